// Window tests under a display (Xvfb with Mesa): the SDL backend opens the
// window and GL context in-process; xdotool presses keys and moves the mouse;
// an SDL virtual joystick stands in for a gamepad. Every wait has a time limit.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A global because a plain function pointer fills it. It outlives the fixture object, so Open
// empties it before a test's first key press.
std::vector<std::string> g_probe;  // arguments of each "probe" run, "+probe"/"-probe" named

// Joins the arguments with '|' and puts the command name in front only for the signed forms.
// "probe hat right" records "hat|right", while "+probe 98" records "+probe:98", so a test can tell
// press from release and see the key number.
void Probe_f() {
    std::string line;
    if (Cmd_Arg(0)[0] == '+' || Cmd_Arg(0)[0] == '-') line = std::string(Cmd_Arg(0)) + ":";
    for (int i = 1; i < Cmd_ArgCount(); ++i) line += (i > 1 ? "|" : "") + std::string(Cmd_Arg(i));
    g_probe.push_back(line);
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper but not the
// calling test, which goes on to its next wait.
void Xdotool(const std::string& args) {
    std::string command = "timeout 10 xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Start-up sits in Open rather than SetUp because tests differ in the joystick they need.
// GTEST_SKIP inside Open returns from Open alone, so a test must check IsSkipped() straight
// afterwards, before it touches the window.
class WindowTest : public ::testing::Test {
protected:
    static bool HaveDisplay() { return getenv("DISPLAY") && getenv("DISPLAY")[0]; }

    enum Joystick { NO_JOYSTICK, PLAIN_JOYSTICK, GAMEPAD };
    // Engine, commands, video and input start in this order, and TearDown stops input, video and
    // engine in reverse. A test that wants a joystick has to ask for it here, since the device is
    // attached before IN_Start.
    void Open(Joystick joystick = NO_JOYSTICK) {
        if (!HaveDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
        base_ = TestEngine_TempDir();
        TestEngineOptions options;
        options.args = {"-basedir", base_, "-window", "-width", "800"};
        TestEngine_Start(options);
        developer.value = 0;
        COM_Startup(base_.c_str());
        Key_Start();
        Cmd_AddCommand("probe", Probe_f);
        Cmd_AddCommand("+probe", Probe_f);
        Cmd_AddCommand("-probe", Probe_f);
        g_probe.clear();
        // Three bytes per colour: entry n gets n for red, green and blue, a grey ramp. The last
        // index gives 767 / 3 = 255, which still fits a byte.
        for (int i = 0; i < 768; ++i) palette_[i] = static_cast<uint8_t>(i / 3);
        Plat_SetBackend(&plat_sdl);
        VID_Start(palette_);
        if (joystick == PLAIN_JOYSTICK) {
            // Six axes, twelve buttons and one hat; the gamepad below has fifteen buttons and no
            // hat. The counts must agree with those the tests pass to Plat_SdlSetVirtualJoystick.
            ASSERT_TRUE(Plat_SdlAttachVirtualJoystick(6, 12, 1, false));
        } else if (joystick == GAMEPAD) {
            ASSERT_TRUE(Plat_SdlAttachVirtualJoystick(6, 15, 0, true));
        }
        CL_RegisterVariables();  // the speeds and mouse scales the input reads, as the client's start-up registers them
        IN_Start();
        // Tells TearDown that there is something to stop. After a skip it stays false and TearDown
        // returns at once.
        opened_ = true;
        // Let the window settle and take focus.
        PumpUntil([] { return plat_window.active; }, 3.0);
        // Keys now run their bindings; the console tests switch to key_console after Open.
        key_dest = key_game;
    }

    void TearDown() override {
        if (!opened_) return;
        IN_Stop();
        VID_Stop();
        Plat_SetBackend(nullptr);
        // plat_window is global, so it is put back to fixed values by hand and the next test does
        // not inherit this window's state.
        plat_window = {true, false, false, false};
        TestEngine_Stop();
    }

    // Pumps events and runs the command buffer until `done` or the time limit.
    template <typename F>
    static bool PumpUntil(F done, double seconds) {
        // One round pumps events, runs the commands they queued and then asks `done`, so a key
        // press can reach g_probe within a single round. `done` is asked at least once, even with
        // a limit of zero. A `done` that returns false throughout turns this into a fixed wait
        // that still handles events.
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            Plat_Backend()->pump_events();
            // Bindings are queued as command text; without this call the probe commands would not
            // run and waits on g_probe would time out.
            Cbuf_Run();
            if (done()) return true;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
            Plat_SleepMs(5);
        }
    }

    std::string base_;
    uint8_t palette_[768];
    bool opened_ = false;
};

TEST_F(WindowTest, OpensAtTheAskedSizeWithTheExtensionsTheRendererUses) {
    Open();
    if (IsSkipped()) return;
    int w = 0, h = 0;
    Plat_Backend()->drawable_size(&w, &h);
    EXPECT_EQ(w, 800);
    // Only the width is on the command line; the expected height is 800 * 3 / 4 = 600.
    EXPECT_EQ(h, 600);
    EXPECT_EQ(vid.width, 800);
    EXPECT_EQ(vid.height, 600);
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("Video mode 800x600 windowed initialized.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GL_VENDOR: "), std::string::npos);
    EXPECT_NE(out.find("GL_ARB_multitexture enabled"), std::string::npos);
    EXPECT_NE(out.find("Forcing glFinish\n"), std::string::npos);
    std::string extensions = gl_extensions;
    EXPECT_NE(extensions.find("GL_EXT_texture_object"), std::string::npos);
    // The trailing space makes this match the whole name in the space-separated list, not the
    // start of a longer one.
    EXPECT_NE(extensions.find("GL_ARB_multitexture "), std::string::npos);
    EXPECT_NE(extensions.find("GL_EXT_vertex_array"), std::string::npos);
    EXPECT_NE(gl_bind_texture, nullptr);
    EXPECT_TRUE(gl_mtexable);
    EXPECT_TRUE(gl_vertex_arrays);
    EXPECT_EQ(gl_texture0, 0x84C0u);
    for (int i = 0; i < 3; ++i) VID_ShowClearedFrame();
    TestEngine_Run("vid_describecurrentmode\n");
    // The newline matters: the start-up message has "800x600 windowed", so it cannot satisfy this
    // search.
    EXPECT_NE(TestEngine_Output().find("800x600\n"), std::string::npos);
}

// Alt+Enter switches the window to the whole desktop and back, keeping the GL
// context: a texture made before the switch is still a texture after both.
TEST_F(WindowTest, AltEnterSwitchesBetweenWindowAndFullscreenKeepingTheContext) {
    Open();
    if (IsSkipped()) return;
    // A trap: if the Enter of Alt+Enter got through to the game, this binding would leave a record
    // in g_probe.
    TestEngine_Run("bind ENTER \"probe enter\"\n");
    const PlatformBackend* b = Plat_Backend();
    auto gen = reinterpret_cast<void (*)(int, unsigned*)>(b->gl_proc("glGenTextures"));
    auto bind = reinterpret_cast<void (*)(unsigned, unsigned)>(b->gl_proc("glBindTexture"));
    auto image = reinterpret_cast<void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*)>(
        b->gl_proc("glTexImage2D"));
    auto is_texture = reinterpret_cast<unsigned char (*)(unsigned)>(b->gl_proc("glIsTexture"));
    auto get_image = reinterpret_cast<void (*)(unsigned, int, unsigned, unsigned, void*)>(b->gl_proc("glGetTexImage"));
    ASSERT_TRUE(gen && bind && image && is_texture && get_image);
    constexpr unsigned TEX_2D = 0x0DE1, RGBA = 0x1908, UBYTE = 0x1401;
    unsigned texture = 0;
    gen(1, &texture);
    bind(TEX_2D, texture);
    // Four different bytes, so the texel can be recognised when it is read back after both
    // switches.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    image(TEX_2D, 0, static_cast<int>(RGBA), 1, 1, 0, RGBA, UBYTE, pixel);
    int screen_w = 0, screen_h = 0;
    {
        // Fullscreen takes the desktop's size, which depends on the display the test runs under,
        // so it is asked for rather than assumed.
        FILE* p = popen("xdotool getdisplaygeometry", "r");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(fscanf(p, "%d %d", &screen_w, &screen_h), 2);
        pclose(p);
    }
    // Builds a condition for PumpUntil. The inner lambda copies the wanted size because it runs
    // after the outer call has returned.
    auto size_is = [](int want_w, int want_h) {
        return [want_w, want_h] {
            int w = 0, h = 0;
            Plat_Backend()->drawable_size(&w, &h);
            return w == want_w && h == want_h;
        };
    };
    Xdotool("key alt+Return");
    EXPECT_TRUE(PumpUntil(size_is(screen_w, screen_h), 5.0)) << "fullscreen at " << screen_w << "x" << screen_h;
    Xdotool("key alt+Return");
    // The message lambda runs only if the expectation fails, so it reports the size after the wait
    // has ended.
    EXPECT_TRUE(PumpUntil(size_is(800, 600), 5.0)) << "back to the window, now " << [] {
        int w = 0, h = 0;
        Plat_Backend()->drawable_size(&w, &h);
        return std::to_string(w) + "x" + std::to_string(h);
    }();
    EXPECT_TRUE(g_probe.empty()) << "the Enter of the switch is not a key press of the game";
    EXPECT_TRUE(is_texture(texture)) << "the context and its textures stay";
    // Starts at zero so that a read that writes nothing fails the checks for 1 and 4. Reading the
    // texel shows that the contents survived, not just the texture's name.
    uint8_t back[4] = {};
    bind(TEX_2D, texture);
    get_image(TEX_2D, 0, RGBA, UBYTE, back);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[3], 4);
}

