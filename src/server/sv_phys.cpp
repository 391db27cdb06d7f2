// Entity physics: one server frame over every entity by its move type (thinking,
// gravity, sliding, stepping, tossing and bouncing, pushers with their own clock,
// followers, pulls, water transitions) and the players' frames between their
// pre-think and post-think callbacks. Nothing here allocates.
#include "server/server.h"
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "model/model.h"
#include "model/pmove.h"
#include "vm/vm.h"

#include <cmath>
#include <cstring>

namespace {

void NoMist(const float*) {}
void NoRicochet(const float*) {}
float NoExtraFx() { return 0; }
// Starts out pointing at functions that do nothing, so the hooks can be called without a null test
// even before SV_SetEffectHooks has run.
ServerEffectHooks effect_hooks = {.mist = NoMist, .ricochet = NoRicochet, .extra_fx = NoExtraFx};

// Two moving things met: mist at the midpoint and at each, unless the first rests
// on the ground, is a player, is in water or is not a target; a spike rings.
void ImpactEffects(Edict* a, Edict* b) {
    // These flags are tested on the first entity only; the second needs nothing but a nonzero move
    // type.
    constexpr int quiet = FL_ONGROUND | FL_CLIENT | FL_INWATER | FL_NOTARGET;
    if (a->v->movetype != 0 && b->v->movetype != 0 && !(PR_FloatToInt(a->v->flags) & quiet)) {
        vec3_t middle;
        for (int i = 0; i < 3; ++i) middle[i] = (a->v->origin[i] + b->v->origin[i]) * 0.5f;
        effect_hooks.mist(middle);
        effect_hooks.mist(a->v->origin);
        effect_hooks.mist(b->v->origin);
    }
    const char* name = PR_StringOrNull(a->v->classname);
    if (name && !Str_Compare(name, "spike")) effect_hooks.ricochet(a->v->origin);
}

// SV_Physics sets this at the start of each frame. Gravity, the think window and every move below
// read it, so they are meant to run inside that frame.
float frametime;  // seconds of the frame being simulated

// Entities a pusher has moved in the current push, with their former origins.
Edict* pushed_edicts[MAX_EDICTS];
vec3_t pushed_from[MAX_EDICTS];

// Leaves self and other pointing at the entities of this call. A caller that can run inside
// another program function has to save and restore them, as SV_ImpactCallbacks does.
void RunCallback(int function, Edict* self, Edict* other) {
    pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->other = EDICT_TO_PROG(other);
    PR_ExecuteProgram(function);
}

// True for NaN and for both infinities, whose exponent bits are all ones. Testing the bits avoids
// float comparisons, which are false for NaN with everything but "not equal".
inline bool IsBadFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Both tests are needed: ground_entity can still name the pusher after the entity has left the
// ground, because ClearFlag drops only the flag.
inline bool OnGroundOf(Edict* e, Edict* p) {
    return (PR_FloatToInt(e->v->flags) & FL_ONGROUND) && e->v->ground_entity == EDICT_TO_PROG(p);
}

// Flags are stored as a float, so they go to an integer for the bit operation and back again.
inline void SetFlag(Edict* e, int flag) { e->v->flags = static_cast<float>(PR_FloatToInt(e->v->flags) | flag); }
inline void ClearFlag(Edict* e, int flag) { e->v->flags = static_cast<float>(PR_FloatToInt(e->v->flags) & ~flag); }

// Never returns null, so the result can go straight to strcmp or a %s format; an entity without a
// class name gives an empty string.
const char* ClassName(Edict* e) {
    const char* s = PR_StringOrNull(e->v->classname);
    return s ? s : "";
}

// ---- walking ----

void UnstickEntity(Edict* e) {
    if (!SV_EntityStuck(e)) {
        Vec_Copy(e->v->origin, e->v->old_origin);
        return;
    }
    vec3_t org;
    Vec_Copy(e->v->origin, org);
    Vec_Copy(e->v->old_origin, e->v->origin);
    if (!SV_EntityStuck(e)) {
        Con_DevPrint("Unstuck - TestEntityPos.\n");
        SV_Link(e, true);
        return;
    }
    // The search runs on only about half of the calls; on the others the entity stays where it was
    // until a later frame tries again.
    if (COM_Random() & 1) {
        // Candidates run from 32 units below to 63 above, at most one unit sideways, lowest first.
        // That is 96 * 9 = 864 offsets, each tried on a coin toss, and the first free one wins.
        for (int z = -32; z < 64; ++z)
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y) {
                    if (!(COM_Random() & 1)) continue;
                    e->v->origin[0] = org[0] + static_cast<float>(x);
                    e->v->origin[1] = org[1] + static_cast<float>(y);
                    e->v->origin[2] = org[2] + static_cast<float>(z);
                    if (!SV_EntityStuck(e)) {
                        Con_DevPrint("Unstuck - ReTest.\n");
                        SV_Link(e, true);
                        return;
                    }
                }
    }
    // Nothing was free, so the trial offsets are undone. old_origin is left alone and the next
    // call can try the same good position again.
    Vec_Copy(org, e->v->origin);
    Con_DevPrint("player is stuck.\n");
}

