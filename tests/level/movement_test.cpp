// Player movement: moves sent by the test client through loopback turn into
// view angles and velocity (acceleration along the view yaw up to the speed
// limit, friction to a stop), and the think's branches on a prepared player:
// edge friction, air control, swimming, water jumps, no-clip, teleport lock.
#include "level_support.h"

#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using level::TestClient;

class MovementTest : public ::testing::Test {
protected:
    TestClient client;
    Edict* player = nullptr;

    void SetUp() override {
        level::Start(1);
        TestEngine_Run("map world\n");
        ASSERT_TRUE(sv.active) << TestEngine_Output();
        ASSERT_TRUE(client.Connect());
        for (int i = 0; i < 40 && !(client.begun && client.frames > 0); ++i) Frame();
        ASSERT_TRUE(client.begun);
        player = SV_ClientEdict(&svs_clients[0]);
        // Let the player settle onto the floor.
        for (int i = 0; i < 5; ++i) Frame();
        ASSERT_TRUE(PR_FloatToInt(player->v->flags) & FL_ONGROUND);
    }
    void TearDown() override { level::Stop(); }

    void Frame() {
        level::ServerFrame(0.05);
        client.Pump();
    }
    // `lag`: how far behind the server clock the client's last block was.
    void SendMove(float pitch, float yaw, int forward, float lag = 0) {
        MoveCommand m = {static_cast<float>(sv.time - lag), {pitch, yaw, 0}, forward, 0, 0, 0, 0};
        uint8_t bytes[64];
        SizeBuffer b = {0, 0, bytes, sizeof bytes, 0};
        PROTO_WriteMove(&b, &m, true);
        client.SendRaw(std::vector<uint8_t>(bytes, bytes + b.length), false);
    }
    float Speed() const { return std::hypot(player->v->velocity[0], player->v->velocity[1]); }

    // One think of the player with `cmd`, outside the network path.
    void Think(const MoveCommand& cmd) {
        svs_clients[0].cmd = cmd;
        ClientSlot* saved = host_client;
        host_client = &svs_clients[0];
        sv_player = player;
        SV_PlayerThink();
        sv_player = nullptr;
        host_client = saved;
    }
};

TEST_F(MovementTest, ForwardMoveRunsAlongTheViewYawAtTheSpeedLimitAndFrictionStopsIt) {
    SendMove(30, 90, 400);
    float previous = 0;
    for (int i = 0; i < 12; ++i) {
        Frame();
        float speed = Speed();
        EXPECT_LE(speed - previous, 10 * 0.05f * 320 + 0.01f) << "frame " << i;
        EXPECT_LE(speed, 320.01f) << "frame " << i;
        previous = speed;
    }
    EXPECT_NEAR(Speed(), 320, 0.5f);
    EXPECT_NEAR(player->v->velocity[0], 0, 0.5f) << "yaw 90 runs along +y";
    EXPECT_GT(player->v->velocity[1], 0);
    EXPECT_GT(player->v->origin[1], 100);
    EXPECT_NEAR(player->v->angles[1], 90, 0.01f);
    EXPECT_NEAR(player->v->angles[0], -10, 0.01f) << "the body leans a third of the view pitch";
    EXPECT_NEAR(player->v->view_angles[0], 30, 0.01f);

    // Releasing the key: friction brakes to a stop and the player stays put.
    SendMove(0, 90, 0);
    Frame();
    EXPECT_NEAR(Speed(), 320 - 0.05f * 320 * 4, 0.5f) << "one frame of ground friction";
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(Speed(), 0);
    float y = player->v->origin[1];
    Frame();
    EXPECT_EQ(player->v->origin[1], y);
}

TEST_F(MovementTest, PingIsTheMeanOfTheLastSixteenMoves) {
    ASSERT_EQ(svs_clients[0].num_pings, 0);
    SendMove(0, 0, 0, 1.6f);
    Frame();
    EXPECT_NEAR(SV_AveragePing(&svs_clients[0]), 0.1f, 1e-3f) << "one sample of 1.6 s among sixteen";
    for (int i = 0; i < 20; ++i) {
        SendMove(0, 0, 0, 0.2f);
        Frame();
    }
    EXPECT_EQ(svs_clients[0].num_pings, 21);
    EXPECT_NEAR(SV_AveragePing(&svs_clients[0]), 0.2f, 1e-3f) << "the old sample has left the ring";
}

