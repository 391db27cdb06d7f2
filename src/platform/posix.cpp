// POSIX services of the platform layer: the monotonic clock, sleeping, memory
// status, files and directories, and the dedicated console on stdin/stdout.
#include "platform/platform.h"
#include "platform/listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <systemd/sd-daemon.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// ============================================================================
// Clock, sleeping, memory
// ============================================================================

uint64_t Plat_CounterNow() {
    // CLOCK_MONOTONIC is unaffected when someone sets the system date, so differences between two
    // readings stay meaningful. Seconds and nanoseconds become one nanosecond count: 3 s and 5 ns
    // give 3000000005.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Must match the unit of Plat_CounterNow, which counts nanoseconds.
uint64_t Plat_CounterFrequency() { return 1000000000ull; }

void Plat_SleepMs(int ms) {
    // Split because nanosleep refuses a nanosecond part of a full second or more: 1500 ms becomes
    // 1 s and 500000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps out
    // just the rest. A negative ms fails with EINVAL instead, which ends the loop at once.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool Plat_LocalTime(time_t when, tm* out) { return localtime_r(&when, out) != nullptr; }

bool Plat_MemoryStatus(uint64_t* available, uint64_t* total) {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return false;
    *total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    *available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
    // MemAvailable counts reclaimable page cache too, which is what "available" means here.
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[128];
        while (fgets(line, sizeof line, f)) {
            unsigned long long kb;
            // The scan gives 1 just on the line with this label; until it is found, the freeram
            // figure set above stands as the fallback.
            if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                *available = kb * 1024ull;
                break;
            }
        }
        fclose(f);
    }
    return true;
}

// The size is rounded up to a multiple of 16, as C11 asks of aligned_alloc: 20 becomes 35, and
// clearing the low four bits leaves 32.
void* Plat_AllocateBlock(size_t size) { return aligned_alloc(16, (size + 15) & ~static_cast<size_t>(15)); }

void Plat_FreeBlock(void* block) { free(block); }

bool Plat_CheckSystem(const char**) { return true; }

// Linux programs share their folders; the network tests run several at once.
bool Plat_ClaimInstance(const char*) { return true; }

void Plat_SplashShow() {}
void Plat_SplashHide() {}

bool Plat_CurrentDirectory(char* out, size_t size) { return getcwd(out, size) != nullptr; }

bool Plat_ExecutableDirectory(char* out, size_t size) {
    // With a size of 0, the size - 1 below would wrap round to a huge length.
    if (size == 0) return false;
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0) return false;
    // readlink writes no terminating zero; the byte held back by size - 1 is for this one.
    out[n] = 0;
    char* slash = std::strrchr(out, '/');
    if (!slash) return false;
    *slash = 0;
    return true;
}

bool Plat_IsWritableDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK) == 0;
}

namespace {

// The folder an XDG variable names (only an absolute path counts), else
// `in_home` below $HOME.
bool UserDirectory(const char* variable, const char* in_home, char* out, size_t size) {
    const char* xdg = getenv(variable);
    // snprintf returns the length the whole text needs, so a result equal to size already means it
    // was cut: 15 characters fit in 16 bytes, 16 do not. A variable that is set but too long fails
    // here without trying $HOME.
    if (xdg && xdg[0] == '/') return snprintf(out, size, "%s", xdg) < static_cast<int>(size);
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return snprintf(out, size, "%s/%s", home, in_home) < static_cast<int>(size);
    return false;
}

}  // namespace

bool Plat_UserDataDirectory(char* out, size_t size) { return UserDirectory("XDG_DATA_HOME", ".local/share", out, size); }

bool Plat_UserConfigDirectory(char* out, size_t size) { return UserDirectory("XDG_CONFIG_HOME", ".config", out, size); }

// Reads errno as it stands now, so call it right after the failure, before another library call
// can change it.
const char* Plat_ErrorText() { return strerror(errno); }

// ============================================================================
// Files and directories
// ============================================================================

