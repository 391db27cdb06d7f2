// The network: connection records (vsocket) and the operations the server and
// the client use on them, the driver tables (loopback and datagram; the LAN
// drivers UDP and IPX under the datagram driver), the poll queue, the host list
// of the local-network search, and the hooks through which the network asks the
// server about the game it hosts.
#pragma once

#include "common/common.h"

#include <cstdint>

// ============================================================================
// Sizes
// ============================================================================

// The largest reliable message carried: the server's per-client reliable buffer
// and a signon sent as one message both fit. Everything a reliable message
// passes through (send buffer, fragment joins, loopback queue, net_received) is
// sized for it, and a peer that sends more loses its connection.
constexpr int NET_MAXMESSAGE = 64000;
// The largest unreliable message, and the largest payload of one datagram packet.
constexpr int NET_MAXDATAGRAM = 16384;
constexpr int NET_HEADERSIZE = 8;     // header word and sequence of a data packet
constexpr int NET_ADDRESS_SIZE = 28;  // a LAN driver's address record (an IPv6 socket address fits)
constexpr int NET_NAMELEN = 64;       // address text of a connection
// Loopback entries live in the receive buffer: one reliable message of the
// largest size, plus room for two of the largest unreliable ones.
constexpr int NET_LOOP_QUEUE = ((NET_MAXMESSAGE + 4 + 3) & ~3) + 2 * (NET_MAXDATAGRAM + 4);
constexpr int NET_RECEIVE_BUFFER = NET_LOOP_QUEUE > NET_MAXMESSAGE ? NET_LOOP_QUEUE : NET_MAXMESSAGE;
constexpr int DEFAULT_NET_PORT = 26000;
constexpr int HOSTCACHESIZE = 8;  // entries of the host list
constexpr int NET_PROTOCOL_VERSION = 3;
constexpr const char* NET_GAME_NAME = "VRENK";

// ============================================================================
// Connection record
// ============================================================================

// Address record: the LAN driver that made it owns its layout.
struct NetAddress {
    uint8_t bytes[NET_ADDRESS_SIZE];
};

struct vsocket {
    vsocket* next;               // link in the active or the free list
    double connect_time;         // net_now when the record was taken, seconds
    double last_message_time;    // net_now of the last message received
    double last_send_time;       // net_now of the last reliable packet sent (datagram)
    int disconnected;            // 1 while the record is free
    int can_send;                // a reliable message may be sent now
    int send_next;               // the next fragment of the reliable message is due (datagram)
    int driver;                  // index in the driver table: 0 loopback, 1 datagram
    int lan_driver;              // index in the LAN driver table (datagram)
    int socket;                  // the LAN driver's socket
    void* driver_data;           // loopback: the peer record
    int message_count;           // messages delivered on this record (first-message time-out)
    bool half_open;              // datagram: accepted, but nothing heard from the peer on it yet
    uint32_t ack_sequence;       // datagram: next acknowledgement expected
    uint32_t send_sequence;      // datagram: next reliable sequence number
    uint32_t unreliable_send_sequence;
    int send_length;             // bytes of the reliable message still to send
    uint32_t receive_sequence;   // datagram: next reliable sequence number expected
    uint32_t unreliable_receive_sequence;
    int receive_length;          // bytes held in the receive buffer
    NetAddress addr;             // the peer's address in the LAN driver's form
    char address[NET_NAMELEN];   // the peer's address as text
    int game_protocol;           // the game protocol the peer asked for when it connected (15 or 16)
    uint8_t send_buffer[NET_MAXMESSAGE];          // the reliable message being sent
    uint8_t receive_buffer[NET_RECEIVE_BUFFER];   // loopback queue or fragments being joined
};

// ============================================================================
// State shared with the server, the client and the drivers
// ============================================================================

extern double net_now;              // the network clock, seconds
extern int net_open_connections;    // clients connected to the local server
extern bool listening;              // the drivers accept new connections
extern int net_port;                // port of the accept socket
extern int default_net_port;        // port the start-up chose, changed by `port`
extern int net_driver_level;        // index of the driver being served (set while calling a driver)
extern bool tcpip_available;        // the UDP driver started
extern bool ipx_available;          // the IPX driver started
extern char my_tcpip_address[NET_NAMELEN];
extern char my_ipx_address[NET_NAMELEN];

// Counters of messages on non-loopback connections.
extern uint32_t net_messages_sent;
extern uint32_t net_messages_received;
extern uint32_t net_unreliable_messages_sent;
extern uint32_t net_unreliable_messages_received;

// ============================================================================
// Host list (filled by the local-network search)
// ============================================================================

struct HostCacheEntry {
    char name[16];
    char map[16];
    char cname[32];  // the address text used to connect
    int users;
    int maxusers;
    int driver;
    int lan_driver;
    NetAddress addr;
};

extern HostCacheEntry host_cache[HOSTCACHESIZE];
extern int host_cache_count;
extern bool slist_in_progress;
extern bool slist_silent;
extern bool slist_local;  // include the loopback driver (default on)

// ============================================================================
// Hooks the server and the client fill in
// ============================================================================

// What the control replies say about one player. The strings stay valid until
// the next hook call.
struct NetPlayerInfo {
    const char* name;
    int colors;          // top colour * 16 + bottom colour
    int frags;
    vsocket* connection; // the player's connection (connect time, address text), or null
};

// Set by the host at start-up (Host_WireNetHooks). Each member has a default
// that answers as a server with no level and no players (a record made with {}
// holds them), so callers never test for null. The network calls these only
// from the main thread, inside its own operations.
// The player_connection hook's default: no slot holds a connection.
vsocket* NET_NoPlayerConnection(int slot, bool* active);

