// Sounds and music: a WAV writer (mono PCM, 8 or 16 bit, with the "cue " loop
// point and its "mark" length), a small synthesiser that renders the recipes of
// content/art/sounds.txt, and a generator of short music tracks from the scores
// of content/art/music.txt, written as music/trackNN.wav for the virtual CD.
#include <algorithm>
#include <sstream>

#include "art.h"

namespace art {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic generator (xorshift), seeded per sound and voice.
struct Rng {
    // The state must not be zero: the shifts and xors would keep it there and next() would return
    // 0 for good. The constructor swaps in a constant for a zero seed, and from a nonzero state
    // the steps never reach zero.
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x1234567u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The divisor is 2^32, so the result stays below 1. Compose relies on that when it turns uni()
    // * 4 into an index of 0 to 3.
    double uni() { return next() / 4294967296.0; }      // 0..1
    double bi() { return uni() * 2 - 1; }               // -1..1
};

// FNV-1a over the bytes of the name. The cast to unsigned char gives the same hash whether char is
// signed or not. Seeding by name keeps a sound's noise unchanged when other recipes are added or
// reordered.
uint32_t NameSeed(const std::string& s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

}  // namespace

// RIFF/WAVE, "fmt " PCM; "data"; for a loop also "cue " (one cue point whose
// sample offset, 24 bytes into the chunk data, is the loop start) and a "LIST"
// "adtl" chunk with an "ltxt" "mark" entry giving the loop length, so the loop
// ends exactly at the end of the data. 8-bit samples are unsigned, 16-bit signed.
std::string WavFile(const std::vector<double>& samples, int rate, int bits, int loop_start) {
    // Bytes per sample; anything other than 1 takes the 16-bit branch below.
    int width = bits / 8;
    std::string data;
    for (double v : samples) {
        v = std::clamp(v, -1.0, 1.0);
        // Silence sits at 128, so -1, 0 and 1 become 1, 128 and 255. The clamp above keeps both
        // widths from wrapping round on loud input.
        if (width == 1) data += static_cast<char>(static_cast<uint8_t>(std::lround(v * 127) + 128));
        else PutShort(data, static_cast<int16_t>(std::lround(v * 32767)));
    }
    std::string body = "WAVE";
    body += "fmt ";
    PutLong(body, 16);
    PutShort(body, 1);
    PutShort(body, 1);
    PutLong(body, rate);
    // Bytes per second; with a single channel one frame is just one sample of width bytes.
    PutLong(body, rate * width);
    PutShort(body, static_cast<int16_t>(width));
    PutShort(body, static_cast<int16_t>(bits));
    body += "data";
    PutLong(body, static_cast<int32_t>(data.size()));
    body += data;
    // RIFF chunks start on even offsets, so odd data gets a pad byte. The size written above
    // leaves the pad out, as the format demands, but the outer RIFF size includes it.
    if (data.size() & 1) body += '\0';
    if (loop_start >= 0) {
        body += "cue ";
        // Chunk size: 4 bytes for the count and 24 for the one cue point.
        PutLong(body, 28);
        PutLong(body, 1);           // one cue point
        PutLong(body, 1);           // its id
        PutLong(body, loop_start);  // play-order position
        body += "data";
        PutLong(body, 0);           // chunk start
        PutLong(body, 0);           // block start
        PutLong(body, loop_start);  // sample offset: the loop start
        body += "LIST";
        // List size: 4 bytes for "adtl", 8 for the "ltxt" header and 20 for its contents. It has
        // to change with any field added below.
        PutLong(body, 32);
        body += "adtl";
        body += "ltxt";
        PutLong(body, 20);
        PutLong(body, 1);                                                   // cue point id
        // Counted in samples, not bytes, as loop_start is.
        PutLong(body, static_cast<int32_t>(samples.size()) - loop_start);  // loop length
        body += "mark";
        PutLong(body, 0);  // country, language
        PutLong(body, 0);  // dialect, code page
    }
    std::string out = "RIFF";
    // Written last because it needs the finished body; it covers everything after this field,
    // "WAVE" included.
    PutLong(out, static_cast<int32_t>(body.size()));
    return out + body;
}

namespace {

// ---- the synthesiser ----

struct Voice {
    std::string wave = "sine";  // sine, square, saw, tri, noise
    double f0 = 440, f1 = 440;  // start and end frequency (noise: low-pass cut-off)
    double start = 0, dur = 0.1;
    double vol = 0.5, attack = 0.005;
    bool flat = false;          // hold the level (loops) instead of decaying
    double lowpass = 0;         // extra one-pole low-pass, Hz (0 = none)
    double vib_rate = 0, vib_depth = 0;
    double am_rate = 0, am_depth = 0;  // tremolo / bubbling
    double crackle = 0;         // chance per sample of a random click burst (fire, static)
};

// One "sound" line plus the voice lines after it. The voices are summed into one buffer, so their
// volumes matter only relative to each other: BuildSounds rescales the mix to level.
struct Recipe {
    std::string name;
    double length = 0.2;
    int rate = 11025, bits = 8;
    bool loop = false;
    double level = 0.9;  // peak the sound is scaled to
    std::vector<Voice> voices;
};

// Phase is in cycles, not radians, and only its fraction counts, so callers can let it grow.
// Results lie in -1..1. A name that matches no test gives a sine, which is why ParseRecipes checks
// wave names first.
double Osc(const std::string& wave, double phase) {
    double p = phase - std::floor(phase);
    if (wave == "square") return p < 0.5 ? 1 : -1;
    if (wave == "saw") return 2 * p - 1;
    if (wave == "tri") return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    return std::sin(2 * kPi * p);
}

// Adds one voice to whatever out already holds, and drops the part that would run past its end.
// Oscillator or noise comes first, then crackle, the extra low-pass and the envelope, so clicks
// are filtered and faded along with the voice.
void Render(const Voice& v, int rate, uint32_t seed, std::vector<double>& out) {
    Rng rng(seed);
    int first = static_cast<int>(v.start * rate), count = static_cast<int>(v.dur * rate);
    double phase = 0, lp = 0, lp2 = 0, click = 0;
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); ++i) {
        // u runs from 0 to exactly 1 over the voice and drives the sweep and the decay; the test
        // avoids dividing by zero for a single sample. A sweep from 400 to 100 Hz passes 200 Hz at
        // u = 0.5, since equal times cover equal ratios.
        double t = static_cast<double>(i) / rate, u = count > 1 ? static_cast<double>(i) / (count - 1) : 0;
        // Exponential sweep between the two frequencies.
        double f = v.f0 * std::pow(v.f1 / v.f0, u);
        // The depth is a fraction of the frequency: 0.05 swings it 5% either way.
        if (v.vib_rate > 0) f *= 1 + v.vib_depth * std::sin(2 * kPi * v.vib_rate * t);
        double env = t < v.attack ? t / v.attack : 1.0;
        // The factor (1 - u) brings the level to exactly zero on the last sample, where the
        // exponential alone would stop at about 0.7% and could click.
        if (!v.flat) env *= std::exp(-5.0 * u) * (1 - u);
        // Tremolo only lowers the level: with a depth from 0 to 1 the factor moves between 1 -
        // am_depth and 1.
        if (v.am_rate > 0) env *= 1 - v.am_depth * (0.5 + 0.5 * std::sin(2 * kPi * v.am_rate * t));
        double s;
        if (v.wave == "noise") {
            // For noise the swept frequency is the cut-off of a one-pole low-pass, held below half
            // the sample rate. It is recomputed per sample because f moves.
            double a = 1 - std::exp(-2 * kPi * std::min(f, rate * 0.45) / rate);
            lp += a * (rng.bi() - lp);
            // A lower cut-off removes more of the noise's energy, so the gain rises as a falls.
            // The limit of 3 takes effect once a is below 1/9.
            s = lp * std::min(3.0, 1.0 / std::sqrt(a));
        } else {
            // Phase is accumulated step by step, not computed from f * t, so the wave stays
            // continuous while the sweep and vibrato change f.
            phase += f / rate;
            s = Osc(v.wave, phase);
        }
        if (v.crackle > 0) {
            // A new burst replaces the one still fading. Each burst shrinks by 0.7 per sample,
            // leaving about 8% after seven.
            if (rng.uni() < v.crackle) click = rng.bi();
            s += click;
            click *= 0.7;
        }
        if (v.lowpass > 0) {
            double a = 1 - std::exp(-2 * kPi * v.lowpass / rate);
            lp2 += a * (s - lp2);
            s = lp2;
        }
        out[static_cast<size_t>(first + i)] += s * env * v.vol;
    }
}

