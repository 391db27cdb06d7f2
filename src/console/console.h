// Console and scripting: the command buffer and line executor with aliases and
// conditional blocks, console variables and their scripting commands, console
// text, printing and logging.
#pragma once

#include "common/common.h"

#include <cstdio>

// ============================================================================
// Command buffer and execution
// ============================================================================

constexpr int CBUF_SIZE = 32768;   // bytes of queued text
constexpr int MAX_ARGS = 80;       // tokens kept per line
constexpr int MAX_LINE = 1024;     // bytes of one executed line, terminator included
constexpr int MAX_ALIAS_NAME = 32; // bytes of an alias name, terminator included
constexpr int MAX_DOIF_DEPTH = 100;

using CmdHandler = void (*)();

// Where the line being executed came from.
enum CmdOrigin {
    CMD_ORIGIN_CLIENT = 0,   // a string command a remote client sent to the server
    CMD_ORIGIN_COMMAND = 1,  // typed, bound, scripted: the player's own
    CMD_ORIGIN_SERVER = 2,   // text the server (or a demo) sent the client to run
};
extern int cmd_origin;

// Where server-origin text came from: a live server, or a demo being played.
// Fixed when the text is queued, so a demo's text stays a demo's after playback ends.
enum CmdTextSource {
    CMD_SOURCE_SERVER = 0,
    CMD_SOURCE_DEMO = 1,
};

constexpr int CMD_MAX_FAILED_EXECS = 8;  // script names kept that were found but not run whole

void Cbuf_Create();
// Queues the player's own text, or, while a server line runs, more text of that server.
void Cbuf_AddText(const char* text);
// Queues text the server (or a demo) sent, in its own queue: its lines, and
// every line expanded from them (aliases, exec, lines after a wait), run with
// origin "server" and its source, so commands that must be the player's own can
// refuse them, and its `wait` never holds up the player's lines.
void Cbuf_AddServerText(const char* text, CmdTextSource source);
void Cbuf_PrependText(const char* text);
// Runs the player's queued lines, then the server's, each until empty, a
// `wait`, or its line budget for the frame.
void Cbuf_Run();
// Drops queued server text (the connection it came from is gone).
void Cbuf_ClearServerText();
// Whether `exec` found the script `name` but could not run all of it.
bool Cmd_ExecFailed(const char* name);

void Cmd_Startup();
void Cmd_AddCommand(const char* name, CmdHandler handler);
bool Cmd_IsDefined(const char* name);
int Cmd_ArgCount();
const char* Cmd_Arg(int index);
const char* Cmd_ArgsRest();
void Cmd_Tokenize(const char* text);
void Cmd_ExecuteLine(const char* text, int origin);
// Runs one line the server sent to run at once, with origin "server" and `source`.
void Cmd_ExecuteServerLine(const char* text, CmdTextSource source);
// What a live server's lines (not a demo's) change of the player's own archived
// and created settings and of the key bindings lasts for that connection:
// config.cfg is always written with the player's values, and this call (the
// client's, at disconnect) puts them back. The player's own change of a setting
// during the connection makes it the player's value again.
void Con_RestorePlayerSettings();
// Decides by its first word and source whether a line with origin "server" may
// run (the client refuses most of a demo's lines); null lets every line run.
using CmdServerFilter = bool (*)(const char* word, CmdTextSource source);
void Cmd_SetServerFilter(CmdServerFilter filter);
void Cmd_Forward();
// The file system's start from `basedir` with its console parts: the `path`
// command and the `cmdline` variable (the parameter line).
void COM_Startup(const char* basedir);
int Cmd_CheckParm(const char* name);

const char* Cmd_FindPrefix(const char* partial);
int Cmd_CountPrefix(const char* partial);
void Cmd_ListPrefix(const char* partial);
const char* Alias_FindPrefix(const char* partial);
int Alias_CountPrefix(const char* partial);
void Alias_ListPrefix(const char* partial);

// Conditional stack (doif / else / endif).
void Cmd_PushCondition(int value);
int Cmd_ConditionDepth();

// ============================================================================
// Console variables
// ============================================================================

enum CvarFlags {
    CVAR_ARCHIVE = 1,
    CVAR_SERVER = 4,
    CVAR_USER = 16,
};

