// The metrics endpoint: with sv_metrics_port set, a small HTTP server on that
// TCP port (bound to sv_metrics_address, 127.0.0.1 unless it says otherwise)
// answers GET /metrics with the server's figures in the Prometheus text format;
// the host writes the page (NET_SetMetricsWriter). Everything is non-blocking and
// in fixed buffers; a connection is answered once and closed.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Cvar sv_metrics_port = {"sv_metrics_port", "0"};
Cvar sv_metrics_address = {"sv_metrics_address", "127.0.0.1"};

// These count since program start and are never reset here. UDP_Read and UDP_Write add to them,
// once per datagram that went through, and the byte figures hold payload only, without UDP or IP
// headers.
uint64_t net_bytes_sent;
uint64_t net_bytes_received;
uint64_t net_datagrams_sent;
uint64_t net_datagrams_received;

namespace {

constexpr int CONNECTIONS = 4;
constexpr int REQUEST = 4096;
// The writer's text can fill at most PAGE - 1 bytes, because an snprintf-style writer needs the
// last byte for its terminator.
constexpr int PAGE = 16384;
constexpr double CONNECTION_SECONDS = 5;

// A slot is free while fd is negative, and NET_MetricsFrame tests nothing else when it looks for
// room. The request gathers over several frames until its blank line arrives.
struct HttpConnection {
    int fd;  // -1: free
    double opened;
    char request[REQUEST];
    int request_length;
    const char* reply;  // set once the request is whole: the text still to send
    int reply_length;
};

struct MetricsState {
    int listen_fd = -1;
    int port;                      // the port it listens on
    char address[64];              // and the address
    // Holds either "address:port" from Open or "port ..." from NET_MetricsFrame. The two forms
    // cannot match each other, so moving from one bad setting to the other is still reported.
    char failed[80];               // the settings that last failed to open (said once)
    HttpConnection connections[CONNECTIONS];
    int (*writer)(char* out, int size);
    char page[PAGE];
    // The extra 256 bytes are for the HTTP header. A full page of 16383 bytes gets a header of 117
    // bytes, 16500 in all, which fits in 16640.
    char response[PAGE + 256];
};

MetricsState metrics;

int NoPage(char* out, int size) { return snprintf(out, static_cast<size_t>(size), "# no figures\n"); }

// Zeroing the port makes the next frame with a valid setting see a difference and call Open again.
void CloseListen() {
    if (metrics.listen_fd >= 0) close(metrics.listen_fd);
    metrics.listen_fd = -1;
    metrics.port = 0;
}

// Leaves listen_fd at -1 on failure and remembers the settings. NET_MetricsFrame calls this every
// frame while a wanted port is not open, so the comparison with metrics.failed keeps it from
// retrying and printing each time.
void Open(int port, const char* address) {
    char settings[80];
    snprintf(settings, sizeof settings, "%s:%d", address, port);
    if (!std::strcmp(settings, metrics.failed)) return;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        Con_Print("sv_metrics_address: %s is not an IPv4 address\n", address);
        Str_CopyBounded(metrics.failed, settings, sizeof metrics.failed);
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT, for example
    // after a restart.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        Con_Print("sv_metrics_port: cannot listen on %s: %s\n", settings, strerror(errno));
        if (fd >= 0) close(fd);
        Str_CopyBounded(metrics.failed, settings, sizeof metrics.failed);
        return;
    }
    // NET_MetricsFrame accepts in a loop until accept fails, so a blocking socket would hang the
    // frame as soon as no connection was waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    metrics.listen_fd = fd;
    metrics.port = port;
    Str_CopyBounded(metrics.address, address, sizeof metrics.address);
    metrics.failed[0] = 0;
    Con_Print("Metrics on http://%s/metrics\n", settings);
}

// May be called on a free slot, which NET_MetricsStop relies on; a negative fd is not closed
// again.
void CloseConnection(HttpConnection& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.request_length = 0;
    c.reply = nullptr;
}

// Builds header and body in the shared response buffer, so the reply must be sent before another
// connection's reply is built. The body is copied by length and needs no terminator.
void SetReply(HttpConnection& c, const char* status, const char* body, int body_length) {
    int n = snprintf(metrics.response, sizeof metrics.response,
                     "HTTP/1.0 %s\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                     "Content-Length: %d\r\nConnection: close\r\n\r\n",
                     status, body_length);
    if (n + body_length >= static_cast<int>(sizeof metrics.response)) body_length = static_cast<int>(sizeof metrics.response) - n - 1;
    std::memcpy(metrics.response + n, body, static_cast<size_t>(body_length));
    // One reply is built at a time and sent at once; what a slow peer leaves unread is dropped.
    c.reply = metrics.response;
    c.reply_length = n + body_length;
}

