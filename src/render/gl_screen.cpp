// The screen update: one composed frame per host frame in the window (the 3D view
// through the view code, then the 2D layer in its fixed order), the view rectangle
// with its fields of view from `fov` and `viewsize`, the console slide, the centre
// print with its layout prefixes, overlays, the loading plaque and screen, the
// yes/no box, the frame counter and screenshots.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

// View rectangle in virtual pixels, written by SCR_ComputeViewRect. The view code's r_refdef gets
// these values only when SCR_SetRefdefRect copies them.
ViewRect scr_vrect;
// The drawable area in real window pixels, refilled by GL_FrameBegin at the start of each drawn
// frame. Its ratio to vid.width and vid.height tells how far the virtual screen is stretched.
ScreenWindow scr_window;

namespace {

void NoDraw() {}
bool NoServer() { return false; }
void NoMenu() {}

}  // namespace

// The hooks start as functions that do nothing, because the callers below never test for null; a
// replacement must be callable too. With the default local_server, a forced-up console never leads
// Draw2D to the loading screen.
ScreenHooks scr_hooks = {
    .draw_status_bar = NoDraw,
    .draw_intermission = NoDraw,
    .draw_finale = NoDraw,
    .draw_menu = NoDraw,
    .open_main_menu = NoMenu,
    .local_server = NoServer,
    .stop_sounds = NoDraw,
};

namespace {

constexpr int CENTER_LINE = 40;          // characters of a centred line
constexpr int CENTER_LINE_LONG = 4090;   // and of a line of the O layout
constexpr int DIALOG_LINE = 40;
constexpr double LOADING_TIMEOUT = 60;   // seconds of real time before a stuck load gives up
constexpr double NET_LAG = 0.3;          // seconds without a server message before the net icon
constexpr int MAX_OVERLAY_REPEAT = 256;  // pictures one repeated overlay may draw

Cvar scr_fov = {"fov", "90"};
Cvar scr_viewsize = {"viewsize", "100", 1};
Cvar scr_conspeed = {"scr_conspeed", "900"};
Cvar scr_showram = {"showram", "1"};
Cvar scr_showturtle = {"showturtle", "0"};
Cvar scr_showpause = {"showpause", "1"};
Cvar gl_triplebuffer = {"gl_triplebuffer", "1", 1};
Cvar scr_brightness = {"brightness", "1.0", 1};
Cvar scr_dbrightness = {"dbrightness", "0"};

// Used when the view code (crosshair) or 2D drawing (centre print timing) did not
// register theirs.
Cvar scr_crosshair_own = {"crosshair", "0", 1};
Cvar scr_centertime_own = {"scr_centertime", "2"};
Cvar scr_printspeed_own = {"scr_printspeed", "8"};
Cvar scr_show_fps_own = {"show_fps", "0", 1};

// State shared by the functions below. SCR_Start zeroes it all and then fills in the pointers, so
// anything stored here earlier is lost.
struct ScreenState {
    bool initialized;
    bool recompute;         // the view rectangle must be recomputed
    // These three are compared in SCR_Refresh with the live values, so a change made from the
    // console or by the server is noticed without a callback.
    float last_fov;         // values the rectangle was computed from
    float last_viewsize;
    int last_intermission;
    int sb_lines;           // status-bar height in virtual pixels: 0, 24 or 48

    // ---- console ----
    float con_target;       // pixels the console slides towards
    float con_current;      // pixels it is down now

    // ---- loading ----
    bool drawing_loading;   // this frame draws the loading screen
    bool disabled_for_loading;  // updates stop while a level loads
    double disabled_time;   // real time they stopped

    // ---- dialog ----
    bool drawing_dialog;
    // Borrowed from the caller of SCR_AskYesNo, not copied. It is read only while drawing_dialog
    // is set, which is during that call's first refresh.
    const char* dialog_text;

    // ---- centre print ----
    char center[SCR_CENTER_SIZE];
    int center_lines;
    double center_start;    // client time it began
    float center_time_off;  // seconds it still shows
    int erase_lines;        // the largest line count shown

