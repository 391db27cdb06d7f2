// World collision and linking on the fixture map: hull choice, point contents,
// traces against the world and against box entities (the missile and owner
// rules), rotated brush boxes and trigger touches on linking.
#include "server_fixture.h"

#include "render/render.h"

#include <cmath>

namespace {

// Runs the server's collision code on the "world" map and compares traces, contents and links with
// hand-worked positions. WorldTest loads the map before each test; entities come from SpawnBox,
// which links them without firing triggers. After that a changed origin, angle or model counts for
// the lists and leaves only once SV_Link is called, while owner and flags act on the next trace.
// The last test uses ServerTest directly because it needs the larger "arena" map.
const float kPlayerMins[3] = {-16, -16, -24};
const float kPlayerMaxs[3] = {16, 16, 32};
const float kZero[3] = {0, 0, 0};

class WorldTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        LoadMap("world");
    }
};

TEST_F(WorldTest, HullIsChosenByTheMovingBoxSize) {
    struct Case {
        const char* name;
        float mins[3], maxs[3];
        int hull;
    } cases[] = {
        {"point", {0, 0, 0}, {0, 0, 0}, 0},
        {"crouched 32x32x28", {-16, -16, -12}, {16, 16, 16}, 3},
        {"player 32x32x56", {-16, -16, -24}, {16, 16, 32}, 1},
        {"large 64 wide", {-32, -32, -24}, {32, 32, 64}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vec3_t offset;
        // pr_edicts is entity 0, the world, so the hull must be one of the map model's own. The
        // pointers are compared, as an equal copy would not do. The two 32-unit boxes differ in
        // height alone, 28 against 56, and still get hulls 3 and 1.
        const Hull* h = SV_EntityHull(pr_edicts, c.mins, c.maxs, offset);
        EXPECT_EQ(h, &sv.worldmodel->hulls[c.hull]);
    }
}

TEST_F(WorldTest, PointContentsOfTheWorld) {
    struct Case {
        float p[3];
        int contents;
    } cases[] = {
        {{0, 0, 50}, CONTENTS_EMPTY},
        {{0, 0, -8}, CONTENTS_SOLID},
        {{-350, 350, 50}, CONTENTS_WATER},
        {{150, -350, 10}, CONTENTS_SOLID},  // inside the step
    };
    for (const Case& c : cases) EXPECT_EQ(SV_WorldContents(c.p), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

TEST_F(WorldTest, PointTraceHitsTheFloor) {
    vec3_t start = {0, 0, 100}, end = {0, 0, -100};
    Trace t = SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr);
    EXPECT_FALSE(t.all_solid);
    EXPECT_FALSE(t.start_solid);
    EXPECT_TRUE(t.in_open);
    // The trace runs 200 units down from z = 100 and meets the floor at z = 0, half way. It stops
    // 1/32 (0.03125) short of the plane, so the fraction is really 0.49984, inside the tolerance.
    EXPECT_NEAR(t.fraction, 0.5f, 0.001f);
    EXPECT_NEAR(t.end_pos[2], 0.03125f, 0.001f);
    EXPECT_FLOAT_EQ(t.plane_normal[2], 1);
    EXPECT_FLOAT_EQ(t.plane_dist, 0);
    EXPECT_EQ(t.entity, pr_edicts);

    // A player box stops with its feet on the floor; a trace that stays in open space is whole.
    Trace b = SV_Trace(start, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, nullptr);
    // The box reaches 24 below its origin, so the origin rests at 24 plus the same 1/32.
    EXPECT_NEAR(b.end_pos[2], 24.03125f, 0.001f);
    vec3_t up = {0, 0, 150};
    Trace open = SV_Trace(start, kPlayerMins, kPlayerMaxs, up, MOVE_NORMAL, nullptr);
    EXPECT_EQ(open.fraction, 1);
    EXPECT_EQ(open.entity, nullptr);

    // Starting inside the floor.
    vec3_t buried = {0, 0, -8};
    // From z = -8 up to 100 the trace begins in solid and leaves it, which sets start_solid but
    // must not set all_solid.
    Trace s = SV_Trace(buried, kZero, kZero, start, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(s.start_solid);
    EXPECT_FALSE(s.all_solid);
}

TEST_F(WorldTest, TracesToNonNumbersEnd) {
    // 3e38 is finite but close to the largest float, so doubling it already gives infinity. The
    // test passes if the traces return at all and the fraction is a number: NaN <= 1 is false, so
    // a NaN fraction fails too.
    const float bad[] = {NAN, INFINITY, -INFINITY, 3e38f};
    for (float b : bad) {
        vec3_t start = {0, 0, 100}, end = {0, 0, b};
        Trace t = SV_Trace(start, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, nullptr);
        EXPECT_LE(t.fraction, 1) << b;
        // The second trace goes the other way, so the bad value is also tried as a start point.
        Trace p = SV_Trace(end, kZero, kZero, start, MOVE_NORMAL, nullptr);
        EXPECT_LE(p.fraction, 1) << b;
    }
}

TEST_F(WorldTest, MissileTracesWidenAgainstMonsters) {
    vec3_t org = {0, 0, 40}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
    Edict* monster = harness::SpawnBox(org, mins, maxs, SOLID_BBOX, MOVETYPE_STEP);
    vec3_t start = {-100, 20, 40}, end = {100, 20, 40};

    Trace normal = SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(normal.fraction, 1) << "20 units to the side passes an 8-unit box";

    Trace missile_vs_box = SV_Trace(start, kZero, kZero, end, MOVE_MISSILE, nullptr);
    EXPECT_EQ(missile_vs_box.fraction, 1) << "without the monster flag the box is not widened";

    // Set without relinking: the trace has to read the flag from the entity when it runs.
    monster->v->flags = FL_MONSTER;
    Trace missile = SV_Trace(start, kZero, kZero, end, MOVE_MISSILE, nullptr);
    EXPECT_EQ(missile.entity, monster);
    // The monster's face at x = -8 is moved out by 15 to -23. The same 15 puts its side at y = 23,
    // beyond the path at y = 20, which is why the missile now hits. The tolerance leaves room for
    // the 1/32 gap.
    EXPECT_NEAR(missile.end_pos[0], -23, 0.05f);
    EXPECT_FLOAT_EQ(missile.plane_normal[0], -1);

    Trace nomonsters = SV_Trace(start, kZero, kZero, end, MOVE_NOMONSTERS, nullptr);
    EXPECT_EQ(nomonsters.fraction, 1);
}

TEST_F(WorldTest, OwnersDoNotBlockWhatTheyOwnButSiblingsDo) {
    vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    vec3_t a_org = {0, 0, 40}, b_org = {50, 0, 40}, c_org = {0, 200, 40};
    Edict* a = harness::SpawnBox(a_org, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
    Edict* b = harness::SpawnBox(b_org, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
    Edict* c = harness::SpawnBox(c_org, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
    vec3_t small_min = {-4, -4, -4}, small_max = {4, 4, 4}, end = {100, 0, 40};
    // Starts at a's origin with a as the pass entity, so a does not block its own trace. The
    // lambda reads the owners at each call, which lets the cases below change them in between.
    auto hits_b = [&] { return SV_Trace(a_org, small_min, small_max, end, MOVE_NORMAL, a).entity == b; };

    EXPECT_TRUE(hits_b()) << "unrelated";
    b->v->owner = EDICT_TO_PROG(a);
    EXPECT_FALSE(hits_b()) << "a owns b";
    // 0 refers to the world and means no owner. It is put back so that the next case tests the
    // opposite direction alone.
    b->v->owner = 0;
    a->v->owner = EDICT_TO_PROG(b);
    EXPECT_FALSE(hits_b()) << "b owns a";
    // c stands 200 units to the side, out of the path, and serves only as the common owner.
    a->v->owner = b->v->owner = EDICT_TO_PROG(c);
    EXPECT_TRUE(hits_b()) << "siblings block each other";
}

// Whether a point-sized entity is skipped depends on the size of the pass entity, not on that of
// the moving box: all three traces move the same 16-unit box. q stands 100 units aside, so it can
// be the point-sized pass entity without being in the way.
TEST_F(WorldTest, SizedMoversSkipPointSizedEntities) {
    vec3_t org = {50, 0, 40};
    Edict* p = harness::SpawnBox(org, kZero, kZero, SOLID_BBOX, MOVETYPE_NONE);
    vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, a_org = {0, 0, 40}, q_org = {0, 100, 40}, end = {100, 0, 40};
    Edict* a = harness::SpawnBox(a_org, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
    Edict* q = harness::SpawnBox(q_org, kZero, kZero, SOLID_BBOX, MOVETYPE_NONE);
    EXPECT_EQ(SV_Trace(a_org, mins, maxs, end, MOVE_NORMAL, a).fraction, 1) << "a sized pass entity ignores p";
    Trace t = SV_Trace(a_org, mins, maxs, end, MOVE_NORMAL, q);
    // With a point-sized pass entity nothing is skipped: the box starts inside a and
    // stops at p, which keeps the start-solid mark of the earlier best.
    EXPECT_TRUE(t.start_solid);
    EXPECT_EQ(t.entity, p);
    // From x = 20 the box spans 12 to 28 and is clear of a, which ends at 8, so p is hit without a
    // solid start.
    vec3_t start = {20, 0, 40};
    EXPECT_EQ(SV_Trace(start, mins, maxs, end, MOVE_NORMAL, q).entity, p);
}

TEST_F(WorldTest, RotatedBrushEntityIsLinkedWithARadiusCube) {
    Edict* pusher = nullptr;
    // Starts at 1 to pass over the world.
    for (int i = 1; i < pr_num_edicts; ++i)
        if (!pr_edicts[i].free && pr_edicts[i].v->model_index == 2) pusher = &pr_edicts[i];
    ASSERT_NE(pusher, nullptr);
    // The model's box is the brush's with a unit margin.
    EXPECT_FLOAT_EQ(pusher->v->abs_min[0], -101);
    EXPECT_FLOAT_EQ(pusher->v->abs_max[2], 17);
    EXPECT_GT(pusher->num_leafs, 0);

    pusher->v->angles[1] = 30;
    SV_Link(pusher, false);
    // With any turn about an axis the farthest corner stays within |mins| of the entity's origin,
    // so a cube of that half size holds the brush at every angle. The next check makes sure that
    // mins, not maxs, is the longer one here.
    float r = std::sqrt(Vec_Dot(pusher->v->mins, pusher->v->mins));  // |mins| is the larger
    EXPECT_GT(r, std::sqrt(Vec_Dot(pusher->v->maxs, pusher->v->maxs)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pusher->v->abs_min[i], -r, 0.01f);
        EXPECT_NEAR(pusher->v->abs_max[i], r, 0.01f);
    }
}

TEST_F(WorldTest, TriggersAreTouchedOncePerLinkOfAnOverlappingBox) {
    vec3_t t_org = {0, 0, 24}, t_mins = {-64, -64, -24}, t_maxs = {64, 64, 32};
    Edict* trigger = harness::SpawnBox(t_org, t_mins, t_maxs, SOLID_TRIGGER, MOVETYPE_NONE);
    // The program's function adds to the global "touches", so the numbers in the steps are running
    // totals and the order of the steps matters.
    trigger->v->touch = Func("count_touch");
    vec3_t corner_org = {300, -300, 24}, corner_mins = {-32, -32, -24}, corner_maxs = {32, 32, 32};
    Edict* corner = harness::SpawnBox(corner_org, corner_mins, corner_maxs, SOLID_TRIGGER, MOVETYPE_NONE);
    corner->v->touch = Func("count_touch");

    vec3_t org = {0, 0, 24};
    Edict* box = harness::SpawnBox(org, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    EXPECT_EQ(GlobalFloat("touches"), 0) << "linking without touching fires nothing";

    struct Step {
        float x, y;
        float touches;
    } steps[] = {
        {0, 0, 1},      // inside the trigger across the tree's root split
        {0, 0, 2},      // relinking in place touches again, once
        {200, 200, 2},  // apart from both
        {80, 0, 3},     // faces meet at x = 64: boxes that only touch overlap
        {81, 0, 3},     // one unit apart
        {300, -300, 4}, // inside the trigger filed deep in the tree
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << " " << s.y);
        box->v->origin[0] = s.x;
        box->v->origin[1] = s.y;
        // The second argument asks for triggers to be touched. At x = 80 the box spans 64 to 96
        // and meets the trigger's face at 64; at 81 it begins at 65 and misses.
        SV_Link(box, true);
        EXPECT_EQ(GlobalFloat("touches"), s.touches);
    }
    EXPECT_EQ(GlobalEntity("last_other"), box);

    // A freed trigger leaves the tree.
    ED_Release(corner);
    // The box still stands where corner was, so a total that stays at 4 shows that corner is gone.
    SV_Link(box, true);
    EXPECT_EQ(GlobalFloat("touches"), 4);
}

TEST_F(WorldTest, StuckTestFindsBoxesInsideSolid) {
    vec3_t inside = {150, -350, 24}, free_org = {0, 0, 40};
    Edict* stuck = harness::SpawnBox(inside, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    Edict* fine = harness::SpawnBox(free_org, kPlayerMins, kPlayerMaxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    // The step is solid at z = 10, and this box spans z = 0 to 48 there. The result is the entity
    // that blocks, here the world; null means the box is free.
    EXPECT_EQ(SV_EntityStuck(stuck), pr_edicts);
    EXPECT_EQ(SV_EntityStuck(fine), nullptr);
}

TEST_F(WorldTest, TriggerInTheSolidListIsAHostError) {
    vec3_t org = {0, 0, 40}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
    Edict* e = harness::SpawnBox(org, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
    // SpawnBox filed the entity among the solid ones by its old value. The trace then meets a
    // trigger in that list and aborts the host with an exception.
    e->v->solid = SOLID_TRIGGER;  // changed without relinking
    vec3_t start = {-50, 0, 40}, end = {50, 0, 40};
    ClearOutput();
    EXPECT_THROW(SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr), HostAbort);
    EXPECT_NE(Output().find("Trigger in clipping list"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ServerTest, LeafListsKeepTheFirst64Leaves) {
    LoadMap("arena");
    // With 64 leaves or fewer the limit would not be reached and the test would prove nothing.
    ASSERT_GT(sv.worldmodel->numleafs, 64);
    vec3_t org = {0, 0, 100}, mins = {-2000, -2000, -90}, maxs = {2000, 2000, 300};
    Edict* big = harness::SpawnBox(org, mins, maxs, SOLID_NOT, MOVETYPE_NONE);
    EXPECT_EQ(big->num_leafs, 0) << "entities without a model are not placed in leaves";
    // Any model number above 0 will do; the leaves are filled in by the relink that follows.
    big->v->model_index = 1;
    SV_Link(big, false);
    EXPECT_EQ(big->num_leafs, MAX_ENT_LEAFS);

    vec3_t small_org = {0, 0, 40}, small_min = {-4, -4, -4}, small_max = {4, 4, 4};
    Edict* small = harness::SpawnBox(small_org, small_min, small_max, SOLID_NOT, MOVETYPE_NONE);
    small->v->model_index = 1;
    SV_Link(small, false);
    ASSERT_GE(small->num_leafs, 1);
    EXPECT_LE(small->num_leafs, 4);
    Leaf* leaf = Mod_PointInLeaf(small_org, sv.worldmodel);
    // The pointer difference is the leaf's index, so leaf 5 is stored as 4. The comparison relies
    // on the leaf around the box's centre being the first one stored.
    EXPECT_EQ(small->leafnums[0], leaf - sv.worldmodel->leafs - 1) << "stored as leaf index - 1";
}

}  // namespace
