// The hull trace: a point's contents and a segment's first hit in a hull's clip
// tree, shared by the server's collision and the client's view traces.
#include "model/model.h"

namespace {

constexpr float DIST_EPSILON = 0.03125f;  // how far short of a plane a trace stops

}  // namespace

// Follows child links from num until the number turns negative; a negative number is a contents
// value, so passing one in returns it at once.
int SV_HullPointContents(const Hull* hull, int num, const float* p) {
    while (num >= 0) {
        // firstclipnode is both the tree's head and the lowest index accepted, so a tree's nodes
        // must not be stored below their head.
        if (num < hull->firstclipnode || num > hull->lastclipnode)
            Host_Error("SV_HullPointContents: bad node number");
        const ClipNode* node = &hull->clipnodes[num];
        const Plane* plane = &hull->planes[node->planenum];
        float d = plane->type < 3 ? p[plane->type] - plane->dist : Vec_Dot(plane->normal, p) - plane->dist;
        // A point exactly on the plane (d is 0) counts as in front, as it does in the trace below.
        num = node->children[d < 0 ? 1 : 0];
    }
    return num;
}

// Returns true when this stretch ends without an impact and false once one is recorded, which
// stops the outer calls too. p1f and p2f are the fractions of the whole move at p1 and p2.
bool SV_RecursiveHullCheck(const Hull* hull, int num, float p1f, float p2f, const float* p1, const float* p2,
                           Trace* trace) {
    for (;;) {
        if (num == CONTENTS_SKY) trace->in_sky = true;
        if (num < 0) {
            if (num != CONTENTS_SOLID) {
                // all_solid is only cleared here, so the caller must set it to true before the
                // trace.
                trace->all_solid = false;
                if (num == CONTENTS_EMPTY)
                    trace->in_open = true;
                else
                    trace->in_water = true;
            } else {
                trace->start_solid = true;
            }
            return true;
        }
        if (num < hull->firstclipnode || num > hull->lastclipnode)
            Host_Error("SV_RecursiveHullCheck: bad node number");
        const ClipNode* node = &hull->clipnodes[num];
        const Plane* plane = &hull->planes[node->planenum];
        float t1, t2;
        if (plane->type < 3) {
            t1 = p1[plane->type] - plane->dist;
            t2 = p2[plane->type] - plane->dist;
        } else {
            t1 = Vec_Dot(plane->normal, p1) - plane->dist;
            t2 = Vec_Dot(plane->normal, p2) - plane->dist;
        }
        if (t1 >= 0 && t2 >= 0) {
            num = node->children[0];
            continue;
        }
        if (t1 < 0 && t2 < 0) {
            num = node->children[1];
            continue;
        }

        // The split falls short of the plane on the starting side. With t1 = 10 and t2 = -10, frac
        // is 9.96875 / 20, about 0.498.
        float frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
        if (!(frac >= 0)) frac = 0;  // also a segment with a non-number end: the back-off below must end
        if (frac > 1) frac = 1;
        float midf = p1f + (p2f - p1f) * frac;
        vec3_t mid;
        for (int i = 0; i < 3; ++i) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        int side = t1 < 0 ? 1 : 0;

        // The near half goes first, so the earliest hit along the move is the one kept.
        if (!SV_RecursiveHullCheck(hull, node->children[side], p1f, midf, p1, mid, trace)) return false;

        if (SV_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
            return SV_RecursiveHullCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace);

        if (trace->all_solid) return false;  // never got out of the solid area

        // The stored plane must face the side the move came from, so a hit from behind negates
        // both normal and distance.
        if (!side) {
            Vec_Copy(plane->normal, trace->plane_normal);
            trace->plane_dist = plane->dist;
        } else {
            Vec_Scale(plane->normal, -1, trace->plane_normal);
            trace->plane_dist = -plane->dist;
        }

        // Rounding can leave mid inside solid when tested from the head of the tree, so it steps
        // back by tenths of this stretch.
        while (SV_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID) {
            frac -= 0.1f;
            if (frac < 0) {
                trace->fraction = midf;
                Vec_Copy(mid, trace->end_pos);
                Con_DevPrint("backup past 0\n");
                return false;
            }
            midf = p1f + (p2f - p1f) * frac;
            for (int i = 0; i < 3; ++i) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        }
        trace->fraction = midf;
        Vec_Copy(mid, trace->end_pos);
        return false;
    }
}
