// Sky and water benchmark: frames of the default game's start map at 640 x 480 in a
// real window (run it under xvfb-run; Mesa llvmpipe here) from the edge of the hall,
// looking over the pool with the two-layer sky above the far wall, against a baseline
// that draws the same triangles in one batched pass of vertex arrays: the lit
// surfaces with their lightmaps, the water's cut polygons with their texture, and the
// sky's cut polygons twice (the solid layer, then the alpha layer blended), one draw
// per texture. Both run in the same process, one after the other.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace {

constexpr unsigned CLIENT_TEXTURE0 = 0x84C0;  // GL_TEXTURE0_ARB
constexpr unsigned CLIENT_TEXTURE1 = 0x84C1;

using EnableClientStateFn = void (*)(unsigned);
using PointerFn = void (*)(int, unsigned, int, const void*);
using DrawArraysFn = void (*)(unsigned, int, int);
using ClientActiveTextureFn = void (*)(unsigned);

struct Baseline {
    std::vector<float> xyz, st, lm;  // one entry per triangle corner
    struct Batch {
        int texture, lightmap;  // GL names; lightmap 0 for water and sky (the alpha layer
                                // blends by its texture's alpha, as blending is always on)
        int first, count;       // corners
    };
    std::vector<Batch> batches;
    float projection[16];
    float modelview[16];
    EnableClientStateFn enable_client, disable_client;
    PointerFn vertex_pointer, texcoord_pointer;
    DrawArraysFn draw_arrays;
    ClientActiveTextureFn client_active;
    int triangles, water_triangles, sky_triangles;
};

struct Bench {
    bool ready;
    const char* why_not;
    vec3_t eye;
    float pitch, yaw;
    Baseline base;
};
Bench bench;

void SetView() {
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    SCR_ComputeViewRect();
    SCR_SetRefdefRect();
    Vec_Copy(bench.eye, r_refdef.vieworg);
    Vec_Set(r_refdef.viewangles, bench.pitch, bench.yaw, 0);
}

// A sky vertex's layer coordinates as the sky draws them at real time 0.
void SkyCoords(const float* v, float flatten, float* st) {
    vec3_t dir;
    Vec_Sub(v, bench.eye, dir);
    dir[2] *= flatten;
    float k = 378 / std::sqrt(Vec_Dot(dir, dir));
    st[0] = dir[0] * k / 128;
    st[1] = dir[1] * k / 128;
}

// The surfaces the last view drew: stamped by the walk this frame and facing the eye.
void BuildBaseline() {
    Baseline& b = bench.base;
    rgl.GetFloatv(GL_PROJECTION_MATRIX, b.projection);
    memcpy(b.modelview, r_frame.world_matrix, sizeof b.modelview);
    int sky_solid, sky_alpha;
    R_SkyLayerTextures(&sky_solid, &sky_alpha);
    // (texture, lightmap, layer): layer 0 lit or water, 1 sky solid, 2 sky alpha.
    std::map<std::tuple<int, int, int>, std::vector<const Surface*>> groups;
    Model* world = cl.worldmodel;
    for (int i = 0; i < world->nummodelsurfaces; ++i) {
        const Surface* s = &world->surfaces[world->firstmodelsurface + i];
        if (s->visframe != r_frame.framecount || !s->polys) continue;
        float d = Vec_Dot(r_frame.origin, s->plane->normal) - s->plane->dist;
        bool back = (s->flags & SURF_PLANEBACK) != 0;
        if (!(s->flags & SURF_UNDERWATER) && (d < 0) != back) continue;
        if (s->flags & SURF_DRAWSKY) {
            groups[{sky_solid, 0, 1}].push_back(s);
            groups[{sky_alpha, 0, 2}].push_back(s);
            continue;
        }
        int lightmap = (s->flags & SURF_DRAWTURB) ? 0 : R_LightmapTexture(s->lightmaptexturenum);
        groups[{s->texinfo->texture->gl_texturenum, lightmap, 0}].push_back(s);
    }
    b.triangles = b.water_triangles = b.sky_triangles = 0;
    for (auto& [key, surfaces] : groups) {
        const int layer = std::get<2>(key);
        Baseline::Batch batch{std::get<0>(key), std::get<1>(key), static_cast<int>(b.xyz.size() / 3), 0};
        for (const Surface* s : surfaces) {
            const bool water = (s->flags & SURF_DRAWTURB) != 0;
            for (const GlPoly* p = s->polys; p; p = p->next) {
                for (int k = 1; k + 1 < p->numverts; ++k) {
                    for (int v : {0, k, k + 1}) {
                        const float* q = p->verts[v];
                        b.xyz.insert(b.xyz.end(), q, q + 3);
                        float st[2] = {q[3], q[4]};
                        if (layer == 1) SkyCoords(q, 32, st);
                        if (layer == 2) SkyCoords(q, 16, st);
                        if (water) {
                            st[0] *= 0.015f;
                            st[1] *= 0.015f;
                        }
                        b.st.insert(b.st.end(), st, st + 2);
                        b.lm.insert(b.lm.end(), q + 5, q + 7);
                    }
                    ++b.triangles;
                    if (water) ++b.water_triangles;
                    if (layer) ++b.sky_triangles;
                }
            }
        }
        batch.count = static_cast<int>(b.xyz.size() / 3) - batch.first;
        b.batches.push_back(batch);
    }
}

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) {
        bench.why_not = "no display: run under xvfb-run";
        return;
    }
    TestEngineOptions options;
    options.args = {"-basedir", VRENK_GAME_BASE, "-window", "-width", "640", "-height", "480"};
    options.memory_size = 64 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    COM_Startup(VRENK_GAME_BASE);
    Mod_Startup();
    uint8_t* palette = FS_LoadToHunk("gfx/palette.lmp");
    if (!palette) {
        bench.why_not = "no gfx/palette.lmp in the game directory";
        return;
    }
    Plat_SetBackend(&plat_sdl);
    VID_Start(palette);
    GL_TextureStartup();
    SCR_Start();
    V_Start();
    R_Start();
    if (!R_HasContext()) {
        bench.why_not = "no GL context";
        return;
    }
    cl = {};
    cls.state = ca_connected;
    cls.signon = 4;
    Str_Copy(cl_lightstyle[0].map, "m");
    cl_lightstyle[0].length = 1;
    cl.worldmodel = Mod_GetModel("maps/start.bsp", true);
    cl.model_precache[1] = cl.worldmodel;
    R_LevelStart();
    // No sun or fog, and no particles from the water, so both sides draw only the
    // surfaces. The sky's scroll speeds stay at their defaults.
    for (const char* v : {"gl_sun 0", "gl_fogenable 0", "r_autofogwater 0", "sv_skyvalue 1", "sv_skydim 32",
                          "sv_skyspeedscale 2", "sv_skyflattern 16"}) {
        TestEngine_Run(v);
    }
    Vec_Set(bench.eye, 0, -224, 80);  // the hall's floor west of the pool, eye height
    bench.pitch = 5;
    bench.yaw = 0;

    const PlatformBackend* p = Plat_Backend();
    Baseline& b = bench.base;
    b.enable_client = reinterpret_cast<EnableClientStateFn>(p->gl_proc("glEnableClientState"));
    b.disable_client = reinterpret_cast<EnableClientStateFn>(p->gl_proc("glDisableClientState"));
    b.vertex_pointer = reinterpret_cast<PointerFn>(p->gl_proc("glVertexPointer"));
    b.texcoord_pointer = reinterpret_cast<PointerFn>(p->gl_proc("glTexCoordPointer"));
    b.draw_arrays = reinterpret_cast<DrawArraysFn>(p->gl_proc("glDrawArrays"));
    b.client_active = reinterpret_cast<ClientActiveTextureFn>(p->gl_proc("glClientActiveTextureARB"));
    if (!b.enable_client || !b.disable_client || !b.vertex_pointer || !b.texcoord_pointer || !b.draw_arrays ||
        !b.client_active || !gl_mtexable) {
        bench.why_not = "no vertex arrays or multitexture for the baseline";
        return;
    }
    for (int i = 0; i < 3; ++i) {  // settle the lightmaps
        SetView();
        R_RenderView();
        GL_FrameEnd();
    }
    SetView();
    R_RenderView();
    BuildBaseline();
    GL_FrameEnd();
    if (!b.water_triangles || !b.sky_triangles) {
        bench.why_not = "the view holds no water or no sky";
        return;
    }
    bench.ready = true;
}

