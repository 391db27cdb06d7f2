// Tests of the keys: names and numbers, the bind commands and config lines, the
// routing of presses and releases by destination, auto-repeat, the console line
// editor (editing, history, completion, paste) and chat input.
#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each run of "probe": its arguments joined by '|'; "+probe" and "-probe" put
// their own name in front.
std::vector<std::string> g_probe;
// Borrowed pointer: a test that sets it must keep the text alive until its last paste. SetUp puts
// it back to null.
const char* g_clipboard;           // null: the clipboard cannot be opened
int g_menu_toggles;

// Shared by all three registered names, so the sign at the front of argument 0 decides whether the
// name is kept. "probe a b" is stored as "a|b", and "+probe 200" as "+probe:200".
void Probe_f() {
    std::string line;
    if (Cmd_Arg(0)[0] == '+' || Cmd_Arg(0)[0] == '-') line = std::string(Cmd_Arg(0)) + ":";
    for (int i = 1; i < Cmd_ArgCount(); ++i) line += (i > 1 ? "|" : "") + std::string(Cmd_Arg(i));
    g_probe.push_back(line);
}

// Text longer than the buffer is cut to size - 1 characters plus the terminator, and the call
// still reports success.
bool FakeClipboard(char* out, int size) {
    if (!g_clipboard) return false;
    snprintf(out, static_cast<size_t>(size), "%s", g_clipboard);
    return true;
}

// Gives each test a freshly started engine with the fake services installed and the probe commands
// registered. Tests feed key events through Press and Type, then read the edit line directly, or
// call Run and look at g_probe.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();
        developer.value = 0;
        g_probe.clear();
        g_clipboard = nullptr;
        g_menu_toggles = 0;
        // Static because Key_SetServices gets its address and the pointer has to outlast SetUp;
        // TearDown replaces it with null before the engine stops. The lambda captures nothing and
        // reaches the counter as a global.
        static const KeyServices services = {[] { ++g_menu_toggles; }, nullptr, FakeClipboard, nullptr, nullptr};
        Key_SetServices(&services);
        Key_Start();
        Cmd_AddCommand("probe", Probe_f);
        Cmd_AddCommand("+probe", Probe_f);
        Cmd_AddCommand("-probe", Probe_f);
        cls.state = ca_disconnected;
        // Must be off by default: during playback a console key opens the menu instead of running
        // its binding, which would upset the routing tests.
        cls.demoplayback = false;
    }
    void TearDown() override {
        Key_SetServices(nullptr);
        TestEngine_Stop();
    }

    // The release matters as much as the press. Without it, a second press of the same key, such
    // as the double l in "hello", would count as auto-repeat.
    static void Press(int key) {
        Key_Dispatch(key, true);
        Key_Dispatch(key, false);
    }
    // Each character is sent as its own key number, so 'X' arrives as key 88 with no shift
    // involved. The cast keeps bytes above 127 from becoming negative key numbers.
    static void Type(const char* text) {
        for (const char* p = text; *p; ++p) Press(static_cast<unsigned char>(*p));
    }
    // Commands started by keys wait in the command buffer until this call, so a test runs it
    // before reading g_probe.
    static void Run() { Cbuf_Run(); }
    // The text includes the "]" prompt, which is why an empty line has its cursor at 1 and not at
    // 0.
    static std::string Line() { return Key_EditLine(); }
};

// Longer names match in either case, but a single character stands for itself: "a" is 97 and "A"
// is 65. The AUX names run on from 206, so AUX5 is 211 and AUX32 is 238.
TEST_F(KeysTest, NamesAndNumbers) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"a", 'a'}, {"A", 'A'}, {"tab", 9}, {"ENTER", 13}, {"space", 32}, {"F12", 146}, {"mouse1", 200},
        {"JOY4", 206}, {"AUX5", 211}, {"AUX32", 238}, {"MWHEELDOWN", 240}, {"PAUSE", 255}, {"semicolon", 59},
        {"", -1}, {"NOSUCHKEY", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Key_NameToNumber(c.name), c.number);
    }
    EXPECT_EQ(Key_NameToNumber(nullptr), -1);
    EXPECT_STREQ(Key_NumberToName(-1), "<KEY NOT FOUND>");
    EXPECT_STREQ(Key_NumberToName('a'), "a");
    EXPECT_STREQ(Key_NumberToName(32), "SPACE");
    EXPECT_STREQ(Key_NumberToName(';'), ";");
    EXPECT_STREQ(Key_NumberToName(211), "AUX5");
    EXPECT_STREQ(Key_NumberToName(5), "<UNKNOWN KEYNUM>");
}

