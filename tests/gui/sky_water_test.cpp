// Sky, water, fog and texture scripts in a real context (Xvfb with Mesa), on the
// default game's own maps and art and on a room whose six walls are sky
// (maps/skyroom.map, compiled by vrenk-bsp against the default texture archive).
// Views are rendered from chosen eyes at chosen times and read back from the frame.
// With VRENK_TEST_SHOTS set to a folder, every view read is also written there as a
// TGA, for looking at.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "gui/gui_window.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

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

std::string g_base;

struct Rgb {
    float c[3];
};

// A square TGA of one colour (type 2, 32 bits, rows from the bottom).
std::vector<uint8_t> SolidTga(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = static_cast<uint8_t>(width);
    tga[13] = static_cast<uint8_t>(width >> 8);
    tga[14] = static_cast<uint8_t>(height);
    tga[15] = static_cast<uint8_t>(height >> 8);
    tga[16] = 32;
    tga[17] = 8;
    for (int i = 0; i < width * height; ++i) {
        tga.push_back(b);
        tga.push_back(g);
        tga.push_back(r);
        tga.push_back(255);
    }
    return tga;
}

// The sky box faces of the test: each its own colour, in the loader's suffix order.
struct Face {
    const char* suffix;
    uint8_t rgb[3];
    float pitch, yaw;  // a view straight at the face, by the table of the face planes
};
constexpr Face kFaces[6] = {
    {"rt", {250, 20, 20}, 0, 90},   // y = +d
    {"bk", {20, 250, 20}, 0, 180},  // x = -d
    {"lf", {20, 20, 250}, 0, 270},  // y = -d
    {"ft", {250, 250, 20}, 0, 0},   // x = +d
    {"up", {20, 250, 250}, -90, 0},
    {"dn", {250, 20, 250}, 90, 0},
};

class SkyWaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_base = GuiWindow_FreshBase("sky-test");
        const std::string game = std::string(VRENK_GAME_BASE) + "/zk1";
        fs::create_directories(g_base + "/zk1/maps");
        GuiWindow_LinkGameFiles(g_base, game, {"pak0.pak"});
        for (const char* map : {"start", "keep", "dm1"}) {
            GuiWindow_LinkGameFiles(g_base, game, {std::string("maps/") + map + ".bsp"});
            if (fs::exists(game + "/maps/" + map + ".lit")) GuiWindow_LinkGameFiles(g_base, game, {std::string("maps/") + map + ".lit"});
        }
        fs::create_directories(g_base + "/zk1/gfx/env");
        for (const Face& f : kFaces)
            WriteBytes(g_base + "/zk1/gfx/env/testbox" + f.suffix + ".tga", SolidTga(32, 32, f.rgb[0], f.rgb[1], f.rgb[2]));
        // A box whose "up" face is missing and whose "ft" face is not square.
        for (const Face& f : kFaces) {
            if (!strcmp(f.suffix, "up")) continue;
            int height = !strcmp(f.suffix, "ft") ? 16 : 32;
            WriteBytes(g_base + "/zk1/gfx/env/oddbox" + f.suffix + ".tga", SolidTga(32, height, 9, 9, 9));
        }
        fs::create_directories(g_base + "/zk1/textures");
        WriteBytes(g_base + "/zk1/textures/testred.tga", SolidTga(16, 16, 255, 0, 0));
        fs::create_directories(g_base + "/zk1/zones");
        std::string zone = "// Zone Def File\nzone_fogred\t\t0.9\nzone_foggreen\t\t0.1\nzone_fogblue\t\t0.1\n"
                           "zone_speed\t\t10\nzone_enable\t\t1\nzone_start\t\t0\nzone_end\t\t300\n";
        WriteBytes(g_base + "/zk1/zones/testzone.cfg", std::vector<uint8_t>(zone.begin(), zone.end()));

        const std::string work = g_base + "/work";
        fs::create_directories(work);
        fs::copy_file(std::string(VRENK_SKY_MAPS) + "/skyroom.map", work + "/skyroom.map");
        RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -wadpath " + VRENK_MAP_WAD_DIR + " -o " +
                                       g_base + "/zk1/maps/skyroom.bsp " + work + "/skyroom.map");
        compiled_ = r.status == 0;
        compile_output_ = r.output;
    }
    static void TearDownTestSuite() {
        if (opened_) GuiWindow_Close();
        opened_ = false;
        fs::remove_all(g_base);
    }
    static void OpenOnce() {
        if (opened_) return;
        GuiWindow_StartEngine(g_base, {.memory_size = 96 << 20, .server = true});
        uint8_t* palette = FS_LoadToTemp("gfx/palette.lmp");
        ASSERT_NE(palette, nullptr);
        memcpy(palette_, palette, sizeof palette_);
        GuiWindow_Open(palette_);
        opened_ = true;
    }

    // The client's level: the map and its submodels, then the renderer's new map.
    static void LoadMap(const char* name) {
        cl = {};
        cl.worldmodel = Mod_GetModel((std::string("maps/") + name + ".bsp").c_str(), true);
        cl.model_precache[1] = cl.worldmodel;
        for (int i = 1; i < cl.worldmodel->numsubmodels && i + 1 < CL_MAX_MODELS; ++i)
            cl.model_precache[i + 1] = Mod_GetModel(("*" + std::to_string(i)).c_str(), true);
        cls.state = ca_connected;
        cls.signon = 4;
        R_LevelStart();
        // The maps' settings turn fog on; the views below want the plain colours. The
        // GL fog follows the variables at the end of the next scene pass.
        TestEngine_Run("gl_fogenable 0");
        TestEngine_Run("zone_enable 0");
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        SCR_ComputeViewRect();
        SCR_SetRefdefRect();
        R_RenderView();
        GL_FrameEnd();
    }

    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        ASSERT_TRUE(compiled_) << compile_output_;
        OpenOnce();
        ASSERT_TRUE(R_HasContext());
        for (const char* v : {"gl_sun 0", "brightness 1", "r_mirroralpha 1", "viewsize 100", "fov 90",
                              "r_wateralpha 1", "r_wave 8", "sv_skyvalue 1", "sv_skyspeedscale 2"}) {
            TestEngine_Run(v);
        }
        for (auto& s : cl_lightstyle) s = {};
        Str_Copy(cl_lightstyle[0].map, "m");
        cl_lightstyle[0].length = 1;
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl.cshifts, 0, sizeof cl.cshifts);
        cl_numvisedicts = 0;
        cl.time = 0;
        cl.viewentity = 0;
        cl.stats[STAT_HEALTH] = 100;
        host_realtime = 0;
    }

    // Renders one view from `eye` at real time `t` (the clock of the sky scroll and the
    // water warp) and keeps its pixels (RGB rows from the bottom).
    void Render(const vec3_t eye, float pitch, float yaw, double t, const char* shot = nullptr) {
        host_realtime = t;
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        ASSERT_EQ(scr_window.width, WIDTH);
        ASSERT_EQ(scr_window.height, HEIGHT);
        SCR_ComputeViewRect();
        SCR_SetRefdefRect();
        Vec_Copy(eye, r_refdef.vieworg);
        Vec_Set(r_refdef.viewangles, pitch, yaw, 0);
        R_RenderView();
        pixels_.assign(static_cast<size_t>(WIDTH) * HEIGHT * 3, 0);
        rgl.Finish();
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        rgl.ReadBuffer(GL_BACK);
        rgl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
        GL_FrameEnd();
        if (shot) SaveShot(shot);
    }

    void SaveShot(const char* name) const {
        const char* dir = getenv("VRENK_TEST_SHOTS");
        if (!dir || !dir[0]) return;
        std::vector<uint8_t> tga(18, 0);
        tga[2] = 2;
        tga[12] = WIDTH & 255;
        tga[13] = WIDTH >> 8;
        tga[14] = HEIGHT & 255;
        tga[15] = HEIGHT >> 8;
        tga[16] = 24;
        for (size_t i = 0; i < pixels_.size(); i += 3) {
            tga.push_back(pixels_[i + 2]);
            tga.push_back(pixels_[i + 1]);
            tga.push_back(pixels_[i]);
        }
        WriteBytes(std::string(dir) + "/" + name + ".tga", tga);
    }

    // The mean colour of a w x h block centred on (x, y), y counted from the top.
    Rgb Mean(int x, int y, int w, int h) const {
        Rgb sum = {{0, 0, 0}};
        for (int dy = -h / 2; dy < h - h / 2; ++dy) {
            for (int dx = -w / 2; dx < w - w / 2; ++dx) {
                const uint8_t* p = &pixels_[((HEIGHT - 1 - (y + dy)) * WIDTH + x + dx) * 3];
                for (int c = 0; c < 3; ++c) sum.c[c] += p[c];
            }
        }
        for (float& c : sum.c) c /= static_cast<float>(w * h);
        return sum;
    }
    Rgb Centre() const { return Mean(WIDTH / 2, HEIGHT / 2, 9, 9); }
    static float Brightness(const Rgb& c) { return (c.c[0] + c.c[1] + c.c[2]) / 3; }

    // The mean absolute difference of the pixels of the middle half of two frames.
    static float Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        double sum = 0;
        int n = 0;
        for (int y = HEIGHT / 4; y < HEIGHT * 3 / 4; ++y) {
            for (int x = WIDTH / 4; x < WIDTH * 3 / 4; ++x) {
                for (int c = 0; c < 3; ++c) {
                    size_t i = (static_cast<size_t>(y) * WIDTH + x) * 3 + c;
                    sum += std::abs(a[i] - b[i]);
                    ++n;
                }
            }
        }
        return static_cast<float>(sum / n);
    }

    static inline bool opened_ = false;
    static inline bool compiled_ = false;
    static inline std::string compile_output_;
    static inline uint8_t palette_[768];
    std::vector<uint8_t> pixels_;
};

