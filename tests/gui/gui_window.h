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
