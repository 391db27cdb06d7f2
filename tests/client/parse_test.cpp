// Server message handling: crafted blocks through CL_ParseServerMessage, each
// message's effect on the client state, the server info sequence against a real
// fixture map, and malformed blocks that must end in a host error and write nothing.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/model_files.h"
#include "render/render.h"
#include "sound/sound.h"
#include "sound/wav_files.h"
#include "support/engine_fixture.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A message block written with the engine's own writers.
struct Block {
    std::vector<uint8_t> storage = std::vector<uint8_t>(MAX_MSGLEN);
    // Points into storage, so storage must be declared first. A copied Block would still write
    // into the original's storage, which is why blocks are passed by reference.
    SizeBuffer buf = {0, 0, storage.data(), MAX_MSGLEN, 0};

    Block& Byte(int v) { MSG_PutByte(&buf, v); return *this; }
    Block& Char(int v) { MSG_PutChar(&buf, v); return *this; }
    Block& Short(int v) { MSG_PutShort(&buf, v); return *this; }
    Block& Long(int v) { MSG_PutLong(&buf, v); return *this; }
    Block& Float(float v) { MSG_PutFloat(&buf, v); return *this; }
    Block& Str(const std::string& s) { MSG_PutString(&buf, s.c_str()); return *this; }
    Block& Coord(float v) { MSG_PutCoord(&buf, v); return *this; }
    Block& Angle(float v) { MSG_PutAngle(&buf, v); return *this; }
    // Chained calls fix the order x, y, z, which separate function arguments would not.
    Block& Vec(float x, float y, float z) { return Coord(x).Coord(y).Coord(z); }
    // svc_spawnbaseline / svc_spawnstatic fields after the entity number.
    Block& Baseline(int model, int frame, int colormap, int skin, float x, float y, float z) {
        // Position and angle alternate axis by axis. The yaw is always 90, which the entity test
        // looks for when an update leaves the angles out.
        return Byte(model).Byte(frame).Byte(colormap).Byte(skin).Coord(x).Angle(0).Coord(y).Angle(90).Coord(z).Angle(0);
    }
    // Only the fields named in u.bits are written. The reader takes the others from the entity's
    // baseline, so a value set in u without its bit has no effect.
    Block& Update(EntityUpdate u) {
        PROTO_WriteEntityUpdate(&buf, &u);
        return *this;
    }
    // Shortens the block from its end. Later writes continue at the new end and overwrite the
    // bytes that were cut.
    Block& Cut(int bytes) {
        buf.length -= bytes;
        return *this;
    }
};

// At file scope because cl_global_colormap points at it and entities with colormap 0 compare equal
// to that pointer.
uint8_t test_colormap[64 * 256];

class ParseTest : public ::testing::Test {
protected:
    // Also called by tests that run a table of cases, so it resets the client globals these tests
    // read and does not rely on a fresh process.
    void SetUp() override {
        TestEngine_Start();
        CL_RegisterVariables();
        Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
        // Taken after the engine and its variables are up, so that memory allocated for a level
        // lies above the mark and what the engine needs lies below it.
        host_hunkmark = Hunk_GetLowMark();
        for (int i = 0; i < 64 * 256; ++i) test_colormap[i] = static_cast<uint8_t>(i);
        cl_global_colormap = test_colormap;
        cls = {};
        cls.state = ca_connected;
        // -1 means no forced track. Clearing cls leaves 0 here, so it has to be set by hand.
        cls.forcetrack = -1;
        // Has to follow the clearing of cls, which wipes the buffer's pointer and size. Signon
        // replies are queued here.
        cls.message = {0, 0, cls.message_data, CL_MESSAGE_SIZE, 0};
        cl = {};
        // The entity, light style and overlay tables are globals outside cl, so clearing cl does
        // not touch them.
        std::memset(cl_entities, 0, sizeof cl_entities);
        std::memset(cl_static_entities, 0, sizeof cl_static_entities);
        std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
        std::memset(cl_overlays, 0, sizeof cl_overlays);
        // The overlay tests measure from the right and bottom edges and from the centre of this
        // 640 x 480 screen.
        vid.width = 640;
        vid.height = 480;
    }
    void TearDown() override {
        // Parse left this pointing into a Block that was local to the test and is gone by now.
        net_received = SizeBuffer{};
        TestEngine_Stop();
    }

    // A level with `players` scoreboard slots, as after a server info.
    void GiveScoreboard(int players) {
        // Messages that name a player are checked against this count: with 2 players the slots 0
        // and 1 are valid and 2 is the first refused.
        cl.maxclients = players;
        // Hunk memory above the host's mark, so it is not freed here. The pointer must not be used
        // after the engine is restarted; call this again after each SetUp.
        cl.scores = static_cast<ScoreboardEntry*>(Hunk_AllocName(players * static_cast<int>(sizeof(ScoreboardEntry)), "scores"));
    }

    // Parses the block; false when it ended in a host error.
    bool Parse(Block& b) {
        // Copies only the buffer header and shares the bytes, so the same Block can be parsed a
        // second time.
        net_received = b.buf;
        try {
            CL_ParseServerMessage();
        } catch (const HostAbort&) {
            // A host error and a disconnect sent by the server both arrive as HostAbort. Changes
            // made by messages before the throw stay in place; nothing is rolled back.
            return false;
        }
        return true;
    }
    // Searches what was printed since the last clear, so clear the output first when an earlier
    // step could have printed the same text.
    static bool Printed(const std::string& text) { return TestEngine_Output().find(text) != std::string::npos; }
};

// ============================================================================
// Messages and their effects
// ============================================================================

