// Model records and their loaders, apart from the renderer: the brush, alias and
// sprite records with their hulls, textures and surfaces, the registry that finds
// and loads them by name, and the hull trace through a clip tree. No GL: the
// server collides with these records, and the renderer turns the pixels a loader
// kept into textures when it draws (a dedicated server never does).
#pragma once

#include "common/common.h"
#include "sys/sys.h"

#include <cstdint>

struct Cvar;
struct Edict;

// ============================================================================
// Models: registry, brush models, alias models, sprites
// ============================================================================

constexpr int MAX_MOD_KNOWN = 512;
constexpr int MAX_MAP_HULLS = 4;
constexpr int MAX_LIGHTMAPS = 4;
// The large map format's version word: the bytes "VRB1". Its lumps are those of
// version 29 with 32-bit counts and indices and float bounds (docs/mapformat.md).
constexpr int BSP_VERSION_BIG = 0x31425256;
constexpr int MAX_MAP_LEAFS = 4095 * 8;  // what one visibility row of 4095 bytes can hold
constexpr int MOD_NAME = 256;            // bytes of a model name, terminator included
constexpr int MAX_SURFACE_SAMPLES = 18;  // lightmap samples a side of a lit surface
constexpr int MAX_SURFACE_EXTENT = (MAX_SURFACE_SAMPLES - 1) * 16;  // texels

enum ModelType { MOD_BRUSH = 0, MOD_SPRITE = 1, MOD_ALIAS = 2 };
enum AliasKind { ALIAS_MDL = 1, ALIAS_MD2 = 2 };

// Leaf and hull contents.
constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

// Surface flags set by the brush loader.
constexpr int SURF_PLANEBACK = 0x2;
constexpr int SURF_DRAWSKY = 0x4;
constexpr int SURF_DRAWTURB = 0x10;
constexpr int SURF_DRAWTILED = 0x20;
constexpr int SURF_UNDERWATER = 0x80;
constexpr int SURF_MIRROR = 0x8000;

constexpr int TEX_SPECIAL = 1;  // texture info flag: no lightmap, no extent limit

// Pixels a loader keeps for the texture manager, which turns them into GL textures
// when the renderer starts drawing (a dedicated server never uploads). `bytes` is 1
// for palette indices (255 transparent where `alpha`), 4 for RGBA. Texture numbers
// stay 0 until the upload.
struct ModelImage {
    const uint8_t* pixels;
    int width, height;
    int bytes;
    bool mipmap;
    bool alpha;
};

struct Texture {
    char name[16];
    int width, height;
    int gl_texturenum;
    int anim_total, anim_min, anim_max;  // in tenths of the animation cycle
    Texture* anim_next;
    Texture* alternate_anims;
    int reserved[4];
    int fullbright;  // mask texture number, -1 = none
    int has_alpha;
    int script;      // texture-script index, 0 = none
    int renderer[3];
    int map_pixels;  // sky textures and textures taken from the map's own pixels
    int waterfx, lava_fx, tele_fx, skylight, skyrain, skysnow, no_draw;
    int color[3];
    // Upload seam: the image and, with fullbright pixels, its mask (pixels below 224
    // turned to 255). `image.pixels` is null for the placeholder.
    ModelImage image;
    ModelImage fullbright_mask;
};

struct Edge {
    uint32_t v[2];
    uint32_t cached_edge_offset;  // renderer's word
};

struct TexInfo {
    float vecs[2][4];
    float mipadjust;
    Texture* texture;
    int flags;
};

struct GlPoly;

struct Surface {
    int visframe;
    Plane* plane;
    int flags;
    int firstedge;
    int numedges;
    int16_t texturemins[2];
    int16_t extents[2];
    int light_s, light_t;
    GlPoly* polys;
    Surface* texturechain;
    TexInfo* texinfo;
    int dlightframe;
    int lightmarkframe;
    int dlightbits;
    int lightmaptexturenum;
    uint8_t styles[MAX_LIGHTMAPS];
    int cached_light[MAX_LIGHTMAPS];
    bool cached_dlight;
    uint8_t* samples;  // RGB per sample, smax * tmax per style; null without light
};

// Nodes and leaves share their first fields so that a child can be either.
struct NodeBase {
    int contents;  // 0 for nodes, negative for leaves
    int visframe;
    float mins[3], maxs[3];
    struct Node* parent;
};

