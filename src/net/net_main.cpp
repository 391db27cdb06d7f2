// The connection layer: the pool of connection records, the network clock, the
// poll queue, the dispatch of every connection operation to its driver, the
// local-network search with its host list, and the commands slist, listen,
// maxplayers and port.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// ============================================================================
// State
// ============================================================================

double net_now;
int net_open_connections;
bool listening;
int net_port = DEFAULT_NET_PORT;
int default_net_port = DEFAULT_NET_PORT;
// Index of the driver now being called. Loops over the drivers use this global as their counter
// because the drivers and NET_AllocVSocket read it to stamp new records. After a loop that runs to
// its end it equals NET_DRIVER_COUNT, so it is no valid index outside such a loop.
int net_driver_level;
bool tcpip_available;
bool ipx_available;
char my_tcpip_address[NET_NAMELEN];
char my_ipx_address[NET_NAMELEN];

uint32_t net_messages_sent;
uint32_t net_messages_received;
uint32_t net_unreliable_messages_sent;
uint32_t net_unreliable_messages_received;

HostCacheEntry host_cache[HOSTCACHESIZE];
int host_cache_count;
bool slist_in_progress;
bool slist_silent;
bool slist_local = true;

// Reports a player slot as having no connection; NET_SendToAll skips a slot when it gets null.
vsocket* NET_NoPlayerConnection(int, bool* active) {
    *active = false;
    return nullptr;
}

NetHooks net_hooks;

// The same list is expanded twice, here to define each variable and below to collect pointers for
// registration, so an entry added to it is both defined and registered.
#define NET_VARIABLE(record, name, text, archive, meaning) Cvar record = {name, text, archive, 0};
#include "net/net_vars.def"
#undef NET_VARIABLE

NetDriver net_drivers[NET_DRIVER_COUNT] = {
    {"Loopback", false, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect, Loop_CheckNewConnections,
     Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliableMessage, Loop_CanSendMessage,
     Loop_CanSendUnreliableMessage, Loop_Close, Loop_Shutdown, 0},
    {"Datagram", false, Datagram_Init, Datagram_Listen, Datagram_SearchForHosts, Datagram_Connect,
     Datagram_CheckNewConnections, Datagram_GetMessage, Datagram_SendMessage, Datagram_SendUnreliableMessage,
     Datagram_CanSendMessage, Datagram_CanSendUnreliableMessage, Datagram_Close, Datagram_Shutdown, 0},
};

namespace {

// A datagram connection that has delivered no message at all is closed after
// this many seconds (or net_messagetimeout when that is shorter): a genuine
// peer talks at once, so connect requests that never follow up (a flood, a
// spoofed sender) cannot hold a slot for the whole message time-out.
constexpr double NET_FIRST_MESSAGE_TIMEOUT = 15.0;

// Records move between the two lists through their next field, so each one sits on exactly one
// list at a time.
struct NetState {
    // Connection pool
    vsocket* active_sockets;   // records in use
    vsocket* free_sockets;     // records ready to be taken
    int socket_count;          // records in the pool
    uint8_t* received_storage; // storage of net_received
    // Poll queue
    PollProcedure* polls;      // sorted by due time
    // Search
    double slist_start;        // net_now when the search began, seconds
    // PrintSlist prints from this index on, so repeated polls show each server once; setting it to
    // 0 makes the whole list print again.
    int slist_last_shown;      // host list entries already printed
};

NetState net;

PollProcedure slist_send_poll;
PollProcedure slist_poll_poll;

// Declared ahead because NET_Init registers the commands from a list before their bodies appear.
void NET_Slist_f();
void NET_Listen_f();
void MaxPlayers_f();
void NET_Port_f();

Cvar* const net_variable_table[] = {
#define NET_VARIABLE(record, name, text, archive, meaning) &record,
#include "net/net_vars.def"
#undef NET_VARIABLE
};

// 1,000,000 nanoseconds is one millisecond. A signal can end the sleep early, which does no harm
// because the callers loop on their own conditions.
void Sleep_Millisecond() {
    timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
}

}  // namespace

// Refreshes the shared time stamp and returns it. Public operations call this on entry, so the
// time-outs and the times stored in records below are measured against a current net_now.
double NET_Clock() {
    net_now = Sys_Seconds();
    return net_now;
}

vsocket* NET_ActiveSockets() { return net.active_sockets; }
vsocket* NET_FreeSockets() { return net.free_sockets; }

bool NET_IsLoopback(const vsocket* s) { return s && s->driver == NET_DRIVER_LOOPBACK; }

