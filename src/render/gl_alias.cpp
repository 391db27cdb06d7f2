// Alias models on screen: the shading tables, the light on a model (lightmap below it
// and dynamic lights), smoothed placement, MDL pose blending and MD2 frame blending
// drawn from vertex arrays, skins and fullbright masks through the texture manager,
// translated player skins, the name-based effects, model glows and ground shadows.
// The mesh is blended into static arrays and drawn with one call per pass, so a
// frame allocates nothing.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"
#include "model/model.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// ============================================================================
// State
// ============================================================================

constexpr int MAX_MESH_VERTS = 3 * 8192;  // command vertices of the largest model
// A strip or fan of n vertices makes n - 2 triangles and so 3 * (n - 2) indices, fewer than three
// per vertex. At this size the vertex array always fills first.
constexpr int MAX_MESH_INDICES = 3 * MAX_MESH_VERTS;
// These two also size the static pixel buffer; gl_max_size can only lower the output below them.
constexpr int SKIN_OUT_WIDTH = 512;       // largest translated player skin
constexpr int SKIN_OUT_HEIGHT = 256;
constexpr float LIGHT_SCALE = 0.005f;     // lightmap units to GL colour
constexpr float SHADOW_LIFT = 0.5f;       // units above the ground, so the floor's depth never wins
constexpr int GLOW_RIM = 17;              // rim vertices of a model glow (22.5 degree steps, closed)

const float anorms[][3] = {
#define VRENK_ANORM(x, y, z) {x, y, z},
#include "render/anorms.def"
#undef VRENK_ANORM
};
// The count follows the included table. Normals past it get the neutral factor 1 in
// BuildShadeTables.
constexpr int NUM_ANORMS = static_cast<int>(sizeof anorms / sizeof anorms[0]);

// The key a translated player skin was built for; a change rebuilds it.
struct PlayerSkinKey {
    // Null marks an empty slot. DrawMdl compares this with the model it draws before it uses the
    // slot's texture.
    const Model* model;
    int skin;
    int colors;
    int width, height;  // output size
};

// One static scratch area shared by every alias draw. A mesh stays valid, and can be drawn in
// several passes, until ResetMesh starts the next one, so two meshes cannot be prepared at the
// same time.
struct AliasDrawState {
    // ---- the mesh being drawn (model-space positions, skin coordinates, colours) ----
    float xyz[MAX_MESH_VERTS * 3];
    float st[MAX_MESH_VERTS * 2];
    float rgba[MAX_MESH_VERTS * 4];
    // Indices are absolute slots in the vertex arrays, not relative to their strip, which lets one
    // draw call cover all strips and fans.
    uint32_t index[MAX_MESH_INDICES];  // triangles of the strips and fans
    int verts, indices;
    bool overflow_reported;            // a model too large for the arrays was reported once

    // ---- shading: rows by quantized yaw, columns by light normal ----
    float shade[SHADE_YAW_ROWS][SHADE_NORMALS];
    bool shade_built;

    // ---- translated player skins ----
    PlayerSkinKey player_skin[MAX_PLAYER_SKINS];
    // Shared by all slots: TexImage2D copies the pixels out before R_TranslateSkin returns, so the
    // next slot may overwrite them.
    uint32_t skin_pixels[SKIN_OUT_WIDTH * SKIN_OUT_HEIGHT];  // RGBA of one translation
};

// Static storage starts zeroed, which the code relies on: the shading table counts as not built,
// and every player skin key has a null model.
AliasDrawState ad;

SharedSetting max_size_setting = {"gl_max_size", nullptr};
SharedSetting autofluor_setting = {"r_autofluor", nullptr};

// Fifteen random bits scaled to 0 to 1, with both ends possible.
float Random01() { return static_cast<float>(COM_Random() & 0x7fff) / 0x7fff; }
// Rolled once per call, so effects that use it in the draw path follow the frame rate: a chance of
// 0.02 at 60 frames a second fires about 1.2 times a second.
bool Chance(float probability) { return Random01() < probability; }

// ============================================================================
// Shading tables
// ============================================================================

// One light from above and in front of the model, turning with the yaw row: normals
// facing it brighten up to 2, those facing away dim gently down to 0.7.
void BuildShadeTables() {
    // cos² + sin² + 1 is 2, so dividing by the root of 2 gives the light direction unit length.
    const float k = 1.0f / std::sqrt(2.0f);
    for (int row = 0; row < SHADE_YAW_ROWS; ++row) {
        float a = static_cast<float>(row) * 22.5f * static_cast<float>(M_PI) / 180;
        // The negated sine turns the light against the yaw, which keeps it fixed in the world
        // while the model turns. Row 4 (yaw 90) gives (0, -0.71, 0.71) in model space; turned by
        // 90 degrees that points along world +x, the same as row 0.
        const float light[3] = {k * std::cos(a), -k * std::sin(a), k};
        for (int n = 0; n < SHADE_NORMALS; ++n) {
            float f = 1;
            if (n < NUM_ANORMS) {
                float d = Vec_Dot(anorms[n], light);
                // Both slopes give 1 at d = 0, so there is no step where the surface turns away.
                // The ends are 1.99 at d = 1 and 0.7 at d = -1.
                f = d > 0 ? 1 + 0.99f * d : 1 + 0.3f * d;
            }
            ad.shade[row][n] = f;
        }
    }
    ad.shade_built = true;
}

// ============================================================================
// Mesh arrays
// ============================================================================

// Room for a strip or fan of n vertices: the triangles' indices are written and the
// first vertex's slot returned, or -1 when the arrays are full (the rest of such an
// oversized model is not drawn).
int BeginPrimitive(int n, bool fan) {
    // All limits are tested before anything is written. Fewer than three vertices also gives -1,
    // but without the message; both model loops stop reading commands on -1.
    if (n < 3 || ad.verts + n > MAX_MESH_VERTS || ad.indices + 3 * (n - 2) > MAX_MESH_INDICES) {
        if (n >= 3 && !ad.overflow_reported) {
            Con_DevPrint("alias model too large for the mesh arrays: part of it is not drawn\n");
            ad.overflow_reported = true;
        }
        return -1;
    }
    const uint32_t base = static_cast<uint32_t>(ad.verts);
    uint32_t* out = ad.index + ad.indices;
    // With base 10 and n = 5 a fan gives (10,11,12), (10,12,13), (10,13,14), and a strip gives
    // (10,11,12), (12,11,13), (12,13,14).
    for (int k = 0; k + 2 < n; ++k) {
        const uint32_t v = base + static_cast<uint32_t>(k);
        if (fan) {
            out[0] = base;
            out[1] = v + 1;
            out[2] = v + 2;
        } else if (k & 1) {  // odd strip triangles keep the winding of the first
            out[0] = v + 1;
            out[1] = v;
            out[2] = v + 2;
        } else {
            out[0] = v;
            out[1] = v + 1;
            out[2] = v + 2;
        }
        out += 3;
    }
    // The slots count as used from here on, before they hold data. The caller must fill all n
    // positions, and the colours and skin coordinates if its pass reads them, or values from an
    // earlier mesh are drawn.
    ad.indices += 3 * (n - 2);
    ad.verts += n;
    return static_cast<int>(base);
}

