// Windows services of the platform layer: the performance counter, sleeping,
// memory status, the system check and the one-instance lock, files and
// directories, and the dedicated server's console (the console window the
// program was started in or one of its own; standard streams that are pipes or
// files are read and written as such).
#include "platform/platform.h"
#include "platform/listing.h"

#include <windows.h>

#include <io.h>
#include <mmsystem.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// ============================================================================
// Clock, sleeping, memory, the system
// ============================================================================

uint64_t Plat_CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

uint64_t Plat_CounterFrequency() {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency)) return 0;
    return static_cast<uint64_t>(frequency.QuadPart);
}

void Plat_SleepMs(int ms) {
    // Sleeps of one millisecond need the system timer at its finest.
    static bool fine_timer = false;
    if (!fine_timer) {
        timeBeginPeriod(1);
        fine_timer = true;
    }
    Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms));
}

bool Plat_LocalTime(time_t when, tm* out) { return localtime_s(out, &when) == 0; }

bool Plat_MemoryStatus(uint64_t* available, uint64_t* total) {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return false;
    *available = status.ullAvailPhys;
    *total = status.ullTotalPhys;
    return true;
}

void* Plat_AllocateBlock(size_t size) { return _aligned_malloc((size + 15) & ~static_cast<size_t>(15), 16); }

void Plat_FreeBlock(void* block) { _aligned_free(block); }

bool Plat_CheckSystem(const char** text) {
    // The version the system reports to a program without a manifest; only a
    // system older than the NT 4 generation is refused.
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) {
        *text = "Couldn't get OS info";
        return false;
    }
#pragma GCC diagnostic pop
    if (info.dwMajorVersion < 4 || info.dwPlatformId == VER_PLATFORM_WIN32s) {
        *text = "Corvanta requires at least Win95 or NT 4.0";
        return false;
    }
    return true;
}

// A named mutex per key: the first program holds it until it exits (the system
// drops it with the process), and a second one sees it taken.
bool Plat_ClaimInstance(const char* key) {
    // Mutex names may not hold backslashes; the key is folded to a short hash.
    uint32_t hash = 2166136261u;
    for (const char* p = key; *p; ++p) {
        char c = *p == '\\' ? '/' : *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    char name[64];
    snprintf(name, sizeof name, "Local\\vrenk-instance-%08x", hash);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    if (!mutex) return true;  // no lock to be had: do not refuse on that
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true;  // held for the life of the process
}

namespace {

HWND splash;

INT_PTR CALLBACK SplashProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

// Dialog 108 of the program's resources. A dialog whose left edge is more than
// twice its top (a desktop spread over two screens) is moved to the middle of
// the left half.
void Plat_SplashShow() {
    if (splash) return;
    splash = CreateDialogA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(108), nullptr, SplashProc);
    if (!splash) return;
    RECT r;
    if (GetWindowRect(splash, &r) && r.left > 2 * r.top) {
        int width = r.right - r.left;
        SetWindowPos(splash, nullptr, r.left / 2 - width / 2, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(splash, SW_SHOWDEFAULT);
    UpdateWindow(splash);
    SetForegroundWindow(splash);
}

void Plat_SplashHide() {
    if (splash) DestroyWindow(splash);
    splash = nullptr;
}

namespace {

// Paths the system hands back use backslashes; the engine's use slashes.
void ForwardSlashes(char* path) {
    for (char* p = path; *p; ++p) {
        if (*p == '\\') *p = '/';
    }
}

}  // namespace

bool Plat_CurrentDirectory(char* out, size_t size) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), out);
    if (n == 0 || n >= size) return false;
    ForwardSlashes(out);
    return true;
}

bool Plat_ExecutableDirectory(char* out, size_t size) {
    if (size == 0) return false;
    DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
    if (n == 0 || n >= size) return false;
    ForwardSlashes(out);
    char* slash = std::strrchr(out, '/');
    if (!slash) return false;
    *slash = 0;
    return true;
}

