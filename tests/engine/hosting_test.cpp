// Hosting a public server with the real engine: signals and exit status, the
// command line's grouping, and the timestamped event log, between a dedicated
// server and headless clients on the build's game directory.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool FileHolds(const fs::path& file, const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (ReadWholeFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

class Hosting : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-hosting-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        port_ = 31000 + static_cast<int>(getpid() % 1000);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // A base directory of its own for one process, holding the shipped game.
    fs::path Side(const std::string& name) {
        fs::path dir = fs::path(base_) / name;
        if (!fs::exists(dir)) game_files::CopyShipped(GAME_DIR, dir / "zk1");
        return dir;
    }
    std::vector<std::string> Server(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {VRENK_EXE, "-dedicated", "-port", std::to_string(port_), "-basedir",
                                         Side("server").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // A headless client that joins the server as `name`, says `chat` once it is
    // in (some hundred frames later), and stays.
    std::unique_ptr<BackgroundProcess> Client(const std::string& name, const std::string& chat) {
        fs::path dir = Side(name);
        std::ofstream(dir / "zk1/session.cfg")
            << "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
            << "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
            << "name " << name << "\nconnect 127.0.0.1:" << port_ << "\nw100\nw100\nw100\nsay " << chat << "\n";
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string>{VRENK_EXE, "-headless", "-condebug", "-port", std::to_string(port_), "-basedir",
                                     dir.string(), "+host_framerate", "0.05", "+exec", "session.cfg"},
            (dir / "out.txt").string(), dir.string());
    }

    std::string base_;
    int port_ = 0;
};

// SIGTERM with two players on: both are told, the server ends with status 0,
// and the event log holds every event of the run in order, ending with the stop.
TEST_F(Hosting, StopSignalEndsAServerInOrderAndTheLogHoldsTheEvents) {
    BackgroundProcess server(Server({"+hostname", "Eco Test Server", "+sv_logfile", "events1.log", "+map", "dm1"}),
                             (fs::path(base_) / "server.txt").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    server.Type("hostname\n");
    EXPECT_TRUE(server.WaitFor("\"hostname\" is \"Eco Test Server\"", 5)) << server.Output();

    auto alice = Client("alice", "hello from alice");
    auto bob = Client("bob", "hi bob here");
    for (const char* who : {"alice", "bob"}) {
        ASSERT_TRUE(server.WaitFor(std::string(who) + " entered the game", 20)) << server.Output();
    }
    // The console of a headless client is its log; the chat reaches the server.
    ASSERT_TRUE(server.WaitFor("alice: hello from alice", 20)) << server.Output();
    ASSERT_TRUE(server.WaitFor("bob: hi bob here", 20)) << server.Output();
    server.Type("kick bob too chatty\n");
    ASSERT_TRUE(FileHolds(Side("bob") / "zk1/vconsole.log", "Kicked by Console: too chatty", 10));
    ASSERT_TRUE(server.WaitFor("Client bob removed", 10)) << server.Output();
    bob.reset();
    bob = Client("bob", "back again");
    // Two players on again: bob rejoined.
    for (int i = 0; i < 200 && Count(server.Output(), "bob entered the game") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Count(server.Output(), "bob entered the game"), 2) << server.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.WaitExit(10), 0) << server.Output();
    for (const char* who : {"alice", "bob"}) {
        EXPECT_TRUE(FileHolds(Side(who) / "zk1/vconsole.log", "Server is shutting down.", 5))
            << who << ":\n" << ReadWholeFile(Side(who) / "zk1/vconsole.log");
    }

    std::string log = ReadWholeFile(Side("server") / "zk1/events1.log");
    std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 2u) << log;
    std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S.*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // Every event of the run, in the order it happened.
    const char* expected[] = {
        " start dedicated server", " map dm1", " join \"alice\" 127.0.0.1:", " join \"bob\" 127.0.0.1:",
        " say alice: hello from alice", " say bob: hi bob here", " kick \"bob\" 127.0.0.1:",
        " leave \"bob\" 127.0.0.1:", " leave \"alice\" 127.0.0.1:", " stop",
    };
    for (const char* event : expected) EXPECT_NE(log.find(event), std::string::npos) << event << " in:\n" << log;
    EXPECT_NE(lines.front().find(" start dedicated server"), std::string::npos) << log;
    EXPECT_LT(log.find(" map dm1"), log.find(" join ")) << log;
    EXPECT_LT(log.find(" kick \"bob\""), log.find(" leave \"bob\"")) << log;
    EXPECT_LT(log.find(" leave \"bob\""), log.rfind(" join \"bob\"")) << "bob came back:\n" << log;
    EXPECT_NE(log.find(" kick \"bob\" 127.0.0.1:"), std::string::npos);
    EXPECT_NE(lines.back().find(" stop"), std::string::npos) << log;
    EXPECT_NE(log.find("by Console: too chatty"), std::string::npos) << log;
}

