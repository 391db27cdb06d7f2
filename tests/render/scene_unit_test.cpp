// The scene's arithmetic without a GL context: the view pyramid's planes, the view
// rectangle from fov and viewsize, the colour blend of the shifts, entity fragments
// on a compiled map (and the visible list they feed), and the map settings script
// run at a new map only for plain map names.
#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"
#include "tools_bsp/test_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace test_assets;
namespace fs = std::filesystem;

class SceneUnitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = (fs::temp_directory_path() / ("vrenk-scene-unit-" + std::to_string(getpid()))).string();
        fs::remove_all(base_);
        fs::create_directories(base_ + "/zk1/maps/cfgs");
        RunResult r = CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, "vis", base_ + "/work",
                                     "-fast -o " + base_ + "/zk1/maps/vis.bsp");
        compiled_ = r.status == 0;
        output_ = r.output;
    }
    static void TearDownTestSuite() { fs::remove_all(base_); }

    void SetUp() override {
        ASSERT_TRUE(compiled_) << output_;
        TestEngine_Start();
        COM_Startup(base_.c_str());
        Mod_Startup();
        SCR_Start();
        V_Start();
        R_Start();
        cl = {};
        cls = {};
        memset(cl_efrags, 0, sizeof cl_efrags);
        ChainFragments(CL_MAX_EFRAGS);
        cl_numvisedicts = 0;
    }
    void TearDown() override {
        cl = {};
        cls = {};
        TestEngine_Stop();
    }

    // The client's fragment pool as a free list of `count` links.
    static void ChainFragments(int count) {
        cl.free_efrags = count > 0 ? &cl_efrags[0] : nullptr;
        for (int i = 0; i < count; ++i) cl_efrags[i].entnext = i + 1 < count ? &cl_efrags[i + 1] : nullptr;
    }
    static int FreeFragments() {
        int n = 0;
        for (EntityFragment* f = cl.free_efrags; f; f = f->entnext) ++n;
        return n;
    }
    static int Chain(const RenderEntity& e) {
        int n = 0;
        for (EntityFragment* f = e.efrag; f; f = f->entnext) ++n;
        return n;
    }

    static std::string base_;
    static bool compiled_;
    static std::string output_;
};

std::string SceneUnitTest::base_;
bool SceneUnitTest::compiled_ = false;
std::string SceneUnitTest::output_;

// A point turned off the view axis by less than half the field of view lies in front
// of all four planes; one turned by more lies behind one of them. Both the 90 degree
// form (whose sums of the view vectors bound the height at 90 degrees too, whatever
// the vertical field) and the turned form, horizontally and vertically.
TEST_F(SceneUnitTest, FrustumPlanesBoundTheFieldOfView) {
    struct Case {
        float fov_x, fov_y;  // fields the planes are made from
        float bound_y;       // the vertical field they bound
    };
    const Case cases[] = {{90, 73.74f, 90}, {90.5f, 74.3f, 74.3f}, {60, 45, 45}, {120, 100, 100}, {30, 20, 20}};
    const vec3_t origin = {10, -20, 30};
    const vec3_t angles = {10, 30, 0};
    vec3_t forward, right, up;
    Angles_ToVectors(angles, forward, right, up);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fov_x);
        Plane planes[4];
        R_SetFrustum(origin, forward, right, up, c.fov_x, c.fov_y, planes);
        auto inside = [&](const vec3_t axis, float degrees) {
            vec3_t dir, p;
            Vector_RotateAroundAxis(dir, axis, forward, degrees);
            Vec_MA(origin, 100, dir, p);
            for (const Plane& pl : planes) {
                if (Vec_Dot(p, pl.normal) - pl.dist < 0) return false;
            }
            return true;
        };
        for (float sign : {-1.0f, 1.0f}) {
            EXPECT_TRUE(inside(up, sign * (c.fov_x / 2 - 2)));
            EXPECT_FALSE(inside(up, sign * (c.fov_x / 2 + 2)));
            EXPECT_TRUE(inside(right, sign * (c.bound_y / 2 - 2)));
            EXPECT_FALSE(inside(right, sign * (c.bound_y / 2 + 2)));
        }
        for (const Plane& pl : planes) {
            EXPECT_EQ(pl.type, 5);
            uint8_t bits = 0;
            for (int k = 0; k < 3; ++k) bits |= pl.normal[k] < 0 ? (1 << k) : 0;
            EXPECT_EQ(pl.signbits, bits);
            EXPECT_FLOAT_EQ(pl.dist, Vec_Dot(origin, pl.normal));
        }
    }
}

