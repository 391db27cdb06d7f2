// Saved games in a listen game on the fixture map: names and refusals of
// `save`, a save loaded and saved again gives the same text, a table of
// damaged saves (each refused with the running game left alone, or read with
// the skip rules), and a save killed halfway through its write, which leaves
// the previous save whole.
#include "client/listen_game.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string rather than an error, so callers that depend
// on the text assert that it is not empty. Binary mode keeps each byte as it was written.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held before. Binary mode matters for the row whose text holds a zero
// byte, and the stream closes on return, so a load that follows reads the whole text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Everything after the first `skip` lines.
std::string AfterLines(const std::string& text, int skip) {
    // `at` stands on the first character of the current line. With fewer than `skip` newlines the
    // search ends in npos and the result is empty; when the last newline ends the text, `at`
    // equals its size and substr also gives an empty string.
    size_t at = 0;
    for (int i = 0; i < skip && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? "" : text.substr(at);
}

// Drops the lines whose quoted key begins with abs_m, matching from the opening quote so that the
// same letters inside a value do not count. Each kept line gets a newline, even a last one that
// had none, so compare only texts that both went through here.
std::string WithoutBoxes(const std::string& text) {
    std::stringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("\"abs_m", 0) != 0) out += line + "\n";
    return out;
}

class SavedGame : public ListenGame {
protected:
    // The ASSERT returns from this method only, not from the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Without that a test would carry on with no player in the game.
    void StartGame() {
        Type("map world\n");
        ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
        for (int i = 0; i < 5; ++i) Frame();
    }
    // Clears the output first, so the result holds only what was printed from this line on. With
    // `frames` 0 no frame is run: the caller then runs Cbuf_Run itself and can look at the state
    // before the game moves on, reading TestEngine_Output again for the messages.
    std::string Typed(const std::string& line, int frames = 1) {
        TestEngine_ClearOutput();
        Type(line + "\n");
        for (int i = 0; i < frames; ++i) Frame();
        return TestEngine_Output();
    }
    Edict* Me() const { return SV_ClientEdict(&svs_clients[0]); }
};

