// Mouse and joystick: capture policy, the cursor-mode and relative-mode mouse
// motion with filtering and sensitivity, mouse buttons and wheel as key events,
// the joystick's axis map and its readings turned into view and movement
// changes, joystick buttons and hat as key events. Readings come from the backend.
#include "client/client.h"

#include "console/console.h"
#include "platform/platform.h"

#include <cmath>
#include <cstdlib>

namespace {

// Turns raw mouse and joystick readings into two results: changes to the frame's InMove and
// InView, and key events sent through Key_Dispatch. Both devices keep their last readings in the
// single record `in`, so motion can be filtered and button changes found by comparing old bits
// with new. IN_Start must run first: it registers the variables, then opens the devices. After
// that IN_UpdateCapture decides who owns the mouse, and IN_ApplyDevices applies a pending view
// centring, then the mouse, then the joystick. The button and wheel functions work apart from that
// path.
constexpr int MOUSE_BUTTONS = 3;
constexpr int JOY_MAX_BUTTONS = 32;
// Raw reading of an axis at rest; subtracting it and dividing by 32768 gives a deflection from -1
// to just under 1.
constexpr uint32_t JOY_CENTRED = 32768;
constexpr uint32_t JOY_POV_CENTRED = 0xFFFF;
constexpr uint32_t JOY_ERROR_UNPLUGGED = 0xa7;  // reported when no device answers
// Flag added to an action number in a joyadvaxis variable: a setting of 20 is 0x14, action 4
// (turn) on an absolute axis.
constexpr int JOY_ABSOLUTE_AXIS = 0x10;
constexpr int JOY_ACTION_MASK = 0x0F;

// The numbers are what users write in the joyadvaxis variables, so they must not be reordered.
// AxisTurn has to stay last, because IN_JoyAdvancedUpdate uses it as the upper bound of valid
// actions.
enum JoyAction { AxisNada = 0, AxisForward, AxisLook, AxisSide, AxisTurn };

// A variable defined here must also be listed in in_variables, or IN_RegisterVariables will not
// register it.
#define IN_VARIABLE(var, name, text, archive) Cvar var = {name, text, archive};
IN_VARIABLE(m_filter, "m_filter", "1", 0)
IN_VARIABLE(in_joystick, "joystick", "0", 1)
IN_VARIABLE(joy_name, "joyname", "joystick", 0)
IN_VARIABLE(joy_advanced, "joyadvanced", "0", 0)
IN_VARIABLE(joy_advaxisx, "joyadvaxisx", "0", 0)
IN_VARIABLE(joy_advaxisy, "joyadvaxisy", "0", 0)
IN_VARIABLE(joy_advaxisz, "joyadvaxisz", "0", 0)
IN_VARIABLE(joy_advaxisr, "joyadvaxisr", "0", 0)
IN_VARIABLE(joy_advaxisu, "joyadvaxisu", "0", 0)
IN_VARIABLE(joy_advaxisv, "joyadvaxisv", "0", 0)
IN_VARIABLE(joy_forwardthreshold, "joyforwardthreshold", "0.15", 0)
IN_VARIABLE(joy_sidethreshold, "joysidethreshold", "0.15", 0)
IN_VARIABLE(joy_pitchthreshold, "joypitchthreshold", "0.15", 0)
IN_VARIABLE(joy_yawthreshold, "joyyawthreshold", "0.15", 0)
IN_VARIABLE(joy_forwardsensitivity, "joyforwardsensitivity", "-1.0", 0)
IN_VARIABLE(joy_sidesensitivity, "joysidesensitivity", "-1.0", 0)
IN_VARIABLE(joy_pitchsensitivity, "joypitchsensitivity", "1.0", 0)
IN_VARIABLE(joy_yawsensitivity, "joyyawsensitivity", "-1.0", 0)
IN_VARIABLE(joy_wwhack1, "joywwhack1", "0.0", 0)
IN_VARIABLE(joy_wwhack2, "joywwhack2", "0.0", 0)
IN_VARIABLE(cl_viewangles_down, "cl_viewangles_down", "80", 1)
IN_VARIABLE(cl_viewangles_up, "cl_viewangles_up", "70", 1)
#undef IN_VARIABLE

Cvar* const in_variables[] = {
    &m_filter, &in_joystick, &joy_name, &joy_advanced, &joy_advaxisx, &joy_advaxisy, &joy_advaxisz,
    &joy_advaxisr, &joy_advaxisu, &joy_advaxisv, &joy_forwardthreshold, &joy_sidethreshold,
    &joy_pitchthreshold, &joy_yawthreshold, &joy_forwardsensitivity, &joy_sidesensitivity,
    &joy_pitchsensitivity, &joy_yawsensitivity, &joy_wwhack1, &joy_wwhack2, &cl_viewangles_down,
    &cl_viewangles_up,
};
// Indexed by axis number, in the same order as the axes of a PlatJoyReading.
Cvar* const joy_axis_variables[PLAT_JOY_AXES] = {&joy_advaxisx, &joy_advaxisy, &joy_advaxisz,
                                                 &joy_advaxisr, &joy_advaxisu, &joy_advaxisv};

// The video's _windowed_mouse, found when the input starts (the video registers
// it first); until then, a record holding its default stands in.
const Cvar windowed_mouse_default = {.name = "_windowed_mouse", .string = "1", .value = 1};
// Never null, so IN_UpdateCapture reads it without a check.
const Cvar* windowed_mouse = &windowed_mouse_default;

// The capture state and the motion history. `active` is set after `initialised` has been checked,
// so code that needs a captured mouse tests `active` alone.
struct MouseState {
    bool initialised;    // the mouse is in use (no -nomouse)
    bool active;         // captured
    bool relative;       // -dinput: raw relative motion
    bool cursor_hidden;
    int centre_x, centre_y;  // the window centre, the cursor's home
    int old_buttons;     // button bits last reported
    int accum_x, accum_y;    // motion gathered during long operations
    int old_x, old_y;    // last frame's raw motion, for filtering
};

// The old bits are compared with a new reading to find presses and releases. map_built starts
// false, so the axis map is built at the first use of the joystick; later changes to the axis
// variables need the joyadvancedupdate command.
struct JoyState {
    bool present;
    int buttons;         // 0..JOY_MAX_BUTTONS
    bool has_pov;
    uint32_t old_buttons;
    uint32_t old_pov;    // hat bits: 1 up, 2 right, 4 down, 8 left
    bool map_built;
    int action[PLAT_JOY_AXES];
    bool absolute[PLAT_JOY_AXES];
};

struct InputState {
    MouseState mouse;
    JoyState joy;
    bool centerview;     // force_centerview waits for the next frame's view
};

InputState in;

void ClampPitch(InView* view) { IN_ClampPitch(view->angles); }

// Halves the drawable size, rounding down: 1280 by 720 gives 640, 360. Cursor motion is measured
// from this point, so the warps and the subtractions must use the same stored centre.
void UpdateCentre() {
    int width = 0, height = 0;
    Plat_Backend()->drawable_size(&width, &height);
    in.mouse.centre_x = width / 2;
    in.mouse.centre_y = height / 2;
}

// A console command has no InView at hand, so the request is left for IN_ApplyDevices.
void Force_CenterView_f() { in.centerview = true; }
void Joy_AdvancedUpdate_f() { IN_JoyAdvancedUpdate(); }

void StartMouse() {
    // Clearing first means that with -nomouse `initialised` stays false, which blocks capture and
    // button events.
    in.mouse = {};
    if (COM_FindParam("-nomouse")) return;
    in.mouse.initialised = true;
    if (COM_FindParam("-dinput")) {
        // Relative mode stands for the buffered device: try it once now.
        in.mouse.relative = Plat_Backend()->mouse_relative(true);
        // The trial is undone at once; IN_CaptureMouse turns relative mode on again when the mouse
        // is really taken. If the trial fails, the cursor mode is used.
        if (in.mouse.relative) Plat_Backend()->mouse_relative(false);
        if (PLAT_WINDOWS) Con_Print(in.mouse.relative ? "DirectInput initialized\n" : "DirectInput not initialized\n");
        else Con_Print(in.mouse.relative ? "SDL relative mouse initialized\n" : "SDL relative mouse not available\n");
    }
    // -noforcemspd, -noforcemaccel and -noforcemparms: system mouse settings are
    // never changed here, so there is nothing to keep.
}

// A gamepad with a known layout plays without setting up: the left stick walks
// and strafes, the right stick turns and looks, and its buttons get bindings
// where the keys are free. All of it comes before config.cfg, which can change it.
void GamepadDefaults() {
    // Both switches are needed: IN_ApplyJoystick does nothing while joystick is 0, and the axis
    // settings below are ignored while joyadvanced is 0.
    Cvar_Set("joystick", "1");
    Cvar_Set("joyadvanced", "1");
    Cvar_Set("joyadvaxisx", "3");  // left stick across: sideways
    Cvar_Set("joyadvaxisy", "1");  // left stick along: forward and back
    Cvar_Set("joyadvaxisz", "4");  // right stick across: turn
    Cvar_Set("joyadvaxisr", "2");  // right stick along: look (with mouse look)
    // The default of -1 would turn a positive reading into negative side movement; 1 keeps the
    // sign of the stick.
    Cvar_Set("joysidesensitivity", "1");
    struct DefaultBinding {
        int key;
        const char* command;
    };
    // Keys follow the numbering of IN_PollJoystickButtons: buttons 0 to 3 count from K_JOY_FIRST,
    // later ones from K_JOY_AUX_FIRST plus the full button number, so button 4 is K_JOY_AUX_FIRST
    // + 4.
    static constexpr DefaultBinding bindings[] = {
        {K_JOY_FIRST + 0, "+jump"},           // A
        {K_JOY_FIRST + 1, "+movedown"},       // B
        {K_JOY_FIRST + 2, "impulse 10"},      // X: next weapon
        {K_JOY_FIRST + 3, "+mlook"},          // Y
        {K_JOY_AUX_FIRST + 4, "toggleconsole"},  // back
        {K_JOY_AUX_FIRST + 6, "togglemenu"},     // start
        {K_JOY_AUX_FIRST + 9, "impulse 12"},     // left shoulder: previous weapon
        {K_JOY_AUX_FIRST + 10, "impulse 10"},    // right shoulder: next weapon
        {K_JOY_AUX_FIRST + 11, "+speed"},        // left trigger
        {K_JOY_AUX_FIRST + 12, "+attack"},       // right trigger
    };
    for (const DefaultBinding& b : bindings) {
        if (!Key_Binding(b.key)) Key_Bind(b.key, b.command);
    }
}

// Opens the joystick and leaves `present` false on -nojoy or failure, which makes the later
// joystick functions return at once. The variables must already be registered, since a gamepad
// sets some of them here.
void StartJoystick() {
    in.joy = {};
    if (COM_FindParam("-nojoy")) return;
    int buttons = 0;
    bool has_pov = false;
    bool gamepad = false;
    switch (Plat_Backend()->joy_open(&buttons, &has_pov, &gamepad)) {
    case PLAT_JOY_NO_DRIVER:
        Con_Print("\njoystick not found -- driver not present\n\n");
        return;
    case PLAT_JOY_NONE_VALID:
        Con_Print("\njoystick not found -- no valid joysticks (%x)\n\n", JOY_ERROR_UNPLUGGED);
        return;
    default:
        break;
    }
    in.joy.present = true;
    // Button states are bits of a 32-bit word, and shifting by 32 or more would be undefined, so
    // the count is held to 0..32.
    in.joy.buttons = buttons < 0 ? 0 : buttons > JOY_MAX_BUTTONS ? JOY_MAX_BUTTONS : buttons;
    in.joy.has_pov = has_pov;
    in.joy.old_pov = 0;
    Con_Print("\njoystick detected\n\n");
    if (gamepad) {
        Con_DevPrint("gamepad layout: default axes and bindings\n");
        GamepadDefaults();
    }
}

// Converts a hat angle in hundredths of a degree to one direction bit. A diagonal such as 4500
// gives 0, so rolling from up to up-right releases the up key.
uint32_t PovBits(uint32_t pov) {
    switch (pov) {
    case 0: return 1;
    case 9000: return 2;
    case 18000: return 4;
    case 27000: return 8;
    default: return 0;  // centred or a diagonal
    }
}

}  // namespace

