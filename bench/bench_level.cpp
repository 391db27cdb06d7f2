// Level benchmark: the server frame with 1 to 16 clients signed on through
// loopback and 32 to 480 entities in view, and the bytes each client is sent
// per frame. The cost should grow about linearly in entities times clients.
// Every count fits the frame datagram (from about 520 entities the list would
// be cut short, and the frame would measure less than it claims), and the
// players stand apart, as players do: bodies inside each other would spend the
// frame on the physics' unsticking instead.
#include "level/level_support.h"

#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Processor time of this thread: the machine may be shared, and time spent
// waiting for a processor is not the frame's.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_ServerFrame(benchmark::State& state) {
    int clients = static_cast<int>(state.range(0));
    int entities = static_cast<int>(state.range(1));
    level::Start(clients < 2 ? 1 : clients);
    TestEngine_Run("map world\n");
    if (!sv.active) {
        state.SkipWithError("the level did not spawn");
        level::Stop();
        return;
    }
    level::CallProgram("crowd", static_cast<float>(entities));

    std::vector<std::unique_ptr<level::TestClient>> players;
    for (int i = 0; i < clients; ++i) {
        players.push_back(std::make_unique<level::TestClient>());
        players.back()->name = "p" + std::to_string(i);
        bool ok = i == 0 ? players.back()->Connect() : players.back()->ConnectPair();
        if (!ok) {
            state.SkipWithError("connect failed");
            players.clear();
            level::Stop();
            return;
        }
        for (int f = 0; f < 20 && !players.back()->begun; ++f) {
            level::ServerFrame();
            for (auto& p : players) p->Pump();
        }
    }
    // Along a line across the room, clear of the crowd, the step and the pool.
    for (int i = 0; i < maxclients; ++i) {
        Edict* e = SV_ClientEdict(&svs_clients[i]);
        if (!e || !svs_clients[i].spawned) continue;
        Vec_Set(e->v->origin, -450.0f + 56.0f * static_cast<float>(i), -150, 25);
        SV_Link(e, false);
        if (SV_EntityStuck(e)) {
            state.SkipWithError("a player stands in something");
            players.clear();
            level::Stop();
            return;
        }
    }
    for (int f = 0; f < 3; ++f) {
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    for (auto& p : players) p->datagram_bytes = 0;
    TestEngine_ClearOutput();

    long frames = 0;
    bool overflowed = false;
    double server_seconds = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        level::ServerFrame();
        server_seconds += ThreadSeconds() - t0;
        for (auto& p : players) p->Pump();
        ++frames;
        if ((frames & 63) == 0) {
            overflowed |= TestEngine_Output().find("packet overflow") != std::string::npos;
            TestEngine_ClearOutput();
        }
    }
    overflowed |= TestEngine_Output().find("packet overflow") != std::string::npos;
    if (overflowed) state.SkipWithError("the frame datagram overflowed");
    long bytes = 0;
    int spawned = 0;
    for (auto& p : players) bytes += p->datagram_bytes;
    for (int i = 0; i < maxclients; ++i) spawned += svs_clients[i].spawned ? 1 : 0;
    state.counters["server_ms"] = frames ? 1000 * server_seconds / frames : 0;
    state.counters["bytes_per_client"] = frames ? static_cast<double>(bytes) / (frames * clients) : 0;
    state.counters["spawned"] = spawned;
    state.counters["us_per_entity_client"] =
        frames ? 1e6 * server_seconds / frames / (static_cast<double>(entities) * clients) : 0;
    players.clear();  // the clients close their ends before the network stops
    level::Stop();
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int c : {1, 4, 8, 16})
        for (int n : {32, 64, 256, 480}) b->Args({c, n});
}

BENCHMARK(BM_ServerFrame)->Apply(Sizes)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
