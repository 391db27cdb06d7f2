// The screen of the real program on the default game, driven like a player: the
// loading plaque shows while `map` loads; the crosshair sits at the centre of the
// view; backing into the hub's locked door shows the game program's centre print,
// gone after its time;
// the console key sent through xdotool drops the console, a command typed into it
// runs, and its output is drawn where the font says (the screenshot's pixels
// compared with the font's glyphs in the palette's colours), a red markup line in
// red.
#include "process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool HaveDisplay() { return getenv("DISPLAY") && getenv("DISPLAY")[0]; }

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

bool WaitForFileText(const std::string& path, const std::string& text, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadWholeFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The font lump of a WAD2 file (128 x 128 palette indices), or empty.
std::string FontOf(const std::string& wad) {
    if (wad.size() < 12 || wad.compare(0, 4, "WAD2") != 0) return "";
    int32_t count, table;
    std::memcpy(&count, &wad[4], 4);
    std::memcpy(&table, &wad[8], 4);
    for (int i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(table) + static_cast<size_t>(i) * 32;
        if (at + 32 > wad.size()) break;
        if (strncasecmp(&wad[at + 16], "conchars", 16) != 0) continue;
        int32_t position;
        std::memcpy(&position, &wad[at], 4);
        return wad.substr(static_cast<size_t>(position), 128 * 128);
    }
    return "";
}

struct Shot {
    int width = 0, height = 0;
    std::string bgr;  // rows from the bottom
    const uint8_t* At(int x, int y) const {  // y from the top
        return reinterpret_cast<const uint8_t*>(&bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3]);
    }
};

Shot ReadShot(const std::string& path) {
    Shot s;
    std::string tga = ReadWholeFile(path);
    if (tga.size() < 18) return s;
    s.width = static_cast<uint8_t>(tga[12]) | static_cast<uint8_t>(tga[13]) << 8;
    s.height = static_cast<uint8_t>(tga[14]) | static_cast<uint8_t>(tga[15]) << 8;
    s.bgr = tga.substr(18);
    if (s.bgr.size() != static_cast<size_t>(s.width) * s.height * 3) s.width = s.height = 0;
    return s;
}

// A window's pixels as `import` (ImageMagick) writes them in binary PPM: rows from the top.
Shot ReadPpm(const std::string& path) {
    Shot s;
    std::string ppm = ReadWholeFile(path);
    int width = 0, height = 0, maximum = 0, header = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &header) != 3 || maximum != 255) return s;
    size_t row = static_cast<size_t>(width) * 3;
    if (width <= 0 || height <= 0 || ppm.size() < header + 1 + row * height) return s;
    const char* rgb = ppm.data() + header + 1;
    s.bgr.resize(row * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const char* p = rgb + y * row + x * 3;
            char* q = &s.bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
    }
    s.width = width;
    s.height = height;
    return s;
}

#if defined(VRENK_EXE) && defined(VRENK_GAME_BASE) && defined(VRENK_PAK_TOOL)
// A base directory for one test over the built game, with the font and palette
// taken from the game's own pack.
struct GameCopy {
    std::string base, font, palette;
    explicit GameCopy(const char* tag) {
        base = (fs::temp_directory_path() / ("vrenk-" + std::string(tag) + "-" + std::to_string(getpid()))).string();
        fs::remove_all(base);
        fs::create_directories(base + "/zk1");
        for (const char* name : {"pak0.pak", "game.dat", "maps", "vrenk.rc", "default.cfg"}) {
            fs::create_symlink(std::string(VRENK_GAME_BASE) + "/zk1/" + name, base + "/zk1/" + name);
        }
        std::string art = base + "/art";
        Shell(std::string(VRENK_PAK_TOOL) + " extract " + VRENK_GAME_BASE + "/zk1/pak0.pak -C " + art +
              " >/dev/null 2>&1");
        font = FontOf(ReadWholeFile(art + "/gfx.wad"));
        palette = ReadWholeFile(art + "/gfx/palette.lmp");
    }
    ~GameCopy() { fs::remove_all(base); }
};

// The font's glyph of `c` at (x0, y0) in the colour (palette colour x tint).
bool GlyphAt(const GameCopy& game, const Shot& shot, int x0, int y0, char c, float red = 1, float green = 1,
             float blue = 1) {
    if (x0 < 0 || y0 < 0 || x0 + 8 > shot.width || y0 + 8 > shot.height) return false;
    int code = static_cast<unsigned char>(c);
    int lit = 0, matched = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t index =
                static_cast<uint8_t>(game.font[static_cast<size_t>(((code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x)]);
            if (index == 0) continue;
            ++lit;
            const uint8_t* p = shot.At(x0 + x, y0 + y);
            const uint8_t* want = reinterpret_cast<const uint8_t*>(&game.palette[index * 3]);
            if (std::abs(p[2] - want[0] * red) <= 8 && std::abs(p[1] - want[1] * green) <= 8 &&
                std::abs(p[0] - want[2] * blue) <= 8)
                ++matched;
        }
    }
    return lit > 0 && matched == lit;
}

