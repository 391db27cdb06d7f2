// Player and walker movement shared by the server and the client's prediction:
// one set of lines, so the two cannot drift apart. Nothing here allocates.
#include "model/pmove.h"

#include <cmath>

namespace {

// Size of the plane list kept by PM_FlyMove, which stops the mover dead and returns 3 rather than
// write past it.
constexpr int MAX_CLIP_PLANES = 20;
constexpr float STOP_EPSILON = 0.1f;
const vec3_t zero_vec = {0, 0, 0};

// What the last movement computation left: the wish direction and speed.
struct InputState {
    vec3_t wish_dir;
    float wish_speed;
    vec3_t forward, right, up;
};
// One copy for the whole program, overwritten by each walk or swim computation. GroundAccelerate
// and AirControl read the wish from here, so WalkInput has to fill it in before calling them.
InputState pm;

// Cuts the speed by dt * control * friction, where control is at least stopspeed, so that slow
// motion ends instead of fading forever. With stopspeed 100, friction 4 and dt 0.05, a speed of
// 300 drops by 60 to 240, and a speed of 50 drops by 20 to 30.
void GroundFriction(const PM_Body& b, const PM_World& w, const PM_Settings& s, float dt) {
    float* vel = b.velocity;
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
    // Standing still has no direction to probe, and the divisions by speed below need it nonzero.
    if (speed == 0) return;
    // An edge ahead (nothing under a point 16 units along the motion) brakes harder.
    vec3_t start, stop;
    start[0] = stop[0] = b.origin[0] + vel[0] / speed * 16;
    start[1] = stop[1] = b.origin[1] + vel[1] / speed * 16;
    start[2] = b.origin[2] + b.mins[2];
    stop[2] = start[2] - 34;
    Trace t = w.trace(w.ctx, start, zero_vec, zero_vec, stop, PM_TRACE_NOMONSTERS);
    float friction = s.friction;
    // The point trace ran its full 34 units down from foot height without a hit, so there is a
    // drop ahead.
    if (t.fraction == 1.0f) friction *= s.edgefriction;
    float control = speed < s.stopspeed ? s.stopspeed : speed;
    float news = speed - dt * control * friction;
    if (news < 0) news = 0;
    // The speed was measured horizontally, but the factor scales all three components.
    Vec_Scale(vel, news / speed, vel);
}

// Adds speed along the wish direction only until the velocity's projection on it reaches the wish
// speed; motion across that direction is left alone. With accelerate 10, dt 0.05 and a wish of
// 320, a step is at most 160.
void GroundAccelerate(const PM_Body& b, const PM_Settings& s, float dt) {
    float add = pm.wish_speed - Vec_Dot(b.velocity, pm.wish_dir);
    if (add <= 0) return;
    float accel = s.accelerate * dt * pm.wish_speed;
    if (accel > add) accel = add;
    Vec_MA(b.velocity, accel, pm.wish_dir, b.velocity);
}

// Normalizes the caller's `wish` in place. A player already moving at 20 along the wish can gain
// no more than 10, however large the wish speed is, yet can still turn by gaining speed sideways.
void AirControl(const PM_Body& b, const PM_Settings& s, vec3_t wish, float dt) {
    float wl = Vector_Normalize(wish);
    if (wl > 30) wl = 30;
    float add = wl - Vec_Dot(b.velocity, wish);
    if (add <= 0) return;
    // The full wish speed scales the step; only the speed gained is capped at 30.
    float accel = s.accelerate * pm.wish_speed * dt;
    if (accel > add) accel = add;
    Vec_MA(b.velocity, accel, wish, b.velocity);
}

// Scales `wish` down to the top speed; returns the speed it asks for.
float ClampWish(vec3_t wish, const PM_Settings& s) {
    float speed = Vec_Length(wish);
    if (speed > s.maxspeed) {
        if (speed > 0) Vec_Scale(wish, s.maxspeed / speed, wish);
        speed = s.maxspeed;
    }
    return speed;
}

void WalkInput(const PM_Body& b, const PM_World& w, const PM_Settings& s, const PM_Command& cmd, bool on_ground,
               double time, float dt) {
    Angles_ToVectors(b.angles, pm.forward, pm.right, pm.up);
    float fmove = cmd.forward;
    float smove = cmd.side;
    // Just after a teleport the player cannot back out of the destination.
    if (time < *b.teleport_until && fmove < 0) fmove = 0;
    vec3_t wish;
    for (int i = 0; i < 3; ++i) wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    // A walking player's wish is kept horizontal, whatever the pitch put into the forward vector;
    // other move types take their vertical speed straight from the command.
    wish[2] = PM_FloatToInt(*b.movetype) != PM_MOVETYPE_WALK ? cmd.up : 0.0f;
    // The direction is normalized in a copy, because `wish` must keep its length for the noclip
    // velocity and for AirControl.
    Vec_Copy(wish, pm.wish_dir);
    pm.wish_speed = Vector_Normalize(pm.wish_dir);
    if (pm.wish_speed > s.maxspeed) {
        Vec_Scale(wish, s.maxspeed / pm.wish_speed, wish);
        pm.wish_speed = s.maxspeed;
    }
    if (PM_FloatToInt(*b.movetype) == PM_MOVETYPE_NOCLIP) {
        Vec_Copy(wish, b.velocity);
    } else if (on_ground) {
        GroundFriction(b, w, s, dt);
        GroundAccelerate(b, s, dt);
    } else {
        AirControl(b, s, wish, dt);
    }
}

// Steers by the view angles, so looking up or down swims that way. The wish is clamped to the top
// speed before the 0.7 factor: with maxspeed 320, a wish of 400 becomes 224.
void SwimMove(const PM_Body& b, const PM_Settings& s, const PM_Command& cmd, float dt) {
    Angles_ToVectors(b.view_angles, pm.forward, pm.right, pm.up);
    float fmove = cmd.forward, smove = cmd.side;
    vec3_t wish;
    for (int i = 0; i < 3; ++i) wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    // With no movement keys the wish is 60 units per second downwards, 42 after the water factor.
    if (cmd.forward == 0 && cmd.side == 0 && cmd.up == 0) wish[2] -= 60;  // sinking
    else wish[2] += cmd.up;
    float wish_speed = ClampWish(wish, s) * 0.7f;

    // Water friction.
    float* vel = b.velocity;
    float speed = Vec_Length(vel);
    float news = 0;
    if (speed != 0) {
        // Unlike on the ground, the loss is purely proportional to speed, with no stopspeed floor.
        news = speed - dt * speed * s.friction;
        if (news < 0) news = 0;
        Vec_Scale(vel, news / speed, vel);
    }
    pm.wish_speed = wish_speed;
    if (wish_speed == 0) return;
    // Compares the wish with the total speed left after friction, not with its part along the
    // wish, so a fast swimmer gains nothing in any direction until friction has slowed him.
    float add = wish_speed - news;
    if (add <= 0) return;
    Vector_Normalize(wish);
    Vec_Copy(wish, pm.wish_dir);
    float accel = s.accelerate * wish_speed * dt;
    if (accel > add) accel = add;
    Vec_MA(vel, accel, wish, vel);
}

// Holds the horizontal velocity at move_dir until the deadline in teleport_until passes or the
// water is left. Vertical speed is not touched, and the call that ends the jump still sets the
// horizontal part.
void WaterJumpMove(const PM_Body& b, double time) {
    if (time > *b.teleport_until || *b.water_level == 0) {
        PM_ClearFlag(b, PM_FL_WATERJUMP);
        *b.teleport_until = 0;
    }
    b.velocity[0] = b.move_dir[0];
    b.velocity[1] = b.move_dir[1];
}

// Pulls sideways speed off a wall met nearly head on during a step.
void WallDrag(const PM_Body& b, const Trace* trace) {
    vec3_t forward;
    Angles_ToVectors(b.view_angles, forward, nullptr, nullptr);
    // Negative only when the view points into the wall by more than 60 degrees from its surface's
    // tangent limit, that is, a dot product below -0.5. At -0.8, d is -0.3 and 70 percent of the
    // sliding speed remains.
    float d = Vec_Dot(trace->plane_normal, forward) + 0.5f;
    if (d >= 0) return;
    float into = Vec_Dot(trace->plane_normal, b.velocity);
    vec3_t side;
    Vec_MA(b.velocity, -into, trace->plane_normal, side);
    b.velocity[0] = side[0] * (1 + d);
    b.velocity[1] = side[1] * (1 + d);
}

// A stepped slide that went nowhere: tries small sideways nudges out of a corner.
int NudgeFree(const PM_Body& b, const PM_World& w, const float* oldvel) {
    static const float dirs[8][2] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    vec3_t oldorg;
    Vec_Copy(b.origin, oldorg);
    // Each try starts from the same origin: shove 2 units, then slide for 0.1 seconds at the old
    // horizontal velocity. Success needs more than 4 units on one axis, which the shove alone
    // cannot give.
    for (const auto& d : dirs) {
        vec3_t dir = {d[0], d[1], 0};
        PM_Shove(b, w, dir);
        Vec_Set(b.velocity, oldvel[0], oldvel[1], 0);
        Trace steptrace;
        int clip = PM_FlyMove(b, w, 0.1f, &steptrace);
        if (std::fabs(oldorg[1] - b.origin[1]) > 4 || std::fabs(oldorg[0] - b.origin[0]) > 4) return clip;
        Vec_Copy(oldorg, b.origin);
    }
    Vec_Clear(b.velocity);
    return 7;
}

}  // namespace