void Answer(HttpConnection& c) {
    // There is room for this terminator because NET_MetricsFrame reads at most REQUEST - 1 bytes.
    c.request[c.request_length] = 0;
    bool get = !std::strncmp(c.request, "GET ", 4);
    const char* path = c.request + 4;
    // The character after the path is part of the match, so "/metrics?x=1" is accepted and
    // "/metricsfoo" gets the 404.
    bool metrics_path = get && (!std::strncmp(path, "/metrics ", 9) || !std::strncmp(path, "/metrics?", 9));
    if (!get) {
        static const char body[] = "only GET\n";
        SetReply(c, "405 Method Not Allowed", body, sizeof body - 1);
    } else if (!metrics_path) {
        static const char body[] = "not found: the figures are at /metrics\n";
        SetReply(c, "404 Not Found", body, sizeof body - 1);
    } else {
        int length = metrics.writer(metrics.page, sizeof metrics.page);
        if (length < 0) length = 0;
        // A writer that returns snprintf's result reports the length it wanted, which can exceed
        // the buffer. A result of 20000 is cut to the 16383 characters really written.
        if (length >= PAGE) length = PAGE - 1;
        SetReply(c, "200 OK", metrics.page, length);
    }
    while (c.reply_length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the program.
        ssize_t n = send(c.fd, c.reply, static_cast<size_t>(c.reply_length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        c.reply += n;
        c.reply_length -= static_cast<int>(n);
    }
    CloseConnection(c);
}

}  // namespace

void NET_MetricsStart() {
    Cvar_RegisterVariable(&sv_metrics_port);
    Cvar_RegisterVariable(&sv_metrics_address);
    if (!metrics.writer) metrics.writer = NoPage;
    // The slots start zeroed, and 0 is a valid descriptor, so this must run before the first
    // NET_MetricsFrame or NET_MetricsStop; otherwise all slots would look taken.
    for (HttpConnection& c : metrics.connections) c.fd = -1;
}

void NET_SetMetricsWriter(int (*writer)(char* out, int size)) { metrics.writer = writer ? writer : NoPage; }

// Runs once per server frame: first it brings the listening socket in line with the cvars, then it
// takes new connections, then it gives each open connection one read. A change of port or address
// therefore takes effect without a restart.
void NET_MetricsFrame() {
    // The range is checked on the number itself: one too large for an int has no
    // int to convert to.
    const float value = sv_metrics_port.value;
    int port = 0;
    // The cast back to float rejects fractions: 8080.5 becomes 8080 and no longer compares equal.
    // A NaN fails the range test and falls into the error branch, as it also differs from 0.
    if (value >= 1 && value <= 65535 && value == static_cast<float>(static_cast<int>(value))) {
        port = static_cast<int>(value);
    } else if (value != 0) {
        CloseListen();
        char settings[80];
        snprintf(settings, sizeof settings, "port %s", sv_metrics_port.string);
        if (std::strcmp(settings, metrics.failed) != 0) {
            Con_Print("sv_metrics_port: %s is not a port (1 to 65535; 0 is off)\n", sv_metrics_port.string);
            Str_CopyBounded(metrics.failed, settings, sizeof metrics.failed);
        }
        return;
    }
    if (port == 0) {
        CloseListen();
        // Turning the endpoint off forgets the last failure, so setting the same port again makes
        // a new attempt.
        metrics.failed[0] = 0;
    } else if (port != metrics.port || std::strcmp(metrics.address, sv_metrics_address.string) != 0) {
        CloseListen();
        Open(port, sv_metrics_address.string);
    }
    if (metrics.listen_fd < 0) return;
    for (;;) {
        int fd = accept(metrics.listen_fd, nullptr, nullptr);
        if (fd < 0) break;
        HttpConnection* slot = nullptr;
        for (HttpConnection& c : metrics.connections) {
            if (c.fd < 0) {
                slot = &c;
                break;
            }
        }
        if (!slot) {
            // With all slots busy the newcomer is closed at once, and the loop goes on to empty
            // the queue of waiting connections.
            close(fd);
            continue;
        }
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is
        // set again here.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        slot->fd = fd;
        slot->opened = net_now;
        slot->request_length = 0;
    }
    for (HttpConnection& c : metrics.connections) {
        if (c.fd < 0) continue;
        // The size is at least 1, since a connection that reaches REQUEST - 1 bytes is closed in
        // the same pass. A result of 0 therefore means the peer has closed its side.
        ssize_t n = recv(c.fd, c.request + c.request_length, static_cast<size_t>(REQUEST - 1 - c.request_length), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseConnection(c);
            continue;
        }
        if (n > 0) c.request_length += static_cast<int>(n);
        c.request[c.request_length] = 0;
        if (std::strstr(c.request, "\r\n\r\n") || std::strstr(c.request, "\n\n")) {
            Answer(c);
        } else if (c.request_length >= REQUEST - 1) {
            static const char body[] = "request too long\n";
            SetReply(c, "431 Request Header Fields Too Large", body, sizeof body - 1);
            ssize_t ignored = send(c.fd, c.reply, static_cast<size_t>(c.reply_length), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            // As in Answer, the reply gets no second attempt; a short or failed send is ignored.
            CloseConnection(c);
        } else if (net_now - c.opened > CONNECTION_SECONDS) {
            CloseConnection(c);
        }
    }
}

void NET_MetricsStop() {
    for (HttpConnection& c : metrics.connections) CloseConnection(c);
    CloseListen();
}

