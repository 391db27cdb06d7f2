// The whole view in a real context (Xvfb with Mesa): a room with known lights
// (tests/gui/maps/lightbox.map, compiled by vrenk-bsp) rendered from chosen eyes and
// read back from the frame. Where the lighting arithmetic decides a pixel (a lit
// wall, a wall in darkness, a light-style wall at two times, a dynamic light's
// spot), the pixel is compared with the value worked out from the map's own light
// samples; the screen tints, the mirror, the world polygon count of r_speeds and
// the screen update through the view entity are checked the same way.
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
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace test_assets;
namespace fs = std::filesystem;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr uint8_t WALL_INDEX = 17;
constexpr uint8_t MIRROR_INDEX = 40;
constexpr uint8_t WALL_RGB[3] = {200, 150, 100};
constexpr uint8_t MIRROR_RGB[3] = {90, 180, 240};
constexpr uint8_t CRATE_INDEX = 50;
constexpr uint8_t CRATE_RGB[3] = {120, 210, 80};
constexpr uint8_t WATER_INDEX = 60;
constexpr uint8_t WATER_RGB[3] = {40, 90, 200};
constexpr int STYLE = 5;  // the north wall's light

std::string g_base;

struct Rgb {
    float c[3];
};

class SceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_base = GuiWindow_FreshBase("scene-test");
        // The glow image: 32 x 32 opaque white, so a glow adds its colour times its alpha.
        std::vector<uint8_t> tga(18, 0);
        tga[2] = 2;
        tga[12] = 32;
        tga[14] = 32;
        tga[16] = 32;
        tga[17] = 8;
        tga.resize(18 + 32 * 32 * 4, 255);
        fs::create_directories(g_base + "/zk1/particle");
        WriteBytes(g_base + "/zk1/particle/fglow.tga", tga);
        GuiBuild r = GuiWindow_BuildLightbox(g_base, {WALL_INDEX, MIRROR_INDEX, CRATE_INDEX, WATER_INDEX});
        compiled_ = r.compiled;
        compile_output_ = r.output;
    }
    // One engine, one window and one GL context for the whole suite (the map is
    // loaded and its lightmaps built once).
    static void TearDownTestSuite() {
        if (opened_) GuiWindow_Close();
        opened_ = false;
        fs::remove_all(g_base);
    }
    static void OpenOnce() {
        if (opened_) return;
        GuiWindow_StartEngine(g_base);
        for (int i = 0; i < 768; ++i) palette_[i] = static_cast<uint8_t>(i / 3);
        memcpy(palette_ + WALL_INDEX * 3, WALL_RGB, 3);
        memcpy(palette_ + MIRROR_INDEX * 3, MIRROR_RGB, 3);
        memcpy(palette_ + CRATE_INDEX * 3, CRATE_RGB, 3);
        memcpy(palette_ + WATER_INDEX * 3, WATER_RGB, 3);
        GuiWindow_Open(palette_);
        opened_ = true;
        // The crate, and the small crate at the origin.
        GuiWindow_EnterLevel("maps/lightbox.bsp", {{2, "*1"}, {3, "*2"}});
    }

    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        ASSERT_TRUE(compiled_) << compile_output_;
        OpenOnce();
        ASSERT_TRUE(R_HasContext());
        for (const char* v :
             {"gl_sun 0", "brightness 1", "r_mirroralpha 1", "r_speeds 0", "viewsize 100", "fov 90", "r_wateralpha 1"}) {
            TestEngine_Run(v);
        }
        // gl_sun 0: no sky here, and dbrightness stays 0.
        cls.state = ca_connected;
        cls.signon = 4;
        for (auto& s : cl_lightstyle) s = {};
        SetStyle(0, "m");
        SetStyle(STYLE, "ag");
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl.cshifts, 0, sizeof cl.cshifts);
        cl_numvisedicts = 0;
        cl.time = 0;
        cl.viewentity = 0;
        cl.stats[STAT_HEALTH] = 100;
        r_refdef.viewangles[0] = 0;
    }

    static void SetStyle(int style, const char* letters) {
        Str_Copy(cl_lightstyle[style].map, letters);
        cl_lightstyle[style].length = static_cast<int>(strlen(letters));
    }

    // Renders `frames` views from `eye` and keeps the last one's pixels (RGB rows from
    // the bottom). A surface's lightmap follows a style or dynamic light change when
    // it is drawn, so the change shows from the frame after.
    void Render(const vec3_t eye, float yaw, int frames = 1, float pitch = 0) {
        for (int i = 1; i < frames; ++i) RenderOnce(eye, yaw, pitch);
        RenderOnce(eye, yaw, pitch);
    }
    void RenderOnce(const vec3_t eye, float yaw, float pitch) {
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        ASSERT_EQ(scr_window.width, WIDTH);
        ASSERT_EQ(scr_window.height, HEIGHT);
        SCR_ComputeViewRect();
        SCR_SetRefdefRect();
        Vec_Copy(eye, r_refdef.vieworg);
        Vec_Set(r_refdef.viewangles, pitch, yaw, 0);
        R_RenderView();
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
    // The mean of the 5 x 5 pixels around (x, y), y counted from the top.
    Rgb At(int x, int y) const {
        Rgb sum = {{0, 0, 0}};
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* p = &pixels_[((HEIGHT - 1 - (y + dy)) * WIDTH + x + dx) * 3];
                for (int c = 0; c < 3; ++c) sum.c[c] += p[c] / 25.0f;
            }
        }
        return sum;
    }
    Rgb Centre() const { return At(WIDTH / 2, HEIGHT / 2); }

    // The surface of `m` (the world by default) whose face holds `point` and faces
    // along `normal`.
    static Surface* SurfaceAt(const vec3_t point, const vec3_t normal, Model* m = nullptr) {
        if (!m) m = cl.worldmodel;
        for (int i = 0; i < m->nummodelsurfaces; ++i) {
            Surface* s = &m->surfaces[m->firstmodelsurface + i];
            float sign = (s->flags & SURF_PLANEBACK) ? -1.0f : 1.0f;
            vec3_t n;
            Vec_Scale(s->plane->normal, sign, n);
            if (Vec_Dot(n, normal) < 0.99f) continue;
            if (std::fabs(Vec_Dot(point, s->plane->normal) - s->plane->dist) > 0.5f) continue;
            float st[2];
            bool inside = true;
            for (int k = 0; k < 2; ++k) {
                st[k] = Vec_Dot(point, s->texinfo->vecs[k]) + s->texinfo->vecs[k][3];
                if (st[k] < s->texturemins[k] || st[k] > s->texturemins[k] + s->extents[k]) inside = false;
            }
            if (inside) return s;
        }
        return nullptr;
    }

    // One lightmap texel as the lighting arithmetic gives it: the samples of each
    // style times the style's value, plus the dynamic lights on the surface, >> 7.
    static int Texel(const Surface* s, int i, int j, int channel) {
        int smax = (s->extents[0] >> 4) + 1, tmax = (s->extents[1] >> 4) + 1;
        unsigned sum = 0;
        const uint8_t* samples = s->samples;
        for (int k = 0; k < MAX_LIGHTMAPS && s->styles[k] != 255 && samples; ++k) {
            sum += samples[(j * smax + i) * 3 + channel] * static_cast<unsigned>(light_style_values[s->styles[k]]);
            samples += smax * tmax * 3;
        }
        for (const DynamicLight& dl : cl_dlights) {
            if (dl.radius == 0 || dl.die < cl.time) continue;
            float dist = Vec_Dot(dl.origin, s->plane->normal) - s->plane->dist;
            float rad = dl.radius - std::fabs(dist);
            if (rad < dl.minlight) continue;
            float minlight = rad - dl.minlight;
            vec3_t impact;
            for (int k = 0; k < 3; ++k) impact[k] = dl.origin[k] - s->plane->normal[k] * dist;
            float ls = Vec_Dot(impact, s->texinfo->vecs[0]) + s->texinfo->vecs[0][3] - s->texturemins[0];
            float lt = Vec_Dot(impact, s->texinfo->vecs[1]) + s->texinfo->vecs[1][3] - s->texturemins[1];
            int ds = std::abs(static_cast<int>(ls - 16 * i)), dt = std::abs(static_cast<int>(lt - 16 * j));
            int d = ds > dt ? ds + (dt >> 1) : dt + (ds >> 1);
            if (d < minlight) sum += static_cast<unsigned>(static_cast<int>(rad - d) * static_cast<int>(dl.color[channel] * 256));
        }
        unsigned v = sum >> 7;
        return v > 255 ? 255 : static_cast<int>(v);
    }

    // The colour a lit wall of the given texture colour shows at `point`: the
    // lightmap filtered between its four nearest texels, times the texture.
    static Rgb Expected(const vec3_t point, const vec3_t normal, const uint8_t* texture_rgb, Model* m = nullptr) {
        const Surface* s = SurfaceAt(point, normal, m);
        EXPECT_NE(s, nullptr) << "no surface at " << point[0] << " " << point[1] << " " << point[2];
        Rgb out = {{0, 0, 0}};
        if (!s) return out;
        int smax = (s->extents[0] >> 4) + 1, tmax = (s->extents[1] >> 4) + 1;
        float u = (Vec_Dot(point, s->texinfo->vecs[0]) + s->texinfo->vecs[0][3] - s->texturemins[0]) / 16;
        float v = (Vec_Dot(point, s->texinfo->vecs[1]) + s->texinfo->vecs[1][3] - s->texturemins[1]) / 16;
        int i0 = std::clamp(static_cast<int>(std::floor(u)), 0, smax - 1), j0 = std::clamp(static_cast<int>(std::floor(v)), 0, tmax - 1);
        int i1 = std::min(i0 + 1, smax - 1), j1 = std::min(j0 + 1, tmax - 1);
        float fu = std::clamp(u - i0, 0.0f, 1.0f), fv = std::clamp(v - j0, 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            float lm = (1 - fu) * (1 - fv) * Texel(s, i0, j0, c) + fu * (1 - fv) * Texel(s, i1, j0, c) +
                       (1 - fu) * fv * Texel(s, i0, j1, c) + fu * fv * Texel(s, i1, j1, c);
            out.c[c] = lm * texture_rgb[c] / 255;
        }
        return out;
    }

    static void ExpectNear(const Rgb& got, const Rgb& want, float tolerance, const char* what) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got.c[c], want.c[c], tolerance)
                << what << " channel " << c << ": got " << got.c[0] << " " << got.c[1] << " " << got.c[2] << ", want "
                << want.c[0] << " " << want.c[1] << " " << want.c[2];
        }
    }

    static uint8_t palette_[768];
    static bool opened_;
    std::vector<uint8_t> pixels_;
    static bool compiled_;
    static std::string compile_output_;
};

