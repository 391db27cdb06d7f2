// The particle effects: bursts at a point, explosions, trails between two points,
// emitters bound to an entity and the single particles of surfaces. Each only takes
// records from the pools (gl_particles.cpp) and sets them going; a full pool makes an
// effect stop spawning.
#include "render/particles_local.h"

#include <cmath>

namespace {

// ============================================================================
// Helpers
// ============================================================================

constexpr float TRAIL_JUMP = 300;  // a longer step between two trail points is a teleport: no trail

// Each axis gets its own draw, so the results fill a cube and not a ball: with a range of 48 the
// length can reach about 83 towards a corner.
void RandomVector(vec3_t out, float range) {
    for (int a = 0; a < 3; ++a) out[a] = P_Rand(-range, range);
}

// Same cube as RandomVector, but around a point. Each component of origin is read before the
// matching one of out is written, and a range of 0 gives the origin back.
void Jitter(const float* origin, float range, vec3_t out) {
    for (int a = 0; a < 3; ++a) out[a] = origin[a] + P_Rand(-range, range);
}

// Solid counts as open air because an impact point may lie just inside the wall it hit; otherwise
// such hits would throw bubbles. Any other contents value, not just water, selects the bubble
// variant in the callers.
bool OpenAir(const float* point) {
    int c = P_Contents(point);
    return c == CONTENTS_EMPTY || c == CONTENTS_SOLID;
}

// These pickers add a random offset to the first id of a run, so the ids of a run must stay
// consecutive in the texture table. Inserting a texture inside a run would make the effects draw
// the wrong image.
int SmokeTexture() { return PT_SMOKE1 + P_RandInt(0, 3); }          // group 5
int DarkSmokeTexture() { return PT_BSMOKE1 + P_RandInt(0, 3); }     // group 6
int SnowTexture() { return PT_SNOW + P_RandInt(0, 2); }             // group 3
int ZingTexture() { return PT_ZING1 + P_RandInt(0, 3); }            // group 4
// Five draws in seven give one of the PT_FCYCLE0 run, one gives PT_FLAMA and one a smoke texture,
// so every fire effect mixes in some smoke shapes tinted with the fire colour.
int FireTexture() {                                                 // group 1
    int r = P_RandInt(0, 6);
    if (r < 5) return PT_FCYCLE0 + r;
    return r == 5 ? PT_FLAMA : SmokeTexture();
}
int SoftTexture() {  // group 2
    int r = P_RandInt(0, 2);
    return r == 0 ? PT_PARTICLE : r == 1 ? PT_SMOKE1 : PT_SMOKE2;
}

// Turns a palette index into the three colour values P_New wants. The index is passed on as it is,
// so keeping it inside the palette is up to the caller. The result is null when the pool is full,
// as with P_New.
Particle* Palette(const float* origin, int texture, int index, float alpha, float size, float life, int pclass) {
    uint8_t rgb[3];
    P_PaletteColor(index, rgb);
    return P_New(origin, texture, rgb[0], rgb[1], rgb[2], alpha, size, life, pclass);
}

// A spark in open air, a bubble in liquids.
Particle* SparkOrBubble(const float* origin, bool air, int r, int g, int b, float life, int spark_class) {
    // The caller works out air once per effect and passes it in, which saves a contents query for
    // each particle. In a liquid the colour and spark_class are ignored and the bubble's own are
    // used; life holds for both.
    Particle* p = air ? P_New(origin, PT_PARTICLE, r, g, b, 200, 1.5f, life, spark_class)
                      : P_New(origin, PT_BUBBLE, 127, 127, 255, 200, 1.5f, life, PCLASS_BUBBLE);
    // Sparks add their light to the scene, while bubbles are blended normally.
    if (p) p->additive = air;
    return p;
}

// Steps along a segment, `step` units apart; calls `put(point)` at each. Nothing for a
// segment longer than a teleport or shorter than nothing.
template <typename Put>
void AlongSegment(const float* start, const float* end, float step, Put put) {
    // The points start at start and stop before end: a length of 10 with a step of 3 gives 0, 3, 6
    // and 9. If the next segment begins at this end, the shared point is therefore not put twice.
    // The step must be above 0 or the loop would not finish.
    vec3_t dir;
    Vec_Sub(end, start, dir);
    float length = Vec_Length(dir);
    // Besides dropping teleports, this keeps the division below from seeing a zero length when the
    // entity has not moved.
    if (length <= 0 || length > TRAIL_JUMP) return;
    Vec_Scale(dir, 1 / length, dir);
    vec3_t point;
    Vec_Copy(start, point);
    for (float d = 0; d < length; d += step) {
        put(point);
        Vec_MA(point, step, dir, point);
    }
}

// A beam quad from one point to another (drawing kind 1), for sparks and arcs.
Particle* Beam(const float* from, const float* to, int texture, int r, int g, int b, float alpha, float width,
               float life) {
    // P_New takes just the near end, so the far end and the drawing kind are filled in afterwards.
    // Callers may ignore the result: when the pool is full there is simply no beam.
    Particle* p = P_New(from, texture, r, g, b, alpha, width, life, PCLASS_DYING);
    if (!p) return nullptr;
    Vec_Copy(to, p->point2);
    p->kind = 1;
    p->additive = 1;
    return p;
}

// Returns nothing, so a loop that calls it cannot notice a full pool; its remaining calls then do
// nothing. The drift is a random velocity of up to that much on each axis.
void Smoke(const float* origin, int grey, float alpha, float size, float life, int pclass, float drift) {
    if (Particle* p = P_New(origin, SmokeTexture(), grey, grey, grey, alpha, size, life, pclass)) {
        RandomVector(p->velocity, drift);
    }
}

}  // namespace

// ============================================================================
// Bursts at a point
// ============================================================================