    // ---- icons and the frame counter ----
    int turtle_count;       // frames in a row that took 0.1 s or more
    char fps_text[16];
    double fps_next;        // client time of the next update
    double fps_last_real;   // real time of the previous frame
    const Picture* ram;
    const Picture* net;
    const Picture* turtle;

    // These four point at whichever variable is registered under the name, which may be another
    // module's or the fallback above.
    Cvar* crosshair;
    Cvar* centertime;
    Cvar* printspeed;
    Cvar* show_fps;
};
ScreenState scr;

// Registers the fallback only if the name is still free, then returns whatever is registered. Both
// sides therefore read one value, but a module with its own variable must register it before
// SCR_Start runs.
Cvar* Shared(Cvar* own) {
    if (!Cvar_Lookup(own->name)) Cvar_RegisterVariable(own);
    return Cvar_Lookup(own->name);
}

// ============================================================================
// Console placement and services
// ============================================================================

bool ClientConnected() { return r_client.connected(); }
// Looks the hook up at call time, so one installed after SCR_Start has handed this function to the
// console still takes effect.
void OpenMainMenu() { scr_hooks.open_main_menu(); }

// Moves the console one step per refresh and decides con_forcedup, which SCR_Refresh and Draw2D
// read later in the same frame. Without a world or a completed sign-on it jumps to full height
// with no slide.
void PlaceConsole() {
    con_forcedup = !R_WorldModel() || !r_client.signed_on();
    if (con_forcedup) {
        scr.con_target = scr.con_current = static_cast<float>(vid.height);
    } else if (key_dest == key_console) {
        scr.con_target = static_cast<float>(vid.height / 2);
    } else {
        scr.con_target = 0;
    }
    // Speed is in virtual pixels per refresh, not per second. On a 480-high screen a speed of 100
    // goes 100, 200, 240 and stops at the target; the default 900 gets there in one step. Zero or
    // less becomes 1, or the slide would never end.
    float speed = scr_conspeed.value > 0 ? scr_conspeed.value : 1;
    if (scr.con_target < scr.con_current) {
        scr.con_current -= speed;
        if (scr.con_current < scr.con_target) scr.con_current = scr.con_target;
    } else if (scr.con_target > scr.con_current) {
        scr.con_current += speed;
        if (scr.con_current > scr.con_target) scr.con_current = scr.con_target;
    }
}

// ============================================================================
// Centre print
// ============================================================================

enum CenterLayout { CENTER_PLAIN, CENTER_TYPE, CENTER_ROWS, CENTER_LEFT, CENTER_LEFT_ALT, CENTER_WIDE, CENTER_DOWN,
                    CENTER_AT };

// Reads the layout prefix and sets skip to the characters to leave out. "/Thello" gives
// CENTER_TYPE with skip 2, and "/N35hello" gives CENTER_AT with skip 4. An unknown letter, or N
// without two digits, leaves skip at 0, so the slash is printed as ordinary text.
CenterLayout LayoutOf(const char* text, int* skip) {
    *skip = 0;
    if (text[0] != '/' || !text[1]) return CENTER_PLAIN;
    *skip = 2;
    switch (text[1]) {
    case 'T': return CENTER_TYPE;
    case 'O': return CENTER_ROWS;
    case 'H': return CENTER_LEFT;
    case 'A': return CENTER_LEFT_ALT;
    case 'D': return CENTER_WIDE;
    case 'Y': return CENTER_DOWN;
    case 'N':
        // The digits are tested left to right, so a text that ends early stops the test at its
        // terminator.
        if (text[2] >= '0' && text[2] <= '9' && text[3] >= '0' && text[3] <= '9') {
            *skip = 4;
            return CENTER_AT;
        }
        break;
    default:
        break;
    }
    *skip = 0;
    return CENTER_PLAIN;
}

// Draws the stored text without checking whether its time is up; CheckDrawCenterString does that.
// The colour is set back to opaque white on each way out, since later 2D drawing would otherwise
// inherit the fade.
void DrawCenterString() {
    int skip = 0;
    CenterLayout layout = LayoutOf(scr.center, &skip);
    const char* text = scr.center + skip;
    // Budget of characters to draw, in effect unlimited for normal prints. The typed layout and
    // intermissions reveal text over time: at the default speed of 8, 12 characters show after 1.5
    // seconds.
    int remaining = 9999;
    if (*r_client.intermission || layout == CENTER_TYPE) {
        remaining = static_cast<int>(scr.printspeed->value * (R_ClientTime() - scr.center_start));
    }
    float alpha = 1;
    // The fade rises over the first second and falls over the next: alpha is 0.25 at 0.25 s, 1 at
    // 1 s, 0.5 at 1.5 s and 0 from 2 s on, however long the print is set to last.
    if (!*r_client.intermission && centerfade.value != 0) {
        float t = static_cast<float>(R_ClientTime() - scr.center_start);
        alpha = t < 1 ? t : 2 - t;
        if (alpha < 0) alpha = 0;
        if (alpha > 1) alpha = 1;
    }
    Draw_Colour(1, 1, 1, alpha);

    int width = vid.width, height = vid.height;
    if (layout == CENTER_ROWS) {
        // Plain characters filling rows of the screen's width.
        int per_row = width / 8 - 16;
        if (per_row < 1) per_row = 1;
        int x = 4, y = static_cast<int>(height * 0.4f), column = 0;
        for (const char* c = text; *c && remaining > 0; ++c) {
            // A newline and a full row share one branch, so a newline right after a full row moves
            // down once rather than leaving a blank row. Newlines do not use up the typing budget.
            if (*c == '\n' || column == per_row) {
                x = 4;
                y += 12;
                column = 0;
                if (*c == '\n') continue;
            }
            if (column >= CENTER_LINE_LONG) continue;
            Draw_PlainChar(x, y, static_cast<unsigned char>(*c));
            x += 8;
            ++column;
            --remaining;
        }
        Draw_Colour(1, 1, 1, 1);
        return;
    }

    // Up to four lines start at 35% of the height; longer texts start near the top to leave room.
    // The count comes from newlines only, so wrapped lines do not add to it.
    int y = scr.center_lines <= 4 ? static_cast<int>(height * 0.35f) : 48;
    // The digits are tenths of the screen: "/N35" on a 640x480 screen puts the text at x 192, y
    // 240. They are read from scr.center because text already points past the prefix.
    if (layout == CENTER_AT) y = height * (scr.center[3] - '0') / 10;
    const char* start = text;
    // Each pass takes up to 40 characters or stops at a newline. A 50-character line becomes rows
    // of 40 and 10, since only a real newline is skipped at the end and other characters carry
    // over to the next row.
    for (;;) {
        int length = 0;
        while (length < CENTER_LINE && start[length] && start[length] != '\n') ++length;
        int x = (width - length * 8) / 2;
        int step = 8;
        bool plain = false;
        int line_y = y;
        switch (layout) {
        case CENTER_LEFT: x = 20; line_y = y + static_cast<int>(height * 0.4f); plain = true; break;
        case CENTER_LEFT_ALT: x = 20; line_y = y + static_cast<int>(height * 0.4f); break;
        case CENTER_WIDE: x = 20; line_y = y + static_cast<int>(height * 0.4f); step = 16; plain = true; break;
        case CENTER_AT: x = width * (scr.center[2] - '0') / 10; break;
        default: break;
        }
        for (int j = 0; j < length && remaining > 0; ++j, --remaining) {
            int c = static_cast<unsigned char>(start[j]);
            int cx = x + j * step;
            // The coordinates are swapped on purpose of the layout: characters advance down the
            // screen, and each further line lands 8 pixels to the right.
            if (layout == CENTER_DOWN) Draw_Char(line_y, cx, c);
            else if (plain) Draw_PlainChar(cx, line_y, c);
            else Draw_Char(cx, line_y, c);
        }
        if (remaining <= 0) break;
        y += 8;
        start += length;
        if (!*start) break;
        if (*start == '\n') ++start;
    }
    Draw_Colour(1, 1, 1, 1);
}

// Counts down the display time by the host frame's length and draws while some is left. During an
// intermission the clock stands still and the text is drawn regardless, so finale text stays up.
void CheckDrawCenterString() {
    if (scr.center_lines > scr.erase_lines) scr.erase_lines = scr.center_lines;
    if (!*r_client.intermission) scr.center_time_off -= static_cast<float>(host_step);
    if (scr.center_time_off <= 0 && !*r_client.intermission) return;
    DrawCenterString();
}

// ============================================================================
// The 2D layer
// ============================================================================

void DrawOverlays() {
    for (int n = 0; n < R_MAX_OVERLAYS; ++n) {
        const LmpOverlay& o = r_client.overlays[n];
        if (!o.active) continue;
        switch (o.layout) {
        case 1: {
            const Picture* p = Draw_CachePic(o.picture);
            // The count is limited to 0 to 256 so that one overlay cannot stall the frame. With x
            // 10, param1 3 and param2 16, copies appear at x 10, 26 and 42; param3 is the vertical
            // step.
            int count = o.param1 < 0 ? 0 : o.param1 > MAX_OVERLAY_REPEAT ? MAX_OVERLAY_REPEAT : o.param1;
            for (int i = 0; i < count; ++i) Draw_Picture(o.x + i * o.param2, o.y + i * o.param3, p);
            break;
        }
        case 2:
            // In this layout the picture field holds the text to print, not a picture name.
            Draw_Text(o.x, o.y, o.picture);
            break;
        case 3:
            // Here param1 is opacity in percent, so 50 gives an alpha of 0.5.
            Draw_PictureAlpha(o.x, o.y, Draw_CachePic(o.picture), static_cast<float>(o.param1) * 0.01f);
            break;
        default:
            Draw_Picture(o.x, o.y, Draw_CachePic(o.picture));
            break;
        }
    }
}

void DrawLoadingScreen() {
    int w = vid.width, h = vid.height;
    if (mapshots.value != 0) {
        // The clear goes straight to GL, so queued 2D drawing is flushed first to keep the two in
        // order.
        Draw_Flush();
        rgl.Clear(GL_COLOR_BUFFER_BIT);
        Draw_PictureRect(0, 0, w, h, Draw_MapShot());
        Draw_PictureRect(w / 2 - 128, h / 2 - 192, 256, 128, Draw_MapName());
    }
    // The plaque: a framed box in the middle of the screen with the word.
    const char* word = "Loading";
    // Seven letters give a box 88 wide: 56 for the word and 16 of padding on each side. The fill
    // drawn first is 2 pixels larger all round and shows as the frame.
    int box_w = 8 * (Str_Length(word) + 4), box_h = 24;
    int x = (w - box_w) / 2, y = (h - box_h) / 2;
    Draw_FillRect(x - 2, y - 2, box_w + 4, box_h + 4, 15);
    Draw_FillRect(x, y, box_w, box_h, 2);
    Draw_Text(x + 16, y + 8, word);
}

void DrawDialog() {
    scr_hooks.draw_status_bar();
    Draw_DimScreen();
    const char* text = scr.dialog_text ? scr.dialog_text : "";
    int y = static_cast<int>(vid.height * 0.35f);
    for (;;) {
        int length = 0;
        while (length < DIALOG_LINE && text[length] && text[length] != '\n') ++length;
        int x = (vid.width - length * 8) / 2;
        for (int j = 0; j < length; ++j) Draw_Char(x + j * 8, y, static_cast<unsigned char>(text[j]));
        y += 8;
        text += length;
        if (!*text) break;
        if (*text == '\n') ++text;
    }
}

// Fills the border around a reduced view. On a 640x480 screen with viewsize 50 the view is 320x240
// at (160, 120): the top strip is 120 high, and the bottom one runs from 360 to 432, where the
// 48-pixel status bar begins.
void DrawTiles() {
    const ViewRect& v = scr_vrect;
    if (v.x > 0) {
        Draw_TileRect(0, v.y, v.x, v.height);
        Draw_TileRect(v.x + v.width, v.y, vid.width - (v.x + v.width), v.height);
    }
    if (v.y > 0) Draw_TileRect(0, 0, vid.width, v.y);
    int below = v.y + v.height;
    if (below < vid.height - scr.sb_lines) Draw_TileRect(0, below, vid.width, vid.height - scr.sb_lines - below);
}

void FrameCounter() {
    if (scr.show_fps->value == 0 && fpscroak.value == 0) return;
    // Client time can jump back, for example when a new level starts. Without this reset the
    // counter would freeze until the clock caught up with the old deadline.
    if (scr.fps_next > R_ClientTime() + 1) scr.fps_next = R_ClientTime() + 0.1;
    double now = host_realtime;
    if (R_ClientTime() >= scr.fps_next) {
        double step = now - scr.fps_last_real;
        // The rate comes from the latest frame alone, not an average: 0.016 s gives 62.5, rounded
        // to 63. A zero step shows 0 instead of dividing by zero.
        int fps = step > 0 ? static_cast<int>(1 / step + 0.5) : 0;
        snprintf(scr.fps_text, sizeof scr.fps_text, "%3i FPS", fps);
        scr.fps_next = R_ClientTime() + 0.1;
        if (fps < fpscroak.value) Con_Print(" %d FPS, %.0f Croak\n", fps, fpscroak.value);
    }
    // Updated on each counted frame, not just when the text changes, so that step spans one frame.
    scr.fps_last_real = now;
    if (scr.show_fps->value != 0) Draw_Text(vid.width - 64, 0, scr.fps_text);
}

// Everything over the view; false when the frame's drawing ends early.
void Draw2D() {
    // The cases are tried in order and the first match ends the layer, so dialogs, loading and
    // intermission screens appear without the console or menu. The later calls paint over the
    // earlier ones: status bar, overlays, console, then the menu on top.
    if (con_forcedup && scr_hooks.local_server()) {
        DrawLoadingScreen();
        return;
    }
    if (scr.drawing_dialog) {
        DrawDialog();
        return;
    }
    if (scr.drawing_loading) {
        DrawLoadingScreen();
        return;
    }
    // Needs key_game, so opening the console or menu during an intermission falls through to the
    // normal path, which can draw them.
    if (*r_client.intermission == 1 && key_dest == key_game) {
        scr_hooks.draw_intermission();
        return;
    }
    if (*r_client.intermission == 2 && key_dest == key_game) {
        scr_hooks.draw_finale();
        CheckDrawCenterString();
        return;
    }
    float crosshair = scr.crosshair->value;
    if (crosshair > 10) {
        Cvar_Set("crosshair", "0");
        return;
    }
    if (crosshair > 0) Draw_CrosshairMark(static_cast<int>(crosshair) - 1);
    if (r_client.connected() && !r_client.demo_playing() && host_realtime - *r_client.last_received_message >= NET_LAG) {
        Draw_Picture(scr_vrect.x + 64, scr_vrect.y, scr.net);
    }
    // The streak is counted even with the icon switched off. One slow frame is not enough: the
    // icon needs three in a row of 0.1 s or more.
    if (host_step >= 0.1) {
        ++scr.turtle_count;
    } else {
        scr.turtle_count = 0;
    }
    if (scr_showturtle.value != 0 && scr.turtle_count >= 3) Draw_Picture(scr_vrect.x, scr_vrect.y, scr.turtle);
    if (scr_showpause.value != 0 && *r_client.paused) {
        // Centred in the area above a full 48-pixel status bar, whatever the bar's current height.
        const Picture* pause = Draw_CachePic("gfx/pause.lmp");
        Draw_Picture((vid.width - pause->width) / 2, (vid.height - 48 - pause->height) / 2, pause);
    }
    CheckDrawCenterString();
    scr_hooks.draw_status_bar();
    DrawOverlays();
    if (scr.con_current > 0) {
        Con_DrawPanel(static_cast<int>(scr.con_current), true);
    } else if (key_dest == key_game || key_dest == key_message) {
        con_shown_lines = 0;
        Con_DrawNotifyLines();
    }
    scr_hooks.draw_menu();
}

// Steps may pass 120 here; SCR_ComputeViewRect pulls the value back into 30 to 120 at the next
// refresh. SizeDown_f relies on the same clamp.
void SizeUp_f() {
    Cvar_SetNumber("viewsize", scr_viewsize.value + 10);
    scr.recompute = true;
}

void SizeDown_f() {
    Cvar_SetNumber("viewsize", scr_viewsize.value - 10);
    scr.recompute = true;
}

constexpr int TGA_HEADER = 18;

// A free name in screenies/: PNG shots take the date and time (with -2, -3... when
// the second already has one), TGA shots the first free KavriNN.tga. False when none is free.
bool ScreenShotName(const char* folder, bool png, char* name, size_t size) {
    char stamp[32] = "shot";
    if (png) {
        time_t now = time(nullptr);
        struct tm local;
        if (Plat_LocalTime(now, &local)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    }
    // Tries 100 names. A PNG stamp is used bare first and then with -2 up to -100; TGA names run
    // from 00 to 99.
    for (int i = 0; i < 100; ++i) {
        if (png) {
            if (i == 0) snprintf(name, size, "vrenk-%s.png", stamp);
            else snprintf(name, size, "vrenk-%s-%d.png", stamp, i + 1);
        } else {
            snprintf(name, size, "Kavri%02d.tga", i);
        }
        char path[MAX_OSPATH + 96];
        snprintf(path, sizeof path, "%s/%.63s", folder, name);
        if (!Plat_IsReadableFile(path)) return true;
    }
    return false;
}

// The window's last frame (the back buffer still holds it after the swap): a PNG by
// default, `screenshot tga` an uncompressed 24-bit TGA with rows from the bottom. A build
// without the image libraries (the Windows one) writes the TGA either way.
void ScreenShot_f() {
    if (!R_HasContext()) return;
    const bool png = VRENK_HAVE_IMAGE_LIBS && Str_CompareNoCase(Cmd_Arg(1), "tga") != 0;
    char folder[MAX_OSPATH + 16];
    snprintf(folder, sizeof folder, "%s/screenies", fs_gamedir);
    Plat_MakeDirectory(folder);
    char name[64];
    if (!ScreenShotName(folder, png, name, sizeof name)) {
        Con_Print(png ? "SCR_ScreenShot_f: Couldn't create a PNG file\n" : "SCR_ScreenShot_f: Couldn't create a TGA file\n");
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
    // TGA stores 16-bit sizes low byte first: a width of 1920 becomes 128 and 7. The header bytes
    // left at zero by calloc include the descriptor, which means rows start at the bottom, as
    // glReadPixels delivers them.
    buffer[12] = static_cast<uint8_t>(w & 0xFF);
    buffer[13] = static_cast<uint8_t>(w >> 8);
    buffer[14] = static_cast<uint8_t>(h & 0xFF);
    buffer[15] = static_cast<uint8_t>(h >> 8);
    buffer[16] = 24;
    // GL pads rows to 4 bytes by default. A 641-pixel row is 1923 bytes and would take 1924,
    // skewing the picture and running past the buffer.
    rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    rgl.ReadBuffer(GL_BACK);
    rgl.ReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, buffer + TGA_HEADER);
    if (png) {
        size_t encoded_size = 0;
        uint8_t* encoded = PNG_Encode(buffer + TGA_HEADER, w, h, &encoded_size);
        free(buffer);
        // COM_WriteFile takes its length as an int, so a larger result is refused before the cast.
        // The encoder's memory belongs to this function and is freed on each path.
        if (!encoded || encoded_size > 0x7FFFFFFF) {
            Con_Print("SCR_ScreenShot_f: Couldn't encode the PNG file\n");
            free(encoded);
            return;
        }
        if (COM_WriteFile(Str_Format("screenies/%s", name), encoded, static_cast<int>(encoded_size))) {
            Con_Print("Wrote %s\n", name);
        }
        free(encoded);
        return;
    }
    // TGA wants blue first while the pixels were read red first, so the outer two bytes of each
    // pixel are swapped in place.
    for (size_t p = TGA_HEADER; p + 2 < size; p += 3) {
        uint8_t red = buffer[p];
        buffer[p] = buffer[p + 2];
        buffer[p + 2] = red;
    }
    if (COM_WriteFile(Str_Format("screenies/%s", name), buffer, static_cast<int>(size))) Con_Print("Wrote %s\n", name);
    free(buffer);
}

}  // namespace

// Must run once the console, variables and WAD pictures can be used. The initialized flag is set
// last, because SCR_Refresh draws nothing until then.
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
    Cmd_AddCommand("screenshot", ScreenShot_f);
    Cmd_AddCommand("sizeup", SizeUp_f);
    Cmd_AddCommand("sizedown", SizeDown_f);
    scr = {};
    scr.crosshair = Shared(&scr_crosshair_own);
    scr.centertime = Shared(&scr_centertime_own);
    scr.printspeed = Shared(&scr_printspeed_own);
    scr.show_fps = Shared(&scr_show_fps_own);
    scr.ram = Draw_WadPicture("ram");
    scr.net = Draw_WadPicture("net");
    scr.turtle = Draw_WadPicture("turtle");
    Con_SetServices({
        .connected = ClientConnected,
        .console_allowed = nullptr,
        .open_main_menu = OpenMainMenu,
        .end_loading_plaque = SCR_HideLoadingPlaque,
    });
    scr.recompute = true;
    scr.initialized = true;
}

