// The host commands in a cooperative listen game on the fixture map: a table of
// lines typed at the console (the player's commands are forwarded and run on
// the server for the local player) with what each prints and changes; a second
// player on the server, whose lines arrive with origin "client"; the listings,
// the settings file and the model viewer.
#include "client/listen_game.h"

#include "platform/platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using level::TestClient;

// Fixture for the console command tests. A test starts the game with StartGame, types lines
// through Typed, and then reads the results from the printed text, the local player's entity and
// the game program's globals. Client and server state live in one process, so a test can compare
// both sides directly.
class HostCommands : public ListenGame {
protected:
    // Slot 0 goes to the local player. The second slot is what lets the remote player test connect
    // its TestClient, which then appears as svs_clients[1].
    int Players() const override { return 2; }

    // A cooperative game (no deathmatch) with the local player signed on.
    void StartGame() {
        // coop is set before map so that the value is in place when the server starts. The ASSERT
        // below leaves just this helper when it fails, not the calling test, so callers wrap
        // StartGame in ASSERT_NO_FATAL_FAILURE.
        Type("coop 1\nmap world\n");
        ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
        Frames(5);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Types the line, runs frames for the server to answer; what was printed.
    std::string Typed(const std::string& line, int frames = 3) {
        // Clearing first means the returned text belongs to this line and the frames after it. A
        // line may hold several commands separated by newlines. The frames are needed because
        // player commands travel to the server, and their replies have to travel back before the
        // output is read.
        TestEngine_ClearOutput();
        Type(line + "\n");
        Frames(frames);
        return TestEngine_Output();
    }
    Edict* Me() const { return SV_ClientEdict(&svs_clients[0]); }
    // Reads a program global as a float. Globals that hold an entity reference keep integer bits
    // in the same storage, so the tests fetch those with memcpy instead.
    static float Global(const char* name) { return *level::Global(name); }
};

// The table is one continuous session, not a set of independent cases: a row starts from the state
// the rows before it left. Toggles therefore come in on/off pairs, and moving or removing a row
// can break later ones.
TEST_F(HostCommands, PlayerCommandsPrintAndChangeWhatTheySay) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    ASSERT_EQ(pr_global_struct->deathmatch, 0);
    // Kept as a baseline so the kill rows test a difference. The first kill must raise the count
    // by one, and the kill typed at health 0 must leave it at that same value.
    const float kills_before = Global("kills");
    // Like the version text below, this string must outlive the table, because the rows keep the
    // bare pointers from c_str().
    const std::string rule = "\x1d" + std::string(26, '\x1e') + "\x1f\n";
    // The fixed protocol text, then the project's own version line.
    const std::string version = std::string("Version 1.09\nExe: 17:59:29 Jun 17 2002\nVrenk ") + Host_VersionText() + "\n";
    struct Case {
        const char* line;
        const char* printed;  // part of what the console shows; "" for no check
        // Called after the frames have run, with the local player's entity. It may also act on the
        // game itself, as the third noclip row does. nullptr leaves it empty, which skips the
        // check.
        std::function<bool(Edict*)> changed;
    };
    // Examples of rows that lean on earlier ones: "give h 55" sets the health that cheatme raises
    // to 56, "give h 100" brings the player back from health 0 for the rows that follow, and
    // "developer 1" stays set after the row that first lets vcexec run.
    const Case cases[] = {
        {"god", "godmode ON\n", [](Edict* e) { return (PR_FloatToInt(e->v->flags) & FL_GODMODE) != 0; }},
        {"god", "godmode OFF\n", [](Edict* e) { return (PR_FloatToInt(e->v->flags) & FL_GODMODE) == 0; }},
        {"notarget", "notarget ON\n", [](Edict* e) { return (PR_FloatToInt(e->v->flags) & FL_NOTARGET) != 0; }},
        {"notarget", "notarget OFF\n", [](Edict* e) { return (PR_FloatToInt(e->v->flags) & FL_NOTARGET) == 0; }},
        {"fly", "flymode ON\n", [](Edict* e) { return e->v->movetype == MOVETYPE_FLY; }},
        {"fly", "flymode OFF\n", [](Edict* e) { return e->v->movetype == MOVETYPE_WALK; }},
        // The local player's client knows it flies (no pitch drift meanwhile).
        {"noclip", "noclip ON\n", [](Edict* e) { return e->v->movetype == MOVETYPE_NOCLIP && cl.noclip; }},
        {"noclip", "noclip OFF\n", [](Edict* e) { return e->v->movetype == MOVETYPE_WALK && !cl.noclip; }},
        {"noclip", "noclip ON\n", [](Edict* e) {
             // The game ends it (a respawn sets the move type): the client knows at the next frame.
             e->v->movetype = MOVETYPE_WALK;
             // Runs a further frame after the move type was changed behind the client's back. A
             // step of 0.1 s is long enough to pass the frame rate filter, so the frame really
             // runs and the client can pick up the change.
             Host_RunFrame(0.1f);
             return !cl.noclip;
         }},
        {"give h 55", "", [](Edict* e) { return e->v->health == 55; }},
        {"give s 30", "", [](Edict* e) { return e->v->ammo_shells == 30; }},
        {"give n 31", "", [](Edict* e) { return e->v->ammo_nails == 31; }},
        {"give r 7", "", [](Edict* e) { return e->v->ammo_rockets == 7; }},
        {"give c 9", "", [](Edict* e) { return e->v->ammo_cells == 9; }},
        {"give 5", "", [](Edict* e) { return (PR_FloatToInt(e->v->items) & 8) != 0; }},
        {"give 2", "", [](Edict* e) { return (PR_FloatToInt(e->v->items) & 1) != 0; }},
        {"cheatme", "Cheater! player\n", [](Edict* e) { return e->v->health == 56; }},
        {"cheat_jump", "Cheater! player\n", [](Edict* e) { return e->v->velocity[2] > 100; }},
        {"telecheat", "[player] Drop teleport landing!\n",
         [](Edict* e) { return Cvar_GetNumber("telecheat_x") == e->v->origin[0] && Cvar_GetNumber("telecheat_z") != 0; }},
        {"teleclear", "", [](Edict*) { return Cvar_GetNumber("telecheat_z") == 0; }},
        // Only z is set: all three values count, so this still teleports.
        {"telecheat_z 200\ntelecheat", "[player] Teleported! 0.000000 0.000000 200.000000\n",
         [](Edict* e) { return e->v->origin[0] == 0 && e->v->origin[1] == 0 && e->v->origin[2] > 150; }},
        {"teleclear", "", [](Edict*) { return Cvar_GetNumber("telecheat_z") == 0; }},
        {"kill", "", [&](Edict*) { return Global("kills") == kills_before + 1; }},
        {"give h 0\nkill", "Can't suicide -- allready dead!\n", [&](Edict*) { return Global("kills") == kills_before + 1; }},
        {"give h 100", "", [](Edict* e) { return e->v->health == 100; }},
        {"pause", "player paused the game\n", [](Edict*) { return sv.paused && cl.paused; }},
        {"pause", "player unpaused the game\n", [](Edict*) { return !sv.paused && !cl.paused; }},
        {"pausable 0\npause", "Pause not allowed.\n", [](Edict*) { return !sv.paused; }},
        {"ping", "Client ping times:\n", nullptr},
        {"say hello there", "player: hello there\n", nullptr},
        {"say \"in quotes\"", "player: in quotes\n", nullptr},
        {"say_team team talk", "player: team talk\n", nullptr},
        {"tell player psst", "player: player psst\n", nullptr},
        {"say", "", nullptr},
        {"version", version.c_str(), nullptr},
        {"hr", rule.c_str(), nullptr},
        {"vcexec dev_fn", "", [&](Edict*) { return Global("dev_runs") == 0; }},  // developer 0
        {"developer 1\nvcexec dev_fn", "", [&](Edict*) { return Global("dev_runs") == 1; }},
        {"vcexec nonesuch", "bad function\n", nullptr},
        {"kick player", "", [](Edict*) { return svs_clients[0].active && cls.signon == 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = Typed(c.line);
        if (c.printed[0]) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        if (c.changed) {
            EXPECT_TRUE(c.changed(Me())) << out;
        }
        // Guards the rows with neither text nor state to check, such as a bare "say": without
        // this, a command that is not registered would pass there.
        EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;
    }
    // `vcexec` ran with the local player as `self`.
    int32_t self_ref;
    // The global holds an entity reference as a 32-bit integer. Copying the bits keeps it intact,
    // while reading it as a float and converting would give a different number.
    std::memcpy(&self_ref, level::Global("dev_self"), 4);
    EXPECT_EQ(self_ref, EDICT_TO_PROG(Me()));
}

TEST_F(HostCommands, CheatsDoNothingInDeathmatch) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    // Written straight into the running program's globals, so the game started as cooperative
    // stays up and just the rule the cheats look at changes.
    pr_global_struct->deathmatch = 1;
    int flags = PR_FloatToInt(Me()->v->flags);
    float health = Me()->v->health;
    for (const char* line : {"god", "notarget", "fly", "noclip", "give h 5", "cheatme", "cheat_jump", "telecheat"}) {
        SCOPED_TRACE(line);
        std::string out = Typed(line);
        EXPECT_EQ(out, "") << "prints nothing";
        EXPECT_EQ(PR_FloatToInt(Me()->v->flags), flags);
        EXPECT_EQ(Me()->v->health, health);
        EXPECT_EQ(Me()->v->movetype, MOVETYPE_WALK);
    }
    EXPECT_EQ(Cvar_GetNumber("telecheat_x"), 0);
}

TEST_F(HostCommands, ARemotePlayersLinesRunForThatPlayerOnly) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    TestClient b;
    b.name = "bravo";
    ASSERT_TRUE(b.ConnectPair());
    // The remote client must be pumped inside the condition, since its sign-on needs both sides to
    // take turns. Waiting for begun and spawned together makes sure the client and the server
    // agree that bravo is in the game before lines are sent.
    ASSERT_TRUE(RunUntil([&] {
        b.Pump();
        return b.begun && svs_clients[1].spawned;
    })) << TestEngine_Output();
    Edict* bravo = SV_ClientEdict(&svs_clients[1]);
    // Sends one line as bravo and clears both records first: b.prints holds what bravo was sent,
    // TestEngine_Output what the host's console showed. The client is pumped after each frame so
    // replies are collected as they come.
    auto send = [&](const std::string& line) {
        b.prints.clear();
        TestEngine_ClearOutput();
        b.Command(line);
        for (int i = 0; i < 3; ++i) {
            Frame();
            b.Pump();
        }
    };
    auto printed = [&](const std::string& text) {
        for (const std::string& p : b.prints)
            if (p.find(text) != std::string::npos) return true;
        return false;
    };
    send("god");
    EXPECT_TRUE(printed("godmode ON\n"));
    EXPECT_NE(PR_FloatToInt(bravo->v->flags) & FL_GODMODE, 0);
    EXPECT_EQ(PR_FloatToInt(Me()->v->flags) & FL_GODMODE, 0) << "the sender's entity only";
    send("say from bravo");
    EXPECT_TRUE(printed("bravo: from bravo\n"));
    EXPECT_NE(TestEngine_Output().find("bravo: from bravo\n"), std::string::npos) << "the host's player hears it";
    // Bytes 128 to 255 are characters of a string command, on the way in and out.
    send("say hello\xffworld \xe9t\xe9");
    EXPECT_TRUE(printed("bravo: hello\xffworld \xe9t\xe9\n"));
    EXPECT_TRUE(svs_clients[1].active) << TestEngine_Output();
    EXPECT_FALSE(b.disconnected);
    send("tell player quiet word");
    EXPECT_NE(TestEngine_Output().find("bravo: player quiet word\n"), std::string::npos) << TestEngine_Output();
    EXPECT_FALSE(printed("quiet word")) << "a tell reaches only its target";
    // Console-only commands: a player may not run program functions or kick.
    Cvar_Set("developer", "1");
    // developer is 1 at this point, so a refusal cannot come from the developer check that stops
    // vcexec in the local player's table. What remains is the origin of the line.
    float runs = *level::Global("dev_runs");
    send("vcexec dev_fn");
    EXPECT_EQ(*level::Global("dev_runs"), runs);
    send("kick player");
    EXPECT_TRUE(svs_clients[0].active);
    send("ping");
    EXPECT_TRUE(printed("Client ping times:\n"));
    EXPECT_TRUE(printed(" player\n"));
    EXPECT_TRUE(printed(" bravo\n"));
    send("pause");
    EXPECT_TRUE(sv.paused);
    EXPECT_NE(TestEngine_Output().find("bravo paused the game\n"), std::string::npos) << TestEngine_Output();
    send("pause");
    EXPECT_FALSE(sv.paused);
    EXPECT_FALSE(b.bad_message);
}