// The order decides the mode: a water jump overrides all input, then swimming applies from water
// level 2, and the rest walks. Noclip skips swimming even under water.
void PM_PlayerInput(const PM_Body& b, const PM_World& w, const PM_Settings& s, const PM_Command& cmd, bool on_ground,
                    double time, float dt) {
    if (PM_HasFlag(b, PM_FL_WATERJUMP)) {
        WaterJumpMove(b, time);
        return;
    }
    if (*b.water_level >= 2 && PM_FloatToInt(*b.movetype) != PM_MOVETYPE_NOCLIP) {
        SwimMove(b, s, cmd, dt);
        return;
    }
    WalkInput(b, w, s, cmd, on_ground, time, dt);
}

// Removes the velocity's part along the normal. Bit 1 of the result means a floor, bit 2 a
// vertical wall; a ceiling sets neither. Velocity (100, 50, 0) against normal (-1, 0, 0) with
// overbounce 1 gives (0, 50, 0).
int PM_ClipVelocity(const float* in, const float* normal, float* out, float overbounce) {
    int blocked = 0;
    if (normal[2] > 0) blocked |= 1;
    if (!normal[2]) blocked |= 2;
    float backoff = Vec_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; ++i) {
        float change = normal[i] * backoff;
        out[i] = in[i] - change;
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON) out[i] = 0;
    }
    return blocked;
}

