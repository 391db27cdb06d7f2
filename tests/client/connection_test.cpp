// The client's connection in a listen game: `map` connects the local client,
// which signs on through all four stages; `+forward` held for one simulated
// second moves the player at the forward speed; leaving and the connection
// errors; relinking (the jump rule, entities missing from the last block, the
// visible-list limit) and the interpolation fraction.
#include "listen_game.h"
#include "common/protocol.h"

#include <cmath>
#include <regex>

namespace {

class ConnectionTest : public ListenGame {};

TEST_F(ConnectionTest, MapConnectsTheLocalClientThroughAllFourSignonStages) {
    Type("map world\n");
    std::vector<int> stages;
    ASSERT_TRUE(RunUntil([&] {
        if (stages.empty() || stages.back() != cls.signon) stages.push_back(cls.signon);
        return SignedOn();
    })) << TestEngine_Output();
    // The first frame connects and takes stage 1; each reply then takes a frame.
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4})) << "each stage in turn";
    EXPECT_TRUE(sv.active);
    EXPECT_TRUE(svs_clients[0].spawned) << "the server got prespawn, spawn and begin";
    EXPECT_STREQ(svs_clients[0].name, "player") << "the name from _cl_name";
    EXPECT_EQ(cl.viewentity, 1);
    EXPECT_EQ(cl.maxclients, 1);
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_STREQ(cl.worldmodel->name, "maps/world.bsp");

    // The player entity follows the server's, without interpolation (the server is
    // local). The fixture model spins and bobs (its rotate flag), so only x and y
    // are drawn where the server put them.
    Frame();
    Edict* player = SV_ClientEdict(&svs_clients[0]);
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(cl_entities[1].msg_origins[0][j], player->v->origin[j]);
    for (int j = 0; j < 2; ++j) EXPECT_FLOAT_EQ(cl_entities[1].origin[j], player->v->origin[j]);
    EXPECT_GE(cl_entities[1].origin[2], player->v->origin[2]);
    EXPECT_LE(cl_entities[1].origin[2], player->v->origin[2] + 10);
    EXPECT_EQ(CL_LerpFraction(), 1.0f);

    TestEngine_ClearOutput();
    Type("mapname\nviewpos\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("\"mapname\" is \"world\"\n"), std::string::npos) << TestEngine_Output();
    EXPECT_NE(TestEngine_Output().find("Viewpos: (0 0 "), std::string::npos) << TestEngine_Output();
}

TEST_F(ConnectionTest, ClientCommandsReportTheLevel) {
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
    Frame();
    TestEngine_ClearOutput();
    Type("entities\ntracepos\nfog\nfog 0.25 0.5 0.75\nfog\n");
    Frame();
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("  0:maps/world.bsp: 0  (  0.0,  0.0,  0.0) [  0.0   0.0   0.0]\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(  1:progs/player\.mdl: 0  \(  0\.0,  0\.0, 2\d\.\d\) \[)"))) << out;
    // From the eye (22 above the origin) along yaw 0 to the east wall at x 512.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Tracepos: \(51[12] 0 46\)\n)"))) << out;
    EXPECT_NE(out.find("\"fog\" is \"0.600000 0.500000 0.400000\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"fog\" is \"0.250000 0.500000 0.750000\"\n"), std::string::npos) << out;
    EXPECT_EQ(Cvar_Lookup("gl_fogenable")->value, 1);
    EXPECT_EQ(Cvar_Lookup("gl_fogred")->value, 0.25f);
    EXPECT_STREQ(Cvar_GetText("gl_fogred"), "0.6") << "the text keeps its value";

    // With the eye far above the map the trace reports no hit.
    cl.viewangles[0] = 0;
    cl_entities[cl.viewentity].origin[2] = 5000;
    TestEngine_ClearOutput();
    Type("tracepos\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("Tracepos: trace didn't hit anything\n"), std::string::npos)
        << TestEngine_Output();
}

