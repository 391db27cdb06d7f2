// The UDP driver: the datagram driver's packet service over non-blocking IPv4
// UDP sockets (and IPv6 beside them), the broadcast socket, and the address
// conversions (dotted quads with ports, "[v6]:port", partial addresses, name
// look-ups capped at 2 seconds). Owns the control, accept and broadcast sockets
// and the local address. With -ip6 a second accept socket listens on IPv6; a
// socket of this machine's own (a client's, a connection's) that sends to an
// address of the other family is replaced by one of that family under the same
// descriptor, so the layers above never see the difference.
#include "net/net_local.h"

#include "console/console.h"
#include "platform/platform.h"
#include "sys/sys.h"

#include "net/net_sockets.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A count of start-ups rather than a flag: UDP_Init raises it, and StopStartup lowers it on
// failure and at shutdown.
int winsock_initialized;

namespace {

constexpr double LOOKUP_SECONDS = 2.0;  // longest a name look-up may hold the frame
// The peeked bytes are thrown away; only whether the receive succeeded matters.
constexpr int ACCEPT_PEEK = 4096;
constexpr int MACHINE_NAME = 256;

struct UdpState {
    // Set by -ip or by the first successful look-up in GetLocalAddress. It is the address
    // announced to others and the source of the missing parts in UDP_PartialAddr; sockets are
    // bound to bind_addr instead.
    uint32_t local_addr;             // network order; 0 = any until looked up
    uint32_t bind_addr;              // network order: the -ip address, else any (so broadcasts arrive)
    char local_addr_text[NET_NAMELEN];
    int control_socket;
    int accept_socket;               // -1 while not listening
    int accept6_socket;              // the IPv6 accept socket (-ip6), -1 when none
    bool ip6;                        // -ip6: listen on IPv6 too
    int broadcast_socket;            // the socket allowed to broadcast, or 0
    sockaddr_in broadcast_addr;
};

// The sockets start at -1 because 0 is a valid descriptor; UDP_Listen and UDP_Shutdown take -1 to
// mean there is nothing to close.
UdpState udp = {0, 0, "", -1, -1, -1, false, 0, {}};
char broadcast_text[32] = "255.255.255.255";

// The conversions below copy whole socket addresses into NetAddress::bytes, so both kinds must
// fit.
static_assert(sizeof(sockaddr_in) <= NET_ADDRESS_SIZE && sizeof(sockaddr_in6) <= NET_ADDRESS_SIZE);

// Reading through sockaddr_in works for either kind, since the family field lies at the same place
// in sockaddr_in and sockaddr_in6. The address functions call this first to choose their branch.
int Family(const NetAddress* a) {
    sockaddr_in s;
    std::memcpy(&s, a->bytes, sizeof s);
    return s.sin_family;
}

sockaddr_in6 ToSockaddr6(const NetAddress* a) {
    sockaddr_in6 s;
    std::memcpy(&s, a->bytes, sizeof s);
    return s;
}

// Clears the whole address before copying, so nothing remains of what it held before. The same
// holds for FromSockaddr, where the IPv4 form is shorter than the IPv6 one.
void FromSockaddr6(const sockaddr_in6& s, NetAddress* a) {
    std::memset(a, 0, sizeof *a);
    std::memcpy(a->bytes, &s, sizeof s);
}

// IPv6 sockets are kept to the POSIX build; on Windows -ip6 finds none and an
// IPv6 address does not parse.
#ifdef _WIN32
int OpenSocket6(int) { return -1; }
int SocketFamily(int) { return AF_INET; }
void MatchFamily(int, int) {}
bool ParseAddress6(const char*, int, NetAddress*) { return false; }
bool Sock_RecvFrom6Peek(int, uint8_t*, int) { return false; }
#else
// A non-blocking IPv6 socket on `port` (0: any), IPv6 only (IPv4 has its own).
int OpenSocket6(int port) {
    int s = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s == -1) return -1;
    int on = 1;
    // Without this, a Linux IPv6 socket on the wildcard address also claims the IPv4 side of the
    // port, and the bind would clash with the IPv4 accept socket already open on net_port.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    int flags = fcntl(s, F_GETFL, 0);
    if (flags == -1 || fcntl(s, F_SETFL, flags | O_NONBLOCK) == -1) {
        close(s);
        return -1;
    }
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    return -1;
}

