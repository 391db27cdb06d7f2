// The Win32 window backend: the window class and procedure, the message pump
// and its wait, display modes and their changes, the WGL pixel format and
// context, key messages by scan code (US layout), mouse buttons and wheel, the
// cursor mouse and DirectInput's buffered mouse (-dinput, loaded at run time),
// the multimedia joystick, the clipboard and message boxes.
#include "platform/platform.h"

#include <windows.h>

#include <GL/gl.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/win32_dinput.h"

namespace {

constexpr const char* WINDOW_CLASS = "Corvanta";

// Window messages change these flags while Win32Pump dispatches them, and also inside calls such
// as ShowWindow or DestroyWindow, which send messages directly. The backend operations read them
// afterwards.
struct Win32State {
    bool video_up;             // the window class is registered
    HINSTANCE instance;
    HWND window;
    HDC dc;
    HGLRC context;
    HMODULE opengl;            // opengl32.dll, for the 1.1 entry points
    // Stays false for a borderless window over the desktop, since no display mode has to be
    // restored then.
    bool fullscreen;           // the display was switched to a mode
    bool focused;
    bool minimized;
    // Buttons held at the last report: 1 left, 2 right, 4 middle. Both window messages and
    // DirectInput reads update it through SetMouseBits.
    int mouse_bits;
    bool captured;
    bool relative;             // DirectInput's device is in use
    int relative_x, relative_y;
    bool quit;                 // WM_QUIT or a close that was confirmed
    // ---- joystick ----
    bool joy_open;
    UINT joy_id;
    int joy_buttons;
    bool joy_pov;
};

Win32State win = {};

// Scan codes of the US layout to key numbers (the extended bit ignored, so the
// keypad acts as the grey keys and right Ctrl and Alt as the left ones).
const uint8_t scan_to_key[128] = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 127, 9,     // 0x00
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  133, 'a', 's',   // 0x10
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 134, '\\', 'z', 'x', 'c', 'v', // 0x20
    'b', 'n', 'm', ',', '.', '/', 134, '*', 132, ' ', 0,   135, 136, 137, 138, 139,   // 0x30
    140, 141, 142, 143, 144, 255, 0,   151, 128, 150, '-', 130, '5', 131, '+', 152,   // 0x40
    129, 149, 147, 148, 0,   0,   0,   145, 146, 0,   0,   0,   0,   0,   0,   0,     // 0x50
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,     // 0x60
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,     // 0x70
};

// A minimized window is reported as inactive even if it still has the focus.
void ReportWindowState() { plat_events.activate(win.focused && !win.minimized, win.minimized); }

void SetMouseBits(int bits) {
    win.mouse_bits = bits;
    plat_events.mouse_buttons(bits);
}

void ToggleFullscreen();

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // Windows sends the SYS forms while Alt is held and for F10; handling both pairs alike gives
    // those keys ordinary events.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        // Bits 16 to 23 of lparam hold the scan code. The extended bit, 24, is left out, so keypad
        // Enter (0x011C0001) gives 0x1C like the main Enter.
        int scan = static_cast<int>((lparam >> 16) & 0xFF);
        // Alt+Enter switches between the window and the whole desktop; the
        // engine sees only the Alt.
        if (down && scan == 0x1C && (lparam & (1 << 29))) {
            // Bit 29 above says Alt is down; bit 30 says the key was already down, so holding
            // Alt+Enter toggles once rather than on each repeat.
            if (!(lparam & (1 << 30))) ToggleFullscreen();
            return 0;
        }
        // Codes past the table and those with a 0 entry go out as untranslated, on press and
        // release alike.
        int key = scan < 128 ? scan_to_key[scan] : 0;
        if (key) plat_events.key(key, down);
        else plat_events.untranslated_key(scan);
        return 0;  // F10 and Alt do not open the system menu
    }
    case WM_SYSCHAR:
        return 0;  // no beep for Alt combinations
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: {
        // wparam carries the state of all the buttons, not just the one that changed, so the mask
        // is rebuilt from nothing: left and right held give 3.
        int bits = 0;
        if (wparam & MK_LBUTTON) bits |= 1;
        if (wparam & MK_RBUTTON) bits |= 2;
        if (wparam & MK_MBUTTON) bits |= 4;
        // In relative mode Win32RelativeMotion reports the buttons, and doing it here as well
        // would mix two sources.
        if (!win.relative) SetMouseBits(bits);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // Only the direction is kept: one message is one step, whatever the size of its delta.
        plat_events.mouse_wheel(GET_WHEEL_DELTA_WPARAM(wparam) > 0 ? 1 : -1);
        return 0;
    case WM_ACTIVATE: {
        bool active = LOWORD(wparam) != WA_INACTIVE;
        win.minimized = HIWORD(wparam) != 0;
        win.focused = active;
        ReportWindowState();
        if (!active) plat_events.focus_lost();
        return 0;
    }
    // Other size messages, such as those about another window being maximized, leave the flag as
    // it was.
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED) win.minimized = true;
        else if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) win.minimized = false;
        ReportWindowState();
        return 0;
    case WM_CLOSE:
        // The message is not passed on to DefWindowProc, which would destroy the window. The flag
        // makes Win32Pump return false instead, with the window still there.
        if (plat_events.close_request()) win.quit = true;
        return 0;
    case WM_ERASEBKGND:
        return 1;  // GL draws every pixel
    default:
        return DefWindowProcA(hwnd, message, wparam, lparam);
    }
}

