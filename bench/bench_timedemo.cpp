// Time-demo benchmark: a demo of a listen game (the player running through a
// room of entities that move and turn every frame) is recorded once, then played with `timedemo` on the
// headless client (no window, GL or sound: server messages, entity updates and
// relinking) as fast as the frames run. Reports frames per second, the
// factor of real time (seconds of play per second of playback) and the share
// of played frames in which the last crowd entity had moved. The crowds fit
// the frame datagram (about 520 entities), so every frame carries all of them.
#include "level/level_support.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr float STEP = 0.05f;

void Frame(float elapsed) { Host_RunFrame(elapsed); }

bool SignedOn() { return cls.state == ca_connected && cls.signon == 4; }
bool Stopped() { return !cls.demoplayback; }

// Records `seconds` of play with `entities` moving entities into "bench.dem".
bool RecordDemo(int entities, int seconds, double* played_seconds) {
    Cbuf_AddText("record bench world\n");
    if (!TestEngine_RunUntil(SignedOn, 200, STEP)) return false;
    level::CallProgram("crowd_moving", static_cast<float>(entities));
    double start = cl.mtime[0];
    Cbuf_AddText("+forward\n");
    int frames = static_cast<int>(seconds / STEP);
    for (int i = 0; i < frames; ++i) {
        cl.viewangles[1] = static_cast<float>(i * 3 % 360);  // run in circles
        Frame(STEP);
    }
    Cbuf_AddText("-forward\nstop\ndisconnect\n");
    Frame(STEP);
    *played_seconds = cl.mtime[0] - start;
    return !cls.demorecording && !sv.active;
}

void BM_TimeDemo(benchmark::State& state) {
    int entities = static_cast<int>(state.range(0));
    // The host's own start of a headless client: its variables are registered as
    // in a game (the moves' angle format among them), so the listen server keeps it.
    level::Start(1, {}, HostSide::headless);
    Cvar_Set("host_framerate", "0.05");
    host_prevrealtime = host_realtime;
    double demo_seconds = 0;
    if (!RecordDemo(entities, 10, &demo_seconds)) {
        state.SkipWithError("recording failed");
        CL_Disconnect();
        level::Stop();
        return;
    }

    int watched = 0;  // the last crowd entity, whose origin shows the crowd moving
    if (entities > 0) {
        int32_t ref = *reinterpret_cast<int32_t*>(level::Global("last_crowd"));
        watched = ref / pr_edict_size;
    }
    long frames = 0, moved_frames = 0;
    double wall = 0;
    long plays = 0;
    // One play of the demo: false when the time demo did not start.
    auto play = [&]() {
        // Started outside the buffer: frames before the time demo would wait for max_fps.
        Cmd_ExecuteLine("timedemo bench", CMD_ORIGIN_COMMAND);
        if (!cls.timedemo) return false;
        auto t0 = std::chrono::steady_clock::now();
        auto last = t0;
        int start = host_frames;
        vec3_t seen = {0, 0, 0};
        while (!Stopped() && host_frames - start < 100000) {
            auto now = std::chrono::steady_clock::now();
            Frame(static_cast<float>(std::chrono::duration<double>(now - last).count()));
            last = now;
            if (watched > 0 && watched < CL_MAX_EDICTS) {
                const float* o = cl_entities[watched].msg_origins[0];
                if (o[0] != seen[0] || o[1] != seen[1] || o[2] != seen[2]) ++moved_frames;
                Vec_Copy(o, seen);
            }
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += host_frames - start;
        ++plays;
        return true;
    };
    bool failed = false;
    for (auto _ : state) {
        // One repetition plays the demo as often as it takes to last 100 ms.
        double until = wall + 0.1;
        while (!failed && wall < until) failed = !play();
        if (failed) break;
    }
    if (failed || plays == 0) {
        state.SkipWithError("timedemo did not start");
        CL_Disconnect();
        cls = {};
        level::Stop();
        return;
    }
    state.counters["fps"] = frames / wall;
    state.counters["x_realtime"] = demo_seconds * plays / wall;
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(plays);
    state.counters["moved_pct"] = frames ? 100.0 * static_cast<double>(moved_frames) / static_cast<double>(frames) : 0;
    if (entities > 0 && moved_frames * 2 < frames) state.SkipWithError("the crowd stood still in the demo");
    CL_Disconnect();
    cls = {};
    level::Stop();
}
BENCHMARK(BM_TimeDemo)->Arg(0)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
