// Video: the mode list (windowed mode 0 and the display's fullscreen modes), the
// start-up mode choice with scripts/startup.txt, the virtual screen size, gamma
// and the palette tables, the GL context's entry points and fixed state, the
// video variables and commands, and the handlers of the window events the
// backend hands up through plat_events (set by the host in Host_WireHooks).
// Only the platform's backend talks to the display; this layer asks it through
// Plat_Backend().
#pragma once

#include "platform/platform.h"

#include <cstdint>

constexpr int MAX_VIDEO_MODES = 30;
constexpr int MODE_WINDOWED = 0;
constexpr int MODE_FULLSCREEN = 2;

struct VideoMode {
    int type;          // MODE_WINDOWED or MODE_FULLSCREEN
    int width;
    int height;
    int modenum;
    int dib;
    int fullscreen;
    int bpp;
    int halfscreen;    // width halved for a very wide display mode
    char description[32];
};

// The video state the renderer and the 2D layer read.
struct VideoState {
    int width;         // virtual screen (console) size, every 2D coordinate
    int height;
    int numpages;
    bool recalc_refdef;  // the view must be recomputed
};
extern VideoState vid;
extern int vid_modenum;              // current mode, -1 before the first set
extern VideoMode vid_modelist[MAX_VIDEO_MODES];
extern int vid_nummodes;
extern uint32_t d_8to24table[256];   // RGBA of each palette index, alpha 255 (red lowest byte)
extern uint8_t d_15to8table[32768];  // nearest palette index of each 15-bit colour

// GL entry points the renderer uses, found at start-up.
using GLBindTextureFn = void (*)(unsigned target, unsigned texture);
using GLMTexCoordFn = void (*)(unsigned target, float s, float t);
using GLSelectTextureFn = void (*)(unsigned target);
extern GLBindTextureFn gl_bind_texture;
extern GLMTexCoordFn gl_mtexcoord2f;      // null without multitexture
extern GLSelectTextureFn gl_select_texture;
extern bool gl_mtexable;
// GL_EXT_vertex_array, when the driver has it.
using GLArrayPointerFn = void (*)(int size, unsigned type, int stride, int count, const void* pointer);
using GLArrayElementFn = void (*)(int index);
using GLDrawArraysFn = void (*)(unsigned mode, int first, int count);
extern bool gl_vertex_arrays;
extern GLArrayPointerFn gl_vertex_pointer;
extern GLArrayPointerFn gl_texcoord_pointer;
extern GLArrayPointerFn gl_color_pointer;
extern GLArrayElementFn gl_array_element;
extern GLDrawArraysFn gl_draw_arrays;
extern unsigned gl_texture0, gl_texture1; // the two texture units' enums
extern const char* gl_vendor;
extern const char* gl_renderer;
extern const char* gl_version;
extern const char* gl_extensions;

void VID_Start(uint8_t* palette);    // palette: 768 bytes, gamma-corrected in place
void VID_SetMode(int mode, uint8_t* palette);
void VID_Stop();
void VID_LoadPalette(const uint8_t* palette);
void GL_FrameBegin(int* x, int* y, int* width, int* height);
void GL_FrameEnd();
void VID_ShowClearedFrame();         // a black frame, until the screen draws its own

// Pure parts of start-up, exposed for tests.
void VID_RegisterCommands();         // the video variables and commands (VID_Start's first step)
struct VidStartupFile {
    bool present;
    int width;
    int bpp;
};
VidStartupFile VID_ReadStartupFile();
// Builds the fullscreen modes from what the display offers (slots from 1 on);
// returns the new mode count.
int VID_BuildModeList(const PlatDisplayMode* offered, int count, bool adjust_aspect);
void VID_GammaCorrect(uint8_t* palette, float gamma);
void VID_ChooseConsoleSize(int mode_width, int mode_height, int conwidth, int conheight);
// The virtual screen of a window at a 2D scale (vid_scale): 0 picks a whole number
// from the height, one step for each 360 lines; never below 320 x 200.
void VID_ScaledScreenSize(int window_width, int window_height, float scale, int* width, int* height);
// Applies what the console changed: vid_mode (a mode of the list) and vid_vsync.
// The frame's start calls it.
void VID_CheckChanges();
// Picks the start-up mode by the command line and the startup file; fatal when
// nothing fits. Returns the mode number; sets the windowed / desktop flags.
int VID_ChooseStartMode(const VidStartupFile& file);

// Events the backend reports, through the plat_events hooks.
void VID_KeyEvent(int key, bool down);
void VID_UntranslatedKey(int code);
void VID_Activate(bool active, bool minimized);
void VID_FocusLost();                // a fullscreen window is minimised
bool VID_CloseRequest();             // asks "Are you sure you want to quit?"; true = quit
