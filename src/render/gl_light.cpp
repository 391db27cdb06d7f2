// Lightmaps and light: the animated light styles, the packing of every lit surface's
// samples into 128 x 128 lightmap blocks at map load, the rebuild of a surface's
// texels when a style or dynamic light changes with the upload of the changed rows
// only, the marking of surfaces by dynamic lights, and the light at a point.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Surface light passes through a CPU copy of the lightmap blocks before it reaches GL. At map
// load, each surface that takes a lightmap is given a rectangle in a block, its texels are summed
// there, and its polygon gets coordinates pointing into that rectangle; the used blocks are then
// uploaded whole. While drawing, the style values and the light marks have to be current before a
// surface is checked, because the check compares them with what was cached at the last build. A
// changed surface is rebuilt in the CPU copy and widens its block's dirty rectangle, which the
// next bind of that block uploads and resets. Light at a point skips the blocks and reads the
// surface samples directly.
int light_style_values[LIGHT_STYLE_VALUES];
float turb_sine_table[256];

namespace {

constexpr int BLOCK = LIGHTMAP_BLOCK_SIZE;
constexpr int BLOCK_STRIDE = BLOCK * LIGHTMAP_BYTES;  // bytes of one texel row of a block
constexpr int ACCUM_TEXELS = MAX_SURFACE_SAMPLES * MAX_SURFACE_SAMPLES;

struct DirtyRect {
    int left, top, width, height;  // texels; reset to 128, 128, 0, 0
};

// The texels here are the full source for the GL textures: a rebuild writes to them first, and a
// restore uploads them again without recomputing anything. `accum` is one scratch buffer shared by
// every build, so builds cannot overlap or nest.
struct LightState {
    // Lightmap storage, for the whole run.
    uint8_t texels[MAX_LIGHTMAP_BLOCKS][BLOCK * BLOCK * LIGHTMAP_BYTES];  // RGBA rows
    // Each entry is the first free row of its column, so 0 means nothing has been placed there.
    // The upload loops and the clearing at map load also read it to tell which blocks are in use.
    int allocated[MAX_LIGHTMAP_BLOCKS][BLOCK];  // column heights (the allocation skyline)
    bool modified[MAX_LIGHTMAP_BLOCKS];         // rows wait for upload
    DirtyRect dirty[MAX_LIGHTMAP_BLOCKS];       // texels changed since the last upload
    int texture_base;                           // first of 512 GL numbers, 0 = none taken
    // Sums of one surface's texels while it is built: red, green, blue per texel.
    unsigned accum[ACCUM_TEXELS * 3];
};
LightState ls;

void ResetDirty(int block) {
    ls.modified[block] = false;
    // Left and top start at the far edge so that the first changed surface is below them and sets
    // them; width and height of 0 mark the rectangle as empty.
    ls.dirty[block] = {BLOCK, BLOCK, 0, 0};
}

// Samples lie 16 texture units apart with one at each end, hence the extra 1: an extent of 32
// gives 3 samples, at 0, 16 and 32.
inline int SampleWidth(const Surface* s) { return (s->extents[0] >> 4) + 1; }
inline int SampleHeight(const Surface* s) { return (s->extents[1] >> 4) + 1; }

// A surface whose samples fit the accumulation buffer. The loader refuses larger
// lit surfaces; a surface with the special flag is not limited there, so one from a
// damaged map gets no lightmap instead of overrunning the buffer.
inline bool FitsAccumulation(const Surface* s) {
    return s->extents[0] >= 0 && s->extents[1] >= 0 && SampleWidth(s) <= MAX_SURFACE_SAMPLES &&
           SampleHeight(s) <= MAX_SURFACE_SAMPLES;
}

bool WorldHasLight() { return R_WorldModel() && R_WorldModel()->lightdata; }

// Index of the root comes from hull 0, so a submodel is walked from its own root and not from node
// 0. A missing model, an empty node array or an index outside it gives null, which callers take as
// nothing to walk.
NodeBase* HeadNode(Model* m) {
    if (!m || !m->nodes || m->numnodes <= 0) return nullptr;
    int head = m->hulls[0].firstclipnode;
    if (head < 0 || head >= m->numnodes) return nullptr;
    return &m->nodes[head];
}

// ---- building one surface ----

void AddDynamicLights(Surface* surf) {
    const int smax = SampleWidth(surf), tmax = SampleHeight(surf);
    const TexInfo* tex = surf->texinfo;
    for (int lnum = 0; lnum < MAX_RENDER_DLIGHTS; lnum++) {
        if (!(surf->dlightbits & (1u << (lnum & 31)))) continue;
        const DynamicLight* dl = &r_client.dlights[lnum];
        // The mark bits were set earlier in the frame, so the light is tested again here before it
        // is added.
        if (dl->radius <= 0 || dl->die < R_ClientTime()) continue;
        float dist = Vec_Dot(dl->origin, surf->plane->normal) - surf->plane->dist;
        float rad = dl->radius - std::fabs(dist);
        float minlight = dl->minlight;
        if (rad < minlight) continue;
        // From here on `minlight` is a distance within the plane: texels nearer than this to the
        // impact point are lit. With radius 200, plane distance 50 and a minimum of 32, `rad` is
        // 150 and the limit 118, so a texel 100 units away gets 150 - 100 = 50.
        minlight = rad - minlight;
        vec3_t impact;
        for (int i = 0; i < 3; i++) impact[i] = dl->origin[i] - surf->plane->normal[i] * dist;
        float local[2];
        for (int i = 0; i < 2; i++) local[i] = Vec_Dot(impact, tex->vecs[i]) + tex->vecs[i][3] - surf->texturemins[i];
        // A colour of 1.0 becomes 256, the same scale as a style value of 256, so dynamic light
        // and stored samples can be summed in one buffer and shifted down together.
        const int weight[3] = {static_cast<int>(dl->color[0] * 256), static_cast<int>(dl->color[1] * 256),
                               static_cast<int>(dl->color[2] * 256)};
        unsigned* bl = ls.accum;
        for (int t = 0; t < tmax; t++) {
            int td = std::abs(static_cast<int>(local[1] - static_cast<float>(t * 16)));
            for (int s = 0; s < smax; s++, bl += 3) {
                int sd = std::abs(static_cast<int>(local[0] - static_cast<float>(s * 16)));
                // Approximates the distance without a square root as the longer side plus half the
                // shorter: offsets of 40 and 30 give 55, where the exact value is 50.
                int d = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (static_cast<float>(d) < minlight) {
                    int amount = static_cast<int>(rad - static_cast<float>(d));
                    for (int c = 0; c < 3; c++) bl[c] += static_cast<unsigned>(amount * weight[c]);
                }
            }
        }
    }
}

// Builds a surface's texels into `dest` (rows `stride` bytes apart) from its samples,
// the current style values and this frame's dynamic lights.
void BuildSurfaceTexels(Surface* surf, uint8_t* dest, int stride) {
    const int smax = SampleWidth(surf), tmax = SampleHeight(surf);
    const int size = smax * tmax;
    // Remembers that this build included dynamic light. Once the light is gone the surface no
    // longer carries the current frame's mark, and this flag alone causes the one further rebuild
    // that removes the glow.
    surf->cached_dlight = surf->dlightframe == r_frame.framecount;
    std::memset(ls.accum, 0, sizeof(unsigned) * 3 * static_cast<size_t>(size));
    // Without light data in the world the sums stay 0 and the texels come out black. A surface
    // without samples in a lit world still receives dynamic light.
    if (WorldHasLight()) {
        if (surf->samples) {
            const uint8_t* lightmap = surf->samples;
            for (int map = 0; map < MAX_LIGHTMAPS && surf->styles[map] != 255; map++) {
                int scale = light_style_values[surf->styles[map]];
                // The value used is stored per style slot, so that a later check can see whether
                // the style has moved since this build. The samples hold one full map per style,
                // one after the other, up to the 255 that ends the list.
                surf->cached_light[map] = scale;
                for (int i = 0; i < size * 3; i++) ls.accum[i] += static_cast<unsigned>(lightmap[i] * scale);
                lightmap += size * 3;
            }
        }
        if (surf->dlightframe == r_frame.framecount) AddDynamicLights(surf);
    }
    const unsigned* bl = ls.accum;
    for (int t = 0; t < tmax; t++, dest += stride) {
        uint8_t* out = dest;
        for (int s = 0; s < smax; s++, bl += 3, out += 4) {
            for (int c = 0; c < 3; c++) {
                // The shift by 7 makes a style value of 256 double the sample: 100 * 256 >> 7 is
                // 200. A sample of 200 would give 400 and is held at 255, since the cast alone
                // would wrap it.
                unsigned v = bl[c] >> 7;
                out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
            out[3] = 255;
        }
    }
}

uint8_t* SurfaceTexels(const Surface* s) {
    return ls.texels[s->lightmaptexturenum] + (s->light_t * BLOCK + s->light_s) * LIGHTMAP_BYTES;
}

// ---- map load ----

void BuildSurfacePolygon(Model* m, Surface* s) {
    // The surface's place in its block has to be set before this runs, because the lightmap
    // coordinates are computed from `light_s` and `light_t`. The allocation adds room only for
    // vertices past the fourth, as GlPoly already has space for four.
    const int count = s->numedges;
    GlPoly* poly = static_cast<GlPoly*>(
        Hunk_AllocName(static_cast<int>(sizeof(GlPoly) + sizeof(float) * GLPOLY_VERTEX_FLOATS *
                                                             static_cast<size_t>(count > 4 ? count - 4 : 0)),
                       "glpoly"));
    poly->next = s->polys;
    poly->chain = nullptr;
    poly->flags = s->flags;
    s->polys = poly;
    const TexInfo* tex = s->texinfo;
    const float width = tex->texture && tex->texture->width > 0 ? static_cast<float>(tex->texture->width) : 1.0f;
    const float height = tex->texture && tex->texture->height > 0 ? static_cast<float>(tex->texture->height) : 1.0f;
    for (int i = 0; i < count; i++) {
        int e = m->surfedges[s->firstedge + i];
        // The sign of a surfedge gives the direction in which the edge is walked: a positive one
        // starts at `v[0]`, a negative one at `v[1]` of the edge with the positive index.
        const float* v = e > 0 ? m->vertexes[m->edges[e].v[0]] : m->vertexes[m->edges[-e].v[1]];
        float* out = poly->verts[i];
        float ss = Vec_Dot(v, tex->vecs[0]) + tex->vecs[0][3];
        float tt = Vec_Dot(v, tex->vecs[1]) + tex->vecs[1][3];
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
        out[3] = ss / width;
        out[4] = tt / height;
        // Converts texture units to a fraction of the block, 16 units per texel, with 8 added to
        // land on the texel centre. A vertex 32 units from the surface minimum with `light_s` 3
        // gives (32 + 48 + 8) / 2048, which is 5.5 / 128, the middle of texel 5.
        out[5] = (ss - s->texturemins[0] + static_cast<float>(s->light_s * 16) + 8) / (BLOCK * 16);
        out[6] = (tt - s->texturemins[1] + static_cast<float>(s->light_t * 16) + 8) / (BLOCK * 16);
    }
    int numverts = count;
    if (gl_keeptjunctions.value == 0 && !(s->flags & SURF_UNDERWATER)) {
        // Drops vertices that lie on the line from their neighbours (T-junction fixes
        // the map compiler left), keeping at least a triangle.
        for (int i = 0; i < numverts && numverts > 3; i++) {
            const float* prev = poly->verts[(i + numverts - 1) % numverts];
            const float* self = poly->verts[i];
            const float* next = poly->verts[(i + 1) % numverts];
            vec3_t v1, v2;
            // Both directions start at the previous vertex. If they agree after normalizing, the
            // current vertex lies on the line to the next one and adds no shape.
            Vec_Sub(self, prev, v1);
            Vec_Sub(next, prev, v2);
            Vector_Normalize(v1);
            Vector_Normalize(v2);
            bool collinear = true;
            for (int k = 0; k < 3; k++)
                if (std::fabs(v1[k] - v2[k]) > 0.001f) collinear = false;
            if (!collinear) continue;
            for (int j = i + 1; j < numverts; j++)
                std::memcpy(poly->verts[j - 1], poly->verts[j], sizeof(float) * GLPOLY_VERTEX_FLOATS);
            numverts--;
            // The following vertex has moved into this slot, so the index steps back to test it
            // too; otherwise one of two neighbouring redundant vertices would be kept.
            i--;
        }
    }
    poly->numverts = numverts;
}

void CreateSurfaceLightmap(Surface* s) {
    const int smax = SampleWidth(s), tmax = SampleHeight(s);
    // Allocation comes first because it fills in the block number and position from which
    // `SurfaceTexels` computes the destination.
    s->lightmaptexturenum = R_AllocLightmapBlock(smax, tmax, &s->light_s, &s->light_t);
    BuildSurfaceTexels(s, SurfaceTexels(s), BLOCK_STRIDE);
}

void UploadBlock(int block) {
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(ls.texture_base + block));
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    rgl.TexImage2D(GL_TEXTURE_2D, 0, LIGHTMAP_BYTES, BLOCK, BLOCK, 0, GL_RGBA, GL_UNSIGNED_BYTE, ls.texels[block]);
}

// ---- dynamic light marking ----

void MarkSurface(Surface* s, unsigned bit) {
    // The first mark in a frame discards the bits of earlier frames, later ones add to them. Bits
    // are therefore meaningful only while `dlightframe` equals the current frame count.
    if (s->dlightframe != r_frame.framecount) {
        s->dlightbits = 0;
        s->dlightframe = r_frame.framecount;
    }
    s->dlightbits = static_cast<int>(static_cast<unsigned>(s->dlightbits) | bit);
}

// Local texture coordinates of the point where a light meets a surface's plane.
void ImpactLocal(const Surface* s, const vec3_t origin, float dist, float* local) {
    // `dist` has to be signed along the plane's own normal, whichever side the surface faces; a
    // distance flipped for a back-facing surface would move the point away from the plane.
    vec3_t impact;
    for (int i = 0; i < 3; i++) impact[i] = origin[i] - s->plane->normal[i] * dist;
    for (int i = 0; i < 2; i++)
        local[i] = Vec_Dot(impact, s->texinfo->vecs[i]) + s->texinfo->vecs[i][3] - s->texturemins[i];
}

// Marks the surfaces of the nodes a light's sphere reaches, from `node` down.
void MarkLightsTree(Model* m, const DynamicLight* light, unsigned bit, NodeBase* node) {
    // Recurses into the front child and loops on the back one; a leaf has non-zero contents and
    // ends the walk. When the plane is farther away than the radius, only the light's own side is
    // followed and the node's surfaces are skipped.
    while (node && node->contents == 0) {
        Node* n = static_cast<Node*>(node);
        const Plane* plane = n->plane;
        float dist = Vec_Dot(light->origin, plane->normal) - plane->dist;
        if (dist > light->radius) {
            node = n->children[0];
            continue;
        }
        if (dist < -light->radius) {
            node = n->children[1];
            continue;
        }
        Surface* surf = m->surfaces + n->firstsurface;
        for (int i = 0; i < n->numsurfaces; i++, surf++) {
            float local[2];
            ImpactLocal(surf, light->origin, dist, local);
            float d2 = dist * dist;
            for (int k = 0; k < 2; k++) {
                // Clamping finds the nearest point of the surface's rectangle, so only the
                // overshoot counts: a local coordinate of -10 clamps to 0 and adds 100 to the
                // squared distance, while one inside adds next to nothing.
                float clamped = std::round(local[k]);
                if (clamped < 0) clamped = 0;
                if (clamped > surf->extents[k]) clamped = surf->extents[k];
                int diff = static_cast<int>(local[k] - clamped);
                d2 += static_cast<float>(diff * diff);
            }
            if (d2 < light->radius * light->radius) MarkSurface(surf, bit);
        }
        if (n->children[0]->contents == 0) MarkLightsTree(m, light, bit, n->children[0]);
        node = n->children[1];
    }
}

// Marks the surfaces of the leaves the light's own leaf can see and that were
// visible this frame, each surface tested once per light.
void MarkLightsByVisibility(Model* world, Leaf* lightleaf, const DynamicLight* light, unsigned bit) {
    // A new count for each light makes the surface stamps of the previous light stale. Surfaces
    // listed by several leaves are thus tested once per light without any clearing pass.
    r_frame.dlightmarkcount++;
    const float reach = light->radius * 2;
    const uint8_t* vis = Mod_LeafVisibility(lightleaf, world);
    for (int i = 0; i < world->numleafs; i++) {
        // Visibility bit 0 stands for leaf 1, as leaf 0 has no bit; hence the `i + 1` when the
        // leaf is looked up.
        if (!(vis[i >> 3] & (1 << (i & 7)))) continue;
        Leaf* leaf = &world->leafs[i + 1];
        if (leaf->visframe != r_frame.visframecount || leaf->contents == CONTENTS_SOLID) continue;
        bool outside = false;
        for (int k = 0; k < 3; k++)
            if (leaf->mins[k] > light->origin[k] + reach || leaf->maxs[k] < light->origin[k] - reach) outside = true;
        if (outside) continue;
        for (int j = 0; j < leaf->nummarksurfaces; j++) {
            Surface* surf = leaf->firstmarksurface[j];
            if (surf->lightmarkframe == r_frame.dlightmarkcount) continue;
            surf->lightmarkframe = r_frame.dlightmarkcount;
            float plane_dist = Vec_Dot(light->origin, surf->plane->normal) - surf->plane->dist;
            // Measures from the side the surface faces, so lights more than a quarter unit behind
            // it are dropped. The unflipped `plane_dist` is still needed for the projection below.
            float dist = surf->flags & SURF_PLANEBACK ? -plane_dist : plane_dist;
            if (dist < -0.25f || dist >= reach) continue;
            float local[2];
            ImpactLocal(surf, light->origin, plane_dist, local);
            float d2 = dist * dist;
            const float limit = reach * reach;
            bool too_far = false;
            for (int k = 0; k < 2 && !too_far; k++) {
                int l = static_cast<int>(local[k]);
                if (l < 0) d2 += static_cast<float>(l * l);
                if (l > surf->extents[k] + 16) {
                    int over = l - surf->extents[k] - 16;
                    d2 += static_cast<float>(over * over);
                }
                too_far = d2 >= limit;
            }
            if (!too_far) MarkSurface(surf, bit);
        }
    }
}

bool LightLive(const DynamicLight* dl) { return dl->die >= R_ClientTime() && dl->radius != 0; }

// ---- light at a point ----

bool RecursiveLightPoint(Model* m, int* color, NodeBase* node, const vec3_t start, const vec3_t end) {
    if (!node || node->contents < 0) return false;
    Node* n = static_cast<Node*>(node);
    const Plane* plane = n->plane;
    float front = Vec_Dot(start, plane->normal) - plane->dist;
    float back = Vec_Dot(end, plane->normal) - plane->dist;
    // Side 0 is the front child, 1 the back. When both ends are on one side only that child is
    // searched; otherwise the signs differ, so the divisor below cannot be 0. A front of 30 and a
    // back of -70 split the line at 0.3.
    int side = front < 0;
    if ((back < 0) == side) return RecursiveLightPoint(m, color, n->children[side], start, end);
    float frac = front / (front - back);
    vec3_t mid;
    for (int i = 0; i < 3; i++) mid[i] = start[i] + (end[i] - start[i]) * frac;
    // The half nearer the start is searched first, then this node's surfaces, then the far half,
    // so the first hit along the line wins. `lightspot` and `lightplane` are written only after
    // the near half fails, which keeps the values of a hit found there.
    if (RecursiveLightPoint(m, color, n->children[side], start, mid)) return true;
    Vec_Copy(mid, r_frame.lightspot);
    r_frame.lightplane = n->plane;
    Surface* surf = m->surfaces + n->firstsurface;
    for (int i = 0; i < n->numsurfaces; i++, surf++) {
        if (surf->flags & SURF_DRAWTILED) continue;
        const TexInfo* tex = surf->texinfo;
        int s = static_cast<int>(Vec_Dot(mid, tex->vecs[0]) + tex->vecs[0][3]);
        int t = static_cast<int>(Vec_Dot(mid, tex->vecs[1]) + tex->vecs[1][3]);
        if (s < surf->texturemins[0] || t < surf->texturemins[1]) continue;
        int ds = s - surf->texturemins[0], dt = t - surf->texturemins[1];
        if (ds > surf->extents[0] || dt > surf->extents[1]) continue;
        // A surface without samples still counts as a hit: the search ends and the colour keeps
        // what the caller put in it, so light from a surface farther along is not picked up.
        if (!surf->samples) return true;
        const int smax = SampleWidth(surf), tmax = SampleHeight(surf);
        // The right and lower neighbours stay inside the surface's samples: at the far
        // edge their weight is 0 (the extents are whole samples), so the value is the
        // same and nothing past the samples is read.
        const int col = ds >> 4, row = dt >> 4;
        const int col1 = col + 1 < smax ? col + 1 : col, row1 = row + 1 < tmax ? row + 1 : row;
        const uint8_t* lightmap = surf->samples;
        int r00[3] = {}, r01[3] = {}, r10[3] = {}, r11[3] = {};
        for (int map = 0; map < MAX_LIGHTMAPS && surf->styles[map] != 255; map++) {
            float scale = static_cast<float>(light_style_values[surf->styles[map]]) / 256.0f;
            for (int c = 0; c < 3; c++) {
                r00[c] += static_cast<int>(lightmap[(row * smax + col) * 3 + c] * scale);
                r01[c] += static_cast<int>(lightmap[(row * smax + col1) * 3 + c] * scale);
                r10[c] += static_cast<int>(lightmap[(row1 * smax + col) * 3 + c] * scale);
                r11[c] += static_cast<int>(lightmap[(row1 * smax + col1) * 3 + c] * scale);
            }
            lightmap += smax * tmax * 3;
        }
        const int fs = ds & 15, ft = dt & 15;
        for (int c = 0; c < 3; c++) {
            // Blends in sixteenths between the four nearest samples. With `ds` 20 the column is 1
            // and `fs` is 4, so neighbours of 100 and 140 give 100 + (40 * 4 >> 4) = 110. The
            // result is added to `color`, on top of the ambient value already there.
            int top = r00[c] + (((r01[c] - r00[c]) * fs) >> 4);
            int bottom = r10[c] + (((r11[c] - r10[c]) * fs) >> 4);
            color[c] += top + (((bottom - top) * ft) >> 4);
        }
        return true;
    }
    return RecursiveLightPoint(m, color, n->children[!side], mid, end);
}

// The tables hold their start values before any map loads.
struct TableInit {
    TableInit() {
        for (int& v : light_style_values) v = LIGHT_STYLE_DEFAULT;
        for (int i = 0; i < 256; i++)
            turb_sine_table[i] = static_cast<float>(std::round(8.0 * std::sin(2.0 * M_PI * i / 256.0) * 1e5) / 1e5);
    }
} table_init;

}  // namespace