// Under a service manager (NOTIFY_SOCKET): ready once the start map is in, the
// player count in STATUS= as a player comes and goes, STOPPING on the way out.
TEST_F(Hosting, TheServiceManagerHearsReadinessAndThePlayerCount) {
    std::string path = base_ + "/notify.sock";
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string heard;
    auto hear = [&](const std::string& text, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buffer[512];
        while (heard.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) heard += std::string(buffer, static_cast<size_t>(n)) + "|";
        }
        return heard.find(text) != std::string::npos;
    };
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    BackgroundProcess server(Server({"+map", "dm1"}), (fs::path(base_) / "server.txt").string());
    unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(hear("READY=1\nSTATUS=dm1: 0 of 8 players|", 20)) << heard << server.Output();
    auto alice = Client("alice", "hi");
    EXPECT_TRUE(hear("STATUS=dm1: 1 of 8 players|", 20)) << heard;
    alice.reset();  // gone without a word: the server lets the slot go in time
    server.Type("kick alice\n");
    EXPECT_TRUE(hear("STATUS=dm1: 0 of 8 players|", 20)) << heard;
    EXPECT_EQ(server.Quit(10), 0);
    EXPECT_TRUE(hear("STOPPING=1", 5)) << heard;
    EXPECT_EQ(heard.find("READY=1"), heard.rfind("READY=1")) << "ready once: " << heard;
    close(fd);
}

// IPv6 beside IPv4: a server started with -ip6 takes a headless client that
// connects to [::1], shows its v6 address in `status`, and still takes IPv4.
TEST_F(Hosting, AHeadlessClientJoinsOverIpv6) {
    BackgroundProcess server(Server({"-ip6", "+map", "dm1"}), (fs::path(base_) / "server.txt").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    EXPECT_NE(server.Output().find("UDP over IPv6 on [::]:" + std::to_string(port_)), std::string::npos);
    fs::path dir = Side("six");
    std::ofstream(dir / "zk1/session.cfg") << "name six\nconnect [::1]:" << port_ << "\n";
    BackgroundProcess six({VRENK_EXE, "-headless", "-condebug", "-port", std::to_string(port_ + 1), "-basedir",
                           dir.string(), "+exec", "session.cfg"},
                          (dir / "out.txt").string(), dir.string());
    ASSERT_TRUE(server.WaitFor("six entered the game", 20)) << server.Output();
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("[::1]:", 5)) << server.Output();
    EXPECT_TRUE(FileHolds(dir / "zk1/vconsole.log", "The Arena", 10)) << "the level title came over IPv6";
    auto four = Client("four", "over four");
    EXPECT_TRUE(server.WaitFor("four entered the game", 20)) << server.Output();
    EXPECT_EQ(server.Quit(10), 0);
}

// A dedicated server under a service manager whose start map is missing
// exits with status 1 and says why, so the manager's restart policy applies.
TEST_F(Hosting, AMissingStartMapEndsADedicatedServerWithStatusOne) {
    ProcessResult r = RunProcess(Server({"-nolan", "+sv_logfile", "events2.log", "+map", "nosuchmap"}), "",
                                 Side("server").string(), 30);
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("The start map nosuchmap could not be loaded"), std::string::npos) << r.output;
    std::string log = ReadWholeFile(Side("server") / "zk1/events2.log");
    EXPECT_NE(log.find(" error the start map nosuchmap could not be loaded"), std::string::npos) << log;
}

// SIGHUP reads the command line's +exec scripts again: a setting changed in the
// file since the start takes effect without a restart.
TEST_F(Hosting, HangupReadsTheStartScriptAgain) {
    fs::path cfg = Side("server") / "zk1/server.cfg";
    std::ofstream(cfg) << "fraglimit 10\n";
    BackgroundProcess server(Server({"-nolan", "+exec", "server.cfg", "+map", "dm1"}),
                             (fs::path(base_) / "server.txt").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    std::ofstream(cfg, std::ios::trunc) << "fraglimit 25\n";
    kill(server.pid(), SIGHUP);
    ASSERT_TRUE(server.WaitFor("SIGHUP: reading server.cfg again", 5)) << server.Output();
    server.Type("fraglimit\n");
    EXPECT_TRUE(server.WaitFor("\"fraglimit\" is \"25\"", 5)) << server.Output();
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

}  // namespace
