// The host: start-up order, the frame, non-fatal and fatal errors, the memory
// manager (hunk, zone, cache) and the system services (program entry, clock,
// file handle table, dedicated console).
#pragma once

#include "common/common.h"

#include <cstdint>

// ============================================================================
// Host lifecycle and frame
// ============================================================================

// The start-up record the system layer hands to Host_Init.
struct HostStartup {
    const char* basedir;   // current directory, trailing '/' removed
    const char* cachedir;  // always empty
    int argc;
    const char** argv;
    void* membase;         // the one memory block
    int memsize;           // its size in bytes
};

// Thrown by Host_Error and Host_EndGame and caught only by the frame. Carries
// nothing, so throwing never allocates beyond the runtime's own record.
struct HostAbort {};

extern HostStartup host_startup;
extern double host_realtime;      // seconds of real time summed from the frame arguments
extern double host_prevrealtime;  // host_realtime at the last frame that ran
extern double host_step;          // seconds simulated by the current frame
extern double host_clock;         // game clock, starts at 1.0
extern int host_frames;           // completed frames
extern bool host_initialized;     // start-up finished; no command may be registered after it
extern int host_hunkmark;         // hunk low mark taken after start-up
extern uint8_t* host_palette;     // 768 bytes, client only
extern uint8_t* host_shade_map;   // 64 rows of 256, client only
extern bool host_dedicated;       // running as a dedicated server
extern int maxclients;            // player slots in use, 1..16
extern int maxclients_allocated;  // slots allocated, at least 8

// The host's console variables (see host_vars.def), e.g. `developer`, `sys_ticrate`.
struct Cvar;
#define HOST_VARIABLE(name, text, archive, server, meaning) extern Cvar name;
#include "host/host_vars.def"
#undef HOST_VARIABLE

void Host_Init(const HostStartup* parms);
void Host_RunFrame(float elapsed);
[[noreturn]] void Host_Error(const char* format, ...) VRENK_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char* format, ...) VRENK_PRINTF(1, 2);
void Host_ShutdownServer(bool crash);
void Host_FreeLevelMemory();
void Host_StopAll();
void Host_WriteConfig();

// Step 7 of start-up on its own: host commands and variables, server sizing, the
// game clock. Host_Init calls it; tests call it to run frames without a window.
void Host_InitLocal();

// What the host asks of the screen and the menus, set by them at start-up.
// Every entry is filled: the defaults do nothing, and quit's default
// confirmation opens nothing, so `quit` ends the program at once.
struct HostScreenHooks {
    void (*begin_loading_plaque)();  // a level is being loaded: show the loading screen
    void (*end_loading_plaque)();    // draw normally again
    // Opens the quit confirmation; true when it opened (it then quits by itself
    // on "yes"), false when there is none.
    bool (*open_quit_confirmation)();
};
void Host_SetScreenHooks(const HostScreenHooks* hooks);  // null restores the defaults

// ---- Saved games (host_saves.cpp) ----
constexpr int HOST_SAVE_VERSION = 5;
constexpr int HOST_SAVE_SLOTS = 12;        // the menus' slots s0.sav .. s11.sav
constexpr int HOST_SAVE_COMMENT = 39;      // characters of a save's comment
// The description of a saved game in the game directory (`name` as `load` takes
// it): its comment with every '_' shown as a space, at most 39 characters.
// False when the file cannot be opened or is not a saved game.
bool Host_ReadSaveComment(const char* name, char* out, int out_size);
// The same for the menus' slot `slot` (0..11).
bool Host_SaveSlotDescription(int slot, char* out, int out_size);

// A saved game's text as `load` reads it before it touches the running game.
constexpr int HOST_SAVE_BLOCK_LIMIT = 32766;  // characters of one brace block
struct HostSaveHeader {
    int version;
    char comment[80];
    float spawn_parms[16];
    float skill;                  // as stored; the game's skill is its integer part after adding 0.1
    char map[64];
    float time;                   // the server time to resume at
    char lightstyles[64][64];
    int blocks;                   // brace blocks: the globals, then the entities from 0
    int blocks_offset;            // byte offset of the first block in the text
};
// Reads and checks a whole saved game: each header word bounded, numbers
// finite, the map a plain name, then the brace blocks (each within the block
// limit, at least the world and the players, at most 4096 entities). `text`
// holds `length` bytes and a terminating zero after them. False with the reason
// in `error` for a file that is not a whole saved game of this version.
bool Host_ParseSave(const char* text, int length, int players, HostSaveHeader* out, char* error, int error_size);

// ---- The extra maps `maps` lists (and the menus offer) ----
constexpr int HOST_MAX_EXTRA_MAPS = 127;
constexpr int HOST_EXTRA_MAP_NAME = 32;   // bytes, terminator included
// Scans the base game's and the -game directory's maps folders (once; start-up).
void Host_ScanExtraMaps();
int Host_ExtraMapCount();
const char* Host_ExtraMapName(int index);  // null outside 0..count - 1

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

void Memory_Init(void* base, int size);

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
// Registers the cache's `flush` command; called once the command list has been
// started (Cmd_Startup resets the list, so Memory_Init, which runs first, cannot).
void Cache_AddCommands();

// ============================================================================
// System services
// ============================================================================

constexpr int MAX_HANDLES = 30;  // slot 0 is never used

extern bool sys_dedicated;  // -dedicated on the command line

// Program entry: splits the command line, sizes the memory, starts the host and
// runs the frame loop. Never returns.
[[noreturn]] void Sys_Main(int argc, char** argv);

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
