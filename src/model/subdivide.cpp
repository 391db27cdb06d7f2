// Cutting sky and turbulent faces into small polygons when a brush model loads, so
// that the sky's per-vertex directions and the water warp look smooth. Geometry
// only (no GL): the pieces live in level memory with the rest of the model.
#include "model/model.h"

#include <cmath>

namespace {

constexpr int MAX_SUBDIVIDE_VERTS = 60;  // a face with more refuses the map
constexpr int CUT_BUFFER = MAX_SUBDIVIDE_VERTS + 4;
constexpr float MIN_PIECE = 8;            // a cut leaves at least this much on each side
constexpr float MIN_SUBDIVIDE_SIZE = 16;  // a smaller (or zero) setting would cut without end
constexpr int MAX_PIECES = 8192;          // of one face, about 2 MB: a level's memory bound

struct SubdivideJob {
    Model* model;
    Surface* surface;
    float size;
    int pieces;
};

void EmitPiece(SubdivideJob& job, const float (*verts)[3], int count) {
    if (++job.pieces > MAX_PIECES)
        Host_Error("Mod_LoadBrushModel: a sky or water face of %s needs more than %i pieces at gl_subdivide_size %g",
                   job.model->name, MAX_PIECES, static_cast<double>(job.size));
    const TexInfo* tex = job.surface->texinfo;
    int bytes = static_cast<int>(sizeof(GlPoly)) + (count - 4) * GLPOLY_VERTEX_FLOATS * static_cast<int>(sizeof(float));
    auto* poly = static_cast<GlPoly*>(Hunk_AllocName(bytes, Mod_AllocationName(job.model)));
    poly->next = job.surface->polys;
    poly->chain = nullptr;
    poly->flags = job.surface->flags;
    poly->numverts = count;
    job.surface->polys = poly;
    for (int i = 0; i < count; i++) {
        float* out = poly->verts[i];
        Vec_Copy(verts[i], out);
        // Texel units without the offset: the sky and the warp scale them themselves.
        out[3] = Vec_Dot(verts[i], tex->vecs[0]);
        out[4] = Vec_Dot(verts[i], tex->vecs[1]);
        out[5] = out[6] = 0;
    }
}

void Cut(SubdivideJob& job, const float (*verts)[3], int count) {
    if (count > MAX_SUBDIVIDE_VERTS) Host_Error("numverts = %i", count);
    vec3_t mins = {1e30f, 1e30f, 1e30f}, maxs = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++) {
            mins[k] = std::fmin(mins[k], verts[i][k]);
            maxs[k] = std::fmax(maxs[k], verts[i][k]);
        }
    }
    for (int axis = 0; axis < 3; axis++) {
        float m = job.size * std::floor((mins[axis] + maxs[axis]) * 0.5f / job.size + 0.5f);
        if (maxs[axis] - m < MIN_PIECE || m - mins[axis] < MIN_PIECE) continue;

        float dist[CUT_BUFFER + 1];
        for (int i = 0; i < count; i++) dist[i] = verts[i][axis] - m;
        dist[count] = dist[0];
        float front[CUT_BUFFER][3], back[CUT_BUFFER][3];
        int nfront = 0, nback = 0;
        for (int i = 0; i < count; i++) {
            const float* v = verts[i];
            // A convex piece of at most 60 vertices gains at most two, so the buffers
            // hold every side; the guard keeps a degenerate face from writing past them.
            if (nfront >= CUT_BUFFER - 1 || nback >= CUT_BUFFER - 1) Host_Error("numverts = %i", count);
            if (dist[i] >= 0) Vec_Copy(v, front[nfront++]);
            if (dist[i] <= 0) Vec_Copy(v, back[nback++]);
            if (dist[i] == 0 || dist[i + 1] == 0) continue;
            if ((dist[i] > 0) == (dist[i + 1] > 0)) continue;
            const float* next = verts[(i + 1) % count];
            float frac = dist[i] / (dist[i] - dist[i + 1]);
            for (int k = 0; k < 3; k++) front[nfront][k] = back[nback][k] = v[k] + frac * (next[k] - v[k]);
            nfront++;
            nback++;
        }
        Cut(job, front, nfront);
        Cut(job, back, nback);
        return;
    }
    EmitPiece(job, verts, count);
}

}  // namespace

void R_SubdivideSurface(Model* model, Surface* surface, float size) {
    if (surface->numedges > MAX_SUBDIVIDE_VERTS) Host_Error("numverts = %i", surface->numedges);
    float verts[CUT_BUFFER][3];
    int count = 0;
    for (int i = 0; i < surface->numedges; i++) {
        int e = model->surfedges[surface->firstedge + i];
        const float* v = e >= 0 ? model->vertexes[model->edges[e].v[0]] : model->vertexes[model->edges[-e].v[1]];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            Host_Error("Mod_LoadBrushModel: a sky or water face of %s has a vertex at no finite place", model->name);
        Vec_Copy(v, verts[count++]);
    }
    SubdivideJob job{model, surface, std::isfinite(size) && size >= MIN_SUBDIVIDE_SIZE ? size : MIN_SUBDIVIDE_SIZE,
                     0};
    surface->polys = nullptr;
    Cut(job, verts, count);
}
