// Builtins through the real interpreter: conversions and text results, traces
// and entity searches, aiming, precaching rules, sound and light-style checks,
// message destinations, level changes, program files, and bad arguments.
#include "server_fixture.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"
#include "common/protocol.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Adds a loaded "world" map to the server fixture. The tests share one pattern: write arguments
// into the program's parameter globals, run one of its t_ functions with Call, then read the
// result from a named global, the console output or a message buffer.
class BuiltinsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        LoadMap("world");
    }
    // Spawns a cube 16 units on a side, centred on the point. A box at height 40 therefore spans
    // 32 to 48, and the distances expected in the trace tests follow from that.
    Edict* Box(float x, float y, float z, int solid) {
        vec3_t org = {x, y, z}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
        return harness::SpawnBox(org, mins, maxs, solid, MOVETYPE_NONE);
    }
};

TEST_F(BuiltinsTest, NumberTexts) {
    struct Case {
        float f;
        // Whole values print without decimals and fractions without trailing zeros. 1e10 lies
        // beyond the range of a 32-bit int, so it takes the floating form and keeps its ".0".
        const char* text;
    } cases[] = {{3, "3"}, {0.5f, "0.5"}, {-1.25f, "-1.25"}, {0.1f, "0.1"}, {-7, "-7"}, {1e10f, "10000000000.0"}};
    for (const Case& c : cases) {
        ArgFloat(0, c.f);
        Call("t_ftos");
        EXPECT_EQ(GlobalText("text_result"), c.text) << c.f;
    }
    ArgVector(0, 1, 2, 3);
    Call("t_vtos");
    // Each component is padded to five characters with one decimal, which is where the runs of
    // spaces come from.
    EXPECT_EQ(GlobalText("text_result"), "'  1.0   2.0   3.0'");
}

TEST_F(BuiltinsTest, AnglesOfVectors) {
    struct Case {
        float v[3];
        float yaw;
        // Angles come back in 0 to 360, not as negatives: straight down is pitch 270, not -90. A
        // vertical vector has no heading, so its yaw is defined as 0.
        float angles[3];
    } cases[] = {
        {{0, 0, 5}, 0, {90, 0, 0}},
        {{0, 0, -1}, 0, {270, 0, 0}},
        {{-1, 0, 0}, 180, {0, 180, 0}},
        {{0, -1, 0}, 270, {0, 270, 0}},
        {{1, 1, 0}, 45, {0, 45, 0}},
        {{1, 0, 1}, 0, {45, 0, 0}},
        {{1, 0, -1}, 0, {315, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2]);
        ArgVector(0, c.v[0], c.v[1], c.v[2]);
        Call("t_vectoyaw");
        EXPECT_EQ(GlobalFloat("float_result"), c.yaw);
        // The vector is written again because parameter globals are shared working space, which
        // the previous call may have overwritten.
        ArgVector(0, c.v[0], c.v[1], c.v[2]);
        Call("t_vectoangles");
        const float* a = GlobalVector("vector_result");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], c.angles[i]) << i;
    }
}

TEST_F(BuiltinsTest, RoundingAwayFromZeroAtHalves) {
    struct Case {
        // 2.5 separates this rule from rounding halves to even, which would give 2, and -0.5
        // separates it from adding a half and taking the floor, which would give 0.
        float in, out;
    } cases[] = {{0.5f, 1}, {-0.5f, -1}, {2.5f, 3}, {-2.5f, -3}, {1.4f, 1}, {0, 0}};
    for (const Case& c : cases) {
        ArgFloat(0, c.in);
        Call("t_rint");
        EXPECT_EQ(GlobalFloat("float_result"), c.out) << c.in;
    }
}

