// Models and the view in a real context (Xvfb with Mesa): boxes written as alias
// models and flat sprites, placed in the room with known lights of the scene tests
// (tests/gui/maps/lightbox.map) and read back from the frame. A box shows where the
// projection puts it, in its skin colour times its shading times the light under it;
// its frame blend lies between two poses; players wear their colours; sprites face the
// eye; the weapon is drawn in front of the world; the damage kick, the bob and the
// chase camera follow their arithmetic.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "gui/gui_window.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace test_assets;
namespace fs = std::filesystem;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint8_t WALL_INDEX = 17;
constexpr uint8_t BOX_INDEX = 50;     // the plain box's skin
constexpr uint8_t SHIRT_INDEX = 24;   // in the shirt range 16..31
constexpr uint8_t PANTS_INDEX = 104;  // in the pants range 96..111
constexpr uint8_t SPRITE_INDEX = 60;
constexpr uint8_t BORDER_INDEX = 3;   // a skin's top-left texel, which the loader's fill replaces
constexpr uint8_t FULLBRIGHT_INDEX = 230;  // 224 and up are fullbright
constexpr uint8_t GROUP_INDEX_A = 90;      // the two images of a skin group
constexpr uint8_t GROUP_INDEX_B = 91;
constexpr int BOX_HALF = 16;          // the box spans -16..16 around its origin
constexpr int POSE_SHIFT = 16;        // frame 1 moves the box this far along its x
constexpr uint8_t REPLACED_BGRA[3] = {200, 100, 20};  // the replacement image's blue, green, red
constexpr int WEAPON_SLOT = 5;        // model precache slots of the fixtures
constexpr int BOX_SLOT = 6;

struct Rgb {
    float c[3];
};

const std::vector<std::pair<uint8_t, Rgb>> kColours = {
    {WALL_INDEX, {{200, 150, 100}}}, {BOX_INDEX, {{60, 200, 90}}},  {SHIRT_INDEX, {{200, 40, 40}}},
    {PANTS_INDEX, {{40, 40, 200}}},  {72, {{30, 200, 30}}},         {199, {{220, 200, 20}}},
    {151, {{250, 120, 10}}},         {SPRITE_INDEX, {{240, 60, 220}}}, {BORDER_INDEX, {{0, 0, 0}}},
    {FULLBRIGHT_INDEX, {{255, 230, 40}}}, {GROUP_INDEX_A, {{90, 30, 200}}}, {GROUP_INDEX_B, {{30, 220, 220}}},
};

// ---- model files ----

void Put32(std::vector<uint8_t>& out, int32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void PutF(std::vector<uint8_t>& out, float v) {
    int32_t i;
    memcpy(&i, &v, 4);
    Put32(out, i);
}

// A 32-unit box: one skin of one colour (with a different top-left texel for the
// loader's background fill), 8 corners all with light normal 0, 12 triangles, and two
// frames: the box, and the box moved POSE_SHIFT along x.
// With `group` the skin is instead a group of images, one colour each.
std::vector<uint8_t> BoxMdl(uint8_t index, int skin_width = 8, int skin_height = 8,
                            const std::vector<uint8_t>& group = {}) {
    std::vector<uint8_t> out = {'Z', 'K', 'P', 'O'};
    Put32(out, 6);
    for (int k = 0; k < 3; ++k) PutF(out, 1);
    for (int k = 0; k < 3; ++k) PutF(out, -BOX_HALF);
    PutF(out, 30);
    for (int k = 0; k < 3; ++k) PutF(out, 0);
    for (int v : {1, skin_width, skin_height, 8, 12, 2, 0, 0}) Put32(out, v);
    PutF(out, 11);
    const std::vector<uint8_t> images = group.empty() ? std::vector<uint8_t>{index} : group;
    if (group.empty()) {
        Put32(out, 0);  // a single skin
    } else {
        Put32(out, 1);
        Put32(out, static_cast<int>(group.size()));
        for (size_t i = 0; i < group.size(); ++i) PutF(out, 0.1f * static_cast<float>(i + 1));
    }
    for (uint8_t colour : images) {
        out.push_back(BORDER_INDEX);
        out.insert(out.end(), static_cast<size_t>(skin_width * skin_height - 1), colour);
    }
    for (int v = 0; v < 8; ++v) {  // every corner samples the skin's middle
        Put32(out, 0);
        Put32(out, skin_width / 2);
        Put32(out, skin_height / 2);
    }
    const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto& q : quads) {
        for (int t = 0; t < 2; ++t) {
            Put32(out, 1);
            Put32(out, q[0]);
            Put32(out, q[1 + t]);
            Put32(out, q[2 + t]);
        }
    }
    for (int f = 0; f < 2; ++f) {
        Put32(out, 0);
        const uint8_t lo = static_cast<uint8_t>(f * POSE_SHIFT);
        out.insert(out.end(), {lo, 0, 0, 0, static_cast<uint8_t>(lo + 2 * BOX_HALF), 32, 32, 0});
        char name[16] = {};
        snprintf(name, sizeof name, "pose%d", f);
        out.insert(out.end(), name, name + 16);
        for (int v = 0; v < 8; ++v) {
            out.push_back(static_cast<uint8_t>(((v & 1) ? 2 * BOX_HALF : 0) + lo));
            out.push_back(static_cast<uint8_t>((v & 2) ? 2 * BOX_HALF : 0));
            out.push_back(static_cast<uint8_t>((v & 4) ? 2 * BOX_HALF : 0));
            out.push_back(0);
        }
    }
    return out;
}

