// Visible faces of a model: every portal between leaves of different contents becomes a
// face seen from each open side, textured from the brush face it lies on. Faces on the
// same node with the same texture are merged while they stay convex, then subdivided so
// that each lightmap stays within the renderer's limit (at most 17 samples a side).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "bsp.h"

namespace bsp {

namespace {

constexpr double kSubdivide = 240;   // texture units per face side: 16 * 15
constexpr size_t kMaxMergedPoints = 48;
constexpr size_t kMaxSpecialPoints = 24;

bool Visible(int c) {
    return c == bspfile::CONTENTS_EMPTY || c == bspfile::CONTENTS_WATER ||
           c == bspfile::CONTENTS_SLIME || c == bspfile::CONTENTS_LAVA;
}

int Rank(int c) {
    switch (c) {
    case bspfile::CONTENTS_SOLID: return 5;
    case bspfile::CONTENTS_SKY: return 4;
    case bspfile::CONTENTS_LAVA: return 3;
    case bspfile::CONTENTS_SLIME: return 2;
    case bspfile::CONTENTS_WATER: return 1;
    default: return 0;
    }
}

// The texture of the brush face lying on `planenum` (facing out of `leaf`).
int FindTexinfo(const Node *leaf, int planenum, int want_contents) {
    for (int pass = 0; pass < 2; pass++)
        for (const Brush *b : leaf->brushes) {
            if (pass == 0 && b->contents != want_contents) continue;
            for (const Side &s : b->sides)
                if (s.planenum == planenum && s.texinfo >= 0) return s.texinfo;
        }
    // Numerical trouble: take the face whose normal is closest.
    const Plane &want = GetPlane(planenum);
    int best = -1;
    double bestdot = -2;
    for (const Brush *b : leaf->brushes)
        for (const Side &s : b->sides) {
            if (s.texinfo < 0) continue;
            double d = Dot(GetPlane(s.planenum).normal, want.normal);
            if (d > bestdot) {
                bestdot = d;
                best = s.texinfo;
            }
        }
    return best >= 0 ? best : 0;
}

bool SamePoint(const Vec3 &a, const Vec3 &b) {
    return std::fabs(a.x - b.x) < 0.01 && std::fabs(a.y - b.y) < 0.01 && std::fabs(a.z - b.z) < 0.01;
}

// Cross sign at v between a->v and v->b, relative to the face normal (windings run
// clockwise seen from the front, so a convex corner gives a negative value).
double Turn(const Vec3 &a, const Vec3 &v, const Vec3 &b, const Vec3 &n) {
    return Dot(Cross(Normalize(v - a), Normalize(b - v)), n);
}

bool TryMerge(const Winding &f1, const Winding &f2, Vec3 normal, size_t maxpoints, Winding &out) {
    size_t n1 = f1.size(), n2 = f2.size();
    for (size_t i = 0; i < n1; i++) {
        const Vec3 &p1 = f1[i], &p2 = f1[(i + 1) % n1];
        for (size_t j = 0; j < n2; j++) {
            if (!SamePoint(f2[j], p2) || !SamePoint(f2[(j + 1) % n2], p1)) continue;
            // f1 from p2 round to p1, then f2 from after p1 round to before p2.
            Winding w;
            for (size_t k = 0; k < n1; k++) w.push_back(f1[(i + 1 + k) % n1]);
            for (size_t k = 2; k < n2; k++) w.push_back(f2[(j + k) % n2]);
            // Check the two joints and drop collinear points.
            Winding clean;
            size_t n = w.size();
            for (size_t k = 0; k < n; k++) {
                const Vec3 &a = w[(k + n - 1) % n], &v = w[k], &b = w[(k + 1) % n];
                double t = Turn(a, v, b, normal);
                if (t > 0.001) return false;
                if (t > -0.001) continue;  // collinear
                clean.push_back(v);
            }
            if (clean.size() < 3 || clean.size() > maxpoints) return false;
            out = std::move(clean);
            return true;
        }
    }
    return false;
}

// The box around a winding, grown by the distance at which points are the same.
struct MergeBox {
    Vec3 lo, hi;
};

MergeBox BoxOf(const Winding &w) {
    MergeBox b{{1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}};
    for (const Vec3 &p : w) {
        b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
        b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
    }
    b.lo = b.lo - Vec3{0.01, 0.01, 0.01};
    b.hi = b.hi + Vec3{0.01, 0.01, 0.01};
    return b;
}

// Faces whose grown boxes do not meet share no point, so no edge to merge along.
bool BoxesMeet(const MergeBox &a, const MergeBox &b) {
    return a.lo.x <= b.hi.x && b.lo.x <= a.hi.x && a.lo.y <= b.hi.y && b.lo.y <= a.hi.y && a.lo.z <= b.hi.z &&
           b.lo.z <= a.hi.z;
}

void MergeGroup(std::vector<Face> &group, size_t maxp) {
    if (group.size() < 2) return;
    const Plane &pl = GetPlane(group[0].planenum);
    Vec3 normal = group[0].side ? -pl.normal : pl.normal;
    std::vector<MergeBox> boxes;
    for (const Face &f : group) boxes.push_back(BoxOf(f.w));
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < group.size(); i++) {
            for (size_t j = i + 1; j < group.size(); j++) {
                if (!BoxesMeet(boxes[i], boxes[j])) continue;
                Winding w;
                if (!TryMerge(group[i].w, group[j].w, normal, maxp, w)) continue;
                group[i].w = std::move(w);
                boxes[i] = BoxOf(group[i].w);
                boxes.erase(boxes.begin() + (long)j);
                for (size_t k = 0; k < group[j].leaves.size(); k++) {
                    group[i].leaves.push_back(group[j].leaves[k]);
                    group[i].leaf_parts.push_back(std::move(group[j].leaf_parts[k]));
                }
                group.erase(group.begin() + (long)j);
                j = i;  // restart the inner scan with the grown face
                merged = true;
            }
        }
    }
}

