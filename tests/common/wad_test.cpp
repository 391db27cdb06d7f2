// Tests of the WAD readers: the graphics WAD2 (look-up by cleaned name, picture
// sizes, malformed directories) and WAD3 texture archives (conversion to RGBA,
// masked textures, replacement by later archives, malformed lumps).
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds WAD and pack images as byte strings, writes them under a temporary game directory and
// loads them through the engine's W_ functions. PutLong and MakeWad assemble the archives, while
// Picture and Texture supply the lump bodies. A test that needs files writes them first, then
// calls Start, loads the archive and looks up its lumps. The two readers fail differently: a bad
// graphics WAD throws FatalError, while a bad texture archive prints a message and leaves the
// engine running. The captured engine output and the image_width and image_height globals are
// shared state that the checks read after a call.
void PutLong(std::string& out, int32_t v) {
    char b[4];
    memcpy(b, &v, 4);
    out.append(b, 4);
}

// One directory entry and its bytes. The name goes into the directory exactly as given, so a test
// can make its case differ from the name stored inside a texture lump.
struct Lump {
    std::string name;
    char type;
    std::string data;
};

// A WAD image with the given id; the directory follows the lumps.
std::string MakeWad(const char* id, const std::vector<Lump>& lumps) {
    std::string data, dir;
    // Lumps start right behind the 12-byte header: a 4-byte id, the lump count and the directory
    // offset. After the loop pos is the end of the last lump, which is where the directory begins.
    int32_t pos = 12;
    for (const Lump& l : lumps) {
        PutLong(dir, pos);
        PutLong(dir, static_cast<int32_t>(l.data.size()));
        PutLong(dir, static_cast<int32_t>(l.data.size()));
        dir += l.type;
        dir += std::string(3, '\0');
        std::string name = l.name;
        // The name field is exactly 16 bytes: shorter names are padded with zeros, longer ones are
        // cut, and a 16-character name has no terminator.
        name.resize(16, '\0');
        dir += name;
        data += l.data;
        pos += static_cast<int32_t>(l.data.size());
    }
    std::string out = id;
    PutLong(out, static_cast<int32_t>(lumps.size()));
    PutLong(out, pos);
    return out + data + dir;
}

// pixel_bytes is independent of w and h, so a test can claim one size and store another.
// Picture(3, 2, 6) is a consistent 14-byte lump; Picture(3, 3, 6) lacks three pixels.
std::string Picture(int32_t w, int32_t h, int pixel_bytes) {
    std::string p;
    PutLong(p, w);
    PutLong(p, h);
    return p + std::string(static_cast<size_t>(pixel_bytes), '\x07');
}

// A WAD3 texture lump of w x h with all four mip levels and a palette where
// entry i is (i, 255 - i, i / 2).
std::string Texture(const std::string& name, int32_t w, int32_t h, const std::vector<uint8_t>& pixels) {
    std::string t = name;
    t.resize(16, '\0');
    PutLong(t, w);
    PutLong(t, h);
    // 40 is the texture header: 16 name bytes, width, height and four level offsets. A 4 x 4
    // texture gets offsets 40, 56, 60 and 61; its last level is empty because 4 >> 3 is 0.
    int32_t offset = 40;
    for (int level = 0; level < 4; ++level) {
        PutLong(t, offset);
        offset += (w >> level) * (h >> level);
    }
    t.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    // Callers pass only level 0; this fills the smaller levels with zeros so that the palette
    // lands where the offsets imply.
    t.resize(static_cast<size_t>(offset), '\0');
    // The explicit length keeps the leading zero byte, which would otherwise end the literal. The
    // two bytes read as 256 in little-endian order.
    t += std::string("\x00\x01", 2);  // colour count
    for (int i = 0; i < 256; ++i) {
        t += static_cast<char>(i);
        t += static_cast<char>(255 - i);
        t += static_cast<char>(i / 2);
    }
    return t;
}

// The temporary stream is destroyed at the end of its statement, so the file is closed before the
// engine opens it.
void WriteFile(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

// SetUp only prepares the directory and leaves the engine stopped, so files can be in place before
// Start runs. TearDown also runs after a test that never called Start, so both of its calls have
// to cope with that.
class WadTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = TestEngine_TempDir();
        fs::create_directories(base + "/zk1");
    }
    void TearDown() override {
        W_FreeTextureWads();
        TestEngine_Stop();
    }
    void Start() {
        TestEngine_Start();
        COM_Startup(base.c_str());
        // Drops texture archives loaded up to this point, so look-ups see only what the test loads
        // itself.
        W_FreeTextureWads();
        // Several tests compare the whole captured output, so messages from start-up must not
        // remain in it.
        TestEngine_ClearOutput();
    }
    std::string base;
};

