// Buttons and move commands: the "+" / "-" commands as key bindings and the
// console send them, the fraction of a frame each button was held, turns and moves
// by the speed variables, and clc_move as it reaches the server over a loopback pair.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "net/net_local.h"
#include "render/render.h"
#include "support/engine_fixture.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Fixture that stands in for a signed-on client without running a server. Tests press buttons
// through console lines, then either read the button and move functions directly or call Frame(),
// which sends through client_end and reads the result back from server_end.
class InputTest : public ::testing::Test {
protected:
    std::unique_ptr<vsocket> client_end = std::make_unique<vsocket>();
    std::unique_ptr<vsocket> server_end = std::make_unique<vsocket>();

    void SetUp() override {
        TestEngine_Start();
        Sys_ClockStart(nullptr, 0);
        CL_StartInput();
        CL_RegisterVariables();
        IN_RegisterVariables();
        Cvar_RegisterVariable(&impaim);  // the renderer's, which decides the angle encoding
        cls = {};
        cl = {};
        cls.state = ca_connected;
        cls.signon = 4;
        // The turn table is worked out for this frame length: a held +left gives 14 degrees of yaw
        // in 0.1 s.
        host_step = 0.1;
        // A connection pair joined as the loopback driver joins its two ends.
        *client_end = {};
        *server_end = {};
        for (vsocket* s : {client_end.get(), server_end.get()}) {
            s->driver = NET_DRIVER_LOOPBACK;
            s->can_send = 1;
        }
        // Each end holds a plain pointer to the other, so what the client end sends is queued on
        // the server end. The fixture owns both sockets for the whole test.
        client_end->driver_data = server_end.get();
        server_end->driver_data = client_end.get();
        cls.netcon = client_end.get();
    }
    void TearDown() override {
        // cls.netcon only borrows the fixture's socket, so it is cleared before the engine stops
        // and before the fixture frees the socket.
        cls.netcon = nullptr;
        TestEngine_Stop();
    }

    static void Run(const std::string& line) { Cmd_ExecuteLine(line.c_str(), CMD_ORIGIN_COMMAND); }

    // The next message the server end received: its bytes, or "" when none.
    std::string Received() {
        // Static because net_received still points at this storage after the function returns.
        static uint8_t storage[NET_MAXMESSAGE];
        net_received = {0, 0, storage, NET_MAXMESSAGE, 0};
        int r = NET_GetMessage(server_end.get());
        // No message and a failed connection both come back as an empty string, so a test that
        // must tell them apart has to look at cls.state or the console output.
        if (r <= 0) return "";
        return std::string(reinterpret_cast<const char*>(net_received.data), static_cast<size_t>(net_received.length));
    }
    // One whole frame of input: turns, the move, the send; returns what arrived.
    std::string Frame() {
        ClientMoveCommand cmd;
        // Same order for each frame: the turn updates cl.viewangles, CL_KeyMove fills cmd from the
        // buttons, and CL_SendMove then sends both.
        CL_TurnByKeys();
        CL_KeyMove(&cmd);
        CL_SendMove(&cmd);
        return Received();
    }
    // float_angles has to match the encoding the client used, because the message does not say
    // which it is; a wrong choice shifts the fields after the angles.
    static MoveCommand Decode(const std::string& bytes, bool float_angles = true) {
        static std::string held;
        // The copy is static since net_received keeps pointing into it after the return, while the
        // caller's string is often a temporary.
        held = bytes;
        net_received = {0, 0, reinterpret_cast<uint8_t*>(held.data()), static_cast<int>(held.size()),
                        static_cast<int>(held.size())};
        MSG_StartReading();
        EXPECT_EQ(MSG_GetByte(), clc_move);
        MoveCommand m = {};
        PROTO_ReadMove(&m, float_angles);
        // Set when the message was shorter than the layout. EXPECT is used because an ASSERT
        // cannot return from a function that yields a value.
        EXPECT_FALSE(read_failed);
        return m;
    }
};

