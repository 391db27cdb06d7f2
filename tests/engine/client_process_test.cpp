// Network games between real processes: a dedicated server and headless clients
// (`-headless`: no window, GL or sound) over UDP and over IPX (carried in loopback
// datagrams on this system). Clients sign on, run forward, find the server with
// `slist` (its list line with the map and the player count) and disconnect; a
// recorded demo plays back as a time demo; one game runs on the default port.
// The clients' console goes to vconsole.log (-condebug).
#include "common/common.h"
#include "engine/process.h"
#include "render/model_files.h"
#include "common/protocol.h"
#include "vrenkc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}


// One second of the client's frames at the default 80 frames per second is
// 80 waits; the aliases keep the scripts readable.
constexpr const char* WAIT_ALIASES =
    "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
    "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n";

class ClientProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Searches and connects broadcast; only the loopback broadcast may be used.
        const char* broadcast = getenv("VRENK_BROADCAST");
        ASSERT_TRUE(broadcast && std::strncmp(broadcast, "127.", 4) == 0)
            << "VRENK_BROADCAST must name a loopback broadcast address (127.255.255.255), and the test must run "
               "in a network namespace of its own (scripts/test.sh)";
        std::string pattern = (fs::temp_directory_path() / "vrenk-client-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        vrenkc::Options options;
        options.layout = vrenkc::Layout::Enhanced;
        vrenkc::Result r = vrenkc::Compile({{"game.vr", ReadWholeFile(std::string(LEVEL_TEST_PROGRAMS) + "/game.vr")}},
                                           options);
        ASSERT_TRUE(r.ok) << r.error.Format();
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        for (const char* side : {"server", "client"}) {
            fs::path zk1 = fs::path(base_) / side / "zk1";
            std::string wad = "WAD2" + std::string(8, '\0');
            int32_t ofs = 12;
            std::memcpy(&wad[8], &ofs, 4);
            WriteFile(zk1 / "gfx.wad", wad);
            WriteFile(zk1 / "maps/world.bsp", ReadWholeFile(std::string(LEVEL_TEST_MAPS) + "/world.bsp"));
            WriteFile(zk1 / "game.dat", std::string(r.image.begin(), r.image.end()));
            WriteFile(zk1 / "progs/player.mdl", std::string(mdl.begin(), mdl.end()));
            // The client loads the lightning beam's segments at start.
            for (const char* bolt : {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl"})
                WriteFile(zk1 / bolt, std::string(mdl.begin(), mdl.end()));
            WriteFile(zk1 / "vrenk.rc", "stuffcmds\n");
        }
        // The client side loads the palette and colour map even without a window.
        fs::path client = fs::path(base_) / "client/zk1";
        std::string palette(768, '\0');
        for (int i = 0; i < 768; ++i) palette[static_cast<size_t>(i)] = static_cast<char>(i / 3);
        WriteFile(client / "gfx/palette.lmp", palette);
        std::string colormap(64 * 256 + 1, '\0');
        for (int i = 0; i < 64 * 256; ++i) colormap[static_cast<size_t>(i)] = static_cast<char>(i & 255);
        WriteFile(client / "gfx/colormap.lmp", colormap);
        // A port of its own, so that parallel runs in one network namespace do not
        // meet. The IPX accept socket travels on UDP port + 4096: both stay below
        // the system's ephemeral ports (32768 up), which other sockets take at random.
        port_ = 27000 + static_cast<int>(getpid() % 1600);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path Dir(const char* side) const { return fs::path(base_) / side; }
    std::string Log() const { return ReadWholeFile(Dir("client") / "zk1/vconsole.log"); }
    std::string base_;
    int port_ = 0;
};

// The horizontal speeds of the player in the client data of every block of a
// demo, read with the engine's own message readers.
std::vector<float> DemoSpeeds(const std::string& file) {
    std::vector<float> speeds;
    size_t pos = file.find('\n');
    if (pos == std::string::npos) return speeds;
    ++pos;
    static std::vector<uint8_t> block(MAX_MSGLEN);
    static ServerMessage m;
    static ServerInfo info;
    while (file.size() - pos >= 16) {
        int32_t length;
        std::memcpy(&length, &file[pos], 4);
        pos += 16;
        if (length < 0 || length > MAX_MSGLEN || file.size() - pos < static_cast<size_t>(length)) break;
        std::memcpy(block.data(), &file[pos], static_cast<size_t>(length));
        pos += static_cast<size_t>(length);
        net_received = {0, 0, block.data(), MAX_MSGLEN, length};
        MSG_StartReading();
        while (PROTO_ReadServerMessage(&m, &info) == 1) {
            if (m.code == svc_clientdata)
                speeds.push_back(16.0f * std::hypot(static_cast<float>(m.client_data.velocity[0]),
                                                    static_cast<float>(m.client_data.velocity[1])));
        }
    }
    net_received = SizeBuffer{};
    return speeds;
}

// The view entity's origin from each "Viewpos: (x y z) p y r" line of the log.
std::vector<std::vector<float>> Viewpos(const std::string& log) {
    std::vector<std::vector<float>> at;
    std::regex line(R"(Viewpos: \((-?\d+) (-?\d+) (-?\d+)\))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        at.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3])});
    return at;
}

// The lines of the search list that `slist` printed first after `from`: those
// between the header and "== end list ==" (none when nothing was found).
std::vector<std::string> ListedServers(const std::string& log, size_t from = 0) {
    std::vector<std::string> lines;
    const std::string header = "Server          Map             Users\n--------------- --------------- -----\n";
    size_t at = log.find(header, from);
    if (at == std::string::npos) return lines;
    at += header.size();
    for (;;) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) return lines;
        std::string line = log.substr(at, end - at);
        if (line == "== end list ==" || line == "No Vrenk servers found.") return lines;
        lines.push_back(line);
        at = end + 1;
    }
}

// Waits until the file holds `text`; false after `seconds`.
bool FileHolds(const fs::path& path, const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadWholeFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(ClientProcess, HeadlessClientPlaysOnADedicatedServerOverUdpAndItsDemoPlaysBack) {
    std::string port = std::to_string(port_);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", port, "-basedir", Dir("server").string(), "+map", "world"},
                      Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();

    std::string session = std::string(WAIT_ALIASES) +
                          "record session\n"
                          "connect 127.0.0.1:" + port + "\n"
                          "w100\nw100\nw100\n"
                          "viewpos\n"
                          "+forward\n"
                          "w100\n"
                          "-forward\n"
                          "w10\nw10\n"
                          "viewpos\n"
                          "slist\n"
                          "w100\nw100\n"
                          "disconnect\n"
                          "w10\n"
                          "quit\n";
    WriteFile(Dir("client") / "zk1/session.cfg", session);
    ProcessResult client = RunProcess({VRENK_EXE, "-headless", "-condebug", "-port", port, "-basedir",
                                       Dir("client").string(), "+exec", "session.cfg"},
                                      "", Dir("client").string(), 60);
    std::string log = Log();
    ASSERT_FALSE(client.timed_out) << client.output << log;
    EXPECT_EQ(client.exit_code, 0) << client.output << log;
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;

    // Signed on: the server greeted the player, and the view moved while +forward was held.
    EXPECT_NE(log.find("VERSION 1.09 SERVER"), std::string::npos) << log;
    EXPECT_NE(server.Output().find("player entered the game"), std::string::npos) << server.Output();
    std::vector<std::vector<float>> at = Viewpos(log);
    ASSERT_EQ(at.size(), 2u) << log;
    float moved = std::hypot(at[1][0] - at[0][0], at[1][1] - at[0][1]);
    // About 1.25 s of frames at cl_forwardspeed 200; the frames' real length
    // varies with the machine's load, and the east wall stops the run at 496.
    EXPECT_GT(moved, 120) << log;
    EXPECT_LE(moved, 500) << log;

    // slist found the server on this machine.
    size_t list = log.find("Looking for Vrenk servers...\n");
    ASSERT_NE(list, std::string::npos) << log;
    EXPECT_NE(log.find("world", list), std::string::npos) << log;
    EXPECT_NE(log.find("== end list ==", list), std::string::npos) << log;

    // The player left: the server dropped the slot.
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 0 active", 5)) << server.Output();
    EXPECT_EQ(server.Quit(10), 0) << server.Output();

    // The demo: written on disconnect, then played as a time demo by a new client.
    ASSERT_TRUE(fs::exists(Dir("client") / "zk1/session.dem")) << log;
    EXPECT_GT(fs::file_size(Dir("client") / "zk1/session.dem"), 1000u);
    // The server ran the player at cl_forwardspeed: the client data it sent (and
    // the demo kept) holds the speed in steps of 16 on the wire.
    std::vector<float> speeds = DemoSpeeds(ReadWholeFile(Dir("client") / "zk1/session.dem"));
    ASSERT_GT(speeds.size(), 50u);
    float fastest = *std::max_element(speeds.begin(), speeds.end());
    EXPECT_GE(fastest, 200 - 16) << "cl_forwardspeed reached";
    EXPECT_LE(fastest, 200 + 16) << "and not exceeded";
    long running = std::count_if(speeds.begin(), speeds.end(), [](float v) { return v >= 184; });
    EXPECT_GE(running, 10) << "for most of the second (20 blocks a second)";
    WriteFile(Dir("client") / "zk1/play.cfg", std::string(WAIT_ALIASES) + "timedemo session\nw100\nw100\nw100\nw100\nquit\n");
    fs::remove(Dir("client") / "zk1/vconsole.log");
    ProcessResult play = RunProcess({VRENK_EXE, "-headless", "-condebug", "-nolan", "-basedir",
                                     Dir("client").string(), "+exec", "play.cfg"},
                                    "", Dir("client").string(), 60);
    std::string played = Log();
    ASSERT_FALSE(play.timed_out) << play.output << played;
    EXPECT_EQ(play.exit_code, 0) << play.output << played;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(played, m, std::regex(R"((\d+) frames \d+\.\d{7} seconds \d+\.\d{7} fps\n)")))
        << played;
    EXPECT_GT(std::stoi(m[1]), 40) << "about five seconds of 20 blocks a second" << played;
}

// A full server that is slow to run its frame reads a leaving player's goodbye
// and their new connect request in the same frame, the request first: the
// request waits for the slot instead of being refused as full. The server is
// stopped while the player leaves and asks again, so both wait for one frame.
TEST_F(ClientProcess, APlayerRejoiningAFullBusyServerGetsTheirSlotBack) {
    std::string port = std::to_string(port_);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "2", "-port", port, "-basedir", Dir("server").string(), "+map",
                              "world"},
                             Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();
    fs::copy(Dir("client"), Dir("client2"), fs::copy_options::recursive);
    const std::string hold = std::string(WAIT_ALIASES) + "alias hold \"w10;exec hold.cfg\"\n";
    WriteFile(Dir("client") / "zk1/hold.cfg", "hold\n");
    WriteFile(Dir("client") / "zk1/stay.cfg", hold + "name stayer\nconnect 127.0.0.1:" + port + "\nhold\n");
    WriteFile(Dir("client2") / "zk1/hold.cfg", "hold\n");
    WriteFile(Dir("client2") / "zk1/rejoin.cfg", hold + "name rejoiner\nconnect 127.0.0.1:" + port + "\nhold\n");
    BackgroundProcess stayer({VRENK_EXE, "-headless", "-condebug", "-port", port, "-basedir", Dir("client").string(),
                              "+exec", "stay.cfg"},
                             Dir("client") / "out.txt");
    BackgroundProcess rejoiner({VRENK_EXE, "-headless", "-condebug", "-port", port, "-basedir",
                                Dir("client2").string(), "+exec", "rejoin.cfg"},
                               Dir("client2") / "out.txt");
    ASSERT_TRUE(server.WaitFor("stayer entered the game", 30)) << server.Output();
    ASSERT_TRUE(server.WaitFor("rejoiner entered the game", 30)) << server.Output();

    const fs::path log = Dir("client2") / "zk1/vconsole.log";
    // Past the seconds in which a repeated request is taken for a lost reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    WriteFile(Dir("client2") / "zk1/again.cfg", "disconnect\nwait\nconnect 127.0.0.1:" + port +
                                                    "\nw100\necho back in\nexec quit.cfg\n");
    WriteFile(Dir("client2") / "zk1/quit.cfg", "disconnect\nw10\nquit\n");
    fs::rename(Dir("client2") / "zk1/again.cfg", Dir("client2") / "zk1/hold.cfg");
    // The second "trying...": the new request is on its way.
    bool asked = false;
    for (int i = 0; i < 400 && !asked; ++i) {
        std::string text = ReadWholeFile(log);
        size_t first = text.find("trying...");
        asked = first != std::string::npos && text.find("trying...", first + 1) != std::string::npos;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(server.pid(), SIGCONT);
    ASSERT_TRUE(asked) << ReadWholeFile(log);
    EXPECT_EQ(rejoiner.Quit(30), 0) << ReadWholeFile(log);
    std::string text = ReadWholeFile(log);
    EXPECT_EQ(text.find("Server is full"), std::string::npos) << text;
    EXPECT_EQ(text.find("Host_Error"), std::string::npos) << text;
    EXPECT_NE(text.find("back in"), std::string::npos) << text;
    std::string out = server.Output();
    size_t first = out.find("rejoiner entered the game");
    EXPECT_NE(out.find("rejoiner entered the game", first + 1), std::string::npos) << out;
    WriteFile(Dir("client") / "zk1/hold.cfg", "disconnect\nw10\nquit\n");
    EXPECT_EQ(stayer.Quit(30), 0);
}

