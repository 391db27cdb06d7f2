// World collision and linking: the area tree that files solid and trigger
// entities, the cell grid that finds them near a box, linking with trigger
// touches and leaf lists, point contents, box traces through hulls (the box hull
// for non-brush entities) and move traces.
#include "server/server.h"

#include "console/console.h"
#include "sys/sys.h"
#include "model/model.h"
#include "vm/vm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;

struct AreaNode {
    int axis;  // 0 x, 1 y, -1 leaf node
    float dist;
    AreaNode* children[2];
    EdictLink trigger_edicts;  // list heads (circular, the head is a sentinel)
    EdictLink solid_edicts;
};

// The area tree decides the order in which entities are tested (a trace keeps
// the first of equal fractions, touches run in list order), but walking its
// lists costs time in proportion to every entity filed on the path. The cell
// grid finds the entities near a box instead: each linked entity is entered in
// every cell of an x, y grid over the world that its box covers (or in the one
// list of big entities when it covers more), a query gathers the entities of the
// cells its box covers, and sorting them by their place in the area tree's walk
// gives the very order that walk visits them in.
constexpr int GRID_SIZE = 64;                    // cells along x and along y
constexpr int GRID_CELLS = GRID_SIZE * GRID_SIZE;
constexpr int GRID_ENTITY_CELLS = 16;            // cells an entity may take; more makes it big
constexpr int GRID_BIG = GRID_CELLS;             // the list of big entities, after the cells
constexpr int GRID_SOLID = 0, GRID_TRIGGER = 1;  // the two kinds of list

struct GridEntity {
    int16_t kind;        // GRID_SOLID or GRID_TRIGGER; -1 when not in the grid
    int16_t num_cells;   // cells taken (links 0..num_cells-1); 1 in the big list
    uint64_t clip_key;   // place in the walk of a move trace (smaller first)
    uint64_t touch_key;  // place in the walk of the trigger touches
};

// One entity in one cell. A query reads only the links of its cells until an
// entity's box meets its own, so the box it was linked with is kept here.
struct GridLink {
    int32_t prev, next;            // link numbers (edict * GRID_ENTITY_CELLS + slot); -1 ends
    float abs_min[3], abs_max[3];  // the entity's box when linked
    int16_t entity;                // edict number
    int16_t cell;                  // this link's cell, or GRID_BIG
    uint8_t x0, y0;                // the entity's first cell; GRID_SIZE in the big list
};

// A cell's list, with the heights its entities span (kept while any is in it),
// so a query passing above or below them all skips the list.
struct GridCell {
    int32_t head;  // first link; -1 when empty
    int32_t count;  // links in the list
    float z_min, z_max;
};

struct Candidate {
    uint64_t key;
    int entity;
};

struct WorldState {
    AreaNode nodes[AREA_NODES];  // the area pool
    int num_nodes;               // nodes taken from the pool
    // Box hull for non-brush entities: planes set for each query.
    Hull box_hull;
    ClipNode box_clipnodes[6];
    Plane box_planes[6];

    // ---- the cell grid ----
    float grid_origin[2];                         // world x, y of the corner of cell 0
    float grid_scale[2];                          // cells per world unit
    GridCell cells[2][GRID_CELLS + 1];            // each kind's cells, then its big list
    GridLink links[MAX_EDICTS * GRID_ENTITY_CELLS];
    GridEntity entities[MAX_EDICTS];
    uint8_t clip_order[AREA_NODES];               // node: its place in a move trace's walk
    uint8_t touch_order[AREA_NODES];              // node: its place in the touches' walk
    uint64_t link_count;                          // links made: later links come first in a list
    Candidate candidates[MAX_EDICTS];             // a move trace's entities, sorted
    bool reference_walk;                          // test seam: walk the area tree's lists instead
};

WorldState world;

inline Edict* EdictOfLink(EdictLink* l) {
    return reinterpret_cast<Edict*>(reinterpret_cast<char*>(l) - offsetof(Edict, area));
}

void ClearLink(EdictLink* l) { l->prev = l->next = l; }

void InsertLinkBefore(EdictLink* l, EdictLink* before) {
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

void RemoveLink(EdictLink* l) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
    l->next = l->prev = nullptr;
}