// A console variable. Registered variables are static records owned by their
// subsystem: name and default text filled in, flags preset.
struct Cvar {
    const char* name;
    const char* string;  // current text; a zone copy once registered
    int archive;         // written to config.cfg as an assignment line
    int server;          // changes are announced to all players
    int user;            // created by `set`; written as a `set` line
    float value;         // number read from the text
    Cvar* next;
    // Filled by the first registration, so that a console started afresh in the
    // same process (tests) registers the record with its own default again.
    const char* default_string;
    int preset_flags;    // CvarFlags the record was declared with
};

// Developer prints (Con_DevPrint) and echoes appear while it is not 0.
extern Cvar developer;

// What the console asks of the client and the server above it. Each starts as a
// no-op default (as with no client connected and no server running); the client
// and the server set their own at start-up (CL_Start, SV_Start).
struct ConsoleHooks {
    // Cmd_Forward: sends the current command line to the server as a string
    // command. Default: "Can't "<command>", not connected".
    void (*forward)();
    // A variable with the server flag changed its value (the server tells the
    // players). Default: nothing.
    void (*server_variable_changed)(const Cvar* v);
    // The keys: a demo plays back (its console key opens the menu), the client
    // is disconnected (ENTER redraws the screen). Defaults: false, true.
    bool (*demo_playing)();
    bool (*disconnected)();
};
extern ConsoleHooks con_hooks;

void Cvar_RegisterVariable(Cvar* variable);
Cvar* Cvar_Lookup(const char* name);
// ---- Added for the network's rule-info replies: the first variable of the list
// (newest first); walk on with `next`.
Cvar* Cvar_First();
float Cvar_GetNumber(const char* name);
const char* Cvar_GetText(const char* name);
void Cvar_Set(const char* name, const char* text);
void Cvar_SetNumber(const char* name, float number);
bool Cvar_ConsoleAccess();
void Cvar_WriteAll(FILE* file);
Cvar* Cvar_Create(const char* name, const char* text, int flags);
void Cvar_SetFlagged(const char* name, const char* text, int flags);
void Cvar_SetUser(const char* name, const char* text);
const char* Cvar_FindPrefix(const char* partial);
int Cvar_CountPrefix(const char* partial);
void Cvar_ListPrefix(const char* partial);

// Registers the scripting commands (set, inc, dec, ... doif); part of the
// client's start-up, so a dedicated server does not have them.
void Cvar_RegisterScriptCommands();

// The entity walk behind `trigger` and `triggerlist`, supplied by the server
// (the host wires it); it does nothing while no level runs or the loaded program
// lacks the "targetname" field, and both commands do nothing without a walk. `name` is the argument of `trigger`, or null for
// `triggerlist`. The walk prints the lines of both commands.
using CvarTriggerWalk = void (*)(const char* name);
void Cvar_SetTriggerWalk(CvarTriggerWalk walk);

// ============================================================================
// Console text and logging
// ============================================================================

constexpr int CON_TEXTSIZE = 65535;
constexpr int CON_NOTIFY_LINES = 4;

extern bool con_ready;
extern int con_columns;
extern int con_line_total;
extern int con_line_index;
extern int con_column;
extern int con_scroll_back;
extern float con_notify_times[CON_NOTIFY_LINES];
extern bool con_debuglog;

void Con_Start();
void Con_QuietPrint(const char* format, ...) VRENK_PRINTF(1, 2);
void Con_FitWidth(int screen_width);  // pixels; 23 or less means "unknown"
void Con_ForgetNotify();
void Con_Shutdown();                   // closes the log file
const char* Con_Row(int line);         // the stored row for line index `line` (con_columns bytes)

// What the console's commands reach in the layers above, set at start-up by their
// owners (the screen, the client, the menus). A null entry keeps the default:
// connected false, console allowed, the others do nothing.
struct ConsoleServices {
    bool (*connected)();           // the client is connected to a server
    bool (*console_allowed)();     // the video layer lets the console open
    void (*open_main_menu)();      // `toggleconsole` at the console while disconnected
    void (*end_loading_plaque)();  // `toggleconsole` ends the loading plaque
};
void Con_SetServices(const ConsoleServices& services);

// Text that reaches a terminal for a client run from one: the colour markup turned
// into terminal colours ("&f" codes) or dropped, highlighted characters plain.
// Returns the length written to `out` (at most size - 1, terminated).
int Con_TerminalText(const char* text, char* out, int size, bool colours);

