// Map textures, made procedurally in palette shades: stone, brick, metal, wood,
// ground, a two-layer sky, the liquids and teleporter, animated switch, door and
// light frames, and a WAD3 set (with its own palette per texture) for version-30
// maps. Each texture is a miptex: name, size, four mip offsets, four levels.
#include <algorithm>

#include "art.h"

namespace art {

namespace {

// A lump name with its level 0 picture; the smaller levels are built later, in Miptex. A leading
// '*', '+' or '{' in the name tells the engine how to treat the texture, so it is part of the
// data.
struct Tex {
    std::string name;
    Image im;
};

// Floor, not a plain cast, so that levels below zero round down too: -0.5 becomes -1, where a cast
// would give 0, while 7.9 becomes 7.
int Lv(int ramp, double level) { return Shade(ramp, static_cast<int>(std::floor(level))); }

// Stone: irregular blocks (the cells of points scattered on a tiling grid), each
// its own shade, with dark mortar where two cells meet and a rough surface.
Image Stone(uint32_t seed, int ramp, double base, int cells = 4) {
    Image im(64, 64);
    double step = 64.0 / cells;
    // The jitter is hashed from the wrapped cell but the position uses the unwrapped one. With 4
    // cells, cell -1 gets the jitter of cell 3, placed one tile to the left, so blocks run across
    // the border without a seam. The double modulo is needed because % keeps the sign: -1 % 4 is
    // -1, and (-1 + 4) % 4 is 3.
    auto point = [&](int cx, int cy, double* px, double* py) {
        uint32_t a = static_cast<uint32_t>((cx % cells + cells) % cells), b = static_cast<uint32_t>((cy % cells + cells) % cells);
        *px = (cx + 0.2 + 0.6 * Hash01(a, b, seed)) * step;
        *py = (cy + 0.2 + 0.6 * Hash01(a, b, seed + 1)) * step;
    };
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Distances to the nearest and second nearest points, found by searching the pixel's
            // own cell and its eight neighbours.
            double d1 = 1e9, d2 = 1e9;
            uint32_t owner = 0;
            int gx = static_cast<int>(x / step), gy = static_cast<int>(y / step);
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    double px, py;
                    point(gx + i, gy + j, &px, &py);
                    double d = std::hypot(x + 0.5 - px, y + 0.5 - py);
                    if (d < d1) {
                        // The old nearest becomes the second nearest before it is overwritten;
                        // otherwise the edge width below would be wrong.
                        d2 = d1;
                        d1 = d;
                        // Hashed from the wrapped cell, so a block cut by the texture border has
                        // one shade on both sides.
                        owner = Hash(static_cast<uint32_t>(((gx + i) % cells + cells) % cells), static_cast<uint32_t>(((gy + j) % cells + cells) % cells), seed + 2);
                    } else if (d < d2) {
                        d2 = d;
                    }
                }
            double n = Fractal(x / 8.0, y / 8.0, 8, 3, seed + 3);
            // Zero where two blocks meet and growing towards a block's middle, so thresholds on it
            // draw joints of roughly even width whatever the block's shape.
            double edge = d2 - d1;
            // The owner term shifts a whole block by -1.5 to +1.47 shades (a remainder of 50 gives
            // 0); the noise term varies from pixel to pixel.
            double level = base + (owner % 100) / 100.0 * 3 - 1.5 + (n - 0.5) * 3;
            if (edge < 1.2) level = 2 + n;
            else if (edge < 2.4) level -= 1.5;  // the rounded rim of each block
            im.at(x, y) = static_cast<uint8_t>(Lv(ramp, level));
        }
    return im;
}

