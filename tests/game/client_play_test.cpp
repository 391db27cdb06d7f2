// The default game played through the real client: a listen server and the
// client in this process over the loopback driver, whole host frames of a fixed
// step, and a player who only turns the view (as the mouse does) and types
// button and impulse commands. The hub is walked from the spawn point through
// the items, the secret, the lift, the door, the sentry, the teleporter and the
// gold-key door to the exit; outcomes are read from what the client received.
// A deathmatch on dm1 between this client and a headless client process over
// UDP on loopback counts a frag.
#include "client/client.h"
#include "common/common.h"
#include "console/console.h"
#include "engine/process.h"
#include "host/host.h"
#include "net/net.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float STEP = 0.05f;  // seconds of every frame (host_framerate)
constexpr int PER_SECOND = 20;
constexpr double PI = 3.14159265358979;

// Item bits of the default game.
constexpr int IT_SHOTGUN = 1, IT_ROCKET_LAUNCHER = 32, IT_SHELLS = 256, IT_ROCKETS = 1024, IT_ARMOR1 = 8192,
              IT_KEY1 = 131072;

// Texts that must never appear in the console while the game runs.
const char* const kBadOutput[] = {"rror", "arning", "not precached", "no precache", "fell out of the level",
                                  "in a wall", "refused", "No spawn function", "is not a field",
                                  "Couldn't load", "not looped", "stereo sample", "can't cache"};

// The first line of `out` that holds one of them, names a missing model or a
// command the engine does not know (the server and the game program stuff
// commands into the client), "" none.
std::string Bad(const std::string& out) {
    std::smatch missing;
    if (std::regex_search(out, missing, std::regex("Model [^\n]* not found"))) return missing.str();
    std::regex unknown("Unknown command \"([^\"]*)\"");
    if (std::regex_search(out, missing, unknown)) return missing.str();
    for (const char* bad : kBadOutput) {
        size_t at = out.find(bad);
        if (at != std::string::npos) {
            size_t from = out.rfind('\n', at);
            from = from == std::string::npos ? 0 : from + 1;
            return out.substr(from, out.find('\n', at) - from);
        }
    }
    return "";
}

// The engine as the host starts it for a listen game, over a copy of the
// game directory the build assembled (demos and configs are written there).
class ClientPlay : public ::testing::Test {
protected:
    void StartEngine(std::vector<std::string> args) {
        base_ = TestEngine_TempDir();
        game_files::CopyShipped(GAME_DIR, fs::path(base_) / "zk1");
        TestEngineOptions options;
        options.args = std::move(args);
        options.args.push_back("-headless");
        options.args.push_back("-simsound");
        options.memory_size = 128 << 20;
        started_ = true;
        // The host's own start-up of a headless client; without a GL context the
        // screen and the renderer only register their variables.
        TestEngine_StartHost(base_, HostSide::headless, options);
        Cvar_Set("host_framerate", "0.05");
        host_frames = 0;
        host_prevrealtime = host_realtime;
    }
    void TearDown() override {
        if (!started_) return;
        TestEngine_StopHost();
    }

