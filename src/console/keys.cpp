// Keys and bindings: routes every key event by the key destination (game,
// console, chat, menu), and owns the key names, the binding table and its
// commands, the console's input line with history and completion, and chat input.
#include "console/console_internal.h"


#include <cstring>

// Decides who gets a key in Key_Dispatch. Host_Quit_f reads it too, so that `quit` skips the
// confirmation when it comes from the console.
int key_dest = key_game;
int key_lastpress;
// Counts key events. A value below zero makes Key_Dispatch swallow events until the count passes
// zero again.
int key_count;
// While set, console keys pressed with key_game as the destination go to the line editor instead
// of their bindings.
bool con_forcedup;
bool chat_team;

namespace {

struct KeyNameRow {
    const char* name;
    int number;
};

constexpr KeyNameRow key_name_table[] = {
#define KEY_NAME(name, number) {name, number},
#include "console/key_names.def"
#undef KEY_NAME
};
static_assert(sizeof key_name_table / sizeof key_name_table[0] == 73, "the name table holds 73 keys");

constexpr int SCROLL_BACK_STEP = 20;    // lines PGUP scrolls back
constexpr int SCROLL_FORWARD_STEP = 2;  // lines PGDN scrolls forward
constexpr int RULE_LENGTH = 37;         // characters of the completion listing's rule

struct KeyState {
    // ---- per-key tables ----
    char* bindings[KEY_COUNT];    // zone text, or null
    // A live server changed the binding: the player's own one (zone text, or null
    // for none) comes back at the disconnect and is the one config.cfg holds.
    bool server_bound[KEY_COUNT];
    char* player_bindings[KEY_COUNT];
    bool restoring;               // the player's bindings are being put back
    bool down[KEY_COUNT];         // held now
    int repeats[KEY_COUNT];       // down events since the last up event
    bool console_key[KEY_COUNT];  // handled by the line editor rather than bound
    bool menu_bound[KEY_COUNT];   // runs its binding even while a menu is up
    uint8_t shift_map[KEY_COUNT]; // the key's form with SHIFT held (US layout)
    bool shift_down;              // SHIFT is held

    // ---- console input ----
    char lines[KEY_HISTORY_LINES][KEY_LINE_SIZE];  // every line starts with the prompt ']'
    // The lines form a ring: the slots behind this one hold earlier input. Indices wrap with `&
    // (KEY_HISTORY_LINES - 1)`, which works only while that count is a power of two.
    int edit_line;                // index of the line being edited
    // Equal to edit_line when no older line is being shown; K_DOWNARROW relies on this to know it
    // has nothing to do.
    int history_line;             // index of the line shown while browsing
    int cursor;                   // 1..KEY_LINE_SIZE - 1, after the prompt
    bool insert;                  // typing inserts (off: it overwrites)

    // ---- chat input ----
    char chat[KEY_CHAT_SIZE];
    int chat_length;              // 0..KEY_CHAT_SIZE - 1