// ============================================================================
// Connection pool
// ============================================================================

vsocket* NET_AllocVSocket() {
    // Fails when the free list is empty, and also when the open connection count has reached
    // maxclients although records remain. That count is only read here. The caller must have
    // net_driver_level set to the driver the record is for.
    vsocket* s = net.free_sockets;
    if (!s) return nullptr;
    if (net_open_connections >= maxclients) return nullptr;
    net.free_sockets = s->next;
    s->next = net.active_sockets;
    net.active_sockets = s;

    // Records are reused, so every field a previous connection may have left behind is set again,
    // sequence numbers included; stale ones would upset the new exchange.
    s->disconnected = 0;
    s->connect_time = net_now;
    // Starting from the present gives a new connection its full time-out before the first message.
    s->last_message_time = net_now;
    s->last_send_time = 0;
    Str_CopyBounded(s->address, "UNSET ADDRESS", NET_NAMELEN);
    s->driver = net_driver_level;
    s->lan_driver = 0;
    s->socket = 0;
    s->driver_data = nullptr;
    s->game_protocol = PROTOCOL_VERSION;
    s->message_count = 0;
    s->half_open = false;
    s->can_send = 1;
    s->send_next = 0;
    s->ack_sequence = 0;
    s->send_sequence = 0;
    s->unreliable_send_sequence = 0;
    s->send_length = 0;
    s->receive_sequence = 0;
    s->unreliable_receive_sequence = 0;
    s->receive_length = 0;
    std::memset(&s->addr, 0, sizeof s->addr);
    return s;
}

// Expects the driver to have closed its side already, as NET_CloseSocket arranges. A record that
// is not on the active list ends the program.
void NET_FreeVSocket(vsocket* s) {
    // Walking the links rather than the records lets the head and an inner record be removed by
    // the same assignment.
    vsocket** link = &net.active_sockets;
    while (*link && *link != s) link = &(*link)->next;
    if (!*link) Sys_FatalError("NET_FreeVSocket: not active\n");
    *link = s->next;
    s->next = net.free_sockets;
    net.free_sockets = s;
    // Operations on a stale pointer are refused through this flag, but only until the record is
    // handed out again.
    s->disconnected = 1;
}

// ============================================================================
// Poll queue
// ============================================================================

void NET_SchedulePoll(PollProcedure* poll, double delay) {
    // A procedure already queued is taken out first, so it is never linked twice.
    for (PollProcedure** link = &net.polls; *link; link = &(*link)->next) {
        if (*link == poll) {
            *link = poll->next;
            break;
        }
    }
    // The delay counts from now, not from the previous due time, so a procedure that reschedules
    // itself drifts by its own running time.
    poll->due = NET_Clock() + delay;
    // Stops at the first entry that is not earlier, which keeps the list sorted. An entry with an
    // equal due time goes in front of the one already there.
    PollProcedure** link = &net.polls;
    while (*link && (*link)->due < poll->due) link = &(*link)->next;
    poll->next = *link;
    *link = poll;
}

void NET_RunPolls() {
    if (!net.polls) return;
    NET_Clock();
    // The list is sorted, so the first entry not yet due ends the run. net_now may move on during
    // the loop, because scheduling from inside a procedure refreshes the clock.
    while (net.polls && net.polls->due <= net_now) {
        PollProcedure* p = net.polls;
        // Unlinked before the call, so the procedure is free to schedule itself again.
        net.polls = p->next;
        p->next = nullptr;
        p->procedure(p->argument);
    }
}

// ============================================================================
// Search
// ============================================================================

namespace {

void PrintSlistHeader() {
    Con_Print("Server          Map             Users\n");
    Con_Print("--------------- --------------- -----\n");
}

void PrintSlist() {
    for (int i = net.slist_last_shown; i < host_cache_count; ++i) {
        const HostCacheEntry& e = host_cache[i];
        // Entries without a player limit are printed without the users column.
        if (e.maxusers) {
            Con_Print("%-15.15s %-15.15s %2u/%2u\n", e.name, e.map, static_cast<unsigned>(e.users),
                      static_cast<unsigned>(e.maxusers));
        } else {
            Con_Print("%-15.15s %-15.15s\n", e.name, e.map);
        }
    }
    net.slist_last_shown = host_cache_count;
}

void PrintSlistTrailer() {
    if (host_cache_count) {
        Con_Print("== end list ==\n\n");
    } else {
        Con_Print("No Vrenk servers found.\n\n");
    }
}

void Slist_Send(void*) {
    // The global is the loop counter on purpose: the loopback search copies it into the host entry
    // as the driver number.
    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        if (!slist_local && net_driver_level == NET_DRIVER_LOOPBACK) continue;
        if (!net_drivers[net_driver_level].initialized) continue;
        net_drivers[net_driver_level].search_hosts(true);
    }
    // Two rounds of requests go out: at 0 seconds the test passes and books the next one for 0.75,
    // where it fails. The second round covers requests or answers lost in the first.
    if (net_now - net.slist_start < 0.5) NET_SchedulePoll(&slist_send_poll, 0.75);
}

