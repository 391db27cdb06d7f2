// Menus and the status bar drawn without GL against the default game's pictures:
// key sequences reach each page, the key-binding page binds a key that then runs
// in the game, the bar's digits are the WAD's digit pictures at their places, the
// score table orders the players, and hostile values (damaged saves, long names,
// colours out of range, too many servers, huge stats) are cut or clamped.
#include "ui/ui.h"

#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One drawn rectangle, kept as its texture number and the position of its first vertex, which the
// tests compare as the top left corner.
struct Quad {
    int texture;
    float x, y;
};
// File-level because Catch and Probe_f are plain functions with no context argument. Start clears
// both lists, so nothing carries over from one test to the next.
std::vector<Quad> g_quads;
std::vector<std::string> g_probe;

// Takes vertices in groups of four, one group per quad, and keeps the first vertex of each. An
// incomplete group at the end is dropped: a count of 10 gives the quads starting at 0 and 4, since
// 8 + 3 is past the end.
void Catch(int texture, const DrawVertex* v, int count) {
    for (int i = 0; i + 3 < count; i += 4) g_quads.push_back({texture, v[i].x, v[i].y});
}

// Records the name it was called by, so one handler can stand behind several commands and g_probe
// shows which ran and in what order. Arguments are not kept.
void Probe_f() { g_probe.push_back(Cmd_Arg(0)); }

// Backing store for cl.scores in the score table test. It lives outside the test body, so the
// pointer stays valid until TearDown resets cl.
ScoreboardEntry g_scores[UI_MAX_PLAYERS];

// Each test begins with an engine started without host services. A test that needs services fills
// a UiHostServices and calls Start again itself, so Start has to work repeatedly within one test
// with no TearDown in between.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override {
        // The hook goes first, so no drawing during shutdown reaches g_quads. The services a test
        // passes are locals of its body and are already gone here, so the UI is detached from them
        // before the engine stops.
        Draw_SetBatchHook(nullptr);
        Ui_SetHostServices(nullptr);
        cl = {};
        TestEngine_Stop();
    }
    // Brings up the parts in order of need: engine, game directory, picture WAD, screen size and
    // batch hook, then drawing, keys, menu and bar. The client state and the recorded lists are
    // reset last, so whatever start-up itself drew or ran is not counted.
    void Start(const UiHostServices* services = nullptr) {
        TestEngine_Start();
        developer.value = 0;
        std::string game = TestEngine_TempDir();
        // The default game's pictures, with a game directory of the test's own for saves.
        fs::create_directories(game + "/zk1");
        // copy_file without options fails if the target exists, so each Start needs a directory
        // that has no pak0.pak yet.
        fs::copy_file(std::string(VRENK_GAME_BASE) + "/zk1/pak0.pak", game + "/zk1/pak0.pak");
        game_ = game;
        COM_Startup(game.c_str());
        // Found through the file system that COM_Startup has just set up. The digit and inventory
        // pictures looked up by Tex come from it, so it is loaded before drawing starts.
        W_LoadWadFile("gfx.wad");
        // The positions expected below follow from this size: a layout 320 wide is centred with a
        // left margin of (640 - 320) / 2 = 160.
        vid.width = 640;
        vid.height = 480;
        Draw_SetBatchHook(Catch);
        GL_TextureStartup();
        Draw_Start();
        SCR_Start();
        Key_Start();
        Ui_SetHostServices(services);
        Menu_Init();
        StatusBar_Init();
        Ui_WireScreen();
        cl = {};
        cls.state = ca_disconnected;
        cls.demonum = -1;
        // Keys go to the game at first, so the first Escape of a test is what opens the menu.
        key_dest = key_game;
        g_quads.clear();
        g_probe.clear();
    }
    // Sends both the press and the release, so a key bound to a "+" command runs its "-" partner
    // as well.
    static void Press(int key) {
        Key_Dispatch(key, true);
        Key_Dispatch(key, false);
    }
    // Flushes first, because quads still waiting in the batch have not reached Catch. It then
    // empties the list, so each call returns only what was drawn since the previous one.
    std::vector<Quad> Drawn() {
        Draw_Flush();
        std::vector<Quad> out = g_quads;
        g_quads.clear();
        return out;
    }
    static int Tex(const char* lump) { return Draw_WadPicture(lump)->texnum; }
    std::string game_;
};