// Before SCR_Start this returns the neutral 1, and the function below returns 0, so they can be
// called early.
float SCR_Brightness() { return scr.initialized ? scr_brightness.value : 1; }
float SCR_ExtraBrightness() { return scr.initialized ? scr_dbrightness.value : 0; }

// Stores a copy cut to SCR_CENTER_SIZE, so the caller's buffer may go away. Lines are counted in
// the copy: "One\nTwo" counts 2, and an empty text counts 1. Before SCR_Start there is no
// scr_centertime yet, so 2 seconds are used.
void SCR_SetCenterText(const char* text) {
    if (!text) text = "";
    Str_CopyBounded(scr.center, text, sizeof scr.center);
    scr.center_time_off = scr.centertime ? scr.centertime->value : 2;
    scr.center_start = R_ClientTime();
    if (print_center_to_console.value != 0) Con_Print("%s\n", scr.center);
    scr.center_lines = 1;
    for (const char* c = scr.center; *c; ++c) {
        if (*c == '\n') ++scr.center_lines;
    }
}

const char* SCR_CenterText() { return scr.center; }
void SCR_DrawCenterPrint() { DrawCenterString(); }
float SCR_CenterTimeLeft() { return scr.center_time_off > 0 ? scr.center_time_off : 0; }
int SCR_StatusBarLines() { return scr.sb_lines; }
float SCR_ConsoleHeight() { return scr.con_current; }
bool SCR_LoadingPlaqueUp() { return scr.disabled_for_loading; }

