// The system services: command-line splitting, memory sizing, the clock, the
// file handle table, fatal errors, quitting and the dedicated console's line
// input. The program entry with its frame loop is the host's (host/sys_main.cpp).
#include "sys/sys.h"

#include "platform/platform.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

bool sys_dedicated;
void* sys_memory_block;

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

// Each word whole, its control bytes turned into spaces; a word cut by the
// storage limit loses its tail. Entry 0 is the empty program slot.
int Sys_CopyArguments(int argc, char** words, char* storage, int storage_size, const char** argv, int max_args) {
    int count = 0;
    int used = 0;
    argv[count++] = "";
    for (int i = 1; i < argc && count < max_args && used < storage_size; ++i) {
        argv[count++] = storage + used;
        for (const char* p = words[i]; *p && used < storage_size - 1; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            storage[used++] = c < 32 ? ' ' : static_cast<char>(c);
        }
        storage[used++] = 0;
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
        // Only a terminal has someone to press Enter: under a service manager or
        // a pipe the server exits at once.
        bool ask = Plat_ConsoleIsTerminal();
        if (ask) Sys_ConsoleWrite("Press Enter to exit\n");
        Sys_ConsoleWrite("%s", stars);
        sys_console.empty_enter_counts = true;
        double start = Sys_Seconds();
        while (ask && !sys_console.saw_eof) {
            double waited = Sys_Seconds() - start;
            if (waited >= 60.0) break;
            Plat_ConsoleWait(static_cast<int>((60.0 - waited) * 1000.0) + 1);
            if (Sys_ReadConsoleLine()) break;
        }
    } else {
        Plat_Backend()->message_box(sys_fatal_depth > 1 ? "Double Vrenk Error" : "Vrenk Error", message);
    }
    if (sys_fatal_depth == 1) {
        sys_hooks.stop_all();
        Plat_HostLinkStop();
    }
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
    sys_hooks.stop_all();
    Plat_Backend()->stop();
    Plat_HostLinkStop();
    Plat_ConsoleStop();
    fflush(stdout);
    Plat_FreeBlock(sys_memory_block);
    sys_memory_block = nullptr;
    exit(0);
}

void Sys_PumpEvents() {
    if (!Plat_Backend()->pump_events()) Sys_Exit();
}