bool SceneTest::compiled_ = false;
bool SceneTest::opened_ = false;
uint8_t SceneTest::palette_[768];
std::string SceneTest::compile_output_;

// Each wall seen head-on from the room, its centre pixel against the lighting
// arithmetic of the map's own samples.
TEST_F(SceneTest, WallsShowTheirLightTimesTheirTexture) {
    struct Case {
        const char* name;
        vec3_t eye;
        float yaw;
        vec3_t hit;     // where the centre ray meets the wall
        vec3_t normal;  // the wall's face, towards the eye
        double time;    // client time (selects the style's letter)
        bool dark;      // the arithmetic must give black here
        bool bright;    // ... or more than half the texture colour
    };
    const Case cases[] = {
        {"lit east wall", {300, 256, 128}, 0, {512, 256, 128}, {-1, 0, 0}, 0, false, true},
        {"dark west wall", {200, 360, 40}, 180, {0, 360, 40}, {1, 0, 0}, 0, true, false},
        {"style wall at a", {128, 300, 128}, 90, {128, 512, 128}, {0, -1, 0}, 0.05, true, false},
        {"style wall at g", {128, 300, 128}, 90, {128, 512, 128}, {0, -1, 0}, 0.15, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cl.time = c.time;
        Render(c.eye, c.yaw, 3);
        Rgb want = Expected(c.hit, c.normal, WALL_RGB);
        Rgb got = Centre();
        ExpectNear(got, want, 4, c.name);
        if (c.dark) {
            EXPECT_LT(want.c[0], 1);
        } else {
            EXPECT_GT(want.c[0], 20);  // the fixture lights this wall
        }
        if (c.bright) {
            EXPECT_GT(want.c[0], WALL_RGB[0] / 2);
        }
    }
    EXPECT_EQ(light_style_values[STYLE], ('g' - 'a') * 25);
}

// A dynamic light close to the dark wall: its spot follows the distance rule, and
// it is gone again once the light has died.
TEST_F(SceneTest, DynamicLightSpotOnTheDarkWall) {
    const vec3_t eye = {200, 128, 128};
    const vec3_t hit = {0, 128, 128};
    const vec3_t off_spot = {0, 128 + 64, 128};  // 64 units from the centre
    const vec3_t normal = {1, 0, 0};
    DynamicLight& dl = cl_dlights[0];
    Vec_Set(dl.origin, 48, 128, 128);
    dl.radius = 120;
    dl.die = 10;
    dl.minlight = 0;
    dl.color[0] = dl.color[1] = dl.color[2] = 1;
    cl.time = 1;
    Render(eye, 180, 3);
    Rgb centre = Centre();
    Rgb want = Expected(hit, normal, WALL_RGB);
    ExpectNear(centre, want, 4, "spot centre");
    EXPECT_GT(want.c[0], 100);
    // 64 units to the side the spot has faded: 120 - 48 = 72 is its reach on the wall.
    // The screen point of (0, 192, 128) from x = 200 looking down -x at fov 90: 64 / 200
    // of the half width to the right.
    int x = WIDTH / 2 + static_cast<int>(64.0 / 200 * (WIDTH / 2));
    Rgb side = At(x, HEIGHT / 2);
    ExpectNear(side, Expected(off_spot, normal, WALL_RGB), 5, "spot side");
    EXPECT_LT(side.c[0], centre.c[0] / 2);

    dl.die = 0.5;  // died before the client time
    Render(eye, 180, 3);
    ExpectNear(Centre(), Rgb{{0, 0, 0}}, 1, "after the light died");
}

// Glows add their colour times their alpha over the frame: kind 2 even behind a wall,
// other kinds only in sight; kind 1 stays, the others last one frame.
TEST_F(SceneTest, GlowsAddTheirColourWhenInSight) {
    const vec3_t eye = {200, 360, 40};  // facing the dark west wall
    const vec3_t open = {100, 360, 40};
    const vec3_t walled = {-100, 360, 40};  // behind the wall
    const Rgb added = {{200 * 128 / 255.0f, 100 * 128 / 255.0f, 50 * 128 / 255.0f}};
    const Rgb black = {{0, 0, 0}};
    struct Case {
        const char* name;
        const float* where;
        int kind;
        bool seen, seen_next_frame;
    };
    const Case cases[] = {
        {"in sight, one frame", open, 0, true, false},
        {"behind the wall", walled, 0, false, false},
        {"behind the wall, never hidden", walled, 2, true, false},
        {"stays", open, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_AddGlow(c.where, 10, c.kind, 128, 200, 100, 50);
        Render(eye, 180);
        ExpectNear(Centre(), c.seen ? added : black, 3, c.name);
        Render(eye, 180);
        ExpectNear(Centre(), c.seen_next_frame ? added : black, 3, c.name);
    }
    R_LevelStart();  // a new map forgets the glow that stays
    Render(eye, 180);
    ExpectNear(Centre(), black, 1, "after a new map");
}

// A brush entity in the visible list is drawn with its own lightmap where its box
// stands; out of the list, the floor under it shows.
TEST_F(SceneTest, BrushEntityDrawsWithItsLightmap) {
    Model* crate = cl.model_precache[2];
    RenderEntity& e = cl_entities[5];
    e = {};
    e.model = crate;
    e.alpha = 1;
    e.scale = 1;
    const vec3_t eye = {416, 192, 200};
    const vec3_t top = {416, 192, 64};
    const vec3_t floor = {416, 192, 0};
    const vec3_t up = {0, 0, 1};
    cl_visedicts[0] = &e;
    cl_numvisedicts = 1;
    Render(eye, 0, 3, 90);  // looking straight down
    Rgb want = Expected(top, up, CRATE_RGB, crate);
    ExpectNear(Centre(), want, 4, "crate top");
    EXPECT_GT(want.c[1], 20);

    cl_numvisedicts = 0;
    Render(eye, 0, 3, 90);
    ExpectNear(Centre(), Expected(floor, up, WALL_RGB), 4, "floor under the crate");
}

// Seen from above a translucent water surface, an entity under the water is drawn
// before the water (so it shows through it) and one above it after; with the eye in
// the water the contents shift is the water's.
TEST_F(SceneTest, WaterIsDrawnBetweenTheEntitiesUnderAndAboveIt) {
    TestEngine_Run("r_wateralpha 0.5");
    Model* crate = cl.model_precache[3];
    RenderEntity& e = cl_entities[6];
    e = {};
    e.model = crate;
    e.alpha = 1;
    e.scale = 1;
    const vec3_t eye = {384, 340, 150};
    const vec3_t up = {0, 0, 1};
    const vec3_t floor = {384, 340, 0};
    const vec3_t crate_top = {0, 0, 24};  // in the crate's own frame
    auto over_water = [](const Rgb& below) {
        Rgb out;
        for (int c = 0; c < 3; ++c) out.c[c] = WATER_RGB[c] * 0.5f + below.c[c] * 0.5f;
        return out;
    };
    Rgb crate_colour = Expected(crate_top, up, CRATE_RGB, crate);
    Rgb floor_colour = Expected(floor, up, WALL_RGB);
    ASSERT_GT(std::fabs(crate_colour.c[0] - floor_colour.c[0]) + std::fabs(crate_colour.c[1] - floor_colour.c[1]), 30)
        << "the crate must look unlike the floor";

    cl_numvisedicts = 0;
    Render(eye, 0, 3, 90);
    ExpectNear(Centre(), over_water(floor_colour), 4, "the floor through the water");

    Vec_Set(e.origin, 384, 340, 4);  // under the surface at 48
    cl_visedicts[0] = &e;
    cl_numvisedicts = 1;
    Render(eye, 0, 3, 90);
    EXPECT_NE(e.render.leaf_contents, CONTENTS_EMPTY);
    ExpectNear(Centre(), over_water(crate_colour), 4, "the crate through the water");

    Vec_Set(e.origin, 384, 340, 60);  // above it
    Render(eye, 0, 3, 90);
    EXPECT_EQ(e.render.leaf_contents, CONTENTS_EMPTY);
    ExpectNear(Centre(), crate_colour, 4, "the crate above the water");

    cl_numvisedicts = 0;
    const vec3_t in_water = {384, 340, 40};
    Render(in_water, 0, 1, 90);
    EXPECT_EQ(cl.cshifts[CSHIFT_CONTENTS].percent, 128);
    EXPECT_NEAR(v_blend[3], 128.0f / 255, 1e-4);
}

// The contents, damage and bonus shifts blend over the frame; `brightness` below 1
// brightens it twice by (2 - brightness).
TEST_F(SceneTest, ScreenTints) {
    const vec3_t eye = {300, 256, 128};
    Render(eye, 0);
    Rgb plain = Centre();
    ASSERT_GT(plain.c[0], 60);

    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    Render(eye, 0);
    Rgb tinted = Centre();
    float a = 150.0f / 255;
    EXPECT_NEAR(v_blend[3], a, 1e-4);
    ExpectNear(tinted, Rgb{{plain.c[0] * (1 - a) + 255 * a, plain.c[1] * (1 - a), plain.c[2] * (1 - a)}}, 3,
               "damage tint");
    cl.cshifts[CSHIFT_DAMAGE].percent = 0;

    Cvar_Set("brightness", "0.8");
    Render(eye, 0);
    float k = (2 - 0.8f) * (2 - 0.8f);
    Rgb bright = Centre();
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(bright.c[c], std::min(255.0f, plain.c[c] * k), 4) << "brightness channel " << c;
    }
    Cvar_Set("brightness", "0.1");
    Render(eye, 0);
    EXPECT_EQ(Cvar_GetNumber("brightness"), 0.2f);  // raised to the floor
    Cvar_Set("brightness", "1");
    Render(eye, 0);
    ExpectNear(Centre(), plain, 1, "no tint at brightness 1");
}

// At 500 frames a second the bonus and damage flashes still leave the screen: in
// 1.5 s of 2 ms frames both fade out and the view is back to its plain colour.
TEST_F(SceneTest, FlashesFadeAtHighFrameRates) {
    const vec3_t eye = {300, 256, 128};
    Render(eye, 0);
    Rgb plain = Centre();
    TestEngine_Run("bf");
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    cl.time = 5;
    cl.oldtime = 5;
    V_UpdateBlend();
    Render(eye, 0);
    EXPECT_GT(Centre().c[0], plain.c[0] + 20) << "the flashes show first";
    for (int i = 0; i < 750; ++i) {
        cl.oldtime = cl.time;
        cl.time += 0.002;
        V_UpdateBlend();
    }
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 0);
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 0);
    Render(eye, 0);
    ExpectNear(Centre(), plain, 1, "faded at 500 fps");
}

