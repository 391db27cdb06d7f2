// Runs vrenk-pak and vrenk-wad on temporary files: packs round-trip through
// create, list and extract, extraction stays inside its directory, output is
// deterministic, and the engine reads what the tools write.
#include "common/common.h"
#include "console/console.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The status is the tool's exit code, or -1 when the shell could not be started or did not exit
// normally, so -1 never equals a status the tests expect.
struct ToolRun {
    int status;
    std::string out;  // standard output and standard error
};

// Wraps an argument in single quotes for the shell. A quote inside closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '' and still
// arrives as an argument.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Builds one shell command from quoted words, reads its output to the end and then collects the
// exit status. Pak and Wad differ in the program they pass here.
ToolRun Tool(const char* tool, const std::vector<std::string>& args) {
    std::string cmd = Quote(tool);
    for (const std::string& a : args) cmd += " " + Quote(a);
    // popen captures standard output alone, so error messages are joined to it here. This part
    // stays outside Quote because the shell has to interpret it.
    cmd += " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Closed after the read loop has seen the end of the output: pclose waits for the child, and a
    // child still writing to a pipe closed too early could be killed by it.
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ToolRun Pak(const std::vector<std::string>& args) { return Tool(VRENK_PAK_TOOL, args); }
ToolRun Wad(const std::vector<std::string>& args) { return Tool(VRENK_WAD_TOOL, args); }

// Creates missing parent directories and replaces an existing file. The stream is a temporary
// destroyed at the end of its statement, so the bytes are written out before a tool is started on
// the file.
void WriteFile(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Appends the four bytes of v in the byte order of the machine running the test.
void PutLong(std::string& out, int32_t v) {
    char b[4];
    memcpy(b, &v, 4);
    out.append(b, 4);
}

// A pack with one entry named `name`, written by hand.
std::string HandPack(const std::string& name, const std::string& body) {
    std::string out = "PACK";
    // The header is 12 bytes: the magic, the directory's position and its length. With the body
    // "gotcha" the directory starts at 12 + 6 = 18 and is one 64-byte entry long.
    PutLong(out, static_cast<int32_t>(12 + body.size()));
    PutLong(out, 64);
    out += body;
    std::string field = name;
    // Pads the name with zeros to its fixed 56 bytes, so the entry comes to 56 + 4 + 4 = 64. A
    // longer name would be cut here.
    field.resize(56, '\0');
    out += field;
    // The entry's position: the body follows the 12-byte header directly.
    PutLong(out, 12);
    PutLong(out, static_cast<int32_t>(body.size()));
    return out;
}

// Width and height, then one byte per pixel holding the pixel's own index, so a test can tell
// where a byte came from. Picture(3, 2) is 8 + 6 = 14 bytes and ends in 5.
std::string Picture(int32_t w, int32_t h) {
    std::string p;
    PutLong(p, w);
    PutLong(p, h);
    for (int i = 0; i < w * h; ++i) p += static_cast<char>(i);
    return p;
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override { dir = TestEngine_TempDir(); }
    // Runs after a failed ASSERT too, and after tests that never started the engine.
    void TearDown() override { TestEngine_Stop(); }
    std::string dir;
};

TEST_F(ToolsTest, PackRoundTripAndTheEngineReadsIt) {
    WriteFile(dir + "/src/maps/start.bsp", "a map");
    WriteFile(dir + "/src/progs.dat", "a program");
    WriteFile(dir + "/src/sound/b.wav", "bbb");
    WriteFile(dir + "/src/sound/a.wav", "aa");
    std::string pak = dir + "/game/zk1/pak0.pak";
    fs::create_directories(dir + "/game/zk1");

    // Named files keep the order of the arguments, while the directory "sound" expands in name
    // order: the listing expects a.wav before b.wav although b.wav was written first.
    ToolRun create = Pak({"create", pak, "-C", dir + "/src", "progs.dat", "maps/start.bsp", "sound"});
    ASSERT_EQ(create.status, 0) << create.out;
    // No temporary file may be left beside the finished pack.
    EXPECT_FALSE(fs::exists(pak + ".tmp"));

    ToolRun list = Pak({"list", pak});
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_EQ(list.out,
              "         9  progs.dat\n"
              "         5  maps/start.bsp\n"
              "         2  sound/a.wav\n"
              "         3  sound/b.wav\n");

    ToolRun extract = Pak({"extract", pak, "-C", dir + "/out"});
    ASSERT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(ReadFile(dir + "/out/maps/start.bsp"), "a map");
    EXPECT_EQ(ReadFile(dir + "/out/sound/b.wav"), "bbb");

    // The same inputs give the same bytes.
    std::string again = dir + "/again.pak";
    // The second pack goes to another path, so the comparison also shows that the output's name
    // does not get into its bytes.
    ASSERT_EQ(Pak({"create", again, "-C", dir + "/src", "progs.dat", "maps/start.bsp", "sound"}).status, 0);
    EXPECT_EQ(ReadFile(pak), ReadFile(again));

    TestEngine_Start();
    COM_Startup((dir + "/game").c_str());
    uint8_t* data = FS_LoadToHunk("sound/a.wav");
    ASSERT_NE(data, nullptr);
    // The string is built up to the first zero byte, so this also needs a zero after the file's
    // two bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "aa");
    EXPECT_NE(TestEngine_Output().find("(4 files)"), std::string::npos);
}

TEST_F(ToolsTest, PackCreateRefusesBadInput) {
    WriteFile(dir + "/src/ok.txt", "ok");
    // One character over the limit: 55 characters and a terminating zero fill the 56-byte name
    // field.
    WriteFile(dir + "/src/" + std::string(56, 'n'), "long");
    WriteFile(dir + "/outside.txt", "x");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* message;
    } cases[] = {
        {"parent", {"../outside.txt"}, "'..' in name"},
        {"absolute", {dir + "/outside.txt"}, "absolute path"},
        {"too long", {std::string(56, 'n')}, "longer than 55 characters"},
        {"twice", {"ok.txt", "./ok.txt"}, "given twice"},
        {"missing", {"nothing.txt"}, "nothing.txt does not exist"},
        {"not a file", {"fifo"}, "fifo is not a regular file"},
    };
    // Made before the loop because the last case names it. Opening a FIFO for reading waits for a
    // writer, so a tool that opened it before looking at its type would hang.
    ASSERT_EQ(mkfifo((dir + "/src/fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"create", dir + "/bad.pak", "-C", dir + "/src"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        ToolRun r = Pak(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The cases share this output path, so a pack left by one of them would fail the later
        // ones as well.
        EXPECT_FALSE(fs::exists(dir + "/bad.pak"));
    }
    // An unknown command exits with 2, unlike the 1 for input that was refused.
    EXPECT_EQ(Pak({"frobnicate", "x"}).status, 2);
}

TEST_F(ToolsTest, ExtractionStaysInsideTheTarget) {
    // From the target directory, the two parent cases and the absolute one would all write
    // escaped.txt into the test's directory, which is checked once after the loop. A backslash is
    // an ordinary file name character on POSIX, so that case would show up inside the target
    // instead.
    struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"parent", "../escaped.txt"},
        {"nested parent", "a/../../escaped.txt"},
        {"absolute", dir + "/escaped.txt"},
        {"backslash", "..\\escaped.txt"},
        {"empty", ""},
    };
    fs::create_directories(dir + "/target");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir + "/evil.pak", HandPack(c.name, "gotcha"));
        ToolRun r = Pak({"extract", dir + "/evil.pak", "-C", dir + "/target"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("refusing to extract"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir + "/escaped.txt"));
    // Also shows that the nested case did not leave its directory "a" behind. The check has to
    // come before the link is made, which would itself make the target non-empty.
    EXPECT_TRUE(fs::is_empty(dir + "/target"));

    // Nor through a symbolic link that leads out of it.
    fs::create_directories(dir + "/elsewhere");
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/target/link");
    // This name has no '..' and no leading slash, so the text of the name gives nothing away; the
    // link on disk does.
    WriteFile(dir + "/evil.pak", HandPack("link/escaped.txt", "gotcha"));
    ToolRun r = Pak({"extract", dir + "/evil.pak", "-C", dir + "/target"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
}

TEST_F(ToolsTest, ListReportsMalformedPacks) {
    std::string bad = HandPack("file", "body");
    int32_t far = 1000;  // the entry's position, past the end
    // Byte 72: past the 12-byte header, the 4-byte body and the entry's 56-byte name. The length
    // after it stays 4, so the position alone is wrong.
    memcpy(bad.data() + 12 + 4 + 56, &far, 4);
    WriteFile(dir + "/bad.pak", bad);
    ToolRun r = Pak({"list", dir + "/bad.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"file\" lies outside the file"), std::string::npos) << r.out;

    // Exactly as long as a pack header, so the wrong magic is what gets it refused and not its
    // size.
    WriteFile(dir + "/notpak.pak", "WAD2xxxxxxxx");
    r = Pak({"list", dir + "/notpak.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is not a packfile"), std::string::npos);
}

TEST_F(ToolsTest, WadBuildsWhatTheEngineLoads) {
    WriteFile(dir + "/pics/ammo.lmp", Picture(3, 2));
    // Raw bytes without a width and height, which is why this lump is given the type D explicitly.
    WriteFile(dir + "/pics/conchars.raw", std::string(16384, '\x05'));
    std::string wad = dir + "/game/zk1/gfx.wad";
    fs::create_directories(dir + "/game/zk1");
    // Three ways to give a type: none, which yields 'B', a letter after the colon, and a decimal
    // number.
    ToolRun r = Wad({wad, "SB_AMMO=" + dir + "/pics/ammo.lmp", "conchars=" + dir + "/pics/conchars.raw:D",
                 "code=" + dir + "/pics/ammo.lmp:66"});
    ASSERT_EQ(r.status, 0) << r.out;

    std::string again = dir + "/again.wad";
    ASSERT_EQ(Wad({again, "SB_AMMO=" + dir + "/pics/ammo.lmp", "conchars=" + dir + "/pics/conchars.raw:D",
                   "code=" + dir + "/pics/ammo.lmp:66"})
                  .status,
              0);
    EXPECT_EQ(ReadFile(wad), ReadFile(again));

    TestEngine_Start();
    COM_Startup((dir + "/game").c_str());
    W_LoadWadFile("gfx.wad");
    // The lump was added as SB_AMMO and is looked up in lower case; conchars below goes the other
    // way.
    WadLumpInfo* ammo = W_GetLumpinfo("sb_ammo");
    EXPECT_EQ(ammo->type, 'B');
    EXPECT_EQ(ammo->size, 14);
    EXPECT_EQ(ammo->filepos % 4, 0);
    uint8_t* pic = static_cast<uint8_t*>(W_LumpByName("sb_ammo"));
    EXPECT_EQ(LE_ReadLong(pic), 3);
    EXPECT_EQ(pic[8 + 5], 5);
    WadLumpInfo* chars = W_GetLumpinfo("CONCHARS");
    EXPECT_EQ(chars->type, 'D');
    EXPECT_EQ(chars->size, 16384);
    // The 14-byte picture is not a multiple of four, so a lump placed right behind it would not be
    // aligned.
    EXPECT_EQ(chars->filepos % 4, 0);
    EXPECT_EQ(W_GetLumpinfo("code")->type, 66);

    // An archive with no lumps is valid too.
    ASSERT_EQ(Wad({dir + "/game/zk1/empty.wad"}).status, 0);
    W_LoadWadFile("empty.wad");
}

TEST_F(ToolsTest, WadRefusesBadInput) {
    // The header promises 3 x 2 pixels, 14 bytes in all, but the file stops after 12.
    WriteFile(dir + "/short.lmp", Picture(3, 2).substr(0, 12));
    WriteFile(dir + "/ok.lmp", Picture(1, 1));
    // The long name has 17 letters, one over the limit. In the "twice" case the names differ in
    // case alone and still count as the same lump.
    struct Case {
        const char* what;
        std::vector<std::string> lumps;
        const char* message;
    } cases[] = {
        {"picture size", {"pic=" + dir + "/short.lmp"}, "is not a picture"},
        {"long name", {"abcdefghijklmnopq=" + dir + "/ok.lmp"}, "longer than 16"},
        {"twice", {"pic=" + dir + "/ok.lmp", "PIC=" + dir + "/ok.lmp"}, "given twice"},
        {"no file", {"pic=" + dir + "/none.lmp"}, "cannot read"},
        {"no equals", {"pic"}, "expected name=file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {dir + "/bad.wad"};
        args.insert(args.end(), c.lumps.begin(), c.lumps.end());
        ToolRun r = Wad(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir + "/bad.wad"));
    }
}

}  // namespace
