// Sound: the table of sound effects, the 516 playing channels and the listener,
// the WAV loader and the mixer that paints the audible channels into the output
// ring, the output device (the platform's audio operations or the fake device of
// -simsound) and the music of the virtual CD (music/trackNN.wav or .ogg).
// Everything runs on the main thread; the device only reads the ring.
#pragma once

#include "common/common.h"
#include "sys/sys.h"

#include <cstdint>

// ============================================================================
// Limits and records
// ============================================================================

constexpr int MAX_SFX = 4096;              // sound effect names, kept for the whole run
constexpr int SFX_NAME_SIZE = 256;         // a name of up to 254 characters
constexpr int NUM_AMBIENTS = 4;            // channels 0..3
constexpr int MAX_DYNAMIC_CHANNELS = 128;  // channels 4..131
constexpr int MAX_CHANNELS = 516;          // plus 384 static channels
constexpr int SND_FIRST_DYNAMIC = NUM_AMBIENTS;
constexpr int SND_FIRST_STATIC = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS;
constexpr int PAINTBUFFER_SIZE = 2048;     // stereo frames mixed per block
constexpr float SOUND_NOMINAL_CLIP_DIST = 1000.0f;

// A sound effect: its name and the cache handle of its loaded samples.
struct Sfx {
    char name[SFX_NAME_SIZE];
    CacheUser cache;
};

// Loaded samples of one effect, at the output rate, mono.
struct SampleCache {
    int length;     // frames
    int loopstart;  // frame the loop restarts at, -1 = no loop
    int speed;      // frames per second (the output rate)
    int width;      // bytes per sample: 1 (signed 8-bit) or 2 (signed 16-bit)
    int stereo;     // channels - 1; always 0 after loading
};
// The samples follow the record in its cache block.
inline uint8_t* SC_Data(SampleCache* sc) { return reinterpret_cast<uint8_t*>(sc + 1); }
inline const uint8_t* SC_Data(const SampleCache* sc) { return reinterpret_cast<const uint8_t*>(sc + 1); }

// One playing sound.
struct Channel {
    Sfx* sfx;           // null: free
    int leftvol;        // 0..255 after spatialization
    int rightvol;
    int end;            // painted time at which the sound ends
    int pos;            // frame offset into the effect
    int entnum;         // entity the sound follows
    int entchannel;     // the entity's channel slot, 0 = never replaced
    vec3_t origin;
    float dist_mult;    // attenuation / clip distance
    int master_vol;     // 0..255
};

// The output ring as the mixer sees it.
struct DmaBuffer {
    int channels;          // 1 or 2
    int samples;           // sample values in the ring (frames × channels), a power of two
    int samplepos;         // last position read
    int samplebits;        // 8 or 16
    int submission_chunk;
    int speed;             // frames per second
    uint8_t* buffer;
    int gamealive;         // set to 1 while the ring exists
};

// What a WAV file holds.
struct WaveInfo {
    int rate;
    int width;       // bytes per sample
    int channels;
    int loopstart;   // -1 when absent
    int samples;     // frames
    int dataofs;     // offset of the sample data in the file
};

// ============================================================================
// The sound front end
// ============================================================================

// Registers the commands and settings and opens the output; a host memory
// below 8 MB stores every sound as 8-bit.
void S_InitSystem(int host_memory);
void S_CloseSystem();     // releases the output device
bool S_OpenDevice();      // opens the output again (after S_CloseSystem)
void S_Restart();         // closes and reopens the output; playing channels go on

Sfx* S_FindName(const char* name);   // null (with a message) when refused
void S_TouchSample(const char* name);
Sfx* S_Precache(const char* name);   // null when sound is off
void S_PrecacheStart();
void S_PrecacheEnd();

void S_PlaySound(int entnum, int entchannel, Sfx* sfx, const vec3_t origin, float fvol, float attenuation);
// The same for a sound the server started on an entity: it moves with the
// entity while the listener's context reports where the entity is.
void S_PlayEntitySound(int entnum, int entchannel, Sfx* sfx, const vec3_t origin, float fvol, float attenuation);
void S_StopChannel(int entnum, int entchannel);
void S_StopAll(bool clear);
void S_AddStaticSound(Sfx* sfx, const vec3_t origin, int vol, int attenuation);
void S_LocalSound(const char* name);

// Once per frame with the view: the listener, the ambient loops, spatialization
// and the mixing step.
void S_Frame(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up);
void S_MixNow();             // during long operations
// The ambient loops off while a level loads (from the server info, or a
// reconnect, to the first entity update) and on again after it.
void S_MuteAmbient();
void S_UnmuteAmbient();
void S_Silence();            // the window went inactive: the output pauses
void S_Unsilence();
void S_ClearBuffer();        // fills the ring with silence

// ============================================================================
// Loading and mixing (exposed for tests and the benchmark)
// ============================================================================

WaveInfo WAV_ReadInfo(const char* name, const uint8_t* wav, int wavlength);
SampleCache* S_LoadSample(Sfx* s);
void S_UpdateMix();
void S_MixChannels(int endtime);

// What the client tells the sound system before each S_Frame: its view entity
// (whose sounds are never spatialized), whether a level is loaded, the ambient
// levels of the leaf the listener is in (null: unknown) and where an entity is
// now (false: not in view).
using SoundEntityOrigin = bool (*)(int entnum, vec3_t origin);
void S_SetListenerContext(int viewentity, bool world, const uint8_t* ambient_levels, SoundEntityOrigin entity_origin);

// Test seam: moves the fake ring's play position (sample values) as a device would.
void SNDDMA_SetFakePosition(int samplepos);

// State the tests read.
struct SoundState {
    bool initialized;       // S_InitSystem passed its -nosound check
    bool started;           // the output works
    int blocked;            // window inactive
    bool fakedma;           // -simsound
    int paintedtime;        // frames mixed
    int soundtime;          // frames played
    int total_channels;     // channels in use: 132 plus the static ones
    DmaBuffer* shm;         // the output ring, null when not started
    vec3_t listener_origin;
    vec3_t listener_right;
};
SoundState S_State();
Channel* S_Channels();     // the 516 channels
int S_NumSfx();
Sfx* S_SfxTable();

// Spatialization of one channel for a listener at `origin` with right vector
// `right`, written into the channel's volumes (a pure function of its inputs).
void SND_Spatialize(Channel* ch, const vec3_t listener_origin, const vec3_t listener_right, int viewentity,
                    int output_channels);

// ============================================================================
// Music: the virtual CD
// ============================================================================

int CDAudio_Init();             // 0 when it runs, -1 when not
void CDAudio_Shutdown();
void CDAudio_PlayTrack(int track, bool looping);
void CDAudio_StopTrack();
void CDAudio_Hold();
void CDAudio_Continue();
void CDAudio_Frame();           // once per frame: bgmvolume, completion notices

// Completion notices of the virtual CD, standing in for the device's messages.
enum CdNotify { CD_NOTIFY_SUCCESS, CD_NOTIFY_SUPERSEDED, CD_NOTIFY_ABORTED, CD_NOTIFY_FAILURE };
void CDAudio_OnNotify(int notification);

// Music frames for the mixer: adds `count` stereo frames of music at the output
// rate into `out` (left, right pairs, full 16-bit scale), after the master volume.
void CD_MixMusic(int* out, int count, int rate);

struct CdState {
    bool initialized, enabled, valid, playing, was_playing, looping;
    int track;         // disc track playing or paused
    int max_tracks;    // tracks on the disc
    int remap[100];
    float volume;      // 0 or 1
    int frames_played; // output frames of the current track mixed so far
};
CdState CD_State();