// ============================================================================
// Light styles
// ============================================================================

void R_AnimateLightStyles() {
    // Styles advance ten letters a second: at time 1.27 the frame is 12, which in a style of
    // length 5 selects letter 2. An 'a' gives 0 and an 'm' 300, while an empty style stays at a
    // steady 256.
    const long long frame = static_cast<long long>(R_ClientTime() * 10);
    for (int j = 0; j < MAX_LIGHT_STYLES; j++) {
        const LightStyle& style = r_client.lightstyles[j];
        int length = style.length;
        if (length > static_cast<int>(sizeof style.map)) length = static_cast<int>(sizeof style.map);
        if (length <= 0) {
            light_style_values[j] = 256;
            continue;
        }
        long long k = frame % length;
        // The remainder takes the sign of the frame, so a negative client time would otherwise
        // index before the map.
        if (k < 0) k += length;
        light_style_values[j] = (style.map[k] - 'a') * 25;
    }
}

// ============================================================================
// Lightmap blocks
// ============================================================================

int R_AllocLightmapBlock(int w, int h, int* x, int* y) {
    for (int texnum = 0; texnum < MAX_LIGHTMAP_BLOCKS; texnum++) {
        int* columns = ls.allocated[texnum];
        // `best` is the lowest row found so far on which the rectangle can rest, and a position is
        // given up as soon as a column reaches it. Only strictly lower rows replace it, so ties go
        // to the leftmost. After a 10 by 5 rectangle at 0, 0, a second one first finds row 5 at
        // column 0, then row 0 at column 10, and goes there.
        int best = BLOCK;
        for (int i = 0; i < BLOCK - w; i++) {
            int tallest = 0;
            int j = 0;
            for (; j < w; j++) {
                if (columns[i + j] >= best) break;
                if (columns[i + j] > tallest) tallest = columns[i + j];
            }
            if (j == w) {
                *x = i;
                *y = best = tallest;
            }
        }
        // The outputs may already hold a position from this block even though the height does not
        // fit; they are valid only once a block number is returned.
        if (best + h > BLOCK) continue;
        for (int i = 0; i < w; i++) columns[*x + i] = best + h;
        return texnum;
    }
    Host_Error("AllocBlock: full, %i unable to find room for %i by %i lightmap", MAX_LIGHTMAP_BLOCKS, w, h);
}

