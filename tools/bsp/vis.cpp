// Potentially visible sets of the world's leaves by portal flow: a first flood finds the
// portals each portal might see; the full pass narrows that with separating planes between
// the source portal and each portal passed through. Work is spread over threads in fixed
// batches whose results are only read by later batches, so the output never depends on
// thread timing. Also sets the leaves' ambient sound levels for water and sky.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

#include "bsp.h"

namespace bsp {

namespace {

constexpr int kMaxPoints = 64;
constexpr double kVisEpsilon = 0.5;
constexpr long kPortalWork = 1000;  // leaves one portal's flow may enter before it settles for the flood

// Copies the n points of a small winding: whole blocks of four are copied inline
// rather than through a library call, which costs more than the copy.
inline void CopyPoints(Vec3 *dst, const Vec3 *src, int n) {
    int k = 0;
    for (; k + 4 <= n; k += 4) std::memcpy(static_cast<void *>(dst + k), src + k, 4 * sizeof(Vec3));
    for (; k < n; k++) dst[k] = src[k];
}

// Copies carry only the n points in use: the flow copies windings at every step.
struct VWinding {
    int n = 0;
    Vec3 p[kMaxPoints];
    VWinding() = default;
    VWinding(const VWinding &o) : n(o.n) { CopyPoints(p, o.p, o.n); }
    VWinding &operator=(const VWinding &o) {
        n = o.n;
        CopyPoints(p, o.p, o.n);
        return *this;
    }
};

struct VPlane {
    Vec3 normal;
    double dist;
};

struct VPortal {
    VPlane plane;  // faces into `leaf`
    int leaf;      // the leaf this portal leads into
    const Vec3 *pts = nullptr;  // its winding, in VisState::points
    int npts = 0;
    Vec3 origin;
    double radius;
    std::vector<uint64_t> flood, vis;  // portal bit rows
    size_t flood_lo = 0, flood_hi = 0;  // words of each row outside these are 0
    size_t vis_lo = 0, vis_hi = 0;
    int nummightsee = 0;
    bool gave_up = false;
};

struct VLeaf {
    std::vector<int> portals;  // portals leading out of this leaf
};

// What the first flood reads of every portal it meets, kept together (a portal's
// own record is mostly its winding's room).
struct PortalBounds {
    VPlane plane;
    Vec3 origin;
    double radius;
    int leaf;
};

// What the flow reads of every portal it meets, kept together.
// The box around a winding; it holds every part the winding is cut down to.
struct Box {
    Vec3 lo, hi;
};

// Whether every point of the box lies in front of the plane or on it, as Chop judges
// points; the margin is far wider than the rounding of either test.
inline bool InFront(const Box &b, const VPlane &pl) {
    constexpr double kMargin = 1e-3;
    const Vec3 &n = pl.normal;
    double m = (n.x >= 0 ? n.x * b.lo.x : n.x * b.hi.x) + (n.y >= 0 ? n.y * b.lo.y : n.y * b.hi.y) +
               (n.z >= 0 ? n.z * b.lo.z : n.z * b.hi.z) - pl.dist;
    return m > -kVisEpsilon + kMargin;
}

struct PortalShape {
    VPlane plane;
    const Vec3 *pts;
    int npts;
    int leaf;
    Box box;
};

struct PortalRow {
    const uint64_t *bits;
    size_t lo, hi;  // words outside these are 0
};

// The same bounds again, one array per field, for the first flood's pass over every
// portal against one source.
struct BoundsColumns {
    std::vector<double> ox, oy, oz, radius, nx, ny, nz, dist;
};

struct VisState {
    std::vector<std::unique_ptr<VPortal>> portals;
    std::vector<Vec3> points;          // every portal's winding, one after the other
    std::vector<PortalBounds> bounds;  // by portal number
    BoundsColumns columns;
    std::vector<int> leaf_portals;     // every leaf's portals, one leaf after the other
    std::vector<int> leaf_first;       // leaf: its first entry in leaf_portals; one more at the end
    std::vector<int> portal_leaf;      // by portal: the leaf it leads into
    std::vector<PortalShape> shapes;   // by portal
    // By portal, the row the flow narrows with as it passes: the first flood until the
    // portal's own flow is done (in an earlier batch), then what that flow found.
    std::vector<PortalRow> rows;
    std::vector<VLeaf> leaves;
    size_t words = 0;  // portal bit row length in 64-bit words
    bool fast = false;
};

// The words lo..hi-1 of a row outside which it is all 0.
void RowRange(const std::vector<uint64_t> &row, size_t *lo, size_t *hi) {
    size_t a = 0, b = row.size();
    while (a < b && !row[a]) a++;
    while (b > a && !row[b - 1]) b--;
    *lo = a;
    *hi = b;
}

inline bool Bit(const std::vector<uint64_t> &v, int i) { return (v[(size_t)i >> 6] >> (i & 63)) & 1; }
inline void SetBit(std::vector<uint64_t> &v, int i) { v[(size_t)i >> 6] |= uint64_t(1) << (i & 63); }

// Keeps the part of the winding `in` (n points) in front of the plane in `out`, which may
// hold `in` itself; false when nothing is left. `whole` (when given) tells whether out is
// all of in.
bool Chop(const Vec3 *in, int n, const VPlane &split, VWinding &out, bool *whole = nullptr) {
    if (whole) *whole = false;
    double dists[kMaxPoints + 1];
    int sides[kMaxPoints + 1];
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        double d = Dot(in[i], split.normal) - split.dist;
        dists[i] = d;
        sides[i] = d > kVisEpsilon ? 0 : (d < -kVisEpsilon ? 1 : 2);
        counts[sides[i]]++;
    }
    auto keep_all = [&]() {
        if (out.p != in) {
            out.n = n;
            CopyPoints(out.p, in, n);
        }
        if (whole) *whole = true;
    };
    if (!counts[1]) {
        keep_all();
        return true;
    }
    if (!counts[0]) return false;
    dists[n] = dists[0];
    sides[n] = sides[0];
    thread_local VWinding resw;  // built once: a winding is big to clear at every cut
    Vec3 *res = resw.p;
    int m = 0;
    for (int i = 0; i < n; i++) {
        const Vec3 &p1 = in[i];
        if (m >= kMaxPoints - 1) {
            // Too many points to clip further: keep the unclipped winding (conservative).
            keep_all();
            return true;
        }
        if (sides[i] == 2) {
            res[m++] = p1;
            continue;
        }
        if (sides[i] == 0) res[m++] = p1;
        if (sides[i + 1] == 2 || sides[i + 1] == sides[i]) continue;
        const Vec3 &p2 = in[(i + 1) % n];
        double dot = dists[i] / (dists[i] - dists[i + 1]);
        res[m++] = p1 + (p2 - p1) * dot;
    }
    if (m < 3) return false;
    out.n = m;
    CopyPoints(out.p, res, m);
    return true;
}

bool Chop(const VWinding &in, const VPlane &split, VWinding &out, bool *whole = nullptr) {
    return Chop(in.p, in.n, split, out, whole);
}

// The planes through an edge of `source` and a point of `pass` that put the two windings
// on opposite sides, in the order they clip; `flipclip` turns them round. Clipping by
// them keeps only what can be seen from source through pass. They are made one at a
// time as the clipping asks for them: a clip that leaves nothing needs no more of them.
struct Separators {
    const VWinding *source = nullptr, *pass = nullptr;
    bool flipclip = false;
    bool complete = false;  // every plane is in `planes`
    int i = 0, j = 0;       // the source edge and pass point to try next
    std::vector<VPlane> planes;

