// The console font: reads the glyph text-art of content/art/font.txt and lays
// out the 128 x 128 character sheet (16 x 16 cells of 8 x 8).
//
// Lump form: "conchars" is stored in gfx.wad as a raw lump of type 'D' holding
// exactly 128 x 128 = 16384 palette indices, row by row, with no width/height
// header (unlike the 'B' pictures). The engine reads it headerless and checks the
// lump's size. Index 0 is transparent there, so every lit pixel, drop shadows
// included, uses a non-zero index.
#include <cstring>
#include <fstream>
#include <sstream>

#include "art.h"

namespace art {

namespace {

Font g_font;
uint8_t g_half[256][8];    // "+" pixels
uint8_t g_flat[256];       // 1: no drop shadow

}  // namespace

const Font& ConsoleFont() { return g_font; }

bool LoadFont(const std::string& path, std::string* error) {
    std::memset(&g_font, 0, sizeof g_font);
    std::memset(g_half, 0, sizeof g_half);
    std::memset(g_flat, 0, sizeof g_flat);
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int code = -1, column = 1, row = 0, line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        auto fail = [&](const std::string& why) {
            *error = path + ":" + std::to_string(line_no) + ": " + why;
            return false;
        };
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        if (line[0] == '@') {
            std::istringstream words(line.substr(1));
            std::string flat;
            column = 1;
            if (!(words >> code) || code < 0 || code > 255) return fail("bad character code");
            if (!(words >> column)) column = 1;
            if (column < 0 || column > 7) return fail("column out of range");
            if (words >> flat && flat == "flat") g_flat[code] = 1;
            if (g_font.have[code]) return fail("character defined twice");
            g_font.have[code] = true;
            row = 0;
            continue;
        }
        if (code < 0) return fail("pixels before any @code");
        if (row >= 8) return fail("more than 8 rows");
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            int x = column + static_cast<int>(i);
            if (c == '.' || c == ' ') continue;
            if ((c != '#' && c != '+') || x > 7) return fail("bad pixel or row too wide");
            if (c == '#') g_font.rows[code][row] |= static_cast<uint8_t>(0x80 >> x);
            else g_half[code][row] |= static_cast<uint8_t>(0x80 >> x);
        }
        ++row;
    }
    for (int c = 33; c < 127; ++c)
        if (!g_font.have[c]) {
            *error = path + ": printable character " + std::to_string(c) + " missing";
            return false;
        }
    return true;
}

Image Conchars() {
    Image sheet(128, 128, 0);
    for (int n = 0; n < 256; ++n) {
        // Codes 128-255 are the alternate-colour copies unless drawn themselves.
        int src = (n >= 128 && !g_font.have[n]) ? n - 128 : n;
        bool alt = n >= 128;
        int ramp = alt ? kGold : kGrey;
        int full = Shade(ramp, alt ? 15 : 14), half = Shade(ramp, alt ? 10 : 9);
        int shadow = Shade(kGrey, 2);
        int ox = (n & 15) * 8, oy = (n >> 4) * 8;
        auto lit = [&](int x, int y) {
            if (x < 0 || y < 0 || x > 7 || y > 7) return false;
            uint8_t bit = static_cast<uint8_t>(0x80 >> x);
            return ((g_font.rows[src][y] | g_half[src][y]) & bit) != 0;
        };
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t bit = static_cast<uint8_t>(0x80 >> x);
                int c = 0;
                if (g_font.rows[src][y] & bit) c = full;
                else if (g_half[src][y] & bit) c = half;
                else if (!g_flat[src] && lit(x - 1, y - 1)) c = shadow;
                sheet.at(ox + x, oy + y) = static_cast<uint8_t>(c);
            }
    }
    return sheet;
}

}  // namespace art
