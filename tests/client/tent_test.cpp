// Temporary entities through the message parser with the real particle system:
// each of the 30 types and what it leaves (particles, lights, beams, static
// effects, sounds), the beam table's rules, the static effects' lifetimes, and
// hostile payloads (unknown types, owners out of range, missing beam models).
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "render/model_files.h"
#include "render/render.h"
#include "sound/sound.h"
#include "sound/wav_files.h"
#include "support/engine_fixture.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a client with no server behind it: SetUp starts the engine parts that temporary entities
// touch and sets cl and cls by hand, Send feeds one message through the real parser, and the
// counting helpers read what it left in the global tables. These tables outlive a message, so a
// test that checks several in a row has to clear them in between.
class TempEntityTest : public ::testing::Test {
protected:
    // The order matters. Sounds and models are on disk before COM_Startup, since an override of
    // WriteModels may supply a pack and packs are picked up at startup. The systems that load
    // through the file system start after it.
    void SetUp() override {
        TestEngineOptions options;
        options.args = {"-simsound"};  // the mixer runs on a fake output
        TestEngine_Start(options);
        host_startup.memsize = options.memory_size;
        host_dedicated = false;
        base_ = TestEngine_TempDir();
        // Every sound of the table, a short tone each.
        wav_files::Wav tone;
        // Each sample has the same value, so the wave is a constant level. That is enough here, as
        // Playing only asks whether a channel holds a sound and does not look at what is mixed.
        tone.samples.assign(2205, 8000);
        for (const char* name : {"wizard/hit.wav", "hknight/hit.wav", "weapons/tink1.wav", "weapons/ric1.wav",
                                 "weapons/ric2.wav", "weapons/ric3.wav", "weapons/r_exp3.wav", "weapons/lhit.wav",
                                 "weapons/lstart.wav", "ambience/thunder1.wav", "demon/dland2.wav"}) {
            // The names carry their own folder, so wizard/hit.wav needs sound/wizard first. For
            // the second file of a folder the call finds it there and does nothing.
            fs::create_directories(fs::path(base_ + "/zk1/sound/" + name).parent_path());
            wav_files::Write(base_ + "/zk1/sound/" + name, wav_files::Make(tone));
        }
        // A virtual call, so a derived fixture can replace the models while the rest of SetUp
        // stays the same.
        WriteModels();
        COM_Startup(base_.c_str());
        S_InitSystem(options.memory_size);
        Mod_Startup();
        SCR_Start();
        V_Start();
        R_Start();  // the particle pools and the renderer's settings (extra_fx, r_staticfx)
        cls = {};
        cls.state = ca_connected;
        cl = {};
        // Starting at 1 puts the zeroed entries of cl_dlights, whose die is 0, in the past. Beams
        // and static effects count their lifetimes from this clock, and it moves only when a test
        // moves it.
        cl.time = 1;
        cl_numvisedicts = 0;
        CL_StartTempEntities();
        CL_ClearTempEntities();
        std::memset(cl_dlights, 0, sizeof cl_dlights);
        // Fixed seeds make the random choices repeat from run to run. The beam tests need this,
        // because they expect segments in some of 20 frames that are picked at random.
        R_SeedParticles(5);
        COM_SeedRandom(5);
    }
    // The beam models: a small fixture model under each name.
    virtual void WriteModels() {
        // One default model serves under four names. progs/star2.mdl is not among them, and the
        // TENT_STARBEAM row of EveryTypeLeavesItsEffect counts on that: it expects no beam.
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        for (const char* name : {"bolt", "bolt2", "bolt3", "beam"}) {
            fs::create_directories(base_ + "/zk1/progs");
            std::ofstream(base_ + "/zk1/progs/" + name + ".mdl", std::ios::binary)
                .write(reinterpret_cast<const char*>(mdl.data()), static_cast<std::streamsize>(mdl.size()));
        }
    }
    void TearDown() override {
        S_CloseSystem();
        // Send leaves net_received pointing into storage that ended with its call, so it is
        // emptied before the engine stops. Between two calls of Send a test must not read it.
        net_received = SizeBuffer{};
        cl = {};
        cls = {};
        TestEngine_Stop();
    }

