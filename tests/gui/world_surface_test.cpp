// World surfaces in a real GL context (Xvfb with Mesa): the lightmap blocks GL holds
// after the build, partial uploads of only the changed rows when a block is bound,
// and the drawn floor of an evenly lit room read back from the frame: its colour from
// the texture times the lightmap, following a light style at two times and a dynamic
// light's spot, the same in one multitexture pass and in two blended passes.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "render/gl_batch.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools_bsp/test_assets.h"

namespace {

using GetTexImageFn = void (*)(GLenum, GLint, GLenum, GLenum, void*);

constexpr int VIEW = 256;  // the square viewport the tests draw into
constexpr int TEXTURE_COLOR[3] = {200, 160, 80};
constexpr int WATER_COLOR[3] = {40, 90, 220};
constexpr int EMITTER_COLOR[3] = {250, 20, 250};
constexpr int CRATE_COLOR[3] = {30, 200, 60};

class WorldSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        base_ = TestEngine_TempDir();
        std::filesystem::create_directories(base_ + "/zk1/maps");
        // The map's textures: the wall, a tinted-fog water and a snow emitter.
        const std::string work = base_ + "/work";
        std::filesystem::create_directories(work);
        std::filesystem::copy_file(std::string(VRENK_SURFACE_MAPS) + "/" + map_ + ".map", work + "/" + map_ + ".map");
        test_assets::WriteBytes(work + "/test.wad",
                                test_assets::MakeWad({{"wall", 64, 64, 17}, {"*waterfx925", 64, 64, 19},
                                                      {"*lusnow", 64, 64, 20}, {"window02_1", 64, 64, 21},
                                                      {"crate", 32, 32, 22}},
                                                     false));
        test_assets::RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -o " + base_ + "/zk1/maps/" +
                                                    map_ + ".bsp " + work + "/" + map_ + ".map");
        ASSERT_EQ(r.status, 0) << r.output;
        TestEngineOptions options;
        options.args = {"-basedir", base_, "-window", "-width", "640"};
        TestEngine_Start(options);
        developer.value = 0;
        COM_Startup(base_.c_str());
        for (int i = 0; i < 768; ++i) palette_[i] = static_cast<uint8_t>((i * 7) & 0xFF);
        Plat_SetBackend(&plat_sdl);
        VID_Start(palette_);
        opened_ = true;
        GL_TextureStartup();
        Mod_Startup();
        R_Start();
        ASSERT_TRUE(R_HasContext());
        get_image_ = reinterpret_cast<GetTexImageFn>(Plat_Backend()->gl_proc("glGetTexImage"));
        ASSERT_NE(get_image_, nullptr);
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);

        std::memset(&cl, 0, sizeof cl);
        std::memset(cl_dlights, 0, sizeof cl_dlights);
        std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
        std::memset(&r_frame, 0, sizeof r_frame);
        for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
        try {
            world_ = Mod_GetModel(("maps/" + map_ + ".bsp").c_str(), true);
        } catch (const HostAbort&) {
            FAIL() << TestEngine_Output();
        }
        cl.worldmodel = world_;
        cl.model_precache[1] = world_;
        // Every texture of the room is one solid colour of our own, so that the drawn
        // colours below are known exactly.
        for (int i = 0; i < world_->numtextures; i++) {
            Texture* t = world_->textures[i];
            if (!t) continue;
            const std::string name = t->name;
            const int* color = name == "*waterfx925" ? WATER_COLOR
                               : name == "*lusnow"   ? EMITTER_COLOR
                               : name == "crate"     ? CRATE_COLOR
                                                     : TEXTURE_COLOR;
            t->gl_texturenum = SolidTexture(color);
        }
        R_BuildAllLightmaps();
        SetStyle("m");
        mtex_ = gl_mtexable;
    }
    void TearDown() override {
        if (!opened_) return;
        gl_mtexable = mtex_;
        r_surface_hooks = {};
        std::memset(&cl, 0, sizeof cl);
        VID_Stop();
        Plat_SetBackend(nullptr);
        plat_window = {true, false, false, false};
        TestEngine_Stop();
    }

    static int SolidTexture(const int* color) {
        const int texnum = next_texture_number++;
        uint8_t texels[8 * 8 * 4];
        for (int i = 0; i < 8 * 8; i++) {
            for (int c = 0; c < 3; c++) texels[i * 4 + c] = static_cast<uint8_t>(color[c]);
            texels[i * 4 + 3] = 255;
        }
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
        rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        rgl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        return texnum;
    }

    static void SetStyle(const char* map) {
        cl_lightstyle[0].length = static_cast<int>(std::strlen(map));
        std::strcpy(cl_lightstyle[0].map, map);
    }

    std::vector<uint8_t> BlockInGL(int block) {
        std::vector<uint8_t> out(LIGHTMAP_BLOCK_SIZE * LIGHTMAP_BLOCK_SIZE * 4);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(R_LightmapTexture(block)));
        get_image_(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    // One view from `origin` at `angles` (pitch, yaw, roll) with a 90-degree field,
    // set up the way the scene does it, then the frame steps of the world.
    void DrawView(float x, float y, float z, float pitch, float yaw) {
        vec3_t origin = {x, y, z}, angles = {pitch, yaw, 0};
        rgl.Viewport(0, 0, VIEW, VIEW);
        rgl.ClearColor(0, 0, 0, 1);
        rgl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        rgl.MatrixMode(GL_PROJECTION);
        rgl.LoadIdentity();
        rgl.Frustum(-4, 4, -4, 4, 4, 8193);
        rgl.MatrixMode(GL_MODELVIEW);
        rgl.LoadIdentity();
        rgl.Rotatef(-90, 1, 0, 0);
        rgl.Rotatef(90, 0, 0, 1);
        rgl.Rotatef(-angles[2], 1, 0, 0);
        rgl.Rotatef(-angles[0], 0, 1, 0);
        rgl.Rotatef(-angles[1], 0, 0, 1);
        rgl.Translatef(-origin[0], -origin[1], -origin[2]);
        rgl.GetFloatv(GL_MODELVIEW_MATRIX, r_frame.world_matrix);
        rgl.Disable(GL_CULL_FACE);
        rgl.Enable(GL_DEPTH_TEST);
        rgl.DepthFunc(GL_LEQUAL);
        rgl.Enable(GL_TEXTURE_2D);
        rgl.Enable(GL_BLEND);
        rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

        R_AnimateLightStyles();
        r_frame.mirror_seen = false;
        r_frame.framecount++;
        Vec_Copy(origin, r_frame.origin);
        Angles_ToVectors(angles, r_frame.vpn, r_frame.vright, r_frame.vup);
        r_frame.oldviewleaf = r_frame.viewleaf;
        r_frame.viewleaf = Mod_PointInLeaf(origin, world_);
        vec3_t n[4];
        Vec_Add(r_frame.vpn, r_frame.vright, n[0]);
        Vec_Sub(r_frame.vpn, r_frame.vright, n[1]);
        Vec_Add(r_frame.vpn, r_frame.vup, n[2]);
        Vec_Sub(r_frame.vpn, r_frame.vup, n[3]);
        for (int i = 0; i < 4; i++) {
            Plane& p = r_frame.frustum[i];
            Vec_Copy(n[i], p.normal);
            p.type = 5;
            p.dist = Vec_Dot(origin, p.normal);
            p.signbits = 0;
            for (int k = 0; k < 3; k++)
                if (p.normal[k] < 0) p.signbits |= static_cast<uint8_t>(1 << k);
        }
        R_MarkDynamicLights();
        R_MarkVisibleLeaves();
        R_DrawWorldModel();
        rgl.Finish();
    }

    // The pixel at (x, y) of the viewport, red, green, blue.
    std::vector<int> Pixel(int x, int y) {
        uint8_t p[4] = {};
        rgl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    // What the floor should show: its texture's colour times the lightmap texel of
    // every sample (sample * style value >> 7, at most 255).
    std::vector<int> ExpectedFloor(int style_value, int extra) {
        Surface* floor = nullptr;
        for (int i = 0; i < world_->numsurfaces && !floor; i++)
            if (world_->surfaces[i].plane->normal[2] != 0 && world_->surfaces[i].samples) floor = &world_->surfaces[i];
        int lit = std::min(255, (floor->samples[0] * style_value + extra) >> 7);
        return {TEXTURE_COLOR[0] * lit / 255, TEXTURE_COLOR[1] * lit / 255, TEXTURE_COLOR[2] * lit / 255};
    }

    // A solid colour lit as the room's evenly lit faces are, at style value 300.
    std::vector<int> Lit(const int* color) {
        const std::vector<int> f = ExpectedFloor(300, 0);
        return {color[0] * f[0] / TEXTURE_COLOR[0], color[1] * f[1] / TEXTURE_COLOR[1], color[2] * f[2] / TEXTURE_COLOR[2]};
    }

    static void ExpectNear(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
    }

    std::string base_;
    uint8_t palette_[768];
    bool opened_ = false;
    bool mtex_ = false;
    std::string map_ = "surface_room";
    Model* world_ = nullptr;
    GetTexImageFn get_image_ = nullptr;
};

TEST_F(WorldSurfaceTest, BuiltBlocksAreInGLAndABoundBlockTakesOnlyItsChangedRows) {
    int blocks = 0;
    while (blocks < MAX_LIGHTMAP_BLOCKS && R_LightmapBlock(blocks).allocated[0]) blocks++;
    ASSERT_GT(blocks, 0);
    for (int b = 0; b < blocks; b++) {
        SCOPED_TRACE("block " + std::to_string(b));
        std::vector<uint8_t> gl = BlockInGL(b);
        EXPECT_EQ(std::memcmp(gl.data(), R_LightmapBlock(b).texels, gl.size()), 0);
        EXPECT_FALSE(R_LightmapBlock(b).modified);
    }

    // A style change rebuilds a surface's texels; GL keeps the old ones until the
    // block is bound, and then takes the dirty rows at full width.
    Surface* s = &world_->surfaces[0];
    const int block = s->lightmaptexturenum;
    ASSERT_GE(block, 0);
    cl.time = 0;
    SetStyle("a");
    R_AnimateLightStyles();
    r_frame.framecount = 2;
    ASSERT_TRUE(R_UpdateSurfaceLightmap(s));
    LightmapBlockState st = R_LightmapBlock(block);
    ASSERT_TRUE(st.modified);
    EXPECT_EQ(st.dirty_left, s->light_s);
    EXPECT_EQ(st.dirty_top, s->light_t);
    EXPECT_EQ(st.dirty_height, (s->extents[1] >> 4) + 1);
    const size_t row = LIGHTMAP_BLOCK_SIZE * 4;
    const size_t first = static_cast<size_t>(st.dirty_top) * row + static_cast<size_t>(s->light_s) * 4;
    EXPECT_EQ(st.texels[first], 0);  // style "a": black
    EXPECT_NE(BlockInGL(block)[first], 0);

    // A byte outside the dirty rows, changed behind the upload's back, stays as GL had
    // it: only the dirty rows go up.
    const int outside_row = st.dirty_top + st.dirty_height < LIGHTMAP_BLOCK_SIZE ? st.dirty_top + st.dirty_height
                                                                                  : st.dirty_top - 1;
    ASSERT_GE(outside_row, 0);
    uint8_t* texels = const_cast<uint8_t*>(st.texels);
    const size_t probe = static_cast<size_t>(outside_row) * row;
    const uint8_t was = texels[probe];
    texels[probe] = static_cast<uint8_t>(was ^ 0x5A);
    R_BindLightmap(block);
    std::vector<uint8_t> gl = BlockInGL(block);
    EXPECT_EQ(gl[probe], was);
    texels[probe] = was;
    EXPECT_EQ(std::memcmp(gl.data(), st.texels, gl.size()), 0);
    st = R_LightmapBlock(block);
    EXPECT_FALSE(st.modified);
    EXPECT_EQ(st.dirty_left, 128);
    EXPECT_EQ(st.dirty_top, 128);
    EXPECT_EQ(st.dirty_width, 0);
    EXPECT_EQ(st.dirty_height, 0);
}

// The walk gathers the lit surfaces and draws them afterwards by texture and
// lightmap block: a view of the room is a few array draws, not one per polygon, in
// one multitexture pass and in two blended passes alike, and looks as before.
TEST_F(WorldSurfaceTest, LitSurfacesAreDrawnInBatchesByTextureAndBlock) {
    struct Pass {
        const char* name;
        bool multitexture;
    };
    for (const Pass& pass : {Pass{"multitexture", true}, Pass{"two passes", false}}) {
        SCOPED_TRACE(pass.name);
        if (pass.multitexture && !mtex_) continue;
        gl_mtexable = pass.multitexture;
        SetStyle("m");
        DrawView(0, 0, 64, 90, 0);
        int before = R_BatchDrawCalls();
        DrawView(0, 0, 64, 30, 45);  // the floor and two walls
        int draws = R_BatchDrawCalls() - before;
        int surfaces = 0, blocks = 0;
        bool block_seen[MAX_LIGHTMAP_BLOCKS] = {};
        for (int i = 0; i < world_->numsurfaces; i++) {
            const Surface& s = world_->surfaces[i];
            if (s.visframe != r_frame.framecount || !s.polys || (s.flags & (SURF_DRAWSKY | SURF_DRAWTURB))) continue;
            ++surfaces;
            if (s.lightmaptexturenum >= 0 && !block_seen[s.lightmaptexturenum]) {
                block_seen[s.lightmaptexturenum] = true;
                ++blocks;
            }
        }
        ASSERT_GT(surfaces, 4);
        EXPECT_GT(draws, 0);
        // One draw per texture and block (and per pass without multitexture).
        EXPECT_LE(draws, (pass.multitexture ? 1 : 2) * blocks * world_->numtextures);
        EXPECT_LT(draws, surfaces);
        ExpectNear(Pixel(VIEW / 2, VIEW / 4), ExpectedFloor(300, 0), 4);
    }
}

TEST_F(WorldSurfaceTest, FloorShowsTextureTimesLightmapAndFollowsTheStyle) {
    struct Pass {
        const char* name;
        bool multitexture;
    };
    for (const Pass& pass : {Pass{"multitexture", true}, Pass{"two passes", false}}) {
        SCOPED_TRACE(pass.name);
        if (pass.multitexture && !mtex_) continue;
        gl_mtexable = pass.multitexture;
        // Looking straight down from 64 above the middle of the floor; "m" is 300.
        cl.time = 0.05;
        SetStyle("ma");
        DrawView(0, 0, 64, 90, 0);
        DrawView(0, 0, 64, 90, 0);
        const std::vector<int> lit = ExpectedFloor(300, 0);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2), lit, 4);
        ExpectNear(Pixel(VIEW / 4, VIEW / 4), lit, 4);  // evenly lit: the same off centre
        EXPECT_GT(Pixel(VIEW / 2, VIEW / 2)[0] + Pixel(VIEW / 2, VIEW / 2)[1], 40);

        // 0.1 s later the style reads "a": the lightmap is rebuilt after the first
        // frame draws and uploaded when the second binds it.
        cl.time = 0.15;
        DrawView(0, 0, 64, 90, 0);
        DrawView(0, 0, 64, 90, 0);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2), {0, 0, 0}, 2);
        cl.time = 0.25;
        DrawView(0, 0, 64, 90, 0);
        DrawView(0, 0, 64, 90, 0);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2), lit, 4);
    }
}

