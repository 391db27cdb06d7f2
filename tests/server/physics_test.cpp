// Entity physics on the fixture map: falling and landing, sliding along walls,
// climbing steps, bouncing, pushers carrying riders and being blocked, flyers
// and swimmers, water transitions, gravity factors, velocity limits and thinking.
#include "server_fixture.h"

#include "console/console.h"
#include "render/render.h"
#include "common/protocol.h"

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Spawns boxes in a small level, sets their fields directly as a game program could, runs frames
// of fixed length and reads the fields back. The fixture loads the level for each test, so
// entities and program globals start afresh. Counters such as blocked_count and touches belong to
// the program and are read through GlobalFloat. Walk moves are called directly: self and the
// parameter globals are set first, then t_walkmove runs. The last tests install hooks that record
// effects in plain globals, which have to be cleared before each case.
const float kPlayerMins[3] = {-16, -16, -24};
// With the lower side at -24, a player box standing on a floor at height 0 has its origin at 24.
// Many expected heights below rest on this.
const float kPlayerMaxs[3] = {16, 16, 32};
const float kSmallMins[3] = {-8, -8, -8};
// The small box is a cube of 16 units, so it rests with its origin 8 above the floor.
const float kSmallMaxs[3] = {8, 8, 8};

class PhysicsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        LoadMap("world");
    }
    Edict* Spawn(float x, float y, float z, const float* mins, const float* maxs, int solid, int movetype) {
        vec3_t org = {x, y, z};
        return harness::SpawnBox(org, mins, maxs, solid, movetype);
    }
    // Finds the first live pusher, starting at 1 because entity 0 is the world. Callers assert on
    // the result, since a map without a pusher gives null.
    Edict* Pusher() {
        for (int i = 1; i < pr_num_edicts; ++i)
            if (!pr_edicts[i].free && pr_edicts[i].v->movetype == MOVETYPE_PUSH) return &pr_edicts[i];
        return nullptr;
    }
};

// The flags are bits kept in a float field, so they are turned into an integer before the mask is
// applied.
bool OnGround(Edict* e) { return PR_FloatToInt(e->v->flags) & FL_ONGROUND; }

TEST_F(PhysicsTest, BoxFallsAndLands) {
    Edict* e = Spawn(0, 0, 100, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_TOSS);
    // After 0.15 seconds at a gravity of 800 the box has dropped only about ten units, so it is
    // caught in mid-air, well above the lower bound of 50.
    harness::RunFrames(3, 0.05);
    EXPECT_LT(e->v->origin[2], 100) << "gravity pulls it down";
    EXPECT_GT(e->v->origin[2], 50);
    EXPECT_LT(e->v->velocity[2], 0);
    // This makes 40 frames or two seconds in all. The fall of 76 units takes less than half a
    // second, which leaves time to come to rest.
    harness::RunFrames(37, 0.05);
    EXPECT_NEAR(e->v->origin[2], 24, 0.05f);
    EXPECT_TRUE(OnGround(e));
    EXPECT_EQ(e->v->ground_entity, 0) << "resting on the world";
    EXPECT_EQ(e->v->velocity[2], 0);
    // The level's clock stands at 1.0 when the frames begin, so it should read 3.0 now.
    EXPECT_NEAR(sv.time, 1.0 + 40 * 0.05, 1e-9) << "the clock advances by the frame step";
}