// Draws one last frame with the plaque and then freezes updates, so it stays visible during the
// load. The freeze must come after the refresh, which would otherwise return without drawing.
// Sounds stop even when there is no signed-on connection and no plaque follows.
void SCR_ShowLoadingPlaque() {
    scr_hooks.stop_sounds();
    if (!r_client.connected() || !r_client.signed_on()) return;
    Con_ForgetNotify();
    scr.center_time_off = 0;
    scr.con_current = 0;
    scr.drawing_loading = true;
    SCR_Refresh();
    scr.drawing_loading = false;
    scr.disabled_for_loading = true;
    scr.disabled_time = host_realtime;
}

void SCR_HideLoadingPlaque() {
    scr.disabled_for_loading = false;
    Con_ForgetNotify();
}

// Draws the question once and blocks until it is answered; only y returns true. With no screen to
// ask on, the answer is yes. The last key is cleared first so that an earlier press cannot answer,
// and the final refresh removes the box.
bool SCR_AskYesNo(const char* text) {
    if (r_client.dedicated() || !R_HasContext()) return true;
    scr.dialog_text = text;
    scr.drawing_dialog = true;
    SCR_Refresh();
    scr.drawing_dialog = false;
    scr_hooks.stop_sounds();
    // Keys are read until y, n or Escape; key_count below 0 keeps them from their bindings.
    key_lastpress = 0;
    do {
        key_count = -1;
        Sys_PumpEvents();
        Plat_SleepMs(10);
    } while (key_lastpress != 'y' && key_lastpress != 'n' && key_lastpress != K_ESCAPE);
    key_count = 0;
    SCR_Refresh();
    return key_lastpress == 'y';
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
    // Recorded after the clamps, so SCR_Refresh compares against the values in use and does not
    // recompute without need.
    scr.last_fov = scr_fov.value;
    scr.last_viewsize = scr_viewsize.value;
    scr.last_intermission = *r_client.intermission;
    scr.recompute = false;
    vid.recalc_refdef = false;

    float size = *r_client.intermission ? 120 : scr_viewsize.value;
    // 120 and above hides the status bar, 110 leaves 24 pixels of it, and anything lower shows all
    // 48. This must be read before size is cut to 100 below.
    scr.sb_lines = size >= 120 ? 0 : size >= 110 ? 24 : 48;
    bool full = false;
    if (scr_viewsize.value >= 100 || *r_client.intermission) {
        full = true;
        size = 100;
    }
    if (*r_client.intermission) scr.sb_lines = 0;
    // On a 640x480 screen, viewsize 50 gives a 320x240 view at (160, 120). From 100 up the view
    // fills the screen, and the status bar is drawn over it.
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
    // The view's shape in window pixels (the virtual screen may be stretched).
    double pixel_aspect = 1;
    if (scr_window.width > 0 && scr_window.height > 0 && vid.width > 0 && vid.height > 0) {
        // A 640x480 virtual screen in a 1920x1080 window is stretched 3 times across and 2.25
        // down, a ratio of 1.333. The width then counts as 853 against 480, which is the window's
        // true 16:9 shape.
        pixel_aspect = (static_cast<double>(scr_window.width) / vid.width) /
                       (static_cast<double>(scr_window.height) / vid.height);
    }
    SCR_FieldOfView(fov_x, width * pixel_aspect, height, &scr_vrect.fov_x, &scr_vrect.fov_y);
}