// ---- the sky ----

// The hub's hall is open to the classic sky: seen from the player's start looking up,
// it is drawn in the sky texture's colours (not black, not one flat colour) and its
// layers move on between two times.
TEST_F(SkyWaterTest, DefaultMapSkyIsDrawnAndScrolls) {
    LoadMap("start");
    EXPECT_STREQ(R_SkyboxName(), "");
    const vec3_t eye = {-384, 0, 48};
    Render(eye, -70, 0, 0, "start_sky_t0");
    std::vector<uint8_t> first = pixels_;
    Rgb centre = Centre();
    EXPECT_GT(Brightness(centre), 40) << "the sky is black";
    float lo = 255, hi = 0;
    for (int x = 100; x < WIDTH - 100; x += 20) {
        float b = Brightness(Mean(x, HEIGHT / 3, 5, 5));
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    EXPECT_GT(hi - lo, 10) << "the sky is one flat colour";
    Render(eye, -70, 0, 60, "start_sky_t60");
    EXPECT_GT(Difference(first, pixels_), 4) << "the sky did not scroll";
    // Frozen layers (no scroll speed) give the same picture at any time.
    TestEngine_Run("sv_skyvalue 0");
    TestEngine_Run("sv_skyspeedscale 0");
    Render(eye, -70, 0, 0);
    first = pixels_;
    Render(eye, -70, 0, 60);
    EXPECT_LT(Difference(first, pixels_), 0.5f);
}

// Weather from the settings: rain, snow and clouds fall from the sky's polygons only
// while their setting is on (the hub's sky1 calls for none of them by its name).
TEST_F(SkyWaterTest, WeatherSettingsDropParticlesFromTheSky) {
    LoadMap("start");
    const vec3_t eye = {-384, 0, 48};
    const char* settings[] = {"r_autorain", "r_autosnow", "r_autolightday"};
    for (const char* s : settings) TestEngine_Run(std::string(s) + " 0");
    R_ResetParticles();
    for (int i = 0; i < 5; ++i) Render(eye, -70, 0, 0);
    EXPECT_EQ(R_ParticleCounts().active_a + R_ParticleCounts().active_b, 0) << "weather without a setting";
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        R_ResetParticles();
        TestEngine_Run(std::string(s) + " 20");
        for (int i = 0; i < 5; ++i) Render(eye, -70, 0, 0, (std::string("weather_") + s).c_str());
        ParticleCounts n = R_ParticleCounts();
        EXPECT_GT(n.active_a + n.active_b, 10);
        TestEngine_Run(std::string(s) + " 0");
    }
    R_ResetParticles();
}

