// The Windows program (the cross build in $VRENK_WINDOWS_BUILD) under Wine beside
// the Linux one: a Windows dedicated server joined by the Linux headless client
// and the other way round; a second instance in the same folder exits at once;
// in a window (under the display) it draws the start map as the Linux program
// does, region by region, and without a
// sound device says why DirectSound and the waveform output failed and goes on
// silent. Skipped when no Windows build is named.
#include "engine/process.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string WindowsBuild() {
    const char* dir = getenv("VRENK_WINDOWS_BUILD");
    return dir && dir[0] ? dir : "";
}

std::string Wine() {
    for (const char* p : {"/usr/bin/wine", "/usr/local/bin/wine"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return "";
}

bool HaveDisplay() { return getenv("DISPLAY") && getenv("DISPLAY")[0]; }

// A text no game should print, "" when none is there.
std::string BadLine(const std::string& out) {
    for (const char* bad : {"rror", "Unknown command", "refused"}) {
        size_t at = out.find(bad);
        if (at == std::string::npos) continue;
        size_t from = out.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        return out.substr(from, out.find('\n', at) - from);
    }
    return "";
}

class WineProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (WindowsBuild().empty()) GTEST_SKIP() << "VRENK_WINDOWS_BUILD names no Windows build";
        wine_ = Wine();
        if (wine_.empty()) GTEST_SKIP() << "no wine";
        exe_ = WindowsBuild() + "/vrenk.exe";
        ASSERT_TRUE(fs::exists(exe_)) << exe_;
        std::string pattern = (fs::temp_directory_path() / "vrenk-wine-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        for (const char* side : {"windows", "linux"}) game_files::CopyShipped(GAME_DIR, Dir(side) / "zk1");
        port_ = 31000 + static_cast<int>(getpid() % 1000);
    }
    void TearDown() override {
        std::error_code ec;
        if (!base_.empty()) fs::remove_all(base_, ec);
    }
    fs::path Dir(const char* side) const { return fs::path(base_) / side; }
    // The Windows program's command line: Wine's drive Z: is the root.
    std::vector<std::string> Windows(std::vector<std::string> args) const {
        std::vector<std::string> argv = {wine_, exe_, "-basedir", "Z:" + Dir("windows").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> Linux(std::vector<std::string> args) const {
        std::vector<std::string> argv = {VRENK_EXE, "-basedir", Dir("linux").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // A headless client's session: it joins, plays a moment, reports and leaves.
    static std::string Session(int port) {
        return "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
               "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
               "host_framerate 0.05\n"
               "connect 127.0.0.1:" + std::to_string(port) + "\n"
               "w100\nw100\nviewpos\ndisconnect\nw10\nquit\n";
    }

    std::string wine_, exe_, base_;
    int port_ = 0;
};

TEST_F(WineProgram, WindowsServerIsJoinedByTheLinuxClient) {
    std::string port = std::to_string(port_);
    BackgroundProcess server(Windows({"-dedicated", "-port", port, "+map", "dm1"}), Dir("windows") / "out.txt",
                             Dir("windows").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    EXPECT_NE(server.Output().find("Winsock TCP/IP Initialized"), std::string::npos) << server.Output();

    // The client stays on the level while the server is asked for its players.
    std::ofstream(Dir("linux") / "zk1/session.cfg")
        << "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
           "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
           "host_framerate 0.05\nconnect 127.0.0.1:" + port + "\n"
           "w100\nw100\nviewpos\nw100\nw100\nw100\nw100\ndisconnect\nw10\nquit\n";
    BackgroundProcess client(Linux({"-headless", "-condebug", "-port", port, "+exec", "session.cfg"}),
                             Dir("linux") / "out.txt", Dir("linux").string());
    ASSERT_TRUE(server.WaitFor("entered the game", 30)) << server.Output() << client.Output();
    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("players: 1 active", 10)) << server.Output();
    EXPECT_EQ(client.Quit(60), 0) << client.Output();
    std::string log = ReadWholeFile(Dir("linux") / "zk1/vconsole.log");
    EXPECT_NE(log.find("Viewpos:"), std::string::npos) << log;
    EXPECT_EQ(BadLine(log), "") << log;
    EXPECT_EQ(server.Quit(20), 0) << server.Output();
    EXPECT_EQ(BadLine(server.Output()), "") << server.Output();
}

TEST_F(WineProgram, LinuxServerIsJoinedByTheWindowsClient) {
    std::string port = std::to_string(port_ + 1);
    BackgroundProcess server(Linux({"-dedicated", "-port", port, "+map", "dm1"}), Dir("linux") / "out.txt",
                             Dir("linux").string());
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    std::ofstream(Dir("windows") / "zk1/session.cfg", std::ios::binary) << Session(port_ + 1);
    ProcessResult client = RunProcess(Windows({"-headless", "-condebug", "-port", port, "+exec", "session.cfg"}), "",
                                      Dir("windows").string(), 90);
    std::string log = ReadWholeFile(Dir("windows") / "zk1/vconsole.log");
    ASSERT_FALSE(client.timed_out) << client.output << log;
    EXPECT_EQ(client.exit_code, 0) << client.output << log;
    EXPECT_NE(log.find("Viewpos:"), std::string::npos) << "in the game: " << log;
    EXPECT_NE(server.Output().find("entered the game"), std::string::npos) << server.Output();
    EXPECT_EQ(BadLine(log), "") << log;
    EXPECT_EQ(server.Quit(10), 0) << server.Output();
}

// The first server holds the folder; a second one on the same port exits at
// once and leaves the first one's files as they were.
TEST_F(WineProgram, ASecondInstanceInTheSameFolderExitsAtOnce) {
    std::string port = std::to_string(port_ + 2);
    BackgroundProcess first(Windows({"-dedicated", "-port", port, "-condebug", "+map", "dm1"}), Dir("windows") / "out.txt",
                            Dir("windows").string());
    ASSERT_TRUE(ServerRunsLevel(first, "dm1")) << first.Output();
    fs::path log = Dir("windows") / "zk1/vconsole.log";

    ProcessResult second = RunProcess(Windows({"-dedicated", "-port", port, "-condebug", "+echo", "second-one-ran",
                                               "+map", "dm1"}),
                                      "", Dir("windows").string(), 20);
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find("already running in this folder"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Host_Init"), std::string::npos) << "it stopped before starting: " << second.output;
    // The first one's log holds its own start only.
    std::string text = ReadWholeFile(log);
    EXPECT_EQ(text.find("second-one-ran"), std::string::npos) << text;
    EXPECT_EQ(text.find("Vrenk Initialized"), text.rfind("Vrenk Initialized")) << text;
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Quit(20), 0) << first.Output();
}

// ---- in a window ----

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows in the order the two screenshots share
};

// An uncompressed 24-bit TGA as the screenshot command writes it (rows from the bottom).
Image ReadTga(const fs::path& path) {
    std::string data = ReadWholeFile(path);
    Image image;
    if (data.size() < 18 || data[2] != 2 || static_cast<uint8_t>(data[16]) != 24) return image;
    image.width = static_cast<uint8_t>(data[12]) | static_cast<uint8_t>(data[13]) << 8;
    image.height = static_cast<uint8_t>(data[14]) | static_cast<uint8_t>(data[15]) << 8;
    size_t start = 18 + static_cast<uint8_t>(data[0]);
    if (data.size() < start + static_cast<size_t>(image.width) * image.height * 3) return Image{};
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const char* row = data.data() + start + static_cast<size_t>(image.height - 1 - y) * image.width * 3;
        for (int x = 0; x < image.width; ++x) {
            uint8_t* out = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            out[0] = static_cast<uint8_t>(row[x * 3 + 2]);  // TGA stores blue, green, red
            out[1] = static_cast<uint8_t>(row[x * 3 + 1]);
            out[2] = static_cast<uint8_t>(row[x * 3]);
        }
    }
    return image;
}

// The mean brightness of each cell of a `cols` x `rows` grid.
std::vector<double> CellMeans(const Image& image, int cols, int rows) {
    std::vector<double> means;
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < cols; ++cx) {
            double sum = 0;
            int n = 0;
            for (int y = cy * image.height / rows; y < (cy + 1) * image.height / rows; ++y) {
                for (int x = cx * image.width / cols; x < (cx + 1) * image.width / cols; ++x) {
                    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
                    sum += (p[0] + p[1] + p[2]) / 3.0;
                    ++n;
                }
            }
            means.push_back(n ? sum / n : 0);
        }
    }
    return means;
}

bool WaitForFile(const fs::path& path, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.1) {
        if (fs::exists(path) && fs::file_size(path) > 18) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The start map at 640 x 480 from the player's eyes with the view still: a
// screenshot, and a second one later (the program draws on, then quits).
std::string WindowSession() {
    return "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
           "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
           "host_framerate 0.02\ncrosshair 0\nscr_centertime 0\n"
           "map start\nw100\nw100\nscreenshot tga\n"
           "w100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\nw100\n"
           "screenshot tga\nw10\nquit\n";
}

TEST_F(WineProgram, InAWindowTheStartMapLooksAsOnLinuxAndSoundFailsQuietly) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    for (const char* side : {"windows", "linux"}) {
        std::ofstream(Dir(side) / "zk1/session.cfg", std::ios::binary) << WindowSession();
    }
    // The Windows program's view.
    BackgroundProcess windows(Windows({"-window", "-width", "640", "-height", "480", "-condebug", "+exec", "session.cfg"}),
                              Dir("windows") / "out.txt", Dir("windows").string());
    fs::path first = Dir("windows") / "zk1/screenies/Kavri00.tga";
    fs::path second = Dir("windows") / "zk1/screenies/Kavri01.tga";
    ASSERT_TRUE(WaitForFile(first, 90)) << windows.Output() << ReadWholeFile(Dir("windows") / "zk1/vconsole.log");
    ASSERT_TRUE(WaitForFile(second, 120)) << windows.Output();
    for (int i = 0; i < 100 && windows.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string log = ReadWholeFile(Dir("windows") / "zk1/vconsole.log");
    // The Linux program's view of the map.
    ProcessResult linux_run = RunProcess(Linux({"-window", "-width", "640", "-height", "480", "-nosound", "+exec",
                                                "session.cfg"}),
                                         "", Dir("linux").string(), 120);
    ASSERT_EQ(linux_run.exit_code, 0) << linux_run.output;
    Image linux_shot = ReadTga(Dir("linux") / "zk1/screenies/Kavri00.tga");
    ASSERT_EQ(linux_shot.width, 640) << linux_run.output;

    // Kept beside the test for a look: the Linux view, the Windows view and its later one.
    std::error_code ec;
    fs::copy_file(Dir("linux") / "zk1/screenies/Kavri00.tga", "wine-window-linux.tga", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(first, "wine-window-windows.tga", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(second, "wine-window-later.tga", fs::copy_options::overwrite_existing, ec);

    Image windows_shot = ReadTga(first);
    ASSERT_EQ(windows_shot.width, 640) << log;
    ASSERT_EQ(windows_shot.height, 480) << log;
    std::vector<double> a = CellMeans(linux_shot, 8, 6), b = CellMeans(windows_shot, 8, 6);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], b[i], 6.0) << "cell " << i % 8 << "," << i / 8 << " differs in brightness";
    }

    // No sound device under Wine: both outputs say why they failed, and the game goes on silent.
    for (const char* line : {"DirectSound create failed\n", "DirectSound failed to init\n", "waveOutOpen failed\n",
                             "Wave sound failed to init\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

TEST_F(WineProgram, WithSimulatedSoundTheMixerRuns) {
    std::ofstream(Dir("windows") / "zk1/session.cfg", std::ios::binary)
        << "map start\nwait\nwait\nplay misc/talk.wav\nwait\nwait\nsoundinfo\nquit\n";
    ProcessResult run = RunProcess(Windows({"-headless", "-simsound", "-condebug", "+exec", "session.cfg"}), "",
                                   Dir("windows").string(), 60);
    std::string log = ReadWholeFile(Dir("windows") / "zk1/vconsole.log");
    ASSERT_EQ(run.exit_code, 0) << run.output << log;
    EXPECT_NE(log.find("22050 speed"), std::string::npos) << "soundinfo of the mixer's buffer: " << log;
    EXPECT_EQ(log.find("DirectSound"), std::string::npos) << log;
}

}  // namespace
