// Tests of console variables: registration, the three setters and their value
// checks, console access by name, game-mode coupling, the announcement to
// players, the config.cfg lines and the scripting commands.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The initialisers fill name, default text, archive flag and server flag in that order, so
// test_archived is the one saved to config.cfg and test_rule the one announced to players. These
// objects outlive each test; registering them again in SetUp is what puts their defaults back.
Cvar test_plain = {"test_plain", "0"};
Cvar test_archived = {"test_archived", "5", 1};
Cvar test_rule = {"test_rule", "0", 0, 1};
Cvar test_deathmatch = {"deathmatch", "0"};
Cvar test_coop = {"coop", "0"};

// Each test gets a fresh console holding the five variables above. They are registered in the
// listed order, and the tests of config lines, prefixes and counts depend on that order and
// number.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();
        // With developer at 0, decho prints nothing, so the tests that compare whole output see
        // only the text they ask for.
        developer.value = 0;
        for (Cvar* v : {&test_plain, &test_archived, &test_rule, &test_deathmatch, &test_coop}) {
            Cvar_RegisterVariable(v);
        }
        // Drops whatever start-up and registration printed, so a test that reads the output
        // without calling Run starts from an empty text.
        TestEngine_ClearOutput();
    }
    void TearDown() override {
        // A test may leave the server marked as running. Clearing that here keeps a later change
        // of test_rule from being announced to clients.
        SV_SetActive(false);
        TestEngine_Stop();
    }

    // Clearing first means the result is the output of this script alone. The text also stays
    // readable through TestEngine_Output until the next clear.
    std::string Run(const std::string& script) {
        TestEngine_ClearOutput();
        TestEngine_Run(script);
        return TestEngine_Output();
    }

    // The variable lines of config.cfg.
    static std::string Written() {
        // The file starts empty, so the position after Cvar_WriteAll is the number of bytes
        // written and sizes the buffer. The resize to what fread returned drops any unread tail.
        FILE* f = tmpfile();
        Cvar_WriteAll(f);
        std::string text(static_cast<size_t>(ftell(f)), '\0');
        rewind(f);
        size_t got = fread(text.data(), 1, text.size(), f);
        fclose(f);
        text.resize(got);
        return text;
    }
};

TEST_F(CvarTest, RegistrationCopiesTheDefaultAndRefusesClashes) {
    EXPECT_STREQ(test_archived.string, "5");
    EXPECT_EQ(test_archived.value, 5.0f);
    EXPECT_EQ(Cvar_Lookup("test_archived"), &test_archived);
    // Lookup is case sensitive, and an unknown name gives a null pointer.
    EXPECT_EQ(Cvar_Lookup("TEST_ARCHIVED"), nullptr);

    // The console keeps a pointer to the registered object, as the lookup above shows, so these
    // are static: a plain local would be gone while the console still listed it.
    static Cvar hex = {"test_hex", "0x10"};
    static Cvar again = {"test_plain", "1"};
    static Cvar echo = {"echo", "1"};
    Cvar_RegisterVariable(&hex);
    Cvar_RegisterVariable(&again);
    Cvar_RegisterVariable(&echo);
    EXPECT_EQ(hex.value, 16.0f);  // the engine's number reader
    EXPECT_EQ(TestEngine_Output(),
              "Can't register variable test_plain, allready defined\n"
              "Cvar_RegisterVariable: echo is a command\n");

    // Unlike Cvar_Lookup, the value getters give usable results for an unknown name: 0 and an
    // empty text, never null.
    EXPECT_EQ(Cvar_GetNumber("test_hex"), 16.0f);
    EXPECT_EQ(Cvar_GetNumber("nothing"), 0.0f);
    EXPECT_STREQ(Cvar_GetText("nothing"), "");
}