int SocketFamily(int socket) {
    sockaddr_storage s = {};
    socklen_t len = sizeof s;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&s), &len) != 0) return AF_UNSPEC;
    return s.ss_family;
}

// Gives an ephemeral socket of ours the family of the peer it is about to send
// to (the descriptor stays the same); the accept sockets keep theirs.
void MatchFamily(int socket, int family) {
    // The accept sockets are bound to net_port, which clients know; a replacement would listen on
    // some other port.
    if (socket == udp.accept_socket || socket == udp.accept6_socket) return;
    if (SocketFamily(socket) == family) return;
    // Port 0 matters here: UDP_OpenSocket ends the program when a named port cannot be bound, but
    // only returns -1 for an ephemeral one.
    int other = family == AF_INET6 ? OpenSocket6(0) : UDP_OpenSocket(0);
    if (other == -1) return;
    // dup2 closes the old socket and puts the new one under its number in a single step, so
    // callers can keep the descriptor they hold. The spare descriptor is then closed, which leaves
    // the socket itself open.
    dup2(other, socket);
    close(other);
}

// "[v6]:port" or "[v6]" (the port `default_port`), or a bare v6 address.
bool ParseAddress6(const char* text, int default_port, NetAddress* addr) {
    char inner[INET6_ADDRSTRLEN + 1];
    const char* port = nullptr;
    if (text[0] == '[') {
        const char* close_bracket = std::strchr(text, ']');
        // The length is checked before the copy, which leaves room for the terminator. Text after
        // the bracket must be a colon or nothing, so "[::1]x" is refused.
        if (!close_bracket || close_bracket - text - 1 >= static_cast<int>(sizeof inner)) return false;
        std::memcpy(inner, text + 1, static_cast<size_t>(close_bracket - text - 1));
        inner[close_bracket - text - 1] = 0;
        if (close_bracket[1] == ':') port = close_bracket + 2;
        else if (close_bracket[1] != 0) return false;
    } else {
        if (Str_Length(text) >= static_cast<int>(sizeof inner)) return false;
        Str_CopyBounded(inner, text, sizeof inner);
    }
    sockaddr_in6 s = {};
    s.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, inner, &s.sin6_addr) != 1) return false;
    int p = port ? Str_ToInt(port) : default_port;
    if (p < 0 || p > 65535) return false;
    s.sin6_port = htons(static_cast<uint16_t>(p));
    FromSockaddr6(s, addr);
    return true;
}

bool Sock_RecvFrom6Peek(int socket, uint8_t* buffer, int size) {
    return recvfrom(socket, buffer, static_cast<size_t>(size), MSG_PEEK, nullptr, nullptr) >= 0;
}
#endif

bool LooksLikeAddress6(const char* text) {
    if (text[0] == '[') return true;
    const char* first = std::strchr(text, ':');
    return first && std::strchr(first + 1, ':');
}

sockaddr_in ToSockaddr(const NetAddress* a) {
    sockaddr_in s;
    std::memcpy(&s, a->bytes, sizeof s);
    return s;
}

void FromSockaddr(const sockaddr_in& s, NetAddress* a) {
    std::memset(a, 0, sizeof *a);
    std::memcpy(a->bytes, &s, sizeof s);
}

// Forward look-up of an IPv4 address, abandoned after LOOKUP_SECONDS. The
// resolver runs on its own thread; a look-up that is given up on finishes
// there and is thrown away.
struct Lookup {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    bool ok = false;
    uint32_t address = 0;         // network order
    char name[NET_NAMELEN] = {};  // reverse look-ups
};

