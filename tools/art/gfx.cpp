// The 2D art: every lump of gfx.wad (console font, shared icons, the status-bar
// set) and every gfx/*.lmp picture of the menus, console, pause, intermission and
// help screens, drawn from the console font and simple shapes.
#include <algorithm>

#include "art.h"

namespace art {

namespace {

using Pts = std::vector<std::pair<double, double>>;

// A dark steel plate with a faint brushed grain: the common ground of the bars.
void Plate(Image& im, int x, int y, int w, int h, uint32_t seed, int base = 4) {
    // Grain cells are 3 pixels wide and 11 tall, so the streaks run vertically. Sampling uses x +
    // i and y + j, the position in the picture and not in the plate. The cast cuts the noise to
    // whole shade steps: a sample of 0.6 gives 1.32, so the pixel is base + 1.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            double n = TileNoise((x + i) / 3.0, (y + j) / 11.0, 1024, seed) * 2.2;
            im.set(x + i, y + j, Shade(kSteel, base + static_cast<int>(n)));
        }
    // The lit top row and dark bottom row go on after the grain because they replace it on those
    // two rows. The top follows base (level 9 at the default 4), while the bottom stays at level 1
    // whatever base is.
    Fill(im, x, y, w, 1, Shade(kSteel, base + 5));
    Fill(im, x, y + h - 1, w, 1, Shade(kSteel, 1));
}

// Light pixel up and left, dark one down and right, so the stud looks lit from the same side as
// the plate's bright top edge. It covers 2 x 2 pixels but writes just two of them, leaving the
// plate's grain in the others.
void Rivet(Image& im, int x, int y) {
    im.set(x, y, Shade(kSteel, 11));
    im.set(x + 1, y + 1, Shade(kSteel, 2));
}

// ---- digits and small icons ----

Image BigChar(char ch, int ramp) {
    Image im(24, 24);
    std::string s(1, ch);
    Text(im, 5, 2, s, 3, ramp, 15, 8, true);
    return im;
}

// Builds a digit from glyph codes 18 to 27, not from ASCII '0' to '9', so d must be 0 to 9.
// LoadFont insists on codes 33 to 126 alone, so the font art has to define these ten itself or the
// digit comes out blank without an error. Just the '#' pixels are seen here, because the '+'
// pixels live in a table ConsoleFont does not expose.
Image SmallDigit(int d) {
    Image im(8, 8);
    const Font& f = ConsoleFont();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (f.rows[18 + d][y] & (0x80 >> x)) im.set(x, y, Shade(kGold, 13));
    return im;
}

// The same choice Weapon makes for its own background. ExtraWeapon needs it again to patch the
// digit corner, so the two must change together.
int ramp_of_state(int state) { return state >= 2 ? kGold : kSteel; }

// The seven weapons, drawn as side views 24 x 16. `state` 0 = not selected,
// 1 = selected, 2-6 = the pick-up flash, brightest first.
Image Weapon(int which, int state) {
    Image im(24, 16);
    // Background level per state: 3 when not selected, 6 when selected, then 13, 11, 9, 7, 5 for
    // states 2 to 6, which makes the flash fade out step by step.
    int back = state == 0 ? 3 : state == 1 ? 6 : 13 - 2 * (state - 2);
    int ramp = state >= 2 ? kGold : kSteel;
    Bevel(im, 0, 0, 24, 16, ramp, back, state == 0);
    // Both metal levels, 9 and 13, are at least 9, and dark is 2. ExtraWeapon tells bright metal
    // from dark parts by exactly that threshold, so a metal level below 9 would stop it from
    // recolouring the weapon.
    int metal = state == 0 ? Shade(kSteel, 9) : Shade(kSteel, 13);
    int dark = Shade(kSteel, 2), wood = Shade(kBrown, state == 0 ? 7 : 10), glow = Shade(kFire, 12);
    switch (which) {
        case 0:  // shotgun: one barrel, wooden stock
            Fill(im, 4, 7, 17, 2, metal);
            Fill(im, 2, 8, 6, 3, wood);
            Fill(im, 8, 9, 2, 2, dark);
            break;
        case 1:  // double-barrelled shotgun
            Fill(im, 4, 6, 17, 2, metal);
            Fill(im, 4, 8, 17, 1, dark);
            Fill(im, 4, 9, 17, 1, metal);
            Fill(im, 2, 9, 6, 3, wood);
            break;
        case 2:  // nailgun: barrel over a drum
            Fill(im, 6, 6, 15, 2, metal);
            Disc(im, 9, 10, 3, metal);
            Disc(im, 9, 10, 1, dark);
            Fill(im, 3, 8, 4, 4, wood);
            break;
        case 3:  // super nailgun: four barrels
            // Rows 4, 6, 8 and 10, with odd k dark: rows 4 and 8 are metal, 6 and 10 dark. The
            // gaps between them show the background.
            for (int k = 0; k < 4; ++k) Fill(im, 7, 4 + 2 * k, 14, 1, k & 1 ? dark : metal);
            Fill(im, 3, 5, 5, 7, metal);
            Fill(im, 4, 12, 3, 2, wood);
            break;
        case 4:  // grenade launcher: short wide tube
            Fill(im, 5, 5, 12, 6, metal);
            Fill(im, 17, 6, 3, 4, dark);
            Fill(im, 3, 10, 5, 3, wood);
            break;
        case 5:  // rocket launcher: long tube with a sight
            Fill(im, 2, 5, 20, 5, metal);
            Fill(im, 20, 6, 2, 3, dark);
            Fill(im, 8, 3, 4, 2, dark);
            Fill(im, 7, 10, 3, 3, wood);
            break;
        default:  // lightning gun: coil and a bolt
            Fill(im, 4, 6, 10, 5, metal);
            // Dark windings at x = 5, 7, 9, 11 and 13, all inside the body, which spans x 4 to 13.
            // The three bolt segments after them share end points, so they read as one zigzag
            // leaving the muzzle.
            for (int k = 0; k < 5; ++k) Fill(im, 5 + 2 * k, 6, 1, 5, dark);
            Line(im, 14, 8, 17, 5, glow);
            Line(im, 17, 5, 17, 10, glow);
            Line(im, 17, 10, 21, 7, glow);
            break;
    }
    // Drawn last so the silhouette cannot cover it. The offset of -1 pushes the glyph cell's first
    // row and column off the picture, which sets the digit tight in the corner. `which` counts
    // from 0, hence the + 1.
    Blit(im, SmallDigit(which + 1), -1, -1);  // the weapon's impulse, as the help page lists it
    return im;
}

// The mission-pack weapons: a base silhouette in another metal and a coloured
// mark, so each reads apart from the base seven.
Image ExtraWeapon(int base, int mark_ramp, int state, int digit) {
    // Starts from the finished base picture, digit included, then recolours it, adds the mark and
    // replaces the digit. The order matters: the recolouring must run before the mark and the new
    // digit are put on.
    Image im = Weapon(base, state);
    for (int y = 3; y < 13; ++y)
        for (int x = 2; x < 22; ++x) {
            // Reads a palette index as ramp * 16 + level. A steel pixel of level 9 or more keeps
            // its level and moves to mark_ramp, so steel 13 becomes level 13 of the new ramp.
            // Darker steel, wood and the gold digit fail the test and stay. The loop skips the
            // outer border, so the bevel's edge keeps its own colours.
            int c = im.get(x, y);
            if (c >= kSteel * 16 && c < kSteel * 16 + 16 && (c & 15) >= 9) im.at(x, y) = static_cast<uint8_t>(Shade(mark_ramp, c & 15));
        }
    Fill(im, 19, 2, 3, 3, Shade(mark_ramp, 13));
    // Paints out the digit Weapon put in this corner. Without the patch the old and new digits
    // would be drawn over each other.
    Fill(im, 0, 0, 5, 6, Shade(ramp_of_state(state), state == 0 ? 3 : 6));
    Blit(im, SmallDigit(digit), -1, -1);
    return im;
}

Image AmmoIcon(int which) {
    Image im(24, 24);
    Bevel(im, 0, 0, 24, 24, kSteel, 4);
    switch (which) {
        case 0:  // shells: three red cartridges with brass heads
            for (int k = 0; k < 3; ++k) {
                // Cartridges start at x = 4, 10 and 16, each 4 wide with a gap of 2. Their reds
                // step through levels 9, 10 and 11, and the thin brighter stripe added last is a
                // highlight.
                Fill(im, 4 + 6 * k, 5, 4, 11, Shade(kRed, 9 + k));
                Fill(im, 4 + 6 * k, 16, 4, 3, Shade(kGold, 12));
                Fill(im, 5 + 6 * k, 6, 1, 9, Shade(kRed, 13));
            }
            break;
        case 1:  // nails: a box of spikes
            Bevel(im, 4, 11, 16, 9, kBrown, 8);
            // Five spikes at x = 6, 9, 12, 15 and 18, running down to y = 11, the top row of the
            // box, so they appear to stand in it.
            for (int k = 0; k < 5; ++k) Line(im, 6 + 3 * k, 4, 6 + 3 * k, 11, Shade(kSteel, 13));
            break;
        case 2:  // rockets: one rocket pointing up
            Polygon(im, {{12, 2}, {16, 8}, {16, 18}, {8, 18}, {8, 8}}, Shade(kRed, 9));
            // The two fins mirror each other about x = 12, the rocket's centre line. Move one and
            // the other has to move by the same amount.
            Polygon(im, {{8, 14}, {4, 21}, {8, 19}}, Shade(kSteel, 10));
            Polygon(im, {{16, 14}, {20, 21}, {16, 19}}, Shade(kSteel, 10));
            Fill(im, 10, 9, 1, 8, Shade(kRed, 13));
            break;
        default:  // cells: a battery with a bolt
            Bevel(im, 6, 4, 12, 17, kGreen, 7);
            Fill(im, 9, 2, 6, 2, Shade(kSteel, 11));
            Polygon(im, {{13, 6}, {9, 13}, {12, 13}, {10, 19}, {15, 11}, {12, 11}}, Shade(kYellow, 14));
            break;
    }
    return im;
}

Image ArmorIcon(int which) {
    // Indexed by `which`, so it must be 0 to 2: green, yellow, red.
    static const int ramps[3] = {kGreen, kYellow, kRed};
    Image im(24, 24);
    Pts shield = {{3, 3}, {21, 3}, {21, 11}, {12, 22}, {3, 11}};
    // Three layers, back to front: a dark full shield that survives as the rim, a lighter one
    // inset by 2 pixels or so, and a still lighter left half that suggests a ridge down the middle
    // at x = 12.
    Polygon(im, shield, Shade(ramps[which], 4));
    Polygon(im, {{5, 5}, {19, 5}, {19, 11}, {12, 19}, {5, 11}}, Shade(ramps[which], 10));
    Polygon(im, {{5, 5}, {12, 5}, {12, 19}, {5, 11}}, Shade(ramps[which], 12));
    // Draws which + 1 pips so the grades differ by more than colour. The start moves left as the
    // count grows: x = 8 for one, 7 and 10 for two, 6, 9 and 12 for three.
    for (int k = 0; k <= which; ++k) Fill(im, 8 + 3 * k - which, 9, 2, 5, Shade(kGrey, 15));
    return im;
}

Image ItemIcon(int which) {
    Image im(16, 16);
    switch (which) {
        case 0:
        case 1: {  // keys: silver and gold
            int ramp = which ? kGold : kSteel;
            Ring(im, 5, 8, 2, 4.5, Shade(ramp, 12));
            Fill(im, 9, 7, 6, 2, Shade(ramp, 12));
            Fill(im, 12, 9, 1, 3, Shade(ramp, 10));
            Fill(im, 14, 9, 1, 2, Shade(ramp, 10));
            break;
        }
        case 2:  // invisibility: an open eye ring
            Ring(im, 8, 8, 4, 7, Shade(kPurple, 11));
            Disc(im, 8, 8, 2.5, Shade(kGrey, 14));
            break;
        case 3:  // invulnerability: a red star
            Polygon(im, {{8, 0}, {10, 6}, {16, 6}, {11, 10}, {13, 16}, {8, 12}, {3, 16}, {5, 10}, {0, 6}, {6, 6}}, Shade(kRed, 11));
            Disc(im, 8, 8, 2, Shade(kFire, 13));
            break;
        case 4:  // environment suit: a green helmet
            Disc(im, 8, 8, 7, Shade(kGreen, 9));
            Fill(im, 4, 6, 8, 4, Shade(kBlue, 12));
            break;
        default:  // quad damage: a blue 4
            Bevel(im, 0, 0, 16, 16, kBlue, 6);
            Text(im, 5, 4, "4", 1, kBlue, 15, 2, false);
            break;
    }
    return im;
}

Image Sigil(int which) {
    Image im(8, 16);
    int c = Shade(kRust, 12);
    Line(im, 4, 1, 4, 14, c);
    // One more slanted stroke per sigil, 3 rows apart. The fourth runs from y = 12 to 14, which
    // still fits the 16-row picture; a fifth would end at 17.
    for (int k = 0; k <= which; ++k) Line(im, 1, 3 + 3 * k, 6, 5 + 3 * k, c);
    return im;
}

// A plain face: `hurt` 0 (well) to 4 (near death), `pain` flashes it red.
Image Face(int hurt, bool pain, int variant = 0) {
    Image im(24, 24);
    Bevel(im, 0, 0, 24, 24, kSteel, 3, true);
    // Later tests win: variants 1 and 3 replace the skin even when `pain` is set. Variant 2 leaves
    // it alone, so the invulnerable face can still flash red, and marks itself by its eyes and
    // halo instead.
    int skin = pain ? kRed : kFlesh;
    if (variant == 1) skin = kPurple;  // invisibility: ghostly
    if (variant == 3) skin = kBlue;    // quad
    Disc(im, 12, 12, 9, Shade(skin, 5));
    // Integer division pales the face in steps: hurt 0 and 1 give level 9, 2 and 3 give 8, and 4
    // gives 7. The darker, larger disc beneath, half a pixel off, stays visible as a shaded edge.
    Disc(im, 11.5, 11.5, 8, Shade(skin, 9 - hurt / 2));
    Fill(im, 5, 4, 14, 3, Shade(kBrown, 4));  // hair
    int eye = variant == 2 ? Shade(kFire, 14) : Shade(kGrey, 15);
    Fill(im, 7, 10, 3, 2, eye);
    Fill(im, 14, 10, 3, 2, eye);
    if (hurt < 2) Line(im, 9, 17, 15, 17, Shade(skin, 2));
    else Line(im, 9, 18, 15, 16, Shade(skin, 2));
    // One cut and one bruise for each step of `hurt`, each set 4 pixels further right, so a worse
    // face keeps the marks of the better ones and adds to them. At hurt 4 the last cut ends at x =
    // 20, within the 24-pixel picture.
    for (int k = 0; k < hurt; ++k) {  // cuts and bruises
        Line(im, 6 + 4 * k, 13 - k, 8 + 4 * k, 15, Shade(kRed, 7));
        im.set(7 + 4 * k, 7 + (k & 1), Shade(kRed, 6));
    }
    if (variant == 2) Ring(im, 12, 12, 9, 11, Shade(kFire, 10));  // invulnerability halo
    return im;
}

Image Bar(uint32_t seed, int kind) {
    Image im(320, 24);
    // The plate covers the whole bar, so it has to come first; the layouts below are cut into it.
    Plate(im, 0, 0, 320, 24, seed);
    if (kind == 0) {  // main bar: wells for armour, face, health and ammo
        // Three repeats of a 112-pixel pattern: a 24-pixel framed square at 0, 112 and 224, then a
        // 72-pixel well beside it. A well is as wide as three of the 24-pixel numerals from
        // BigChar. The rivets at x = 100 and 212 sit in the 16-pixel gaps between groups.
        Bevel(im, 24, 1, 72, 22, kSteel, 2, true);
        Bevel(im, 136, 1, 72, 22, kSteel, 2, true);
        Bevel(im, 248, 1, 72, 22, kSteel, 2, true);
        for (int x : {0, 112, 224}) Frame(im, x, 0, 24, 24, Shade(kSteel, 7));
        for (int x : {100, 212}) {
            Rivet(im, x, 5);
            Rivet(im, x, 17);
        }
    } else if (kind == 1) {  // inventory: ammo readouts on top, weapon slots below
        for (int k = 0; k < 4; ++k) Bevel(im, 48 * k + 4, 0, 28, 8, kSteel, 2, true);
        // Seven 24 x 16 slots, the size of a Weapon picture, fill x 0 to 167 below the 8-pixel
        // ammo strip. The sunk panel starts at 192, leaving 24 pixels of bare plate between.
        for (int k = 0; k < 7; ++k) Frame(im, 24 * k, 8, 24, 16, Shade(kSteel, 2));
        Bevel(im, 192, 8, 128, 16, kSteel, 3, true);
    } else {  // score bar: one long sunk panel
        Bevel(im, 2, 2, 316, 20, kSteel, 2, true);
    }
    return im;
}

Image Disk() {
    Image im(24, 24);
    Disc(im, 12, 12, 11, Shade(kSteel, 5));
    Ring(im, 12, 12, 10, 11, Shade(kSteel, 10));
    Disc(im, 12, 12, 3, Shade(kSteel, 1));
    // The bright wedge comes last and reaches down to the hub, so it lies over the rim and the
    // platter.
    Polygon(im, {{12, 2}, {16, 3}, {13, 9}}, Shade(kFire, 12));
    return im;
}

Image Backtile() {
    Image im(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The 64 pixels span 64 / 8 = 8 noise units each way, the same 8 that is passed to
            // Fractal.
            double n = Fractal(x / 8.0, y / 8.0, 8, 3, 77);
            im.at(x, y) = static_cast<uint8_t>(Shade(kSteel, 2 + static_cast<int>(n * 3)));
        }
    // Lines at 0 and 32 but none at 63: when copies are laid side by side, the next tile's line at
    // 0 closes the pattern, giving one line every 32 pixels and no double line at the joins.
    for (int k = 0; k < 64; k += 32) {
        Fill(im, 0, k, 64, 1, Shade(kSteel, 6));
        Fill(im, k, 0, 1, 64, Shade(kSteel, 6));
    }
    return im;
}

Image Badge(const std::string& label, int ramp, int kind) {
    Image im(32, 32);
    Bevel(im, 0, 0, 32, 32, ramp, 6);
    if (kind == 0) {  // memory: a chip
        Fill(im, 8, 6, 16, 14, Shade(kGrey, 3));
        for (int k = 0; k < 4; ++k) {
            // Pins at y = 8, 11, 14 and 17, mirrored on both sides of the chip, which spans x 8 to
            // 23.
            Fill(im, 5, 8 + 3 * k, 3, 1, Shade(kGold, 12));
            Fill(im, 24, 8 + 3 * k, 3, 1, Shade(kGold, 12));
        }
    } else if (kind == 1) {  // network: a plug and its cable
        Fill(im, 11, 5, 10, 9, Shade(kGrey, 12));
        Fill(im, 13, 2, 2, 3, Shade(kGold, 13));
        Fill(im, 17, 2, 2, 3, Shade(kGold, 13));
        Fill(im, 15, 14, 2, 8, Shade(kGrey, 3));
    } else {  // slow frames: a turtle
        Disc(im, 15, 14, 8, Shade(kGreen, 8));
        Ring(im, 15, 14, 6, 8, Shade(kGreen, 4));
        Disc(im, 25, 12, 3, Shade(kGreen, 11));
        for (int x : {9, 20}) Fill(im, x, 20, 3, 3, Shade(kGreen, 11));
    }
    TextCentered(im, 23, label, 1, kGrey, 15, 2, true);
    return im;
}

// ---- menu and screen pictures ----

Image Title(const std::string& text, int width = 0) {
    // The title between two short gold rules.
    int tw = TextWidth(text, 2);
    // A width of 0 means fit the text, with 20 pixels to spare on each side and at least 64 in
    // all. Any other width is used as given; it must exceed the text width by more than 12 or the
    // rules have no length left.
    Image im(width ? width : std::max(64, tw + 40), 24);
    // The rules stop 4 pixels short of the text. For text 100 wide the picture is 140: left is 16
    // and right is 124, so both rules are 14 long. The square end blocks drawn next cover the
    // rules' outer ends.
    int left = (im.w - tw) / 2 - 4, right = (im.w + tw) / 2 + 4;
    Fill(im, 2, 11, left - 2, 2, Shade(kGold, 6));
    Fill(im, right, 11, im.w - right - 2, 2, Shade(kGold, 6));
    Fill(im, 0, 10, 4, 4, Shade(kGold, 11));
    Fill(im, im.w - 4, 10, 4, 4, Shade(kGold, 11));
    TextCentered(im, 4, text, 2, kGold, 15, 6, true);
    return im;
}

Image MenuRows(const std::vector<std::string>& rows, int width = 0) {
    // `width` is a minimum: a longer row widens the picture, with 4 pixels added for the 2-pixel
    // margins. Rows are 20 pixels high, so five entries make a picture 100 tall, and an empty list
    // makes one of height 0.
    int w = width;
    for (const std::string& r : rows) w = std::max(w, TextWidth(r, 2) + 4);
    Image im(w, static_cast<int>(rows.size()) * 20);
    for (size_t k = 0; k < rows.size(); ++k) Text(im, 2, static_cast<int>(k) * 20 + 2, rows[k], 2, kSand, 14, 6, true);
    return im;
}

Image Plaque() {
    Image im(32, 144);
    Bevel(im, 0, 0, 32, 144, kSteel, 5);
    Bevel(im, 3, 3, 26, 138, kSteel, 3, true);
    const std::string name = "VRENK";
    // Letters stand 26 pixels apart, at y = 8, 34, 60, 86 and 112. The spacing and the 144-pixel
    // height are set for five letters; a longer name would run past the bottom.
    for (size_t k = 0; k < name.size(); ++k) Text(im, 5, 8 + static_cast<int>(k) * 26, std::string(1, name[k]), 3, kGold, 15, 7, true);
    return im;
}

Image MenuDot(int frame) {
    Image im(16, 16);
    // A sixth of a turn per frame, so frames 0 to 5 make one full circle and frame 6 would equal
    // frame 0. The spot starts at the right, x = 11, and, as y grows downwards, moves clockwise.
    // The ring goes on last to keep the rim whole.
    double a = frame * 3.14159265358979 / 3;
    Disc(im, 8, 8, 6, Shade(kGold, 6));
    Disc(im, 8 + 3 * std::cos(a), 8 + 3 * std::sin(a), 2.5, Shade(kFire, 13));
    Ring(im, 8, 8, 5.5, 7, Shade(kGold, 11));
    return im;
}

// Text-box pieces: corners and side edges 8 x 8, top/middle/bottom 16 x 8.
Image BoxPiece(int col, int row, bool alt) {
    // The middle column is twice as wide as the sides, so a box grows in steps of 16 pixels across
    // and 8 down.
    int w = col == 1 ? 16 : 8;
    Image im(w, 8);
    int face = Shade(kSteel, alt ? 4 : 3);
    Fill(im, 0, 0, w, 8, face);
    int edge = Shade(kGold, 9), edge_dark = Shade(kGold, 4);
    // On a top middle piece, rows 0 and 1 are transparent, row 2 is the bright gold line, row 3
    // its dark inner line, and the rest is face. The bottom mirrors this with the bright line at
    // row 5, and the side pieces do the same by columns.
    if (row == 0) { Fill(im, 0, 2, w, 1, edge); Fill(im, 0, 3, w, 1, edge_dark); Fill(im, 0, 0, w, 2, kTransparent); }
    if (row == 2) { Fill(im, 0, 5, w, 1, edge); Fill(im, 0, 4, w, 1, edge_dark); Fill(im, 0, 6, w, 2, kTransparent); }
    if (col == 0) { Fill(im, 2, 0, 1, 8, edge); Fill(im, 3, 0, 1, 8, edge_dark); Fill(im, 0, 0, 2, 8, kTransparent); }
    if (col == 2) { Fill(im, 5, 0, 1, 8, edge); Fill(im, 4, 0, 1, 8, edge_dark); Fill(im, 6, 0, 2, 8, kTransparent); }
    if (col != 1 && row != 1) {  // round the corner off
        int cx = col == 0 ? 0 : 6, cy = row == 0 ? 0 : 6;
        Fill(im, cx, cy, 2, 2, kTransparent);
        im.set(col == 0 ? 3 : 4, row == 0 ? 3 : 4, edge);
    }
    return im;
}

Image Player() {
    Image im(48, 56);
    // The shirt uses 16-31 and the trousers 96-111 so the setup page can recolour them.
    auto shirt = [](int l) { return 16 + std::clamp(l, 0, 15); };
    // Writes palette indices directly instead of going through Shade, since the exact range is
    // what counts. The clamp keeps any level inside its block of 16: pants(9) is 105, and
    // pants(20) would stop at 111 rather than spill into the next block.
    auto pants = [](int l) { return 96 + std::clamp(l, 0, 15); };
    Disc(im, 24, 8, 6, Shade(kFlesh, 9));
    Fill(im, 19, 3, 10, 3, Shade(kBrown, 3));
    Fill(im, 21, 7, 2, 2, Shade(kGrey, 2));
    Fill(im, 26, 7, 2, 2, Shade(kGrey, 2));
    Polygon(im, {{14, 16}, {34, 16}, {32, 34}, {16, 34}}, shirt(9));
    // Repaints the left half of the torso two levels lighter than the full shape beneath it, so
    // the figure looks lit from the left.
    Polygon(im, {{14, 16}, {24, 16}, {24, 34}, {16, 34}}, shirt(11));
    Fill(im, 8, 17, 6, 16, shirt(7));
    Fill(im, 34, 17, 6, 16, shirt(7));
    Fill(im, 8, 33, 6, 4, Shade(kFlesh, 8));
    Fill(im, 34, 33, 6, 4, Shade(kFlesh, 8));
    Fill(im, 16, 34, 16, 4, pants(6));
    Fill(im, 16, 38, 7, 14, pants(9));
    Fill(im, 25, 38, 7, 14, pants(8));
    Fill(im, 15, 52, 9, 4, Shade(kBrown, 4));
    Fill(im, 24, 52, 9, 4, Shade(kBrown, 4));
    return im;
}

Image Screen(int w, int h, uint32_t seed) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double n = Fractal(x / 40.0, y / 40.0, 64, 4, seed);
            // The last term adds 2 levels at the top and fades to almost nothing at the bottom.
            // With noise 0.5 and height 200, row 0 gives 4.75, cut to 4, and row 199 gives 2.76,
            // cut to 2. The cast to double matters: y / h in integers would be 0 on every row and
            // the fade would vanish.
            int level = static_cast<int>(1 + 3.5 * n + 2.0 * (1.0 - static_cast<double>(y) / h));
            im.at(x, y) = static_cast<uint8_t>(Shade(kSteel, level));
        }
    return im;
}

