// The game palette (16 ramps of 16 colours, each ramp blended through three
// anchors) and the 64-level colour map derived from it by nearest-colour search.
#include <algorithm>

#include "art.h"

namespace art {

namespace {

struct RampDef {
    Rgb dark, mid, bright;
    bool reversed;
};

// Anchors chosen so the engine's fixed effect colours land on fitting shades:
// 73 (blood) is a mid red, 187 a smoky olive grey, 226 and 236 fire, 63 a bright
// green tracer; the low 16 are the greys of the point file.
const RampDef kRamps[14] = {
    {{0, 0, 0}, {118, 118, 118}, {255, 255, 255}, false},     // grey
    {{18, 11, 5}, {112, 78, 46}, {214, 176, 128}, false},     // brown
    {{10, 12, 18}, {84, 94, 112}, {196, 206, 226}, false},    // steel
    {{5, 16, 4}, {58, 120, 40}, {176, 236, 128}, false},      // green
    {{26, 0, 0}, {152, 18, 12}, {255, 160, 140}, false},      // red
    {{22, 9, 3}, {150, 74, 26}, {255, 192, 120}, false},      // rust
    {{20, 15, 3}, {142, 108, 34}, {246, 218, 128}, false},    // gold
    {{30, 17, 12}, {156, 104, 78}, {252, 214, 186}, false},   // flesh
    {{14, 6, 22}, {98, 52, 138}, {212, 176, 250}, true},      // purple
    {{24, 4, 14}, {156, 48, 104}, {252, 170, 214}, true},     // pink
    {{24, 20, 12}, {140, 124, 92}, {236, 226, 196}, true},    // sand
    {{12, 14, 8}, {92, 98, 74}, {204, 210, 184}, true},       // olive
    {{26, 22, 0}, {188, 164, 16}, {255, 250, 150}, true},     // yellow
    {{2, 10, 26}, {32, 92, 170}, {160, 210, 255}, true},      // blue
};

Rgb Blend(const Rgb& a, const Rgb& b, double t) {
    auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// Shade k (0 darkest .. 15 brightest) of a three-anchor ramp: the mid anchor sits
// at shade 9 so the ramp keeps its hue through the bright half.
Rgb RampColour(const RampDef& d, int k) {
    if (k <= 9) return Blend(d.dark, d.mid, k / 9.0);
    return Blend(d.mid, d.bright, (k - 9) / 6.0);
}

std::vector<Rgb> MakePalette() {
    std::vector<Rgb> p(256);
    for (int r = 0; r < 14; ++r)
        for (int k = 0; k < 16; ++k) p[static_cast<size_t>(r * 16 + (kRamps[r].reversed ? 15 - k : k))] = RampColour(kRamps[r], k);
    p[0] = {0, 0, 0};
    // 224-239: fire, dark red through orange to white-hot.
    const RampDef fire = {{110, 16, 0}, {250, 140, 20}, {255, 250, 210}, false};
    for (int k = 0; k < 16; ++k) p[static_cast<size_t>(224 + k)] = RampColour(fire, k);
    // 240-247: cold light, blue to white; 248-254: glowing signal colours.
    const RampDef cold = {{30, 50, 160}, {90, 150, 255}, {230, 244, 255}, false};
    for (int k = 0; k < 8; ++k) p[static_cast<size_t>(240 + k)] = RampColour(cold, k * 2 + 1);
    const Rgb signal[7] = {{255, 64, 40}, {72, 255, 72}, {255, 240, 80}, {255, 110, 255}, {110, 255, 255}, {255, 204, 150}, {255, 255, 255}};
    for (int k = 0; k < 7; ++k) p[static_cast<size_t>(248 + k)] = signal[k];
    // 255 is drawn transparent by the engine; a loud key colour shows it in editors.
    p[255] = {255, 0, 255};
    return p;
}

}  // namespace

const std::vector<Rgb>& Palette() {
    static const std::vector<Rgb> palette = MakePalette();
    return palette;
}

std::string PaletteBytes() {
    std::string out;
    for (const Rgb& c : Palette()) {
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    return out;
}

int Shade(int ramp, int level) {
    level = std::clamp(level, 0, 15);
    if (ramp == kFire) return 224 + level;
    if (ramp == kLights) return 240 + std::min(level / 2, 7);
    return ramp * 16 + (kRamps[ramp].reversed ? 15 - level : level);
}

int NearestOf(int r, int g, int b, int first, int last) {
    const std::vector<Rgb>& p = Palette();
    int best = first;
    long best_d = -1;
    for (int i = first; i <= last; ++i) {
        // Weighted so green differences count most, as the eye sees them.
        long dr = p[static_cast<size_t>(i)].r - r, dg = p[static_cast<size_t>(i)].g - g, db = p[static_cast<size_t>(i)].b - b;
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

int Nearest(int r, int g, int b) { return NearestOf(r, g, b, 0, kFullbright - 1); }

// Row r scales every lit colour by (64 - r) / 32: row 0 is twice as bright, row 32
// is the identity and row 63 almost black. Glowing colours and the transparent
// index stay themselves on every row.
std::string ColormapBytes() {
    const std::vector<Rgb>& p = Palette();
    std::string out(64 * 256, '\0');
    std::map<long, int> memo;
    for (int row = 0; row < 64; ++row) {
        double f = (64 - row) / 32.0;
        for (int i = 0; i < 256; ++i) {
            int v = i;
            if (i < kFullbright && row != 32) {
                int r = std::min(255, static_cast<int>(p[static_cast<size_t>(i)].r * f + 0.5));
                int g = std::min(255, static_cast<int>(p[static_cast<size_t>(i)].g * f + 0.5));
                int b = std::min(255, static_cast<int>(p[static_cast<size_t>(i)].b * f + 0.5));
                long key = (static_cast<long>(r) << 16) | (g << 8) | b;
                auto it = memo.find(key);
                if (it == memo.end()) it = memo.emplace(key, Nearest(r, g, b)).first;
                v = it->second;
            }
            out[static_cast<size_t>(row * 256 + i)] = static_cast<char>(v);
        }
    }
    return out;
}

}  // namespace art
