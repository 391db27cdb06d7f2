// Runs vrenk-art on the repository's content/ and reads what it writes back
// through the engine: the pack through the file system, gfx.wad through the WAD
// reader, and every picture, sound and model with the sizes the engine expects.
#include "common/common.h"
#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunArt(const std::string& pak, const std::string& extra = "") {
    std::string cmd = std::string("'") + VRENK_ART_TOOL + "' '" + VRENK_CONTENT_DIR + "' '" + pak + "' " + extra + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) fputs(buf, stderr);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One tool run for the whole suite; each test starts the engine on its output.
class ArtTest : public ::testing::Test {
protected:
    // The game directory is a fresh one around the build's own pack, so tests
    // may add files (a compiled map) without touching the build.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vrenk-art-XXXXXX";
        base_ = mkdtemp(pattern);
        fs::create_directories(base_ + "/game/zk1");
        std::error_code ec;
        fs::copy_file(VRENK_GAME_PAK, base_ + "/game/zk1/pak0.pak", ec);
        if (!ec) fs::copy_file(VRENK_MAP_WAD, base_ + "/map.wad", ec);
        status_ = ec ? -1 : 0;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    void SetUp() override {
        ASSERT_EQ(status_, 0);
        TestEngine_Start();
        COM_Startup((base_ + "/game").c_str());
    }
    void TearDown() override { TestEngine_Stop(); }

    // A file through the engine's search path; empty when missing.
    static std::string Load(const char* name) {
        uint8_t* data = FS_LoadToHunk(name);
        if (!data) return {};
        return std::string(reinterpret_cast<char*>(data), static_cast<size_t>(fs_filesize));
    }

    static std::string base_;
    static int status_;
};

std::string ArtTest::base_;
int ArtTest::status_ = -1;

double Brightness(const std::string& pal, int i) {
    auto c = [&](int k) { return static_cast<unsigned char>(pal[static_cast<size_t>(i * 3 + k)]); };
    return 0.3 * c(0) + 0.59 * c(1) + 0.11 * c(2);
}

TEST_F(ArtTest, PaletteRampsAndColourMap) {
    std::string pal = Load("gfx/palette.lmp");
    ASSERT_EQ(pal.size(), 768u);
    // Ramps 0-7 brighten along their 16 entries, 8-13 darken (stored reversed, so
    // the player colour translation that reverses them shows them dark to bright).
    for (int ramp = 0; ramp < 14; ++ramp) {
        double first = Brightness(pal, ramp * 16), last = Brightness(pal, ramp * 16 + 15);
        if (ramp < 8) {
            EXPECT_LT(first + 100, last) << "ramp " << ramp;
        } else {
            EXPECT_GT(first, last + 100) << "ramp " << ramp;
        }
        for (int k = 1; k < 16; ++k) {
            double prev = Brightness(pal, ramp * 16 + k - 1), cur = Brightness(pal, ramp * 16 + k);
            EXPECT_TRUE(ramp < 8 ? cur >= prev : cur <= prev) << "ramp " << ramp << " entry " << k;
        }
    }
    // Fixed effect colours: 73 is blood red, 226 and 236 are fire (red above blue).
    auto ch = [&](int i, int k) { return static_cast<unsigned char>(pal[static_cast<size_t>(i * 3 + k)]); };
    EXPECT_GT(ch(73, 0), 2 * ch(73, 1));
    EXPECT_GT(ch(226, 0), ch(226, 2) + 100);
    EXPECT_GT(ch(236, 0), ch(236, 2));

    std::string map = Load("gfx/colormap.lmp");
    ASSERT_EQ(map.size(), 64u * 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(map[32 * 256 + static_cast<size_t>(i)]), i) << "row 32 is the identity";
        for (int row = 0; row < 64; ++row) {
            int v = static_cast<unsigned char>(map[static_cast<size_t>(row * 256 + i)]);
            if (i >= 224) {
                EXPECT_EQ(v, i) << "glowing colours ignore light";
            } else {
                EXPECT_LT(v, 224) << "lit colours never turn into glowing ones";
            }
        }
    }
    // Darker rows give darker colours.
    EXPECT_LT(Brightness(pal, static_cast<unsigned char>(map[60 * 256 + 15])), Brightness(pal, 15) / 4);
}