TEST_F(HostCommands, ListingsAndTheMapSettingsFile) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    std::string out = Typed("maps");
    EXPECT_NE(out.find("\n arena             world             \nFound 2 extra maps\n"), std::string::npos) << out;
    out = Typed("maplist");
    EXPECT_NE(out.find("\n\nMap List \x1d"), std::string::npos) << out;
    EXPECT_NE(out.find("arena.bsp       world.bsp       \n"), std::string::npos) << out;
    // Each stream is a temporary that closes at the end of its statement, so the files exist
    // before demlist runs. Four names are used because a row holds three: the fourth shows the
    // wrap and the padded, unfinished last row.
    std::ofstream(GameFile("a.dem")) << "x";
    std::ofstream(GameFile("b.dem")) << "x";
    std::ofstream(GameFile("c.dem")) << "x";
    std::ofstream(GameFile("d.dem")) << "x";
    out = Typed("demlist");
    EXPECT_NE(out.find("a.dem           b.dem           c.dem\nd.dem           \n"), std::string::npos) << out;

    // Without the maps/cfgs folder the file is not made.
    out = Typed("savemapcfg");
    EXPECT_NE(out.find(level::GameDir() + "/maps/cfgs/world.cfg--\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nCouldn't save map settings.\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(GameFile("maps/cfgs")));
    std::filesystem::create_directories(GameFile("maps/cfgs"));
    out = Typed("savemapcfg");
    EXPECT_NE(out.find("\nSaved map settings.\n"), std::string::npos) << out;
    std::ifstream in(GameFile("maps/cfgs/world.cfg"));
    std::stringstream text;
    text << in.rdbuf();
    std::string file = text.str();
    EXPECT_EQ(file.substr(0, 16), "// Autogenerated") << file;
    EXPECT_NE(file.find("\ngl_fogenable\t\t"), std::string::npos) << file;
    EXPECT_NE(file.find("\ngl_sun_z\t\t"), std::string::npos) << file;
    // The 21 characters are the whole last line with its newline. The user's script has to come
    // last so that its settings override the generated ones above it.
    EXPECT_EQ(file.substr(file.size() - 21), "exec  world.user.cfg\n") << file;
    int lines = 0;
    for (char c : file) lines += c == '\n';
    EXPECT_GE(lines, 25);
    // With a sky box the file loads it again, before the user's own script.
    Typed("loadsky testsky\nsavemapcfg");
    std::ifstream in2(GameFile("maps/cfgs/world.cfg"));
    std::stringstream text2;
    text2 << in2.rdbuf();
    file = text2.str();
    EXPECT_NE(file.find("\ngl_sun_z\t\t4000\nloadsky testsky\nexec  world.user.cfg\n"), std::string::npos) << file;
}

TEST_F(HostCommands, TheModelViewerWorksOnTheViewthing) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    std::string out = Typed("viewmodel progs/player.mdl");
    EXPECT_NE(out.find("No viewthing on map\n"), std::string::npos) << out;
    level::CallProgram("make_viewthing", 0);
    Frames(2);
    out = Typed("viewmodel progs/nonesuch.mdl");
    EXPECT_NE(out.find("Can't load progs/nonesuch.mdl\n"), std::string::npos) << out;
    out = Typed("viewmodel progs/player.mdl\nviewframe 40\nviewnext\nviewprev");
    int32_t viewer_ref;
    std::memcpy(&viewer_ref, level::Global("viewer"), 4);
    Edict* viewer = PR_EntityFromRef(viewer_ref);
    Model* m = cl.model_precache[PR_FloatToInt(viewer->v->model_index)];
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "progs/player.mdl");
    // Frame 40 is followed by one step forward and one back, and the result is checked against the
    // model's own frame count, so the test does not depend on how many frames the fixture has.
    EXPECT_GE(viewer->v->frame, 0);
    EXPECT_LE(viewer->v->frame, m->numframes - 1) << "never past the last frame";
    EXPECT_NE(out.find("frame "), std::string::npos) << out;
}

