// Monster movement for the builtins: footing tests, single steps for walkers,
// flyers and swimmers, stepping along a yaw with turning, and the chase-direction
// choice toward a goal.
#include "server/server.h"

#include "console/console.h"
#include "model/model.h"
#include "vm/vm.h"

#include <cmath>
#include <cstdlib>

namespace {

// Moves monsters by trial: a step is tried, tested for ground and undone if refused.
// SV_PickChaseDirection proposes yaws in order of preference, SV_StepInDirection turns toward one
// and calls SV_MonsterStep, which asks SV_HasFooting whether a walker may stand there. What must
// last between calls lives in the entity: target_yaw keeps the last direction, and
// FL_PARTIALGROUND marks a monster that is allowed over an edge.
constexpr float NO_DIR = -1;

inline int Flags(Edict* e) { return PR_FloatToInt(e->v->flags); }
inline void SetFlags(Edict* e, int f) { e->v->flags = static_cast<float>(f); }

const float zero_vec[3] = {0, 0, 0};

}  // namespace

bool SV_HasFooting(Edict* e) {
    vec3_t mins, maxs, start, stop;
    Vec_Add(e->v->origin, e->v->mins, mins);
    Vec_Add(e->v->origin, e->v->maxs, maxs);
    // One unit under the box: if all four corners lie in solid, the footing is accepted without a
    // trace.
    start[2] = mins[2] - 1;
    bool all_solid = true;
    for (int x = 0; x <= 1 && all_solid; ++x)
        for (int y = 0; y <= 1 && all_solid; ++y) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            if (SV_WorldContents(start) != CONTENTS_SOLID) all_solid = false;
        }
    if (all_solid) return true;

    float step = sv_stepsize.value;
    start[2] = mins[2];
    start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
    start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
    // The traces reach two step heights down from the bottom of the box.
    stop[2] = start[2] - 2 * step;
    Trace trace = SV_Trace(start, zero_vec, zero_vec, stop, MOVE_NOMONSTERS, e);
    if (trace.fraction == 1) return false;
    float mid = trace.end_pos[2], bottom = mid;
    for (int x = 0; x <= 1; ++x)
        for (int y = 0; y <= 1; ++y) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            trace = SV_Trace(start, zero_vec, zero_vec, stop, MOVE_NOMONSTERS, e);
            if (trace.fraction != 1 && trace.end_pos[2] > bottom) bottom = trace.end_pos[2];
            // Each corner needs ground at most one step below that under the centre: with a step
            // of 18 and the centre at 0, -18 passes and -19 fails.
            if (trace.fraction == 1 || mid - trace.end_pos[2] > step) return false;
        }
    return true;
}

// On false the origin is as it was before the call. With `relink` false the caller must link the
// entity itself.
bool SV_MonsterStep(Edict* e, const float* move, bool relink) {
    vec3_t oldorg, neworg, end;
    Vec_Copy(e->v->origin, oldorg);
    int flags = Flags(e);
    if (flags & (FL_SWIM | FL_FLY)) {
        // With an enemy, the first try also drifts 8 units up or down to stay 30 to 40 above it,
        // and the second goes straight. Without one, a single try is enough.
        for (int i = 0; i < 2; ++i) {
            Vec_Add(e->v->origin, move, neworg);
            Edict* enemy = PR_EntityFromRef(e->v->enemy);
            if (i == 0 && enemy != pr_edicts) {
                float dz = e->v->origin[2] - enemy->v->origin[2];
                if (dz > 40) neworg[2] -= 8;
                if (dz < 30) neworg[2] += 8;
            }
            Trace trace = SV_Trace(e->v->origin, e->v->mins, e->v->maxs, neworg, MOVE_NORMAL, e);
            if (trace.fraction == 1) {
                // A swimmer may not leave the water, so ending in air fails at once.
                if ((flags & FL_SWIM) && SV_WorldContents(trace.end_pos) == CONTENTS_EMPTY) return false;
                Vec_Copy(trace.end_pos, e->v->origin);
                if (relink) SV_Link(e, true);
                return true;
            }
            if (enemy == pr_edicts) break;
        }
        return false;
    }

    float step = sv_stepsize.value;
    Vec_Add(e->v->origin, move, neworg);
    // Starting one step up and tracing two steps down finds ground anywhere from a step above to a
    // step below the old height.
    neworg[2] += step;
    Vec_Copy(neworg, end);
    end[2] -= step * 2;
    Trace trace = SV_Trace(neworg, e->v->mins, e->v->maxs, end, MOVE_NORMAL, e);
    if (trace.all_solid) return false;
    if (trace.start_solid) {
        // The raised start was inside something, such as a low ceiling, so try again from the
        // original height.
        neworg[2] -= step;
        trace = SV_Trace(neworg, e->v->mins, e->v->maxs, end, MOVE_NORMAL, e);
        if (trace.all_solid || trace.start_solid) return false;
    }
    if (trace.fraction == 1) {
        // No ground within reach. A monster on partial ground may walk off, and losing FL_ONGROUND
        // lets StepPhysics apply gravity to it.
        if (flags & FL_PARTIALGROUND) {
            Vec_Add(e->v->origin, move, e->v->origin);
            if (relink) SV_Link(e, true);
            SetFlags(e, Flags(e) & ~FL_ONGROUND);
            return true;
        }
        return false;
    }
    Vec_Copy(trace.end_pos, e->v->origin);
    // SV_HasFooting reads the entity's origin, so the new one is stored first and taken back on
    // refusal.
    if (!SV_HasFooting(e)) {
        if (Flags(e) & FL_PARTIALGROUND) {
            if (relink) SV_Link(e, true);
            return true;
        }
        Vec_Copy(oldorg, e->v->origin);
        return false;
    }
    SetFlags(e, Flags(e) & ~FL_PARTIALGROUND);
    e->v->ground_entity = EDICT_TO_PROG(trace.entity ? trace.entity : pr_edicts);
    if (relink) SV_Link(e, true);
    return true;
}

