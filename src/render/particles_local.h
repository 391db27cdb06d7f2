// What the particle pools (gl_particles.cpp) share with the effects
// (particle_effects.cpp): taking a record, the contents and traces the effects test,
// and the second pool's spawning. Private to the renderer.
#pragma once

#include "render/render.h"

// A first-pool record taken from the free list with the common fields set: at the
// origin, the texture, colour, alpha and size, dying `life` seconds from now, of the
// class; velocity zero, not additive, no bounce. Null when the pool is full.
Particle* P_New(const float* origin, int texture, int r, int g, int b, float alpha, float size, float life,
                int pclass);
// Frees a record (classes 0 and B20 are kept; see the pool's rules).
void P_Free(Particle* p);
// Random numbers of the particle sequence: integer lo..hi, float lo..hi.
int P_RandInt(int lo, int hi);
float P_Rand(float lo, float hi);
// Contents of the world at a point (CONTENTS_EMPTY without a world).
int P_Contents(const float* point);
bool P_InLiquid(int contents);
// Moves `end` to the first solid point on the way from start; true when it hit.
bool P_TraceWorld(const float* start, float* end, float* normal);
// The palette colour of an index.
void P_PaletteColor(int index, uint8_t* rgb);
// Second pool: `count` particles of `kind` at the origin.
void P_PoolBSpawn(const float* origin, int count, float speed, float life, int kind, const float* rgb,
                  int scheme);
// Whether an emitter bound to the entity may emit this frame.
bool P_EmitterDue(RenderEntity* e);
// The client time effects are stamped with.
float P_Time();
// mod_extendedparticle: the extended textures of blood-coloured bursts (on without the client).
bool P_ExtendedParticles();
