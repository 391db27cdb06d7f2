// Sound tests: spatialization arithmetic, WAV loading and its refusals, the
// mixer on the fake ring (levels, loops, 8- and 16-bit paths, volume), channel
// choice, the console commands, and the music of the virtual CD (remap, loop,
// bgmvolume) over generated WAV and Ogg tracks.
#include "console/console.h"
#include "host/host.h"
#include "sound/sound.h"
#include "sound/wav_files.h"  // tests/sound
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using wav_files::Wav;

// ============================================================================
// Spatialization
// ============================================================================

TEST(Spatialize, VolumesFollowDistanceAndSide) {
    // Expected volumes follow (1 - distance × dist_mult) × master, times 1 + dot for the right ear
    // and 1 - dot for the left, cut to int and held at 0 from below. Straight right at 500 of 1000
    // units: 255 × 0.5 × 2 = 255 and 255 × 0.5 × 0 = 0. At 45 degrees without attenuation: 100 ×
    // 1.7071 = 170 and 100 × 0.2929 = 29.
    struct Case {
        const char* name;
        vec3_t origin;
        float attenuation;
        int master;
        // Entity 1 is the view entity passed to SND_Spatialize below, so a case with entnum 1
        // skips distance and side and gets its master volume in both ears.
        int entnum;
        int output_channels;
        int left, right;
    };
    // Listener at the origin facing +y, right = +x, view entity 1.
    const Case cases[] = {
        {"view entity hears full volume anywhere", {900, 0, 0}, 1, 200, 1, 2, 200, 200},
        {"straight right, half the clip distance", {500, 0, 0}, 1, 255, 7, 2, 0, 255},
        {"straight left, half the clip distance", {-500, 0, 0}, 1, 255, 7, 2, 255, 0},
        {"ahead: both ears alike", {0, 500, 0}, 1, 255, 7, 2, 127, 127},
        {"beyond the clip distance: silent", {0, 1500, 0}, 1, 255, 7, 2, 0, 0},
        {"no attenuation: heard at any distance", {0, 100000, 0}, 0, 100, 7, 2, 100, 100},
        {"double attenuation halves the range", {0, 250, 0}, 2, 200, 7, 2, 100, 100},
        {"mono output: no separation", {500, 0, 0}, 1, 255, 7, 1, 127, 127},
        {"45 degrees to the right", {300, 300, 0}, 0, 100, 7, 2, 29, 170},
    };
    const vec3_t listener = {0, 0, 0};
    const vec3_t right = {1, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel ch{};
        Vec_Copy(c.origin, ch.origin);
        // Distance times this factor is the fraction of volume lost. Attenuation 2 at 250 units
        // loses as much as attenuation 1 at 500, so 200 becomes 100; attenuation 0 loses nothing
        // at any distance.
        ch.dist_mult = c.attenuation / SOUND_NOMINAL_CLIP_DIST;
        ch.master_vol = c.master;
        ch.entnum = c.entnum;
        SND_Spatialize(&ch, listener, right, 1, c.output_channels);
        EXPECT_EQ(ch.leftvol, c.left);
        EXPECT_EQ(ch.rightvol, c.right);
    }
}

// ============================================================================
// The engine with sound on the fake ring
// ============================================================================

class SoundTest : public ::testing::Test {
protected:
    // The temporary directory handed to COM_Startup; game_ is the zk1 directory inside it, where
    // the tests put their sounds and music.
    std::string base_;
    std::string game_;

    void SetUp() override { Start({"-simsound"}); }
    // Music closes first, then the sound output, then the engine under both. Tests that want other
    // arguments call this and Start themselves, and GoogleTest then calls it again for the second
    // engine. It also runs for tests that never called CDAudio_Init.
    void TearDown() override {
        CDAudio_Shutdown();
        S_CloseSystem();
        TestEngine_Stop();
    }

    // Brings up an engine with sound in a fixed order: the directories exist before COM_Startup,
    // and the file system is up before S_InitSystem. The host globals set here are not carried
    // over from an earlier test, so each start begins at host_realtime 1.
    void Start(const std::vector<std::string>& args) {
        TestEngineOptions options;
        options.args = args;
        options.memory_size = 32 << 20;
        TestEngine_Start(options);
        host_startup.memsize = options.memory_size;
        Cvar_RegisterVariable(&developer);
        host_dedicated = false;
        host_realtime = 1;
        base_ = TestEngine_TempDir();
        game_ = base_ + "/zk1";
        std::filesystem::create_directories(game_ + "/sound/test");
        std::filesystem::create_directories(game_ + "/music");
        COM_Startup(base_.c_str());
        S_InitSystem(options.memory_size);
        S_SetListenerContext(1, false, nullptr, nullptr);  // the player is entity 1
        Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
        // Taken after S_InitSystem, so whatever sound startup put on the low hunk lies below the
        // mark.
        host_hunkmark = Hunk_GetLowMark();
    }

    // The name is relative to the sound directory, the same form S_Precache and S_FindName take.
    // Its subdirectory must exist already; Start creates test.
    void WriteSound(const std::string& name, const Wav& w) { wav_files::Write(game_ + "/sound/" + name, wav_files::Make(w)); }

