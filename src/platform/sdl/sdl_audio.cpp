// SDL audio for the sound system: in ring mode a callback device that copies the
// mixer's ring to SDL as a sound card's DMA engine would (round and round,
// without clearing, counting the bytes it has read); in push mode a queue device
// fed block by block. The callback takes no lock of ours and allocates nothing.
#include "platform/platform.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

namespace {

struct SdlAudioState {
    SDL_AudioDeviceID device;     // 0 when closed
    bool subsystem_up;            // SDL_INIT_AUDIO was started here
    bool push;                    // queue device, no callback
    const uint8_t* ring;          // ring mode: what the callback reads
    uint32_t ring_mask;           // ring bytes - 1
    std::atomic<uint32_t> read_offset;  // bytes read since open; the callback's only write
};

SdlAudioState audio = {};

// Runs on SDL's audio thread: copies `len` bytes from the ring at the read
// offset, wrapping at its end.
void SDLCALL RingCallback(void*, Uint8* stream, int len) {
    uint32_t offset = audio.read_offset.load(std::memory_order_relaxed);
    uint32_t size = audio.ring_mask + 1;
    int done = 0;
    while (done < len) {
        uint32_t at = (offset + static_cast<uint32_t>(done)) & audio.ring_mask;
        int run = static_cast<int>(size - at);
        if (run > len - done) run = len - done;
        memcpy(stream + done, audio.ring + at, static_cast<size_t>(run));
        done += run;
    }
    audio.read_offset.store(offset + static_cast<uint32_t>(len), std::memory_order_release);
}

SDL_AudioFormat FormatFor(int bits) { return bits == 8 ? AUDIO_U8 : AUDIO_S16LSB; }

void SdlAudioClose() {
    if (audio.device) SDL_CloseAudioDevice(audio.device);
    audio.device = 0;
    if (audio.subsystem_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio.subsystem_up = false;
    audio.ring = nullptr;
}

bool SdlAudioOpen(const PlatAudioRequest* request, PlatAudioFormat* obtained) {
    SdlAudioClose();
    if (!request->push && (!request->ring || request->ring_bytes <= 0 ||
                           (request->ring_bytes & (request->ring_bytes - 1)) != 0))
        return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        obtained->error = SDL_GetError();
        return false;
    }
    audio.subsystem_up = true;

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = request->rate;
    want.format = FormatFor(request->bits);
    want.channels = static_cast<Uint8>(request->channels);
    // 512 frames (23 ms at 22050 Hz), well below the mixer's lead.
    want.samples = 512;
    audio.push = request->push;
    if (!request->push) {
        audio.ring = request->ring;
        audio.ring_mask = static_cast<uint32_t>(request->ring_bytes - 1);
        audio.read_offset.store(0);
        want.callback = RingCallback;
    }
    // The ring's format must stay one the mixer writes: 8 or 16 bits, 1 or 2
    // channels; with any_format SDL may change the rate and channel count.
    int allowed = request->any_format ? (SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE) : 0;
    SDL_AudioSpec have;
    audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed);
    if (!audio.device) {
        obtained->driver = SDL_GetCurrentAudioDriver();
        obtained->error = SDL_GetError();
        SdlAudioClose();
        return false;
    }
    if (have.channels != 1 && have.channels != 2) {
        obtained->error = "the device offers neither mono nor stereo";
        SdlAudioClose();
        return false;
    }
    obtained->rate = have.freq;
    obtained->channels = have.channels;
    obtained->bits = request->bits;
    obtained->driver = SDL_GetCurrentAudioDriver();
    obtained->primary_format = !request->any_format;  // SDL converts to the format asked for
    obtained->primary_buffer = false;
    SDL_PauseAudioDevice(audio.device, 0);
    return true;
}

uint32_t SdlAudioReadOffset() { return audio.read_offset.load(std::memory_order_acquire); }

void SdlAudioLock() {
    if (audio.device && !audio.push) SDL_LockAudioDevice(audio.device);
}

void SdlAudioUnlock() {
    if (audio.device && !audio.push) SDL_UnlockAudioDevice(audio.device);
}

void SdlAudioPause(bool paused) {
    if (!audio.device) return;
    SDL_PauseAudioDevice(audio.device, paused ? 1 : 0);
    if (paused && audio.push) SDL_ClearQueuedAudio(audio.device);
}

bool SdlAudioRestart() {
    if (!audio.device || SDL_GetAudioDeviceStatus(audio.device) != SDL_AUDIO_STOPPED) return false;
    SDL_PauseAudioDevice(audio.device, 0);
    return true;
}

bool SdlAudioQueue(const void* data, int bytes) {
    return audio.device && audio.push && SDL_QueueAudio(audio.device, data, static_cast<Uint32>(bytes)) == 0;
}

int SdlAudioQueued() {
    return audio.device && audio.push ? static_cast<int>(SDL_GetQueuedAudioSize(audio.device)) : 0;
}

}  // namespace

const PlatformAudio plat_sdl_audio = {
    .open = SdlAudioOpen,
    .close = SdlAudioClose,
    .read_offset = SdlAudioReadOffset,
    .lock = SdlAudioLock,
    .unlock = SdlAudioUnlock,
    .pause = SdlAudioPause,
    .restart_if_stopped = SdlAudioRestart,
    .queue = SdlAudioQueue,
    .queued_bytes = SdlAudioQueued,
};
