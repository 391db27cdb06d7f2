// Tests of the model registry and the loaders: maps compiled by vrenk-bsp (hull
// contents, water, sky, the ramp clearance, the door submodel, visibility, version 30
// with WAD3 textures, coloured light), hand-damaged maps refused cleanly, and alias
// models and sprites from the test writers.
#include "render/render.h"

#include "console/console.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "bspfile.h"
#include "render/model_files.h"
#include "tools_bsp/test_assets.h"

namespace {

using namespace test_assets;
namespace fs = std::filesystem;

// Set once by SetUpTestSuite and read by the helpers and tests that build paths. It has no
// trailing slash, so paths are made by appending "/zk1/..." or "/work/...".
std::string g_base;  // the temporary base directory with zk1/ in it

// Compiles fixture `map` into zk1/maps/<out>.bsp. The work directory is named after `out`, not
// `map`, so several variants of one fixture, such as box, box30 and box30w, do not overwrite each
// other's inputs.
void CompileInto(const std::string& map, const std::string& out, const std::string& options = "",
                 bool wad3 = false) {
    std::string work = g_base + "/work/" + out;
    RunResult r = CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, map, work,
                                 options + " -o " + g_base + "/zk1/maps/" + out + ".bsp", wad3);
    // ASSERT_EQ needs a function that returns void, and it leaves just this helper. The caller
    // runs on after a failed compile, so the first failure in the log is the one that explains
    // later missing maps.
    ASSERT_EQ(r.status, 0) << r.output;
}

// The maps are compiled once for the suite, while the engine is started and stopped around each
// test. Files that a test writes under g_base stay there for the tests after it, so a new test
// should pick a file name of its own unless it means to replace one.
class ModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time in separate directories.
        // The remove_all that follows clears what an earlier process with the same id may have
        // left.
        g_base = (fs::temp_directory_path() / ("vrenk-render-test-" + std::to_string(getpid()))).string();
        fs::remove_all(g_base);
        fs::create_directories(g_base + "/zk1/maps");
        for (const char* m : {"box", "door", "water", "sky", "ramp", "vis"}) CompileInto(m, m);
        // The same room in version 30, once with its textures in the map and once without. box30w
        // has no pixels of its own and depends on the test.wad written at the end of this
        // function.
        CompileInto("box", "box30", "-v30", true);
        CompileInto("box", "box30w", "-v30 -noembed", true);
        // The door map in the large format, compared record by record with the plain "door"
        // compiled above.
        CompileInto("door", "doorbig", "-bigmap");
        WriteBytes(g_base + "/zk1/textures/test.wad", MakeWad(FixtureTextures(), true));
    }
    static void TearDownTestSuite() { fs::remove_all(g_base); }

    // COM_Startup receives the temporary base, which is what lets a name such as "maps/box.bsp"
    // resolve to the file under zk1/.
    void SetUp() override {
        TestEngine_Start();
        COM_Startup(g_base.c_str());
        Mod_Startup();
    }
    // The texture archives are released while the engine is still up; stopping it comes last.
    void TearDown() override {
        W_FreeTextureWads();
        TestEngine_Stop();
    }

    // The crash flag is set, so a missing map raises the fatal error instead of returning null.
    static Model* Map(const std::string& name) { return Mod_GetModel(("maps/" + name + ".bsp").c_str(), true); }

    // The message of the host error `body` raises, or "" when it raises none.
    static std::string HostErrorOf(const std::function<void()>& body) {
        // The host error's text is read back from the console output, not from the exception, so
        // earlier output has to go first or an old message could satisfy the caller's search. A
        // FatalError is not caught here and fails the test.
        TestEngine_ClearOutput();
        try {
            body();
        } catch (const HostAbort&) {
            return TestEngine_Output();
        }
        return "";
    }
    // Counterpart of HostErrorOf for FatalError, which carries its own message, so the console
    // output plays no part. A HostAbort passes through uncaught.
    static std::string FatalOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const FatalError& e) {
            return e.message;
        }
        return "";
    }
};

// Contents of a hull at a point, walked as the server's collision does.
int Contents(const Model* m, int hull, float x, float y, float z) {
    const Hull& h = m->hulls[hull];
    float p[3] = {x, y, z};
    // A value of zero or more is a clip node index and a negative one is a contents code, so one
    // variable serves as both cursor and result. A hull whose first node is already negative
    // returns at once.
    int num = h.firstclipnode;
    while (num >= 0) {
        const ClipNode& n = h.clipnodes[num];
        const Plane& pl = h.planes[n.planenum];
        // Types 0 to 2 are planes square to the x, y or z axis, where the distance is one
        // coordinate less dist. Other planes need the full dot product.
        float d = pl.type < 3 ? p[pl.type] - pl.dist : Vec_Dot(p, pl.normal) - pl.dist;
        // A point exactly on the plane goes to the front child. With a type 2 plane at dist 24, z
        // = 25 gives d = 1 and child 0, while z = 20 gives d = -4 and child 1.
        num = n.children[d >= 0 ? 0 : 1];
    }
    return num;
}

// ============================================================================
// Maps from the compiler
// ============================================================================

TEST_F(ModelTest, HullContentsAtChosenPoints) {
    struct Case {
        const char* map;
        int hull;
        float x, y, z;
        int contents;
    };
    // Most points come in pairs close to either side of a boundary. The wall face at x = 128 stops
    // hull 1 at 112 (110 open, 114 solid) and hull 2 at 96 (94 and 98). The ceiling stops hull 2
    // at 128 - 64 = 64 (62 and 65), and the sky stops hull 1 at 128 - 32 = 96 (90 and 100). Over
    // the ramp's top edge the limit is 120 + 24 = 144 (150 and 140).
    const Case cases[] = {
        // Box room: inside 256 x 256 x 128 from z = 0; walls 16 thick.
        {"box", 0, 0, 0, 64, CONTENTS_EMPTY},
        {"box", 0, 0, 0, -8, CONTENTS_SOLID},   // in the floor
        {"box", 0, 0, 0, 500, CONTENTS_SOLID},  // the filled outside
        {"box", 0, 127, 0, 64, CONTENTS_EMPTY},
        {"box", 0, 130, 0, 64, CONTENTS_SOLID},
        {"box", 1, 0, 0, 25, CONTENTS_EMPTY},   // a player stands 24 above the floor
        {"box", 1, 0, 0, 20, CONTENTS_SOLID},
        {"box", 1, 110, 0, 64, CONTENTS_EMPTY},  // 16 of clearance from a wall
        {"box", 1, 114, 0, 64, CONTENTS_SOLID},
        {"box", 2, 94, 0, 40, CONTENTS_EMPTY},   // 32 for the large hull
        {"box", 2, 98, 0, 40, CONTENTS_SOLID},
        {"box", 2, 0, 0, 62, CONTENTS_EMPTY},    // its top (64 up) stays under the ceiling at 128
        {"box", 2, 0, 0, 65, CONTENTS_SOLID},
        // Water pool 128 x 128 x 48 in the middle of the floor.
        {"water", 0, 0, 0, 24, CONTENTS_WATER},
        {"water", 0, 0, 0, 60, CONTENTS_EMPTY},
        {"water", 0, 100, 100, 24, CONTENTS_EMPTY},
        {"water", 1, 0, 0, 30, CONTENTS_EMPTY},  // boxes swim: water is open in the clip hulls
        // Sky ceiling from 128 to 144.
        {"sky", 0, 0, 0, 136, CONTENTS_SKY},
        {"sky", 0, 0, 0, 100, CONTENTS_EMPTY},
        {"sky", 1, 0, 0, 100, CONTENTS_SOLID},  // 100 + 32 reaches the sky: it blocks boxes
        {"sky", 1, 0, 0, 90, CONTENTS_EMPTY},
        // The 30-degree ramp rises along +x from (-104, z 0) to (104, z 120). At x = 0 the
        // surface is at 60; a player box's +x edge (x + 16) meets it at 69.24, so its origin
        // needs 69.24 + 24 = 93.24 of height there. The bevels keep the corner exact.
        {"ramp", 0, 0, 0, 59, CONTENTS_SOLID},
        {"ramp", 0, 0, 0, 61, CONTENTS_EMPTY},
        {"ramp", 1, 0, 0, 95, CONTENTS_EMPTY},
        {"ramp", 1, 0, 0, 91, CONTENTS_SOLID},
        {"ramp", 1, 110, 0, 150, CONTENTS_EMPTY},  // over the top edge (104, z 120)
        {"ramp", 1, 110, 0, 140, CONTENTS_SOLID},
        {"ramp", 1, 130, 0, 30, CONTENTS_EMPTY},   // past the ramp's end, on the floor
    };
    for (const Case& c : cases) {
        // The cases share the checks below, so the trace is what tells which map, hull and point
        // failed.
        SCOPED_TRACE(std::string(c.map) + " hull " + std::to_string(c.hull) + " at " + std::to_string(c.x) + " " +
                     std::to_string(c.y) + " " + std::to_string(c.z));
        Model* m = Map(c.map);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Contents(m, c.hull, c.x, c.y, c.z), c.contents);
        // Hull 0 and the leaf walk agree.
        if (c.hull == 0) {
            // The leaf walk takes a bare point and knows no box size, so it can be compared with
            // hull 0 but not with the clip hulls.
            float p[3] = {c.x, c.y, c.z};
            EXPECT_EQ(Mod_PointInLeaf(p, m)->contents, c.contents);
        }
    }
}

