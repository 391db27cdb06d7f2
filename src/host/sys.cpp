// The system layer: program entry, command-line splitting, memory sizing, the
// clock, the file handle table, fatal errors, quitting, the frame loop with its
// waiting policy, and the dedicated console's line input.
#include "host/host.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

bool sys_dedicated;

// ============================================================================
// Command line and memory sizing
// ============================================================================

constexpr int MIN_MEMORY_BLOCK = 8912896;
constexpr int MAX_MEMORY_BLOCK = 67108864;

// Splits on every byte whose signed value is 32 or less or above 126; there is no
// quoting. Entry 0 is the empty program slot. Returns the number of entries.
int Sys_SplitCommandLine(const char* line, char* storage, int storage_size, const char** argv, int max_args) {
    int count = 0;
    int used = 0;
    argv[count++] = "";
    const signed char* p = reinterpret_cast<const signed char*>(line);
    while (*p && count < max_args) {
        while (*p && (*p <= 32 || *p > 126)) ++p;
        if (!*p) break;
        if (used >= storage_size) break;
        argv[count++] = storage + used;
        while (*p > 32 && *p <= 126 && used < storage_size - 1) storage[used++] = static_cast<char>(*p++);
        storage[used++] = 0;
        while (*p > 32 && *p <= 126) ++p;  // a word cut by the storage limit loses its tail
    }
    return count;
}

// The block is the available memory, at least MIN_MEMORY_BLOCK, raised to half the
// total when that is more, at most MAX_MEMORY_BLOCK; a -heapsize value in
// kilobytes replaces it.
int Sys_ChooseMemorySize(uint64_t available, uint64_t total, int heapsize_kb) {
    uint64_t size = available;
    if (size < MIN_MEMORY_BLOCK) size = MIN_MEMORY_BLOCK;
    if (total / 2 > size) size = total / 2;
    if (size > MAX_MEMORY_BLOCK) size = MAX_MEMORY_BLOCK;
    if (heapsize_kb > 0) {
        uint64_t requested = static_cast<uint64_t>(heapsize_kb) * 1024u;
        // The block is addressed with int offsets throughout the memory manager.
        if (requested > 0x7FFFF000ull) requested = 0x7FFFF000ull;
        size = requested;
    }
    return static_cast<int>(size);
}

// ============================================================================
// Clock
// ============================================================================

namespace {

struct ClockState {
    SysCounter counter;       // where ticks come from
    int shift;                // bits the counter is shifted right
    double seconds_per_tick;  // of the shifted counter
    bool started;             // the first read has happened
    uint32_t last;            // last shifted counter value
    double current;           // seconds
    double previous;          // value returned last
    int same_count;           // equal results in a row
};

ClockState sys_clock;

uint64_t RealCounter() { return Plat_CounterNow(); }

}  // namespace

void Sys_ClockStart(const SysCounter* counter, double start_time) {
    sys_clock = {};
    if (counter && counter->read) {
        sys_clock.counter = *counter;
    } else {
        sys_clock.counter = {RealCounter, Plat_CounterFrequency()};
    }
    uint64_t freq = sys_clock.counter.frequency;
    if (freq == 0) Sys_FatalError("No hardware timer available");
    int shift = 0;
    while ((freq >> 32) != 0 || static_cast<uint32_t>(freq) > 2000000u) {
        freq >>= 1;
        ++shift;
    }
    sys_clock.shift = shift;
    sys_clock.seconds_per_tick = 1.0 / static_cast<double>(freq);
    Sys_Seconds();
    sys_clock.current = start_time;
    sys_clock.previous = start_time;
}

double Sys_Seconds() {
    uint32_t now = static_cast<uint32_t>(sys_clock.counter.read() >> sys_clock.shift);
    if (!sys_clock.started) {
        sys_clock.started = true;
        sys_clock.last = now;
        return sys_clock.current;
    }
    if (now <= sys_clock.last && sys_clock.last - now < 0x10000000u) {
        // The counter did not advance, or went back a little: time stands still.
        sys_clock.last = now;
    } else {
        uint32_t ticks = now - sys_clock.last;  // unsigned difference handles the wrap
        sys_clock.last = now;
        sys_clock.current += ticks * sys_clock.seconds_per_tick;
    }
    if (sys_clock.current == sys_clock.previous) {
        if (++sys_clock.same_count > 100000) {
            sys_clock.current += 1.0;  // a stalled counter still moves time on
            sys_clock.same_count = 0;
        }
    } else {
        sys_clock.same_count = 0;
    }
    sys_clock.previous = sys_clock.current;
    return sys_clock.current;
}

// ============================================================================
// File handle table
// ============================================================================

namespace {

FILE* sys_handles[MAX_HANDLES];  // slot 0 unused

int FindHandle() {
    for (int i = 1; i < MAX_HANDLES; ++i) {
        if (!sys_handles[i]) return i;
    }
    Sys_FatalError("out of handles");
}

bool ValidHandle(int handle) { return handle > 0 && handle < MAX_HANDLES && sys_handles[handle]; }

}  // namespace