TEST_F(WorldSurfaceTest, DynamicLightLightsASpotOfTheFloorUntilItDies) {
    cl.time = 1;
    SetStyle("m");
    DrawView(0, 0, 64, 90, 0);  // the style's new value is uploaded by the second frame
    DrawView(0, 0, 64, 90, 0);
    const std::vector<int> base = Pixel(VIEW / 2, VIEW / 2);
    const std::vector<int> edge = Pixel(8, 8);

    // A white light 16 above the middle, radius 100: the texel under it gains
    // (100 - 16) * 256 over 128 = 168; the floor's corners (over 100 away) none.
    DynamicLight& d = cl_dlights[3];
    Vec_Set(d.origin, 0, 0, 16);
    d.radius = 100;
    d.die = 2;
    d.color[0] = d.color[1] = d.color[2] = 1;
    DrawView(0, 0, 64, 90, 0);
    DrawView(0, 0, 64, 90, 0);
    ExpectNear(Pixel(VIEW / 2, VIEW / 2), ExpectedFloor(300, 168 * 128), 6);
    EXPECT_GT(Pixel(VIEW / 2, VIEW / 2)[0], base[0] + 30);
    ExpectNear(Pixel(8, 8), edge, 2);

    // Dead lights leave the floor as it was.
    cl.time = 3;
    DrawView(0, 0, 64, 90, 0);
    DrawView(0, 0, 64, 90, 0);
    ExpectNear(Pixel(VIEW / 2, VIEW / 2), base, 2);
}