TEST_F(PhysicsTest, WalkerSlidesAlongAWallItMeetsAtAnAngle) {
    // A start height of 25 leaves one unit of air under the box, so it does not begin in contact
    // with the floor.
    Edict* e = Spawn(-400, 0, 25, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    Vec_Set(e->v->velocity, -400, 300, 0);
    harness::RunFrames(10, 0.05);
    // Unhindered, half a second at -400 would take it to -600. The wall is at -512 and the box
    // reaches 16 units ahead of its origin.
    EXPECT_NEAR(e->v->origin[0], -496, 0.1f) << "stopped by the west wall";
    EXPECT_GT(e->v->origin[1], 100) << "kept moving along it";
    EXPECT_NEAR(e->v->origin[2], 24, 0.1f);
    EXPECT_EQ(e->v->velocity[0], 0) << "the velocity into the wall is clipped away";
}

TEST_F(PhysicsTest, WalkerSlidesAlongADiagonalWall) {
    // The wall's plane is x + y = 712 facing (-1, -1); the player hull moves it out by
    // the box's reach along that normal, 16 * sqrt(2).
    Edict* e = Spawn(300, 300, 25, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    for (int i = 0; i < 10; ++i) {
        // The wall clips the velocity on contact, so the push is renewed before each frame. The
        // vertical part is kept, or gravity could not build up.
        Vec_Set(e->v->velocity, 300, 0, e->v->velocity[2]);
        harness::RunFrames(1, 0.05);
    }
    float along = e->v->origin[0] + e->v->origin[1];
    // A reach of 16 * sqrt(2) along the normal lowers x + y by 32, hence 680 at contact.
    EXPECT_NEAR(along, 712 - 32, 0.2f) << "touching the wall";
    // Pushing +x into a wall facing (-1, -1) leaves the (1, -1) part of the motion.
    EXPECT_GT(e->v->origin[0], 400) << "deflected along it";
    // Contact comes at x = 380 after 80 of the 150 units pushed. Half of the other 70 goes to each
    // axis, which ends near (415, 265).
    EXPECT_LT(e->v->origin[1], 280);
    EXPECT_EQ(SV_EntityStuck(e), nullptr);

    // A point meets the plane itself.
    vec3_t start = {300, 300, 50}, end = {500, 300, 50}, zero = {0, 0, 0};
    Trace t = SV_Trace(start, zero, zero, end, MOVE_NORMAL, nullptr);
    // At y = 300 the plane is crossed at x = 412. The trace stops 1/32 short of it along the
    // normal, which is sqrt(2) times as much along x.
    EXPECT_NEAR(t.end_pos[0], 412 - 0.03125f * std::sqrt(2.0f), 0.01f);
    EXPECT_NEAR(t.plane_normal[0], -std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(t.plane_normal[1], -std::sqrt(0.5f), 1e-4f);
    // The normal points towards smaller x + y, so the distance is negative: -712 / sqrt(2), about
    // -503.5.
    EXPECT_NEAR(t.plane_dist, -712 * std::sqrt(0.5f), 0.01f);
    // Here x + y is 840, beyond the plane's 712, so the point lies inside the wall.
    vec3_t behind = {420, 420, 50};
    EXPECT_EQ(SV_WorldContents(behind), CONTENTS_SOLID);
}

TEST_F(PhysicsTest, WalkerClimbsStepsUpToTheStepHeight) {
    struct Case {
        const char* name;
        float y;
        const char* nostep;
        bool climbs;
    } cases[] = {
        {"18-unit step", -350, "0", true},
        {"19-unit step", 350, "0", false},
        {"18-unit step with sv_nostep", -350, "1", false},
    };
    // Over 12 frames the push covers 120 units, from x = 40 to 160 on open floor. The step's face
    // is at x = 100, so a walker that cannot climb stops at 84, its box 16 units ahead of the
    // origin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("sv_nostep", c.nostep);
        Edict* e = Spawn(40, c.y, 25, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
        Vec_Set(e->v->velocity, 200, 0, 0);
        for (int i = 0; i < 12; ++i) {
            e->v->velocity[0] = 200;  // walking keeps pushing forward
            harness::RunFrames(1, 0.05);
        }
        if (c.climbs) {
            EXPECT_GT(e->v->origin[0], 110) << "went onto the step";
            // Standing on the step puts the origin at 24 + 18 = 42.
            EXPECT_GT(e->v->origin[2], 41) << "standing on top, 18 up";
            EXPECT_LT(e->v->origin[2], 43);
        } else {
            EXPECT_NEAR(e->v->origin[0], 84, 0.1f) << "stopped at the step's face";
            EXPECT_NEAR(e->v->origin[2], 24, 0.1f);
        }
        // The first and third cases start at the same spot, so each walker is removed before the
        // next one is spawned.
        ED_Release(e);
    }
}

TEST_F(PhysicsTest, BouncingObjectBouncesThenSettles) {
    Edict* e = Spawn(0, 0, 200, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_BOUNCE);
    Vec_Set(e->v->velocity, 0, 0, -200);
    bool rising_after_contact = false, seen_low = false;
    float lowest = 1e9f;
    // Stops as soon as the object rests, and gives up after 8 seconds so that one that never
    // settles fails the test instead of hanging it.
    for (int i = 0; i < 400 && !OnGround(e); ++i) {
        harness::RunFrames(1, 0.02);
        lowest = std::fmin(lowest, e->v->origin[2]);
        if (e->v->origin[2] < 12) seen_low = true;
        // Upward speed counts only once the origin has been within 4 units of its resting height
        // of 8, which ties the rise to the floor.
        if (seen_low && e->v->velocity[2] > 0) rising_after_contact = true;
    }
    EXPECT_TRUE(rising_after_contact) << "bounced off the floor";
    EXPECT_TRUE(OnGround(e)) << "settled in the end";
    EXPECT_NEAR(e->v->origin[2], 8, 0.05f);
    EXPECT_GE(lowest, 7.9f) << "never sank into the floor";

    // A tossed object does not bounce.
    Edict* t = Spawn(100, 100, 200, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    Vec_Set(t->v->velocity, 0, 0, -200);
    for (int i = 0; i < 200 && !OnGround(t); ++i) {
        harness::RunFrames(1, 0.02);
        // Checked after each frame, because a small bounce would be over by the time the object
        // rests.
        EXPECT_LE(t->v->velocity[2], 0);
    }
    EXPECT_TRUE(OnGround(t));
}

TEST_F(PhysicsTest, PusherCarriesItsRiderUntilBlockedByTheCeiling) {
    Edict* p = Pusher();
    ASSERT_NE(p, nullptr);
    Vec_Set(p->v->velocity, 0, 0, 100);
    p->v->next_think = p->v->local_time + 100;  // keeps it moving: its clock runs to the think
    Edict* rider = Spawn(-68, -368, 41, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_TOSS);
    harness::RunFrames(5, 0.05);  // the rider settles onto the platform
    ASSERT_TRUE(OnGround(rider));
    float start_z = rider->v->origin[2];
    // Both heights are read after the settling frames, in which the platform already rises. The
    // comparison then covers just the next ten frames: 0.5 seconds at 100 is 50 units.
    float start_p = p->v->origin[2];
    harness::RunFrames(10, 0.05);
    EXPECT_NEAR(p->v->origin[2] - start_p, 50, 0.01f);
    EXPECT_NEAR(rider->v->origin[2] - start_z, 50, 2.0f) << "carried up with the platform";
    EXPECT_EQ(GlobalFloat("blocked_count"), 0);

    // Another 3 seconds would lift the platform 300 units, far more than the room left, so it must
    // meet resistance before they are over.
    harness::RunFrames(60, 0.05);
    EXPECT_GT(GlobalFloat("blocked_count"), 0) << "crushed against the ceiling";
    EXPECT_EQ(GlobalEntity("last_other"), rider);
    // The ceiling is at 256 and the box reaches 32 above its origin, so the rider can get no
    // higher than 224.
    EXPECT_LE(rider->v->origin[2] + kPlayerMaxs[2], 256.01f) << "the rider never enters the ceiling";
    EXPECT_EQ(SV_EntityStuck(rider), nullptr);
    // The platform's top lies 17 above its origin, and one unit of overlap is allowed for.
    EXPECT_LE(p->v->origin[2] + 17, rider->v->origin[2] + kPlayerMins[2] + 1) << "nor the platform the rider";
}

TEST_F(PhysicsTest, RotatingPusherTurnsItsRiderAboutItsOrigin) {
    Edict* p = Pusher();
    ASSERT_NE(p, nullptr);
    Edict* rider = Spawn(-68, -368, 41, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_TOSS);
    harness::RunFrames(3, 0.05);
    ASSERT_TRUE(OnGround(rider));
    // The platform's origin is at (0, 0), so the rider's distance and heading can be taken
    // straight from its own coordinates.
    float radius = std::hypot(rider->v->origin[0], rider->v->origin[1]);
    float heading = std::atan2(rider->v->origin[1], rider->v->origin[0]);
    Vec_Set(p->v->angular_velocity, 0, 90, 0);
    harness::RunFrames(4, 0.05);
    // 90 degrees a second for 0.2 seconds.
    EXPECT_FLOAT_EQ(p->v->angles[1], 18);
    // The three settling frames, in which the platform stood still, have added nothing to this
    // clock.
    EXPECT_NEAR(p->v->local_time, 0.2f, 1e-5f) << "its own clock ran only while it turned";
    EXPECT_NEAR(std::hypot(rider->v->origin[0], rider->v->origin[1]), radius, 1.0f) << "kept its distance";
    // The heading goes from about -100 to -82 degrees. It does not cross 180, so a plain
    // difference is enough.
    float turned = (std::atan2(rider->v->origin[1], rider->v->origin[0]) - heading) * 180 / static_cast<float>(M_PI);
    EXPECT_NEAR(turned, 18, 1.5f) << "turned with the platform";
    EXPECT_NEAR(rider->v->angles[1], 18, 0.01f);
    EXPECT_GT(rider->v->origin[2], 38) << "still on top of the turned platform";
    EXPECT_EQ(SV_EntityStuck(rider), nullptr);
}

TEST_F(PhysicsTest, PusherFlattensNonSolidBoxesAndIgnoresThemWhenNotSolid) {
    Edict* p = Pusher();
    ASSERT_NE(p, nullptr);
    Vec_Set(p->v->velocity, 0, 0, 100);
    p->v->next_think = p->v->local_time + 100;
    // A corpse (solid 0) resting on the platform is crushed flat instead of blocking.
    Edict* corpse = Spawn(-68, -368, 41, kPlayerMins, kPlayerMaxs, SOLID_NOT, MOVETYPE_TOSS);
    harness::RunFrames(5, 0.05);
    // Together with the settling frames this is 325 units of travel, enough to press the corpse
    // against the ceiling that stops a solid rider.
    harness::RunFrames(60, 0.05);
    EXPECT_EQ(GlobalFloat("blocked_count"), 0);
    EXPECT_EQ(corpse->v->mins[0], corpse->v->maxs[0]) << "its box became a point";
}

TEST_F(PhysicsTest, FlyersAndSwimmersStayInTheirMedium) {
    Edict* flyer = Spawn(0, 0, 128, kSmallMins, kSmallMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
    flyer->v->flags = FL_FLY;
    harness::RunFrames(20, 0.05);
    EXPECT_FLOAT_EQ(flyer->v->origin[2], 128) << "no gravity for flyers";

    Edict* swimmer = Spawn(-262, 350, 48, kSmallMins, kSmallMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
    swimmer->v->flags = FL_SWIM;
    // The walk move acts on the program's self, so self has to be set before the call.
    pr_global_struct->self = EDICT_TO_PROG(swimmer);
    struct Case {
        float yaw, dist;
        float result;
        float x_after;
    } cases[] = {
        {0, 20, 0, -262},     // would leave the pool through its side
        {180, 20, 1, -282},   // stays in the water
    };
    // The order matters: a refused move leaves the swimmer at -262, and the second case starts
    // from there and ends 20 units further west.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        ArgFloat(0, c.yaw);
        ArgFloat(1, c.dist);
        Call("t_walkmove");
        EXPECT_EQ(GlobalFloat("float_result"), c.result);
        EXPECT_NEAR(swimmer->v->origin[0], c.x_after, 0.01f);
    }

    pr_global_struct->self = EDICT_TO_PROG(flyer);
    // Yaw 90 points along +y, so the ten units show up in origin[1].
    ArgFloat(0, 90);
    ArgFloat(1, 10);
    Call("t_walkmove");
    EXPECT_EQ(GlobalFloat("float_result"), 1);
    EXPECT_NEAR(flyer->v->origin[1], 10, 0.01f);
    EXPECT_FLOAT_EQ(flyer->v->origin[2], 128);

    // Neither flying, swimming nor on the ground: no step at all.
    Edict* falling = Spawn(200, 0, 128, kSmallMins, kSmallMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
    pr_global_struct->self = EDICT_TO_PROG(falling);
    Call("t_walkmove");
    EXPECT_EQ(GlobalFloat("float_result"), 0);
    EXPECT_FLOAT_EQ(falling->v->origin[1], 0);
}

TEST_F(PhysicsTest, MonsterStepsUpAndRefusesLedges) {
    // A walking monster on the floor steps onto the 18-unit step.
    Edict* m = Spawn(70, -350, 24.03125f, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
    // No frame has run to set this flag, and a walk move is refused for an entity that neither
    // stands, flies nor swims.
    m->v->flags = FL_ONGROUND;
    pr_global_struct->self = EDICT_TO_PROG(m);
    ArgFloat(0, 0);
    ArgFloat(1, 20);
    Call("t_walkmove");
    EXPECT_EQ(GlobalFloat("float_result"), 1);
    EXPECT_NEAR(m->v->origin[0], 90, 0.01f);
    // The move carries the front of the box from x = 86 to 106, past the step's face at 100. The
    // 18 units are then added to the start height: 24.03 + 18.
    EXPECT_NEAR(m->v->origin[2], 42.03f, 0.05f);

    // droptofloor settles a monster above the floor.
    Edict* d = Spawn(0, 200, 100, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
    pr_global_struct->self = EDICT_TO_PROG(d);
    // No frame runs here, so the drop from 100 is the work of the builtin alone, as is the ground
    // flag.
    Call("t_droptofloor");
    EXPECT_EQ(GlobalFloat("float_result"), 1);
    EXPECT_NEAR(d->v->origin[2], 24.03f, 0.05f);
    EXPECT_TRUE(OnGround(d));
}

TEST_F(PhysicsTest, EnteringWaterSetsLevelAndType) {
    // Tossed objects note their medium when they hit something: the first time
    // only its contents, later a change with a splash.
    Edict* first = Spawn(-300, 300, 150, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    Edict* e = Spawn(-350, 350, 150, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    // The first object is left without a known medium, so the water is merely noted. This one is
    // marked as being in air, so the water counts as a change.
    e->v->water_type = CONTENTS_EMPTY;
    SZ_Reset(&sv.datagram);
    for (int i = 0; i < 40 && !OnGround(e); ++i) harness::RunFrames(1, 0.05);
    ASSERT_TRUE(OnGround(e)) << "on the bottom of the pool";
    EXPECT_EQ(first->v->water_type, CONTENTS_WATER);
    EXPECT_EQ(first->v->water_level, 1);
    EXPECT_EQ(e->v->water_type, CONTENTS_WATER);
    EXPECT_EQ(e->v->water_level, 1);
    ASSERT_GT(sv.datagram.length, 0);
    EXPECT_EQ(sv.datagram.data[0], svc_sound) << "one splash, for the second";
    // One byte each for code, mask and sound, two for entity and channel together and six for the
    // origin: 11. A second splash would double it.
    EXPECT_EQ(sv.datagram.length, 11) << "code, mask, entity and channel, sound, origin";

    struct Case {
        float z;
        int level;
    } levels[] = {{24, 3}, {80, 2}, {100, 1}, {140, 0}};
    Edict* w = Spawn(-350, 350, 24, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    // Puts the eyes 22 above the origin. Together with the box this gives each case its depth: at
    // 80 the feet are at 56 and the eyes at 102, and at 140 the feet are at 116, clear of the
    // water.
    w->v->view_offset[2] = 22;
    for (const auto& c : levels) {
        SCOPED_TRACE(c.z);
        w->v->origin[2] = c.z;
        // The result is true from level 2 up, so a box with just its feet wet gives false.
        EXPECT_EQ(SV_UpdateWaterLevel(w), c.level > 1);
        EXPECT_EQ(w->v->water_level, c.level);
        EXPECT_EQ(w->v->water_type, c.level ? CONTENTS_WATER : CONTENTS_EMPTY);
    }
}

TEST_F(PhysicsTest, GravityFactorScalesTheFall) {
    // The field is optional in a program. Its offset is negative when absent, and it is used as an
    // index below, so the test has to stop here in that case.
    ASSERT_GE(pr_extra.gravity, 0) << "the program defines the gravity field";
    Edict* full = Spawn(0, 0, 200, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    Edict* half = Spawn(100, 0, 200, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    reinterpret_cast<float*>(half->v)[pr_extra.gravity] = 0.5f;
    harness::RunFrames(1, 0.1);
    // 800 units per second squared for 0.1 seconds gives 80, and a factor of 0.5 makes it 40.
    EXPECT_FLOAT_EQ(full->v->velocity[2], -80);
    EXPECT_FLOAT_EQ(half->v->velocity[2], -40);
    Cvar_Set("sv_gravity", "100");
    harness::RunFrames(1, 0.1);
    // The new setting acts from the next frame on and adds 100 * 0.1 = 10 to the 80 already
    // gained.
    EXPECT_FLOAT_EQ(full->v->velocity[2], -90);
}

TEST_F(PhysicsTest, VelocityIsLimitedAndBadNumbersAreZeroed) {
    struct Case {
        float in[3];
        float out[3];
    } cases[] = {
        {{3000, 0, 0}, {2000, 0, 0}},
        {{1500, 1500, 0}, {1414.2136f, 1414.2136f, 0}},
        {{100, -200, 300}, {100, -200, 300}},
        {{NAN, 10, INFINITY}, {0, 10, 0}},
    };
    Edict* e = Spawn(0, 0, 100, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_TOSS);
    // The limit of 2000 applies to the length, not to each axis: (1500, 1500, 0) is about 2121
    // long and is scaled as a whole, which keeps its direction. NaN and infinity are zeroed axis
    // by axis, so the 10 beside them survives.
    for (const Case& c : cases) {
        Vec_Copy(c.in, e->v->velocity);
        SV_ClampVelocity(e);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e->v->velocity[i], c.out[i], 0.01f) << c.in[0] << " axis " << i;
    }
    EXPECT_NE(Output().find("Got a NaN velocity on"), std::string::npos);
    // The earlier report must go, or the search below would find it again.
    ClearOutput();
    e->v->velocity[1] = NAN;
    SV_ClampVelocity(e);
    EXPECT_EQ(e->v->velocity[1], 0);
    EXPECT_EQ(Output().find("Got a NaN"), std::string::npos) << "reported once per entity";
}

TEST_F(PhysicsTest, ThinksRunWhenDueWithinTheFrame) {
    Edict* soon = Spawn(0, 0, 100, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_NONE);
    Edict* later = Spawn(0, 0, 100, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_NONE);
    soon->v->think = later->v->think = Func("count_think");
    // The times fall in the middle of the first and the second frame, so rounding to float cannot
    // move a think into a neighbouring frame.
    soon->v->next_think = static_cast<float>(sv.time + 0.05);
    later->v->next_think = static_cast<float>(sv.time + 0.15);
    harness::RunFrames(1, 0.1);
    EXPECT_EQ(GlobalFloat("think_count"), 1);
    EXPECT_EQ(soon->v->next_think, 0) << "cleared before the think runs";
    harness::RunFrames(1, 0.1);
    EXPECT_EQ(GlobalFloat("think_count"), 2);
    harness::RunFrames(3, 0.1);
    EXPECT_EQ(GlobalFloat("think_count"), 2) << "nothing rescheduled";
}

TEST_F(PhysicsTest, RetouchCountRelinksEveryEntityForThatManyFrames) {
    vec3_t t_org = {0, 0, 24}, t_mins = {-64, -64, -24}, t_maxs = {64, 64, 32};
    Edict* trigger = harness::SpawnBox(t_org, t_mins, t_maxs, SOLID_TRIGGER, MOVETYPE_NONE);
    trigger->v->touch = Func("count_touch");
    Spawn(0, 0, 24.03125f, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_NONE);
    harness::RunFrames(2, 0.05);
    EXPECT_EQ(GlobalFloat("touches"), 0) << "a resting entity is not relinked";
    // Each relink runs the trigger's touch once and uses up one count, so four frames give two
    // touches and leave the counter at zero.
    pr_global_struct->retouch_count = 2;
    harness::RunFrames(4, 0.05);
    EXPECT_EQ(GlobalFloat("touches"), 2);
    EXPECT_EQ(pr_global_struct->retouch_count, 0);
}

TEST_F(PhysicsTest, PlayersRunBetweenTheirThinkCallbacks) {
    // The first client's entity already has its slot, so it is filled in by hand instead of being
    // spawned. The size has to match the bounds, and the link comes last because it files the
    // entity by its box.
    Edict* player = &pr_edicts[1];
    player->free = false;
    player->v->movetype = MOVETYPE_WALK;
    player->v->solid = SOLID_SLIDEBOX;
    Vec_Set(player->v->origin, 0, 0, 60);
    Vec_Copy(kPlayerMins, player->v->mins);
    Vec_Copy(kPlayerMaxs, player->v->maxs);
    Vec_Sub(kPlayerMaxs, kPlayerMins, player->v->size);
    SV_Link(player, false);

    harness::RunFrames(3, 0.05);
    EXPECT_EQ(GlobalFloat("frames_started"), 3);
    // The entity alone does not make a player: until its client slot is active it gets neither
    // callbacks nor gravity.
    EXPECT_EQ(GlobalFloat("prethinks"), 0) << "an empty slot is skipped";
    EXPECT_EQ(player->v->origin[2], 60);

    svs_clients[0].active = true;
    harness::RunFrames(20, 0.05);
    EXPECT_EQ(GlobalFloat("prethinks"), 20);
    EXPECT_EQ(GlobalFloat("postthinks"), 20);
    EXPECT_NEAR(player->v->origin[2], 24, 0.05f) << "fell to the floor";

    // Type 4 is valid for monsters, as other tests here show, but not for an entity in a client
    // slot.
    player->v->movetype = MOVETYPE_STEP;
    ClearOutput();
    EXPECT_THROW(harness::RunFrames(1, 0.05), HostAbort);
    EXPECT_NE(Output().find("SV_Physics_client: bad movetype 4"), std::string::npos);
}

TEST_F(PhysicsTest, FollowersAttachmentsPullsAndNoclip) {
    Edict* leader = Spawn(100, 100, 100, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_NONE);
    Edict* follower = Spawn(0, 0, 0, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_FOLLOW);
    Edict* attached = Spawn(0, 0, 0, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_ATTACH);
    follower->v->aim_entity = attached->v->aim_entity = EDICT_TO_PROG(leader);
    Vec_Set(follower->v->view_offset, 10, 0, 5);
    Vec_Set(attached->v->view_offset, 0, -20, 0);
    Vec_Set(follower->v->view_angles, 0, 15, 0);
    harness::RunFrames(1, 0.05);
    // The leader's origin plus the offset: 100 + 10 here, 100 + 5 in height and 100 - 20 for the
    // attached one.
    EXPECT_EQ(follower->v->origin[0], 110);
    EXPECT_EQ(follower->v->origin[2], 105);
    EXPECT_EQ(follower->v->angles[1], 15);
    EXPECT_EQ(attached->v->origin[1], 80);

    // The leader turns after the attachment: the offset turns with it.
    leader->v->angles[1] = 90;
    harness::RunFrames(1, 0.05);
    // Turned by 90 degrees, the offset (10, 0) becomes (0, 10). The follower's own 15 degrees are
    // added to the leader's 90.
    EXPECT_NEAR(follower->v->origin[0], 100, 0.01f);
    EXPECT_NEAR(follower->v->origin[1], 110, 0.01f);
    EXPECT_EQ(follower->v->angles[1], 105);

    Edict* pulled = Spawn(0, 0, 128, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_PULLPOINT);
    // The target is at the object's own height, so the pull is purely along x and any vertical
    // speed comes from gravity. Along x it is 100 * 0.1 * 2 = 20.
    Vec_Set(pulled->v->move_dir, 100, 0, 128);
    pulled->v->pull_strength = 2;
    harness::RunFrames(1, 0.1);
    EXPECT_NEAR(pulled->v->velocity[0], 20, 0.01f) << "(target - origin) x step x strength";
    EXPECT_LT(pulled->v->velocity[2], 0) << "and gravity";

    Edict* ghost = Spawn(0, 0, 128, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_NOCLIP);
    Vec_Set(ghost->v->velocity, 0, 0, -2000);
    harness::RunFrames(1, 0.1);
    // 128 - 2000 * 0.1 = -72, which is below the floor at 0 and shows that neither collision nor
    // gravity took part.
    EXPECT_EQ(ghost->v->origin[2], -72) << "through the floor";
}

TEST_F(PhysicsTest, BadMoveTypeAbandonsTheLevel) {
    Edict* e = Spawn(0, 0, 100, kSmallMins, kSmallMaxs, SOLID_NOT, MOVETYPE_NONE);
    e->v->movetype = 2;
    ClearOutput();
    EXPECT_THROW(harness::RunFrames(1, 0.05), HostAbort);
    EXPECT_NE(Output().find("SV_Physics: bad movetype 2"), std::string::npos);
}

// Entities with fields a game program may set to anything: every frame either
// runs or abandons the level with a message, and nothing reads or writes outside
// the records (the sanitizer build checks that).
TEST_F(PhysicsTest, ArbitraryFieldValuesNeverCrash) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-600, 600), vel(-3000, 3000);
    // Type 2 is left out because it abandons the level by itself, as the test above shows, and
    // would hide what the other values do.
    const int movetypes[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int frames = 0, aborted = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 12; ++i) {
            Edict* e = Spawn(pos(rng), pos(rng), std::fabs(pos(rng)) / 2, kSmallMins, kSmallMaxs,
                             static_cast<int>(rng() % 4), MOVETYPE_NONE);
            e->v->movetype = static_cast<float>(movetypes[rng() % 14]);
            Vec_Set(e->v->velocity, vel(rng), vel(rng), vel(rng));
            if (rng() % 8 == 0) e->v->velocity[rng() % 3] = NAN;
            if (rng() % 8 == 0) e->v->origin[rng() % 3] = INFINITY;
            Vec_Set(e->v->angular_velocity, vel(rng), 0, 0);
            e->v->flags = static_cast<float>(rng() % 4096);
            // A well-formed reference to one of the first 64 slots, in use or not. The ground
            // entity and owner below take any bit pattern, negative ones included.
            e->v->aim_entity = static_cast<int32_t>(rng() % 64) * pr_edict_size;
            e->v->ground_entity = static_cast<int32_t>(rng());
            e->v->owner = static_cast<int32_t>(rng());
            // 3e9 does not fit in a 32-bit signed integer, so it tries the conversion of the field
            // to an index.
            e->v->model_index = rng() % 4 == 0 ? 3e9f : static_cast<float>(rng() % 4);
            e->v->pull_strength = vel(rng);
            // About half of the entities are due at once, with a think number that may not suit
            // them. The others have no think pending.
            e->v->next_think = rng() % 2 ? static_cast<float>(sv.time) : -1;
            e->v->think = static_cast<int32_t>(rng() % 8);
        }
        for (int f = 0; f < 10; ++f) {
            ++frames;
            try {
                harness::RunFrames(1, 0.05);
            } catch (const HostAbort&) {
                ++aborted;
            }
        }
        // Nothing is released between rounds, so later ones also run the entities of earlier ones.
        // Only the collected output is dropped.
        ClearOutput();
    }
    EXPECT_EQ(frames, 200);
    EXPECT_GT(aborted, 0) << "bad think functions and references are reported";
}

}  // namespace

// ---- the impact and landing effects the client of the same process shows ----

namespace effects {
// Globals, because the hooks are plain functions without a context argument. They outlive a test,
// so each user resets them.
int mists, ricochets;
float level;
std::vector<std::array<float, 3>> mist_at;
void Mist(const float* o) {
    ++mists;
    // Stores the three numbers and not the pointer, which need not stay valid after the call.
    mist_at.push_back({o[0], o[1], o[2]});
}
void Ricochet(const float*) { ++ricochets; }
// Read when the hook is called, so a test can change the level without installing the hooks again.
float ExtraFx() { return level; }
}  // namespace effects

class ImpactEffectsTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        effects::mists = effects::ricochets = 0;
        effects::mist_at.clear();
        SV_SetEffectHooks({.mist = effects::Mist, .ricochet = effects::Ricochet, .extra_fx = effects::ExtraFx});
    }
    void TearDown() override {
        // Removes the hooks before the engine stops, so later tests do not count into these
        // globals.
        SV_SetEffectHooks({});
        PhysicsTest::TearDown();
    }
};

TEST_F(ImpactEffectsTest, ASpikeHittingAMovingThingSpraysMistAndRings) {
    struct Case {
        const char* name;
        float level;
        const char* classname;
        int mists, ricochets;
    } cases[] = {
        {"spike, extra effects on", 1, "spike", 3, 1},
        {"other missile", 1, "rocket", 3, 0},
        {"extra effects off", 0, "spike", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh level for each case removes the target and spike of the one before, which would
        // otherwise share their places.
        LoadMap("world");
        effects::level = c.level;
        effects::mists = effects::ricochets = 0;
        // A flying target stays at height 100, in line with the spike, instead of dropping out of
        // its path.
        Edict* target = Spawn(0, 0, 100, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_FLY);
        Edict* spike = Spawn(-100, 0, 100, kSmallMins, kSmallMaxs, SOLID_BBOX, MOVETYPE_FLYMISSILE);
        spike->v->classname = PR_SetEngineString(c.classname);
        Vec_Set(spike->v->velocity, 1000, 0, 0);
        // The boxes start 84 units apart, which takes 0.084 seconds at this speed. The hit falls
        // in the second frame, and the third is spare.
        harness::RunFrames(3, 0.05);
        (void)target;
        EXPECT_EQ(effects::mists, c.mists);
        EXPECT_EQ(effects::ricochets, c.ricochets);
    }
}

TEST_F(ImpactEffectsTest, AMonsterLandingHardSpraysMistAtItsFeetAboveLevelOne) {
    for (float level : {1.0f, 2.0f}) {
        SCOPED_TRACE(level);
        LoadMap("world");
        effects::level = level;
        effects::mists = 0;
        effects::mist_at.clear();
        Edict* e = Spawn(0, 0, 200, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_STEP);
        harness::RunFrames(40, 0.05);
        ASSERT_TRUE(OnGround(e));
        // Both levels see the same fall of 176 units, so the effect level alone decides. Level 1
        // is not enough, though it is for the missile mist.
        EXPECT_EQ(effects::mists, level > 1 ? 1 : 0);
        // At level 1 no point was recorded, and reading the first one would go past the end.
        if (!effects::mist_at.empty()) {
            // The mist appears 32 below the origin, not at the box's lower side 24 below it. With
            // the origin at rest at 24 that is a height of -8.
            EXPECT_NEAR(effects::mist_at[0][2], 24 - 32, 0.5f);
        }
    }
}