// A 32 x 32 sprite of one colour centred on its origin; type 3 turns with its entity.
std::vector<uint8_t> FlatSprite(int type) {
    std::vector<uint8_t> out = {'Z', 'K', 'S', 'P'};
    for (int v : {1, type}) Put32(out, v);
    PutF(out, 23);
    for (int v : {32, 32, 1}) Put32(out, v);
    PutF(out, 0);
    Put32(out, 0);
    for (int v : {0, -16, 16, 32, 32}) Put32(out, v);
    out.insert(out.end(), 32 * 32, SPRITE_INDEX);
    return out;
}

std::string g_base;

class AliasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_base = GuiWindow_FreshBase("alias-test");
        fs::create_directories(g_base + "/zk1/progs");
        WriteBytes(g_base + "/zk1/progs/box.mdl", BoxMdl(BOX_INDEX));
        WriteBytes(g_base + "/zk1/progs/shirt.mdl", BoxMdl(SHIRT_INDEX));
        WriteBytes(g_base + "/zk1/progs/pants.mdl", BoxMdl(PANTS_INDEX));
        WriteBytes(g_base + "/zk1/progs/odd.mdl", BoxMdl(SHIRT_INDEX, 3, 3));  // 9 texels
        WriteBytes(g_base + "/zk1/progs/glowing.mdl", BoxMdl(FULLBRIGHT_INDEX));
        WriteBytes(g_base + "/zk1/progs/grouped.mdl", BoxMdl(0, 8, 8, {GROUP_INDEX_A, GROUP_INDEX_B}));
        WriteBytes(g_base + "/zk1/progs/replaced.mdl", BoxMdl(BOX_INDEX));
        // The replacement image of replaced.mdl's skin 0 in the theme folder: 8 x 8 of one colour.
        std::vector<uint8_t> tga(18, 0);
        tga[2] = 2;
        tga[12] = 8;
        tga[14] = 8;
        tga[16] = 32;
        tga[17] = 8;
        for (int i = 0; i < 64; ++i) tga.insert(tga.end(), {REPLACED_BGRA[0], REPLACED_BGRA[1], REPLACED_BGRA[2], 255});
        fs::create_directories(g_base + "/zk1/textures/progs");
        WriteBytes(g_base + "/zk1/textures/progs/replaced_0.tga", tga);
        WriteBytes(g_base + "/zk1/progs/facing.spr", FlatSprite(2));
        WriteBytes(g_base + "/zk1/progs/turned.spr", FlatSprite(3));
        GuiBuild r = GuiWindow_BuildLightbox(g_base, {WALL_INDEX, WALL_INDEX, WALL_INDEX, WALL_INDEX});
        compiled_ = r.compiled;
        compile_output_ = r.output;
    }
    static void TearDownTestSuite() {
        if (opened_) GuiWindow_Close();
        opened_ = false;
        fs::remove_all(g_base);
    }
    static void OpenOnce() {
        if (opened_) return;
        GuiWindow_StartEngine(g_base);
        for (int i = 0; i < 768; ++i) palette_[i] = static_cast<uint8_t>(i / 3);
        for (const auto& [index, rgb] : kColours) {
            for (int c = 0; c < 3; ++c) palette_[index * 3 + c] = static_cast<uint8_t>(rgb.c[c]);
        }
        GuiWindow_Open(palette_);
        opened_ = true;
        GuiWindow_EnterLevel("maps/lightbox.bsp", {{WEAPON_SLOT, "progs/box.mdl"},
                                                   {BOX_SLOT, "progs/box.mdl"},
                                                   {7, "progs/facing.spr"},
                                                   {8, "progs/turned.spr"}});
    }

    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        ASSERT_TRUE(compiled_) << compile_output_;
        OpenOnce();
        ASSERT_TRUE(R_HasContext());
        for (const char* v : {"gl_sun 0", "brightness 1", "r_mirroralpha 1", "viewsize 100", "fov 90", "r_shadows 0",
                              "r_ambient 2", "gl_nocolors 0", "r_drawviewmodel 1", "chase_active 0", "cl_bob 0.02",
                              "v_idlescale 0", "cl_bobv2 0", "scr_ofsx 0", "scr_ofsy 0", "scr_ofsz 0"}) {
            TestEngine_Run(v);
        }
        cls.state = ca_connected;
        cls.signon = 4;
        for (auto& s : cl_lightstyle) s = {};
        Str_Copy(cl_lightstyle[0].map, "m");
        cl_lightstyle[0].length = 1;
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl.cshifts, 0, sizeof cl.cshifts);
        cl_numvisedicts = 0;
        cl.time = 1;
        cl.oldtime = 1;
        cl.viewentity = 0;
        cl.maxclients = 2;
        cl.scores = scores_;
        cl.stats[STAT_HEALTH] = 100;
        cl.stats[STAT_WEAPON] = 0;
        cl.items = 0;
        cl.paused = false;
        Vec_Clear(cl.velocity);
        Vec_Clear(cl.punchangle);
        host_realtime = 100;
        host_step = 0.1;
        cl_viewent = {};
    }

    // An entity of the visible list with a model, placed fresh (no smoothing history).
    RenderEntity* Place(int number, Model* model, const vec3_t origin, float yaw = 0) {
        RenderEntity& e = cl_entities[number];
        e = {};
        e.model = model;
        e.alpha = 1;
        e.scale = 1;
        e.colormap = cl_global_colormap;
        Vec_Copy(origin, e.origin);
        e.angles[1] = yaw;
        cl_visedicts[cl_numvisedicts++] = &e;
        return &e;
    }

    // Renders `frames` views (the model light settles over a few) and keeps the last.
    void Render(const vec3_t eye, float yaw, int frames = 8, float pitch = 0) {
        for (int i = 0; i < frames; ++i) {
            GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
            SCR_ComputeViewRect();
            SCR_SetRefdefRect();
            Vec_Copy(eye, r_refdef.vieworg);
            Vec_Set(r_refdef.viewangles, pitch, yaw, 0);
            R_RenderView();
            if (i == frames - 1) ReadFrame();
            GL_FrameEnd();
        }
    }
    // The view code's whole path: V_DrawView from the view entity.
    void DrawView() {
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        SCR_ComputeViewRect();
        V_DrawView();
        ReadFrame();
        GL_FrameEnd();
    }
    void ReadFrame() {
        pixels_.assign(static_cast<size_t>(WIDTH) * HEIGHT * 3, 0);
        rgl.Finish();
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        rgl.ReadBuffer(GL_BACK);
        rgl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
    }
    const uint8_t* Pixel(int x, int y) const { return &pixels_[((HEIGHT - 1 - y) * WIDTH + x) * 3]; }
    // The mean of the 5 x 5 pixels around (x, y), y counted from the top.
    Rgb At(int x, int y) const {
        Rgb sum = {{0, 0, 0}};
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* p = Pixel(x + dx, y + dy);
                for (int c = 0; c < 3; ++c) sum.c[c] += p[c] / 25.0f;
            }
        }
        return sum;
    }
    static bool Near(const uint8_t* p, const Rgb& want, float tolerance) {
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(p[c] - want.c[c]) > tolerance) return false;
        }
        return true;
    }
    // The columns of row y whose pixel has the given colour: first, last, count.
    struct Span {
        int first, last, count;
        float centre() const { return (first + last) / 2.0f; }
    };
    Span ColumnsOf(int y, const Rgb& colour, float tolerance = 6) const {
        Span r = {-1, -1, 0};
        for (int x = 0; x < WIDTH; ++x) {
            if (!Near(Pixel(x, y), colour, tolerance)) continue;
            if (r.first < 0) r.first = x;
            r.last = x;
            ++r.count;
        }
        return r;
    }
    static Rgb Palette(uint8_t index) {
        for (const auto& [i, rgb] : kColours) {
            if (i == index) return rgb;
        }
        return Rgb{{0, 0, 0}};
    }
    static void ExpectNear(const Rgb& got, const Rgb& want, float tolerance, const std::string& what) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got.c[c], want.c[c], tolerance)
                << what << " channel " << c << ": got " << got.c[0] << " " << got.c[1] << " " << got.c[2] << ", want "
                << want.c[0] << " " << want.c[1] << " " << want.c[2];
        }
    }
    // The colour a box shows: its skin times its vertices' shade (light normal 0 at yaw
    // 0) times the light under it, each channel limited to 1 by GL.
    static Rgb LitBox(uint8_t index, const vec3_t origin) {
        int light[3];
        R_SampleLightAt(origin, light);
        const float shade = R_ShadeFactor(0, 0);
        Rgb skin = Palette(index), out;
        for (int c = 0; c < 3; ++c) out.c[c] = skin.c[c] * std::min(1.0f, shade * light[c] * 0.005f);
        return out;
    }
    static Model* BoxModel() { return cl.model_precache[BOX_SLOT]; }

    static uint8_t palette_[768];
    static bool opened_;
    static bool compiled_;
    static std::string compile_output_;
    static ScoreboardEntry scores_[2];
    std::vector<uint8_t> pixels_;
};

