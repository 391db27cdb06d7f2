// The host: start-up order and the frame, which wire the other subsystems
// together; what an error stops; the orderly stop and the configuration file;
// the program entry with its frame loop. The ground floor it builds on (errors,
// memory, system services) is sys/sys.h.
#pragma once

#include "common/common.h"
#include "sys/sys.h"

#include <cstdint>
#include <cstdio>

// ============================================================================
// Host lifecycle and frame
// ============================================================================

// The start-up record the system layer hands to Host_Init.
struct HostStartup {
    const char* basedir;   // the base directory, trailing '/' removed; null: the current one, else where the game is found
    const char* cachedir;  // always empty
    int argc;
    const char** argv;
    void* membase;         // the one memory block
    int memsize;           // its size in bytes
};

extern HostStartup host_startup;
extern double host_prevrealtime;  // host_realtime at the last frame that ran
extern int host_hunkmark;         // hunk low mark taken after start-up

// The host's console variables (see host_vars.def), e.g. `developer`, `sys_ticrate`.
struct Cvar;
#define HOST_VARIABLE(name, text, archive, server, meaning) extern Cvar name;
#include "host/host_vars.def"
#undef HOST_VARIABLE

// The program's start-up: the memory check, the ordered start (Host_Start) for
// the side the parameters choose, then the start-up script queued for the first
// frame.
void Host_Init(const HostStartup* parms);
// Which side of the program starts: a dedicated server, a client without window,
// GL or sound (-headless: tests, benchmarks, bots), or a client in a window.
enum class HostSide { dedicated, headless, window };
// The start-up order, kept here alone: memory in the block `parms` gives, the
// command buffer and the commands, then every subsystem from the view effects to
// the input over the base directory `parms->basedir` (the client side only when
// `side` is not dedicated, a window only for HostSide::window), and last the hunk
// mark above which levels live. The parameter table must be built. Host_Init
// calls it; test processes call it to start the engine as the program does.
void Host_Start(const HostStartup* parms, HostSide side);
void Host_RunFrame(float elapsed);
void Host_ShutdownServer(bool crash);
void Host_FreeLevelMemory();
void Host_StopAll();
void Host_WriteConfig();
// The orderly end of the program (`quit`, a stop signal): a dedicated server's
// players are told, the level stops, the shutdown runs, the exit status is 0.
[[noreturn]] void Host_StopAndExit();
// Acts on the signals noted since the last call: SIGTERM or SIGINT stop the
// program in order; SIGHUP runs again the scripts the command line ran with +exec.
void Host_TakeSignals();
// A dedicated server's state for its service manager: READY=1 once the start
// map has loaded (`level_started`), then STATUS= with the level and the player
// count whenever they change.
void Host_TellServiceManager(bool level_started);
// Runs the console lines the remote console and the control socket brought
// (a few a frame) with the server console's origin and sends each its output.
void Host_RunRemoteCommands();

// The host's commands and variables, the server's sizing, the game clock and
// the hooks through which the ground floor reaches the host (Host_Error's and
// Host_EndGame's stops, the orderly stop of a fatal error). Host_Init calls it;
// tests call it to run frames without a window.
void Host_InitLocal();
// Sets every hook through which a lower subsystem reaches a higher one (the
// ground floor's error stops, the console's forwarding, announcements and key
// questions). Host_InitLocal calls it; so does the test engine's start.
void Host_WireHooks();
// The network's view of the local server (its player slots, whether a level
// runs); Host_WireHooks does it.
void Host_WireNetHooks();

// What the host asks of the screen and the menus, set by them at start-up.
// Every entry is filled: the defaults do nothing, and quit's default
// confirmation agrees, so without a screen `quit` ends the program at once.
struct HostScreenHooks {
    void (*begin_loading_plaque)();  // a level is being loaded: show the loading screen
    void (*end_loading_plaque)();    // draw normally again
    // Asks the player whether to quit: true quits now; false keeps the game (the
    // menus' quit page, which quits by itself on "yes", returns false). Scripts
    // that quit must not wait for a key, so nothing modal belongs here.
    bool (*confirm_quit)();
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

// Registers the cache's `flush` command; called once the command list has been
// started (Cmd_Startup resets the list, so Memory_Init, which runs first, cannot).
void Cache_AddCommands();

// ============================================================================
// Program entry
// ============================================================================

// The project's version and build commit, e.g. "0.3.0 (1a2b3c4d5e)".
const char* Host_VersionText();
// `--help` or `--version` before the first +command: prints the usage or the
// version to `out` and returns true (the program then exits with status 0).
bool Host_AnswerInfoWords(int argc, char** argv, FILE* out);

// Program entry: splits the command line, sizes the memory, starts the host and
// runs the frame loop. Never returns.
[[noreturn]] void Sys_Main(int argc, char** argv);
