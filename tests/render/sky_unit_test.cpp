// Sky, water and fog without a GL context: the cutting of sky and turbulent faces
// (every piece within the size, the face covered exactly, the limits), the texture
// script reader and its lookups, animation and 2D coordinates, fog-zone stepping and
// the zone files and commands.
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixture for the tests below: each one gets a started engine whose game directory is dir_ +
// "/zk1", so a script or zone file written there is what the engine's own loaders find. No GL
// context is created, which is why checks read polygons, script records, variables and console
// text.
class SkyUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();
        dir_ = TestEngine_TempDir();
        // The game folder is made before COM_Startup is given its parent. Tests add files to it
        // later, and the loaders find those without another startup.
        fs::create_directories(dir_ + "/zk1");
        COM_Startup(dir_.c_str());
        Mod_Startup();
        R_Start();  // variables and commands; no context here
        // Zeroing cl leaves cl.worldmodel null, and the zone file test counts on that for its "No
        // map loaded." check.
        std::memset(&cl, 0, sizeof cl);
    }
    void TearDown() override {
        // Tests point cl.worldmodel at a Model on their own stack. That object is gone by now, so
        // the pointer is dropped before the engine stops, even when a test ended early.
        std::memset(&cl, 0, sizeof cl);
        // The script table is global and each parse starts it afresh, so parsing an empty text
        // leaves no script for the next test.
        R_ParseTextureScripts("");
        TestEngine_Stop();
    }

    // Runs body and returns what it printed if it ended in a HostAbort, or an empty string if it
    // returned normally. Output is cleared first, so the text holds body's messages alone.
    static std::string HostErrorOf(const std::function<void()>& body) {
        TestEngine_ClearOutput();
        try {
            body();
        } catch (const HostAbort&) {
            return TestEngine_Output();
        }
        // Anything body printed without aborting is dropped here. Comparing the result with ""
        // therefore asserts that no HostAbort was thrown.
        return "";
    }

    // Base directory without a trailing slash; paths are built as dir_ + "/zk1/...".
    std::string dir_;
};

// ---- subdivision ----

// A hand-built model holding one face: a polygon in the plane z = 0 (or any plane
// through the given corners), with the texture axes along x and y.
struct FaceModel {
    // Holds raw pointers into the vectors and structs below. A FaceModel must therefore stay where
    // it was built: a copy would still point into the first object, and growing a vector would
    // leave the pointers dangling.
    Model model = {};
    std::vector<std::array<float, 3>> vertexes;
    // Entry 0 is unused. A surfedge gives the direction of its edge by its sign, and 0 has none.
    std::vector<Edge> edges;
    std::vector<int> surfedges;
    TexInfo texinfo = {};
    // R_SubdivideSurface leaves its result here, as a linked list of pieces starting at
    // surface.polys.
    Surface surface = {};
    // Left all zero, for the sloped face too, so the tests supply no normal to the cutting code.
    Plane plane = {};

    explicit FaceModel(const std::vector<std::array<float, 3>>& corners) {
        vertexes = corners;
        // One more than the corners because slot 0 stays empty.
        edges.resize(corners.size() + 1);
        for (size_t i = 0; i < corners.size(); ++i) {
            // Three corners give edges[1] = 0 to 1, edges[2] = 1 to 2 and edges[3] = 2 to 0, with
            // surfedges 1, 2, 3. All are positive, so each edge is walked from v[0] to v[1].
            edges[i + 1].v[0] = static_cast<uint16_t>(i);
            // The remainder closes the loop: the last edge ends at corner 0.
            edges[i + 1].v[1] = static_cast<uint16_t>((i + 1) % corners.size());
            surfedges.push_back(static_cast<int>(i + 1));
        }
        // With these axes s equals x and t equals y, so a test can compare a vertex's texture
        // coordinates directly with its position.
        texinfo.vecs[0][0] = 1;
        texinfo.vecs[1][1] = 1;
        texinfo.vecs[0][3] = 17;  // the offset is left out of the pieces' coordinates
        // Works because an array of three floats has the layout of a vec3_t. The vector is already
        // at its final size, so the pointer stays valid.
        model.vertexes = reinterpret_cast<vec3_t*>(vertexes.data());
        model.numvertexes = static_cast<int>(vertexes.size());
        model.edges = edges.data();
        model.surfedges = surfedges.data();
        model.numsurfedges = static_cast<int>(surfedges.size());
        std::strcpy(model.name, "maps/face.bsp");
        surface.firstedge = 0;
        surface.numedges = static_cast<int>(corners.size());
        surface.texinfo = &texinfo;
        surface.plane = &plane;
        surface.flags = SURF_DRAWTURB | SURF_DRAWTILED;
    }
};