// The 113 lumps the client needs at start-up, with the sizes the status bar and
// the 2D layer place them by.
TEST_F(ArtTest, GfxWadHoldsEveryLumpTheClientNeeds) {
    W_LoadWadFile("gfx.wad");
    std::vector<std::pair<std::string, std::pair<int, int>>> want = {
        {"disc", {24, 24}}, {"backtile", {64, 64}}, {"ram", {32, 32}}, {"net", {32, 32}}, {"turtle", {32, 32}},
        {"num_minus", {24, 24}}, {"anum_minus", {24, 24}}, {"num_colon", {24, 24}}, {"num_slash", {24, 24}},
        {"sbar", {320, 24}}, {"ibar", {320, 24}}, {"scorebar", {320, 24}},
        {"sb_shells", {24, 24}}, {"sb_nails", {24, 24}}, {"sb_rocket", {24, 24}}, {"sb_cells", {24, 24}},
        {"sb_key1", {16, 16}}, {"sb_key2", {16, 16}}, {"sb_invis", {16, 16}}, {"sb_invuln", {16, 16}},
        {"sb_suit", {16, 16}}, {"sb_quad", {16, 16}},
        {"face_invis", {24, 24}}, {"face_invul2", {24, 24}}, {"face_inv2", {24, 24}}, {"face_quad", {24, 24}}};
    for (int d = 0; d < 10; ++d) {
        want.push_back({"num_" + std::to_string(d), {24, 24}});
        want.push_back({"anum_" + std::to_string(d), {24, 24}});
    }
    for (const char* w : {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
        want.push_back({std::string("inv_") + w, {24, 16}});
        want.push_back({std::string("inv2_") + w, {24, 16}});
        for (int f = 1; f <= 5; ++f) want.push_back({"inva" + std::to_string(f) + "_" + w, {24, 16}});
    }
    for (int i = 1; i <= 3; ++i) want.push_back({"sb_armor" + std::to_string(i), {24, 24}});
    for (int i = 1; i <= 4; ++i) want.push_back({"sb_sigil" + std::to_string(i), {8, 16}});
    for (int i = 1; i <= 5; ++i) {
        want.push_back({"face" + std::to_string(i), {24, 24}});
        want.push_back({"face_p" + std::to_string(i), {24, 24}});
    }
    ASSERT_EQ(want.size(), 112u);  // with conchars, 113
    for (const auto& [name, size] : want) {
        WadLumpInfo* info = W_GetLumpinfo(name.c_str());
        ASSERT_EQ(info->type, 'B') << name;
        const uint8_t* pic = static_cast<const uint8_t*>(W_LumpByName(name.c_str()));
        EXPECT_EQ(LE_ReadLong(pic), size.first) << name;
        EXPECT_EQ(LE_ReadLong(pic + 4), size.second) << name;
        EXPECT_EQ(info->size, 8 + size.first * size.second) << name;
    }
    // No status-bar picture is all transparent.
    for (const auto& [name, size] : want) {
        const uint8_t* pic = static_cast<const uint8_t*>(W_LumpByName(name.c_str())) + 8;
        int opaque = 0;
        for (int i = 0; i < size.first * size.second; ++i) opaque += pic[i] != 255;
        EXPECT_GT(opaque, size.first * size.second / 8) << name;
    }
}

// The -hipnotic and -rogue modes load more status-bar pictures; a missing one
// would end the program, so they ship too.
TEST_F(ArtTest, GfxWadHoldsTheMissionPackLumps) {
    W_LoadWadFile("gfx.wad");
    std::vector<std::string> names = {"sb_wsuit", "sb_eshld", "r_invbar1", "r_invbar2", "r_lava", "r_superlava",
                                      "r_gren", "r_multirock", "r_plasma", "r_shield1", "r_agrav1", "r_teambord",
                                      "r_ammolava", "r_ammomulti", "r_ammoplasma"};
    for (const char* w : {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"}) {
        names.push_back(std::string("inv_") + w);
        names.push_back(std::string("inv2_") + w);
        for (int f = 1; f <= 5; ++f) names.push_back("inva" + std::to_string(f) + "_" + w);
    }
    for (const std::string& n : names) {
        WadLumpInfo* info = W_GetLumpinfo(n.c_str());
        EXPECT_EQ(info->type, 'B') << n;
        const uint8_t* pic = static_cast<const uint8_t*>(W_LumpByName(n.c_str()));
        EXPECT_EQ(info->size, 8 + LE_ReadLong(pic) * LE_ReadLong(pic + 4)) << n;
    }
    EXPECT_EQ(LE_ReadLong(static_cast<const uint8_t*>(W_LumpByName("r_invbar1"))), 320);
}

// conchars is a raw 128 x 128 lump (type 'D', no size header). Pixel 0 is
// transparent: every printable glyph has lit pixels, the alternate half is the
// same shapes in another colour, and the special codes the engine draws exist.
TEST_F(ArtTest, ConsoleFontSheet) {
    W_LoadWadFile("gfx.wad");
    WadLumpInfo* info = W_GetLumpinfo("conchars");
    EXPECT_EQ(info->type, 'D');
    ASSERT_EQ(info->size, 128 * 128);
    const uint8_t* sheet = static_cast<const uint8_t*>(W_LumpByName("conchars"));
    auto pixel = [&](int code, int x, int y) { return sheet[((code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x]; };
    auto lit = [&](int code) {
        int n = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) n += pixel(code, x, y) != 0;
        return n;
    };
    for (int c = 33; c < 127; ++c) EXPECT_GT(lit(c), 3) << "glyph " << c;
    EXPECT_EQ(lit(32), 0) << "space";
    for (int c : {10, 11, 12, 13, 16, 17, 29, 30, 31, 128, 129, 130, 131, 141}) EXPECT_GT(lit(c), 0) << "glyph " << c;
    for (int d = 18; d <= 27; ++d) EXPECT_GT(lit(d), 4) << "small digit " << d;
    // The small digits differ from one another.
    std::set<std::string> shapes;
    for (int d = 18; d <= 27; ++d) {
        std::string s;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) s += static_cast<char>(pixel(d, x, y));
        shapes.insert(s);
    }
    EXPECT_EQ(shapes.size(), 10u);
    // Alternate half: same lit pixels, different colours.
    for (int c = 32; c < 127; ++c) {
        bool same_shape = true, other_colour = false;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                same_shape &= (pixel(c, x, y) != 0) == (pixel(c + 128, x, y) != 0);
                other_colour |= pixel(c, x, y) != pixel(c + 128, x, y);
            }
        EXPECT_TRUE(same_shape) << "glyph " << c;
        if (c != 32) {
            EXPECT_TRUE(other_colour) << "glyph " << c;
        }
    }
    for (int i = 0; i < 128 * 128; ++i) ASSERT_NE(sheet[i], 255) << "the font uses 0 for its background";
}

// Every menu and screen picture: a valid lmp whose size matches its pixels.
TEST_F(ArtTest, CachedPicturesLoad) {
    std::vector<std::string> names = {"conback", "box_tl", "box_ml", "box_bl", "box_tm", "box_mm", "box_mm2",
                                      "box_bm", "box_tr", "box_mr", "box_br", "vplaque", "ttl_main", "mainmenu",
                                      "ttl_sgl", "sp_menu", "p_load", "p_save", "p_multi", "mp_menu", "bigbox",
                                      "menuplyr", "dim_ipx", "dim_tcp", "ttl_cstm", "pause", "complete", "inter",
                                      "ranking", "finale", "mech/mech3", "mech/spider3", "mech/fallen3",
                                      "mech/harv3", "mech/zepe3", "mech/herc3", "mech/mamu3", "mech/heav3"};
    for (int i = 1; i <= 6; ++i) names.push_back("menudot" + std::to_string(i));
    for (int i = 1; i <= 4; ++i) names.push_back("netmen" + std::to_string(i));
    for (int i = 0; i <= 5; ++i) names.push_back("help" + std::to_string(i));
    ASSERT_EQ(names.size(), 54u);  // the 53 menu and screen pictures and the console background
    for (const std::string& n : names) {
        std::string path = "gfx/" + n + ".lmp";
        std::string pic = Load(path.c_str());
        ASSERT_GE(pic.size(), 8u) << path;
        int w = LE_ReadLong(pic.data()), h = LE_ReadLong(pic.data() + 4);
        EXPECT_GT(w, 0) << path;
        EXPECT_GT(h, 0) << path;
        EXPECT_EQ(pic.size(), 8u + static_cast<size_t>(w) * static_cast<size_t>(h)) << path;
    }
    // Main menu: five rows 20 units apart. Text boxes: 16-unit columns, 8-unit rows.
    std::string main_menu = Load("gfx/mainmenu.lmp");
    EXPECT_EQ(LE_ReadLong(main_menu.data() + 4), 100);
    for (const char* piece : {"gfx/box_tm.lmp", "gfx/box_mm.lmp", "gfx/box_mm2.lmp", "gfx/box_bm.lmp"})
        EXPECT_EQ(LE_ReadLong(Load(piece).data()), 16) << piece;
    // The setup page recolours the player picture: it must use both colour ranges.
    std::string player = Load("gfx/menuplyr.lmp");
    bool shirt = false, pants = false;
    for (size_t i = 8; i < player.size(); ++i) {
        int v = static_cast<unsigned char>(player[i]);
        shirt |= v >= 16 && v < 32;
        pants |= v >= 96 && v < 112;
    }
    EXPECT_TRUE(shirt);
    EXPECT_TRUE(pants);
}

// What the mixer's reader takes from a WAV: walks the RIFF chunks the way the
// engine does (each search from the start of the chunk area).
struct WavInfo {
    bool ok = false;
    int format = 0, channels = 0, rate = 0, bits = 0;
    int samples = 0, loop_start = -1, loop_length = -1;
};

WavInfo ReadWav(const std::string& file) {
    WavInfo w;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") || file.compare(8, 4, "WAVE")) return w;
    auto find = [&](const char* id, size_t from) -> long {
        for (size_t at = from; at + 8 <= file.size();) {
            int32_t len = LE_ReadLong(file.data() + at + 4);
            if (len < 0 || at + 8 + static_cast<size_t>(len) > file.size()) return -1;
            if (!file.compare(at, 4, id)) return static_cast<long>(at);
            at += 8 + ((static_cast<size_t>(len) + 1) & ~size_t(1));
        }
        return -1;
    };
    long fmt = find("fmt ", 12), data = find("data", 12), cue = find("cue ", 12);
    if (fmt < 0 || data < 0) return w;
    w.format = LE_ReadShort(file.data() + fmt + 8);
    w.channels = LE_ReadShort(file.data() + fmt + 10);
    w.rate = LE_ReadLong(file.data() + fmt + 12);
    w.bits = LE_ReadShort(file.data() + fmt + 22);
    w.samples = LE_ReadLong(file.data() + data + 4) / std::max(1, w.bits / 8);
    if (cue >= 0) {
        w.loop_start = LE_ReadLong(file.data() + cue + 32);
        long list = find("LIST", static_cast<size_t>(cue));
        if (list >= 0 && !file.compare(static_cast<size_t>(list) + 28, 4, "mark"))
            w.loop_length = LE_ReadLong(file.data() + list + 24);
    }
    w.ok = true;
    return w;
}

// Every sound the engine names and the default game uses: mono PCM, 8 or 16 bit,
// and the ambient and repeating sounds carry a loop point that ends inside the data.
TEST_F(ArtTest, SoundsAreMonoPcmAndLoopsLoop) {
    const std::vector<std::string> looped = {"ambience/water1.wav", "ambience/wind2.wav", "ambience/fire1.wav",
                                             "ambience/hum1.wav", "ambience/drip1.wav", "doors/doormv1.wav",
                                             "plats/plat1.wav", "weapons/lhit.wav"};
    std::vector<std::string> names = {"misc/menu1.wav", "misc/menu2.wav", "misc/menu3.wav", "misc/talk.wav",
                                      "wizard/hit.wav", "hknight/hit.wav", "weapons/tink1.wav", "weapons/ric1.wav",
                                      "weapons/ric2.wav", "weapons/ric3.wav", "weapons/r_exp3.wav", "weapons/lstart.wav",
                                      "ambience/thunder1.wav", "ambience/thunder2.wav", "ambience/thunder3.wav",
                                      "demon/dland2.wav", "misc/h2ohit1.wav", "weapons/guncock.wav",
                                      "weapons/shotgn2.wav", "weapons/rocket1i.wav", "weapons/spike2.wav",
                                      "items/health1.wav", "items/armor1.wav", "weapons/pkup.wav", "weapons/lock4.wav",
                                      "doors/drclos4.wav", "plats/plat2.wav", "buttons/switch21.wav",
                                      "player/step1.wav", "player/pain1.wav", "player/death1.wav", "player/gib.wav",
                                      "misc/r_tele1.wav", "sentry/sight.wav", "sentry/death.wav"};
    names.insert(names.end(), looped.begin(), looped.end());
    for (const std::string& n : names) {
        std::string path = "sound/" + n;
        WavInfo w = ReadWav(Load(path.c_str()));
        ASSERT_TRUE(w.ok) << path;
        EXPECT_EQ(w.format, 1) << path;
        EXPECT_EQ(w.channels, 1) << path;
        EXPECT_TRUE(w.bits == 8 || w.bits == 16) << path;
        EXPECT_TRUE(w.rate == 11025 || w.rate == 22050) << path;
        EXPECT_GT(w.samples, w.rate / 50) << path;
        bool loops = std::find(looped.begin(), looped.end(), n) != looped.end();
        if (loops) {
            EXPECT_EQ(w.loop_start, 0) << path;
            EXPECT_EQ(w.loop_start + w.loop_length, w.samples) << path << ": the loop ends at the last sample";
        } else {
            EXPECT_EQ(w.loop_start, -1) << path;
        }
    }
    // The loop seam: the last sample leads smoothly into the first.
    std::string water = Load("sound/ambience/water1.wav");
    WavInfo w = ReadWav(water);
    size_t data = water.find("data") + 8;
    int16_t first = LE_ReadShort(water.data() + data), last = LE_ReadShort(water.data() + data + 2 * (w.samples - 1));
    EXPECT_LT(std::abs(first - last), 4000);
}

// The virtual CD's tracks: music/track02.wav on, track 1 left as the data track.
TEST_F(ArtTest, MusicTracks) {
    EXPECT_TRUE(Load("music/track01.wav").empty());
    for (int t = 2; t <= 5; ++t) {
        std::string path = "music/track0" + std::to_string(t) + ".wav";
        std::string file = Load(path.c_str());
        WavInfo w = ReadWav(file);
        ASSERT_TRUE(w.ok) << path;
        EXPECT_EQ(w.channels, 1) << path;
        EXPECT_EQ(w.rate, 22050) << path;
        EXPECT_EQ(w.bits, 16) << path;
        EXPECT_GT(w.samples, 22050 * 10) << path << ": at least ten seconds";
        // Not silent: the middle second has real signal.
        size_t data = file.find("data") + 8 + static_cast<size_t>(w.samples);
        long energy = 0;
        for (int i = 0; i < 22050; ++i) energy += std::abs(LE_ReadShort(file.data() + data + 2 * static_cast<size_t>(i)));
        EXPECT_GT(energy / 22050, 500) << path;
    }
}

// The map compiler's WAD2: miptex lumps whose sizes are multiples of 16 with all
// four levels, the special names the renderer and compiler look for, and the
// animation chains complete.
TEST_F(ArtTest, MapTextureArchive) {
    std::string wad = ReadFile(base_ + "/map.wad");
    ASSERT_GE(wad.size(), 12u);
    ASSERT_EQ(wad.substr(0, 4), "WAD2");
    int count = LE_ReadLong(wad.data() + 4), dir = LE_ReadLong(wad.data() + 8);
    ASSERT_GT(count, 20);
    ASSERT_LE(static_cast<size_t>(dir) + 32u * static_cast<size_t>(count), wad.size());
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        const char* e = wad.data() + dir + 32 * i;
        int pos = LE_ReadLong(e), size = LE_ReadLong(e + 4);
        std::string name(e + 16, strnlen(e + 16, 16));
        ASSERT_LE(static_cast<size_t>(pos) + static_cast<size_t>(size), wad.size()) << name;
        const char* mip = wad.data() + pos;
        int w = LE_ReadLong(mip + 16), h = LE_ReadLong(mip + 20);
        EXPECT_EQ(std::string(mip, strnlen(mip, 16)), name);
        EXPECT_EQ(w % 16, 0) << name;
        EXPECT_EQ(h % 16, 0) << name;
        int at = 40;
        for (int m = 0; m < 4; ++m) {
            EXPECT_EQ(LE_ReadLong(mip + 24 + 4 * m), at) << name << " level " << m;
            at += (w >> m) * (h >> m);
        }
        EXPECT_EQ(size, at) << name;
        // Only the sky uses index 0 (its clear cloud pixels); nothing uses 255.
        for (int p = 40; p < at; ++p) ASSERT_NE(static_cast<unsigned char>(mip[p]), 255) << name;
        if (name == "sky1") {
            EXPECT_EQ(w, 256);
            EXPECT_EQ(h, 128);
        }
        names.insert(name);
    }
    for (const char* n : {"stone1", "brick1", "metal1", "wood1", "ground1", "sky1", "*water1", "*slime1", "*lava1",
                          "*teleport", "door1", "light1", "+0button", "+1button", "+2button", "+3button", "+abutton",
                          "+0doorlt", "+1doorlt", "+2doorlt", "+3doorlt"})
        EXPECT_EQ(names.count(n), 1u) << n;
}

