// The view: the eye position and angles the scene is drawn from (the player's eye
// height, bob, strafe roll, damage kick, idle sway, pitch drift, eye offsets and stair
// smoothing), the weapon model in front of the eye, the full-screen colour blend of
// the contents, damage, bonus and powerup shifts, and the gamma table.
#include "client/client.h"

#include "console/console.h"
#include "render/render.h"
#include "sound/sound.h"

#include <cmath>


// Brightness lookup from an input level of 0..255 to an output level, filled by BuildGammaTable.
uint8_t v_gammatable[256];
RenderEntity cl_viewent;

namespace {

// ============================================================================
// Settings
// ============================================================================

Cvar v_centermove = {"v_centermove", "0.15"};
// Serves both as the starting speed of the pitch drift in degrees per second and as its
// acceleration per second.
Cvar v_centerspeed = {"v_centerspeed", "500"};
// The cycle values multiply the time inside a sine, so they are radians per second: 2 repeats
// about every 3.1 seconds. The level values are degrees at a scale of 1.
Cvar v_iyaw_cycle = {"v_iyaw_cycle", "2"};
Cvar v_iroll_cycle = {"v_iroll_cycle", "0.5"};
Cvar v_ipitch_cycle = {"v_ipitch_cycle", "1"};
Cvar v_iyaw_level = {"v_iyaw_level", "0.3"};
Cvar v_iroll_level = {"v_iroll_level", "0.1"};
Cvar v_ipitch_level = {"v_ipitch_level", "0.3"};
// 0 keeps view and weapon still during play; the intermission passes its own scale of 1.
Cvar v_idlescale = {"v_idlescale", "0"};
Cvar crosshair = {"crosshair", "0", 1};
Cvar gl_cshiftpercent = {"gl_cshiftpercent", "100"};
Cvar scr_ofsx = {"scr_ofsx", "0"};
Cvar scr_ofsy = {"scr_ofsy", "0"};
Cvar scr_ofsz = {"scr_ofsz", "0"};
Cvar cl_rollspeed = {"cl_rollspeed", "200"};
// The largest strafe roll in degrees, reached at a sideways speed of cl_rollspeed.
Cvar cl_rollangle = {"cl_rollangle", "2.0"};
Cvar cl_bob = {"cl_bob", "0.02"};
Cvar cl_bobcycle = {"cl_bobcycle", "0.6"};
// The share of the bob cycle spent on the first half of the sine; 0.5 makes both halves equally
// long.
Cvar cl_bobup = {"cl_bobup", "0.5"};
// 0 turns the second bob off and other values sway the weapon. 2 also drifts scr_ofsy, and 3 also
// passes the weapon's yaw and roll on to the view.
Cvar cl_bobv2 = {"cl_bobv2", "2"};
Cvar cl_stepsound = {"cl_stepsound", "0"};
Cvar v_kicktime = {"v_kicktime", "0.5"};
Cvar v_kickroll = {"v_kickroll", "0.6"};
Cvar v_kickpitch = {"v_kickpitch", "0.6"};
Cvar v_gamma = {"v_gamma", "1", 1};

Cvar* const view_variables[] = {
    &v_centermove, &v_centerspeed, &v_iyaw_cycle, &v_iroll_cycle, &v_ipitch_cycle, &v_iyaw_level,
    &v_iroll_level, &v_ipitch_level, &v_idlescale, &crosshair,     &gl_cshiftpercent, &scr_ofsx,
    &scr_ofsy,      &scr_ofsz,      &cl_rollspeed, &cl_rollangle,  &cl_bob,         &cl_bobcycle,
    &cl_bobup,      &cl_bobv2,      &cl_stepsound, &v_kicktime,    &v_kickroll,     &v_kickpitch,
    &v_gamma,
};

constexpr int IT_QUAD = 0x400000;
constexpr int IT_SUIT = 0x200000;
constexpr int IT_INVISIBILITY = 0x80000;
constexpr int IT_INVULNERABILITY = 0x100000;

constexpr float STEP_RISE_SPEED = 80;  // units a second the eye climbs a stair step
constexpr float STEP_MAX_LAG = 12;     // the eye is never further below the body
constexpr float DEAD_ROLL = 80;

// The shifts of the eye's contents.
constexpr ColorShift cshift_empty_default = {{130, 80, 50}, 0};
ColorShift cshift_empty = cshift_empty_default;  // changeable with v_cshift
// The last number is a strength out of 255, not out of 100: 128 covers about half of the scene at
// full gl_cshiftpercent.
const ColorShift cshift_water = {{130, 80, 50}, 128};
const ColorShift cshift_slime = {{0, 25, 5}, 150};
const ColorShift cshift_lava = {{255, 80, 0}, 150};

// Everything the view carries from one frame to the next. V_Start clears it as a whole.
struct ViewState {
    // ---- blend and gamma ----
    float last_cshiftpercent;  // value the blend was computed with
    float last_gamma;          // value the gamma table was built for
    // ---- damage kick ----
    float dmg_roll, dmg_pitch;  // degrees at full strength
    float dmg_time;             // seconds of kick left
    // ---- pitch drift ----
    float pitchvel;             // degrees per second
    float driftmove;            // seconds of running forward
    // True while the pitch stays where the player put it; V_EndPitchDrift sets it and
    // V_BeginPitchDrift clears it.
    bool nodrift;
    double laststop;            // client time of the last stop
    // ---- weapon ----
    float weapon_yaw_ofs, weapon_pitch_ofs;  // degrees of lag behind the view
    float last_view_yaw, last_view_pitch;
    float bob2_phase;           // second bob style
    float bob2_weight;
    // ---- stairs ----
    float oldz;                 // smoothed height of the body
    Sfx* step_sound;            // loaded at the first step that plays it
};
ViewState vs;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Brings a difference of angles to the short way round: 359 - 1 = 358 becomes -2, so crossing
// north does not look like a full turn.
float WrapAngle(float a) {
    while (a > 180) a -= 360;
    while (a < -180) a += 360;
    return a;
}

void CShift_f() {
    cshift_empty.destcolor[0] = Str_ToInt(Cmd_Arg(1));
    cshift_empty.destcolor[1] = Str_ToInt(Cmd_Arg(2));
    cshift_empty.destcolor[2] = Str_ToInt(Cmd_Arg(3));
    cshift_empty.percent = static_cast<float>(Str_ToInt(Cmd_Arg(4)));
}

void BonusFlash_f() { cl.cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50}; }

