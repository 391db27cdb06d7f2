// Renderer benchmark: frames of the default game's start map from the player's
// start in a real window of the benchmarks' size (VRENK_BENCH_W x VRENK_BENCH_H,
// 640 x 480 without them; run it under xvfb-run, Mesa llvmpipe here), against
// baselines that draw the same visible triangles with the same textures and
// lightmaps in one batched pass (vertex arrays, one draw per texture and
// lightmap pair): the view against the baseline with the sky's two layers, the
// view without its sky pass against the baseline without the sky. Also the
// frame without the scene (clear, tints, swap) and the scene's submission
// without waiting for the rasterizer, to show where time goes.
#include "window.h"

#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

namespace {

struct Bench {
    vec3_t eye;
    float yaw;
    WorldBaseline base;      // without the sky
    WorldBaseline base_sky;  // with the sky's two layers
};
Bench bench;

void SetView() { Bench_SetView(bench.eye, 0, bench.yaw); }

const char* Start() {
    BenchWindow window;
    if (const char* why_not = Bench_StartWindow(window)) return why_not;
    TestEngine_Run("gl_sun 0");
    Bench_SkySettings();
    Bench_ViewMap("maps/start.bsp");
    R_LevelStart();
    Vec_Set(bench.eye, -384, 0, 24 + 22);  // the player's start and eye height
    bench.yaw = 0;
    Vec_Copy(bench.eye, bench_sky.eye);
    if (const char* why_not = Bench_WorldBaselineCalls(&bench.base)) return why_not;
    if (const char* why_not = Bench_WorldBaselineCalls(&bench.base_sky)) return why_not;
    Bench_DrawFrames(SetView, 3);  // settle the lightmaps
    Bench_SkyTextures();
    Bench_BuildWorldBaseline(&bench.base, SetView, {.place = Bench_PlaceLitSurface, .coords = nullptr});
    Bench_BuildWorldBaseline(&bench.base_sky, SetView,
                             {.place = Bench_PlaceSurfaceWithSky, .coords = Bench_SkySurfaceCoords});
    return nullptr;
}

bool Ready(benchmark::State& state) { return Bench_Ready(state, Start); }

void BM_RenderView(benchmark::State& state) {
    if (!Ready(state)) return;
    Bench_TimeFrames(state, SetView);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wpoly"] = r_speeds_last.world_polys;
}
BENCHMARK(BM_RenderView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same view with the sky pass off: the world's surfaces (and water) against
// the baseline, which leaves the sky out too.
void BM_RenderViewWithoutSky(benchmark::State& state) {
    if (!Ready(state)) return;
    TestEngine_Run("r_dosky 0");
    Bench_TimeFrames(state, SetView);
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
    Bench_TimeFrames(state, SetView);
    TestEngine_Run("r_norefresh 0");
}
BENCHMARK(BM_FrameWithoutScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same visible triangles, textures and lightmaps in one pass of vertex
// arrays, the sky's two layers included: the baseline of BM_RenderView.
void BM_BatchedBaselineWithSky(benchmark::State& state) {
    if (!Ready(state)) return;
    Bench_TimeWorldBaseline(state, SetView, bench.base_sky);
    state.counters["sky_tris"] = bench.base_sky.layer_triangles[1] + bench.base_sky.layer_triangles[2];
}
BENCHMARK(BM_BatchedBaselineWithSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without the sky: the baseline of BM_RenderViewWithoutSky.
void BM_BatchedBaseline(benchmark::State& state) {
    if (!Ready(state)) return;
    Bench_TimeWorldBaseline(state, SetView, bench.base);
}
BENCHMARK(BM_BatchedBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
