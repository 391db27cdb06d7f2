// The IPX driver: the datagram driver's second packet service, with IPX
// addressing (network, node, socket number), an 18-slot socket table and a
// 4-byte sequence prefix on every packet. The system has no IPX sockets, so
// the frames travel in UDP datagrams on loopback: each process is one node,
// IPX socket number P is UDP port (P + 0x1000) & 0xFFFF, and a small frame
// header carries the destination node and the source network and node.
#include "net/net_local.h"

#include "console/console.h"
#include "platform/platform.h"
#include "sys/sys.h"

#include "net/net_sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int IPX_SOCKETS = 18;
// Goes into the first byte of every address record MakeAddr builds; IPX_AddrCompare refuses a pair
// whose family bytes differ.
constexpr int IPX_FAMILY = 6;
constexpr int IPX_PORT_OFFSET = 0x1000;  // IPX socket P travels on UDP port P + 0x1000
constexpr int FRAME_HEADER = 16;         // destination node, source network, source node
constexpr int SEQUENCE_PREFIX = 4;

// Address record: family (2 bytes), network (4), node (6), socket number (2,
// network order), 2 zero bytes.
constexpr int ADDR_FAMILY = 0;
constexpr int ADDR_NETWORK = 2;
constexpr int ADDR_NODE = 6;
constexpr int ADDR_PORT = 12;

// The driver hands out the slot index as its socket number, not the system descriptor, so entry
// points check a slot with ValidSlot before they use fd. Reopening a slot starts its sequence
// again at 0.
struct IpxSocket {
    int fd;             // system socket, -1 while the slot is free
    uint32_t sequence;  // prefix of the next packet sent
};

struct IpxState {
    IpxSocket sockets[IPX_SOCKETS];
    int control_socket;  // slot
    int accept_socket;   // slot, -1 while not listening
    NetAddress broadcast_addr;
    uint8_t node[6];     // this process's node number
    // Scratch space shared by IPX_Read and IPX_Write, sized for the largest frame. Each call
    // overwrites the previous contents, so no pointer into it may be kept between calls.
    uint8_t frame[FRAME_HEADER + SEQUENCE_PREFIX + NET_HEADERSIZE + NET_MAXDATAGRAM];
};

IpxState ipx;

// The mask makes the shift wrap, so UnmapPort undoes it exactly for every 16-bit number: 26000
// becomes 30096, and 0xF800 becomes 0x0800, which unmaps to 0xF800 again.
int MapPort(int ipx_port) { return (ipx_port + IPX_PORT_OFFSET) & 0xFFFF; }
int UnmapPort(int udp_port) { return (udp_port - IPX_PORT_OFFSET) & 0xFFFF; }

// The high byte comes first whatever the machine's byte order: bytes 0x65 0x90 read as 26000.
int PortOf(const NetAddress* a) { return (a->bytes[ADDR_PORT] << 8) | a->bytes[ADDR_PORT + 1]; }

void SetPort(NetAddress* a, int port) {
    a->bytes[ADDR_PORT] = static_cast<uint8_t>((port >> 8) & 0xFF);
    a->bytes[ADDR_PORT + 1] = static_cast<uint8_t>(port & 0xFF);
}

// Clears the whole record first, so the second family byte, which IPX_AddrCompare also checks, and
// the trailing bytes are zero.
void MakeAddr(NetAddress* a, const uint8_t* network, const uint8_t* node, int port) {
    std::memset(a, 0, sizeof *a);
    a->bytes[ADDR_FAMILY] = IPX_FAMILY;
    std::memcpy(a->bytes + ADDR_NETWORK, network, 4);
    std::memcpy(a->bytes + ADDR_NODE, node, 6);
    SetPort(a, port);
}

