// Lightmaps without a GL context: light style values from the style strings, the
// block packing and its full error, a surface's texels from samples and styles (and
// the guard on surfaces too large for the accumulation buffer), the rebuild rules
// and dirty rows, dynamic-light marking through both the visibility and the tree
// paths, and the light at a point, on maps compiled by vrenk-bsp.
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools_bsp/test_assets.h"

namespace {

using namespace test_assets;
namespace fs = std::filesystem;

std::string g_lm_base;

void Compile(const std::string& map, const std::string& out, const std::string& options = "") {
    std::string work = g_lm_base + "/work/" + out;
    RunResult r = CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, map, work,
                                 options + " -o " + g_lm_base + "/zk1/maps/" + out + ".bsp");
    ASSERT_EQ(r.status, 0) << r.output;
}

class LightmapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_lm_base = (fs::temp_directory_path() / ("vrenk-lightmap-test-" + std::to_string(getpid()))).string();
        fs::remove_all(g_lm_base);
        fs::create_directories(g_lm_base + "/zk1/maps");
        for (const char* m : {"box", "spot", "water", "vis"}) Compile(m, m);
        Compile("spot", "spotnovis", "-novis");
        Compile("box", "boxdark", "-nolight");
    }
    static void TearDownTestSuite() { fs::remove_all(g_lm_base); }

    void SetUp() override {
        TestEngine_Start();
        COM_Startup(g_lm_base.c_str());
        Mod_Startup();
        R_Start();  // the renderer's variables; no context here, so nothing is uploaded
        std::memset(&cl, 0, sizeof cl);
        std::memset(cl_dlights, 0, sizeof cl_dlights);
        std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
        std::memset(&r_frame, 0, sizeof r_frame);
        for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
    }
    void TearDown() override {
        std::memset(&cl, 0, sizeof cl);
        TestEngine_Stop();
    }

    // Loads a map as the client's world and builds its lightmaps.
    static Model* Level(const std::string& name) {
        Model* m = Mod_GetModel(("maps/" + name + ".bsp").c_str(), true);
        cl.worldmodel = m;
        cl.model_precache[1] = m;
        R_BuildAllLightmaps();
        return m;
    }

    static std::string HostErrorOf(const std::function<void()>& body) {
        TestEngine_ClearOutput();
        try {
            body();
        } catch (const HostAbort&) {
            return TestEngine_Output();
        }
        return "";
    }
};

int SampleWidth(const Surface* s) { return (s->extents[0] >> 4) + 1; }
int SampleHeight(const Surface* s) { return (s->extents[1] >> 4) + 1; }

void SampleAt(int* color, float x, float y, float z) {
    vec3_t p = {x, y, z};
    R_SampleLightAt(p, color);
}

const uint8_t* Texel(const Surface* s, int i, int j) {
    return R_LightmapBlock(s->lightmaptexturenum).texels +
           ((s->light_t + j) * LIGHTMAP_BLOCK_SIZE + s->light_s + i) * LIGHTMAP_BYTES;
}

// A texel as the sum of each style's sample times its value, over 128, capped at 255.
int ExpectedTexel(const Surface* s, int i, int j, int channel) {
    const int size = SampleWidth(s) * SampleHeight(s);
    unsigned sum = 0;
    for (int map = 0; map < MAX_LIGHTMAPS && s->styles[map] != 255; map++)
        sum += s->samples[map * size * 3 + (j * SampleWidth(s) + i) * 3 + channel] *
               static_cast<unsigned>(light_style_values[s->styles[map]]);
    sum >>= 7;
    return sum > 255 ? 255 : static_cast<int>(sum);
}

// The floor or ceiling face (normal along z) of a map whose texture space holds (x, y).
Surface* FaceAt(Model* m, float x, float y, float z) {
    for (int i = 0; i < m->numsurfaces; i++) {
        Surface* s = &m->surfaces[i];
        if (std::fabs(s->plane->normal[2]) < 0.99f || std::fabs(s->plane->dist * s->plane->normal[2] - z) > 0.01f)
            continue;
        if (s->flags & (SURF_DRAWSKY | SURF_DRAWTURB)) continue;
        float p[3] = {x, y, z};
        float st[2];
        for (int k = 0; k < 2; k++) st[k] = Vec_Dot(p, s->texinfo->vecs[k]) + s->texinfo->vecs[k][3];
        if (st[0] >= s->texturemins[0] && st[0] <= s->texturemins[0] + s->extents[0] &&
            st[1] >= s->texturemins[1] && st[1] <= s->texturemins[1] + s->extents[1])
            return s;
    }
    return nullptr;
}