    // An entry may be null, so each use tests it before the call.
    KeyServices services;
};

KeyState keys;

char* EditLine() { return keys.lines[keys.edit_line]; }

void ResetEditLine() {
    char* line = EditLine();
    line[0] = ']';
    line[1] = 0;
    keys.cursor = 1;
}

// ============================================================================
// Console line editor
// ============================================================================

void PrintRule() {
    // One opening byte, 35 middle ones and one closing byte make the 37 characters; the extra slot
    // is for the terminator.
    char rule[RULE_LENGTH + 1];
    rule[0] = 29;
    for (int i = 1; i < RULE_LENGTH - 1; ++i) rule[i] = 30;
    rule[RULE_LENGTH - 1] = 31;
    rule[RULE_LENGTH] = 0;
    Con_Print("\n%s\n", rule);
}

// Counts the matches first, then either lists them or replaces the whole line with the found name
// and a space. With no match the line stays as typed. The prompt is skipped, so the text compared
// starts at index 1.
void CompleteCommandLine() {
    const char* partial = EditLine() + 1;
    int commands = Cmd_CountPrefix(partial);
    int variables = Cvar_CountPrefix(partial);
    int aliases = Alias_CountPrefix(partial);
    if (commands + variables + aliases == 0) return;
    if (commands + variables > 1) {
        PrintRule();
        if (commands) {
            if (commands == 1) Con_Print("1 possible command:\n");
            else Con_Print("%i possible commands:\n", commands);
            Cmd_ListPrefix(partial);
        }
        if (variables) {
            if (variables == 1) Con_Print("1 possible variable:\n");
            else Con_Print("%i possible variables:\n", variables);
            Cvar_ListPrefix(partial);
        }
        if (aliases) {
            if (aliases == 1) Con_Print("1 possible alias:\n");
            else Con_Print("%i possible aliases:\n", aliases);
            Alias_ListPrefix(partial);
        }
        return;
    }
    const char* candidate = Cmd_FindPrefix(partial);
    if (const char* v = Cvar_FindPrefix(partial)) candidate = v;
    if (const char* a = Alias_FindPrefix(partial)) candidate = a;
    if (!candidate) return;
    char completed[KEY_LINE_SIZE];
    completed[0] = ']';
    // Prompt, name, space and terminator must share KEY_LINE_SIZE bytes, which is why the bound
    // for the name is two less than that. The final + 1 counts the prompt.
    int length = Str_CopyBounded(completed + 1, candidate, KEY_LINE_SIZE - 2) + 1;
    completed[length++] = ' ';
    completed[length] = 0;
    memcpy(EditLine(), completed, static_cast<size_t>(length + 1));
    keys.cursor = length;
}

// Copies `from` into the edit line and puts the cursor at its end.
void RecallLine(int from) {
    // The recalled text is a copy, so editing it leaves the history slot intact. `from` must not
    // be the edit line itself, since memcpy may not overlap; both callers see to that.
    memcpy(EditLine(), keys.lines[from], KEY_LINE_SIZE);
    keys.cursor = Str_Length(EditLine());
}

void ScrollConsole(int lines) {
    int screen_height = keys.services.screen_height();
    // The oldest line that can be shown at the top of the scroll-back.
    int oldest = con_line_total - screen_height / 8 - 1;
    if (oldest < 0) oldest = 0;
    con_scroll_back += lines;
    if (con_scroll_back > oldest) con_scroll_back = oldest;
    if (con_scroll_back < 0) con_scroll_back = 0;
}

// Appends pasted text at the end of the line. A line end or other control
// character ends the text, so a paste never becomes several commands.
void PasteText(const char* text) {
    char* line = EditLine();
    int length = Str_Length(line);
    int pasted = 0;
    // The unsigned cast keeps bytes above 127 from comparing as negative and ending the paste
    // early. The length test stops at index KEY_LINE_SIZE - 2, which leaves the last byte for the
    // terminator; text that doesn't fit is dropped.
    while (text[pasted] && static_cast<unsigned char>(text[pasted]) >= 32 && length + pasted < KEY_LINE_SIZE - 1) {
        line[length + pasted] = text[pasted];
        ++pasted;
    }
    line[length + pasted] = 0;
    keys.cursor += pasted;
    if (keys.cursor > length + pasted) keys.cursor = length + pasted;
}

// Puts one character at the cursor. Inserting 'c' into "]abd" with the cursor at 3 moves the 'd'
// to index 4, ends the line at 5, stores the 'c' at 3 and leaves the cursor at 4. When
// overwriting, the same key would replace the 'd'.
void TypeCharacter(int key) {
    if (keys.cursor >= KEY_LINE_SIZE - 1) return;
    char* line = EditLine();
    int length = Str_Length(line);
    if (keys.insert) {
        if (length >= KEY_LINE_SIZE - 1) length = KEY_LINE_SIZE - 2;  // a full line loses its last character
        memmove(line + keys.cursor + 1, line + keys.cursor, static_cast<size_t>(length - keys.cursor));
        line[length + 1] = 0;
    }
    // Must be read before the store below, which destroys the old terminator. Only a character
    // added at the end needs a new one; in the middle the rest of the line is still there.
    bool at_end = line[keys.cursor] == 0;
    line[keys.cursor] = static_cast<char>(key);
    ++keys.cursor;
    if (at_end) line[keys.cursor] = 0;
}

void Key_Console(int key) {
    char* line = EditLine();
    switch (key) {
    case K_ENTER:
        Cbuf_AddText(line + 1);
        Cbuf_AddText("\n");
        Con_Print("%s\n", line);
        keys.edit_line = (keys.edit_line + 1) & (KEY_HISTORY_LINES - 1);
        keys.history_line = keys.edit_line;
        ResetEditLine();
        if (con_hooks.disconnected()) keys.services.screen_update();
        return;
    case K_TAB:
        CompleteCommandLine();
        return;
    case K_LEFTARROW:
        if (keys.cursor > 1) --keys.cursor;
        return;
    case K_RIGHTARROW:
        if (line[keys.cursor]) {
            ++keys.cursor;
        } else if (keys.cursor < KEY_LINE_SIZE - 1) {
            const char* previous = keys.lines[(keys.edit_line - 1) & (KEY_HISTORY_LINES - 1)];
            if (Str_Length(previous) > keys.cursor) {
                line[keys.cursor] = previous[keys.cursor];
                ++keys.cursor;
                line[keys.cursor] = 0;
            }
        }
        return;
    case K_BACKSPACE:
        if (keys.cursor > 1) {
            memmove(line + keys.cursor - 1, line + keys.cursor, static_cast<size_t>(Str_Length(line + keys.cursor) + 1));
            --keys.cursor;
        }
        return;
    case K_DEL:
        if (line[keys.cursor]) {
            memmove(line + keys.cursor, line + keys.cursor + 1, static_cast<size_t>(Str_Length(line + keys.cursor)));
        }
        return;
    case K_INS:
        keys.insert = !keys.insert;
        return;
    case K_UPARROW:
        do {
            keys.history_line = (keys.history_line - 1) & (KEY_HISTORY_LINES - 1);
        } while (keys.history_line != keys.edit_line && !keys.lines[keys.history_line][1]);
        if (keys.history_line == keys.edit_line) keys.history_line = (keys.edit_line + 1) & (KEY_HISTORY_LINES - 1);
        RecallLine(keys.history_line);
        return;
    case K_DOWNARROW:
        if (keys.history_line == keys.edit_line) return;
        do {
            keys.history_line = (keys.history_line + 1) & (KEY_HISTORY_LINES - 1);
        } while (keys.history_line != keys.edit_line && !keys.lines[keys.history_line][1]);
        if (keys.history_line == keys.edit_line) ResetEditLine();
        else RecallLine(keys.history_line);
        return;
    case K_PGUP:
    case K_MWHEELUP:
        ScrollConsole(SCROLL_BACK_STEP);
        return;
    case K_PGDN:
    case K_MWHEELDOWN:
        ScrollConsole(-SCROLL_FORWARD_STEP);
        return;
    case K_HOME:
        ScrollConsole(con_line_total);
        return;
    case K_END:
        con_scroll_back = 0;
        return;
    default:
        break;
    }
    if ((key == 'V' || key == 'v') && keys.down[K_CTRL]) {
        char text[KEY_LINE_SIZE];
        // A clipboard that cannot be opened lets the character be typed.
        if (keys.services.clipboard_text(text, sizeof text)) {
            PasteText(text);
            return;
        }
    }
    if (key >= 32 && key <= 126) TypeCharacter(key);
}

// ============================================================================
// Chat input
// ============================================================================

void Key_Message(int key) {
    // The message is queued before the next block, which empties the buffer for ENTER and ESCAPE
    // alike. ESCAPE therefore drops the text unsent.
    if (key == K_ENTER) {
        Cbuf_AddText(chat_team ? "say_team \"" : "say \"");
        Cbuf_AddText(keys.chat);
        Cbuf_AddText("\"\n");
    }
    if (key == K_ENTER || key == K_ESCAPE) {
        key_dest = key_game;
        keys.chat_length = 0;
        keys.chat[0] = 0;
        return;
    }
    // A quote would end the quoting of the queued say line and let the rest of the
    // message run as commands here, so the chat line takes none.
    if (key >= 32 && key <= 126 && key != '"') {
        // A full buffer ignores further characters; the last byte is kept for the terminator.
        if (keys.chat_length < KEY_CHAT_SIZE - 1) {
            keys.chat[keys.chat_length++] = static_cast<char>(key);
            keys.chat[keys.chat_length] = 0;
        }
        return;
    }
    if (key == K_BACKSPACE && keys.chat_length > 0) keys.chat[--keys.chat_length] = 0;
}

// ============================================================================
// Commands
// ============================================================================

void Key_Bind_f() {
    int argc = Cmd_ArgCount();
    // A command of several words has to arrive as one quoted argument: `bind x "impulse 1"` has
    // three arguments, while the unquoted form has four and prints the usage.
    if (argc != 2 && argc != 3) {
        Con_Print("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Key_NameToNumber(Cmd_Arg(1));
    if (key == -1) {
        Con_Print("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    if (argc == 2) {
        const char* binding = Key_Binding(key);
        if (binding) Con_Print("\"%s\" = \"%s\"\n", Cmd_Arg(1), binding);
        else Con_Print("\"%s\" is not bound\n", Cmd_Arg(1));
        return;
    }
    Key_Bind(key, Cmd_Arg(2));
}

void Key_Unbind_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("unbind <key> : remove commands from a key\n");
        return;
    }
    int key = Key_NameToNumber(Cmd_Arg(1));
    if (key == -1) {
        Con_Print("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    // Unbinding stores an empty string rather than null. Key_Binding and RunBinding treat both as
    // unbound.
    Key_Bind(key, "");
}

void Key_Unbindall_f() {
    for (int i = 0; i < KEY_COUNT; ++i) {
        // Keys with a null entry are skipped, so they don't each gain an empty zone string.
        if (keys.bindings[i]) Key_Bind(i, "");
    }
}

void Key_Bindlist_f() {
    int count = 0;
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (const char* binding = Key_Binding(i)) {
            Con_Print("\"%s\" = \"%s\"\n", Key_NumberToName(i), binding);
            ++count;
        }
    }
    Con_Print("%i bound keys\n", count);
}

// Queues a binding for a press: a `+` command gets the key number so that two
// keys holding one button release it independently.
void RunBinding(int key) {
    const char* binding = keys.bindings[key];
    if (!binding || !binding[0]) return;
    // Only the first character counts. "+jump" on key 32 is queued as "+jump 32", but "impulse 1;
    // +jump" is queued unchanged, without a key number.
    if (binding[0] == '+') {
        Cbuf_AddText(Str_Format("%s %i\n", binding, key));
    } else {
        Cbuf_AddText(binding);
        Cbuf_AddText("\n");
    }
}

}  // namespace

// ============================================================================
// Tables and entry points
// ============================================================================

namespace {

void NoMenuToggle() {}
void NoMenuKey(int) {}
bool NoClipboard(char*, int) { return false; }
void NoScreenUpdate() {}
int DefaultScreenHeight() { return 200; }

// The services with every null entry given its default.
KeyServices WithDefaults(KeyServices s) {
    if (!s.menu_toggle) s.menu_toggle = NoMenuToggle;
    if (!s.menu_key) s.menu_key = NoMenuKey;
    if (!s.clipboard_text) s.clipboard_text = NoClipboard;
    if (!s.screen_update) s.screen_update = NoScreenUpdate;
    if (!s.screen_height) s.screen_height = DefaultScreenHeight;
    return s;
}

}  // namespace

void Key_SetServices(const KeyServices* services) {
    // The menus' entries stay when the video layer sets the others.
    KeyServices kept = keys.services;
    KeyServices given = services ? *services : KeyServices{};
    if (services && !services->menu_toggle && !services->menu_key) {
        given.menu_toggle = kept.menu_toggle;
        given.menu_key = kept.menu_key;
    }
    keys.services = WithDefaults(given);
}

void Key_SetMenuServices(void (*toggle)(), void (*key)(int)) {
    keys.services.menu_toggle = toggle;
    keys.services.menu_key = key;
    keys.services = WithDefaults(keys.services);
}

void Key_Start() {
    KeyServices services = keys.services;
    keys = {};  // the zone was started afresh, so old bindings are gone with it
    keys.services = WithDefaults(services);
    key_dest = key_game;
    key_lastpress = 0;
    key_count = 0;
    con_forcedup = false;
    chat_team = false;
    for (int i = 0; i < KEY_HISTORY_LINES; ++i) {
        keys.lines[i][0] = ']';
        keys.lines[i][1] = 0;
    }
    keys.cursor = 1;

    for (int i = 32; i < 128; ++i) keys.console_key[i] = true;
    keys.console_key[static_cast<int>('`')] = false;
    keys.console_key[static_cast<int>('~')] = false;
    static constexpr int editor_keys[] = {K_ENTER, K_TAB, K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, K_BACKSPACE, K_DEL, K_INS,
                  K_PGUP, K_PGDN, K_HOME, K_END, K_SHIFT, K_MWHEELUP, K_MWHEELDOWN};
    for (int k : editor_keys) keys.console_key[k] = true;

    for (int i = 0; i < KEY_COUNT; ++i) keys.shift_map[i] = static_cast<uint8_t>(i);
    for (int i = 'a'; i <= 'z'; ++i) keys.shift_map[i] = static_cast<uint8_t>(i - 'a' + 'A');
    static const char pairs[] = "1!2@3#4$5%6^7&8*9(0)-_=+,<.>/?;:'\"[{]}`~\\|";
    for (const char* p = pairs; p[0] && p[1]; p += 2) keys.shift_map[static_cast<uint8_t>(p[0])] = static_cast<uint8_t>(p[1]);

    keys.menu_bound[K_ESCAPE] = true;
    for (int i = K_F1; i <= K_F12; ++i) keys.menu_bound[i] = true;

    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

int Key_NameToNumber(const char* text) {
    if (!text || !text[0]) return -1;
    // A single character is its own key number and keeps its case, so "a" is 97 and "A" is 65,
    // while longer names ignore case. The unsigned cast stops byte 255 from turning into -1, the
    // not-found result.
    if (!text[1]) return static_cast<unsigned char>(text[0]);
    for (const KeyNameRow& row : key_name_table) {
        if (Str_CompareNoCase(text, row.name) == 0) return row.number;
    }
    return -1;
}

// For a printable key the result lives in a static buffer that the next such call overwrites, so
// use or copy it before asking for another name. Space is left to the name table.
const char* Key_NumberToName(int key) {
    if (key == -1) return "<KEY NOT FOUND>";
    if (key > 32 && key < 127) {
        static char single[2];
        single[0] = static_cast<char>(key);
        single[1] = 0;
        return single;
    }
    for (const KeyNameRow& row : key_name_table) {
        if (row.number == key) return row.name;
    }
    return "<UNKNOWN KEYNUM>";
}

namespace {

void ForgetPlayerBinding(int key) {
    if (keys.player_bindings[key]) Z_Free(keys.player_bindings[key]);
    keys.player_bindings[key] = nullptr;
    keys.server_bound[key] = false;
}

}  // namespace

void Key_RestorePlayerBindings() {
    keys.restoring = true;
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (!keys.server_bound[i]) continue;
        Key_Bind(i, keys.player_bindings[i] ? keys.player_bindings[i] : "");
        ForgetPlayerBinding(i);
    }
    keys.restoring = false;
}

void Key_Bind(int key, const char* text) {
    if (key < 0 || key >= KEY_COUNT) return;
    if (!keys.restoring) {
        if (!Cmd_LiveServerLine()) {
            if (keys.server_bound[key]) ForgetPlayerBinding(key);  // the player's own from now on
        } else if (!keys.server_bound[key]) {
            keys.server_bound[key] = true;
            keys.player_bindings[key] = keys.bindings[key] ? Z_CopyString(keys.bindings[key]) : nullptr;
        }
    }
    if (keys.bindings[key]) {
        Z_Free(keys.bindings[key]);
        keys.bindings[key] = nullptr;
    }
    keys.bindings[key] = Z_CopyString(text ? text : "");
}

// The pointer stays valid only until the key is bound again.
const char* Key_Binding(int key) {
    if (key < 0 || key >= KEY_COUNT || !keys.bindings[key] || !keys.bindings[key][0]) return nullptr;
    return keys.bindings[key];
}

bool Key_IsDown(int key) { return key >= 0 && key < KEY_COUNT && keys.down[key]; }

void Key_SaveBindings(FILE* file) {
    for (int i = 0; i < KEY_COUNT; ++i) {
        // A binding a live server changed is written as the player had it.
        const char* binding = keys.server_bound[i] ? keys.player_bindings[i] : Key_Binding(i);
        if (!binding || !binding[0]) continue;
        // A ';' would end the written command, so that key goes by its name.
        fprintf(file, "bind \"%s\" \"%s\"\n", i == ';' ? "SEMICOLON" : Key_NumberToName(i), binding);
    }
}

// Clears the held state only and queues no `-` commands. A later up event still does, since the
// release step in Key_Dispatch doesn't look at the down table.
void Key_ReleaseAll() {
    for (int i = 0; i < KEY_COUNT; ++i) {
        keys.down[i] = false;
        keys.repeats[i] = 0;
    }
    keys.shift_down = false;
}

void Key_ClearEditLine() { ResetEditLine(); }
const char* Key_EditLine() { return keys.lines[keys.edit_line]; }
int Key_EditCursor() { return keys.cursor; }
bool Key_InsertMode() { return keys.insert; }
const char* Key_ChatText() { return keys.chat; }

void Key_Dispatch(int key, bool down) {
    if (key < 0 || key >= KEY_COUNT) return;

    keys.down[key] = down;
    if (!down) keys.repeats[key] = 0;
    key_lastpress = key;
    ++key_count;
    if (key_count <= 0) return;  // the notify box is catching this key

    if (down) {
        ++keys.repeats[key];
        if (keys.repeats[key] > 1 && key != K_BACKSPACE && key != K_PAUSE) return;  // auto-repeat
        if (key >= 200 && !Key_Binding(key)) Con_DevPrint("%s is unbound, hit F4 to set.\n", Key_NumberToName(key));
    }

    if (key == K_SHIFT) keys.shift_down = down;

    if (key == K_ESCAPE) {
        if (!down) return;
        switch (key_dest) {
        case key_message:
            Key_Message(key);
            return;
        case key_menu:
            keys.services.menu_key(key);
            return;
        case key_game:
        case key_console:
            keys.services.menu_toggle();
            return;
        default:
            Sys_FatalError("Bad key_dest");
        }
    }

    // Releases reach their bindings in every destination, so held buttons always
    // come up again.
    if (!down) {
        const char* binding = keys.bindings[key];
        if (binding && binding[0] == '+') Cbuf_AddText(Str_Format("-%s %i\n", binding + 1, key));
        int shifted = keys.shift_map[key];
        if (shifted != key) {
            const char* other = keys.bindings[shifted];
            if (other && other[0] == '+') Cbuf_AddText(Str_Format("-%s %i\n", other + 1, key));
        }
        return;
    }

    if (con_hooks.demo_playing() && keys.console_key[key] && key_dest == key_game) {
        keys.services.menu_toggle();
        return;
    }

    if ((key_dest == key_menu && keys.menu_bound[key]) || (key_dest == key_console && !keys.console_key[key]) ||
        (key_dest == key_game && (!con_forcedup || !keys.console_key[key]))) {
        RunBinding(key);
        return;
    }

    if (keys.shift_down) key = keys.shift_map[key];
    switch (key_dest) {
    case key_message:
        Key_Message(key);
        return;
    case key_menu:
        keys.services.menu_key(key);
        return;
    case key_game:
    case key_console:
        Key_Console(key);
        return;
    default:
        Sys_FatalError("Bad key_dest");
    }
}
