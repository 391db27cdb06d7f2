// Effects in a real context (Xvfb with Mesa): from a fixed eye in the scene tests'
// lit room, an explosion, a rocket's smoke trail and a lightning beam are put at
// known places; the frame before and after is read back, and each effect's region
// of the screen must change while the rest of the view stays as it was.
#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/model_files.h"
#include "render/render.h"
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
constexpr uint8_t WALL_INDEX = 17;

std::string g_base;

// A rectangle of the screen, y from the top.
struct Region {
    const char* name;
    int x0, y0, x1, y1;
};

class EffectsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_base = GuiWindow_FreshBase("effects-test");
        fs::create_directories(g_base + "/zk1/progs");
        std::vector<uint8_t> mdl = model_files::MakeMdl(model_files::Mdl{});
        for (const char* bolt : {"bolt", "bolt2", "bolt3"}) WriteBytes(g_base + "/zk1/progs/" + bolt + ".mdl", mdl);
        GuiBuild r = GuiWindow_BuildLightbox(g_base, {WALL_INDEX, 40, 50, 60});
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
        palette_[WALL_INDEX * 3] = 200;
        palette_[WALL_INDEX * 3 + 1] = 150;
        palette_[WALL_INDEX * 3 + 2] = 100;
        host_palette = palette_;
        GuiWindow_Open(palette_);
        opened_ = true;
        GuiWindow_EnterLevel("maps/lightbox.bsp");
        CL_StartTempEntities();
    }

    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        ASSERT_TRUE(compiled_) << compile_output_;
        OpenOnce();
        ASSERT_TRUE(R_HasContext());
        // No sun, no glows over the view, no light from the beam: only particles
        // and beam segments change the frame.
        for (const char* v : {"gl_sun 0", "brightness 1", "r_mirroralpha 1", "viewsize 100", "fov 90",
                              "gl_xrayblast 0", "extra_fx 0", "gl_particle_limiter 0", "r_drawviewmodel 0"}) {
            TestEngine_Run(v);
        }
        cls.state = ca_connected;
        cls.signon = 4;
        for (auto& s : cl_lightstyle) s = {};
        for (int style : {0, 5}) {
            Str_Copy(cl_lightstyle[style].map, "m");
            cl_lightstyle[style].length = 1;
        }
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl.cshifts, 0, sizeof cl.cshifts);
        cl_numvisedicts = 0;
        cl.time = 1;
        cl.oldtime = 1;
        cl.viewentity = 0;
        cl.stats[STAT_HEALTH] = 100;
        R_ResetParticles();
        CL_ClearTempEntities();
        R_SeedParticles(3);
        COM_SeedRandom(3);
    }

    // One view from the fixed eye (the room's south half, looking north), read back.
    std::vector<uint8_t> Render() {
        GL_FrameBegin(&scr_window.x, &scr_window.y, &scr_window.width, &scr_window.height);
        SCR_ComputeViewRect();
        SCR_SetRefdefRect();
        Vec_Set(r_refdef.vieworg, 256, 100, 128);
        Vec_Set(r_refdef.viewangles, 0, 90, 0);
        R_RenderView();
        std::vector<uint8_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 3, 0);
        rgl.Finish();
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        rgl.ReadBuffer(GL_BACK);
        rgl.ReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        GL_FrameEnd();
        return pixels;
    }
    // The share of a region's pixels that differ by more than a little between two frames.
    static float Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Region& r) {
        int changed = 0, total = 0;
        for (int y = r.y0; y < r.y1; ++y) {
            for (int x = r.x0; x < r.x1; ++x) {
                size_t i = (static_cast<size_t>(HEIGHT - 1 - y) * WIDTH + x) * 3;
                int d = std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
                changed += d > 12;
                ++total;
            }
        }
        return static_cast<float>(changed) / static_cast<float>(total);
    }

    static uint8_t palette_[768];
    static bool opened_;
    static bool compiled_;
    static std::string compile_output_;
};

bool EffectsTest::compiled_ = false;
bool EffectsTest::opened_ = false;
uint8_t EffectsTest::palette_[768];
std::string EffectsTest::compile_output_;

// The eye at (256, 100, 128) looks along +y with a 90 degree field: a point 200
// units ahead lands at x = 320 + 320 * right / 200 and y = 240 - 320 * up / 200.
TEST_F(EffectsTest, ExplosionTrailAndBeamChangeTheirRegionsOnly) {
    Render();  // the lightmaps follow the styles set in SetUp from the frame after
    const std::vector<uint8_t> before = Render();
    std::vector<uint8_t> again = Render();
    const Region whole = {"whole view", 0, 0, WIDTH, HEIGHT};
    ASSERT_LT(Changed(before, again, whole), 0.001f) << "the empty room draws the same twice";

    // The explosion: 100 units left of the view's centre line, at eye height (x 160, y 240).
    const float blast[3] = {156, 300, 128};
    R_ExplosionSmoke(blast);
    R_ExplosionSparks(blast);
    // The trail: a rocket's smoke from 50 to 150 units right, 32 up (x 400..560, y 189).
    const float trail_from[3] = {306, 300, 160};
    const float trail_to[3] = {406, 300, 160};
    R_RocketSmokeTrail(trail_from, trail_to);
    // The beam: lightning from 50 left to 50 right, 40 down (x 240..400, y 304).
    ProtoFields beam = {};
    const float numbers[7] = {7, 206, 300, 88, 306, 300, 88};
    for (int i = 0; i < 7; ++i) beam.number[i] = numbers[i];
    CL_ApplyTempEntity(TENT_LIGHTNING1, beam);
    CL_DrawBeams();
    ASSERT_EQ(CL_CountBeams(), 1);
    const std::vector<uint8_t> after = Render();

    // The share of each region the effect must cover: the trail and the beam are thin lines.
    const Region effects[] = {
        {"explosion", 130, 210, 190, 270},
        {"trail", 410, 182, 550, 196},
        {"beam", 250, 296, 390, 312},
    };
    const float covered[] = {0.3f, 0.15f, 0.1f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(effects[i].name);
        EXPECT_GT(Changed(before, after, effects[i]), covered[i]);
    }
    const Region untouched[] = {
        {"top left", 0, 0, 100, 100},         {"top right", 540, 0, 640, 100},
        {"bottom left", 0, 400, 100, 480},    {"bottom right", 540, 400, 640, 480},
        {"above the centre", 280, 40, 360, 120}, {"between blast and beam", 230, 200, 280, 250},
    };
    for (const Region& r : untouched) {
        SCOPED_TRACE(r.name);
        EXPECT_LT(Changed(before, after, r), 0.01f);
    }

    // Particles off: the explosion and the trail are gone from the frame.
    TestEngine_Run("gl_particles 0");
    cl_numvisedicts = 0;
    const std::vector<uint8_t> hidden = Render();
    TestEngine_Run("gl_particles 1");
    EXPECT_LT(Changed(before, hidden, effects[0]), 0.01f);
    EXPECT_LT(Changed(before, hidden, effects[1]), 0.01f);
}

}  // namespace
