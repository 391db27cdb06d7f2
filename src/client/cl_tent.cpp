// Temporary entities: the server's short-lived events (impacts, explosions,
// lightning, teleports, weather bursts) turned into particle effects, dynamic
// lights, glows and sounds; the beams, drawn as chains of model segments put into
// the visible list each frame; and the static effects (the projectile list), which
// emit particles every frame until their lifetime runs out.
#include "client/client.h"

#include "console/console.h"
#include "render/render.h"
#include "sound/sound.h"
#include "sys/sys.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

namespace {

// ============================================================================
// State
// ============================================================================

constexpr float BEAM_LIFE = 0.2f;       // seconds a beam lasts without a new message
constexpr float BEAM_STEP = 30;         // units between two segments
constexpr float BEAM_STEP_SHORT = 20;   // with flag 2
// This lifetime goes with mode 3 of the static effects, where it sets how fast the intensity
// fades; the effect ends by its intensity, not by reaching the end of the time.
constexpr float STATIC_SMOKE_LIFE = 43; // seconds of the smoke an impact leaves
constexpr int BEAM_JITTER = 1, BEAM_SHORT = 2, BEAM_NOROLL = 4;

// The sounds of the table: precached at start, and again when first played if the
// sound system could not load them then.
#define TENT_SOUND_LIST(X)                                                                              \
    X(SND_WIZHIT, "wizard/hit.wav") X(SND_KNIGHTHIT, "hknight/hit.wav") X(SND_TINK1, "weapons/tink1.wav") \
    X(SND_RIC1, "weapons/ric1.wav") X(SND_RIC2, "weapons/ric2.wav") X(SND_RIC3, "weapons/ric3.wav")      \
    X(SND_EXPLODE, "weapons/r_exp3.wav") X(SND_LHIT, "weapons/lhit.wav") X(SND_LSTART, "weapons/lstart.wav") \
    X(SND_THUNDER, "ambience/thunder1.wav") X(SND_LAND, "demon/dland2.wav")
enum TentSound {
#define TENT_SOUND_ENUM(id, name) id,
    TENT_SOUND_LIST(TENT_SOUND_ENUM)
#undef TENT_SOUND_ENUM
    NUM_TENT_SOUNDS
};
// Built from the same list as the enum, so a TentSound value indexes its own file name here and
// its own slot in te.sounds.
const char* const tent_sound_names[NUM_TENT_SOUNDS] = {
#define TENT_SOUND_NAME(id, name) name,
    TENT_SOUND_LIST(TENT_SOUND_NAME)
#undef TENT_SOUND_NAME
};

// A beam is live while model is set and endtime has not passed. An expired beam keeps its model,
// so both must be tested; its slot is reused by ReadBeam without being cleared first.
struct Beam {
    int entity;        // owner
    Model* model;      // null: free
    float endtime;     // client time
    vec3_t start, end;
    int flags;         // BEAM_JITTER, BEAM_SHORT, BEAM_NOROLL
};

// Two lifetimes share this struct: sounds and bolt are filled once by CL_StartTempEntities and
// survive CL_ClearTempEntities, while beams and effects are wiped by both. The visible list holds
// pointers into segments, so the pool has to stay in static storage and not on the stack of the
// drawing code.
struct TempEntityState {
    Sfx* sounds[NUM_TENT_SOUNDS];
    Model* bolt[3];                    // progs/bolt.mdl, bolt2, bolt3
    Beam beams[CL_MAX_BEAMS];
    StaticEffect effects[CL_MAX_STATIC_EFFECTS];
    RenderEntity segments[CL_MAX_BEAM_SEGMENTS];  // rebuilt every frame
    int num_segments;
};

TempEntityState te;

// ============================================================================
// Helpers
// ============================================================================

float ExtraFx() { return extra_fx.value; }

void Sound(int which, const float* origin) {
    // A null slot is tried again on each call, so a sound that still cannot be loaded is skipped
    // silently and costs another precache attempt next time.
    if (!te.sounds[which]) te.sounds[which] = S_Precache(tent_sound_names[which]);
    if (te.sounds[which]) S_PlayEntitySound(0, 0, te.sounds[which], origin, 1, 1);
}

// "weapons/tink1.wav" four times out of five, else one of the three ricochets.
void Ricochet(const float* origin) {
    if (COM_Random() % 5) {
        Sound(SND_TINK1, origin);
        return;
    }
    // r runs from 0 to 3 for three sounds: 1 and 2 pick the first two, and both 0 and 3 fall to
    // the third, which is therefore heard for half of the ricochets.
    int r = COM_Random() & 3;
    Sound(r == 1 ? SND_RIC1 : r == 2 ? SND_RIC2 : SND_RIC3, origin);
}

// The end is stored as an absolute client time. No colour is set here, which is why
// TENT_BLOBEXPLOSION fills in its light by hand.
void Light(const float* origin, float radius, float life, float decay) {
    DynamicLight* d = CL_NewLight(0);
    Vec_Copy(origin, d->origin);
    d->radius = radius;
    d->die = static_cast<float>(cl.time + life);
    d->decay = decay;
}

// The smoke an impact leaves behind: a static effect of the kind for 43 seconds.
void StaticSmoke(const float* origin, int kind) {
    // With the extra effects at 0 nothing is added, so these impacts take no slot in the effect
    // table.
    if (ExtraFx() == 0) return;
    CL_AddStaticEffect(origin, origin, kind, 3, STATIC_SMOKE_LIFE, 1, 2);
}

// With no world model, or one without nodes, nothing counts as solid; the test also keeps the leaf
// lookup from running on a missing tree.
bool SolidAt(const float* point) {
    return cl.worldmodel && cl.worldmodel->nodes && Mod_PointInLeaf(point, cl.worldmodel)->contents == CONTENTS_SOLID;
}

// A rough normal of the surface an impact hit: walls within a random distance on each
// axis push it away. Not normalised; zero during demo playback.
void NormalProbe(const float* origin, vec3_t normal) {
    // Integer arithmetic gives a probe distance of 5 to 25 units: a draw of 16384 gives 5 + 10 =
    // 15. The strength s on the next line is a whole number from -20 to 20, so its sign varies
    // from call to call.
    int d = 5 + (COM_Random() & 0x7fff) * 20 / 32767;
    int s = static_cast<int>(((COM_Random() & 0x7fff) * 2.0f / 32767 - 1) * 20);
    Vec_Clear(normal);
    // Both random numbers are drawn before this return, so a demo uses up as many of them here as
    // live play does.
    if (cls.demoplayback) return;
    static constexpr int axes[3] = {2, 0, 1};  // z, then x, then y
    for (int axis : axes) {
        // Both sides of the axis are probed with the same d and s, so a point with solid on both
        // sides gets two opposite pushes that cancel to 0, as does one with none.
        for (int sign = -1; sign <= 1; sign += 2) {
            vec3_t at;
            Vec_Copy(origin, at);
            at[axis] += static_cast<float>(sign * d);
            if (!SolidAt(at)) continue;
            // Below and above lower and raise z; for x and y the wall pushes the other way.
            float push = axis == 2 ? static_cast<float>(sign * s) : static_cast<float>(-sign * s);
            normal[axis] += push;
        }
    }
}

// Message fields are held as floats; those used as whole numbers are cut toward zero here.
int Num(const ProtoFields& f, int i) { return static_cast<int>(f.number[i]); }

// ============================================================================
// Beams
// ============================================================================

// `unowned`: the owner number is past every entity's on purpose (the sky's bolts).
void ReadBeam(const ProtoFields& f, Model* model, int flags, bool unowned = false) {
    // Layout of a beam message: number[0] is the owner, 1 to 3 the start, 4 to 6 the end. Other
    // callers that build the fields themselves, such as CL_SkyLightningBolt, must keep to it.
    int owner = Num(f, 0);
    const float* start = &f.number[1];
    const float* end = &f.number[4];
    // A null model marks a free slot, so storing one would lose the beam anyway; this is also how
    // a beam whose model BeamModel refused is dropped.
    if (!model) return;
    // The owner only matches beams to entities; a number no entity can have names none.
    if (!unowned && (owner < 0 || owner >= CL_EntityLimit())) {
        Con_Print("CL_ReadBeam: entity %i is out of range\n", owner);
        return;
    }
    // The whole table is searched for the owner before a free slot is considered. Taking the first
    // free slot at once could give one owner two beams, the old one hanging in place until it
    // expired.
    Beam* slot = nullptr;
    for (Beam& b : te.beams) {
        if (b.entity == owner && b.model) {
            slot = &b;
            break;
        }
    }
    for (int i = 0; !slot && i < CL_MAX_BEAMS; ++i) {
        if (!te.beams[i].model || te.beams[i].endtime < cl.time) slot = &te.beams[i];
    }
    // When every slot holds a live beam, the new one is dropped and the others stay as they are.
    if (!slot) {
        Con_Print("beam list overflow!\n");
        return;
    }
    slot->entity = owner;
    slot->model = model;
    // Each message for the same owner restarts the 0.2 seconds, so a continuous beam lasts as long
    // as messages keep arriving within that time.
    slot->endtime = static_cast<float>(cl.time + BEAM_LIFE);
    slot->flags = flags;
    Vec_Copy(start, slot->start);
    Vec_Copy(end, slot->end);
}

// A model the server names for a beam: one of the level's precaches, or loaded now
// when the name is a plain game path and the model table has room. A missing model
// drops the beam instead of ending the program.
Model* BeamModel(const char* name) {
    // The precache list is read from index 1 up to its first null entry; a gap would hide the
    // models after it.
    for (int i = 1; i < CL_MAX_MODELS && cl.model_precache[i]; ++i) {
        if (!Str_Compare(cl.model_precache[i]->name, name)) return cl.model_precache[i];
    }
    if (!name[0] || !FS_CheckName(name, false)) return nullptr;
    // A model already in the table needs no new entry, so the room check applies to unknown names
    // alone. It stops 8 entries short of the limit, leaving those for other loads.
    bool known = false;
    for (int i = 0; i < Mod_NumKnown() && !known; ++i) known = !Str_Compare(Mod_KnownAt(i)->name, name);
    if (!known && Mod_NumKnown() >= MAX_MOD_KNOWN - 8) {
        Con_Print("CL_ParseTEnt: no room for the beam model %s\n", name);
        return nullptr;
    }
    Model* m = Mod_GetModel(name, false);
    if (!m) Con_Print("CL_ParseTEnt: beam model %s not found\n", name);
    return m;
}

// A zigzag of sparks from one point to another.
void JaggedArc(const float* from, const float* to) {
    vec3_t dir;
    Vec_Sub(to, from, dir);
    float length = Vector_Normalize(dir);
    vec3_t kink, point;
    Vec_Copy(from, kink);
    // d moves on by 2 to 160 units a step, and about one step in ten becomes a kink, shifted by up
    // to 8 units on each axis. Steps average 81 units, so kinks lie some 800 units apart and a
    // short arc is mostly one straight spark.
    for (float d = 0; d < length;) {
        d += static_cast<float>(2 + COM_Random() % 159);
        if (d >= length) break;
        Vec_MA(from, d, dir, point);
        if (COM_Random() % 10 == 0) {
            for (float& c : point) c += static_cast<float>(COM_Random() % 17 - 8);
            r_fx.ElectricSpark(kink, point);
            Vec_Copy(point, kink);
        }
    }
    // The last spark joins the latest kink to the exact end point, so the arc is closed even when
    // no kink was made or the length is 0.
    r_fx.ElectricSpark(kink, to);
}

// Takes an entry from the pool and puts it in the visible list in one go. Both limits are tested
// before either count changes, so a null result leaves nothing half added. The entry is cleared
// because it still holds an earlier frame's segment; the caller must fill in origin, model and
// angles.
RenderEntity* NewSegment() {
    if (te.num_segments >= CL_MAX_BEAM_SEGMENTS || cl_numvisedicts >= CL_MAX_VISEDICTS) return nullptr;
    RenderEntity* e = &te.segments[te.num_segments++];
    *e = {};
    e->colormap = cl_global_colormap;
    e->alpha = 1;
    e->scale = 1;
    cl_visedicts[cl_numvisedicts++] = e;
    return e;
}

void BeamAngles(const vec3_t dir, float* pitch, float* yaw) {
    // A vertical beam has no yaw, so it is set to 0. A beam of zero length also ends here, with a
    // pitch of 270.
    if (dir[0] == 0 && dir[1] == 0) {
        *yaw = 0;
        *pitch = dir[2] > 0 ? 90.0f : 270.0f;
        return;
    }
    // Angles are cut to whole degrees toward zero and then wrapped to be non-negative: a direction
    // of (1, -2, 0) gives -63.4, then -63, then a yaw of 297. The pitch is treated the same way
    // and is positive for a beam that rises.
    float y = std::trunc(std::atan2(dir[1], dir[0]) * 180 / static_cast<float>(M_PI));
    if (y < 0) y += 360;
    float forward = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    float p = std::trunc(std::atan2(dir[2], forward) * 180 / static_cast<float>(M_PI));
    if (p < 0) p += 360;
    *yaw = y;
    *pitch = p;
}

// One beam this frame; false when the segment pool or the visible list is full.
bool UpdateBeam(Beam* b) {
    // A beam of the view entity follows it between messages. If the start was at x 100 and the
    // entity is now at 110, the end moves by 10 too, so direction and length are kept. The result
    // is stored in the beam, so the next frame adds just the motion since this one. The range test
    // guards the index, and keeps out the sky's bolts, whose owners start at CL_MAX_EDICTS.
    if (b->entity == cl.viewentity && cl.viewentity > 0 && cl.viewentity < CL_MAX_EDICTS) {
        vec3_t offset;
        Vec_Sub(cl_entities[cl.viewentity].origin, b->start, offset);
        Vec_Copy(cl_entities[cl.viewentity].origin, b->start);
        Vec_Add(b->end, offset, b->end);
    }
    r_fx.SmokePuff(b->end, nullptr);
    if (ExtraFx() != 0 && COM_Random() % 100 < 5) r_fx.PoolBBeamSpark(b->end);
    if (gl_xrayblast.value != 0) {
        r_fx.FocusSpark(b->end);
        r_fx.ZingSpark(b->end);
        Light(b->end, 300, 0.5f, 200);
        bool live_game = cls.state == ca_connected && !cls.demoplayback;
        // In a live game no smoke is left when the end lies in solid; in a demo, or when not
        // connected, that test is skipped. This runs for each frame of the beam, so a long one
        // keeps claiming slots in the effect table.
        if (ExtraFx() != 0 && (!live_game || !SolidAt(b->end))) StaticSmoke(b->end, 10);
    }

    vec3_t dir;
    Vec_Sub(b->end, b->start, dir);
    float pitch, yaw;
    BeamAngles(dir, &pitch, &yaw);
    float length = Vector_Normalize(dir);

    // The chain of models is drawn in about half of the frames, which makes the beam flicker; the
    // arc below does not depend on this draw.
    if (COM_Random() & 1) {
        vec3_t at;
        Vec_Copy(b->start, at);
        float shrink = (b->flags & BEAM_SHORT) ? BEAM_STEP_SHORT : BEAM_STEP;
        // The count comes from the length alone: 100 units at 30 a segment leave 100, 70, 40 and
        // 10, so four segments, at 0, 30, 60 and 90 without jitter.
        for (float left = length; left > 0; left -= shrink) {
            RenderEntity* e = NewSegment();
            if (!e) return false;
            Vec_Copy(at, e->origin);
            e->model = b->model;
            Vec_Set(e->angles, pitch, yaw, (b->flags & BEAM_NOROLL) ? 0.0f : static_cast<float>(COM_Random() % 360));
            for (int a = 0; a < 3; ++a) {
                // With jitter each axis draws its own step of 13 to 20 units, so the chain strays
                // from the straight line instead of just having uneven gaps.
                float step = (b->flags & BEAM_JITTER) ? static_cast<float>(20 + (COM_Random() & 7) - 7) : BEAM_STEP;
                at[a] += dir[a] * step;
            }
        }
    }
    JaggedArc(b->start, b->end);
    return true;
}

// ============================================================================
// Static effects
// ============================================================================

void EmitStaticEffect(const StaticEffect* s) {
    // Kinds 8, 9 and 10 ignore the intensity: they look the same until AgeStaticEffect ends them.
    float k = s->intensity;
    switch (s->kind) {
    case 1: r_fx.FireBurst(s->origin, k); break;
    case 2: r_fx.FlameBurst(s->origin, k); break;
    case 4: r_fx.RingBurst(s->origin, k); break;
    case 5: r_fx.RingSpark(s->origin, k); break;
    case 7: r_fx.BlackSmoke(s->origin, k); break;
    case 8:
        if (COM_Random() & 1) r_fx.ExplosionSmoke(s->origin);
        break;
    case 9: {
        // The odds are per frame, in thousandths: 180 for the first effect, 10 for the second, 2
        // for the third, and nothing in the other 808.
        int r = COM_Random() % 1000;
        if (r < 180) r_fx.ZingSpark(s->origin);
        else if (r < 190) r_fx.ImpactSparks(s->origin);
        else if (r < 192) r_fx.PoolBStaticSpark(s->origin);
        break;
    }
    case 10:
        if (COM_Random() % 100 < 2) {
            static const float none[3] = {0, 0, 0};
            r_fx.GunshotPuff(s->origin, none);
        }
        break;
    case 11:
        for (int i = 0; i < 3; ++i) {
            // The reach is a hundred times the intensity but at least 10: at 0.5 the radius is
            // drawn between 10 and 50, and at 0.1 or less it is 10. Each axis then gets its own
            // offset within that radius, so the ends fill a cube and not a sphere.
            float most = k * 100 > 10 ? k * 100 : 10;
            float radius = 10 + (most - 10) * static_cast<float>(COM_Random()) / COM_RAND_MAX;
            vec3_t to;
            for (int a = 0; a < 3; ++a)
                to[a] = s->origin[a] + radius * (static_cast<float>(COM_Random()) / COM_RAND_MAX * 2 - 1);
            r_fx.ElectricSpark(s->origin, to);
            if (COM_Random() % 100 < 2) JaggedArc(s->origin, to);
        }
        break;
    // An unknown kind emits nothing, but it still ages and holds its slot until then.
    default: break;
    }
}

// The lifetime step after an emission; false when the effect has ended.
bool AgeStaticEffect(StaticEffect* s) {
    // Mode 2 goes by the clock, 3 and 4 by intensity, and 5 ends after a single emission. Other
    // modes last until the table is cleared.
    switch (s->mode) {
    case 2: return cl.time <= s->die;
    case 3:
        // Each frame takes a share of one over the seconds left: with 43 to go, about 0.023 of the
        // intensity. The share grows as the end nears, and the small constant avoids a division by
        // zero at that moment. As the step is per frame, the fade is quicker at a higher frame
        // rate.
        s->intensity -= s->intensity / (std::fabs(static_cast<float>(cl.time) - s->die) + 0.001f);
        return s->intensity >= 0.1f;
    case 4:
        // A fixed step per frame: an effect added at 0.55 is emitted five times, the last at about
        // 0.15, and then ends.
        s->intensity -= 0.1f;
        return s->intensity >= 0.1f;
    case 5: return false;
    default: return true;
    }
}

}  // namespace

