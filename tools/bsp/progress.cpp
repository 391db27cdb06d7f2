// Progress of the long stages. On a terminal one line is rewritten as the work goes, with
// the percentage, the rate and the time left; on other output (a log, a pipe) a plain line
// is printed at every tenth of the work once the stage has run for a second.
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "bsp.h"

namespace bsp {

namespace {

bool g_terminal = isatty(STDOUT_FILENO) != 0;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Progress::Progress(const char *stage, size_t total, const char *unit)
    : stage_(stage), unit_(unit), total_(total), start_(Now()) {}

Progress::~Progress() { Done(); }

void Progress::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.store(total_ + 1, std::memory_order_relaxed);  // nothing more is drawn
    next_.store(1e300, std::memory_order_relaxed);
    next_tenth_.store(1 << 30, std::memory_order_relaxed);
    if (drawn_) {
        std::printf("\r\033[K");
        std::fflush(stdout);
        drawn_ = false;
    }
}

void Progress::Add(size_t n) {
    size_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
    if (total_ == 0) return;
    double now = Now();
    if (g_terminal) {
        if (now < next_.load(std::memory_order_relaxed)) return;
    } else {
        if (now - start_ < 1.0 || done * 10 < (size_t)next_tenth_.load(std::memory_order_relaxed) * total_) return;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    done = done_.load(std::memory_order_relaxed);
    if (done > total_) done = total_;
    double elapsed = now - start_;
    double rate = elapsed > 0 ? (double)done / elapsed : 0;
    double left = rate > 0 ? (double)(total_ - done) / rate : 0;
    int percent = (int)(100.0 * (double)done / (double)total_);
    if (g_terminal) {
        // A line that is not worth showing for work done in a blink.
        if (elapsed < 0.25) return;
        next_.store(now + 0.1, std::memory_order_relaxed);
        std::printf("\r%-10s %3d%%  %zu of %zu %s  %.0f/s  %.0f s left\033[K", stage_, percent, done, total_, unit_,
                    rate, left);
        drawn_ = true;
    } else {
        int tenth = (int)(done * 10 / total_);
        if (tenth < next_tenth_.load(std::memory_order_relaxed)) return;
        next_tenth_.store(tenth + 1, std::memory_order_relaxed);
        std::printf("  %s: %d%%, %zu of %zu %s, %.0f/s, %.0f s left\n", stage_, percent, done, total_, unit_, rate,
                    left);
    }
    std::fflush(stdout);
}

}  // namespace bsp