bool AliasTest::compiled_ = false;
bool AliasTest::opened_ = false;
uint8_t AliasTest::palette_[768];
std::string AliasTest::compile_output_;
ScoreboardEntry AliasTest::scores_[2];

// A box in the bright corner and one in the dark corner, each seen head-on from 150
// units: its front face is where the projection puts it, in the skin colour times the
// shade times the light sampled under it; the dark one is far darker.
TEST_F(AliasTest, BoxIsDrawnWhereProjectedLitByTheLightUnderIt) {
    struct Case {
        const char* name;
        vec3_t origin;  // on the view axis, 150 units ahead of the eye
        float yaw;      // of the eye
        bool bright;
    };
    const Case cases[] = {
        {"near the bright light", {400, 256, 40}, 0, true},
        {"in the dark corner", {80, 80, 40}, 180, false},
    };
    float levels[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        cl_numvisedicts = 0;
        vec3_t angles = {0, c.yaw, 0}, forward, right, up;
        Angles_ToVectors(angles, forward, right, up);
        // Off the view axis by (left 40, up 20): the front face (16 units nearer)
        // projects its centre 320 * offset / 134 pixels from the middle.
        vec3_t origin, eye;
        for (int k = 0; k < 3; ++k) {
            origin[k] = c.origin[k] - 40 * right[k] + 20 * up[k];
            eye[k] = c.origin[k] - 150 * forward[k];
        }
        Place(10, BoxModel(), origin);
        Render(eye, c.yaw);
        const float depth = 150 - BOX_HALF;
        const int x = WIDTH / 2 - static_cast<int>(std::lround(40 / depth * 320));
        const int y = HEIGHT / 2 - static_cast<int>(std::lround(20 / depth * 320));
        const Rgb want = LitBox(BOX_INDEX, origin);
        ExpectNear(At(x, y), want, 4, c.name);
        levels[i] = want.c[1];
        if (c.bright) {
            EXPECT_GT(want.c[1], 100) << "the fixture lights this corner";
            // The face's left edge, 56 units off the axis.
            const int edge = WIDTH / 2 - static_cast<int>(std::lround((40 + BOX_HALF) / depth * 320));
            const Span row = ColumnsOf(y, want, 5);
            EXPECT_NEAR(row.first, edge, 2) << "face's left edge";
        }
    }
    EXPECT_GT(levels[0], 10 * levels[1] + 20) << "bright " << levels[0] << ", dark " << levels[1];
    EXPECT_GT(r_speeds_last.entity_polys, 0);
}

