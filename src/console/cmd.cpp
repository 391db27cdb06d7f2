// The command buffer and the line executor: queued text cut into lines, the
// tokenizer's current arguments, the command and alias lists, the conditional
// stack of doif/else/endif, and the buffer's own commands (exec, alias, ...).
#include "console/console_internal.h"


#include <cstdio>
#include <cstring>

int cmd_origin = CMD_ORIGIN_COMMAND;

namespace {

constexpr int STUFF_TEXT_SIZE = CBUF_SIZE;  // command-line text stuffcmds looks at
constexpr int LIST_TEXT_SIZE = 2048;   // bytes of one column listing
constexpr int LIST_COLUMN = 20;        // characters a listed name is padded to

struct CmdRecord {
    CmdRecord* next;
    const char* name;    // not copied: registered names are constants
    CmdHandler handler;
};

struct AliasRecord {
    AliasRecord* next;
    char name[MAX_ALIAS_NAME];
    char* value;         // zone text, always ending with a newline
};

void Cmd_NoteFailedExec(const char* name);

constexpr int CMD_MAX_SCRIPT_RESTS = 8;  // scripts in parts, nested, per queue

// Where the rest of a script too large for the buffer is read from.
struct ScriptRest {
    char name[MAX_OSPATH];
    int offset;                 // bytes of the script already queued
    CmdTextSource source;       // of the server text that execed it (server queue)
};

// One queue of command text; the queued text is [start, end) of `text`.
struct CmdQueue {
    char* text;                 // CBUF_SIZE bytes on the hunk
    int start;                  // offset of the first queued byte
    int end;                    // offset just past the last queued byte
    bool wait;                  // `wait` ran in this queue: stop it after the current line
    // Scripts too large for the buffer, newest last: each one's next part is
    // read in where its CBUF_CONTINUE byte comes up.
    ScriptRest rests[CMD_MAX_SCRIPT_RESTS];
    int rest_count;
    // Bytes at the front that alias expansions put there during this frame's
    // run: while it is above 0 the next line comes from an alias.
    int alias_front;
};

struct CmdState {
    // ---- command buffer ----
    // The player's own text (typed, bound, scripted) and the text a server or a
    // demo sent are queued apart: a server's `wait` loop then holds up only its
    // own lines, and every line expanded from server text (aliases, exec, lines
    // after a wait) is queued, and runs, as server text.
    CmdQueue player;            // origin "command"
    CmdQueue server;            // origin "server", in regions that name their source
    CmdQueue* running;          // the queue whose line is running, or null
    int run_depth;              // nesting of Cbuf_Run (handlers may run the buffer)
    bool prepend_reported;      // a dropped prepend was reported during this frame's run
    CmdTextSource queue_source; // source of the server region being read from the queue
    CmdTextSource source;       // source of the server line running
    bool in_server_line;        // a server line is executing: new text joins the server queue
    CmdServerFilter server_filter;  // which server lines may run, null all

    // ---- scripts ----
    char failed_execs[CMD_MAX_FAILED_EXECS][MAX_OSPATH];  // scripts found but not run whole
    int failed_exec_count;

    // ---- lists ----
    CmdRecord* commands;        // newest first
    AliasRecord* aliases;       // newest first

    // ---- current tokens ----
    int argc;                              // 0..MAX_ARGS
    const char* rest;                      // the line after the first token, or null
    char argv[MAX_ARGS][MAX_TOKEN];        // the tokens, valid until the next tokenizing