void StepUpMove(Edict* e) {
    // The current player in a water jump keeps any walker from stepping this frame.
    bool waterjump = sv_player && (PR_FloatToInt(sv_player->v->flags) & FL_WATERJUMP);
    PM_StepMove(SV_MoverBody(e), SV_MoverWorld(e), SV_MoveSettings(), frametime, waterjump);
}

// Thinking comes first, since it may free the entity or change its velocity. The water level is
// then refreshed before gravity, which is skipped for an entity in water or in a water jump.
void WalkPhysics(Edict* e) {
    if (!SV_ThinkIfDue(e)) return;
    if (!SV_UpdateWaterLevel(e) && !(PR_FloatToInt(e->v->flags) & FL_WATERJUMP)) SV_ApplyGravity(e);
    UnstickEntity(e);
    StepUpMove(e);
}

// ---- tossing ----

void WaterTransition(Edict* e) {
    int cont = SV_WorldContents(e->v->origin);
    // A water type of 0 means it has not been recorded yet. The first call only stores the
    // contents, so an entity that starts in water makes no splash.
    if (e->v->water_type == 0) {
        e->v->water_type = static_cast<float>(cont);
        e->v->water_level = 1;
        return;
    }
    // Contents at or below CONTENTS_WATER count as liquid. The sound plays only when the stored
    // type shows a crossing, so staying on one side is silent.
    if (cont <= CONTENTS_WATER) {
        if (e->v->water_type == CONTENTS_EMPTY) SV_StartSound(e, 0, "misc/h2ohit1.wav", 255, 1);
        e->v->water_type = static_cast<float>(cont);
        e->v->water_level = 1;
    } else {
        if (e->v->water_type != CONTENTS_EMPTY) SV_StartSound(e, 0, "misc/h2ohit1.wav", 255, 1);
        e->v->water_type = CONTENTS_EMPTY;
        e->v->water_level = static_cast<float>(cont);
    }
}

// Pass think as false when the caller has already run SV_ThinkIfDue, as the two pull types do;
// otherwise a think function that reschedules itself at once could run twice in a frame.
void TossPhysics(Edict* e, bool think) {
    if (think && !SV_ThinkIfDue(e)) return;
    // A resting entity is not moved at all. Whatever wants it to fall again has to clear
    // FL_ONGROUND, as the pushers do.
    if (PR_FloatToInt(e->v->flags) & FL_ONGROUND) return;
    SV_ClampVelocity(e);
    int mt = PR_FloatToInt(e->v->movetype);
    if (mt != MOVETYPE_FLY && mt != MOVETYPE_FLYMISSILE && mt != MOVETYPE_FLOAT) SV_ApplyGravity(e);
    Vec_MA(e->v->angles, frametime, e->v->angular_velocity, e->v->angles);
    vec3_t move;
    Vec_Scale(e->v->velocity, frametime, move);
    Trace trace = SV_ShoveEntity(e, move);
    // The shove runs touch functions, which may free the entity, so nothing below may use it
    // without this test.
    if (trace.fraction == 1 || e->free) return;
    // An overbounce of 1 leaves only the motion along the plane; 1.5 also returns half the speed
    // into it. A bouncing entity that hits a flat floor at 200 down leaves at 100 up.
    SV_ClipToPlane(e->v->velocity, trace.plane_normal, e->v->velocity, mt == MOVETYPE_BOUNCE ? 1.5f : 1.0f);
    // Tests the velocity after clipping. On a flat floor a bouncer that leaves at 100 up flies on,
    // while one that leaves at 50 comes to rest. Other types stop on any plane whose upward normal
    // exceeds 0.7.
    if (trace.plane_normal[2] > 0.7f && (e->v->velocity[2] < 60 || mt != MOVETYPE_BOUNCE)) {
        SetFlag(e, FL_ONGROUND);
        e->v->ground_entity = EDICT_TO_PROG(trace.entity ? trace.entity : pr_edicts);
        Vec_Clear(e->v->velocity);
        Vec_Clear(e->v->angular_velocity);
    }
    WaterTransition(e);
}