TEST_F(ModelTest, MapRecordsHaveTheirSurfacesHullsAndSubmodels) {
    Model* box = Map("box");
    EXPECT_EQ(box->type, MOD_BRUSH);
    EXPECT_EQ(box->numframes, 2);
    // This is a global that describes the loaded map, not a field of the record, so it is checked
    // right after the load and before another map changes it.
    EXPECT_FALSE(map_is_v30);
    // The world itself counts as a submodel, so a map without brush entities has one and the door
    // map below has two.
    EXPECT_EQ(box->numsubmodels, 1);
    // These box sizes are what the hull test relies on: 24 below the origin for a standing player
    // and 64 above it for the large hull.
    EXPECT_EQ(box->hulls[1].clip_mins[2], -24);
    EXPECT_EQ(box->hulls[2].clip_maxs[2], 64);
    EXPECT_NE(box->entities, nullptr);
    EXPECT_NE(std::strstr(box->entities, "info_player_start"), nullptr);
    for (int i = 0; i < box->numsurfaces; i++) {
        ASSERT_NE(box->surfaces[i].samples, nullptr);  // every wall is lit
        EXPECT_EQ(box->surfaces[i].styles[0], 0);
        EXPECT_STREQ(box->surfaces[i].texinfo->texture->name, "wall");
    }
    Texture* wall = box->textures[0];
    ASSERT_NE(wall->image.pixels, nullptr);
    // Version 29 textures stay as one palette index per pixel. The version 30 test below expects
    // four bytes per pixel for its textures.
    EXPECT_EQ(wall->image.bytes, 1);
    EXPECT_EQ(wall->image.pixels[0], 17);
    EXPECT_EQ(wall->fullbright_mask.pixels, nullptr);

    // The door map registers "*1", which describes the door brush alone.
    Model* door = Map("door");
    EXPECT_EQ(door->numsubmodels, 2);
    Model* sub = Mod_FindKnown("*1");
    // Mod_FindKnown adds a record when the name is new, so finding one proves nothing. A cleared
    // needs_load shows that loading the door map filled this record in.
    EXPECT_FALSE(sub->needs_load);
    EXPECT_EQ(sub->type, MOD_BRUSH);
    EXPECT_STREQ(sub->name, "*1");
    // Model bounds are one unit wider than the brush on each side: the door's face at x = -8 gives
    // -9.
    EXPECT_FLOAT_EQ(sub->mins[0], -9);
    EXPECT_FLOAT_EQ(sub->maxs[2], 113);
    EXPECT_GT(sub->nummodelsurfaces, 0);
    // Submodels share the world's surface array and differ in their range. The world's own faces
    // come first, so the door's begin where that range ends.
    EXPECT_EQ(sub->firstmodelsurface, door->nummodelsurfaces);
    EXPECT_EQ(Contents(sub, 0, 0, 0, 50), CONTENTS_SOLID);
    EXPECT_EQ(Contents(sub, 0, 50, 0, 50), CONTENTS_EMPTY);
    EXPECT_EQ(Contents(sub, 1, 20, 0, 50), CONTENTS_SOLID);  // 8 + 16 of reach
    EXPECT_EQ(Contents(sub, 1, 30, 0, 50), CONTENTS_EMPTY);
    EXPECT_EQ(Contents(door, 0, 0, 0, 50), CONTENTS_EMPTY);  // the world has no door in it
    EXPECT_STREQ(door->name, "maps/door.bsp");

    // Water and sky surfaces get their flags; the pool floor is under water.
    Model* water = Map("water");
    int turb = 0, under = 0;
    for (int i = 0; i < water->numsurfaces; i++) {
        // The flag test is turned into 0 or 1 before it is added; adding the masked value would
        // sum the flag's bit value instead of counting surfaces.
        turb += (water->surfaces[i].flags & SURF_DRAWTURB) != 0;
        under += (water->surfaces[i].flags & SURF_UNDERWATER) != 0;
    }
    EXPECT_GT(turb, 0);
    EXPECT_GT(under, 0);
    // The middle of the pool, halfway up its 48 units. The leaf found there must carry a level in
    // the first ambient slot.
    float in_pool[3] = {0, 0, 24};
    EXPECT_GT(Mod_PointInLeaf(in_pool, water)->ambient_sound_level[0], 0);
    Model* sky = Map("sky");
    int skies = 0, sunlit = 0;
    for (int i = 0; i < sky->numsurfaces; i++) {
        const Surface& s = sky->surfaces[i];
        skies += (s.flags & SURF_DRAWSKY) != 0;
        // `samples` is tested first because unlit surfaces have none to read. A face marked
        // SURF_PLANEBACK looks against its plane's normal, so a ceiling that lies on an upward
        // plane is not counted as floor.
        if (s.samples && s.plane->normal[2] > 0.9f && !(s.flags & SURF_PLANEBACK) && s.samples[0] > 0) sunlit++;
    }
    EXPECT_GT(skies, 0);
    EXPECT_GT(sunlit, 0);  // the floor sees the sun through the sky
}