    // ---- conditional stack ----
    int depth;                             // 0..MAX_DOIF_DEPTH
    int conditions[MAX_DOIF_DEPTH];        // 1 executing, -1 skipping, -2 skipping a nested block
};

CmdState cmd;

// Holds the nesting count of Cbuf_Run across a Host_Error that leaves a handler.
struct RunDepthGuard {
    RunDepthGuard() { ++cmd.run_depth; }
    ~RunDepthGuard() { --cmd.run_depth; }
    RunDepthGuard(const RunDepthGuard&) = delete;
    RunDepthGuard& operator=(const RunDepthGuard&) = delete;
};

// Restores what the executor knows of the running line when a line (and any
// buffer run nested in its handler) ends, also across a Host_Error.
struct LineStateGuard {
    CmdQueue* running = cmd.running;
    bool in_server_line = cmd.in_server_line;
    CmdTextSource source = cmd.source;
    LineStateGuard() = default;
    ~LineStateGuard() {
        cmd.running = running;
        cmd.in_server_line = in_server_line;
        cmd.source = source;
    }
    LineStateGuard(const LineStateGuard&) = delete;
    LineStateGuard& operator=(const LineStateGuard&) = delete;
};

int Queued(const CmdQueue& q) { return q.end - q.start; }

// Marker bytes of server text in the server queue: a region starts with the
// byte of its source and ends with CBUF_REGION_END, which also ends its last
// line (a stuffed text without a line end cannot join the next region). The
// markers are taken out of the server's own text, so it cannot forge them.
constexpr char CBUF_BEGIN_SERVER = '\x01';
constexpr char CBUF_REGION_END = '\x02';
constexpr char CBUF_BEGIN_DEMO = '\x03';

// In either queue: the next part of the newest script in parts is read in here.
constexpr char CBUF_CONTINUE = '\x04';

bool IsMarker(char c) { return c == CBUF_BEGIN_SERVER || c == CBUF_REGION_END || c == CBUF_BEGIN_DEMO; }

char BeginMarker(CmdTextSource source) { return source == CMD_SOURCE_DEMO ? CBUF_BEGIN_DEMO : CBUF_BEGIN_SERVER; }

// Appends `count` bytes; the caller has checked the room.
void AppendBytes(CmdQueue& q, const char* bytes, int count) {
    if (q.end + count > CBUF_SIZE) {
        std::memmove(q.text, q.text + q.start, static_cast<size_t>(Queued(q)));
        q.end -= q.start;
        q.start = 0;
    }
    std::memcpy(q.text + q.end, bytes, static_cast<size_t>(count));
    q.end += count;
}

bool StartsWith(const char* name, const char* partial, int length) {
    return Str_CompareN(name, partial, length) == 0;
}

// Copies `text` as one server region of `source` into `out` (CBUF_SIZE bytes),
// markers in the text taken out; returns the length, or -1 when it cannot fit.
int MakeRegion(char* out, const char* text, int length, CmdTextSource source) {
    int used = 0;
    out[used++] = BeginMarker(source);
    for (int i = 0; i < length && used < CBUF_SIZE - 1; ++i) {
        if (!IsMarker(text[i]) && text[i] != CBUF_CONTINUE) out[used++] = text[i];
    }
    if (used >= CBUF_SIZE - 1) return -1;
    out[used++] = CBUF_REGION_END;
    return used;
}

void AppendToQueue(CmdQueue& q, const char* bytes, int length) {
    if (!q.text || length + Queued(q) >= CBUF_SIZE) {
        Con_Print("Cbuf_AddText: overflow\n");
        return;
    }
    AppendBytes(q, bytes, length);
}

// Puts `length` bytes in front of the queued text. When they do not fit beside
// it, the new text is dropped and the queued text kept: a self-expanding alias
// stops growing here instead of overflowing the buffer.
void PrependToQueue(CmdQueue& q, const char* text, int length) {
    if (Queued(q) == 0) {
        if (!q.text || length >= CBUF_SIZE) {
            Con_Print("Cbuf_AddText: overflow\n");
            return;
        }
        q.start = q.end = 0;
        AppendBytes(q, text, length);
        return;
    }
    if (length + Queued(q) >= CBUF_SIZE) {
        // Once per frame is enough: a recursive alias would repeat it for every line.
        if (cmd.run_depth == 0 || !cmd.prepend_reported) {
            Con_Print("Cbuf_PrependText: no room for %i more bytes, text dropped\n", length);
            cmd.prepend_reported = cmd.run_depth > 0;
        }
        return;
    }
    if (length <= q.start) {
        q.start -= length;
    } else {
        std::memmove(q.text + length, q.text + q.start, static_cast<size_t>(Queued(q)));
        q.end = length + Queued(q);
        q.start = 0;
    }
    std::memcpy(q.text + q.start, text, static_cast<size_t>(length));
}

// Puts `length` bytes into the server queue as one region of `source`, at its
// front or its end.
void QueueServerRegion(const char* text, int length, CmdTextSource source, bool front) {
    static char region[CBUF_SIZE];
    int used = MakeRegion(region, text, length, source);
    if (used < 0) {
        Con_Print("Cbuf_AddText: overflow\n");
        return;
    }
    if (front) {
        PrependToQueue(cmd.server, region, used);
    } else {
        AppendToQueue(cmd.server, region, used);
    }
}

// The most bytes of a script part that go in front of `q`: half its free room,
// less the continuation byte and the region markers.
int ScriptPartRoom(const CmdQueue& q) { return (CBUF_SIZE - Queued(q)) / 2 - 4; }

// Puts the next part of a script in front of `q`: of the `left` bytes of the
// script from `offset` on, as much as fits in ScriptPartRoom, cut after a line
// end, followed by a CBUF_CONTINUE byte that reads the next part in when the
// lines before it have run. `text` holds the script from `offset`, at least
// the smaller of `left` and ScriptPartRoom bytes of it.
void PrependScriptPart(CmdQueue& q, const char* name, const char* text, int left, int offset,
                       CmdTextSource source) {
    static char part[CBUF_SIZE];
    int room = ScriptPartRoom(q);
    if (room < MAX_LINE) {
        Con_Print("Cbuf_PrependText: no room for %s, text dropped\n", name);
        Cmd_NoteFailedExec(name);
        return;
    }
    bool server = &q == &cmd.server;
    int take = left;
    bool more = take > room;
    if (more) {
        take = room;
        for (int i = room - 1; i > 0; --i) {
            if (text[i] == '\n') {
                take = i + 1;
                break;
            }
        }
        if (q.rest_count == CMD_MAX_SCRIPT_RESTS) {
            Con_Print("exec %s: too many scripts in parts, the rest is dropped\n", name);
            Cmd_NoteFailedExec(name);
            more = false;
        } else {
            ScriptRest& r = q.rests[q.rest_count++];
            Str_CopyBounded(r.name, name, sizeof r.name);
            r.offset = offset + take;
            r.source = source;
        }
    }
    int used = 0;
    if (server) {
        used = MakeRegion(part, text, take, source);
        if (used < 0) return;
    } else {
        for (int i = 0; i < take; ++i) {
            if (text[i] != CBUF_CONTINUE) part[used++] = text[i];
        }
    }
    if (more) part[used++] = CBUF_CONTINUE;
    PrependToQueue(q, part, used);
}

// Reads the next part of the newest script in parts into the front of `q`:
// only the bytes the part can take are read, from where the last part ended, so
// a script of any size is read once in all.
void ContinueScript(CmdQueue& q) {
    if (q.rest_count == 0) return;
    ScriptRest rest = q.rests[--q.rest_count];
    static char chunk[CBUF_SIZE];
    FILE* file = nullptr;
    int length = FS_OpenStream(rest.name, &file);
    int left = length - rest.offset;
    int want = left < ScriptPartRoom(q) ? left : ScriptPartRoom(q);
    bool read = file && length >= 0 && left >= 0 && want >= 0 && want < CBUF_SIZE &&
                fseek(file, rest.offset, SEEK_CUR) == 0 &&
                fread(chunk, 1, static_cast<size_t>(want), file) == static_cast<size_t>(want);
    if (file) fclose(file);
    if (!read) {
        Con_Print("couldn't exec %s\n", rest.name);
        Cmd_NoteFailedExec(rest.name);
        return;
    }
    // The script ends at a zero byte.
    if (const void* zero = std::memchr(chunk, 0, static_cast<size_t>(want))) {
        left = static_cast<int>(static_cast<const char*>(zero) - chunk);
        want = left;
    }
    if (left > 0) PrependScriptPart(q, rest.name, chunk, left, rest.offset, rest.source);
}

}  // namespace

