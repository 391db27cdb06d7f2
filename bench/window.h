// Shared start-up of the benchmarks that draw in a real window on the default
// game (run them under xvfb-run): the engine with a window of the benchmarks'
// size (VRENK_BENCH_W x VRENK_BENCH_H, 640 x 480 without them, bench_size.h) and the
// renderer, the client's view of a map without a server, and the batched world
// baseline that the renderer's world figures are set against. Link window.cpp
// into the benchmark that includes this.
#pragma once

#include "render/render.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

// Runs `start` once, the first time a benchmark asks; it returns null when the
// program is ready, else the reason, with which every benchmark is then skipped.
bool Bench_Ready(benchmark::State& state, const char* (*start)());

struct BenchWindow {
    std::vector<std::string> args;  // command-line parameters, before the window's own (the first -width counts)
    int memory_size = 64 << 20;
    // The scene (models and the view) or, when false, the 2D layer alone (the
    // picture archive and the drawing start).
    bool scene = true;
    bool host_palette = false;      // the palette is also the host's, for the colour look-ups
};
// Starts the engine on the built game directory with a window of the
// benchmarks' size, the
// textures, the screen and the renderer. Returns null when a GL context is up,
// else the reason.
const char* Bench_StartWindow(const BenchWindow& window);

// The client connected and signed on to `map` with no server: the map is model
// 1 and light style 0 is normal. The caller adds what it needs, then calls
// R_LevelStart.
void Bench_ViewMap(const char* map);

// Sets the frame's window rectangle and the view at `eye` with the given angles.
void Bench_SetView(const float* eye, float pitch, float yaw);

// Times whole frames of the view `set_view` sets, each finished and shown.
void Bench_TimeFrames(benchmark::State& state, void (*set_view)());

// Draws `frames` whole frames of the view `set_view` sets (the lightmaps and the
// frame's matrices settle).
void Bench_DrawFrames(void (*set_view)(), int frames);

// ---- the batched world baseline ----

// The surfaces a view drew, as triangles in one pass of vertex arrays: one draw
// per (texture, lightmap) batch, the lightmap on the second unit.
struct WorldBaseline {
    std::vector<float> xyz, st, lm;  // one entry per triangle corner
    struct Batch {
        int texture, lightmap;  // GL names; lightmap 0 for surfaces drawn without one
        int first, count;       // corners
    };
    std::vector<Batch> batches;
    float projection[16];
    float modelview[16];
    void (*enable_client)(unsigned);
    void (*disable_client)(unsigned);
    void (*vertex_pointer)(int, unsigned, int, const void*);
    void (*texcoord_pointer)(int, unsigned, int, const void*);
    void (*draw_arrays)(unsigned, int, int);
    void (*client_active)(unsigned);
    int triangles;
    int turbulent_triangles;  // of water surfaces
    int layer_triangles[3];   // by the layer of the batch they are in
};

// Fetches the vertex-array calls; returns null, or the reason the baseline
// cannot draw here.
const char* Bench_WorldBaselineCalls(WorldBaseline* b);

// Where a surface of the view goes: up to two batches, each (texture, lightmap,
// layer); and a corner's texture coordinates in a layer (st arrives holding the
// surface's own).
struct WorldBaselineRules {
    int (*place)(const Surface* s, int keys[2][3]);  // the number of batches
    void (*coords)(const Surface* s, int layer, const float* corner, float st[2]);  // null: kept
};

// Draws one frame of the view `set_view` sets and builds the batches from the
// surfaces it drew (stamped by the frame's walk and facing the eye), ordered by
// (texture, lightmap, layer), with the frame's matrices.
void Bench_BuildWorldBaseline(WorldBaseline* b, void (*set_view)(), const WorldBaselineRules& rules);

// A lit surface's batch: its texture and lightmap (none for water), layer 0; the
// sky is left out.
int Bench_PlaceLitSurface(const Surface* s, int keys[2][3]);

// The sky in a baseline, as the engine draws it at real time 0 from the eye
// `bench_sky.eye`: its cut polygons twice, the solid layer (layer 1), then the
// alpha layer blended (layer 2). Bench_SkySettings sets the sky settings these
// coordinates stand for and fetches the two layer textures (after a frame drew
// the sky).
struct BenchSky {
    float eye[3];
    int solid, alpha;  // the layer textures
};
extern BenchSky bench_sky;
void Bench_SkySettings();
void Bench_SkyTextures();
// Lit surfaces and water as Bench_PlaceLitSurface, the sky in its two layers.
int Bench_PlaceSurfaceWithSky(const Surface* s, int keys[2][3]);
// The sky layers' coordinates, and the water's scaled as the warp draws them.
void Bench_SkySurfaceCoords(const Surface* s, int layer, const float* corner, float st[2]);

// Times frames of the baseline for the view `set_view` sets (clear, the view's
// matrices, the batches; finished and shown), with its fps, triangles and batches.
void Bench_TimeWorldBaseline(benchmark::State& state, void (*set_view)(), const WorldBaseline& b);
