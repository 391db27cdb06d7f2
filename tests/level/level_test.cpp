// Running a level: the spawn from a fixture map and program, a test client that
// signs on through loopback and receives its baselines and entity updates, a
// level change that keeps spawn parameters, the console's level commands, and
// malformed or forbidden client messages, which drop or refuse only the sender.
#include "level_support.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <memory>

namespace {

using level::TestClient;

// TearDown stops the engine after every test, so each test has to end with a started one,
// including a test that stops it midway.
class LevelTest : public ::testing::Test {
protected:
    void TearDown() override { level::Stop(); }

    void StartLevel(int players = 1, const char* map = "world") {
        level::Start(players);
        TestEngine_Run(std::string("map ") + map + "\n");
        // A failed ASSERT leaves only this helper, not the calling test, so the test's own checks
        // still run afterwards.
        ASSERT_TRUE(sv.active) << TestEngine_Output();
    }
    // Runs server frames, pumping every client after each.
    void Frames(int n, std::initializer_list<TestClient*> clients) {
        // Pumping after every server frame empties the connections and sends the replies, which
        // the server then takes in the next frame. A client left out of the list neither reads nor
        // answers.
        for (int i = 0; i < n; ++i) {
            level::ServerFrame();
            for (TestClient* c : clients) c->Pump();
        }
    }
    // The first client connects through the loopback driver, later ones as pairs.
    void SignOn(TestClient* c, std::initializer_list<TestClient*> others = {}) {
        // An empty list of others means the local connection. Any client signed on beside another
        // must name it here, both to become a pair and to keep the other one reading meanwhile.
        ASSERT_TRUE(others.size() == 0 ? c->Connect() : c->ConnectPair());
        // begun is set when the client sends "begin", not when the server has handled it, so the
        // loop also waits for a first frame. A sign-on that stalls ends after 40 frames, 2 seconds
        // of game time.
        for (int i = 0; i < 40 && !(c->begun && c->frames > 0); ++i) {
            level::ServerFrame();
            c->Pump();
            for (TestClient* o : others) o->Pump();
        }
        ASSERT_TRUE(c->begun);
        ASSERT_GT(c->frames, 0);
    }
};

TEST_F(LevelTest, SpawnsTheFixtureLevelAndRefusesMissingMaps) {
    StartLevel();
    EXPECT_STREQ(sv.name, "world");
    EXPECT_STREQ(sv.modelname, "maps/world.bsp");
    // Entry 1 is the map itself and the map's inner models follow under "*" names, so the first of
    // them is "*1".
    EXPECT_STREQ(sv.model_precache[1], "maps/world.bsp");
    EXPECT_STREQ(sv.model_precache[2], "*1");
    EXPECT_EQ(sv.state, SS_ACTIVE);
    // The two settle steps add 0.2, so the level's clock begins at 1.0 and not at zero.
    EXPECT_DOUBLE_EQ(sv.time, 1.2) << "two settle frames of 0.1 s";
    EXPECT_GT(sv.signon.length, 0) << "baselines";
    EXPECT_EQ(sv.signon_buf[0], svc_spawnbaseline);
    EXPECT_STREQ(sv.lightstyles[63], "az");

    TestEngine_ClearOutput();
    TestEngine_Run("map nowhere\n");
    // The running level is stopped before the new map is looked for, so a wrong name leaves no
    // level at all.
    EXPECT_FALSE(sv.active);
    EXPECT_NE(TestEngine_Output().find("Couldn't spawn server nowhere.bsp\n"), std::string::npos);

    // Map names that cannot fit the level's name fields are refused the same way.
    TestEngine_Run("map " + std::string(60, 'a') + "\n");
    EXPECT_FALSE(sv.active);
}

TEST_F(LevelTest, SkillIsRoundedAndCoopTurnsDeathmatchOff) {
    level::Start(1);
    struct Case {
        const char* skill;
        float want;
    };
    // The value is rounded to the nearest whole number and kept within 0 to 3: 2.6 becomes 3, 1.4
    // becomes 1, -1 becomes 0 and 9 becomes 3. The result is written back to the variable, which
    // is where it is checked.
    for (Case c : {Case{"2.6", 3}, Case{"-1", 0}, Case{"1.4", 1}, Case{"9", 3}}) {
        Cvar_Set("skill", c.skill);
        TestEngine_Run("map world\n");
        EXPECT_EQ(Cvar_GetNumber("skill"), c.want) << c.skill;
    }
    // The variables exclude each other; the program sees the one in force.
    Cvar_Set("deathmatch", "1");
    // Both variables are asked for and the one set last wins. Here that is coop; below, deathmatch
    // is set while coop is still 1, and coop gives way.
    Cvar_Set("coop", "1");
    TestEngine_Run("map world\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    EXPECT_EQ(Cvar_GetNumber("deathmatch"), 0);
    EXPECT_EQ(pr_global_struct->coop, 1);
    EXPECT_EQ(pr_global_struct->deathmatch, 0);
    Cvar_Set("deathmatch", "1");
    TestEngine_Run("map world\n");
    EXPECT_EQ(pr_global_struct->deathmatch, 1);
    EXPECT_EQ(pr_global_struct->coop, 0);
}

TEST_F(LevelTest, ClientSignsOnThroughLoopbackAndReceivesUpdates) {
    StartLevel();
    // The crowd is spawned before the client connects but after the level's baselines were made,
    // so its entities have no baseline of their own to match.
    level::CallProgram("crowd", 30);
    TestClient c;
    SignOn(&c);
    Frames(10, {&c});

    EXPECT_FALSE(c.bad_message);
    EXPECT_EQ(c.signon, 3);
    EXPECT_EQ(c.info.protocol, 15);
    EXPECT_EQ(c.info.maxclients, 1);
    EXPECT_STREQ(c.info.models[1], "maps/world.bsp");
    // The lists start at index 1, so num_models is itself the index of the last model.
    EXPECT_STREQ(c.info.models[c.info.num_models], "progs/player.mdl");
    EXPECT_STREQ(c.info.sounds[1], "misc/null.wav");
    // Entity 0 is the world and the player slots follow it, so slot 0 of svs_clients is entity 1.
    EXPECT_EQ(c.view_entity, 1);
    ASSERT_FALSE(c.prints.empty());
    // The first 21 characters cover the leading control byte, the newline and "VERSION 1.09
    // SERVER"; whatever follows on the line is left open.
    EXPECT_EQ(c.prints[0].substr(0, 21), "\x02\nVERSION 1.09 SERVER");
    EXPECT_EQ(c.stuffed.back(), "s_restart\n");
    EXPECT_EQ(c.lightstyles[0], "m");
    EXPECT_EQ(c.lightstyles.size(), 64u);

    // Baselines for the world, the player slot and the pusher.
    EXPECT_TRUE(c.baselines.count(0));
    ASSERT_TRUE(c.baselines.count(1));
    EXPECT_EQ(c.baselines[1].colormap, 1);
    EXPECT_EQ(c.baselines[0].model_index, 1);

    // A steady stream: every frame has the player and the crowd.
    EXPECT_GE(c.frames, 10);
    EXPECT_GE(c.clientdata, 10);
    EXPECT_EQ(c.last_health, 100) << "from the new-parameters function";
    EXPECT_GE(c.updates[1], 10);
    // Entities 0 to 2 are the world, the player and the pusher, so the crowd lies above 2. Each
    // member must have been sent in at least ten frames to count.
    int crowd = 0;
    for (auto& [n, count] : c.updates)
        if (n > 2 && count >= 10) ++crowd;
    EXPECT_EQ(crowd, 30);
    // The program stores an entity as a byte offset, held as integer bits in a float slot.
    // Dividing by the size of one entity gives its number: an offset of 5 * pr_edict_size is
    // entity 5.
    int last = static_cast<int>(*reinterpret_cast<int32_t*>(level::Global("last_crowd")) / pr_edict_size);
    ASSERT_TRUE(c.last_update.count(last));
    EXPECT_FLOAT_EQ(c.last_update[last].alpha, 0.5f);
    EXPECT_TRUE(c.last_update[last].bits & UPD_ORIGIN_X) << "spawned after the baselines, so its origin differs";
    EXPECT_EQ(*level::Global("connects"), 1);
    EXPECT_EQ(*level::Global("puts"), 1);
    EXPECT_STREQ(svs_clients[0].name, "tester");
    // The top colour takes the high four bits and the bottom colour the low four: 3 * 16 + 4 = 52,
    // the same value as the 0x34 checked below.
    EXPECT_EQ(svs_clients[0].colors, 3 * 16 + 4);

    // The network's server-info and player-info replies see the same game.
    ASSERT_NE(net_hooks.map_name, nullptr);
    EXPECT_STREQ(net_hooks.map_name(), "world");
    EXPECT_TRUE(net_hooks.server_active());
    NetPlayerInfo info = {};
    ASSERT_TRUE(net_hooks.player_info(0, &info));
    EXPECT_STREQ(info.name, "tester");
    EXPECT_EQ(info.colors, 0x34);
    EXPECT_EQ(info.frags, 7);
    // This hook counts players from 0, and slot 1 holds nobody, so it answers false.
    EXPECT_FALSE(net_hooks.player_info(1, &info));
}

TEST_F(LevelTest, LevelChangeKeepsTheClientsSpawnParameters) {
    StartLevel();
    TestClient c;
    SignOn(&c);
    Edict* player = SV_ClientEdict(&svs_clients[0]);
    // Written straight into the player's entity, so that values a fresh player would not have can
    // be recognised after the level change.
    player->v->health = 55;
    player->v->frags = 3;

    TestEngine_Run("changelevel arena\n");
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "arena");
    EXPECT_TRUE(svs_clients[0].active) << "the slot survives the level change";
    EXPECT_EQ(svs_clients[0].spawn_parms[0], 55);
    // The 3 set above arrives as 4, here and again on the new entity, so the second parameter is
    // not a plain copy of frags. Health passes through unchanged.
    EXPECT_EQ(svs_clients[0].spawn_parms[1], 4);

    // The client hears "reconnect" and signs on again.
    c.Pump();
    bool saw_reconnect = false;
    for (const std::string& s : c.stuffed) saw_reconnect = saw_reconnect || s == "reconnect\n";
    EXPECT_TRUE(saw_reconnect);
    // The client object is used again, so its sign-on state is wound back. Without this, stage 1
    // would count as a bad message, and the old signon count would make blocks count as frames too
    // early.
    c.signon = 0;
    c.begun = false;
    c.frames = 0;
    c.message_counts.clear();
    for (int i = 0; i < 40 && !(c.begun && c.frames > 0); ++i) {
        level::ServerFrame();
        c.Pump();
    }
    ASSERT_TRUE(c.begun);
    // Looked up again, because the pointer taken earlier belongs to the level that has ended.
    player = SV_ClientEdict(&svs_clients[0]);
    EXPECT_EQ(player->v->health, 55);
    EXPECT_EQ(player->v->frags, 4);
    EXPECT_STREQ(c.info.models[1], "maps/arena.bsp");
    EXPECT_FALSE(c.bad_message);

    // `restart` spawns the same map again.
    TestEngine_Run("restart\n");
    EXPECT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "arena");
}

