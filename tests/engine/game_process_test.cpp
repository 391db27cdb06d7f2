// The default game between real processes: a dedicated server on the build's
// game directory (its own vrenk.rc and default.cfg) hosting start, and a
// headless client with a fixed frame step scripted with waits and button
// commands: it connects, turns with the keys, walks over the shells and picks
// them up. Neither side prints an error, a warning or an unknown command.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {


// Waits in the client's frames: w10 and w100 frames.
constexpr const char* WAIT_ALIASES =
    "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
    "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n";

// The first line holding a text no game should print, "" none.
std::string BadLine(const std::string& out) {
    for (const char* bad : {"rror", "arning", "Unknown command", "not precached", "fell out of the level", "refused"}) {
        size_t at = out.find(bad);
        if (at == std::string::npos) continue;
        size_t from = out.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        return out.substr(from, out.find('\n', at) - from);
    }
    return "";
}

struct Viewpos {
    float x, y, z, pitch, yaw;
};

std::vector<Viewpos> ViewposLines(const std::string& log) {
    std::vector<Viewpos> at;
    std::regex line(R"(Viewpos: \((-?\d+) (-?\d+) (-?\d+)\) (-?\d+) (-?\d+) -?\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        at.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4]),
                      std::stof((*it)[5])});
    return at;
}

class GameProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-game-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        for (const char* side : {"server", "client"}) {
            fs::create_directories(fs::path(base_) / side);
            game_files::CopyShipped(GAME_DIR, fs::path(base_) / side / "zk1");
        }
        port_ = 30000 + static_cast<int>(getpid() % 1000);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path Dir(const char* side) const { return fs::path(base_) / side; }
    // A dedicated server on the hub, on the fixture's port.
    std::vector<std::string> ServerArgs() const {
        return {VRENK_EXE, "-dedicated", "-port", std::to_string(port_), "-basedir", Dir("server").string(), "+map",
                "start"};
    }

    std::string base_;
    int port_ = 0;
};

TEST_F(GameProcess, HeadlessClientTurnsWalksAndPicksUpShellsOnADedicatedServer) {
    std::string port = std::to_string(port_);
    BackgroundProcess server(ServerArgs(), Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "start")) << server.Output();

    // A dedicated server of several players plays deathmatch: the player
    // starts on the hub's deathmatch spot (-384 -256) facing east. Six frames
    // of +left at 140 degrees a second and 0.05 s a frame (the first frame
    // counts half) face the shells at (-224 -128); a walk that way runs over them.
    std::string script =
        std::string(WAIT_ALIASES) +
        "host_framerate 0.05\n"
        "connect 127.0.0.1:" + port + "\n"
        "w100\nw100\n"
        "viewpos\n"
        "+left\nwait\nwait\nwait\nwait\nwait\nwait\n-left\nwait\n"
        "viewpos\n"
        "+forward\nw100\n-forward\nw10\nw10\n"
        "viewpos\n"
        "disconnect\nw10\nquit\n";
    std::ofstream(Dir("client") / "zk1/session.cfg") << script;
    ProcessResult client = RunProcess({VRENK_EXE, "-headless", "-condebug", "-port", port, "-basedir",
                                       Dir("client").string(), "+exec", "session.cfg"},
                                      "", Dir("client").string(), 60);
    std::string log = ReadWholeFile(Dir("client") / "zk1/vconsole.log");
    ASSERT_FALSE(client.timed_out) << client.output << log;
    EXPECT_EQ(client.exit_code, 0) << client.output << log;

    EXPECT_NE(log.find("The Vrenk Hub"), std::string::npos) << "the level's title: " << log;
    std::vector<Viewpos> at = ViewposLines(log);
    ASSERT_EQ(at.size(), 3u) << log;
    EXPECT_NEAR(at[0].x, -384, 2) << log;
    EXPECT_NEAR(at[0].y, -256, 2) << log;
    EXPECT_NEAR(at[0].yaw, 0, 1) << log;
    EXPECT_NEAR(at[1].yaw, 5.5 * 7, 1.5) << "turned by the keys: " << log;
    EXPECT_NEAR(at[1].x, at[0].x, 1) << "turning in place";
    float dx = at[2].x - at[1].x, dy = at[2].y - at[1].y;
    float walked = std::hypot(dx, dy);
    EXPECT_GT(walked, 150) << log;
    EXPECT_NEAR(std::atan2(dy, dx) * 180 / 3.14159265, at[1].yaw, 3) << "along the view: " << log;
    EXPECT_NE(log.find("You got 20 shells"), std::string::npos) << log;

    // The server saw the player come and go.
    EXPECT_NE(server.Output().find("player entered the game"), std::string::npos) << server.Output();
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 0 active", 5)) << server.Output();
    EXPECT_EQ(BadLine(log), "") << log;
    EXPECT_EQ(BadLine(server.Output()), "") << server.Output();
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

