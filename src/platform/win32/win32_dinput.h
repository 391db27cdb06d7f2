// DirectInput's buffered system mouse for the Win32 backend (-dinput), loaded
// at run time; internal to src/platform/win32/.
#pragma once

#include <windows.h>

bool Win32_DirectInputStart(HINSTANCE instance, HWND window);  // loaded, opened and acquired
void Win32_DirectInputRelease();  // unacquired; the device stays for the next capture
void Win32_DirectInputStop();     // everything released
// Sums the buffered motion and folds the button events into `bits` (1 left, 2 right, 4 middle).
void Win32_DirectInputRead(int* dx, int* dy, int* bits);
