/*
 * Brings the engine up in stages for tests that draw, and takes it down again. The engine starts
 * first, then the window and renderer, then a level is set up by filling the client state
 * directly, without a server connection. The stages share the engine's global state, so they must
 * run in that order.
 */
#include "gui/gui_window.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "support/engine_fixture.h"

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

void GuiWindow_EnterLevel(const char* map, const std::vector<std::pair<int, const char*>>& models) {
    // Cleared first, because clearing later would wipe the model slots filled below.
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