// Each line stands alone: "sound" opens a recipe and any other word must be a wave, which adds a
// voice to the latest recipe. Parsing stops at the first bad line with error set.
bool ParseRecipes(const std::string& text, std::vector<Recipe>* recipes, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::istringstream w(line);
        std::string word;
        if (!(w >> word) || word.rfind("//", 0) == 0) continue;
        // Returns false so that callers can set the message and leave in one statement.
        auto fail = [&](const std::string& why) {
            *error = "sounds.txt:" + std::to_string(line_no) + ": " + why;
            return false;
        };
        auto number = [&](double* v) { return static_cast<bool>(w >> *v); };
        if (word == "sound") {
            Recipe r;
            if (!(w >> r.name >> r.length) || r.length <= 0 || r.length > 30) return fail("expected: sound NAME SECONDS");
            while (w >> word) {
                double v;
                if (word == "rate" && number(&v)) r.rate = static_cast<int>(v);
                else if (word == "bits" && number(&v)) r.bits = static_cast<int>(v);
                else if (word == "loop") r.loop = true;
                else if (word == "level" && number(&v) && v > 0 && v <= 1) r.level = v;
                else return fail("unknown sound option " + word);
            }
            if ((r.bits != 8 && r.bits != 16) || r.rate < 8000 || r.rate > 44100) return fail("bad rate or bits");
            recipes->push_back(r);
            continue;
        }
        // Also guards the back() call below, which needs a recipe to exist.
        if (recipes->empty()) return fail("voice before any sound");
        Voice v;
        v.wave = word;
        if (word != "sine" && word != "square" && word != "saw" && word != "tri" && word != "noise")
            return fail("unknown wave " + word);
        // Render divides by f0 and raises f1 / f0 to a power, so both must be above zero, even for
        // noise.
        if (!(w >> v.f0 >> v.f1 >> v.start >> v.dur) || v.f0 <= 0 || v.f1 <= 0 || v.dur <= 0)
            return fail("expected: WAVE FREQ0 FREQ1 START SECONDS");
        while (w >> word) {
            bool ok = true;
            if (word == "vol") ok = number(&v.vol);
            else if (word == "attack") ok = number(&v.attack) && v.attack > 0;
            else if (word == "flat") v.flat = true;
            else if (word == "lowpass") ok = number(&v.lowpass);
            else if (word == "vibrato") ok = number(&v.vib_rate) && number(&v.vib_depth);
            else if (word == "tremolo") ok = number(&v.am_rate) && number(&v.am_depth);
            else if (word == "crackle") ok = number(&v.crackle);
            else return fail("unknown voice option " + word);
            if (!ok) return fail("bad value for " + word);
        }
        recipes->back().voices.push_back(v);
    }
    return true;
}

}  // namespace