TEST_F(WindowTest, KeyPressesRunTheirBindings) {
    Open();
    if (IsSkipped()) return;
    TestEngine_Run("bind a \"probe pressed\"\nbind b +probe\nbind F5 \"probe f5\"\n");
    Xdotool("key a");
    EXPECT_TRUE(PumpUntil([] { return !g_probe.empty(); }, 5.0));
    // Comparing the whole list also catches a binding that ran twice.
    EXPECT_EQ(g_probe, (std::vector<std::string>{"pressed"}));

    g_probe.clear();
    // Press and release are sent separately so that each is seen to add exactly one record. The
    // key number follows the command as an argument: 98 is 'b'.
    Xdotool("keydown b");
    EXPECT_TRUE(PumpUntil([] { return g_probe.size() == 1; }, 5.0));
    Xdotool("keyup b");
    EXPECT_TRUE(PumpUntil([] { return g_probe.size() == 2; }, 5.0));
    EXPECT_EQ(g_probe, (std::vector<std::string>{"+probe:98", "-probe:98"}));

    g_probe.clear();
    Xdotool("key F5");
    EXPECT_TRUE(PumpUntil([] { return !g_probe.empty(); }, 5.0));
    EXPECT_EQ(g_probe, (std::vector<std::string>{"f5"}));

    // A key without a translation is reported to developers only.
    developer.value = 1;
    // Drops earlier output, so the message found below must come from this key press.
    TestEngine_ClearOutput();
    Xdotool("key Print");
    EXPECT_TRUE(PumpUntil([] { return TestEngine_Output().find("key 0x46 has no translation\n") != std::string::npos; },
                          5.0))
        << TestEngine_Output();
    developer.value = 0;
}