Image Brick(uint32_t seed, int ramp, int bw, int bh, int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Odd rows slide by half a brick. For the pattern to repeat vertically, the height
            // must hold an even number of rows, as 64 does with rows of 8 or 16.
            int row = y / bh, shift = (row & 1) ? bw / 2 : 0;
            // The modulo by w gives a brick cut by the right border the same number as its other
            // half. With w 64, bw 16 and an odd row, x = 60 gives 68 % 64 / 16 = 0, the same brick
            // as x = 0. This needs w to be a multiple of bw.
            int bx = ((x + shift) % w) / bw, lx = (x + shift) % bw, ly = y % bh;
            double n = Fractal(x / 8.0, y / 8.0, w / 8, 3, seed);
            double tint = Hash01(seed, static_cast<uint32_t>(bx), static_cast<uint32_t>(row)) * 3;
            double level;
            if (lx == 0 || ly == 0) level = 2 + n * 2;                 // mortar
            else level = 6 + tint + (n - 0.5) * 4 - (ly == bh - 1 || lx == bw - 1 ? 2 : 0) + (ly == 1 ? 1.5 : 0);
            // Mortar is grey whatever ramp the bricks use, so this test must match the mortar test
            // above.
            im.at(x, y) = static_cast<uint8_t>(Lv(ly == 0 || lx == 0 ? kGrey : ramp, level));
        }
    return im;
}

Image Metal(uint32_t seed, int ramp, int panel, bool rivets) {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The first noise changes eight times faster along x than along y, which draws it out
            // into vertical streaks like brushed metal.
            double n = TileNoise(x / 2.0, y / 16.0, 32, seed) * 2 + Fractal(x / 16.0, y / 16.0, 4, 3, seed + 1) * 2;
            int px = x % panel, py = y % panel;
            double level = 6 + n;
            // The groove is tested first, so it stays unbroken where it crosses the bright line
            // beside it. A panel of 64 gives one plate over the whole texture, 32 gives four.
            if (px == 0 || py == 0) level = 3;
            else if (px == 1 || py == 1) level = 10;
            im.at(x, y) = static_cast<uint8_t>(Lv(ramp, level));
            // One bright pixel near each panel corner: for a panel of 32, at offsets 4 and 28. It
            // is written after the plate so that it replaces the shade already there.
            if (rivets && (px == 4 || px == panel - 4) && (py == 4 || py == panel - 4)) {
                im.at(x, y) = static_cast<uint8_t>(Lv(ramp, 12));
            }
        }
    return im;
}

Image Wood(uint32_t seed, int plank) {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            int board = y / plank;
            // The board number is added to the seed, so the grain breaks at a joint instead of
            // running on into the next board.
            double n = Fractal(x / 16.0, y / 4.0, 4, 3, seed + static_cast<uint32_t>(board));
            // Six whole waves across the 64 pixels, so the grain meets itself at the left and
            // right borders; the noise bends the waves by up to about three turns.
            double grain = std::sin((x / 64.0 * 6 + n * 3 + board) * 3.14159265 * 2) * 1.5;
            double level = 7 + grain + Hash01(seed, static_cast<uint32_t>(board)) * 2;
            if (y % plank == 0) level = 2;
            im.at(x, y) = static_cast<uint8_t>(Lv(kBrown, level));
        }
    return im;
}

Image Ground(uint32_t seed, int ramp, int ramp2) {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double n = Fractal(x / 16.0, y / 16.0, 4, 4, seed);
            double speck = Hash01(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed);
            // The second ramp takes over where the noise is high, so its patches also lie on the
            // brighter part of the level formula below.
            int r = n > 0.58 ? ramp2 : ramp;
            im.at(x, y) = static_cast<uint8_t>(Lv(r, 4 + n * 6 + (speck > 0.92 ? 2 : 0) - (speck < 0.05 ? 2 : 0)));
        }
    return im;
}

// Liquids: a soft ripple pattern that the renderer's warp moves.
Image Liquid(uint32_t seed, int ramp, double base, double spread) {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double n = Fractal(x / 16.0, y / 16.0, 4, 3, seed);
            // Two whole waves along each axis keep the product in step at the borders; the noise
            // pushes the waves sideways, so they don't form a regular grid.
            double w = std::sin((x + n * 20) / 64.0 * 2 * 3.14159265 * 2) * std::sin((y + n * 14) / 64.0 * 2 * 3.14159265 * 2);
            im.at(x, y) = static_cast<uint8_t>(Lv(ramp, base + w * spread + (n - 0.5) * spread));
        }
    return im;
}