// The large format holds the same map as version 29: every record the loader
// builds from it matches, field by field.
TEST_F(ModelTest, TheLargeFormatLoadsAsTheSameMap) {
    // Ints alone, so the struct has no padding and two of them can be compared with one memcmp.
    struct Counts {
        int nodes, leafs, clipnodes, surfaces, marks, edges, surfedges, vertexes, planes, submodels;
    };
    auto counts = [](const Model* m) {
        return Counts{m->numnodes,     m->numleaf_records, m->numclipnodes, m->numsurfaces,  m->nummarksurfaces,
                      m->numedges,     m->numsurfedges,    m->numvertexes,  m->numplanes,    m->numsubmodels};
    };
    // Both maps stay loaded side by side and their arrays lie at different addresses. Pointers are
    // therefore compared below as offsets from the owning map's array, never directly.
    Model* small = Map("door");
    Counts a = counts(small);
    ASSERT_FALSE(map_is_v30);
    Model* big = Map("doorbig");
    EXPECT_FALSE(map_is_v30);
    Counts b = counts(big);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    ASSERT_EQ(a.nodes, b.nodes);
    for (int i = 0; i < a.nodes; i++) {
        const Node &x = small->nodes[i], &y = big->nodes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.plane - small->planes, y.plane - big->planes);
        EXPECT_EQ(x.firstsurface, y.firstsurface);
        EXPECT_EQ(x.numsurfaces, y.numsurfaces);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(x.mins[k], y.mins[k]);
            EXPECT_EQ(x.maxs[k], y.maxs[k]);
        }
        for (int k = 0; k < 2; k++) {
            // Nodes and leaves share their leading fields, and a negative `contents` marks a leaf.
            // The kind has to be known before the casts below, since the child pointer itself does
            // not tell.
            bool leaf = x.children[k]->contents < 0;
            // An ASSERT, because the casts below treat both children as the kind found in the
            // small map.
            ASSERT_EQ(leaf, y.children[k]->contents < 0);
            if (leaf)
                EXPECT_EQ(static_cast<const Leaf*>(x.children[k]) - small->leafs,
                          static_cast<const Leaf*>(y.children[k]) - big->leafs);
            else
                EXPECT_EQ(static_cast<const Node*>(x.children[k]) - small->nodes,
                          static_cast<const Node*>(y.children[k]) - big->nodes);
        }
    }
    for (int i = 0; i < a.leafs; i++) {
        const Leaf &x = small->leafs[i], &y = big->leafs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.contents, y.contents);
        EXPECT_EQ(x.firstmarksurface - small->marksurfaces, y.firstmarksurface - big->marksurfaces);
        EXPECT_EQ(x.nummarksurfaces, y.nummarksurfaces);
        // -1 stands for a leaf without visibility data, so a missing row in one map cannot pass
        // for a row at offset 0 in the other.
        EXPECT_EQ(x.compressed_vis ? x.compressed_vis - small->visdata : -1,
                  y.compressed_vis ? y.compressed_vis - big->visdata : -1);
        EXPECT_EQ(std::memcmp(x.ambient_sound_level, y.ambient_sound_level, 4), 0);
        for (int k = 0; k < 3; k++) EXPECT_EQ(x.mins[k], y.mins[k]);
    }
    // Clip nodes keep plane and child numbers as plain indices, so unlike render nodes they can be
    // compared as they are.
    for (int i = 0; i < a.clipnodes; i++) {
        EXPECT_EQ(small->clipnodes[i].planenum, big->clipnodes[i].planenum) << i;
        EXPECT_EQ(small->clipnodes[i].children[0], big->clipnodes[i].children[0]) << i;
        EXPECT_EQ(small->clipnodes[i].children[1], big->clipnodes[i].children[1]) << i;
    }
    for (int i = 0; i < a.surfaces; i++) {
        const Surface &x = small->surfaces[i], &y = big->surfaces[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.plane - small->planes, y.plane - big->planes);
        EXPECT_EQ(x.flags, y.flags);
        EXPECT_EQ(x.firstedge, y.firstedge);
        EXPECT_EQ(x.numedges, y.numedges);
        EXPECT_EQ(x.texinfo - small->texinfo, y.texinfo - big->texinfo);
        EXPECT_EQ(std::memcmp(x.styles, y.styles, sizeof x.styles), 0);
        // An unlit face counts as -1, which keeps it distinct from a face whose samples start at
        // offset 0.
        EXPECT_EQ(x.samples ? x.samples - small->lightdata : -1, y.samples ? y.samples - big->lightdata : -1);
    }
    for (int i = 0; i < a.marks; i++)
        EXPECT_EQ(small->marksurfaces[i] - small->surfaces, big->marksurfaces[i] - big->surfaces) << i;
    for (int i = 0; i < a.edges; i++) {
        EXPECT_EQ(small->edges[i].v[0], big->edges[i].v[0]) << i;
        EXPECT_EQ(small->edges[i].v[1], big->edges[i].v[1]) << i;
    }
    // The door submodel of the large map, through its hulls.
    Model* sub = Mod_FindKnown("*1");
    // Loading doorbig took over the "*1" record from door, so these walks go through the large
    // map's clip nodes.
    EXPECT_EQ(Contents(sub, 0, 0, 0, 50), CONTENTS_SOLID);
    EXPECT_EQ(Contents(sub, 1, 20, 0, 50), CONTENTS_SOLID);
    EXPECT_EQ(Contents(sub, 1, 30, 0, 50), CONTENTS_EMPTY);
}

// A maze with more clip nodes than version 29 holds, in the large format: the
// hulls hold every room and every wall, with clip node children past 32767.
TEST_F(ModelTest, AMazeBeyondVersion29LoadsWithAllItsClipNodes) {
    // This map is built inside the test because it is generated text, not a fixture file. The .map
    // and its texture archive go into the same work directory for the compiler.
    std::string dir = g_base + "/work/maze";
    fs::create_directories(dir);
    std::string text = RoomMazeMap(12, 12, true);
    WriteBytes(dir + "/maze.map", std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
    // `Run` needs its namespace here: inside a TEST_F body the plain name would find the private
    // member testing::Test::Run. Visibility and light are skipped because the checks look at hulls
    // alone.
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -novis -nolight -o " + g_base + "/zk1/maps/maze.bsp " + dir +
                      "/maze.map");
    ASSERT_EQ(r.status, 0) << r.output;
    Model* m = Map("maze");
    // 32767 is the largest signed 16-bit value. A smaller map would load without wide indices and
    // prove nothing, so the test stops here in that case.
    ASSERT_GT(m->numclipnodes, 32767);
    int wide = 0;
    // Counts nodes with at least one child index that does not fit 16 signed bits. Cut to 16 bits,
    // child 32768 would become -32768, which a hull walk would take for a contents code and stop.
    for (int i = 0; i < m->numclipnodes; i++) wide += m->clipnodes[i].children[0] > 32767 || m->clipnodes[i].children[1] > 32767;
    EXPECT_GT(wide, 0);
    for (int i = 0; i < 12; i++)
        for (int j = 0; j < 12; j++) {
            SCOPED_TRACE(testing::Message() << "room " << i << " " << j);
            // Rooms repeat every 512 units, and this is the centre of one: room 1 gives 512 + 256
            // = 768. Height 100 is open for each hull size, and -40 is below the floor.
            float x = 512.0f * i + 256, y = 512.0f * j + 256;
            for (int hull : {0, 1, 2}) {
                EXPECT_EQ(Contents(m, hull, x, y, 100), CONTENTS_EMPTY) << hull;
                EXPECT_EQ(Contents(m, hull, x, y, -40), CONTENTS_SOLID) << hull;
            }
            // The wall shared by rooms i - 1 and i lies at x = 512 i. Room 0 has no neighbour on
            // that side, so it is left out.
            if (i > 0) {
                EXPECT_EQ(Contents(m, 1, 512.0f * i, 512.0f * j + 100, 100), CONTENTS_SOLID);
            }
        }
}

