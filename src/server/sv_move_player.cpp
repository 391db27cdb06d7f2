// Player think: turns the current client's stored movement command into view
// angles and a change of velocity (ground friction and acceleration, air
// control, swimming, water jumps) before physics moves the player.
#include "server/server.h"
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "vm/vm.h"

#include <cmath>

namespace {

// The player being processed and what its last movement computation left.
struct PlayerMoveState {
    Edict* player;
    bool on_ground;
    vec3_t wish_dir;
    float wish_speed;
    vec3_t forward, right, up;
};
PlayerMoveState pm;
const vec3_t zero_vec = {0, 0, 0};

float FrameTime() { return static_cast<float>(host_step); }

// The strafe roll of the view: grows with the sideways speed up to its limit.
float RollAngle(const float* angles, const float* velocity) {
    vec3_t forward, right, up;
    Angles_ToVectors(angles, forward, right, up);
    float side = Vec_Dot(velocity, right);
    float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    float value = sv_client_variables.rollangle->value;
    // The speed divides: a zero or negative setting means the full roll at once.
    float speed = sv_client_variables.rollspeed->value;
    if (speed > 0 && side < speed) side = side * value / speed;
    else side = value;
    return side * sign;
}

void GroundFriction(Edict* p) {
    float* vel = p->v->velocity;
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
    if (speed == 0) return;
    // An edge ahead (nothing under a point 16 units along the motion) brakes harder.
    vec3_t start, stop;
    start[0] = stop[0] = p->v->origin[0] + vel[0] / speed * 16;
    start[1] = stop[1] = p->v->origin[1] + vel[1] / speed * 16;
    start[2] = p->v->origin[2] + p->v->mins[2];
    stop[2] = start[2] - 34;
    Trace t = SV_Trace(start, zero_vec, zero_vec, stop, MOVE_NOMONSTERS, p);
    float friction = sv_friction.value;
    if (t.fraction == 1.0f) friction *= edgefriction.value;
    float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float news = speed - FrameTime() * control * friction;
    if (news < 0) news = 0;
    Vec_Scale(vel, news / speed, vel);
}

void GroundAccelerate(Edict* p) {
    float add = pm.wish_speed - Vec_Dot(p->v->velocity, pm.wish_dir);
    if (add <= 0) return;
    float accel = sv_accelerate.value * FrameTime() * pm.wish_speed;
    if (accel > add) accel = add;
    Vec_MA(p->v->velocity, accel, pm.wish_dir, p->v->velocity);
}

void AirControl(Edict* p, vec3_t wish) {
    float w = Vector_Normalize(wish);
    if (w > 30) w = 30;
    float add = w - Vec_Dot(p->v->velocity, wish);
    if (add <= 0) return;
    // The full wish speed scales the step; only the speed gained is capped at 30.
    float accel = sv_accelerate.value * pm.wish_speed * FrameTime();
    if (accel > add) accel = add;
    Vec_MA(p->v->velocity, accel, wish, p->v->velocity);
}

// Scales `wish` down to sv_maxspeed; returns the speed it asks for.
float ClampWish(vec3_t wish) {
    float speed = Vec_Length(wish);
    if (speed > sv_maxspeed.value) {
        if (speed > 0) Vec_Scale(wish, sv_maxspeed.value / speed, wish);
        speed = sv_maxspeed.value;
    }
    return speed;
}

void WalkInput(Edict* p, const MoveCommand& cmd) {
    Angles_ToVectors(p->v->angles, pm.forward, pm.right, pm.up);
    float fmove = static_cast<float>(cmd.forward);
    float smove = static_cast<float>(cmd.side);
    // Just after a teleport the player cannot back out of the destination.
    if (sv.time < p->v->teleport_until && fmove < 0) fmove = 0;
    vec3_t wish;
    for (int i = 0; i < 3; ++i) wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    wish[2] = PR_FloatToInt(p->v->movetype) != MOVETYPE_WALK ? static_cast<float>(cmd.up) : 0.0f;
    Vec_Copy(wish, pm.wish_dir);
    pm.wish_speed = Vector_Normalize(pm.wish_dir);
    if (pm.wish_speed > sv_maxspeed.value) {
        Vec_Scale(wish, sv_maxspeed.value / pm.wish_speed, wish);
        pm.wish_speed = sv_maxspeed.value;
    }
    if (PR_FloatToInt(p->v->movetype) == MOVETYPE_NOCLIP) {
        Vec_Copy(wish, p->v->velocity);
    } else if (pm.on_ground) {
        GroundFriction(p);
        GroundAccelerate(p);
    } else {
        AirControl(p, wish);
    }
}

void SwimMove(Edict* p, const MoveCommand& cmd) {
    Angles_ToVectors(p->v->view_angles, pm.forward, pm.right, pm.up);
    float fmove = static_cast<float>(cmd.forward), smove = static_cast<float>(cmd.side);
    vec3_t wish;
    for (int i = 0; i < 3; ++i) wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    if (cmd.forward == 0 && cmd.side == 0 && cmd.up == 0) wish[2] -= 60;  // sinking
    else wish[2] += static_cast<float>(cmd.up);
    float wish_speed = ClampWish(wish) * 0.7f;

    // Water friction.
    float* vel = p->v->velocity;
    float speed = Vec_Length(vel);
    float news = 0;
    if (speed != 0) {
        news = speed - FrameTime() * speed * sv_friction.value;
        if (news < 0) news = 0;
        Vec_Scale(vel, news / speed, vel);
    }
    pm.wish_speed = wish_speed;
    if (wish_speed == 0) return;
    float add = wish_speed - news;
    if (add <= 0) return;
    Vector_Normalize(wish);
    Vec_Copy(wish, pm.wish_dir);
    float accel = sv_accelerate.value * wish_speed * FrameTime();
    if (accel > add) accel = add;
    Vec_MA(vel, accel, wish, vel);
}

void WaterJumpMove(Edict* p) {
    if (sv.time > p->v->teleport_until || p->v->water_level == 0) {
        p->v->flags = static_cast<float>(PR_FloatToInt(p->v->flags) & ~FL_WATERJUMP);
        p->v->teleport_until = 0;
    }
    p->v->velocity[0] = p->v->move_dir[0];
    p->v->velocity[1] = p->v->move_dir[1];
}

}  // namespace