// Turns each recipe into one entry of out, keyed by name. A syntax error is found before anything
// is written, but a duplicate name stops the run with the earlier sounds already in out.
bool BuildSounds(const std::string& text, Files& out, std::string* error) {
    std::vector<Recipe> recipes;
    if (!ParseRecipes(text, &recipes, error)) return false;
    for (const Recipe& r : recipes) {
        // A loop gets a quarter second more, folded back over its start, so the
        // seam from the last sample to the first is smooth.
        int n = static_cast<int>(r.length * r.rate);
        // At 11025 Hz this is 2756 samples. Voices of a loop should run on past the stated length
        // to fill them; if all end there, the tail is silent and the loop fades in from zero.
        int fold = r.loop ? r.rate / 4 : 0;
        std::vector<double> s(static_cast<size_t>(n + fold), 0.0);
        uint32_t seed = NameSeed(r.name);
        for (size_t k = 0; k < r.voices.size(); ++k) Render(r.voices[k], r.rate, Hash(seed, static_cast<uint32_t>(k)), s);
        for (int i = 0; i < fold; ++i) {
            // At i = 0 the result is purely s[n], the sample that naturally follows s[n - 1], the
            // last one kept. The weight then shifts evenly back to the original start.
            double a = static_cast<double>(i) / fold;
            s[static_cast<size_t>(i)] = s[static_cast<size_t>(i)] * a + s[static_cast<size_t>(n + i)] * (1 - a);
        }
        // The tail is now blended into the start and must go before the peak is measured and the
        // file written.
        s.resize(static_cast<size_t>(n));
        double peak = 0;
        for (double v : s) peak = std::max(peak, std::abs(v));
        // A silent or nearly silent mix is left alone, which avoids dividing by zero. Otherwise a
        // peak of 2.5 with level 0.9 gives a gain of 0.36.
        if (peak > 1e-3)
            for (double& v : s) v *= r.level / peak;
        if (out.count("sound/" + r.name)) {
            *error = "sounds.txt: " + r.name + " defined twice";
            return false;
        }
        out["sound/" + r.name] = WavFile(s, r.rate, r.bits, r.loop ? 0 : -1);
    }
    return true;
}

// ---- music ----