// Only the counters are cleared; the old array contents stay until they are overwritten.
void ResetMesh() {
    ad.verts = 0;
    ad.indices = 0;
}

// Draws the filled arrays: with per-vertex colours or in the current colour, with
// skin coordinates or untextured.
void DrawMesh(bool colors, bool textured) {
    if (ad.indices == 0) return;
    rgl.EnableClientState(GL_VERTEX_ARRAY);
    rgl.VertexPointer(3, GL_FLOAT, 0, ad.xyz);
    if (textured) {
        rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        rgl.TexCoordPointer(2, GL_FLOAT, 0, ad.st);
    }
    if (colors) {
        rgl.EnableClientState(GL_COLOR_ARRAY);
        rgl.ColorPointer(4, GL_FLOAT, 0, ad.rgba);
    }
    rgl.DrawElements(GL_TRIANGLES, ad.indices, GL_UNSIGNED_INT, ad.index);
    // GL leaves the current colour undefined after drawing with a colour array, which is why the
    // callers set Color4f again once their passes are done.
    if (colors) rgl.DisableClientState(GL_COLOR_ARRAY);
    if (textured) rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    rgl.DisableClientState(GL_VERTEX_ARRAY);
}

// ============================================================================
// Light on the model
// ============================================================================

struct ModelLight {
    bool fullbright;
    float color[3];  // GL colour before shading
    int high, low;   // shading rows
    float frac;      // weight of the low row
    const float* high_row;
    const float* low_row;
};

// Blends twice: first between the normals of the two poses within each yaw row, then between the
// two rows. The normals are bytes and index the rows directly.
float VertexShade(const ModelLight& l, int na, int nb, float blend) {
    const float h = l.high_row[na] + blend * (l.high_row[nb] - l.high_row[na]);
    const float w = l.low_row[na] + blend * (l.low_row[nb] - l.low_row[na]);
    return h + l.frac * (w - h);
}

void ComputeLight(RenderEntity* e, const Model* m, ModelLight* l) {
    if (!ad.shade_built) BuildShadeTables();
    l->fullbright = m->fullbright;
    const float a = e->angles[1] / 22.5f;
    const float up = std::ceil(a), down = std::floor(a);
    // For yaw 30, a is 1.33, the high row is 2, the low row 1 and the low row's weight 0.67. On an
    // exact multiple of 22.5 both rows are the same and the weight is 0.
    l->frac = up - a;
    // The mask wraps the circle in both directions: yaw 350 gives rows 16 and 15, which become 0
    // and 15, and yaw -10 gives 0 and -1, which also become 0 and 15.
    l->high = static_cast<int>(up) & 15;
    l->low = static_cast<int>(down) & 15;
    l->high_row = ad.shade[l->high];
    l->low_row = ad.shade[l->low];
    // Returning here leaves the entity's remembered colour untouched.
    if (m->fullbright) {
        l->color[0] = l->color[1] = l->color[2] = 1;
        return;
    }
    int sampled[3];
    R_SampleLightAt(e->origin, sampled);
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(sampled[k]) + e->light_offset[k];
    for (int i = 0; i < MAX_RENDER_DLIGHTS; ++i) {
        const DynamicLight& dl = r_client.dlights[i];
        if (dl.die < R_ClientTime()) continue;
        vec3_t d;
        Vec_Sub(e->origin, dl.origin, d);
        // The light falls off linearly to zero at its radius: radius 300 at distance 100 adds 200
        // times the light's colour, which is 1.0 after LIGHT_SCALE.
        const float add = dl.radius - Vec_Length(d);
        if (add > 0) {
            for (int k = 0; k < 3; ++k) c[k] += add * dl.color[k];
        }
    }
    for (float& v : c) v *= LIGHT_SCALE;
    float* remembered = e->render.light_color;
    // Complete darkness is taken over at once and also clears the remembered colour. Any other
    // value goes through the averaging below.
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
        Vec_Copy(c, remembered);
    } else {
        for (int k = 0; k < 3; ++k) {
            // Each draw moves halfway to the new light, so changes fade in rather than pop: with
            // 0.2 remembered and 1.0 measured, the model shows 0.6, then 0.8, then 0.9. The speed
            // depends on how often the entity is drawn.
            c[k] = (c[k] + remembered[k]) * 0.5f;
            remembered[k] = c[k];
        }
    }
    Vec_Copy(c, l->color);
}

// ============================================================================
// Placement
// ============================================================================

struct Placement {
    vec3_t origin;
    vec3_t angles;
};

// Reaches 1 after 0.1 s at slowmo 1, so 0.05 s gives 0.5; at slowmo 0.5 the slide takes 0.2 s.
// While paused it returns 1, which shows the newest value.
float BlendSince(float start, float now) {
    if (*r_client.paused) return 1;
    float b = (now - start) * 10 * slowmo.value;
    return b > 1 ? 1 : b < 0 ? 0 : b;
}

// Brings an angle difference into -180 to 180 so that a turn takes the short way: from 350 to 10
// the raw -340 becomes 20.
float WrapDelta(float d) {
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d;
}

// Movement smoothing between network updates, kept in real time: a new value starts
// a 0.1 s slide from the value shown before it.
void SmoothPlacement(RenderEntity* e, Placement* out) {
    EntityRenderState& r = e->render;
    const float now = static_cast<float>(host_realtime);
    // An entity not drawn for over a second starts again at its present origin instead of sliding
    // from a stale one. One that stands still restarts the same way about once a second, which at
    // normal speed changes nothing on screen.
    if (r.translate_start_time == 0 || now - r.translate_start_time > 1) {
        r.translate_start_time = now;
        Vec_Copy(e->origin, r.origin1);
        Vec_Copy(e->origin, r.origin2);
    }
    float blend = 0;
    if (Vec_Equal(e->origin, r.origin2)) {
        blend = BlendSince(r.translate_start_time, now);
    } else {
        // The former target becomes the start, and with the blend at 0 this frame shows exactly
        // that point. The slide to the new origin begins with the next draw.
        Vec_Copy(r.origin2, r.origin1);
        Vec_Copy(e->origin, r.origin2);
        r.translate_start_time = now;
    }
    for (int k = 0; k < 3; ++k) out->origin[k] = r.origin1[k] + blend * (r.origin2[k] - r.origin1[k]);

    // Rotation has its own clock and end points, because an entity can turn without moving; a
    // shared clock would restart one slide whenever the other value changed.
    if (r.rotate_start_time == 0 || now - r.rotate_start_time > 1) {
        r.rotate_start_time = now;
        Vec_Copy(e->angles, r.angles1);
        Vec_Copy(e->angles, r.angles2);
    }
    blend = 0;
    if (Vec_Equal(e->angles, r.angles2)) {
        blend = BlendSince(r.rotate_start_time, now);
    } else {
        Vec_Copy(r.angles2, r.angles1);
        Vec_Copy(e->angles, r.angles2);
        r.rotate_start_time = now;
    }
    for (int k = 0; k < 3; ++k) out->angles[k] = r.angles1[k] + blend * WrapDelta(r.angles2[k] - r.angles1[k]);
}

