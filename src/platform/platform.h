// The platform layer: the thin operating-system services the engine needs
// (files, directories, clock, sleeping, memory status, the dedicated console)
// on Linux (posix.cpp) and Windows (win32/), and the window backend as a struct
// of operations, filled by the headless backend (dedicated server, tests), SDL
// on Linux or Win32 on Windows, which hand their events up through plat_events. The video logic over the backend (modes,
// palette tables, GL context) is the renderer's (render/vid.h); the input logic
// (mouse and joystick) is the client's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// ---- clock and sleeping ----
uint64_t Plat_CounterNow();        // monotonic counter
uint64_t Plat_CounterFrequency();  // ticks per second
void Plat_SleepMs(int ms);
bool Plat_LocalTime(time_t when, tm* out);  // the local calendar time; false when it has none

// ---- memory and process ----
bool Plat_MemoryStatus(uint64_t* available, uint64_t* total);
void* Plat_AllocateBlock(size_t size);  // 16-byte aligned; null when there is not enough memory
void Plat_FreeBlock(void* block);        // a block of Plat_AllocateBlock
// Whether this system is too old to run the program: false with `text` naming
// why (a fatal error for the caller), true when it is fit.
bool Plat_CheckSystem(const char** text);
// Takes the one-instance lock named by `key` (the game folder and the mode);
// false when another running program holds it. Linux never refuses.
bool Plat_ClaimInstance(const char* key);
// The start-up splash shown while a client starts (Windows: dialog 108); hidden
// once the window is up. Nothing on Linux.
void Plat_SplashShow();
void Plat_SplashHide();
// What the processor says of itself: its vendor ("unknown" when it does not
// say), family and the multimedia extensions it offers.
struct PlatProcessor {
    char vendor[13];
    int family;
    bool mmx, mmx_ext, now3d, now3d_ext;
};
PlatProcessor Plat_ProcessorInfo();
bool Plat_CurrentDirectory(char* out, size_t size);
bool Plat_ExecutableDirectory(char* out, size_t size);  // the folder of the running program
bool Plat_IsWritableDirectory(const char* path);
// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share; false when neither is set.
bool Plat_UserDataDirectory(char* out, size_t size);
// The user's settings folder: $XDG_CONFIG_HOME, else $HOME/.config; false when neither is set.
bool Plat_UserConfigDirectory(char* out, size_t size);
const char* Plat_ErrorText();  // the system's text for the last failure

// ---- files and directories ----
// Opens a regular file for reading ("rb"); directories and other non-regular
// files are refused. When the exact name does not exist, each path component is
// matched without regard to case.
FILE* Plat_OpenRead(const char* path);
// Opens the exact name for writing ("wb", "w", "a"), never through a symbolic link.
FILE* Plat_OpenWrite(const char* path, const char* mode);
// Creates `path` for writing ("wb") only when nothing exists there; a file or a
// symbolic link in its place is a failure, so a planted link is never followed.
FILE* Plat_CreateNew(const char* path);
// Flushes the stream and asks the system to put its bytes on the disk.
bool Plat_SyncFile(FILE* file);
// Syncs the directory that holds `path`, so that a rename into it survives a crash.
void Plat_SyncDirectoryOf(const char* path);
bool Plat_IsReadableFile(const char* path);
bool Plat_IsDirectory(const char* path);  // an existing directory (links followed)
bool Plat_MakeDirectory(const char* path);  // false when it failed for a reason other than existing
bool Plat_Rename(const char* from, const char* to);
bool Plat_Remove(const char* path);
long Plat_FileLength(FILE* file);
// A stream whose bytes are kept rather than written anywhere; closing it hands
// them over in a buffer of malloc's (the caller frees it). False when a write
// failed.
FILE* Plat_MemoryStreamOpen();
bool Plat_MemoryStreamClose(FILE* stream, char** data, size_t* size);