// A lightning bolt of the sky's weather: each of the three bolt models has a beam of
// its own, owned by a number past every entity's.
void CL_SkyLightningBolt(int bolt, const float* start, const float* end) {
    if (bolt < 0 || bolt > 2) return;
    ProtoFields f = {};
    // The owner number ties a bolt to its model, so a second bolt of the same index replaces the
    // first while the three kinds can show together.
    f.number[0] = static_cast<float>(CL_MAX_EDICTS + bolt);
    Vec_Copy(start, &f.number[1]);
    Vec_Copy(end, &f.number[4]);
    ReadBeam(f, te.bolt[bolt], 0, true);
}

// ============================================================================
// Entry points
// ============================================================================

void CL_StartTempEntities() {
    // The reset has to come before the loads, since it also clears the sound and model pointers
    // they fill.
    te = {};
    for (int i = 0; i < NUM_TENT_SOUNDS; ++i) te.sounds[i] = S_Precache(tent_sound_names[i]);
    te.bolt[0] = Mod_GetModel("progs/bolt.mdl", true);
    te.bolt[1] = Mod_GetModel("progs/bolt2.mdl", true);
    te.bolt[2] = Mod_GetModel("progs/bolt3.mdl", true);
}

// Drops the beams and effects in progress but keeps the loaded sounds and bolt models, so events
// can be played again without another CL_StartTempEntities.
void CL_ClearTempEntities() {
    memset(te.beams, 0, sizeof te.beams);
    memset(te.effects, 0, sizeof te.effects);
    te.num_segments = 0;
}

