// Sprites ("ZKSP" version 1): the writer and the default game's explosion and
// flame, drawn frame by frame from expanding and flickering blobs.
#include <algorithm>

#include "art.h"

namespace art {

namespace {

struct SpriteFrame {
    Image im;
    int origin_x, origin_y;  // top-left corner relative to the sprite's origin
};

// Header; then frame entries: type 0 and one frame each, or, with intervals, a
// single group entry holding every frame.
std::string WriteSprite(const std::vector<SpriteFrame>& frames, int type, const std::vector<float>& group_intervals) {
    int maxw = 0, maxh = 0;
    for (const SpriteFrame& f : frames) {
        maxw = std::max(maxw, f.im.w);
        maxh = std::max(maxh, f.im.h);
    }
    std::string out = "ZKSP";
    PutLong(out, 1);
    PutLong(out, type);
    PutFloat(out, static_cast<float>(std::hypot(maxw / 2.0, maxh / 2.0)));
    PutLong(out, maxw);
    PutLong(out, maxh);
    PutLong(out, group_intervals.empty() ? static_cast<int32_t>(frames.size()) : 1);
    PutFloat(out, 0);  // beam length
    PutLong(out, 0);   // sync type
    auto frame = [&](const SpriteFrame& f) {
        PutLong(out, f.origin_x);
        PutLong(out, f.origin_y);
        PutLong(out, f.im.w);
        PutLong(out, f.im.h);
        out.append(reinterpret_cast<const char*>(f.im.px.data()), f.im.px.size());
    };
    if (group_intervals.empty()) {
        for (const SpriteFrame& f : frames) {
            PutLong(out, 0);
            frame(f);
        }
    } else {
        PutLong(out, 1);
        PutLong(out, static_cast<int32_t>(frames.size()));
        for (float t : group_intervals) PutFloat(out, t);
        for (const SpriteFrame& f : frames) frame(f);
    }
    return out;
}

// A fireball at stage k of n: a hot core that grows, cools and breaks up.
Image Explosion(int k, int n) {
    Image im(64, 64);
    double t = (k + 0.5) / n;
    double radius = 10 + 20 * t;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double d = std::hypot(x - 31.5, y - 31.5) / radius;
            double n0 = Fractal(x / 12.0, y / 12.0, 8, 3, 900 + static_cast<uint32_t>(k));
            double heat = (1 - d) * 1.6 + (n0 - 0.5) * 1.2 - t * 0.8;
            if (heat <= 0.05 || d > 1) continue;
            int c = heat > 0.3 ? 224 + std::clamp(static_cast<int>(heat * 14), 0, 15) : Shade(kGrey, 3 + static_cast<int>(heat * 20));
            im.at(x, y) = static_cast<uint8_t>(c);
        }
    return im;
}

Image Flame(int k) {
    Image im(16, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) {
            double up = (31 - y) / 31.0;  // 0 at the base, 1 at the tip
            double width = 6.5 * (1 - up * up) + 0.5;
            double sway = std::sin(up * 5 + k * 1.7) * 1.5 * up;
            double d = std::abs(x - 7.5 - sway) / width;
            double n0 = Fractal(x / 4.0, (y + k * 6) / 6.0, 4, 2, 55);
            double heat = (1 - d) * (1 - up * 0.7) + (n0 - 0.5) * 0.5;
            if (heat <= 0.1) continue;
            im.at(x, y) = static_cast<uint8_t>(224 + std::clamp(static_cast<int>(heat * 15), 0, 15));
        }
    return im;
}

}  // namespace

void BuildSprites(Files& out) {
    std::vector<SpriteFrame> boom;
    for (int k = 0; k < 6; ++k) boom.push_back({Explosion(k, 6), -32, 32});
    out["progs/s_explod.spr"] = WriteSprite(boom, 2, {});
    std::vector<SpriteFrame> flame;
    std::vector<float> times;
    for (int k = 0; k < 4; ++k) {
        flame.push_back({Flame(k), -8, 32});
        times.push_back(0.1f * static_cast<float>(k + 1));
    }
    out["progs/s_flame.spr"] = WriteSprite(flame, 2, times);
}

}  // namespace art
