// Console variables: the variable list, the setters (standard, flagged, user),
// console access by name, the config.cfg lines, and the scripting commands over
// variables (set, inc, dec, mov, accum, reset, toggle, doif, ...).
#include "console/console_internal.h"


#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int NUMBER_TEXT = 32;  // bytes of the text Cvar_SetNumber formats

constexpr int CVAR_MAX_SERVER_CHANGES = 256;  // settings a live server may change in one connection

// The player's own state of a setting that a live server changed.
struct PlayerSetting {
    Cvar* var;
    char* text;        // zone copy; null: the server created the variable
    float value;
    int archive, user;
};

struct CvarState {
    Cvar* variables;            // newest first
    CvarTriggerWalk trigger;    // entity walk of the loaded game program, or null
    // ---- what live servers changed, until the disconnect ----
    PlayerSetting player[CVAR_MAX_SERVER_CHANGES];
    int player_count;
    bool restoring;             // the player's settings are being put back
};

// Shared by the functions here. Registered records and variables made by `set` are linked through
// `next` in one list, so lookup, saving and completion treat both kinds alike.
CvarState cvars;

PlayerSetting* PlayerSettingOf(const Cvar* v) {
    for (int i = 0; i < cvars.player_count; ++i) {
        if (cvars.player[i].var == v) return &cvars.player[i];
    }
    return nullptr;
}

void ForgetPlayerSetting(PlayerSetting* p) {
    if (p->text) Z_Free(p->text);
    *p = cvars.player[--cvars.player_count];
}

bool WrittenToConfig(int archive, int user) { return archive || user; }

// Before `v` changes (gaining `flags`): a live server's change to a setting that
// config.cfg holds, or will hold, first saves the player's own state; the
// player's own change makes the current one the player's. False: the change is
// refused (a server that changed too many settings).
bool BeforeChange(Cvar* v, int flags) {
    if (cvars.restoring) return true;
    PlayerSetting* saved = PlayerSettingOf(v);
    if (!Cmd_LiveServerLine()) {
        if (saved) ForgetPlayerSetting(saved);
        return true;
    }
    if (saved) return true;
    if (!WrittenToConfig(v->archive, v->user) && !(flags & (CVAR_ARCHIVE | CVAR_USER))) return true;
    if (cvars.player_count == CVAR_MAX_SERVER_CHANGES) {
        Con_Print("%s not changed: the server changed too many settings\n", v->name);
        return false;
    }
    cvars.player[cvars.player_count++] = {v, Z_CopyString(v->string), v->value, v->archive, v->user};
    return true;
}

// Values of server variables travel in quoted announcements and rule replies,
// so they may not carry a backslash, a double quote or a semicolon.
bool BreaksInfo(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' || *p == '"' || *p == ';') return true;
    }
    return false;
}

// A created variable is written back to config.cfg as `set <name> "..."`, so its
// name must read back as one word that cannot end the line or start a comment.
bool IsWritableName(const char* name) {
    // Testing `name[0]` first makes the read of `name[1]` valid, since an empty name has only its
    // terminator.
    if (!name[0] || (name[0] == '/' && name[1] == '/')) return false;
    for (const char* p = name; *p; ++p) {
        // The signed reading rejects two groups at once: bytes 1 to 32 (control characters and
        // space) and bytes from 128 up, which turn negative. Byte 200, for example, is seen as
        // -56.
        if (static_cast<signed char>(*p) < 33 || *p == '"' || *p == ';') return false;
    }
    return true;
}

// The standard library's reading of a number, without the hexadecimal and
// infinity forms some libraries add: "0x10" reads as 0, "inf" as 0.
float StdNumber(const char* text) {
    // `p` only inspects the start of the text. The conversion below restarts from `text`, because
    // the sign skipped here still has to count.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    // Tested after the sign, so "-0x10" also gives 0. Text such as "inf" or "nan" fails the
    // digit-or-point test on the next line.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0;
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    return static_cast<float>(std::strtod(text, nullptr));
}

