// Test set-up of the engine core; see engine_fixture.h.
#include "support/engine_fixture.h"

#include "client/client.h"
#include "console/console.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Owns the argument text that g_argv points into, so both stay at file level and outlive the
// start-up call that fills them.
std::vector<std::string> g_args;
std::vector<const char*> g_argv;
std::vector<unsigned char> g_memory;
std::string g_output;
std::vector<std::string> g_temp_dirs;
// Set only by TestEngine_StartHost, and g_host_side has meaning only while it is true.
bool g_host_started;
HostSide g_host_side;

// Throws instead of returning, so a fatal error unwinds out of the engine call to the test.
void CaptureFatal(const char* message) { throw FatalError{message}; }
void CapturePrint(const char* text) { g_output += text; }

// The parameter table, the hooks, the captured output and a cleared memory
// block: what precedes the engine's own start-up.
void PrepareProcess(const TestEngineOptions& options) {
    // Slot 0 stands for the program name, so one option such as "-headless" gives an argument
    // count of 2.
    g_args.assign(1, "");
    g_args.insert(g_args.end(), options.args.begin(), options.args.end());
    g_argv.clear();
    // The pointers are taken only once g_args is complete, because a later insertion could move
    // the strings and leave them dangling.
    for (const std::string& a : g_args) g_argv.push_back(a.c_str());

    Host_WireHooks();
    Sys_SetFatalHook(CaptureFatal);
    Con_SetPrintHook(CapturePrint);
    g_output.clear();

    host_initialized = false;
    // assign overwrites every byte even when the size is unchanged, so nothing from an earlier
    // start remains.
    g_memory.assign(static_cast<size_t>(options.memory_size), 0);
    COM_InitParams(static_cast<int>(g_argv.size()), g_argv.data());
}

}  // namespace

void TestEngine_Start(const TestEngineOptions& options) {
    PrepareProcess(options);
    Memory_Init(g_memory.data(), options.memory_size, COM_ZoneRequest());
    Cbuf_Create();
    Cmd_Startup();
    if (options.console) Con_Start();
    if (options.script_commands) Cvar_RegisterScriptCommands();
}

void TestEngine_StartHost(const std::string& base_dir, HostSide side, const TestEngineOptions& options) {
    TestEngineOptions with_side = options;
    // The subsystems that differ on a headless client ask the parameter.
    if (side == HostSide::headless) with_side.args.push_back("-headless");
    PrepareProcess(with_side);
    Sys_ClockStart(nullptr, 0);
    net_hooks = {};  // the host's start-up wires its own
    // basedir borrows the caller's string, while argv and membase point at file-level storage that
    // stays put until the next PrepareProcess.
    HostStartup startup = {
        .basedir = base_dir.c_str(),
        .cachedir = "",
        .argc = static_cast<int>(g_argv.size()),
        .argv = g_argv.data(),
        .membase = g_memory.data(),
        .memsize = options.memory_size,
    };
    // Set before Host_Start, so that TestEngine_StopHost still tears down if a fatal error throws
    // halfway through start-up.
    g_host_started = true;
    g_host_side = side;
    Host_Start(&startup, side);
    host_realtime = 1;
    key_dest = key_game;
}

void TestEngine_StopHost() {
    // Makes a second call harmless, but it also skips TestEngine_Stop, so without a started host
    // the temporary directories stay until that is called directly.
    if (!g_host_started) return;
    g_host_started = false;
    if (g_host_side != HostSide::dedicated) CL_Disconnect();
    Host_ShutdownServer(true);
    if (g_host_side != HostSide::dedicated) {
        CDAudio_Shutdown();
        S_CloseSystem();
    }
    NET_StopAll();
    net_hooks = {};
    SV_ClearState();
    PR_SetServerHooks(nullptr);
    if (g_host_side == HostSide::window) {
        IN_Stop();
        VID_Stop();
    }
    host_hunkmark = 0;
    // Comes after the engine shutdown calls because it removes the print and fatal hooks they may
    // still report through.
    TestEngine_Stop();
    cls = {};
}

std::string TestEngine_BaseDir() {
    std::string base = TestEngine_TempDir();
    std::filesystem::create_directories(base + "/zk1");
    // A picture archive header with no lumps, its directory right after it.
    char wad[12] = {'W', 'A', 'D', '2'};
    int32_t directory = 12;
    // The initialiser leaves bytes 4 to 7, the lump count, at zero; the offset 12 fills bytes 8 to
    // 11 in the host's byte order.
    std::memcpy(&wad[8], &directory, 4);
    std::ofstream(base + "/zk1/gfx.wad", std::ios::binary).write(wad, sizeof wad);
    return base;
}

void TestEngine_Stop() {
    Con_Shutdown();
    R_StopParticles();
    Mod_Stop();
    FS_Stop();
    Con_SetPrintHook(nullptr);
    Sys_SetFatalHook(nullptr);
    for (const std::string& dir : g_temp_dirs) {
        // With an error code, a directory that can't be removed doesn't throw, and the loop goes
        // on to the others.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    g_temp_dirs.clear();
}

std::string TestEngine_Output() { return g_output; }
void TestEngine_ClearOutput() { g_output.clear(); }

void TestEngine_Frame(float step, std::string* output) {
    Host_RunFrame(step);
    // Without a string to fill, the text stays in g_output for TestEngine_Output; otherwise it is
    // moved over, so the next frame doesn't append it twice.
    if (!output) return;
    *output += g_output;
    g_output.clear();
}

// The condition is tested after each frame, so one frame runs even if it already holds, and a
// count of 0 returns false without asking.
bool TestEngine_RunUntil(const std::function<bool()>& done, int frames, float step, std::string* output) {
    for (int i = 0; i < frames; ++i) {
        TestEngine_Frame(step, output);
        if (done()) return true;
    }
    return false;
}

void TestEngine_Run(const std::string& text, int max_frames) {
    Cbuf_AddText(text.c_str());
    // Makes all max_frames passes with no early exit and runs no host frames; a count of 0 only
    // queues the text.
    for (int i = 0; i < max_frames; ++i) Cbuf_Run();
}

std::string TestEngine_TempDir() {
#ifdef _WIN32
    // A fresh name from the clock and a counter; creating it fails if it is taken.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, "vrenk-test-%llx-%u", static_cast<unsigned long long>(Plat_CounterNow()), ++counter);
        std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // False means the name is taken or creation failed, and the next attempt gets a new
        // counter value.
        if (std::filesystem::create_directory(dir, ec)) {
            std::string made = dir.generic_string();
            g_temp_dirs.push_back(made);
            return made;
        }
    }
    throw FatalError{"no temporary directory"};
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "vrenk-test-XXXXXX").string();
    // mkdtemp replaces the X's in place and returns the same buffer, so the pattern must be
    // writable, and the returned string is copied before it goes away.
    char* made = mkdtemp(pattern.data());
    if (!made) throw FatalError{"mkdtemp failed"};
    g_temp_dirs.push_back(made);
    return made;
#endif
}
