// Prediction's cost in the client frame: the headless client in this process
// joins a dedicated server process on the hub over UDP on loopback and runs
// forward in circles at 144 frames a second. The server runs 10 frames a
// second, so each of its positions leaves about 16 of the client's moves to run
// again.
// Reports the client frame's time, the part of it spent predicting (the frame's
// own move and, when a position came, the replay), and the moves replayed.
// Run it in a private network namespace holding only loopback.
#include "client/client.h"
#include "console/console.h"
#include "engine/process.h"
#include "host/host.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double FRAME = 1.0 / 144;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<BackgroundProcess> server;
bool started = false;
const char* why_not = "not started";
double last = 0;

// One client frame at real speed; returns the seconds the frame itself took.
double Frame() {
    double next = last + FRAME;
    double now = Now();
    if (now < next) std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
    now = Now();
    Host_RunFrame(static_cast<float>(now - last));
    last = now;
    double took = Now() - now;
    TestEngine_ClearOutput();
    return took;
}

const char* Start() {
    std::string base = TestEngine_TempDir();
    game_files::CopyShipped(VRENK_GAME_DIR, fs::path(base) / "zk1");
    std::string port = std::to_string(27600 + getpid() % 1000);
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{VRENK_EXE, "-dedicated", "-basedir", base, "-port", port, "+sys_ticrate", "0.1",
                                 "+map", "start"},
        base + "/server.txt", base);
    if (!ServerRunsLevel(*server, "start")) return "the server did not start";
    TestEngineOptions options;
    options.args = {"-headless", "-simsound", "-port", std::to_string(27600 + (getpid() + 500) % 1000)};
    options.memory_size = 128 << 20;
    TestEngine_StartHost(base, HostSide::headless, options);
    host_prevrealtime = host_realtime;
    Cvar_Set("max_fps", "144");
    last = Now();
    Cbuf_AddText(("connect 127.0.0.1:" + port + "\n").c_str());
    for (double end = Now() + 15; Now() < end && !(cls.state == ca_connected && cls.signon == 4);) Frame();
    if (cls.signon != 4) return "no connection";
    for (double end = Now() + 1.5; Now() < end;) Frame();
    Cbuf_AddText("+forward\n+left\n");
    for (double end = Now() + 1; Now() < end;) Frame();
    return CL_Predicting() ? nullptr : "not predicting";
}

void BM_PredictionInTheClientFrame(benchmark::State& state) {
    if (!started) {
        started = true;
        why_not = Start();
    }
    if (why_not) {
        state.SkipWithError(why_not);
        return;
    }
    const PredictionReport& r = CL_PredictionStats();
    double predicting = r.seconds, frames = 0, total = 0;
    int updates = r.updates;
    long replayed = 0;
    for (auto _ : state) {
        int before = r.updates;
        double took = Frame();
        state.SetIterationTime(took);
        total += took;
        frames += 1;
        if (r.updates != before) replayed += r.replayed;
    }
    predicting = r.seconds - predicting;
    updates = r.updates - updates;
    state.counters["frame_us"] = total / frames * 1e6;
    state.counters["predict_us"] = predicting / frames * 1e6;
    state.counters["predict_share"] = predicting / total;
    state.counters["replayed_moves"] = updates ? static_cast<double>(replayed) / updates : 0;
    state.counters["delay_ms"] = r.delay * 1000;
}
// Frames run at real speed: a fixed count of them (ten seconds), not a minimum time.
BENCHMARK(BM_PredictionInTheClientFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1440);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (started && !why_not) TestEngine_StopHost();
    if (server) server->Quit(5);
    benchmark::Shutdown();
    return 0;
}