void InitBoxHull() {
    Hull* h = &world.box_hull;
    h->clipnodes = world.box_clipnodes;
    h->planes = world.box_planes;
    h->firstclipnode = 0;
    h->lastclipnode = 5;
    for (int i = 0; i < 6; ++i) {
        world.box_clipnodes[i].planenum = i;
        int side = i & 1;
        world.box_clipnodes[i].children[side] = CONTENTS_EMPTY;
        world.box_clipnodes[i].children[side ^ 1] = static_cast<int16_t>(i != 5 ? i + 1 : CONTENTS_SOLID);
        Plane* p = &world.box_planes[i];
        p->type = static_cast<uint8_t>(i >> 1);
        Vec_Clear(p->normal);
        p->normal[i >> 1] = 1;
        p->signbits = 0;
        p->dist = 0;
    }
}

const Hull* BoxHull(const float* mins, const float* maxs) {
    world.box_planes[0].dist = maxs[0];
    world.box_planes[1].dist = mins[0];
    world.box_planes[2].dist = maxs[1];
    world.box_planes[3].dist = mins[1];
    world.box_planes[4].dist = maxs[2];
    world.box_planes[5].dist = mins[2];
    return &world.box_hull;
}

AreaNode* BuildAreaNode(int depth, const float* mins, const float* maxs) {
    AreaNode* n = &world.nodes[world.num_nodes++];
    ClearLink(&n->trigger_edicts);
    ClearLink(&n->solid_edicts);
    if (depth == AREA_DEPTH) {
        n->axis = -1;
        n->children[0] = n->children[1] = nullptr;
        return n;
    }
    float size[3];
    Vec_Sub(maxs, mins, size);
    n->axis = size[0] > size[1] ? 0 : 1;
    n->dist = 0.5f * (maxs[n->axis] + mins[n->axis]);
    vec3_t mins1, maxs1, mins2, maxs2;
    Vec_Copy(mins, mins1);
    Vec_Copy(mins, mins2);
    Vec_Copy(maxs, maxs1);
    Vec_Copy(maxs, maxs2);
    maxs1[n->axis] = mins2[n->axis] = n->dist;
    n->children[0] = BuildAreaNode(depth + 1, mins2, maxs2);
    n->children[1] = BuildAreaNode(depth + 1, mins1, maxs1);
    return n;
}

// Numbers the nodes in the order a walk visits them: a node's own list before
// its children, and `first` child before the other.
void NumberAreaNodes(const AreaNode* node, int first, uint8_t* order, int* next) {
    order[node - world.nodes] = static_cast<uint8_t>((*next)++);
    if (node->axis == -1) return;
    NumberAreaNodes(node->children[first], first, order, next);
    NumberAreaNodes(node->children[first ^ 1], first, order, next);
}

// The cell of world coordinate v along axis (clamped to the grid; a value that
// is not a number counts as the first cell, its box being sent to the big list).
inline int GridIndex(float v, int axis) {
    float f = (v - world.grid_origin[axis]) * world.grid_scale[axis];
    if (!(f >= 0)) return 0;
    if (f >= GRID_SIZE) return GRID_SIZE - 1;
    return static_cast<int>(f);
}

inline bool BoxIsFinite(const float* mins, const float* maxs) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(mins[i]) || !std::isfinite(maxs[i])) return false;
    return true;
}

void GridUnlink(int num) {
    GridEntity* g = &world.entities[num];
    if (g->kind < 0) return;
    for (int slot = 0; slot < g->num_cells; ++slot) {
        int id = num * GRID_ENTITY_CELLS + slot;
        GridLink* l = &world.links[id];
        if (l->prev >= 0)
            world.links[l->prev].next = l->next;
        else
            world.cells[g->kind][l->cell].head = l->next;
        if (l->next >= 0) world.links[l->next].prev = l->prev;
        --world.cells[g->kind][l->cell].count;
    }
    g->kind = -1;
    g->num_cells = 0;
}