bool WordAt(const GameCopy& game, const Shot& shot, int x, int y, const char* word, float red = 1, float green = 1,
            float blue = 1) {
    for (int i = 0; word[i]; ++i) {
        if (word[i] != ' ' && !GlyphAt(game, shot, x + 8 * i, y, word[i], red, green, blue)) return false;
    }
    return true;
}

// The id of the engine's window, "" when there is none.
std::string EngineWindow() {
    std::string window = Shell("xdotool search --name OruVrenk | head -1");
    window.erase(window.find_last_not_of("\n") + 1);
    return window;
}

TEST(ScreenWindow, LoadingPlaqueCrosshairCentrePrintAndTheConsoleKey) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
    GameCopy copy("screen");
    const std::string& base = copy.base;
    ASSERT_EQ(copy.font.size(), 128u * 128u);
    ASSERT_GE(copy.palette.size(), 768u);

    std::string log = base + "/zk1/vconsole.log";
    // Frames of 0.05 s: the walk and the centre print's 2 s are counted in frames.
    std::string script =
        "host_framerate 0.05\ncrosshair 1\nmap start\nwait\nwait\nscreenshot tga\n";    // 00: loading
    for (int i = 0; i < 10; ++i) script += "wait\n";
    script += "screenshot tga\n+back\n";                      // 01: the level; then back into the locked door
    for (int i = 0; i < 30; ++i) script += "wait\n";
    script += "-back\nwait\nwait\nscreenshot tga\n+forward\n";                          // 02: centre print
    for (int i = 0; i < 10; ++i) script += "wait\n";
    script += "-forward\n";
    for (int i = 0; i < 50; ++i) script += "wait\n";
    script += "screenshot tga\necho \"&f9000 REDLINE &r\"\necho in_the_level\n";        // 03: it is gone
    std::ofstream(base + "/zk1/scenario.cfg") << script;
    BackgroundProcess game({VRENK_EXE, "-basedir", base, "-nolan", "-window", "-width", "640", "-height", "480",
                            "-condebug", "+exec", "scenario.cfg"},
                           base + "/out.txt", base);
    ASSERT_TRUE(WaitForFileText(log, "in_the_level", 60)) << ReadWholeFile(log);
    ASSERT_TRUE(WaitForFileText(log, "Wrote Kavri03.tga", 10));

    auto word_at = [&](const Shot& shot, int x, int y, const char* word, float red = 1, float green = 1,
                       float blue = 1) { return WordAt(copy, shot, x, y, word, red, green, blue); };

    // The loading plaque in the middle of the screen while the level loads.
    Shot loading = ReadShot(base + "/zk1/screenies/Kavri00.tga");
    ASSERT_EQ(loading.width, 640);
    EXPECT_TRUE(word_at(loading, (640 - 88) / 2 + 16, (480 - 24) / 2 + 8, "Loading"));

    // The crosshair (slot 0 of the game's script, white) over the view's centre.
    Shot level = ReadShot(base + "/zk1/screenies/Kavri01.tga");
    ASSERT_EQ(level.width, 640);
    EXPECT_FALSE(word_at(level, (640 - 88) / 2 + 16, (480 - 24) / 2 + 8, "Loading"));
    int white = 0;
    for (int y = 240 - 8; y < 240 + 24; ++y) {
        for (int x = 320 - 16; x < 320 + 16; ++x) {
            const uint8_t* p = level.At(x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
        }
    }
    EXPECT_GT(white, 20);

    // The locked door's centre print from the game program, centred at 0.35 of the
    // height; gone after its 2 s.
    const char* message = "You need the gold key";
    int message_x = (640 - 8 * static_cast<int>(std::strlen(message))) / 2;
    int message_y = static_cast<int>(480 * 0.35f);
    EXPECT_TRUE(word_at(ReadShot(base + "/zk1/screenies/Kavri02.tga"), message_x, message_y, message));
    EXPECT_FALSE(word_at(ReadShot(base + "/zk1/screenies/Kavri03.tga"), message_x, message_y, message));

    std::string window = EngineWindow();
    ASSERT_FALSE(window.empty());
    std::string keys = "xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool key --window " + window;
    Shell(keys + " grave");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shell("xdotool type --delay 30 --window " + window + " 'echo MARKER'");
    Shell(keys + " Return");
    ASSERT_TRUE(WaitForFileText(log, "\nMARKER", 10)) << ReadWholeFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The same frame twice: as a TGA and as a PNG (the default), named by the time.
    Shell("xdotool type --delay 30 --window " + window + " 'screenshot tga; screenshot'");
    Shell(keys + " Return");
    ASSERT_TRUE(WaitForFileText(log, "Wrote Kavri04.tga", 10)) << ReadWholeFile(log);
    ASSERT_TRUE(WaitForFileText(log, ".png\n", 10)) << ReadWholeFile(log);
    game.Quit(5);

    // ImageMagick reads the PNG as the TGA's pixels, rows from the top.
    const std::string text = ReadWholeFile(log);
    const size_t wrote = text.find("Wrote vrenk-");
    ASSERT_NE(wrote, std::string::npos) << text;
    const std::string png_name = text.substr(wrote + 6, text.find(".png", wrote) + 4 - (wrote + 6));
    const std::string rgb_path = base + "/shot.rgb";
    ASSERT_EQ(Shell("convert " + base + "/zk1/screenies/" + png_name + " -depth 8 rgb:" + rgb_path + " && echo ok"), "ok\n")
        << png_name;
    const std::string rgb = ReadWholeFile(rgb_path);
    Shot tga = ReadShot(base + "/zk1/screenies/Kavri04.tga");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(tga.width) * tga.height * 3);
    size_t differing = 0;
    for (int y = 0; y < tga.height; ++y) {
        for (int x = 0; x < tga.width; ++x) {
            const size_t from_top = (static_cast<size_t>(y) * tga.width + x) * 3;
            const size_t from_bottom = (static_cast<size_t>(tga.height - 1 - y) * tga.width + x) * 3;
            for (int c = 0; c < 3; ++c) differing += rgb[from_top + c] != tga.bgr[from_bottom + 2 - c];
        }
    }
    EXPECT_EQ(differing, 0u);

    // The console covers the top half; MARKER is one of its newest rows, and the
    // red line printed before it is drawn in red.
    Shot shot = ReadShot(base + "/zk1/screenies/Kavri04.tga");
    ASSERT_EQ(shot.width, 640);
    int marker_row = -1, red_row = -1;
    for (int row_y = 240 - 24; row_y >= 0; row_y -= 8) {
        if (marker_row < 0 && word_at(shot, 8, row_y, "MARKER")) marker_row = row_y;
        if (red_row < 0 && word_at(shot, 8, row_y, "REDLINE", 1, 0, 0)) red_row = row_y;
    }
    EXPECT_GE(marker_row, 240 - 48) << "MARKER is not drawn in the console's newest rows";
    EXPECT_GE(red_row, 0) << "the red line is not drawn in red";
    EXPECT_LT(red_row, marker_row);
}