TEST_F(CvarTest, ARestartedConsoleRegistersTheDefaultAgain) {
    // Leaves both objects dirty: one with a changed text, the other with a changed text and an
    // added archive flag. Registration after the restart must undo the text and the flag alike.
    Cvar_Set("test_archived", "9");
    Run("set test_plain 3 a\n");
    TestEngine_Stop();
    TestEngine_Start();
    Cvar_RegisterVariable(&test_archived);
    Cvar_RegisterVariable(&test_plain);
    EXPECT_STREQ(test_archived.string, "5");
    EXPECT_STREQ(test_plain.string, "0");
    EXPECT_EQ(test_plain.archive, 0);
    EXPECT_EQ(test_archived.archive, 1);
}

TEST_F(CvarTest, ConsoleAccessByExactName) {
    // A name alone prints the value. A name with arguments sets the first one silently and ignores
    // the rest.
    EXPECT_EQ(Run("test_archived\n"), "\"test_archived\" is \"5\"\n");
    EXPECT_EQ(Run("test_archived 7 ignored\n"), "");
    EXPECT_STREQ(test_archived.string, "7");
    EXPECT_EQ(Run("Test_Archived 8\n"), "Unknown command \"Test_Archived\"\n");
    EXPECT_STREQ(test_archived.string, "7");
    EXPECT_EQ(Run("test_plain 1.2.3\n"), "");
    // The digits are gathered as 123 and only the last point counts. One digit follows it, so the
    // result is 123 / 10 = 12.3.
    EXPECT_FLOAT_EQ(test_plain.value, 12.3f);  // engine reader: the second point moves the mark
}

TEST_F(CvarTest, SetterReportsAndNumbers) {
    Cvar_Set("missing", "1");
    EXPECT_EQ(TestEngine_Output(), "Cvar_Set: variable missing not found\n");
    Cvar_SetNumber("test_plain", 1.5f);
    EXPECT_STREQ(test_plain.string, "1.500000");
    // Printed in full this has 31 digits before the point and seven characters after it. The
    // 32-byte text keeps 31 characters and its terminator, so the point and the decimals are lost.
    Cvar_SetNumber("test_plain", 3e30f);  // longer than the 32-byte text: cut, never overrun
    EXPECT_EQ(std::string(test_plain.string).size(), 31u);
    // Setting a variable to its own text keeps it intact.
    Cvar_Set("test_archived", test_archived.string);
    EXPECT_STREQ(test_archived.string, "5");
}

// A nonzero value in either variable sets the other to "0". Setting one to zero leaves the other
// alone, which is why coop is still "2" at the end.
TEST_F(CvarTest, GameModesExcludeEachOther) {
    Cvar_Set("coop", "1");
    Cvar_Set("deathmatch", "1");
    EXPECT_STREQ(test_coop.string, "0");
    EXPECT_EQ(test_deathmatch.value, 1.0f);
    Cvar_Set("coop", "2");
    EXPECT_STREQ(test_deathmatch.string, "0");
    EXPECT_STREQ(test_coop.string, "2");
    Cvar_Set("deathmatch", "0");
    EXPECT_STREQ(test_coop.string, "2");
}

TEST_F(CvarTest, ServerVariableChangesAreAnnouncedWhileAServerRuns) {
    maxclients = 2;
    maxclients_allocated = 8;
    // Slots are allocated after both counts are set, and each used client gets a message buffer
    // before any announcement can be written to it.
    SV_AllocateSlots();
    SZ_Create(&svs_clients[0].message, 1024);
    SZ_Create(&svs_clients[1].message, 1024);
    svs_clients[0].active = svs_clients[0].spawned = true;
    svs_clients[1].active = true;  // not spawned yet: hears nothing

    // The text does change to "1" here, only silently. That makes the next call, with a server
    // running, a change to the same text, which is not announced either.
    Cvar_Set("test_rule", "1");  // no server running
    EXPECT_EQ(svs_clients[0].message.length, 0);

    SV_SetActive(true);
    Cvar_Set("test_rule", "1");  // same text
    EXPECT_EQ(svs_clients[0].message.length, 0);
    Cvar_Set("test_rule", "2");
    // sizeof counts the terminating zero, and the message must carry it too. The comparison
    // therefore builds both strings from explicit lengths instead of stopping at the zero.
    const char expected[] = "\x08\"test_rule\" changed to \"2\"\n";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(svs_clients[0].message.data),
                          static_cast<size_t>(svs_clients[0].message.length)),
              std::string(expected, sizeof expected));
    EXPECT_EQ(svs_clients[1].message.length, 0);
    Cvar_Set("test_plain", "3");  // not a server variable
    // The length is still that of the one announcement, so the plain variable added nothing.
    EXPECT_EQ(svs_clients[0].message.length, static_cast<int>(sizeof expected));
}