// Blocks the caller until the thread reports or the time is up, and writes address only on
// success. The first address in the resolver's list is the one used.
bool ResolveName(const char* name, uint32_t* address) {
    auto job = std::make_shared<Lookup>();
    std::string text(name);
    // The name is captured as a std::string copy, since the caller's buffer may be gone by the
    // time an abandoned look-up finishes. The thread is detached because joining it would wait out
    // the slow resolver after all.
    std::thread([job, text] {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
        bool ok = getaddrinfo(text.c_str(), nullptr, &hints, &result) == 0 && result;
        uint32_t a = 0;
        if (ok) a = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        if (result) freeaddrinfo(result);
        // The lock is taken only after getaddrinfo has returned; holding it during the call would
        // keep the waiting side from waking at its time limit.
        std::lock_guard<std::mutex> g(job->lock);
        job->ok = ok;
        job->address = a;
        job->done = true;
        job->done_signal.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(job->lock);
    // The predicate covers a thread that finished before the wait began, whose signal would
    // otherwise be missed, as well as spurious wake-ups.
    job->done_signal.wait_for(g, std::chrono::duration<double>(LOOKUP_SECONDS), [&] { return job->done; });
    if (!job->done || !job->ok) return false;
    *address = job->address;
    return true;
}

// Works as ResolveName does, with the address as input. NI_NAMEREQD makes an address without a
// name a failure instead of returning it as digits, so the caller can choose its own fallback.
bool ReverseLookup(uint32_t address, char* name, int size) {
    auto job = std::make_shared<Lookup>();
    std::thread([job, address] {
        sockaddr_in s = {};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = address;
        char host[NI_MAXHOST];
        bool ok = getnameinfo(reinterpret_cast<sockaddr*>(&s), sizeof s, host, sizeof host, nullptr, 0,
                              NI_NAMEREQD) == 0;
        std::lock_guard<std::mutex> g(job->lock);
        job->ok = ok;
        if (ok) Str_CopyBounded(job->name, host, sizeof job->name);
        job->done = true;
        job->done_signal.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(job->lock);
    job->done_signal.wait_for(g, std::chrono::duration<double>(LOOKUP_SECONDS), [&] { return job->done; });
    if (!job->done || !job->ok) return false;
    Str_CopyBounded(name, job->name, size);
    return true;
}

void FormatAddress(uint32_t network_order, char* out, int size) {
    uint32_t a = ntohl(network_order);
    snprintf(out, static_cast<size_t>(size), "%d.%d.%d.%d", static_cast<int>((a >> 24) & 0xff),
             static_cast<int>((a >> 16) & 0xff), static_cast<int>((a >> 8) & 0xff), static_cast<int>(a & 0xff));
}

// Looks up this machine's own name once and keeps the result. A failure leaves the address at 0,
// so the next call tries again and can again take the full time limit. With a nonzero -ip address
// there is no look-up.
void GetLocalAddress() {
    if (udp.local_addr != INADDR_ANY) return;
    char machine[MACHINE_NAME];
    if (gethostname(machine, sizeof machine) != 0) return;
    machine[MACHINE_NAME - 1] = 0;
    uint32_t a;
    if (!ResolveName(machine, &a)) return;
    udp.local_addr = a;
    FormatAddress(a, udp.local_addr_text, sizeof udp.local_addr_text);
}

// Reads a dotted quad exactly ("a.b.c.d", each 0..255).
bool ParseDottedQuad(const char* text, uint32_t* network_order) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *network_order = a.s_addr;
    return true;
}

// Undoes one increment of UDP_Init and keeps the count from going below 0.
void StopStartup() {
    if (--winsock_initialized < 0) winsock_initialized = 0;
}

}  // namespace

const char* NET_BroadcastText() { return broadcast_text; }

// ============================================================================
// Start-up, shutdown, listening
// ============================================================================

bool UDP_NameFromMachine(const char* machine, char* out, int out_size) {
    bool address = true;
    for (const char* p = machine; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || *p == '.')) address = false;
    }
    if (address) return false;
    char cut[16];
    int n = 0;
    while (n < 15 && machine[n] && machine[n] != '.') {
        cut[n] = machine[n];
        ++n;
    }
    cut[n] = 0;
    Str_CopyBounded(out, cut, out_size);
    return true;
}

