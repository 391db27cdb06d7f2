// Console text: the print routines, the scroll-back ring of rows with its word
// wrapping and notify times, the -condebug log, the echo to the terminal of a
// client started from one, reflowing to a new width, and the console's commands
// (`toggleconsole`, `messagemode`, `messagemode2`, `clear`, `condump`). The
// screen draws the rows (render/gl_console.cpp).
#include "console/console_internal.h"

#include "platform/platform.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

bool con_ready;
int con_columns;
int con_line_total;
int con_line_index;
int con_column;
int con_scroll_back;
float con_notify_times[CON_NOTIFY_LINES];
bool con_debuglog;

Cvar developer = {"developer", "0"};

namespace {

constexpr int CON_PRINT_SIZE = 16384;   // bytes of one formatted print
constexpr int CON_DEFAULT_COLUMNS = 78;  // before the screen has a width
constexpr int CON_UNKNOWN_WIDTH = 23;    // screen widths up to this many pixels are unknown
constexpr int CON_PRINT_NESTING = 2;     // prints made while printing (log, hook) keep their own buffer

Cvar con_notifytime = {"con_notifytime", "3"};
// A client started from a terminal also prints its console text there.
Cvar con_terminal = {.name = "con_terminal", .string = "1", .archive = 1, .value = 1};  // on before it is registered

bool NotConnected() { return false; }
bool Allowed() { return true; }
void Nothing() {}

struct ConsoleState {
    char* text;               // CON_TEXTSIZE bytes on the hunk: con_line_total rows of con_columns
    bool carriage_return;     // the last line ended with '\r': the next text overwrites it
    FILE* session_log;        // the empty session log kept open while -condebug is on
    FILE* log;                // vconsole.log, open while -condebug is on and a game directory is set
    char log_dir[MAX_OSPATH]; // the game directory the log was opened in
    ConPrintHook hook;        // test seam, or null
    ConTalkSound talk_sound;  // plays the chat sound; the sound system sets it
    int print_depth;          // nesting of Con_Print (its own helpers may print)
    bool in_log;              // appending to vconsole.log: nested prints skip the log
    char format[CON_PRINT_NESTING][CON_PRINT_SIZE];  // formatting buffers by nesting
    char reflow[CON_TEXTSIZE];                       // copy of the rows while reflowing
    char terminal[CON_PRINT_SIZE * 2];               // a print as the terminal gets it
    bool terminal_attached;   // standard output is a terminal (decided at start-up)
    bool terminal_colours;    // and it takes colour codes (no NO_COLOR, TERM not "dumb")
    ConsoleServices services; // every entry filled (defaults for the missing ones)
    char* capture;            // Con_BeginCapture's buffer, or null
    int capture_size;
    int capture_length;
};

void NoTalkSound() {}

ConsoleState con = {.talk_sound = NoTalkSound};

char* Row(int line) {
    int row = line % con_line_total;
    if (row < 0) row += con_line_total;
    return con.text + row * con_columns;
}

void NewLine() {
    if (con_scroll_back > 0 && con_scroll_back < con_line_total) ++con_scroll_back;
    con_column = 0;
    ++con_line_index;
    std::memset(Row(con_line_index), ' ', static_cast<size_t>(con_columns));
    con_notify_times[con_line_index % CON_NOTIFY_LINES] = static_cast<float>(host_realtime);
}

// Stores text in the rows. A first byte 1 or 2 marks the text as highlighted.
void PutText(const char* text) {
    int mask = 0;
    if (text[0] == 1 || text[0] == 2) {
        // Byte 1 also plays the talk sound.
        if (text[0] == 1) con.talk_sound();
        mask = 128;
        ++text;
    }
    bool word_start = true;  // the text's first byte may begin a word
    while (char c = *text) {
        // A word shorter than a line that does not fit on this one starts a new
        // line. It is measured where it begins only, so that a word longer than a
        // line is broken at the line end rather than where its tail would fit.
        bool blank = static_cast<signed char>(c) <= ' ';
        if (word_start && !blank) {
            int word = 0;
            while (word < con_columns && static_cast<signed char>(text[word]) > ' ') ++word;
            if (word != con_columns && con_column + word > con_columns) con_column = 0;
        }
        word_start = blank;
        ++text;

        if (con.carriage_return) {
            --con_line_index;
            con.carriage_return = false;
        }
        if (con_column == 0) NewLine();

        switch (c) {
            case '\n':
                con_column = 0;
                break;
            case '\r':
                con_column = 0;
                con.carriage_return = true;
                break;
            default:
                Row(con_line_index)[con_column] = static_cast<char>(c | mask);
                if (++con_column >= con_columns) con_column = 0;
                break;
        }
    }
}

// The whole path of one formatted text: dedicated window, log, rows, hook.
void AppendToLog(const char* text) {
    if (!con_debuglog || con.in_log || !fs_gamedir[0]) return;
    con.in_log = true;
    // Opened once (again when the game directory changes) and flushed
    // after every text, so each line reaches the file as it is printed.
    if (!con.log || std::strcmp(con.log_dir, fs_gamedir) != 0) {
        if (con.log) fclose(con.log);
        con.log = FS_OpenAppend("vconsole.log");
        snprintf(con.log_dir, sizeof con.log_dir, "%s", fs_gamedir);
    }
    if (con.log) {
        fputs(text, con.log);
        fflush(con.log);
    }
    con.in_log = false;
}

void Emit(const char* text) {
    Sys_ConsoleWriteText(text);
    AppendToLog(text);
    if (con.capture) {
        int length = Str_CopyBounded(con.capture + con.capture_length, text, con.capture_size - con.capture_length);
        con.capture_length += length;
    }
    if (con_ready && !sys_dedicated) PutText(text);
    if (con.terminal_attached && con_terminal.value != 0) {
        int length = Con_TerminalText(text, con.terminal, sizeof con.terminal, con.terminal_colours);
        Plat_ConsoleWrite(con.terminal, static_cast<size_t>(length));
    }
    if (con.hook) con.hook(text);
}

VRENK_PRINTF(1, 0) void Print(const char* format, va_list args) {
    if (con.print_depth >= CON_PRINT_NESTING) return;
    char* text = con.format[con.print_depth];
    ++con.print_depth;
    vsnprintf(text, CON_PRINT_SIZE, format, args);
    Emit(text);
    --con.print_depth;
}

void Con_ToggleConsole_f() {
    if (!con.services.console_allowed()) return;
    if (key_dest == key_console) {
        if (con.services.connected()) {
            key_dest = key_game;
            Key_ClearEditLine();
        } else {
            con.services.open_main_menu();
        }
    } else {
        key_dest = key_console;
    }
    con.services.end_loading_plaque();
    Con_ForgetNotify();
}

void Con_MessageMode_f() {
    key_dest = key_message;
    chat_team = false;
}

void Con_MessageMode2_f() {
    key_dest = key_message;
    chat_team = true;
}

void Con_Clear_f() {
    if (con.text) std::memset(con.text, ' ', CON_TEXTSIZE);
}

void Con_Dump_f() {
    // Without a game directory there is nowhere the dump may go.
    FILE* f = fs_gamedir[0] ? FS_BeginWrite("condump.txt") : nullptr;
    if (!f) {
        Con_Print("ERROR: couldn't open file.\n");
        return;
    }
    // Leading rows that hold only spaces are skipped.
    int line = con_line_index - con_line_total + 1;
    if (line < 0) line = 0;
    for (; line <= con_line_index; ++line) {
        const char* row = Row(line);
        int x = 0;
        while (x < con_columns && row[x] == ' ') ++x;
        if (x != con_columns) break;
    }
    char* out = con.reflow;  // free outside reflowing; a row plus its newline fits
    for (; line <= con_line_index; ++line) {
        const char* row = Row(line);
        for (int x = 0; x < con_columns; ++x) out[x] = static_cast<char>(row[x] & 0x7F);
        int length = con_columns;
        while (length > 0 && out[length - 1] == ' ') --length;
        out[length] = '\n';
        fwrite(out, 1, static_cast<size_t>(length + 1), f);
    }
    if (!FS_EndWrite(f, "condump.txt")) return;  // the file layer says why
    Con_Print("Dumped console text to %s/condump.txt.\n", fs_gamedir);
}

struct ConsoleRow {
    const char* name;
    CmdHandler handler;
};

constexpr ConsoleRow con_command_table[] = {
#define CON_COMMAND(name, handler, meaning) {name, handler},
#include "console/con_commands.def"
#undef CON_COMMAND
};

}  // namespace