// GL applies the last call first, so a vertex is scaled, rolled, pitched, turned by yaw and then
// moved. Reordering the calls changes the result. With yaw_only the scale is left out along with
// pitch and roll.
void ApplyPlacement(const Placement& p, float scale, bool yaw_only) {
    rgl.Translatef(p.origin[0], p.origin[1], p.origin[2]);
    rgl.Rotatef(p.angles[1], 0, 0, 1);
    if (!yaw_only) {
        rgl.Rotatef(-p.angles[0], 0, 1, 0);
        rgl.Rotatef(p.angles[2], 1, 0, 0);
        rgl.Scalef(scale, scale, scale);
    }
}

// The world below a point: the ground's height and plane, false when nothing is
// within 4096 units.
bool GroundBelow(const vec3_t origin, float* ground_z, vec3_t normal) {
    if (!R_WorldModel()) return false;
    vec3_t end = {origin[0], origin[1], origin[2] - 4096};
    const Hull* hull = &R_WorldModel()->hulls[0];
    // The trace is set up as having hit nothing, with fraction 1 and the far end as its end point,
    // so the test after the call can tell a hit from a miss.
    Trace t = {};
    t.all_solid = true;
    t.fraction = 1;
    Vec_Copy(end, t.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, origin, end, &t);
    // A line that hits nothing or lies wholly in solid has no usable ground. The outputs are not
    // written then, so callers must check the result first.
    if (t.fraction == 1 || t.all_solid) return false;
    *ground_z = t.end_pos[2];
    Vec_Copy(t.plane_normal, normal);
    return true;
}

// ============================================================================
// Skins
// ============================================================================

const AliasSkin* SkinsOf(const AliasModel* h) {
    // The model block refers to its parts by byte offsets from its header, so pointers like this
    // one are derived afresh from the header and are only good as long as the block is.
    return reinterpret_cast<const AliasSkin*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_skins);
}

// Writes texture numbers into the model block itself. All four animation slots of each skin are
// filled, because DrawMdl picks a slot from the time without asking how many images there are.
void UploadMdlSkins(Model* m, AliasModel* h) {
    char base[MOD_NAME];
    Path_StripExtension(m->name, base, sizeof base);
    auto* skins = reinterpret_cast<AliasSkin*>(reinterpret_cast<uint8_t*>(h) + h->ofs_skins);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(h);
    char name[MOD_NAME + 32];
    for (int i = 0; i < h->numskins; ++i) {
        AliasSkin& skin = skins[i];
        if (skin.group_count == 0) {
            // The replacement image is looked up without the extension, the built-in skin is
            // registered with it: skin 0 of progs/ogre.mdl tries progs/ogre_0 first and otherwise
            // becomes progs/ogre.mdl_0.
            std::snprintf(name, sizeof name, "%s_%i", base, i);
            int replaced = GL_LoadImageTexture(name, false, false);
            if (replaced) {
                for (int k = 0; k < 4; ++k) {
                    skin.gl_texturenum[k] = replaced;
                    // A replaced skin has no mask, so DrawMdl skips the fullbright pass for it.
                    skin.fullbright[k] = 0;
                }
                continue;
            }
            std::snprintf(name, sizeof name, "%s_%i", m->name, i);
            int texnum = GL_LoadTexture(name, h->skinwidth, h->skinheight, block + skin.ofs_pixels[0], true, false, 1);
            int mask = 0;
            // Offset 0 means the skin has no fullbright mask. The mask gets a prefixed name so
            // that the texture manager keeps it apart from the skin.
            if (skin.ofs_mask[0]) {
                char mask_name[MOD_NAME + 40];
                std::snprintf(mask_name, sizeof mask_name, "fbrm_%s", name);
                mask = GL_LoadTexture(mask_name, h->skinwidth, h->skinheight, block + skin.ofs_mask[0], true, true, 1);
            }
            for (int k = 0; k < 4; ++k) {
                skin.gl_texturenum[k] = texnum;
                skin.fullbright[k] = mask;
            }
            continue;
        }
        // A group: the loader kept the last image of each animation slot j & 3.
        const int shown = skin.group_count < 4 ? skin.group_count : 4;
        for (int k = 0; k < shown; ++k) {
            // Finds the number of the image kept in slot k, so that the texture is named after it.
            // With six images the slots 0 to 3 hold images 4, 5, 2 and 3.
            int j = k;
            while (j + 4 < skin.group_count) j += 4;
            std::snprintf(name, sizeof name, "%s_%i_%i", m->name, i, j);
            skin.gl_texturenum[k] =
                GL_LoadTexture(name, h->skinwidth, h->skinheight, block + skin.ofs_pixels[k], true, false, 1);
            skin.fullbright[k] = 0;
            if (skin.ofs_mask[k]) {
                char mask_name[MOD_NAME + 40];
                std::snprintf(mask_name, sizeof mask_name, "fbrm_%s", name);
                skin.fullbright[k] =
                    GL_LoadTexture(mask_name, h->skinwidth, h->skinheight, block + skin.ofs_mask[k], true, true, 1);
            }
        }
        // Groups of fewer than four repeat to fill the slots: two images give 0, 1, 0, 1. Going
        // upwards matters, as a group of one copies from slots this loop has just filled.
        for (int k = shown; k < 4; ++k) {
            skin.gl_texturenum[k] = skin.gl_texturenum[k - shown];
            skin.fullbright[k] = skin.fullbright[k - shown];
        }
    }
}

// The model's data with its skins uploaded (again after the cache dropped it).
AliasModel* ModelData(Model* m) {
    auto* h = static_cast<AliasModel*>(Mod_Extradata(m));
    // Without a GL context the flag stays clear, and the upload happens on a later call that has
    // one.
    if (h && !h->skins_uploaded && R_HasContext()) GL_UploadAliasSkins(m);
    return h;
}