// Truncation toward zero, held to the range of int (scripts may hold any number).
int TruncToInt(double v) {
    // Only NaN differs from itself. It must be caught first: it fails both range tests below and
    // would reach the cast, where converting it to int is undefined. Ordinary values lose their
    // fraction, so 2.9 gives 2 and -2.9 gives -2.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Flags are only ever added here. Passing 0 leaves the variable's flags as they were, which
// SetInteger relies on.
void AddFlags(Cvar* v, int flags) {
    if (flags & CVAR_ARCHIVE) v->archive = 1;
    if (flags & CVAR_SERVER) v->server = 1;
    if (flags & CVAR_USER) v->user = 1;
}

// Expects `v->string` to be a zone copy, since it is freed here. Registration and creation both
// guarantee that by copying the text first. Pointers to the old text are invalid afterwards.
void ReplaceText(Cvar* v, const char* text) {
    char* copy = Z_CopyString(text);  // first: `text` may be the old string itself
    Z_Free(const_cast<char*>(v->string));
    v->string = copy;
}

// Common exit of the arithmetic commands. The longest result, "-2147483648", takes 12 bytes with
// its terminator and so fits the buffer.
void SetInteger(const char* name, int number) {
    char text[NUMBER_TEXT];
    snprintf(text, sizeof text, "%d", number);
    Cvar_SetFlagged(name, text, 0);
}

}  // namespace

// ============================================================================
// The variable list
// ============================================================================

void Cvar_ResetList() {
    cvars.variables = nullptr;
    cvars.trigger = nullptr;
    cvars.player_count = 0;  // the zone that held the saved texts was started afresh
    cvars.restoring = false;
}

void Cvar_RestorePlayerSettings() {
    cvars.restoring = true;
    for (int i = 0; i < cvars.player_count; ++i) {
        PlayerSetting& p = cvars.player[i];
        if (p.text) {
            ReplaceText(p.var, p.text);
            p.var->value = p.value;
            Z_Free(p.text);
        }
        // A variable the server created stays, but is never written to config.cfg.
        p.var->archive = p.text ? p.archive : 0;
        p.var->user = p.text ? p.user : 0;
    }
    cvars.player_count = 0;
    cvars.restoring = false;
}

void Cvar_RegisterVariable(Cvar* v) {
    // Runs once per record. At that moment `string` is still the declared text and the flags are
    // the declared ones; later both may have been changed by setters, so a repeated registration
    // must not capture them again.
    if (!v->default_string) {
        v->default_string = v->string;
        v->preset_flags = (v->archive ? CVAR_ARCHIVE : 0) | (v->server ? CVAR_SERVER : 0) |
                          (v->user ? CVAR_USER : 0);
    }
    // A name already taken, even by a variable that `set` created earlier, wins: the new record
    // stays out of the list and keeps its uncopied text.
    if (Cvar_Lookup(v->name)) {
        Con_Print("Can't register variable %s, allready defined\n", v->name);
        return;
    }
    if (Cmd_IsDefined(v->name)) {
        Con_Print("Cvar_RegisterVariable: %s is a command\n", v->name);
        return;
    }
    // Restores the declared flags, undoing any that AddFlags put on the record before the list was
    // reset.
    v->archive = (v->preset_flags & CVAR_ARCHIVE) ? 1 : 0;
    v->server = (v->preset_flags & CVAR_SERVER) ? 1 : 0;
    v->user = (v->preset_flags & CVAR_USER) ? 1 : 0;
    // The copy is required, not a convenience: ReplaceText frees this pointer at the next change,
    // and the default must outlive that.
    v->string = Z_CopyString(v->default_string);
    v->value = static_cast<float>(Str_ToNumber(v->string));
    v->next = cvars.variables;
    cvars.variables = v;
}

Cvar* Cvar_Lookup(const char* name) {
    for (Cvar* v = cvars.variables; v; v = v->next) {
        if (Str_Compare(name, v->name) == 0) return v;
    }
    return nullptr;
}

