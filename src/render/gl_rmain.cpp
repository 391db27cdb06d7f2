// The scene: one rendered 3D view per frame from the client's state (frame set-up,
// frustum, projection and modelview, the world, the sorted entity batches around the
// water, glows, mirrors, screen tints), the renderer's start-up and new-map step, its
// console variables and commands (`timerefresh`, `r_speeds`), and the GL entry points.
#include "render/render.h"

#include "render/gl_batch.h"

#include "console/console.h"
#include "platform/platform.h"
#include "model/model.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

RenderGL rgl;
RefreshDef r_refdef;
RenderSpeeds r_speeds_counts;
RenderSpeeds r_speeds_last;
float v_blend[4];

namespace {

// The scene r_client points at until the client links itself: no level, no
// entities, time 0, not connected; the services do nothing.
struct EmptyScene {
    double time, last_received_message;
    bool paused;
    Model* worldmodel;
    Model* model_precache[R_MAX_MODELS];
    int maxclients, viewentity, intermission, items, health, numvisedicts;
    RenderEntity entities[1];
    RenderEntity viewent;
    DynamicLight dlights[MAX_RENDER_DLIGHTS];
    LightStyle lightstyles[MAX_LIGHT_STYLES];
    LmpOverlay overlays[R_MAX_OVERLAYS];
    RenderEntity* visedicts[R_MAX_VISEDICTS];
    EntityFragment* free_efrags;
    const uint8_t* global_colormap;
    Cvar chase_active, chase_trans;
};
EmptyScene empty_scene;
DynamicLight spare_light;  // what new_light hands out with no client

RenderClient EmptyLink() {
    EmptyScene& e = empty_scene;
    return {
        .time = &e.time,
        .paused = &e.paused,
        .worldmodel = &e.worldmodel,
        .model_precache = e.model_precache,
        .maxclients = &e.maxclients,
        .viewentity = &e.viewentity,
        .intermission = &e.intermission,
        .items = &e.items,
        .health = &e.health,
        .last_received_message = &e.last_received_message,
        .connected = [] { return false; },
        .signed_on = [] { return false; },
        .demo_playing = [] { return false; },
        .dedicated = [] { return false; },
        .entities = e.entities,
        .num_entities = 1,
        .viewent = &e.viewent,
        .dlights = e.dlights,
        .lightstyles = e.lightstyles,
        .overlays = e.overlays,
        .visedicts = e.visedicts,
        .numvisedicts = &e.numvisedicts,
        .free_efrags = &e.free_efrags,
        .global_colormap = &e.global_colormap,
        .chase_active = &e.chase_active,
        .chase_trans = &e.chase_trans,
        .player_colors = [](int) { return -1; },
        .new_light = [](int) {
            spare_light = {};
            return &spare_light;
        },
        .skybox_name = [] { return ""; },
        .draw_view = [] {},
        .update_blend = [] {},
        .contents_blend = [](int) {},
        .precache_sound = [](const char*) -> Sfx* { return nullptr; },
        .start_sound = [](int, int, Sfx*, const float*, float, float) {},
    };
}

}  // namespace

RenderClient r_client = EmptyLink();

RenderEntity* R_PlayerEntity() {
    const int n = *r_client.viewentity;
    return n > 0 && n < r_client.num_entities ? &r_client.entities[n] : nullptr;
}

int R_EntityNumber(const RenderEntity* entity) {
    const RenderEntity* first = r_client.entities;
    if (entity < first || entity >= first + r_client.num_entities) return 0;
    return static_cast<int>(entity - first);
}

float R_Setting(SharedSetting* setting) {
    if (!setting->held) setting->held = Cvar_Lookup(setting->name);
    return setting->held ? setting->held->value : 0;
}

#define SCENE_VARIABLE(name, text, archive, meaning) Cvar name = {#name, text, archive, 0};
#include "render/scene_vars.def"
#undef SCENE_VARIABLE