// ============================================================================
// Start and stop
// ============================================================================

void IN_RegisterVariables() {
    for (Cvar* v : in_variables) Cvar_RegisterVariable(v);
}

// Positive pitch looks down. The upper limit is stored as a positive number and negated here: with
// the defaults 80 and 70, a pitch of 95 becomes 80 and -90 becomes -70.
void IN_ClampPitch(float* angles) {
    if (angles[0] > cl_viewangles_down.value) angles[0] = cl_viewangles_down.value;
    if (angles[0] < -cl_viewangles_up.value) angles[0] = -cl_viewangles_up.value;
}

// Registration comes first because StartJoystick may set these variables for a gamepad. The
// -nomouse, -dinput and -nojoy options are read once, here.
void IN_Start() {
    IN_RegisterVariables();
    const Cvar* found = Cvar_Lookup("_windowed_mouse");
    windowed_mouse = found ? found : &windowed_mouse_default;
    Cmd_AddCommand("force_centerview", Force_CenterView_f);
    Cmd_AddCommand("joyadvancedupdate", Joy_AdvancedUpdate_f);
    in.centerview = false;
    StartMouse();
    StartJoystick();
}

// Releases the mouse while its state is still valid, then clears the flags so that no later call
// captures it or reads the joystick until IN_Start runs again.
void IN_Stop() {
    IN_ReleaseMouse();
    if (in.joy.present) Plat_Backend()->joy_close();
    in.joy.present = false;
    in.mouse.initialised = false;
}