// Slides along whatever is hit, for up to four traces. The result combines 1 for floor and 2 for
// wall; 3 also means stuck in solid, and 7 a dead stop between planes. `step_trace` may be null
// and is written only when a vertical wall is hit.
int PM_FlyMove(const PM_Body& b, const PM_World& w, float time, Trace* step_trace) {
    vec3_t planes[MAX_CLIP_PLANES];
    int numplanes = 0;
    vec3_t primal_velocity, original_velocity, new_velocity;
    Vec_Copy(b.velocity, primal_velocity);
    Vec_Copy(b.velocity, original_velocity);
    float time_left = time;
    int blocked = 0;
    for (int bump = 0; bump < 4; ++bump) {
        if (!b.velocity[0] && !b.velocity[1] && !b.velocity[2]) break;
        vec3_t end;
        Vec_MA(b.origin, time_left, b.velocity, end);
        Trace trace = w.trace(w.ctx, b.origin, b.mins, b.maxs, end, PM_TRACE_NORMAL);
        if (trace.all_solid) {
            Vec_Clear(b.velocity);
            return 3;
        }
        // Real progress leaves the earlier planes behind, so clipping starts afresh from the
        // current velocity.
        if (trace.fraction > 0) {
            Vec_Copy(trace.end_pos, b.origin);
            Vec_Copy(b.velocity, original_velocity);
            numplanes = 0;
        }
        if (trace.fraction == 1) break;
        if (trace.plane_normal[2] > 0.7f) {
            blocked |= 1;
            PM_SetFlag(b, PM_FL_ONGROUND);
            w.set_ground(w.ctx, trace);
        }
        if (!trace.plane_normal[2]) {
            blocked |= 2;
            if (step_trace) *step_trace = trace;
        }
        // A true result ends the move before the velocity is clipped against this plane.
        if (w.impact(w.ctx, trace)) break;
        // With 0.1 seconds left and a fraction of 0.25, 0.075 remain for the next bump.
        time_left -= time_left * trace.fraction;
        if (numplanes >= MAX_CLIP_PLANES) {
            Vec_Clear(b.velocity);
            return 3;
        }
        Vec_Copy(trace.plane_normal, planes[numplanes]);
        ++numplanes;

        int i;
        // Looks for one plane whose clipped velocity does not run into any of the others.
        for (i = 0; i < numplanes; ++i) {
            PM_ClipVelocity(original_velocity, planes[i], new_velocity, 1);
            int j;
            for (j = 0; j < numplanes; ++j)
                if (j != i && Vec_Dot(new_velocity, planes[j]) < 0) break;
            if (j == numplanes) break;
        }
        if (i != numplanes) {
            Vec_Copy(new_velocity, b.velocity);
        } else {
            if (numplanes != 2) {
                Vec_Clear(b.velocity);
                return 7;
            }
            // No single plane works, so the motion follows the crease where the two planes meet.
            vec3_t dir;
            Vec_Cross(planes[0], planes[1], dir);
            float d = Vec_Dot(dir, b.velocity);
            Vec_Scale(dir, d, b.velocity);
        }
        // A velocity turned against the one the move began with is stopped, which avoids jittering
        // in sloping corners.
        if (Vec_Dot(b.velocity, primal_velocity) <= 0) {
            Vec_Clear(b.velocity);
            return blocked;
        }
    }
    return blocked;
}

