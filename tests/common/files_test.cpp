// Tests of the virtual file system: search order across game directories and
// packs, -path/-proghack/-cachedir, loads, name checking, confined and safe
// writes, and malformed pack files.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using FileList = std::vector<std::pair<std::string, std::string>>;

// Appends the four bytes as they lie in memory. Pack files store little-endian numbers, so the
// images are right on a little-endian host.
void PutLong(std::string& out, int32_t v) {
    char b[4];
    memcpy(b, &v, 4);
    out.append(b, 4);
}

// A pack image: header, the files' data, then the directory.
std::string MakePack(const FileList& files) {
    std::string data, dir;
    // File data starts after the 12-byte header: the id, the directory's offset and its length.
    // For bodies of 10 and 6 bytes the entries get positions 12 and 22, and pos ends at 28, where
    // the directory begins.
    int32_t pos = 12;
    for (const auto& [name, body] : files) {
        std::string field = name;
        // The name field has a fixed 56 bytes: shorter names are padded with zeros and longer ones
        // are cut. With two numbers after it an entry takes 64 bytes.
        field.resize(56, '\0');
        dir += field;
        PutLong(dir, pos);
        PutLong(dir, static_cast<int32_t>(body.size()));
        data += body;
        pos += static_cast<int32_t>(body.size());
    }
    std::string out = "PACK";
    PutLong(out, pos);
    PutLong(out, static_cast<int32_t>(dir.size()));
    return out + data + dir;
}

// Makes the folders it needs and replaces a file that is already there, which
// AReplacedPackIsNotReadWithItsOldDirectory uses. Binary mode keeps line ends and pack images byte
// for byte.
void WriteFile(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

// A file that cannot be opened reads as an empty string, so tests that care whether a file exists
// ask fs::exists instead.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads a found file through a stream, `length` bytes from where the look-up left it.
std::string FindByStream(const char* name) {
    FILE* f;
    int length = FS_OpenStream(name, &f);
    // A negative length means not found. The marker keeps that apart from a file of no bytes,
    // which gives an empty string.
    if (length < 0) return "<missing>";
    std::string body(static_cast<size_t>(length), '\0');
    // For a packed file the stream is the pack itself, standing at the entry, and the bytes after
    // the entry belong to something else. Only the length says where to stop, so reading to the
    // end of the stream would be wrong.
    size_t got = fread(body.data(), 1, body.size(), f);
    fclose(f);
    // Cutting to what was really read makes a short read show up as a difference in the compared
    // text.
    body.resize(got);
    return body;
}

// Reads a found file through a handle of the file table.
std::string FindByHandle(const char* name) {
    int handle;
    int length = FS_OpenHandle(name, &handle);
    if (length < 0) return "<missing>";
    std::string body(static_cast<size_t>(length), '\0');
    int got = Sys_ReadBytes(handle, body.data(), length);
    // Called for packed and loose files alike; FS_CloseFile itself leaves the shared handle of a
    // pack open.
    FS_CloseFile(handle);
    body.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return body;
}

class FilesTest : public ::testing::Test {
protected:
    // Only makes the directory. A test first writes its files and then calls Start, because the
    // packs and their directories are read at startup.
    void SetUp() override { base = TestEngine_TempDir(); }
    void TearDown() override { TestEngine_Stop(); }

    // Starts the engine core and the file system over `base` with extra parameters.
    void Start(std::vector<std::string> args = {}) {
        TestEngineOptions options;
        options.args = std::move(args);
        TestEngine_Start(options);
        // The directory given here is the default; a -basedir parameter takes its place. A test
        // that calls Start twice has to call TestEngine_Stop in between.
        COM_Startup(base.c_str());
    }

    // Removed from disk by TestEngine_Stop, so a test that stops the engine and goes on with files
    // needs a new directory first.
    std::string base;
};

// ---------------------------------------------------------------------------
// Search order
// ---------------------------------------------------------------------------

TEST_F(FilesTest, LaterDirectoriesAndPacksOverrideEarlierOnes) {
    // Each body names the place that holds it, so the result shows which copy was served. From
    // first searched to last the order is: mymod's pack, mymod's loose files, then in zk1
    // extra.tpak, pak1.pak, pak0.pak and the loose files.
    WriteFile(base + "/zk1/a.txt", "zk1 loose");
    WriteFile(base + "/zk1/b.txt", "zk1 loose");
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"a.txt", "zk1 pak0"}, {"b.txt", "zk1 pak0"}, {"c.txt", "zk1 pak0"}}));
    WriteFile(base + "/zk1/pak1.pak", MakePack({{"c.txt", "zk1 pak1"}, {"d.txt", "zk1 pak1"}}));
    WriteFile(base + "/zk1/extra.tpak", MakePack({{"d.txt", "zk1 tpak"}}));
    WriteFile(base + "/mymod/a.txt", "mymod loose");
    WriteFile(base + "/mymod/e.txt", "mymod loose");
    WriteFile(base + "/mymod/pak0.pak", MakePack({{"e.txt", "mymod pak0"}}));
    Start({"-game", "mymod"});

    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"a.txt", "mymod loose"},   // a mod's loose file hides the base's packs and loose files
        {"b.txt", "zk1 pak0"},      // a pack hides a loose file in its own directory
        {"c.txt", "zk1 pak1"},      // the pack listed last wins
        {"d.txt", "zk1 tpak"},      // .tpak before .pak
        {"e.txt", "mymod pak0"},    // a mod's pack hides the mod's loose file
        {"f.txt", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindByStream(c.name), c.expected);
        // Streams and handles are two ways out of one look-up and have to agree on the winner.
        EXPECT_EQ(FindByHandle(c.name), c.expected);
    }
    EXPECT_EQ(std::string(fs_gamedir), base + "/mymod");
    EXPECT_STREQ(fs_gamename, "mymod");
    EXPECT_EQ(std::string(fs_basedir), base);
    EXPECT_EQ(fs_filesize, -1);  // the last look-up missed
}

