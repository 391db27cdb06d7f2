// The particle pools without a GL context: their sizes and the -particles parameter,
// allocation up to a full pool, removal by time and by contents, the limiter's choice
// of what is drawn, and the arithmetic of the effect families on a fixed seed.
#include "client/client.h"
#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Fixture for tests that need no map. The engine is not started in SetUp, because the pool sizes
// come from the command line and each test picks its own arguments, through Start or by hand.
// TearDown stops the engine in either case.
class ParticleTest : public ::testing::Test {
protected:
    // The engine has to be up with its arguments before R_StartParticles, which sizes the pools
    // from -particles. The fixed seed comes last, so that random draws repeat from run to run.
    void Start(const std::vector<std::string>& args = {}) {
        TestEngineOptions options;
        options.args = args;
        TestEngine_Start(options);
        cl = {};
        cl.time = 1;
        R_StartParticles();
        R_SeedParticles(1234);
    }
    void SetUp() override {}
    void TearDown() override {
        cl = {};
        TestEngine_Stop();
    }
    // Counts the first pool only; the second is reported apart as active_b.
    static int Active() { return R_ParticleCounts().active_a; }
    // Advances client time and runs the first pool's update.
    static void Step(double seconds) {
        // oldtime takes the old value before time moves on, so the update sees a frame exactly
        // `seconds` long. Swapped, the two would be equal and the frame would have no length.
        cl.oldtime = cl.time;
        cl.time += seconds;
        R_UpdateAndDrawParticles();
    }
};

// The two pools have different lower limits: 100 gives 100 records in the first but 512 in the
// second, and 0 gives 1 and 512. Above that both follow the parameter up to PARTICLES_MAX. The
// message is expected whenever the parameter is given, even for a size taken as it stands.
TEST_F(ParticleTest, PoolSizesFollowTheParameter) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int pool_a, pool_b;
        bool message;
    } cases[] = {
        {"default", {}, 4096, 4096, false},
        {"small", {"-particles", "100"}, 100, 512, true},
        {"large", {"-particles", "32768"}, 32768, 32768, true},
        {"zero is one", {"-particles", "0"}, 1, 512, true},
        {"too many", {"-particles", "9999999"}, PARTICLES_MAX, PARTICLES_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngineOptions options;
        options.args = c.args;
        options.memory_size = 64 << 20;
        TestEngine_Start(options);
        R_StartParticles();
        ParticleCounts n = R_ParticleCounts();
        EXPECT_EQ(n.size_a, c.pool_a);
        EXPECT_EQ(n.size_b, c.pool_b);
        EXPECT_EQ(TestEngine_Output().find("Can't set custom amount of particles.") != std::string::npos, c.message);
        TestEngine_Stop();
    }
}

TEST_F(ParticleTest, AFullPoolStopsSpawningAndTheResetEmptiesIt) {
    Start({"-particles", "100"});
    const float origin[3] = {0, 0, 0};
    R_TeleportBurst(origin);  // hundreds of particles asked for
    EXPECT_EQ(Active(), 100);
    // A smoke cloud wants six records and finds none free, so the count must stay at 100. The same
    // call after the reset gets its six, which shows that the records went back to the free list.
    R_SmokeCloud(origin);
    EXPECT_EQ(Active(), 100);
    R_ResetParticles();
    EXPECT_EQ(Active(), 0);
    R_SmokeCloud(origin);
    EXPECT_EQ(Active(), 6);
}

TEST_F(ParticleTest, ParticlesDieAfterTheirTimeAndTheFreedRecordsComeBack) {
    Start();
    const float origin[3] = {0, 0, 64};
    R_Spark(origin, 0, 4);  // class B14, 5 s of life, rising slowly
    ASSERT_EQ(Active(), 1);
    // Alive through its time (rising, shrinking 2 units a second).
    for (int i = 0; i < 10; ++i) Step(0.1);
    EXPECT_EQ(Active(), 1);
    Particle* p = R_ActiveParticles();
    ASSERT_NE(p, nullptr);
    // Ten steps of 0.1 s at 2 units a second take the size from 4 to 2.
    EXPECT_NEAR(p->size, 2, 0.01);
    EXPECT_GT(p->velocity[2], 0);
    // Past its death time: dying class, then gone within a few updates.
    cl.time = p->die + 0.01;
    Step(0.05);
    // The update may keep the expired particle for a while in the dying class or drop it at once.
    // Both are accepted, so the class is checked only if a particle is left.
    if (Active()) {
        EXPECT_EQ(R_ActiveParticles()->pclass, PCLASS_DYING);
    }
    for (int i = 0; i < 20; ++i) Step(0.05);
    EXPECT_EQ(Active(), 0);
    // The record is free again.
    R_SmokeCloud(origin);
    EXPECT_EQ(Active(), 6);
}