// ============================================================================
// Buttons
// ============================================================================

TEST_F(InputTest, ButtonFractionsOverAFrame) {
    struct Case {
        const char* name;
        const char* lines;
        float first, second;  // this frame, the next one
    };
    // The number after a command is the key that sent it. A press still held counts 0.5, a tap
    // 0.25, and a release followed by a new press 0.75. A release typed without a key drops the
    // whole hold, so that tap counts 0 and not 0.25.
    const Case cases[] = {
        {"held", "+forward 10", 0.5f, 1.0f},
        {"tap within the frame", "+forward 10;-forward 10", 0.25f, 0.0f},
        {"released and pressed again", "+forward 10;-forward 10;+forward 10", 0.75f, 1.0f},
        {"auto-repeat changes nothing", "+forward 10;+forward 10;+forward 10", 0.5f, 1.0f},
        {"two keys, one released", "+forward 10;+forward 11;-forward 10", 0.5f, 1.0f},
        {"two keys, both released", "+forward 10;+forward 11;-forward 11;-forward 10", 0.25f, 0.0f},
        {"release of a key that holds nothing", "+forward 10;-forward 12", 0.5f, 1.0f},
        {"typed at the console", "+forward", 0.5f, 1.0f},
        {"typed twice, released without a key within the frame", "+forward;+forward;-forward", 0.0f, 0.0f},
        {"nothing", "", 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case so that a key left down by the previous one does not count in
        // the next.
        TestEngine_Start();
        CL_StartInput();
        TestEngine_Run(std::string(c.lines) + "\n");
        // Reading the fraction also uses up the press and release of this frame, which is why the
        // same call on the next line stands for the following frame.
        EXPECT_FLOAT_EQ(CL_ButtonFraction(BUTTON_FORWARD), c.first);
        EXPECT_FLOAT_EQ(CL_ButtonFraction(BUTTON_FORWARD), c.second);
    }
}

TEST_F(InputTest, ReleasedDuringTheFrameCountsNothing) {
    Run("+back 5");
    // Moves past the press frame. Without this read the release would fall in the same frame as
    // the press and give the 0.25 of a tap.
    CL_ButtonFraction(BUTTON_BACK);
    Run("-back 5");
    EXPECT_FLOAT_EQ(CL_ButtonFraction(BUTTON_BACK), 0);
    EXPECT_FALSE(CL_ButtonDown(BUTTON_BACK));
}

TEST_F(InputTest, AThirdKeyWarnsAndIsIgnoredOnRelease) {
    Run("+jump 1");
    Run("+jump 2");
    TestEngine_ClearOutput();
    Run("+jump 3");
    EXPECT_EQ(TestEngine_Output(), "Three keys down for a button!\n");
    // The button remembers two keys, here 1 and 2. Key 3 was never stored, so its release must not
    // free either of them.
    Run("-jump 3");
    Run("-jump 1");
    EXPECT_TRUE(CL_ButtonDown(BUTTON_JUMP)) << "key 2 still holds it";
    Run("-jump 2");
    EXPECT_FALSE(CL_ButtonDown(BUTTON_JUMP));
}

TEST_F(InputTest, ConsoleHoldLastsUntilATypedRelease) {
    Run("+forward");
    Run("-forward 7");  // a key that never held it
    EXPECT_TRUE(CL_ButtonDown(BUTTON_FORWARD));
    Run("-forward");
    EXPECT_FALSE(CL_ButtonDown(BUTTON_FORWARD));
}

// ============================================================================
// Turns and moves
// ============================================================================

TEST_F(InputTest, MovesUseTheSpeedVariables) {
    struct Case {
        const char* name;
        const char* lines;
        float forward, side, up;
    };
    // Values for a whole held frame. Opposite buttons cancel (350 - 350 = 0), +speed doubles 200
    // to 400, and +klook takes forward away from the move.
    const Case cases[] = {
        {"forward", "+forward", 200, 0, 0},
        {"back", "+back", -200, 0, 0},
        {"move right and left", "+moveright;+moveleft", 0, 0, 0},
        {"move left", "+moveleft", 0, -350, 0},
        {"strafe turns into side moves", "+strafe;+right", 0, 350, 0},
        {"up and down", "+moveup", 0, 0, 200},
        {"speed doubles", "+speed;+forward;+movedown", 400, 0, -400},
        {"keyboard look keeps forward for the pitch", "+klook;+forward", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_Start();
        CL_StartInput();
        // Only cl is cleared. cls.signon has to stay 4, because CL_KeyMove gives no move below
        // that.
        cl = {};
        TestEngine_Run(std::string(c.lines) + "\n");
        ClientMoveCommand cmd;
        // This result is thrown away: +forward yields 0.5 x 200 = 100 here. The next call starts
        // the command afresh and yields 200, not 300.
        CL_KeyMove(&cmd);  // the half frame of the press
        CL_KeyMove(&cmd);  // held for the whole frame
        EXPECT_FLOAT_EQ(cmd.forwardmove, c.forward);
        EXPECT_FLOAT_EQ(cmd.sidemove, c.side);
        EXPECT_FLOAT_EQ(cmd.upmove, c.up);
    }
}

TEST_F(InputTest, MovesFollowChangedVariables) {
    Cvar_Set("cl_forwardspeed", "320");
    Run("+forward");
    ClientMoveCommand cmd;
    CL_KeyMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forwardmove, 160) << "half a frame at 320";
    // The button is still held and cmd still contains 160, so the 0 shows that the command is
    // cleared even when no move is made.
    cls.signon = 3;
    CL_KeyMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forwardmove, 0) << "no moves before the signon is complete";
}