// Lightning (r_autozing) throws three bolts at a time from a sky vertex down to points
// about 1000 units lower, each at most 100 units aside, through the sky's hook.
struct Bolt {
    int bolt;
    float start[3], end[3];
};
std::vector<Bolt> g_bolts;
void RecordBolt(int bolt, const float* start, const float* end) {
    Bolt b = {bolt, {start[0], start[1], start[2]}, {end[0], end[1], end[2]}};
    g_bolts.push_back(b);
}

TEST_F(SkyWaterTest, LightningThrowsBoltsFromTheSky) {
    LoadMap("start");
    const SkyHooks saved = r_sky_hooks;
    r_sky_hooks.lightning_bolt = RecordBolt;
    g_bolts.clear();
    const vec3_t eye = {-384, 0, 48};
    Render(eye, -70, 0, 0);
    EXPECT_TRUE(g_bolts.empty()) << "lightning without r_autozing";
    TestEngine_Run("r_autozing 1000000");
    Render(eye, -70, 0, 0, "lightning");
    TestEngine_Run("r_autozing 0");
    r_sky_hooks = saved;
    ASSERT_GE(g_bolts.size(), 3u);
    EXPECT_EQ(g_bolts.size() % 3, 0u);
    for (size_t i = 0; i < g_bolts.size(); ++i) {
        const Bolt& b = g_bolts[i];
        EXPECT_EQ(b.bolt, static_cast<int>(i % 3));
        EXPECT_FLOAT_EQ(b.end[2], b.start[2] - 1000);
        EXPECT_LE(std::fabs(b.end[0] - b.start[0]), 100);
        EXPECT_LE(std::fabs(b.end[1] - b.start[1]), 100);
    }
}

// The arena names the fallback sky box in its worldspawn "sky" key: its up face is
// what the player sees overhead; the server's sky message changes the box.
TEST_F(SkyWaterTest, WorldspawnSkyKeyLoadsTheSkybox) {
    LoadMap("dm1");
    EXPECT_STREQ(R_SkyboxName(), "kavrisky");
    TestEngine_ClearOutput();
    TestEngine_Run("loadsky");
    EXPECT_NE(TestEngine_Output().find("Current sky: kavrisky"), std::string::npos) << TestEngine_Output();
    const vec3_t eye = {0, 0, 64};
    Render(eye, -89, 0, 0, "dm1_skybox_up");
    EXPECT_GT(Brightness(Centre()), 30) << "the sky box is black";
    // The server's sky message during the level: the next view uses its box.
    std::vector<uint8_t> storage(MAX_MSGLEN);
    auto server_sky = [&](const char* name) {
        SizeBuffer block = {0, 0, storage.data(), MAX_MSGLEN, 0};
        MSG_PutByte(&block, svc_skybox);
        MSG_PutString(&block, name);
        net_received = block;
        CL_ParseServerMessage();
    };
    server_sky("testbox");
    Render(eye, -89, 0, 0, "dm1_server_skybox_up");
    EXPECT_STREQ(R_SkyboxName(), "testbox");
    Rgb c = Centre();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.c[k], kFaces[4].rgb[k], 12) << "the up face of the server's box";
    server_sky("");
    Render(eye, -89, 0, 0);
    EXPECT_STREQ(R_SkyboxName(), "");
    // A new map without the key keeps the classic sky.
    LoadMap("start");
    EXPECT_STREQ(R_SkyboxName(), "");
}

// In the all-sky room each of the six faces of a sky box of six colours is seen in the
// direction its plane lies; the sky box does not move with time.
TEST_F(SkyWaterTest, SkyboxFacesAppearInTheDirectionsTheyName) {
    LoadMap("skyroom");
    TestEngine_Run("loadsky testbox");
    ASSERT_STREQ(R_SkyboxName(), "testbox");
    const vec3_t eye = {0, 0, 0};
    for (const Face& f : kFaces) {
        SCOPED_TRACE(f.suffix);
        Render(eye, f.pitch, f.yaw, 3, (std::string("skybox_") + f.suffix).c_str());
        Rgb c = Centre();
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.c[k], f.rgb[k], 12) << "channel " << k;
    }
    TestEngine_Run("loadsky \"\"");
    EXPECT_STREQ(R_SkyboxName(), "");
}

