// Tests of the video and input logic over a scripted backend: the mode list,
// the start-up mode choice (command line, startup file, bad values), console
// size, gamma and palette tables, mouse arithmetic (filter, sensitivity, mouse
// look, console open) and the joystick's axis map, buttons and hat.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---- a scripted backend ----

struct Fake {
    // The pointer position as the input code sees it: tests write it to stand for the user's hand,
    // and the warp entry overwrites it, so a recentred mouse shows here.
    int mouse_x, mouse_y;        // cursor position the backend reports
    int warps;                   // warps asked for
    // Size the backend reports for the window; half of it, (320, 240), is the centre that mouse
    // motion is measured from.
    int width = 640, height = 480;
    int opens;                   // open_window calls
    PlatWindowRequest last_request;
    bool captured;
    bool joystick = true;        // a device answers
    int joy_buttons = 12;
    bool joy_pov = true;
    PlatJoyReading reading;
    bool relative_ok;            // relative mouse mode can be had
    // True only when relative mode was asked for and relative_ok allowed it.
    bool relative_on;
    int rel_x, rel_y;            // relative motion waiting to be read
};
// The backend's lambdas capture nothing, so the state they share with the tests has to be a
// global. Start() resets it, which means a test sets its own values after Start() and before the
// call that reads them.
Fake fake;

// The entries are matched to PlatformBackend's members by position alone, so a member added or
// moved there needs the same change here.
const PlatformBackend fake_backend = {
    "fake",
    [] { return true; },
    [] {},
    [] { return true; },
    [](int) {},
    [](const char*, const char*) {},
    [](const char*, const char*) { return true; },
    [](PlatDisplayMode*, int) { return 0; },
    [](PlatDisplayMode*, bool*) { return false; },
    [](const PlatWindowRequest* request) {
        // Counts requests, including those that change the open window in place, so a test can
        // tell whether a frame asked for the window again.
        ++fake.opens;
        // A copy, because the tests look at the request after the call that made it has returned.
        fake.last_request = *request;
        plat_window.context_kept = true;  // changed in place, as the SDL backend does
        return static_cast<int>(PLAT_WINDOW_OK);
    },
    [] {},
    [](const char*) -> void* { return nullptr; },
    [] {},
    [](int* w, int* h) {
        *w = fake.width;
        *h = fake.height;
    },
    [] {},
    [](char*, int) { return false; },
    [](int* x, int* y) {
        *x = fake.mouse_x;
        *y = fake.mouse_y;
    },
    [](int x, int y) {
        // The warp moves the position that the entry above reports, as a real cursor would, so the
        // next read gives the new place.
        fake.mouse_x = x;
        fake.mouse_y = y;
        ++fake.warps;
    },
    [](bool on) { fake.captured = on; },
    [](bool on) {
        fake.relative_on = on && fake.relative_ok;
        // Tells whether relative mode can be had, not whether it is now on: with relative_ok set,
        // a request to turn it off returns true as well.
        return fake.relative_ok;
    },
    [](int* dx, int* dy) {
        *dx = fake.rel_x;
        *dy = fake.rel_y;
        // Reading uses the motion up, so a frame without new motion reads zero instead of the same
        // movement again.
        fake.rel_x = fake.rel_y = 0;
    },
    [](int* buttons, bool* pov, bool* gamepad) {
        *buttons = fake.joy_buttons;
        *pov = fake.joy_pov;
        *gamepad = false;
        // Only the result depends on `joystick`; the button count and the hat flag are filled in
        // either way.
        return static_cast<int>(fake.joystick ? PLAT_JOY_FOUND : PLAT_JOY_NONE_VALID);
    },
    [](PlatJoyReading* out) {
        *out = fake.reading;
        // A read succeeds even when `joystick` is false, so that flag affects detection alone.
        return true;
    },
    [] {},
};

// Puts the stick at rest. Axes run from 0 to 65535 with 32768 in the middle, and a hat value of
// 0xFFFF is no direction. Zeroed axes would not be neutral: 0 is full deflection to one side.
void CentreJoystick() {
    for (uint32_t& a : fake.reading.axes) a = 32768;
    fake.reading.buttons = 0;
    fake.reading.pov = 0xFFFF;
}

