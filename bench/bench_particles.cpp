// Particle benchmark: 4,096 and 32,768 live particles in view of the default game's
// start map in a real window of the benchmarks' size (VRENK_BENCH_W x VRENK_BENCH_H,
// 640 x 480 without them) (run it under xvfb-run; Mesa llvmpipe here). The first pool's
// drawing (batches built from the live list each frame) against a baseline in the same
// run that draws the same quads with one texture in one call; and the update step per
// particle. The loops count operator new calls: a frame allocates nothing.
#include "alloc_count.h"
#include "window.h"

#include "client/client.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

namespace {

struct Bench {
    std::vector<float> xyz, st;       // the baseline's copy of the quads
    std::vector<uint8_t> rgba;
    int baseline_texture;
};
Bench bench;

void SetView() {
    static constexpr vec3_t eye = {-384, 0, 46};  // the player's start, at eye height
    Bench_SetView(eye, 0, 0);
}

// `count` particles in the hall ahead of the eye: smoke puffs and additive sparks of
// a few textures, still (the draw does not move them).
void Fill(int count) {
    R_ResetParticles();
    R_SeedParticles(11);
    for (int i = 0; i < count; ++i) {
        float x = -250 + static_cast<float>(R_ParticleRandom() % 500);
        float y = -200 + static_cast<float>(R_ParticleRandom() % 400);
        float z = 10 + static_cast<float>(R_ParticleRandom() % 150);
        const float at[3] = {x, y, z};
        if (i & 1) R_Spark(at, 0, 3);
        else R_SmokePuffUp(at);
    }
    for (Particle* p = R_ActiveParticles(); p; p = p->next) {
        Vec_Clear(p->velocity);
        p->alpha = 200;
    }
}

const char* Start() {
    BenchWindow window;
    window.args = {"-particles", "32768"};
    window.memory_size = 128 << 20;
    window.host_palette = true;
    if (const char* why_not = Bench_StartWindow(window)) return why_not;
    TestEngine_Run("gl_sun 0");
    TestEngine_Run("gl_particle_limiter 0");
    Bench_ViewMap("maps/start.bsp");
    cl.time = 1;
    R_LevelStart();
    Bench_DrawFrames(SetView, 3);  // settle the lightmaps, and the frame's matrices
    const GLTexture* t = nullptr;
    for (int i = 0; i < GL_TextureCount() && !t; ++i) {
        if (!strcmp(GL_TextureAt(i)->identifier, "particle/particle") || !strcmp(GL_TextureAt(i)->identifier, "particle"))
            t = GL_TextureAt(i);
    }
    bench.baseline_texture = t ? t->texnum : 0;
    return nullptr;
}

bool Ready(benchmark::State& state) { return Bench_Ready(state, Start); }

// The same quads as the first pool would draw, copied once into plain arrays.
void BuildBaseline() {
    SetView();
    R_RenderView();  // the eye's vectors for the quads
    GL_FrameEnd();
    bench.xyz.clear();
    bench.st.clear();
    bench.rgba.clear();
    for (Particle* p = R_ActiveParticles(); p; p = p->next) {
        static constexpr float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        static constexpr float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a) {
                float s = p->size * 0.75f;
                bench.xyz.push_back(p->origin[a] + s * (corner[k][0] * r_frame.vup[a] + corner[k][1] * r_frame.vright[a]));
            }
            bench.st.push_back(st[k][0]);
            bench.st.push_back(st[k][1]);
            bench.rgba.insert(bench.rgba.end(), {p->color[0], p->color[1], p->color[2], 200});
        }
    }
}

// The scene without particles is the floor of both: the world is drawn once per
// frame in each, so the difference is the particles' cost.
void BM_SceneWithParticles(benchmark::State& state) {
    if (!Ready(state)) return;
    int count = static_cast<int>(state.range(0));
    Fill(count);
    long allocations = 0;
    for (auto _ : state) {
        SetView();
        long before = Bench_AllocationCount();
        R_RenderView();
        allocations += Bench_AllocationCount() - before;
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["live"] = R_ParticleCounts().active_a;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SceneWithParticles)->Arg(0)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first pool alone over the drawn world: batches built from the list, drawn.
void BM_DrawParticles(benchmark::State& state) {
    if (!Ready(state)) return;
    int count = static_cast<int>(state.range(0));
    Fill(count);
    SetView();
    R_RenderView();
    long allocations = 0;
    for (auto _ : state) {
        long before = Bench_AllocationCount();
        R_DrawHazeParticles(0);
        allocations += Bench_AllocationCount() - before;
        rgl.Finish();
    }
    GL_FrameEnd();
    state.counters["live"] = R_ParticleCounts().active_a;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DrawParticles)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same quads, one texture, one blend, one draw call.
void BM_DrawBaselineOneBatch(benchmark::State& state) {
    if (!Ready(state)) return;
    int count = static_cast<int>(state.range(0));
    Fill(count);
    BuildBaseline();
    SetView();
    R_RenderView();
    for (auto _ : state) {
        rgl.LoadMatrixf(r_frame.world_matrix);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        rgl.DepthMask(GL_FALSE);
        rgl.Enable(GL_BLEND);
        rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(bench.baseline_texture));
        rgl.EnableClientState(GL_VERTEX_ARRAY);
        rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        rgl.EnableClientState(GL_COLOR_ARRAY);
        rgl.VertexPointer(3, GL_FLOAT, 0, bench.xyz.data());
        rgl.TexCoordPointer(2, GL_FLOAT, 0, bench.st.data());
        rgl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, bench.rgba.data());
        rgl.DrawArrays(GL_QUADS, 0, static_cast<int>(bench.xyz.size() / 3));
        rgl.DisableClientState(GL_COLOR_ARRAY);
        rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        rgl.DisableClientState(GL_VERTEX_ARRAY);
        rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        rgl.DepthMask(GL_TRUE);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        rgl.Finish();
    }
    GL_FrameEnd();
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DrawBaselineOneBatch)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the batches alone (CPU side of the draw, no GL calls).
void BM_BuildBatches(benchmark::State& state) {
    if (!Ready(state)) return;
    int count = static_cast<int>(state.range(0));
    Fill(count);
    for (auto _ : state) benchmark::DoNotOptimize(R_BuildParticleBatches(0));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BuildBatches)->Arg(4096)->Arg(32768)->Unit(benchmark::kMicrosecond);

// One update step of the first pool (physics, ageing, contents, removal), per particle.
void BM_UpdateStep(benchmark::State& state) {
    if (!Ready(state)) return;
    int count = static_cast<int>(state.range(0));
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cl.time = 1;
        Fill(count);
        for (Particle* p = R_ActiveParticles(); p; p = p->next) Vec_Set(p->velocity, 10, 0, 20);
        cl.oldtime = cl.time;
        cl.time += 1.0 / 72;
        state.ResumeTiming();
        long before = Bench_AllocationCount();
        R_UpdateAndDrawParticles();
        allocations += Bench_AllocationCount() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_UpdateStep)->Arg(4096)->Arg(32768)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
