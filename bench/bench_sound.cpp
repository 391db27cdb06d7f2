// The mixer's cost per channel on the fake ring: 0, 8, 32 and 128 looping
// dynamic channels, with and without 384 looping static ones (each its own
// effect, so none is merged away), stored as 16-bit or (loadas8bit) 8-bit
// samples. Each iteration mixes one second of audio in game frames of 1050
// frames (S_Frame: spatialization, the static merge, painting, the transfer).
// In the same run, sox mixes the same one-second files (`sox -m`) to the same
// output format (22050 Hz, 16-bit stereo); its processor time for the mixing
// (its start-up taken out) is reported beside the mixer's processor time.
#include "console/console.h"
#include "sound/sound.h"
#include "sound/wav_files.h"
#include "support/engine_fixture.h"

#include "alloc_count.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 22050;
constexpr int kMaxDynamic = 128;
constexpr int kStatics = 384;
constexpr int kFrameStep = 1050;  // one game frame at 21 frames a second

// One-second looping sines of different pitches, written once per process.
const std::string& Base() {
    static std::string base;
    if (!base.empty()) return base;
    char dir[] = "/tmp/vrenk-bench-sound-XXXXXX";
    if (!mkdtemp(dir)) abort();
    base = dir;
    fs::create_directories(base + "/zk1/sound/bench");
    for (int i = 0; i < kMaxDynamic + kStatics; ++i) {
        wav_files::Wav w;
        w.samples = wav_files::Sine(kRate, 110 + 3 * i, kRate, 12000);
        w.cue = 0;
        char name[128];
        snprintf(name, sizeof name, "%s/zk1/sound/bench/s%03d.wav", base.c_str(), i);
        wav_files::Write(name, wav_files::Make(w));
    }
    return base;
}

std::string SampleName(int i) {
    char name[64];
    snprintf(name, sizeof name, "bench/s%03d.wav", i);
    return name;
}

// Processor milliseconds of sox's mixing of `dynamic` + `statics` of the files
// into one 22050 Hz 16-bit stereo WAV, the way the mixer is timed: its run on
// the whole second less its run on the same files cut to one sample, which
// holds the start-up, the opening of every file and the header writing but no
// mixing. Measured once per pair, the best of five runs of each.
double SoxMilliseconds(int dynamic, int statics) {
    static std::map<std::pair<int, int>, double> measured;
    auto key = std::make_pair(dynamic, statics);
    if (auto it = measured.find(key); it != measured.end()) return it->second;
    int count = dynamic + statics;
    double ms = 0;
    if (count >= 2) {
        std::string cmd = "sox -m";
        for (int i = 0; i < dynamic; ++i) cmd += " " + Base() + "/zk1/sound/" + SampleName(i);
        for (int i = 0; i < statics; ++i) cmd += " " + Base() + "/zk1/sound/" + SampleName(kMaxDynamic + i);
        cmd += " -r 22050 -b 16 -c 2 " + Base() + "/sox_out.wav";
        auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        auto best = [&](const std::string& line) {
            double least = -1;
            for (int run = 0; run < 5; ++run) {
                struct rusage before, after;
                getrusage(RUSAGE_CHILDREN, &before);
                if (system(line.c_str()) != 0) return -1.0;
                getrusage(RUSAGE_CHILDREN, &after);
                double cpu = 1000 * (seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                                     seconds(before.ru_stime));
                if (least < 0 || cpu < least) least = cpu;
            }
            return least;
        };
        double whole = best(cmd + " 2>/dev/null");
        double start_up = best(cmd + " trim 0 1s 2>/dev/null");
        if (whole < 0 || start_up < 0) return -1;
        ms = whole > start_up ? whole - start_up : 0;
    }
    measured[key] = ms;
    return ms;
}

// Processor time of this thread, in seconds.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_Mix(benchmark::State& state) {
    int dynamic = static_cast<int>(state.range(0));
    int statics = static_cast<int>(state.range(1));
    bool eight_bit = state.range(2) == 8;
    TestEngineOptions options;
    options.args = {"-simsound"};
    options.memory_size = 96 << 20;
    TestEngine_Start(options);
    COM_Startup(Base().c_str());
    S_InitSystem(options.memory_size);
    S_SetListenerContext(1, false, nullptr, nullptr);
    if (eight_bit) Cvar_Set("loadas8bit", "1");

    vec3_t listener = {0, 0, 0}, forward = {0, 1, 0}, right = {1, 0, 0}, up = {0, 0, 1};
    for (int i = 0; i < statics; ++i) {
        vec3_t at = {static_cast<float>(i % 20) * 10 - 100, 50, 0};
        S_AddStaticSound(S_Precache(SampleName(kMaxDynamic + i).c_str()), at, 200, 64);
    }
    for (int i = 0; i < dynamic; ++i) {
        vec3_t at = {static_cast<float>(i % 16) * 20 - 160, 100, 0};
        S_PlaySound(100 + i, 1, S_Precache(SampleName(i).c_str()), at, 0.8f, 1.0f);
    }
    S_Frame(listener, forward, right, up);
    int audible = 0;
    for (int i = 0; i < S_State().total_channels; ++i) {
        const Channel& ch = S_Channels()[i];
        audible += ch.sfx && (ch.leftvol || ch.rightvol);
    }
    if (audible != dynamic + statics) state.SkipWithError("not every channel is audible");

    int position = S_State().shm->samplepos;
    long allocations = Bench_AllocationCount();
    auto start = std::chrono::steady_clock::now();
    double cpu_start = ThreadSeconds();
    for (auto _ : state) {
        for (int f = 0; f < kRate; f += kFrameStep) {
            position += kFrameStep * 2;
            SNDDMA_SetFakePosition(position);
            S_Frame(listener, forward, right, up);
        }
    }
    double elapsed_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    double cpu_ms = (ThreadSeconds() - cpu_start) * 1000;
    allocations = Bench_AllocationCount() - allocations;
    // Each iteration is one second of audio.
    double seconds_mixed = static_cast<double>(state.iterations());
    state.counters["mix_ms_per_audio_s"] = elapsed_ns / seconds_mixed * 1e-6;
    // The figure to set beside sox's, timed the same way: processor time of the mixing.
    state.counters["mix_cpu_ms_per_audio_s"] = cpu_ms / seconds_mixed;
    int channels = dynamic + statics;
    if (channels > 0) state.counters["ns_per_channel_frame"] = elapsed_ns / (seconds_mixed * channels * kRate);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (!eight_bit) state.counters["sox_ms_per_audio_s"] = SoxMilliseconds(dynamic, statics);
    S_CloseSystem();
    TestEngine_Stop();
}

BENCHMARK(BM_Mix)
    ->ArgNames({"dynamic", "static", "bits"})
    ->ArgsProduct({{0, 8, 32, 128}, {0, kStatics}, {16, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