// Start() is called by the tests instead of SetUp(), since each picks its own command line and
// some start the engine several times. Those stop it themselves between starts, and TearDown()
// still runs after the last one.
class VideoInputTest : public ::testing::Test {
protected:
    // Brings up the engine parts that video and input need, then installs a freshly reset fake.
    // `args` is taken by value because -basedir is put in front of the caller's arguments, to keep
    // file access in the temporary directory.
    void Start(std::vector<std::string> args = {}) {
        base_ = TestEngine_TempDir();
        args.insert(args.begin(), {"-basedir", base_});
        TestEngineOptions options;
        options.args = args;
        TestEngine_Start(options);
        developer.value = 0;
        COM_Startup(base_.c_str());
        Key_Start();
        VID_RegisterCommands();
        CL_RegisterVariables();  // the speeds and mouse scales the input reads, as the client's start-up registers them
        // Restores the defaults (640 x 480, a joystick with 12 buttons and a hat) and zeroes the
        // rest. That includes the axes, hence the centring right after it.
        fake = {};
        CentreJoystick();
        Plat_SetBackend(&fake_backend);
        plat_window = {true, false, false, false};
        // With the console holding the keys, mouse motion would be ignored.
        key_dest = key_game;
    }
    // The video stops while the fake is still installed, so whatever it asks of the backend goes
    // there; the engine goes last.
    void TearDown() override {
        VID_Stop();
        Plat_SetBackend(nullptr);
        TestEngine_Stop();
    }
    // Writes a file into the game directory, making missing folders and replacing an earlier file.
    // Call it after Start(), which sets base_. Binary mode keeps line ends as given, and the
    // temporary stream closes at the end of its statement, so the data is on disk on return.
    void WriteGameFile(const std::string& name, const std::string& data) {
        std::filesystem::path p = std::filesystem::path(base_) / "zk1" / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // The temporary base directory, empty until Start() has run.
    std::string base_;
};

// ============================================================================
// Modes
// ============================================================================

TEST_F(VideoInputTest, ModeListFromTheDisplay) {
    Start();
    const PlatDisplayMode offered[] = {
        {1024, 768, 32}, {1024, 768, 32},  // duplicate
        {800, 600, 8},                     // palette depth: skipped
        {1920, 480, 32},                   // very wide: halved
        {20000, 1000, 32},                 // too large
        {640, 480, 16},
    };
    // Slot 0 is the window, so the count is one more than the fullscreen modes kept. Of the six
    // offered, the duplicate, the 8-bit one and the oversized one drop out: 3 + 1 = 4.
    EXPECT_EQ(VID_BuildModeList(offered, 6, true), 4);
    EXPECT_STREQ(vid_modelist[1].description, "1024x768x32");
    EXPECT_EQ(vid_modelist[2].width, 960);
    EXPECT_EQ(vid_modelist[2].halfscreen, 1);
    EXPECT_STREQ(vid_modelist[3].description, "640x480x16");

    // The last argument switches the halving of very wide modes: without it the same entry keeps
    // its 1920 and is not marked as half a screen.
    EXPECT_EQ(VID_BuildModeList(offered, 6, false), 4);
    EXPECT_EQ(vid_modelist[2].width, 1920);
    EXPECT_EQ(vid_modelist[2].halfscreen, 0);

    std::vector<PlatDisplayMode> many;
    // Widths 400 to 792 in steps of 8, all different, so none is dropped as a duplicate and only
    // the list's limit can cut them down.
    for (int i = 0; i < 50; ++i) many.push_back({400 + i * 8, 300, 32});
    EXPECT_EQ(VID_BuildModeList(many.data(), 50, true), MAX_VIDEO_MODES);

    TestEngine_ClearOutput();
    // No modes at all still leaves the window in slot 0, so the count is 1 and not 0.
    EXPECT_EQ(VID_BuildModeList(nullptr, 0, true), 1);
    EXPECT_NE(TestEngine_Output().find("No fullscreen modes found\n"), std::string::npos);
}

TEST_F(VideoInputTest, StartModeChoice) {
    // These become modes 1 to 4 in this order, with 0 for the window, so a mode added by -force
    // lands in slot 5. Where a case gives a width alone, the height is three quarters of it: 800
    // gives 600, 1280 gives 960. That is why the 1280x1024 mode does not match a width of 1280.
    const PlatDisplayMode offered[] = {{1280, 1024, 32}, {1024, 768, 16}, {1024, 768, 32}, {640, 480, 24}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        VidStartupFile file;
        int mode;         // expected mode, or -1 for the fatal error
        int width, height;  // -1: the desktop's, whatever it is
        const char* message;  // printed or fatal text, or ""
    } cases[] = {
        {"window of the asked width", {"-window", "-width", "800"}, {}, 0, 800, 600, ""},
        {"window with both sizes", {"-window", "-width", "800", "-height", "500"}, {}, 0, 800, 500, ""},
        {"window default", {"-window"}, {}, 0, 640, 480, ""},
        {"width 0 is refused", {"-window", "-width", "0"}, {}, 0, 640, 480, "-width 0 is out of range"},
        {"width 100000 is refused", {"-window", "-width", "100000"}, {}, 0, 640, 480, "-width 100000 is out of range"},
        {"window from the file", {"-window"}, {true, 1024, 16}, 0, 1024, 768, ""},
        {"file picks width and depth", {}, {true, 1024, 16}, 2, 1024, 768, ""},
        {"file without that depth: the desktop", {}, {true, 1280, 16}, 1, -1, -1, "The display has no 1280x960 mode"},
        {"default 640 falls back 32 to 24", {}, {}, 4, 640, 480, ""},
        {"-bpp has no fallback", {"-bpp", "16", "-width", "640"}, {}, -1, 0, 0, "Specified video mode not available"},
        {"-width and -bpp", {"-width", "1024", "-bpp", "32"}, {}, 3, 1024, 768, ""},
        {"-mode", {"-mode", "1"}, {}, 1, 1280, 1024, ""},
        {"-mode out of range", {"-mode", "9"}, {}, -1, 0, 0, "Specified video mode not available"},
        {"-force adds the mode", {"-width", "800", "-height", "500", "-bpp", "32", "-force"}, {}, 5, 800, 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own command line, so the engine is started again for it, and the mode
        // list is built anew because a choice may add to it.
        Start(c.args);
        VID_BuildModeList(offered, 4, true);
        TestEngine_ClearOutput();
        if (c.mode < 0) {
            try {
                VID_ChooseStartMode(c.file);
                // Reached only when the call returns normally, so a missing fatal error fails the
                // case instead of passing unnoticed.
                ADD_FAILURE() << "no fatal error";
            } catch (const FatalError& e) {
                // The fatal text must match in full, while a printed message below need only occur
                // somewhere in the output.
                EXPECT_EQ(e.message, c.message);
            }
        } else {
            int mode = VID_ChooseStartMode(c.file);
            EXPECT_EQ(mode, c.mode);
            if (c.width >= 0) {
                EXPECT_EQ(vid_modelist[mode].width, c.width);
                EXPECT_EQ(vid_modelist[mode].height, c.height);
            }
            EXPECT_NE(TestEngine_Output().find(c.message), std::string::npos) << TestEngine_Output();
        }
        TestEngine_Stop();
    }
}

// A display that lists no modes (or none of the default size) still opens, at the
// desktop's own size in mode 1.
TEST_F(VideoInputTest, NoFullscreenModesFallsBackToTheDesktop) {
    Start();
    VID_BuildModeList(nullptr, 0, true);
    EXPECT_EQ(VID_ChooseStartMode({}), 1);
    // The list held just the window; choosing the start mode added the desktop's entry as number
    // 1.
    EXPECT_EQ(vid_nummodes, 2);
    EXPECT_NE(TestEngine_Output().find("No fullscreen modes are listed; using the desktop's"), std::string::npos)
        << TestEngine_Output();
}

// The 2D layer's virtual screen: vid_scale 0 picks a whole number from the height
// (one step each 360 lines; so does a value below 0), so 640 x 480 stays 1:1; never
// below 320 x 200.
TEST(ScaledScreen, SizeFollowsTheWindowAndTheScale) {
    struct Case {
        int window_w, window_h;
        float scale;
        int width, height;
    } cases[] = {
        {640, 480, 0, 640, 480},    {800, 600, 0, 800, 600},   {1280, 720, 0, 640, 360},
        {1920, 1080, 0, 640, 360},  {3840, 2160, 0, 640, 360}, {2560, 1440, 0, 640, 360},
        {640, 480, 2, 320, 240},    {640, 480, 4, 320, 240},   {1920, 1080, 1.5f, 1280, 720},
        {1920, 1080, 1, 1920, 1080}, {300, 180, 0, 320, 200},  {1920, 1080, -3, 640, 360},  // below 0: automatic
    };
    // Automatic scale at 1920 x 1080 is 1080 / 360 = 3, giving 640 x 360; at 800 x 600 it is 1. An
    // asked scale that is too large is reduced, keeping the window's shape: 640 x 480 at 4 would
    // be 160 x 120, and comes out as at scale 2, 320 x 240. A window smaller than the minimum, 300
    // x 180, gets the minimum itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window_w) + "x" + std::to_string(c.window_h) + " at " + std::to_string(c.scale));
        int width = 0, height = 0;
        VID_ScaledScreenSize(c.window_w, c.window_h, c.scale, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(VideoInputTest, StartupFileReadAndWritten) {
    struct Case {
        const char* name;
        std::string text;
        // Whether a usable width and depth were read, not whether the file exists: a file that is
        // there but does not parse counts as absent.
        bool present;
        int width, bpp;
    } cases[] = {
        {"written form", "1024\n16\n// file generated by Vrenk, do not modify", true, 1024, 16},
        {"spaces", "  800   32", true, 800, 32},
        {"garbage", "\x01\x02garbage", false, 0, 0},
        {"one number", "800", false, 0, 0},
        {"zero width", "0 32", false, 0, 0},
        {"huge width", "99999999 32", false, 0, 0},
        {"odd depth", "800 7", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"large file with a good start", "800 16\n" + std::string(4 << 20, 'x'), true, 800, 16},
    };
    // Any white space may separate the two numbers, and what follows them is ignored, even 4 MiB
    // of it. Both numbers must be acceptable, or the whole file is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        WriteGameFile("scripts/startup.txt", c.text);
        TestEngine_ClearOutput();
        VidStartupFile file = VID_ReadStartupFile();
        EXPECT_EQ(file.present, c.present);
        if (c.present) {
            EXPECT_EQ(file.width, c.width);
            EXPECT_EQ(file.bpp, c.bpp);
        } else {
            // A rejected file must be reported, so that the user learns why the saved resolution
            // was not taken. Its width and depth are not compared.
            EXPECT_NE(TestEngine_Output().find("scripts/startup.txt is not a valid start-up resolution file"),
                      std::string::npos);
        }
        TestEngine_Stop();
    }
}

TEST_F(VideoInputTest, ConsoleSize) {
    Start();
    struct Case {
        int mode_w, mode_h, conwidth, conheight, width, height;
    } cases[] = {
        {800, 600, 645, 0, 640, 480},   // rounded down to a multiple of 8
        {800, 600, 0, 0, 800, 600},
        {800, 600, 100, 50, 320, 200},  // at least 320 x 200
        {640, 480, 1024, 0, 640, 480},  // limited to the mode
    };
    // A conwidth of 0 takes the mode's width, and a conheight of 0 takes three quarters of the
    // width: 645 becomes 640, then 640 * 3 / 4 = 480. In the last case 1024 is cut to the mode's
    // 640 x 480.
    for (const Case& c : cases) {
        VID_ChooseConsoleSize(c.mode_w, c.mode_h, c.conwidth, c.conheight);
        EXPECT_EQ(vid.width, c.width);
        EXPECT_EQ(vid.height, c.height);
    }
}

TEST_F(VideoInputTest, GammaAndPaletteTables) {
    Start();
    uint8_t palette[768];
    // A gray ramp: i / 3 gives the three bytes of entry v the value v, so entry v starts at index
    // v * 3.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
    VID_GammaCorrect(palette, 0.5f);
    // ((v + 1) / 256)^0.5 * 256, truncated: 0 -> 16, 63 -> 128, 255 -> 255 (clamped from 256).
    EXPECT_EQ(palette[0], 16);
    EXPECT_EQ(palette[63 * 3], 128);
    EXPECT_EQ(palette[255 * 3], 255);

    // A new ramp, since the gamma correction changed the first one in place.
    uint8_t gray[768];
    for (int i = 0; i < 768; ++i) gray[i] = static_cast<uint8_t>(i / 3);
    gray[200 * 3] = 250;  // a red entry
    gray[200 * 3 + 1] = 0;
    gray[200 * 3 + 2] = 0;
    VID_LoadPalette(gray);
    EXPECT_EQ(d_8to24table[1], 0xFF010101u);
    // The red entry shows the byte order, which a gray one cannot: red 250 (0xFA) is in the lowest
    // byte, and the top byte is a full alpha.
    EXPECT_EQ(d_8to24table[200], 0xFF0000FAu);
    // The index packs three 5-bit components with red in the low bits. A component c stands for c
    // * 8 + 4, the middle of its step: 0 gives 4 and 31 gives 252.
    EXPECT_EQ(d_15to8table[0], 4);          // components 4,4,4: nearest gray 4
    EXPECT_EQ(d_15to8table[31], 200);       // full red (252,4,4): the red entry
    EXPECT_EQ(d_15to8table[32767], 252);    // white (252,252,252): gray 252
}

TEST_F(VideoInputTest, SaveCurrentModeWritesTheStartupFile) {
    Start({"-mode", "1"});
    const PlatDisplayMode offered[] = {{1024, 768, 32}};
    // One mode on offer makes two in the list, the window and number 1, so 7 below is out of
    // range.
    VID_BuildModeList(offered, 1, true);
    uint8_t palette[768] = {};
    VID_SetMode(VID_ChooseStartMode({}), palette);
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("Video mode 1024x768x32 fullscreen initialized.\n"), std::string::npos) << out;
    TestEngine_Run("vid_nummodes\nvid_describemode 1\nvid_describemodes\nvid_describemode 7\nvid_savecurrentmode\n");
    out = TestEngine_Output();
    EXPECT_NE(out.find("2 video modes are available\n"), std::string::npos);
    EXPECT_NE(out.find("1024x768x32\n"), std::string::npos);
    EXPECT_NE(out.find(" 1: 1024x768x32 fullscreen\n"), std::string::npos);
    EXPECT_NE(out.find("vid_describemode: no mode 7\n"), std::string::npos);
    std::ifstream in(std::filesystem::path(base_) / "zk1/scripts/startup.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared byte for byte, including the missing line end after the last line.
    EXPECT_EQ(text, "1024\n32\n// file generated by Vrenk, do not modify");
    // The reader has to accept what the command wrote, or the saved mode would be lost at the next
    // start.
    VidStartupFile file = VID_ReadStartupFile();
    EXPECT_TRUE(file.present);
    EXPECT_EQ(file.width, 1024);

    // A mode outside the list is refused.
    EXPECT_THROW(VID_SetMode(5, palette), FatalError);
}

// vid_vsync and vid_mode typed in the console apply at the next frame's start: the
// window is asked again with the new swap interval or mode; a mode outside the list
// is refused with a message and vid_mode goes back.
TEST_F(VideoInputTest, ConsoleVsyncAndModeApplyAtTheNextFrame) {
    Start({"-window"});
    const PlatDisplayMode offered[] = {{1024, 768, 32}};
    VID_BuildModeList(offered, 1, true);
    uint8_t palette[768] = {};
    VID_SetMode(VID_ChooseStartMode({}), palette);
    ASSERT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.last_request.swap_interval, 0);
    int x, y, w, h;
    // Pending changes are applied here, so this first frame shows that unchanged settings do not
    // open the window again.
    GL_FrameBegin(&x, &y, &w, &h);
    EXPECT_EQ(fake.opens, 1) << "nothing changed";

    struct Step {
        const char* command;
        // Counted from the start of the test, not per step; VID_SetMode above accounts for the
        // first.
        int opens;          // open_window calls after the frame
        int swap_interval;  // of the last request
        bool fullscreen;
        int mode;           // vid_modenum after it
    } steps[] = {
        {"vid_vsync 1", 2, 1, false, 0},
        {"vid_vsync -1", 3, -1, false, 0},
        {"vid_vsync -1", 3, -1, false, 0},
        {"vid_mode 1", 4, -1, true, 1},
        {"vid_mode 7", 4, -1, true, 1},
        {"vid_mode 99999999999", 4, -1, true, 1},
        {"vid_vsync 0; vid_mode 0", 5, 0, false, 0},
    };
    // The steps build on each other. Repeating -1 changes nothing, so the count stays at 3; the
    // two refused modes leave it at 4 with mode 1 still set; the last line changes both settings
    // but costs a single request, making 5.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        TestEngine_Run(std::string(step.command) + "\n");
        GL_FrameBegin(&x, &y, &w, &h);
        EXPECT_EQ(fake.opens, step.opens);
        EXPECT_EQ(fake.last_request.swap_interval, step.swap_interval);
        EXPECT_EQ(fake.last_request.fullscreen, step.fullscreen);
        EXPECT_EQ(vid_modenum, step.mode);
    }
    EXPECT_NE(TestEngine_Output().find("vid_mode: no mode 7"), std::string::npos) << TestEngine_Output();
    // The number does not fit in 32 bits, and the message must still show it as typed, not a
    // wrapped value.
    EXPECT_NE(TestEngine_Output().find("vid_mode: no mode 99999999999"), std::string::npos) << TestEngine_Output();
    EXPECT_EQ(Cvar_GetNumber("vid_mode"), 0);
}

// A window has no depth of its own: the file takes the desktop's (32 here), one
// the reader accepts on the next start.
TEST_F(VideoInputTest, SaveCurrentModeInAWindowWritesAReadableDepth) {
    Start({"-window", "-width", "800"});
    uint8_t palette[768] = {};
    VID_SetMode(VID_ChooseStartMode({}), palette);
    TestEngine_Run("vid_savecurrentmode\n");
    std::ifstream in(std::filesystem::path(base_) / "zk1/scripts/startup.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 7 characters are the two number lines; the comment after them is left out of this
    // check.
    EXPECT_EQ(text.substr(0, 7), "800\n32\n") << text;
    VidStartupFile file = VID_ReadStartupFile();
    EXPECT_TRUE(file.present) << TestEngine_Output();
    EXPECT_EQ(file.width, 800);
    EXPECT_EQ(file.bpp, 32);
}

// ============================================================================
// Mouse
// ============================================================================

class MouseTest : public VideoInputTest {
protected:
    // Input starts after the fake is installed, and the mouse is captured last, so each test
    // begins with a captured mouse in the game.
    void SetUp() override {
        Start();
        IN_Start();
        IN_CaptureMouse();
    }
    // One frame of motion: the cursor moves by (dx, dy) from the centre.
    void Frame(int dx, int dy) {
        // The position is absolute: dx = 10 puts the cursor at 330 of 640. It is set afresh on
        // each call, so a frame that did not recentre leaves no offset for the next one.
        fake.mouse_x = fake.width / 2 + dx;
        fake.mouse_y = fake.height / 2 + dy;
        IN_ApplyDevices(&move, &view);
    }
    // These are kept between frames, so angles add up over a test until it resets them.
    InMove move{};
    InView view{};
};

TEST_F(MouseTest, FilterSpreadsAJerkOverTwoFrames) {
    ASSERT_TRUE(IN_MouseCaptured());
    Frame(10, 0);
    // (10 + 0) / 2 = 5, times sensitivity 3 = 15 counts, times m_yaw 0.022.
    EXPECT_NEAR(view.angles[1], -15 * 0.022f, 1e-5);
    EXPECT_EQ(fake.mouse_x, fake.width / 2) << "recentred";
    // The filter averages with the previous frame: (0 + 10) / 2 = 5 gives the other 15 counts, 30
    // in all. The frame after that averages two zeros and adds nothing.
    Frame(0, 0);
    EXPECT_NEAR(view.angles[1], -30 * 0.022f, 1e-5);
    Frame(0, 0);
    EXPECT_NEAR(view.angles[1], -30 * 0.022f, 1e-5);

    TestEngine_Run("m_filter 0\n");
    // Without the filter the whole motion counts at once: 10 * 3 = 30 more counts, 60 in total.
    Frame(10, 0);
    EXPECT_NEAR(view.angles[1], -60 * 0.022f, 1e-5);
}

TEST_F(MouseTest, VerticalMotionWalksOrLooks) {
    TestEngine_Run("m_filter 0\n");
    Frame(0, 4);  // mouse look off: forward move -= m_forward * 12
    EXPECT_FLOAT_EQ(move.forward, -12);
    EXPECT_FLOAT_EQ(view.angles[0], 0);

    view.mlook = true;
    Frame(0, 4);
    EXPECT_NEAR(view.angles[0], 12 * 0.022f, 1e-5);
    EXPECT_TRUE(view.stop_pitch_drift);
    // Each frame turns by 100 * 3 * 0.022 = 6.6 degrees, so 200 of them would pass the limit many
    // times over; the pitch must stop at it. The loop back up crosses the 150 degrees between the
    // limits in 23 frames.
    for (int i = 0; i < 200; ++i) Frame(0, 100);
    EXPECT_FLOAT_EQ(view.angles[0], 80);  // cl_viewangles_down
    for (int i = 0; i < 400; ++i) Frame(0, -100);
    EXPECT_FLOAT_EQ(view.angles[0], -70);  // cl_viewangles_up

    // Clears mouse look along with the angles, so that strafe is tested by itself.
    view = {};
    move = {};
    view.strafe = true;
    Frame(5, 0);  // strafe held: sideways by m_side
    EXPECT_FLOAT_EQ(move.side, 0.8f * 15);
    view.noclip = true;
    Frame(0, 5);  // strafe and noclip: up
    EXPECT_FLOAT_EQ(move.up, -15);
}

TEST_F(MouseTest, ConsoleOpenIgnoresMotionWithoutRecentring) {
    TestEngine_Run("m_filter 0\n");
    key_dest = key_console;
    // Taken before the frame, because the set-up may already have warped the cursor.
    int warps = fake.warps;
    Frame(30, 30);
    EXPECT_FLOAT_EQ(view.angles[1], 0);
    EXPECT_EQ(fake.warps, warps);
    EXPECT_EQ(fake.mouse_x, fake.width / 2 + 30);
}

TEST_F(MouseTest, CapturePolicyButtonsAndWheel) {
    // The arguments are whether the game is in a window and whether the game, not the console, has
    // the keys.
    IN_UpdateCapture(true, false);  // windowed, the console has the keys
    EXPECT_FALSE(IN_MouseCaptured());
    EXPECT_FALSE(fake.captured);
    IN_UpdateCapture(true, true);
    EXPECT_TRUE(IN_MouseCaptured());
    TestEngine_Run("_windowed_mouse 0\n");
    IN_UpdateCapture(true, true);
    EXPECT_FALSE(IN_MouseCaptured());
    // _windowed_mouse is still 0 and the game does not have the keys, yet the mouse is captured:
    // neither matters in fullscreen.
    IN_UpdateCapture(false, false);  // fullscreen keeps it
    EXPECT_TRUE(IN_MouseCaptured());

    Key_Bind(K_MOUSE1 + 1, "+attack");
    // The argument is the state of all buttons at once, not an event. Bit n belongs to key
    // K_MOUSE1 + n, so 2 presses the second button, key 201, and 0 releases it.
    IN_MouseButtons(2);
    EXPECT_TRUE(Key_IsDown(201));
    IN_MouseButtons(0);
    EXPECT_FALSE(Key_IsDown(201));
    Key_Bind(K_MWHEELDOWN, "echo wheel");
    TestEngine_ClearOutput();
    IN_MouseWheel(-1);
    // The wheel's binding queues its echo as a console command, so the commands are run once
    // before its text is looked for.
    TestEngine_Run("");
    EXPECT_NE(TestEngine_Output().find("wheel"), std::string::npos);
}

TEST_F(VideoInputTest, DinputReadsRelativeMotion) {
    Start({"-dinput"});
    // Set between Start(), which would reset it, and IN_Start(), which reports whether relative
    // mode is available.
    fake.relative_ok = true;
    IN_Start();
    EXPECT_NE(TestEngine_Output().find("SDL relative mouse initialized\n"), std::string::npos);
    TestEngine_Run("m_filter 0\n");
    IN_CaptureMouse();
    EXPECT_TRUE(fake.relative_on);
    InMove move{};
    InView view{};
    fake.rel_x = 8;
    int warps = fake.warps;
    IN_ApplyDevices(&move, &view);
    // 8 * 3 = 24 counts, taken from the relative motion; the cursor position plays no part.
    EXPECT_NEAR(view.angles[1], -24 * 0.022f, 1e-5);
    EXPECT_EQ(fake.warps, warps) << "relative mode never moves the cursor";
    IN_ReleaseMouse();
    EXPECT_FALSE(fake.relative_on);
    TestEngine_Stop();

    Start({"-dinput"});
    fake.relative_ok = false;
    IN_Start();
    EXPECT_NE(TestEngine_Output().find("SDL relative mouse not available\n"), std::string::npos);
}

// ============================================================================
// Joystick
// ============================================================================

class JoystickTest : public VideoInputTest {
protected:
    void SetUp() override {
        Start();
        IN_Start();
        TestEngine_Run("joystick 1\n");
        // Turning by joystick scales with the frame time, so a zero here would hide it. A test
        // that resets `view` has to set this again.
        view.frametime = 0.1;
    }
    InMove move{};
    InView view{};
};

TEST_F(JoystickTest, DetectionMessages) {
    EXPECT_NE(TestEngine_Output().find("\njoystick detected\n\n"), std::string::npos);
    // The device is looked for when input starts, so it has to stop and start again for the
    // missing joystick to be noticed.
    IN_Stop();
    fake.joystick = false;
    TestEngine_ClearOutput();
    IN_Start();
    EXPECT_NE(TestEngine_Output().find("\njoystick not found -- no valid joysticks (a7)\n\n"), std::string::npos);
}

TEST_F(JoystickTest, DefaultMapTurnsOnXAndWalksOnY) {
    fake.reading.axes[0] = 32768 + 16384;  // v = 0.5
    fake.reading.axes[1] = 32768 - 16384;  // v = -0.5
    IN_ApplyDevices(&move, &view);
    // yaw += aspeed * v * joyyawsensitivity * cl_yawspeed = 0.1 * 0.5 * -1 * 140
    EXPECT_NEAR(view.angles[1], -7.0f, 1e-4);
    // forward += speed * v * joyforwardsensitivity * cl_forwardspeed = -0.5 * -1 * 200
    EXPECT_NEAR(move.forward, 100.0f, 1e-3);

    // Below the threshold nothing moves.
    view = {};
    move = {};
    // Restored after the reset: with a frame time of 0 the yaw would stay at 0 whatever the
    // threshold did.
    view.frametime = 0.1;
    // 3000 / 32768 is about 0.09 of full deflection.
    fake.reading.axes[0] = 32768 + 3000;
    fake.reading.axes[1] = 32768 + 3000;
    IN_ApplyDevices(&move, &view);
    EXPECT_FLOAT_EQ(view.angles[1], 0);
    EXPECT_FLOAT_EQ(move.forward, 0);

    // The joystick cvar turns it off.
    TestEngine_Run("joystick 0\n");
    // Full deflection, far over the threshold, so only the cvar can be what keeps the view still.
    fake.reading.axes[0] = 65535;
    IN_ApplyDevices(&move, &view);
    EXPECT_FLOAT_EQ(view.angles[1], 0);
}

TEST_F(JoystickTest, AdvancedAxisMap) {
    // Z sideways, R absolute look; X and Y do nothing now.
    TestEngine_Run("joyadvanced 1\njoyadvaxisz 3\njoyadvaxisr 18\njoyname pad\n");
    TestEngine_ClearOutput();
    // The update command takes up the cvars set above, which is why they come first, and names the
    // joystick by joyname.
    TestEngine_Run("joyadvancedupdate\n");
    EXPECT_NE(TestEngine_Output().find("\npad configured\n\n"), std::string::npos);
    view.mlook = true;
    // Full deflection on X, which would turn the view under the default map, shows that the new
    // map has replaced it.
    fake.reading.axes[0] = 65535;
    fake.reading.axes[2] = 32768 + 16384;  // v = 0.5
    fake.reading.axes[3] = 32768 + 8192;   // v = 0.25, absolute: pitch += 0.25 * 1 * 180
    IN_ApplyDevices(&move, &view);
    EXPECT_FLOAT_EQ(view.angles[1], 0);
    EXPECT_NEAR(move.side, 0.5f * -1 * 350, 1e-3);
    // An absolute axis is not scaled by the frame time: 0.25 * 180 is 45 degrees, where a rate
    // over 0.1 s would give 4.5.
    EXPECT_NEAR(view.angles[0], 45.0f, 1e-3);
    EXPECT_TRUE(view.stop_pitch_drift);
}

TEST_F(JoystickTest, ButtonsAndHatBecomeKeys) {
    struct Case {
        uint32_t buttons;
        uint32_t pov;
        int key;
    } cases[] = {
        {1u << 0, 0xFFFF, 203}, {1u << 3, 0xFFFF, 206}, {1u << 4, 0xFFFF, 211}, {1u << 11, 0xFFFF, 218},
        {0, 0, 235}, {0, 9000, 236}, {0, 18000, 237}, {0, 27000, 238},
    };
    // The first four buttons are keys 203 to 206; from button 4 on the key is 207 + n, so 4 gives
    // 211 and 11, the last of the fake's 12, gives 218. The hat is in hundredths of a degree, one
    // key per quarter turn: 235 + 18000 / 9000 = 237.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fake.reading.buttons = c.buttons;
        fake.reading.pov = c.pov;
        IN_PollJoystickButtons();
        EXPECT_TRUE(Key_IsDown(c.key));
        CentreJoystick();
        // A release is found by polling too: the key goes up only once a later poll sees the
        // button or hat at rest.
        IN_PollJoystickButtons();
        EXPECT_FALSE(Key_IsDown(c.key));
    }
    fake.reading.pov = 4500;  // a diagonal gives no hat key
    IN_PollJoystickButtons();
    // All four are checked, since a diagonal could wrongly press either neighbour or both.
    for (int k = 235; k <= 238; ++k) EXPECT_FALSE(Key_IsDown(k));
}

}  // namespace