// Turning from the room into the dead end of the corridor leaves far fewer world
// polygons drawn, and r_speeds prints its line.
TEST_F(SceneTest, WorldPolygonCountDropsInTheCorridor) {
    Cvar_Set("r_speeds", "1");
    TestEngine_ClearOutput();
    const vec3_t room_eye = {256, 256, 128};
    Render(room_eye, 90);
    int room = r_speeds_last.world_polys;
    const vec3_t corridor_eye = {600, -352, 64};
    Render(corridor_eye, 0);
    int corridor = r_speeds_last.world_polys;
    EXPECT_GT(room, 0);
    EXPECT_GT(corridor, 0);
    EXPECT_LT(corridor * 2, room) << "room " << room << ", corridor " << corridor;
    EXPECT_NE(TestEngine_Output().find(" wpoly "), std::string::npos) << TestEngine_Output();
}

// timerefresh turns the view through 128 yaws and reports the time and the rate.
TEST_F(SceneTest, TimeRefreshReportsItsViews) {
    Vec_Set(r_refdef.vieworg, 256, 256, 128);
    int before = r_frame.framecount;
    TestEngine_ClearOutput();
    TestEngine_Run("timerefresh");
    EXPECT_EQ(r_frame.framecount - before, 128);
    std::string out = TestEngine_Output();
    double seconds = 0, fps = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%lf seconds (%lf fps)", &seconds, &fps), 2) << out;
    EXPECT_GT(seconds, 0);
    EXPECT_NEAR(fps, 128 / seconds, fps * 1e-3);
}