void StepPhysics(Edict* e) {
    if (!(PR_FloatToInt(e->v->flags) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        // Sampled before the move, because landing takes the downward speed away. With a gravity
        // of 800 the limit is -80: falling at 100 makes the landing sound, falling at 50 does not.
        bool hitsound = e->v->velocity[2] < sv_gravity.value * -0.1f;
        SV_ApplyGravity(e);
        SV_ClampVelocity(e);
        SV_FlyMove(e, frametime, nullptr);
        SV_Link(e, true);
        if (!e->free && (PR_FloatToInt(e->v->flags) & FL_ONGROUND) && hitsound) {
            SV_StartSound(e, 0, "demon/dland2.wav", 255, 1);
            if (effect_hooks.extra_fx() > 1) {
                vec3_t feet;
                Vec_Copy(e->v->origin, feet);
                feet[2] -= e->v->maxs[2];
                effect_hooks.mist(feet);
            }
        }
    }
    // Thinks after moving, unlike the other types, so the think function sees this frame's
    // position. The free test must come first, since the move may have removed the entity.
    if (e->free || !SV_ThinkIfDue(e)) return;
    WaterTransition(e);
}

void NoclipPhysics(Edict* e) {
    if (!SV_ThinkIfDue(e)) return;
    Vec_MA(e->v->angles, frametime, e->v->angular_velocity, e->v->angles);
    Vec_MA(e->v->origin, frametime, e->v->velocity, e->v->origin);
    SV_Link(e, false);
}

// Keeps the entity at an offset from the one named by aim_entity. Here view_offset is that offset,
// punch_angle the leader's angles for which it was given, and view_angles a constant added to the
// leader's angles.
void FollowPhysics(Edict* e) {
    if (!SV_ThinkIfDue(e)) return;
    Edict* f = PR_EntityFromRef(e->v->aim_entity);
    // While the leader has its reference angles the offset can simply be added. Otherwise it is
    // built from the axes of the reference angles and then projected on the axes of the leader's
    // current angles.
    if (!Vec_Equal(f->v->angles, e->v->punch_angle)) {
        vec3_t a = {-e->v->punch_angle[0], e->v->punch_angle[1], e->v->punch_angle[2]};
        vec3_t fo, ri, up, v;
        Angles_ToVectors(a, fo, ri, up);
        for (int i = 0; i < 3; ++i)
            v[i] = e->v->view_offset[0] * fo[i] + e->v->view_offset[1] * ri[i] + e->v->view_offset[2] * up[i];
        vec3_t b = {-f->v->angles[0], f->v->angles[1], f->v->angles[2]};
        Angles_ToVectors(b, fo, ri, up);
        e->v->origin[0] = Vec_Dot(v, fo) + f->v->origin[0];
        e->v->origin[1] = Vec_Dot(v, ri) + f->v->origin[1];
        e->v->origin[2] = Vec_Dot(v, up) + f->v->origin[2];
    } else {
        Vec_Add(f->v->origin, e->v->view_offset, e->v->origin);
    }
    Vec_Add(f->v->angles, e->v->view_angles, e->v->angles);
    SV_Link(e, true);
}

// Follows the position only: unlike FollowPhysics it neither turns the offset with the leader nor
// touches the entity's own angles.
void AttachPhysics(Edict* e) {
    if (!SV_ThinkIfDue(e)) return;
    Edict* f = PR_EntityFromRef(e->v->aim_entity);
    Vec_Add(f->v->origin, e->v->view_offset, e->v->origin);
    SV_Link(e, true);
}

// Acts like a spring: the velocity gained grows with the distance. At 100 units, with a pull
// strength of 2 and a frame of 0.05 seconds, it adds 100 * 2 * 0.05 = 10 towards the point.
void PullTowards(Edict* e, const float* point) {
    vec3_t d;
    Vec_Sub(point, e->v->origin, d);
    Vec_MA(e->v->velocity, frametime * e->v->pull_strength, d, e->v->velocity);
}

// ---- pushers ----

inline bool BoxesOverlapStrict(const float* amin, const float* amax, const float* bmin, const float* bmax) {
    // Boxes that merely share a face do not overlap: 0 to 16 and 16 to 32 on one axis count as
    // apart.
    for (int i = 0; i < 3; ++i)
        if (amin[i] >= bmax[i] || amax[i] <= bmin[i]) return false;
    return true;
}

inline bool IsPushable(Edict* e) {
    int mt = PR_FloatToInt(e->v->movetype);
    return !(mt == MOVETYPE_PUSH || mt == MOVETYPE_NONE || mt == MOVETYPE_FOLLOW || mt == MOVETYPE_NOCLIP);
}

void Flatten(Edict* e) {
    e->v->mins[0] = e->v->mins[1] = 0;
    Vec_Copy(e->v->mins, e->v->maxs);
}

// An entity still stuck after the shove: a zero-size one stays where it is, a
// non-solid one is flattened; anything else blocks the pusher, which goes back to
// `saved` (its origin or its angles, in `pusher_value`) with everything it moved this
// frame (turned back by `amove` when rotating), and its blocked function runs. True
// when the pusher was blocked.
bool PusherBlocked(Edict* p, Edict* e, const vec3_t entorig, float* pusher_value, const vec3_t saved, float dt,
                   int num_moved, const float* amove) {
    // Only the x extent is looked at. An entity flattened by an earlier push has none, so it
    // passes here and no longer holds the pusher up.
    if (e->v->mins[0] == e->v->maxs[0]) return false;
    if (e->v->solid == SOLID_NOT || e->v->solid == SOLID_TRIGGER) {
        Flatten(e);
        return false;
    }
    Vec_Copy(entorig, e->v->origin);
    SV_Link(e, true);
    Vec_Copy(saved, pusher_value);
    SV_Link(p, false);
    // Takes back the time the caller added, so the pusher's clock counts only completed movement
    // and a think due at the end of the move waits until the way is clear.
    p->v->local_time -= dt;
    // Runs with the pusher and the blocking entity already back in place, but before the other
    // moved entities are returned by the loop below.
    if (p->v->blocked) RunCallback(p->v->blocked, p, e);
    for (int k = 0; k < num_moved; ++k) {
        Edict* m = pushed_edicts[k];
        Vec_Copy(pushed_from[k], m->v->origin);
        if (amove) Vec_Sub(m->v->angles, amove, m->v->angles);
        SV_Link(m, false);
    }
    return true;
}

// Puts the pusher at its destination first, then carries its riders and shoves whatever it now
// overlaps. If one entity cannot get out of the way, PusherBlocked undoes the whole move.
void PusherMove(Edict* p, float dt) {
    // A pusher standing still only advances its clock, so a door waiting to return still reaches
    // its next think.
    if (!p->v->velocity[0] && !p->v->velocity[1] && !p->v->velocity[2]) {
        p->v->local_time += dt;
        return;
    }
    vec3_t move, mins, maxs, pushorig;
    Vec_Scale(p->v->velocity, dt, move);
    Vec_Add(p->v->abs_min, move, mins);
    Vec_Add(p->v->abs_max, move, maxs);
    Vec_Copy(p->v->origin, pushorig);
    Vec_Add(p->v->origin, move, p->v->origin);
    p->v->local_time += dt;
    SV_Link(p, false);

    int psolid = PR_FloatToInt(p->v->solid);
    bool solid_pusher = psolid == SOLID_BSP || psolid == SOLID_BBOX || psolid == SOLID_SLIDEBOX;
    int num_moved = 0;
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free || e == p || !IsPushable(e)) continue;
        // Riders are always carried along. Others must overlap the box at the destination and also
        // be really stuck, since a brush model rarely fills its box.
        if (!OnGroundOf(e, p)) {
            if (!BoxesOverlapStrict(e->v->abs_min, e->v->abs_max, mins, maxs)) continue;
            if (!SV_EntityStuck(e)) continue;
        }
        // Without this a tossed item would stay marked as resting and TossPhysics would never let
        // it fall after its support moved away.
        if (PR_FloatToInt(e->v->movetype) != MOVETYPE_WALK) ClearFlag(e, FL_ONGROUND);
        vec3_t entorig;
        Vec_Copy(e->v->origin, entorig);
        // Recorded before the shove, so that if this very entity blocks the pusher it is among
        // those put back. Each entity is visited once, so MAX_EDICTS slots are enough.
        pushed_edicts[num_moved] = e;
        Vec_Copy(e->v->origin, pushed_from[num_moved]);
        ++num_moved;

        Edict* block = nullptr;
        if (solid_pusher) {
            float save = p->v->solid;
            // The pusher already stands at its destination and overlaps the entity, so it must not
            // be solid during the shove or it would stop it. It is made solid again before the
            // stuck test, which has to see it.
            p->v->solid = SOLID_NOT;
            SV_ShoveEntity(e, move);
            p->v->solid = save;
            block = SV_EntityStuck(e);
        }
        if (!block) continue;
        if (PusherBlocked(p, e, entorig, p->v->origin, pushorig, dt, num_moved, nullptr)) return;
    }
}

