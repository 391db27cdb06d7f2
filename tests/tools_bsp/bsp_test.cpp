// Tests of vrenk-bsp: the file layout of what it writes (both versions), embedded
// textures, light and the coloured light file, leaks and their point file, errors in
// map text, and output that does not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "bspfile.h"
#include "tools_bsp/test_assets.h"

namespace {

using namespace test_assets;

// The process id keeps test programs running at the same time apart. Every directory made by
// TempDir lies below this one path, so a single recursive removal at exit clears them all.
std::filesystem::path TempRoot() {
    return std::filesystem::temp_directory_path() / ("vrenk-bsp-test-" + std::to_string(getpid()));
}

// Removes every directory the tests made when the program ends.
struct TempCleanup {
    // Destructors are noexcept, so an exception here would end the program through std::terminate.
    // The overload taking an error_code reports a failed removal in ec instead of throwing, and
    // the result is ignored.
    ~TempCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(TempRoot(), ec);
    }
} temp_cleanup;

// Empties the directory before use, so checks that a file exists, or does not, can't be answered
// by an earlier run. A second call with the same name therefore destroys what the first one held,
// and tests must use distinct names.
std::string TempDir(const std::string& name) {
    auto dir = TempRoot() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A compiled map held as its raw bytes plus a copy of its header. Lumps are copied out on request
// through the header's offsets, which have to lie within the bytes.
struct BspView {
    std::vector<uint8_t> bytes;
    bspfile::Header header{};
    template <typename T>
    std::vector<T> Lump(int l) const {
        // T has to be the record type of lump l. The division drops an incomplete last record: 50
        // bytes read as 20-byte records give two. Copying with memcpy avoids reading a T at an
        // address that may not be aligned for it.
        std::vector<T> out(static_cast<size_t>(header.lumps[l].length) / sizeof(T));
        std::memcpy(out.data(), bytes.data() + header.lumps[l].offset, out.size() * sizeof(T));
        return out;
    }
    // Reads up to the first zero byte and takes no notice of the lump's length, so it relies on
    // the entity text being stored with its terminator.
    std::string Entities() const {
        return std::string(reinterpret_cast<const char*>(bytes.data() + header.lumps[bspfile::LUMP_ENTITIES].offset));
    }
};

// Uses EXPECT because ASSERT returns without a value and can't be used in a function that returns
// one. If the file is absent or too short, the header stays all zeros and Lump then gives empty
// vectors, so callers carry on and fail in their own checks.
BspView Load(const std::string& path) {
    BspView v;
    v.bytes = ReadBytes(path);
    EXPECT_GE(v.bytes.size(), sizeof(bspfile::Header));
    if (v.bytes.size() >= sizeof(v.header)) std::memcpy(&v.header, v.bytes.data(), sizeof(v.header));
    return v;
}

// Fills in the compiler and fixture paths set by the build. The map is copied into dir and
// compiled there, so the results land beside it unless options name another output path.
RunResult Compile(const std::string& name, const std::string& dir, const std::string& options = "",
                  bool wad3 = false) {
    return CompileFixture(VRENK_BSP_TOOL, VRENK_BSP_MAPS, name, dir, options, wad3);
}

// Lightmap samples a side of a face, computed as a loader does.
void FaceSamples(const BspView& v, const bspfile::DFace& f, int* smax, int* tmax) {
    auto texinfo = v.Lump<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO);
    auto surfedges = v.Lump<int32_t>(bspfile::LUMP_SURFEDGES);
    auto edges = v.Lump<bspfile::DEdge>(bspfile::LUMP_EDGES);
    auto verts = v.Lump<bspfile::DVertex>(bspfile::LUMP_VERTEXES);
    const auto& ti = texinfo[static_cast<size_t>(f.texinfo)];
    // Start with the bounds inside out, so that the first corner sets both of them on each texture
    // axis.
    float mins[2] = {1e9f, 1e9f}, maxs[2] = {-1e9f, -1e9f};
    for (int e = 0; e < f.numedges; e++) {
        // A surfedge is a signed edge number. A positive one walks the edge from v[0] to v[1] and
        // a negative one walks it backwards, so the corner it starts from is v[0] for 5 and v[1]
        // for -5. Zero has no sign and counts as forwards.
        int se = surfedges[static_cast<size_t>(f.firstedge + e)];
        const auto& vx = verts[se >= 0 ? edges[static_cast<size_t>(se)].v[0] : edges[static_cast<size_t>(-se)].v[1]];
        for (int a = 0; a < 2; a++) {
            float s = vx.point[0] * ti.vecs[a][0] + vx.point[1] * ti.vecs[a][1] + vx.point[2] * ti.vecs[a][2] + ti.vecs[a][3];
            mins[a] = std::min(mins[a], s);
            maxs[a] = std::max(maxs[a], s);
        }
    }
    *smax = static_cast<int>(std::ceil(maxs[0] / 16) - std::floor(mins[0] / 16)) + 1;
    *tmax = static_cast<int>(std::ceil(maxs[1] / 16) - std::floor(mins[1] / 16)) + 1;
}

// Lumps follow the header in index order, 4-byte aligned, each a whole number of records.
void ExpectLayout(const BspView& v, int version) {
    EXPECT_EQ(v.header.version, version);
    // Record sizes in lump index order, so an entry must be added or moved together with its lump.
    // An entry of 1 accepts any length.
    const int record[bspfile::NUM_LUMPS] = {1, 20, 1, 12, 1, 24, 40, 20, 1, 8, 28, 2, 4, 4, 64};
    int64_t expect = sizeof(bspfile::Header);
    for (int l = 0; l < bspfile::NUM_LUMPS; l++) {
        SCOPED_TRACE(l);
        const bspfile::LumpDesc& d = v.header.lumps[l];
        while (expect % 4) expect++;
        EXPECT_EQ(d.offset, expect);
        EXPECT_EQ(d.length % record[l], 0);
        // The running position is rounded up to a multiple of four at the top of the next pass, so
        // a lump ending at byte 125 is followed by one at 128. An empty lump must still carry the
        // current position as its offset.
        expect = int64_t(d.offset) + d.length;
    }
    // The position is not rounded after the last lump, so the file must end exactly where that
    // lump does, without padding.
    EXPECT_EQ(expect, static_cast<int64_t>(v.bytes.size()));
}