// Each bad message is sent by client A; B must go on receiving its frames.
TEST_F(LevelTest, AMalformedClientMessageDropsOnlyThatClient) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool reliable;
    };
    // The four bytes after the code are, low byte first, 0x7fc00000, a float that is not a number.
    // Filling up to 25 bytes keeps the message from being refused for its length, as the cut one
    // above it in purpose is.
    std::vector<uint8_t> nan_move = {clc_move, 0, 0, 0xc0, 0x7f};
    nan_move.resize(25, 0);
    const std::vector<Case> cases = {
        {"unknown command", {0x09}, true},
        {"move cut short", {clc_move, 0, 0, 0x80, 0x3f, 1, 2}, false},
        {"move with a non-number time", nan_move, false},
        {"disconnect", {clc_disconnect}, true},
        {"command number past the table", {clc_nop, 200}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StartLevel(4);
        {
            // The inner block destroys both clients before level::Stop, since their destructors
            // still use the network's records.
            TestClient a, b;
            a.name = "alpha";
            b.name = "bravo";
            // The order fixes the slots: A connects first and gets slot 0, B joins as a pair in
            // slot 1. The checks below rely on this.
            SignOn(&a);
            SignOn(&b, {&a});
            int b_frames = b.frames;
            a.SendRaw(k.bytes, k.reliable);
            Frames(5, {&a, &b});
            EXPECT_FALSE(svs_clients[0].active) << "A dropped";
            EXPECT_EQ(*level::Global("disconnects"), 1) << "the game program hears A leave";
            EXPECT_TRUE(svs_clients[1].active) << "B kept";
            // Of the five frames run after the bad message, B must receive at least four.
            EXPECT_GT(b.frames, b_frames + 3);
            EXPECT_TRUE(sv.active);
            EXPECT_FALSE(b.bad_message);
        }
        level::Stop();
    }
    level::Start(1);  // for TearDown
}

