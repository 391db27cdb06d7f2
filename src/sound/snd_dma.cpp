// The output: a 64 KB ring that the platform's audio device plays round and
// round (the device only reads it, counting the bytes it has taken), or with
// -wavonly the same ring sent as 64 queued blocks of 1024 bytes; and the fake
// ring of -simsound that nothing plays, whose position the tests move.
#include "sound/snd_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int RING_BYTES = 65536;
constexpr int WAV_BUFFERS = 64;
constexpr int WAV_BUFFER_SIZE = 1024;
constexpr int WAV_MAX_QUEUED = 4;   // blocks ahead (twice that for 16-bit output)
constexpr int DEFAULT_SPEED = 22050;
constexpr int WAV_DEFAULT_SPEED = 22100;

enum OutputKind { OUTPUT_NONE, OUTPUT_RING, OUTPUT_QUEUE, OUTPUT_FAKE };

struct DmaState {
    OutputKind kind;
    DmaBuffer shm;              // the description the mixer reads
    DmaBuffer* fake_shm;        // -simsound: the record on the hunk, "shm"
    uint8_t* fake_buffer;       // and its 64 KB ring, "shmbuf"
    bool first_start_done;      // the start-up texts are printed once
    bool ring_worked;           // the ring device opened before
    bool queue_worked;          // the queued device opened before
    bool gave_up;               // the device is in use and the user chose to go on without sound
    // ---- queued output ----
    int snd_sent;               // blocks sent
    int snd_completed;          // blocks played
};

DmaState dma = {};
alignas(16) uint8_t device_ring[RING_BYTES];

const PlatformAudio* Audio() { return Plat_Backend()->audio; }

void DescribeRing(DmaBuffer* shm, const PlatAudioFormat& got, uint8_t* buffer) {
    shm->channels = got.channels;
    shm->samplebits = got.bits;
    shm->speed = got.rate;
    shm->samples = RING_BYTES / (got.bits / 8);
    shm->samplepos = 0;
    shm->submission_chunk = 1;
    shm->buffer = buffer;
    shm->gamealive = 1;
}

// What the player needs to mend a device that would not open: the driver and its reason.
void PrintOpenFailure(const PlatAudioFormat& got) {
    Con_Print("SDL audio could not open the sound device (driver %s): %s\n", got.driver ? got.driver : "none",
              got.error && got.error[0] ? got.error : "no reason given");
    Con_Print("SDL_AUDIODRIVER chooses another driver; -nosound plays without sound\n");
}

bool OpenRing() {
    bool any_format = COM_FindParam("-snoforceformat") != 0;
    PlatAudioRequest request = {
        .rate = DEFAULT_SPEED,
        .channels = 2,
        .bits = 16,
        .any_format = any_format,
        .primary = COM_FindParam("-primarysound") != 0,
        .push = false,
        .ring = device_ring,
        .ring_bytes = RING_BYTES,
    };
    memset(device_ring, 0, sizeof device_ring);
    PlatAudioFormat got{};
    if (!Audio()->open(&request, &got)) {
        if (PLAT_WINDOWS) {
            Con_Print("%s", got.failure ? got.failure : "DirectSound create failed\n");
            if (got.give_up) dma.gave_up = true;
            else Con_Print("DirectSound failed to init\n");
        } else {
            PrintOpenFailure(got);
        }
        return false;
    }
    DescribeRing(&dma.shm, got, device_ring);
    if (!dma.first_start_done) {
        if (!any_format) Con_Print("Set primary sound buffer format: %s\n", got.primary_format ? "yes" : "no");
        Con_Print(got.primary_buffer ? "Using primary sound buffer\n" : "Using secondary sound buffer\n");
        Con_Print("   %d channel(s)\n   %d bits/sample\n   %d bytes/sec\n", got.channels, got.bits,
                  got.rate * got.channels * got.bits / 8);
        if (PLAT_WINDOWS) Con_Print("DirectSound initialized\n");
        else Con_Print("SDL audio initialized (driver %s)\n", got.driver ? got.driver : "?");
        Con_DevPrint("Audio driver: %s\n", got.driver ? got.driver : "?");
    }
    dma.kind = OUTPUT_RING;
    dma.ring_worked = true;
    return true;
}

bool OpenQueue() {
    int rate = WAV_DEFAULT_SPEED;
    if (int i = COM_FindParam("-sndspeed"); i && i + 1 < param_count) {
        int asked = Str_ToInt(param_values[i + 1]);
        if (asked >= 8000 && asked <= 96000) rate = asked;
    }
    PlatAudioRequest request = {
        .rate = rate,
        .channels = 2,
        .bits = 16,
        .any_format = false,
        .primary = false,
        .push = true,
        .ring = nullptr,
        .ring_bytes = 0,
    };
    PlatAudioFormat got{};
    if (!Audio()->open(&request, &got)) {
        if (PLAT_WINDOWS) {
            Con_Print("%s", got.failure ? got.failure : "waveOutOpen failed\n");
            if (got.give_up) return false;
            Con_Print("Wave sound failed to init\n");
        } else {
            PrintOpenFailure(got);
        }
        return false;
    }
    memset(device_ring, 0, sizeof device_ring);
    DescribeRing(&dma.shm, got, device_ring);
    dma.snd_sent = 0;
    dma.snd_completed = 0;
    if (!dma.first_start_done) {
        if (PLAT_WINDOWS) Con_Print("Wave sound initialized\n");
        else Con_Print("SDL audio initialized, queued blocks (driver %s)\n", got.driver ? got.driver : "?");
        Con_DevPrint("Audio driver: %s\n", got.driver ? got.driver : "?");
    }
    dma.kind = OUTPUT_QUEUE;
    dma.queue_worked = true;
    return true;
}

}  // namespace

