// Windows audio for the sound system. Ring mode is DirectSound (dsound.dll,
// loaded at run time): a looping buffer the size of the mixer's ring, kept a
// copy of the ring just ahead of the play cursor by a feeder thread, which also
// counts the bytes played. Push mode is the waveform output: 64 blocks of 1024
// bytes, each with its header, sent in turn.
#include "platform/platform.h"

#include <windows.h>

#include <mmsystem.h>
#include <dsound.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// With the block size this fixes the push queue at 64 * 1024 = 65536 bytes; Win32AudioQueue
// refuses another block once that much is waiting.
constexpr int WAVE_BLOCKS = 64;
constexpr int WAVE_BLOCK_BYTES = 1024;
// At 22050 Hz, 16-bit stereo, 5 ms of sound is about 441 bytes, while 16384 bytes last about 186
// ms. Successive passes therefore overlap, so a late pass does not run dry and samples rewritten
// ahead of the cursor are copied again.
constexpr DWORD FEED_AHEAD = 16384;  // bytes past the write cursor copied on each pass
constexpr int FEED_MS = 5;

constexpr const char* IN_USE_TEXT =
    "The sound hardware is in use by another app.\n\nSelect Retry to try to start sound again or Cancel to run Vrenk with no sound.";

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// FeedOnce runs both on the feeder thread and on the thread that asks for the play position, so
// the cursor, the pause flag and the copy are handled under `lock`. Fields set while opening are
// written before the feeder starts, and the feeder is joined before the buffer is released.
struct DirectSoundState {
    HMODULE library;
    LPDIRECTSOUND ds;
    LPDIRECTSOUNDBUFFER primary;
    LPDIRECTSOUNDBUFFER buffer;   // what plays: the secondary buffer, or the primary itself
    // Borrowed from the request, not copied: the caller must keep this memory alive until close,
    // because the feeder reads it on each pass.
    const uint8_t* ring;
    DWORD size;                   // bytes of the ring and of the buffer
    DWORD last_play;              // play cursor at the last count
    std::atomic<uint32_t> played; // bytes played since open
    std::recursive_mutex lock;    // held by the feeder and around the mixer's writes
    std::thread feeder;
    std::atomic<bool> stop;
    bool paused;
};

// Static storage starts as zeros, so the first close or open finds null pointers and no library.
DirectSoundState dsound;

// The driver reads headers and blocks in place while they are queued, so both live here for the
// whole program and a block may be refilled only after its header is marked WHDR_DONE.
struct WaveState {
    HWAVEOUT device;
    WAVEHDR headers[WAVE_BLOCKS];
    uint8_t blocks[WAVE_BLOCKS][WAVE_BLOCK_BYTES];
    // Blocks accepted since open; the remainder by 64 is the next slot, so block 64 reuses slot 0.
    int sent;
};

WaveState wave;
enum AudioKind { AUDIO_NONE, AUDIO_DSOUND, AUDIO_WAVE };
// Set only after an open succeeds, so after a failed open the other operations do nothing.
AudioKind kind = AUDIO_NONE;

// The device is taken: ask whether to try again. Without boxes, the answer is no.
bool AskRetry() {
    // Only the exact text "0" turns the box off; an unset variable or another value still shows
    // it.
    if (getenv("VRENK_MSGBOX") && strcmp(getenv("VRENK_MSGBOX"), "0") == 0) return false;
    return MessageBoxA(nullptr, IN_USE_TEXT, "Sound not available", MB_RETRYCANCEL | MB_SETFOREGROUND | MB_ICONEXCLAMATION) ==
           IDRETRY;
}