    void Frame() { TestEngine_Frame(STEP, &output_); }
    void Frames(float seconds) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * PER_SECOND)); ++i) Frame();
    }
    // Frames until `done` holds after one; false after `seconds`.
    bool RunUntil(const std::function<bool()>& done, float seconds) {
        return TestEngine_RunUntil(done, static_cast<int>(seconds * PER_SECOND), STEP, &output_);
    }
    // Console text as typed; it runs at the next frame's command step.
    void Type(const std::string& text) { Cbuf_AddText(text.c_str()); }
    bool SignedOn() const { return cls.state == ca_connected && cls.signon == 4; }

    // The player as the client draws it.
    const float* Me() const { return cl_entities[cl.viewentity].origin; }
    float DistanceTo(float x, float y) const { return std::hypot(x - Me()[0], y - Me()[1]); }

    // Turns the view toward (x, y) and, when `z` is given, pitches it at that
    // height from the eye.
    void Face(float x, float y, const float* z = nullptr) {
        cl.viewangles[1] = static_cast<float>(std::atan2(y - Me()[1], x - Me()[0]) * 180 / PI);
        if (z) {
            float eye = Me()[2] + cl.viewheight;
            cl.viewangles[0] = static_cast<float>(-std::atan2(*z - eye, DistanceTo(x, y)) * 180 / PI);
        }
    }

    // Walks toward (x, y) with +forward, steering every frame, until within
    // `radius` (true) or `seconds` ran out or the player died (false).
    bool WalkTo(float x, float y, float radius = 12, float seconds = 6) {
        cl.viewangles[0] = 0;
        Face(x, y);
        Type("+forward\n");
        bool ok = RunUntil([&] {
            Face(x, y);
            return DistanceTo(x, y) < radius || cl.stats[STAT_HEALTH] <= 0;
        }, seconds);
        Type("-forward\n");
        Frame();
        return ok && cl.stats[STAT_HEALTH] > 0;
    }

    // The server's entity number of the first entity of that class (whose
    // brush box holds (x, y) when given), to find it among the client's.
    static int EntityNumber(const char* classname, const float* xy = nullptr) {
        for (int i = 1; i < pr_num_edicts; ++i) {
            Edict* e = &pr_edicts[i];
            if (e->free || std::strcmp(PR_GetString(e->v->classname), classname) != 0) continue;
            if (xy && (xy[0] < e->v->abs_min[0] || xy[0] > e->v->abs_max[0] || xy[1] < e->v->abs_min[1] ||
                       xy[1] > e->v->abs_max[1]))
                continue;
            return i;
        }
        return 0;
    }
    // The client's entity drawing that model now (updated by the latest block).
    static int VisibleWithModel(const char* model) {
        for (int i = 1; i < cl.num_entities; ++i) {
            const RenderEntity& e = cl_entities[i];
            if (e.model && e.msgtime == cl.mtime[0] && std::strcmp(e.model->name, model) == 0) return i;
        }
        return 0;
    }

    std::string GameFile(const std::string& name) const { return base_ + "/zk1/" + name; }

    std::string base_;
    bool started_ = false;
    std::string output_;  // everything the console printed
};

// The temporary-entity types of every block in a demo file.
std::vector<int> DemoTempEntities(const std::string& path, bool* readable) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> types;
    *readable = false;
    size_t pos = 0;
    while (pos < file.size() && file[pos] != '\n') ++pos;
    if (pos == file.size()) return types;
    ++pos;
    static ServerMessage m;
    static ServerInfo info;
    bool extended = false;  // the demo's server info names its protocol
    while (pos < file.size()) {
        if (file.size() - pos < 16) return types;
        int32_t length;
        std::memcpy(&length, &file[pos], 4);
        pos += 16;
        if (length < 0 || length > net_received.capacity || file.size() - pos < static_cast<size_t>(length))
            return types;
        std::memcpy(net_received.data, &file[pos], static_cast<size_t>(length));
        net_received.length = length;
        pos += static_cast<size_t>(length);
        MSG_StartReading();
        msg_read_extended = extended;
        int r;
        while ((r = PROTO_ReadServerMessage(&m, &info)) == 1) {
            if (m.code == svc_temp_entity) types.push_back(m.te_type);
            if (m.code == svc_serverinfo) extended = info.protocol == PROTOCOL_EXTENDED;
        }
        if (r < 0) return types;
    }
    *readable = true;
    return types;
}