TEST_F(ModelTest, VisibilityCullsWhatTheWallHides) {
    Model* m = Map("vis");
    // Two rooms that a wall hides from each other, and a corridor with a view into both. The
    // checks need the corridor to see each room while neither room sees the other.
    float a[3] = {64, 320, 64}, c[3] = {704, 640, 64}, corridor[3] = {576, 192, 64};
    Leaf* la = Mod_PointInLeaf(a, m);
    Leaf* lc = Mod_PointInLeaf(c, m);
    Leaf* lk = Mod_PointInLeaf(corridor, m);
    auto sees = [&](Leaf* from, Leaf* to) {
        const uint8_t* row = Mod_LeafVisibility(from, m);
        // Visibility rows have no bit for leaf 0, the solid outside, so bit i belongs to leaf i +
        // 1. Leaf 10 becomes i = 9, which is bit 1 of byte 1. `to` must not be leaf 0, or the
        // index would be -1.
        int i = static_cast<int>(to - m->leafs) - 1;
        return (row[i >> 3] >> (i & 7)) & 1;
    };
    EXPECT_TRUE(sees(la, la));
    EXPECT_FALSE(sees(la, lc));
    EXPECT_FALSE(sees(lc, la));
    EXPECT_TRUE(sees(lk, la));
    EXPECT_TRUE(sees(lk, lc));
    // The solid outside leaf sees everything.
    EXPECT_EQ(Mod_LeafVisibility(m->leafs, m)[0], 0xff);
}

TEST_F(ModelTest, Version30MapsUseTheirBoxesAndWad3Textures) {
    for (const char* name : {"box30", "box30w"}) {
        SCOPED_TRACE(name);
        Model* m = Map(name);
        EXPECT_TRUE(map_is_v30);
        // In version 30 hull 1 reaches 36 below the origin instead of 24. With the floor at z = 0
        // the origin can go down to 36, which is why 37 is open and 33 is solid below.
        EXPECT_EQ(m->hulls[1].clip_mins[2], -36);
        EXPECT_EQ(m->hulls[2].clip_maxs[0], 32);
        EXPECT_EQ(m->hulls[3].clip_maxs[2], 18);
        EXPECT_EQ(Contents(m, 1, 0, 0, 37), CONTENTS_EMPTY);
        EXPECT_EQ(Contents(m, 1, 0, 0, 33), CONTENTS_SOLID);
        // The map's own pixels (box30) or the archive named by its "wad" key (box30w).
        const Texture* t = m->textures[0];
        ASSERT_NE(t->image.pixels, nullptr);
        EXPECT_EQ(t->image.bytes, 4);
        EXPECT_EQ(t->width, 64);
        // The palette has been applied, so the bytes are colour channels: 17, 238 and 128 for the
        // first pixel. Both maps must give the same ones, wherever their pixels came from.
        EXPECT_EQ(t->image.pixels[0], 17);
        EXPECT_EQ(t->image.pixels[1], 255 - 17);
        EXPECT_EQ(t->image.pixels[2], 128);
        ASSERT_NE(m->surfaces[0].samples, nullptr);
    }
}

TEST_F(ModelTest, LitFileGivesTheColoursAndABadOneFallsBackToGrey) {
    std::vector<uint8_t> lit = ReadBytes(g_base + "/zk1/maps/box.lit");
    // The header takes 8 bytes, a four-letter id and a version number. Stopping here on a shorter
    // file keeps the `- 8` and `+ 8` below in range.
    ASSERT_GT(lit.size(), 8u);
    Model* m = Map("box");
    ASSERT_EQ(m->lightdata_size, static_cast<int>(lit.size()) - 8);
    EXPECT_EQ(std::memcmp(m->lightdata, lit.data() + 8, lit.size() - 8), 0);
    bool orange = false;
    // Samples are three bytes each. One sample with red over green over blue is enough to show
    // that the colours came through, since grey samples have equal channels.
    for (int i = 0; i + 2 < m->lightdata_size; i += 3)
        orange |= m->lightdata[i] > m->lightdata[i + 1] && m->lightdata[i + 1] > m->lightdata[i + 2];
    EXPECT_TRUE(orange);

    struct Case {
        const char* name;
        std::vector<uint8_t> head;
        const char* message;
    };
    const Case cases[] = {{"litv2", {'V', 'L', 'I', 'T', 2, 0, 0, 0}, "Unknown .lit file version (2)"},
                          {"litbad", {'X', 'L', 'I', 'T', 1, 0, 0, 0}, "Corrupt .lit file"},
                          {"litshort", {'V', 'L', 'I', 'T', 1, 0, 0, 0}, "ignoring"}};
    // Each case has a map name of its own, so the load reads the new files instead of finding the
    // "box" record that is already in the registry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(g_base + "/zk1/maps/box.bsp", g_base + "/zk1/maps/" + c.name + ".bsp",
                      fs::copy_options::overwrite_existing);
        std::vector<uint8_t> bytes = c.head;
        // The first two cases get the full light data, which leaves the header as their one fault.
        // litshort gets none, so its header is good and its size is wrong.
        if (std::string(c.name) != "litshort") bytes.insert(bytes.end(), lit.begin() + 8, lit.end());
        WriteBytes(g_base + "/zk1/maps/" + c.name + ".lit", bytes);
        TestEngine_ClearOutput();
        Model* g = Map(c.name);
        EXPECT_NE(TestEngine_Output().find(c.message), std::string::npos) << TestEngine_Output();
        // The fallback still holds three bytes per sample, now with equal values. A bad .lit file
        // is reported on the console and the map loads, so no host error is expected here.
        for (int i = 0; i + 2 < g->lightdata_size; i += 3) {
            ASSERT_EQ(g->lightdata[i], g->lightdata[i + 1]);
            ASSERT_EQ(g->lightdata[i + 1], g->lightdata[i + 2]);
        }
    }
}

// The water fixture with some wall faces renamed, compiled into maps/<out>.bsp.
void CompileRenamed(const std::string& out, const std::vector<std::pair<int, std::string>>& renames,
                    const std::string& pool) {
    std::string text = ReadText(std::string(VRENK_BSP_MAPS) + "/water.map");
    // `at` marks how far the text has been copied and `n` counts the " wall " names met so far.
    // That count is the face number `renames` refers to, in file order; faces not listed stay
    // "wall".
    size_t at = 0;
    int n = 0;
    std::string result;
    for (size_t p; (p = text.find(" wall ", at)) != std::string::npos; n++) {
        result += text.substr(at, p - at);
        std::string name = "wall";
        for (const auto& r : renames)
            if (r.first == n) name = r.second;
        result += " " + name + " ";
        at = p + 6;
    }
    result += text.substr(at);
    // The fixture must contain "*water", since replace() throws when the search fails. Later
    // searches start after the name just written, so a pool name that itself begins with "*water",
    // such as "*waterfx925", is not replaced again.
    size_t w = result.find("*water");
    result.replace(w, 6, pool);
    while ((w = result.find("*water ", w + pool.size())) != std::string::npos) result.replace(w, 6, pool);
    std::string dir = g_base + "/work/" + out;
    fs::create_directories(dir);
    WriteBytes(dir + "/" + out + ".map", std::vector<uint8_t>(result.begin(), result.end()));
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
    RunResult r = Run(std::string(VRENK_BSP_TOOL) + " -fast -allowmissing -o " + g_base + "/zk1/maps/" + out + ".bsp " + dir + "/" +
                      out + ".map");
    ASSERT_EQ(r.status, 0) << r.output;
}

