// See net_support.h.
#include "net/net_support.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds on a steady clock, which does not jump when the system time is changed. Only differences
// between two calls have a meaning.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Nap() { usleep(300); }

}  // namespace

void RequireLoopbackBroadcast() {
    const char* b = getenv("VRENK_BROADCAST");
    if (!b || std::strncmp(b, "127.", 4) != 0) {
        fprintf(stderr, "VRENK_BROADCAST must name a loopback broadcast address (127.255.255.255) and the test "
                        "must run in a private network namespace: unshare -n sh -c 'ip link set lo up; ...'\n");
        std::abort();
    }
}

// Binding to port 0 lets the system pick a free port. The socket closes on return, so the number
// is free for the caller to bind but not reserved.
int FreeUdpPort() {
    RawSocket s("127.0.0.1", 0);
    return s.port();
}

// ============================================================================
// Raw sockets
// ============================================================================

RawSocket::RawSocket(const char* ip, int port, bool broadcast) {
    // Runs before the socket is opened, so every raw socket is covered by the check.
    RequireLoopbackBroadcast();
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // Receive depends on this: its recvfrom must return at once when nothing waits, as the waiting
    // is done by poll.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    int on = 1;
    if (broadcast) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    // Reads the bound address back. If port 0 was asked for, this is where the real number becomes
    // known.
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) close(fd_);
}