// The first save is typed before any map runs and must be refused. The table then runs in one
// game, so a load that was wrongly accepted would also show up in the SignedOn check after the
// loop.
TEST_F(SavedGame, SaveNamesAndRefusals) {
    std::string out = Typed("save s0");
    EXPECT_NE(out.find("Not playing a local game.\n"), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(StartGame());
    struct Case {
        const char* line;
        const char* printed;
        const char* file;  // written in the game directory, or null
    };
    // A bare name gets .sav, while a name with an extension keeps it: s1 becomes s1.sav and s1.txt
    // stays s1.txt. The row sub/../../y has its dots in the middle, so a check of the first
    // characters alone would miss it.
    const Case cases[] = {
        {"save s1", "done.\n", "s1.sav"},
        {"save s1.txt", "done.\n", "s1.txt"},
        {"save", "save <savename> : save a game\n", nullptr},
        {"save a b", "save <savename> : save a game\n", nullptr},
        {"save ../x", "Relative pathnames are not allowed.\n", nullptr},
        {"save sub/../../y", "Relative pathnames are not allowed.\n", nullptr},
        {"save /tmp/vrenk-abs-save", "Refused file name", nullptr},
        {"load ../x", "Relative pathnames are not allowed.\n", nullptr},
        {"load", "load <savename> : load a game\n", nullptr},
        {"load nonesuch", "ERROR: couldn't open.\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        out = Typed(c.line);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        if (c.file) {
            EXPECT_TRUE(std::filesystem::exists(GameFile(c.file)));
        }
    }
    // A printed refusal does not prove that no file was written, so the places these names lead to
    // are checked too, with the .sav a bare name would get.
    EXPECT_FALSE(std::filesystem::exists(level::GameDir() + "/../x.sav"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/vrenk-abs-save.sav"));
    EXPECT_TRUE(SignedOn()) << "the refused loads left the game alone";

    // The comment the menus show: the level's title and the kill count.
    char description[64];
    ASSERT_TRUE(Host_ReadSaveComment("s1", description, sizeof description));
    // The title fills the first 22 characters and the kill count the next 17, which makes the 39
    // checked below.
    EXPECT_EQ(std::string(description).substr(22), "kills:  0/  0    ");
    EXPECT_EQ(std::string(description).size(), 39u);
    EXPECT_FALSE(Host_SaveSlotDescription(5, description, sizeof description)) << "no s5.sav";
    // Slot 11 reads s11.sav, so a copy under that name must be enough to make the slot show up,
    // with no save typed for it.
    std::filesystem::copy_file(GameFile("s1.sav"), GameFile("s1.sav.copy"));
    std::filesystem::rename(GameFile("s1.sav.copy"), GameFile("s11.sav"));
    EXPECT_TRUE(Host_SaveSlotDescription(11, description, sizeof description));

    // A dead player cannot be saved.
    Me()->v->health = 0;
    out = Typed("save s2");
    EXPECT_NE(out.find("Can't savegame with a dead player\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(GameFile("s2.sav")));
}

TEST_F(SavedGame, ALoadedGameSavesTheSameTextAndPlaysOn) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    // Health and origin get values that a fresh spawn would not give, so finding them after the
    // load shows that they came from the save.
    Me()->v->health = 42;
    Me()->v->origin[0] = 96;
    // The origin was set by hand, so the edict is linked again to bring its box and its place in
    // the world into line before the save.
    SV_Link(Me(), false);
    *level::Global("connects") = 17;  // a saved global of the program
    const double saved_time = sv.time;  // the save runs at the start of the next frame
    Typed("save first", 1);
    const std::string first = ReadText(GameFile("first.sav"));
    ASSERT_FALSE(first.empty());

    // The load runs through Cbuf_Run with no frame after it. A frame could let the client sign on
    // and the clock advance, and the pause, the time and the second save would no longer be those
    // of the load.
    Typed("load first", 0);
    Cbuf_Run();
    EXPECT_NE(TestEngine_Output().find("Loading game from "), std::string::npos);
    ASSERT_TRUE(sv.active);
    EXPECT_TRUE(sv.paused) << "until the player is back";
    EXPECT_NEAR(sv.time, saved_time, 1e-5);
    // Saved again at once, the text is the same (the comment aside: the client
    // has not yet seen the level).
    // The box of a point entity the program never placed is computed when it is
    // linked again, so those lines may be new.
    Cmd_ExecuteLine("save second", CMD_ORIGIN_COMMAND);
    // The two skipped lines are the version and the comment. Both texts pass through the same
    // filters, so a difference in any other line still fails.
    EXPECT_EQ(WithoutBoxes(AfterLines(ReadText(GameFile("second.sav")), 2)), WithoutBoxes(AfterLines(first, 2)));

    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    EXPECT_FALSE(sv.paused);
    EXPECT_EQ(Me()->v->health, 42);
    EXPECT_NEAR(Me()->v->origin[0], 96, 0.01);
    EXPECT_EQ(*level::Global("connects"), 17) << "no client-connect for a loaded game";
    EXPECT_EQ(*level::Global("puts"), 1) << "nor a new put-in-server";
}

TEST_F(SavedGame, SkillIsTheIntegerPartOfTheStoredValuePlusATenth) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    Typed("save sk");
    std::string text = ReadText(GameFile("sk.sav"));
    // Line 19 holds the skill.
    size_t at = 0;
    for (int i = 0; i < 18; ++i) at = text.find('\n', at) + 1;
    size_t end = text.find('\n', at);
    // 1.9 + 0.1 is 2.0 and gives 2, where plain truncation would give 1. 2.85 + 0.1 is 2.95 and
    // gives 2, where rounding would give 3.
    for (auto [stored, expected] : {std::pair<const char*, float>{"1.9", 2}, {"1", 1}, {"2.85", 2}}) {
        SCOPED_TRACE(stored);
        WriteText(GameFile("sk2.sav"), text.substr(0, at) + stored + text.substr(end));
        Typed("load sk2", 0);
        Cbuf_Run();
        EXPECT_TRUE(sv.active);
        EXPECT_EQ(Cvar_GetNumber("skill"), expected);
    }
}

TEST_F(SavedGame, DamagedSavesAreRefusedOrReadWithTheSkipRules) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    Typed("save good");
    const std::string good = ReadText(GameFile("good.sav"));
    ASSERT_FALSE(good.empty());
    const size_t globals = good.find("{\n");
    const size_t world = good.find("{\n", globals + 1);
    const size_t player = good.find("{\n", world + 1);
    ASSERT_NE(player, std::string::npos);
    auto line_start = [&](int line) {
        size_t at = 0;
        for (int i = 1; i < line; ++i) at = good.find('\n', at) + 1;
        return at;
    };
    auto replace_line = [&](int line, const std::string& with) {
        size_t a = line_start(line), b = good.find('\n', a);
        return good.substr(0, a) + with + good.substr(b);
    };
    // The save with `"key" "value"` last in the block that starts at `block`.
    auto with_field = [&](size_t block, const std::string& key, const std::string& value) {
        size_t close = good.find("}\n", block);
        return good.substr(0, close) + "\"" + key + "\" \"" + value + "\"\n" + good.substr(close);
    };
    std::string many_blocks = good;
    for (int i = 0; i < 5000; ++i) many_blocks += "{\n}\n";
    std::string big_block = good.substr(0, player) + "{\n\"netname\" \"" + std::string(40000, 'x') + "\"\n}\n";

    struct Case {
        const char* name;
        std::string text;
        const char* printed;  // part of the message
        bool loads;           // read with the skip rules (else refused, the game left alone)
    };
    const Case cases[] = {
        {"empty", "", "Savegame has no version", false},
        {"version only", "5\n", "comment", false},
        {"in the spawn parameters", good.substr(0, line_start(10)), "spawn parameters", false},
        {"before the skill", good.substr(0, line_start(19)), "skill", false},
        {"before the map", good.substr(0, line_start(20)), "map name", false},
        {"before the time", good.substr(0, line_start(21)), "time", false},
        {"in the light styles", good.substr(0, line_start(50)), "light styles", false},
        {"before the globals", good.substr(0, globals), "lacks the world", false},
        {"in the globals", good.substr(0, globals + 20), "Savegame block 0 ", false},
        {"in the world", good.substr(0, world + 30), "Savegame block 1 ", false},
        {"before the player", good.substr(0, player), "lacks the world or a player", false},
        {"in the player", good.substr(0, player + 10), "Savegame block 2 ", false},
        {"at the player's end", good.substr(0, good.find("}\n", player)), "Savegame block 2 has no closing brace", false},
        {"version 4", replace_line(1, "4"), "Savegame is version 4, not 5", false},
        {"map of 200 characters", replace_line(20, std::string(200, 'm')), "map name", false},
        {"map with a path", replace_line(20, "../world"), "map name", false},
        {"light style of 500", replace_line(30, std::string(500, 'a')), "light style", false},
        {"time not a number", replace_line(21, "nan"), "time", false},
        {"5000 entity blocks", many_blocks, "more than 4096 entities", false},
        {"a block over the limit", big_block, "Loadgame buffer overflow", false},
        {"a word for a brace", good.substr(0, world) + "world\n" + good.substr(world), "First token isn't a brace",
         false},
        {"a map that does not exist", replace_line(20, "nonesuch"), "Couldn't load map", false},
        {"unknown field", good.substr(0, player + 2) + "\"nosuchfield\" \"3\"\n" + good.substr(player + 2), "", true},
        {"unknown function", good.substr(0, player + 2) + "\"think\" \"nosuchfunction\"\n" + good.substr(player + 2),
         "Can't find function nosuchfunction", true},
        {"unknown global", good.substr(0, globals + 2) + "\"nosuchglobal\" \"1\"\n" + good.substr(globals + 2),
         "'nosuchglobal' is not a global", true},
        {"entity number out of range", good.substr(0, player + 2) + "\"enemy\" \"99999\"\n" + good.substr(player + 2),
         "Bad entity number 99999", true},
        {"a zero byte after the blocks", good + std::string(1, '\0') + "garbage {", "", true},
        // Fields the engine acts on, checked before the running game is replaced.
        {"player colormap 255", with_field(player, "colormap", "255"), "entity 1 has colormap 255", false},
        {"player colormap -1", with_field(player, "colormap", "-1"), "entity 1 has colormap -1", false},
        {"player colormap of its slot", with_field(player, "colormap", "1"), "", true},
        {"player movetype 77", with_field(player, "movetype", "77"), "entity 1 has an unknown movetype 77", false},
        {"player movetype step", with_field(player, "movetype", "4"), "entity 1 has an unknown movetype 4", false},
        {"world movetype gravity walk", with_field(world, "movetype", "16"), "entity 0 has an unknown movetype 16",
         false},
        {"world solid 9", with_field(world, "solid", "9"), "entity 0 has an unknown solid type 9", false},
        {"player brush-solid", with_field(player, "solid", "4"), "entity 1 is brush-solid", false},
        {"player model index 300", with_field(player, "model_index", "300"), "entity 1 has model index 300", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A running game, not a loaded one, before each load.
        if (!SignedOn() || sv.loadgame) {
            Type("map world\n");
            ASSERT_TRUE(RunUntil([&] { return SignedOn(); }));
        }
        WriteText(GameFile("bad.sav"), c.text);
        std::string out = Typed("load bad", 0);
        Cbuf_Run();
        out = TestEngine_Output();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out.substr(0, 2000);
        if (c.loads) {
            EXPECT_TRUE(sv.active) << out.substr(0, 2000);
            EXPECT_TRUE(sv.loadgame);
            ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output().substr(0, 2000);
        } else {
            EXPECT_TRUE(sv.active) << "refused before the game was touched";
            EXPECT_FALSE(sv.loadgame);
            EXPECT_TRUE(SignedOn());
        }
    }
    // Nothing was written outside the game directory.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(level::GameDir()).parent_path()))
        EXPECT_EQ(entry.path().filename(), "zk1") << entry.path();
}

// A save that cannot be written says which file failed and that the game is not
// saved; one whose file cannot be created says it could not open it. Either way
// the save there before stays whole. A file size limit stands in for a full disk.
TEST_F(SavedGame, AFailedSaveSaysWhatFailedAndKeepsThePreviousSave) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    Typed("save slot");
    const std::string before = ReadText(GameFile("slot.sav"));
    ASSERT_GT(before.size(), 2048u);
    Me()->v->health = 77;

    rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string out = Typed("save slot");
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_signal);
    EXPECT_NE(out.find("Error writing " + GameFile("slot.sav") + ": "), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: couldn't write slot.sav, the game is not saved.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("couldn't open"), std::string::npos) << out;
    EXPECT_EQ(out.find("done."), std::string::npos) << out;
    EXPECT_EQ(ReadText(GameFile("slot.sav")), before);

    // A directory in the way of the temporary file: it cannot be created.
    std::filesystem::create_directories(GameFile("slot.sav.tmp") + "/inside");
    out = Typed("save slot");
    EXPECT_NE(out.find("Error opening " + GameFile("slot.sav.tmp")), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: couldn't open.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("done."), std::string::npos) << out;
    EXPECT_EQ(ReadText(GameFile("slot.sav")), before);
    std::filesystem::remove_all(GameFile("slot.sav.tmp"));
    out = Typed("save slot");
    EXPECT_NE(out.find("done.\n"), std::string::npos) << out;
    EXPECT_NE(ReadText(GameFile("slot.sav")), before);
}

// The hook ends the process with half of the save's bytes in the temporary file.
[[noreturn]] void DieHalfway(const char*) { _exit(7); }

TEST_F(SavedGame, ASaveKilledHalfwayLeavesThePreviousSaveWhole) {
    ASSERT_NO_FATAL_FAILURE(StartGame());
    Typed("save slot");
    const std::string before = ReadText(GameFile("slot.sav"));
    ASSERT_FALSE(before.empty());
    // Makes the state differ from the save on disk: a load that gives 100 again can only have read
    // the old file.
    Me()->v->health = 77;
    // The statement runs in a child process, so the write hook and the exit stay there. This
    // process keeps its game, has no hook set for the later save, and sees the child's work only
    // through the files on disk.
    EXPECT_EXIT(
        {
            COM_SetWriteHook(DieHalfway);
            Cmd_ExecuteLine("save slot", CMD_ORIGIN_COMMAND);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(ReadText(GameFile("slot.sav")), before) << "the old save is untouched";
    std::string partial = ReadText(GameFile("slot.sav.tmp"));
    // The child saves a changed state, so its full text need not be as long as `before`; the sizes
    // are therefore checked as bounds and not as an exact half.
    EXPECT_GT(partial.size(), before.size() / 3) << "the killed write had begun";
    EXPECT_LT(partial.size(), before.size());
    // The old save still loads; the next save replaces the leftover temporary file.
    std::string out = Typed("load slot", 0);
    Cbuf_Run();
    ASSERT_TRUE(RunUntil([&] { return SignedOn(); })) << TestEngine_Output();
    EXPECT_EQ(Me()->v->health, 100);
    Typed("save slot");
    EXPECT_FALSE(std::filesystem::exists(GameFile("slot.sav.tmp")));
    EXPECT_NE(ReadText(GameFile("slot.sav")), "");
}

}  // namespace