// ============================================================================
// Light styles
// ============================================================================

TEST_F(LightmapTest, StyleValuesFollowTheStringAtTenCharactersASecond) {
    struct Case {
        const char* map;
        double time;
        int value;
    };
    const Case cases[] = {
        {"", 0.35, 256},     {"a", 3.0, 0},      {"z", 0.05, 625},   {"m", 7.0, 300},
        {"ma", 0.05, 300},   {"ma", 0.15, 0},    {"ma", 0.25, 300},  {"ma", 10.15, 0},
        {"abc", 0.25, 50},   {"abc", 1.05, 25},  {"abc", -0.15, 50},  // before 0 the cycle still wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.map + "\" at " + std::to_string(c.time));
        std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
        cl_lightstyle[5].length = static_cast<int>(std::strlen(c.map));
        std::strcpy(cl_lightstyle[5].map, c.map);
        cl.time = c.time;
        R_AnimateLightStyles();
        EXPECT_EQ(light_style_values[5], c.value);
        EXPECT_EQ(light_style_values[0], 256);  // an empty style is full light
        EXPECT_EQ(light_style_values[64], LIGHT_STYLE_DEFAULT);  // beyond the animated ones
        EXPECT_EQ(light_style_values[255], LIGHT_STYLE_DEFAULT);
    }
    // A length past the string's storage reads only what is stored.
    cl_lightstyle[9].length = 1000;
    std::memset(cl_lightstyle[9].map, 'b', sizeof cl_lightstyle[9].map);
    cl.time = 99.95;
    R_AnimateLightStyles();
    EXPECT_EQ(light_style_values[9], 25);
}

// ============================================================================
// Block packing
// ============================================================================

TEST_F(LightmapTest, BlocksPackOnTheSkylineAndAFullTableIsAHostError) {
    R_ClearLightmapBlocks();
    struct Step {
        int w, h;
        int block, x, y;
    };
    const Step steps[] = {
        {17, 17, 0, 0, 0},     // the first surface takes the corner
        {17, 17, 0, 17, 0},    // the next goes beside it, on the floor
        {10, 5, 0, 34, 0},
        {40, 3, 0, 44, 0},
        {34, 4, 0, 84, 0},     // the lowest span wide enough, not the first
        {100, 120, 1, 0, 0},   // 17 + 120 passes the top of block 0
        {127, 111, 0, 0, 17},  // 127 wide fits only at x 0; 17 + 111 fills block 0 to its top
        {1, 1, 1, 100, 0},     // the last column of a block is never offered
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        int x = -1, y = -1;
        EXPECT_EQ(R_AllocLightmapBlock(s.w, s.h, &x, &y), s.block);
        EXPECT_EQ(x, s.x);
        EXPECT_EQ(y, s.y);
    }
    EXPECT_EQ(R_LightmapBlock(0).allocated[0], 128);
    EXPECT_EQ(R_LightmapBlock(1).allocated[100], 1);
    int x, y;
    EXPECT_NE(HostErrorOf([&] { R_AllocLightmapBlock(128, 1, &x, &y); })
                  .find("AllocBlock: full, 512 unable to find room for 128 by 1 lightmap"),
              std::string::npos);

    // 512 blocks hold 512 surfaces of 127 x 128; the next one ends the load.
    R_ClearLightmapBlocks();
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS; i++) ASSERT_EQ(R_AllocLightmapBlock(127, 128, &x, &y), i);
    EXPECT_NE(HostErrorOf([&] { R_AllocLightmapBlock(17, 17, &x, &y); })
                  .find("AllocBlock: full, 512 unable to find room for 17 by 17 lightmap"),
              std::string::npos);
}

// ============================================================================
// One surface's texels
// ============================================================================

// A hand-made lit surface on the floor plane: texture s = x, t = y, samples for two
// styles, placed in a block by the caller.
struct FakeSurface {
    Plane plane{};
    Texture texture{};
    TexInfo tex{};
    Surface surf{};
    std::vector<uint8_t> samples;