    void Start(const VWinding &s, const VWinding &p, bool flip) {
        source = &s;
        pass = &p;
        flipclip = flip;
        complete = false;
        i = j = 0;
        planes.clear();
    }

    // The planes through source edge i and each pass point, made together (they do not
    // wait on each other); `skip` marks the ones too thin to be a plane.
    VPlane edge_planes[kMaxPoints];
    bool skip[kMaxPoints];

    void EdgePlanes() {
        const VWinding &src = *source, &pas = *pass;
        int l = (i + 1) % src.n;
        Vec3 v1 = src.p[l] - src.p[i];
        for (int pj = 0; pj < pas.n; pj++) {
            Vec3 v2 = pas.p[pj] - src.p[i];
            Vec3 normal = Cross(v1, v2);
            double len = Length(normal);
            skip[pj] = len < 0.1;
            normal = normal * (1.0 / (skip[pj] ? 1.0 : len));
            edge_planes[pj] = {normal, Dot(pas.p[pj], normal)};
        }
    }

    // Adds the next plane; false when there is none.
    bool Next() {
        const VWinding &src = *source, &pas = *pass;
        for (; i < src.n; i++, j = 0) {
            int l = (i + 1) % src.n;
            if (j == 0) EdgePlanes();
            while (j < pas.n) {
                int pj = j++;
                if (skip[pj]) continue;
                VPlane plane = edge_planes[pj];
                // Which side of the plane holds the source?
                bool fliptest = false;
                int k;
                for (k = 0; k < src.n; k++) {
                    if (k == i || k == l) continue;
                    double d = Dot(src.p[k], plane.normal) - plane.dist;
                    if (d < -kVisEpsilon) {
                        fliptest = false;
                        break;
                    }
                    if (d > kVisEpsilon) {
                        fliptest = true;
                        break;
                    }
                }
                if (k == src.n) continue;  // planar with the source
                if (fliptest) {
                    plane.normal = -plane.normal;
                    plane.dist = -plane.dist;
                }
                // Is all of pass on the other side?
                int front = 0;
                for (k = 0; k < pas.n; k++) {
                    if (k == pj) continue;
                    double d = Dot(pas.p[k], plane.normal) - plane.dist;
                    if (d < -kVisEpsilon) break;
                    if (d > kVisEpsilon) front++;
                }
                if (k != pas.n) continue;
                if (!front) continue;
                if (flipclip) {
                    plane.normal = -plane.normal;
                    plane.dist = -plane.dist;
                }
                planes.push_back(plane);
                return true;
            }
        }
        complete = true;
        return false;
    }

