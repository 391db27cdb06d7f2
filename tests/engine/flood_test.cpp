// A dedicated server of the default game under a control-packet flood: junk
// requests at 1,000 a second and a burst of 1,000 connect requests from 250
// source ports that never answer. A headless client that connects meanwhile
// must be in the game within 5 seconds.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A control packet: the header word (control flag and length), then the bytes.
std::vector<uint8_t> Control(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> p = {0x80, 0x00, 0x00, static_cast<uint8_t>(4 + body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> Request(uint8_t command, const char* game) {
    std::vector<uint8_t> body = {command};
    body.insert(body.end(), game, game + std::strlen(game) + 1);
    body.push_back(3);  // protocol version
    return Control(body);
}

class UdpSender {
public:
    UdpSender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpSender() {
        if (fd_ >= 0) close(fd_);
    }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    bool ok() const { return fd_ >= 0; }
    void Send(const std::vector<uint8_t>& p, int port) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int fd_;
};

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(Flood, AClientJoinsWithinFiveSecondsUnderJunkAndHalfOpenConnects) {
    std::string pattern = (fs::temp_directory_path() / "vrenk-flood-XXXXXX").string();
    fs::path base = mkdtemp(pattern.data());
    for (const char* side : {"server", "client"}) game_files::CopyShipped(GAME_DIR, base / side / "zk1");
    int port = 31000 + static_cast<int>(getpid() % 1000);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", std::to_string(port), "-basedir",
                              (base / "server").string(), "+map", "start"},
                             base / "server" / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "start")) << server.Output();

    // Junk at 1,000 packets a second: info requests for another game.
    std::atomic<bool> stop{false};
    std::thread junk([&] {
        UdpSender sender;
        std::vector<uint8_t> packet = Request(0x02, "OTHERGAME");
        double next = Seconds();
        while (!stop) {
            sender.Send(packet, port);
            next += 0.001;
            double wait = next - Seconds();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    });
    // The burst: 1,000 connect requests from 250 ports, none of which will answer.
    std::vector<std::unique_ptr<UdpSender>> burst;
    for (int i = 0; i < 250; ++i) burst.push_back(std::make_unique<UdpSender>());
    for (int round = 0; round < 4; ++round) {
        for (auto& b : burst) b->Send(Request(0x01, "VRENK"), port);
    }

    std::ofstream(base / "client" / "zk1" / "join.cfg") << "host_framerate 0.05\nconnect 127.0.0.1:" << port << "\n";
    double start = Seconds();
    BackgroundProcess client({VRENK_EXE, "-headless", "-port", std::to_string(port + 1), "-basedir",
                              (base / "client").string(), "+exec", "join.cfg"},
                             base / "client" / "out.txt");
    bool joined = server.WaitFor("entered the game", 5.0);
    double took = Seconds() - start;
    stop = true;
    junk.join();
    EXPECT_TRUE(joined) << "after " << took << " s\nserver:\n" << server.Output() << "\nclient:\n" << client.Output();
    EXPECT_LT(took, 5.0);
    RecordProperty("join_seconds", std::to_string(took));
    client.Quit(5);
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
    std::error_code ec;
    fs::remove_all(base, ec);
}

}  // namespace
