// Lightmap uploads in a real window (run under xvfb-run; Mesa llvmpipe here) on the
// default game's start map: the build with the upload of every used block in full,
// and one light style changing with only the dirty rows of the touched blocks
// uploaded when each is bound (what a switched light costs a frame on the GL side).
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

namespace {

struct GlBench {
    bool ready;
    const char* why_not;
    Model* world;
    int style;        // the style other than 0 that lights the most surfaces
    int touched;      // surfaces it lights
};
GlBench gb;

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    gb.why_not = "no display: run under xvfb-run";
    if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) return;
    TestEngineOptions options;
    options.args = {"-basedir", VRENK_GAME_BASE, "-window", "-width", "640", "-height", "480"};
    options.memory_size = 64 << 20;
    TestEngine_Start(options);
    COM_Startup(VRENK_GAME_BASE);
    Mod_Startup();
    uint8_t palette[768];
    for (int i = 0; i < 768; i++) palette[i] = static_cast<uint8_t>(i / 3);
    Plat_SetBackend(&plat_sdl);
    VID_Start(palette);
    GL_TextureStartup();
    R_Start();
    gb.why_not = "no GL context";
    if (!R_HasContext()) return;
    std::memset(&cl, 0, sizeof cl);
    for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
    gb.world = Mod_GetModel("maps/start.bsp", false);
    gb.why_not = "maps/start.bsp not built (build the game_dir target)";
    if (!gb.world || gb.world->numvertexes < 0) return;
    cl.worldmodel = gb.world;
    cl.model_precache[1] = gb.world;
    R_BuildAllLightmaps();
    int uses[LIGHT_STYLE_VALUES] = {};
    for (int i = 0; i < gb.world->numsurfaces; i++)
        for (int k = 0; k < MAX_LIGHTMAPS && gb.world->surfaces[i].styles[k] != 255; k++)
            uses[gb.world->surfaces[i].styles[k]]++;
    for (int s = 1; s < LIGHT_STYLE_VALUES; s++)
        if (uses[s] > 0 && (gb.style == 0 || uses[s] > uses[gb.style])) gb.style = s;
    gb.touched = uses[gb.style];
    gb.ready = true;
}

int UsedBlocks() {
    int n = 0;
    while (n < MAX_LIGHTMAP_BLOCKS && R_LightmapBlock(n).allocated[0]) n++;
    return n;
}

void BM_BuildAndUploadAllBlocks(benchmark::State& state) {
    Start();
    if (!gb.ready) {
        state.SkipWithError(gb.why_not);
        return;
    }
    const int mark = Hunk_GetLowMark();
    for (auto _ : state) {
        R_BuildAllLightmaps();
        rgl.Finish();
        state.PauseTiming();
        Hunk_FreeToLowMark(mark);  // the polygons of this build
        state.ResumeTiming();
    }
    R_BuildAllLightmaps();
    state.counters["blocks"] = UsedBlocks();
}
BENCHMARK(BM_BuildAndUploadAllBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StyleChangeWithRowUpload(benchmark::State& state) {
    Start();
    if (!gb.ready) {
        state.SkipWithError(gb.why_not);
        return;
    }
    const int blocks = UsedBlocks();
    long rows = 0, bound = 0;
    bool on = false;
    for (auto _ : state) {
        light_style_values[gb.style] = on ? LIGHT_STYLE_DEFAULT : 0;
        on = !on;
        r_frame.framecount++;
        for (int i = 0; i < gb.world->numsurfaces; i++) R_UpdateSurfaceLightmap(&gb.world->surfaces[i]);
        for (int b = 0; b < blocks; b++) {
            LightmapBlockState st = R_LightmapBlock(b);
            if (!st.modified) continue;
            rows += st.dirty_height;
            bound++;
            R_BindLightmap(b);
        }
        rgl.Finish();
    }
    state.counters["style"] = gb.style;
    state.counters["surfaces"] = gb.touched;
    state.counters["blocks/iter"] = benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kAvgIterations);
    state.counters["rows/iter"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StyleChangeWithRowUpload)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