    // One svc_temp_entity of `type` with the numbers and texts of its layout.
    bool Send(int type, std::vector<float> numbers, const char* text = nullptr) {
        std::vector<uint8_t> storage(MAX_MSGLEN);
        SizeBuffer b = {0, 0, storage.data(), MAX_MSGLEN, 0};
        MSG_PutByte(&b, svc_temp_entity);
        MSG_PutByte(&b, type);
        // A type without a layout gives null, and then the message is just the two bytes written
        // so far. This is how the unknown types of HostilePayloads reach the parser.
        const char* layout = PROTO_TempEntityLayout(type);
        if (layout) {
            ProtoFields f = {};
            for (size_t i = 0; i < numbers.size(); ++i) f.number[i] = numbers[i];
            // The count is set to the maximum however many numbers were given. As f starts zeroed,
            // a field the caller left out is written as 0. The caller must not pass more numbers
            // than f.number can hold.
            f.count = PROTO_MAX_FIELDS;
            if (text) Str_CopyBounded(f.text[0], text, sizeof f.text[0]);
            f.texts = text ? 1 : 0;
            PROTO_WriteFields(&b, layout, &f);
        }
        net_received = b;
        try {
            CL_ParseServerMessage();
        } catch (const HostAbort&) {
            // The parser gave the message up by throwing HostAbort. Turning that into false lets a
            // test tell a refused message from one that was parsed but had no effect, which
            // returns true.
            return false;
        }
        return true;
    }
    // Adds up the truth value of each slot's test. A slot counts while it has a radius and its end
    // time has not passed; a light that ends exactly at cl.time still counts.
    static int Lights() {
        int n = 0;
        for (const DynamicLight& d : cl_dlights) n += d.radius > 0 && d.die >= cl.time;
        return n;
    }
    // Looks at each slot of the table and not at a leading run of them, so an effect that ended in
    // the middle does not hide later ones.
    static int StaticEffects() {
        int n = 0;
        for (int i = 0; i < CL_MAX_STATIC_EFFECTS; ++i) n += CL_StaticEffects()[i].active;
        return n;
    }
    static bool Printed(const std::string& text) { return TestEngine_Output().find(text) != std::string::npos; }
    // Channels playing a sound now.
    static int Playing() {
        int n = 0;
        const Channel* c = S_Channels();
        for (int i = 0; i < S_State().total_channels; ++i) n += c[i].sfx != nullptr;
        return n;
    }

    // Root of the files of one test, with the game in its zk1 folder. The directory goes away with
    // TestEngine_Stop, so the path is good only from SetUp to TearDown.
    std::string base_;
};