namespace {

Cvar* const scene_variable_table[] = {
#define SCENE_VARIABLE(name, text, archive, meaning) &name,
#include "render/scene_vars.def"
#undef SCENE_VARIABLE
};

constexpr float NEAR_PLANE = 4;
constexpr float FAR_PLANE = 8193;
constexpr int TIMEREFRESH_VIEWS = 128;
constexpr int IT_INVISIBILITY = 0x80000;

struct Glow {
    bool used;
    vec3_t origin;
    int size;   // scale of the quad
    int kind;   // 1 stays, 2 one frame never occluded, else one frame occluded by the world
    uint8_t alpha;
    uint8_t color[3];
    int texture;
};

struct SceneState {
    bool started;         // R_Start ran
    bool has_context;     // ... over a live GL context
    int skin_textures;    // first of MAX_PLAYER_SKINS texture numbers
    int glow_texture;     // 0 when the glow image is missing: glows are then not drawn
    int placeholder_texture;
    float depth_min, depth_max;
    const Plane* mirror_plane;  // the plane of the mirror being drawn
    vec3_t sun_offset;    // the sun flare's point relative to the eye
    Glow glows[MAX_GLOWS];
    double speeds_start;  // seconds, at the start of the scene pass
};

SceneState rs;

// ---- GL entry points ----

bool LoadEntryPoints() {
    const PlatformBackend* b = Plat_Backend();
    if (!b) return false;
    bool all = true;
#define GL_CALL(ret, name, params)                                                      \
    rgl.name = reinterpret_cast<decltype(rgl.name)>(b->gl_proc("gl" #name));            \
    if (!rgl.name) all = false;
#include "render/gl_calls.def"
#undef GL_CALL
    return all;
}

}  // namespace

bool R_LoadGL() { return LoadEntryPoints(); }

bool R_HasContext() { return rs.has_context; }

int R_PlayerSkinTexture(int slot) { return rs.skin_textures + slot; }

// ============================================================================
// Start-up and the new map
// ============================================================================

namespace {

void TimeRefresh_f();

// The stand-in for textures a map does not hold: a 16 x 16 checker of two greys.
void UploadPlaceholder() {
    uint8_t pixels[16 * 16 * 4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t v = ((x < 8) != (y < 8)) ? 0xC0 : 0x40;
            uint8_t* p = pixels + (y * 16 + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 0xFF;
        }
    }
    rs.placeholder_texture = GL_LoadTexture("placeholder", 16, 16, pixels, true, false, 4);
}

// The level's textures: brush textures (with their fullbright masks), sprite frames
// and MD2 skins of every precached model are uploaded once the models are in.
void UploadLevelTextures() {
    if (Texture* t = Mod_PlaceholderTexture()) t->gl_texturenum = rs.placeholder_texture;
    for (int i = 1; i < R_MAX_MODELS && r_client.model_precache[i]; ++i) {
        Model* m = r_client.model_precache[i];
        if (m->type == MOD_BRUSH && m->name[0] != '*') {
            GL_UploadBrushTextures(m);
        } else if (m->type == MOD_SPRITE) {
            GL_UploadSpriteFrames(m);
        } else if (m->type == MOD_ALIAS) {
            GL_UploadAliasSkins(m);
        }
    }
}

// The map's settings script is run by name through the command buffer; the name
// comes from the server, so only plain file-name characters pass (a ';' or a line
// break would add commands, a '/' or ".." would leave the folder).
bool SafeMapName(const char* name) {
    if (!name[0] || name[0] == '.') return false;
    for (const char* c = name; *c; ++c) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                  *c == '-' || *c == '.';
        if (!ok) return false;
    }
    return strstr(name, "..") == nullptr;
}

}  // namespace

void R_Start() {
    for (Cvar* v : scene_variable_table) Cvar_RegisterVariable(v);
    Cmd_AddCommand("timerefresh", TimeRefresh_f);
    R_SkyStart();
    R_FogStart();
    rs = {};
    rs.started = true;
    rs.skin_textures = next_texture_number;
    next_texture_number += MAX_PLAYER_SKINS;
    R_LightmapStart();
    rs.has_context = !host_dedicated && gl_bind_texture && R_LoadGL();
    R_StartParticles();  // both pools and pointfile; the images only over a context
    R_BatchStart();
    if (!rs.has_context) return;
    UploadPlaceholder();
    rs.glow_texture = GL_LoadImageTexture("particle/fglow", false, true);
    R_ScriptStart();
}

void R_RestoreContext() {
    GL_RestoreTextures();
    if (!rs.started || host_dedicated) return;
    rs.has_context = gl_bind_texture && R_LoadGL();
    R_BatchStart();
    Draw_RestoreContext();
    if (!rs.has_context) return;
    R_RestoreLightmaps();
    R_RestoreSky();
    R_ForgetPlayerSkins();
}

void R_LevelStart() {
    if (!rs.started || !R_WorldModel()) return;
    // The map's own settings, run at once (after the fog zone of the last level
    // is let go, so its settings or its zones start their own).
    R_FogLevelStart();
    char base[64];
    const char* slash = strrchr(R_WorldModel()->name, '/');
    Path_StripExtension(slash ? slash + 1 : R_WorldModel()->name, base, sizeof base);
    if (SafeMapName(base)) {
        Cbuf_AddText(Str_Format("exec maps/cfgs/%s.cfg\n", base));
        Cbuf_Run();
    } else {
        Con_Print("R_LevelStart: map name %s is not a plain file name; its settings are not run\n", base);
    }
    // Styles, the world entity, leaf fragments, the view leaf.
    for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
    r_worldentity = {};
    r_worldentity.model = R_WorldModel();
    r_worldentity.alpha = 1;
    r_worldentity.scale = 1;
    for (int i = 0; i < R_WorldModel()->numleaf_records; ++i) R_WorldModel()->leafs[i].efrags = nullptr;
    r_frame.viewleaf = nullptr;
    r_frame.oldviewleaf = nullptr;
    for (Glow& g : rs.glows) g = {};
    // Both particle pools are emptied; server overlays are forgotten.
    R_ResetParticles();
    // Textures and lightmaps are only for drawing: a client without a context
    // (-headless) skips them.
    r_frame.dlightmarkcount = 0;
    if (rs.has_context) {
        UploadLevelTextures();
        R_BuildAllLightmaps();
        R_ScriptLevelStart();
    }
    R_SkyLevelStart();
    memset(r_client.overlays, 0, R_MAX_OVERLAYS * sizeof *r_client.overlays);
}

// ============================================================================
// Glows
// ============================================================================

void R_AddGlow(const vec3_t position, int size, int kind, int alpha, int red, int green, int blue) {
    for (int i = MAX_GLOWS - 1; i >= 1; --i) {
        Glow& g = rs.glows[i];
        if (g.used) continue;
        g.used = true;
        Vec_Copy(position, g.origin);
        g.size = size;
        g.kind = kind;
        g.alpha = static_cast<uint8_t>(alpha);
        g.color[0] = static_cast<uint8_t>(red);
        g.color[1] = static_cast<uint8_t>(green);
        g.color[2] = static_cast<uint8_t>(blue);
        g.texture = rs.glow_texture;
        return;
    }
}

void R_AddGlow(const vec3_t position, int size, int kind, int alpha) {
    R_AddGlow(position, size, kind, alpha, 255, 255, 255);
}

// ============================================================================
// Frame set-up: frustum, projection, modelview
// ============================================================================

void R_SetFrustum(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up, float fov_x,
                  float fov_y, Plane out[4]) {
    vec3_t n[4];
    if (fov_x == 90) {
        Vec_Add(forward, right, n[0]);
        Vec_Sub(forward, right, n[1]);
        Vec_Add(forward, up, n[2]);
        Vec_Sub(forward, up, n[3]);
    } else {
        Vector_RotateAroundAxis(n[0], up, forward, -(90 - fov_x / 2));
        Vector_RotateAroundAxis(n[1], up, forward, 90 - fov_x / 2);
        Vector_RotateAroundAxis(n[2], right, forward, 90 - fov_y / 2);
        Vector_RotateAroundAxis(n[3], right, forward, -(90 - fov_y / 2));
    }
    for (int i = 0; i < 4; ++i) {
        Plane* p = &out[i];
        Vec_Copy(n[i], p->normal);
        p->type = 5;  // not axial: the general box test
        p->dist = Vec_Dot(origin, p->normal);
        p->signbits = 0;
        for (int k = 0; k < 3; ++k) {
            if (p->normal[k] < 0) p->signbits |= static_cast<uint8_t>(1 << k);
        }
        p->pad[0] = p->pad[1] = 0;
    }
}

namespace {

// The viewport of the view rectangle, from virtual-screen units to window pixels,
// one pixel wider on each side that does not touch the window's edge (the scale
// rarely divides evenly).
void SetViewport(int window_x, int window_y, int window_width, int window_height) {
    int x = r_refdef.x * window_width / vid.width;
    int x2 = (r_refdef.x + r_refdef.width) * window_width / vid.width;
    int y = (vid.height - r_refdef.y) * window_height / vid.height;
    int y2 = (vid.height - (r_refdef.y + r_refdef.height)) * window_height / vid.height;
    if (x > 0) --x;
    if (x2 < window_width) ++x2;
    if (y2 > 0) --y2;
    if (y < window_height) ++y;
    rgl.Viewport(window_x + x, window_y + y2, x2 - x, y - y2);
}

// Scales the projection so a mirror's view comes out reflected.
void FlipForMirror(const Plane* mirror_plane) {
    if (mirror_plane && mirror_plane->normal[2] != 0) {
        rgl.Scalef(1, -1, 1);
    } else {
        rgl.Scalef(-1, 1, 1);
    }
}

}  // namespace

// ============================================================================
// The scene pass
// ============================================================================

namespace {

void SetupGL() {
    rgl.MatrixMode(GL_PROJECTION);
    rgl.LoadIdentity();
    if (r_frame.mirror_seen) FlipForMirror(rs.mirror_plane);
    SetViewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
    float aspect = static_cast<float>(r_refdef.width) / static_cast<float>(r_refdef.height > 0 ? r_refdef.height : 1);
    double ymax = NEAR_PLANE * std::tan(r_refdef.fov_y * M_PI / 360);
    double xmax = ymax * aspect;
    rgl.Frustum(-xmax, xmax, -ymax, ymax, NEAR_PLANE, FAR_PLANE);
    rgl.CullFace(GL_FRONT);

    rgl.MatrixMode(GL_MODELVIEW);
    rgl.LoadIdentity();
    rgl.Rotatef(-90, 1, 0, 0);  // z up
    rgl.Rotatef(90, 0, 0, 1);   // x forward
    rgl.Rotatef(-r_refdef.viewangles[2], 1, 0, 0);
    rgl.Rotatef(-r_refdef.viewangles[0], 0, 1, 0);
    rgl.Rotatef(-r_refdef.viewangles[1], 0, 0, 1);
    rgl.Translatef(-r_refdef.vieworg[0], -r_refdef.vieworg[1], -r_refdef.vieworg[2]);
    rgl.GetFloatv(GL_MODELVIEW_MATRIX, r_frame.world_matrix);

    if (gl_cull.value != 0) {
        rgl.Enable(GL_CULL_FACE);
    } else {
        rgl.Disable(GL_CULL_FACE);
    }
    rgl.Enable(GL_DEPTH_TEST);
}

void SetupFrame() {
    R_AnimateLightStyles();
    ++r_frame.framecount;
    Vec_Copy(r_refdef.vieworg, r_frame.origin);
    Angles_ToVectors(r_refdef.viewangles, r_frame.vpn, r_frame.vright, r_frame.vup);
    r_frame.oldviewleaf = r_frame.viewleaf;
    r_frame.viewleaf = Mod_PointInLeaf(r_frame.origin, R_WorldModel());
    r_client.contents_blend(r_frame.viewleaf->contents);
    r_speeds_counts = {};
}

// Per-frame facts of each visible entity the sorted batches read.
void PrepareEntities() {
    RenderEntity* player = R_PlayerEntity();
    for (int i = 0; i < *r_client.numvisedicts; ++i) {
        RenderEntity* e = r_client.visedicts[i];
        e->render.leaf_contents = Mod_PointInLeaf(e->origin, R_WorldModel())->contents;
        if (e == player && e->model && e->model->type == MOD_ALIAS) e->angles[0] *= 0.3f;
        if (!(e->alpha > 0 && e->alpha <= 1)) e->alpha = 1;
        if (!(e->scale > 0 && e->scale <= 4)) e->scale = 1;
        e->render.drawn = false;
    }
}

float SquaredDistance(const vec3_t a, const vec3_t b) {
    vec3_t d;
    Vec_Sub(a, b, d);
    return Vec_Dot(d, d);
}

void DrawEntity(RenderEntity* e) {
    switch (e->model->type) {
    case MOD_BRUSH:
        r_frame.currententity = e;
        R_DrawBrushEntity(e);
        if (gl_wireframe.value != 0) {
            rgl.Disable(GL_DEPTH_TEST);
            r_frame.outlines_only = true;
            R_DrawBrushEntity(e);
            r_frame.outlines_only = false;
            rgl.Enable(GL_DEPTH_TEST);
        }
        break;
    case MOD_SPRITE:
        r_frame.currententity = e;
        R_DrawSpriteEntity(e);
        break;
    case MOD_ALIAS:
        r_frame.currententity = e;
        R_DrawAliasEntity(e, true);
        break;
    default:
        break;
    }
}

// Draws the visible entities on one side of the water, farthest first. An entity
// exactly at the eye (distance 0) is never drawn.
void DrawEntityBatch(bool open_air) {
    for (;;) {
        RenderEntity* best = nullptr;
        float best_distance = 0;
        for (int i = 0; i < *r_client.numvisedicts; ++i) {
            RenderEntity* e = r_client.visedicts[i];
            if (e->render.drawn || !e->model) continue;
            if ((e->render.leaf_contents == CONTENTS_EMPTY) != open_air) continue;
            float d = SquaredDistance(e->origin, r_frame.origin);
            if (d > best_distance) {
                best_distance = d;
                best = e;
            }
        }
        if (!best) return;
        best->render.drawn = true;
        DrawEntity(best);
    }
}

// Whether the world stands between two points.
bool WorldBlocks(const vec3_t from, const vec3_t to, vec3_t end) {
    const Hull* hull = &R_WorldModel()->hulls[0];
    Trace trace = {};
    trace.all_solid = true;
    trace.fraction = 1;
    Vec_Copy(to, trace.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, from, to, &trace);
    if (end) Vec_Copy(trace.end_pos, end);
    return trace.fraction != 1;
}

void DrawGlows() {
    bool fog = gl_fogenable.value != 0;
    bool textured = rs.glow_texture != 0;
    if (fog) rgl.Disable(GL_FOG);
    rgl.LoadMatrixf(r_frame.world_matrix);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
    rgl.Enable(GL_DITHER);
    rgl.DepthMask(GL_FALSE);
    for (int i = 1; i < MAX_GLOWS; ++i) {
        Glow& g = rs.glows[i];
        if (!g.used) continue;
        if (g.kind != 1) g.used = false;  // drawn this once
        if (!textured) continue;          // the glow image did not load
        if (g.kind != 2 && WorldBlocks(r_frame.origin, g.origin, nullptr)) continue;
        if (g.kind == 666) {
            rgl.Enable(GL_DEPTH_TEST);
        } else {
            rgl.Disable(GL_DEPTH_TEST);
        }
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(g.texture));
        rgl.Color4ub(g.color[0], g.color[1], g.color[2], g.alpha);
        float s = static_cast<float>(g.size);
        vec3_t corner;
        rgl.Begin(GL_QUADS);
        const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        const float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a) {
                corner[a] = g.origin[a] + s * 0.75f * (signs[k][0] * r_frame.vright[a] + signs[k][1] * r_frame.vup[a]);
            }
            rgl.TexCoord2f(st[k][0], st[k][1]);
            rgl.Vertex3fv(corner);
        }
        rgl.End();
    }
    rgl.DepthMask(GL_TRUE);
    rgl.Enable(GL_DEPTH_TEST);
    rgl.Color4f(1, 1, 1, 1);
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (fog) rgl.Enable(GL_FOG);
}