// With r_mirroralpha 0.5 the scene is drawn a second time from the eye reflected in
// the mirror, and the mirror's texture is laid over that at a third.
TEST_F(SceneTest, MirrorShowsTheReflectedViewUnderItsTexture) {
    const vec3_t eye = {300, 448, 96};
    const vec3_t reflected = {2 * 512 - 300, 448, 96};
    SetStyle(STYLE, "z");  // the far wall the mirror shows is lit by this style
    Render(reflected, 180, 3);  // what the mirror must show, seen from behind it
    Rgb behind = Centre();
    ASSERT_GT(behind.c[0] + behind.c[1] + behind.c[2], 10) << "the reflected view sees nothing lit";

    int before = r_frame.framecount;
    Render(eye, 0);
    EXPECT_EQ(r_frame.framecount - before, 1);  // mirrors off: one scene pass
    Rgb off = Centre();

    Cvar_Set("r_mirroralpha", "0.5");
    before = r_frame.framecount;
    Render(eye, 0);
    EXPECT_EQ(r_frame.framecount - before, 2);  // the reflected pass as well
    Rgb mirrored = Centre();
    float alpha = 0.5f * 2 / 3;
    ExpectNear(mirrored,
               Rgb{{MIRROR_RGB[0] * alpha + behind.c[0] * (1 - alpha), MIRROR_RGB[1] * alpha + behind.c[1] * (1 - alpha),
                    MIRROR_RGB[2] * alpha + behind.c[2] * (1 - alpha)}},
               6, "mirror");
    EXPECT_GT(std::fabs(mirrored.c[2] - off.c[2]), 10);  // and not the plain mirror texture
}