TEST_F(BuiltinsTest, TextResultsStayInTheirBuffers) {
    struct Slice {
        float start, len;
        // "hello" has five characters. A start of 9 is pulled back to the last one and a start of
        // -1 counts from the end, so both give "o". Too long a length stops at the end of the
        // text; a zero or this negative one gives an empty result.
        const char* out;
    } slices[] = {{1, 3, "ell"}, {9, 2, "o"}, {-1, 2, "o"}, {1, 0, ""}, {0, 500, "hello"}, {2, -4, ""}};
    for (const Slice& s : slices) {
        ArgString(0, "hello");
        ArgFloat(1, s.start);
        ArgFloat(2, s.len);
        Call("t_substring");
        EXPECT_EQ(GlobalText("text_result"), s.out) << s.start << " " << s.len;
    }

    ArgString(0, "ab");
    ArgString(1, "cd");
    ArgString(2, "ef");
    Call("t_strcat");
    EXPECT_EQ(GlobalText("text_result"), "abcdef");
    std::string long_text(200, 'x');
    ArgString(0, long_text.c_str());
    ArgString(1, long_text.c_str());
    ArgString(2, "tail");
    Call("t_strcat");
    // The inputs total 404 characters. The result keeps 127, leaving the last of the 128 bytes for
    // the terminator.
    EXPECT_EQ(GlobalText("text_result"), std::string(127, 'x')) << "truncated to the 128-byte buffer";

    ArgString(0, "ab");
    Call("t_vertical");
    EXPECT_EQ(GlobalText("text_result"), "a\nb\n");
    ArgString(0, long_text.c_str());
    Call("t_vertical");
    // Each input character becomes two, itself and a newline. 63 pairs make 126 characters; a 64th
    // pair would leave no room for the terminator, and a pair is not split to fill the odd byte.
    EXPECT_EQ(GlobalText("text_result").size(), 126u);

    struct Vec {
        const char* text;
        // Quotes are optional and skipped wherever they stand before a number, missing components
        // are 0, and exponents are read, so '2e1 gives 20.
        float v[3];
    } vecs[] = {{"'1 2 3'", {1, 2, 3}}, {"5", {5, 0, 0}}, {"", {0, 0, 0}}, {"-1.5 '2e1", {-1.5f, 20, 0}}};
    for (const Vec& c : vecs) {
        ArgString(0, c.text);
        Call("t_stov");
        const float* v = GlobalVector("vector_result");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.v[i]) << c.text << " " << i;
    }
}

TEST_F(BuiltinsTest, IndexedGlobalsAndEntityCounts) {
    struct Case {
        const char* base;
        float n;
        // The number is cut to an integer and reduced to its last two digits, then appended to the
        // base name: 7, 107 and 7.9 all reach level07. A name with no matching global returns 0.
        float result;
    } cases[] = {{"level", 7, 1}, {"level", 107, 1}, {"level", 7.9f, 1}, {"nosuch", 1, 0}};
    // level07 is cleared before each case; otherwise the 12 left by an earlier success would
    // satisfy the next check without any write.
    for (const Case& c : cases) {
        *harness::Global("level07") = 0;
        ArgString(0, c.base);
        ArgFloat(1, c.n);
        ArgString(2, "12");
        Call("t_setindexed");
        EXPECT_EQ(GlobalFloat("float_result"), c.result) << c.base << c.n;
        // The returned flag must agree with the effect: 12 stored on success, and the global still
        // 0 on failure.
        EXPECT_EQ(GlobalFloat("level07"), c.result ? 12 : 0);
    }

    // The map brings entities of its own, so the count is compared with a figure taken beforehand.
    // Of the two boxes added next, the SOLID_NOT one must not raise it.
    int solid_before = 0;
    for (int i = 0; i < pr_num_edicts; ++i)
        if (!pr_edicts[i].free && pr_edicts[i].v->solid != 0) ++solid_before;
    Box(0, 0, 40, SOLID_BBOX);
    Box(0, 50, 40, SOLID_NOT);
    ArgFloat(0, 3);
    Call("t_entcount");
    EXPECT_EQ(GlobalFloat("float_result"), solid_before + 1);
}