void GridInsert(int num, const EntityFields* v, int slot, int kind, int cell, int x0, int y0) {
    int id = num * GRID_ENTITY_CELLS + slot;
    GridLink* l = &world.links[id];
    l->prev = -1;
    GridCell* c = &world.cells[kind][cell];
    l->next = c->head;
    if (l->next >= 0) world.links[l->next].prev = id;
    c->head = id;
    if (c->count++ == 0 || v->abs_min[2] < c->z_min) c->z_min = v->abs_min[2];
    if (c->count == 1 || v->abs_max[2] > c->z_max) c->z_max = v->abs_max[2];
    if (cell == GRID_BIG) {  // boxes of any kind, never passed over
        c->z_min = -INFINITY;
        c->z_max = INFINITY;
    }
    Vec_Copy(v->abs_min, l->abs_min);
    Vec_Copy(v->abs_max, l->abs_max);
    l->entity = static_cast<int16_t>(num);
    l->cell = static_cast<int16_t>(cell);
    l->x0 = static_cast<uint8_t>(x0);
    l->y0 = static_cast<uint8_t>(y0);
}

// Enters an entity just filed in `node` of the area tree into the grid.
void GridLinkEntity(int num, const EntityFields* v, const AreaNode* node, int kind) {
    GridUnlink(num);
    GridEntity* g = &world.entities[num];
    int index = static_cast<int>(node - world.nodes);
    uint64_t later_first = ~(world.link_count++) & 0x00ffffffffffffffULL;
    g->clip_key = static_cast<uint64_t>(world.clip_order[index]) << 56 | later_first;
    g->touch_key = static_cast<uint64_t>(world.touch_order[index]) << 56 | later_first;
    g->kind = static_cast<int16_t>(kind);
    int x0 = GridIndex(v->abs_min[0], 0), x1 = GridIndex(v->abs_max[0], 0);
    int y0 = GridIndex(v->abs_min[1], 1), y1 = GridIndex(v->abs_max[1], 1);
    if (!BoxIsFinite(v->abs_min, v->abs_max) || x1 < x0 || y1 < y0 ||
        (x1 - x0 + 1) * (y1 - y0 + 1) > GRID_ENTITY_CELLS) {
        g->num_cells = 1;
        GridInsert(num, v, 0, kind, GRID_BIG, GRID_SIZE, GRID_SIZE);
        return;
    }
    int slot = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) GridInsert(num, v, slot++, kind, y * GRID_SIZE + x, x0, y0);
    g->num_cells = static_cast<int16_t>(slot);
}

inline bool BoxesApart(const float* amin, const float* amax, const float* bmin, const float* bmax) {
    return amin[0] > bmax[0] || amin[1] > bmax[1] || amin[2] > bmax[2] || amax[0] < bmin[0] ||
           amax[1] < bmin[1] || amax[2] < bmin[2];
}

// Gathers the triggers whose boxes meet e's, walking the tree from `node`.
void GatherTouches(Edict* e, AreaNode* node, int16_t* list, int* count) {
    for (;;) {
        for (EdictLink* l = node->trigger_edicts.next; l != &node->trigger_edicts; l = l->next) {
            Edict* t = EdictOfLink(l);
            if (BoxesApart(e->v->abs_min, e->v->abs_max, t->v->abs_min, t->v->abs_max)) continue;
            if (t == e || !t->v->touch || t->v->solid != SOLID_TRIGGER) continue;
            if (*count < MAX_EDICTS) list[(*count)++] = static_cast<int16_t>(t - pr_edicts);
        }
        if (node->axis == -1) return;
        bool upper = e->v->abs_max[node->axis] > node->dist;
        bool lower = e->v->abs_min[node->axis] < node->dist;
        if (upper && lower) {
            GatherTouches(e, node->children[0], list, count);
            node = node->children[1];
        } else if (upper) {
            node = node->children[0];
        } else if (lower) {
            node = node->children[1];
        } else {
            return;
        }
    }
}

// A box the grid can answer for: finite and not inside out along x or y (the
// others go to the area tree's walk, whose tests such boxes pass differently).
inline bool GridCanQuery(const float* mins, const float* maxs) {
    return !world.reference_walk && BoxIsFinite(mins, maxs) && mins[0] <= maxs[0] && mins[1] <= maxs[1];
}