// Returns the control socket, or -1 when UDP cannot be used. Failures after the count is raised
// must go through StopStartup to take it back; -noudp returns before that point. A malformed -ip
// or broadcast address ends the program.
int UDP_Init() {
    // The socket library is always there; the IPX driver relies on this flag.
    if (COM_FindParam("-noudp")) return -1;
    ++winsock_initialized;

    char machine[MACHINE_NAME];
    // Sock_Startup has to come first, as gethostname belongs to Winsock on Windows and fails until
    // the library has started.
    if (!Sock_Startup() || gethostname(machine, sizeof machine) != 0) {
        if (PLAT_WINDOWS) Con_DevPrint("Winsock TCP/IP Initialization failed.\n");
        else Con_DevPrint("TCP/IP: the machine's name cannot be read (%s)\n", strerror(errno));
        StopStartup();
        return -1;
    }
    // gethostname need not terminate a name that was cut to fit the buffer.
    machine[MACHINE_NAME - 1] = 0;
    if (Str_Compare(hostname.string, "UNNAMED") == 0) {
        char name[16];
        if (UDP_NameFromMachine(machine, name, sizeof name)) Cvar_Set("hostname", name);
    }

    udp.local_addr = INADDR_ANY;
    // bind_addr has to be settled before the control socket is opened below, because
    // UDP_OpenSocket binds to it.
    udp.bind_addr = INADDR_ANY;
    udp.accept_socket = -1;
    udp.accept6_socket = -1;
    udp.ip6 = COM_FindParam("-ip6") != 0;
    udp.broadcast_socket = 0;
    if (int i = COM_FindParam("-ip")) {
        // COM_FindParam gives the position of the option, with 0 for absent; the address must be
        // the argument right after it.
        if (i + 1 >= param_count) Sys_FatalError("NET_Init: you must specify an IP address after -ip");
        uint32_t a;
        if (!ParseDottedQuad(param_values[i + 1], &a)) Sys_FatalError("%s is not a valid IP address", param_values[i + 1]);
        udp.local_addr = a;
        udp.bind_addr = a;
        Str_CopyBounded(udp.local_addr_text, param_values[i + 1], sizeof udp.local_addr_text);
    } else {
        Str_CopyBounded(udp.local_addr_text, "INADDR_ANY", sizeof udp.local_addr_text);
    }

    udp.control_socket = UDP_OpenSocket(0);
    if (udp.control_socket == -1) {
        if (PLAT_WINDOWS) Con_Print("WINS_Init: Unable to open control socket\n");
        else Con_Print("UDP: Unable to open the control socket (%s)\n", strerror(errno));
        StopStartup();
        return -1;
    }

    const char* env = getenv("VRENK_BROADCAST");
    Str_CopyBounded(broadcast_text, env && *env ? env : "255.255.255.255", sizeof broadcast_text);
    uint32_t b;
    if (!ParseDottedQuad(broadcast_text, &b)) Sys_FatalError("%s is not a valid IP address", broadcast_text);
    udp.broadcast_addr = {};
    udp.broadcast_addr.sin_family = AF_INET;
    udp.broadcast_addr.sin_addr.s_addr = b;
    udp.broadcast_addr.sin_port = htons(static_cast<uint16_t>(net_port));

    if (PLAT_WINDOWS) Con_Print("Winsock TCP/IP Initialized\n");
    else Con_Print("UDP/IP sockets initialized\n");
    tcpip_available = true;
    Str_CopyBounded(my_tcpip_address, udp.local_addr_text, NET_NAMELEN);
    return udp.control_socket;
}

// Listening stops first, which closes both accept sockets. UDP_CloseSocket also gives up the
// broadcast role if the control socket had it.
void UDP_Shutdown() {
    UDP_Listen(false);
    UDP_CloseSocket(udp.control_socket);
    udp.control_socket = -1;
    StopStartup();
    tcpip_available = false;
}

// Both directions can be repeated: a second call with true returns early, and one with false finds
// the sockets at -1. A port that cannot be bound is fatal here, as the server could not be
// reached.
void UDP_Listen(bool on) {
    if (on) {
        if (udp.accept_socket != -1) return;
        // Done before the socket opens so that my_tcpip_address shows the real address. If the
        // look-up fails, the text stays "INADDR_ANY".
        GetLocalAddress();
        Str_CopyBounded(my_tcpip_address, udp.local_addr_text, NET_NAMELEN);
        int s = UDP_OpenSocket(net_port);
        if (s == -1) Sys_FatalError("WINS_Listen: Unable to open accept socket\n");
        udp.accept_socket = s;
        if (udp.ip6) {
            udp.accept6_socket = OpenSocket6(net_port);
            if (udp.accept6_socket == -1) Sys_FatalError("Unable to bind to [::]:%d", net_port);
            Con_Print("UDP over IPv6 on [::]:%d\n", net_port);
        }
        return;
    }
    if (udp.accept6_socket != -1) Sock_Close(udp.accept6_socket);
    udp.accept6_socket = -1;
    if (udp.accept_socket == -1) return;
    UDP_CloseSocket(udp.accept_socket);
    udp.accept_socket = -1;
}

