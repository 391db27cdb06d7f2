// The SDL window backend: the window and its GL context, display modes, the
// event pump that turns SDL events into key events (by physical scan code, US
// layout), mouse buttons, wheel and window state, the clipboard, message boxes,
// the cursor and relative mouse, and the joystick. The only code that includes SDL.
#include "platform/platform.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

// Shared by the whole backend: SdlPump writes the focus, mouse and cursor fields as events arrive,
// and the query functions hand them out later without asking SDL. A null handle or a cleared flag
// means that part is not open, and the functions below test for that before they call SDL.
struct SdlState {
    bool video_up;             // the video subsystem is initialised
    bool offscreen;            // a driver without focus: the window counts as always active
    SDL_Window* window;
    SDL_GLContext context;
    bool focused;
    bool minimized;
    int mouse_bits;            // button bits: 1 left, 2 right, 4 middle
    int relative_x, relative_y;  // relative motion summed since it was last read
    int cursor_x, cursor_y;    // cursor in window coordinates: the last motion event or warp
    SDL_Joystick* joystick;
    SDL_GameController* controller;  // set when the joystick is a known gamepad
    // SdlStop detaches by this index; -1 is the mark for none because 0 is a valid device index.
    int joystick_virtual;      // device index of the test's virtual joystick, or -1
    SDL_Joystick* virtual_handle;  // the test's own handle on it
    // Zero width means no size is remembered, and ToggleFullscreen then leaves the size alone.
    int windowed_width, windowed_height;  // the window's size before Alt+Enter made it fullscreen
};

SdlState sdl = {.video_up = false, .offscreen = false, .window = nullptr, .context = nullptr, .focused = false,
                .minimized = false, .mouse_bits = 0, .relative_x = 0, .relative_y = 0, .cursor_x = 0, .cursor_y = 0,
                .joystick = nullptr, .controller = nullptr, .joystick_virtual = -1, .virtual_handle = nullptr,
                .windowed_width = 0, .windowed_height = 0};

// Physical key positions (US layout) to key numbers; 0 means no translation.
int TranslateScancode(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return 'a' + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return 135 + (code - SDL_SCANCODE_F1);
    switch (code) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH: return '\\';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_BACKSPACE: return 127;
    // The keypad digits, 5 excepted, share the numbers of the arrow and navigation keys whatever
    // Num Lock says, because only the physical position is looked at.
    case SDL_SCANCODE_UP: case SDL_SCANCODE_KP_8: return 128;
    case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_2: return 129;
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_KP_4: return 130;
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_KP_6: return 131;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 132;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 133;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 134;
    case SDL_SCANCODE_INSERT: case SDL_SCANCODE_KP_0: return 147;
    case SDL_SCANCODE_DELETE: case SDL_SCANCODE_KP_PERIOD: return 148;
    case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_KP_3: return 149;
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_KP_9: return 150;
    case SDL_SCANCODE_HOME: case SDL_SCANCODE_KP_7: return 151;
    case SDL_SCANCODE_END: case SDL_SCANCODE_KP_1: return 152;
    case SDL_SCANCODE_KP_DIVIDE: return '/';
    case SDL_SCANCODE_KP_MULTIPLY: return '*';
    case SDL_SCANCODE_KP_MINUS: return '-';
    case SDL_SCANCODE_KP_PLUS: return '+';
    case SDL_SCANCODE_KP_5: return '5';
    case SDL_SCANCODE_PAUSE: return 255;
    default: return 0;
    }
}

// A result of 0 makes SdlPump drop the event, so an unlisted button never disturbs the mask.
int ButtonBit(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    default: return 0;  // the extra buttons are not used
    }
}

// Works out activity afresh from the stored flags, so the caller must update focused or minimized
// first. A minimised window is reported inactive even when it has the focus or the driver is an
// offscreen one.
void ReportWindowState() {
    bool active = sdl.offscreen || sdl.focused;
    plat_events.activate(active && !sdl.minimized, sdl.minimized);
}

