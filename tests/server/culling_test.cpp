// The cell grid against the area tree's own walk: the same random traces among
// many linked entities give the same results through both, and linking a box
// runs the same trigger touches in the same order.
#include "server_fixture.h"

#include <random>
#include <vector>

namespace {

class CullingTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        LoadMap("arena");
    }

    // A box of random size somewhere in (or beyond the edge of) the arena.
    void RandomBox(std::mt19937& rng, float* org, float* mins, float* maxs) {
        std::uniform_real_distribution<float> xy(-2300, 2300), z(-40, 560), unit(0, 1);
        Vec_Set(org, xy(rng), xy(rng), z(rng));
        // Mostly entity-sized, some spanning many cells (the list of big ones).
        float half = unit(rng) < 0.9f ? 2 + 30 * unit(rng) : 100 + 600 * unit(rng);
        float tall = 4 + 60 * unit(rng);
        Vec_Set(mins, -half * (0.5f + unit(rng)), -half * (0.5f + unit(rng)), -tall);
        Vec_Set(maxs, half * (0.5f + unit(rng)), half * (0.5f + unit(rng)), tall);
    }

    Edict* Spawn(std::mt19937& rng, int solid) {
        vec3_t org, mins, maxs;
        RandomBox(rng, org, mins, maxs);
        Edict* e = harness::SpawnBox(org, mins, maxs, solid, MOVETYPE_NONE);
        if (solid != SOLID_TRIGGER && rng() % 4 == 0) e->v->flags = FL_MONSTER;
        if (solid == SOLID_TRIGGER) e->v->touch = Func("rank_touch");
        return e;
    }

    // Moves some entities (relinking files them anew and changes list order).
    void Shuffle(std::mt19937& rng, const std::vector<Edict*>& ents) {
        for (Edict* e : ents) {
            if (rng() % 3) continue;
            vec3_t org, mins, maxs;
            RandomBox(rng, org, mins, maxs);
            Vec_Copy(org, e->v->origin);
            SV_Link(e, false);
        }
    }
};

void ExpectSameTrace(const Trace& a, const Trace& b) {
    EXPECT_EQ(a.all_solid, b.all_solid);
    EXPECT_EQ(a.start_solid, b.start_solid);
    EXPECT_EQ(a.in_open, b.in_open);
    EXPECT_EQ(a.in_water, b.in_water);
    EXPECT_EQ(a.in_sky, b.in_sky);
    EXPECT_EQ(a.fraction, b.fraction);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.end_pos[i], b.end_pos[i]);
        EXPECT_EQ(a.plane_normal[i], b.plane_normal[i]);
    }
    EXPECT_EQ(a.plane_dist, b.plane_dist);
    EXPECT_EQ(a.entity, b.entity);
}

TEST_F(CullingTest, RandomTracesGiveTheSameResultsAsTheAreaTreeWalk) {
    std::mt19937 rng(2024);
    std::vector<Edict*> ents;
    for (int i = 0; i < 1500; ++i) ents.push_back(Spawn(rng, i % 7 == 0 ? SOLID_BBOX : SOLID_SLIDEBOX));
    for (int i = 0; i < 300; ++i) ents.push_back(Spawn(rng, SOLID_TRIGGER));
    // Owners, which a trace passing one of them leaves out.
    for (int i = 0; i < 200; ++i) ents[rng() % ents.size()]->v->owner = EDICT_TO_PROG(ents[rng() % ents.size()]);

    const float boxes[][6] = {
        {0, 0, 0, 0, 0, 0}, {-16, -16, -24, 16, 16, 32}, {-16, -16, -12, 16, 16, 16}, {-32, -32, -24, 32, 32, 64}, {-3, -3, -3, 3, 3, 3},
    };
    std::uniform_real_distribution<float> xy(-2200, 2200), z(-20, 540), len(0, 900), unit(0, 1);
    int entity_hits = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 2500; ++i) {
            vec3_t start, end;
            Vec_Set(start, xy(rng), xy(rng), z(rng));
            // Short and long moves, some standing still (stuck tests), some vertical.
            float l = i % 10 == 0 ? 0 : len(rng);
            Vec_Set(end, start[0] + l * (unit(rng) * 2 - 1), start[1] + l * (unit(rng) * 2 - 1), start[2] + l * (unit(rng) - 0.5f));
            if (i % 13 == 0) Vec_Set(end, start[0], start[1], start[2] - l);
            const float* box = boxes[rng() % 5];
            int type = static_cast<int>(rng() % 3);
            Edict* pass = rng() % 3 ? ents[rng() % ents.size()] : nullptr;
            SV_SetReferenceCulling(true);
            Trace walked = SV_Trace(start, box, box + 3, end, type, pass);
            SV_SetReferenceCulling(false);
            Trace gridded = SV_Trace(start, box, box + 3, end, type, pass);
            SCOPED_TRACE(testing::Message() << "round " << round << " trace " << i);
            ExpectSameTrace(walked, gridded);
            if (HasFailure()) return;
            entity_hits += walked.entity && walked.entity != pr_edicts;
        }
        Shuffle(rng, ents);
    }
    // The traces must meet the entities often for the comparison to mean anything.
    EXPECT_GT(entity_hits, 1000);
}

TEST_F(CullingTest, LinkingRunsTheSameTouchesInTheSameOrder) {
    std::mt19937 rng(77);
    std::vector<Edict*> triggers;
    for (int i = 0; i < 1200; ++i) triggers.push_back(Spawn(rng, SOLID_TRIGGER));
    vec3_t org = {0, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
    Edict* mover = harness::SpawnBox(org, mins, maxs, SOLID_SLIDEBOX, MOVETYPE_WALK);
    auto ranks = [&](bool reference) {
        for (Edict* t : triggers) t->v->health = 0;
        *harness::Global("touches") = 0;
        SV_SetReferenceCulling(reference);
        SV_Link(mover, true);
        SV_SetReferenceCulling(false);
        std::vector<float> out;
        for (Edict* t : triggers) out.push_back(t->v->health);
        return out;
    };
    std::uniform_real_distribution<float> xy(-2200, 2200), z(-20, 540), size(1, 400);
    int several = 0;  // links that touched more than one trigger, where order shows
    for (int i = 0; i < 400; ++i) {
        Vec_Set(mover->v->origin, xy(rng), xy(rng), z(rng));
        float s = size(rng);
        Vec_Set(mover->v->mins, -s, -s * 0.5f, -24);
        Vec_Set(mover->v->maxs, s * 0.5f, s, 32);
        std::vector<float> walked = ranks(true);
        several += *harness::Global("touches") > 1;
        std::vector<float> gridded = ranks(false);
        ASSERT_EQ(walked, gridded) << "link " << i;
        if (i % 50 == 49) Shuffle(rng, triggers);
    }
    EXPECT_GT(several, 100);
}

}  // namespace
