// Shared start-up of the windowed benchmarks; see window.h.
#include "window.h"

#include "bench_size.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

constexpr unsigned CLIENT_TEXTURE0 = 0x84C0;  // GL_TEXTURE0_ARB
constexpr unsigned CLIENT_TEXTURE1 = 0x84C1;

}  // namespace

// start runs at most once in the process. Its outcome, null for success or else a reason, is kept
// and used for later callers too, whatever start they pass. Only the pointer is kept, so the text
// must outlive the call, as a literal does.
bool Bench_Ready(benchmark::State& state, const char* (*start)()) {
    static bool started = false;
    static const char* why_not = "not started";
    if (!started) {
        started = true;
        why_not = start();
    }
    if (why_not) state.SkipWithError(why_not);
    return !why_not;
}

const char* Bench_StartWindow(const BenchWindow& window) {
    if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) return "no display: run under xvfb-run";
    TestEngineOptions options;
    // The benchmark's own arguments first: the first -width or -height counts.
    options.args = window.args;
    int width = 0, height = 0;
    Bench_Size(&width, &height);
    for (const std::string& arg : {std::string("-basedir"), std::string(VRENK_GAME_BASE), std::string("-window"),
                                   std::string("-width"), std::to_string(width), std::string("-height"),
                                   std::to_string(height)}) {
        options.args.push_back(arg);
    }
    options.memory_size = window.memory_size;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    COM_Startup(VRENK_GAME_BASE);
    if (window.scene) Mod_Startup();
    else W_LoadWadFile("gfx.wad");
    uint8_t* palette = FS_LoadToHunk("gfx/palette.lmp");
    if (!palette) return "no gfx/palette.lmp in the game directory";
    if (window.host_palette) host_palette = palette;
    Plat_SetBackend(&plat_sdl);
    VID_Start(palette);
    GL_TextureStartup();
    if (!window.scene) Draw_Start();
    SCR_Start();
    if (window.scene) V_Start();
    R_Start();
    return R_HasContext() ? nullptr : "no GL context";
}

void Bench_ViewMap(const char* map) {
    // Clears the client state, so the world model has to be set after it. No connection is made
    // here: the state and signon values are simply written.
    cl = {};
    cls.state = ca_connected;
    cls.signon = 4;
    Str_Copy(cl_lightstyle[0].map, "m");
    cl_lightstyle[0].length = 1;
    cl.worldmodel = Mod_GetModel(map, true);
    cl.model_precache[1] = cl.worldmodel;
}

void Bench_SetView(const float* eye, float pitch, float yaw) {
    // Opens a frame, so each call needs a GL_FrameEnd after the drawing, as the loops below make.
    // It also fills scr_window, from which DrawWorldBaseline takes its viewport.
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    SCR_ComputeViewRect();
    SCR_SetRefdefRect();
    Vec_Copy(eye, r_refdef.vieworg);
    Vec_Set(r_refdef.viewangles, pitch, yaw, 0);
}

void Bench_TimeFrames(benchmark::State& state, void (*set_view)()) {
    for (auto _ : state) {
        set_view();
        R_RenderView();
        // Waits until GL has finished the frame; without it the loop could time little more than
        // the queueing of commands. Bench_DrawFrames is not timed and leaves it out.
        rgl.Finish();
        GL_FrameEnd();
    }
}

void Bench_DrawFrames(void (*set_view)(), int frames) {
    for (int i = 0; i < frames; ++i) {
        set_view();
        R_RenderView();
        GL_FrameEnd();
    }
}

// ============================================================================
// The batched world baseline
// ============================================================================

const char* Bench_WorldBaselineCalls(WorldBaseline* b) {
    const PlatformBackend* p = Plat_Backend();
    b->enable_client = reinterpret_cast<void (*)(unsigned)>(p->gl_proc("glEnableClientState"));
    b->disable_client = reinterpret_cast<void (*)(unsigned)>(p->gl_proc("glDisableClientState"));
    b->vertex_pointer = reinterpret_cast<void (*)(int, unsigned, int, const void*)>(p->gl_proc("glVertexPointer"));
    b->texcoord_pointer = reinterpret_cast<void (*)(int, unsigned, int, const void*)>(p->gl_proc("glTexCoordPointer"));
    b->draw_arrays = reinterpret_cast<void (*)(unsigned, int, int)>(p->gl_proc("glDrawArrays"));
    b->client_active = reinterpret_cast<void (*)(unsigned)>(p->gl_proc("glClientActiveTextureARB"));
    // DrawWorldBaseline calls all six and uses a second texture unit with no test of its own, so a
    // baseline may be drawn only after this has returned null.
    if (!b->enable_client || !b->disable_client || !b->vertex_pointer || !b->texcoord_pointer || !b->draw_arrays ||
        !b->client_active || !gl_mtexable) {
        return "no vertex arrays or multitexture for the baseline";
    }
    return nullptr;
}