TEST_F(ModelTest, AnimatedChainsAndSpecialNames) {
    // Faces 0 and 1 form a two-frame main chain and face 2 the alternate chain. The pool's name
    // carries an effect and a colour in its last digits.
    CompileRenamed("anim", {{0, "+0anim"}, {1, "+1anim"}, {2, "+aanim"}}, "*waterfx925");
    Model* m = Map("anim");
    auto find = [&](const char* name) -> Texture* {
        // A texture slot can be null, so it is tested before its name is read.
        for (int i = 0; i < m->numtextures; i++)
            if (m->textures[i] && !Str_Compare(m->textures[i]->name, name)) return m->textures[i];
        return nullptr;
    };
    Texture *f0 = find("+0anim"), *f1 = find("+1anim"), *alt = find("+aanim"), *fx = find("*waterfx925");
    ASSERT_TRUE(f0 && f1 && alt && fx);
    // Each frame lasts two ticks: frame 0 covers 0 up to 2, frame 1 covers 2 up to 4, and the
    // total is 4.
    EXPECT_EQ(f0->anim_total, 4);
    EXPECT_EQ(f0->anim_min, 0);
    EXPECT_EQ(f0->anim_max, 2);
    EXPECT_EQ(f1->anim_min, 2);
    EXPECT_EQ(f1->anim_max, 4);
    // The chains are rings. Frame 1 leads back to frame 0, and the alternate chain, with a single
    // frame, leads to itself. Each main frame points at the alternate chain's head, which points
    // back at frame 0.
    EXPECT_EQ(f0->anim_next, f1);
    EXPECT_EQ(f1->anim_next, f0);
    EXPECT_EQ(f0->alternate_anims, alt);
    EXPECT_EQ(f1->alternate_anims, alt);
    EXPECT_EQ(alt->alternate_anims, f0);
    EXPECT_EQ(alt->anim_next, alt);
    EXPECT_EQ(fx->waterfx, 1);
    // Each colour digit is multiplied by 25, so 925 becomes 225, 50 and 125.
    EXPECT_EQ(fx->color[0], 225);
    EXPECT_EQ(fx->color[1], 50);
    EXPECT_EQ(fx->color[2], 125);

    // Frames 0 and 2 without a frame 1 must stop the load. In the next map the fault is the
    // letter: 'a' names an alternate frame, while 'k' is not accepted.
    CompileRenamed("gap", {{0, "+0gap"}, {1, "+2gap"}}, "*water");
    EXPECT_NE(HostErrorOf([] { Map("gap"); }).find("Missing frame 1 of +0gap"), std::string::npos);
    CompileRenamed("badframe", {{0, "+0bad"}, {1, "+kbad"}}, "*water");
    EXPECT_NE(HostErrorOf([] { Map("badframe"); }).find("Bad animating texture +kbad"), std::string::npos);
}

// ============================================================================
// Damaged maps
// ============================================================================

struct MapBytes {
    std::vector<uint8_t> b;
    bspfile::Header h;
    // `h` is a working copy of the header, so changes to it reach the bytes only through Store().
    // The bytes must hold at least a full header.
    explicit MapBytes(std::vector<uint8_t> bytes) : b(std::move(bytes)) { std::memcpy(&h, b.data(), sizeof h); }
    template <typename T>
    T* Rec(int lump, int index) {
        // Points straight into `b`, so writing through it edits the file image without Store().
        // The index is not checked, and resizing `b` makes the pointer invalid.
        return reinterpret_cast<T*>(b.data() + h.lumps[lump].offset) + index;
    }
    int Count(int lump, int size) const { return h.lumps[lump].length / size; }
    void Store() { std::memcpy(b.data(), &h, sizeof h); }
};