// The turning counterpart of PusherMove: the pusher takes its new angles first, then each rider or
// stuck entity is shoved to where the turn would carry it.
void PusherRotate(Edict* p, float dt) {
    if (!p->v->angular_velocity[0] && !p->v->angular_velocity[1] && !p->v->angular_velocity[2]) {
        p->v->local_time += dt;
        return;
    }
    vec3_t amove, a, forward, right, up, pushorig;
    Vec_Scale(p->v->angular_velocity, dt, amove);
    // The axes of the negated turn let the dot products below rotate an offset forward by the turn
    // itself.
    Vec_Scale(amove, -1, a);
    Angles_ToVectors(a, forward, right, up);
    Vec_Copy(p->v->angles, pushorig);
    Vec_Add(p->v->angles, amove, p->v->angles);
    p->v->local_time += dt;
    SV_Link(p, false);

    int num_moved = 0;
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free || e == p || !IsPushable(e)) continue;
        if (!OnGroundOf(e, p)) {
            if (!BoxesOverlapStrict(e->v->abs_min, e->v->abs_max, p->v->abs_min, p->v->abs_max)) continue;
            if (!SV_EntityStuck(e)) continue;
        }
        if (PR_FloatToInt(e->v->movetype) != MOVETYPE_WALK) ClearFlag(e, FL_ONGROUND);
        vec3_t entorig;
        Vec_Copy(e->v->origin, entorig);
        pushed_edicts[num_moved] = e;
        Vec_Copy(e->v->origin, pushed_from[num_moved]);
        ++num_moved;

        vec3_t d, d2, move;
        // Rotates the entity's offset from the pusher and shoves it straight along the difference.
        // For a yaw of 90 degrees an offset of (10, 0, 0) becomes (0, 10, 0), which gives a move
        // of (-10, 10, 0).
        Vec_Sub(e->v->origin, p->v->origin, d);
        d2[0] = Vec_Dot(d, forward);
        d2[1] = -Vec_Dot(d, right);
        d2[2] = Vec_Dot(d, up);
        Vec_Sub(d2, d, move);
        p->v->solid = SOLID_NOT;
        SV_ShoveEntity(e, move);
        p->v->solid = SOLID_BSP;
        Edict* block = SV_EntityStuck(e);
        if (!block) {
            Vec_Add(e->v->angles, amove, e->v->angles);
            continue;
        }
        if (PusherBlocked(p, e, entorig, p->v->angles, pushorig, dt, num_moved, amove)) return;
    }
}

