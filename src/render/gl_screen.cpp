// The screen update: one composed frame per host frame in the window (frame begin,
// the 3D view through the view code, the blend, frame end), and the view rectangle
// with its fields of view from `fov` and `viewsize`. The 2D layer joins later.
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>

ViewRect scr_vrect;
ScreenWindow scr_window;

namespace {

Cvar scr_fov = {"fov", "90"};
Cvar scr_viewsize = {"viewsize", "100", 1};
Cvar scr_conspeed = {"scr_conspeed", "900"};
Cvar scr_showram = {"showram", "1"};
Cvar scr_showturtle = {"showturtle", "0"};
Cvar scr_showpause = {"showpause", "1"};
Cvar gl_triplebuffer = {"gl_triplebuffer", "1", 1};
Cvar scr_brightness = {"brightness", "1.0", 1};
Cvar scr_dbrightness = {"dbrightness", "0"};

struct ScreenState {
    bool initialized;
    bool recompute;         // the view rectangle must be recomputed
    float last_fov;         // values the rectangle was computed from
    float last_viewsize;
    int last_intermission;
    int sb_lines;           // status-bar height in virtual pixels: 0, 24 or 48
};
ScreenState scr;

void SizeUp_f() {
    Cvar_SetNumber("viewsize", scr_viewsize.value + 10);
    scr.recompute = true;
}

void SizeDown_f() {
    Cvar_SetNumber("viewsize", scr_viewsize.value - 10);
    scr.recompute = true;
}

}  // namespace

void SCR_Start() {
    Cvar_RegisterVariable(&scr_fov);
    Cvar_RegisterVariable(&scr_viewsize);
    Cvar_RegisterVariable(&scr_conspeed);
    Cvar_RegisterVariable(&scr_showram);
    Cvar_RegisterVariable(&scr_showturtle);
    Cvar_RegisterVariable(&scr_showpause);
    Cvar_RegisterVariable(&gl_triplebuffer);
    Cvar_RegisterVariable(&scr_brightness);
    Cvar_RegisterVariable(&scr_dbrightness);
    // `screenshot` and the "ram", "net" and "turtle" pictures join with the 2D layer.
    Cmd_AddCommand("sizeup", SizeUp_f);
    Cmd_AddCommand("sizedown", SizeDown_f);
    scr = {};
    scr.recompute = true;
    scr.initialized = true;
}

void SCR_ComputeViewRect() {
    if (scr_viewsize.value < 30) Cvar_Set("viewsize", "30");
    if (scr_viewsize.value > 120) Cvar_Set("viewsize", "120");
    if (scr_fov.value < 10) Cvar_Set("fov", "10");
    if (scr_fov.value > 170) Cvar_Set("fov", "170");
    scr.last_fov = scr_fov.value;
    scr.last_viewsize = scr_viewsize.value;
    scr.last_intermission = cl.intermission;
    scr.recompute = false;
    vid.recalc_refdef = false;

    float size = cl.intermission ? 120 : scr_viewsize.value;
    scr.sb_lines = size >= 120 ? 0 : size >= 110 ? 24 : 48;
    bool full = false;
    if (scr_viewsize.value >= 100 || cl.intermission) {
        full = true;
        size = 100;
    }
    if (cl.intermission) scr.sb_lines = 0;
    float scale = size / 100;
    int width = static_cast<int>(vid.width * scale);
    if (width < 96) {
        scale = 96.0f / static_cast<float>(width > 0 ? width : 1);
        width = 96;
    }
    int height = static_cast<int>(vid.height * scale);
    if (height > vid.height) height = vid.height;
    scr_vrect.width = width;
    scr_vrect.height = height;
    scr_vrect.x = (vid.width - width) / 2;
    scr_vrect.y = full ? 0 : (vid.height - height) / 2;

    float fov_x = scr_fov.value;
    if (fov_x < 1 || fov_x > 179) Sys_FatalError("Bad fov: %f", fov_x);
    double x = width / std::tan(fov_x / 360 * M_PI);
    scr_vrect.fov_x = fov_x;
    scr_vrect.fov_y = static_cast<float>(std::atan(height / x) * 360 / M_PI);
}

void SCR_Refresh() {
    if (!scr.initialized || !R_HasContext() || plat_window.skip_update) return;
    vid.numpages = 2 + static_cast<int>(gl_triplebuffer.value);
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    if (scr.recompute || vid.recalc_refdef || scr_fov.value != scr.last_fov ||
        scr_viewsize.value != scr.last_viewsize || cl.intermission != scr.last_intermission) {
        SCR_ComputeViewRect();
    }
    // Until a level is up (or while the console covers the screen, once it is
    // drawn) the frame is cleared; the 2D layer draws over it when it lands.
    bool level_up = cl.worldmodel && cls.signon == 4 && cls.state == ca_connected;
    if (level_up) {
        V_DrawView();
    } else {
        rgl.Viewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
        rgl.ClearColor(0, 0, 0, 0);
        rgl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    V_UpdateBlend();
    GL_FrameEnd();
}