// ============================================================================
// Command buffer
// ============================================================================

void Cbuf_Create() {
    CmdQueue* queues[] = {&cmd.player, &cmd.server};
    for (CmdQueue* q : queues) {
        q->text = static_cast<char*>(Hunk_AllocName(CBUF_SIZE, "cbuf"));
        q->start = q->end = 0;
        q->wait = false;
        q->rest_count = 0;
        q->alias_front = 0;
    }
    cmd.running = nullptr;
    cmd.run_depth = 0;
    cmd.prepend_reported = false;
    cmd.queue_source = cmd.source = CMD_SOURCE_SERVER;
    cmd.in_server_line = false;
    cmd.failed_exec_count = 0;
}

void Cbuf_AddText(const char* text) {
    int length = Str_Length(text);
    if (!cmd.in_server_line) {
        AppendToQueue(cmd.player, text, length);
        return;
    }
    QueueServerRegion(text, length, cmd.source, false);
}

void Cbuf_AddServerText(const char* text, CmdTextSource source) {
    QueueServerRegion(text, Str_Length(text), source, false);
}

// Text put in front while a server line runs (an alias it expands, a script it
// execs) goes in front of the server queue as a region of the same source.
static void Cbuf_PrependBytes(const char* text, int length) {
    if (!cmd.in_server_line) {
        PrependToQueue(cmd.player, text, length);
        return;
    }
    QueueServerRegion(text, length, cmd.source, true);
}