// The sun: three glows at the sun's point while it shows through the sky.
void SunFlare() {
    if (gl_sun.value == 0 || !r_client.connected() || r_client.demo_playing()) return;
    vec3_t sun, end;
    Vec_Add(r_frame.origin, rs.sun_offset, sun);
    WorldBlocks(r_frame.origin, sun, end);
    end[2] += 3;
    bool visible = Mod_PointInLeaf(end, R_WorldModel())->contents == CONTENTS_SKY;
    float dim = Cvar_GetNumber("dbrightness");
    if (visible) {
        R_AddGlow(sun, 1800, 2, 40);
        R_AddGlow(sun, 400, 2, 80);
        R_AddGlow(sun, 2000, 2, 10);
        if (gl_sun.value == 2 && dim > -0.2f) Cvar_SetNumber("dbrightness", dim - 0.001f);
    } else if (gl_sun.value == 2 && dim < 0) {
        Cvar_SetNumber("dbrightness", dim + 0.001f);
    }
}

void SetFog() {
    rgl.Disable(GL_FOG);
    if (gl_fogenable.value == 0) return;
    float color[4] = {gl_fogred.value, gl_foggreen.value, gl_fogblue.value, 1};
    rgl.Fogi(GL_FOG_MODE, GL_LINEAR);
    rgl.Fogfv(GL_FOG_COLOR, color);
    rgl.Fogf(GL_FOG_START, gl_fogstart.value);
    rgl.Fogf(GL_FOG_END, gl_fogend.value);
    rgl.Enable(GL_FOG);
}