void Slist_Poll(void*) {
    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        if (!slist_local && net_driver_level == NET_DRIVER_LOOPBACK) continue;
        if (!net_drivers[net_driver_level].initialized) continue;
        net_drivers[net_driver_level].search_hosts(false);
    }
    if (!slist_silent) PrintSlist();
    // Polls about every 0.1 seconds until 1.5 seconds have passed, which leaves the second round
    // of requests about 0.75 seconds for its answers.
    if (net_now - net.slist_start < 1.5) {
        NET_SchedulePoll(&slist_poll_poll, 0.1);
        return;
    }
    if (!slist_silent) PrintSlistTrailer();
    // Clearing this flag is what releases the wait in NET_ConnectTo. The other two return to their
    // defaults so that a silent or remote-only search does not affect the next one.
    slist_in_progress = false;
    slist_silent = false;
    slist_local = true;
}

}  // namespace

// Only starts the search; the work happens in NET_RunPolls, which must be called until
// slist_in_progress clears. A call during a running search is ignored, and its two arguments with
// it.
void NET_Slist(bool silent, bool local) {
    if (slist_in_progress) return;
    slist_silent = silent;
    slist_local = local;
    if (!slist_silent) {
        Con_Print("Looking for Vrenk servers...\n");
        PrintSlistHeader();
    }
    slist_in_progress = true;
    net.slist_start = NET_Clock();
    // The list is emptied before the first request, so entries from an earlier search cannot
    // appear among the new ones.
    host_cache_count = 0;
    net.slist_last_shown = 0;
    slist_send_poll.procedure = Slist_Send;
    slist_poll_poll.procedure = Slist_Poll;
    NET_SchedulePoll(&slist_send_poll, 0.0);
    NET_SchedulePoll(&slist_poll_poll, 0.1);
}

// ============================================================================
// Connection operations
// ============================================================================

int net_connect_protocol = PROTOCOL_VERSION;

