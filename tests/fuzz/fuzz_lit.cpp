// Fuzz target: any bytes as the coloured light file of a small valid version 29 map,
// which is then loaded (the light data must stay inside what the file holds).
#include "fuzz_bsp_env.h"

#include <cstdio>
#include <vector>

namespace {

// Appends the raw bytes at the end, with no alignment padding between records.
void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// One lit triangle (0,0,0) (16,0,0) (0,16,0) on the plane z = 0 with 2 x 2 samples, above
// a solid leaf; every other lump minimal.
std::vector<uint8_t> TinyMap() {
    std::vector<std::vector<uint8_t>> lumps(15);
    // Takes the size from the value's own type, so each local struct must match its on-disk record
    // byte for byte; the fields are ordered so that no padding arises.
    auto add = [&](int l, auto value) { Put(lumps[static_cast<size_t>(l)], &value, sizeof value); };
    struct DPlane { float n[3]; float d; int32_t type; };
    add(1, DPlane{{0, 0, 1}, 0, 2});
    struct V { float p[3]; };
    add(3, V{{0, 0, 0}});
    add(3, V{{16, 0, 0}});
    add(3, V{{0, 16, 0}});
    struct DNode { int32_t plane; int16_t children[2]; int16_t mins[3], maxs[3]; uint16_t first, count; };
    // A negative child c names leaf -1 - c: the front, -2, is leaf 1 (empty) and the back, -1, is
    // leaf 0 (solid).
    add(5, DNode{0, {-2, -1}, {0, 0, 0}, {16, 16, 0}, 0, 1});
    struct DTexinfo { float vecs[2][4]; int32_t miptex, flags; };
    add(6, DTexinfo{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0});
    struct DFace { uint16_t plane, side; int32_t firstedge; int16_t numedges, texinfo; uint8_t styles[4]; int32_t lightofs; };
    // Style 0 is the only one in use, as 255 ends the list, so the face needs one set of 2 x 2
    // samples.
    add(7, DFace{0, 0, 0, 3, 0, {0, 255, 255, 255}, 0});
    for (uint8_t b : {40, 80, 120, 160}) lumps[8].push_back(b);
    struct DLeaf { int32_t contents, visofs; int16_t mins[3], maxs[3]; uint16_t first, count; uint8_t amb[4]; };
    add(10, DLeaf{-2, -1, {0, 0, 0}, {0, 0, 0}, 0, 0, {0, 0, 0, 0}});
    add(10, DLeaf{-1, -1, {0, 0, 0}, {16, 16, 16}, 0, 1, {0, 0, 0, 0}});
    add(11, uint16_t{0});
    struct DEdge { uint16_t v[2]; };
    // Edge 0 is a placeholder: the sign of an edge reference gives its direction, and 0 has none.
    add(12, DEdge{{0, 0}});
    add(12, DEdge{{0, 1}});
    add(12, DEdge{{1, 2}});
    add(12, DEdge{{2, 0}});
    for (int32_t e : {1, 2, 3}) add(13, e);
    struct DModel { float mins[3], maxs[3], origin[3]; int32_t head[4]; int32_t visleafs, first, count; };
    add(14, DModel{{0, 0, 0}, {16, 16, 0}, {0, 0, 0}, {0, -1, -1, -1}, 1, 0, 1});
    std::vector<uint8_t> out(4 + 15 * 8, 0);
    int32_t version = 29;
    std::memcpy(out.data(), &version, 4);
    for (int l = 0; l < 15; l++) {
        // The offset is read before the lump is appended. The header takes 4 + 15 * 8 = 124 bytes,
        // so the plane lump starts at 124 and, being 20 bytes long, puts the vertices at 144.
        int32_t ofs = static_cast<int32_t>(out.size()), len = static_cast<int32_t>(lumps[static_cast<size_t>(l)].size());
        std::memcpy(out.data() + 4 + l * 8, &ofs, 4);
        std::memcpy(out.data() + 8 + l * 8, &len, 4);
        out.insert(out.end(), lumps[static_cast<size_t>(l)].begin(), lumps[static_cast<size_t>(l)].end());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> map = TinyMap();
    std::string path = fuzz_models::GameDir() + "/zk1/maps/lit.lit";
    // Opening with "wb" empties the file, so no tail of a longer earlier input remains. It must be
    // closed before the load for the bytes to be on disk.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    fuzz_models::LoadOnce("maps/lit.bsp", map.data(), map.size(), [](Model* m, const uint8_t* d, int n) {
        Mod_LoadBrushModel(m, d, n);
        if (!m->surfaces || !m->surfaces[0].samples) return;
        // The samples of the one face must lie inside the light data.
        const uint8_t* s = m->surfaces[0].samples;
        // 2 x 2 samples of 3 colour bytes in one style make 12 bytes.
        if (s < m->lightdata || s + 12 > m->lightdata + m->lightdata_size) __builtin_trap();
    });
    return 0;
}