// ---------------------------------------------------------------------------
// WAD2
// ---------------------------------------------------------------------------

TEST_F(WadTest, LumpsAreFoundByCleanedName) {
    WriteFile(base + "/zk1/gfx.wad", MakeWad("WAD2", {{"CONCHARS", 'D', std::string(16384, '\x01')},
                                                       {"Sb_Ammo", 'B', Picture(3, 2, 6)},
                                                       {"exactly16chars!!", 'B', Picture(0, 0, 0)}}));
    Start();
    W_LoadWadFile("gfx.wad");
    WadLumpInfo* info = W_GetLumpinfo("conchars");
    // Takes eight characters by length, so the check does not rely on a terminator.
    EXPECT_EQ(std::string(info->name, 8), "conchars");
    EXPECT_EQ(info->size, 16384);
    EXPECT_EQ(info->type, 'D');
    EXPECT_EQ(W_GetLumpinfo("CONCHARS"), info);
    EXPECT_EQ(static_cast<uint8_t*>(W_LumpByName("conchars"))[16383], 1);

    uint8_t* pic = static_cast<uint8_t*>(W_LumpByName("SB_AMMO"));
    EXPECT_EQ(LE_ReadLong(pic), 3);
    EXPECT_EQ(LE_ReadLong(pic + 4), 2);
    // Skips the 8 bytes of width and height and reads the last of the 3 * 2 = 6 pixels.
    EXPECT_EQ(pic[8 + 5], 7);
    // A name that fills all 16 bytes must be found without a terminator. Its 0 x 0 picture
    // consists of the two size fields alone, hence 8 bytes.
    EXPECT_EQ(W_GetLumpinfo("EXACTLY16CHARS!!")->size, 8);

    // A missing graphics lump is fatal, unlike a missing texture, for which W_GetTexture returns
    // null.
    try {
        W_GetLumpinfo("missing");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "W_GetLumpinfo: missing not found");
    }
}

TEST_F(WadTest, CleanupNameLowersAndPads) {
    // The buffer starts uninitialised and all 16 bytes are compared, so the padding must really be
    // written: 7 letters and 9 zeros.
    char out[WAD_NAME];
    W_CleanupName("AbC_{Z}", out);
    EXPECT_EQ(std::string(out, WAD_NAME), std::string("abc_{z}") + std::string(9, '\0'));
    // 20 letters are cut to 16, which leaves no room for a terminator.
    W_CleanupName("ABCDEFGHIJKLMNOPQRST", out);
    EXPECT_EQ(std::string(out, WAD_NAME), "abcdefghijklmnop");
}