TEST_F(WorldSurfaceTest, OutlineVariablesDrawEdgesOverOrInsteadOfSurfaces) {
    struct Case {
        const char* variable;  // set to 1, or null for none
        bool filled;           // the surfaces are drawn
        bool outlines;         // white edges are drawn
    };
    const Case cases[] = {
        {nullptr, true, false},
        {"gl_wireonly", false, true},
        {"gl_showpolys", true, true},
        {"gl_wireframe", true, true},  // a second pass of outlines, depth test off
    };
    cl.time = 1;
    SetStyle("m");
    DrawView(-100, -100, 100, 30, 45);  // the style's value reaches the lightmaps
    int showpolys_edges = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "none");
        if (c.variable) Cvar_Set(c.variable, "1");
        DrawView(-100, -100, 100, 30, 45);  // a corner of the room: floor and wall edges in view
        if (c.variable) Cvar_Set(c.variable, "0");
        std::vector<uint8_t> frame(VIEW * VIEW * 4);
        rgl.ReadPixels(0, 0, VIEW, VIEW, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        const std::vector<int> lit = ExpectedFloor(300, 0);
        int edges = 0, filled = 0;
        for (int i = 0; i < VIEW * VIEW; i++) {
            const uint8_t* p = &frame[i * 4];
            edges += p[0] > 240 && p[1] > 240 && p[2] > 240;
            filled += std::abs(p[0] - lit[0]) <= 4 && std::abs(p[1] - lit[1]) <= 4 && std::abs(p[2] - lit[2]) <= 4;
        }
        if (c.filled) {
            EXPECT_GT(filled, VIEW * VIEW * 8 / 10);
        } else {
            EXPECT_EQ(filled, 0);
        }
        if (c.outlines) {
            EXPECT_GT(edges, 0);
            EXPECT_LT(edges, VIEW * VIEW / 10);
        } else {
            EXPECT_EQ(edges, 0);
        }
        if (c.variable && std::string(c.variable) == "gl_showpolys") showpolys_edges = edges;
        // Without the depth test the edges behind the near faces show as well.
        if (c.variable && std::string(c.variable) == "gl_wireframe") {
            EXPECT_GE(edges, showpolys_edges);
        }
    }
}