TEST_F(FilesTest, TheFirstOfEqualNamesInAPackIsServed) {
    FileList files;
    for (int i = 0; i < 300; ++i) files.push_back({"f" + std::to_string(i), "v" + std::to_string(i)});
    files.push_back({"f7", "second f7"});
    // Inserting at the front moves the rest up by one. Counted from 0, f250 now stands at 0 and
    // 251, and f7 at 8 and 301, so the test covers a duplicate on either side of the regular
    // entry.
    files.insert(files.begin(), {"f250", "first f250"});
    WriteFile(base + "/zk1/pak0.pak", MakePack(files));
    Start();
    EXPECT_EQ(FindByStream("f7"), "v7");
    EXPECT_EQ(FindByStream("f250"), "first f250");
    EXPECT_EQ(FindByStream("f299"), "v299");
    EXPECT_EQ(FindByStream("f300"), "<missing>");
}

TEST_F(FilesTest, PackNamesAreExactLooseNamesFollowTheHost) {
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"maps/mymap.bsp", "packed"}}));
    WriteFile(base + "/zk1/Maps/Loose.BSP", "loose");
    Start();
    EXPECT_EQ(FindByStream("maps/mymap.bsp"), "packed");
    // The pack holds this name in lower case only. Packed names are compared exactly, so the
    // result does not depend on the host's file system.
    EXPECT_EQ(FindByStream("Maps/MyMap.bsp"), "<missing>");
    EXPECT_EQ(FindByStream("maps/loose.bsp"), "loose");  // case-insensitive fallback for loose files
    EXPECT_EQ(FindByStream("Maps\\Loose.BSP"), "loose");  // either separator for loose files
    // Made after Start, which still counts, as loose files are looked for on disk at each look-up.
    // On some systems opening a directory for reading succeeds, so a successful open alone does
    // not prove that a file was found.
    fs::create_directories(base + "/zk1/maps/folder.bsp");
    EXPECT_EQ(FindByHandle("maps/folder.bsp"), "<missing>");  // a directory is not a file
}

TEST_F(FilesTest, PathParameterReplacesTheSearchPath) {
    WriteFile(base + "/zk1/x.txt", "zk1");
    WriteFile(base + "/a/x.txt", "dir a");
    WriteFile(base + "/a/y.txt", "dir a");
    WriteFile(base + "/b.pak", MakePack({{"x.txt", "pack b"}}));
    std::string a = base + "/a", b = base + "/b.pak";
    // The list of -path ends at the next parameter that starts with a dash, so -listen is not
    // taken for a directory. The entry listed last is searched first: x.txt comes from b.pak, and
    // y.txt, which b.pak lacks, from a.
    Start({"-path", a, b, "-listen"});
    EXPECT_EQ(FindByStream("x.txt"), "pack b");
    EXPECT_EQ(FindByStream("y.txt"), "dir a");
    EXPECT_EQ(std::string(fs_gamedir), base + "/zk1");  // writes still go to the game directory

    TestEngine_ClearOutput();
    TestEngine_Run("path\n");
    // The command prints the path in search order, the reverse of the order on the command line.
    // Only packs show a file count.
    EXPECT_EQ(TestEngine_Output(), "Current search path:\n" + b + " (1 files)\n" + a + "\n");
}