TEST_F(KeysTest, BindCommandsAndTheirMessages) {
    // The script's order matters: the first line makes the binding that the second one prints.
    // "bind A" then shows that the shifted letter has a binding of its own, still empty.
    TestEngine_Run("bind a \"probe one\"\nbind a\nbind A\nbind\nbind nosuchkey probe\nunbind\nunbind nosuch\n");
    EXPECT_STREQ(Key_Binding('a'), "probe one");
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("\"a\" = \"probe one\"\n"), std::string::npos);
    EXPECT_NE(out.find("\"A\" is not bound\n"), std::string::npos);
    EXPECT_NE(out.find("bind <key> [command] : attach a command to a key\n"), std::string::npos);
    EXPECT_NE(out.find("\"nosuchkey\" isn't a valid key\n"), std::string::npos);
    EXPECT_NE(out.find("unbind <key> : remove commands from a key\n"), std::string::npos);
    EXPECT_NE(out.find("\"nosuch\" isn't a valid key\n"), std::string::npos);

    TestEngine_Run("unbind a\n");
    // An unbound key gives null, not an empty string.
    EXPECT_EQ(Key_Binding('a'), nullptr);
    TestEngine_Run("bind x probe\nbind MOUSE1 +probe\nunbindall\n");
    EXPECT_EQ(Key_Binding('x'), nullptr);
    EXPECT_EQ(Key_Binding(200), nullptr);
}

// The keys are bound out of order, yet are written by number: 59, 98, 200. The empty binding of
// 'c' is left out, and ';' is written as SEMICOLON.
TEST_F(KeysTest, SavedBindingsExecBackInKeyOrder) {
    Key_Bind(';', "probe semi");
    Key_Bind(200, "+probe");
    Key_Bind('b', "probe b");
    Key_Bind('c', "");
    char* text = nullptr;
    size_t size = 0;
    FILE* f = Plat_MemoryStreamOpen();
    Key_SaveBindings(f);
    // The text and its size are only there once the stream is closed; the buffer then belongs to
    // the test, which frees it.
    ASSERT_TRUE(Plat_MemoryStreamClose(f, &text, &size));
    EXPECT_EQ(std::string(text, size),
              "bind \"SEMICOLON\" \"probe semi\"\n"
              "bind \"b\" \"probe b\"\n"
              "bind \"MOUSE1\" \"+probe\"\n");
    free(text);
    // Cleared first, so that the final check can pass only if the executed line restored the
    // binding.
    Key_Bind(';', "");
    TestEngine_Run("bind \"SEMICOLON\" \"probe semi\"\n");
    EXPECT_STREQ(Key_Binding(';'), "probe semi");
}

// A binding that starts with '+' gets the key number as an argument, and the release runs the same
// command with '-' in front. The release must get through even when the console has the keys, or
// the button would stay held.
TEST_F(KeysTest, PlusBindingsCarryTheKeyAndReleaseInEveryDestination) {
    Key_Bind(200, "+probe");
    Key_Dispatch(200, true);
    key_dest = key_console;  // the console opened while the button was held
    Key_Dispatch(200, false);
    Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"+probe:200", "-probe:200"}));
}

TEST_F(KeysTest, ReleaseOfAKeyWhoseShiftedFormHoldsAButton) {
    Key_Bind('A', "+probe");  // bound to the shifted key only
    Key_Dispatch(K_SHIFT, true);
    Key_Dispatch('a', true);   // the unshifted key has no binding: nothing runs
    Key_Dispatch(K_SHIFT, false);
    Key_Dispatch('a', false);  // ...but its release lets the shifted binding go
    Run();
    // The argument is 97, the key that was released, not 65, the shifted key that holds the
    // binding.
    EXPECT_EQ(g_probe, (std::vector<std::string>{"-probe:97"}));
}

// A further press without a release in between counts as a repeat. Five presses of a bound key run
// it once, while three of Backspace in the console each delete a character, leaving "]a" from
// "]abcd".
TEST_F(KeysTest, AutoRepeatRunsOnceExceptBackspaceInTheConsole) {
    Key_Bind('f', "probe held");
    for (int i = 0; i < 5; ++i) Key_Dispatch('f', true);
    Key_Dispatch('f', false);
    Run();
    EXPECT_EQ(g_probe.size(), 1u);

    key_dest = key_console;
    Type("abcd");
    for (int i = 0; i < 3; ++i) Key_Dispatch(K_BACKSPACE, true);
    Key_Dispatch(K_BACKSPACE, false);
    EXPECT_EQ(Line(), "]a");
}

