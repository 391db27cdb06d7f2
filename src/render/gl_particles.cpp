// The two particle pools: fixed arrays taken from the hunk once at start-up, their
// free and active lists, the per-frame physics of each, their batched drawing (one
// vertex array filled per frame, one draw call per texture and blend), the particle
// images, and the `pointfile` command that shows a map compiler's leak trail.
#include "render/particles_local.h"

#include "console/console.h"
#include "platform/platform.h"
#include "model/model.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ============================================================================
// State
// ============================================================================

// A second-pool particle: a simpler spark or puff with its own lists.
struct PoolBParticle {
    vec3_t origin;
    float color[3];       // 0..1
    // Links the record into one of the per-kind lists while it lives, or into the free list
    // otherwise. There is no back link, so removal has to be done while walking the list.
    PoolBParticle* next;
    vec3_t velocity;
    // Fade is worked out again from the age on each update, so a value written by other code lasts
    // no longer than that.
    float fade;           // 1 at birth, 0 at death
    float die;            // client time
    float start;          // client time of birth
    // Half the side of the drawn quad, since the corners lie this far from the centre along both
    // view axes.
    float size;
    float life;           // seconds from birth to death, without the random extra
    int fading_in;        // grows in over its first tenth of a second
};

// One vertex of the batched quads.
struct ParticleVertex {
    // Position, texture coordinate and colour lie side by side, 12 + 8 + 4 = 24 bytes. BeginArrays
    // hands GL the struct size as the stride, so the layout can change only together with the
    // pointer calls there.
    float xyz[3];
    float st[2];
    uint8_t rgba[4];
};

// Batches of the first pool: one per texture, blend and filter.
constexpr int BATCH_KEYS = PT_COUNT * 4;
constexpr int POOLB_TEXTURES = 2;
constexpr int SIN_TABLE = 7;
constexpr int PATTERN_SIZE = 32;
constexpr int POOLB_IMAGE = 64;

// Holds all the state of both pools. R_StartParticles and R_StopParticles clear it as a whole, so
// a zeroed record has to mean "not started, nothing free, nothing active".
struct Particles {
    // First pool.
    Particle* pool;                 // pool_size records on the hunk
    int pool_size;
    // A record is either here or on the active list, never on both. In the free list only next is
    // meaningful.
    Particle* free_list;            // chained through next
    Particle* active;               // doubly linked, newest first
    int active_count;
    double last_update;             // client time of the last update
    bool warned_kind;               // "Unknom haze particle" printed once

    // Second pool.
    PoolBParticle* poolb;
    int poolb_size;
    PoolBParticle* poolb_free;
    PoolBParticle* poolb_lists[POOLB_KINDS];
    int poolb_active;
    double poolb_last_update;

    // Drawing.
    int gl_textures[PT_COUNT];      // GL numbers of the images, 0 without a context
    int poolb_textures[POOLB_TEXTURES];  // the dot and the cloud
    // Both pools fill this one array from its start, each just before its own draw calls, so a
    // batch built by one is gone once the other has drawn.
    ParticleVertex* vertices;       // 4 per record of the larger pool
    int batch_count[BATCH_KEYS];    // quads of each batch this side
    // The first quad of each batch, counted in quads; the draw call multiplies by 4 to get
    // vertices.
    int batch_start[BATCH_KEYS];
    float sin_table[SIN_TABLE], cos_table[SIN_TABLE];

    // Spawning, physics and even drawing take numbers from this one sequence, so an added or
    // removed draw shifts all the later ones.
    uint32_t seed;                  // the particle random sequence
    bool started;
};

Particles ps;

Cvar r_particles = {"r_particles", "1", 1, 0};
Cvar gl_trail = {"gl_trail", "1", 0, 0};
Cvar r_particle_dist = {"r_particle_dist", "20", 0, 0};
Cvar gl_particle_limiter_own = {"gl_particle_limiter", "5", 0, 0};
Cvar* gl_particle_limiter = &gl_particle_limiter_own;  // the 2D drawing may have registered it
Cvar* sv_gravity_var;                                  // the server's, read for particle gravity
Cvar* mod_extended;                                    // the client's mod_extendedparticle

// Names and patterns are expanded from the same list, so both arrays stay in step with each other.
// They are indexed with the PT_ values, which therefore have to follow the order of that list.
const char* const texture_names[PT_COUNT] = {
#define PARTICLE_TEXTURE_NAME(id, name, pattern) name,
    PARTICLE_TEXTURE_LIST(PARTICLE_TEXTURE_NAME)
#undef PARTICLE_TEXTURE_NAME
};
const int texture_patterns[PT_COUNT] = {
#define PARTICLE_TEXTURE_PATTERN(id, name, pattern) pattern,
    PARTICLE_TEXTURE_LIST(PARTICLE_TEXTURE_PATTERN)
#undef PARTICLE_TEXTURE_PATTERN
};

// Without a registered server variable the fall is computed with 800, so particles still drop.
float Gravity() { return sv_gravity_var ? sv_gravity_var->value : 800.0f; }

}  // namespace

// ============================================================================
// Random numbers, contents, traces
// ============================================================================

int R_ParticleRandom() {
    ps.seed = ps.seed * 1103515245u + 12345u;
    return static_cast<int>((ps.seed >> 16) & 0x7FFF);
}

void R_SeedParticles(uint32_t seed) { ps.seed = seed; }

// Both ends are included: lo -8 and hi 7 take the remainder by 16 and give -8 to 7. An empty or
// reversed range returns lo without using up a random number.
int P_RandInt(int lo, int hi) {
    if (hi <= lo) return lo;
    return lo + R_ParticleRandom() % (hi - lo + 1);
}

// Dividing by 32767, the largest value the generator returns, makes both lo and hi reachable.
float P_Rand(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(R_ParticleRandom()) / 32767.0f; }

float P_Time() { return static_cast<float>(R_ClientTime()); }

// Before a world is loaded all space counts as empty, so callers need no check of their own.
int P_Contents(const float* point) {
    if (!R_WorldModel() || !R_WorldModel()->nodes) return CONTENTS_EMPTY;
    return Mod_PointInLeaf(point, R_WorldModel())->contents;
}

// Whatever is not empty, solid or sky counts as liquid, so a further contents value would land
// here too.
bool P_InLiquid(int contents) { return contents != CONTENTS_EMPTY && contents != CONTENTS_SOLID && contents != CONTENTS_SKY; }

// Uses end both as input and result: on a hit it is pulled back to the point of impact and true is
// returned. On a miss, or without a world, end and normal are left untouched, so a caller that
// ignores the result still has a usable end, but normal must be read only after true.
bool P_TraceWorld(const float* start, float* end, float* normal) {
    if (!R_WorldModel() || !R_WorldModel()->hulls[0].clipnodes) return false;
    const Hull* hull = &R_WorldModel()->hulls[0];
    Trace trace = {};
    trace.all_solid = true;
    trace.fraction = 1;
    // Preset to the full move, which together with the fraction of 1 describes a trace that met
    // nothing.
    Vec_Copy(end, trace.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, start, end, &trace);
    if (trace.fraction >= 1) return false;
    Vec_Copy(trace.end_pos, end);
    if (normal) Vec_Copy(trace.plane_normal, normal);
    return true;
}

