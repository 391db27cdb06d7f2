// Interpreter speed: the benchmark program bench_vm.vr, compiled by vrenkc and
// run by the interpreter, against the same algorithm in Lua 5.4 (bench_vm.lua,
// skipped when lua5.4 is not installed); and compiling 20,000 lines of source.
// Three loops: arithmetic with locals, fields and a call ("work"), the way game
// programs are written with globals, fields through self and a builtin call
// each iteration ("game"), and recursive calls ("fib"). The "vm/lua" counters
// are the time ratios of the two runs.
#include "host/host.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"
#include "vrenkc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Engine calls per measured run, so that each run (of the VM and of Lua) lasts
// more than 100 ms: shorter ones let the machine's noise decide the ratio.
constexpr int kWorkCalls = 1200;
constexpr int kGameCalls = 1600;
constexpr int kFibCalls = 2400;
constexpr int kIterations = 4000;  // loop iterations per call (below the statement budget)
constexpr int kFib = 17;

std::string ReadBenchFile(const char* name) {
    std::ifstream in(std::string(VRENK_BENCH_DIR) + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets the program's float global `name`.
void SetGlobalFloat(const char* name, float value) {
    if (Definition* d = ED_GlobalByName(name)) pr_globals[d->ofs] = value;
}

// The entity the loops run on, its velocity field as the Lua script's.
Edict* BenchEntity() {
    Edict* e = ED_Alloc();
    if (Definition* d = ED_FieldByName("vel")) Vec_Set(reinterpret_cast<float*>(e->v) + d->ofs, 1, 2, 3);
    return e;
}

void LoadBenchProgram() {
    static bool started = false;
    static std::vector<uint8_t> image;
    static int mark;  // level memory starts here
    if (!started) {
        TestEngineOptions options;
        options.memory_size = 32 << 20;
        TestEngine_Start(options);
        maxclients = 1;
        vrenkc::Result r = vrenkc::Compile({{"bench_vm.vr", ReadBenchFile("bench_vm.vr")}}, {});
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.Format().c_str());
            std::abort();
        }
        image = r.image;
        mark = Hunk_GetLowMark();
        started = true;
        PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "bench_vm.dat");
        ED_AllocEntityArray();
        // The game loop's builtin, as the engine's own floor.
        PR_SetBuiltin(37, [] { PR_ReturnFloat(std::floor(PR_ParmFloat(0))); });
        SetGlobalFloat("frame_step", 0.01f);
    }
    (void)mark;
}

// Seconds of processor time that Lua reports for `calls` runs of the mode, or
// a negative number when lua5.4 is missing.
double RunLua(const char* mode, int calls, int n) {
    std::string cmd = "lua5.4 " + std::string(VRENK_BENCH_DIR) + "/bench_vm.lua " + std::to_string(calls) + " " +
                      std::to_string(n) + " " + mode + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double seconds = -1, result = 0;
    if (std::fscanf(p, "%lf %lf", &seconds, &result) != 2) seconds = -1;
    if (pclose(p) != 0) return -1;
    return seconds;
}

// Processor time of this thread, as Lua's os.clock() measures its own.
double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds of one measured VM run of `function` (`calls` engine calls).
double TimeVm(const char* function, float parm, int calls) {
    LoadBenchProgram();
    int f = ED_FunctionIndex(ED_FunctionByName(function));
    Edict* e = BenchEntity();
    pr_global_struct->self = EDICT_TO_PROG(e);
    for (int c = 0; c < calls; ++c) {  // warm-up, as the Lua script does
        pr_globals[OFS_PARM0] = parm;
        PR_ExecuteProgram(f);
    }
    double start = CpuSeconds();
    for (int c = 0; c < calls; ++c) {
        pr_globals[OFS_PARM0] = parm;
        PR_ExecuteProgram(f);
    }
    return CpuSeconds() - start;
}

