// The sound front end: the table of sound effects, the channels (4 ambient, 128
// dynamic, 384 static), the listener and spatialization, the console commands
// and settings, and the hooks through which the client and the console start
// sounds. Owns SndState; the loader, the mixer and the output read it.
#include "sound/snd_local.h"

#include "console/console.h"
#include "platform/platform.h"
#include "sys/sys.h"

#include <cmath>
#include <cstring>

// Turns requests to play a sound into filled channel records, then once a frame works out how loud
// each one is before calling S_UpdateMix. S_InitSystem comes first: it wipes the state, opens the
// output and allocates the effects table. A request finds its effect by name, then StartSound
// picks a channel, sets its volumes and loads the sample. S_Frame moves the listener, fades the
// ambient loops, recomputes the volumes and merges copies of static sounds. Channel ends are
// counted on the clock of snd.paintedtime, which starts again at 0 whenever the device is opened.
#define SND_VARIABLE(var, name, text, archive, meaning) Cvar var = {name, text, archive, 0};
#include "sound/snd_vars.def"
#undef SND_VARIABLE

SndState snd;

namespace {

// Built from the same list as the definitions above, so a setting added to snd_vars.def is both
// defined and registered.
Cvar* const snd_variable_table[] = {
#define SND_VARIABLE(var, name, text, archive, meaning) &var,
#include "sound/snd_vars.def"
#undef SND_VARIABLE
};

// A null name leaves its ambient_sfx entry null, so that ambient channel stays empty.
constexpr const char* AMBIENT_NAMES[NUM_AMBIENTS] = {"ambience/water1.wav", "ambience/wind2.wav", nullptr, nullptr};
constexpr int PLAY_FIRST_ENTITY = 345;     // `play` starts each sound on a new entity from here
constexpr int PLAYVOL_FIRST_ENTITY = 543;  // and `playvol` from here

int play_hash = PLAY_FIRST_ENTITY;
int playvol_hash = PLAYVOL_FIRST_ENTITY;

// ============================================================================
// Channels
// ============================================================================

// Picks a dynamic channel for a new sound: the entity's own channel slot when it
// names one, else the channel nearest its end, sparing the view entity's sounds.
Channel* ChooseChannel(int entnum, int entchannel) {
    // Stays -1 when sounds of the view entity hold every dynamic channel and the new one comes
    // from another entity; StartSound then drops the new sound.
    int first_to_die = -1;
    int life_left = 0x7fffffff;
    for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) {
        Channel* ch = &snd.channels[i];
        // Channel 0 never matches, so sounds started on it overlap instead of replacing each
        // other; -1 matches whatever channel the entity holds. A match wins even if another slot
        // is nearer its end.
        if (entchannel != 0 && ch->entnum == entnum && (ch->entchannel == entchannel || entchannel == -1)) {
            first_to_die = i;
            break;
        }
        // The player's own sounds are not replaced by others'.
        if (ch->entnum == snd.viewentity && entnum != snd.viewentity && ch->sfx) continue;
        // Cleared channels have end 0 and so win over playing ones: at painted time 10000 a sound
        // ending at 12000 has 2000 left, a cleared slot -10000. On a tie the lowest slot is kept.
        if (ch->end - snd.paintedtime < life_left) {
            life_left = ch->end - snd.paintedtime;
            first_to_die = i;
        }
    }
    if (first_to_die == -1) return nullptr;
    Channel* ch = &snd.channels[first_to_die];
    if (ch->sfx) ch->sfx = nullptr;
    return ch;
}

void Spatialize(Channel* ch) {
    // Two output channels are assumed while no ring is open, because S_AddStaticSound can get here
    // without a started output.
    SND_Spatialize(ch, snd.listener_origin, snd.listener_right, snd.viewentity, snd.shm ? snd.shm->channels : 2);
}