struct Node : NodeBase {
    Plane* plane;
    NodeBase* children[2];
    int firstsurface;
    int numsurfaces;
};

struct Leaf : NodeBase {
    uint8_t* compressed_vis;  // null when the leaf has no visibility data
    void* efrags;
    Surface** firstmarksurface;
    int nummarksurfaces;
    int key;
    uint8_t ambient_sound_level[4];
};

struct ClipNode {
    int planenum;
    int32_t children[2];  // >= 0 clip node, < 0 contents
};

struct Hull {
    ClipNode* clipnodes;
    Plane* planes;
    int firstclipnode;
    int lastclipnode;
    float clip_mins[3];
    float clip_maxs[3];
};

struct Submodel {
    float mins[3], maxs[3];
    float origin[3];
    int headnode[MAX_MAP_HULLS];
    int visleafs;
    int firstface, numfaces;
};

struct Model {
    char name[MOD_NAME];
    bool needs_load;
    int type;  // ModelType
    int numframes;
    int synctype;
    int flags;
    float mins[3], maxs[3];
    float radius;
    int effect_kind;
    bool is_fx_placeholder;

    // Alias properties set from the file name (MDL) or the kind (MD2).
    int alias_kind;  // AliasKind
    float glow_radius;
    float glow_color[3];
    int effect_glow_size;
    bool no_shadow;
    bool fullbright;
    bool mesh_drawn;

    // Brush data (level memory).
    int firstmodelsurface, nummodelsurfaces;
    int numsubmodels;
    Submodel* submodels;
    int numplanes;
    Plane* planes;
    int numleafs;  // visible leaves, leaf 0 not counted
    int numleaf_records;
    Leaf* leafs;
    int numvertexes;  // -1 marks a failed load
    vec3_t* vertexes;
    int numedges;
    Edge* edges;
    int numnodes;
    Node* nodes;
    int numtexinfo;
    TexInfo* texinfo;
    int numsurfaces;
    Surface* surfaces;
    int numsurfedges;
    int* surfedges;
    int numclipnodes;
    ClipNode* clipnodes;
    int nummarksurfaces;
    Surface** marksurfaces;
    Hull hulls[MAX_MAP_HULLS];
    int numtextures;
    Texture** textures;
    uint8_t* visdata;
    int visdata_size;
    uint8_t* lightdata;  // RGB
    int lightdata_size;
    char* entities;

    // Alias data in the cache; sprite data in level memory.
    CacheUser cache;
    struct SpriteModel* sprite;
};

// ---- alias models in the cache (MDL and MD2) ----

struct AliasFrameDesc {
    int firstpose;
    int numposes;
    float interval;
    uint8_t bboxmin[4], bboxmax[4];
    char name[16];
};

// The cache may move its blocks, so everything inside one is found by offset.
struct AliasSkin {
    int gl_texturenum[4];  // the four animation frames (a group's images repeated)
    int fullbright[4];     // mask texture numbers, 0 without fullbright pixels
    // Upload seam: offsets (from the AliasModel start) of the flood-filled 8-bit image
    // of each frame, skinwidth * skinheight bytes, and of its fullbright mask (0 = none).
    // Frame 0's image is also the copy used for player colour translation.
    int ofs_pixels[4];
    int ofs_mask[4];
    int group_count;  // images of a skin group, 0 for a single image
};

// One block in the cache; offsets are from the block start.
struct AliasModel {
    int kind;  // AliasKind
    // MDL header values
    float scale[3], scale_origin[3];
    float boundingradius;
    float eyeposition[3];
    int numskins, skinwidth, skinheight;
    int numverts, numtris, numframes;
    int synctype, flags;
    float size;
    int numposes;
    int poseverts;     // vertices per pose in command order
    int ofs_skins;     // AliasSkin[numskins]
    int ofs_frames;    // AliasFrameDesc[numframes]
    int ofs_commands;  // int32 list: count (+ strip / - fan), then per vertex float s, float t
    int numcommands;   // words of the list, the final 0 included
    int ofs_posedata;  // per pose, poseverts 4-byte vertices
    int ofs_vertindex; // model vertex index of each command vertex
    // MD2 sections copied from the file (offsets into this block)
    int md2_skinwidth, md2_skinheight;
    int md2_framesize;
    int md2_numst;
    int md2_ofs_skins;   // numskins * 64-byte names
    int md2_ofs_st;
    int md2_ofs_tris;
    int md2_ofs_frames;
    int md2_ofs_glcmds;
    int md2_numglcmds;
    int md2_skin_texnum[32];  // 0 until the texture manager loads the named images
    int skins_uploaded;       // the skins have their texture numbers (cleared by a cache reload)
};

