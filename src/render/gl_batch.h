// Triangle batches in vertex arrays, for every pass that draws many small
// polygons with few state changes: the caller queues polygons (or triangles)
// with their texture and lightmap coordinates, draws the queue with the state it
// has set, and clears it. Plain GL 1.1 arrays; the second coordinate set goes to
// unit 1 when the driver has multitexture. Private to the renderer.
#pragma once

#include "render/render.h"

constexpr int BATCH_MAX_VERTICES = 24576;  // corners queued (8,192 triangles) before a draw must come

struct BatchVertex {
    float xyz[3];
    float st[2];  // texture
    float lm[2];  // lightmap (or a second texture)
};

enum BatchCoords {
    BATCH_ST,     // unit 0 from st
    BATCH_LM,     // unit 0 from lm
    BATCH_ST_LM,  // unit 0 from st, unit 1 from lm (only with R_BatchMultitexture)
};

void R_BatchStart();         // over a new context: finds the entry points the batches need
bool R_BatchAvailable();     // vertex arrays can be drawn
bool R_BatchMultitexture();  // and two coordinate sets at once

int R_BatchRoom();  // corners that still fit
// Queues a polygon of GlPoly vertices (x y z s t ls lt) as a fan of triangles, the
// texture coordinates times st_scale; false (nothing queued) when it does not fit.
bool R_BatchPolygon(const float (*verts)[GLPOLY_VERTEX_FLOATS], int numverts, float st_scale);
bool R_BatchTriangle(const BatchVertex& a, const BatchVertex& b, const BatchVertex& c);
void R_BatchDraw(BatchCoords coords);  // draws the queue with the current state; keeps it
void R_BatchClear();
int R_BatchDrawCalls();  // draws since R_BatchStart, for tests and r_speeds
