// Server world speed on the large fixture map (arena): box and point traces per
// second with 0, 256 and 2,048 linked entities (the area tree keeps the cost near
// the BSP-only figure), and one physics frame with 64 to 4,000 entities of mixed
// move types (bouncing, flying, stepping monsters, idle thinkers), which should
// grow about linearly. "allocs" counts operator new calls inside the measured
// frames: it must stay 0.
#include "alloc_count.h"
#include "server/level_harness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

const char* kProgram = R"(
builtin 7 float random();
builtin 32 float walkmove(float yaw, float dist);
void worldspawn() {}
void info_player_start() {}
void relaunch() {
    self.velocity = [random() * 400 - 200, random() * 400 - 200, random() * 300];
    self.next_think = time + 1;
}
void monster_think() {
    walkmove(random() * 360, 8);
    self.next_think = time + 0.1;
}
void idle_think() { self.next_think = time + 0.5; }
)";

void StartLevel() {
    static std::vector<uint8_t> image;
    harness::Start(96 << 20);
    if (image.empty()) {
        std::string error;
        image = harness::Compile(kProgram, &error);
        if (image.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    harness::Load(std::string(VRENK_SERVER_MAPS) + "/arena.bsp", image);
}

// A random free spot on the arena floor (a box of half-size 16 fits).
void FreeSpot(std::mt19937& rng, float z, const float* mins, const float* maxs, float* out) {
    std::uniform_real_distribution<float> xy(-1950, 1950);
    for (int tries = 0; tries < 100; ++tries) {
        Vec_Set(out, xy(rng), xy(rng), z);
        Trace t = SV_Trace(out, mins, maxs, out, MOVE_NORMAL, nullptr);
        if (!t.start_solid) return;
    }
}

void BM_Trace(benchmark::State& state) {
    StartLevel();
    std::mt19937 rng(1234);
    const float bmins[3] = {-16, -16, -24}, bmaxs[3] = {16, 16, 32}, zero[3] = {0, 0, 0};
    for (int i = 0; i < state.range(0); ++i) {
        vec3_t org;
        FreeSpot(rng, 24.5f, bmins, bmaxs, org);
        harness::SpawnBox(org, bmins, bmaxs, SOLID_SLIDEBOX, MOVETYPE_NONE);
    }
    // Segments of 64 to 512 units, as moves and line-of-sight tests are.
    constexpr int kSegments = 4096;
    static float seg[kSegments][6];
    std::uniform_real_distribution<float> xy(-2000, 2000), z(30, 480), len(64, 512), ang(0, 6.2831853f);
    for (auto& s : seg) {
        s[0] = xy(rng), s[1] = xy(rng), s[2] = z(rng);
        float l = len(rng), a = ang(rng);
        s[3] = s[0] + l * std::cos(a), s[4] = s[1] + l * std::sin(a), s[5] = s[2] + (z(rng) - 255) * 0.25f;
    }
    bool box = state.range(1) != 0;
    long allocs = Bench_AllocationCount();
    int i = 0;
    float sum = 0;
    for (auto _ : state) {
        const float* s = seg[i++ & (kSegments - 1)];
        Trace t = SV_Trace(s, box ? bmins : zero, box ? bmaxs : zero, s + 3, MOVE_NORMAL, nullptr);
        sum += t.fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs"] = static_cast<double>(Bench_AllocationCount() - allocs);
    state.SetItemsProcessed(state.iterations());
    harness::Stop();
}
BENCHMARK(BM_Trace)->ArgNames({"entities", "box"})->ArgsProduct({{0, 256, 2048}, {0, 1}});

void BM_PhysicsFrame(benchmark::State& state) {
    StartLevel();
    std::mt19937 rng(99);
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    const float mmins[3] = {-16, -16, -24}, mmaxs[3] = {16, 16, 32};
    int relaunch = harness::FunctionIndex("relaunch");
    int monster = harness::FunctionIndex("monster_think");
    int idle = harness::FunctionIndex("idle_think");
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < state.range(0); ++i) {
        vec3_t org;
        Edict* e;
        switch (i % 5) {
        case 0:
        case 1:  // bouncing objects relaunched every second
            FreeSpot(rng, 100, mins, maxs, org);
            e = harness::SpawnBox(org, mins, maxs, SOLID_BBOX, MOVETYPE_BOUNCE);
            e->v->think = relaunch;
            break;
        case 2:  // flyers
            FreeSpot(rng, 200, mins, maxs, org);
            e = harness::SpawnBox(org, mins, maxs, SOLID_BBOX, MOVETYPE_FLY);
            e->v->think = relaunch;
            break;
        case 3:  // walking monsters stepping ten times a second
            FreeSpot(rng, 24.04f, mmins, mmaxs, org);
            e = harness::SpawnBox(org, mmins, mmaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
            e->v->flags = FL_ONGROUND | FL_MONSTER;
            e->v->think = monster;
            break;
        default:  // idle thinkers
            FreeSpot(rng, 40, mins, maxs, org);
            e = harness::SpawnBox(org, mins, maxs, SOLID_TRIGGER, MOVETYPE_NONE);
            e->v->think = idle;
            break;
        }
        e->v->next_think = static_cast<float>(sv.time + unit(rng));
    }
    harness::RunFrames(20, 0.05);  // settle the first launches
    long allocs = Bench_AllocationCount();
    for (auto _ : state) {
        harness::RunFrames(1, 0.05);
        SZ_Reset(&sv.datagram);
    }
    state.counters["allocs"] = static_cast<double>(Bench_AllocationCount() - allocs);
    state.counters["entity_steps/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    harness::Stop();
}
BENCHMARK(BM_PhysicsFrame)->Arg(64)->Arg(512)->Arg(2048)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
