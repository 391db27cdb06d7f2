// The particle pools without a GL context: their sizes and the -particles parameter,
// allocation up to a full pool, removal by time and by contents, the limiter's choice
// of what is drawn, and the arithmetic of the effect families on a fixed seed.
#include "client/client.h"
#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

class ParticleTest : public ::testing::Test {
protected:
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
    static int Active() { return R_ParticleCounts().active_a; }
    // Advances client time and runs the first pool's update.
    static void Step(double seconds) {
        cl.oldtime = cl.time;
        cl.time += seconds;
        R_UpdateAndDrawParticles();
    }
};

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
    EXPECT_NEAR(p->size, 2, 0.01);
    EXPECT_GT(p->velocity[2], 0);
    // Past its death time: dying class, then gone within a few updates.
    cl.time = p->die + 0.01;
    Step(0.05);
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
    Vec_Set(r_frame.origin, 0, 0, 0);
    Vec_Set(r_frame.vright, 0, 1, 0);
    Vec_Set(r_frame.vup, 0, 0, 1);
    const float near[3] = {8, 0, 0};    // 8 units away, size 2: ratio 4
    const float far[3] = {100, 0, 0};   // ratio 50
    R_Spark(near, 0, 2);
    R_Spark(far, 0, 2);
    struct Case {
        const char* limiter;
        int drawn;
    } cases[] = {{"5", 1}, {"0", 2}, {"3", 2}, {"60", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limiter);
        Cvar_Set("gl_particle_limiter", c.limiter);
        EXPECT_EQ(R_BuildParticleBatches(0), c.drawn);
        EXPECT_EQ(R_BuildParticleBatches(1), 0);  // nothing under water
    }
}

}  // namespace