// Each case spoils one thing in a good map and expects the message for that one thing. The end of
// the test covers input that must not stop the load: a stray light offset, special surfaces with
// huge extents, and an unknown version.
TEST_F(ModelTest, DamagedMapsAreRefusedCleanly) {
    const std::vector<uint8_t> good = ReadBytes(g_base + "/zk1/maps/box.bsp");
    struct Case {
        const char* name;
        std::function<void(MapBytes&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"lump past the end", [](MapBytes& m) { m.h.lumps[bspfile::LUMP_FACES].length = static_cast<int>(m.b.size()); m.Store(); },
         "lump 7 of maps/bad.bsp lies outside the file"},
        {"negative lump offset", [](MapBytes& m) { m.h.lumps[bspfile::LUMP_PLANES].offset = -8; m.Store(); }, "lies outside the file"},
        {"funny lump size", [](MapBytes& m) { m.h.lumps[bspfile::LUMP_PLANES].length -= 4; m.Store(); }, "funny lump size in maps/bad.bsp"},
        {"bad plane index", [](MapBytes& m) { m.Rec<bspfile::DNode>(bspfile::LUMP_NODES, 0)->planenum = 9999; }, "plane of node 0"},
        {"child that points at its parent",
         [](MapBytes& m) {
             // 24 is the size of a version 29 node record on disk.
             int n = m.Count(bspfile::LUMP_NODES, 24);
             for (int i = 0; i < n; i++) {
                 auto* node = m.Rec<bspfile::DNode>(bspfile::LUMP_NODES, i);
                 for (int16_t c : node->children)
                     if (c >= 0) {
                         // Children of zero or more are node numbers and negative ones are leaves.
                         // The first node found with a node child gets that child pointed back at
                         // it, which makes a loop; one is enough, so the function returns.
                         m.Rec<bspfile::DNode>(bspfile::LUMP_NODES, c)->children[0] = static_cast<int16_t>(i);
                         return;
                     }
             }
         },
         "reached twice"},
        {"clip node loop",
         [](MapBytes& m) { m.Rec<bspfile::DClipnode>(bspfile::LUMP_CLIPNODES, 0)->children[0] = 0; }, "clip node 0"},
        {"face with a huge extent",
         [](MapBytes& m) {
             // Texture info records are 40 bytes. Scaling the first three numbers of each axis
             // stretches the faces in texture space; the fourth, the offset, is left alone.
             for (int i = 0; i < m.Count(bspfile::LUMP_TEXINFO, 40); i++)
                 for (auto& axis : m.Rec<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO, i)->vecs)
                     for (int k = 0; k < 3; k++) axis[k] *= 1000;
         },
         "Bad surface extents"},
        {"lightmap wider than 18 samples",
         [](MapBytes& m) {
             // With one light sample every 16 texels, 300 texels make 18.75 steps, more than the
             // 17 steps that 18 samples span. This tests the limit from nearby, where the case
             // above is far past it.
             for (int i = 0; i < m.Count(bspfile::LUMP_TEXINFO, 40); i++)
                 for (auto& axis : m.Rec<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO, i)->vecs)
                     for (int k = 0; k < 3; k++) axis[k] *= 1.25f;  // 240 units become 300 texels
         },
         "Bad surface extents"},
        {"face edges past the list", [](MapBytes& m) { m.Rec<bspfile::DFace>(bspfile::LUMP_FACES, 0)->numedges = 30000; }, "edges of face 0"},
        {"face texture info", [](MapBytes& m) { m.Rec<bspfile::DFace>(bspfile::LUMP_FACES, 0)->texinfo = -3; }, "texture info of face 0"},
        {"edge vertex", [](MapBytes& m) { m.Rec<bspfile::DEdge>(bspfile::LUMP_EDGES, 1)->v[0] = 65535; }, "edge 1"},
        {"surface edge", [](MapBytes& m) { *m.Rec<int32_t>(bspfile::LUMP_SURFEDGES, 0) = -100000; }, "surface edge 0"},
        {"mark-surface", [](MapBytes& m) { *m.Rec<uint16_t>(bspfile::LUMP_MARKSURFACES, 0) = 60000; }, "Mod_ParseMarksurfaces: bad surface number"},
        {"leaf mark-surfaces", [](MapBytes& m) { m.Rec<bspfile::DLeaf>(bspfile::LUMP_LEAFS, 1)->nummarksurfaces = 60000; }, "mark-surfaces of leaf 1"},
        {"leaf visibility offset", [](MapBytes& m) { m.Rec<bspfile::DLeaf>(bspfile::LUMP_LEAFS, 1)->visofs = 1 << 20; }, "visibility of leaf 1"},
        {"leaf that claims to be a node", [](MapBytes& m) { m.Rec<bspfile::DLeaf>(bspfile::LUMP_LEAFS, 1)->contents = 0; }, "contents of leaf 1"},
        {"texture info miptex", [](MapBytes& m) { m.Rec<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO, 0)->miptex = -1; }, "miptex >= loadmodel->numtextures"},
        {"texture count", [](MapBytes& m) { *m.Rec<int32_t>(bspfile::LUMP_TEXTURES, 0) = 1 << 28; }, "bad texture count"},
        {"texture size", [](MapBytes& m) { (m.Rec<bspfile::DMiptexHeader>(bspfile::LUMP_TEXTURES, 0), 0);
             // The texture lump starts with a count, so the first texture's offset sits at byte 4.
             // The width follows the 16-byte name inside that texture, and 24 is not a multiple of
             // 16.
             int32_t ofs; std::memcpy(&ofs, m.b.data() + m.h.lumps[bspfile::LUMP_TEXTURES].offset + 4, 4);
             uint32_t w = 24; std::memcpy(m.b.data() + m.h.lumps[bspfile::LUMP_TEXTURES].offset + ofs + 16, &w, 4); },
         "is not 16 aligned"},
        {"model head node", [](MapBytes& m) { m.Rec<bspfile::DModel>(bspfile::LUMP_MODELS, 0)->headnode[0] = 9999; }, "head node of model 0"},
        {"no models", [](MapBytes& m) { m.h.lumps[bspfile::LUMP_MODELS].length = 0; m.Store(); }, "has no models"},
        {"truncated header", [](MapBytes& m) { m.b.resize(100); }, "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage never adds up.
        MapBytes m(good);
        c.damage(m);
        // The same file name serves the whole table. This works because a refused record keeps
        // needs_load set, so the next request reads the new file; the last check in the loop
        // guards that.
        WriteBytes(g_base + "/zk1/maps/bad.bsp", m.b);
        std::string msg = HostErrorOf([] { Mod_GetModel("maps/bad.bsp", true); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        EXPECT_TRUE(Mod_FindKnown("maps/bad.bsp")->needs_load);  // refused records stay unloaded
    }
    // A light offset outside the light data leaves that face unlit; the map loads.
    MapBytes m(good);
    // 1 << 24 is 16777216, far past the light data. The change is in a face record and not in the
    // header, so no Store() is needed. Face 1 keeps its light, which shows that the damage stays
    // with face 0.
    m.Rec<bspfile::DFace>(bspfile::LUMP_FACES, 0)->lightofs = 1 << 24;
    WriteBytes(g_base + "/zk1/maps/dark.bsp", m.b);
    Model* dark = Map("dark");
    EXPECT_EQ(dark->surfaces[0].samples, nullptr);
    EXPECT_NE(dark->surfaces[1].samples, nullptr);
    // Special surfaces (sky, liquids) have no lightmap and no extent limit.
    MapBytes sp(good);
    for (int i = 0; i < sp.Count(bspfile::LUMP_TEXINFO, 40); i++) {
        auto* ti = sp.Rec<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO, i);
        // The flag marks the surfaces as special. The scaling by 1000 below is the same that was
        // refused above for ordinary faces, so the flag alone makes the difference.
        ti->flags = 1;
        for (auto& axis : ti->vecs)
            for (int k = 0; k < 3; k++) axis[k] *= 1000;
    }
    WriteBytes(g_base + "/zk1/maps/special.bsp", sp.b);
    EXPECT_GT(Map("special")->surfaces[0].extents[0], 4095);
    // A wrong version is reported softly and marks the record failed.
    MapBytes v(good);
    v.h.version = 31;
    v.Store();
    WriteBytes(g_base + "/zk1/maps/v31.bsp", v.b);
    TestEngine_ClearOutput();
    // No host error here: the load returns a record, and numvertexes = -1 is how a caller can tell
    // that it failed.
    EXPECT_EQ(Map("v31")->numvertexes, -1);
    EXPECT_NE(TestEngine_Output().find("has wrong version number (31 should be 29 (V1) or 30 (HL))"), std::string::npos);
}

// ============================================================================
// Registry
// ============================================================================

TEST_F(ModelTest, RegistryFindsLoadsAndCaches) {
    WriteBytes(g_base + "/zk1/progs/player.mdl", model_files::MakeMdl({}));
    Model* a = Mod_GetModel("progs/player.mdl", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Mod_FindKnown("progs/player.mdl"), a);
    // A second request reads no file while the cache holds the data.
    fs::remove(g_base + "/zk1/progs/player.mdl");
    EXPECT_EQ(Mod_GetModel("progs/player.mdl", true), a);
    EXPECT_NE(Mod_Extradata(a), nullptr);
    // Evicted data is reloaded on demand; with the file gone that is the fatal error.
    Cache_DropAll();
    // Mod_Extradata goes back to the file by the record's name once the cache is empty, so a
    // caller that asks for cached data must be ready for a load, and for its errors.
    EXPECT_NE(FatalOf([&] { Mod_Extradata(a); }).find("Mod_NumForName: progs/player.mdl not found"), std::string::npos);

    // Effect names need no file.
    Model* fx = Mod_GetModel("progs/fx_lux.mdl", true);
    EXPECT_TRUE(fx->is_fx_placeholder);
    EXPECT_EQ(fx->type, MOD_ALIAS);
    EXPECT_EQ(fx->effect_kind, 21);
    EXPECT_FALSE(fx->mesh_drawn);
    EXPECT_TRUE(fx->no_shadow);
    EXPECT_NEAR(fx->mins[0], -0.5f, 1e-5);
    // 255 steps of 0.0015686275 make 0.4, and the origin of -0.2 leaves 0.2.
    EXPECT_NEAR(fx->maxs[1], 255 * 0.0015686275f - 0.2f, 1e-5);
    // Loading an ordinary model afterwards must not clear the placeholder mark on the earlier
    // record.
    WriteBytes(g_base + "/zk1/progs/other.mdl", model_files::MakeMdl({}));
    Mod_GetModel("progs/other.mdl", true);
    EXPECT_TRUE(fx->is_fx_placeholder);

    // Missing files: nothing without the crash flag, the fatal error with it.
    EXPECT_EQ(Mod_GetModel("progs/none.mdl", false), nullptr);
    EXPECT_EQ(FatalOf([] { Mod_GetModel("progs/none.mdl", true); }), "Mod_NumForName: progs/none.mdl not found");
    EXPECT_EQ(Mod_GetModel("", false), nullptr);

    // "*3" beyond the map's submodels is the file mapmodel/3.
    Map("box");
    // box has one submodel, the world, so "*3" is out of its range. The file has no extension
    // either, so its type has to come from its first bytes.
    WriteBytes(g_base + "/zk1/mapmodel/3", model_files::MakeSprite({}));
    Model* star = Mod_GetModel("*3", true);
    EXPECT_EQ(star->type, MOD_SPRITE);

    // `mcache` lists every record with its cache address.
    TestEngine_ClearOutput();
    TestEngine_Run("mcache\n");
    std::string listing = TestEngine_Output();
    // rfind with position 0 tests for a prefix, so nothing may be printed ahead of the heading.
    EXPECT_EQ(listing.rfind("Cached models:\n", 0), 0u) << listing;
    EXPECT_NE(listing.find(" : progs/fx_lux.mdl\n"), std::string::npos) << listing;

    // Level memory goes with the level: brush records reload, alias records keep their cache.
    Model* box = Map("box");
    Mod_MarkAllForReload();
    EXPECT_TRUE(box->needs_load);
    EXPECT_FALSE(fx->needs_load);
}