namespace {

bool IsRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Finds `name` in `dir` without regard to case; the exact name wins.
bool FindCaseless(const std::string& dir, const std::string& name, std::string* found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *found = e->d_name;
            ok = true;
            // An exact match ends the search, while a match in another case is kept and the scan
            // goes on. Without an exact name, the last match in readdir's order, which is not
            // sorted, is the one returned.
            if (name == e->d_name) break;
        }
    }
    closedir(d);
    return ok;
}

// Resolves each component of a relative or absolute path without regard to
// case. Returns false when some component has no match.
bool ResolveCaseless(const char* path, std::string* out) {
    // Builds the result one component at a time, and looks in a directory only when the name as
    // given cannot be stat'ed. With maps/e1.bsp on disk, "Maps/./E1.bsp" goes to "maps", skips
    // ".", then becomes "maps/e1.bsp". A component once chosen is not reconsidered: if both "Maps"
    // and "maps" exist, the spelling asked for is followed even when the file lies in the other.
    std::string p(path);
    std::string result;
    size_t pos = 0;
    if (!p.empty() && p[0] == '/') {
        result = "/";
        pos = 1;
    }
    while (pos <= p.size()) {
        size_t slash = p.find('/', pos);
        std::string part = p.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // After the last component pos is set past the end, which stops the loop. A trailing slash
        // leaves pos equal to the size, giving one more round with an empty part that is skipped.
        pos = slash == std::string::npos ? p.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        std::string dir = result.empty() ? "." : result;
        std::string candidate = (result.empty() || result == "/") ? result + part : result + "/" + part;
        struct stat st;
        // ".." is appended without a lookup, as it has no other spelling to find.
        if (part != ".." && stat(candidate.c_str(), &st) != 0) {
            std::string found;
            if (!FindCaseless(dir == "." ? std::string() : dir, part, &found)) return false;
            candidate = (result.empty() || result == "/") ? result + found : result + "/" + found;
        }
        result = candidate;
    }
    *out = result;
    return true;
}

}  // namespace

FILE* Plat_OpenRead(const char* path) {
    // The type is tested before opening because fopen on Linux opens a directory for reading
    // without complaint, and a FIFO could block it.
    if (IsRegularFile(path)) return fopen(path, "rb");
    std::string resolved;
    if (ResolveCaseless(path, &resolved) && IsRegularFile(resolved.c_str())) return fopen(resolved.c_str(), "rb");
    // The checks above may leave errno from some other step, or unset when the path was a
    // directory; this gives Plat_ErrorText a definite reason.
    errno = ENOENT;
    return nullptr;
}

// Never through a symbolic link: a link planted in the game directory must not
// send a write anywhere else.
FILE* Plat_OpenWrite(const char* path, const char* mode) {
    bool append = std::strchr(mode, 'a') != nullptr;
    // Truncation has to be asked for here, since fdopen with "w" does not empty the file. Of the
    // mode, only the presence of an 'a' counts.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, append ? "a" : "w");
    // Until fdopen succeeds the descriptor belongs to this function; afterwards fclose on the
    // stream closes it.
    if (!file) close(fd);
    return file;
}

