// The status bar: health, armour, ammunition, weapons, items and the face at the
// bottom of the screen, the inventory row above it, the small frag list, the
// score line, the deathmatch ranking (overlay, mini ranking, intermission), the
// intermission and finale screens. It reads only the client's state and owns the
// pictures it loaded at start-up and the show-scores flag.
#include "ui/ui.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/render.h"

#include <cstdio>
#include <cstring>

namespace {

// Item bits of the client's item mask.
constexpr int IT_SHOTGUN = 1 << 0;
// Weapon i owns the bit IT_SHOTGUN << i, so the grenade launcher is weapon 4 in the loops and
// tables below.
constexpr int IT_GRENADE_LAUNCHER = 1 << 4;
constexpr int IT_SHELLS = 1 << 8;
constexpr int IT_NAILS = 1 << 9;
constexpr int IT_ROCKETS = 1 << 10;
constexpr int IT_CELLS = 1 << 11;
constexpr int IT_ARMOR1 = 1 << 13;
constexpr int IT_ARMOR2 = 1 << 14;
constexpr int IT_ARMOR3 = 1 << 15;
// Six items in a row start here: IT_KEY1 << i for i 0 to 5 covers bits 17 to 22, in the order of
// the items pictures. Reordering either side would draw the wrong icons.
constexpr int IT_KEY1 = 1 << 17;
constexpr int IT_INVISIBILITY = 1 << 19;
constexpr int IT_INVULNERABILITY = 1 << 20;
constexpr int IT_QUAD = 1 << 22;
constexpr int IT_SIGIL1 = 1 << 28;
// The second mission pack's weapons and items.
constexpr int HIT_PROXIMITY_GUN_BIT = 16;
// The bit numbers are kept apart from the masks because item_gettime is indexed by bit number,
// while the item mask and the active weapon are compared with 1 << bit.
constexpr int HIT_MJOLNIR_BIT = 7;
constexpr int HIT_LASER_CANNON_BIT = 23;
constexpr int HIT_PROXIMITY_GUN = 1 << HIT_PROXIMITY_GUN_BIT;
constexpr int HIT_WETSUIT = 1 << 25;
constexpr int HIT_EMPATHY_SHIELDS = 1 << 24;
// The first mission pack's.
constexpr int RIT_SHELLS = 1 << 7;
// These positions mean something else in the stock mask: bit 8 is RIT_NAILS here and IT_SHELLS
// there. A RIT_ bit may therefore be tested only when rogue is set.
constexpr int RIT_NAILS = 1 << 8;
constexpr int RIT_ROCKETS = 1 << 9;
constexpr int RIT_CELLS = 1 << 10;
constexpr int RIT_ARMOR1 = 1 << 23;
constexpr int RIT_ARMOR2 = 1 << 24;
constexpr int RIT_ARMOR3 = 1 << 25;
constexpr int RIT_LAVA_NAILS = 1 << 26;
constexpr int RIT_PLASMA_AMMO = 1 << 27;
constexpr int RIT_MULTI_ROCKETS = 1 << 28;
constexpr int RIT_SHIELD = 1 << 29;
constexpr int RIT_ANTIGRAV = 1 << 30;
constexpr int RIT_LAVA_NAILGUN = 4096;  // the first of its active-weapon values

constexpr int WEAPON_FRAMES = 7;   // off, selected, five flash frames
constexpr int WEAPONS = 7;
constexpr int HIPNOTIC_WEAPONS = 5;
constexpr int DIGIT_WIDTH = 24;
constexpr int BAR_WIDTH = 320;
// Sizes the sorted table; SortScores clamps the client count to it before filling.
constexpr int MAX_RANKED = CL_MAX_PLAYERS;

// One global instance holds everything the bar remembers between frames. The picture pointers are
// filled once by LoadPictures, and mission pack pointers stay null when their pack is not active;
// BarPicture skips null pictures.
struct StatusBarState {
    bool show_scores;                // +showscores held
    bool loaded;                     // the pictures are here
    const Picture* digits[2][11];    // normal, alternate: 0..9 and the minus
    const Picture* colon;
    const Picture* slash;
    const Picture* weapons[WEAPON_FRAMES][WEAPONS];
    const Picture* ammo[4];
    const Picture* armor[3];
    const Picture* items[6];         // keys, invisibility, invulnerability, suit, quad
    const Picture* sigils[4];
    const Picture* faces[5][2];      // health / 20, normal then pain
    const Picture* face_invis;
    const Picture* face_invuln;
    const Picture* face_invis_invuln;
    const Picture* face_quad;
    const Picture* sbar;
    const Picture* ibar;
    const Picture* scorebar;
    const Picture* disc;
    // Second mission pack.
    const Picture* h_weapons[WEAPON_FRAMES][HIPNOTIC_WEAPONS];
    // The wetsuit, then the empathy shields. DrawInventory places them the other way round on
    // screen, shields at 288 and suit at 304.
    const Picture* h_items[2];
    // First mission pack.
    const Picture* r_invbar[2];
    // Entry i belongs to the active weapon value RIT_LAVA_NAILGUN << i.
    const Picture* r_weapons[5];
    const Picture* r_items[2];
    const Picture* r_teambord;
    // Lava nails, multi rockets, plasma. This is not the order of the item bits, where plasma
    // comes before multi rockets, so DrawMainBar picks the entries by hand.
    const Picture* r_ammo[3];
    // The names loaded, in order (tests list them).
    const char* names[160];
    // Also the next free slot in names.
    int name_count;
    // The sorted scoreboard of the frame.
    int sorted[MAX_RANKED];
    // Valid only just after SortScores, which rebuilds both fields from the current scores;
    // drawing code calls it first each time.
    int sorted_count;
};
StatusBarState sb;

constexpr const char* WEAPON_NAMES[WEAPONS] = {"shotgun", "sshotgun", "nailgun", "snailgun",
                                               "rlaunch", "srlaunch", "lightng"};
// The order is fixed by DrawInventory: 0 and 1 have their own places at the right of the row,
// while 2, 3 and 4 are alternatives for the grenade launcher's slot.
constexpr const char* HIPNOTIC_WEAPON_NAMES[HIPNOTIC_WEAPONS] = {"laser", "mjolnir", "gren_prox", "prox_gren",
                                                                 "prox"};

// Fetches a picture and records its name. The name is copied into static storage because
// LoadNumbered and LoadWeapon pass a buffer on their own stack, which is gone when they return.
const Picture* Load(const char* name) {
    // Names come from fixed tables or formats below; the table keeps them for tests.
    static char formatted[160][24];
    // A full table only stops the recording; the picture is still loaded. The stock set records
    // 107 names, and the two packs would add 37 and 13, which still fits in 160.
    if (sb.name_count < static_cast<int>(sizeof sb.names / sizeof sb.names[0])) {
        Str_CopyBounded(formatted[sb.name_count], name, sizeof formatted[0]);
        sb.names[sb.name_count] = formatted[sb.name_count];
        ++sb.name_count;
    }
    return Draw_WadPicture(name);
}

// A lump name of a family and its number ("num_" and 3: "num_3").
const Picture* LoadNumbered(const char* family, int n) {
    char name[24];
    snprintf(name, sizeof name, "%s%i", family, n);
    return Load(name);
}

const Picture* LoadWeapon(const char* prefix, const char* weapon) {
    char name[24];
    snprintf(name, sizeof name, "%s%s", prefix, weapon);
    return Load(name);
}

// Every frame of each weapon's icon (off, selected, the five flashes), weapon by weapon.
template <int N>
void LoadWeaponFrames(const Picture* (&frames)[WEAPON_FRAMES][N], const char* const (&names)[N]) {
    for (int i = 0; i < N; ++i) {
        frames[0][i] = LoadWeapon("inv_", names[i]);
        frames[1][i] = LoadWeapon("inv2_", names[i]);
        for (int f = 0; f < 5; ++f) {
            char prefix[8];
            snprintf(prefix, sizeof prefix, "inva%i_", f + 1);
            // Frames 0 and 1 are the steady icons, so flash f goes to 2 + f: "inva1_" fills frame
            // 2 and "inva5_" frame 6. FlashFrame returns indices in this same layout.
            frames[2 + f][i] = LoadWeapon(prefix, names[i]);
        }
    }
}

// Reads hipnotic and rogue, so both must have their final values before this runs. A pack switched
// on later would find its pictures still null.
void LoadPictures() {
    sb.name_count = 0;
    for (int i = 0; i < 10; ++i) {
        sb.digits[0][i] = LoadNumbered("num_", i);
        sb.digits[1][i] = LoadNumbered("anum_", i);
    }
    sb.digits[0][10] = Load("num_minus");
    sb.digits[1][10] = Load("anum_minus");
    sb.colon = Load("num_colon");
    sb.slash = Load("num_slash");
    LoadWeaponFrames(sb.weapons, WEAPON_NAMES);
    sb.ammo[0] = Load("sb_shells");
    sb.ammo[1] = Load("sb_nails");
    sb.ammo[2] = Load("sb_rocket");
    sb.ammo[3] = Load("sb_cells");
    // The lump names count from 1 and the table from 0, so sb_armor1 lands in entry 0. The sigils
    // and faces follow the same shift.
    for (int i = 0; i < 3; ++i) sb.armor[i] = LoadNumbered("sb_armor", i + 1);
    sb.items[0] = Load("sb_key1");
    sb.items[1] = Load("sb_key2");
    sb.items[2] = Load("sb_invis");
    sb.items[3] = Load("sb_invuln");
    sb.items[4] = Load("sb_suit");
    sb.items[5] = Load("sb_quad");
    for (int i = 0; i < 4; ++i) sb.sigils[i] = LoadNumbered("sb_sigil", i + 1);
    for (int i = 0; i < 5; ++i) {
        sb.faces[i][0] = LoadNumbered("face", i + 1);
        sb.faces[i][1] = LoadNumbered("face_p", i + 1);
    }
    sb.face_invis = Load("face_invis");
    sb.face_invuln = Load("face_invul2");
    sb.face_invis_invuln = Load("face_inv2");
    sb.face_quad = Load("face_quad");
    sb.sbar = Load("sbar");
    sb.ibar = Load("ibar");
    sb.scorebar = Load("scorebar");
    // Fetched directly rather than through Load, so it does not appear in the recorded names.
    sb.disc = Draw_WadPicture("disc");

    if (hipnotic) {
        LoadWeaponFrames(sb.h_weapons, HIPNOTIC_WEAPON_NAMES);
        sb.h_items[0] = Load("sb_wsuit");
        sb.h_items[1] = Load("sb_eshld");
    }
    if (rogue) {
        sb.r_invbar[0] = Load("r_invbar1");
        sb.r_invbar[1] = Load("r_invbar2");
        sb.r_weapons[0] = Load("r_lava");
        sb.r_weapons[1] = Load("r_superlava");
        sb.r_weapons[2] = Load("r_gren");
        sb.r_weapons[3] = Load("r_multirock");
        sb.r_weapons[4] = Load("r_plasma");
        sb.r_items[0] = Load("r_shield1");
        sb.r_items[1] = Load("r_agrav1");
        sb.r_teambord = Load("r_teambord");
        sb.r_ammo[0] = Load("r_ammolava");
        sb.r_ammo[1] = Load("r_ammomulti");
        sb.r_ammo[2] = Load("r_ammoplasma");
    }
    // Set last: the public drawing functions return at once until it is true.
    sb.loaded = true;
}

// ============================================================================
// Placement: the bar's own coordinates, y 0 the top of the 24-line main bar
// ============================================================================

int BarX() { return cl.gametype == 1 ? 0 : (vid.width - BAR_WIDTH) / 2; }
int BarY() { return vid.height - 24; }

// Negative y values reach the inventory row above the main bar: y -24 is 48 lines above the bottom
// of the screen.
void BarPicture(int x, int y, const Picture* p) {
    if (p) Draw_PictureAlpha(x + BarX(), y + BarY(), p, sbar_alpha.value);
}

void BarChar(int x, int y, int c) { Draw_Char(x + BarX(), y + BarY(), c); }

void BarText(int x, int y, const char* text) { Draw_Text(x + BarX(), y + BarY(), text); }

void BarFill(int x, int y, int w, int h, int colour) { Draw_FillRect(x + BarX(), y + BarY(), w, h, colour); }

// A player colour (0..15, any value masked) as the palette index of its ramp's middle.
int TopColour(int colors) { return (colors & 0xF0) + 8; }
int BottomColour(int colors) { return ((colors & 15) << 4) + 8; }

int Stat(int index) { return cl.stats[index]; }

// Large digits right-aligned in a field, drawn at a screen position.
void DrawNumberAt(int x, int y, int number, int digits, bool alternate) {
    char text[16];
    StatusBar_NumberText(number, digits, text, sizeof text);
    int length = Str_Length(text);
    // With -5 in a field of 3 the text has length 2, so drawing starts one digit width, 24 pixels,
    // further right.
    x += (digits - length) * DIGIT_WIDTH;
    for (const char* c = text; *c; ++c, x += DIGIT_WIDTH) {
        // Index 10 is the minus. The text comes from "%d", so every other character is a digit and
        // maps to 0 to 9.
        const Picture* p = sb.digits[alternate ? 1 : 0][*c == '-' ? 10 : *c - '0'];
        Draw_PictureAlpha(x, y, p, sbar_alpha.value);
    }
}

void BarNumber(int x, int y, int number, int digits, bool alternate) {
    DrawNumberAt(x + BarX(), y + BarY(), number, digits, alternate);
}

// ============================================================================
// Scores
// ============================================================================

void SortScores() {
    sb.sorted_count = 0;
    if (!cl.scores) return;
    int players = cl.maxclients < 0 ? 0 : cl.maxclients > MAX_RANKED ? MAX_RANKED : cl.maxclients;
    for (int i = 0; i < players; ++i) {
        // An empty name marks a slot that is not ranked, so sorted_count can be smaller than the
        // client count.
        if (cl.scores[i].name[0]) sb.sorted[sb.sorted_count++] = i;
    }
    // Pairwise exchange: equal frags keep their slot order.
    for (int i = 0; i < sb.sorted_count; ++i) {
        for (int j = 0; j < sb.sorted_count - 1 - i; ++j) {
            // The strict comparison is what keeps ties in slot order. With <=, players on equal
            // frags would be swapped as the passes run.
            if (cl.scores[sb.sorted[j]].frags < cl.scores[sb.sorted[j + 1]].frags) {
                int k = sb.sorted[j];
                sb.sorted[j] = sb.sorted[j + 1];
                sb.sorted[j + 1] = k;
            }
        }
    }
}

// The scoreboard slot of the viewer (the view entity is slot + 1).
int ViewerSlot() { return cl.viewentity - 1; }

// The score line that replaces the main bar while scores are shown or the player is dead.
void DrawSoloScores() {
    BarPicture(0, 0, sb.scorebar);
    char text[64];
    snprintf(text, sizeof text, "Monsters:%3i /%3i", Stat(STAT_MONSTERS), Stat(STAT_TOTALMONSTERS));
    BarText(8, 4, text);
    snprintf(text, sizeof text, "Secrets :%3i /%3i", Stat(STAT_SECRETS), Stat(STAT_TOTALSECRETS));
    BarText(8, 12, text);
    // The clamp keeps the conversions to int in range and the text short. A time of 125.7 gives 2
    // minutes and 5 seconds, printed as "2:05" since tens and units are written separately.
    double t = cl.time < 0 ? 0 : cl.time > 1e7 ? 1e7 : cl.time;
    int minutes = static_cast<int>(t / 60);
    int seconds = static_cast<int>(t - 60 * minutes);
    snprintf(text, sizeof text, "Time :%3i:%i%i", minutes, seconds / 10, seconds % 10);
    BarText(184, 4, text);
    int length = static_cast<int>(strnlen(cl.levelname, sizeof cl.levelname));
    if (length > 40) length = 40;
    // Centres the name on x 232: characters are 8 pixels wide, so half the width is 4 * length. A
    // 10 letter name starts at 192. The length is passed along because strnlen allows for a name
    // that fills its array without a terminator.
    Draw_Text(232 - 4 * length + BarX(), 12 + BarY(), cl.levelname, length);
}

// The full-screen ranking: picture, then a row per player from y 40.
void DrawRankingOverlay() {
    const Picture* title = Draw_CachePic("gfx/ranking.lmp");
    Draw_Picture((vid.width - title->width) / 2, 8, title);
    SortScores();
    int x = (vid.width - BAR_WIDTH) / 2 + 80;
    int y = 40;
    // Rows that would cross the bottom edge are dropped, lowest ranks first. At a height of 200
    // the rows run from y 40 to 190, which is 16 players.
    for (int i = 0; i < sb.sorted_count && y + 10 <= vid.height; ++i, y += 10) {
        int slot = sb.sorted[i];
        const ScoreboardEntry& s = cl.scores[slot];
        Draw_FillRect(x, y, 40, 4, TopColour(s.colors));
        Draw_FillRect(x, y + 4, 40, 4, BottomColour(s.colors));
        char frags[16];
        snprintf(frags, sizeof frags, "%3i", s.frags);
        Draw_Text(x + 8, y, frags, 3);
        // Character 12 marks the viewer's own row, just left of the colour box.
        if (slot == ViewerSlot()) Draw_Char(x - 8, y, 12);
        Draw_Text(x + 64, y, s.name, static_cast<int>(strnlen(s.name, sizeof s.name)));
    }
}

// Up to four entries in the inventory row, with brackets around the viewer's.
void DrawSmallFrags() {
    SortScores();
    // The list starts right of the four ammunition counts, which share the row's top line and end
    // before x 184.
    int x = 23 * 8;
    for (int i = 0; i < sb.sorted_count && i < 4; ++i, x += 32) {
        int slot = sb.sorted[i];
        const ScoreboardEntry& s = cl.scores[slot];
        BarFill(x + 10, -23, 28, 4, TopColour(s.colors));
        BarFill(x + 10, -19, 28, 3, BottomColour(s.colors));
        char frags[16];
        snprintf(frags, sizeof frags, "%3i", s.frags);
        // Draws just the first three characters, so a longer frag count loses its last digits
        // instead of running into the next entry.
        for (int c = 0; c < 3 && frags[c]; ++c) BarChar(x + 8 + c * 8, -24, frags[c]);
        if (slot == ViewerSlot()) {
            BarChar(x + 2, -24, 16);
            BarChar(x + 34, -24, 17);
        }
    }
}

// Beside the bar on a wide screen: rows centred on the viewer.
void DrawMiniRanking() {
    int lines = SCR_StatusBarLines();
    // The rows start at x 324 and need room for a name, so narrower screens get no list. The same
    // goes for a hidden status bar.
    if (vid.width < 512 || lines <= 0) return;
    SortScores();
    // One row is 8 lines high: 48 status bar lines give 6 rows and 24 give 3. Below 24 lines the
    // minimum of 3 applies, and the height check in the loop cuts what does not fit.
    int rows = lines / 8;
    if (rows < 3) rows = 3;
    // Stays 0 when the viewer is not ranked, so the list then starts at the leader.
    int viewer = 0;
    for (int i = 0; i < sb.sorted_count; ++i) {
        if (sb.sorted[i] == ViewerSlot()) viewer = i;
    }
    // The window is centred on the viewer, then pushed back inside the list. With 10 players, 6
    // rows and the viewer at index 8, first is 5, lowered to 4, which shows 4 to 9. The clamp to 0
    // must come last, because with fewer players than rows the step before it goes negative.
    int first = viewer - rows / 2;
    if (first > sb.sorted_count - rows) first = sb.sorted_count - rows;
    if (first < 0) first = 0;
    int x = 324;
    int y = vid.height - lines;
    for (int i = first; i < sb.sorted_count && i < first + rows && y + 8 <= vid.height; ++i, y += 8) {
        int slot = sb.sorted[i];
        const ScoreboardEntry& s = cl.scores[slot];
        Draw_FillRect(x, y + 1, 40, 3, TopColour(s.colors));
        Draw_FillRect(x, y + 4, 40, 4, BottomColour(s.colors));
        char frags[16];
        snprintf(frags, sizeof frags, "%3i", s.frags);
        Draw_Text(x + 8, y, frags, 3);
        if (slot == ViewerSlot()) {
            Draw_Char(x, y, 16);
            Draw_Char(x + 32, y, 17);
        }
        Draw_Text(x + 48, y, s.name, static_cast<int>(strnlen(s.name, sizeof s.name)));
    }
}

// ============================================================================
// The bar and the inventory
// ============================================================================

int FlashFrame(int bit, bool active) {
    double since = cl.time - cl.item_gettime[bit];
    int flash = since < 0 ? 0 : since > 100 ? 100 : static_cast<int>(since * 10);
    if (flash >= 10) return active ? 1 : 0;
    return flash % 5 + 2;
}

void DrawInventory() {
    // Active-weapon values from 4096 up are this pack's own ammunition variants. They select the
    // second row background here and an extra icon further down.
    bool rogue_weapon = rogue && Stat(STAT_ACTIVEWEAPON) >= RIT_LAVA_NAILGUN;
    BarPicture(0, -24, rogue ? sb.r_invbar[rogue_weapon ? 1 : 0] : sb.ibar);

    for (int i = 0; i < WEAPONS; ++i) {
        if (!(cl.items & (IT_SHOTGUN << i))) continue;
        int frame = FlashFrame(i, Stat(STAT_ACTIVEWEAPON) == (IT_SHOTGUN << i));
        // The proximity gun takes the grenade launcher's slot.
        if (hipnotic && i == 4 && (cl.items & HIT_PROXIMITY_GUN)) continue;
        BarPicture(i * 24, -16, sb.weapons[frame][i]);
    }
    if (hipnotic) {
        const int bits[HIPNOTIC_WEAPONS] = {HIT_LASER_CANNON_BIT, HIT_MJOLNIR_BIT, 4, HIT_PROXIMITY_GUN_BIT,
                                            HIT_PROXIMITY_GUN_BIT};
        int grenades = cl.items & IT_GRENADE_LAUNCHER;
        for (int i = 0; i < 2; ++i) {
            if (!(cl.items & (1 << bits[i]))) continue;
            int frame = FlashFrame(bits[i], Stat(STAT_ACTIVEWEAPON) == (1 << bits[i]));
            // Drawn at 176 and 200, across the area where the stock layout puts the keys; that is
            // why the keys are skipped below and drawn by DrawMainBar instead.
            BarPicture(176 + 24 * i, -16, sb.h_weapons[frame][i]);
        }
        if (cl.items & HIT_PROXIMITY_GUN) {
            int frame = FlashFrame(HIT_PROXIMITY_GUN_BIT, Stat(STAT_ACTIVEWEAPON) == HIT_PROXIMITY_GUN);
            // Without the grenade launcher the plain proximity icon (4) is used. With both owned,
            // the shared slot shows icon 3 when the proximity gun is selected and steady, and icon
            // 2 otherwise, its pickup flash included.
            int which = grenades ? (frame == 1 && Stat(STAT_ACTIVEWEAPON) == HIT_PROXIMITY_GUN ? 3 : 2) : 4;
            BarPicture(96, -16, sb.h_weapons[frame][which]);
        }
    }
    if (rogue && rogue_weapon) {
        for (int i = 0; i < 5; ++i) {
            // Drawn after the stock icons so that it covers one of them: i = 0 lands at x 48, the
            // nailgun's place, and i = 4 at x 144, the last weapon's.
            if (Stat(STAT_ACTIVEWEAPON) == (RIT_LAVA_NAILGUN << i)) BarPicture(48 + 24 * i, -16, sb.r_weapons[i]);
        }
    }

    // Ammunition in small digits: the character of a digit is its value + 18.
    for (int i = 0; i < 4; ++i) {
        int count = Stat(STAT_SHELLS + i);
        // The clamp makes "%3i" yield exactly three characters, which the loop below relies on.
        count = count < 0 ? 0 : count > 999 ? 999 : count;
        char text[8];
        snprintf(text, sizeof text, "%3i", count);
        for (int c = 0; c < 3; ++c) {
            if (text[c] != ' ') BarChar(48 * i + 6 + 8 * c, -24, 18 + text[c] - '0');
        }
    }

    for (int i = 0; i < 6; ++i) {
        if (hipnotic && i < 2) continue;
        if (cl.items & (IT_KEY1 << i)) BarPicture(192 + 16 * i, -16, sb.items[i]);
    }
    if (hipnotic) {
        if (cl.items & HIT_EMPATHY_SHIELDS) BarPicture(288, -16, sb.h_items[1]);
        if (cl.items & HIT_WETSUIT) BarPicture(304, -16, sb.h_items[0]);
    } else if (rogue) {
        if (cl.items & RIT_SHIELD) BarPicture(288, -16, sb.r_items[0]);
        if (cl.items & RIT_ANTIGRAV) BarPicture(304, -16, sb.r_items[1]);
    } else {
        for (int i = 0; i < 4; ++i) {
            if (cl.items & (IT_SIGIL1 << i)) BarPicture(288 + 8 * i, -16, sb.sigils[i]);
        }
    }
}

void DrawFace() {
    // Only the first mission pack's team games look the variable up.
    int teamplay = rogue && cl.maxclients > 1 ? static_cast<int>(Cvar_GetNumber("teamplay")) : 0;
    // That is, the values 4, 5 and 6. The viewer's team colours and frags then take the face's
    // place, unless the viewer has no slot on the scoreboard, in which case the face is drawn as
    // usual.
    if (teamplay > 3 && teamplay < 7) {
        int slot = ViewerSlot();
        if (slot >= 0 && slot < cl.maxclients && cl.scores) {
            const ScoreboardEntry& s = cl.scores[slot];
            BarPicture(112, 0, sb.r_teambord);
            BarFill(113, 3, 22, 9, TopColour(s.colors));
            BarFill(113, 12, 22, 9, BottomColour(s.colors));
            char frags[16];
            snprintf(frags, sizeof frags, "%3i", s.frags);
            for (int c = 0; c < 3; ++c) BarChar(109 + 8 * c, 3, frags[c]);
            return;
        }
    }
    const Picture* face;
    // The order decides which face wins when several powers overlap: both invisibility and
    // invulnerability first, then quad, then either one alone. The single tests must stay after
    // the combined one.
    if ((cl.items & (IT_INVISIBILITY | IT_INVULNERABILITY)) == (IT_INVISIBILITY | IT_INVULNERABILITY)) {
        face = sb.face_invis_invuln;
    } else if (cl.items & IT_QUAD) {
        face = sb.face_quad;
    } else if (cl.items & IT_INVISIBILITY) {
        face = sb.face_invis;
    } else if (cl.items & IT_INVULNERABILITY) {
        face = sb.face_invuln;
    } else {
        int health = Stat(STAT_HEALTH);
        // Health 45 gives 45 / 20 = 2. From 100 up the index is held at 4 and from 0 down at 0, so
        // it stays within the five faces.
        int index = health >= 100 ? 4 : health <= 0 ? 0 : health / 20;
        // The pain version shows until the client clock passes faceanimtime.
        face = sb.faces[index][cl.time <= cl.faceanimtime ? 1 : 0];
    }
    BarPicture(112, 0, face);
}

// Draws the background first, since everything after it is laid on top.
void DrawMainBar() {
    BarPicture(0, 0, sb.sbar);
    if (hipnotic) {
        // The two keys are stacked here because the inventory row has no room for them in this
        // mode.
        if (cl.items & IT_KEY1) BarPicture(209, 3, sb.items[0]);
        if (cl.items & (IT_KEY1 << 1)) BarPicture(209, 12, sb.items[1]);
    }
    // Armour.
    if (cl.items & IT_INVULNERABILITY) {
        // Invulnerability replaces the armour value with a fixed 666 in the alternate digits, and
        // the armour icon with the disc.
        BarNumber(24, 0, 666, 3, true);
        BarPicture(0, 0, sb.disc);
    } else {
        int armour = Stat(STAT_ARMOR);
        BarNumber(24, 0, armour, 3, armour <= 25);
        // The armour bits differ between the modes, so they are chosen once and tested together,
        // strongest index first: just one icon is drawn even if several bits are set.
        int a1 = rogue ? RIT_ARMOR1 : IT_ARMOR1, a2 = rogue ? RIT_ARMOR2 : IT_ARMOR2, a3 = rogue ? RIT_ARMOR3 : IT_ARMOR3;
        if (cl.items & a3) BarPicture(0, 0, sb.armor[2]);
        else if (cl.items & a2) BarPicture(0, 0, sb.armor[1]);
        else if (cl.items & a1) BarPicture(0, 0, sb.armor[0]);
    }
    DrawFace();
    int health = Stat(STAT_HEALTH);
    BarNumber(136, 0, health, 3, health <= 25);
    // The current ammunition.
    if (rogue) {
        // The first matching bit wins, so at most one ammunition icon is drawn, and none if no bit
        // is set.
        if (cl.items & RIT_SHELLS) BarPicture(224, 0, sb.ammo[0]);
        else if (cl.items & RIT_NAILS) BarPicture(224, 0, sb.ammo[1]);
        else if (cl.items & RIT_ROCKETS) BarPicture(224, 0, sb.ammo[2]);
        else if (cl.items & RIT_CELLS) BarPicture(224, 0, sb.ammo[3]);
        else if (cl.items & RIT_LAVA_NAILS) BarPicture(224, 0, sb.r_ammo[0]);
        else if (cl.items & RIT_PLASMA_AMMO) BarPicture(224, 0, sb.r_ammo[2]);
        else if (cl.items & RIT_MULTI_ROCKETS) BarPicture(224, 0, sb.r_ammo[1]);
    } else {
        if (cl.items & IT_SHELLS) BarPicture(224, 0, sb.ammo[0]);
        else if (cl.items & IT_NAILS) BarPicture(224, 0, sb.ammo[1]);
        else if (cl.items & IT_ROCKETS) BarPicture(224, 0, sb.ammo[2]);
        else if (cl.items & IT_CELLS) BarPicture(224, 0, sb.ammo[3]);
    }
    int ammo = Stat(STAT_AMMO);
    BarNumber(248, 0, ammo, 3, ammo <= 10);
}

void ShowScores_f() { sb.show_scores = true; }
void HideScores_f() { sb.show_scores = false; }

}  // namespace