TEST_F(ConnectionTest, ForwardHeldForOneSecondMovesThePlayerAtTheForwardSpeed) {
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    for (int i = 0; i < 10; ++i) Frame();  // settle onto the floor
    cl.viewangles[1] = 90;                 // run along +y, across the open room
    Edict* player = SV_ClientEdict(&svs_clients[0]);
    float y0 = player->v->origin[1];
    float x0 = player->v->origin[0];

    Type("+forward\n");
    int frames = static_cast<int>(std::lround(1.0 / STEP));
    for (int i = 0; i < frames; ++i) Frame();
    Type("-forward\n");
    float speed = std::hypot(player->v->velocity[0], player->v->velocity[1]);
    float moved = player->v->origin[1] - y0;

    // Acceleration (10 × step × 200 per frame) reaches cl_forwardspeed within two
    // frames, so a second covers the speed less about a frame and a half.
    EXPECT_NEAR(speed, 200, 1) << "the server's player runs at cl_forwardspeed";
    EXPECT_GT(moved, 200 - 2.5f * STEP * 200) << "moved " << moved;
    EXPECT_LE(moved, 200.5f);
    EXPECT_NEAR(player->v->origin[0], x0, 0.5f) << "straight along the view yaw";
    EXPECT_NEAR(cl_entities[cl.viewentity].origin[1], player->v->origin[1], 1) << "the client follows";

    // Released: friction brings the player to a stop.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_LT(std::hypot(player->v->velocity[0], player->v->velocity[1]), 1);
}

TEST_F(ConnectionTest, ChangelevelSignsTheClientOnAgainOnTheNewLevel) {
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
    Type("changelevel arena\n");
    Frame();
    EXPECT_LT(cls.signon, 4) << "reconnect starts the signon again";
    EXPECT_EQ(cls.state, ca_connected) << "over the same connection";
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_STREQ(cl.worldmodel->name, "maps/arena.bsp");
    EXPECT_TRUE(svs_clients[0].spawned);
}

