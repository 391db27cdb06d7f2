// Host: server sizing from the command line, the frame-time filter, Host_Error
// abandoning a frame while the console survives, and config.cfg round trips.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts an engine with the given arguments and sets the host's globals by hand. They outlive a
// single test, so the clocks and the frame count are zeroed to keep one test's time out of the
// next. The arguments must be in place before Host_InitLocal, which sizes the server from them.
// `dedicated` sets host_dedicated separately; "-dedicated" in args does not set it here.
void StartHost(std::vector<std::string> args, bool dedicated = false) {
    TestEngineOptions options;
    options.args = std::move(args);
    TestEngine_Start(options);
    host_dedicated = dedicated;
    host_realtime = host_prevrealtime = 0;
    host_frames = 0;
    Host_InitLocal();
}

TEST(HostSizing, SlotsFromDedicatedAndListen) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int maxclients, allocated;
        float deathmatch;
        ClientState state;
    };
    const Case cases[] = {
        {"no parameter", {}, 1, 8, 0, ca_disconnected},
        {"-dedicated last", {"-dedicated"}, 8, 8, 1, ca_dedicated},
        {"-dedicated 0", {"-dedicated", "0"}, 8, 8, 1, ca_dedicated},
        {"-dedicated 40", {"-dedicated", "40"}, 40, 40, 1, ca_dedicated},
        {"-dedicated 100", {"-dedicated", "100"}, 64, 64, 1, ca_dedicated},
        {"-dedicated 0x0c", {"-dedicated", "0x0c"}, 12, 12, 1, ca_dedicated},
        {"-listen 2", {"-listen", "2"}, 2, 8, 1, ca_disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartHost(c.args);
        EXPECT_EQ(maxclients, c.maxclients);
        EXPECT_EQ(maxclients_allocated, c.allocated);
        EXPECT_EQ(deathmatch.value, c.deathmatch);
        EXPECT_EQ(cls.state, c.state);
        EXPECT_DOUBLE_EQ(host_clock, 1.0);
        TestEngine_Stop();
    }
}

TEST(HostSizing, DedicatedAndListenTogetherAreFatal) {
    try {
        StartHost({"-dedicated", "-listen"});
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Only one of -dedicated or -listen can be specified");
    }
    // The error is thrown after TestEngine_Start, so the engine is up and still has to be stopped.
    TestEngine_Stop();
}

class HostFrame : public ::testing::Test {
protected:
    void SetUp() override { StartHost({}); }
    void TearDown() override { TestEngine_Stop(); }
};

TEST_F(HostFrame, TimeFilterClampsScalesAndOverrides) {
    // A frame runs only after 1/max_fps seconds.
    Host_RunFrame(0.005f);
    EXPECT_EQ(host_frames, 0);
    Host_RunFrame(0.010f);
    EXPECT_EQ(host_frames, 1);
    EXPECT_NEAR(host_step, 0.015, 1e-6);

    // A stall of 2 s simulates only 0.1 s.
    Host_RunFrame(2.0f);
    EXPECT_DOUBLE_EQ(host_step, 0.1);

    // host_framerate overrides the clamp.
    Cvar_Set("host_framerate", "0.5");
    Host_RunFrame(0.02f);
    EXPECT_DOUBLE_EQ(host_step, 0.5);
    Cvar_Set("host_framerate", "0");

    // max_fps 0 is no cap: a frame every millisecond, the shortest step, and never
    // a step shorter than the time that passed.
    Cvar_Set("max_fps", "0");
    int frames = host_frames;
    Host_RunFrame(0.0004f);
    EXPECT_EQ(host_frames, frames);
    Host_RunFrame(0.0007f);
    EXPECT_EQ(host_frames, frames + 1);
    EXPECT_NEAR(host_step, 0.0011, 1e-6);
    Host_RunFrame(0.004f);
    EXPECT_EQ(host_frames, frames + 2);
    EXPECT_NEAR(host_step, 0.004, 1e-6);
    EXPECT_STREQ(Cvar_GetText("max_fps"), "0");

    // Other values below 1 become 80 at the next frame.
    for (const char* bad : {"0.5", "-3"}) {
        Cvar_Set("max_fps", bad);
        Host_RunFrame(0.02f);
        EXPECT_STREQ(Cvar_GetText("max_fps"), "80") << bad;
    }

    // The game clock sums the steps.
    double before = host_clock;
    Host_RunFrame(0.05f);
    EXPECT_NEAR(host_clock - before, 0.05, 1e-6);
}

// The order shows in the second frame: 1.0 s scaled by 0.5 is 0.5 s, then clamped to 0.1. Clamping
// first would give 0.05 instead.
TEST(HostFrameSlowmo, ScalesTheStepBeforeTheClamp) {
    TestEngine_Start();
    static Cvar slowmo = {"slowmo", "0.5"};
    Cvar_RegisterVariable(&slowmo);
    host_dedicated = false;
    host_realtime = host_prevrealtime = 0;
    Host_InitLocal();
    Host_RunFrame(0.05f);
    EXPECT_NEAR(host_step, 0.025, 1e-6);
    Host_RunFrame(1.0f);
    EXPECT_DOUBLE_EQ(host_step, 0.1) << "the clamp applies after scaling";
    TestEngine_Stop();
}

