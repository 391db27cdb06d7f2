// 2D layer tests without GL: the quads the layer queues are caught through its batch
// seam, so text placement, the colour markup, the crosshair script, the centre
// print's layouts and the console panel are checked by position and colour. Bad
// input (a picture whose size does not match its data, a crosshair script with bad
// numbers and missing fields, a 4,000-character centre print, a console line longer
// than the print buffer) gives a message or is cut.
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "support/engine_fixture.h"
#include "support/wad_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Quad {
    int texture;
    float x, y, s, t;  // the first corner
    uint8_t rgba[4];
};
std::vector<Quad> g_quads;

void Catch(int texture, const DrawVertex* v, int count) {
    for (int i = 0; i + 3 < count; i += 4) {
        g_quads.push_back({texture, v[i].x, v[i].y, v[i].s, v[i].t, {v[i].rgba[0], v[i].rgba[1], v[i].rgba[2], v[i].rgba[3]}});
    }
}

// The character a quad shows, from its cell in the font.
int CodeOf(const Quad& q) { return static_cast<int>(q.t * 16 + 0.5f) * 16 + static_cast<int>(q.s * 16 + 0.5f); }

std::string PictureFile(int width, int height, int pixels) {
    std::string b(8, '\0');
    std::memcpy(&b[0], &width, 4);
    std::memcpy(&b[4], &height, 4);
    return b + std::string(static_cast<size_t>(pixels), '\x07');
}

std::string Wad() {
    const std::vector<WadLump> lumps = {{"conchars", 'D', std::string(128 * 128, '\x0f')},
                                         {"disc", 'B', PictureFile(8, 8, 64)},
                                         {"backtile", 'B', PictureFile(8, 8, 64)},
                                         {"ram", 'B', PictureFile(8, 8, 64)},
                                         {"net", 'B', PictureFile(8, 8, 64)},
                                         {"turtle", 'B', PictureFile(8, 8, 64)}};
    return WadFile(lumps);
}

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();
        base_ = TestEngine_TempDir();
        Write("zk1/gfx.wad", Wad());
        Write("zk1/gfx/conback.lmp", PictureFile(8, 8, 64));
        COM_Startup(base_.c_str());
        W_LoadWadFile("gfx.wad");
        vid.width = 640;
        vid.height = 480;
        g_quads.clear();
        Draw_SetBatchHook(Catch);
    }
    void TearDown() override {
        Draw_SetBatchHook(nullptr);
        TestEngine_Stop();
    }
    void Write(const std::string& name, const std::string& data) {
        fs::path p = fs::path(base_) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // Starts the layer (after the files a test wants are written) and the screen.
    void StartLayer() {
        GL_TextureStartup();
        Draw_Start();
        SCR_Start();
        Con_FitWidth(vid.width);
        g_quads.clear();
    }
    std::vector<Quad> Flushed() {
        Draw_Flush();
        std::vector<Quad> out = g_quads;
        g_quads.clear();
        return out;
    }
    std::string base_;
};