Image ConsoleBack() {
    Image im = Screen(320, 200, 901);
    // A fine grid of recessed lines and a logo in the lower right.
    for (int y = 0; y < 200; y += 20) Fill(im, 0, y, 320, 1, Shade(kSteel, 1));
    for (int x = 0; x < 320; x += 20) Fill(im, x, 0, 1, 200, Shade(kSteel, 1));
    Fill(im, 0, 198, 320, 2, Shade(kGold, 8));
    // Right-aligned by measuring the text first, leaving 8 pixels to the edge. It is drawn after
    // the grid and so covers the lines behind it.
    Text(im, 320 - TextWidth("VRENK", 5) - 8, 150, "VRENK", 5, kGold, 15, 9, true);
    return im;
}

// `page` counts from 0 and indexes kPages directly, so it must be below 6. Adding a page means
// changing the table, the "of 6" in the footer and the loop bound in BuildGfx together.
Image Help(int page) {
    static const std::vector<std::vector<std::string>> kPages = {
        {"MOVING", "", "Arrow keys or W A S D walk and turn.", "Space jumps and swims up.",
         "Shift runs; hold the mouse button to fire.", "Tab shows the scores.", "", "The ` key opens the console."},
        {"WEAPONS", "", "1  Shotgun          5  Grenades", "2  Double shotgun   6  Rockets",
         "3  Nailgun          7  Lightning", "4  Heavy nailgun", "", "Each needs its own ammunition."},
        {"ITEMS", "", "Health packs heal you.", "Armour takes part of the damage.",
         "Keys open locked doors.", "Powers last thirty seconds."},
        {"MULTIPLAYER", "", "Setup: your name and colours.", "New Game: host a game on your network.",
         "Join Game: search the local network", "or type a server's address."},
        {"THE CONSOLE", "", "map NAME       starts a level", "connect HOST   joins a server",
         "name TEXT      sets your name", "bind KEY CMD   binds a key", "quit           leaves the game"},
        {"VRENK", "", "An engine and its default game,", "every file made by its own tools", "from the sources in its repository."},
    };
    // The page number goes into the seed, so each page gets its own backdrop and the same one on
    // each build.
    Image im = Screen(320, 200, 500 + static_cast<uint32_t>(page));
    Bevel(im, 8, 8, 304, 184, kSteel, 3, true);
    const std::vector<std::string>& lines = kPages[static_cast<size_t>(page)];
    TextCentered(im, 16, lines[0], 2, kGold, 15, 6, true);
    for (size_t k = 1; k < lines.size(); ++k) Text(im, 24, 36 + static_cast<int>(k) * 12, lines[k], 1, kGrey, 14, 2, true);
    std::string foot = "page " + std::to_string(page + 1) + " of 6";
    Text(im, 312 - TextWidth(foot, 1) - 8, 178, foot, 1, kSteel, 12, 0, false);
    return im;
}