    // The ring's frame `f` (left, right).
    static std::pair<int, int> RingFrame(int f) {
        const DmaBuffer* shm = S_State().shm;
        const auto* ring = reinterpret_cast<const int16_t*>(shm->buffer);
        // samples counts single values, so 32768 of them are 16384 stereo frames, and the mask
        // wraps f because that is a power of two: frame 16389 reads slot 5. A frame can be read
        // back until the mixer has gone 16384 frames further and written over it.
        int at = (f & (shm->samples / 2 - 1)) * 2;
        return {ring[at], ring[at + 1]};
    }

    // Plays the fake device forward: what is due is mixed, `frames` more are
    // "played", and the mixer runs ahead of them again.
    static void Advance(int frames) {
        S_UpdateMix();
        const SoundState s = S_State();
        // The play position counts single samples and a stereo frame has two, so 1000 frames move
        // it by 2000.
        int pos = s.shm->samplepos + frames * 2;
        SNDDMA_SetFakePosition(pos);
        S_UpdateMix();
    }

    // Peak of each channel over ring frames [from, from + count).
    static std::pair<int, int> Peaks(int from, int count) {
        // Absolute values make the troughs of a wave count as much as its crests. The range must
        // already be mixed and not yet overwritten in the ring; an empty range gives {0, 0}.
        int l = 0, r = 0;
        for (int i = 0; i < count; ++i) {
            auto [a, b] = RingFrame(from + i);
            l = std::max(l, std::abs(a));
            r = std::max(r, std::abs(b));
        }
        return {l, r};
    }

    // Searches everything printed since the last TestEngine_ClearOutput, so a test clears first
    // when an earlier message could match.
    bool Printed(const std::string& text) { return TestEngine_Output().find(text) != std::string::npos; }
};

// 32768 samples in two channels are 16384 frames, about 0.74 seconds at 22050 Hz. The 132 channels
// are those below SND_FIRST_STATIC, as no static sound has been added yet. soundinfo shows stereo
// as 1 where shm->channels is 2.
TEST_F(SoundTest, StartsOnTheFakeRing) {
    SoundState s = S_State();
    ASSERT_TRUE(s.started);
    EXPECT_TRUE(s.fakedma);
    ASSERT_NE(s.shm, nullptr);
    EXPECT_EQ(s.shm->speed, 22050);
    EXPECT_EQ(s.shm->samples, 32768);
    EXPECT_EQ(s.shm->channels, 2);
    EXPECT_EQ(s.total_channels, 132);
    EXPECT_TRUE(Printed("Sound sampling rate: 22050\n"));
    TestEngine_ClearOutput();
    TestEngine_Run("soundinfo\n");
    EXPECT_TRUE(Printed("    1 stereo\n32768 samples\n")) << TestEngine_Output();
    EXPECT_TRUE(Printed("  132 total_channels\n"));
}

TEST_F(SoundTest, SineMixesToTheExpectedLevelsLeftAndRight) {
    Wav w;
    w.samples = wav_files::Sine(22050, 441, 22050, 16000);
    WriteSound("test/sine.wav", w);
    Sfx* sfx = S_Precache("test/sine.wav");
    ASSERT_NE(sfx, nullptr);
    // The listener faces +y: a sound 250 units to the right and ahead.
    vec3_t origin = {250, 250, 0}, forward = {0, 1, 0}, right = {1, 0, 0}, up = {0, 0, 1};
    vec3_t zero = {0, 0, 0};
    // The listener's place and right vector must be set before S_PlaySound, or the new sound would
    // be placed against an older listener.
    S_Frame(zero, forward, right, up);
    S_PlaySound(7, 1, sfx, origin, 1.0f, 1.0f);
    S_Frame(zero, forward, right, up);

    const Channel& ch = S_Channels()[SND_FIRST_DYNAMIC];
    ASSERT_EQ(ch.sfx, sfx);
    // dist = 353.6 / 1000; dot = 0.7071.
    EXPECT_EQ(ch.rightvol, static_cast<int>(255 * ((1 - 0.35355339f) * 1.70710678f)));
    // 255 × 0.6464 × 0.2929 gives 48 here, and 255 × 0.6464 × 1.7071 gives 281 on the right: a
    // volume may go above 255 when a near sound is off to one side.
    EXPECT_EQ(ch.leftvol, static_cast<int>(255 * ((1 - 0.35355339f) * 0.29289322f)));
    // 10000 frames pass the window measured below, stay inside the sample's 22050, and do not yet
    // wrap the ring's 16384.
    for (int i = 0; i < 10; ++i) Advance(1000);
    int factor = static_cast<int>(0.7 * 256);  // the default volume
    // Read from the generated samples, because a sampled sine need not hit its nominal 16000
    // exactly.
    int peak = *std::max_element(w.samples.begin(), w.samples.end());
    auto [l, r] = Peaks(2000, 4000);
    // The same two integer steps as the mixer: channel volume first, then the master factor 179,
    // each followed by a shift of 8 that drops the fraction. With a peak of 16000 and volume 48
    // that is 3000, then 2097.
    EXPECT_NEAR(l, ((peak * ch.leftvol) >> 8) * factor >> 8, 1);
    EXPECT_NEAR(r, ((peak * ch.rightvol) >> 8) * factor >> 8, 1);
    EXPECT_GT(r, 2 * l);
}

