// An in-memory LAN driver for the fuzz targets: packets handed to it are read
// back by the datagram driver as if they had arrived on a socket, and what the
// driver writes is checked for size and dropped. Addresses use the UDP form;
// names are never looked up.
#pragma once

#include "net/net_local.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstring>
#include <deque>
#include <vector>

namespace fake_lan {

inline std::deque<std::vector<uint8_t>>& Queue() {
    static std::deque<std::vector<uint8_t>> q;
    return q;
}
inline int& WaitingSocket() {  // the socket the queued packets arrive on
    static int s = -1;
    return s;
}
constexpr int kAcceptSocket = 100;
constexpr int kControlSocket = 101;

inline void PeerAddress(NetAddress* a) { UDP_StringToAddr("10.1.2.3:27001", a); }

inline int Init() { return kControlSocket; }
inline void Shutdown() {}
inline void Listen(bool) {}
inline int OpenSocket(int) {
    static int next = 200;
    return next++;
}
inline int CloseSocket(int) { return 0; }
inline int Connect(int, NetAddress*) { return 0; }
inline int CheckNewConnections() {
    return !Queue().empty() && WaitingSocket() == kAcceptSocket ? kAcceptSocket : -1;
}
inline int Read(int socket, uint8_t* buffer, int size, NetAddress* addr) {
    if (Queue().empty() || socket != WaitingSocket()) return 0;
    std::vector<uint8_t> p = std::move(Queue().front());
    Queue().pop_front();
    int n = static_cast<int>(p.size()) < size ? static_cast<int>(p.size()) : size;
    if (n > 0) std::memcpy(buffer, p.data(), static_cast<size_t>(n));
    PeerAddress(addr);
    return n;
}
inline int Write(int, const uint8_t* buffer, int length, const NetAddress*) {
    if (length < 0 || length > NET_HEADERSIZE + NET_MAXDATAGRAM) __builtin_trap();
    volatile uint8_t sink = length ? buffer[length - 1] : 0;  // the bytes must be readable
    (void)sink;
    return length;
}
inline int Broadcast(int socket, const uint8_t* buffer, int length) { return Write(socket, buffer, length, nullptr); }
inline int GetSocketAddr(int socket, NetAddress* a) {
    UDP_StringToAddr("10.9.9.9:26000", a);
    UDP_SetSocketPort(a, socket);
    return 0;
}
inline int GetNameFromAddr(const NetAddress* a, char* name) {
    Str_CopyBounded(name, UDP_AddrToString(a), NET_NAMELEN);
    return 0;
}
inline int GetAddrFromName(const char* name, NetAddress* a) {
    if (name[0] < '0' || name[0] > '9') return -1;
    return UDP_PartialAddr(name, 0x0A010203u, 26000, a);
}

// Starts the engine core and the network once, with the fake driver in place
// of the UDP driver and the datagram driver listening.
inline void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    TestEngineOptions options;
    options.args = {"-nolan", "-listen", "4"};
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    Host_InitLocal();
    NET_Init();
    LanDriver& lan = lan_drivers[LAN_DRIVER_UDP];
    lan = {"fake", true, kControlSocket, Init, Shutdown, Listen, OpenSocket, CloseSocket, Connect,
           CheckNewConnections, Read, Write, Broadcast, UDP_AddrToString, UDP_StringToAddr, GetSocketAddr,
           GetNameFromAddr, GetAddrFromName, UDP_AddrCompare, UDP_GetSocketPort, UDP_SetSocketPort};
    lan_drivers[LAN_DRIVER_IPX].initialized = false;
    net_drivers[NET_DRIVER_DATAGRAM].initialized = true;
    listening = true;
    net_hooks.map_name = [] { return "e1m1"; };
    net_hooks.player_info = [](int index, NetPlayerInfo* info) {
        if (index != 0) return false;
        info->name = "fuzz";
        info->colors = 0;
        info->frags = 1;
        info->connection = nullptr;
        return true;
    };
}

// Splits fuzz input into packets: each is a 16-bit little-endian length and
// that many bytes (shorter at the end of the input).
inline std::vector<std::vector<uint8_t>> Packets(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos + 2 <= size && out.size() < 64) {
        size_t n = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        if (n > size - pos) n = size - pos;
        out.emplace_back(data + pos, data + pos + n);
        pos += n;
    }
    return out;
}

}  // namespace fake_lan
