// Tests of the command buffer and the line executor: line cutting, aliases,
// wait, doif blocks, the buffer limits (overflow, recursive aliases, long
// lines), tokenizing, the built-in commands and forwarding to the server.
#include "client/client.h"
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Lines seen by the test commands "probe" and "probe2": the word, then each argument in [ ].
std::vector<std::string> g_probe;

void Probe_f() {
    std::string line = Cmd_Arg(0);
    for (int i = 1; i < Cmd_ArgCount(); ++i) line += std::string("[") + Cmd_Arg(i) + "]";
    g_probe.push_back(line);
}

class CmdTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void TearDown() override { TestEngine_Stop(); }

    void Start(std::vector<std::string> args) {
        TestEngineOptions options;
        options.args = std::move(args);
        TestEngine_Start(options);
        developer.value = 0;
        g_probe.clear();
        Cmd_AddCommand("probe", Probe_f);
    }

    // Runs `script` through the buffer for `frames` frames and returns what was printed.
    std::string Run(const std::string& script, int frames = 1) {
        TestEngine_ClearOutput();
        TestEngine_Run(script, frames);
        return TestEngine_Output();
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
};

TEST_F(CmdTest, ScriptsPrintWhatTheyShould) {
    struct Case {
        const char* name;
        const char* script;
        const char* expected;
    };
    const std::string long_name(31, 'n');
    const Case cases[] = {
        {"quoted semicolon", "echo \"a;b\"\n", "a;b \n"},
        {"bare semicolon", "echo a;b\n", "a \nUnknown command \"b\"\n"},
        {"newline ends a line inside quotes", "echo \"a\nb\"\n", "a \nUnknown command \"b\"\"\n"},
        {"alias runs its value in front", "alias x \"echo 1;echo 2\"\nx\necho 3\n", "1 \n2 \n3 \n"},
        {"alias replaced", "alias x \"echo 1\"\nalias x \"echo 2\"\nx\n", "2 \n"},
        {"alias case: first in list order", "alias Foo \"echo big\"\nalias foo \"echo small\"\nFOO\n", "small \n"},
        {"unalias", "alias x \"echo 1\"\nunalias x\nx\n", "Unknown command \"x\"\n"},
        {"unalias is exact", "alias x \"echo 1\"\nunalias X\nx\n", "1 \n"},
        {"unalias usage", "unalias\n", "unalias <name> : delete alias\n"},
        {"unaliasall", "alias x \"echo 1\"\nalias y \"echo 2\"\nunaliasall\nx;y\n",
         "Unknown command \"x\"\nUnknown command \"y\"\n"},
        {"alias listing", "alias a \"echo 1\"\nalias b c\nalias\n",
         "Current alias commands:\nb : c \n\na : echo 1 \n\n"},
        {"alias name too long", "alias nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn x\n", "Alias name is too long\n"},
        {"doif true", "doif 1 < 2\necho yes\nelse\necho no\nendif\n", "yes \n"},
        {"doif false", "doif 3 < 2\necho yes\nelse\necho no\nendif\n", "no \n"},
        {"doif text equality", "doif abc = abc\necho yes\nendif\n", "yes \n"},
        {"doif numeric equality", "doif 1.0 == 1\necho yes\nendif\n", "yes \n"},
        {"doif text is not numeric", "doif 1.0 = 1\necho yes\nelse\necho no\nendif\n", "no \n"},
        {"doif operators", "doif 2 <= 2\necho le\nendif\ndoif 2 >= 3\necho ge\nendif\ndoif 3 > 2\necho gt\nendif\n",
         "le \ngt \n"},
        {"doif hex and quoted character", "doif 0x10 == 16\necho hex\nendif\n", "hex \n"},
        {"nested doif in a skipped block stays skipped",
         "doif 1 > 2\ndoif 1 < 2\necho a\nelse\necho b\nendif\necho c\nendif\necho d\n", "d \n"},
        {"nested true blocks", "doif 1 < 2\ndoif 2 < 3\necho in\nendif\necho out\nendif\n", "in \nout \n"},
        {"else and endif outside a block", "else\nendif\n",
         "Unknown command \"else\"\nUnknown command \"endif\"\n"},
        {"doif usage", "doif 1 <\n", "doif val1 <|>|=|<=|>= val2 : your typical if statement\n"},
        {"doif bad operator", "doif 1 ! 2\n", "doif val1 <|>|=|<=|>=|== val2 : your typical if statement\n"},
        {"unknown command", "nosuchthing 1 2\n", "Unknown command \"nosuchthing\"\n"},
        {"blank and comment lines", "   \n// just a comment\n;;\n", ""},
        {"command lookup ignores case", "ECHO hi\n", "hi \n"},
        {"exec usage", "exec\n", "exec <filename> : execute a script file\n1 ,exec <>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({});
        EXPECT_EQ(Run(c.script), c.expected);
        EXPECT_EQ(Cmd_ConditionDepth(), 0);
    }

    Start({});
    EXPECT_EQ(Run("alias " + long_name + " \"echo ok\"\n" + long_name + "\n"), "ok \n");
}

TEST_F(CmdTest, WaitDelaysTheRestByOneFrameEachTime) {
    TestEngine_ClearOutput();
    Cbuf_AddText("echo 1;wait;echo 2;wait;wait;echo 3\n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output(), "1 \n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output(), "1 \n2 \n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output(), "1 \n2 \n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output(), "1 \n2 \n3 \n");
}

TEST_F(CmdTest, ConditionsSurviveWaitAndFrames) {
    EXPECT_EQ(Run("doif 1 > 2\nwait\necho skipped\nelse\nwait\necho shown\nendif\n", 3), "shown \n");
    EXPECT_EQ(Cmd_ConditionDepth(), 0);
    // A block left open at the end of a frame keeps skipping typed lines later.
    Run("doif 1 > 2\n");
    EXPECT_EQ(Run("echo hidden\n"), "");
    EXPECT_EQ(Run("endif\necho back\n"), "back \n");
}

TEST_F(CmdTest, DeepDoifNestingOnlyReportsTheStackLimits) {
    std::string opens, closes;
    for (int i = 0; i < 200; ++i) opens += "doif 1 < 2\n";
    for (int i = 0; i < 200; ++i) closes += "endif\n";
    std::string out = Run(opens);
    const std::string overflow = "doif: Stack overflow. The following execution will be erroneous.\n";
    EXPECT_EQ(Count(out, overflow), 100);
    EXPECT_EQ(out.size(), 100 * overflow.size());
    EXPECT_EQ(Cmd_ConditionDepth(), MAX_DOIF_DEPTH);

    // The 101st doif inside a skipped block has no room either.
    EXPECT_EQ(Run("echo inside\n"), "inside \n");
    // The first 100 endifs close the blocks; at depth 0 the word is no command.
    out = Run(closes);
    const std::string unknown = "Unknown command \"endif\"\n";
    EXPECT_EQ(Count(out, unknown), 100);
    EXPECT_EQ(out.size(), 100 * unknown.size());
    EXPECT_EQ(Cmd_ConditionDepth(), 0);
}

TEST_F(CmdTest, DoifStackPrintsItsStepsForDevelopers) {
    developer.value = 1;
    EXPECT_EQ(Run("doif 1 < 2\nelse\nendif\n"),
              "pushing 1 - stack size 1\nflipping from 1to -1\npopping - stack size 0\n");
}

TEST_F(CmdTest, AddTextOverflowDropsTheNewText) {
    std::string fits(CBUF_SIZE - 1, '#');
    fits[0] = 'x';  // "x###...": one unknown command when it runs
    TestEngine_ClearOutput();
    Cbuf_AddText(fits.c_str());
    EXPECT_EQ(TestEngine_Output(), "");
    Cbuf_AddText("y");
    EXPECT_EQ(TestEngine_Output(), "Cbuf_AddText: overflow\n");
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output().substr(std::strlen("Cbuf_AddText: overflow\n")),
              "Cbuf_Run: line of 32767 characters cut to 1023\nUnknown command \"x" + std::string(1022, '#') + "\"\n");

    Start({});
    std::string too_big(CBUF_SIZE, 'a');
    TestEngine_ClearOutput();
    Cbuf_AddText(too_big.c_str());
    EXPECT_EQ(TestEngine_Output(), "Cbuf_AddText: overflow\n");
}