// Starts a sound; the channel, or null when it is not heard.
Channel* StartSound(int entnum, int entchannel, Sfx* sfx, const vec3_t origin, float fvol, float attenuation) {
    // Refused before ChooseChannel runs, since choosing a channel already cuts the sound that was
    // on it.
    if (!snd.started || !sfx || snd_nosound.value != 0) return nullptr;
    // The fraction is cut, not rounded: 1.0 gives 255 and 0.5 gives 127.
    int vol = static_cast<int>(fvol * 255);
    Channel* target = ChooseChannel(entnum, entchannel);
    if (!target) return nullptr;
    *target = Channel{};
    // The flag lives outside the channel record, so clearing the record does not reset it; left
    // set, a new sound would follow an entity because the previous one did.
    snd.follow[target - snd.channels] = false;
    Vec_Copy(origin, target->origin);
    // The share of the volume lost per unit of distance. Attenuation 1 reaches silence at
    // SOUND_NOMINAL_CLIP_DIST, 2 at half that distance, and 0 never fades.
    target->dist_mult = attenuation / SOUND_NOMINAL_CLIP_DIST;
    target->master_vol = vol;
    target->entnum = entnum;
    target->entchannel = entchannel;
    Spatialize(target);
    // Tested before loading, so a sound out of range costs no sample load. The channel is left
    // without an effect, which makes it free.
    if (!target->leftvol && !target->rightvol) return nullptr;

    SampleCache* sc = S_LoadSample(sfx);
    if (!sc) {
        target->sfx = nullptr;
        return nullptr;
    }
    target->sfx = sfx;
    target->pos = 0;
    target->end = snd.paintedtime + sc->length;

    // Two copies of one sound started together would double in volume: the
    // second is moved on by up to a tenth of a second.
    for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) {
        Channel* check = &snd.channels[i];
        if (check == target) continue;
        if (check->sfx == sfx && check->pos == 0) {
            // At 22050 frames a second the window is 2205 frames. The skip is added to the
            // position and taken off the end, as that much less of the sample is left to play.
            int window = static_cast<int>(0.1 * snd.shm->speed);
            int skip = window > 0 ? COM_Random() % window : 0;
            if (skip >= target->end) skip = target->end - 1;
            if (skip < 0) skip = 0;
            target->pos += skip;
            target->end -= skip;
            break;
        }
    }
    return target;
}

// The ambient loops follow the leaf under the listener.
void UpdateAmbientSounds() {
    if (!snd.ambient_on || !snd.have_world) return;
    // The loops stop at once here, but ambient_vol keeps its levels, so the fade goes on from them
    // when the leaf is known again.
    if (!snd.leaf_ambient || snd_ambient_level.value == 0) {
        for (int i = 0; i < NUM_AMBIENTS; ++i) snd.channels[i].sfx = nullptr;
        return;
    }
    for (int i = 0; i < NUM_AMBIENTS; ++i) {
        Channel* ch = &snd.channels[i];
        ch->sfx = snd.ambient_sfx[i];
        float vol = snd_ambient_level.value * snd.leaf_ambient[i];
        // Faint levels count as silence: with a setting of 0.5, a leaf level of 100 gives 50,
        // while 10 gives 5 and becomes 0.
        if (vol < 8) vol = 0;
        // The fade runs in fractions, so that it keeps its speed at any frame rate.
        float step = static_cast<float>(host_step * snd_ambient_fade.value);
        // The level is kept as a float outside the channel because master_vol is whole: with
        // host_step 0.005 and a fade of 100 the step is 0.5, which an integer would lose every
        // frame.
        float& level = snd.ambient_vol[i];
        if (level < vol) {
            level += step;
            if (level > vol) level = vol;
        } else if (level > vol) {
            level -= step;
            if (level < vol) level = vol;
        }
        ch->master_vol = static_cast<int>(level);
        // Ambient loops have no position, so both sides are set here; the loop in S_Frame that
        // spatializes starts after these channels.
        ch->leftvol = ch->rightvol = ch->master_vol;
    }
}

// Stands in for a missing client callback, so that FollowEntities can call snd.entity_origin
// without a null test.
bool NoEntityOrigin(int, vec3_t) { return false; }

// Sounds the server started on an entity move with it while it is in view.
void FollowEntities() {
    for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) {
        Channel* ch = &snd.channels[i];
        if (!ch->sfx || !snd.follow[i]) continue;
        vec3_t origin;
        // When the entity's place is not known, the channel keeps its last origin and the sound
        // goes on from there.
        if (snd.entity_origin(ch->entnum, origin)) Vec_Copy(origin, ch->origin);
    }
}

// ============================================================================
// Commands
// ============================================================================

void PlayFrom(int* hash, const char* name, float vol) {
    char path[SFX_NAME_SIZE];
    Str_CopyBounded(path, name, sizeof path);
    if (!strchr(path, '.')) Path_DefaultExtension(path, sizeof path, ".wav");
    if (!FS_CheckName(path, true)) return;
    Sfx* sfx = S_Precache(path);
    // Played at the listener's own position, so distance takes nothing off. The number advances
    // even when the effect is null, which StartSound turns away.
    S_PlaySound((*hash)++, 0, sfx, snd.listener_origin, vol, 1.0f);
}

