// Private to the network: the driver tables (loopback and datagram; the LAN
// drivers under the datagram driver) and the entry points of each driver.
#pragma once

#include "net/net.h"

struct Cvar;

// ============================================================================
// Net drivers (loopback, datagram)
// ============================================================================

struct NetDriver {
    const char* name;
    bool initialized;
    int (*init)();
    void (*listen)(bool on);
    void (*search_hosts)(bool send);
    vsocket* (*connect)(const char* host);
    vsocket* (*accept_new)();
    int (*get_message)(vsocket* s);
    int (*send_message)(vsocket* s, const SizeBuffer* data);
    int (*send_unreliable)(vsocket* s, const SizeBuffer* data);
    bool (*can_send)(vsocket* s);
    bool (*can_send_unreliable)(vsocket* s);
    void (*close)(vsocket* s);
    void (*shutdown)();
    int control_sock;
};

constexpr int NET_DRIVER_COUNT = 2;
constexpr int NET_DRIVER_LOOPBACK = 0;
constexpr int NET_DRIVER_DATAGRAM = 1;
extern NetDriver net_drivers[NET_DRIVER_COUNT];

// ============================================================================
// LAN drivers (UDP, IPX)
// ============================================================================

struct LanDriver {
    const char* name;
    bool initialized;
    int control_sock;
    int (*init)();
    void (*shutdown)();
    void (*listen)(bool on);
    int (*open_socket)(int port);
    int (*close_socket)(int socket);
    int (*connect)(int socket, NetAddress* addr);
    int (*check_new_connections)();
    int (*read)(int socket, uint8_t* buffer, int size, NetAddress* addr);
    int (*write)(int socket, const uint8_t* buffer, int length, const NetAddress* addr);
    int (*broadcast)(int socket, const uint8_t* buffer, int length);
    const char* (*addr_to_string)(const NetAddress* addr);
    int (*string_to_addr)(const char* text, NetAddress* addr);
    int (*get_socket_addr)(int socket, NetAddress* addr);
    int (*get_name_from_addr)(const NetAddress* addr, char* name);  // NET_NAMELEN bytes
    int (*get_addr_from_name)(const char* name, NetAddress* addr);
    int (*addr_compare)(const NetAddress* a, const NetAddress* b);
    int (*get_socket_port)(const NetAddress* addr);
    int (*set_socket_port)(NetAddress* addr, int port);
};

constexpr int LAN_DRIVER_COUNT = 2;
constexpr int LAN_DRIVER_UDP = 0;
constexpr int LAN_DRIVER_IPX = 1;
extern LanDriver lan_drivers[LAN_DRIVER_COUNT];

// Heads of the pool's lists, for the drivers and net_stats.
vsocket* NET_ActiveSockets();
vsocket* NET_FreeSockets();

// The socket-library start-up count shared by the UDP and IPX drivers.
extern int winsock_initialized;

extern Cvar net_messagetimeout;
extern Cvar hostname;
extern Cvar net_showaddresses;

// A client acknowledges the server's first message within a round trip; an
// accepted connection that stays silent this long was never a client.
constexpr double NET_HALF_OPEN_TIMEOUT = 2.0;

// ============================================================================
// Driver entry points
// ============================================================================

int Loop_Init();
void Loop_Listen(bool on);
void Loop_SearchForHosts(bool send);
vsocket* Loop_Connect(const char* host);
vsocket* Loop_CheckNewConnections();
int Loop_GetMessage(vsocket* s);
int Loop_SendMessage(vsocket* s, const SizeBuffer* data);
int Loop_SendUnreliableMessage(vsocket* s, const SizeBuffer* data);
bool Loop_CanSendMessage(vsocket* s);
bool Loop_CanSendUnreliableMessage(vsocket* s);
void Loop_Close(vsocket* s);
void Loop_Shutdown();

int Datagram_Init();
void Datagram_Listen(bool on);
void Datagram_SearchForHosts(bool send);
vsocket* Datagram_Connect(const char* host);
vsocket* Datagram_CheckNewConnections();
int Datagram_GetMessage(vsocket* s);
int Datagram_SendMessage(vsocket* s, const SizeBuffer* data);
int Datagram_SendUnreliableMessage(vsocket* s, const SizeBuffer* data);
bool Datagram_CanSendMessage(vsocket* s);
bool Datagram_CanSendUnreliableMessage(vsocket* s);
void Datagram_Close(vsocket* s);
void Datagram_Shutdown();
const char* Datagram_ConnectFailReason();