bool Ready(benchmark::State& state) {
    Start();
    if (!bench.ready) state.SkipWithError(bench.why_not ? bench.why_not : "not started");
    return bench.ready;
}

// The engine's view: world walk, sky chain in two layers, the water chain warped.
void BM_PoolAndSkyView(benchmark::State& state) {
    if (!Ready(state)) return;
    double t = 0;
    for (auto _ : state) {
        host_realtime = t;
        t += 0.01;
        SetView();
        R_RenderView();
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wpoly"] = r_speeds_last.world_polys;
}
BENCHMARK(BM_PoolAndSkyView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same triangles and textures in one pass of vertex arrays.
void BM_PoolAndSkyBaseline(benchmark::State& state) {
    if (!Ready(state)) return;
    Baseline& b = bench.base;
    for (auto _ : state) {
        SetView();
        rgl.Viewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
        rgl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        rgl.MatrixMode(GL_PROJECTION);
        rgl.LoadMatrixf(b.projection);
        rgl.MatrixMode(GL_MODELVIEW);
        rgl.LoadMatrixf(b.modelview);
        rgl.Enable(GL_DEPTH_TEST);
        b.enable_client(GL_VERTEX_ARRAY);
        b.vertex_pointer(3, GL_FLOAT, 0, b.xyz.data());
        b.client_active(CLIENT_TEXTURE0);
        b.enable_client(GL_TEXTURE_COORD_ARRAY);
        b.texcoord_pointer(2, GL_FLOAT, 0, b.st.data());
        b.client_active(CLIENT_TEXTURE1);
        b.enable_client(GL_TEXTURE_COORD_ARRAY);
        b.texcoord_pointer(2, GL_FLOAT, 0, b.lm.data());
        for (const Baseline::Batch& batch : b.batches) {
            gl_select_texture(gl_texture0);
            gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(batch.texture));
            gl_select_texture(gl_texture1);
            if (batch.lightmap) {
                rgl.Enable(GL_TEXTURE_2D);
                rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
                gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(batch.lightmap));
            } else {
                rgl.Disable(GL_TEXTURE_2D);
            }
            b.draw_arrays(GL_TRIANGLES, batch.first, batch.count);
        }
        rgl.Disable(GL_TEXTURE_2D);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        gl_select_texture(gl_texture0);
        b.disable_client(GL_TEXTURE_COORD_ARRAY);
        b.client_active(CLIENT_TEXTURE0);
        b.disable_client(GL_TEXTURE_COORD_ARRAY);
        b.disable_client(GL_VERTEX_ARRAY);
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = b.triangles;
    state.counters["water_tris"] = b.water_triangles;
    state.counters["sky_tris"] = b.sky_triangles;
    state.counters["batches"] = static_cast<double>(b.batches.size());
}
BENCHMARK(BM_PoolAndSkyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
