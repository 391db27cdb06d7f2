// The mixer: paints the audible channels into the stereo paint buffer in blocks
// of at most 2048 frames (8-bit samples through the volume table, 16-bit ones
// by multiplication), adds the music, and writes the block scaled by the master
// volume and clipped into the output ring. Nothing here allocates.
#include "sound/snd_local.h"

#include "console/console.h"

#include <cstring>

namespace {

// The volume table has 32 rows, so volumes are capped at 255 and shifted: 255 >> 3 picks row 31.
// Each row holds sample * v * 8, so a sample of 100 adds 24800, already near 16-bit scale.
void PaintChannelFrom8(Channel* ch, const SampleCache* sc, int count, int offset) {
    int leftvol = ch->leftvol > 255 ? 255 : ch->leftvol;
    int rightvol = ch->rightvol > 255 ? 255 : ch->rightvol;
    const int* lscale = snd.volume_table[leftvol >> 3];
    const int* rscale = snd.volume_table[rightvol >> 3];
    const uint8_t* sfx = SC_Data(sc) + ch->pos;
    PaintPair* out = snd.paintbuffer + offset;
    for (int i = 0; i < count; ++i) {
        // The raw byte is only an index; the table was built by reading it as signed, so 0xFF
        // fetches the entry for -1.
        uint8_t data = sfx[i];
        out[i].left += lscale[data];
        out[i].right += rscale[data];
    }
    // S_MixChannels relies on this advance and checks pos against the sample length before each
    // call.
    ch->pos += count;
}

// Volume 256 would be unity here: a sample of 10000 at volume 255 adds 9960.
void PaintChannelFrom16(Channel* ch, const SampleCache* sc, int count, int offset) {
    int leftvol = ch->leftvol;
    int rightvol = ch->rightvol;
    const auto* sfx = reinterpret_cast<const int16_t*>(SC_Data(sc)) + ch->pos;
    PaintPair* out = snd.paintbuffer + offset;
    for (int i = 0; i < count; ++i) {
        int data = sfx[i];
        out[i].left += (data * leftvol) >> 8;
        out[i].right += (data * rightvol) >> 8;
    }
    ch->pos += count;
}

// Paint sums are plain ints and may exceed 16 bits; without the clip, 40000 would wrap to -25536
// in the cast.
int Clip16(int v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return v;
}

void TransferStereo16(int endtime) {
    int snd_vol = static_cast<int>(snd_volume.value * 256);
    auto* out = reinterpret_cast<int16_t*>(snd.shm->buffer);
    int frame_mask = (snd.shm->samples >> 1) - 1;
    const PaintPair* in = snd.paintbuffer;
    const int* music = snd.musicbuffer;
    int lpaintedtime = snd.paintedtime;
    while (lpaintedtime < endtime) {
        // The mask works because the ring size is a power of two: with 16384 frames, painted time
        // 20000 lands on frame 3616.
        int lpos = lpaintedtime & frame_mask;
        int16_t* snd_out = out + (lpos << 1);
        // Each pass stops at the ring's end, so a block that crosses it is written in two runs.
        int count = (snd.shm->samples >> 1) - lpos;
        if (lpaintedtime + count > endtime) count = endtime - lpaintedtime;
        for (int i = 0; i < count; ++i) {
            snd_out[i * 2] = static_cast<int16_t>(Clip16(((in[i].left * snd_vol) >> 8) + music[i * 2]));
            snd_out[i * 2 + 1] = static_cast<int16_t>(Clip16(((in[i].right * snd_vol) >> 8) + music[i * 2 + 1]));
        }
        in += count;
        music += count * 2;
        lpaintedtime += count;
    }
}

}  // namespace

// Must run before paintedtime moves on: it gives both the block's length and its place in the
// ring.
void S_TransferPaintBuffer(int endtime) {
    int count = endtime - snd.paintedtime;
    // The music for the block, at full scale, beside the effects.
    memset(snd.musicbuffer, 0, static_cast<size_t>(count) * 2 * sizeof(int));
    CD_MixMusic(snd.musicbuffer, count, snd.shm->speed);

    SNDDMA_Lock();
    if (snd.shm->samplebits == 16 && snd.shm->channels == 2) {
        TransferStereo16(endtime);
        SNDDMA_Unlock();
        return;
    }
    // Any other ring: mono takes the left sums, 8-bit stores unsigned bytes.
    int total = count * snd.shm->channels;
    int out_mask = snd.shm->samples - 1;
    int out_idx = snd.paintedtime * snd.shm->channels & out_mask;
    // Stereo steps 1 through the left/right pairs; mono steps 2 and so skips the right values.
    int step = 3 - snd.shm->channels;
    int snd_vol = static_cast<int>(snd_volume.value * 256);
    const int* p = &snd.paintbuffer[0].left;
    const int* music = snd.musicbuffer;
    if (snd.shm->samplebits == 16) {
        auto* out = reinterpret_cast<int16_t*>(snd.shm->buffer);
        while (total--) {
            int val = Clip16(((*p * snd_vol) >> 8) + *music);
            p += step;
            music += step;
            out[out_idx] = static_cast<int16_t>(val);
            out_idx = (out_idx + 1) & out_mask;
        }
    } else {
        uint8_t* out = snd.shm->buffer;
        while (total--) {
            int val = Clip16(((*p * snd_vol) >> 8) + *music);
            p += step;
            music += step;
            // Maps the clipped range to unsigned bytes: -32768 gives 0, silence 128, 32767 gives
            // 255.
            out[out_idx] = static_cast<uint8_t>((val >> 8) + 128);
            out_idx = (out_idx + 1) & out_mask;
        }
    }
    SNDDMA_Unlock();
}