// All three keys are bound, so an empty g_probe means that the destination took the key, not that
// there was nothing to run.
TEST_F(KeysTest, RoutingByDestination) {
    Key_Bind('q', "probe q");
    Key_Bind(K_F1, "probe f1");
    Key_Bind('`', "probe grave");
    struct Case {
        const char* name;
        int dest;
        bool forced_up;
        int key;
        bool runs;
    } cases[] = {
        {"game runs every binding", key_game, false, 'q', true},
        {"forced-up console types console keys", key_game, true, 'q', false},
        {"forced-up console still runs others", key_game, true, K_F1, true},
        {"console types console keys", key_console, false, 'q', false},
        {"console runs the grave accent", key_console, false, '`', true},
        {"menu runs menu-bound keys", key_menu, false, K_F1, true},
        {"menu takes the rest", key_menu, false, 'q', false},
        {"chat takes letters", key_message, false, 'q', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_probe.clear();
        key_dest = c.dest;
        con_forcedup = c.forced_up;
        Press(c.key);
        Run();
        EXPECT_EQ(g_probe.size(), c.runs ? 1u : 0u);
        Key_Dispatch(K_ESCAPE, true);  // leaves the chat line
        Key_Dispatch(K_ESCAPE, false);
    }
}

// Escape goes to the menu service ahead of any binding, so the command bound to it does not run.
TEST_F(KeysTest, EscapeTogglesTheMenuAndBadDestinationIsFatal) {
    Key_Bind(K_ESCAPE, "probe esc");
    Press(K_ESCAPE);
    Run();
    EXPECT_EQ(g_menu_toggles, 1);
    EXPECT_TRUE(g_probe.empty());
    // A value that is no known destination. It is set back to key_game after the throw so that it
    // does not outlast the check.
    key_dest = 7;
    EXPECT_THROW(Key_Dispatch(K_ESCAPE, true), FatalError);
    key_dest = key_game;
}

TEST_F(KeysTest, NotifyCatchSwallowsOneEvent) {
    Key_Bind('z', "probe z");
    // With -1 here the next press is only recorded in key_lastpress, and its binding does not run.
    key_count = -1;
    Key_Dispatch('z', true);
    EXPECT_EQ(key_lastpress, 'z');
    Key_Dispatch('z', false);
    Run();
    EXPECT_TRUE(g_probe.empty());
}

TEST_F(KeysTest, EnterQueuesTheLineAndHistoryRecalls) {
    key_dest = key_console;
    Type("probe one");
    Press(K_ENTER);
    Type("probe two");
    Press(K_ENTER);
    // Both lines are still waiting at this point; one run executes them in the order they were
    // entered.
    Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"one", "two"}));
    EXPECT_NE(TestEngine_Output().find("]probe one\n"), std::string::npos);
    EXPECT_EQ(Line(), "]");

    Press(K_UPARROW);
    EXPECT_EQ(Line(), "]probe two");
    // The recalled line puts the cursor at its end: the prompt plus nine characters makes 10.
    EXPECT_EQ(Key_EditCursor(), 10);
    Press(K_UPARROW);
    EXPECT_EQ(Line(), "]probe one");
    Press(K_DOWNARROW);
    EXPECT_EQ(Line(), "]probe two");
    Press(K_DOWNARROW);
    EXPECT_EQ(Line(), "]");
    EXPECT_EQ(Key_EditCursor(), 1);
}

TEST_F(KeysTest, TheThirtyThirdLineOverwritesTheOldest) {
    key_dest = key_console;
    for (int i = 0; i < 33; ++i) {
        Type(("echo " + std::to_string(i)).c_str());
        Press(K_ENTER);
    }
    Run();
    // Browse back through every stored line. "echo 32" took the slot of "echo 0",
    // and the empty edit line the slot of "echo 1", so "echo 2" is the oldest.
    std::vector<std::string> seen;
    // Of the 32 slots one holds the edit line, which leaves 31 to visit: "echo 32" down to "echo
    // 2".
    for (int i = 0; i < 31; ++i) {
        Press(K_UPARROW);
        seen.push_back(Line());
    }
    EXPECT_EQ(seen.front(), "]echo 32");
    EXPECT_EQ(seen.back(), "]echo 2");
    Press(K_UPARROW);  // reaching the edit line wraps to the line after it
    EXPECT_EQ(Line(), "]echo 2");
}

