// A demo of the default game, recorded once and kept in the test data with the
// entity positions its playback gave: playing it back must give the same
// positions and angles of every entity at every frame, through a time demo (one
// block a frame, no interpolation) and through a demo at the recorded speed
// (the client interpolates between blocks). The demo walks the hub: a jump, the
// shells, the armour, the rocket launcher and two rockets at a wall, the lift.
//
// To record both files afresh (only when a change is meant to alter what is
// seen):  demo_regression_test --gtest_also_run_disabled_tests
//         --gtest_filter='*DISABLED_Record*'
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "render/render.h"
#include "vm/vm.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float STEP = 0.05f;  // seconds of every frame (host_framerate)
constexpr double PI = 3.14159265358979;
const char* const kDemo = "hub_walk.dem";

// One line per frame: the frame, the client time, then every entity the
// latest block updated with its origin and angles.
std::string FrameLine(int frame) {
    char buf[160];
    std::string line;
    std::snprintf(buf, sizeof buf, "%d %.9g", frame, cl.time);
    line += buf;
    for (int i = 1; i < cl.num_entities; ++i) {
        const RenderEntity& e = cl_entities[i];
        if (!e.model || e.msgtime != cl.mtime[0]) continue;
        std::snprintf(buf, sizeof buf, " | %d %.9g %.9g %.9g %.9g %.9g %.9g", i, e.origin[0], e.origin[1],
                      e.origin[2], e.angles[0], e.angles[1], e.angles[2]);
        line += buf;
    }
    return line;
}

class DemoRegression : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = TestEngine_TempDir();
        game_files::CopyShipped(GAME_DIR, fs::path(base_) / "zk1");
        TestEngineOptions options;
        options.args = {"-nolan"};
        options.args.push_back("-headless");
        options.memory_size = 128 << 20;
        started_ = true;
        // The host's own start-up of a headless client; without a GL context the
        // screen and the renderer only register their variables.
        TestEngine_StartHost(base_, HostSide::headless, options);
        Cvar_Set("host_framerate", "0.05");
        host_frames = 0;
        host_prevrealtime = host_realtime;
    }
    void TearDown() override {
        if (!started_) return;
        TestEngine_StopHost();
    }

    void Frame() { TestEngine_Frame(STEP, &output_); }
    bool RunUntil(const std::function<bool()>& done, int frames) { return TestEngine_RunUntil(done, frames, STEP, &output_); }
    void Type(const std::string& text) { Cbuf_AddText(text.c_str()); }

    const float* Me() const { return cl_entities[cl.viewentity].origin; }
    // Walks toward (x, y), steering every frame, until within 12 units.
    bool WalkTo(float x, float y) {
        auto face = [&] {
            cl.viewangles[0] = 0;
            cl.viewangles[1] = static_cast<float>(std::atan2(y - Me()[1], x - Me()[0]) * 180 / PI);
        };
        face();
        Type("+forward\n");
        bool ok = RunUntil([&] {
            face();
            return std::hypot(x - Me()[0], y - Me()[1]) < 12;
        }, 120);
        Type("-forward\n");
        Frame();
        return ok;
    }

    // Plays `name` (the demo in the game directory) and returns one line per
    // frame until playback ends.
    std::vector<std::string> Play(const std::string& command) {
        std::vector<std::string> lines;
        Type(command + "\n");
        Frame();
        EXPECT_TRUE(cls.demoplayback) << output_;
        for (int frame = 0; frame < 4000 && cls.demoplayback; ++frame) {
            Frame();
            if (cls.signon == 4) lines.push_back(FrameLine(frame));
        }
        EXPECT_FALSE(cls.demoplayback) << "the demo ends";
        return lines;
    }

    static std::string DataFile(const std::string& name) { return std::string(REGRESSION_DATA) + "/" + name; }
    static std::vector<std::string> ReadLines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string GameFile(const std::string& name) const { return base_ + "/zk1/" + name; }

    std::string base_;
    bool started_ = false;
    std::string output_;
};

struct PlaybackCase {
    const char* command;    // how the demo is played
    const char* positions;  // the positions it gave when recorded
};
const PlaybackCase kPlayback[] = {
    {"timedemo hub_walk", "hub_walk.timedemo.txt"},
    {"playdemo hub_walk", "hub_walk.playdemo.txt"},
};

TEST_F(DemoRegression, PlaybackGivesTheRecordedEntityPositionsAtEveryFrame) {
    fs::copy_file(DataFile(kDemo), GameFile(kDemo));
    for (const PlaybackCase& c : kPlayback) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> expected = ReadLines(DataFile(c.positions));
        ASSERT_GT(expected.size(), 200u) << "the reference " << c.positions;
        std::vector<std::string> seen = Play(c.command);
        ASSERT_EQ(seen.size(), expected.size()) << "frames of playback";
        for (size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i], expected[i]) << "frame " << i;
        }
    }
}

// Records the demo and the positions of its playback into the test data.
TEST_F(DemoRegression, DISABLED_RecordReference) {
    Type("record hub_walk start\n");
    ASSERT_TRUE(RunUntil([&] { return cls.state == ca_connected && cls.signon == 4; }, 200)) << output_;
    RunUntil([] { return false; }, 10);
    Type("+jump\n");
    RunUntil([] { return false; }, 20);
    Type("-jump\n");
    ASSERT_TRUE(WalkTo(-224, -128));  // the shells
    ASSERT_TRUE(WalkTo(-224, 160));   // the armour
    ASSERT_TRUE(WalkTo(0, 160));      // the rocket launcher
    cl.viewangles[1] = 90;
    for (int shot = 0; shot < 2; ++shot) {
        Type("+attack\n");
        Frame();
        Type("-attack\n");
        RunUntil([] { return false; }, 20);
    }
    ASSERT_TRUE(WalkTo(240, 180));
    ASSERT_TRUE(WalkTo(240, 304));  // onto the lift
    RunUntil([] { return false; }, 60);
    Type("stop\n");
    Frame();
    ASSERT_FALSE(cls.demorecording);
    Type("disconnect\n");
    Frame();
    fs::copy_file(GameFile(kDemo), DataFile(kDemo), fs::copy_options::overwrite_existing);
    for (const PlaybackCase& c : kPlayback) {
        std::vector<std::string> lines = Play(c.command);
        ASSERT_GT(lines.size(), 200u);
        std::ofstream out(DataFile(c.positions));
        for (const std::string& line : lines) out << line << "\n";
    }
}

}  // namespace
