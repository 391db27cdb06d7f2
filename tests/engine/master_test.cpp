// Internet listing between real processes: vrenk-master, dedicated servers that
// send it heartbeats, and a headless client's internet search; and a fake
// master (the test itself) whose answers are forged or oversized.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Master : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-master-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        port_ = 40000 + static_cast<int>(getpid() % 1000) * 4;
    }
    void TearDown() override {
        servers_.clear();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path Dir(const std::string& name) {
        fs::path dir = fs::path(base_) / name;
        if (!fs::exists(dir)) game_files::CopyShipped(GAME_DIR, dir / "zk1");
        return dir;
    }
    BackgroundProcess& Server(const std::string& name, int port, const std::string& map, int master_port) {
        servers_.push_back(std::make_unique<BackgroundProcess>(
            std::vector<std::string>{VRENK_EXE, "-dedicated", "4", "-port", std::to_string(port), "-basedir",
                                     Dir(name).string(), "+hostname", name, "+sv_master_interval", "1",
                                     "+sv_master1", "127.0.0.1:" + std::to_string(master_port), "+map", map},
            (fs::path(base_) / (name + ".txt")).string()));
        return *servers_.back();
    }
    // A headless client's internet search of the master at `master_port`: its console log.
    std::string Search(int master_port, const std::string& extra = "") {
        fs::path dir = Dir("client");
        fs::remove(dir / "zk1/vconsole.log");
        std::ofstream(dir / "zk1/session.cfg")
            << "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
            << "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
            << "sv_master1 \"127.0.0.1:" << master_port << "\"\n" << extra
            << "slist internet\nw100\nw100\nw100\nw100\nquit\n";
        ProcessResult r = RunProcess({VRENK_EXE, "-headless", "-condebug", "-port", std::to_string(port_ + 3),
                                      "-basedir", dir.string(), "+exec", "session.cfg"},
                                     "", dir.string(), 60);
        EXPECT_FALSE(r.timed_out) << r.output;
        return ReadWholeFile(dir / "zk1/vconsole.log");
    }

    std::string base_;
    int port_ = 0;
    std::vector<std::unique_ptr<BackgroundProcess>> servers_;
};

// Two servers listed with their maps and player counts; one stops and is gone
// from the list once its entry expires.
TEST_F(Master, TheInternetSearchListsTheServersAMasterKnows) {
    int master_port = port_;
    BackgroundProcess master({VRENK_MASTER, "--address", "127.0.0.1", "--port", std::to_string(master_port),
                              "--expire", "3"},
                             (fs::path(base_) / "master.txt").string());
    ASSERT_TRUE(master.WaitFor("listening", 5)) << master.Output();
    BackgroundProcess& alpha = Server("alpha", port_ + 1, "dm1", master_port);
    BackgroundProcess& bravo = Server("bravo", port_ + 2, "start", master_port);
    ASSERT_TRUE(ServerRunsLevel(alpha, "dm1")) << alpha.Output();
    ASSERT_TRUE(ServerRunsLevel(bravo, "start")) << bravo.Output();
    ASSERT_TRUE(master.WaitFor("listed: alpha on dm1", 10)) << master.Output();
    ASSERT_TRUE(master.WaitFor("listed: bravo on start", 10)) << master.Output();

    std::string log = Search(master_port);
    EXPECT_NE(log.find("alpha           dm1              0/ 4 127.0.0.1:" + std::to_string(port_ + 1)), std::string::npos)
        << log;
    EXPECT_NE(log.find("bravo           start            0/ 4 127.0.0.1:" + std::to_string(port_ + 2)),
              std::string::npos)
        << log;

    EXPECT_EQ(bravo.Quit(10), 0);
    ASSERT_TRUE(master.WaitFor("127.0.0.1:" + std::to_string(port_ + 2) + " expired", 15)) << master.Output();
    log = Search(master_port);
    EXPECT_NE(log.find("alpha           dm1"), std::string::npos) << log;
    EXPECT_EQ(log.find("bravo"), std::string::npos) << log;
}