void S_Play_f() {
    for (int i = 1; i < Cmd_ArgCount(); ++i) PlayFrom(&play_hash, Cmd_Arg(i), 1.0f);
}

void S_PlayVol_f() {
    // Arguments are read in pairs, and a last name without a volume is ignored: "playvol a 0.5 b"
    // plays only a.
    for (int i = 1; i + 1 < Cmd_ArgCount(); i += 2) {
        PlayFrom(&playvol_hash, Cmd_Arg(i), static_cast<float>(Str_ToNumber(Cmd_Arg(i + 1))));
    }
}

void S_StopAllSounds_f() { S_StopAll(true); }

void S_SoundList_f() {
    int total = 0;
    for (int i = 0; i < snd.num_sfx; ++i) {
        Sfx* sfx = &snd.known_sfx[i];
        // Null data means the sample is not in memory now; such effects are neither listed nor
        // counted.
        auto* sc = static_cast<SampleCache*>(sfx->cache.data);
        if (!sc) continue;
        // Bytes held by the sample data: 11025 frames of 2 bytes in mono make 22050, and stereo
        // doubles that.
        int size = sc->length * sc->width * (sc->stereo + 1);
        total += size;
        Con_Print("%s(%2db) %6i : %s\n", sc->loopstart >= 0 ? "L" : " ", sc->width * 8, size, sfx->name);
    }
    Con_Print("Total resident: %i\n", total);
}

void S_SoundInfo_f() {
    if (!snd.started || !snd.shm) {
        Con_Print("sound system not started\n");
        return;
    }
    const DmaBuffer* s = snd.shm;
    Con_Print("%5d stereo\n", s->channels - 1);
    Con_Print("%5d samples\n", s->samples);
    Con_Print("%5d samplepos\n", s->samplepos);
    Con_Print("%5d samplebits\n", s->samplebits);
    Con_Print("%5d submission_chunk\n", s->submission_chunk);
    Con_Print("%5d speed\n", s->speed);
    Con_Print("0x%lx dma buffer\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s->buffer)));
    Con_Print("%5d total_channels\n", snd.total_channels);
}

// The server sends this at every spawn: a working output is left playing then
// (reopening it at each level would only cut the sound); the player's own
// restart always reopens the device.
void S_Restart_f() {
    if (cmd_origin == CMD_ORIGIN_SERVER && snd.started) return;
    S_Restart();
}

void TalkSound() { S_LocalSound("misc/talk.wav"); }

}  // namespace

// ============================================================================
// Spatialization
// ============================================================================

void SND_Spatialize(Channel* ch, const vec3_t listener_origin, const vec3_t listener_right, int viewentity,
                    int output_channels) {
    // Neither distance nor direction counts for the view entity, so its origin is never read;
    // S_LocalSound relies on this when it passes a zero origin.
    if (ch->entnum == viewentity) {
        ch->leftvol = ch->master_vol;
        ch->rightvol = ch->master_vol;
        return;
    }
    vec3_t source_vec;
    Vec_Sub(ch->origin, listener_origin, source_vec);
    // This call gives the length and leaves source_vec as a unit vector, so it has to come before
    // the dot product.
    float dist = Vector_Normalize(source_vec) * ch->dist_mult;
    float dot = Vec_Dot(listener_right, source_vec);
    float rscale, lscale;
    if (output_channels == 1) {
        rscale = 1.0f;
        lscale = 1.0f;
    } else {
        // With master volume 200 at half the clipping distance, a sound straight ahead gives 100
        // on each side; one directly to the right gives 200 right and 0 left. Close by, one side
        // can reach twice the master volume.
        rscale = 1.0f + dot;
        lscale = 1.0f - dot;
    }
    int right = static_cast<int>(ch->master_vol * ((1.0f - dist) * rscale));
    int left = static_cast<int>(ch->master_vol * ((1.0f - dist) * lscale));
    // Past the clipping distance the factor turns negative, and a negative volume must not reach
    // the mixer.
    ch->rightvol = right < 0 ? 0 : right;
    ch->leftvol = left < 0 ? 0 : left;
}

// ============================================================================
// Start-up and shut-down
// ============================================================================