TEST_F(BuiltinsTest, TraceLineFillsTheTraceGlobals) {
    Edict* box = Box(0, 0, 40, SOLID_BBOX);
    Edict* shooter = Box(0, 0, 120, SOLID_BBOX);
    ArgVector(0, 0, 0, 100);
    ArgVector(1, 0, 0, -100);
    ArgFloat(2, 0);
    ArgEntity(3, shooter);
    Call("t_traceline");
    // The line falls 200 units from height 100 and meets the box top at 48, so the fraction is 52
    // / 200 = 0.26.
    EXPECT_NEAR(pr_global_struct->trace_fraction, 0.26f, 0.01f) << "stops on top of the box";
    EXPECT_EQ(pr_global_struct->trace_entity, EDICT_TO_PROG(box));
    EXPECT_EQ(pr_global_struct->trace_plane_normal[2], 1);
    EXPECT_EQ(pr_global_struct->trace_in_open, 1);
    EXPECT_EQ(pr_global_struct->trace_all_solid, 0);

    ArgVector(0, 0, 0, 100);
    ArgVector(1, 0, 0, -100);
    ArgFloat(2, 1);  // no monsters: only brush entities block
    ArgEntity(3, shooter);
    Call("t_traceline");
    // With the box ignored, the line reaches the floor at height 0, halfway down. The end point is
    // held 1/32 of a unit (0.03125) off the surface, and an entity reference of 0 is the world.
    EXPECT_NEAR(pr_global_struct->trace_fraction, 0.5f, 0.01f);
    EXPECT_EQ(pr_global_struct->trace_entity, 0);
    EXPECT_NEAR(pr_global_struct->trace_end_pos[2], 0.03125f, 0.001f);

    // The world as the pass entity owns every entity without an owner: they are passed.
    ArgVector(0, 0, 0, 100);
    ArgVector(1, 0, 0, -100);
    ArgFloat(2, 0);
    ArgEntity(3, pr_edicts);
    Call("t_traceline");
    EXPECT_EQ(pr_global_struct->trace_entity, 0);
}

TEST_F(BuiltinsTest, EntitySearches) {
    // Spawn order matters here: the chain order and the next-entity check below both depend on a,
    // b and far occupying ascending records.
    Edict* a = Box(0, 0, 40, SOLID_BBOX);
    Edict* b = Box(30, 0, 40, SOLID_BBOX);
    Edict* far = Box(400, 0, 40, SOLID_BBOX);
    Edict* ghost = Box(10, 0, 40, SOLID_NOT);
    a->v->classname = b->v->classname = PR_SetEngineString("crate");

    ArgString(0, "crate");
    Call("t_find");
    EXPECT_EQ(GlobalEntity("last_other"), a);
    ArgString(0, "nothing");
    Call("t_find");
    // A search without a match returns the world, record 0, rather than a null reference.
    EXPECT_EQ(GlobalEntity("last_other"), pr_edicts);

    // The ghost is 10 units from the centre, well inside the radius, so its absence from the chain
    // is due to SOLID_NOT and not to distance.
    ArgVector(0, 0, 0, 40);
    ArgFloat(1, 100);
    Call("t_findradius");
    Edict* head = GlobalEntity("last_other");
    EXPECT_EQ(head, b) << "later entities come first";
    EXPECT_EQ(PR_EntityFromRef(b->v->chain), a);
    EXPECT_EQ(PR_EntityFromRef(a->v->chain), pr_edicts) << "the chain ends at the world; the ghost and far box are out";
    (void)far;
    (void)ghost;

    // Released after the chain has been read. b is the record following a, so the search has to
    // step over it and the ghost is not reached before far.
    ED_Release(b);
    ArgEntity(0, a);
    Call("t_nextent");
    EXPECT_EQ(GlobalEntity("last_other"), far) << "free records are skipped";
}