int Sys_OpenRead(const char* path, int* handle) {
    int slot = FindHandle();
    FILE* f = Plat_OpenRead(path);
    if (!f) {
        *handle = -1;
        return -1;
    }
    sys_handles[slot] = f;
    *handle = slot;
    return static_cast<int>(Plat_FileLength(f));
}

int Sys_OpenWrite(const char* path) {
    int slot = FindHandle();
    FILE* f = Plat_OpenWrite(path, "wb");
    if (!f) Sys_FatalError("Error opening %s: %s", path, Plat_ErrorText());
    sys_handles[slot] = f;
    return slot;
}

void Sys_CloseHandle(int handle) {
    if (!ValidHandle(handle)) return;
    fclose(sys_handles[handle]);
    sys_handles[handle] = nullptr;
}

void Sys_SeekTo(int handle, int position) {
    if (ValidHandle(handle)) fseek(sys_handles[handle], position, SEEK_SET);
}

int Sys_ReadBytes(int handle, void* buffer, int count) {
    if (!ValidHandle(handle) || count <= 0) return 0;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), sys_handles[handle]));
}

int Sys_WriteBytes(int handle, const void* buffer, int count) {
    if (!ValidHandle(handle) || count <= 0) return 0;
    return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(count), sys_handles[handle]));
}

int Sys_FileStamp(const char* path) { return Plat_IsReadableFile(path) ? 1 : -1; }

void Sys_MakeDirectory(const char* path) { Plat_MakeDirectory(path); }

FILE* Sys_HandleStream(int handle) { return ValidHandle(handle) ? sys_handles[handle] : nullptr; }

// ============================================================================
// Dedicated console
// ============================================================================

namespace {

struct DedicatedConsole {
    char line[256];          // characters typed so far
    int length;              // wraps modulo 256
    char returned[257];      // the line handed out last
    bool empty_enter_counts; // set while a fatal error waits for Enter
    bool saw_eof;            // standard input has ended
};

DedicatedConsole sys_console;

void ConsoleEcho(const char* text) { Plat_ConsoleWrite(text, strlen(text)); }

}  // namespace

void Sys_ConsoleWriteText(const char* text) {
    if (sys_dedicated) Plat_ConsoleWrite(text, strlen(text));
}

void Sys_ConsoleWrite(const char* format, ...) {
    if (!sys_dedicated) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Plat_ConsoleWrite(text, strlen(text));
}

const char* Sys_ReadConsoleLine() {
    for (;;) {
        int c = Plat_ConsoleReadByte();
        if (c == PLAT_CONSOLE_EOF) {
            sys_console.saw_eof = true;
            return nullptr;
        }
        if (c == PLAT_CONSOLE_NONE) return nullptr;
        if (c == 8) {
            ConsoleEcho("\b \b");
            if (sys_console.length > 0) --sys_console.length;
        } else if (c == 13) {
            ConsoleEcho("\r\n");
            if (sys_console.length > 0) {
                memcpy(sys_console.returned, sys_console.line, static_cast<size_t>(sys_console.length));
                sys_console.returned[sys_console.length] = 0;
                sys_console.length = 0;
                return sys_console.returned;
            }
            if (sys_console.empty_enter_counts) {
                sys_console.returned[0] = '\r';
                sys_console.returned[1] = 0;
                return sys_console.returned;
            }
        } else if (c >= 32) {
            char echo[2] = {static_cast<char>(c), 0};
            ConsoleEcho(echo);
            sys_console.line[sys_console.length] = static_cast<char>(c);
            sys_console.length = (sys_console.length + 1) % 256;
        }
    }
}

// ============================================================================
// Fatal errors and quitting
// ============================================================================

namespace {

SysFatalHook sys_fatal_hook;
int sys_fatal_depth;  // fatal errors entered so far
void* sys_memory_block;

[[noreturn]] void FatalFormatted(const char* message) {
    if (sys_fatal_hook) {
        sys_fatal_hook(message);
        abort();  // a hook must not return
    }
    ++sys_fatal_depth;
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    if (sys_dedicated) {
        static const char stars[] = "***********************************\n";
        Sys_ConsoleWrite("\n%s", stars);
        Sys_ConsoleWrite("ERROR: %s\n", message);
        Sys_ConsoleWrite("Press Enter to exit\n%s", stars);
        sys_console.empty_enter_counts = true;
        double start = Sys_Seconds();
        while (!sys_console.saw_eof) {
            double waited = Sys_Seconds() - start;
            if (waited >= 60.0) break;
            Plat_ConsoleWait(static_cast<int>((60.0 - waited) * 1000.0) + 1);
            if (Sys_ReadConsoleLine()) break;
        }
    } else {
        Plat_Backend()->message_box(sys_fatal_depth > 1 ? "Double Vrenk Error" : "Vrenk Error", message);
    }
    if (sys_fatal_depth == 1) Host_StopAll();
    Plat_ConsoleStop();
    _Exit(1);
}

}  // namespace

