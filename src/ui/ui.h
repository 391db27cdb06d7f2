// The user interface over the screen: the menus (every page, their cursors,
// sounds and keys; each choice ends in console text or a variable change) and
// the status bar with the inventory, the score tables, the deathmatch overlay,
// the intermission and the finale. Both read the client's state and draw through
// the renderer's 2D layer; what they need of the host (the local server, saved
// games, the network search, the video modes) comes through UiHostServices.
#pragma once

#include <cstdint>

// ============================================================================
// What the menus ask of the host
// ============================================================================

// One server of the LAN search, as the server list shows it.
struct UiServer {
    char name[16];
    char map[16];
    char address[32];  // what `connect` takes
    int users;
    int maxusers;
};

// Set by the host at start-up (Ui_SetHostServices); a null entry keeps its
// default. The defaults answer as a client with no local server, no saves, no extra maps, no
// network and no video modes.
struct UiHostServices {
    bool (*local_server)();                        // a level runs in this process
    int (*max_clients)();                          // the server's player slots now
    int (*client_limit)();                         // the most slots it may have
    bool (*save_slot)(int slot, char* out, int out_size);  // a slot's description; false: unused
    int (*extra_map_count)();
    const char* (*extra_map_name)(int index);      // null outside the list
    bool (*tcpip_available)();
    bool (*ipx_available)();
    const char* (*my_address)(bool tcpip);         // this machine's address for that driver
    void (*set_port)(int port);                    // the LAN drivers' port for new and joined games
    void (*search_start)();                        // a silent search without the loopback driver
    void (*search_internet_start)();               // a silent search of the masters (sv_master1 .. 4)
    bool (*search_running)();
    int (*search_count)();                         // servers found
    bool (*search_entry)(int index, UiServer* out);
    void (*sort_servers)();                        // sorts the host list by name, once per list page
    int (*video_mode_count)();
    int (*video_mode_current)();
    const char* (*video_mode_name)(int mode);
    void (*set_video_mode)(int mode);
};
void Ui_SetHostServices(const UiHostServices* services);  // null restores the defaults

// ============================================================================
// Menus (menu.cpp)
// ============================================================================

// The active page; MENU_NONE when no menu is up.
enum MenuPage {
    MENU_NONE = 0,
    MENU_MAIN = 1,
    MENU_SINGLEPLAYER = 2,
    MENU_LOAD = 3,
    MENU_SAVE = 4,
    MENU_MULTIPLAYER = 5,
    MENU_SETUP = 6,
    MENU_NET = 7,
    MENU_OPTIONS = 8,
    MENU_CONTROLS = 9,
    MENU_KEYS = 10,
    MENU_SOUND = 11,
    MENU_VIDEO = 12,
    MENU_MISC = 13,
    MENU_CLASS = 14,
    MENU_HELP = 15,
    MENU_QUIT = 16,
    MENU_SERIAL = 17,
    MENU_MODEM = 18,
    MENU_LAN = 19,
    MENU_GAMEOPTIONS = 20,
    MENU_SEARCH = 21,
    MENU_SLIST = 22,
};

constexpr int UI_MAX_PLAYERS = 16;     // the most player slots a game has
constexpr int MENU_SAVE_SLOTS = 12;
constexpr int MENU_SLOT_TEXT = 40;      // bytes of a slot's description, terminator included
constexpr int MENU_NAME_LENGTH = 15;    // characters of the setup page's name fields
constexpr int MENU_BIND_ROWS = 29;
constexpr int MENU_VIDEO_ROWS = 22;     // the 21 settings and the mode row

// Registers the menu commands and `samplerate`; sets the keys' menu services.
void Menu_Init();
// Draws the active page; nothing unless the keys go to the menu.
void Menu_Draw();
void Menu_KeyEvent(int key);
void Menu_Toggle();
// The host's quit confirmation: opens the quit page for a quit a key asked for
// (false: the page asks and quits by itself); true (quit now) for scripts and
// without a window.
bool Menu_ConfirmQuit();
// A connect started from the LAN or server-list page failed: back to that page.
void Menu_ConnectFailed(const char* reason);

// For tests and the screen: the active page, its cursor and what it holds.
MenuPage Menu_Page();
int Menu_Cursor();
const char* Menu_SlotText(int slot);
bool Menu_SlotLoadable(int slot);
const char* Menu_SetupName();
const char* Menu_SetupHostname();
int Menu_SetupTop();
int Menu_SetupBottom();
bool Menu_WaitingForKey();
int Menu_BindRowCount();       // rows of the key-binding page
const char* Menu_BindRowLabel(int row);    // "" outside the page
const char* Menu_BindRowCommand(int row);  // "" outside the page
int Menu_QuitMessage();        // 0..7
int Menu_ServerCount();        // servers the list page shows
const char* Menu_ServerRow(int row);  // the row as drawn, null outside the list
// The level tables of the content set in use.
int Menu_EpisodeCount();
const char* Menu_EpisodeTitle(int episode);
int Menu_EpisodeLevels(int episode);
const char* Menu_LevelMap(int episode, int level);

// ============================================================================
// Status bar and intermission (sbar.cpp)
// ============================================================================

// Loads the status-bar pictures (a missing lump is fatal) and registers
// "+showscores", "-showscores" and `sbar_alpha`.
void StatusBar_Init();
void StatusBar_Draw();
void StatusBar_DrawIntermission();
void StatusBar_DrawFinale();
void StatusBar_DrawRanking();
bool StatusBar_ShowScores();
// The used scoreboard slots by frags, highest first; returns how many.
int StatusBar_SortedScores(int* out, int capacity);
// The digits a number field shows: the last `digits` characters of the number
// as text ('-' for the minus), terminated. For tests and the bar itself.
void StatusBar_NumberText(int number, int digits, char* out, int out_size);
// The lump names the status bar loads in the content set in use (for tests).
int StatusBar_PictureCount();
const char* StatusBar_PictureName(int index);

// Sets the screen's status-bar, intermission, finale and menu hooks; called by
// the host once the screen is started.
void Ui_WireScreen();
