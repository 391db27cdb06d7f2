// System layer: command-line splitting, memory sizing, the clock over a fake
// counter, the file handle table and the dedicated console's line editing.
#include "host/host.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The result holds its own string copies, made before storage and argv go out of scope. max_args
// must not exceed MAX_PARAMS, because argv has room for just that many pointers.
std::vector<std::string> Split(const std::string& line, int max_args = MAX_PARAMS) {
    char storage[4096];
    const char* argv[MAX_PARAMS];
    int n = Sys_SplitCommandLine(line.c_str(), storage, sizeof storage, argv, max_args);
    return std::vector<std::string>(argv, argv + n);
}

// Every expected list starts with an empty string, so the first word of the line is entry 1 and a
// blank line still gives one entry. Two separators in a row add no empty entry between words.
TEST(SysCommandLine, SplitsWithoutQuotingAndCapsEntries) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> expected;
    };
    // The case with high bytes is written as several adjacent literals because a hex escape takes
    // in all hex digits after it: "\x7fb" in one literal would be a single escape and not byte
    // 0x7f followed by 'b'.
    const Case cases[] = {
        {"plain", "-game  mymod +map start", {"", "-game", "mymod", "+map", "start"}},
        {"quotes are ordinary", "+echo \"a b\"", {"", "+echo", "\"a", "b\""}},
        {"bytes above 126 separate", "a\x7f" "b\xc3\xa9" "c", {"", "a", "b", "c"}},
        {"control characters separate", "a\tb\nc", {"", "a", "b", "c"}},
        {"empty", "   ", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.line), c.expected);
    }
}

TEST(SysCommandLine, SixtyWordsGiveFortyNineParameters) {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "w" + std::to_string(i) + " ";
    std::vector<std::string> args = Split(line);
    // The empty first entry counts towards the limit, so 50 entries hold w0 to w48 and the last 11
    // of the 60 words are dropped. This must be an ASSERT since entry 49 is read below.
    ASSERT_EQ(args.size(), 50u);
    EXPECT_EQ(args[0], "");
    EXPECT_EQ(args[1], "w0");
    EXPECT_EQ(args[49], "w48");
}

TEST(SysMemory, ChoosesTheBlockSize) {
    constexpr uint64_t MB = 1048576;
    struct Case {
        const char* name;
        uint64_t available, total;
        int heapsize_kb;
        int expected;
    };
    // The second case shows a floor: half of 12 MB is 6 MB and 4 MB are available, yet 8.5 MB
    // (8912896 bytes) comes out. In the third, half of 40 MB beats the 10 MB available. The first
    // and fourth stop at 64 MB. In the last, 32768 KB replaces the computed size.
    const Case cases[] = {
        {"512 MB machine", 100 * MB, 512 * MB, 0, 64 * 1048576},
        {"12 MB total, 4 available", 4 * MB, 12 * MB, 0, 8912896},
        {"half the total when more", 10 * MB, 40 * MB, 0, 20 * 1048576},
        {"large machine is capped", 20000 * MB, 24000 * MB, 0, 67108864},
        {"-heapsize 32768", 100 * MB, 512 * MB, 32768, 32 * 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sys_ChooseMemorySize(c.available, c.total, c.heapsize_kb), c.expected);
    }
}

// A counter the test moves by hand.
uint64_t fake_ticks;
// SysCounter takes a plain function without a context argument, so the reading has to live in a
// variable outside the fixture.
uint64_t FakeCounter() { return fake_ticks; }

class SysClock : public ::testing::Test {
protected:
    // Sets the counter before the clock starts, so that a reading taken during the start is
    // `first` and not a value left behind by the previous test.
    void Start(uint64_t frequency, double start_time, uint64_t first = 0) {
        fake_ticks = first;
        SysCounter counter{FakeCounter, frequency};
        Sys_ClockStart(&counter, start_time);
    }
    // The clock belongs to the whole process, so it is started again without the fake counter
    // before other tests use it.
    void TearDown() override { Sys_ClockStart(nullptr, 0); }
};

TEST_F(SysClock, AdvancesByShiftedTicks) {
    Start(1000000000, 0);  // shifted right 9 bits: 1,953,125 ticks per second
    EXPECT_DOUBLE_EQ(Sys_Seconds(), 0.0);
    fake_ticks += 1000000000ull;
    EXPECT_NEAR(Sys_Seconds(), 1.0, 1e-6);
    fake_ticks += 500000000ull;
    // 1,500,000,000 >> 9 is 2,929,687 with the half tick cut off, which gives about 1.4999997. One
    // shifted tick is 0.512 microseconds, so the tolerance of 1e-6 covers the loss.
    EXPECT_NEAR(Sys_Seconds(), 1.5, 1e-6);
}

TEST_F(SysClock, StartTimeIsTheBase) {
    Start(1000000000, 100.0);
    fake_ticks += 250000000ull;
    EXPECT_NEAR(Sys_Seconds(), 100.25, 1e-6);
}