TEST_F(WindowTest, ConsoleLineEditorEditsRecallsAndCompletes) {
    Open();
    if (IsSkipped()) return;
    key_dest = key_console;
    Xdotool("type --delay 20 unbinda");
    Xdotool("key Tab");
    // The edit line includes the ']' prompt, and completion adds a space after the finished word.
    EXPECT_TRUE(PumpUntil([] { return std::string(Key_EditLine()) == "]unbindall "; }, 5.0)) << Key_EditLine();
    // The first BackSpace removes the space added by completion, the second the last 'l'. Return
    // therefore enters "unbindal", which differs from the completed command, and Up must recall
    // exactly that edited text.
    Xdotool("key BackSpace BackSpace Return");
    EXPECT_TRUE(PumpUntil([] { return std::string(Key_EditLine()) == "]"; }, 5.0)) << Key_EditLine();
    Xdotool("key Up");
    EXPECT_TRUE(PumpUntil([] { return std::string(Key_EditLine()) == "]unbindal"; }, 5.0)) << Key_EditLine();
    // Shifted keys come through the US map: shift+2 is '@'.
    Xdotool("key shift+2");
    EXPECT_TRUE(PumpUntil([] { return std::string(Key_EditLine()) == "]unbindal@"; }, 5.0)) << Key_EditLine();
}

