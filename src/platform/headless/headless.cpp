// The headless window backend, for the dedicated server and tests: there is no
// window, so there are no events, no modes, no devices and no message boxes;
// waiting is sleeping. It never touches a display library.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

// Provides a complete platform backend whose functions answer at once without doing any work.
// Queries report false, zero or a failure code, so callers learn that nothing is available through
// the ordinary return values. The exceptions are the pump and the confirm question, which return
// true, and the wait, which really sleeps. The functions are reached through the plat_headless
// table, which Plat_Backend hands out until another backend is set.
bool HeadlessStart() { return false; }
void HeadlessStop() {}
bool HeadlessPump() { return true; }
void HeadlessWait(int ms) { Plat_SleepMs(ms); }
void HeadlessMessageBox(const char*, const char*) {}
// Nobody can answer, so each question counts as confirmed.
bool HeadlessConfirm(const char*, const char*) { return true; }
int HeadlessListModes(PlatDisplayMode*, int) { return 0; }
bool HeadlessDesktopMode(PlatDisplayMode*, bool*) { return false; }
int HeadlessOpenWindow(const PlatWindowRequest*) { return PLAT_WINDOW_CREATE_FAILED; }
void HeadlessCloseWindow() {}
void* HeadlessGLProc(const char*) { return nullptr; }
void HeadlessSwap() {}
// The outputs are still written, so callers never read unset sizes.
void HeadlessDrawableSize(int* width, int* height) { *width = *height = 0; }
void HeadlessMinimize() {}
bool HeadlessClipboard(char*, int) { return false; }
void HeadlessMousePosition(int* x, int* y) { *x = *y = 0; }
void HeadlessMouseWarp(int, int) {}
void HeadlessMouseCapture(bool) {}
bool HeadlessMouseRelative(bool) { return false; }
void HeadlessRelativeMotion(int* dx, int* dy) { *dx = *dy = 0; }
int HeadlessJoyOpen(int*, bool*, bool*) { return PLAT_JOY_NO_DRIVER; }
bool HeadlessJoyRead(PlatJoyReading*) { return false; }
void HeadlessJoyClose() {}

bool NoAudioOpen(const PlatAudioRequest*, PlatAudioFormat*) { return false; }
void NoAudioClose() {}
uint32_t NoAudioReadOffset() { return 0; }
void NoAudioLock() {}
void NoAudioUnlock() {}
void NoAudioPause(bool) {}
bool NoAudioRestart() { return false; }
bool NoAudioQueue(const void*, int) { return false; }
int NoAudioQueued() { return 0; }

// Starts at the headless table, so Plat_Backend has something to return before any backend is
// chosen.
const PlatformBackend* current_backend = &plat_headless;

}  // namespace

const PlatformAudio plat_no_audio = {
    .open = NoAudioOpen,
    .close = NoAudioClose,
    .read_offset = NoAudioReadOffset,
    .lock = NoAudioLock,
    .unlock = NoAudioUnlock,
    .pause = NoAudioPause,
    .restart_if_stopped = NoAudioRestart,
    .queue = NoAudioQueue,
    .queued_bytes = NoAudioQueued,
};

// Filled by position, so the entries must follow the order of the fields in PlatformBackend.
const PlatformBackend plat_headless = {
    "headless",         HeadlessStart,          HeadlessStop,         HeadlessPump,
    HeadlessWait,       HeadlessMessageBox,     HeadlessConfirm,      HeadlessListModes,
    HeadlessDesktopMode, HeadlessOpenWindow,    HeadlessCloseWindow,  HeadlessGLProc,
    HeadlessSwap,       HeadlessDrawableSize,   HeadlessMinimize,     HeadlessClipboard,
    HeadlessMousePosition, HeadlessMouseWarp,   HeadlessMouseCapture, HeadlessMouseRelative,
    HeadlessRelativeMotion, HeadlessJoyOpen,    HeadlessJoyRead,      HeadlessJoyClose,
    &plat_no_audio,
};

const PlatformBackend* Plat_Backend() { return current_backend; }
// Null selects the headless backend again, so current_backend is never null.
void Plat_SetBackend(const PlatformBackend* backend) { current_backend = backend ? backend : &plat_headless; }

PlatWindowState plat_window = {true, false, false, false};

// Without video the answer is no, whatever the environment says. With video, only the exact value
// "0" forbids boxes; an unset variable allows them.
bool Plat_MessageBoxesAllowed(bool video_up) {
    if (!video_up) return false;
    const char* setting = getenv("VRENK_MSGBOX");
    return !(setting && strcmp(setting, "0") == 0);
}