// Resolves a server name through the host list, searching the network when the name is not in it,
// and then offers the result to each driver in turn. Without a name it connects only if the search
// finds exactly one server. The search makes this call block for about 1.5 seconds.
vsocket* NET_ConnectTo(const char* host) {
    NET_Clock();
    // An empty name is treated like none.
    if (host && !*host) host = nullptr;

    int last_driver = NET_DRIVER_COUNT;
    if (host && Str_CompareNoCase(host, "local") == 0) {
        last_driver = 1;  // only the loopback driver
    } else {
        bool found = false;
        if (host) {
            for (int i = 0; i < host_cache_count; ++i) {
                // A hit in the existing list replaces the name with the connectable address and
                // saves the search.
                if (Str_CompareNoCase(host, host_cache[i].name) == 0) {
                    host = host_cache[i].cname;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            // Silent when a name was given. If a search is already running this call does nothing,
            // and the loop below waits for that one.
            NET_Slist(host != nullptr, true);
            while (slist_in_progress) {
                // Nothing else runs the poll queue while this loop holds control, so it has to do
                // so itself or the search would never end.
                NET_RunPolls();
                if (slist_in_progress) Sleep_Millisecond();
            }
            if (!host) {
                if (host_cache_count != 1) return nullptr;
                host = host_cache[0].cname;
                Con_Print("Connecting to...\n%s @ %s\n\n", host_cache[0].name, host);
            } else {
                // A name that is still unknown is kept as typed and goes to the drivers, which may
                // be able to read it as an address.
                for (int i = 0; i < host_cache_count; ++i) {
                    if (Str_CompareNoCase(host, host_cache[i].name) == 0) {
                        host = host_cache[i].cname;
                        break;
                    }
                }
            }
        }
    }

    // The host text may point into the host list, which a driver's connect
    // does not change; a copy keeps it stable all the same.
    char target[NET_NAMELEN];
    Str_CopyBounded(target, host ? host : "", sizeof target);
    for (net_driver_level = 0; net_driver_level < last_driver; ++net_driver_level) {
        // Drivers are tried in table order. The loopback driver takes only "local" and returns
        // null for other names, which passes them on to the datagram driver.
        if (!net_drivers[net_driver_level].initialized) continue;
        if (vsocket* s = net_drivers[net_driver_level].connect(target)) {
            if (net_driver_level == NET_DRIVER_DATAGRAM) Str_CopyBounded(net_connected_host, target, NET_NAMELEN);
            return s;
        }
    }

    if (host) {
        Con_Print("\n");
        PrintSlistHeader();
        // Back to 0 so that entries already printed during the search are listed again in full.
        net.slist_last_shown = 0;
        PrintSlist();
        PrintSlistTrailer();
    }
    return nullptr;
}

// Returns at most one connection per call, so a caller wanting all of them must call until it gets
// null.
vsocket* NET_AcceptNew() {
    NET_Clock();
    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        if (!net_drivers[net_driver_level].initialized) continue;
        // The local player can join even when the server is not listening to the network; the
        // other driver is asked only while it is.
        if (net_driver_level != NET_DRIVER_LOOPBACK && !listening) continue;
        if (vsocket* s = net_drivers[net_driver_level].accept_new()) return s;
    }
    return nullptr;
}

// Returns the driver's result: 1 for a reliable message, another positive value for an unreliable
// one, 0 for none, -1 on failure. A time-out closes the connection and frees the record before -1
// is returned, so the caller must drop its pointer.
int NET_GetMessage(vsocket* s) {
    if (!s) return -1;
    if (s->disconnected) {
        Con_Print("NET_GetMessage: disconnected socket\n");
        return -1;
    }
    NET_Clock();
    int result = net_drivers[s->driver].get_message(s);
    // Both ends live in this process, so loopback has no time-outs and stays out of the traffic
    // counters.
    if (s->driver == NET_DRIVER_LOOPBACK) {
        // Stops at the maximum, since wrapping a signed counter is undefined.
        if (result > 0 && s->message_count < INT32_MAX) ++s->message_count;
        return result;
    }
    if (result == 0) {
        // Time since the connection was made counts here, not time since the last message.
        if (s->half_open && net_now - s->connect_time > NET_HALF_OPEN_TIMEOUT) {
            Con_DevPrint("NET_GetMessage: %s never answered\n", s->address);
            NET_CloseSocket(s);
            return -1;
        }
        double limit = net_messagetimeout.value;
        // The shorter limit holds only until the first message: with net_messagetimeout at 300 a
        // silent newcomer is dropped after 15 seconds, with 10 after 10.
        if (s->message_count == 0 && limit > NET_FIRST_MESSAGE_TIMEOUT) limit = NET_FIRST_MESSAGE_TIMEOUT;
        if (net_now - s->last_message_time > limit) {
            NET_CloseSocket(s);
            return -1;
        }
    } else if (result > 0) {
        s->last_message_time = net_now;
        if (s->message_count < INT32_MAX) ++s->message_count;
        if (result == 1) {
            ++net_messages_received;
        } else {
            ++net_unreliable_messages_received;
        }
    }
    return result;
}

int NET_SendMessage(vsocket* s, const SizeBuffer* data) {
    if (!s) return -1;
    if (s->disconnected) {
        Con_Print("NET_SendMessage: disconnected socket\n");
        return -1;
    }
    NET_Clock();
    int result = net_drivers[s->driver].send_message(s, data);
    // Only accepted messages are counted; a result of 0 or -1 leaves the total alone.
    if (result == 1 && s->driver != NET_DRIVER_LOOPBACK) ++net_messages_sent;
    return result;
}

int NET_SendUnreliable(vsocket* s, const SizeBuffer* data) {
    if (!s) return -1;
    if (s->disconnected) {
        Con_Print("NET_SendMessage: disconnected socket\n");
        return -1;
    }
    NET_Clock();
    int result = net_drivers[s->driver].send_unreliable(s, data);
    if (result == 1 && s->driver != NET_DRIVER_LOOPBACK) ++net_unreliable_messages_sent;
    return result;
}

bool NET_CanSend(vsocket* s) {
    if (!s || s->disconnected) return false;
    NET_Clock();
    return net_drivers[s->driver].can_send(s);
}

// The driver closes first, while the record still holds the socket and peer data it needs, and
// only then does the record return to the pool. A second close does nothing, provided the record
// has not been reused.
void NET_CloseSocket(vsocket* s) {
    if (!s || s->disconnected) return;
    NET_Clock();
    net_drivers[s->driver].close(s);
    NET_FreeVSocket(s);
}

// Sends one reliable message to every active player and waits until each remote one can send
// again, which stands for the acknowledgement. It blocks for up to about the given number of
// seconds. A nonzero result means the time ran out.
int NET_SendToAll(const SizeBuffer* data, double seconds) {
    bool need_send[NET_MAX_PLAYERS] = {};
    bool need_confirm[NET_MAX_PLAYERS] = {};
    vsocket* connections[NET_MAX_PLAYERS] = {};
    int count = 0;
    int slots = maxclients < NET_MAX_PLAYERS ? maxclients : NET_MAX_PLAYERS;
    for (int i = 0; i < slots; ++i) {
        bool active = false;
        vsocket* s = net_hooks.player_connection(i, &active);
        connections[i] = s;
        if (!s) continue;
        // Delivered at once and left out of the wait, as the local client cannot read its queue
        // while this function holds control.
        if (active && NET_IsLoopback(s)) {
            NET_SendMessage(s, data);
        } else if (active) {
            need_send[i] = need_confirm[i] = true;
            ++count;
        }
    }

    double start = Sys_Seconds();
    while (count) {
        // Counted afresh on each pass. For one remote player, a pass sends, a later one sees the
        // channel free again, and the pass after that counts 0 and ends the loop.
        count = 0;
        for (int i = 0; i < slots; ++i) {
            vsocket* s = connections[i];
            if (need_send[i]) {
                if (NET_CanSend(s)) {
                    need_send[i] = false;
                    NET_SendMessage(s, data);
                } else {
                    // Reading is how acknowledgements get processed, so a blocked channel needs it
                    // to become free. Any message that arrives in the meantime is discarded.
                    NET_GetMessage(s);
                }
                ++count;
                continue;
            }
            if (need_confirm[i]) {
                if (NET_CanSend(s)) {
                    need_confirm[i] = false;
                } else {
                    NET_GetMessage(s);
                }
                ++count;
            }
        }
        if (Sys_Seconds() - start > seconds) break;
        if (count) Sleep_Millisecond();
    }
    return count;
}

// ============================================================================
// Start-up and shutdown
// ============================================================================

void NET_Init() {
    int i = COM_FindParam("-port");
    if (!i) i = COM_FindParam("-udpport");
    if (!i) i = COM_FindParam("-ipxport");
    if (i) {
        // The option's value is the next argument; without this check an option at the end of the
        // line would read past the last parameter.
        if (i + 1 >= param_count) Sys_FatalError("NET_Init: you must specify a number after -port");
        default_net_port = Str_ToInt(param_values[i + 1]);
    } else {
        default_net_port = DEFAULT_NET_PORT;
    }
    net_port = default_net_port;
    listening = COM_FindParam("-listen") != 0 || host_dedicated;

    net = {};
    net_open_connections = 0;
    net_messages_sent = net_messages_received = 0;
    net_unreliable_messages_sent = net_unreliable_messages_received = 0;
    host_cache_count = 0;
    slist_in_progress = slist_silent = false;
    slist_local = true;
    tcpip_available = ipx_available = false;
    my_tcpip_address[0] = my_ipx_address[0] = 0;
    slist_send_poll = {};
    slist_poll_poll = {};

    // The local player takes two records, one for each end of the loopback connection, so a
    // process that can have one gets an extra record beyond the client limit.
    net.socket_count = maxclients_allocated + (host_dedicated ? 0 : 1);
    auto* pool = static_cast<vsocket*>(Hunk_AllocName(net.socket_count * static_cast<int>(sizeof(vsocket)), "vsocket"));
    for (int k = 0; k < net.socket_count; ++k) {
        pool[k].next = net.free_sockets;
        // Marked disconnected while on the free list, in keeping with the state NET_FreeVSocket
        // leaves.
        pool[k].disconnected = 1;
        net.free_sockets = &pool[k];
    }

    // The received-message buffer holds the largest reliable message.
    net.received_storage = static_cast<uint8_t*>(Hunk_AllocName(NET_RECEIVE_BUFFER, "net_received"));
    net_received = SizeBuffer{};
    net_received.data = net.received_storage;
    net_received.capacity = NET_MAXMESSAGE;

    for (Cvar* v : net_variable_table) Cvar_RegisterVariable(v);
    NET_AdminStart();
// The group name picks one of the macros below. Only the NET group expands to a registration;
// entries of the other two expand to nothing here.
#define NET_COMMAND(group, name, handler, meaning) NET_COMMAND_##group(name, handler)
#define NET_COMMAND_NET(name, handler) Cmd_AddCommand(name, handler);
#define NET_COMMAND_DGRAM_STATS(name, handler)
#define NET_COMMAND_DGRAM(name, handler)
#include "net/net_commands.def"
#undef NET_COMMAND
#undef NET_COMMAND_NET
#undef NET_COMMAND_DGRAM_STATS
#undef NET_COMMAND_DGRAM

    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        NetDriver& d = net_drivers[net_driver_level];
        d.initialized = false;
        int control = d.init();
        // A driver that fails to start stays uninitialized, and every dispatch loop skips it, so
        // play continues with the others.
        if (control == -1) continue;
        d.initialized = true;
        d.control_sock = control;
        if (listening) d.listen(true);
    }

    if (*my_ipx_address) Con_DevPrint("IPX address %s\n", my_ipx_address);
    if (*my_tcpip_address) Con_DevPrint("TCP/IP address %s\n", my_tcpip_address);
}