// Returns 0 to 15, or -1 for any other character, including the terminating zero.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes the node number from the environment when it is exactly 12 hex digits, otherwise derives
// it from the process id. Two processes need different nodes to tell their frames apart, because
// IPX_Read filters on this value.
void ChooseNode() {
    const char* env = getenv("VRENK_IPX_NODE");
    if (env && std::strlen(env) == 12) {
        bool ok = true;
        uint8_t node[6];
        for (int i = 0; i < 6 && ok; ++i) {
            int hi = HexValue(env[2 * i]);
            int lo = HexValue(env[2 * i + 1]);
            if (hi < 0 || lo < 0) ok = false;
            node[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        // ipx.node is written only after all six bytes have parsed, so a bad digit falls through
        // to the process id with nothing half set.
        if (ok) {
            std::memcpy(ipx.node, node, 6);
            return;
        }
    }
    // The id fills the last four bytes, high byte first: process 4660 (0x1234) gets node
    // 000000001234.
    uint32_t pid = static_cast<uint32_t>(Sock_ProcessId());
    ipx.node[0] = ipx.node[1] = 0;
    ipx.node[2] = static_cast<uint8_t>(pid >> 24);
    ipx.node[3] = static_cast<uint8_t>(pid >> 16);
    ipx.node[4] = static_cast<uint8_t>(pid >> 8);
    ipx.node[5] = static_cast<uint8_t>(pid);
}

bool ValidSlot(int slot) { return slot >= 0 && slot < IPX_SOCKETS && ipx.sockets[slot].fd != -1; }

}  // namespace

// ============================================================================
// Start-up, shutdown, listening
// ============================================================================

int IPX_Init() {
    if (COM_FindParam("-noipx")) return -1;
    ++winsock_initialized;
    // Free slots must hold -1 before the first open. Zeroed slots would hold descriptor 0, which
    // ValidSlot and the search in IPX_OpenSocket both take for an open socket.
    for (IpxSocket& s : ipx.sockets) s = {-1, 0};
    ipx.accept_socket = -1;
    ChooseNode();

    char machine[256];
    if (Sock_Startup() && gethostname(machine, sizeof machine) == 0) {
        machine[sizeof machine - 1] = 0;
        char name[16];
        // Only the placeholder name is replaced, so a host name that has already been set is kept.
        if (Str_Compare(hostname.string, "UNNAMED") == 0 && UDP_NameFromMachine(machine, name, sizeof name)) {
            Cvar_Set("hostname", name);
        }
    }

    // Number 0 asks for an ephemeral port, so a failed bind makes this driver unavailable instead
    // of ending the program.
    ipx.control_socket = IPX_OpenSocket(0);
    if (ipx.control_socket == -1) {
        Con_Print("WIPX_Init: Unable to open control socket\n");
        // Takes back the increment made above, since the count is shared with the UDP driver and a
        // failed start must not leave it raised.
        if (--winsock_initialized < 0) winsock_initialized = 0;
        return -1;
    }
    const uint8_t zero_network[4] = {0, 0, 0, 0};
    const uint8_t all_nodes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MakeAddr(&ipx.broadcast_addr, zero_network, all_nodes, net_port);

    NetAddress own;
    IPX_GetSocketAddr(ipx.control_socket, &own);
    Str_CopyBounded(my_ipx_address, IPX_AddrToString(&own), NET_NAMELEN);
    // Cuts at the last colon, which removes the port and keeps the colon between network and node:
    // "00000000:000000001234:5000" becomes "00000000:000000001234".
    if (char* colon = Str_FindLast(my_ipx_address, ':')) *colon = 0;
    if (PLAT_WINDOWS) Con_Print("Winsock IPX Initialized\n");
    else Con_Print("IPX sockets initialized\n");
    ipx_available = true;
    return ipx.control_socket;
}

// Listening stops first so that the accept slot is closed as well as the control slot.
void IPX_Shutdown() {
    IPX_Listen(false);
    IPX_CloseSocket(ipx.control_socket);
    if (--winsock_initialized < 0) winsock_initialized = 0;
    ipx_available = false;
}

// Repeating the current state does nothing. An accept socket that is already open therefore keeps
// its old number after net_port changes; it has to be turned off and on again to move.
void IPX_Listen(bool on) {
    if (on) {
        if (ipx.accept_socket != -1) return;
        ipx.accept_socket = IPX_OpenSocket(net_port);
        if (ipx.accept_socket == -1) Sys_FatalError("WIPX_Listen: Unable to open accept socket\n");
        return;
    }
    if (ipx.accept_socket == -1) return;
    IPX_CloseSocket(ipx.accept_socket);
    ipx.accept_socket = -1;
}

// ============================================================================
// Sockets
// ============================================================================

// A bind failure on a named socket number ends the program (a configuration
// fault); on an ephemeral one it only fails, as for UDP.
int IPX_OpenSocket(int port) {
    // The lowest free slot is found before a system socket is opened, so a full table returns -1
    // with nothing to clean up.
    int slot = 0;
    while (slot < IPX_SOCKETS && ipx.sockets[slot].fd != -1) ++slot;
    if (slot == IPX_SOCKETS) return -1;
    int fd = Sock_Open();
    if (fd == -1) return -1;
    if (!Sock_SetNonBlocking(fd) || !Sock_SetBroadcast(fd)) {
        Sock_Close(fd);
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // 0 is passed through unmapped, because the system reads it as a request for any free port.
    a.sin_port = htons(static_cast<uint16_t>(port ? MapPort(port) : 0));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Sock_Close(fd);
        if (port == 0) return -1;
        Sys_FatalError(PLAT_WINDOWS ? "Winsock IPX bind failed\n" : "IPX socket bind failed\n");
    }
    ipx.sockets[slot] = {fd, 0};
    return slot;
}

int IPX_CloseSocket(int slot) {
    if (!ValidSlot(slot)) return -1;
    Sock_Close(ipx.sockets[slot].fd);
    ipx.sockets[slot] = {-1, 0};
    return 0;
}

// Datagrams need no connection set-up; the destination goes with each IPX_Write.
int IPX_Connect(int, NetAddress*) { return 0; }

// A failed byte count reads as no packet waiting.
int IPX_CheckNewConnections() {
    // Returns the accept slot itself when bytes are waiting, and leaves the packet there for a
    // later IPX_Read.
    if (ipx.accept_socket == -1) return -1;
    int waiting = 0;
    if (!Sock_BytesWaiting(ipx.sockets[ipx.accept_socket].fd, &waiting)) return -1;
    return waiting > 0 ? ipx.accept_socket : -1;
}

// Returns the payload length, 0 when nothing is waiting, or -1 on a bad slot or a lasting failure.
// The sequence prefix is skipped without being checked, so lost or reordered packets are left to
// the caller.
int IPX_Read(int slot, uint8_t* buffer, int size, NetAddress* addr) {
    if (!ValidSlot(slot)) return -1;
    // Keeps the receive below within ipx.frame, whatever size the caller passes.
    if (size > NET_HEADERSIZE + NET_MAXDATAGRAM) size = NET_HEADERSIZE + NET_MAXDATAGRAM;
    static const uint8_t all_nodes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (;;) {
        sockaddr_in from = {};
        int n = Sock_RecvFrom(ipx.sockets[slot].fd, ipx.frame, FRAME_HEADER + SEQUENCE_PREFIX + size, false, &from);
        if (n < 0) {
            if (Sock_ReadFailureIsTransient()) return 0;
            return -1;
        }
        // Frames come only from this machine, addressed to this node or to all.
        if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
        // Frames that are foreign, too short or meant for another node are dropped with continue,
        // so that they do not hide a good packet queued behind them.
        if (n < FRAME_HEADER) continue;
        if (std::memcmp(ipx.frame, ipx.node, 6) != 0 && std::memcmp(ipx.frame, all_nodes, 6) != 0) continue;
        // Network and node come from the frame header, the socket number from the UDP source port,
        // so a reply to this address reaches the socket that sent the frame.
        MakeAddr(addr, ipx.frame + 6, ipx.frame + 10, UnmapPort(ntohs(from.sin_port)));
        int length = static_cast<int>(n) - FRAME_HEADER;
        if (length < SEQUENCE_PREFIX) return 0;
        // A 30-byte datagram has 16 bytes of frame header and 4 of sequence, which leaves 10 for
        // the caller.
        length -= SEQUENCE_PREFIX;
        std::memcpy(buffer, ipx.frame + FRAME_HEADER + SEQUENCE_PREFIX, static_cast<size_t>(length));
        return length;
    }
}

// Builds the frame as destination node at 0, source network at 6, source node at 10, sequence at
// 16 and payload at 20. Success returns the payload length without those 20 bytes; a transient
// failure returns 0.
int IPX_Write(int slot, const uint8_t* buffer, int length, const NetAddress* addr) {
    if (!ValidSlot(slot)) return -1;
    if (length < 0 || length > NET_HEADERSIZE + NET_MAXDATAGRAM) return -1;
    static const uint8_t all_nodes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t zero_network[4] = {0, 0, 0, 0};
    uint8_t* f = ipx.frame;
    std::memcpy(f, addr->bytes + ADDR_NODE, 6);
    std::memcpy(f + 6, zero_network, 4);
    std::memcpy(f + 10, ipx.node, 6);
    // The number is used up even if the send fails.
    uint32_t seq = ipx.sockets[slot].sequence++;
    std::memcpy(f + FRAME_HEADER, &seq, SEQUENCE_PREFIX);
    std::memcpy(f + FRAME_HEADER + SEQUENCE_PREFIX, buffer, static_cast<size_t>(length));

    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(MapPort(PortOf(addr))));
    bool broadcast = std::memcmp(addr->bytes + ADDR_NODE, all_nodes, 6) == 0;
    to.sin_addr.s_addr = htonl(broadcast ? 0x7FFFFFFFu : INADDR_LOOPBACK);  // 127.255.255.255 or 127.0.0.1
    int n = Sock_SendTo(ipx.sockets[slot].fd, f, FRAME_HEADER + SEQUENCE_PREFIX + length, &to);
    if (n < 0) {
        if (Sock_WriteFailureIsTransient()) return 0;
        return -1;
    }
    return length;
}

