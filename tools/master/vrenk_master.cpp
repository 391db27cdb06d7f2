// vrenk-master: a small master server. Game servers announce themselves with a
// heartbeat; the master asks each for its information with a challenge of its
// own and lists those that answered to clients that ask with getservers. The
// list lives in memory, entries expire, answers are bounded and every address
// has a budget of packets. The protocol is text in UDP packets that begin with
// four 0xFF bytes (docs/hosting.md):
//   server: "heartbeat <game>\n"
//   master: "getinfo <challenge>"
//   server: "infoResponse\n\\key\\value\\key\\value..." (holding the challenge)
//   client: "getservers <protocol> [full] [empty]"
//   master: "getserversResponse" then "\\" + 4 address bytes + 2 port bytes per
//           server, in big-endian order, the last packet ending "\\EOT"
#include "tool_info.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char* kUsage =
    "usage: vrenk-master --port P [--address A] [--expire SECONDS] [--max-servers N]\n"
    "Lists the game servers that send it heartbeats for the clients that ask.\n"
    "  --address A        the IPv4 address to listen on (default 127.0.0.1; 0.0.0.0: all)\n"
    "  --port P           the UDP port to listen on (27950 is the usual one)\n"
    "  --expire SECONDS   a server that has not answered for this long is dropped (default 900)\n"
    "  --max-servers N    the most servers listed at once (default 4096)\n"
    "vrenk-master --help | --version\n";

constexpr int kMaxPacket = 1400;         // bytes of one answer
constexpr int kPerHost = 16;             // servers listed per IP address
constexpr double kBurst = 60;            // packets an address may send at once
constexpr double kRate = 30;             // and then per second (servers may share an address)
constexpr int kLimitSlots = 4096;
constexpr double kChallengeSeconds = 5;  // a getinfo challenge waits this long for its answer
constexpr size_t kMaxPending = 1024;     // heartbeats waiting for their challenge's answer

struct Server {
    uint32_t ip;       // network order
    uint16_t port;     // network order
    std::string challenge;
    double challenged = -1e9;  // when the challenge was sent
    double seen = -1e9;        // when it last answered; -1e9: never (not listed)
    int clients = 0, max_clients = 0;
    bool listed = false;
};

struct Limit {
    uint32_t ip = 0;
    double tokens = kBurst;
    double last = 0;
    bool used = false;
};

volatile sig_atomic_t stop_requested;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string AddressText(uint32_t ip, uint16_t port) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a = {ip};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(port));
}

// The value of `key` in a "\key\value..." string, "" when missing.
std::string InfoValue(const std::string& info, const std::string& key) {
    size_t at = 0;
    while (at < info.size() && info[at] == '\\') {
        size_t k_end = info.find('\\', at + 1);
        if (k_end == std::string::npos) break;
        size_t v_end = info.find('\\', k_end + 1);
        if (v_end == std::string::npos) v_end = info.size();
        if (info.compare(at + 1, k_end - at - 1, key) == 0) return info.substr(k_end + 1, v_end - k_end - 1);
        at = v_end;
    }
    return "";
}

// A server's own text as printed here: control bytes become spaces.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    return text;
}

class Master {
public:
    Master(int fd, double expire, size_t max_servers) : fd_(fd), expire_(expire), max_servers_(max_servers) {
        limits_.resize(kLimitSlots);
    }

    void Packet(const sockaddr_in& from, const char* data, int length) {
        if (length < 5 || std::memcmp(data, "\xff\xff\xff\xff", 4) != 0) return;
        if (!TakeToken(from.sin_addr.s_addr)) return;
        std::string text(data + 4, static_cast<size_t>(length - 4));
        if (text.compare(0, 10, "heartbeat ") == 0) Heartbeat(from);
        else if (text.compare(0, 13, "infoResponse\n") == 0) Info(from, text.substr(13));
        else if (text.compare(0, 11, "getservers ") == 0 || text == "getservers") GetServers(from, text);
    }

private:
    bool TakeToken(uint32_t ip) {
        double now = Now();
        Limit* slot = nullptr;
        Limit* oldest = &limits_[0];
        for (Limit& l : limits_) {
            if (l.used && l.ip == ip) {
                slot = &l;
                break;
            }
            if (!l.used) oldest = &l;
            else if (oldest->used && l.last < oldest->last) oldest = &l;
        }
        if (!slot) {
            slot = oldest;
            *slot = Limit{ip, kBurst, now, true};
        }
        slot->tokens = std::min(kBurst, slot->tokens + (now - slot->last) * kRate);
        slot->last = now;
        if (slot->tokens < 1) return false;
        slot->tokens -= 1;
        return true;
    }

    void Expire() {
        double now = Now();
        for (size_t i = 0; i < servers_.size();) {
            Server& s = servers_[i];
            bool stale = s.listed ? now - s.seen > expire_ : now - s.challenged > kChallengeSeconds;
            if (stale) {
                if (s.listed) std::printf("%s expired\n", AddressText(s.ip, s.port).c_str());
                servers_[i] = servers_.back();
                servers_.pop_back();
            } else {
                ++i;
            }
        }
    }

    Server* Find(uint32_t ip, uint16_t port) {
        for (Server& s : servers_) {
            if (s.ip == ip && s.port == port) return &s;
        }
        return nullptr;
    }