TEST_F(MovementTest, AnglesFollowEachMoveAndPunchFades) {
    const float views[][2] = {{0, 0}, {-45, 180}, {60, 270}, {12, 33}};
    for (const auto& v : views) {
        SendMove(v[0], v[1], 0);
        Frame();
        EXPECT_NEAR(player->v->angles[1], v[1], 0.01f);
        EXPECT_NEAR(player->v->angles[0], -v[0] / 3, 0.01f);
    }
    // A fixed angle (set by the program for a teleport) keeps the body's pitch and yaw.
    player->v->fix_angle = 1;
    SendMove(20, 10, 0);
    Frame();
    EXPECT_NEAR(player->v->angles[1], 33, 0.01f);
    EXPECT_NEAR(player->v->view_angles[1], 10, 0.01f);
    player->v->fix_angle = 0;

    Vec_Set(player->v->punch_angle, 3, 4, 0);  // length 5
    Frame();
    EXPECT_NEAR(player->v->punch_angle[0], 3 * 4.5f / 5, 1e-4f);
    EXPECT_NEAR(player->v->punch_angle[1], 4 * 4.5f / 5, 1e-4f);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(Vec_Length(player->v->punch_angle), 0);
}

TEST_F(MovementTest, WalkBranches) {
    struct Case {
        const char* what;
        bool on_ground;
        float z;                 // origin height (24 stands on the floor)
        int movetype;
        float teleport_until;    // relative to the server time
        float velocity[3];
        MoveCommand cmd;
        float expect[3];
    };
    // Ground friction at 200: control 200 × 4 × 0.05 = 40 off; over an edge twice that.
    // Air: a sideways wish adds at most 30 along it. No-clip takes the wish velocity.
    const Case cases[] = {
        {"ground friction", true, 24, MOVETYPE_WALK, 0, {200, 0, 0}, {}, {160, 0, 0}},
        {"edge friction", true, 200, MOVETYPE_WALK, 0, {200, 0, 0}, {}, {120, 0, 0}},
        {"stop speed", true, 24, MOVETYPE_WALK, 0, {50, 0, 0}, {}, {30, 0, 0}},
        {"air control", false, 200, MOVETYPE_WALK, 0, {200, 0, 0}, {0, {0, 0, 0}, 0, 400, 0, 0, 0}, {200, -30, 0}},
        {"air control capped", false, 200, MOVETYPE_WALK, 0, {0, -20, 0}, {0, {0, 0, 0}, 0, 400, 0, 0, 0}, {0, -30, 0}},
        {"walkers ignore up", true, 24, MOVETYPE_WALK, 0, {0, 0, 0}, {0, {0, 0, 0}, 0, 0, 300, 0, 0}, {0, 0, 0}},
        {"noclip", false, 100, MOVETYPE_NOCLIP, 0, {5, 5, 5}, {0, {0, 0, 0}, 300, 0, 400, 0, 0}, {192, 0, 256}},
        {"teleport lock", true, 24, MOVETYPE_WALK, 1, {0, 0, 0}, {0, {0, 0, 0}, -400, 0, 0, 0, 0}, {0, 0, 0}},
        {"backwards after it", true, 24, MOVETYPE_WALK, -1, {0, 0, 0}, {0, {0, 0, 0}, -400, 0, 0, 0, 0}, {-160, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec_Set(player->v->origin, 0, 0, c.z);
        SV_Link(player, false);
        player->v->flags = c.on_ground ? FL_ONGROUND : 0;
        player->v->movetype = static_cast<float>(c.movetype);
        player->v->teleport_until = static_cast<float>(sv.time) + c.teleport_until;
        if (c.teleport_until < 0) player->v->teleport_until = 0;
        Vec_Clear(player->v->view_angles);
        Vec_Clear(player->v->angles);
        Vec_Copy(c.velocity, player->v->velocity);
        Think(c.cmd);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(player->v->velocity[i], c.expect[i], 0.01f) << "axis " << i;
    }
}

TEST_F(MovementTest, WaterMovementSwimsAlongTheViewAndSinksWithoutInput) {
    player->v->water_level = 2;
    player->v->flags = 0;
    Vec_Set(player->v->view_angles, 90, 0, 0);  // looking straight down

    Vec_Clear(player->v->velocity);
    Think({});
    EXPECT_NEAR(player->v->velocity[2], -0.05f * 10 * 60 * 0.7f, 0.01f) << "drifting down";

    // Friction takes a fifth of 100 per frame here and the drift wish (42) is below the rest.
    Vec_Set(player->v->velocity, 100, 0, 0);
    Think({});
    EXPECT_NEAR(player->v->velocity[0], 80, 0.01f);
    EXPECT_NEAR(player->v->velocity[2], 0, 0.01f);

    // A forward move follows the view pitch (down), at 0.7 of the speed limit.
    Vec_Clear(player->v->velocity);
    Think({0, {0, 0, 0}, 400, 0, 0, 0, 0});
    EXPECT_NEAR(player->v->velocity[2], -0.05f * 10 * 224, 0.01f);
    EXPECT_NEAR(player->v->velocity[0], 0, 0.01f);

    // The same move on land walks level.
    player->v->water_level = 0;
    player->v->flags = FL_ONGROUND;
    Vec_Clear(player->v->velocity);
    Think({0, {0, 0, 0}, 400, 0, 0, 0, 0});
    EXPECT_NEAR(player->v->velocity[2], 0, 0.01f);
    EXPECT_NEAR(player->v->velocity[0], 160, 0.01f);

    // A water jump pushes along its direction until its time runs out or the water ends.
    player->v->water_level = 1;
    player->v->flags = FL_WATERJUMP;
    Vec_Set(player->v->move_dir, 50, 60, 0);
    player->v->teleport_until = static_cast<float>(sv.time) + 1;
    Vec_Set(player->v->velocity, 0, 0, 250);
    Think({0, {0, 0, 0}, 400, 0, 0, 0, 0});
    EXPECT_EQ(player->v->velocity[0], 50);
    EXPECT_EQ(player->v->velocity[1], 60);
    EXPECT_EQ(player->v->velocity[2], 250);
    EXPECT_TRUE(PR_FloatToInt(player->v->flags) & FL_WATERJUMP);
    player->v->water_level = 0;
    Think({});
    EXPECT_FALSE(PR_FloatToInt(player->v->flags) & FL_WATERJUMP);
    EXPECT_EQ(player->v->teleport_until, 0);
}

TEST_F(MovementTest, TheDeadAndThePausedDoNotMove) {
    player->v->health = 0;
    SendMove(0, 0, 400);
    Frame();
    EXPECT_EQ(Speed(), 0);
    player->v->health = 100;
    sv.paused = true;
    Frame();
    EXPECT_EQ(Speed(), 0);
    sv.paused = false;
    Frame();
    EXPECT_NEAR(Speed(), 160, 0.5f);
}

}  // namespace

namespace {

// The corridor 32,768 units long, in the large map format: a player runs from
// one end to the other at the speed limit, each frame exactly as far as the
// speed says, and stops at the far wall. The protocol-15 client sees the
// origin at the nearest end of its coordinate range.
TEST(LongMapTest, APlayerRunsTheLengthOfTheMapExactly) {
    level::Start(1);
    std::filesystem::copy_file(std::string(LEVEL_TEST_MAPS) + "/long.bsp", level::GameDir() + "/maps/long.bsp");
    TestEngine_Run("map long\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    TestClient client;
    ASSERT_TRUE(client.Connect());
    auto frame = [&] {
        level::ServerFrame(0.05);
        client.Pump();
    };
    for (int i = 0; i < 40 && !(client.begun && client.frames > 0); ++i) frame();
    ASSERT_TRUE(client.begun);
    Edict* player = SV_ClientEdict(&svs_clients[0]);
    float start[3] = {-16300, 0, 24};
    Vec_Copy(start, player->v->origin);
    SV_Link(player, false);
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_TRUE(PR_FloatToInt(player->v->flags) & FL_ONGROUND);
    EXPECT_FLOAT_EQ(player->v->origin[0], -16300);

    auto send = [&] {
        MoveCommand m = {static_cast<float>(sv.time), {0, 0, 0}, 400, 0, 0, 0, 0};
        uint8_t bytes[64];
        SizeBuffer b = {0, 0, bytes, sizeof bytes, 0};
        PROTO_WriteMove(&b, &m, true);
        client.SendRaw(std::vector<uint8_t>(bytes, bytes + b.length), false);
    };
    // Up to the speed limit, then 16 units a frame (320 x 0.05) all the way.
    for (int i = 0; i < 10; ++i) {
        send();
        frame();
    }
    ASSERT_NEAR(player->v->velocity[0], 320, 0.01f);
    double expected = player->v->origin[0];
    int frames = 0;
    while (expected + 16 < 16384 - 16 - 32) {
        send();
        frame();
        expected += 16;
        ++frames;
        ASSERT_NEAR(player->v->origin[0], expected, 0.01) << "frame " << frames;
        ASSERT_NEAR(player->v->origin[1], 0, 0.01) << "frame " << frames;
        ASSERT_NEAR(player->v->origin[2], 24, 0.01) << "frame " << frames;
    }
    EXPECT_GT(frames, 2000);
    EXPECT_GT(player->v->origin[0], 16300);
    // The far wall stops the run with the box against it.
    for (int i = 0; i < 10; ++i) {
        send();
        frame();
    }
    EXPECT_NEAR(player->v->origin[0], 16384 - 16, 0.05);
    EXPECT_FALSE(client.bad_message);
    ASSERT_TRUE(client.last_update.count(1));
    EXPECT_FLOAT_EQ(client.last_update[1].origin[0], 4095.875f);
    level::Stop();
}

}  // namespace