TEST_F(WindowTest, ClipboardPasteWithCtrlV) {
    Open();
    if (IsSkipped()) return;
    key_dest = key_console;
    ASSERT_TRUE(Plat_SdlSetClipboard("echo pasted"));
    Xdotool("key ctrl+v");
    // The pasted text stays in the edit line, as no Return has been sent.
    EXPECT_TRUE(PumpUntil([] { return std::string(Key_EditLine()) == "]echo pasted"; }, 5.0)) << Key_EditLine();
}

TEST_F(WindowTest, MouseMotionTurnsTheView) {
    Open();
    if (IsSkipped()) return;
    IN_UpdateCapture(true, true);
    ASSERT_TRUE(IN_MouseCaptured());
    InMove move{};
    InView view{};
    // This first reading may contain leftover motion, so the view is cleared after it.
    IN_ApplyDevices(&move, &view);  // starts from the centre
    view = {};

    TestEngine_Run("m_filter 0\n");
    Xdotool("mousemove_relative -- 10 0");
    int x = 0, y = 0;
    // Waits for the cursor itself, 10 right of the centre of an 800-wide window, so that the next
    // reading holds all ten counts.
    EXPECT_TRUE(PumpUntil([&] {
        Plat_Backend()->mouse_position(&x, &y);
        return x == 400 + 10;
    }, 5.0)) << x;
    IN_ApplyDevices(&move, &view);
    // 10 * 3 * 0.022 = 0.66 degrees, negative because moving right lowers the yaw.
    EXPECT_NEAR(view.angles[1], -10 * 3 * 0.022f, 1e-4);  // counts x sensitivity x m_yaw
    Plat_Backend()->mouse_position(&x, &y);
    EXPECT_EQ(x, 400) << "the cursor is put back at the centre";

    // With the filter the same jerk turns over two frames, half each time.
    TestEngine_Run("m_filter 1\n");
    // Without this the ten counts of the previous move would be averaged with the new ten, and the
    // first frame would turn by the full amount instead of half.
    IN_ApplyDevices(&move, &view);  // an idle frame clears the filter's memory
    view = {};
    PumpUntil([] { return false; }, 0.2);  // lets the recentring settle
    Xdotool("mousemove_relative -- 10 0");
    EXPECT_TRUE(PumpUntil([&] {
        Plat_Backend()->mouse_position(&x, &y);
        return x == 400 + 10;
    }, 5.0)) << x;
    IN_ApplyDevices(&move, &view);
    // (10 + 0) / 2 = 5 counts, or -0.33 degrees.
    EXPECT_NEAR(view.angles[1], -5 * 3 * 0.022f, 1e-4);
    PumpUntil([] { return false; }, 0.1);
    // The view is not cleared in between: the remembered half adds another 5 counts and the total
    // reaches -0.66 degrees.
    IN_ApplyDevices(&move, &view);
    EXPECT_NEAR(view.angles[1], -10 * 3 * 0.022f, 1e-4);

    // Mouse buttons and the wheel arrive as keys.
    TestEngine_Run("bind MOUSE1 +probe\nbind MWHEELUP \"probe wheel\"\n");
    g_probe.clear();
    Xdotool("click 1");
    // A click gives two records, press and release. The wheel binding has no '+', so it adds one,
    // making three.
    EXPECT_TRUE(PumpUntil([] { return g_probe.size() == 2; }, 5.0));
    Xdotool("click 4");
    EXPECT_TRUE(PumpUntil([] { return g_probe.size() == 3; }, 5.0));
    EXPECT_EQ(g_probe, (std::vector<std::string>{"+probe:200", "-probe:200", "wheel"}));
}