// ---- backend operations ----

bool Win32Start() {
    // Calling this again is harmless; registering the same class twice would fail.
    if (win.video_up) return true;
    win.instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    // Gives the window a device context of its own for life, so the one fetched in Win32OpenWindow
    // keeps its pixel format and stays usable for the GL context.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = win.instance;
    wc.hIcon = LoadIconA(win.instance, MAKEINTRESOURCEA(1));
    // Uses the stock application icon when the program has no icon resource 1.
    if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassA(&wc)) return false;
    win.opengl = LoadLibraryA("opengl32.dll");
    win.video_up = true;
    return true;
}

// Works from any stage of opening, which is why Win32OpenWindow calls it both first and on
// failure. The context is unbound and deleted before its device context is released, and that
// before the window is destroyed.
void Win32CloseWindow() {
    if (win.context) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(win.context);
    }
    if (win.window && win.dc) ReleaseDC(win.window, win.dc);
    if (win.window) DestroyWindow(win.window);
    // A null mode returns the display to the settings stored in the registry.
    if (win.fullscreen) ChangeDisplaySettingsA(nullptr, 0);
    win.context = nullptr;
    win.dc = nullptr;
    win.window = nullptr;
    win.fullscreen = false;
}

// The multimedia joystick interface has no handle to release, so forgetting the device is enough.
void Win32JoyClose() { win.joy_open = false; }

// The window goes first: a class cannot be unregistered while a window of it exists, and
// opengl32.dll is let go only after the context is deleted.
void Win32Stop() {
    Win32CloseWindow();
    Win32JoyClose();
    Win32_DirectInputStop();
    if (win.video_up) UnregisterClassA(WINDOW_CLASS, win.instance);
    if (win.opengl) FreeLibrary(win.opengl);
    win.opengl = nullptr;
    win.video_up = false;
}

// The window and its GL context stay; the frame reads the client size each
// time, so the view follows the new size.
void ToggleFullscreen() {
    static RECT windowed;
    static LONG windowed_style;
    // With a switched display mode there is no desktop-sized window to toggle to, so the request
    // is ignored.
    if (!win.window || win.fullscreen) return;
    LONG style = GetWindowLongA(win.window, GWL_STYLE);
    // The caption tells the two states apart: a window with one is in its windowed form, and its
    // place and style are saved for the way back.
    if (style & WS_CAPTION) {
        GetWindowRect(win.window, &windowed);
        windowed_style = style;
        // Fills the monitor that holds the window, or the nearest one, rather than always the
        // primary.
        HMONITOR monitor = MonitorFromWindow(win.window, MONITOR_DEFAULTTONEAREST);
        MONITORINFO mi = {sizeof mi, {}, {}, 0};
        GetMonitorInfoA(monitor, &mi);
        SetWindowLongA(win.window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        // SWP_FRAMECHANGED makes Windows apply the new style; without it the old frame could
        // remain. The size is a difference because a monitor's rectangle need not start at 0: 1920
        // to 3840 is 1920 wide.
        SetWindowPos(win.window, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                     mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_FRAMECHANGED);
        printf("Fullscreen desktop mode\n");
    } else {
        SetWindowLongA(win.window, GWL_STYLE, windowed_style);
        SetWindowPos(win.window, HWND_NOTOPMOST, windowed.left, windowed.top, windowed.right - windowed.left,
                     windowed.bottom - windowed.top, SWP_FRAMECHANGED);
        printf("Window mode\n");
    }
    fflush(stdout);
}

// Returns false once when the program should end, and true otherwise, even with no window class
// registered.
bool Win32Pump() {
    if (!win.video_up) return true;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Any message may mean that the picture has to be drawn again, so the arrival of one lifts
        // the skip.
        plat_window.skip_update = false;
        if (msg.message == WM_QUIT) {
            win.quit = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        // Once a close is confirmed the rest of the queue is left unread.
        if (win.quit) break;
    }
    if (win.quit) {
        // Cleared so that one request to quit is reported once; a later pump starts afresh.
        win.quit = false;
        return false;
    }
    return true;
}

void Win32Wait(int ms) {
    // Returns early when a message or input arrives, which keeps the window responsive during a
    // wait. The messages stay queued for Win32Pump.
    if (win.video_up) MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_ALLINPUT);
    else Plat_SleepMs(ms);
}