void R_ClearLightmapBlocks() {
    // A block the last level used is cleared too, so that no texel of it (the
    // space between its surfaces) reaches the next level's upload.
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS; i++) {
        bool used = false;
        for (int column : ls.allocated[i]) used = used || column != 0;
        if (used) std::memset(ls.texels[i], 0, sizeof ls.texels[i]);
    }
    // The heights may be zeroed only after the loop above, which relies on them to find the blocks
    // to wipe.
    std::memset(ls.allocated, 0, sizeof ls.allocated);
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS; i++) ResetDirty(i);
}

LightmapBlockState R_LightmapBlock(int block) {
    if (block < 0 || block >= MAX_LIGHTMAP_BLOCKS) return {};
    const DirtyRect& d = ls.dirty[block];
    return {ls.texels[block], ls.allocated[block], ls.modified[block], d.left, d.top, d.width, d.height};
}

int R_LightmapTexture(int block) { return ls.texture_base ? ls.texture_base + block : 0; }

void R_LightmapStart() {
    R_ClearLightmapBlocks();
    ls.texture_base = 0;
}

void R_BuildAllLightmaps() {
    R_ClearLightmapBlocks();
    r_frame.framecount = 1;
    // The GL numbers are reserved on the first build and reused for later maps; `R_LightmapStart`
    // drops them, so that the next build reserves a new range.
    if (!ls.texture_base) {
        ls.texture_base = next_texture_number;
        next_texture_number += MAX_LIGHTMAP_BLOCKS;
    }
    for (int slot = 1; slot < R_MAX_MODELS; slot++) {
        Model* m = r_client.model_precache[slot];
        if (!m) break;
        if (m->name[0] == '*' || m->type != MOD_BRUSH || !m->surfaces) continue;
        for (int i = 0; i < m->numsurfaces; i++) {
            Surface* s = &m->surfaces[i];
            s->lightmaptexturenum = -1;
            if (s->flags & (SURF_DRAWSKY | SURF_DRAWTURB)) continue;
            if (FitsAccumulation(s))
                CreateSurfaceLightmap(s);
            else
                Con_DevPrint("surface %i of %s is too large for a lightmap (%i x %i)\n", i, m->name, s->extents[0],
                             s->extents[1]);
            // `BuildSurfacePolygon` links its polygon in front of the existing list, so the list
            // is emptied first to leave exactly one.
            s->polys = nullptr;
            BuildSurfacePolygon(m, s);
        }
    }
    if (!R_HasContext()) return;
    if (gl_mtexable) gl_select_texture(gl_texture1);
    // The first rectangle in an empty block goes to column 0 and blocks fill in order, so a zero
    // height there marks the first unused block. Resetting the dirty state is right because the
    // whole block is uploaded next.
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS && ls.allocated[i][0]; i++) {
        ResetDirty(i);
        UploadBlock(i);
    }
    if (gl_mtexable) gl_select_texture(gl_texture0);
}