    FakeSurface(int smax, int tmax, std::initializer_list<uint8_t> styles) {
        plane.normal[2] = 1;
        plane.type = 2;
        texture.width = texture.height = 64;
        tex.vecs[0][0] = 1;
        tex.vecs[1][1] = 1;
        tex.texture = &texture;
        surf.plane = &plane;
        surf.texinfo = &tex;
        surf.extents[0] = static_cast<int16_t>((smax - 1) * 16);
        surf.extents[1] = static_cast<int16_t>((tmax - 1) * 16);
        int k = 0;
        for (uint8_t style : styles) surf.styles[k++] = style;
        for (; k < MAX_LIGHTMAPS; k++) surf.styles[k] = 255;
        samples.assign(static_cast<size_t>(smax * tmax * 3) * styles.size(), 0);
        surf.samples = samples.data();
    }
    void Place() {
        surf.lightmaptexturenum = R_AllocLightmapBlock(SampleWidth(&surf), SampleHeight(&surf), &surf.light_s,
                                                       &surf.light_t);
    }
};

TEST_F(LightmapTest, SurfaceTexelsSumTheStylesOfEachSampleAndRebuildOnlyOnChange) {
    uint8_t light_present = 1;
    Model world{};
    world.lightdata = &light_present;
    cl.worldmodel = &world;
    r_frame.framecount = 1;  // as after a lightmap build: no dynamic light this frame
    R_ClearLightmapBlocks();
    int x, y;
    R_AllocLightmapBlock(5, 9, &x, &y);  // so the surface does not sit at the block's corner

    FakeSurface f(3, 2, {0, 7});
    const int size = 3 * 2;
    for (int i = 0; i < size * 3; i++) {
        f.samples[i] = static_cast<uint8_t>(i * 14);             // style 0
        f.samples[size * 3 + i] = static_cast<uint8_t>(i * 9);   // style 7
    }
    // Texel 0 by hand: red 100 * 256 >> 7; green (10 * 256 + 10 * 625) >> 7; blue over 255.
    const uint8_t first[6] = {100, 10, 0, 0, 10, 255};
    for (int c = 0; c < 3; c++) {
        f.samples[c] = first[c];
        f.samples[size * 3 + c] = first[3 + c];
    }
    f.Place();
    EXPECT_EQ(f.surf.light_s, 5);
    EXPECT_EQ(f.surf.light_t, 0);

    cl_lightstyle[7].length = 2;
    std::strcpy(cl_lightstyle[7].map, "za");
    cl.time = 0.05;
    R_AnimateLightStyles();
    ASSERT_EQ(light_style_values[7], 625);
    R_RebuildSurfaceLightmap(&f.surf);
    EXPECT_EQ(Texel(&f.surf, 0, 0)[0], 200);
    EXPECT_EQ(Texel(&f.surf, 0, 0)[1], 68);
    EXPECT_EQ(Texel(&f.surf, 0, 0)[2], 255);
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE("texel " + std::to_string(i) + ", " + std::to_string(j));
            for (int c = 0; c < 3; c++) EXPECT_EQ(Texel(&f.surf, i, j)[c], ExpectedTexel(&f.surf, i, j, c));
            EXPECT_EQ(Texel(&f.surf, i, j)[3], 255);
        }
    EXPECT_EQ(Texel(&f.surf, 3, 0)[3], 0);  // the texel beside the surface is untouched
    EXPECT_EQ(f.surf.cached_light[0], 256);
    EXPECT_EQ(f.surf.cached_light[1], 625);
    LightmapBlockState b = R_LightmapBlock(0);
    EXPECT_TRUE(b.modified);
    EXPECT_EQ(b.dirty_left, 5);
    EXPECT_EQ(b.dirty_top, 0);
    EXPECT_EQ(b.dirty_width, 3);
    EXPECT_EQ(b.dirty_height, 2);

    // Unchanged styles leave the texels alone; a changed style rebuilds them.
    EXPECT_FALSE(R_UpdateSurfaceLightmap(&f.surf));
    cl.time = 0.15;
    R_AnimateLightStyles();
    EXPECT_TRUE(R_UpdateSurfaceLightmap(&f.surf));
    EXPECT_EQ(Texel(&f.surf, 0, 0)[1], 20);
    EXPECT_EQ(Texel(&f.surf, 0, 0)[2], 0);

    // The dirty rectangle grows right and down to cover a surface beside it, and
    // left (widening by as much) for one at the block's corner.
    FakeSurface g(4, 4, {0});
    g.Place();
    ASSERT_EQ(g.surf.lightmaptexturenum, 0);
    ASSERT_EQ(g.surf.light_s, 8);
    ASSERT_EQ(g.surf.light_t, 0);
    R_RebuildSurfaceLightmap(&g.surf);
    b = R_LightmapBlock(0);
    EXPECT_EQ(b.dirty_left, 5);
    EXPECT_EQ(b.dirty_width, 7);
    EXPECT_EQ(b.dirty_height, 4);
    FakeSurface corner(5, 9, {0});
    corner.surf.lightmaptexturenum = 0;  // the 5 x 9 taken first
    R_RebuildSurfaceLightmap(&corner.surf);
    b = R_LightmapBlock(0);
    EXPECT_EQ(b.dirty_left, 0);
    EXPECT_EQ(b.dirty_top, 0);
    EXPECT_EQ(b.dirty_width, 12);
    EXPECT_EQ(b.dirty_height, 9);

    // With r_dynamic 0 a style change no longer reaches the texels.
    Cvar_Set("r_dynamic", "0");
    cl.time = 0.25;
    R_AnimateLightStyles();
    ASSERT_EQ(light_style_values[7], 625);
    EXPECT_FALSE(R_UpdateSurfaceLightmap(&f.surf));
    EXPECT_EQ(Texel(&f.surf, 0, 0)[1], 20);

    // A world without light data builds black texels, dynamic light or not.
    world.lightdata = nullptr;
    f.surf.dlightframe = r_frame.framecount;
    f.surf.dlightbits = 1;
    cl_dlights[0] = {};
    cl_dlights[0].radius = 300;
    cl_dlights[0].die = 100;
    cl_dlights[0].color[0] = cl_dlights[0].color[1] = cl_dlights[0].color[2] = 1;
    R_RebuildSurfaceLightmap(&f.surf);
    for (int c = 0; c < 3; c++) EXPECT_EQ(Texel(&f.surf, 1, 1)[c], 0);
    EXPECT_EQ(Texel(&f.surf, 1, 1)[3], 255);
}

