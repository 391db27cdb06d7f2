// The conformance suite: programs in the game language, compiled by vrenkc and
// run through the real loader and interpreter, exercising every opcode.
#include "vm_fixture.h"

#include "vm/opcodes.h"

#include "host/host.h"
#include "support/engine_fixture.h"

#include <cmath>
#include <cstring>

namespace {

class ConformanceTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        LoadSource(ReadProgramFile("conformance.vr"));
        // A string with the same text as a literal but its own offset.
        ED_ParseGlobals("\"g_text\" \"abc\" }");
    }
};

TEST_F(ConformanceTest, FloatResults) {
    struct Case {
        const char* function;
        float expected;
    };
    const Case cases[] = {
        {"t_arith", 23.5f},         {"t_dot", 32},           {"t_compare", 23},  {"t_vector_compare", 7},
        {"t_strings", 13},          {"t_string_order", -1},  {"t_logic", 29},    {"t_negative_zero", 1},
        {"t_loops", 225},           {"t_calls", 114},        {"t_vector_parm", 1234}, {"t_fib", 610},
        {"t_fields", 255},          {"t_entities", 119},     {"t_state", 7},      {"t_codegen", 96},
        {"t_call_results", 122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_FLOAT_EQ(RunFloat(c.function), c.expected);
    }
}

TEST_F(ConformanceTest, TheProgramsUseEveryOpcode) {
    std::vector<bool> used(VM_NUM_OPCODES, false);
    for (int i = 0; i < pr_header.num_statements; ++i)
        if (pr_statements[i].op < VM_NUM_OPCODES) used[pr_statements[i].op] = true;
    for (int op = 0; op < VM_NUM_OPCODES; ++op) EXPECT_TRUE(used[op]) << "opcode " << op;
}

TEST_F(ConformanceTest, VectorResults) {
    struct Case {
        const char* function;
        float x, y, z;
    };
    const Case cases[] = {{"t_vector_ops", 3, 7, 12}, {"t_vector_div", -1, -2, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        Run(c.function);
        EXPECT_FLOAT_EQ(pr_globals[OFS_RETURN], c.x);
        EXPECT_FLOAT_EQ(pr_globals[OFS_RETURN + 1], c.y);
        EXPECT_FLOAT_EQ(pr_globals[OFS_RETURN + 2], c.z);
    }
}

TEST_F(ConformanceTest, BuiltinArgumentsAndConstants) {
    Run("t_record");
    EXPECT_EQ(recorded, (std::vector<float>{7, 1, 1}));
}

TEST_F(ConformanceTest, RecursionDepthLimit) {
    int depth = FunctionIndex("depth");
    pr_globals[OFS_PARM0] = 31;
    PR_ExecuteProgram(depth);
    EXPECT_FLOAT_EQ(pr_globals[OFS_RETURN], 31);

    pr_globals[OFS_PARM0] = 32;
    ClearOutput();
    EXPECT_THROW(PR_ExecuteProgram(depth), HostAbort);
    EXPECT_NE(Output().find("stack overflow"), std::string::npos) << Output();
    // The stacks are empty again after the error.
    EXPECT_EQ(PR_Depth(), 0);
    pr_globals[OFS_PARM0] = 20;
    PR_ExecuteProgram(depth);
    EXPECT_FLOAT_EQ(pr_globals[OFS_RETURN], 20);
}

TEST_F(ConformanceTest, WorldFieldsAreWritableOnlyWhileLoading) {
    pr_level_loading = true;
    Run("write_world");
    float counter;
    std::memcpy(&counter, &ED_FieldWords(&pr_edicts[0])[ED_FieldByName("counter")->ofs], 4);
    EXPECT_FLOAT_EQ(counter, 1);
    pr_level_loading = false;
    std::string out = RunExpectingProgramError("write_world");
    EXPECT_NE(out.find("assignment to world entity"), std::string::npos) << out;
}

TEST_F(ConformanceTest, RunawayLoopReportsStatementAndStack) {
    std::string out = RunExpectingProgramError("forever");
    EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
    EXPECT_NE(out.find("test.vr : forever"), std::string::npos) << out;
    EXPECT_NE(out.find("Host_Error: Program error"), std::string::npos) << out;
}

TEST_F(ConformanceTest, NestedRunsHaveTheirOwnBudgetAndShareATotal) {
    // 2 x 80,000 statements in nested runs: more than one budget, allowed.
    Run("twice_80k");
    EXPECT_GT(ED_FunctionByName("spin")->profile, 160000);
    // 1,000 x 40,000 would run for ever in effect; the total stops it.
    std::string out = RunExpectingProgramError("many_40k");
    EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
    EXPECT_EQ(PR_Depth(), 0);
    Run("twice_80k");  // and the next entry starts afresh
}

TEST_F(ConformanceTest, ProfileCountsStatements) {
    RunFloat("t_fib");
    FunctionRecord* fib = ED_FunctionByName("fib");
    EXPECT_GT(fib->profile, 1000);
    ClearOutput();
    TestEngine_Run("profile\n");
    EXPECT_NE(Output().find(" fib\n"), std::string::npos) << Output();
    EXPECT_EQ(fib->profile, 0);
}

// The call path's reports and counts, exactly as they stand: the statements a
// recursion charges to each function; the report of a recursion past the
// depth limit (the statement, every frame, the message); a runaway loop in a
// run nested through a builtin. The engine's caller is no function, also after
// an earlier run was abandoned.
TEST_F(ConformanceTest, CallReportsAndCountsAreExact) {
    auto reset_profile = [] {
        for (int i = 0; i < pr_header.num_functions; ++i) pr_functions[i].profile = 0;
    };
    auto after_first_line = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    reset_profile();
    EXPECT_FLOAT_EQ(RunFloat("t_fib"), 610);
    EXPECT_EQ(ED_FunctionByName("fib")->profile, 11835);
    EXPECT_EQ(ED_FunctionByName("t_fib")->profile, 3);

    reset_profile();
    pr_globals[OFS_PARM0] = 32;
    ClearOutput();
    EXPECT_THROW(PR_ExecuteProgram(FunctionIndex("depth")), HostAbort);
    std::string frames;
    for (int i = 0; i < 32; ++i) frames += "     test.vr : depth\n";  // the caller of the failed call twice
    std::string out = Output();
    EXPECT_EQ(out.rfind("CALL1     ", 0), 0u) << out;
    EXPECT_NE(out.find("(depth)"), std::string::npos) << out;
    EXPECT_EQ(after_first_line(out), frames + "<NO FUNCTION>\nstack overflow\nHost_Error: Program error\n");
    EXPECT_EQ(ED_FunctionByName("depth")->profile, 124);

    // The abandoned run leaves no current function behind: the bottom frame
    // of the next report is the engine's again, not 'depth'.
    reset_profile();
    out = RunExpectingProgramError("many_40k");
    EXPECT_EQ(out, "GOTO      branch -3\n"
                   "     test.vr : spin\n"
                   "     test.vr : spin_40k\n"
                   "     test.vr : many_40k\n"
                   "<NO FUNCTION>\n"
                   "runaway loop error\n"
                   "Host_Error: Program error\n");
    EXPECT_EQ(ED_FunctionByName("spin")->profile, 3998877);
    EXPECT_EQ(ED_FunctionByName("many_40k")->profile, 749);
    EXPECT_EQ(PR_Depth(), 0);
}

TEST_F(ConformanceTest, EngineCallOfNoFunction) {
    ClearOutput();
    EXPECT_THROW(PR_ExecuteProgram(0), HostAbort);
    EXPECT_NE(Output().find("PR_ExecuteProgram: NULL function"), std::string::npos);
    EXPECT_THROW(PR_ExecuteProgram(pr_header.num_functions), HostAbort);
}

}  // namespace

namespace {

void TraceOnBuiltin() { PR_SetTrace(true); }

// A builtin that turns tracing on makes the rest of the run print each statement
// it executes (the trace dispatch), and the next run starts without it.
TEST_F(VmTest, StatementTraceStartsAfterTheBuiltinAndEndsWithTheRun) {
    LoadSource("builtin 29 void traceon();\n"
               "float g;\n"
               "float traced() { g = 1; traceon(); g = g + 2; g = g * 5; return g; }\n"
               "float quiet() { g = g + 1; return g; }\n");
    PR_SetBuiltin(29, TraceOnBuiltin);
    ClearOutput();
    EXPECT_EQ(RunFloat("traced"), 15);
    std::string out = Output();
    EXPECT_NE(out.find("ADD_F"), std::string::npos) << out;
    EXPECT_NE(out.find("MUL_F"), std::string::npos) << out;
    EXPECT_NE(out.find("RETURN"), std::string::npos) << out;
    ClearOutput();
    EXPECT_EQ(RunFloat("quiet"), 16);
    EXPECT_EQ(Output(), "");
}

}  // namespace
