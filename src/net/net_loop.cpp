// The loopback driver: joins the local client and the local server inside the
// process. Two connection records point at each other; a send appends an entry
// to the peer's queue (its receive buffer) and a receive takes the oldest one.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstring>

namespace {

constexpr int LOOP_RELIABLE = 1;
constexpr int LOOP_UNRELIABLE = 2;
// Queue entry: type byte, message length (16-bit little-endian), one alignment
// byte, the message; every entry starts at a multiple of 4.
constexpr int LOOP_ENTRY_HEADER = 4;
constexpr int EntrySize(int length) { return (LOOP_ENTRY_HEADER + length + 3) & ~3; }

// Room kept for one reliable message of the largest size: unreliable entries
// never take it, so a reliable send made while can_send is set always fits.
constexpr int LOOP_RELIABLE_RESERVE = EntrySize(NET_MAXMESSAGE);
static_assert(NET_LOOP_QUEUE >= LOOP_RELIABLE_RESERVE + EntrySize(NET_MAXDATAGRAM));
static_assert(NET_MAXMESSAGE <= 0xFFFF, "loopback entry lengths are 16-bit");

struct LoopState {
    vsocket* client;       // client-side record, or null
    vsocket* server;       // server-side record, or null
    bool connect_pending;  // a connect waits for the server to accept it
    int game_protocol;     // what the pending connect asked for
};

LoopState loop;

// Bytes of the queue taken by unreliable entries.
int UnreliableBytes(const vsocket* s) {
    int bytes = 0;
    for (int pos = 0; pos + LOOP_ENTRY_HEADER <= s->receive_length;) {
        int length = s->receive_buffer[pos + 1] | (s->receive_buffer[pos + 2] << 8);
        int size = EntrySize(length);
        if (s->receive_buffer[pos] == LOOP_UNRELIABLE) bytes += size;
        pos += size;
    }
    return bytes;
}

void Append(vsocket* peer, int type, const SizeBuffer* data) {
    uint8_t* entry = peer->receive_buffer + peer->receive_length;
    entry[0] = static_cast<uint8_t>(type);
    entry[1] = static_cast<uint8_t>(data->length & 0xFF);
    entry[2] = static_cast<uint8_t>((data->length >> 8) & 0xFF);
    entry[3] = 0;
    // An empty message may have no storage at all.
    if (data->length > 0) std::memcpy(entry + LOOP_ENTRY_HEADER, data->data, static_cast<size_t>(data->length));
    peer->receive_length += EntrySize(data->length);
}

void Reset(vsocket* s) {
    s->receive_length = 0;
    s->send_length = 0;
    s->can_send = 1;
}

}  // namespace

int Loop_Init() {
    loop = {};
    return host_dedicated ? -1 : 0;
}

void Loop_Listen(bool) {}

void Loop_SearchForHosts(bool) {
    if (!net_hooks.server_active()) return;
    host_cache_count = 1;
    HostCacheEntry& e = host_cache[0];
    e = {};
    const char* name = Str_Compare(hostname.string, "UNNAMED") == 0 ? "local" : hostname.string;
    Str_CopyBounded(e.name, name, sizeof e.name);
    const char* map = net_hooks.map_name();
    Str_CopyBounded(e.map, map ? map : "", sizeof e.map);
    e.users = net_open_connections;
    e.maxusers = maxclients;
    e.driver = net_driver_level;
    Str_CopyBounded(e.cname, "local", sizeof e.cname);
}

vsocket* Loop_Connect(const char* host) {
    if (Str_Compare(host, "local") != 0) return nullptr;
    loop.connect_pending = true;
    loop.game_protocol = net_connect_protocol;
    if (!loop.client) {
        loop.client = NET_AllocVSocket();
        if (!loop.client) {
            Con_Print("Loop_Connect: no vsocket available\n");
            return nullptr;
        }
        Str_CopyBounded(loop.client->address, "localhost", NET_NAMELEN);
    }
    if (!loop.server) {
        loop.server = NET_AllocVSocket();
        if (!loop.server) {
            Con_Print("Loop_Connect: no vsocket available\n");
            return nullptr;
        }
        Str_CopyBounded(loop.server->address, "LOCAL", NET_NAMELEN);
    }
    Reset(loop.client);
    Reset(loop.server);
    loop.client->driver_data = loop.server;
    loop.server->driver_data = loop.client;
    return loop.client;
}

vsocket* Loop_CheckNewConnections() {
    if (!loop.connect_pending || !loop.server || !loop.client) return nullptr;
    loop.connect_pending = false;
    Reset(loop.client);
    Reset(loop.server);
    loop.client->game_protocol = loop.server->game_protocol = loop.game_protocol;
    return loop.server;
}

int Loop_GetMessage(vsocket* s) {
    if (s->receive_length < LOOP_ENTRY_HEADER) return 0;
    int type = s->receive_buffer[0];
    int length = s->receive_buffer[1] | (s->receive_buffer[2] << 8);
    SZ_Reset(&net_received);
    SZ_Append(&net_received, s->receive_buffer + LOOP_ENTRY_HEADER, length);
    int size = EntrySize(length);
    s->receive_length -= size;
    if (s->receive_length > 0) {
        std::memmove(s->receive_buffer, s->receive_buffer + size, static_cast<size_t>(s->receive_length));
    }
    if (type == LOOP_RELIABLE && s->driver_data) static_cast<vsocket*>(s->driver_data)->can_send = 1;
    return type;
}

// A reliable message above the largest allowed size is a fault of the caller
// and ends the program. One that does not fit the peer's queue right now (the
// caller sent a second one before the first was read) is refused with 0.
int Loop_SendMessage(vsocket* s, const SizeBuffer* data) {
    auto* peer = static_cast<vsocket*>(s->driver_data);
    if (!peer) return -1;
    if (data->length > NET_MAXMESSAGE) Sys_FatalError("Loop_SendMessage: overflow\n");
    if (peer->receive_length + EntrySize(data->length) > NET_LOOP_QUEUE) return 0;
    Append(peer, LOOP_RELIABLE, data);
    s->can_send = 0;
    return 1;
}

int Loop_SendUnreliableMessage(vsocket* s, const SizeBuffer* data) {
    auto* peer = static_cast<vsocket*>(s->driver_data);
    if (!peer) return -1;
    if (data->length > NET_MAXDATAGRAM) return 0;
    int size = EntrySize(data->length);
    if (UnreliableBytes(peer) + size > NET_LOOP_QUEUE - LOOP_RELIABLE_RESERVE) return 0;
    if (peer->receive_length + size > NET_LOOP_QUEUE) return 0;
    Append(peer, LOOP_UNRELIABLE, data);
    return 1;
}

bool Loop_CanSendMessage(vsocket* s) { return s->driver_data && s->can_send; }

bool Loop_CanSendUnreliableMessage(vsocket*) { return true; }

void Loop_Close(vsocket* s) {
    if (s->driver_data) static_cast<vsocket*>(s->driver_data)->driver_data = nullptr;
    s->driver_data = nullptr;
    Reset(s);
    if (s == loop.client) {
        loop.client = nullptr;
    } else if (s == loop.server) {
        loop.server = nullptr;
    }
}

void Loop_Shutdown() {}