TEST_F(DrawTest, TextMarkupSetsColoursAndCutOffCodesEndTheText) {
    StartLayer();
    struct Case {
        const char* name;
        const char* text;
        const char* drawn;            // the characters drawn, in order
        std::vector<int> reds;        // their red byte
    } cases[] = {
        {"plain", "ab", "ab", {255, 255}},
        {"red then reset", "a&f9000 b&rc", "abc", {255, 255, 255}},
        {"half red", "&f400xxb", "b", {113}},
        {"code cut at the end", "ab&f900", "ab", {255, 255}},
        {"lone ampersand at the end", "ab&", "ab", {255, 255}},
        {"ampersand with a letter", "a&b", "a&b", {255, 255, 255}},
        {"length counts the code", "&f900xxabc", "a", {255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int length = std::strcmp(c.name, "length counts the code") == 0 ? 8 : 0;
        Draw_Text(16, 24, c.text, length);
        std::vector<Quad> q = Flushed();
        ASSERT_EQ(q.size(), std::strlen(c.drawn));
        for (size_t i = 0; i < q.size(); ++i) {
            EXPECT_EQ(CodeOf(q[i]), c.drawn[i]);
            EXPECT_EQ(q[i].x, 16 + 8.0f * static_cast<float>(i));
            EXPECT_EQ(q[i].y, 24);
            if (std::strcmp(c.name, "half red") == 0 || std::strcmp(c.name, "length counts the code") == 0) {
                EXPECT_EQ(q[i].rgba[0], c.name[0] == 'h' ? 113 : 255);
            }
        }
        if (std::strcmp(c.name, "red then reset") == 0) {
            // a white, b red (9/9, 0, 0), c white again.
            EXPECT_EQ(q[1].rgba[0], 255);
            EXPECT_EQ(q[1].rgba[1], 0);
            EXPECT_EQ(q[2].rgba[1], 255);
        }
    }
    // After a string the colour is white again.
    Draw_Text(0, 0, "&f090xxgreen");
    Draw_Char(0, 8, 'w');
    std::vector<Quad> q = Flushed();
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(q[0].rgba[0], 0);
    EXPECT_EQ(q[5].rgba[0], 255);
    // Rows above the screen: y = -8 draws nothing, y = -7 draws.
    Draw_Char(0, -8, 'x');
    Draw_Char(0, -7, 'x');
    EXPECT_EQ(Flushed().size(), 1u);
}

TEST_F(DrawTest, CrosshairScriptWithBadNumbersAndMissingFields) {
    Write("zk1/scripts/crosshair.txt",
          "// slots\n"
          "0 {\n set xsize 16\n set ysize 12\n set alpha 0.5\n set red 1\n set green 0.25\n set blue zz\n"
          " set nosuchkey 3\n}\n"
          "x {\n set xsize 99\n}\n"        // no slot: skipped
          "2 {\n file gfx/none\n}\n"       // only a file, which is missing
          "3 {\n set xsize\n");            // the file ends inside a set
    StartLayer();
    EXPECT_TRUE(Draw_CrosshairScripted());
    const CrosshairSlot* s0 = Draw_Crosshair(0);
    EXPECT_EQ(s0->xsize, 16);
    EXPECT_EQ(s0->ysize, 12);
    EXPECT_FLOAT_EQ(s0->alpha, 0.5f);
    EXPECT_FLOAT_EQ(s0->green, 0.25f);
    EXPECT_EQ(s0->blue, 0);  // a word that is no number reads as 0
    for (int slot = 2; slot < CROSSHAIR_SLOTS; ++slot) EXPECT_EQ(Draw_Crosshair(slot)->xsize, 0) << slot;
    EXPECT_EQ(Draw_Crosshair(10), nullptr);
    EXPECT_NE(TestEngine_Output().find(" *Loaded crosshair script\n"), std::string::npos);

    // Slot 0 has no image: nothing is drawn; nor for the slot with only a file.
    Draw_CrosshairMark(0);
    Draw_CrosshairMark(2);
    EXPECT_TRUE(Flushed().empty());
}

TEST_F(DrawTest, WithoutACrosshairScriptEverySlotDrawsTheBuiltInOneAtTheCentre) {
    StartLayer();
    EXPECT_FALSE(Draw_CrosshairScripted());
    EXPECT_NE(TestEngine_Output().find(" &f9000 *Failed to load crosshair script &r\n"), std::string::npos);
    for (int slot : {0, 1, 5, 9}) {
        SCOPED_TRACE(slot);
        Draw_CrosshairMark(slot);
        std::vector<Quad> q = Flushed();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].x, 640 / 2 - 16);
        EXPECT_EQ(q[0].y, 480 / 2 - 8);
        EXPECT_EQ(q[0].rgba[3], 255);
        EXPECT_EQ(q[0].texture, Draw_Crosshair(1)->texnum);
    }
}

TEST_F(DrawTest, PicturesThatDoNotMatchTheirDataAreRefused) {
    Write("zk1/gfx/good.lmp", PictureFile(4, 2, 8));
    Write("zk1/gfx/short.lmp", PictureFile(64, 64, 100));  // says 64 x 64, holds 100 pixels
    Write("zk1/gfx/negative.lmp", PictureFile(-4, 2, 8));
    Write("zk1/gfx/tiny.lmp", "abc");
    StartLayer();
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"gfx/short.lmp", "Draw_CachePic: gfx/short.lmp has less data than its size\n"},
        {"gfx/negative.lmp", "Draw_CachePic: gfx/negative.lmp has a bad size\n"},
        {"gfx/tiny.lmp", "Draw_CachePic: gfx/tiny.lmp has too short\n"},
        {"gfx/missing.lmp", "Draw_CachePic: failed to load gfx/missing.lmp\n"},
        {"../outside.lmp", "Draw_CachePic: refused the name ../outside.lmp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_ClearOutput();
        const Picture* p = Draw_CachePic(c.name);
        EXPECT_EQ(p->texnum, 0);
        EXPECT_NE(TestEngine_Output().find(c.message), std::string::npos) << TestEngine_Output();
        // Asked again (every frame, by an overlay) it complains no more.
        TestEngine_ClearOutput();
        Draw_CachePic(c.name);
        EXPECT_EQ(TestEngine_Output(), "");
        Draw_Picture(0, 0, p);
    }
    EXPECT_TRUE(Flushed().empty());
    const Picture* good = Draw_CachePic("gfx/good.lmp");
    EXPECT_NE(good->texnum, 0);
    EXPECT_EQ(good->width, 4);
    EXPECT_EQ(Draw_CachePic("gfx/good.lmp"), good);  // cached
}