TEST_F(CmdTest, PrependThatDoesNotFitKeepsTheQueuedText) {
    // Nearly full buffer of short lines, then an insertion larger than the room left.
    std::string queued;
    while (queued.size() < CBUF_SIZE - 200) queued += "probe q\n";
    Cbuf_AddText(queued.c_str());
    std::string big;
    for (int i = 0; i < 40; ++i) big += "probe new\n";
    TestEngine_ClearOutput();
    Cbuf_PrependText(big.c_str());
    EXPECT_EQ(TestEngine_Output(), "Cbuf_PrependText: no room for 400 more bytes, text dropped\n");

    // A small insertion still fits, in front.
    Cbuf_PrependText("probe first\n");
    Cbuf_Run();
    ASSERT_EQ(g_probe.size(), queued.size() / 8 + 1);
    EXPECT_EQ(g_probe.front(), "probe[first]");
    EXPECT_EQ(g_probe.back(), "probe[q]");
}

TEST_F(CmdTest, RecursiveAliasesNeitherFreezeNorEndTheProgram) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        // Growing: every run inserts two more lines until the buffer is full; from
        // then on insertions that do not fit are dropped.
        {"growing", "alias a \"a;a\"\na\nprobe after\n"},
        // Not growing: an alias that only names itself.
        {"self", "alias a a\na\nprobe after\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({});
        std::string out = Run(c.script, 1);
        EXPECT_EQ(Count(out, "Cbuf_Run: 20000 lines in one frame (a recursive alias?), the rest is dropped\n"), 1);
        EXPECT_TRUE(g_probe.empty()) << "the queued line behind the runaway is dropped with it";
        // The next frame runs what is typed, so the player can remove the alias.
        out = Run("unalias a\nprobe typed\n", 1);
        EXPECT_EQ(Count(out, "lines in one frame"), 0) << out;
        EXPECT_EQ(g_probe, std::vector<std::string>{"probe[typed]"});
        g_probe.clear();
    }
}