TEST(BspCompiler, FixturesCompileToTheFileLayout) {
    struct Case {
        const char* map;
        // The world counts as the first model, so "door" has two: the world and its one brush
        // entity.
        size_t models;
        bool has_water, has_sky;
        bool closed;  // one model of lit faces only: a watertight mesh
    };
    const Case cases[] = {{"box", 1, false, false, true},  {"door", 2, false, false, false},
                          {"water", 1, true, false, false}, {"sky", 1, false, true, false},
                          {"ramp", 1, false, false, true},  {"vis", 1, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        std::string dir = TempDir(c.map);
        RunResult r = Compile(c.map, dir);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* phase : {"parse", "bsp", "vis", "light", "write", "total"})
            EXPECT_NE(r.output.find(phase), std::string::npos) << phase;
        BspView v = Load(dir + "/" + c.map + ".bsp");
        ExpectLayout(v, 29);
        auto models = v.Lump<bspfile::DModel>(bspfile::LUMP_MODELS);
        EXPECT_EQ(models.size(), c.models);
        auto leaves = v.Lump<bspfile::DLeaf>(bspfile::LUMP_LEAFS);
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(leaves[0].contents, bspfile::CONTENTS_SOLID);
        bool water = false, sky = false;
        for (const auto& l : leaves) {
            water |= l.contents == bspfile::CONTENTS_WATER;
            sky |= l.contents == bspfile::CONTENTS_SKY;
        }
        // Compared both ways: a map without water or sky must not gain such a leaf either.
        EXPECT_EQ(water, c.has_water);
        EXPECT_EQ(sky, c.has_sky);
        // Every lit face keeps to 17 samples a side; liquids and sky carry no lightmap.
        auto faces = v.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
        auto texinfo = v.Lump<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO);
        auto surfedges = v.Lump<int32_t>(bspfile::LUMP_SURFEDGES);
        auto edges = v.Lump<bspfile::DEdge>(bspfile::LUMP_EDGES);
        auto verts = v.Lump<bspfile::DVertex>(bspfile::LUMP_VERTEXES);
        auto light = v.Lump<uint8_t>(bspfile::LUMP_LIGHTING);
        auto planes = v.Lump<bspfile::DPlane>(bspfile::LUMP_PLANES);
        for (const auto& f : faces) {
            ASSERT_GE(f.numedges, 3);
            // Convex, on its plane, and clockwise seen from the side it faces.
            const auto& pl = planes[f.planenum];
            // A face with side set looks along the reverse of its plane's normal, so the normal is
            // flipped for the winding test.
            float sign = f.side ? -1.0f : 1.0f;
            std::vector<std::array<float, 3>> poly;
            for (int e = 0; e < f.numedges; e++) {
                int se = surfedges[static_cast<size_t>(f.firstedge + e)];
                const auto& p = verts[se >= 0 ? edges[static_cast<size_t>(se)].v[0] : edges[static_cast<size_t>(-se)].v[1]];
                poly.push_back({p.point[0], p.point[1], p.point[2]});
                EXPECT_NEAR(p.point[0] * pl.normal[0] + p.point[1] * pl.normal[1] + p.point[2] * pl.normal[2], pl.dist, 0.05);
            }
            // The cross product of two successive edges points against the facing normal at a
            // clockwise corner. With normal (0, 0, 1) and corners (0, 0), (0, 1), (1, 1), the
            // edges (0, 1) and (1, 0) give -1. Zero has to pass, because a face may have extra
            // vertices along a straight side, and 0.01 leaves room for rounding. The modulo
            // carries the walk round to the first corners.
            for (size_t k = 0; k < poly.size(); k++) {
                const auto &p0 = poly[k], &p1 = poly[(k + 1) % poly.size()], &p2 = poly[(k + 2) % poly.size()];
                float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                float w[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
                float cross[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
                float turn = sign * (cross[0] * pl.normal[0] + cross[1] * pl.normal[1] + cross[2] * pl.normal[2]);
                EXPECT_LE(turn, 0.01f) << "face " << (&f - faces.data()) << " corner " << k;
            }
            const auto& ti = texinfo[static_cast<size_t>(f.texinfo)];
            if (ti.flags & bspfile::TEX_SPECIAL) {
                EXPECT_EQ(f.lightofs, -1);
                continue;
            }
            float mins[2] = {1e9f, 1e9f}, maxs[2] = {-1e9f, -1e9f};
            for (int e = 0; e < f.numedges; e++) {
                int se = surfedges[static_cast<size_t>(f.firstedge + e)];
                const auto& vx = verts[se >= 0 ? edges[static_cast<size_t>(se)].v[0] : edges[static_cast<size_t>(-se)].v[1]];
                for (int a = 0; a < 2; a++) {
                    float s = vx.point[0] * ti.vecs[a][0] + vx.point[1] * ti.vecs[a][1] + vx.point[2] * ti.vecs[a][2] + ti.vecs[a][3];
                    mins[a] = std::min(mins[a], s);
                    maxs[a] = std::max(maxs[a], s);
                }
            }
            int ext[2];
            // The extent is a multiple of 16 texture units, one interval per sample step, so the
            // limit of 256 stands for 256 / 16 + 1 = 17 samples.
            for (int a = 0; a < 2; a++) ext[a] = static_cast<int>((std::ceil(maxs[a] / 16) - std::floor(mins[a] / 16)) * 16);
            EXPECT_LE(ext[0], 256);
            EXPECT_LE(ext[1], 256);
            ASSERT_GE(f.lightofs, 0);
            // Used style slots come first and 255 ends the list. Each style has its own full block
            // of samples, one after another from lightofs, so a 256 by 64 face with two styles
            // takes 17 * 5 * 2 = 170 bytes, which must fit in the lump.
            int styles = 0;
            while (styles < 4 && f.styles[styles] != 255) styles++;
            EXPECT_LE(static_cast<size_t>(f.lightofs + (ext[0] / 16 + 1) * (ext[1] / 16 + 1) * styles), light.size());
        }
        // No cracks: with every corner on a neighbour's edge made a vertex of that edge too,
        // each edge is used once forwards and once backwards.
        if (c.closed) {
            std::map<int, std::pair<int, int>> uses;
            // Forward uses are counted in first and backward ones in second. A surfedge of 0 falls
            // in second, so the checks below also fail if a face uses edge 0, which can't be
            // walked in two directions.
            for (int32_t se : surfedges) (se > 0 ? uses[se].first : uses[-se].second)++;
            for (const auto& [edge, count] : uses) {
                EXPECT_EQ(count.first, 1) << "edge " << edge;
                EXPECT_EQ(count.second, 1) << "edge " << edge;
            }
        }
        // The coloured light file holds three bytes for every grey one.
        auto lit = ReadBytes(dir + "/" + c.map + ".lit");
        // Eight bytes come before the samples. This has to be an ASSERT, since the checks below
        // read those bytes.
        ASSERT_EQ(lit.size(), 8 + light.size() * 3);
        EXPECT_EQ(std::memcmp(lit.data(), "VLIT", 4), 0);
        EXPECT_EQ(lit[4], 1);
    }
}

TEST(BspCompiler, BrushEntitiesBecomeSubmodelsAndTexturesAreEmbedded) {
    std::string dir = TempDir("door-tex");
    ASSERT_EQ(Compile("door", dir).status, 0);
    BspView v = Load(dir + "/door.bsp");
    std::string ents = v.Entities();
    // The match covers the order of the keys too: "model" follows the keys the map gave. "*1" is
    // an index into the models lump, where 0 is the world, which must not be given a "model" key.
    EXPECT_NE(ents.find("\"classname\" \"func_door\"\n\"angle\" \"-1\"\n\"model\" \"*1\""), std::string::npos) << ents;
    EXPECT_EQ(ents.find("\"model\" \"*0\""), std::string::npos);
    // The engine reads a "wad" list only as WAD3 archives; version 29 embeds its textures.
    EXPECT_EQ(ents.find("\"wad\""), std::string::npos) << ents;
    // Textures: "wall" and "door" from the WAD2, with their pixels.
    auto tex = v.Lump<uint8_t>(bspfile::LUMP_TEXTURES);
    int32_t count;
    std::memcpy(&count, tex.data(), 4);
    // The archive holds seven textures, so a count of two also shows that unused ones are left
    // out. The count is followed by one offset per texture, measured from the start of the lump.
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; i++) {
        int32_t ofs;
        std::memcpy(&ofs, tex.data() + 4 + i * 4, 4);
        bspfile::DMiptexHeader mt;
        std::memcpy(&mt, tex.data() + ofs, sizeof mt);
        EXPECT_EQ(mt.width, 64u);
        // Pixel offsets are measured from the texture's own header, and the pixels follow it
        // directly: 16 bytes of name, 8 of width and height and 16 of offsets make 40.
        EXPECT_EQ(mt.offsets[0], 40u);
        // FixtureTextures fills "wall" with index 17 and "door" with 18. Reading the first and the
        // last mip level catches a texture cut short or a wrong offset.
        uint8_t expect = std::string(mt.name) == "wall" ? 17 : 18;
        EXPECT_EQ(tex[static_cast<size_t>(ofs) + mt.offsets[0]], expect) << mt.name;
        EXPECT_EQ(tex[static_cast<size_t>(ofs) + mt.offsets[3]], expect) << mt.name;
    }
}