// Sums the cross product of each pair of neighbouring corners, which works in any plane. For the
// 12 x 12 square the z terms are 0, 144, 144 and 0; half of 288 is 144.
double PolygonArea(const GlPoly* p) {
    // Area of a planar polygon: half the length of the summed cross products.
    vec3_t sum = {0, 0, 0};
    for (int i = 0; i < p->numverts; ++i) {
        const float* a = p->verts[i];
        // Wraps round so that the edge from the last corner back to the first is counted.
        const float* b = p->verts[(i + 1) % p->numverts];
        // The terms are taken from the origin, not from a point on the polygon. Over a closed loop
        // that choice cancels out, so the floor at z = 8 still measures its true area.
        sum[0] += a[1] * b[2] - a[2] * b[1];
        sum[1] += a[2] * b[0] - a[0] * b[2];
        sum[2] += a[0] * b[1] - a[1] * b[0];
    }
    return 0.5 * std::sqrt(static_cast<double>(Vec_Dot(sum, sum)));
}

// Cuts each face, then walks the resulting list to check three things together: the extent of a
// piece, its texture coordinates and the summed area.
TEST_F(SkyUnitTest, SubdivisionKeepsEveryPieceWithinTheSizeAndCoversTheFace) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> corners;
        float size;
        // An exact count is given for the two simplest faces only. The others rest on the size
        // limit and the area, which hold whatever cut positions are chosen.
        int pieces;  // -1: not checked
        double area;
    };
    // Areas are worked out by hand. The sloped face runs 400 along x while rising 300, so its long
    // side is 500 and its area 500 x 300 = 150000.
    const Case cases[] = {
        {"200 wide, cut once at 128", {{0, 0, 0}, {200, 0, 0}, {200, 64, 0}, {0, 64, 0}}, 128, 2, 200.0 * 64},
        {"12 wide, not cut", {{0, 0, 0}, {12, 0, 0}, {12, 12, 0}, {0, 12, 0}}, 128, 1, 144},
        {"1000 x 600 floor", {{-500, -300, 8}, {500, -300, 8}, {500, 300, 8}, {-500, 300, 8}}, 128, -1, 600000},
        {"triangle, 64 units", {{0, 0, 0}, {700, 0, 0}, {0, 500, 0}}, 64, -1, 700.0 * 500 / 2},
        {"sloped", {{0, 0, 0}, {400, 0, 300}, {400, 300, 300}, {0, 300, 0}}, 128, -1, 500.0 * 300},
        {"size 0 is taken as 16", {{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}}, 0, -1, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceModel f(c.corners);
        R_SubdivideSurface(&f.model, &f.surface, c.size);
        // A piece may be up to 16 units larger than the size. Size 128 allows 144, and size 0,
        // which counts as 16, allows 32.
        const float limit = (c.size < 16 ? 16 : c.size) + 16;
        int pieces = 0;
        double area = 0;
        for (const GlPoly* p = f.surface.polys; p; p = p->next) {
            ++pieces;
            // Must stop the test here, because a piece with fewer than three corners has no area
            // and its extent would mean nothing.
            ASSERT_GE(p->numverts, 3);
            // The bounds start inside out, beyond any coordinate used in the cases, so the first
            // vertex sets both ends.
            vec3_t mins = {1e9f, 1e9f, 1e9f}, maxs = {-1e9f, -1e9f, -1e9f};
            for (int i = 0; i < p->numverts; ++i) {
                const float* v = p->verts[i];
                for (int k = 0; k < 3; ++k) {
                    mins[k] = std::fmin(mins[k], v[k]);
                    maxs[k] = std::fmax(maxs[k], v[k]);
                }
                // Elements 3 and 4 of a vertex hold s and t. An s of x + 17 would mean that the
                // texture offset had been added.
                EXPECT_FLOAT_EQ(v[3], v[0]);  // texel units, without the offset
                EXPECT_FLOAT_EQ(v[4], v[1]);
            }
            for (int k = 0; k < 3; ++k) EXPECT_LE(maxs[k] - mins[k], limit) << "axis " << k;
            area += PolygonArea(p);
        }
        if (c.pieces >= 0) {
            EXPECT_EQ(pieces, c.pieces);
        }
        // A missing piece makes the sum too small and an overlap makes it too large. The tolerance
        // grows with the face: 600000 square units allow an error of 6.
        EXPECT_NEAR(area, c.area, c.area * 1e-5);
    }
}