TEST_F(WadTest, MalformedGraphicsWadsAreFatal) {
    auto header = [](int32_t count, int32_t ofs) {
        std::string out = "WAD2";
        PutLong(out, count);
        PutLong(out, ofs);
        return out;
    };
    // Builds a valid header and one directory entry whose position, sizes and type are free to
    // disagree with the data actually stored.
    auto with_entry = [](int32_t pos, int32_t disksize, int32_t size, char type, const std::string& data) {
        std::string out = "WAD2";
        PutLong(out, 1);
        PutLong(out, static_cast<int32_t>(12 + data.size()));
        out += data;
        PutLong(out, pos);
        PutLong(out, disksize);
        PutLong(out, size);
        out += type;
        out += std::string(3, '\0');
        out += std::string("lump") + std::string(12, '\0');
        return out;
    };
    // Several cases sit on a boundary. Two directory entries need 64 bytes but only 40 follow the
    // header. The lump past the end stops at 12 + 37 = 49 in a 48-byte file. The huge disksize
    // would overflow a 32-bit sum with the position. 65536 x 65536 wraps to 0 in 32 bits, and -1 x
    // 1 gives a needed size of 7, so a plain comparison with the 8-byte lump would accept both.
    struct Case {
        const char* what;
        std::string image;
        const char* message;
    } cases[] = {
        {"wrong id", MakeWad("WAD3", {}), "Wad file gfx.wad doesn't have WAD2 id\n"},
        {"tiny", "WA", "Wad file gfx.wad doesn't have WAD2 id\n"},
        {"short header", header(1, 12).substr(0, 7), "W_LoadWadFile: gfx.wad is too short"},
        {"directory past end", header(2, 12) + std::string(40, '\0'),
         "W_LoadWadFile: gfx.wad has a bad lump directory (2 lumps at 12)"},
        {"negative count", header(-1, 12), "W_LoadWadFile: gfx.wad has a bad lump directory (-1 lumps at 12)"},
        {"negative offset", header(0, -1), "W_LoadWadFile: gfx.wad has a bad lump directory (0 lumps at -1)"},
        {"lump past end", with_entry(12, 37, 37, 'D', "1234"), "W_LoadWadFile: lump lump of gfx.wad lies outside the file"},
        {"negative position", with_entry(-1, 1, 1, 'D', "1234"), "W_LoadWadFile: lump lump of gfx.wad lies outside the file"},
        {"huge size", with_entry(12, 0x7fffffff, 4, 'D', "1234"),
         "W_LoadWadFile: lump lump of gfx.wad lies outside the file"},
        {"picture without size", with_entry(12, 4, 4, 'B', "1234"), "W_LoadWadFile: picture lump of gfx.wad is too short"},
        {"picture too big", with_entry(12, 14, 14, 'B', Picture(3, 3, 6)),
         "W_LoadWadFile: picture lump of gfx.wad has a bad size (3 x 3)"},
        {"picture overflow", with_entry(12, 8, 8, 'B', Picture(65536, 65536, 0)),
         "W_LoadWadFile: picture lump of gfx.wad has a bad size (65536 x 65536)"},
        {"negative width", with_entry(12, 8, 8, 'B', Picture(-1, 1, 0)),
         "W_LoadWadFile: picture lump of gfx.wad has a bad size (-1 x 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(base + "/zk1/gfx.wad", c.image);
        Start();
        try {
            W_LoadWadFile("gfx.wad");
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.message, c.message);
        }
        // Stops the engine so that the next case, or the missing-file check after the loop, starts
        // from a new one.
        TestEngine_Stop();
    }
    Start();
    try {
        W_LoadWadFile("nothere.wad");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "W_LoadWadFile: couldn't load nothere.wad");
    }
}

TEST_F(WadTest, ExactPictureSizeIsAccepted) {
    // The picture needs 8 + 4 * 4 = 24 bytes and has exactly that, the smallest size to pass. The
    // 3-byte raw lump shows that the picture size check does not apply to type 'D'.
    WriteFile(base + "/zk1/gfx.wad", MakeWad("WAD2", {{"pic", 'B', Picture(4, 4, 16)}, {"raw", 'D', "xyz"}}));
    Start();
    W_LoadWadFile("gfx.wad");
    EXPECT_EQ(W_GetLumpinfo("pic")->disksize, 24);
}

// ---------------------------------------------------------------------------
// WAD3
// ---------------------------------------------------------------------------

std::vector<uint8_t> Pixels(int n, uint8_t first) {
    std::vector<uint8_t> p(static_cast<size_t>(n));
    // Values wrap modulo 256, so a run that starts at 250 continues with 0 after 255.
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return p;
}