TEST(BspCompiler, TextureNamesMayBeginWithABrace) {
    // Version 30 maps name see-through textures "{name".
    std::string dir = TempDir("fence");
    std::string text = ReadText(std::string(VRENK_BSP_MAPS) + "/box.map");
    // The replacement does not contain " wall ", so the loop ends once every use is renamed. The
    // spaces restrict it to the whole word and have to be put back to keep the fields apart.
    for (size_t p; (p = text.find(" wall ")) != std::string::npos;) text.replace(p, 6, " {fence ");
    WriteBytes(dir + "/fence.map", std::vector<uint8_t>(text.begin(), text.end()));
    // No archive is written to this directory and the name is made up, so -allowmissing is needed
    // for the compile to succeed. Only the stored name is checked.
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -fast -allowmissing " + dir + "/fence.map");
    ASSERT_EQ(r.status, 0) << r.output;
    BspView v = Load(dir + "/fence.bsp");
    auto tex = v.Lump<uint8_t>(bspfile::LUMP_TEXTURES);
    int32_t ofs;
    std::memcpy(&ofs, tex.data() + 4, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(tex.data() + ofs), "{fence");
}

TEST(BspCompiler, Version30UsesItsHullBoxesAndKeepsPalettes) {
    std::string dir = TempDir("v30");
    RunResult r = Compile("box", dir, "-v30", true);
    ASSERT_EQ(r.status, 0) << r.output;
    BspView v = Load(dir + "/box.bsp");
    ExpectLayout(v, 30);
    EXPECT_NE(v.Entities().find("\"wad\" \"test.wad\""), std::string::npos) << "version 30 keeps its archive list";
    // The colour is already in the light lump here, so a separate coloured light file must not
    // appear.
    EXPECT_FALSE(std::filesystem::exists(dir + "/box.lit"));
    auto tex = v.Lump<uint8_t>(bspfile::LUMP_TEXTURES);
    int32_t ofs;
    std::memcpy(&ofs, tex.data() + 4, 4);
    bspfile::DMiptexHeader mt;
    std::memcpy(&mt, tex.data() + ofs, sizeof mt);
    // The palette follows the smallest mip level, which has 64 * 64 / 64 = 64 pixels, and a
    // two-byte colour count. This is the layout MakeWad writes for WAD3.
    size_t palette = static_cast<size_t>(ofs) + mt.offsets[3] + 64 * 64 / 64 + 2;
    ASSERT_LE(palette + 768, tex.size());
    // MakeWad makes colour 17 (17, 238, 128), so its green byte, at 17 * 3 + 1 = 52, must be 238.
    // A palette shifted by a byte or two would show up here.
    EXPECT_EQ(tex[palette + 17 * 3 + 1], 255 - 17);
    // The light lump is RGB and the light is orange: red above green above blue.
    auto faces = v.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
    auto light = v.Lump<uint8_t>(bspfile::LUMP_LIGHTING);
    ASSERT_GE(faces[0].lightofs, 0);
    // One sample with the right order is enough, since unlit samples are black and can't show it.
    bool coloured = false;
    for (size_t i = 0; i + 2 < light.size(); i += 3)
        if (light[i] > light[i + 1] && light[i + 1] > light[i + 2]) coloured = true;
    EXPECT_TRUE(coloured);
}