TEST_F(FilesTest, PathParameterWithAMissingPackIsFatal) {
    std::string missing = base + "/none.pak";
    try {
        Start({"-path", missing});
        // Reached only if Start returned normally; the expected way out is the exception.
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Couldn't load packfile: " + missing);
    }
}

// The game directory receives every write, so it must lie inside the base
// directory; a base directory with a parent step is refused as well.
TEST_F(FilesTest, GameAndBaseDirectoriesThatLeaveTheirPlaceAreFatal) {
    struct Case {
        std::vector<std::string> args;
        const char* message_start;
    } cases[] = {
        {{"-game", "../.."}, "-game ../..: a game directory is a name inside the base directory"},
        {{"-game", "mod/../../x"}, "-game mod/../../x: a game directory"},
        {{"-game", "/tmp/mod"}, "-game /tmp/mod: a game directory"},
        {{"-basedir", "/tmp/../etc"}, "-basedir /tmp/../etc: a base directory may not contain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        try {
            Start(c.args);
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The rest of the message stays free to change.
            EXPECT_EQ(e.message.rfind(c.message_start, 0), 0u) << e.message;
        }
        // The engine core was already running when COM_Startup threw, so it must be stopped before
        // the next row starts it again.
        TestEngine_Stop();
    }
    base = TestEngine_TempDir();  // the last stop removed the old one
    Start({"-game", "mymod"});
    EXPECT_EQ(std::string(fs_gamedir), base + "/mymod");
}

TEST_F(FilesTest, ProghackSkipsTheFirstEntryForTheProgram) {
    WriteFile(base + "/zk1/progs.dat", "base progs");
    WriteFile(base + "/mymod/progs.dat", "mod progs");
    WriteFile(base + "/mymod/other.txt", "mod other");
    Start({"-game", "mymod", "-proghack"});
    EXPECT_TRUE(fs_proghack);
    // The search would meet mymod first. For progs.dat that entry is passed over and zk1 answers,
    // while other.txt is still found in mymod.
    EXPECT_EQ(FindByStream("progs.dat"), "base progs");
    EXPECT_EQ(FindByStream("other.txt"), "mod other");
}

TEST_F(FilesTest, CacheDirectoryReceivesCopiesAndADashMeansNone) {
    WriteFile(base + "/zk1/maps/m.bsp", "map data");
    // The word after -cachedir starts with a dash, so it is read as another parameter and the
    // cache stays off.
    Start({"-cachedir", "-x"});
    EXPECT_STREQ(fs_cachedir, "");
    TestEngine_Stop();

    base = TestEngine_TempDir();
    WriteFile(base + "/zk1/maps/m.bsp", "map data");
    std::string cache = TestEngine_TempDir();
    Start({"-cachedir", cache});
    EXPECT_EQ(std::string(fs_cachedir), cache);
    // Nothing before this touched m.bsp: the look-up itself makes the copy that is checked below.
    EXPECT_EQ(FindByHandle("maps/m.bsp"), "map data");
    // The copy's path is the original's under the cache, without a drive letter.
    std::string under = base.size() > 1 && base[1] == ':' ? base.substr(2) : base;
    // The whole path is repeated under the cache. With a base of /tmp/b and a cache of /tmp/c the
    // copy is /tmp/c/tmp/b/zk1/maps/m.bsp.
    EXPECT_EQ(ReadFile(cache + under + "/zk1/maps/m.bsp"), "map data");
    EXPECT_FALSE(fs::exists(cache + under + "/zk1/maps/m.bsp.tmp"));
}

TEST_F(FilesTest, BasedirParameterAndTrailingSeparator) {
    std::string other = TestEngine_TempDir();
    WriteFile(other + "/zk1/x.txt", "other base");
    // x.txt exists only under the second directory, so finding it shows that the parameter won
    // over the base passed to COM_Startup. The trailing separator is dropped from fs_basedir,
    // which later paths are built from.
    Start({"-basedir", other + "/"});
    EXPECT_EQ(std::string(fs_basedir), other);
    EXPECT_EQ(FindByStream("x.txt"), "other base");
}

TEST_F(FilesTest, StartupPublishesTheCommandLineUnflagged) {
    Start({"-game", "mymod"});
    Cvar* var = Cvar_Lookup("cmdline");
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->string, param_line);
    EXPECT_EQ(var->server, 0);  // never sent to anyone who asks the server for its rules
}

// ---------------------------------------------------------------------------
// Handles, streams and loads
// ---------------------------------------------------------------------------