// The room with a pool of *waterfx925 water in the middle, a *lusnow emitter, a
// mirror block and a crate brush entity in the corners. The water's polygons are
// cut by the sky and water code at map load; until it is part of the loader, the
// test gives each turbulent surface the one polygon that code would keep for a face
// this small (positions and texel coordinates).
class PoolRoomTest : public WorldSurfaceTest {
protected:
    PoolRoomTest() { map_ = "surface_pool"; }

    void GiveTurbulentPolygons() {
        for (int i = 0; i < world_->numsurfaces; i++) {
            Surface* s = &world_->surfaces[i];
            if (!(s->flags & SURF_DRAWTURB)) continue;
            std::vector<float>& storage = polys_.emplace_back(
                sizeof(GlPoly) / sizeof(float) + static_cast<size_t>(s->numedges) * GLPOLY_VERTEX_FLOATS, 0.0f);
            GlPoly* p = reinterpret_cast<GlPoly*>(storage.data());
            p->numverts = s->numedges;
            p->flags = s->flags;
            for (int k = 0; k < s->numedges; k++) {
                int e = world_->surfedges[s->firstedge + k];
                const float* v = e > 0 ? world_->vertexes[world_->edges[e].v[0]] : world_->vertexes[world_->edges[-e].v[1]];
                float* out = p->verts[k];
                Vec_Copy(v, out);
                out[3] = Vec_Dot(v, s->texinfo->vecs[0]);
                out[4] = Vec_Dot(v, s->texinfo->vecs[1]);
            }
            s->polys = p;
        }
    }