TEST_F(WadTest, TexturesBecomeRgbaAndMaskedOnesGetTransparency) {
    std::vector<uint8_t> px = Pixels(16, 250);  // 250..255, then 0..9
    // Both lumps hold the same pixels, so any difference in the results comes from the leading
    // brace in the name.
    WriteFile(base + "/zk1/textures/a.wad",
              MakeWad("WAD3", {{"{FENCE", 'C', Texture("{fence", 4, 4, px)}, {"fence", 'C', Texture("fence", 4, 4, px)}}));
    Start();
    W_LoadTextureWadFile("textures/a.wad", true);
    EXPECT_EQ(TestEngine_Output(), "");

    uint8_t* masked = W_GetTexture("{fence");
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(image_width, 4);
    EXPECT_EQ(image_height, 4);
    const uint8_t* p5 = masked + 5 * 4;  // index 255
    // The OR is zero only if all four bytes are: index 255 loses its colour as well as its alpha.
    EXPECT_EQ(p5[0] | p5[1] | p5[2] | p5[3], 0);
    const uint8_t* p0 = masked;  // index 250
    EXPECT_EQ(p0[0], 250);
    EXPECT_EQ(p0[1], 5);
    EXPECT_EQ(p0[2], 125);
    EXPECT_EQ(p0[3], 255);
    // The caller owns the buffer W_GetTexture returns and releases it with free.
    free(masked);

    uint8_t* plain = W_GetTexture("FENCE");
    ASSERT_NE(plain, nullptr);
    // Without the brace, index 255 is an ordinary opaque colour taken from the palette.
    EXPECT_EQ(plain[5 * 4 + 0], 255);
    EXPECT_EQ(plain[5 * 4 + 1], 0);
    EXPECT_EQ(plain[5 * 4 + 3], 255);
    free(plain);

    EXPECT_EQ(W_GetTexture("nothing"), nullptr);
    // A failed look-up resets the size globals, which still held 4 x 4 from the textures before.
    EXPECT_EQ(image_width, 0);
    EXPECT_EQ(image_height, 0);
}

TEST_F(WadTest, TheArchiveLoadedLastWins) {
    // The palette's red value equals the index, so the first byte of a converted texture tells
    // which archive it came from: 1 for the first, 9 for the second.
    WriteFile(base + "/zk1/one.wad", MakeWad("WAD3", {{"brick", 'C', Texture("brick", 2, 2, Pixels(4, 1))},
                                                     {"only1", 'C', Texture("only1", 2, 2, Pixels(4, 1))}}));
    WriteFile(base + "/zk1/two.wad", MakeWad("WAD3", {{"BRICK", 'C', Texture("brick", 2, 2, Pixels(4, 9))}}));
    Start();
    W_LoadTextureWadFile("one.wad", true);
    W_LoadTextureWadFile("two.wad", true);
    uint8_t* brick = W_GetTexture("brick");
    ASSERT_NE(brick, nullptr);
    EXPECT_EQ(brick[0], 9);
    free(brick);
    uint8_t* only = W_GetTexture("only1");  // the first archive still serves its other textures
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only[0], 1);
    free(only);
}

TEST_F(WadTest, ArchivesInsidePacksAreReadFromTheirOffset) {
    std::string wad = MakeWad("WAD3", {{"inpack", 'C', Texture("inpack", 2, 2, Pixels(4, 40))}});
    std::string pack = "PACK";
    // The pack's directory follows its 12-byte header and the WAD. Offsets inside the WAD count
    // from the WAD's own start, so its first lump, at 12, lies at byte 24 of the pack.
    PutLong(pack, static_cast<int32_t>(12 + wad.size()));
    // Directory length in bytes: one entry of a 56-byte name, a position and a size.
    PutLong(pack, 64);
    pack += wad;
    std::string name = "textures/p.wad";
    name.resize(56, '\0');
    pack += name;
    PutLong(pack, 12);
    PutLong(pack, static_cast<int32_t>(wad.size()));
    WriteFile(base + "/zk1/pak0.pak", pack);
    Start();
    W_LoadTextureWadFile("textures/p.wad", true);
    uint8_t* t = W_GetTexture("inpack");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 40);
    free(t);
}