// The version-30 set, read by the engine's WAD3 reader: RGBA, and only the
// "{" texture has see-through pixels.
TEST_F(ArtTest, Wad3TexturesLoad) {
    W_LoadTextureWadFile("textures/vrenk3.wad", true);
    for (const char* name : {"hl_stone", "hl_brick", "hl_metal", "hl_wood", "hl_floor", "{hl_grate"}) {
        uint8_t* rgba = W_GetTexture(name);
        ASSERT_NE(rgba, nullptr) << name;
        int clear = 0;
        for (int i = 0; i < 64 * 64; ++i) clear += rgba[4 * i + 3] == 0;
        if (name[0] == '{') {
            EXPECT_GT(clear, 64 * 64 / 2) << name;
        } else {
            EXPECT_EQ(clear, 0) << name;
        }
        free(rgba);
    }
    W_FreeTextureWads();
}

const float kNormals[][3] = {
#define VRENK_ANORM(x, y, z) {x, y, z},
#include "anorms.def"
#undef VRENK_ANORM
};

// The one table shared by the model tools and the renderer: 162 distinct unit
// directions spread over the whole sphere.
TEST(Normals, Table) {
    ASSERT_EQ(sizeof kNormals / sizeof kNormals[0], 162u);
    double sum[3] = {0, 0, 0}, closest = -1;
    for (int i = 0; i < 162; ++i) {
        const float* a = kNormals[i];
        EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0, 1e-5) << i;
        for (int k = 0; k < 3; ++k) sum[k] += a[k];
        for (int j = i + 1; j < 162; ++j) {
            const float* b = kNormals[j];
            closest = std::max(closest, static_cast<double>(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
        }
    }
    EXPECT_LT(closest, std::cos(9.0 * 3.14159265 / 180)) << "no two directions closer than 9 degrees";
    for (double s : sum) EXPECT_NEAR(s, 0, 1e-3) << "balanced over the sphere";
}

// Every alias model and sprite goes through the engine's own loaders.
TEST_F(ArtTest, ModelsLoad) {
    Mod_Startup();
    struct Want {
        const char* name;
        int frames, skins;
    };
    const Want models[] = {
        {"progs/player.mdl", 16, 2}, {"progs/sentry.mdl", 12, 1}, {"progs/bolt.mdl", 1, 1}, {"progs/bolt2.mdl", 1, 1},
        {"progs/bolt3.mdl", 1, 1}, {"progs/v_shot.mdl", 4, 1}, {"progs/v_shot2.mdl", 4, 1}, {"progs/v_nail.mdl", 4, 1},
        {"progs/v_nail2.mdl", 4, 1}, {"progs/v_rock.mdl", 4, 1}, {"progs/v_rock2.mdl", 4, 1}, {"progs/v_light.mdl", 4, 1},
        {"progs/g_shot.mdl", 1, 1}, {"progs/g_nail.mdl", 1, 1}, {"progs/g_nail2.mdl", 1, 1}, {"progs/g_rock.mdl", 1, 1},
        {"progs/g_rock2.mdl", 1, 1}, {"progs/g_light.mdl", 1, 1}, {"progs/armor.mdl", 1, 3}, {"progs/health.mdl", 1, 1},
        {"progs/ammo.mdl", 1, 4}, {"progs/key.mdl", 1, 2}, {"progs/quaddama.mdl", 1, 1}, {"progs/invulner.mdl", 1, 1},
        {"progs/invisibl.mdl", 1, 1}, {"progs/suit.mdl", 1, 1}, {"progs/backpack.mdl", 1, 1}, {"progs/missile.mdl", 1, 1},
        {"progs/grenade.mdl", 1, 1}, {"progs/spike.mdl", 1, 1}, {"progs/s_spike.mdl", 1, 1}, {"progs/gib1.mdl", 1, 1},
        {"progs/gib2.mdl", 1, 1}, {"progs/gib3.mdl", 1, 1}, {"progs/h_player.mdl", 1, 1}, {"progs/h_sentry.mdl", 1, 1},
        {"progs/flame.mdl", 3, 1}, {"progs/flame2.mdl", 3, 1}};
    for (const Want& w : models) {
        Model* m = Mod_GetModel(w.name, true);
        ASSERT_NE(m, nullptr) << w.name;
        EXPECT_EQ(m->type, MOD_ALIAS) << w.name;
        EXPECT_EQ(m->alias_kind, ALIAS_MDL) << w.name;
        EXPECT_EQ(m->numframes, w.frames) << w.name;
        const AliasModel* am = static_cast<const AliasModel*>(Mod_Extradata(m));
        ASSERT_NE(am, nullptr) << w.name;
        EXPECT_EQ(am->numskins, w.skins) << w.name;
        EXPECT_EQ(am->numposes, w.frames) << w.name;
        EXPECT_GT(am->numtris, 0) << w.name;
        std::string file = Load(w.name);
        ASSERT_GT(file.size(), 84u) << w.name;
        EXPECT_EQ((LE_ReadLong(file.data() + 52) * LE_ReadLong(file.data() + 56)) % 4, 0) << w.name << ": skin texels";
        EXPECT_LT(m->mins[2], m->maxs[2]) << w.name;
    }
    // Rockets leave a trail, gibs bleed, pick-ups spin.
    EXPECT_EQ(Mod_GetModel("progs/missile.mdl", true)->flags & 1, 1);
    EXPECT_EQ(Mod_GetModel("progs/grenade.mdl", true)->flags & 2, 2);
    EXPECT_EQ(Mod_GetModel("progs/gib1.mdl", true)->flags & 4, 4);
    EXPECT_EQ(Mod_GetModel("progs/armor.mdl", true)->flags & 8, 8);
    EXPECT_TRUE(Mod_GetModel("progs/bolt.mdl", true)->fullbright);

    Model* beacon = Mod_GetModel("progs/beacon.md2", true);
    EXPECT_EQ(beacon->type, MOD_ALIAS);
    EXPECT_EQ(beacon->alias_kind, ALIAS_MD2);
    EXPECT_EQ(beacon->numframes, 3);
    EXPECT_FALSE(Load("progs/beacon.pcx").empty()) << "the MD2's skin image";

    Model* explosion = Mod_GetModel("progs/s_explod.spr", true);
    EXPECT_EQ(explosion->type, MOD_SPRITE);
    ASSERT_NE(explosion->sprite, nullptr);
    EXPECT_EQ(explosion->sprite->numframes, 6);
    EXPECT_EQ(explosion->sprite->maxwidth, 64);
    EXPECT_FALSE(explosion->sprite->frames[0].is_group);
    EXPECT_EQ(explosion->sprite->frames[5].frame->width, 64);
    Model* flame = Mod_GetModel("progs/s_flame.spr", true);
    EXPECT_EQ(flame->type, MOD_SPRITE);
    ASSERT_TRUE(flame->sprite->frames[0].is_group);
    EXPECT_EQ(flame->sprite->frames[0].group->numframes, 4);
    EXPECT_FLOAT_EQ(flame->sprite->frames[0].group->intervals[3], 0.4f);
}

// The two beam models of the temporary entities are 30-unit segments along x
// drawn in full-bright colours only: the plain beam a thin hot bar, the star
// beam a cold thread whose stars reach well out of it.
TEST_F(ArtTest, BeamModelsAreFullBrightSegments) {
    Mod_Startup();
    struct Want {
        const char* name;
        int first_colour, last_colour;  // the palette range of every skin texel
        float min_reach, max_reach;     // the farthest any vertex lies from the x axis
    };
    const Want beams[] = {
        {"progs/beam.mdl", 224, 239, 0.3f, 1.5f},
        {"progs/star2.mdl", 240, 247, 3.0f, 5.0f},
    };
    for (const Want& w : beams) {
        SCOPED_TRACE(w.name);
        Model* m = Mod_GetModel(w.name, true);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->type, MOD_ALIAS);
        EXPECT_EQ(m->alias_kind, ALIAS_MDL);
        EXPECT_EQ(m->numframes, 1);
        const auto* am = static_cast<const AliasModel*>(Mod_Extradata(m));
        ASSERT_NE(am, nullptr);
        const uint8_t* pose = reinterpret_cast<const uint8_t*>(am) + am->ofs_posedata;
        float lo = 1e9f, hi = -1e9f, reach = 0;
        for (int i = 0; i < am->poseverts; ++i) {
            float v[3];
            for (int k = 0; k < 3; ++k) v[k] = pose[4 * i + k] * am->scale[k] + am->scale_origin[k];
            lo = std::min(lo, v[0]);
            hi = std::max(hi, v[0]);
            reach = std::max(reach, std::sqrt(v[1] * v[1] + v[2] * v[2]));
        }
        EXPECT_NEAR(lo, 0, 0.25f);
        EXPECT_NEAR(hi, 30, 0.25f);
        EXPECT_GE(reach, w.min_reach);
        EXPECT_LE(reach, w.max_reach);

        // The skin texel under every vertex (the skin's unused cells do not show).
        std::string file = Load(w.name);
        ASSERT_GT(file.size(), 84u);
        int width = LE_ReadLong(file.data() + 52), height = LE_ReadLong(file.data() + 56);
        int verts = LE_ReadLong(file.data() + 60);
        size_t stverts = 84u + 4u + static_cast<size_t>(width * height);
        ASSERT_GE(file.size(), stverts + 12u * static_cast<size_t>(verts));
        const char* skin = file.data() + 84 + 4;
        for (int i = 0; i < verts; ++i) {
            int x = std::min(LE_ReadLong(file.data() + stverts + 12 * i + 4), width - 1);
            int y = std::min(LE_ReadLong(file.data() + stverts + 12 * i + 8), height - 1);
            int c = static_cast<unsigned char>(skin[y * width + x]);
            ASSERT_GE(c, w.first_colour) << "vertex " << i;
            ASSERT_LE(c, w.last_colour) << "vertex " << i;
        }
    }
}

