// The menus and the status bar in a real window under the display, with the whole
// engine started as the host starts it on a copy of the default game: keys come
// from xdotool, frames are read back from the window. Escape opens and closes the
// main menu, key sequences reach their pages, the key page binds a key that then
// works, a new game from the single-player page loads `start`, the bar's health and
// ammo regions show the WAD's digit pictures and change with the shells picked up,
// the exit shows the intermission, and the LAN search lists a dedicated server on
// loopback whose deathmatch score table then lists both players.
#include "client/client.h"
#include "console/console.h"
#include "engine/process.h"
#include "host/host.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"
#include "ui/ui.h"
#include "vm/vm.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr float STEP = 0.05f;
constexpr int PER_SECOND = 20;
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

void Xdotool(const std::string& args) {
    std::string command = "timeout 10 xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class UiWindow : public ::testing::Test {
protected:
    static bool HaveDisplay() { return getenv("DISPLAY") && getenv("DISPLAY")[0]; }

    void StartEngine(std::vector<std::string> args = {"-nolan"}) {
        if (!HaveDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
        base_ = TestEngine_TempDir();
        game_files::CopyShipped(GAME_DIR, fs::path(base_) / "zk1");
        TestEngineOptions options;
        options.args = std::move(args);
        for (const char* a : {"-window", "-width", "640", "-height", "480", "-simsound"}) options.args.push_back(a);
        options.memory_size = 128 << 20;
        Plat_SetBackend(&plat_sdl);
        started_ = true;
        TestEngine_StartHost(base_, HostSide::window, options);
        Cvar_Set("host_framerate", "0.05");
        host_prevrealtime = host_realtime;
        RunUntil([] { return plat_window.active; }, 3);
    }
    void TearDown() override { StopEngine(); }
    void StopEngine() {
        if (!started_) return;
        started_ = false;
        TestEngine_StopHost();
        Plat_SetBackend(nullptr);
        plat_window = {true, false, false, false};
    }
    void Frame() { TestEngine_Frame(STEP, &output_); }
    void Frames(float seconds) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * PER_SECOND)); ++i) Frame();
    }
    bool RunUntil(const std::function<bool()>& done, float seconds) {
        return TestEngine_RunUntil(done, static_cast<int>(seconds * PER_SECOND), STEP, &output_);
    }
    // Frames paced in real time (the network's clock is real), until `done`.
    bool RealUntil(const std::function<bool()>& done, float seconds) {
        for (int i = 0; i < static_cast<int>(seconds * PER_SECOND); ++i) {
            Frame();
            if (done()) return true;
            Plat_SleepMs(static_cast<int>(STEP * 1000));
        }
        return false;
    }
    void Keys(const std::string& names) {
        Xdotool("key --delay 30 " + names);
        Frames(0.3f);
    }
    bool SignedOn() const { return cls.state == ca_connected && cls.signon == 4; }
    bool OnMap(const char* bsp) const { return cl.worldmodel && std::strcmp(cl.worldmodel->name, bsp) == 0; }
    void PlayStart() {
        Cbuf_AddText("map start\n");
        ASSERT_TRUE(RunUntil([&] { return SignedOn(); }, 15)) << output_;
        Frames(0.5f);
    }

    // The last frame as the window shows it.
    void ReadFrame() {
        Frame();
        pixels_.assign(static_cast<size_t>(WIDTH) * HEIGHT * 3, 0);
        rgl.Finish();
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        rgl.ReadBuffer(GL_BACK);
        rgl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
    }
    // What the window shows this moment: the front buffer, with no frame run.
    void ReadFront() {
        pixels_.assign(static_cast<size_t>(WIDTH) * HEIGHT * 3, 0);
        rgl.Finish();
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        rgl.ReadBuffer(GL_FRONT);
        rgl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
        rgl.ReadBuffer(GL_BACK);
    }
    const uint8_t* Pixel(int x, int y) const { return &pixels_[((HEIGHT - 1 - y) * WIDTH + x) * 3]; }
    // Mean difference per channel between the frame at (x, y) and a WAD picture
    // drawn there through the palette (its transparent pixels skipped).
    double DiffFromLump(const char* lump, int x, int y) const {
        const auto* data = static_cast<const uint8_t*>(W_LumpByName(lump));
        int w, h;
        std::memcpy(&w, data, 4);
        std::memcpy(&h, data + 4, 4);
        double sum = 0;
        int n = 0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                int index = data[8 + j * w + i];
                if (index == 255) continue;
                uint32_t rgba = d_8to24table[index];
                const uint8_t* p = Pixel(x + i, y + j);
                for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>((rgba >> (8 * c)) & 255) - p[c]);
                n += 3;
            }
        }
        return n ? sum / n : 1e9;
    }
    // The digit of 0..9 the frame shows best at (x, y).
    int DigitAt(int x, int y, bool alternate = false) const {
        int best = -1;
        double best_diff = 1e9;
        for (int d = 0; d < 10; ++d) {
            std::string name = (alternate ? "anum_" : "num_") + std::to_string(d);
            double diff = DiffFromLump(name.c_str(), x, y);
            if (diff < best_diff) {
                best_diff = diff;
                best = d;
            }
        }
        return best_diff < 40 ? best : -1;
    }
    std::string BarNumber(int field_x) const {
        int left = (WIDTH - 320) / 2, top = HEIGHT - 24;
        std::string text;
        for (int i = 0; i < 3; ++i) {
            int d = DigitAt(left + field_x + 24 * i, top);
            if (d >= 0) text += static_cast<char>('0' + d);
        }
        return text;
    }

    std::string base_;
    std::string output_;
    std::vector<uint8_t> pixels_;
    bool started_ = false;
};