// Cursors wrap, so a row can be reached from either end. The main page has five rows: two downs
// from row 0 land on row 2, the options, and so do three ups (4, 3, 2), as the "options" and
// "controls" cases show.
TEST_F(UiTest, KeySequencesReachEveryPage) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        MenuPage page;
    } cases[] = {
        {"escape opens the main page", {K_ESCAPE}, MENU_MAIN},
        {"escape again closes it", {K_ESCAPE, K_ESCAPE}, MENU_NONE},
        {"single player", {K_ESCAPE, K_ENTER}, MENU_SINGLEPLAYER},
        {"load", {K_ESCAPE, K_ENTER, K_DOWNARROW, K_ENTER}, MENU_LOAD},
        {"save needs a local game", {K_ESCAPE, K_ENTER, K_DOWNARROW, K_DOWNARROW, K_ENTER}, MENU_SINGLEPLAYER},
        {"multiplayer", {K_ESCAPE, K_DOWNARROW, K_ENTER}, MENU_MULTIPLAYER},
        {"setup", {K_ESCAPE, K_DOWNARROW, K_ENTER, K_UPARROW, K_ENTER}, MENU_SETUP},
        {"network type", {K_ESCAPE, K_DOWNARROW, K_ENTER, K_ENTER}, MENU_NET},
        {"LAN join", {K_ESCAPE, K_DOWNARROW, K_ENTER, K_ENTER, K_ENTER}, MENU_LAN},
        {"search", {K_ESCAPE, K_DOWNARROW, K_ENTER, K_ENTER, K_ENTER, K_DOWNARROW, K_ENTER}, MENU_SEARCH},
        {"game options", {K_ESCAPE, K_DOWNARROW, K_ENTER, K_DOWNARROW, K_ENTER, K_ENTER, K_DOWNARROW, K_ENTER},
         MENU_GAMEOPTIONS},
        {"options", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER}, MENU_OPTIONS},
        {"controls", {K_ESCAPE, K_UPARROW, K_UPARROW, K_UPARROW, K_ENTER, K_ENTER}, MENU_CONTROLS},
        {"key bindings", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER, K_ENTER, K_ENTER}, MENU_KEYS},
        {"sound", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER, K_DOWNARROW, K_ENTER}, MENU_SOUND},
        {"video", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER, K_UPARROW, K_UPARROW, K_ENTER}, MENU_VIDEO},
        {"misc", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER, K_UPARROW, K_ENTER}, MENU_MISC},
        {"escape from misc to options", {K_ESCAPE, K_DOWNARROW, K_DOWNARROW, K_ENTER, K_UPARROW, K_ENTER, K_ESCAPE},
         MENU_OPTIONS},
        {"help", {K_ESCAPE, K_UPARROW, K_UPARROW, K_ENTER}, MENU_HELP},
        {"quit", {K_ESCAPE, K_UPARROW, K_ENTER}, MENU_QUIT},
        {"n leaves the quit page", {K_ESCAPE, K_UPARROW, K_ENTER, 'n'}, MENU_MAIN},
    };
    UiHostServices net = {};
    // Reports TCP/IP as available for the cases that pass through the network type page. The other
    // services stay unset.
    net.tcpip_available = [] { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting over for each case makes its keys count from a closed menu instead of the page
        // the previous case ended on.
        Start(&net);
        for (int key : c.keys) {
            Press(key);
            // Drawing after each key also exercises every page passed on the way, not just the
            // last one.
            Menu_Draw();
        }
        EXPECT_EQ(Menu_Page(), c.page);
        Drawn();
    }
}

TEST_F(UiTest, EveryMenuCommandOpensItsPageAndDraws) {
    struct Case {
        const char* command;
        MenuPage page;
    } cases[] = {
        {"menu_main", MENU_MAIN},         {"menu_singleplayer", MENU_SINGLEPLAYER}, {"menu_load", MENU_LOAD},
        {"menu_multiplayer", MENU_MULTIPLAYER}, {"menu_setup", MENU_SETUP},         {"menu_options", MENU_OPTIONS},
        {"menu_controls", MENU_CONTROLS}, {"menu_keys", MENU_KEYS},                 {"menu_sound", MENU_SOUND},
        {"menu_video", MENU_VIDEO},       {"menu_misc", MENU_MISC},                 {"help", MENU_HELP},
        {"menu_quit", MENU_QUIT},         {"menu_misc2", MENU_CLASS},
    };
    // The engine is not restarted between commands. All the expected pages differ, so a command
    // that did nothing would leave the previous page open and fail the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        key_dest = key_game;
        TestEngine_Run(std::string(c.command) + "\n");
        EXPECT_EQ(Menu_Page(), c.page);
        Menu_Draw();
        EXPECT_FALSE(Drawn().empty());
    }
    EXPECT_EQ(TestEngine_Output().find("Unknown command"), std::string::npos) << TestEngine_Output();
}

