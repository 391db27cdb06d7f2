// The long soak: ten minutes of game time on dm1 with eight headless clients
// moving and firing at random, half of them leaving and joining again, and a
// level change halfway (VRENK_SOAK_SECONDS sets another length). Reports the
// game and real time, the reconnects, whether every client was still in the
// game, and the server's resident memory after the first minute and at the end.
#include "engine/soak.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void BM_Soak(benchmark::State& state) {
    SoakOptions options;
    options.exe = VRENK_EXE;
    options.game_dir = GAME_DIR;
    const char* seconds = std::getenv("VRENK_SOAK_SECONDS");
    options.simulated_seconds = seconds ? std::atof(seconds) : 600;
    options.clients = 8;
    SoakResult r;
    for (auto _ : state) r = RunSoak(options);
    long first_minute = -1, peak = 0, last = -1;
    for (const SoakSample& s : r.samples) {
        if (s.simulated_seconds >= 60 && first_minute < 0) first_minute = s.rss_kb;
        if (s.rss_kb > peak) peak = s.rss_kb;
        last = s.rss_kb;
    }
    state.counters["game_s"] = r.simulated_seconds;
    state.counters["real_s"] = r.real_seconds;
    state.counters["players_at_end"] = r.players_in_game;
    state.counters["clients_alive"] = r.clients_alive;
    state.counters["reconnects"] = r.reconnects;
    state.counters["rss_kb_after_1min"] = static_cast<double>(first_minute);
    state.counters["rss_kb_peak"] = static_cast<double>(peak);
    state.counters["rss_kb_end"] = static_cast<double>(last);
    if (!r.Passed(options)) {
        static std::string error;
        error = (r.bad_line.empty() ? std::string("a client or the server was lost") : r.bad_line) +
                " (logs kept in " + r.kept_logs + ")";
        state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