void R_ParticleEffect(const float* origin, const float* direction, int color, int count) {
    // A count of exactly 128 is a signal for an explosion rather than an amount of blood:
    // direction and color are then ignored. Any other count goes to the directed spray below.
    if (count == 128) {
        bool air = OpenAir(origin);
        for (int i = 0; i < 128; ++i) {
            vec3_t at;
            // The cube grows with the index, so the first particle sits at the origin and the
            // hundredth lies up to 99 units away on each axis. This makes the burst dense in the
            // middle and thin at the edge.
            Jitter(origin, static_cast<float>(i), at);
            Particle* p = air ? P_New(at, PT_PARTICLE, 255, 243, 147, 200, 2, 5, PCLASS_SPARK)
                              : P_New(at, PT_BUBBLE, 127, 127, 255, 200, 2, 5, PCLASS_BUBBLE);
            if (!p) return;
            p->additive = air;
            for (float& v : p->velocity) v = static_cast<float>(P_RandInt(-256, 255));
        }
        return;
    }
    // Asked once before the loop, so that all particles of one burst follow the same style.
    bool extended = P_ExtendedParticles();
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        // The spread grows by half a unit per particle: in a burst of 20 the last one lies within
        // 9.5 units of the origin on each axis.
        Jitter(origin, i * 0.5f, at);
        // Clearing the two low bits selects the start of a group of four neighbouring palette
        // colours, and the random part picks one of them: color 73 gives 72 to 75.
        Particle* p = Palette(at, PT_BLOOD, (color & ~3) + P_RandInt(0, 3), 200, 2, 5, PCLASS_BLOOD);
        // Leaves the loop rather than the function, because the chunks and the fire at the end are
        // tried even when this spray was cut short.
        if (!p) break;
        Vec_Scale(direction, 15, p->velocity);
        // Without the extended style every colour keeps the blood texture and the plain movement
        // set up above.
        if (!extended) continue;
        if (color == 73) {
            p->behaviour = 6;
        } else if (color == 20) {
            p->behaviour = 7;
        } else {
            // Colours other than the two special ones are not blood, so they change to glowing
            // dots but keep the class and speed of the spray.
            p->texture = PT_PARTICLE;
            p->additive = 1;
        }
    }
    // These extras hang on the color alone, so they also appear for a count of 0. They come after
    // the spray, which therefore gets first pick of the free particles.
    if (color == 20) R_DebrisChunks(origin);
    if (color == 226) R_FireBurst(origin, 3);
}

// In open air one smoke puff rises slowly from the wall, followed by ten small sparks. In a liquid
// the puff is left out and the ten become bubbles.
void R_GunshotPuff(const float* origin, const float* direction) {
    bool air = OpenAir(origin);
    if (air) {
        if (Particle* p = Palette(origin, SmokeTexture(), 187, P_Rand(100, 150), P_Rand(5, 8), 5, PCLASS_PUFF)) {
            Vec_Scale(direction, 2, p->velocity);
            p->velocity[2] += 8;
        }
    }
    for (int i = 0; i < 10; ++i) {
        vec3_t at;
        Jitter(origin, 2, at);
        Particle* p = SparkOrBubble(at, air, 255, 210, 120, 1, PCLASS_SPARK);
        if (!p) return;
        p->size = 1;
        // The random part of up to 48 outweighs the push of 8 along the direction, so the sparks
        // scatter nearly evenly. The 40 added to the height afterwards makes most of them jump up
        // first.
        for (int a = 0; a < 3; ++a) p->velocity[a] = direction[a] * 8 + P_Rand(-48, 48);
        p->velocity[2] += 40;
    }
}

void R_SpikeImpact(const float* origin, const float* direction) {
    vec3_t dir;
    Vec_Copy(direction, dir);
    // A zero direction has no way to point, so the sparks fly straight up instead. The work is
    // done on a copy because the caller's vector is const and normalizing happens in place.
    if (Vector_Normalize(dir) == 0) Vec_Set(dir, 0, 0, 1);
    bool air = OpenAir(origin);
    if (air) Smoke(origin, 150, 120, 3, 3, PCLASS_SMOKE, 4);
    for (int i = 0; i < 8; ++i) {
        Particle* p = SparkOrBubble(origin, air, 255, 220, 140, 0.6f, PCLASS_SPARK);
        if (!p) return;
        p->size = 1;
        // Unlike the gunshot puff, the push of 40 to 120 along the direction dominates the scatter
        // of 30, so the sparks clearly leave the wall. Each axis draws its own push, which also
        // bends the path a little.
        for (int a = 0; a < 3; ++a) p->velocity[a] = dir[a] * P_Rand(40, 120) + P_Rand(-30, 30);
    }
}

namespace {

// Has two modes. With converge the particles start spread around the origin and fly into it;
// without it they start within one unit and fly apart, and spread is then their speed instead of a
// distance.
void Focus(const float* origin, int count, float life, int pclass, float spread, bool converge) {
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        Jitter(origin, converge ? spread : 1, at);
        Particle* p = P_New(at, PT_FOCUS, 255, 255, 255, 220, P_Rand(1, 3), life, pclass);
        if (!p) return;
        p->additive = 1;
        if (converge) {
            // The target is kept in the particle as well as in its velocity, so the movement code
            // can find it after the spawn.
            Vec_Copy(origin, p->point2);
            Vec_Sub(origin, at, p->velocity);
            // Dividing the offset by the travel time makes the particle arrive after half a
            // second, or within its life if that is shorter. An offset of 32 with a life of 5
            // gives a speed of 64; an offset of 8 with a life of 0.005 gives 1600. The life must
            // be above 0.
            Vec_Scale(p->velocity, 1 / (life > 0.5f ? 0.5f : life), p->velocity);
        } else {
            RandomVector(p->velocity, spread);
        }
    }
}

}  // namespace

void R_ImpactSparks(const float* origin) { Focus(origin, 16, 0.5f, PCLASS_SMOKE, 40, false); }
// The life of 5 is far longer than the half second of travel, so what happens after the arrival is
// left to PCLASS_CONVERGE.
void R_FocusBurst(const float* origin) { Focus(origin, 32, 5, PCLASS_CONVERGE, 32, true); }
void R_FocusSpark(const float* origin) { Focus(origin, 16, 0.5f, PCLASS_SMOKE, 20, false); }
// With a life of five thousandths of a second this is a single flash; to keep it visible it has to
// be spawned again and again.
void R_FocusFlash(const float* origin) { Focus(origin, 32, 0.005f, PCLASS_CONVERGE, 8, true); }

// A lone piece of debris, in open air only. The upward speed starts at 40, so it hops off the
// surface before it falls and bounces, and the life of 16 lets it lie around for a while.
void R_SpikeDebris(const float* origin) {
    if (!OpenAir(origin)) return;
    if (Particle* p = Palette(origin, SmokeTexture(), 4, 200, 1.5f, 16, PCLASS_SPARK)) {
        p->bounce = 0.5f;
        Vec_Set(p->velocity, P_Rand(-40, 40), P_Rand(-40, 40), P_Rand(40, 100));
    }
}