// The Video page draws one cursor marker (column 208 of the page), on a settings row
// and on the mode row alike; the Sound page's sliders set the two volumes.
TEST_F(UiTest, VideoPageShowsOneMarkerAndTheSoundPageSetsTheVolumes) {
    // Counts character quads whose left edge is exactly at 160 + 208 = 368. The exact float
    // comparison works because both sides are whole numbers. Ordinary text in that column would be
    // counted too, so a result of 1 also means no other character is there.
    auto markers = [&] {
        Menu_Draw();
        int found = 0;
        const float column = static_cast<float>((vid.width - 320) / 2 + 208);
        for (const Quad& q : Drawn()) found += q.texture == Draw_CharsetTexture() && q.x == column;
        return found;
    };
    TestEngine_Run("menu_video\n");
    EXPECT_EQ(markers(), 1) << "on the first row";
    Press(K_UPARROW);  // wraps to the mode row, the last
    EXPECT_EQ(markers(), 1) << "on the mode row";
    Press(K_UPARROW);
    EXPECT_EQ(markers(), 1) << "on the last settings row";

    // Static, so the variables outlive the test body should the registry keep pointing at them.
    // They are registered only if nothing else has done so, and the Cvar_Set calls then fix the
    // starting values in either case.
    static Cvar volume = {"volume", "0.7", 1};
    static Cvar bgmvolume = {"bgmvolume", "1", 1};
    if (!Cvar_Lookup("volume")) Cvar_RegisterVariable(&volume);
    if (!Cvar_Lookup("bgmvolume")) Cvar_RegisterVariable(&bgmvolume);
    Cvar_Set("volume", "0.7");
    Cvar_Set("bgmvolume", "1");
    TestEngine_Run("menu_sound\n");
    // One press moves a slider by 0.1: 0.7 becomes 0.6 here, and two presses below take 1.0 to
    // 0.8. The comparisons allow a small error because tenths are not exact in binary.
    Press(K_LEFTARROW);
    EXPECT_NEAR(Cvar_GetNumber("volume"), 0.6f, 1e-5);
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW);  // already at the top
    EXPECT_NEAR(Cvar_GetNumber("bgmvolume"), 1.0f, 1e-5);
    Press(K_LEFTARROW);
    Press(K_LEFTARROW);
    EXPECT_NEAR(Cvar_GetNumber("bgmvolume"), 0.8f, 1e-5);
    EXPECT_EQ(markers(), 1);
}

TEST_F(UiTest, KeyPageBindsAKeyThatThenWorksInTheGame) {
    // Both halves are registered, so the release of the bound key is recorded as well as the
    // press.
    Cmd_AddCommand("+attack", Probe_f);
    Cmd_AddCommand("-attack", Probe_f);
    TestEngine_Run("menu_keys\n");
    ASSERT_EQ(Menu_Page(), MENU_KEYS);
    Press(K_ENTER);  // row 0: attack
    EXPECT_TRUE(Menu_WaitingForKey());
    Press('k');
    EXPECT_FALSE(Menu_WaitingForKey());
    // Runs no text of its own, but lets anything the key press left in the command buffer execute
    // before the binding is read.
    TestEngine_Run("");
    ASSERT_NE(Key_Binding('k'), nullptr);
    EXPECT_STREQ(Key_Binding('k'), "+attack");
    // Escape while waiting binds nothing; backspace clears the row.
    Press(K_DOWNARROW);
    Press(K_ENTER);
    Press(K_ESCAPE);
    TestEngine_Run("");
    EXPECT_EQ(Key_Binding(K_ESCAPE), nullptr);
    // The Escape check was made on row 1, so row 0 still holds 'k' and can show that Backspace
    // clears it.
    Press(K_UPARROW);
    Press(K_BACKSPACE);
    EXPECT_EQ(Key_Binding('k'), nullptr);
    // Bound again, and pressed in the game it runs its command.
    Press(K_ENTER);
    Press('k');
    TestEngine_Run("");
    Press(K_ESCAPE);  // back to controls
    // Escape only went back one page, so the keys are pointed at the game by hand.
    key_dest = key_game;
    g_probe.clear();
    Press('k');
    TestEngine_Run("");
    // One Press gives two entries: key down runs +attack and key up runs -attack.
    ASSERT_EQ(g_probe.size(), 2u);
    EXPECT_EQ(g_probe[0], "+attack");
    EXPECT_EQ(g_probe[1], "-attack");
}