TEST_F(WadTest, RefusedTextureArchivesOnlyPrint) {
    auto header = [](const char* id, int32_t count, int32_t ofs) {
        std::string out = id;
        PutLong(out, count);
        PutLong(out, ofs);
        return out;
    };
    // The cases fail at successive steps of loading. A table at 1000 fails on the seek, while one
    // at 12 with 40 of its 64 bytes fails on the read. The count of 16385 is reported even though
    // the file has no table at all.
    struct Case {
        const char* what;
        std::string image;
        const char* message;
    } cases[] = {
        {"short", "WAD3", "W_LoadTextureWadFile: unable to read wad header"},
        {"wrong id", header("WAD2", 1, 12), "W_LoadTextureWadFile: Wad file bad.wad doesn't have WAD3 id\n"},
        {"no lumps", header("WAD3", 0, 12), "W_LoadTextureWadFile: invalid number of lumps (0)\n"},
        {"too many lumps", header("WAD3", 16385, 12), "W_LoadTextureWadFile: invalid number of lumps (16385)\n"},
        {"table past end", header("WAD3", 2, 12) + std::string(40, '\0'), "W_LoadTextureWadFile: unable to read lump table"},
        {"table offset", header("WAD3", 1, 1000), "W_LoadTextureWadFile: unable to seek to lump table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(base + "/zk1/bad.wad", c.image);
        Start();
        W_LoadTextureWadFile("bad.wad", true);
        EXPECT_EQ(TestEngine_Output(), c.message);
        TestEngine_Stop();
    }
    Start();
    // The second argument decides whether a missing file is reported; with false the call stays
    // silent.
    W_LoadTextureWadFile("absent.wad", false);
    EXPECT_EQ(TestEngine_Output(), "");
    W_LoadTextureWadFile("absent.wad", true);
    EXPECT_EQ(TestEngine_Output(), "W_LoadTextureWadFile: couldn't find absent.wad\n");
}

TEST_F(WadTest, CorruptTexturesAreRefused) {
    std::string good = Texture("t", 4, 4, Pixels(16, 0));
    // Overwrites one 4-byte header field in a copy of the good lump: 16 is the width, 20 the
    // height, and 24 to 36 the four level offsets.
    auto patch = [&](int at, int32_t value) {
        std::string t = good;
        memcpy(t.data() + at, &value, 4);
        return t;
    };
    // The good lump is 831 bytes long: 61 up to the end of the levels, 2 for the colour count and
    // 768 for the palette. Level 0 moved to 823 would need 16 bytes where 8 remain, and offset 8
    // would read the header as pixels. Dropping a single byte is enough to cut the palette.
    struct Case {
        const char* what;
        std::string lump;
    } cases[] = {
        {"short lump", good.substr(0, 30)},
        {"zero width", patch(16, 0)},
        {"negative height", patch(20, -4)},
        {"overflowing size", patch(16, 65536)},
        {"huge size", patch(20, 0x7fffffff)},
        {"level 0 past the end", patch(24, static_cast<int32_t>(good.size()) - 8)},
        {"level 0 inside the header", patch(24, 8)},
        {"level 3 past the end", patch(36, static_cast<int32_t>(good.size()) + 1)},
        {"palette past the end", good.substr(0, good.size() - 1)},
    };
    std::vector<Lump> lumps;
    // The number in each lump name is the case's index, which the look-up loop uses to pair a
    // result with its trace.
    for (size_t i = 0; i < std::size(cases); ++i) lumps.push_back({"bad" + std::to_string(i), 'C', cases[i].lump});
    lumps.push_back({"good", 'C', good});
    WriteFile(base + "/zk1/t.wad", MakeWad("WAD3", lumps));
    Start();
    W_LoadTextureWadFile("t.wad", true);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Cleared for each case because the corruption is reported at look-up, and the comparison
        // expects exactly one message.
        TestEngine_ClearOutput();
        EXPECT_EQ(W_GetTexture(("bad" + std::to_string(i)).c_str()), nullptr);
        EXPECT_EQ(TestEngine_Output(), "W_GetTexture: corrupt WAD3 file");
        EXPECT_EQ(image_width, 0);
    }
    // The refused lumps must not spoil the rest of the archive: the intact texture still converts.
    uint8_t* t = W_GetTexture("good");
    EXPECT_NE(t, nullptr);
    free(t);
}

TEST_F(WadTest, TextureLumpsOutsideTheArchiveAreDropped) {
    std::string wad = MakeWad("WAD3", {{"inside", 'C', Texture("inside", 2, 2, Pixels(4, 0))},
                                       {"outside", 'C', Texture("outside", 2, 2, Pixels(4, 0))}});
    // Point the second entry's position past the end of the file.
    int32_t dirofs = LE_ReadLong(wad.data() + 8);
    // A position equal to the file size is the first one outside, so any lump with data there runs
    // past the end.
    int32_t far = static_cast<int32_t>(wad.size());
    // Directory entries are 32 bytes and begin with the position, so this changes only where the
    // second lump is said to start.
    memcpy(wad.data() + dirofs + 32, &far, 4);
    WriteFile(base + "/zk1/o.wad", wad);
    Start();
    W_LoadTextureWadFile("o.wad", true);
    uint8_t* t = W_GetTexture("inside");
    EXPECT_NE(t, nullptr);
    free(t);
    EXPECT_EQ(W_GetTexture("outside"), nullptr);
}

}  // namespace