// Each refusal must come as a host error with its own message, so a face stopped for the wrong
// reason fails the test as well.
TEST_F(SkyUnitTest, SubdivisionRefusesFacesItCannotCut) {
    std::vector<std::array<float, 3>> round;
    // A regular polygon of 61 corners and radius 100, one corner over the limit that the next
    // checks pin down.
    for (int i = 0; i < 61; ++i) {
        float a = static_cast<float>(i) * 6.2831853f / 61;
        round.push_back({100 * std::cos(a), 100 * std::sin(a), 0});
    }
    FaceModel many(round);
    EXPECT_NE(HostErrorOf([&] { R_SubdivideSurface(&many.model, &many.surface, 128); }).find("numverts = 61"),
              std::string::npos);
    // Dropping the last corner leaves a convex polygon of 60, which must be cut without an error.
    // Together the two checks place the limit between 60 and 61.
    round.pop_back();
    FaceModel sixty(round);
    EXPECT_EQ(HostErrorOf([&] { R_SubdivideSurface(&sixty.model, &sixty.surface, 128); }), "");

    // The square is 20 million units wide. At size 128 that would be about 156250 pieces along
    // each side, so the cutter has to give up instead of filling memory.
    FaceModel huge({{-1e7f, -1e7f, 0}, {1e7f, -1e7f, 0}, {1e7f, 1e7f, 0}, {-1e7f, 1e7f, 0}});
    EXPECT_NE(HostErrorOf([&] { R_SubdivideSurface(&huge.model, &huge.surface, 128); }).find("needs more than"),
              std::string::npos);
    // Ordered comparisons with NaN are false, so a size check alone could let such a corner
    // through. The message shows that it is caught as a corner with no finite place.
    FaceModel nan({{0, 0, 0}, {NAN, 0, 0}, {10, 10, 0}});
    EXPECT_NE(HostErrorOf([&] { R_SubdivideSurface(&nan.model, &nan.surface, 128); }).find("no finite place"),
              std::string::npos);
}

// ---- texture scripts ----

TEST_F(SkyUnitTest, TextureScriptsAreReadWordByWord) {
    // The layout varies on purpose: blocks over several lines or on one, keywords in mixed case,
    // an unknown key and a line of unknown words. None of these may end a block early or stop the
    // scripts after it from being read.
    const char* text =
        "// comment lines are skipped\n"
        "metal1\n{\n  TURB 2 8\n  Scroll 0.5 -0.25\n  set ALPHA 0.5\n  set blendfunc 1\n  set texscale 2\n"
        "  set envmap 1\n  set unknownkey 9\n  bogus words here\n}\n"
        "wood { turbvert 3 1 2 3 map woodshine stage metal1 }\n"
        "anims { anim 3 one two three set animtime 0.5 }\n"
        "noframes { anim 0 }\n"
        "zerotime { anim 2 a b set animtime 0 }\n";
    // The result is the number of scripts read.
    EXPECT_EQ(R_ParseTextureScripts(text), 5);
    int metal = R_FindTextureScript("METAL1");
    // Scripts are numbered from 1 in file order, which keeps 0 free to mean "no script". The
    // lookup ignores case, as the name was written in lower case.
    ASSERT_EQ(metal, 1);
    TextureScriptInfo m = R_TextureScriptInfo(metal);
    EXPECT_TRUE(m.turb);
    EXPECT_TRUE(m.scroll);
    EXPECT_FALSE(m.hasmap);
    EXPECT_FLOAT_EQ(m.alpha, 0.5f);
    EXPECT_EQ(m.blendfunc, 1);
    EXPECT_FLOAT_EQ(m.texscale, 2);
    EXPECT_EQ(m.envmap, 1);
    EXPECT_STREQ(m.mapname, "metal1");  // without "map", the script's own name
    // The block sets no animtime, so this is the default of one second.
    EXPECT_FLOAT_EQ(m.animtime, 1);

    int wood = R_FindTextureScript("wood");
    ASSERT_EQ(wood, 2);
    TextureScriptInfo w = R_TextureScriptInfo(wood);
    EXPECT_TRUE(w.turbvert);
    EXPECT_TRUE(w.hasmap);
    EXPECT_STREQ(w.mapname, "woodshine");
    // A stage is named in the text but stored as a script number.
    EXPECT_EQ(w.nextstage, metal);

    TextureScriptInfo a = R_TextureScriptInfo(R_FindTextureScript("anims"));
    EXPECT_TRUE(a.anim);
    EXPECT_EQ(a.animcount, 3);
    EXPECT_FLOAT_EQ(a.animtime, 0.5f);
    // Animations need frames and a positive frame time.
    EXPECT_FALSE(R_TextureScriptInfo(R_FindTextureScript("noframes")).anim);
    // A frame time of 0 would have to divide the clock by zero, so anim is switched off although
    // two frames were named.
    EXPECT_FALSE(R_TextureScriptInfo(R_FindTextureScript("zerotime")).anim);
    EXPECT_EQ(R_FindTextureScript("missing"), 0);
    EXPECT_EQ(R_FindTextureScript(""), 0);
}