void R_RestoreLightmaps() {
    if (!R_HasContext() || !ls.texture_base) return;
    if (gl_mtexable) gl_select_texture(gl_texture1);
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS && ls.allocated[i][0]; i++) {
        ResetDirty(i);
        UploadBlock(i);
    }
    if (gl_mtexable) gl_select_texture(gl_texture0);
}

void R_RebuildSurfaceLightmap(Surface* s) {
    if (s->lightmaptexturenum < 0 || s->lightmaptexturenum >= MAX_LIGHTMAP_BLOCKS) return;
    const int block = s->lightmaptexturenum;
    const int smax = SampleWidth(s), tmax = SampleHeight(s);
    ls.modified[block] = true;
    DirtyRect& r = ls.dirty[block];
    if (s->light_t < r.top) {
        // Moving an edge outwards also grows the size, so the opposite edge stays put. With
        // columns 10 to 14 dirty, a surface of width 3 at column 4 makes left 4 and width 11,
        // still ending at 14. An empty rectangle keeps size 0 here and gets its size below.
        if (r.height) r.height += r.top - s->light_t;
        r.top = s->light_t;
    }
    if (s->light_s < r.left) {
        if (r.width) r.width += r.left - s->light_s;
        r.left = s->light_s;
    }
    if (r.left + r.width < s->light_s + smax) r.width = s->light_s - r.left + smax;
    if (r.top + r.height < s->light_t + tmax) r.height = s->light_t - r.top + tmax;
    BuildSurfaceTexels(s, SurfaceTexels(s), BLOCK_STRIDE);
}

