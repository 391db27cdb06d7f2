// Network throughput: unreliable messages per second (64, 1,400 and 8,000
// bytes) and reliable round trips per second over UDP on loopback, against the
// same traffic over the in-process loopback driver; the UDP layer against raw
// sockets sending the same datagrams, in turns within one run; and control
// requests (server info) answered per second. The UDP peers are a forked echo
// server on the engine's network layer and a forked echo on a bare socket.
// Opens sockets: run it inside a private network namespace with
// VRENK_BROADCAST=127.255.255.255, e.g.
//   unshare -rn sh -c 'ip link set lo up; VRENK_BROADCAST=127.255.255.255 ./bench_net'
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int g_port = 0;            // the echo server's accept port
int g_raw_port = 0;        // the bare-socket echo's port
int g_raw = -1;            // the client's bare socket, connected to that echo
vsocket* g_udp = nullptr;  // the client's connection to it
vsocket* g_loop_client = nullptr;
vsocket* g_loop_server = nullptr;
uint8_t g_payload[NET_MAXMESSAGE];

void StartEngine(std::vector<std::string> args) {
    TestEngineOptions options;
    options.args = std::move(args);
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    Host_InitLocal();
    NET_Init();
}

SizeBuffer Message(int length) {
    SizeBuffer m = {};
    m.data = g_payload;
    m.capacity = NET_MAXMESSAGE;
    m.length = length;
    return m;
}

// The forked echo server: reliable messages come back reliably, unreliable
// ones at once. It never sleeps, so it answers as fast as it can.
[[noreturn]] void EchoServer() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    StartEngine({"-listen", "4", "-port", std::to_string(g_port), "-noipx", "-ip", "127.0.0.1"});
    net_hooks.map_name = [] { return "bench"; };
    std::vector<std::vector<uint8_t>> pending;
    vsocket* s = nullptr;
    unsigned passes = 0;
    for (;;) {
        // The accept socket (new clients, server info requests) is polled on one
        // pass in eight once a client is served: on every pass it would add a
        // system call per pass that the bare echo does not make.
        if (!s || (++passes & 7) == 0) {
            if (vsocket* n = NET_AcceptNew()) {
                if (s) NET_CloseSocket(s);
                s = n;
                ++net_open_connections;
            }
        }
        if (!s) continue;
        for (int k = 0; k < 64; ++k) {
            int r = NET_GetMessage(s);
            if (r <= 0) {
                if (r < 0) _exit(0);
                break;
            }
            if (r == 1) {
                pending.emplace_back(net_received.data, net_received.data + net_received.length);
            } else {
                SizeBuffer m = {};
                m.data = net_received.data;
                m.capacity = m.length = net_received.length;
                NET_SendUnreliable(s, &m);
            }
        }
        if (!pending.empty() && NET_CanSend(s)) {
            SizeBuffer m = {};
            m.data = pending.front().data();
            m.capacity = m.length = static_cast<int>(pending.front().size());
            NET_SendMessage(s, &m);
            pending.erase(pending.begin());
        }
    }
}

// The forked bare echo: every datagram goes straight back to its sender. It
// polls without sleeping, as the engine's echo does.
[[noreturn]] void RawEchoServer(int fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    static uint8_t buf[NET_HEADERSIZE + NET_MAXDATAGRAM];
    for (;;) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// A loopback UDP socket bound to a free port; the port in *port.
int BindLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// ============================================================================
// Unreliable messages
// ============================================================================

// One burst as BM_UnreliableUdp sends it (16 messages, then reads until the
// line stays quiet), through the network layer; the messages that came back.
int64_t LayerBurst(SizeBuffer* m) {
    int64_t delivered = 0;
    for (int i = 0; i < 16; ++i) NET_SendUnreliable(g_udp, m);
    for (int spins = 0; spins < 2000; ++spins) {
        int r = NET_GetMessage(g_udp);
        if (r == 2) ++delivered;
        if (r == 0 && spins > 16) break;
    }
    return delivered;
}

// The same burst on the bare socket: the same datagrams (header word, sequence
// and payload) written and read with one system call each.
int64_t RawBurst(int size) {
    static uint8_t packet[NET_HEADERSIZE + NET_MAXDATAGRAM];
    static uint8_t in[NET_HEADERSIZE + NET_MAXDATAGRAM];
    static uint32_t sequence;
    int length = NET_HEADERSIZE + size;
    int64_t delivered = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t words[2] = {htonl(static_cast<uint32_t>(length) | 0x00100000u), htonl(sequence++)};
        std::memcpy(packet, words, sizeof words);
        std::memcpy(packet + NET_HEADERSIZE, g_payload, static_cast<size_t>(size));
        send(g_raw, packet, static_cast<size_t>(length), 0);
    }
    for (int spins = 0; spins < 2000; ++spins) {
        ssize_t n = recv(g_raw, in, sizeof in, MSG_DONTWAIT);
        if (n == length) ++delivered;
        if (n <= 0 && spins > 16) break;
    }
    return delivered;
}

// Sends a burst of unreliable messages and reads back what arrives; counts the
// messages that made the whole trip.
void BM_UnreliableUdp(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    SizeBuffer m = Message(size);
    int64_t delivered = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) NET_SendUnreliable(g_udp, &m);
        for (int spins = 0; spins < 2000; ++spins) {
            int r = NET_GetMessage(g_udp);
            if (r == 2) ++delivered;
            if (r == 0 && spins > 16) break;
        }
    }
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * size);
}
BENCHMARK(BM_UnreliableUdp)->Arg(64)->Arg(1400)->Arg(8000);