// Registered as a console command so that the error is raised from inside a running frame. The
// number checks that the message is formatted.
void RaiseHostError() { Host_Error("test failure %d", 7); }

// host_speeds reports the frame it ends: the first line, and the first after it was
// off for a while, hold no more than that frame (not the time since the start or
// since the last report); frames in a row count from the report before.
TEST_F(HostFrame, HostSpeedsLinesHoldOnlyTheirFrame) {
    auto totals = [] {
        std::vector<int> t;
        std::string out = TestEngine_Output();
        for (size_t at = out.find(" tot "); at != std::string::npos; at = out.find(" tot ", at + 1)) {
            size_t from = out.rfind('\n', at);
            t.push_back(std::stoi(out.substr(from == std::string::npos ? 0 : from + 1, at)));
        }
        return t;
    };
    Sys_ClockStart(nullptr, 0);  // the real clock, as the program starts it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TestEngine_ClearOutput();
    TestEngine_Run("host_speeds 1\n");
    for (int i = 0; i < 3; ++i) Host_RunFrame(0.02f);
    TestEngine_Run("host_speeds 0\n");
    Host_RunFrame(0.02f);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Host_RunFrame(0.02f);
    TestEngine_Run("host_speeds 1\n");
    Host_RunFrame(0.02f);
    std::vector<int> t = totals();
    ASSERT_EQ(t.size(), 4u) << TestEngine_Output();
    for (int total : t) EXPECT_LT(total, 150) << TestEngine_Output();
}

// On a host that is not dedicated the error ends the frame but not the program: Host_RunFrame
// returns normally, and variables such as skill keep their values.
TEST_F(HostFrame, HostErrorAbandonsTheFrameAndTheConsoleSurvives) {
    Cmd_AddCommand("raise_error", RaiseHostError);
    Cvar_Set("skill", "3");
    TestEngine_ClearOutput();

    // All three commands are in the buffer before the frame starts. The error strikes between the
    // two echoes, leaving the last one queued.
    Cbuf_AddText("echo before; raise_error; echo after\n");
    Host_RunFrame(0.1f);
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("before"), std::string::npos);
    EXPECT_NE(out.find("Host_Error: test failure 7\n"), std::string::npos);
    EXPECT_EQ(out.find("after"), std::string::npos) << "the rest of the frame must not run";
    EXPECT_EQ(host_frames, 0) << "an abandoned frame does not count";

    TestEngine_ClearOutput();
    Host_RunFrame(0.1f);
    EXPECT_NE(TestEngine_Output().find("after"), std::string::npos) << "queued text runs next frame";
    EXPECT_EQ(host_frames, 1);
    EXPECT_STREQ(Cvar_GetText("skill"), "3");
}

// The same error on a dedicated host leaves Host_RunFrame as a FatalError, whose text carries the
// "Host_Error: " prefix and a newline.
TEST(HostDedicated, HostErrorIsFatal) {
    StartHost({"-dedicated"}, true);
    Cmd_AddCommand("raise_error", RaiseHostError);
    Cbuf_AddText("raise_error\n");
    try {
        Host_RunFrame(0.1f);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Host_Error: test failure 7\n");
    }
    TestEngine_Stop();
}