TEST_F(KeysTest, OverwriteInsertDeleteAndCursorMoves) {
    key_dest = key_console;
    Type("abcdef");
    Press(K_LEFTARROW);
    Press(K_LEFTARROW);
    Press(K_LEFTARROW);
    // The cursor has gone from 7 back to 4, on the 'd', and overwrite mode replaces that letter.
    Type("X");
    EXPECT_EQ(Line(), "]abcXef");
    Press(K_INS);
    EXPECT_TRUE(Key_InsertMode());
    Type("Y");
    EXPECT_EQ(Line(), "]abcXYef");
    // The cursor is on the 'e' after the inserted Y: Delete removes the 'e' under it, and the
    // Backspace that follows removes the Y before it.
    Press(K_DEL);
    EXPECT_EQ(Line(), "]abcXYf");
    Press(K_BACKSPACE);
    EXPECT_EQ(Line(), "]abcXf");
    for (int i = 0; i < 10; ++i) Press(K_LEFTARROW);
    EXPECT_EQ(Key_EditCursor(), 1);
    Press(K_BACKSPACE);  // never deletes the prompt
    EXPECT_EQ(Line(), "]abcXf");

    // Shift gives the US-layout forms.
    Press(K_END);
    // No line has been entered in this test, so Right at the end finds nothing to copy and the
    // text stays as it is.
    for (int i = 0; i < 10; ++i) Press(K_RIGHTARROW);
    Key_Dispatch(K_SHIFT, true);
    Type("1a;");
    Key_Dispatch(K_SHIFT, false);
    EXPECT_EQ(Line(), "]abcXf!A:");
}

// Each Right at the end takes the character at the same position in the previous line. After "]ec"
// that is 'h', 'o' and the space of "]echo hello".
TEST_F(KeysTest, RightArrowAtTheEndCopiesFromThePreviousLine) {
    key_dest = key_console;
    Type("echo hello");
    Press(K_ENTER);
    Type("ec");
    Press(K_RIGHTARROW);
    Press(K_RIGHTARROW);
    Press(K_RIGHTARROW);
    EXPECT_EQ(Line(), "]echo ");
}

TEST_F(KeysTest, AFullLineKeeps255Characters) {
    key_dest = key_console;
    for (int i = 0; i < 300; ++i) Press('a' + i % 26);
    // The prompt counts towards the 255, so 254 of the 300 typed characters are kept.
    EXPECT_EQ(Line().size(), 255u);
    EXPECT_EQ(Key_EditCursor(), 255);
    Press(K_HOME);
    // From 255, 254 moves reach position 1; the others are stopped at the prompt.
    for (int i = 0; i < 300; ++i) Press(K_LEFTARROW);
    Press(K_INS);
    Type("Z");  // inserting into a full line drops its last character
    EXPECT_EQ(Line().size(), 255u);
    EXPECT_EQ(Line().substr(0, 3), "]Za");
}

TEST_F(KeysTest, TabCompletion) {
    TestEngine_Run("alias probealias echo\n");
    // Static because registration takes its address and the engine is torn down only after the
    // test body has ended. Its name shares "cvarl" with one engine command, which sets up the
    // double match below.
    static Cvar completion_var = {"cvarlisting", "0"};
    Cvar_RegisterVariable(&completion_var);
    key_dest = key_console;

    Type("unbinda");
    Press(K_TAB);
    EXPECT_EQ(Line(), "]unbindall ");
    // The completed name is followed by a space: prompt, nine letters and the space make 11.
    EXPECT_EQ(Key_EditCursor(), 11);

    // A single alias completes too.
    Press(K_ENTER);
    Type("probeal");
    Press(K_TAB);
    EXPECT_EQ(Line(), "]probealias ");

    // A command and a variable both match: they are listed and the line stays.
    Press(K_ENTER);
    // Runs the lines entered so far, so that their output is gone before the listing is checked.
    Run();
    TestEngine_ClearOutput();
    Type("cvarl");
    Press(K_TAB);
    EXPECT_EQ(Line(), "]cvarl");
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("1 possible command:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 possible variable:\n"), std::string::npos) << out;
    // The rule is 37 characters wide: 35 middle ones between two end pieces.
    std::string rule = "\n\x1d" + std::string(35, '\x1e') + "\x1f\n";
    EXPECT_NE(out.find(rule), std::string::npos);

    // Nothing matches: nothing happens.
    for (int i = 0; i < 5; ++i) Press(K_BACKSPACE);
    Type("zzz");
    TestEngine_ClearOutput();
    Press(K_TAB);
    EXPECT_EQ(Line(), "]zzz");
    EXPECT_EQ(TestEngine_Output(), "");
}