TEST_F(SceneUnitTest, ViewRectangleFollowsViewsizeAndFov) {
    vid.width = 640;
    vid.height = 480;
    struct Case {
        const char* viewsize;
        const char* fov;
        int x, y, width, height;
        const char* viewsize_after;
        const char* fov_after;
    };
    const Case cases[] = {
        {"100", "90", 0, 0, 640, 480, "100", "90"},
        {"110", "90", 0, 0, 640, 480, "110", "90"},  // full height, status bar over it
        {"120", "90", 0, 0, 640, 480, "120", "90"},
        {"50", "90", 160, 120, 320, 240, "50", "90"},
        {"20", "90", 224, 168, 192, 144, "30", "90"},  // raised to 30
        {"150", "200", 0, 0, 640, 480, "120", "170"},
        {"100", "5", 0, 0, 640, 480, "100", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.viewsize) + " " + c.fov);
        Cvar_Set("viewsize", c.viewsize);
        Cvar_Set("fov", c.fov);
        SCR_ComputeViewRect();
        EXPECT_EQ(scr_vrect.x, c.x);
        EXPECT_EQ(scr_vrect.y, c.y);
        EXPECT_EQ(scr_vrect.width, c.width);
        EXPECT_EQ(scr_vrect.height, c.height);
        EXPECT_STREQ(Cvar_GetText("viewsize"), c.viewsize_after);
        EXPECT_STREQ(Cvar_GetText("fov"), c.fov_after);
        float fov_x = Cvar_GetNumber("fov");
        EXPECT_FLOAT_EQ(scr_vrect.fov_x, fov_x);
        double expect_y = std::atan(c.height / (c.width / std::tan(fov_x / 360 * M_PI))) * 360 / M_PI;
        EXPECT_NEAR(scr_vrect.fov_y, expect_y, 1e-3);
    }
    // An intermission takes the whole screen whatever the size.
    Cvar_Set("viewsize", "50");
    cl.intermission = 1;
    SCR_ComputeViewRect();
    EXPECT_EQ(scr_vrect.width, 640);
    EXPECT_EQ(scr_vrect.height, 480);
}