void Sys_SetFatalHook(SysFatalHook hook) { sys_fatal_hook = hook; }

void Sys_FatalError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    FatalFormatted(message);
}

void Sys_Exit() {
    Host_StopAll();
    Plat_Backend()->stop();
    Plat_ConsoleStop();
    fflush(stdout);
    free(sys_memory_block);
    sys_memory_block = nullptr;
    exit(0);
}

void Sys_PumpEvents() {
    if (!Plat_Backend()->pump_events()) Sys_Exit();
}

// ============================================================================
// Program entry and the frame loop
// ============================================================================

namespace {

char sys_cmdline_storage[4096];
const char* sys_argv[MAX_PARAMS];
char sys_basedir[MAX_OSPATH];

}  // namespace

void Sys_Main(int argc, char** argv) {
    // Linux hands over words; join them and split by the engine's own rule.
    char joined[4096];
    int used = 0;
    for (int i = 1; i < argc && used < static_cast<int>(sizeof joined) - 1; ++i) {
        if (i > 1) joined[used++] = ' ';
        for (const char* p = argv[i]; *p && used < static_cast<int>(sizeof joined) - 1; ++p) joined[used++] = *p;
    }
    joined[used] = 0;
    int count = Sys_SplitCommandLine(joined, sys_cmdline_storage, sizeof sys_cmdline_storage, sys_argv, MAX_PARAMS);
    COM_InitParams(count, sys_argv);

    uint64_t available = 0, total = 0;
    Plat_MemoryStatus(&available, &total);
    if (!Plat_CurrentDirectory(sys_basedir, sizeof sys_basedir)) Sys_FatalError("Couldn't determine current directory");
    size_t baselen = strlen(sys_basedir);
    if (baselen > 1 && sys_basedir[baselen - 1] == '/') sys_basedir[baselen - 1] = 0;

    sys_dedicated = COM_FindParam("-dedicated") != 0;

    int heapsize_kb = 0;
    if (int i = COM_FindParam("-heapsize"); i && i + 1 < param_count) heapsize_kb = Str_ToInt(param_values[i + 1]);
    int memsize = Sys_ChooseMemorySize(available, total, heapsize_kb);
    sys_memory_block = aligned_alloc(16, static_cast<size_t>((memsize + 15) & ~15));
    if (!sys_memory_block) Sys_FatalError("Not enough memory free; check disk space\n");

    bool host_link = false;
    if (sys_dedicated) {
        Plat_ConsoleStart();
        int hfile = 0, hparent = 0, hchild = 0;
        if (int i = COM_FindParam("-HFILE"); i && i + 1 < param_count) hfile = Str_ToInt(param_values[i + 1]);
        if (int i = COM_FindParam("-HPARENT"); i && i + 1 < param_count) hparent = Str_ToInt(param_values[i + 1]);
        if (int i = COM_FindParam("-HCHILD"); i && i + 1 < param_count) hchild = Str_ToInt(param_values[i + 1]);
        host_link = hfile && hparent && hchild;
    } else if (!COM_FindParam("-headless")) {
        // The window backend; its video starts with the rest of the client side.
        // A dedicated server and a headless client keep the headless one and never
        // touch a display.
        Plat_SetBackend(&plat_sdl);
    }

    double start_time = 0;
    if (int i = COM_FindParam("-starttime"); i && i + 1 < param_count) start_time = Str_ToNumber(param_values[i + 1]);
    Sys_ClockStart(nullptr, start_time);

    Sys_ConsoleWrite("Host_Init\n");
    HostStartup parms{};
    parms.basedir = sys_basedir;
    parms.cachedir = "";
    parms.argc = param_count;
    parms.argv = param_values;
    parms.membase = sys_memory_block;
    parms.memsize = memsize;
    Host_Init(&parms);
    if (host_link) Con_DevPrint("host link not supported on this platform\n");

    bool headless = !sys_dedicated && COM_FindParam("-headless");
    double oldtime = Sys_Seconds();
    for (;;) {
        double newtime;
        if (sys_dedicated) {
            newtime = Sys_Seconds();
            while (newtime - oldtime < sys_ticrate.value) {
                Plat_SleepMs(1);
                newtime = Sys_Seconds();
            }
        } else if (headless) {
            // No window to wait on: a short sleep keeps a waiting frame from spinning,
            // except in a time demo, which runs frames as fast as it can.
            if (!cls.timedemo) Plat_SleepMs(1);
            newtime = Sys_Seconds();
        } else {
            // The window state is kept by the backend's event pump (plat_window).
            if ((plat_window.paused && !plat_window.active) || plat_window.minimized) {
                Plat_Backend()->wait_events(50);
                plat_window.skip_update = true;
            } else if (!plat_window.active) {
                Plat_Backend()->wait_events(20);
            }
            newtime = Sys_Seconds();
        }
        Host_RunFrame(static_cast<float>(newtime - oldtime));
        oldtime = newtime;
    }
}