TEST_F(ParticleTest, TheLimiterHidesParticlesTooCloseForTheirSize) {
    Start();
    // No scene pass has filled r_frame here, so the eye position and the view vectors used in
    // building the batches are set by hand.
    Vec_Set(r_frame.origin, 0, 0, 0);
    Vec_Set(r_frame.vright, 0, 1, 0);
    Vec_Set(r_frame.vup, 0, 0, 1);
    const float near[3] = {8, 0, 0};    // 8 units away, size 2: ratio 4
    const float far[3] = {100, 0, 0};   // ratio 50
    R_Spark(near, 0, 2);
    R_Spark(far, 0, 2);
    struct Case {
        const char* limiter;
        // A particle is drawn when its distance divided by its size reaches the limiter. The
        // ratios are 4 and 50, so 5 hides the near one, 3 keeps both and 60 hides both; 0 turns
        // the limiter off.
        int drawn;
    } cases[] = {{"5", 1}, {"0", 2}, {"3", 2}, {"60", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limiter);
        Cvar_Set("gl_particle_limiter", c.limiter);
        EXPECT_EQ(R_BuildParticleBatches(0), c.drawn);
        EXPECT_EQ(R_BuildParticleBatches(1), 0);  // nothing under water
    }
}

// ============================================================================
// In a world: a room (floor at z 0, ceiling 128, walls at +-128) with a pool of
// water from -64 to 64 and z 0 to 48
// ============================================================================

namespace fs = std::filesystem;

// Fixture for tests that need water, floors or a point file. The maps are compiled once for the
// suite and kept in a shared directory, while the engine, the client state and the particles start
// afresh for each test.
class ParticleWorldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's files.
        // The directory is emptied first in case an earlier process with the same id left one
        // behind.
        base_ = (fs::temp_directory_path() / ("vrenk-particles-" + std::to_string(getpid()))).string();
        fs::remove_all(base_);
        fs::create_directories(base_ + "/zk1/maps");
        test_assets::RunResult r = test_assets::CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, "water", base_ + "/work",
                                                               "-fast -o " + base_ + "/zk1/maps/water.bsp");
        // Only recorded here; SetUp checks it, so each test fails with the compiler's output as
        // its message.
        compiled_ = r.status == 0;
        output_ = r.output;
        // A map that leaks: written with its outside, its point file beside it.
        test_assets::RunResult leak = test_assets::CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, "leak", base_ + "/leak",
                                                                  "-fast -o " + base_ + "/zk1/maps/leak.bsp");
        // Kept as a number and not required to be 0, since a leaking map is expected to end with
        // status 1. Only the leak test checks it.
        leak_status_ = leak.status;
        leak_points_ = base_ + "/zk1/maps/leak.pts";
    }
    static void TearDownTestSuite() { fs::remove_all(base_); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        TestEngine_Start();
        COM_Startup(base_.c_str());
        Mod_Startup();
        cl = {};
        cl.time = 1;
        cl.worldmodel = Mod_GetModel("maps/water.bsp", true);
        R_StartParticles();
        R_SeedParticles(99);
        // The directory outlives a single test, so a point file written by an earlier one is
        // removed. PointfileShowsTheLeakTrail relies on this for its missing-file check.
        fs::remove(base_ + "/zk1/maps/water.pts");
    }
    void TearDown() override {
        cl = {};
        TestEngine_Stop();
    }
    static void Step(double seconds) {
        cl.oldtime = cl.time;
        cl.time += seconds;
        R_UpdateAndDrawParticles();
    }
    static int Active() { return R_ParticleCounts().active_a; }
    static void WritePoints(const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before pointfile reads it. Binary mode keeps line breaks and zero bytes as given,
        // and any earlier file is replaced.
        std::ofstream(base_ + "/zk1/maps/water.pts", std::ios::binary) << text;
    }

    static std::string base_, output_, leak_points_;
    static bool compiled_;
    static int leak_status_;
};
int ParticleWorldTest::leak_status_ = -1;

std::string ParticleWorldTest::base_;
std::string ParticleWorldTest::output_;
std::string ParticleWorldTest::leak_points_;
bool ParticleWorldTest::compiled_ = false;

