// Sample loading: WAV files read chunk by chunk (every length and offset checked
// against the file before use), resampled to the output rate as signed 8- or
// 16-bit mono into a block of the data cache named after the effect.
#include "sound/snd_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_WAV_RATE = 192000;  // above this the file is taken as damaged

// A walk over the RIFF chunks of one file.
struct ChunkWalk {
    const uint8_t* data;
    int length;
    int search_start;  // where each search begins
};

int ReadShort(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
int ReadLong(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Finds the chunk `id` from `from` on; its offset and the length of its data
// (cut to what the file holds), or -1. A negative length or a chunk header past
// the end ends the walk.
int FindChunk(const ChunkWalk& w, int from, const char* id, int* chunk_length) {
    int at = from;
    while (at >= 0 && at <= w.length - 8) {
        int len = ReadLong(w.data + at + 4);
        if (len < 0) return -1;
        if (!memcmp(w.data + at, id, 4)) {
            *chunk_length = len;
            return at;
        }
        // Chunk data is padded to an even length.
        int64_t next = static_cast<int64_t>(at) + 8 + ((static_cast<int64_t>(len) + 1) & ~1LL);
        if (next > w.length) return -1;
        at = static_cast<int>(next);
    }
    return -1;
}

}  // namespace

// ============================================================================
// WAV files
// ============================================================================

WaveInfo WAV_ReadInfo(const char* name, const uint8_t* wav, int wavlength) {
    WaveInfo info{};
    info.loopstart = -1;
    if (!wav || wavlength < 12) {
        Con_Print("Missing RIFF/WAVE chunks\n");
        return info;
    }
    ChunkWalk w = {wav, wavlength, 0};
    int len = 0;
    int riff = FindChunk(w, 0, "RIFF", &len);
    if (riff < 0 || riff + 12 > wavlength || memcmp(wav + riff + 8, "WAVE", 4)) {
        Con_Print("Missing RIFF/WAVE chunks\n");
        return info;
    }
    w.search_start = riff + 12;

    int fmt = FindChunk(w, w.search_start, "fmt ", &len);
    if (fmt < 0) {
        Con_Print("Missing fmt chunk\n");
        return info;
    }
    // The fields read here are the 16 bytes every PCM format chunk has.
    if (len < 16 || fmt + 8 + 16 > wavlength) {
        Con_Print("%s: format chunk too short\n", name);
        return info;
    }
    const uint8_t* f = wav + fmt + 8;
    if (ReadShort(f) != 1) {
        Con_Print("Microsoft PCM format only\n");
        return info;
    }
    int channels = ReadShort(f + 2);
    int rate = ReadLong(f + 4);
    int bits = ReadShort(f + 14);
    if (channels < 1) {
        Con_Print("%s: %i channels\n", name, channels);
        return info;
    }
    if (bits != 8 && bits != 16) {
        Con_Print("%s: %i-bit samples are not supported\n", name, bits);
        return info;
    }
    if (rate <= 0 || rate > MAX_WAV_RATE) {
        Con_Print("%s: bad sample rate %i\n", name, rate);
        return info;
    }

    int loopstart = -1;
    int64_t loopend = -1;  // frames up to the loop end, when the file names one
    int cue = FindChunk(w, w.search_start, "cue ", &len);
    if (cue >= 0) {
        // The loop start is the sample offset of the first cue point.
        if (len < 28 || cue + 36 > wavlength) {
            Con_Print("%s: cue chunk too short\n", name);
            return info;
        }
        loopstart = ReadLong(wav + cue + 32);
        if (loopstart < 0) {
            Con_Print("%s: bad loop start %i\n", name, loopstart);
            return info;
        }
        // A labelled text chunk ("mark") after it gives the loop's length.
        int list = FindChunk(w, cue, "LIST", &len);
        if (list >= 0 && len >= 24 && list + 32 <= wavlength && !memcmp(wav + list + 28, "mark", 4)) {
            int looplength = ReadLong(wav + list + 24);
            if (looplength < 0) {
                Con_Print("%s: bad loop length\n", name);
                return info;
            }
            loopend = static_cast<int64_t>(loopstart) + looplength;
        }
    }

    int data = FindChunk(w, w.search_start, "data", &len);
    if (data < 0) {
        Con_Print("Missing data chunk\n");
        return info;
    }
    if (static_cast<int64_t>(data) + 8 + len > wavlength) {
        Con_Print("%s: data chunk runs past the end of the file\n", name);
        return info;
    }
    int width = bits / 8;
    int samples = len / width / (channels > 0 ? channels : 1);
    if (loopend >= 0) {
        if (samples < loopend) {
            Con_Print("Sound %s has a bad loop length\n", name);
            return info;
        }
        samples = static_cast<int>(loopend);
    }
    if (loopstart >= 0 && loopstart >= samples) {
        Con_Print("%s: loop start %i is past the last sample\n", name, loopstart);
        return info;
    }

    info.rate = rate;
    info.width = width;
    info.channels = channels;
    info.loopstart = loopstart;
    info.samples = samples;
    info.dataofs = data + 8;
    return info;
}

// ============================================================================
// Resampling and the cache
// ============================================================================

void S_ResampleSample(Sfx*, SampleCache* sc, int inrate, int inwidth, const uint8_t* data) {
    int outrate = snd.shm->speed;
    double stepscale = static_cast<double>(inrate) / outrate;
    int outcount = static_cast<int>(sc->length / stepscale);
    sc->length = outcount;
    if (sc->loopstart != -1) sc->loopstart = static_cast<int>(sc->loopstart / stepscale);
    // The loop restarts inside the sample, however the division rounded.
    if (sc->loopstart >= sc->length) sc->loopstart = sc->length > 0 ? sc->length - 1 : -1;
    sc->speed = outrate;
    sc->width = snd_loadas8bit.value != 0 ? 1 : inwidth;
    sc->stereo = 0;

    if (stepscale == 1.0 && inwidth == 1 && sc->width == 1) {
        auto* out = reinterpret_cast<int8_t*>(SC_Data(sc));
        for (int i = 0; i < outcount; ++i) out[i] = static_cast<int8_t>(data[i] - 128);
        return;
    }
    // 24.8 fixed point steps through the input, held in 64 bits for long files.
    int64_t fracstep = static_cast<int64_t>(stepscale * 256);
    int64_t samplefrac = 0;
    for (int i = 0; i < outcount; ++i) {
        int64_t srcsample = samplefrac >> 8;
        samplefrac += fracstep;
        int sample;
        if (inwidth == 2) sample = ReadShort(data + srcsample * 2);
        else sample = (static_cast<int>(data[srcsample]) - 128) << 8;
        if (sc->width == 2) {
            reinterpret_cast<int16_t*>(SC_Data(sc))[i] = static_cast<int16_t>(sample);
        } else {
            reinterpret_cast<int8_t*>(SC_Data(sc))[i] = static_cast<int8_t>(sample >> 8);
        }
    }
}

SampleCache* S_LoadSample(Sfx* s) {
    if (!s) return nullptr;
    if (auto* sc = static_cast<SampleCache*>(Cache_Get(&s->cache))) return sc;
    if (!snd.shm) return nullptr;

    char namebuffer[MAX_OSPATH];
    // A name from a server or a demo may not leave the game's folders.
    if (snprintf(namebuffer, sizeof namebuffer, "sound/%s", s->name) >= static_cast<int>(sizeof namebuffer) ||
        !FS_CheckName(namebuffer, false)) {
        Con_Print("Couldn't load %s\n", namebuffer);
        return nullptr;
    }
    uint8_t stackbuf[1024];
    const uint8_t* data = FS_LoadToBuffer(namebuffer, stackbuf, sizeof stackbuf);
    if (!data) {
        Con_Print("Couldn't load %s\n", namebuffer);
        return nullptr;
    }
    int length = fs_filesize;
    WaveInfo info = WAV_ReadInfo(s->name, data, length);
    if (info.rate == 0) return nullptr;  // refused, and the reader said why
    if (info.channels != 1) {
        Con_Print("%s is a stereo sample\n", s->name);
        return nullptr;
    }
    double stepscale = static_cast<double>(info.rate) / snd.shm->speed;
    int64_t frames = static_cast<int64_t>(info.samples / stepscale);
    int width = snd_loadas8bit.value != 0 ? 1 : info.width;
    int64_t size = frames * width;
    if (size > 0x10000000) {
        Con_Print("%s is too long\n", s->name);
        return nullptr;
    }
    auto* sc = static_cast<SampleCache*>(
        Cache_Alloc(&s->cache, static_cast<int>(sizeof(SampleCache) + size), s->name));
    if (!sc) {
        return nullptr;
    }
    sc->length = info.samples;
    sc->loopstart = info.loopstart;
    sc->speed = info.rate;
    sc->width = info.width;
    sc->stereo = info.channels - 1;
    S_ResampleSample(s, sc, info.rate, info.width, data + info.dataofs);
    return sc;
}

// The table of 8-bit sample values times the 32 volume steps.
void SND_BuildVolumeTable() {
    for (int v = 0; v < 32; ++v) {
        for (int b = 0; b < 256; ++b) snd.volume_table[v][b] = static_cast<int8_t>(b) * v * 8;
    }
}
