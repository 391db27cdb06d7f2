// Program images assembled by hand: the loader's refusals of malformed images,
// the layout messages, and interpreter limits that need exact statement
// streams (the runaway budget, bad opcodes and builtins, checked operands).
#include "vm_fixture.h"

#include "host/host.h"
#include "vm/opcodes.h"
#include "support/engine_fixture.h"

#include <cstring>
#include <functional>

namespace {

// Feeds small hand-built programs to the VM and checks how loading and running them end. Load-time
// tests start from an image that loads and break one thing in it, either in the builder or in the
// finished bytes, and expect a FatalError. Run-time tests need an image the loader accepts; they
// then execute function 1 and expect either a result in the globals or a HostAbort plus console
// text. Console output accumulates, so several tests clear it after loading to match only what the
// run printed.
constexpr uint16_t OP_DONE = 0, OP_ADD_F = 6, OP_LOAD_F = 24, OP_ADDRESS = 30, OP_STOREP_F = 37, OP_RETURN = 43,
                   OP_IFNOT = 50, OP_CALL0 = 51, OP_GOTO = 61;

// One function (index 1) made of the given statements, starting at statement 1.
ImageBuilder OneFunction(std::vector<ImageBuilder::Stmt> code) {
    // The builder already holds statement 0 and function 0, so the appended code begins at
    // statement 1 and "main" becomes function 1. Its four locals occupy global words 100 to 103,
    // which matters to tests that put operands there.
    ImageBuilder b;
    b.statements.insert(b.statements.end(), code.begin(), code.end());
    b.functions.push_back({1, 100, 4, "main"});
    return b;
}

class ImageTest : public VmTest {};

TEST_F(ImageTest, LayoutMessages) {
    ImageBuilder b = OneFunction({{OP_RETURN, 0, 0, 0}});
    Load(b.Build());
    EXPECT_TRUE(program_is_standard);
    EXPECT_NE(Output().find("KavriVrenk or Standard Vrenk Compatible Mod. CRC is 5927\n"), std::string::npos);
    b.crc = PROG_CRC_ENHANCED;
    ClearOutput();
    Load(b.Build());
    EXPECT_FALSE(program_is_standard);
    EXPECT_NE(Output().find("Enhanced Corvanta Mod found. CRC is 65093.\n"), std::string::npos);
    std::vector<uint8_t> image = b.Build();
    // pr_crc is the checksum of the whole image, separate from the header's CRC word that selects
    // the layout. It must be compared with the second image, the one loaded last.
    EXPECT_EQ(pr_crc, CRC16_Block(image.data(), static_cast<int>(image.size())));
}

TEST_F(ImageTest, MalformedImagesAreRefused) {
    using Edit = std::function<void(ImageBuilder&, std::vector<uint8_t>&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* message;
    };
    // Overwrites one header word in the finished bytes, so the tables themselves stay intact.
    // Header words are 4 bytes each, hence the offset 4 * w.
    auto header = [](HeaderWord w, int32_t v) {
        return [=](ImageBuilder&, std::vector<uint8_t>& img) { SetImageWord(img, 4 * w, v); };
    };
    // Changes the builder and assembles the image again, so offsets and counts agree with the new
    // contents and only the intended rule is broken.
    auto builder = [](std::function<void(ImageBuilder&)> f) {
        return [=](ImageBuilder& b, std::vector<uint8_t>& img) {
            f(b);
            img = b.Build();
        };
    };
    // Limits come from the builder's defaults: 128 globals, 105 entity fields and two statements.
    // A vector operand at 126 would need words 126 to 128, one too many; a goto of 40 from
    // statement 1 leads to 41; and the vector field at 104 starts on the last valid word but runs
    // past it.
    const Case cases[] = {
        {"truncated", [](ImageBuilder&, std::vector<uint8_t>& img) { img.resize(40); }, "too small"},
        {"layout", header(HW_CRC, 1234), "progs.dat system vars not supported by engine."},
        {"statements past end", header(HW_OFS_STATEMENTS, 1 << 20), "statement table"},
        {"negative count", header(HW_NUM_FUNCTIONS, -1), "function table"},
        {"huge count", header(HW_NUM_GLOBALS, 0x7fffffff), "global table"},
        {"few globals", builder([](ImageBuilder& b) { b.num_globals = 50; }), "global words"},
        {"few fields", builder([](ImageBuilder& b) { b.entity_fields = 20; }), "entity field words"},
        {"string block unterminated",
         [](ImageBuilder&, std::vector<uint8_t>& img) {
             // The block is "\0main\0", 6 bytes. Counting only 5 makes it end in 'n', without the
             // final terminator.
             SetImageWord(img, 4 * HW_NUM_STRINGS, ImageWord(img, 4 * HW_NUM_STRINGS) - 1);
         },
         "string block"},
        {"function start", builder([](ImageBuilder& b) { b.functions[1].first_statement = 99; }), "starts outside"},
        {"function locals", builder([](ImageBuilder& b) { b.functions[1].locals = 1000; }), "locals outside"},
        {"parameter count", builder([](ImageBuilder& b) { b.functions[1].num_parms = 9; }), "parameters"},
        {"parameter size",
         builder([](ImageBuilder& b) {
             // A parameter size is checked only for a parameter that is in use, so the count has
             // to be raised to 1 as well.
             b.functions[1].num_parms = 1;
             b.functions[1].parm_size[0] = 2;
         }),
         "has size 2"},
        {"function name", builder([](ImageBuilder& b) { b.functions.push_back({-1, 0, 0, ""}); }), nullptr},
        {"operand", builder([](ImageBuilder& b) { b.statements[1] = {OP_ADD_F, 5, 6, 200}; }), "operand c = 200"},
        {"negative operand", builder([](ImageBuilder& b) { b.statements[1] = {OP_ADD_F, -3, 6, 7}; }), "operand a = -3"},
        {"vector operand at the end", builder([](ImageBuilder& b) { b.statements[1] = {OP_RETURN, 126, 0, 0}; }),
         "operand a = 126"},
        {"jump target", builder([](ImageBuilder& b) { b.statements[1] = {OP_GOTO, 40, 0, 0}; }), "operand a = 40"},
        {"global def outside", builder([](ImageBuilder& b) { b.globaldefs.push_back({2, 500, "far"}); }), "lies outside"},
        {"field def outside", builder([](ImageBuilder& b) { b.fielddefs.push_back({3, 104, "vec"}); }), "lies outside"},
        {"def type", builder([](ImageBuilder& b) { b.globaldefs.push_back({9, 100, "odd"}); }), "unknown type 9"},
        {"field saveglobal", builder([](ImageBuilder& b) { b.fielddefs.push_back({0x8002, 3, "saved"}); }),
         "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new builder and image, so one case's damage can't carry over into the
        // next.
        ImageBuilder b = OneFunction({{OP_RETURN, 0, 0, 0}});
        std::vector<uint8_t> image = b.Build();
        c.edit(b, image);
        if (!c.message) {
            // A record whose name offset points past the strings.
            SetImageWord(image, static_cast<size_t>(ImageWord(image, 4 * HW_OFS_FUNCTIONS)) + 2 * 36 + 16, 5000);
        }
        try {
            Load(image);
            // A nonfatal failure, so the remaining cases still run when one image is accepted by
            // mistake.
            ADD_FAILURE() << "loaded";
        } catch (const FatalError& e) {
            EXPECT_NE(e.message.find(c.message ? c.message : "name outside"), std::string::npos) << e.message;
        }
    }
}

TEST_F(ImageTest, RunawayBudgetIsExact) {
    for (int executed : {99999, 100000}) {
        SCOPED_TRACE(executed);
        // Straight-line code makes the count exact: executed - 1 additions plus the return. For
        // 99999 that is 99998 additions, and the run must finish; one more statement reaches the
        // limit. Word 100 starts at zero, so the sums stay zero.
        std::vector<ImageBuilder::Stmt> code(static_cast<size_t>(executed - 1), {OP_ADD_F, 100, 100, 100});
        code.push_back({OP_RETURN, 0, 0, 0});
        Load(OneFunction(code).Build());
        if (executed == 99999) {
            PR_ExecuteProgram(1);
            // The profile counter must agree with the budget: it counts the return as well as the
            // additions.
            EXPECT_EQ(pr_functions[1].profile, 99999);
        } else {
            ClearOutput();
            EXPECT_THROW(PR_ExecuteProgram(1), HostAbort);
            EXPECT_NE(Output().find("runaway loop error"), std::string::npos);
        }
    }
}

TEST_F(ImageTest, RunTimeFaultsAreProgramErrors) {
    struct Case {
        const char* name;
        std::vector<ImageBuilder::Stmt> code;
        // Pairs of global word and raw 32-bit value, so integers such as function numbers and
        // entity references go in without conversion to float.
        std::vector<std::pair<int, uint32_t>> globals;
        int32_t extra_function;  // first_statement of function 2, or 0 for none
        const char* message;
    };
    // Most cases put their bad value in word 101, one of main's locals, so they also rely on
    // entering a function leaving the initial values of its locals in place. A call takes its
    // function number from that word: 0 is the null function, 999 is beyond the table, and 2 is
    // the extra function, whose negative first statement names a builtin. Slot 5 exists but holds
    // the fixture's unimplemented stub, while 150 is no valid slot.
    const Case cases[] = {
        {"bad opcode", {{70, 0, 0, 0}}, {}, 0, "Bad opcode 70"},
        {"null function", {{OP_CALL0, 101, 0, 0}}, {}, 0, "NULL function"},
        {"function number", {{OP_CALL0, 101, 0, 0}}, {{101, 999}}, 0, "bad function number 999"},
        {"builtin number", {{OP_CALL0, 101, 0, 0}}, {{101, 2}}, -150, "Bad builtin call number"},
        {"unimplemented builtin", {{OP_CALL0, 101, 0, 0}}, {{101, 2}}, -5, "unimplemented builtin"},
        {"misaligned entity", {{OP_LOAD_F, 101, 102, 103}}, {{101, 13}}, 0, "bad entity reference 13"},
        {"entity past the array", {{OP_LOAD_F, 101, 102, 103}}, {{101, 0x7fffff00}}, 0, "bad entity reference"},
        {"field past the record", {{OP_ADDRESS, 101, 102, 103}}, {{102, 5000}}, 0, "bad field offset 5000"},
        {"negative pointer", {{OP_STOREP_F, 103, 101, 0}}, {{101, static_cast<uint32_t>(-4)}}, 0, "bad pointer -4"},
        {"pointer past the array", {{OP_STOREP_F, 103, 101, 0}}, {{101, 0x40000000}}, 0, "bad pointer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImageBuilder::Stmt> code = c.code;
        // Gives the code a normal end, so a fault that goes undetected shows up as a missing
        // HostAbort.
        code.push_back({OP_RETURN, 0, 0, 0});
        ImageBuilder b = OneFunction(code);
        b.global_values = c.globals;
        if (c.extra_function) b.functions.push_back({c.extra_function, 0, 0, "extra"});
        try {
            Load(b.Build());
        } catch (const FatalError& e) {
            // These images are wrong only at run time. If the loader refuses one, the case fails
            // here and the loop goes on to the next.
            ADD_FAILURE() << e.message;
            continue;
        }
        ClearOutput();
        EXPECT_THROW(PR_ExecuteProgram(1), HostAbort);
        EXPECT_NE(Output().find(c.message), std::string::npos) << Output();
        EXPECT_NE(Output().find("Host_Error: Program error"), std::string::npos);
        // The abort leaves by exception from inside the interpreter, so the call depth has to be
        // unwound to zero or later runs would start partway up the stack.
        EXPECT_EQ(PR_Depth(), 0);
    }
}

TEST_F(ImageTest, LocalsStackOverflow) {
    ImageBuilder b;
    // Room for the 1500 locals, words 100 to 1599; with the default of 128 globals the loader
    // would refuse the function.
    b.num_globals = 1700;
    // Word 99 holds 1, so the function calls itself. Every level saves another 1500 words, which
    // exhausts the locals stack before the call depth limit is met. Word 99 lies just below the
    // locals.
    b.statements.push_back({OP_CALL0, 99, 0, 0});
    b.statements.push_back({OP_RETURN, 0, 0, 0});
    b.functions.push_back({1, 100, 1500, "deep"});
    b.global_values = {{99, 1}};
    Load(b.Build());
    EXPECT_THROW(PR_ExecuteProgram(1), HostAbort);
    EXPECT_NE(Output().find("PR_ExecuteProgram: locals stack overflow"), std::string::npos) << Output();
    // The locals stack is usable again afterwards.
    ImageBuilder ok = OneFunction({{OP_RETURN, 0, 0, 0}});
    Load(ok.Build());
    PR_ExecuteProgram(1);
}

TEST_F(ImageTest, BuiltinsReenteringThemselvesMeetTheDepthLimit) {
    ImageBuilder b;
    // A negative first statement makes function 1 builtin 63 itself. It has no statements or
    // locals of its own, so neither the runaway budget nor the locals stack ends the recursion.
    b.functions.push_back({-63, 0, 0, "call_back"});  // runs the function numbered by its argument
    Load(b.Build());
    pr_globals[OFS_PARM0] = 0;
    // pr_globals holds floats, so the integer 1 is stored as its four bytes, low byte first;
    // assigning 1 would store the bits of 1.0. This has to follow Load, which sets up the globals.
    std::memcpy(&pr_globals[OFS_PARM0], "\1\0\0\0", 4);  // function 1: itself
    ClearOutput();
    EXPECT_THROW(PR_ExecuteProgram(1), HostAbort);
    EXPECT_NE(Output().find("stack overflow"), std::string::npos) << Output();
    EXPECT_EQ(PR_Depth(), 0);
}

// Leaves text in the stack below the caller, where the next call's locals go.
[[gnu::noinline]] void DirtyTheStack() {
    // volatile keeps the writes although nothing reads the array.
    volatile char junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 'x';
}

TEST_F(ImageTest, AStatementOutsideTheTableWithNoOperandsPrintsAnEmptyLine) {
    const VmStatement s{VM_NUM_OPCODES, 70, 0, 0, 0};
    ClearOutput();
    // Must come directly before the print, since a call in between could overwrite the leftover
    // text. If the printer used a line buffer it had not filled, the x's would appear in the
    // output.
    DirtyTheStack();
    PR_PrintStatement(&s);
    EXPECT_EQ(Output(), "\n");
}

TEST_F(ImageTest, RunningOffTheEndReturns) {
    // There is no return statement. The operands lie outside main's locals, so restoring those on
    // exit can't disturb the sum in word 111.
    ImageBuilder b = OneFunction({{OP_ADD_F, 110, 110, 111}});
    b.global_values = {{110, 0x3f800000}};  // 1.0
    Load(b.Build());
    PR_ExecuteProgram(1);
    EXPECT_FLOAT_EQ(pr_globals[111], 2);
}

TEST_F(ImageTest, TraceLines) {
    ImageBuilder b = OneFunction({{OP_IFNOT, 100, 2, 0}, {OP_ADD_F, 100, 100, 101}, {OP_RETURN, 0, 0, 0}});
    // Only word 100 gets a name. Word 101 has no definition, so the expected trace shows it as
    // "101(?]".
    b.globaldefs.push_back({2, 100, "x"});
    Load(b.Build());
    PR_PrintStatement(&pr_statements[1]);
    PR_PrintStatement(&pr_statements[2]);
    EXPECT_NE(Output().find("IFNOT     100(x)  0.0          branch 2\n"), std::string::npos) << Output();
    EXPECT_NE(Output().find("ADD_F     100(x)  0.0          100(x)  0.0          101(?]"), std::string::npos)
        << Output();
}

TEST_F(ImageTest, TraceLinesOfLongNamesStayInTheirBuffers) {
    // Each operand's text fills its line buffer; both alternating buffers are used.
    const std::string name(300, 'n');
    ImageBuilder b = OneFunction({{OP_ADD_F, 100, 100, 100}, {OP_RETURN, 0, 0, 0}});
    b.globaldefs.push_back({2, 100, name});
    Load(b.Build());
    // Four prints of three operands each format the long name twelve times, enough to reuse both
    // buffers repeatedly.
    for (int i = 0; i < 4; ++i) PR_PrintStatement(&pr_statements[1]);
    const std::string out = Output();
    EXPECT_NE(out.find("ADD_F     100(" + std::string(40, 'n')), std::string::npos) << out;
    EXPECT_EQ(out.find(name), std::string::npos) << "a name is cut to its line";
}

}  // namespace