// ============================================================================
// Printing
// ============================================================================

void Con_QuietPrint(const char* format, ...) {
    // Printing never redraws the screen, so a quiet print is a plain one.
    va_list args;
    va_start(args, format);
    Print(format, args);
    va_end(args);
}

void Con_AppendToDebugLog(const char* line) { AppendToLog(line); }

void Con_BeginCapture(char* buffer, int size) {
    con.capture = size > 0 ? buffer : nullptr;
    con.capture_size = size;
    con.capture_length = 0;
    if (con.capture) buffer[0] = 0;
}

int Con_EndCapture() {
    int length = con.capture ? con.capture_length : 0;
    con.capture = nullptr;
    return length;
}

void Con_SetPrintHook(ConPrintHook hook) {
    con.hook = hook;
    Con_UseSink();
}

void Con_UseSink() { Sys_SetPrintSink({.emit = Emit, .developer = [] { return developer.value != 0; }}); }
void Con_SetTalkSound(ConTalkSound play) { con.talk_sound = play ? play : NoTalkSound; }

void Con_SetServices(const ConsoleServices& services) {
    con.services = {
        .connected = services.connected ? services.connected : NotConnected,
        .console_allowed = services.console_allowed ? services.console_allowed : Allowed,
        .open_main_menu = services.open_main_menu ? services.open_main_menu : Nothing,
        .end_loading_plaque = services.end_loading_plaque ? services.end_loading_plaque : Nothing,
    };
}