void Cbuf_PrependText(const char* text) { Cbuf_PrependBytes(text, Str_Length(text)); }

// Runs the lines of one queue until it is empty, a `wait` ran in it, or the
// frame's line budget for it is spent. Past the budget the rest runs in the next
// frames, as after a `wait`, once the line in front is no longer alias text: a
// long script goes on where it stopped. Lines that keep coming from aliases for
// a second budget are a runaway (a recursive alias), and are dropped so that
// the next typed line runs.
static void Cbuf_RunQueue(CmdQueue& q, bool server) {
    int lines = 0;
    if (cmd.run_depth == 1) q.alias_front = 0;
    while (Queued(q) > 0) {
        if (lines >= CBUF_LINES_PER_RUN && q.alias_front == 0) break;
        if (lines == 2 * CBUF_LINES_PER_RUN) {
            Con_Print("Cbuf_Run: %i lines in one frame (a recursive alias?), the rest is dropped\n", lines);
            q.start = q.end = 0;
            q.rest_count = 0;
            q.alias_front = 0;
            break;
        }
        const char* text = q.text + q.start;
        int queued = Queued(q);
        if (text[0] == CBUF_CONTINUE) {
            ++q.start;
            if (q.start == q.end) q.start = q.end = 0;
            ContinueScript(q);
            continue;
        }
        int skip = 0;
        if (server) {
            // Region starts set the source of the lines that follow; empty regions vanish.
            while (skip < queued && IsMarker(text[skip])) {
                if (text[skip] != CBUF_REGION_END) {
                    cmd.queue_source = text[skip] == CBUF_BEGIN_DEMO ? CMD_SOURCE_DEMO : CMD_SOURCE_SERVER;
                }
                ++skip;
            }
        }
        int quotes = 0;
        int i = skip;
        for (; i < queued; ++i) {
            char c = text[i];
            if (c == '"') ++quotes;
            else if (c == '\n' || c == CBUF_CONTINUE || (server && IsMarker(c))) break;
            else if (c == ';' && !(quotes & 1)) break;
        }

        // The line is copied out (and removed) before it runs, so that text it
        // puts in front of the buffer runs next; the copy is local because a
        // handler may run the buffer again.
        char line[MAX_LINE];
        int length = i - skip;
        if (length > MAX_LINE - 1) {
            Con_Print("Cbuf_Run: line of %i characters cut to %i\n", length, MAX_LINE - 1);
            length = MAX_LINE - 1;
        }
        std::memcpy(line, text + skip, static_cast<size_t>(length));
        line[length] = 0;
        // A region's end marker and a script's continuation byte stay: the next
        // line's scan takes them out.
        bool at_marker = i < queued && ((server && IsMarker(text[i])) || text[i] == CBUF_CONTINUE);
        int taken = i < queued && !at_marker ? i + 1 : i;
        q.start += taken;
        q.alias_front = q.alias_front > taken ? q.alias_front - taken : 0;
        if (q.start == q.end) q.start = q.end = 0;

        ++lines;
        LineStateGuard state;
        cmd.running = &q;
        if (server) cmd.source = cmd.queue_source;
        Cmd_ExecuteLine(line, server ? CMD_ORIGIN_SERVER : CMD_ORIGIN_COMMAND);
        if (q.wait) {
            q.wait = false;
            break;
        }
    }
}

void Cbuf_Run() {
    if (cmd.run_depth == 0) cmd.prepend_reported = false;
    RunDepthGuard guard;
    // The player's lines first: nothing a server queues can hold them up.
    Cbuf_RunQueue(cmd.player, false);
    Cbuf_RunQueue(cmd.server, true);
}

void Cbuf_ClearServerText() {
    cmd.server.start = cmd.server.end = 0;
    cmd.server.wait = false;
    cmd.server.rest_count = 0;
    cmd.server.alias_front = 0;
}

// ============================================================================
// Tokens
// ============================================================================

int Cmd_ArgCount() { return cmd.argc; }

const char* Cmd_Arg(int index) {
    if (index < 0 || index >= cmd.argc) return "";
    return cmd.argv[index];
}

const char* Cmd_ArgsRest() { return cmd.rest ? cmd.rest : ""; }

