// Runs the real engine as a dedicated server on temporary game directories:
// start-up scripts, the command line, game directories and packs, console
// input on stdin, and fatal errors at start-up.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Owns a temporary base directory that lasts as long as the object. A new one holds only
// zk1/gfx.wad, since the engine stops with a fatal error when that archive can't be loaded; each
// test adds the scripts or packs it needs before calling Run.
class GameDir {
public:
    GameDir() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "vrenk-engine-XXXXXX").string();
        base_ = mkdtemp(pattern.data());
        Write("zk1/gfx.wad", EmptyWad());
    }
    ~GameDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    const std::string& base() const { return base_; }

    // Parent directories are made on demand, so writing "mymod/vrenk.rc" also creates the game
    // directory. An existing file is replaced. The temporary stream closes at the end of its
    // statement, so the data is on disk before Run starts the engine.
    void Write(const std::string& name, const std::string& data) {
        fs::path p = fs::path(base_) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    void Remove(const std::string& name) { fs::remove(fs::path(base_) / name); }

    // A pack holding the given files.
    static std::string Pack(const std::vector<std::pair<std::string, std::string>>& files) {
        // The layout is a 12-byte header, the contents back to back, then a directory of 64-byte
        // entries. The eight zero bytes hold the place of the directory's offset and length, known
        // only after the loop. One 20-byte file gives contents at 12, a directory at 32 with
        // length 64, and 96 bytes in all.
        std::string data = "PACK" + std::string(8, '\0');
        std::string dir;
        for (const auto& [name, contents] : files) {
            // The name field is the first 56 bytes, padded with zeros. Names must stay under 56
            // bytes, or they lose the terminating zero and run into the offset.
            std::string entry(64, '\0');
            std::memcpy(entry.data(), name.data(), name.size());
            // Taken before the contents are appended, while the size of data is still the offset
            // where this file will start.
            PutLong(entry, 56, static_cast<int32_t>(data.size()));
            PutLong(entry, 60, static_cast<int32_t>(contents.size()));
            data += contents;
            dir += entry;
        }
        PutLong(data, 4, static_cast<int32_t>(data.size()));
        // The length is in bytes, 64 for each file, not a count of files.
        PutLong(data, 8, static_cast<int32_t>(dir.size()));
        return data + dir;
    }

    ProcessResult Run(std::vector<std::string> args, const std::string& input = "") const {
        // -nolan: these start-up cases run side by side and would all claim the
        // dedicated server's UDP port.
        std::vector<std::string> argv = {VRENK_EXE, "-dedicated", "-nolan", "-basedir", base_};
        // The caller's arguments go last, which lets a test make "-zone" the final parameter of
        // the command line.
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, input, base_);
    }

private:
    // Copies the value in the host's byte order, overwriting four bytes that must already exist in
    // the string.
    static void PutLong(std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }
    static std::string EmptyWad() {
        std::string w = "WAD2" + std::string(8, '\0');
        // The entry count stays zero and the directory offset is 12, the end of the header, so the
        // archive is well formed but holds nothing.
        PutLong(w, 8, 12);
        return w;
    }
    std::string base_;
};

