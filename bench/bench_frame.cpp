// The whole frame in a real window (run under xvfb-run): the regression demo of
// the default game (tests/game/data/hub_walk.dem, a walk through the hub) played
// with `timedemo` by the engine's own host frame, each block a frame as fast as
// the frames run: server messages, the client's entities, the view, the 2D layer
// and the sound's mix, every frame drawn and swapped. The window takes the size
// VRENK_BENCH_W x VRENK_BENCH_H (640 x 480 without them). Reports the frames of
// the demo played, their frames per second, and the processor time of a frame
// in all the process's threads (the rasterizer's among them), which a machine
// busy with other work changes less than the frame rate.
#include "bench_size.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Processor seconds of every thread of the process so far.
double ProcessSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

bool started = false;
const char* why_not = "not started";

const char* Start() {
    if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) return "no display: run under xvfb-run";
    std::string base = TestEngine_TempDir();
    game_files::CopyShipped(VRENK_GAME_DIR, fs::path(base) / "zk1");
    fs::copy_file(fs::path(VRENK_REGRESSION_DATA) / "hub_walk.dem", fs::path(base) / "zk1" / "hub_walk.dem");
    TestEngineOptions options;
    options.args = {"-nolan", "-simsound", "-window"};
    int width = 0, height = 0;
    Bench_Size(&width, &height);
    for (const std::string& a : {std::string("-width"), std::to_string(width), std::string("-height"), std::to_string(height)})
        options.args.push_back(a);
    options.memory_size = 128 << 20;
    Plat_SetBackend(&plat_sdl);
    TestEngine_StartHost(base, HostSide::window, options);
    // No frame cap and no waiting for the vertical blank: the frames run as fast as they draw.
    Cvar_Set("max_fps", "0");
    Cvar_Set("vid_vsync", "0");
    Cvar_Set("host_framerate", "0.05");
    host_prevrealtime = host_realtime;
    for (int i = 0; i < 10; ++i) Host_RunFrame(0.05f);
    return plat_window.active || R_HasContext() ? nullptr : "no window";
}

void BM_TimeDemoWindow(benchmark::State& state) {
    if (!started) {
        started = true;
        why_not = Start();
    }
    if (why_not) {
        state.SkipWithError(why_not);
        return;
    }
    long frames = 0;
    double wall = 0, cpu = 0;
    long plays = 0;
    for (auto _ : state) {
        double cpu_start = ProcessSeconds();
        Cmd_ExecuteLine("timedemo hub_walk", CMD_ORIGIN_COMMAND);
        if (!cls.timedemo) {
            state.SkipWithError("timedemo did not start");
            break;
        }
        auto t0 = std::chrono::steady_clock::now();
        auto last = t0;
        long played = 0;
        // The frames from the first block of the level on: the time demo's own count.
        for (int guard = 0; cls.demoplayback && guard < 100000; ++guard) {
            auto now = std::chrono::steady_clock::now();
            Host_RunFrame(static_cast<float>(std::chrono::duration<double>(now - last).count()));
            last = now;
            if (cls.signon == 4) ++played;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ProcessSeconds() - cpu_start;
        frames += played;
        ++plays;
    }
    if (plays == 0 || frames == 0) {
        state.SkipWithError("no frames played");
        return;
    }
    state.counters["fps"] = static_cast<double>(frames) / wall;
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(plays);
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / static_cast<double>(frames);
    int width = 0, height = 0;
    Bench_Size(&width, &height);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
BENCHMARK(BM_TimeDemoWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (started && !why_not) {
        TestEngine_StopHost();
        Plat_SetBackend(nullptr);
    }
    benchmark::Shutdown();
    return 0;
}