TEST_F(FilesTest, LookupNeedsExactlyOneOutput) {
    Start();
    int handle;
    FILE* stream;
    try {
        // No file "x" exists, so the error concerns the two outputs and is raised whether or not a
        // name could be found.
        COM_FindFile("x", &handle, &stream);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "COM_FindFile: both handle and file set");
    }
    try {
        COM_FindFile("x", nullptr, nullptr);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "COM_FindFile: neither handle or file set");
    }
}

TEST_F(FilesTest, PackHandleStaysOpenAndIsSharedBetweenLookups) {
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"one", "first file"}, {"two", "second"}}));
    Start();
    int h1, h2;
    ASSERT_EQ(FS_OpenHandle("one", &h1), 10);
    FS_CloseFile(h1);  // a pack's handle is not closed
    ASSERT_EQ(FS_OpenHandle("two", &h2), 6);
    // Both files are read through the one handle of the pack, and each look-up moves it to its own
    // entry. A caller must therefore finish reading one packed file before looking up another in
    // the same pack.
    EXPECT_EQ(h1, h2);
    char buf[6];
    ASSERT_EQ(Sys_ReadBytes(h2, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
    EXPECT_EQ(fs_filesize, 6);
}

TEST_F(FilesTest, LoadedFilesEndWithAZeroByte) {
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"packed.txt", "abc"}, {"empty", ""}}));
    WriteFile(base + "/zk1/scripts/loose.txt", "hello");
    Start();

    struct Case {
        const char* name;
        // The LOAD_BUFFER row goes through COM_LoadFile, where no buffer is passed, and still has
        // to return the text.
        int mode;
        const char* expected;
    } cases[] = {
        {"packed.txt", LOAD_HUNK, "abc"},
        {"packed.txt", LOAD_TEMP, "abc"},
        {"scripts/loose.txt", LOAD_HUNK, "hello"},
        {"scripts/loose.txt", LOAD_BUFFER, "hello"},
        {"empty", LOAD_HUNK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* data = COM_LoadFile(c.name, c.mode);
        ASSERT_NE(data, nullptr);
        int n = static_cast<int>(strlen(c.expected));
        EXPECT_EQ(fs_filesize, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(n)), c.expected);
        // The zero lies one past the reported size: for "abc" fs_filesize is 3 and data[3] is 0. A
        // load therefore needs a byte more than the file has, also for an empty file.
        EXPECT_EQ(data[n], 0);
    }
    EXPECT_EQ(COM_LoadFile("missing.txt", LOAD_HUNK), nullptr);
}

TEST_F(FilesTest, LoadToBufferUsesTheBufferOnlyWhenTheZeroFits) {
    WriteFile(base + "/zk1/five.txt", "12345");
    Start();
    uint8_t buffer[8];
    memset(buffer, 'x', sizeof buffer);
    // The size argument decides, not the real size of the array: 5 bytes and the zero need exactly
    // 6.
    EXPECT_EQ(FS_LoadToBuffer("five.txt", buffer, 6), buffer);
    EXPECT_EQ(buffer[5], 0);
    uint8_t small[5];
    uint8_t* data = FS_LoadToBuffer("five.txt", small, 5);  // 5 + 1 bytes do not fit
    ASSERT_NE(data, nullptr);
    // The data went to other memory instead of being cut short. Callers have to use the returned
    // pointer and must not assume their own buffer was filled.
    EXPECT_NE(data, small);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "12345");
}

int disk_icons;  // times the file system asked for the disk icon

TEST_F(FilesTest, WholeFileLoadsShowTheDiskIconAsTheyRead) {
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"packed.txt", "abc"}}));
    WriteFile(base + "/zk1/five.txt", "12345");
    Start();
    // The hook captures nothing, so its count is kept at namespace scope and set back to 0 before
    // each load.
    fs_hooks.reading = [] { ++disk_icons; };
    uint8_t buffer[8];
    struct Case {
        const char* what;
        std::function<uint8_t*()> load;
        // Also says whether the load succeeds: a row with an icon expects data and a row without
        // one expects null. A buffer that is too small still gives 1, so falling back to other
        // memory does not announce a second read.
        int icons;
    } cases[] = {
        {"hunk, loose", [] { return COM_LoadFile("five.txt", LOAD_HUNK); }, 1},
        {"temporary, packed", [] { return FS_LoadToTemp("packed.txt"); }, 1},
        {"caller's buffer", [&] { return FS_LoadToBuffer("five.txt", buffer, sizeof buffer); }, 1},
        {"buffer too small", [&] { return FS_LoadToBuffer("five.txt", buffer, 3); }, 1},
        {"missing", [] { return FS_LoadToHunk("none.txt"); }, 0},
        {"missing, buffer", [&] { return FS_LoadToBuffer("none.txt", buffer, sizeof buffer); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disk_icons = 0;
        uint8_t* data = c.load();
        EXPECT_EQ(disk_icons, c.icons);
        EXPECT_EQ(data != nullptr, c.icons > 0);
    }
    disk_icons = 0;
    FILE* f;
    int length = FS_OpenStream("five.txt", &f);
    ASSERT_EQ(length, 5);
    fclose(f);
    EXPECT_EQ(disk_icons, 0) << "a look-up alone reads nothing";
}

TEST_F(FilesTest, BadLoadModeIsFatal) {
    WriteFile(base + "/zk1/five.txt", "12345");
    Start();
    try {
        // The file exists, so the failure can only come from the mode. An unknown mode is an error
        // in the calling code and ends the program, unlike a missing file, which gives null.
        COM_LoadFile("five.txt", 3);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "COM_LoadFile: bad usehunk");
    }
}