TEST_F(CmdTest, LongLinesAndAliasValuesAreCut) {
    std::string word(2000, 'x');
    std::string out = Run("probe " + word + "\n");
    EXPECT_EQ(out, "Cbuf_Run: line of 2006 characters cut to 1023\n");
    ASSERT_EQ(g_probe.size(), 1u);
    EXPECT_EQ(g_probe[0], "probe[" + std::string(1023 - 6, 'x') + "]");

    // An alias value built from arguments longer than its buffer.
    g_probe.clear();
    TestEngine_ClearOutput();
    std::string a(900, 'a'), b(900, 'b');
    Cmd_ExecuteLine(("alias big probe " + a + " " + b).c_str(), CMD_ORIGIN_COMMAND);
    EXPECT_EQ(TestEngine_Output(), "alias big: value cut to 1022 characters\n");
    Run("big\n");
    ASSERT_EQ(g_probe.size(), 1u);
    EXPECT_EQ(g_probe[0], "probe[" + a + "][" + std::string(1022 - 6 - 901, 'b') + "]");
}

TEST_F(CmdTest, TokenizerSplitsLikeTheParser) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tokens;
        const char* rest;
    };
    const Case cases[] = {
        {"plain words", "say hello  world", {"say", "hello", "world"}, "hello  world"},
        {"one token", "  quit  ", {"quit"}, ""},
        {"quoted", "bind \"a b\" c", {"bind", "a b", "c"}, "\"a b\" c"},
        {"single-character tokens", "connect 10.0.0.1:26000", {"connect", "10.0.0.1", ":", "26000"}, "10.0.0.1:26000"},
        {"high bytes and controls are blanks", "a\x01\x80" "b\tc", {"a", "b", "c"}, "b\tc"},
        {"newline ends the tokens", "echo a\necho b", {"echo", "a"}, "a\necho b"},
        {"comment", "echo a // b", {"echo", "a"}, "a // b"},
        {"empty", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd_Tokenize(c.text.c_str());
        ASSERT_EQ(Cmd_ArgCount(), static_cast<int>(c.tokens.size()));
        for (size_t i = 0; i < c.tokens.size(); ++i) EXPECT_EQ(Cmd_Arg(static_cast<int>(i)), c.tokens[i]);
        EXPECT_STREQ(Cmd_ArgsRest(), c.rest);
        EXPECT_STREQ(Cmd_Arg(static_cast<int>(c.tokens.size())), "");
        EXPECT_STREQ(Cmd_Arg(-1), "");
    }

    std::string many = "w";
    for (int i = 1; i < 100; ++i) many += " t" + std::to_string(i);
    Cmd_Tokenize(many.c_str());
    EXPECT_EQ(Cmd_ArgCount(), MAX_ARGS);
    EXPECT_STREQ(Cmd_Arg(MAX_ARGS - 1), "t79");
}