void CL_AddStaticEffect(const float* origin, const float* second, int kind, int mode, float lifetime,
                        float intensity, int extra) {
    // Takes the first inactive slot and clears it, so nothing of the previous effect remains. With
    // a full table the new effect is dropped with a message and the running ones go on.
    for (StaticEffect& s : te.effects) {
        if (s.active) continue;
        s = {};
        s.kind = kind;
        s.mode = mode;
        s.intensity = intensity;
        s.die = static_cast<float>(cl.time + lifetime);
        Vec_Copy(origin, s.origin);
        Vec_Copy(second, s.second);
        s.active = 1;
        s.extra = extra;
        return;
    }
    Con_Print("OVERFLOW: PRJ flood\n");
}

void CL_ApplyTempEntity(int type, const ProtoFields& f) {
    // For most types the position starts at number[0]. Beams and TENT_STATICFX keep something else
    // there and start theirs at number[1], so at must not be used as a point for them.
    const float* at = f.number;
    switch (type) {
    case TENT_IMPACT: {
        StaticSmoke(at, 10);
        r_fx.PoolBBurst(at, 3, 100, 1, 0);
        vec3_t normal;
        NormalProbe(at, normal);
        r_fx.SpikeImpact(at, normal);
        if (COM_Random() % 100 < 10) r_fx.ImpactSparks(at);
        if (COM_Random() % 100 < 4) r_fx.SpikeDebris(at);
        Ricochet(at);
        break;
    }
    case TENT_HEAVYIMPACT: {
        vec3_t normal;
        NormalProbe(at, normal);
        r_fx.SpikeImpact(at, normal);
        r_fx.ImpactSparks(at);
        StaticSmoke(at, 10);
        r_fx.PoolBBurst(at, 32, 100, 1, 0);
        if (COM_Random() % 100 < 5) r_fx.FocusBurst(at);
        Ricochet(at);
        break;
    }
    case TENT_BULLETIMPACT: {
        vec3_t normal;
        NormalProbe(at, normal);
        r_fx.GunshotPuff(at, normal);
        if (COM_Random() % 100 < 5) r_fx.PoolBBurst(at, 4, 100, 1, 0);
        if (COM_Random() % 100 < 4) r_fx.ImpactSparks(at);
        break;
    }
    case TENT_EXPLOSION: {
        r_fx.ExplosionBurst(at);
        cl.punchangle[0] += 1;
        StaticSmoke(at, 10);
        if (ExtraFx() > 5) r_fx.DebrisBurst(at);
        r_fx.ExplosionSmoke(at);
        r_fx.ExplosionSparks(at);
        Light(at, 500, 0.5f, 200);
        Sound(SND_EXPLODE, at);
        // Twelve separate sparks, each with its own last argument of 3 to 12.
        for (int i = 0; i < 12; ++i) r_fx.Spark(at, 28, static_cast<float>(3 + COM_Random() % 10));
        R_AddGlow(at, 300, 0, 64);
        break;
    }
    case TENT_BLOBEXPLOSION: {
        r_fx.ColourExplosion(at);
        DynamicLight* d = CL_NewLight(0);
        Vec_Copy(at, d->origin);
        d->radius = 300;
        d->die = static_cast<float>(cl.time + 0.5);
        d->decay = 300;
        d->color[0] = 1;
        d->color[1] = 0;
        d->color[2] = 1;
        Sound(SND_EXPLODE, at);
        break;
    }
    case TENT_LIGHTNING1: ReadBeam(f, te.bolt[0], 0); break;
    case TENT_LIGHTNING2: ReadBeam(f, te.bolt[1], 0); break;
    case TENT_LIGHTNING3: ReadBeam(f, te.bolt[2], 0); break;
    case TENT_WIZARDHIT: {
        static const float none[3] = {0, 0, 0};
        r_fx.ParticleEffect(at, none, 20, 30);
        Sound(SND_WIZHIT, at);
        break;
    }
    case TENT_KNIGHTHIT: {
        static const float none[3] = {0, 0, 0};
        r_fx.ParticleEffect(at, none, 226, 20);
        Sound(SND_KNIGHTHIT, at);
        break;
    }
    case TENT_LAVASPLASH: r_fx.LavaBurst(at); break;
    case TENT_TELEPORT:
        r_fx.TeleportBurst(at);
        R_AddGlow(at, 2000, 0, 100);
        // Kind 11 is the electric one, so this leaves arcs and not smoke; it goes through
        // StaticSmoke for the same fade and the same switch.
        StaticSmoke(at, 11);
        break;
    case TENT_COLOREXPLOSION: {
        int count = Num(f, 4);
        // A count of 0 is passed on as 1.
        r_fx.ColourRangeExplosion(at, Num(f, 3), count ? count : 1);
        Light(at, 300, 0.5f, 300);
        Sound(SND_EXPLODE, at);
        break;
    }
    case TENT_BEAM: ReadBeam(f, BeamModel("progs/beam.mdl"), 0); break;
    case TENT_SNOW: r_fx.SnowFall(at, &f.number[3], Num(f, 6)); break;
    case TENT_RAIN: r_fx.RainFall(at, &f.number[3], Num(f, 6)); break;
    case TENT_WIZARDSOUND: Sound(SND_WIZHIT, at); break;
    case TENT_RAILTRAIL: r_fx.RailTrail(at, &f.number[3], &f.number[6]); break;
    case TENT_CUSTOMPARTICLES:
        r_fx.CustomParticles(at, &f.number[3], &f.number[6], Num(f, 9), Num(f, 10), f.number[11], f.number[12],
                              f.number[13], Num(f, 14));
        break;
    case TENT_SMOKEEXPLOSION:
        r_fx.DarkExplosion(at);
        Light(at, 20, 0.1f, 100);
        Sound(SND_EXPLODE, at);
        break;
    case TENT_DEBRISEXPLOSION:
        r_fx.DebrisBurst(at);
        Light(at, 80, 0.1f, 200);
        Sound(SND_EXPLODE, at);
        break;
    case TENT_LARGEEXPLOSION:
        r_fx.DustBurst(at);
        Light(at, 280, 0.3f, 200);
        Sound(SND_EXPLODE, at);
        break;
    case TENT_DEBRISEXPLOSION2:
        r_fx.DebrisChunks(at);
        Light(at, 80, 0.1f, 200);
        Sound(SND_EXPLODE, at);
        break;
    case TENT_FLAMETRAIL: r_fx.PlasmaTrail(at, &f.number[3], &f.number[6]); break;
    case TENT_STARBEAM: ReadBeam(f, BeamModel("progs/star2.mdl"), 0); break;
    // The model name comes from the message, so BeamModel may return null, and ReadBeam then drops
    // the beam. The flags are the BEAM_ bits, passed on unchanged.
    case TENT_MODELBEAM: ReadBeam(f, BeamModel(f.text[0]), Num(f, 7)); break;
    case TENT_STATICFX:
        // The intensity is sent in hundredths: 100 becomes 1.
        CL_AddStaticEffect(&f.number[1], &f.number[4], Num(f, 7), Num(f, 8), f.number[9], f.number[10] * 0.01f,
                           Num(f, 11));
        break;
    case TENT_GLOWIMPLOSION: r_fx.TeleportFlare(at); break;
    case TENT_SMOKEPUFF: r_fx.SmokeCloud(at); break;
    case TENT_PARTICLESPRAY: r_fx.ColouredParticles(at, &f.number[3], Num(f, 9), &f.number[6], f.number[10]); break;
    default: Host_Error("CL_ParseTEnt: bad type");
    }
}