// Throws for a target outside 127.x.x.x before anything is sent. The result of sendto is not
// reported, so to the caller a failed send looks like a lost packet.
void RawSocket::SendTo(const Bytes& data, int port, const char* ip) const {
    if (std::strncmp(ip, "127.", 4) != 0) throw std::runtime_error("tests send only to loopback");
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Reads first and waits afterwards, so 0 seconds means one try without waiting. An empty result
// stands for a time-out, but an empty datagram gives the same; from_port is written only when
// something arrived.
Bytes RawSocket::Receive(double seconds, int* from_port) const {
    double end = Now() + seconds;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut off.
    uint8_t buf[70000];
    for (;;) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) {
            if (from_port) *from_port = ntohs(from.sin_port);
            return Bytes(buf, buf + n);
        }
        double left = end - Now();
        if (left <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        // The added millisecond keeps the wait above zero. With 0.4 ms left the product truncates
        // to 0, and poll would return at once and spin until the end.
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

// ============================================================================
// Packet builders
// ============================================================================

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Str(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Lowest byte first: 27001 is 0x6979 and becomes 79 69 00 00. The unsigned copy makes the shifts
// well defined for negative values.
Bytes Long(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

// Highest byte first, as used for the header words of a packet; the fields inside a control packet
// use Long instead.
static Bytes Big(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The length counts the 4-byte header, the command byte and the fields, and the top bit marks a
// control packet. Command 0x81 with one Long gives 5 + 4 = 9, so the packet starts 80 00 00 09 81.
Bytes Control(int command, const Bytes& fields) {
    uint32_t length = static_cast<uint32_t>(5 + fields.size());
    return Cat({Big(0x80000000u | length), Bytes{static_cast<uint8_t>(command)}, fields});
}

// The 8 covers the length word and the sequence word; 5 payload bytes give a length of 13. The
// flags share a word with the length, so they must not overlap its bits.
Bytes DataPacket(uint32_t flags, uint32_t sequence, const Bytes& payload) {
    return Cat({Big(static_cast<uint32_t>(8 + payload.size()) | flags), Big(sequence), payload});
}

// The size must be at least 4, since the number is copied into the first four bytes. The rest is a
// pattern built from number and position: for number 1, byte 4 is 131 + 28 = 159.
Bytes NumberedMessage(uint32_t number, int size) {
    Bytes m(static_cast<size_t>(size));
    std::memcpy(m.data(), &number, 4);
    for (size_t i = 4; i < m.size(); ++i) m[i] = static_cast<uint8_t>((number * 131 + i * 7) & 0xFF);
    return m;
}

// Reverses the first step of NumberedMessage. A message shorter than four bytes gives 0xFFFFFFFF,
// so that value should not be used as a number.
uint32_t MessageNumber(const Bytes& m) {
    uint32_t n = 0xFFFFFFFFu;
    if (m.size() >= 4) std::memcpy(&n, m.data(), 4);
    return n;
}

// ============================================================================
// Engine in the test process
// ============================================================================

NetEngine::NetEngine(std::vector<std::string> args, bool dedicated) {
    bool lan = true;
    // One "-nolan" anywhere turns lan off for good. This has to happen before args is moved into
    // the options below.
    for (const std::string& a : args) lan = lan && a != "-nolan";
    if (lan) RequireLoopbackBroadcast();
    TestEngineOptions options;
    options.args = std::move(args);
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    Host_InitLocal();
    // Drops hooks left by an earlier test before the host's own are wired in.
    net_hooks = {};
    Host_WireNetHooks();
    // Must be set before NET_Init, which takes it into account when it starts listening.
    host_dedicated = dedicated;
    try {
        NET_Init();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the flag and the engine are put
        // back here before the error goes on to the test.
        host_dedicated = false;
        TestEngine_Stop();
        throw;
    }
}

// The network stops first, while the engine it uses still exists. The globals are then reset for
// the next test.
NetEngine::~NetEngine() {
    NET_StopAll();
    net_hooks = {};
    host_dedicated = false;
    TestEngine_Stop();
}

// Returns when the search ends or the time is up, without saying which; slist_in_progress still
// tells. The optional callback runs after each round of polls, so a test can act as the other side
// meanwhile.
void NetEngine::FinishSearch(double seconds, const std::function<void()>& each) {
    double end = Now() + seconds;
    while (slist_in_progress && Now() < end) {
        NET_RunPolls();
        if (each) each();
        usleep(1000);
    }
}

// ============================================================================
// Peer server process
// ============================================================================

PeerServer::PeerServer(double seconds, const std::string& name, double message_timeout,
                       std::vector<std::string> args) {
    RequireLoopbackBroadcast();
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> argv = {NET_PEER_EXE, "server", std::to_string(seconds), name,
                                     std::to_string(message_timeout)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        // Both output streams go into the one pipe. The duplicates keep it open, so the original
        // descriptors can be closed.
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output that
        // the child inherited from the test process.
        _exit(127);
    }
    // The parent has to give up its write end, or read would never report the end of the output
    // after the child exits.
    close(out[1]);
    out_ = out[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL, 0) | O_NONBLOCK);
    double end = Now() + 10;
    char buf[4096];
    // Searches all the text collected so far, since the word may be split over two reads. The loop
    // also ends after 10 seconds or when the child closes its output, and then ready_ stays false.
    while (Now() < end && output_.find("ready\n") == std::string::npos) {
        pollfd p{out_, POLLIN, 0};
        poll(&p, 1, 50);
        ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<size_t>(n));
        if (n == 0) break;
    }
    ready_ = output_.find("ready\n") != std::string::npos;
}

// A positive pid_ is a child not yet reaped, 0 one that was reaped here, and a negative value
// none. waitpid delivers an exit status only once, so it is stored for a later Wait.
bool PeerServer::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    pid_ = 0;
    return false;
}

// Returns the exit code, or -1 for a child that was killed by a signal, ran out of time or was
// already waited for. If alive() has reaped the child, only the remaining output is read and the
// stored status is used.
int PeerServer::Wait(double seconds) {
    if (pid_ == 0) {
        char rest[4096];
        ssize_t k;
        while ((k = read(out_, rest, sizeof rest)) > 0) output_.append(rest, static_cast<size_t>(k));
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    if (pid_ < 0) return -1;
    double end = Now() + seconds;
    int status = 0;
    char buf[4096];
    for (;;) {
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (Now() > end) {
            // After the kill, the blocking waitpid reaps the child so that no zombie is left.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        usleep(2000);
    }
    // The child may have written more between the last read and its exit, so the pipe is drained
    // once again.
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PeerServer::~PeerServer() {
    // Only a positive pid may reach kill: 0 or -1 would signal a whole group of processes.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

// ============================================================================
// Lossy relay
// ============================================================================

LossyRelay::LossyRelay(int server_accept_port, double drop, double duplicate, double reorder)
    : LossyRelay(server_accept_port, LinkShape{.drop = drop, .duplicate = duplicate, .reorder = reorder}) {}

LossyRelay::LossyRelay(int server_accept_port, const LinkShape& shape)
    : server_accept_port_(server_accept_port), shape_(shape) {
    // Started in the constructor body, when all members are initialized, because Run uses them at
    // once.
    thread_ = std::thread([this] { Run(); });
}

// Run copies the shape under the same lock once per round, so a change applies from its next round
// on.
void LossyRelay::SetShape(const LinkShape& shape) {
    std::lock_guard<std::mutex> hold(shape_lock_);
    shape_ = shape;
}

// The loop sleeps 5 ms at most, so the join is short. Packets still held back or delayed are
// discarded.
LossyRelay::~LossyRelay() {
    stop_ = true;
    thread_.join();
}

void LossyRelay::Run() {
    // A fixed seed gives the same sequence of random numbers in each run, though timing still
    // decides which packet meets which number.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    int client_accept_port = 0;  // where the client's connect requests came from
    int client_game_port = 0;
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    // One held-back packet per direction, sent after the next one (reordering).
    struct Held {
        Bytes data;
        bool present = false;
    } held_to_server, held_to_client;
    // Packets on their way, per direction, in the order they leave.
    struct Delayed {
        double due;
        Bytes data;
    };
    struct Line {
        std::deque<Delayed> queue;
        double last_due = 0;
    } to_server, to_client;

    LinkShape shape;
    auto deliver = [&](const Bytes& data, Line& line, const std::function<void(const Bytes&)>& send) {
        if (shape.delay <= 0 && shape.jitter <= 0) {
            send(data);
            ++passed_;
            return;
        }
        double due = Now() + shape.delay + shape.jitter * spread(rng);
        // Jitter must not reorder packets; only the held-back slot does that. If one packet is due
        // at 65 ms and the next works out at 40 ms, the second is raised to 65 ms.
        if (due < line.last_due) due = line.last_due;
        line.last_due = due;
        line.queue.push_back({due, data});
    };
    auto flush = [&](Line& line, const std::function<void(const Bytes&)>& send) {
        double now = Now();
        // Looking at the front is enough, as due times never decrease along the queue.
        while (!line.queue.empty() && line.queue.front().due <= now) {
            send(line.queue.front().data);
            ++passed_;
            line.queue.pop_front();
        }
    };
    // Decides on dropping first, then on holding back, then delivers. If A is held and B arrives,
    // the order is B, A, or B, B, A when B is duplicated. If B is dropped, A stays held until a
    // later packet gets through.
    auto lossy = [&](const Bytes& data, Held& held, Line& line, const std::function<void(const Bytes&)>& send) {
        if (chance(rng) < shape.drop) {
            ++dropped_;
            return;
        }
        if (!held.present && chance(rng) < shape.reorder) {
            held.data = data;
            held.present = true;
            ++reordered_;
            return;
        }
        deliver(data, line, send);
        if (chance(rng) < shape.duplicate) {
            deliver(data, line, send);
            ++duplicated_;
        }
        if (held.present) {
            deliver(held.data, line, send);
            held.present = false;
        }
    };
    // Both senders read the ports when they send, so a delayed packet goes to the port known at
    // that moment.
    auto to_server_send = [&](const Bytes& d) { server_side_.SendTo(d, server_game_port_); };
    auto to_client_send = [&](const Bytes& d) { game_side_.SendTo(d, client_game_port); };

    while (!stop_) {
        pollfd p[3] = {{accept_side_.fd(), POLLIN, 0}, {game_side_.fd(), POLLIN, 0}, {server_side_.fd(), POLLIN, 0}};
        // While packets are queued the wait is 1 ms, so they leave close to their due time;
        // otherwise 5 ms is enough.
        poll(p, 3, to_server.queue.empty() && to_client.queue.empty() ? 5 : 1);
        {
            std::lock_guard<std::mutex> hold(shape_lock_);
            shape = shape_;
        }
        flush(to_server, to_server_send);
        flush(to_client, to_client_send);
        int from = 0;
        // Connect requests pass unharmed.
        for (Bytes b = accept_side_.Receive(0, &from); !b.empty(); b = accept_side_.Receive(0, &from)) {
            client_accept_port = from;
            server_side_.SendTo(b, server_accept_port_);
        }
        for (Bytes b = game_side_.Receive(0, &from); !b.empty(); b = game_side_.Receive(0, &from)) {
            client_game_port = from;
            // Until an accept reply has named the server's game port there is nowhere to send to,
            // so the packet is discarded and not counted as dropped.
            if (server_game_port_ == 0) continue;
            lossy(b, held_to_server, to_server, to_server_send);
        }
        for (Bytes b = server_side_.Receive(0, &from); !b.empty(); b = server_side_.Receive(0, &from)) {
            // Accept replies and game traffic arrive on the same socket and are told apart by the
            // sender's port. Replies skip the lossy path.
            if (from == server_accept_port_) {
                // An accept reply names the server's game port: the client is
                // sent to the relay's game side instead.
                if (b.size() == 9 && b[4] == 0x81) {
                    int32_t port;
                    std::memcpy(&port, b.data() + 5, 4);
                    server_game_port_ = port;
                    // The new packet is 9 bytes like the old one; only the port inside differs.
                    // The client then sends its game traffic to the relay.
                    Bytes rewritten = Control(0x81, Long(game_side_.port()));
                    if (client_accept_port) accept_side_.SendTo(rewritten, client_accept_port);
                } else if (client_accept_port) {
                    accept_side_.SendTo(b, client_accept_port);
                }
                continue;
            }
            // The server may speak first (a game's level description): the
            // client listens on the socket it connected from.
            if (client_game_port == 0) client_game_port = client_accept_port;
            if (client_game_port == 0) continue;
            lossy(b, held_to_client, to_client, to_client_send);
        }
    }
}

// ============================================================================
// Echo exchange
// ============================================================================

EchoResult EchoExchange(vsocket* s, const std::vector<Bytes>& reliable, const std::vector<Bytes>& unreliable,
                        double seconds) {
    EchoResult r;
    size_t next_reliable = 0;
    size_t next_unreliable = 0;
    double end = Now() + seconds;
    double next_unreliable_time = 0;
    while (Now() < end) {
        // NET_CanSend is false while a reliable message is unacknowledged, so these go out one at
        // a time between the reads below.
        if (next_reliable < reliable.size() && NET_CanSend(s)) {
            SizeBuffer b = {};
            b.data = const_cast<uint8_t*>(reliable[next_reliable].data());
            b.capacity = b.length = static_cast<int>(reliable[next_reliable].size());
            if (NET_SendMessage(s, &b) == -1) {
                r.closed = true;
                return r;
            }
            ++next_reliable;
        }
        if (next_unreliable < unreliable.size() && Now() >= next_unreliable_time) {
            SizeBuffer b = {};
            b.data = const_cast<uint8_t*>(unreliable[next_unreliable].data());
            b.capacity = b.length = static_cast<int>(unreliable[next_unreliable].size());
            NET_SendUnreliable(s, &b);
            ++next_unreliable;
            // Spaces unreliable messages at least 2 ms apart, so 100 of them take about 0.2
            // seconds or more.
            next_unreliable_time = Now() + 0.002;
        }
        // Reads at most 32 messages per round, so a steady stream cannot keep the loop from
        // sending.
        for (int k = 0; k < 32; ++k) {
            int got = NET_GetMessage(s);
            if (got < 0) {
                r.closed = true;
                return r;
            }
            if (got == 0) break;
            // Copied at once, because the next NET_GetMessage reuses net_received.
            Bytes m(net_received.data, net_received.data + net_received.length);
            (got == 1 ? r.reliable : r.unreliable).push_back(std::move(m));
        }
        if (r.reliable.size() >= reliable.size() && next_unreliable >= unreliable.size() &&
            next_reliable >= reliable.size()) {
            // Everything is sent and every reliable echo is back; late unreliable
            // echoes get a moment to arrive.
            double settle = Now() + 0.2;
            while (Now() < settle) {
                // Reliable messages arriving now are ignored. A closed connection just ends the
                // wait and leaves r.closed false.
                int got = NET_GetMessage(s);
                if (got == 2) r.unreliable.emplace_back(net_received.data, net_received.data + net_received.length);
                if (got < 0) break;
                if (got == 0) Nap();
            }
            break;
        }
        Nap();
    }
    // Also reached when the time runs out, with whatever came back by then, so the caller must
    // compare the counts.
    return r;
}
