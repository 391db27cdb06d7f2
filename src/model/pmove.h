// Player and walker movement shared by the server, which moves entities, and
// the client, which predicts its own player: the velocity a movement command
// asks for (friction, acceleration, air control, swimming, water jumps), the
// slide along the planes a box meets, stepping up stairs and the water level.
// The code works on a body of pointers into its owner's fields and reaches the
// world only through the owner's callbacks, so both sides run the same lines.
#pragma once

#include "model/model.h"

// Flag bits and move types the movement code reads or sets (the same values as
// the game program's fields).
constexpr int PM_FL_ONGROUND = 512;
constexpr int PM_FL_WATERJUMP = 2048;
constexpr int PM_MOVETYPE_WALK = 3;
constexpr int PM_MOVETYPE_NOCLIP = 8;
constexpr int PM_SOLID_BSP = 4;
constexpr int PM_TRACE_NORMAL = 0;
constexpr int PM_TRACE_NOMONSTERS = 1;

// The fields of the thing being moved, held by whoever owns them. Fields the
// current routine does not read may be null.
struct PM_Body {
    float* origin;
    float* velocity;
    const float* mins;
    const float* maxs;
    float* flags;           // flag bits as a float, as the game program keeps them
    float* water_level;
    float* water_type;
    const float* view_offset;
    const float* angles;       // body angles: the walk's directions
    const float* view_angles;  // the swim's directions
    float* teleport_until;
    const float* move_dir;     // a water jump's push
    const float* movetype;
    // A step down onto a floor sets the on-ground flag only for a mover whose
    // solid type is PM_SOLID_BSP; players and walkers keep the slide's flag.
    const float* solid;
};

// The world the body moves in, as its owner sees it.
struct PM_World {
    void* ctx;
    // A trace of the box from start to end, `type` PM_TRACE_*, passing the mover.
    Trace (*trace)(void* ctx, const float* start, const float* mins, const float* maxs, const float* end, int type);
    int (*contents)(void* ctx, const float* point);
    // The mover hit what `t` found (a slide's every hit, a shove's hit of an
    // entity); true when the mover is gone afterwards.
    bool (*impact)(void* ctx, const Trace& t);
    // The mover came to rest on what `t` found.
    void (*set_ground)(void* ctx, const Trace& t);
    // A shove moved the mover: the owner relinks it.
    void (*relink)(void* ctx);
    int shove_type;  // trace type of a shove
};

// The settings the movement reads, taken from the server's variables.
struct PM_Settings {
    float friction, edgefriction, stopspeed, maxspeed, accelerate;
    float stepsize;
    bool nostep;
};

// The movement command's three speeds.
struct PM_Command {
    float forward, side, up;
};

// Integer part of a float, saturated (NaN gives 0), for the flag bits.
inline int PM_FloatToInt(float f) {
    if (!(f == f)) return 0;
    if (f >= 2147483520.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(f);
}
inline bool PM_HasFlag(const PM_Body& b, int flag) { return (PM_FloatToInt(*b.flags) & flag) != 0; }
inline void PM_SetFlag(const PM_Body& b, int flag) { *b.flags = static_cast<float>(PM_FloatToInt(*b.flags) | flag); }
inline void PM_ClearFlag(const PM_Body& b, int flag) {
    *b.flags = static_cast<float>(PM_FloatToInt(*b.flags) & ~flag);
}

// The player think's change of velocity for one command: water jump, swim or
// walk by the body's state. `on_ground` is the state at the start of the think,
// `time` the game clock (for `teleport_until`), `dt` the frame time.
void PM_PlayerInput(const PM_Body& b, const PM_World& w, const PM_Settings& s, const PM_Command& cmd, bool on_ground,
                    double time, float dt);

// Velocity `in` with its part into the plane removed (times `overbounce`); the
// result's small components become 0. Returns 1 for a floor, 2 for a wall.
int PM_ClipVelocity(const float* in, const float* normal, float* out, float overbounce);

// Slides the body along what it meets for `time` seconds. Returns the blocked
// bits (1 floor, 2 wall, 3 or 7 stuck); a wall hit is copied to `step_trace`.
int PM_FlyMove(const PM_Body& b, const PM_World& w, float time, Trace* step_trace);

// Moves the body by `push` as far as it goes and touches what it hit.
Trace PM_Shove(const PM_Body& b, const PM_World& w, const float* push);

// The walk with stepping: a slide, and when a wall stopped it, the same slide
// again `stepsize` higher and then down, kept when it ends on a floor.
// `waterjump_blocks` stops the step (the current player is in a water jump).
void PM_StepMove(const PM_Body& b, const PM_World& w, const PM_Settings& s, float dt, bool waterjump_blocks);

// Sets the water level (0 dry, 1 feet, 2 waist, 3 eyes) and type; true from waist deep.
bool PM_UpdateWaterLevel(const PM_Body& b, const PM_World& w);