TEST_F(LevelTest, ClientsRunOnlyTheCommandsAPlayerMay) {
    struct Case {
        const char* line;
        bool allowed;
    };
    const Case cases[] = {
        {"status", true},     {"STATUS", true},        {"  say hi", true},      {"spawn 1 2", true},
        {"statusx", false},   {"ban alpha", false},    {"vcexec f", false},     {"alias x quit", false},
        {"set skill 3", false}, {"skill 3", false},    {"quit", false},         {"say_team x", true},
        {"", false},          {"prespawnprespawn", false},
    };
    // The first word has to match as a whole, so "statusx" and a doubled "prespawn" fail. Letter
    // case and leading spaces do not matter, and an empty line is refused.
    for (const Case& c : cases) EXPECT_EQ(SV_ClientCommandAllowed(c.line), c.allowed) << c.line;

    StartLevel(4);
    TestClient a;
    SignOn(&a);
    // The alias has the name of a permitted command and would change temp1 if a client's text were
    // expanded like console text. It is queued ahead of the client's commands, so it exists by the
    // time they arrive.
    Cbuf_AddText("alias status \"set temp1 5\"\n");
    // These commands only gather in the client's queue. The first Pump inside Frames sends them
    // together, and the server handles them on a later frame.
    a.Command("skill 3");
    a.Command("temp1 7");
    a.Command("status");
    a.Command("begin");  // a second begin changes nothing
    a.Command("prespawn");
    Frames(5, {&a});
    EXPECT_EQ(Cvar_GetNumber("skill"), 1) << "no variable assignment from a client";
    EXPECT_EQ(Cvar_GetNumber("temp1"), 0) << "neither directly nor through an alias";
    bool saw_status = false, saw_address = false;
    for (const std::string& p : a.prints) {
        // The reply to `status` reaches the client as print messages, so the text is searched for
        // in each of them.
        saw_status = saw_status || p.find("players: 1 active (4 max)") != std::string::npos;
        // On the server's own console, `status` prints this address for the local player; the copy
        // sent to a client must leave it out.
        saw_address = saw_address || p.find("LOCAL") != std::string::npos;
    }
    EXPECT_TRUE(saw_status);
    EXPECT_FALSE(saw_address) << "players are not shown addresses";
    EXPECT_TRUE(svs_clients[0].active);
    EXPECT_FALSE(a.bad_message);
}