// Whether two convex windings on one plane (with that normal) share more than an edge
// or a corner.
bool WindingsOverlap(const Winding &a, const Winding &b, Vec3 normal) {
    for (int k = 0; k < 3; k++) {
        double amin = 1e30, amax = -1e30, bmin = 1e30, bmax = -1e30;
        for (const Vec3 &p : a) {
            amin = std::min(amin, p[k]);
            amax = std::max(amax, p[k]);
        }
        for (const Vec3 &p : b) {
            bmin = std::min(bmin, p[k]);
            bmax = std::max(bmax, p[k]);
        }
        if (amin > bmax - 0.01 && amax - amin > 0.01 && bmax - bmin > 0.01) return false;
        if (bmin > amax - 0.01 && amax - amin > 0.01 && bmax - bmin > 0.01) return false;
    }
    Vec3 centre = WindingCenter(b);
    Winding w = a;
    size_t n = b.size();
    for (size_t i = 0; i < n && !w.empty(); i++) {
        Vec3 edge = b[(i + 1) % n] - b[i];
        if (Length(edge) < 0.01) continue;
        Vec3 in = Normalize(Cross(normal, edge));
        double dist = Dot(b[i], in);
        if (Dot(centre, in) < dist) {
            in = -in;
            dist = -dist;
        }
        w = ClipWinding(w, in, dist, 0.01);
    }
    return !w.empty() && WindingArea(w) > 0.01;
}

// Gives the faces cut from one merged face the leaves they lie in: a merged face spans
// the leaves of all its parts, but each piece of it only those of the parts it covers.
// (Listing every piece in every leaf of the whole face would grow with the square of
// the face's size and overflow the map's mark-surfaces on big open areas.)
void AssignLeaves(std::vector<Face> &faces, size_t first, const std::vector<Node *> &leaves,
                  const std::vector<Winding> &parts, Vec3 normal) {
    for (size_t k = first; k < faces.size(); k++) {
        Face &f = faces[k];
        f.leaves.clear();
        auto add = [&f](Node *l) {
            if (std::find(f.leaves.begin(), f.leaves.end(), l) == f.leaves.end()) f.leaves.push_back(l);
        };
        if (leaves.size() > 1)
            for (size_t i = 0; i < leaves.size(); i++)
                if (WindingsOverlap(f.w, parts[i], normal)) add(leaves[i]);
        // A piece no part claims (numerical trouble) keeps every leaf of the face.
        if (f.leaves.empty())
            for (Node *l : leaves) add(l);
    }
}

