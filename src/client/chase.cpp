// The chase camera: the eye moved behind and above the player, pulled in where the
// world is in the way, and pitched to look at what the player's view points at.
#include "client/client.h"

#include "console/console.h"
#include "model/model.h"

#include <cmath>

Cvar chase_back = {"chase_back", "100"};
Cvar chase_up = {"chase_up", "16"};
Cvar chase_right = {"chase_right", "0"};
Cvar chase_active = {"chase_active", "0"};
Cvar chase_trans = {"chase_trans", "0"};

namespace {

constexpr float CHASE_AIM_DISTANCE = 4096;

// The world along a line: true when something was hit, with the impact point.
bool TraceWorld(const vec3_t from, const vec3_t to, vec3_t impact) {
    Vec_Copy(to, impact);
    if (!cl.worldmodel) return false;
    const Hull* hull = &cl.worldmodel->hulls[0];
    Trace t = {};
    t.all_solid = true;
    t.fraction = 1;
    Vec_Copy(to, t.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, from, to, &t);
    Vec_Copy(t.end_pos, impact);
    return t.fraction < 1;
}

}  // namespace

void Chase_Start() {
    Cvar* const settings[] = {&chase_back, &chase_up, &chase_right, &chase_active, &chase_trans};
    for (Cvar* v : settings) Cvar_RegisterVariable(v);
}

void Chase_Place() {
    vec3_t forward, right, up;
    Angles_ToVectors(r_refdef.viewangles, forward, right, up);
    const float* eye = r_refdef.vieworg;
    vec3_t dest;
    for (int k = 0; k < 3; ++k) dest[k] = eye[k] - forward[k] * chase_back.value - right[k] * chase_right.value;
    dest[2] = eye[2] + chase_up.value;

    // Look at the point the player's own view meets.
    vec3_t far_point, impact, stop;
    Vec_MA(eye, CHASE_AIM_DISTANCE, forward, far_point);
    TraceWorld(eye, far_point, impact);
    Vec_Sub(impact, eye, stop);
    float d = Vec_Dot(stop, forward);
    if (d < 1) d = 1;
    r_refdef.viewangles[0] = -std::atan(stop[2] / d) / static_cast<float>(M_PI) * 180;

    // A wall between the eye and the camera's place pulls the camera in to it.
    vec3_t hit;
    if (TraceWorld(eye, dest, hit)) Vec_Copy(hit, dest);
    Vec_Copy(dest, r_refdef.vieworg);
}