// Runs a pusher on its own clock, local_time, which next_think is compared with instead of
// sv.time. The move is cut short at the think time so that a mover stops exactly at its goal.
void PusherPhysics(Edict* p) {
    float oldltime = p->v->local_time;
    float thinktime = p->v->next_think;
    float movetime;
    // With the clock at 1.0, a think at 1.03 and a frame of 0.05, the move lasts 0.03. A
    // next_think of 0 gives a negative time, raised to 0, so the pusher neither moves nor advances
    // its clock.
    if (thinktime < p->v->local_time + frametime) {
        movetime = thinktime - p->v->local_time;
        if (movetime < 0) movetime = 0;
    } else {
        movetime = frametime;
    }
    const float* av = p->v->angular_velocity;
    // Any angular velocity makes the pusher turn instead of travel this frame, except for a
    // misc_teleporttrain, which always takes the straight move.
    if (std::strcmp(ClassName(p), "misc_teleporttrain") && (av[0] || av[1] || av[2]))
        PusherRotate(p, frametime);
    else if (movetime)
        PusherMove(p, movetime);
    // Due only if the clock passed the think time during this call. After a blocked move the clock
    // is back at its old value and the think is held over.
    if (thinktime > oldltime && thinktime <= p->v->local_time) {
        p->v->next_think = 0;
        pr_global_struct->time = static_cast<float>(sv.time);
        RunCallback(p->v->think, p, pr_edicts);
    }
}