TEST_F(LightmapTest, SurfaceTooLargeForTheAccumulationBufferGetsNoLightmap) {
    // A special-flag surface is not limited by the loader; 26 samples wide would run
    // past the 18 x 18 buffer. It keeps its polygon and is drawn without a lightmap.
    vec3_t verts[4] = {{0, 0, 0}, {400, 0, 0}, {400, 16, 0}, {0, 16, 0}};
    Edge edges[5] = {};
    for (int i = 0; i < 4; i++) {
        edges[i + 1].v[0] = static_cast<uint16_t>(i);
        edges[i + 1].v[1] = static_cast<uint16_t>((i + 1) % 4);
    }
    int surfedges[4] = {1, 2, 3, 4};
    FakeSurface f(26, 2, {0});
    f.tex.flags = TEX_SPECIAL;
    f.surf.numedges = 4;
    Model m{};
    std::strcpy(m.name, "maps/special.bsp");
    m.type = MOD_BRUSH;
    m.vertexes = verts;
    m.edges = edges;
    m.surfedges = surfedges;
    m.surfaces = &f.surf;
    m.numsurfaces = 1;
    uint8_t light_present = 1;
    m.lightdata = &light_present;
    cl.worldmodel = &m;
    cl.model_precache[1] = &m;
    R_BuildAllLightmaps();
    EXPECT_EQ(f.surf.lightmaptexturenum, -1);
    ASSERT_NE(f.surf.polys, nullptr);
    EXPECT_EQ(f.surf.polys->numverts, 4);
    EXPECT_FLOAT_EQ(f.surf.polys->verts[1][3], 400.0f / 64);  // texture s over the width
    EXPECT_FALSE(R_UpdateSurfaceLightmap(&f.surf));
    EXPECT_EQ(R_LightmapBlock(0).allocated[0], 0);  // nothing was packed

    // The same surface at 18 samples fits and is packed.
    FakeSurface g(18, 18, {0});
    g.surf.numedges = 4;
    m.surfaces = &g.surf;
    R_BuildAllLightmaps();
    EXPECT_EQ(g.surf.lightmaptexturenum, 0);
    EXPECT_EQ(R_LightmapBlock(0).allocated[17], 18);
}

