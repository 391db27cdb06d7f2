// The output end to end: SDL's disk audio driver writes what the device plays
// to a file, and sox (another program) measures it: a `play` of a known sample
// comes out at its level, on the side it was placed, for as long as it ran.
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "sound/wav_files.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace {

// The output of a shell command.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), static_cast<int>(buf.size()), p)) out += buf.data();
    pclose(p);
    return out;
}

// A number from sox's `stat` report.
double Stat(const std::string& report, const std::string& field) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(field + ":\\s*(-?[0-9.]+)"))) return -1;
    return std::stod(m[1]);
}

TEST(DiskOutput, PlayedSampleReachesTheFile) {
    std::string dir = [] {
        TestEngineOptions options;
        options.memory_size = 32 << 20;
        TestEngine_Start(options);
        return TestEngine_TempDir();
    }();
    std::string raw = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    host_startup.memsize = 32 << 20;
    host_dedicated = false;
    std::filesystem::create_directories(dir + "/zk1/sound/test");
    wav_files::Wav w;
    w.samples = wav_files::Sine(11025, 441, 22050, 16000);  // half a second
    wav_files::Write(dir + "/zk1/sound/test/sine.wav", wav_files::Make(w));
    COM_Startup(dir.c_str());
    Plat_SetBackend(&plat_sdl);
    S_InitSystem(32 << 20);
    Plat_SetBackend(nullptr);
    SoundState s = S_State();
    ASSERT_TRUE(s.started) << TestEngine_Output();
    ASSERT_FALSE(s.fakedma);
    EXPECT_NE(TestEngine_Output().find("SDL audio initialized (driver disk)\n"), std::string::npos) << TestEngine_Output();
    Plat_SetBackend(&plat_sdl);

    // The listener faces +y; the sound is ahead and to the right.
    S_SetListenerContext(1, false, nullptr, nullptr);
    vec3_t origin = {0, 0, 0}, forward = {0, 1, 0}, right = {1, 0, 0}, up = {0, 0, 1};
    S_Frame(origin, forward, right, up);
    TestEngine_Run("play test/sine\n");
    const Channel& ch = S_Channels()[SND_FIRST_DYNAMIC];
    ASSERT_NE(ch.sfx, nullptr);
    EXPECT_EQ(ch.leftvol, ch.rightvol) << "play puts the sound at the listener";
    // Move it to the right for a clear difference between the ears.
    S_Channels()[SND_FIRST_DYNAMIC].origin[0] = 300;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
        S_Frame(origin, forward, right, up);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The volumes the sound had while it played: spatialized at (300, 0, 0).
    Channel probe{};
    probe.origin[0] = 300;
    probe.master_vol = 255;
    probe.dist_mult = 1.0f / SOUND_NOMINAL_CLIP_DIST;
    probe.entnum = 345;
    SND_Spatialize(&probe, origin, right, 1, 2);
    S_CloseSystem();
    Plat_SetBackend(nullptr);
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    ASSERT_TRUE(std::filesystem::exists(raw));
    auto bytes = std::filesystem::file_size(raw);
    EXPECT_EQ(bytes % 4, 0u) << "whole frames of two 16-bit channels";
    std::string format = "sox -t raw -r 22050 -e signed-integer -b 16 -c 2 " + raw + " -n ";
    std::string both = CommandOutput(format + "stat 2>&1");
    std::string left = CommandOutput(format + "remix 1 stat 2>&1");
    std::string rightch = CommandOutput(format + "remix 2 stat 2>&1");
    double seconds = Stat(both, "Length \\(seconds\\)");
    EXPECT_GE(seconds, 0.9) << both;
    EXPECT_LE(seconds, 2.5) << both;
    int peak = *std::max_element(w.samples.begin(), w.samples.end());
    int factor = static_cast<int>(0.7 * 256);
    double want_right = (((peak * probe.rightvol) >> 8) * factor >> 8) / 32768.0;
    double want_left = (((peak * probe.leftvol) >> 8) * factor >> 8) / 32768.0;
    EXPECT_NEAR(Stat(rightch, "Maximum amplitude"), want_right, 0.002) << rightch;
    EXPECT_NEAR(Stat(left, "Maximum amplitude"), want_left, 0.002) << left;
    EXPECT_EQ(probe.leftvol, 0) << "a sound straight to the right is silent on the left";
    // Half a second of sine in the run, the rest silence.
    double rms = Stat(rightch, "RMS     amplitude");
    double expect_rms = want_right / std::sqrt(2.0) * std::sqrt(0.5 / seconds);
    EXPECT_NEAR(rms, expect_rms, expect_rms * 0.15) << rightch;
    TestEngine_Stop();
}

// A device that will not open says which driver failed and why, and what to try.
TEST(DiskOutput, ADeviceThatFailsSaysWhy) {
    TestEngineOptions options;
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    const std::string dir = TestEngine_TempDir();
    COM_Startup(dir.c_str());
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    Plat_SetBackend(&plat_sdl);
    S_InitSystem(32 << 20);
    S_CloseSystem();
    Plat_SetBackend(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string out = TestEngine_Output();
    EXPECT_NE(out.find("SDL audio could not open the sound device"), std::string::npos) << out;
    EXPECT_NE(out.find("nosuchdriver"), std::string::npos) << out;
    EXPECT_EQ(out.find("DirectSound"), std::string::npos) << out;
    EXPECT_EQ(out.find("waveOut"), std::string::npos) << out;
    TestEngine_Stop();
}

}  // namespace