// Sky: the left half is the cloud layer (index 0 = clear, seen through), the
// right half the solid layer behind it.
Image Sky() {
    Image im(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double n = Fractal(x / 32.0, y / 32.0, 4, 5, 4242);
            // Clouds start at shade 4 at the threshold and brighten from there: n = 0.6 gives 4 +
            // 3.2, so shade 7. Below it the index must be exactly 0, not a dark shade.
            im.at(x, y) = n < 0.52 ? 0 : static_cast<uint8_t>(Lv(kSand, 4 + (n - 0.52) * 40));
            double m = Fractal(x / 32.0, y / 32.0, 4, 3, 777);
            double stars = Hash01(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 99);
            int c = Lv(kBlue, 3 + m * 5);
            // Stars replace the blue in about one pixel in 200 of the solid half, so clouds can
            // pass in front of them.
            if (stars > 0.995) c = Shade(kGrey, 14);
            im.at(128 + x, y) = static_cast<uint8_t>(c);
        }
    return im;
}

Image Teleport() {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double n = Fractal(x / 8.0, y / 8.0, 8, 3, 31);
            double s = Hash01(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 5);
            int c = Lv(kPurple, 3 + n * 10);
            // The remainder keeps the index within 240..247: s = 0.9855 gives 985 % 8 = 1, so 241.
            if (s > 0.97) c = 240 + static_cast<int>(s * 1000) % 8;  // glowing sparks
            im.at(x, y) = static_cast<uint8_t>(c);
        }
    return im;
}

// A metal panel with a round lamp; `glow` 0 = unlit, 1..4 = brightening.
Image Button(int glow, int lamp_ramp) {
    Image im = Metal(55, kSteel, 64, false);
    Bevel(im, 12, 12, 40, 40, kSteel, 7);
    // The dark disc is two pixels wider than the lamp drawn over it, which leaves a ring around
    // the lamp.
    Disc(im, 32, 32, 12, Shade(kSteel, 2));
    if (glow == 0) Disc(im, 32, 32, 10, Lv(lamp_ramp, 5));
    else {
        // Gives 232 for glow 1 up to 238 for glow 4. Lit frames ignore lamp_ramp; the small disc
        // after this is a highlight, up and to the left of the centre.
        Disc(im, 32, 32, 10, 224 + 6 + glow * 2);
        Disc(im, 29, 29, 3, 224 + 15);
    }
    return im;
}

Image Door(uint32_t seed) {
    Image im = Metal(seed, kSteel, 32, true);
    for (int y = 8; y < 56; y += 8) Fill(im, 20, y, 24, 2, Shade(kSteel, 3));
    // Drawn last, so the gold band covers the slot at rows 32 and 33.
    Fill(im, 0, 30, 64, 4, Shade(kGold, 7));
    return im;
}

// Warning lights on a door frame, animated: frame k lights segment k.
Image DoorLight(int frame) {
    Image im(64, 16);
    Fill(im, 0, 0, 64, 16, Shade(kSteel, 4));
    Fill(im, 0, 0, 64, 1, Shade(kSteel, 9));
    // Four lamps 12 wide at a pitch of 15 start at x = 4, 19, 34 and 49, so the last one ends
    // inside the 64 pixels.
    for (int k = 0; k < 4; ++k) {
        bool on = k == frame;
        Bevel(im, 4 + 15 * k, 3, 12, 10, kSteel, 3, true);
        Fill(im, 6 + 15 * k, 5, 8, 6, on ? 224 + 12 : Shade(kRust, 4));
    }
    return im;
}

Image LightPanel(int kind, int frame) {
    Image im(32, 32);
    Bevel(im, 0, 0, 32, 32, kSteel, 6);
    Bevel(im, 3, 3, 26, 26, kSteel, 2, true);
    int colour = kind == 0 ? 240 : 224;  // cold strip or warm lamp
    for (int y = 5; y < 27; ++y)
        for (int x = 5; x < 27; ++x) {
            double d = std::hypot(x - 15.5, y - 15.5) / 15;
            // About 13 near the middle and 0 in the corners; the second frame is 4 lower, which
            // can go negative.
            int level = static_cast<int>((1 - d) * 14) + (frame ? -4 : 0);
            // The clamps keep the result in its own run of indices, 240..247 or 224..239; without
            // them a dim corner would fall into unrelated colours. Near the middle, the warm lamp
            // gets 13 + 2 = 15, so 239.
            im.at(x, y) = static_cast<uint8_t>(kind == 0 ? colour + std::clamp(level / 2, 0, 7) : colour + std::clamp(level + 2, 0, 15));
        }
    return im;
}