// Lists the names in `dir` that match `pattern` without regard to case ("*.pak";
// "*." means names without an extension), in ascending byte order. Calls `found`
// for each; a false return stops the listing. Returns the number reported.
using PlatListFn = bool (*)(const char* name, void* context);
int Plat_ListDirectory(const char* dir, const char* pattern, PlatListFn found, void* context);

// ---- dedicated console: the standard streams, or on Windows a console window ----
void Plat_ConsoleStart();   // non-blocking stdin; raw mode on a terminal
void Plat_ConsoleStop();    // restores the terminal
bool Plat_ConsoleIsTerminal();  // standard input is a terminal someone can answer at
// Next byte typed, or PLAT_CONSOLE_NONE when nothing is waiting, or
// PLAT_CONSOLE_EOF once standard input has ended.
constexpr int PLAT_CONSOLE_NONE = -1;
constexpr int PLAT_CONSOLE_EOF = -2;
int Plat_ConsoleReadByte();
bool Plat_ConsoleWait(int ms);  // waits up to ms for input; false on time-out
void Plat_ConsoleWrite(const char* text, size_t length);
bool Plat_StdoutIsTerminal();  // standard output is a terminal (a client started from a shell)

// The host link (Windows): a controlling program drives the dedicated console
// through a shared memory block and two events whose inherited handles it
// names on the command line. Starts the link's thread; false with `message`
// (a line to print) when the handles are not handles or the link cannot start.
bool Plat_HostLinkStart(const char* file, const char* request, const char* reply, const char** message);
void Plat_HostLinkStop();

// ---- signals of a server process ----
// SIGTERM and SIGINT ask for an orderly stop, SIGHUP for the start-up scripts to be
// read again; the handlers only note them (a third stop signal ends the process at
// once), and the frame loop takes them one at a time.
enum PlatSignal { PLAT_SIGNAL_NONE, PLAT_SIGNAL_STOP, PLAT_SIGNAL_RELOAD };
void Plat_CatchSignals();
PlatSignal Plat_TakeSignal();

// Tells the service manager that started the process (systemd, NOTIFY_SOCKET)
// a state line such as "READY=1\nSTATUS=...": nothing without one.
void Plat_NotifyServiceManager(const char* state);

// ---- window backend ----

// What the backend reports of a display mode; bpp is 32 for 4-byte formats.
struct PlatDisplayMode {
    int width;
    int height;
    int bpp;
};

struct PlatWindowRequest {
    int width;        // client area in pixels
    int height;
    int bpp;          // display depth for a fullscreen switch
    bool fullscreen;  // switch the display to the mode
    bool desktop;     // fullscreen at the desktop's own size
    int x, y;         // position of a windowed window
    const char* title;
    int swap_interval;  // 0 swaps at once, 1 waits for the vertical blank, -1 adaptive
};

// How opening the window went; each failure has its own fatal text.
enum PlatWindowResult {
    PLAT_WINDOW_OK,
    PLAT_WINDOW_FULLSCREEN_FAILED,   // the display could not switch to the mode
    PLAT_WINDOW_PIXEL_FORMAT_FAILED, // no GL visual for the window
    PLAT_WINDOW_CREATE_FAILED,       // the window itself could not be made
    PLAT_WINDOW_CONTEXT_FAILED,      // no GL context
    PLAT_WINDOW_MAKE_CURRENT_FAILED, // the context could not be made current
};

// One joystick reading: six axes X, Y, Z, R, U, V each 0..65535 centred at
// 32768, button bits (bit 0 = button 1), and the hat in hundredths of a degree
// (0xFFFF centred).
constexpr int PLAT_JOY_AXES = 6;
struct PlatJoyReading {
    uint32_t axes[PLAT_JOY_AXES];
    uint32_t buttons;
    uint32_t pov;
};

// How looking for a joystick went.
enum PlatJoyResult { PLAT_JOY_FOUND, PLAT_JOY_NO_DRIVER, PLAT_JOY_NONE_VALID };

// ---- audio output ----

