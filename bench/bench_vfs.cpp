// File look-up across 1, 8 and 32 packs of 2048 files (a hit in the pack
// searched last, at the end of its directory, and a miss) against the baseline
// of a single loose directory; and zone allocation with 10 against 5000 live blocks.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPackFiles = MAX_FILES_IN_PACK;
constexpr int kMaxPacks = 32;

std::string Name(int pack, int file) {
    char name[64];
    snprintf(name, sizeof name, "maps/pack%02d/file%04d.dat", pack, file);
    return name;
}

void PutLong(std::string& out, int32_t v) {
    char b[4];
    memcpy(b, &v, 4);
    out.append(b, 4);
}

// Builds the packs and the loose directory once per process.
const std::string& Base() {
    static std::string base;
    if (!base.empty()) return base;
    char dir[] = "/tmp/vrenk-bench-vfs-XXXXXX";
    if (!mkdtemp(dir)) abort();
    base = dir;
    fs::create_directories(base + "/zk1");
    for (int p = 0; p < kMaxPacks; ++p) {
        std::string data, directory;
        for (int f = 0; f < kPackFiles; ++f) {
            std::string name = Name(p, f);
            name.resize(56, '\0');
            directory += name;
            PutLong(directory, 12 + static_cast<int32_t>(data.size()));
            PutLong(directory, 4);
            data += "data";
        }
        std::string image = "PACK";
        PutLong(image, 12 + static_cast<int32_t>(data.size()));
        PutLong(image, static_cast<int32_t>(directory.size()));
        image += data + directory;
        char path[64];
        snprintf(path, sizeof path, "/p%02d.pak", p);
        FILE* f = fopen((base + path).c_str(), "wb");
        fwrite(image.data(), 1, image.size(), f);
        fclose(f);
    }
    fs::create_directories(base + "/loose/maps/pack00");
    for (int f = 0; f < kPackFiles; ++f) {
        FILE* out = fopen((base + "/loose/" + Name(0, f)).c_str(), "wb");
        fputs("data", out);
        fclose(out);
    }
    std::atexit([] { fs::remove_all(base); });
    return base;
}

// Starts the file system with `packs` packs (p00 searched last) or, for 0, the loose directory.
void StartSearchPath(int packs) {
    const std::string& base = Base();
    TestEngineOptions options;
    options.memory_size = 64 << 20;
    options.args = {"-path"};
    if (packs == 0) options.args.push_back(base + "/loose");
    for (int p = 0; p < packs; ++p) {
        char path[64];
        snprintf(path, sizeof path, "/p%02d.pak", p);
        options.args.push_back(base + path);
    }
    TestEngine_Start(options);
    COM_Startup(base.c_str());
}

void Lookup(benchmark::State& state, int packs, bool hit) {
    StartSearchPath(packs);
    const std::string name = hit ? Name(0, kPackFiles - 1) : "maps/none.bsp";
    for (auto _ : state) {
        int handle;
        int length = FS_OpenHandle(name.c_str(), &handle);
        if (length >= 0) FS_CloseFile(handle);
        benchmark::DoNotOptimize(length);
        if ((length >= 0) != hit) state.SkipWithError("unexpected look-up result");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    TestEngine_Stop();
}

void BM_LooseDirectoryHit(benchmark::State& state) { Lookup(state, 0, true); }
void BM_LooseDirectoryMiss(benchmark::State& state) { Lookup(state, 0, false); }
void BM_PacksHitInLast(benchmark::State& state) { Lookup(state, static_cast<int>(state.range(0)), true); }
void BM_PacksMiss(benchmark::State& state) { Lookup(state, static_cast<int>(state.range(0)), false); }

BENCHMARK(BM_LooseDirectoryHit);
BENCHMARK(BM_LooseDirectoryMiss);
BENCHMARK(BM_PacksHitInLast)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_PacksMiss)->Arg(1)->Arg(8)->Arg(32);

// One allocation and free with `live` other blocks in the zone; the whole zone is
// checked on every allocation, so the cost grows with the number of blocks.
void BM_ZoneMallocFree(benchmark::State& state) {
    TestEngineOptions options;
    options.memory_size = 16 << 20;
    TestEngine_Start(options);
    std::vector<void*> live;
    for (int i = 0; i < state.range(0); ++i) live.push_back(Z_Malloc(32));
    for (auto _ : state) {
        void* p = Z_Malloc(64);
        benchmark::DoNotOptimize(p);
        Z_Free(p);
    }
    for (void* p : live) Z_Free(p);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    TestEngine_Stop();
}

BENCHMARK(BM_ZoneMallocFree)->Arg(10)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