// ============================================================================
// Mouse
// ============================================================================

void IN_ShowCursor() {
    in.mouse.cursor_hidden = false;
}

void IN_HideCursor() {
    in.mouse.cursor_hidden = true;
}

// Does nothing when already captured, so IN_UpdateCapture can call it repeatedly without moving
// the cursor again.
void IN_CaptureMouse() {
    if (!in.mouse.initialised || in.mouse.active) return;
    const PlatformBackend* b = Plat_Backend();
    UpdateCentre();
    if (in.mouse.relative) {
        b->mouse_relative(true);
        int dx, dy;
        b->mouse_relative_motion(&dx, &dy);  // motion from before the capture does not count
    } else {
        b->mouse_capture(true);
        // Motion is the cursor's distance from the centre, so without this warp the first frame
        // would turn the view by wherever the cursor happened to be.
        if (key_dest == key_game) b->mouse_warp(in.mouse.centre_x, in.mouse.centre_y);
    }
    IN_HideCursor();
    in.mouse.active = true;
}

void IN_ReleaseMouse() {
    if (!in.mouse.active) return;
    const PlatformBackend* b = Plat_Backend();
    if (in.mouse.relative) b->mouse_relative(false);
    else b->mouse_capture(false);
    IN_ShowCursor();
    in.mouse.active = false;
}

