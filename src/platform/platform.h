// The platform layer: the thin operating-system services the engine needs on
// Linux (files, directories, clock, sleeping, memory status, the dedicated
// console's standard streams) and the window backend as a struct of operations,
// filled by the headless backend (dedicated server, tests) or, later, SDL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- clock and sleeping ----
uint64_t Plat_CounterNow();        // monotonic counter
uint64_t Plat_CounterFrequency();  // ticks per second
void Plat_SleepMs(int ms);

// ---- memory and process ----
bool Plat_MemoryStatus(uint64_t* available, uint64_t* total);
bool Plat_CurrentDirectory(char* out, size_t size);
const char* Plat_ErrorText();  // the system's text for the last failure

// ---- files and directories ----
// Opens a regular file for reading ("rb"); directories and other non-regular
// files are refused. When the exact name does not exist, each path component is
// matched without regard to case.
FILE* Plat_OpenRead(const char* path);
FILE* Plat_OpenWrite(const char* path, const char* mode);  // exact name, "wb", "w" or "a"
bool Plat_IsReadableFile(const char* path);
bool Plat_MakeDirectory(const char* path);  // false when it failed for a reason other than existing
bool Plat_Rename(const char* from, const char* to);
bool Plat_Remove(const char* path);
long Plat_FileLength(FILE* file);

// Lists the names in `dir` that match `pattern` without regard to case ("*.pak";
// "*." means names without an extension), in ascending byte order. Calls `found`
// for each; a false return stops the listing. Returns the number reported.
using PlatListFn = bool (*)(const char* name, void* context);
int Plat_ListDirectory(const char* dir, const char* pattern, PlatListFn found, void* context);

// ---- dedicated console on the standard streams ----
void Plat_ConsoleStart();   // non-blocking stdin; raw mode on a terminal
void Plat_ConsoleStop();    // restores the terminal
// Next byte typed, or PLAT_CONSOLE_NONE when nothing is waiting, or
// PLAT_CONSOLE_EOF once standard input has ended.
constexpr int PLAT_CONSOLE_NONE = -1;
constexpr int PLAT_CONSOLE_EOF = -2;
int Plat_ConsoleReadByte();
bool Plat_ConsoleWait(int ms);  // waits up to ms for input; false on time-out
void Plat_ConsoleWrite(const char* text, size_t length);

// ---- window backend ----
struct PlatformBackend {
    const char* name;
    bool (*start)();                                     // false when it cannot run here
    void (*stop)();
    bool (*pump_events)();                               // dispatch pending events; false on quit
    void (*wait_events)(int ms);                         // wait up to ms for an event
    void (*message_box)(const char* caption, const char* text);
};

extern const PlatformBackend plat_headless;
const PlatformBackend* Plat_Backend();  // the backend in use
void Plat_SetBackend(const PlatformBackend* backend);