TEST_F(FilesTest, HunkLoadIsNamedAfterTheBaseName) {
    WriteFile(base + "/zk1/progs/player.mdl", "model");
    Start();
    // The two kinds of load take memory from opposite ends of the hunk: a lasting load raises the
    // low mark, a temporary one the high mark.
    int before = Hunk_LowUsed();
    ASSERT_NE(FS_LoadToHunk("progs/player.mdl"), nullptr);
    EXPECT_GT(Hunk_LowUsed(), before);
    int temp_before = Hunk_HighUsed();
    ASSERT_NE(FS_LoadToTemp("progs/player.mdl"), nullptr);
    EXPECT_GT(Hunk_HighUsed(), temp_before);
}

TEST_F(FilesTest, ManyPacksDoNotExhaustTheFileTable) {
    // More packs than the file table has slots: handles are taken only on use.
    std::vector<std::string> args = {"-path"};
    // Each pack holds one file with a name of its own, so a look-up has to reach exactly that
    // pack. The look-up of f33 below needs at least 34 packs, hence MAX_HANDLES of 29 or more.
    for (int i = 0; i < MAX_HANDLES + 5; ++i) {
        std::string path = base + "/p" + std::to_string(100 + i) + ".pak";
        WriteFile(path, MakePack({{"f" + std::to_string(i), "pack " + std::to_string(i)}}));
        args.push_back(path);
    }
    Start(args);
    EXPECT_EQ(FindByHandle("f0"), "pack 0");
    EXPECT_EQ(FindByHandle("f33"), "pack 33");
    EXPECT_EQ(FindByStream("f20"), "pack 20");
}

// ---------------------------------------------------------------------------
// Name checking and writes
// ---------------------------------------------------------------------------

TEST_F(FilesTest, NameCheck) {
    Start();
    struct Case {
        std::string name;
        // Two dots are refused only as a whole path step, so "a..b/c" and "..." pass. Backslashes
        // count as separators on each host, and a colon is refused anywhere. A name may have
        // MAX_OSPATH - 1 characters, which leaves room for the ending zero.
        bool ok;
    } cases[] = {
        {"maps/start.bsp", true},
        {"a..b/c", true},
        {"...", true},
        {".hidden", true},
        {"maps\\e1m1.bsp", true},
        {"", false},
        {"..", false},
        {"../zk1/pak0.pak", false},
        {"maps/../../etc/passwd", false},
        {"maps/..", false},
        {"maps\\..\\x", false},
        {"/etc/passwd", false},
        {"\\windows", false},
        {"c:/x", false},
        {"a:b", false},
        {"bad\nname", false},
        {"bad\x7fname", false},
        {std::string(MAX_OSPATH - 1, 'a'), true},
        {std::string(MAX_OSPATH, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_ClearOutput();
        EXPECT_EQ(FS_CheckName(c.name.c_str(), true), c.ok);
        // With true as the second argument a refusal is printed, so the output is empty exactly
        // for the accepted names.
        EXPECT_EQ(TestEngine_Output().empty(), c.ok);
        // The answer must not depend on whether the refusal is reported.
        EXPECT_TRUE(FS_CheckName(c.name.c_str(), false) == c.ok);
    }
    EXPECT_FALSE(FS_CheckName(nullptr, false));
}

TEST_F(FilesTest, RefusedNamesAreMissesForReadsAndRefusalsForWrites) {
    WriteFile(base + "/secret.txt", "outside");
    // The entry's name matches the request letter for letter, yet the look-up misses: the name is
    // checked before either packs or folders are searched.
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"../secret.txt", "inside pack"}}));
    Start();
    EXPECT_EQ(FindByStream("../secret.txt"), "<missing>");
    EXPECT_EQ(COM_LoadFile("../secret.txt", LOAD_HUNK), nullptr);

    TestEngine_ClearOutput();
    const char* bad[] = {"../escaped.txt", "/tmp/escaped.txt", "x/../../escaped.txt"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        // The three ways to write each check the name themselves, so each is tried with each bad
        // name.
        EXPECT_FALSE(COM_WriteFile(name, "x", 1));
        EXPECT_EQ(FS_BeginWrite(name), nullptr);
        EXPECT_EQ(FS_OpenAppend(name), nullptr);
    }
    EXPECT_NE(TestEngine_Output().find("Refused file name \"../escaped.txt\""), std::string::npos);
    // From zk1, both "../escaped.txt" and "x/../../escaped.txt" would end up at this one path.
    EXPECT_FALSE(fs::exists(base + "/escaped.txt"));
}

