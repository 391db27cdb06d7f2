// Test set-up of the engine core; see engine_fixture.h.
#include "support/engine_fixture.h"

#include "console/console.h"
#include "host/host.h"

#include <cstdlib>
#include <filesystem>

namespace {

std::vector<std::string> g_args;
std::vector<const char*> g_argv;
std::vector<unsigned char> g_memory;
std::string g_output;
std::vector<std::string> g_temp_dirs;

void CaptureFatal(const char* message) { throw FatalError{message}; }
void CapturePrint(const char* text) { g_output += text; }

}  // namespace

void TestEngine_Start(const TestEngineOptions& options) {
    g_args.assign(1, "");
    g_args.insert(g_args.end(), options.args.begin(), options.args.end());
    g_argv.clear();
    for (const std::string& a : g_args) g_argv.push_back(a.c_str());

    Host_WireHooks();
    Sys_SetFatalHook(CaptureFatal);
    Con_SetPrintHook(CapturePrint);
    g_output.clear();

    host_initialized = false;
    g_memory.assign(static_cast<size_t>(options.memory_size), 0);
    COM_InitParams(static_cast<int>(g_argv.size()), g_argv.data());
    Memory_Init(g_memory.data(), options.memory_size, COM_ZoneRequest());
    Cbuf_Create();
    Cmd_Startup();
    if (options.console) Con_Start();
    if (options.script_commands) Cvar_RegisterScriptCommands();
}

void TestEngine_Stop() {
    Con_Shutdown();
    Con_SetPrintHook(nullptr);
    Sys_SetFatalHook(nullptr);
    for (const std::string& dir : g_temp_dirs) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    g_temp_dirs.clear();
}

std::string TestEngine_Output() { return g_output; }
void TestEngine_ClearOutput() { g_output.clear(); }

void TestEngine_Run(const std::string& text, int max_frames) {
    Cbuf_AddText(text.c_str());
    for (int i = 0; i < max_frames; ++i) Cbuf_Run();
}

std::string TestEngine_TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vrenk-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw FatalError{"mkdtemp failed"};
    g_temp_dirs.push_back(made);
    return made;
}