bool IN_MouseCaptured() { return in.mouse.active; }

// An inactive window always gives the mouse up. Full screen otherwise always takes it; a window
// takes it when _windowed_mouse is nonzero and the game has the keys.
void IN_UpdateCapture(bool windowed, bool game_has_keys) {
    if (!plat_window.active) {
        IN_ReleaseMouse();
        return;
    }
    bool want = windowed ? windowed_mouse->value != 0 && game_has_keys : true;
    if (want) IN_CaptureMouse();
    else IN_ReleaseMouse();
}

// Sends an event for changed bits alone: going from 1 to 3 presses K_MOUSE_FIRST + 1 and leaves
// the first button untouched.
void IN_MouseButtons(int bits) {
    if (!in.mouse.initialised) return;
    for (int i = 0; i < MOUSE_BUTTONS; ++i) {
        int bit = 1 << i;
        if ((bits & bit) && !(in.mouse.old_buttons & bit)) Key_Dispatch(K_MOUSE_FIRST + i, true);
        if (!(bits & bit) && (in.mouse.old_buttons & bit)) Key_Dispatch(K_MOUSE_FIRST + i, false);
    }
    in.mouse.old_buttons = bits;
}

// The wheel has no held state, so a press is followed at once by its release. Just the sign of
// delta counts, not its size.
void IN_MouseWheel(int delta) {
    if (delta == 0) return;
    int key = delta > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    Key_Dispatch(key, true);
    Key_Dispatch(key, false);
}

