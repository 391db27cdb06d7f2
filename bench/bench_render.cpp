// Renderer benchmark: frames of the default game's start map from the player's
// start at 640 x 480 in a real window (run it under xvfb-run; Mesa llvmpipe here),
// against a baseline that draws the same visible triangles with the same textures
// and lightmaps in one batched pass (vertex arrays, one draw per texture and
// lightmap pair; the sky is not in it, so the view is also measured without its
// sky pass). Also the frame without the scene (clear, tints, swap) and the
// scene's submission without waiting for the rasterizer, to show where time goes.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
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
        int texture, lightmap;  // GL names; lightmap 0 for turbulent surfaces
        int first, count;       // corners
    };
    std::vector<Batch> batches;
    float projection[16];
    float modelview[16];
    EnableClientStateFn enable_client, disable_client;
    PointerFn vertex_pointer, texcoord_pointer;
    DrawArraysFn draw_arrays;
    ClientActiveTextureFn client_active;
    int triangles;
};

struct Bench {
    bool ready;
    const char* why_not;
    vec3_t eye;
    float yaw;
    Baseline base;
};
Bench bench;

void SetView() {
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    SCR_ComputeViewRect();
    SCR_SetRefdefRect();
    Vec_Copy(bench.eye, r_refdef.vieworg);
    Vec_Set(r_refdef.viewangles, 0, bench.yaw, 0);
}

// The surfaces the last view drew: stamped by the walk this frame and facing the eye.
void BuildBaseline() {
    Baseline& b = bench.base;
    rgl.GetFloatv(GL_PROJECTION_MATRIX, b.projection);
    memcpy(b.modelview, r_frame.world_matrix, sizeof b.modelview);
    std::map<std::pair<int, int>, std::vector<const Surface*>> groups;
    Model* world = cl.worldmodel;
    for (int i = 0; i < world->nummodelsurfaces; ++i) {
        const Surface* s = &world->surfaces[world->firstmodelsurface + i];
        if (s->visframe != r_frame.framecount || !s->polys || (s->flags & SURF_DRAWSKY)) continue;
        float d = Vec_Dot(r_frame.origin, s->plane->normal) - s->plane->dist;
        bool back = (s->flags & SURF_PLANEBACK) != 0;
        if (!(s->flags & SURF_UNDERWATER) && (d < 0) != back) continue;
        int lightmap = (s->flags & SURF_DRAWTURB) ? 0 : R_LightmapTexture(s->lightmaptexturenum);
        groups[{s->texinfo->texture->gl_texturenum, lightmap}].push_back(s);
    }
    b.triangles = 0;
    for (auto& [key, surfaces] : groups) {
        Baseline::Batch batch{key.first, key.second, static_cast<int>(b.xyz.size() / 3), 0};
        for (const Surface* s : surfaces) {
            for (const GlPoly* p = s->polys; p; p = p->next) {
                for (int k = 1; k + 1 < p->numverts; ++k) {
                    for (int v : {0, k, k + 1}) {
                        const float* q = p->verts[v];
                        b.xyz.insert(b.xyz.end(), q, q + 3);
                        b.st.insert(b.st.end(), q + 3, q + 5);
                        b.lm.insert(b.lm.end(), q + 5, q + 7);
                    }
                    ++b.triangles;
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
    TestEngine_Run("gl_sun 0");
    cl = {};
    cls.state = ca_connected;
    cls.signon = 4;
    Str_Copy(cl_lightstyle[0].map, "m");
    cl_lightstyle[0].length = 1;
    cl.worldmodel = Mod_GetModel("maps/start.bsp", true);
    cl.model_precache[1] = cl.worldmodel;
    R_LevelStart();
    Vec_Set(bench.eye, -384, 0, 24 + 22);  // the player's start and eye height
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
    bench.ready = true;
}

bool Ready(benchmark::State& state) {
    Start();
    if (!bench.ready) state.SkipWithError(bench.why_not ? bench.why_not : "not started");
    return bench.ready;
}

void BM_RenderView(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        SetView();
        R_RenderView();
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wpoly"] = r_speeds_last.world_polys;
}
BENCHMARK(BM_RenderView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same view with the sky pass off: the world's surfaces (and water) against
// the baseline, which leaves the sky out too.
void BM_RenderViewWithoutSky(benchmark::State& state) {
    if (!Ready(state)) return;
    TestEngine_Run("r_dosky 0");
    for (auto _ : state) {
        SetView();
        R_RenderView();
        rgl.Finish();
        GL_FrameEnd();
    }
    TestEngine_Run("r_dosky 1");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderViewWithoutSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene's own calls, returning before the rasterizer has finished them.
void BM_RenderViewSubmitOnly(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        SetView();
        R_RenderView();
        state.PauseTiming();
        rgl.Finish();
        GL_FrameEnd();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RenderViewSubmitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame with the scene pass switched off: the clear, the tints and the swap.
void BM_FrameWithoutScene(benchmark::State& state) {
    if (!Ready(state)) return;
    TestEngine_Run("r_norefresh 1");
    for (auto _ : state) {
        SetView();
        R_RenderView();
        rgl.Finish();
        GL_FrameEnd();
    }
    TestEngine_Run("r_norefresh 0");
}
BENCHMARK(BM_FrameWithoutScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same visible triangles, textures and lightmaps in one pass of vertex arrays.
void BM_BatchedBaseline(benchmark::State& state) {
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
    state.counters["batches"] = static_cast<double>(b.batches.size());
}
BENCHMARK(BM_BatchedBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
