/*
 * Builds a throwaway game directory and drives a real engine through its life inside the test
 * process. A suite first makes its base directory and fills it with linked game files or the
 * compiled light room. It then starts the engine, opens the window, enters a level and finally
 * closes. The steps share the engine's globals (cl, cls, plat_window), so one engine can be up at
 * a time.
 */
#include "gui/gui_window.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"

#include <filesystem>
#include <unistd.h>

void GuiWindow_StartEngine(const std::string& base, const GuiEngineOptions& options) {
    TestEngineOptions engine;
    engine.args = {"-basedir", base, "-window", "-width", "640", "-height", "480"};
    engine.memory_size = options.memory_size;
    TestEngine_Start(engine);
    Sys_ClockStart(nullptr, 0);
    developer.value = 0;
    COM_Startup(base.c_str());
    Mod_Startup();
    if (options.server) SV_Start();
}

void GuiWindow_Open(uint8_t* palette) {
    Plat_SetBackend(&plat_sdl);
    VID_Start(palette);
    GL_TextureStartup();
    SCR_Start();
    V_Start();
    R_Start();
}

// Fills in by hand the state that a real connection would leave. The map loads first, so names
// like "*1" can refer to brush models inside it. At signon 3, SCR_Refresh computes no view.
void GuiWindow_EnterLevel(const char* map, const std::vector<std::pair<int, const char*>>& models) {
    cl = {};
    cl.worldmodel = Mod_GetModel(map, true);
    cl.model_precache[1] = cl.worldmodel;
    for (const auto& [slot, name] : models) cl.model_precache[slot] = Mod_GetModel(name, true);
    cls.state = ca_connected;
    cls.signon = 4;
    R_LevelStart();
}

void GuiWindow_Close() {
    cl = {};
    cls.state = ca_disconnected;
    cls.signon = 0;
    VID_Stop();
    Plat_SetBackend(nullptr);
    plat_window = {true, false, false, false};
    TestEngine_Stop();
}

std::string GuiWindow_FreshBase(const char* tag) {
    namespace fs = std::filesystem;
    // The process id keeps suites running at the same time out of each other's directories.
    std::string base = (fs::temp_directory_path() / ("vrenk-" + std::string(tag) + "-" + std::to_string(getpid()))).string();
    fs::remove_all(base);
    fs::create_directories(base + "/zk1");
    return base;
}

// A relative `game` would resolve from the link's own directory, not the working directory. An
// existing link makes this throw, so start from a fresh base.
void GuiWindow_LinkGameFiles(const std::string& base, const std::string& game, const std::vector<std::string>& names) {
    for (const std::string& name : names) std::filesystem::create_symlink(game + "/" + name, base + "/zk1/" + name);
}

GuiBuild GuiWindow_BuildLightbox(const std::string& base, const GuiLightboxTextures& textures) {
    namespace fs = std::filesystem;
    const std::string work = base + "/work";
    fs::create_directories(work);
    fs::create_directories(base + "/zk1/maps");
    fs::copy_file(std::string(VRENK_SCENE_MAPS) + "/lightbox.map", work + "/lightbox.map", fs::copy_options::overwrite_existing);
    // With flat textures a pixel depends on light alone: lightmap 255 over colour 200 shows 200,
    // and 51 shows 40.
    test_assets::WriteBytes(work + "/scene.wad", test_assets::MakeWad({{"wall", 64, 64, textures.wall},
                                                                      {"window02_1", 64, 64, textures.window},
                                                                      {"crate", 64, 64, textures.crate},
                                                                      {"*water", 64, 64, textures.water}},
                                                                     false));
    test_assets::RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -o " + base + "/zk1/maps/lightbox.bsp " +
                                                work + "/lightbox.map");
    // A failed compile is returned, not thrown, so the caller can assert on it with the output.
    return {r.status == 0, r.output};
}