TEST_F(BuiltinsTest, AimFollowsTheViewUnlessTheConeAllowsATarget) {
    Edict* shooter = Box(0, 0, 40, SOLID_SLIDEBOX);
    // The target sits 60 units up and 300 along, so a level line from the shooter passes beneath
    // it. Between the two origins the cosine to the view direction is about 0.98.
    Edict* target = Box(300, 0, 100, SOLID_SLIDEBOX);
    target->v->take_damage = 2;
    Vec_Set(pr_global_struct->forward_vector, 1, 0, 0);
    ArgEntity(0, shooter);
    Call("t_aim");
    const float* v = GlobalVector("vector_result");
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 0) << "sv_aim 1000 leaves the view direction";

    // sv_aim is the smallest cosine accepted between the view and a target. No cosine can reach
    // 1000, so nothing qualified before; 0.9 admits this target.
    Cvar_Set("sv_aim", "0.9");
    ArgEntity(0, shooter);
    Call("t_aim");
    // The result global is looked up again after the call, and the direction in it must still have
    // unit length.
    v = GlobalVector("vector_result");
    EXPECT_GT(v[2], 0.1f) << "aimed up at the target";
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1, 0.001f);
}

TEST_F(BuiltinsTest, VisibleClientIsALiveClientInView) {
    // Record 1 belongs to the first client slot. It is brought to life by hand, since no client
    // connects in this test.
    Edict* player = &pr_edicts[1];
    player->free = false;
    Vec_Set(player->v->origin, 0, 0, 24);
    player->v->health = 100;
    Edict* monster = Box(0, 200, 40, SOLID_SLIDEBOX);
    // The builtin looks from the self entity, so the monster has to be self before the call.
    pr_global_struct->self = EDICT_TO_PROG(monster);
    Call("t_checkclient");
    EXPECT_EQ(GlobalEntity("last_other"), player);

    // Server time has not moved, so the kept choice is still slot 1. Health is tested on every
    // call, which is why the answer changes at once.
    player->v->health = 0;
    Call("t_checkclient");
    EXPECT_EQ(GlobalEntity("last_other"), pr_edicts) << "a dead client is never chosen";

    // The choice is kept for a tenth of a second of server time.
    player->v->health = 100;
    Call("t_checkclient");
    EXPECT_EQ(GlobalEntity("last_other"), player);
    player->v->flags = FL_NOTARGET;
    // A step of 0.2 exceeds the tenth of a second for which a choice is kept, so the next call has
    // to choose anew, this time with the no-target flag set.
    sv.time += 0.2;
    Call("t_checkclient");
    EXPECT_EQ(GlobalEntity("last_other"), player) << "with one slot the walk comes back to it";
}

TEST_F(BuiltinsTest, PrecachingIsForSpawnFunctionsOnly) {
    // Names registered while the map spawned fill the table in order from slot 1.
    EXPECT_STREQ(sv.sound_precache[1], "misc/h2ohit1.wav");
    EXPECT_STREQ(sv.sound_precache[2], "demon/dland2.wav");
    EXPECT_EQ(sv.sound_precache[3], nullptr) << "the repeated name took no slot";

    ArgString(0, "misc/h2ohit1.wav");
    EXPECT_NE(CallExpectingError("t_precache_sound").find("Precache can only be done in spawn functions"),
              std::string::npos)
        << "even for a name already in the table";

    // Puts the server back into loading so that the calls get past the spawn-time check and reach
    // the check of the name itself. An empty name and one starting with a space or a tab are
    // refused.
    sv.state = SS_LOADING;
    for (const char* bad : {"", " x.wav", "\tx.wav"}) {
        ArgString(0, bad);
        EXPECT_NE(CallExpectingError("t_precache_sound").find("Bad string"), std::string::npos) << bad;
    }
}

