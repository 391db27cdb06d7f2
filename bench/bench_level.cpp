// Level benchmark: the server frame with 1 to 16 clients signed on through
// loopback and 64 to 4,000 entities in view, and the bytes each client is sent
// per frame. The cost should grow about linearly in entities times clients.
#include "level/level_support.h"

#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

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
    for (int f = 0; f < 3; ++f) {
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    for (auto& p : players) p->datagram_bytes = 0;

    long frames = 0;
    double server_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        level::ServerFrame();
        auto t1 = std::chrono::steady_clock::now();
        server_seconds += std::chrono::duration<double>(t1 - t0).count();
        for (auto& p : players) p->Pump();
        ++frames;
        if ((frames & 63) == 0) TestEngine_ClearOutput();  // "packet overflow" lines pile up otherwise
    }
    long bytes = 0;
    int spawned = 0;
    for (auto& p : players) bytes += p->datagram_bytes;
    for (int i = 0; i < maxclients; ++i) spawned += svs_clients[i].spawned ? 1 : 0;
    state.counters["server_ms"] = frames ? 1000 * server_seconds / frames : 0;
    state.counters["bytes_per_client_frame"] = frames ? static_cast<double>(bytes) / (frames * clients) : 0;
    state.counters["spawned"] = spawned;
    state.counters["us_per_entity_client"] =
        frames ? 1e6 * server_seconds / frames / (static_cast<double>(entities) * clients) : 0;
    players.clear();  // the clients close their ends before the network stops
    level::Stop();
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int c : {1, 4, 8, 16})
        for (int n : {64, 512, 2048, 4000}) b->Args({c, n});
}

BENCHMARK(BM_ServerFrame)->Apply(Sizes)->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