    void Send(const sockaddr_in& to, const std::string& text) {
        std::string packet = "\xff\xff\xff\xff" + text;
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void Heartbeat(const sockaddr_in& from) {
        Expire();
        Server* s = Find(from.sin_addr.s_addr, from.sin_port);
        if (!s) {
            // Only listed servers count toward the limits: heartbeats from forged
            // addresses, which never answer, wait in a pool of their own, the
            // oldest making way for the newest.
            size_t pending = 0;
            Server* oldest = nullptr;
            for (Server& other : servers_) {
                if (other.listed) continue;
                ++pending;
                if (!oldest || other.challenged < oldest->challenged) oldest = &other;
            }
            if (pending >= kMaxPending && oldest) {
                *oldest = servers_.back();
                servers_.pop_back();
            }
            servers_.push_back(Server{from.sin_addr.s_addr, from.sin_port});
            s = &servers_.back();
        }
        // A challenge of the master's own, from the system's random source so that no
        // run of earlier challenges foretells it: an answer from a forged source never
        // arrives.
        uint8_t random[16];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return;
        char challenge[sizeof random * 2 + 1];
        for (size_t i = 0; i < sizeof random; ++i) std::snprintf(challenge + 2 * i, 3, "%02x", random[i]);
        s->challenge = challenge;
        s->challenged = Now();
        Send(from, std::string("getinfo ") + challenge);
    }

    void Info(const sockaddr_in& from, const std::string& info) {
        Server* s = Find(from.sin_addr.s_addr, from.sin_port);
        if (!s || s->challenge.empty() || InfoValue(info, "challenge") != s->challenge) return;
        if (Now() - s->challenged > kChallengeSeconds) return;
        s->challenge.clear();
        bool first = !s->listed;
        if (first) {
            size_t listed = 0;
            int same_host = 0;
            for (const Server& other : servers_) {
                listed += other.listed;
                same_host += other.listed && other.ip == s->ip;
            }
            if (same_host >= kPerHost || listed >= max_servers_) {
                std::printf("heartbeat from %s refused: the list is full\n", AddressText(s->ip, s->port).c_str());
                return;  // left waiting, it expires with its challenge
            }
        }
        s->listed = true;
        s->seen = Now();
        s->clients = std::atoi(InfoValue(info, "clients").c_str());
        s->max_clients = std::atoi(InfoValue(info, "sv_maxclients").c_str());
        if (first) {
            std::printf("%s listed: %s on %s\n", AddressText(s->ip, s->port).c_str(),
                        Printable(InfoValue(info, "hostname")).c_str(), Printable(InfoValue(info, "mapname")).c_str());
        }
    }

    void GetServers(const sockaddr_in& from, const std::string& request) {
        Expire();
        // "getservers <protocol> [full] [empty]": without the words, full and
        // empty servers are left out.
        std::vector<std::string> words;
        size_t at = 0;
        while (at < request.size()) {
            size_t end = request.find(' ', at);
            if (end == std::string::npos) end = request.size();
            if (end > at) words.push_back(request.substr(at, end - at));
            at = end + 1;
        }
        bool full = false, empty = false;
        for (size_t i = 2; i < words.size(); ++i) {
            full |= words[i] == "full";
            empty |= words[i] == "empty";
        }
        const std::string head = "getserversResponse";
        std::string packet = head;
        for (const Server& s : servers_) {
            if (!s.listed) continue;
            if (!full && s.max_clients > 0 && s.clients >= s.max_clients) continue;
            if (!empty && s.clients == 0) continue;
            if (packet.size() + 7 + 4 > kMaxPacket) {
                Send(from, packet);
                packet = head;
            }
            char entry[7];
            entry[0] = '\\';
            std::memcpy(entry + 1, &s.ip, 4);
            std::memcpy(entry + 5, &s.port, 2);
            packet.append(entry, 7);
        }
        packet += "\\EOT";
        Send(from, packet);
    }

    int fd_;
    double expire_;
    size_t max_servers_;
    std::vector<Server> servers_;
    std::vector<Limit> limits_;
};

bool ParseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (Tool_AnswerInfo(argc, argv, "vrenk-master", kUsage)) return 0;
    const char* address = "127.0.0.1";
    double port = 0, expire = 900, max_servers = 4096;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--address" && has_value) {
            address = argv[++i];
        } else if (a == "--port" && has_value) {
            if (!ParseNumber(argv[++i], 1, 65535, &port)) return Tool_UsageError(kUsage);
        } else if (a == "--expire" && has_value) {
            if (!ParseNumber(argv[++i], 1, 86400, &expire)) return Tool_UsageError(kUsage);
        } else if (a == "--max-servers" && has_value) {
            if (!ParseNumber(argv[++i], 1, 1000000, &max_servers)) return Tool_UsageError(kUsage);
        } else {
            return Tool_UsageError(kUsage);
        }
    }
    if (port == 0) return Tool_UsageError(kUsage);
    sockaddr_in bind_to = {};
    bind_to.sin_family = AF_INET;
    bind_to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &bind_to.sin_addr) != 1) {
        std::fprintf(stderr, "vrenk-master: %s is not an IPv4 address\n", address);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0) {
        std::fprintf(stderr, "vrenk-master: cannot listen on %s:%d: %s\n", address, static_cast<int>(port),
                     std::strerror(errno));
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = [](int) { stop_requested = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("vrenk-master listening on %s:%d\n", address, static_cast<int>(port));

    Master master(fd, expire, static_cast<size_t>(max_servers));
    char buffer[65536];
    while (!stop_requested) {
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vrenk-master: %s\n", std::strerror(errno));
            return 1;
        }
        if (n > kMaxPacket) continue;  // nothing of the protocol is that long
        master.Packet(from, buffer, static_cast<int>(n));
    }
    close(fd);
    return 0;
}
