// Tests of message buffers: creation, overflow rules, joined texts, the byte
// encodings of the writers and the bounds of the readers.
#include "common/common.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test runs against a freshly started engine and drives the message functions through two
// paths. Writers fill a SizeBuffer laid over a vector that the test owns, and its bytes are
// compared directly. For reading, bytes are installed as the global net_received, after which the
// MSG_Get calls advance the shared read_pos and set read_failed. Receive must therefore come
// before any read, and a new call starts a new message.
class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngineOptions options;
        options.script_commands = false;
        TestEngine_Start(options);
    }
    void TearDown() override {
        // The global points into received_, which dies with the fixture, so the pointer is dropped
        // here.
        net_received = SizeBuffer{};
        TestEngine_Stop();
    }

    // A buffer over caller storage, as owners on the stack make them.
    static SizeBuffer Over(std::vector<uint8_t>& storage, int allow_overflow = 0) {
        // The buffer only borrows the vector's memory: the vector must outlive it and must not be
        // resized while it is in use. Length starts at 0, so several buffers can reuse one storage
        // in turn.
        SizeBuffer buf{};
        buf.allowoverflow = allow_overflow;
        buf.data = storage.data();
        buf.capacity = static_cast<int>(storage.size());
        return buf;
    }

    // Copies the written part only, up to length, not the whole capacity.
    static std::vector<uint8_t> Bytes(const SizeBuffer& buf) { return {buf.data, buf.data + buf.length}; }

    // Makes `bytes` the received message and starts reading it.
    void Receive(std::vector<uint8_t> bytes) {
        // The bytes move into the member first, because the pointer taken below has to stay valid
        // after this call returns.
        received_ = std::move(bytes);
        net_received = SizeBuffer{};
        net_received.data = received_.data();
        // Length equals the full size, so every byte given counts as received and the end of the
        // vector is the end of the message.
        net_received.capacity = net_received.length = static_cast<int>(received_.size());
        MSG_StartReading();
    }

    std::vector<uint8_t> received_;
};

TEST_F(MsgTest, CreateRaisesSmallSizes) {
    SizeBuffer a{};
    SZ_Create(&a, 100);
    EXPECT_EQ(a.capacity, 1024);
    EXPECT_EQ(a.length, 0);
    SizeBuffer b{};
    b.allowoverflow = 1;
    SZ_Create(&b, 5000);
    EXPECT_EQ(b.capacity, 5000);
    EXPECT_EQ(b.allowoverflow, 1);  // left as the record had it
    // Makes the length nonzero, so that the reset check below proves something.
    MSG_PutLong(&b, 7);
    SZ_Reset(&b);
    EXPECT_EQ(b.length, 0);
}