void BM_VmWork(benchmark::State& state) {
    LoadBenchProgram();
    int work = ED_FunctionIndex(ED_FunctionByName("work"));
    Edict* e = BenchEntity();
    pr_global_struct->self = EDICT_TO_PROG(e);
    for (auto _ : state) {
        for (int c = 0; c < kWorkCalls; ++c) {
            pr_globals[OFS_PARM0] = kIterations;
            PR_ExecuteProgram(work);
        }
        benchmark::DoNotOptimize(pr_globals[OFS_RETURN]);
    }
    state.SetItemsProcessed(state.iterations() * kWorkCalls * kIterations);
}
BENCHMARK(BM_VmWork)->Unit(benchmark::kMillisecond);

void BM_VmGame(benchmark::State& state) {
    LoadBenchProgram();
    int game = ED_FunctionIndex(ED_FunctionByName("game"));
    Edict* e = BenchEntity();
    pr_global_struct->self = EDICT_TO_PROG(e);
    for (auto _ : state) {
        for (int c = 0; c < kGameCalls; ++c) {
            pr_globals[OFS_PARM0] = kIterations;
            PR_ExecuteProgram(game);
        }
        benchmark::DoNotOptimize(pr_globals[OFS_RETURN]);
    }
    state.SetItemsProcessed(state.iterations() * kGameCalls * kIterations);
}
BENCHMARK(BM_VmGame)->Unit(benchmark::kMillisecond);

void BM_VmFib(benchmark::State& state) {
    LoadBenchProgram();
    int fib = ED_FunctionIndex(ED_FunctionByName("fib"));
    for (auto _ : state) {
        for (int c = 0; c < kFibCalls; ++c) {
            pr_globals[OFS_PARM0] = kFib;
            PR_ExecuteProgram(fib);
        }
        benchmark::DoNotOptimize(pr_globals[OFS_RETURN]);
    }
}
BENCHMARK(BM_VmFib)->Unit(benchmark::kMillisecond);

// Lua's best of its runs of `mode` against the VM's best of as many runs of the
// same function, each run the same number of engine calls.
void CompareWithLua(benchmark::State& state, const char* mode, int calls, int n) {
    double lua = 1e9, vm = 1e9;
    for (auto _ : state) {
        double s = RunLua(mode, calls, n);
        if (s < 0) {
            state.SkipWithError("lua5.4 is not installed");
            return;
        }
        state.SetIterationTime(s);
        lua = std::min(lua, s);
    }
    // The VM's best of as many runs, taken apart from the Lua processes.
    for (int i = 0; i < 10; ++i) vm = std::min(vm, TimeVm(mode, static_cast<float>(n), calls));
    state.counters["vm/lua"] = vm / lua;  // best of each, processor time
    state.counters["vm_ms"] = vm * 1000;
    state.counters["lua_ms"] = lua * 1000;
}

void BM_LuaWork(benchmark::State& state) { CompareWithLua(state, "work", kWorkCalls, kIterations); }
BENCHMARK(BM_LuaWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_LuaGame(benchmark::State& state) { CompareWithLua(state, "game", kGameCalls, kIterations); }
BENCHMARK(BM_LuaGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_LuaFib(benchmark::State& state) { CompareWithLua(state, "fib", kFibCalls, kFib); }
BENCHMARK(BM_LuaFib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 20,000 lines: many small functions with locals, fields, loops and calls.
void BM_Compile20kLines(benchmark::State& state) {
    std::string src = "field float f_a; field vector f_v;\nfloat helper(float x) { return x + 1; }\n";
    int lines = 2;
    for (int i = 0; lines < 20000; ++i) {
        src += "float fn" + std::to_string(i) + "(float a, vector v) {\n"
               "    float s = 0, k;\n"
               "    for (k = 0; k < a; k++) {\n"
               "        s = s + helper(k) * v.x;\n"
               "        if (self.f_a > s && k != 3) self.f_v = self.f_v + v * 0.5;\n"
               "        else self.f_a = s - (\"text\" == \"other\");\n"
               "    }\n"
               "    return s;\n"
               "}\n";
        lines += 9;
    }
    for (auto _ : state) {
        vrenkc::Result r = vrenkc::Compile({{"big.vr", src}}, {});
        if (!r.ok) {
            state.SkipWithError(r.error.Format().c_str());
            return;
        }
        benchmark::DoNotOptimize(r.image.data());
    }
    state.counters["lines"] = lines;
}
BENCHMARK(BM_Compile20kLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