void RenderScene() {
    // The sun's offset; the fog steps towards its zone; the server's sky.
    if (gl_sun.value != 0) Vec_Set(rs.sun_offset, gl_sun_x.value, gl_sun_y.value, gl_sun_z.value);
    R_FogZoneStep();
    R_SkyFrame();
    if (r_norefresh.value != 0) return;
    if (r_speeds.value != 0) {
        rgl.Finish();
        rs.speeds_start = Sys_Seconds();
    }
    // The frame, lights, frustum and visible leaves, then the world.
    SetupFrame();
    R_MarkDynamicLights();
    R_SetFrustum(r_frame.origin, r_frame.vpn, r_frame.vright, r_frame.vup, r_refdef.fov_x, r_refdef.fov_y, r_frame.frustum);
    SetupGL();
    R_MarkVisibleLeaves();
    R_DrawWorldModel();
    PrepareEntities();
    // The first particle pool moves once per frame, not again for a mirror's view.
    if (!r_frame.mirror_view) R_UpdateAndDrawParticles();
    SunFlare();
    // The side of the water the eye is on is drawn last, each entity batch followed
    // by the particles on its side (0 open air, 1 liquids).
    int eye_contents = r_frame.viewleaf->contents;
    bool eye_in_liquid = eye_contents != CONTENTS_EMPTY && eye_contents != CONTENTS_SOLID;
    DrawEntityBatch(eye_in_liquid);
    if (gl_particles.value != 0) R_DrawHazeParticles(eye_in_liquid ? 0 : 1);
    R_DrawLiquidSurfaces();
    DrawGlows();
    DrawEntityBatch(!eye_in_liquid);
    if (gl_particles.value != 0) R_DrawHazeParticles(eye_in_liquid ? 1 : 0);
    R_DrawPoolBParticles();
    if (r_speeds.value != 0) {
        rgl.Finish();
        int ms = static_cast<int>((Sys_Seconds() - rs.speeds_start) * 1000);
        Con_Print("%3i ms  %4i wpoly %4i epoly\n", ms, r_speeds_counts.world_polys, r_speeds_counts.entity_polys);
    }
    r_speeds_last = r_speeds_counts;
    // Fog holds until the end of the next scene pass.
    SetFog();
}

