// The menus: the full-screen, keyboard-driven front end (main, single player,
// load and save slots, multiplayer with player setup, network type, LAN and
// serial configuration, game options, the server search and list, options,
// controls, key bindings, sound, video, misc, class selection, help, quit). The
// menus own no game state: every choice ends in console text or a variable
// change. They own the active page, its cursors and the buffers of the pages
// being edited.
#include "ui/ui.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/render.h"
#include "sound/sound.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// ============================================================================
// What the host provides
// ============================================================================

namespace {

// Answers for a host that has supplied nothing: no server, one client, empty lists, and -1 where
// no video mode is current. They keep the pages drawable, since a count of 0 keeps the callers out
// of the matching lists and a null map name is tested before it is shown or started.
bool NoServer() { return false; }
int OneClient() { return 1; }
int SixteenClients() { return UI_MAX_PLAYERS; }
bool NoSlot(int, char*, int) { return false; }
int NoMaps() { return 0; }
const char* NoMapName(int) { return nullptr; }
bool NoDriver() { return false; }
const char* NoAddress(bool) { return ""; }
void NoPort(int) {}
void NoAction() {}
int NoCount() { return 0; }
bool NoEntry(int, UiServer*) { return false; }
int NoMode() { return -1; }
const char* NoModeName(int) { return ""; }
void NoSetMode(int) {}

// Every entry is filled, which lets the pages call through host without testing a pointer first.
// NoServer also serves as search_running, because only the signature and the answer false matter
// there; the search page then goes straight on to its result.
constexpr UiHostServices default_services = {
    .local_server = NoServer,
    .max_clients = OneClient,
    .client_limit = SixteenClients,
    .save_slot = NoSlot,
    .extra_map_count = NoMaps,
    .extra_map_name = NoMapName,
    .tcpip_available = NoDriver,
    .ipx_available = NoDriver,
    .my_address = NoAddress,
    .set_port = NoPort,
    .search_start = NoAction,
    .search_internet_start = NoAction,
    .search_running = NoServer,
    .search_count = NoCount,
    .search_entry = NoEntry,
    .sort_servers = NoAction,
    .video_mode_count = NoCount,
    .video_mode_current = NoMode,
    .video_mode_name = NoModeName,
    .set_video_mode = NoSetMode,
};
UiHostServices host = default_services;

}  // namespace

// Starts again from the defaults on every call, so an entry given by an earlier call doesn't
// survive a later one that leaves it null. Passing null restores all the defaults. The function
// pointers are copied, so the caller's structure need not outlive the call.
void Ui_SetHostServices(const UiHostServices* services) {
    host = default_services;
    if (!services) return;
    // A null entry keeps its default.
#define UI_TAKE(field) \
    if (services->field) host.field = services->field;
    // UI_TAKE carries its own semicolon, hence none between the uses. A service added to
    // UiHostServices must be listed here as well as in default_services; otherwise the host's
    // function would be ignored and the default would keep answering.
    UI_TAKE(local_server) UI_TAKE(max_clients) UI_TAKE(client_limit) UI_TAKE(save_slot) UI_TAKE(extra_map_count)
    UI_TAKE(extra_map_name) UI_TAKE(tcpip_available) UI_TAKE(ipx_available) UI_TAKE(my_address) UI_TAKE(set_port)
    UI_TAKE(search_start) UI_TAKE(search_internet_start) UI_TAKE(search_running) UI_TAKE(search_count) UI_TAKE(search_entry) UI_TAKE(sort_servers)
    UI_TAKE(video_mode_count) UI_TAKE(video_mode_current) UI_TAKE(video_mode_name) UI_TAKE(set_video_mode)
#undef UI_TAKE
}

namespace {

// ============================================================================
// Tables
// ============================================================================

struct Episode {
    const char* title;
    // Index into the Level table of the same content set. The episode covers first_level up to
    // first_level + levels - 1, so {"The Keep", 1, 1} holds just base_levels[1], the map keep.
    int first_level;
    int levels;
};
struct Level {
    // The name that goes into the map command; the title beside it is only shown.
    const char* map;
    const char* title;
};

// The default game's own levels; the Extra Maps episode follows the table.
constexpr Level base_levels[] = {
    {"start", "The Entrance Hall"},
    {"keep", "The Lava Keep"},
    {"dm1", "The Arena"},
};
constexpr Episode base_episodes[] = {
    {"Welcome to Vrenk", 0, 1},
    {"The Keep", 1, 1},
    {"Deathmatch Arena", 2, 1},
};
// The two mission-pack content sets, one level an episode.
constexpr Level hipnotic_levels[] = {
    {"hip1m1", "The Gates"}, {"hip1m2", "The Works"},  {"hip2m1", "The Depths"},
    {"hip2m2", "The Vault"}, {"hip3m1", "The Spire"},  {"hipdm1", "The Ring"},
};
// The second number of each entry is a position in hipnotic_levels, so inserting or reordering
// levels there means renumbering these entries too.
constexpr Episode hipnotic_episodes[] = {
    {"Gates", 0, 1}, {"Works", 1, 1}, {"Depths", 2, 1}, {"Vault", 3, 1}, {"Spire", 4, 1}, {"Deathmatch", 5, 1},
};
constexpr Level rogue_levels[] = {
    {"r1m1", "The Docks"}, {"r1m2", "The Yards"}, {"r2m1", "The Forge"}, {"rdm1", "The Pit"},
};
constexpr Episode rogue_episodes[] = {
    {"Docks", 0, 1}, {"Yards", 1, 1}, {"Forge", 2, 1}, {"Deathmatch", 3, 1},
};

struct BindRow {
    // Compared as a whole with the text bound to each key, so it must be spelled exactly as the
    // binding is, including the plus sign and any argument, as in "impulse 10".
    const char* command;
    const char* label;
};
constexpr BindRow bind_rows[MENU_BIND_ROWS] = {
    {"+attack", "attack"},          {"impulse 10", "change weapon"}, {"+jump", "jump / swim up"},
    {"+forward", "walk forward"},   {"+back", "backpedal"},          {"+left", "turn left"},
    {"+right", "turn right"},       {"+speed", "run"},               {"+moveleft", "step left"},
    {"+moveright", "step right"},   {"+strafe", "sidestep"},         {"+lookup", "look up"},
    {"+lookdown", "look down"},     {"centerview", "center view"},   {"+mlook", "mouse look"},
    {"+klook", "keyboard look"},    {"+moveup", "swim up"},          {"+movedown", "swim down"},
    {"flymode", "fly on/off"},      {"flyon", "fly mode"},           {"addbot", "add bot"},
    {"delbot", "del bot"},          {"botcam", "bot cam"},           {"chasecam", "chase cam"},
    {"menu_misc2", "class"},        {"autozoom", "autozoom"},        {"autocross", "autocross"},
    {"expertmove", "expertmove"},   {"screenshot", "screenshot"},
};

// The rows a game declares with `bindrow` (its default.cfg, or its program through
// localcmd) replace the built-in ones: the page lists only the game's actions.
constexpr int MENU_BIND_COMMAND = 64;  // bytes of a declared row's command
// KeysDraw prints the label from x 16, and 14 characters of 8 units end at 128, just before the
// marker at 130 and the key names at 140. The fifteenth byte is the terminator.
constexpr int MENU_BIND_LABEL = 15;    // bytes of its label: 14 characters fit before the keys
// Holds its own copies of both texts, so a row doesn't depend on the command's arguments once
// BindRow_f has returned.
struct DeclaredRow {
    char command[MENU_BIND_COMMAND];
    char label[MENU_BIND_LABEL];
};
struct DeclaredRows {
    DeclaredRow rows[MENU_BIND_ROWS];
    int count;  // 0: the built-in rows
};
// BindRow_f only adds or relabels rows; nothing but Menu_Init empties the table. The first row
// declared therefore hides all the built-in ones until the menus are initialised again.
DeclaredRows declared;

// These three choose between the declared and the built-in table on every call, so the page
// follows a bindrow at once. The row is not checked here: callers keep it within 0 to
// BindRowCount() - 1, and the public Menu_BindRow functions test it before they call.
int BindRowCount() { return declared.count ? declared.count : MENU_BIND_ROWS; }
const char* BindRowCommand(int row) { return declared.count ? declared.rows[row].command : bind_rows[row].command; }
const char* BindRowLabel(int row) { return declared.count ? declared.rows[row].label : bind_rows[row].label; }

// Without arguments it lists the rows in the quoted form bindrow takes. With two it looks for a
// row with the same command and relabels it, or appends a new one; every refusal prints its reason
// and leaves the table as it was.
void BindRow_f() {
    if (Cmd_ArgCount() == 1) {
        for (int i = 0; i < BindRowCount(); ++i) Con_Print("\"%s\" \"%s\"\n", BindRowCommand(i), BindRowLabel(i));
        return;
    }
    if (Cmd_ArgCount() != 3) {
        Con_Print("bindrow <command> <label> : a row of the key-binding page\n");
        return;
    }
    // The listing above stays open to a server, but changing the player's own key page does not.
    if (cmd_origin == CMD_ORIGIN_SERVER) {
        Con_Print("bindrow is the game's, not a server's\n");
        return;
    }
    const char* command = Cmd_Arg(1);
    // An overlong command is refused instead of cut, because a shortened one would be a different
    // command and would match no binding. The label may be cut without harm, as it is only shown.
    if (!command[0] || Str_Length(command) >= MENU_BIND_COMMAND) {
        Con_Print("bindrow: the command must have 1 to %i characters\n", MENU_BIND_COMMAND - 1);
        return;
    }
    // The search ends on the row holding this command or on declared.count. Only the second case
    // needs room, so a full page still accepts a new label for a command it already lists.
    int row = 0;
    while (row < declared.count && Str_Compare(declared.rows[row].command, command) != 0) ++row;
    if (row == declared.count) {
        if (declared.count == MENU_BIND_ROWS) {
            Con_Print("bindrow: the page holds %i rows\n", MENU_BIND_ROWS);
            return;
        }
        ++declared.count;
        Str_CopyBounded(declared.rows[row].command, command, MENU_BIND_COMMAND);
    }
    Str_CopyBounded(declared.rows[row].label, Cmd_Arg(2), MENU_BIND_LABEL);
}

// Each message is four lines of exactly 24 characters, padded with blanks to fill the 24 by 4 box
// that QuitDraw frames. Quit_f picks one with rand() & 7, so the table must keep eight entries.
constexpr const char* quit_messages[8][4] = {
    {"  I pity the fool who   ", "   tries to quit this   ", "         game.          ", "                        "},
    {"                        ", "    There is no lame    ", "     excuses allowed    ", "                        "},
    {"                        ", "    Don't quit......    ", "    I don't suck.       ", "                        "},
    {"                        ", "      If you leave,     ", "   you'll be branded a  ", "       QUITTER!         "},
    {"                        ", "      if (y)            ", "     self.netname =     ", "       'loser'          "},
    {"                        ", "       Not enough!      ", "   Go kill some more!   ", "                        "},
    {"                        ", " I am not through with  ", "        you yet.        ", "                        "},
    {"      Poll results:     ", "      0% say yes        ", "      100% say no       ", "                        "},
};

// Indexed by the network page's cursor: rows 0 and 1 are the serial ones, 2 is IPX and 3 is
// TCP/IP. The order has to agree with NetRowAvailable and NetKey.
constexpr const char* net_help[4][4] = {
    {"", "Two computers connected", "through two modems.", ""},
    {"", "Two computers connected", "by a null-modem cable.", ""},
    {"Novell network LANs", "or Windows 95 DOS-box.", "", "(LAN=Local Area Network)"},
    {"Commonly used to play", "over the Internet, but", "also used on a Local", "Area Network."},
};

// The position decides what is sent: ClassKey turns entry 0 into impulse 33 and entry 7 into
// impulse 40, so reordering the pictures changes the class a player gets.
constexpr const char* class_pictures[8] = {
    "gfx/mech/mech3.lmp", "gfx/mech/spider3.lmp", "gfx/mech/fallen3.lmp", "gfx/mech/harv3.lmp",
    "gfx/mech/zepe3.lmp", "gfx/mech/herc3.lmp",   "gfx/mech/mamu3.lmp",   "gfx/mech/heav3.lmp",
};

// The rows of the video page after the mode row: label, variable, kind.
enum RowKind { ROW_SLIDER, ROW_TOGGLE };
struct VideoRow {
    const char* label;
    const char* variable;
    RowKind kind;
    // Used by sliders only: ChangeRow moves by step and holds the value between low and high, and
    // RowRange places the knob between them. A toggle is always set to 0 or 1, whatever stands
    // here.
    float low, high, step;
};
// The table order is the order on the screen, and video_cursor indexes it directly. Several
// variables are also singled out by name in RowRange, ChangeRow and DrawRows, so renaming one here
// means changing those comparisons.
constexpr VideoRow video_rows[21] = {
    {"Screen size", "viewsize", ROW_SLIDER, 30, 120, 10},
    {"Brightness", "brightness", ROW_SLIDER, 0.5f, 1, 0.05f},
    {"Shadows", "r_shadows", ROW_TOGGLE, 0, 1, 1},
    {"Water Alpha", "r_wateralpha", ROW_SLIDER, 0, 1, 0.05f},
    {"Console Alpha", "con_alpha", ROW_SLIDER, 0, 1, 0.05f},
    {"Status Bar Alpha", "sbar_alpha", ROW_SLIDER, 0, 1, 0.05f},
    {"Glows", "gl_glows", ROW_TOGGLE, 0, 1, 1},
    {"Fullbrights", "gl_fbr", ROW_TOGGLE, 0, 1, 1},
    {"Enviroment Mapping", "gl_envmap", ROW_TOGGLE, 0, 1, 1},
    {"Underwater Caustics", "gl_caustics", ROW_TOGGLE, 0, 1, 1},
    {"Fading CenterPrints", "centerfade", ROW_TOGGLE, 0, 1, 1},
    {"Fog", "gl_fogenable", ROW_TOGGLE, 0, 1, 1},
    {"Fog Start", "gl_fogstart", ROW_SLIDER, 0, 4096, 50},
    {"Fog End", "gl_fogend", ROW_SLIDER, 500, 4096, 50},
    {"Red Fog", "gl_fogred", ROW_SLIDER, 0, 1, 0.05f},
    {"Green Fog", "gl_foggreen", ROW_SLIDER, 0, 1, 0.05f},
    {"Blue Fog", "gl_fogblue", ROW_SLIDER, 0, 1, 0.05f},
    {"Crosshair", "crosshair", ROW_SLIDER, 0, 10, 1},
    {"Field of View", "fov", ROW_SLIDER, 50, 130, 5},
    {"2D Size (0 auto)", "vid_scale", ROW_SLIDER, 0, 6, 1},
    {"Vertical Sync", "vid_vsync", ROW_TOGGLE, 0, 1, 1},
};
constexpr int VIDEO_MODE_ROW = 21;
// VideoKey moves over MENU_VIDEO_ROWS rows and uses every one except VIDEO_MODE_ROW as an index
// into video_rows. If the two numbers drifted apart, the cursor could index past the table.
static_assert(VIDEO_MODE_ROW + 1 == MENU_VIDEO_ROWS, "the mode row follows the settings");

constexpr VideoRow sound_rows[2] = {
    {"Effects Volume", "volume", ROW_SLIDER, 0, 1, 0.1f},
    {"Music Volume", "bgmvolume", ROW_SLIDER, 0, 1, 0.1f},
};

constexpr VideoRow misc_rows[9] = {
    {"Improved Aiming", "impaim", ROW_TOGGLE, 0, 1, 1},
    {"Chase Camera", "chase_active", ROW_TOGGLE, 0, 1, 1},
    {"Clear Clip Area", "gl_clear", ROW_TOGGLE, 0, 1, 1},
    {"Show Weapon", "r_drawviewmodel", ROW_TOGGLE, 0, 1, 1},
    {"Mouse Look", "in_mlook", ROW_TOGGLE, 0, 1, 1},
    {"Fps Counter", "show_fps", ROW_TOGGLE, 0, 1, 1},
    {"Bobbing Items", "r_bobbing", ROW_TOGGLE, 0, 1, 1},
    {"Wave Size", "r_wave", ROW_SLIDER, 0, 20, 1},
    {"MapShots", "mapshots", ROW_TOGGLE, 0, 1, 1},
};

constexpr int SERVER_ROWS_MAX = 64;     // rows the list page keeps
constexpr int LAN_ADDRESS = 21;         // characters of the address to join
// Enough for the largest port, 65535; the buffer adds one byte for the terminator.
constexpr int PORT_DIGITS = 5;

// ============================================================================
// State
// ============================================================================

struct MenuState {
    // Says which page is up, but it counts only while key_dest is key_menu. The two can disagree,
    // as after a confirmed quit, when the keys go to the console and the page is still MENU_QUIT.
    MenuPage page;
    bool enter_sound;            // the next draw plays the page-change sound
    bool recursive_draw;         // drawing the page under the quit box: no sounds
    int saved_demonum;           // the demo loop's position while the main menu is up