// The class-selection pictures: walking machines drawn from a few numbers.
Image Mech(const std::string& name, int legs, int body, int ramp, int seed) {
    Image im(128, 96);
    Bevel(im, 0, 0, 128, 96, kSteel, 3, true);
    int cx = 64, top = 30 - body / 3;
    for (int k = 0; k < legs; ++k) {
        // Spreads the feet evenly from x = 20 to 108: two legs give 20 and 108, four give 20, 49,
        // 78 and 108. The max avoids dividing by zero for a single leg, which the next line puts
        // in the centre.
        int fx = 20 + k * 88 / std::max(1, legs - 1);
        if (legs == 1) fx = 64;
        // The knee height comes from a hash of the seed and leg number, so legs differ from each
        // other but a rebuild draws the same machine.
        int knee_y = 56 + static_cast<int>(Hash01(static_cast<uint32_t>(seed), static_cast<uint32_t>(k)) * 10);
        Line(im, cx, top + body / 2, (cx + fx) / 2, knee_y, Shade(kSteel, 10));
        Line(im, (cx + fx) / 2, knee_y, fx, 82, Shade(kSteel, 10));
        Fill(im, fx - 3, 82, 7, 3, Shade(kSteel, 12));
    }
    // The hull narrows to 70 percent at the bottom and is drawn after the legs to hide where they
    // meet at the hip. For body 24, top is 22, the upper edge runs from x = 40 to 88, and the hull
    // ends near y = 41.
    Polygon(im, {{cx - body, static_cast<double>(top)}, {cx + body, static_cast<double>(top)},
                 {cx + body * 0.7, top + body * 0.8}, {cx - body * 0.7, top + body * 0.8}}, Shade(ramp, 8));
    Fill(im, cx - body / 2, top + 4, body, 4, Shade(kFire, 13));
    TextCentered(im, 86, name, 1, kGold, 15, 2, true);
    return im;
}