// ---- Added for the network's rule-info replies: the head of the variable list.
Cvar* Cvar_First() { return cvars.variables; }

// Parses the current text with Str_ToNumber instead of returning `value`, which the flagged and
// user setters fill through StdNumber. A missing variable reads as 0, the same as one holding 0.
float Cvar_GetNumber(const char* name) {
    Cvar* v = Cvar_Lookup(name);
    return v ? static_cast<float>(Str_ToNumber(v->string)) : 0;
}

// Returns the variable's own text, not a copy, so the pointer lasts only until the next setter
// replaces it.
const char* Cvar_GetText(const char* name) {
    Cvar* v = Cvar_Lookup(name);
    return v ? v->string : "";
}

// ============================================================================
// Setters
// ============================================================================

void Cvar_Set(const char* name, const char* text) {
    Cvar* v = Cvar_Lookup(name);
    if (!v) {
        Con_Print("Cvar_Set: variable %s not found\n", name);
        return;
    }
    if (v->server && BreaksInfo(text)) {
        Con_Print("invalid info cvar value\n");
        return;
    }
    if (!BeforeChange(v, 0)) return;
    bool changed = Str_Compare(v->string, text) != 0;
    ReplaceText(v, text);
    v->value = static_cast<float>(Str_ToNumber(v->string));

    if (v->server && changed) con_hooks.server_variable_changed(v);

    // The two game modes exclude each other.
    if (v->value != 0) {
        const char* other = nullptr;
        if (Str_Compare(v->name, "deathmatch") == 0) other = "coop";
        else if (Str_Compare(v->name, "coop") == 0) other = "deathmatch";
        if (other && Cvar_Lookup(other)) Cvar_Set(other, "0");
    }
}

// The variable ends up holding formatted text with six decimals: 0.5 is stored as "0.500000", and
// `value` is read back from that text.
void Cvar_SetNumber(const char* name, float number) {
    char text[NUMBER_TEXT];
    snprintf(text, sizeof text, "%f", static_cast<double>(number));
    Cvar_Set(name, text);
}

Cvar* Cvar_Create(const char* name, const char* text, int flags) {
    if (Cvar* v = Cvar_Lookup(name)) {
        if (BeforeChange(v, flags & CVAR_ARCHIVE)) AddFlags(v, flags & (CVAR_ARCHIVE | CVAR_SERVER));
        return v;
    }
    if (!text) return nullptr;
    if ((flags & CVAR_SERVER) && BreaksInfo(text)) {
        Con_Print("invalid info cvar value\n");
        return nullptr;
    }
    if (!IsWritableName(name)) {
        Con_Print("invalid variable name \"%s\"\n", name);
        return nullptr;
    }
    const bool from_server = Cmd_LiveServerLine() && !cvars.restoring;
    if (from_server && cvars.player_count == CVAR_MAX_SERVER_CHANGES) {
        Con_Print("%s not created: the server changed too many settings\n", name);
        return nullptr;
    }
    auto* v = static_cast<Cvar*>(Z_Malloc(sizeof(Cvar)));
    v->name = Z_CopyString(name);
    v->string = Z_CopyString(text);
    v->value = StdNumber(v->string);
    v->next = cvars.variables;
    cvars.variables = v;
    AddFlags(v, flags);
    if (from_server) cvars.player[cvars.player_count++] = {v, nullptr, 0, 0, 0};
    return v;
}

void Cvar_SetFlagged(const char* name, const char* text, int flags) {
    Cvar* v = Cvar_Lookup(name);
    if (!v) {
        Cvar_Create(name, text, flags);
        return;
    }
    if ((v->server || (flags & CVAR_SERVER)) && BreaksInfo(text)) {
        Con_Print("invalid info cvar value\n");
        return;
    }
    if (!BeforeChange(v, flags)) return;
    AddFlags(v, flags);
    ReplaceText(v, text);
    v->value = StdNumber(v->string);
}