Trace PM_Shove(const PM_Body& b, const PM_World& w, const float* push) {
    vec3_t end;
    Vec_Add(b.origin, push, end);
    Trace trace = w.trace(w.ctx, b.origin, b.mins, b.maxs, end, w.shove_type);
    Vec_Copy(trace.end_pos, b.origin);
    // Relinking comes before the impact callback, so that the callback runs with the mover linked
    // at its new place.
    w.relink(w.ctx);
    if (trace.entity) w.impact(w.ctx, trace);
    return trace;
}

// Tries the plain slide first. If a wall blocked it, the move is repeated from the start: up by
// stepsize, forward, then down. The stepped result is kept only when it lands on a floor.
void PM_StepMove(const PM_Body& b, const PM_World& w, const PM_Settings& s, float dt, bool waterjump_blocks) {
    bool oldonground = PM_HasFlag(b, PM_FL_ONGROUND);
    // PM_FlyMove sets the flag again if it meets a floor, so the old value must be read first.
    PM_ClearFlag(b, PM_FL_ONGROUND);
    vec3_t oldorg, oldvel;
    Vec_Copy(b.origin, oldorg);
    Vec_Copy(b.velocity, oldvel);
    Trace steptrace = {};
    int blocked = PM_FlyMove(b, w, dt, &steptrace);
    if (!(blocked & 2)) return;
    // An airborne mover outside water does not climb steps.
    if (!oldonground && *b.water_level == 0) return;
    if (PM_FloatToInt(*b.movetype) != PM_MOVETYPE_WALK) return;
    if (s.nostep) return;
    if (waterjump_blocks) return;

    vec3_t nosteporg, nostepvel;
    Vec_Copy(b.origin, nosteporg);
    Vec_Copy(b.velocity, nostepvel);
    Vec_Copy(oldorg, b.origin);

    vec3_t upmove = {0, 0, s.stepsize};
    // Goes down by the step height plus the fall of this frame: with stepsize 18, vertical speed
    // -100 and dt 0.05, that is -23.
    vec3_t downmove = {0, 0, oldvel[2] * dt - s.stepsize};
    PM_Shove(b, w, upmove);
    Vec_Set(b.velocity, oldvel[0], oldvel[1], 0);
    blocked = PM_FlyMove(b, w, dt, &steptrace);
    // Blocked and moved less than 1/32 unit on both axes.
    if (blocked && std::fabs(oldorg[1] - b.origin[1]) < 0.03125f && std::fabs(oldorg[0] - b.origin[0]) < 0.03125f)
        blocked = NudgeFree(b, w, oldvel);
    if (blocked & 2) WallDrag(b, &steptrace);

    Trace downtrace = PM_Shove(b, w, downmove);
    if (downtrace.plane_normal[2] > 0.7f) {
        if (*b.solid == PM_SOLID_BSP) {
            PM_SetFlag(b, PM_FL_ONGROUND);
            w.set_ground(w.ctx, downtrace);
        }
    } else {
        // No floor under the step, so the result of the plain slide comes back.
        Vec_Copy(nosteporg, b.origin);
        Vec_Copy(nostepvel, b.velocity);
    }
}

// Samples the contents 1 unit above the feet, at mid-height and at the eyes, each only if the one
// below was wet. With mins -24, maxs 32 and view offset 22, the heights are -23, 4 and 22 from the
// origin. Returns true from level 2, where PM_PlayerInput starts swimming.
bool PM_UpdateWaterLevel(const PM_Body& b, const PM_World& w) {
    *b.water_level = 0;
    *b.water_type = CONTENTS_EMPTY;
    vec3_t point = {b.origin[0], b.origin[1], b.origin[2] + b.mins[2] + 1};
    int cont = w.contents(w.ctx, point);
    // Contents are negative, so slime and lava, below water's -3, count as well.
    if (cont <= CONTENTS_WATER) {
        *b.water_type = static_cast<float>(cont);
        *b.water_level = 1;
        point[2] = b.origin[2] + (b.mins[2] + b.maxs[2]) * 0.5f;
        if (w.contents(w.ctx, point) <= CONTENTS_WATER) {
            *b.water_level = 2;
            point[2] = b.origin[2] + b.view_offset[2];
            if (w.contents(w.ctx, point) <= CONTENTS_WATER) *b.water_level = 3;
        }
    }
    return *b.water_level > 1;
}