// True when `needles` appear in `haystack` in this order.
::testing::AssertionResult InOrder(const std::string& haystack, const std::vector<std::string>& needles) {
    size_t pos = 0;
    for (const std::string& n : needles) {
        size_t found = haystack.find(n, pos);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "missing or out of order: \"" << n << "\" in:\n" << haystack;
        }
        // The search resumes after the match, so a text listed twice must occur twice. Other
        // output may stand between matches.
        pos = found + n.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(Dedicated, RunsTheStartupScriptAndQuits) {
    GameDir game;
    game.Write("zk1/vrenk.rc",
               "// the start-up script\n"
               "alias greet \"echo hello; echo world\"\n"
               "greet\n"
               "echo \"a;b\" quoted\n"
               "echo one;echo two\n"
               "skill 3\n"
               "skill\n"
               "no_such_command with args\n"
               "quit\n"
               "echo never\n");
    ProcessResult r = game.Run({});
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // echo puts a space after each word, hence "hello \n". The quoted "a;b" stays one word, while
    // the bare semicolon in the next script line splits it into two commands.
    EXPECT_TRUE(InOrder(r.output, {"Host_Init\n", "========Vrenk Initialized=========\n", "hello \n",
                                   "world \n", "a;b quoted \n", "one \n", "two \n", "\"skill\" is \"3\"\n",
                                   "Unknown command \"no_such_command\"\n"}));
    EXPECT_EQ(r.output.find("never"), std::string::npos);
}

TEST(Dedicated, CommandLineCommandsRunThroughStuffcmds) {
    GameDir game;
    game.Write("zk1/vrenk.rc", "echo script\nstuffcmds\n");
    ProcessResult r = game.Run({"+echo", "from", "line", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // "from line" on one line shows that the words up to the next "+" went to a single echo.
    EXPECT_TRUE(InOrder(r.output, {"script \n", "from line \n"}));
}

TEST(Dedicated, ConsoleLinesFromStandardInputStaySeparate) {
    GameDir game;
    game.Write("zk1/vrenk.rc", "echo ready\n");
    ProcessResult r = game.Run({}, "echo first\necho second\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Lines run together would print "first echo second", which doesn't contain "first \n".
    EXPECT_TRUE(InOrder(r.output, {"ready \n", "first \n", "second \n"}));
}

TEST(Dedicated, LaterPacksAndGameDirectoriesOverride) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // written into the base directory
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string loose = "echo from loose;quit\n";
    // Each candidate script echoes its own source, so the output tells which one was run, and each
    // ends in quit so that the server stops whichever wins.
    const Case cases[] = {
        {"loose file", {{"zk1/vrenk.rc", loose}}, {}, "from loose"},
        {"pack over loose file",
         {{"zk1/vrenk.rc", loose}, {"zk1/pak0.pak", GameDir::Pack({{"vrenk.rc", "echo from pak0;quit\n"}})}},
         {},
         "from pak0"},
        {"later pack over earlier pack",
         {{"zk1/pak0.pak", GameDir::Pack({{"vrenk.rc", "echo from pak0;quit\n"}})},
          {"zk1/pak1.pak", GameDir::Pack({{"vrenk.rc", "echo from pak1;quit\n"}})}},
         {},
         "from pak1"},
        {"-game over the base game",
         {{"zk1/pak0.pak", GameDir::Pack({{"vrenk.rc", "echo from pak0;quit\n"}})},
          {"mymod/vrenk.rc", "echo from mod;quit\n"}},
         {"-game", "mymod"},
         "from mod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        for (const auto& [name, data] : c.files) game.Write(name, data);
        ProcessResult r = game.Run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.expected + " \n"), std::string::npos) << r.output;
    }
}

// A fatal error asks for Enter only on a terminal: with standard input open but
// not a terminal (a service manager, a pipe) the server exits at once.
TEST(Dedicated, MissingPictureArchiveIsFatalWithoutWaiting) {
    GameDir game;
    game.Remove("zk1/gfx.wad");
    ProcessResult r = game.Run({});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("ERROR: W_LoadWadFile: couldn't load gfx.wad"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Press Enter"), std::string::npos) << r.output;

    std::string log = game.base() + "/held.log";
    BackgroundProcess held({VRENK_EXE, "-dedicated", "-nolan", "-basedir", game.base()}, log, game.base());
    bool ended = false;
    // Polls for at most 100 × 50 ms, about five seconds, and stops as soon as the process has
    // ended.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = !held.Running();
        if (!ended) usleep(50000);
    }
    EXPECT_TRUE(ended) << "still waiting with its input held open:\n" << held.Output();
    EXPECT_NE(held.Output().find("ERROR: W_LoadWadFile"), std::string::npos) << held.Output();
}

TEST(Dedicated, RuntimeFatalErrorExitsWithOne) {
    GameDir game;
    // A -zone given as the last parameter is fatal at memory start-up.
    ProcessResult r = game.Run({"-zone"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Memory_Init: you must specify a size in KB after -zone"), std::string::npos);
}

}  // namespace