TEST_F(SkyUnitTest, BadTextureScriptsAreBounded) {
    // An unterminated block keeps what it read and says so.
    TestEngine_ClearOutput();
    // The script still counts as one although its closing brace never comes.
    EXPECT_EQ(R_ParseTextureScripts("open { scroll 1 2"), 1);
    EXPECT_NE(TestEngine_Output().find("the block of open is not closed"), std::string::npos);
    EXPECT_TRUE(R_TextureScriptInfo(R_FindTextureScript("open")).scroll);
    // Missing numbers at the end of the file read as 0; long names are cut.
    EXPECT_EQ(R_ParseTextureScripts("x { turb"), 1);
    // Only the first 55 of the 200 characters are kept. The table was started over, so this script
    // is number 1.
    std::string longname(200, 'n');
    R_ParseTextureScripts((longname + " { }").c_str());
    EXPECT_EQ(std::strlen(R_TextureScriptInfo(1).name), 55u);
    // An anim count far larger than the words that follow, and more than 20 names.
    EXPECT_EQ(R_ParseTextureScripts("a { anim 999999999 f1 f2"), 1);
    // The count given in the text is only a claim; the stored one is the number of names that were
    // really there.
    EXPECT_EQ(R_TextureScriptInfo(1).animcount, 2);
    std::string frames = "b { anim 25";
    // Names f0 to f24 follow the count. The first 20 are stored, and the animtime check shows that
    // the five surplus names do not hide the "set" after them.
    for (int i = 0; i < 25; ++i) frames += " f" + std::to_string(i);
    R_ParseTextureScripts((frames + " set animtime 2 }").c_str());
    EXPECT_EQ(R_TextureScriptInfo(1).animcount, 20);
    EXPECT_FLOAT_EQ(R_TextureScriptInfo(1).animtime, 2);
    // More than 511 scripts: the rest are ignored with a message.
    std::string many;
    for (int i = 0; i < 600; ++i) many += "s" + std::to_string(i) + " { scroll 1 1 }\n";
    TestEngine_ClearOutput();
    // Number 0 is reserved, so a table of MAX_TEXTURE_SCRIPTS entries holds one script fewer.
    EXPECT_EQ(R_ParseTextureScripts(many.c_str()), MAX_TEXTURE_SCRIPTS - 1);
    EXPECT_NE(TestEngine_Output().find("more than 511 scripts"), std::string::npos);
    // Counting starts at s0, so s510 is the 511th script and the last to fit; s511 is the first
    // one dropped.
    EXPECT_EQ(R_FindTextureScript("s510"), 511);
    EXPECT_EQ(R_FindTextureScript("s511"), 0);
    // Stage chains that come back round end after a few stages.
    R_ParseTextureScripts("a { stage b } b { stage a } self { stage self }");
    int s = R_FindTextureScript("a");
    ASSERT_EQ(s, 1);
    // The stage b is named before b is defined, so names have to be resolved once the whole text
    // has been read.
    EXPECT_EQ(R_TextureScriptInfo(s).nextstage, 2);
    EXPECT_EQ(R_TextureScriptInfo(2).nextstage, 0);  // back to a: the chain ends
    int self = R_FindTextureScript("self");
    ASSERT_EQ(self, 3);
    // A script that names itself would loop at the first step, so it gets no next stage at all.
    EXPECT_EQ(R_TextureScriptInfo(self).nextstage, 0);
}

TEST_F(SkyUnitTest, AnimationStepsByHostTimeAndWraps) {
    R_ParseTextureScripts("anims { map one anim 3 one two three set animtime 0.5 }");
    int s = R_FindTextureScript("anims");
    ASSERT_GT(s, 0);
    const double start = host_clock;
    struct Step {
        double at;
        int frame;
    };
    // Between 2.0 and 3.5 three frame times pass in a single call and the frame stays 1. Advancing
    // by one frame per call would give 2 there.
    const Step steps[] = {{0, 0}, {0.4, 0}, {0.5, 1}, {0.9, 1}, {1.0, 2}, {1.5, 0}, {2.0, 1}, {3.5, 1}, {3.6, 1}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at);
        // The small offset keeps the clock off the exact frame boundary, where rounding could fall
        // either way.
        host_clock = st.at + 0.01;
        R_ScriptAnimFrame(s);
        EXPECT_EQ(R_TextureScriptInfo(s).current_frame, st.frame);
    }
    host_clock = start;
    // Both ends outside the table, 0 and one past the last script, give frame 0.
    EXPECT_EQ(R_ScriptAnimFrame(0), 0);
    EXPECT_EQ(R_ScriptAnimFrame(MAX_TEXTURE_SCRIPTS), 0);
}

TEST_F(SkyUnitTest, ScriptCoordinatesScrollAndScale) {
    R_ParseTextureScripts("pic { scroll 0.5 -1 set texscale 2 }");
    int s = R_FindTextureScript("pic");
    const double start = host_realtime;
    // At 2 seconds the scroll adds 0.5 x 2 = 1 to s and -1 x 2 = -2 to t. It is added before
    // scaling, so s is (0.25 + 1) x 2 = 2.5 and t is (0.25 - 2) x 2 = -3.5.
    host_realtime = 2;
    EXPECT_FLOAT_EQ(R_ScriptCoordS(0.25f, s), (0.25f + 1) * 2);
    EXPECT_FLOAT_EQ(R_ScriptCoordT(0.25f, s), (0.25f - 2) * 2);
    // Without a valid script number a coordinate comes back unchanged.
    EXPECT_FLOAT_EQ(R_ScriptCoordS(0.25f, 0), 0.25f);
    EXPECT_FLOAT_EQ(R_ScriptCoordS(0.25f, MAX_TEXTURE_SCRIPTS), 0.25f);
    host_realtime = start;
}