// ---- backend operations ----

bool SdlStart() {
    // A repeated call succeeds without a second SDL_InitSubSystem; SDL counts those calls, and
    // SdlStop gives back just one.
    if (sdl.video_up) return true;
    // Without this hint SDL may minimise a fullscreen window when it loses the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // SDL's own handlers turn SIGINT and SIGTERM into a quit event, so they end
    // the program through the same confirmation and shutdown as closing the window.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        return false;
    }
    sdl.video_up = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    // These drivers have no desktop to give the window focus, so ReportWindowState must not wait
    // for a focus event.
    sdl.offscreen = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    SDL_StopTextInput();
    return true;
}

// The context goes before the window it was made for. Clearing both pointers lets this run again,
// or after an open that failed halfway, without effect.
void SdlCloseWindow() {
    if (sdl.context) SDL_GL_DeleteContext(sdl.context);
    if (sdl.window) SDL_DestroyWindow(sdl.window);
    sdl.context = nullptr;
    sdl.window = nullptr;
}

void SdlJoyClose() {
    // A joystick taken from a controller belongs to that controller and is closed with it, so just
    // one of the two handles may be closed here.
    if (sdl.controller) SDL_GameControllerClose(sdl.controller);
    else if (sdl.joystick) SDL_JoystickClose(sdl.joystick);
    sdl.controller = nullptr;
    sdl.joystick = nullptr;
}

// Everything that uses a subsystem is released before that subsystem is shut down: first the
// window and the joystick handles, then the virtual device, then SDL's parts.
void SdlStop() {
    SdlCloseWindow();
    SdlJoyClose();
    if (sdl.virtual_handle) SDL_JoystickClose(sdl.virtual_handle);
    sdl.virtual_handle = nullptr;
    if (sdl.joystick_virtual >= 0) SDL_JoystickDetachVirtual(sdl.joystick_virtual);
    sdl.joystick_virtual = -1;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    if (sdl.video_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl.video_up = false;
}

// Alt+Enter: the window goes to the whole desktop and back. The window and its
// GL context stay (textures, lightmaps and buffers with them); the frame reads
// the drawable size each time, so the view follows the new size.
void ToggleFullscreen() {
    if (!sdl.window) return;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this test is true
    // for both kinds of fullscreen.
    bool full = (SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN) != 0;
    // The size has to be read before the switch; afterwards SDL would report the fullscreen size.
    if (!full) SDL_GetWindowSize(sdl.window, &sdl.windowed_width, &sdl.windowed_height);
    if (SDL_SetWindowFullscreen(sdl.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        fprintf(stderr, "SDL fullscreen switch: %s\n", SDL_GetError());
        return;
    }
    // Without a window manager nothing gives the window its old size back.
    if (full && sdl.windowed_width > 0) SDL_SetWindowSize(sdl.window, sdl.windowed_width, sdl.windowed_height);
    printf("%s\n", full ? "Window mode" : "Fullscreen desktop mode");
    fflush(stdout);
}

bool IsAltEnter(const SDL_KeyboardEvent& key) {
    return (key.keysym.scancode == SDL_SCANCODE_RETURN || key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
           (key.keysym.mod & KMOD_ALT) != 0;
}

// Drains SDL's queue and passes each event on through plat_events. The result is false only when
// close_request accepts a quit; events still queued at that point stay there. With video down
// there is nothing to poll and the program keeps running.
bool SdlPump() {
    if (!sdl.video_up) return true;
    SDL_Event e;
    bool keep_running = true;
    while (SDL_PollEvent(&e)) {
        plat_window.skip_update = false;
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The switch takes the Enter of Alt+Enter; the engine sees only the Alt.
            if (IsAltEnter(e.key)) {
                // Holding the keys down produces repeats, which would otherwise flip the mode over
                // and over.
                if (e.type == SDL_KEYDOWN && !e.key.repeat) ToggleFullscreen();
                break;
            }
            // A key without a translation is still reported, but by its raw SDL scan code and
            // through a separate callback.
            int key = TranslateScancode(e.key.keysym.scancode);
            if (key) plat_events.key(key, e.type == SDL_KEYDOWN);
            else plat_events.untranslated_key(e.key.keysym.scancode);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int bit = ButtonBit(e.button.button);
            if (!bit) break;
            // The handler gets the whole mask, not the change: left down sends 1, right down as
            // well sends 3, and left up then sends 2.
            if (e.type == SDL_MOUSEBUTTONDOWN) sdl.mouse_bits |= bit;
            else sdl.mouse_bits &= ~bit;
            plat_events.mouse_buttons(sdl.mouse_bits);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int y = e.wheel.y;
            // With reversed scrolling SDL delivers the opposite sign; turning it back keeps one
            // meaning for the direction.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
            plat_events.mouse_wheel(y);
            break;
        }
        case SDL_MOUSEMOTION:
            sdl.cursor_x = e.motion.x;
            sdl.cursor_y = e.motion.y;
            // Several motion events can arrive in one pump, so the steps are added up until
            // SdlRelativeMotion collects them. Outside relative mode only the cursor position
            // counts.
            if (SDL_GetRelativeMouseMode()) {
                sdl.relative_x += e.motion.xrel;
                sdl.relative_y += e.motion.yrel;
            }
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                sdl.focused = true;
                ReportWindowState();
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                // Under an offscreen driver the window counts as active at all times, so a loss of
                // focus must not reach the engine.
                if (sdl.offscreen) break;
                sdl.focused = false;
                ReportWindowState();
                plat_events.focus_lost();
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                sdl.minimized = true;
                ReportWindowState();
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
                sdl.minimized = false;
                ReportWindowState();
                break;
            default:
                break;
            }
            break;
        case SDL_QUIT:
            // Closing the (only) window arrives here too, after its window event.
            if (plat_events.close_request()) keep_running = false;
            break;
        default:
            break;
        }
        // The break statements above leave only the switch; this one leaves the polling loop.
        if (!keep_running) break;
    }
    return keep_running;
}