namespace {

// Colours of explosion smoke: from the fire of the blast to the grey of its cloud.
constexpr uint8_t explosion_colors[8][3] = {{255, 200, 100}, {255, 150, 60}, {240, 110, 40}, {200, 80, 30},
                                            {160, 140, 120}, {120, 110, 100}, {90, 85, 80}, {60, 58, 55}};

// The colour is drawn afresh for each puff, so fire and grey tones are mixed from the first moment
// rather than following one another. The upper bound of the draw has to match the eight rows of
// the table.
void ExplosionCloud(const float* origin, int count, float alpha, float speed) {
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = explosion_colors[P_RandInt(0, 7)];
        vec3_t at;
        Jitter(origin, 16, at);
        Particle* p = P_New(at, SmokeTexture(), c[0], c[1], c[2], alpha, P_Rand(8, 16), 5, CLASS_B(13));
        if (!p) return;
        RandomVector(p->velocity, speed);
    }
}

// All particles start exactly at the origin and the random velocity alone spreads them. A full
// pool ends just this shower, so the caller carries on with its next step.
void SparkShower(const float* origin, int count, float speed, int pclass, float bounce, float life) {
    bool air = OpenAir(origin);
    for (int i = 0; i < count; ++i) {
        Particle* p = SparkOrBubble(origin, air, 255, 200, 100, life, pclass);
        if (!p) return;
        RandomVector(p->velocity, speed);
        // Bubbles get no bounce, whatever the caller asked for.
        p->bounce = air ? bounce : 0;
    }
}

void DustPuffs(const float* origin, int count) {
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        Jitter(origin, 12, at);
        Particle* p = P_New(at, SmokeTexture(), 120, 90, 60, 160, P_Rand(8, 14), 3, CLASS_B(16));
        if (!p) return;
        RandomVector(p->velocity, 24);
    }
}

// Makes no difference between air and liquid. The height speed is 100 plus or minus 105, so from
// -5 to 205: nearly every chunk is thrown upwards before it drops.
void Chunks(const float* origin, int count) {
    for (int i = 0; i < count; ++i) {
        Particle* p = P_New(origin, PT_PARTICLE, 20, 18, 16, 255, P_Rand(1.5f, 3), 16, PCLASS_SPARK);
        if (!p) return;
        RandomVector(p->velocity, 105);
        p->velocity[2] += 100;
        p->bounce = 0.6f;
    }
}

}  // namespace

// The smoke is spawned before the sparks, so when the pool runs short it is the 256 sparks that
// are thinned out and the 64 puffs that survive.
void R_ColourExplosion(const float* origin) {
    ExplosionCloud(origin, 64, 240, 48);
    SparkShower(origin, 256, 256, PCLASS_SPARK, 1.5f, 3);
}

void R_ExplosionSparks(const float* origin) {
    bool air = OpenAir(origin);
    for (int i = 0; i < 232; ++i) {
        Particle* p = SparkOrBubble(origin, air, 255, 200, 100, 3, PCLASS_HEAVY);
        if (!p) return;
        // The special behaviour belongs to sparks; the bubbles of an underwater blast keep the
        // movement of their own class.
        if (air) p->behaviour = 9;
        for (float& v : p->velocity) v = static_cast<float>(P_RandInt(-255, 255));
    }
}

void R_ExplosionSmoke(const float* origin) {
    ExplosionCloud(origin, 64, 200, 32);
    SparkShower(origin, 16, 160, PCLASS_SPARK, 0, 1);
}

void R_DebrisBurst(const float* origin) {
    Chunks(origin, 14);
    DustPuffs(origin, 8);
}

void R_DebrisChunks(const float* origin) { Chunks(origin, 14); }

// The smoke loop stands in this function itself, so a pool that fills up during the smoke also
// skips the sparks. In R_ExplosionSmoke the helper returns and the sparks are still tried.
void R_DarkExplosion(const float* origin) {
    for (int i = 0; i < 64; ++i) {
        vec3_t at;
        Jitter(origin, 16, at);
        Particle* p = P_New(at, DarkSmokeTexture(), 10, 10, 10, 200, P_Rand(8, 16), 5, CLASS_B(14));
        if (!p) return;
        RandomVector(p->velocity, 32);
    }
    SparkShower(origin, 256, 256, PCLASS_SPARK, 0, 2);
}

void R_DustBurst(const float* origin) {
    DustPuffs(origin, 8);
    SparkShower(origin, 64, 200, PCLASS_SPARK, 0, 1.5f);
}

// The number of particles is fixed at 384; count is how many palette colours they share. The burst
// cycles through that range and falls back to plain bubbles in liquids, where the colours are not
// used.
void R_ColourRangeExplosion(const float* origin, int first_color, int count) {
    // The order matters: with count at least 1 and first_color at most 255, the last clamp still
    // leaves at least one colour, which the remainder below needs. For example, 250 with 20
    // colours becomes 6 colours, 250 to 255.
    if (count < 1) count = 1;
    if (first_color < 0) first_color = 0;
    if (first_color > 255) first_color = 255;
    if (first_color + count > 256) count = 256 - first_color;  // stay inside the palette
    bool air = OpenAir(origin);
    for (int i = 0; i < 384; ++i) {
        Particle* p = air ? Palette(origin, PT_PARTICLE, first_color + i % count, 220, 2, 3, PCLASS_HEAVY)
                          : P_New(origin, PT_BUBBLE, 127, 127, 255, 200, 2, 3, PCLASS_BUBBLE);
        if (!p) return;
        p->additive = air;
        RandomVector(p->velocity, 256);
    }
}

// Walks a grid of 32 by 32 cells, 8 units apart, so up to 1024 particles cover a square of about
// 256 units. Each is thrown outwards from the centre and up, and the constant height of 256 in the
// direction keeps the flight steep.
void R_LavaBurst(const float* origin) {
    for (int i = -16; i < 16; ++i) {
        for (int j = -16; j < 16; ++j) {
            vec3_t dir = {j * 8.0f + P_Rand(0, 7), i * 8.0f + P_Rand(0, 7), 256};
            vec3_t at = {origin[0] + dir[0], origin[1] + dir[1], origin[2] + P_Rand(0, 63)};
            Particle* p = P_New(at, PT_PARTICLE, 163, 39, 11, 220, 3, 5, PCLASS_HEAVY);
            if (!p) return;
            // Normalizing has to wait until here, because the position above uses the same vector
            // as an offset in units.
            Vector_Normalize(dir);
            Vec_Scale(dir, P_Rand(50, 113), p->velocity);
            p->additive = 1;
        }
    }
}