// The key-binding page lists the built-in rows until the game declares its own with
// `bindrow`: then those alone, in order (the same command again relabels its row,
// a label is cut to what fits before the keys, the page holds 29), and Enter binds
// the row's command. A server's text cannot change the rows.
TEST_F(UiTest, TheKeyPageShowsTheRowsTheGameDeclares) {
    ASSERT_EQ(Menu_BindRowCount(), MENU_BIND_ROWS);
    EXPECT_STREQ(Menu_BindRowLabel(25), "autozoom");
    // Three declarations make two rows: the third repeats the command of the first and so renames
    // row 0 from "fire" to "attack". The long label is cut to its first 14 characters.
    TestEngine_Run("bindrow +attack fire\nbindrow \"impulse 10\" \"a label far too long\"\nbindrow +attack attack\n");
    ASSERT_EQ(Menu_BindRowCount(), 2);
    EXPECT_STREQ(Menu_BindRowLabel(0), "attack");
    EXPECT_STREQ(Menu_BindRowLabel(1), "a label far to");
    EXPECT_STREQ(Menu_BindRowCommand(1), "impulse 10");
    // Arrives with the server as its source, so it must add no row.
    Cmd_ExecuteServerLine("bindrow +jump jump", CMD_SOURCE_SERVER);
    EXPECT_EQ(Menu_BindRowCount(), 2);

    TestEngine_Run("menu_keys\n");
    Press(K_DOWNARROW);
    Press(K_DOWNARROW);  // wraps over the two rows
    // From row 0 the three presses go to 1, 0 and 1.
    Press(K_DOWNARROW);
    EXPECT_EQ(Menu_Cursor(), 1);
    Press(K_ENTER);
    Press('k');
    TestEngine_Run("");
    ASSERT_NE(Key_Binding('k'), nullptr);
    EXPECT_STREQ(Key_Binding('k'), "impulse 10");
    Menu_Draw();

    // None of these commands, impulse 100 to 128, repeats an existing row, so each asks for a new
    // one. With two rows taken, 27 fit and the last two are refused with the message checked
    // below.
    for (int i = 0; i < MENU_BIND_ROWS; ++i) TestEngine_Run("bindrow \"impulse " + std::to_string(100 + i) + "\" x\n");
    EXPECT_EQ(Menu_BindRowCount(), MENU_BIND_ROWS);
    EXPECT_NE(TestEngine_Output().find("bindrow: the page holds 29 rows"), std::string::npos);
}

// A step is 0.5, which floats hold exactly. Forty steps up from 3.5 would reach 23.5 but stop at
// 11, and forty down from there would reach -9 but stop at 1.
TEST_F(UiTest, ControlsChangeMouseSpeedWithinItsRange) {
    Cvar_Create("sensitivity", "3", 0);
    TestEngine_Run("menu_controls\n");
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW);
    EXPECT_FLOAT_EQ(Cvar_GetNumber("sensitivity"), 3.5f);
    for (int i = 0; i < 40; ++i) Press(K_RIGHTARROW);
    EXPECT_FLOAT_EQ(Cvar_GetNumber("sensitivity"), 11);
    for (int i = 0; i < 40; ++i) Press(K_LEFTARROW);
    EXPECT_FLOAT_EQ(Cvar_GetNumber("sensitivity"), 1);
}

TEST_F(UiTest, NewGameFromTheSinglePlayerPageLoadsStart) {
    // The probe stands in for both commands, so no level is loaded and only the names and their
    // order are checked: maxplayers has to come before map.
    Cmd_AddCommand("map", Probe_f);
    Cmd_AddCommand("maxplayers", Probe_f);
    Press(K_ESCAPE);
    Press(K_ENTER);
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    TestEngine_Run("");
    ASSERT_EQ(g_probe.size(), 2u);
    EXPECT_EQ(g_probe[0], "maxplayers");
    EXPECT_EQ(g_probe[1], "map");
}