void S_MixChannels(int endtime) {
    while (snd.paintedtime < endtime) {
        int end = endtime;
        if (endtime - snd.paintedtime > PAINTBUFFER_SIZE) end = snd.paintedtime + PAINTBUFFER_SIZE;
        // Channels add into the buffer, so the previous block's sums must go first.
        memset(snd.paintbuffer, 0, static_cast<size_t>(end - snd.paintedtime) * sizeof(PaintPair));

        for (int i = 0; i < snd.total_channels; ++i) {
            Channel* ch = &snd.channels[i];
            // A silent channel is skipped with pos and end untouched. If end has passed once it is
            // audible again, it loops or is freed below.
            if (!ch->sfx || (!ch->leftvol && !ch->rightvol)) continue;
            SampleCache* sc = S_LoadSample(ch->sfx);
            if (!sc) continue;
            int ltime = snd.paintedtime;
            while (ltime < end) {
                int count = ch->end < end ? ch->end - ltime : end - ltime;
                if (count > 0) {
                    // Never past the samples, whatever the channel's end says.
                    if (ch->pos + count > sc->length) count = sc->length - ch->pos;
                    if (count <= 0) {
                        // No samples are left, so ending the channel now makes the test below loop
                        // or free it; otherwise ltime would never advance.
                        ch->end = ltime;
                    } else {
                        if (sc->width == 1) PaintChannelFrom8(ch, sc, count, ltime - snd.paintedtime);
                        else PaintChannelFrom16(ch, sc, count, ltime - snd.paintedtime);
                        ltime += count;
                    }
                }
                if (ltime >= ch->end) {
                    // A loop restarts at its loop start; anything else ends here.
                    if (sc->loopstart >= 0 && sc->loopstart < sc->length) {
                        ch->pos = sc->loopstart;
                        // The new end depends on the pos just set: length 1000 with loop start 200
                        // plays 800 more frames. A short loop can restart several times in one
                        // block.
                        ch->end = ltime + sc->length - ch->pos;
                    } else {
                        ch->sfx = nullptr;
                        break;
                    }
                }
            }
        }
        S_TransferPaintBuffer(end);
        snd.paintedtime = end;
    }
}

void S_UpdateMix() {
    if (!snd.started || snd.blocked || !snd.shm) return;

    // Where the device is, in frames played since the start.
    int fullsamples = snd.shm->samples / snd.shm->channels;
    int samplepos = SNDDMA_Position();
    // A position lower than the last one means the ring wrapped; one call counts at most one wrap.
    if (samplepos < snd.oldsamplepos) {
        ++snd.buffers;
        if (snd.paintedtime > 0x40000000) {
            // The frame counters are close to overflowing: start them again.
            snd.buffers = 0;
            snd.paintedtime = fullsamples;
            // Channel ends are in painted time, so they mean nothing once the counter restarts.
            S_StopAll(true);
        }
    }
    snd.oldsamplepos = samplepos;
    // For example, 3 wraps of a 16384-frame stereo ring at position 1000 give 49152 + 500 frames.
    snd.soundtime = snd.buffers * fullsamples + samplepos / snd.shm->channels;

    // If mixing fell behind the device, the frames already played are skipped.
    if (snd.paintedtime < snd.soundtime) snd.paintedtime = snd.soundtime;
    int endtime = snd.soundtime + static_cast<int>(snd_mixahead.value * snd.shm->speed);
    int samps = snd.shm->samples >> (snd.shm->channels - 1);
    // Mixing further ahead than one ring would overwrite frames not yet played.
    if (endtime - snd.soundtime > samps) endtime = snd.soundtime + samps;

    SNDDMA_CheckRunning();
    S_MixChannels(endtime);
    SNDDMA_Submit();
}

void S_ClearBuffer() {
    if (!snd.started || !snd.shm || !snd.shm->buffer) return;
    // 8-bit output is unsigned, so its silence is the midpoint 0x80, not zero.
    int clear = snd.shm->samplebits == 8 ? 0x80 : 0;
    SNDDMA_Lock();
    memset(snd.shm->buffer, clear, static_cast<size_t>(snd.shm->samples * snd.shm->samplebits / 8));
    SNDDMA_Unlock();
}
