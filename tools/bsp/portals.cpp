// Portals between the leaves of a tree, the flood from the void that finds what lies
// outside a sealed map (and the path of a leak), the fill that makes the outside solid,
// and the pruning of subtrees that became all solid.
#include <algorithm>
#include <deque>

#include "bsp.h"

namespace bsp {

namespace {

// A portal hangs in two linked lists at once: next[0] continues the list of nodes[0], next[1] that
// of nodes[1]. Every walk must choose the link by the side its node is on. The portal must be in
// no list when added, since both links are overwritten.
void AddPortalToNodes(Portal *p, Node *front, Node *back) {
    p->nodes[0] = front;
    p->nodes[1] = back;
    p->next[0] = front->portals;
    front->portals = p;
    p->next[1] = back->portals;
    back->portals = p;
}

// Unlinks p from the list of n alone and leaves p->nodes as it was, because those fields choose
// the links during the walk. SplitNodePortals calls it once for each of the two nodes.
void RemovePortalFromNode(Portal *p, Node *n) {
    Portal **pp = &n->portals;
    while (*pp) {
        Portal *t = *pp;
        if (t == p) {
            *pp = p->next[p->nodes[0] == n ? 0 : 1];
            return;
        }
        pp = &t->next[t->nodes[0] == n ? 0 : 1];
    }
}

// The bounds come from the portals around the node, so they cover its whole region and not just
// the brushes in it. A node without portals keeps the inverted range from 1e30 to -1e30.
void CalcNodeBounds(Node *n) {
    n->mins = {1e30, 1e30, 1e30};
    n->maxs = {-1e30, -1e30, -1e30};
    for (Portal *p = n->portals; p; p = p->next[p->nodes[0] == n ? 0 : 1])
        for (const Vec3 &v : p->w)
            for (int k = 0; k < 3; k++) {
                n->mins[k] = std::min(n->mins[k], v[k]);
                n->maxs[k] = std::max(n->maxs[k], v[k]);
            }
}

void MakeHeadnodePortals(Tree &tree) {
    // The margin leaves a layer of open space round the brushes, through which the flood can reach
    // every outer face of the map. A tree whose mins are -16 gets a box starting at -48.
    Vec3 bmin = tree.mins - Vec3{32, 32, 32}, bmax = tree.maxs + Vec3{32, 32, 32};
    tree.outside_node = Node();
    tree.outside_node.contents = bspfile::CONTENTS_SOLID;
    tree.outside_node.is_outside_node = true;
    Plane planes[6];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 2; j++) {
            Plane &pl = planes[i * 2 + j];
            pl.normal = {0, 0, 0};
            if (j == 0) {  // the max face, facing inward
                pl.normal[i] = -1;
                // The inside of the box is where Dot(point, normal) >= dist. With bmax 48 the
                // plane is normal -1, dist -48, and a point at 40 gives -40, which is inside.
                pl.dist = -bmax[i];
            } else {
                pl.normal[i] = 1;
                pl.dist = bmin[i];
            }
        }
    for (int i = 0; i < 6; i++) {
        Portal *p = tree.NewPortal();
        p->plane = planes[i];
        p->w = BaseWinding(planes[i]);
        for (int j = 0; j < 6 && !p->w.empty(); j++)
            if (j != i) p->w = ClipWinding(p->w, planes[j].normal, planes[j].dist, 0.0);
        // The box planes face inward, so the head goes in as nodes[0]. For every portal nodes[0]
        // lies in front of its plane, and MakeNodePortal relies on that.
        AddPortalToNodes(p, tree.head, &tree.outside_node);
    }
}

// Starts from a huge polygon on the splitting plane and cuts it down by each portal that bounds
// the node; what is left is the opening between the two children. It must run before
// SplitNodePortals, which takes those bounding portals away.
void MakeNodePortal(Tree &tree, Node *node) {
    const Plane &pl = GetPlane(node->planenum);
    Winding w = BaseWinding(pl);
    for (Portal *p = node->portals; p && !w.empty(); p = p->next[p->nodes[0] == node ? 0 : 1]) {
        // The plane faces nodes[0]. When this node is on the other side, normal and distance are
        // both negated so that the clip keeps the node's own side.
        if (p->nodes[0] == node)
            w = ClipWinding(w, p->plane.normal, p->plane.dist, 0.0);
        else
            w = ClipWinding(w, -p->plane.normal, -p->plane.dist, 0.0);
    }
    // Without a portal here the flood has no direct way between the two children through this
    // plane.
    if (w.size() < 3 || WindingArea(w) < 0.01) return;
    Portal *np = tree.NewPortal();
    np->plane = pl;
    np->onnode = node;
    np->w = std::move(w);
    AddPortalToNodes(np, node->children[0], node->children[1]);
}

// Passes the node's portals down to its children. A portal that crosses the splitting plane
// becomes two, one for each child, both leading to the same neighbour. The neighbour keeps its
// side, so the plane still faces nodes[0].
void SplitNodePortals(Tree &tree, Node *node) {
    const Plane &pl = GetPlane(node->planenum);
    Node *f = node->children[0], *b = node->children[1];
    Portal *next;
    for (Portal *p = node->portals; p; p = next) {
        int side = p->nodes[0] == node ? 0 : 1;
        // Read before the portal is moved, because attaching it to a child overwrites this link.
        next = p->next[side];
        Node *other = p->nodes[!side];
        RemovePortalFromNode(p, p->nodes[0]);
        RemovePortalFromNode(p, p->nodes[1]);
        Winding fw, bw;
        SplitWinding(p->w, pl.normal, pl.dist, kOnEpsilon, fw, bw);
        if (!fw.empty() && WindingArea(fw) < 0.01) fw.clear();
        if (!bw.empty() && WindingArea(bw) < 0.01) bw.clear();
        if (fw.empty() && bw.empty()) {
            // portal_store still owns the portal; the null nodes make MakeTreePortals pass over
            // it.
            p->nodes[0] = p->nodes[1] = nullptr;  // dropped
            continue;
        }
        auto attach = [&](Portal *q, Node *child) {
            if (side == 0)
                AddPortalToNodes(q, child, other);
            else
                AddPortalToNodes(q, other, child);
        };
        if (bw.empty()) {
            p->w = std::move(fw);
            attach(p, f);
            continue;
        }
        if (fw.empty()) {
            p->w = std::move(bw);
            attach(p, b);
            continue;
        }
        Portal *q = tree.NewPortal();
        q->plane = p->plane;
        q->onnode = p->onnode;
        q->w = std::move(bw);
        p->w = std::move(fw);
        attach(p, f);
        attach(q, b);
    }
    node->portals = nullptr;
}

// Bounds are taken first, while the node still has its portals. With stop_at_clusters set, a
// cluster root that has further splits is put in roots with its portals uncut, and a later call
// goes on from there. A cluster root that is a leaf needs no second visit.
void MakeTreePortalsR(Tree &tree, Node *node, bool stop_at_clusters, std::vector<Node *> *roots) {
    CalcNodeBounds(node);
    if (node->planenum < 0) return;
    if (stop_at_clusters && node->cluster_root) {
        roots->push_back(node);
        return;
    }
    MakeNodePortal(tree, node);
    SplitNodePortals(tree, node);
    MakeTreePortalsR(tree, node->children[0], stop_at_clusters, roots);
    MakeTreePortalsR(tree, node->children[1], stop_at_clusters, roots);
}

bool Passable(const Node *n, bool sky_seals) {
    // Tested before the contents, because the outside node is marked solid.
    if (n->is_outside_node) return true;
    if (n->contents == bspfile::CONTENTS_SOLID) return false;
    if (sky_seals && n->contents == bspfile::CONTENTS_SKY) return false;
    return true;
}

}  // namespace