TEST_F(SkyUnitTest, MissingScriptFileSaysSo) {
    TestEngine_ClearOutput();
    R_LoadTextureScripts();
    EXPECT_NE(TestEngine_Output().find(" &f9000 *Failed to load Rscript &r\n"), std::string::npos);
    fs::create_directories(dir_ + "/zk1/scripts");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the loader opens it.
    std::ofstream(dir_ + "/zk1/scripts/textures.txt") << "brick { scroll 1 0 }\n";
    TestEngine_ClearOutput();
    R_LoadTextureScripts();
    EXPECT_NE(TestEngine_Output().find(" *Loaded Rscript\n"), std::string::npos);
    EXPECT_EQ(R_FindTextureScript("brick"), 1);
}

#ifdef VRENK_GAME_BASE
// A 2D picture whose name has a script is drawn through it: its texture coordinates
// scroll with real time and scale, and blendfunc gives it the script's alpha.
std::vector<DrawVertex> g_batch;
// Replaces the kept vertices instead of adding to them, so g_batch shows the latest batch alone
// and a size of 4 means one picture.
void KeepBatch(int, const DrawVertex* vertices, int count) { g_batch.assign(vertices, vertices + count); }

TEST_F(SkyUnitTest, PicturesAreDrawnThroughTheirScripts) {
    // The pack is linked into the temporary directory, so the test can put its own script file
    // beside the real pictures.
    fs::create_symlink(std::string(VRENK_GAME_BASE) + "/zk1/pak0.pak", dir_ + "/zk1/pak0.pak");
    fs::create_directories(dir_ + "/zk1/scripts");
    std::ofstream(dir_ + "/zk1/scripts/textures.txt")
        << "gfx/pause.lmp { scroll 0.5 0 set texscale 2 set blendfunc 1 set alpha 0.5 }\n";
    // SetUp ran this before the pack was linked. It is run again so that the pack is found.
    COM_Startup(dir_.c_str());
    W_LoadWadFile("gfx.wad");
    Draw_SetBatchHook(KeepBatch);
    Draw_Start();
    const Picture* scripted = Draw_CachePic("gfx/pause.lmp");
    const Picture* plain = Draw_CachePic("gfx/ranking.lmp");
    // The picture carries its script number, 0 meaning none. Without a script the checks below
    // would have nothing to measure, so the test stops here.
    ASSERT_NE(scripted->script, 0);
    EXPECT_EQ(plain->script, 0);
    const double start = host_realtime;
    host_realtime = 2;
    Draw_Picture(0, 0, scripted);
    // Vertices reach the hook when the batch is flushed, so g_batch must not be read before this.
    Draw_Flush();
    ASSERT_EQ(g_batch.size(), 4u);
    EXPECT_FLOAT_EQ(g_batch[0].s, (0 + 1) * 2);  // (s + 0.5 x 2 s) x 2
    EXPECT_FLOAT_EQ(g_batch[1].s, (1 + 1) * 2);
    // There is no scroll along t, so its 1 is only doubled.
    EXPECT_FLOAT_EQ(g_batch[2].t, 2);
    // Alpha 0.5 x 255 = 127.5, rounded up.
    EXPECT_EQ(g_batch[0].rgba[3], 128);
    Draw_Picture(0, 0, plain);
    Draw_Flush();
    ASSERT_EQ(g_batch.size(), 4u);
    EXPECT_FLOAT_EQ(g_batch[1].s, 1);
    EXPECT_EQ(g_batch[0].rgba[3], 255);
    host_realtime = start;
    // The hook is global and would go on collecting batches in later tests.
    Draw_SetBatchHook(nullptr);
}
#endif

// ---- fog zones ----

void SetFog(float r, float g, float b, float start, float end) {
    Cvar_SetNumber("gl_fogred", r);
    Cvar_SetNumber("gl_foggreen", g);
    Cvar_SetNumber("gl_fogblue", b);
    Cvar_SetNumber("gl_fogstart", start);
    Cvar_SetNumber("gl_fogend", end);
}

// Sets the fog to drift towards and switches the drift on. Tests that need it off, so that a file
// can switch it on, must clear zone_enable afterwards.
void SetZone(float r, float g, float b, float start, float end, float speed) {
    Cvar_SetNumber("zone_fogred", r);
    Cvar_SetNumber("zone_foggreen", g);
    Cvar_SetNumber("zone_fogblue", b);
    Cvar_SetNumber("zone_start", start);
    Cvar_SetNumber("zone_end", end);
    Cvar_SetNumber("zone_speed", speed);
    Cvar_SetNumber("zone_enable", 1);
}