// ============================================================================
// Effects
// ============================================================================

void Glow(const vec3_t at, float up, int size, int alpha, int r, int g, int b) {
    vec3_t p = {at[0], at[1], at[2] + up};
    R_AddGlow(p, size, 0, alpha, r, g, b);
}

// Both ends are included: 70 and 90 give a remainder of 0 to 20, so 70 to 90. hi must not be below
// lo, since hi = lo - 1 would divide by zero.
int RandomBetween(int lo, int hi) { return lo + (COM_Random() & 0x7fff) % (hi - lo + 1); }

void FluorescentLamp(RenderEntity* e) {
    const float level = R_Setting(&autofluor_setting);
    if (level == 0 || !R_WorldModel()) return;
    const ParticleEffects& fx = r_fx;
    // Looks up to 33 units above the lamp for a ceiling. If there is one, the effects sit at the
    // point of contact, otherwise a single glow is drawn at the entity.
    vec3_t end = {e->origin[0], e->origin[1], e->origin[2] + 33};
    const Hull* hull = &R_WorldModel()->hulls[0];
    Trace t = {};
    t.all_solid = true;
    t.fraction = 1;
    Vec_Copy(end, t.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, e->origin, end, &t);
    if (t.fraction == 1) {
        Glow(e->origin, 0, RandomBetween(70, 90), 125, 200, 200, 240);
        return;
    }
    const vec3_t down = {0, 0, -1};
    if (Chance(0.02f)) fx.GunshotPuff(t.end_pos, down);
    Glow(t.end_pos, -4, RandomBetween(70, 90), 125, 100, 100, 255);
    // The levels add up: above 1 brings a wide faint glow, above 2 a larger warm one too, and
    // above 3 a dynamic light as well.
    if (level > 1) Glow(t.end_pos, -4, RandomBetween(170, 290), 25, 120, 120, 225);
    if (level > 2) Glow(t.end_pos, -4, RandomBetween(290, 400), 115, 250, 180, 105);
    if (level > 3) {
        // Keyed to a network entity; the static lamps share the unkeyed lights.
        DynamicLight* dl = r_client.new_light(R_EntityNumber(e));
        Vec_Copy(t.end_pos, dl->origin);
        dl->radius = 300;
        // Every draw pushes the expiry three seconds ahead, so the light stays on while the lamp
        // is drawn and for up to three seconds afterwards.
        dl->die = static_cast<float>(R_ClientTime()) + 3;
        Vec_Set(dl->color, 1, 0.7f, 0.6f);
    }
}

// The model's name-based effect; false when the model is an effect only (no mesh).
bool RunModelEffect(RenderEntity* e, const Model* m) {
    const ParticleEffects& fx = r_fx;
    const vec3_t down = {0, 0, -1};
    const vec3_t up = {0, 0, 1};
    switch (m->effect_kind) {
    case 1:
        if (extra_fx.value > 1) fx.MissileSmoke(e);
        if (extra_fx.value > 2) fx.GunshotPuff(e->origin, down);
        break;
    case 2: {
        fx.TorchFlame(e);
        if (Chance(0.016f)) {
            vec3_t above = {e->origin[0], e->origin[1], e->origin[2] + 4};
            fx.SmokePuffUp(above);
        }
        if (Chance(0.01f)) fx.GunshotPuff(e->origin, up);
        Glow(e->origin, 0, 28, 90, 250, 0, 0);
        Glow(e->origin, 10, 90, 50, 245, 210, 65);
        break;
    }
    case 3: fx.TorchFlame(e); break;
    case 4:
        fx.TorchFlame(e);
        for (int i = 0; i < 2; ++i) {
            vec3_t at = {e->origin[0] + RandomBetween(-4, 4), e->origin[1] + RandomBetween(-4, 4), e->origin[2]};
            fx.Spark(at, 1, 1);
        }
        Glow(e->origin, 0, 40, 10, 199, 139, 139);
        Glow(e->origin, 4, 60, 80, 150, 0, 0);
        return false;
    case 6: fx.BlueSparkEmitter(e); break;
    case 7:
        if (Chance(0.5f)) fx.BlueSparkEmitter(e);
        break;
    case 8: fx.FireballEmitter(e); break;
    case 9: fx.LavaEmitter(e); break;
    case 10: fx.FireEmitterSmall(e); break;
    case 11: {
        if (Chance(0.5f)) fx.FogBank(e);
        const vec3_t rising = {0, 0, 10};
        fx.GunshotPuff(e->origin, rising);
        break;
    }
    case 12: fx.SmokeColumn(e); break;
    case 13: fx.SteamEmitter(e); break;
    case 14: fx.GunshotPuff(e->origin, down); break;
    case 16: fx.ModelSpark(e); break;
    case 17:
        if (Chance(0.04f)) fx.ModelGlowSpark(e);
        break;
    case 18: fx.FocusSpark(e->origin); break;
    case 19:
        Glow(e->origin, 2, 6, 90, 255, 100, 100);
        Glow(e->origin, 0, 18, 90, 250, 0, 0);
        fx.FocusFlash(e->origin);
        fx.ZingSpark(e->origin);
        return false;
    case 20:
        // About one draw in 200 fires the beam, 425 units along the direction the entity faces.
        if (Chance(0.005f)) {
            vec3_t forward, end;
            Angles_ToVectors(e->angles, forward, nullptr, nullptr);
            Vec_MA(e->origin, 425, forward, end);
            fx.ModelParticleBeam(e->origin, end);
        }
        break;
    case 21:
    case 22: FluorescentLamp(e); break;
    default: break;
    }
    return true;
}

