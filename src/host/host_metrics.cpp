// The figures of the metrics page (sv_metrics_port): players, frame times,
// traffic, edicts, uptime and the level, in the Prometheus text format. The
// frame times are the last FRAME_SAMPLES frames the host ran.
#include "host/host.h"

#include "host_local.h"

#include "net/net.h"
#include "server/server.h"
#include "vm/vm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int FRAME_SAMPLES = 512;

// The samples form a ring that is overwritten in place, and `sorted` is scratch space, so sorting
// for the page never disturbs the ring's order. `sum` and `total` don't drop a frame when its
// sample is overwritten.
struct FrameTimes {
    float samples[FRAME_SAMPLES];
    float sorted[FRAME_SAMPLES];
    int count;           // samples held (at most FRAME_SAMPLES)
    int next;            // where the next one goes
    double sum;          // seconds of every frame noted
    uint64_t total;      // frames noted
};

FrameTimes frames;

struct Page {
    char* out;
    int size;
    int used;
};

// Appends at `used` and keeps the page terminated. vsnprintf returns the length it wanted, not
// what fitted, hence the clamp: with size 100 and 90 used, a text of 20 writes 9 characters,
// `used` becomes 99 and later calls return at once.
VRENK_PRINTF(2, 3) void Put(Page* p, const char* format, ...) {
    if (p->used >= p->size - 1) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(p->out + p->used, static_cast<size_t>(p->size - p->used), format, args);
    va_end(args);
    if (n > 0) p->used = std::min(p->size - 1, p->used + n);
}

void Metric(Page* p, const char* name, const char* type, const char* help) {
    Put(p, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

}  // namespace

// After 512 frames `next` is back at 0 and the oldest sample is replaced, while `count` stays at
// 512.
void Host_NoteFrameTime(double seconds) {
    frames.samples[frames.next] = static_cast<float>(seconds);
    frames.next = (frames.next + 1) % FRAME_SAMPLES;
    if (frames.count < FRAME_SAMPLES) ++frames.count;
    frames.sum += seconds;
    ++frames.total;
}

// Needs a `size` of at least 1, since the terminator is written first. The result is the page's
// length without that terminator; a page that does not fit is cut and returns size - 1.
int Host_WriteMetrics(char* out, int size) {
    Page p = {out, size, 0};
    out[0] = 0;
    Metric(&p, "vrenk_players", "gauge", "Players connected.");
    Put(&p, "vrenk_players %d\n", net_open_connections);
    Metric(&p, "vrenk_max_players", "gauge", "Player slots.");
    Put(&p, "vrenk_max_players %d\n", maxclients);

    Metric(&p, "vrenk_frame_seconds", "summary", "Time the host took for a frame, over the last frames.");
    // The ring fills from index 0, so the first `count` entries are the held samples both before
    // and after it wraps.
    std::copy(frames.samples, frames.samples + frames.count, frames.sorted);
    std::sort(frames.sorted, frames.sorted + frames.count);
    for (double q : {0.5, 0.9, 0.99}) {
        // The rank is cut to a whole index: 512 samples give 256, 460 and 506 for the three
        // quantiles. With no sample yet the figure is 0.
        double v = frames.count ? frames.sorted[std::min(frames.count - 1, static_cast<int>(q * frames.count))] : 0;
        Put(&p, "vrenk_frame_seconds{quantile=\"%g\"} %.6f\n", q, v);
    }
    Put(&p, "vrenk_frame_seconds_sum %.6f\nvrenk_frame_seconds_count %llu\n", frames.sum,
        static_cast<unsigned long long>(frames.total));

    Metric(&p, "vrenk_datagrams_sent_total", "counter", "UDP datagrams sent.");
    Put(&p, "vrenk_datagrams_sent_total %llu\n", static_cast<unsigned long long>(net_datagrams_sent));
    Metric(&p, "vrenk_datagrams_received_total", "counter", "UDP datagrams received.");
    Put(&p, "vrenk_datagrams_received_total %llu\n", static_cast<unsigned long long>(net_datagrams_received));
    Metric(&p, "vrenk_bytes_sent_total", "counter", "UDP bytes sent.");
    Put(&p, "vrenk_bytes_sent_total %llu\n", static_cast<unsigned long long>(net_bytes_sent));
    Metric(&p, "vrenk_bytes_received_total", "counter", "UDP bytes received.");
    Put(&p, "vrenk_bytes_received_total %llu\n", static_cast<unsigned long long>(net_bytes_received));
    uint32_t dropped = 0, duplicated = 0;
    NET_DatagramCounters(&dropped, &duplicated);
    Metric(&p, "vrenk_packets_dropped_total", "counter", "Unreliable packets lost on the way (sequence gaps).");
    Put(&p, "vrenk_packets_dropped_total %u\n", dropped);
    Metric(&p, "vrenk_packets_duplicated_total", "counter", "Reliable packets received twice.");
    Put(&p, "vrenk_packets_duplicated_total %u\n", duplicated);

    int edicts = 0;
    if (SV_IsActive() && pr_edicts) {
        for (int i = 0; i < pr_num_edicts; ++i) edicts += !pr_edicts[i].free;
    }
    Metric(&p, "vrenk_edicts_in_use", "gauge", "Entities in use in the running level.");
    Put(&p, "vrenk_edicts_in_use %d\n", edicts);
    Metric(&p, "vrenk_uptime_seconds", "gauge", "Seconds since the program started.");
    Put(&p, "vrenk_uptime_seconds %.3f\n", host_realtime);
    Metric(&p, "vrenk_map_info", "gauge", "The running level, as its label.");
    char map[64] = "";
    if (SV_IsActive()) {
        int n = 0;
        // A quote or backslash would need escaping inside the label, so both are left out along
        // with control bytes. The unsigned cast keeps bytes from 128 up, which could otherwise
        // compare as negative.
        for (const char* c = sv.name; *c && n < 63; ++c) {
            if (*c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 32) map[n++] = *c;
        }
        map[n] = 0;
    }
    // Without a running level the label is empty and the value 0.
    Put(&p, "vrenk_map_info{map=\"%s\"} %d\n", map, SV_IsActive() ? 1 : 0);
    return p.used;
}