    std::vector<std::vector<float>> polys_;
};

struct EffectLog {
    int tinted = 0;
    int other_effects = 0;
    int tint[3] = {};
    int snow = 0;
    vec3_t snow_min = {1e9f, 1e9f, 1e9f}, snow_max = {-1e9f, -1e9f, -1e9f};
};
EffectLog g_effects;

TEST_F(PoolRoomTest, WaterIsDrawnWithItsTextureAndEmittersOnlyEmit) {
    GiveTurbulentPolygons();
    ASSERT_FALSE(polys_.empty());
    Cvar_Set("r_wave", "0");
    cl.time = 1;
    SetStyle("m");
    // Straight down over the pool: water in the middle, and the emitter corner
    // (x, y 64..96) shows the floor under it, as the opposite corner does.
    DrawView(0, 0, 100, 90, 0);
    DrawView(0, 0, 100, 90, 0);
    R_DrawLiquidSurfaces();
    rgl.Finish();
    ExpectNear(Pixel(VIEW / 2, VIEW / 2), {WATER_COLOR[0], WATER_COLOR[1], WATER_COLOR[2]}, 2);
    // Screen up is +x and screen right is -y: (80, 80) is up left, (80, -80) up right.
    const int up = VIEW / 2 + 80 * VIEW / 200, left = VIEW / 2 - 80 * VIEW / 200, right = VIEW / 2 + 80 * VIEW / 200;
    ExpectNear(Pixel(left, up), Pixel(right, up), 3);
    ExpectNear(Pixel(right, up), ExpectedFloor(300, 0), 4);

    // Half see-through water lies between its colour and the floor under it.
    Cvar_Set("r_wateralpha", "0.5");
    DrawView(0, 0, 100, 90, 0);
    R_DrawLiquidSurfaces();
    rgl.Finish();
    const std::vector<int> floor = ExpectedFloor(300, 0);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(Pixel(VIEW / 2, VIEW / 2)[c], (WATER_COLOR[c] + floor[c]) / 2, 4) << "channel " << c;
    Cvar_Set("r_wateralpha", "1");

    // Effects: the water's name gives tinted fog of colour 9, 2, 5 times 25; the
    // emitter drops snow around its own polygons; nothing else is emitted.
    g_effects = {};
    r_surface_hooks.water_fog_tinted = [](const vec3_t, const int* color, int) {
        g_effects.tinted++;
        for (int c = 0; c < 3; c++) g_effects.tint[c] = color[c];
    };
    r_surface_hooks.snow_flake = [](const vec3_t p) {
        g_effects.snow++;
        for (int k = 0; k < 3; k++) {
            g_effects.snow_min[k] = std::min(g_effects.snow_min[k], p[k]);
            g_effects.snow_max[k] = std::max(g_effects.snow_max[k], p[k]);
        }
    };
    r_surface_hooks.water_fog = [](const vec3_t) { g_effects.other_effects++; };
    r_surface_hooks.lava_spark = [](const vec3_t, int) { g_effects.other_effects++; };
    r_surface_hooks.teleport_flare = [](const vec3_t) { g_effects.other_effects++; };
    r_surface_hooks.rain_drop = [](const vec3_t) { g_effects.other_effects++; };
    COM_SeedRandom(1);
    for (int frame = 0; frame < 4000 && (g_effects.tinted < 3 || g_effects.snow < 3); frame++) {
        R_DrawWorldModel();
        R_DrawLiquidSurfaces();
    }
    EXPECT_GE(g_effects.tinted, 3);
    EXPECT_EQ(g_effects.tint[0], 225);
    EXPECT_EQ(g_effects.tint[1], 50);
    EXPECT_EQ(g_effects.tint[2], 125);
    EXPECT_GE(g_effects.snow, 3);
    for (int k = 0; k < 2; k++) {
        EXPECT_GE(g_effects.snow_min[k], 64 - 16);
        EXPECT_LE(g_effects.snow_max[k], 96 + 15);
    }
    EXPECT_EQ(g_effects.other_effects, 0);
}