bool R_UpdateSurfaceLightmap(Surface* s) {
    r_speeds_counts.world_polys++;
    if (s->flags & (SURF_DRAWSKY | SURF_DRAWTURB)) return false;
    if (s->lightmaptexturenum < 0) return false;
    // Expects this frame's lights to be marked and styles animated already. True is returned only
    // when texels were rebuilt; the caller's block then has to be bound again before GL sees them.
    bool changed = s->dlightframe == r_frame.framecount || s->cached_dlight;
    for (int map = 0; map < MAX_LIGHTMAPS && s->styles[map] != 255 && !changed; map++)
        if (light_style_values[s->styles[map]] != s->cached_light[map]) changed = true;
    if (!changed || r_dynamic.value == 0) return false;
    R_RebuildSurfaceLightmap(s);
    return true;
}

void R_BindLightmap(int block) {
    if (block < 0 || block >= MAX_LIGHTMAP_BLOCKS) return;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(ls.texture_base + block));
    if (!ls.modified[block]) return;
    const DirtyRect& r = ls.dirty[block];
    if (r.height > 0)
        rgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, r.top, BLOCK, r.height, GL_RGBA, GL_UNSIGNED_BYTE,
                          ls.texels[block] + r.top * BLOCK_STRIDE);
    ResetDirty(block);
}