TEST_F(SoundTest, LoopedSampleRepeatsAtItsLoopPoint) {
    // A ramp: every frame differs, so the ring shows where the sample is.
    Wav w;
    for (int i = 0; i < 1000; ++i) w.samples.push_back(i * 30 - 15000);
    // The loop runs from frame 400 for 600 frames, up to the sample's end at 1000. After the first
    // pass, ring frame 1000 holds sample frame 400 again, and so does ring frame 1600.
    w.cue = 400;
    w.mark_length = 600;
    WriteSound("test/loop.wav", w);
    Sfx* sfx = S_Precache("test/loop.wav");
    ASSERT_NE(sfx, nullptr);
    vec3_t zero = {0, 0, 0};
    S_PlaySound(1, 1, sfx, zero, 1.0f, 1.0f);  // the view entity: full volume
    // 5000 frames cover both repeats checked below without wrapping the ring. The ring indices
    // equal sample indices because the sound is the first thing mixed, from frame 0.
    for (int i = 0; i < 10; ++i) Advance(500);
    for (int k = 0; k < 600; k += 37) {
        SCOPED_TRACE(k);
        EXPECT_EQ(RingFrame(1000 + k), RingFrame(400 + k));
        EXPECT_EQ(RingFrame(1600 + k), RingFrame(400 + k));
    }
    // Tells a return to the loop point from a restart at the beginning: frame 1000 must hold
    // sample 400 (-3000 before volume), not sample 0 (-15000).
    EXPECT_NE(RingFrame(1000), RingFrame(0));
    EXPECT_EQ(S_Channels()[SND_FIRST_DYNAMIC].sfx, sfx) << "a looping sound keeps its channel";
}

TEST_F(SoundTest, EightAndSixteenBitPathsAgree) {
    Wav w16;
    w16.samples = wav_files::Sine(4000, 300, 22050, 20000);
    Wav w8 = w16;
    w8.bits = 8;
    // 8-bit WAV samples are unsigned with silence at 128, so the top byte is shifted up: 20000 >>
    // 8 is 78, stored as 206.
    for (int& s : w8.samples) s = (s >> 8) + 128;
    WriteSound("test/s16.wav", w16);
    WriteSound("test/s8.wav", w8);
    vec3_t zero = {0, 0, 0};

    auto mix = [&](const char* name) {
        // Without this the first sound would still be in the channels and be mixed into the second
        // run.
        S_StopAll(true);
        Sfx* sfx = S_Precache(name);
        EXPECT_NE(sfx, nullptr);
        S_PlaySound(1, 1, sfx, zero, 1.0f, 1.0f);
        // The second run starts where the first left off, so frames are counted from the painted
        // time at the start and not from 0.
        int start = S_State().paintedtime;
        // 5000 frames cover the 3000 read back and leave them in the ring, which holds 16384.
        for (int i = 0; i < 5; ++i) Advance(1000);
        std::vector<int> out;
        for (int f = 0; f < 3000; ++f) out.push_back(RingFrame(start + f).first);
        return out;
    };
    std::vector<int> a = mix("test/s16.wav");
    std::vector<int> b = mix("test/s8.wav");
    ASSERT_EQ(a.size(), b.size());
    // The 8-bit table scales by 31 × 8 / 256 of full volume and keeps the top byte.
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        // The 4% covers the table's scale of 248 / 256, about 3% low. The 200 covers the lost low
        // byte: up to 255, which the default volume of 0.7 brings to about 178.
        ASSERT_NEAR(b[i], a[i], std::abs(a[i]) * 0.04 + 200);
    }
}

TEST_F(SoundTest, VolumeZeroIsSilence) {
    Wav w;
    w.samples = wav_files::Sine(4000, 300, 22050, 20000);
    WriteSound("test/s.wav", w);
    Cvar_Set("volume", "0");
    vec3_t zero = {0, 0, 0};
    S_PlaySound(1, 1, S_Precache("test/s.wav"), zero, 1.0f, 1.0f);
    for (int i = 0; i < 4; ++i) Advance(1000);
    EXPECT_EQ(Peaks(0, 4000), std::make_pair(0, 0));
}

TEST_F(SoundTest, ChannelChoiceAndOffsets) {
    Wav w;
    w.samples = wav_files::Sine(11025, 300, 22050, 8000);
    WriteSound("test/a.wav", w);
    Sfx* sfx = S_Precache("test/a.wav");
    vec3_t here = {10, 0, 0};
    Channel* channels = S_Channels();
    // Counts the dynamic channels in use; ambient channels lie below this range and static ones
    // above it.
    auto used = [&] {
        int n = 0;
        for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) n += channels[i].sfx != nullptr;
        return n;
    };
    // Entity channel 0 never replaces a sound; another slot replaces its own.
    S_PlaySound(5, 0, sfx, here, 1, 1);
    // Same entity, same sound, slot 0: a second channel is taken. The pair on slot 3 below adds
    // just one, since the later call takes over the earlier one's channel.
    S_PlaySound(5, 0, sfx, here, 1, 1);
    EXPECT_EQ(used(), 2);
    S_PlaySound(5, 3, sfx, here, 1, 1);
    S_PlaySound(5, 3, sfx, here, 1, 1);
    EXPECT_EQ(used(), 3);
    // Copies started together are offset by less than a tenth of a second.
    int offset_seen = 0;
    for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) {
        if (!channels[i].sfx) continue;
        EXPECT_LT(channels[i].pos, 2205);
        // Skipping pos frames at the start brings the end forward by as many. A copy that begins
        // 500 frames in ends at paintedtime + 10525, and the sum is again the full 11025.
        EXPECT_EQ(channels[i].end + channels[i].pos, S_State().paintedtime + 11025);
        offset_seen |= channels[i].pos != 0;
    }
    // At least one copy must really have been moved; otherwise the bounds above would also hold
    // for copies all starting at 0.
    EXPECT_TRUE(offset_seen);
    // Stops by the pair of entity and slot, so the two sounds of the same entity on slot 0 go on.
    S_StopChannel(5, 3);
    EXPECT_EQ(used(), 2);
    TestEngine_Run("stopsound\n");
    EXPECT_EQ(used(), 0);
}