// An additive disc towards the viewer: a bright centre fading to a black rim.
void DrawModelGlow(const RenderEntity* e, const Model* m) {
    vec3_t to_eye;
    Vec_Sub(r_frame.origin, e->origin, to_eye);
    const float distance = Vec_Length(to_eye);
    const float radius = m->glow_radius;
    // The disc is moved one radius towards the eye, so from this close it would lie at or behind
    // the viewer. The test also keeps a zero-length vector away from the normalization.
    if (distance <= radius) return;
    Vector_Normalize(to_eye);
    float color[3] = {m->glow_color[0], m->glow_color[1], m->glow_color[2]};
    vec3_t centre;
    Vec_MA(e->origin, radius, to_eye, centre);
    if (m->effect_kind == 15) {
        centre[2] += 4;
        // This reduces to 0.75 * distance / 1024, so this kind grows brighter with distance: 0.375
        // at 512 units.
        float g = (1 - (1024 - distance) / 1024) * 0.75f;
        Vec_Set(color, g, 0.7f * g, 0.4f * g);
    }
    ResetMesh();
    // One centre and 17 rim vertices make a fan of 16 triangles; the last rim vertex repeats the
    // position of the first to close the circle.
    const int base = BeginPrimitive(GLOW_RIM + 1, true);
    if (base < 0) return;
    float* xyz = ad.xyz + base * 3;
    float* rgba = ad.rgba + base * 4;
    Vec_Copy(centre, xyz);
    rgba[0] = color[0];
    rgba[1] = color[1];
    rgba[2] = color[2];
    rgba[3] = 1;
    // The rim runs from 360 degrees down to 0, clockwise for the viewer. Reversing it would flip
    // the face that back-face culling sees.
    for (int i = GLOW_RIM - 1; i >= 0; --i) {
        const float a = static_cast<float>(i) * 22.5f * static_cast<float>(M_PI) / 180;
        xyz += 3;
        rgba += 4;
        for (int k = 0; k < 3; ++k)
            xyz[k] = centre[k] + r_frame.vright[k] * std::cos(a) * radius + r_frame.vup[k] * std::sin(a) * radius;
        rgba[0] = rgba[1] = rgba[2] = 0;
        rgba[3] = 1;
    }
    const bool fog = gl_fogenable.value != 0;
    // Fog would tint the black rim, and with additive blending the edge of the disc would then
    // show.
    if (fog) rgl.Disable(GL_FOG);
    rgl.DepthMask(GL_FALSE);
    rgl.Disable(GL_TEXTURE_2D);
    // Colours are summed, so black adds nothing and the rim vanishes into the background. Blending
    // itself is not switched on here; the caller must have it enabled. The usual alpha blending is
    // put back after the draw.
    rgl.BlendFunc(GL_ONE, GL_ONE);
    DrawMesh(true, false);
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.Enable(GL_TEXTURE_2D);
    rgl.DepthMask(GL_TRUE);
    rgl.Color4f(1, 1, 1, 1);
    if (fog) rgl.Enable(GL_FOG);
}

// Draws the filled arrays as a flat black shape of the given alpha.
void DrawShadowMesh(float alpha) {
    if (alpha <= 0) return;
    rgl.Disable(GL_TEXTURE_2D);
    // The shadow is tested against depth but not written to it, so it cannot hide things drawn
    // later.
    rgl.DepthMask(GL_FALSE);
    rgl.Color4f(0, 0, 0, alpha > 1 ? 1 : alpha);
    DrawMesh(false, false);
    rgl.Color4f(1, 1, 1, 1);
    rgl.DepthMask(GL_TRUE);
    rgl.Enable(GL_TEXTURE_2D);
}

// gl_emulatesoftwaremode 1 and 2: nearest texels for the bound skin while it is
// drawn (magnification, minification), then the texture manager's filters again.
int SoftwareMode() {
    // Only the exact values 1 and 2 select a mode; anything else, such as 1.5, means off.
    const float v = gl_emulatesoftwaremode.value;
    return v == 1 ? 1 : v == 2 ? 2 : 0;
}
// Filters belong to the texture bound at the moment of the call, so this must come after the bind,
// and RestoreFilters before another texture is bound.
void NearestFilters(int mode) {
    if (mode == 1) rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (mode == 2) rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
void RestoreFilters(int mode) {
    if (mode == 0) return;
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(texture_filter_mag));
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(texture_filter_min));
}

// ============================================================================
// MDL
// ============================================================================

struct Trivertx {
    uint8_t v[3];
    uint8_t normal;
};

struct MdlPoses {
    const Trivertx* a;  // previous pose
    const Trivertx* b;  // current pose
    float blend;
};

// The frame's pose now and the blend from the pose shown before it.
MdlPoses ChooseMdlPoses(RenderEntity* e, const AliasModel* h) {
    int frame = e->frame;
    if (frame < 0 || frame >= h->numframes) {
        Con_DevPrint("GL_DrawAliasBlendedFrame: no such frame %d\n", frame);
        frame = 0;
    }
    const auto* frames =
        reinterpret_cast<const AliasFrameDesc*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_frames);
    const AliasFrameDesc& f = frames[frame];
    int pose = f.firstpose;
    float interval = 0.1f;
    if (f.numposes >= 2) {
        // A group's interval comes from the file: nothing at or below 0 divides.
        if (f.interval > 0) interval = f.interval;
        // A frame group animates by itself on the client clock: with interval 0.1 and 6 poses,
        // time 12.35 gives step 123 and so pose 3 of the group.
        pose += static_cast<int>(R_ClientTime() / interval) % f.numposes;
    }
    if (pose < 0 || pose >= h->numposes) pose = 0;
    EntityRenderState& r = e->render;
    const float now = static_cast<float>(host_realtime);
    float blend;
    if (pose == r.pose2) {
        // Reads the interval stored by an earlier draw; the one for this frame is stored further
        // down. The slide therefore lasts as long as the frame that began it.
        blend = *r_client.paused ? 1 : (now - r.pose_start_time) * slowmo.value / r.frame_interval;
        // Written as a negation so that NaN is caught too: a stored interval of 0 right at the
        // start gives 0 / 0, which fails the comparison and becomes 1.
        if (!(blend <= 1)) blend = 1;
        if (blend < 0) blend = 0;
    } else {
        r.pose_start_time = now;
        // The pose that was the target becomes the start, so the blend begins at the pose last
        // aimed for.
        r.pose1 = r.pose2;
        r.pose2 = pose;
        blend = 0;
    }
    r.frame_interval = interval;
    // State left by another model may name poses this one does not have.
    if (r.pose1 < 0 || r.pose1 >= h->numposes) r.pose1 = pose;
    const auto* data = reinterpret_cast<const Trivertx*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_posedata);
    // pose2 equals the checked pose by now on both paths, so only pose1 needed the extra range
    // test. The 64-bit product keeps large models from overflowing the offset.
    return {.a = data + static_cast<int64_t>(r.pose1) * h->poseverts,
            .b = data + static_cast<int64_t>(r.pose2) * h->poseverts,
            .blend = blend};
}