    // ---- cursors ----
    int main_cursor, single_cursor, load_cursor, multi_cursor, setup_cursor, net_cursor;
    // The cursors are kept between visits, so a page reopens on the row it was left on. Opening
    // help or the server list resets its own position, and pages whose row count varies pull the
    // cursor back into range.
    int options_cursor, controls_cursor, keys_cursor, sound_cursor, video_cursor, misc_cursor;
    int class_cursor, help_page, lan_cursor, gameoptions_cursor, serial_cursor, modem_cursor, slist_cursor;

    // ---- load and save ----
    char slots[MENU_SAVE_SLOTS][MENU_SLOT_TEXT];
    // Filled together with the slot texts by ScanSaves when the load or save page opens. It is not
    // refreshed while the page stays up.
    bool loadable[MENU_SAVE_SLOTS];

    // ---- setup ----
    char setup_hostname[MENU_NAME_LENGTH + 1];
    char setup_name[MENU_NAME_LENGTH + 1];
    int setup_top, setup_bottom;
    // The colours as they were when the page opened. SetupKey compares against them, so accepting
    // without a change sends no color command.
    int setup_old_top, setup_old_bottom;
    // Maps each palette index to the one drawn in the preview figure; ApplyTranslation rebuilds it
    // after every colour change.
    uint8_t translation[256];

    // ---- network ----
    bool join;                   // the LAN page joins (else it starts a new game)
    bool tcpip;                  // the LAN page is for TCP/IP (else IPX)
    char lan_port[PORT_DIGITS + 1];
    // The last valid number typed, which may differ from the text in lan_port while that is being
    // edited. The host is given this value, never the text.
    int lan_port_value;
    char lan_address[LAN_ADDRESS + 1];
    bool return_on_error;        // a failed connect from these pages comes back to them
    MenuPage return_page;
    // Shown for five seconds after return_reason_time; an empty text means there is nothing to
    // show.
    char return_reason[32];
    double return_reason_time;

    // ---- game options ----
    int max_players;
    int episode, level;
    double players_warning_until;  // real time the "more than 4 players" box shows to

    // ---- search and list ----
    bool search_complete;
    bool search_internet;    // the last search asked the masters
    double search_complete_time;
    // Cleared to make the next draw of the list ask the host for a sort.
    bool sorted;
    int servers;
    // Entry i here and row i of server_rows describe the same server, and both are filled by
    // BuildServerRows. The row is what the player sees, the entry supplies the address to connect
    // to.
    UiServer server_list[SERVER_ROWS_MAX];
    char server_rows[SERVER_ROWS_MAX][48];

    // ---- keys ----
    bool bind_grab;              // the next key is bound

    // ---- serial and modem ----
    int serial_port, serial_irq, serial_baud;
    bool modem_pulse;
    char modem_phone[16];
    char modem_clear[16], modem_init[30], modem_hangup[16];