// Frame 1 moves the box POSE_SHIFT units: half a frame interval after the change the
// box is drawn halfway between the two poses; a frame number past the end draws frame
// 0 and says so on the developer console.
TEST_F(AliasTest, FrameBlendLiesBetweenThePoses) {
    const vec3_t origin = {400, 256, 40};
    const vec3_t eye = {400, 256 - 150, 40};  // looking along +y: x runs across the screen
    const Rgb colour = LitBox(BOX_INDEX, origin);
    RenderEntity* e = Place(10, BoxModel(), origin);
    auto centre = [&]() {
        Render(eye, 90);
        Span row = ColumnsOf(HEIGHT / 2, colour, 6);
        EXPECT_GT(row.count, 20);
        return row.centre();
    };
    e->frame = 0;
    const float pose_a = centre();
    e->frame = 1;  // the change starts the blend from pose 0
    const float at_change = centre();
    host_realtime += 0.05;  // half of the pose interval of 0.1 s
    const float halfway = centre();
    host_realtime += 1;
    const float pose_b = centre();
    EXPECT_NEAR(at_change, pose_a, 1);
    EXPECT_GT(std::fabs(pose_b - pose_a), 25) << "the poses must look apart";
    EXPECT_NEAR(halfway, (pose_a + pose_b) / 2, 1.5f) << "a " << pose_a << " b " << pose_b;

    developer.value = 1;
    TestEngine_ClearOutput();
    e->frame = 9;
    const float past_end = centre();
    developer.value = 0;
    host_realtime += 1;
    EXPECT_NE(TestEngine_Output().find("GL_DrawAliasBlendedFrame: no such frame 9"), std::string::npos)
        << TestEngine_Output();
    EXPECT_NEAR(centre(), pose_a, 1) << "frame 0 once settled (first frame after the change " << past_end << ")";
}