// The entities of `kind` filed in the cells that the box covers and in the big
// list whose boxes meet it, each given to `take` once: an entity that takes
// several of the cells is taken in the first of them (the lowest x and y).
template <typename Take>
void GridGather(int kind, const float* mins, const float* maxs, Take take) {
    int x0 = GridIndex(mins[0], 0), x1 = GridIndex(maxs[0], 0);
    int y0 = GridIndex(mins[1], 1), y1 = GridIndex(maxs[1], 1);
    auto visit = [&](int cell, int x, int y) {
        const GridCell* c = &world.cells[kind][cell];
        if (c->head < 0 || mins[2] > c->z_max || maxs[2] < c->z_min) return;
        for (int id = c->head; id >= 0; id = world.links[id].next) {
            const GridLink* l = &world.links[id];
            // The linked box leaves out most at the cost of one read; an entity
            // must also meet the box by its box as it stands now.
            if (BoxesApart(mins, maxs, l->abs_min, l->abs_max)) continue;
            if (x != (l->x0 > x0 ? l->x0 : x0) || y != (l->y0 > y0 ? l->y0 : y0)) continue;
            Edict* t = &pr_edicts[l->entity];
            if (BoxesApart(mins, maxs, t->v->abs_min, t->v->abs_max)) continue;
            take(l->entity, t);
        }
    };
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) visit(y * GRID_SIZE + x, x, y);
    visit(GRID_BIG, GRID_SIZE, GRID_SIZE);
}

// The same list as GatherTouches, in the same order, from the grid.
void GridGatherTouches(Edict* e, int16_t* list, int* count) {
    GridGather(GRID_TRIGGER, e->v->abs_min, e->v->abs_max, [&](int num, Edict* t) {
        if (t == e || !t->v->touch || t->v->solid != SOLID_TRIGGER) return;
        list[(*count)++] = static_cast<int16_t>(num);
    });
    std::sort(list, list + *count,
              [](int16_t a, int16_t b) { return world.entities[a].touch_key < world.entities[b].touch_key; });
}

// Runs the touch functions of the triggers e overlaps. The list is gathered
// first, so a touch that links, unlinks or frees entities never disturbs the
// walk; a trigger that left its list or stopped overlapping meanwhile is skipped.
void FireTouches(Edict* e) {
    int16_t list[MAX_EDICTS];
    int count = 0;
    if (GridCanQuery(e->v->abs_min, e->v->abs_max))
        GridGatherTouches(e, list, &count);
    else
        GatherTouches(e, &world.nodes[0], list, &count);
    int old_self = pr_global_struct->self;
    int old_other = pr_global_struct->other;
    for (int i = 0; i < count; ++i) {
        Edict* t = &pr_edicts[list[i]];
        if (t->free || e->free || !t->area.prev || !t->v->touch || t->v->solid != SOLID_TRIGGER) continue;
        if (BoxesApart(e->v->abs_min, e->v->abs_max, t->v->abs_min, t->v->abs_max)) continue;
        pr_global_struct->self = EDICT_TO_PROG(t);
        pr_global_struct->other = EDICT_TO_PROG(e);
        pr_global_struct->time = static_cast<float>(sv.time);
        PR_ExecuteProgram(t->v->touch);
    }
    pr_global_struct->self = old_self;
    pr_global_struct->other = old_other;
}

void FindTouchedLeafs(Edict* e, const NodeBase* node) {
    for (;;) {
        if (node->contents == CONTENTS_SOLID) return;
        if (node->contents < 0) {
            if (e->num_leafs == MAX_ENT_LEAFS) return;
            const Leaf* leaf = static_cast<const Leaf*>(node);
            e->leafnums[e->num_leafs++] = static_cast<int16_t>(leaf - sv.worldmodel->leafs - 1);
            return;
        }
        const Node* n = static_cast<const Node*>(node);
        const Plane* plane = n->plane;
        int sides;
        if (plane->type < 3) {
            if (plane->dist <= e->v->abs_min[plane->type])
                sides = 1;
            else if (plane->dist >= e->v->abs_max[plane->type])
                sides = 2;
            else
                sides = 3;
        } else {
            sides = BoxOnPlaneSide(e->v->abs_min, e->v->abs_max, plane);
        }
        if (sides == 3) {
            FindTouchedLeafs(e, n->children[0]);
            node = n->children[1];
        } else {
            node = n->children[sides == 1 ? 0 : 1];
        }
    }
}

// ---- move traces through the area tree ----

struct MoveClip {
    vec3_t boxmins, boxmaxs;  // the area of interest
    const float *mins, *maxs;  // the moving box
    vec3_t mins2, maxs2;      // the box used against monsters
    const float *start, *end;
    Trace trace;
    int type;
    Edict* pass;
    bool skip_misses;  // leave out box entities the move plainly misses
};