// Fills the arrays with the blended pose in the model's byte coordinates (the matrix
// applies scale and origin) and the shaded colours.
void FillMdlMesh(const AliasModel* h, const MdlPoses& p, const ModelLight& l, float alpha, int style) {
    // Reads the command list: a positive count starts a strip, a negative one a fan, and 0 ends
    // the list. Each vertex has two words of skin coordinates. The pose vertices are stored in
    // command order, so vi simply counts up across all strips.
    ResetMesh();
    const auto* cmd = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_commands);
    const int32_t* end = cmd + h->numcommands;
    const bool ghost = style == 26;
    // The fainter alpha applies only while a blend is under way; at blend 0 the entity's own alpha
    // is used.
    const float vertex_alpha = ghost && p.blend > 0 ? 0.2f : alpha;
    int vi = 0;
    while (cmd < end) {
        int count = *cmd++;
        if (count == 0) break;
        const bool fan = count < 0;
        const int n = fan ? -count : count;
        // Each vertex needs two words, so with 8 words left a count of 5 stops the loop. Dividing
        // the remainder rather than multiplying n avoids overflow, and the second test keeps vi
        // inside the pose.
        if (n > (end - cmd) / 2 || vi + n > h->poseverts) break;
        const int base = BeginPrimitive(n, fan);
        if (base < 0) break;
        for (int k = 0; k < n; ++k, ++vi, cmd += 2) {
            float* st = ad.st + (base + k) * 2;
            // The command words hold the bits of floats; copying the bytes reads them without a
            // numeric conversion.
            std::memcpy(&st[0], &cmd[0], 4);
            std::memcpy(&st[1], &cmd[1], 4);
            const Trivertx& a = p.a[vi];
            const Trivertx& b = p.b[vi];
            float* xyz = ad.xyz + (base + k) * 3;
            if (ghost) {
                for (int c = 0; c < 3; ++c) {
                    // The weight is drawn anew for each coordinate and may leave the range 0 to 1:
                    // at blend 0.5 an odd n gives 1.5, 0.5 or -0.5. Points thus jump beyond either
                    // pose, which tears the shape.
                    float w = p.blend + static_cast<float>(n & 1) - static_cast<float>((COM_Random() & 0x7fff) % 3);
                    xyz[c] = a.v[c] + (b.v[c] - a.v[c]) * w;
                }
            } else {
                for (int c = 0; c < 3; ++c) xyz[c] = a.v[c] + p.blend * (b.v[c] - a.v[c]);
            }
            float* rgba = ad.rgba + (base + k) * 4;
            if (l.fullbright) {
                rgba[0] = rgba[1] = rgba[2] = 1;
            } else {
                const float shade = VertexShade(l, a.normal, b.normal, p.blend);
                for (int c = 0; c < 3; ++c) rgba[c] = shade * l.color[c];
            }
            rgba[3] = vertex_alpha;
        }
    }
}

// The filled pose flattened onto the ground below the entity, in a matrix turned by
// the yaw only; the ground's slope tilts it.
void DrawMdlShadow(const RenderEntity* e, const Model* m, const AliasModel* h, const Placement& place, float alpha) {
    float ground;
    vec3_t n;
    if (!GroundBelow(place.origin, &ground, n)) return;
    // The shadow fades with the height of the model's lowest point: an opaque entity 30 units up
    // gets 0.5, and at 60 units there is none.
    const float shadow_alpha = alpha - (place.origin[2] + m->mins[2] - ground) / 60;
    if (shadow_alpha <= 0) return;
    const float yaw = place.angles[1] * static_cast<float>(M_PI) / 180;
    const float s = std::sin(yaw), c = std::cos(yaw);
    // The matrix is centred on the entity, so the ground lies at a negative height in it.
    const float height = -(place.origin[2] - ground) + SHADOW_LIFT;
    for (int i = 0; i < ad.verts; ++i) {
        float* v = ad.xyz + i * 3;
        const float x = v[0] * h->scale[0] + h->scale_origin[0];
        const float y = v[1] * h->scale[1] + h->scale_origin[1];
        v[0] = x;
        v[1] = y;
        // The slope terms are -(n[0] * wx + n[1] * wy), where wx and wy are x and y turned by the
        // yaw into world directions. On flat ground they are all zero and each vertex gets the
        // plain height; at n[2] = 0.8 the last term adds 4 units of lift.
        v[2] = height + s * n[0] * y - n[0] * c * x - x * s * n[1] - y * c * n[1] + (1 - n[2]) * 20;
    }
    rgl.PushMatrix();
    ApplyPlacement(place, e->scale, true);
    DrawShadowMesh(shadow_alpha);
    rgl.PopMatrix();
}

// Must be entered with the entity's matrix pushed, and pops it itself, because the glow and the
// shadow are placed in world space afterwards. DrawMd2 leaves the pop to its caller.
void DrawMdl(RenderEntity* e, Model* m, AliasModel* h, const ModelLight& l, const Placement& place, bool is_player) {
    int skinnum = e->skin;
    if (skinnum < 0 || skinnum >= h->numskins) {
        Con_DevPrint("R_DrawAliasEntity: no such skin # %d\n", skinnum);
        skinnum = 0;
    }
    const AliasSkin& skin = SkinsOf(h)[skinnum];
    // Steps through the four skin slots ten times a second, a full round every 0.4 s.
    const int anim = static_cast<int>(R_ClientTime() * 10) & 3;
    int texture = skin.gl_texturenum[anim];
    // A player in colours of its own wears its translated skin.
    const int number = R_EntityNumber(e);
    if (e->colormap != *r_client.global_colormap && gl_nocolors.value == 0 && number >= 1 && number <= *r_client.maxclients &&
        number <= MAX_PLAYER_SKINS) {
        // Player entities count from 1 and skin slots from 0. The call binds a texture when it
        // rebuilds a skin, so it has to come before the bind of the skin below.
        R_TranslateSkin(number - 1);
        // The translation may have been refused, so the slot is used only if it was built for this
        // model; otherwise the normal skin stays.
        if (ad.player_skin[number - 1].model == m) texture = R_PlayerSkinTexture(number - 1);
    }

    rgl.Translatef(h->scale_origin[0], h->scale_origin[1], h->scale_origin[2]);
    rgl.Scalef(h->scale[0], h->scale[1], h->scale[2]);
    const int soft = SoftwareMode();
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texture));
    NearestFilters(soft);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    float alpha = e->alpha;
    if (is_player && r_client.chase_active->value != 0 && r_client.chase_trans->value != 0) alpha = r_client.chase_trans->value;
    // Flickers between 0 and 0.99 with a new value on each draw, and overrides both alphas chosen
    // above.
    if (e->effect_style == 25) alpha = static_cast<float>((COM_Random() & 0x7fff) % 100) * 0.01f;

    // Done even for a model whose mesh is not drawn, so its blend state keeps up with the
    // animation.
    const MdlPoses poses = ChooseMdlPoses(e, h);
    const bool mesh = m->mesh_drawn;
    if (mesh) {
        FillMdlMesh(h, poses, l, alpha, e->effect_style);
        DrawMesh(true, true);
    }
    RestoreFilters(soft);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // A second pass over the same arrays. With the replace mode the mask's texels appear at full
    // strength instead of being multiplied by the light.
    if (mesh && skin.fullbright[anim] && gl_fbr.value != 0) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(skin.fullbright[anim]));
        NearestFilters(soft);
        DrawMesh(false, true);
        RestoreFilters(soft);
    }
    rgl.Color4f(1, 1, 1, 1);
    rgl.PopMatrix();
    if (gl_glows.value != 0 && m->glow_radius != 0) DrawModelGlow(e, m);
    if (r_shadows.value != 0 && !m->no_shadow && mesh) DrawMdlShadow(e, m, h, place, alpha);
}