TEST_F(ParseTest, EachMessageUpdatesItsState) {
    // One message sequence and the state it must leave. Both are functions so that they run after
    // the SetUp of their own case.
    struct Case {
        const char* name;
        std::function<void(Block&)> write;
        std::function<void()> check;
    };
    // In the cases read in step, the closing svc_foundsecret is counted only if the messages
    // before it consumed exactly their own bytes; one byte too many or too few and the secret
    // count would not be 1.
    const Case cases[] = {
        {"updatestat keeps a full long", [](Block& b) { b.Byte(svc_updatestat).Byte(31).Long(1234567891); },
         [] { EXPECT_EQ(cl.stats[31], 1234567891); }},
        {"time shifts the pair", [](Block& b) { b.Byte(svc_time).Float(2.5f).Byte(svc_time).Float(2.75f); },
         [] { EXPECT_DOUBLE_EQ(cl.mtime[0], 2.75); EXPECT_DOUBLE_EQ(cl.mtime[1], 2.5); }},
        {"time that is no number is ignored", [](Block& b) { b.Byte(svc_time).Float(3).Byte(svc_time).Float(NAN); },
         [] { EXPECT_DOUBLE_EQ(cl.mtime[0], 3); }},
        {"setangle", [](Block& b) { b.Byte(svc_setangle).Angle(-45).Angle(90).Angle(0); },
         [] { EXPECT_NEAR(cl.viewangles[0], -45, 1.5); EXPECT_NEAR(cl.viewangles[1], 90, 1.5); }},
        {"setview", [](Block& b) { b.Byte(svc_setview).Short(4095); }, [] { EXPECT_EQ(cl.viewentity, 4095); }},
        {"lightstyle is cut to 63 characters",
         [](Block& b) { b.Byte(svc_lightstyle).Byte(63).Str(std::string(100, 'm')); },
         [] { EXPECT_EQ(cl_lightstyle[63].length, 63); EXPECT_EQ(std::string(cl_lightstyle[63].map), std::string(63, 'm')); }},
        {"monster and secret counters",
         [](Block& b) { b.Byte(svc_killedmonster).Byte(svc_killedmonster).Byte(svc_foundsecret); },
         [] { EXPECT_EQ(cl.stats[STAT_MONSTERS], 2); EXPECT_EQ(cl.stats[STAT_SECRETS], 1); }},
        {"pause", [](Block& b) { b.Byte(svc_setpause).Byte(1); }, [] { EXPECT_TRUE(cl.paused); }},
        {"cd track", [](Block& b) { b.Byte(svc_cdtrack).Byte(4).Byte(5); },
         [] { EXPECT_EQ(cl.cdtrack, 4); EXPECT_EQ(cl.looptrack, 5); }},
        {"print", [](Block& b) { b.Byte(svc_print).Str("hello there\n"); },
         [] { EXPECT_TRUE(Printed("hello there\n")); }},
        {"intermission", [](Block& b) { b.Byte(svc_intermission); },
         [] { EXPECT_EQ(cl.intermission, 1); EXPECT_EQ(cl.completed_time, 12); }},
        {"finale and cut scene", [](Block& b) { b.Byte(svc_finale).Str("the end"); },
         [] { EXPECT_EQ(cl.intermission, 2); }},
        {"cut scene", [](Block& b) { b.Byte(svc_cutscene).Str("meanwhile"); }, [] { EXPECT_EQ(cl.intermission, 3); }},
        {"nop and a version of 15", [](Block& b) { b.Byte(svc_nop).Byte(svc_version).Long(15); }, [] {}},
        {"sound messages are read in step",
         [](Block& b) {
             SoundMessage s = {0, 100, 2.0f, 4095, 7, 3, {1, 2, 3}};
             PROTO_WriteSound(&b.buf, &s);
             // The entity number sits above three bits of channel: 4095 x 8 + 7 = 32767, the
             // largest value a signed short holds.
             b.Byte(svc_stopsound).Short(4095 * 8 + 7);
             b.Byte(svc_spawnstaticsound).Vec(1, 2, 3).Byte(1).Byte(255).Byte(64);
             b.Byte(svc_foundsecret);
         },
         [] { EXPECT_EQ(cl.stats[STAT_SECRETS], 1); }},
        {"particles and damage are read in step",
         [](Block& b) {
             b.Byte(svc_particle).Vec(0, 0, 0).Char(16).Char(-16).Char(0).Byte(20).Byte(73);
             b.Byte(svc_damage).Byte(3).Byte(10).Vec(5, 5, 5).Byte(svc_foundsecret);
         },
         [] { EXPECT_EQ(cl.stats[STAT_SECRETS], 1); }},
        {"sky box name", [](Block& b) { b.Byte(svc_skybox).Str("storm"); },
         [] { EXPECT_STREQ(CL_SkyboxName(), "storm"); }},
        {"sky box name that leaves the folders is dropped",
         [](Block& b) { b.Byte(svc_skybox).Str("storm").Byte(svc_skybox).Str("../../etc/x"); },
         [] { EXPECT_STREQ(CL_SkyboxName(), "storm"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once; the repeat gives each case, the first
        // included, a clean client.
        SetUp();
        // The intermission case stores this as completed_time 12, so the fraction is dropped and
        // not rounded up.
        cl.time = 12.7;
        Block b;
        c.write(b);
        ASSERT_TRUE(Parse(b)) << TestEngine_Output();
        c.check();
        TearDown();
    }
    // The loop ends torn down. This restores a running engine for the framework's own TearDown to
    // stop.
    SetUp();
}

TEST_F(ParseTest, StuffedAndExecutedText) {
    Cvar probe = {"probe", "0", 0, 0, 0, 0, nullptr, nullptr, 0};
    Cvar_RegisterVariable(&probe);
    Block b;
    // The newline matters: stuffed text is appended to the command buffer and runs as a line when
    // the buffer is next run.
    b.Byte(svc_stufftext).Str("probe 7\n");
    ASSERT_TRUE(Parse(b));
    EXPECT_EQ(probe.value, 0) << "stuffed text waits in the command buffer";
    Cbuf_Run();
    EXPECT_EQ(probe.value, 7);

    Block r;
    // No newline is needed, because the text is executed as one whole line while the block is
    // being parsed.
    r.Byte(svc_rexec).Str("probe 9");
    ASSERT_TRUE(Parse(r));
    EXPECT_EQ(probe.value, 9) << "svc_rexec runs at once";

    // The demo commands are the player's own: typed, `record` alone prints its usage;
    // sent by the server either way, it does nothing.
    const char* usage = "record <demoname> [<map> [cd track]]";
    // With the commands registered, the missing usage text below can only mean that server text
    // was refused and not that the command was unknown.
    CL_AddDemoCommands();
    TestEngine_ClearOutput();
    Block demo;
    demo.Byte(svc_stufftext).Str("record\n").Byte(svc_rexec).Str("record");
    ASSERT_TRUE(Parse(demo));
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output().find(usage), std::string::npos) << TestEngine_Output();
    // The counterpart of the check above: the same word typed by the player does print the usage.
    Cbuf_AddText("record\n");
    Cbuf_Run();
    EXPECT_NE(TestEngine_Output().find(usage), std::string::npos) << TestEngine_Output();
}

// A demo's stuffed text runs only the commands a recorded game needs; the same
// text from a live server runs whole.
TEST_F(ParseTest, DemoPlaybackRunsOnlyTheViewAndLevelCommandsOfServerText) {
    Cvar probe = {"probe", "0", 0, 0, 0, 0, nullptr, nullptr, 0};
    Cvar_RegisterVariable(&probe);
    // Static because a lambda without captures, as the command is given here, can only reach such
    // a variable. The assignment below resets it when the test runs again in one process.
    static int flashes;
    flashes = 0;
    Cmd_AddCommand("bf", [] { ++flashes; });
    // CL_ServerLineAllowed judges text that came from the server; lines added by Cbuf_AddText do
    // not pass through it.
    Cmd_SetServerFilter(CL_ServerLineAllowed);
    struct Case {
        bool playback;
        float probe;
        int flashes;
    };
    // In a demo "probe 7; bf" runs only its second half, so probe stays 0, while bf counts once
    // from the stuffed text and once from svc_rexec. Live, probe becomes 7 and bf still counts 2.
    for (const Case& c : {Case{true, 0, 2}, Case{false, 7, 2}}) {
        SCOPED_TRACE(c.playback ? "demo" : "live");
        probe.value = 0;
        flashes = 0;
        cls.demoplayback = c.playback;
        Block b;
        b.Byte(svc_stufftext).Str("probe 7; bf\n").Byte(svc_rexec).Str("bf");
        ASSERT_TRUE(Parse(b));
        Cbuf_Run();
        EXPECT_EQ(probe.value, c.probe);
        EXPECT_EQ(flashes, c.flashes);
    }
    // The player's own lines are never filtered.
    cls.demoplayback = true;
    Cbuf_AddText("probe 3\n");
    Cbuf_Run();
    EXPECT_EQ(probe.value, 3);
    cls.demoplayback = false;
}

TEST_F(ParseTest, ChangeFovSetsTheValueNotTheText) {
    Cvar fov = {"fov", "90", 0, 0, 0, 0, nullptr, nullptr, 0};
    Cvar_RegisterVariable(&fov);
    Block b;
    b.Byte(svc_changefov).Byte(110);
    ASSERT_TRUE(Parse(b));
    // Only the number changes. Code that reads the string still sees the player's own 90.
    EXPECT_EQ(fov.value, 110);
    EXPECT_STREQ(fov.string, "90");
}

TEST_F(ParseTest, ScoreboardAndSignon) {
    GiveScoreboard(2);
    Block b;
    // The 40 letters are cut to 31, which leaves room for the terminator in a 32-byte name.
    b.Byte(svc_updatename).Byte(1).Str(std::string(40, 'n'));
    b.Byte(svc_updatefrags).Byte(1).Short(-3);
    b.Byte(svc_updatecolors).Byte(1).Byte(0x4D);
    // Signon 1 does two things: it raises cls.signon from 0 and queues the client's answer in
    // cls.message, which SetUp must have given its storage.
    b.Byte(svc_signonnum).Byte(1);
    ASSERT_TRUE(Parse(b)) << TestEngine_Output();
    EXPECT_EQ(std::string(cl.scores[1].name), std::string(31, 'n'));
    EXPECT_EQ(cl.scores[1].frags, -3);
    EXPECT_EQ(cl.scores[1].colors, 0x4D);
    EXPECT_EQ(cls.signon, 1);
    // The reply of stage 1 is queued for the server.
    std::string queued(reinterpret_cast<const char*>(cls.message.data), static_cast<size_t>(cls.message.length));
    EXPECT_NE(queued.find("prespawn"), std::string::npos);
}

TEST_F(ParseTest, ClientData) {
    cl.time = 5;
    // Bit 0 is held beforehand, so only the bits that appear in the new block count as gained.
    cl.items = 1;
    // A marker for the older slot: when the next block arrives, the latest velocity moves to index
    // 1 before the new one is stored.
    cl.mvelocity[0][0] = 99;
    ClientDataBlock c = {};
    // Ideal pitch and weapon frame are left out on purpose, and the checks expect 0 for both.
    c.bits = CD_VIEWHEIGHT | CD_PUNCH_X | CD_VELOCITY_X | CD_VELOCITY_Z | CD_ONGROUND | CD_ARMOR | CD_WEAPON;
    c.view_height = -10;
    c.punch[0] = -4;
    // Velocities travel in steps of 16 units: 20 becomes 320 and -3 becomes -48.
    c.velocity[0] = 20;
    c.velocity[2] = -3;
    // Gains bit 3 and bit 31 over the earlier items. Bit 31 is the sign bit, so this catches a
    // loop or shift that treats it differently from the others.
    c.items = 1 | 8 | static_cast<int>(0x80000000u);
    c.armor = 150;
    c.weapon = 7;
    c.health = -20;
    c.current_ammo = 30;
    c.ammo[0] = 1, c.ammo[1] = 2, c.ammo[2] = 3, c.ammo[3] = 200;
    c.active_weapon = 8;
    Block b;
    PROTO_WriteClientData(&b.buf, &c);
    ASSERT_TRUE(Parse(b));
    EXPECT_EQ(cl.viewheight, -10);
    EXPECT_EQ(cl.idealpitch, 0);
    EXPECT_EQ(cl.punchangle[0], -4);
    EXPECT_EQ(cl.mvelocity[0][0], 320);
    EXPECT_EQ(cl.mvelocity[0][2], -48);
    EXPECT_EQ(cl.mvelocity[1][0], 99) << "the previous velocity keeps the latest";
    EXPECT_TRUE(cl.onground);
    EXPECT_FALSE(cl.inwater);
    EXPECT_EQ(cl.items, c.items);
    EXPECT_EQ(cl.item_gettime[3], 5) << "a newly gained item is stamped";
    EXPECT_EQ(cl.item_gettime[31], 5);
    EXPECT_EQ(cl.item_gettime[0], 0) << "an item held before keeps its time";
    EXPECT_EQ(cl.stats[STAT_ARMOR], 150);
    EXPECT_EQ(cl.stats[STAT_WEAPON], 7);
    EXPECT_EQ(cl.stats[STAT_WEAPONFRAME], 0);
    EXPECT_EQ(cl.stats[STAT_HEALTH], -20);
    EXPECT_EQ(cl.stats[STAT_AMMO], 30);
    EXPECT_EQ(cl.stats[STAT_CELLS], 200);
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], 8);

    // A block without the optional fields gives their defaults.
    ClientDataBlock d = {};
    Block b2;
    PROTO_WriteClientData(&b2.buf, &d);
    ASSERT_TRUE(Parse(b2));
    EXPECT_EQ(cl.viewheight, 22);
    EXPECT_EQ(cl.mvelocity[0][0], 0);
    EXPECT_FALSE(cl.onground);
}

