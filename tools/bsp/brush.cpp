// Brush geometry: windings of each face, bounds, and the brushes of one hull. For the clip
// hulls every brush gets bevel planes (axial and edge) before it is grown by the hull box,
// so that a box sliding along an angled wall stops at the real surface, not at a corner.
#include <algorithm>

#include "bsp.h"

namespace bsp {

bool CreateBrushWindings(Brush &b) {
    for (size_t i = 0; i < b.sides.size(); i++) {
        const Plane &p = GetPlane(b.sides[i].planenum);
        Winding w = BaseWinding(p);
        for (size_t j = 0; j < b.sides.size() && !w.empty(); j++) {
            if (i == j) continue;
            const Plane &q = GetPlane(b.sides[j].planenum ^ 1);  // keep the inside
            w = ClipWinding(w, q.normal, q.dist, 0.0);
        }
        b.sides[i].w = std::move(w);
    }
    b.mins = {1e30, 1e30, 1e30};
    b.maxs = {-1e30, -1e30, -1e30};
    int valid = 0;
    for (const Side &s : b.sides) {
        if (s.w.empty()) continue;
        valid++;
        for (const Vec3 &p : s.w)
            for (int k = 0; k < 3; k++) {
                b.mins[k] = std::min(b.mins[k], p[k]);
                b.maxs[k] = std::max(b.maxs[k], p[k]);
            }
    }
    if (valid < 4) return false;
    for (int k = 0; k < 3; k++) {
        if (b.mins[k] < -kMapLimit || b.maxs[k] > kMapLimit) return false;
        if (b.maxs[k] - b.mins[k] < 0.01) return false;
    }
    // Drop sides that ended up with no winding (redundant planes).
    b.sides.erase(std::remove_if(b.sides.begin(), b.sides.end(),
                                 [](const Side &s) { return s.w.empty(); }),
                  b.sides.end());
    return true;
}

namespace {

bool HasPlane(const Brush &b, int planenum) {
    for (const Side &s : b.sides)
        if (s.planenum == planenum) return true;
    return false;
}

// Adds axial planes at the bounds and planes through every edge that are parallel to an
// axis and touch the brush only along that edge.
void AddBevels(Brush &b) {
    for (int axis = 0; axis < 3; axis++)
        for (int dir = -1; dir <= 1; dir += 2) {
            Vec3 n = {0, 0, 0};
            n[axis] = dir;
            double dist = dir > 0 ? b.maxs[axis] : -b.mins[axis];
            int pn = FindPlane(n, dist);
            if (!HasPlane(b, pn)) {
                Side s;
                s.planenum = pn;
                s.texinfo = -1;
                s.bevel = true;
                b.sides.push_back(s);
            }
        }
    size_t original = b.sides.size();
    for (size_t i = 0; i < original; i++) {
        const Winding w = b.sides[i].w;
        for (size_t j = 0; j < w.size(); j++) {
            Vec3 edge = w[(j + 1) % w.size()] - w[j];
            if (Length(edge) < 0.5) continue;
            edge = Normalize(edge);
            for (int axis = 0; axis < 3; axis++)
                for (int dir = -1; dir <= 1; dir += 2) {
                    Vec3 a = {0, 0, 0};
                    a[axis] = dir;
                    Vec3 n = Cross(edge, a);
                    if (Length(n) < 0.5) continue;
                    n = Normalize(n);
                    double dist = Dot(w[j], n);
                    // Skip axial results (already added) and planes the brush pokes through.
                    if (std::fabs(n.x) > 0.9999 || std::fabs(n.y) > 0.9999 || std::fabs(n.z) > 0.9999)
                        continue;
                    bool ok = true;
                    for (const Side &s : b.sides) {
                        for (const Vec3 &p : s.w)
                            if (Dot(p, n) - dist > 0.1) {
                                ok = false;
                                break;
                            }
                        if (!ok) break;
                    }
                    if (!ok) continue;
                    int pn = FindPlane(n, dist);
                    if (HasPlane(b, pn)) continue;
                    Side s;
                    s.planenum = pn;
                    s.texinfo = -1;
                    s.bevel = true;
                    s.w = {};
                    b.sides.push_back(s);
                }
        }
    }
}

}  // namespace

std::vector<std::unique_ptr<Brush>> MakeHullBrushes(const Entity &e, int hull,
                                                    const bspfile::HullBox &box) {
    std::vector<std::unique_ptr<Brush>> out;
    for (const MapBrush &mb : e.brushes) {
        int contents = mb.contents;
        if (hull == 0) {
            if (contents == kContentsClip) continue;
        } else {
            // Only solid matters to boxes: liquids are open, sky and clip block.
            if (contents == bspfile::CONTENTS_WATER || contents == bspfile::CONTENTS_SLIME ||
                contents == bspfile::CONTENTS_LAVA)
                continue;
            contents = bspfile::CONTENTS_SOLID;
        }
        auto b = std::make_unique<Brush>();
        b->contents = contents;
        b->source = &mb;
        b->detail = mb.detail;
        for (const MapSide &ms : mb.sides) {
            Side s;
            s.planenum = ms.planenum;
            s.texinfo = ms.texinfo;
            b->sides.push_back(s);
        }
        if (!CreateBrushWindings(*b)) {
            if (hull == 0)
                Warning("brush at line %d encloses no volume or is outside the map limits, dropped",
                        mb.line);
            continue;
        }
        if (hull != 0) {
            AddBevels(*b);
            for (Side &s : b->sides) {
                const Plane &p = GetPlane(s.planenum);
                double d = p.dist;
                for (int k = 0; k < 3; k++)
                    d -= p.normal[k] * (p.normal[k] > 0 ? box.mins[k] : box.maxs[k]);
                s.planenum = FindPlane(p.normal, d);
                s.w.clear();
            }
            if (!CreateBrushWindings(*b)) continue;
        }
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace bsp