Image Crate() {
    // A plank as high as the texture makes a single board; its one dark joint, row 0, is hidden by
    // the outer frame.
    Image im = Wood(808, 64);
    Frame(im, 0, 0, 64, 64, Shade(kBrown, 2));
    Frame(im, 1, 1, 62, 62, Shade(kBrown, 10));
    Frame(im, 5, 5, 54, 54, Shade(kBrown, 3));
    // The brace is three diagonals side by side, light on the lower left and dark on the upper
    // right, so that it looks raised. They stay within the inner frame.
    Line(im, 6, 6, 57, 57, Shade(kBrown, 11));
    Line(im, 6, 7, 56, 57, Shade(kBrown, 10));
    Line(im, 7, 6, 57, 56, Shade(kBrown, 4));
    return im;
}

Image Trigger() {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) im.at(x, y) = static_cast<uint8_t>(((x + y) / 8) & 1 ? Shade(kPink, 9) : Shade(kPurple, 5));
    Text(im, 8, 28, "TRIGGER", 1, kGrey, 15, 0, true);
    return im;
}

// Four levels: level 0 as drawn, each next one a 2 x 2 reduction in colour,
// matched back to the palette (glowing pixels stay glowing where they rule).
std::vector<Image> Mips(const Image& im) {
    std::vector<Image> levels{im};
    const std::vector<Rgb>& pal = Palette();
    for (int m = 1; m < 4; ++m) {
        // This reference ends with the push_back at the bottom of the loop, which may move the
        // vector's storage; don't use src after it.
        const Image& src = levels.back();
        // Sides must be multiples of 8 to halve exactly three times: the 64 x 16 door lights end
        // at 8 x 2.
        Image dst(src.w / 2, src.h / 2);
        for (int y = 0; y < dst.h; ++y)
            for (int x = 0; x < dst.w; ++x) {
                int r = 0, g = 0, b = 0, lit = 0, glow = -1, glows = 0;
                for (int k = 0; k < 4; ++k) {
                    int c = src.get(2 * x + (k & 1), 2 * y + (k >> 1));
                    // Glowing pixels are left out of the average, since mixing their colour in
                    // would give a plain shade that no longer glows.
                    if (c >= kFullbright) {
                        ++glows;
                        glow = c;
                        continue;
                    }
                    r += pal[static_cast<size_t>(c)].r;
                    g += pal[static_cast<size_t>(c)].g;
                    b += pal[static_cast<size_t>(c)].b;
                    ++lit;
                }
                // One glowing pixel in four is dropped and the other three are averaged; two or
                // more win, with the last one read giving the index. The test also keeps the
                // division below from running with lit at 0.
                if (glows >= 2 || lit == 0) dst.at(x, y) = static_cast<uint8_t>(glow);
                else dst.at(x, y) = static_cast<uint8_t>(Nearest(r / lit, g / lit, b / lit));
            }
        levels.push_back(dst);
    }
    return levels;
}

// name[16], width, height, offsets[4], the four levels; WAD3 adds the colour count
// and the palette.
std::string Miptex(const std::string& name, const Image& im, bool wad3) {
    std::vector<Image> levels = Mips(im);
    std::string out;
    PutName(out, name, 16);
    PutLong(out, im.w);
    PutLong(out, im.h);
    // The header takes 16 + 4 + 4 + 4 * 4 = 40 bytes, and offsets count from the start of the
    // miptex. A 64 x 64 texture gets 40, 4136, 5160 and 5416.
    int32_t at = 40;
    for (const Image& l : levels) {
        PutLong(out, at);
        at += l.w * l.h;
    }
    // A second pass, because all four offsets come before the first pixel; the levels must follow
    // in the order used for the offsets.
    for (const Image& l : levels) out.append(reinterpret_cast<const char*>(l.px.data()), l.px.size());
    if (wad3) {
        PutShort(out, 256);
        out += PaletteBytes();
    }
    return out;
}

}  // namespace