TEST_F(BuiltinsTest, ModelsMustBePrecached) {
    Edict* e = Box(0, 0, 40, SOLID_BBOX);
    ArgEntity(0, e);
    ArgString(1, "progs/none.mdl");
    EXPECT_NE(CallExpectingError("t_setmodel").find("no precache: progs/none.mdl"), std::string::npos);

    e = Box(0, 0, 40, SOLID_BBOX);
    ArgEntity(0, e);
    // An empty name is valid and clears the model. The box was spawned with maxs of 8, so the
    // zeros below come from this call.
    ArgString(1, "");
    Call("t_setmodel");
    EXPECT_EQ(e->v->model_index, 0);
    EXPECT_EQ(e->v->size[0], 0);
    EXPECT_EQ(e->v->maxs[2], 0);

    ArgEntity(0, e);
    ArgString(1, "*1");
    Call("t_setmodel");
    // The world model holds index 1, so the map's first submodel, "*1", is at index 2.
    EXPECT_EQ(e->v->model_index, 2);
    EXPECT_EQ(e->v->size[0], 66) << "the platform's box";

    ArgEntity(0, e);
    // One reversed axis is enough for the error: here the minimum z is 5 and the maximum 1, while
    // x and y are in order.
    ArgVector(1, 0, 0, 5);
    ArgVector(2, 1, 1, 1);
    EXPECT_NE(CallExpectingError("t_setsize").find("backwards mins/maxs"), std::string::npos);
}

TEST_F(BuiltinsTest, SoundArgumentsAreChecked) {
    Edict* e = Box(0, 0, 40, SOLID_BBOX);
    struct Case {
        // Volume is scaled by 255 before the range check, so the message shows the scaled value: 2
        // gives 510, and -0.5 gives -127.5, cut to -127. NaN compares false with both limits, so
        // the check has to reject it explicitly. The expected text stops before the number because
        // the printed form of NaN varies between platforms.
        float chan, vol, atten;
        const char* error;
    } cases[] = {
        {8, 1, 1, "SV_StartSound: channel = 8"},
        {-1, 1, 1, "SV_StartSound: channel = -1"},
        {0, 2, 1, "SV_StartSound: volume = 510"},
        {0, -0.5f, 1, "SV_StartSound: volume = -127"},
        {0, 1, 5, "SV_StartSound: attenuation = 5"},
        {0, 1, NAN, "SV_StartSound: attenuation = "},
    };
    for (const Case& c : cases) {
        ArgEntity(0, e);
        ArgFloat(1, c.chan);
        ArgString(2, "misc/h2ohit1.wav");
        ArgFloat(3, c.vol);
        ArgFloat(4, c.atten);
        EXPECT_NE(CallExpectingError("t_sound").find(c.error), std::string::npos) << c.error;
    }

    SZ_Reset(&sv.datagram);
    ArgEntity(0, e);
    ArgFloat(1, 3);
    // An unregistered sound is not a program error: it prints a notice and must leave the datagram
    // empty.
    ArgString(2, "nope.wav");
    ArgFloat(3, 1);
    ArgFloat(4, 1);
    ClearOutput();
    Call("t_sound");
    EXPECT_NE(Output().find("SV_StartSound: nope.wav not precacheed"), std::string::npos);
    EXPECT_EQ(sv.datagram.length, 0);

    ArgEntity(0, e);
    ArgFloat(1, 3);
    ArgString(2, "demon/dland2.wav");
    ArgFloat(3, 0.5f);
    ArgFloat(4, 2);
    Call("t_sound");
    // The mask 3 announces that both a volume and an attenuation byte follow. 0.5 * 255 is cut to
    // 127, and attenuation 2 is sent in 64ths as 128.
    const uint8_t expected[] = {svc_sound, 3, 127, 128};
    // Command, mask, volume, attenuation and sound slot take one byte each, the entity and channel
    // share two, and the origin takes three coordinates of two bytes.
    ASSERT_EQ(sv.datagram.length, 13);
    EXPECT_EQ(0, std::memcmp(sv.datagram.data, expected, sizeof expected));
    // The low byte comes first. The channel occupies the low three bits and the entity number the
    // bits above, which is why channels stop at 7.
    int ent_chan = sv.datagram.data[4] | sv.datagram.data[5] << 8;
    EXPECT_EQ(ent_chan, static_cast<int>(e - pr_edicts) * 8 + 3);
    EXPECT_EQ(sv.datagram.data[6], 2) << "precache slot";
}