// Screen pixels of world points on the floor seen straight down from (0, 0, 100):
// screen up is +x, screen right is -y, 100 units from the middle reach the edge.
int ScreenX(float world_y) { return VIEW / 2 - static_cast<int>(world_y * VIEW / 200); }
int ScreenY(float world_x) { return VIEW / 2 + static_cast<int>(world_x * VIEW / 200); }

TEST_F(PoolRoomTest, BrushEntityDrawsInPlaceMovesTurnsFadesAndIsCulled) {
    Model* crate = Mod_FindKnown("*1");
    ASSERT_NE(crate, nullptr);
    ASSERT_GT(crate->nummodelsurfaces, 0);
    RenderEntity e{};
    e.model = crate;
    e.alpha = 1;
    e.scale = 1;
    cl.time = 1;
    SetStyle("m");
    auto frame = [&] {
        DrawView(0, 0, 100, 90, 0);
        R_DrawBrushEntity(&e);
        rgl.Finish();
    };
    frame();
    frame();  // the style's value reaches the crate's lightmap
    const std::vector<int> crate_lit = Lit(CRATE_COLOR), floor = Lit(TEXTURE_COLOR);
    ExpectNear(Pixel(ScreenX(-80), ScreenY(-80)), crate_lit, 4);  // the crate's top at (-80, -80)

    // Moved 160 along y: it leaves its place and shows at (-80, 80).
    Vec_Set(e.origin, 0, 160, 0);
    frame();
    ExpectNear(Pixel(ScreenX(-80), ScreenY(-80)), floor, 4);
    ExpectNear(Pixel(ScreenX(80), ScreenY(-80)), crate_lit, 4);

    // Turned 90 degrees about z at the origin: (-80, -80) goes to (80, -80). The eye
    // turns into the model's space too, or the top would be taken as facing away.
    Vec_Set(e.origin, 0, 0, 0);
    Vec_Set(e.angles, 0, 90, 0);
    frame();
    ExpectNear(Pixel(ScreenX(-80), ScreenY(80)), crate_lit, 4);
    ExpectNear(Pixel(ScreenX(-80), ScreenY(-80)), floor, 4);

    // Half see-through: between the crate and the floor.
    Vec_Set(e.angles, 0, 0, 0);
    e.alpha = 0.5f;
    frame();
    const std::vector<int> half = Pixel(ScreenX(-80), ScreenY(-80));
    for (int c = 0; c < 3; c++) EXPECT_NEAR(half[c], (crate_lit[c] + floor[c]) / 2, 5) << "channel " << c;

    // Out of the view (5,000 to the side): no surface of it is touched.
    e.alpha = 1;
    Vec_Set(e.origin, 0, 5000, 0);
    DrawView(0, 0, 100, 90, 0);
    const int before = r_speeds_counts.world_polys;
    R_DrawBrushEntity(&e);
    EXPECT_EQ(r_speeds_counts.world_polys, before);
    Vec_Set(e.origin, 0, 0, 0);
    R_DrawBrushEntity(&e);
    EXPECT_GT(r_speeds_counts.world_polys, before);
}