struct NetHooks {
    // The running level's map name; null or "" when no level runs.
    const char* (*map_name)() = [] { return static_cast<const char*>(nullptr); };
    // Information about the player at position `index` among the active player
    // slots (from 0, below maxclients); false when there is no such player.
    bool (*player_info)(int index, NetPlayerInfo* info) = [](int, NetPlayerInfo*) { return false; };
    // Whether a level runs on the local server (the loopback search and the
    // server info reply use it).
    bool (*server_active)() = [] { return false; };
    // Redraws the screen while a connect waits for its reply.
    void (*update_screen)() = [] {};
    // Called when a connect started from the menu fails, with the reason.
    void (*connect_failed)(const char* reason) = [](const char*) {};
    // The connection of player slot `slot` (from 0, below maxclients) and whether
    // the slot is active; null when the slot holds none. NET_SendToAll walks the
    // slots with it. Set by the host at start-up; the default holds no players.
    vsocket* (*player_connection)(int slot, bool* active) = NET_NoPlayerConnection;
};
extern NetHooks net_hooks;

// ============================================================================
// Operations
// ============================================================================

void NET_Init();
void NET_StopAll();
// The game protocol NET_ConnectTo asks the server for: PROTOCOL_VERSION (the
// default) or PROTOCOL_EXTENDED, which a server that knows only 15 ignores.
extern int net_connect_protocol;
vsocket* NET_ConnectTo(const char* host);
vsocket* NET_AcceptNew();
// -1 error or closed connection, 0 nothing waiting, 1 reliable, 2 unreliable;
// the message is in net_received.
int NET_GetMessage(vsocket* s);
// 1 sent, 0 cannot be sent now, -1 error.
int NET_SendMessage(vsocket* s, const SizeBuffer* data);
int NET_SendUnreliable(vsocket* s, const SizeBuffer* data);
bool NET_CanSend(vsocket* s);
void NET_CloseSocket(vsocket* s);
bool NET_IsLoopback(const vsocket* s);
// Sends one reliable message to every connected client of the local server,
// waiting at most `seconds`; returns how many did not get it. The clients are
// the player slots below maxclients that hold a connection (the
// player_connection hook), at most NET_MAX_PLAYERS of them.
constexpr int NET_MAX_PLAYERS = 64;
int NET_SendToAll(const SizeBuffer* data, double seconds);

vsocket* NET_AllocVSocket();
void NET_FreeVSocket(vsocket* s);

struct PollProcedure {
    PollProcedure* next;
    double due;                // net_now when it runs
    void (*procedure)(void*);
    void* argument;
};
void NET_SchedulePoll(PollProcedure* poll, double delay);
void NET_RunPolls();

// Starts a search of the local network (the `slist` command's work). The
// menu's search passes silent = true and local = false.
void NET_Slist(bool silent, bool local);
// The reason of the last failed connect, for the menu (up to 31 characters).
const char* NET_ConnectFailReason();

double NET_Clock();  // sets net_now from the system clock and returns it

// ============================================================================
// Remote administration (net_admin.cpp)
// ============================================================================

// A console line from the remote console or the control socket, waiting for the
// host to run it; the answer goes back where it came from.
constexpr int NET_REMOTE_LINE = 1024;  // bytes of one line, terminator included
enum NetRemoteKind { NET_REMOTE_RCON, NET_REMOTE_CONTROL };
struct NetRemoteCommand {
    int kind;
    int id;                        // order of arrival
    char line[NET_REMOTE_LINE];
    char from[NET_NAMELEN];        // the sender as text (an address, "control socket")
    int lan, socket;               // rcon: where the answer leaves from
    NetAddress addr;               // rcon: and where it goes
    int connection, generation;    // control: the connection that sent it
};
struct Cvar;
extern Cvar rcon_password;         // the server's remote console password (empty: off), and the client's answer
extern Cvar rcon_address;          // where `rcon` sends; empty: the server the client is connected to
extern char net_connected_host[NET_NAMELEN];  // the address the last network connect went to
// The next waiting line, oldest first; false when none waits.
bool NET_TakeRemoteCommand(NetRemoteCommand* out);
// Sends the output of a line run for `c` back to its sender.
void NET_AnswerRemoteCommand(const NetRemoteCommand& c, const char* text, int length);
// Opens the control socket at `path` (mode 0600; a socket left there is
// replaced, any other file is not); false with a message when it cannot.
bool NET_ControlOpen(const char* path);
// Accepts, reads and answers on the control socket, and sends a dedicated
// server's heartbeats to its masters; once a frame.
void NET_AdminFrame();
// The metrics endpoint (net_metrics.cpp): sv_metrics_port (0: off) opens an HTTP
// server on sv_metrics_address (127.0.0.1) whose GET /metrics is the page the
// writer fills (the host's, in the Prometheus text format); NET_AdminFrame serves it.
void NET_SetMetricsWriter(int (*writer)(char* out, int size));  // returns the length written
// The UDP traffic since the start, counted by the UDP driver.
extern uint64_t net_bytes_sent;
extern uint64_t net_bytes_received;
extern uint64_t net_datagrams_sent;
extern uint64_t net_datagrams_received;
// The datagram driver's counts of lost unreliable and duplicated reliable packets.
void NET_DatagramCounters(uint32_t* dropped, uint32_t* duplicated);

// The internet search: asks the masters in sv_master1 .. sv_master4 for their
// servers and each of those for its information; the answers fill the host list
// (and are printed unless `silent`). `slist internet` and the menu start it.
void NET_InternetSearch(bool silent);
extern bool internet_search_in_progress;

// Test seam: the local-network broadcast destination of the UDP driver, as
// dotted-quad text; the environment variable VRENK_BROADCAST overrides the
// default 255.255.255.255 at start-up.
const char* NET_BroadcastText();