void Cmd_Tokenize(const char* text) {
    cmd.argc = 0;
    cmd.rest = nullptr;
    if (!text) return;
    for (;;) {
        while (*text && static_cast<signed char>(*text) < 33 && *text != '\n') ++text;
        if (*text == '\n' || *text == 0) return;
        if (cmd.argc == 1) cmd.rest = text;
        text = COM_ParseToken(text);
        if (!text) return;
        if (cmd.argc < MAX_ARGS) {
            Str_CopyBounded(cmd.argv[cmd.argc], parse_token, MAX_TOKEN);
            ++cmd.argc;
        }
    }
}

int Cmd_CheckParm(const char* name) {
    if (!name) Sys_FatalError("Cmd_CheckParm: NULL");
    for (int i = 1; i < cmd.argc; ++i) {
        if (Str_CompareNoCase(name, cmd.argv[i]) == 0) return i;
    }
    return 0;
}

// ============================================================================
// Conditional stack
// ============================================================================

void Cmd_PushCondition(int value) {
    if (cmd.depth >= MAX_DOIF_DEPTH) {
        Con_Print("doif: Stack overflow. The following execution will be erroneous.\n");
        return;
    }
    cmd.conditions[cmd.depth++] = value;
    Con_DevPrint("pushing %i - stack size %i\n", value, cmd.depth);
}

int Cmd_ConditionDepth() { return cmd.depth; }

static void Cmd_PopCondition() {
    if (cmd.depth <= 0) {
        Con_Print("doif: Stack underflow. Too many endifs?\n");
        return;
    }
    --cmd.depth;
    Con_DevPrint("popping - stack size %i\n", cmd.depth);
}

static void Cmd_FlipCondition() {
    int& top = cmd.conditions[cmd.depth - 1];
    Con_DevPrint("flipping from %ito %i\n", top, -top);
    top = -top;
}

// ============================================================================
// Executing a line
// ============================================================================

void Cmd_SetServerFilter(CmdServerFilter filter) { cmd.server_filter = filter; }

bool Cmd_LiveServerLine() { return cmd.in_server_line && cmd.source == CMD_SOURCE_SERVER; }

void Con_RestorePlayerSettings() {
    Cvar_RestorePlayerSettings();
    Key_RestorePlayerBindings();
}

void Cmd_ExecuteServerLine(const char* text, CmdTextSource source) {
    LineStateGuard state;
    cmd.source = source;
    Cmd_ExecuteLine(text, CMD_ORIGIN_SERVER);
}

void Cmd_ExecuteLine(const char* text, int origin) {
    LineStateGuard state;
    cmd.in_server_line = origin == CMD_ORIGIN_SERVER;
    cmd_origin = origin;
    Cmd_Tokenize(text);
    if (cmd.argc == 0) return;
    const char* word = cmd.argv[0];
    // Checked before the conditional blocks, so a refused server line cannot
    // close or flip the player's own doif either.
    if (origin == CMD_ORIGIN_SERVER && cmd.server_filter && !cmd.server_filter(word, cmd.source)) {
        Con_DevPrint("Server command \"%s\" not run\n", word);
        return;
    }

    if (cmd.depth > 0) {
        if (Str_CompareNoCase(word, "endif") == 0) {
            Cmd_PopCondition();
            return;
        }
        int top = cmd.conditions[cmd.depth - 1];
        if (Str_CompareNoCase(word, "else") == 0) {
            if (top != -2) Cmd_FlipCondition();
            return;
        }
        if (top == -1 || top == -2) {
            if (Str_CompareNoCase(word, "doif") == 0) Cmd_PushCondition(-2);
            return;
        }
    }

    for (CmdRecord* c = cmd.commands; c; c = c->next) {
        if (Str_CompareNoCase(word, c->name) == 0) {
            c->handler();
            return;
        }
    }

    // A remote player may run commands only: the server's aliases and variables
    // are not theirs to expand or change.
    if (origin != CMD_ORIGIN_CLIENT) {
        for (AliasRecord* a = cmd.aliases; a; a = a->next) {
            if (Str_CompareNoCase(word, a->name) == 0) {
                CmdQueue& q = cmd.in_server_line ? cmd.server : cmd.player;
                int before = Queued(q);
                Cbuf_PrependText(a->value);
                if (Queued(q) > before) q.alias_front += Queued(q) - before;
                return;
            }
        }
        if (Cvar_ConsoleAccess()) return;
    }
    Con_Print("Unknown command \"%s\"\n", word);
}

bool Cmd_ExecFailed(const char* name) {
    for (int i = 0; i < cmd.failed_exec_count; ++i) {
        if (Str_CompareNoCase(cmd.failed_execs[i], name) == 0) return true;
    }
    return false;
}