    // Clips target, which lies in the box, by every plane; false when nothing is left.
    bool Clip(VWinding &target, const Box &box) {
        for (size_t k = 0;; k++) {
            if (k == planes.size() && (complete || !Next())) return true;
            if (InFront(box, planes[k])) continue;  // the cut would keep it whole
            if (!Chop(target, planes[k], target)) return false;
        }
    }
};

struct Stack {
    VWinding pass;
    const VWinding *source;  // cut_source, or the same winding of a level above
    VWinding cut_source;
    bool has_pass;
    VPlane portalplane;
    std::vector<uint64_t> mightsee;  // only words lo..hi-1 are meaningful; the rest read as 0
    size_t lo = 0, hi = 0;
    // The separating planes of this level's source and pass (both ways), kept while
    // the next level's portals leave the source whole.
    bool separators_valid = false;
    Separators separators[2];
};

inline bool MightSee(const Stack &s, int i) {
    size_t w = (size_t)i >> 6;
    return w >= s.lo && w < s.hi && ((s.mightsee[w] >> (i & 63)) & 1);
}

struct Thread {
    VisState &vs;
    VPortal *base;
    std::vector<std::unique_ptr<Stack>> stacks;
    long visits = 0;     // leaves entered for the current portal
    long limit = 0;      // work allowed for one portal
    bool gave_up = false;
    Box base_box;  // around the current portal: its flow's sources all lie in it
    Separators separators[2];  // for a source cut by the portal passed through
    explicit Thread(VisState &s) : vs(s), base(nullptr) {}
    Stack &At(size_t depth) {
        while (stacks.size() <= depth) {
            stacks.push_back(std::make_unique<Stack>());
            stacks.back()->mightsee.assign(vs.words, 0);
        }
        return *stacks[depth];
    }
};

void RecursiveLeafFlow(Thread &th, int leafnum, size_t depth) {
    if (th.gave_up) return;
    if (++th.visits > th.limit) {
        th.gave_up = true;
        return;
    }
    Stack &prev = th.At(depth);
    Stack &st = th.At(depth + 1);
    prev.separators_valid = false;  // its source and pass were just set by the caller
    VisState &vs = th.vs;
    std::vector<uint64_t> &vis = th.base->vis;
    const VPlane &baseplane = th.At(0).portalplane;
    for (int k = vs.leaf_first[(size_t)leafnum]; k < vs.leaf_first[(size_t)leafnum + 1]; k++) {
        int pnum = vs.leaf_portals[(size_t)k];
        if (!MightSee(prev, pnum)) continue;
        const PortalShape &shape = vs.shapes[(size_t)pnum];
        // The new portal must lie in front of the source portal, and the source behind
        // the new portal. (Tested before the rows, which cost more and would only
        // decide to skip the portal too.)
        VPlane backplane{-shape.plane.normal, -shape.plane.dist};
        if (InFront(shape.box, baseplane)) {
            st.pass.n = shape.npts;
            CopyPoints(st.pass.p, shape.pts, shape.npts);
        } else if (!Chop(shape.pts, shape.npts, baseplane, st.pass)) {
            continue;
        }
        bool whole_source = InFront(th.base_box, backplane);
        if (whole_source)
            st.source = prev.source;
        else if (Chop(*prev.source, backplane, st.cut_source, &whole_source))
            st.source = whole_source ? prev.source : &st.cut_source;
        else
            continue;
        const PortalRow &test = vs.rows[(size_t)pnum];
        size_t lo = std::max(prev.lo, test.lo);
        size_t hi = std::min(prev.hi, test.hi);
        const uint64_t *a = prev.mightsee.data(), *t = test.bits, *v = vis.data();
        // A portal already seen is passed through again only if what lies beyond it
        // might hold a portal not yet seen.
        if (Bit(vis, pnum)) {
            size_t j = lo;
            while (j < hi && !(a[j] & t[j] & ~v[j])) j++;
            if (j == hi) continue;
        }
        if (prev.has_pass) {
            if (whole_source) {
                if (!prev.separators_valid) {
                    prev.separators[0].Start(*prev.source, prev.pass, false);
                    prev.separators[1].Start(prev.pass, *prev.source, true);
                    prev.separators_valid = true;
                }
                if (!prev.separators[0].Clip(st.pass, shape.box)) continue;
                if (!prev.separators[1].Clip(st.pass, shape.box)) continue;
            } else {
                th.separators[0].Start(*st.source, prev.pass, false);
                if (!th.separators[0].Clip(st.pass, shape.box)) continue;
                th.separators[1].Start(prev.pass, *st.source, true);
                if (!th.separators[1].Clip(st.pass, shape.box)) continue;
            }
        }
        // What might be seen beyond this portal along this path.
        uint64_t *out = st.mightsee.data();
        for (size_t j = lo; j < hi; j++) out[j] = a[j] & t[j];
        while (lo < hi && !out[lo]) lo++;
        while (hi > lo && !out[hi - 1]) hi--;
        st.lo = lo;
        st.hi = hi;
        st.portalplane = shape.plane;
        SetBit(vis, pnum);
        st.has_pass = true;
        RecursiveLeafFlow(th, shape.leaf, depth + 1);
    }
}

void PortalFlow(Thread &th, size_t index) {
    VPortal *p = th.vs.portals[index].get();
    th.base = p;
    p->vis.assign(th.vs.words, 0);
    if (th.vs.fast) {
        p->vis = p->flood;
        p->vis_lo = p->flood_lo;
        p->vis_hi = p->flood_hi;
        return;
    }
    Stack &head = th.At(0);
    th.base_box = th.vs.shapes[index].box;
    head.cut_source.n = p->npts;
    std::copy(p->pts, p->pts + p->npts, head.cut_source.p);
    head.source = &head.cut_source;
    head.has_pass = false;
    head.portalplane = p->plane;
    head.mightsee = p->flood;
    head.lo = p->flood_lo;
    head.hi = p->flood_hi;
    th.visits = 0;
    th.gave_up = false;
    RecursiveLeafFlow(th, p->leaf, 0);
    if (!th.gave_up) RowRange(p->vis, &p->vis_lo, &p->vis_hi);
    if (th.gave_up) {
        // Too many paths through open space: keep the first flood for this portal. It
        // can only show more than the full answer, never less, and the count of steps
        // (not the clock) decides, so the output stays the same on every run.
        p->vis = p->flood;
        p->vis_lo = p->flood_lo;
        p->vis_hi = p->flood_hi;
        p->gave_up = true;
    }
}

// What the bounds alone tell of whether a portal can be seen through another.
enum : uint8_t { kNotFront, kFront, kCornersA, kCornersB, kCornersAB };

// Whether the portal tnum reaches in front of p (pnum) while p does not lie wholly in
// front of it, for every portal tnum at once: a portal's bounding sphere lying well past
// the test distance settles it for every corner; otherwise `cls` asks for the corners
// of tnum against p's plane (A), of p against tnum's plane (B) or both.
void ClassifyFront(const VisState &vs, int pnum, uint8_t *cls) {
    constexpr double kSure = kVisEpsilon + 1e-3;
    const PortalBounds &pb = vs.bounds[(size_t)pnum];
    const BoundsColumns &c = vs.columns;
    const size_t np = c.ox.size();
    const double *__restrict ox = c.ox.data(), *__restrict oy = c.oy.data(), *__restrict oz = c.oz.data();
    const double *__restrict nx = c.nx.data(), *__restrict ny = c.ny.data(), *__restrict nz = c.nz.data();
    const double *__restrict dist = c.dist.data(), *__restrict radius = c.radius.data();
    uint8_t *__restrict out = cls;
    const double pnx = pb.plane.normal.x, pny = pb.plane.normal.y, pnz = pb.plane.normal.z, pd = pb.plane.dist;
    const double pox = pb.origin.x, poy = pb.origin.y, poz = pb.origin.z, pr = pb.radius;
    for (size_t t = 0; t < np; t++) {
        double d1 = ox[t] * pnx + oy[t] * pny + oz[t] * pnz - pd;
        double d2 = pox * nx[t] + poy * ny[t] + poz * nz[t] - dist[t];
        double tr = radius[t];
        int a = d1 - tr <= kSure;
        int b = !(d2 + pr < -kSure);
        out[t] = (d1 < -tr || d2 > pr) ? (uint8_t)kNotFront : (uint8_t)(kFront + a + 2 * b);
    }
}

bool CornersInFront(const VisState &vs, int pnum, int tnum, uint8_t cls) {
    const PortalShape &p = vs.shapes[(size_t)pnum], &t = vs.shapes[(size_t)tnum];
    if (cls == kCornersA || cls == kCornersAB) {
        int k;
        for (k = 0; k < t.npts; k++)
            if (Dot(t.pts[k], p.plane.normal) - p.plane.dist > kVisEpsilon) break;
        if (k == t.npts) return false;
    }
    if (cls == kCornersB || cls == kCornersAB) {
        int k;
        for (k = 0; k < p.npts; k++)
            if (Dot(p.pts[k], t.plane.normal) - t.plane.dist < -kVisEpsilon) break;
        return k != p.npts;
    }
    return true;
}

// Floods from the source's leaf through every portal in front of it. Every portal leads
// out of one leaf only, so the leaves entered once each judge every portal once.
void BasePortalVis(VisState &vs, size_t index) {
    VPortal *p = vs.portals[index].get();
    p->flood.assign(vs.words, 0);
    const size_t np = vs.portals.size();
    thread_local std::vector<uint8_t> cls, entered;
    thread_local std::vector<int> pending;
    cls.resize(np);
    entered.assign(vs.leaves.size(), 0);
    pending.resize(vs.leaves.size());  // each leaf waits at most once
    uint8_t *cl = cls.data(), *in = entered.data();
    int *todo = pending.data();
    ClassifyFront(vs, (int)index, cl);
    cl[index] = kNotFront;
    const int *first = vs.leaf_first.data(), *lp = vs.leaf_portals.data(), *into = vs.portal_leaf.data();
    uint64_t *flood = p->flood.data();
    size_t waiting = 0;
    todo[waiting++] = p->leaf;
    in[p->leaf] = 1;
    while (waiting) {
        int leafnum = todo[--waiting];
        for (int k = first[leafnum]; k < first[leafnum + 1]; k++) {
            int pnum = lp[k];
            uint8_t c = cl[pnum];
            if (c == kNotFront) continue;
            if (c != kFront && !CornersInFront(vs, (int)index, pnum, c)) continue;
            flood[pnum >> 6] |= uint64_t(1) << (pnum & 63);
            int next = into[pnum];
            if (in[next]) continue;
            in[next] = 1;
            todo[waiting++] = next;
        }
    }
    RowRange(p->flood, &p->flood_lo, &p->flood_hi);
    int c = 0;
    for (uint64_t b : p->flood) c += std::popcount(b);
    p->nummightsee = c;
}

template <typename Fn>
void RunThreaded(int threads, size_t count, Fn fn) {
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= count) break;
            fn(i, (int)0);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++) pool.emplace_back(worker);
    worker();
    for (auto &t : pool) t.join();
}