// ============================================================================
// Sockets
// ============================================================================

// A socket on `port` (0 = any), bound to the -ip address or else to every
// local address: a socket bound to one unicast address would not receive the
// searches' broadcasts, and the looked-up address only names this machine in
// replies. A port that cannot be bound ends the program for
// a named port (the accept socket: a configuration fault) and only fails for an
// ephemeral one, so that a flood of connect requests cannot end the server.
int UDP_OpenSocket(int port) {
    int s = Sock_Open();
    if (s == -1) return -1;
    if (!Sock_SetNonBlocking(s)) {
        Sock_Close(s);
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = udp.bind_addr;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    Sock_Close(s);
    if (port == 0) return -1;
    NetAddress na;
    FromSockaddr(a, &na);
    Sys_FatalError("Unable to bind to %s", UDP_AddrToString(&na));
}

int UDP_CloseSocket(int socket) {
    // Releases the broadcast role along with the socket; otherwise the next socket to broadcast
    // would hit the fatal error in UDP_Broadcast.
    if (socket == udp.broadcast_socket) udp.broadcast_socket = 0;
    if (socket < 0) return 0;
    return Sock_Close(socket);
}

// A connection's socket takes its peer's family before its port is announced.
int UDP_Connect(int socket, NetAddress* addr) {
    MatchFamily(socket, Family(addr));
    return 0;
}

int UDP_AcceptSocket() { return udp.accept_socket; }

// Returns the accept socket that has a datagram waiting, or -1. The peek leaves the datagram
// queued, so the caller still has to read it from the returned socket. IPv4 is asked first, and
// IPv6 only when nothing is waiting there.
int UDP_CheckNewConnections() {
    if (udp.accept_socket == -1) return -1;
    uint8_t peek[ACCEPT_PEEK];
    sockaddr_in from;
    int n = Sock_RecvFrom(udp.accept_socket, peek, sizeof peek, true, &from);
    // An empty datagram gives 0 and counts as waiting too; it has to be read to leave the queue.
    if (n >= 0) return udp.accept_socket;
    if (udp.accept6_socket != -1 && Sock_RecvFrom6Peek(udp.accept6_socket, peek, sizeof peek)) return udp.accept6_socket;
    return -1;
}

// Returns the datagram's length, 0 when there is nothing now, or -1 on a real failure. addr is
// written only when a datagram was received.
int UDP_Read(int socket, uint8_t* buffer, int size, NetAddress* addr) {
#ifdef _WIN32
    sockaddr_in from = {};
    int n = Sock_RecvFrom(socket, buffer, size, false, &from);
#else
    // sockaddr_storage has room for either family, so the one function serves the IPv4 and IPv6
    // sockets, and the family the kernel filled in decides the conversion.
    sockaddr_storage from = {};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(socket, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
#endif
    if (n < 0) {
        if (Sock_ReadFailureIsTransient()) return 0;
        return -1;
    }
#ifdef _WIN32
    FromSockaddr(from, addr);
#else
    std::memset(addr, 0, sizeof *addr);
    if (from.ss_family == AF_INET6) FromSockaddr6(*reinterpret_cast<sockaddr_in6*>(&from), addr);
    else FromSockaddr(*reinterpret_cast<sockaddr_in*>(&from), addr);
#endif
    ++net_datagrams_received;
    net_bytes_received += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

// Returns the bytes sent, 0 when the system cannot take the datagram now, or -1 on a real failure.
// Nothing is queued here, so after a 0 the datagram is gone unless the caller sends it again.
int UDP_Write(int socket, const uint8_t* buffer, int length, const NetAddress* addr) {
#ifdef _WIN32
    sockaddr_in to = ToSockaddr(addr);
    int n = Sock_SendTo(socket, buffer, length, &to);
#else
    ssize_t n;
    if (Family(addr) == AF_INET6) {
        // Has to come before the send, as a socket of one family cannot send to an address of the
        // other. When the families already agree, it costs one getsockname call.
        MatchFamily(socket, AF_INET6);
        sockaddr_in6 to6 = ToSockaddr6(addr);
        n = sendto(socket, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
    } else {
        MatchFamily(socket, AF_INET);
        sockaddr_in to = ToSockaddr(addr);
        n = sendto(socket, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
#endif
    if (n < 0) {
        if (Sock_WriteFailureIsTransient()) return 0;
        return -1;
    }
    ++net_datagrams_sent;
    net_bytes_sent += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

// One socket at a time holds the broadcast role. The first call claims it and sets SO_BROADCAST,
// without which the system refuses the send; a different socket ends the program unless the holder
// was closed through UDP_CloseSocket.
int UDP_Broadcast(int socket, const uint8_t* buffer, int length) {
    if (socket != udp.broadcast_socket) {
        if (udp.broadcast_socket != 0) Sys_FatalError("Attempted to use multiple broadcasts sockets\n");
        GetLocalAddress();
        if (!Sock_SetBroadcast(socket)) {
            Con_Print("Unable to make socket broadcast capable\n");
            return -1;
        }
        udp.broadcast_socket = socket;
    }
    // Searches go to the port set now (`port`, the menus' LAN page), not only the one of the start.
    udp.broadcast_addr.sin_port = htons(static_cast<uint16_t>(net_port));
    NetAddress b;
    FromSockaddr(udp.broadcast_addr, &b);
    return UDP_Write(socket, buffer, length, &b);
}

// ============================================================================
// Addresses
// ============================================================================

const char* UDP_AddrToString(const NetAddress* addr) {
    static char text[NET_NAMELEN];
    if (Family(addr) == AF_INET6) {
        sockaddr_in6 s6 = ToSockaddr6(addr);
        char inner[INET6_ADDRSTRLEN] = "";
#ifndef _WIN32
        inet_ntop(AF_INET6, &s6.sin6_addr, inner, sizeof inner);
#endif
        snprintf(text, sizeof text, "[%s]:%d", inner, static_cast<int>(ntohs(s6.sin6_port)));
        return text;
    }
    sockaddr_in s = ToSockaddr(addr);
    uint32_t a = ntohl(s.sin_addr.s_addr);
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>((a >> 24) & 0xff),
             static_cast<int>((a >> 16) & 0xff), static_cast<int>((a >> 8) & 0xff), static_cast<int>(a & 0xff),
             static_cast<int>(ntohs(s.sin_port)));
    return text;
}

int UDP_StringToAddr(const char* text, NetAddress* addr) {
    if (text[0] == '[') return ParseAddress6(text, 0, addr) ? 0 : -1;
    int b[4] = {};
    int port = 0;
    sscanf(text, "%d.%d.%d.%d:%d", &b[0], &b[1], &b[2], &b[3], &port);
    uint32_t a = (static_cast<uint32_t>(b[0] & 0xff) << 24) | (static_cast<uint32_t>(b[1] & 0xff) << 16) |
                 (static_cast<uint32_t>(b[2] & 0xff) << 8) | static_cast<uint32_t>(b[3] & 0xff);
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a);
    s.sin_port = htons(static_cast<uint16_t>(port));
    FromSockaddr(s, addr);
    return 0;
}

// Gives the address others should use to reach the socket, which for IPv4 can differ from what the
// system reports.
int UDP_GetSocketAddr(int socket, NetAddress* addr) {
    if (SocketFamily(socket) == AF_INET6) {
        sockaddr_in6 s6 = {};
        SockLength len6 = sizeof s6;
        getsockname(socket, reinterpret_cast<sockaddr*>(&s6), &len6);
        FromSockaddr6(s6, addr);
        return 0;
    }
    sockaddr_in s = {};
    SockLength len = sizeof s;
    std::memset(addr, 0, sizeof *addr);
    getsockname(socket, reinterpret_cast<sockaddr*>(&s), &len);
    if (s.sin_addr.s_addr == 0 || s.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) s.sin_addr.s_addr = udp.local_addr;
    FromSockaddr(s, addr);
    return 0;
}

// name must have room for NET_NAMELEN characters. An IPv4 address may wait for the reverse look-up
// up to its time limit, and then falls back to the numeric text; an IPv6 address goes straight to
// that text.
int UDP_GetNameFromAddr(const NetAddress* addr, char* name) {
    if (Family(addr) == AF_INET6) {
        Str_CopyBounded(name, UDP_AddrToString(addr), NET_NAMELEN);
        return 0;
    }
    sockaddr_in s = ToSockaddr(addr);
    if (ReverseLookup(s.sin_addr.s_addr, name, NET_NAMELEN)) return 0;
    Str_CopyBounded(name, UDP_AddrToString(addr), NET_NAMELEN);
    return 0;
}

int UDP_PartialAddr(const char* text, uint32_t local_host_order, int default_port, NetAddress* addr) {
    const char* p = text;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t parsed = 0;
    bool first = true;
    // The text is read as if a dot stood in front of it.
    while (first || *p == '.') {
        // Steps over the dot between parts, and over one at the very start, so ".7" reads the same
        // as "7".
        if (!first || *p == '.') ++p;
        first = false;
        int num = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            num = num * 10 + (*p++ - '0');
            // The digit limit also keeps num far from overflow, however long the run of digits is.
            if (++digits > 3) return -1;
        }
        if (*p != '.' && *p != ':' && *p != 0) return -1;
        if (num > 255) return -1;
        // Each part read gives up one more byte of the local address. After "1.7" the mask is
        // 0xFFFF0000 and parsed is 0x0107.
        mask <<= 8;
        parsed = (parsed << 8) + static_cast<uint32_t>(num);
    }
    int port = default_port;
    if (*p == ':') port = Str_ToInt(p + 1);
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    s.sin_port = htons(static_cast<uint16_t>(port));
    s.sin_addr.s_addr = htonl((local_host_order & mask) | parsed);
    FromSockaddr(s, addr);
    return 0;
}

int UDP_GetAddrFromName(const char* name, NetAddress* addr) {
    if (LooksLikeAddress6(name)) return ParseAddress6(name, net_port, addr) ? 0 : -1;
    // Text that starts with a digit is read as an address and never looked up as a name. The
    // missing parts come from udp.local_addr, so they are zero until that address is known.
    if (name[0] >= '0' && name[0] <= '9') return UDP_PartialAddr(name, ntohl(udp.local_addr), net_port, addr);
    uint32_t a;
    if (!ResolveName(name, &a)) return -1;
    sockaddr_in s = {};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = a;
    s.sin_port = htons(static_cast<uint16_t>(net_port));
    FromSockaddr(s, addr);
    return 0;
}

// Returns 0 for the same address and port, 1 for the same address with another port, and -1 for
// different addresses or families. The sign is not an ordering, so the result cannot be used for
// sorting.
int UDP_AddrCompare(const NetAddress* a, const NetAddress* b) {
    if (Family(a) != Family(b)) return -1;
    if (Family(a) == AF_INET6) {
        sockaddr_in6 x6 = ToSockaddr6(a);
        sockaddr_in6 y6 = ToSockaddr6(b);
        if (std::memcmp(&x6.sin6_addr, &y6.sin6_addr, sizeof x6.sin6_addr) != 0) return -1;
        return x6.sin6_port != y6.sin6_port ? 1 : 0;
    }
    sockaddr_in x = ToSockaddr(a);
    sockaddr_in y = ToSockaddr(b);
    if (x.sin_family != y.sin_family) return -1;
    if (x.sin_addr.s_addr != y.sin_addr.s_addr) return -1;
    if (x.sin_port != y.sin_port) return 1;
    return 0;
}

int UDP_GetSocketPort(const NetAddress* addr) {
    if (Family(addr) == AF_INET6) return ntohs(ToSockaddr6(addr).sin6_port);
    return ntohs(ToSockaddr(addr).sin_port);
}

// Changes a local copy and writes it back, because the bytes in NetAddress are reached only
// through copies. The host part keeps its value.
int UDP_SetSocketPort(NetAddress* addr, int port) {
    if (Family(addr) == AF_INET6) {
        sockaddr_in6 s6 = ToSockaddr6(addr);
        s6.sin6_port = htons(static_cast<uint16_t>(port));
        FromSockaddr6(s6, addr);
        return 0;
    }
    sockaddr_in s = ToSockaddr(addr);
    s.sin_port = htons(static_cast<uint16_t>(port));
    FromSockaddr(s, addr);
    return 0;
}