TEST_F(LevelTest, SignonStagesRunOnceAndInOrder) {
    StartLevel(4);
    TestClient a;
    // SignOn is not used here because it would answer the stages in their proper order before the
    // early "begin" could be sent.
    ASSERT_TRUE(a.Connect());
    level::ServerFrame();
    // "begin" before "spawn" does not make the slot spawned.
    a.SendRaw({clc_stringcmd, 'b', 'e', 'g', 'i', 'n', 0});
    level::ServerFrame();
    EXPECT_TRUE(svs_clients[0].active);
    EXPECT_FALSE(svs_clients[0].spawned);
    a.Pump();
    for (int i = 0; i < 30 && !a.begun; ++i) {
        level::ServerFrame();
        a.Pump();
    }
    ASSERT_TRUE(a.begun);
    // begun only says that the command was sent, so the server needs further frames to process it
    // before spawned can be checked.
    Frames(3, {&a});
    EXPECT_TRUE(svs_clients[0].spawned);
    // The player was put into the level once, so the early "begin" did not lead to a second entry.
    EXPECT_EQ(*level::Global("puts"), 1);

    // From the console the signon commands only explain themselves.
    TestEngine_ClearOutput();
    TestEngine_Run("prespawn\nspawn\nbegin\n");
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("prespawn is not valid from the console\n"), std::string::npos);
    EXPECT_NE(out.find("spawn is not valid from the console\n"), std::string::npos);
    EXPECT_NE(out.find("begin is not valid from the console\n"), std::string::npos);
}

// The dedicated server's console speaks to everybody (never to one team) with
// its host name in angle brackets; a long text is cut so the line fits 64 bytes.
TEST_F(LevelTest, TheDedicatedConsoleSaysWithTheHostName) {
    StartLevel(4);
    TestClient a, b;
    a.name = "alpha";
    b.name = "bravo";
    SignOn(&a);
    SignOn(&b, {&a});
    Frames(3, {&a, &b});  // the server takes bravo's "begin"
    ASSERT_TRUE(svs_clients[1].spawned);
    Cvar_Set("hostname", "Arena");
    // With teamplay on, say_team could be limited to one team; both clients must receive the line
    // all the same.
    Cvar_Set("teamplay", "1");
    ClientState saved = cls.state;
    // The state is global and changed just for the two commands, then put back before the frames
    // run.
    cls.state = ca_dedicated;
    TestEngine_Run("say_team hello all\n");
    TestEngine_Run("say " + std::string(100, 'x') + "\n");
    cls.state = saved;
    Frames(10, {&a, &b});
    // The prefix "\001<Arena> " is 9 characters, so 63 - 9 - 1 = 53 x's fit before the newline.
    // That makes 63 characters, and the closing zero fills the 64 bytes.
    const std::string cut = "\001<Arena> " + std::string(63 - 9 - 1, 'x') + "\n";
    for (TestClient* c : {&a, &b}) {
        SCOPED_TRACE(c->name);
        ASSERT_GE(c->prints.size(), 2u);
        EXPECT_EQ(c->prints[c->prints.size() - 2], "\001<Arena> hello all\n");
        EXPECT_EQ(c->prints.back(), cut);
        EXPECT_EQ(c->prints.back().size(), 63u);
    }
}

TEST_F(LevelTest, ConsoleStatusAndKick) {
    StartLevel(4);
    TestClient a, b;
    a.name = "alpha";
    b.name = "bravo";
    SignOn(&a);
    SignOn(&b, {&a});
    TestEngine_ClearOutput();
    TestEngine_Run("status\n");
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("host:    UNNAMED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("version: 1.09\n"), std::string::npos);
    EXPECT_NE(out.find("map:     world\n"), std::string::npos);
    EXPECT_NE(out.find("players: 2 active (4 max)\n\n"), std::string::npos);
    EXPECT_NE(out.find("#1  alpha               7   0:00:00\n   LOCAL\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#2  bravo"), std::string::npos);

    // After "#" comes the number shown by `status`, which counts from 1, so 2 means
    // svs_clients[1]. The rest of the line is the reason given to the player.
    TestEngine_Run("kick # 2   bye now\n");
    Frames(3, {&a, &b});
    EXPECT_FALSE(svs_clients[1].active);
    EXPECT_TRUE(svs_clients[0].active);
    ASSERT_FALSE(b.prints.empty());
    // The reason must still arrive although the connection is closing, so the last print is read
    // together with the disconnected flag.
    EXPECT_NE(b.prints.back().find(": bye now\n"), std::string::npos) << b.prints.back();
    EXPECT_TRUE(b.disconnected);

    // The first client is the host's own (the loopback's local end): the console
    // kicking its own name does nothing; another player goes by name.
    TestClient c;
    c.name = "charlie";
    // Bravo's slot is free again, and ConnectPair takes the first free one, so charlie becomes
    // svs_clients[1].
    SignOn(&c, {&a});
    TestEngine_Run("kick ALPHA\n");
    Frames(2, {&a, &c});
    EXPECT_TRUE(svs_clients[0].active) << "nobody kicks themselves";
    // The capitals show that names are matched without regard to case, so ALPHA above was
    // recognised too and still not kicked.
    TestEngine_Run("kick CHARLIE\n");
    Frames(2, {&a, &c});
    EXPECT_FALSE(svs_clients[1].active);
    ASSERT_FALSE(c.prints.empty());
    EXPECT_EQ(c.prints.back().substr(0, 10), "Kicked by ");
}

}  // namespace