TEST_F(UiTest, LevelTablesNameTheDefaultGamesMaps) {
    std::vector<std::string> maps;
    for (int e = 0; e < Menu_EpisodeCount(); ++e) {
        for (int l = 0; l < Menu_EpisodeLevels(e); ++l) {
            // A level may have no map name. The null is skipped because a std::string cannot be
            // built from it.
            if (const char* map = Menu_LevelMap(e, l)) maps.push_back(map);
        }
    }
    for (const char* want : {"start", "keep", "dm1"}) {
        EXPECT_NE(std::find(maps.begin(), maps.end(), want), maps.end()) << want;
    }
    EXPECT_STREQ(Menu_EpisodeTitle(Menu_EpisodeCount() - 1), "Extra Maps");
}

TEST_F(UiTest, DamagedMissingAndLongSaveSlotsAreShownCut) {
    UiHostServices saves = {};
    // Uses the host's real slot reader, so the test covers the whole way from the file on disk to
    // the text on the page.
    saves.save_slot = Host_SaveSlotDescription;
    Start(&saves);
    // Binary mode writes the bytes unchanged, with no newline translation on any platform.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(game_ + "/zk1/" + name, std::ios::binary) << text;
    };
    // The length of 11 covers the ten bytes written out plus the literal's own terminating null,
    // so the file holds a zero byte too.
    write("s0.sav", std::string("\x01\x02garbage\xff", 11));
    // The second line is the description, here 102 characters long. It has to be cut so that it
    // fits in MENU_SLOT_TEXT together with its terminator.
    write("s1.sav", "5\n" + std::string(100, 'a') + "_b\n");
    // There is no description after the first line, so the slot must not be loadable.
    write("s2.sav", "5\n");
    // An intact slot for comparison: underscores in the file are shown as spaces.
    write("s3.sav", "5\nThe_Keep_kills:3/4\n");
    TestEngine_Run("menu_load\n");
    EXPECT_STREQ(Menu_SlotText(0), "--- UNUSED SLOT ---");
    EXPECT_FALSE(Menu_SlotLoadable(0));
    EXPECT_LE(std::strlen(Menu_SlotText(1)), static_cast<size_t>(MENU_SLOT_TEXT - 1));
    EXPECT_FALSE(Menu_SlotLoadable(2));
    EXPECT_STREQ(Menu_SlotText(3), "The Keep kills:3/4");
    EXPECT_TRUE(Menu_SlotLoadable(3));
    EXPECT_STREQ(Menu_SlotText(5), "--- UNUSED SLOT ---");
    // Enter on an unused slot does nothing.
    Cmd_AddCommand("load", Probe_f);
    // The cursor is on slot 0, the garbage file, so neither the load command nor a page change may
    // follow.
    Press(K_ENTER);
    TestEngine_Run("");
    EXPECT_TRUE(g_probe.empty());
    EXPECT_EQ(Menu_Page(), MENU_LOAD);
    Menu_Draw();
    Drawn();
}

TEST_F(UiTest, SetupCutsLongNamesAndClampsColours) {
    Cvar_Create("_cl_name", std::string(200, 'x').c_str(), 0);
    Cvar_Create("_cl_color", "999", 0);
    Cvar_Create("hostname", "host", 0);
    TestEngine_Run("menu_setup\n");
    EXPECT_EQ(std::strlen(Menu_SetupName()), static_cast<size_t>(MENU_NAME_LENGTH));
    EXPECT_GE(Menu_SetupTop(), 0);
    EXPECT_LE(Menu_SetupTop(), 13);
    EXPECT_GE(Menu_SetupBottom(), 0);
    EXPECT_LE(Menu_SetupBottom(), 13);
    // The host name field takes up to 15 characters; the 16th is ignored.
    for (int i = 0; i < 20; ++i) Press('z');
    EXPECT_EQ(std::string(Menu_SetupHostname()), "host" + std::string(11, 'z'));
    // Colours wrap over 0..13.
    Press(K_DOWNARROW);
    Press(K_DOWNARROW);
    int top = Menu_SetupTop();
    // Fourteen steps go once round the 14 colours and end where they began.
    for (int i = 0; i < 14; ++i) Press(K_RIGHTARROW);
    EXPECT_EQ(Menu_SetupTop(), top);
    Menu_Draw();
    Drawn();
}