// ============================================================================
// Entry points
// ============================================================================

void StatusBar_NumberText(int number, int digits, char* out, int out_size) {
    if (out_size <= 0) return;
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    int length = Str_Length(text);
    if (digits < 1) digits = 1;
    const char* start = length > digits ? text + length - digits : text;
    Str_CopyBounded(out, start, out_size);
}

void StatusBar_Init() {
    // Clears the state before loading, so a repeated call starts with no pictures, names or held
    // scores flag.
    sb = {};
    Cmd_AddCommand("+showscores", ShowScores_f);
    Cmd_AddCommand("-showscores", HideScores_f);
    LoadPictures();
}

bool StatusBar_ShowScores() { return sb.show_scores; }

// Returns the number of ranked players, not the number copied. With 6 players and a capacity of 4,
// out receives 4 slots and the result is 6, so a caller must bound its own loop.
int StatusBar_SortedScores(int* out, int capacity) {
    SortScores();
    int n = sb.sorted_count < capacity ? sb.sorted_count : capacity;
    for (int i = 0; i < n; ++i) out[i] = sb.sorted[i];
    return sb.sorted_count;
}

int StatusBar_PictureCount() { return sb.name_count; }
const char* StatusBar_PictureName(int index) {
    // An index out of range gives null, so a caller can also walk the names until it meets one.
    return index >= 0 && index < sb.name_count ? sb.names[index] : nullptr;
}