// Sends one message for each row and compares what it left with the row. Particles and sound are
// checked only for presence, since their amounts depend on random choices and settings; lights,
// beams and static effects are checked by exact count.
TEST_F(TempEntityTest, EveryTypeLeavesItsEffect) {
    // Positions in open air (no world: every point is open).
    const std::vector<float> at = {10, 20, 30};
    const std::vector<float> beam = {1, 0, 0, 0, 200, 0, 0};  // owner, start, end
    struct Case {
        int type;
        std::vector<float> numbers;
        const char* text;
        bool particles;    // the first or second pool got some
        int lights;
        int beams;
        int statics;       // static effects left (extra_fx 1)
        bool sound;
    } cases[] = {
        {TENT_IMPACT, at, nullptr, true, 0, 0, 1, true},
        {TENT_HEAVYIMPACT, at, nullptr, true, 0, 0, 1, true},
        {TENT_BULLETIMPACT, at, nullptr, true, 0, 0, 0, false},
        {TENT_EXPLOSION, at, nullptr, true, 1, 0, 1, true},
        {TENT_BLOBEXPLOSION, at, nullptr, true, 1, 0, 0, true},
        {TENT_LIGHTNING1, beam, nullptr, false, 0, 1, 0, false},
        {TENT_LIGHTNING2, beam, nullptr, false, 0, 1, 0, false},
        {TENT_WIZARDHIT, at, nullptr, true, 0, 0, 0, true},
        {TENT_KNIGHTHIT, at, nullptr, true, 0, 0, 0, true},
        {TENT_LIGHTNING3, beam, nullptr, false, 0, 1, 0, false},
        {TENT_LAVASPLASH, at, nullptr, true, 0, 0, 0, false},
        {TENT_TELEPORT, at, nullptr, true, 0, 0, 1, false},
        {TENT_COLOREXPLOSION, {10, 20, 30, 200, 0}, nullptr, true, 1, 0, 0, true},
        {TENT_BEAM, beam, nullptr, false, 0, 1, 0, false},
        {TENT_SNOW, {-50, -50, 0, 50, 50, 40, 30}, nullptr, true, 0, 0, 0, false},
        {TENT_RAIN, {-50, -50, 0, 50, 50, 40, 30}, nullptr, true, 0, 0, 0, false},
        {TENT_WIZARDSOUND, at, nullptr, false, 0, 0, 0, true},
        {TENT_RAILTRAIL, {0, 0, 0, 100, 0, 0, 0, 0, 0}, nullptr, true, 0, 0, 0, false},
        {TENT_CUSTOMPARTICLES, {0, 0, 0, 255, 0, 0, 0, 0, 10, 5, 0, 0, 2, 3, 4}, nullptr, true, 0, 0, 0, false},
        {TENT_SMOKEEXPLOSION, at, nullptr, true, 1, 0, 0, true},
        {TENT_DEBRISEXPLOSION, at, nullptr, true, 1, 0, 0, true},
        {TENT_LARGEEXPLOSION, at, nullptr, true, 1, 0, 0, true},
        {TENT_DEBRISEXPLOSION2, at, nullptr, true, 1, 0, 0, true},
        {TENT_FLAMETRAIL, {0, 0, 0, 100, 0, 0, 0, 0, 0}, nullptr, true, 0, 0, 0, false},
        {TENT_STARBEAM, beam, nullptr, false, 0, 0, 0, false},  // no progs/star2.mdl in this game
        {TENT_MODELBEAM, {1, 0, 0, 0, 200, 0, 0, 4}, "progs/beam.mdl", false, 0, 1, 0, false},
        {TENT_STATICFX, {1, 0, 0, 0, 0, 0, 1, 1, 2, 10, 150, 0}, nullptr, false, 0, 0, 1, false},
        {TENT_GLOWIMPLOSION, at, nullptr, true, 0, 0, 0, false},
        {TENT_SMOKEPUFF, at, nullptr, true, 0, 0, 0, false},
        {TENT_PARTICLESPRAY, {0, 0, 0, 0, 0, 10, 255, 255, 0, 12, 8}, nullptr, true, 0, 0, 0, false},
    };
    // Counts the rows that ran, so the 30 after the loop catches a row that was dropped. A new
    // type needs both a row and a higher number there.
    int types = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ++types;
        // The four resets empty the particle pools, the beam and static effect tables, the lights
        // and the channels. Without them a row would also count what the row before it left, for
        // instance the light of an explosion.
        R_ResetParticles();
        CL_ClearTempEntities();
        std::memset(cl_dlights, 0, sizeof cl_dlights);
        S_StopAll(true);
        ASSERT_TRUE(Send(c.type, c.numbers, c.text)) << TestEngine_Output();
        ParticleCounts n = R_ParticleCounts();
        // Either pool may receive a type's particles, so the sum is compared and the rows need not
        // say which one.
        EXPECT_EQ(n.active_a + n.active_b > 0, c.particles);
        EXPECT_EQ(Lights(), c.lights);
        EXPECT_EQ(CL_CountBeams(), c.beams);
        EXPECT_EQ(StaticEffects(), c.statics);
        EXPECT_EQ(Playing() > 0, c.sound);
    }
    EXPECT_EQ(types, 30);

    // Without extra effects no smoke stays behind.
    Cvar_Set("extra_fx", "0");
    // With extra_fx on, the TENT_EXPLOSION row above left 1 static effect. Emptying the table
    // first makes the 0 below a statement about this message alone.
    CL_ClearTempEntities();
    ASSERT_TRUE(Send(TENT_EXPLOSION, at));
    EXPECT_EQ(StaticEffects(), 0);
}