// ============================================================================
// Screen tints
// ============================================================================

void DrawTintQuad(float x) {
    rgl.Begin(GL_QUADS);
    rgl.Vertex3f(x, 100, 100);
    rgl.Vertex3f(x, -100, 100);
    rgl.Vertex3f(x, -100, -100);
    rgl.Vertex3f(x, 100, -100);
    rgl.End();
}

void DrawScreenTints() {
    float bright = SCR_Brightness();
    if (bright == 1 && v_blend[3] == 0) return;
    rgl.Disable(GL_ALPHA_TEST);
    rgl.Disable(GL_DEPTH_TEST);
    rgl.Disable(GL_TEXTURE_2D);
    rgl.MatrixMode(GL_MODELVIEW);
    rgl.LoadIdentity();
    rgl.Rotatef(-90, 1, 0, 0);  // look down +x
    rgl.Rotatef(90, 0, 0, 1);
    if (v_blend[3] != 0) {
        rgl.Color4f(v_blend[0], v_blend[1], v_blend[2], v_blend[3]);
        DrawTintQuad(10);
    }
    if (bright != 1) {
        if (bright >= 1) {
            Cvar_Set("brightness", "1");
        } else {
            if (bright < 0.2f) {
                Cvar_Set("brightness", "0.2");
                bright = 0.2f;
            }
            // Each quad multiplies the frame by (2 - alpha).
            rgl.BlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
            rgl.Color4f(1, 1, 1, bright + SCR_ExtraBrightness());
            DrawTintQuad(10);
            DrawTintQuad(11);
            rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
    }
    rgl.Color4f(1, 1, 1, 1);
    rgl.Enable(GL_TEXTURE_2D);
    rgl.Enable(GL_DEPTH_TEST);
}

// The weapon in front of the eye, in the near 30 percent of the depth range so the
// world never cuts into it, placed as the view code left it (not smoothed).
void DrawViewModel() {
    if (r_drawviewmodel.value == 0) return;
    if (r_client.chase_active->value != 0) return;
    if (*r_client.items & IT_INVISIBILITY) return;
    if (*r_client.health <= 0) return;
    RenderEntity* weapon = r_client.viewent;
    if (!weapon->model || weapon->model->type != MOD_ALIAS) return;
    if (const RenderEntity* player = R_PlayerEntity()) {
        weapon->alpha = player->alpha;
        weapon->scale = player->scale;
    }
    if (!(weapon->alpha > 0 && weapon->alpha <= 1)) weapon->alpha = 1;
    if (!(weapon->scale > 0 && weapon->scale <= 4)) weapon->scale = 1;
    rgl.MatrixMode(GL_MODELVIEW);
    rgl.LoadMatrixf(r_frame.world_matrix);
    rgl.DepthRange(rs.depth_min, rs.depth_min + 0.3 * (rs.depth_max - rs.depth_min));
    r_frame.currententity = weapon;
    R_DrawAliasEntity(weapon, false);
    rgl.DepthRange(rs.depth_min, rs.depth_max);
}

// Reflects a point or direction in a plane through the origin's distance d.
void Reflect(const vec3_t v, const vec3_t normal, float d, vec3_t out) {
    for (int k = 0; k < 3; ++k) out[k] = v[k] - 2 * d * normal[k];
}

// Each mirror surface the walk met: the scene again from the reflected eye into the
// far half of the depth range, then the mirror's own polygon blended over it.
void DrawMirrors() {
    r_frame.mirror_view = true;
    RenderEntity* player = R_PlayerEntity();
    if (player && *r_client.numvisedicts < R_MAX_VISEDICTS) {
        r_client.visedicts[(*r_client.numvisedicts)++] = player;  // seen in the glass
    }
    float world_matrix[16];
    memcpy(world_matrix, r_frame.world_matrix, sizeof world_matrix);
    vec3_t origin, angles, forward;
    Vec_Copy(r_refdef.vieworg, origin);
    Vec_Copy(r_refdef.viewangles, angles);
    Vec_Copy(r_frame.vpn, forward);
    float alpha = r_mirroralpha.value * 2 / 3;

    for (Surface* s = r_frame.mirror_chain; s; s = s->texturechain) {
        const Plane* p = s->plane;
        float d = Vec_Dot(origin, p->normal) - p->dist;
        Reflect(origin, p->normal, d, r_refdef.vieworg);
        vec3_t f;
        Reflect(forward, p->normal, Vec_Dot(forward, p->normal), f);
        r_refdef.viewangles[0] = -std::asin(f[2]) / static_cast<float>(M_PI) * 180;
        r_refdef.viewangles[1] = std::atan2(f[1], f[0]) / static_cast<float>(M_PI) * 180;
        r_refdef.viewangles[2] = -angles[2];
        rs.mirror_plane = p;
        rgl.DepthRange(0.5, 1);
        RenderScene();

        rgl.DepthRange(0, 0.5);
        rgl.MatrixMode(GL_PROJECTION);
        FlipForMirror(p);  // back to the unreflected projection
        rgl.CullFace(GL_FRONT);
        rgl.MatrixMode(GL_MODELVIEW);
        rgl.LoadMatrixf(world_matrix);
        const GlPoly* poly = s->polys;
        const Texture* t = s->texinfo ? s->texinfo->texture : nullptr;
        if (!poly || !t) continue;
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->gl_texturenum));
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        rgl.Color4f(1, 1, 1, alpha);
        rgl.Begin(GL_POLYGON);
        for (int i = 0; i < poly->numverts; ++i) {
            rgl.TexCoord2f(poly->verts[i][3], poly->verts[i][4]);
            rgl.Vertex3fv(poly->verts[i]);
        }
        rgl.End();
        rgl.Color4f(1, 1, 1, 1);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    Vec_Copy(origin, r_refdef.vieworg);
    Vec_Copy(angles, r_refdef.viewangles);
    memcpy(r_frame.world_matrix, world_matrix, sizeof world_matrix);
    r_frame.mirror_chain = nullptr;
    r_frame.mirror_seen = false;
    r_frame.mirror_view = false;
}