    // ---- quit ----
    bool quit_was_menu;          // a menu was up when the quit page opened
    MenuPage quit_prior;
    int quit_message;
};
MenuState m;

Cvar samplerate = {"samplerate", "0", 1};

constexpr int baud_rates[6] = {9600, 14400, 19200, 28800, 38400, 57600};
// Indexed by serial_port, so the IRQ shown follows the port and cannot be set on its own.
constexpr int serial_irqs[4] = {4, 3, 4, 3};

// host_realtime is a sum of frame times, so it stands still within a frame. Everything drawn in
// one frame blinks in step, and the timed messages run on the same clock.
double RealTime() { return host_realtime; }

// ============================================================================
// Drawing helpers: a 320-unit-wide page centred on the screen
// ============================================================================

int Offset() { return (vid.width - 320) / 2; }

// Page coordinates run from 0 to 319 across, and these helpers add the offset at each call, so a
// change of screen width takes effect at the next draw. On a screen 640 wide the offset is 160,
// and x 16 lands on 176.
void DrawCharacter(int x, int y, int c) { Draw_Char(x + Offset(), y, c); }
void Print(int x, int y, const char* text) { Draw_AltText(x + Offset(), y, text); }
void PrintWhite(int x, int y, const char* text) { Draw_Text(x + Offset(), y, text); }
// The draw colour stays in force for whatever is drawn next, so it is put back to white here;
// without that, the following text and pictures would take the tint.
void PrintColoured(int x, int y, const char* text, float r, float g, float b) {
    Draw_Colour(r, g, b, 1);
    Draw_Text(x + Offset(), y, text);
    Draw_Colour(1, 1, 1, 1);
}
void DrawPic(int x, int y, const Picture* p) { Draw_Picture(x + Offset(), y, p); }
void DrawPicName(int x, int y, const char* name) { DrawPic(x, y, Draw_CachePic(name)); }
void DrawTitle(const char* name, int y = 4) {
    const Picture* p = Draw_CachePic(name);
    DrawPic((320 - p->width) / 2, y, p);
}

// A title in text where the page has no picture for one.
void TextTitle(const char* text) { PrintWhite((320 - 8 * Str_Length(text)) / 2, 12, text); }

// A framed box of `width` characters by `lines` rows, its top left at (x, y).
void DrawTextBox(int x, int y, int width, int lines) {
    // The frame adds 8 units on every side, so text inside starts at (x + 8, y + 8): the quit box
    // at (56, 76) has its first line at (64, 84). Columns are laid two characters at a time, which
    // means an odd width comes out one character wider.
    int cx = x, cy = y;
    DrawPicName(cx, cy, "gfx/box_tl.lmp");
    for (int n = 0; n < lines; ++n) {
        cy += 8;
        DrawPicName(cx, cy, "gfx/box_ml.lmp");
    }
    DrawPicName(cx, cy + 8, "gfx/box_bl.lmp");
    cx += 8;
    while (width > 0) {
        cy = y;
        DrawPicName(cx, cy, "gfx/box_tm.lmp");
        const char* middle = "gfx/box_mm.lmp";
        for (int n = 0; n < lines; ++n) {
            cy += 8;
            // The first text row has its own middle picture and every later row uses the second
            // one. The variable is set afresh for each column, so all columns match.
            if (n == 1) middle = "gfx/box_mm2.lmp";
            DrawPicName(cx, cy, middle);
        }
        DrawPicName(cx, cy + 8, "gfx/box_bm.lmp");
        width -= 2;
        cx += 16;
    }
    cy = y;
    DrawPicName(cx, cy, "gfx/box_tr.lmp");
    for (int n = 0; n < lines; ++n) {
        cy += 8;
        DrawPicName(cx, cy, "gfx/box_mr.lmp");
    }
    DrawPicName(cx, cy + 8, "gfx/box_br.lmp");
}

void DrawSlider(int x, int y, float range) {
    // Written as a negated test so that a NaN is caught as well; range < 0 would be false for it,
    // and converting it to an integer below would be undefined.
    if (!(range >= 0)) range = 0;
    if (range > 1) range = 1;
    DrawCharacter(x - 8, y, 128);
    for (int i = 0; i < 10; ++i) DrawCharacter(x + i * 8, y, 129);
    DrawCharacter(x + 80, y, 130);
    // The track is ten cells of 8 units, so the knob's left edge travels 72 units and stays on the
    // track at both ends. A range of 0.5 puts it at x + 36.
    DrawCharacter(x + static_cast<int>(72 * range), y, 131);
}

void DrawCheckbox(int x, int y, bool on) {
    if (on) PrintColoured(x, y, "on", 0, 1, 0);
    else PrintColoured(x, y, "off", 1, 0, 0);
}

// The low bit changes every quarter of a second. At 1.3 seconds the product 5.2 becomes 5, whose
// low bit is 1, so character 13 is drawn.
int BlinkCursor() { return 12 + (static_cast<int>(RealTime() * 4) & 1); }
int FieldCursor() { return 10 + (static_cast<int>(RealTime() * 4) & 1); }

void DrawSelector(int cursor) {
    char name[24];
    // Gives frames 1 to 6, ten a second, then starts over: at 1.25 seconds 12 % 6 + 1 is frame 1.
    snprintf(name, sizeof name, "gfx/menudot%i.lmp", static_cast<int>(RealTime() * 10) % 6 + 1);
    DrawPicName(54, 32 + cursor * 20, name);
}

// Right-aligned label ending at column x.
void PrintRight(int x, int y, const char* text) { Print(x - 8 * Str_Length(text), y, text); }

// ============================================================================
// Variables and sounds
// ============================================================================

float Var(const char* name) { return Cvar_Lookup(name) ? Cvar_GetNumber(name) : 0; }
// A variable that isn't registered is left alone, and Var reads it as 0. A row for such a variable
// can therefore be listed: it draws as zero, and changing it has no effect.
void SetVar(const char* name, float value) {
    if (Cvar_Lookup(name)) Cvar_SetNumber(name, value);
}
// Any value other than 0 counts as on and becomes 0, so a variable set to 2 from the console turns
// off, not to 1.
void ToggleVar(const char* name) { SetVar(name, Var(name) == 0 ? 1 : 0); }

void Sound(const char* name) {
    // The page under the quit box is drawn through its normal function, and this test keeps any
    // sound it asks for from playing on each frame.
    if (!m.recursive_draw) S_LocalSound(name);
}
void MoveSound() { Sound("misc/menu1.wav"); }
void EnterSound() { Sound("misc/menu2.wav"); }
void AdjustSound() { Sound("misc/menu3.wav"); }

// The remainder keeps the sign of the value in C++, so -1 with 5 rows gives -1 and needs the count
// added to reach 4. A count of 0 yields 0 instead of dividing by zero; an empty Extra Maps episode
// relies on that.
int Wrap(int value, int count) {
    if (count <= 0) return 0;
    value %= count;
    return value < 0 ? value + count : value;
}

// Up and down over `count` rows with wrap-around.
bool MoveCursor(int key, int* cursor, int count) {
    // A true result means the key has been used up, and every page returns at once on it. Cursor
    // keys therefore never reach a page's own switch unless the page handles them before calling
    // this.
    if (key == K_UPARROW) {
        MoveSound();
        *cursor = Wrap(*cursor - 1, count);
        return true;
    }
    if (key == K_DOWNARROW) {
        MoveSound();
        *cursor = Wrap(*cursor + 1, count);
        return true;
    }
    return false;
}

// Takes the keys and makes the page current, and touches neither cursors nor fields. The sound is
// only requested: Menu_Draw plays it after drawing the page, so opening one page from another
// within the same frame sounds once.
void Open(MenuPage page) {
    key_dest = key_menu;
    m.page = page;
    m.enter_sound = true;
}

// Gives the keys back to the game. Since the page becomes MENU_NONE, a sound still requested
// through enter_sound won't be played until a page opens again, which is why handlers that close
// call EnterSound directly when they want one.
void Close() {
    key_dest = key_game;
    m.page = MENU_NONE;
}

// ============================================================================
// Level tables
// ============================================================================

struct ContentSet {
    const Episode* episodes;
    int episode_count;
    const Level* levels;
};

// Looked up afresh on each use and returned by value, with pointers to the constant tables. The
// hipnotic flag is tested first and wins if both flags are set.
ContentSet Content() {
    if (hipnotic) return {hipnotic_episodes, static_cast<int>(std::size(hipnotic_episodes)), hipnotic_levels};
    if (rogue) return {rogue_episodes, static_cast<int>(std::size(rogue_episodes)), rogue_levels};
    return {base_episodes, static_cast<int>(std::size(base_episodes)), base_levels};
}

// The base set adds the Extra Maps episode after its own.
bool HasExtraEpisode() { return !hipnotic && !rogue; }
// The extra episode takes the index just past the table: the base set has three entries, so its
// count is 4 and index 3 is Extra Maps. Index Content().episodes only after IsExtraEpisode has
// said no.
int EpisodeCount() { return Content().episode_count + (HasExtraEpisode() ? 1 : 0); }
bool IsExtraEpisode(int episode) { return HasExtraEpisode() && episode == Content().episode_count; }
int LevelCount(int episode) {
    if (IsExtraEpisode(episode)) {
        int n = host.extra_map_count();
        // Holds the host's count between 0 and 127, whatever it returns.
        return n < 0 ? 0 : n > 127 ? 127 : n;
    }
    // An episode outside the table has no levels. LevelMap and LevelTitle lean on this, since
    // their level test then fails before the episode table is indexed.
    if (episode < 0 || episode >= Content().episode_count) return 0;
    return Content().episodes[episode].levels;
}
// May return null, either for a level out of range or because the host has no map for that index.
// For the extra episode the level goes to the host unchecked.
const char* LevelMap(int episode, int level) {
    if (IsExtraEpisode(episode)) return host.extra_map_name(level);
    if (level < 0 || level >= LevelCount(episode)) return nullptr;
    return Content().levels[Content().episodes[episode].first_level + level].map;
}
// Extra maps have no title, so they give an empty text and the page shows the map name instead.
const char* LevelTitle(int episode, int level) {
    if (IsExtraEpisode(episode) || level < 0 || level >= LevelCount(episode)) return "";
    return Content().levels[Content().episodes[episode].first_level + level].title;
}

// ============================================================================
// Main, single player, load and save
// ============================================================================

void Main_f() {
    // The position is saved only when the menus are being entered. Coming back from a sub-page,
    // demonum is already -1, and saving it again would lose the real position.
    if (key_dest != key_menu) {
        m.saved_demonum = cls.demonum;
        cls.demonum = -1;
    }
    Open(MENU_MAIN);
}

void MainDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/ttl_main.lmp");
    DrawPicName(72, 32, "gfx/mainmenu.lmp");
    DrawSelector(m.main_cursor);
}

void SinglePlayer_f() { Open(MENU_SINGLEPLAYER); }
void Load_f();
void Save_f();
void MultiPlayer_f();
void Options_f() { Open(MENU_OPTIONS); }
void Help_f() {
    Open(MENU_HELP);
    m.help_page = 0;
}
void Quit_f();

void MainKey(int key) {
    // The five rows are part of the picture gfx/mainmenu.lmp; the count, the cases below and
    // DrawSelector's spacing of 20 units all have to agree with it.
    if (MoveCursor(key, &m.main_cursor, 5)) return;
    if (key == K_ESCAPE) {
        Close();
        cls.demonum = m.saved_demonum;
        // The demo loop goes on only if it was running when the menu opened and nothing else is
        // being played: no local server and no connection.
        if (cls.demonum != -1 && !host.local_server() && cls.state != ca_connected) CL_PlayNextDemo();
        return;
    }
    if (key != K_ENTER) return;
    m.enter_sound = true;
    switch (m.main_cursor) {
    case 0: SinglePlayer_f(); break;
    case 1: MultiPlayer_f(); break;
    case 2: Options_f(); break;
    case 3: Help_f(); break;
    case 4: Quit_f(); break;
    default: break;
    }
}

void SinglePlayerDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/ttl_sgl.lmp");
    DrawPicName(72, 32, "gfx/sp_menu.lmp");
    DrawSelector(m.single_cursor);
}

void SinglePlayerKey(int key) {
    if (MoveCursor(key, &m.single_cursor, 3)) return;
    if (key == K_ESCAPE) {
        Main_f();
        return;
    }
    if (key != K_ENTER) return;
    m.enter_sound = true;
    switch (m.single_cursor) {
    case 0:
        // The question is put only when a game would be lost. Answering no leaves the page up with
        // nothing queued.
        if (host.local_server() && !SCR_AskYesNo("Are you sure you want to\nstart a new game?\n")) break;
        Close();
        // Queued texts run in the order they are added, so the old game is ended before the player
        // count is set and the first map is loaded.
        if (host.local_server()) Cbuf_AddText("disconnect\n");
        Cbuf_AddText("maxplayers 1\n");
        Cbuf_AddText("map start\n");
        break;
    case 1: Load_f(); break;
    case 2: Save_f(); break;
    default: break;
    }
}

void ScanSaves() {
    for (int i = 0; i < MENU_SAVE_SLOTS; ++i) {
        char text[80] = {};
        // The buffer starts zeroed, so it reads as an empty text even if the host reports a save
        // but writes no comment.
        m.loadable[i] = host.save_slot(i, text, sizeof text);
        if (m.loadable[i]) {
            // A comment is shown as stored, cut to fit, with '_' as blanks.
            Str_CopyBounded(m.slots[i], text, MENU_SLOT_TEXT);
            // The comparison with 32 is made unsigned: bytes above 127 would be negative in a
            // signed char and would be blanked along with the control bytes.
            for (char* c = m.slots[i]; *c; ++c) {
                if (*c == '_') *c = ' ';
                else if (static_cast<unsigned char>(*c) < 32) *c = ' ';
            }
        } else {
            Str_CopyBounded(m.slots[i], "--- UNUSED SLOT ---", MENU_SLOT_TEXT);
        }
    }
}

void Load_f() {
    Open(MENU_LOAD);
    ScanSaves();
}

void Save_f() {
    // Saving needs a running local game with a single player slot that isn't at an intermission.
    // Otherwise the command does nothing and the page that was up stays.
    if (!host.local_server() || cl.intermission || host.max_clients() != 1) return;
    Open(MENU_SAVE);
    ScanSaves();
}

void SlotsDraw(bool save) {
    DrawTitle(save ? "gfx/p_save.lmp" : "gfx/p_load.lmp");
    for (int i = 0; i < MENU_SAVE_SLOTS; ++i) Print(16, 32 + 8 * i, m.slots[i]);
    // The load and save pages share one cursor, so the slot last chosen on one is preselected on
    // the other.
    DrawCharacter(8, 32 + m.load_cursor * 8, BlinkCursor());
}

void SlotsKey(int key, bool save) {
    // Turned into up and down before MoveCursor sees them, so all four arrows walk the list.
    if (key == K_LEFTARROW) key = K_UPARROW;
    if (key == K_RIGHTARROW) key = K_DOWNARROW;
    if (MoveCursor(key, &m.load_cursor, MENU_SAVE_SLOTS)) return;
    if (key == K_ESCAPE) {
        SinglePlayer_f();
        return;
    }
    if (key != K_ENTER) return;
    if (save) {
        Close();
        // The cursor is the slot number, so the fourth row queues "save s3". Any slot may be
        // chosen, used or not; loadable matters only when loading.
        Cbuf_AddText(Str_Format("save s%i\n", m.load_cursor));
        return;
    }
    // Played directly, because Close below takes the page down before Menu_Draw could play a
    // requested sound. It sounds for an unused slot too, where the next line keeps the page open.
    EnterSound();
    if (!m.loadable[m.load_cursor]) return;
    Close();
    SCR_ShowLoadingPlaque();
    Cbuf_AddText(Str_Format("load s%i\n", m.load_cursor));
}

// ============================================================================
// Multiplayer, setup, network type
// ============================================================================

