// Internal interface of the map compiler: geometry types, the plane table, brushes, the
// tree with its portals, faces, and the phases (parse, tree, portals, faces, hulls, vis,
// light, write). Each phase lives in its own .cpp; main.cpp runs them in order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bspfile.h"

namespace bsp {

// ---- vectors ----

struct Vec3 {
    double x = 0, y = 0, z = 0;
    double &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Normalize(Vec3 a) {
    double l = Length(a);
    return l > 0 ? a * (1.0 / l) : a;
}

constexpr double kOnEpsilon = 0.1;      // points this close to a plane are on it
constexpr double kWorldExtent = 65536;  // half size of the base winding of a plane
constexpr double kMapLimit = 32767;     // coordinates beyond this do not fit the file

// ---- planes ----

struct Plane {
    Vec3 normal;
    double dist = 0;
    int type = 0;  // 0..2 axial x, y, z; 3..5 non-axial, nearest axis
};

// Planes are kept in pairs: even index = canonical orientation (axial planes face +axis,
// others have their largest component positive), odd index = the same plane flipped.
int FindPlane(Vec3 normal, double dist);
const Plane &GetPlane(int planenum);
int NumPlanes();
void ResetPlanes();

// ---- windings ----

using Winding = std::vector<Vec3>;
Winding BaseWinding(const Plane &p);
// Keeps the part in front of (normal, dist) + epsilon side; empty when nothing is left.
Winding ClipWinding(const Winding &w, Vec3 normal, double dist, double epsilon = kOnEpsilon);
void SplitWinding(const Winding &w, Vec3 normal, double dist, double epsilon, Winding &front,
                  Winding &back);
double WindingArea(const Winding &w);
Vec3 WindingCenter(const Winding &w);
// -1 entirely behind, 1 entirely in front, 0 on the plane, 2 crossing.
int WindingSide(const Winding &w, Vec3 normal, double dist, double epsilon = kOnEpsilon);

// ---- map text ----

struct TexInfo {
    float vecs[2][4];
    int miptex;
    int flags;
    bool operator<(const TexInfo &o) const;
};

struct MapSide {
    int planenum;
    int texinfo;
    std::string texture;
    int line;
};

struct MapBrush {
    std::vector<MapSide> sides;
    int contents;  // bspfile::CONTENTS_*, or kContentsClip
    int line;
    int entity;
    bool detail = false;  // from a func_detail: splits leaves but never separates clusters
};

constexpr int kContentsClip = -100;  // solid in the clip hulls, absent from the point hull

struct Entity {
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<MapBrush> brushes;
    int line = 0;
    Vec3 origin;
    bool has_origin = false;
    int model = -1;  // submodel number for brush entities, 0 for the world
    const char *Value(const char *key) const;
    void Set(const char *key, const std::string &value);
};

struct MapData {
    std::vector<Entity> entities;
    std::vector<TexInfo> texinfos;
    std::vector<std::string> textures;  // miptex index -> name
};

struct ParseError {
    std::string message;  // "file:line: text"
};

// Parses map text; throws ParseError.
void ParseMap(const std::string &filename, const std::string &text, MapData &map);
int ContentsForTexture(const std::string &name);

// ---- brushes ----

struct Side {
    int planenum;
    int texinfo;  // -1 for bevels and split planes
    Winding w;
    bool bevel = false;
    bool onnode = false;  // already used as a splitter on the way down the tree
};

struct Brush {
    std::vector<Side> sides;
    int contents;
    Vec3 mins, maxs;
    const MapBrush *source = nullptr;
    const Brush *orig = nullptr;  // for fragments: the whole brush they came from
    bool detail = false;
};

// Builds windings and bounds; false when the brush encloses no volume.
bool CreateBrushWindings(Brush &b);
// Brushes of one model for one hull; hull boxes grow brushes (with bevel planes).
std::vector<std::unique_ptr<Brush>> MakeHullBrushes(const Entity &e, int hull,
                                                    const bspfile::HullBox &box);

// ---- tree ----

struct Portal;
class Progress;

struct Node {
    int planenum = -1;  // canonical (even) plane for nodes; -1 for leaves
    Node *children[2] = {nullptr, nullptr};
    Node *parent = nullptr;
    Vec3 mins, maxs;
    // leaves
    int contents = bspfile::CONTENTS_EMPTY;
    std::vector<const Brush *> brushes;  // original brushes whose fragments are here
    Portal *portals = nullptr;
    bool outside = false;  // reached by the flood from the void
    int occupied = 0;      // 1 + entity number when a point entity is in the leaf
    int flood_dist = 0;
    Portal *flood_from = nullptr;
    int leafnum = -1;  // output leaf index (0 = the shared solid leaf)
    int visleaf = -1;  // index among the visible leaves (output leaf - 1)
    std::vector<int> markfaces;
    // nodes
    int nodenum = -1;
    std::vector<int> faces;
    bool is_outside_node = false;
    // Visibility clusters: the subtree below a cluster root was split by detail brushes
    // only, so all its leaves share one visible set.
    bool cluster_root = false;
    Node *cluster = nullptr;  // the cluster root above (or equal to) this node, if any
};

// A portal between two clusters, kept before detail splitting cut it into pieces.
struct ClusterPortal {
    Plane plane;  // faces nodes[0]
    Node *nodes[2];
    Winding w;
};

struct Portal {
    Plane plane;  // faces nodes[0]
    Node *onnode = nullptr;
    Node *nodes[2] = {nullptr, nullptr};
    Portal *next[2] = {nullptr, nullptr};
    Winding w;
};

struct Tree {
    std::vector<std::unique_ptr<Node>> node_store;
    std::vector<std::unique_ptr<Portal>> portal_store;
    std::vector<std::unique_ptr<Brush>> brushes;
    Node *head = nullptr;
    Node outside_node;
    std::vector<ClusterPortal> cluster_portals;
    Vec3 mins, maxs;
    Node *NewNode();
    Portal *NewPortal();
};

// Builds a tree whose leaves are convex regions either inside brushes or in open space;
// tells `progress` `units` as it goes (each leaf its share, by fragments, of the whole).
void BuildTree(Tree &tree, int hull, Progress *progress = nullptr, size_t units = 0);
void MakeTreePortals(Tree &tree);
Node *PointInLeaf(Node *head, Vec3 p);
// Floods from the void; returns the entity number of a leaking entity or -1.
int FloodOutside(Tree &tree, const MapData &map, bool sky_seals, std::vector<Vec3> *leak_path);
void FillOutside(Tree &tree);  // makes the flooded leaves solid
void PruneTree(Tree &tree, bool keep_visible_leaves);

// ---- faces ----

struct Face {
    int planenum;  // canonical plane
    int side;      // 1: the face uses the back of its plane
    int texinfo;
    int contents[2];  // [0] the side the face is seen from, [1] behind it
    Winding w;
    Node *node = nullptr;
    std::vector<Node *> leaves;  // leaves whose mark-surfaces list it
    std::vector<Winding> leaf_parts;  // while merging: the part of the face in each of `leaves`
    // output
    int firstedge = 0, numedges = 0;
    uint8_t styles[4] = {255, 255, 255, 255};
    int lightofs = -1;
    int texmins[2] = {0, 0}, extents[2] = {0, 0};
};

struct FaceSet {
    std::vector<Face> faces;
};

struct Options;
void MakeFaces(Tree &tree, const MapData &map, FaceSet &out, const Options &opt);
// Adds the corners of neighbouring faces that lie on a face's edges.
void FixTJunctions(std::vector<Face> &faces, const MapData &map);

// ---- output assembly ----

// The records are held in the large format's widths; WriteBsp narrows them to
// version 29 or 30 when `big` is false (Version29Overflows tells whether they fit).
struct BspData {
    int version = bspfile::kVersion29;  // 29 or 30: texture, light and hull rules
    bool big = false;                   // written in the large format (version 29's rules)
    std::string entities;
    std::vector<bspfile::DPlane> planes;
    std::vector<uint8_t> textures;
    std::vector<bspfile::DVertex> vertices;
    std::vector<uint8_t> visibility;
    std::vector<bspfile::BigNode> nodes;
    std::vector<bspfile::DTexinfo> texinfos;
    std::vector<bspfile::BigFace> faces;
    std::vector<uint8_t> lighting;  // grey (v29) or RGB (v30)
    std::vector<uint8_t> lit_rgb;   // RGB per grey byte, for the .lit file (v29)
    std::vector<bspfile::BigClipnode> clipnodes;
    std::vector<bspfile::BigLeaf> leaves;
    std::vector<uint32_t> marksurfaces;
    std::vector<bspfile::BigEdge> edges;
    std::vector<int32_t> surfedges;
    std::vector<bspfile::DModel> models;
};

// Per-model compiled data kept for lighting and vis.
struct CompiledModel {
    Tree tree0;              // point hull
    std::vector<Face> faces; // in output order
    int firstface = 0;
};

struct Emitter {
    BspData &bsp;
    std::map<std::pair<int64_t, std::pair<int64_t, int64_t>>, int> vertex_index;
    std::map<std::pair<int, int>, int> edge_index;  // (v1, v2) -> edge used forward once
    std::vector<bool> edge_back_used;
    std::vector<int> planemap;  // internal canonical plane -> output plane
};

int EmitPlane(Emitter &em, int planenum);
void EmitModel(Emitter &em, CompiledModel &cm, Tree *clip[4], int model_index,
               const Entity &e);
void EmitClipHull(Emitter &em, Tree &tree, int32_t &headnode);
void FinishLeafMarks(Emitter &em, CompiledModel &cm);

// ---- texture archives ----

struct WadTexture {
    std::vector<uint8_t> data;  // the lump as stored: miptex header, mips, [palette]
    bool wad3 = false;
};

struct WadSet {
    std::map<std::string, WadTexture> textures;  // lower-case name -> texture
};
// Loads the named archives (the "wad" key list) from the search paths; warnings go to stderr.
std::unique_ptr<WadSet> LoadWads(const std::vector<std::string> &names,
                                 const std::vector<std::string> &search,
                                 std::vector<std::string> &loaded);
// Textures found in no archive are errors naming the map file and the line of
// their first use (returned as the count), or warnings with `allow_missing`.
int BuildTextureLump(const MapData &map, WadSet *wads, int version, bool embed,
                     std::vector<uint8_t> &lump, std::vector<std::pair<int, int>> &sizes,
                     const std::string &map_file, bool allow_missing);

// ---- visibility and light ----

struct Options {
    std::string map_path;
    std::string out_path;
    std::vector<std::string> wad_paths;
    int version = bspfile::kVersion29;
    bool fast = false;
    bool bigmap = false;  // -bigmap: the large format even when version 29 would hold the map
    bool novis = false;
    bool nolight = false;
    bool leaktest = false;  // a leaking map is not written
    bool noembed = false;
    bool allow_missing = false;  // a texture found in no archive is a warning, not an error
    int extra = 0;               // light samples: 0 default, 1 -extra (4 x 4), 2 -extra4 (8 x 8)
    int bounce = 0;              // bounces of diffuse light
    int threads = 4;
    bool verbose = false;
};

// Computes the world's potentially visible sets and leaf ambients into bsp.
void ComputeVis(CompiledModel &world, BspData &bsp, const Options &opt);
// Computes light for every face of every model into bsp (lighting, lit_rgb, styles).
void ComputeLight(std::vector<CompiledModel *> &models, MapData &map, BspData &bsp,
                  const Options &opt);

// Each count or index of the records that version 29 cannot hold, as a line
// naming it with its figure and the limit; empty when the map fits.
std::vector<std::string> Version29Overflows(const BspData &bsp);
void WriteBsp(const std::string &path, const BspData &bsp);
void WriteLit(const std::string &path, const BspData &bsp);

// ---- progress ----

// A long stage's progress, told as the work goes (see progress.cpp). Add may be called
// from any thread; the line is cleared when the stage ends.
class Progress {
public:
    Progress(const char *stage, size_t total, const char *unit);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void Add(size_t n);
    void Done();  // clears the line; nothing more is told

private:
    const char *stage_, *unit_;
    size_t total_;
    double start_;
    std::atomic<size_t> done_{0};
    std::atomic<double> next_{0};   // terminal: when the line may be drawn again
    std::atomic<int> next_tenth_{1}; // other output: the next tenth to report
    std::mutex mutex_;
    bool drawn_ = false;
};

// ---- messages ----

void Warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern bool g_verbose;
void Verbose(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bsp