TEST_F(FilesTest, NothingIsWrittenBeforeThereIsAGameDirectory) {
    TestEngine_Start();
    // COM_Startup has not run in this test, but fs_gamedir is global and may still hold the
    // directory of an earlier one.
    fs_gamedir[0] = 0;
    EXPECT_FALSE(COM_WriteFile("early.txt", "x", 1));
    EXPECT_EQ(FS_BeginWrite("early.txt"), nullptr);
    EXPECT_EQ(FS_OpenAppend("early.txt"), nullptr);
    // An empty game directory joined with "/early.txt" would name a file in the root of the disk.
    EXPECT_FALSE(fs::exists("/early.txt"));
}

TEST_F(FilesTest, WriteFileCreatesDirectoriesInTheGameDirectory) {
    Start({"-game", "mymod"});
    const char text[] = "saved data";
    // The length is given apart from the text: 10 leaves out the zero that ends the array, so the
    // file holds the characters alone.
    ASSERT_TRUE(COM_WriteFile("saves/deep/s0.sav", text, 10));
    EXPECT_EQ(ReadFile(base + "/mymod/saves/deep/s0.sav"), "saved data");
    EXPECT_FALSE(fs::exists(base + "/mymod/saves/deep/s0.sav.tmp"));
    // And it reads back through the search path.
    EXPECT_EQ(FindByStream("saves/deep/s0.sav"), "saved data");
}

// A dedicated server keeps its settings under its own name: reads, writes and
// renames of "config.cfg" all use it, and the client's file beside it is left alone.
TEST_F(FilesTest, TheSettingsFileNameIsTheProgramsOwn) {
    WriteFile(base + "/zk1/config.cfg", "bind k kill\n");
    FS_SetSettingsName("dedicated.cfg");
    Start();
    // config.cfg is there in the folder, but the name now stands for dedicated.cfg, which has not
    // been written yet. There is no falling back to the client's file.
    EXPECT_EQ(FindByStream("config.cfg"), "<missing>");
    ASSERT_TRUE(COM_WriteFile("config.cfg", "sv_gravity 600\n", 15));
    EXPECT_EQ(ReadFile(base + "/zk1/dedicated.cfg"), "sv_gravity 600\n");
    EXPECT_EQ(FindByHandle("config.cfg"), "sv_gravity 600\n");
    // Both names are translated: the file that moves is dedicated.cfg, and it becomes
    // dedicated.cfg.old.
    EXPECT_TRUE(FS_RenameFile("config.cfg", "config.cfg.old"));
    EXPECT_TRUE(fs::exists(base + "/zk1/dedicated.cfg.old"));
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg"), "bind k kill\n");
    // Other names are not settings files; a name that could leave the folder is refused.
    EXPECT_EQ(FindByStream("config.cfg.bak"), "<missing>");
    // The refused name puts the plain config.cfg back in use. Had dedicated.cfg stayed in force,
    // the look-up below would miss, since that file was just renamed.
    FS_SetSettingsName("../escape.cfg");
    EXPECT_EQ(FindByStream("config.cfg"), "bind k kill\n");
    // The name is kept for the whole process, so it is set back for the tests that run after this
    // one.
    FS_SetSettingsName("config.cfg");
}

TEST_F(FilesTest, WriteFailureIsReportedNotFatal) {
    Start();
    // A directory where the file should go makes the final rename fail.
    fs::create_directories(base + "/zk1/taken/inner");
    TestEngine_ClearOutput();
    // The data is first written to taken.tmp, which works. Only the rename onto a directory that
    // is not empty fails, and then the temporary file must be removed again.
    EXPECT_FALSE(COM_WriteFile("taken", "x", 1));
    EXPECT_FALSE(TestEngine_Output().empty());
    EXPECT_FALSE(fs::exists(base + "/zk1/taken.tmp"));
    // A plain file where a directory should be makes the open fail.
    WriteFile(base + "/zk1/plain", "file");
    EXPECT_FALSE(COM_WriteFile("plain/sub.txt", "x", 1));
}