TEST_F(ClientPlay, PlayerWalksThroughTheHubToTheKeep) {
    ASSERT_NO_FATAL_FAILURE(StartEngine({"-nolan"}));
    // The game program's own warnings are developer prints. The demo holds
    // every block the client received, for the explosion below.
    Type("developer 1\nrecord play start\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 10)) << output_;
    EXPECT_STREQ(cl.worldmodel->name, "maps/start.bsp");
    EXPECT_STREQ(cl.levelname, "The Vrenk Hub");
    EXPECT_EQ(cl.maxclients, 1);
    EXPECT_EQ(cl.viewentity, 1);
    Frames(0.5f);  // onto the floor
    EXPECT_NEAR(Me()[0], -384, 1) << "at the start spot";
    EXPECT_NEAR(Me()[1], 0, 1);
    EXPECT_NEAR(cl.viewangles[1], 0, 0.5f) << "facing the spot's way";
    EXPECT_EQ(cl.stats[STAT_HEALTH], 100);
    EXPECT_EQ(cl.stats[STAT_SHELLS], 25);
    EXPECT_EQ(cl.items, IT_SHOTGUN | IT_SHELLS);
    EXPECT_EQ(cl.stats[STAT_TOTALMONSTERS], 1);
    EXPECT_EQ(cl.stats[STAT_TOTALSECRETS], 1);
    float floor_z = Me()[2];

    // A jump: up and back down to the floor.
    Type("+jump\n");
    float top = floor_z;
    RunUntil([&] {
        top = std::max(top, Me()[2]);
        return false;
    }, 1);
    Type("-jump\n");
    Frame();
    EXPECT_GT(top, floor_z + 30) << "jumped";
    EXPECT_NEAR(Me()[2], floor_z, 1) << "landed";

    // +forward for one second at yaw 0 runs east at cl_forwardspeed.
    float x0 = Me()[0];
    cl.viewangles[1] = 0;
    Type("+forward\n");
    Frames(1);
    Type("-forward\n");
    Frame();
    float moved = Me()[0] - x0;
    EXPECT_GT(moved, 200 - 2.5f * STEP * 200) << "moved " << moved;
    EXPECT_LT(moved, 200 + STEP * 200);
    EXPECT_NEAR(Me()[1], 0, 1) << "straight along the view";
    Frames(0.5f);

    // The shells: the ammunition count rises by 20.
    ASSERT_TRUE(WalkTo(-224, -128)) << Me()[0] << " " << Me()[1];
    Frame();
    EXPECT_EQ(cl.stats[STAT_SHELLS], 45);
    EXPECT_EQ(cl.stats[STAT_AMMO], 45) << "the shotgun's ammunition";

    // Through the false wall into the alcove: the secret, and the large health.
    ASSERT_TRUE(WalkTo(0, -300));
    ASSERT_TRUE(WalkTo(0, -460));
    Frame();
    EXPECT_EQ(cl.stats[STAT_SECRETS], 1);
    EXPECT_GT(cl.stats[STAT_HEALTH], 100) << "the large health";
    ASSERT_TRUE(WalkTo(0, -300));

    // The armour: its item bit and the armour count.
    EXPECT_EQ(cl.items & IT_ARMOR1, 0);
    ASSERT_TRUE(WalkTo(-224, 160));
    Frame();
    EXPECT_NE(cl.items & IT_ARMOR1, 0);
    EXPECT_EQ(cl.stats[STAT_ARMOR], 100);

    // The rocket launcher (taken up at once) and more rockets.
    ASSERT_TRUE(WalkTo(0, 160));
    Frame();
    EXPECT_NE(cl.items & IT_ROCKET_LAUNCHER, 0);
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], IT_ROCKET_LAUNCHER);
    int rockets = cl.stats[STAT_ROCKETS];
    EXPECT_GT(rockets, 0);
    EXPECT_NE(cl.items & IT_ROCKETS, 0) << "rockets are the current ammunition";
    ASSERT_TRUE(WalkTo(64, 160));
    Frame();
    EXPECT_GT(cl.stats[STAT_ROCKETS], rockets);

    // The lift: onto it from the south, it carries the player up to the
    // ledge; east along the ledge to the gold key.
    int lift = EntityNumber("func_plat");
    ASSERT_GT(lift, 0);
    EXPECT_NEAR(cl_entities[lift].origin[2], 0, 0.5f) << "down";
    ASSERT_TRUE(WalkTo(240, 180));
    ASSERT_TRUE(WalkTo(240, 304, 8));
    EXPECT_TRUE(RunUntil([&] { return cl_entities[lift].origin[2] >= 119.5f; }, 3)) << cl_entities[lift].origin[2];
    Frames(0.2f);
    EXPECT_GT(Me()[2], floor_z + 119) << "carried up with it";
    EXPECT_EQ(cl.items & IT_KEY1, 0);
    ASSERT_TRUE(WalkTo(448, 304));
    Frame();
    EXPECT_NE(cl.items & IT_KEY1, 0) << "the gold key";

    // Off the ledge's south edge, then east through the door to the sentry's hall.
    ASSERT_TRUE(WalkTo(448, 150));
    ASSERT_TRUE(WalkTo(470, 0, 8));
    EXPECT_NEAR(Me()[2], floor_z, 1) << "back on the hall floor";
    const float door_at[] = {520, 0};
    int door = EntityNumber("func_door", door_at);
    ASSERT_GT(door, 0);
    EXPECT_NEAR(cl_entities[door].origin[2], 0, 0.5f) << "closed";
    float door_top = 0;
    cl.viewangles[1] = 0;
    Type("+forward\n");
    bool through = RunUntil([&] {
        door_top = std::max(door_top, cl_entities[door].origin[2]);
        return Me()[0] > 570;
    }, 4);
    Type("-forward\n");
    Frame();
    EXPECT_GT(door_top, 100) << "the door slid up";
    ASSERT_TRUE(through) << "walked through the door: " << Me()[0];

    // The sentry: one blast of the shotgun, then rockets until it dies.
    int sentry = EntityNumber("monster_sentry");
    ASSERT_GT(sentry, 0);
    auto aim = [&] {
        const float* s = cl_entities[sentry].origin;
        float z = s[2] + 8;
        Face(s[0], s[1], &z);
    };
    aim();
    Type("impulse 1\n");
    Frame();
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], IT_SHOTGUN);
    int shells = cl.stats[STAT_SHELLS];
    Type("+attack\n");
    Frame();
    aim();
    Frame();
    Type("-attack\n");
    Frame();
    EXPECT_EQ(cl.stats[STAT_SHELLS], shells - 1) << "one shot";
    Type("impulse 2\n");
    Frame();
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], IT_ROCKET_LAUNCHER);
    rockets = cl.stats[STAT_ROCKETS];
    bool missile_seen = false;
    aim();
    Type("+attack\n");
    bool killed = RunUntil([&] {
        aim();
        missile_seen = missile_seen || VisibleWithModel("progs/missile.mdl") != 0;
        return cl.stats[STAT_MONSTERS] == 1;
    }, 10);
    Type("-attack\n");
    Frame();
    ASSERT_TRUE(killed) << "health " << cl.stats[STAT_HEALTH] << " at " << Me()[0] << " " << Me()[1];
    EXPECT_LT(cl.stats[STAT_ROCKETS], rockets) << "rockets fired";
    EXPECT_TRUE(missile_seen) << "a missile flew in view";
    Frames(1);
    EXPECT_EQ(VisibleWithModel("progs/missile.mdl"), 0) << "no missile left flying";
    EXPECT_GT(cl.stats[STAT_HEALTH], 0);

    // The teleporter at the hall's far end: back to the hub, turned south.
    const float* s = cl_entities[sentry].origin;
    if (std::fabs(s[1]) < 40 && s[0] > Me()[0]) {
        ASSERT_TRUE(WalkTo(s[0] - 40, 80, 16));  // round the body
    }
    cl.viewangles[0] = 0;
    Type("+forward\n");
    bool teleported = RunUntil([&] {
        if (Me()[0] < 0) return true;
        Face(1010, 0);
        return false;
    }, 8);
    ASSERT_TRUE(teleported) << "at " << Me()[0] << " " << Me()[1];
    EXPECT_NEAR(Me()[0], -256, 2);
    EXPECT_NEAR(Me()[1], 200, 40) << "at the hub's destination, pushed on along its way";
    float yaw = std::fmod(cl.viewangles[1] + 360, 360.0f);
    EXPECT_NEAR(yaw, 270, 0.5f) << "the view turned to the destination's angle";
    Type("-forward\n");
    Frames(0.5f);

    // West through the gold-key door, which takes the key.
    ASSERT_TRUE(WalkTo(-470, 0, 8));
    const float key_door_at[] = {-520, 0};
    int key_door = EntityNumber("func_door", key_door_at);
    ASSERT_GT(key_door, 0);
    cl.viewangles[1] = 180;
    Type("+forward\n");
    float key_door_top = 0;
    through = RunUntil([&] {
        key_door_top = std::max(key_door_top, cl_entities[key_door].origin[2]);
        return Me()[0] < -600;
    }, 5);
    Type("-forward\n");
    Frame();
    EXPECT_GT(key_door_top, 100) << "the key door opened";
    EXPECT_EQ(cl.items & IT_KEY1, 0) << "and kept the key";
    ASSERT_TRUE(through) << Me()[0];

    // The exit: the intermission, then the level change to the keep.
    Type("+forward\n");
    bool intermission = RunUntil([&] {
        Face(-1010, 0);
        return cl.intermission != 0;
    }, 5);
    Type("-forward\n");
    ASSERT_TRUE(intermission) << Me()[0];
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
    EXPECT_EQ(cl.stats[STAT_SECRETS], 1);
    ASSERT_TRUE(RunUntil([&] { return cl.worldmodel && std::strcmp(cl.worldmodel->name, "maps/keep.bsp") == 0; }, 10))
        << output_;
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 5)) << output_;
    EXPECT_EQ(cl.intermission, 0);
    Frames(1);
    EXPECT_NE(cl.items & IT_ROCKET_LAUNCHER, 0) << "the weapons came along";
    EXPECT_EQ(cl.items & IT_KEY1, 0);
    std::printf("play: %d host frames, %.1f simulated seconds\n", host_frames, host_frames * STEP);

    // The demo: the explosions the client received.
    Type("stop\n");
    Frame();
    bool readable = false;
    std::vector<int> te = DemoTempEntities(GameFile("play.dem"), &readable);
    EXPECT_TRUE(readable);
    int explosions = 0;
    for (int t : te) explosions += t == TENT_EXPLOSION;
    EXPECT_GE(explosions, 1) << "a missile exploded";

    EXPECT_EQ(Bad(output_), "") << output_;
}

