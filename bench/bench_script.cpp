// Script throughput in lines per second: `echo`, alias expansion, `set`, and a
// `doif`/`inc` loop, each against the baseline of `#` comment lines in the same
// run; and `echo` with the -condebug log on against off.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

}  // namespace

BENCHMARK(BM_Comment)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Echo)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Alias)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Set)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoifInc)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EchoCondebug)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