TEST_F(BuiltinsTest, LightStylesAreLimitedAndSentToClients) {
    // Valid styles run from 0 to 63, so 64 is the first one refused.
    ArgFloat(0, 64);
    ArgString(1, "az");
    EXPECT_NE(CallExpectingError("t_lightstyle").find("bad style 64"), std::string::npos);

    // The slot is marked active by hand so that it receives the update, and its buffer is emptied
    // so that the length check counts nothing else.
    svs_clients[0].active = true;
    SZ_Reset(&svs_clients[0].message);
    ArgFloat(0, 5);
    ArgString(1, "abc");
    Call("t_lightstyle");
    EXPECT_STREQ(sv.lightstyles[5], "abc");
    const uint8_t expected[] = {svc_lightstyle, 5, 'a', 'b', 'c', 0};
    ASSERT_EQ(svs_clients[0].message.length, 6);
    EXPECT_EQ(0, std::memcmp(svs_clients[0].message.data, expected, sizeof expected));
}

TEST_F(BuiltinsTest, MessagesGoToTheirDestinations) {
    SZ_Reset(&sv.datagram);
    SZ_Reset(&sv.signon);
    // The first argument picks the buffer: 0 writes to the datagram and 3 to the signon data,
    // while 4 is past the last valid destination. Checking both lengths shows that neither write
    // leaked into the other buffer.
    ArgFloat(0, 0);
    ArgFloat(1, 200);
    Call("t_write_byte");
    ArgFloat(0, 3);
    ArgFloat(1, 7);
    Call("t_write_byte");
    ASSERT_EQ(sv.datagram.length, 1);
    EXPECT_EQ(sv.datagram.data[0], 200);
    ASSERT_EQ(sv.signon.length, 1);
    EXPECT_EQ(sv.signon.data[0], 7);

    ArgFloat(0, 4);
    ArgFloat(1, 1);
    EXPECT_NE(CallExpectingError("t_write_byte").find("WriteDest: bad destination"), std::string::npos);
}

TEST_F(BuiltinsTest, WriteDestToOneClientNeedsAClientEntity) {
    // Destination 1 sends to whichever client message_entity names. Reference 0 is the world,
    // which is not a client.
    pr_global_struct->message_entity = 0;
    ArgFloat(0, 1);
    ArgFloat(1, 1);
    EXPECT_NE(CallExpectingError("t_write_byte").find("WriteDest: not a client"), std::string::npos);
}

TEST_F(BuiltinsTest, ClientPrintsNeedAClient) {
    // Printing to the world only leaves a console notice; the call returns normally instead of
    // ending the level.
    ArgEntity(0, pr_edicts);
    ArgString(1, "hi");
    ClearOutput();
    Call("t_sprint");
    EXPECT_NE(Output().find("tried to sprint to a non-client\n"), std::string::npos);

    SZ_Reset(&svs_clients[0].message);
    ArgEntity(0, &pr_edicts[1]);
    ArgString(1, "hi");
    Call("t_sprint");
    const uint8_t expected[] = {svc_print, 'h', 'i', '!', 0};
    ASSERT_EQ(svs_clients[0].message.length, 5);
    EXPECT_EQ(0, std::memcmp(svs_clients[0].message.data, expected, sizeof expected));
}

