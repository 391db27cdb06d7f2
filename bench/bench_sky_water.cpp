// Sky and water benchmark: frames of the default game's start map in a real window of
// the benchmarks' size (VRENK_BENCH_W x VRENK_BENCH_H, 640 x 480 without them) (run it
// under xvfb-run; Mesa llvmpipe here) from the edge of the hall, looking over the pool
// with the two-layer sky above the far wall, against a baseline that draws the same
// triangles in one batched pass of vertex arrays: the lit surfaces with their
// lightmaps, the water's cut polygons with their texture, and the sky's cut polygons
// twice (the solid layer, then the alpha layer blended), one draw per texture. Both run
// in the same process, one after the other.
#include "window.h"

#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

struct Bench {
    vec3_t eye;
    float pitch, yaw;
    WorldBaseline base;
};
Bench bench;

void SetView() { Bench_SetView(bench.eye, bench.pitch, bench.yaw); }

const char* Start() {
    BenchWindow window;
    if (const char* why_not = Bench_StartWindow(window)) return why_not;
    Bench_ViewMap("maps/start.bsp");
    R_LevelStart();
    // No sun or fog, and no particles from the water, so both sides draw only the
    // surfaces. The sky's scroll speeds stay at their defaults.
    for (const char* v : {"gl_sun 0", "gl_fogenable 0", "r_autofogwater 0"}) TestEngine_Run(v);
    Bench_SkySettings();
    Vec_Set(bench.eye, 0, -224, 80);  // the hall's floor west of the pool, eye height
    Vec_Copy(bench.eye, bench_sky.eye);
    bench.pitch = 5;
    bench.yaw = 0;
    if (const char* why_not = Bench_WorldBaselineCalls(&bench.base)) return why_not;
    Bench_DrawFrames(SetView, 3);  // settle the lightmaps
    Bench_SkyTextures();
    Bench_BuildWorldBaseline(&bench.base, SetView,
                             {.place = Bench_PlaceSurfaceWithSky, .coords = Bench_SkySurfaceCoords});
    const WorldBaseline& b = bench.base;
    if (!b.turbulent_triangles || !(b.layer_triangles[1] + b.layer_triangles[2])) {
        return "the view holds no water or no sky";
    }
    return nullptr;
}

bool Ready(benchmark::State& state) { return Bench_Ready(state, Start); }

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
    const WorldBaseline& b = bench.base;
    Bench_TimeWorldBaseline(state, SetView, b);
    state.counters["water_tris"] = b.turbulent_triangles;
    state.counters["sky_tris"] = b.layer_triangles[1] + b.layer_triangles[2];
}
BENCHMARK(BM_PoolAndSkyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
