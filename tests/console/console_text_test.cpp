// Tests of the console text: word wrapping into rows, carriage returns,
// highlighting, scroll-back and notify times, reflowing to a new width, the
// bounded print buffer, developer prints, condump and the -condebug log.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Drives the console through its print functions and script commands, then checks where each print
// lands: the row buffer, the output hook read by TestEngine_Output, or files under fs_gamedir.
// Console state is global, so each test runs between an engine start and stop. Row checks count
// back from con_line_index, the newest row. The file tests reuse the fixture but start the engine
// themselves, since they need a game directory and their own arguments before the console starts.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConsoleTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();
        // With developer at 0, Con_DevPrint stays silent unless a test turns it on.
        developer.value = 0;
        host_realtime = 0;
    }
    void TearDown() override {
        // Cleared here as well as in the tests, so one that ends early cannot pass dedicated mode
        // on to the next.
        sys_dedicated = false;
        TestEngine_Stop();
    }

    // Row `back` rows above the current one, trailing spaces removed.
    static std::string RowText(int back = 0) {
        // The length is passed explicitly, so the copy does not depend on a terminator after the
        // row.
        std::string row(Con_Row(con_line_index - back), static_cast<size_t>(con_columns));
        // For "hi" padded with spaces the last letter is at 1, so erasing starts at 2. A blank row
        // gives npos, and npos + 1 wraps to 0, which empties the string.
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    }
};

TEST_F(ConsoleTextTest, StartsAt78ColumnsWithTheNewestRowLast) {
    EXPECT_TRUE(con_ready);
    EXPECT_EQ(con_columns, 78);
    EXPECT_EQ(con_line_total, 840);
    EXPECT_EQ(con_line_index, 839);
    // The start-up line reaches the hook but not the rows: the console was not ready yet.
    EXPECT_EQ(TestEngine_Output(), "Console initialized.\n");
    EXPECT_EQ(RowText(), "");
}

TEST_F(ConsoleTextTest, WordsWrapAtTheLineEnd) {
    // The widths used in these tests fit width / 8 - 2: 160 gives 18, 80 gives 8 and 400 gives 48.
    Con_FitWidth(160);  // 18 columns
    ASSERT_EQ(con_columns, 18);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> rows;  // oldest first
    };
    const Case cases[] = {
        {"fits", "hello world\n", {"hello world"}},
        {"word moves to the next line", "aaaaaaaaaaaaaaa bbbbb\n", {"aaaaaaaaaaaaaaa", "bbbbb"}},
        {"word longer than a line is broken", std::string(25, 'x') + "\n", {std::string(18, 'x'), "xxxxxxx"}},
        // The full row wraps first, so the newline then starts an empty row.
        {"exactly one line", std::string(18, 'y') + "\n", {std::string(18, 'y'), ""}},
        {"newlines", "a\n\nb\n", {"a", "", "b"}},
    };
    // The cases share one buffer that is not cleared between them, so only rows counted back from
    // the newest are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Con_Print("%s", c.text.c_str());
        int n = static_cast<int>(c.rows.size());
        // Rows are listed oldest first: with three of them, i = 0 reads two rows back. A final
        // newline opens its row only at the next print, so the last text is still at 0 back.
        for (int i = 0; i < n; ++i) EXPECT_EQ(RowText(n - 1 - i), c.rows[static_cast<size_t>(i)]);
    }
}

TEST_F(ConsoleTextTest, CarriageReturnLetsTheNextPrintOverwriteTheLine) {
    Con_Print("before\n");
    Con_Print("progress 10%%\r");
    // Taken while the second print's return is still pending, so it names the row that the later
    // prints must reuse.
    int line = con_line_index;
    Con_Print("progress 20%%\r");
    Con_Print("done\n");
    EXPECT_EQ(con_line_index, line);
    // The row is blanked before reuse; plain overwriting would leave "doneress 20%".
    EXPECT_EQ(RowText(), "done");
    EXPECT_EQ(RowText(1), "before");
}