int UDP_Init();
void UDP_Shutdown();
void UDP_Listen(bool on);
int UDP_OpenSocket(int port);
int UDP_CloseSocket(int socket);
int UDP_Connect(int socket, NetAddress* addr);
int UDP_CheckNewConnections();
int UDP_AcceptSocket();  // the listening socket, -1 while not listening (heartbeats leave from it)
int UDP_Read(int socket, uint8_t* buffer, int size, NetAddress* addr);
int UDP_Write(int socket, const uint8_t* buffer, int length, const NetAddress* addr);
int UDP_Broadcast(int socket, const uint8_t* buffer, int length);
const char* UDP_AddrToString(const NetAddress* addr);
int UDP_StringToAddr(const char* text, NetAddress* addr);
int UDP_GetSocketAddr(int socket, NetAddress* addr);
int UDP_GetNameFromAddr(const NetAddress* addr, char* name);
int UDP_GetAddrFromName(const char* name, NetAddress* addr);
int UDP_AddrCompare(const NetAddress* a, const NetAddress* b);
int UDP_GetSocketPort(const NetAddress* addr);
int UDP_SetSocketPort(NetAddress* addr, int port);
// The partial-address reader behind UDP_GetAddrFromName, over a given local
// address (host order); exposed for tests.
int UDP_PartialAddr(const char* text, uint32_t local_host_order, int default_port, NetAddress* addr);
// Cuts a machine name as the default server name: at the first dot within
// the first 15 characters; names of digits and dots only are left alone
// (returns false).
bool UDP_NameFromMachine(const char* machine, char* out, int out_size);

int IPX_Init();
void IPX_Shutdown();
void IPX_Listen(bool on);
int IPX_OpenSocket(int port);
int IPX_CloseSocket(int socket);
int IPX_Connect(int socket, NetAddress* addr);
int IPX_CheckNewConnections();
int IPX_Read(int socket, uint8_t* buffer, int size, NetAddress* addr);
int IPX_Write(int socket, const uint8_t* buffer, int length, const NetAddress* addr);
int IPX_Broadcast(int socket, const uint8_t* buffer, int length);
const char* IPX_AddrToString(const NetAddress* addr);
int IPX_StringToAddr(const char* text, NetAddress* addr);
int IPX_GetSocketAddr(int socket, NetAddress* addr);
int IPX_GetNameFromAddr(const NetAddress* addr, char* name);
int IPX_GetAddrFromName(const char* name, NetAddress* addr);
int IPX_AddrCompare(const NetAddress* a, const NetAddress* b);
int IPX_GetSocketPort(const NetAddress* addr);
int IPX_SetSocketPort(NetAddress* addr, int port);

// The remote administration's start (its variables and `rcon`), its stop, and
// its share of the accept socket: a packet that begins with four 0xFF bytes is
// handed here; true when it was one (answered or ignored).
void NET_AdminStart();
void NET_AdminStop();
bool NET_OutOfBand(int lan, int socket, const NetAddress& from, const uint8_t* data, int length);
// The packet budget of an address (the remote console's and the info answers'):
// false when it has none left.
bool NET_AddressBudget(int lan, const NetAddress& from);

// Master servers (net_master.cpp): the sv_master variables, the answer to a
// `getinfo` (true when the text was one), and the heartbeats of a dedicated
// server, sent from NET_AdminFrame.
void NET_MetricsStart();
void NET_MetricsFrame();
void NET_MetricsStop();
void NET_MasterStart();
bool NET_MasterPacket(int lan, int socket, const NetAddress& from, const char* text, int length);
void NET_MasterFrame();
// One packet (after its four 0xFF bytes) for the internet search's readers: a
// master's list or a server's info. The search's poll and the fuzz target call it.
void NET_SearchPacket(const NetAddress& from, const uint8_t* data, int length);

// Datagram driver commands.
void NET_Stats_f();
void Test_f();
void Test2_f();