TEST(BspCompiler, SpotlightsAndSwitchableLightStyles) {
    std::string dir = TempDir("spot");
    RunResult r = Compile("spot", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    BspView v = Load(dir + "/spot.bsp");
    // The light with a name gets the first switchable style, written into its entity.
    EXPECT_NE(v.Entities().find("\"targetname\" \"lamp\"\n\"style\" \"32\""), std::string::npos) << v.Entities();
    auto faces = v.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
    auto planes = v.Lump<bspfile::DPlane>(bspfile::LUMP_PLANES);
    auto light = v.Lump<uint8_t>(bspfile::LUMP_LIGHTING);
    int ceilings = 0, floors = 0, lit_floor = 0;
    for (const auto& f : faces) {
        // The height of the direction the face looks in: near 1 for floors and near -1 for
        // ceilings. Walls are skipped.
        float nz = planes[f.planenum].normal[2] * (f.side ? -1.0f : 1.0f);
        if (std::fabs(nz) < 0.99f) continue;
        int smax, tmax;
        FaceSamples(v, f, &smax, &tmax);
        size_t n = static_cast<size_t>(smax * tmax);
        // The argument is a slot in the face's style list, not a style number, so block(1) is the
        // light of style 32. Each slot holds n one-byte samples.
        auto block = [&](int style) {
            return std::vector<uint8_t>(light.begin() + f.lightofs + static_cast<long>(n) * style,
                                        light.begin() + f.lightofs + static_cast<long>(n) * (style + 1));
        };
        auto any = [](const std::vector<uint8_t>& b) {
            for (uint8_t x : b)
                if (x) return true;
            return false;
        };
        EXPECT_EQ(f.styles[0], 0);
        EXPECT_EQ(f.styles[1], 32);  // the lamp on the floor reaches every floor and ceiling face
        EXPECT_EQ(f.styles[2], 255);
        if (nz < 0) {
            ceilings++;
            EXPECT_FALSE(any(block(0)));  // the spot points down: nothing of style 0 reaches up
            EXPECT_TRUE(any(block(1)));
        } else {
            floors++;
            // The cone need not reach every floor face, so lit ones are counted and only one is
            // required in the end.
            lit_floor += any(block(0));
        }
    }
    // Without these counts the test would pass on a map where no face got past the filter above.
    EXPECT_GT(ceilings, 0);
    EXPECT_GT(floors, 0);
    EXPECT_GT(lit_floor, 0);
}

// Every lightmap sample of the world's faces of style 0: where it lies (solved from the
// face's texture axes and plane, as the compiler places it) and its grey value.
struct Luxel {
    float pos[3];
    float normal[3];
    int value;
};

std::vector<Luxel> Luxels(const BspView& v) {
    auto faces = v.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
    auto texinfo = v.Lump<bspfile::DTexinfo>(bspfile::LUMP_TEXINFO);
    auto planes = v.Lump<bspfile::DPlane>(bspfile::LUMP_PLANES);
    auto surfedges = v.Lump<int32_t>(bspfile::LUMP_SURFEDGES);
    auto edges = v.Lump<bspfile::DEdge>(bspfile::LUMP_EDGES);
    auto verts = v.Lump<bspfile::DVertex>(bspfile::LUMP_VERTEXES);
    auto light = v.Lump<uint8_t>(bspfile::LUMP_LIGHTING);
    std::vector<Luxel> out;
    for (const auto& f : faces) {
        if (f.lightofs < 0) continue;
        const auto& ti = texinfo[static_cast<size_t>(f.texinfo)];
        const auto& pl = planes[static_cast<size_t>(f.planenum)];
        float sign = f.side ? -1.0f : 1.0f;
        float n[3] = {pl.normal[0] * sign, pl.normal[1] * sign, pl.normal[2] * sign};
        float mins[2] = {1e9f, 1e9f};
        for (int e = 0; e < f.numedges; e++) {
            int se = surfedges[static_cast<size_t>(f.firstedge + e)];
            const auto& vx = verts[se >= 0 ? edges[static_cast<size_t>(se)].v[0] : edges[static_cast<size_t>(-se)].v[1]];
            for (int a = 0; a < 2; a++)
                mins[a] = std::min(mins[a], vx.point[0] * ti.vecs[a][0] + vx.point[1] * ti.vecs[a][1] +
                                                vx.point[2] * ti.vecs[a][2] + ti.vecs[a][3]);
        }
        int smax, tmax;
        FaceSamples(v, f, &smax, &tmax);
        // Rows: the two texture axes and the normal; solved by Cramer's rule.
        double m[3][3] = {{ti.vecs[0][0], ti.vecs[0][1], ti.vecs[0][2]},
                          {ti.vecs[1][0], ti.vecs[1][1], ti.vecs[1][2]},
                          {n[0], n[1], n[2]}};
        auto det = [](double a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        double d = det(m);
        if (std::fabs(d) < 1e-9) continue;
        for (int t = 0; t < tmax; t++)
            for (int s = 0; s < smax; s++) {
                double r[3] = {std::floor(mins[0] / 16) * 16 + s * 16 - ti.vecs[0][3],
                               std::floor(mins[1] / 16) * 16 + t * 16 - ti.vecs[1][3], pl.dist * sign};
                Luxel l;
                for (int k = 0; k < 3; k++) {
                    double mk[3][3];
                    std::memcpy(mk, m, sizeof m);
                    for (int row = 0; row < 3; row++) mk[row][k] = r[row];
                    l.pos[k] = static_cast<float>(det(mk) / d);
                    l.normal[k] = n[k];
                }
                l.value = light[static_cast<size_t>(f.lightofs + t * smax + s)];
                out.push_back(l);
            }
    }
    return out;
}

// The sun fixture's regions: the floor in the open, the floor under the roof, the
// -x wall in the open (the sun, straight down, grazes it), the roof's underside.
struct SunRegions {
    double open = 0, roofed = 0, wall = 0, underside = 0;
    int open_min = 255, roofed_max = 0;
    std::set<int> edge;  // values of the floor samples along the roof's edge, in between
};

SunRegions MeasureSun(const BspView& v) {
    SunRegions r;
    double sums[4] = {}, counts[4] = {};
    for (const Luxel& l : Luxels(v)) {
        float x = l.pos[0], y = l.pos[1], z = l.pos[2];
        if (std::fabs(x) > 129 || std::fabs(y) > 120) continue;  // the samples off the faces' corners
        float across = x + 3 * y;
        if (l.normal[2] > 0.99f && std::fabs(z) < 1 && std::fabs(x) < 120) {
            if (across < -64) {
                sums[0] += l.value, counts[0]++;
                r.open_min = std::min(r.open_min, l.value);
            } else if (across > 64) {
                sums[1] += l.value, counts[1]++;
                r.roofed_max = std::max(r.roofed_max, l.value);
            } else if (l.value > 4 && l.value < 196) {
                r.edge.insert(l.value);
            }
        } else if (l.normal[0] > 0.99f && std::fabs(x + 128) < 1 && y < -32 && z < 96) {
            sums[2] += l.value, counts[2]++;
        } else if (l.normal[2] < -0.99f && std::fabs(z - 160) < 1 && across > 64) {
            sums[3] += l.value, counts[3]++;
        }
    }
    EXPECT_GT(counts[0], 10);
    EXPECT_GT(counts[1], 10);
    EXPECT_GT(counts[2], 4);
    EXPECT_GT(counts[3], 4);
    r.open = sums[0] / std::max(1.0, counts[0]);
    r.roofed = sums[1] / std::max(1.0, counts[1]);
    r.wall = sums[2] / std::max(1.0, counts[2]);
    r.underside = sums[3] / std::max(1.0, counts[3]);
    return r;
}

// Sunlight, its soft and sampled edges, bounced light, the world's minimum and the sky's
// own light, read back from the lightmaps of one fixture.
TEST(BspCompiler, SunlightBouncesAndExtraSamples) {
    struct Case {
        const char* name;
        const char* options;
        const char* keys;  // more worldspawn keys
    };
    const Case cases[] = {
        {"plain", "", ""},
        {"extra", "-extra", ""},
        {"extra4", "-extra4", ""},
        {"bounce1", "-bounce 1", ""},
        {"bounce2", "-bounce 2", ""},
        {"minlight", "", "\"_minlight\" \"20\"\n"},
        {"blinding", "", "\"_minlight\" \"99999999999\"\n"},
        {"sky", "", "\"_sunlight2\" \"40\"\n"},
    };
    std::map<std::string, SunRegions> got;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = TempDir(std::string("sun-") + c.name);
        std::string text = ReadText(std::string(VRENK_BSP_MAPS) + "/sun.map");
        text.insert(text.find("\"_sunlight\""), c.keys);
        WriteBytes(dir + "/sun.map", std::vector<uint8_t>(text.begin(), text.end()));
        WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
        RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " " + c.options + " " + dir + "/sun.map");
        ASSERT_EQ(r.status, 0) << r.output;
        got[c.name] = MeasureSun(Load(dir + "/sun.bsp"));
    }
    const SunRegions &plain = got["plain"], &extra = got["extra"];
    // The sun reaches the open floor at full strength and nothing under the roof.
    EXPECT_NEAR(plain.open, 200, 2);
    EXPECT_GE(plain.open_min, 195);
    EXPECT_EQ(plain.roofed_max, 0);
    EXPECT_EQ(plain.wall, 0);
    EXPECT_EQ(plain.underside, 0);
    // The slanting edge: 4 points a sample step in quarters, 16 in sixteenths.
    EXPECT_LE(plain.edge.size(), 3u);
    EXPECT_GT(extra.edge.size(), 3u);
    EXPECT_GT(extra.edge.size(), plain.edge.size());
    EXPECT_GE(got["extra4"].edge.size(), extra.edge.size());
    EXPECT_NEAR(extra.open, 200, 2);
    EXPECT_EQ(extra.roofed_max, 0);
    // One bounce: the lit floor lights the wall and the roof's underside, not yet the
    // floor under the roof; the second bounce brings that from the underside.
    const SunRegions &b1 = got["bounce1"], &b2 = got["bounce2"];
    EXPECT_GT(b1.wall, 10);
    EXPECT_GT(b1.underside, 5);
    EXPECT_EQ(b1.roofed_max, 0);
    EXPECT_GT(b2.roofed, 1);
    EXPECT_GE(b2.wall, b1.wall);
    EXPECT_NEAR(b1.open, 200, 2);
    // The minimum lifts every dark sample to it and leaves lit ones alone.
    const SunRegions& ml = got["minlight"];
    EXPECT_NEAR(ml.roofed, 20, 0.01);
    EXPECT_NEAR(ml.wall, 20, 0.01);
    EXPECT_NEAR(ml.open, 200, 2);
    // A light far past what a byte holds is full bright, not wrapped round to black.
    const SunRegions& blinding = got["blinding"];
    EXPECT_EQ(blinding.roofed_max, 255);
    EXPECT_EQ(blinding.open_min, 255);
    EXPECT_EQ(blinding.wall, 255);
    // The sky's own light, on the open floor, under the roof beside the opening and on
    // the wall: each gets the part of the sky it sees, never more than all of it.
    const SunRegions& sky = got["sky"];
    EXPECT_GT(sky.open, plain.open + 3);
    EXPECT_LT(sky.open, plain.open + 40);
    EXPECT_GT(sky.roofed, 0.5);
    EXPECT_LT(sky.roofed, 40);
    EXPECT_GT(sky.wall, 1);
    EXPECT_LT(sky.wall, 40);
}