TEST_F(SceneTest, NoWorldIsAHostError) {
    Model* world = cl.worldmodel;
    cl.worldmodel = nullptr;
    TestEngine_ClearOutput();
    bool aborted = false;
    try {
        R_RenderView();
    } catch (const HostAbort&) {
        aborted = true;
    }
    cl.worldmodel = world;
    EXPECT_TRUE(aborted);
    EXPECT_NE(TestEngine_Output().find("R_RenderView: NULL worldmodel"), std::string::npos) << TestEngine_Output();
}

// The frame through the screen update: the eye comes from the view entity plus the
// view height, and without a level the frame is only cleared.
TEST_F(SceneTest, ScreenUpdateDrawsFromTheViewEntity) {
    cl.viewentity = 1;
    Vec_Set(cl_entities[1].origin, 300, 256, 106);
    cl.viewheight = 22;
    Vec_Set(cl.viewangles, 0, 0, 0);
    SCR_Refresh();
    EXPECT_FLOAT_EQ(r_refdef.vieworg[0], 300 + 1.0f / 32);
    EXPECT_FLOAT_EQ(r_refdef.vieworg[2], 128 + 1.0f / 32);
    // The swapped frame is the one drawn last; draw the same view again to read it.
    const vec3_t eye = {300 + 1.0f / 32, 256 + 1.0f / 32, 128 + 1.0f / 32};
    Render(eye, 0);
    Rgb direct = Centre();
    EXPECT_GT(direct.c[0], 60);

    cls.signon = 3;  // not yet in the level
    r_refdef.vieworg[0] = -1;
    SCR_Refresh();
    EXPECT_EQ(r_refdef.vieworg[0], -1);  // no view was computed
}