void Win32MessageBox(const char* caption, const char* text) {
    if (!Plat_MessageBoxesAllowed(win.video_up)) return;
    // The display goes back to the desktop mode first so that the box can be seen. Clearing the
    // flag keeps Win32CloseWindow from restoring it a second time.
    if (win.fullscreen) {
        ChangeDisplaySettingsA(nullptr, 0);
        win.fullscreen = false;
    }
    MessageBoxA(win.window, text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

bool Win32Confirm(const char* caption, const char* text) {
    // When boxes are not allowed the answer is yes, so an unattended run goes on.
    if (!Plat_MessageBoxesAllowed(win.video_up)) return true;
    // Only an explicit No refuses; a box that could not be shown returns 0 and counts as yes.
    return MessageBoxA(win.window, text, caption, MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) != IDNO;
}

// The display driver's modes of more than 14 bits per pixel, without repeats,
// that it accepts in a test switch.
int Win32ListModes(PlatDisplayMode* out, int max) {
    int used = 0;
    DEVMODEA dm;
    dm.dmSize = sizeof dm;
    // The room left is tested first, so `out` is never written past `max` entries.
    for (DWORD i = 0; used < max && EnumDisplaySettingsA(nullptr, i, &dm); ++i) {
        if (dm.dmBitsPerPel < 15 || dm.dmPelsWidth > 10000 || dm.dmPelsHeight > 10000) continue;
        // Windows lists a size and depth once for each refresh rate, and the rate is not part of
        // the result, so those entries would look the same.
        bool repeat = false;
        for (int j = 0; j < used && !repeat; ++j) {
            repeat = out[j].width == static_cast<int>(dm.dmPelsWidth) && out[j].height == static_cast<int>(dm.dmPelsHeight) &&
                     out[j].bpp == static_cast<int>(dm.dmBitsPerPel);
        }
        if (repeat) continue;
        dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        // CDS_TEST asks the driver whether it would take the mode without changing the display.
        // Only size and depth are named in dmFields, so the refresh rate is left open.
        if (ChangeDisplaySettingsA(&dm, CDS_TEST | CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) continue;
        out[used++] = {static_cast<int>(dm.dmPelsWidth), static_cast<int>(dm.dmPelsHeight), static_cast<int>(dm.dmBitsPerPel)};
    }
    return used;
}

bool Win32DesktopMode(PlatDisplayMode* out, bool* indexed) {
    DEVMODEA dm;
    dm.dmSize = sizeof dm;
    // These are the settings in force now: during a switched mode, that mode is what comes back.
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm)) return false;
    out->width = static_cast<int>(dm.dmPelsWidth);
    out->height = static_cast<int>(dm.dmPelsHeight);
    out->bpp = static_cast<int>(dm.dmBitsPerPel);
    *indexed = dm.dmBitsPerPel <= 8;
    return true;
}

// Win32Start must have run. The steps depend on each other: display mode, window, device context,
// pixel format, GL context, making it current. A failure undoes the earlier ones and returns the
// code of its step.
int Win32OpenWindow(const PlatWindowRequest* request) {
    Win32CloseWindow();
    if (!win.video_up) return PLAT_WINDOW_CREATE_FAILED;
    DWORD style;
    int x = request->x, y = request->y;
    int width = request->width, height = request->height;
    if (request->fullscreen) {
        style = WS_POPUP;
        // No mode is switched here; the requested size is used as it is, placed at the top left
        // corner.
        if (request->desktop) {
            x = y = 0;
        } else {
            DEVMODEA dm = {};
            dm.dmSize = sizeof dm;
            dm.dmPelsWidth = static_cast<DWORD>(request->width);
            dm.dmPelsHeight = static_cast<DWORD>(request->height);
            dm.dmBitsPerPel = static_cast<DWORD>(request->bpp);
            dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
            if (ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return PLAT_WINDOW_FULLSCREEN_FAILED;
            // Recorded before the window exists, so that a later failure also restores the display
            // through Win32CloseWindow.
            win.fullscreen = true;
            x = y = 0;
        }
    } else {
        // With no sizing border and no maximize box, the user cannot drag the window to another
        // size.
        style = WS_OVERLAPPED | WS_BORDER | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        RECT r = {0, 0, width, height};
        // Grows the wanted client area to the outer size with frame and caption. Left and top turn
        // negative, so the size is a difference: -3, -22, 643, 483 would give 646 by 505 for a 640
        // by 480 client.
        AdjustWindowRect(&r, style, FALSE);
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    // OpenGL windows need both clip styles. WS_VISIBLE is absent, so the window stays hidden until
    // it has been cleared to black.
    win.window = CreateWindowExA(0, WINDOW_CLASS, request->title, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, x, y, width,
                                 height, nullptr, nullptr, win.instance, nullptr);
    if (!win.window) {
        Win32CloseWindow();
        return PLAT_WINDOW_CREATE_FAILED;
    }
    win.dc = GetDC(win.window);
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 24;
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(win.dc, &pfd);
    // Windows lets a window's pixel format be set only once, and it must be set before the context
    // is made, so a failure gives up the whole window.
    if (!format || !SetPixelFormat(win.dc, format, &pfd)) {
        Win32CloseWindow();
        return PLAT_WINDOW_PIXEL_FORMAT_FAILED;
    }
    win.context = wglCreateContext(win.dc);
    if (!win.context) {
        Win32CloseWindow();
        return PLAT_WINDOW_CONTEXT_FAILED;
    }
    // GL calls act on the thread's current context, so the clear below depends on this.
    if (!wglMakeCurrent(win.dc, win.context)) {
        Win32CloseWindow();
        return PLAT_WINDOW_MAKE_CURRENT_FAILED;
    }
    // The window starts black.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapBuffers(win.dc);
    ShowWindow(win.window, SW_SHOWDEFAULT);
    UpdateWindow(win.window);
    SetForegroundWindow(win.window);
    SetFocus(win.window);
    // Windows may refuse to bring the window forward, so the real foreground window is asked for
    // instead of assuming success.
    win.focused = GetForegroundWindow() == win.window;
    win.minimized = false;
    ReportWindowState();
    return PLAT_WINDOW_OK;
}

// Entry points beyond GL 1.1 come from the driver; 1.1's own from opengl32.dll.
void* Win32GLProc(const char* name) {
    // wglGetProcAddress also needs a current context, so extension names resolve only after
    // Win32OpenWindow has succeeded.
    if (!win.video_up) return nullptr;
    void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
    intptr_t v = reinterpret_cast<intptr_t>(p);
    // Some drivers signal failure with 1, 2, 3 or -1 instead of null; taken as addresses, these
    // would crash at the first call.
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) p = nullptr;
    if (!p && win.opengl) p = reinterpret_cast<void*>(GetProcAddress(win.opengl, name));
    return p;
}

void Win32Swap() {
    if (win.dc) SwapBuffers(win.dc);
}

// Gives 0 by 0 when there is no window, so callers must be ready for an empty size.
void Win32DrawableSize(int* width, int* height) {
    *width = *height = 0;
    RECT r;
    if (win.window && GetClientRect(win.window, &r)) {
        *width = r.right - r.left;
        *height = r.bottom - r.top;
    }
}

void Win32Minimize() {
    if (win.window) ShowWindow(win.window, SW_MINIMIZE);
}

// The clipboard's text (the system's ANSI form), cut to `size`.
bool Win32Clipboard(char* out, int size) {
    if (!win.video_up || size <= 0 || !OpenClipboard(win.window)) return false;
    out[0] = 0;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) {
            // Cuts and terminates in one step: a size of 8 keeps at most 7 characters.
            snprintf(out, static_cast<size_t>(size), "%s", text);
            // The clipboard owns the memory, so it is unlocked but not freed.
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return true;
}

// The result is relative to the client area and can be negative or beyond its size when the cursor
// is outside; with no window it stays in screen coordinates.
void Win32MousePosition(int* x, int* y) {
    POINT p = {0, 0};
    GetCursorPos(&p);
    if (win.window) ScreenToClient(win.window, &p);
    *x = p.x;
    *y = p.y;
}

void Win32MouseWarp(int x, int y) {
    if (!win.window) return;
    POINT p = {x, y};
    ClientToScreen(win.window, &p);
    SetCursorPos(p.x, p.y);
}

// Captured: the cursor is held inside the client area and hidden.
void Win32MouseCapture(bool capture) {
    // Repeated requests are dropped, so the cursor is hidden and shown again in pairs.
    if (capture == win.captured) return;
    win.captured = capture;
    if (capture && win.window) {
        RECT r;
        GetClientRect(win.window, &r);
        POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
        // ClipCursor works in screen coordinates, so both corners of the client area are
        // converted.
        ClientToScreen(win.window, &tl);
        ClientToScreen(win.window, &br);
        RECT clip = {tl.x, tl.y, br.x, br.y};
        SetCapture(win.window);
        ClipCursor(&clip);
        // ShowCursor moves a counter, and the cursor is visible while that is 0 or more. The loop
        // goes on until it is negative: from 1, two calls reach -1. Releasing counts back up to 0
        // in the same way.
        while (ShowCursor(FALSE) >= 0) {
        }
    } else {
        ClipCursor(nullptr);
        ReleaseCapture();
        while (ShowCursor(TRUE) < 0) {
        }
    }
}

// Turning it off always succeeds. When turning it on fails, the flag is left as it was and false
// is returned.
bool Win32MouseRelative(bool on) {
    if (!on) {
        if (win.relative) Win32_DirectInputRelease();
        win.relative = false;
        return true;
    }
    if (!win.window || !Win32_DirectInputStart(win.instance, win.window)) return false;
    win.relative = true;
    return true;
}

void Win32RelativeMotion(int* dx, int* dy) {
    *dx = *dy = 0;
    if (!win.relative) return;
    // The read starts from the buttons last reported, and an event goes out only if it changed
    // them.
    int bits = win.mouse_bits;
    Win32_DirectInputRead(dx, dy, &bits);
    if (bits != win.mouse_bits) SetMouseBits(bits);
}

// ---- the multimedia joystick ----

int Win32JoyOpen(int* buttons, bool* has_pov, bool* gamepad) {
    UINT devices = joyGetNumDevs();
    if (devices == 0) return PLAT_JOY_NO_DRIVER;
    for (UINT id = 0; id < devices; ++id) {
        JOYINFOEX info = {};
        info.dwSize = sizeof info;
        info.dwFlags = JOY_RETURNCENTERED;
        // The driver can offer more ids than there are joysticks attached; asking for a position
        // shows which ones are present.
        if (joyGetPosEx(id, &info) != JOYERR_NOERROR) continue;
        JOYCAPSA caps;
        if (joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) return PLAT_JOY_NONE_VALID;
        win.joy_open = true;
        win.joy_id = id;
        win.joy_buttons = static_cast<int>(caps.wNumButtons);
        win.joy_pov = (caps.wCaps & JOYCAPS_HASPOV) != 0;
        *buttons = win.joy_buttons;
        *has_pov = win.joy_pov;
        *gamepad = false;
        return PLAT_JOY_FOUND;
    }
    return PLAT_JOY_NONE_VALID;
}

bool Win32JoyRead(PlatJoyReading* out) {
    if (!win.joy_open) return false;
    JOYINFOEX info = {};
    info.dwSize = sizeof info;
    // The hat is asked for in hundredths of a degree, and only from a device that has one.
    info.dwFlags = JOY_RETURNALL | JOY_RETURNCENTERED | (win.joy_pov ? JOY_RETURNPOVCTS : 0);
    // A failed read, as when the joystick is unplugged, leaves it open, so a later read may
    // succeed again.
    if (joyGetPosEx(win.joy_id, &info) != JOYERR_NOERROR) return false;
    out->axes[0] = info.dwXpos;
    out->axes[1] = info.dwYpos;
    out->axes[2] = info.dwZpos;
    out->axes[3] = info.dwRpos;
    out->axes[4] = info.dwUpos;
    out->axes[5] = info.dwVpos;
    out->buttons = info.dwButtons;
    // 0xFFFF is the interface's own value for a centred hat, so a device without one reads as
    // never pressed.
    out->pov = win.joy_pov ? info.dwPOV : 0xFFFF;
    return true;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of PlatformBackend.
const PlatformBackend plat_win32 = {
    "win32",          Win32Start,          Win32Stop,          Win32Pump,           Win32Wait,
    Win32MessageBox,  Win32Confirm,        Win32ListModes,     Win32DesktopMode,    Win32OpenWindow,
    Win32CloseWindow, Win32GLProc,         Win32Swap,          Win32DrawableSize,   Win32Minimize,
    Win32Clipboard,   Win32MousePosition,  Win32MouseWarp,     Win32MouseCapture,   Win32MouseRelative,
    Win32RelativeMotion, Win32JoyOpen,     Win32JoyRead,       Win32JoyClose,
    &plat_win32_audio,
};

const PlatformBackend* Plat_WindowBackend() { return &plat_win32; }