// A connect to a server that never answers waits three times 2.5 s; meanwhile the
// window shows the console with "trying..." and "still trying..." (the screen is
// drawn at each step, not frozen until the connect gives up).
TEST(ScreenWindow, TheScreenIsDrawnWhileAConnectWaits) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (Shell("command -v xdotool").empty() || Shell("command -v import").empty())
        GTEST_SKIP() << "no xdotool or import";
    GameCopy copy("connect-wait");
    ASSERT_EQ(copy.font.size(), 128u * 128u);
    ASSERT_GE(copy.palette.size(), 768u);
    // The silent server: a loopback socket that reads the requests and answers none.
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    auto next_request = [&](int milliseconds) {
        pollfd p = {silent, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1) return false;
        char packet[256];
        return recv(silent, packet, sizeof packet, 0) > 0;
    };

    BackgroundProcess game({VRENK_EXE, "-basedir", copy.base, "-window", "-width", "640", "-height", "480",
                            "+connect", "127.0.0.1:" + port},
                           copy.base + "/out.txt", copy.base);
    ASSERT_TRUE(next_request(30000)) << "no connect request: " << game.Output();
    ASSERT_TRUE(next_request(5000)) << "no second request: " << game.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still inside the second wait
    std::string window = EngineWindow();
    ASSERT_FALSE(window.empty());
    std::string shot_file = copy.base + "/waiting.ppm";
    std::string imported = Shell("import -window " + window + " -depth 8 ppm:" + shot_file + " 2>&1");
    Shot shot = ReadPpm(shot_file);
    close(silent);
    ASSERT_EQ(shot.width, 640) << imported;
    ASSERT_EQ(shot.height, 480);
    int trying_row = -1, still_row = -1;
    for (int y = 0; y + 8 <= shot.height; ++y) {
        if (trying_row < 0 && WordAt(copy, shot, 8, y, "trying...")) trying_row = y;
        if (still_row < 0 && WordAt(copy, shot, 8, y, "still trying...")) still_row = y;
    }
    EXPECT_GE(trying_row, 0) << "\"trying...\" is not on the screen";
    EXPECT_GT(still_row, trying_row) << "\"still trying...\" is not on the screen below it";
}
#endif

}  // namespace