// Banks the cursor's motion and recentres it, so a long operation does not let it run into the
// screen edge. With the centre at 640, a cursor at 700 banks 60; if it is then at 650,
// IN_ApplyMouse sees 650 + 60 - 640 = 70.
void IN_GatherMouse() {
    if (!in.mouse.active || in.mouse.relative) return;
    const PlatformBackend* b = Plat_Backend();
    int x, y;
    b->mouse_position(&x, &y);
    in.mouse.accum_x += x - in.mouse.centre_x;
    in.mouse.accum_y += y - in.mouse.centre_y;
    b->mouse_warp(in.mouse.centre_x, in.mouse.centre_y);
}

// Reads the motion since the last call, filters and scales it, then shares it between view and
// movement according to the held buttons.
void IN_ApplyMouse(InMove* move, InView* view) {
    if (!in.mouse.active) return;
    const PlatformBackend* b = Plat_Backend();
    int mx = 0, my = 0;
    if (in.mouse.relative) {
        b->mouse_relative_motion(&mx, &my);
    } else if (key_dest == key_game) {
        int x, y;
        b->mouse_position(&x, &y);
        mx = x + in.mouse.accum_x - in.mouse.centre_x;
        my = y + in.mouse.accum_y - in.mouse.centre_y;
    }
    // Cleared even when the keys are not the game's, so motion gathered behind a menu does not
    // turn the view later.
    in.mouse.accum_x = in.mouse.accum_y = 0;

    int use_x = mx, use_y = my;
    // Averages this frame with the previous one: motion of 10 followed by 0 becomes 5 and 5. The
    // integer division drops a half.
    if (m_filter.value != 0) {
        use_x = (mx + in.mouse.old_x) / 2;
        use_y = (my + in.mouse.old_y) / 2;
    }
    // The raw motion is kept, not the filtered one, so a movement affects two frames and no more.
    in.mouse.old_x = mx;
    in.mouse.old_y = my;

    // Truncated to whole counts toward zero: 3 counts at sensitivity 1.5 give 4.
    int mouse_x = static_cast<int>(use_x * sensitivity.value);
    int mouse_y = static_cast<int>(use_y * sensitivity.value);

    // Yaw grows to the left, so motion to the right is subtracted.
    if (view->strafe || (lookstrafe.value != 0 && view->mlook)) move->side += m_side.value * mouse_x;
    else view->angles[1] -= m_yaw.value * mouse_x;

    if (view->mlook) view->stop_pitch_drift = true;

    // Strafe wins over mouse look. Vertical motion becomes pitch with mouse look alone, up or down
    // movement when strafing in noclip, and forward movement otherwise. Cursor y grows downward,
    // hence the minus signs on movement.
    if (view->mlook && !view->strafe) {
        view->angles[0] += m_pitch.value * mouse_y;
        ClampPitch(view);
    } else if (view->strafe && view->noclip) {
        move->up -= m_forward.value * mouse_y;
    } else {
        move->forward -= m_forward.value * mouse_y;
    }

    // Recentres for the next frame's measurement. Relative mode has no cursor position to restore.
    if (!in.mouse.relative && key_dest == key_game && (mx || my)) b->mouse_warp(in.mouse.centre_x, in.mouse.centre_y);
}