TEST_F(ModelTest, TableOf512NamesIsFull) {
    // The loop counts on from the names already known and fills the table exactly. "m3" below is
    // among the added names as long as at most three were known before.
    for (int i = Mod_NumKnown(); i < MAX_MOD_KNOWN; i++) Mod_FindKnown(Str_Format("m%d", i));
    EXPECT_EQ(Mod_NumKnown(), MAX_MOD_KNOWN);
    EXPECT_NE(Mod_FindKnown("m3"), nullptr);  // known names still resolve
    // A full table refuses new names alone, and as a host error, not the fatal one.
    EXPECT_NE(HostErrorOf([] { Mod_FindKnown("one too many"); }).find("mod_numknown == MAX_MOD_KNOWN"), std::string::npos);
}

// ============================================================================
// Alias models and sprites
// ============================================================================

TEST_F(ModelTest, MdlFramesSkinsStripsAndBounds) {
    WriteBytes(g_base + "/zk1/progs/test.mdl", model_files::MakeMdl({}));
    Model* m = Mod_GetModel("progs/test.mdl", true);
    EXPECT_EQ(m->type, MOD_ALIAS);
    EXPECT_EQ(m->alias_kind, ALIAS_MDL);
    EXPECT_EQ(m->numframes, 2);
    EXPECT_EQ(m->flags, 8);
    // Bounds: simple frame box 10..20, the group's own box 2..30; scale 1, origin (-8, -8, 0).
    EXPECT_FLOAT_EQ(m->mins[0], -6);
    // Lowest box value 2 and highest 30, each moved by the origin: x runs from 2 - 8 = -6 and y up
    // to 30 - 8 = 22, while z has no shift and keeps 2 and 30.
    EXPECT_FLOAT_EQ(m->mins[2], 2);
    EXPECT_FLOAT_EQ(m->maxs[1], 22);
    EXPECT_FLOAT_EQ(m->maxs[2], 30);
    auto* a = static_cast<const AliasModel*>(Mod_Extradata(m));
    // The parts of the cached block are found by byte offsets from its start, so the code below
    // adds the `ofs_` fields to this pointer.
    const uint8_t* block = reinterpret_cast<const uint8_t*>(a);
    // A group counts as one frame in numframes but brings its own poses: one for "stand" and two
    // for the group.
    EXPECT_EQ(a->numposes, 3);
    EXPECT_EQ(a->skinwidth, 8);  // the skin size travels with the cached block for the renderer
    EXPECT_GT(a->skinheight, 0);
    auto* frames = reinterpret_cast<const AliasFrameDesc*>(block + a->ofs_frames);
    EXPECT_EQ(frames[1].firstpose, 1);
    EXPECT_EQ(frames[1].numposes, 2);
    EXPECT_FLOAT_EQ(frames[1].interval, 0.1f);
    // A group takes its name from its first pose, and its first pose number follows the single
    // frame's pose 0.
    EXPECT_STREQ(frames[1].name, "run1");
    EXPECT_STREQ(frames[0].name, "stand");
    // Skin 1 is a group of two: its four slots show 0, 1, 0, 1; image 1 is fullbright.
    auto* skins = reinterpret_cast<const AliasSkin*>(block + a->ofs_skins);
    EXPECT_EQ(skins[1].ofs_pixels[2], skins[1].ofs_pixels[0]);
    EXPECT_EQ(skins[1].ofs_pixels[3], skins[1].ofs_pixels[1]);
    EXPECT_NE(skins[1].ofs_pixels[0], skins[1].ofs_pixels[1]);
    // Offset 0 is the start of the block itself, so it can stand for "no mask".
    EXPECT_EQ(skins[1].ofs_mask[0], 0);
    ASSERT_NE(skins[1].ofs_mask[1], 0);
    // The corner pixel of image 1 has index 5 and its neighbours have 230. The flood fill gives
    // the corner its neighbours' colour, so the mask holds 230 there too.
    EXPECT_EQ(block[skins[1].ofs_mask[1]], 230);
    EXPECT_EQ(skins[0].ofs_pixels[3], skins[0].ofs_pixels[0]);
    // A uniform skin is flood-filled from its top-left colour with the fill colour.
    EXPECT_EQ(block[skins[0].ofs_pixels[0]], 0);
    // The three triangles around vertex 0 become one fan of five vertices.
    auto* cmds = reinterpret_cast<const int32_t*>(block + a->ofs_commands);
    // A negative count means a fan, and n triangles need n + 2 vertices: 3 + 2 = 5. After the
    // count come five s and t pairs, so the closing 0 is at index 11 and the list has 12 entries.
    EXPECT_EQ(cmds[0], -5);
    EXPECT_EQ(cmds[1 + 5 * 2], 0);
    EXPECT_EQ(a->numcommands, 12);
    float s1;
    // Texture coordinates are floats stored among ints, and memcpy reads their bits without an
    // aliasing problem. Index 3 is s of the second vertex: 1.5 / 8 = 0.1875, with no half-skin
    // shift because the triangle faces front.
    std::memcpy(&s1, &cmds[1 + 2], 4);  // vertex 1: on the seam, the fan faces front
    EXPECT_FLOAT_EQ(s1, (1 + 0.5f) / 8);
    auto* order = reinterpret_cast<const int*>(block + a->ofs_vertindex);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 1);
    // Pose vertices follow the command order.
    const uint8_t* pose0 = block + a->ofs_posedata;
    // Four bytes per vertex. The "stand" pose has lo = 10 and hi = 20, so vertex 1 was written as
    // 10 + 1 and 20 - 1.
    EXPECT_EQ(pose0[1 * 4 + 0], 11);
    EXPECT_EQ(pose0[1 * 4 + 1], 19);
}