void SV_TurnToIdeal(Edict* e) {
    float current = angle_wrap(e->v->angles[1]);
    float ideal = e->v->target_yaw;
    float speed = e->v->turn_speed;
    if (current == ideal) return;
    // The turn takes the shorter way round: from 350 to 10 the difference is -340, which becomes
    // +20. A turn speed of 15 then gives 365, wrapped to 5.
    float move = ideal - current;
    if (ideal > current) {
        if (move >= 180) move -= 360;
    } else {
        if (move <= -180) move += 360;
    }
    if (move > 0) {
        if (move > speed) move = speed;
    } else {
        if (move < -speed) move = -speed;
    }
    e->v->angles[1] = angle_wrap(current + move);
}

bool SV_StepInDirection(Edict* e, float yaw, float dist) {
    e->v->target_yaw = yaw;
    SV_TurnToIdeal(e);
    float a = yaw * static_cast<float>(M_PI) * 2 / 360;
    vec3_t move = {std::cos(a) * dist, std::sin(a) * dist, 0};
    vec3_t oldorigin;
    Vec_Copy(e->v->origin, oldorigin);
    if (SV_MonsterStep(e, move, false)) {
        float delta = e->v->angles[1] - e->v->target_yaw;
        // A difference between 45 and 315 undoes the move, yet true is returned: the turn counts
        // as progress. Heading 350 against a wanted 0 is really 10 degrees off and keeps the move.
        if (delta > 45 && delta < 315) Vec_Copy(oldorigin, e->v->origin);
        SV_Link(e, true);
        return true;
    }
    SV_Link(e, true);
    return false;
}

bool SV_WithinReach(Edict* e, Edict* goal, float dist) {
    for (int i = 0; i < 3; ++i) {
        if (goal->v->abs_min[i] > e->v->abs_max[i] + dist) return false;
        if (goal->v->abs_max[i] < e->v->abs_min[i] - dist) return false;
    }
    return true;
}

void SV_PickChaseDirection(Edict* e, Edict* goal, float dist) {
    // The old yaw snaps to a multiple of 45: 100 becomes 90, and the turnaround is then 270.
    float olddir = angle_wrap(static_cast<float>(PR_FloatToInt(e->v->target_yaw / 45) * 45));
    float turnaround = angle_wrap(olddir - 180);
    float dx = goal->v->origin[0] - e->v->origin[0];
    float dy = goal->v->origin[1] - e->v->origin[1];
    // Within 10 units on an axis there is no wish to move along it.
    float d1 = dx > 10 ? 0 : dx < -10 ? 180 : NO_DIR;
    float d2 = dy < -10 ? 270 : dy > 10 ? 90 : NO_DIR;

    if (d1 != NO_DIR && d2 != NO_DIR) {
        float tdir = d1 == 0 ? (d2 == 90 ? 45 : 315) : (d2 == 90 ? 135 : 215);
        if (tdir != turnaround && SV_StepInDirection(e, tdir, dist)) return;
    }
    // The axis with the larger distance goes first, but a random half of the calls swap
    // regardless, which varies the path around obstacles.
    if ((COM_Random() & 1) || std::fabs(std::trunc(dy)) > std::fabs(std::trunc(dx))) {
        float t = d1;
        d1 = d2;
        d2 = t;
    }
    if (d1 != NO_DIR && d1 != turnaround && SV_StepInDirection(e, d1, dist)) return;
    if (d2 != NO_DIR && d2 != turnaround && SV_StepInDirection(e, d2, dist)) return;
    if (olddir != NO_DIR && SV_StepInDirection(e, olddir, dist)) return;
    if (COM_Random() & 1) {
        for (int tdir = 0; tdir <= 315; tdir += 45)
            if (tdir != turnaround && SV_StepInDirection(e, static_cast<float>(tdir), dist)) return;
    } else {
        for (int tdir = 315; tdir >= 0; tdir -= 45)
            if (tdir != turnaround && SV_StepInDirection(e, static_cast<float>(tdir), dist)) return;
    }
    if (turnaround != NO_DIR && SV_StepInDirection(e, turnaround, dist)) return;
    // Each failed try overwrote target_yaw, so the old direction is put back. A monster without
    // footing is marked so that later steps may leave the edge.
    e->v->target_yaw = olddir;
    if (!SV_HasFooting(e)) SetFlags(e, Flags(e) | FL_PARTIALGROUND);
}