// ============================================================================
// Entities
// ============================================================================

TEST_F(ParseTest, EntityUpdatesFallBackToTheBaselineAndSnapWhenFresh) {
    GiveScoreboard(4);
    Model a = {}, bmodel = {};
    // Marks a model whose animation starts at a random phase, so only the range of syncbase can be
    // checked further down.
    bmodel.synctype = 1;
    cl.model_precache[1] = &a;
    cl.model_precache[2] = &bmodel;
    // One stage short of complete, because the first entity update is what raises the signon to 4.
    cls.signon = 3;

    // Two blocks of server time: an entity that was not in the block before the
    // latest one is a new appearance.
    Block b0;
    // Without this block the older server time would still be 0, the same as the msgtime of an
    // entity that was never updated, and entity 300 would pass for one already seen.
    b0.Byte(svc_time).Float(0.9f);
    ASSERT_TRUE(Parse(b0));
    Block b;
    b.Byte(svc_spawnbaseline).Short(300).Baseline(1, 5, 0, 2, 100, 200, 300);
    b.Byte(svc_time).Float(1.0f);
    EntityUpdate u = {};
    u.entity = 300;
    u.bits = UPD_ORIGIN_X | UPD_COLORMAP | UPD_FRAME_HIGH | UPD_ALPHA;
    u.origin[0] = -50;
    u.colormap = 3;
    // Only the high byte is sent. The low byte comes from the baseline's frame 5, which makes
    // 0x0705.
    u.frame = 0x0700;
    u.alpha = 0.5f;
    b.Update(u);
    ASSERT_TRUE(Parse(b)) << TestEngine_Output();

    EXPECT_EQ(cls.signon, 4) << "the first entity update completes the signon";
    RenderEntity& e = cl_entities[300];
    // One past the highest entity number seen, so a single update of entity 300 gives 301.
    EXPECT_EQ(cl.num_entities, 301);
    EXPECT_EQ(e.model, &a);
    EXPECT_EQ(e.frame, 0x0705);
    EXPECT_EQ(e.skin, 2);
    // Colormap numbers start at 1 for the first player, so 3 selects scoreboard slot 2; 0 means
    // the global colormap.
    EXPECT_EQ(e.colormap, cl.scores[2].translations);
    EXPECT_EQ(e.origin[0], -50);
    EXPECT_EQ(e.origin[1], 200);
    EXPECT_EQ(e.msg_origins[1][0], -50) << "a fresh entity snaps: both positions are the new one";
    EXPECT_NEAR(e.angles[1], 90, 1.5);
    EXPECT_EQ(e.alpha, 0.5f);
    EXPECT_EQ(e.scale, 1);
    EXPECT_TRUE(e.forcelink);
    EXPECT_EQ(e.trail_strength, 9);
    EXPECT_DOUBLE_EQ(e.msgtime, 1.0);

    // The next block carries it again: the positions pair up for interpolation and
    // the model changes to one with random sync.
    e.forcelink = false;
    Block b2;
    b2.Byte(svc_time).Float(1.1f);
    // Fields without a bit return to the baseline and not to the last update: the frame goes from
    // 0x0705 back to 5 and the colormap from player 3 back to 0.
    u = {};
    u.entity = 300;
    u.bits = UPD_ORIGIN_X | UPD_MODEL;
    u.origin[0] = -40;
    u.model_index = 2;
    b2.Update(u);
    ASSERT_TRUE(Parse(b2));
    EXPECT_EQ(e.msg_origins[0][0], -40);
    EXPECT_EQ(e.msg_origins[1][0], -50);
    EXPECT_FALSE(e.forcelink);
    EXPECT_EQ(e.model, &bmodel);
    EXPECT_GE(e.syncbase, 0);
    EXPECT_LE(e.syncbase, 1);
    EXPECT_EQ(e.colormap, cl_global_colormap) << "colormap 0 from the baseline";
    EXPECT_EQ(e.frame, 5);

    // No-lerp forces the link even for an entity seen in the previous block.
    Block b3;
    b3.Byte(svc_time).Float(1.2f);
    u = {};
    u.entity = 300;
    u.bits = UPD_NOLERP;
    b3.Update(u);
    ASSERT_TRUE(Parse(b3));
    EXPECT_TRUE(e.forcelink);
}