// Players 1 and 2 wear boxes whose skins lie in the shirt and the pants ranges: they
// show the colours of their scoreboard slot, follow a change of colours, and keep the
// skin's own with gl_nocolors 1. A skin whose texels are not a multiple of 4 keeps its
// own colours with a message instead of ending the program.
TEST_F(AliasTest, PlayersWearTheirColours) {
    TestEngine_Run("r_ambient 255");  // light above 1 everywhere: the skin's colour shows as it is
    Model* shirt = Mod_GetModel("progs/shirt.mdl", true);
    Model* pants = Mod_GetModel("progs/pants.mdl", true);
    const vec3_t left = {300, 256 + 30, 40}, right = {300, 256 - 30, 40};
    const vec3_t eye = {150, 256, 40};
    RenderEntity* p1 = Place(1, shirt, left);
    RenderEntity* p2 = Place(2, pants, right);
    p1->colormap = scores_[0].translations;
    p2->colormap = scores_[1].translations;
    const int x_left = WIDTH / 2 - static_cast<int>(30.0 / (150 - BOX_HALF) * 320);
    const int x_right = WIDTH / 2 + static_cast<int>(30.0 / (150 - BOX_HALF) * 320);
    struct Case {
        const char* name;
        int colours0, colours1;
        const char* nocolors;
        uint8_t want_left, want_right;
    };
    const Case cases[] = {
        // shirt 4: 16..31 become 64..79; pants 12 (from 128 up, reversed): 96..111 become 207..192.
        {"shirt 4, pants 12", 4 << 4, 12, "0", 72, 199},
        {"shirt 9 reversed", 9 << 4, 12, "0", 151, 199},
        {"gl_nocolors 1", 9 << 4, 12, "1", SHIRT_INDEX, PANTS_INDEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scores_[0].colors = c.colours0;
        scores_[1].colors = c.colours1;
        TestEngine_Run(std::string("gl_nocolors ") + c.nocolors);
        Render(eye, 0, 2);
        ExpectNear(At(x_left, HEIGHT / 2), Palette(c.want_left), 4, std::string(c.name) + " shirt");
        ExpectNear(At(x_right, HEIGHT / 2), Palette(c.want_right), 4, std::string(c.name) + " pants");
    }
    TestEngine_Run("gl_nocolors 0");
    TestEngine_ClearOutput();
    p1->model = Mod_GetModel("progs/odd.mdl", true);
    Render(eye, 0, 2);
    EXPECT_NE(TestEngine_Output().find("R_TranslateSkin: s&3"), std::string::npos) << TestEngine_Output();
    ExpectNear(At(x_left, HEIGHT / 2), Palette(SHIRT_INDEX), 4, "odd skin keeps its colours");
}

// Skins through the texture manager: an 8-bit skin with fullbright texels gets its mask,
// which shows at full strength in the dark (and not with gl_fbr 0); a replacement image
// in the theme folder stands in for the skin without a mask; a skin group shows its
// images in turn, a tenth of a second each.
TEST_F(AliasTest, SkinsMasksReplacementsAndGroups) {
    auto record = [](const char* identifier) {
        for (int i = 0; i < GL_TextureCount(); ++i) {
            if (strcmp(GL_TextureAt(i)->identifier, identifier) == 0) return GL_TextureAt(i)->texnum;
        }
        return 0;
    };
    const vec3_t dark = {80, 80, 40};
    const vec3_t eye = {80 + 150, 80, 40};
    struct Case {
        const char* name;
        const char* model;
        const char* fbr;
        double time;
        const char* ambient;
        Rgb want;
    };
    const Rgb replaced = {{static_cast<float>(REPLACED_BGRA[2]), static_cast<float>(REPLACED_BGRA[1]),
                           static_cast<float>(REPLACED_BGRA[0])}};
    const Rgb black = {{0, 0, 0}};
    const Case cases[] = {
        {"fullbright mask in the dark", "progs/glowing.mdl", "1", 1, "2", Palette(FULLBRIGHT_INDEX)},
        {"gl_fbr 0", "progs/glowing.mdl", "0", 1, "2", black},
        {"replacement image", "progs/replaced.mdl", "1", 1, "255", replaced},
        {"group image 0", "progs/grouped.mdl", "1", 1.0, "255", Palette(GROUP_INDEX_A)},
        {"group image 1", "progs/grouped.mdl", "1", 1.1, "255", Palette(GROUP_INDEX_B)},
        {"group image 0 again", "progs/grouped.mdl", "1", 1.2, "255", Palette(GROUP_INDEX_A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_Run(std::string("gl_fbr ") + c.fbr);
        TestEngine_Run(std::string("r_ambient ") + c.ambient);
        cl.time = cl.oldtime = c.time + 0.01;
        cl_numvisedicts = 0;
        Place(10, Mod_GetModel(c.model, true), dark, 0);
        Render(eye, 180, 3);
        ExpectNear(At(WIDTH / 2, HEIGHT / 2), c.want, 5, c.name);
    }
    TestEngine_Run("gl_fbr 1");
    EXPECT_NE(record("progs/glowing.mdl_0"), 0);
    EXPECT_NE(record("fbrm_progs/glowing.mdl_0"), 0);
    EXPECT_NE(record("progs/replaced_0"), 0);
    EXPECT_EQ(record("progs/replaced.mdl_0"), 0) << "the replacement stands in for the 8-bit skin";
    EXPECT_NE(record("progs/grouped.mdl_0_0"), 0);
    EXPECT_NE(record("progs/grouped.mdl_0_1"), 0);
}

// A sprite facing the view shows its full 32 units from the south and from the east;
// one turned by its entity's angles is seen edge-on from the side its plane runs along.
TEST_F(AliasTest, SpritesFaceTheEyeUnlessOriented) {
    const vec3_t origin = {256, 256, 64};
    const float full = 32.0f / 128 * 320;
    struct Case {
        const char* name;
        int slot;
        vec3_t eye;
        float yaw;
        bool full_width;
    };
    const Case cases[] = {
        {"facing, from the south", 7, {256, 256 - 128, 64}, 90, true},
        {"facing, from the east", 7, {256 + 128, 256, 64}, 180, true},
        {"oriented, from the east", 8, {256 + 128, 256, 64}, 180, true},
        {"oriented, edge-on from the south", 8, {256, 256 - 128, 64}, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cl_numvisedicts = 0;
        Place(11, cl.model_precache[c.slot], origin);
        Render(c.eye, c.yaw, 1);
        const Span row = ColumnsOf(HEIGHT / 2, Palette(SPRITE_INDEX), 6);
        if (c.full_width) {
            EXPECT_NEAR(row.count, full, 3) << c.name;
            EXPECT_NEAR(row.centre(), WIDTH / 2, 2) << c.name;
        } else {
            EXPECT_LT(row.count, 4) << c.name;
        }
    }
}

// The weapon (a box around the eye) is drawn in front of the world even with a wall
// nearer than its face, and not at all with r_drawviewmodel 0 or when the player is dead.
TEST_F(AliasTest, ViewWeaponIsDrawnInFrontAndHidden) {
    TestEngine_Run("r_ambient 255");
    cl.viewentity = 3;
    const vec3_t body = {10, 256, 18};  // the eye is 10 units from the west wall
    Place(3, BoxModel(), body, 180);
    cl_numvisedicts = 0;  // the player's own body is not drawn
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 180, 0);
    cl.onground = true;
    cl.stats[STAT_WEAPON] = WEAPON_SLOT;
    struct Case {
        const char* name;
        const char* setting;
        int health;
        bool drawn;
    };
    const Case cases[] = {
        {"in hand", "r_drawviewmodel 1", 100, true},
        {"r_drawviewmodel 0", "r_drawviewmodel 0", 100, false},
        {"dead", "r_drawviewmodel 1", 0, false},
    };
    const Rgb weapon = Palette(BOX_INDEX);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_Run(c.setting);
        cl.stats[STAT_HEALTH] = c.health;
        DrawView();
        DrawView();
        EXPECT_EQ(cl_viewent.model, BoxModel());
        const Rgb got = At(WIDTH / 2, HEIGHT / 2);
        const bool is_weapon = Near(Pixel(WIDTH / 2, HEIGHT / 2), weapon, 6);
        EXPECT_EQ(is_weapon, c.drawn) << c.name << ": " << got.c[0] << " " << got.c[1] << " " << got.c[2];
    }
}

// A hit from ahead and to one side kicks the view by count x direction x v_kick*, fading
// over v_kicktime; the flash is red and its percent 3 x count.
TEST_F(AliasTest, DamageKickFollowsTheArithmetic) {
    cl.viewentity = 3;
    const vec3_t origin = {256, 256, 24};
    Place(3, BoxModel(), origin);
    cl_numvisedicts = 0;
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 90, 0);
    cl.onground = false;  // no pitch drift
    DrawView();           // the player's angles follow the view
    const vec3_t from = {256 + 100, 256 + 100, 24};
    V_ReadDamage(0, 40, from);  // count 20
    vec3_t dir, forward, right, up;
    Vec_Sub(from, origin, dir);
    Vector_Normalize(dir);
    Angles_ToVectors(cl_entities[3].angles, forward, right, up);
    const float roll = 20 * Vec_Dot(dir, right) * 0.6f;
    const float pitch = 20 * Vec_Dot(dir, forward) * 0.6f;
    ASSERT_GT(std::fabs(roll), 5);
    ASSERT_GT(std::fabs(pitch), 5);
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 60);
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].destcolor[0], 255);
    // host_step 0.1 of v_kicktime 0.5 a frame, down to no kick at all.
    const float factors[] = {1, 0.8f, 0.6f, 0.4f, 0.2f, 0, 0};
    for (float f : factors) {
        DrawView();
        EXPECT_NEAR(r_refdef.viewangles[2], roll * f, 1e-3) << "roll at " << f;
        EXPECT_NEAR(r_refdef.viewangles[0], pitch * f, 1e-3) << "pitch at " << f;
    }
}