bool Plat_IsWritableDirectory(const char* path) {
    if (!Plat_IsDirectory(path)) return false;
    // The attributes do not say whether the folder takes new files: try one.
    std::string probe = std::string(path) + "/.vrenk-write-test";
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(h);
    return true;
}

// The user's roaming application data folder.
bool Plat_UserDataDirectory(char* out, size_t size) {
    const char* appdata = getenv("APPDATA");
    if (!appdata || !appdata[0]) return false;
    if (snprintf(out, size, "%s", appdata) >= static_cast<int>(size)) return false;
    ForwardSlashes(out);
    return true;
}

// Settings live beside the data on Windows: both in the roaming folder.
bool Plat_UserConfigDirectory(char* out, size_t size) { return Plat_UserDataDirectory(out, size); }

const char* Plat_ErrorText() { return strerror(errno); }

// ============================================================================
// Files and directories
// ============================================================================

namespace {

DWORD Attributes(const char* path) { return GetFileAttributesA(path); }

bool IsRegularFile(const char* path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A stream over a handle made by CreateFile.
FILE* StreamOf(HANDLE h, int flags, const char* mode) {
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : GetLastError() == ERROR_FILE_EXISTS ? EEXIST : ENOENT;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

// Case-insensitive wildcard match of `*` and `?`, as the system's own listing does.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        char p = *pattern, n = *name;
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
        if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
        if (p == '*') {
            star = pattern++;
            resume = name;
        } else if (p == '?' || p == n) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

}  // namespace

// The system's names are already without regard to case; directories are refused.
FILE* Plat_OpenRead(const char* path) {
    if (!IsRegularFile(path)) {
        errno = ENOENT;
        return nullptr;
    }
    return fopen(path, "rb");
}

FILE* Plat_OpenWrite(const char* path, const char* mode) {
    bool append = std::strchr(mode, 'a') != nullptr;
    // A reparse point (a link) in the name's place is not followed: it is refused.
    DWORD a = Attributes(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        errno = EACCES;
        return nullptr;
    }
    HANDLE h = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Text lines end in a plain line feed on every system, so streams are binary.
    return StreamOf(h, append ? _O_APPEND : 0, append ? "ab" : "wb");
}

FILE* Plat_CreateNew(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return StreamOf(h, 0, "wb");
}

bool Plat_SyncFile(FILE* file) { return fflush(file) == 0 && _commit(_fileno(file)) == 0; }

// A rename made with MoveFileEx's write-through flag is on the disk when it returns.
void Plat_SyncDirectoryOf(const char*) {}

bool Plat_IsReadableFile(const char* path) {
    if (!IsRegularFile(path)) return false;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool Plat_IsDirectory(const char* path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Plat_MakeDirectory(const char* path) {
    return CreateDirectoryA(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Unlike the C library's rename, this replaces a file already at `to`.
bool Plat_Rename(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return false;
}

bool Plat_Remove(const char* path) { return remove(path) == 0; }

long Plat_FileLength(FILE* file) {
    long long length = _filelengthi64(_fileno(file));
    return length < 0 ? -1 : static_cast<long>(length);
}

// A temporary file that the system deletes on close; its bytes are read back first.
FILE* Plat_MemoryStreamOpen() {
    char dir[MAX_PATH];
    char path[MAX_PATH];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "vrk", 0, path)) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return StreamOf(h, 0, "w+b");
}

bool Plat_MemoryStreamClose(FILE* stream, char** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (!stream) return false;
    bool ok = fflush(stream) == 0 && !ferror(stream);
    long length = ok ? Plat_FileLength(stream) : -1;
    char* bytes = length >= 0 ? static_cast<char*>(malloc(static_cast<size_t>(length) + 1)) : nullptr;
    if (bytes) {
        rewind(stream);
        ok = fread(bytes, 1, static_cast<size_t>(length), stream) == static_cast<size_t>(length);
        bytes[length] = 0;
    } else {
        ok = false;
    }
    fclose(stream);
    if (!ok) {
        free(bytes);
        return false;
    }
    *data = bytes;
    *size = static_cast<size_t>(length);
    return true;
}

int Plat_ListDirectory(const char* dir, const char* pattern, PlatListFn found, void* context) {
    std::string query = std::string(dir) + "/*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(query.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    const bool no_extension = strcmp(pattern, "*.") == 0;
    std::vector<std::string> names;
    do {
        const char* name = data.cFileName;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        bool match = no_extension ? strchr(name, '.') == nullptr : WildcardMatch(pattern, name);
        if (match) names.emplace_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return Plat_ReportNames(names, found, context);
}

// ============================================================================
// Dedicated console
// ============================================================================

namespace {

struct ConsoleState {
    bool started;
    HANDLE in, out;
    bool in_console;    // input is a console: key events
    bool last_was_cr;   // "\r\n" counts as one Enter
    // Input that is a pipe or a file is read by a thread of its own (a read
    // there blocks), into `pending`.
    std::thread reader;
    std::mutex lock;
    std::string pending;
    bool eof;           // the input has ended and `pending` holds the rest
    HANDLE ready;       // set while bytes or the end wait
};

ConsoleState console;

bool IsConsoleHandle(HANDLE h) {
    DWORD mode;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void ReadInput() {
    char buffer[512];
    for (;;) {
        DWORD got = 0;
        bool ok = ReadFile(console.in, buffer, sizeof buffer, &got, nullptr);
        std::lock_guard<std::mutex> g(console.lock);
        if (!ok || got == 0) {
            console.eof = true;
            SetEvent(console.ready);
            return;
        }
        console.pending.append(buffer, got);
        SetEvent(console.ready);
    }
}

// The next byte of piped input, or PLAT_CONSOLE_NONE / PLAT_CONSOLE_EOF.
int NextPipedByte() {
    std::lock_guard<std::mutex> g(console.lock);
    if (console.pending.empty()) {
        if (console.eof) return PLAT_CONSOLE_EOF;
        ResetEvent(console.ready);
        return PLAT_CONSOLE_NONE;
    }
    unsigned char c = static_cast<unsigned char>(console.pending[0]);
    console.pending.erase(0, 1);
    return c;
}

}  // namespace

// Standard streams handed down by a parent (a pipe, a file, a console) are used
// as they are; a program started without any gets a console window of its own.
void Plat_ConsoleStart() {
    if (console.started) return;
    console.started = true;
    console.in = GetStdHandle(STD_INPUT_HANDLE);
    console.out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!console.out || console.out == INVALID_HANDLE_VALUE) {
        if (AllocConsole()) {
            console.in = GetStdHandle(STD_INPUT_HANDLE);
            console.out = GetStdHandle(STD_OUTPUT_HANDLE);
            SetConsoleTitleA("Vrenk dedicated server");
        }
    }
    console.in_console = IsConsoleHandle(console.in);
    if (console.in_console) {
        SetConsoleMode(console.in, 0);  // keys one by one, no echo
    } else if (console.in && console.in != INVALID_HANDLE_VALUE) {
        console.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        console.reader = std::thread(ReadInput);
        console.reader.detach();  // it ends with the input or the process
    } else {
        console.eof = true;
    }
}

void Plat_ConsoleStop() {
    if (console.started && console.in_console) SetConsoleMode(console.in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
}

bool Plat_ConsoleIsTerminal() { return IsConsoleHandle(GetStdHandle(STD_INPUT_HANDLE)); }

// ---- signals of a server process: Ctrl+C, Ctrl+Break and closing the console
// window ask for the orderly stop; there is no SIGHUP and no service manager here.
namespace {
volatile LONG signal_stop;
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&signal_stop, 1);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void Plat_CatchSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

PlatSignal Plat_TakeSignal() {
    return InterlockedExchange(&signal_stop, 0) ? PLAT_SIGNAL_STOP : PLAT_SIGNAL_NONE;
}

void Plat_NotifyServiceManager(const char*) {}

int Plat_ConsoleReadByte() {
    if (!console.started) Plat_ConsoleStart();
    if (console.in_console) {
        // Key-down events only; every other event is taken and dropped.
        for (;;) {
            DWORD waiting = 0;
            if (!GetNumberOfConsoleInputEvents(console.in, &waiting) || waiting == 0) return PLAT_CONSOLE_NONE;
            INPUT_RECORD record;
            DWORD got = 0;
            if (!ReadConsoleInputA(console.in, &record, 1, &got) || got == 0) return PLAT_CONSOLE_NONE;
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
            unsigned char c = static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
            if (c) return c;
        }
    }
    if (!console.ready) return PLAT_CONSOLE_EOF;
    for (;;) {
        int c = NextPipedByte();
        if (c < 0) return c;
        bool was_cr = console.last_was_cr;
        console.last_was_cr = c == '\r';
        if (c == '\n') {
            if (was_cr) continue;
            return 13;
        }
        if (c == '\r') return 13;
        if (c == 127) return 8;
        return c;
    }
}

bool Plat_ConsoleWait(int ms) {
    if (!console.started) Plat_ConsoleStart();
    HANDLE h = console.in_console ? console.in : console.ready;
    if (!h) return false;
    if (!console.in_console) {
        std::lock_guard<std::mutex> g(console.lock);
        if (console.eof && console.pending.empty()) return false;
    }
    return WaitForSingleObject(h, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

// ---- the host link ----

namespace {

constexpr int LINK_COLUMNS = 80;

struct HostLink {
    HANDLE file, request, reply, done;
    HANDLE thread;
};

HostLink link = {};

// The console's size, limited to the largest window it allows; the window and
// the buffer change in the order that keeps the window inside the buffer.
bool ResizeConsole(HANDLE out, int rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return false;
    COORD largest = GetLargestConsoleWindowSize(out);
    SHORT width = static_cast<SHORT>(LINK_COLUMNS < largest.X ? LINK_COLUMNS : largest.X);
    SHORT height = static_cast<SHORT>(rows < largest.Y ? rows : largest.Y);
    if (width < 1 || height < 1) return false;
    SMALL_RECT window = {0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    COORD size = {width, height};
    bool shrink = width < info.dwSize.X || height < info.dwSize.Y;
    if (shrink) return SetConsoleWindowInfo(out, TRUE, &window) && SetConsoleScreenBufferSize(out, size);
    return SetConsoleScreenBufferSize(out, size) && SetConsoleWindowInfo(out, TRUE, &window);
}

// Code 2: the text is typed into the console as key presses; piped input gets the bytes.
void TypeText(const char* text, size_t limit) {
    size_t n = strnlen(text, limit);
    if (!console.in_console) {
        std::lock_guard<std::mutex> g(console.lock);
        for (size_t i = 0; i < n; ++i) console.pending.push_back(text[i] == '\n' ? '\r' : text[i]);
        if (console.ready) SetEvent(console.ready);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = text[i] == '\n' ? '\r' : text[i];
        bool upper = c >= 'A' && c <= 'Z';
        char vk = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        WORD scan = c == '\r' ? 28 : (vk >= 'A' && vk <= 'Z') ? static_cast<WORD>(vk - 35)
                                   : (c >= '0' && c <= '9') ? static_cast<WORD>(c - 46) : static_cast<WORD>(static_cast<unsigned char>(c));
        INPUT_RECORD keys[2] = {};
        for (int k = 0; k < 2; ++k) {
            keys[k].EventType = KEY_EVENT;
            KEY_EVENT_RECORD& e = keys[k].Event.KeyEvent;
            e.bKeyDown = k == 0;
            e.wRepeatCount = 1;
            e.wVirtualKeyCode = static_cast<WORD>(static_cast<unsigned char>(vk));
            e.wVirtualScanCode = scan;
            e.uChar.AsciiChar = c;
            e.dwControlKeyState = upper ? CAPSLOCK_ON : 0;
        }
        DWORD written;
        WriteConsoleInputA(console.in, keys, 2, &written);
    }
}

// Code 3: the console's rows `from` to `to`, 80 characters each, into `out`.
bool ReadRows(int from, int to, char* out, size_t room) {
    if (room == 0) return false;
    out[0] = 0;
    HANDLE screen = console.out;
    if (!IsConsoleHandle(screen) || from < 0 || to < from) return false;
    size_t used = 0;
    for (int row = from; row <= to && used + LINK_COLUMNS < room; ++row) {
        DWORD got = 0;
        COORD at = {0, static_cast<SHORT>(row)};
        if (!ReadConsoleOutputCharacterA(screen, out + used, LINK_COLUMNS, at, &got)) return false;
        used += got;
    }
    out[used] = 0;
    return true;
}

DWORD WINAPI HostLinkThread(void*) {
    HANDLE waits[2] = {link.request, link.done};
    for (;;) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
        auto* view = static_cast<int32_t*>(MapViewOfFile(link.file, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
        if (!view) {
            const char* text = "Invalid hfileBuffer\n";
            Plat_ConsoleWrite(text, strlen(text));
            return 0;
        }
        // The request's words may not run past the block.
        MEMORY_BASIC_INFORMATION region;
        size_t size = VirtualQuery(view, &region, sizeof region) ? region.RegionSize : 0;
        size_t after = size > 4 ? size - 4 : 0;  // bytes from the second word on
        char* text = reinterpret_cast<char*>(view + 1);
        switch (size >= 12 ? view[0] : 0) {
        case 2:
            TypeText(text, after);
            view[0] = 1;
            break;
        case 3:
            view[0] = ReadRows(view[1], view[2], text, after);
            break;
        case 4: {
            CONSOLE_SCREEN_BUFFER_INFO info;
            bool ok = GetConsoleScreenBufferInfo(console.out, &info);
            if (ok) view[1] = info.dwSize.Y;
            view[0] = ok;
            break;
        }
        case 5:
            view[0] = ResizeConsole(console.out, view[1]);
            break;
        default:
            break;
        }
        UnmapViewOfFile(view);
        SetEvent(link.reply);
    }
}

// A handle number from the command line; null when it names no open handle.
HANDLE HandleFrom(const char* text) {
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (!text[0] || *end || v == 0) return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
    DWORD flags;
    return GetHandleInformation(h, &flags) ? h : nullptr;
}

}  // namespace

bool Plat_HostLinkStart(const char* file, const char* request, const char* reply, const char** message) {
    static char text[160];
    const char* names[3] = {file, request, reply};
    HANDLE handles[3];
    for (int i = 0; i < 3; ++i) {
        handles[i] = HandleFrom(names[i]);
        if (!handles[i]) {
            snprintf(text, sizeof text, "Host link: %.40s (%s) is not a handle; no link\n", names[i],
                     i == 0 ? "-HFILE" : i == 1 ? "-HPARENT" : "-HCHILD");
            *message = text;
            return false;
        }
    }
    link.file = handles[0];
    link.request = handles[1];
    link.reply = handles[2];
    link.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!link.done) {
        *message = "Couldn't create heventDone\n";
        return false;
    }
    link.thread = CreateThread(nullptr, 0, HostLinkThread, nullptr, 0, nullptr);
    if (!link.thread) {
        CloseHandle(link.done);
        link.done = nullptr;
        *message = "Couldn't create VHOST thread\n";
        return false;
    }
    if (console.in_console || IsConsoleHandle(console.out)) ResizeConsole(console.out, 25);
    return true;
}

void Plat_HostLinkStop() {
    if (!link.done) return;
    SetEvent(link.done);
    if (link.thread) {
        WaitForSingleObject(link.thread, 1000);
        CloseHandle(link.thread);
    }
    CloseHandle(link.done);
    link = {};
}

bool Plat_StdoutIsTerminal() { return IsConsoleHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

void Plat_ConsoleWrite(const char* text, size_t length) {
    HANDLE out = console.started ? console.out : GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    while (length > 0) {
        DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
        DWORD written = 0;
        bool ok = IsConsoleHandle(out) ? WriteConsoleA(out, text, chunk, &written, nullptr)
                                       : WriteFile(out, text, chunk, &written, nullptr);
        if (!ok || written == 0) return;
        text += written;
        length -= written;
    }
}