TEST_F(KeysTest, PasteWithCtrlV) {
    key_dest = key_console;
    Type("say ");
    g_clipboard = "hello\nquit";
    Key_Dispatch(K_CTRL, true);
    Press('v');
    Key_Dispatch(K_CTRL, false);
    EXPECT_EQ(Line(), "]say hello");  // the line end stops the paste
    EXPECT_EQ(Key_EditCursor(), 10);

    std::string long_text(400, 'x');
    g_clipboard = long_text.c_str();
    Key_Dispatch(K_CTRL, true);
    // The line already holds 10 characters, so only 245 of the 400 fit.
    Press('v');
    EXPECT_EQ(Line().size(), 255u);

    g_clipboard = nullptr;  // cannot be opened: the character is typed
    // Ctrl is still down from the previous paste, so the 'v' that follows is another attempt to
    // paste.
    Press(K_ENTER);
    Press('v');
    Key_Dispatch(K_CTRL, false);
    EXPECT_EQ(Line(), "]v");
}

TEST_F(KeysTest, ConsoleScrolling) {
    for (int i = 0; i < 100; ++i) Con_Print("line %d\n", i);
    key_dest = key_console;
    con_scroll_back = 0;
    // One Page Up goes 20 lines back and one Page Down comes 2 forward, hence 18.
    Press(K_PGUP);
    EXPECT_EQ(con_scroll_back, 20);
    Press(K_PGDN);
    EXPECT_EQ(con_scroll_back, 18);
    Press(K_HOME);
    EXPECT_EQ(con_scroll_back, con_line_total - 200 / 8 - 1);
    Press(K_MWHEELUP);
    // Already at the top, the wheel cannot go further; at the bottom it likewise stays at 0.
    EXPECT_EQ(con_scroll_back, con_line_total - 200 / 8 - 1);
    Press(K_END);
    EXPECT_EQ(con_scroll_back, 0);
    Press(K_MWHEELDOWN);
    EXPECT_EQ(con_scroll_back, 0);
}

TEST_F(KeysTest, ChatLine) {
    key_dest = key_message;
    Type("hi \"there\" and a long message that keeps going");
    // The typed text is longer than 31 characters and its quotes are dropped; what goes beyond the
    // limit is ignored.
    EXPECT_EQ(std::string(Key_ChatText()).size(), 31u);
    Press(K_BACKSPACE);
    EXPECT_EQ(std::string(Key_ChatText()).size(), 30u);
    // Makes the line that Enter sends visible in g_probe. The alias runs a fixed command, so the
    // chat text itself is not part of the result.
    TestEngine_Run("alias say \"probe said\"\n");
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(Key_ChatText(), "");
    Run();
    EXPECT_EQ(g_probe, (std::vector<std::string>{"said"}));

    // A quote cannot end the say line's quoting to run the rest here.
    g_probe.clear();
    key_dest = key_message;
    Type("x\";probe injected");
    EXPECT_STREQ(Key_ChatText(), "x;probe injected");
    Press(K_ENTER);
    Run();
    // Had the semicolon split the line, "injected" would follow as a second entry.
    EXPECT_EQ(g_probe, (std::vector<std::string>{"said"}));

    key_dest = key_message;
    Type("abc");
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(Key_ChatText(), "");
}

TEST_F(KeysTest, ReleaseAllClearsHeldKeys) {
    Key_Dispatch('w', true);
    Key_Dispatch(K_SHIFT, true);
    EXPECT_TRUE(Key_IsDown('w'));
    Key_ReleaseAll();
    EXPECT_FALSE(Key_IsDown('w'));
    // Bound only now, so the first press cannot have added an entry and the single one comes from
    // the second press.
    Key_Bind('w', "probe w");
    Key_Dispatch('w', true);  // a fresh press after the release is not a repeat
    Run();
    EXPECT_EQ(g_probe.size(), 1u);
}

TEST_F(KeysTest, DemoPlaybackConsoleKeysOpenTheMenu) {
    Key_Bind('q', "probe q");
    cls.demoplayback = true;
    Press('q');
    Run();
    // The count is 1 for a press and a release, so the release does not toggle the menu again.
    EXPECT_EQ(g_menu_toggles, 1);
    EXPECT_TRUE(g_probe.empty());
    cls.demoplayback = false;
}

}  // namespace