WAVEFORMATEX FormatOf(int rate, int channels, int bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    // Bytes per frame across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4. It is set
    // before the byte rate, which multiplies by it: 22050 * 4 = 88200.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// ---- DirectSound ----

// Counts what was played since the last pass and copies the ring into the
// buffer from the write cursor on.
void FeedOnce() {
    // The mutex is recursive because Win32AudioReadOffset calls this too, possibly on a thread
    // that already took Win32AudioLock; a plain mutex would deadlock there.
    std::lock_guard<std::recursive_mutex> g(dsound.lock);
    if (!dsound.buffer || dsound.paused) return;
    DWORD play = 0, write = 0;
    if (FAILED(dsound.buffer->GetCurrentPosition(&play, &write))) return;
    // Adding the size before subtracting keeps the unsigned difference right when the cursor
    // wraps: with size 65536, last 65000 and play 400 the result is 936. Whole laps cannot be
    // seen, so passes must come less than one buffer's playing time apart.
    DWORD moved = (play + dsound.size - dsound.last_play) % dsound.size;
    dsound.last_play = play;
    dsound.played.fetch_add(moved, std::memory_order_release);
    void* p1;
    void* p2;
    DWORD n1, n2;
    HRESULT hr = dsound.buffer->Lock(write, FEED_AHEAD, &p1, &n1, &p2, &n2, 0);
    // A lost buffer has no memory to lock until it is restored. One retry is made; if that fails
    // too, this pass copies nothing and the next one tries again.
    if (hr == DSERR_BUFFERLOST) {
        dsound.buffer->Restore();
        hr = dsound.buffer->Lock(write, FEED_AHEAD, &p1, &n1, &p2, &n2, 0);
    }
    if (FAILED(hr)) return;
    // Ring and buffer have the same size and the same offsets, so a byte goes to the place it came
    // from. With size 65536 and write at 60000, the first part is 5536 bytes up to the end and the
    // second is 10848 bytes from offset 0.
    memcpy(p1, dsound.ring + write, n1);
    if (p2) memcpy(p2, dsound.ring, n2);
    dsound.buffer->Unlock(p1, n1, p2, n2);
}

void Feeder() {
    while (!dsound.stop.load(std::memory_order_acquire)) {
        FeedOnce();
        Sleep(FEED_MS);
    }
}

// Also cleans up after an open that failed partway, hence the test of each pointer. The library
// stays loaded for the next open.
void CloseDirectSound() {
    // The thread must end before the buffer goes, since it may be inside FeedOnce. Do not call
    // this while holding the lock: the feeder would wait for it and the join would never return.
    if (dsound.feeder.joinable()) {
        dsound.stop.store(true);
        dsound.feeder.join();
    }
    if (dsound.buffer) {
        dsound.buffer->Stop();
        // In primary mode both pointers name one object holding one reference, which the next
        // release drops.
        if (dsound.buffer != dsound.primary) dsound.buffer->Release();
    }
    if (dsound.primary) dsound.primary->Release();
    if (dsound.ds) {
        dsound.ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL);
        dsound.ds->Release();
    }
    dsound.buffer = dsound.primary = nullptr;
    dsound.ds = nullptr;
}