bool AnyDriver() { return host.tcpip_available() || host.ipx_available(); }

void MultiPlayer_f() { Open(MENU_MULTIPLAYER); }

void MultiPlayerDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    DrawPicName(72, 32, "gfx/mp_menu.lmp");
    DrawSelector(m.multi_cursor);
    if (!AnyDriver()) PrintWhite(52, 148, "No Communications Available");
}

void Net_f() {
    Open(MENU_NET);
    // Starts on the first available row.
    for (int i = 0; i < 4; ++i) {
        // Only the IPX and TCP/IP rows can qualify. The search begins at the row used last, so a
        // choice that still works is kept; with no driver at all, four steps bring the cursor back
        // to where it was.
        bool available = (m.net_cursor == 2 && host.ipx_available()) || (m.net_cursor == 3 && host.tcpip_available());
        if (available) break;
        m.net_cursor = Wrap(m.net_cursor + 1, 4);
    }
}

void ApplyTranslation() {
    for (int i = 0; i < 256; ++i) m.translation[i] = static_cast<uint8_t>(i);
    // Shirt range 16..31 and trousers 96..111 take the chosen ramps; ramps from 8
    // on run bright to dark, so they are read backwards.
    int top = m.setup_top * 16, bottom = m.setup_bottom * 16;
    for (int j = 0; j < 16; ++j) {
        // Colour 4 starts at 64, so entries 16 to 31 become 64 to 79. Colour 8 starts at 128 and
        // is reversed: entry 16 becomes 143 and entry 31 becomes 128.
        m.translation[16 + j] = static_cast<uint8_t>(top < 128 ? top + j : top + 15 - j);
        m.translation[96 + j] = static_cast<uint8_t>(bottom < 128 ? bottom + j : bottom + 15 - j);
    }
}

// Keeps a stored colour within the 14 the page offers, the same 0 to 13 through which SetupKey
// wraps.
int ClampColour(int c) { return c < 0 ? 0 : c > 13 ? 13 : c; }

void Setup_f() {
    Open(MENU_SETUP);
    // The page works on copies. Leaving with Escape drops them, and opening the page again reads
    // the variables anew.
    Str_CopyBounded(m.setup_hostname, Cvar_GetText("hostname"), sizeof m.setup_hostname);
    Str_CopyBounded(m.setup_name, Cvar_GetText("_cl_name"), sizeof m.setup_name);
    // The variable packs both colours as shirt * 16 + trousers: 77 gives 4 and 13. A negative
    // value is taken as 0 first, because its remainder would be negative too.
    int colour = static_cast<int>(Var("_cl_color"));
    if (colour < 0) colour = 0;
    m.setup_top = m.setup_old_top = ClampColour((colour / 16) & 255);
    m.setup_bottom = m.setup_old_bottom = ClampColour(colour % 16);
    ApplyTranslation();
}

void MultiPlayerKey(int key) {
    if (MoveCursor(key, &m.multi_cursor, 3)) return;
    if (key == K_ESCAPE) {
        Main_f();
        return;
    }
    if (key != K_ENTER) return;
    m.enter_sound = true;
    switch (m.multi_cursor) {
    case 0:
    case 1:
        // Joining and starting a game share the network and LAN pages; the join flag set here is
        // what tells them apart later. Without a driver neither row leads anywhere.
        if (!AnyDriver()) break;
        m.join = m.multi_cursor == 0;
        Net_f();
        break;
    case 2: Setup_f(); break;
    default: break;
    }
}

// The heights of the five rows as SetupDraw prints them; the spacing is uneven, so moving a row
// there means changing it here.
constexpr int setup_rows_y[5] = {40, 56, 80, 104, 140};

void SetupDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    Print(64, 40, "Hostname");
    DrawTextBox(160, 32, 16, 1);
    Print(168, 40, m.setup_hostname);
    Print(64, 56, "Your name");
    DrawTextBox(160, 48, 16, 1);
    Print(168, 56, m.setup_name);
    Print(64, 80, "Shirt color");
    Print(64, 104, "Pants color");
    DrawTextBox(64, 140 - 8, 14, 1);
    Print(72, 140, "Accept Changes");
    DrawPicName(160, 64, "gfx/bigbox.lmp");
    // Called directly instead of through a helper, so the page offset is added by hand. It uses
    // the translation being edited, which shows the colours before they are accepted.
    Draw_TranslatedPicture(172 + Offset(), 72, Draw_CachePic("gfx/menuplyr.lmp"), m.translation);
    DrawCharacter(56, setup_rows_y[m.setup_cursor], BlinkCursor());
    // The field starts at x 168 and a character is 8 units wide, so a name of five letters puts
    // the text cursor at 208, right behind the last letter.
    if (m.setup_cursor == 0) DrawCharacter(168 + 8 * Str_Length(m.setup_hostname), 40, FieldCursor());
    if (m.setup_cursor == 1) DrawCharacter(168 + 8 * Str_Length(m.setup_name), 56, FieldCursor());
}

// The capacity leaves out the terminator, so the field must have capacity + 1 bytes. Backspace is
// handled before the range test and so always deletes; other keys outside 32 to 127, and keys
// typed into a full field, are ignored.
void TypeInto(char* field, int capacity, int key) {
    int length = Str_Length(field);
    if (key == K_BACKSPACE) {
        if (length > 0) field[length - 1] = 0;
        return;
    }
    if (key < 32 || key > 127 || length >= capacity) return;
    field[length] = static_cast<char>(key);
    field[length + 1] = 0;
}

void SetupKey(int key) {
    if (MoveCursor(key, &m.setup_cursor, 5)) return;
    switch (key) {
    case K_ESCAPE:
        MultiPlayer_f();
        return;
    case K_LEFTARROW:
    case K_RIGHTARROW: {
        // The arrows change something only on the two colour rows; on the text rows and the accept
        // row they do nothing.
        if (m.setup_cursor < 2 || m.setup_cursor > 3) return;
        AdjustSound();
        int step = key == K_LEFTARROW ? -1 : 1;
        int* colour = m.setup_cursor == 2 ? &m.setup_top : &m.setup_bottom;
        *colour = Wrap(*colour + step, 14);
        ApplyTranslation();
        return;
    }
    case K_ENTER:
        if (m.setup_cursor < 2) return;
        // Enter on a colour row steps forward like the right arrow. Only the last row falls
        // through to the code that applies the changes.
        if (m.setup_cursor < 4) {
            AdjustSound();
            int* colour = m.setup_cursor == 2 ? &m.setup_top : &m.setup_bottom;
            *colour = Wrap(*colour + 1, 14);
            ApplyTranslation();
            return;
        }
        // Each setting is sent only if it differs from the present one. The name and the colours
        // go out as commands and take effect when the queue runs, while the host name is written
        // to its variable at once.
        if (Str_Compare(Cvar_GetText("_cl_name"), m.setup_name) != 0) {
            // The name is quoted; a quote typed into it would end the argument early.
            char name[MENU_NAME_LENGTH + 1];
            Str_CopyBounded(name, m.setup_name, sizeof name);
            for (char* c = name; *c; ++c) {
                if (*c == '"') *c = '\'';
            }
            Cbuf_AddText(Str_Format("name \"%s\"\n", name));
        }
        if (Str_Compare(Cvar_GetText("hostname"), m.setup_hostname) != 0) Cvar_Set("hostname", m.setup_hostname);
        if (m.setup_top != m.setup_old_top || m.setup_bottom != m.setup_old_bottom) {
            Cbuf_AddText(Str_Format("color %i %i\n", m.setup_top, m.setup_bottom));
        }
        m.enter_sound = true;
        MultiPlayer_f();
        return;
    default:
        if (m.setup_cursor == 0) TypeInto(m.setup_hostname, MENU_NAME_LENGTH, key);
        if (m.setup_cursor == 1) TypeInto(m.setup_name, MENU_NAME_LENGTH, key);
        return;
    }
}

bool NetRowAvailable(int row) {
    if (row == 2) return host.ipx_available();
    if (row == 3) return host.tcpip_available();
    return false;  // no serial driver on this platform
}

void NetDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    int y = 32;
    // The serial rows are drawn only with a serial driver, which this platform lacks.
    y += 40;
    // The 40 units of the two serial rows are skipped, not closed up, so this picture sits at y
    // 72. That is where DrawSelector puts row 2: 32 + 2 * 20.
    DrawPicName(72, y, host.ipx_available() ? "gfx/netmen3.lmp" : "gfx/dim_ipx.lmp");
    y += 20;
    DrawPicName(72, y, host.tcpip_available() ? "gfx/netmen4.lmp" : "gfx/dim_tcp.lmp");
    DrawTextBox(56, 134, 24, 4);
    for (int i = 0; i < 4; ++i) PrintWhite(64, 142 + 8 * i, net_help[m.net_cursor][i]);
    DrawSelector(m.net_cursor);
}

void Lan_f();

void NetKey(int key) {
    if (key == K_UPARROW || key == K_DOWNARROW) {
        MoveSound();
        int step = key == K_UPARROW ? -1 : 1;
        // Walks in the pressed direction past rows that can't be chosen. With TCP/IP alone, four
        // steps lead from row 3 round to row 3 again; the limit also ends the walk when nothing is
        // available.
        for (int i = 0; i < 4; ++i) {
            m.net_cursor = Wrap(m.net_cursor + step, 4);
            if (NetRowAvailable(m.net_cursor)) break;
        }
        return;
    }
    if (key == K_ESCAPE) {
        MultiPlayer_f();
        return;
    }
    if (key != K_ENTER || !NetRowAvailable(m.net_cursor)) return;
    m.enter_sound = true;
    m.tcpip = m.net_cursor == 3;
    Lan_f();
}

// ============================================================================
// Serial and modem (no serial driver here: the pages keep their fields only)
// ============================================================================

void SerialDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    Print(80, 40, "Port");
    char text[32];
    snprintf(text, sizeof text, "COM%i", m.serial_port + 1);
    Print(160, 40, text);
    Print(80, 56, "IRQ");
    snprintf(text, sizeof text, "%i", serial_irqs[m.serial_port]);
    Print(160, 56, text);
    Print(80, 72, "Baud");
    snprintf(text, sizeof text, "%i", baud_rates[m.serial_baud]);
    Print(160, 72, text);
    Print(80, 96, "Modem Setup...");
    Print(80, 120, "Phone number...");
    Print(80, 144, m.join ? "Connect" : "OK");
    DrawCharacter(64, 40 + 16 * m.serial_cursor, BlinkCursor());
}

void SerialKey(int key) {
    if (MoveCursor(key, &m.serial_cursor, 6)) return;
    if (key == K_ESCAPE) {
        Net_f();
        return;
    }
    if (key == K_LEFTARROW || key == K_RIGHTARROW) {
        AdjustSound();
        int step = key == K_LEFTARROW ? -1 : 1;
        if (m.serial_cursor == 0) m.serial_port = Wrap(m.serial_port + step, 4);
        if (m.serial_cursor == 2) m.serial_baud = Wrap(m.serial_baud + step, 6);
        return;
    }
    if (key != K_ENTER) return;
    if (m.serial_cursor == 3) Open(MENU_MODEM);
    else if (m.serial_cursor == 5) {
        Close();
        Cbuf_AddText(m.modem_phone[0] ? Str_Format("connect \"%s\"\n", m.modem_phone) : "connect\n");
    }
}

void ModemDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    Print(80, 40, m.modem_pulse ? "Pulse Dialing" : "Touch Tone Dialing");
    Print(80, 56, "Clear");
    Print(160, 56, m.modem_clear);
    Print(80, 72, "Init");
    Print(160, 72, m.modem_init);
    Print(80, 88, "Hangup");
    Print(160, 88, m.modem_hangup);
    Print(80, 112, "OK");
    // The first four rows are 16 units apart from y 40, and the OK row stands off at 112.
    DrawCharacter(64, m.modem_cursor == 4 ? 112 : 40 + 16 * m.modem_cursor, BlinkCursor());
}