// The WAD2 lumps are only appended to the caller's list, which must not be null, while the WAD3
// archive is put together here and stored in out.
void BuildTextures(Files& out, std::vector<WadLump>* wad2) {
    std::vector<Tex> set = {
        {"stone1", Stone(101, kGrey, 8)},       {"stone2", Brick(102, kSand, 32, 16, 64, 64)},
        {"stone3", Stone(103, kOlive, 7, 2)},      {"brick1", Brick(201, kRust, 16, 8, 64, 64)},
        {"brick2", Brick(202, kBrown, 32, 16, 128, 64)}, {"brick3", Brick(203, kSteel, 16, 8, 64, 64)},
        {"metal1", Metal(301, kSteel, 32, true)}, {"metal2", Metal(302, kSteel, 64, false)},
        {"metal3", Metal(303, kGold, 32, true)},  {"mfloor1", Metal(304, kSteel, 16, false)},
        {"wood1", Wood(401, 16)},               {"wood2", Wood(402, 8)},
        {"crate1", Crate()},                    {"ground1", Ground(501, kBrown, kOlive)},
        {"ground2", Ground(502, kSand, kBrown)}, {"grass1", Ground(503, kGreen, kOlive)},
        {"sky1", Sky()},                        {"*water1", Liquid(601, kBlue, 7, 3)},
        {"*slime1", Liquid(602, kGreen, 6, 3)}, {"*lava1", Liquid(603, kFire, 7, 5)},
        {"*teleport", Teleport()},              {"door1", Door(701)},
        {"door2", Door(702)},                   {"trigger", Trigger()},
        {"light1", LightPanel(0, 0)},           {"light2", LightPanel(1, 0)},
    };
    // Animated switches: +0..+3 pulse while active, +a is the pressed, dark frame.
    for (int f = 0; f < 4; ++f) set.push_back({"+" + std::to_string(f) + "button", Button(1 + f, kRed)});
    // Shares the panel and lamp position with the lit frames, so only the lamp changes when the
    // button is pressed.
    set.push_back({"+abutton", Button(0, kRed)});
    for (int f = 0; f < 4; ++f) set.push_back({"+" + std::to_string(f) + "doorlt", DoorLight(f)});
    set.push_back({"+0flicker", LightPanel(1, 0)});
    set.push_back({"+1flicker", LightPanel(1, 1)});
    // The lump type must suit the archive: 'D' marks a miptex in WAD2, 'C' in WAD3, where the
    // palette follows the pixels.
    for (const Tex& t : set) wad2->push_back({t.name, 'D', Miptex(t.name, t.im, false)});

    // The version-30 set: each texture carries its palette.
    std::vector<Tex> set3 = {
        {"hl_stone", Stone(801, kGrey, 8)}, {"hl_brick", Brick(802, kRust, 16, 8, 64, 64)},
        {"hl_metal", Metal(803, kSteel, 32, true)}, {"hl_wood", Wood(804, 16)},
        {"hl_floor", Ground(805, kSand, kBrown)},
    };
    // Bars are 3 pixels wide every 16, with the first row and column of a bar at shade 10 and the
    // rest at 6; 16 divides 64, so the grid tiles.
    Image grate(64, 64);  // '{' names make index 255 see-through
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            grate.at(x, y) = static_cast<uint8_t>((x % 16 < 3 || y % 16 < 3) ? Shade(kSteel, 6 + (x % 16 == 0 || y % 16 == 0 ? 4 : 0)) : kTransparent);
    set3.push_back({"{hl_grate", grate});
    std::vector<WadLump> lumps3;
    for (const Tex& t : set3) lumps3.push_back({t.name, 'C', Miptex(t.name, t.im, true)});
    out["textures/vrenk3.wad"] = Wad("WAD3", lumps3);
}

}  // namespace art