// The player model round-trips: its frames keep the names and order of the
// source, and its skins keep the shirt and trouser ranges the colours replace.
TEST_F(ArtTest, PlayerFramesAndSkinsRoundTrip) {
    Mod_Startup();
    Model* m = Mod_GetModel("progs/player.mdl", true);
    const AliasModel* am = static_cast<const AliasModel*>(Mod_Extradata(m));
    ASSERT_NE(am, nullptr);
    const auto* frames = reinterpret_cast<const AliasFrameDesc*>(reinterpret_cast<const uint8_t*>(am) + am->ofs_frames);
    const char* names[] = {"stand1", "stand2", "run1", "run2", "run3", "run4", "run5", "run6",
                           "shoot1", "shoot2", "pain1", "pain2", "death1", "death2", "death3", "death4"};
    ASSERT_EQ(am->numframes, 16);
    for (int i = 0; i < 16; ++i) EXPECT_STREQ(frames[i].name, names[i]) << i;
    // Poses differ where the source moves parts: run1 is not stand1.
    const uint8_t* poses = reinterpret_cast<const uint8_t*>(am) + am->ofs_posedata;
    EXPECT_NE(memcmp(poses, poses + 4 * am->poseverts * 2, static_cast<size_t>(4 * am->poseverts)), 0);
    for (int i = 0; i < am->poseverts * am->numposes; ++i) ASSERT_LT(poses[4 * i + 3], 162) << "normal index";
    // Skins straight from the file: both hold shirt (16-31) and trouser (96-111) texels.
    std::string file = Load("progs/player.mdl");
    ASSERT_GT(file.size(), 84u);
    int texels = LE_ReadLong(file.data() + 52) * LE_ReadLong(file.data() + 56);
    ASSERT_GT(file.size(), 84u + 2u * (4u + static_cast<size_t>(texels))) << TestEngine_Output();
    for (int s = 0; s < 2; ++s) {
        const char* skin = file.data() + 84 + s * (4 + texels) + 4;
        bool shirt = false, pants = false;
        for (int i = 0; i < texels; ++i) {
            int v = static_cast<unsigned char>(skin[i]);
            shirt |= v >= 16 && v < 32;
            pants |= v >= 96 && v < 112;
        }
        EXPECT_TRUE(shirt) << "skin " << s;
        EXPECT_TRUE(pants) << "skin " << s;
    }
}