// The test plays the master: a list from another address is refused, a list
// with more servers than a search asks is cut with a message, and a malformed
// one is refused; the client runs on.
TEST_F(Master, ForgedAndOversizedMasterAnswersAreRefused) {
    int fake_port = port_;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int forger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fake_port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::thread fake([&] {
        char buffer[2048];
        sockaddr_in client = {};
        for (int i = 0; i < 100; ++i) {
            socklen_t len = sizeof client;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &len);
            if (n > 4 && std::string(buffer + 4, static_cast<size_t>(n - 4)).rfind("getservers", 0) == 0) break;
        }
        auto entry = [](int i) {
            std::string e = "\\";
            uint8_t bytes[6] = {127, 0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>((40000 + i) >> 8),
                                static_cast<uint8_t>((40000 + i) & 255)};
            return e + std::string(reinterpret_cast<char*>(bytes), 6);
        };
        auto send_from = [&](int sock, const std::string& text) {
            std::string packet = "\xff\xff\xff\xff" + text;
            sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        };
        send_from(forger, "getserversResponse" + entry(250) + "\\EOT");
        send_from(fd, "getserversResponse" + entry(1) + "\\x\\EOT");  // a broken entry
        std::string many = "getserversResponse";
        for (int i = 0; i < 180; ++i) many += entry(i);
        send_from(fd, many + "\\EOT");
    });
    std::string log = Search(fake_port);
    fake.join();
    close(fd);
    close(forger);
    EXPECT_NE(log.find("which is no master, was refused"), std::string::npos) << log;
    EXPECT_NE(log.find("a malformed server list from 127.0.0.1:" + std::to_string(fake_port) + " was refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("more servers listed than fit; the first 64 are asked"), std::string::npos) << log;
    EXPECT_NE(log.find("No servers found on the masters."), std::string::npos) << log;
}

// A master flooded with heartbeats from one address, and sent heartbeats that
// never answer its challenge, still lists a real server; a name that does not
// resolve leaves the server running.
TEST_F(Master, HeartbeatFloodsAndUnknownMastersLeaveEveryoneRunning) {
    int master_port = port_;
    BackgroundProcess master({VRENK_MASTER, "--address", "127.0.0.1", "--port", std::to_string(master_port)},
                             (fs::path(base_) / "master.txt").string());
    ASSERT_TRUE(master.WaitFor("listening", 5)) << master.Output();
    int flood = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(master_port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const std::string beat = "\xff\xff\xff\xffheartbeat zk1\n";
    // Heartbeats from as many other ports of the server's address as one address
    // may have listed, none answering the master's challenge: they fill no place.
    // (Sent again every second, so that they keep waiting while the server starts.)
    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(socket(AF_INET, SOCK_DGRAM, 0));
        sendto(silent.back(), beat.data(), beat.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    struct Beats {
        std::atomic<bool> on{true};
        std::thread thread;
        void Stop() {
            on = false;
            if (thread.joinable()) thread.join();
        }
        ~Beats() { Stop(); }
    } beats;
    beats.thread = std::thread([&] {
        while (beats.on) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (int fd : silent) sendto(fd, beat.data(), beat.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    });
    for (int i = 0; i < 5000; ++i) sendto(flood, beat.data(), beat.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(flood);

    BackgroundProcess& alpha = Server("alpha", port_ + 1, "dm1", master_port);
    ASSERT_TRUE(ServerRunsLevel(alpha, "dm1")) << alpha.Output();
    EXPECT_TRUE(master.WaitFor("listed: alpha on dm1", 10)) << master.Output();
    EXPECT_NE(Search(master_port).find("alpha           dm1"), std::string::npos);
    beats.Stop();
    for (int fd : silent) close(fd);

    alpha.Type("sv_master2 no.such.master.invalid\n");
    EXPECT_TRUE(alpha.WaitFor("sv_master2: cannot find the master no.such.master.invalid", 10)) << alpha.Output();
    EXPECT_TRUE(ServerRunsLevel(alpha, "dm1"));
    EXPECT_EQ(alpha.Quit(10), 0);
}

}  // namespace