// Fills a box with 8 by 8 by 8 points, 512 in all: 4 units apart sideways and 7 in height, from 24
// below the origin to 25 above. A random part of up to 3 units hides the grid.
void R_TeleportBurst(const float* origin) {
    for (int i = -16; i < 16; i += 4) {
        for (int j = -16; j < 16; j += 4) {
            for (int k = -24; k < 32; k += 7) {
                vec3_t dir = {j * 8.0f, i * 8.0f, k * 8.0f};
                vec3_t at = {origin[0] + i + P_Rand(0, 3), origin[1] + j + P_Rand(0, 3), origin[2] + k + P_Rand(0, 3)};
                Particle* p = P_New(at, PT_FLARE, 255, 255, 255, 255, 2.5f, 1, PCLASS_TELEPORT);
                if (!p) return;
                // The height steps are -24, -17, -10, -3, 4 and so on, which skip 0, so the
                // direction has a length even in the middle column.
                Vector_Normalize(dir);
                Vec_Scale(dir, P_Rand(50, 113), p->velocity);
                p->additive = 1;
            }
        }
    }
}

void R_TeleportFlare(const float* origin) {
    for (int i = 0; i < 16; ++i) {
        vec3_t at;
        Jitter(origin, 24, at);
        Particle* p = P_New(at, PT_FGLOW, 200, 220, 255, 200, P_Rand(2, 4), 5, PCLASS_CONVERGE);
        if (!p) return;
        p->additive = 1;
        Vec_Copy(origin, p->point2);
        // The velocity equals the whole offset, so a particle would reach the origin after one
        // second, wherever it started. The origin is also kept in point2.
        Vec_Sub(origin, at, p->velocity);
    }
}

void R_TeleportFocus(const float* origin) {
    for (int i = 0; i < 16; ++i) {
        Particle* p = P_New(origin, PT_FOCUS, 220, 230, 255, 200, P_Rand(1, 2), 5, PCLASS_SPARK);
        if (!p) return;
        p->additive = 1;
        RandomVector(p->velocity, 40);
        // Replaces the random height speed, so that all sparks rise while they drift sideways.
        p->velocity[2] = P_Rand(20, 80);
    }
}

void R_SmokeCloud(const float* origin) {
    for (int i = 0; i < 6; ++i) {
        vec3_t at;
        Jitter(origin, 8, at);
        Smoke(at, 230, 160, P_Rand(10, 16), 20, CLASS_B(19), 8);
    }
}

void R_Spark(const float* origin, float speed, float size) {
    if (Particle* p = P_New(origin, PT_PARTICLE, 227, 151, 79, 255, size, 5, CLASS_B(14))) {
        p->additive = 1;
        RandomVector(p->velocity, speed);
    }
}

namespace {

// The static fire family: count particles of a texture rising from the origin.
void StaticFire(const float* origin, float size, int count, int texture, int pclass, int r, int g, int b) {
    // The size scales both the spread and the particles, so 0 or less would collapse the effect;
    // it is treated as 1.
    if (size <= 0) size = 1;
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        Jitter(origin, 2 * size, at);
        // A negative texture asks for a fresh fire texture per particle, while the other callers
        // pass one fixed texture for the whole burst.
        Particle* p = P_New(at, texture < 0 ? FireTexture() : texture, r, g, b, 128, 2 * size, 20, pclass);
        if (!p) return;
        p->additive = 1;
        Vec_Set(p->velocity, P_Rand(-4, 4), P_Rand(-4, 4), P_Rand(8, 24));
    }
}

}  // namespace

// With size 3, as R_ParticleEffect calls it, this makes six particles of size 6 within 6 units of
// the origin on each axis.
void R_FireBurst(const float* origin, float size) { StaticFire(origin, size, 6, -1, CLASS_B(15), 255, 160, 80); }
void R_FlameBurst(const float* origin, float size) { StaticFire(origin, size, 6, PT_FLAMA, CLASS_B(15), 255, 200, 120); }
void R_RingBurst(const float* origin, float size) { StaticFire(origin, size, 6, PT_CIRCLE, CLASS_B(17), 120, 160, 255); }
void R_RingSpark(const float* origin, float size) { StaticFire(origin, size, 1, PT_CIRCLE, CLASS_B(17), 200, 220, 255); }

// Follows the same rule for the size as StaticFire, but makes one dark puff of four times the
// size, blended normally since dark smoke could not show by adding light.
void R_BlackSmoke(const float* origin, float size) {
    if (size <= 0) size = 1;
    if (Particle* p = P_New(origin, DarkSmokeTexture(), 16, 16, 16, 140, 4 * size, 20, CLASS_B(19)))
        Vec_Set(p->velocity, P_Rand(-4, 4), P_Rand(-4, 4), P_Rand(8, 16));
}

// The beams live a hundredth of a second, so the flicker comes from calling this repeatedly: each
// call draws four new random ends.
void R_ZingSpark(const float* origin) {
    for (int i = 0; i < 4; ++i) {
        vec3_t to;
        Jitter(origin, 12, to);
        Beam(origin, to, ZingTexture(), 180, 200, 255, 255, 2, 0.01f);
    }
}

// Three arcs share the start exactly and differ by up to 2 units at the end, which makes the bolt
// look frayed where it strikes.
void R_ElectricSpark(const float* start, const float* end) {
    for (int i = 0; i < 3; ++i) {
        vec3_t to;
        Jitter(end, 2, to);
        Beam(start, to, ZingTexture(), 160, 190, 255, 255, 3, 0.01f);
    }
}

void R_SmokePuff(const float* origin, const float* direction) {
    if (Particle* p = P_New(origin, DarkSmokeTexture(), 20, 20, 20, 120, 4, 1, PCLASS_SMOKE)) {
        // A null direction is allowed; the puff then just gets the slight rise added below.
        if (direction) Vec_Copy(direction, p->velocity);
        p->velocity[2] += 6;
    }
    SparkShower(origin, 23, 80, PCLASS_SPARK, 0, 0.3f);
}