// The UDP layer against bare sockets: bursts in turns, each timed on its own,
// so both see the same machine; "layer_vs_raw" is the layer's rate over the
// bare rate.
void BM_UnreliableUdpVsRaw(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    SizeBuffer m = Message(size);
    int64_t layer = 0, raw = 0;
    double layer_seconds = 0, raw_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        layer += LayerBurst(&m);
        auto t1 = std::chrono::steady_clock::now();
        raw += RawBurst(size);
        auto t2 = std::chrono::steady_clock::now();
        layer_seconds += std::chrono::duration<double>(t1 - t0).count();
        raw_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double layer_rate = layer_seconds > 0 ? static_cast<double>(layer) / layer_seconds : 0;
    double raw_rate = raw_seconds > 0 ? static_cast<double>(raw) / raw_seconds : 0;
    state.counters["layer_msgs_per_s"] = layer_rate;
    state.counters["raw_msgs_per_s"] = raw_rate;
    state.counters["layer_vs_raw"] = raw_rate > 0 ? layer_rate / raw_rate : 0;
}
BENCHMARK(BM_UnreliableUdpVsRaw)->Arg(64)->Arg(1400)->Arg(8000)->MinTime(1.0);

// The same over loopback: one side sends, the other reads.
void BM_UnreliableLoopback(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    SizeBuffer m = Message(size);
    int64_t delivered = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) NET_SendUnreliable(g_loop_client, &m);
        while (NET_GetMessage(g_loop_server) == 2) ++delivered;
    }
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * size);
}
BENCHMARK(BM_UnreliableLoopback)->Arg(64)->Arg(1400)->Arg(8000);

// ============================================================================
// Reliable round trips
// ============================================================================

void BM_ReliableRoundTripUdp(benchmark::State& state) {
    SizeBuffer m = Message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        while (!NET_CanSend(g_udp)) NET_GetMessage(g_udp);
        NET_SendMessage(g_udp, &m);
        while (NET_GetMessage(g_udp) != 1) {
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReliableRoundTripUdp)->Arg(64)->Arg(8000)->Arg(40000);

void BM_ReliableRoundTripLoopback(benchmark::State& state) {
    SizeBuffer m = Message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        NET_SendMessage(g_loop_client, &m);
        if (NET_GetMessage(g_loop_server) != 1) state.SkipWithError("lost");
        SizeBuffer echo = {};
        echo.data = net_received.data;
        echo.capacity = echo.length = net_received.length;
        NET_SendMessage(g_loop_server, &echo);
        if (NET_GetMessage(g_loop_client) != 1) state.SkipWithError("lost");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReliableRoundTripLoopback)->Arg(64)->Arg(8000)->Arg(40000);

// ============================================================================
// Control requests
// ============================================================================

void BM_ServerInfoRequests(benchmark::State& state) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(g_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t request[] = {0x80, 0x00, 0x00, 0x0C, 0x02, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03};
    uint8_t reply[512];
    int64_t answered = 0;
    timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (auto _ : state) {
        sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (recv(fd, reply, sizeof reply, 0) > 0 && reply[4] == 0x83) ++answered;
    }
    close(fd);
    state.SetItemsProcessed(answered);
}
BENCHMARK(BM_ServerInfoRequests);

}  // namespace

int main(int argc, char** argv) {
    const char* b = getenv("VRENK_BROADCAST");
    if (!b || std::strncmp(b, "127.", 4) != 0) {
        fprintf(stderr, "bench_net opens sockets: run it in a private network namespace with "
                        "VRENK_BROADCAST=127.255.255.255\n");
        return 1;
    }
    // A free port for the echo server.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    g_port = ntohs(a.sin_port);
    close(probe);

    pid_t child = fork();
    if (child == 0) EchoServer();
    int raw_echo = BindLoopback(&g_raw_port);
    pid_t raw_child = fork();
    if (raw_child == 0) RawEchoServer(raw_echo);
    close(raw_echo);
    usleep(300000);
    int unused_port;
    g_raw = BindLoopback(&unused_port);
    sockaddr_in echo = {};
    echo.sin_family = AF_INET;
    echo.sin_port = htons(static_cast<uint16_t>(g_raw_port));
    echo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(g_raw, reinterpret_cast<sockaddr*>(&echo), sizeof echo);

    StartEngine({"-noipx", "-ip", "127.0.0.1", "-port", std::to_string(g_port + 1)});
    std::string host = "127.0.0.1:" + std::to_string(g_port);
    g_udp = NET_ConnectTo(host.c_str());
    g_loop_client = NET_ConnectTo("local");
    g_loop_server = NET_AcceptNew();
    if (!g_udp || !g_loop_client || !g_loop_server) {
        fprintf(stderr, "bench_net: no connection\n");
        kill(child, SIGKILL);
        kill(raw_child, SIGKILL);
        return 1;
    }
    for (int i = 0; i < NET_MAXMESSAGE; ++i) g_payload[i] = static_cast<uint8_t>(i * 7);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(child, SIGKILL);
    kill(raw_child, SIGKILL);
    waitpid(child, nullptr, 0);
    waitpid(raw_child, nullptr, 0);
    close(g_raw);
    return 0;
}
