// Prediction of the player's own movement over a shaped link: a dedicated
// server process on the hub, a relay between it and the client in this process
// that delays, jitters and drops packets, and frames at real speed. Keys move
// the predicted view in the frame they are pressed, where without prediction
// the view waits for the round trip; along a walk through the hub (the lift,
// a door, the pool) the prediction stays close to the server's positions; and
// another player seen through a lossy link moves no faster than he can run.
#include "client/client.h"
#include "common/common.h"
#include "console/console.h"
#include "engine/process.h"
#include "host/host.h"
#include "net/net_support.h"
#include "support/engine_fixture.h"
#include "support/game_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double FRAME = 1.0 / 72;  // seconds of every client frame
constexpr double PI = 3.14159265358979;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Prediction : public ::testing::Test {
protected:
    // A dedicated server on `map` and the client in this process joining it
    // through a relay shaped by `shape` (without its losses until signed on).
    void Join(const LinkShape& shape, const std::string& map = "start") {
        RequireLoopbackBroadcast();
        base_ = TestEngine_TempDir();
        game_files::CopyShipped(GAME_DIR, fs::path(base_) / "zk1");
        int port = FreeUdpPort();
        port_ = port;
        server_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{VRENK_EXE, "-dedicated", "-basedir", base_, "-port", std::to_string(port),
                                     "+map", map},
            base_ + "/server.txt", base_);
        ASSERT_TRUE(ServerRunsLevel(*server_, map)) << server_->Output();
        LinkShape joining = shape;
        joining.drop = joining.duplicate = joining.reorder = 0;
        relay_ = std::make_unique<LossyRelay>(port, joining);

        TestEngineOptions options;
        options.args = {"-headless", "-simsound", "-port", std::to_string(FreeUdpPort())};
        options.memory_size = 128 << 20;
        TestEngine_StartHost(base_, HostSide::headless, options);
        started_ = true;
        host_prevrealtime = host_realtime;  // the frame clock starts afresh with this host
        last_ = Now();
        Type("connect 127.0.0.1:" + std::to_string(relay_->port()) + "\n");
        ASSERT_TRUE(RunUntil([] { return cls.state == ca_connected && cls.signon == 4; }, 15))
            << "signon " << cls.signon << " passed " << relay_->passed() << " dropped " << relay_->dropped() << "\n" << output_ << server_->Output();
        relay_->SetShape(shape);
        Frames(1.5);  // onto the floor
    }
    void TearDown() override {
        if (started_) TestEngine_StopHost();
        relay_.reset();
        if (server_) server_->Quit(5);
    }

    // One client frame at real speed.
    void Frame() {
        double next = last_ + FRAME;
        double now = Now();
        if (now < next) std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
        now = Now();
        Host_RunFrame(now - last_);
        last_ = now;
        output_ += TestEngine_Output();
        TestEngine_ClearOutput();
    }
    void Frames(double seconds) {
        double end = Now() + seconds;
        while (Now() < end) Frame();
    }
    bool RunUntil(const std::function<bool()>& done, double seconds) {
        double end = Now() + seconds;
        while (Now() < end) {
            Frame();
            if (done()) return true;
        }
        return false;
    }
    void Type(const std::string& text) { Cbuf_AddText(text.c_str()); }

    // The view as drawn, and the server's last word on the player.
    const float* Me() const { return cl_entities[cl.viewentity].origin; }
    const float* Server() const { return cl_entities[cl.viewentity].msg_origins[0]; }
    float DistanceTo(float x, float y) const { return std::hypot(x - Me()[0], y - Me()[1]); }
    void Face(float x, float y) {
        cl.viewangles[1] = static_cast<float>(std::atan2(y - Me()[1], x - Me()[0]) * 180 / PI);
    }
    bool WalkTo(float x, float y, float radius = 12, double seconds = 6) {
        cl.viewangles[0] = 0;
        Face(x, y);
        Type("+forward\n");
        bool ok = RunUntil([&] {
            Face(x, y);
            return DistanceTo(x, y) < radius;
        }, seconds);
        Type("-forward\n");
        Frame();
        return ok;
    }

    // Seconds from +forward until the drawn view has moved, and how far it went
    // in the first frame.
    struct Answer {
        double seconds;
        float first_frame;
    };
    Answer ForwardAnswer(float yaw) {
        cl.viewangles[0] = 0;
        cl.viewangles[1] = yaw;
        Frames(0.3);
        float x0 = Me()[0], y0 = Me()[1];
        double start = Now();
        Type("+forward\n");
        Frame();
        Answer a = {-1, std::hypot(Me()[0] - x0, Me()[1] - y0)};
        if (RunUntil([&] { return std::hypot(Me()[0] - x0, Me()[1] - y0) > 0.1f; }, 2) || a.first_frame > 0.1f)
            a.seconds = a.first_frame > 0.1f ? 0 : Now() - start;
        Frames(0.3);
        Type("-forward\n");
        Frames(1);
        return a;
    }

    std::string base_;
    int port_ = 0;  // the server's
    std::string output_;  // what the client printed
    bool started_ = false;
    double last_ = 0;
    std::unique_ptr<BackgroundProcess> server_;
    std::unique_ptr<LossyRelay> relay_;
};