// A key is texture, lightmap, layer, and the result is the number of keys filled in. Sky gives 0
// and so stays out of the baseline; water gets lightmap 0, which makes DrawWorldBaseline turn the
// second texture unit off.
int Bench_PlaceLitSurface(const Surface* s, int keys[2][3]) {
    if (s->flags & SURF_DRAWSKY) return 0;
    keys[0][0] = s->texinfo->texture->gl_texturenum;
    keys[0][1] = (s->flags & SURF_DRAWTURB) ? 0 : R_LightmapTexture(s->lightmaptexturenum);
    keys[0][2] = 0;
    return 1;
}

// The textures go into the keys and eye into the coordinates while Bench_BuildWorldBaseline runs
// with the sky rules, so they must be set before it; later changes do not reach the built arrays.
BenchSky bench_sky;

void Bench_SkySettings() {
    // The sky's scroll speeds stay at their defaults.
    for (const char* v : {"sv_skyvalue 1", "sv_skydim 32", "sv_skyspeedscale 2", "sv_skyflattern 16"}) TestEngine_Run(v);
}

void Bench_SkyTextures() { R_SkyLayerTextures(&bench_sky.solid, &bench_sky.alpha); }

namespace {

// A sky vertex's layer coordinates as the sky draws them at real time 0.
void SkyCoords(const float* v, float flatten, float* st) {
    // Scales the direction from the eye, its height first multiplied by flatten, to length 378. An
    // offset of (96, 0, 4) with flatten 32 becomes (96, 0, 128), of length 160, so k is 2.3625 and
    // st about (1.77, 0). With flatten 16, st[0] is about 2.46.
    vec3_t dir;
    Vec_Sub(v, bench_sky.eye, dir);
    dir[2] *= flatten;
    float k = 378 / std::sqrt(Vec_Dot(dir, dir));
    st[0] = dir[0] * k / 128;
    st[1] = dir[1] * k / 128;
}

}  // namespace

// Layer 0 lit or water, 1 the sky's solid layer, 2 its alpha layer (lightmap 0 for
// water and sky: the alpha layer blends by its texture's alpha, as blending is
// always on).
int Bench_PlaceSurfaceWithSky(const Surface* s, int keys[2][3]) {
    if (!(s->flags & SURF_DRAWSKY)) return Bench_PlaceLitSurface(s, keys);
    // A sky surface goes into two batches, so its triangles are stored and counted twice.
    const int sky[2][3] = {{bench_sky.solid, 0, 1}, {bench_sky.alpha, 0, 2}};
    memcpy(keys, sky, sizeof sky);
    return 2;
}

// st comes in holding the polygon's own coordinates. Layer 0 keeps them, scaled down only for
// water: 200 becomes 3.
void Bench_SkySurfaceCoords(const Surface* s, int layer, const float* corner, float st[2]) {
    if (layer == 1) SkyCoords(corner, 32, st);
    if (layer == 2) SkyCoords(corner, 16, st);
    if (s->flags & SURF_DRAWTURB) {
        st[0] *= 0.015f;
        st[1] *= 0.015f;
    }
}