void MakeTreePortals(Tree &tree) {
    MakeHeadnodePortals(tree);
    // First the portals between clusters, kept whole for visibility; then the rest.
    std::vector<Node *> roots;
    MakeTreePortalsR(tree, tree.head, true, &roots);
    tree.cluster_portals.clear();
    for (auto &pp : tree.portal_store) {
        Portal *p = pp.get();
        if (!p->onnode || !p->nodes[0] || !p->nodes[1]) continue;
        // The winding is copied, since the second pass below cuts and moves the portal's own. The
        // test on onnode leaves out the six faces of the outer box, which no split made.
        tree.cluster_portals.push_back({p->plane, {p->nodes[0], p->nodes[1]}, p->w});
    }
    for (Node *r : roots) MakeTreePortalsR(tree, r, false, nullptr);
}

// Floods breadth first from the void, so the first occupied leaf reached is one of those the
// fewest portals away. Returns the index of its entity, or -1 when none is reached. The portals
// must have been made before.
int FloodOutside(Tree &tree, const MapData &map, bool sky_seals, std::vector<Vec3> *leak_path) {
    // Mark the leaves holding point entities.
    for (size_t i = 1; i < map.entities.size(); i++) {
        const Entity &e = map.entities[i];
        if (!e.has_origin || !e.brushes.empty()) continue;
        Node *leaf = PointInLeaf(tree.head, e.origin);
        if (leaf->contents == bspfile::CONTENTS_SOLID) continue;
        // Stored as index + 1 so that 0 can mean no entity: entity 3 is kept as 4 and returned as
        // 3. The first entity in a leaf keeps the place.
        if (!leaf->occupied) leaf->occupied = (int)i + 1;
    }
    std::deque<Node *> queue;
    tree.outside_node.outside = true;
    tree.outside_node.flood_from = nullptr;
    queue.push_back(&tree.outside_node);
    Node *leak_leaf = nullptr;
    while (!queue.empty()) {
        Node *n = queue.front();
        queue.pop_front();
        // The flood goes on after a leak is found, so every leaf it can reach is still marked
        // outside.
        if (n->occupied && !leak_leaf) leak_leaf = n;
        for (Portal *p = n->portals; p; p = p->next[p->nodes[0] == n ? 0 : 1]) {
            Node *o = p->nodes[p->nodes[0] == n ? 1 : 0];
            if (o->outside || !Passable(o, sky_seals)) continue;
            o->outside = true;
            o->flood_from = p;
            o->flood_dist = n->flood_dist + 1;
            queue.push_back(o);
        }
    }
    if (!leak_leaf) return -1;
    if (leak_path) {
        // From the entity back to the void, through the centre of every portal crossed.
        Vec3 prev = map.entities[leak_leaf->occupied - 1].origin;
        leak_path->push_back(prev);
        for (Node *n = leak_leaf; n->flood_from;) {
            Portal *p = n->flood_from;
            Vec3 c = WindingCenter(p->w);
            Vec3 d = c - prev;
            double len = Length(d);
            // Adds a point every 8 units: a stretch of length 20 gets points at 8 and 16, then the
            // centre itself. A stretch of length 0 adds none and never divides.
            for (double t = 8; t < len; t += 8) leak_path->push_back(prev + d * (t / len));
            leak_path->push_back(c);
            prev = c;
            n = p->nodes[p->nodes[0] == n ? 1 : 0];
            if (n->is_outside_node) break;
        }
    }
    return leak_leaf->occupied - 1;
}