Image Inter() {
    Image im(320, 112);
    const char* labels[3] = {"TIME", "SECRETS", "KILLS"};
    for (int k = 0; k < 3; ++k) Text(im, 16, 10 + 40 * k, labels[k], 2, kSand, 14, 6, true);
    return im;
}

}  // namespace

// LoadFont must have succeeded before this runs, as the character sheet and the small digits are
// read from the loaded font. Wad pictures gather in `lumps` first and become one entry of `out`;
// the loose pictures after that are stored one by one.
void BuildGfx(Files& out) {
    std::vector<WadLump> lumps;
    auto pic = [&](const std::string& name, const Image& im) { lumps.push_back({name, 'B', Lmp(im)}); };
    Image sheet = Conchars();
    // Bypasses `pic`, which would encode the sheet with Lmp and mark it 'B'; this lump is the bare
    // pixel array.
    lumps.push_back({"conchars", 'D', std::string(sheet.px.begin(), sheet.px.end())});
    pic("disc", Disk());
    pic("backtile", Backtile());
    pic("ram", Badge("RAM", kRed, 0));
    pic("net", Badge("NET", kBlue, 1));
    pic("turtle", Badge("SLOW", kGreen, 2));
    for (int d = 0; d < 10; ++d) pic("num_" + std::to_string(d), BigChar(static_cast<char>('0' + d), kGold));
    pic("num_minus", BigChar('-', kGold));
    for (int d = 0; d < 10; ++d) pic("anum_" + std::to_string(d), BigChar(static_cast<char>('0' + d), kRed));
    pic("anum_minus", BigChar('-', kRed));
    pic("num_colon", BigChar(':', kGold));
    pic("num_slash", BigChar('/', kGold));
    static const char* weapons[7] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};
    for (int w = 0; w < 7; ++w) {
        pic(std::string("inv_") + weapons[w], Weapon(w, 0));
        pic(std::string("inv2_") + weapons[w], Weapon(w, 1));
        // Flash frames are numbered from 1 in the names but start at state 2 in Weapon: inva1 is
        // state 2, the brightest, and inva5 is state 6.
        for (int f = 1; f <= 5; ++f) pic("inva" + std::to_string(f) + "_" + weapons[w], Weapon(w, 1 + f));
    }
    static const char* ammo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
    for (int a = 0; a < 4; ++a) pic(ammo[a], AmmoIcon(a));
    for (int a = 0; a < 3; ++a) pic("sb_armor" + std::to_string(a + 1), ArmorIcon(a));
    static const char* items[6] = {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"};
    for (int i = 0; i < 6; ++i) pic(items[i], ItemIcon(i));
    for (int i = 0; i < 4; ++i) pic("sb_sigil" + std::to_string(i + 1), Sigil(i));
    // face1 is the most hurt (health below 20), face5 the healthiest.
    for (int f = 0; f < 5; ++f) {
        pic("face" + std::to_string(f + 1), Face(4 - f, false));
        pic("face_p" + std::to_string(f + 1), Face(4 - f, true));
    }
    pic("face_invis", Face(0, false, 1));
    pic("face_invul2", Face(0, false, 2));
    // Pain with variant 2: the red skin shows because that variant does not replace it.
    pic("face_inv2", Face(0, true, 2));
    pic("face_quad", Face(0, false, 3));
    // The two mission-pack modes (-hipnotic, -rogue) load more status-bar pictures.
    static const char* hip[5] = {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"};
    // hip_base picks the Weapon silhouette and hip_ramp the metal, matched by position with `hip`.
    // Three entries share silhouette 4 and differ in colour and, through 8 + w % 2, partly in
    // digit: the five get 8, 9, 8, 9, 8.
    static const int hip_base[5] = {6, 0, 4, 4, 4}, hip_ramp[5] = {kRed, kBlue, kGreen, kYellow, kPink};
    for (int w = 0; w < 5; ++w) {
        pic(std::string("inv_") + hip[w], ExtraWeapon(hip_base[w], hip_ramp[w], 0, 8 + w % 2));
        pic(std::string("inv2_") + hip[w], ExtraWeapon(hip_base[w], hip_ramp[w], 1, 8 + w % 2));
        for (int f = 1; f <= 5; ++f) pic("inva" + std::to_string(f) + "_" + hip[w], ExtraWeapon(hip_base[w], hip_ramp[w], 1 + f, 8 + w % 2));
    }
    pic("sb_wsuit", ItemIcon(4));
    pic("sb_eshld", ItemIcon(3));
    pic("r_invbar1", Bar(14, 1));
    pic("r_invbar2", Bar(15, 1));
    static const char* rogue_weapons[5] = {"r_lava", "r_superlava", "r_gren", "r_multirock", "r_plasma"};
    static const int rogue_base[5] = {2, 3, 4, 5, 6}, rogue_ramp[5] = {kFire, kFire, kRed, kRed, kBlue};
    // Entries listed as kFire are drawn in kRust. The digit 3 + w equals the base silhouette's own
    // number, so each shows the same digit as the weapon it is modelled on. They exist in the
    // selected state alone.
    for (int w = 0; w < 5; ++w) pic(rogue_weapons[w], ExtraWeapon(rogue_base[w], rogue_ramp[w] == kFire ? kRust : rogue_ramp[w], 1, 3 + w));
    pic("r_shield1", ItemIcon(3));
    pic("r_agrav1", ItemIcon(2));
    Image border(24, 24);
    Frame(border, 0, 0, 24, 24, Shade(kGold, 12));
    Frame(border, 1, 1, 22, 22, Shade(kGold, 6));
    pic("r_teambord", border);
    pic("r_ammolava", AmmoIcon(1));
    pic("r_ammomulti", AmmoIcon(2));
    pic("r_ammoplasma", AmmoIcon(3));
    pic("sbar", Bar(11, 0));
    pic("ibar", Bar(12, 1));
    pic("scorebar", Bar(13, 2));
    // Must follow the last `pic` call: a picture added to `lumps` after this point would not reach
    // the wad.
    out["gfx.wad"] = Wad("WAD2", lumps);

    out["gfx/palette.lmp"] = PaletteBytes();
    out["gfx/colormap.lmp"] = ColormapBytes();
    auto lmp = [&](const std::string& name, const Image& im) { out["gfx/" + name + ".lmp"] = Lmp(im); };
    lmp("conback", ConsoleBack());
    static const char* box_cols[3] = {"l", "m", "r"};
    static const char* box_rows[3] = {"t", "m", "b"};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) lmp(std::string("box_") + box_rows[r] + box_cols[c], BoxPiece(c, r, false));
    lmp("box_mm2", BoxPiece(1, 1, true));
    for (int f = 0; f < 6; ++f) lmp("menudot" + std::to_string(f + 1), MenuDot(f));
    lmp("vplaque", Plaque());
    lmp("ttl_main", Title("MAIN MENU"));
    lmp("mainmenu", MenuRows({"SINGLE PLAYER", "MULTIPLAYER", "OPTIONS", "HELP", "QUIT"}));
    lmp("ttl_sgl", Title("SINGLE PLAYER"));
    lmp("sp_menu", MenuRows({"NEW GAME", "LOAD", "SAVE"}));
    lmp("p_load", Title("LOAD GAME"));
    lmp("p_save", Title("SAVE GAME"));
    lmp("p_multi", Title("MULTIPLAYER"));
    lmp("mp_menu", MenuRows({"JOIN A GAME", "NEW GAME", "SETUP"}));
    Image bigbox(72, 72);
    Bevel(bigbox, 0, 0, 72, 72, kSteel, 5);
    Bevel(bigbox, 6, 4, 60, 64, kSteel, 2, true);
    lmp("bigbox", bigbox);
    lmp("menuplyr", Player());
    static const char* nets[4] = {"MODEM", "DIRECT CONNECT", "IPX", "TCP/IP"};
    for (int n = 0; n < 4; ++n) lmp("netmen" + std::to_string(n + 1), MenuRows({nets[n]}, 200));
    // Same size, text position and scale as the one-row pictures made by MenuRows with width 200,
    // so the dim versions line up with the bright ones. Only the colour and the last two Text
    // arguments differ.
    Image dim_ipx(200, 20), dim_tcp(200, 20);
    Text(dim_ipx, 2, 2, "IPX", 2, kSteel, 8, 3, false);
    Text(dim_tcp, 2, 2, "TCP/IP", 2, kSteel, 8, 3, false);
    lmp("dim_ipx", dim_ipx);
    lmp("dim_tcp", dim_tcp);
    lmp("ttl_cstm", Title("CONTROLS"));
    // Numbered from 0, unlike the menudot and netmen files, whose names start at 1.
    for (int p = 0; p < 6; ++p) lmp("help" + std::to_string(p), Help(p));
    struct MechDef { const char* file; const char* name; int legs, body, ramp; };
    static const MechDef mechs[8] = {
        {"mech3", "MECH", 2, 24, kSteel},   {"spider3", "SPIDER", 6, 16, kOlive}, {"fallen3", "FALLEN", 2, 20, kRed},
        {"harv3", "HARVESTER", 4, 28, kGold}, {"zepe3", "ZEPHYR", 3, 18, kBlue}, {"herc3", "HERCULES", 2, 30, kRust},
        {"mamu3", "MAMMOTH", 4, 34, kBrown}, {"heav3", "HEAVY", 2, 32, kPurple}};
    // The table index doubles as the seed for the knees, so reordering the table changes how the
    // machines look. The slash in the name puts them under gfx/mech/.
    for (int m = 0; m < 8; ++m) lmp(std::string("mech/") + mechs[m].file, Mech(mechs[m].name, mechs[m].legs, mechs[m].body, mechs[m].ramp, m));
    Image pause(128, 32);
    Bevel(pause, 0, 0, 128, 32, kSteel, 4);
    TextCentered(pause, 8, "PAUSED", 2, kGold, 15, 6, true);
    lmp("pause", pause);
    lmp("complete", Title("LEVEL COMPLETE", 188));  // centred by the intermission at width / 2 - 94
    lmp("inter", Inter());
    lmp("ranking", Title("RANKING"));
    lmp("finale", Title("THE END"));
}

}  // namespace art