TEST_F(ConnectionTest, DisconnectLeavesTheServerAndStopsIt) {
    Type("map world\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
    Type("disconnect\n");
    Frame();
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.signon, 0);
    EXPECT_EQ(cls.netcon, nullptr);
    EXPECT_FALSE(sv.active) << "the local server stops with its only client";

    // A connect that finds nobody is a host error; the frame is abandoned and the next runs.
    TestEngine_ClearOutput();
    Type("connect nowhere.invalid\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("Host_Error: CL_Connect: connect failed\n"), std::string::npos)
        << TestEngine_Output();
    EXPECT_EQ(cls.state, ca_disconnected);
    Type("map world\n");
    EXPECT_TRUE(RunUntil([&] { return SignedOn(); })) << "a new game after the error";
}

TEST_F(ConnectionTest, ConnectTakesTheWholeRestOfTheLineAsTheHost) {
    // "local:1" tokenizes as three words: were only the first taken, the loopback
    // driver (which connects to "local" whether or not a server runs) would accept it.
    Type("connect local:1\n");
    Frame();
    EXPECT_NE(TestEngine_Output().find("CL_Connect: connect failed"), std::string::npos) << TestEngine_Output();
    EXPECT_EQ(cls.state, ca_disconnected);
    // Quotes and spaces around the host are not part of it.
    Type("connect \"local\"   \n");
    Frame();
    EXPECT_EQ(cls.state, ca_connected) << TestEngine_Output();
    EXPECT_EQ(cls.signon, 0);
}

// A fake clock for the keepalive's five seconds of real time.
uint64_t fake_ticks;
uint64_t FakeCounter() { return fake_ticks; }

TEST_F(ConnectionTest, KeepaliveWhileLoadingKeepsTheBlockAndRefusesAnythingButNops) {
    // A connection with no local server, as to a remote one: its server end is
    // taken here as the server's accept would take it.
    Type("connect local\n");
    Frame();
    ASSERT_EQ(cls.state, ca_connected);
    vsocket* server = NET_AcceptNew();
    ASSERT_NE(server, nullptr);
    SysCounter counter = {FakeCounter, 1000};
    fake_ticks = 0;
    Sys_ClockStart(&counter, 100);

    auto send = [&](std::vector<uint8_t> bytes, bool reliable) {
        SizeBuffer b = {0, 0, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(bytes.size())};
        return reliable ? NET_SendMessage(server, &b) : NET_SendUnreliable(server, &b);
    };
    // The block being parsed, part read.
    const std::vector<uint8_t> block = {svc_print, 'h', 'i', 0, svc_nop};
    auto start_block = [&] {
        net_received.length = static_cast<int>(block.size());
        std::memcpy(net_received.data, block.data(), block.size());
        read_pos = 4;
        read_failed = 0;
    };

    start_block();
    ASSERT_EQ(send({svc_nop}, false), 1);
    TestEngine_ClearOutput();
    CL_KeepaliveMessage();
    EXPECT_EQ(net_received.length, static_cast<int>(block.size()));
    EXPECT_EQ(std::vector<uint8_t>(net_received.data, net_received.data + net_received.length), block);
    EXPECT_EQ(read_pos, 4);
    EXPECT_NE(TestEngine_Output().find("<-- server to client keepalive\n"), std::string::npos);
    EXPECT_NE(TestEngine_Output().find("--> client to server keepalive\n"), std::string::npos);
    ASSERT_EQ(NET_GetMessage(server), 1);
    EXPECT_EQ(net_received.length, 1);
    EXPECT_EQ(net_received.data[0], clc_nop);

    // Within five seconds no further keepalive goes out; after them one does.
    start_block();
    fake_ticks = 4000;
    CL_KeepaliveMessage();
    EXPECT_EQ(NET_GetMessage(server), 0);
    fake_ticks = 5100;
    CL_KeepaliveMessage();
    EXPECT_EQ(NET_GetMessage(server), 1);

    struct Case {
        std::vector<uint8_t> bytes;
        bool reliable;
        const char* error;
    } cases[] = {
        {{svc_print, 'x', 0}, true, "CL_KeepaliveMessage: received a message"},
        {{svc_print, 'x', 0}, false, "CL_KeepaliveMessage: datagram wasn't a nop"},
        {{svc_nop, svc_nop}, false, "CL_KeepaliveMessage: datagram wasn't a nop"},
    };
    for (const Case& c : cases) {
        Type("connect local\n");
        Frame();
        server = NET_AcceptNew();
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(send(c.bytes, c.reliable), 1);
        start_block();
        TestEngine_ClearOutput();
        bool refused = false;
        try {
            CL_KeepaliveMessage();
        } catch (const HostAbort&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << c.error;
        EXPECT_NE(TestEngine_Output().find(c.error), std::string::npos) << TestEngine_Output();
        EXPECT_EQ(cls.state, ca_disconnected) << c.error;
    }
    Sys_ClockStart(nullptr, 0);
}

TEST_F(ConnectionTest, EntityNumbersOutsideTheTableAreHostErrors) {
    for (int n : {-1, -32768, CL_MAX_EDICTS, 40000}) {
        bool refused = false;
        try {
            CL_EntityNum(n);
        } catch (const HostAbort&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << n;
    }
    // Protocol 15 names 4096 entities, protocol 16 the whole table.
    cl = {};
    EXPECT_EQ(CL_EntityNum(PROTOCOL_ENTITIES - 1), &cl_entities[PROTOCOL_ENTITIES - 1]);
    EXPECT_THROW(CL_EntityNum(PROTOCOL_ENTITIES), HostAbort);
    cl.extended = true;
    EXPECT_EQ(CL_EntityNum(CL_MAX_EDICTS - 1), &cl_entities[CL_MAX_EDICTS - 1]);
    EXPECT_EQ(cl.num_entities, CL_MAX_EDICTS);
    cl = {};
}

// Relinking without a server: two hand-made snapshots.
class RelinkTest : public ListenGame {
protected:
    Model model = {};

    void SetUp() override {
        ListenGame::SetUp();
        CL_ResetLevelState();
        cls.state = ca_connected;
        cls.signon = 4;
        cl.viewentity = 1;
        cl.mtime[1] = 10.0;
        cl.mtime[0] = 10.1;
        // The plain relinking: no smoothing of late updates (which a remote
        // server's game has by default).
        Cvar_Set("cl_nopred", "1");
    }
    void TearDown() override {
        Cvar_Set("cl_nopred", "0");
        ListenGame::TearDown();
    }
    RenderEntity* Place(int n, float x0, float x1) {
        RenderEntity* e = CL_EntityNum(n);
        e->model = &model;
        e->msgtime = cl.mtime[0];
        Vec_Set(e->msg_origins[1], x0, 0, 0);
        Vec_Set(e->msg_origins[0], x1, 0, 0);
        return e;
    }
};

TEST_F(RelinkTest, InterpolatesSnapsLongJumpsAndDropsEntitiesMissingFromTheLastBlock) {
    RenderEntity* walker = Place(2, 0, 50);
    RenderEntity* jumper = Place(3, 0, 150);
    RenderEntity* gone = Place(4, 0, 10);
    gone->msgtime = cl.mtime[1];
    RenderEntity* spinner = Place(5, 0, 0);
    Vec_Set(spinner->msg_angles[1], 0, 350, 0);
    Vec_Set(spinner->msg_angles[0], 0, 10, 0);
    cl.time = 10.05;
    CL_LinkEntities();

    EXPECT_FLOAT_EQ(walker->origin[0], 25) << "half way";
    EXPECT_FLOAT_EQ(jumper->origin[0], 150) << "a jump over 100 units snaps";
    EXPECT_EQ(gone->model, nullptr);
    EXPECT_FLOAT_EQ(spinner->angles[1], 360) << "angles turn the short way, through 0";
    std::vector<RenderEntity*> listed(cl_visedicts, cl_visedicts + cl_numvisedicts);
    EXPECT_EQ(listed, (std::vector<RenderEntity*>{walker, jumper, spinner}));

    // The view entity is not drawn from inside; fraction limits clamp the clock.
    Place(1, 0, 0);
    cl.time = 20;
    EXPECT_EQ(CL_LerpFraction(), 1.0f);
    EXPECT_DOUBLE_EQ(cl.time, cl.mtime[0]) << "a client far ahead is pulled back";
    cl.time = 9;
    EXPECT_EQ(CL_LerpFraction(), 0.0f);
    EXPECT_DOUBLE_EQ(cl.time, cl.mtime[1]);
    CL_LinkEntities();
    for (int i = 0; i < cl_numvisedicts; ++i) EXPECT_NE(cl_visedicts[i], &cl_entities[1]);
}

TEST_F(RelinkTest, TheVisibleListHoldsAtMost256Entities) {
    for (int n = 2; n < 2 + CL_MAX_VISEDICTS + 10; ++n) Place(n, 0, 0);
    cl.time = cl.mtime[0];
    CL_LinkEntities();
    EXPECT_EQ(cl_numvisedicts, CL_MAX_VISEDICTS);
    EXPECT_EQ(cl_visedicts[CL_MAX_VISEDICTS - 1], &cl_entities[CL_MAX_VISEDICTS + 1]);
}

TEST_F(RelinkTest, LightsAreReusedByKeyAndFade) {
    cl.time = 5;
    DynamicLight* a = CL_NewLight(7);
    a->die = 6;
    a->radius = 100;
    a->decay = 50;
    DynamicLight* b = CL_NewLight(8);
    b->die = 6;
    EXPECT_NE(a, b);
    EXPECT_EQ(CL_NewLight(7), a) << "the same key takes the same light";
    EXPECT_FLOAT_EQ(a->color[1], 0.5f) << "a reused light starts afresh";
    a->die = 6;
    a->radius = 100;
    a->decay = 50;
    cl.oldtime = 5;
    cl.time = 5.5;
    CL_FadeLights();
    EXPECT_FLOAT_EQ(a->radius, 75);
    cl.time = 8;
    cl.oldtime = 5.5;
    EXPECT_EQ(CL_NewLight(0), &cl_dlights[0]) << "a light past its die time is free again";
}

}  // namespace