namespace {

struct Track {
    int number = 0;
    double tempo = 100;
    int bars = 8, root = 45;  // MIDI note of the key's root
    bool minor = true;
    uint32_t seed = 1;
    std::vector<int> chords;  // scale degrees 1-7, one per bar (repeated)
    std::string style = "pulse";  // pulse, calm, drive
};

// Equal temperament with note 69 at 440 Hz; the default root, 45, is two octaves lower at 110 Hz.
double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

int ScaleNote(const Track& t, int degree) {  // degree from 0, any octave
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11}, minor[7] = {0, 2, 3, 5, 7, 8, 10};
    // Integer division truncates towards zero, so negative degrees need their own form to round
    // down: -1 gives octave -1 and step 6. With root 45 in minor, degree 9 is octave 1, step 2, so
    // 45 + 12 + 3 = 60.
    int oct = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
    int d = degree - oct * 7;
    return t.root + 12 * oct + (t.minor ? minor[d] : major[d]);
}

// Adds one note to the mix. The release comes after dur, so a note can ring into the next one.
// attack must be above zero because the envelope divides by it.
void Tone(std::vector<double>& out, int rate, double at, double dur, double hz, double vol, const std::string& wave,
          double attack, double release, double lowpass) {
    int first = static_cast<int>(at * rate), count = static_cast<int>((dur + release) * rate);
    // With a = 1 the filter passes the oscillator through unchanged, which is how a lowpass of 0
    // switches it off.
    double phase = 0, lp = 0, a = lowpass > 0 ? 1 - std::exp(-2 * kPi * lowpass / rate) : 1;
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); ++i) {
        double t = static_cast<double>(i) / rate;
        double env = std::min(1.0, t / attack);
        if (t > dur) env *= std::max(0.0, 1 - (t - dur) / release);
        phase += hz / rate;
        lp += a * (Osc(wave, phase) - lp);
        out[static_cast<size_t>(first + i)] += lp * env * vol;
    }
}

void Drum(std::vector<double>& out, int rate, double at, int kind, Rng& rng) {
    int first = static_cast<int>(at * rate);
    // Each length lets the exponential decay below fall to about 3% or less before the hit is cut
    // off.
    int count = static_cast<int>((kind == 0 ? 0.25 : kind == 1 ? 0.18 : 0.05) * rate);
    double phase = 0, lp = 0;
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); ++i) {
        double t = static_cast<double>(i) / rate, s;
        if (kind == 0) {  // kick: a falling sine
            // The pitch drops from 135 Hz towards 45 Hz.
            phase += (45 + 90 * std::exp(-t * 30)) / rate;
            s = std::sin(2 * kPi * phase) * std::exp(-t * 14) * 0.8;
        } else if (kind == 1) {  // snare: noise and a short tone
            lp += 0.5 * (rng.bi() - lp);
            phase += 190.0 / rate;
            s = (lp * 0.6 + std::sin(2 * kPi * phase) * 0.3) * std::exp(-t * 22);
        } else {  // hat: bright noise
            double n = rng.bi();
            // Here lp holds the previous raw noise value, not a filtered one; the difference
            // between neighbours removes the low frequencies.
            s = (n - lp) * std::exp(-t * 70) * 0.25;
            lp = n;
        }
        out[static_cast<size_t>(first + i)] += s;
    }
}

