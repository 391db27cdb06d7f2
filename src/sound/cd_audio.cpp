// Music: a virtual CD whose tracks are the files music/track01 .. track99 (.ogg
// decoded with libvorbisfile, or .wav), found through the file system so packs
// and mods can supply them. The disc logic (remap, loop on completion, the
// bgmvolume switch, the cd command) works as on a drive; the track plays by
// streaming from its file into the mixer, after the master volume, and without
// an output device it is timed by the clock.
#include "sound/snd_local.h"

#include "console/console.h"
#include "sys/sys.h"

#if VRENK_HAVE_VORBIS
#include <vorbis/vorbisfile.h>
#endif

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_TRACKS = 100;          // remap entries; disc tracks 1..99
constexpr int STREAM_FRAMES = 4096;      // decoded frames held ahead of the resampler
constexpr int WAV_HEADER_SCAN = 1 << 20; // chunk headers are looked for in the first megabyte

// Error numbers of the virtual device, printed in the "(%i)" messages.
enum CdError { CDERR_NONE = 0, CDERR_OPEN = 1, CDERR_FORMAT = 2, CDERR_DECODE = 3 };

enum StreamKind { STREAM_NONE, STREAM_WAV, STREAM_OGG };

// One track being played from its file.
struct MusicStream {
    StreamKind kind;
    FILE* file;
    long base;                 // offset of the track's first byte in the file (packs)
    long length;               // bytes of the track's file
    long cursor;               // read position relative to base (Ogg callbacks)
    int rate;                  // source frames per second
    int channels;              // source channels
    int width;                 // WAV bytes per sample
    long data_start;           // WAV: offset of the samples relative to base
    long data_left;            // WAV: bytes of samples not yet read
    int64_t total_frames;      // the track's length in source frames
#if VRENK_HAVE_VORBIS
    OggVorbis_File vorbis;
#endif
    int16_t frames[STREAM_FRAMES * 2];  // decoded stereo frames
    int frame_count;           // frames held
    double pos;                // resampler position in `frames`
    bool ended;                // the decoder has nothing more
    bool failed;               // the decoder met damaged data
};

struct CdAudio {
    CdState s;
    bool door_open;            // ejected: no disc until `cd close`
    MusicStream stream;
    bool notify_pending;       // the track ended: a success notice waits for the frame
    bool failure_pending;      // the track could not be decoded
    double clock_played;       // seconds of the track timed by the clock (no output)
    double last_frame_time;    // real time at the last CDAudio_Frame
};

CdAudio cd;

// ---- files of the disc ----

// The file of disc track `track` and its kind; false when there is none.
bool TrackFile(int track, char* out, int size, StreamKind* kind) {
    snprintf(out, static_cast<size_t>(size), "music/track%02d.ogg", track);
    FILE* f = nullptr;
    int len = FS_OpenStream(out, &f);
    if (len >= 0 && f) {
        fclose(f);
        *kind = STREAM_OGG;
        return true;
    }
    snprintf(out, static_cast<size_t>(size), "music/track%02d.wav", track);
    len = FS_OpenStream(out, &f);
    if (len >= 0 && f) {
        fclose(f);
        *kind = STREAM_WAV;
        return true;
    }
    return false;
}

#if VRENK_HAVE_VORBIS
// ---- Ogg callbacks over the track's bytes inside its file ----

size_t OggRead(void* ptr, size_t size, size_t nmemb, void* source) {
    auto* m = static_cast<MusicStream*>(source);
    if (size == 0) return 0;
    long want = static_cast<long>(size * nmemb);
    if (want > m->length - m->cursor) want = m->length - m->cursor;
    if (want <= 0) return 0;
    if (fseek(m->file, m->base + m->cursor, SEEK_SET) != 0) return 0;
    size_t got = fread(ptr, 1, static_cast<size_t>(want), m->file);
    m->cursor += static_cast<long>(got);
    return got / size;
}

int OggSeek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MusicStream*>(source);
    int64_t to = offset;
    if (whence == SEEK_CUR) to += m->cursor;
    else if (whence == SEEK_END) to += m->length;
    if (to < 0 || to > m->length) return -1;
    m->cursor = static_cast<long>(to);
    return 0;
}