// Whether the segment from start to end stays more than a unit away from the
// box `lo`..`hi` (then a trace through the box hull cannot touch it).
bool SegmentMissesBox(const float* start, const float* end, const float* lo, const float* hi) {
    float t0 = 0, t1 = 1;
    for (int i = 0; i < 3; ++i) {
        float a = lo[i] - 1, b = hi[i] + 1, d = end[i] - start[i];
        if (d == 0) {
            if (start[i] < a || start[i] > b) return true;
            continue;
        }
        float ta = (a - start[i]) / d, tb = (b - start[i]) / d;
        if (ta > tb) std::swap(ta, tb);
        if (ta > t0) t0 = ta;
        if (tb < t1) t1 = tb;
        if (t0 > t1) return true;
    }
    return false;
}

// Clips the move against one entity whose box meets the move's; true when the
// move is now all in solid and the search ends.
bool ClipToEntity(Edict* t, MoveClip* clip) {
    int solid = PR_FloatToInt(t->v->solid);
    if (solid == SOLID_NOT || t == clip->pass) return false;
    if (solid == SOLID_TRIGGER) Host_Error("Trigger in clipping list");
    if (clip->type == MOVE_NOMONSTERS && solid != SOLID_BSP) return false;
    if (clip->pass && clip->pass->v->size[0] && !t->v->size[0]) return false;
    if (clip->pass) {
        if (t->v->owner == EDICT_TO_PROG(clip->pass)) return false;
        if (clip->pass->v->owner == EDICT_TO_PROG(t)) return false;
    }
    bool monster = PR_FloatToInt(t->v->flags) & FL_MONSTER;
    const float* mins = monster ? clip->mins2 : clip->mins;
    const float* maxs = monster ? clip->maxs2 : clip->maxs;
    if (clip->skip_misses && t->v->solid != SOLID_BSP) {
        // The box hull of a box entity is its box grown by the moving box; a
        // move that misses it would give back a whole, clear trace, which
        // changes nothing.
        vec3_t lo, hi;
        for (int i = 0; i < 3; ++i) {
            lo[i] = t->v->origin[i] + t->v->mins[i] - maxs[i];
            hi[i] = t->v->origin[i] + t->v->maxs[i] - mins[i];
        }
        if (SegmentMissesBox(clip->start, clip->end, lo, hi)) return false;
    }
    Trace tr = SV_TraceAgainstEntity(t, clip->start, mins, maxs, clip->end);
    if (tr.all_solid) {
        clip->trace = tr;
        return true;
    }
    if (tr.start_solid || tr.fraction < clip->trace.fraction) {
        bool was_start_solid = clip->trace.start_solid;
        clip->trace = tr;
        if (was_start_solid) clip->trace.start_solid = true;
    }
    return false;
}

// The area tree's walk over the solid lists the move's box reaches.
void ClipToLinks(AreaNode* node, MoveClip* clip) {
    for (;;) {
        for (EdictLink* l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
            Edict* t = EdictOfLink(l);
            // Most of a list lies away from the move: the box test comes first.
            if (BoxesApart(clip->boxmins, clip->boxmaxs, t->v->abs_min, t->v->abs_max)) continue;
            if (ClipToEntity(t, clip)) return;
        }
        if (node->axis == -1) return;
        if (clip->boxmaxs[node->axis] > node->dist) {
            if (clip->boxmins[node->axis] < node->dist) {
                ClipToLinks(node->children[1], clip);
                if (clip->trace.all_solid) return;
            }
            node = node->children[0];
        } else {
            if (clip->boxmins[node->axis] >= node->dist) return;
            node = node->children[1];
        }
        if (clip->trace.all_solid) return;
    }
}

// A point v in the frame of forward, right, up.
inline void ToFrame(const float* v, const float* f, const float* r, const float* u, float* out) {
    float x = Vec_Dot(v, f), y = -Vec_Dot(v, r), z = Vec_Dot(v, u);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

}  // namespace

