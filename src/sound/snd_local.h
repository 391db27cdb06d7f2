// Private to the sound system: its settings, the state the front end, the
// loader, the mixer and the output share, and the output and music entry points.
#pragma once

#include "sound/sound.h"

struct Cvar;
#define SND_VARIABLE(var, name, text, archive, meaning) extern Cvar var;
#include "sound/snd_vars.def"
#undef SND_VARIABLE

// One frame of the paint buffer.
struct PaintPair {
    int left;
    int right;
};

struct SndState {
    // ---- life cycle ----
    bool initialized;         // S_InitSystem passed its -nosound check
    bool started;             // the output works (the device or the fake ring)
    bool fakedma;             // -simsound: the ring is ours alone and nothing plays it
    bool ambient_on;          // the ambient loops may sound
    int blocked;              // the window is inactive: nothing is mixed

    // ---- effects and channels ----
    Sfx* known_sfx;           // MAX_SFX records on the hunk, "sfx_t"
    int num_sfx;
    Sfx* ambient_sfx[NUM_AMBIENTS];
    float ambient_vol[NUM_AMBIENTS];  // the ambient loops' volumes as they fade, 0..255
    Channel channels[MAX_CHANNELS];
    bool follow[MAX_CHANNELS];  // the channel moves with its entity
    int total_channels;       // SND_FIRST_STATIC plus the static channels taken

    // ---- listener ----
    vec3_t listener_origin;
    vec3_t listener_forward;
    vec3_t listener_right;
    vec3_t listener_up;
    int viewentity;           // sounds of this entity are heard at full volume
    const uint8_t* leaf_ambient;  // the listener's leaf ambient levels, null when unknown
    bool have_world;          // a level is loaded
    SoundEntityOrigin entity_origin;  // where an entity is now, from the client

    // ---- output timing (frames) ----
    DmaBuffer* shm;           // the ring the mixer writes, null when not started
    int paintedtime;          // frames mixed into the ring
    int soundtime;            // frames the device has played
    int buffers;              // times the device position wrapped
    int oldsamplepos;         // device position at the last update

    // ---- mixer ----
    int volume_table[32][256];             // [v][b]: signed byte b × v × 8
    PaintPair paintbuffer[PAINTBUFFER_SIZE];
    int musicbuffer[PAINTBUFFER_SIZE * 2];  // music frames for the block, interleaved
};
extern SndState snd;

// ---- loading ----
void SND_BuildVolumeTable();
void S_ResampleSample(Sfx* sfx, SampleCache* sc, int inrate, int inwidth, const uint8_t* data);

// ---- mixing ----
void S_TransferPaintBuffer(int endtime);

// ---- output device ----
bool SNDDMA_Open();           // fills snd.shm; false when no output works
int SNDDMA_Position();        // sample values played, masked to the ring
void SNDDMA_Submit();         // queued output: sends the blocks the mixer wrote
void SNDDMA_Close();
void SNDDMA_Lock();
void SNDDMA_Unlock();
void SNDDMA_Pause(bool paused);
void SNDDMA_CheckRunning();   // a device that stopped is started again
bool SNDDMA_FakeOpen();       // the -simsound ring
void SNDDMA_Reset();          // forgets every ring (a new start of the engine)
