// One engine with a window and a GL context over a test base directory, opened once
// for a whole suite: texture records live for the run, so their GL names must stay
// in one context.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GuiEngineOptions {
    int memory_size = 16 << 20;  // bytes of the memory block
    bool server = false;         // start the server's variables and commands too
};

// The engine over `base` (parameters for a 640 x 480 window, clock, file system,
// models), without the window yet: the caller may read files for its palette.
void GuiWindow_StartEngine(const std::string& base, const GuiEngineOptions& options = {});
// The window on the SDL backend with `palette` (768 bytes, kept by the caller for
// the run), then the texture manager, screen, view and renderer.
void GuiWindow_Open(uint8_t* palette);
// The client in a level of `map` (slot 1) with more models in their precache slots,
// connected and signed on, and the renderer's new-map step run.
void GuiWindow_EnterLevel(const char* map, const std::vector<std::pair<int, const char*>>& models = {});
// Closes the window and stops the engine (the client left disconnected).
void GuiWindow_Close();

// ---- the suites' game directory ----

// A fresh base directory for a suite, <temp>/vrenk-<tag>-<pid> (what a run before
// left there removed), holding an empty game directory zk1.
std::string GuiWindow_FreshBase(const char* tag);
// Links the files `names` of the game directory `game` (the built default game's,
// say) into <base>/zk1.
void GuiWindow_LinkGameFiles(const std::string& base, const std::string& game, const std::vector<std::string>& names);

// The room with known lights (maps/lightbox.map) compiled by vrenk-bsp into
// <base>/zk1/maps/lightbox.bsp, its four textures of one palette index each.
struct GuiLightboxTextures {
    uint8_t wall, window, crate, water;
};
struct GuiBuild {
    bool compiled;
    std::string output;  // the compiler's, to show when it failed
};
GuiBuild GuiWindow_BuildLightbox(const std::string& base, const GuiLightboxTextures& textures);