TEST(BspCompiler, LeakNamesTheEntityAndWritesAPointFile) {
    // By default the map is written with its outside (still status 1: it leaks);
    // -leaktest writes only the point file.
    struct Case {
        const char* options;
        int status;
        bool written;
    };
    for (const Case& c : {Case{"", 1, true}, Case{"-leaktest", 1, false}}) {
        SCOPED_TRACE(c.options);
        std::string dir = TempDir(std::string("leak") + c.options);
        RunResult r = Compile("leak", dir, c.options);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find("leaks"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("info_player_start"), std::string::npos) << r.output;
        EXPECT_EQ(std::filesystem::exists(dir + "/leak.bsp"), c.written);
        std::string pts = ReadText(dir + "/leak.pts");
        ASSERT_FALSE(pts.empty());
        // The path starts at the entity and runs out through the hole in the +x wall.
        float x, y, z, lastx = 0;
        int lines = 0;
        for (std::istringstream in(pts); in >> x >> y >> z; lines++) {
            if (lines == 0) {
                EXPECT_FLOAT_EQ(x, 0);
                EXPECT_FLOAT_EQ(z, 24);
            }
            lastx = x;
        }
        EXPECT_GT(lines, 4);
        EXPECT_GE(lastx, 128);
        if (!c.written) continue;
        // The outside is kept: the room the void reaches stays open, not filled solid.
        BspView v = Load(dir + "/leak.bsp");
        ExpectLayout(v, 29);
        bool start_open = false;
        for (const auto& l : v.Lump<bspfile::DLeaf>(bspfile::LUMP_LEAFS))
            if (l.contents == bspfile::CONTENTS_EMPTY && l.mins[0] <= 0 && l.maxs[0] >= 0 && l.mins[1] <= 0 &&
                l.maxs[1] >= 0 && l.mins[2] <= 24 && l.maxs[2] >= 24)
                start_open = true;
        EXPECT_TRUE(start_open);
    }
}

