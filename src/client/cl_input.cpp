// Input buttons and movement commands: the "+name" / "-name" button commands and
// `impulse`, the fraction of a frame each button was held, the view turns by keys,
// the move command built from the buttons and its sending as clc_move.
#include "client/client.h"
#include "console/console.h"
#include "sys/sys.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"

// ============================================================================
// State
// ============================================================================

namespace {

// State bits of a button.
constexpr int BUTTON_HELD = 1;        // down now
constexpr int BUTTON_WENT_DOWN = 2;   // pressed since the last frame
constexpr int BUTTON_WENT_UP = 4;     // released since the last frame

constexpr int MOVE_BUFFER = 128;      // bytes of the per-frame move message

struct ButtonState {
    int down[2];  // key numbers holding it, 0 none (-1: typed at the console)
    int state;    // BUTTON_ bits
};

struct InputState {
    ButtonState buttons[NUM_BUTTONS];
    int impulse;  // pending impulse, sent once with the next move
};

InputState input;

// Turning the view by hand stops the view code's pitch drift.
void StopPitchDrift() { V_EndPitchDrift(); }

// ============================================================================
// Button commands
// ============================================================================

// The key number a binding passes as the first argument; -1 when typed.
int CommandKey() { return Cmd_ArgCount() > 1 ? Str_ToInt(Cmd_Arg(1)) : -1; }

void Button_Press(int button) {
    ButtonState& b = input.buttons[button];
    int k = CommandKey();
    if (k == b.down[0] || k == b.down[1]) return;  // auto-repeat of a holding key
    if (!b.down[0]) {
        b.down[0] = k;
    } else if (!b.down[1]) {
        b.down[1] = k;
    } else {
        Con_Print("Three keys down for a button!\n");
        return;
    }
    if (b.state & BUTTON_HELD) return;
    b.state |= BUTTON_HELD | BUTTON_WENT_DOWN;
}

void Button_Release(int button) {
    ButtonState& b = input.buttons[button];
    if (Cmd_ArgCount() < 2) {
        // Typed without a key (or a release of everything): the button lets go at once.
        b.down[0] = b.down[1] = 0;
        b.state = BUTTON_WENT_UP;
        return;
    }
    int k = CommandKey();
    if (b.down[0] == k) b.down[0] = 0;
    else if (b.down[1] == k) b.down[1] = 0;
    else return;  // a key that holds nothing, such as a third key
    if (b.down[0] || b.down[1]) return;
    if (!(b.state & BUTTON_HELD)) return;
    b.state &= ~BUTTON_HELD;
    b.state |= BUTTON_WENT_UP;
}

template <int Button>
void PressCommand() {
    Button_Press(Button);
}
template <int Button>
void ReleaseCommand() {
    Button_Release(Button);
}

struct ButtonCommands {
    const char* press;
    const char* release;
    CmdHandler on_press, on_release;
};
constexpr ButtonCommands button_commands[] = {
#define CL_BUTTON_ROW(name, command) {"+" command, "-" command, PressCommand<name>, ReleaseCommand<name>},
    CL_BUTTON_LIST(CL_BUTTON_ROW)
#undef CL_BUTTON_ROW
};
static_assert(sizeof button_commands / sizeof button_commands[0] == NUM_BUTTONS);

// Mouse look is the in_mlook variable; the commands stay for old bindings.
void MouseLookCommand() {}

void Impulse_f() { input.impulse = Str_ToInt(Cmd_Arg(1)); }

// A float move speed as the short that travels, saturated instead of wrapped.
int MoveShort(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int>(v);
}

}  // namespace

// ============================================================================
// Entry points
// ============================================================================

void CL_StartInput() {
    input = {};
    for (const ButtonCommands& c : button_commands) {
        Cmd_AddCommand(c.press, c.on_press);
        Cmd_AddCommand(c.release, c.on_release);
    }
    Cmd_AddCommand("+mlook", MouseLookCommand);
    Cmd_AddCommand("-mlook", MouseLookCommand);
    Cmd_AddCommand("impulse", Impulse_f);
}

bool CL_ButtonDown(int button) {
    return button >= 0 && button < NUM_BUTTONS && (input.buttons[button].state & BUTTON_HELD);
}

float CL_ButtonFraction(int button) {
    if (button < 0 || button >= NUM_BUTTONS) return 0;
    ButtonState& b = input.buttons[button];
    bool went_down = b.state & BUTTON_WENT_DOWN;
    bool went_up = b.state & BUTTON_WENT_UP;
    bool held = b.state & BUTTON_HELD;
    float value = 0;
    if (went_down && !went_up) value = held ? 0.5f : 0.0f;    // pressed during the frame
    if (!went_down && !went_up) value = held ? 1.0f : 0.0f;   // held throughout, or never
    if (went_down && went_up) value = held ? 0.75f : 0.25f;   // released and pressed again / a tap
    // Released during the frame (up only) counts nothing.
    b.state &= BUTTON_HELD;
    return value;
}