void R_SmokePuffUp(const float* origin) {
    if (Particle* p = P_New(origin, SoftTexture(), 90, 90, 90, 120, 4, 3, CLASS_B(19))) p->velocity[2] = 20;
}

void R_SplashMist(const float* origin) {
    for (int i = 0; i < 8; ++i) {
        vec3_t at;
        Jitter(origin, 8, at);
        Particle* p = P_New(at, SmokeTexture(), 120, 150, 130, 100, P_Rand(4, 8), 2, CLASS_B(16));
        if (!p) return;
        RandomVector(p->velocity, 16);
    }
}

// ============================================================================
// Areas, lines and game-program particles
// ============================================================================

namespace {

// Limits the count to between 0 and PARTICLES_DEFAULT, so that a huge request cannot make the
// weather loops run longer than a pool's worth of particles.
int WeatherCount(int count) { return count < 0 ? 0 : count > PARTICLES_DEFAULT ? PARTICLES_DEFAULT : count; }

// Sorts the two bounds on each axis, so corners given in the wrong order still work: 10 and -10
// are drawn from -10 to 10.
void BoxPoint(const float* mins, const float* maxs, vec3_t out) {
    for (int a = 0; a < 3; ++a) out[a] = P_Rand(mins[a] < maxs[a] ? mins[a] : maxs[a], mins[a] < maxs[a] ? maxs[a] : mins[a]);
}

}  // namespace

// Scatters the flakes through the whole box at once rather than along its top, so the snow is
// already falling everywhere when it appears. The sideways speed is not set here.
void R_SnowFall(const float* mins, const float* maxs, int count) {
    count = WeatherCount(count);
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        BoxPoint(mins, maxs, at);
        Particle* p = P_New(at, SnowTexture(), 255, 255, 255, 220, P_Rand(1, 2), 10, PCLASS_SNOW);
        if (!p) return;
        p->velocity[2] = -P_Rand(30, 50);
    }
}

void R_RainFall(const float* mins, const float* maxs, int count) {
    count = WeatherCount(count);
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        BoxPoint(mins, maxs, at);
        Particle* p = P_New(at, PT_RAIN, 150, 160, 200, 160, 1.5f, 10, PCLASS_RAIN);
        if (!p) return;
        // Stretches the drop along its third axis so that it shows as a streak at this speed.
        p->size_scale[2] = 4;
        p->velocity[2] = -P_Rand(300, 400);
    }
}

void R_CustomParticles(const float* origin, const float* rgb, const float* velocity, int count, int texture,
                       float bounce, float size, float life, int pclass) {
    // The server picks every value: a texture outside the table draws the dot, a
    // class outside the known bits moves like a plain fading particle.
    if (texture < 0 || texture >= PT_COUNT) texture = PT_PARTICLE;
    // The check is on the range from 0 to CLASS_B(24), both included; a class added above that
    // bound would be replaced here until the bound is raised.
    if (pclass < 0 || pclass > CLASS_B(24)) pclass = PCLASS_SMOKE;
    for (int i = 0; i < count; ++i) {
        // The colours are cut to whole numbers, so they are expected in steps up to 255: a value
        // of 0.9 would turn into 0.
        Particle* p = P_New(origin, texture, static_cast<int>(rgb[0]), static_cast<int>(rgb[1]),
                            static_cast<int>(rgb[2]), 255, size, life, pclass);
        if (!p) return;
        Vec_Copy(velocity, p->velocity);
        // A variation of up to 8 on each axis keeps particles that share one origin and velocity
        // from staying on top of each other.
        for (float& v : p->velocity) v += P_Rand(-8, 8);
        p->bounce = bounce;
    }
}

// Does not use AlongSegment, because a shot may be far longer than the teleport limit. Instead the
// trail is cut off after 8192 units, which is at most 4096 steps.
void R_RailTrail(const float* start, const float* end, const float* /*angles*/) {
    vec3_t dir;
    Vec_Sub(end, start, dir);
    // The returned length drives the loop, so equal end points leave it without a single step and
    // the undefined direction is not used for drawing.
    float length = Vector_Normalize(dir);
    vec3_t right, up;
    Vector_Perpendiculars(dir, right, up);
    vec3_t point;
    Vec_Copy(start, point);
    int n = 0;
    for (float d = 0; d < length && d < 8192; d += 2, ++n) {
        // A spiral of rings around a straight core.
        float angle = n * 0.3f;
        vec3_t at;
        // right and up span the plane across the shot, so this point lies on a circle of radius 3
        // around the core. At 0.3 radians per step a full turn takes about 21 steps, or 42 units.
        for (int a = 0; a < 3; ++a) at[a] = point[a] + (std::cos(angle) * right[a] + std::sin(angle) * up[a]) * 3;
        if (Particle* p = P_New(at, PT_CIRCLE, 80, 120, 255, 200, 1.5f, 1.5f, PCLASS_SMOKE)) p->additive = 1;
        // The core gets a dot at every fourth step, so every 8 units. A failed spawn does not end
        // the loop, here or for the rings.
        if ((n & 3) == 0) {
            if (Particle* p = P_New(point, PT_PARTICLE, 220, 230, 255, 200, 1, 1.5f, PCLASS_SMOKE)) p->additive = 1;
        }
        Vec_MA(point, 2, dir, point);
    }
}

// Takes the same long path as the rail trail, with the same cut at 8192 units, but with one
// drifting flame every 3 units and no spiral.
void R_PlasmaTrail(const float* start, const float* end, const float* /*angles*/) {
    vec3_t dir;
    Vec_Sub(end, start, dir);
    float length = Vector_Normalize(dir);
    vec3_t point;
    Vec_Copy(start, point);
    for (float d = 0; d < length && d < 8192; d += 3) {
        if (Particle* p = P_New(point, PT_FLAMA, 255, 180, 90, 200, P_Rand(2, 3), 1, CLASS_B(15))) {
            p->additive = 1;
            RandomVector(p->velocity, 6);
        }
        Vec_MA(point, 3, dir, point);
    }
}

