// Map compiler and map loader speed. A generated level of 2,000 brushes (a grid of
// rooms joined by doorways, each with pillars, crates and steps as detail brushes) is
// compiled by vrenk-bsp with light and visibility on 2 threads, in full and quick modes;
// so is an open room holding a 45 x 45 grid of structural pillars (2,031 brushes), the
// hard case for visibility, where most portals see far across open space. Mazes of
// plain rooms of about 500, 1,000, 2,000 and 4,000 brushes are compiled on 1, 2 and 4
// threads with the default light and with -extra -bounce 1, printing each stage's time.
// The compiled map is then loaded by the brush model loader, against the baseline of
// reading the same file through the file system in the same run.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "render/render.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Plain room mazes by their nominal brush count.
struct MazeSize {
    int brushes, nx, ny;
};
constexpr MazeSize kMazes[] = {{500, 10, 10}, {1000, 14, 14}, {2000, 20, 20}, {4000, 28, 29}};

std::string CompilerPath() {
    if (const char* env = std::getenv("VRENK_BSP")) return env;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vrenk-bsp").string();
}

// Removes the generated files when the program ends.
struct WorkCleanup {
    std::string dir;
    ~WorkCleanup() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
} work_cleanup;

const std::string& WorkDir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/vrenk-bench-bsp-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    work_cleanup.dir = dir;
    int brushes = 0;
    std::string map = test_assets::RoomMazeMap(10, 10, true, &brushes);
    test_assets::WriteBytes(dir + "/rooms.map", std::vector<uint8_t>(map.begin(), map.end()));
    test_assets::WriteBytes(dir + "/test.wad", test_assets::MakeWad(test_assets::FixtureTextures(), false));
    std::printf("generated map: %d brushes\n", brushes);
    std::string grid = test_assets::PillarGridMap(
        {.count = 45, .spacing = 64, .width = 16, .height = 192, .detail = false, .tall = true, .seed = 7}, &brushes);
    test_assets::WriteBytes(dir + "/grid.map", std::vector<uint8_t>(grid.begin(), grid.end()));
    std::printf("generated pillar grid: %d brushes\n", brushes);
    for (const MazeSize& m : kMazes) {
        std::string maze = test_assets::RoomMazeMap(m.nx, m.ny, false, &brushes);
        test_assets::WriteBytes(dir + "/maze" + std::to_string(m.brushes) + ".map",
                                std::vector<uint8_t>(maze.begin(), maze.end()));
        std::printf("generated maze of %d x %d rooms: %d brushes\n", m.nx, m.ny, brushes);
    }
    return dir;
}

void Compile(benchmark::State& state, const std::string& options, const std::string& map = "rooms", int threads = 2) {
    const std::string& dir = WorkDir();
    std::string cmd = CompilerPath() + " -threads " + std::to_string(threads) + " " + options + " " + dir + "/" + map + ".map";
    test_assets::RunResult last;
    for (auto _ : state) {
        last = test_assets::Run(cmd);
        if (last.status != 0) {
            state.SkipWithError(("vrenk-bsp failed: " + last.output).c_str());
            return;
        }
    }
    // Phase times of the last run, for the report.
    std::printf("%s", last.output.c_str());
}

void BM_CompileRooms(benchmark::State& state) { Compile(state, ""); }
void BM_CompileRoomsQuick(benchmark::State& state) { Compile(state, "-fast"); }
void BM_CompilePillarGrid(benchmark::State& state) { Compile(state, "", "grid"); }
// Arguments: the maze's nominal brushes, threads, 0 default light / 1 -extra -bounce 1.
void BM_CompileMaze(benchmark::State& state) {
    std::printf("maze %lld brushes, %lld threads, %s\n", static_cast<long long>(state.range(0)),
                static_cast<long long>(state.range(1)), state.range(2) ? "-extra -bounce 1" : "default light");
    Compile(state, state.range(2) ? "-extra -bounce 1" : "", "maze" + std::to_string(state.range(0)),
            static_cast<int>(state.range(1)));
}

// The compiled map in a game directory, with the engine core started over it.
const std::string& LoadSetup() {
    static std::string base;
    if (!base.empty()) return base;
    const std::string& dir = WorkDir();
    base = dir + "/game";
    fs::create_directories(base + "/zk1/maps");
    if (test_assets::Run(CompilerPath() + " -threads 2 -o " + base + "/zk1/maps/rooms.bsp " + dir + "/rooms.map").status)
        std::abort();
    TestEngineOptions options;
    options.memory_size = 256 << 20;
    TestEngine_Start(options);
    COM_Startup(base.c_str());
    Mod_Startup();
    return base;
}

void BM_ReadMapFile(benchmark::State& state) {
    LoadSetup();
    for (auto _ : state) {
        uint8_t* data = FS_LoadToTemp("maps/rooms.bsp");
        benchmark::DoNotOptimize(data);
        if (!data) state.SkipWithError("no map");
    }
}

void BM_LoadMap(benchmark::State& state) {
    LoadSetup();
    for (auto _ : state) {
        int mark = Hunk_GetLowMark();
        Model* m = Mod_FindKnown("maps/rooms.bsp");
        m->needs_load = true;
        Mod_NumForName(m, true);
        benchmark::DoNotOptimize(m->numsurfaces);
        Hunk_FreeToLowMark(mark);
    }
}

}  // namespace

BENCHMARK(BM_CompileRooms)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CompileRoomsQuick)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CompilePillarGrid)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CompileMaze)
    ->ArgsProduct({{500, 1000, 2000, 4000}, {1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ReadMapFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