TEST_F(UiWindow, EscapeOpensTheMainMenuAndClosesIt) {
    StartEngine();
    if (IsSkipped()) return;
    PlayStart();
    ReadFrame();
    std::vector<uint8_t> game = pixels_;
    Keys("Escape");
    EXPECT_EQ(Menu_Page(), MENU_MAIN);
    EXPECT_EQ(key_dest, key_menu);
    ReadFrame();
    double changed = 0;
    for (size_t i = 0; i < pixels_.size(); ++i) changed += std::abs(pixels_[i] - game[i]);
    EXPECT_GT(changed / pixels_.size(), 10) << "the screen is dimmed under the menu";
    Keys("Escape");
    EXPECT_EQ(Menu_Page(), MENU_NONE);
    EXPECT_EQ(key_dest, key_game);
}

TEST_F(UiWindow, ArrowKeysWalkTheMenusToEachPage) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        const char* keys;
        MenuPage page;
    } cases[] = {
        {"single player", "Escape Return", MENU_SINGLEPLAYER},
        {"load", "Escape Return Down Return", MENU_LOAD},
        {"multiplayer", "Escape Down Return", MENU_MULTIPLAYER},
        {"setup", "Escape Down Return Up Return", MENU_SETUP},
        {"options", "Escape Down Down Return", MENU_OPTIONS},
        {"controls", "Escape Down Down Return Return", MENU_CONTROLS},
        {"key bindings", "Escape Down Down Return Return Return", MENU_KEYS},
        {"video", "Escape Down Down Return Down Down Return", MENU_VIDEO},
        {"misc", "Escape Down Down Return Up Return", MENU_MISC},
        {"help by F1", "F1", MENU_HELP},
        {"options by F4", "F4", MENU_OPTIONS},
        {"quit", "Escape Up Return", MENU_QUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine each time: the pages remember their cursors.
        StopEngine();
        StartEngine();
        Cbuf_AddText("exec default.cfg\n");
        Frames(0.2f);
        key_dest = key_game;
        Keys(c.keys);
        EXPECT_EQ(Menu_Page(), c.page);
    }
    // "n" on the quit page goes back to the main page.
    Keys("n");
    EXPECT_EQ(Menu_Page(), MENU_MAIN);
}

TEST_F(UiWindow, KeyPageBindsAKeyThatThenWorksInTheGame) {
    StartEngine();
    if (IsSkipped()) return;
    PlayStart();
    Keys("Escape Down Down Return Return Return");
    ASSERT_EQ(Menu_Page(), MENU_KEYS);
    Keys("Return");
    EXPECT_TRUE(Menu_WaitingForKey());
    Keys("k");
    ASSERT_NE(Key_Binding('k'), nullptr);
    EXPECT_STREQ(Key_Binding('k'), "+attack");
    Keys("Escape Escape Escape Escape");
    ASSERT_EQ(key_dest, key_game);
    Xdotool("keydown k");
    Frames(0.3f);
    EXPECT_TRUE(CL_ButtonDown(BUTTON_ATTACK));
    Xdotool("keyup k");
    Frames(0.3f);
    EXPECT_FALSE(CL_ButtonDown(BUTTON_ATTACK));
}

// A file loaded between frames puts the disk icon into the top right corner of
// the window at once, without waiting for the next frame.
TEST_F(UiWindow, AFileLoadShowsTheDiskIconAtOnce) {
    StartEngine();
    if (IsSkipped()) return;
    Frames(0.5f);
    ReadFront();
    const double before = DiffFromLump("disc", WIDTH - 24, 0);
    int mark = Hunk_GetLowMark();
    ASSERT_NE(FS_LoadToHunk("gfx/palette.lmp"), nullptr);
    Hunk_FreeToLowMark(mark);
    ReadFront();
    const double after = DiffFromLump("disc", WIDTH - 24, 0);
    EXPECT_LT(after, 20);
    EXPECT_LT(after * 3, before) << "the corner showed no icon between loads";
}