// `trigger` runs the touch of the entities whose targetname is exactly its
// argument, with the local player as `self`; `triggerlist` lists the named ones.
TEST_F(HostCommands, TriggerTouchesNamedEntitiesAndTriggerlistListsThem) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    level::CallProgram("make_triggers", 0);
    Frames(1);
    int gate = -1;
    // Entity 0 is the world and the next maxclients entities are players, so the search starts
    // behind them. The comparison is exact, which keeps "gatepost" from being taken for "gate".
    for (int n = maxclients + 1; n < pr_num_edicts; ++n) {
        const char* name = PR_StringOrNull(EDICT_NUM(n)->v->targetname);
        if (name && std::strcmp(name, "gate") == 0) gate = n;
    }
    ASSERT_GT(gate, 0);
    const std::string gate_line = std::to_string(gate) + ":gate";
    // Relies on make_triggers creating its entities in a row: if gate is entity 12, gatepost is 13
    // and the unnamed one is 14.
    const std::string post_line = std::to_string(gate + 1) + ":gatepost\n";
    struct Case {
        const char* line;
        std::vector<std::string> printed;
        float touches;  // trigger_touches afterwards
    };
    // The touch count is cumulative. It stays at 1 through the rows that must not run a touch,
    // including the part name "gat", and reaches 2 when gate is triggered again.
    const Case cases[] = {
        {"trigger gate", {gate_line + " Touch!\n"}, 1},
        {"trigger gatepost", {post_line}, 1},
        {"trigger gat", {}, 1},
        {"trigger", {"usage: trigger <trig> \n"}, 1},
        {"triggerlist", {gate_line + "\n", post_line}, 1},
        {"trigger gate", {gate_line + " Touch!\n"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = Typed(c.line, 1);
        for (const std::string& text : c.printed) EXPECT_NE(out.find(text), std::string::npos) << out;
        EXPECT_EQ(Global("trigger_touches"), c.touches);
        // Entity lines have the form number:name, so output without a colon means that no entity
        // was matched.
        if (c.printed.empty()) {
            EXPECT_EQ(out.find(':'), std::string::npos) << out;
        }
        EXPECT_EQ(out.find(std::to_string(gate + 2) + ":"), std::string::npos) << "the unnamed entity: " << out;
    }
    int32_t self_ref;
    std::memcpy(&self_ref, level::Global("trigger_self"), 4);
    EXPECT_EQ(self_ref, EDICT_TO_PROG(Me()));
}

}  // namespace