void ModemKey(int key) {
    if (MoveCursor(key, &m.modem_cursor, 5)) return;
    if (key == K_ESCAPE) {
        Open(MENU_SERIAL);
        return;
    }
    if (m.modem_cursor == 0 && (key == K_LEFTARROW || key == K_RIGHTARROW || key == K_ENTER)) {
        AdjustSound();
        m.modem_pulse = !m.modem_pulse;
        return;
    }
    if (key == K_ENTER && m.modem_cursor == 4) {
        Open(MENU_SERIAL);
        return;
    }
    // Each limit is one less than the size of its buffer, as TypeInto needs a byte for the
    // terminator.
    if (m.modem_cursor == 1) TypeInto(m.modem_clear, 15, key);
    if (m.modem_cursor == 2) TypeInto(m.modem_init, 29, key);
    if (m.modem_cursor == 3) TypeInto(m.modem_hangup, 15, key);
}

// ============================================================================
// LAN configuration
// ============================================================================

void Lan_f() {
    Open(MENU_LAN);
    // Anything outside 1 to 65535 falls back to the default port. The text is then rewritten from
    // the number, so an unfinished or invalid entry from an earlier visit disappears.
    if (m.lan_port_value <= 0 || m.lan_port_value > 65535) m.lan_port_value = 26000;
    // The remainder keeps the number to five digits, which is what the buffer holds beside its
    // terminator.
    snprintf(m.lan_port, sizeof m.lan_port, "%u", static_cast<unsigned>(m.lan_port_value) % 100000u);
    // The joining page has four rows and the new game page two, and both use this cursor. Left on
    // row 3 by the one, it would point past the rows of the other.
    if (m.lan_cursor > (m.join ? 3 : 1)) m.lan_cursor = 0;
    // Reaching the page this way ends any wait for a failed connect and clears its message.
    // Menu_ConnectFailed opens the page with Open instead, so the message it sets stays to be
    // shown.
    m.return_on_error = false;
    m.return_reason[0] = 0;
}

void LanDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    char title[40];
    snprintf(title, sizeof title, "%s - %s", m.join ? "Join Game" : "New Game", m.tcpip ? "TCP/IP" : "IPX");
    Print((320 - 8 * Str_Length(title)) / 2, 32, title);
    Print(72, 52, "Address:");
    Print(160, 52, host.my_address(m.tcpip));
    Print(72, 68, "Port");
    DrawTextBox(160, 60, 6, 1);
    Print(168, 68, m.lan_port);
    if (m.join) {
        Print(72, 84, "Search for local games...");
        Print(72, 108, "Join game at:");
        DrawTextBox(72, 112, 22, 1);
        Print(80, 120, m.lan_address);
        Print(72, 136, "Search the internet...");
    } else {
        DrawTextBox(72, 76, 2, 1);
        Print(80, 84, "OK");
    }
    // Rows 2 and 3 exist only when joining. Lan_f and LanKey keep the cursor below 2 otherwise, so
    // the marker never lands where nothing is drawn.
    constexpr int rows_y[4] = {68, 84, 120, 136};
    DrawCharacter(56, rows_y[m.lan_cursor], BlinkCursor());
    if (m.lan_cursor == 0) DrawCharacter(168 + 8 * Str_Length(m.lan_port), 68, FieldCursor());
    if (m.lan_cursor == 2) DrawCharacter(80 + 8 * Str_Length(m.lan_address), 120, FieldCursor());
    if (m.return_reason[0] && RealTime() - m.return_reason_time < 5) PrintWhite(72, 148, m.return_reason);
}

void Search_f(bool internet);
void GameOptions_f();

void LanKey(int key) {
    int rows = m.join ? 4 : 2;
    if (MoveCursor(key, &m.lan_cursor, rows)) return;
    switch (key) {
    case K_ESCAPE:
        Net_f();
        return;
    case K_ENTER:
        if (m.lan_cursor == 0) return;
        m.enter_sound = true;
        // Comes before the branches, as does the port below, so a running demo is stopped and the
        // port is set whether the player searches, hosts or connects.
        Cbuf_AddText("stopdemo\n");
        host.set_port(m.lan_port_value);
        if (m.lan_cursor == 1) {
            if (m.join) Search_f(false);
            else GameOptions_f();
            return;
        }
        if (m.lan_cursor == 3) {
            Search_f(true);
            return;
        }
        if (!m.lan_address[0]) return;
        // The page to return to is noted before the menu closes, because Close forgets the current
        // one. Menu_ConnectFailed uses it if the connect queued below fails.
        m.return_page = MENU_LAN;
        m.return_on_error = true;
        Close();
        Cbuf_AddText(Str_Format("connect \"%s\"\n", m.lan_address));
        return;
    default:
        if (m.lan_cursor == 0) {
            if (key == K_BACKSPACE || (key >= '0' && key <= '9')) TypeInto(m.lan_port, PORT_DIGITS, key);
        } else if (m.lan_cursor == 2) {
            // The address goes between quotes: a quote cannot be part of it.
            if (key != '"') TypeInto(m.lan_address, LAN_ADDRESS, key);
        }
        break;
    }
    // Reached only after a key typed into the page, since the other keys return above. Typing
    // 70000 digit by digit stores 7, 70, 700 and 7000, then the last digit goes out of range and
    // 7000 stays in force.
    int port = atoi(m.lan_port);
    if (port > 0 && port < 65536) m.lan_port_value = port;
}

// ============================================================================
// Game options
// ============================================================================

int ClientLimit() {
    // Keeps the host's limit between 2 and UI_MAX_PLAYERS, because these pages set up games for at
    // least two.
    int limit = host.client_limit();
    return limit < 2 ? 2 : limit > UI_MAX_PLAYERS ? UI_MAX_PLAYERS : limit;
}

void GameOptions_f() {
    Open(MENU_GAMEOPTIONS);
    m.max_players = host.max_clients();
    // A single-player setting of 1 can't be used here, so the page proposes the most the host
    // allows. A higher setting is kept as long as it is within that limit.
    if (m.max_players < 2) m.max_players = ClientLimit();
    if (m.max_players > ClientLimit()) m.max_players = ClientLimit();
    // The indices are left from an earlier visit, and the list of extra maps may be shorter by
    // now. Drawing indexes the episode table with them, so they are brought back into range first.
    if (m.episode >= EpisodeCount()) m.episode = 0;
    if (m.level >= LevelCount(m.episode)) m.level = 0;
}

// One height per cursor row. The map name printed at 128 belongs to the level row at 120 and has
// no row of its own.
constexpr int gameoptions_rows_y[9] = {40, 56, 64, 72, 80, 88, 96, 112, 120};

void GameOptionsDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    DrawTitle("gfx/p_multi.lmp");
    DrawTextBox(152, 32, 10, 1);
    Print(160, 40, "begin game");
    char text[64];
    Print(0, 56, "      Max players");
    snprintf(text, sizeof text, "%i", m.max_players);
    Print(160, 56, text);
    Print(0, 64, "        Game Type");
    Print(160, 64, Var("coop") != 0 ? "Cooperative" : "Deathmatch");
    Print(0, 72, "        Teamplay");
    constexpr const char* teamplay_names[7] = {"Off", "No Friendly Fire", "Friendly Fire", "Tag",
                                               "Capture the Flag", "One Flag CTF", "Three Team CTF"};
    int teamplay = static_cast<int>(Var("teamplay"));
    // Modes 3 to 6 are named only with the rogue content; elsewhere such a value reads as Off, as
    // does a negative one.
    Print(160, 72, teamplay >= 0 && teamplay < (rogue ? 7 : 3) ? teamplay_names[teamplay] : "Off");
    Print(0, 80, "            Skill");
    constexpr const char* skill_names[4] = {"Easy difficulty", "Normal difficulty", "Hard difficulty",
                                            "Nightmare difficulty"};
    int skill = static_cast<int>(Var("skill"));
    // A skill outside 0 to 3 is shown as the nearest end, so the table is never indexed out of
    // range.
    Print(160, 80, skill_names[skill < 0 ? 0 : skill > 3 ? 3 : skill]);
    Print(0, 88, "       Frag Limit");
    int fraglimit = static_cast<int>(Var("fraglimit"));
    if (fraglimit == 0) Print(160, 88, "none");
    else {
        snprintf(text, sizeof text, "%i frags", fraglimit);
        Print(160, 88, text);
    }
    Print(0, 96, "       Time Limit");
    int timelimit = static_cast<int>(Var("timelimit"));
    if (timelimit == 0) Print(160, 96, "none");
    else {
        snprintf(text, sizeof text, "%i minutes", timelimit);
        Print(160, 96, text);
    }
    Print(0, 112, "         Episode");
    Print(160, 112, IsExtraEpisode(m.episode) ? "Extra Maps" : Content().episodes[m.episode].title);
    if (IsExtraEpisode(m.episode)) {
        Print(0, 120, "        Extra Map");
        const char* map = LevelMap(m.episode, m.level);
        Print(160, 120, map ? map : "");
    } else {
        Print(0, 120, "           Level");
        // Not null here: for the table's own episodes GameOptions_f and GameOptionsChange keep the
        // level within LevelCount. Extra maps carry no such promise, which is why the branch above
        // tests the name.
        Print(160, 128, LevelMap(m.episode, m.level));
        Print(160, 120, LevelTitle(m.episode, m.level));
    }
    DrawCharacter(144, gameoptions_rows_y[m.gameoptions_cursor], BlinkCursor());
    if (m.players_warning_until > RealTime()) {
        int x = (320 - 26 * 8) / 2;
        DrawTextBox(x, 138, 24, 4);
        PrintWhite(x + 8, 146, "  More than 4 players   ");
        PrintWhite(x + 8, 154, " requires using command ");
        PrintWhite(x + 8, 162, "line parameters; please ");
        PrintWhite(x + 8, 170, "   see techinfo.txt.    ");
    }
}

void GameOptionsChange(int dir) {
    AdjustSound();
    switch (m.gameoptions_cursor) {
    case 1:
        // Unlike the limits further down, the player count stops at its ends: going past
        // ClientLimit() holds it there and shows the warning for five seconds, and going below 2
        // holds it at 2.
        m.max_players += dir;
        if (m.max_players > ClientLimit()) {
            m.max_players = ClientLimit();
            m.players_warning_until = RealTime() + 5;
        }
        if (m.max_players < 2) m.max_players = 2;
        break;
    case 2: SetVar("coop", Var("coop") != 0 ? 0 : 1); break;
    case 3: {
        // The last mode the loaded content has: 6 with rogue, 2 without. Stepping past either end
        // wraps to the other, so right from 2 gives 0 in the plain game.
        int top = rogue ? 6 : 2;
        int value = static_cast<int>(Var("teamplay")) + dir;
        if (value > top) value = 0;
        if (value < 0) value = top;
        SetVar("teamplay", static_cast<float>(value));
        break;
    }
    case 4: {
        int value = static_cast<int>(Var("skill")) + dir;
        SetVar("skill", static_cast<float>(value < 0 ? 0 : value > 3 ? 3 : value));
        break;
    }
    case 5: {
        // Runs from 0 to 100 in tens and wraps: right from 100 gives 0, which the page shows as
        // none, and left from 0 gives 100.
        int value = static_cast<int>(Var("fraglimit")) + dir * 10;
        if (value > 100) value = 0;
        if (value < 0) value = 100;
        SetVar("fraglimit", static_cast<float>(value));
        break;
    }
    case 6: {
        // The same scheme in steps of five up to 60, with 0 again shown as none.
        int value = static_cast<int>(Var("timelimit")) + dir * 5;
        if (value > 60) value = 0;
        if (value < 0) value = 60;
        SetVar("timelimit", static_cast<float>(value));
        break;
    }
    case 7:
        m.episode = Wrap(m.episode + dir, EpisodeCount());
        // The new episode may have fewer levels than the old one, so the level starts over to stay
        // in range.
        m.level = 0;
        break;
    // An empty Extra Maps list has a count of 0, for which Wrap returns 0.
    case 8: m.level = Wrap(m.level + dir, LevelCount(m.episode)); break;
    default: break;
    }
}