// On the ground the pitch drifts back to the ideal pitch once centred; while
// the player flies with noclip it stays where it is.
TEST_F(AliasTest, PitchDriftIsOffWhileNoclipping) {
    cl.viewentity = 3;
    const vec3_t origin = {256, 256, 24};
    Place(3, BoxModel(), origin);
    cl_numvisedicts = 0;
    cl.viewheight = 22;
    cl.onground = true;
    cl.idealpitch = 0;
    const struct {
        bool noclip;
        float pitch;  // after the frames
    } cases[] = {{false, 0}, {true, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noclip ? "noclip" : "walking");
        cl.noclip = c.noclip;
        Vec_Set(cl.viewangles, 30, 0, 0);
        cl.time += 1;
        V_BeginPitchDrift();
        for (int i = 0; i < 10; ++i) DrawView();
        EXPECT_FLOAT_EQ(cl.viewangles[0], c.pitch);
    }
    cl.noclip = false;
}

// Walking east at 200 units a second the eye bobs by the cycle's formula, and moving
// sideways rolls the view by cl_rollangle; with cl_bob 0 the eye stays at its height.
TEST_F(AliasTest, ViewBobsAndRollsWhileWalking) {
    cl.viewentity = 3;
    const vec3_t origin = {256, 256, 24};
    Place(3, BoxModel(), origin);
    cl_numvisedicts = 0;
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 0, 0);
    cl.onground = false;
    struct Case {
        const char* name;
        double time;
        vec3_t velocity;
        const char* bob;
        float want_bob;   // 0.3 b + 0.7 b sin(angle), b = 200 x 0.02, within -7..4
        float want_roll;  // |side| >= cl_rollspeed gives cl_rollangle
    };
    const Case cases[] = {
        {"rising quarter", 0.15, {200, 0, 0}, "0.02", 4, 0},
        {"falling quarter", 0.45, {200, 0, 0}, "0.02", 0.3f * 4 - 0.7f * 4, 0},
        {"strafing right", 0.15, {0, -200, 0}, "0.02", 4, 2},
        {"cl_bob 0", 0.15, {200, 0, 0}, "0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine_Run(std::string("cl_bob ") + c.bob);
        cl.time = cl.oldtime = c.time;
        Vec_Copy(c.velocity, cl.velocity);
        DrawView();
        EXPECT_NEAR(r_refdef.vieworg[2] - (origin[2] + 22 + 1.0f / 32), c.want_bob, 1e-3);
        EXPECT_NEAR(std::fabs(r_refdef.viewangles[2]), c.want_roll, 1e-3);
        EXPECT_NEAR(cl_viewent.origin[2] - (origin[2] + 22), c.want_bob, 1e-3) << "the weapon bobs with the eye";
    }
}