TEST_F(InputTest, TurnsByKeys) {
    struct Case {
        const char* name;
        const char* lines;
        float pitch0, yaw0;
        float pitch, yaw;  // after one held frame of 0.1 s
    };
    // Traced for 0.1 s: right gives 10 - 14 = -4, which wraps to 356; speed gives 14 x 1.5 = 21;
    // look up gives -65 - 15 = -80, held at -70; look down gives 75 + 15 = 90, held at 80.
    const Case cases[] = {
        {"left", "+left", 0, 10, 0, 24},
        {"right wraps below 0", "+right", 0, 10, 0, 356},
        {"speed turns faster", "+speed;+left", 0, 0, 0, 21},
        {"strafe does not turn", "+strafe;+left", 0, 10, 0, 10},
        {"look down", "+lookdown", 0, 0, 15, 0},
        {"look up stops at the upper limit", "+lookup", -65, 0, -70, 0},
        {"look down stops at the lower limit", "+lookdown", 75, 0, 80, 0},
        {"keyboard look pitches with back", "+klook;+back", 0, 0, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_Start();
        CL_StartInput();
        TestEngine_Run(std::string(c.lines) + "\n");
        // Without this the press frame would count half, and +left would turn 7 degrees instead of
        // 14.
        for (int i = 0; i < NUM_BUTTONS; ++i) CL_ButtonFraction(i);  // past the press frame
        cl = {};
        cl.viewangles[0] = c.pitch0;
        cl.viewangles[1] = c.yaw0;
        CL_TurnByKeys();
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 0.01);
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 0.01);
    }
    cl.viewangles[2] = 90;
    CL_TurnByKeys();
    EXPECT_EQ(cl.viewangles[2], 50) << "roll is held within 50 degrees";
}

// ============================================================================
// Sending
// ============================================================================