void R_ColouredParticles(const float* origin, const float* velocity, int count, const float* rgb, float spread) {
    // The life of 15 is the one thing this variant fixes; everything else is passed through.
    R_ColouredSpray(origin, velocity, count, rgb, spread, 15);
}

void R_ColouredSpray(const float* origin, const float* velocity, int count, const float* rgb, float spread, float life) {
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        Jitter(origin, spread, at);
        Particle* p = P_New(at, PT_PARTICLE, static_cast<int>(rgb[0]), static_cast<int>(rgb[1]),
                            static_cast<int>(rgb[2]), 220, 1.5f, life, PCLASS_TELEPORT);
        if (!p) return;
        p->additive = 1;
        // All particles share the exact velocity, so the cloud starts moving as a whole and its
        // width comes from the spread of the start points.
        Vec_Copy(velocity, p->velocity);
    }
}

// ============================================================================
// The second pool
// ============================================================================

void R_ExplosionBurst(const float* origin) {
    // Three layers with falling counts and speeds: 64 fast ones, 32 slower ones of kind 2 and 20
    // of kind 3 that stay near the centre and live half as long.
    P_PoolBSpawn(origin, 64, 300, 2, 0, nullptr, 0);
    P_PoolBSpawn(origin, 32, 200, 2, 2, nullptr, 0);
    P_PoolBSpawn(origin, 20, 25, 1, 3, nullptr, 2);
}

void R_PoolBBurst(const float* origin, int count, float speed, float life, int scheme) {
    // The two wrappers here use the colour arguments as alternatives: this one passes a scheme and
    // no rgb, the next an rgb with scheme 0.
    P_PoolBSpawn(origin, count, speed, life, 0, nullptr, scheme);
}

void R_PoolBBurstColour(const float* origin, int count, float speed, float life, int kind, const float* rgb) {
    P_PoolBSpawn(origin, count, speed, life, kind, rgb, 0);
}

void R_PoolBBeamSpark(const float* origin) { P_PoolBSpawn(origin, 8, 60, 0.5f, 2, nullptr, 0); }
void R_PoolBStaticSpark(const float* origin) { P_PoolBSpawn(origin, 6, 40, 1, 4, nullptr, 2); }

// ============================================================================
// Trails between two points
// ============================================================================

void R_RocketSmokeTrail(const float* start, const float* end) {
    // Counts the points of this one call and is captured by reference, so that every second point,
    // 6 units apart, also gets a flame. The flame lives 0.2 seconds against 2 for the smoke, which
    // keeps the fire close behind the rocket.
    int n = 0;
    AlongSegment(start, end, 3, [&](const float* at) {
        vec3_t point;
        Jitter(at, 1, point);
        Smoke(point, 140, 150, 3.5f, 2, PCLASS_SMOKE, 3);
        if ((n++ & 1) == 0) {
            if (Particle* p = P_New(at, FireTexture(), 255, 170, 60, 200, 2, 0.2f, CLASS_B(14))) p->additive = 1;
        }
    });
}

void R_GrenadeTrail(const float* start, const float* end) {
    AlongSegment(start, end, 4, [](const float* at) { Smoke(at, 110, 110, 1.5f, 1.5f, PCLASS_SMOKE, 2); });
}

void R_BloodTrail(const float* start, const float* end) {
    AlongSegment(start, end, 6, [](const float* at) {
        vec3_t point;
        Jitter(at, 2, point);
        // Just the red part varies, from 90 to 140, so the drops differ in brightness but not in
        // hue.
        if (Particle* p = P_New(point, PT_BLOOD, P_RandInt(90, 140), 0, 0, 200, 2, 2, PCLASS_BLOOD))
            RandomVector(p->velocity, 8);
    });
}

void R_TracerTrail(const float* start, const float* end, int color) {
    AlongSegment(start, end, 3, [&](const float* at) {
        if (Particle* p = Palette(at, PT_PARTICLE, color, 220, 1.5f, 0.5f, PCLASS_SMOKE)) p->additive = 1;
    });
}

void R_ColourTrail(const float* start, const float* end, int color) {
    AlongSegment(start, end, 3, [&](const float* at) {
        vec3_t point;
        Jitter(at, 2, point);
        // Picks one of four colours counting up from color itself. R_ParticleEffect rounds down to
        // the group first; here 73 gives 73 to 76.
        if (Particle* p = Palette(point, PT_PARTICLE, color + P_RandInt(0, 3), 200, 2, 0.5f, PCLASS_SMOKE)) {
            p->additive = 1;
            RandomVector(p->velocity, 6);
        }
    });
}

void R_MagicTrail(const float* start, const float* end) {
    AlongSegment(start, end, 3, [](const float* at) {
        vec3_t point;
        Jitter(at, 3, point);
        if (Particle* p = P_New(point, PT_FLARE, 190, 110, 160, 200, P_Rand(1.5f, 2.5f), 0.5f, PCLASS_SMOKE)) {
            p->additive = 1;
            RandomVector(p->velocity, 10);
        }
    });
}

void R_RingTrail(const float* start, const float* end) {
    AlongSegment(start, end, 8, [](const float* at) {
        if (Particle* p = P_New(at, PT_CIRCLE, 150, 190, 255, 180, 3, 0.6f, PCLASS_SMOKE)) p->additive = 1;
    });
}

void R_SmokeTrailPair(const float* start, const float* end, int kind) {
    // The kind merely switches the shade: 0 gives light smoke, anything else dark smoke.
    int grey = kind ? 40 : 160;
    AlongSegment(start, end, 4, [&](const float* at) {
        // side takes the values -1 and 1, which puts one puff 3 units to either side along the
        // world's x axis, whatever the direction of the trail.
        for (int side = -1; side <= 1; side += 2) {
            vec3_t point = {at[0] + side * 3.0f, at[1], at[2]};
            Smoke(point, grey, 120, 2, 1.5f, PCLASS_SMOKE, 2);
        }
    });
}

void R_FireTrail(const float* start, const float* end, int count) {
    AlongSegment(start, end, 4, [&](const float* at) {
        // The count is per point, not for the whole trail, and anything below 1 still gives one
        // particle. A segment of 100 units has 25 points, so a count of 3 asks for 75 particles.
        for (int i = 0; i < (count > 0 ? count : 1); ++i) {
            if (Particle* p = P_New(at, FireTexture(), 255, 160, 70, 200, P_Rand(2, 4), 0.5f, CLASS_B(15))) {
                p->additive = 1;
                RandomVector(p->velocity, 8);
            }
        }
    });
}

