// The metrics endpoint of a real dedicated server, scraped by Debian's
// prometheus once a second: the player count it stores follows a headless
// client that joins.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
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

// The whole answer (head and body) to "GET path" on 127.0.0.1:port, "" when none.
std::string HttpGet(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // A peer that accepts but stays silent for two seconds makes recv return -1, which ends the
    // read loop; what had arrived by then is still returned.
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    // A refused connection leaves the answer empty, which the tests read as an endpoint that is
    // not open, or not open yet.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Without keep-alive an HTTP/1.0 server closes the connection after its answer, so reading
        // until recv gives 0 collects it whole and no length has to be parsed.
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// Gives each test a fresh directory with separate game copies for server and client, and a block
// of four ports. The processes are locals of the test bodies, so their destructors kill them
// before TearDown removes the directories they write into.
class Metrics : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-metrics-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        // Test programs running side by side get different blocks unless their pids agree modulo
        // 1000. Pid 12345 gives 44000 + 345 * 4 = 45380, so its tests may use 45380 to 45383.
        port_ = 44000 + static_cast<int>(getpid() % 1000) * 4;
        for (const char* side : {"server", "client"}) game_files::CopyShipped(GAME_DIR, fs::path(base_) / side / "zk1");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    std::string base_;
    int port_ = 0;
};

TEST_F(Metrics, PrometheusSeesThePlayerWhoJoins) {
    if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
    int game_port = port_, metrics_port = port_ + 1, prometheus_port = port_ + 2;
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", std::to_string(game_port), "-basedir",
                              (fs::path(base_) / "server").string(), "+sv_metrics_port", std::to_string(metrics_port),
                              "+map", "dm1"},
                             (fs::path(base_) / "server.txt").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();

    std::string page = HttpGet(metrics_port, "/metrics");
    EXPECT_NE(page.find("HTTP/1.0 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("text/plain; version=0.0.4"), std::string::npos) << page;
    // Entries ending in a newline pin the value as well: "vrenk_players 0.5" would not match the
    // first. Those ending in a space check just the name, since their values vary from run to run.
    for (const char* line : {"vrenk_players 0\n", "vrenk_max_players 8\n", "vrenk_map_info{map=\"dm1\"} 1\n",
                             "vrenk_frame_seconds{quantile=\"0.99\"} ", "# TYPE vrenk_bytes_received_total counter\n",
                             "vrenk_datagrams_sent_total ", "vrenk_packets_dropped_total ",
                             "vrenk_packets_duplicated_total ", "vrenk_edicts_in_use ", "vrenk_uptime_seconds "}) {
        EXPECT_NE(page.find(line), std::string::npos) << line << " in:\n" << page;
    }
    EXPECT_NE(HttpGet(metrics_port, "/other").find("404 Not Found"), std::string::npos);

    fs::path config = fs::path(base_) / "prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                          << "scrape_configs:\n  - job_name: vrenk\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << metrics_port << "']\n";
    BackgroundProcess prometheus({"/usr/bin/prometheus", "--config.file=" + config.string(),
                                  "--storage.tsdb.path=" + (fs::path(base_) / "tsdb").string(),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                                 (fs::path(base_) / "prometheus.txt").string(), base_);
    // The stored player count, "" until prometheus has one.
    auto players = [&] {
        std::string answer = HttpGet(prometheus_port, "/api/v1/query?query=vrenk_players");
        size_t at = answer.find("\"value\":[");
        if (at == std::string::npos) return std::string();
        // The sample is a pair of time and quoted value. In "value":[12.5,"1"] the search stops at
        // the comma, quote + 2 is the digit and end is the closing quote one further, so the
        // length is 1 and the result "1". A missing opening quote makes end npos too, so one check
        // covers both.
        size_t quote = answer.find(",\"", at);
        size_t end = quote == std::string::npos ? quote : answer.find('"', quote + 2);
        return end == std::string::npos ? std::string() : answer.substr(quote + 2, end - quote - 2);
    };
    std::string seen;
    // Waits, for 30 seconds of sleep at most, until a 0 has been stored. Without this the later 1
    // could be the first value ever scraped and would not show that the count changed.
    for (int i = 0; i < 300 && seen != "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = players();
    }
    ASSERT_EQ(seen, "0") << ReadWholeFile(fs::path(base_) / "prometheus.txt").substr(0, 3000);

    fs::path client = fs::path(base_) / "client";
    std::ofstream(client / "zk1/session.cfg") << "connect 127.0.0.1:" << game_port << "\n";
    BackgroundProcess player({VRENK_EXE, "-headless", "-port", std::to_string(port_ + 3), "-basedir", client.string(),
                              "+exec", "session.cfg"},
                             (fs::path(base_) / "client.txt").string(), client.string());
    ASSERT_TRUE(server.WaitFor("entered the game", 20)) << server.Output();
    // The join reaches the query through the next scrape, up to a second later, so the old 0 may
    // be read a few times first.
    for (int i = 0; i < 300 && seen != "1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = players();
    }
    EXPECT_EQ(seen, "1") << "prometheus stores the player who joined";
    EXPECT_EQ(server.Quit(10), 0);
}

// A port that is no port (too large for an int too) is refused with a message
// and nothing listens; a good one typed next is opened.
TEST_F(Metrics, PortsOutOfRangeAreRefused) {
    int game_port = port_, metrics_port = port_ + 1;
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", std::to_string(game_port), "-basedir",
                              (fs::path(base_) / "server").string(), "+map", "dm1"},
                             (fs::path(base_) / "server.txt").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    // The cases overflow an int in both directions, pass the largest port 65535 by one, go below
    // zero, and have a fraction. WaitFor searches the whole output so far, so the value in each
    // message is what keeps an earlier refusal from counting for a later one.
    for (const char* bad : {"99999999999", "-99999999999", "65536", "-1", "1.5"}) {
        server.Type(std::string("sv_metrics_port ") + bad + "\n");
        EXPECT_TRUE(server.WaitFor(std::string("sv_metrics_port: ") + bad + " is not a port", 5)) << server.Output();
    }
    EXPECT_EQ(HttpGet(metrics_port, "/metrics"), "");
    server.Type("sv_metrics_port " + std::to_string(metrics_port) + "\n");
    std::string page;
    // The typed line takes effect when the server gets to its console input, so an empty answer is
    // retried for about five seconds.
    for (int i = 0; i < 50 && page.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page = HttpGet(metrics_port, "/metrics");
    }
    EXPECT_NE(page.find("vrenk_players 0\n"), std::string::npos) << page;
    EXPECT_EQ(server.Quit(10), 0);
}

}  // namespace