// Each failing step leaves a message in `failure` and nothing open. The feeder is started last, so
// the failure paths above it have no thread to stop.
bool OpenDirectSound(const PlatAudioRequest* request, PlatAudioFormat* obtained) {
    if (!dsound.library) dsound.library = LoadLibraryA("dsound.dll");
    if (!dsound.library) {
        obtained->failure = "Couldn't load dsound.dll\n";
        return false;
    }
    auto create = reinterpret_cast<DirectSoundCreateFn>(reinterpret_cast<void*>(GetProcAddress(dsound.library, "DirectSoundCreate")));
    if (!create) {
        obtained->failure = "Couldn't get DS proc addr\n";
        return false;
    }
    for (;;) {
        HRESULT hr = create(nullptr, &dsound.ds, nullptr);
        if (SUCCEEDED(hr)) break;
        dsound.ds = nullptr;
        // Only a device in use is worth another try; other errors end the loop at once.
        if (hr != DSERR_ALLOCATED) {
            obtained->failure = "DirectSound create failed\n";
            return false;
        }
        if (!AskRetry()) {
            obtained->failure = "DirectSoundCreate failure\n  hardware already in use\n";
            // Set only when the retry was declined, which tells this case apart from an ordinary
            // failure.
            obtained->give_up = true;
            return false;
        }
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    if (FAILED(dsound.ds->GetCaps(&caps))) {
        obtained->failure = "Couldn't get DS caps\n";
        CloseDirectSound();
        return false;
    }
    // This flag means the device has no DirectSound driver of its own and is emulated over the
    // waveform functions, so it is turned down here.
    if (caps.dwFlags & DSCAPS_EMULDRIVER) {
        obtained->failure = "No DirectSound driver installed\n";
        CloseDirectSound();
        return false;
    }
    // The cooperative level must be tied to a window, and the desktop stands in when none is in
    // the foreground.
    HWND window = GetForegroundWindow();
    if (!window) window = GetDesktopWindow();
    if (FAILED(dsound.ds->SetCooperativeLevel(window, DSSCL_EXCLUSIVE))) {
        obtained->failure = "Set coop level failed\n";
        CloseDirectSound();
        return false;
    }
    WAVEFORMATEX format = FormatOf(request->rate, request->channels, request->bits);
    // Setting the primary buffer's format needs a cooperative level above normal, so it comes
    // after the call above. Failure here is not fatal: the secondary buffer below is used instead.
    if (!request->any_format) {
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (SUCCEEDED(dsound.ds->CreateSoundBuffer(&desc, &dsound.primary, nullptr)))
            obtained->primary_format = SUCCEEDED(dsound.primary->SetFormat(&format));
    }
    dsound.size = static_cast<DWORD>(request->ring_bytes);
    if (obtained->primary_format && request->primary &&
        SUCCEEDED(dsound.ds->SetCooperativeLevel(window, DSSCL_WRITEPRIMARY))) {
        DSBCAPS bcaps = {};
        bcaps.dwSize = sizeof bcaps;
        // The primary buffer has the device's own size; the ring must match it.
        if (SUCCEEDED(dsound.primary->GetCaps(&bcaps)) && bcaps.dwBufferBytes == dsound.size) {
            dsound.buffer = dsound.primary;
            obtained->primary_buffer = true;
        }
    }
    if (!dsound.buffer) {
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        // GETCURRENTPOSITION2 asks for an accurate play cursor, on which the byte count rests;
        // GLOBALFOCUS keeps the sound audible when another program has the focus.
        desc.dwFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = dsound.size;
        desc.lpwfxFormat = &format;
        if (FAILED(dsound.ds->CreateSoundBuffer(&desc, &dsound.buffer, nullptr))) {
            dsound.buffer = nullptr;
            obtained->failure = "DS:CreateSoundBuffer Failed";
            CloseDirectSound();
            return false;
        }
    }
    void* p1;
    DWORD n1;
    // A lock from offset 0 over the full size cannot wrap, so no second part is asked for.
    if (FAILED(dsound.buffer->Lock(0, dsound.size, &p1, &n1, nullptr, nullptr, 0))) {
        obtained->failure = "SNDDMA_InitDirect: DS::Lock Sound Buffer Failed\n";
        CloseDirectSound();
        return false;
    }
    // 8-bit PCM is unsigned with its midpoint at 0x80, while 16-bit PCM is signed and silent at 0.
    memset(p1, request->bits == 8 ? 0x80 : 0, n1);
    dsound.buffer->Unlock(p1, n1, nullptr, 0);
    DWORD write = 0;
    // Counting starts from where the cursor really is, so the first pass adds only what played
    // after this point.
    dsound.buffer->GetCurrentPosition(&dsound.last_play, &write);
    dsound.ring = request->ring;
    dsound.played.store(0);
    dsound.paused = false;
    dsound.stop.store(false);
    if (FAILED(dsound.buffer->Play(0, 0, DSBPLAY_LOOPING))) {
        obtained->failure = "DirectSound create failed\n";
        CloseDirectSound();
        return false;
    }
    dsound.feeder = std::thread(Feeder);
    obtained->rate = request->rate;
    obtained->channels = request->channels;
    obtained->bits = request->bits;
    obtained->driver = "DirectSound";
    return true;
}

// ---- the waveform output ----

void CloseWave() {
    if (!wave.device) return;
    // Takes back the blocks still queued and marks them done; a header cannot be unprepared while
    // the driver holds it.
    waveOutReset(wave.device);
    for (WAVEHDR& h : wave.headers) {
        // When preparing failed partway, the later headers lack this flag and are passed over.
        if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave.device, &h, sizeof h);
    }
    waveOutClose(wave.device);
    wave.device = nullptr;
}

bool OpenWave(const PlatAudioRequest* request, PlatAudioFormat* obtained) {
    WAVEFORMATEX format = FormatOf(request->rate, request->channels, request->bits);
    for (;;) {
        // With no callback, the end of a block is learned by polling its WHDR_DONE flag.
        MMRESULT r = waveOutOpen(&wave.device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) break;
        wave.device = nullptr;
        if (r != MMSYSERR_ALLOCATED) {
            obtained->failure = "waveOutOpen failed\n";
            return false;
        }
        if (!AskRetry()) {
            obtained->failure = "waveOutOpen failure;\n  hardware already in use\n";
            obtained->give_up = true;
            return false;
        }
    }
    for (int i = 0; i < WAVE_BLOCKS; ++i) {
        WAVEHDR& h = wave.headers[i];
        // The flags must be zero before a header is prepared, so what an earlier open left is
        // wiped.
        h = {};
        h.lpData = reinterpret_cast<LPSTR>(wave.blocks[i]);
        h.dwBufferLength = WAVE_BLOCK_BYTES;
        if (waveOutPrepareHeader(wave.device, &h, sizeof h) != MMSYSERR_NOERROR) {
            obtained->failure = "Sound: failed to prepare wave headers\n";
            CloseWave();
            return false;
        }
        // Without this mark the first Win32AudioQueue would take an unused slot for a queued one
        // and refuse it.
        h.dwFlags |= WHDR_DONE;  // free to send
    }
    wave.sent = 0;
    obtained->rate = request->rate;
    obtained->channels = request->channels;
    obtained->bits = request->bits;
    obtained->driver = "waveOut";
    return true;
}

// ---- the operations ----

