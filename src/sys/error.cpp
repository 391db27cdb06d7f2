// Errors and the abort of a frame, the print sink, and the values the host keeps
// for the frame. The layers above take part through sys_hooks and the sink.
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>

double host_realtime;
double host_step;
double host_clock = 1.0;
int host_frames;
bool host_initialized;
uint8_t* host_palette;
uint8_t* host_shade_map;
bool host_dedicated;
int maxclients;
int maxclients_allocated;

namespace {

constexpr int ERROR_TEXT = 1024;
constexpr int PRINT_SIZE = 16384;  // bytes of one formatted print
constexpr int PRINT_NESTING = 2;   // prints made while printing (log, hook) keep their own buffer

void NoMessage(const char*) {}
void NoStop() {}
void WindowOnly(const char* text) { Sys_ConsoleWriteText(text); }
bool NeverDeveloper() { return false; }

struct ErrorState {
    bool in_progress;  // guards Host_Error against re-entry
    PrintSink sink = {.emit = WindowOnly, .developer = NeverDeveloper};
    int print_depth;   // nesting of Con_Print (the sink itself may print)
    char format[PRINT_NESTING][PRINT_SIZE];
};
ErrorState errors;

// Marks an error in progress for its scope, however it is left: the hook may end
// in a fatal error that a caller catches (an engine started again in the same
// process), and a later error is then no re-entry.
struct ErrorInProgress {
    ErrorInProgress() { errors.in_progress = true; }
    ~ErrorInProgress() { errors.in_progress = false; }
    ErrorInProgress(const ErrorInProgress&) = delete;
    ErrorInProgress& operator=(const ErrorInProgress&) = delete;
};

VRENK_PRINTF(1, 0) void Print(const char* format, va_list args) {
    if (errors.print_depth >= PRINT_NESTING) return;
    char* text = errors.format[errors.print_depth];
    ++errors.print_depth;
    vsnprintf(text, PRINT_SIZE, format, args);
    errors.sink.emit(text);
    --errors.print_depth;
}

}  // namespace

SysHooks sys_hooks = {.error = NoMessage, .end_game = NoMessage, .stop_all = NoStop, .level_error = NoMessage};

void Sys_SetHooks(const SysHooks& hooks) {
    sys_hooks = {
        .error = hooks.error ? hooks.error : NoMessage,
        .end_game = hooks.end_game ? hooks.end_game : NoMessage,
        .stop_all = hooks.stop_all ? hooks.stop_all : NoStop,
        .level_error = hooks.level_error ? hooks.level_error : hooks.error ? hooks.error : NoMessage,
    };
}

namespace {

// What Host_Error and Host_LevelError share: the message printed, handed to the hook
// that stops what the error ends, and the frame abandoned.
[[noreturn]] void RaiseHostError(void (*hook)(const char*), const char* message) {
    if (errors.in_progress) Sys_FatalError("Host_Error: recursively entered");
    ErrorInProgress guard;
    Con_Print("Host_Error: %s\n", message);
    hook(message);
    throw HostAbort{};
}

}  // namespace

void Host_Error(const char* format, ...) {
    char message[ERROR_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    RaiseHostError(sys_hooks.error, message);
}

void Host_LevelError(const char* format, ...) {
    char message[ERROR_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    RaiseHostError(sys_hooks.level_error, message);
}

void Host_EndGame(const char* format, ...) {
    char message[ERROR_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Con_DevPrint("Host_EndGame: %s\n", message);
    sys_hooks.end_game(message);
    throw HostAbort{};
}

void Sys_SetPrintSink(const PrintSink& sink) {
    errors.sink = {
        .emit = sink.emit ? sink.emit : WindowOnly,
        .developer = sink.developer ? sink.developer : NeverDeveloper,
    };
}

void Con_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(format, args);
    va_end(args);
}

void Con_DevPrint(const char* format, ...) {
    if (!errors.sink.developer()) return;
    va_list args;
    va_start(args, format);
    Print(format, args);
    va_end(args);
}