TEST_F(ModelTest, MdlNameProperties) {
    struct Case {
        const char* name;
        float glow_radius;
        int effect, glow_size;
        bool no_shadow, fullbright;
    };
    const Case cases[] = {{"progs/missile.mdl", 6, 1, 0, true, false},  {"progs/flame2.mdl", 0, 4, 90, true, true},
                          {"progs/fire.mdl", 0, 2, 0, false, false},    {"progs/gexp.mdl", 20, 0, 0, true, true},
                          {"progs/glow_red.mdl", 24, 15, 0, false, false}, {"progs/soldier.mdl", 0, 0, 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same model bytes go under each name, so any difference in the properties comes from
        // the name.
        WriteBytes(g_base + "/zk1/" + c.name, model_files::MakeMdl({}));
        Model* m = Mod_GetModel(c.name, true);
        EXPECT_FLOAT_EQ(m->glow_radius, c.glow_radius);
        EXPECT_EQ(m->effect_kind, c.effect);
        EXPECT_EQ(m->effect_glow_size, c.glow_size);
        EXPECT_EQ(m->no_shadow, c.no_shadow);
        EXPECT_EQ(m->fullbright, c.fullbright);
        EXPECT_TRUE(m->mesh_drawn);
    }
    EXPECT_FLOAT_EQ(Mod_FindKnown("progs/missile.mdl")->glow_color[0], 0.7f);
}

TEST_F(ModelTest, BadAliasModelsAndSpritesAreRefused) {
    using model_files::Md2;
    using model_files::Mdl;
    using model_files::Sprite;
    // These start from a good model and let `f` change one member, so each case has a single
    // fault.
    auto mdl = [](auto f) { Mdl m; f(m); return model_files::MakeMdl(m); };
    auto md2 = [](auto f) { Md2 m; f(m); return model_files::MakeMd2(m); };
    auto spr = [](auto f) { Sprite s; f(s); return model_files::MakeSprite(s); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Tells which kind of error to expect. Three of the MD2 faults raise the fatal error; the
        // other cases raise a host error.
        bool fatal;
        const char* message;
    };
    std::vector<uint8_t> cut = model_files::MakeMdl({});
    // The last thing MakeMdl writes is a four-byte vertex, so three bytes less cuts it in the
    // middle.
    for (int i = 0; i < 3; i++) cut.pop_back();
    // The values sit on the limits: 2048 frames and a skin height of 1024 are already refused, and
    // vertex 4 of 4 and vertex 3 of 3 are the first numbers out of range.
    const Case cases[] = {
        {"mdl version", mdl([](Mdl& m) { m.version = 5; }), false, "has wrong version number (5 should be 6)"},
        {"mdl frames", mdl([](Mdl& m) { m.numframes_override = 2048; }), false, "has an invalid numframes (2048 exceeds 1 - 2048)"},
        {"mdl skin height", mdl([](Mdl& m) { m.skinheight = 1024; }), false, "invalid skinheight (1024 exceeds 0 - 1024)"},
        {"mdl skin width", mdl([](Mdl& m) { m.skinwidth = 0; }), false, "invalid skin size"},
        {"mdl triangle vertex", mdl([](Mdl& m) { m.bad_vertex = 4; }), false, "bad vertex"},
        {"mdl truncated", cut, false, "shorter than its contents"},
        {"md2 version", md2([](Md2& m) { m.version = 7; }), true, "has wrong version number (7 should be 8)"},
        {"md2 triangle", md2([](Md2& m) { m.bad_tri_vertex = 3; }), true, "has invalid vertex indices"},
        {"md2 vertices", md2([](Md2& m) { m.numverts = 0; }), true, "has invalid number of vertices: 0"},
        {"md2 end past the file", md2([](Md2& m) { m.end_extra = 64; }), false, "shorter than its header says"},
        {"md2 commands", md2([](Md2& m) { m.terminate_commands = false; }), false, "unterminated command list"},
        {"sprite version", spr([](Sprite& s) { s.version = 2; }), false, "has wrong version number (2 should be 1)"},
        {"sprite frames", spr([](Sprite& s) { s.numframes = 0; }), false, "Mod_LoadSpriteModel: Invalid # of frames: 0"},
        {"sprite interval", spr([](Sprite& s) { s.intervals[1] = 0; }), false, "Mod_LoadSpriteGroup: interval<=0"},
        {"sprite width", spr([](Sprite& s) { s.frame_width = 0; }), false, "has a frame of 0 x 10"},
        {"sprite truncated", spr([](Sprite& s) { s.truncate = true; }), false, "shorter than its frames say"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MD2 and sprite bytes get a .mdl name as well, so the loader has to tell the formats
        // apart by content. The counter gives each case a new record.
        std::string name = "progs/bad" + std::to_string(n++) + ".mdl";
        WriteBytes(g_base + "/zk1/" + name, c.bytes);
        // Each helper catches one exception type, so an error of the wrong kind escapes and fails
        // the test.
        std::string msg = c.fatal ? FatalOf([&] { Mod_GetModel(name.c_str(), true); })
                                  : HostErrorOf([&] { Mod_GetModel(name.c_str(), true); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
}

TEST_F(ModelTest, Md2AndSpriteLoadWithTheirFramesAndBounds) {
    WriteBytes(g_base + "/zk1/models/test.md2", model_files::MakeMd2({}));
    Model* m = Mod_GetModel("models/test.md2", true);
    EXPECT_EQ(m->type, MOD_ALIAS);
    EXPECT_EQ(m->alias_kind, ALIAS_MD2);
    EXPECT_EQ(m->numframes, 2);
    EXPECT_EQ(m->synctype, 1);
    // Vertices (10 v, 0, 255) scaled by 0.5 and moved by (frame, -10, 3.75), truncated.
    EXPECT_FLOAT_EQ(m->mins[0], 0);
    // The largest x is vertex 2 in frame 1: 20 * 0.5 + 1 = 11. The largest z is 255 * 0.5 + 3.75 =
    // 131.25, cut to 131.
    EXPECT_FLOAT_EQ(m->maxs[0], 11);
    EXPECT_FLOAT_EQ(m->mins[1], -10);
    EXPECT_FLOAT_EQ(m->maxs[2], 131);
    auto* a = static_cast<const AliasModel*>(Mod_Extradata(m));
    const char* skin = reinterpret_cast<const char*>(a) + a->md2_ofs_skins;
    EXPECT_STREQ(skin, "models/test/skin.pcx");
    // One count, three vertices of three values each, and the closing 0 make 1 + 9 + 1 = 11.
    EXPECT_EQ(a->md2_numglcmds, 11);

    WriteBytes(g_base + "/zk1/progs/s_test.spr", model_files::MakeSprite({}));
    Model* s = Mod_GetModel("progs/s_test.spr", true);
    EXPECT_EQ(s->type, MOD_SPRITE);
    EXPECT_EQ(s->numframes, 2);
    EXPECT_FLOAT_EQ(s->mins[0], -8);  // max width 17 halves to 8
    EXPECT_FLOAT_EQ(s->maxs[2], 5);
    const SpriteModel* sp = s->sprite;
    // is_group tells whether `frame` or `group` applies to the entry, so it is asserted before
    // either pointer is used.
    ASSERT_FALSE(sp->frames[0].is_group);
    const SpriteFrame* f = sp->frames[0].frame;
    EXPECT_EQ(f->width, 8);
    // The file gives the frame's left and top edges, here -4 and 10; the other two follow from the
    // size: 10 - 10 = 0 for down and -4 + 8 = 4 for right.
    EXPECT_FLOAT_EQ(f->up, 10);
    EXPECT_FLOAT_EQ(f->down, 0);
    EXPECT_FLOAT_EQ(f->left, -4);
    EXPECT_FLOAT_EQ(f->right, 4);
    EXPECT_EQ(f->image.pixels[0], 1);
    ASSERT_TRUE(sp->frames[1].is_group);
    const SpriteGroup* g = sp->frames[1].group;
    EXPECT_EQ(g->numframes, 3);
    EXPECT_FLOAT_EQ(g->intervals[2], 0.3f);
    // The group's images are filled with 2, 3 and 4, so the value 4 shows that the third image was
    // read from its own place in the file.
    EXPECT_EQ(g->frames[2]->image.pixels[0], 4);
}

}  // namespace