TEST_F(UiTest, ServerListOfMoreEntriesThanFitStaysOnScreen) {
    UiHostServices net = {};
    net.tcpip_available = [] { return true; };
    net.search_count = [] { return 500; };
    net.search_entry = [](int index, UiServer* out) {
        // Filling the whole struct leaves no null in any text field. The two counts are then set
        // to values no real server would send: up to 499000 users out of -3.
        std::memset(out, 'n', sizeof *out);  // no terminators: the list must cut them
        out->users = index * 1000;
        out->maxusers = -3;
        return true;
    };
    Start(&net);
    TestEngine_Run("menu_multiplayer\n");
    // Goes through the network type page and the LAN page to the search row, the same way as the
    // "search" case above.
    for (int key : {K_ENTER, K_ENTER, K_DOWNARROW, K_ENTER}) Press(key);
    ASSERT_EQ(Menu_Page(), MENU_SEARCH);
    Menu_Draw();  // the search is over with servers found
    EXPECT_EQ(Menu_Page(), MENU_SLIST);
    for (int i = 0; i < 100; ++i) Press(K_UPARROW);
    // Discards what the search page drew, so the check at the end sees only the server list.
    Drawn();
    Menu_Draw();
    EXPECT_GT(Menu_ServerCount(), 0);
    ASSERT_NE(Menu_ServerRow(0), nullptr);
    EXPECT_LE(std::strlen(Menu_ServerRow(0)), 47u);
    for (const Quad& q : Drawn()) EXPECT_LT(q.y, vid.height);
}

