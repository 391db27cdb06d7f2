// Builds the binary space partition of one hull from its brushes: splitting planes are
// chosen among the brush faces and brushes are cut into fragments, until every leaf is a
// convex region that lies wholly inside some brushes or wholly in open space. A leaf's
// contents are those of the strongest brush it lies in.
#include <algorithm>
#include <unordered_set>

#include "bsp.h"

namespace bsp {

// The tree owns its nodes. Each is allocated by itself, so pointers to nodes stay valid when the
// vector grows; parents, children and portals depend on that.
Node *Tree::NewNode() {
    node_store.push_back(std::make_unique<Node>());
    return node_store.back().get();
}

Portal *Tree::NewPortal() {
    portal_store.push_back(std::make_unique<Portal>());
    return portal_store.back().get();
}

namespace {

using Frag = std::unique_ptr<Brush>;

// A higher rank wins where brushes of different contents overlap in a leaf. Contents not listed
// rank with empty space and never replace it in Build.
int ContentsRank(int c) {
    switch (c) {
    case bspfile::CONTENTS_SOLID: return 5;
    case bspfile::CONTENTS_SKY: return 4;
    case bspfile::CONTENTS_LAVA: return 3;
    case bspfile::CONTENTS_SLIME: return 2;
    case bspfile::CONTENTS_WATER: return 1;
    default: return 0;
    }
}

// A fragment without any winding points keeps inverted bounds, which FragVolumeHint turns into a
// volume of 0.
void BoundFrag(Brush &b) {
    b.mins = {1e30, 1e30, 1e30};
    b.maxs = {-1e30, -1e30, -1e30};
    for (const Side &s : b.sides)
        for (const Vec3 &p : s.w)
            for (int k = 0; k < 3; k++) {
                b.mins[k] = std::min(b.mins[k], p[k]);
                b.maxs[k] = std::max(b.maxs[k], p[k]);
            }
}

// -1 back, 1 front, 2 both, using bounds first and windings when the bounds straddle.
int FragSide(const Brush &b, const Plane &p, int planenum) {
    // Planes come in pairs that differ in the lowest bit and face opposite ways, and brush faces
    // point outward. A box from x = 0 to 64 has its face at 64 on the +x plane, so it lies behind
    // that plane; its face at 0 uses the flipped plane, so it lies in front of +x at 0.
    for (const Side &s : b.sides) {
        if (s.planenum == planenum) return -1;
        if (s.planenum == (planenum ^ 1)) return 1;
    }
    // Types below 3 are also the index of the axis. The distance is compared directly with the
    // bounds, so such a plane has to face along the positive axis.
    if (p.type < 3) {
        if (b.mins[p.type] >= p.dist - kOnEpsilon) return 1;
        if (b.maxs[p.type] <= p.dist + kOnEpsilon) return -1;
    }
    bool front = false, back = false;
    for (const Side &s : b.sides)
        for (const Vec3 &v : s.w) {
            double d = Dot(v, p.normal) - p.dist;
            if (d > kOnEpsilon) front = true;
            if (d < -kOnEpsilon) back = true;
            if (front && back) return 2;
        }
    if (front) return 1;
    return -1;  // on or behind: all the volume is behind within the epsilon
}

// The volume of the bounding box, not of the brush. It serves only to tell flat pieces from solid
// ones.
double FragVolumeHint(const Brush &b) {
    double v = 1;
    for (int k = 0; k < 3; k++) v *= std::max(0.0, b.maxs[k] - b.mins[k]);
    return v;
}

// Leaves b untouched and hands out copies; an output stays null when nothing lies on that side.
// planenum must be the even one of its pair, as the tests for faces on the plane clear the lowest
// bit before comparing.
void SplitFrag(const Brush &b, int planenum, Frag &front, Frag &back) {
    const Plane &p = GetPlane(planenum);
    int side = FragSide(b, p, planenum);
    auto copy = [&b]() {
        auto c = std::make_unique<Brush>(b);
        return c;
    };
    if (side == 1) {
        front = copy();
        // A face on a plane already split on is marked, so ChooseSplit will not offer it again.
        // Without the mark the same plane could be chosen without end.
        for (Side &s : front->sides)
            if ((s.planenum & ~1) == planenum) s.onnode = true;
        return;
    }
    if (side == -1) {
        back = copy();
        for (Side &s : back->sides)
            if ((s.planenum & ~1) == planenum) s.onnode = true;
        return;
    }
    // The piece of the splitting plane inside the brush.
    Winding mid = BaseWinding(p);
    for (const Side &s : b.sides) {
        // The flipped plane faces into the brush, so each clip keeps the part of the polygon
        // inside it.
        const Plane &q = GetPlane(s.planenum ^ 1);
        mid = ClipWinding(mid, q.normal, q.dist, 0.0);
        if (mid.empty()) break;
    }
    if (mid.empty() || WindingArea(mid) < 1.0) {
        // Only a sliver crosses the plane: keep the brush whole on its larger side.
        double maxd = 0, mind = 0;
        for (const Side &s : b.sides)
            for (const Vec3 &v : s.w) {
                double d = Dot(v, p.normal) - p.dist;
                maxd = std::max(maxd, d);
                mind = std::min(mind, d);
            }
        // With maxd 0.5 and mind -40 the brush goes whole to the back. A tie goes to the back too.
        if (maxd > -mind)
            front = copy();
        else
            back = copy();
        return;
    }
    auto f = std::make_unique<Brush>();
    auto k = std::make_unique<Brush>();
    f->contents = k->contents = b.contents;
    f->source = k->source = b.source;
    f->orig = k->orig = b.orig;
    f->detail = k->detail = b.detail;
    for (const Side &s : b.sides) {
        Winding fw, bw;
        SplitWinding(s.w, p.normal, p.dist, 0.0, fw, bw);
        if (!fw.empty()) {
            Side ns = s;
            ns.w = std::move(fw);
            f->sides.push_back(std::move(ns));
        }
        if (!bw.empty()) {
            Side ns = s;
            ns.w = std::move(bw);
            k->sides.push_back(std::move(ns));
        }
    }
    Side fs;
    // The cut face must point out of its piece. The front piece lies ahead of the plane, so its
    // face looks backward and takes the flipped number; the back piece takes planenum itself.
    // Neither comes from a map face, hence texinfo -1.
    fs.planenum = planenum ^ 1;
    fs.texinfo = -1;
    fs.onnode = true;
    fs.w = mid;
    f->sides.push_back(fs);
    Side bs;
    bs.planenum = planenum;
    bs.texinfo = -1;
    bs.onnode = true;
    bs.w = std::move(mid);
    k->sides.push_back(std::move(bs));
    BoundFrag(*f);
    BoundFrag(*k);
    // Fewer than four faces cannot enclose a volume. A piece that fails either test is dropped,
    // and its output stays null.
    if (f->sides.size() >= 4 && FragVolumeHint(*f) > 0.0) front = std::move(f);
    if (k->sides.size() >= 4 && FragVolumeHint(*k) > 0.0) back = std::move(k);
}

struct Builder {
    std::vector<int> stamp;  // per plane pair: last evaluation round
    int round = 0;
    Tree &tree;
    Progress *progress = nullptr;
    double units = 0, done = 0;  // progress: the tree's units, and those told so far
    size_t told = 0;
    // Work done: its share of the tree's units.
    void Finished(double share) {
        if (!progress) return;
        done += share * units;
        size_t whole = (size_t)done;
        if (whole > told) {
            progress->Add(whole - told);
            told = whole;
        }
    }
    explicit Builder(Tree &t) : tree(t) { stamp.assign(NumPlanes() / 2 + 1, 0); }