TEST_F(CvarTest, ServerValuesRefuseInfoBreakingCharactersOnEverySetter) {
    const std::string refused = "invalid info cvar value\n";
    struct Case {
        const char* name;
        const char* script;
        const char* variable;
        const char* expected_text;  // after the script
        bool refused;
    };
    // Semicolon, quote and backslash are refused when the variable is a server one or would become
    // one through the s flag. The set command also refuses them on an archived variable, while an
    // unflagged one takes them. A refusal leaves the old text, and for a new name Cvar_GetText
    // gives an empty one.
    const Case cases[] = {
        {"Cvar_Set path (console access)", "test_rule \"a;b\"\n", "test_rule", "0", true},
        {"quote through console access", "test_rule a\"b\n", "test_rule", "0", true},
        {"backslash through console access", "test_rule a\\b\n", "test_rule", "0", true},
        {"flagged setter on a server variable", "set test_rule \"x;y\" a\n", "test_rule", "0", true},
        {"flagging a plain variable as server", "set test_plain \"x;y\" s\n", "test_plain", "0", true},
        {"new server variable", "set newrule \"x;y\" s\n", "newrule", "", true},
        {"user setter on a server variable", "set test_rule \"x;y\"\n", "test_rule", "0", true},
        {"user setter on an archived variable", "set test_archived \"x;y\"\n", "test_archived", "5", true},
        {"plain variable accepts it", "set test_plain \"x;y\"\n", "test_plain", "x;y", false},
        {"new plain variable accepts it", "set newplain \"x;y\"\n", "newplain", "x;y", false},
        {"clean value on a server variable", "test_rule 3\n", "test_rule", "3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the console by hand so that values, flags and variables made by one row cannot
        // reach the next. The pairs stay balanced, because the framework's own SetUp comes before
        // the loop and its TearDown after it.
        TearDown();
        SetUp();
        std::string out = Run(c.script);
        EXPECT_EQ(out, c.refused ? refused : "");
        EXPECT_STREQ(Cvar_GetText(c.variable), c.expected_text);
    }
    // Relies on the last row having left test_rule at "3". The direct call must keep that text
    // when it refuses the backslash.
    Cvar_Set("test_rule", "a\\b");
    EXPECT_STREQ(test_rule.string, "3");
}

TEST_F(CvarTest, SetCreatesAndFlagsVariables) {
    // Without a letter the new variable is marked as user-made. With a or s it gets the archive or
    // server flag, and bar shows that the user mark is then absent.
    EXPECT_EQ(Run("set foo 5\nset bar 1 a\nset baz 2 s\n"), "");
    Cvar* foo = Cvar_Lookup("foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->user, 1);
    EXPECT_EQ(foo->archive, 0);
    Cvar* bar = Cvar_Lookup("bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->archive, 1);
    EXPECT_EQ(bar->user, 0);
    EXPECT_EQ(Cvar_Lookup("baz")->server, 1);

    // Flags are only added; the standard library reads the number on these paths.
    Run("set foo 1e3 a\n");
    EXPECT_EQ(foo->archive, 1);
    EXPECT_EQ(foo->user, 1);
    EXPECT_EQ(foo->value, 1000.0f);
    // The same text read as 16 when a variable was registered with it. The set command uses a
    // different reader and gets 0, so the two paths are not interchangeable.
    Run("set foo 0x10\n");
    EXPECT_EQ(foo->value, 0.0f);
    Cvar_Set("foo", "1e3");
    EXPECT_EQ(foo->value, 1.0f);  // the engine's reader has no exponent

    EXPECT_EQ(Run("set foo\n"), "usage: set <variable> <value> [u / s]\n");
    EXPECT_EQ(Run("set foo 1 2 3\n"), "usage: set <variable> <value> [u / s]\n");
    EXPECT_EQ(Run("set foo 1 u\n"), "flags can only be 'a' or 's'\n");
    EXPECT_EQ(Run("set \"a;b\" 1\nset \"two words\" 1\n"),
              "invalid variable name \"a;b\"\ninvalid variable name \"two words\"\n");
    EXPECT_EQ(Cvar_Lookup("a;b"), nullptr);

    // For an existing variable Cvar_Create returns that object, keeps its text and adds the
    // archive flag, but does not mark it as user-made. With a null text and an unknown name it
    // creates nothing and returns null.
    EXPECT_EQ(Cvar_Create("test_plain", "9", CVAR_ARCHIVE | CVAR_USER), &test_plain);
    EXPECT_EQ(test_plain.archive, 1);
    EXPECT_EQ(test_plain.user, 0);
    EXPECT_STREQ(test_plain.string, "0");
    EXPECT_EQ(Cvar_Create("nothing", nullptr, 0), nullptr);
}

TEST_F(CvarTest, ConfigLinesReadBackAsTheSameVariables) {
    Run("set foo 5\nset bar 1 a\nset both 2\nset both 2 a\n");
    // Newest variables come first. An archived one gets a plain line and a user-made one a set
    // line, so "both", which is both, gets two. Neither flag means no line, as with test_plain.
    EXPECT_EQ(Written(),
              "both \"2\"\n"
              "set both \"2\"\n"
              "bar \"1\"\n"
              "set foo \"5\"\n"
              "test_archived \"5\"\n"
              "con_terminal \"1\"\n");  // the console's own archived setting

    // A value that cannot be quoted is left out instead of writing other commands.
    Run("set evil a\";echo;\"\n");
    EXPECT_STREQ(Cvar_GetText("evil"), "a\";echo;\"");
    TestEngine_ClearOutput();
    std::string text = Written();
    EXPECT_EQ(text.find("evil"), std::string::npos);
    EXPECT_EQ(TestEngine_Output(), "evil not saved: its value holds a quote or a line break\n");
}

// A live server's lines change settings for the connection only: config.cfg keeps
// the player's values (a variable the server created is never written, one it
// archived keeps the player's flags), every setter included; a demo's lines and
// the player's own are not saved; past 256 changed settings a server's next one is
// refused, and the restore empties the table for the next connection.
TEST_F(CvarTest, ALiveServersChangesAreThePlayersAgainAtTheRestore) {
    Run("set mine 1\nset plain_made 4\n");
    const std::string before = Written();
    // The lines cover plain access, a changed and a newly created user variable, an added archive
    // flag, and two arithmetic commands. inc takes test_archived from 7 to 8, so a value altered
    // twice must still go back to the player's 5, not to 7.
    for (const char* line : {"test_archived 7", "set mine 2", "set made 3", "set plain_made 4 a", "inc test_archived",
                             "toggle mine"})
        Cmd_ExecuteServerLine(line, CMD_SOURCE_SERVER);
    EXPECT_STREQ(Cvar_GetText("test_archived"), "8");
    EXPECT_STREQ(Cvar_GetText("made"), "3");
    EXPECT_EQ(Written(), before) << "the server's values are not written";
    Con_RestorePlayerSettings();
    EXPECT_STREQ(Cvar_GetText("test_archived"), "5");
    EXPECT_EQ(test_archived.value, 5);
    EXPECT_STREQ(Cvar_GetText("mine"), "1");
    EXPECT_EQ(Written(), before);

    // The player's own change after the server's stays; a demo's is the player's.
    Cmd_ExecuteServerLine("test_archived 9", CMD_SOURCE_SERVER);
    Run("test_archived 6\n");
    Cmd_ExecuteServerLine("set mine 8", CMD_SOURCE_DEMO);
    Con_RestorePlayerSettings();
    EXPECT_STREQ(Cvar_GetText("test_archived"), "6");
    EXPECT_STREQ(Cvar_GetText("mine"), "8");

    // Each line creates a new variable, so 256 of them fill the table exactly. The next setting
    // not yet in it, test_archived, is refused and keeps its 6.
    for (int i = 0; i < 256; ++i) Cmd_ExecuteServerLine(("set srv" + std::to_string(i) + " 1").c_str(), CMD_SOURCE_SERVER);
    TestEngine_ClearOutput();
    Cmd_ExecuteServerLine("test_archived 1", CMD_SOURCE_SERVER);
    EXPECT_STREQ(Cvar_GetText("test_archived"), "6");
    EXPECT_NE(TestEngine_Output().find("test_archived not changed: the server changed too many settings"),
              std::string::npos);
    Con_RestorePlayerSettings();
    Cmd_ExecuteServerLine("test_archived 1", CMD_SOURCE_SERVER);
    EXPECT_STREQ(Cvar_GetText("test_archived"), "1");
    Con_RestorePlayerSettings();
    EXPECT_STREQ(Cvar_GetText("test_archived"), "6");
}

TEST_F(CvarTest, ArithmeticCommands) {
    struct Case {
        const char* name;
        const char* initial;
        const char* script;
        const char* expected;
    };
    // The inc and dec results fit a step of one followed by a cut toward zero: -0.5 + 1 = 0.5
    // gives 0, where cutting first would give 1. A dec of 0 stays 0. Bit numbers wrap at 32, so 35
    // means bit 3 (1 + 8 = 9) and -1 means bit 31, the sign bit. toggle goes by the number, not
    // the text, so "abc" counts as 0.
    const Case cases[] = {
        {"inc of 1.5", "1.5", "inc v\n", "2"},
        {"inc of -0.5", "-0.5", "inc v\n", "0"},
        {"dec of 0.5", "0.5", "dec v\n", "0"},
        {"dec of -3", "-3", "dec v\n", "-4"},
        {"dec of 0", "0", "dec v\n", "0"},
        {"inc far past int", "1e30", "inc v\n", "2147483647"},
        {"mov truncates", "0", "set w 7.9\nmov v w\n", "7"},
        {"accum bit 3", "0", "accum v 3\n", "8"},
        {"accum bit 35 is bit 3", "1", "accum v 35\n", "9"},
        {"accum bit 31", "0", "accum v 31\n", "-2147483648"},
        {"accum negative bit", "0", "accum v -1\n", "-2147483648"},
        {"accum not a number uses bit 0", "0", "accum v x\n", "1"},
        {"reset a set bit", "8", "reset v 3\n", "0"},
        {"reset a clear bit", "7", "reset v 3\n", "7"},
        {"toggle 0.0", "0.0", "toggle v\n", "1"},
        {"toggle text", "abc", "toggle v\n", "1"},
        {"toggle 2", "2", "toggle v\n", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // v survives from row to row, so its text is set anew each time; the first pass creates
        // it.
        Cvar_SetFlagged("v", c.initial, 0);
        EXPECT_EQ(Run(c.script), "");
        EXPECT_STREQ(Cvar_GetText("v"), c.expected);
    }
}

TEST_F(CvarTest, ScriptCommandMessages) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // The argument count is checked before the name, so "accum v" gives the usage line although no
    // v exists here. mov reports each missing name on its own line, destination first. toggle has
    // no check of its own text and lets Cvar_Set report the name. The # line ends at the
    // semicolon, so the echo after it runs.
    const Case cases[] = {
        {"inc\n", "usage: inc <variable>\n"},
        {"inc nope\n", "'nope' not found\n"},
        {"dec\n", "usage: dec <variable>\n"},
        {"dec nope\n", "'nope' not found\n"},
        {"mov a\n", "usage: mov <dst> <src>\n"},
        {"mov nope test_plain\n", "'nope' or not found\n"},
        {"mov nope nada\n", "'nope' or not found\n'nada' or not found\n"},
        {"accum v\n", "usage: accum <dst> <bit>\n"},
        {"accum nope 1\n", "'nope' or not found\n"},
        {"reset v\n", "usage: reset <dst> <bit>\n"},
        {"reset nope 1\n", "'nope' or not found\n"},
        {"toggle\n", "toggle <cvar> : toggle cvar\n"},
        {"toggle nope\n", "Cvar_Set: variable nope not found\n"},
        {"trigger\n", "usage: trigger <trig> \n"},
        {"trigger door\ntriggerlist\n", ""},
        {"# anything at all ; echo still runs\n", "still runs \n"},
        {"decho hidden\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), c.expected);
    }
    developer.value = 1;
    EXPECT_EQ(Run("decho shown here\n"), "shown here \n");
}

TEST_F(CvarTest, TriggerCommandsUseTheProgramsEntityWalk) {
    // Static, so that the lambda can reach it without a capture. It outlives a single run of the
    // test, hence the clear.
    static std::vector<std::string> calls;
    calls.clear();
    Cvar_SetTriggerWalk([](const char* name) { calls.push_back(name ? name : "<list>"); });
    Run("trigger door1\ntriggerlist\ntrigger\n");
    // triggerlist calls the walk with a null name, recorded as "<list>". trigger without an
    // argument never reaches the walk, so there are two calls and not three.
    EXPECT_EQ(calls, (std::vector<std::string>{"door1", "<list>"}));
    Cvar_SetTriggerWalk(nullptr);
}

TEST_F(CvarTest, CvarListShowsFlags) {
    Run("set u1 x\n");
    std::string out = Run("cvarlist\n");
    // The three leading columns are fixed: * for archived, S for server and U for user-made, with
    // a space where a flag is not set.
    EXPECT_NE(out.find("  U u1 \"x\"\n"), std::string::npos);
    EXPECT_NE(out.find("*   test_archived \"5\"\n"), std::string::npos);
    EXPECT_NE(out.find(" S  test_rule \"0\"\n"), std::string::npos);
    // Five variables from the fixture, u1, and the three engine ones make 9, so adding a variable
    // to either side changes this count.
    EXPECT_NE(out.find("9 cvars\n"), std::string::npos);  // with con_notifytime, con_terminal and sv_logfile
}

TEST_F(CvarTest, PrefixQueries) {
    EXPECT_STREQ(Cvar_FindPrefix("test_"), "test_rule");  // newest first
    EXPECT_EQ(Cvar_CountPrefix("test_"), 3);
    // An empty prefix matches nothing rather than everything, in the count and in the search
    // alike.
    EXPECT_EQ(Cvar_CountPrefix(""), 0);
    EXPECT_EQ(Cvar_FindPrefix(""), nullptr);
    EXPECT_EQ(Cvar_FindPrefix("TEST"), nullptr);
    TestEngine_ClearOutput();
    Cvar_ListPrefix("test_a");
    // The name has 13 characters and is padded with 7 spaces to a column of 20. One newline ends
    // the row and another the list.
    EXPECT_EQ(TestEngine_Output(), "test_archived" + std::string(7, ' ') + "\n\n");
}

}  // namespace