bool SeeThrough(int c) { return c != bspfile::CONTENTS_SOLID && c != bspfile::CONTENTS_SKY; }

void CollectLeaves(Node *n, std::vector<Node *> &out) {
    if (n->planenum < 0) {
        if (n->leafnum > 0) out.push_back(n);
        return;
    }
    CollectLeaves(n->children[0], out);
    CollectLeaves(n->children[1], out);
}

void CompressRow(const std::vector<uint8_t> &row, std::vector<uint8_t> &out) {
    out.clear();
    for (size_t i = 0; i < row.size(); i++) {
        out.push_back(row[i]);
        if (row[i]) continue;
        size_t rep = 1;
        for (i++; i < row.size() && row[i] == 0 && rep < 255; i++) rep++;
        out.push_back((uint8_t)rep);
        i--;
    }
}

}  // namespace

void ComputeVis(CompiledModel &world, BspData &bsp, const Options &opt) {
    std::vector<Node *> leaves;
    CollectLeaves(world.tree0.head, leaves);
    int numleafs = (int)leaves.size();
    if (numleafs == 0) return;
    // Clusters: every visible leaf belongs to the cluster root above it.
    std::map<Node *, int> cluster_index;
    std::vector<Node *> clusters;
    std::vector<int> leaf_cluster((size_t)numleafs);
    std::vector<bool> cluster_open;
    for (Node *l : leaves) {
        l->visleaf = l->leafnum - 1;
        Node *root = l->cluster ? l->cluster : l;
        auto it = cluster_index.find(root);
        int ci;
        if (it == cluster_index.end()) {
            ci = (int)clusters.size();
            cluster_index.emplace(root, ci);
            clusters.push_back(root);
            cluster_open.push_back(false);
        } else {
            ci = it->second;
        }
        leaf_cluster[(size_t)l->visleaf] = ci;
        if (SeeThrough(l->contents)) cluster_open[(size_t)ci] = true;
    }
    int numclusters = (int)clusters.size();
    VisState vs;
    vs.fast = opt.fast;
    vs.leaves.resize((size_t)numclusters);
    std::vector<size_t> point_first;  // by portal: its first point in vs.points
    for (const ClusterPortal &cp : world.tree0.cluster_portals) {
        auto ia = cluster_index.find(cp.nodes[0]);
        auto ib = cluster_index.find(cp.nodes[1]);
        if (ia == cluster_index.end() || ib == cluster_index.end()) continue;
        int a = ia->second, b = ib->second;
        if (a == b || !cluster_open[(size_t)a] || !cluster_open[(size_t)b]) continue;
        if (cp.w.size() < 3) continue;
        // A portal with too many corners for the flow's windings is replaced by the
        // rectangle around it on its plane: it may then show more, never less.
        Winding w = cp.w;
        if ((int)w.size() > kMaxPoints) {
            Vec3 n = cp.plane.normal;
            Vec3 u = Normalize(Cross(n, std::fabs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
            Vec3 v = Cross(n, u);
            double u0 = 1e30, u1 = -1e30, v0 = 1e30, v1 = -1e30;
            for (const Vec3 &p : w) {
                u0 = std::min(u0, Dot(p, u));
                u1 = std::max(u1, Dot(p, u));
                v0 = std::min(v0, Dot(p, v));
                v1 = std::max(v1, Dot(p, v));
            }
            Vec3 o = n * cp.plane.dist;
            w = {o + u * u0 + v * v0, o + u * u1 + v * v0, o + u * u1 + v * v1, o + u * u0 + v * v1};
        }
        for (int dir = 0; dir < 2; dir++) {
            auto vp = std::make_unique<VPortal>();
            vp->npts = (int)w.size();
            point_first.push_back(vs.points.size());
            vs.points.insert(vs.points.end(), w.begin(), w.end());
            if (dir == 0) {  // from b into a (a is on the front)
                vp->plane = {cp.plane.normal, cp.plane.dist};
                vp->leaf = a;
                vs.leaves[(size_t)b].portals.push_back((int)vs.portals.size());
            } else {
                vp->plane = {-cp.plane.normal, -cp.plane.dist};
                vp->leaf = b;
                vs.leaves[(size_t)a].portals.push_back((int)vs.portals.size());
            }
            vp->origin = WindingCenter(w);
            vp->radius = 0;
            for (const Vec3 &p : w) vp->radius = std::max(vp->radius, Length(p - vp->origin));
            vs.portals.push_back(std::move(vp));
        }
    }
    size_t np = vs.portals.size();
    vs.words = (np + 63) / 64 + 1;
    for (size_t i = 0; i < np; i++) {
        VPortal *p = vs.portals[i].get();
        p->pts = vs.points.data() + point_first[i];
        Box box{p->pts[0], p->pts[0]};
        for (int k = 1; k < p->npts; k++) {
            const Vec3 &q = p->pts[k];
            box.lo = {std::min(box.lo.x, q.x), std::min(box.lo.y, q.y), std::min(box.lo.z, q.z)};
            box.hi = {std::max(box.hi.x, q.x), std::max(box.hi.y, q.y), std::max(box.hi.z, q.z)};
        }
        vs.shapes.push_back({p->plane, p->pts, p->npts, p->leaf, box});
    }
    BoundsColumns &cols = vs.columns;
    for (const auto &p : vs.portals) {
        vs.bounds.push_back({p->plane, p->origin, p->radius, p->leaf});
        vs.portal_leaf.push_back(p->leaf);
        cols.ox.push_back(p->origin.x);
        cols.oy.push_back(p->origin.y);
        cols.oz.push_back(p->origin.z);
        cols.radius.push_back(p->radius);
        cols.nx.push_back(p->plane.normal.x);
        cols.ny.push_back(p->plane.normal.y);
        cols.nz.push_back(p->plane.normal.z);
        cols.dist.push_back(p->plane.dist);
    }
    for (const VLeaf &l : vs.leaves) {
        vs.leaf_first.push_back((int)vs.leaf_portals.size());
        vs.leaf_portals.insert(vs.leaf_portals.end(), l.portals.begin(), l.portals.end());
    }
    vs.leaf_first.push_back((int)vs.leaf_portals.size());
    {
        Progress progress("portals", np, "portal directions");
        RunThreaded(opt.threads, np, [&](size_t i, int) {
            BasePortalVis(vs, i);
            progress.Add(1);
        });
    }
    for (const auto &p : vs.portals) vs.rows.push_back({p->flood.data(), p->flood_lo, p->flood_hi});
    // Fewest possible first: their results tighten the later, bigger ones.
    std::vector<size_t> order(np);
    for (size_t i = 0; i < np; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return vs.portals[a]->nummightsee < vs.portals[b]->nummightsee;
    });
    constexpr size_t kBatch = 64;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < std::max(1, opt.threads); t++) {
        threads.push_back(std::make_unique<Thread>(vs));
        threads.back()->limit = kPortalWork;
    }
    Progress progress("vis", np, "portal directions");
    for (size_t start = 0; start < np; start += kBatch) {
        size_t end = std::min(np, start + kBatch);
        std::atomic<size_t> next{start};
        auto worker = [&](Thread *th) {
            for (;;) {
                size_t i = next.fetch_add(1);
                if (i >= end) break;
                PortalFlow(*th, order[i]);
                progress.Add(1);
            }
        };
        std::vector<std::thread> pool;
        for (size_t t = 1; t < threads.size(); t++) pool.emplace_back(worker, threads[t].get());
        worker(threads[0].get());
        for (auto &t : pool) t.join();
        for (size_t i = start; i < end; i++) {
            const VPortal *p = vs.portals[order[i]].get();
            vs.rows[order[i]] = {p->vis.data(), p->vis_lo, p->vis_hi};
        }
    }
    progress.Done();
    // Cluster rows, then leaf rows (each row on its own, so spread over the threads).
    std::vector<std::vector<uint64_t>> csee((size_t)numclusters);
    RunThreaded(opt.threads, (size_t)numclusters, [&](size_t c, int) {
        std::vector<uint64_t> &cs = csee[c];
        cs.assign(((size_t)numclusters + 63) / 64, 0);
        SetBit(cs, (int)c);
        for (int pnum : vs.leaves[c].portals) {
            const VPortal *p = vs.portals[(size_t)pnum].get();
            SetBit(cs, p->leaf);
            for (size_t w = p->vis_lo; w < p->vis_hi; w++)
                for (uint64_t b = p->vis[w]; b; b &= b - 1)
                    SetBit(cs, vs.portal_leaf[w * 64 + (size_t)std::countr_zero(b)]);
        }
    });
    size_t rowbytes = ((size_t)numleafs + 7) / 8;
    std::vector<std::vector<uint8_t>> rows((size_t)numleafs);
    RunThreaded(opt.threads, (size_t)numleafs, [&](size_t l, int) {
        const std::vector<uint64_t> &cs = csee[(size_t)leaf_cluster[l]];
        std::vector<uint8_t> &row = rows[l];
        row.assign(rowbytes, 0);
        for (int m = 0; m < numleafs; m++)
            if (Bit(cs, leaf_cluster[(size_t)m])) row[(size_t)m >> 3] |= (uint8_t)(1 << (m & 7));
    });
    // Compress, share identical rows, and derive the ambient levels.
    std::map<std::vector<uint8_t>, int32_t> shared;
    std::vector<uint8_t> comp;
    long total_visible = 0;
    std::vector<bool> has_sky((size_t)numleafs, false);
    for (const Face &f : world.faces)
        if (f.contents[1] == bspfile::CONTENTS_SKY)
            for (Node *l : f.leaves)
                if (l->visleaf >= 0) has_sky[(size_t)l->visleaf] = true;
    for (int l = 0; l < numleafs; l++) {
        const std::vector<uint8_t> &row = rows[(size_t)l];
        CompressRow(row, comp);
        auto it = shared.find(comp);
        int32_t ofs;
        if (it != shared.end()) {
            ofs = it->second;
        } else {
            ofs = (int32_t)bsp.visibility.size();
            bsp.visibility.insert(bsp.visibility.end(), comp.begin(), comp.end());
            shared.emplace(comp, ofs);
        }
        Node *leaf = leaves[(size_t)l];
        auto &dl = bsp.leaves[(size_t)leaf->leafnum];
        dl.visofs = ofs;
        Vec3 c = (leaf->mins + leaf->maxs) * 0.5;
        double water = 0, sky = 0, slime = 0, lava = 0;
        for (int m = 0; m < numleafs; m++) {
            if (!((row[(size_t)m >> 3] >> (m & 7)) & 1)) continue;
            total_visible++;
            Node *o = leaves[(size_t)m];
            // Only water, slime, lava and sky make a sound.
            bool liquid = o->contents == bspfile::CONTENTS_WATER || o->contents == bspfile::CONTENTS_SLIME ||
                          o->contents == bspfile::CONTENTS_LAVA;
            if (!liquid && !has_sky[(size_t)m]) continue;
            Vec3 oc = (o->mins + o->maxs) * 0.5;
            double vol = std::max(0.0, 1.0 - Length(oc - c) / 1024.0);
            if (o->contents == bspfile::CONTENTS_WATER) water = std::max(water, vol);
            if (o->contents == bspfile::CONTENTS_SLIME) slime = std::max(slime, vol);
            if (o->contents == bspfile::CONTENTS_LAVA) lava = std::max(lava, vol);
            if (has_sky[(size_t)m]) sky = std::max(sky, vol);
        }
        dl.ambient_level[bspfile::AMBIENT_WATER] = (uint8_t)(std::max(water, slime) * 255);
        dl.ambient_level[bspfile::AMBIENT_SKY] = (uint8_t)(sky * 255);
        dl.ambient_level[bspfile::AMBIENT_SLIME] = (uint8_t)(slime * 255);
        dl.ambient_level[bspfile::AMBIENT_LAVA] = (uint8_t)(lava * 255);
    }
    size_t coarse = 0;
    for (const auto &p : vs.portals) coarse += p->gave_up;
    std::printf("  %d leaves in %d clusters, %zu portals, average %.1f leaves visible, %zu bytes\n",
                numleafs, numclusters, np / 2, (double)total_visible / numleafs, bsp.visibility.size());
    if (coarse)
        std::printf("  %zu of %zu portal directions see too much open space and keep the first flood;\n"
                    "  detail brushes (func_detail) for small props make them exact\n",
                    coarse, np);
}

}  // namespace bsp