TEST_F(SkyUnitTest, FogZoneStepsUntilEveryValueArrives) {
    SetFog(0.5f, 0.5f, 0.5f, 100, 1000);
    SetZone(0.8f, 0.5f, 0.2f, 0, 500, 2);
    // One step at speed 2 moves distances by 2 and colours by a hundredth of that. Red goes from
    // 0.5 to 0.52, blue from 0.5 to 0.48 and the end from 1000 to 998.
    R_FogZoneStep();
    EXPECT_NEAR(gl_fogred.value, 0.52f, 1e-5);
    EXPECT_FLOAT_EQ(gl_foggreen.value, 0.5f);  // at its target: within reach at once
    EXPECT_NEAR(gl_fogblue.value, 0.48f, 1e-5);
    EXPECT_FLOAT_EQ(gl_fogstart.value, 98);
    EXPECT_FLOAT_EQ(gl_fogend.value, 998);
    EXPECT_STREQ(Cvar_GetText("gl_fogend"), "998.000000");  // written through the variables
    int passes = 1;
    // The pass limit turns a zone that never settles into a failed check instead of an endless
    // loop.
    while (zone_enable.value != 0 && passes < 1000) {
        R_FogZoneStep();
        ++passes;
    }
    // The zone switches itself off only when its last value has arrived, here the end distance.
    EXPECT_EQ(zone_enable.value, 0);
    EXPECT_GT(passes, 200);  // the end distance alone needs 250 steps of 2
    EXPECT_FLOAT_EQ(gl_fogred.value, 0.8f);
    EXPECT_FLOAT_EQ(gl_fogblue.value, 0.2f);
    EXPECT_FLOAT_EQ(gl_fogstart.value, 0);
    EXPECT_FLOAT_EQ(gl_fogend.value, 500);
    // Without zone_enable nothing moves.
    SetFog(0.1f, 0.1f, 0.1f, 1, 2);
    R_FogZoneStep();
    EXPECT_FLOAT_EQ(gl_fogred.value, 0.1f);
}

TEST_F(SkyUnitTest, FogZoneWithSpeedZeroNeverMovesOrEnds) {
    SetFog(0.5f, 0.5f, 0.5f, 100, 1000);
    SetZone(0.5f, 0.9f, 0.1f, 100, 200, 0);
    for (int i = 0; i < 50; ++i) R_FogZoneStep();
    EXPECT_FLOAT_EQ(gl_foggreen.value, 0.5f);
    EXPECT_FLOAT_EQ(gl_fogend.value, 1000);
    // Nothing can arrive at speed 0, so the zone has to stay on.
    EXPECT_EQ(zone_enable.value, 1);
    // Huge and negative speeds neither stall nor run away.
    SetZone(0.5f, 0.9f, 0.1f, 100, 200, 1e30f);
    // A step larger than the distance left must land on the target, not beyond it, so a single
    // pass finishes the zone.
    R_FogZoneStep();
    EXPECT_EQ(zone_enable.value, 0);
    EXPECT_FLOAT_EQ(gl_fogend.value, 200);
    SetFog(0.5f, 0.5f, 0.5f, 100, 1000);
    SetZone(0.5f, 0.9f, 0.1f, 100, 200, -5);
    // With a negative speed the fog must still move towards its targets and arrive within the
    // limit.
    for (int i = 0; i < 1000 && zone_enable.value != 0; ++i) R_FogZoneStep();
    EXPECT_EQ(zone_enable.value, 0);
    EXPECT_FLOAT_EQ(gl_fogend.value, 200);
}