// ---- sprites (level memory) ----

struct SpriteFrame {
    int width, height;
    float up, down, left, right;
    int gl_texturenum;
    ModelImage image;  // upload seam: 8-bit pixels, 255 transparent
};

struct SpriteGroup {
    int numframes;
    float* intervals;
    SpriteFrame** frames;
};

struct SpriteFrameDesc {
    bool is_group;
    SpriteFrame* frame;
    SpriteGroup* group;
};

struct SpriteModel {
    int type;
    int maxwidth, maxheight;
    int numframes;
    float beamlength;
    SpriteFrameDesc* frames;
};

// ---- registry and loaders ----

extern bool map_is_v30;  // the brush file most recently loaded was version 30
// The name a loader gives the memory it allocates for `model`: its base name.
const char* Mod_AllocationName(const Model* model);

void Mod_Startup();
// Forgets every model (their data lies in the memory block): until the next
// Mod_Startup the registry is empty.
void Mod_Stop();
Model* Mod_FindKnown(const char* name);
Model* Mod_NumForName(Model* model, bool crash);
Model* Mod_GetModel(const char* name, bool crash);
void* Mod_Extradata(Model* model);
void Mod_MarkAllForReload();
void Mod_TouchCache(const char* name);
Leaf* Mod_PointInLeaf(const float* point, Model* model);
const uint8_t* Mod_LeafVisibility(Leaf* leaf, Model* model);
int Mod_NumKnown();
Model* Mod_KnownAt(int index);
void Mod_PrintCache();  // the `mcache` command

// The format loaders, called by Mod_NumForName with the whole file image.
void Mod_LoadBrushModel(Model* model, const uint8_t* data, int size);
void Mod_LoadMdlModel(Model* model, const uint8_t* data, int size);
void Mod_LoadMd2Model(Model* model, const uint8_t* data, int size);
void Mod_LoadSpriteModel(Model* model, const uint8_t* data, int size);

// The texture standing in for those a map does not hold.
Texture* Mod_PlaceholderTexture();

// Cuts a sky or turbulent face of a loading brush model into polygons of at most
// `size` (+ 16) units a side along each axis, linked on the surface (level memory),
// with s and t in texel units without the offset. A face of more than 60 vertices, or
// one too large to cut, refuses the map (host error).
void R_SubdivideSurface(Model* model, Surface* surface, float size);

// The built-in placeholder image used for "progs/fx_" names.
const uint8_t* Mod_PlaceholderImage(int* size);

constexpr int GLPOLY_VERTEX_FLOATS = 7;  // x, y, z, texture s, t, lightmap s, t

// One polygon of a surface. Lit surfaces get one at lightmap build; sky and
// turbulent surfaces get their cut pieces from the subdivision. The vertex array
// runs past the declared four (the record is allocated for numverts).
struct GlPoly {
    GlPoly* next;    // next polygon of the same surface
    GlPoly* chain;   // the renderer's per-frame lists
    int numverts;
    int flags;       // the surface's flags
    float verts[4][GLPOLY_VERTEX_FLOATS];
};

// ============================================================================
// Hull trace
// ============================================================================

// The result of a trace of a box through the world or an entity.
struct Trace {
    bool all_solid;    // the whole move was inside solid
    bool start_solid;  // the start point was inside solid
    bool in_open;      // an empty leaf was crossed
    bool in_water;     // a leaf neither empty nor solid was crossed
    bool in_sky;       // a sky leaf was reached
    float fraction;    // part of the move completed, 0..1
    vec3_t end_pos;    // where the box stopped
    vec3_t plane_normal;  // the plane hit, facing the mover
    float plane_dist;
    int reserved;
    Edict* entity;     // what was hit; the world when nothing else
};

// Contents of the point in a hull's clip tree from node `num`.
int SV_HullPointContents(const Hull* hull, int num, const float* p);
// Traces the segment p1 to p2 (fractions p1f to p2f of the whole move) through
// the clip tree from node `num`; false when it stopped in this branch.
bool SV_RecursiveHullCheck(const Hull* hull, int num, float p1f, float p2f, const float* p1, const float* p2,
                           Trace* trace);