void SV_ResetWorld() {
    InitBoxHull();
    world.num_nodes = 0;
    vec3_t mins = {-4096, -4096, -4096}, maxs = {4096, 4096, 4096};
    if (sv.worldmodel) {
        Vec_Copy(sv.worldmodel->mins, mins);
        Vec_Copy(sv.worldmodel->maxs, maxs);
    }
    BuildAreaNode(0, mins, maxs);
    int next = 0;
    NumberAreaNodes(&world.nodes[0], 1, world.clip_order, &next);
    next = 0;
    NumberAreaNodes(&world.nodes[0], 0, world.touch_order, &next);

    for (int i = 0; i < 2; ++i) {
        float size = maxs[i] - mins[i];
        bool sane = std::isfinite(mins[i]) && std::isfinite(size) && size > 0;
        world.grid_origin[i] = sane ? mins[i] : -4096;
        world.grid_scale[i] = GRID_SIZE / (sane ? size : 8192);
    }
    for (auto& kind : world.cells)
        for (GridCell& c : kind) c = {.head = -1, .count = 0, .z_min = 0, .z_max = 0};
    for (GridEntity& g : world.entities) {
        g.kind = -1;
        g.num_cells = 0;
    }
    world.link_count = 0;
}

void SV_SetReferenceCulling(bool on) { world.reference_walk = on; }

void SV_Unlink(Edict* e) {
    if (!e->area.prev) return;
    RemoveLink(&e->area);
    GridUnlink(static_cast<int>(e - pr_edicts));
}