TEST_F(TempEntityTest, HostilePayloads) {
    struct Case {
        const char* name;
        int type;
        std::vector<float> numbers;
        const char* text;
        // What Send must return: false where the parser aborts on the message, true where it
        // carries on and at the utmost prints a line.
        bool parses;
        // A piece of text the console output must contain; null means the output is not looked at.
        const char* message;
    } cases[] = {
        {"unknown type", 23, {}, nullptr, false, "CL_ParseTEnt: bad type"},
        {"type past the table", 53, {}, nullptr, false, "CL_ParseTEnt: bad type"},
        {"static effect of another version", TENT_STATICFX, {2, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}, nullptr, false,
         "StaticFX proto unsuported version 2"},
        {"beam owner past the table", TENT_LIGHTNING1, {5000, 0, 0, 0, 10, 0, 0}, nullptr, true,
         "CL_ReadBeam: entity 5000 is out of range"},
        {"negative beam owner", TENT_LIGHTNING1, {-3, 0, 0, 0, 10, 0, 0}, nullptr, true,
         "CL_ReadBeam: entity -3 is out of range"},
        {"missing beam model", TENT_MODELBEAM, {1, 0, 0, 0, 10, 0, 0, 0}, "progs/nothere.mdl", true,
         "beam model progs/nothere.mdl not found"},
        {"beam model outside the game", TENT_MODELBEAM, {1, 0, 0, 0, 10, 0, 0, 0}, "../../etc/passwd", true, nullptr},
        {"a huge weather count", TENT_SNOW, {0, 0, 0, 10, 10, 10, 32767}, nullptr, true, nullptr},
        {"negative weather count", TENT_RAIN, {0, 0, 0, 10, 10, 10, -20}, nullptr, true, nullptr},
        {"custom particles of any texture and class", TENT_CUSTOMPARTICLES,
         {0, 0, 0, 1, 2, 3, 0, 0, 0, 255, 255, 255, 255, 255, 255}, nullptr, true, nullptr},
        {"colour range past the palette", TENT_COLOREXPLOSION, {0, 0, 0, 255, 255}, nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same "bad type" text, so without this the second would pass on the
        // output of the first.
        TestEngine_ClearOutput();
        CL_ClearTempEntities();
        EXPECT_EQ(Send(c.type, c.numbers, c.text), c.parses);
        if (c.message) {
            EXPECT_TRUE(Printed(c.message)) << TestEngine_Output();
        }
        EXPECT_EQ(CL_CountBeams(), 0);
        // Particles are not reset between rows, so the bound covers what the rows add up to. A
        // weather count of 32767 has to stop at the size of the pool.
        EXPECT_LE(R_ParticleCounts().active_a, PARTICLES_DEFAULT);
    }
}

TEST_F(TempEntityTest, BeamsAreReplacedByOwnerFollowThePlayerAndLaySegments) {
    cl.viewentity = 1;
    CL_EntityNum(1);
    Vec_Set(cl_entities[1].origin, 0, 0, 0);
    ASSERT_TRUE(Send(TENT_LIGHTNING1, {1, 0, 0, 0, 300, 0, 0}));
    ASSERT_TRUE(Send(TENT_LIGHTNING2, {1, 0, 0, 0, 300, 0, 0}));  // same owner: replaced
    // The table is keyed by owner and not by type: the second message has another lightning type,
    // yet it takes over the slot of entity 1.
    EXPECT_EQ(CL_CountBeams(), 1);
    ASSERT_TRUE(Send(TENT_LIGHTNING1, {2, 0, 0, 0, 300, 0, 0}));
    EXPECT_EQ(CL_CountBeams(), 2);

    // An expired beam of the same owner is still the one replaced.
    cl.time += 1;
    // Expired beams are not counted, although their slots still carry the owner. Both beams are
    // past their end after one second.
    EXPECT_EQ(CL_CountBeams(), 0);
    ASSERT_TRUE(Send(TENT_LIGHTNING1, {2, 0, 0, 0, 300, 0, 0}));
    EXPECT_EQ(CL_CountBeams(), 1);

    // The player's beam moves with the player; segments are laid in some frames
    // (a random half), 30 units apart over 300 units.
    ASSERT_TRUE(Send(TENT_LIGHTNING1, {1, 0, 0, 0, 300, 0, 0}));
    // The beam was sent with its start at the origin. Following the player, it now runs from (0,
    // 100, 0) to (300, 0, 0), so only a segment at its very start has y exactly 100. The beam of
    // entity 2 stays on y 0 and cannot satisfy the test.
    Vec_Set(cl_entities[1].origin, 0, 100, 0);
    int most = 0;
    bool moved = false;
    for (int frame = 0; frame < 20; ++frame) {
        // CL_DrawBeams appends to cl_visedicts, so the list is emptied for each frame; otherwise
        // 20 frames would pile up in it.
        cl_numvisedicts = 0;
        CL_DrawBeams();
        most = std::max(most, CL_BeamSegments());
        for (int i = 0; i < cl_numvisedicts; ++i) {
            if (cl_visedicts[i]->origin[1] == 100) moved = true;
        }
    }
    // One beam gives 300 / 30 = 10 segments in a frame that draws it. The maximum over the frames
    // is taken because other frames lay none.
    EXPECT_GE(most, 10);
    EXPECT_TRUE(moved);
}

TEST_F(TempEntityTest, BeamAndStaticTablesDropWhenFull) {
    // Each owner is different, so each message needs a slot of its own. The clock stands still, so
    // no beam expires and frees one.
    for (int i = 1; i <= CL_MAX_BEAMS; ++i) ASSERT_TRUE(Send(TENT_LIGHTNING1, {float(i), 0, 0, 0, 30, 0, 0}));
    EXPECT_EQ(CL_CountBeams(), CL_MAX_BEAMS);
    EXPECT_FALSE(Printed("beam list overflow!"));
    // The extra beam is dropped with a console line, while the message itself still parses and
    // Send returns true.
    ASSERT_TRUE(Send(TENT_LIGHTNING1, {float(CL_MAX_BEAMS + 1), 0, 0, 0, 30, 0, 0}));
    EXPECT_TRUE(Printed("beam list overflow!\n"));

    const float o[3] = {0, 0, 0};
    for (int i = 0; i < CL_MAX_STATIC_EFFECTS; ++i) CL_AddStaticEffect(o, o, 10, 0, 1, 1, 0);
    EXPECT_FALSE(Printed("OVERFLOW: PRJ flood"));
    CL_AddStaticEffect(o, o, 10, 0, 1, 1, 0);
    EXPECT_TRUE(Printed("OVERFLOW: PRJ flood\n"));
}

TEST_F(TempEntityTest, StaticEffectLifetimes) {
    const float o[3] = {0, 0, 0};
    struct Case {
        const char* name;
        int mode;
        float lifetime, intensity;
        // Counts the draws the effect survives. In the mode 2 row it starts at time 1 and ends at
        // 1.25: active after the draws at 1.1 and 1.2, gone at 1.3, hence 2.
        int frames_alive;  // frames after which it is still active (-1: every frame tried)
    } cases[] = {
        {"mode 5 is drawn once", 5, 10, 1, 0},
        {"mode 4 loses a tenth each frame", 4, 10, 0.55f, 4},
        {"mode 2 ends at its time", 2, 0.25f, 1, 2},
        {"other modes never end", 0, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CL_ClearTempEntities();
        // The effect takes its end time from the clock when it is added, so each row starts again
        // at 1. The table was just emptied, which puts the effect in slot 0, the one watched
        // below.
        cl.time = 1;
        CL_AddStaticEffect(o, o, 1, c.mode, c.lifetime, c.intensity, 0);
        int alive = 0;
        for (int frame = 0; frame < 10; ++frame) {
            // The end at 1.25 lies midway between two steps, so the rounding of repeated 0.1
            // cannot shift it to another frame.
            cl.time += 0.1;
            CL_DrawBeams();
            if (!CL_StaticEffects()[0].active) break;
            ++alive;
        }
        EXPECT_EQ(alive, c.frames_alive < 0 ? 10 : c.frames_alive);
    }

    // With r_staticfx 0 an effect stays in the list, emits nothing and never ends.
    Cvar_Set("r_staticfx", "0");
    CL_ClearTempEntities();
    R_ResetParticles();
    CL_AddStaticEffect(o, o, 1, 5, 1, 1, 0);
    // A mode 5 effect normally ends with its first draw. Here it survives five calls, so a call
    // with the setting off does not count as a draw.
    for (int frame = 0; frame < 5; ++frame) CL_DrawBeams();
    EXPECT_TRUE(CL_StaticEffects()[0].active);
    EXPECT_EQ(R_ParticleCounts().active_a, 0);
    Cvar_Set("r_staticfx", "1");
    CL_DrawBeams();
    EXPECT_FALSE(CL_StaticEffects()[0].active);
    EXPECT_GT(R_ParticleCounts().active_a, 0);  // the fire burst of its one frame
}

#ifdef GAME_PAK
// The default game's own models, from the pack the build made.
class DefaultGameBeams : public TempEntityTest {
protected:
    // Called by SetUp before COM_Startup, so the pack is on the search path from the start. The
    // small fixture models are not written in this fixture, and the beams therefore show the
    // models of the pack.
    void WriteModels() override {
        fs::create_directories(base_ + "/zk1");
        fs::copy_file(GAME_PAK, base_ + "/zk1/pak0.pak");
    }
};

TEST_F(DefaultGameBeams, PlainAndStarBeamsLaySegmentsOfTheirModels) {
    struct Case {
        int type;
        const char* model;
    } cases[] = {{TENT_BEAM, "progs/beam.mdl"}, {TENT_STARBEAM, "progs/star2.mdl"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Both rows use owner 1, but the table is emptied anyway so that the frames below hold
        // segments of one beam type only.
        CL_ClearTempEntities();
        ASSERT_TRUE(Send(c.type, {1, 0, 0, 0, 300, 0, 0}));
        EXPECT_EQ(CL_CountBeams(), 1);
        int most = 0, theirs = 0, others = 0;
        for (int frame = 0; frame < 20; ++frame) {
            cl_numvisedicts = 0;
            CL_DrawBeams();
            most = std::max(most, CL_BeamSegments());
            for (int i = 0; i < cl_numvisedicts; ++i) {
                // A segment without a model is counted among the others and so fails the test just
                // as a wrong model does.
                const Model* m = cl_visedicts[i]->model;
                (m && !std::strcmp(m->name, c.model) ? theirs : others) += 1;
            }
        }
        EXPECT_GE(most, 10) << "30 units apart over 300 units";
        EXPECT_GT(theirs, 0);
        EXPECT_EQ(others, 0);
    }
    EXPECT_FALSE(Printed("not found")) << TestEngine_Output();
}
#endif

}  // namespace