void Subdivide(const Face &f, const MapData &map, std::vector<Face> &out) {
    const TexInfo &ti = map.texinfos[(size_t)f.texinfo];
    std::vector<Face> work{f};
    while (!work.empty()) {
        Face cur = std::move(work.back());
        work.pop_back();
        bool split = false;
        for (int axis = 0; axis < 2 && !split; axis++) {
            Vec3 v = {ti.vecs[axis][0], ti.vecs[axis][1], ti.vecs[axis][2]};
            double len = Length(v);
            if (len < 1e-6) continue;
            double mins = 1e30, maxs = -1e30;
            for (const Vec3 &p : cur.w) {
                double s = Dot(p, v);
                mins = std::min(mins, s);
                maxs = std::max(maxs, s);
            }
            if (maxs - mins <= kSubdivide) continue;
            Vec3 n = v * (1.0 / len);
            double dist = (mins + kSubdivide - 16) / len;
            Winding front, back;
            SplitWinding(cur.w, n, dist, 0.0, front, back);
            if (front.empty() || back.empty()) continue;
            Face a = cur, b = cur;
            a.w = std::move(front);
            b.w = std::move(back);
            work.push_back(std::move(a));
            work.push_back(std::move(b));
            split = true;
        }
        if (!split) out.push_back(std::move(cur));
    }
}

void CollectNodes(Node *n, std::vector<Node *> &out) {
    if (!n || n->planenum < 0) return;
    out.push_back(n);
    CollectNodes(n->children[0], out);
    CollectNodes(n->children[1], out);
}

}  // namespace

void MakeFaces(Tree &tree, const MapData &map, FaceSet &out, const Options &opt) {
    (void)opt;
    std::vector<Node *> nodes;
    CollectNodes(tree.head, nodes);
    // Faces from every portal, gathered per node.
    std::map<Node *, std::vector<Face>> per_node;
    for (auto &pp : tree.portal_store) {
        Portal *p = pp.get();
        if (!p->onnode || p->w.size() < 3) continue;
        if (!p->nodes[0] || !p->nodes[1]) continue;
        if (p->nodes[0]->planenum >= 0 || p->nodes[1]->planenum >= 0) continue;  // stale
        Node *n0 = p->nodes[0], *n1 = p->nodes[1];
        int c0 = n0->contents, c1 = n1->contents;
        if (c0 == c1) continue;
        int pn = p->onnode->planenum;
        for (int side = 0; side < 2; side++) {
            Node *viewer = side == 0 ? n0 : n1;
            Node *other = side == 0 ? n1 : n0;
            if (!Visible(viewer->contents)) continue;
            if (other->outside || other->is_outside_node) continue;
            // The denser leaf gives the texture; its face points out of it.
            Node *texleaf = Rank(other->contents) > Rank(viewer->contents) ? other : viewer;
            int texplane = texleaf == other ? (side == 0 ? pn : pn ^ 1) : (side == 0 ? pn ^ 1 : pn);
            Face f;
            f.planenum = pn;
            f.side = side;
            f.texinfo = FindTexinfo(texleaf, texplane, texleaf->contents);
            f.contents[0] = viewer->contents;
            f.contents[1] = other->contents;
            f.node = p->onnode;
            f.leaves.push_back(viewer);
            f.leaf_parts.push_back(p->w);
            f.w = p->w;
            if (side == 1) std::reverse(f.w.begin(), f.w.end());
            per_node[p->onnode].push_back(std::move(f));
        }
    }
    for (Node *node : nodes) {
        auto it = per_node.find(node);
        if (it == per_node.end()) continue;
        std::vector<Face> &list = it->second;
        // Group by side, texture and contents, merge each group.
        std::stable_sort(list.begin(), list.end(), [](const Face &a, const Face &b) {
            if (a.side != b.side) return a.side < b.side;
            if (a.texinfo != b.texinfo) return a.texinfo < b.texinfo;
            if (a.contents[0] != b.contents[0]) return a.contents[0] < b.contents[0];
            return a.contents[1] < b.contents[1];
        });
        size_t i = 0;
        while (i < list.size()) {
            size_t j = i;
            while (j < list.size() && list[j].side == list[i].side && list[j].texinfo == list[i].texinfo &&
                   list[j].contents[0] == list[i].contents[0] && list[j].contents[1] == list[i].contents[1])
                j++;
            std::vector<Face> group(std::make_move_iterator(list.begin() + (long)i),
                                    std::make_move_iterator(list.begin() + (long)j));
            bool special_group =
                (map.texinfos[(size_t)group[0].texinfo].flags & bspfile::TEX_SPECIAL) != 0;
            MergeGroup(group, special_group ? kMaxSpecialPoints : kMaxMergedPoints);
            const Plane &gp = GetPlane(group[0].planenum);
            Vec3 normal = group[0].side ? -gp.normal : gp.normal;
            for (Face &f : group) {
                std::vector<Node *> leaves = std::move(f.leaves);
                std::vector<Winding> parts = std::move(f.leaf_parts);
                f.leaves.clear();
                f.leaf_parts.clear();
                size_t first = out.faces.size();
                bool special = (map.texinfos[(size_t)f.texinfo].flags & bspfile::TEX_SPECIAL) != 0;
                if (special && f.w.size() > kMaxSpecialPoints) {
                    // Too many corners for the renderer's warped polygons: cut in half.
                    Vec3 c = WindingCenter(f.w);
                    Vec3 d = Normalize(f.w[0] - c);
                    Winding a, b;
                    SplitWinding(f.w, d, Dot(c, d), 0.0, a, b);
                    Face fa = f, fb = f;
                    fa.w = std::move(a);
                    fb.w = std::move(b);
                    if (!fa.w.empty()) Subdivide(fa, map, out.faces);
                    if (!fb.w.empty()) Subdivide(fb, map, out.faces);
                } else {
                    Subdivide(f, map, out.faces);
                }
                AssignLeaves(out.faces, first, leaves, parts, normal);
            }
            i = j;
        }
    }
    // Slivers left by merging and cutting carry no pixels worth drawing.
    out.faces.erase(std::remove_if(out.faces.begin(), out.faces.end(),
                                   [](const Face &f) { return f.w.size() < 3 || WindingArea(f.w) < 0.5; }),
                    out.faces.end());
    for (size_t k = 0; k < out.faces.size(); k++) {
        out.faces[k].node->faces.push_back((int)k);
        for (Node *l : out.faces[k].leaves) l->markfaces.push_back((int)k);
    }
}

}  // namespace bsp