TEST_F(CmdTest, CheckParmFindsArgumentsWithoutCase) {
    Cmd_Tokenize("give Health 100 health");
    EXPECT_EQ(Cmd_CheckParm("HEALTH"), 1);
    EXPECT_EQ(Cmd_CheckParm("100"), 2);
    EXPECT_EQ(Cmd_CheckParm("give"), 0);  // the command word itself is not an argument
    EXPECT_EQ(Cmd_CheckParm("armor"), 0);
    try {
        Cmd_CheckParm(nullptr);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Cmd_CheckParm: NULL");
    }
}

TEST_F(CmdTest, RegisteringCommands) {
    static Cvar taken = {"taken", "1"};
    static Cvar empty = {"emptyvar", ""};
    Cvar_RegisterVariable(&taken);
    Cvar_RegisterVariable(&empty);
    TestEngine_ClearOutput();
    Cmd_AddCommand("probe", Probe_f);
    Cmd_AddCommand("taken", Probe_f);
    Cmd_AddCommand("emptyvar", Probe_f);  // a variable without a value does not block the name
    Cmd_AddCommand("Probe", Probe_f);     // names differ by case: a separate command
    EXPECT_EQ(TestEngine_Output(),
              "Cmd_AddCommand: probe already defined\nCmd_AddCommand: taken already defined as a var\n");
    EXPECT_TRUE(Cmd_IsDefined("emptyvar"));
    EXPECT_TRUE(Cmd_IsDefined("Probe"));
    EXPECT_FALSE(Cmd_IsDefined("PROBE"));

    host_initialized = true;
    try {
        Cmd_AddCommand("late", Probe_f);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Cmd_AddCommand after host_initialized");
    }
    host_initialized = false;
    EXPECT_FALSE(Cmd_IsDefined("late"));
}

TEST_F(CmdTest, StuffCmdsRunsThePlusCommandsOfTheCommandLine) {
    Start({"-game", "foo", "+probe", "start", "-listen", "4", "+probe2", "2"});
    Cmd_AddCommand("probe2", Probe_f);
    Run("stuffcmds\n");
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[start]", "probe2[2]"}));

    // The text is inserted in front of what is queued, and a word keeps its trailing space.
    Start({"+probe", "a-b", "+probe", "c"});
    TestEngine_ClearOutput();
    Cbuf_AddText("probe last\n");
    Cmd_ExecuteLine("stuffcmds", CMD_ORIGIN_COMMAND);
    Cbuf_Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[a]", "probe[c]", "probe[last]"}));

    // A word that holds spaces, a ';' or a ':' stays one argument, '+' and '-' in it included.
    Start({"+probe", "Eco Test Server", "+probe2", "a; b-c +d", "\"q\" x", "+probe", "", "+probe", "host:27950"});
    Cmd_AddCommand("probe2", Probe_f);
    Run("stuffcmds\n");
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[Eco Test Server]", "probe2[a; b-c +d][q x]", "probe[]",
                                                 "probe[host:27950]"}));

    Start({"-game", "foo"});
    Cmd_ExecuteLine("stuffcmds", CMD_ORIGIN_COMMAND);
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(Run("stuffcmds x\n"), "stuffcmds : execute command line parameters\n");
}

TEST_F(CmdTest, CmdListAndPrefixQueries) {
    Cmd_AddCommand("probe2", Probe_f);
    EXPECT_EQ(Run("cmdlist pro\n"), "   probe2\n   probe\n2 commands beginning with \"pro\"\n");
    std::string all = Run("cmdlist\n");
    EXPECT_NE(all.find("   wait\n"), std::string::npos);
    EXPECT_NE(all.find("   cmdlist\n"), std::string::npos);

    EXPECT_STREQ(Cmd_FindPrefix("pro"), "probe2");  // newest first
    EXPECT_EQ(Cmd_CountPrefix("pro"), 2);
    EXPECT_EQ(Cmd_FindPrefix(""), nullptr);
    EXPECT_EQ(Cmd_CountPrefix(""), 0);
    EXPECT_EQ(Cmd_FindPrefix("PRO"), nullptr);  // case matters here
    EXPECT_EQ(Cmd_FindPrefix("zzz"), nullptr);

    Run("alias go1 x\nalias go2 x\nalias other x\n");
    EXPECT_STREQ(Alias_FindPrefix("go"), "go2");
    EXPECT_EQ(Alias_CountPrefix("go"), 2);
    EXPECT_EQ(Alias_CountPrefix(""), 0);
    EXPECT_EQ(Alias_FindPrefix(""), nullptr);
}

