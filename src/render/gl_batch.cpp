// Triangle batches: one static array of corners, filled by the passes and drawn
// with glDrawArrays, so a pass sends one call per texture and lightmap instead of
// one glBegin block per polygon. Nothing is allocated.
#include "render/gl_batch.h"

#include "platform/platform.h"

#include <GL/gl.h>

#include <cstddef>

namespace {

constexpr unsigned BATCH_TEXTURE0 = 0x84C0;  // GL_TEXTURE0_ARB
constexpr unsigned BATCH_TEXTURE1 = 0x84C1;

using ClientActiveTextureFn = void (*)(unsigned);

struct BatchState {
    BatchVertex vertices[BATCH_MAX_VERTICES];
    int count;                           // corners queued
    bool available;                      // arrays drawable
    ClientActiveTextureFn client_active;  // glClientActiveTextureARB, or null
    int draw_calls;
};
BatchState batch;

// The offset is in bytes within a BatchVertex. GL applies the pointer to the client texture unit
// selected at that moment, so R_BatchDraw selects the unit first.
void SetCoords(size_t offset) {
    rgl.TexCoordPointer(2, GL_FLOAT, sizeof(BatchVertex),
                        reinterpret_cast<const char*>(batch.vertices) + offset);
}

}  // namespace

void R_BatchStart() {
    batch.count = 0;
    batch.draw_calls = 0;
    batch.client_active = nullptr;
    const PlatformBackend* b = Plat_Backend();
    batch.available = R_HasContext() && rgl.EnableClientState && rgl.DisableClientState && rgl.VertexPointer &&
                      rgl.TexCoordPointer && rgl.DrawArrays;
    // Without multitexture the pointer stays null, which makes R_BatchMultitexture false and keeps
    // R_BatchDraw on one unit.
    if (batch.available && gl_mtexable && b && b->gl_proc)
        batch.client_active = reinterpret_cast<ClientActiveTextureFn>(b->gl_proc("glClientActiveTextureARB"));
}

// The context is tested again on each call, since the stored flag only tells what R_BatchStart
// found.
bool R_BatchAvailable() { return batch.available && R_HasContext(); }
bool R_BatchMultitexture() { return R_BatchAvailable() && gl_mtexable && batch.client_active; }

int R_BatchRoom() { return BATCH_MAX_VERTICES - batch.count; }

bool R_BatchPolygon(const float (*verts)[GLPOLY_VERTEX_FLOATS], int numverts, float st_scale) {
    // A degenerate polygon counts as queued, because false means there is no room.
    if (numverts < 3) return true;
    // A fan of n vertices makes n - 2 triangles: 5 vertices give (0,1,2), (0,2,3), (0,3,4), so 9
    // corners.
    int corners = 3 * (numverts - 2);
    // Tested before the first write, so a polygon is queued whole or not at all.
    if (corners > R_BatchRoom()) return false;
    BatchVertex* out = batch.vertices + batch.count;
    auto put = [&](const float* v) {
        out->xyz[0] = v[0];
        out->xyz[1] = v[1];
        out->xyz[2] = v[2];
        out->st[0] = v[3] * st_scale;
        out->st[1] = v[4] * st_scale;
        out->lm[0] = v[5];
        out->lm[1] = v[6];
        ++out;
    };
    for (int i = 1; i + 1 < numverts; ++i) {
        put(verts[0]);
        put(verts[i]);
        put(verts[i + 1]);
    }
    batch.count += corners;
    return true;
}

bool R_BatchTriangle(const BatchVertex& a, const BatchVertex& b, const BatchVertex& c) {
    if (R_BatchRoom() < 3) return false;
    batch.vertices[batch.count++] = a;
    batch.vertices[batch.count++] = b;
    batch.vertices[batch.count++] = c;
    return true;
}

// The count is left alone, so the same corners can be drawn again with other coordinates until
// R_BatchClear.
void R_BatchDraw(BatchCoords coords) {
    if (!batch.count || !R_BatchAvailable()) return;
    // Falling back to st alone also guarantees that client_active is not null in the two-unit
    // branches below; lm is then not applied.
    if (coords == BATCH_ST_LM && !R_BatchMultitexture()) coords = BATCH_ST;
    rgl.EnableClientState(GL_VERTEX_ARRAY);
    rgl.VertexPointer(3, GL_FLOAT, sizeof(BatchVertex), batch.vertices);
    // The texture coordinate array is enabled per unit, so unit 0 must be selected before its
    // state is touched.
    if (batch.client_active) batch.client_active(BATCH_TEXTURE0);
    rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    SetCoords(coords == BATCH_LM ? offsetof(BatchVertex, lm) : offsetof(BatchVertex, st));
    if (coords == BATCH_ST_LM) {
        batch.client_active(BATCH_TEXTURE1);
        rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        SetCoords(offsetof(BatchVertex, lm));
    }
    rgl.DrawArrays(GL_TRIANGLES, 0, batch.count);
    ++batch.draw_calls;
    // Unit 1 is still selected here: its array goes off first, then unit 0 is selected again so
    // that the shared disable below reaches it and later code finds unit 0 active.
    if (coords == BATCH_ST_LM) {
        rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        batch.client_active(BATCH_TEXTURE0);
    }
    rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    rgl.DisableClientState(GL_VERTEX_ARRAY);
}

// Old corners stay in the array and are overwritten by the next ones queued; the draw call total
// runs on.
void R_BatchClear() { batch.count = 0; }

int R_BatchDrawCalls() { return batch.draw_calls; }