int IPX_Broadcast(int slot, const uint8_t* buffer, int length) {
    // Searches go to the port set now (`port`, `+port`, the menus' LAN page), as on UDP.
    NetAddress b = ipx.broadcast_addr;
    // Changes a local copy, so the stored broadcast address keeps the port it was given at
    // start-up.
    SetPort(&b, net_port);
    return IPX_Write(slot, buffer, length, &b);
}

// ============================================================================
// Addresses
// ============================================================================

const char* IPX_AddrToString(const NetAddress* addr) {
    // One static buffer serves every call, so a caller that keeps the text must copy it before the
    // next call. The longest form is 8 + 1 + 12 + 1 + 5 = 27 characters plus the terminator.
    static char text[NET_NAMELEN];
    const uint8_t* n = addr->bytes + ADDR_NETWORK;
    const uint8_t* d = addr->bytes + ADDR_NODE;
    snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%u", n[0], n[1], n[2], n[3], d[0], d[1],
             d[2], d[3], d[4], d[5], static_cast<unsigned>(PortOf(addr)));
    return text;
}

// Reads by fixed position: network digits at 0 to 7, node digits at 9 to 20, port from 22. The
// separators are not looked at here; IPX_GetAddrFromName checks them first. On failure addr is
// left untouched.
int IPX_StringToAddr(const char* text, NetAddress* addr) {
    if (Str_Length(text) < 22) return -1;
    uint8_t network[4];
    uint8_t node[6];
    for (int i = 0; i < 4; ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        network[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    for (int i = 0; i < 6; ++i) {
        int hi = HexValue(text[9 + 2 * i]);
        int lo = HexValue(text[9 + 2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        node[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    MakeAddr(addr, network, node, Str_ToInt(text + 22) & 0xFFFF);
    return 0;
}

// Always returns 0: an invalid slot or a failed query yields this node's address with port 0.
int IPX_GetSocketAddr(int slot, NetAddress* addr) {
    static const uint8_t zero_network[4] = {0, 0, 0, 0};
    int port = 0;
    if (ValidSlot(slot)) {
        sockaddr_in s = {};
        SockLength len = sizeof s;
        if (getsockname(ipx.sockets[slot].fd, reinterpret_cast<sockaddr*>(&s), &len) == 0) {
            port = UnmapPort(ntohs(s.sin_port));
        }
    }
    MakeAddr(addr, zero_network, ipx.node, port);
    return 0;
}

int IPX_GetNameFromAddr(const NetAddress* addr, char* name) {
    Str_CopyBounded(name, IPX_AddrToString(addr), NET_NAMELEN);
    return 0;
}

// The length picks the form: 12 is a node alone, 21 is network:node, and 22 to 27 is the full text
// with a port of up to five digits. The shorter forms are completed with network zero or net_port,
// so all three go through one parser.
int IPX_GetAddrFromName(const char* name, NetAddress* addr) {
    int n = Str_Length(name);
    char text[NET_NAMELEN];
    if (n == 12) {
        snprintf(text, sizeof text, "00000000:%s:%u", name, static_cast<unsigned>(net_port));
    } else if (n == 21) {
        snprintf(text, sizeof text, "%s:%u", name, static_cast<unsigned>(net_port));
    } else if (n >= 22 && n <= 27) {
        Str_CopyBounded(text, name, sizeof text);
    } else {
        return -1;
    }
    // Colons must stand where the text form puts them.
    if (text[8] != ':' || text[21] != ':') return -1;
    return IPX_StringToAddr(text, addr);
}

// Returns 0 for a full match, 1 when only the socket number differs, and -1 for a different peer.
// Callers can thus recognise the same node sending from another socket.
int IPX_AddrCompare(const NetAddress* a, const NetAddress* b) {
    if (a->bytes[ADDR_FAMILY] != b->bytes[ADDR_FAMILY] || a->bytes[ADDR_FAMILY + 1] != b->bytes[ADDR_FAMILY + 1]) {
        return -1;
    }
    if (a->bytes[ADDR_NETWORK] && b->bytes[ADDR_NETWORK] &&
        std::memcmp(a->bytes + ADDR_NETWORK, b->bytes + ADDR_NETWORK, 4) != 0) {
        return -1;
    }
    if (std::memcmp(a->bytes + ADDR_NODE, b->bytes + ADDR_NODE, 6) != 0) return -1;
    if (PortOf(a) != PortOf(b)) return 1;
    return 0;
}

int IPX_GetSocketPort(const NetAddress* addr) { return PortOf(addr); }

int IPX_SetSocketPort(NetAddress* addr, int port) {
    SetPort(addr, port);
    return 0;
}