// The pack's directory, as the engine's file system sees it: (name, size).
std::vector<std::pair<std::string, int>> PackEntries(const std::string& pak) {
    std::vector<std::pair<std::string, int>> out;
    if (pak.size() < 12 || pak.compare(0, 4, "PACK")) return out;
    int dir = LE_ReadLong(pak.data() + 4), len = LE_ReadLong(pak.data() + 8);
    for (int at = dir; at + 64 <= dir + len && static_cast<size_t>(at + 64) <= pak.size(); at += 64)
        out.push_back({std::string(pak.data() + at, strnlen(pak.data() + at, 56)), LE_ReadLong(pak.data() + at + 60)});
    return out;
}

// The pack holds every file the engine needs to start a client and draw its
// screens (the content manifest), and only names the engine can find: lower
// case, at most 55 characters, below the folders the engine looks in.
TEST_F(ArtTest, PackHoldsTheManifest) {
    std::vector<std::pair<std::string, int>> entries = PackEntries(ReadFile(base_ + "/game/zk1/pak0.pak"));
    std::set<std::string> names;
    for (const auto& [name, size] : entries) {
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        EXPECT_LE(name.size(), 55u) << name;
        EXPECT_GT(size, 0) << name;
        for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
        std::string top = name.substr(0, name.find('/'));
        EXPECT_TRUE(top == "gfx" || top == "gfx.wad" || top == "sound" || top == "music" || top == "progs" ||
                    top == "textures" || top == "particle" || top == "scripts")
            << name;
    }
    EXPECT_LE(entries.size(), 2048u);
    std::vector<std::string> required = {"gfx.wad", "gfx/palette.lmp", "gfx/colormap.lmp", "gfx/conback.lmp",
                                         "progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/player.mdl",
                                         "sound/misc/menu1.wav", "sound/misc/menu2.wav", "sound/misc/menu3.wav",
                                         "sound/misc/talk.wav", "sound/ambience/water1.wav", "sound/ambience/wind2.wav",
                                         "sound/misc/h2ohit1.wav", "sound/demon/dland2.wav", "sound/wizard/hit.wav",
                                         "sound/hknight/hit.wav", "sound/weapons/tink1.wav", "sound/weapons/ric1.wav",
                                         "sound/weapons/ric2.wav", "sound/weapons/ric3.wav", "sound/weapons/r_exp3.wav",
                                         "sound/weapons/lhit.wav", "sound/weapons/lstart.wav",
                                         "sound/ambience/thunder1.wav", "textures/shiny.tga", "textures/detail.tga",
                                         "gfx/mapshots/blankpic.tga", "gfx/mapshots/blankname.tga",
                                         "scripts/crosshair.txt"};
    for (const char* pic : {"box_tl", "box_ml", "box_bl", "box_tm", "box_mm", "box_mm2", "box_bm", "box_tr", "box_mr",
                            "box_br", "vplaque", "ttl_main", "mainmenu", "ttl_sgl", "sp_menu", "p_load", "p_save",
                            "p_multi", "mp_menu", "bigbox", "menuplyr", "netmen1", "netmen2", "netmen3", "netmen4",
                            "dim_ipx", "dim_tcp", "ttl_cstm", "pause", "complete", "inter", "ranking", "finale",
                            "menudot1", "menudot2", "menudot3", "menudot4", "menudot5", "menudot6", "help0", "help1",
                            "help2", "help3", "help4", "help5", "mech/mech3", "mech/spider3", "mech/fallen3",
                            "mech/harv3", "mech/zepe3", "mech/herc3", "mech/mamu3", "mech/heav3"})
        required.push_back(std::string("gfx/") + pic + ".lmp");
    for (const char* p : {"particle", "bparticle", "fglow", "smoke1", "smoke2", "smoke3", "smoke4", "b_smoke1", "b_smoke2",
                          "b_smoke3", "b_smoke4", "blood", "bubble", "snow", "snow1", "snow2", "rain_tex", "fire",
                          "fcycle0", "fcycle1", "fcycle2", "fcycle3", "fcycle4", "fcycle5", "flare", "bolt", "money",
                          "flama", "circle", "focus", "zing1", "zing2", "zing3", "zing4"})
        required.push_back(std::string("particle/") + p + ".tga");
    for (int i = 0; i < 32; ++i) required.push_back("textures/caustics/caust" + std::to_string(i) + ".tga");
    for (const char* f : {"rt", "bk", "lf", "ft", "up", "dn"}) required.push_back(std::string("gfx/env/kavrisky") + f + ".tga");
    ASSERT_EQ(required.size(), 31u + 53u + 34u + 32u + 6u);
    for (const std::string& r : required) EXPECT_EQ(names.count(r), 1u) << "missing " << r;
}