TEST_F(PoolRoomTest, MirrorSurfacesGoToTheMirrorChainOnlyWhileMirrorsAreOn) {
    cl.time = 1;
    SetStyle("m");
    // The mirror block's top (x -112..-80, y 64..96) is near the view's upper left.
    const int x = ScreenX(80), y = ScreenY(-90);
    DrawView(0, 0, 100, 90, 0);
    DrawView(0, 0, 100, 90, 0);
    EXPECT_FALSE(r_frame.mirror_seen);
    ExpectNear(Pixel(x, y), Lit(TEXTURE_COLOR), 4);  // drawn as an ordinary wall

    Cvar_Set("r_mirroralpha", "0.5");
    DrawView(0, 0, 100, 90, 0);
    EXPECT_TRUE(r_frame.mirror_seen);
    ASSERT_NE(r_frame.mirror_chain, nullptr);
    int chained = 0;
    for (Surface* s = r_frame.mirror_chain; s; s = s->texturechain) {
        EXPECT_TRUE(s->flags & SURF_MIRROR);
        chained++;
    }
    EXPECT_GE(chained, 1);
    ExpectNear(Pixel(x, y), {0, 0, 0}, 2);  // left for the scene's mirror pass

    // While the mirror's own view is drawn, mirrors are ordinary surfaces again.
    r_frame.mirror_view = true;
    r_frame.mirror_chain = nullptr;
    DrawView(0, 0, 100, 90, 0);
    EXPECT_EQ(r_frame.mirror_chain, nullptr);
    ExpectNear(Pixel(x, y), Lit(TEXTURE_COLOR), 4);
    r_frame.mirror_view = false;
    Cvar_Set("r_mirroralpha", "1");
}

TEST_F(WorldSurfaceTest, FullbrightMaskShowsOnADarkFloor) {
    // A mask texture whose left half (texels 0..3 of 8) is opaque orange (255, 128, 0)
    // and the rest transparent, on the floor texture (64 wide, so 8 units a texel).
    const int mask = next_texture_number++;
    uint8_t texels[8 * 8 * 4] = {};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 4; x++) {
            uint8_t* p = texels + (y * 8 + x) * 4;
            p[0] = p[3] = 255;
            p[1] = 128;
        }
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(mask));
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    rgl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    Surface* floor = nullptr;
    for (int i = 0; i < world_->numsurfaces && !floor; i++)
        if (world_->surfaces[i].plane->normal[2] != 0 && world_->surfaces[i].plane->dist == 0) floor = &world_->surfaces[i];
    ASSERT_NE(floor, nullptr);
    Texture* t = floor->texinfo->texture;
    ASSERT_EQ(t->width, 64);
    t->fullbright = mask;

    // Floor points at texel centres along x, opaque or not by the mask's column.
    auto opaque = [&](float x) {
        vec3_t p = {x, 0, 0};
        float s = Vec_Dot(p, floor->texinfo->vecs[0]) + floor->texinfo->vecs[0][3];
        int column = static_cast<int>(std::floor(s / 8)) & 7;
        return column < 4;
    };
    auto centred = [&](float x) {
        vec3_t p = {x, 0, 0};
        float s = Vec_Dot(p, floor->texinfo->vecs[0]) + floor->texinfo->vecs[0][3];
        float f = s / 8 - std::floor(s / 8);
        return f > 0.3f && f < 0.7f;
    };
    float lit_x = 1e9f, dark_x = 1e9f;  // the ones nearest the middle of the view
    for (float x = -60; x <= 60; x += 1) {
        if (!centred(x)) continue;
        float& best = opaque(x) ? lit_x : dark_x;
        if (std::fabs(x) < std::fabs(best)) best = x;
    }
    ASSERT_LT(std::fabs(lit_x), 100);
    ASSERT_LT(std::fabs(dark_x), 100);

    cl.time = 1;
    SetStyle("a");  // black lightmaps
    struct Pass {
        const char* name;
        bool multitexture;
        std::vector<int> shown;  // what an opaque mask texel leaves on the black floor
    };
    // One pass: the mask blended by its alpha. Two passes: (src, 1 - src) on black
    // gives the mask's colour times itself.
    for (const Pass& pass : {Pass{"multitexture", true, {255, 128, 0}}, Pass{"two passes", false, {255, 64, 0}}}) {
        SCOPED_TRACE(pass.name);
        if (pass.multitexture && !mtex_) continue;
        gl_mtexable = pass.multitexture;
        DrawView(0, 0, 100, 90, 0);
        DrawView(0, 0, 100, 90, 0);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2 + static_cast<int>(lit_x * VIEW / 200)), pass.shown, 3);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2 + static_cast<int>(dark_x * VIEW / 200)), {0, 0, 0}, 2);
        Cvar_Set("gl_fbr", "0");
        DrawView(0, 0, 100, 90, 0);
        ExpectNear(Pixel(VIEW / 2, VIEW / 2 + static_cast<int>(lit_x * VIEW / 200)), {0, 0, 0}, 2);
        Cvar_Set("gl_fbr", "1");
    }
}

}  // namespace