// Text longer than the field keeps its rightmost characters: 1234 in three places is "234", and
// -2000000 loses its sign and becomes "000". A sign that fits stays, as in "-5".
TEST_F(UiTest, NumberFieldsShowTheirLastDigits) {
    struct Case {
        int number, digits;
        const char* text;
    } cases[] = {
        {100, 3, "100"}, {1234, 3, "234"}, {-5, 3, "-5"}, {-2000000, 3, "000"}, {2000000, 3, "000"}, {7, 1, "7"},
    };
    for (const Case& c : cases) {
        char out[16];
        StatusBar_NumberText(c.number, c.digits, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.number;
    }
}

TEST_F(UiTest, BarDrawsTheStatsWithTheDigitPictures) {
    Cvar_Set("viewsize", "100");
    SCR_ComputeViewRect();
    // 48 lines leave room for the inventory strip above as well as the 24-line bar, and both are
    // checked below.
    ASSERT_EQ(SCR_StatusBarLines(), 48);
    cl.stats[STAT_HEALTH] = 87;
    cl.stats[STAT_AMMO] = 25;
    cl.stats[STAT_SHELLS] = 25;
    cl.stats[STAT_ARMOR] = 0;
    cl.items = 1 | (1 << 8);  // shotgun, shells
    cl.stats[STAT_ACTIVEWEAPON] = 1;
    // Far from the zero pickup times that the reset of cl leaves behind, so the items already held
    // do not flash.
    cl.time = 50;
    // The checks below compare texture numbers, so the digit must really have been given one.
    ASSERT_NE(Tex("num_8"), 0);
    StatusBar_Draw();
    std::vector<Quad> quads = Drawn();
    // Captures quads by reference, so it searches the new list each time quads is reassigned
    // below. Positions are compared as whole pixels, with fractions cut off.
    auto at = [&](const char* lump, int x, int y) {
        for (const Quad& q : quads) {
            if (q.texture == Tex(lump) && static_cast<int>(q.x) == x && static_cast<int>(q.y) == y) return true;
        }
        return false;
    };
    // This gives left = 160 and top = 456. A digit cell is 24 wide and the health field starts at
    // left + 136, so 87 leaves the first cell empty and puts the 8 at x = 320 and the 7 at x =
    // 344.
    int left = (640 - 320) / 2, top = 480 - 24;
    EXPECT_TRUE(at("num_8", left + 136 + 24, top));  // 87 right-aligned in three digits
    EXPECT_TRUE(at("num_7", left + 136 + 48, top));
    EXPECT_TRUE(at("num_2", left + 248 + 24, top));
    EXPECT_TRUE(at("num_5", left + 248 + 48, top));
    EXPECT_TRUE(at("anum_0", left + 24 + 48, top));  // no armour: the red set
    EXPECT_TRUE(at("sb_shells", left + 224, top));
    EXPECT_TRUE(at("inv2_shotgun", left, top - 16));

    // Picking up shells changes the number.
    cl.stats[STAT_AMMO] = 45;
    StatusBar_Draw();
    quads = Drawn();
    EXPECT_TRUE(at("num_4", left + 248 + 24, top));

    // A weapon picked up a little over 0.3 s ago flashes with frame 5 (3 % 5 + 2).
    cl.items |= 1 << 2;
    cl.item_gettime[2] = 49.68f;
    StatusBar_Draw();
    quads = Drawn();
    EXPECT_TRUE(at("inva4_nailgun", left + 48, top - 16));

    // Extreme values draw three digits at most in each field.
    for (int value : {-2000000, 2000000}) {
        SCOPED_TRACE(value);
        for (int& s : cl.stats) s = value;
        StatusBar_Draw();
        quads = Drawn();
        for (const Quad& q : quads) {
            EXPECT_GE(q.x, 0);
            EXPECT_LE(q.x, 640);
        }
    }
    // Health 0 shows the score line.
    for (int& s : cl.stats) s = 0;
    StatusBar_Draw();
    quads = Drawn();
    EXPECT_TRUE(at("scorebar", left, top));
}

TEST_F(UiTest, ScoreTableListsThePlayersByFrags) {
    // Only the first three entries of g_scores are in play. The rest stay zeroed.
    cl.maxclients = 3;
    cl.gametype = 1;
    cl.viewentity = 2;
    std::memset(g_scores, 0, sizeof g_scores);
    cl.scores = g_scores;
    std::strcpy(g_scores[0].name, "alpha");
    g_scores[0].frags = 3;
    std::strcpy(g_scores[1].name, "bravo");
    g_scores[1].frags = 7;
    g_scores[1].colors = 255;  // out of range colours are masked to their ramps
    std::strcpy(g_scores[2].name, "carl");
    g_scores[2].frags = 3;
    int order[UI_MAX_PLAYERS];
    ASSERT_EQ(StatusBar_SortedScores(order, UI_MAX_PLAYERS), 3);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);  // equal frags keep their slot order
    EXPECT_EQ(order[2], 2);
    // Health above 0 keeps the bar from showing scores for a dead player, so the command alone
    // brings them up.
    cl.stats[STAT_HEALTH] = 100;
    TestEngine_Run("+showscores\n");
    EXPECT_TRUE(StatusBar_ShowScores());
    StatusBar_Draw();
    EXPECT_FALSE(Drawn().empty());
    StatusBar_DrawIntermission();
    EXPECT_FALSE(Drawn().empty());
    TestEngine_Run("-showscores\n");
    EXPECT_FALSE(StatusBar_ShowScores());
}

TEST_F(UiTest, IntermissionAndFinaleDrawTheirPictures) {
    cl.gametype = 0;
    // 125 seconds must appear as 2:05.
    cl.completed_time = 125;
    cl.stats[STAT_SECRETS] = 1;
    cl.stats[STAT_TOTALSECRETS] = 2;
    StatusBar_DrawIntermission();
    std::vector<Quad> quads = Drawn();
    int cx = 320, cy = 240;
    // Takes a texture number, not a lump name, because the "complete" picture comes from the
    // picture cache while the digits come from the WAD.
    auto at = [&](int texture, int x, int y) {
        for (const Quad& q : quads) {
            if (q.texture == texture && static_cast<int>(q.x) == x && static_cast<int>(q.y) == y) return true;
        }
        return false;
    };
    EXPECT_TRUE(at(Draw_CachePic("gfx/complete.lmp")->texnum, cx - 94, cy - 96));
    // The minutes field starts at cx and has three cells of 24, so a single digit falls in the
    // last one, at 320 + 48 = 368. The two digits of the seconds have fixed places, so the leading
    // 0 is drawn.
    EXPECT_TRUE(at(Tex("num_2"), cx - 160 + 160 + 48, cy - 56));  // 2 minutes
    EXPECT_TRUE(at(Tex("num_0"), cx - 160 + 246, cy - 56));       // :05
    EXPECT_TRUE(at(Tex("num_5"), cx - 160 + 266, cy - 56));
    StatusBar_DrawFinale();
    EXPECT_FALSE(Drawn().empty());
}

}  // namespace