void S_InitSystem(int host_memory) {
    // A start from scratch (tests start the engine many times in one process).
    if (snd.started) S_CloseSystem();
    snd = SndState{};
    SNDDMA_Reset();
    play_hash = PLAY_FIRST_ENTITY;
    playvol_hash = PLAYVOL_FIRST_ENTITY;
    Con_Print("\nSound Initialization\n");
    // The settings exist even with the sound off, so that config.cfg keeps the
    // player's volume and the rest for the next session.
    for (Cvar* v : snd_variable_table) Cvar_RegisterVariable(v);
    if (COM_FindParam("-nosound")) return;
    // A headless client (tests, bots) mixes into the fake ring too: nothing is heard.
    snd.fakedma = COM_FindParam("-simsound") != 0 || COM_FindParam("-headless") != 0;

    Cmd_AddCommand("play", S_Play_f);
    Cmd_AddCommand("playvol", S_PlayVol_f);
    Cmd_AddCommand("stopsound", S_StopAllSounds_f);
    Cmd_AddCommand("soundlist", S_SoundList_f);
    Cmd_AddCommand("soundinfo", S_SoundInfo_f);
    Cmd_AddCommand("s_restart", S_Restart_f);

    if (host_memory < 0x800000) {
        Cvar_Set("loadas8bit", "1");
        Con_Print("loading all sounds as 8bit\n");
    }

    snd.initialized = true;
    snd.ambient_on = true;
    snd.viewentity = 0;
    snd.entity_origin = NoEntityOrigin;
    snd.total_channels = SND_FIRST_STATIC;
    S_OpenDevice();
    SND_BuildVolumeTable();

    snd.known_sfx = static_cast<Sfx*>(Hunk_AllocName(MAX_SFX * static_cast<int>(sizeof(Sfx)), "sfx_t"));
    snd.num_sfx = 0;

    if (snd.started && snd.shm) Con_Print("Sound sampling rate: %i\n", snd.shm->speed);

    for (int i = 0; i < NUM_AMBIENTS; ++i) snd.ambient_sfx[i] = AMBIENT_NAMES[i] ? S_Precache(AMBIENT_NAMES[i]) : nullptr;
    S_StopAll(true);

    Con_SetTalkSound(TalkSound);
}

bool S_OpenDevice() {
    if (!snd.initialized) return false;
    snd.started = snd.fakedma ? SNDDMA_FakeOpen() : SNDDMA_Open();
    // On success the opener has pointed snd.shm at its ring; on failure it is nulled, as some code
    // tests only this pointer.
    if (!snd.started) snd.shm = nullptr;
    snd.paintedtime = 0;
    snd.soundtime = 0;
    snd.buffers = 0;
    snd.oldsamplepos = 0;
    return snd.started;
}

void S_CloseSystem() {
    // Channels, effects and the initialized flag are kept, so S_OpenDevice can bring the output
    // back. SNDDMA_Submit also comes here when a block cannot be queued.
    if (!snd.started) return;
    if (snd.shm) snd.shm->gamealive = 0;
    snd.started = false;
    SNDDMA_Close();
    snd.shm = nullptr;
}

void S_Restart() {
    if (!snd.initialized) return;
    // The channels keep playing across the new device: the painted time starts
    // again from 0, so every end is moved back by the same amount.
    int offset = snd.paintedtime;
    S_CloseSystem();
    S_OpenDevice();
    for (Channel& ch : snd.channels) {
        // Keeps the time left unchanged: at painted time 50000 an end of 52000 becomes 2000, still
        // 2000 frames ahead of the new 0.
        if (ch.sfx) ch.end -= offset;
    }
    // A freshly opened device has not been told of the pause, so it is paused again if the window
    // is still inactive.
    if (snd.started && snd.blocked) SNDDMA_Pause(true);
    if (!snd.started) Con_Print("sound system not started\n");
}

// ============================================================================
// Sound effects
// ============================================================================

Sfx* S_FindName(const char* name) {
    if (!name) Sys_FatalError("S_FindName: NULL\n");
    // The longest accepted name has SFX_NAME_SIZE - 2 characters, so the copy below never cuts
    // one. A cut name would not match at the next lookup and would take another record each time.
    if (strlen(name) >= SFX_NAME_SIZE - 1) {
        Con_Print("Sound name too long: %s\n", name);
        return nullptr;
    }
    // One name always gives the same record, which lets StartSound and S_Frame recognize copies of
    // a sound by comparing pointers. Upper and lower case count as different.
    for (int i = 0; i < snd.num_sfx; ++i) {
        if (!strcmp(snd.known_sfx[i].name, name)) return &snd.known_sfx[i];
    }
    if (snd.num_sfx == MAX_SFX) {
        Con_Print("S_FindName: out of sfx_t\n");
        return nullptr;
    }
    Sfx* sfx = &snd.known_sfx[snd.num_sfx++];
    Str_CopyBounded(sfx->name, name, SFX_NAME_SIZE);
    sfx->cache.data = nullptr;
    return sfx;
}