    int ChooseSplit(const std::vector<Frag> &frags, bool structural_only) {
        // A new round number makes all old stamps stale at once, so the array need not be cleared.
        // Each plane pair is then scored at most once per call, however many faces lie on it.
        round++;
        if ((int)stamp.size() < NumPlanes() / 2 + 1) stamp.resize(NumPlanes() / 2 + 1, 0);
        bool any_axial = false;
        for (const Frag &f : frags) {
            if (structural_only && f->detail) continue;
            for (const Side &s : f->sides)
                if (!s.onnode && GetPlane(s.planenum).type < 3) any_axial = true;
        }
        // On big sets, only axial candidates are tried while there are any.
        bool axial_only = any_axial && frags.size() > 24;
        int best = -1;
        double bestvalue = -1e30;
        for (const Frag &f : frags) {
            if (structural_only && f->detail) continue;
            for (const Side &s : f->sides) {
                if (s.onnode) continue;
                int pn = s.planenum & ~1;
                if (stamp[pn / 2] == round) continue;
                stamp[pn / 2] = round;
                const Plane &p = GetPlane(pn);
                if (axial_only && p.type >= 3) continue;
                int front = 0, back = 0, splits = 0, facing = 0;
                // Every fragment counts in the score, detail ones too; structural_only limits only
                // which faces may offer a plane.
                for (const Frag &g : frags) {
                    int sd = FragSide(*g, p, pn);
                    if (sd == 2)
                        splits++;
                    else if (sd == 1)
                        front++;
                    else
                        back++;
                    for (const Side &gs : g->sides)
                        if ((gs.planenum & ~1) == pn && !gs.onnode) facing++;
                }
                // Rewards planes that use up many faces and punishes cuts and imbalance. An axial
                // plane with 3 faces on it, 1 split, 6 fragments in front and 2 behind scores 15 -
                // 5 - 4 + 5 = 11.
                double value = 5.0 * facing - 5.0 * splits - std::abs(front - back);
                if (p.type < 3) value += 5;
                // On equal scores the plane met first stays. When no face is left to offer one,
                // best remains -1 and the caller makes a leaf or turns to detail.
                if (value > bestvalue) {
                    bestvalue = value;
                    best = pn;
                }
            }
        }
        return best;
    }