// TGA images as the engine's reader takes them: type 2, 32 bits, and exactly
// width x height pixels after the 18-byte header.
TEST_F(ArtTest, TrueColourImages) {
    for (const char* name : {"particle/particle.tga", "particle/zing4.tga", "textures/shiny.tga", "textures/detail.tga",
                             "textures/caustics/caust31.tga", "gfx/env/kavriskyup.tga", "gfx/mapshots/blankpic.tga"}) {
        std::string tga = Load(name);
        ASSERT_GE(tga.size(), 18u) << name;
        EXPECT_EQ(tga[1], 0) << name;
        EXPECT_EQ(tga[2], 2) << name;
        EXPECT_EQ(static_cast<unsigned char>(tga[16]), 32) << name;
        int w = static_cast<unsigned char>(tga[12]) | static_cast<unsigned char>(tga[13]) << 8;
        int h = static_cast<unsigned char>(tga[14]) | static_cast<unsigned char>(tga[15]) << 8;
        EXPECT_EQ(tga.size(), 18u + 4u * static_cast<size_t>(w) * static_cast<size_t>(h)) << name;
        EXPECT_EQ(w & (w - 1), 0) << name << ": power-of-two width";
    }
    // The crosshair script names only images that exist, one slot each.
    std::istringstream script(Load("scripts/crosshair.txt"));
    std::string word;
    int files = 0;
    while (script >> word)
        if (word == "file" && script >> word) {
            ++files;
            EXPECT_FALSE(Load((word + ".tga").c_str()).empty()) << word;
        }
    EXPECT_EQ(files, 6);
    // Particles fade out towards their edges: the corner is clear, the centre not.
    std::string dot = Load("particle/particle.tga");
    EXPECT_EQ(static_cast<unsigned char>(dot[18 + 3]), 0);
    EXPECT_GT(static_cast<unsigned char>(dot[18 + 4 * (16 * 32 + 16) + 3]), 200);
    // The MD2 skin: PCX version 5, run-length, 8 bits, the palette in its last 768 bytes.
    std::string pcx = Load("progs/beacon.pcx");
    ASSERT_GT(pcx.size(), 128u + 769u);
    EXPECT_EQ(pcx[0], 10);
    EXPECT_EQ(pcx[1], 5);
    EXPECT_EQ(pcx[2], 1);
    EXPECT_EQ(pcx[3], 8);
    EXPECT_EQ(pcx.substr(pcx.size() - 768), Load("gfx/palette.lmp"));
}

