// Helpers of the network tests: raw UDP sockets on loopback, free ports, the
// engine's network started in the test process, a peer server process, a lossy
// relay, and an echo exchange over a connection.
#pragma once

#include "net/net.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Fails the calling test when the broadcast destination is not on loopback:
// every test that opens a socket calls it first.
void RequireLoopbackBroadcast();

// A UDP port that was free a moment ago.
int FreeUdpPort();

// A non-blocking UDP socket bound to `ip`:`port` (port 0 = any).
class RawSocket {
public:
    explicit RawSocket(const char* ip = "127.0.0.1", int port = 0, bool broadcast = false);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    int port() const { return port_; }
    void SendTo(const Bytes& data, int port, const char* ip = "127.0.0.1") const;
    // Waits up to `seconds` for one datagram; empty when none came. `from_port`
    // gets the sender's port.
    Bytes Receive(double seconds, int* from_port = nullptr) const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Builders of control packets and their fields.
Bytes Control(int command, const Bytes& fields);
Bytes Str(const std::string& s);        // with its terminator
Bytes Long(int32_t v);                  // little-endian
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes DataPacket(uint32_t flags, uint32_t sequence, const Bytes& payload);

// The engine's console, host state and network in the test process. Stops
// them again when destroyed.
class NetEngine {
public:
    // `dedicated` starts the network as a dedicated server does.
    explicit NetEngine(std::vector<std::string> args, bool dedicated = false);
    ~NetEngine();
    // Runs the poll queue until the search ends (at most `seconds`), calling
    // `each` every millisecond or so.
    void FinishSearch(double seconds, const std::function<void()>& each = {});
};

// A server process running tests/net's net_peer: it accepts connections and
// echoes every message back (reliable as reliable, unreliable as unreliable).
class PeerServer {
public:
    PeerServer(double seconds, const std::string& name, double message_timeout, std::vector<std::string> args);
    ~PeerServer();
    bool ready() const { return ready_; }
    // Waits for the process to end; its exit code, or -1 when it had to be killed.
    int Wait(double seconds);
    const std::string& output() const { return output_; }
    bool alive();

private:
    int pid_ = -1;
    int out_ = -1;
    int status_ = -1;  // exit status once reaped by alive()
    bool ready_ = false;
    std::string output_;
};

// What a relay does to the game packets of each direction: the chances of a
// drop, a duplicate and a swap with the next packet, and a delay of `delay`
// seconds plus or minus up to `jitter` (a packet never overtakes the one before
// it by the jitter alone).
struct LinkShape {
    double drop = 0, duplicate = 0, reorder = 0;
    double delay = 0, jitter = 0;
};

// Relays packets between a client and a server on loopback, shaping the game
// packets by a LinkShape with a fixed pseudo-random sequence. It listens on
// `port()` in place of the server's accept port and rewrites the accept reply,
// so the whole game traffic passes through it.
class LossyRelay {
public:
    LossyRelay(int server_accept_port, double drop, double duplicate, double reorder);
    LossyRelay(int server_accept_port, const LinkShape& shape);
    ~LossyRelay();
    int port() const { return accept_side_.port(); }
    int dropped() const { return dropped_; }
    int duplicated() const { return duplicated_; }
    int reordered() const { return reordered_; }
    int passed() const { return passed_; }  // game packets delivered, both ways
    void SetShape(const LinkShape& shape);  // from the next packet on

private:
    void Run();
    RawSocket accept_side_;  // the client's connect requests arrive here
    RawSocket game_side_;    // the client's game packets arrive here
    RawSocket server_side_;  // the server sees every packet from here
    int server_accept_port_;
    std::atomic<int> server_game_port_{0};
    LinkShape shape_;
    std::mutex shape_lock_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0}, duplicated_{0}, reordered_{0}, passed_{0};
    std::thread thread_;
};

// Sends `reliable` and `unreliable` messages over `s` (reliable ones one at a
// time as the connection allows, unreliable ones interleaved) and collects the
// peer's echoes for at most `seconds`. Echoes that arrive are appended in the
// order received.
struct EchoResult {
    std::vector<Bytes> reliable;
    std::vector<Bytes> unreliable;
    bool closed = false;  // the connection failed
};
EchoResult EchoExchange(vsocket* s, const std::vector<Bytes>& reliable, const std::vector<Bytes>& unreliable,
                        double seconds);

// Sequence-numbered test messages: the number in the first 4 bytes, then
// filler derived from it, `size` bytes in all (at least 4).
Bytes NumberedMessage(uint32_t number, int size);
uint32_t MessageNumber(const Bytes& m);