// The video mode changes while playing and a new context comes (the window made
// again, a second start in one process): every texture record, a picture with the
// filter the 2D layer gave it, and the lightmap blocks are in GL with their pixels,
// under the same numbers.
TEST_F(WorldSurfaceTest, TexturesPicturesAndLightmapsSurviveAModeChangeAndANewContext) {
    uint8_t rgba[4 * 4 * 4];
    for (int i = 0; i < 4 * 4 * 4; i++) rgba[i] = static_cast<uint8_t>(i * 13 + 7);
    for (int i = 0; i < 4 * 4; i++) rgba[i * 4 + 3] = 255;
    const int texture = GL_LoadTexture("restore_rgba", 4, 4, rgba, false, false, 4);
    uint8_t indexed[8 * 8];
    for (int i = 0; i < 8 * 8; i++) indexed[i] = static_cast<uint8_t>(i * 3);
    const int picture = GL_LoadTexture("restore_picture", 8, 8, indexed, false, true, 1);
    GL_SetTextureFilter(picture, GL_NEAREST, GL_NEAREST);
    int blocks = 0;
    while (blocks < MAX_LIGHTMAP_BLOCKS && R_LightmapBlock(blocks).allocated[0]) blocks++;
    ASSERT_GT(blocks, 0);

    auto image = [&](int texnum, int side) {
        std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
        get_image_(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    };
    auto filter = [&](int texnum) {
        using GetTexParameterivFn = void (*)(GLenum, GLenum, GLint*);
        auto get = reinterpret_cast<GetTexParameterivFn>(Plat_Backend()->gl_proc("glGetTexParameteriv"));
        GLint value = 0;
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
        get(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
        return value;
    };
    const std::vector<uint8_t> texture_pixels = image(texture, 4);
    const std::vector<uint8_t> picture_pixels = image(picture, 8);
    ASSERT_EQ(std::memcmp(texture_pixels.data(), rgba, sizeof rgba), 0);

    auto expect_all = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(R_HasContext());
        get_image_ = reinterpret_cast<GetTexImageFn>(Plat_Backend()->gl_proc("glGetTexImage"));
        rgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        EXPECT_EQ(image(texture, 4), texture_pixels);
        EXPECT_EQ(image(picture, 8), picture_pixels);
        EXPECT_EQ(filter(picture), GL_NEAREST);
        for (int b = 0; b < blocks; b++) {
            std::vector<uint8_t> gl = BlockInGL(b);
            EXPECT_EQ(std::memcmp(gl.data(), R_LightmapBlock(b).texels, gl.size()), 0) << "block " << b;
        }
    };

    // To a fullscreen mode of the display and back to the window.
    ASSERT_GE(vid_nummodes, 2);
    VID_SetMode(1, palette_);
    expect_all("fullscreen mode");
    VID_SetMode(0, palette_);
    expect_all("back to the window");

    // The video stops and starts again: a context that never held them.
    VID_Stop();
    VID_Start(palette_);
    expect_all("new context");
}