void Bench_BuildWorldBaseline(WorldBaseline* b, void (*set_view)(), const WorldBaselineRules& rules) {
    set_view();
    // A real frame is drawn first, because the visframe marks, the eye position and the matrices
    // read below come from it.
    R_RenderView();
    rgl.GetFloatv(GL_PROJECTION_MATRIX, b->projection);
    memcpy(b->modelview, r_frame.world_matrix, sizeof b->modelview);
    std::map<std::tuple<int, int, int>, std::vector<const Surface*>> groups;
    Model* world = cl.worldmodel;
    for (int i = 0; i < world->nummodelsurfaces; ++i) {
        const Surface* s = &world->surfaces[world->firstmodelsurface + i];
        if (s->visframe != r_frame.framecount || !s->polys) continue;
        float d = Vec_Dot(r_frame.origin, s->plane->normal) - s->plane->dist;
        bool back = (s->flags & SURF_PLANEBACK) != 0;
        // d is the eye's signed distance from the plane. At d = -10 a surface without
        // SURF_PLANEBACK faces away and is dropped, while one with it is kept; underwater surfaces
        // stay from either side.
        if (!(s->flags & SURF_UNDERWATER) && (d < 0) != back) continue;
        int keys[2][3];
        int n = rules.place(s, keys);
        for (int k = 0; k < n; ++k) groups[{keys[k][0], keys[k][1], keys[k][2]}].push_back(s);
    }
    b->triangles = b->turbulent_triangles = 0;
    for (int& n : b->layer_triangles) n = 0;
    for (auto& [key, surfaces] : groups) {
        const int layer = std::get<2>(key);
        WorldBaseline::Batch batch{std::get<0>(key), std::get<1>(key), static_cast<int>(b->xyz.size() / 3), 0};
        for (const Surface* s : surfaces) {
            const bool turbulent = (s->flags & SURF_DRAWTURB) != 0;
            for (const GlPoly* p = s->polys; p; p = p->next) {
                // Splits the polygon into a fan around vertex 0: five vertices give (0,1,2),
                // (0,2,3) and (0,3,4). Shared corners are repeated because draw_arrays takes no
                // indices; xyz, st and lm grow in step, so one vertex number fits all three.
                for (int k = 1; k + 1 < p->numverts; ++k) {
                    for (int v : {0, k, k + 1}) {
                        const float* q = p->verts[v];
                        b->xyz.insert(b->xyz.end(), q, q + 3);
                        // A copy, so that the rule can change the coordinates without touching the
                        // model's polygon.
                        float st[2] = {q[3], q[4]};
                        if (rules.coords) rules.coords(s, layer, q, st);
                        b->st.insert(b->st.end(), st, st + 2);
                        b->lm.insert(b->lm.end(), q + 5, q + 7);
                    }
                    ++b->triangles;
                    if (turbulent) ++b->turbulent_triangles;
                    if (layer >= 0 && layer < 3) ++b->layer_triangles[layer];
                }
            }
        }
        // first and count are in vertices, not floats: with first 300 and 1,260 floats in xyz,
        // count is 420 - 300 = 120, or 40 triangles.
        batch.count = static_cast<int>(b->xyz.size() / 3) - batch.first;
        b->batches.push_back(batch);
    }
    GL_FrameEnd();
}

namespace {

void DrawWorldBaseline(const WorldBaseline& b) {
    rgl.Viewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
    rgl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    rgl.MatrixMode(GL_PROJECTION);
    rgl.LoadMatrixf(b.projection);
    rgl.MatrixMode(GL_MODELVIEW);
    rgl.LoadMatrixf(b.modelview);
    rgl.Enable(GL_DEPTH_TEST);
    b.enable_client(GL_VERTEX_ARRAY);
    b.vertex_pointer(3, GL_FLOAT, 0, b.xyz.data());
    // Each client texture unit has its own coordinate array, so the unit is chosen before the
    // enable and the pointer.
    b.client_active(CLIENT_TEXTURE0);
    b.enable_client(GL_TEXTURE_COORD_ARRAY);
    b.texcoord_pointer(2, GL_FLOAT, 0, b.st.data());
    b.client_active(CLIENT_TEXTURE1);
    b.enable_client(GL_TEXTURE_COORD_ARRAY);
    b.texcoord_pointer(2, GL_FLOAT, 0, b.lm.data());
    for (const WorldBaseline::Batch& batch : b.batches) {
        gl_select_texture(gl_texture0);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(batch.texture));
        gl_select_texture(gl_texture1);
        if (batch.lightmap) {
            rgl.Enable(GL_TEXTURE_2D);
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(batch.lightmap));
        } else {
            // Without this the lightmap of an earlier batch would still be multiplied in.
            rgl.Disable(GL_TEXTURE_2D);
        }
        b.draw_arrays(GL_TRIANGLES, batch.first, batch.count);
    }
    // The loop leaves unit 1 selected, so it is this unit that is turned off and set to GL_REPLACE
    // before unit 0 is selected again.
    rgl.Disable(GL_TEXTURE_2D);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl_select_texture(gl_texture0);
    // Client unit 1 is still active from the set-up above, so its array goes off first, then that
    // of unit 0.
    b.disable_client(GL_TEXTURE_COORD_ARRAY);
    b.client_active(CLIENT_TEXTURE0);
    b.disable_client(GL_TEXTURE_COORD_ARRAY);
    b.disable_client(GL_VERTEX_ARRAY);
}

}  // namespace

void Bench_TimeWorldBaseline(benchmark::State& state, void (*set_view)(), const WorldBaseline& b) {
    // The same steps as in Bench_TimeFrames, with the baseline in place of R_RenderView, so that
    // the two times can be compared.
    for (auto _ : state) {
        set_view();
        DrawWorldBaseline(b);
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = b.triangles;
    state.counters["batches"] = static_cast<double>(b.batches.size());
}
