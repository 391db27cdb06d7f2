// WAV files for the sound tests, written by our own code: PCM with optional cue
// point and "mark" loop length, and helpers for generated waveforms.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace wav_files {

struct Wav {
    int rate = 22050;
    int bits = 16;
    int channels = 1;
    std::vector<int> samples;  // interleaved values: -32768..32767 for 16 bits, 0..255 for 8
    int cue = -1;              // loop start, -1 no cue chunk
    int mark_length = -1;      // loop length of a LIST/"mark" chunk, -1 none
    int format_tag = 1;
};

inline void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void Put32(std::vector<uint8_t>& out, int64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
inline void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

inline std::vector<uint8_t> Make(const Wav& w) {
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    PutId(body, "fmt ");
    Put32(body, 16);
    Put16(body, w.format_tag);
    Put16(body, w.channels);
    Put32(body, w.rate);
    Put32(body, static_cast<int64_t>(w.rate) * w.channels * w.bits / 8);
    Put16(body, w.channels * w.bits / 8);
    Put16(body, w.bits);
    if (w.cue >= 0) {
        // One cue point: id, position, "data", chunk start, block start, sample offset.
        PutId(body, "cue ");
        Put32(body, 28);
        Put32(body, 1);
        Put32(body, 1);
        Put32(body, 0);
        PutId(body, "data");
        Put32(body, 0);
        Put32(body, 0);
        Put32(body, w.cue);
        if (w.mark_length >= 0) {
            // An associated-data list with one labelled text chunk: id, length, purpose "mark".
            PutId(body, "LIST");
            Put32(body, 4 + 8 + 20);
            PutId(body, "adtl");
            PutId(body, "ltxt");
            Put32(body, 20);
            Put32(body, 1);
            Put32(body, w.mark_length);
            PutId(body, "mark");
            Put32(body, 0);
            Put32(body, 0);
        }
    }
    PutId(body, "data");
    int bytes = static_cast<int>(w.samples.size()) * (w.bits / 8);
    Put32(body, bytes);
    for (int s : w.samples) {
        if (w.bits == 16) Put16(body, s);
        else body.push_back(static_cast<uint8_t>(s));
    }
    if (bytes & 1) body.push_back(0);
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put32(out, static_cast<int64_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A sine of `amplitude` at `hz`, `frames` long, as 16-bit values.
inline std::vector<int> Sine(int frames, double hz, int rate, double amplitude) {
    std::vector<int> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return v;
}

inline void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace wav_files