// What the sound system asks of the audio device. In ring mode the device plays
// `ring` (ring_bytes, a power of two) round and round from its start, only
// reading it: what the mixer has not refreshed is played again. In push mode
// (no ring) the mixer queues blocks itself.
struct PlatAudioRequest {
    int rate;            // frames per second
    int channels;        // 1 or 2
    int bits;            // 8 (unsigned) or 16 (signed, little-endian)
    bool any_format;     // take what the device offers instead of converting
    bool primary;        // ring mode: play straight from the device's primary buffer where it has one
    bool push;           // queued blocks instead of a ring
    uint8_t* ring;       // ring mode: the buffer the device reads
    int ring_bytes;
};

// The format the device was opened with.
struct PlatAudioFormat {
    int rate;
    int channels;
    int bits;
    const char* driver;  // the driver's name
    const char* error;   // when open fails: why, as the device layer said it (or null)
    bool primary_format; // the device's own (primary) format was set to the one asked for
    bool primary_buffer; // the ring plays from the primary buffer itself
    // Windows, when open fails: the device's own account of it (one or more
    // lines in the classic texts), or null for the plain failure text;
    // `give_up` when the user chose to run without sound (the device is in
    // use), so no other output is tried.
    const char* failure;
    bool give_up;
};

// The Windows build names its system services in its messages the classic way
// (Winsock, DirectSound, waveOut, wgl, DirectInput); other builds say what they use.
#ifdef _WIN32
constexpr bool PLAT_WINDOWS = true;
#else
constexpr bool PLAT_WINDOWS = false;
#endif

// The audio device: every entry mandatory; the headless backend has no device.
// All calls come from the main thread.
struct PlatformAudio {
    bool (*open)(const PlatAudioRequest* request, PlatAudioFormat* obtained);  // false: no device
    void (*close)();
    uint32_t (*read_offset)();      // ring mode: bytes read from the ring since open (wraps at 2^32)
    void (*lock)();                 // ring mode: held around writes into the ring
    void (*unlock)();
    void (*pause)(bool paused);     // a paused device reads nothing; in push mode the queue is dropped
    bool (*restart_if_stopped)();   // true when the device had stopped and was started again
    bool (*queue)(const void* data, int bytes);  // push mode: false when the device refused the block
    int (*queued_bytes)();          // push mode: bytes not yet played
};

extern const PlatformAudio plat_no_audio;   // the headless backend's: nothing opens
extern const PlatformAudio plat_sdl_audio;  // SDL audio; the driver follows SDL_AUDIODRIVER

// The window backend: one struct of operations, every entry mandatory. The
// headless backend (dedicated server, tests) has no window: its video start
// fails, it lists no modes and reads no devices.
struct PlatformBackend {
    const char* name;
    bool (*start)();                                     // video start; false when it cannot run here
    void (*stop)();                                      // closes the window and the video system
    bool (*pump_events)();                               // dispatch pending events; false on quit
    void (*wait_events)(int ms);                         // wait up to ms for an event
    void (*message_box)(const char* caption, const char* text);  // error box, when boxes are allowed
    bool (*confirm)(const char* caption, const char* text);      // yes/no box; yes when boxes are off

    // ---- video ----
    int (*list_modes)(PlatDisplayMode* out, int max);    // fullscreen modes the display offers
    bool (*desktop_mode)(PlatDisplayMode* out, bool* indexed);  // indexed: a palette display
    // A PlatWindowResult. With a window open, the backend may change it in place and
    // keep its GL context (it then sets plat_window.context_kept), else it replaces it.
    int (*open_window)(const PlatWindowRequest* request);
    void (*close_window)();
    void* (*gl_proc)(const char* name);                  // GL entry point, or null
    void (*swap_buffers)();
    void (*drawable_size)(int* width, int* height);
    void (*minimize)();
    bool (*clipboard_text)(char* out, int size);         // false when it cannot be opened

    // ---- mouse ----
    void (*mouse_position)(int* x, int* y);              // cursor in window coordinates
    void (*mouse_warp)(int x, int y);
    void (*mouse_capture)(bool capture);                 // grab and hide, or release and show
    bool (*mouse_relative)(bool on);                     // raw relative motion; false when unavailable
    void (*mouse_relative_motion)(int* dx, int* dy);     // summed since the last call