// A null event pointer makes SDL wait without taking the event off the queue, so the next SdlPump
// still finds it. Without video there are no events to wait for and the call is a plain sleep.
void SdlWait(int ms) {
    if (sdl.video_up) SDL_WaitEventTimeout(nullptr, ms);
    else Plat_SleepMs(ms);
}

void SdlMessageBox(const char* caption, const char* text) {
    if (!Plat_MessageBoxesAllowed(sdl.video_up)) return;
    // A fullscreen window could cover the box, so the window leaves that state first. It is not
    // put back afterwards.
    if (sdl.window && (SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN)) SDL_SetWindowFullscreen(sdl.window, 0);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, sdl.window);
}

// Where no box may be shown, or SDL fails to show one, the answer is yes, so a question nobody can
// see does not block the caller. If the box goes away without a button being chosen, SDL reports
// -1, which counts as no.
bool SdlConfirm(const char* caption, const char* text) {
    if (!Plat_MessageBoxesAllowed(sdl.video_up)) return true;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData data = {SDL_MESSAGEBOX_WARNING, sdl.window, caption, text, 2, buttons, nullptr};
    int chosen = 1;
    if (SDL_ShowMessageBox(&data, &chosen) != 0) return true;
    return chosen == 1;
}

// Lists the modes of display 0, at most max of them, and returns how many entries were filled. A
// mode SDL cannot describe is skipped without leaving a gap, because used advances only after a
// success.
int SdlListModes(PlatDisplayMode* out, int max) {
    if (!sdl.video_up) return 0;
    int count = SDL_GetNumDisplayModes(0);
    int used = 0;
    for (int i = 0; i < count && used < max; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        out[used].width = m.w;
        out[used].height = m.h;
        // SDL counts only the colour bits of a format with an unused byte, 24 for RGB888, though
        // each pixel takes 4 bytes. Such modes are given as 32; a 16-bit 565 mode stays 16.
        out[used].bpp = SDL_BYTESPERPIXEL(m.format) == 4 ? 32 : static_cast<int>(SDL_BITSPERPIXEL(m.format));
        ++used;
    }
    return used;
}