// Quick taps of the fire key each fire a shot on a dedicated server: the client's
// frames (10 ms) are shorter than the server's (50 ms), so a press and its release
// often reach the server within one of its frames. Ten taps 0.6 s apart (the
// shotgun fires every 0.5 s) take ten shells.
TEST_F(GameProcess, EveryQuickTapOfTheFireKeyFiresOnADedicatedServer) {
    std::string port = std::to_string(port_);
    BackgroundProcess server(ServerArgs(), Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "start")) << server.Output();
    std::string script =
        std::string(WAIT_ALIASES) +
        "alias tap \"+attack;wait;-attack;w10;w10;w10;w10;w10;w10\"\n"
        "max_fps 100\nhost_framerate 0.01\n"
        "connect 127.0.0.1:" + port + "\n"
        "w100\nw100\n"
        "tap\ntap\ntap\ntap\ntap\ntap\ntap\ntap\ntap\ntap\n"
        "w100\necho taps_done\nw100\nw100\nw100\n"
        "disconnect\nw10\nquit\n";
    std::ofstream(Dir("client") / "zk1/session.cfg") << script;
    fs::path log = Dir("client") / "zk1/vconsole.log";
    BackgroundProcess client({VRENK_EXE, "-headless", "-condebug", "-port", port, "-basedir", Dir("client").string(),
                              "+exec", "session.cfg"},
                             Dir("client") / "out.txt", Dir("client").string());
    bool done = false;
    for (int i = 0; i < 400 && !done; ++i) {
        done = ReadWholeFile(log).find("taps_done") != std::string::npos;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done) << ReadWholeFile(log);
    server.Type("edict 1\n");
    ASSERT_TRUE(server.WaitFor("ammo_shells", 5)) << server.Output();
    std::smatch shells;
    std::string out = server.Output();
    ASSERT_TRUE(std::regex_search(out, shells, std::regex(R"(ammo_shells\s+(\d+))"))) << out;
    EXPECT_EQ(std::stoi(shells[1]), 25 - 10) << "25 shells at the start, one a tap";
    EXPECT_EQ(BadLine(ReadWholeFile(log)), "") << ReadWholeFile(log);
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

}  // namespace