void P_PaletteColor(int index, uint8_t* rgb) {
    // Wraps instead of clamping, so negative indices are allowed: -1 becomes 255.
    index &= 255;
    if (host_palette) {
        rgb[0] = host_palette[index * 3];
        rgb[1] = host_palette[index * 3 + 1];
        rgb[2] = host_palette[index * 3 + 2];
    } else {
        // With no palette loaded the index itself serves as a grey level.
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(index);
    }
}

// Limits an entity's emitters to one burst per hundredth of a second. At time 5.00 the first call
// stores 5.01 and returns true; a frame at 5.005 gets false, and one at 5.02 is due again.
bool P_EmitterDue(RenderEntity* e) {
    float now = P_Time();
    float next = static_cast<float>(R_ClientTime() + 0.01);
    if (e->trail_time > now + 1) e->trail_time = now;  // a stale time from another level
    // This test has to come before the next one: the stored time already lies 0.01 ahead of now,
    // so a second emitter would otherwise be refused. Both sides are floats made by the same
    // expression, which is why exact equality works.
    if (e->trail_time == next) return true;            // a second emitter of the same entity this frame
    if (now < e->trail_time) return false;
    e->trail_time = next;
    return true;
}

// ============================================================================
// The first pool's lists
// ============================================================================

Particle* P_New(const float* origin, int texture, int r, int g, int b, float alpha, float size, float life,
                int pclass) {
    // Takes the head of the free list and puts it at the head of the active list. Callers must
    // check for null, which is also what they get before start-up and after R_StopParticles, when
    // the free list is empty.
    Particle* p = ps.free_list;
    if (!p) return nullptr;  // a full pool spawns nothing, silently
    // The link must be read before the record is cleared on the next line, or the rest of the free
    // list would be lost.
    ps.free_list = p->next;
    *p = {};
    p->next = ps.active;
    p->prev = nullptr;
    if (ps.active) ps.active->prev = p;
    ps.active = p;
    ++ps.active_count;
    p->size_scale[0] = p->size_scale[1] = p->size_scale[2] = 1;
    // An unknown texture falls back to the plain particle, because the number later indexes the GL
    // textures and the batches without another check.
    p->texture = texture >= 0 && texture < PT_COUNT ? texture : PT_PARTICLE;
    // Clamped before narrowing, since 256 cast straight to a byte would come out as 0.
    p->color[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    p->color[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
    p->color[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
    p->alpha = alpha;
    p->size = size;
    p->die = P_Time() + life;
    p->pclass = pclass;
    p->contents = CONTENTS_EMPTY;
    // A null origin leaves the particle at the zero point set by the clearing above.
    if (origin) Vec_Copy(origin, p->origin);
    p->nearest = 0;
    return p;
}

namespace {

// Moves an active record to the free list in constant time. It must be on the active list when
// this is called; a second call for the same record would corrupt both lists.
void Unlink(Particle* p) {
    // No previous record means this is the head, so the list's own pointer has to move.
    if (p->prev) p->prev->next = p->next;
    else ps.active = p->next;
    if (p->next) p->next->prev = p->prev;
    // This overwrites the active link, so a loop over the active list has to fetch its next record
    // before it can free the current one.
    p->next = ps.free_list;
    p->prev = nullptr;
    ps.free_list = p;
    --ps.active_count;
}

}  // namespace

// A request rather than a guarantee: two classes survive the call. Callers that need to know
// compare active_count before and after, as Remove does.
void P_Free(Particle* p) {
    if (p->pclass == CLASS_B(20)) {
        // The record stays on the active list. Its new class is no longer held back here, so a
        // later request does free it.
        p->pclass = PCLASS_SMOKE;  // the drifting cloud turns to ordinary smoke first
        return;
    }
    if (p->pclass == 0) return;  // resting particles (the leak trail) are never freed here
    Unlink(p);
}

// ============================================================================
// Start-up, reset
// ============================================================================

namespace {

// The eight built-in 32 x 32 alpha patterns used when an image is missing:
// 0 soft dot, 1 smoke puff, 2 flame, 3 ring, 4 star flare, 5 streak, 6 flake, 7 bubble.
void BuildPattern(int pattern, uint8_t* rgba) {
    for (int y = 0; y < PATTERN_SIZE; ++y) {
        for (int x = 0; x < PATTERN_SIZE; ++x) {
            // Maps pixels 0 to 31 onto -1 to 1 with the centre between pixels 15 and 16, so the
            // patterns built from d alone are symmetric.
            float dx = (x - 15.5f) / 15.5f, dy = (y - 15.5f) / 15.5f;
            float d = std::sqrt(dx * dx + dy * dy);
            float a = 0;
            switch (pattern) {
            case 0: a = 1 - d; break;
            case 1: {
                float n = 0.75f + 0.25f * std::sin(x * 0.9f) * std::cos(y * 0.7f);
                a = (1 - d) * n;
                break;
            }
            case 2: {
                float w = 0.5f * (1 - (y / 31.0f));  // narrow at the top
                a = w > 0 ? 1 - std::fabs(dx) / (w + 0.05f) : 0;
                a *= 1 - std::fabs(dy);
                break;
            }
            // Full at 0.7 of the radius and gone 0.2 to either side: d = 0.5 and d = 0.9 both give
            // 0.
            case 3: a = 1 - std::fabs(d - 0.7f) * 5; break;
            // A squared falloff for the core plus two crossed rays. Each ray has a half width of
            // one eighth of the image's half width at the centre and narrows to nothing at the
            // edge.
            case 4: a = (1 - d) * (1 - d) + 0.6f * std::fmax(0.0f, 1 - std::fabs(dx) * 8 - std::fabs(dy)) +
                        0.6f * std::fmax(0.0f, 1 - std::fabs(dy) * 8 - std::fabs(dx));
                break;
            case 5: a = (1 - std::fabs(dx) * 4) * (1 - std::fabs(dy)); break;
            case 6: a = d < 0.6f ? 1 - d / 0.6f : 0; break;
            default: a = d < 1 ? (d > 0.75f ? 1.0f : 0.25f) : 0; break;
            }
            // Several formulas go below 0 in the corners, where d reaches about 1.41, and the
            // flare exceeds 1 at its centre. Without the clamp the cast to a byte would give wrong
            // alpha.
            if (a < 0) a = 0;
            if (a > 1) a = 1;
            uint8_t* p = rgba + (y * PATTERN_SIZE + x) * 4;
            // White texels let the vertex colour alone set the tint, as the drawing multiplies
            // texture by colour.
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(a * 255);
        }
    }
}

void LoadTextures() {
    static uint8_t pattern[PATTERN_SIZE * PATTERN_SIZE * 4];
    for (int i = 0; i < PT_COUNT; ++i) {
        char path[64];
        snprintf(path, sizeof path, "particle/%s", texture_names[i]);
        if (uint8_t* image = GL_LoadImage(path, true)) {
            ps.gl_textures[i] =
                GL_LoadTexture(path, loaded_image_width, loaded_image_height, image, true, true, 4);
            // The loaded pixels belong to this function and are released once the texture has been
            // made.
            free(image);
            continue;
        }
        // The built-in stand-in carries the name of the pattern it draws.
        const char* name = texture_names[i];
        if (i == PT_FGLOW) name = "flareglow";
        else if (i == PT_RAIN) name = "rain";
        BuildPattern(i == PT_FIRE ? 2 : texture_patterns[i], pattern);
        ps.gl_textures[i] = GL_LoadTexture(name, PATTERN_SIZE, PATTERN_SIZE, pattern, true, true, 4);
    }

    // The second pool's dot and cloud.
    static uint8_t image[POOLB_IMAGE * POOLB_IMAGE * 4];
    for (int y = 0; y < POOLB_IMAGE; ++y) {
        for (int x = 0; x < POOLB_IMAGE; ++x) {
            float dx = static_cast<float>(x - 32), dy = static_cast<float>(y - 32);
            float d = std::sqrt(dx * dx + dy * dy);
            uint8_t* p = image + (y * POOLB_IMAGE + x) * 4;
            p[0] = p[1] = p[2] = 255;
            // Alpha falls from 255 at the centre to 7 at distance 30 and is 0 beyond that, which
            // leaves a clear border around the dot.
            int a = d <= 30 ? static_cast<int>(255 - d * 256 / 31) : 0;
            p[3] = static_cast<uint8_t>(a < 0 ? 0 : a);
        }
    }
    ps.poolb_textures[0] = GL_LoadTexture("particle", POOLB_IMAGE, POOLB_IMAGE, image, false, true, 4);
    // Only alpha is rewritten, as the colour bytes are already white from the dot. The dot
    // therefore has to be handed to GL before this loop changes the shared buffer.
    for (int y = 0; y < POOLB_IMAGE; ++y) {
        for (int x = 0; x < POOLB_IMAGE; ++x) {
            float dx = static_cast<float>(x - 32), dy = static_cast<float>(y - 32);
            float d = std::sqrt(dx * dx + dy * dy);
            // The square root of 2048 is the distance from the centre to the corner, about 45.25,
            // so alpha runs from 90 in the middle to 0 in the corner.
            int a = static_cast<int>((std::sqrt(2048.0f) - d) * 2);
            image[(y * POOLB_IMAGE + x) * 4 + 3] = static_cast<uint8_t>(a < 0 ? 0 : a > 255 ? 255 : a);
        }
    }
    for (int blob = 0; blob < 128; ++blob) {
        // Centres lie between 8 and 55 and a blob reaches 3 pixels further, so it stays within 5
        // to 58 and needs no bounds check. The 128 blobs take 256 random numbers, so the sequence
        // after start-up differs between runs with and without a GL context.
        int cx = 8 + R_ParticleRandom() % 48, cy = 8 + R_ParticleRandom() % 48;
        for (int y = cy - 3; y <= cy + 3; ++y) {
            for (int x = cx - 3; x <= cx + 3; ++x) {
                uint8_t* a = &image[(y * POOLB_IMAGE + x) * 4 + 3];
                // Overlapping blobs add up, 24 at a time, and stop at 255 instead of wrapping to
                // transparent.
                int v = *a + 24;
                *a = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
    ps.poolb_textures[1] = GL_LoadTexture("smoke_part", POOLB_IMAGE, POOLB_IMAGE, image, false, true, 4);
}

void Pointfile_f();

// Accepts any argument list, so one template can fill each entry of the effects table whatever its
// signature.
template <typename... Args>
void NoEffect(Args...) {}

// The surface code's calls, in its own argument forms.
void SurfaceWhiteSmoke(const vec3_t point, int spread) { R_WhiteSmoke(point, static_cast<float>(spread)); }
// Changes the argument order, with velocity before count, and turns the integer colour into floats
// without scaling it.
void SurfaceColouredSpray(const vec3_t point, int count, const int* color, const vec3_t velocity, int spread,
                          float life) {
    const float rgb[3] = {static_cast<float>(color[0]), static_cast<float>(color[1]), static_cast<float>(color[2])};
    R_ColouredSpray(point, velocity, count, rgb, static_cast<float>(spread), life);
}

}  // namespace

// Every entry begins as a do-nothing function, so the effects can be called before
// R_StartParticles has put the real ones in. The list in effects.def drives both steps, and an
// effect added there needs a function with the R_ prefix.
ParticleEffects r_fx = {
#define PARTICLE_EFFECT(name, parameters) .name = NoEffect,
#include "render/effects.def"
};

void R_StartParticles() {
    // A restart forgets the old pools entirely. The fixed seed below makes the random sequence the
    // same on each start.
    ps = {};
    ps.seed = 1;
    int a = PARTICLES_DEFAULT, b = PARTICLES_DEFAULT;
    if (int i = COM_FindParam("-particles")) {
        // A missing number after the option counts as 0 and is then raised to 1.
        int n = i + 1 < param_count ? Str_ToInt(param_values[i + 1]) : 0;
        // A count of nothing or of everything would end the program; both pools stay usable.
        if (n < 1) n = 1;
        if (n > PARTICLES_MAX) n = PARTICLES_MAX;
        a = n;
        // The second pool has a minimum of its own, so a small count shrinks only the first one.
        b = n < PARTICLES_POOLB_MIN ? PARTICLES_POOLB_MIN : n;
        Con_Print("Can't set custom amount of particles.\n");
    }
    ps.pool_size = a;
    ps.pool = static_cast<Particle*>(Hunk_AllocName(a * static_cast<int>(sizeof(Particle)), "particles"));
    ps.poolb_size = b;
    ps.poolb = static_cast<PoolBParticle*>(Hunk_AllocName(b * static_cast<int>(sizeof(PoolBParticle)), "particles2"));
    // The shared vertex array has to hold a quad for each record of whichever pool is larger. With
    // this size neither draw needs a bounds check.
    int quads = a > b ? a : b;
    ps.vertices =
        static_cast<ParticleVertex*>(Hunk_AllocName(quads * 4 * static_cast<int>(sizeof(ParticleVertex)), "partverts"));
    for (int i = 0; i < SIN_TABLE; ++i) {
        float angle = std::trunc(i * 2 * static_cast<float>(M_PI) / SIN_TABLE);
        ps.sin_table[i] = std::sin(angle);
        ps.cos_table[i] = std::cos(angle);
    }
    // Must be set before the reset, which returns at once otherwise and would leave both free
    // lists empty.
    ps.started = true;
    R_ResetParticles();

    Cvar_RegisterVariable(&r_particles);
    Cvar_RegisterVariable(&gl_trail);
    Cvar_RegisterVariable(&r_particle_dist);
    // Uses the variable if other code has registered it already, so that both read the same
    // setting; otherwise it registers its own.
    if (Cvar* v = Cvar_Lookup("gl_particle_limiter")) gl_particle_limiter = v;
    else Cvar_RegisterVariable(&gl_particle_limiter_own);
    // These pointers are looked up once. A variable registered later than this is not noticed, and
    // the defaults in Gravity and P_ExtendedParticles apply instead.
    sv_gravity_var = Cvar_Lookup("sv_gravity");
    mod_extended = Cvar_Lookup("mod_extendedparticle");
    Cmd_AddCommand("pointfile", Pointfile_f);

// From here on the effects reach the pools, which is why this comes after the pools have been set
// up.
#define PARTICLE_EFFECT(name, parameters) r_fx.name = R_##name;
#include "render/effects.def"
    SurfaceHooks& h = r_surface_hooks;
    h.water_fog = R_WaterFog;
    h.water_fog_tinted = R_WaterFogTinted;
    h.lava_smoke = R_LavaSmoke;
    h.lava_spark = R_LavaSpark;
    h.teleport_flare = R_TeleportFlare;
    h.teleport_focus = R_TeleportFocus;
    h.rain_drop = R_RainDrop;
    h.white_smoke = SurfaceWhiteSmoke;
    h.coloured_spray = SurfaceColouredSpray;
    h.snow_flake = R_SnowFlake;

    // Without a context the texture numbers stay 0, and both draw functions return before using
    // them.
    if (R_HasContext()) LoadTextures();
}

// With started cleared and the free lists null, later updates, draws and spawns do nothing. The
// pool memory itself is not handed back here.
void R_StopParticles() { ps = {}; }

// Puts all records of both pools back on the free lists and keeps the sizes, textures and random
// state. Pointers to particles held from before are no longer valid afterwards.
void R_ResetParticles() {
    if (!ps.started) return;
    ps.free_list = ps.pool_size ? &ps.pool[0] : nullptr;
    for (int i = 0; i < ps.pool_size; ++i) {
        ps.pool[i] = {};
        // Chains the records in array order, the last one ending in null, so fresh particles are
        // handed out from the start of the array.
        ps.pool[i].next = i + 1 < ps.pool_size ? &ps.pool[i + 1] : nullptr;
    }
    ps.active = nullptr;
    ps.active_count = 0;
    ps.poolb_free = ps.poolb_size ? &ps.poolb[0] : nullptr;
    for (int i = 0; i < ps.poolb_size; ++i) {
        ps.poolb[i] = {};
        ps.poolb[i].next = i + 1 < ps.poolb_size ? &ps.poolb[i + 1] : nullptr;
    }
    for (PoolBParticle*& list : ps.poolb_lists) list = nullptr;
    ps.poolb_active = 0;
    // Restarting both clocks keeps the time spent before the reset out of the first step that
    // follows.
    ps.last_update = R_ClientTime();
    ps.poolb_last_update = R_ClientTime();
}

ParticleCounts R_ParticleCounts() {
    return {.size_a = ps.pool_size, .active_a = ps.active_count, .size_b = ps.poolb_size, .active_b = ps.poolb_active};
}

// Gives out the live list itself, newest first; the pointer is good only until the next spawn,
// free or reset.
Particle* R_ActiveParticles() { return ps.active; }

// A missing variable counts as switched on.
bool P_ExtendedParticles() { return !mod_extended || mod_extended->value != 0; }

// ============================================================================
// The first pool's update
// ============================================================================

namespace {

// Relies on the PT_ values from PT_FIRE to PT_FCYCLE5 being consecutive and holding nothing but
// fire frames.
bool IsFireFrame(int t) { return (t >= PT_FIRE && t <= PT_FCYCLE5) || t == PT_FLAMA; }

// Stops at 255, because one more would wrap the byte round to 0 and turn the channel dark.
uint8_t Brighten(uint8_t c) { return c < 255 ? static_cast<uint8_t>(c + 1) : c; }

// Applies the optional behaviour on top of the class rules. Alpha and size change by dt, whereas
// the colour steps and random spawns happen once per update. Particles spawned here go to the head
// of the list and are first moved in the next update.
void Behave(Particle* p, float dt) {
    switch (p->behaviour) {
    case 1:
        for (uint8_t& c : p->color) if (c > 0) --c;
        break;
    case 2:
        for (uint8_t& c : p->color) if (c && (R_ParticleRandom() & 1)) c = static_cast<uint8_t>(R_ParticleRandom() & 255);
        break;
    case 3:
        // Together with the case it falls into, this loses 32 + 128 = 160 alpha and gains 8 + 2 =
        // 10 size per second, and brightens the colour by two steps per update.
        p->alpha -= 32 * dt;
        p->size += 8 * dt;
        for (uint8_t& c : p->color) c = Brighten(c);
        [[fallthrough]];
    case 4:
        p->alpha -= 128 * dt;
        p->size += 2 * dt;
        for (uint8_t& c : p->color) c = Brighten(c);
        break;
    case 5:
    case 6:
        p->alpha -= 128 * dt;
        p->size += 2 * dt;
        for (uint8_t& c : p->color) c = Brighten(c);
        // One update in eight leaves a puff behind. The new particle has no behaviour of its own,
        // so puffs do not breed further ones.
        if ((R_ParticleRandom() & 7) == 0) {
            bool fire = p->behaviour == 6;
            if (Particle* q = P_New(p->origin, fire ? PT_FCYCLE0 + P_RandInt(0, 4) : PT_SMOKE1 + P_RandInt(0, 3),
                                    fire ? 255 : 90, fire ? 120 : 90, fire ? 40 : 90, 90, 4, 0.5f, PCLASS_SMOKE)) {
                q->additive = fire;
            }
        }
        break;
    case 7:
    case 8:
        // Leaves a smaller copy at half the alpha on each update, which forms the tail. The two
        // behaviours differ in the copy's class, and so in how it fades.
        if (Particle* q = P_New(p->origin, PT_PARTICLE, p->color[0], p->color[1], p->color[2], p->alpha * 0.5f,
                                p->size * 0.75f, 0.3f, p->behaviour == 7 ? PCLASS_SMOKE : CLASS_B(21))) {
            q->additive = 1;
        }
        break;
    case 9:
        for (uint8_t& c : p->color) c = static_cast<uint8_t>(R_ParticleRandom() & 255);
        break;
    case 10:
        if (P_Time() >= p->think) {
            p->alpha -= 256 * dt;
            // The range is lopsided, so the kicks average +5 on each axis.
            for (float& v : p->velocity) v += P_Rand(-25, 35);
            p->think = P_Time() + ((R_ParticleRandom() & 1) ? 0.2f : 0.0f);
        }
        // Alpha under 1 is cut to 0, which lets Remove take the particle out in this same update.
        if (p->alpha < 1) p->alpha = 0;
        break;
    case 11:
        p->alpha -= 8 * dt;
        p->size += 8 * dt;
        if ((R_ParticleRandom() & 15) == 0) {
            if (Particle* q = P_New(p->origin, PT_PARTICLE, 160, 160, 200, 120, 1, 0.4f, PCLASS_SPARK)) {
                Vec_Set(q->velocity, P_Rand(-16, 16), P_Rand(-16, 16), P_Rand(10, 40));
            }
        }
        break;
    // Keeps the far end of the beam 63 units above its moving origin.
    case 13: p->point2[2] = p->origin[2] + 63; break;
    case 16: {
        p->size += 2 * dt;
        p->alpha -= 32 * dt;
        p->texture = PT_FIRE;
        if (Particle* q = P_New(p->origin, PT_PARTICLE, 255, 200, 100, 200, 1, 0.3f, PCLASS_SPARK)) {
            q->additive = 1;
            Vec_Set(q->velocity, P_Rand(-20, 20), P_Rand(-20, 20), P_Rand(20, 60));
        }
        R_AddGlow(p->origin, 18, 0, 90, 250, 0, 0);
        break;
    }
    case 17: p->texture = PT_FCYCLE0 + P_RandInt(0, 5); break;
    default: break;
    }
}

// The masks apply rules shared by groups of classes, then the switch adds the rule of one exact
// class. A class in several masks gets the sum: bit 0x100 is in both 0x308 and 0x2581, so it loses
// 128 + 256 = 384 alpha per second.
void ClassPhysics(Particle* p, float dt, float g) {
    // A copy, so a class changed inside the switch takes effect in the next update.
    int c = p->pclass;
    if (c & 0x308) {
        // g already includes dt. With a gravity of 800 this accelerates downwards by 40 units per
        // second squared, and the factor 0.5 below by 400.
        p->velocity[2] -= 0.05f * g;
        p->alpha -= 128 * dt;
    }
    if (c & 0x14) {
        p->velocity[2] -= 0.5f * g;
        p->alpha -= 128 * dt;
    }
    if (c & 0x2581) p->alpha -= 256 * dt;
    if (c & 0xC000) {
        p->alpha -= 64 * dt;
        // Each update has a 5 in 100 chance to change the flame picture. The first five cycle
        // frames advance by one; any other fire frame jumps to a random one of those five.
        if (IsFireFrame(p->texture) && (R_ParticleRandom() % 100) < 5) {
            if (p->texture >= PT_FCYCLE0 && p->texture < PT_FCYCLE5) ++p->texture;
            else p->texture = PT_FCYCLE0 + P_RandInt(0, 4);
        }
    }
    if (c & 0x2081) p->size += 16 * dt;

    float now = P_Time();
    switch (c) {
    case 0: p->think = now + 3; break;
    case PCLASS_BUBBLE:
        // Velocity is chosen anew on each update, so the bubble jitters sideways while it always
        // rises.
        Vec_Set(p->velocity, static_cast<float>(P_RandInt(-8, 7)), static_cast<float>(P_RandInt(-8, 7)),
                static_cast<float>(P_RandInt(64, 95)));
        if ((R_ParticleRandom() & 1023) == 0) {
            if (Particle* q = P_New(p->origin, PT_BUBBLE, 200, 200, 255, 120, 1, 0.3f, PCLASS_SPARK))
                q->velocity[2] = 20;
        }
        break;
    case PCLASS_SPARK: p->size -= 2 * dt; break;
    case PCLASS_SNOW:
        if (now >= p->think) {
            p->velocity[0] = static_cast<float>(P_RandInt(-16, 15));
            p->velocity[1] = static_cast<float>(P_RandInt(-16, 15));
            p->think = now + P_Rand(0, 0.3f);
        }
        break;
    case PCLASS_RAIN:
        // The absolute value keeps the fall downwards whatever sign the spawner used, and the
        // speed grows by 10 per update: 0, -10, -20.
        p->velocity[2] = -(std::fabs(p->velocity[2]) + 10);
        p->velocity[0] = p->velocity[1] = 0;
        break;
    case CLASS_B(14):
        p->velocity[2] += 0.02f * g;
        p->size -= 2 * dt;
        break;
    case CLASS_B(15):
        p->velocity[2] += 0.05f * g;
        p->size -= 4 * dt;
        break;
    case CLASS_B(16):
        if (now >= p->think) {
            p->velocity[0] = P_Rand(-8, 8);
            p->velocity[1] = P_Rand(-8, 8);
            p->think = now + P_Rand(0, 0.3f);
        }
        p->velocity[2] += 0.05f * g;
        p->alpha -= 256 * dt;
        break;
    case CLASS_B(17):
        p->alpha -= 128 * dt;
        p->size += 4 * dt;
        break;
    case CLASS_B(18):
        p->alpha -= 64 * dt;
        p->size += 128 * dt;
        break;
    case CLASS_B(19):
        if (now >= p->think) {
            p->velocity[0] = p->velocity[0] * 0.5f + P_Rand(-3, 4);
            p->velocity[1] = p->velocity[1] * 0.5f + P_Rand(-3, 4);
            p->velocity[2] += 1;
            p->think = now + P_Rand(0, 0.3f);
        }
        p->alpha -= 128 * dt;
        p->size += 128 * dt;
        break;
    case CLASS_B(20):
        if (now >= p->think) {
            p->velocity[0] = P_Rand(-12, 12);
            p->velocity[1] = P_Rand(-12, 12);
            p->think = now + P_Rand(0, 0.3f);
        }
        p->size += 16 * dt;
        p->alpha -= 32 * dt;
        // An alpha of exactly 0 still makes Remove call P_Free, and that call turns this class
        // into smoke instead of freeing it.
        if (p->alpha < 0) p->alpha = 0;
        // Adds half a step to the move already made by the update loop, so the cloud drifts
        // sideways at 1.5 times its velocity.
        p->origin[0] += p->velocity[0] * dt * 0.5f;
        p->origin[1] += p->velocity[1] * dt * 0.5f;
        break;
    // Scales per update and not by time: 100 becomes 40, then 16, then 6.4.
    case CLASS_B(21): p->alpha *= 0.4f; break;
    case CLASS_B(22):
        p->alpha += 2 * dt;
        p->size += 4 * dt;
        // In its last three seconds the particle has an even chance on each update of becoming
        // smoke, so a group spawned together does not change all at once.
        if (p->die - now < 3 && (R_ParticleRandom() & 1)) p->pclass = PCLASS_SMOKE;
        break;
    case CLASS_B(23):
        p->alpha += 2 * dt;
        p->size += 2 * dt;
        if ((p->die - now < 3 && (R_ParticleRandom() & 1)) || R_ParticleRandom() % 1000 == 0) p->pclass = PCLASS_SMOKE;
        break;
    case CLASS_B(24): {
        p->alpha -= 16 * dt;
        // The sum of the three axis distances is enough to tell that the particle has reached its
        // target.
        float d = std::fabs(p->origin[0] - p->point2[0]) + std::fabs(p->origin[1] - p->point2[1]) +
                  std::fabs(p->origin[2] - p->point2[2]);
        if (d < 5) p->pclass = PCLASS_DYING;
        break;
    }
    default: break;
    }
}

// The last step of one particle's update: true when it was freed.
bool Remove(Particle* p, const vec3_t old_origin) {
    if (p->alpha <= 0 || p->size <= 0) {
        // P_Free may keep the particle, so the count is what shows whether the record has really
        // gone.
        int before = ps.active_count;
        P_Free(p);
        return ps.active_count != before;
    }
    // Stored on the particle because the draw later uses it to choose the side in OnSide.
    p->contents = P_Contents(p->origin);
    if (p->contents == CONTENTS_SKY) {
        int before = ps.active_count;
        P_Free(p);
        return ps.active_count != before;
    }
    if (p->bounce != 0) {
        vec3_t end, normal;
        Vec_Copy(p->origin, end);
        if (P_TraceWorld(old_origin, end, normal)) {
            Vec_Copy(end, p->origin);
            float along = Vec_Dot(p->velocity, normal);
            // A bounce of 1 removes the speed into the surface and 2 reflects it fully. With 1.5,
            // a fall of -100 onto a floor gives -100 + 150 = 50 upwards.
            Vec_MA(p->velocity, -p->bounce * along, normal, p->velocity);
            // Below a speed of about 0.17 the particle is put to rest. With bounce now 0, it is
            // dropped as soon as it is found inside solid.
            if (Vec_Dot(p->velocity, p->velocity) < 0.03f) {
                Vec_Clear(p->velocity);
                p->bounce = 0;
            }
            // The hit moved the particle, so the contents read before the trace no longer apply.
            p->contents = P_Contents(p->origin);
        }
    }
    bool liquid = P_InLiquid(p->contents);
    // Three reasons to go: stuck in solid with no bounce left, a bubble that has come out into
    // air, or a class of the 0x12084 group that has entered liquid.
    bool drop = (p->contents == CONTENTS_SOLID && p->bounce == 0) ||
                ((p->pclass & PCLASS_BUBBLE) && p->contents == CONTENTS_EMPTY) || ((p->pclass & 0x12084) && liquid);
    if (!drop) return false;
    int before = ps.active_count;
    P_Free(p);
    return ps.active_count != before;
}

}  // namespace

// Moves and ages the first pool; the quads are drawn by R_DrawHazeParticles. The order per
// particle is expiry, movement with the velocity of the previous update, behaviour, class rules,
// and removal last.
void R_UpdateAndDrawParticles() {
    if (!ps.started) return;
    double now = R_ClientTime();
    float dt = static_cast<float>(now - ps.last_update);
    ps.last_update = now;
    // A paused clock changes nothing. The time was stored above, so a clock that has jumped back
    // is followed from its new value.
    if (dt <= 0) return;
    if (dt > 0.5f) dt = 0.5f;  // a long stall moves nothing through walls
    float g = dt * Gravity();
    float t = static_cast<float>(now);

    Particle* next = nullptr;
    for (Particle* p = ps.active; p; p = next) {
        next = p->next;  // a freed particle leaves the list; effects spawned here go to its head
        // Reaching its time does not remove a particle; it changes class, and removal waits until
        // alpha or size is used up. The new time repeats this step about every 0.3 seconds until
        // then. Resting particles lose their protection in P_Free this way.
        if (p->die < t) {
            p->pclass = PCLASS_DYING;
            p->alpha -= 8 * dt;
            p->die = t + 0.3f;
            if (p->texture == PT_SMOKE1) p->texture = PT_SMOKE2;
            else if (p->texture == PT_SMOKE2) p->texture = PT_SMOKE1;
        }
        vec3_t old_origin;
        // The point before the move is where the bounce trace in Remove starts.
        Vec_Copy(p->origin, old_origin);
        Vec_MA(p->origin, dt, p->velocity, p->origin);
        Vec_MA(p->point2, dt, p->velocity2, p->point2);
        if (p->behaviour) Behave(p, dt);
        ClassPhysics(p, dt, g);
        // Must stay the last use of p, which may be on the free list afterwards.
        Remove(p, old_origin);
    }
}

// ============================================================================
// The first pool's drawing
// ============================================================================

namespace {

// The batch a particle goes in: texture, blend and filter.
int BatchKey(const Particle* p, bool small) {
    // Packs three choices into one number. Texture 3, additive, linear gives (3 * 2 + 1) * 2 + 0 =
    // 14, and the draw unpacks it as 14 / 4 = 3, (14 / 2) & 1 = 1 and 14 & 1 = 0.
    return (p->texture * 2 + (p->additive ? 1 : 0)) * 2 + (small && p->nearest ? 1 : 0);
}

void PutQuad(ParticleVertex* v, const float corners[4][3], const uint8_t rgba[4]) {
    // Fixes the corner order for all callers: bottom left, top left, top right, bottom right.
    static constexpr float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        Vec_Copy(corners[k], v[k].xyz);
        v[k].st[0] = st[k][0];
        v[k].st[1] = st[k][1];
        memcpy(v[k].rgba, rgba, 4);
    }
}

// The quad of a particle: at the origin facing the eye, or a beam from the origin to
// point2 as wide as the size, turned to the eye.
bool ParticleQuad(const Particle* p, float corners[4][3]) {
    const float* up = r_frame.vup;
    const float* right = r_frame.vright;
    if (p->kind == 0) {
        for (int k = 0; k < 4; ++k) {
            float su = (k == 0 || k == 3) ? -1.0f : 1.0f;  // (0,1) bottom-left, (0,0) top-left, ...
            float sr = (k < 2) ? -1.0f : 1.0f;
            for (int a = 0; a < 3; ++a) {
                // The corners lie 0.75 of the size from the centre, so a size of 4 gives a quad 6
                // units wide. The scale works along the world axes, not those of the quad.
                float s = p->size * p->size_scale[a] * 0.75f;
                corners[k][a] = p->origin[a] + s * (su * up[a] + sr * right[a]);
            }
        }
        return true;
    }
    vec3_t dir, eye, side;
    Vec_Sub(p->point2, p->origin, dir);
    Vec_Sub(r_frame.origin, p->origin, eye);
    // The cross product is at right angles to both the beam and the line to the eye, so widening
    // along it turns the flat side towards the viewer.
    Vec_Cross(dir, eye, side);
    float len = Vec_Length(side);
    // The product vanishes when the beam has no length or points straight at the eye. Such a beam
    // is skipped, which also avoids dividing by zero.
    if (len < 1e-4f) return false;
    Vec_Scale(side, p->size * 0.5f / len, side);
    for (int a = 0; a < 3; ++a) {
        corners[0][a] = p->origin[a] - side[a];
        corners[1][a] = p->point2[a] - side[a];
        corners[2][a] = p->point2[a] + side[a];
        corners[3][a] = p->origin[a] + side[a];
    }
    return true;
}

// Side 0 takes particles in empty space and any other value takes the rest, so one pass with each
// draws every particle on exactly one side.
bool OnSide(const Particle* p, int side) { return (p->contents == CONTENTS_EMPTY) == (side == 0); }

// Hides particles that would fill too much of the view. With a limiter of 5, one of size 4
// disappears when nearer than 20 units; 0 turns the test off.
bool Limited(const Particle* p, float limiter) {
    if (limiter == 0 || p->size <= 0) return false;
    vec3_t d;
    Vec_Sub(p->origin, r_frame.origin, d);
    return Vec_Length(d) / p->size < limiter;
}

void BeginArrays() {
    rgl.EnableClientState(GL_VERTEX_ARRAY);
    rgl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    rgl.EnableClientState(GL_COLOR_ARRAY);
    // GL reads the array only when a draw call is made, so the vertices have to be complete by
    // then.
    rgl.VertexPointer(3, GL_FLOAT, sizeof(ParticleVertex), ps.vertices[0].xyz);
    rgl.TexCoordPointer(2, GL_FLOAT, sizeof(ParticleVertex), ps.vertices[0].st);
    rgl.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ParticleVertex), ps.vertices[0].rgba);
}

void EndArrays() {
    rgl.DisableClientState(GL_COLOR_ARRAY);
    rgl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    rgl.DisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace

// Sorts the quads of one side by batch without moving the particles, and returns how many were
// placed. Counts of 3, 0 and 2 give starts of 0, 3 and 3.
int R_BuildParticleBatches(int side) {
    if (!ps.started || !ps.active) return 0;
    bool small = gl_smallparticles.value != 0;
    float limiter = gl_particle_limiter->value;

    // Count each batch, then place every quad at its batch's offset: the draw is one
    // call per batch in the order of the keys, with the list order kept inside each.
    memset(ps.batch_count, 0, sizeof ps.batch_count);
    for (Particle* p = ps.active; p; p = p->next) {
        if (!OnSide(p, side) || Limited(p, limiter)) continue;
        if (p->kind < 0 || p->kind > 3) {
            if (!ps.warned_kind) Con_Print("Unknom haze particle\n");
            ps.warned_kind = true;
            continue;
        }
        // Beams that turn out to have no quad are still counted here, so a batch's range can be
        // larger than what is filled, never smaller.
        ++ps.batch_count[BatchKey(p, small)];
    }
    int total = 0;
    for (int k = 0; k < BATCH_KEYS; ++k) {
        ps.batch_start[k] = total;
        total += ps.batch_count[k];
    }
    if (total == 0) return 0;
    // Counted again from zero while filling, so the draw covers only the quads really written at
    // the start of each range.
    memset(ps.batch_count, 0, sizeof ps.batch_count);
    for (Particle* p = ps.active; p; p = p->next) {
        // Has to apply the same tests as the counting loop; a particle let through only here would
        // write into the next batch.
        if (!OnSide(p, side) || Limited(p, limiter) || p->kind < 0 || p->kind > 3) continue;
        float corners[4][3];
        if (!ParticleQuad(p, corners)) continue;
        int key = BatchKey(p, small);
        int slot = ps.batch_start[key] + ps.batch_count[key]++;
        float a = p->alpha < 0 ? 0 : p->alpha > 255 ? 255 : p->alpha;
        uint8_t rgba[4] = {p->color[0], p->color[1], p->color[2], static_cast<uint8_t>(a)};
        PutQuad(&ps.vertices[slot * 4], corners, rgba);
        // A glowing kind adds its light in about 4 of 100 builds, which makes it flicker.
        if ((p->kind == 2 || p->kind == 3) && R_ParticleRandom() % 100 < 4) {
            R_AddGlow(p->origin, p->glow_size ? p->glow_size : 20, 0, 60, p->color[0], p->color[1], p->color[2]);
        }
    }
    int quads = 0;
    for (int k = 0; k < BATCH_KEYS; ++k) quads += ps.batch_count[k];
    return quads;
}

void R_DrawHazeParticles(int side) {
    // The batches must be built right before drawing, because the vertex array and the counts are
    // shared.
    if (!R_HasContext() || R_BuildParticleBatches(side) == 0) return;
    bool small = gl_smallparticles.value != 0;
    rgl.LoadMatrixf(r_frame.world_matrix);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Particles are still hidden by the world, but do not write depth and so do not cut holes into
    // one another.
    rgl.DepthMask(GL_FALSE);
    rgl.Enable(GL_BLEND);
    BeginArrays();
    for (int k = 0; k < BATCH_KEYS; ++k) {
        if (!ps.batch_count[k]) continue;
        int texture = k / 4;
        bool additive = (k / 2) & 1;
        bool nearest = k & 1;
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(ps.gl_textures[texture]));
        rgl.BlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        if (small) {
            float filter = nearest ? GL_NEAREST : GL_LINEAR;
            // The filter belongs to the bound texture, so it is set after the bind and, for a
            // nearest batch, put back to linear after the draw.
            rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        }
        rgl.DrawArrays(GL_QUADS, ps.batch_start[k] * 4, ps.batch_count[k] * 4);
        if (small && nearest) rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    EndArrays();
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    rgl.DepthMask(GL_TRUE);
    // After drawing with a colour array the current colour is undefined in GL, so it is set back
    // to white for what follows.
    rgl.Color4f(1, 1, 1, 1);
}

// ============================================================================
// The second pool
// ============================================================================

void P_PoolBSpawn(const float* origin, int count, float speed, float life, int kind, const float* rgb, int scheme) {
    if (!ps.started || kind < 0 || kind >= POOLB_KINDS) return;
    float now = P_Time();
    for (int i = 0; i < count; ++i) {
        PoolBParticle* p = ps.poolb_free;
        // A pool that runs dry drops the rest of the burst.
        if (!p) return;
        ps.poolb_free = p->next;
        *p = {};
        p->next = ps.poolb_lists[kind];
        ps.poolb_lists[kind] = p;
        ++ps.poolb_active;

        // Varies the speed by up to a quarter either way: 20 gives 15 to 25.
        float s = speed + P_Rand(-0.5f, 0.5f) * speed * 0.5f;
        int wide = static_cast<int>(s);
        Vec_Copy(origin, p->origin);
        switch (kind) {
        case 0:
            for (float& v : p->velocity) v = static_cast<float>(P_RandInt(-wide, wide));
            break;
        case 1:
        case 3: {
            vec3_t end;
            for (int a = 0; a < 3; ++a) end[a] = origin[a] + P_Rand(-16, 16);
            // The result is ignored on purpose of use: end is either the free spot or the point of
            // impact, so nothing starts behind a wall.
            P_TraceWorld(origin, end, nullptr);
            Vec_Copy(end, p->origin);
            if (kind == 3) for (float& v : p->velocity) v = static_cast<float>(P_RandInt(-20, 19));
            break;
        }
        case 2: {
            vec3_t end;
            // The scatter grows with speed: 25 spreads over 40 units each way, 50 over 80.
            float spread = 40 * speed / 25;
            for (int a = 0; a < 3; ++a) end[a] = origin[a] + P_Rand(-spread, spread);
            P_TraceWorld(origin, end, nullptr);
            Vec_Copy(end, p->origin);
            for (float& v : p->velocity) v = P_Rand(-20, 20) * speed / 25;
            break;
        }
        default:
            Vec_Set(p->velocity, static_cast<float>(P_RandInt(-10, 9)), static_cast<float>(P_RandInt(-10, 9)),
                    static_cast<float>(P_RandInt(-15, 4)));
            break;
        }
        p->start = now;
        p->life = life;
        // Adds up to 0.96 seconds so that a burst does not end in one frame. The fade uses life
        // alone, so a particle is already invisible during this extra time.
        p->die = now + life + (R_ParticleRandom() % 97) * 0.01f;
        p->fade = 1;
        p->size = kind == 3 ? 6.0f : 2.0f;
        p->fading_in = kind == 3;
        // A given colour overrides the scheme and is expected as 0 to 1, unlike the 0 to 255 of
        // the first pool.
        if (rgb) {
            for (int a = 0; a < 3; ++a) p->color[a] = rgb[a];
        } else {
            float grey = P_Rand(0.3f, 1.0f);
            switch (scheme) {
            case 1: p->color[0] = p->color[1] = p->color[2] = grey; break;
            case 2: Vec_Set(p->color, 1, 0.55f, 0); break;
            case 3: Vec_Set(p->color, P_Rand(0.3f, 0.6f), 0, 0); break;
            case 4: p->color[0] = p->color[1] = p->color[2] = P_Rand(0.2f, 0.71f); break;
            default: Vec_Set(p->color, 1, 0.5f, 0); break;
            }
        }
    }
}

void R_UpdatePoolB() {
    if (!ps.started) return;
    double now = R_ClientTime();
    float dt = static_cast<float>(now - ps.poolb_last_update);
    ps.poolb_last_update = now;
    if (dt <= 0) return;
    if (dt > 0.5f) dt = 0.5f;
    // This pool runs half as fast again as the clock in its movement, while ages and expiry below
    // use real client time.
    dt *= 1.5f;
    float g = (Gravity() / 800) * 9.8f * dt;
    float t = static_cast<float>(now);
    for (int kind = 0; kind < POOLB_KINDS; ++kind) {
        // Points at the link that leads to the current record, so unlinking needs no previous
        // record and no special case for the head.
        PoolBParticle** link = &ps.poolb_lists[kind];
        while (PoolBParticle* p = *link) {
            if (t >= p->die) {
                *link = p->next;
                p->next = ps.poolb_free;
                ps.poolb_free = p;
                --ps.poolb_active;
                if (kind == 2 && (R_ParticleRandom() & 3) == 0) P_PoolBSpawn(p->origin, 2, 20, 0.3f, 0, p->color, 0);
                continue;
            }
            vec3_t old;
            Vec_Copy(p->origin, old);
            if (kind == 1) {
                for (float& v : p->velocity) v += P_Rand(-4, 4);
                p->velocity[2] -= g;
            }
            if (kind == 4) p->velocity[2] -= 8 * g;
            Vec_MA(p->origin, dt, p->velocity, p->origin);
            if (kind == 2 || kind == 4) {
                vec3_t end, normal;
                Vec_Copy(p->origin, end);
                if (P_TraceWorld(old, end, normal)) {
                    // A factor of 2 reflects fully; 1.3 returns 30 percent of the speed into the
                    // surface.
                    float f = kind == 2 ? 2.0f : 1.3f;
                    Vec_MA(p->velocity, -f * Vec_Dot(p->velocity, normal), normal, p->velocity);
                    // Placed slightly off the surface, so the next trace does not start on the
                    // plane.
                    Vec_MA(end, 0.1f, normal, p->origin);
                }
            }
            float age = t - p->start;
            // Avoids a division by zero for a life of 0 or less.
            float span = p->life > 0 ? p->life : 0.01f;
            // With a life of 1 second, an age of 0.25 gives 0.75, which kind 2 lowers to 0.6. For
            // a particle that fades in, an age of 0.05 halves the result.
            p->fade = 1 - age / span;
            if (kind == 2) p->fade *= 0.8f;
            if (p->fade < 0) p->fade = 0;
            if (p->fading_in && age < 0.1f) p->fade *= age / 0.1f;
            link = &p->next;
        }
    }
}

void R_DrawPoolBParticles() {
    if (!ps.started) return;
    // Steps the pool if that has not yet happened for this client time, so several draws in one
    // frame move it once.
    if (R_ClientTime() != ps.poolb_last_update) R_UpdatePoolB();
    if (!ps.poolb_active || !R_HasContext()) return;
    bool styled = r_particles.value != 0;
    float near_dist = r_particle_dist.value;

    // One batch per texture: the dot for sparks, the cloud for the slow kinds.
    int counts[POOLB_TEXTURES] = {0, 0};
    for (int kind = 0; kind < POOLB_KINDS; ++kind) {
        for (PoolBParticle* p = ps.poolb_lists[kind]; p; p = p->next) ++counts[kind == 3 ? 1 : 0];
    }
    // Dots come first and clouds after them. The counts include particles skipped below, so the
    // ranges are large enough and filled tells how much of each is drawn.
    int starts[POOLB_TEXTURES] = {0, counts[0]};
    int filled[POOLB_TEXTURES] = {0, 0};
    int index = 0;
    for (int kind = 0; kind < POOLB_KINDS; ++kind) {
        int batch = kind == 3 ? 1 : 0;
        for (PoolBParticle* p = ps.poolb_lists[kind]; p; p = p->next, ++index) {
            vec3_t d;
            Vec_Sub(p->origin, r_frame.origin, d);
            float dist = Vec_Length(d);
            float size = styled ? p->size * p->fade : 1.0f;
            // In the styled mode particles close to the eye are left out, and kind 2 at three
            // times the distance: 60 units for a setting of 20.
            if (styled && dist < (kind == 2 ? 3 * near_dist : near_dist)) continue;
            if (size <= 0) continue;
            // A turn of the quad from the seven-entry table keeps neighbours from lining up.
            float s = ps.sin_table[index % SIN_TABLE], c = ps.cos_table[index % SIN_TABLE];
            vec3_t up, right;
            // Rotates the two view axes within the screen plane, so the quad still faces the eye.
            for (int a = 0; a < 3; ++a) {
                up[a] = c * r_frame.vup[a] + s * r_frame.vright[a];
                right[a] = c * r_frame.vright[a] - s * r_frame.vup[a];
            }
            float corners[4][3];
            for (int k = 0; k < 4; ++k) {
                float su = (k == 0 || k == 3) ? -1.0f : 1.0f;
                float sr = (k < 2) ? -1.0f : 1.0f;
                for (int a = 0; a < 3; ++a) corners[k][a] = p->origin[a] + size * (su * up[a] + sr * right[a]);
            }
            // The plain mode keeps the size at 1 and darkens the colour as well. Alpha also scales
            // the result, so a fade of 0.5 leaves a quarter of the brightness.
            float f = styled ? 1.0f : p->fade;
            uint8_t rgba[4];
            for (int a = 0; a < 3; ++a) rgba[a] = static_cast<uint8_t>(std::fmin(1.0f, p->color[a] * f) * 255);
            rgba[3] = static_cast<uint8_t>(std::fmin(1.0f, p->fade) * 255);
            PutQuad(&ps.vertices[(starts[batch] + filled[batch]++) * 4], corners, rgba);
        }
    }
    rgl.LoadMatrixf(r_frame.world_matrix);
    rgl.DepthMask(GL_FALSE);
    rgl.Enable(GL_BLEND);
    // Additive blending gives the same sum in any order, so the quads need no sorting by depth.
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    BeginArrays();
    for (int b = 0; b < POOLB_TEXTURES; ++b) {
        if (!filled[b]) continue;
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(ps.poolb_textures[b]));
        rgl.DrawArrays(GL_QUADS, starts[b] * 4, filled[b] * 4);
    }
    EndArrays();
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    rgl.DepthMask(GL_TRUE);
    rgl.Color4f(1, 1, 1, 1);
}

// ============================================================================
// pointfile
// ============================================================================

namespace {

// Reads "maps/<map>.pts": one point a line ("x y z"), as the map compiler writes along
// the way from the outside into the map. Each point stays as a still particle; the
// first line that is not three numbers ends the file, and a full pool ends it quietly.
void Pointfile_f() {
    char base[64] = "";
    if (R_WorldModel()) Path_StripExtension(Path_SkipDirs(R_WorldModel()->name), base, sizeof base);
    char name[MAX_OSPATH];
    snprintf(name, sizeof name, "maps/%s.pts", base);
    FILE* f = nullptr;
    int length = FS_OpenStream(name, &f);
    if (!f || length < 0) {
        Con_Print("couldn't open %s\n", name);
        return;
    }
    Con_Print("Reading %s...\n", name);
    int count = 0;
    int left = length;  // the file may lie inside a pack: read no further than its length
    char line[256];
    float now = P_Time();
    while (left > 0) {
        int n = 0;
        // Reads one line by hand. Characters beyond the buffer are dropped up to the line end, and
        // a last line without a newline is still used.
        while (left > 0) {
            int c = fgetc(f);
            --left;
            if (c == EOF) {
                left = 0;
                break;
            }
            if (c == '\n') break;
            if (n < static_cast<int>(sizeof line) - 1) line[n++] = static_cast<char>(c);
        }
        line[n] = 0;
        vec3_t point;
        if (sscanf(line, "%f %f %f", &point[0], &point[1], &point[2]) != 3) break;
        // The %f conversion also accepts "nan" and "inf", which would not give a usable position.
        if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2])) break;
        uint8_t rgb[3];
        // Runs down through the first sixteen palette entries, 0, 15, 14 to 1 and then 0 again, so
        // the bands show the direction of the trail.
        P_PaletteColor((-count) & 15, rgb);
        // Class 0 keeps P_Free from removing the point, even where the trail passes through solid,
        // until its 99 seconds are over.
        Particle* p = P_New(point, PT_PARTICLE, rgb[0], rgb[1], rgb[2], 200, 2, 99, 0);
        if (!p) break;
        p->die = now + 99;
        p->additive = 1;
        ++count;
    }
    fclose(f);
    Con_Print("%i points read\n", count);
}

}  // namespace