void CL_DrawBeams() {
    // The pool is refilled from its start, so the segments of the last frame must no longer be in
    // use. The visible list must already have been reset for this frame and not yet drawn.
    te.num_segments = 0;
    for (Beam& b : te.beams) {
        if (!b.model || b.endtime < cl.time) continue;
        // Once the pool or visible list is full, the remaining beams are skipped for this frame
        // but stay in the table and may be drawn in the next.
        if (!UpdateBeam(&b)) break;
    }
    // With the switch at 0 the effects neither emit nor age, so they keep their slots. Those
    // fading by frame resume where they stopped, while those of mode 2 may have run out of time.
    if (r_staticfx.value == 0) return;
    for (StaticEffect& s : te.effects) {
        if (!s.active) continue;
        EmitStaticEffect(&s);
        // Ageing follows the emission, so even an effect of mode 5 is seen once.
        if (!AgeStaticEffect(&s)) s.active = 0;
    }
}

// Uses the same test as CL_DrawBeams, so expired beams that still have a model are not counted.
int CL_CountBeams() {
    int n = 0;
    for (const Beam& b : te.beams) n += b.model && b.endtime >= cl.time;
    return n;
}

// Returns the whole table of CL_MAX_STATIC_EFFECTS entries, free ones included: the caller must
// check active.
const StaticEffect* CL_StaticEffects() { return te.effects; }
// The count belongs to the latest CL_DrawBeams and is 0 after a clear.
int CL_BeamSegments() { return te.num_segments; }

// ============================================================================
// Effects the server asks the client of its own process for
// ============================================================================

void CL_ImpactMist(const float* origin) { r_fx.SplashMist(origin); }
void CL_ImpactRicochet(const float* origin) { Ricochet(origin); }
float CL_ExtraEffects() { return ExtraFx(); }