void SV_Link(Edict* e, bool touch_triggers) {
    if (e->area.prev) SV_Unlink(e);
    if (e == pr_edicts || e->free) return;
    EntityFields* v = e->v;

    if (v->solid == SOLID_BSP && (v->angles[0] || v->angles[1] || v->angles[2])) {
        float a = Vec_Dot(v->mins, v->mins), b = Vec_Dot(v->maxs, v->maxs);
        float r = std::sqrt(a > b ? a : b);
        for (int i = 0; i < 3; ++i) {
            v->abs_min[i] = v->origin[i] - r;
            v->abs_max[i] = v->origin[i] + r;
        }
    } else {
        Vec_Add(v->origin, v->mins, v->abs_min);
        Vec_Add(v->origin, v->maxs, v->abs_max);
    }
    if (PR_FloatToInt(v->flags) & FL_ITEM) {
        v->abs_min[0] -= 15;
        v->abs_min[1] -= 15;
        v->abs_max[0] += 15;
        v->abs_max[1] += 15;
    }

    e->num_leafs = 0;
    if (v->model_index && sv.worldmodel && sv.worldmodel->nodes) {
        int head = sv.worldmodel->hulls[0].firstclipnode;
        FindTouchedLeafs(e, &sv.worldmodel->nodes[head]);
    }

    if (v->solid == SOLID_NOT) return;
    if (world.num_nodes == 0) return;  // no level: nothing to file into
    AreaNode* node = &world.nodes[0];
    while (node->axis != -1) {
        if (v->abs_min[node->axis] > node->dist)
            node = node->children[0];
        else if (v->abs_max[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    int kind = v->solid == SOLID_TRIGGER ? GRID_TRIGGER : GRID_SOLID;
    if (kind == GRID_TRIGGER)
        InsertLinkBefore(&e->area, node->trigger_edicts.next);
    else
        InsertLinkBefore(&e->area, node->solid_edicts.next);
    GridLinkEntity(static_cast<int>(e - pr_edicts), v, node, kind);

    if (touch_triggers) FireTouches(e);
}

int SV_WorldContents(const float* p) {
    if (!sv.worldmodel) return CONTENTS_EMPTY;
    const Hull* h = &sv.worldmodel->hulls[0];
    return SV_HullPointContents(h, h->firstclipnode, p);
}

const Hull* SV_EntityHull(Edict* e, const float* mins, const float* maxs, float* offset) {
    if (e->v->solid == SOLID_BSP) {
        if (e->v->movetype != MOVETYPE_PUSH) PR_ProgramError("SOLID_BSP with a non bsp model");
        int index = PR_FloatToInt(e->v->model_index);
        Model* model = index >= 0 && index < MAX_MODELS ? sv.models[index] : nullptr;
        if (!model || model->type != MOD_BRUSH) PR_ProgramError("MOVETYPE_PUSH with a non bsp model");
        float size = maxs[0] - mins[0];
        const Hull* hull;
        if (size < 3)
            hull = &model->hulls[0];
        else if (size > 32)
            hull = &model->hulls[2];
        else if (maxs[2] - mins[2] < 33)
            hull = &model->hulls[3];
        else
            hull = &model->hulls[1];
        for (int i = 0; i < 3; ++i) offset[i] = hull->clip_mins[i] - mins[i] + e->v->origin[i];
        return hull;
    }
    vec3_t hullmins, hullmaxs;
    Vec_Sub(e->v->mins, maxs, hullmins);
    Vec_Sub(e->v->maxs, mins, hullmaxs);
    Vec_Copy(e->v->origin, offset);
    return BoxHull(hullmins, hullmaxs);
}

Trace SV_TraceAgainstEntity(Edict* e, const float* start, const float* mins, const float* maxs, const float* end) {
    Trace trace = {};
    trace.all_solid = true;
    trace.fraction = 1;
    Vec_Copy(end, trace.end_pos);

    vec3_t offset;
    const Hull* hull = SV_EntityHull(e, mins, maxs, offset);
    vec3_t start_l, end_l;
    Vec_Sub(start, offset, start_l);
    Vec_Sub(end, offset, end_l);

    bool rotated = e->v->solid == SOLID_BSP && (e->v->angles[0] || e->v->angles[1] || e->v->angles[2]);
    if (rotated) {
        vec3_t f, r, u, tmp;
        Angles_ToVectors(e->v->angles, f, r, u);
        Vec_Copy(start_l, tmp);
        ToFrame(tmp, f, r, u, start_l);
        Vec_Copy(end_l, tmp);
        ToFrame(tmp, f, r, u, end_l);
    }

    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, start_l, end_l, &trace);

    if (rotated && trace.fraction != 1) {
        vec3_t a, f, r, u, tmp;
        Vec_Scale(e->v->angles, -1, a);
        Angles_ToVectors(a, f, r, u);
        Vec_Copy(trace.end_pos, tmp);
        ToFrame(tmp, f, r, u, trace.end_pos);
        Vec_Copy(trace.plane_normal, tmp);
        ToFrame(tmp, f, r, u, trace.plane_normal);
    }
    if (trace.fraction != 1) Vec_Add(trace.end_pos, offset, trace.end_pos);
    if (trace.fraction < 1 || trace.start_solid) trace.entity = e;
    return trace;
}

Trace SV_Trace(const float* start, const float* mins, const float* maxs, const float* end, int type, Edict* pass) {
    MoveClip clip;
    clip.trace = SV_TraceAgainstEntity(pr_edicts, start, mins, maxs, end);
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.type = type;
    clip.pass = pass;
    clip.skip_misses = false;
    if (type == MOVE_MISSILE) {
        for (int i = 0; i < 3; ++i) {
            clip.mins2[i] = -15;
            clip.maxs2[i] = 15;
        }
    } else {
        Vec_Copy(mins, clip.mins2);
        Vec_Copy(maxs, clip.maxs2);
    }
    for (int i = 0; i < 3; ++i) {
        float lo = start[i] < end[i] ? start[i] : end[i];
        float hi = start[i] < end[i] ? end[i] : start[i];
        clip.boxmins[i] = lo + clip.mins2[i] - 1;
        clip.boxmaxs[i] = hi + clip.maxs2[i] + 1;
    }
    if (clip.trace.all_solid || !world.num_nodes) return clip.trace;
    if (!GridCanQuery(clip.boxmins, clip.boxmaxs)) {
        ClipToLinks(&world.nodes[0], &clip);
        return clip.trace;
    }
    clip.skip_misses = true;
    Candidate* list = world.candidates;
    int count = 0;
    GridGather(GRID_SOLID, clip.boxmins, clip.boxmaxs, [&](int num, Edict*) {
        list[count++] = {.key = world.entities[num].clip_key, .entity = num};
    });
    std::sort(list, list + count, [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    for (int i = 0; i < count; ++i)
        if (ClipToEntity(&pr_edicts[list[i].entity], &clip)) break;
    return clip.trace;
}

Edict* SV_EntityStuck(Edict* e) {
    Trace t = SV_Trace(e->v->origin, e->v->mins, e->v->maxs, e->v->origin, MOVE_NORMAL, e);
    return t.start_solid ? pr_edicts : nullptr;
}