// Returns the whole file, or an empty string if it cannot be opened, so a missing file shows up as
// a failed search in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary base directory that outlives engine restarts within one test.
struct TempBase {
    std::string path;
    TempBase() {
        // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string and
        // not a literal. The name is unique, which keeps parallel runs apart.
        std::string pattern = (std::filesystem::temp_directory_path() / "vrenk-host-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempBase() {
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

TEST(HostConfig, ArchivedVariablesRoundTrip) {
    TempBase temp;
    const std::string& base = temp.path;
    // Used for both runs, so that the second engine has the same directory but none of the first
    // one's console state. COM_Startup comes before Host_InitLocal so that the game directory is
    // set up first.
    auto start = [&] {
        TestEngineOptions options;
        options.args = {"-basedir", base};
        TestEngine_Start(options);
        host_dedicated = false;
        COM_Startup(base.c_str());
        Host_InitLocal();
    };
    start();
    // The 1 marks the variable as archived, which is why it appears in the file while skill does
    // not.
    static Cvar sensitivity = {"test_sensitivity", "3", 1};
    Cvar_RegisterVariable(&sensitivity);
    // Covers the forms a setting can take in the file: registered variables are written as a name
    // and a value, "myvar" with a leading "set" so that it can be created again, and "arch"
    // without one.
    Cbuf_AddText("max_fps 125; test_sensitivity 7.5; set myvar \"hello world\"; set arch 2 a\n");
    Cbuf_Run();
    // Raised just around the write, since these tests start the host piece by piece and not
    // through its full start-up.
    host_initialized = true;
    Host_WriteConfig();
    host_initialized = false;
    std::string config = ReadFile(base + "/zk1/config.cfg");
    EXPECT_NE(config.find("max_fps \"125\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("test_sensitivity \"7.5\"\n"), std::string::npos);
    EXPECT_NE(config.find("set myvar \"hello world\"\n"), std::string::npos);
    EXPECT_NE(config.find("arch \"2\"\n"), std::string::npos);
    EXPECT_EQ(config.find("skill"), std::string::npos) << "not archived";
    EXPECT_FALSE(std::ifstream(base + "/zk1/config.cfg.tmp").good()) << "the temporary file is renamed";

    // A fresh start reads it back.
    TestEngine_Stop();
    start();
    Cvar_RegisterVariable(&sensitivity);
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Run();
    // A second pass runs whatever the first left queued, so the checks below see the finished
    // script.
    Cbuf_Run();
    EXPECT_STREQ(Cvar_GetText("max_fps"), "125");
    EXPECT_STREQ(Cvar_GetText("test_sensitivity"), "7.5");
    EXPECT_STREQ(Cvar_GetText("myvar"), "hello world");
    // `arch` was written as a plain assignment, which needs a registered variable.
    EXPECT_EQ(Cvar_Lookup("arch"), nullptr);
    TestEngine_Stop();
}

// A config.cfg of any size the engine wrote loads whole; one that did not load
// whole is kept aside, once, instead of being replaced by the defaults.
TEST(HostConfig, LargeConfigsLoadAndBrokenOnesAreKeptAside) {
    TempBase temp;
    const std::string& base = temp.path;
    std::filesystem::create_directories(base + "/zk1");
    auto start = [&] {
        TestEngineOptions options;
        options.args = {"-basedir", base};
        TestEngine_Start(options);
        host_dedicated = false;
        COM_Startup(base.c_str());
        Host_InitLocal();
    };
    auto write_config = [] {
        host_initialized = true;
        Host_WriteConfig();
        host_initialized = false;
    };

    // 3,000 created variables make a file larger than the command buffer.
    start();
    for (int i = 0; i < 3000; ++i) {
        Cbuf_AddText(("set bigvar" + std::to_string(i) + " \"value " + std::to_string(i) + "\"\n").c_str());
        // Runs the queue after each 500 lines, at most 28 bytes each or about 14,000 bytes, so
        // that the queued text does not outgrow the command buffer while the variables are being
        // created.
        if (i % 500 == 499) Cbuf_Run();
    }
    Cbuf_Run();
    write_config();
    std::string config = ReadFile(base + "/zk1/config.cfg");
    // Guards the test itself: if the buffer were enlarged past this file's size, the reload below
    // would no longer prove anything.
    ASSERT_GT(config.size(), static_cast<size_t>(CBUF_SIZE));
    TestEngine_Stop();
    start();
    TestEngine_ClearOutput();
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output().find("dropped"), std::string::npos);
    EXPECT_STREQ(Cvar_GetText("bigvar2999"), "value 2999");
    write_config();
    std::string again = ReadFile(base + "/zk1/config.cfg");
    // Equal size after loading and writing again means that no setting was cut off. As the file
    // loaded whole, no .old copy may appear either.
    EXPECT_EQ(again.size(), config.size()) << "every setting written back";
    EXPECT_NE(again.find("set bigvar0 \"value 0\"\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base + "/zk1/config.cfg.old"));
    TestEngine_Stop();

    // A damaged file (a zero byte in it) loads in part: the old one is kept aside.
    std::string damaged = "set kept \"1\"\n" + std::string(1, '\0') + "set lost \"1\"\n";
    { std::ofstream(base + "/zk1/config.cfg", std::ios::binary) << damaged; }
    start();
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Run();
    // Cleared after the load, so that the message about config.cfg.old must come from the write.
    TestEngine_ClearOutput();
    write_config();
    EXPECT_NE(TestEngine_Output().find("config.cfg.old"), std::string::npos) << TestEngine_Output();
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg.old"), damaged);
    // The part that did load is kept in the new file; what was lost survives in the copy.
    EXPECT_NE(ReadFile(base + "/zk1/config.cfg").find("set kept"), std::string::npos);
    write_config();  // only once: the second write keeps the first copy
    // A second copy would have put the new, shorter config over the damaged original.
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg.old"), damaged);
    TestEngine_Stop();
}

TEST(HostConfig, DedicatedServersDoNotWriteIt) {
    TempBase temp;
    const std::string& base = temp.path;
    TestEngineOptions options;
    options.args = {"-basedir", base, "-dedicated"};
    TestEngine_Start(options);
    host_dedicated = true;
    COM_Startup(base.c_str());
    Host_InitLocal();
    // Set as in the tests above, where a write then succeeds, so the missing file is due to the
    // host being dedicated.
    host_initialized = true;
    Host_WriteConfig();
    host_initialized = false;
    EXPECT_FALSE(std::ifstream(base + "/zk1/config.cfg").good());
    TestEngine_Stop();
}

}  // namespace
