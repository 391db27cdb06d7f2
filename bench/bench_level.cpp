// Level benchmark: the server frame with 1 to 16 clients signed on through
// loopback and 32 to 480 entities in view, and the bytes each client is sent
// per frame; 16, 32 and 64 clients on protocol 16. The cost should grow about
// linearly in entities times clients. Beside it, the client's reading of an
// entity update in protocol 15 and in 16.
// Every count fits the frame datagram (from about 520 entities the list would
// be cut short, and the frame would measure less than it claims), and the
// players stand apart, as players do: bodies inside each other would spend the
// frame on the physics' unsticking instead.
#include "level/level_support.h"

#include "common/protocol.h"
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
    bool extended = state.range(2) == PROTOCOL_EXTENDED;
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
        players.back()->ask_extended = extended;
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
    // Along lines of 16 across the room, clear of the crowd, the step and the pool.
    for (int i = 0; i < maxclients; ++i) {
        Edict* e = SV_ClientEdict(&svs_clients[i]);
        if (!e || !svs_clients[i].spawned) continue;
        static constexpr float rows[4] = {-150, -110, -190, -230};
        Vec_Set(e->v->origin, -450.0f + 56.0f * static_cast<float>(i % 16), rows[(i / 16) % 4], 25);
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
        for (int n : {32, 64, 256, 480}) b->Args({c, n, PROTOCOL_VERSION});
    // Protocol 16: its updates are larger (a coordinate takes 4 bytes), so 256
    // entities stay well inside the frame datagram.
    for (int c : {16, 32, 64})
        for (int n : {64, 256}) b->Args({c, n, PROTOCOL_EXTENDED});
}

BENCHMARK(BM_ServerFrame)->Apply(Sizes)->Unit(benchmark::kMillisecond)->MinTime(0.2);

// The client's reading of a frame of entity updates (origin and angles of every
// entity changed), per entity, in protocol 15 and in 16.
void BM_ReadEntityUpdates(benchmark::State& state) {
    const bool extended = state.range(0) == PROTOCOL_EXTENDED;
    constexpr int kEntities = 400;
    static uint8_t block[MAX_FRAME_DATAGRAM];
    SizeBuffer b = {0, 0, block, sizeof block, 0, extended};
    for (int n = 1; n <= kEntities; ++n) {
        EntityUpdate u = {};
        u.entity = n;
        u.bits = UPD_ORIGIN_X | UPD_ORIGIN_Y | UPD_ORIGIN_Z | UPD_ANGLE_PITCH | UPD_ANGLE_YAW | UPD_ANGLE_ROLL;
        for (int k = 0; k < 3; ++k) {
            u.origin[k] = 100.25f * static_cast<float>(k + 1) + static_cast<float>(n);
            u.angles[k] = 10.0f * static_cast<float>(k) + 0.5f * static_cast<float>(n);
        }
        PROTO_WriteEntityUpdate(&b, &u);
    }
    SizeBuffer saved = net_received;
    net_received = {0, 0, block, b.length, b.length};
    float sum = 0;
    for (auto _ : state) {
        MSG_StartReading();
        msg_read_extended = extended;
        EntityUpdate u;
        while (read_pos < net_received.length) {
            PROTO_ReadEntityUpdate(MSG_GetByte(), &u);
            sum += u.origin[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    if (read_failed) state.SkipWithError("the block did not read back");
    net_received = saved;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntities);  // entities per second
    state.counters["bytes_per_entity"] = static_cast<double>(b.length) / kEntities;
}

BENCHMARK(BM_ReadEntityUpdates)->Arg(PROTOCOL_VERSION)->Arg(PROTOCOL_EXTENDED);

}  // namespace

BENCHMARK_MAIN();