namespace {

TEST_F(LevelTest, SixteenClientsSignOnAndAllReceiveFrames) {
    StartLevel(16);
    level::CallProgram("crowd", 100);
    // Clients are held by pointer because TestClient cannot be copied, and a growing vector would
    // have to relocate its elements.
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 16; ++i) {
        players.push_back(std::make_unique<TestClient>());
        players.back()->name = "p" + std::to_string(i);
        ASSERT_TRUE(i == 0 ? players.back()->Connect() : players.back()->ConnectPair()) << i;
        // Clients join one at a time, and all those already in are pumped on every frame, so no
        // earlier connection fills up while a later one signs on.
        for (int f = 0; f < 20 && !players.back()->begun; ++f) {
            level::ServerFrame();
            for (auto& p : players) p->Pump();
        }
        ASSERT_TRUE(players.back()->begun) << i;
    }
    // Gives the server time to process the last client's "begin" and every client five more
    // frames, the minimum checked below.
    for (int f = 0; f < 5; ++f) {
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(svs_clients[i].spawned) << i;
        EXPECT_GE(players[i]->frames, 5) << i;
        EXPECT_FALSE(players[i]->bad_message) << i;
    }

    // A new map stops the server: every client is told it is disconnected.
    TestEngine_Run("map arena\n");
    ASSERT_TRUE(sv.active);
    for (auto& p : players) p->Pump();
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(players[i]->disconnected) << i;
    // ConnectPair raised this count by hand for 15 of the clients, so zero shows that pairs and
    // the local connection were all closed.
    EXPECT_EQ(net_open_connections, 0);
}

}  // namespace

