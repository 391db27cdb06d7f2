// Drawing helpers on 8-bit images (rectangles, bevels, lines, discs, polygons,
// text in the console font) and the shared noise and little-endian writers.
#include <algorithm>
#include <cstring>

#include "art.h"

namespace art {

// Draws shapes and console-font text into palette-indexed images, makes repeatable tiling noise,
// and serialises pictures and WAD archives as byte strings. Shapes end in Image::set, which drops
// pixels outside the image, so callers may pass coordinates that hang over an edge. Bevel and
// Frame are built from Fill, Disc from Ring and TextCentered from Text. The noise builds up from
// Hash through TileNoise to Fractal and depends only on its arguments, and the Put functions
// append low byte first whatever the host's byte order.
void Fill(Image& im, int x, int y, int w, int h, int c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) im.set(i, j, c);
}

void Frame(Image& im, int x, int y, int w, int h, int c) {
    Fill(im, x, y, w, 1, c);
    Fill(im, x, y + h - 1, w, 1, c);
    Fill(im, x, y, 1, h, c);
    Fill(im, x + w - 1, y, 1, h, c);
}

void Bevel(Image& im, int x, int y, int w, int h, int ramp, int face, bool sunk) {
    Fill(im, x, y, w, h, Shade(ramp, face));
    // With face 8 the light edge is shade 12 and the dark edge 4; a sunk panel swaps them.
    int light = Shade(ramp, face + 4), dark = Shade(ramp, face - 4);
    if (sunk) std::swap(light, dark);
    Fill(im, x, y, w, 1, light);
    Fill(im, x, y, 1, h, light);
    // Drawn after the light edges, so the top-right and bottom-left corners come out dark.
    Fill(im, x, y + h - 1, w, 1, dark);
    Fill(im, x + w - 1, y, 1, h, dark);
}

void Line(Image& im, int x0, int y0, int x1, int y1, int c) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    // Integer line stepping with dy kept negative, so err carries the balance between both axes.
    // From (0,0) to (3,1) err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1). Both ends
    // are drawn.
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
        im.set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        // Taken once before both tests, so the x step can't influence the y decision; when both
        // pass, the step is diagonal.
        int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

void Ring(Image& im, double cx, double cy, double r0, double r1, int c) {
    // The extra pixel on each side makes up for the cast truncating toward zero, which would
    // otherwise skip a row at negative coordinates.
    for (int y = static_cast<int>(cy - r1 - 1); y <= cy + r1 + 1; ++y)
        for (int x = static_cast<int>(cx - r1 - 1); x <= cx + r1 + 1; ++x) {
            // Measured from the pixel's centre. A disc of radius 1 at (2,2) covers the four pixels
            // around that point, whose centres are 0.71 away.
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d >= r0 && d <= r1) im.set(x, y, c);
        }
}

// An inner radius of -1 is below any distance, so the inner test passes everywhere.
void Disc(Image& im, double cx, double cy, double r, int c) { Ring(im, cx, cy, -1, r, c); }

void Polygon(Image& im, const std::vector<std::pair<double, double>>& pts, int c) {
    if (pts.size() < 3) return;
    for (int y = 0; y < im.h; ++y) {
        double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto [ax, ay] = pts[i];
            auto [bx, by] = pts[(i + 1) % pts.size()];
            // Each edge includes its upper end but not its lower one, so a vertex lying on the
            // scan row isn't counted twice. Horizontal edges fail both tests, which also keeps by
            // - ay from being zero.
            if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) xs.push_back(ax + (sy - ay) / (by - ay) * (bx - ax));
        }
        std::sort(xs.begin(), xs.end());
        // Crossings are filled in pairs, so areas the outline covers twice stay empty. A pixel is
        // painted when its centre lies in the span: 1.5 to 3.2 gives pixels 1 and 2.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int x = static_cast<int>(std::ceil(xs[i] - 0.5)); x + 0.5 <= xs[i + 1]; ++x) im.set(x, y, c);
    }
}

void Blit(Image& dst, const Image& src, int x, int y) {
    for (int j = 0; j < src.h; ++j)
        for (int i = 0; i < src.w; ++i)
            if (src.get(i, j) != kTransparent) dst.set(x + i, y + j, src.get(i, j));
}

int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale; }