TEST_F(CmdTest, PrefixListingLaysNamesInColumns) {
    // 78 console columns give a line width of 77: three 20-character places
    // pass 77 - 24, so the line is filled out to 77 and the next row starts.
    for (const char* name : {"col_a", "col_b", "col_c", "col_d"}) Cmd_AddCommand(name, Probe_f);
    TestEngine_ClearOutput();
    Cmd_ListPrefix("col_");
    auto place = [](const char* name) { return std::string(name) + std::string(20 - std::strlen(name), ' '); };
    EXPECT_EQ(TestEngine_Output(),
              place("col_d") + place("col_c") + place("col_b") + std::string(17, ' ') + place("col_a") + "\n\n");
}

TEST_F(CmdTest, RemoteClientLinesReachCommandsOnly) {
    static Cvar secret = {"secret", "1"};
    Cvar_RegisterVariable(&secret);
    Run("alias hostonly probe\n");
    TestEngine_ClearOutput();
    Cmd_ExecuteLine("hostonly", CMD_ORIGIN_CLIENT);
    Cmd_ExecuteLine("secret 0", CMD_ORIGIN_CLIENT);
    Cmd_ExecuteLine("probe x", CMD_ORIGIN_CLIENT);
    EXPECT_EQ(cmd_origin, CMD_ORIGIN_CLIENT);
    Cbuf_Run();
    EXPECT_EQ(TestEngine_Output(), "Unknown command \"hostonly\"\nUnknown command \"secret\"\n");
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[x]"});
    EXPECT_STREQ(secret.string, "1");
}

// Lines queued as server text run with origin "server", and so do the aliases
// they expand and the lines after a `wait` inside them; the player's own lines
// keep their origin and run first, and the server cannot forge a region's end.
TEST_F(CmdTest, ServerTextRunsWithItsOwnOrigin) {
    static std::vector<std::string> seen;
    seen.clear();
    Cmd_AddCommand("origin", [] {
        const char* who = cmd_origin == CMD_ORIGIN_SERVER ? "server" : cmd_origin == CMD_ORIGIN_COMMAND ? "local" : "client";
        seen.push_back(std::string(Cmd_Arg(1)) + ":" + who);
    });
    Run("alias relay \"origin aliased\"\n");
    Cbuf_AddText("origin before\n");
    Cbuf_AddServerText("origin s1; relay\norigin s2\x02origin forged\nwait\norigin afterwait", CMD_SOURCE_SERVER);
    Cbuf_AddText("origin typed\n");
    Cbuf_Run();
    // The forged end marker is taken out, so its two sides stay one server line.
    EXPECT_EQ(seen, (std::vector<std::string>{"before:local", "typed:local", "s1:server", "aliased:server",
                                              "s2origin:server"}));
    seen.clear();
    Cbuf_AddServerText("origin next", CMD_SOURCE_SERVER);
    Cbuf_Run();
    // The stuffed text had no line end: it still ends at its region, apart from the next one.
    EXPECT_EQ(seen, (std::vector<std::string>{"afterwait:server", "next:server"}));

    // An alias expanded by the last line of server text is still server text.
    seen.clear();
    Cbuf_AddServerText("relay", CMD_SOURCE_SERVER);
    Cbuf_AddText("origin mine\n");
    Cbuf_Run();
    EXPECT_EQ(seen, (std::vector<std::string>{"mine:local", "aliased:server"}));
}

