// Entity fragments: the links that put an entity into every world leaf its box
// touches (taken from the client's pool of links through r_client.free_efrags), and the
// step of the world walk that lists the entities of a visible leaf once per frame.
#include "render/render.h"

#include "console/console.h"

namespace {

struct FragmentWalk {
    RenderEntity* entity;
    vec3_t mins, maxs;            // the entity's box in world space
    EntityFragment** last_link;   // where the entity's chain gets its next link
};

void SplitOnNode(FragmentWalk* w, NodeBase* node) {
    for (;;) {
        if (node->contents == CONTENTS_SOLID) return;
        if (node->contents < 0) {
            // A leaf: one fragment, appended to the entity's chain and pushed on the leaf's.
            Leaf* leaf = static_cast<Leaf*>(node);
            EntityFragment* f = *r_client.free_efrags;
            if (!f) {
                Con_Print("Too many efrags!\n");
                return;
            }
            *r_client.free_efrags = f->entnext;
            f->entity = w->entity;
            f->leaf = leaf;
            f->entnext = nullptr;
            *w->last_link = f;
            w->last_link = &f->entnext;
            f->leafnext = static_cast<EntityFragment*>(leaf->efrags);
            leaf->efrags = f;
            if (!w->entity->render.topnode) w->entity->render.topnode = node;
            return;
        }
        Node* n = static_cast<Node*>(node);
        const Plane* p = n->plane;
        int sides;
        if (p->type < 3) {
            if (p->dist <= w->mins[p->type]) {
                sides = 1;
            } else if (p->dist >= w->maxs[p->type]) {
                sides = 2;
            } else {
                sides = 3;
            }
        } else {
            sides = BoxOnPlaneSide(w->mins, w->maxs, p);
        }
        if (sides == 3 && !w->entity->render.topnode) w->entity->render.topnode = node;
        if (sides == 3) {
            SplitOnNode(w, n->children[0]);
            node = n->children[1];
        } else {
            node = n->children[sides == 1 ? 0 : 1];
        }
    }
}

}  // namespace

void R_LinkFragments(RenderEntity* entity) {
    if (!entity->model || !R_WorldModel() || !R_WorldModel()->nodes) return;
    FragmentWalk w;
    w.entity = entity;
    Vec_Add(entity->origin, entity->model->mins, w.mins);
    Vec_Add(entity->origin, entity->model->maxs, w.maxs);
    // New links go after those the entity already has.
    w.last_link = &entity->efrag;
    while (*w.last_link) w.last_link = &(*w.last_link)->entnext;
    entity->render.topnode = nullptr;
    SplitOnNode(&w, R_WorldModel()->nodes);
}

void R_UnlinkFragments(RenderEntity* entity) {
    EntityFragment* f = entity->efrag;
    while (f) {
        // Take the link out of its leaf's list.
        EntityFragment** prev = reinterpret_cast<EntityFragment**>(&f->leaf->efrags);
        while (*prev) {
            if (*prev == f) {
                *prev = f->leafnext;
                break;
            }
            prev = &(*prev)->leafnext;
        }
        EntityFragment* next = f->entnext;
        f->entnext = *r_client.free_efrags;
        f->entity = nullptr;
        f->leaf = nullptr;
        f->leafnext = nullptr;
        *r_client.free_efrags = f;
        f = next;
    }
    entity->efrag = nullptr;
    entity->render.topnode = nullptr;
}

void R_StoreEfrags(EntityFragment** chain, int framecount) {
    for (EntityFragment* f = *chain; f; f = f->leafnext) {
        RenderEntity* e = f->entity;
        if (!e->model) continue;  // its model went away after it was linked: nothing to draw
        int type = e->model->type;
        if (type != MOD_BRUSH && type != MOD_SPRITE && type != MOD_ALIAS) {
            Sys_FatalError("R_StoreEfrags: Bad entity type %d\n", type);
        }
        if (e->render.visframe != framecount && *r_client.numvisedicts < R_MAX_VISEDICTS) {
            r_client.visedicts[(*r_client.numvisedicts)++] = e;
            e->render.visframe = framecount;
        }
    }
}