TEST(BspCompiler, MalformedMapTextNamesFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        int line;
        const char* words;
    };
    const Case cases[] = {
        {"unclosed", "{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n", 5,
         "end of file"},
        {"badnumber", "{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 0 x 0 ) ( 1 0 0 ) wall 0 0 0 1 1\n}\n}\n", 4,
         "number"},
        {"novalue", "{\n\"classname\" \"worldspawn\"\n\"wad\"\n}\n", 4, "value"},
        {"notworld", "{\n\"classname\" \"light\"\n}\n", 1, "worldspawn"},
        {"stray", "}\n", 1, "expected '{'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = TempDir(std::string("bad-") + c.name);
        std::string path = dir + "/" + c.name + ".map";
        WriteBytes(path, std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
        RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " " + path);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.words), std::string::npos) << r.output;
    }
}

TEST(BspCompiler, OutputDoesNotDependOnThreadsAndHonoursOutputPath) {
    std::string dir = TempDir("threads");
    ASSERT_EQ(Compile("vis", dir, "-threads 1 -o " + dir + "/one.bsp").status, 0);
    ASSERT_EQ(Compile("vis", dir, "-threads 4 -o " + dir + "/four.bsp").status, 0);
    EXPECT_EQ(ReadBytes(dir + "/one.bsp"), ReadBytes(dir + "/four.bsp"));
    EXPECT_EQ(ReadBytes(dir + "/one.lit"), ReadBytes(dir + "/four.lit"));
    // The new light too: the sun's width, the sky's light, extra samples and bounces.
    std::string text = ReadText(std::string(VRENK_BSP_MAPS) + "/sun.map");
    text.insert(text.find("\"_sunlight\""), "\"_sun_penumbra\" \"8\"\n\"_sunlight2\" \"40\"\n");
    WriteBytes(dir + "/sun.map", std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
    for (const char* threads : {"1", "4"}) {
        RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -extra -bounce 2 -threads " + threads + " -o " +
                                       dir + "/sun" + threads + ".bsp " + dir + "/sun.map");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(ReadBytes(dir + "/sun1.bsp"), ReadBytes(dir + "/sun4.bsp"));
    EXPECT_EQ(ReadBytes(dir + "/sun1.lit"), ReadBytes(dir + "/sun4.lit"));
    // Quick mode still writes visibility and light, just coarser.
    ASSERT_EQ(Compile("vis", dir, "-fast -o " + dir + "/fast.bsp").status, 0);
    BspView v = Load(dir + "/fast.bsp");
    EXPECT_GT(v.header.lumps[bspfile::LUMP_VISIBILITY].length, 0);
    EXPECT_GT(v.header.lumps[bspfile::LUMP_LIGHTING].length, 0);
}

// A big open room of detail pillars: the faces that merging joins across many leaves
// and subdividing then cuts up are each listed only by the leaves they lie in, so
// the map stays within the file's 65,535 mark-surfaces (listed by every leaf of the
// whole merged face, this one needed more).
// -bigmap writes the same map in the large format: the lumps without 16-bit
// fields byte for byte, the others field for field, and the same light file.
TEST(BspCompiler, TheLargeFormatHoldsTheSameRecords) {
    std::string dir = TempDir("bigmap");
    ASSERT_EQ(Compile("door", dir, "-o " + dir + "/small.bsp").status, 0);
    RunResult r = Compile("door", dir, "-bigmap -o " + dir + "/big.bsp");
    ASSERT_EQ(r.status, 0) << r.output;
    BspView a = Load(dir + "/small.bsp"), b = Load(dir + "/big.bsp");
    EXPECT_EQ(std::memcmp(&b.header.version, "VRB1", 4), 0);
    EXPECT_EQ(b.header.version, bspfile::kVersionBig);
    for (int l : {bspfile::LUMP_ENTITIES, bspfile::LUMP_PLANES, bspfile::LUMP_TEXTURES, bspfile::LUMP_VERTEXES,
                  bspfile::LUMP_VISIBILITY, bspfile::LUMP_TEXINFO, bspfile::LUMP_LIGHTING, bspfile::LUMP_SURFEDGES,
                  bspfile::LUMP_MODELS}) {
        SCOPED_TRACE(l);
        ASSERT_EQ(a.header.lumps[l].length, b.header.lumps[l].length);
        EXPECT_EQ(std::memcmp(a.bytes.data() + a.header.lumps[l].offset, b.bytes.data() + b.header.lumps[l].offset,
                              static_cast<size_t>(a.header.lumps[l].length)),
                  0);
    }
    auto nodes = a.Lump<bspfile::DNode>(bspfile::LUMP_NODES);
    auto big_nodes = b.Lump<bspfile::BigNode>(bspfile::LUMP_NODES);
    ASSERT_EQ(nodes.size(), big_nodes.size());
    ASSERT_FALSE(nodes.empty());
    for (size_t i = 0; i < nodes.size(); i++) {
        EXPECT_EQ(nodes[i].planenum, big_nodes[i].planenum);
        for (int k = 0; k < 2; k++) EXPECT_EQ(nodes[i].children[k], big_nodes[i].children[k]);
        for (int k = 0; k < 3; k++) EXPECT_EQ(nodes[i].mins[k], big_nodes[i].mins[k]);
        for (int k = 0; k < 3; k++) EXPECT_EQ(nodes[i].maxs[k], big_nodes[i].maxs[k]);
        EXPECT_EQ(nodes[i].firstface, big_nodes[i].firstface);
        EXPECT_EQ(nodes[i].numfaces, big_nodes[i].numfaces);
    }
    auto faces = a.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
    auto big_faces = b.Lump<bspfile::BigFace>(bspfile::LUMP_FACES);
    ASSERT_EQ(faces.size(), big_faces.size());
    for (size_t i = 0; i < faces.size(); i++) {
        EXPECT_EQ(faces[i].planenum, big_faces[i].planenum);
        EXPECT_EQ(faces[i].side, big_faces[i].side);
        EXPECT_EQ(faces[i].firstedge, big_faces[i].firstedge);
        EXPECT_EQ(faces[i].numedges, big_faces[i].numedges);
        EXPECT_EQ(faces[i].texinfo, big_faces[i].texinfo);
        EXPECT_EQ(std::memcmp(faces[i].styles, big_faces[i].styles, 4), 0);
        EXPECT_EQ(faces[i].lightofs, big_faces[i].lightofs);
    }
    auto clips = a.Lump<bspfile::DClipnode>(bspfile::LUMP_CLIPNODES);
    auto big_clips = b.Lump<bspfile::BigClipnode>(bspfile::LUMP_CLIPNODES);
    ASSERT_EQ(clips.size(), big_clips.size());
    for (size_t i = 0; i < clips.size(); i++) {
        EXPECT_EQ(clips[i].planenum, big_clips[i].planenum);
        for (int k = 0; k < 2; k++) EXPECT_EQ(clips[i].children[k], big_clips[i].children[k]);
    }
    auto leaves = a.Lump<bspfile::DLeaf>(bspfile::LUMP_LEAFS);
    auto big_leaves = b.Lump<bspfile::BigLeaf>(bspfile::LUMP_LEAFS);
    ASSERT_EQ(leaves.size(), big_leaves.size());
    for (size_t i = 0; i < leaves.size(); i++) {
        EXPECT_EQ(leaves[i].contents, big_leaves[i].contents);
        EXPECT_EQ(leaves[i].visofs, big_leaves[i].visofs);
        for (int k = 0; k < 3; k++) EXPECT_EQ(leaves[i].mins[k], big_leaves[i].mins[k]);
        EXPECT_EQ(leaves[i].firstmarksurface, big_leaves[i].firstmarksurface);
        EXPECT_EQ(leaves[i].nummarksurfaces, big_leaves[i].nummarksurfaces);
        EXPECT_EQ(std::memcmp(leaves[i].ambient_level, big_leaves[i].ambient_level, 4), 0);
    }
    auto marks = a.Lump<uint16_t>(bspfile::LUMP_MARKSURFACES);
    auto big_marks = b.Lump<uint32_t>(bspfile::LUMP_MARKSURFACES);
    ASSERT_EQ(marks.size(), big_marks.size());
    for (size_t i = 0; i < marks.size(); i++) EXPECT_EQ(marks[i], big_marks[i]);
    auto edges = a.Lump<bspfile::DEdge>(bspfile::LUMP_EDGES);
    auto big_edges = b.Lump<bspfile::BigEdge>(bspfile::LUMP_EDGES);
    ASSERT_EQ(edges.size(), big_edges.size());
    for (size_t i = 0; i < edges.size(); i++)
        for (int k = 0; k < 2; k++) EXPECT_EQ(edges[i].v[k], big_edges[i].v[k]);
    EXPECT_EQ(ReadBytes(dir + "/small.lit"), ReadBytes(dir + "/big.lit"));
}

// A maze with props has more clip nodes than version 29 holds: the compiler says
// which count overflowed and writes the large format, whose clip nodes are all
// there; -v30 has no large form and refuses the map naming the count.
TEST(BspCompiler, AMapBeyondVersion29IsWrittenInTheLargeFormat) {
    std::string dir = TempDir("maze");
    int brushes = 0;
    std::string map = RoomMazeMap(12, 12, true, &brushes);
    WriteBytes(dir + "/maze.map", std::vector<uint8_t>(map.begin(), map.end()));
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -novis -nolight " + dir + "/maze.map");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("clip nodes (version 29 holds 32767: 16-bit clip node children): writing the large format"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(" nodes (version 29 holds 32767: 16-bit node children)"), std::string::npos) << r.output;
    BspView v = Load(dir + "/maze.bsp");
    EXPECT_EQ(v.header.version, bspfile::kVersionBig);
    auto clips = v.Lump<bspfile::BigClipnode>(bspfile::LUMP_CLIPNODES);
    EXPECT_GT(clips.size(), 32767u);
    auto planes = v.Lump<bspfile::DPlane>(bspfile::LUMP_PLANES);
    size_t above = 0;
    for (const auto& c : clips) {
        ASSERT_LT(static_cast<size_t>(c.planenum), planes.size());
        for (int child : c.children) {
            ASSERT_LT(child, static_cast<int>(clips.size()));
            above += child > 32767;
        }
    }
    EXPECT_GT(above, 0u);  // children that 16 bits would have lost

    RunResult r30 = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -novis -nolight -v30 -o " + dir + "/maze30.bsp " +
                                     dir + "/maze.map");
    EXPECT_NE(r30.status, 0);
    EXPECT_NE(r30.output.find("clip nodes (version 29 holds 32767"), std::string::npos) << r30.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/maze30.bsp"));
}