TEST_F(SysClock, SmallStepBackLeavesTimeAndAWrapIsHandled) {
    // Start near the top of the 32-bit shifted range.
    const uint64_t top = (0xFFFFFF00ull) << 9;
    // Shifted right by 9, the first reading is 0xFFFFFF00, just 0x100 shifted ticks below the
    // 32-bit limit. The later step of 0x200 therefore wraps to 0x100.
    Start(1000000000, 0, top);
    fake_ticks = top - (1000ull << 9);  // went back a little
    EXPECT_DOUBLE_EQ(Sys_Seconds(), 0.0);
    fake_ticks = top + (0x200ull << 9);  // crosses the 32-bit wrap
    double t = Sys_Seconds();
    // The reading that went back becomes the new reference although time stood still. The elapsed
    // ticks are thus counted from 1000 below top: 512 + 1000 = 1512, or about 0.77 ms.
    EXPECT_NEAR(t, (0x200 + 1000) / 1953125.0, 1e-9);
}

TEST_F(SysClock, StalledCounterStillMovesOn) {
    Start(1000000000, 0);
    double t = 0;
    for (int i = 0; i < 100000; ++i) t = Sys_Seconds();
    EXPECT_DOUBLE_EQ(t, 0.0);
    EXPECT_DOUBLE_EQ(Sys_Seconds(), 1.0) << "the 100001st equal result moves on";
    // The jump of one second happens once and the count of equal results starts over, so the next
    // call stays at 1.0.
    EXPECT_DOUBLE_EQ(Sys_Seconds(), 1.0);
}

TEST(SysFiles, HandleTableFillsThenFails) {
    TestEngine_Start();
    std::string dir = TestEngine_TempDir();
    std::string path = dir + "/f.txt";
    FILE* f = fopen(path.c_str(), "wb");
    fputs("hello", f);
    fclose(f);

    std::vector<int> handles;
    // One open fewer than MAX_HANDLES fills the table, because handle 0 is not given out. Each
    // open returns the file's length, 5 for "hello".
    for (int i = 0; i < MAX_HANDLES - 1; ++i) {
        int h = -1;
        ASSERT_EQ(Sys_OpenRead(path.c_str(), &h), 5);
        ASSERT_GE(h, 1);
        handles.push_back(h);
    }
    int h = -1;
    try {
        // A full table ends in a FatalError, unlike a missing file, which is reported below by
        // returning -1.
        Sys_OpenRead(path.c_str(), &h);
        FAIL() << "a 30th handle was handed out";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "out of handles");
    }
    // Frees every slot; the open that follows shows that slots can be used again after the table
    // was full.
    for (int handle : handles) Sys_CloseHandle(handle);

    char buf[8] = {};
    ASSERT_EQ(Sys_OpenRead(path.c_str(), &h), 5);
    Sys_SeekTo(h, 2);
    // Eight bytes are asked for, but 5 - 2 = 3 remain. The zeroed buffer supplies the terminator
    // that the string comparison needs.
    EXPECT_EQ(Sys_ReadBytes(h, buf, 8), 3);
    EXPECT_STREQ(buf, "llo");
    Sys_CloseHandle(h);

    EXPECT_EQ(Sys_OpenRead((dir + "/missing").c_str(), &h), -1);
    // h still held the closed handle before this call, so the -1 was written by the failed open.
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Sys_FileStamp(path.c_str()), 1);
    EXPECT_EQ(Sys_FileStamp(dir.c_str()), -1) << "a directory is not a readable file";
    TestEngine_Stop();
}

TEST(SysConsole, EditsLinesFromStandardInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved_stdin = dup(STDIN_FILENO);
    int saved_stdout = dup(STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devnull, 0);
    dup2(fds[0], STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);  // the console echoes what it reads
    // Standard input now holds the only read end that is needed. Closing fds[1] later is what
    // produces the end of input.
    close(fds[0]);
    close(devnull);
    Plat_ConsoleStart();

    // Piece by piece: "ab", backspace, "c" gives "ac"; the lone newline gives no line; the arrow
    // key sequence vanishes from inside "statusok"; the tab is dropped and 127 removes the "x",
    // which leaves "y".
    const char typed[] = "ab\bc\r\n\nstatus\x1b[Aok\n\tx\x7fy\n";
    ASSERT_EQ(write(fds[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    std::vector<std::string> lines;
    while (const char* line = Sys_ReadConsoleLine()) lines.emplace_back(line);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr) << "nothing more is waiting";
    close(fds[1]);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr) << "end of input is not an error";

    Plat_ConsoleStop();
    // The real streams come back before the lines are compared, so that a failure report is not
    // written to /dev/null.
    dup2(saved_stdin, STDIN_FILENO);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdin);
    close(saved_stdout);

    // Backspace removes, "\r\n" is one Enter, an empty Enter gives nothing, escape
    // sequences and control characters are dropped, 127 is backspace.
    EXPECT_EQ(lines, (std::vector<std::string>{"ac", "statusok", "y"}));
}

}  // namespace