// Bad sky boxes: a missing face takes the fallback set's face (with the texture
// manager's message), a face that is not square is used with a message, a name that
// leaves the game's folders is refused; loadsky's usage and errors.
TEST_F(SkyWaterTest, BadSkyboxesGiveMessages) {
    LoadMap("skyroom");
    TestEngine_ClearOutput();
    TestEngine_Run("loadsky oddbox");
    std::string out = TestEngine_Output();
    EXPECT_NE(out.find("gfx/env/oddboxup is missing; the default face is used"), std::string::npos) << out;
    EXPECT_EQ(out.find("Couldn't load gfx/env/kavriskyup"), std::string::npos) << out;
    EXPECT_NE(out.find("gfx/env/oddboxft is 32 x 16"), std::string::npos) << out;
    const vec3_t eye = {0, 0, 0};
    Render(eye, -90, 0, 0, "oddbox_up");
    Rgb fallback = Centre();
    EXPECT_GT(Brightness(fallback), 30) << "the missing face is not the fallback's";

    TestEngine_ClearOutput();
    TestEngine_Run("loadsky ../../etc/passwd");
    EXPECT_NE(TestEngine_Output().find("not a usable sky name"), std::string::npos) << TestEngine_Output();
    EXPECT_STREQ(R_SkyboxName(), "oddbox");
    TestEngine_ClearOutput();
    TestEngine_Run("loadsky a b");
    EXPECT_NE(TestEngine_Output().find("Usage: loadsky skyname"), std::string::npos);
    TestEngine_Run("loadsky \"\"");
    TestEngine_ClearOutput();
    TestEngine_Run("loadsky");
    EXPECT_NE(TestEngine_Output().find("Error: No skybox has been set"), std::string::npos);
}

// ---- water ----

// The pool in the hub: seen from above its surface is drawn in the water texture's
// blue and warps between two times; seen from under water the surface overhead is
// drawn too (it warps, where with the surface fully clear the frozen sky beyond
// would not change).
TEST_F(SkyWaterTest, PoolSurfaceIsDrawnAndWarpsFromAboveAndBelow) {
    LoadMap("start");
    const vec3_t above = {320, -224, 40};
    Render(above, 89, 0, 0, "pool_above_t0");
    std::vector<uint8_t> first = pixels_;
    Rgb c = Centre();
    EXPECT_GT(c.c[2], c.c[0] + 20) << "the pool's surface is not water blue";
    Render(above, 89, 0, 0.7, "pool_above_t07");
    EXPECT_GT(Difference(first, pixels_), 3) << "the surface did not warp";

    TestEngine_Run("sv_skyvalue 0");
    TestEngine_Run("sv_skyspeedscale 0");
    const vec3_t below = {320, -224, -64};
    Render(below, -89, 0, 0, "pool_below_t0");
    first = pixels_;
    EXPECT_GT(Brightness(Centre()), 20) << "nothing overhead";
    Render(below, -89, 0, 0.7, "pool_below_t07");
    EXPECT_GT(Difference(first, pixels_), 2) << "no surface seen from under water";
    TestEngine_Run("r_wateralpha 0");
    Render(below, -89, 0, 0);
    first = pixels_;
    Render(below, -89, 0, 0.7);
    EXPECT_LT(Difference(first, pixels_), 0.5f);
}

// The keep's lava, slime and teleporter: each seen straight on is drawn in its own
// colours and warps between two times.
TEST_F(SkyWaterTest, LavaSlimeAndTeleporterOfTheKeepAreDrawn) {
    LoadMap("keep");
    struct View {
        const char* name;
        vec3_t eye;
        float pitch, yaw;
        int channel;  // the channel that leads: 0 red (lava), 1 green (slime), -1 any
    };
    const View views[] = {
        {"lava", {0, -160, 40}, 89, 0, 0},
        {"slime", {256, 0, 30}, 89, 0, 1},
        {"teleporter", {430, 0, 56}, 0, 0, -1},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        Render(v.eye, v.pitch, v.yaw, 0, (std::string("keep_") + v.name + "_t0").c_str());
        std::vector<uint8_t> first = pixels_;
        Rgb c = Centre();
        EXPECT_GT(Brightness(c), 25) << "drawn black or not at all";
        if (v.channel >= 0) {
            for (int k = 0; k < 3; ++k) {
                if (k != v.channel) {
                    EXPECT_GT(c.c[v.channel], c.c[k] + 20) << "channel " << k;
                }
            }
        }
        Render(v.eye, v.pitch, v.yaw, 0.7, (std::string("keep_") + v.name + "_t07").c_str());
        EXPECT_GT(Difference(first, pixels_), 2) << "no warp";
    }
}