// A server's wait loop runs one step a frame in its own queue: the player's
// typed and bound lines still run every frame, and a runaway is bounded.
TEST_F(CmdTest, ServerWaitLoopsNeverHoldUpThePlayer) {
    Cbuf_AddServerText("alias w \"wait;w\"\nw\n", CMD_SOURCE_SERVER);
    for (int frame = 0; frame < 5; ++frame) {
        g_probe.clear();
        std::string line = "probe typed" + std::to_string(frame) + "\n";
        Cbuf_AddText(line.c_str());
        Cbuf_Run();
        EXPECT_EQ(g_probe, std::vector<std::string>{"probe[typed" + std::to_string(frame) + "]"});
    }
    // Leaving the server (the player's disconnect) takes the loop with it.
    Cbuf_ClearServerText();
    g_probe.clear();
    Cbuf_AddServerText("probe after\n", CMD_SOURCE_SERVER);
    Cbuf_Run();
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[after]"});

    // A self-expanding alias from the server is cut in the frame it runs away.
    g_probe.clear();
    Cbuf_AddServerText("alias r r\nr\n", CMD_SOURCE_SERVER);
    Cbuf_AddText("probe same\n");
    std::string out = Run("", 1);
    EXPECT_NE(out.find("lines in one frame"), std::string::npos) << out;
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[same]"});
    g_probe.clear();
    Run("probe later\n");
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[later]"});
}

// A demo's text is judged by where it came from when it was queued, not by
// whether a demo still plays when it runs: the text of a demo's last block
// runs after playback ended, and what it expands stays the demo's.
TEST_F(CmdTest, DemoTextIsFilteredByItsSource) {
    Cmd_SetServerFilter(CL_ServerLineAllowed);
    cls.demoplayback = false;
    Run("alias relay \"probe relayed\"\n");
    Cbuf_AddServerText("probe fromdemo\nrelay\n", CMD_SOURCE_DEMO);
    Cbuf_AddServerText("probe fromserver\nrelay\n", CMD_SOURCE_SERVER);
    Cbuf_Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[fromserver]", "probe[relayed]"}));

    // Lines a demo's allowed command expands keep the demo's source.
    g_probe.clear();
    static std::vector<int> sources;
    sources.clear();
    Cmd_SetServerFilter([](const char* word, CmdTextSource source) {
        sources.push_back(source);
        return Str_CompareNoCase(word, "probe") != 0 || source != CMD_SOURCE_DEMO;
    });
    Cbuf_AddServerText("relay\nwait\nrelay", CMD_SOURCE_DEMO);
    Cbuf_Run();
    Cbuf_Run();
    EXPECT_TRUE(g_probe.empty());
    EXPECT_EQ(sources, (std::vector<int>{CMD_SOURCE_DEMO, CMD_SOURCE_DEMO, CMD_SOURCE_DEMO, CMD_SOURCE_DEMO,
                                         CMD_SOURCE_DEMO}));
    // Text the server sends to run at once carries its source too.
    Cmd_ExecuteServerLine("probe now", CMD_SOURCE_DEMO);
    Cmd_ExecuteServerLine("probe now", CMD_SOURCE_SERVER);
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[now]"});
    Cmd_SetServerFilter(nullptr);
}

TEST_F(CmdTest, ForwardingToTheServer) {
    std::vector<uint8_t> storage(1024);
    cls.message = {};
    cls.message.data = storage.data();
    cls.message.capacity = static_cast<int>(storage.size());
    cls.state = ca_disconnected;
    cls.demoplayback = false;

    EXPECT_EQ(Run("cmd say hi\n"), "Can't \"cmd\", not connected\n");
    EXPECT_EQ(cls.message.length, 0);

    cls.state = ca_connected;
    Run("cmd say hi\n");
    Cmd_Tokenize("name player");
    Cmd_Forward();
    Cmd_Tokenize("kill");
    Cmd_Forward();
    const char expected[] = "\x04say hi\0\x04name player\0\x04kill \n";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(storage.data()), static_cast<size_t>(cls.message.length)),
              std::string(expected, sizeof expected));

    // Demo playback sends nothing; a line longer than the whole buffer is refused.
    int before = cls.message.length;
    cls.demoplayback = true;
    Run("cmd say hi\n");
    EXPECT_EQ(cls.message.length, before);
    cls.demoplayback = false;
    std::string huge = "say " + std::string(1100, 'x');
    Cmd_Tokenize(huge.c_str());
    TestEngine_ClearOutput();
    Cmd_Forward();
    EXPECT_EQ(TestEngine_Output(), "Cmd_Forward: \"say\" is too long to send\n");
    EXPECT_EQ(cls.message.length, before);

    cls.state = ca_disconnected;
    cls.message = {};
}