namespace bsp {

// Where the corner of one face lies on the edge of another, that edge gets the corner as a
// vertex too, so that the rasteriser leaves no cracks between them. Only lit faces are
// changed, and none beyond kMaxFixedPoints corners.
void FixTJunctions(std::vector<Face> &faces, const MapData &map) {
    constexpr double kCell = 64;
    constexpr size_t kMaxFixedPoints = 64;
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            return (size_t)(k.x * 73856093) ^ (size_t)(k.y * 19349663) ^ (size_t)(k.z * 83492791);
        }
    };
    auto cell = [&](double v) { return (int64_t)std::floor(v / kCell); };
    std::unordered_map<Key, std::vector<Vec3>, KeyHash> grid;
    std::unordered_set<Key, KeyHash> seen;  // vertices welded at 1/64 unit, as the writer does
    for (const Face &f : faces)
        for (const Vec3 &p : f.w) {
            Key weld{std::llround(p.x * 64), std::llround(p.y * 64), std::llround(p.z * 64)};
            if (!seen.insert(weld).second) continue;
            grid[{cell(p.x), cell(p.y), cell(p.z)}].push_back(p);
        }
    for (Face &f : faces) {
        if (map.texinfos[(size_t)f.texinfo].flags & bspfile::TEX_SPECIAL) continue;
        Winding out;
        size_t n = f.w.size();
        for (size_t i = 0; i < n; i++) {
            const Vec3 a = f.w[i], b = f.w[(i + 1) % n];
            out.push_back(a);
            Vec3 d = b - a;
            double len = Length(d);
            if (len < 0.2) continue;
            Vec3 dir = d * (1.0 / len);
            std::vector<std::pair<double, Vec3>> on_edge;
            Vec3 lo{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
            Vec3 hi{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
            for (int64_t cx = cell(lo.x - 0.1); cx <= cell(hi.x + 0.1); cx++)
                for (int64_t cy = cell(lo.y - 0.1); cy <= cell(hi.y + 0.1); cy++)
                    for (int64_t cz = cell(lo.z - 0.1); cz <= cell(hi.z + 0.1); cz++) {
                        auto it = grid.find({cx, cy, cz});
                        if (it == grid.end()) continue;
                        for (const Vec3 &p : it->second) {
                            double t = Dot(p - a, dir);
                            if (t < 0.1 || t > len - 0.1) continue;
                            if (Length(a + dir * t - p) > 0.02) continue;
                            on_edge.emplace_back(t, p);
                        }
                    }
            std::sort(on_edge.begin(), on_edge.end(),
                      [](const auto &x, const auto &y) { return x.first < y.first; });
            for (const auto &e : on_edge) out.push_back(e.second);
        }
        if (out.size() > f.w.size() && out.size() <= kMaxFixedPoints) f.w = std::move(out);
    }
}

}  // namespace bsp