TEST_F(BuiltinsTest, LevelChangeIsQueuedOnceAndCannotCarryCommands) {
    // The host's own changelevel runs the queued line: it loads the game
    // directory's game.dat (this program), finds no e1m2 and says so, which ends
    // the level; a second run would find no server. A command riding along
    // would be an echo that prints.
    const std::vector<uint8_t>& image = TestProgram();
    std::ofstream(harness::GameDir() + "/game.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    SV_SetActive(true);  // the level is the host's server's

    // A semicolon separates commands on a console line, so a level name containing one must be
    // refused before it is queued.
    ArgString(0, "e1m2;echo carried along");
    ClearOutput();
    Call("t_changelevel");
    EXPECT_NE(Output().find("changelevel refused"), std::string::npos);
    // Both requests come before the queue runs, and the second must add nothing to it.
    for (int i = 0; i < 2; ++i) {
        ArgString(0, "e1m2");
        Call("t_changelevel");
    }
    // Drops the refusal notice first, so that text searched for below can only come from executing
    // the queue.
    ClearOutput();
    TestEngine_Run("");
    std::string out = Output();
    EXPECT_EQ(out.find("carried along"), std::string::npos) << out;
    EXPECT_EQ(out.find("Only the server may changelevel"), std::string::npos) << out;
    const std::string spawn_failed = "Couldn't spawn server e1m2.bsp\n";
    size_t spawn = out.find("Couldn't spawn server ");
    ASSERT_NE(spawn, std::string::npos) << out;
    // Comparing through the newline proves the level name arrived whole with nothing attached. The
    // search after it would find the trace of a second run.
    EXPECT_EQ(out.compare(spawn, spawn_failed.size(), spawn_failed), 0) << out;
    EXPECT_EQ(out.find("Couldn't spawn server ", spawn + 1), std::string::npos) << out;
}

TEST_F(BuiltinsTest, ProgramFilesStayInTheGameDirectory) {
    std::string dir = TestEngine_TempDir();
    // Points the game directory at a temporary one, so the files written here stay out of the real
    // game data.
    Str_CopyBounded(fs_gamedir, dir.c_str(), MAX_OSPATH);

    ArgString(0, "notes.txt");
    ArgFloat(1, 2);
    Call("t_fopen");
    float h = GlobalFloat("float_result");
    ASSERT_GE(h, 1);
    ArgFloat(0, h);
    // The two strings are written back to back, so the file holds "ab", a line break and "cd",
    // with no break at the end.
    ArgString(1, "ab\r\n");
    ArgString(2, "cd");
    Call("t_fputs");
    ArgFloat(0, h);
    Call("t_fclose");

    ArgString(0, "notes.txt");
    ArgFloat(1, 1);  // append
    Call("t_fopen");
    h = GlobalFloat("float_result");
    ASSERT_GE(h, 1);
    ArgFloat(0, h);
    ArgString(1, "ef");
    ArgString(2, "");
    Call("t_fputs");
    ArgFloat(0, h);
    Call("t_fclose");

    ArgString(0, "notes.txt");
    ArgFloat(1, 0);
    Call("t_fopen");
    h = GlobalFloat("float_result");
    ASSERT_GE(h, 1);
    // The appended "ef" continues the unfinished line, giving "cdef". The carriage return is
    // dropped along with the newline, and reading at the end of the file gives an empty text.
    for (const char* line : {"ab", "cdef", ""}) {
        ArgFloat(0, h);
        Call("t_fgets");
        EXPECT_EQ(GlobalText("text_result"), line);
    }
    ArgFloat(0, h);
    Call("t_fclose");

    for (const char* bad : {"../escape.txt", "/etc/passwd", "a:b"}) {
        ArgString(0, bad);
        ArgFloat(1, 2);
        Call("t_fopen");
        EXPECT_EQ(GlobalFloat("float_result"), -1) << bad;
    }
    // A result of -1 alone would not show that nothing was created, so the disk is checked as
    // well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "escape.txt"));
    ArgString(0, "missing.txt");
    ArgFloat(1, 0);
    Call("t_fopen");
    EXPECT_EQ(GlobalFloat("float_result"), -1);

    // Closing or reading handles the program never opened does nothing.
    ArgFloat(0, 29);
    Call("t_fgets");
    EXPECT_EQ(GlobalText("text_result"), "");
    ArgFloat(0, -3);
    Call("t_fclose");
}

TEST_F(BuiltinsTest, BadArgumentsAreProgramErrors) {
    // An entity reference outside the records.
    PR_SetGlobalInt(OFS_PARM0, 0x7fffff00);
    // The empty model name is valid, as ModelsMustBePrecached shows, so the abort must come from
    // the entity reference.
    ArgString(1, "");
    EXPECT_THROW(Call("t_setmodel"), HostAbort);
    // A string offset outside the strings.
    ArgEntity(0, &pr_edicts[2]);
    // A parameter takes three words, so this is the second one. The entity is now in range,
    // leaving the string offset as the cause of the abort.
    PR_SetGlobalInt(OFS_PARM0 + 3, -12345);
    EXPECT_THROW(Call("t_setmodel"), HostAbort);
    // Unimplemented numbers.
    ClearOutput();
    // Called straight from the table, without the interpreter, since the number alone decides the
    // outcome.
    EXPECT_THROW(PR_BuiltinTable[5](), HostAbort);
    EXPECT_NE(Output().find("unimplemented builtin"), std::string::npos);
}

// Every builtin with argument words drawn from numbers, entity references,
// string offsets and garbage: each call returns or abandons the level with a
// message, and never reads or writes outside what it owns (the sanitizer build
// checks that).
TEST_F(BuiltinsTest, RandomArgumentsNeverCrash) {
    // Random calls may open and write files, so the game directory is a temporary one here too.
    std::string dir = TestEngine_TempDir();
    Str_CopyBounded(fs_gamedir, dir.c_str(), MAX_OSPATH);
    // The boxes cycle through solid values 0, 1 and 2, so traces and searches meet different kinds
    // of entity.
    for (int i = 0; i < 8; ++i) Box(static_cast<float>(i * 40), 0, 40, i % 3);
    // The fixed seed gives the same number sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    const int32_t strings[] = {0, PR_SetEngineString(""), PR_SetEngineString("misc/h2ohit1.wav"),
                               PR_SetEngineString("*1"), PR_SetEngineString("fuzz.txt"),
                               PR_SetEngineString("'1 2 3' x\n"), PR_SetEngineString("sv_gravity")};
    auto word = [&]() -> int32_t {
        switch (rng() % 7) {
        // Quarter steps from -2.5 to 17.25, the range where small indices, channels and flags lie
        // on both sides of their limits.
        case 0: return std::bit_cast<int32_t>(static_cast<float>(static_cast<int>(rng() % 80) - 10) / 4);
        // Whole record offsets, reaching up to two records past the last one in use.
        case 1: return static_cast<int32_t>(rng() % static_cast<unsigned>(pr_num_edicts + 2)) * pr_edict_size;
        case 2: return strings[rng() % (sizeof strings / sizeof strings[0])];
        case 3: return static_cast<int32_t>(rng());
        case 4: return std::bit_cast<int32_t>(NAN);
        // Close to the largest float, so doubling or squaring it overflows to infinity.
        case 5: return std::bit_cast<int32_t>(3e38f);
        // Small negative integers. Read as floats, these bit patterns are NaNs, apart from zero.
        default: return -static_cast<int32_t>(rng() % 1000);
        }
    };
    int calls = 0, aborted = 0;
    for (int n = 1; n < 99; ++n) {
        if (PR_BuiltinTable[n] == PF_Unimplemented) continue;
        for (int it = 0; it < 150; ++it) {
            for (int w = OFS_PARM0; w < OFS_PARM0 + 3 * PR_MAX_PARMS; ++w) PR_SetGlobalInt(w, word());
            // Unlike the arguments, self stays within the records in use. The count is read afresh
            // each time because a builtin may change it.
            pr_global_struct->self = static_cast<int32_t>(rng() % static_cast<unsigned>(pr_num_edicts)) * pr_edict_size;
            pr_global_struct->message_entity = word();
            ++calls;
            try {
                PR_BuiltinTable[n]();
            } catch (const HostAbort&) {
                ++aborted;
            }
            // Each call starts with an active server, whatever state the one before left behind.
            sv.state = SS_ACTIVE;
        }
        ClearOutput();
    }
    // At 150 calls per builtin this needs at least 67 implemented entries, so a mostly empty table
    // cannot pass. The two checks after it require that some calls abort and some return.
    EXPECT_GT(calls, 10000);
    EXPECT_GT(aborted, 0);
    EXPECT_LT(aborted, calls);
}

}  // namespace