void GameOptionsKey(int key) {
    if (MoveCursor(key, &m.gameoptions_cursor, 9)) return;
    switch (key) {
    case K_ESCAPE: Net_f(); return;
    case K_LEFTARROW:
        // Row 0 starts the game and has no value to change, so the arrows are ignored on it.
        if (m.gameoptions_cursor > 0) GameOptionsChange(-1);
        return;
    case K_RIGHTARROW:
        if (m.gameoptions_cursor > 0) GameOptionsChange(1);
        return;
    case K_ENTER: {
        m.enter_sound = true;
        if (m.gameoptions_cursor != 0) {
            GameOptionsChange(1);
            return;
        }
        const char* map = LevelMap(m.episode, m.level);
        // Nothing is queued without a map name, as when the Extra Maps list is empty; the page
        // stays up so that another can be chosen.
        if (!map || !map[0]) return;
        // The order matters: a running game is ended first, then the player count is set, and the
        // map comes last so that it starts with the new settings.
        if (host.local_server()) Cbuf_AddText("disconnect\n");
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText(Str_Format("maxplayers %u\n", static_cast<unsigned>(m.max_players)));
        SCR_ShowLoadingPlaque();
        Cbuf_AddText(Str_Format("map %s\n", map));
        return;
    }
    default: return;
    }
}

// ============================================================================
// Search and server list
// ============================================================================

// The LAN search, or with `internet` the masters' lists.
void Search_f(bool internet) {
    Open(MENU_SEARCH);
    m.search_complete = false;
    // Remembered so that the space key on the server list can repeat the same kind of search.
    m.search_internet = internet;
    if (internet) host.search_internet_start();
    else host.search_start();
}

void ServerList_f();

void SearchDraw() {
    DrawTitle("gfx/p_multi.lmp");
    int x = (320 - 12 * 8) / 2 + 4;
    DrawTextBox(x - 8, 32, 12, 1);
    PrintWhite(x, 40, "Searching...");
    // The page moves on from its own drawing, as no key is involved. Each frame asks the host
    // whether the search still runs; once it ends, the time is noted a single time and the page
    // goes to the list or, after three seconds of the message, back to the LAN page.
    if (host.search_running()) return;
    if (!m.search_complete) {
        m.search_complete = true;
        m.search_complete_time = RealTime();
    }
    if (host.search_count() > 0) {
        ServerList_f();
        return;
    }
    PrintWhite((320 - 22 * 8) / 2, 64, "No Vrenk servers found");
    if (RealTime() - m.search_complete_time < 3) return;
    Lan_f();
}

void SearchKey(int key) {
    if (key == K_ESCAPE) Lan_f();
}

void BuildServerRows() {
    int count = host.search_count();
    if (count > SERVER_ROWS_MAX) count = SERVER_ROWS_MAX;
    m.servers = 0;
    for (int i = 0; i < count; ++i) {
        UiServer s = {};
        if (!host.search_entry(i, &s)) continue;
        // The last byte of each text is forced to zero, so an entry the host filled to the brim
        // still ends inside its array when it is formatted below.
        s.name[sizeof s.name - 1] = 0;
        s.map[sizeof s.map - 1] = 0;
        s.address[sizeof s.address - 1] = 0;
        m.server_list[m.servers] = s;
        char* row = m.server_rows[m.servers];
        // Held to two digits so the columns stay aligned. The longest row is 15 + 1 + 15 + 1 + 5,
        // or 37 characters, which fits the 48 bytes.
        int users = s.users < 0 ? 0 : s.users > 99 ? 99 : s.users;
        int maxusers = s.maxusers < 0 ? 0 : s.maxusers > 99 ? 99 : s.maxusers;
        if (maxusers) {
            snprintf(row, sizeof m.server_rows[0], "%-15.15s %-15.15s %2u/%2u", s.name, s.map,
                     static_cast<unsigned>(users), static_cast<unsigned>(maxusers));
        } else {
            snprintf(row, sizeof m.server_rows[0], "%-15.15s %-15.15s", s.name, s.map);
        }
        // Counts only the entries the host delivered, so a skipped one leaves no gap. The row on
        // the screen can then differ from the host's index, and the connect must use server_list.
        ++m.servers;
    }
    // The list is rebuilt on every draw and may have shrunk, so the cursor goes back to the top
    // when its row is gone.
    if (m.slist_cursor >= m.servers) m.slist_cursor = 0;
}

void ServerList_f() {
    Open(MENU_SLIST);
    m.slist_cursor = 0;
    m.return_on_error = false;
    m.return_reason[0] = 0;
    m.sorted = false;
}

void ServerListDraw() {
    // The sort is asked for once per opening, but the rows are fetched on every draw, so changes
    // in the host's entries show up without reopening the page.
    if (!m.sorted) {
        host.sort_servers();
        m.sorted = true;
    }
    BuildServerRows();
    DrawTitle("gfx/p_multi.lmp");
    // Rows that fit below the title; the list scrolls with the cursor.
    int fit = (vid.height - 32 - 16) / 8;
    if (fit < 1) fit = 1;
    // Scrolls just far enough to keep the cursor on the last visible row. With a height of 200, 19
    // rows fit; a cursor on row 20 makes row 2 the first one shown.
    int first = m.slist_cursor >= fit ? m.slist_cursor - fit + 1 : 0;
    for (int row = first; row < m.servers && row < first + fit; ++row) {
        Print(16, 32 + 8 * (row - first), m.server_rows[row]);
    }
    DrawCharacter(0, 32 + 8 * (m.slist_cursor - first), BlinkCursor());
    if (m.return_reason[0] && RealTime() - m.return_reason_time < 5) {
        PrintWhite(16, vid.height - 16, m.return_reason);
    }
}

void ServerListKey(int key) {
    if (key == K_LEFTARROW) key = K_UPARROW;
    if (key == K_RIGHTARROW) key = K_DOWNARROW;
    // Skipped for an empty list, so the arrows make no sound and the cursor stays at 0.
    if (m.servers > 0 && MoveCursor(key, &m.slist_cursor, m.servers)) return;
    switch (key) {
    case K_ESCAPE: Lan_f(); return;
    case K_SPACE: Search_f(m.search_internet); return;
    case K_ENTER:
        if (m.slist_cursor >= m.servers) return;
        EnterSound();
        m.return_page = MENU_SLIST;
        m.return_on_error = true;
        // If the connect fails, Menu_ConnectFailed brings this page back without ServerList_f, so
        // the new sort has to be asked for here.
        m.sorted = false;
        Close();
        Cbuf_AddText(Str_Format("connect \"%s\"\n", m.server_list[m.slist_cursor].address));
        return;
    default: return;
    }
}

// ============================================================================
// Options, controls, key bindings, sound, video, misc
// ============================================================================

void OptionsDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    TextTitle("Options");
    constexpr const char* rows[4] = {"Controls", "Sound", "Video", "Misc"};
    for (int i = 0; i < 4; ++i) PrintRight(200 - 16, 32 + 8 * i, rows[i]);
    DrawCharacter(200, 32 + 8 * m.options_cursor, BlinkCursor());
}

void OptionsKey(int key) {
    if (MoveCursor(key, &m.options_cursor, 4)) return;
    if (key == K_ESCAPE) {
        Main_f();
        return;
    }
    if (key != K_ENTER) return;
    m.enter_sound = true;
    // In the order of the labels in OptionsDraw; the cursor indexes both.
    constexpr MenuPage pages[4] = {MENU_CONTROLS, MENU_SOUND, MENU_VIDEO, MENU_MISC};
    Open(pages[m.options_cursor]);
}

void ControlsDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    TextTitle("Options");
    constexpr const char* rows[6] = {"Bind Keys", "Mouse Speed", "Always Run", "Invert Mouse", "Lookspring",
                                     "Lookstrafe"};
    for (int i = 0; i < 6; ++i) PrintRight(200 - 16, 32 + 8 * i, rows[i]);
    // Maps the allowed 1 to 11 onto 0 to 1, so a sensitivity of 3 puts the knob at 0.2.
    DrawSlider(220, 40, (Var("sensitivity") - 1) / 10);
    // These two boxes have no variable of their own. Always Run is read from a forward speed above
    // 200 and Invert Mouse from a negative pitch factor, and ControlsChange writes them the same
    // way.
    DrawCheckbox(220, 48, Var("cl_forwardspeed") > 200);
    DrawCheckbox(220, 56, Var("m_pitch") < 0);
    DrawCheckbox(220, 64, Var("lookspring") != 0);
    DrawCheckbox(220, 72, Var("lookstrafe") != 0);
    DrawCharacter(200, 32 + 8 * m.controls_cursor, BlinkCursor());
}

void ControlsChange(int dir) {
    AdjustSound();
    switch (m.controls_cursor) {
    case 1: {
        float value = Var("sensitivity") + dir * 0.5f;
        SetVar("sensitivity", value < 1 ? 1 : value > 11 ? 11 : value);
        break;
    }
    case 2: {
        // Switches between 200 and 400 whichever arrow was pressed. A custom speed is replaced:
        // 320 counts as running and becomes 200, and the backward speed always follows.
        float speed = Var("cl_forwardspeed") > 200 ? 200 : 400;
        SetVar("cl_forwardspeed", speed);
        SetVar("cl_backspeed", speed);
        break;
    }
    // Only the sign changes, so a pitch factor the player has tuned keeps its size.
    case 3: SetVar("m_pitch", -Var("m_pitch")); break;
    case 4: ToggleVar("lookspring"); break;
    case 5: ToggleVar("lookstrafe"); break;
    default: break;
    }
}

void ControlsKey(int key) {
    if (MoveCursor(key, &m.controls_cursor, 6)) return;
    switch (key) {
    case K_ESCAPE: Options_f(); return;
    case K_LEFTARROW:
        if (m.controls_cursor > 0) ControlsChange(-1);
        return;
    case K_RIGHTARROW:
    case K_ENTER:
        // The first row opens a page and so answers to Enter alone; the right arrow does nothing
        // there.
        if (m.controls_cursor == 0) {
            if (key == K_ENTER) {
                m.enter_sound = true;
                m.bind_grab = false;
                Open(MENU_KEYS);
            }
            return;
        }
        ControlsChange(1);
        return;
    default: return;
    }
}

// The first keys bound to exactly `command`; returns how many were found (up to 2).
int KeysFor(const char* command, int keys[2]) {
    // Unused places stay -1. Keys are tried in ascending number and the search stops at two, the
    // most the page can show. A key whose binding merely contains the command among others doesn't
    // count.
    keys[0] = keys[1] = -1;
    int found = 0;
    for (int k = 0; k < KEY_COUNT && found < 2; ++k) {
        const char* binding = Key_Binding(k);
        if (binding && Str_Compare(binding, command) == 0) keys[found++] = k;
    }
    return found;
}

// Clears every key with this command, including any beyond the two that KeysFor reports.
void UnbindCommand(const char* command) {
    for (int k = 0; k < KEY_COUNT; ++k) {
        const char* binding = Key_Binding(k);
        if (binding && Str_Compare(binding, command) == 0) Key_Bind(k, "");
    }
}

