// The server's event log: one line per event (start, levels, players coming and
// going, kicks, chat, frags, remote-console use, errors, stop), each beginning
// with its UTC time in ISO-8601 form. It goes to the file `sv_logfile` names in
// the game directory and, with -condebug, into vconsole.log as well.
#include "console/console.h"

#include "console/console_internal.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

Cvar sv_logfile = {"sv_logfile", ""};

namespace {

struct LogState {
    FILE* file;                   // the open sv_logfile, or null
    char name[64];         // the name it was opened under
    char dir[MAX_OSPATH];         // and the game directory it is in
    bool refused;                 // the current name was refused (said once)
    char line[LOG_LINE_SIZE + 64];
};

LogState log_state;

// A log name is a plain file name in the game directory.
bool PlainLogName(const char* name) {
    if (!name[0] || name[0] == '.' || Str_Length(name) >= 64) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void CloseFile() {
    if (log_state.file) fclose(log_state.file);
    log_state.file = nullptr;
    log_state.name[0] = 0;
}

// The sv_logfile file, opened (or reopened after a change of name or game
// directory) as needed; null when none is named or it cannot be written.
FILE* LogFile() {
    const char* name = sv_logfile.string ? sv_logfile.string : "";
    if (!name[0] || !fs_gamedir[0]) {
        CloseFile();
        log_state.refused = false;
        return nullptr;
    }
    if (log_state.file && !std::strcmp(log_state.name, name) && !std::strcmp(log_state.dir, fs_gamedir))
        return log_state.file;
    if (!log_state.file && log_state.refused && !std::strcmp(log_state.name, name)) return nullptr;
    CloseFile();
    Str_CopyBounded(log_state.name, name, sizeof log_state.name);
    Str_CopyBounded(log_state.dir, fs_gamedir, sizeof log_state.dir);
    log_state.refused = !PlainLogName(name);
    if (!log_state.refused) log_state.file = FS_OpenAppend(name);
    if (!log_state.file) {
        log_state.refused = true;
        Con_Print("sv_logfile: cannot write \"%.64s\" (a plain file name in the game directory)\n", name);
    }
    return log_state.file;
}

}  // namespace

void Log_Start() { Cvar_RegisterVariable(&sv_logfile); }

bool Log_Active() { return con_debuglog || (sv_logfile.string && sv_logfile.string[0]); }

int Log_Timestamp(char* out, int size) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    tm utc;
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    int n = static_cast<int>(strftime(out, static_cast<size_t>(size), "%Y-%m-%dT%H:%M:%S", &utc));
    if (n <= 0) return 0;
    int m = snprintf(out + n, static_cast<size_t>(size - n), ".%03dZ", millis);
    return m > 0 && n + m < size ? n + m : n;
}

void Log_Event(const char* format, ...) {
    if (!Log_Active()) return;
    char* line = log_state.line;
    int used = Log_Timestamp(line, static_cast<int>(sizeof log_state.line));
    line[used++] = ' ';
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One event, one line: line ends and other control bytes a player could put in
    // a name or a chat line become spaces, and the chat markers vanish.
    for (const char* p = text; *p && used < static_cast<int>(sizeof log_state.line) - 2; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 1 || c == 2) continue;
        line[used++] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
    }
    while (used > 0 && line[used - 1] == ' ') --used;
    line[used++] = '\n';
    line[used] = 0;
    if (FILE* f = LogFile()) {
        fputs(line, f);
        fflush(f);
    }
    if (con_debuglog) Con_AppendToDebugLog(line);
}

void Log_Close() {
    CloseFile();
    log_state.refused = false;
}