// Outlines only (gl_wireonly) leave the colour buffer to be cleared; with mirrors on,
// only gl_clear clears it, and the near half of the depth range is the room's, the
// far half the mirrors'.
void Clear() {
    unsigned mask = GL_DEPTH_BUFFER_BIT;
    bool mirrors = r_mirroralpha.value < 1;
    if (gl_clear.value != 0 || (!mirrors && gl_wireonly.value != 0)) mask |= GL_COLOR_BUFFER_BIT;
    rgl.Clear(mask);
    rs.depth_min = 0;
    rs.depth_max = mirrors ? 0.5f : 1;
    rgl.DepthRange(rs.depth_min, rs.depth_max);
    rgl.DepthFunc(GL_LEQUAL);
}

}  // namespace

void R_RenderView() {
    if (!rs.has_context) return;
    if (!R_WorldModel()) Host_Error("R_RenderView: NULL worldmodel");
    if (r_mirroralpha.value < 0) Cvar_Set("r_mirroralpha", "0");
    if (r_mirroralpha.value > 1) Cvar_Set("r_mirroralpha", "1");
    r_frame.mirror_seen = false;
    r_frame.mirror_view = false;
    r_frame.mirror_chain = nullptr;
    if (gl_finish.value != 0) rgl.Finish();
    Clear();
    RenderScene();
    if (r_frame.mirror_seen) DrawMirrors();
    DrawViewModel();
    DrawScreenTints();
}

// ============================================================================
// timerefresh
// ============================================================================

namespace {

void TimeRefresh_f() {
    if (!rs.has_context || !R_WorldModel()) return;
    rgl.DrawBuffer(GL_FRONT);
    rgl.Finish();
    double start = Sys_Seconds();
    float yaw = r_refdef.viewangles[1];
    for (int i = 0; i < TIMEREFRESH_VIEWS; ++i) {
        r_refdef.viewangles[1] = i * 360.0f / TIMEREFRESH_VIEWS;
        R_RenderView();
    }
    rgl.Finish();
    r_refdef.viewangles[1] = yaw;
    double elapsed = Sys_Seconds() - start;
    if (elapsed <= 0) elapsed = 1e-6;
    Con_Print("%f seconds (%f fps)\n", elapsed, TIMEREFRESH_VIEWS / elapsed);
    rgl.DrawBuffer(GL_BACK);
    GL_FrameEnd();
}

}  // namespace
