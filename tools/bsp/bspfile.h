// On-disk layout of the map file (versions 29 and 30 and the large format), the coloured light file and the
// texture archives, as the map compiler writes and reads them. Pure format: no behaviour.
// Tests include this header to inspect compiled maps byte for byte.
#pragma once

#include <cstdint>

namespace bspfile {

constexpr int32_t kVersion29 = 29;
constexpr int32_t kVersion30 = 30;
// The large format: version 29's lumps with 32-bit counts and indices and float
// bounds in the node, face, clip node, leaf, mark-surface and edge records
// below (docs/mapformat.md). The version word is the bytes "VRB1".
constexpr int32_t kVersionBig = 0x31425256;

enum Lump : int {
    LUMP_ENTITIES = 0,
    LUMP_PLANES,
    LUMP_TEXTURES,
    LUMP_VERTEXES,
    LUMP_VISIBILITY,
    LUMP_NODES,
    LUMP_TEXINFO,
    LUMP_FACES,
    LUMP_LIGHTING,
    LUMP_CLIPNODES,
    LUMP_LEAFS,
    LUMP_MARKSURFACES,
    LUMP_EDGES,
    LUMP_SURFEDGES,
    LUMP_MODELS,
    NUM_LUMPS
};

struct LumpDesc {
    int32_t offset;
    int32_t length;
};

struct Header {
    int32_t version;
    LumpDesc lumps[NUM_LUMPS];
};
static_assert(sizeof(Header) == 124);

struct DPlane {
    float normal[3];
    float dist;
    int32_t type;  // 0..2 axial on x, y, z; 3..5 non-axial, nearest x, y, z
};
static_assert(sizeof(DPlane) == 20);

struct DMiptexHeader {
    char name[16];
    uint32_t width, height;
    uint32_t offsets[4];  // from the miptex start; 0 = no pixels in the map
};
static_assert(sizeof(DMiptexHeader) == 40);

struct DVertex {
    float point[3];
};
static_assert(sizeof(DVertex) == 12);

struct DNode {
    int32_t planenum;
    int16_t children[2];  // >= 0 node, < 0 leaf -1 - child
    int16_t mins[3], maxs[3];
    uint16_t firstface, numfaces;
};
static_assert(sizeof(DNode) == 24);

constexpr int32_t TEX_SPECIAL = 1;  // sky and liquids: no lightmap, no extent limit

struct DTexinfo {
    float vecs[2][4];
    int32_t miptex;
    int32_t flags;
};
static_assert(sizeof(DTexinfo) == 40);

constexpr int kMaxLightmaps = 4;

struct DFace {
    uint16_t planenum;
    uint16_t side;
    int32_t firstedge;
    int16_t numedges;
    int16_t texinfo;
    uint8_t styles[kMaxLightmaps];
    int32_t lightofs;
};
static_assert(sizeof(DFace) == 20);

struct DClipnode {
    int32_t planenum;
    int16_t children[2];  // >= 0 clip node, < 0 contents
};
static_assert(sizeof(DClipnode) == 8);

enum Ambient : int { AMBIENT_WATER = 0, AMBIENT_SKY, AMBIENT_SLIME, AMBIENT_LAVA, NUM_AMBIENTS };

struct DLeaf {
    int32_t contents;
    int32_t visofs;
    int16_t mins[3], maxs[3];
    uint16_t firstmarksurface, nummarksurfaces;
    uint8_t ambient_level[NUM_AMBIENTS];
};
static_assert(sizeof(DLeaf) == 28);

struct DEdge {
    uint16_t v[2];
};
static_assert(sizeof(DEdge) == 4);

constexpr int kMaxHulls = 4;

struct DModel {
    float mins[3], maxs[3];
    float origin[3];
    int32_t headnode[kMaxHulls];
    int32_t visleafs;
    int32_t firstface, numfaces;
};
static_assert(sizeof(DModel) == 64);

// The large format's records.
struct BigNode {
    int32_t planenum;
    int32_t children[2];  // >= 0 node, < 0 leaf -1 - child
    float mins[3], maxs[3];
    uint32_t firstface, numfaces;
};
static_assert(sizeof(BigNode) == 44);

struct BigFace {
    int32_t planenum;
    int32_t side;
    int32_t firstedge;
    int32_t numedges;
    int32_t texinfo;
    uint8_t styles[kMaxLightmaps];
    int32_t lightofs;
};
static_assert(sizeof(BigFace) == 28);

struct BigClipnode {
    int32_t planenum;
    int32_t children[2];  // >= 0 clip node, < 0 contents
};
static_assert(sizeof(BigClipnode) == 12);

struct BigLeaf {
    int32_t contents;
    int32_t visofs;
    float mins[3], maxs[3];
    uint32_t firstmarksurface, nummarksurfaces;
    uint8_t ambient_level[NUM_AMBIENTS];
};
static_assert(sizeof(BigLeaf) == 44);

struct BigEdge {
    uint32_t v[2];
};
static_assert(sizeof(BigEdge) == 8);

// Leaf and hull contents.
constexpr int32_t CONTENTS_EMPTY = -1;
constexpr int32_t CONTENTS_SOLID = -2;
constexpr int32_t CONTENTS_WATER = -3;
constexpr int32_t CONTENTS_SLIME = -4;
constexpr int32_t CONTENTS_LAVA = -5;
constexpr int32_t CONTENTS_SKY = -6;

// Clip hull boxes per version: hull 1 player, 2 large monster, 3 crouching / small.
struct HullBox {
    float mins[3], maxs[3];
};
constexpr HullBox kHulls29[kMaxHulls] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -24}, {16, 16, 32}},
    {{-32, -32, -24}, {32, 32, 64}},
    {{-16, -16, -24}, {16, 16, 32}},
};
constexpr HullBox kHulls30[kMaxHulls] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -36}, {16, 16, 36}},
    {{-32, -32, -32}, {32, 32, 32}},
    {{-16, -16, -18}, {16, 16, 18}},
};

// Coloured light file beside a version 29 map: "VLIT", version 1, then RGB per lump byte.
constexpr char kLitIdent[4] = {'V', 'L', 'I', 'T'};
constexpr int32_t kLitVersion = 1;

// Texture archives.
struct WadHeader {
    char ident[4];  // "WAD2" or "WAD3"
    int32_t numlumps;
    int32_t infotableofs;
};
static_assert(sizeof(WadHeader) == 12);

struct WadLumpInfo {
    int32_t filepos;
    int32_t disksize;
    int32_t size;
    uint8_t type;
    uint8_t compression;
    uint8_t pad[2];
    char name[16];
};
static_assert(sizeof(WadLumpInfo) == 32);

constexpr uint8_t kWadTypeMiptex2 = 0x44;  // 'D': a WAD2 texture
constexpr uint8_t kWadTypeMiptex3 = 0x43;  // 'C': a WAD3 texture with its palette

}  // namespace bspfile