// ============================================================================
// Compiled maps
// ============================================================================

TEST_F(LightmapTest, EveryLitSurfaceOfAMapGetsItsOwnTexelsAndPolygon) {
    Model* box = Level("box");
    // No two surfaces share a texel, and each texel holds its samples' light.
    std::vector<uint8_t> used(static_cast<size_t>(MAX_LIGHTMAP_BLOCKS) * LIGHTMAP_BLOCK_SIZE * LIGHTMAP_BLOCK_SIZE);
    for (int i = 0; i < box->numsurfaces; i++) {
        Surface* s = &box->surfaces[i];
        SCOPED_TRACE("surface " + std::to_string(i));
        ASSERT_GE(s->lightmaptexturenum, 0);
        ASSERT_LT(s->lightmaptexturenum, MAX_LIGHTMAP_BLOCKS);
        ASSERT_NE(s->polys, nullptr);
        EXPECT_EQ(s->polys->numverts, s->numedges);
        for (int v = 0; v < s->polys->numverts; v++) {
            const float* p = s->polys->verts[v];
            EXPECT_GT(p[5], 0);
            EXPECT_LT(p[5], 1);
            EXPECT_GT(p[6], 0);
            EXPECT_LT(p[6], 1);
            // The lightmap coordinate lands inside the surface's own texels.
            float ls = p[5] * LIGHTMAP_BLOCK_SIZE - s->light_s, lt = p[6] * LIGHTMAP_BLOCK_SIZE - s->light_t;
            EXPECT_GE(ls, 0.5f);
            EXPECT_LE(ls, SampleWidth(s) - 0.5f);
            EXPECT_GE(lt, 0.5f);
            EXPECT_LE(lt, SampleHeight(s) - 0.5f);
        }
        for (int j = 0; j < SampleHeight(s); j++)
            for (int k = 0; k < SampleWidth(s); k++) {
                size_t at = (static_cast<size_t>(s->lightmaptexturenum) * LIGHTMAP_BLOCK_SIZE + s->light_t + j) *
                                LIGHTMAP_BLOCK_SIZE + s->light_s + k;
                EXPECT_EQ(used[at]++, 0);
                for (int c = 0; c < 3; c++) ASSERT_EQ(Texel(s, k, j)[c], ExpectedTexel(s, k, j, c));
            }
    }
    // The walls are lit: some texel is not black.
    Surface* floor = FaceAt(box, 0, 0, 0);
    ASSERT_NE(floor, nullptr);
    EXPECT_GT(Texel(floor, SampleWidth(floor) / 2, SampleHeight(floor) / 2)[0], 0);

    // Turbulent surfaces have no lightmap; they keep the polygons the loader cut.
    Model* water = Level("water");
    int turbulent = 0;
    for (int i = 0; i < water->numsurfaces; i++) {
        Surface* s = &water->surfaces[i];
        if (!(s->flags & SURF_DRAWTURB)) {
            EXPECT_GE(s->lightmaptexturenum, 0);
            continue;
        }
        turbulent++;
        EXPECT_EQ(s->lightmaptexturenum, -1);
        ASSERT_NE(s->polys, nullptr);
        EXPECT_GE(s->polys->numverts, 3);
        EXPECT_FALSE(R_UpdateSurfaceLightmap(s));
    }
    EXPECT_GT(turbulent, 0);
}