TEST_F(SoundTest, StaticSoundsLoopAndRefuseOneShots) {
    Wav loop;
    loop.samples = wav_files::Sine(2000, 300, 22050, 8000);
    // A cue at frame 0 loops the whole sample. The second file has the same samples without a cue,
    // which is what makes it a one-shot.
    loop.cue = 0;
    WriteSound("test/hum.wav", loop);
    Wav once;
    once.samples = loop.samples;
    WriteSound("test/once.wav", once);
    vec3_t at = {0, 100, 0};
    // An attenuation of 64 acts here as a factor of 1: 100 units ahead of 1000 lose a tenth,
    // leaving 255 × 0.9 = 229 for one copy.
    S_AddStaticSound(S_Precache("test/hum.wav"), at, 255, 64);
    S_AddStaticSound(S_Precache("test/hum.wav"), at, 255, 64);
    S_AddStaticSound(S_Precache("test/once.wav"), at, 255, 64);
    EXPECT_TRUE(Printed("Sound test/once.wav not looped\n"));
    EXPECT_EQ(S_State().total_channels, SND_FIRST_STATIC + 3) << "the refused sound still takes its channel";
    vec3_t zero = {0, 0, 0}, forward = {0, 1, 0}, right = {1, 0, 0}, up = {0, 0, 1};
    S_Frame(zero, forward, right, up);
    const Channel* c = S_Channels() + SND_FIRST_STATIC;
    // The two copies are mixed once, with both volumes.
    EXPECT_EQ(c[0].leftvol, 2 * static_cast<int>(255 * 0.9f));
    // The second copy's volume was added to the first channel, 229 + 229 = 458, and its own set to
    // 0, so it is not heard twice.
    EXPECT_EQ(c[1].leftvol, 0);
    EXPECT_EQ(c[2].sfx, nullptr);
    // The hum is 2000 frames long, so the window at frame 8000 lies well past its first pass.
    for (int i = 0; i < 10; ++i) Advance(1000);
    EXPECT_GT(Peaks(8000, 1000).first, 0) << "a looped static sound is still heard after its length";
}