void KeysDraw() {
    DrawTitle("gfx/ttl_cstm.lmp");
    if (m.bind_grab) Print(12, 32, "Press a key or button for this action");
    else Print(18, 32, "Enter to change, backspace to clear");
    // Rows that fit under the hint; the list scrolls with the cursor.
    int fit = (vid.height - 48) / 8;
    if (fit < 1) fit = 1;
    const int rows = BindRowCount();
    // The first declared row replaces the whole built-in list, so the cursor may stand beyond the
    // new end; from row 20 with one declared row it goes to 0.
    if (m.keys_cursor >= rows) m.keys_cursor = rows - 1;
    if (fit > rows) fit = rows;
    int first = m.keys_cursor >= fit ? m.keys_cursor - fit + 1 : 0;
    for (int i = first; i < rows && i < first + fit; ++i) {
        int y = 48 + 8 * (i - first);
        Print(16, y, BindRowLabel(i));
        int keys[2];
        int found = KeysFor(BindRowCommand(i), keys);
        if (found == 0) {
            Print(140, y, "???");
            continue;
        }
        const char* first_name = Key_NumberToName(keys[0]);
        Print(140, y, first_name);
        if (found == 2) {
            // Leaves one blank after the first name, two characters for "or" and another blank: 8
            // + 16 + 8 is the 32 at which the second name starts.
            int x = 140 + 8 * Str_Length(first_name);
            Print(x + 8, y, "or");
            Print(x + 32, y, Key_NumberToName(keys[1]));
        }
    }
    int y = 48 + 8 * (m.keys_cursor - first);
    DrawCharacter(130, y, m.bind_grab ? '=' : BlinkCursor());
}

void KeysKey(int key) {
    // Repeated from the drawing, because a key may arrive after the rows have changed and before
    // the next draw, and the command is looked up right below.
    if (m.keys_cursor >= BindRowCount()) m.keys_cursor = BindRowCount() - 1;
    const char* command = BindRowCommand(m.keys_cursor);
    // Tested before anything else, so that arrows, Enter and Backspace can be bound too instead of
    // moving the cursor. The flag is dropped first, so every outcome, refusals included, ends the
    // wait.
    if (m.bind_grab) {
        MoveSound();
        m.bind_grab = false;
        // Escape cancels, and the backquote can't be bound from this page either.
        if (key == K_ESCAPE || key == '`') return;
        const char* name = Key_NumberToName(key);
        if (!name || !name[0]) return;
        // Key names that are a quote themselves cannot sit between quotes.
        if (Str_Compare(name, "\"") == 0) return;
        // Put in front of the queued text, so the binding takes effect before commands that are
        // already waiting.
        Cbuf_PrependText(Str_Format("bind \"%s\" \"%s\"\n", name, command));
        return;
    }
    if (key == K_LEFTARROW) key = K_UPARROW;
    if (key == K_RIGHTARROW) key = K_DOWNARROW;
    if (MoveCursor(key, &m.keys_cursor, BindRowCount())) return;
    switch (key) {
    case K_ESCAPE: Open(MENU_CONTROLS); return;
    case K_ENTER: {
        EnterSound();
        int keys[2];
        // An action shows at most two keys. With two bound, all are cleared and the next key
        // becomes the only one; with one bound, the next key is added to it.
        if (KeysFor(command, keys) == 2) UnbindCommand(command);
        m.bind_grab = true;
        return;
    }
    case K_BACKSPACE:
    case K_DEL:
        EnterSound();
        UnbindCommand(command);
        return;
    default: return;
    }
}

void DrawRows(const VideoRow* rows, int count, int cursor);
void ChangeRow(const VideoRow& row, int dir);

void SoundDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    TextTitle("Options");
    DrawRows(sound_rows, 2, m.sound_cursor);
}

void SoundKey(int key) {
    if (MoveCursor(key, &m.sound_cursor, 2)) return;
    if (key == K_ESCAPE) {
        Options_f();
        return;
    }
    if (m.sound_cursor < 0 || m.sound_cursor >= 2) return;
    if (key == K_LEFTARROW) ChangeRow(sound_rows[m.sound_cursor], -1);
    else if (key == K_RIGHTARROW || key == K_ENTER) ChangeRow(sound_rows[m.sound_cursor], 1);
}

// Gives the knob's place from 0 to 1. A field of view of 90 in 50 to 130 gives 0.5. Brightness is
// reversed, 1 at the left end and 0.5 at the right, and both fog distances share one scale up to
// 4096 so their knobs can be compared. DrawSlider clamps what falls outside.
float RowRange(const VideoRow& row) {
    float value = Var(row.variable);
    if (Str_Compare(row.variable, "brightness") == 0) return (1 - value) * 2;
    if (Str_Compare(row.variable, "gl_fogstart") == 0 || Str_Compare(row.variable, "gl_fogend") == 0) {
        return value / 4096;
    }
    return (value - row.low) / (row.high - row.low);
}

void DrawRows(const VideoRow* rows, int count, int cursor) {
    for (int i = 0; i < count; ++i) {
        int y = 32 + 8 * i;
        PrintRight(200, y, rows[i].label);
        if (rows[i].kind == ROW_TOGGLE) {
            DrawCheckbox(220, y, Var(rows[i].variable) != 0);
            continue;
        }
        const char* v = rows[i].variable;
        // The first letter is checked to spare most rows the three comparisons. All three names
        // begin with gl_fog, so v[6] is the letter that tells red, green and blue apart, and it
        // selects the slider's tint.
        bool tinted = v[0] == 'g' && (Str_Compare(v, "gl_fogred") == 0 || Str_Compare(v, "gl_foggreen") == 0 ||
                                      Str_Compare(v, "gl_fogblue") == 0);
        if (tinted) {
            Draw_Colour(v[6] == 'r' ? 1.f : 0.f, v[6] == 'g' ? 1.f : 0.f, v[6] == 'b' ? 1.f : 0.f, 1);
        }
        DrawSlider(220 + 8, y, RowRange(rows[i]));
        if (tinted) Draw_Colour(1, 1, 1, 1);
    }
    // A cursor outside the rows (a row the page draws itself) shows no marker here.
    if (cursor >= 0 && cursor < count) DrawCharacter(208, 32 + 8 * cursor, BlinkCursor());
}

void ChangeRow(const VideoRow& row, int dir) {
    AdjustSound();
    if (row.kind == ROW_TOGGLE) {
        // The direction doesn't matter for a toggle: left, right and Enter all flip it.
        ToggleVar(row.variable);
        return;
    }
    // The right arrow darkens: brightness runs the other way.
    if (Str_Compare(row.variable, "brightness") == 0) dir = -dir;
    float value = Var(row.variable) + dir * row.step;
    float low = row.low, high = row.high;
    // Start and end of the fog are kept at least 500 apart, and the row being moved is the one
    // that gives way. With the end at 3000, the start stops at 2500.
    if (Str_Compare(row.variable, "gl_fogstart") == 0) {
        float limit = Var("gl_fogend") - 500;
        if (value > limit) value = limit;
    } else if (Str_Compare(row.variable, "gl_fogend") == 0) {
        float limit = Var("gl_fogstart") + 500;
        if (value < limit) value = limit;
    }
    // The table's limits are applied last and so win over the distance kept above: with the end
    // set to 300 from the console, the start's limit is -200 and the value becomes 0.
    if (value < low) value = low;
    if (value > high) value = high;
    SetVar(row.variable, value);
}

int ModeCount() {
    int n = host.video_mode_count();
    return n < 0 ? 0 : n;
}
int video_mode_choice = -1;  // the mode the row shows, applied with Enter

void VideoDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    TextTitle("Options");
    DrawRows(video_rows, VIDEO_MODE_ROW, m.video_cursor);
    int y = 32 + 8 * VIDEO_MODE_ROW;
    PrintRight(200, y, "Video Mode");
    // Follows the current mode until the player picks one, and again if the mode list has become
    // shorter than the choice. The host may answer -1 for no known mode, in which case the name
    // stays empty.
    if (video_mode_choice < 0 || video_mode_choice >= ModeCount()) video_mode_choice = host.video_mode_current();
    const char* name = video_mode_choice >= 0 ? host.video_mode_name(video_mode_choice) : "";
    char text[32];
    Str_CopyBounded(text, name ? name : "", sizeof text);
    Print(220, y, text);
    if (m.video_cursor == VIDEO_MODE_ROW) DrawCharacter(208, y, BlinkCursor());
}

void VideoKey(int key) {
    if (MoveCursor(key, &m.video_cursor, MENU_VIDEO_ROWS)) return;
    if (key == K_ESCAPE) {
        Options_f();
        return;
    }
    if (m.video_cursor == VIDEO_MODE_ROW) {
        int count = ModeCount();
        if (count <= 0) return;
        if (video_mode_choice < 0) video_mode_choice = host.video_mode_current();
        if (key == K_LEFTARROW || key == K_RIGHTARROW) {
            AdjustSound();
            // The arrows only change the mode shown. Nothing happens to the screen until Enter
            // hands the choice to the host.
            video_mode_choice = Wrap(video_mode_choice + (key == K_LEFTARROW ? -1 : 1), count);
        } else if (key == K_ENTER && video_mode_choice >= 0) {
            EnterSound();
            host.set_video_mode(video_mode_choice);
        }
        return;
    }
    // The mode row has returned above, so the cursor is a valid index into video_rows here.
    if (key == K_LEFTARROW) ChangeRow(video_rows[m.video_cursor], -1);
    else if (key == K_RIGHTARROW || key == K_ENTER) ChangeRow(video_rows[m.video_cursor], 1);
}

void MiscDraw() {
    DrawPicName(16, 4, "gfx/vplaque.lmp");
    TextTitle("Options");
    DrawRows(misc_rows, 9, m.misc_cursor);
}

void MiscKey(int key) {
    if (MoveCursor(key, &m.misc_cursor, 9)) return;
    if (key == K_ESCAPE) {
        Options_f();
        return;
    }
    if (key == K_LEFTARROW) ChangeRow(misc_rows[m.misc_cursor], -1);
    else if (key == K_RIGHTARROW || key == K_ENTER) ChangeRow(misc_rows[m.misc_cursor], 1);
}

// ============================================================================
// Class selection, help, quit
// ============================================================================

void ClassDraw() {
    PrintWhite(16, 22, ".:: Select your Class ::.");
    // Guards the picture table, which has eight entries.
    if (m.class_cursor < 0 || m.class_cursor > 7) m.class_cursor = 0;
    const Picture* p = Draw_CachePic(class_pictures[m.class_cursor]);
    DrawPic((320 - p->width) / 2, 60, p);
}

void ClassKey(int key) {
    if (MoveCursor(key, &m.class_cursor, 8)) return;
    switch (key) {
    case K_ESCAPE: Close(); return;
    case K_LEFTARROW:
    case K_RIGHTARROW: AdjustSound(); return;
    case K_ENTER:
        Close();
        // The rows map to impulses 33 to 40 in the order of class_pictures. The menu closes first,
        // so the keys are back with the game when the impulse runs.
        Cbuf_AddText(Str_Format("impulse %i\n", 33 + Wrap(m.class_cursor, 8)));
        return;
    default: return;
    }
}

void HelpDraw() {
    char name[24];
    // The pictures are numbered 0 to 5; HelpKey wraps over the same six.
    snprintf(name, sizeof name, "gfx/help%i.lmp", Wrap(m.help_page, 6));
    DrawPicName(0, 0, name);
}

void HelpKey(int key) {
    switch (key) {
    case K_ESCAPE: Main_f(); return;
    case K_UPARROW:
    case K_RIGHTARROW:
        m.enter_sound = true;
        m.help_page = Wrap(m.help_page + 1, 6);
        return;
    case K_DOWNARROW:
    case K_LEFTARROW:
        m.enter_sound = true;
        m.help_page = Wrap(m.help_page - 1, 6);
        return;
    default: return;
    }
}

void Quit_f() {
    // Asked for again while it is up, the page would record itself as the one to return to, and
    // Escape would no longer lead back.
    if (m.page == MENU_QUIT && key_dest == key_menu) return;
    m.quit_was_menu = key_dest == key_menu;
    m.quit_prior = m.page;
    m.quit_message = rand() & 7;
    Open(MENU_QUIT);
}

void DrawPage(MenuPage page);

// The quit command asks nothing while the keys go to the console.
void QuitNow() { Cbuf_AddText("quit\n"); }

void QuitDraw() {
    // Redraws the page the player came from as a background for the box. Leaving out MENU_QUIT
    // keeps DrawPage from calling back into this function without end.
    if (m.quit_was_menu && m.quit_prior != MENU_QUIT && m.quit_prior != MENU_NONE) {
        m.recursive_draw = true;
        DrawPage(m.quit_prior);
        m.recursive_draw = false;
    }
    DrawTextBox(56, 76, 24, 4);
    for (int i = 0; i < 4; ++i) PrintWhite(64, 84 + 8 * i, quit_messages[m.quit_message][i]);
}