// A 16-unit stair step on the ground: the eye keeps within 12 units of the body at once
// (4 of the step show) and climbs the rest at 80 units a second of client time.
TEST_F(AliasTest, StairStepsAreSmoothed) {
    cl.viewentity = 3;
    const vec3_t low = {256, 256, 24}, high = {256, 256, 40};
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 0, 0);
    Place(3, BoxModel(), low);
    cl_numvisedicts = 0;
    cl.onground = false;
    DrawView();  // settles the smoothed height on the body
    cl.onground = true;
    Vec_Copy(high, cl_entities[3].origin);
    struct Step {
        double time;
        float lag;
    };
    const Step steps[] = {{1.0, 12}, {1.1, 4}, {1.15, 0}, {1.2, 0}};
    for (const Step& st : steps) {
        cl.oldtime = cl.time;
        cl.time = st.time;
        DrawView();
        EXPECT_NEAR(r_refdef.vieworg[2], high[2] + 22 + 1.0f / 32 - st.lag, 1e-3) << "at " << st.time;
        EXPECT_NEAR(cl_viewent.origin[2], high[2] + 22 - st.lag, 1e-3) << "the weapon too, at " << st.time;
    }
}

// The chase camera sits chase_back behind and chase_up above the eye in open space, and
// a wall between is where it stops.
TEST_F(AliasTest, ChaseCameraSitsBehindAndIsPulledInByWalls) {
    TestEngine_Run("chase_active 1");
    cl.viewentity = 3;
    cl_numvisedicts = 0;
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 0, 0);  // facing east
    cl.onground = false;
    Vec_Clear(cl.velocity);
    struct Case {
        const char* name;
        vec3_t origin;
        float want_x;
    };
    const Case cases[] = {
        {"open room", {300, 256, 24}, 300 - 100},
        {"wall behind", {60, 256, 24}, 0},  // the west wall's face is at x = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(3, BoxModel(), c.origin);
        cl_numvisedicts = 0;
        DrawView();
        EXPECT_NEAR(r_refdef.vieworg[0], c.want_x + 1.0f / 32, 0.1f) << c.name;
        EXPECT_NEAR(r_refdef.vieworg[1], c.origin[1] + 1.0f / 32, 1e-3);
        EXPECT_GT(r_refdef.vieworg[2], c.origin[2] + 22) << "raised by chase_up";
        EXPECT_LE(r_refdef.vieworg[2], c.origin[2] + 22 + 16 + 0.1f);
        EXPECT_NEAR(r_refdef.viewangles[0], 0, 0.5f) << "aimed at the wall ahead at eye height";
    }
    EXPECT_NEAR(r_refdef.vieworg[2], 24 + 22 + 1.0f / 32 + 16 * 0.6f, 0.2f) << "the wall stops the rise with the move";
    TestEngine_Run("chase_active 0");
}

}  // namespace