TEST_F(ConsoleTextTest, HighlightMarkersSetTheAlternateGlyphs) {
    auto high = [](const char* text) {
        std::string out;
        // Sets the top bit and keeps the other seven, so 'h' (0x68) becomes 0xE8.
        for (const char* p = text; *p; ++p) out += static_cast<char>(*p | 0x80);
        return out;
    };
    Con_Print("\x01" "hi\n");
    EXPECT_EQ(RowText(), high("hi"));
    Con_Print("\x02" "ok\n");
    EXPECT_EQ(RowText(), high("ok"));
    // A marker covers only its own print, and its byte takes no column in the row.
    Con_Print("plain\n");
    EXPECT_EQ(RowText(), "plain");
}

TEST_F(ConsoleTextTest, ScrollBackAndNotifyTimesFollowNewRows) {
    host_realtime = 5.0;
    Con_Print("one\n");
    EXPECT_EQ(con_notify_times[con_line_index % CON_NOTIFY_LINES], 5.0f);
    host_realtime = 6.0;
    Con_Print("two\nthree\n");
    EXPECT_EQ(con_notify_times[con_line_index % CON_NOTIFY_LINES], 6.0f);
    // The times form a ring indexed by row number. "one" is now two rows back and must keep its
    // own time.
    EXPECT_EQ(con_notify_times[(con_line_index - 2) % CON_NOTIFY_LINES], 5.0f);
    Con_ForgetNotify();
    for (float t : con_notify_times) EXPECT_EQ(t, 0.0f);

    con_scroll_back = 2;
    Con_Print("a\nb\n");
    // Two new rows raise the offset from 2 to 4, which holds the same text in view. An offset of 0
    // stays 0 and follows the newest row.
    EXPECT_EQ(con_scroll_back, 4);
    con_scroll_back = 0;
    Con_Print("c\n");
    EXPECT_EQ(con_scroll_back, 0);
}

TEST_F(ConsoleTextTest, ReflowKeepsTheNewestRowsCutToTheNewWidth) {
    for (int i = 1; i <= 5; ++i) Con_Print("line number %d is long\n", i);
    con_scroll_back = 3;
    host_realtime = 1;
    Con_Print("x");  // column 1 of a new row
    // Continues the row left open by "x", so the column must carry over between prints.
    Con_Print("yz");
    Con_FitWidth(80);  // 8 columns
    ASSERT_EQ(con_columns, 8);
    EXPECT_EQ(con_line_total, CON_TEXTSIZE / 8);
    EXPECT_EQ(con_line_index, con_line_total - 1);
    EXPECT_EQ(con_scroll_back, 0);
    EXPECT_EQ(RowText(), "xyz");
    EXPECT_EQ(RowText(1), "line num");
    for (float t : con_notify_times) EXPECT_EQ(t, 0.0f);

    // Wider again: the rows keep only what the narrow width held.
    Con_FitWidth(400);
    EXPECT_EQ(con_columns, 48);
    EXPECT_EQ(RowText(1), "line num");

    // The column is kept inside the new width.
    Con_Print("%s", std::string(40, 'w').c_str());
    Con_FitWidth(80);
    EXPECT_LT(con_column, con_columns);
    Con_Print("tail\n");

    // An unknown width means 78 columns and an empty buffer, once.
    Con_FitWidth(0);
    EXPECT_EQ(con_columns, 78);
    EXPECT_EQ(RowText(), "");
    Con_Print("kept\n");
    // By the same sum 23 gives 0 columns, again no usable width, but this time the text must
    // survive.
    Con_FitWidth(23);
    EXPECT_EQ(RowText(), "kept");
}