void S_TouchSample(const char* name) {
    if (!snd.started) return;
    Sfx* sfx = S_FindName(name);
    // An unknown name takes a record in the table, but S_LoadSample is not called, so touching
    // alone does not load the effect.
    if (sfx) Cache_Get(&sfx->cache);
}

Sfx* S_Precache(const char* name) {
    if (!snd.started || snd_nosound.value != 0) return nullptr;
    Sfx* sfx = S_FindName(name);
    // With precaching off, or when loading fails, the record is still returned; StartSound tries
    // to load it when it is played.
    if (sfx && snd_precache.value != 0) S_LoadSample(sfx);
    return sfx;
}

void S_PrecacheStart() {}
void S_PrecacheEnd() {}

// ============================================================================
// Playing
// ============================================================================

void S_PlaySound(int entnum, int entchannel, Sfx* sfx, const vec3_t origin, float fvol, float attenuation) {
    StartSound(entnum, entchannel, sfx, origin, fvol, attenuation);
}

void S_PlayEntitySound(int entnum, int entchannel, Sfx* sfx, const vec3_t origin, float fvol, float attenuation) {
    Channel* ch = StartSound(entnum, entchannel, sfx, origin, fvol, attenuation);
    // Set only after StartSound, which clears the flag for the channel it picks.
    if (ch) snd.follow[ch - snd.channels] = true;
}

void S_StopChannel(int entnum, int entchannel) {
    for (int i = SND_FIRST_DYNAMIC; i < SND_FIRST_STATIC; ++i) {
        Channel* ch = &snd.channels[i];
        // The channel must be equal here: -1 is no wildcard as it is in ChooseChannel, and the
        // search stops at the first match.
        if (ch->entnum == entnum && ch->entchannel == entchannel) {
            ch->end = 0;
            ch->sfx = nullptr;
            return;
        }
    }
}

void S_StopAll(bool clear) {
    if (!snd.started) return;
    // Lowering the count gives back all static channels; S_AddStaticSound hands them out again
    // from the first.
    snd.total_channels = SND_FIRST_STATIC;
    for (Channel& ch : snd.channels) ch = Channel{};
    for (bool& f : snd.follow) f = false;
    for (float& v : snd.ambient_vol) v = 0;
    if (clear) S_ClearBuffer();
}

void S_AddStaticSound(Sfx* sfx, const vec3_t origin, int vol, int attenuation) {
    if (!sfx) return;
    if (snd.total_channels == MAX_CHANNELS) {
        Con_Print("total_channels == MAX_CHANNELS\n");
        return;
    }
    Channel* ch = &snd.channels[snd.total_channels++];
    SampleCache* sc = S_LoadSample(sfx);
    if (!sc) return;
    // A loopstart of -1 marks a sample without a loop, which is turned away because a static sound
    // is started once and meant to last.
    if (sc->loopstart == -1) {
        Con_Print("Sound %s not looped\n", sfx->name);
        return;
    }
    ch->sfx = sfx;
    Vec_Copy(origin, ch->origin);
    ch->master_vol = vol;
    // The attenuation arrives in 64ths: 64 means 1.0, and 192 means 3.0, silent at a third of the
    // nominal distance.
    ch->dist_mult = (attenuation / 64.0f) / SOUND_NOMINAL_CLIP_DIST;
    ch->end = snd.paintedtime + sc->length;
    ch->pos = 0;
    Spatialize(ch);
}

void S_LocalSound(const char* name) {
    if (!snd.started || snd_nosound.value != 0) return;
    Sfx* sfx = S_Precache(name);
    // S_Precache may return an effect that is not loaded, so it is loaded here, where a failure
    // can still be reported.
    if (!sfx || !S_LoadSample(sfx)) {
        Con_Print("S_LocalSound: can't cache %s\n", name);
        return;
    }
    vec3_t zero = {0, 0, 0};
    // Channel -1 takes over the first slot that already belongs to the view entity, so a new local
    // sound can cut an earlier one.
    S_PlaySound(snd.viewentity, -1, sfx, zero, 1, 1);
}

// ============================================================================
// The frame
// ============================================================================