// ============================================================================
// MD2
// ============================================================================

struct Md2Frame {
    const float* scale;      // three floats
    const float* translate;  // three floats
    const Trivertx* verts;
};

Md2Frame Md2FrameAt(const AliasModel* h, int frame) {
    // Frames are md2_framesize bytes apart. Each starts with scale (12 bytes), translation (12
    // bytes) and a 16-byte name, so the vertices begin at 40.
    const uint8_t* f = reinterpret_cast<const uint8_t*>(h) + h->md2_ofs_frames + static_cast<int64_t>(frame) * h->md2_framesize;
    return {.scale = reinterpret_cast<const float*>(f),
            .translate = reinterpret_cast<const float*>(f + 12),
            .verts = reinterpret_cast<const Trivertx*>(f + 40)};
}

void DrawMd2(RenderEntity* e, Model* m, AliasModel* h, const ModelLight& l, const Placement& place) {
    int skinnum = e->skin;
    if (skinnum < 0 || skinnum >= h->numskins) skinnum = 0;
    // With no skins at all, index 0 would not exist either, so the count is tested before the
    // table is read.
    const int texture = h->numskins > 0 ? h->md2_skin_texnum[skinnum] : 0;
    const int soft = SoftwareMode();
    if (texture) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texture));
        NearestFilters(soft);
    } else {
        rgl.Disable(GL_TEXTURE_2D);  // a skin without an image is drawn untextured
    }

    int frame = e->frame;
    if (frame < 0 || frame >= h->numframes) {
        Con_DevPrint("R_SetupV2AliasFrame: no such frame %d\n", frame);
        frame = 0;
    }
    EntityRenderState& r = e->render;
    const float now = static_cast<float>(R_ClientTime());
    float blend;
    // Frame numbers of another model mean nothing here, so a change of model starts with both
    // frames equal and nothing to blend.
    if (r.md2_model != m) {
        r.md2_model = m;
        r.md2_frame1 = r.md2_frame2 = frame;
        r.md2_start_time = now;
        blend = 0;
    } else if (frame == r.md2_frame2) {
        // Frames blend over 0.1 s of client time, whereas MDL poses run on host_realtime.
        blend = (now - r.md2_start_time) * 10;
    } else {
        r.md2_frame1 = r.md2_frame2;
        r.md2_frame2 = frame;
        r.md2_start_time = now;
        blend = 0;
    }
    if (!(blend <= 1)) blend = 1;
    if (blend < 0) blend = 0;
    if (r.md2_frame1 < 0 || r.md2_frame1 >= h->numframes) r.md2_frame1 = frame;
    const Md2Frame fa = Md2FrameAt(h, r.md2_frame1);
    // md2_frame2 equals the checked frame on every path above, so it needs no test of its own.
    const Md2Frame fb = Md2FrameAt(h, r.md2_frame2);
    const float ambient = r_ambient2.value;

    ResetMesh();
    const auto* cmd = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(h) + h->md2_ofs_glcmds);
    const int32_t* end = cmd + h->md2_numglcmds;
    while (cmd < end) {
        int count = *cmd++;
        if (count == 0) break;
        const bool fan = count < 0;
        const int n = fan ? -count : count;
        // MD2 commands take three words per vertex: two skin coordinates and a vertex number.
        if (n > (end - cmd) / 3) break;
        const int base = BeginPrimitive(n, fan);
        if (base < 0) break;
        for (int k = 0; k < n; ++k, cmd += 3) {
            float* st = ad.st + (base + k) * 2;
            std::memcpy(&st[0], &cmd[0], 4);
            std::memcpy(&st[1], &cmd[1], 4);
            int vertex = cmd[2];
            // A bad vertex number falls back to vertex 0 instead of ending the mesh, as the
            // commands after it can still be read.
            if (vertex < 0 || vertex >= h->numverts) vertex = 0;
            const Trivertx& a = fa.verts[vertex];
            const Trivertx& b = fb.verts[vertex];
            float* xyz = ad.xyz + (base + k) * 3;
            for (int c = 0; c < 3; ++c) {
                // Each frame has its own scale and translation, so bytes of two frames cannot be
                // blended directly. Byte 100 is 10 with scale 0.2 and translation -10, but 5 with
                // scale 0.1 and translation -5; halfway between them is 7.5.
                const float pa = a.v[c] * fa.scale[c] + fa.translate[c];
                const float pb = b.v[c] * fb.scale[c] + fb.translate[c];
                xyz[c] = (1 - blend) * pa + blend * pb;
            }
            float* rgba = ad.rgba + (base + k) * 4;
            if (l.fullbright) {
                rgba[0] = rgba[1] = rgba[2] = 1;
            } else {
                const float shade = VertexShade(l, a.normal, b.normal, blend);
                for (int c = 0; c < 3; ++c) rgba[c] = shade * l.color[c] * ambient;
            }
            rgba[3] = e->alpha;
        }
    }
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    DrawMesh(true, texture != 0);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (texture) {
        RestoreFilters(soft);
    } else {
        rgl.Enable(GL_TEXTURE_2D);
    }
    rgl.Color4f(1, 1, 1, 1);

    if (r_shadows.value == 0 || m->no_shadow) return;
    float ground;
    vec3_t normal;
    if (!GroundBelow(place.origin, &ground, normal)) return;
    // Fades three times as fast as the MDL shadow: 10 units above the ground leave 0.5 of an
    // opaque entity's shadow.
    const float shadow_alpha = e->alpha - (place.origin[2] + m->mins[2] - ground) / 20;
    const float pitch = place.angles[0], roll = place.angles[2];
    // Only the heights are replaced, in the arrays themselves, so the blended mesh is gone
    // afterwards. The entity's full matrix still applies here, and pitch and roll each enter the
    // height at 0.02 per degree and unit.
    for (int i = 0; i < ad.verts; ++i) {
        float* v = ad.xyz + i * 3;
        v[2] = 1 - (place.origin[2] - r_frame.lightspot[2]) - v[0] * pitch * 0.02f - v[1] * roll * 0.02f;
    }
    DrawShadowMesh(shadow_alpha);
}

}  // namespace

// ============================================================================
// Interface
// ============================================================================

float R_ShadeFactor(int row, int normal) {
    // The table is built on first use, here or in ComputeLight, whichever comes first. The masks
    // below wrap any row and normal, negative ones included.
    if (!ad.shade_built) BuildShadeTables();
    return ad.shade[row & 15][normal & 255];
}