namespace {

TEST_F(LevelTest, EntitiesReachOnlyTheClientsTheyAreFor) {
    StartLevel(4);
    level::CallProgram("crowd", 4);
    TestClient a, b;
    a.name = "alpha";
    b.name = "bravo";
    SignOn(&a);
    SignOn(&b, {&a});
    Edict* pb = SV_ClientEdict(&svs_clients[1]);
    // Clients use slots reserved when the level started and add nothing to the end of the list, so
    // the last four entities are the crowd. With 10 entities they would be 6 to 9.
    int first = pr_num_edicts - 4;
    // These fields are looked up in the program by name. A negative offset would write in front of
    // the entity's fields, so the test stops here.
    ASSERT_GE(pr_extra.drawonlytoclient, 0);
    ASSERT_GE(pr_extra.nodrawtoclient, 0);
    // The first entity is for B alone and the next is for everyone but B. Both fields hold the
    // entity as the program's reference, not as its number.
    ED_FieldWords(&pr_edicts[first])[pr_extra.drawonlytoclient] = EDICT_TO_PROG(pb);
    ED_FieldWords(&pr_edicts[first + 1])[pr_extra.nodrawtoclient] = EDICT_TO_PROG(pb);
    pr_edicts[first + 2].v->effect_style = 22;
    // The crowd was already sent during sign-on, before the fields were set, so the counts start
    // again from here.
    a.updates.clear();
    b.updates.clear();
    Frames(4, {&a, &b});
    struct Case {
        int entity;
        bool to_a, to_b;
    };
    // The fourth entity has nothing changed and goes to both clients. It shows that the others are
    // held back by their fields and not because they are out of view.
    for (Case c : {Case{first, false, true}, Case{first + 1, true, false}, Case{first + 2, false, false},
                   Case{first + 3, true, true}}) {
        EXPECT_EQ(a.updates[c.entity] > 0, c.to_a) << c.entity;
        EXPECT_EQ(b.updates[c.entity] > 0, c.to_b) << c.entity;
    }
    // Each player always gets its own entity; the other player is in view.
    EXPECT_GT(a.updates[1], 0);
    EXPECT_GT(b.updates[2], 0);
    EXPECT_GT(a.updates[2], 0);
}

TEST_F(LevelTest, AClientStillSigningOnGetsKeepalivesAfterFiveSeconds) {
    StartLevel();
    TestClient c;
    // Without replies the client stays at stage 1, and the server has nothing further to send it
    // except keepalives.
    c.answer_signon = false;
    ASSERT_TRUE(c.Connect());
    level::ServerFrame(0.05);  // accepted; the level information goes out
    c.Pump();
    EXPECT_EQ(c.signon, 1);
    // The loop below adds whole seconds as long as the next one still ends within five seconds of
    // this time, so it stops at exactly five. The single step after it reaches six and brings the
    // one keepalive.
    double sent = svs_clients[0].last_message;
    while (host_realtime + 1 - sent <= 5) level::ServerFrame(1);
    c.Pump();
    EXPECT_EQ(c.message_counts[svc_nop], 0) << "not at exactly five seconds";
    level::ServerFrame(1);
    c.Pump();
    EXPECT_EQ(c.message_counts[svc_nop], 1);
    EXPECT_TRUE(svs_clients[0].active);
}

TEST_F(LevelTest, MapsInTheOtherFoldersAndTitlesWithPercentSigns) {
    level::Start(1);
    std::filesystem::create_directories(level::GameDir() + "/maps/hl");
    // The map is moved, not copied, so it can be found only by searching the other folder.
    std::filesystem::rename(level::GameDir() + "/maps/arena.bsp", level::GameDir() + "/maps/hl/arena.bsp");
    TestEngine_Run("map arena\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    EXPECT_STREQ(sv.modelname, "maps/hl/arena.bsp");

    // pr_edicts points at the world entity, whose message is the level's title. It has to be set
    // before the client connects, because the title travels with the server information. Used as a
    // format, the text would not arrive unchanged.
    pr_edicts->v->message = PR_SetEngineString("100% %s %i done");
    TestClient c;
    SignOn(&c);
    EXPECT_STREQ(c.info.title, "100% %s %i done");
    EXPECT_STREQ(c.info.models[1], "maps/hl/arena.bsp");
}

}  // namespace

namespace {

TEST_F(LevelTest, IdealPitchFollowsTheFloorAheadOnlyOnGround) {
    StartLevel();
    TestClient c;
    SignOn(&c);
    Edict* p = SV_ClientEdict(&svs_clients[0]);
    Vec_Set(p->v->origin, 0, 0, 24);
    p->v->angles[1] = 0;
    // 7 is a marker that differs from the flat floor's result of 0, so an untouched value can be
    // told from a computed one.
    p->v->ideal_pitch = 7;
    p->v->flags = 0;
    // Called directly and not through a server frame, so no movement or program code alters the
    // position and flags set above.
    SV_AutoPitch(p);
    EXPECT_EQ(p->v->ideal_pitch, 7) << "in the air nothing changes";
    p->v->flags = FL_ONGROUND;
    SV_AutoPitch(p);
    EXPECT_EQ(p->v->ideal_pitch, 0) << "a flat floor levels the view";
}

}  // namespace

namespace {

TEST_F(LevelTest, AFullFrameEndsTheEntityListInsteadOfOverflowing) {
    StartLevel();
    level::CallProgram("crowd", 1500);  // far more updates than one frame message holds
    TestClient c;
    SignOn(&c);
    // Cleared after sign-on, so that the byte and frame counts cover exactly the three frames that
    // follow.
    c.datagram_bytes = 0;
    c.frames = 0;
    TestEngine_ClearOutput();
    Frames(3, {&c});
    EXPECT_EQ(c.frames, 3);
    // Together the two bounds show that every frame was nearly filled: the three fall short of
    // their limit by less than 300 bytes in total, and none of the excess is sent.
    EXPECT_GT(c.datagram_bytes, 3 * (MAX_FRAME_DATAGRAM - 100));
    EXPECT_LE(c.datagram_bytes, 3 * MAX_FRAME_DATAGRAM);
    EXPECT_NE(TestEngine_Output().find("packet overflow\n"), std::string::npos);
    EXPECT_FALSE(c.bad_message);
    EXPECT_GT(c.updates[1], 0) << "the player's own entity comes first";
}

}  // namespace

namespace {

// The entity store's size comes from -edicts; entities past the numbers a
// protocol-15 client takes live on the server but never reach the client.
TEST_F(LevelTest, TenThousandEntitiesInALargerStore) {
    level::Start(1, {"-edicts", "16384"});
    TestEngine_Run("map world\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    EXPECT_EQ(pr_max_edicts, 16384);
    for (int i = 0; i < 5; ++i) level::CallProgram("crowd", 2000);  // in steps: the runaway limit
    EXPECT_GE(ED_CountEntities(1), 10000);
    TestClient c;
    SignOn(&c);
    Frames(3, {&c});
    ASSERT_TRUE(sv.active);
    EXPECT_FALSE(c.bad_message);
    ASSERT_FALSE(c.baselines.empty());
    EXPECT_LT(c.baselines.rbegin()->first, PROTOCOL_ENTITIES);
    ASSERT_FALSE(c.updates.empty());
    EXPECT_LT(c.updates.rbegin()->first, PROTOCOL_ENTITIES);
}

// A full store ends the level with a host error the game program caused; the
// dedicated server stays up and the next map spawns. Sizes outside the range
// are clamped with a message.
TEST_F(LevelTest, AFullEntityStoreEndsOnlyTheLevel) {
    level::Start(1, {"-edicts", "100"});
    EXPECT_EQ(pr_max_edicts, MIN_EDICTS);
    EXPECT_NE(TestEngine_Output().find("-edicts 100 is outside 512..32768"), std::string::npos);
    TestEngine_Run("map world\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    TestClient c;
    SignOn(&c);
    TestEngine_ClearOutput();
    EXPECT_THROW(level::CallProgram("crowd", MIN_EDICTS), HostAbort);
    EXPECT_FALSE(sv.active);
    EXPECT_NE(TestEngine_Output().find("Host_Error: ED_Alloc: no free edicts"), std::string::npos)
        << TestEngine_Output();
    c.Pump();
    EXPECT_TRUE(c.disconnected);

    TestEngine_Run("map world\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    level::CallProgram("crowd", 100);
    EXPECT_GE(ED_CountEntities(1), 100);
}

}  // namespace

namespace {

// A protocol-15 and a protocol-16 client on one server at once, on the long map:
// each sees the other; protocol 16 carries coordinates past 4,096 exactly, fine
// angles and entity numbers past 4095; protocol 15 gets the nearest end of its
// range, whole 1/256 turns and no entity past 4095.
TEST_F(LevelTest, Protocol15And16ClientsShareAServer) {
    level::Start(2, {"-edicts", "8192"});
    std::filesystem::copy_file(std::string(LEVEL_TEST_MAPS) + "/long.bsp", level::GameDir() + "/maps/long.bsp");
    TestEngine_Run("map long\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    TestClient old_client, new_client;
    old_client.name = "fifteen";
    new_client.name = "sixteen";
    new_client.ask_extended = true;
    SignOn(&old_client);
    SignOn(&new_client, {&old_client});
    EXPECT_EQ(old_client.info.protocol, PROTOCOL_VERSION);
    EXPECT_EQ(new_client.info.protocol, PROTOCOL_EXTENDED);
    EXPECT_FALSE(svs_clients[0].extended);
    EXPECT_TRUE(svs_clients[1].extended);

    Edict* far_player = SV_ClientEdict(&svs_clients[1]);
    const float far_origin[3] = {10000.5f, 20.25f, 24}, yaw = 33.3f;
    Vec_Copy(far_origin, far_player->v->origin);
    SV_Link(far_player, false);
    // Entities numbered past 4095: those below it but one are taken out of sight,
    // so that one frame holds the rest.
    const int low = pr_num_edicts;  // the first of the row
    level::CallProgram("model_row", PROTOCOL_ENTITIES + 10 - low);
    ASSERT_GT(pr_num_edicts, PROTOCOL_ENTITIES + 5);
    for (int n = low + 1; n < PROTOCOL_ENTITIES; ++n) pr_edicts[n].v->model_index = 0;
    const int high = PROTOCOL_ENTITIES + 5;
    for (int n : {low, high}) pr_edicts[n].v->angles[1] = yaw;
    const float high_origin[3] = {5000.125f, 64, 24};  // the row ran past the corridor's end
    Vec_Copy(high_origin, pr_edicts[high].v->origin);
    SV_Link(&pr_edicts[high], false);
    old_client.updates.clear();
    new_client.updates.clear();
    Frames(3, {&old_client, &new_client});
    ASSERT_TRUE(sv.active);
    for (TestClient* c : {&old_client, &new_client}) {
        SCOPED_TRACE(c->name);
        EXPECT_FALSE(c->bad_message);
        EXPECT_GT(c->updates[1], 0) << "the protocol-15 player";
        ASSERT_GT(c->updates[2], 0) << "the protocol-16 player";
        ASSERT_GT(c->updates[low], 0);
    }
    EXPECT_FLOAT_EQ(new_client.last_update[2].origin[0], far_origin[0]);
    EXPECT_FLOAT_EQ(new_client.last_update[2].origin[1], far_origin[1]);
    EXPECT_FLOAT_EQ(old_client.last_update[2].origin[0], 4095.875f);
    EXPECT_FLOAT_EQ(old_client.last_update[2].origin[1], 20.25f);
    EXPECT_NEAR(new_client.last_update[low].angles[1], yaw, 360.0f / 65536);
    EXPECT_NEAR(old_client.last_update[low].angles[1], yaw, 360.0f / 512);
    EXPECT_GT(std::fabs(old_client.last_update[low].angles[1] - yaw), 360.0f / 65536) << "only whole 1/256 turns";
    EXPECT_LT(old_client.updates.rbegin()->first, PROTOCOL_ENTITIES);
    ASSERT_GT(new_client.updates[high], 0);
    EXPECT_NEAR(new_client.last_update[high].angles[1], yaw, 360.0f / 65536);
    EXPECT_FLOAT_EQ(new_client.last_update[high].origin[0], high_origin[0]);
}

}  // namespace

namespace {

// 48 protocol-16 clients on a server of 64 slots for a minute of game time,
// each moving, turning and firing by its own seeded script: every one is still
// in the game at the end, and reads every frame. A protocol-15 newcomer is
// turned away while slots past 16 are in use; with only 16 players it is let in
// and told of 16 slots.
TEST_F(LevelTest, FortyEightProtocol16ClientsPlayAMinute) {
    level::Start(64);
    TestEngine_Run("map world\n");
    ASSERT_TRUE(sv.active) << TestEngine_Output();
    ASSERT_EQ(maxclients, 64);
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 48; ++i) {
        players.push_back(std::make_unique<TestClient>());
        TestClient& p = *players.back();
        p.name = "p" + std::to_string(i);
        p.ask_extended = true;
        ASSERT_TRUE(i == 0 ? p.Connect() : p.ConnectPair()) << i;
        for (int f = 0; f < 20 && !p.begun; ++f) {
            level::ServerFrame();
            for (auto& q : players) q->Pump();
        }
        ASSERT_TRUE(p.begun) << i;
    }
    TestClient late;
    late.name = "fifteen";
    EXPECT_FALSE(late.ConnectPair()) << "slots past 16 are in use";

    uint32_t seed = 12345;
    auto rnd = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (auto& p : players) p->frames = 0;
    const int frames = 1200;  // 60 s at 0.05 s
    for (int f = 0; f < frames; ++f) {
        for (auto& p : players) {
            MoveCommand m = {static_cast<float>(sv.time), {0, static_cast<float>(rnd(360)), 0},
                             rnd(800) - 400, rnd(700) - 350, 0, rnd(4) == 0 ? 1 : 0, 0};
            uint8_t bytes[64];
            SizeBuffer b = {0, 0, bytes, sizeof bytes, 0, true};
            PROTO_WriteMove(&b, &m, true);
            p->SendRaw(std::vector<uint8_t>(bytes, bytes + b.length), false);
        }
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(svs_clients[i].active);
        EXPECT_TRUE(svs_clients[i].spawned);
        EXPECT_TRUE(svs_clients[i].extended);
        EXPECT_FALSE(players[i]->disconnected);
        EXPECT_FALSE(players[i]->bad_message);
        EXPECT_EQ(players[i]->info.maxclients, 64);
        EXPECT_EQ(players[i]->frames, frames);
    }
    // Down to 16 players, all in the first slots: a protocol-15 client may join.
    for (int i = 47; i >= 16; --i) players[i]->SendRaw({clc_disconnect});
    for (int f = 0; f < 5; ++f) {
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    for (int i = 16; i < 48; ++i) EXPECT_FALSE(svs_clients[i].active) << i;
    EXPECT_FALSE(late.ConnectPair()) << "the 16 slots it may take are full";
    players[3]->SendRaw({clc_disconnect});
    for (int f = 0; f < 5; ++f) {
        level::ServerFrame();
        for (auto& p : players) p->Pump();
    }
    ASSERT_TRUE(late.ConnectPair());
    for (int f = 0; f < 20 && !late.begun; ++f) {
        level::ServerFrame();
        late.Pump();
        for (auto& p : players) p->Pump();
    }
    EXPECT_TRUE(late.begun);
    EXPECT_EQ(late.info.protocol, PROTOCOL_VERSION);
    EXPECT_EQ(late.info.maxclients, 16);
    EXPECT_FALSE(late.bad_message);
    TestClient high;
    high.ask_extended = true;
    EXPECT_FALSE(high.ConnectPair()) << "no slot past 16 while a protocol-15 client plays";
    EXPECT_FALSE(svs_clients[PROTOCOL_PLAYERS].active);
}

}  // namespace

namespace {

// Protocol 16: a frame whose updates do not fit one message goes on in more;
// every entity in view arrives in every frame and nothing overflows (protocol
// 15 ends its list instead: AFullFrameEndsTheEntityListInsteadOfOverflowing).
TEST_F(LevelTest, AProtocol16FrameSplitsOverMessages) {
    StartLevel();
    // Two frame messages of updates (each about 58 bytes: alpha and glow travel
    // too); the loopback queue holds two unreliable messages of the largest size.
    level::CallProgram("crowd", 500);
    TestClient wide;
    wide.ask_extended = true;
    SignOn(&wide);
    EXPECT_EQ(wide.info.protocol, PROTOCOL_EXTENDED);
    wide.updates.clear();
    wide.frames = 0;
    wide.datagram_bytes = 0;
    TestEngine_ClearOutput();
    Frames(3, {&wide});
    EXPECT_EQ(wide.frames, 3);
    EXPECT_FALSE(wide.bad_message);
    int whole = 0;
    for (int n = 2; n < pr_num_edicts; ++n) {
        if (pr_edicts[n].free || !pr_edicts[n].v->model_index) continue;
        whole += wide.updates[n] == 3;
    }
    EXPECT_GE(whole, 500) << "every crowd member in each of the three frames";
    EXPECT_GT(wide.datagram_bytes, 3 * (MAX_FRAME_DATAGRAM + 1000)) << "more than one message a frame";
    EXPECT_EQ(TestEngine_Output().find("packet overflow"), std::string::npos);
}

}  // namespace