// The keep's fog zones: walking east from the start, the player enters the bank's zone
// (the keep's own fog) and then the bridge's, and the game program has the client
// load each zone file once; back on the bank the keep's zone returns. (The fog
// itself drifts to the zone while views are drawn, which a headless client does
// not do.)
TEST_F(ClientPlay, FogZonesOfTheKeepFollowThePlayer) {
    ASSERT_NO_FATAL_FAILURE(StartEngine({"-nolan"}));
    Type("developer 1\nmap keep\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 10)) << output_;
    Frames(0.5f);
    EXPECT_EQ(zone_enable.value, 0) << "no zone at the start";
    ASSERT_TRUE(WalkTo(-110, 0, 12)) << Me()[0];
    Frames(0.2f);
    EXPECT_EQ(zone_enable.value, 1);
    EXPECT_FLOAT_EQ(zone_fogred.value, 0.4f) << "the keep's zone on the bank";
    EXPECT_FLOAT_EQ(zone_end.value, 1800);
    ASSERT_TRUE(WalkTo(0, 0, 12)) << Me()[0];
    Frames(0.2f);
    EXPECT_FLOAT_EQ(zone_fogred.value, 0.7f) << "the lava's zone over the bridge";
    EXPECT_FLOAT_EQ(zone_end.value, 700);
    ASSERT_TRUE(WalkTo(-110, 0, 12)) << Me()[0];
    Frames(0.2f);
    EXPECT_FLOAT_EQ(zone_fogred.value, 0.4f) << "back on the bank";
    EXPECT_EQ(Bad(output_), "") << output_;
}

// Lines of a saved game's text without the box a relink recomputes.
std::string WithoutBoxes(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size() - 1;
        std::string line = text.substr(at, end - at + 1);
        if (line.rfind("\"abs_m", 0) != 0) out += line;
        at = end + 1;
    }
    return out;
}