void GL_UploadAliasSkins(Model* model) {
    if (model->type != MOD_ALIAS) return;
    auto* h = static_cast<AliasModel*>(Mod_Extradata(model));
    if (!h) return;
    if (h->kind == ALIAS_MD2) {
        GL_LoadMd2Skins(model);
    } else {
        UploadMdlSkins(model, h);
    }
    // Set whatever the loaders achieved, so a model with a missing image is not loaded again on
    // every draw.
    h->skins_uploaded = 1;
}

void R_ForgetPlayerSkins() {
    // A null model matches no entity, so the next R_TranslateSkin builds the slot anew, and until
    // then DrawMdl uses the normal skin.
    for (PlayerSkinKey& key : ad.player_skin) key = {};
}

// Rebuilds one player's texture only when its key has changed, which lets DrawMdl call it on every
// draw. Each early return leaves both the key and the texture as they were.
void R_TranslateSkin(int slot) {
    if (!R_HasContext() || slot < 0 || slot >= MAX_PLAYER_SKINS || 1 + slot >= r_client.num_entities) return;
    const int colors = r_client.player_colors(slot);
    if (colors < 0) return;
    RenderEntity* e = &r_client.entities[1 + slot];
    Model* m = e->model;
    if (!m || m->type != MOD_ALIAS || m->alias_kind != ALIAS_MDL) return;
    auto* h = static_cast<AliasModel*>(Mod_Extradata(m));
    if (!h) return;
    int skinnum = e->skin;
    if (skinnum < 0 || skinnum >= h->numskins) {
        Con_Print("(%d): Invalid player skin #%d\n", slot, skinnum);
        skinnum = 0;
    }
    float max_size = R_Setting(&max_size_setting);
    int out_width = SKIN_OUT_WIDTH, out_height = SKIN_OUT_HEIGHT;
    // A setting below 1 is ignored. A value of 256 makes the output 256 by 256, as each side is
    // limited separately.
    if (max_size >= 1) {
        if (out_width > max_size) out_width = static_cast<int>(max_size);
        if (out_height > max_size) out_height = static_cast<int>(max_size);
    }
    PlayerSkinKey& key = ad.player_skin[slot];
    if (key.model == m && key.skin == skinnum && key.colors == colors && key.width == out_width &&
        key.height == out_height)
        return;
    const int width = h->skinwidth, height = h->skinheight;
    if ((width * height) & 3) {
        // The colour rows are read four texels at a time; such a skin keeps its own colours.
        Con_Print("R_TranslateSkin: s&3 (%s): skin not translated\n", m->name);
        return;
    }
    uint8_t translate[256];
    for (int i = 0; i < 256; ++i) translate[i] = static_cast<uint8_t>(i);
    // The high four bits choose the palette row for the top colour, the low four that for the
    // bottom: 0x4D gives rows starting at 64 and 208.
    const int top = colors & 0xF0;
    const int bottom = (colors & 0x0F) << 4;
    for (int i = 0; i < 16; ++i) {
        // Palette entries 16 to 31 are the top colour and 96 to 111 the bottom one. Rows from 128
        // up are used in reverse: with bottom 208, entry 96 becomes 223 and entry 111 becomes 208.
        translate[16 + i] = static_cast<uint8_t>(top < 128 ? top + i : top + 15 - i);
        translate[96 + i] = static_cast<uint8_t>(bottom < 128 ? bottom + i : bottom + 15 - i);
    }
    const uint8_t* source = reinterpret_cast<const uint8_t*>(h) + SkinsOf(h)[skinnum].ofs_pixels[0];
    // The source step per output texel in 16.16 fixed point: a 296 wide skin stretched to 512
    // gives 37888, or 0.578 texels.
    const unsigned step = static_cast<unsigned>(static_cast<int64_t>(width) * 0x10000 / out_width);
    for (int y = 0; y < out_height; ++y) {
        // The division comes before the multiplication by width on purpose, so that the row is a
        // whole one: y = 255 of 256 with height 194 picks row 193.
        const uint8_t* row = source + static_cast<int64_t>(y) * height / out_height * width;
        uint32_t* out = ad.skin_pixels + y * out_width;
        // Starting half a step in samples near the middle of each output texel and keeps the last
        // sample inside the row.
        unsigned frac = step >> 1;
        for (int x = 0; x < out_width; ++x, frac += step) out[x] = d_8to24table[translate[row[frac >> 16]]];
    }
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(R_PlayerSkinTexture(slot)));
    rgl.TexImage2D(GL_TEXTURE_2D, 0, 3, out_width, out_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, ad.skin_pixels);
    // Only level 0 is uploaded, so the filter must not use mipmaps, or GL would treat the texture
    // as incomplete.
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Stored last, so the key describes only pixels that have been uploaded.
    key = {.model = m, .skin = skinnum, .colors = colors, .width = out_width, .height = out_height};
}

void R_DrawAliasEntity(RenderEntity* e, bool cull) {
    Model* m = e->model;
    if (!m || m->type != MOD_ALIAS) return;
    // The name's effect (some models are only an effect) and its glow.
    if (!RunModelEffect(e, m)) return;
    if (m->effect_glow_size) R_AddGlow(e->origin, m->effect_glow_size, 0, 50);
    if (cull) {
        vec3_t mins, maxs;
        Vec_Add(e->origin, m->mins, mins);
        Vec_Add(e->origin, m->maxs, maxs);
        // Culled entities stop before their data is fetched, their light computed or their
        // smoothing state advanced.
        if (R_BoxOutsideFrustum(mins, maxs)) return;
    }
    AliasModel* h = ModelData(m);
    if (!h) return;
    // The light on it, and the polygon count of r_speeds.
    ModelLight light;
    ComputeLight(e, m, &light);
    r_speeds_counts.entity_polys += h->numtris;
    // Placed directly (the weapon) or smoothed between updates; the skin filters of
    // gl_emulatesoftwaremode are set and restored around each bind of the skin.
    const bool is_player = e == R_PlayerEntity();
    const bool weapon = e == r_client.viewent;
    Placement place;
    // The slide trails updates by up to 0.1 s, which would make the weapon lag behind the view, so
    // it is placed exactly unless its effect style is 51.
    if (weapon && e->effect_style != 51) {
        Vec_Copy(e->origin, place.origin);
        Vec_Copy(e->angles, place.angles);
    } else {
        SmoothPlacement(e, &place);
    }
    rgl.PushMatrix();
    ApplyPlacement(place, e->scale, false);
    if (h->kind == ALIAS_MD2) {
        DrawMd2(e, m, h, light, place);
        rgl.PopMatrix();
    } else {
        DrawMdl(e, m, h, light, place, is_player);
    }
}
