// The headless window backend, for the dedicated server and tests: there is no
// window, so there are no events and no message boxes; waiting is sleeping.
#include "platform/platform.h"

namespace {

bool HeadlessStart() { return true; }
void HeadlessStop() {}
bool HeadlessPump() { return true; }
void HeadlessWait(int ms) { Plat_SleepMs(ms); }
void HeadlessMessageBox(const char*, const char*) {}

const PlatformBackend* current_backend = &plat_headless;

}  // namespace

const PlatformBackend plat_headless = {
    "headless", HeadlessStart, HeadlessStop, HeadlessPump, HeadlessWait, HeadlessMessageBox,
};

const PlatformBackend* Plat_Backend() { return current_backend; }
void Plat_SetBackend(const PlatformBackend* backend) { current_backend = backend ? backend : &plat_headless; }