int Con_TerminalText(const char* text, char* out, int size, bool colours) {
    int n = 0;
    bool coloured = false;  // a colour is set and must be reset at the end
    auto put = [&](const char* piece, int length) {
        if (n + length >= size) return false;
        std::memcpy(out + n, piece, static_cast<size_t>(length));
        n += length;
        return true;
    };
    if (text[0] == 1 || text[0] == 2) ++text;  // the highlight marker
    for (int i = 0; text[i]; ++i) {
        char c = text[i];
        if (c == '&' && text[i + 1] == 'f') {
            int digits = 0;
            while (digits < 3 && text[i + 2 + digits] >= '0' && text[i + 2 + digits] <= '9') ++digits;
            if (digits == 3) {
                if (colours) {
                    char code[32];
                    int length = snprintf(code, sizeof code, "\033[38;2;%d;%d;%dm", (text[i + 2] - '0') * 255 / 9,
                                          (text[i + 3] - '0') * 255 / 9, (text[i + 4] - '0') * 255 / 9);
                    if (!put(code, length)) break;
                    coloured = true;
                }
                // The code's two further characters are not text, unless the text ends first.
                int skip = 4;
                while (skip < 6 && text[i + 1 + skip]) ++skip;
                i += skip;
                continue;
            }
        }
        if (c == '&' && text[i + 1] == 'r') {
            if (colours && coloured) {
                if (!put("\033[0m", 4)) break;
                coloured = false;
            }
            ++i;
            if (text[i + 1] == ' ') ++i;
            continue;
        }
        int code = static_cast<unsigned char>(c) & 127;
        char plain = static_cast<char>(code);
        if (code >= 29 && code <= 31) plain = '-';  // the completion listing's rule
        else if (code < 32 && code != '\n' && code != '\r' && code != '\t') continue;
        if (!put(&plain, 1)) break;
    }
    if (coloured) put("\033[0m", 4);
    out[n] = 0;
    return n;
}