namespace {

// Palette shades of the net graph's bars: green, yellow, red.
constexpr int NET_GOOD_COLOUR = 60, NET_FAIR_COLOUR = 194, NET_BAD_COLOUR = 73;

// The net graph (cl_netgraph): the round trip, the updates lost and the
// prediction's last errors as bars, above the status bar at the right.
void DrawNetGraph() {
    NetGraphState g = CL_NetGraph();
    const PredictionReport& r = *g.prediction;
    constexpr int BAR_WIDE = 2, BAR_TALL = 32, CHARS = 16;
    int width = PREDICTION_HISTORY * BAR_WIDE;
    int x = vid.width - width - 8;
    int y = vid.height - SCR_StatusBarLines() - BAR_TALL - 3 * 8 - 8;
    // On a screen too small for the whole box nothing is drawn.
    if (x < 0 || y < 0) return;
    char line[CHARS + 1];
    std::snprintf(line, sizeof line, "ping %4.0f ms", g.round_trip * 1000);
    Draw_Text(x, y, line);
    std::snprintf(line, sizeof line, "loss %4.1f %%", g.loss * 100);
    Draw_Text(x, y + 8, line);
    std::snprintf(line, sizeof line, "pred %5.2f", r.updates ? r.error : 0.0f);
    Draw_Text(x, y + 16, line);
    int base = y + 3 * 8 + BAR_TALL;
    // updates counts past the size of the history, so the number of bars is limited to what the
    // ring still holds.
    int n = r.updates < PREDICTION_HISTORY ? r.updates : PREDICTION_HISTORY;
    for (int i = 0; i < n; ++i) {
        // Oldest at the left; a unit is four pixels, the bar topped at the box.
        float e = r.errors[(r.updates - n + i) % PREDICTION_HISTORY];
        // The added 1 keeps a zero error visible as a one pixel bar. An error of 2.5 gives 11
        // pixels, and from 7.75 on the bar has its full 32.
        int h = static_cast<int>(e * 4) + 1;
        if (h > BAR_TALL) h = BAR_TALL;
        int colour = e < 1 ? NET_GOOD_COLOUR : e < 8 ? NET_FAIR_COLOUR : NET_BAD_COLOUR;
        Draw_FillRect(x + i * BAR_WIDE, base - h, BAR_WIDE, h, colour);
    }
}

}  // namespace