class ExecTest : public CmdTest {
protected:
    void SetUp() override {
        base = TestEngine_TempDir();
        CmdTest::SetUp();
        COM_Startup(base.c_str());
    }
    void Write(const std::string& name, const std::string& body) {
        std::filesystem::path path = std::filesystem::path(fs_gamedir) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << body;
    }
    std::string base;
};

TEST_F(ExecTest, ExecRunsAFileInFrontAndFreesItsMemory) {
    Write("a.cfg", "probe one\nexec b.cfg\nprobe three");
    Write("b.cfg", "probe two\n");
    int mark = Hunk_GetLowMark();
    Cbuf_AddText("probe four\n");
    Cmd_ExecuteLine("exec a.cfg", CMD_ORIGIN_COMMAND);
    EXPECT_EQ(Hunk_GetLowMark(), mark);
    Cbuf_Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[one]", "probe[two]", "probe[threeprobe][four]"}));
    EXPECT_EQ(Hunk_GetLowMark(), mark);

    EXPECT_EQ(Run("exec missing.cfg\n"), "couldn't exec missing.cfg\n");

    // A zero byte ends the script.
    g_probe.clear();
    const char with_zero[] = "probe before\n\0probe after\n";
    Write("z.cfg", std::string(with_zero, sizeof with_zero - 1));
    Run("exec z.cfg\n");
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[before]"});
    EXPECT_TRUE(Cmd_ExecFailed("z.cfg"));
    EXPECT_FALSE(Cmd_ExecFailed("a.cfg"));
}

// A script larger than the command buffer (a config.cfg with many bindings
// and settings) runs whole, in order, and the text queued behind it keeps.
TEST_F(ExecTest, ScriptLargerThanTheBufferRunsWhole) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "set big" + std::to_string(i) + " \"" + std::to_string(i) + "\"\n";
    big += "probe last\n";
    ASSERT_GT(big.size(), static_cast<size_t>(CBUF_SIZE));
    Write("big.cfg", big);
    Cbuf_AddText("probe queued\n");
    std::string out = Run("exec big.cfg\n");
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_GetText("big0"), "0");
    EXPECT_STREQ(Cvar_GetText("big3999"), "3999");
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[queued]", "probe[last]"}));
    EXPECT_FALSE(Cmd_ExecFailed("big.cfg"));

    // Parts keep the script's waits, and a large script it execs runs in its place.
    std::string filler;
    for (int i = 0; i < 2500; ++i) filler += "set fill" + std::to_string(i % 7) + " \"" + std::to_string(i) + "\"\n";
    Write("inner.cfg", "probe inner1\n" + filler + "probe inner2\n");
    Write("waits.cfg", "probe a\n" + filler + "wait\nprobe b\nexec inner.cfg\nprobe c\n" + filler + "probe d\n");
    g_probe.clear();
    Run("exec waits.cfg\n");
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[a]"});
    g_probe.clear();
    Run("");
    EXPECT_EQ(g_probe, (std::vector<std::string>{"probe[b]", "probe[inner1]", "probe[inner2]", "probe[c]", "probe[d]"}));

    // From a pack, behind another file: each later part is read where the last
    // one ended inside the script, not inside the pack.
    std::string data = std::string(100, '#') + "\n" + big;
    auto le = [](std::string& to, uint32_t v) {
        for (int i = 0; i < 4; ++i) to += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string dir;
    for (auto [name, pos, len] : {std::tuple<const char*, uint32_t, size_t>{"pad.txt", 12, 101},
                                  {"packed.cfg", 113, big.size()}}) {
        std::string field = name;
        field.resize(56, '\0');
        dir += field;
        le(dir, pos);
        le(dir, static_cast<uint32_t>(len));
    }
    std::string pack = "PACK";
    le(pack, static_cast<uint32_t>(12 + data.size()));
    le(pack, static_cast<uint32_t>(dir.size()));
    Write("pak0.pak", pack + data + dir);
    COM_Startup(base.c_str());
    Cvar_Set("big3999", "");
    g_probe.clear();
    out = Run("exec packed.cfg\n");
    EXPECT_EQ(out.find("exec"), std::string::npos) << out;
    EXPECT_STREQ(Cvar_GetText("big3999"), "3999");
    EXPECT_EQ(g_probe, std::vector<std::string>{"probe[last]"});
}