long OggTell(void* source) { return static_cast<MusicStream*>(source)->cursor; }
#endif

// ---- streams ----

void CloseStream(MusicStream* m) {
#if VRENK_HAVE_VORBIS
    if (m->kind == STREAM_OGG) ov_clear(&m->vorbis);
#endif
    if (m->file) fclose(m->file);
    m->kind = STREAM_NONE;
    m->file = nullptr;
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the format and the samples of a WAV track by its chunk headers.
bool OpenWav(MusicStream* m, const char* name) {
    uint8_t header[12];
    if (fseek(m->file, m->base, SEEK_SET) != 0 || fread(header, 1, 12, m->file) != 12 ||
        memcmp(header, "RIFF", 4) || memcmp(header + 8, "WAVE", 4)) {
        Con_Print("%s is not a WAV file\n", name);
        return false;
    }
    bool have_fmt = false;
    long at = 12;
    while (at + 8 <= m->length && at < WAV_HEADER_SCAN) {
        uint8_t chunk[8];
        if (fseek(m->file, m->base + at, SEEK_SET) != 0 || fread(chunk, 1, 8, m->file) != 8) break;
        uint32_t len = ReadU32(chunk + 4);
        if (!memcmp(chunk, "fmt ", 4)) {
            uint8_t f[16];
            if (len < 16 || fread(f, 1, 16, m->file) != 16) break;
            int tag = f[0] | (f[1] << 8);
            m->channels = f[2] | (f[3] << 8);
            m->rate = static_cast<int>(ReadU32(f + 4));
            int bits = f[14] | (f[15] << 8);
            if (tag != 1 || (bits != 8 && bits != 16) || m->channels < 1 || m->channels > 8 || m->rate < 1000 ||
                m->rate > 192000) {
                Con_Print("%s: only 8- or 16-bit PCM tracks can be played\n", name);
                return false;
            }
            m->width = bits / 8;
            have_fmt = true;
        } else if (!memcmp(chunk, "data", 4)) {
            if (!have_fmt) break;
            m->data_start = at + 8;
            long left = m->length - m->data_start;
            m->data_left = static_cast<long>(len) < left ? static_cast<long>(len) : left;
            m->total_frames = m->data_left / (m->width * m->channels);
            return true;
        }
        at += 8 + static_cast<long>((len + 1) & ~1u);
    }
    Con_Print("%s: no samples found\n", name);
    return false;
}

#if VRENK_HAVE_VORBIS
bool OpenOgg(MusicStream* m, const char* name) {
    ov_callbacks callbacks = {OggRead, OggSeek, nullptr, OggTell};
    m->cursor = 0;
    if (ov_open_callbacks(m, &m->vorbis, nullptr, 0, callbacks) != 0) {
        Con_Print("%s is not an Ogg Vorbis file\n", name);
        return false;
    }
    m->kind = STREAM_OGG;
    vorbis_info* info = ov_info(&m->vorbis, -1);
    if (!info || info->channels < 1 || info->rate < 1000 || info->rate > 192000) {
        Con_Print("%s: unsupported Ogg Vorbis stream\n", name);
        return false;
    }
    m->rate = static_cast<int>(info->rate);
    m->channels = info->channels;
    ogg_int64_t total = ov_pcm_total(&m->vorbis, -1);
    m->total_frames = total > 0 ? total : 0;
    return true;
}
#else
// A build without the Vorbis decoder plays WAV tracks only.
bool OpenOgg(MusicStream*, const char* name) {
    Con_Print("%s: this build plays WAV tracks only\n", name);
    return false;
}
#endif

bool OpenStream(MusicStream* m, int track) {
    CloseStream(m);
    char name[MAX_OSPATH];
    StreamKind kind;
    if (!TrackFile(track, name, sizeof name, &kind)) return false;
    FILE* f = nullptr;
    int len = FS_OpenStream(name, &f);
    if (len < 0 || !f) return false;
    *m = MusicStream{};
    m->file = f;
    m->base = ftell(f);
    m->length = len;
    bool ok = kind == STREAM_OGG ? OpenOgg(m, name) : OpenWav(m, name);
    if (kind == STREAM_WAV && ok) m->kind = STREAM_WAV;
    if (!ok) {
        CloseStream(m);
        return false;
    }
    return true;
}

// Decodes up to `room` frames into `out` (stereo); 0 at the end of the track.
int Decode(MusicStream* m, int16_t* out, int room) {
    if (m->kind == STREAM_WAV) {
        int frame_bytes = m->width * m->channels;
        uint8_t raw[4096];
        int frames = static_cast<int>(sizeof raw) / frame_bytes;
        if (frames > room) frames = room;
        long bytes = static_cast<long>(frames) * frame_bytes;
        if (bytes > m->data_left) bytes = m->data_left - m->data_left % frame_bytes;
        if (bytes <= 0) return 0;
        long from = m->data_start + (m->length - m->data_start - m->data_left);
        if (fseek(m->file, m->base + from, SEEK_SET) != 0) return 0;
        size_t got = fread(raw, 1, static_cast<size_t>(bytes), m->file);
        int n = static_cast<int>(got) / frame_bytes;
        m->data_left -= static_cast<long>(n) * frame_bytes;
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = raw + i * frame_bytes;
            int l, r;
            if (m->width == 2) {
                l = static_cast<int16_t>(p[0] | (p[1] << 8));
                r = m->channels > 1 ? static_cast<int16_t>(p[2] | (p[3] << 8)) : l;
            } else {
                l = (p[0] - 128) << 8;
                r = m->channels > 1 ? (p[1] - 128) << 8 : l;
            }
            out[i * 2] = static_cast<int16_t>(l);
            out[i * 2 + 1] = static_cast<int16_t>(r);
        }
        return n;
    }
#if VRENK_HAVE_VORBIS
    if (m->kind == STREAM_OGG) {
        // Interleaved 16-bit little-endian frames of the stream's channels.
        int16_t pcm[4096];
        int max_frames = static_cast<int>(sizeof pcm / sizeof pcm[0]) / m->channels;
        if (max_frames > room) max_frames = room;
        int bitstream = 0;
        long got = ov_read(&m->vorbis, reinterpret_cast<char*>(pcm), max_frames * m->channels * 2, 0, 2, 1, &bitstream);
        if (got == OV_HOLE) return Decode(m, out, room);  // a gap in the data: go on after it
        if (got < 0) {
            m->failed = true;
            return 0;
        }
        vorbis_info* info = ov_info(&m->vorbis, bitstream);
        // A chained stream may change its layout: the frames follow the new one.
        int ch = info ? info->channels : m->channels;
        if (ch < 1) ch = 1;
        int n = static_cast<int>(got / (2 * ch));
        for (int i = 0; i < n; ++i) {
            out[i * 2] = pcm[i * ch];
            out[i * 2 + 1] = pcm[i * ch + (ch > 1 ? 1 : 0)];
        }
        return n;
    }
#endif
    return 0;
}