// On failure neither output is written, so the caller must check the result before using them.
bool SdlDesktopMode(PlatDisplayMode* out, bool* indexed) {
    SDL_DisplayMode m;
    if (!sdl.video_up || SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
    out->width = m.w;
    out->height = m.h;
    out->bpp = SDL_BYTESPERPIXEL(m.format) == 4 ? 32 : static_cast<int>(SDL_BITSPERPIXEL(m.format));
    *indexed = SDL_ISPIXELFORMAT_INDEXED(m.format);
    return true;
}

// Applies to the current GL context, so one must exist and be current. A negative interval asks
// for adaptive sync. Failing to set 0 is passed over silently, and no failure here stops the
// window from opening.
void SetSwapInterval(int interval) {
    if (SDL_GL_SetSwapInterval(interval) == 0) return;
    // Adaptive sync falls back to waiting for every blank where the driver lacks it.
    if (interval < 0 && SDL_GL_SetSwapInterval(1) == 0) return;
    if (interval != 0) fprintf(stderr, "SDL swap interval %d: %s\n", interval, SDL_GetError());
}

// Switches the display to the request's exact size; false when it has no such mode.
bool EnterFullscreenMode(const PlatWindowRequest* request) {
    // SDL may answer with a larger mode when the exact one is missing: asked for 640x480 where the
    // smallest is 800x600, it offers 800x600, and the comparison rejects it. The zeroed fields
    // leave pixel format and refresh rate open. The mode is set on the window before it goes
    // fullscreen, as the switch uses the mode stored there.
    SDL_DisplayMode mode = {};
    mode.w = request->width;
    mode.h = request->height;
    SDL_DisplayMode closest;
    return SDL_GetClosestDisplayMode(0, &mode, &closest) && closest.w == mode.w && closest.h == mode.h &&
           SDL_SetWindowDisplayMode(sdl.window, &closest) == 0 &&
           SDL_SetWindowFullscreen(sdl.window, SDL_WINDOW_FULLSCREEN) == 0;
}

// A mode change with the window open: the same window takes the new size and
// state, so its GL context and everything in it stay.
int ChangeWindow(const PlatWindowRequest* request) {
    // Leaving fullscreen first means the position and size set below act on an ordinary window,
    // whichever state it was in.
    if (SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(sdl.window, 0);
    SDL_SetWindowTitle(sdl.window, request->title);
    // Without a window manager nothing moves a window that goes fullscreen to the
    // display's corner.
    if (request->fullscreen) SDL_SetWindowPosition(sdl.window, 0, 0);
    if (request->fullscreen && request->desktop) {
        if (SDL_SetWindowFullscreen(sdl.window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return PLAT_WINDOW_FULLSCREEN_FAILED;
    } else if (request->fullscreen) {
        // The window gets the requested size before the display is switched to the mode of that
        // size.
        SDL_SetWindowSize(sdl.window, request->width, request->height);
        if (!EnterFullscreenMode(request)) return PLAT_WINDOW_FULLSCREEN_FAILED;
    } else {
        SDL_SetWindowBordered(sdl.window, SDL_TRUE);
        SDL_SetWindowSize(sdl.window, request->width, request->height);
        SDL_SetWindowPosition(sdl.window, request->x, request->y);
    }
    SetSwapInterval(request->swap_interval);
    // The size remembered by ToggleFullscreen belongs to the previous mode. If it stayed, a later
    // return from fullscreen could bring that old size back.
    sdl.windowed_width = sdl.windowed_height = 0;
    SDL_RaiseWindow(sdl.window);
    // Set only when the whole change has succeeded; the failing paths return before it.
    plat_window.context_kept = true;
    return PLAT_WINDOW_OK;
}

// With a window and context already there the work goes to ChangeWindow. Otherwise the steps are
// window, display mode, context, swap interval, black frame, show. From the window on, each
// failing step closes what was opened and returns its own code, so no half-open state remains.
int SdlOpenWindow(const PlatWindowRequest* request) {
    if (sdl.window && sdl.context) return ChangeWindow(request);
    SdlCloseWindow();
    // SDL chooses the pixel format while creating the window, so the attributes must be set before
    // that. The sizes are minimums; a deeper format may be given.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    // The window stays hidden until it has been cleared, so its undefined first contents are not
    // seen.
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    // For an exact mode the window begins as a borderless one, and EnterFullscreenMode makes it
    // fullscreen once it exists.
    if (request->fullscreen) flags |= request->desktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_BORDERLESS;
    int x = request->fullscreen ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : request->x;
    int y = request->fullscreen ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : request->y;
    sdl.window = SDL_CreateWindow(request->title, x, y, request->width, request->height, flags);
    if (!sdl.window) {
        // With OpenGL asked for, a failure usually means no matching GL visual.
        fprintf(stderr, "SDL window: %s\n", SDL_GetError());
        // A second try without the OpenGL flag tells the two causes apart: if this plain window
        // opens, only the GL format was at fault; if it fails too, no window can be created at
        // all.
        SDL_Window* probe = SDL_CreateWindow(request->title, x, y, request->width, request->height, SDL_WINDOW_HIDDEN);
        if (probe) {
            SDL_DestroyWindow(probe);
            return PLAT_WINDOW_PIXEL_FORMAT_FAILED;
        }
        return PLAT_WINDOW_CREATE_FAILED;
    }
    if (request->fullscreen && !request->desktop && !EnterFullscreenMode(request)) {
        SdlCloseWindow();
        return PLAT_WINDOW_FULLSCREEN_FAILED;
    }
    sdl.context = SDL_GL_CreateContext(sdl.window);
    if (!sdl.context) {
        fprintf(stderr, "SDL GL context: %s\n", SDL_GetError());
        SdlCloseWindow();
        return PLAT_WINDOW_CONTEXT_FAILED;
    }
    if (SDL_GL_MakeCurrent(sdl.window, sdl.context) != 0) {
        SdlCloseWindow();
        return PLAT_WINDOW_MAKE_CURRENT_FAILED;
    }
    SetSwapInterval(request->swap_interval);
    // The window starts black.
    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(unsigned);
    // The two GL functions are fetched through SDL, which requires the context made current above.
    // If either is missing, the clear and the swap are skipped and the window still opens.
    auto clear_color = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
    if (clear_color && clear) {
        clear_color(0, 0, 0, 0);
        clear(0x00004000);  // the colour buffer
        SDL_GL_SwapWindow(sdl.window);
    }
    SDL_ShowWindow(sdl.window);
    SDL_RaiseWindow(sdl.window);
    SDL_SetWindowInputFocus(sdl.window);
    sdl.minimized = false;
    // No motion event has arrived yet, so the kept cursor position is given a first value here.
    SDL_GetMouseState(&sdl.cursor_x, &sdl.cursor_y);
    return PLAT_WINDOW_OK;
}

void* SdlGLProc(const char* name) { return sdl.video_up ? SDL_GL_GetProcAddress(name) : nullptr; }

void SdlSwap() {
    if (sdl.window) SDL_GL_SwapWindow(sdl.window);
}

// Both sizes are 0 when there is no window.
void SdlDrawableSize(int* width, int* height) {
    *width = *height = 0;
    if (sdl.window) SDL_GL_GetDrawableSize(sdl.window, width, height);
}

void SdlMinimize() {
    if (sdl.window) SDL_MinimizeWindow(sdl.window);
}

// The clipboard's UTF-8 as single bytes: Latin-1 characters stay, others become '?'.
bool SdlClipboard(char* out, int size) {
    if (!sdl.video_up || size <= 0) return false;
    // SDL returns an empty string both for an empty clipboard and for an error. Only the error
    // text separates them, so an older message must be wiped first.
    SDL_ClearError();
    char* text = SDL_GetClipboardText();
    if (!text) return false;
    if (!text[0] && SDL_GetError()[0]) {
        SDL_free(text);
        return false;
    }
    int used = 0;
    // One byte is held back for the terminator, so a size of 1 yields an empty string. Text that
    // does not fit is cut off, and the call still returns true.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && used < size - 1;) {
        unsigned c = *p;
        if (c < 0x80) {
            out[used++] = static_cast<char>(c);
            ++p;
        } else if ((c & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            // For example é is C3 A9: 3 shifted left by 6 is C0, and with 29 it makes E9, its
            // Latin-1 code. The bytes C5 91 give 151 hex, which is above 255 and becomes '?'.
            unsigned code = (c & 0x1F) << 6 | (p[1] & 0x3F);
            out[used++] = code < 256 ? static_cast<char>(code) : '?';
            p += 2;
        } else {
            // One '?' stands for the whole character: for the euro sign, E2 82 AC, the first byte
            // writes it and the loop below steps over the other two.
            out[used++] = '?';
            ++p;
            while ((*p & 0xC0) == 0x80) ++p;  // the rest of a longer sequence
        }
    }
    out[used] = 0;
    SDL_free(text);
    return true;
}

// The position is kept from motion events and warps rather than read from SDL,
// whose own state follows a warp only when the display reports it back; a frame
// in between would count the same motion twice.
void SdlMousePosition(int* x, int* y) {
    *x = sdl.cursor_x;
    *y = sdl.cursor_y;
}

// The new position is stored at once, so SdlMousePosition returns it even before SDL delivers a
// motion event for the warp.
void SdlMouseWarp(int x, int y) {
    if (!sdl.window) return;
    SDL_WarpMouseInWindow(sdl.window, x, y);
    sdl.cursor_x = x;
    sdl.cursor_y = y;
}

void SdlMouseCapture(bool capture) {
    if (sdl.window) SDL_SetWindowGrab(sdl.window, capture ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(capture ? SDL_DISABLE : SDL_ENABLE);
}

bool SdlMouseRelative(bool on) {
    if (!sdl.video_up) return false;
    // Motion collected before the switch is dropped in both directions, so it cannot show up as a
    // jump afterwards.
    sdl.relative_x = sdl.relative_y = 0;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// Reading empties the sums: a second call with no pump in between returns 0 and 0.
void SdlRelativeMotion(int* dx, int* dy) {
    *dx = sdl.relative_x;
    *dy = sdl.relative_y;
    sdl.relative_x = sdl.relative_y = 0;
}

// The count must agree with the bits ReadGamepad sets: 0 to 10 for the buttons, 11 and 12 for the
// triggers.
constexpr int GAMEPAD_BUTTONS = 13;  // eleven buttons, then the two triggers
// A trigger runs from 0 to 32767, so it counts as a button from about half its travel.
constexpr int GAMEPAD_TRIGGER_PRESSED = 16384;

// Takes the first device that opens, preferring the gamepad interface for one SDL has a mapping
// for. If a joystick is already open, the loop is skipped and that one is described again. The
// outputs are written only when PLAT_JOY_FOUND is returned.
int SdlJoyOpen(int* buttons, bool* has_pov, bool* gamepad) {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return PLAT_JOY_NO_DRIVER;
    // The state is polled by SdlJoyRead, so joystick events are kept out of the queue.
    SDL_JoystickEventState(SDL_IGNORE);
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count && !sdl.joystick; ++i) {
        if (SDL_IsGameController(i) && (SDL_WasInit(SDL_INIT_GAMECONTROLLER) || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)) {
            SDL_GameControllerEventState(SDL_IGNORE);
            sdl.controller = SDL_GameControllerOpen(i);
            if (sdl.controller) {
                sdl.joystick = SDL_GameControllerGetJoystick(sdl.controller);
                // The loop condition now sees a joystick and ends the search; a plain open of the
                // same device is not wanted.
                continue;
            }
        }
        // Reached for devices without a mapping, and also when a gamepad could not be opened as
        // one.
        sdl.joystick = SDL_JoystickOpen(i);
    }
    if (!sdl.joystick) return PLAT_JOY_NONE_VALID;
    *gamepad = sdl.controller != nullptr;
    if (sdl.controller) {
        *buttons = GAMEPAD_BUTTONS;
        *has_pov = true;
    } else {
        *buttons = SDL_JoystickNumButtons(sdl.joystick);
        *has_pov = SDL_JoystickNumHats(sdl.joystick) >= 1;
    }
    return PLAT_JOY_FOUND;
}

// The angle is in hundredths of a degree, clockwise from up, and 0xFFFF means centred. Diagonals
// are tested first, since up and right together would otherwise return 0 instead of 4500.
uint32_t HatAngle(bool up, bool right, bool down, bool left) {
    if (up && right) return 4500;
    if (right && down) return 13500;
    if (down && left) return 22500;
    if (left && up) return 31500;
    if (up) return 0;
    if (right) return 9000;
    if (down) return 18000;
    if (left) return 27000;
    return 0xFFFF;
}

void ReadGamepad(PlatJoyReading* out) {
    SDL_GameControllerUpdate();
    static constexpr SDL_GameControllerAxis axes[PLAT_JOY_AXES] = {
        SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
        SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
    };
    for (int i = 0; i < PLAT_JOY_AXES; ++i) {
        // Moves SDL's range of -32768 to 32767 up to 0 to 65535, so a centred stick reads 32768. A
        // trigger starts at 0 in SDL and therefore rests at 32768 too.
        out->axes[i] = static_cast<uint32_t>(SDL_GameControllerGetAxis(sdl.controller, axes[i]) + 32768);
    }
    out->buttons = 0;
    // SDL numbers these buttons 0 to 10, and the same number is the bit in the mask.
    for (int i = SDL_CONTROLLER_BUTTON_A; i <= SDL_CONTROLLER_BUTTON_RIGHTSHOULDER; ++i) {
        if (SDL_GameControllerGetButton(sdl.controller, static_cast<SDL_GameControllerButton>(i))) out->buttons |= 1u << i;
    }
    // Bits 11 and 12 are free because the directional pad is not put in the mask; it goes to pov
    // below.
    if (SDL_GameControllerGetAxis(sdl.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > GAMEPAD_TRIGGER_PRESSED) out->buttons |= 1u << 11;
    if (SDL_GameControllerGetAxis(sdl.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > GAMEPAD_TRIGGER_PRESSED) out->buttons |= 1u << 12;
    out->pov = HatAngle(SDL_GameControllerGetButton(sdl.controller, SDL_CONTROLLER_BUTTON_DPAD_UP),
                        SDL_GameControllerGetButton(sdl.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                        SDL_GameControllerGetButton(sdl.controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
                        SDL_GameControllerGetButton(sdl.controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT));
}

// Returns false and leaves the reading untouched when no joystick is open or the open one has been
// unplugged.
bool SdlJoyRead(PlatJoyReading* out) {
    if (!sdl.joystick || !SDL_JoystickGetAttached(sdl.joystick)) return false;
    if (sdl.controller) {
        ReadGamepad(out);
        return true;
    }
    SDL_JoystickUpdate();
    int axes = SDL_JoystickNumAxes(sdl.joystick);
    for (int i = 0; i < PLAT_JOY_AXES; ++i) {
        // An axis the device lacks reads as centred: with two axes, entries 2 and up are 32768.
        out->axes[i] = i < axes ? static_cast<uint32_t>(SDL_JoystickGetAxis(sdl.joystick, i) + 32768) : 32768u;
    }
    out->buttons = 0;
    int buttons = SDL_JoystickNumButtons(sdl.joystick);
    // The mask has 32 bits, so further buttons are left out; shifting by 32 or more would be
    // undefined.
    for (int i = 0; i < buttons && i < 32; ++i) {
        if (SDL_JoystickGetButton(sdl.joystick, i)) out->buttons |= 1u << i;
    }
    out->pov = 0xFFFF;
    if (SDL_JoystickNumHats(sdl.joystick) >= 1) {
        Uint8 hat = SDL_JoystickGetHat(sdl.joystick, 0);
        out->pov = HatAngle(hat & SDL_HAT_UP, hat & SDL_HAT_RIGHT, hat & SDL_HAT_DOWN, hat & SDL_HAT_LEFT);
    }
    return true;
}

}  // namespace

// The entries are matched by position, so their order must follow the members of PlatformBackend.
// Exchanging two functions of the same type, such as SdlSwap and SdlMinimize, would still compile.
const PlatformBackend plat_sdl = {
    "sdl",          SdlStart,          SdlStop,          SdlPump,           SdlWait,
    SdlMessageBox,  SdlConfirm,        SdlListModes,     SdlDesktopMode,    SdlOpenWindow,
    SdlCloseWindow, SdlGLProc,         SdlSwap,          SdlDrawableSize,   SdlMinimize,
    SdlClipboard,   SdlMousePosition,  SdlMouseWarp,     SdlMouseCapture,   SdlMouseRelative,
    SdlRelativeMotion, SdlJoyOpen,     SdlJoyRead,       SdlJoyClose,
    &plat_sdl_audio,
};

// ============================================================================
// Test seams: a virtual joystick and the clipboard, for the window tests
// ============================================================================

bool Plat_SdlAttachVirtualJoystick(int axes, int buttons, int hats, bool gamepad) {
    // The test holds its own handle, apart from the one SdlJoyOpen makes, so it can set the
    // device's state while the backend reads it. SdlStop closes the handle and detaches the
    // device.
    if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
    sdl.joystick_virtual = SDL_JoystickAttachVirtual(gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN,
                                                     axes, buttons, hats);
    if (sdl.joystick_virtual < 0) return false;
    sdl.virtual_handle = SDL_JoystickOpen(sdl.joystick_virtual);
    return sdl.virtual_handle != nullptr;
}

// Bit i of buttons drives button i, so button_count may be at most 32, and axes must hold
// axis_count values. A negative hat leaves the hat as it was. Nothing happens unless a virtual
// joystick was attached first.
void Plat_SdlSetVirtualJoystick(const int16_t* axes, int axis_count, uint32_t buttons, int button_count, int hat) {
    if (!sdl.virtual_handle) return;
    for (int i = 0; i < axis_count; ++i) SDL_JoystickSetVirtualAxis(sdl.virtual_handle, i, axes[i]);
    for (int i = 0; i < button_count; ++i) SDL_JoystickSetVirtualButton(sdl.virtual_handle, i, (buttons >> i) & 1);
    if (hat >= 0) SDL_JoystickSetVirtualHat(sdl.virtual_handle, 0, static_cast<Uint8>(hat));
}

bool Plat_SdlSetClipboard(const char* text) { return sdl.video_up && SDL_SetClipboardText(text) == 0; }

const PlatformBackend* Plat_WindowBackend() { return &plat_sdl; }
