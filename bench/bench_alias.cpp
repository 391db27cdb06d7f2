// Alias model benchmark: 100 animated player models standing in the default game's
// start hall, seen from the player's start in a real window of the benchmarks' size
// (VRENK_BENCH_W x VRENK_BENCH_H, 640 x 480 without them) (run it under xvfb-run; Mesa
// llvmpipe here). Against it, in the same run: the view with no models (the world
// alone), and a baseline that draws the world the same way and then the same model
// triangles with the same skin and the same vertex colours, already blended and placed,
// in one batched vertex-array call. The models' own cost is the first figure less the
// world's; the baseline's is its figure less the world's. "allocs" counts operator new
// calls inside the measured loop: it must stay 0.
#include "alloc_count.h"
#include "window.h"

#include "client/client.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

namespace {

constexpr int MODELS = 100;
constexpr int FIRST_ENTITY = 100;  // not player slots: no colour translation
constexpr int MODEL_SLOT = 2;
constexpr int RUN_FIRST = 2;       // the player model's run frames
constexpr int RUN_FRAMES = 6;

struct Baseline {
    std::vector<float> xyz, st, rgba;  // one entry per triangle corner, world space
    int texture;
    int triangles;
};

struct Bench {
    vec3_t eye;
    Baseline base;
    int step;  // frames drawn, for the animation
};
Bench bench;

void SetView() { Bench_SetView(bench.eye, 0, 0); }

// The models run: each frame the clocks move on a twentieth of a second and every
// model shows the run frame its place in the cycle gives.
void Animate() {
    ++bench.step;
    cl.oldtime = cl.time;
    cl.time += 0.05;
    host_realtime += 0.05;
    for (int i = 0; i < MODELS; ++i) {
        RenderEntity& e = cl_entities[FIRST_ENTITY + i];
        e.frame = RUN_FIRST + (i + bench.step / 2) % RUN_FRAMES;
        cl_visedicts[i] = &e;
    }
    cl_numvisedicts = MODELS;
}

void PlaceModels() {
    Model* m = cl.model_precache[MODEL_SLOT];
    for (int i = 0; i < MODELS; ++i) {
        RenderEntity& e = cl_entities[FIRST_ENTITY + i];
        e = {};
        e.model = m;
        e.alpha = 1;
        e.scale = 1;
        e.colormap = cl_global_colormap;
        Vec_Set(e.origin, -250 + 60.0f * static_cast<float>(i / 10), -220 + 48.0f * static_cast<float>(i % 10), 24);
        e.angles[1] = 180;  // facing the eye
    }
}

// The same triangles as the models' current poses, placed in the world, with the skin
// coordinates and the colours the drawing gave them (light at the model's origin
// times the shade of each vertex's normal).
void BuildBaseline() {
    Baseline& b = bench.base;
    Model* m = cl.model_precache[MODEL_SLOT];
    const auto* h = static_cast<const AliasModel*>(Mod_Extradata(m));
    const auto* skins = reinterpret_cast<const AliasSkin*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_skins);
    b.texture = skins[0].gl_texturenum[0];
    const auto* frames =
        reinterpret_cast<const AliasFrameDesc*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_frames);
    const uint8_t* poses = reinterpret_cast<const uint8_t*>(h) + h->ofs_posedata;
    b.triangles = 0;
    for (int i = 0; i < MODELS; ++i) {
        const RenderEntity& e = cl_entities[FIRST_ENTITY + i];
        const uint8_t* pose = poses + static_cast<int64_t>(frames[e.frame].firstpose) * h->poseverts * 4;
        int light[3];
        R_SampleLightAt(e.origin, light);
        vec3_t forward, right, up;
        Angles_ToVectors(e.angles, forward, right, up);
        const auto* cmd = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(h) + h->ofs_commands);
        int vi = 0;
        for (int count = *cmd++; count != 0; count = *cmd++) {
            const bool fan = count < 0;
            const int n = fan ? -count : count;
            std::vector<int> corner(static_cast<size_t>(n));
            std::vector<float> cs(static_cast<size_t>(n) * 2);
            for (int k = 0; k < n; ++k, cmd += 2) {
                corner[static_cast<size_t>(k)] = vi++;
                memcpy(&cs[static_cast<size_t>(k) * 2], cmd, 8);
            }
            auto emit = [&](int k) {
                const uint8_t* v = pose + corner[static_cast<size_t>(k)] * 4;
                float local[3];
                for (int c = 0; c < 3; ++c) local[c] = v[c] * h->scale[c] + h->scale_origin[c];
                for (int c = 0; c < 3; ++c)
                    b.xyz.push_back(e.origin[c] + local[0] * forward[c] - local[1] * right[c] + local[2] * up[c]);
                b.st.push_back(cs[static_cast<size_t>(k) * 2]);
                b.st.push_back(cs[static_cast<size_t>(k) * 2 + 1]);
                const float shade = R_ShadeFactor(static_cast<int>(e.angles[1] / 22.5f) & 15, v[3]);
                for (int c = 0; c < 3; ++c) b.rgba.push_back(shade * light[c] * 0.005f);
                b.rgba.push_back(1);
            };
            for (int k = 0; k + 2 < n; ++k) {
                if (fan) {
                    emit(0);
                    emit(k + 1);
                    emit(k + 2);
                } else {
                    emit(k);
                    emit(k + 1);
                    emit(k + 2);
                }
                ++b.triangles;
            }
        }
    }
}