void R_FlameTrail(const float* start, const float* end, int count) {
    AlongSegment(start, end, 4, [&](const float* at) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i) {
            if (Particle* p = P_New(at, PT_FLAMA, 255, 200, 110, 180, P_Rand(3, 5), 0.6f, CLASS_B(15))) {
                p->additive = 1;
                RandomVector(p->velocity, 6);
            }
        }
    });
}

void R_SmokeTrail(const float* start, const float* end, int count) {
    AlongSegment(start, end, 4, [&](const float* at) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i) Smoke(at, 150, 120, 3, 2, PCLASS_SMOKE, 4);
    });
}

void R_DarkSmokeTrail(const float* start, const float* end, int count) {
    AlongSegment(start, end, 4, [&](const float* at) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i) {
            if (Particle* p = P_New(at, DarkSmokeTexture(), 20, 20, 20, 140, 3, 2, PCLASS_SMOKE))
                RandomVector(p->velocity, 4);
        }
    });
}

void R_ModelParticleBeam(const float* start, const float* end) {
    // One quad spans the whole distance, so the teleport limit of the other trails does not apply.
    // With a life of 0.1 seconds it has to be renewed by the caller to last.
    Beam(start, end, PT_BOLT, 255, 120, 120, 200, 2, 0.1f);
}

// ============================================================================
// Emitters bound to an entity
// ============================================================================

void R_EntityBubbles(RenderEntity* e) {
    // The due check comes first, so a random number is drawn only when the emitter may fire.
    // Masking with 7 then lets about one chance in eight through.
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 7)) return;
    vec3_t at;
    Jitter(e->origin, 4, at);
    if (Particle* p = P_New(at, PT_BUBBLE, 200, 200, 255, 180, 1.5f, 3, PCLASS_BUBBLE)) p->velocity[2] = 64;
}

void R_EntityParticleField(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    // A shell of sparks that flickers around the entity: a few fresh points each time.
    for (int i = 0; i < 8; ++i) {
        vec3_t dir;
        RandomVector(dir, 1);
        // A zero vector has no direction and could not be placed on the shell; that one point is
        // dropped and the others go on.
        if (Vector_Normalize(dir) == 0) continue;
        vec3_t at;
        // Pushes the point out to 32 units from the entity. With a life of 0.05 seconds the shell
        // exists only as long as fresh points keep coming, and so it moves along with the entity.
        Vec_MA(e->origin, 32, dir, at);
        if (Particle* p = Palette(at, PT_PARTICLE, 0x6f, 220, 1.5f, 0.05f, PCLASS_DYING)) p->additive = 1;
    }
}

void R_EntitySmokeField(RenderEntity* e) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 3)) return;
    vec3_t at;
    Jitter(e->origin, 24, at);
    Smoke(at, 100, 90, 6, 2, CLASS_B(19), 4);
}

void R_SmokeColumn(RenderEntity* e) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 3)) return;
    vec3_t at;
    Jitter(e->origin, 4, at);
    if (Particle* p = P_New(at, SmokeTexture(), 120, 120, 120, 100, 6, 4, CLASS_B(19))) p->velocity[2] = 30;
}

// The haze is built from few, large and very faint puffs: one due time in sixteen spawns one, with
// alpha 20 and size 24, and the life of 8 seconds lets them overlap.
void R_FogBank(RenderEntity* e) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 15)) return;
    vec3_t at;
    Jitter(e->origin, 48, at);
    if (Particle* p = P_New(at, SmokeTexture(), 200, 200, 210, 20, 24, 8, CLASS_B(22))) RandomVector(p->velocity, 4);
}

void R_TorchFlame(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    // Two tongues a time: one bright and short, one larger that rises and fades.
    for (int i = 0; i < 2; ++i) {
        vec3_t at;
        Jitter(e->origin, 2, at);
        // The first tongue is small, bright and lives 0.3 seconds; the second is larger, redder,
        // fainter and lives twice as long.
        float size = i ? P_Rand(4, 6) : P_Rand(2, 3);
        if (Particle* p = P_New(at, FireTexture(), 255, i ? 140 : 200, 60, i ? 140 : 200, size, i ? 0.6f : 0.3f,
                                CLASS_B(15))) {
            p->additive = 1;
            Vec_Set(p->velocity, P_Rand(-2, 2), P_Rand(-2, 2), P_Rand(15, 30));
        }
    }
}

namespace {

// The chance_mask must be one less than a power of two: 3 lets one due time in four through, 7 one
// in eight.
void SmokeEmitter(RenderEntity* e, int grey, float size, float rise, int chance_mask) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & chance_mask)) return;
    vec3_t at;
    Jitter(e->origin, 4, at);
    if (Particle* p = P_New(at, SmokeTexture(), grey, grey, grey, 110, size, 4, CLASS_B(19))) {
        p->velocity[2] = rise;
    }
}

// The size serves twice, as the spread around the entity and as the largest particle size, so a
// small fire shrinks as a whole.
void FireEmitter(RenderEntity* e, float size, int count) {
    if (!P_EmitterDue(e)) return;
    for (int i = 0; i < count; ++i) {
        vec3_t at;
        Jitter(e->origin, size, at);
        if (Particle* p = P_New(at, FireTexture(), 255, 150, 60, 180, P_Rand(size * 0.5f, size), 0.8f, CLASS_B(15))) {
            p->additive = 1;
            Vec_Set(p->velocity, P_Rand(-4, 4), P_Rand(-4, 4), P_Rand(20, 40));
        }
    }
}

void SparkSpray(RenderEntity* e, int r, int g, int b, float speed, int count) {
    if (!P_EmitterDue(e)) return;
    for (int i = 0; i < count; ++i) {
        Particle* p = P_New(e->origin, PT_PARTICLE, r, g, b, 220, 1, 0.8f, PCLASS_SPARK);
        if (!p) return;
        p->additive = 1;
        RandomVector(p->velocity, speed);
        // Adding the full speed to a random part between minus and plus speed gives a height speed
        // from 0 to twice the speed, so no spark starts downwards.
        p->velocity[2] += speed;
    }
}

}  // namespace

