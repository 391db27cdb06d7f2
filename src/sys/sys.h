// The ground floor every subsystem may use: errors and the abort of a frame, the
// print sink, the values the host keeps for the frame, the memory manager (hunk,
// zone, cache) and the system services (clock, file handle table, fatal errors,
// quitting, the dedicated console). It includes no other subsystem; the OS layer
// (platform/platform.h) stands beside it. What it must ask of the layers above
// (what an error or a fatal error stops, where printed text goes) it asks through
// hooks that the host and the console set at start-up; their defaults do nothing
// beyond the ground floor's own part.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define VRENK_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VRENK_PRINTF(fmt_index, first_arg)
#endif

// ============================================================================
// Errors and the abort of a frame
// ============================================================================

// Thrown by Host_Error and Host_EndGame and caught only by the frame. Carries
// nothing, so throwing never allocates beyond the runtime's own record.
struct HostAbort {};

// Host_Error prints "Host_Error: <message>", runs the error hook (the host stops
// the local server, ends a dedicated program, disconnects the client) and
// throws HostAbort; entered again from inside its hook it is a fatal error.
// Host_EndGame is the same for a game that ended normally, printed only to
// developers.
[[noreturn]] void Host_Error(const char* format, ...) VRENK_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char* format, ...) VRENK_PRINTF(1, 2);
// Host_LevelError is Host_Error for a fault that ends only the level (a full
// entity store): the level_error hook stops the server and the client, and a
// dedicated program goes on, waiting for the next `map`.
[[noreturn]] void Host_LevelError(const char* format, ...) VRENK_PRINTF(1, 2);

// What the layers above do when the frame is abandoned and when the program
// ends. The host sets them at start-up; each default does nothing.
struct SysHooks {
    void (*error)(const char* message);     // Host_Error, before the throw
    void (*end_game)(const char* message);  // Host_EndGame, before the throw
    void (*stop_all)();                     // a fatal error or Sys_Exit: the orderly stop
    void (*level_error)(const char* message);  // Host_LevelError, before the throw; `error` when unset
};
// Never holds a null member: Sys_SetHooks fills the ones it is not given.
extern SysHooks sys_hooks;
void Sys_SetHooks(const SysHooks& hooks);

// ============================================================================
// Print sink
// ============================================================================

// Formats and hands the text to the print sink: the dedicated console window
// until the console installs itself (the console text, the log, its hook).
void Con_Print(const char* format, ...) VRENK_PRINTF(1, 2);
// The same, only while the sink's developer test says so (the console's
// `developer` variable).
void Con_DevPrint(const char* format, ...) VRENK_PRINTF(1, 2);

struct PrintSink {
    void (*emit)(const char* text);
    bool (*developer)();
};
// A null member restores its default (the dedicated window; never developer).
void Sys_SetPrintSink(const PrintSink& sink);

// ============================================================================
// Values the host keeps for the frame and the program's run
// ============================================================================

extern double host_realtime;      // seconds of real time summed from the frame arguments
extern double host_step;          // seconds simulated by the current frame
extern double host_clock;         // game clock, starts at 1.0
extern int host_frames;           // completed frames
extern bool host_initialized;     // start-up finished; no command may be registered after it
extern uint8_t* host_palette;     // 768 bytes, client only
extern uint8_t* host_shade_map;   // 64 rows of 256, client only
extern bool host_dedicated;       // running as a dedicated server
extern int maxclients;            // player slots in use, 1..64
extern int maxclients_allocated;  // slots allocated, at least 8

// ============================================================================
// Memory manager
// ============================================================================

constexpr int ZONE_ID = 0x1d4a11;
constexpr int HUNK_SENTINEL = 0x1df001ed;
constexpr int DEFAULT_ZONE_SIZE = 1048576;

// Embedded by an owner of purgeable data; the cache writes null into it when it
// throws the data away.
struct CacheUser {
    void* data;
};

// `zone_kb` is the zone size asked for with -zone in kilobytes (kept between 64
// and a quarter of the block, with a message when it is changed), or
// MEMORY_DEFAULT_ZONE for the default size.
constexpr int MEMORY_DEFAULT_ZONE = INT32_MIN;
void Memory_Init(void* base, int size, int zone_kb);

void* Z_Malloc(int size);  // zero-filled; fatal when nothing fits
void* Z_TagMalloc(int size, int tag);  // null when nothing fits
void Z_Free(void* ptr);
void Z_CheckHeap();
char* Z_CopyString(const char* text);  // zone copy of a text

void* Hunk_AllocName(int size, const char* name);
void* Hunk_AllocUnnamed(int size);
int Hunk_GetLowMark();
void Hunk_FreeToLowMark(int mark);
int Hunk_GetHighMark();
void Hunk_FreeToHighMark(int mark);
void* Hunk_HighAllocName(int size, const char* name);  // null (with a message) when there is no room
void* Hunk_AllocTemp(int size);
void Hunk_Check();
int Hunk_LowUsed();    // bytes used from the bottom
int Hunk_HighUsed();   // bytes used from the top
int Hunk_FreeSpace();  // bytes between the two ends

void* Cache_Alloc(CacheUser* user, int size, const char* name);
void* Cache_Get(CacheUser* user);
void Cache_Free(CacheUser* user);
void Cache_DropAll();
void Cache_ReportFree();

// ============================================================================
// System services
// ============================================================================

constexpr int MAX_HANDLES = 30;  // slot 0 is never used

extern bool sys_dedicated;  // -dedicated on the command line
extern void* sys_memory_block;  // the block the program entry obtained; Sys_Exit frees it

double Sys_Seconds();
void Sys_ConsoleWrite(const char* format, ...) VRENK_PRINTF(1, 2);
void Sys_ConsoleWriteText(const char* text);  // unformatted and unbounded; dedicated only
[[noreturn]] void Sys_FatalError(const char* format, ...) VRENK_PRINTF(1, 2);
[[noreturn]] void Sys_Exit();
void Sys_PumpEvents();
const char* Sys_ReadConsoleLine();  // the next complete typed line, or null

int Sys_OpenRead(const char* path, int* handle);  // length, or -1 with handle -1
int Sys_OpenWrite(const char* path);              // fatal on failure
void Sys_CloseHandle(int handle);
void Sys_SeekTo(int handle, int position);
int Sys_ReadBytes(int handle, void* buffer, int count);
int Sys_WriteBytes(int handle, const void* buffer, int count);
int Sys_FileStamp(const char* path);  // 1 if it can be opened for reading, else -1
void Sys_MakeDirectory(const char* path);
FILE* Sys_HandleStream(int handle);   // the stream behind a handle, for the pack reader

// Pure pieces of the system layer, exposed for tests.
int Sys_SplitCommandLine(const char* line, char* storage, int storage_size, const char** argv, int max_args);
// The words of a command line as the system hands them over, copied whole into
// `storage`: the parameter table of a program that gets its words already split.
int Sys_CopyArguments(int argc, char** words, char* storage, int storage_size, const char** argv, int max_args);
int Sys_ChooseMemorySize(uint64_t available, uint64_t total, int heapsize_kb);

// Clock over an injectable counter. A null `read` restores the real counter.
struct SysCounter {
    uint64_t (*read)();
    uint64_t frequency;
};
void Sys_ClockStart(const SysCounter* counter, double start_time);

// Test seam: when set, a fatal error calls it with the message instead of ending
// the process. The hook must not return (a test throws from it).
using SysFatalHook = void (*)(const char* message);
void Sys_SetFatalHook(SysFatalHook hook);