#if defined(VRENK_EXE) && defined(VRENK_GAME_BASE)
// The program itself: `vrenk -window +map start` draws the default game's first level
// from the player's eyes once the client is in; a screenshot of that frame is a
// 640 x 480 TGA whose middle shows lit, textured walls and floor.
TEST(SceneProgramTest, MapStartDrawsTheLevelInTheWindow) {
    if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::string base = GuiWindow_FreshBase("scene-run");
    GuiWindow_LinkGameFiles(base, std::string(VRENK_GAME_BASE) + "/zk1", {"pak0.pak", "game.dat", "maps", "vrenk.rc", "default.cfg"});
    std::string waits;
    for (int i = 0; i < 10; ++i) waits += " +wait";
    RunResult r = test_assets::Run(std::string("timeout 60 ") + VRENK_EXE + " -basedir " + base +
                                   " -nolan -window -width 640 -height 480 +map start" + waits + " +screenshot tga +quit");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string shot = base + "/zk1/screenies/Kavri00.tga";
    ASSERT_TRUE(fs::exists(shot)) << r.output;
    std::vector<uint8_t> tga(fs::file_size(shot));
    FILE* f = fopen(shot.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(tga.data(), 1, tga.size(), f), tga.size());
    fclose(f);
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
    EXPECT_EQ(tga[2], 2);
    EXPECT_EQ(tga[12] | tga[13] << 8, 640);
    EXPECT_EQ(tga[14] | tga[15] << 8, 480);
    EXPECT_EQ(tga[16], 24);
    // The middle third of the frame: lit (not black) and textured (not one flat colour).
    int lit = 0, lo = 255, hi = 0;
    for (int y = 160; y < 320; ++y) {
        for (int x = 213; x < 426; ++x) {
            const uint8_t* p = &tga[18 + (static_cast<size_t>(y) * 640 + x) * 3];
            int v = p[0] + p[1] + p[2];
            if (v > 30) ++lit;
            lo = std::min(lo, v / 3);
            hi = std::max(hi, v / 3);
        }
    }
    EXPECT_GT(lit, 160 * 213 * 9 / 10);
    EXPECT_GT(hi - lo, 40);
    fs::remove_all(base);
}

// A 24-bit TGA screenshot, rows from the bottom as written.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
    // Mean of one channel sum over a box given in fractions of the frame, y from the top.
    double Mean(double x0, double y0, double x1, double y1) const {
        const int left = static_cast<int>(x0 * width), right = static_cast<int>(x1 * width);
        const int top = static_cast<int>(y0 * height), bottom = static_cast<int>(y1 * height);
        double sum = 0;
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x, ++n) {
                const uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
                sum += p[0] + p[1] + p[2];
            }
        return n ? sum / n : 0;
    }
    // How many rows at the bottom are mostly covered by something `other` (the same
    // view a moment apart, so small moving parts differ too) does not show: rows where
    // most pixels of the middle third differ clearly.
    int BottomRowsCovered(const Frame& other) const {
        int rows = 0;
        for (int y = 0; y < height; ++y, ++rows) {  // TGA row 0 is the bottom
            int differing = 0;
            for (int x = width / 3; x < width * 2 / 3; ++x) {
                const uint8_t* a = &bgr[(static_cast<size_t>(y) * width + x) * 3];
                const uint8_t* b = &other.bgr[(static_cast<size_t>(y) * width + x) * 3];
                differing += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30;
            }
            if (differing * 2 < width / 3) break;
        }
        return rows;
    }
};