void GravityProbe(Edict* e) {
    if (!e->v->move_dir[0] && !e->v->move_dir[1] && !e->v->move_dir[2]) Vec_Set(e->v->move_dir, 0, 0, 100);
    vec3_t end;
    Vec_Add(e->v->origin, e->v->move_dir, end);
    Trace t = {};
    // Prepared as a trace that hit nothing, so the fraction test below is meaningful if the check
    // finds no surface. Only the world model is probed, not other entities.
    t.fraction = 1;
    t.all_solid = true;
    Vec_Copy(end, t.end_pos);
    const Hull* h = &sv.worldmodel->hulls[0];
    SV_RecursiveHullCheck(h, h->firstclipnode, 0, 1, e->v->origin, end, &t);
    if (t.fraction < 1) {
        // Points the next probe 100 units against the surface normal, raised by 10. A flat floor
        // with normal (0, 0, 1) gives (0, 0, -90).
        Vec_Set(e->v->move_dir, -100 * t.plane_normal[0], -100 * t.plane_normal[1], -100 * t.plane_normal[2] + 10);
        Con_Print(" %f %f %f vec\n", e->v->move_dir[0], e->v->move_dir[1], e->v->move_dir[2]);
        ClearFlag(e, FL_ONGROUND);
    }
}

void EntityPhysics(Edict* e) {
    int mt = PR_FloatToInt(e->v->movetype);
    switch (mt) {
    case MOVETYPE_NONE: SV_ThinkIfDue(e); break;
    case MOVETYPE_WALK:
        WalkPhysics(e);
        if (!e->free) SV_Link(e, true);
        break;
    case MOVETYPE_STEP: StepPhysics(e); break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLYMISSILE:
    case MOVETYPE_BOUNCE:
    case MOVETYPE_FLOAT: TossPhysics(e, true); break;
    case MOVETYPE_PUSH: PusherPhysics(e); break;
    case MOVETYPE_NOCLIP: NoclipPhysics(e); break;
    case MOVETYPE_FOLLOW: FollowPhysics(e); break;
    case MOVETYPE_PULLPOINT:
        // The think function runs before the pull because it may move the target or free the
        // entity.
        if (!SV_ThinkIfDue(e)) break;
        PullTowards(e, e->v->move_dir);
        TossPhysics(e, false);
        break;
    case MOVETYPE_PULLENTITY: {
        if (!SV_ThinkIfDue(e)) break;
        Edict* f = PR_EntityFromRef(e->v->aim_entity);
        PullTowards(e, f->v->origin);
        TossPhysics(e, false);
        break;
    }
    case MOVETYPE_ATTACH: AttachPhysics(e); break;
    default: Host_Error("SV_Physics: bad movetype %i", mt);
    }
}

}  // namespace

// ============================================================================
// Shared steps
// ============================================================================