void Win32AudioClose() {
    if (kind == AUDIO_DSOUND) CloseDirectSound();
    if (kind == AUDIO_WAVE) CloseWave();
    kind = AUDIO_NONE;
}

bool Win32AudioOpen(const PlatAudioRequest* request, PlatAudioFormat* obtained) {
    Win32AudioClose();
    if (request->push) {
        if (!OpenWave(request, obtained)) return false;
        kind = AUDIO_WAVE;
        return true;
    }
    // The size must be a power of two, which x & (x - 1) == 0 tests: 65536 passes, 48000 does not.
    // The 32-bit played count then stays in step with the ring when it overflows, as 2^32 is a
    // multiple of the size. A refusal here sets no failure text.
    if (!request->ring || request->ring_bytes <= 0 || (request->ring_bytes & (request->ring_bytes - 1)) != 0) return false;
    if (!OpenDirectSound(request, obtained)) return false;
    kind = AUDIO_DSOUND;
    return true;
}

// Returns the running total of bytes played since open, wrapping at 2^32, not a position inside
// the ring.
uint32_t Win32AudioReadOffset() {
    if (kind != AUDIO_DSOUND) return 0;
    FeedOnce();  // the count is as fresh as the caller's question
    return dsound.played.load(std::memory_order_acquire);
}

// Holds off the feeder's copy while the ring is written. Calls may nest on one thread, but each
// needs its own unlock, and the device must not be opened or closed in between.
void Win32AudioLock() {
    if (kind == AUDIO_DSOUND) dsound.lock.lock();
}

void Win32AudioUnlock() {
    if (kind == AUDIO_DSOUND) dsound.lock.unlock();
}

void Win32AudioPause(bool paused) {
    if (kind == AUDIO_DSOUND) {
        std::lock_guard<std::recursive_mutex> g(dsound.lock);
        dsound.paused = paused;
        if (paused) dsound.buffer->Stop();
        else {
            DWORD write;
            // Takes the cursor afresh so that a change of position during the pause is not counted
            // as played.
            dsound.buffer->GetCurrentPosition(&dsound.last_play, &write);
            dsound.buffer->Play(0, 0, DSBPLAY_LOOPING);
        }
    } else if (kind == AUDIO_WAVE) {
        if (paused) waveOutReset(wave.device);  // the queue is dropped; the headers come back done
    }
}

bool Win32AudioRestart() {
    if (kind != AUDIO_DSOUND) return false;
    std::lock_guard<std::recursive_mutex> g(dsound.lock);
    DWORD status = 0;
    // A deliberate pause also leaves the buffer stopped, and must not be undone here.
    if (dsound.paused || FAILED(dsound.buffer->GetStatus(&status))) return false;
    if (status & DSBSTATUS_BUFFERLOST) dsound.buffer->Restore();
    if (status & DSBSTATUS_PLAYING) return false;
    dsound.buffer->Play(0, 0, DSBPLAY_LOOPING);
    return true;
}

bool Win32AudioQueue(const void* data, int bytes) {
    if (kind != AUDIO_WAVE || bytes != WAVE_BLOCK_BYTES) return false;
    // Slots are filled in turn and played in that order, so this one holds the oldest block; if it
    // is still queued, no later slot can be free either.
    WAVEHDR& h = wave.headers[wave.sent % WAVE_BLOCKS];
    if (!(h.dwFlags & WHDR_DONE)) return false;  // all 64 blocks are still queued
    memcpy(h.lpData, data, WAVE_BLOCK_BYTES);
    // Cleared before the write, because the driver sets it again when the block ends; clearing it
    // afterwards could wipe that mark and block the slot for good.
    h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (waveOutWrite(wave.device, &h, sizeof h) != MMSYSERR_NOERROR) {
        // The driver did not take the block and will not mark it, so the slot is freed by hand;
        // `sent` stays, and the next call uses the same slot.
        h.dwFlags |= WHDR_DONE;
        return false;
    }
    ++wave.sent;
    return true;
}

int Win32AudioQueued() {
    if (kind != AUDIO_WAVE) return 0;
    int queued = 0;
    for (const WAVEHDR& h : wave.headers) {
        // A block counts in full until it has finished, so three waiting blocks give 3072 even
        // when the first is nearly played out.
        if (!(h.dwFlags & WHDR_DONE)) queued += WAVE_BLOCK_BYTES;
    }
    return queued;
}

}  // namespace

const PlatformAudio plat_win32_audio = {
    .open = Win32AudioOpen,
    .close = Win32AudioClose,
    .read_offset = Win32AudioReadOffset,
    .lock = Win32AudioLock,
    .unlock = Win32AudioUnlock,
    .pause = Win32AudioPause,
    .restart_if_stopped = Win32AudioRestart,
    .queue = Win32AudioQueue,
    .queued_bytes = Win32AudioQueued,
};