// Lays pad, bass, lead and drums bar by bar into one buffer, then normalises and fades it.
// t.chords must not be empty, since the bar number is taken modulo its size; BuildMusic ensures
// that.
std::vector<double> Compose(const Track& t, int rate) {
    double beat = 60.0 / t.tempo, bar = beat * 4;
    // The extra 2 seconds hold the last notes' releases and match the fade-out. At tempo 100 a bar
    // is 2.4 seconds, so 8 bars give 21.2.
    double length = bar * t.bars + 2.0;
    std::vector<double> out(static_cast<size_t>(length * rate), 0.0);
    // Lead and drums draw from this one generator in turn, so adding, removing or reordering a
    // draw changes everything after it for the same seed.
    Rng rng(t.seed * 7919u + 17u);
    bool calm = t.style == "calm", drive = t.style == "drive";
    for (int b = 0; b < t.bars; ++b) {
        int degree = t.chords[static_cast<size_t>(b) % t.chords.size()] - 1;
        double at = b * bar;
        // Pad: the triad, held through the bar.
        for (int k = 0; k < 3; ++k)
            Tone(out, rate, at, bar * 0.95, NoteHz(ScaleNote(t, degree + 2 * k) + 12), calm ? 0.09 : 0.06, "tri",
                 calm ? 0.6 : 0.2, 0.5, 1800);
        // Bass: the root on the beats (eighths when driving).
        int steps = drive ? 8 : 4;
        for (int s = 0; s < steps; ++s) {
            // Calm pieces keep only beats 1 and 3, with the note length still that of a single
            // beat.
            if (calm && s % 2) continue;
            double d = bar / steps;
            Tone(out, rate, at + s * d, d * 0.8, NoteHz(ScaleNote(t, degree) - 12), 0.22, "saw", 0.01, 0.05, 500);
        }
        // Lead: an arpeggio over the chord, its pattern drawn once per bar.
        if (b > 0 || calm) {
            int notes = calm ? 4 : 8;
            for (int s = 0; s < notes; ++s) {
                // One note in five is a rest on average.
                if (rng.uni() < 0.2) continue;
                int pick = static_cast<int>(rng.uni() * 4);
                // Picks 0 to 2 are the root, third and fifth of the chord, in steps of two scale
                // degrees; pick 3 is the root seven degrees, or one octave, higher.
                int pitch = ScaleNote(t, degree + 2 * (pick % 3) + (pick == 3 ? 7 : 0)) + 12;
                double d = bar / notes;
                Tone(out, rate, at + s * d, d * 0.6, NoteHz(pitch), calm ? 0.08 : 0.1, calm ? "sine" : "square",
                     0.005, 0.15, calm ? 3000 : 2200);
            }
        }
        // Drums, not in calm pieces.
        if (!calm)
            for (int s = 0; s < 8; ++s) {
                double when = at + s * beat / 2;
                // s counts eighths: kicks fall on beats 1 and 3, snares on 2 and 4, hats on every
                // step. Driving tracks add a kick under the second snare.
                if (s % 4 == 0 || (drive && s == 6)) Drum(out, rate, when, 0, rng);
                if (s % 4 == 2) Drum(out, rate, when, 1, rng);
                Drum(out, rate, when, 2, rng);
            }
    }
    // Gentle fade-in and fade-out; scale to a safe peak.
    double peak = 0;
    for (double v : out) peak = std::max(peak, std::abs(v));
    double gain = peak > 0 ? 0.85 / peak : 1;
    size_t fade_in = static_cast<size_t>(0.05 * rate), fade_out = static_cast<size_t>(2.0 * rate);
    for (size_t i = 0; i < out.size(); ++i) {
        double g = gain;
        if (i < fade_in) g *= static_cast<double>(i) / fade_in;
        // Written as a sum because the sizes are unsigned and a subtraction could wrap. The last
        // sample keeps a gain factor of 1 / fade_out.
        if (i + fade_out > out.size()) g *= static_cast<double>(out.size() - i) / fade_out;
        out[i] *= g;
    }
    return out;
}

}  // namespace

// One line makes one track. Tracks before a bad line stay in out, and a repeated number replaces
// the earlier track.
bool BuildMusic(const std::string& text, Files& out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::istringstream w(line);
        std::string word;
        if (!(w >> word) || word.rfind("//", 0) == 0) continue;
        auto fail = [&](const std::string& why) {
            *error = "music.txt:" + std::to_string(line_no) + ": " + why;
            return false;
        };
        if (word != "track") return fail("expected: track N ...");
        Track t;
        if (!(w >> t.number) || t.number < 1 || t.number > 99) return fail("track number must be 1-99");
        while (w >> word) {
            bool ok = true;
            if (word == "tempo") ok = static_cast<bool>(w >> t.tempo) && t.tempo >= 40 && t.tempo <= 240;
            else if (word == "bars") ok = static_cast<bool>(w >> t.bars) && t.bars >= 1 && t.bars <= 64;
            else if (word == "root") ok = static_cast<bool>(w >> t.root) && t.root >= 24 && t.root <= 72;
            else if (word == "major") t.minor = false;
            else if (word == "minor") t.minor = true;
            else if (word == "seed") ok = static_cast<bool>(w >> t.seed);
            else if (word == "style") ok = static_cast<bool>(w >> t.style) && (t.style == "pulse" || t.style == "calm" || t.style == "drive");
            else if (word == "chords") {
                int c;
                // Reads degrees until something is not a number. That failed read also ends the
                // outer option loop, so chords goes last on the line.
                while (w >> c) {
                    if (c < 1 || c > 7) return fail("chord degrees are 1-7");
                    t.chords.push_back(c);
                }
            } else return fail("unknown track option " + word);
            if (!ok) return fail("bad value for " + word);
        }
        if (t.chords.empty()) return fail("a track needs chords");
        char name[32];
        // The number is padded to two digits, so track 2 becomes music/track02.wav.
        snprintf(name, sizeof name, "music/track%02d.wav", t.number);
        out[name] = WavFile(Compose(t, 22050), 22050, 16, -1);
    }
    return true;
}

}  // namespace art