void CL_TurnByKeys() {
    float frame = static_cast<float>(host_step);
    float s = CL_ButtonDown(BUTTON_SPEED) ? frame * cl_anglespeedkey.value : frame;
    float yawspeed = cl_yawspeed.value;
    float pitchspeed = cl_pitchspeed.value;

    if (!CL_ButtonDown(BUTTON_STRAFE)) {
        cl.viewangles[1] -= s * yawspeed * CL_ButtonFraction(BUTTON_RIGHT);
        cl.viewangles[1] += s * yawspeed * CL_ButtonFraction(BUTTON_LEFT);
        cl.viewangles[1] = angle_wrap(cl.viewangles[1]);
    }
    if (CL_ButtonDown(BUTTON_KLOOK)) {
        StopPitchDrift();
        cl.viewangles[0] -= s * pitchspeed * CL_ButtonFraction(BUTTON_FORWARD);
        cl.viewangles[0] += s * pitchspeed * CL_ButtonFraction(BUTTON_BACK);
    }
    float up = CL_ButtonFraction(BUTTON_LOOKUP);
    float down = CL_ButtonFraction(BUTTON_LOOKDOWN);
    cl.viewangles[0] -= s * pitchspeed * up;
    cl.viewangles[0] += s * pitchspeed * down;
    if (up != 0 || down != 0) StopPitchDrift();

    IN_ClampPitch(cl.viewangles);
    if (cl.viewangles[2] > 50) cl.viewangles[2] = 50;
    if (cl.viewangles[2] < -50) cl.viewangles[2] = -50;
}

void CL_KeyMove(ClientMoveCommand* cmd) {
    *cmd = {};
    if (cls.signon != 4) return;
    float sidespeed = cl_sidespeed.value;
    float upspeed = cl_upspeed.value;

    if (CL_ButtonDown(BUTTON_STRAFE)) {
        cmd->sidemove += sidespeed * CL_ButtonFraction(BUTTON_RIGHT);
        cmd->sidemove -= sidespeed * CL_ButtonFraction(BUTTON_LEFT);
    }
    cmd->sidemove += sidespeed * CL_ButtonFraction(BUTTON_MOVERIGHT);
    cmd->sidemove -= sidespeed * CL_ButtonFraction(BUTTON_MOVELEFT);
    cmd->upmove += upspeed * CL_ButtonFraction(BUTTON_UP);
    cmd->upmove -= upspeed * CL_ButtonFraction(BUTTON_DOWN);
    if (!CL_ButtonDown(BUTTON_KLOOK)) {
        cmd->forwardmove += cl_forwardspeed.value * CL_ButtonFraction(BUTTON_FORWARD);
        cmd->forwardmove -= cl_backspeed.value * CL_ButtonFraction(BUTTON_BACK);
    }
    if (CL_ButtonDown(BUTTON_SPEED)) {
        float k = cl_movespeedkey.value;
        cmd->forwardmove *= k;
        cmd->sidemove *= k;
        cmd->upmove *= k;
    }
}

void CL_DeviceMove(ClientMoveCommand* cmd) {
    InMove move = {cmd->forwardmove, cmd->sidemove, cmd->upmove};
    InView view = {};
    Vec_Copy(cl.viewangles, view.angles);
    view.strafe = CL_ButtonDown(BUTTON_STRAFE);
    view.speed = CL_ButtonDown(BUTTON_SPEED);
    view.mlook = in_mlook.value != 0;
    view.noclip = cl.noclip;
    view.frametime = host_step;
    IN_ApplyDevices(&move, &view);
    Vec_Copy(view.angles, cl.viewangles);
    cmd->forwardmove = move.forward;
    cmd->sidemove = move.side;
    cmd->upmove = move.up;
    if (view.stop_pitch_drift) StopPitchDrift();
}

void CL_SendMove(const ClientMoveCommand* cmd) {
    cl.cmd = *cmd;
    Vec_Copy(cl.viewangles, cl.cmd.viewangles);

    MoveCommand m = {};
    m.time = static_cast<float>(cl.mtime[0]);
    Vec_Copy(cl.viewangles, m.angles);
    m.forward = MoveShort(cmd->forwardmove);
    m.side = MoveShort(cmd->sidemove);
    m.up = MoveShort(cmd->upmove);
    ButtonState& attack = input.buttons[BUTTON_ATTACK];
    ButtonState& jump = input.buttons[BUTTON_JUMP];
    if (attack.state & (BUTTON_HELD | BUTTON_WENT_DOWN)) m.buttons |= 1;
    attack.state &= ~BUTTON_WENT_DOWN;
    if (jump.state & (BUTTON_HELD | BUTTON_WENT_DOWN)) m.buttons |= 2;
    jump.state &= ~BUTTON_WENT_DOWN;
    m.impulse = input.impulse;
    input.impulse = 0;

    uint8_t data[MOVE_BUFFER];
    SizeBuffer buf = {0, 0, data, MOVE_BUFFER, 0, cl.extended};
    // Angles travel as floats unless the renderer's impaim is 0; the server reads
    // them the same way.
    PROTO_WriteMove(&buf, &m, impaim.value != 0);

    if (cls.demoplayback) return;
    // The first moves of a level are built from a view the server has not placed yet.
    if (++cl.movemessages <= 2) return;
    if (!cls.netcon || NET_SendUnreliable(cls.netcon, &buf) == -1) {
        Con_Print("CL_SendMove: lost server connection\n");
        CL_Disconnect();
        return;
    }
    CL_PredictMove(m, static_cast<float>(host_step));
}
