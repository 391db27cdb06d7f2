// Script throughput in lines per second: `echo`, alias expansion, `set`, and a
// `doif`/`inc` loop, each against the baseline of `#` comment lines in the same
// run; `echo` with the -condebug log on against off; and script files of
// 50,000 and 200,000 lines run through `exec`.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int kChunkBytes = CBUF_SIZE - 256;  // one buffer load of lines

// Starts the console with the scripting commands over a temporary game
// directory (removed by TestEngine_Stop); prints go nowhere but the rows (and
// the log when asked).
void StartConsole(bool condebug) {
    TestEngineOptions options;
    options.console = false;
    if (condebug) options.args = {"-condebug"};
    TestEngine_Start(options);
    COM_Startup(TestEngine_TempDir().c_str());
    Con_Start();
    Con_SetPrintHook(nullptr);
    developer.value = 0;
}

// A buffer load of `lines` repeated; returns the number of script lines in it.
int Chunk(const std::string& lines, std::string* out) {
    out->clear();
    while (out->size() + lines.size() < static_cast<size_t>(kChunkBytes)) *out += lines;
    int count = 0;
    for (char c : *out) count += c == '\n';
    return count;
}

void RunLines(benchmark::State& state, const char* setup, const std::string& line, bool condebug = false) {
    StartConsole(condebug);
    TestEngine_Run(setup);
    std::string chunk;
    int lines = Chunk(line, &chunk);
    for (auto _ : state) {
        Cbuf_AddText(chunk.c_str());
        Cbuf_Run();
    }
    state.SetItemsProcessed(state.iterations() * lines);

    // One more load, watched: a load that overflowed or hit the per-frame line
    // cap would have measured less than it claims.
    static bool warned;
    warned = false;
    Con_SetPrintHook([](const char* text) {
        if (std::strstr(text, "overflow") || std::strstr(text, "Cbuf_") || std::strstr(text, "Unknown")) warned = true;
    });
    Cbuf_AddText(chunk.c_str());
    Cbuf_Run();
    Con_SetPrintHook(nullptr);
    if (warned) state.SkipWithError("the script did not run as written");
    TestEngine_Stop();
}

void BM_Comment(benchmark::State& state) { RunLines(state, "", "# a comment line\n"); }
void BM_Echo(benchmark::State& state) { RunLines(state, "", "echo hello world\n"); }
// Each line expands to one more; the name is long enough that a load stays
// under the per-frame line cap.
void BM_Alias(benchmark::State& state) { RunLines(state, "alias expand_my_alias \"# expanded\"\n", "expand_my_alias\n"); }
void BM_Set(benchmark::State& state) { RunLines(state, "set v 0\n", "set v 1\nset v 2\n"); }
void BM_DoifInc(benchmark::State& state) {
    // Four lines per pass: the test, the increment, the end and a wrap-around reset.
    RunLines(state, "set v 0\n", "doif v < 1000\ninc v\nendif\ndoif v >= 1000\nset v 0\nendif\n");
}
void BM_EchoCondebug(benchmark::State& state) { RunLines(state, "", "echo hello world\n", true); }

// A script file of `lines` lines run by `exec`, frame after frame (the
// per-frame line budget) until its last line has run: the time per line stays
// the same whatever the script's size when exec reads it in linear time.
void BM_ExecScript(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    StartConsole(false);
    TestEngine_Run("set v 0\nset done 0\n");
    std::string script;
    for (int i = 1; i < lines; ++i) script += "set v " + std::to_string(i) + "\n";
    script += "set done 1\n";
    {
        std::filesystem::create_directories(fs_gamedir);
        std::string path = std::string(fs_gamedir) + "/big.cfg";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(script.data(), 1, script.size(), f) != script.size()) {
            if (f) std::fclose(f);
            state.SkipWithError("could not write the script");
            TestEngine_Stop();
            return;
        }
        std::fclose(f);
    }
    long frames = 0;
    for (auto _ : state) {
        Cvar_Set("done", "0");
        Cbuf_AddText("exec big.cfg\n");
        for (int frame = 0; frame < 100000 && Cvar_GetNumber("done") == 0; ++frame) {
            Cbuf_Run();
            ++frames;
        }
        if (Cvar_GetNumber("done") == 0 || Cvar_GetNumber("v") != lines - 1) {
            state.SkipWithError("the script did not run whole");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    TestEngine_Stop();
}

}  // namespace

BENCHMARK(BM_ExecScript)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Comment)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Echo)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Alias)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Set)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoifInc)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EchoCondebug)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