TEST_F(LightmapTest, LightAtAPointComesFromTheFloorBelow) {
    Model* box = Level("box");
    Surface* floor = FaceAt(box, 0, 0, 0);
    ASSERT_NE(floor, nullptr);
    int color[3];
    SampleAt(color, 0, 0, 64);
    EXPECT_FLOAT_EQ(r_frame.lightspot[2], 0);
    ASSERT_NE(r_frame.lightplane, nullptr);
    EXPECT_FLOAT_EQ(std::fabs(r_frame.lightplane->normal[2]), 1);
    // (0, 0) is on the sample grid: ambient 2 plus the sample scaled by 264 / 256.
    const int ds = static_cast<int>(floor->texinfo->vecs[0][3]) - floor->texturemins[0];
    const int dt = static_cast<int>(floor->texinfo->vecs[1][3]) - floor->texturemins[1];
    ASSERT_EQ(ds & 15, 0);
    ASSERT_EQ(dt & 15, 0);
    const uint8_t* sample = floor->samples + ((dt >> 4) * SampleWidth(floor) + (ds >> 4)) * 3;
    for (int c = 0; c < 3; c++) EXPECT_EQ(color[c], 2 + static_cast<int>(sample[c] * (264.0f / 256)));
    // The light is coloured 1, 0.5, 0.25.
    EXPECT_GT(color[0], color[1]);
    EXPECT_GT(color[1], color[2]);

    // Between samples the colour lies within its four neighbours.
    int between[3];
    SampleAt(between, 8, 8, 64);
    for (int c = 0; c < 3; c++) {
        int lo = 1 << 30, hi = -1;
        for (int dj = 0; dj < 2; dj++)
            for (int di = 0; di < 2; di++) {
                int ds2 = ds + 8, dt2 = dt + 8;
                int col = (ds2 >> 4) + di, row = (dt2 >> 4) + dj;
                const uint8_t* n = floor->samples + (row * SampleWidth(floor) + col) * 3;
                int v = 2 + static_cast<int>(n[c] * (264.0f / 256));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        EXPECT_GE(between[c], lo);
        EXPECT_LE(between[c], hi);
    }

    // A map compiled without light: full light everywhere.
    Level("boxdark");
    SampleAt(color, 0, 0, 64);
    EXPECT_EQ(color[0], 255);
    EXPECT_EQ(color[1], 255);
    EXPECT_EQ(color[2], 255);
}

TEST_F(LightmapTest, SwitchedLightStyleChangesTheLightAtAPoint) {
    Model* spot = Level("spot");
    Surface* floor = FaceAt(spot, 96, 96, 0);
    ASSERT_NE(floor, nullptr);
    int style = -1;
    for (int k = 1; k < MAX_LIGHTMAPS && floor->styles[k] != 255; k++) style = floor->styles[k];
    ASSERT_GE(style, 32) << "the lamp's switchable style reaches the floor beside it";
    int off[3], on[3];
    light_style_values[style] = 0;
    SampleAt(off, 96, 96, 40);
    light_style_values[style] = 256;
    SampleAt(on, 96, 96, 40);
    EXPECT_GT(on[0], off[0] + 20);
    // The texels follow the style at the next update.
    light_style_values[style] = 0;
    R_RebuildSurfaceLightmap(floor);
    int dark = Texel(floor, SampleWidth(floor) - 1, SampleHeight(floor) - 1)[0];
    light_style_values[style] = 256;
    EXPECT_TRUE(R_UpdateSurfaceLightmap(floor));
    EXPECT_GT(Texel(floor, SampleWidth(floor) - 1, SampleHeight(floor) - 1)[0], dark);
}

TEST_F(LightmapTest, DynamicLightsMarkTheSurfacesTheyReachAndLightTheirTexels) {
    for (const char* map : {"spot", "spotnovis"}) {
        SCOPED_TRACE(map);
        std::memset(cl_dlights, 0, sizeof cl_dlights);
        std::memset(&r_frame, 0, sizeof r_frame);
        for (int& v : light_style_values) v = 32;  // dim, so that the light's gain shows
        Model* m = Level(map);
        r_frame.framecount = 5;
        vec3_t eye = {-96, -96, 64};
        r_frame.viewleaf = Mod_PointInLeaf(eye, m);
        R_MarkVisibleLeaves();

        auto light = [](int index, float x, float y, float z, float radius, float die) {
            DynamicLight& d = cl_dlights[index];
            Vec_Set(d.origin, x, y, z);
            d.radius = radius;
            d.die = die;
            d.color[0] = d.color[1] = d.color[2] = 1;
        };
        cl.time = 10;
        light(0, 0, 0, 32, 40, 11);     // over the floor (32 below it)
        light(33, 0, 0, 100, 40, 11);   // under the ceiling (28 above it); shares bit 1 << 1
        light(7, 0, 0, 64, 500, 9);     // dead: reaches everything but marks nothing
        R_MarkDynamicLights();
        // The compiled map marks through the light leaf's visibility; without
        // visibility data the marking walks the tree.
        vec3_t at = {0, 0, 32};
        EXPECT_EQ(m->visdata && Mod_PointInLeaf(at, m)->compressed_vis, std::string(map) == "spot");

        Surface* floor = FaceAt(m, 0, 0, 0);
        Surface* ceiling = FaceAt(m, 0, 0, 128);
        ASSERT_NE(floor, nullptr);
        ASSERT_NE(ceiling, nullptr);
        EXPECT_EQ(floor->dlightframe, 5);
        EXPECT_EQ(floor->dlightbits, 1);
        EXPECT_EQ(ceiling->dlightframe, 5);
        EXPECT_EQ(ceiling->dlightbits, 2);
        for (int i = 0; i < m->numsurfaces; i++) {
            const Surface* s = &m->surfaces[i];
            if (std::fabs(s->plane->normal[2]) < 0.5f) {
                EXPECT_NE(s->dlightframe, 5) << "wall " << i;
            }
        }

        // The floor's texel under the light gains (radius - distance) * 256 over 128:
        // (40 - 32) * 2 = 16 on each channel.
        ASSERT_EQ(static_cast<int>(floor->texinfo->vecs[0][3] - floor->texturemins[0]) & 15, 0);
        ASSERT_EQ(static_cast<int>(floor->texinfo->vecs[1][3] - floor->texturemins[1]) & 15, 0);
        const float sx = floor->texinfo->vecs[0][3];  // texture coordinates of the origin
        const float sy = floor->texinfo->vecs[1][3];
        const int ti = static_cast<int>(sx - floor->texturemins[0]) >> 4;
        const int tj = static_cast<int>(sy - floor->texturemins[1]) >> 4;
        const int before = Texel(floor, ti, tj)[1];
        ASSERT_LT(before, 200);
        const int size = SampleWidth(floor) * SampleHeight(floor);
        unsigned sum = 0;
        for (int k = 0; k < MAX_LIGHTMAPS && floor->styles[k] != 255; k++)
            sum += floor->samples[k * size * 3 + (tj * SampleWidth(floor) + ti) * 3 + 1] *
                   static_cast<unsigned>(light_style_values[floor->styles[k]]);
        EXPECT_TRUE(R_UpdateSurfaceLightmap(floor));
        EXPECT_EQ(Texel(floor, ti, tj)[1], static_cast<int>((sum + 16 * 128) >> 7));
        EXPECT_GT(Texel(floor, ti, tj)[1], before);

        // The next frame without the light restores the texels once, then leaves them.
        r_frame.framecount = 6;
        EXPECT_TRUE(R_UpdateSurfaceLightmap(floor));
        EXPECT_EQ(Texel(floor, ti, tj)[1], before);
        r_frame.framecount = 7;
        EXPECT_FALSE(R_UpdateSurfaceLightmap(floor));
    }
}

// ============================================================================
// Texture animation
// ============================================================================

TEST_F(LightmapTest, AnimatedTexturesStepTenTimesASecondAndTheAlternateFollowsTheFrame) {
    // A three-frame cycle (+0, +1, +2: tenths 0-2, 2-4, 4-6 of 6) and a one-frame
    // alternate (+a) as the loader links them.
    Texture frames[3] = {}, alternate = {};
    for (int i = 0; i < 3; i++) {
        frames[i].anim_total = 6;
        frames[i].anim_min = 2 * i;
        frames[i].anim_max = 2 * i + 2;
        frames[i].anim_next = &frames[(i + 1) % 3];
        frames[i].alternate_anims = &alternate;
    }
    alternate.anim_total = 2;
    alternate.anim_min = 0;
    alternate.anim_max = 2;
    alternate.anim_next = &alternate;
    alternate.alternate_anims = &frames[0];
    RenderEntity e{};
    r_frame.currententity = &e;
    struct Case {
        double time;
        int entity_frame;
        const Texture* expected;
    };
    const Case cases[] = {
        {0.05, 0, &frames[0]}, {0.15, 0, &frames[0]}, {0.25, 0, &frames[1]}, {0.45, 0, &frames[2]},
        {0.65, 0, &frames[0]}, {1.45, 0, &frames[1]}, {0.45, 1, &alternate}, {3.0, 1, &alternate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.time) + " frame " + std::to_string(c.entity_frame));
        cl.time = c.time;
        e.frame = c.entity_frame;
        EXPECT_EQ(R_TextureAnimation(&frames[0]), c.expected);
        EXPECT_EQ(R_TextureAnimation(&frames[2]), c.expected);  // any frame of the cycle finds the same one
    }
    // A texture without animation is itself; a broken cycle draws its first frame.
    Texture plain = {};
    EXPECT_EQ(R_TextureAnimation(&plain), &plain);
    e.frame = 0;
    cl.time = 0.45;
    frames[1].anim_next = nullptr;
    EXPECT_EQ(R_TextureAnimation(&frames[0]), &frames[0]);
    frames[1].anim_next = &frames[0];  // a cycle that never reaches 4..6
    EXPECT_EQ(R_TextureAnimation(&frames[0]), &frames[0]);
}

