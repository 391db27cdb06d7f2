// Lightmap speed on the default game's maps: the whole build at map load
// (R_BuildAllLightmaps: block packing, every lit surface's texels and its polygon;
// no GL upload), one light style changing (every surface that style touches is
// rebuilt by the per-frame update, as when a light is switched), and the update
// check of every surface when nothing changed (the steady per-frame cost).
// "allocs" counts operator new calls inside the measured loops: it must stay 0.
#include "alloc_count.h"
#include "client/client.h"
#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

const char* const kMaps[] = {"start", "keep", "dm1"};

// Loads a map of the built game directory as the client's world.
Model* StartMap(benchmark::State& state) {
    TestEngineOptions options;
    options.memory_size = 96 << 20;
    TestEngine_Start(options);
    COM_Startup(VRENK_GAME_BASE);
    Mod_Startup();
    R_Start();
    std::memset(&cl, 0, sizeof cl);
    std::memset(cl_dlights, 0, sizeof cl_dlights);
    std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
    for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
    const char* name = kMaps[state.range(0)];
    state.SetLabel(name);
    Model* m = Mod_GetModel((std::string("maps/") + name + ".bsp").c_str(), false);
    if (!m || m->numvertexes < 0) {
        state.SkipWithError("map not built (build the game_dir target)");
        return nullptr;
    }
    cl.worldmodel = m;
    cl.model_precache[1] = m;
    return m;
}

struct MapFigures {
    int lit_surfaces;
    long texels;
    int blocks;
};

MapFigures Figures(const Model* m) {
    MapFigures f{0, 0, 0};
    for (int i = 0; i < m->numsurfaces; i++) {
        const Surface* s = &m->surfaces[i];
        if (s->lightmaptexturenum < 0) continue;
        f.lit_surfaces++;
        f.texels += long((s->extents[0] >> 4) + 1) * ((s->extents[1] >> 4) + 1);
    }
    while (f.blocks < MAX_LIGHTMAP_BLOCKS && R_LightmapBlock(f.blocks).allocated[0]) f.blocks++;
    return f;
}

void BM_BuildAllLightmaps(benchmark::State& state) {
    Model* m = StartMap(state);
    if (!m) return;
    const int mark = Hunk_GetLowMark();
    long allocs = 0;
    for (auto _ : state) {
        long before = Bench_AllocationCount();
        R_BuildAllLightmaps();
        allocs += Bench_AllocationCount() - before;
        state.PauseTiming();
        Hunk_FreeToLowMark(mark);  // the polygons of this build
        state.ResumeTiming();
    }
    R_BuildAllLightmaps();
    MapFigures f = Figures(m);
    state.counters["surfaces"] = f.lit_surfaces;
    state.counters["texels"] = static_cast<double>(f.texels);
    state.counters["blocks"] = f.blocks;
    state.counters["texels/s"] =
        benchmark::Counter(static_cast<double>(f.texels), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["allocs"] = static_cast<double>(allocs);
    TestEngine_Stop();
}
BENCHMARK(BM_BuildAllLightmaps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The style other than 0 that lights the most surfaces (0 when the map has none).
int BusiestStyle(const Model* m, int* count) {
    int uses[LIGHT_STYLE_VALUES] = {};
    for (int i = 0; i < m->numsurfaces; i++)
        for (int k = 0; k < MAX_LIGHTMAPS && m->surfaces[i].styles[k] != 255; k++) uses[m->surfaces[i].styles[k]]++;
    int best = 0;
    for (int s = 1; s < LIGHT_STYLE_VALUES; s++)
        if (uses[s] > 0 && (best == 0 || uses[s] > uses[best])) best = s;
    *count = uses[best];
    return best;
}

void BM_StyleChangeRebuild(benchmark::State& state) {
    Model* m = StartMap(state);
    if (!m) return;
    R_BuildAllLightmaps();
    int touched = 0;
    const int style = BusiestStyle(m, &touched);
    long allocs = 0, rebuilt = 0;
    bool on = false;
    for (auto _ : state) {
        long before = Bench_AllocationCount();
        light_style_values[style] = on ? LIGHT_STYLE_DEFAULT : 0;
        on = !on;
        r_frame.framecount++;
        for (int i = 0; i < m->numsurfaces; i++) rebuilt += R_UpdateSurfaceLightmap(&m->surfaces[i]);
        allocs += Bench_AllocationCount() - before;
    }
    state.counters["style"] = style;
    state.counters["surfaces"] = touched;
    state.counters["rebuilt/iter"] =
        benchmark::Counter(static_cast<double>(rebuilt), benchmark::Counter::kAvgIterations);
    state.counters["allocs"] = static_cast<double>(allocs);
    TestEngine_Stop();
}
BENCHMARK(BM_StyleChangeRebuild)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_UpdateUnchanged(benchmark::State& state) {
    Model* m = StartMap(state);
    if (!m) return;
    R_BuildAllLightmaps();
    long allocs = 0, rebuilt = 0;
    for (auto _ : state) {
        long before = Bench_AllocationCount();
        r_frame.framecount++;
        for (int i = 0; i < m->numsurfaces; i++) rebuilt += R_UpdateSurfaceLightmap(&m->surfaces[i]);
        allocs += Bench_AllocationCount() - before;
    }
    state.counters["surfaces"] = m->numsurfaces;
    state.counters["rebuilt"] = static_cast<double>(rebuilt);
    state.counters["allocs"] = static_cast<double>(allocs);
    TestEngine_Stop();
}
BENCHMARK(BM_UpdateUnchanged)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