// Connections are closed before the drivers shut down, because each close goes through its driver.
void NET_StopAll() {
    NET_Clock();
    NET_AdminStop();
    while (net.active_sockets) NET_CloseSocket(net.active_sockets);
    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        NetDriver& d = net_drivers[net_driver_level];
        if (!d.initialized) continue;
        d.shutdown();
        d.initialized = false;
    }
    // Pending search procedures are dropped, since running one later would reach into a stopped
    // layer.
    net.polls = nullptr;
    slist_in_progress = false;
}

const char* NET_ConnectFailReason() { return Datagram_ConnectFailReason(); }

// ============================================================================
// Commands
// ============================================================================

namespace {

void NET_Slist_f() {
    if (Cmd_ArgCount() > 1 && !Str_CompareNoCase(Cmd_Arg(1), "internet")) {
        NET_InternetSearch(false);
        return;
    }
    NET_Slist(false, true);
}

void NET_Listen_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("\"listen\" is \"%u\"\n", listening ? 1u : 0u);
        return;
    }
    listening = Str_ToInt(Cmd_Arg(1)) != 0;
    // The new state goes to every running driver, and repeating it is harmless to a driver such as
    // IPX that ignores a state it already has.
    for (net_driver_level = 0; net_driver_level < NET_DRIVER_COUNT; ++net_driver_level) {
        if (net_drivers[net_driver_level].initialized) net_drivers[net_driver_level].listen(listening);
    }
}