void Cvar_SetUser(const char* name, const char* text) {
    Cvar* v = Cvar_Lookup(name);
    if (!v) {
        Cvar_Create(name, text, CVAR_USER);
        return;
    }
    if ((v->archive || v->server) && BreaksInfo(text)) {
        Con_Print("invalid info cvar value\n");
        return;
    }
    if (Str_Compare(v->string, text) == 0) return;
    if (!BeforeChange(v, 0)) return;
    ReplaceText(v, text);
    v->value = StdNumber(v->string);
}

// False means the first word names no variable, and nothing has been printed. One word alone shows
// the value; otherwise the second word becomes the value and later words are ignored.
bool Cvar_ConsoleAccess() {
    Cvar* v = Cvar_Lookup(Cmd_Arg(0));
    if (!v) return false;
    if (Cmd_ArgCount() == 1) {
        Con_Print("\"%s\" is \"%s\"\n", v->name, v->string);
        return true;
    }
    Cvar_Set(v->name, Cmd_Arg(1));
    return true;
}

// ============================================================================
// config.cfg lines and prefix queries
// ============================================================================

void Cvar_WriteAll(FILE* file) {
    for (Cvar* v = cvars.variables; v; v = v->next) {
        // What a live server changed is written as the player had it.
        const char* text = v->string;
        int archive = v->archive, user = v->user;
        if (const PlayerSetting* p = PlayerSettingOf(v)) {
            if (!p->text) continue;
            text = p->text;
            archive = p->archive;
            user = p->user;
        }
        if (!WrittenToConfig(archive, user)) continue;
        // A quote or a line break cannot be written inside the quoted value: the
        // line would read back as other commands.
        if (std::strpbrk(text, "\"\n\r")) {
            Con_Print("%s not saved: its value holds a quote or a line break\n", v->name);
            continue;
        }
        if (archive) fprintf(file, "%s \"%s\"\n", v->name, text);
        if (user) fprintf(file, "set %s \"%s\"\n", v->name, text);
    }
}

const char* Cvar_FindPrefix(const char* partial) {
    int length = Str_Length(partial);
    // Without this, comparing zero characters would match each variable. The search returns the
    // newest match, and the name still belongs to the variable.
    if (length == 0) return nullptr;
    for (Cvar* v = cvars.variables; v; v = v->next) {
        if (Str_CompareN(v->name, partial, length) == 0) return v->name;
    }
    return nullptr;
}

int Cvar_CountPrefix(const char* partial) {
    int length = Str_Length(partial);
    if (length == 0) return 0;
    int count = 0;
    for (Cvar* v = cvars.variables; v; v = v->next) {
        if (Str_CompareN(v->name, partial, length) == 0) ++count;
    }
    return count;
}

void Cvar_ListPrefix(const char* partial) {
    Cmd_PrintColumns(
        partial,
        [](const void* h) -> const void* { return h ? static_cast<const Cvar*>(h)->next : cvars.variables; },
        [](const void* h) { return static_cast<const Cvar*>(h)->name; });
}

void Cvar_SetTriggerWalk(CvarTriggerWalk walk) { cvars.trigger = walk; }

// ============================================================================
// Scripting commands
// ============================================================================