TEST_F(ParticleWorldTest, BubblesDieInAirAndSparksDieInWaterInTheSameUpdate) {
    const float under[3] = {0, 0, 46};
    const float over[3] = {0, 0, 52};
    R_ParticleEffect(under, under, 0, 128);  // in water: bubbles
    ASSERT_EQ(Active(), 128);
    EXPECT_EQ(R_ActiveParticles()->pclass, PCLASS_BUBBLE);

    // One bubble just under the surface rising; one spark just over it falling.
    struct Case {
        const char* name;
        const float* origin;
        float vz;
        int pclass;
        float seconds;
        // The water surface is at z 48. The bubble starts at 46 and at 80 units a second reaches
        // 54 in 0.1 s, but only 46.08 in 0.001 s. The spark starts at 52 and falls to about 44 in
        // 0.02 s, or rises to about 54.
        bool survives;
    } cases[] = {
        {"bubble rises out", under, 80, PCLASS_BUBBLE, 0.1f, false},
        {"bubble stays under", under, 80, PCLASS_BUBBLE, 0.001f, true},
        {"spark falls in", over, -400, PCLASS_SPARK, 0.02f, false},
        {"spark stays over", over, 100, PCLASS_SPARK, 0.02f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_ResetParticles();
        // R_Spark only supplies one live record at the right place. Its class and velocity are
        // overwritten before the first update, so one call serves both bubbles and sparks.
        R_Spark(c.origin, 0, 2);
        Particle* p = R_ActiveParticles();
        ASSERT_NE(p, nullptr);
        p->pclass = c.pclass;
        Vec_Set(p->velocity, 0, 0, c.vz);
        Step(c.seconds);
        EXPECT_EQ(Active(), c.survives ? 1 : 0);
    }
}

TEST_F(ParticleWorldTest, ABouncingSparkStaysAboveTheFloorUntilItStops) {
    // Inside the walls but clear of the pool, so the floor is what the spark meets on its way
    // down.
    const float start[3] = {100, 100, 20};
    R_Spark(start, 0, 2);
    Particle* p = R_ActiveParticles();
    ASSERT_NE(p, nullptr);
    p->pclass = PCLASS_HEAVY;  // light gravity
    p->alpha = 255;
    p->bounce = 1.5f;
    Vec_Set(p->velocity, 0, 0, -200);
    bool rose = false;
    float lowest = 1000;
    for (int i = 0; i < 100 && Active(); ++i) {
        Step(0.02);
        // Once the particle is removed, p points to a freed record, so the loop ends before
        // reading it.
        if (!Active()) break;
        lowest = std::fmin(lowest, p->origin[2]);
        if (p->velocity[2] > 0) rose = true;
    }
    // Without this check a spark that simply died on touching the floor would pass the height test
    // below.
    EXPECT_TRUE(rose) << "the floor threw it back up";
    // At 200 units a second a step covers 4 units, so a spark that missed the floor would be near
    // -4 after six steps, far outside this tolerance.
    EXPECT_GE(lowest, -0.5f) << "it never went through the floor";
}

// Each effect family on a fixed seed: how many particles it spawns, of what class,
// colour and texture, and the bounds of their velocities and places.
TEST_F(ParticleWorldTest, EffectFamiliesSpawnTheirParticles) {
    const float air[3] = {96, 96, 80};
    const float water[3] = {0, 0, 24};
    const float none[3] = {0, 0, 0};
    const float box_min[3] = {-100, -100, 90};
    const float box_max[3] = {100, 100, 120};
    struct Case {
        const char* name;
        std::function<void()> spawn;
        // Live particles expected in the first and second pool. Sums keep the parts of an effect
        // apart, as in 64 + 32 + 20 for the explosion.
        int count_a, count_b;
        // Null where only the counts are checked. It runs before any update, so it sees the values
        // given at spawning; that is why blood can be compared with a velocity of exactly 15.
        std::function<bool(const Particle&)> each;  // holds for every spawned particle
    } cases[] = {
        {"burst of 128 in air", [&] { R_ParticleEffect(air, none, 0, 128); }, 128, 0,
         [](const Particle& p) {
             return p.pclass == PCLASS_SPARK && p.color[0] == 255 && p.color[1] == 243 && p.color[2] == 147 &&
                    p.additive && std::fabs(p.velocity[0]) <= 256 && std::fabs(p.velocity[2]) <= 256;
         }},
        {"burst of 128 in water", [&] { R_ParticleEffect(water, none, 0, 128); }, 128, 0,
         [](const Particle& p) { return p.pclass == PCLASS_BUBBLE && p.color[2] == 255; }},
        {"blood", [&] { const float dir[3] = {1, 0, 0}; R_ParticleEffect(air, dir, 73, 10); }, 10, 0,
         [](const Particle& p) { return p.pclass == PCLASS_BLOOD && p.behaviour == 6 && p.velocity[0] == 15; }},
        {"wizard hit and its chunks", [&] { R_ParticleEffect(air, none, 20, 30); }, 30 + 14, 0,
         [](const Particle& p) { return p.behaviour == 7 || p.pclass == PCLASS_SPARK; }},
        {"explosion sparks", [&] { R_ExplosionSparks(air); }, 232, 0,
         [](const Particle& p) { return p.pclass == PCLASS_HEAVY && p.behaviour == 9 && std::fabs(p.velocity[1]) <= 255; }},
        {"teleport", [&] { R_TeleportBurst(air); }, 512, 0,
         [](const Particle& p) { return p.pclass == PCLASS_TELEPORT && p.texture == PT_FLARE; }},
        {"lava", [&] { R_LavaBurst(air); }, 1024, 0,
         [](const Particle& p) { return p.pclass == PCLASS_HEAVY && p.color[0] == 163 && p.velocity[2] > 0; }},
        {"colour range", [&] { R_ColourRangeExplosion(air, 250, 20); }, 384, 0,
         [](const Particle& p) { return p.pclass == PCLASS_HEAVY; }},
        {"gunshot in air", [&] { const float up[3] = {0, 0, 1}; R_GunshotPuff(air, up); }, 11, 0,
         [](const Particle& p) { return p.pclass == PCLASS_PUFF || p.pclass == PCLASS_SPARK; }},
        {"gunshot under water", [&] { const float up[3] = {0, 0, 1}; R_GunshotPuff(water, up); }, 10, 0,
         [](const Particle& p) { return p.pclass == PCLASS_BUBBLE; }},
        {"snow in its box", [&] { R_SnowFall(box_min, box_max, 50); }, 50, 0,
         [&](const Particle& p) {
             return p.pclass == PCLASS_SNOW && p.origin[0] >= -100 && p.origin[0] <= 100 && p.origin[2] >= 90 &&
                    p.origin[2] <= 120;
         }},
        {"rain", [&] { R_RainFall(box_min, box_max, 20); }, 20, 0, [](const Particle& p) { return p.pclass == PCLASS_RAIN; }},
        {"a negative weather count", [&] { R_RainFall(box_min, box_max, -5); }, 0, 0, nullptr},
        {"custom with a texture past the table", [&] {
             // Texture 200 lies past the table and must fall back to PT_PARTICLE, while the count
             // of 5, the size of 3 and the colour are still honoured.
             const float rgb[3] = {10, 20, 30};
             R_CustomParticles(air, rgb, none, 5, 200, 0, 3, 2, PCLASS_SMOKE);
         }, 5, 0, [](const Particle& p) { return p.texture == PT_PARTICLE && p.color[2] == 30 && p.size == 3; }},
        {"explosion's second pool", [&] { R_ExplosionBurst(air); }, 0, 64 + 32 + 20, nullptr},
        {"smoke cloud", [&] { R_SmokeCloud(air); }, 6, 0, nullptr},
        {"converging flare", [&] { R_TeleportFlare(air); }, 16, 0,
         [&](const Particle& p) { return p.pclass == PCLASS_CONVERGE && p.point2[0] == air[0]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_ResetParticles();
        // Emptying the pools and seeding again makes each case independent of those before it, so
        // cases can be added or moved without changing the others' random values.
        R_SeedParticles(7);
        c.spawn();
        ParticleCounts n = R_ParticleCounts();
        EXPECT_EQ(n.active_a, c.count_a);
        EXPECT_EQ(n.active_b, c.count_b);
        if (!c.each) continue;
        for (Particle* p = R_ActiveParticles(); p; p = p->next) {
            if (!c.each(*p)) {
                ADD_FAILURE() << "particle of class " << p->pclass << " at " << p->origin[0] << " " << p->origin[1]
                              << " " << p->origin[2];
                // One report per case is enough; a wrong effect could otherwise report up to 1024
                // particles.
                break;
            }
        }
    }
}

TEST_F(ParticleWorldTest, TheRangeExplosionStaysInsideThePalette) {
    // First colour 250 and 20 colours would run past 255: the colours are 250..255.
    uint8_t palette[768];
    // In this grey palette entry i has the value i, so a particle's red component is the palette
    // index it was given. An index that wrapped past 255, such as 256 to 0, would show up as less
    // than 250.
    for (int i = 0; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<uint8_t>(i);
    uint8_t* saved = host_palette;
    host_palette = palette;
    const float air[3] = {96, 96, 80};
    R_ColourRangeExplosion(air, 250, 20);
    // Put back before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the global pointing at a dead local array.
    host_palette = saved;
    for (Particle* p = R_ActiveParticles(); p; p = p->next) {
        ASSERT_GE(p->color[0], 250);
    }
}

TEST_F(ParticleWorldTest, PointfileShowsTheLeakTrail) {
    // Missing: the message names the path.
    TestEngine_Run("pointfile\n");
    EXPECT_NE(TestEngine_Output().find("couldn't open maps/water.pts"), std::string::npos) << TestEngine_Output();

    struct Case {
        const char* name;
        // A std::string with an explicit length, so that the binary case can carry a zero byte; a
        // plain C string would end there.
        std::string text;
        // Points accepted before the first line that does not parse. Reading stops at that line,
        // so the 4 5 6 after the garbage is not counted.
        int points;
    } cases[] = {
        {"three points", "0 0 24\n8 0 26\n16 0 28\n", 3},
        {"a garbage line ends the file", "0 0 24\n1 2 3\nnot a point\n4 5 6\n", 2},
        {"no final line break", "0 0 24\n1 2 3", 2},
        {"a number that is not one", "0 0 24\nnan 1 1\n", 1},
        {"empty", "", 0},
        {"binary", std::string("\x01\x02\xff\x00 9 9 9\n", 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_ResetParticles();
        WritePoints(c.text);
        // Two cases expect 2 points, so output left over from the first would satisfy the search
        // for the second.
        TestEngine_ClearOutput();
        TestEngine_Run("pointfile\n");
        EXPECT_NE(TestEngine_Output().find("Reading maps/water.pts...\n"), std::string::npos);
        EXPECT_NE(TestEngine_Output().find(std::to_string(c.points) + " points read\n"), std::string::npos)
            << TestEngine_Output();
        EXPECT_EQ(Active(), c.points);
    }

    // The map compiler's own leak file: every line a point, still and lasting.
    std::ifstream in(leak_points_);
    ASSERT_TRUE(in.good()) << "the leak map left no point file";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    // An empty file would otherwise pass, with no lines matching no particles.
    ASSERT_GT(lines, 2);
    R_ResetParticles();
    // The world is still the water map, so the leak's trail is written under that map's name for
    // pointfile to find.
    WritePoints(text);
    TestEngine_Run("pointfile\n");
    EXPECT_EQ(Active(), lines);
    for (int i = 0; i < 50; ++i) Step(0.1);  // five seconds later the trail is still there
    EXPECT_EQ(Active(), lines);
    for (Particle* p = R_ActiveParticles(); p; p = p->next) EXPECT_EQ(p->velocity[2], 0);
}

// The compiler writes a leaking map with its outside kept: it loads, the room the
// player starts in is open, and pointfile finds the trail beside the map and shows it.
TEST_F(ParticleWorldTest, ALeakingMapLoadsAndShowsItsTrail) {
    EXPECT_EQ(leak_status_, 1) << "a written map that leaks is not a success";
    // pointfile takes its file name from the current world, so changing the model makes it read
    // maps/leak.pts.
    cl.worldmodel = Mod_GetModel("maps/leak.bsp", true);
    ASSERT_NE(cl.worldmodel, nullptr);
    const float start[3] = {0, 0, 24};
    // An empty leaf at this spot shows that the compiler did not fill the room with solid on
    // account of the leak.
    EXPECT_EQ(Mod_PointInLeaf(start, cl.worldmodel)->contents, CONTENTS_EMPTY);
    std::ifstream in(leak_points_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    ASSERT_GT(lines, 2);
    R_ResetParticles();
    TestEngine_ClearOutput();
    TestEngine_Run("pointfile\n");
    EXPECT_NE(TestEngine_Output().find("Reading maps/leak.pts...\n"), std::string::npos) << TestEngine_Output();
    EXPECT_EQ(Active(), lines);
}

TEST_F(ParticleWorldTest, AHundredThousandPointsFillThePoolAndNoMore) {
    std::string text;
    // x runs from -100 to 99, which keeps the points between the walls.
    for (int i = 0; i < 100000; ++i) text += std::to_string(i % 200 - 100) + " 0 64\n";
    WritePoints(text);
    TestEngine_Run("pointfile\n");
    EXPECT_EQ(Active(), PARTICLES_DEFAULT);
    // The count is of points that got a particle: reading ends when the default pool of 4096 is
    // full, not after all 100000 lines.
    EXPECT_NE(TestEngine_Output().find("4096 points read\n"), std::string::npos);
}

}  // namespace