// Keeps the frame under the resampler and the next one in the buffer.
bool Refill(MusicStream* m) {
    int keep_from = static_cast<int>(m->pos);
    if (keep_from > m->frame_count) keep_from = m->frame_count;
    int kept = m->frame_count - keep_from;
    memmove(m->frames, m->frames + keep_from * 2, static_cast<size_t>(kept) * 2 * sizeof(int16_t));
    m->frame_count = kept;
    m->pos -= keep_from;
    int got = Decode(m, m->frames + kept * 2, STREAM_FRAMES - kept);
    m->frame_count += got;
    return got > 0;
}

void ResetState() {
    for (int i = 0; i < MAX_TRACKS; ++i) cd.s.remap[i] = i;
}

// The disc: the highest track number with a file is the track count.
void CheckDisc() {
    if (cd.door_open) {
        Con_DevPrint("CDAudio: drive not ready\n");
        return;
    }
    int highest = 0;
    char name[MAX_OSPATH];
    StreamKind kind;
    for (int t = 1; t < MAX_TRACKS; ++t) {
        if (TrackFile(t, name, sizeof name, &kind)) highest = t;
    }
    if (highest == 0) {
        Con_DevPrint("CDAudio: no music tracks\n");
        return;
    }
    cd.s.valid = true;
    cd.s.max_tracks = highest;
}