namespace {

// A client started from a terminal (here a pseudo-terminal from script(1)) prints its
// console text there, the colour markup as terminal colours; con_terminal 0 stops it;
// with its output going to a file (as in every other test) it prints nothing.
TEST(ClientTerminal, ConsoleTextReachesTheTerminalUnlessTurnedOff) {
    if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    std::string base = (fs::temp_directory_path() / ("vrenk-terminal-" + std::to_string(getpid()))).string();
    fs::remove_all(base);
    fs::create_directories(base + "/zk1");
    for (const char* name : {"pak0.pak", "game.dat", "maps", "default.cfg"}) {
        fs::create_symlink(std::string(GAME_DIR) + "/" + name, base + "/zk1/" + name);
    }
    auto write = [&](const char* name, const char* text) { std::ofstream(base + "/zk1/" + name) << text; };
    write("vrenk.rc", "stuffcmds\n");
    write("on.cfg", "echo \"&f9000 shown in red &r\"\nquit\n");
    write("off.cfg", "con_terminal 0\necho \"&f9000 not shown &r\"\nquit\n");
    auto in_terminal = [&](const char* script_name) {
        std::string command = std::string(VRENK_EXE) + " -headless -nolan -basedir " + base + " +exec " +
                              script_name;
        return RunProcess({"/usr/bin/env", "-u", "NO_COLOR", "TERM=xterm", "script", "-qec", command, "/dev/null"}, "",
                          base);
    };
    ProcessResult on = in_terminal("on.cfg");
    ASSERT_FALSE(on.timed_out) << on.output;
    EXPECT_NE(on.output.find("Console initialized."), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("\033[38;2;255;0;0mshown in red \033[0m"), std::string::npos) << on.output;
    EXPECT_EQ(on.output.find("&f9000"), std::string::npos);

    ProcessResult off = in_terminal("off.cfg");
    ASSERT_FALSE(off.timed_out) << off.output;
    EXPECT_EQ(off.output.find("not shown"), std::string::npos) << off.output;

    ProcessResult piped = RunProcess({VRENK_EXE, "-headless", "-nolan", "-basedir", base, "+exec", "on.cfg"}, "",
                                     base);
    EXPECT_EQ(piped.output.find("shown in red"), std::string::npos) << piped.output;
    fs::remove_all(base);
}

// The default game declares the rows of the key-binding page: its actions, none of
// the built-in rows it lacks (bots, classes, zoom).
TEST(ClientConfig, TheDefaultGameDeclaresItsKeyPageRows) {
    std::string base = (fs::temp_directory_path() / ("vrenk-bindrows-" + std::to_string(getpid()))).string();
    fs::remove_all(base);
    fs::create_directories(base + "/zk1");
    for (const char* name : {"pak0.pak", "game.dat", "maps", "default.cfg", "vrenk.rc"}) {
        fs::create_symlink(std::string(GAME_DIR) + "/" + name, base + "/zk1/" + name);
    }
    ProcessResult run = RunProcess({VRENK_EXE, "-headless", "-nolan", "-condebug", "-basedir", base, "+bindrow", "+quit"},
                                   "", base);
    ASSERT_FALSE(run.timed_out) << run.output;
    std::string log = ReadWholeFile(base + "/zk1/vconsole.log");
    for (const char* row : {"\"+attack\" \"attack\"", "\"impulse 10\" \"change weapon\"", "\"+jump\" \"jump / swim up\""})
        EXPECT_NE(log.find(row), std::string::npos) << row << log;
    for (const char* missing : {"addbot", "botcam", "menu_misc2", "autozoom", "expertmove", "flymode"})
        EXPECT_EQ(log.find(missing), std::string::npos) << missing << log;
    fs::remove_all(base);
}

// The archived settings of a subsystem that is off (-nosound) are kept in config.cfg
// as read, as they are when it runs.
TEST(ClientConfig, ArchivedSettingsOfASubsystemThatIsOffSurvive) {
    std::string base = (fs::temp_directory_path() / ("vrenk-config-" + std::to_string(getpid()))).string();
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-nosound"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(extra.empty() ? "with sound" : "-nosound");
        fs::remove_all(base);
        fs::create_directories(base + "/zk1");
        for (const char* name : {"pak0.pak", "game.dat", "maps", "default.cfg", "vrenk.rc"}) {
            fs::create_symlink(std::string(GAME_DIR) + "/" + name, base + "/zk1/" + name);
        }
        const char* const kept[] = {"volume \"0.3\"\n", "bgmvolume \"0\"\n", "_snd_mixahead \"0.2\"\n",
                                    "sensitivity \"7\"\n"};
        {
            std::ofstream config(base + "/zk1/config.cfg");
            for (const char* line : kept) config << line;
        }
        std::vector<std::string> argv = {VRENK_EXE, "-headless", "-nolan", "-basedir", base};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"+quit"});
        ProcessResult run = RunProcess(argv, "", base);
        ASSERT_FALSE(run.timed_out) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        std::string config = ReadWholeFile(base + "/zk1/config.cfg");
        for (const char* line : kept) EXPECT_NE(config.find(line), std::string::npos) << line << config;
    }
    fs::remove_all(base);
}

}  // namespace