// fov is the horizontal angle of a 4:3 view: a wider view keeps that view's vertical
// angle (and sees more at the sides), a 4:3 or narrower one keeps the horizontal angle.
TEST(FieldOfView, WideViewsKeepTheVerticalAngleOfTheirFourByThreeView) {
    struct Case {
        const char* name;
        float fov;
        double width, height;
        double fov_x, fov_y;
    } cases[] = {
        {"4:3", 90, 640, 480, 90, 73.7398},
        {"16:9", 90, 1920, 1080, 106.2602, 73.7398},
        {"16:10", 90, 1280, 800, 100.3889, 73.7398},
        {"21:9 at 110", 110, 2560, 1080, 137.0043, 93.9329},
        {"5:4 keeps the horizontal", 90, 1280, 1024, 90, 77.3196},
        {"tall", 90, 480, 640, 90, 106.2602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float fov_x = 0, fov_y = 0;
        SCR_FieldOfView(c.fov, c.width, c.height, &fov_x, &fov_y);
        EXPECT_NEAR(fov_x, c.fov_x, 1e-3);
        EXPECT_NEAR(fov_y, c.fov_y, 1e-3);
    }
}

TEST_F(SceneUnitTest, BlendOfTheColourShifts) {
    struct Case {
        const char* name;
        int contents;
        ColorShift damage;
        int items;
        const char* percent;  // gl_cshiftpercent
        float r, g, b, a;
    };
    const float w = 128.0f / 255, s = 150.0f / 255;
    const float da = 100.0f / 255;                 // damage alone
    const float both = w + da * (1 - w);           // water, then damage over it
    const float dw = da / both;                    // damage's weight in the mix
    const Case cases[] = {
        {"empty", CONTENTS_EMPTY, {{0, 0, 0}, 0}, 0, "100", 0, 0, 0, 0},
        {"water", CONTENTS_WATER, {{0, 0, 0}, 0}, 0, "100", 130 / 255.0f, 80 / 255.0f, 50 / 255.0f, w},
        {"sky counts as water", CONTENTS_SKY, {{0, 0, 0}, 0}, 0, "100", 130 / 255.0f, 80 / 255.0f, 50 / 255.0f, w},
        {"slime", CONTENTS_SLIME, {{0, 0, 0}, 0}, 0, "100", 0, 25 / 255.0f, 5 / 255.0f, s},
        {"lava", CONTENTS_LAVA, {{0, 0, 0}, 0}, 0, "100", 1, 80 / 255.0f, 0, s},
        {"water and damage", CONTENTS_WATER, {{255, 0, 0}, 100}, 0, "100",
         (130 * (1 - dw) + 255 * dw) / 255, 80 * (1 - dw) / 255, 50 * (1 - dw) / 255, both},
        {"half strength", CONTENTS_WATER, {{0, 0, 0}, 0}, 0, "50", 130 / 255.0f, 80 / 255.0f, 50 / 255.0f, w / 2},
        {"shifts off", CONTENTS_LAVA, {{255, 0, 0}, 100}, 0, "0", 0, 0, 0, 0},
        {"quad", CONTENTS_EMPTY, {{0, 0, 0}, 0}, 0x400000, "100", 0, 0, 1, 30 / 255.0f},
        {"quad before suit", CONTENTS_EMPTY, {{0, 0, 0}, 0}, 0x400000 | 0x200000, "100", 0, 0, 1, 30 / 255.0f},
        {"invisibility", CONTENTS_EMPTY, {{0, 0, 0}, 0}, 0x80000, "100", 100 / 255.0f, 100 / 255.0f, 100 / 255.0f,
         100 / 255.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("gl_cshiftpercent", c.percent);
        memset(cl.cshifts, 0, sizeof cl.cshifts);
        for (ColorShift& p : cl.prev_cshifts) p = {{-1, -1, -1}, -1};  // force a recompute
        V_ContentsTint(c.contents);
        cl.cshifts[CSHIFT_DAMAGE] = c.damage;
        cl.items = c.items;
        V_UpdateBlend();
        EXPECT_NEAR(v_blend[0], c.r, 1e-4);
        EXPECT_NEAR(v_blend[1], c.g, 1e-4);
        EXPECT_NEAR(v_blend[2], c.b, 1e-4);
        EXPECT_NEAR(v_blend[3], c.a, 1e-4);
    }
}

TEST_F(SceneUnitTest, FlashesFadeWithClientTime) {
    TestEngine_Run("bf");
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 50);
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    cl.oldtime = 1;
    cl.time = 1.2;
    V_CalcBlend();  // the scene pass's recompute does not fade anything
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 150);
    EXPECT_GT(v_blend[3], 0.5f);
    V_UpdateBlend();
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 30);    // 100 per second
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 120);  // 150 per second
    cl.oldtime = 1.2;
    cl.time = 3;
    V_UpdateBlend();
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 0);
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 0);
    EXPECT_EQ(v_blend[3], 0);
    // The same fade at any frame rate: 0.2 s of short frames take 20 and 30 off.
    for (int fps : {20, 80, 150, 500, 1000}) {
        SCOPED_TRACE(fps);
        cl.cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50};
        cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
        const int frames = fps / 5;
        for (int i = 0; i < frames; ++i) {
            cl.oldtime = 10 + static_cast<double>(i) / fps;
            cl.time = 10 + static_cast<double>(i + 1) / fps;
            V_UpdateBlend();
        }
        EXPECT_NEAR(cl.cshifts[CSHIFT_BONUS].percent, 30, 0.05);
        EXPECT_NEAR(cl.cshifts[CSHIFT_DAMAGE].percent, 120, 0.05);
    }
    TestEngine_Run("v_cshift 10 20 30 40");
    V_ContentsTint(CONTENTS_EMPTY);
    EXPECT_EQ(cl.cshifts[CSHIFT_CONTENTS].percent, 40);
    EXPECT_EQ(cl.cshifts[CSHIFT_CONTENTS].destcolor[2], 30);
}

// Fragments on the two-room map: a small box sits in one leaf, a box across a
// splitting plane in several with a node on top; unlinking returns every link; an
// exhausted pool says so and links what it can.
TEST_F(SceneUnitTest, FragmentsLinkAnEntityIntoTheLeavesItsBoxTouches) {
    cl.worldmodel = Mod_GetModel("maps/vis.bsp", true);
    Model small = {};
    small.type = MOD_ALIAS;
    Vec_Set(small.mins, -8, -8, -8);
    Vec_Set(small.maxs, 8, 8, 8);
    Model big = small;
    Vec_Set(big.mins, -600, -600, -8);
    Vec_Set(big.maxs, 600, 600, 8);

    RenderEntity a = {}, b = {};
    a.model = &small;
    Vec_Set(a.origin, 100, 100, 64);
    R_LinkFragments(&a);
    ASSERT_EQ(Chain(a), 1);
    Leaf* leaf = Mod_PointInLeaf(a.origin, cl.worldmodel);
    EXPECT_EQ(a.efrag->leaf, leaf);
    EXPECT_EQ(a.render.topnode, static_cast<NodeBase*>(leaf));
    EXPECT_EQ(static_cast<EntityFragment*>(leaf->efrags)->entity, &a);

    b.model = &big;
    Vec_Set(b.origin, 450, 400, 64);
    R_LinkFragments(&b);
    int links = Chain(b);
    EXPECT_GT(links, 2);
    ASSERT_NE(b.render.topnode, nullptr);
    EXPECT_EQ(b.render.topnode->contents, 0);  // a node: its plane splits the box
    for (EntityFragment* f = b.efrag; f; f = f->entnext) EXPECT_NE(f->leaf->contents, CONTENTS_SOLID);
    EXPECT_EQ(FreeFragments(), CL_MAX_EFRAGS - 1 - links);

    R_UnlinkFragments(&b);
    R_UnlinkFragments(&a);
    EXPECT_EQ(FreeFragments(), CL_MAX_EFRAGS);
    EXPECT_EQ(a.efrag, nullptr);
    EXPECT_EQ(leaf->efrags, nullptr);

    // A pool of two links.
    ChainFragments(2);
    TestEngine_ClearOutput();
    R_LinkFragments(&b);
    EXPECT_EQ(Chain(b), 2);
    EXPECT_NE(TestEngine_Output().find("Too many efrags!\n"), std::string::npos);

    // No model, no links.
    RenderEntity none = {};
    R_LinkFragments(&none);
    EXPECT_EQ(none.efrag, nullptr);
}