bool SV_ThinkIfDue(Edict* e) {
    float t = e->v->next_think;
    if (t <= 0 || t > sv.time + frametime) return true;
    // The program sees the scheduled time, but never one before the frame began: at time 10 with a
    // 0.1 second frame, a think set for 10.05 runs at 10.05 and an overdue one at 10.
    if (t < sv.time) t = static_cast<float>(sv.time);
    // Cleared before the call, so that a new time set by the think function survives.
    e->v->next_think = 0;
    pr_global_struct->time = t;
    RunCallback(e->v->think, e, pr_edicts);
    return !e->free;
}

// A bad number is reported once per entity and level: a program that keeps
// producing one would otherwise fill the console every frame.
bool FirstReport(Edict* e) {
    // One bit per entity: number 19 uses bit 3 of byte 2. Velocity and origin share it, so after
    // one of them is reported the other stays quiet too.
    int n = static_cast<int>(e - pr_edicts);
    uint8_t bit = static_cast<uint8_t>(1 << (n & 7));
    if (sv.nan_reported[n >> 3] & bit) return false;
    sv.nan_reported[n >> 3] |= bit;
    return true;
}

void SV_ClampVelocity(Edict* e) {
    // Bad components are zeroed before the length is measured, since a NaN would make the
    // comparison with the limit false.
    for (int i = 0; i < 3; ++i) {
        if (IsBadFloat(e->v->velocity[i])) {
            if (FirstReport(e)) Con_Print("Got a NaN velocity on %s\n", ClassName(e));
            e->v->velocity[i] = 0;
        }
        if (IsBadFloat(e->v->origin[i])) {
            if (FirstReport(e)) Con_Print("Got a NaN origin on %s\n", ClassName(e));
            e->v->origin[i] = 0;
        }
    }
    float max = sv_maxvelocity.value;
    float len2 = Vec_Dot(e->v->velocity, e->v->velocity);
    // Scales all three components alike to keep the direction. With a limit of 2000, (3000, 0,
    // 4000) has length 5000 and becomes (1200, 0, 1600).
    if (len2 > max * max) {
        float scale = max / std::sqrt(len2);
        Vec_Scale(e->v->velocity, scale, e->v->velocity);
    }
}

void SV_ApplyGravity(Edict* e) {
    float factor = 1;
    // The gravity field is optional in a game program: a negative index means it has none. A value
    // of 0 counts as unset and gives full gravity, so a floating entity needs another move type or
    // a tiny factor.
    if (pr_extra.gravity >= 0) {
        float g = reinterpret_cast<float*>(e->v)[pr_extra.gravity];
        if (g != 0) factor = g;
    }
    // With a factor of 0.5, a gravity of 800 and a frame of 0.05 seconds the upward speed drops by
    // 20.
    e->v->velocity[2] -= factor * sv_gravity.value * frametime;
}

bool SV_UpdateWaterLevel(Edict* e) { return PM_UpdateWaterLevel(SV_MoverBody(e), SV_MoverWorld(e)); }

void SV_SetEffectHooks(const ServerEffectHooks& hooks) {
    effect_hooks = hooks;
    if (!effect_hooks.mist) effect_hooks.mist = NoMist;
    if (!effect_hooks.ricochet) effect_hooks.ricochet = NoRicochet;
    if (!effect_hooks.extra_fx) effect_hooks.extra_fx = NoExtraFx;
}

void SV_ImpactCallbacks(Edict* a, Edict* b) {
    // An impact can happen while a program function is running, for example when it moves an
    // entity, so its self and other must be intact when it resumes.
    int old_self = pr_global_struct->self;
    int old_other = pr_global_struct->other;
    pr_global_struct->time = static_cast<float>(sv.time);
    if (a->v->touch && a->v->solid != SOLID_NOT) RunCallback(a->v->touch, a, b);
    if (b->v->touch && b->v->solid != SOLID_NOT) RunCallback(b->v->touch, b, a);
    // The touch functions may have freed either entity: a freed one shows nothing.
    if (effect_hooks.extra_fx() != 0 && !a->free && !b->free) ImpactEffects(a, b);
    pr_global_struct->self = old_self;
    pr_global_struct->other = old_other;
}

int SV_ClipToPlane(const float* in, const float* normal, float* out, float overbounce) {
    return PM_ClipVelocity(in, normal, out, overbounce);
}