// Relies on the outside marks left by FloodOutside. After a leak those marks cover the inside of
// the map too, which would then be filled as well.
void FillOutside(Tree &tree) {
    for (auto &n : tree.node_store)
        if (n->planenum < 0 && n->outside) n->contents = bspfile::CONTENTS_SOLID;
}

namespace {

// Returns the leaf contents when the whole subtree can become one leaf, else 0.
int PruneR(Node *n, bool keep_visible) {
    if (n->planenum < 0) return n->contents;
    int a = PruneR(n->children[0], keep_visible);
    int b = PruneR(n->children[1], keep_visible);
    // A 0 from either child passes up and keeps every node above from collapsing.
    if (a == 0 || b == 0 || a != b) return 0;
    if (keep_visible && a != bspfile::CONTENTS_SOLID) return 0;
    // Collapse into a leaf.
    n->planenum = -1;
    n->contents = a;
    // The new leaf takes the brushes of both children, so a brush that reached into both is listed
    // twice.
    for (Node *c : n->children)
        for (const Brush *br : c->brushes) n->brushes.push_back(br);
    // The old leaves stay in node_store, and portals made earlier still point to them rather than
    // to this node.
    n->children[0] = n->children[1] = nullptr;
    return a;
}

}  // namespace

void PruneTree(Tree &tree, bool keep_visible_leaves) {
    PruneR(tree.head, keep_visible_leaves);
}

}  // namespace bsp