void S_SetListenerContext(int viewentity, bool world, const uint8_t* ambient_levels, SoundEntityOrigin entity_origin) {
    snd.viewentity = viewentity;
    snd.have_world = world;
    snd.leaf_ambient = world ? ambient_levels : nullptr;
    snd.entity_origin = entity_origin ? entity_origin : NoEntityOrigin;
}

void S_Frame(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up) {
    // The output is silent while the window is inactive.
    if (snd.started && !snd.fakedma) {
        // The fake ring is left out of this test, so -simsound and headless runs mix whatever the
        // window's state.
        if (!plat_window.active && !snd.blocked) S_Silence();
        else if (plat_window.active && snd.blocked) S_Unsilence();
    }
    if (!snd.started || snd.blocked) return;

    Vec_Copy(origin, snd.listener_origin);
    Vec_Copy(forward, snd.listener_forward);
    Vec_Copy(right, snd.listener_right);
    Vec_Copy(up, snd.listener_up);

    UpdateAmbientSounds();
    // Origins are updated before the loop below, so the volumes are worked out from this frame's
    // positions.
    FollowEntities();

    Channel* combine = nullptr;
    for (int i = SND_FIRST_DYNAMIC; i < snd.total_channels; ++i) {
        Channel* ch = &snd.channels[i];
        if (!ch->sfx) continue;
        // Volumes are computed afresh each frame, which is what allows the merge below to add to
        // one channel and zero the others.
        Spatialize(ch);
        if (!ch->leftvol && !ch->rightvol) continue;
        if (i < SND_FIRST_STATIC) continue;
        // Each static effect is mixed once, with the volumes of all its copies:
        // the last channel merged into is tried first, then the first earlier one.
        if (!combine || combine->sfx != ch->sfx) {
            // The search ends at i at the latest, where the effect matches itself; the channel
            // then becomes the one that later copies are merged into.
            int j = SND_FIRST_STATIC;
            while (j < i && snd.channels[j].sfx != ch->sfx) ++j;
            combine = &snd.channels[j];
        }
        if (combine != ch) {
            // Three copies with left volumes 40, 30 and 20 end as 90, 0 and 0, so the effect is
            // mixed once instead of three times.
            combine->leftvol += ch->leftvol;
            combine->rightvol += ch->rightvol;
            ch->leftvol = ch->rightvol = 0;
        }
    }

    if (snd_show.value != 0) {
        int total = 0;
        // Counted after the merge, so copies of a static sound count as one; the ambient channels
        // are included.
        for (int i = 0; i < snd.total_channels; ++i) {
            const Channel& ch = snd.channels[i];
            if (ch.sfx && (ch.leftvol || ch.rightvol)) ++total;
        }
        Con_Print("----(%i)----\n", total);
    }

    S_UpdateMix();
}

void S_MixNow() {
    if (!snd.started || snd.blocked) return;
    if (!host_dedicated) plat_events.gather_mouse();
    // Tested after the mouse is gathered, so turning extra updates off stops only the mixing. The
    // mix uses the volumes left by the last S_Frame.
    if (snd_noextraupdate.value != 0) return;
    S_UpdateMix();
}

// The loops go silent at once and fade in again from nothing once switched on.
void S_MuteAmbient() {
    snd.ambient_on = false;
    for (int i = 0; i < NUM_AMBIENTS; ++i) {
        snd.channels[i] = Channel{};
        snd.ambient_vol[i] = 0;
    }
}
void S_UnmuteAmbient() { snd.ambient_on = true; }

void S_Silence() {
    if (!snd.started) return;
    ++snd.blocked;
    SNDDMA_Pause(true);
}

void S_Unsilence() {
    if (!snd.started || snd.blocked == 0) return;
    // One call undoes any number of S_Silence calls: a count of 2 goes straight to 0.
    snd.blocked = 0;
    SNDDMA_Pause(false);
}

// ============================================================================
// Test views
// ============================================================================

SoundState S_State() {
    // The values are a snapshot, but shm points at the live ring description and goes on changing.
    SoundState s{};
    s.initialized = snd.initialized;
    s.started = snd.started;
    s.blocked = snd.blocked;
    s.fakedma = snd.fakedma;
    s.paintedtime = snd.paintedtime;
    s.soundtime = snd.soundtime;
    s.total_channels = snd.total_channels;
    s.shm = snd.shm;
    Vec_Copy(snd.listener_origin, s.listener_origin);
    Vec_Copy(snd.listener_right, s.listener_right);
    return s;
}

Channel* S_Channels() { return snd.channels; }
int S_NumSfx() { return snd.num_sfx; }
Sfx* S_SfxTable() { return snd.known_sfx; }
