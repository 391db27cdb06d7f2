// 2D benchmark: a full console of text in the benchmarks' window (VRENK_BENCH_W x
// VRENK_BENCH_H, 640 x 480 without them) with the four notify lines and a five-line
// centre print, drawn per frame through the 2D layer in a real window (run it under
// xvfb-run; Mesa llvmpipe here), against a baseline in the same run that draws the same
// quads (captured from the layer) with one glDrawArrays call per texture the layer drew
// them with. The layer is scaled to the window (vid_scale's automatic choice).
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
    struct Batch {
        int texture;      // GL name the layer drew it with
        int first, count;  // vertices in quads
    };
    std::vector<Batch> batches;     // the layer's batches, in order
    ClientStateFn enable_client, disable_client;
    PointerFn vertex_pointer, texcoord_pointer, color_pointer;
    DrawArraysFn draw_arrays;
};
Bench bench;

void Capture(int texture, const DrawVertex* vertices, int count) {
    bench.batches.push_back({texture, static_cast<int>(bench.quads.size()), count});
    bench.quads.insert(bench.quads.end(), vertices, vertices + count);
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
    state.counters["batches"] = static_cast<double>(bench.batches.size());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConsoleNotifyCenter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quads with the layer's 2D state, one call per texture the layer drew
// them with (the console's background, the font), in the layer's order.
void BM_BaselinePerTexture(benchmark::State& state) {
    if (!Ready(state)) return;
    const auto* base = reinterpret_cast<const uint8_t*>(bench.quads.data());
    for (auto _ : state) {
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        GL_Setup2D();
        bench.vertex_pointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, x));
        bench.texcoord_pointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, s));
        bench.color_pointer(4, GL_UNSIGNED_BYTE, sizeof(DrawVertex), base + offsetof(DrawVertex, rgba));
        bench.enable_client(GL_VERTEX_ARRAY);
        bench.enable_client(GL_TEXTURE_COORD_ARRAY);
        bench.enable_client(GL_COLOR_ARRAY);
        for (const Bench::Batch& b : bench.batches) {
            // Texture 0 is a fill, drawn untextured as the layer draws it.
            if (b.texture) {
                rgl.Enable(GL_TEXTURE_2D);
                gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(b.texture));
            } else {
                rgl.Disable(GL_TEXTURE_2D);
            }
            bench.draw_arrays(GL_QUADS, b.first, b.count);
        }
        rgl.Enable(GL_TEXTURE_2D);
        bench.disable_client(GL_COLOR_ARRAY);
        bench.disable_client(GL_TEXTURE_COORD_ARRAY);
        bench.disable_client(GL_VERTEX_ARRAY);
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["quads"] = static_cast<double>(bench.quads.size() / 4);
    state.counters["batches"] = static_cast<double>(bench.batches.size());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselinePerTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
