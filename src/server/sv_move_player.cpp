// Player think: turns the current client's stored movement command into view
// angles and a change of velocity (the shared movement code's ground friction
// and acceleration, air control, swimming, water jumps) before physics moves
// the player; and the server's side of that shared code.
#include "server/server.h"
#include "sv_local.h"

#include "console/console.h"
#include "model/pmove.h"
#include "sys/sys.h"
#include "vm/vm.h"

#include <cmath>

namespace {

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

Trace MoverTrace(void* ctx, const float* start, const float* mins, const float* maxs, const float* end, int type) {
    return SV_Trace(start, mins, maxs, end, type, static_cast<Edict*>(ctx));
}

int MoverContents(void*, const float* point) { return SV_WorldContents(point); }

bool MoverImpact(void* ctx, const Trace& t) {
    Edict* e = static_cast<Edict*>(ctx);
    if (!t.entity) Host_Error("SV_FlyMove: !trace.ent");
    if (!e->free) SV_ImpactCallbacks(e, t.entity);
    return e->free;
}

void MoverGround(void* ctx, const Trace& t) {
    static_cast<Edict*>(ctx)->v->ground_entity = EDICT_TO_PROG(t.entity ? t.entity : pr_edicts);
}

void MoverRelink(void* ctx) { SV_Link(static_cast<Edict*>(ctx), true); }

}  // namespace

void SV_PlayerThink() {
    Edict* p = sv_player;
    if (!p || !host_client) return;
    if (PR_FloatToInt(p->v->movetype) == MOVETYPE_NONE) return;
    bool on_ground = (PR_FloatToInt(p->v->flags) & FL_ONGROUND) != 0;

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
    PM_Command move = {static_cast<float>(cmd.forward), static_cast<float>(cmd.side), static_cast<float>(cmd.up)};
    PM_PlayerInput(SV_MoverBody(p), SV_MoverWorld(p), SV_MoveSettings(), move, on_ground, sv.time, FrameTime());
}

PM_Body SV_MoverBody(Edict* e) {
    EntityFields* v = e->v;
    return PM_Body{.origin = v->origin,
                   .velocity = v->velocity,
                   .mins = v->mins,
                   .maxs = v->maxs,
                   .flags = &v->flags,
                   .water_level = &v->water_level,
                   .water_type = &v->water_type,
                   .view_offset = v->view_offset,
                   .angles = v->angles,
                   .view_angles = v->view_angles,
                   .teleport_until = &v->teleport_until,
                   .move_dir = v->move_dir,
                   .movetype = &v->movetype,
                   .solid = &v->solid};
}

PM_World SV_MoverWorld(Edict* e) {
    // A shove traces as the mover collides: missiles with their wide box, what
    // is not solid only against the world and brushes.
    int type = MOVE_NORMAL;
    if (PR_FloatToInt(e->v->movetype) == MOVETYPE_FLYMISSILE)
        type = MOVE_MISSILE;
    else if (e->v->solid == SOLID_TRIGGER || e->v->solid == SOLID_NOT)
        type = MOVE_NOMONSTERS;
    return PM_World{.ctx = e,
                    .trace = MoverTrace,
                    .contents = MoverContents,
                    .impact = MoverImpact,
                    .set_ground = MoverGround,
                    .relink = MoverRelink,
                    .shove_type = type};
}

PM_Settings SV_MoveSettings() {
    return PM_Settings{.friction = sv_friction.value,
                       .edgefriction = edgefriction.value,
                       .stopspeed = sv_stopspeed.value,
                       .maxspeed = sv_maxspeed.value,
                       .accelerate = sv_accelerate.value,
                       .stepsize = sv_stepsize.value,
                       .nostep = sv_nostep.value != 0};
}

float SV_AveragePing(const ClientSlot* slot) {
    // The ring holds the last 16 round trips; slots not yet filled count as 0,
    // as a client fresh on the level has sent only a few moves.
    float total = 0;
    for (float t : slot->ping_times) total += t;
    return total / 16;
}
