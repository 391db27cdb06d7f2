// The line table: what vrenkc writes beside the image, as the engine loads it
// and names source lines in its reports (the failing statement, each frame of
// the call stack, the profile); tables that belong to another build, or are
// malformed, are refused and the reports fall back to the file names.
#include "vm_fixture.h"

#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstring>

namespace {

const char* const kLib =
    "builtin 60 void record(float x);\n"   // 1
    "float counter;\n"                     // 2
    "void() hook;\n"                       // 3
    "void spin() {\n"                      // 4
    "    record(1);\n"                     // 5
    "    while (1) counter = counter + 1;\n"  // 6
    "}\n"                                  // 7
    "void call_hook() {\n"                 // 8
    "    counter = 2;\n"                   // 9
    "    hook();\n"                        // 10
    "}\n";                                 // 11
const char* const kMain =
    "void start_spin() {\n"                // 1
    "    counter = 0;\n"                   // 2
    "\n"                                   // 3
    "    spin();\n"                        // 4
    "}\n"                                  // 5
    "void start_hook() { call_hook(); }\n";  // 6

// An image and the line table from the same compilation; the loader accepts the table only with
// its own image.
struct Build {
    std::vector<uint8_t> image, lines;
};

Build Compile(const std::string& main_text) {
    // The library comes first because main.vr uses names it declares.
    vrenkc::Result r = vrenkc::Compile({{"mods/lib.vr", kLib}, {"main.vr", main_text}}, {});
    EXPECT_TRUE(r.ok) << r.error.Format();
    return {r.image, r.lines};
}

class LineTableTest : public VmTest {
protected:
    void LoadWithLines(const Build& b) {
        // The image has to be loaded before the table, which is checked against the program in
        // memory. Clearing the output in between keeps the assertion's message to what the table
        // loader printed.
        Load(b.image);
        ClearOutput();
        ASSERT_TRUE(PR_LoadLineTable(b.lines.data(), static_cast<int>(b.lines.size()), "test.lno")) << Output();
    }
};

TEST_F(LineTableTest, ReportsNameTheFileAndLineOfEachFrame) {
    LoadWithLines(Compile(kMain));
    std::string out = RunExpectingProgramError("start_spin");
    // The failing statement (in the loop on line 6), then the frames: the
    // loop, the call in start_spin, the engine.
    size_t end = out.find('\n');
    // `end` is used to cut the text below, so the test cannot go on without it.
    ASSERT_NE(end, std::string::npos) << out;
    // Nine characters: the space, "lib.vr" and ":6".
    EXPECT_EQ(out.substr(end - 9, 9), " lib.vr:6") << out;
    // With a table the directory is dropped, and name and line together are right-aligned to
    // twelve columns.
    EXPECT_EQ(out.substr(end + 1), "    lib.vr:6 : spin\n"
                                   "   main.vr:4 : start_spin\n"
                                   "<NO FUNCTION>\n"
                                   "runaway loop error\n"
                                   "Host_Error: Program error\n");

    out = RunExpectingProgramError("start_hook");
    EXPECT_NE(out.find("CALL0"), std::string::npos) << out;
    EXPECT_NE(out.find(" lib.vr:10\n   lib.vr:10 : call_hook\n   main.vr:6 : start_hook\n<NO FUNCTION>\nNULL function\n"),
              std::string::npos)
        << out;
}

TEST_F(LineTableTest, ProfileLinesNameWhereEachFunctionsCodeStarts) {
    LoadWithLines(Compile(kMain));
    // The runaway run below then supplies the counts, so both spin and start_spin appear in the
    // profile.
    for (int i = 0; i < pr_header.num_functions; ++i) pr_functions[i].profile = 0;
    RunExpectingProgramError("start_spin");
    ClearOutput();
    TestEngine_Run("profile\n");
    std::string out = Output();
    EXPECT_NE(out.find(" spin  lib.vr:5\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" start_spin  main.vr:2\n"), std::string::npos) << out;

    const char* file = nullptr;
    int line = 0;
    const FunctionRecord* f = ED_FunctionByName("call_hook");
    ASSERT_TRUE(PR_StatementLine(f->first_statement, &file, &line));
    EXPECT_STREQ(file, "lib.vr");
    EXPECT_EQ(line, 9);
    EXPECT_FALSE(PR_StatementLine(0, &file, &line));  // the image's leading DONE has no line
    // One past the last statement, so it has no line either.
    EXPECT_FALSE(PR_StatementLine(pr_header.num_statements, &file, &line));
}

// A table the loader refuses leaves the reports as they are without one.
TEST_F(LineTableTest, TablesOfAnotherBuildOrMalformedAreRefused) {
    Build b = Compile(kMain);
    // One more function makes a table that is well formed but describes a different image.
    Build other = Compile(std::string(kMain) + "void extra() { counter = 3; }\n");
    // The table is taken by value, so each case damages its own copy and b.lines stays intact for
    // the next.
    auto word = [](std::vector<uint8_t> t, size_t at, int32_t v) {
        std::memcpy(t.data() + at, &v, 4);
        return t;
    };
    const int32_t runs = ImageWord(b.lines, 24), files = ImageWord(b.lines, 20);
    // A 32-byte header is followed by one 4-byte name offset per file and then by runs of 12
    // bytes: statement, file and line. With two files the first run would start at byte 40 and its
    // line would be at byte 48.
    const size_t run0 = 32 + 4 * static_cast<size_t>(files);
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
    } cases[] = {
        {"another build's table", other.lines},
        {"truncated", std::vector<uint8_t>(b.lines.begin(), b.lines.end() - 1)},
        {"header only", std::vector<uint8_t>(b.lines.begin(), b.lines.begin() + 20)},
        {"bad magic", word(b.lines, 0, 0x4f4e4c57)},
        {"another version", word(b.lines, 4, 2)},
        {"more runs than the bytes hold", word(b.lines, 24, runs + 1)},
        {"file name offset outside", word(b.lines, 32, 1 << 20)},
        {"run file outside", word(b.lines, run0 + 4, files)},
        {"run statement outside", word(b.lines, run0 + 12 * (runs - 1), pr_header.num_statements + 1000)},
        {"runs out of order", word(b.lines, run0 + 12, 0)},
        {"negative line", word(b.lines, run0 + 8, -5)},
        {"names not terminated", [&] {
             std::vector<uint8_t> t = b.lines;
             // The last byte ends the last file name; overwriting it lets that name run past the
             // table.
             t.back() = 'x';
             return t;
         }()},
    };
    Load(b.image);
    for (const Case& c : cases) {
        ClearOutput();
        EXPECT_FALSE(PR_LoadLineTable(c.table.data(), static_cast<int>(c.table.size()), "test.lno")) << c.what;
        EXPECT_NE(Output().find("test.lno: "), std::string::npos) << c.what;
        const char* file;
        int line;
        // A refused table must not be left partly in force, so a statement that has a line in the
        // intact table has none here.
        EXPECT_FALSE(PR_StatementLine(ED_FunctionByName("spin")->first_statement, &file, &line)) << c.what;
    }
    // Without a table the frames show the full path and no line number.
    std::string out = RunExpectingProgramError("start_spin");
    EXPECT_NE(out.find("\n mods/lib.vr : spin\n     main.vr : start_spin\n"), std::string::npos) << out;
}

}  // namespace