// ============================================================================
// Joystick
// ============================================================================

void IN_JoyAdvancedUpdate() {
    for (int i = 0; i < PLAT_JOY_AXES; ++i) {
        in.joy.action[i] = AxisNada;
        in.joy.absolute[i] = false;
    }
    if (joy_advanced.value == 0) {
        in.joy.action[0] = AxisTurn;
        in.joy.action[1] = AxisForward;
    } else {
        if (Str_Compare(joy_name.string, "joystick") != 0) Con_Print("\n%s configured\n\n", joy_name.string);
        for (int i = 0; i < PLAT_JOY_AXES; ++i) {
            int setting = static_cast<int>(joy_axis_variables[i]->value);
            int action = setting & JOY_ACTION_MASK;
            // The mask allows 0 to 15, but actions end at 4; a larger number turns the axis off.
            in.joy.action[i] = action <= AxisTurn ? action : AxisNada;
            in.joy.absolute[i] = (setting & JOY_ABSOLUTE_AXIS) != 0;
        }
    }
    in.joy.map_built = true;
}

// Adds the deflection of the mapped axes to the view and movement. Deflections inside an axis's
// threshold are ignored; past it, the full value is used, so with 0.15 the response starts at
// about 15 percent instead of zero.
void IN_ApplyJoystick(InMove* move, InView* view) {
    if (!in.joy.present || in_joystick.value == 0) return;
    if (!in.joy.map_built) IN_JoyAdvancedUpdate();
    PlatJoyReading reading;
    if (!Plat_Backend()->joy_read(&reading)) return;
    if (joy_wwhack1.value != 0) reading.axes[3] += 100;

    float speed = view->speed ? cl_movespeedkey.value : 1.0f;
    // Turning rates are in degrees per second, so they need the frame time; movement values are
    // speeds already and use `speed` alone.
    float aspeed = static_cast<float>(speed * view->frametime);
    bool strafe_look = lookstrafe.value != 0;
    bool spring_look = lookspring.value != 0;
    bool pitched = false;

    for (int i = 0; i < PLAT_JOY_AXES; ++i) {
        if (in.joy.action[i] == AxisNada) continue;
        // Both sides become floats before the subtraction, because unsigned values would wrap
        // below the centre: a reading of 0 must give -32768.
        float offset = static_cast<float>(reading.axes[i]) - static_cast<float>(JOY_CENTRED);
        if (joy_wwhack2.value != 0 && in.joy.action[i] == AxisTurn) {
            // A steeper curve for one kind of wheel: small turns stay small.
            float shaped = 300.0f * std::pow(std::fabs(offset) * 0.00125f, 1.3f);
            // An offset of 800 becomes 300 and 8000 about 5986. Full deflection would give about
            // 37400 and is held to 14000, which keeps v within about 0.43.
            if (shaped > 14000.0f) shaped = 14000.0f;
            offset = offset < 0 ? -shaped : shaped;
        }
        float v = offset / 32768.0f;
        float magnitude = std::fabs(v);

        switch (in.joy.action[i]) {
        case AxisForward:
            // On a basic two-axis stick, holding mouse look turns the forward axis into pitch.
            // With joyadvanced it always moves, since looking can have its own axis.
            if (joy_advanced.value != 0 || !view->mlook) {
                if (magnitude > joy_forwardthreshold.value) {
                    move->forward += speed * v * joy_forwardsensitivity.value * cl_forwardspeed.value;
                }
            } else if (magnitude > joy_pitchthreshold.value) {
                float change = v * joy_pitchsensitivity.value * aspeed * cl_pitchspeed.value;
                // A negative m_pitch inverts the stick together with the mouse.
                view->angles[0] += m_pitch.value < 0 ? -change : change;
                pitched = true;
            } else if (spring_look) {
                view->stop_pitch_drift = true;
            }
            break;
        case AxisLook:
            if (!view->mlook) break;
            if (magnitude > joy_pitchthreshold.value) {
                // An absolute axis maps full deflection to 180 degrees before sensitivity and
                // speed, with no frame time; a relative one turns at cl_pitchspeed scaled by the
                // frame.
                if (in.joy.absolute[i]) view->angles[0] += speed * v * joy_pitchsensitivity.value * 180.0f;
                else view->angles[0] += v * joy_pitchsensitivity.value * aspeed * cl_pitchspeed.value;
                pitched = true;
            } else if (spring_look) {
                view->stop_pitch_drift = true;
            }
            break;
        case AxisSide:
            if (magnitude > joy_sidethreshold.value) {
                move->side += speed * v * joy_sidesensitivity.value * cl_sidespeed.value;
            }
            break;
        case AxisTurn:
            // While strafing, this axis moves sideways and obeys the side threshold and
            // sensitivity, not the yaw ones.
            if (view->strafe || (strafe_look && view->mlook)) {
                if (magnitude > joy_sidethreshold.value) {
                    move->side -= speed * v * joy_sidesensitivity.value * cl_sidespeed.value;
                }
            } else if (magnitude > joy_yawthreshold.value) {
                if (in.joy.absolute[i]) view->angles[1] += speed * v * joy_yawsensitivity.value * 180.0f;
                else view->angles[1] += aspeed * v * joy_yawsensitivity.value * cl_yawspeed.value;
            }
            break;
        default:
            break;
        }
    }
    if (pitched) view->stop_pitch_drift = true;
    // Done once after all axes, since more than one may have changed the pitch.
    ClampPitch(view);
}