// ============================================================================
// Dynamic lights
// ============================================================================

void R_MarkDynamicLights() {
    Model* world = R_WorldModel();
    NodeBase* head = HeadNode(world);
    if (!head) return;
    for (int i = 0; i < MAX_RENDER_DLIGHTS; i++) {
        const DynamicLight* dl = &r_client.dlights[i];
        if (!LightLive(dl)) continue;
        const unsigned bit = 1u << (i & 31);
        Leaf* leaf = Mod_PointInLeaf(dl->origin, world);
        // The visibility route needs a leaf other than the first, with visibility data of its own.
        // Otherwise the tree walk is used, which goes by distance alone.
        if (leaf != world->leafs && leaf->compressed_vis && world->visdata)
            MarkLightsByVisibility(world, leaf, dl, bit);
        else
            MarkLightsTree(world, dl, bit, head);
    }
}

// Marks a brush entity's submodel with every live light, walked from its own head node.
void R_MarkSubmodelLights(Model* model) {
    NodeBase* head = HeadNode(model);
    if (!head) return;
    for (int i = 0; i < MAX_RENDER_DLIGHTS; i++) {
        const DynamicLight* dl = &r_client.dlights[i];
        if (LightLive(dl)) MarkLightsTree(model, dl, 1u << (i & 31), head);
    }
}

// ============================================================================
// Light at a point
// ============================================================================

void R_SampleLightAt(const vec3_t point, int* color) {
    Model* world = R_WorldModel();
    // Without light data the answer is full brightness, not the ambient value. Otherwise the light
    // of the first surface hit within 2048 units straight down is added to the ambient, so a
    // channel can exceed 255.
    if (!world || !world->lightdata) {
        color[0] = color[1] = color[2] = 255;
        return;
    }
    const int ambient = static_cast<int>(r_ambient.value);
    color[0] = color[1] = color[2] = ambient;
    vec3_t end = {point[0], point[1], point[2] - 2048};
    RecursiveLightPoint(world, color, HeadNode(world), point, end);
}