TEST_F(MsgTest, WritersEncodeLittleEndian) {
    struct Case {
        const char* name;
        void (*write)(SizeBuffer*);
        std::vector<uint8_t> bytes;
    };
    // Bytes keep the low 8 bits: 300 is 0x12C and gives 0x2C. Coords are eighths cut toward zero
    // and clamped to 16 bits: 1.99 * 8 = 15.92 gives 15, and 5000 * 8 = 40000 gives 32767. Angles
    // are 256ths of a turn, rounded to nearest and wrapped: 0.7 is 0.498 steps and gives 0, 0.71
    // is 0.505 and gives 1, while 359.9 rounds to 256 and wraps to 0.
    const Case cases[] = {
        {"char -1", [](SizeBuffer* b) { MSG_PutChar(b, -1); }, {0xFF}},
        {"byte 300", [](SizeBuffer* b) { MSG_PutByte(b, 300); }, {0x2C}},
        {"short -2", [](SizeBuffer* b) { MSG_PutShort(b, -2); }, {0xFE, 0xFF}},
        {"long", [](SizeBuffer* b) { MSG_PutLong(b, 0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"float 1.0", [](SizeBuffer* b) { MSG_PutFloat(b, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"string", [](SizeBuffer* b) { MSG_PutString(b, "hi"); }, {'h', 'i', 0}},
        {"null string", [](SizeBuffer* b) { MSG_PutString(b, nullptr); }, {0}},
        {"coord 1.99", [](SizeBuffer* b) { MSG_PutCoord(b, 1.99f); }, {15, 0}},
        {"coord -1.99", [](SizeBuffer* b) { MSG_PutCoord(b, -1.99f); }, {0xF1, 0xFF}},
        {"coord 4095.875", [](SizeBuffer* b) { MSG_PutCoord(b, 4095.875f); }, {0xFF, 0x7F}},
        {"coord beyond the int range", [](SizeBuffer* b) { MSG_PutCoord(b, 1e30f); }, {0xFF, 0x7F}},
        {"coord past the top end", [](SizeBuffer* b) { MSG_PutCoord(b, 5000.0f); }, {0xFF, 0x7F}},
        {"coord past the bottom end", [](SizeBuffer* b) { MSG_PutCoord(b, -5000.0f); }, {0x00, 0x80}},
        {"angle 90", [](SizeBuffer* b) { MSG_PutAngle(b, 90); }, {64}},
        {"angle 359.9", [](SizeBuffer* b) { MSG_PutAngle(b, 359.9f); }, {0}},
        {"angle -90", [](SizeBuffer* b) { MSG_PutAngle(b, -90); }, {192}},
        {"angle 0.7", [](SizeBuffer* b) { MSG_PutAngle(b, 0.7f); }, {0}},
        {"angle 0.71", [](SizeBuffer* b) { MSG_PutAngle(b, 0.71f); }, {1}},
        {"angle -0.71", [](SizeBuffer* b) { MSG_PutAngle(b, -0.71f); }, {255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> storage(16);
        SizeBuffer buf = Over(storage);
        c.write(&buf);
        EXPECT_EQ(Bytes(buf), c.bytes);
    }
}

TEST_F(MsgTest, ReadersDecodeWhatWritersWrote) {
    std::vector<uint8_t> storage(64);
    SizeBuffer buf = Over(storage);
    MSG_PutChar(&buf, -5);
    MSG_PutByte(&buf, 250);
    MSG_PutShort(&buf, -30000);
    MSG_PutLong(&buf, -123456789);
    MSG_PutFloat(&buf, -2.5f);
    MSG_PutString(&buf, "text");
    MSG_PutCoord(&buf, -1.99f);
    MSG_PutAngle(&buf, -90);
    MSG_PutAngle(&buf, 270);
    MSG_PutString(&buf, nullptr);
    Receive(Bytes(buf));
    EXPECT_EQ(MSG_GetChar(), -5);
    EXPECT_EQ(MSG_GetByte(), 250);
    EXPECT_EQ(MSG_GetShort(), -30000);
    EXPECT_EQ(MSG_GetLong(), -123456789);
    EXPECT_EQ(MSG_GetFloat(), -2.5f);
    EXPECT_STREQ(MSG_GetString(), "text");
    // -1.99 was stored as -15 eighths, so the fraction lost in writing does not come back.
    EXPECT_EQ(MSG_GetCoord(), -1.875f);
    EXPECT_EQ(MSG_GetAngle(), -90.0f);
    EXPECT_EQ(MSG_GetAngle(), -90.0f);  // 270 comes back as the equivalent negative angle
    EXPECT_STREQ(MSG_GetString(), "");
    EXPECT_EQ(read_failed, 0);
    // Reads must mirror the writes in order and width; ending exactly at the length shows that no
    // reader took too many or too few bytes.
    EXPECT_EQ(read_pos, buf.length);
}

TEST_F(MsgTest, ReadsPastTheEndFailWithoutMoving) {
    struct Case {
        const char* name;
        int available;
        // Results are widened to float so that one pointer type fits all five readers; the failure
        // value -1 is exact in it.
        float (*read)();
    };
    const Case cases[] = {
        {"char", 0, [] { return static_cast<float>(MSG_GetChar()); }},
        {"byte", 0, [] { return static_cast<float>(MSG_GetByte()); }},
        {"short", 1, [] { return static_cast<float>(MSG_GetShort()); }},
        {"long", 3, [] { return static_cast<float>(MSG_GetLong()); }},
        {"float", 3, [] { return MSG_GetFloat(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One extra byte is consumed first, leaving each reader one byte short of its size at
        // position 1. The 0x11 filler cannot decode to -1, so that result can only mean failure.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.available) + 1, 0x11);
        Receive(bytes);
        MSG_GetByte();
        EXPECT_EQ(c.read(), -1.0f);
        EXPECT_EQ(read_failed, 1);
        EXPECT_EQ(read_pos, 1);
    }
}

TEST_F(MsgTest, StringReadsStopAtTheirLimits) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expected;
        int pos_after;
        int failed;
    };
    // A terminator is consumed too, hence position 3 after "ab". Byte 255 equals -1 as a signed
    // char, the readers' failure value, yet must not end the string. The literal is split before
    // "b" because the hex escape would otherwise swallow that letter.
    const Case cases[] = {
        {"terminated", {'a', 'b', 0, 'c'}, "ab", 3, 0},
        {"unterminated", {'a', 'b'}, "ab", 2, 1},
        {"bytes 128 to 255 are characters", {'a', 0xFF, 0x80, 'b', 0, 'c'}, "a\xff\x80" "b", 5, 0},
        {"byte 255 last, unterminated", {'a', 0xFF}, "a\xff", 2, 1},
        {"empty message", {}, "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.bytes);
        EXPECT_EQ(std::string(MSG_GetString()), c.expected);
        EXPECT_EQ(read_pos, c.pos_after);
        EXPECT_EQ(read_failed, c.failed);
    }
    std::vector<uint8_t> longer(3000, 'x');
    longer.push_back(0);
    Receive(longer);
    // A single call returns at most 2047 characters, however long the text is.
    EXPECT_EQ(std::string(MSG_GetString()).size(), 2047u);
    EXPECT_EQ(read_pos, 2047);  // the rest stays unread
}

TEST_F(MsgTest, AppendedTextsJoinIntoOneString) {
    std::vector<uint8_t> storage(32);
    SizeBuffer buf = Over(storage);
    SZ_AppendText(&buf, "abc");
    SZ_AppendText(&buf, "def");
    // The second text overwrites the first one's terminator: 4 + 4 - 1 = 7 bytes.
    EXPECT_EQ(buf.length, 7);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data), "abcdef");
    // After raw bytes that do not end in a terminator, the text is added whole.
    SZ_Reset(&buf);
    MSG_PutByte(&buf, 'x');
    SZ_AppendText(&buf, "yz");
    EXPECT_EQ(Bytes(buf), (std::vector<uint8_t>{'x', 'y', 'z', 0}));
}

TEST_F(MsgTest, OverflowRules) {
    std::vector<uint8_t> storage(8);
    SizeBuffer strict = Over(storage);
    MSG_PutLong(&strict, 1);
    // The two longs fill all 8 bytes exactly, which is still allowed; the next single byte is what
    // overflows.
    MSG_PutLong(&strict, 2);
    std::string message;
    try {
        MSG_PutByte(&strict, 3);
    } catch (const FatalError& e) {
        message = e.message;
    }
    // If nothing were thrown, message would still be empty and this check would fail.
    EXPECT_EQ(message, "SZ_GetSpace: overflow without allowoverflow set");

    // With permission: the buffer is emptied and marked, and the write restarts it.
    SizeBuffer loose = Over(storage, 1);
    MSG_PutLong(&loose, 1);
    MSG_PutLong(&loose, 2);
    TestEngine_ClearOutput();
    MSG_PutShort(&loose, 0x0303);
    EXPECT_EQ(loose.overflowed, 1);
    // Only the new short remains; both earlier longs are gone.
    EXPECT_EQ(Bytes(loose), (std::vector<uint8_t>{3, 3}));
    EXPECT_NE(TestEngine_Output().find("SZ_GetSpace: overflow"), std::string::npos);
}

TEST_F(MsgTest, WriteLargerThanTheBufferIsRefusedWhenOverflowIsAllowed) {
    std::vector<uint8_t> storage(8);
    SizeBuffer loose = Over(storage, 1);
    MSG_PutShort(&loose, 1);
    std::string big(20, 'q');
    // With its terminator the text needs 21 bytes, so even an emptied buffer of 8 cannot hold it.
    // The buffer is still cleared and marked, but nothing is written.
    MSG_PutString(&loose, big.c_str());
    EXPECT_EQ(loose.overflowed, 1);
    EXPECT_EQ(loose.length, 0);
    EXPECT_EQ(SZ_GetSpace(&loose, 9), nullptr);
    // Storage beyond the buffer is untouched and the buffer still works.
    MSG_PutByte(&loose, 9);
    EXPECT_EQ(Bytes(loose), (std::vector<uint8_t>{9}));

    SizeBuffer strict = Over(storage);
    std::string message;
    try {
        MSG_PutString(&strict, big.c_str());
    } catch (const FatalError& e) {
        message = e.message;
    }
    EXPECT_EQ(message, "SZ_GetSpace: overflow without allowoverflow set");
}

TEST_F(MsgTest, JoinedTextThatOverflowsRestartsTheBuffer) {
    std::vector<uint8_t> guard(16, 0xCC);
    SizeBuffer loose{};
    loose.allowoverflow = 1;
    loose.data = guard.data() + 4;  // room in front to catch a write before the buffer
    loose.capacity = 8;
    SZ_AppendText(&loose, "abcde");
    // Joining needs 6 + 4 - 1 = 9 bytes in a buffer of 8, so it restarts. The emptied buffer has
    // no old terminator to overwrite, and stepping back one byte from its start would hit the
    // guard bytes in front.
    SZ_AppendText(&loose, "fgh");
    EXPECT_EQ(loose.overflowed, 1);
    EXPECT_EQ(loose.length, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(loose.data), "fgh");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guard[static_cast<size_t>(i)], 0xCC);
}

}  // namespace