// The server's event log (log.cpp): `sv_logfile NAME` names a file in the game
// directory that receives one line per event, each beginning with its UTC time
// in ISO-8601 form ("2027-01-05T10:20:30.123Z map dm1"); with -condebug the same
// lines go into vconsole.log too. Nothing is written while neither is on.
constexpr int LOG_LINE_SIZE = 512;  // bytes of one event's text
extern Cvar sv_logfile;
void Log_Start();                   // registers sv_logfile (Con_Start)
bool Log_Active();
void Log_Event(const char* format, ...) VRENK_PRINTF(1, 2);  // one line; control bytes become spaces
int Log_Timestamp(char* out, int size);  // the current UTC time as the log writes it
void Log_Close();

// Output capture: between Con_BeginCapture and Con_EndCapture every print is
// also appended to `buffer` (cut at `size` - 1 bytes, kept terminated).
// Con_EndCapture returns the length captured. Captures do not nest.
void Con_BeginCapture(char* buffer, int size);
int Con_EndCapture();

// Test seam: when set, every formatted print is also handed to the hook.
using ConPrintHook = void (*)(const char* text);
void Con_SetPrintHook(ConPrintHook hook);

// Plays the chat sound for a print whose first byte is 1; the sound system sets
// it at start-up (null restores the silent default).
using ConTalkSound = void (*)();
void Con_SetTalkSound(ConTalkSound play);

// ============================================================================
// Keys and bindings
// ============================================================================

// Key numbers: printable keys are their (lower-case) character; the named keys
// are listed in key_names.def.
enum KeyNumber {
    K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_SPACE = 32, K_BACKSPACE = 127,
    K_UPARROW = 128, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW,
    K_ALT = 132, K_CTRL, K_SHIFT,
    K_F1 = 135, K_F12 = 146,
    K_INS = 147, K_DEL, K_PGDN, K_PGUP, K_HOME, K_END,
    K_MOUSE1 = 200, K_MOUSE2, K_MOUSE3,
    K_JOY1 = 203, K_JOY4 = 206,
    K_AUX1 = 207, K_AUX29 = 235, K_AUX30, K_AUX31, K_AUX32,
    K_MWHEELUP = 239, K_MWHEELDOWN = 240,
    K_PAUSE = 255,
};
constexpr int KEY_COUNT = 256;
constexpr int KEY_HISTORY_LINES = 32;
constexpr int KEY_LINE_SIZE = 256;  // bytes of one console input line, terminator included
constexpr int KEY_CHAT_SIZE = 32;   // bytes of the chat buffer, terminator included

// Where key events go.
enum KeyDest { key_game = 0, key_console = 1, key_message = 2, key_menu = 3 };
extern int key_dest;
extern int key_lastpress;      // the last key pressed
extern int key_count;          // events are ignored while this is 0 or below after an increase
extern bool con_forcedup;      // the console fills the screen (no level shown); set by the screen
extern bool chat_team;         // the chat line is a team message

// Services the keys reach in other subsystems. An entry left null gets a default
// (from Key_SetServices, Key_SetMenuServices and Key_Start): the menu does not
// open, the clipboard "cannot be opened", the screen is not redrawn, the screen
// is 200 pixels high.
struct KeyServices {
    void (*menu_toggle)();                  // ESCAPE in the game or console
    void (*menu_key)(int key);              // keys while a menu is up
    bool (*clipboard_text)(char* out, int size);  // terminated text; false when it cannot be opened
    void (*screen_update)();                // drawn at once after ENTER while disconnected
    int (*screen_height)();                 // virtual screen height in pixels
};
void Key_SetServices(const KeyServices* services);
// The menus' two entries alone (the menus set them, the video layer the rest).
void Key_SetMenuServices(void (*toggle)(), void (*key)(int));

void Key_Start();
void Key_Dispatch(int key, bool down);
void Key_ReleaseAll();
int Key_NameToNumber(const char* text);
const char* Key_NumberToName(int key);
void Key_Bind(int key, const char* text);
const char* Key_Binding(int key);  // null when unbound
bool Key_IsDown(int key);
void Key_SaveBindings(FILE* file);

// Empties the console input line (the prompt only, the cursor after it).
void Key_ClearEditLine();
// The console input line (prompt included) and its cursor, for drawing.
const char* Key_EditLine();
int Key_EditCursor();
bool Key_InsertMode();
const char* Key_ChatText();