// Entity `n` as the running game would save it now.
std::string EntityText(int n) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    ED_WriteEntity(f, EDICT_NUM(n));
    fclose(f);
    std::string text(data, size);
    free(data);
    return WithoutBoxes(text);
}

// Block `index` of a saved game (0 the globals, then entity 0 up).
std::string SavedBlock(const std::string& file, int index) {
    size_t at = file.find("\n{\n");
    for (int i = 0; i < index && at != std::string::npos; ++i) at = file.find("\n}\n{\n", at + 1) + 3;
    if (at == std::string::npos) return "";
    if (index == 0) ++at;
    size_t end = file.find("\n}\n", at);
    return WithoutBoxes(file.substr(at, end + 3 - at));
}

// On the hub: the shells picked up and the east door opening, the game saved;
// it runs on for a second, then the save is loaded. The player, the door, the
// taken item and the sentry are as they were saved and the program's globals
// match; a second after the load the door is where it was a second after the save.
TEST_F(ClientPlay, SavedOnTheHubWithTheDoorOpeningLoadsWhereItWas) {
    ASSERT_NO_FATAL_FAILURE(StartEngine({"-nolan"}));
    Type("map start\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 10)) << output_;
    Frames(0.5f);
    int shells_item = 0;
    for (int i = 1; i < pr_num_edicts && !shells_item; ++i) {
        Edict* e = &pr_edicts[i];
        if (!e->free && !std::strcmp(PR_GetString(e->v->classname), "item_shells") && e->v->origin[0] == -224)
            shells_item = i;
    }
    ASSERT_GT(shells_item, 0);
    ASSERT_TRUE(WalkTo(-224, -128)) << Me()[0] << " " << Me()[1];
    Frame();
    ASSERT_EQ(cl.stats[STAT_SHELLS], 45);
    EXPECT_TRUE(pr_edicts[shells_item].free) << "the shells are taken";

    // East along the hall into the door until it is half open.
    ASSERT_TRUE(WalkTo(-224, 0));
    ASSERT_TRUE(WalkTo(440, 0, 8, 8)) << Me()[0] << " " << Me()[1];
    const float door_at[] = {520, 0};
    const int door = EntityNumber("func_door", door_at);
    const int sentry = EntityNumber("monster_sentry");
    ASSERT_GT(door, 0);
    ASSERT_GT(sentry, 0);
    cl.viewangles[1] = 0;
    Type("+forward\n");
    bool opening = RunUntil([&] { return pr_edicts[door].v->origin[2] > 40; }, 4);
    Type("-forward\n");
    ASSERT_TRUE(opening) << Me()[0];
    Frame();

    Type("save hub\n");
    Frame();  // the save runs at the frame's command step
    ASSERT_NE(output_.find("done.\n"), std::string::npos) << output_;
    std::ifstream in(GameFile("hub.sav"));
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.substr(0, 42), "5\nThe_Vrenk_Hub_________kills:__0/__1____\n");

    // The game goes on for a second; where the door is then.
    Frames(1);
    const float door_later = pr_edicts[door].v->origin[2];
    const double later_time = sv.time;

    // Loaded outside a frame, so that the state is seen as the load left it.
    Cmd_ExecuteLine("load hub", CMD_ORIGIN_COMMAND);
    output_ += TestEngine_Output();
    TestEngine_ClearOutput();
    ASSERT_TRUE(sv.active) << output_;
    ASSERT_TRUE(sv.loadgame);
    EXPECT_TRUE(sv.paused) << "until the player is back in";
    EXPECT_TRUE(pr_edicts[shells_item].free) << "the taken shells stay taken";
    EXPECT_GT(pr_edicts[door].v->origin[2], 40) << "the door is as open as it was";
    const int player = 1;
    for (int n : {0, player, door, shells_item, sentry}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(EntityText(n), SavedBlock(file, n + 1));
    }
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    ED_WriteGlobalState(f);
    fclose(f);
    EXPECT_EQ(std::string(data, size), SavedBlock(file, 0)) << "the program's globals";
    free(data);

    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 10)) << output_;
    EXPECT_EQ(cl.stats[STAT_SHELLS], 45);
    EXPECT_EQ(cl.stats[STAT_TOTALMONSTERS], 1);
    ASSERT_TRUE(RunUntil([&] { return sv.time >= later_time - 0.001; }, 5));
    EXPECT_NEAR(sv.time, later_time, 0.001);
    EXPECT_NEAR(pr_edicts[door].v->origin[2], door_later, 0.01) << "the door moves on as it did";
    EXPECT_EQ(Bad(output_), "") << output_;
}