TEST_F(ClientProcess, SlistFindsTheServerOverIpxAlone) {
    // Without UDP the search runs on the IPX driver only (carried in loopback
    // datagrams on this system) and still finds the server of this machine.
    std::string port = std::to_string(port_);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", port, "-basedir", Dir("server").string(), "+map", "world"},
                      Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();
    ASSERT_NE(server.Output().find("ipx:     "), std::string::npos) << "the server's IPX driver runs";
    WriteFile(Dir("client") / "zk1/search.cfg", std::string(WAIT_ALIASES) + "slist\nw100\nw100\nw100\nquit\n");
    ProcessResult client = RunProcess({VRENK_EXE, "-headless", "-condebug", "-noudp", "-port", port, "-basedir",
                                       Dir("client").string(), "+exec", "search.cfg"},
                                      "", Dir("client").string(), 60);
    std::string log = Log();
    ASSERT_FALSE(client.timed_out) << log;
    EXPECT_EQ(client.exit_code, 0) << log;
    EXPECT_EQ(log.find("UDP/IP sockets initialized"), std::string::npos) << log;
    size_t list = log.find("Looking for Vrenk servers...\n");
    ASSERT_NE(list, std::string::npos) << log;
    EXPECT_NE(log.find(" world ", list), std::string::npos) << log;
    EXPECT_NE(log.find("== end list ==", list), std::string::npos) << log;
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

// The search asks on the port the client has now: set by -port, by +port on the
// command line or by the console's `port` before the search, it finds the server.
TEST_F(ClientProcess, SlistSearchesOnThePortSetWhileRunning) {
    std::string port = std::to_string(port_);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", port, "-basedir", Dir("server").string(), "+map", "world"},
                      Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();
    struct Case {
        const char* how;
        std::vector<std::string> args;
        std::string script;
    };
    const std::string search = std::string(WAIT_ALIASES) + "slist\nw100\nw100\nw100\nquit\n";
    const Case cases[] = {
        {"-port", {"-port", port}, search},
        {"+port", {"+port", port}, search},
        {"the console's port", {}, "port " + port + "\n" + search},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(Dir("client") / "zk1/vconsole.log");
        WriteFile(Dir("client") / "zk1/search.cfg", c.script);
        std::vector<std::string> argv = {VRENK_EXE, "-headless", "-condebug", "-basedir", Dir("client").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"+exec", "search.cfg"});
        ProcessResult client = RunProcess(argv, "", Dir("client").string(), 60);
        std::string log = Log();
        ASSERT_FALSE(client.timed_out) << log;
        std::vector<std::string> listed = ListedServers(log);
        ASSERT_EQ(listed.size(), 1u) << log;
        EXPECT_NE(listed[0].find("world"), std::string::npos) << listed[0];
    }
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

TEST_F(ClientProcess, IpxGameJoinedFromTheSearchListWhileASecondClientSeesThePlayerCounted) {
    // The player's client has IPX alone: it finds the server with slist, joins
    // it by the name listed, runs forward and stays until the test lets it go
    // (it runs hold.cfg over and over until the test replaces it). Meanwhile a
    // second client searches on both drivers and lists the server with its map
    // and one player of eight, once from each driver.
    std::string port = std::to_string(port_);
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-port", port, "-basedir", Dir("server").string(), "+hostname",
                       "vrenk1", "+map", "world"},
                      Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();
    fs::copy(Dir("client"), Dir("searcher"), fs::copy_options::recursive);

    fs::path zk1 = Dir("client") / "zk1";
    WriteFile(zk1 / "hold.cfg", "hold\n");
    WriteFile(zk1 / "session.cfg", std::string(WAIT_ALIASES) +
                                       "slist\n"
                                       "w100\nw100\n"
                                       "connect vrenk1\n"
                                       "w100\nw100\nw100\n"
                                       "viewpos\n"
                                       "+forward\n"
                                       "w100\n"
                                       "-forward\n"
                                       "w10\nw10\n"
                                       "viewpos\n"
                                       "echo holding\n"
                                       "alias hold \"w10;exec hold.cfg\"\n"
                                       "hold\n");
    BackgroundProcess player({VRENK_EXE, "-headless", "-condebug", "-noudp", "-port", port, "-basedir",
                       Dir("client").string(), "+exec", "session.cfg"},
                      Dir("client") / "out.txt");
    ASSERT_TRUE(server.WaitFor("player entered the game", 30)) << server.Output() << Log();
    ASSERT_TRUE(FileHolds(zk1 / "vconsole.log", "holding", 30)) << Log();

    // The server has the player on an IPX connection (network:node:socket).
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 1 active (8 max)", 5)) << server.Output();
    std::string status = server.Output();
    EXPECT_TRUE(std::regex_search(status.substr(status.rfind("players: 1 active")),
                                  std::regex(R"(#1  player .*\n   [0-9a-f]{8}:[0-9a-f]{12}:\d+\n)")))
        << status;

    WriteFile(Dir("searcher") / "zk1/search.cfg", std::string(WAIT_ALIASES) + "slist\nw100\nw100\nw100\nquit\n");
    // -ip: a UDP search from an address of its own, or the server's reply would
    // come from this client's own host and be passed over.
    ProcessResult search = RunProcess({VRENK_EXE, "-headless", "-condebug", "-ip", "127.0.0.5", "-port", port,
                                       "-basedir", Dir("searcher").string(), "+exec", "search.cfg"},
                                      "", Dir("searcher").string(), 60);
    std::string searched = ReadWholeFile(Dir("searcher") / "zk1/vconsole.log");
    EXPECT_FALSE(search.timed_out) << searched;
    EXPECT_EQ(search.exit_code, 0) << search.output << searched;

    // Let the player go: disconnect and quit.
    WriteFile(zk1 / "release.cfg", "disconnect\nw10\nquit\n");
    fs::rename(zk1 / "release.cfg", zk1 / "hold.cfg");
    EXPECT_EQ(player.Quit(30), 0) << Log();
    std::string log = Log();
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;

    // The search list: the server found over UDP and over IPX, the second of the
    // same name renamed (a last character above '8' gets a '0' appended,
    // otherwise it is increased), each with the map and the player counted.
    std::vector<std::string> listed = ListedServers(searched);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"vrenk1          world            1/ 8",
                                                "vrenk2          world            1/ 8"}))
        << searched;

    // The player's own search, before it joined, counted nobody.
    EXPECT_EQ(ListedServers(log), std::vector<std::string>{"vrenk1          world            0/ 8"}) << log;
    EXPECT_EQ(log.find("UDP/IP sockets initialized"), std::string::npos) << log;
    EXPECT_NE(log.find("Connection accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("VERSION 1.09 SERVER"), std::string::npos) << log;
    std::vector<std::vector<float>> at = Viewpos(log);
    ASSERT_EQ(at.size(), 2u) << log;
    float moved = std::hypot(at[1][0] - at[0][0], at[1][1] - at[0][1]);
    EXPECT_GT(moved, 120) << log;  // as over UDP: about 1.25 s at cl_forwardspeed 200, up to the east wall
    EXPECT_LE(moved, 500) << log;

    // The server saw the player leave (at its disconnect: a connection that
    // only goes silent is dropped after net_messagetimeout, 300 s).
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 0 active", 5)) << server.Output();
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

// Games on the well-known port 26000: ctest runs these alone (RUN_SERIAL in
// CMakeLists.txt), since every other server in the network namespace could be
// on it otherwise.
class ClientProcessOnDefaultPort : public ClientProcess {};

// Whether this process can bind UDP port 26000 on every address.
bool DefaultPortFree() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(26000);
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return bound;
}

TEST_F(ClientProcessOnDefaultPort, ServerWithoutPortIsJoinedByConnectWithoutPort) {
    ASSERT_TRUE(DefaultPortFree()) << "something else holds UDP port 26000";
    BackgroundProcess server({VRENK_EXE, "-dedicated", "-basedir", Dir("server").string(), "+map", "world"},
                      Dir("server") / "out.txt");
    ASSERT_TRUE(ServerRunsLevel(server, "world")) << server.Output();
    EXPECT_FALSE(DefaultPortFree()) << "the server listens on 26000";

    WriteFile(Dir("client") / "zk1/session.cfg", std::string(WAIT_ALIASES) +
                                                     "connect 127.0.0.1\n"
                                                     "w100\nw100\nw100\n"
                                                     "disconnect\n"
                                                     "w10\n"
                                                     "quit\n");
    ProcessResult client = RunProcess({VRENK_EXE, "-headless", "-condebug", "-basedir", Dir("client").string(),
                                       "+exec", "session.cfg"},
                                      "", Dir("client").string(), 60);
    std::string log = Log();
    ASSERT_FALSE(client.timed_out) << client.output << log;
    EXPECT_EQ(client.exit_code, 0) << client.output << log;
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;
    EXPECT_NE(log.find("Connection accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("VERSION 1.09 SERVER"), std::string::npos) << log;
    EXPECT_NE(server.Output().find("player entered the game"), std::string::npos) << server.Output();
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 0 active", 5)) << server.Output();
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
    EXPECT_TRUE(DefaultPortFree()) << "the port is given back at exit";
}

}  // namespace
