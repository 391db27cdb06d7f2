// vrenk-art: shared declarations of the default-art generator. It owns the
// palette, the 8-bit image type and the drawing helpers every generator uses, and
// the little-endian writers of the file formats it emits.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace art {

// ---- palette --------------------------------------------------------------

// 16 ramps of 16. Ramps 0-7 run dark to bright, 8-13 bright to dark (the player
// colour translation reverses ramps that start at 128 or above), 224-254 glow at
// full brightness whatever the light, 255 is the transparent index.
constexpr int kTransparent = 255;
constexpr int kFullbright = 224;

struct Rgb {
    int r, g, b;
};

// Ramps by what they hold, so art code says "kRed" rather than a number.
enum Ramp {
    kGrey = 0, kBrown = 1, kSteel = 2, kGreen = 3, kRed = 4, kRust = 5, kGold = 6, kFlesh = 7,
    kPurple = 8, kPink = 9, kSand = 10, kOlive = 11, kYellow = 12, kBlue = 13, kFire = 14, kLights = 15
};

const std::vector<Rgb>& Palette();       // 256 entries
std::string PaletteBytes();              // 768 bytes
std::string ColormapBytes();             // 64 x 256
// Palette index of ramp `ramp` at brightness `level` 0 (darkest) .. 15 (brightest),
// whichever way the ramp is stored.
int Shade(int ramp, int level);
// Nearest colour among the lit (non-fullbright) entries 0..223.
int Nearest(int r, int g, int b);
int NearestOf(int r, int g, int b, int first, int last);

// ---- images ---------------------------------------------------------------

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Image() = default;
    Image(int width, int height, int fill = kTransparent)
        : w(width), h(height), px(static_cast<size_t>(width * height), static_cast<uint8_t>(fill)) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y * w + x)]; }
    uint8_t get(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
    bool in(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    void set(int x, int y, int c) {
        if (in(x, y)) at(x, y) = static_cast<uint8_t>(c);
    }
};

// Drawing (draw.cpp). Colours are palette indices.
void Fill(Image& im, int x, int y, int w, int h, int c);
void Frame(Image& im, int x, int y, int w, int h, int c);
// A raised (or sunk) panel of `ramp` with a light top-left and dark bottom-right edge.
void Bevel(Image& im, int x, int y, int w, int h, int ramp, int face, bool sunk = false);
void Line(Image& im, int x0, int y0, int x1, int y1, int c);
void Disc(Image& im, double cx, double cy, double r, int c);
void Ring(Image& im, double cx, double cy, double r0, double r1, int c);
void Polygon(Image& im, const std::vector<std::pair<double, double>>& pts, int c);
void Blit(Image& dst, const Image& src, int x, int y);  // 255 in src is skipped
// Text in the console font: `scale` pixels per font pixel, the ramp shaded top to
// bottom from `bright` down by `fall` levels, a dark outline when `outline`.
void Text(Image& im, int x, int y, const std::string& text, int scale, int ramp, int bright, int fall,
          bool outline);
int TextWidth(const std::string& text, int scale);
void TextCentered(Image& im, int y, const std::string& text, int scale, int ramp, int bright, int fall,
                  bool outline);

// ---- font -----------------------------------------------------------------

// The 256 glyph masks of the console font: 8 rows of 8 bits each, bit 7 = left.
struct Font {
    uint8_t rows[256][8];
    bool have[256];
};
const Font& ConsoleFont();
// Reads glyph text-art; false with `error` set on a malformed source.
bool LoadFont(const std::string& path, std::string* error);
Image Conchars();  // 128 x 128: rows 0-7 normal, 8-15 the alternate colour

// ---- noise ----------------------------------------------------------------

uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0);
double Hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0);
// Tiling value noise of period `period` cells, 0..1.
double TileNoise(double x, double y, int period, uint32_t seed);
double Fractal(double x, double y, int period, int octaves, uint32_t seed);

// ---- output ---------------------------------------------------------------

void PutLong(std::string& out, int32_t v);
void PutShort(std::string& out, int16_t v);
void PutFloat(std::string& out, float v);
void PutName(std::string& out, const std::string& name, size_t field);
std::string Lmp(const Image& im);  // int32 w, int32 h, pixels

struct WadLump {
    std::string name;
    char type;
    std::string data;
};
std::string Wad(const char* ident, const std::vector<WadLump>& lumps);

// Everything the build produces, by game path ("gfx/palette.lmp"), in name order.
using Files = std::map<std::string, std::string>;

void BuildGfx(Files& out);                              // gfx.wad and the gfx/*.lmp pictures
// Mono PCM WAV; loop_start >= 0 adds the loop point (the loop runs to the end).
std::string WavFile(const std::vector<double>& samples, int rate, int bits, int loop_start);
bool BuildSounds(const std::string& recipes, Files& out, std::string* error);
bool BuildMusic(const std::string& score, Files& out, std::string* error);
void BuildTextures(Files& out, std::vector<WadLump>* wad2);  // textures/*.wad for maps
bool BuildModels(const std::string& source, Files& out, std::string* error);
void BuildSprites(Files& out);
void BuildImages(Files& out);  // particle textures, caustics, skybox and other TGA images

}  // namespace art