// 100 ms of round trip and 2 % loss each way.
const LinkShape kInternet = {.drop = 0.02, .delay = 0.05, .jitter = 0.005};

TEST_F(Prediction, ForwardMovesThePredictedViewAtOnceAndTheServersOnlyAfterTheRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(Join(kInternet));
    Answer predicted = ForwardAnswer(0);
    EXPECT_GT(predicted.first_frame, 0.1f) << "the view moved in the frame +forward was pressed";
    Type("cl_nopred 1\n");
    Frame();
    Answer plain = ForwardAnswer(180);
    std::printf("first frame: %.3f units predicted, %.3f without; the view answered after %.3f s without\n",
                predicted.first_frame, plain.first_frame, plain.seconds);
    EXPECT_LT(plain.first_frame, 0.01f) << "without prediction nothing moves before the server answers";
    EXPECT_GE(plain.seconds, 0.09) << "the round trip and the server's frame";
    EXPECT_LT(plain.seconds, 0.5);
    EXPECT_GT(relay_->dropped(), 0);
}

// Along the hub's lift, ledge, door and pool the prediction, compared with every
// server position at the moment it stands for, is within half a unit of it for
// half of them and within 3 units for 90 %; the misses are the starts, stops
// and the lift's starts and stops, and none is large enough to be snapped
// rather than drawn away.
TEST_F(Prediction, AWalkThroughTheHubKeepsThePredictionOnTheServersPositions) {
    ASSERT_NO_FATAL_FAILURE(Join(kInternet));
    std::vector<float> errors;
    int seen = CL_PredictionStats().updates;
    auto collect = [&] {
        const PredictionReport& r = CL_PredictionStats();
        for (; seen < r.updates; ++seen) {
            errors.push_back(r.errors[seen % PREDICTION_HISTORY]);
        }
    };
    auto walk = [&](float x, float y, float radius = 12) {
        cl.viewangles[0] = 0;
        Face(x, y);
        Type("+forward\n");
        bool ok = RunUntil([&] {
            Face(x, y);
            collect();
            return DistanceTo(x, y) < radius;
        }, 8);
        Type("-forward\n");
        Frame();
        collect();
        return ok;
    };
    auto wait = [&](double seconds) { RunUntil([&] { collect(); return false; }, seconds); };

    ASSERT_TRUE(walk(240, 180)) << Me()[0] << " " << Me()[1];
    ASSERT_TRUE(walk(240, 304, 8)) << "onto the lift";
    wait(3);
    EXPECT_GT(Me()[2], 100) << "the lift carried the player up";
    ASSERT_TRUE(walk(448, 304)) << "along the ledge";
    ASSERT_TRUE(walk(448, 150)) << "off the ledge";
    ASSERT_TRUE(walk(470, 0, 8)) << "to the door";
    ASSERT_TRUE(walk(600, 0)) << "through the door";
    ASSERT_TRUE(walk(400, 0)) << "back";
    ASSERT_TRUE(walk(320, -224, 24)) << "into the pool";
    wait(1);
    EXPECT_LT(Me()[2], -40) << "in the water";
    walk(240, -280, 16);  // swimming
    wait(1);

    ASSERT_GT(errors.size(), 200u) << errors.size();
    std::vector<float> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    float median = sorted[sorted.size() / 2];
    float p90 = sorted[sorted.size() * 90 / 100];
    float p99 = sorted[sorted.size() * 99 / 100];
    float worst = sorted.back();
    std::printf("prediction error over %zu positions: median %.3f, 90th %.3f, 99th %.3f, worst %.3f\n",
                sorted.size(), median, p90, p99, worst);
    EXPECT_LT(median, 0.5f);
    EXPECT_LT(p90, 3.0f);
    EXPECT_LT(worst, 48.0f);
}