TEST_F(ParseTest, StaticEntities) {
    Model m = {};
    cl.model_precache[9] = &m;
    Block b;
    // Each static entity takes the next free index, so the three messages fill 0, 1 and 2. No
    // world is loaded here; the link into the map's leaves is tested with the server info.
    b.Byte(svc_spawnstatic).Baseline(9, 3, 0, 1, 8, 16, 24);
    b.Byte(svc_spawnstaticalpha).Baseline(9, 0, 0, 0, 0, 0, 0).Byte(0);
    // Alpha is one extra byte after the baseline fields, and 128 / 255 is about 0.502. Zero is the
    // exception and reads as opaque.
    b.Byte(svc_spawnstaticalpha).Baseline(9, 0, 0, 0, 0, 0, 0).Byte(128);
    ASSERT_TRUE(Parse(b));
    ASSERT_EQ(cl.num_statics, 3);
    EXPECT_EQ(cl_static_entities[0].model, &m);
    EXPECT_EQ(cl_static_entities[0].frame, 3);
    EXPECT_EQ(cl_static_entities[0].skin, 1);
    EXPECT_EQ(cl_static_entities[0].origin[2], 24);
    EXPECT_EQ(cl_static_entities[0].colormap, cl_global_colormap);
    EXPECT_EQ(cl_static_entities[0].alpha, 1);
    EXPECT_EQ(cl_static_entities[1].alpha, 1) << "alpha byte 0 is opaque";
    EXPECT_FLOAT_EQ(cl_static_entities[2].alpha, 128.0f / 255.0f);
}