// A big open room of detail pillars: the faces that merging joins across many leaves
// and subdividing then cuts up are each listed only by the leaves they lie in, so
// the map stays within the file's 65,535 mark-surfaces (listed by every leaf of the
// whole merged face, this one needed more).
TEST(BspCompiler, DetailPillarsInABigRoomStayWithinTheMarkSurfaces) {
    std::string dir = TempDir("detail");
    int brushes = 0;
    // A fixed seed gives the same pillar positions on every run. The room is 30 * 256 + 64 = 7744
    // units a side.
    std::string map = PillarGridMap({.count = 30, .spacing = 256, .width = 16, .height = 512, .detail = true,
                                     .tall = false, .seed = 7},
                                    &brushes);
    // 30 * 30 pillars and the six brushes of the room.
    EXPECT_EQ(brushes, 906);
    WriteBytes(dir + "/pillars.map", std::vector<uint8_t>(map.begin(), map.end()));
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), false));
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -novis -nolight " + dir + "/pillars.map");
    ASSERT_EQ(r.status, 0) << r.output;

    BspView v = Load(dir + "/pillars.bsp");
    auto leaves = v.Lump<bspfile::DLeaf>(bspfile::LUMP_LEAFS);
    auto marks = v.Lump<uint16_t>(bspfile::LUMP_MARKSURFACES);
    auto faces = v.Lump<bspfile::DFace>(bspfile::LUMP_FACES);
    auto surfedges = v.Lump<int32_t>(bspfile::LUMP_SURFEDGES);
    auto edges = v.Lump<bspfile::DEdge>(bspfile::LUMP_EDGES);
    auto verts = v.Lump<bspfile::DVertex>(bspfile::LUMP_VERTEXES);
    // Every face is listed, and only by leaves its corners' box reaches.
    std::vector<int> listed(faces.size(), 0);
    int strays = 0;
    for (const bspfile::DLeaf& l : leaves)
        for (int k = 0; k < l.nummarksurfaces; k++) {
            size_t fi = marks[static_cast<size_t>(l.firstmarksurface + k)];
            ASSERT_LT(fi, faces.size());
            listed[fi]++;
            const bspfile::DFace& f = faces[fi];
            // The face's bounding box, taken from its corners, is set against the leaf's box grown
            // by one unit each way. A gap on a single axis proves the two apart, and the break
            // counts such a listing once. Overlapping boxes don't prove that the face lies in the
            // leaf, so this catches only clear strays.
            float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
            for (int e = 0; e < f.numedges; e++) {
                int se = surfedges[static_cast<size_t>(f.firstedge + e)];
                const auto& p = verts[se >= 0 ? edges[static_cast<size_t>(se)].v[0] : edges[static_cast<size_t>(-se)].v[1]];
                for (int a = 0; a < 3; a++) {
                    lo[a] = std::min(lo[a], p.point[a]);
                    hi[a] = std::max(hi[a], p.point[a]);
                }
            }
            for (int a = 0; a < 3; a++)
                if (lo[a] > l.maxs[a] + 1 || hi[a] < l.mins[a] - 1) {
                    strays++;
                    break;
                }
        }
    EXPECT_EQ(strays, 0);
    for (size_t fi = 0; fi < faces.size(); fi++) EXPECT_GT(listed[fi], 0) << "face " << fi;
    // A face may be listed by several leaves, but on average by fewer than three. This bound grows
    // with the number of faces, so it notices needless listings well before the file's limit is
    // reached.
    EXPECT_LT(marks.size(), faces.size() * 3);
}

}  // namespace