namespace {

// The variable named by argument `index`; prints the command's not-found
// message with the name when there is none.
enum MissingText { MISSING_NOT_FOUND, MISSING_OR_NOT_FOUND };
Cvar* ArgVariable(int index, MissingText missing) {
    Cvar* v = Cvar_Lookup(Cmd_Arg(index));
    if (v) return v;
    if (missing == MISSING_NOT_FOUND) Con_Print("'%s' not found\n", Cmd_Arg(index));
    else Con_Print("'%s' or not found\n", Cmd_Arg(index));
    return nullptr;
}

// The bit number of accum and reset: the decimal number the text starts with
// (0 when it starts with none), taken modulo 32.
unsigned BitMask(const char* text) {
    long n = std::strtol(text, nullptr, 10);
    // `%` keeps the sign of the left operand, so adding 32 brings negatives into 0 to 31: -1
    // becomes 31 and 33 becomes 1. A negative shift would be undefined.
    int bit = static_cast<int>(((n % 32) + 32) % 32);
    return 1u << bit;
}

void Cvar_Comment_f() {}

void Cvar_DevEcho_f() {
    if (developer.value == 0) return;
    // Room is reserved per token for its text and the following space, plus two bytes for the line
    // break and terminator. Being static keeps this large buffer off the stack.
    static char text[MAX_ARGS * MAX_TOKEN + 2];
    int used = 0;
    for (int i = 1; i < Cmd_ArgCount(); ++i) {
        const char* arg = Cmd_Arg(i);
        int length = Str_Length(arg);
        std::memcpy(text + used, arg, static_cast<size_t>(length));
        used += length;
        text[used++] = ' ';
    }
    text[used++] = '\n';
    text[used] = 0;
    // Passed through "%s" so that percent signs in the echoed words are not taken as format
    // directives.
    Con_DevPrint("%s", text);
}

void Cvar_SetCommand_f() {
    int argc = Cmd_ArgCount();
    if (argc != 3 && argc != 4) {
        Con_Print("usage: set <variable> <value> [u / s]\n");
        return;
    }
    // Without a flag word the variable is made or changed as a user variable; with one, it goes
    // through the flagged setter, which can also add the flag to an existing variable.
    if (argc == 3) {
        Cvar_SetUser(Cmd_Arg(1), Cmd_Arg(2));
        return;
    }
    int flags;
    if (Str_Compare(Cmd_Arg(3), "a") == 0) flags = CVAR_ARCHIVE;
    else if (Str_Compare(Cmd_Arg(3), "s") == 0) flags = CVAR_SERVER;
    else {
        Con_Print("flags can only be 'a' or 's'\n");
        return;
    }
    Cvar_SetFlagged(Cmd_Arg(1), Cmd_Arg(2), flags);
}

void Cvar_Inc_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("usage: inc <variable>\n");
        return;
    }
    if (Cvar* v = ArgVariable(1, MISSING_NOT_FOUND)) {
        // The sum is done in double because a float cannot hold 16777217: 16777216 + 1 would round
        // back. The fraction is dropped after adding, so 2.7 becomes 3.
        SetInteger(v->name, TruncToInt(static_cast<double>(v->value) + 1.0));
    }
}

void Cvar_Dec_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("usage: dec <variable>\n");
        return;
    }
    if (Cvar* v = ArgVariable(1, MISSING_NOT_FOUND)) {
        // Only a value of exactly 0 is held at 0; this is no lower bound. A value of -1 goes on to
        // -2, and 0.5 becomes -0.5, which truncates to 0.
        SetInteger(v->name, v->value != 0 ? TruncToInt(static_cast<double>(v->value) - 1.0) : 0);
    }
}

void Cvar_Mov_f() {
    if (Cmd_ArgCount() != 3) {
        Con_Print("usage: mov <dst> <src>\n");
        return;
    }
    // Both lookups run before the test, so two missing names give two messages. The source's
    // fraction is dropped: 3.7 arrives as 3.
    Cvar* dst = ArgVariable(1, MISSING_OR_NOT_FOUND);
    Cvar* src = ArgVariable(2, MISSING_OR_NOT_FOUND);
    if (dst && src) SetInteger(dst->name, TruncToInt(src->value));
}

void Cvar_Accum_f() {
    if (Cmd_ArgCount() != 3) {
        Con_Print("usage: accum <dst> <bit>\n");
        return;
    }
    if (Cvar* dst = ArgVariable(1, MISSING_OR_NOT_FOUND)) {
        // Works on the truncated value: 5 with bit 1 gives 7. Setting bit 31 on 0 is stored as
        // -2147483648, since the result is written as a signed int.
        unsigned bits = static_cast<unsigned>(TruncToInt(dst->value)) | BitMask(Cmd_Arg(2));
        SetInteger(dst->name, static_cast<int>(bits));
    }
}

