// The screen update: one composed frame per host frame in the window (frame begin,
// the 3D view through the view code, the blend, frame end), and the view rectangle
// with its fields of view from `fov` and `viewsize`. The 2D layer joins later.
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

constexpr int TGA_HEADER = 18;

// The window's last frame (the back buffer still holds it after the swap) as an
// uncompressed 24-bit TGA, rows from the bottom, in the first free screenies/KavriNN.tga.
void ScreenShot_f() {
    if (!R_HasContext()) return;
    char folder[MAX_OSPATH + 16];
    snprintf(folder, sizeof folder, "%s/screenies", fs_gamedir);
    Plat_MakeDirectory(folder);
    char name[] = "Kavri00.tga";
    int i = 0;
    for (; i < 100; ++i) {
        name[5] = static_cast<char>('0' + i / 10);
        name[6] = static_cast<char>('0' + i % 10);
        char path[MAX_OSPATH + 32];
        snprintf(path, sizeof path, "%s/%s", folder, name);
        if (!Plat_IsReadableFile(path)) break;
    }
    if (i == 100) {
        Con_Print("SCR_ScreenShot_f: Couldn't create a TGA file\n");
        return;
    }
    int x, y, w, h;
    GL_FrameBegin(&x, &y, &w, &h);
    if (w <= 0 || h <= 0) return;
    size_t size = TGA_HEADER + static_cast<size_t>(w) * h * 3;
    auto* buffer = static_cast<uint8_t*>(calloc(size, 1));
    if (!buffer) {
        Con_Print("SCR_ScreenShot_f: not enough memory for a %ix%i picture\n", w, h);
        return;
    }
    buffer[2] = 2;  // uncompressed true colour
    buffer[12] = static_cast<uint8_t>(w & 0xFF);
    buffer[13] = static_cast<uint8_t>(w >> 8);
    buffer[14] = static_cast<uint8_t>(h & 0xFF);
    buffer[15] = static_cast<uint8_t>(h >> 8);
    buffer[16] = 24;
    rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    rgl.ReadBuffer(GL_BACK);
    rgl.ReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, buffer + TGA_HEADER);
    for (size_t p = TGA_HEADER; p + 2 < size; p += 3) {
        uint8_t red = buffer[p];
        buffer[p] = buffer[p + 2];
        buffer[p + 2] = red;
    }
    if (COM_WriteFile(Str_Format("screenies/%s", name), buffer, static_cast<int>(size))) Con_Print("Wrote %s\n", name);
    free(buffer);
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
    // The "ram", "net" and "turtle" pictures join with the 2D layer.
    Cmd_AddCommand("screenshot", ScreenShot_f);
    Cmd_AddCommand("sizeup", SizeUp_f);
    Cmd_AddCommand("sizedown", SizeDown_f);
    scr = {};
    scr.recompute = true;
    scr.initialized = true;
}

void SCR_SetRefdefRect() {
    r_refdef.x = scr_vrect.x;
    r_refdef.y = scr_vrect.y;
    r_refdef.width = scr_vrect.width;
    r_refdef.height = scr_vrect.height;
    r_refdef.fov_x = scr_vrect.fov_x;
    r_refdef.fov_y = scr_vrect.fov_y;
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