// ---- fog zones ----

// Loading a zone sets its values and starts the drift: over the next scene passes the
// fog moves to the zone (the far wall takes the zone's red), then blending stops.
TEST_F(SkyWaterTest, FogZoneMovesTheFogToItsValues) {
    LoadMap("start");
    const vec3_t eye = {-384, 0, 48};
    Render(eye, 0, 0, 0);
    Rgb clear = Centre();
    TestEngine_Run("gl_fogenable 1; gl_fogstart 0; gl_fogend 1000; gl_fogred 0.1; gl_foggreen 0.1; gl_fogblue 0.9");
    TestEngine_Run("loadzone testzone");
    EXPECT_EQ(zone_enable.value, 1);
    EXPECT_FLOAT_EQ(zone_fogred.value, 0.9f);
    Render(eye, 0, 0, 0);
    EXPECT_NEAR(gl_fogred.value, 0.2f, 0.001f);  // one step of 0.01 x zone_speed
    EXPECT_NEAR(gl_fogend.value, 990, 0.01f);
    for (int i = 0; i < 400 && zone_enable.value != 0; ++i) Render(eye, 0, 0, 0);
    EXPECT_EQ(zone_enable.value, 0);
    EXPECT_FLOAT_EQ(gl_fogred.value, 0.9f);
    EXPECT_FLOAT_EQ(gl_fogblue.value, 0.1f);
    EXPECT_FLOAT_EQ(gl_fogend.value, 300);
    Render(eye, 0, 0, 0);
    Render(eye, 0, 0, 0, "fog_zone");
    Rgb fogged = Centre();
    EXPECT_GT(fogged.c[0], fogged.c[2] + 60) << "the far wall is not in the zone's red fog";
    EXPECT_GT(std::fabs(fogged.c[0] - clear.c[0]) + std::fabs(fogged.c[2] - clear.c[2]), 40);
}

// ---- texture scripts ----

// A script line for the stone block's texture changes how it is drawn: "map" draws
// its image instead of the texture, "scroll" moves it with time; without the script
// the stone is drawn as before.
TEST_F(SkyWaterTest, TextureScriptLineChangesItsTexture) {
    LoadMap("skyroom");
    const vec3_t eye = {176, 176, 0};
    Render(eye, 89, 0, 0, "script_none");
    Rgb plain = Centre();
    EXPECT_LT(std::fabs(plain.c[0] - plain.c[2]), 40) << "the stone is not grey";

    ASSERT_EQ(R_ParseTextureScripts("stone1\n{\n map testred\n}\n"), 1);
    R_ScriptLevelStart();
    Render(eye, 89, 0, 0, "script_map");
    Rgb red = Centre();
    EXPECT_GT(red.c[0], red.c[1] + 40) << "the script's image is not drawn";
    EXPECT_GT(red.c[0], red.c[2] + 40);

    ASSERT_EQ(R_ParseTextureScripts("STONE1 { SCROLL 0.5 0 }"), 1);
    R_ScriptLevelStart();
    Render(eye, 89, 0, 0, "script_scroll_t0");
    std::vector<uint8_t> first = pixels_;
    Render(eye, 89, 0, 0.37, "script_scroll_t1");
    EXPECT_GT(Difference(first, pixels_), 2) << "the scroll did not move the stone";

    R_ParseTextureScripts("");
    R_ScriptLevelStart();
    Render(eye, 89, 0, 0);
    Rgb again = Centre();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(again.c[k], plain.c[k], 2);
}

}  // namespace