// ============================================================================
// Visible leaves
// ============================================================================

TEST_F(LightmapTest, VisibleLeavesComeFromTheViewLeafAndAreRebuiltOnlyWhenItChanges) {
    Model* vis = Level("vis");  // two rooms that cannot see each other
    vec3_t in_a = {64, 320, 64}, in_b = {704, 640, 64};
    Leaf* a = Mod_PointInLeaf(in_a, vis);
    Leaf* b = Mod_PointInLeaf(in_b, vis);
    ASSERT_NE(a, b);
    r_frame.viewleaf = a;
    R_MarkVisibleLeaves();
    const int first = r_frame.visframecount;
    EXPECT_EQ(a->visframe, first);
    EXPECT_EQ(a->parent->visframe, first);  // and every node above it
    EXPECT_NE(b->visframe, first);
    EXPECT_EQ(r_frame.oldviewleaf, a);

    R_MarkVisibleLeaves();  // the same leaf: nothing is rebuilt
    EXPECT_EQ(r_frame.visframecount, first);

    r_frame.viewleaf = b;  // another leaf, while a mirror is in view: kept as well
    r_frame.mirror_seen = true;
    R_MarkVisibleLeaves();
    EXPECT_EQ(r_frame.visframecount, first);
    r_frame.mirror_seen = false;
    R_MarkVisibleLeaves();
    EXPECT_EQ(r_frame.visframecount, first + 1);
    EXPECT_EQ(b->visframe, first + 1);
    EXPECT_NE(a->visframe, first + 1);

    Cvar_Set("r_novis", "1");  // every leaf, and rebuilt each time
    R_MarkVisibleLeaves();
    R_MarkVisibleLeaves();
    EXPECT_EQ(r_frame.visframecount, first + 3);
    EXPECT_EQ(a->visframe, first + 3);
    EXPECT_EQ(b->visframe, first + 3);
    for (int i = 1; i <= vis->numleafs; i++) EXPECT_EQ(vis->leafs[i].visframe, first + 3) << "leaf " << i;
}