void R_SmokeEmitter1(RenderEntity* e) { SmokeEmitter(e, 140, 6, 24, 3); }
void R_SmokeEmitter2(RenderEntity* e) { SmokeEmitter(e, 60, 8, 32, 3); }
// Larger and lighter puffs than the other two, at half their rate because of the wider mask.
void R_SmokeEmitter3(RenderEntity* e) { SmokeEmitter(e, 200, 10, 16, 7); }
void R_FireEmitter(RenderEntity* e) { FireEmitter(e, 6, 2); }
void R_FireEmitterSmall(RenderEntity* e) { FireEmitter(e, 3, 1); }

void R_FireballEmitter(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    if (Particle* p = P_New(e->origin, FireTexture(), 255, 120, 40, 200, P_Rand(3, 6), 0.4f, CLASS_B(15))) {
        p->additive = 1;
        RandomVector(p->velocity, 10);
    }
}

void R_FireballEmitter2(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    for (int i = 0; i < 2; ++i) {
        if (Particle* p = P_New(e->origin, PT_FLAMA, 255, 90, 30, 200, P_Rand(4, 8), 0.5f, CLASS_B(15))) {
            p->additive = 1;
            RandomVector(p->velocity, 14);
        }
    }
}

void R_SparkEmitter(RenderEntity* e) { SparkSpray(e, 255, 210, 120, 60, 2); }
void R_EmberEmitter(RenderEntity* e) { SparkSpray(e, 255, 110, 30, 20, 1); }
void R_BlueSparkEmitter(RenderEntity* e) { SparkSpray(e, 110, 150, 255, 30, 1); }

void R_LavaEmitter(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    if (Particle* p = P_New(e->origin, PT_PARTICLE, 255, 90, 20, 220, 2, 1, PCLASS_SPARK)) {
        p->additive = 1;
        RandomVector(p->velocity, 20);
    }
    // Drawn separately from the spark, so about a quarter of the due times add smoke, even when
    // the spark found no free particle.
    if ((R_ParticleRandom() & 3) == 0) Smoke(e->origin, 60, 90, 4, 2, CLASS_B(19), 4);
}

void R_SteamEmitter(RenderEntity* e) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 1)) return;
    vec3_t at;
    Jitter(e->origin, 8, at);
    // The negative speed sends the steam down from the entity, unlike the smoke emitters, which
    // rise.
    if (Particle* p = P_New(at, SmokeTexture(), 220, 225, 235, 60, 6, 3, CLASS_B(19))) p->velocity[2] = -20;
}

void R_MissileSmoke(RenderEntity* e) {
    if (!P_EmitterDue(e)) return;
    Smoke(e->origin, 90, 80, 2, 1, PCLASS_SMOKE, 2);
}

void R_ModelSpark(RenderEntity* e) {
    if (!P_EmitterDue(e) || (R_ParticleRandom() & 3)) return;
    vec3_t to;
    Jitter(e->origin, 16, to);
    Beam(e->origin, to, ZingTexture(), 120, 255, 140, 220, 1.5f, 0.05f);
}

// Has no due check, so each call asks for a particle and the rate is set by how often the caller
// runs it.
void R_ModelGlowSpark(RenderEntity* e) {
    if (Particle* p = P_New(e->origin, PT_FGLOW, 120, 160, 255, 180, 4, 0.2f, PCLASS_SMOKE)) {
        p->additive = 1;
        RandomVector(p->velocity, 10);
    }
}

// ============================================================================
// One particle at a point of a surface
// ============================================================================

void R_WaterFog(const float* point) {
    // An alpha of 4 is almost invisible for one puff; the fog comes from many of them lying over
    // each other across the surface.
    if (Particle* p = P_New(point, SmokeTexture(), 200, 210, 220, 4, 8, 6, CLASS_B(22))) RandomVector(p->velocity, 3);
}

void R_WaterFogTinted(const float* point, const int* rgb, int amount) {
    // Scales the amount by 4, so 5 gives an alpha of 20, while 0 or less falls back to 4, the
    // strength of R_WaterFog.
    float alpha = static_cast<float>(amount > 0 ? amount * 4 : 4);
    if (Particle* p = P_New(point, SmokeTexture(), rgb[0], rgb[1], rgb[2], alpha, 8, 6, CLASS_B(23)))
        RandomVector(p->velocity, 3);
}

void R_LavaSmoke(const float* point) {
    if (Particle* p = P_New(point, DarkSmokeTexture(), 40, 30, 25, 90, 6, 4, CLASS_B(19))) p->velocity[2] = 16;
}

void R_LavaSpark(const float* point, int count) {
    for (int i = 0; i < count; ++i) {
        Particle* p = P_New(point, PT_PARTICLE, 255, P_RandInt(80, 140), 20, 230, 1.5f, 1.5f, PCLASS_SPARK);
        if (!p) return;
        p->additive = 1;
        // The height speed of 80 to 180 is well above the sideways 30, so the sparks leave the
        // surface in a narrow fountain.
        Vec_Set(p->velocity, P_Rand(-30, 30), P_Rand(-30, 30), P_Rand(80, 180));
    }
}

void R_WhiteSmoke(const float* point, float spread) {
    vec3_t at;
    Jitter(point, spread, at);
    if (Particle* p = P_New(at, SmokeTexture(), 230, 230, 230, 80, 5, 3, CLASS_B(19))) p->velocity[2] = 12;
}

void R_SnowFlake(const float* point) {
    // Uses the same values as R_SnowFall, so flakes from a surface and flakes from a box look
    // alike; change both together. The same holds for R_RainDrop and R_RainFall.
    if (Particle* p = P_New(point, SnowTexture(), 255, 255, 255, 220, P_Rand(1, 2), 10, PCLASS_SNOW))
        p->velocity[2] = -P_Rand(30, 50);
}

void R_RainDrop(const float* point) {
    if (Particle* p = P_New(point, PT_RAIN, 150, 160, 200, 160, 1.5f, 10, PCLASS_RAIN)) {
        p->size_scale[2] = 4;
        p->velocity[2] = -P_Rand(300, 400);
    }
}

void R_CloudPuff(const float* point) {
    // One very large, faint puff with a life of 10 seconds and a slow drift, so neighbouring puffs
    // merge into a cloud.
    if (Particle* p = P_New(point, SmokeTexture(), 240, 240, 250, 40, 32, 10, CLASS_B(19))) RandomVector(p->velocity, 6);
}