bool SNDDMA_Open() {
    bool first = !dma.first_start_done;
    dma.kind = OUTPUT_NONE;
    bool wavonly = COM_FindParam("-wavonly") != 0;
    bool ok = false;
    if (!wavonly && (first || dma.ring_worked)) ok = OpenRing();
    if (!ok && !dma.gave_up && (first || dma.queue_worked)) ok = OpenQueue();
    dma.first_start_done = true;
    if (!ok) return false;
    snd.shm = &dma.shm;
    return true;
}

void SNDDMA_Reset() {
    if (dma.kind == OUTPUT_RING || dma.kind == OUTPUT_QUEUE) Audio()->close();
    dma = DmaState{};
}

bool SNDDMA_FakeOpen() {
    // The ring lives for the whole run: it is made once, below the host's mark.
    if (!dma.fake_shm) {
        dma.fake_shm = static_cast<DmaBuffer*>(Hunk_AllocName(static_cast<int>(sizeof(DmaBuffer)), "shm"));
        dma.fake_buffer = static_cast<uint8_t*>(Hunk_AllocName(RING_BYTES, "shmbuf"));
    }
    DmaBuffer* shm = dma.fake_shm;
    shm->channels = 2;
    shm->samplebits = 16;
    shm->speed = DEFAULT_SPEED;
    shm->samples = 32768;
    shm->samplepos = 0;
    shm->submission_chunk = 1;
    shm->buffer = dma.fake_buffer;
    shm->gamealive = 1;
    memset(dma.fake_buffer, 0, RING_BYTES);
    dma.kind = OUTPUT_FAKE;
    snd.shm = shm;
    return true;
}

int SNDDMA_Position() {
    DmaBuffer* shm = snd.shm;
    if (!shm) return 0;
    int bytes_per_sample = shm->samplebits / 8;
    switch (dma.kind) {
    case OUTPUT_RING: {
        uint32_t offset = Audio()->read_offset();
        shm->samplepos = static_cast<int>((offset / static_cast<uint32_t>(bytes_per_sample)) &
                                          static_cast<uint32_t>(shm->samples - 1));
        break;
    }
    case OUTPUT_QUEUE:
        shm->samplepos = (dma.snd_completed * WAV_BUFFER_SIZE / bytes_per_sample) & (shm->samples - 1);
        break;
    case OUTPUT_FAKE:
        // Nothing plays the fake ring: the position is what the tests set.
        break;
    case OUTPUT_NONE:
        shm->samplepos = 0;
        break;
    }
    return shm->samplepos;
}

void SNDDMA_Submit() {
    if (dma.kind != OUTPUT_QUEUE) return;
    // A block is done once the device has taken every byte up to its end.
    int queued = Audio()->queued_bytes();
    int64_t consumed = static_cast<int64_t>(dma.snd_sent) * WAV_BUFFER_SIZE - queued;
    while (dma.snd_completed < dma.snd_sent &&
           consumed >= static_cast<int64_t>(dma.snd_completed + 1) * WAV_BUFFER_SIZE) {
        ++dma.snd_completed;
    }
    if (dma.snd_completed == dma.snd_sent) Con_DevPrint("Sound overrun\n");

    int limit = WAV_MAX_QUEUED;
    int shift = snd.shm->samplebits == 16 ? 1 : 0;
    while (((dma.snd_sent - dma.snd_completed) >> shift) < limit) {
        const uint8_t* block = device_ring + (dma.snd_sent & (WAV_BUFFERS - 1)) * WAV_BUFFER_SIZE;
        if (!Audio()->queue(block, WAV_BUFFER_SIZE)) {
            Con_Print("Failed to write block to device\n");
            S_CloseSystem();
            return;
        }
        ++dma.snd_sent;
    }
}

void SNDDMA_Close() {
    if (dma.kind == OUTPUT_RING || dma.kind == OUTPUT_QUEUE) Audio()->close();
    dma.kind = OUTPUT_NONE;
}

void SNDDMA_Lock() {
    if (dma.kind == OUTPUT_RING) Audio()->lock();
}

void SNDDMA_Unlock() {
    if (dma.kind == OUTPUT_RING) Audio()->unlock();
}

void SNDDMA_Pause(bool paused) {
    if (dma.kind != OUTPUT_RING && dma.kind != OUTPUT_QUEUE) return;
    Audio()->pause(paused);
    if (dma.kind == OUTPUT_QUEUE && paused) {
        // The queue was dropped: what was sent counts as played.
        dma.snd_completed = dma.snd_sent;
    }
}

void SNDDMA_CheckRunning() {
    if (dma.kind == OUTPUT_RING) Audio()->restart_if_stopped();
}

// Test seam: moves the fake ring's play position (in sample values).
void SNDDMA_SetFakePosition(int samplepos) {
    if (dma.kind == OUTPUT_FAKE && snd.shm) snd.shm->samplepos = samplepos & (snd.shm->samples - 1);
}