// ============================================================================
// Command list
// ============================================================================

void Cmd_AddCommand(const char* name, CmdHandler handler) {
    if (host_initialized) Sys_FatalError("Cmd_AddCommand after host_initialized");
    if (Cvar_GetText(name)[0]) {
        Con_Print("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    if (Cmd_IsDefined(name)) {
        Con_Print("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    auto* record = static_cast<CmdRecord*>(Hunk_AllocName(sizeof(CmdRecord), "commands"));
    record->name = name;
    record->handler = handler;
    record->next = cmd.commands;
    cmd.commands = record;
}

bool Cmd_IsDefined(const char* name) {
    for (CmdRecord* c = cmd.commands; c; c = c->next) {
        if (Str_Compare(name, c->name) == 0) return true;
    }
    return false;
}

const char* Cmd_FindPrefix(const char* partial) {
    int length = Str_Length(partial);
    if (length == 0) return nullptr;
    for (CmdRecord* c = cmd.commands; c; c = c->next) {
        if (StartsWith(c->name, partial, length)) return c->name;
    }
    return nullptr;
}

int Cmd_CountPrefix(const char* partial) {
    int length = Str_Length(partial);
    if (length == 0) return 0;
    int count = 0;
    for (CmdRecord* c = cmd.commands; c; c = c->next) {
        if (StartsWith(c->name, partial, length)) ++count;
    }
    return count;
}

void Cmd_ListPrefix(const char* partial) {
    Cmd_PrintColumns(
        partial,
        [](const void* h) -> const void* { return h ? static_cast<const CmdRecord*>(h)->next : cmd.commands; },
        [](const void* h) { return static_cast<const CmdRecord*>(h)->name; });
}

// ============================================================================
// Alias list
// ============================================================================

static AliasRecord* Alias_FindExact(const char* name) {
    for (AliasRecord* a = cmd.aliases; a; a = a->next) {
        if (Str_Compare(name, a->name) == 0) return a;
    }
    return nullptr;
}

const char* Alias_FindPrefix(const char* partial) {
    int length = Str_Length(partial);
    if (length == 0) return nullptr;
    for (AliasRecord* a = cmd.aliases; a; a = a->next) {
        if (StartsWith(a->name, partial, length)) return a->name;
    }
    return nullptr;
}

int Alias_CountPrefix(const char* partial) {
    int length = Str_Length(partial);
    if (length == 0) return 0;
    int count = 0;
    for (AliasRecord* a = cmd.aliases; a; a = a->next) {
        if (StartsWith(a->name, partial, length)) ++count;
    }
    return count;
}

void Alias_ListPrefix(const char* partial) {
    Cmd_PrintColumns(
        partial,
        [](const void* h) -> const void* { return h ? static_cast<const AliasRecord*>(h)->next : cmd.aliases; },
        [](const void* h) -> const char* { return static_cast<const AliasRecord*>(h)->name; });
}

// ============================================================================
// Column listing
// ============================================================================

void Cmd_PrintColumns(const char* partial, ListNextFn next, ListNameFn name_of) {
    char out[LIST_TEXT_SIZE];
    int used = 0;
    auto put = [&](char c) {
        if (used < LIST_TEXT_SIZE - 1) out[used++] = c;
    };
    int width = Con_ListWidth();
    int length = Str_Length(partial);
    int position = 0;
    for (const void* h = next(nullptr); h; h = next(h)) {
        const char* name = name_of(h);
        if (!StartsWith(name, partial, length)) continue;
        int name_length = Str_Length(name);
        position += name_length;
        for (const char* p = name; *p; ++p) put(*p);
        for (int k = name_length; k < LIST_COLUMN; ++k) {
            if (position < width) put(' ');
            ++position;
        }
        if (position > width - 24) {
            while (position < width) {
                put(' ');
                ++position;
            }
        }
        if (position >= width) position = 0;
    }
    out[used] = 0;
    Con_Print("%s\n\n", out);
}

// ============================================================================
// Forwarding to the server
// ============================================================================

namespace {

void NotConnected() { Con_Print("Can't \"%s\", not connected\n", Cmd_Arg(0)); }
void NoAnnouncement(const Cvar*) {}
bool NoDemo() { return false; }
bool Disconnected() { return true; }

}  // namespace

ConsoleHooks con_hooks = {
    .forward = NotConnected,
    .server_variable_changed = NoAnnouncement,
    .demo_playing = NoDemo,
    .disconnected = Disconnected,
};

void Cmd_Forward() { con_hooks.forward(); }

// ============================================================================
// The file system's console parts
// ============================================================================

namespace {
Cvar cmdline = {"cmdline", "0"};
}

void COM_Startup(const char* basedir) {
    FS_SetStartDir(basedir);
    Cvar_RegisterVariable(&cmdline);
    Cmd_AddCommand("path", FS_Path_f);
    FS_Start();
    Cvar_Set("cmdline", param_line);
}

// ============================================================================
// Built-in commands
// ============================================================================

namespace {

void Cmd_Wait_f() {
    if (cmd.running) cmd.running->wait = true;
}

void Cmd_Forward_f() { Cmd_Forward(); }

void Cmd_Echo_f() {
    // One print for the whole line: the log and the hook see it as one text.
    static char text[MAX_ARGS * MAX_TOKEN + 2];
    int used = 0;
    for (int i = 1; i < cmd.argc; ++i) {
        int length = Str_Length(cmd.argv[i]);
        std::memcpy(text + used, cmd.argv[i], static_cast<size_t>(length));
        used += length;
        text[used++] = ' ';
    }
    text[used++] = '\n';
    text[used] = 0;
    Con_Print("%s", text);
}

// Remembers a script that was found but not run whole (so the host keeps a
// config.cfg it could not load instead of writing defaults over it).
void Cmd_NoteFailedExec(const char* name) {
    if (Cmd_ExecFailed(name) || cmd.failed_exec_count == CMD_MAX_FAILED_EXECS) return;
    Str_CopyBounded(cmd.failed_execs[cmd.failed_exec_count++], name, MAX_OSPATH);
}

void Cmd_Exec_f() {
    if (cmd.argc != 2) {
        Con_Print("exec <filename> : execute a script file\n");
        Con_Print("%d ,exec <%s>\n", cmd.argc, Cmd_Arg(1));
        return;
    }
    char name[MAX_OSPATH];
    Str_CopyBounded(name, cmd.argv[1], sizeof name);
    int mark = Hunk_GetLowMark();
    char* text = reinterpret_cast<char*>(FS_LoadToHunk(name));
    if (!text) {
        Con_Print("couldn't exec %s\n", name);
        if (fs_filesize >= 0) Cmd_NoteFailedExec(name);  // found, but not read
        return;
    }
    // A script with a zero byte ends there; the loader's length bounds the scan.
    int length = fs_filesize > 0 ? fs_filesize : 0;
    if (const void* zero = std::memchr(text, 0, static_cast<size_t>(length))) {
        length = static_cast<int>(static_cast<const char*>(zero) - text);
        Con_Print("exec %s: stops at a zero byte\n", name);
        Cmd_NoteFailedExec(name);
    }
    // The buffer's own marker byte is not a script's to use.
    for (int i = 0; i < length; ++i) {
        if (text[i] == CBUF_CONTINUE) text[i] = ' ';
    }
    CmdQueue& q = cmd.in_server_line ? cmd.server : cmd.player;
    if (length + 2 + Queued(q) < CBUF_SIZE) {
        Cbuf_PrependBytes(text, length);
    } else {
        // A script of any size runs whole (a player's config.cfg grows with
        // their bindings and settings): it goes in part by part, in order.
        Con_DevPrint("exec %s: %i bytes, run in parts\n", name, length);
        PrependScriptPart(q, name, text, length, 0, cmd.source);
    }
    Hunk_FreeToLowMark(mark);
}

void Cmd_Alias_f() {
    if (cmd.argc == 1) {
        Con_Print("Current alias commands:\n");
        for (AliasRecord* a = cmd.aliases; a; a = a->next) Con_Print("%s : %s\n", a->name, a->value);
        return;
    }
    const char* name = cmd.argv[1];
    if (Str_Length(name) >= MAX_ALIAS_NAME) {
        Con_Print("Alias name is too long\n");
        return;
    }

    // Every argument followed by a space, then a newline, in a MAX_LINE buffer.
    char value[MAX_LINE];
    int used = 0;
    bool cut = false;
    for (int i = 2; i < cmd.argc; ++i) {
        for (const char* p = cmd.argv[i]; *p; ++p) {
            if (used < MAX_LINE - 2) value[used++] = *p;
            else cut = true;
        }
        if (used < MAX_LINE - 2) value[used++] = ' ';
        else cut = true;
    }
    value[used++] = '\n';
    value[used] = 0;
    if (cut) Con_Print("alias %s: value cut to %i characters\n", name, used - 1);

    if (AliasRecord* a = Alias_FindExact(name)) {
        Z_Free(a->value);
        a->value = Z_CopyString(value);
        return;
    }
    auto* a = static_cast<AliasRecord*>(Z_Malloc(sizeof(AliasRecord)));
    Str_CopyBounded(a->name, name, MAX_ALIAS_NAME);
    a->value = Z_CopyString(value);
    a->next = cmd.aliases;
    cmd.aliases = a;
}

void Cmd_Unalias_f() {
    if (cmd.argc != 2) {
        Con_Print("unalias <name> : delete alias\n");
        return;
    }
    for (AliasRecord** link = &cmd.aliases; *link; link = &(*link)->next) {
        AliasRecord* a = *link;
        if (Str_Compare(cmd.argv[1], a->name) == 0) {
            *link = a->next;
            Z_Free(a->value);
            Z_Free(a);
            return;
        }
    }
}

void Cmd_UnaliasAll_f() {
    while (AliasRecord* a = cmd.aliases) {
        cmd.aliases = a->next;
        Z_Free(a->value);
        Z_Free(a);
    }
}

void Cmd_StuffCmds_f() {
    if (cmd.argc != 1) {
        Con_Print("stuffcmds : execute command line parameters\n");
        return;
    }
    // The arguments after the program slot, joined by single spaces. A word
    // that holds a space, a ';' or a ':' (which the tokenizer would split at), or
    // is empty, was one word on the command line and stays one: it is quoted,
    // losing any quote marks of its own.
    static char line[STUFF_TEXT_SIZE];
    static char commands[STUFF_TEXT_SIZE];
    int used = 0;
    for (int i = 1; i < param_count; ++i) {
        if (!param_values[i]) continue;
        if (used > 0 && used < STUFF_TEXT_SIZE - 1) line[used++] = ' ';
        const char* word = param_values[i];
        bool quote = !word[0] || std::strpbrk(word, " ;:") != nullptr;
        if (!quote) {
            used += Str_CopyBounded(line + used, word, STUFF_TEXT_SIZE - used);
            continue;
        }
        if (used + 2 >= STUFF_TEXT_SIZE - 1) break;
        line[used++] = '"';
        for (const char* p = word; *p && used < STUFF_TEXT_SIZE - 2; ++p) {
            if (*p != '"') line[used++] = *p;
        }
        line[used++] = '"';
    }
    line[used] = 0;

    // Every '+' starts a command that runs to the next '+' or '-' outside quotes.
    int out = 0;
    for (int i = 0; i < used;) {
        if (line[i] != '+') {
            if (line[i] == '"') {
                ++i;
                while (i < used && line[i] != '"') ++i;
            }
            ++i;
            continue;
        }
        int j = ++i;
        bool quoted = false;
        while (j < used && (quoted || (line[j] != '+' && line[j] != '-'))) {
            if (line[j] == '"') quoted = !quoted;
            ++j;
        }
        std::memcpy(commands + out, line + i, static_cast<size_t>(j - i));
        out += j - i;
        commands[out++] = '\n';
        i = j;
    }
    commands[out] = 0;
    if (out > 0) Cbuf_PrependText(commands);
}

void Cmd_List_f() {
    const char* prefix = cmd.argc > 1 ? cmd.argv[1] : "";
    int length = Str_Length(prefix);
    int count = 0;
    for (CmdRecord* c = cmd.commands; c; c = c->next) {
        if (!StartsWith(c->name, prefix, length)) continue;
        Con_Print("   %s\n", c->name);
        ++count;
    }
    Con_Print("%i commands", count);
    if (length > 0) Con_Print(" beginning with \"%s\"", prefix);
    Con_Print("\n");
}

struct CommandRow {
    const char* name;
    CmdHandler handler;
};

constexpr CommandRow cmd_command_table[] = {
#define CMD_COMMAND(name, handler, meaning) {name, handler},
#include "console/cmd_commands.def"
#undef CMD_COMMAND
};

}  // namespace

void Cmd_Startup() {
    Con_UseSink();
    cmd.commands = nullptr;
    cmd.aliases = nullptr;
    cmd.argc = 0;
    cmd.rest = nullptr;
    cmd.depth = 0;
    cmd.server_filter = nullptr;
    cmd_origin = CMD_ORIGIN_COMMAND;
    Cvar_ResetList();
    for (const CommandRow& row : cmd_command_table) Cmd_AddCommand(row.name, row.handler);
}