void SCR_FieldOfView(float fov, double width, double height, float* fov_x, float* fov_y) {
    // `fov` is the horizontal angle of a 4:3 view. A wider view keeps that view's
    // vertical angle and sees more at the sides; a 4:3 or narrower one keeps the
    // horizontal angle.
    const double half = std::tan(fov / 360 * M_PI);
    // With fov 90 at 16:9, half is 1 and vertical 0.75, giving about 106.3 degrees across and 73.7
    // down. At exactly 4:3 the lower branch gives 90 and the same 73.7, so the two meet without a
    // jump.
    if (height > 0 && width * 3 > height * 4) {
        const double vertical = half * 3 / 4;
        *fov_x = static_cast<float>(std::atan(vertical * width / height) * 360 / M_PI);
        *fov_y = static_cast<float>(std::atan(vertical) * 360 / M_PI);
        return;
    }
    double x = width / half;
    *fov_x = fov;
    *fov_y = static_cast<float>(std::atan(height / x) * 360 / M_PI);
}

// Draws and presents one frame. The order matters: the window size feeds the view rectangle,
// PlaceConsole decides whether there is a view to draw, and the 2D layer goes over it.
void SCR_Refresh() {
    if (!scr.initialized || !R_HasContext() || plat_window.skip_update) return;
    vid.numpages = 2 + static_cast<int>(gl_triplebuffer.value);
    if (scr.disabled_for_loading) {
        // While a level loads, nothing is redrawn, so the plaque stays up. After more than 60
        // seconds updates resume, so a stuck load does not leave the window frozen.
        if (host_realtime - scr.disabled_time <= LOADING_TIMEOUT) return;
        scr.disabled_for_loading = false;
        Con_Print("load failed.\n");
    }
    if (!con_ready) return;
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    Con_FitWidth(vid.width);
    if (scr.recompute || vid.recalc_refdef || scr_fov.value != scr.last_fov ||
        scr_viewsize.value != scr.last_viewsize || *r_client.intermission != scr.last_intermission) {
        SCR_ComputeViewRect();
    }
    PlaceConsole();
    // Until a level is up the console covers the screen over a cleared frame.
    if (!con_forcedup && r_client.connected()) {
        r_client.draw_view();
    } else {
        rgl.Viewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
        rgl.ClearColor(0, 0, 0, 0);
        rgl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    GL_Setup2D();
    // With the console forced up no view was drawn, so there is no border to fill.
    if (!con_forcedup) DrawTiles();
    Draw2D();
    FrameCounter();
    Draw_Flush();
    r_client.update_blend();
    GL_FrameEnd();
}
