// True-colour images the renderer looks for beside the 8-bit art: the particle
// textures, the environment map, the detail texture, the 32 caustics frames, the
// fallback skybox and the blank level-shot pictures, written as TGA (type 2,
// 32 bits, bottom row first, as the engine's reader takes it).
#include <algorithm>

#include "art.h"

namespace art {

namespace {

// Pixel buffer that starts as transparent black. `set` takes doubles, so the formulas below may
// overshoot, but it does not check x and y: a caller has to keep them below w and h.
struct Rgba {
    std::vector<uint8_t> px;  // top row first, 4 bytes per pixel
    int w, h;
    Rgba(int width, int height) : px(static_cast<size_t>(width * height * 4), 0), w(width), h(height) {}
    void set(int x, int y, double r, double g, double b, double a) {
        uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
        // The clamp comes before the cast because converting an out-of-range double to uint8_t is
        // undefined. Fractions are cut off, so 127.9 becomes 127.
        p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
        p[2] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
        p[3] = static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
    }
};

// Writes the 18-byte header, then the pixels without compression. Header bytes that are not set
// here stay zero.
std::string Tga(const Rgba& im) {
    std::string out(18, '\0');
    out[2] = 2;
    // Sizes are stored low byte first: a width of 256 becomes the bytes 0 and 1.
    out[12] = static_cast<char>(im.w & 0xff);
    out[13] = static_cast<char>(im.w >> 8);
    out[14] = static_cast<char>(im.h & 0xff);
    out[15] = static_cast<char>(im.h >> 8);
    out[16] = 32;
    out[17] = 8;  // eight alpha bits, bottom-left origin
    // The buffer keeps its top row first, so the rows are walked backwards to match the
    // bottom-left origin given in the header.
    for (int y = im.h - 1; y >= 0; --y)
        for (int x = 0; x < im.w; ++x) {
            const uint8_t* p = &im.px[static_cast<size_t>((y * im.w + x) * 4)];
            // TGA stores blue, green, red, alpha, hence the swapped indices.
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
            out += static_cast<char>(p[3]);
        }
    return out;
}

// A 32 x 32 particle: `shape` gives the alpha at (u, v) in -1..1.
template <typename F>
Rgba Particle(double r, double g, double b, F shape) {
    Rgba im(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Sampling at pixel centres keeps the shape symmetrical: x = 0 gives -0.96875 and x =
            // 31 gives +0.96875, and no pixel lies exactly on zero.
            double u = (x + 0.5) / 16 - 1, v = (y + 0.5) / 16 - 1;
            // The colour is the same in every pixel, transparent ones included; only alpha carries
            // the shape. The clamp lets a shape return values below 0 or above 1.
            im.set(x, y, r, g, b, 255 * std::clamp(shape(u, v, x, y), 0.0, 1.0));
        }
    return im;
}

// Linear falloff: 1 at the centre, 0 at `radius` and negative beyond it. Multiplying the result
// widens the opaque core without moving the outer edge.
double Soft(double u, double v, double radius) { return 1 - std::hypot(u, v) / radius; }

}  // namespace

void BuildImages(Files& out) {
    auto put = [&](const std::string& name, const Rgba& im) { out[name + ".tga"] = Tga(im); };
    auto dot = [](double u, double v, int, int) { return Soft(u, v, 1) * 1.5; };
    put("particle/particle", Particle(255, 255, 255, dot));
    put("particle/bparticle", Particle(255, 255, 255, [](double u, double v, int, int) { return Soft(u, v, 0.6) * 3; }));
    put("particle/fglow", Particle(255, 200, 120, [](double u, double v, int, int) { double s = Soft(u, v, 1); return s * s; }));
    for (int k = 1; k <= 4; ++k) {
        uint32_t seed = 100 + static_cast<uint32_t>(k);
        auto smoke = [seed](double u, double v, int x, int y) {
            return Soft(u, v, 1) * (0.4 + Fractal(x / 8.0, y / 8.0, 4, 3, seed)) * 0.8;
        };
        put("particle/smoke" + std::to_string(k), Particle(200, 200, 200, smoke));
        put("particle/b_smoke" + std::to_string(k), Particle(60, 60, 60, smoke));
    }
    put("particle/blood", Particle(160, 10, 10, [](double u, double v, int x, int y) {
        return Soft(u, v, 0.9) * 2 * (0.5 + Fractal(x / 8.0, y / 8.0, 4, 2, 7));
    }));
    put("particle/bubble", Particle(220, 235, 255, [](double u, double v, int, int) {
        double d = std::hypot(u, v);
        return (d > 0.7 && d < 0.9 ? 0.9 : 0.0) + (std::hypot(u + 0.35, v + 0.35) < 0.2 ? 0.9 : 0.0);
    }));
    put("particle/snow", Particle(255, 255, 255, [](double u, double v, int, int) { return Soft(u, v, 0.5) * 2; }));
    put("particle/snow1", Particle(255, 255, 255, [](double u, double v, int, int) {
        return (std::abs(u) < 0.1 || std::abs(v) < 0.1 || std::abs(u - v) < 0.12 || std::abs(u + v) < 0.12) && std::hypot(u, v) < 0.8 ? 1.0 : 0.0;
    }));
    put("particle/snow2", Particle(240, 248, 255, [](double u, double v, int, int) { return Soft(u, v, 0.7) * 1.5; }));
    put("particle/rain_tex", Particle(200, 210, 230, [](double u, double v, int, int) { return (1 - std::abs(u) * 6) * (1 - std::abs(v)); }));
    put("particle/fire", Particle(255, 150, 40, [](double u, double v, int x, int y) {
        return Soft(u, v, 1) * (0.6 + Fractal(x / 6.0, y / 6.0, 4, 3, 21)) * 1.3;
    }));
    for (int k = 0; k < 6; ++k)
        put("particle/fcycle" + std::to_string(k), Particle(255, 120 + 20 * k, 30, [k](double u, double v, int x, int y) {
            return Soft(u, v + 0.1 * k - 0.3, 1) * (0.5 + Fractal(x / 6.0, (y + 5 * k) / 6.0, 4, 3, 33)) * 1.4;
        }));
    put("particle/flare", Particle(255, 255, 230, [](double u, double v, int, int) {
        return Soft(u, v, 0.5) * 2 + (1 - std::abs(u) * 12) * Soft(0, v, 1) + (1 - std::abs(v) * 12) * Soft(u, 0, 1);
    }));
    put("particle/bolt", Particle(180, 200, 255, [](double u, double v, int, int) { return (1 - std::abs(v - 0.3 * std::sin(u * 6)) * 8); }));
    put("particle/money", Particle(250, 210, 60, [](double u, double v, int, int) { return std::hypot(u, v) < 0.7 ? 1.0 : 0.0; }));
    put("particle/flama", Particle(255, 170, 60, [](double u, double v, int, int) { return Soft(u * 1.6, v + 0.2 * (v + 1), 1) * 1.6; }));
    put("particle/circle", Particle(255, 255, 255, [](double u, double v, int, int) { double d = std::hypot(u, v); return 1 - std::abs(d - 0.8) * 10; }));
    put("particle/focus", Particle(255, 255, 255, [](double u, double v, int, int) {
        double d = std::hypot(u, v);
        return (1 - std::abs(d - 0.7) * 12) + (d < 0.15 ? 1.0 : 0.0);
    }));
    for (int k = 1; k <= 4; ++k)
        put("particle/zing" + std::to_string(k), Particle(200, 220, 255, [k](double u, double v, int, int) {
            double path = 0.25 * std::sin(u * (3 + k) + k) + 0.1 * std::sin(u * 13 * k);
            return 1 - std::abs(v - path) * 10;
        }));

    // Environment map: a soft sky-and-floor gradient with a bright band.
    Rgba shiny(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double t = y / 63.0, band = std::exp(-std::pow((t - 0.45) * 8, 2));
            shiny.set(x, y, 90 + 120 * (1 - t) + 80 * band, 100 + 110 * (1 - t) + 80 * band, 130 + 100 * (1 - t) + 60 * band, 255);
        }
    put("textures/shiny", shiny);
    // Detail: grey noise around the middle, so it neither darkens nor brightens.
    Rgba detail(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double n = 128 + (Fractal(x / 8.0, y / 8.0, 16, 4, 5) - 0.5) * 90;
            detail.set(x, y, n, n, n, 255);
        }
    put("textures/detail", detail);
    // Caustics: the bright lines where two moving ripple fields meet, one frame
    // of 32 per step of a cycle that loops.
    for (int f = 0; f < 32; ++f) {
        Rgba c(64, 64);
        double phase = f / 32.0 * 2 * 3.14159265358979;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                double a = std::sin((x / 64.0 * 2 + std::sin(phase + y / 10.0) * 0.15) * 2 * 3.14159265358979 * 2);
                double b = std::sin((y / 64.0 * 2 + std::cos(phase + x / 12.0) * 0.15) * 2 * 3.14159265358979 * 2);
                double v = std::pow(1 - std::abs(a * b), 6) * 255;
                c.set(x, y, v, v, v, 255);
            }
        put("textures/caustics/caust" + std::to_string(f), c);
    }
    // The fallback skybox: a dusk sky, a faint cloud band and dark ground. The faces
    // meet without seams on the box: the four sides run one noise band around it (its
    // period is the four faces, which follow each other to the right as ft, lf, bk,
    // rt), the clouds fade out towards the top edge of the sides and the border of
    // the top face, which both have the plain sky colour, and the ground is one
    // colour below every side.
    static const char* faces[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    constexpr double SKY_R = 40, SKY_G = 50, SKY_B = 90, GROUND = 22;
    for (int k = 0; k < 6; ++k) {
        Rgba face(256, 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                double t = y / 255.0;  // 0 at the top of a side face
                double r, g, b;
                if (k == 4) {
                    double edge = std::min(std::min(x, 255 - x), std::min(y, 255 - y)) / 255.0;
                    double n = Fractal(x / 32.0, y / 32.0, 8, 4, 61) * std::min(1.0, edge * 8);
                    r = SKY_R + 60 * n;
                    g = SKY_G + 70 * n;
                    b = SKY_B + 90 * n;
                } else if (k == 5) {
                    r = g = b = GROUND;
                } else {
                    double n = Fractal((x + 256 * (4 - k)) / 32.0, y / 32.0, 32, 4, 62) * std::min(1.0, t * 8);
                    double horizon = std::exp(-std::pow((t - 0.5) * 6, 2));
                    r = SKY_R + 150 * horizon + 30 * n * (1 - t);
                    g = SKY_G + 90 * horizon + 35 * n * (1 - t);
                    b = SKY_B + 40 * horizon + 60 * n * (1 - t);
                    if (t > 0.52) r = g = b = GROUND;
                }
                face.set(x, y, r, g, b, 255);
            }
        put(std::string("gfx/env/kavrisky") + faces[k], face);
    }
    // Crosshairs for scripts/crosshair.txt: white shapes the script tints.
    for (int k = 1; k <= 6; ++k) {
        Rgba c(32, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                double u = x - 15.5, v = y - 15.5, d = std::hypot(u, v), a = 0;
                bool arm = (std::abs(u) < 1 && std::abs(v) > 3 && std::abs(v) < 10) || (std::abs(v) < 1 && std::abs(u) > 3 && std::abs(u) < 10);
                if (k == 1) a = arm;                                          // open cross
                if (k == 2) a = d < 1.6;                                      // dot
                if (k == 3) a = std::abs(d - 7) < 0.8 || d < 1.2;             // ring and dot
                if (k == 4) a = arm || d < 1.2;                               // cross and dot
                if (k == 5) a = (std::abs(std::abs(u) - std::abs(v)) < 1 && d > 3 && d < 10);  // diagonal cross
                if (k == 6) a = (std::abs(v) < 1 && std::abs(u) > 3 && std::abs(u) < 12) || (std::abs(u) < 1 && v > 3 && v < 12);  // chevron
                c.set(x, y, 255, 255, 255, a ? 255 : 0);
            }
        put("gfx/crosshairs/cross" + std::to_string(k), c);
    }
    std::string script = "// Crosshairs: crosshair N (1-6) draws slot N - 1.\n";
    static const char* tints[6] = {"1 1 1", "1 0.3 0.3", "0.4 1 0.4", "1 1 0.4", "0.5 0.8 1", "1 0.6 0.2"};
    for (int k = 1; k <= 6; ++k) {
        std::string rgb = tints[k - 1];
        std::string r = rgb.substr(0, rgb.find(' ')), rest = rgb.substr(rgb.find(' ') + 1);
        std::string g = rest.substr(0, rest.find(' ')), b = rest.substr(rest.find(' ') + 1);
        script += std::to_string(k - 1) + " {\n  file gfx/crosshairs/cross" + std::to_string(k) + "\n  set xsize 32\n  set ysize 32\n"
                  "  set alpha 0.9\n  set red " + r + "\n  set green " + g + "\n  set blue " + b + "\n}\n";
    }
    out["scripts/crosshair.txt"] = script;

    // Level shots shown while a map loads, when it has none of its own.
    Rgba blank(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            double n = Fractal(x / 16.0, y / 16.0, 8, 3, 70);
            blank.set(x, y, 30 + 40 * n, 34 + 44 * n, 44 + 50 * n, 255);
        }
    put("gfx/mapshots/blankpic", blank);
    Rgba name(128, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) name.set(x, y, 24, 26, 32, y == 0 || y == 15 ? 255 : 200);
    put("gfx/mapshots/blankname", name);
}

}  // namespace art