    Node *Build(std::vector<Frag> frags, Node *parent, int depth, Node *cluster, double share) {
        Node *node = tree.NewNode();
        node->parent = parent;
        // A region wholly inside a solid brush (every face of the fragment already split on)
        // is solid whatever else reaches into it: no need to cut it further.
        for (const Frag &f : frags) {
            if (f->contents != bspfile::CONTENTS_SOLID) continue;
            bool inside = true;
            for (const Side &s : f->sides)
                if (!s.onnode) {
                    inside = false;
                    break;
                }
            if (!inside) continue;
            Finished(share);
            node->contents = bspfile::CONTENTS_SOLID;
            node->cluster = cluster ? cluster : node;
            node->cluster_root = !cluster;
            for (const Frag &g : frags)
                if (std::find(node->brushes.begin(), node->brushes.end(), g->orig) == node->brushes.end())
                    node->brushes.push_back(g->orig);
            return node;
        }
        int split = cluster ? -1 : ChooseSplit(frags, true);
        if (split < 0) {
            // No structural plane left: this node heads a cluster split by detail only.
            if (!cluster) {
                cluster = node;
                node->cluster_root = true;
            }
            split = ChooseSplit(frags, false);
        }
        node->cluster = cluster;
        if (split < 0 || depth > 4000) {
            Finished(share);
            int best = bspfile::CONTENTS_EMPTY;
            for (const Frag &f : frags) {
                if (ContentsRank(f->contents) > ContentsRank(best)) best = f->contents;
                if (std::find(node->brushes.begin(), node->brushes.end(), f->orig) ==
                    node->brushes.end())
                    node->brushes.push_back(f->orig);
            }
            node->contents = best;
            return node;
        }
        node->planenum = split;
        std::vector<Frag> fl, bl;
        for (Frag &f : frags) {
            Frag a, b;
            SplitFrag(*f, split, a, b);
            if (a) fl.push_back(std::move(a));
            if (b) bl.push_back(std::move(b));
        }
        // Progress: choosing this split was about one level's worth of the subtree's work
        // (the levels below cost about as much each); the rest goes to the sides by
        // their fragments.
        double level = share / (2 + std::log2((double)frags.size() + 1));
        Finished(level);
        share -= level;
        frags.clear();
        frags.shrink_to_fit();
        double front = fl.size() + bl.size() > 0 ? share * (double)fl.size() / (double)(fl.size() + bl.size()) : share / 2;
        double back = share - front;
        node->children[0] = Build(std::move(fl), node, depth + 1, cluster, front);
        node->children[1] = Build(std::move(bl), node, depth + 1, cluster, back);
        return node;
    }
};

}  // namespace

void BuildTree(Tree &tree, int hull, Progress *progress, size_t units) {
    (void)hull;
    std::vector<Frag> frags;
    tree.mins = {1e30, 1e30, 1e30};
    tree.maxs = {-1e30, -1e30, -1e30};
    for (auto &b : tree.brushes) {
        b->orig = b.get();
        frags.push_back(std::make_unique<Brush>(*b));
        for (int k = 0; k < 3; k++) {
            tree.mins[k] = std::min(tree.mins[k], b->mins[k]);
            tree.maxs[k] = std::max(tree.maxs[k], b->maxs[k]);
        }
    }
    if (frags.empty()) {
        tree.mins = {-16, -16, -16};
        tree.maxs = {16, 16, 16};
    }
    Builder builder(tree);
    builder.progress = progress;
    builder.units = (double)units;
    tree.head = builder.Build(std::move(frags), nullptr, 0, nullptr, 1.0);
    if (progress && builder.told < units) progress->Add(units - builder.told);
}

// A point exactly on a plane goes to the front child. The walk ends at the first node with a
// negative planenum, which marks a leaf.
Node *PointInLeaf(Node *node, Vec3 p) {
    while (node->planenum >= 0) {
        const Plane &pl = GetPlane(node->planenum);
        node = node->children[Dot(p, pl.normal) - pl.dist >= 0 ? 0 : 1];
    }
    return node;
}

}  // namespace bsp