void MaxPlayers_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("\"maxplayers\" is \"%u\"\n", static_cast<unsigned>(maxclients));
        return;
    }
    // The limit governs NET_AllocVSocket and the slots NET_SendToAll visits, so it must not shift
    // under running connections.
    if (net_hooks.server_active()) {
        Con_Print("maxplayers can not be changed while a server is running.\n");
        return;
    }
    int n = Str_ToInt(Cmd_Arg(1));
    if (n < 1) n = 1;
    // The pool was sized for maxclients_allocated in NET_Init and does not grow, so a larger
    // request is cut to that and the user is told.
    if (n > maxclients_allocated) {
        n = maxclients_allocated;
        Con_Print("\"maxplayers\" set to \"%u\"\n", static_cast<unsigned>(n));
    }
    // Listening follows the player count: a single player closes the accept sockets, more than one
    // opens them. The change goes through the command text so that it takes the same path as a
    // typed command.
    if (n == 1 && listening) Cbuf_AddText("listen 0\n");
    if (n > 1 && !listening) Cbuf_AddText("listen 1\n");
    maxclients = n;
    if (n == 1) {
        Cvar_Set("deathmatch", "0");
        Cvar_Set("coop", "0");
    } else if (Cvar_GetNumber("coop") != 0) {
        Cvar_Set("deathmatch", "0");
    } else {
        Cvar_Set("deathmatch", "1");
    }
}

void NET_Port_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("\"port\" is \"%u\"\n", static_cast<unsigned>(net_port));
        return;
    }
    int n = Str_ToInt(Cmd_Arg(1));
    if (n < 1 || n > 65534) {
        Con_Print("Bad value, must be between 1 and 65534\n");
        return;
    }
    default_net_port = n;
    net_port = n;
    // A driver binds its accept socket when listening starts and ignores a repeated start, so it
    // takes an off and an on to move it to the new port.
    if (listening) {
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}

}  // namespace
