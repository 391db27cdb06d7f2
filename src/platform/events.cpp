// The defaults of the events the window backends hand up: until the host points
// them at the video and input logic, events are dropped and a close request quits.
#include "platform/platform.h"

namespace {

void DropKey(int, bool) {}
void DropCode(int) {}
void DropActivate(bool, bool) {}
void Nothing() {}
bool Quit() { return true; }
void DropCapture(bool, bool) {}

}  // namespace

PlatEvents plat_events = {
    .key = DropKey,
    .untranslated_key = DropCode,
    .activate = DropActivate,
    .focus_lost = Nothing,
    .close_request = Quit,
    .mouse_buttons = DropCode,
    .mouse_wheel = DropCode,
    .release_mouse = Nothing,
    .update_capture = DropCapture,
    .gather_mouse = Nothing,
};