FILE* Plat_CreateNew(const char* path) {
    // O_CREAT with O_EXCL makes the existence test and the creation one step, so no other program
    // can put a file there in between.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

// The order matters: fsync sees only what the kernel has, so the stream's own buffer must be
// flushed to it first.
bool Plat_SyncFile(FILE* file) { return fflush(file) == 0 && fsync(fileno(file)) == 0; }

void Plat_SyncDirectoryOf(const char* path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // "save/a.tmp" gives "save", a bare "a.tmp" gives ".", and "/a.tmp" gives "/", where cutting
    // at the slash would leave an empty name.
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

bool Plat_IsReadableFile(const char* path) {
    // Looks the file up the same way as Plat_OpenRead, exact name first and then without regard to
    // case, so the two agree on which file is meant.
    if (IsRegularFile(path)) return access(path, R_OK) == 0;
    std::string resolved;
    return ResolveCaseless(path, &resolved) && IsRegularFile(resolved.c_str()) && access(resolved.c_str(), R_OK) == 0;
}

bool Plat_IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// EEXIST counts as success whatever holds the name, a plain file included; Plat_IsDirectory tells
// the two apart.
bool Plat_MakeDirectory(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool Plat_Rename(const char* from, const char* to) { return rename(from, to) == 0; }

bool Plat_Remove(const char* path) { return remove(path) == 0; }

long Plat_FileLength(FILE* file) {
    struct stat st;
    // Counts the bytes the system has, so output still in the stream's buffer is not included. The
    // read position is not moved.
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

namespace {

// The open memory streams and where open_memstream keeps their bytes.
struct MemoryStream {
    FILE* file;
    char* data;
    size_t size;
};
// A slot is free while its file is null. The slots need fixed addresses, because open_memstream
// keeps pointers to data and size and writes through them on each flush and on close.
MemoryStream memory_streams[4];

}  // namespace

FILE* Plat_MemoryStreamOpen() {
    for (MemoryStream& m : memory_streams) {
        if (m.file) continue;
        m.data = nullptr;
        m.size = 0;
        m.file = open_memstream(&m.data, &m.size);
        return m.file;
    }
    // All four slots are taken: a fifth stream has to wait until one is closed.
    return nullptr;
}

bool Plat_MemoryStreamClose(FILE* stream, char** data, size_t* size) {
    for (MemoryStream& m : memory_streams) {
        // The test for null keeps a null stream from matching a free slot, whose file is null too.
        // A stream not found here leaves *data and *size untouched.
        if (m.file != stream || !stream) continue;
        // Closing flushes the last bytes and settles data and size, so they may be read only after
        // it.
        bool ok = fclose(stream) == 0;
        *data = m.data;
        *size = m.size;
        // Frees the slot but not the buffer, which now belongs to the caller, also when false is
        // returned.
        m = {};
        return ok;
    }
    return false;
}

int Plat_ListDirectory(const char* dir, const char* pattern, PlatListFn found, void* context) {
    DIR* d = opendir(dir);
    if (!d) return 0;
    // Needs its own test, as fnmatch would take "*." to mean names that end in a dot.
    const bool no_extension = strcmp(pattern, "*.") == 0;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        bool match = no_extension ? strchr(e->d_name, '.') == nullptr
                                  : fnmatch(pattern, e->d_name, FNM_CASEFOLD) == 0;
        if (match) names.emplace_back(e->d_name);
    }
    closedir(d);
    // The names are gathered and the directory closed before the first callback, so found may
    // itself add or remove files there. Subdirectories that match are reported as well.
    return Plat_ReportNames(names, found, context);
}

// ============================================================================
// Dedicated console on the standard streams
// ============================================================================

namespace {

struct ConsoleState {
    bool started;        // stdin switched to non-blocking
    bool raw;            // terminal attributes changed
    bool eof;            // standard input has ended
    termios saved;       // terminal attributes to restore
    int escape;          // 0 none, 1 after ESC, 2 inside "ESC [" sequence, 3 after "ESC O"
    bool last_was_cr;    // "\r\n" counts as one Enter
    bool catching;       // the stop signals are caught (Plat_CatchSignals)
};

ConsoleState console;

void RestoreTerminal() {
    // The flag makes repeated calls harmless: Plat_ConsoleStop, the exit handler and the signal
    // handlers may each get here, and only the first restores the attributes.
    if (console.raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &console.saved);
        console.raw = false;
    }
}

void OnTerminate(int sig) {
    RestoreTerminal();
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so it is delivered on return and, with the
    // default action back in place, ends the process with the status of that signal.
    raise(sig);
}

volatile sig_atomic_t signal_stop;    // SIGTERM or SIGINT arrived
volatile sig_atomic_t signal_reload;  // SIGHUP arrived
volatile sig_atomic_t signal_stops;   // stop signals so far: a third one ends the process at once

void OnCaughtSignal(int sig) {
    if (sig == SIGHUP) {
        signal_reload = 1;
        return;
    }
    signal_stop = 1;
    // A program that does not get round to its stop is still ended by asking again.
    signal_stops = signal_stops + 1;
    // Plat_TakeSignal does not lower this count, so the third stop signal ends the process even
    // when the earlier two were taken.
    if (signal_stops >= 3) {
        RestoreTerminal();
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

}  // namespace

// The 0 keeps NOTIFY_SOCKET in the environment, so later calls still reach the manager.
void Plat_NotifyServiceManager(const char* state) { sd_notify(0, state); }

void Plat_CatchSignals() {
    console.catching = true;
    struct sigaction action = {};
    action.sa_handler = OnCaughtSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART is not set, so a signal cuts short a wait in poll and the caller gets control
    // back early.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

PlatSignal Plat_TakeSignal() {
    // A stop goes before a reload; if both are pending, the reload stays for the next call.
    // Signals of one kind that arrive between two calls count as one.
    if (signal_stop) {
        signal_stop = 0;
        return PLAT_SIGNAL_STOP;
    }
    if (signal_reload) {
        signal_reload = 0;
        return PLAT_SIGNAL_RELOAD;
    }
    return PLAT_SIGNAL_NONE;
}

void Plat_ConsoleStart() {
    if (console.started) return;
    console.started = true;
    // With SIGPIPE ignored, writing to a closed pipe makes write fail in Plat_ConsoleWrite instead
    // of ending the server.
    signal(SIGPIPE, SIG_IGN);
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &console.saved) == 0) {
        termios raw = console.saved;
        // Bytes arrive without waiting for Enter and are not echoed. ISIG stays on, so Ctrl-C
        // still raises SIGINT.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            console.raw = true;
            atexit(RestoreTerminal);
            // When Plat_CatchSignals ran first its handlers must stay, or a stop signal would end
            // the process without an orderly stop.
            if (!console.catching) {
                signal(SIGINT, OnTerminate);
                signal(SIGTERM, OnTerminate);
            }
        }
    }
}

bool Plat_ConsoleIsTerminal() { return isatty(STDIN_FILENO) != 0; }

void Plat_ConsoleStop() {
    RestoreTerminal();
    if (console.started) {
        int flags = fcntl(STDIN_FILENO, F_GETFL);
        // The non-blocking flag belongs to the open terminal or pipe, not to this process alone,
        // so a shell sharing it would otherwise inherit it.
        if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
        console.started = false;
    }
}

// Reads one byte and folds terminal conventions into the console's key codes:
// 127 is backspace, "\r\n" one Enter, escape sequences are dropped.
int Plat_ConsoleReadByte() {
    for (;;) {
        if (console.eof) return PLAT_CONSOLE_EOF;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 0) {
            console.eof = true;
            return PLAT_CONSOLE_EOF;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return PLAT_CONSOLE_NONE;
            console.eof = true;
            return PLAT_CONSOLE_EOF;
        }
        // The escape state lives in console because the bytes of one sequence may come in over
        // several calls. The up arrow, ESC [ A, goes 1, 2, 0 and returns nothing. After a lone
        // ESC, the next byte is swallowed too.
        if (console.escape == 1) {
            console.escape = c == '[' ? 2 : c == 'O' ? 3 : 0;
            continue;
        }
        if (console.escape == 2) {
            // Parameter bytes lie below 0x40 and keep the sequence open: in ESC [ 3 ~ the '3'
            // (0x33) is dropped and '~' (0x7e) ends it.
            if (c >= 0x40 && c <= 0x7e) console.escape = 0;
            continue;
        }
        if (console.escape == 3) {
            console.escape = 0;
            continue;
        }
        if (c == 27) {
            console.escape = 1;
            continue;
        }
        bool was_cr = console.last_was_cr;
        console.last_was_cr = c == '\r';
        if (c == '\n') {
            // The '\r' has already returned 13. Skipping this '\n' has also cleared the flag, so
            // "\r\n\n" gives two Enters.
            if (was_cr) continue;
            return 13;
        }
        if (c == '\r') return 13;
        if (c == 127) return 8;
        return c;
    }
}

bool Plat_ConsoleWait(int ms) {
    // Returns at once without waiting ms, since poll would keep reporting an ended input as ready.
    if (console.eof) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

bool Plat_HostLinkStart(const char*, const char*, const char*, const char** message) {
    *message = "host link not supported on this platform\n";
    return false;
}

void Plat_HostLinkStop() {}

bool Plat_StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void Plat_ConsoleWrite(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // write may take only part of the text, so the loop goes on from where it stopped. An
        // error other than EINTR drops the rest.
        text += n;
        length -= static_cast<size_t>(n);
    }
}