TEST_F(ConsoleTextTest, ClearFillsTheRowsWithSpaces) {
    Con_Print("something\n");
    TestEngine_Run("clear\n");
    for (int i = 0; i < con_line_total; ++i) {
        std::string row(Con_Row(i), static_cast<size_t>(con_columns));
        // Compares whole untrimmed rows, and stops at the first bad one instead of reporting
        // hundreds.
        ASSERT_EQ(row, std::string(static_cast<size_t>(con_columns), ' ')) << "row " << i;
    }
}

TEST_F(ConsoleTextTest, PrintsAreBoundedAndDeveloperPrintsOptional) {
    std::string big(20000, 'b');
    TestEngine_ClearOutput();
    Con_Print("%s", big.c_str());
    // 16383 characters and a terminator make 16384 bytes; the rest of the 20000 is dropped.
    EXPECT_EQ(TestEngine_Output(), std::string(16383, 'b'));

    TestEngine_ClearOutput();
    Con_DevPrint("hidden\n");
    EXPECT_EQ(TestEngine_Output(), "");
    developer.value = 1;
    Con_DevPrint("shown %d\n", 1);
    Con_QuietPrint("quiet %s\n", "too");
    EXPECT_EQ(TestEngine_Output(), "shown 1\nquiet too\n");
    EXPECT_EQ(RowText(), "quiet too");
}

TEST_F(ConsoleTextTest, DedicatedTextNeverReachesTheRows) {
    sys_dedicated = true;
    Con_Print("to the terminal\n");
    EXPECT_EQ(RowText(), "");
    sys_dedicated = false;
}

class ConsoleFilesTest : public ConsoleTextTest {
protected:
    // Left empty so the engine does not start before Start has its arguments. The inherited
    // TearDown still stops it, so each test calls Start first.
    void SetUp() override {}
    void Start(std::vector<std::string> args) {
        base = TestEngine_TempDir();
        TestEngineOptions options;
        options.args = std::move(args);
        options.console = false;
        TestEngine_Start(options);
        // The order matters: the game directory has to be known before Con_Start, because the log
        // is created there.
        COM_Startup(base.c_str());
        Con_Start();
        developer.value = 0;
        TestEngine_ClearOutput();
    }
    std::string base;
};

TEST_F(ConsoleFilesTest, CondumpWritesTheStoredRows) {
    Start({});
    Con_Print("&f9000 Failed &r\n");
    Con_Print("\x02" "highlighted   \n");
    Con_Print("  indented\n");
    TestEngine_ClearOutput();
    TestEngine_Run("condump\n");
    std::string path = std::string(fs_gamedir) + "/condump.txt";
    EXPECT_EQ(TestEngine_Output(), "Dumped console text to " + path + ".\n");
    // The highlight bit and trailing spaces are dropped, while indentation and the '&' sequences
    // stay. The blank rows older than the first print are not written.
    EXPECT_EQ(ReadFile(path), "&f9000 Failed &r\nhighlighted\n  indented\n");
}

TEST_F(ConsoleFilesTest, CondebugAppendsEveryPrintToTheLog) {
    Start({"-condebug"});
    EXPECT_TRUE(con_debuglog);
    Con_Print("one\n");
    sys_dedicated = true;  // the log is written in dedicated mode too
    Con_Print("two %d\n", 2);
    sys_dedicated = false;
    Con_DevPrint("not shown\n");
    std::filesystem::path dir = fs_gamedir;
    // Read while the engine is still running, so each print must already have reached the file.
    EXPECT_EQ(ReadFile(dir / "vconsole.log"), "Console initialized.\none\ntwo 2\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "OV1.48.log"));
    EXPECT_EQ(std::filesystem::file_size(dir / "OV1.48.log"), 0u);
}

TEST_F(ConsoleFilesTest, WithoutCondebugNoLogIsWritten) {
    Start({});
    Con_Print("one\n");
    EXPECT_FALSE(con_debuglog);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fs_gamedir) / "vconsole.log"));
}

}  // namespace