// A second player, a client process joined straight to the server, runs in
// circles; this client sees him through a link that loses a tenth of the
// packets. However the updates come, his drawn place never moves faster in a
// frame than half as much again as the fastest a player runs.
TEST_F(Prediction, AnotherPlayerDrawnAtTenPercentLossNeverOutrunsAPlayersSpeed) {
    ASSERT_NO_FATAL_FAILURE(Join({.drop = 0.10, .delay = 0.05, .jitter = 0.005}));
    std::string walker_base = TestEngine_TempDir();
    game_files::CopyShipped(GAME_DIR, fs::path(walker_base) / "zk1");
    std::ofstream(walker_base + "/zk1/walker.cfg")
        << "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n"
           "alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"\n"
           "alias w1000 \"w100;w100;w100;w100;w100;w100;w100;w100;w100;w100\"\n"
           "name walker\nconnect 127.0.0.1:" << port_ << "\nw100\n+forward\n+left\n"
           "w1000\nw1000\nw1000\nw1000\nw1000\nquit\n";
    BackgroundProcess walker({VRENK_EXE, "-headless", "-basedir", walker_base, "+exec", "walker.cfg"},
                             walker_base + "/out.txt", walker_base);
    int other = 0;
    ASSERT_TRUE(RunUntil([&] {
        for (int i = 1; i <= cl.maxclients; ++i)
            if (i != cl.viewentity && cl_entities[i].model && cl_entities[i].msgtime == cl.mtime[0]) other = i;
        return other != 0;
    }, 20)) << walker.Output();
    const RenderEntity& him = cl_entities[other];
    // The fastest he was drawn moving in a frame, over frames where he was in
    // this block and the last (a player out of sight and back is placed anew)
    // and did not teleport.
    auto fastest = [&](double seconds) {
        float top = 0;
        vec3_t last;
        bool seen = false;
        RunUntil([&] {
            bool here = him.model && him.msgtime == cl.mtime[0];
            for (int i = 0; i < 3; ++i)
                if (std::fabs(him.msg_origins[0][i] - him.msg_origins[1][i]) > 100) here = false;  // teleported
            if (here && seen && host_step > 0) {
                vec3_t d;
                Vec_Sub(him.origin, last, d);
                top = std::max(top, static_cast<float>(Vec_Length(d) / host_step));
            }
            Vec_Copy(him.origin, last);
            seen = here;
            return false;
        }, seconds);
        return top;
    };
    Frames(1);  // up to speed
    float smoothed = fastest(6);
    Type("cl_nopred 1\n");
    float plain = fastest(4);
    std::printf("another player's fastest drawn speed: %.0f smoothed, %.0f without, units a second\n", smoothed,
                plain);
    EXPECT_GT(smoothed, 100) << "he was seen running";
    EXPECT_LE(smoothed, 320 * 1.5f);
    EXPECT_GT(relay_->dropped(), 10);
}

}  // namespace