TEST_F(SceneUnitTest, StoredFragmentsListEachEntityOncePerFrame) {
    cl.worldmodel = Mod_GetModel("maps/vis.bsp", true);
    Model m = {};
    m.type = MOD_SPRITE;
    Vec_Set(m.mins, -4, -4, -4);
    Vec_Set(m.maxs, 4, 4, 4);
    static RenderEntity many[300];
    for (RenderEntity& e : many) {
        e = {};
        e.model = &m;
        Vec_Set(e.origin, 100, 100, 64);
    }
    ChainFragments(CL_MAX_EFRAGS);
    for (int i = 0; i < 2; ++i) R_LinkFragments(&many[i]);
    Leaf* leaf = Mod_PointInLeaf(many[0].origin, cl.worldmodel);
    auto chain = reinterpret_cast<EntityFragment**>(&leaf->efrags);
    R_StoreEfrags(chain, 7);
    R_StoreEfrags(chain, 7);  // the same frame: no second entry
    EXPECT_EQ(cl_numvisedicts, 2);
    R_StoreEfrags(chain, 8);
    EXPECT_EQ(cl_numvisedicts, 4);

    // The list holds 256 and drops the rest without complaint.
    for (int i = 2; i < 300; ++i) R_LinkFragments(&many[i]);
    cl_numvisedicts = 0;
    R_StoreEfrags(chain, 9);
    EXPECT_EQ(cl_numvisedicts, CL_MAX_VISEDICTS);
}

// The map's settings script runs at a new map under the map's name; a name that is
// not a plain file name is not put into the command text.
TEST_F(SceneUnitTest, MapSettingsRunOnlyForPlainNames) {
    {
        FILE* f = fopen((base_ + "/zk1/maps/cfgs/vis.cfg").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("set scene_cfg_ran 1\n", f);
        fclose(f);
    }
    cl.worldmodel = Mod_GetModel("maps/vis.bsp", true);
    R_LevelStart();
    EXPECT_EQ(Cvar_GetNumber("scene_cfg_ran"), 1);
    EXPECT_EQ(light_style_values[0], 264);
    EXPECT_EQ(r_worldentity.model, cl.worldmodel);

    Model odd = {};
    Str_Copy(odd.name, "maps/x;set scene_injected 1.bsp");
    cl.worldmodel = &odd;
    TestEngine_ClearOutput();
    R_LevelStart();
    EXPECT_EQ(Cvar_Lookup("scene_injected"), nullptr);
    EXPECT_NE(TestEngine_Output().find("not a plain file name"), std::string::npos) << TestEngine_Output();
}

// Without a GL context (a dedicated server, a -headless client) the scene and the
// screen do nothing, even with no world, and a new map builds no lightmaps.
TEST_F(SceneUnitTest, WithoutAContextTheSceneAndScreenDoNothing) {
    EXPECT_FALSE(R_HasContext());
    cls.state = ca_connected;
    cls.signon = 4;
    R_RenderView();  // no world: with a context this is a host error
    SCR_Refresh();
    cl.worldmodel = Mod_GetModel("maps/vis.bsp", true);
    cl.model_precache[1] = cl.worldmodel;
    R_LevelStart();
    EXPECT_EQ(R_LightmapTexture(0), 0);
    for (int i = 0; i < cl.worldmodel->numsurfaces; ++i) EXPECT_EQ(cl.worldmodel->surfaces[i].polys, nullptr);
    R_RenderView();
    SCR_Refresh();
}

}  // namespace