TEST_F(DrawTest, CentrePrintIsCutAndLaidOutByItsPrefix) {
    StartLayer();
    std::string huge(4000, 'x');
    SCR_SetCenterText(huge.c_str());
    EXPECT_EQ(std::strlen(SCR_CenterText()), static_cast<size_t>(SCR_CENTER_SIZE - 1));
    EXPECT_FLOAT_EQ(SCR_CenterTimeLeft(), 2);
    SCR_DrawCenterPrint();
    std::vector<Quad> q = Flushed();
    // 1023 characters in lines of 40, centred: the first line starts at (640 - 320) / 2.
    ASSERT_EQ(q.size(), 1023u);
    EXPECT_EQ(q[0].x, 160);
    EXPECT_EQ(q[40].y, q[0].y + 8);

    struct Case {
        const char* name;
        const char* text;
        float x, y;  // the first character
    } cases[] = {
        {"plain", "hello", (640 - 40) / 2, static_cast<int>(480 * 0.35f)},
        {"at 5 5", "/N55hello", 320, 240},
        {"left", "/Hhello", 20, static_cast<int>(480 * 0.35f) + static_cast<int>(480 * 0.4f)},
        {"rows", "/Ohello", 4, static_cast<int>(480 * 0.4f)},
        {"down", "/Yhello", static_cast<int>(480 * 0.35f), (640 - 40) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCR_SetCenterText(c.text);
        SCR_DrawCenterPrint();
        q = Flushed();
        ASSERT_EQ(q.size(), 5u);
        EXPECT_EQ(CodeOf(q[0]), 'h');
        EXPECT_EQ(q[0].x, c.x);
        EXPECT_EQ(q[0].y, c.y);
    }
}

TEST_F(DrawTest, ConsolePanelShowsTheNewestRowsAndLongLinesAreCut) {
    StartLayer();
    // A print longer than the format buffer is cut, never overrun.
    std::string longer(20000, 'y');
    Con_Print("%s\n", longer.c_str());
    Con_Print("&f9000 red&r white\n");
    Con_DrawPanel(240, false);
    std::vector<Quad> q = Flushed();
    ASSERT_FALSE(q.empty());
    // The background first, then the rows; the newest row sits just above the input line.
    EXPECT_EQ(q[0].y, 240 - 480);
    float newest_y = 240 - 16 - 8;
    std::string newest;
    std::vector<int> reds;
    for (const Quad& c : q) {
        if (c.y == newest_y && c.texture == Draw_CharsetTexture() && c.x < 200) {
            newest += static_cast<char>(CodeOf(c));
            reds.push_back(c.rgba[0] == 255 && c.rgba[1] == 0 ? 1 : 0);
        }
    }
    // The long print kept its first 16,383 characters (no line end): 16383 % 78 of
    // them end on the newest row, and the next print carries on after them.
    EXPECT_EQ(con_columns, 78);
    EXPECT_EQ(newest, "yyyredwhite");
    EXPECT_EQ(reds, (std::vector<int>{0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(DrawTest, TerminalTextTurnsMarkupIntoColours) {
    char out[256];
    struct Case {
        const char* name;
        const char* text;
        bool colours;
        const char* expected;
    } cases[] = {
        {"red", " &f9000 *Failed &r\n", true, " \033[38;2;255;0;0m*Failed \033[0m\n"},
        {"plain terminal", " &f9000 *Failed &r\n", false, " *Failed \n"},
        {"highlighted", "\x01\xe8\xe9\n", true, "hi\n"},
        {"rule", "\x1d\x1e\x1f", false, "---"},
        {"code cut at the end", "ab&f90", false, "ab&f90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Con_TerminalText(c.text, out, sizeof out, c.colours);
        EXPECT_STREQ(out, c.expected);
    }
}

}  // namespace
