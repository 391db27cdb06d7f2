// Turns compiled trees and faces into the file's records (planes, vertices, edges, faces,
// nodes, leaves, mark-surfaces, clip nodes, models) and writes the map file and the
// coloured light file. Leaf 0 is the one solid leaf that every solid child points at.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "bsp.h"

namespace bsp {

namespace {

// The cast drops the fraction toward zero and is undefined for a float outside the 16-bit range,
// so both ends are clamped first: 40000 gives 32767, and -10.7 gives -10. Callers that need a box
// to stay enclosing must round outward beforehand, as EmitModel does.
int16_t ClampShort(float v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return (int16_t)v;
}

// Welds points by rounding each coordinate to the nearest 1/64 unit and using the result as the
// key. With x = 10.0 and x = 10.005 both round to 640 and share a vertex, while 10.01 rounds to
// 641 and gets its own. The first point seen under a key supplies the stored position, so the
// order of faces can shift later ones slightly.
int EmitVertex(Emitter &em, const Vec3 &p) {
    auto key = std::make_pair((int64_t)std::llround(p.x * 64),
                              std::make_pair((int64_t)std::llround(p.y * 64), (int64_t)std::llround(p.z * 64)));
    auto it = em.vertex_index.find(key);
    if (it != em.vertex_index.end()) return it->second;
    bspfile::DVertex v;
    v.point[0] = (float)p.x;
    v.point[1] = (float)p.y;
    v.point[2] = (float)p.z;
    int index = (int)em.bsp.vertices.size();
    em.bsp.vertices.push_back(v);
    em.vertex_index.emplace(key, index);
    return index;
}

// Returns a signed edge number: positive means walk the edge from v1 to v2, negative means walk a
// stored edge from its second vertex to its first. If one face stores 5 to 9 as edge 1, a
// neighbour asking for 9 to 5 gets -1. A third face asking for 9 to 5 gets a new edge, because
// each stored edge is lent out backwards only once.
int EmitEdge(Emitter &em, int v1, int v2) {
    auto back = em.edge_index.find({v2, v1});
    if (back != em.edge_index.end() && !em.edge_back_used[(size_t)back->second]) {
        em.edge_back_used[(size_t)back->second] = true;
        return -back->second;
    }
    if (em.bsp.edges.empty()) {
        em.bsp.edges.push_back({{0, 0}});  // edge 0 cannot be used backwards
        em.edge_back_used.push_back(true);
    }
    int index = (int)em.bsp.edges.size();
    em.bsp.edges.push_back({{(uint32_t)v1, (uint32_t)v2}});
    // This list runs parallel to the edge array and is indexed by edge number, so the two must
    // grow together.
    em.edge_back_used.push_back(false);
    em.edge_index[{v1, v2}] = index;
    return index;
}

// Assigns final numbers in a preorder walk without writing records. Numbers start at the current
// array sizes, so the caller must append the collected nodes and leaves in this same order, with
// nothing else added to those arrays in between. Solid leaves take number 0 and are not collected.
void NumberLeaves(Node *n, Emitter &em, std::vector<Node *> &leaves, std::vector<Node *> &nodes) {
    if (n->planenum < 0) {
        if (n->contents == bspfile::CONTENTS_SOLID) {
            n->leafnum = 0;
        } else {
            n->leafnum = (int)(em.bsp.leaves.size() + leaves.size());
            leaves.push_back(n);
        }
        return;
    }
    n->nodenum = (int)(em.bsp.nodes.size() + nodes.size());
    nodes.push_back(n);
    NumberLeaves(n->children[0], em, leaves, nodes);
    NumberLeaves(n->children[1], em, leaves, nodes);
}

// Packs both kinds of child into one signed number: node 5 stays 5, leaf 0 becomes -1 and leaf 5
// becomes -6. The extra -1 keeps leaf 0 distinct from node 0. NumberLeaves must have run first.
int ChildRef(const Node *c) { return c->planenum >= 0 ? c->nodenum : -1 - c->leafnum; }

// A leaf takes no record here: its contents value is returned and stored directly in the parent's
// child slot, where a split node would put its index.
int EmitClipR(Emitter &em, Node *n) {
    if (n->planenum < 0) return n->contents;
    int index = (int)em.bsp.clipnodes.size();
    // The slot is reserved before the recursion so that a parent's index comes before those of its
    // children.
    em.bsp.clipnodes.push_back({});
    int c0 = EmitClipR(em, n->children[0]);
    int c1 = EmitClipR(em, n->children[1]);
    // Take this reference only after both recursive calls, since their push_back may reallocate
    // the array and leave an earlier reference dangling.
    bspfile::BigClipnode &cn = em.bsp.clipnodes[(size_t)index];
    cn.planenum = EmitPlane(em, n->planenum);
    cn.children[0] = c0;
    cn.children[1] = c1;
    return index;
}

}  // namespace

// Planes are held in pairs that differ in the lowest bit, and only the even one is written: 6 and
// 7 both yield the record of 6. The map from plane number to record number makes repeated requests
// return the same record, with -1 marking planes not written yet.
int EmitPlane(Emitter &em, int planenum) {
    planenum &= ~1;
    // The plane list may have grown since the last call, so the map is extended to its present
    // size and new entries start as unwritten.
    if ((int)em.planemap.size() <= planenum) em.planemap.resize((size_t)NumPlanes(), -1);
    if (em.planemap[(size_t)planenum] >= 0) return em.planemap[(size_t)planenum];
    const Plane &p = GetPlane(planenum);
    bspfile::DPlane dp;
    for (int k = 0; k < 3; k++) dp.normal[k] = (float)p.normal[k];
    dp.dist = (float)p.dist;
    dp.type = p.type;
    int index = (int)em.bsp.planes.size();
    em.bsp.planes.push_back(dp);
    em.planemap[(size_t)planenum] = index;
    return index;
}

// If the whole tree is a single leaf, headnode receives that leaf's contents value instead of a
// clip node index.
void EmitClipHull(Emitter &em, Tree &tree, int32_t &headnode) { headnode = EmitClipR(em, tree.head); }

// Appends one model to the shared arrays. Vertices, edges and planes are shared with models
// emitted earlier, while faces, nodes and leaves form a new run. The record's place in the model
// array follows from the order of calls; model_index serves only the error message.
void EmitModel(Emitter &em, CompiledModel &cm, Tree *clip[4], int model_index, const Entity &e) {
    (void)e;
    BspData &bsp = em.bsp;
    // Must happen before NumberLeaves, which counts from the current leaf total and assumes that
    // index 0 is already taken.
    if (bsp.leaves.empty()) {
        bspfile::BigLeaf solid{};
        solid.contents = bspfile::CONTENTS_SOLID;
        solid.visofs = -1;
        bsp.leaves.push_back(solid);
    }
    // Faces.
    cm.firstface = (int)bsp.faces.size();
    for (Face &f : cm.faces) {
        bspfile::BigFace df{};
        df.planenum = EmitPlane(em, f.planenum);
        df.side = f.side;
        df.texinfo = f.texinfo;
        df.firstedge = (int32_t)bsp.surfedges.size();
        std::vector<int> verts;
        for (const Vec3 &p : f.w) {
            int v = EmitVertex(em, p);
            // Neighbouring points welded to one vertex would make an edge of zero length, so
            // repeats are dropped here, and the loop below does the same where the end of the
            // outline meets its start.
            if (verts.empty() || verts.back() != v) verts.push_back(v);
        }
        while (verts.size() > 1 && verts.front() == verts.back()) verts.pop_back();
        if (verts.size() < 3) {
            // Collapsed to a sliver by vertex welding: keep a record without edges.
            df.numedges = 0;
        } else {
            for (size_t k = 0; k < verts.size(); k++)
                bsp.surfedges.push_back(EmitEdge(em, verts[k], verts[(k + 1) % verts.size()]));
            df.numedges = (int32_t)verts.size();
        }
        for (int s = 0; s < 4; s++) df.styles[s] = 255;
        df.lightofs = -1;
        // The compiled face gets its edge range too, so it can be matched with the written record
        // later.
        f.firstedge = df.firstedge;
        f.numedges = df.numedges;
        bsp.faces.push_back(df);
    }
    // Nodes and leaves.
    std::vector<Node *> leaves, nodes;
    NumberLeaves(cm.tree0.head, em, leaves, nodes);
    bspfile::DModel dm{};
    if (cm.tree0.head->planenum < 0) {
        // A model with no split at all still needs a node for its point hull.
        Fatal("model %d has no brushes that enclose volume", model_index);
    }
    for (Node *n : nodes) {
        bspfile::BigNode dn{};
        dn.planenum = EmitPlane(em, n->planenum);
        if ((n->planenum & 1) != 0) Fatal("internal: node on a flipped plane");
        for (int k = 0; k < 2; k++) dn.children[k] = ChildRef(n->children[k]);
        for (int k = 0; k < 3; k++) {
            // Rounding outward keeps the box enclosing once ClampShort drops fractions: a minimum
            // of -10.3 becomes -11, where plain truncation would give -10 and cut into the node.
            dn.mins[k] = (float)std::floor(n->mins[k]);
            dn.maxs[k] = (float)std::ceil(n->maxs[k]);
        }
        if (!n->faces.empty()) {
            // The record holds only a first face and a count, so a node's face numbers must form
            // one consecutive run. They count from the start of this model, hence the added
            // firstface.
            int lo = *std::min_element(n->faces.begin(), n->faces.end());
            dn.firstface = (uint32_t)(cm.firstface + lo);
            dn.numfaces = (uint32_t)n->faces.size();
        }
        bsp.nodes.push_back(dn);
    }
    for (Node *l : leaves) {
        bspfile::BigLeaf dl{};
        dl.contents = l->contents;
        dl.visofs = -1;
        for (int k = 0; k < 3; k++) {
            dl.mins[k] = (float)std::floor(l->mins[k]);
            dl.maxs[k] = (float)std::ceil(l->maxs[k]);
        }
        dl.firstmarksurface = (uint32_t)bsp.marksurfaces.size();
        for (int f : l->markfaces) bsp.marksurfaces.push_back((uint32_t)(cm.firstface + f));
        dl.nummarksurfaces = (uint32_t)l->markfaces.size();
        bsp.leaves.push_back(dl);
    }
    dm.headnode[0] = cm.tree0.head->nodenum;
    // Starts at 1 because hull 0 uses the node tree emitted above; clip[0] is never read.
    for (int h = 1; h < 4; h++) {
        if (!clip[h]) {
            dm.headnode[h] = dm.headnode[h - 1];  // same box as the hull before
            continue;
        }
        EmitClipHull(em, *clip[h], dm.headnode[h]);
    }
    // The shared solid leaf is not in this list and so is not counted.
    dm.visleafs = (int32_t)leaves.size();
    dm.firstface = cm.firstface;
    dm.numfaces = (int32_t)cm.faces.size();
    for (int k = 0; k < 3; k++) {
        dm.mins[k] = (float)cm.tree0.mins[k];
        dm.maxs[k] = (float)cm.tree0.maxs[k];
    }
    bsp.models.push_back(dm);
}

namespace {

// A version 29 record of each large one (Version29Overflows has said they fit).
bspfile::DNode Narrow(const bspfile::BigNode &n) {
    // The casts for children and face numbers rely on the limits checked beforehand. Those checks
    // do not cover the bounds, which is why these are clamped instead.
    bspfile::DNode d{};
    d.planenum = n.planenum;
    for (int k = 0; k < 2; k++) d.children[k] = (int16_t)n.children[k];
    for (int k = 0; k < 3; k++) {
        d.mins[k] = ClampShort(n.mins[k]);
        d.maxs[k] = ClampShort(n.maxs[k]);
    }
    d.firstface = (uint16_t)n.firstface;
    d.numfaces = (uint16_t)n.numfaces;
    return d;
}
bspfile::DFace Narrow(const bspfile::BigFace &f) {
    bspfile::DFace d{};
    d.planenum = (uint16_t)f.planenum;
    d.side = (uint16_t)f.side;
    d.firstedge = f.firstedge;
    d.numedges = (int16_t)f.numedges;
    d.texinfo = (int16_t)f.texinfo;
    std::memcpy(d.styles, f.styles, sizeof d.styles);
    d.lightofs = f.lightofs;
    return d;
}
bspfile::DClipnode Narrow(const bspfile::BigClipnode &c) {
    return {c.planenum, {(int16_t)c.children[0], (int16_t)c.children[1]}};
}
bspfile::DLeaf Narrow(const bspfile::BigLeaf &l) {
    bspfile::DLeaf d{};
    d.contents = l.contents;
    d.visofs = l.visofs;
    for (int k = 0; k < 3; k++) {
        d.mins[k] = ClampShort(l.mins[k]);
        d.maxs[k] = ClampShort(l.maxs[k]);
    }
    d.firstmarksurface = (uint16_t)l.firstmarksurface;
    d.nummarksurfaces = (uint16_t)l.nummarksurfaces;
    std::memcpy(d.ambient_level, l.ambient_level, sizeof d.ambient_level);
    return d;
}
bspfile::DEdge Narrow(const bspfile::BigEdge &e) { return {{(uint16_t)e.v[0], (uint16_t)e.v[1]}}; }
// Mark-surfaces are plain numbers, and this overload lets AppendRecords treat them like the record
// types. All Narrow overloads have to be declared above that template for its lookup to find them.
uint16_t Narrow(uint32_t markface) { return (uint16_t)markface; }

// Copies raw memory, so T must be trivially copyable and laid out exactly as in the file, padding
// included.
template <typename T>
void Append(std::vector<uint8_t> &out, const std::vector<T> &v) {
    size_t at = out.size();
    out.resize(at + v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(out.data() + at, v.data(), v.size() * sizeof(T));
}

void Pad4(std::vector<uint8_t> &out) {
    while (out.size() % 4) out.push_back(0);
}

// The records in the file's widths: as held for the large format, else narrowed.
template <typename T>
void AppendRecords(std::vector<uint8_t> &out, const std::vector<T> &v, bool big) {
    if (big) return Append(out, v);
    std::vector<decltype(Narrow(v[0]))> narrow;
    narrow.reserve(v.size());
    for (const T &r : v) narrow.push_back(Narrow(r));
    Append(out, narrow);
}

}  // namespace

// Gives one line of text per exceeded limit, and an empty list when everything fits. WriteBsp does
// not call this, so it has to be consulted before writing with big unset: the narrowing casts
// would silently wrap larger numbers.
std::vector<std::string> Version29Overflows(const BspData &bsp) {
    std::vector<std::string> why;
    auto check = [&](const char *what, size_t count, size_t limit, const char *field) {
        if (count <= limit) return;
        char line[160];
        std::snprintf(line, sizeof line, "%zu %s (version 29 holds %zu: %s)", count, what, limit, field);
        why.push_back(line);
    };
    check("nodes", bsp.nodes.size(), 32767, "16-bit node children");
    // One more than for nodes, because leaf n is stored as -1 - n: the last of 32768 leaves,
    // number 32767, becomes -32768, the lowest 16-bit value.
    check("leaves", bsp.leaves.size(), 32768, "16-bit leaf children");
    check("clip nodes", bsp.clipnodes.size(), 32767, "16-bit clip node children");
    check("faces", bsp.faces.size(), 65535, "16-bit face numbers of nodes and mark-surfaces");
    check("mark-surfaces", bsp.marksurfaces.size(), 65535, "16-bit first mark-surface of leaves");
    // Only indices are stored here, so 65536 vertices fit, the highest being 65535. For faces the
    // limit is one lower, as their count per node is a 16-bit field as well.
    check("vertices", bsp.vertices.size(), 65536, "16-bit vertex numbers of edges");
    check("planes", bsp.planes.size(), 65536, "16-bit plane numbers of faces");
    check("texture infos", bsp.texinfos.size(), 32767, "16-bit texture info numbers of faces");
    size_t most_edges = 0;
    for (const bspfile::BigFace &f : bsp.faces) most_edges = std::max(most_edges, (size_t)f.numedges);
    check("edges on one face", most_edges, 32767, "16-bit edge counts of faces");
    return why;
}

void WriteBsp(const std::string &path, const BspData &bsp) {
    static_assert(std::endian::native == std::endian::little, "the file is little-endian");
    // Space for the header is reserved first and filled in last, once the offset and length of
    // each lump are known.
    std::vector<uint8_t> out(sizeof(bspfile::Header), 0);
    bspfile::Header h{};
    h.version = bsp.big ? bspfile::kVersionBig : bsp.version;
    auto lump = [&](int which, auto fill) {
        // Padding comes before the offset is taken, so it belongs to no lump: if one ends at byte
        // 1001, the next starts at 1004 and the earlier length is unchanged.
        Pad4(out);
        h.lumps[which].offset = (int32_t)out.size();
        fill();
        h.lumps[which].length = (int32_t)(out.size() - (size_t)h.lumps[which].offset);
    };
    // Lumps are stored in index order.
    lump(bspfile::LUMP_ENTITIES, [&] {
        out.insert(out.end(), bsp.entities.begin(), bsp.entities.end());
        // The terminating zero is counted in the lump's length.
        out.push_back(0);
    });
    lump(bspfile::LUMP_PLANES, [&] { Append(out, bsp.planes); });
    lump(bspfile::LUMP_TEXTURES, [&] { Append(out, bsp.textures); });
    lump(bspfile::LUMP_VERTEXES, [&] { Append(out, bsp.vertices); });
    lump(bspfile::LUMP_VISIBILITY, [&] { Append(out, bsp.visibility); });
    lump(bspfile::LUMP_NODES, [&] { AppendRecords(out, bsp.nodes, bsp.big); });
    lump(bspfile::LUMP_TEXINFO, [&] { Append(out, bsp.texinfos); });
    lump(bspfile::LUMP_FACES, [&] { AppendRecords(out, bsp.faces, bsp.big); });
    lump(bspfile::LUMP_LIGHTING, [&] { Append(out, bsp.lighting); });
    lump(bspfile::LUMP_CLIPNODES, [&] { AppendRecords(out, bsp.clipnodes, bsp.big); });
    lump(bspfile::LUMP_LEAFS, [&] { AppendRecords(out, bsp.leaves, bsp.big); });
    lump(bspfile::LUMP_MARKSURFACES, [&] { AppendRecords(out, bsp.marksurfaces, bsp.big); });
    lump(bspfile::LUMP_EDGES, [&] { AppendRecords(out, bsp.edges, bsp.big); });
    lump(bspfile::LUMP_SURFEDGES, [&] { Append(out, bsp.surfedges); });
    lump(bspfile::LUMP_MODELS, [&] { Append(out, bsp.models); });
    std::memcpy(out.data(), &h, sizeof(h));
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) Fatal("couldn't write %s", path.c_str());
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so the file is closed even after a failed write. Its result matters
    // because buffered data may reach the disk only now.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) Fatal("couldn't write %s", path.c_str());
}

// The layout is a four-byte identifier, a 32-bit version and then the colour bytes as held in
// lit_rgb, with no length field. After a failed write the later ones are skipped, but the file is
// still closed before the error is raised.
void WriteLit(const std::string &path, const BspData &bsp) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) Fatal("couldn't write %s", path.c_str());
    int32_t version = bspfile::kLitVersion;
    bool ok = std::fwrite(bspfile::kLitIdent, 1, 4, f) == 4;
    ok = ok && std::fwrite(&version, 4, 1, f) == 1;
    ok = ok && std::fwrite(bsp.lit_rgb.data(), 1, bsp.lit_rgb.size(), f) == bsp.lit_rgb.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) Fatal("couldn't write %s", path.c_str());
}

}  // namespace bsp
