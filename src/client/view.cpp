// The view: the eye position and angles the scene is drawn from (taken from the
// client's view entity each frame), and the full-screen colour blend of the
// contents, damage, bonus and powerup shifts. Bobbing, kicks, sway, the weapon
// model and the chase camera join here later.
#include "client/client.h"

#include "console/console.h"
#include "render/render.h"

float v_blend[4];

namespace {

Cvar gl_cshiftpercent = {"gl_cshiftpercent", "100"};

constexpr int IT_QUAD = 0x400000;
constexpr int IT_SUIT = 0x200000;
constexpr int IT_INVISIBILITY = 0x80000;
constexpr int IT_INVULNERABILITY = 0x100000;

// The shifts of the eye's contents.
ColorShift cshift_empty = {{130, 80, 50}, 0};  // changeable with v_cshift
const ColorShift cshift_water = {{130, 80, 50}, 128};
const ColorShift cshift_slime = {{0, 25, 5}, 150};
const ColorShift cshift_lava = {{255, 80, 0}, 150};

struct ViewState {
    float last_cshiftpercent;  // value the blend was computed with
};
ViewState vs;

void CShift_f() {
    cshift_empty.destcolor[0] = Str_ToInt(Cmd_Arg(1));
    cshift_empty.destcolor[1] = Str_ToInt(Cmd_Arg(2));
    cshift_empty.destcolor[2] = Str_ToInt(Cmd_Arg(3));
    cshift_empty.percent = Str_ToInt(Cmd_Arg(4));
}

void BonusFlash_f() {
    cl.cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50};
}

}  // namespace

void V_CalcBlend() {
    float r = 0, g = 0, b = 0, a = 0;
    for (const ColorShift& shift : cl.cshifts) {
        if (gl_cshiftpercent.value == 0) break;
        float a2 = shift.percent * gl_cshiftpercent.value / 100 / 255;
        if (a2 == 0) continue;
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

namespace {

RenderEntity* ViewEntity() {
    int n = cl.viewentity >= 0 && cl.viewentity < CL_MAX_EDICTS ? cl.viewentity : 0;
    return &cl_entities[n];
}

// The eye at the player's origin raised by the view height (a 1/32 nudge keeps it
// off exact plane positions), looking along the client's view angles.
void ComputeView() {
    RenderEntity* player = ViewEntity();
    player->angles[1] = cl.viewangles[1];
    player->angles[0] = -cl.viewangles[0];

    Vec_Copy(player->origin, r_refdef.vieworg);
    r_refdef.vieworg[2] += cl.viewheight;
    for (float& c : r_refdef.vieworg) c += 1.0f / 32;
    Vec_Copy(cl.viewangles, r_refdef.viewangles);
    if (cl.stats[STAT_HEALTH] <= 0) r_refdef.viewangles[2] = 80;  // dead
    // The eye stays near the body whatever offsets are added.
    for (int k = 0; k < 2; ++k) {
        if (r_refdef.vieworg[k] < player->origin[k] - 14) r_refdef.vieworg[k] = player->origin[k] - 14;
        if (r_refdef.vieworg[k] > player->origin[k] + 14) r_refdef.vieworg[k] = player->origin[k] + 14;
    }
    if (r_refdef.vieworg[2] < player->origin[2] - 22) r_refdef.vieworg[2] = player->origin[2] - 22;
    if (r_refdef.vieworg[2] > player->origin[2] + 30) r_refdef.vieworg[2] = player->origin[2] + 30;
    Vec_Add(r_refdef.viewangles, cl.punchangle, r_refdef.viewangles);
}

void IntermissionView() {
    RenderEntity* player = ViewEntity();
    Vec_Copy(player->origin, r_refdef.vieworg);
    Vec_Copy(player->angles, r_refdef.viewangles);
}

}  // namespace

void V_Start() {
    Cvar_RegisterVariable(&gl_cshiftpercent);
    Cmd_AddCommand("v_cshift", CShift_f);
    Cmd_AddCommand("bf", BonusFlash_f);
    vs = {};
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
        cl.cshifts[CSHIFT_CONTENTS] = cshift_water;
        break;
    }
}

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
    // Flashes fade with the client's time.
    float frametime = static_cast<float>(cl.time - cl.oldtime);
    if (frametime < 0) frametime = 0;
    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    damage.percent -= static_cast<int>(frametime * 150);
    if (damage.percent < 0) damage.percent = 0;
    ColorShift& bonus = cl.cshifts[CSHIFT_BONUS];
    bonus.percent -= static_cast<int>(frametime * 100);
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
    if (!changed) return;
    vs.last_cshiftpercent = gl_cshiftpercent.value;
    // The gamma table and the palette ramps are rebuilt here once 2D drawing needs them.
    V_CalcBlend();
}

void V_DrawView() {
    if (!cl.worldmodel || cls.signon != 4) return;  // the console covers the screen
    if (cl.intermission) {
        IntermissionView();
    } else if (!cl.paused) {
        ComputeView();
    }
    SCR_SetRefdefRect();
    R_RenderView();
}