TEST_F(FilesTest, SafeReplacementKeepsTheOldFileOnFailure) {
    WriteFile(base + "/zk1/config.cfg", "old config\n");
    Start();

    // Opens config.cfg.tmp and not the file itself. The name given to FS_EndWrite must be the same
    // one, as it decides what gets replaced.
    FILE* f = FS_BeginWrite("config.cfg");
    ASSERT_NE(f, nullptr);
    fputs("half a conf", f);
    EXPECT_TRUE(fs::exists(base + "/zk1/config.cfg.tmp"));
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg"), "old config\n");  // untouched while writing
    (void)fgetc(f);  // reading a write-only stream sets its error flag, as a failed write would
    // FS_EndWrite looks at the error flag of the stream before it replaces anything. It takes the
    // stream over whether it succeeds or not, so the test does not close it.
    EXPECT_FALSE(FS_EndWrite(f, "config.cfg"));
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg"), "old config\n");
    EXPECT_FALSE(fs::exists(base + "/zk1/config.cfg.tmp"));

    // A failed write leaves nothing behind that would hinder the next one.
    f = FS_BeginWrite("config.cfg");
    ASSERT_NE(f, nullptr);
    fputs("new config\n", f);
    EXPECT_TRUE(FS_EndWrite(f, "config.cfg"));
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg"), "new config\n");
    EXPECT_FALSE(fs::exists(base + "/zk1/config.cfg.tmp"));
}

// Links planted in the game directory never redirect a write: not in the place
// of the temporary file, nor of a file written in place (a log, a demo).
TEST_F(FilesTest, WritesNeverFollowPlantedLinks) {
    const std::string outside = base + "/outside.txt";
    WriteFile(outside, "precious\n");
    WriteFile(base + "/zk1/config.cfg", "old config\n");
    fs::create_symlink(outside, base + "/zk1/config.cfg.tmp");
    fs::create_symlink(outside, base + "/zk1/vconsole.log");
    Start();

    // The link has exactly the name the temporary file needs. The write still succeeds, so the
    // link is put out of the way and not written through.
    FILE* f = FS_BeginWrite("config.cfg");
    ASSERT_NE(f, nullptr);
    fputs("new config\n", f);
    EXPECT_TRUE(FS_EndWrite(f, "config.cfg"));
    EXPECT_EQ(ReadFile(base + "/zk1/config.cfg"), "new config\n");
    // Renaming a link moves the link itself. Had it been kept as the temporary file, config.cfg
    // would now be a link, and reading it would still show the right text.
    EXPECT_FALSE(fs::is_symlink(base + "/zk1/config.cfg"));

    // A log is written in place, with no temporary file to swap in, so here the link makes the
    // open fail altogether.
    EXPECT_EQ(FS_OpenAppend("vconsole.log"), nullptr);
    EXPECT_EQ(ReadFile(outside), "precious\n");
}

TEST_F(FilesTest, AppendAddsToTheEnd) {
    Start();
    for (const char* line : {"one\n", "two\n"}) {
        // Opened afresh for each line: the first call creates the logs folder and the file, the
        // second has to keep what is there.
        FILE* f = FS_OpenAppend("logs/vconsole.log");
        ASSERT_NE(f, nullptr);
        fputs(line, f);
        fclose(f);
    }
    EXPECT_EQ(ReadFile(base + "/zk1/logs/vconsole.log"), "one\ntwo\n");
}

TEST_F(FilesTest, MakePathAndCopyFile) {
    Start();
    std::string target = base + "/x/y/z/copy.bin";
    std::string big(10000, '\0');
    // As 7 is odd, the pattern runs through the 256 byte values before it repeats. Zeros and line
    // ends are among them, so a copy that treated the data as text would differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteFile(base + "/source.bin", big);
    FS_CopyFile((base + "/source.bin").c_str(), target.c_str());
    EXPECT_EQ(ReadFile(target), big);
    // Makes the folders up to the last separator and takes what follows as a file name, which it
    // does not create.
    FS_MakePath((base + "/m/n/file").c_str());
    EXPECT_TRUE(fs::is_directory(base + "/m/n"));
    EXPECT_FALSE(fs::exists(base + "/m/n/file"));
}

// ---------------------------------------------------------------------------
// Malformed packs
// ---------------------------------------------------------------------------