// ============================================================================
// Rows, width and notify times
// ============================================================================

const char* Con_Row(int line) {
    if (!con.text || con_line_total <= 0) return "";
    return Row(line);
}

int Con_ListWidth() { return (con_columns > 0 ? con_columns : CON_DEFAULT_COLUMNS) + 2 - 3; }

void Con_ForgetNotify() {
    for (float& t : con_notify_times) t = 0;
}

void Con_FitWidth(int screen_width) {
    bool known = screen_width > CON_UNKNOWN_WIDTH;
    int width = known ? screen_width / 8 - 2 : CON_DEFAULT_COLUMNS;
    if (width == con_columns) return;
    if (width > CON_TEXTSIZE) width = CON_TEXTSIZE;

    if (!known || con_columns <= 0 || con_line_total <= 0) {
        con_columns = width;
        con_line_total = CON_TEXTSIZE / width;
        if (con.text) std::memset(con.text, ' ', CON_TEXTSIZE);
    } else {
        // The newest rows stay, cut to the narrower width, the newest at the bottom.
        int old_width = con_columns;
        int old_total = con_line_total;
        con_columns = width;
        con_line_total = CON_TEXTSIZE / width;
        int rows = old_total < con_line_total ? old_total : con_line_total;
        int chars = old_width < width ? old_width : width;
        std::memcpy(con.reflow, con.text, CON_TEXTSIZE);
        std::memset(con.text, ' ', CON_TEXTSIZE);
        for (int i = 0; i < rows; ++i) {
            int old_row = (con_line_index - i) % old_total;
            if (old_row < 0) old_row += old_total;
            std::memcpy(con.text + (con_line_total - 1 - i) * width, con.reflow + old_row * old_width,
                        static_cast<size_t>(chars));
        }
        Con_ForgetNotify();
    }
    con_scroll_back = 0;
    con_line_index = con_line_total - 1;
    if (con_column >= con_columns) con_column = 0;
}

// ============================================================================
// Start-up and shutdown
// ============================================================================

void Con_Start() {
    Con_Shutdown();
    con.carriage_return = false;
    con.print_depth = 0;
    con.in_log = false;
    con_column = 0;
    con_scroll_back = 0;
    Con_ForgetNotify();

    if (!con.services.connected) Con_SetServices({});
    con.terminal_attached = !sys_dedicated && Plat_StdoutIsTerminal();
    const char* term = getenv("TERM");
    con.terminal_colours = !getenv("NO_COLOR") && !(term && std::strcmp(term, "dumb") == 0);

    con_debuglog = COM_FindParam("-condebug") != 0;
    if (con_debuglog && fs_gamedir[0]) con.session_log = FS_OpenAppend("OV1.48.log");

    con.text = static_cast<char*>(Hunk_AllocName(CON_TEXTSIZE, "context"));
    std::memset(con.text, ' ', CON_TEXTSIZE);
    con_columns = -1;
    con_line_total = 0;
    Con_FitWidth(0);

    Con_Print("Console initialized.\n");

    Cvar_RegisterVariable(&con_notifytime);
    Cvar_RegisterVariable(&con_terminal);
    Log_Start();
    Con_UseSink();
    for (const ConsoleRow& row : con_command_table) Cmd_AddCommand(row.name, row.handler);
    con_ready = true;
}

void Con_Shutdown() {
    Log_Close();
    if (con.log) {
        fclose(con.log);
        con.log = nullptr;
    }
    if (con.session_log) {
        fclose(con.session_log);
        con.session_log = nullptr;
    }
    con_ready = false;
    con_debuglog = false;
}