TEST_F(InputTest, FirstTwoMovesOfALevelAreNotSent) {
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(Frame(), "");
    // The two skipped moves are counted too, so the third has movemessages 3. Tests that want
    // their first frame sent set the counter to 2 beforehand.
    std::string third = Frame();
    // 25 bytes: command 1, time 4, three float angles 12, three short speeds 6, buttons 1, impulse
    // 1.
    ASSERT_EQ(third.size(), 25u) << "float angles by default";
    EXPECT_EQ(cl.movemessages, 3);
}

TEST_F(InputTest, MoveCarriesTimeAnglesSpeedsButtonsAndImpulse) {
    cl.movemessages = 2;
    cl.mtime[0] = 12.5;
    cl.viewangles[0] = 10.25f;
    cl.viewangles[1] = 123.5f;
    Run("+forward");
    Run("+attack 200");
    Run("impulse 7");
    MoveCommand m = Decode(Frame());
    EXPECT_FLOAT_EQ(m.time, 12.5f);
    EXPECT_FLOAT_EQ(m.angles[0], 10.25f);
    // A 16-bit turn has steps of 360 / 65536, about 0.0055 degrees, hence the tolerance of 0.01.
    EXPECT_NEAR(m.angles[1], 123.5f, 0.01f) << "yaw held to the 16-bit steps of a turn";
    EXPECT_EQ(m.forward, 100);
    EXPECT_EQ(m.buttons, 1);
    EXPECT_EQ(m.impulse, 7);
    EXPECT_FLOAT_EQ(cl.cmd.forwardmove, 100) << "the last command is kept";

    MoveCommand next = Decode(Frame());
    EXPECT_EQ(next.impulse, 0) << "an impulse is sent once";
    EXPECT_EQ(next.buttons, 1) << "attack is still held";
    EXPECT_EQ(next.forward, 200);
}

TEST_F(InputTest, JumpTappedWithinAFrameIsSentOnce) {
    cl.movemessages = 2;
    Run("+jump 32");
    Run("-jump 32");
    // Bit 2 is sent although the key is already up, because the press is remembered until a move
    // carries it. Sending clears it, so the next move has 0.
    EXPECT_EQ(Decode(Frame()).buttons, 2);
    EXPECT_EQ(Decode(Frame()).buttons, 0);
}

TEST_F(InputTest, ByteAnglesWithImpaimOff) {
    Cvar_Set("impaim", "0");
    cl.movemessages = 2;
    cl.viewangles[1] = 90;
    std::string sent = Frame();
    // One byte per angle instead of four saves 9 of the 25 bytes.
    ASSERT_EQ(sent.size(), 16u);
    // A byte angle has steps of 360 / 256, about 1.4 degrees, so the check allows 1.5.
    EXPECT_NEAR(Decode(sent, false).angles[1], 90, 1.5);
}

TEST_F(InputTest, HugeSpeedsSaturateTheShorts) {
    Cvar_Set("cl_forwardspeed", "100000");
    cl.movemessages = 2;
    Run("+forward");
    Run("+moveleft");
    // Uses up the press frame, so the move asks for the full 100000, which is held at the largest
    // short instead of wrapping.
    CL_ButtonFraction(BUTTON_FORWARD);
    EXPECT_EQ(Decode(Frame()).forward, 32767);
}

TEST_F(InputTest, DemoPlaybackSendsNothing) {
    cls.demoplayback = true;
    cl.movemessages = 5;
    Run("impulse 3");
    EXPECT_EQ(Frame(), "");
    // Playback leaves before the message is counted, so the counter stays at 5.
    EXPECT_EQ(cl.movemessages, 5);
}

TEST_F(InputTest, LostConnectionDisconnects) {
    // The next move is the third and is really sent; one of the first two would be skipped and
    // never meet the broken socket.
    cl.movemessages = 2;
    client_end->disconnected = 1;
    TestEngine_ClearOutput();
    Frame();
    EXPECT_NE(TestEngine_Output().find("CL_SendMove: lost server connection\n"), std::string::npos);
    EXPECT_EQ(cls.state, ca_disconnected);
}

}  // namespace