// This process hosts dm1 for two (the listen server and the attacking
// player); the victim is a headless client process that connects over UDP and
// stands still. The attacker walks up to it and fires the shotgun until the
// frag is counted on the scoreboard.
TEST_F(ClientPlay, DeathmatchAgainstAClientProcessCountsAFrag) {
    std::string port = std::to_string(29000 + getpid() % 1000);
    ASSERT_NO_FATAL_FAILURE(StartEngine({"-listen", "2", "-port", port}));
    // The victim's own copy of the game directory, with its script.
    std::string victim_base = TestEngine_TempDir();
    game_files::CopyShipped(GAME_DIR, fs::path(victim_base) / "zk1");
    std::string script = "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
                         "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
                         "alias w1000 \"w100;w100;w100;w100;w100;w100;w100;w100;w100;w100\"\n"
                         "name victim\n"
                         "connect 127.0.0.1:" + port + "\n"
                         "w1000\nw1000\nw1000\nw1000\n"
                         "quit\n";
    std::ofstream(victim_base + "/zk1/victim.cfg") << script;

    Type("deathmatch 1\nmap dm1\n");
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 10)) << output_;
    EXPECT_EQ(cl.maxclients, 2);
    EXPECT_STREQ(cl.worldmodel->name, "maps/dm1.bsp");
    EXPECT_EQ(cl.stats[STAT_TOTALMONSTERS], 0) << "no monsters in deathmatch";

    BackgroundProcess victim({VRENK_EXE, "-headless", "-condebug", "-basedir", victim_base, "+exec", "victim.cfg"},
                             victim_base + "/out.txt", victim_base);
    // Frames at about real speed, so that the process's connection and this
    // server keep to one clock.
    auto paced = [&](const std::function<bool()>& done, float seconds) {
        return RunUntil([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(STEP * 1000)));
            return done();
        }, seconds);
    };
    constexpr int VICTIM = 2;  // its player entity: slot 1
    bool joined = paced([&] {
        return std::strcmp(cl.scores[1].name, "victim") == 0 && cl_entities[VICTIM].msgtime == cl.mtime[0] &&
               cl_entities[VICTIM].model != nullptr;
    }, 30);
    ASSERT_TRUE(joined) << output_ << ReadWholeFile(victim_base + "/out.txt");
    EXPECT_NE(output_.find("victim entered the game"), std::string::npos) << output_;
    const float* v = cl_entities[VICTIM].origin;
    EXPECT_GT(std::hypot(v[0] - Me()[0], v[1] - Me()[1]), 100) << "two spawn points";

    // Up to the victim, then the shotgun until it falls.
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], IT_SHOTGUN);
    cl.viewangles[0] = 0;
    Type("+forward\n");
    bool near = paced([&] {
        Face(v[0], v[1]);
        return DistanceTo(v[0], v[1]) < 200;
    }, 10);
    Type("-forward\n");
    ASSERT_TRUE(near) << Me()[0] << " " << Me()[1] << " to " << v[0] << " " << v[1];
    int shells = cl.stats[STAT_SHELLS];
    Type("+attack\n");
    bool fragged = paced([&] {
        float z = v[2] + 8;
        Face(v[0], v[1], &z);
        return cl.scores[0].frags == 1;
    }, 10);
    Type("-attack\n");
    paced([] { return false; }, 0.5f);
    ASSERT_TRUE(fragged) << "shells " << cl.stats[STAT_SHELLS] << "\n" << output_;
    EXPECT_LT(cl.stats[STAT_SHELLS], shells);
    EXPECT_EQ(cl.scores[1].frags, 0);
    EXPECT_NE(output_.find("victim chewed on player's boomstick"), std::string::npos) << output_;

    // The server's status lists the frag; the victim's client was told of it too.
    Type("status\n");
    Frame();
    EXPECT_TRUE(std::regex_search(output_, std::regex(R"(#1 +player +1 )"))) << output_;
    EXPECT_TRUE(std::regex_search(output_, std::regex(R"(#2 +victim +0 )"))) << output_;
    std::string log;
    paced([&] {
        log = ReadWholeFile(victim_base + "/zk1/vconsole.log");
        return log.find("boomstick") != std::string::npos;
    }, 5);
    EXPECT_NE(log.find("victim chewed on player's boomstick"), std::string::npos) << log;
    EXPECT_TRUE(victim.Running()) << "the victim's client is still in the game";
    EXPECT_EQ(Bad(output_), "") << output_;
    EXPECT_EQ(Bad(log), "") << log;
}

}  // namespace