    // ---- joystick ----
    // A PlatJoyResult. `gamepad`: a controller with a known layout, read as
    // axes left X, left Y, right X, right Y, left trigger, right trigger (the
    // triggers rest at the centre), buttons A, B, X, Y, back, guide, start, left
    // stick, right stick, left and right shoulder, left and right trigger, and
    // the direction pad as the hat.
    int (*joy_open)(int* buttons, bool* has_pov, bool* gamepad);
    bool (*joy_read)(PlatJoyReading* out);               // false when no position could be read
    void (*joy_close)();

    // ---- audio ----
    const PlatformAudio* audio;                          // the audio device; usable without video
};

extern const PlatformBackend plat_headless;
extern const PlatformBackend plat_sdl;    // Linux: the SDL backend; only src/platform/sdl/ includes SDL
extern const PlatformBackend plat_win32;  // Windows: the Win32 window, WGL, DirectInput, winmm joystick
extern const PlatformAudio plat_win32_audio;  // Windows: DirectSound, else the waveform output
const PlatformBackend* Plat_WindowBackend();  // the system's window backend (SDL or Win32)
const PlatformBackend* Plat_Backend();  // the backend in use
void Plat_SetBackend(const PlatformBackend* backend);

// ============================================================================
// Window state
// ============================================================================

// What the frame loop's waiting policy reads; the backend keeps it up to date.
struct PlatWindowState {
    bool active;       // the program is the active application
    bool minimized;    // the window is minimised
    bool paused;       // the client is paused
    bool skip_update;  // nothing is drawn this frame; every event taken clears it
    // Set by the window backend's open_window when it changed the open window in
    // place and kept its GL context; the video layer clears it before each call.
    bool context_kept = false;
};
extern PlatWindowState plat_window;

// Message boxes are allowed only while video is up and VRENK_MSGBOX is not 0.
bool Plat_MessageBoxesAllowed(bool video_up);

// ============================================================================
// Events handed up
// ============================================================================

// Key numbers of the devices' buttons.
constexpr int K_MOUSE_FIRST = 200;
constexpr int K_JOY_FIRST = 203;
constexpr int K_JOY_AUX_FIRST = 207;  // button index + 207 for buttons 5 and up
constexpr int K_HAT_FIRST = 235;      // up, right, down, left

// Where the backend hands the window's events, and the renderer's video layer
// its mouse wishes, up to the layers above. The host points them at the video
// logic (render/vid.h) and the client's input logic at start-up
// (Host_WireHooks); the defaults drop the events, and a close request quits.
struct PlatEvents {
    void (*key)(int key, bool down);           // a translated key
    void (*untranslated_key)(int code);        // a key with no engine number
    void (*activate)(bool active, bool minimized);
    void (*focus_lost)();                      // a fullscreen window is minimised
    bool (*close_request)();                   // true = quit
    void (*mouse_buttons)(int bits);           // bit 1 left, 2 right, 4 middle
    void (*mouse_wheel)(int delta);
    void (*release_mouse)();                   // the video layer gives the mouse back
    void (*update_capture)(bool windowed, bool game_has_keys);
    // Samples the mouse between frames (the sound's extra mixes call it, so
    // that a long frame does not lose motion).
    void (*gather_mouse)();
};
extern PlatEvents plat_events;

// ============================================================================
// SDL backend test seams (the window tests drive a virtual joystick and the
// clipboard through these)
// ============================================================================

// A gamepad is recognised with a known layout; otherwise a plain joystick.
bool Plat_SdlAttachVirtualJoystick(int axes, int buttons, int hats, bool gamepad);
// Sets the virtual joystick's axes (-32768..32767), button bits and hat (SDL's
// hat bits: 1 up, 2 right, 4 down, 8 left; -1 leaves it).
void Plat_SdlSetVirtualJoystick(const int16_t* axes, int axis_count, uint32_t buttons, int button_count, int hat);
bool Plat_SdlSetClipboard(const char* text);