void Cvar_Reset_f() {
    if (Cmd_ArgCount() != 3) {
        Con_Print("usage: reset <dst> <bit>\n");
        return;
    }
    if (Cvar* dst = ArgVariable(1, MISSING_OR_NOT_FOUND)) {
        // Clears the one bit and keeps the others: 7 with bit 1 gives 5, and a bit that is already
        // clear changes nothing.
        unsigned bits = static_cast<unsigned>(TruncToInt(dst->value)) & ~BitMask(Cmd_Arg(2));
        SetInteger(dst->name, static_cast<int>(bits));
    }
}

void Cvar_Trigger_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("usage: trigger <trig> \n");
        return;
    }
    if (cvars.trigger) cvars.trigger(Cmd_Arg(1));
}

void Cvar_TriggerList_f() {
    // Null is what tells the walk to list instead of firing a named target.
    if (cvars.trigger) cvars.trigger(nullptr);
}

void Cvar_Toggle_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("toggle <cvar> : toggle cvar\n");
        return;
    }
    Cvar* v = Cvar_Lookup(Cmd_Arg(1));
    // Any nonzero value, 0.5 included, turns to "0". A missing variable takes the "1" branch, and
    // Cvar_Set then prints that it was not found. Using Cvar_Set also keeps the server
    // announcement and the game mode rule.
    Cvar_Set(Cmd_Arg(1), v && v->value != 0 ? "0" : "1");
}

void Cvar_List_f() {
    int count = 0;
    for (Cvar* v = cvars.variables; v; v = v->next) {
        Con_Print("%c%c%c %s \"%s\"\n", v->archive ? '*' : ' ', v->server ? 'S' : ' ', v->user ? 'U' : ' ',
                  v->name, v->string);
        ++count;
    }
    Con_Print("%i cvars\n", count);
}

void Cvar_DoIf_f() {
    if (Cmd_ArgCount() != 4) {
        Con_Print("doif val1 <|>|=|<=|>= val2 : your typical if statement\n");
        return;
    }
    const char* left = Cmd_Arg(1);
    const char* op = Cmd_Arg(2);
    const char* right = Cmd_Arg(3);
    float a = static_cast<float>(Str_ToNumber(left));
    float b = static_cast<float>(Str_ToNumber(right));
    bool result;
    // "=" compares the words as text, so `1 = 1.0` is false, while "==" and the ordering operators
    // compare the numbers read from them.
    if (Str_Compare(op, "=") == 0) result = Str_Compare(left, right) == 0;
    else if (Str_Compare(op, "==") == 0) result = a == b;
    else if (Str_Compare(op, "<") == 0) result = a < b;
    else if (Str_Compare(op, ">") == 0) result = a > b;
    else if (Str_Compare(op, "<=") == 0) result = a <= b;
    else if (Str_Compare(op, ">=") == 0) result = a >= b;
    else {
        Con_Print("doif val1 <|>|=|<=|>=|== val2 : your typical if statement\n");
        return;
    }
    // Pushes 1 for true and -1 for false. A wrong argument count or an unknown operator returns
    // earlier, so no condition is pushed then.
    Cmd_PushCondition(result ? 1 : -1);
}

struct ScriptRow {
    const char* name;
    CmdHandler handler;
};

// Each SCRIPT_COMMAND row of the included list expands to one name and handler pair; the `meaning`
// column is dropped. A new command needs a row there and a handler defined above this table.
constexpr ScriptRow script_command_table[] = {
#define SCRIPT_COMMAND(name, handler, meaning) {name, handler},
#include "console/script_commands.def"
#undef SCRIPT_COMMAND
};

}  // namespace

void Cvar_RegisterScriptCommands() {
    for (const ScriptRow& row : script_command_table) Cmd_AddCommand(row.name, row.handler);
}