void SV_PlayerThink() {
    Edict* p = sv_player;
    if (!p || !host_client) return;
    pm.player = p;
    if (PR_FloatToInt(p->v->movetype) == MOVETYPE_NONE) return;
    pm.on_ground = (PR_FloatToInt(p->v->flags) & FL_ONGROUND) != 0;

    // The punch (a recoil kick) fades at 10 degrees a second, keeping its direction.
    float* punch = p->v->punch_angle;
    float len = Vector_Normalize(punch) - 10 * FrameTime();
    if (len < 0) len = 0;
    Vec_Scale(punch, len, punch);

    if (p->v->health <= 0) return;

    vec3_t a;
    Vec_Add(p->v->view_angles, punch, a);
    p->v->angles[2] = RollAngle(p->v->angles, p->v->velocity) * 4;
    if (p->v->fix_angle == 0) {
        p->v->angles[0] = -a[0] / 3;
        p->v->angles[1] = a[1];
    }

    const MoveCommand& cmd = host_client->cmd;
    if (PR_FloatToInt(p->v->flags) & FL_WATERJUMP) {
        WaterJumpMove(p);
        return;
    }
    if (p->v->water_level >= 2 && PR_FloatToInt(p->v->movetype) != MOVETYPE_NOCLIP) {
        SwimMove(p, cmd);
        return;
    }
    WalkInput(p, cmd);
}

float SV_AveragePing(const ClientSlot* slot) {
    // The ring holds the last 16 round trips; slots not yet filled count as 0,
    // as a client fresh on the level has sent only a few moves.
    float total = 0;
    for (float t : slot->ping_times) total += t;
    return total / 16;
}