TEST_F(LightmapTest, CollinearVerticesAreDroppedOnlyWithoutKeptJunctions) {
    // A square with an extra vertex half-way along one edge (a T-junction fix).
    vec3_t verts[5] = {{0, 0, 0}, {32, 0, 0}, {64, 0, 0}, {64, 32, 0}, {0, 32, 0}};
    Edge edges[6] = {};
    for (int i = 0; i < 5; i++) {
        edges[i + 1].v[0] = static_cast<uint16_t>(i);
        edges[i + 1].v[1] = static_cast<uint16_t>((i + 1) % 5);
    }
    int surfedges[5] = {1, 2, 3, 4, 5};
    FakeSurface f(5, 3, {0});
    f.surf.numedges = 5;
    Model m{};
    std::strcpy(m.name, "maps/junction.bsp");
    m.type = MOD_BRUSH;
    m.vertexes = verts;
    m.edges = edges;
    m.surfedges = surfedges;
    m.surfaces = &f.surf;
    m.numsurfaces = 1;
    cl.worldmodel = &m;
    cl.model_precache[1] = &m;
    struct Case {
        const char* keep;
        int flags;
        int numverts;
    };
    const Case cases[] = {{"1", 0, 5}, {"0", 0, 4}, {"0", SURF_UNDERWATER, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("gl_keeptjunctions ") + c.keep + (c.flags ? " under water" : ""));
        Cvar_Set("gl_keeptjunctions", c.keep);
        f.surf.flags = c.flags;
        R_BuildAllLightmaps();
        ASSERT_NE(f.surf.polys, nullptr);
        EXPECT_EQ(f.surf.polys->numverts, c.numverts);
        if (c.numverts == 4) {
            EXPECT_FLOAT_EQ(f.surf.polys->verts[1][0], 64);  // (32, 0) is gone
        }
    }
}

}  // namespace
