// Internet listing through master servers: the dedicated server's heartbeats to
// the masters named in sv_master1 .. sv_master4 and its answer to `getinfo`,
// and the client's internet search (`slist internet`, the menu's search page),
// which asks the masters for their lists with `getservers` and each listed
// server for its information. The text protocol, in packets that begin with
// four 0xFF bytes, is described in docs/hosting.md.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

Cvar sv_master1 = {"sv_master1", ""};
Cvar sv_master2 = {"sv_master2", ""};
Cvar sv_master3 = {"sv_master3", ""};
Cvar sv_master4 = {"sv_master4", ""};
// Seconds between routine heartbeats. NET_MasterFrame treats a value below 1 as 1.
Cvar sv_master_interval = {"sv_master_interval", "300"};

// True from the moment NET_InternetSearch has its socket and challenge until EndSearch. While it
// is set, a second search request returns at once, so the one set of search fields in `ms` is
// never shared by two searches.
bool internet_search_in_progress;

namespace {

constexpr int MASTERS = 4;
constexpr int DEFAULT_MASTER_PORT = 27950;
constexpr double MIN_HEARTBEAT_GAP = 5.0;     // a change of map or players heartbeats no sooner
constexpr int SEARCH_SERVERS = 64;            // servers one search asks
constexpr double SEARCH_SECONDS = 3.0;
// Longest info value in characters, for both directions: PutValue reads no more than this from its
// source, and the readers' buffers hold this many plus a terminator.
constexpr int INFO_VALUE = 64;
// Longest challenge AnswerInfo accepts, and the length a search sends. It must stay even, because
// a search makes it from half as many random bytes, two hex digits each.
constexpr int CHALLENGE_TEXT = 32;

Cvar* const master_vars[MASTERS] = {&sv_master1, &sv_master2, &sv_master3, &sv_master4};

// One cached name lookup per master variable. `ok` records a failed lookup too, so a bad name
// costs one lookup and not one per frame.
struct MasterAddress {
    char text[NET_NAMELEN];  // the variable's value it was made from
    bool ok;
    NetAddress addr;
};

// A server named by a master in the current search. `answered` lets only its first valid reply
// count.
struct SearchServer {
    NetAddress addr;
    bool answered;
};

// All state of this module, for both roles: the heartbeat fields belong to the dedicated server,
// and the fields from `socket` to `poll` to the client's search.
struct MasterState {
    MasterAddress masters[MASTERS];
    double next_heartbeat;
    double last_heartbeat;
    char last_map[64];
    int last_players;
    // the client's search
    int socket;
    double deadline;
    SearchServer servers[SEARCH_SERVERS];
    int server_count;
    // Number of servers whose `answered` is set. It never passes server_count, and SearchPoll
    // compares the two to finish early.
    int answered;
    bool silent;
    bool told_cut;
    char challenge[CHALLENGE_TEXT + 1];
    PollProcedure poll;
    uint8_t packet[NET_HEADERSIZE + NET_MAXDATAGRAM];  // received
    uint8_t out[NET_MAXDATAGRAM];                      // sent (answers go out while a packet is read)
};

// The socket starts at -1 because 0 passes EndSearch's test for an open socket. The other members
// start as zero, so no interval holds back the first heartbeat.
MasterState ms = {.socket = -1};

const uint8_t OOB[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Puts the four 0xFF bytes before `text` and sends both as one packet. Text that would not fit
// with them is cut. The packet is built in ms.out and not in ms.packet, since MasterList sends
// requests while it is still reading entries from ms.packet.
void Send(int lan, int socket, const NetAddress* to, const char* text, int length) {
    if (length > NET_MAXDATAGRAM - 4) length = NET_MAXDATAGRAM - 4;
    std::memcpy(ms.out, OOB, 4);
    std::memcpy(ms.out + 4, text, static_cast<size_t>(length));
    lan_drivers[lan].write(socket, ms.out, length + 4, to);
}

// The address of master `i`, looked up again when its variable changes (a name
// that does not resolve is said once).
const NetAddress* Master(int i) {
    MasterAddress& m = ms.masters[i];
    const char* text = master_vars[i]->string;
    if (!text[0]) return nullptr;
    // Only a changed text causes a lookup. Clearing the variable and setting the same text again
    // reuses the old result, as the empty case returns before the cache is touched.
    if (std::strcmp(m.text, text) != 0) {
        Str_CopyBounded(m.text, text, sizeof m.text);
        char name[NET_NAMELEN + 8];
        // A text with a colon is taken as it stands, port included; otherwise the default port is
        // added, so "master" is looked up as "master:27950".
        if (std::strchr(text, ':')) snprintf(name, sizeof name, "%s", text);
        else snprintf(name, sizeof name, "%s:%d", text, DEFAULT_MASTER_PORT);
        m.ok = lan_drivers[LAN_DRIVER_UDP].get_addr_from_name(name, &m.addr) != -1;
        if (!m.ok) Con_Print("%s: cannot find the master %s\n", master_vars[i]->name, text);
    }
    return m.ok ? &m.addr : nullptr;
}

// Goes through Master, so a variable changed during a search takes effect here at once, and the
// call may itself do a name lookup.
bool IsMaster(const NetAddress& from) {
    for (int i = 0; i < MASTERS; ++i) {
        const NetAddress* m = Master(i);
        if (m && lan_drivers[LAN_DRIVER_UDP].addr_compare(m, &from) == 0) return true;
    }
    return false;
}

// Copies `text` as an info value: no backslashes, quotes or control bytes.
void PutValue(char* out, int* used, int size, const char* key, const char* text) {
    int n = snprintf(out + *used, static_cast<size_t>(size - *used), "\\%s\\", key);
    // A key that does not fit is dropped whole: `*used` stays put, and the reply is sent by that
    // length, so the partial text written here does not go out.
    if (n < 0 || *used + n >= size) return;
    *used += n;
    for (const char* p = text; *p && *used < size - 1 && p - text < INFO_VALUE; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A backslash would start a new key for the reader, so it is left out. Skipped characters
        // still count towards INFO_VALUE.
        if (c < 32 || c == 127 || c == '\\' || c == '"') continue;
        out[(*used)++] = static_cast<char>(c);
    }
    out[*used] = 0;
}

const char* GameName() { return fs_gamename[0] ? fs_gamename : "zk1"; }

void AnswerInfo(int lan, int socket, const NetAddress& from, const char* text, int length) {
    // "getinfo <challenge>": the challenge goes back as it came, so it must be short and plain.
    const char* challenge = text + 8;
    // Eight is the length of "getinfo " with its space; "getinfo abc" has length 11 and so a
    // challenge of 3.
    int challenge_length = length - 8;
    if (challenge_length < 1 || challenge_length > CHALLENGE_TEXT) return;
    for (int i = 0; i < challenge_length; ++i) {
        unsigned char c = static_cast<unsigned char>(challenge[i]);
        // Refuses spaces and line ends as well, so a request with a trailing newline gets no
        // answer.
        if (c <= 32 || c >= 127 || c == '\\' || c == '"') return;
    }
    // Asked only after the challenge has passed, so malformed requests return before this call.
    if (!NET_AddressBudget(lan, from)) return;
    char plain[CHALLENGE_TEXT + 1];
    // The challenge is known by its length alone, while PutValue needs a terminated string.
    std::memcpy(plain, challenge, static_cast<size_t>(challenge_length));
    plain[challenge_length] = 0;
    const char* map = net_hooks.map_name();
    char number[16];
    char reply[1024] = "infoResponse\n";
    int used = Str_Length(reply);
    PutValue(reply, &used, sizeof reply, "challenge", plain);
    PutValue(reply, &used, sizeof reply, "hostname", hostname.string);
    PutValue(reply, &used, sizeof reply, "mapname", map ? map : "");
    snprintf(number, sizeof number, "%d", net_open_connections);
    PutValue(reply, &used, sizeof reply, "clients", number);
    snprintf(number, sizeof number, "%d", maxclients);
    PutValue(reply, &used, sizeof reply, "sv_maxclients", number);
    snprintf(number, sizeof number, "%d", PROTOCOL_VERSION);
    PutValue(reply, &used, sizeof reply, "protocol", number);
    PutValue(reply, &used, sizeof reply, "gamename", GameName());
    Send(lan, socket, &from, reply, used);
}

// ---- the client's search ----

// The value of `key` in an info string, copied into `out` ("" when missing).
void InfoValue(const char* info, const char* key, char* out, int size) {
    out[0] = 0;
    int key_length = Str_Length(key);
    const char* p = info;
    while (*p == '\\') {
        const char* k = p + 1;
        const char* k_end = std::strchr(k, '\\');
        if (!k_end) return;
        const char* v = k_end + 1;
        const char* v_end = std::strchr(v, '\\');
        if (!v_end) v_end = v + Str_Length(v);
        // The lengths are compared first, so that "map" does not match "mapname".
        if (k_end - k == key_length && !std::strncmp(k, key, static_cast<size_t>(key_length))) {
            int n = static_cast<int>(v_end - v);
            if (n > size - 1) n = size - 1;
            for (int i = 0; i < n; ++i) {
                unsigned char c = static_cast<unsigned char>(v[i]);
                // Control bytes become spaces, so a newline in a server's name cannot break its
                // row in the console list.
                out[i] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
            }
            out[n] = 0;
            return;
        }
        p = v_end;
    }
}

// Closes the search and prints the closing line unless it was silent. The results stay in
// host_cache.
void EndSearch() {
    if (ms.socket >= 0) lan_drivers[LAN_DRIVER_UDP].close_socket(ms.socket);
    ms.socket = -1;
    internet_search_in_progress = false;
    if (!ms.silent) {
        if (ms.answered) Con_Print("== end list ==\n\n");
        else Con_Print("No servers found on the masters.\n\n");
    }
}

// A master's list: "getserversResponse" then entries of '\' and six bytes, to "\EOT".
void MasterList(const NetAddress& from, const uint8_t* data, int length) {
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    if (!IsMaster(from)) {
        Con_Print("internet search: a server list from %s, which is no master, was refused\n", udp.addr_to_string(&from));
        return;
    }
    constexpr int HEAD = 18;  // "getserversResponse"
    int at = HEAD;
    // The whole packet is checked before any entry is taken. "\EOT" may be padded
    // with up to three zero bytes; it is looked for first, since with three it is
    // as long as an entry.
    int entries = 0;
    // With two entries and a bare "\EOT" the length is 36: `at` goes 18, 25, 32, and the four
    // bytes left end the loop. A list that stops exactly after an entry, with no "\EOT", is
    // accepted too.
    while (at < length) {
        if (length - at >= 4 && length - at <= 7 && !std::memcmp(data + at, "\\EOT", 4)) {
            bool padding = true;
            for (int i = at + 4; i < length; ++i) padding &= data[i] == 0;
            if (padding) break;
        }
        // The end mark is recognised only in the last four to seven bytes, so an earlier entry
        // whose address bytes spell "EOT" is still read as an entry.
        if (length - at >= 7 && data[at] == '\\') {
            at += 7;
            ++entries;
            continue;
        }
        Con_Print("internet search: a malformed server list from %s was refused\n", udp.addr_to_string(&from));
        return;
    }
    for (int e = 0; e < entries; ++e) {
        const uint8_t* entry = data + HEAD + e * 7 + 1;
        char text[32];
        // Four address bytes, then the port with its high byte first: 109 and 56 give 109 * 256 +
        // 56 = 27960.
        snprintf(text, sizeof text, "%u.%u.%u.%u:%u", entry[0], entry[1], entry[2], entry[3],
                 (static_cast<unsigned>(entry[4]) << 8) | entry[5]);
        NetAddress addr;
        if (udp.string_to_addr(text, &addr) == -1) continue;
        bool known = false;
        // Several masters may list the same server; it is stored and asked once, which also keeps
        // the count of expected answers right.
        for (int i = 0; i < ms.server_count && !known; ++i) known = udp.addr_compare(&ms.servers[i].addr, &addr) == 0;
        if (known) continue;
        if (ms.server_count >= SEARCH_SERVERS) {
            if (!ms.told_cut) Con_Print("internet search: more servers listed than fit; the first %d are asked\n", SEARCH_SERVERS);
            ms.told_cut = true;
            break;
        }
        ms.servers[ms.server_count++] = {addr, false};
        char request[64];
        int n = snprintf(request, sizeof request, "getinfo %s", ms.challenge);
        Send(LAN_DRIVER_UDP, ms.socket, &addr, request, n);
    }
}

// Accepts a reply only from an address on the list, once, and only with this search's challenge.
// Anything else is dropped without a message, and a wrong challenge leaves the server free to
// answer properly later.
void TakeServerInfo(const NetAddress& from, const char* info) {
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    SearchServer* server = nullptr;
    for (int i = 0; i < ms.server_count && !server; ++i) {
        if (udp.addr_compare(&ms.servers[i].addr, &from) == 0) server = &ms.servers[i];
    }
    if (!server || server->answered) return;
    char value[INFO_VALUE + 1];
    InfoValue(info, "challenge", value, sizeof value);
    if (std::strcmp(value, ms.challenge) != 0) return;
    server->answered = true;
    ++ms.answered;
    char name[INFO_VALUE + 1], map[INFO_VALUE + 1], clients[16], max[16];
    InfoValue(info, "hostname", name, sizeof name);
    InfoValue(info, "mapname", map, sizeof map);
    InfoValue(info, "clients", clients, sizeof clients);
    InfoValue(info, "sv_maxclients", max, sizeof max);
    const char* address = udp.addr_to_string(&from);
    if (!ms.silent) {
        Con_Print("%-15.15s %-15.15s %2d/%2d %s\n", name, map, Str_ToInt(clients), Str_ToInt(max), address);
    }
    // When the cache is full, the server has still been counted and printed; it is just not
    // stored.
    if (host_cache_count < HOSTCACHESIZE) {
        HostCacheEntry& e = host_cache[host_cache_count++];
        e = {};
        Str_CopyBounded(e.name, name, sizeof e.name);
        Str_CopyBounded(e.map, map, sizeof e.map);
        Str_CopyBounded(e.cname, address, sizeof e.cname);
        e.users = Str_ToInt(clients);
        e.maxusers = Str_ToInt(max);
        e.driver = NET_DRIVER_DATAGRAM;
        e.lan_driver = LAN_DRIVER_UDP;
        e.addr = from;
    }
}

// Runs from the poll list and schedules itself again every 0.02 seconds until the search ends.
void SearchPoll(void*) {
    if (!internet_search_in_progress) return;
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    // The bound keeps a steady stream of packets from holding up the frame; the rest wait for the
    // next poll.
    for (int i = 0; i < 256; ++i) {
        NetAddress from;
        // One byte is held back for the terminator written below, which InfoValue relies on.
        int n = udp.read(ms.socket, ms.packet, sizeof ms.packet - 1, &from);
        if (n <= 0) break;
        if (n < 4 || std::memcmp(ms.packet, OOB, 4) != 0) continue;
        ms.packet[n] = 0;
        NET_SearchPacket(from, ms.packet + 4, n - 4);
    }
    // The search ends at the deadline, or early once every listed server has answered. The early
    // end waits until 3 - 2 = 1 second has passed, because a slower master's list may still add
    // servers.
    if (net_now > ms.deadline || (ms.server_count > 0 && ms.answered == ms.server_count && net_now > ms.deadline - 2)) {
        EndSearch();
        return;
    }
    NET_SchedulePoll(&ms.poll, 0.02);
}

}  // namespace

void NET_SearchPacket(const NetAddress& from, const uint8_t* data, int length) {
    if (length <= 0) return;
    // The info reader takes a terminated text: the packet is copied when it is not ms.packet's.
    if (data != ms.packet + 4) {
        // Five bytes are kept back: four for the header position in front and one for the
        // terminator.
        if (length > static_cast<int>(sizeof ms.packet) - 5) length = static_cast<int>(sizeof ms.packet) - 5;
        std::memmove(ms.packet + 4, data, static_cast<size_t>(length));
        ms.packet[4 + length] = 0;
        data = ms.packet + 4;
    }
    if (length >= 18 && !std::memcmp(data, "getserversResponse", 18)) MasterList(from, data, length);
    else if (length >= 13 && !std::memcmp(data, "infoResponse\n", 13)) TakeServerInfo(from, reinterpret_cast<const char*>(data + 13));
}

void NET_MasterStart() {
    for (Cvar* v : master_vars) Cvar_RegisterVariable(v);
    Cvar_RegisterVariable(&sv_master_interval);
}

// Returns true for any "getinfo " request with at least one byte after it, even if AnswerInfo then
// sends nothing. The reply leaves by the socket passed in, and the asker matches replies by their
// sender's address.
bool NET_MasterPacket(int lan, int socket, const NetAddress& from, const char* text, int length) {
    if (length > 8 && !std::memcmp(text, "getinfo ", 8)) {
        AnswerInfo(lan, socket, from, text, length);
        return true;
    }
    return false;
}

void NET_MasterFrame() {
    if (!host_dedicated || !lan_drivers[LAN_DRIVER_UDP].initialized) return;
    const char* map = net_hooks.map_name();
    if (!map || !map[0]) return;
    // Heartbeats go out at the interval, and sooner when the map or the player count changes.
    bool changed = std::strcmp(map, ms.last_map) != 0 || net_open_connections != ms.last_players;
    // With an interval of 300 and a heartbeat at 1000, a map change at 1002 waits until 1005,
    // while an unchanged server waits until 1300.
    if (net_now < ms.next_heartbeat && !(changed && net_now - ms.last_heartbeat >= MIN_HEARTBEAT_GAP)) return;
    int socket = UDP_AcceptSocket();
    // Returns before the times and the last map are updated, so the heartbeat is tried again on
    // the next call.
    if (socket == -1) return;
    double interval = sv_master_interval.value < 1 ? 1 : sv_master_interval.value;
    ms.next_heartbeat = net_now + interval;
    ms.last_heartbeat = net_now;
    Str_CopyBounded(ms.last_map, map, sizeof ms.last_map);
    ms.last_players = net_open_connections;
    char beat[64];
    int n = snprintf(beat, sizeof beat, "heartbeat %s\n", GameName());
    for (int i = 0; i < MASTERS; ++i) {
        if (const NetAddress* m = Master(i)) Send(LAN_DRIVER_UDP, socket, m, beat, n);
    }
}

void NET_InternetSearch(bool silent) {
    if (internet_search_in_progress) return;
    const LanDriver& udp = lan_drivers[LAN_DRIVER_UDP];
    if (!udp.initialized) {
        Con_Print("internet search: UDP is not available\n");
        return;
    }
    int masters = 0;
    // Counts the masters that have a usable address, so names that do not resolve lead to the same
    // message as empty variables.
    for (int i = 0; i < MASTERS; ++i) masters += Master(i) != nullptr;
    if (!masters) {
        Con_Print("internet search: no master in sv_master1 .. sv_master4\n");
        return;
    }
    ms.socket = udp.open_socket(0);
    if (ms.socket == -1) {
        Con_Print("internet search: no socket\n");
        return;
    }
    uint8_t random[CHALLENGE_TEXT / 2];
    if (sodium_init() < 0) return;
    randombytes_buf(random, sizeof random);
    // The buffer's 33 bytes take 32 hex digits and the terminator. Hex digits also pass
    // AnswerInfo's check on plain characters.
    sodium_bin2hex(ms.challenge, sizeof ms.challenge, random, sizeof random);
    ms.silent = silent;
    ms.told_cut = false;
    ms.server_count = ms.answered = 0;
    // Drops the results of earlier searches, since TakeServerInfo appends from here on.
    host_cache_count = 0;
    internet_search_in_progress = true;
    ms.deadline = NET_Clock() + SEARCH_SECONDS;
    if (!silent) {
        Con_Print("Asking the masters for servers...\n");
        Con_Print("Server          Map             Users Address\n");
        Con_Print("--------------- --------------- ----- ---------------\n");
    }
    char request[64];
    int n = snprintf(request, sizeof request, "getservers %d full empty", PROTOCOL_VERSION);
    for (int i = 0; i < MASTERS; ++i) {
        if (const NetAddress* m = Master(i)) Send(LAN_DRIVER_UDP, ms.socket, m, request, n);
    }
    ms.poll = {nullptr, 0, SearchPoll, nullptr};
    // The first read comes from the poll, not from here, so the function returns without waiting
    // for any reply.
    NET_SchedulePoll(&ms.poll, 0.02);
}