// The fallback sky box has no seams: where two faces meet on the box as the
// renderer lays them out (its corner and texture-corner tables, repeated here),
// their edge pixels match, the ground face included.
TEST_F(ArtTest, SkyBoxFacesMeetWithoutSeams) {
    struct Face {
        int w = 0, h = 0;
        std::string bgra;  // rows from the bottom, as stored
        const uint8_t* At(int x, int y) const {  // y from the top
            return reinterpret_cast<const uint8_t*>(&bgra[(static_cast<size_t>(h - 1 - y) * w + x) * 4]);
        }
    };
    const char* const suffix[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    Face faces[6];
    for (int f = 0; f < 6; ++f) {
        std::string tga = Load((std::string("gfx/env/kavrisky") + suffix[f] + ".tga").c_str());
        ASSERT_GE(tga.size(), 18u) << suffix[f];
        ASSERT_EQ(tga[17] & 0x20, 0) << "bottom-left origin";
        faces[f].w = static_cast<unsigned char>(tga[12]) | static_cast<unsigned char>(tga[13]) << 8;
        faces[f].h = static_cast<unsigned char>(tga[14]) | static_cast<unsigned char>(tga[15]) << 8;
        faces[f].bgra = tga.substr(18);
        ASSERT_EQ(faces[f].bgra.size(), 4u * faces[f].w * faces[f].h) << suffix[f];
    }
    static const int corners[6][4][3] = {
        {{+1, +1, +1}, {+1, +1, -1}, {-1, +1, -1}, {-1, +1, +1}}, {{-1, +1, +1}, {-1, +1, -1}, {-1, -1, -1}, {-1, -1, +1}},
        {{-1, -1, +1}, {-1, -1, -1}, {+1, -1, -1}, {+1, -1, +1}}, {{+1, -1, +1}, {+1, -1, -1}, {+1, +1, -1}, {+1, +1, +1}},
        {{+1, -1, +1}, {+1, +1, +1}, {-1, +1, +1}, {-1, -1, +1}}, {{+1, +1, -1}, {+1, -1, -1}, {-1, -1, -1}, {-1, +1, -1}},
    };
    static const int st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};  // texture corners, 1 the far side
    auto same = [](const int* a, const int* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    int edges = 0;
    for (int f = 0; f < 6; ++f) {
        for (int g = f + 1; g < 6; ++g) {
            for (int k = 0; k < 4; ++k) {
                const int* p = corners[f][k];
                const int* q = corners[f][(k + 1) % 4];
                int gp = -1, gq = -1;
                for (int j = 0; j < 4; ++j) {
                    if (same(corners[g][j], p)) gp = j;
                    if (same(corners[g][j], q)) gq = j;
                }
                if (gp < 0 || gq < 0) continue;
                ++edges;
                int worst = 0;
                for (int i = 0; i < 64; ++i) {
                    const double u = (i + 0.5) / 64;
                    auto pixel = [&](int face, int a, int b) {
                        const Face& im = faces[face];
                        double s = st[a][0] + (st[b][0] - st[a][0]) * u, t = st[a][1] + (st[b][1] - st[a][1]) * u;
                        int x = std::min(im.w - 1, static_cast<int>(s * im.w));
                        int y = std::min(im.h - 1, static_cast<int>(t * im.h));
                        return im.At(x, y);
                    };
                    const uint8_t* a = pixel(f, k, (k + 1) % 4);
                    const uint8_t* b = pixel(g, gp, gq);
                    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
                }
                EXPECT_LE(worst, 6) << suffix[f] << " meets " << suffix[g];
            }
        }
    }
    EXPECT_EQ(edges, 12);
}

#ifdef VRENK_BSP_TOOL
// The map compiler embeds our textures and the engine's brush loader takes the
// result: a room of stone1 with a pool of *water1 (a turbulent surface).
TEST_F(ArtTest, MapCompilerUsesTheTextures) {
    std::string map = ReadFile(std::string(VRENK_BSP_MAPS) + "/water.map");
    ASSERT_FALSE(map.empty());
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at = map.find(from); at != std::string::npos; at = map.find(from, at + to.size())) map.replace(at, from.size(), to);
    };
    replace("test.wad", "vrenk.wad");
    replace(" wall ", " stone1 ");
    replace(" *water ", " *water1 ");
    fs::create_directories(base_ + "/src");
    fs::copy_file(base_ + "/map.wad", base_ + "/src/vrenk.wad", fs::copy_options::overwrite_existing);
    std::ofstream(base_ + "/src/pool.map") << map;
    fs::create_directories(base_ + "/game/zk1/maps");
    std::string cmd = std::string("'") + VRENK_BSP_TOOL + "' -fast -threads 1 -wadpath '" + base_ + "/src' -o '" + base_ +
                      "/game/zk1/maps/pool.bsp' '" + base_ + "/src/pool.map' > /dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Mod_Startup();
    Model* world = Mod_GetModel("maps/pool.bsp", true);
    ASSERT_NE(world, nullptr);
    ASSERT_EQ(world->type, MOD_BRUSH);
    std::set<std::string> found;
    for (int i = 0; i < world->numtextures; ++i) {
        Texture* t = world->textures[i];
        if (!t) continue;
        found.insert(t->name);
        EXPECT_TRUE(t->map_pixels) << t->name << ": the map carries its pixels";
        EXPECT_NE(t->image.pixels, nullptr) << t->name;
    }
    EXPECT_EQ(found.count("stone1"), 1u);
    EXPECT_EQ(found.count("*water1"), 1u);
    int turbulent = 0;
    for (int i = 0; i < world->numsurfaces; ++i) turbulent += (world->surfaces[i].flags & SURF_DRAWTURB) != 0;
    EXPECT_GT(turbulent, 0);
}
#endif

// The tool run again on the same sources writes the same bytes as the build did.
TEST_F(ArtTest, OutputIsReproducible) {
    std::string again = base_ + "/again.pak";
    ASSERT_EQ(RunArt(again, "--wad2 '" + base_ + "/again.wad'"), 0);
    EXPECT_EQ(ReadFile(again), ReadFile(base_ + "/game/zk1/pak0.pak"));
    EXPECT_EQ(ReadFile(base_ + "/again.wad"), ReadFile(base_ + "/map.wad"));
}

TEST_F(ArtTest, BadSourcesAreRefused) {
    std::string dir = base_ + "/badcontent";
    fs::create_directories(dir + "/art");
    std::ofstream(dir + "/art/font.txt") << "@65\n#..x.\n";
    std::ofstream(dir + "/art/sounds.txt") << "sound a.wav 0.1\n";
    std::ofstream(dir + "/art/music.txt") << "";
    std::string cmd = std::string("'") + VRENK_ART_TOOL + "' '" + dir + "' '" + base_ + "/bad.pak' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("font.txt:2"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(base_ + "/bad.pak"));
}

}  // namespace
