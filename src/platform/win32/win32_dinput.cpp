// DirectInput's system mouse: dinput.dll is loaded when -dinput first asks for
// it; the device reads the mouse data format, exclusively while the window is
// in front, through a buffer of 16 events.
#define DIRECTINPUT_VERSION 0x0700
#include "platform/win32/win32_dinput.h"

#include <dinput.h>

#include <cstddef>

namespace {

constexpr DWORD EVENT_BUFFER = 16;

using DirectInputCreateFn = HRESULT(WINAPI*)(HINSTANCE, DWORD, LPDIRECTINPUTA*, LPUNKNOWN);

// `mouse` is non-null only once the device is fully set up, since Open clears it again on a failed
// step; the other functions test it alone. The library stays loaded after a stop, so a later start
// reuses it.
struct DirectInputState {
    HMODULE library;
    LPDIRECTINPUTA input;
    LPDIRECTINPUTDEVICEA mouse;
    bool tried;   // the library was looked for once
};

DirectInputState di = {};

// The mouse data format: three axes and four buttons at the offsets of DIMOUSESTATE.
DIOBJECTDATAFORMAT mouse_objects[] = {
    {&GUID_XAxis, offsetof(DIMOUSESTATE, lX), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, offsetof(DIMOUSESTATE, lY), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, offsetof(DIMOUSESTATE, lZ), DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons) + 3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

// Relative axes make each axis event a movement since the last one, which is why
// Win32_DirectInputRead can add them up.
DIDATAFORMAT mouse_format = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE),
    sizeof mouse_objects / sizeof mouse_objects[0], mouse_objects,
};

bool Open(HINSTANCE instance, HWND window) {
    if (di.mouse) return true;
    // Only a failed load is remembered; if a later step fails, the next call tries again with the
    // library already loaded.
    if (di.tried && !di.library) return false;
    di.tried = true;
    if (!di.library) di.library = LoadLibraryA("dinput.dll");
    if (!di.library) return false;
    auto create = reinterpret_cast<DirectInputCreateFn>(reinterpret_cast<void*>(GetProcAddress(di.library, "DirectInputCreateA")));
    if (!create || FAILED(create(instance, DIRECTINPUT_VERSION, &di.input, nullptr))) return false;
    if (FAILED(di.input->CreateDevice(GUID_SysMouse, &di.mouse, nullptr))) {
        Win32_DirectInputStop();
        return false;
    }
    DIPROPDWORD size = {};
    size.diph.dwSize = sizeof size;
    size.diph.dwHeaderSize = sizeof size.diph;
    size.diph.dwHow = DIPH_DEVICE;
    size.dwData = EVENT_BUFFER;
    // These settings come before Acquire: DirectInput needs a data format to acquire, and refuses
    // a new buffer size while acquired. The size counts events, not bytes.
    if (FAILED(di.mouse->SetDataFormat(&mouse_format)) ||
        FAILED(di.mouse->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)) ||
        FAILED(di.mouse->SetProperty(DIPROP_BUFFERSIZE, &size.diph))) {
        Win32_DirectInputStop();
        return false;
    }
    return true;
}

}  // namespace

bool Win32_DirectInputStart(HINSTANCE instance, HWND window) {
    if (!Open(instance, window)) return false;
    // The result is not checked: foreground access fails while the window is behind another, and
    // Win32_DirectInputRead acquires again when it finds the device unacquired.
    di.mouse->Acquire();
    return true;
}

void Win32_DirectInputRelease() {
    if (di.mouse) di.mouse->Unacquire();
}

// Also cleans up a half-finished Open. Nulling both pointers makes a repeated call harmless and
// lets Open start afresh.
void Win32_DirectInputStop() {
    if (di.mouse) {
        di.mouse->Unacquire();
        di.mouse->Release();
    }
    if (di.input) di.input->Release();
    di.mouse = nullptr;
    di.input = nullptr;
}

// The caller's values are updated, not reset: motion adds to `dx` and `dy`, and `bits` must carry
// over between calls because only changes arrive.
void Win32_DirectInputRead(int* dx, int* dy, int* bits) {
    if (!di.mouse) return;
    for (;;) {
        DIDEVICEOBJECTDATA event;
        // In: room for one event; out: the number fetched, 0 once the buffer is drained.
        DWORD count = 1;
        HRESULT hr = di.mouse->GetDeviceData(sizeof event, &event, &count, 0);
        if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
            di.mouse->Acquire();  // taken back; the events in between are gone
            return;
        }
        if (FAILED(hr) || count == 0) return;
        int bit = 0;
        switch (event.dwOfs) {
        // The cast restores the sign: 0xFFFFFFFF becomes -1.
        case DIMOFS_X: *dx += static_cast<int>(event.dwData); break;
        case DIMOFS_Y: *dy += static_cast<int>(event.dwData); break;
        case DIMOFS_BUTTON0: bit = 1; break;
        case DIMOFS_BUTTON1: bit = 2; break;
        case DIMOFS_BUTTON2: bit = 4; break;
        default: break;
        }
        // The high bit marks a press. With `bits` at 1, pressing button 1 gives 3, and releasing
        // button 0 then leaves 2.
        if (bit) *bits = (event.dwData & 0x80) ? (*bits | bit) : (*bits & ~bit);
    }
}