// A script of more lines than a frame runs goes on in the next frames, in order,
// to its last line; an alias whose expansion the budget reaches runs whole first.
TEST_F(ExecTest, ScriptsLongerThanAFramesLinesGoOnInTheNextFrames) {
    struct Case {
        const char* name;
        int plain_lines;       // "probe n" lines before the alias calls
        int alias_calls;       // lines "x", each three probe lines
        size_t after_frame1;   // probe lines run by the first frame
        int frames;            // frames to run it all
    };
    const Case cases[] = {
        {"plain", 25000, 0, 9998, 3},  // the exec and alias lines count too
        {"alias at the budget", 9996, 2, 9999, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = "alias x \"probe a;probe b;probe c\"\n";
        for (int i = 0; i < c.plain_lines; ++i) script += "probe n\n";
        for (int i = 0; i < c.alias_calls; ++i) script += "x\n";
        script += "probe last\n";
        Write("long.cfg", script);
        g_probe.clear();
        std::string out = Run("exec long.cfg\n");
        ASSERT_EQ(g_probe.size(), c.after_frame1);
        if (c.alias_calls) {
            EXPECT_EQ(g_probe.back(), "probe[c]") << "the alias's lines run in one frame";
        }
        out += Run("", c.frames - 1);
        EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
        ASSERT_EQ(g_probe.size(), static_cast<size_t>(c.plain_lines + 3 * c.alias_calls + 1));
        EXPECT_EQ(g_probe.back(), "probe[last]");
        EXPECT_EQ(std::count(g_probe.begin(), g_probe.end(), "probe[b]"), c.alias_calls);
    }
}

// A script execed by server text runs as server text, even from its last line.
TEST_F(ExecTest, ScriptsExecedByTheServerRunAsServerText) {
    static std::vector<int> origins;
    origins.clear();
    Cmd_AddCommand("origin", [] { origins.push_back(cmd_origin); });
    Write("s.cfg", "origin\norigin\n");
    Cbuf_AddServerText("exec s.cfg", CMD_SOURCE_SERVER);
    Cbuf_Run();
    EXPECT_EQ(origins, (std::vector<int>{CMD_ORIGIN_SERVER, CMD_ORIGIN_SERVER}));

    // So do the later parts of a script too large for the buffer.
    std::string filler;
    for (int i = 0; i < 4000; ++i) filler += "set fill \"" + std::to_string(i) + "\"\n";
    Write("big.cfg", "origin\n" + filler + "origin\n");
    origins.clear();
    Cbuf_AddServerText("exec big.cfg", CMD_SOURCE_SERVER);
    Cbuf_AddText("origin\n");
    Cbuf_Run();
    EXPECT_EQ(origins, (std::vector<int>{CMD_ORIGIN_COMMAND, CMD_ORIGIN_SERVER, CMD_ORIGIN_SERVER}));
}

}  // namespace

namespace {

TEST_F(ExecTest, ConfigLinesExecBackToTheSameVariables) {
    static Cvar saved = {"test_saved", "0", 1};
    Cvar_RegisterVariable(&saved);
    EXPECT_EQ(Run("set test_saved \"x y\"\nset semi \"a;b c\"\nset url \"http://host/x\"\nset empty \"\"\n"), "");
    FILE* f = FS_BeginWrite("config.cfg");
    ASSERT_NE(f, nullptr);
    Cvar_WriteAll(f);
    ASSERT_TRUE(FS_EndWrite(f, "config.cfg"));

    std::ifstream in(std::filesystem::path(fs_gamedir) / "config.cfg", std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // A fresh console over a fresh game directory reads the file back.
    TestEngine_Stop();
    SetUp();
    Write("config.cfg", config);
    Cvar_RegisterVariable(&saved);
    EXPECT_EQ(Run("exec config.cfg\n"), "");
    EXPECT_STREQ(saved.string, "x y");
    EXPECT_STREQ(Cvar_GetText("semi"), "a;b c");
    EXPECT_STREQ(Cvar_GetText("url"), "http://host/x");
    ASSERT_NE(Cvar_Lookup("empty"), nullptr);
    EXPECT_STREQ(Cvar_GetText("empty"), "");
}

}  // namespace