void CD_f() {
    if (Cmd_ArgCount() < 2) return;
    const char* command = Cmd_Arg(1);
    if (!Str_CompareNoCase(command, "on")) {
        cd.s.enabled = true;
        return;
    }
    if (!Str_CompareNoCase(command, "off")) {
        if (cd.s.playing) CDAudio_StopTrack();
        cd.s.enabled = false;
        return;
    }
    if (!Str_CompareNoCase(command, "reset")) {
        cd.s.enabled = true;
        if (cd.s.playing) CDAudio_StopTrack();
        ResetState();
        cd.s.valid = false;
        CheckDisc();
        return;
    }
    if (!Str_CompareNoCase(command, "remap")) {
        int ret = Cmd_ArgCount() - 2;
        if (ret <= 0) {
            for (int n = 1; n < MAX_TRACKS; ++n) {
                if (cd.s.remap[n] != n) Con_Print("  %u -> %u\n", n, cd.s.remap[n]);
            }
            return;
        }
        for (int n = 1; n <= ret && n < MAX_TRACKS; ++n) cd.s.remap[n] = Str_ToInt(Cmd_Arg(n + 1));
        return;
    }
    if (!Str_CompareNoCase(command, "close")) {
        cd.door_open = false;
        return;
    }
    if (!cd.s.valid) {
        CheckDisc();
        if (!cd.s.valid) {
            Con_Print("No CD in player.\n");
            return;
        }
    }
    if (!Str_CompareNoCase(command, "play")) {
        CDAudio_PlayTrack(Str_ToInt(Cmd_Arg(2)), false);
    } else if (!Str_CompareNoCase(command, "loop")) {
        CDAudio_PlayTrack(Str_ToInt(Cmd_Arg(2)), true);
    } else if (!Str_CompareNoCase(command, "stop")) {
        CDAudio_StopTrack();
    } else if (!Str_CompareNoCase(command, "pause")) {
        CDAudio_Hold();
    } else if (!Str_CompareNoCase(command, "resume")) {
        CDAudio_Continue();
    } else if (!Str_CompareNoCase(command, "eject")) {
        if (cd.s.playing) CDAudio_StopTrack();
        cd.door_open = true;
        cd.s.valid = false;
    } else if (!Str_CompareNoCase(command, "info")) {
        Con_Print("%u tracks\n", cd.s.max_tracks);
        if (cd.s.playing)
            Con_Print("Currently %s track %u\n", cd.s.looping ? "looping" : "playing", cd.s.track);
        else if (cd.s.was_playing)
            Con_Print("Paused %s track %u\n", cd.s.looping ? "looping" : "playing", cd.s.track);
        Con_Print("Volume is %f\n", cd.s.volume);
    }
}

}  // namespace

// ============================================================================
// The device's operations
// ============================================================================

int CDAudio_Init() {
    CloseStream(&cd.stream);
    cd = CdAudio{};
    if (host_dedicated || COM_FindParam("-nocdaudio")) return -1;
    ResetState();
    cd.s.initialized = true;
    cd.s.enabled = true;
    cd.s.volume = snd_bgmvolume.value != 0 ? 1.0f : 0.0f;
    cd.last_frame_time = host_realtime;
    CheckDisc();
    if (!cd.s.valid) Con_Print("CDAudio_Init: No CD in player.\n");
    Cmd_AddCommand("cd", CD_f);
    Con_Print("CD Audio Initialized\n");
    return 0;
}

void CDAudio_Shutdown() {
    if (!cd.s.initialized) return;
    CDAudio_StopTrack();
    CloseStream(&cd.stream);
    cd = CdAudio{};  // off until the next CDAudio_Init: no track, no disc
}