Frame ReadFrame(const std::string& path) {
    Frame f;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> tga((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (tga.size() < 18) return f;
    f.width = tga[12] | tga[13] << 8;
    f.height = tga[14] | tga[15] << 8;
    if (tga.size() != 18u + static_cast<size_t>(f.width) * f.height * 3) return {};
    f.bgr.assign(tga.begin() + 18, tga.end());
    return f;
}

class WideScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        if (std::system("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "no xvfb-run";
        base_ = GuiWindow_FreshBase("wide");
        GuiWindow_LinkGameFiles(base_, std::string(VRENK_GAME_BASE) + "/zk1",
                                {"pak0.pak", "game.dat", "maps", "vrenk.rc", "default.cfg"});
    }
    void TearDown() override {
        if (!base_.empty() && !getenv("VRENK_KEEP_SHOTS")) fs::remove_all(base_);
    }
    // The program on a display of its own of `screen` (W x H), on the first level,
    // with `args`; after the level is up `shots` runs (screenshot tga writes KavriNN.tga).
    RunResult Play(const std::string& screen, const std::string& args, const std::string& shots) {
        std::string waits;
        for (int i = 0; i < 10; ++i) waits += " +wait";
        return test_assets::Run("xvfb-run -a -s '-screen 0 " + screen + "x24' timeout 60 " + VRENK_EXE + " -basedir " +
                                base_ + " -nolan " + args + " +map start" + waits + " " + shots + " +quit");
    }
    Frame Shot(int number) { return ReadFrame(base_ + "/zk1/screenies/Kavri0" + std::to_string(number) + ".tga"); }
    std::string base_;
};

// At 1920 x 1080 the view keeps the vertical extent of 640 x 480 and sees more at
// the sides: the wide frame's middle 4:3 part shows what the 4:3 frame shows. The
// status bar and the rest of the 2D layer are drawn three times as large.
TEST_F(WideScreenTest, AWideScreenSeesMoreAtTheSidesAndScalesThe2DLayer) {
    const std::string shots = "+viewsize 120 +wait +wait +screenshot tga +viewsize 100 +wait +wait +screenshot tga";
    RunResult narrow = Play("640x480", "-window -width 640 -height 480", shots);
    ASSERT_EQ(narrow.status, 0) << narrow.output;
    Frame n_plain = Shot(0), n_bar = Shot(1);
    fs::remove_all(base_ + "/zk1/screenies");
    RunResult wide = Play("1920x1080", "-window -width 1920 -height 1080", shots);
    ASSERT_EQ(wide.status, 0) << wide.output;
    Frame w_plain = Shot(0), w_bar = Shot(1);
    ASSERT_EQ(n_plain.width, 640);
    ASSERT_EQ(n_bar.width, 640);
    ASSERT_EQ(w_plain.width, 1920);
    ASSERT_EQ(w_bar.height, 1080);

    // Coarse cells of the 4:3 frame against the same cells of the wide frame's middle
    // 1440 columns, and against the whole wide frame squeezed (what a view that did
    // not widen would look like there).
    double middle = 0, squeezed = 0;
    constexpr int CELLS_X = 16, CELLS_Y = 12;
    for (int cy = 0; cy < CELLS_Y; ++cy) {
        for (int cx = 0; cx < CELLS_X; ++cx) {
            const double x0 = static_cast<double>(cx) / CELLS_X, x1 = static_cast<double>(cx + 1) / CELLS_X;
            const double y0 = static_cast<double>(cy) / CELLS_Y, y1 = static_cast<double>(cy + 1) / CELLS_Y;
            const double want = n_plain.Mean(x0, y0, x1, y1);
            const double in_middle = w_plain.Mean(0.125 + x0 * 0.75, y0, 0.125 + x1 * 0.75, y1);
            middle += std::fabs(want - in_middle);
            squeezed += std::fabs(want - w_plain.Mean(x0, y0, x1, y1));
        }
    }
    middle /= CELLS_X * CELLS_Y;
    squeezed /= CELLS_X * CELLS_Y;
    EXPECT_LT(middle, 24) << "squeezed " << squeezed;
    EXPECT_GT(squeezed, middle * 2) << "middle " << middle;

    // The bar: the rows at the bottom that viewsize 100 draws over the view.
    const int narrow_bar = n_bar.BottomRowsCovered(n_plain);
    const int wide_bar = w_bar.BottomRowsCovered(w_plain);
    EXPECT_GE(narrow_bar, 16) << wide_bar;
    EXPECT_LE(narrow_bar, 48) << wide_bar;
    EXPECT_GE(wide_bar, 3 * narrow_bar) << narrow_bar;
}

// The mode changes twice with the Video page open (to the display's fullscreen mode
// and back to the window): the textured world and the menu are drawn after each
// change as before it.
TEST_F(WideScreenTest, AModeChangeKeepsTheWorldAndTheMenuDrawn) {
    const std::string waits = " +wait +wait +wait +wait";
    RunResult r = Play("1280x720", "-window -width 640 -height 480",
                       "+menu_video" + waits + " +screenshot tga +vid_mode 1" + waits + " +screenshot tga +vid_mode 0" +
                           waits + " +screenshot tga");
    ASSERT_EQ(r.status, 0) << r.output;
    Frame before = Shot(0), fullscreen = Shot(1), after = Shot(2);
    ASSERT_EQ(before.width, 640);
    ASSERT_EQ(fullscreen.width, 1280);
    ASSERT_EQ(fullscreen.height, 720);
    ASSERT_EQ(after.width, 640);
    ASSERT_EQ(after.height, 480);
    // Coarse cells: the frames after the changes against the one before.
    double back = 0, full = 0, spread = 0;
    constexpr int CELLS = 16;
    for (int cy = 0; cy < CELLS; ++cy) {
        for (int cx = 0; cx < CELLS; ++cx) {
            const double x0 = static_cast<double>(cx) / CELLS, x1 = static_cast<double>(cx + 1) / CELLS;
            const double y0 = static_cast<double>(cy) / CELLS, y1 = static_cast<double>(cy + 1) / CELLS;
            const double want = before.Mean(x0, y0, x1, y1);
            back += std::fabs(want - after.Mean(x0, y0, x1, y1));
            // The fullscreen frame is wider: its middle 4:3 part.
            full += std::fabs(want - fullscreen.Mean(0.125 + x0 * 0.75, y0, 0.125 + x1 * 0.75, y1));
            spread += std::fabs(want - before.Mean(0, 0, 1, 1));
        }
    }
    back /= CELLS * CELLS;
    full /= CELLS * CELLS;
    spread /= CELLS * CELLS;
    EXPECT_GT(spread, 20) << "the first frame is not a textured world under a menu";
    EXPECT_LT(back, 12) << "spread " << spread;
    EXPECT_LT(full, 40) << "spread " << spread;
}

// Replacement textures in the game: a PNG is drawn in place of the floor's own
// pixels; a damaged PNG and a grey-scale TGA are each passed over with one message
// (the map's own pixels are drawn) and the game goes on.
TEST_F(WideScreenTest, APngReplacementIsDrawnAndUnreadableImagesAreSkipped) {
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    const std::string textures = base_ + "/zk1/textures";
    fs::create_directories(textures);
    ASSERT_EQ(std::system(("convert -size 64x64 xc:'#ff00ff' " + textures + "/mfloor1.png").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 64x64 xc:'#00ff00' " + base_ + "/whole.png && head -c 60 " + base_ +
                           "/whole.png > " + textures + "/brick1.png").c_str()),
              0);
    ASSERT_EQ(std::system(("convert -size 64x64 xc:gray50 -type Grayscale " + textures + "/stone1.tga").c_str()), 0);
    RunResult r = Play("640x480", "-window -width 640 -height 480 -condebug", "+screenshot tga");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(base_ + "/zk1/vconsole.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("LoadPNG: textures/brick1.png cannot be read"), 1) << log;
    EXPECT_EQ(count("LoadTGA: textures/stone1.tga Only type 2 and 10 targa RGB images supported"), 1) << log;
    EXPECT_EQ(count("Wrote Kavri00.tga"), 1) << log;
    // The floor under the eye, at the bottom middle of the frame: magenta, lit.
    Frame f = Shot(0);
    ASSERT_EQ(f.width, 640);
    int magenta = 0, total = 0;
    for (int y = 400; y < 430; ++y) {
        for (int x = 100; x < 200; ++x, ++total) {
            const uint8_t* p = &f.bgr[(static_cast<size_t>(f.height - 1 - y) * f.width + x) * 3];
            magenta += p[2] > 2 * p[1] + 20 && p[0] > 2 * p[1] + 20;
        }
    }
    EXPECT_GT(magenta, total * 3 / 4);
}

// A display without a 640 x 480 mode (this one offers only its own size): the
// program opens fullscreen at the desktop's size instead of ending.
TEST_F(WideScreenTest, AStartWithoutTheDefaultModeOpensAtTheDesktopSize) {
    RunResult r = Play("1280x720", "-condebug", "+screenshot tga");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(base_ + "/zk1/vconsole.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("The display has no 640x480 mode; using the desktop's 1280x720"), std::string::npos) << log;
    Frame f = Shot(0);
    EXPECT_EQ(f.width, 1280) << r.output;
    EXPECT_EQ(f.height, 720);
}
#endif

}  // namespace