TEST_F(WindowTest, VirtualJoystickDrivesTheAxisMapAndKeys) {
    Open(PLAIN_JOYSTICK);
    if (IsSkipped()) return;
    EXPECT_NE(TestEngine_Output().find("\njoystick detected\n\n"), std::string::npos) << TestEngine_Output();
    TestEngine_Run("joystick 1\nbind AUX5 \"probe fifth\"\nbind AUX30 \"probe hat right\"\n");
    // Full deflection is 32768, so these values are 0.5 and -0.5.
    int16_t axes[6] = {16384, -16384, 0, 0, 0, 0};  // X half right, Y half forward
    // Bit 4 is the fifth button, AUX5, key 211. AUX30 lies 25 keys further on, at 236, and is
    // pressed by the hat.
    Plat_SdlSetVirtualJoystick(axes, 6, 1u << 4, 12, 2);  // 5th button, hat right
    // Joystick buttons are polled instead of arriving through pump_events. The poll changes the
    // key state and queues the bindings, which run in Cbuf_Run.
    IN_PollJoystickButtons();
    Cbuf_Run();
    EXPECT_TRUE(Key_IsDown(211));
    EXPECT_TRUE(Key_IsDown(236));
    EXPECT_EQ(g_probe, (std::vector<std::string>{"fifth", "hat|right"}));

    InMove move{};
    InView view{};
    // Turning is scaled by the frame time, walking is not, as the two sums below show.
    view.frametime = 0.1;
    IN_ApplyDevices(&move, &view);
    // reading = axis + 32768: v = 0.5 turns by 0.1 * 0.5 * -1 * 140; v = -0.5 walks -0.5 * -1 * 200.
    EXPECT_NEAR(view.angles[1], -7.0f, 0.01f);
    EXPECT_NEAR(move.forward, 100.0f, 0.1f);

    Plat_SdlSetVirtualJoystick(axes, 0, 0, 12, 0);
    IN_PollJoystickButtons();
    EXPECT_FALSE(Key_IsDown(211));
    EXPECT_FALSE(Key_IsDown(236));
}

}  // namespace

namespace {

TEST_F(WindowTest, GamepadPlaysWithDefaults) {
    Open(GAMEPAD);
    if (IsSkipped()) return;
    // This test sets no variable and binds no key, so these values are what start-up left with a
    // gamepad attached.
    EXPECT_EQ(Cvar_GetNumber("joystick"), 1);
    EXPECT_STREQ(Key_Binding(203), "+jump");
    EXPECT_STREQ(Key_Binding(219), "+attack");

    // Left stick right strafes right, right stick right turns right, the right
    // trigger past half way is a button.
    int16_t axes[6] = {16384, 0, 16384, 0, -32768, 30000};  // the left trigger released
    // Bit 0 is the button behind key 203. The last argument is -1 because this device has no hat.
    Plat_SdlSetVirtualJoystick(axes, 6, 1u << 0, 15, -1);
    IN_PollJoystickButtons();
    EXPECT_TRUE(Key_IsDown(203));
    EXPECT_TRUE(Key_IsDown(219));
    InMove move{};
    InView view{};
    view.frametime = 0.1;
    IN_ApplyDevices(&move, &view);
    // Half deflection gives 0.5 * 350 = 175.
    EXPECT_NEAR(move.side, 0.5f * 350, 0.5f);
    EXPECT_NEAR(view.angles[1], -7.0f, 0.01f);
    // The untouched stick axes and the released left trigger must not leak into forward movement.
    EXPECT_NEAR(move.forward, 0.0f, 1e-3);

    // Sticks rest at 0 but triggers at -32768; a trigger left at 0 would be half pulled.
    int16_t rest[6] = {0, 0, 0, 0, -32768, -32768};
    Plat_SdlSetVirtualJoystick(rest, 6, 0, 15, -1);
    IN_PollJoystickButtons();
    EXPECT_FALSE(Key_IsDown(203));
    EXPECT_FALSE(Key_IsDown(219));
}

}  // namespace