void CDAudio_PlayTrack(int track, bool looping) {
    if (!cd.s.enabled) return;
    if (!cd.s.valid) {
        CheckDisc();
        if (!cd.s.valid) return;
    }
    // A track byte from a server or demo names a remap entry only below 100.
    if (track < 0 || track >= MAX_TRACKS) {
        Con_DevPrint("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
        return;
    }
    track = cd.s.remap[track];
    if (track < 1 || track > cd.s.max_tracks) {
        Con_DevPrint("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
        return;
    }
    char name[MAX_OSPATH];
    StreamKind kind;
    if (!TrackFile(track, name, sizeof name, &kind)) {
        Con_Print("CDAudio: track %i is not audio\n", track);
        return;
    }
    if (cd.s.playing) {
        if (cd.s.track == track) return;
        CDAudio_StopTrack();
    }
    if (!OpenStream(&cd.stream, track)) {
        Con_DevPrint("CDAudio: MCI_PLAY failed (%i)\n", CDERR_FORMAT);
        return;
    }
    cd.notify_pending = false;
    cd.failure_pending = false;
    cd.clock_played = 0;
    cd.s.frames_played = 0;
    cd.s.looping = looping;
    cd.s.track = track;
    cd.s.playing = true;
    cd.s.was_playing = false;
    if (cd.s.volume == 0) CDAudio_Hold();
}

void CDAudio_StopTrack() {
    if (!cd.s.enabled) return;
    if (!cd.s.playing && !cd.s.was_playing) return;
    CloseStream(&cd.stream);
    cd.notify_pending = false;
    cd.failure_pending = false;
    cd.s.playing = false;
    cd.s.was_playing = false;
}

void CDAudio_Hold() {
    if (!cd.s.enabled || !cd.s.playing) return;
    cd.s.was_playing = cd.s.playing;
    cd.s.playing = false;
}

void CDAudio_Continue() {
    if (!cd.s.enabled || !cd.s.valid || !cd.s.was_playing) return;
    cd.s.playing = true;
    cd.s.was_playing = false;
}

void CDAudio_OnNotify(int notification) {
    switch (notification) {
    case CD_NOTIFY_SUCCESS:
        if (cd.s.playing) {
            cd.s.playing = false;
            if (cd.s.looping) CDAudio_PlayTrack(cd.s.track, true);
        }
        break;
    case CD_NOTIFY_SUPERSEDED:
    case CD_NOTIFY_ABORTED:
        break;
    case CD_NOTIFY_FAILURE:
        Con_DevPrint("MCI_NOTIFY_FAILURE\n");
        CDAudio_StopTrack();
        cd.s.valid = false;
        break;
    default:
        Con_DevPrint("Unexpected MM_MCINOTIFY type (%i)\n", notification);
        break;
    }
}

void CDAudio_Frame() {
    double now = host_realtime;
    double elapsed = now - cd.last_frame_time;
    cd.last_frame_time = now;
    if (!cd.s.enabled) return;

    if (snd_bgmvolume.value != cd.s.volume) {
        if (cd.s.volume != 0) {
            Cvar_Set("bgmvolume", "0");
            cd.s.volume = snd_bgmvolume.value;
            CDAudio_Hold();
        } else {
            Cvar_Set("bgmvolume", "1");
            cd.s.volume = snd_bgmvolume.value;
            CDAudio_Continue();
        }
    }

    // Without an output the track is timed by the clock.
    if (cd.s.playing && !S_State().started && cd.stream.rate > 0) {
        cd.clock_played += elapsed;
        if (cd.clock_played * cd.stream.rate >= static_cast<double>(cd.stream.total_frames)) cd.notify_pending = true;
    }
    if (cd.failure_pending) {
        cd.failure_pending = false;
        CDAudio_OnNotify(CD_NOTIFY_FAILURE);
    } else if (cd.notify_pending) {
        cd.notify_pending = false;
        CDAudio_OnNotify(CD_NOTIFY_SUCCESS);
    }
}

void CD_MixMusic(int* out, int count, int rate) {
    MusicStream* m = &cd.stream;
    if (!cd.s.playing || m->kind == STREAM_NONE || m->ended || rate <= 0) return;
    double step = static_cast<double>(m->rate) / rate;
    for (int i = 0; i < count; ++i) {
        int idx = static_cast<int>(m->pos);
        while (idx + 1 >= m->frame_count) {
            if (!Refill(m)) {
                m->ended = true;
                if (m->failed) cd.failure_pending = true;
                else cd.notify_pending = true;
                return;
            }
            idx = static_cast<int>(m->pos);
        }
        double frac = m->pos - idx;
        const int16_t* a = m->frames + idx * 2;
        out[i * 2] += a[0] + static_cast<int>((a[2] - a[0]) * frac);
        out[i * 2 + 1] += a[1] + static_cast<int>((a[3] - a[1]) * frac);
        m->pos += step;
        ++cd.s.frames_played;
    }
}

CdState CD_State() { return cd.s; }
