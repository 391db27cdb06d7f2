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
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A server beside the test: console input through a pipe, output into a file.
class Server {
public:
    Server(const std::vector<std::string>& argv, const fs::path& output) : output_(output) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in[0], STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(in[0]);
            close(in[1]);
            close(out);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        input_ = in[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) close(input_);
    }
    void Type(const std::string& text) {
        ssize_t ignored = write(input_, text.data(), text.size());
        (void)ignored;
    }
    std::string Output() const { return ReadFile(output_); }
    bool WaitFor(const std::string& text, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int Quit(double seconds) {
        Type("quit\n");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    fs::path output_;
};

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

    std::string base_;
    int port_ = 0;
};

TEST_F(GameProcess, HeadlessClientTurnsWalksAndPicksUpShellsOnADedicatedServer) {
    std::string port = std::to_string(port_);
    Server server({VRENK_EXE, "-dedicated", "-port", port, "-basedir", Dir("server").string(), "+map", "start"},
                  Dir("server") / "out.txt");
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        server.Type("status\n");
        up = server.WaitFor("map:     start", 0.1);
    }
    ASSERT_TRUE(up) << server.Output();

    // A dedicated server of several players plays deathmatch: the player
    // starts on the hub's deathmatch spot (-384 -256) facing east. Six frames
    // of +left at 140 degrees a second and 0.05 s a frame (the first frame
    // counts half) face the shells at (-224 -128); a walk that way runs over them.
    std::string script =
        "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
        "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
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
    std::string log = ReadFile(Dir("client") / "zk1/vconsole.log");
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

}  // namespace