// Draws the frame's status area. The net graph comes before the console check, so it is drawn even
// under a full-height console; the rest is skipped then.
void StatusBar_Draw() {
    if (!sb.loaded) return;
    if (cl_netgraph.value != 0 && cls.state == ca_connected) DrawNetGraph();
    if (SCR_ConsoleHeight() >= vid.height) return;
    int lines = SCR_StatusBarLines();
    // More than 24 lines means there is room for the inventory row above the main bar.
    if (lines > 24) {
        DrawInventory();
        if (cl.maxclients != 1) DrawSmallFrags();
    }
    // This test comes before the one on lines, so the score line shows for a dead player or a held
    // key even when the bar itself is hidden.
    if (sb.show_scores || Stat(STAT_HEALTH) <= 0) {
        DrawSoloScores();
        if (cl.gametype == 1) DrawRankingOverlay();
    } else if (lines > 0) {
        DrawMainBar();
    }
    if (vid.width > BAR_WIDTH && cl.gametype == 1) DrawMiniRanking();
}

void StatusBar_DrawRanking() {
    if (!sb.loaded) return;
    DrawRankingOverlay();
}

void StatusBar_DrawIntermission() {
    if (!sb.loaded) return;
    if (cl.gametype == 1) {
        DrawRankingOverlay();
        return;
    }
    int cx = vid.width / 2, cy = vid.height / 2;
    Draw_Picture(cx - 94, cy - 96, Draw_CachePic("gfx/complete.lmp"));
    Draw_Picture(cx - 160, cy - 64, Draw_CachePic("gfx/inter.lmp"));
    int left = cx - 160;
    // A completed time of 125 seconds gives 2 and 05. Since seconds stays below 60, both digit
    // indices are within the table, and a negative time is shown as 0:00.
    int completed = cl.completed_time < 0 ? 0 : cl.completed_time;
    int minutes = completed / 60, seconds = completed % 60;
    // The field of three 24 pixel digits ends at left + 232, just before the colon. The counts
    // below use the same field, with the slash at its end.
    DrawNumberAt(left + 160, cy - 56, minutes, 3, false);
    Draw_Picture(left + 234, cy - 56, sb.colon);
    Draw_Picture(left + 246, cy - 56, sb.digits[0][seconds / 10]);
    Draw_Picture(left + 266, cy - 56, sb.digits[0][seconds % 10]);
    DrawNumberAt(left + 160, cy - 16, Stat(STAT_SECRETS), 3, false);
    Draw_Picture(left + 232, cy - 16, sb.slash);
    DrawNumberAt(left + 240, cy - 16, Stat(STAT_TOTALSECRETS), 3, false);
    DrawNumberAt(left + 160, cy + 24, Stat(STAT_MONSTERS), 3, false);
    Draw_Picture(left + 232, cy + 24, sb.slash);
    DrawNumberAt(left + 240, cy + 24, Stat(STAT_TOTALMONSTERS), 3, false);
}

void StatusBar_DrawFinale() {
    if (!sb.loaded) return;
    const Picture* p = Draw_CachePic("gfx/finale.lmp");
    Draw_Picture((vid.width - p->width) / 2, 16, p);
}
