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

#if defined(VRENK_EXE) && defined(VRENK_GAME_BASE) && defined(VRENK_PAK_TOOL)
TEST(ScreenWindow, LoadingPlaqueCrosshairCentrePrintAndTheConsoleKey) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
    std::string base = (fs::temp_directory_path() / ("vrenk-screen-" + std::to_string(getpid()))).string();
    fs::remove_all(base);
    fs::create_directories(base + "/zk1");
    for (const char* name : {"pak0.pak", "game.dat", "maps", "vrenk.rc", "default.cfg"}) {
        fs::create_symlink(std::string(VRENK_GAME_BASE) + "/zk1/" + name, base + "/zk1/" + name);
    }
    // The font and palette from the game's own pack.
    std::string art = base + "/art";
    Shell(std::string(VRENK_PAK_TOOL) + " extract " + VRENK_GAME_BASE + "/zk1/pak0.pak -C " + art + " >/dev/null 2>&1");
    std::string font = FontOf(ReadWholeFile(art + "/gfx.wad"));
    std::string palette = ReadWholeFile(art + "/gfx/palette.lmp");
    ASSERT_EQ(font.size(), 128u * 128u);
    ASSERT_GE(palette.size(), 768u);

    std::string log = base + "/zk1/vconsole.log";
    // Frames of 0.05 s: the walk and the centre print's 2 s are counted in frames.
    std::string script =
        "host_framerate 0.05\ncrosshair 1\nmap start\nwait\nwait\nscreenshot\n";    // 00: loading
    for (int i = 0; i < 10; ++i) script += "wait\n";
    script += "screenshot\n+back\n";                      // 01: the level; then back into the locked door
    for (int i = 0; i < 30; ++i) script += "wait\n";
    script += "-back\nwait\nwait\nscreenshot\n+forward\n";                          // 02: centre print
    for (int i = 0; i < 10; ++i) script += "wait\n";
    script += "-forward\n";
    for (int i = 0; i < 50; ++i) script += "wait\n";
    script += "screenshot\necho \"&f9000 REDLINE &r\"\necho in_the_level\n";        // 03: it is gone
    std::ofstream(base + "/zk1/scenario.cfg") << script;
    BackgroundProcess game({VRENK_EXE, "-basedir", base, "-nolan", "-window", "-width", "640", "-height", "480",
                            "-condebug", "+exec", "scenario.cfg"},
                           base + "/out.txt", base);
    ASSERT_TRUE(WaitForFileText(log, "in_the_level", 60)) << ReadWholeFile(log);
    ASSERT_TRUE(WaitForFileText(log, "Wrote Kavri03.tga", 10));

    // The font's glyph of `c` at (x0, y0) in the colour (palette colour x tint).
    auto glyph_at = [&](const Shot& shot, int x0, int y0, char c, float red = 1, float green = 1, float blue = 1) {
        int code = static_cast<unsigned char>(c);
        int lit = 0, matched = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                uint8_t index =
                    static_cast<uint8_t>(font[static_cast<size_t>(((code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x)]);
                if (index == 0) continue;
                ++lit;
                const uint8_t* p = shot.At(x0 + x, y0 + y);
                const uint8_t* want = reinterpret_cast<const uint8_t*>(&palette[index * 3]);
                if (std::abs(p[2] - want[0] * red) <= 8 && std::abs(p[1] - want[1] * green) <= 8 &&
                    std::abs(p[0] - want[2] * blue) <= 8)
                    ++matched;
            }
        }
        return lit > 0 && matched == lit;
    };
    auto word_at = [&](const Shot& shot, int x, int y, const char* word, float red = 1, float green = 1,
                       float blue = 1) {
        for (int i = 0; word[i]; ++i) {
            if (word[i] != ' ' && !glyph_at(shot, x + 8 * i, y, word[i], red, green, blue)) return false;
        }
        return true;
    };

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

    std::string window = Shell("xdotool search --name OruVrenk | head -1");
    ASSERT_FALSE(window.empty());
    window.erase(window.find_last_not_of("\n") + 1);
    std::string keys = "xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool key --window " + window;
    Shell(keys + " grave");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shell("xdotool type --delay 30 --window " + window + " 'echo MARKER'");
    Shell(keys + " Return");
    ASSERT_TRUE(WaitForFileText(log, "\nMARKER", 10)) << ReadWholeFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shell("xdotool type --delay 30 --window " + window + " 'screenshot'");
    Shell(keys + " Return");
    ASSERT_TRUE(WaitForFileText(log, "Wrote Kavri04.tga", 10)) << ReadWholeFile(log);
    game.Quit(5);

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
    fs::remove_all(base);
}
#endif

}  // namespace