#ifdef VRENK_GAME_MAPS_SOURCE
namespace {

// A map of the default game compiled from elsewhere with no -wadpath takes its
// textures, pixels and all, from the default game's archive.
TEST(BspCompiler, FindsTheDefaultTexturesWithoutAWadPath) {
    std::string dir = TempDir("default_textures");
    // Only the map is copied, with no archive beside it, so the textures have to be found
    // elsewhere.
    std::filesystem::copy_file(std::string(VRENK_GAME_MAPS_SOURCE) + "/dm1.map", dir + "/dm1.map");
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -fast -novis " + dir + "/dm1.map");
    ASSERT_EQ(r.status, 0) << r.output;
    // Checked apart from the status, so a message about a texture fails the test even when the
    // compile succeeds.
    EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
    BspView v = Load(dir + "/dm1.bsp");
    auto tex = v.Lump<uint8_t>(bspfile::LUMP_TEXTURES);
    int32_t count = 0, ofs = 0;
    std::memcpy(&count, tex.data(), 4);
    ASSERT_GT(count, 0);
    std::memcpy(&ofs, tex.data() + 4, 4);
    bspfile::DMiptexHeader mt;
    std::memcpy(&mt, tex.data() + ofs, sizeof mt);
    // An offset of 0 marks a texture stored by name alone, without its pixels.
    EXPECT_NE(mt.offsets[0], 0u) << "the pixels are embedded";
}

// The list of the default textures in the docs is what -textures makes of the
// archive the build wrote.
TEST(BspCompiler, TheDocsListTheDefaultTextures) {
    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -textures");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("| `sky"), std::string::npos) << r.output;
    std::string doc = ReadText(std::string(VRENK_GAME_MAPS_SOURCE) + "/../../docs/textures.md");
    size_t table = doc.find("| texture |");
    ASSERT_NE(table, std::string::npos);
    EXPECT_EQ(doc.substr(table), r.output) << "docs/textures.md is out of date: vrenk-bsp -textures prints the list";
}

// A texture in no archive is an error naming the file and the line of its
// first use, unless -allowmissing accepts it.
TEST(BspCompiler, AMissingTextureIsAnErrorAtItsLine) {
    std::string dir = TempDir("missing_texture");
    std::string text = ReadText(std::string(VRENK_GAME_MAPS_SOURCE) + "/dm1.map");
    // The first line starting with '(' is the first face of the first brush. The match begins at
    // the newline before it, which is why 1 is added wherever the line itself is meant.
    size_t first_brush = text.find("\n(");
    ASSERT_NE(first_brush, std::string::npos);
    size_t line_end = text.find('\n', first_brush + 1);
    std::string line = text.substr(first_brush + 1, line_end - first_brush - 1);
    // The brush line's texture is the word after its third point.
    size_t close = line.rfind(')');
    // In "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) wall 0 0 0 1 1" the last ')' is at 28, so the name runs
    // from 30 up to the space at 34. These positions are relative to the line and are shifted by
    // its start when the text is replaced.
    size_t name_start = line.find_first_not_of(' ', close + 1);
    size_t name_end = line.find(' ', name_start);
    text.replace(first_brush + 1 + name_start, name_end - name_start, "nosuchtexture");
    int line_number = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(first_brush) + 1, '\n'));
    WriteBytes(dir + "/broken.map", std::vector<uint8_t>(text.begin(), text.end()));

    RunResult r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -fast -novis " + dir + "/broken.map");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(dir + "/broken.map:" + std::to_string(line_number) + ": texture nosuchtexture not found"),
              std::string::npos)
        << r.output;
    // The same file is compiled again with only this option added, so the missing texture alone
    // accounts for the first failure.
    r = test_assets::Run(std::string(VRENK_BSP_TOOL) + " -fast -novis -allowmissing " + dir + "/broken.map");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
#endif