void QuitKey(int key) {
    switch (key) {
    case K_ESCAPE:
    case 'n':
    case 'N':
        if (m.quit_was_menu && m.quit_prior != MENU_NONE) {
            // Sets the page directly instead of calling its command, which would reload its
            // fields; a half-typed name on the setup page survives a cancelled quit.
            m.page = m.quit_prior;
            m.enter_sound = true;
        } else {
            Close();
        }
        return;
    case 'y':
    case 'Y':
        // Has to happen before the queued quit runs, because with the keys still in the menu the
        // command could ask once more.
        key_dest = key_console;
        QuitNow();
        return;
    default: return;
    }
}

// ============================================================================
// Dispatch
// ============================================================================

void DrawPage(MenuPage page) {
    // Each page needs a case here and another in Menu_KeyEvent. There is no default, which lets a
    // compiler warn when a page is added to the enumeration and forgotten.
    switch (page) {
    case MENU_NONE: break;
    case MENU_MAIN: MainDraw(); break;
    case MENU_SINGLEPLAYER: SinglePlayerDraw(); break;
    case MENU_LOAD: SlotsDraw(false); break;
    case MENU_SAVE: SlotsDraw(true); break;
    case MENU_MULTIPLAYER: MultiPlayerDraw(); break;
    case MENU_SETUP: SetupDraw(); break;
    case MENU_NET: NetDraw(); break;
    case MENU_OPTIONS: OptionsDraw(); break;
    case MENU_CONTROLS: ControlsDraw(); break;
    case MENU_KEYS: KeysDraw(); break;
    case MENU_SOUND: SoundDraw(); break;
    case MENU_VIDEO: VideoDraw(); break;
    case MENU_MISC: MiscDraw(); break;
    case MENU_CLASS: ClassDraw(); break;
    case MENU_HELP: HelpDraw(); break;
    case MENU_QUIT: QuitDraw(); break;
    case MENU_SERIAL: SerialDraw(); break;
    case MENU_MODEM: ModemDraw(); break;
    case MENU_LAN: LanDraw(); break;
    case MENU_GAMEOPTIONS: GameOptionsDraw(); break;
    case MENU_SEARCH: SearchDraw(); break;
    case MENU_SLIST: ServerListDraw(); break;
    }
}

void Toggle_f() { Menu_Toggle(); }
void Keys_f() {
    // A wait for a key left over from an earlier visit would otherwise bind the first key pressed
    // on the reopened page.
    m.bind_grab = false;
    Open(MENU_KEYS);
}
void Controls_f() { Open(MENU_CONTROLS); }
void SoundPage_f() { Open(MENU_SOUND); }
void Video_f() { Open(MENU_VIDEO); }
void Misc_f() { Open(MENU_MISC); }
void Class_f() { Open(MENU_CLASS); }

}  // namespace

// ============================================================================
// Entry points
// ============================================================================

void Menu_Init() {
    // Clears every cursor, field and declared row, then sets the values that must not start at 0:
    // -1 means no demo loop to resume, and the port needs a usable number. The commands are
    // registered once the state is ready for them.
    m = {};
    declared = {};
    m.saved_demonum = -1;
    m.lan_port_value = 26000;
    Cmd_AddCommand("togglemenu", Toggle_f);
    Cmd_AddCommand("menu_main", Main_f);
    Cmd_AddCommand("menu_singleplayer", SinglePlayer_f);
    Cmd_AddCommand("menu_load", Load_f);
    Cmd_AddCommand("menu_save", Save_f);
    Cmd_AddCommand("menu_multiplayer", MultiPlayer_f);
    Cmd_AddCommand("menu_setup", Setup_f);
    Cmd_AddCommand("menu_options", Options_f);
    Cmd_AddCommand("menu_controls", Controls_f);
    Cmd_AddCommand("menu_keys", Keys_f);
    Cmd_AddCommand("menu_sound", SoundPage_f);
    Cmd_AddCommand("menu_video", Video_f);
    Cmd_AddCommand("menu_misc", Misc_f);
    Cmd_AddCommand("help", Help_f);
    Cmd_AddCommand("menu_quit", Quit_f);
    Cmd_AddCommand("menu_misc2", Class_f);
    Cmd_AddCommand("bindrow", BindRow_f);
    Cvar_RegisterVariable(&samplerate);
    Key_SetMenuServices(Menu_Toggle, Menu_KeyEvent);
}

void Menu_Draw() {
    // Both tests are needed, since the page can stay set while the keys have gone elsewhere, as
    // after a confirmed quit.
    if (m.page == MENU_NONE || key_dest != key_menu) return;
    if (SCR_ConsoleHeight() > 0) Draw_ConsoleBack(vid.height);
    else Draw_DimScreen();
    DrawPage(m.page);
    // Comes after the drawing, so a page opened during the draw, such as the server list after a
    // search, is heard in the same frame. The flag is cleared, so one change of page sounds once.
    if (m.enter_sound) {
        S_LocalSound("misc/menu2.wav");
        m.enter_sound = false;
    }
}

// Hands the key to the page that is up at this moment. A handler may open another page or close
// the menu, and the next key then goes there.
void Menu_KeyEvent(int key) {
    switch (m.page) {
    case MENU_NONE: return;
    case MENU_MAIN: MainKey(key); return;
    case MENU_SINGLEPLAYER: SinglePlayerKey(key); return;
    case MENU_LOAD: SlotsKey(key, false); return;
    case MENU_SAVE: SlotsKey(key, true); return;
    case MENU_MULTIPLAYER: MultiPlayerKey(key); return;
    case MENU_SETUP: SetupKey(key); return;
    case MENU_NET: NetKey(key); return;
    case MENU_OPTIONS: OptionsKey(key); return;
    case MENU_CONTROLS: ControlsKey(key); return;
    case MENU_KEYS: KeysKey(key); return;
    case MENU_SOUND: SoundKey(key); return;
    case MENU_VIDEO: VideoKey(key); return;
    case MENU_MISC: MiscKey(key); return;
    case MENU_CLASS: ClassKey(key); return;
    case MENU_HELP: HelpKey(key); return;
    case MENU_QUIT: QuitKey(key); return;
    case MENU_SERIAL: SerialKey(key); return;
    case MENU_MODEM: ModemKey(key); return;
    case MENU_LAN: LanKey(key); return;
    case MENU_GAMEOPTIONS: GameOptionsKey(key); return;
    case MENU_SEARCH: SearchKey(key); return;
    case MENU_SLIST: ServerListKey(key); return;
    }
}

void Menu_Toggle() {
    m.enter_sound = true;
    if (key_dest == key_menu) {
        // From a sub-page it goes to the main menu first, and only from the main menu does it
        // close. A key pressed in the game opens the main menu, and one pressed in the console is
        // passed on as toggleconsole.
        if (m.page != MENU_MAIN) {
            Main_f();
            return;
        }
        Close();
        return;
    }
    if (key_dest == key_console) {
        Cmd_ExecuteLine("toggleconsole", CMD_ORIGIN_COMMAND);
        return;
    }
    Main_f();
}

bool Menu_ConfirmQuit() {
    // Without a window there is nobody to ask; a quit no key asked for (a script,
    // the command line) goes at once, so scripts never wait for a key.
    if (!R_HasContext()) return true;
    const char* binding = Key_Binding(key_lastpress);
    // Asks only if the key pressed last is bound to the quit command itself: "quit" and "quit now"
    // count, "quitter" does not. True lets the quit go ahead; false means the page has been opened
    // and will queue its own quit on a yes.
    if (!binding || Str_CompareN(binding, "quit", 4) != 0 || (binding[4] && binding[4] != ' ')) return true;
    Quit_f();
    return false;
}

void Menu_ConnectFailed(const char* reason) {
    // Acts only for a connect started from the LAN page or the server list. The flag is used up
    // here, so a later failure of a connect typed in the console brings no page back.
    if (!m.return_on_error) return;
    m.return_on_error = false;
    Open(m.return_page);
    Str_CopyBounded(m.return_reason, reason ? reason : "", sizeof m.return_reason);
    m.return_reason_time = RealTime();
}

// Reports no page while the keys go to the game or the console, even if one is still set.
MenuPage Menu_Page() { return key_dest == key_menu ? m.page : MENU_NONE; }

int Menu_Cursor() {
    switch (m.page) {
    case MENU_MAIN: return m.main_cursor;
    case MENU_SINGLEPLAYER: return m.single_cursor;
    case MENU_LOAD:
    case MENU_SAVE: return m.load_cursor;
    case MENU_MULTIPLAYER: return m.multi_cursor;
    case MENU_SETUP: return m.setup_cursor;
    case MENU_NET: return m.net_cursor;
    case MENU_OPTIONS: return m.options_cursor;
    case MENU_CONTROLS: return m.controls_cursor;
    case MENU_KEYS: return m.keys_cursor;
    case MENU_SOUND: return m.sound_cursor;
    case MENU_VIDEO: return m.video_cursor;
    case MENU_MISC: return m.misc_cursor;
    case MENU_CLASS: return m.class_cursor;
    // The help page has no cursor, so its page number stands in for one. Pages without either,
    // such as search and quit, report 0.
    case MENU_HELP: return m.help_page;
    case MENU_LAN: return m.lan_cursor;
    case MENU_GAMEOPTIONS: return m.gameoptions_cursor;
    case MENU_SERIAL: return m.serial_cursor;
    case MENU_MODEM: return m.modem_cursor;
    case MENU_SLIST: return m.slist_cursor;
    default: return 0;
    }
}

int Menu_BindRowCount() { return BindRowCount(); }
// This and the functions below check the index, which the internal lookups leave to their callers.
// A bad row or slot gives an empty text or false.
const char* Menu_BindRowLabel(int row) { return row >= 0 && row < BindRowCount() ? BindRowLabel(row) : ""; }
const char* Menu_BindRowCommand(int row) { return row >= 0 && row < BindRowCount() ? BindRowCommand(row) : ""; }
const char* Menu_SlotText(int slot) { return slot >= 0 && slot < MENU_SAVE_SLOTS ? m.slots[slot] : ""; }
bool Menu_SlotLoadable(int slot) { return slot >= 0 && slot < MENU_SAVE_SLOTS && m.loadable[slot]; }
const char* Menu_SetupName() { return m.setup_name; }
const char* Menu_SetupHostname() { return m.setup_hostname; }
int Menu_SetupTop() { return m.setup_top; }
int Menu_SetupBottom() { return m.setup_bottom; }
bool Menu_WaitingForKey() { return m.bind_grab; }
int Menu_QuitMessage() { return m.quit_message; }
int Menu_ServerCount() { return m.servers; }
// Past the last server the result is null, not an empty text, so a caller can walk the rows until
// it meets one.
const char* Menu_ServerRow(int row) { return row >= 0 && row < m.servers ? m.server_rows[row] : nullptr; }
int Menu_EpisodeCount() { return EpisodeCount(); }
const char* Menu_EpisodeTitle(int episode) {
    if (IsExtraEpisode(episode)) return "Extra Maps";
    return episode >= 0 && episode < Content().episode_count ? Content().episodes[episode].title : nullptr;
}
int Menu_EpisodeLevels(int episode) { return LevelCount(episode); }
// Can return null, as LevelMap does, for a level out of range.
const char* Menu_LevelMap(int episode, int level) { return LevelMap(episode, level); }

void Ui_WireScreen() {
    scr_hooks.draw_status_bar = StatusBar_Draw;
    scr_hooks.draw_intermission = StatusBar_DrawIntermission;
    scr_hooks.draw_finale = StatusBar_DrawFinale;
    scr_hooks.draw_menu = Menu_Draw;
    // The command's own function, so a menu opened through the hook also saves and stops the demo
    // loop.
    scr_hooks.open_main_menu = Main_f;
}