TEST_F(UiWindow, NewGameLoadsStartAndTheBarShowsHealthAndAmmo) {
    StartEngine();
    if (IsSkipped()) return;
    Frames(0.5f);
    // Disconnected, the console covers the screen: Escape opens the main menu there too.
    Keys("Escape Return Return");
    ASSERT_TRUE(RunUntil([&] { return SignedOn() && OnMap("maps/start.bsp"); }, 15)) << output_;
    Frames(0.5f);
    Cvar_Set("viewsize", "100");
    Frames(0.2f);
    ReadFrame();
    EXPECT_EQ(BarNumber(136), "100");
    EXPECT_EQ(BarNumber(248), "25");
    // The shells at (-224, -128) of the hub: the count rises by 20.
    Cbuf_AddText("+forward\n");
    const float* me = cl_entities[cl.viewentity].origin;
    bool there = RunUntil([&] {
        cl.viewangles[0] = 0;
        cl.viewangles[1] = static_cast<float>(std::atan2(-128 - me[1], -224 - me[0]) * 180 / M_PI);
        return std::hypot(-224 - me[0], -128 - me[1]) < 12;
    }, 6);
    Cbuf_AddText("-forward\n");
    ASSERT_TRUE(there);
    Frames(0.3f);
    ASSERT_EQ(cl.stats[STAT_AMMO], 45);
    ReadFrame();
    EXPECT_EQ(BarNumber(248), "45");
}

TEST_F(UiWindow, TheExitShowsTheIntermission) {
    StartEngine();
    if (IsSkipped()) return;
    PlayStart();
    // The player is put inside the exit trigger of the hub.
    Edict* player = &pr_edicts[1];
    player->v->origin[0] = -1000;
    player->v->origin[1] = 0;
    player->v->origin[2] = 24;
    SV_Link(player, true);
    ASSERT_TRUE(RunUntil([&] { return cl.intermission == 1; }, 3)) << output_;
    Frames(0.2f);
    ReadFrame();
    // "gfx/complete.lmp" centred above "gfx/inter.lmp"; the time's colon in large digits.
    EXPECT_LT(DiffFromLump("num_colon", WIDTH / 2 - 160 + 234, HEIGHT / 2 - 56), 40);
}

TEST_F(UiWindow, LanSearchListsADedicatedServerAndTheScoreTableBothPlayers) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    std::string server_dir = TestEngine_TempDir();
    game_files::CopyShipped(GAME_DIR, fs::path(server_dir) / "zk1");
    BackgroundProcess server({VRENK_EXE, "-dedicated", "4", "-basedir", server_dir, "-noipx", "-port", "26000", "+map", "dm1"},
                             server_dir + "/server.log", server_dir);
    ASSERT_TRUE(ServerRunsLevel(server, "dm1")) << server.Output();
    // Each program has its own loopback address, so replies never look like its own.
    StartEngine({"-noipx", "-ip", "127.0.0.5", "-port", "26000"});
    if (IsSkipped()) return;
    Cbuf_AddText("name alice\ncolor 4 4\n");
    Frames(0.3f);
    // Multiplayer, join, TCP/IP, the search.
    Keys("Escape Down Return Return Return Down Return");
    ASSERT_TRUE(RealUntil([] { return Menu_Page() == MENU_SLIST; }, 8)) << Menu_Page() << output_;
    Frame();  // the list page's first draw reads the hosts
    ASSERT_GE(Menu_ServerCount(), 1);
    EXPECT_NE(std::string(Menu_ServerRow(0)).find("dm1"), std::string::npos) << Menu_ServerRow(0);
    Keys("Return");
    ASSERT_TRUE(RealUntil([&] { return SignedOn() && OnMap("maps/dm1.bsp"); }, 15)) << output_;
    // A second player from another program.
    BackgroundProcess bob({VRENK_EXE, "-headless", "-basedir", server_dir, "-noipx", "-ip", "127.0.0.6", "+name", "bob",
                           "+connect", "127.0.0.1:26000"},
                          server_dir + "/bob.log", server_dir);
    ASSERT_TRUE(RealUntil([] {
        int named = 0;
        for (int i = 0; i < cl.maxclients; ++i) named += cl.scores[i].name[0] != 0;
        return named == 2;
    }, 15)) << output_ << bob.Output();
    Cbuf_AddText("+showscores\n");
    Frames(0.3f);
    ReadFrame();
    int names = 0;
    for (int i = 0; i < cl.maxclients; ++i) {
        std::string name = cl.scores[i].name;
        if (name == "alice" || name == "bob") ++names;
    }
    EXPECT_EQ(names, 2);
    // The ranking overlay: a colour bar on each of its first two rows.
    int x = (WIDTH - 320) / 2 + 80 + 20;
    for (int row = 0; row < 2; ++row) {
        const uint8_t* p = Pixel(x, 40 + 10 * row + 1);
        EXPECT_GT(p[0] + p[1] + p[2], 0) << "row " << row;
    }
    Cbuf_AddText("-showscores\ndisconnect\n");
    Frames(0.3f);
    bob.Quit(5);
    server.Quit(5);
}

}  // namespace