std::string RawPack(int32_t dirofs, int32_t dirlen, const std::string& rest) {
    // Writes the header numbers as given, with no check against the rest, so that images with
    // wrong offsets and lengths can be built. MakePack works out matching ones.
    std::string out = "PACK";
    PutLong(out, dirofs);
    PutLong(out, dirlen);
    return out + rest;
}

std::string Entry(const std::string& name, int32_t pos, int32_t len) {
    std::string e = name;
    // A name of exactly 56 characters fills the field and leaves no zero at its end; the skipped
    // entries test uses this.
    e.resize(56, '\0');
    PutLong(e, pos);
    PutLong(e, len);
    return e;
}

TEST_F(FilesTest, MalformedPacksAreFatalWithTheirProblem) {
    Start();
    struct Case {
        const char* what;
        // The directory past the end misses by one byte: it would run from 12 to 76, but the image
        // has 12 + 63 = 75.
        std::string image;
        // The file count is the directory length divided by 64, taken as unsigned: -64 becomes
        // 4294967232, which gives 67108863 files.
        std::string message;  // after the path
    } cases[] = {
        {"short", "PAC", " is not a packfile"},
        {"bad id", "KCAP" + std::string(8, '\0'), " is not a packfile"},
        {"too many files", RawPack(12, 2049 * 64, ""), " has 2049 files"},
        {"negative length", RawPack(12, -64, ""), " has 67108863 files"},
        {"directory past the end", RawPack(12, 64, std::string(63, '\0')),
         " has its directory outside the file (offset 12)"},
        {"negative offset", RawPack(-4, 64, std::string(64, '\0')), " has its directory outside the file (offset -4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = base + "/bad.pak";
        WriteFile(path, c.image);
        try {
            FS_OpenPack(path.c_str());
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.message, path + c.message);
        }
    }
    // A pack that is not there is no error at this level, and the caller decides. For a pack named
    // with -path it is fatal.
    EXPECT_EQ(FS_OpenPack((base + "/missing.pak").c_str()), nullptr);
}

TEST_F(FilesTest, PackEntriesOutsideTheFileAreSkipped) {
    std::string data = "0123456789";
    // 12 + 10 + 448 = 470. The entry past_end begins at 12 and is 459 long, so it ends at 471, one
    // byte too far. at_end begins at 470 with no bytes and is still inside.
    const int32_t size = 12 + 10 + 7 * 64;  // header, data, seven entries
    std::string dir = Entry("good", 12, 10) + Entry("past_end", 12, size - 11) + Entry("negative_pos", -1, 2) +
                      Entry("negative_len", 12, -1) + Entry("huge", 0x7fffffff, 0x7fffffff) +
                      Entry(std::string(56, 'n'), 12, 4) + Entry("at_end", size, 0);
    // The directory follows the header and the ten data bytes, at 12 + 10 = 22.
    WriteFile(base + "/zk1/pak0.pak", RawPack(22, static_cast<int32_t>(dir.size()), data + dir));
    Start();
    std::string out = TestEngine_Output();
    // Of the seven entries three stay: good, the long name and at_end. A bad entry costs only
    // itself, and the pack remains usable.
    EXPECT_NE(out.find("Added packfile " + base + "/zk1/pak0.pak (3 files)"), std::string::npos);
    EXPECT_NE(out.find("\"past_end\" lies outside the pack, skipped"), std::string::npos);
    EXPECT_EQ(FindByStream("good"), "0123456789");
    EXPECT_EQ(FindByStream("past_end"), "<missing>");
    // Position and length are each the largest 32-bit value, so their sum does not fit in 32 bits.
    // The entry has to be skipped all the same.
    EXPECT_EQ(FindByStream("huge"), "<missing>");
    EXPECT_EQ(FindByStream(std::string(55, 'n').c_str()), "0123");  // cut to 55 characters
    EXPECT_EQ(FindByStream("at_end"), "");
}

TEST_F(FilesTest, AReplacedPackIsNotReadWithItsOldDirectory) {
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"a", "aaaa"}}));
    Start();
    // The old entry says 4 bytes at 12, and the new file of 78 bytes still has them: "aa" and the
    // first two bytes of its directory. The range alone would not show the change, so the look-up
    // has to notice that the pack itself is another one.
    WriteFile(base + "/zk1/pak0.pak", MakePack({{"a", "aa"}}));  // shorter now
    int handle;
    EXPECT_EQ(FS_OpenHandle("a", &handle), -1);
    EXPECT_EQ(FindByStream("a"), "<missing>");
    EXPECT_NE(TestEngine_Output().find("changed since it was added"), std::string::npos);
}

}  // namespace