TEST_F(ParseTest, EveryTemporaryEntityKeepsTheStreamInStep) {
    int types = 0;
    // Tries each value a type byte can have; a null layout marks a type that does not exist and is
    // skipped.
    for (int type = 0; type < 256; ++type) {
        const char* layout = PROTO_TempEntityLayout(type);
        if (!layout) continue;
        SCOPED_TRACE(type);
        ++types;
        ProtoFields f = {};
        f.number[0] = 1;  // the static effect's version
        // Offers the writer the largest number of fields, so that no layout runs out. The layout
        // itself decides how many are written.
        f.count = PROTO_MAX_FIELDS;
        Block b;
        b.Byte(svc_temp_entity).Byte(type);
        PROTO_WriteFields(&b.buf, layout, &f);
        // If the client reads a different number of bytes than the layout describes, this message
        // is missed or misread and the count is not 1.
        b.Byte(svc_killedmonster);
        // The engine is not restarted between types, so the counter has to be reset by hand.
        cl.stats[STAT_MONSTERS] = 0;
        ASSERT_TRUE(Parse(b)) << TestEngine_Output();
        EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
    }
    // Guards the skip above: a type that lost its layout would otherwise drop out of the test
    // unnoticed.
    EXPECT_EQ(types, 30);
}

// ============================================================================
// Malformed blocks
// ============================================================================

TEST_F(ParseTest, MalformedBlocksEndInAHostErrorAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Block&)> write;
        const char* message;
    };
    // Writes an update with just the given bits, so a case can break one field and leave the rest
    // valid.
    auto update = [](Block& b, int entity, uint32_t bits, int colormap) {
        EntityUpdate u = {};
        u.entity = entity;
        u.bits = bits;
        u.colormap = colormap;
        b.Update(u);
    };
    // Limits are tested at their first bad value: stat 32, style 64, slot 2 of 2 players, entity
    // 4096. Colormap 3 is the first bad one for 2 players because colormaps count from 1.
    const Case cases[] = {
        {"stat 32", [](Block& b) { b.Byte(svc_updatestat).Byte(32).Long(5); }, "svc_updatestat: 32 is invalid"},
        {"light style 64", [](Block& b) { b.Byte(svc_lightstyle).Byte(64).Str("a"); }, "svc_lightstyle > MAX_LIGHTSTYLES"},
        {"name slot = maxclients", [](Block& b) { b.Byte(svc_updatename).Byte(2).Str("x"); },
         "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD"},
        {"frags slot", [](Block& b) { b.Byte(svc_updatefrags).Byte(200).Short(1); },
         "CL_ParseServerMessage: svc_updatefrags > MAX_SCOREBOARD"},
        {"colours slot", [](Block& b) { b.Byte(svc_updatecolors).Byte(2).Byte(1); },
         "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD"},
        {"protocol 14", [](Block& b) { b.Byte(svc_version).Long(14); },
         "CL_ParseServerMessage: Server is protocol 14 instead of 15"},
        {"svc_bad", [](Block& b) { b.Byte(svc_bad); }, "Illegible server message"},
        {"svc_spawnbinary", [](Block& b) { b.Byte(svc_spawnbinary); }, "Illegible server message"},
        {"the gap after svc_rexec", [](Block& b) { b.Byte(svc_rexec + 1); }, "Illegible server message"},
        {"one past the table", [](Block& b) { b.Byte(PROTO_SVC_COUNT); }, "Illegible server message"},
        {"message 127", [](Block& b) { b.Byte(127); }, "Illegible server message"},
        // The cuts leave more missing than the one byte that follows each case.
        {"block ends inside a message", [](Block& b) { b.Byte(svc_updatestat).Byte(3).Long(5).Cut(2); },
         "CL_ParseServerMessage: Bad server message"},
        {"block ends inside a string", [](Block& b) { b.Byte(svc_print).Str("abc").Cut(1); },
         "CL_ParseServerMessage: Bad server message"},
        {"block ends inside an entity update", [&](Block& b) { update(b, 5, UPD_ORIGIN_X, 0); b.Cut(2); },
         "CL_ParseServerMessage: Bad server message"},
        {"view entity -1", [](Block& b) { b.Byte(svc_setview).Short(-1); }, "svc_setview -1 is invalid"},
        {"view entity 4096", [](Block& b) { b.Byte(svc_setview).Short(4096); }, "svc_setview 4096 is invalid"},
        {"baseline entity -1", [](Block& b) { b.Byte(svc_spawnbaseline).Short(-1).Baseline(0, 0, 0, 0, 0, 0, 0); },
         "CL_EntityNum: -1 is an invalid number"},
        {"baseline entity 4096", [](Block& b) { b.Byte(svc_spawnbaseline).Short(4096).Baseline(0, 0, 0, 0, 0, 0, 0); },
         "CL_EntityNum: 4096 is an invalid number"},
        {"update entity -5", [&](Block& b) { update(b, -5, UPD_LONGENTITY, 0); }, "CL_EntityNum: -5 is an invalid number"},
        {"update entity 4096", [&](Block& b) { update(b, 4096, 0, 0); }, "CL_EntityNum: 4096 is an invalid number"},
        {"colormap above maxclients", [&](Block& b) { update(b, 1, UPD_COLORMAP, 3); }, "i >= cl.maxclients"},
        {"temporary entity type 23", [](Block& b) { b.Byte(svc_temp_entity).Byte(23).Vec(0, 0, 0); },
         "CL_ParseTEnt: bad type"},
        {"static effect version 2",
         [](Block& b) { b.Byte(svc_temp_entity).Byte(TENT_STATICFX).Byte(2).Vec(0, 0, 0).Vec(0, 0, 0).Byte(1).Byte(2).Byte(3).Byte(4).Byte(5); },
         "StaticFX proto unsuported version 2"},
        {"signon not growing", [](Block& b) { b.Byte(svc_signonnum).Byte(1).Byte(svc_signonnum).Byte(1); },
         "Received signon 1 when at 1"},
        {"sound on entity 4096",
         [](Block& b) { SoundMessage s = {0, 255, 1.0f, 4096, 0, 1, {0, 0, 0}}; PROTO_WriteSound(&b.buf, &s); },
         "CL_ParseStartSoundPacket: ent = 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // After SetUp, which clears cl and with it the scoreboard.
        GiveScoreboard(2);
        Block b;
        c.write(b);
        // In the cut cases this byte is swallowed by the cut message: svc_updatestat has 6 bytes,
        // less 2, plus this one makes 5, so the read still runs short.
        b.Byte(svc_killedmonster);  // never reached
        EXPECT_FALSE(Parse(b));
        // The exact text matters, since a block broken in one way could also fail later for
        // another reason.
        EXPECT_TRUE(Printed(c.message)) << TestEngine_Output();
        EXPECT_EQ(cl.stats[STAT_MONSTERS], 0);
        // Shows that a refused value was not stored anywhere in the table, such as the 5 sent for
        // stat 32 or the half-read value for stat 3.
        for (int i = 0; i < CL_MAX_STATS; ++i) EXPECT_EQ(cl.stats[i], 0);
        EXPECT_EQ(cls.state, ca_disconnected) << "a host error disconnects";
        TearDown();
    }
    SetUp();
}