TEST_F(SkyUnitTest, ZoneFilesSaveAndLoadInsideTheGameDirectory) {
    TestEngine_ClearOutput();
    TestEngine_Run("savezone test");
    EXPECT_NE(TestEngine_Output().find("No map loaded."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ + "/zk1/zones/test.cfg"));

    // An empty Model is enough: the command asks only for a loaded map.
    Model world = {};
    cl.worldmodel = &world;
    SetFog(0.25f, 0.5f, 0.75f, 64, 1536);
    TestEngine_ClearOutput();
    // Copies the current fog into the zone variables and prints them. The test has not set the
    // zone itself, so 0.75 and 1536 can only come from SetFog.
    TestEngine_Run("auto2zone");
    EXPECT_NE(TestEngine_Output().find("zone_fogblue\t\t0.750000\n"), std::string::npos) << TestEngine_Output();
    EXPECT_NE(TestEngine_Output().find("zone_end\t\t\t1536.000000\n"), std::string::npos);
    // Set after auto2zone, so that the file shows a speed the test chose.
    Cvar_SetNumber("zone_speed", 4);
    TestEngine_ClearOutput();
    // The test creates no zones folder, so the command has to make it.
    TestEngine_Run("savezone test");
    EXPECT_NE(TestEngine_Output().find("Saved zonefile settings."), std::string::npos) << TestEngine_Output();
    std::ifstream in(dir_ + "/zk1/zones/test.cfg");
    std::stringstream text;
    text << in.rdbuf();
    // The whole text is compared, so tabs, order and number format are fixed: six decimals, except
    // for zone_enable, which is a plain 1.
    EXPECT_EQ(text.str(),
              "// Zone Def File\nzone_fogred\t\t0.250000\nzone_foggreen\t\t0.500000\nzone_fogblue\t\t0.750000\n"
              "zone_speed\t\t4.000000\nzone_enable\t\t1\nzone_start\t\t64.000000\nzone_end\t\t1536.000000\n");

    // Another fog, then the zone loaded again: the zone values come back and the fog
    // drifts back to them.
    SetFog(0.9f, 0.9f, 0.9f, 500, 3000);
    // Wipes the zone values, so those checked after loadzone must have come from the file.
    SetZone(0, 0, 0, 0, 0, 0);
    Cvar_SetNumber("zone_enable", 0);
    TestEngine_Run("loadzone test");
    EXPECT_EQ(zone_enable.value, 1);
    EXPECT_FLOAT_EQ(zone_fogblue.value, 0.75f);
    EXPECT_FLOAT_EQ(zone_end.value, 1536);
    // At speed 4 the end distance has the longest way, from 3000 to 1536, which is 366 steps and
    // well within the limit.
    for (int i = 0; i < 2000 && zone_enable.value != 0; ++i) R_FogZoneStep();
    EXPECT_FLOAT_EQ(gl_fogred.value, 0.25f);
    EXPECT_FLOAT_EQ(gl_fogstart.value, 64);
    EXPECT_FLOAT_EQ(gl_fogend.value, 1536);

    // Names that leave the folder or carry commands are refused; usage lines.
    const struct {
        const char* line;
        const char* says;
    } refusals[] = {
        {"savezone ../escape", "not a plain zone name"}, {"savezone \"a;quit\"", "not a plain zone name"},
        {"savezone /tmp/x", "not a plain zone name"},     {"loadzone ../../etc/passwd", "not a plain zone name"},
        {"loadzone nothere", "couldn load zonefile zones/nothere.cfg"},
        {"savezone", "savezone <zone> : save a zone definition file"},
        {"loadzone a b", "loadzone <zone> : load a zone definition file"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.line);
        TestEngine_ClearOutput();
        TestEngine_Run(r.line);
        EXPECT_NE(TestEngine_Output().find(r.says), std::string::npos) << TestEngine_Output();
    }
    EXPECT_FALSE(fs::exists(dir_ + "/escape.cfg"));
    // The Model is local to this test, so the pointer must not outlive it.
    cl.worldmodel = nullptr;
}

// Every value a zone file sets is held to its range, and one that is not a number
// is skipped: the fog always settles and config.cfg never holds a NaN.
TEST_F(SkyUnitTest, ZoneFileValuesAreBounded) {
    fs::create_directories(dir_ + "/zk1/zones");
    // Mixes values out of range, a quoted value with a carriage return, two that are not finite, a
    // name in capitals and a last line without a newline.
    std::ofstream(dir_ + "/zk1/zones/wild.cfg")
        << "// Zone Def File\nzone_fogred\t\t5\nzone_foggreen\t\t-2\nzone_fogblue\t\t\"0.25\"\r\n"
           "zone_speed\t\tnan\nzone_enable\t\t1\nzone_start\t\t-300\nzone_end\t\tinf\n"
           "ZONE_SPEED 1e9; echo joined\nset zone_note kept";
    SetFog(0.5f, 0.5f, 0.5f, 100, 1000);
    // The old end of 700 and speed of 0 are what must remain when the lines for them are skipped.
    SetZone(0, 0, 0, 10, 700, 0);
    // SetZone has just switched the zone on; it is cleared so that only the file's own line can
    // turn it on.
    Cvar_SetNumber("zone_enable", 0);
    TestEngine_ClearOutput();
    TestEngine_Run("loadzone wild");
    const std::string out = TestEngine_Output();
    EXPECT_NE(out.find("zones/wild.cfg: zone_speed value \"nan\" is not a number, line skipped"), std::string::npos)
        << out;
    EXPECT_NE(out.find("zone_end value \"inf\" is not a number"), std::string::npos) << out;
    // The value runs to the end of the line. The semicolon does not start a second command, and
    // the text after it is quoted back as part of the bad number.
    EXPECT_NE(out.find("zone_speed value \"1e9; echo joined\" is not a number"), std::string::npos) << out;
    // Looks for the line that echo would print, to show that it never ran.
    EXPECT_EQ(out.find("joined \n"), std::string::npos) << out;
    // Values out of range are moved to the nearest limit: red 5 becomes 1, green -2 becomes 0 and
    // a start of -300 becomes 0.
    const struct {
        Cvar* v;
        float value;
    } expected[] = {
        {&zone_fogred, 1}, {&zone_foggreen, 0}, {&zone_fogblue, 0.25f}, {&zone_start, 0},
        {&zone_end, 700},  // the old value: the file's is skipped
        {&zone_speed, 0},  // likewise
        {&zone_enable, 1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.v->name);
        EXPECT_FLOAT_EQ(e.v->value, e.value);
        // The text form is checked too, since a variable keeps its value both as a number and as a
        // string.
        EXPECT_EQ(std::string(e.v->string).find("nan"), std::string::npos);
        EXPECT_EQ(std::string(e.v->string).find("inf"), std::string::npos);
    }
    EXPECT_STREQ(Cvar_GetText("zone_note"), "kept") << "other lines run as they are";

    // A speed the file holds to its lowest value still brings the fog in.
    std::ofstream(dir_ + "/zk1/zones/slow.cfg") << "zone_speed 0\nzone_enable 1\nzone_end 1000\nzone_start 100\n";
    // Speed 3 is set first, so the 0.1 checked below must come from the file's 0 being raised to
    // the lowest speed.
    SetZone(0.5f, 0.5f, 0.5f, 100, 1000, 3);
    // The end distance has 100 units to go. At 0.1 a step that is about 1000 steps, half the
    // loop's limit.
    SetFog(0.5f, 0.5f, 0.5f, 100, 900);
    Cvar_SetNumber("zone_enable", 0);
    TestEngine_Run("loadzone slow");
    EXPECT_FLOAT_EQ(zone_speed.value, 0.1f);
    for (int i = 0; i < 2000 && zone_enable.value != 0; ++i) R_FogZoneStep();
    EXPECT_EQ(zone_enable.value, 0) << "the zone settles";
    EXPECT_FLOAT_EQ(gl_fogend.value, 1000);
}