void BuildGammaTable(float gamma) {
    for (int i = 0; i < 256; ++i) {
        if (gamma == 1) {
            v_gammatable[i] = static_cast<uint8_t>(i);
            continue;
        }
        // The half offsets keep the base above 0 and make level 255 map to itself. With gamma 0.5,
        // level 64 gives 255 * sqrt(64.5 / 255.5) + 0.5, about 128.6, stored as 128.
        double v = 255 * std::pow((i + 0.5) / 255.5, gamma) + 0.5;
        // Limited before the cast, because converting an out-of-range double to uint8_t is
        // undefined.
        v_gammatable[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    vs.last_gamma = gamma;
}

// An index outside the table falls back to entity 0, so callers get a valid pointer without
// checking.
RenderEntity* ViewEntity() {
    int n = cl.viewentity >= 0 && cl.viewentity < CL_MAX_EDICTS ? cl.viewentity : 0;
    return &cl_entities[n];
}

// Drift, kick and weapon lag run on the host's step, while the stairs and the colour flashes use
// the difference of the client's times.
float FrameTime() { return static_cast<float>(host_step); }

// ============================================================================
// Bob, roll, sway, drift
// ============================================================================

float BobHeight() {
    // Written as a negated comparison so that 0, negative values and NaN all leave before the
    // division by the cycle length.
    if (cl_bob.value == 0 || !(cl_bobcycle.value > 0)) return 0;
    const float cycle_length = cl_bobcycle.value;
    // Keeps both divisors below, up and 1 - up, away from 0.
    const float up = Clamp(cl_bobup.value, 0.01f, 0.99f);
    float cycle = static_cast<float>(std::fmod(cl.time, static_cast<double>(cycle_length))) / cycle_length;
    // Maps the first part of the cycle to 0..pi and the rest to pi..2pi. With a cycle of 0.6 and
    // up at 0.5, 0.1 seconds in is a sixth of the cycle and gives pi / 3.
    float angle = cycle < up ? static_cast<float>(M_PI) * cycle / up
                             : static_cast<float>(M_PI) + static_cast<float>(M_PI) * (cycle - up) / (1 - up);
    const float speed = std::sqrt(cl.velocity[0] * cl.velocity[0] + cl.velocity[1] * cl.velocity[1]);
    const float b = speed * cl_bob.value;
    // At speed 320 with cl_bob 0.02, b is 6.4: the sine's peak would give 6.4 and is cut to 4, and
    // its trough gives -2.56.
    return Clamp(0.3f * b + 0.7f * b * std::sin(angle), -7, 4);
}


// The view passes sign 1 and the weapon -1, so the weapon sways against the view.
void AddIdleSway(vec3_t angles, float scale, float sign) {
    const float t = static_cast<float>(cl.time);
    angles[2] += sign * scale * std::sin(t * v_iroll_cycle.value) * v_iroll_level.value;
    angles[0] += sign * scale * std::sin(t * v_ipitch_cycle.value) * v_ipitch_level.value;
    angles[1] += sign * scale * std::sin(t * v_iyaw_cycle.value) * v_iyaw_level.value;
}

void DriftPitch() {
    if (cl.noclip || !cl.onground || cls.demoplayback) {
        vs.driftmove = 0;
        vs.pitchvel = 0;
        return;
    }
    const float frametime = FrameTime();
    if (vs.nodrift) {
        if (std::fabs(cl.cmd.forwardmove) < cl_forwardspeed.value) {
            vs.driftmove = 0;
        } else {
            vs.driftmove += frametime;
        }
        if (vs.driftmove > v_centermove.value) V_BeginPitchDrift();
        return;
    }
    const float delta = cl.idealpitch - cl.viewangles[0];
    if (delta == 0) {
        vs.pitchvel = 0;
        return;
    }
    float move = frametime * vs.pitchvel;
    vs.pitchvel += frametime * v_centerspeed.value;
    if (delta > 0) {
        if (move >= delta) {
            vs.pitchvel = 0;
            move = delta;
        }
        cl.viewangles[0] += move;
    } else {
        if (move >= -delta) {
            vs.pitchvel = 0;
            move = -delta;
        }
        cl.viewangles[0] -= move;
    }
}

// ============================================================================
// The weapon
// ============================================================================

float TowardOffset(float current, float target, float step) {
    // Moves by at most one step and stops at the target, so it cannot overshoot: from 0 towards 4
    // with a step of 0.2 gives 0.2.
    if (current < target) return current + step > target ? target : current + step;
    return current - step < target ? target : current - step;
}

// The weapon follows the view with a small lag when it turns.
void WeaponAngles(float bob) {
    const float frametime = FrameTime();
    // Last frame's angle minus this frame's points back along the turn. Going from yaw 90 to 110
    // gives -20 * 0.4 = -8, so the weapon trails. Both targets must be computed before the saved
    // angles are overwritten below.
    const float yaw_target = Clamp(WrapAngle(vs.last_view_yaw - r_refdef.viewangles[1]) * 0.4f, -10, 10);
    const float pitch_target = Clamp(WrapAngle(vs.last_view_pitch - r_refdef.viewangles[0]) * 0.4f, -10, 10);
    vs.last_view_yaw = r_refdef.viewangles[1];
    vs.last_view_pitch = r_refdef.viewangles[0];
    // The lag changes by at most 20 degrees a second, which smooths out a sudden turn.
    vs.weapon_yaw_ofs = TowardOffset(vs.weapon_yaw_ofs, yaw_target, 20 * frametime);
    vs.weapon_pitch_ofs = TowardOffset(vs.weapon_pitch_ofs, pitch_target, 20 * frametime);

    vec3_t& angles = cl_viewent.angles;
    Vec_Copy(r_refdef.viewangles, angles);
    angles[1] = r_refdef.viewangles[1] + vs.weapon_yaw_ofs;
    // A model's pitch has the opposite sign to the view's, as with the player's own angles in
    // ComputeView.
    angles[0] = -(r_refdef.viewangles[0] + vs.weapon_pitch_ofs);
    AddIdleSway(angles, v_idlescale.value, -1);

    if (cl_bob.value == 0 || cl_bobv2.value == 0) return;
    // Phase and weight advance by a fixed amount per call; no frame time enters here.
    vs.bob2_phase += 0.0125f;
    const float s = std::sin(vs.bob2_phase * static_cast<float>(M_PI));
    angles[2] += s * 5 * bob * 0.5f * vs.bob2_weight;
    angles[1] += std::cos(vs.bob2_phase) * s * 5 * vs.bob2_weight;
    angles[0] -= std::sin(vs.bob2_phase) * s * 0.5f * vs.bob2_weight;
    const bool second = cl_bobv2.value == 2;
    // BobHeight gives 0 when the player stands still, so this second motion fades in while
    // standing, up to a weight of 1, and fades out while moving.
    if (bob != 0) {
        vs.bob2_weight = vs.bob2_weight > 0.01f ? vs.bob2_weight - 0.01f : 0;
        // Written through the variable, so the eye shifts from the next frame on, when ComputeView
        // applies scr_ofsy before it gets here.
        if (second && scr_ofsy.value > -1) Cvar_SetNumber("scr_ofsy", std::fmax(scr_ofsy.value - 0.01f, -1.0f));
    } else {
        vs.bob2_weight = vs.bob2_weight < 0.99f ? vs.bob2_weight + 0.01f : 1;
        if (second && scr_ofsy.value < 0) {
            // The drifted offset eases back; a tiny remainder is settled at 0.
            float v = scr_ofsy.value * 0.99f;
            Cvar_SetNumber("scr_ofsy", v > -0.001f ? 0 : v);
        }
    }
    // ComputeView takes the forward vector after this call, so the changed yaw also steers where
    // the weapon is placed.
    if (cl_bobv2.value == 3) {
        r_refdef.viewangles[1] = angles[1];
        r_refdef.viewangles[2] = angles[2];
    }
}

// ============================================================================
// The view
// ============================================================================

void ComputeView() {
    RenderEntity* player = ViewEntity();
    DriftPitch();
    player->angles[1] = cl.viewangles[1];
    player->angles[0] = -cl.viewangles[0];
    const float bob = BobHeight();
    // The eye: eye height and bob, nudged off exact plane positions.
    Vec_Copy(player->origin, r_refdef.vieworg);
    r_refdef.vieworg[2] += cl.viewheight + bob;
    for (float& c : r_refdef.vieworg) c += 1.0f / 32;
    Vec_Copy(cl.viewangles, r_refdef.viewangles);
    // Strafe roll, the damage kick fading over v_kicktime, the dead player's roll.
    r_refdef.viewangles[2] += V_RollAngle(player->angles, cl.velocity);
    if (vs.dmg_time > 0) {
        const float kicktime = v_kicktime.value > 0 ? v_kicktime.value : 1;
        r_refdef.viewangles[2] += vs.dmg_time / kicktime * vs.dmg_roll;
        r_refdef.viewangles[0] += vs.dmg_time / kicktime * vs.dmg_pitch;
        vs.dmg_time -= FrameTime();
    }
    if (cl.stats[STAT_HEALTH] <= 0) r_refdef.viewangles[2] = DEAD_ROLL;
    AddIdleSway(r_refdef.viewangles, v_idlescale.value, 1);
    // Eye offsets along the player's axes; the eye stays near the body whatever they are.
    vec3_t forward, right, up;
    Angles_ToVectors(player->angles, forward, right, up);
    for (int k = 0; k < 3; ++k)
        r_refdef.vieworg[k] += scr_ofsx.value * forward[k] + scr_ofsy.value * right[k] + scr_ofsz.value * up[k];
    for (int k = 0; k < 2; ++k)
        r_refdef.vieworg[k] = Clamp(r_refdef.vieworg[k], player->origin[k] - 14, player->origin[k] + 14);
    r_refdef.vieworg[2] = Clamp(r_refdef.vieworg[2], player->origin[2] - 22, player->origin[2] + 30);
    WeaponAngles(bob);
    // The weapon at the eye height, bobbing forward and up.
    vec3_t view_forward;
    Angles_ToVectors(r_refdef.viewangles, view_forward, nullptr, nullptr);
    Vec_Copy(player->origin, cl_viewent.origin);
    cl_viewent.origin[2] += cl.viewheight;
    Vec_MA(cl_viewent.origin, 0.4f * bob, view_forward, cl_viewent.origin);
    cl_viewent.origin[2] += bob;
    const int weapon = cl.stats[STAT_WEAPON];
    cl_viewent.model = weapon > 0 && weapon < CL_MAX_MODELS ? cl.model_precache[weapon] : nullptr;
    cl_viewent.frame = cl.stats[STAT_WEAPONFRAME];
    cl_viewent.colormap = cl_global_colormap;
    // Explosions and hits push the view (client data).
    Vec_Add(r_refdef.viewangles, cl.punchangle, r_refdef.viewangles);
    // Stairs: the eye climbs a step smoothly, never more than 12 units behind.
    if (cl.onground && player->origin[2] - vs.oldz > 0) {
        vs.oldz += static_cast<float>(cl.time - cl.oldtime) * STEP_RISE_SPEED;
        if (vs.oldz > player->origin[2]) vs.oldz = player->origin[2];
        if (player->origin[2] - vs.oldz > STEP_MAX_LAG) {
            vs.oldz = player->origin[2] - STEP_MAX_LAG;
            if (cl_stepsound.value != 0) {
                const float volume = 1 / (8 + static_cast<float>(COM_Random() & 0x7fff) * 17 / 32767);
                if (!vs.step_sound) vs.step_sound = S_Precache("demon/dland2.wav");
                if (vs.step_sound) S_PlayEntitySound(0, 0, vs.step_sound, player->origin, volume, 1);
            }
        }
        const float lag = player->origin[2] - vs.oldz;
        r_refdef.vieworg[2] -= lag;
        cl_viewent.origin[2] -= lag;
    } else {
        vs.oldz = player->origin[2];
    }
    if (chase_active.value != 0) Chase_Place();
}

// Uses the entity's own angles instead of the player's input, hides the weapon and sways whatever
// v_idlescale says.
void IntermissionView() {
    RenderEntity* player = ViewEntity();
    Vec_Copy(player->origin, r_refdef.vieworg);
    Vec_Copy(player->angles, r_refdef.viewangles);
    cl_viewent.model = nullptr;
    AddIdleSway(r_refdef.viewangles, 1, 1);
}

void CenterView_f() { V_BeginPitchDrift(); }

}  // namespace

// ============================================================================
// Entry points
// ============================================================================

void V_Start() {
    for (Cvar* v : view_variables) Cvar_RegisterVariable(v);
    Cmd_AddCommand("v_cshift", CShift_f);
    Cmd_AddCommand("bf", BonusFlash_f);
    Cmd_AddCommand("centerview", CenterView_f);
    vs = {};
    cshift_empty = cshift_empty_default;  // a v_cshift of an earlier start is gone
    BuildGammaTable(1);
    cl_viewent = {};
    Chase_Start();
}

void V_BeginPitchDrift() {
    // A stop and a start at the same client time resolve in favour of the stop.
    if (vs.laststop == cl.time) return;  // stopped this very frame
    // A drift already under way keeps the speed it has gained; calling this again does not restart
    // it.
    if (vs.nodrift || vs.pitchvel == 0) {
        vs.pitchvel = v_centerspeed.value;
        vs.nodrift = false;
        vs.driftmove = 0;
    }
}

void V_EndPitchDrift() {
    vs.laststop = cl.time;
    vs.nodrift = true;
    vs.pitchvel = 0;
}

void V_ReadDamage(int armor, int blood, const vec3_t from) {
    float count = blood * 0.5f + armor * 0.5f;
    if (count < 10) count = 10;
    cl.faceanimtime = cl.time + 0.2;
    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    damage.percent += static_cast<float>(static_cast<int>(3 * count));
    if (damage.percent < 0) damage.percent = 0;
    if (damage.percent > 150) damage.percent = 150;
    if (armor > blood) {
        damage.destcolor[0] = 200;
        damage.destcolor[1] = 100;
        damage.destcolor[2] = 100;
    } else if (armor) {
        damage.destcolor[0] = 220;
        damage.destcolor[1] = 50;
        damage.destcolor[2] = 50;
    } else {
        damage.destcolor[0] = 255;
        damage.destcolor[1] = 0;
        damage.destcolor[2] = 0;
    }
    // The kick leans the view away from the blow.
    RenderEntity* player = ViewEntity();
    vec3_t direction, forward, right, up;
    Vec_Sub(from, player->origin, direction);
    Vector_Normalize(direction);
    Angles_ToVectors(player->angles, forward, right, up);
    vs.dmg_roll = count * Vec_Dot(direction, right) * v_kickroll.value;
    vs.dmg_pitch = count * Vec_Dot(direction, forward) * v_kickpitch.value;
    vs.dmg_time = v_kicktime.value;
}

// Folds the shifts into one colour and opacity, later ones laid over earlier ones, so their order
// in cl.cshifts affects the result.
void V_CalcBlend() {
    float r = 0, g = 0, b = 0, a = 0;
    for (const ColorShift& shift : cl.cshifts) {
        if (gl_cshiftpercent.value == 0) break;
        float a2 = shift.percent * gl_cshiftpercent.value / 100 / 255;
        // Skipping empty shifts also avoids dividing 0 by 0 below while nothing has been laid down
        // yet.
        if (a2 == 0) continue;
        // Two shifts of 0.5 give 0.5 + 0.5 * 0.5 = 0.75. The second then weighs 0.5 / 0.75, two
        // thirds of the mixed colour.
        a = a + a2 * (1 - a);
        float w = a2 / a;
        r = r * (1 - w) + shift.destcolor[0] * w;
        g = g * (1 - w) + shift.destcolor[1] * w;
        b = b * (1 - w) + shift.destcolor[2] * w;
    }
    v_blend[0] = r / 255;
    v_blend[1] = g / 255;
    v_blend[2] = b / 255;
    v_blend[3] = a < 0 ? 0 : a > 1 ? 1 : a;
}

void V_ContentsTint(int contents) {
    switch (contents) {
    case CONTENTS_EMPTY:
    case CONTENTS_SOLID:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_empty;
        break;
    case CONTENTS_LAVA:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_lava;
        break;
    case CONTENTS_SLIME:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_slime;
        break;
    default:
        // Water and any contents value not named above get the water tint.
        cl.cshifts[CSHIFT_CONTENTS] = cshift_water;
        break;
    }
}

// The blend is drawn over the frame as one translucent quad (the scene's tints), so
// the palette keeps its colours: tinting it as well would tint twice.
void V_UpdateBlend() {
    // The powerup shift follows the items.
    ColorShift& power = cl.cshifts[CSHIFT_POWERUP];
    if (cl.items & IT_QUAD) {
        power = {{0, 0, 255}, 30};
    } else if (cl.items & IT_SUIT) {
        power = {{0, 255, 0}, 20};
    } else if (cl.items & IT_INVISIBILITY) {
        power = {{100, 100, 100}, 100};
    } else if (cl.items & IT_INVULNERABILITY) {
        power = {{255, 255, 0}, 30};
    } else {
        power.percent = 0;
    }
    // Flashes fade with the client's time, 150 and 100 a second at any frame rate (the
    // strength keeps its fraction, so short frames add up).
    float frametime = static_cast<float>(cl.time - cl.oldtime);
    if (frametime < 0) frametime = 0;
    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    damage.percent -= frametime * 150;
    if (damage.percent < 0) damage.percent = 0;
    ColorShift& bonus = cl.cshifts[CSHIFT_BONUS];
    bonus.percent -= frametime * 100;
    if (bonus.percent < 0) bonus.percent = 0;

    bool changed = gl_cshiftpercent.value != vs.last_cshiftpercent;
    for (int i = 0; i < NUM_CSHIFTS; ++i) {
        ColorShift& now = cl.cshifts[i];
        ColorShift& prev = cl.prev_cshifts[i];
        if (now.percent != prev.percent || now.destcolor[0] != prev.destcolor[0] ||
            now.destcolor[1] != prev.destcolor[1] || now.destcolor[2] != prev.destcolor[2]) {
            changed = true;
            prev = now;
        }
    }
    if (v_gamma.value != vs.last_gamma) {
        if (!(v_gamma.value > 0 && v_gamma.value < 100)) Cvar_Set("v_gamma", "1");
        BuildGammaTable(v_gamma.value);
        SCR_ComputeViewRect();
        changed = true;
    }
    if (!changed) return;
    vs.last_cshiftpercent = gl_cshiftpercent.value;
    V_CalcBlend();
}

void V_DrawView() {
    if (!cl.worldmodel || cls.signon != 4) return;  // the console covers the screen
    // This also undoes, each frame, the drift that WeaponAngles gives scr_ofsy.
    if (cl.maxclients > 1) {
        // Eye offsets are a single-player view; in a network game they stay 0.
        if (scr_ofsx.value != 0) Cvar_Set("scr_ofsx", "0");
        if (scr_ofsy.value != 0) Cvar_Set("scr_ofsy", "0");
        if (scr_ofsz.value != 0) Cvar_Set("scr_ofsz", "0");
    }
    if (cl.intermission) {
        IntermissionView();
    } else if (!cl.paused) {
        ComputeView();
    }
    SCR_SetRefdefRect();
    R_RenderView();
}

float V_RollAngle(const vec3_t angles, const vec3_t velocity) {
    vec3_t forward, right, up;
    Angles_ToVectors(angles, forward, right, up);
    float side = Vec_Dot(velocity, right);
    const float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    const float speed = cl_rollspeed.value;
    side = side < speed && speed > 0 ? side * cl_rollangle.value / speed : cl_rollangle.value;
    return side * sign;
}