TEST_F(ParseTest, TooManyStaticEntities) {
    // Fills the table by its count alone, so the very next static entity must be refused before
    // anything is written or counted.
    cl.num_statics = CL_MAX_STATIC_ENTITIES;
    Block b;
    b.Byte(svc_spawnstatic).Baseline(0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(Parse(b));
    EXPECT_TRUE(Printed("Too many static entities"));
    EXPECT_EQ(cl.num_statics, CL_MAX_STATIC_ENTITIES);
}

TEST_F(ParseTest, ServerDisconnectEndsTheGame) {
    Block b;
    b.Byte(svc_disconnect).Byte(svc_killedmonster);
    // False here means the normal end of a game: the disconnect leaves the parser at once and the
    // rest of the block is not read.
    EXPECT_FALSE(Parse(b));
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 0);
}

// ============================================================================
// Overlays
// ============================================================================

TEST_F(ParseTest, OverlaysShowReplaceMoveUpdateAndHide) {
    // Overlays are found by name and a new name takes the first free slot, so "score" is 0,
    // "other" 1 and "bar" 2. Messages for an unknown name must still read their fields.
    Block b;
    b.Byte(svc_showlmp).Str("score").Str("gfx/a").Short(10).Short(20);
    b.Byte(svc_showlmp).Str("other").Str("gfx/b").Short(1).Short(2);
    b.Byte(svc_showlmp).Str("score").Str("gfx/c").Short(30).Short(40);  // same name: replaces
    b.Byte(svc_movelmp).Str("missing").Byte(0).Short(5).Short(5);      // unknown: nothing
    b.Byte(svc_updatelmp).Str("missing").Str("gfx/z");
    // Mode 3 measures from the right and bottom edges: 640 - 100 = 540 and 480 - 50 = 430.
    b.Byte(svc_movelmp).Str("other").Byte(3).Short(100).Short(50);
    // Replaces the picture only; the position set by the move before it is kept.
    b.Byte(svc_updatelmp).Str("other").Str("gfx/d");
    // The form with a layout carries a layout number and three parameters after the position: here
    // 1, then 4, 8 and 0.
    b.Byte(svc_showlmplayout).Byte(0).Str("bar").Str("gfx/e").Short(1).Short(2).Byte(1).Short(4).Short(8).Short(0);
    b.Byte(svc_killedmonster);
    ASSERT_TRUE(Parse(b)) << TestEngine_Output();
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 1) << "the stream continued after the unknown names";

    const LmpOverlay& score = cl_overlays[0];
    EXPECT_TRUE(score.active);
    EXPECT_STREQ(score.picture, "gfx/c");
    EXPECT_EQ(score.x, 30);
    EXPECT_EQ(score.y, 40);
    const LmpOverlay& other = cl_overlays[1];
    EXPECT_STREQ(other.picture, "gfx/d");
    EXPECT_EQ(other.x, 640 - 100);
    EXPECT_EQ(other.y, 480 - 50);
    const LmpOverlay& bar = cl_overlays[2];
    EXPECT_EQ(bar.layout, 1);
    EXPECT_EQ(bar.param1, 4);
    EXPECT_EQ(bar.param2, 8);
    EXPECT_TRUE(Printed(" x: 1, y: 2 \n"));
    EXPECT_FALSE(cl_overlays[3].active);

    Block h;
    // Hiding frees the slot without moving the others, so "other" and "bar" keep their indexes.
    h.Byte(svc_hidelmp).Str("score");
    ASSERT_TRUE(Parse(h));
    EXPECT_FALSE(cl_overlays[0].active);
    // A new overlay takes the freed slot.
    Block n;
    n.Byte(svc_showlmp).Str("new").Str("gfx/n").Short(0).Short(0);
    ASSERT_TRUE(Parse(n));
    EXPECT_STREQ(cl_overlays[0].name, "new");
}