// A zone still drifting from the last level stops when a new one starts; the new
// map's own settings, which run after, may start one again.
TEST_F(SkyUnitTest, NewLevelStopsTheLastLevelsZone) {
    Model world = {};
    // The map name selects the settings file: maps/zonetest.bsp goes with maps/cfgs/zonetest.cfg,
    // which does not exist yet at the first start.
    std::strcpy(world.name, "maps/zonetest.bsp");
    cl.worldmodel = &world;
    Cvar_SetNumber("zone_enable", 1);
    R_LevelStart();
    EXPECT_EQ(zone_enable.value, 0);
    fs::create_directories(dir_ + "/zk1/maps/cfgs");
    std::ofstream(dir_ + "/zk1/maps/cfgs/zonetest.cfg") << "zone_enable 1\n";
    R_LevelStart();
    // This holds only if the old zone is stopped before the map's settings run; in the other order
    // the value would be 0.
    EXPECT_EQ(zone_enable.value, 1);
    cl.worldmodel = nullptr;
}

TEST_F(SkyUnitTest, ZoneFileWithGarbageAndHugeNumbersDoesNoHarm) {
    fs::create_directories(dir_ + "/zk1/zones");
    // Binary mode writes the control bytes exactly as given.
    std::ofstream(dir_ + "/zk1/zones/junk.cfg", std::ios::binary)
        << "// Zone Def File\nzone_fogred 1e300\nzone_foggreen -1e300\nzone_fogblue nan\nzone_speed 99999999999\n"
           "zone_enable\t\t1\nzone_start 1e38\nzone_end @@@@\n\x01\x02\xff garbage words\n";
    SetFog(0.5f, 0.5f, 0.5f, 100, 1000);
    TestEngine_ClearOutput();
    TestEngine_Run("loadzone junk", 4);
    // The garbage line sets no zone variable, so it is run like any other console line and
    // reported.
    EXPECT_NE(TestEngine_Output().find("Unknown command"), std::string::npos) << TestEngine_Output();
    EXPECT_EQ(zone_enable.value, 1);
    // SetZone is not called in this test, so 2048 is what the variable held before the file was
    // loaded.
    EXPECT_FLOAT_EQ(zone_end.value, 2048);  // "@@@@" is not a number: the line is skipped
    // 1e300 does not fit a float, yet it ends at the upper limit like any other number that is too
    // large.
    EXPECT_FLOAT_EQ(zone_fogred.value, 1);
    EXPECT_FLOAT_EQ(zone_foggreen.value, 0);
    EXPECT_FLOAT_EQ(zone_start.value, 65536);
    EXPECT_FLOAT_EQ(zone_speed.value, 1000);
    // At speed 1000 the end distance needs two steps for its 1048 units, so ten are enough.
    for (int i = 0; i < 10; ++i) R_FogZoneStep();
    // The largest speed puts the colours and the near distance on their targets at once.
    EXPECT_FLOAT_EQ(gl_fogend.value, 2048);
    EXPECT_FLOAT_EQ(gl_fogred.value, 1);
    EXPECT_TRUE(std::isfinite(gl_fogstart.value));
}

}  // namespace