void IN_PollJoystickButtons() {
    if (!in.joy.present) return;
    PlatJoyReading reading;
    // A failed reading leaves the old bits alone, so held buttons are not reported as released.
    if (!Plat_Backend()->joy_read(&reading)) return;
    for (int i = 0; i < in.joy.buttons; ++i) {
        uint32_t bit = 1u << i;
        int key = i < 4 ? K_JOY_FIRST + i : K_JOY_AUX_FIRST + i;
        if ((reading.buttons & bit) && !(in.joy.old_buttons & bit)) Key_Dispatch(key, true);
        if (!(reading.buttons & bit) && (in.joy.old_buttons & bit)) Key_Dispatch(key, false);
    }
    in.joy.old_buttons = reading.buttons;
    if (!in.joy.has_pov) return;
    // A centred hat and a diagonal both give 0, which releases whichever direction was held.
    uint32_t pov = reading.pov == JOY_POV_CENTRED ? 0 : PovBits(reading.pov);
    for (int i = 0; i < 4; ++i) {
        uint32_t bit = 1u << i;
        if ((pov & bit) && !(in.joy.old_pov & bit)) Key_Dispatch(K_HAT_FIRST + i, true);
        if (!(pov & bit) && (in.joy.old_pov & bit)) Key_Dispatch(K_HAT_FIRST + i, false);
    }
    in.joy.old_pov = pov;
}

// ============================================================================
// Per frame
// ============================================================================

void IN_ApplyDevices(InMove* move, InView* view) {
    // Handled before the window check, so the request is met even while the window is inactive.
    // Device motion in the same frame is then added to the level pitch.
    if (in.centerview) {
        view->angles[0] = 0;
        in.centerview = false;
    }
    if (!plat_window.active || plat_window.minimized) return;
    IN_ApplyMouse(move, view);
    IN_ApplyJoystick(move, view);
}

// Forgets gathered motion and held buttons without sending releases. A button still down at the
// next poll therefore counts as a new press. Capture, the window centre and the axis map are kept.
void IN_ResetState() {
    in.mouse.accum_x = in.mouse.accum_y = 0;
    in.mouse.old_x = in.mouse.old_y = 0;
    in.mouse.old_buttons = 0;
    in.joy.old_buttons = 0;
    in.joy.old_pov = 0;
}
