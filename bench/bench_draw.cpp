// 2D benchmark: a full console of text in the benchmarks' window (VRENK_BENCH_W x
// VRENK_BENCH_H, 640 x 480 without them) with the four notify lines and a five-line
// centre print, drawn per frame through the 2D layer in a real window (run it under
// xvfb-run; Mesa llvmpipe here), against a baseline in the same run that draws the same
// quads (captured from the layer) with one glDrawArrays call.
#include "window.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ClientStateFn = void (*)(unsigned);
using PointerFn = void (*)(int, unsigned, int, const void*);
using DrawArraysFn = void (*)(unsigned, int, int);

struct Bench {
    std::vector<DrawVertex> quads;  // every vertex one frame of the layer sends
    int batches;                    // batches the layer sent for it
    ClientStateFn enable_client, disable_client;
    PointerFn vertex_pointer, texcoord_pointer, color_pointer;
    DrawArraysFn draw_arrays;
};
Bench bench;

void Capture(int /*texture*/, const DrawVertex* vertices, int count) {
    bench.quads.insert(bench.quads.end(), vertices, vertices + count);
    ++bench.batches;
}

void DrawLayer() {
    GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
    GL_Setup2D();
    double now = host_realtime;
    for (float& t : con_notify_times) t = static_cast<float>(now);
    Con_DrawPanel(vid.height, true);
    Con_DrawNotifyLines();
    SCR_DrawCenterPrint();
    Draw_Flush();
}

const char* Start() {
    BenchWindow window;
    window.scene = false;
    // VRENK_BENCH_DRAW_SIZE=1920x1080 draws the same layer in a window of that size,
    // the 2D layer scaled to it (vid_scale's automatic choice).
    if (const char* size = getenv("VRENK_BENCH_DRAW_SIZE")) {
        int width = 0, height = 0;
        if (sscanf(size, "%dx%d", &width, &height) == 2) {
            window.args = {"-width", std::to_string(width), "-height", std::to_string(height)};
        }
    }
    if (const char* why_not = Bench_StartWindow(window)) return why_not;
    Con_FitWidth(vid.width);
    // A console full of text: words of mixed length and some colour markup.
    for (int i = 0; i < 200; ++i) {
        Con_Print("line %3i: the quick brown fox jumps over the lazy dog &f9000 red &r and back, %s\n", i,
                  (i & 1) ? "odd rows carry a longer tail of words to wrap at the edge of the console" : "even");
    }
    cls.state = ca_connected;
    SCR_SetCenterText("You found a secret area!\nA sentry guards this hall.\nThe teleporter beyond leads back.\n"
                      "The way on lies west.\nPress the button to open the door.");
    key_dest = key_console;
    const PlatformBackend* p = Plat_Backend();
    bench.enable_client = reinterpret_cast<ClientStateFn>(p->gl_proc("glEnableClientState"));
    bench.disable_client = reinterpret_cast<ClientStateFn>(p->gl_proc("glDisableClientState"));
    bench.vertex_pointer = reinterpret_cast<PointerFn>(p->gl_proc("glVertexPointer"));
    bench.texcoord_pointer = reinterpret_cast<PointerFn>(p->gl_proc("glTexCoordPointer"));
    bench.color_pointer = reinterpret_cast<PointerFn>(p->gl_proc("glColorPointer"));
    bench.draw_arrays = reinterpret_cast<DrawArraysFn>(p->gl_proc("glDrawArrays"));
    if (!bench.enable_client || !bench.disable_client || !bench.vertex_pointer || !bench.texcoord_pointer ||
        !bench.color_pointer || !bench.draw_arrays) {
        return "no vertex arrays for the baseline";
    }
    // One frame through the layer with the capture on gives the baseline's quads.
    Draw_SetBatchHook(Capture);
    DrawLayer();
    GL_FrameEnd();
    Draw_SetBatchHook(nullptr);
    return bench.quads.empty() ? "the layer drew nothing" : nullptr;
}

bool Ready(benchmark::State& state) { return Bench_Ready(state, Start); }

void BM_ConsoleNotifyCenter(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        DrawLayer();
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["quads"] = static_cast<double>(bench.quads.size() / 4);
    state.counters["batches"] = bench.batches;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConsoleNotifyCenter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quads in one call, with the font bound and the layer's 2D state.
void BM_BaselineOneCall(benchmark::State& state) {
    if (!Ready(state)) return;
    const auto* base = reinterpret_cast<const uint8_t*>(bench.quads.data());
    for (auto _ : state) {
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        GL_Setup2D();
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(Draw_CharsetTexture()));
        bench.vertex_pointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, x));
        bench.texcoord_pointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, s));
        bench.color_pointer(4, GL_UNSIGNED_BYTE, sizeof(DrawVertex), base + offsetof(DrawVertex, rgba));
        bench.enable_client(GL_VERTEX_ARRAY);
        bench.enable_client(GL_TEXTURE_COORD_ARRAY);
        bench.enable_client(GL_COLOR_ARRAY);
        bench.draw_arrays(GL_QUADS, 0, static_cast<int>(bench.quads.size()));
        bench.disable_client(GL_COLOR_ARRAY);
        bench.disable_client(GL_TEXTURE_COORD_ARRAY);
        bench.disable_client(GL_VERTEX_ARRAY);
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["quads"] = static_cast<double>(bench.quads.size() / 4);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