int SV_FlyMove(Edict* e, float time, Trace* step_trace) {
    return PM_FlyMove(SV_MoverBody(e), SV_MoverWorld(e), time, step_trace);
}

// May run touch functions through MoverImpact, so the caller must check whether the entity was
// freed before using it further.
Trace SV_ShoveEntity(Edict* e, const float* push) {
    return PM_Shove(SV_MoverBody(e), SV_MoverWorld(e), push);
}

// ============================================================================
// Frames
// ============================================================================

void SV_Physics_client(Edict* e, int n) {
    // The entity number n starts at 1 while the client slots start at 0. A slot without an active
    // client is skipped entirely, callbacks included.
    if (n < 1 || n > maxclients || !svs_clients || !svs_clients[n - 1].active) return;
    pr_global_struct->time = static_cast<float>(sv.time);
    if (pr_global_struct->player_pre_think_fn) RunCallback(pr_global_struct->player_pre_think_fn, e, pr_edicts);
    // Follows the pre-think callback so that a velocity set there is limited before it moves the
    // player.
    SV_ClampVelocity(e);
    // Read after the pre-think callback, which may change it. A change made by the think function
    // below takes effect on the next frame.
    int mt = PR_FloatToInt(e->v->movetype);
    switch (mt) {
    case MOVETYPE_NONE:
        if (!SV_ThinkIfDue(e)) return;
        break;
    case MOVETYPE_WALK:
        if (!SV_ThinkIfDue(e)) return;
        if (!SV_UpdateWaterLevel(e) && !(PR_FloatToInt(e->v->flags) & FL_WATERJUMP)) SV_ApplyGravity(e);
        UnstickEntity(e);
        StepUpMove(e);
        break;
    case MOVETYPE_FLY:
        if (!SV_ThinkIfDue(e)) return;
        SV_FlyMove(e, frametime, nullptr);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE: TossPhysics(e, true); break;
    case MOVETYPE_NOCLIP:
        if (!SV_ThinkIfDue(e)) return;
        Vec_MA(e->v->origin, frametime, e->v->velocity, e->v->origin);
        break;
    case MOVETYPE_GRAVITYWALK:
        if (!SV_ThinkIfDue(e)) return;
        GravityProbe(e);
        if (!SV_UpdateWaterLevel(e) && !(PR_FloatToInt(e->v->flags) & FL_WATERJUMP)) PullTowards(e, e->v->move_dir);
        SV_ApplyGravity(e);
        UnstickEntity(e);
        StepUpMove(e);
        break;
    default:
        // A game program can set any move type on a player: abandon the level, not the program.
        Host_Error("SV_Physics_client: bad movetype %i", mt);
    }
    // Touch functions may have removed the player during the move; the post-think callback is then
    // skipped.
    if (e->free) return;
    SV_Link(e, true);
    // Set again because a think function may have run with a later time within the frame.
    pr_global_struct->time = static_cast<float>(sv.time);
    if (pr_global_struct->player_post_think_fn) RunCallback(pr_global_struct->player_post_think_fn, e, pr_edicts);
}

void SV_Physics() {
    frametime = static_cast<float>(host_step);
    pr_global_struct->self = EDICT_TO_PROG(pr_edicts);
    pr_global_struct->other = EDICT_TO_PROG(pr_edicts);
    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->frame_time = frametime;
    if (pr_global_struct->start_frame_fn) PR_ExecuteProgram(pr_global_struct->start_frame_fn);
    // The count is read again on each pass, so an entity spawned during the loop at a higher
    // number is simulated in this same frame.
    for (int i = 0; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free) continue;
        // While the program keeps retouch_count above 0, every entity is linked again before its
        // physics, even one that does not move. The count drops by one per frame, so 2 covers two
        // frames.
        if (pr_global_struct->retouch_count > 0) SV_Link(e, true);
        if (i >= 1 && i <= maxclients)
            SV_Physics_client(e, i);
        else
            EntityPhysics(e);
    }
    if (pr_global_struct->retouch_count > 0) pr_global_struct->retouch_count -= 1;
    // Advanced last, so that all entities of the frame share the same starting time.
    sv.time += host_step;
}