TEST_F(ParseTest, OverlayAnchorModes) {
    struct Case {
        int mode, x, y, want_x, want_y;
    };
    // Modes measure from an edge or from the centre. From the right, 640 - 10 = 630. Centred
    // values are offset by 8000 so they can go either way: 7980 gives 320 - 20 = 300 and 8010
    // gives 240 + 10 = 250. Mode 9 is unknown and acts like 0.
    const Case cases[] = {
        {0, 10, 20, 10, 20},       {1, 10, 20, 630, 20},          {2, 10, 20, 10, 460},
        {3, 10, 20, 630, 460},     {4, 7980, 8010, 300, 250},     {5, 7980, 20, 300, 20},
        {6, 7980, 20, 300, 460},   {7, 10, 7980, 10, 220},        {8, 10, 8000, 630, 240},
        {9, 10, 20, 10, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Empties the table so that each case lands in slot 0 with nothing left over from the
        // previous mode.
        std::memset(cl_overlays, 0, sizeof cl_overlays);
        Block b;
        b.Byte(svc_showlmpanchored).Byte(c.mode).Str("o").Str("p").Short(c.x).Short(c.y);
        ASSERT_TRUE(Parse(b));
        EXPECT_EQ(cl_overlays[0].x, c.want_x);
        EXPECT_EQ(cl_overlays[0].y, c.want_y);
        EXPECT_EQ(cl_overlays[0].layout, 0);
    }
}

TEST_F(ParseTest, FullOverlayTableIgnoresANewName) {
    Block b;
    // One name more than the table has slots. The last is dropped without an error, but its fields
    // are still read, so the kill message after the loop is found.
    for (int i = 0; i < CL_MAX_OVERLAYS + 1; ++i)
        b.Byte(svc_showlmp).Str("o" + std::to_string(i)).Str(std::string(200, 'p')).Short(i).Short(0);
    b.Byte(svc_killedmonster);
    ASSERT_TRUE(Parse(b));
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
    for (const LmpOverlay& o : cl_overlays) EXPECT_NE(std::string(o.name), "o256");
    // The 200 letters are cut to the size of the field less one for the terminator.
    EXPECT_EQ(std::strlen(cl_overlays[0].picture), sizeof cl_overlays[0].picture - 1) << "picture names are cut";
}

// ============================================================================
// Network trace
// ============================================================================

TEST_F(ParseTest, ShowNetTracesEachMessage) {
    // Level 2 prints each message with the offset of its first byte: svc_nop at 0, svc_time at 1,
    // and the update at 1 + 5 = 6. The end line is one less than the 8 bytes read, so 7.
    Cvar_Set("cl_shownet", "2");
    Block b;
    b.Byte(svc_nop).Byte(svc_time).Float(1);
    EntityUpdate u = {};
    u.entity = 1;
    b.Update(u);
    ASSERT_TRUE(Parse(b));
    EXPECT_TRUE(Printed("------------------\n  0:svc_nop\n  1:svc_time\n  6:fast update\n  7:END OF MESSAGE\n"))
        << TestEngine_Output();

    // Level 1 prints only the block's length, 8 bytes. The same Block is parsed again, which works
    // because Parse does not change it.
    Cvar_Set("cl_shownet", "1");
    TestEngine_ClearOutput();
    ASSERT_TRUE(Parse(b));
    EXPECT_EQ(TestEngine_Output(), "8 ");
}

// ============================================================================
// Server info
// ============================================================================

class ServerInfoTest : public ParseTest {
protected:
    std::string base;
    // Adds a real game directory, file system, model loader and sound to the base fixture. The
    // files are written first, so that they exist when the file system starts.
    void SetUp() override {
        ParseTest::SetUp();
        base = TestEngine_TempDir();
        std::string game = base + "/zk1";
        std::filesystem::create_directories(game + "/maps");
        std::filesystem::create_directories(game + "/progs");
        std::filesystem::copy_file(std::string(CLIENT_TEST_MAPS) + "/world.bsp", game + "/maps/world.bsp");
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        // The stream is a temporary and closes at the end of this statement, so the model is
        // complete on disk before anything loads it.
        std::ofstream(game + "/progs/player.mdl", std::ios::binary)
            .write(reinterpret_cast<const char*>(mdl.data()), static_cast<std::streamsize>(mdl.size()));
        std::filesystem::create_directories(game + "/sound/misc");
        wav_files::Wav silence;
        silence.samples.assign(100, 0);
        wav_files::Write(game + "/sound/misc/a.wav", wav_files::Make(silence));
        COM_Startup(base.c_str());
        Mod_Startup();
        // Sound on the fake ring, so that the server's sounds are loaded.
        static const char* args[] = {"", "-simsound"};
        // The parameters must be set before S_InitSystem, which looks for the switch to choose its
        // output. The array is static so that it outlives SetUp.
        COM_InitParams(2, args);
        S_InitSystem(16 << 20);
        // Level memory goes above the file system, as after the host's start-up.
        Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
        // Replaces the mark taken by the base SetUp. That one lies below the file system, and
        // clearing a level down to it would release memory still in use.
        host_hunkmark = Hunk_GetLowMark();
        cls.demoplayback = true;  // the keepalive between loads has no connection to serve
    }
    void TearDown() override {
        // Sound goes first because it was started on top of the engine that the base TearDown
        // stops.
        S_CloseSystem();
        ParseTest::TearDown();
    }
    static void Info(Block& b, int version, int maxclients, const std::vector<std::string>& models,
                     const std::vector<std::string>& sounds) {
        // The level name is 60 letters long, more than the client keeps, so the tests also see it
        // cut to 39.
        b.Byte(svc_serverinfo).Long(version).Byte(maxclients).Byte(1).Str(std::string(60, 'T'));
        for (const std::string& m : models) b.Str(m);
        // A single zero byte is an empty string, which ends the list. Without it the sounds would
        // be read as more models.
        b.Byte(0);
        for (const std::string& s : sounds) b.Str(s);
        b.Byte(0);
    }
};

TEST_F(ServerInfoTest, LoadsTheLevel) {
    cl.stats[3] = 9;  // cleared with the level state
    Block b;
    // Precache indexes start at 1, so the world is model 1 and the player model 2. A bad sound
    // name only leaves its slot empty, whereas a model that cannot be found refuses the whole
    // level.
    Info(b, 15, 4, {"maps/world.bsp", "progs/player.mdl"}, {"misc/a.wav", "../x.wav"});
    b.Byte(svc_killedmonster);
    ASSERT_TRUE(Parse(b)) << TestEngine_Output();
    EXPECT_EQ(cl.maxclients, 4);
    ASSERT_NE(cl.scores, nullptr);
    // Writes to the last of the four slots, so a scoreboard allocated too small has a chance to
    // show up.
    cl.scores[3].frags = 1;  // four slots are there
    EXPECT_EQ(cl.gametype, 1);
    EXPECT_EQ(std::string(cl.levelname), std::string(39, 'T'));
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_EQ(cl.worldmodel->type, MOD_BRUSH);
    EXPECT_EQ(cl.model_precache[1], cl.worldmodel);
    // Entity 0 is the world itself and gets the map as its model without any entity update.
    EXPECT_EQ(cl_entities[0].model, cl.worldmodel);
    ASSERT_NE(cl.model_precache[2], nullptr);
    EXPECT_EQ(cl.model_precache[2]->type, MOD_ALIAS);
    ASSERT_NE(cl.sound_precache[1], nullptr) << TestEngine_Output();
    EXPECT_STREQ(cl.sound_precache[1]->name, "misc/a.wav");
    EXPECT_NE(cl.sound_precache[1]->cache.data, nullptr) << "loaded at once";
    EXPECT_EQ(cl.sound_precache[2], nullptr) << "a name that leaves the folders is not loaded";
    EXPECT_EQ(cl.stats[3], 0);
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
    EXPECT_TRUE(Printed("\2" + std::string(39, 'T') + "\n"));

    // A static entity inside the map is linked into the world's leaves once.
    const Model* w = cl.worldmodel;
    float mid[3];
    // The middle of the map's bounds, so that the entity's box touches at least one leaf; outside
    // the map there would be nothing to link to.
    for (int i = 0; i < 3; ++i) mid[i] = (w->mins[i] + w->maxs[i]) / 2;
    Block st;
    st.Byte(svc_spawnstatic).Baseline(2, 0, 0, 0, mid[0], mid[1], mid[2]);
    ASSERT_TRUE(Parse(st));
    EXPECT_NE(cl_static_entities[0].efrag, nullptr);
    EXPECT_EQ(cl_static_entities[0].efrag->entity, &cl_static_entities[0]);
}

TEST_F(ServerInfoTest, RefusedServerInfoPrintsAndDisconnects) {
    // Names are stored from index 1, so 256 of them would need an index 256. The first is a real
    // map, which leaves the count as the only thing wrong.
    std::vector<std::string> many(256, "progs/player.mdl");
    many[0] = "maps/world.bsp";
    struct Case {
        const char* name;
        int version, maxclients;
        std::vector<std::string> models;
        const char* message;
    };
    // "../zk1/maps/world.bsp" leads back to the map that SetUp copied, so it is refused for its
    // form and not because the file is missing. The player model does load, but is no brush model
    // and cannot be the world.
    const Case cases[] = {
        {"version", 14, 1, {"maps/world.bsp"}, "Server returned version 14, not 15\n"},
        {"no players", 15, 0, {"maps/world.bsp"}, "Bad maxclients (0) from server\n"},
        {"17 players", 15, 17, {"maps/world.bsp"}, "Bad maxclients (17) from server\n"},
        {"256 models", 15, 1, many, "Server sent too many model precaches\n"},
        {"missing model", 15, 1, {"maps/world.bsp", "progs/none.mdl"}, "Model progs/none.mdl not found\n"},
        {"outside the folders", 15, 1, {"../zk1/maps/world.bsp"}, "Model ../zk1/maps/world.bsp not found\n"},
        {"world is no map", 15, 1, {"progs/player.mdl"}, "Server sent no world map\n"},
        {"no models", 15, 1, {}, "Server sent no world map\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Torn down before it is set up, because the framework's SetUp has already run. Each pass
        // therefore ends with a running engine for the final TearDown.
        TearDown();
        SetUp();
        Block b;
        Info(b, c.version, c.maxclients, c.models, {});
        EXPECT_FALSE(Parse(b));
        EXPECT_TRUE(Printed(c.message)) << TestEngine_Output();
        EXPECT_EQ(cls.state, ca_disconnected);
    }
}

TEST_F(ServerInfoTest, AmbientLoopsRestWhileTheLevelLoads) {
    // The listener stands in a leaf full of water sound; each frame is a tenth of a second.
    const uint8_t levels[4] = {255, 0, 0, 0};
    vec3_t zero = {0, 0, 0};
    host_step = 0.1;
    // Runs one sound frame and returns a copy of channel 0, where the water loop plays. The
    // listener's leaf is set again each time, ahead of the frame that uses it.
    auto frame = [&] {
        S_SetListenerContext(1, true, levels, nullptr);
        S_Frame(zero, zero, zero, zero);
        return S_Channels()[0];
    };
    EXPECT_NE(frame().sfx, nullptr) << "between levels the loops are on";

    Block info;
    Info(info, 15, 1, {"maps/world.bsp"}, {});
    ASSERT_TRUE(Parse(info)) << TestEngine_Output();
    Block signon;
    // The three stages must rise one by one, and the signon stops at 3, so the level still counts
    // as loading.
    signon.Byte(svc_signonnum).Byte(1).Byte(svc_signonnum).Byte(2).Byte(svc_signonnum).Byte(3);
    ASSERT_TRUE(Parse(signon)) << TestEngine_Output();
    for (int i = 0; i < 3; ++i) {
        Channel c = frame();
        EXPECT_EQ(c.sfx, nullptr) << "frame " << i << " of the load";
        EXPECT_EQ(c.master_vol, 0);
    }

    // The first entity update completes the signon: the loops fade in from nothing.
    Block update;
    EntityUpdate u = {};
    u.entity = 1;
    update.Update(u);
    ASSERT_TRUE(Parse(update)) << TestEngine_Output();
    EXPECT_EQ(cls.signon, 4);
    Channel c = frame();
    EXPECT_NE(c.sfx, nullptr);
    // 100 a second over a frame of 0.1 s adds 10, so the volume goes 10, then 20. A first value of
    // 10 also shows that the fade began at 0 and not at an earlier volume.
    EXPECT_EQ(c.master_vol, 10) << "ambient_fade 100 a second";
    EXPECT_EQ(frame().master_vol, 20);

    // A level that is refused part way through its load leaves them on again.
    Block refused;
    // The world is found and the second model is not, so the load fails after it has begun. The
    // loops must not stay switched off by a load that never finishes.
    Info(refused, 15, 1, {"maps/world.bsp", "progs/none.mdl"}, {});
    EXPECT_FALSE(Parse(refused));
    EXPECT_NE(frame().sfx, nullptr);
    // A global that outlives this test, so it is put back for the ones that follow.
    host_step = 0;
}

TEST_F(ServerInfoTest, TooManySoundsIsRefused) {
    Block b;
    // The same name 256 times still counts as 256 entries, since duplicates are not merged before
    // the limit is checked.
    Info(b, 15, 1, {"maps/world.bsp"}, std::vector<std::string>(256, "a.wav"));
    EXPECT_FALSE(Parse(b));
    EXPECT_TRUE(Printed("Server sent too many sound precaches\n"));
}

}  // namespace