TEST_F(SoundTest, LoadingChecksEveryFile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // printed when refused; null: loads
        int length = 0;       // frames at 22050 when it loads
        int loopstart = -1;
    };
    Wav mono;
    mono.samples = std::vector<int>(1000, 100);
    // Each variant is built from a copy of mono with its own change, so a refusal can be put down
    // to that change.
    auto with = [&](auto change) {
        Wav w = mono;
        change(w);
        return wav_files::Make(w);
    };
    std::vector<uint8_t> truncated = wav_files::Make(mono);
    // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 bytes a PCM format chunk
    // needs.
    truncated.resize(30);
    std::vector<uint8_t> long_data = wav_files::Make(mono);
    // 1000 16-bit samples make 2000 data bytes. The chunk header still claims them all after 500
    // are cut off.
    long_data.resize(long_data.size() - 500);
    std::vector<uint8_t> not_riff = wav_files::Make(mono);
    memcpy(not_riff.data(), "RIFX", 4);
    // Lengths and loop points scale with the rate and drop fractions: 1000 frames at 96000 Hz
    // become 229, and at 44100 Hz a cue of 400 becomes 200. A mark ends the sample at cue +
    // length, so 300 + 200 cuts 1000 to 500, while 900 + 500 is past the data. 300 + 0x7FFFFFFF
    // does not fit a 32-bit int, so a plain sum could wrap and slip under the limit.
    std::vector<Case> cases = {
        {"plain", wav_files::Make(mono), nullptr, 1000},
        {"8-bit at the output rate", with([](Wav& w) { w.bits = 8; }), nullptr, 1000},
        {"twice the output rate halves length and loop", with([](Wav& w) { w.rate = 44100; w.cue = 400; }), nullptr, 500, 200},
        {"96 kHz is resampled", with([](Wav& w) { w.rate = 96000; }), nullptr, 229},
        {"cue without mark loops to the end", with([](Wav& w) { w.cue = 300; }), nullptr, 1000, 300},
        {"mark shortens to the loop end", with([](Wav& w) { w.cue = 300; w.mark_length = 200; }), nullptr, 500, 300},
        {"truncated header", truncated, "format chunk too short"},
        {"data longer than the file", long_data, "data chunk runs past the end of the file"},
        {"cue point past the end", with([](Wav& w) { w.cue = 5000; }), "loop start 5000 is past the last sample"},
        {"mark loop past the data", with([](Wav& w) { w.cue = 900; w.mark_length = 500; }), "has a bad loop length"},
        {"loop length overflowing the loop end", with([](Wav& w) { w.cue = 300; w.mark_length = 0x7FFFFFFF; }),
         "has a bad loop length"},
        {"0 channels", with([](Wav& w) { w.channels = 0; }), "0 channels"},
        {"empty file", {}, "Missing RIFF/WAVE chunks"},
        {"stereo", with([](Wav& w) { w.channels = 2; }), "is a stereo sample"},
        {"24-bit", with([](Wav& w) { w.bits = 24; }), "24-bit samples are not supported"},
        {"not PCM", with([](Wav& w) { w.format_tag = 3; }), "Microsoft PCM format only"},
        {"not RIFF", not_riff, "Missing RIFF/WAVE chunks"},
        {"rate 0", with([](Wav& w) { w.rate = 0; }), "bad sample rate 0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own per case, so that no case finds the sound entry or loaded sample of
        // the one before.
        std::string name = "test/case" + std::to_string(n++) + ".wav";
        wav_files::Write(game_ + "/sound/" + name, c.bytes);
        TestEngine_ClearOutput();
        Sfx* sfx = S_FindName(name.c_str());
        ASSERT_NE(sfx, nullptr);
        SampleCache* sc = S_LoadSample(sfx);
        if (c.message) {
            EXPECT_EQ(sc, nullptr);
            EXPECT_TRUE(Printed(c.message)) << TestEngine_Output();
            // Guards the wording: a file refused for another reason, such as 0 channels, must not
            // be reported as stereo.
            if (std::strcmp(c.name, "stereo") != 0) {
                EXPECT_FALSE(Printed("stereo")) << TestEngine_Output();
            }
            continue;
        }
        ASSERT_NE(sc, nullptr) << TestEngine_Output();
        EXPECT_EQ(sc->length, c.length);
        EXPECT_EQ(sc->loopstart, c.loopstart);
    }
    // The 8-bit file at the output rate is copied byte for byte, made signed.
    Wav ramp;
    ramp.bits = 8;
    // Every byte value once, so the sign change is checked over its whole range: 0 becomes -128,
    // 128 becomes 0, 255 becomes 127.
    for (int i = 0; i < 256; ++i) ramp.samples.push_back(i);
    WriteSound("test/ramp8.wav", ramp);
    SampleCache* sc = S_LoadSample(S_FindName("test/ramp8.wav"));
    ASSERT_NE(sc, nullptr);
    // An assertion that ends the test, because the loop below reads the data as single bytes.
    ASSERT_EQ(sc->width, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(reinterpret_cast<const int8_t*>(SC_Data(sc))[i], i - 128);
}

TEST_F(SoundTest, PlayCommands) {
    Wav w;
    w.samples = wav_files::Sine(2000, 300, 22050, 8000);
    WriteSound("test/p.wav", w);
    // The file really exists outside the game directory, so the refusal below comes from the name
    // and not from a missing file.
    wav_files::Write(base_ + "/outside.wav", wav_files::Make(w));
    Channel* channels = S_Channels();
    TestEngine_Run("play test/p\n");
    // play and playvol start their sounds under fixed entity numbers, 345 and 543, neither of them
    // the view entity.
    EXPECT_EQ(channels[SND_FIRST_DYNAMIC].entnum, 345);
    ASSERT_NE(channels[SND_FIRST_DYNAMIC].sfx, nullptr);
    EXPECT_STREQ(channels[SND_FIRST_DYNAMIC].sfx->name, "test/p.wav") << "\".wav\" is added";
    TestEngine_Run("playvol test/p.wav 0.5\n");
    EXPECT_EQ(channels[SND_FIRST_DYNAMIC + 1].entnum, 543);
    // 0.5 × 255 is 127.5, cut to 127.
    EXPECT_EQ(channels[SND_FIRST_DYNAMIC + 1].master_vol, 127);

    TestEngine_ClearOutput();
    int known = S_NumSfx();
    TestEngine_Run("play ../outside.wav\nplay /etc/passwd\n");
    EXPECT_TRUE(Printed("Refused file name \"../outside.wav\"")) << TestEngine_Output();
    // The extension is added before the name is checked, so the message shows the name with .wav.
    EXPECT_TRUE(Printed("Refused file name \"/etc/passwd.wav\"")) << TestEngine_Output();
    EXPECT_EQ(S_NumSfx(), known) << "a refused name is not even remembered";
    EXPECT_EQ(channels[SND_FIRST_DYNAMIC + 2].sfx, nullptr);

    TestEngine_ClearOutput();
    TestEngine_Run("play test/missing\n");
    EXPECT_TRUE(Printed("Couldn't load sound/test/missing.wav\n")) << TestEngine_Output();
    TestEngine_Run("soundlist\n");
    // The listed size is in bytes: 2000 frames of 16 bits are 4000.
    EXPECT_TRUE(Printed(" (16b)   4000 : test/p.wav\n")) << TestEngine_Output();
}

TEST_F(SoundTest, NoSoundLeavesNoCommands) {
    // SetUp has already started an engine with sound; it has to be closed before another is
    // started without it.
    TearDown();
    Start({"-nosound"});
    TestEngine_ClearOutput();
    TestEngine_Run("play test/p\n");
    EXPECT_TRUE(Printed("Unknown command \"play\"")) << TestEngine_Output();
    EXPECT_FALSE(S_State().started);
}

TEST_F(SoundTest, TalkSoundPlaysWithChat) {
    Wav w;
    w.samples = wav_files::Sine(2000, 300, 22050, 8000);
    std::filesystem::create_directories(game_ + "/sound/misc");
    WriteSound("misc/talk.wav", w);
    // A leading byte 1 marks a chat line and plays misc/talk.wav. A leading byte 2, tried below,
    // plays nothing.
    Con_Print("%cplayer: hello\n", 1);
    const Channel& ch = S_Channels()[SND_FIRST_DYNAMIC];
    ASSERT_NE(ch.sfx, nullptr);
    EXPECT_STREQ(ch.sfx->name, "misc/talk.wav");
    EXPECT_EQ(ch.entnum, 1) << "on the view entity";
    Con_Print("%cno sound\n", 2);
    EXPECT_EQ(S_Channels()[SND_FIRST_DYNAMIC + 1].sfx, nullptr);
}

TEST_F(SoundTest, RestartKeepsThePlayingChannels) {
    Wav w;
    w.samples = wav_files::Sine(20000, 300, 22050, 8000);
    WriteSound("test/r.wav", w);
    vec3_t zero = {0, 0, 0};
    S_PlaySound(1, 1, S_Precache("test/r.wav"), zero, 1.0f, 1.0f);
    for (int i = 0; i < 3; ++i) Advance(1000);
    // Frames still to play. Comparing this rather than end itself works across the restart, where
    // the painted time goes back to 0 and end has to be moved with it.
    int left = S_Channels()[SND_FIRST_DYNAMIC].end - S_State().paintedtime;
    // The server's restart at a spawn leaves a working output as it is.
    int painted = S_State().paintedtime;
    // The same command does different things by origin: from the server it is ignored while the
    // output works, from the console it reopens the output.
    Cmd_ExecuteLine("s_restart", CMD_ORIGIN_SERVER);
    EXPECT_EQ(S_State().paintedtime, painted);
    TestEngine_Run("s_restart\n");
    EXPECT_EQ(S_State().paintedtime, 0) << "the player's restart opens the output again";
    EXPECT_TRUE(S_State().started);
    EXPECT_EQ(S_Channels()[SND_FIRST_DYNAMIC].end - S_State().paintedtime, left);
    Advance(1000);
    EXPECT_GT(Peaks(0, 1000).first, 0);
}

TEST_F(SoundTest, AmbientLoopsFadeAtTheSameSpeedAtAnyFrameRate) {
    const uint8_t levels[4] = {255, 100, 0, 0};  // water loud, wind quieter
    vec3_t zero = {0, 0, 0};
    S_SetListenerContext(1, true, levels, nullptr);
    // 1000 frames a second: a tenth of a volume step each frame.
    host_step = 0.001;
    // 200 frames of 0.1 add up to 20. The fraction has to be carried between frames: cut to a
    // whole number each time, the volume would never leave 0.
    for (int i = 0; i < 200; ++i) S_Frame(zero, zero, zero, zero);
    EXPECT_NEAR(S_Channels()[0].master_vol, 20, 1) << "ambient_fade 100 a second";
    EXPECT_NEAR(S_Channels()[1].master_vol, 20, 1);
    host_step = 0.05;
    // 5 a frame for 40 frames could reach 200, so both loops arrive at their targets and must stop
    // there: 255 × 0.3 = 76 and 100 × 0.3 = 30.
    for (int i = 0; i < 40; ++i) S_Frame(zero, zero, zero, zero);
    EXPECT_EQ(S_Channels()[0].master_vol, 76) << "0.3 of the leaf's 255";
    EXPECT_EQ(S_Channels()[1].master_vol, 30);
    EXPECT_EQ(S_Channels()[2].master_vol, 0);
    S_SetListenerContext(1, true, nullptr, nullptr);
    S_Frame(zero, zero, zero, zero);
    EXPECT_EQ(S_Channels()[0].sfx, nullptr) << "an unknown leaf stops the loops";
    // A global that Start does not set, so it is put back here for the tests that follow.
    host_step = 0;
}

TEST_F(SoundTest, MutedAmbientLoopsStopAtOnceAndFadeInFromNothing) {
    const uint8_t levels[4] = {255, 255, 0, 0};
    vec3_t zero = {0, 0, 0};
    S_SetListenerContext(1, true, levels, nullptr);
    host_step = 0.5;
    // Two seconds at 100 a second, more than enough to reach the full 76 before muting.
    for (int i = 0; i < 4; ++i) S_Frame(zero, zero, zero, zero);
    ASSERT_EQ(S_Channels()[0].master_vol, 76);
    S_MuteAmbient();
    // The first frame shows that muting does not fade, the second that the loops are not started
    // again while muted.
    for (int i = 0; i < 2; ++i) {
        S_Frame(zero, zero, zero, zero);
        for (int a = 0; a < 2; ++a) {
            EXPECT_EQ(S_Channels()[a].sfx, nullptr) << "loop " << a << ", frame " << i;
            EXPECT_EQ(S_Channels()[a].leftvol, 0);
        }
    }
    S_UnmuteAmbient();
    host_step = 0.1;
    S_Frame(zero, zero, zero, zero);
    EXPECT_NE(S_Channels()[0].sfx, nullptr);
    // 0.1 seconds at 100 a second from 0. A volume kept from before the mute would still stand at
    // 76.
    EXPECT_EQ(S_Channels()[0].master_vol, 10);
    host_step = 0;
}

// ============================================================================
// Music
// ============================================================================

class MusicTest : public SoundTest {
protected:
    // A track of `frames` at 22050 Hz whose level tells which track it is.
    void WriteTrack(int track, int frames, const char* kind) {
        Wav w;
        w.channels = 2;
        // Constant levels, positive on the left and negative on the right: track 5 is 5000 and
        // -5000 throughout, so one ring frame is enough to tell the track.
        for (int i = 0; i < frames; ++i) {
            w.samples.push_back(track * 1000);
            w.samples.push_back(-track * 1000);
        }
        char name[64];
        snprintf(name, sizeof name, "%s/music/track%02d", game_.c_str(), track);
        if (std::string(kind) == "wav") {
            wav_files::Write(std::string(name) + ".wav", wav_files::Make(w));
            return;
        }
        // Ogg tracks come from another program: sox encodes the same file.
        std::string wav = std::string(name) + ".tmp.wav";
        wav_files::Write(wav, wav_files::Make(w));
        std::string cmd = "sox -q " + wav + " " + name + ".ogg";
        // ASSERT_ macros return from the function they are in, which must be void, so the level is
        // not checked here but by the caller. The Ogg cases need sox on the path.
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::filesystem::remove(wav);
    }
    // The music level on the left of the ring after mixing `frames` more.
    int MusicLevel(int frames) {
        int start = S_State().paintedtime;
        Advance(frames);
        int end = S_State().paintedtime;
        // The painted time did not move, so there is no new frame to read; 0 is also what silence
        // gives.
        if (end <= start) return 0;
        return RingFrame(end - 1).first;
    }
    void Restart() {
        CDAudio_Init();
    }
};

TEST_F(MusicTest, RemapPicksTheDiscTrack) {
    for (const char* kind : {"wav", "ogg"}) {
        SCOPED_TRACE(kind);
        for (int t = 1; t <= 5; ++t) WriteTrack(t, 22050, kind);
        ASSERT_EQ(CDAudio_Init(), 0);
        EXPECT_EQ(CD_State().max_tracks, 5);
        TestEngine_Run("cd remap 5 4 3 2 1\n");
        TestEngine_ClearOutput();
        TestEngine_Run("cd remap\n");
        // Track 3 maps to itself and is left out of the list.
        EXPECT_TRUE(Printed("  1 -> 5\n  2 -> 4\n  4 -> 2\n  5 -> 1\n")) << TestEngine_Output();
        CDAudio_PlayTrack(1, true);  // as svc_cdtrack 1 does
        EXPECT_TRUE(CD_State().playing);
        EXPECT_EQ(CD_State().track, 5);
        Advance(2000);
        // The music is not scaled by the effects volume: 5000 comes out as 5000, where the factor
        // of 179 / 256 would give 3496.
        int level = MusicLevel(1000);
        // Vorbis is lossy: its level is a little off the source's.
        EXPECT_NEAR(level, 5000, std::string(kind) == "ogg" ? 250 : 1) << "track 5 plays at full scale beside the effects";
        TestEngine_Run("cd stop\n");
        EXPECT_FALSE(CD_State().playing);
        // The WAV tracks must be gone before the Ogg pass, or both kinds would stand under the
        // same track numbers.
        for (int t = 1; t <= 5; ++t) std::filesystem::remove(game_ + "/music/track0" + std::to_string(t) + "." + kind);
        Advance(3000);
    }
}

TEST_F(MusicTest, LoopingTrackRestartsAndOneShotStops) {
    for (const char* kind : {"wav", "ogg"}) {
        SCOPED_TRACE(kind);
        WriteTrack(2, 3000, kind);
        ASSERT_EQ(CDAudio_Init(), 0);
        CDAudio_PlayTrack(2, true);
        ASSERT_TRUE(CD_State().playing);
        int restarts = 0;
        int last = 0;
        for (int i = 0; i < 20; ++i) {
            Advance(1000);
            CDAudio_Frame();
            // The count of played frames falls only when the track begins again. Steps of 1000 are
            // shorter than the 3000-frame track, so a pass is not stepped over unseen.
            if (CD_State().frames_played < last) ++restarts;
            last = CD_State().frames_played;
        }
        // 20000 / 3000 is between 6 and 7 passes; 4 leaves room for frames mixed ahead.
        EXPECT_GE(restarts, 4) << "a 3000-frame track looped over 20000 frames";
        EXPECT_TRUE(CD_State().playing);

        CDAudio_PlayTrack(2, false);  // already playing: nothing changes
        // The stop is needed: a request for the track already playing is ignored, so it would go
        // on looping. cd play then starts it as a one-shot, and 6000 frames are twice its length.
        TestEngine_Run("cd stop\ncd play 2\n");
        for (int i = 0; i < 6; ++i) {
            Advance(1000);
            CDAudio_Frame();
        }
        EXPECT_FALSE(CD_State().playing) << "a track played once ends";
        EXPECT_EQ(MusicLevel(1000), 0);
        std::filesystem::remove(game_ + "/music/track02." + kind);
    }
}

TEST_F(MusicTest, BgmvolumeTogglesTheMusic) {
    WriteTrack(2, 44100, "wav");
    ASSERT_EQ(CDAudio_Init(), 0);
    CDAudio_PlayTrack(2, true);
    // The cvar acts as a switch. CDAudio_Frame sees a value other than the current one and flips
    // the state, so 0.5 becomes 0 here and 0.2 becomes 1 below.
    Cvar_Set("bgmvolume", "0.5");
    CDAudio_Frame();
    EXPECT_EQ(Cvar_Lookup("bgmvolume")->value, 0) << "any change from on turns it off";
    EXPECT_FALSE(CD_State().playing);
    // Remembers that the music was cut off by the switch, so turning it on again resumes the track
    // without a new request.
    EXPECT_TRUE(CD_State().was_playing);
    Advance(2000);
    EXPECT_EQ(MusicLevel(500), 0);
    Cvar_Set("bgmvolume", "0.2");
    CDAudio_Frame();
    EXPECT_EQ(Cvar_Lookup("bgmvolume")->value, 1);
    EXPECT_TRUE(CD_State().playing);
    Advance(2000);
    EXPECT_NEAR(MusicLevel(500), 2000, 30);
    TestEngine_ClearOutput();
    TestEngine_Run("cd info\n");
    // The track count is the highest number found: track 2 is the only file, yet the disc has 2
    // tracks.
    EXPECT_TRUE(Printed("2 tracks\nCurrently looping track 2\nVolume is 1.000000\n")) << TestEngine_Output();
}

TEST_F(MusicTest, BadTracksAreRefusedClearly) {
    WriteTrack(1, 1000, "wav");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // CDAudio_Init looks for tracks.
    std::ofstream(game_ + "/music/track03.ogg") << "this is not an Ogg file at all, just text";
    ASSERT_EQ(CDAudio_Init(), 0);
    // Tracks are found by name and the contents are not read yet: the text file counts as track 3
    // and is refused when played.
    EXPECT_EQ(CD_State().max_tracks, 3);
    TestEngine_ClearOutput();
    Cvar_Set("developer", "1");
    CDAudio_PlayTrack(3, true);
    EXPECT_FALSE(CD_State().playing);
    EXPECT_TRUE(Printed("music/track03.ogg is not an Ogg Vorbis file\n")) << TestEngine_Output();
    // Number 2 lies within the disc but has no file, which gives another message than 200, which
    // is out of range.
    CDAudio_PlayTrack(2, true);
    EXPECT_TRUE(Printed("CDAudio: track 2 is not audio\n")) << TestEngine_Output();
    CDAudio_PlayTrack(200, true);
    EXPECT_TRUE(Printed("CDAudio: Bad track number 200.\n"));
    EXPECT_FALSE(CD_State().playing);
}

// A stopped player keeps nothing: a track asked for after CDAudio_Shutdown (a
// server message read by a later engine) neither plays nor looks for files.
TEST_F(MusicTest, ShutdownLeavesNoDiscBehind) {
    WriteTrack(2, 44100, "wav");
    ASSERT_EQ(CDAudio_Init(), 0);
    CDAudio_PlayTrack(2, true);
    ASSERT_TRUE(CD_State().playing);
    CDAudio_Shutdown();
    FS_Stop();  // the file system goes too, as when the engine stops
    const CdState s = CD_State();
    EXPECT_FALSE(s.initialized);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.max_tracks, 0);
    // With the file system stopped as well, a player that still looked for track 2 would do so
    // through a file system that is gone.
    CDAudio_PlayTrack(2, true);
    EXPECT_FALSE(CD_State().playing);
    // A new file system and a new CDAudio_Init find the track again, so the shutdown is not final.
    COM_Startup(base_.c_str());
    ASSERT_EQ(CDAudio_Init(), 0);
    EXPECT_EQ(CD_State().max_tracks, 2);
}

TEST_F(MusicTest, WithoutOutputTheClockTimesTheTrack) {
    TearDown();
    Start({"-nosound"});
    WriteTrack(2, 2205, "wav");  // a tenth of a second
    ASSERT_EQ(CDAudio_Init(), 0);
    CDAudio_PlayTrack(2, false);
    ASSERT_TRUE(CD_State().playing);
    // Without an output no frames are mixed, so the end comes from host_realtime: 2205 frames at
    // 22050 Hz last 0.1 seconds. At 0.05 the track still plays; the next step brings it to 0.11,
    // past the end.
    host_realtime += 0.05;
    CDAudio_Frame();
    EXPECT_TRUE(CD_State().playing);
    host_realtime += 0.06;
    CDAudio_Frame();
    CDAudio_Frame();
    EXPECT_FALSE(CD_State().playing);
}

}  // namespace