const char* Start() {
    BenchWindow window;
    if (const char* why_not = Bench_StartWindow(window)) return why_not;
    TestEngine_Run("gl_sun 0");
    TestEngine_Run("r_shadows 0");  // the baseline draws no shadows either
    Bench_ViewMap("maps/start.bsp");
    cl.model_precache[MODEL_SLOT] = Mod_GetModel("progs/player.mdl", true);
    cl.time = 1;
    host_realtime = 100;
    R_LevelStart();
    Vec_Set(bench.eye, -384, 0, 24 + 22);  // the player's start and eye height
    PlaceModels();
    for (int i = 0; i < 4; ++i) {  // settle the lightmaps and the models' light
        Animate();
        SetView();
        R_RenderView();
        GL_FrameEnd();
    }
    BuildBaseline();
    return nullptr;
}

bool Ready(benchmark::State& state) { return Bench_Ready(state, Start); }

void BM_AliasModels(benchmark::State& state) {
    if (!Ready(state)) return;
    long allocs = 0;
    for (auto _ : state) {
        Animate();
        const long before = Bench_AllocationCount();
        SetView();
        R_RenderView();
        rgl.Finish();
        allocs += Bench_AllocationCount() - before;
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["epoly"] = r_speeds_last.entity_polys;
    state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_AliasModels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene's own calls for the same frame, returning before the rasterizer is done.
void BM_AliasModelsSubmitOnly(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        Animate();
        SetView();
        R_RenderView();
        state.PauseTiming();
        rgl.Finish();
        GL_FrameEnd();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AliasModelsSubmitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorldOnly(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        cl_numvisedicts = 0;
        SetView();
        R_RenderView();
        rgl.Finish();
        GL_FrameEnd();
    }
}
BENCHMARK(BM_WorldOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The world as above, then every model triangle in one draw of prepared arrays.
void BM_BatchedBaseline(benchmark::State& state) {
    if (!Ready(state)) return;
    const Baseline& b = bench.base;
    for (auto _ : state) {
        cl_numvisedicts = 0;
        SetView();
        R_RenderView();
        rgl.MatrixMode(GL_MODELVIEW);
        rgl.LoadMatrixf(r_frame.world_matrix);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(b.texture));
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        rgl.EnableClientState(GL_VERTEX_ARRAY);
        rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        rgl.EnableClientState(GL_COLOR_ARRAY);
        rgl.VertexPointer(3, GL_FLOAT, 0, b.xyz.data());
        rgl.TexCoordPointer(2, GL_FLOAT, 0, b.st.data());
        rgl.ColorPointer(4, GL_FLOAT, 0, b.rgba.data());
        rgl.DrawArrays(GL_TRIANGLES, 0, static_cast<int>(b.xyz.size() / 3));
        rgl.DisableClientState(GL_COLOR_ARRAY);
        rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        rgl.DisableClientState(GL_VERTEX_ARRAY);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        rgl.Color4f(1, 1, 1, 1);
        rgl.Finish();
        GL_FrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = b.triangles;
}
BENCHMARK(BM_BatchedBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
