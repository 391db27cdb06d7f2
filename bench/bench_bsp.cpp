// Map compiler and map loader speed. A generated level of 2,000 brushes (a grid of
// rooms joined by doorways, each with pillars, crates and steps as detail brushes) is
// compiled by vrenk-bsp with light and visibility on 2 threads, in full and quick modes;
// so is an open room holding a 45 x 45 grid of structural pillars (2,031 brushes), the
// hard case for visibility, where most portals see far across open space.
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

struct MapWriter {
    std::string text;
    int brushes = 0;
    // An axis-aligned box brush; faces given by three points clockwise from outside.
    void Box(int x0, int y0, int z0, int x1, int y1, int z1, const char* tex) {
        char b[1024];
        std::snprintf(b, sizeof b,
                      "{\n( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                      "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                      "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                      "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                      "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                      "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n}\n",
                      x0, y0, z1, x0, y1, z1, x1, y0, z1, tex, x0, y0, z0, x1, y0, z0, x0, y1, z0, tex, x0, y0, z0,
                      x0, y1, z0, x0, y0, z1, tex, x1, y0, z0, x1, y0, z1, x1, y1, z0, tex, x0, y0, z0, x0, y0, z1,
                      x1, y0, z0, tex, x0, y1, z0, x1, y1, z0, x0, y1, z1, tex);
        text += b;
        brushes++;
    }
};

constexpr int kRooms = 10;   // per side
constexpr int kRoom = 512;   // units
constexpr int kHeight = 192;
constexpr int kWall = 16;

// About 2,000 brushes: 100 rooms of 15 detail brushes and the walls between them.
std::string RoomsMap(int* brush_count) {
    MapWriter world, detail;
    const int n = kRooms, s = kRoom, h = kHeight, w = kWall / 2;
    world.Box(-kWall, -kWall, -kWall, n * s + kWall, n * s + kWall, 0, "wall");
    world.Box(-kWall, -kWall, h, n * s + kWall, n * s + kWall, h + kWall, "wall");
    unsigned seed = 12345;
    auto rnd = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
    };
    for (int i = 0; i <= n; i++)
        for (int j = 0; j < n; j++) {
            // A wall across x = i * s for the room row j, with a doorway inside the map.
            int x = i * s, y0 = j * s, y1 = (j + 1) * s, xa = i ? x - w : -kWall, xb = i < n ? x + w : x + kWall;
            if (i > 0 && i < n) {
                world.Box(xa, y0, 0, xb, y0 + s / 2 - 64, h, "wall");
                world.Box(xa, y0 + s / 2 + 64, 0, xb, y1, h, "wall");
                world.Box(xa, y0 + s / 2 - 64, 128, xb, y0 + s / 2 + 64, h, "wall");
            } else {
                world.Box(xa, y0, 0, xb, y1, h, "wall");
            }
            int y = i * s, x0 = j * s + w, x1 = (j + 1) * s - w, ya = i ? y - w : -kWall, yb = i < n ? y + w : y + kWall;
            if (i > 0 && i < n && (i + j) % 2 == 0) {
                world.Box(x0, ya, 0, x0 + s / 2 - 72, yb, h, "wall");
                world.Box(x0 + s / 2 + 56, ya, 0, x1, yb, h, "wall");
                world.Box(x0 + s / 2 - 72, ya, 128, x0 + s / 2 + 56, yb, h, "wall");
            } else {
                world.Box(x0, ya, 0, x1, yb, h, "wall");
            }
        }
    std::string lights;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int ox = i * s, oy = j * s;
            for (int px : {96, s - 128})
                for (int py : {96, s - 128}) detail.Box(ox + px, oy + py, 0, ox + px + 32, oy + py + 32, h, "crate");
            for (int k = 0; k < 7; k++) {
                int cx = ox + 160 + rnd(10) * 16, cy = oy + 160 + rnd(10) * 16;
                detail.Box(cx, cy, 0, cx + 32, cy + 32, 32 + 16 * rnd(3), "crate");
            }
            for (int k = 0; k < 4; k++) detail.Box(ox + 32, oy + 200 + k * 24, 0, ox + 96, oy + 224 + k * 24, 16 * (k + 1), "crate");
            char l[128];
            std::snprintf(l, sizeof l, "{\n\"classname\" \"light\"\n\"origin\" \"%d %d 150\"\n\"light\" \"350\"\n}\n",
                          ox + s / 2, oy + s / 2);
            lights += l;
        }
    *brush_count = world.brushes + detail.brushes;
    return "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + world.text + "}\n" +
           "{\n\"classname\" \"func_detail\"\n" + detail.text + "}\n" +
           "{\n\"classname\" \"info_player_start\"\n\"origin\" \"256 256 24\"\n}\n" + lights;
}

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
    std::string map = RoomsMap(&brushes);
    test_assets::WriteBytes(dir + "/rooms.map", std::vector<uint8_t>(map.begin(), map.end()));
    test_assets::WriteBytes(dir + "/test.wad", test_assets::MakeWad(test_assets::FixtureTextures(), false));
    std::printf("generated map: %d brushes\n", brushes);
    std::string grid = test_assets::PillarGridMap(
        {.count = 45, .spacing = 64, .width = 16, .height = 192, .detail = false, .tall = true, .seed = 7}, &brushes);
    test_assets::WriteBytes(dir + "/grid.map", std::vector<uint8_t>(grid.begin(), grid.end()));
    std::printf("generated pillar grid: %d brushes\n", brushes);
    return dir;
}

void Compile(benchmark::State& state, const char* options, const char* map = "rooms") {
    const std::string& dir = WorkDir();
    std::string cmd = CompilerPath() + " -threads 2 " + options + " " + dir + "/" + map + ".map";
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
BENCHMARK(BM_ReadMapFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