// Glyphs are placed 6 font pixels apart (the console's 8 is roomier than a
// title needs); the outline is one pixel of the ramp's darkest shade, so titles
// read on any background.
void Text(Image& im, int x, int y, const std::string& text, int scale, int ramp, int bright, int fall, bool outline) {
    const Font& font = ConsoleFont();
    // One spare pixel on every side leaves room for the outline; the x + i - 1 and y + j - 1 below
    // take the margin off again.
    Image mask(TextWidth(text, scale) + 2, 8 * scale + 2, 0);
    for (size_t k = 0; k < text.size(); ++k) {
        // Through unsigned char, so bytes above 127 select the upper glyphs instead of a negative
        // index.
        int code = static_cast<unsigned char>(text[k]);
        // Glyphs are 8 columns wide but 6 apart, so columns 1 to 6 fill the cell while 0 and 7
        // spill into the neighbours. At scale 2, column 1 of the second character starts at mask x
        // 13.
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                if (font.rows[code][gy] & (0x80 >> gx))
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            mask.set(1 + static_cast<int>(k) * 6 * scale + (gx - 1) * scale + sx, 1 + gy * scale + sy, 1);
    }
    int dark = Shade(ramp, 1);
    for (int j = 0; j < mask.h; ++j)
        for (int i = 0; i < mask.w; ++i) {
            if (mask.get(i, j)) {
                // Fades from `bright` on the top row to bright - fall at row 7 * scale. With scale
                // 2, bright 14 and fall 6, rows 0, 7 and 14 get levels 14, 11 and 8.
                int level = bright - (fall * (j - 1)) / std::max(1, 7 * scale);
                im.set(x + i - 1, y + j - 1, Shade(ramp, level));
            } else if (outline) {
                // An empty pixel joins the outline when any of its eight neighbours is set, so the
                // outline stays one pixel thick at every scale.
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = mask.in(i + dx, j + dy) && mask.get(i + dx, j + dy);
                if (near) im.set(x + i - 1, y + j - 1, dark);
            }
        }
}

void TextCentered(Image& im, int y, const std::string& text, int scale, int ramp, int bright, int fall, bool outline) {
    // Two characters at scale 2 are 24 wide, so in a 128-pixel image x is 52 + 1 = 53. Text wider
    // than the image gets a negative x and is clipped.
    Text(im, (im.w - TextWidth(text, scale)) / 2 + scale / 2, y, text, scale, ramp, bright, fall, outline);
}

// ---- noise ----

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    // Unsigned arithmetic wraps, so results are the same on every platform. The added constants
    // let b and c contribute even when zero. Changing any constant changes all noise made from it.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Dividing by 2^32 keeps the result below 1.
double Hash01(uint32_t a, uint32_t b, uint32_t c) { return Hash(a, b, c) / 4294967296.0; }

double TileNoise(double x, double y, int period, uint32_t seed) {
    // floor rather than a cast, so negative coordinates round down: -0.25 is in cell -1 at
    // fraction 0.75.
    double fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = x - fx, ty = y - fy;
    // Eases the fraction so the slope is zero at cell borders and no grid creases show; 0.25
    // becomes 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](int i, int j) {
        // Wraps negative cells too: -1 with period 4 becomes 3. The period must be positive.
        uint32_t a = static_cast<uint32_t>(((i % period) + period) % period);
        uint32_t b = static_cast<uint32_t>(((j % period) + period) % period);
        return Hash01(a, b, seed);
    };
    double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
    double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

double Fractal(double x, double y, int period, int octaves, uint32_t seed) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += TileNoise(x, y, period, seed + static_cast<uint32_t>(o) * 101u) * amp;
        norm += amp;
        amp *= 0.5;
        x *= 2;
        y *= 2;
        // Doubled along with the coordinates, so each finer octave still repeats over the same
        // area as the first.
        period *= 2;
    }
    // Brings the sum back to 0..1; three octaves weigh 1 + 0.5 + 0.25 = 1.75. At least one octave
    // is needed, or this divides zero by zero.
    return sum / norm;
}

// ---- writers ----

void PutLong(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

void PutShort(std::string& out, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
}

void PutFloat(std::string& out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutLong(out, static_cast<int32_t>(u));
}

void PutName(std::string& out, const std::string& name, size_t field) {
    // Cut or zero-padded to exactly `field` bytes; a name that fills the field has no terminator.
    std::string f = name.substr(0, field);
    f.resize(field, '\0');
    out += f;
}

std::string Lmp(const Image& im) {
    std::string out;
    PutLong(out, im.w);
    PutLong(out, im.h);
    out.append(reinterpret_cast<const char*>(im.px.data()), im.px.size());
    return out;
}

// WAD2/WAD3: header, lumps padded to 4 bytes, then 32-byte directory entries.
std::string Wad(const char* ident, const std::vector<WadLump>& lumps) {
    std::string body;
    std::string dir;
    for (const WadLump& l : lumps) {
        // The 12 bytes are the ident, the lump count and the directory offset, so `ident` must be
        // four characters long.
        int32_t pos = static_cast<int32_t>(12 + body.size());
        body += l.data;
        while (body.size() % 4) body += '\0';
        // Padding moves the next position but isn't counted in the sizes: a 5-byte lump at 12 is
        // recorded as 5 and the next one starts at 20.
        PutLong(dir, pos);
        PutLong(dir, static_cast<int32_t>(l.data.size()));
        PutLong(dir, static_cast<int32_t>(l.data.size()));
        dir += l.type;
        dir += '\0';
        dir += std::string(2, '\0');
        std::string name = l.name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        PutName(dir, name, 16);
    }
    std::string out = ident;
    PutLong(out, static_cast<int32_t>(lumps.size()));
    PutLong(out, static_cast<int32_t>(12 + body.size()));
    return out + body + dir;
}

}  // namespace art
