// The datagram driver: reliable messages (fragments, acknowledgements, re-sends)
// and sequenced unreliable messages over the LAN drivers' packet service, and
// the connectionless control protocol (connect, accept, reject, server, player
// and rule info). Owns the packet buffer, the packet counters and the state of
// the test and test2 diagnostics.
#include "net/net_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstring>
#include <ctime>

// Runs connections over packets that may be lost, repeated or reordered, reaching the network
// through the function table lan_drivers. A reliable message goes out one fragment at a time:
// Datagram_SendMessage sends the first, and Datagram_GetMessage handles the acknowledgement, sends
// the next or repeats a late one, so it must be called regularly even by a side that only sends.
// Connections begin with control packets: ConnectOn asks, AcceptOn and OpenConnection answer with
// the port of a new socket, and data then flows between the two sockets. Data packets are built
// and read in dg.packet, control packets in net_received, which also carries finished messages to
// the caller.
LanDriver lan_drivers[LAN_DRIVER_COUNT] = {
    {"Winsock TCPIP", false, 0, UDP_Init, UDP_Shutdown, UDP_Listen, UDP_OpenSocket, UDP_CloseSocket, UDP_Connect,
     UDP_CheckNewConnections, UDP_Read, UDP_Write, UDP_Broadcast, UDP_AddrToString, UDP_StringToAddr,
     UDP_GetSocketAddr, UDP_GetNameFromAddr, UDP_GetAddrFromName, UDP_AddrCompare, UDP_GetSocketPort,
     UDP_SetSocketPort},
    {"Winsock IPX", false, 0, IPX_Init, IPX_Shutdown, IPX_Listen, IPX_OpenSocket, IPX_CloseSocket, IPX_Connect,
     IPX_CheckNewConnections, IPX_Read, IPX_Write, IPX_Broadcast, IPX_AddrToString, IPX_StringToAddr,
     IPX_GetSocketAddr, IPX_GetNameFromAddr, IPX_GetAddrFromName, IPX_AddrCompare, IPX_GetSocketPort,
     IPX_SetSocketPort},
};

namespace {

// Header word flags.
constexpr uint32_t NETFLAG_LENGTH_MASK = 0x0000FFFF;
// The flags lie above the 16-bit length, so a header word is simply length | flags. The largest
// data packet, 16384 + 8 = 16392 bytes, fits the length field.
constexpr uint32_t NETFLAG_DATA = 0x00010000;
constexpr uint32_t NETFLAG_ACK = 0x00020000;
constexpr uint32_t NETFLAG_EOM = 0x00080000;
constexpr uint32_t NETFLAG_UNRELIABLE = 0x00100000;
constexpr uint32_t NETFLAG_CTL = 0x80000000;

// Control commands.
constexpr int CCREQ_CONNECT = 0x01;
constexpr int CCREQ_SERVER_INFO = 0x02;
constexpr int CCREQ_PLAYER_INFO = 0x03;
constexpr int CCREQ_RULE_INFO = 0x04;
// Replies have bit 0x80 set, which no request has. A connect request has two possible answers, so
// the later codes do not pair up by that bit alone: request 0x02 is answered by 0x83.
constexpr int CCREP_ACCEPT = 0x81;
constexpr int CCREP_REJECT = 0x82;
constexpr int CCREP_SERVER_INFO = 0x83;
constexpr int CCREP_PLAYER_INFO = 0x84;
constexpr int CCREP_RULE_INFO = 0x85;

constexpr double RESEND_SECONDS = 1.0;
constexpr uint32_t UNRELIABLE_WINDOW = 0x10000;  // largest forward jump of the unreliable sequence
constexpr double CONNECT_WAIT_SECONDS = 2.5;
constexpr int CONNECT_TRIES = 3;
constexpr double REPEATED_CONNECT_SECONDS = 2.0;
constexpr int TEST_POLLS = 20;
constexpr int TEST2_IDLE_POLLS = 40;  // test2 gives up after 2 s without an answer
constexpr int REASON_SIZE = 32;
// Control packets answered per driver and frame: junk requests arriving at any
// plausible rate cannot hold a real connect request back to a later frame.
constexpr int CONTROL_PACKETS_PER_FRAME = 256;
// A silent connection younger than this may still be a client whose first
// answer is on its way; older ones may be let go for a waiting request.
constexpr double HALF_OPEN_GRACE_SECONDS = 0.25;
// A request that finds every slot taken by live players is held this long: a
// player who leaves and joins again sends the goodbye and the new request so
// close together that a busy server reads both in one frame, the request first.
// Once a slot is free it is accepted; past this it is refused as full.
constexpr double FULL_HOLD_SECONDS = 1.0;

struct Packet {
    uint8_t data[NET_HEADERSIZE + NET_MAXDATAGRAM];
};

struct DatagramState {
    Packet packet;             // every packet sent or received
    // Counters
    uint32_t packets_sent;
    uint32_t packets_resent;
    uint32_t packets_received;
    uint32_t received_duplicates;
    uint32_t short_packets;
    uint32_t dropped_datagrams;
    char fail_reason[REASON_SIZE];  // of the last failed connect
    // The latest connect request that found every slot taken: accepted as soon
    // as a slot is free (one held by a silent connection is let go for it, or a
    // player leaves), or refused as full when it has waited too long.
    struct {
        bool active;
        bool full;             // every slot was held by a live player: refused when the wait ends
        int lan_index;
        int accept_socket;     // where the request came in; the reply leaves from it
        NetAddress address;    // the requester
        double time;           // net_now of the request
        int game_protocol;     // what it asked for
    } waiting;
    // test
    bool test_in_progress;
    int test_socket;
    int test_driver;
    int test_polls_left;
    // The poll record lives here and not on the stack of Test_f because it stays scheduled after
    // that function returns.
    PollProcedure test_poll;
    // test2
    bool test2_in_progress;
    int test2_socket;
    int test2_driver;
    int test2_idle_polls;
    PollProcedure test2_poll;
};

DatagramState dg;

// Header words travel with the highest byte first. Each byte is widened to unsigned before the
// shift, so a top byte of 0x80 or more does not shift into a sign bit: 00 01 40 08 gives
// 0x00014008.
uint32_t GetBig32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A control packet as read: the header word marks it as control, carries no
// other flag and gives exactly the bytes read.
bool IsControlPacket(const uint8_t* data, int length) {
    // Without four bytes there is no header word to read.
    if (length < 4) return false;
    uint32_t header = GetBig32(data);
    if (header == 0xFFFFFFFFu) return false;
    if ((header & ~NETFLAG_LENGTH_MASK) != NETFLAG_CTL) return false;
    // A control packet holding just a command byte is 5 bytes long, so its header word must be
    // 0x80000005.
    return static_cast<int>(header & NETFLAG_LENGTH_MASK) == length;
}

// Starts a control packet in net_received: header word space and command byte.
void BeginControl(int command) {
    // Whatever net_received held is gone after this, so values from a request must be used or
    // copied before its reply is begun.
    SZ_Reset(&net_received);
    // The length is not known yet; FinishControl writes over these four bytes once the packet is
    // complete.
    MSG_PutLong(&net_received, 0);
    MSG_PutByte(&net_received, command);
}

// Fills in the header word of the control packet built in net_received.
void FinishControl() {
    PutBig32(net_received.data, NETFLAG_CTL | (static_cast<uint32_t>(net_received.length) & NETFLAG_LENGTH_MASK));
}

// The result of the write is ignored: control packets are not acknowledged, and a lost one is for
// the asking side to repeat or give up on. net_received is left empty.
void SendControl(const LanDriver& lan, int socket, const NetAddress* to) {
    FinishControl();
    lan.write(socket, net_received.data, net_received.length, to);
    SZ_Reset(&net_received);
}

// Reads a packet into net_received (at most one datagram).
int ReadIntoReceived(const LanDriver& lan, int socket, NetAddress* from) {
    SZ_Reset(&net_received);
    int length = lan.read(socket, net_received.data, NET_HEADERSIZE + NET_MAXDATAGRAM, from);
    // On nothing read or an error the length stays at the zero set by the reset, so no stale bytes
    // can be taken for a packet.
    if (length > 0) net_received.length = length;
    return length;
}

void StartReadingAfterHeader() {
    MSG_StartReading();
    // Set after MSG_StartReading so that the first byte read is the command, just behind the
    // header word.
    read_pos = 4;
}

// Texts from the network printed on the console lose their control characters
// (line ends stay), so a peer cannot move the cursor or inject markup codes.
void PrintPeerText(const char* text) {
    // Texts longer than 255 characters are cut.
    char clean[256];
    int n = 0;
    for (const char* p = text; *p && n < static_cast<int>(sizeof clean) - 1; ++p) {
        // As an unsigned value a character of 128 or above stays above 32; a signed char would be
        // negative and be removed as a control character.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 && c != '\n') continue;
        clean[n++] = static_cast<char>(c);
    }
    clean[n] = 0;
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    Con_Print("%s", clean);
}

// ============================================================================
// Reliable and unreliable sends
// ============================================================================

int SendFragment(vsocket* s, uint32_t sequence) {
    // Sends the front of send_buffer, at most NET_MAXDATAGRAM bytes, and marks it EOM when nothing
    // remains after it. A message of 40000 bytes leaves as 16384, 16384 and 7232 bytes, only the
    // last with EOM. send_length is not reduced here but on the acknowledgement, so the same
    // fragment can be sent again.
    int payload = s->send_length;
    uint32_t eom = NETFLAG_EOM;
    if (payload > NET_MAXDATAGRAM) {
        payload = NET_MAXDATAGRAM;
        eom = 0;
    }
    int length = NET_HEADERSIZE + payload;
    PutBig32(dg.packet.data, static_cast<uint32_t>(length) | NETFLAG_DATA | eom);
    PutBig32(dg.packet.data + 4, sequence);
    std::memcpy(dg.packet.data + NET_HEADERSIZE, s->send_buffer, static_cast<size_t>(payload));
    // Cleared before the write, so a failed write also counts as a fragment in flight.
    // last_send_time is then left as it was, and the re-send timer in Datagram_GetMessage picks
    // the fragment up.
    s->can_send = 0;
    if (lan_drivers[s->lan_driver].write(s->socket, dg.packet.data, length, &s->addr) == -1) return -1;
    s->last_send_time = net_now;
    return 1;
}

// Sends a fragment under a new sequence number. The number is used up even if the write fails,
// which is why ReSendMessage takes send_sequence - 1. Only one fragment may be in flight, so this
// must not run before the previous one is acknowledged.
int SendMessageNext(vsocket* s) {
    s->send_next = 0;
    int result = SendFragment(s, s->send_sequence++);
    if (result == 1) ++dg.packets_sent;
    return result;
}

// Repeats the fragment in flight under its old number, so a receiver that already has it
// recognises the duplicate and only acknowledges it again.
int ReSendMessage(vsocket* s) {
    s->send_next = 0;
    int result = SendFragment(s, s->send_sequence - 1);
    if (result == 1) ++dg.packets_resent;
    return result;
}

void SendAck(vsocket* s, uint32_t sequence, const NetAddress* to) {
    // The packet is built in its own small buffer because Datagram_GetMessage still reads the
    // received payload from dg.packet after this call.
    uint8_t ack[NET_HEADERSIZE];
    PutBig32(ack, NET_HEADERSIZE | NETFLAG_ACK);
    PutBig32(ack + 4, sequence);
    lan_drivers[s->lan_driver].write(s->socket, ack, NET_HEADERSIZE, to);
    ++dg.packets_sent;
}

}  // namespace

// Starts a reliable message. It does not check can_send, so the caller must have seen
// Datagram_CanSendMessage return true; otherwise the message still in flight is overwritten in
// send_buffer. An empty message is allowed and goes out as a bare 8-byte header with EOM.
int Datagram_SendMessage(vsocket* s, const SizeBuffer* data) {
    if (data->length > NET_MAXMESSAGE || data->length < 0) {
        Con_Print("Datagram_SendMessage: message too big (%i bytes)\n", data->length);
        return -1;
    }
    std::memcpy(s->send_buffer, data->data, static_cast<size_t>(data->length));
    s->send_length = data->length;
    return SendMessageNext(s);
}

// Sends at once, whatever the state of the reliable message, and keeps no copy. The sequence
// number advances even when the write fails, which the receiver then counts as a dropped datagram.
int Datagram_SendUnreliableMessage(vsocket* s, const SizeBuffer* data) {
    if (data->length > NET_MAXDATAGRAM || data->length < 0) {
        Con_Print("Datagram_SendUnreliableMessage: message too big (%i bytes)\n", data->length);
        return -1;
    }
    int length = NET_HEADERSIZE + data->length;
    PutBig32(dg.packet.data, static_cast<uint32_t>(length) | NETFLAG_UNRELIABLE);
    PutBig32(dg.packet.data + 4, s->unreliable_send_sequence++);
    std::memcpy(dg.packet.data + NET_HEADERSIZE, data->data, static_cast<size_t>(data->length));
    if (lan_drivers[s->lan_driver].write(s->socket, dg.packet.data, length, &s->addr) == -1) return -1;
    ++dg.packets_sent;
    return 1;
}

bool Datagram_CanSendMessage(vsocket* s) {
    // The query has a side effect: it sends a fragment that is due. can_send then stays 0 until
    // the last fragment has been acknowledged.
    if (s->send_next) SendMessageNext(s);
    return s->can_send != 0;
}

bool Datagram_CanSendUnreliableMessage(vsocket*) { return true; }

// ============================================================================
// Receiving
// ============================================================================

int Datagram_GetMessage(vsocket* s) {
    // Handles waiting packets until one completes a message, and returns at most one message per
    // call: 1 for reliable, 2 for unreliable, 0 for none, -1 when the connection must end.
    // Acknowledgements and partial fragments are dealt with on the way without ending the loop.
    const LanDriver& lan = lan_drivers[s->lan_driver];
    int result = 0;
    // can_send stays 0 while a fragment is unacknowledged, so this repeats it once a second at
    // most after a successful send.
    if (!s->can_send && net_now - s->last_send_time > RESEND_SECONDS) ReSendMessage(s);

    for (;;) {
        NetAddress from;
        int length = lan.read(s->socket, dg.packet.data, NET_HEADERSIZE + NET_MAXDATAGRAM, &from);
        if (length == 0) break;
        if (length < 0) {
            Con_Print("Read error\n");
            return -1;
        }
        // Packets from any address but the peer's are skipped before they can touch the counters
        // or the sequence state.
        if (lan.addr_compare(&from, &s->addr) != 0) continue;
        if (length < NET_HEADERSIZE) {
            ++dg.short_packets;
            continue;
        }
        uint32_t header = GetBig32(dg.packet.data);
        if (header & NETFLAG_CTL) continue;
        // A length field that disagrees with the bytes received marks a damaged
        // or forged packet.
        if (static_cast<int>(header & NETFLAG_LENGTH_MASK) != length) {
            ++dg.short_packets;
            continue;
        }
        uint32_t sequence = GetBig32(dg.packet.data + 4);
        int payload = length - NET_HEADERSIZE;
        const uint8_t* body = dg.packet.data + NET_HEADERSIZE;
        ++dg.packets_received;
        // Any well-formed packet from the peer proves that it got the accept reply, so AcceptOn no
        // longer considers this record for a waiting request.
        s->half_open = false;

        if (header & NETFLAG_UNRELIABLE) {
            // An older or repeated number is never delivered, so unreliable messages may have gaps
            // but do not go back in time.
            if (sequence < s->unreliable_receive_sequence) {
                Con_DevPrint("Got a stale datagram\n");
                result = 0;
                break;
            }
            // A jump far beyond anything a live connection loses would make
            // every genuine datagram after it stale: such a packet is forged
            // or damaged and is dropped.
            if (sequence - s->unreliable_receive_sequence >= UNRELIABLE_WINDOW) continue;
            if (sequence != s->unreliable_receive_sequence) {
                // If 10 was expected and 13 arrives, 3 datagrams count as dropped and 14 is
                // expected next.
                uint32_t count = sequence - s->unreliable_receive_sequence;
                dg.dropped_datagrams += count;
                Con_DevPrint("Dropped %u datagram(s)\n", count);
            }
            s->unreliable_receive_sequence = sequence + 1;
            // The payload is copied out because dg.packet is reused by the next send or read on
            // any connection.
            SZ_Reset(&net_received);
            SZ_Append(&net_received, body, payload);
            result = 2;
            break;
        }

        if (header & NETFLAG_ACK) {
            // With one fragment in flight, the only useful acknowledgement names the number sent
            // last. The second test, against ack_sequence, catches a repeat of one already
            // handled, which would otherwise discard a fragment the peer never confirmed.
            if (sequence != s->send_sequence - 1) {
                Con_DevPrint("Stale ACK received\n");
                continue;
            }
            if (sequence != s->ack_sequence) {
                Con_DevPrint("Duplicate ACK received\n");
                continue;
            }
            ++s->ack_sequence;
            if (s->ack_sequence != s->send_sequence) Con_DevPrint("ack sequencing error\n");
            // A full fragment's size is subtracted even for a shorter last one, so zero or less
            // means the whole message has arrived: 7232 - 16384 is negative, and can_send is set
            // again.
            s->send_length -= NET_MAXDATAGRAM;
            if (s->send_length > 0) {
                // The rest moves to the front because SendFragment reads from the start of
                // send_buffer. memmove is needed since the two ranges may overlap.
                std::memmove(s->send_buffer, s->send_buffer + NET_MAXDATAGRAM, static_cast<size_t>(s->send_length));
                s->send_next = 1;
            } else {
                s->send_length = 0;
                s->can_send = 1;
            }
            continue;
        }

        if (header & NETFLAG_DATA) {
            // Duplicates are acknowledged too. If an acknowledgement was lost, the peer keeps
            // sending the same fragment and cannot go on until it gets another.
            SendAck(s, sequence, &from);
            if (sequence != s->receive_sequence) {
                ++dg.received_duplicates;
                continue;
            }
            ++s->receive_sequence;
            // A reliable message may not grow beyond the largest one carried:
            // a peer that sends more loses its connection.
            if (s->receive_length + payload > NET_MAXMESSAGE) {
                Con_Print("Reliable message from %s is too long\n", s->address);
                return -1;
            }
            // The earlier fragments and this last one are joined straight in net_received. A
            // message of one fragment takes the same path with receive_length at 0.
            if (header & NETFLAG_EOM) {
                SZ_Reset(&net_received);
                SZ_Append(&net_received, s->receive_buffer, s->receive_length);
                SZ_Append(&net_received, body, payload);
                s->receive_length = 0;
                result = 1;
                break;
            }
            // The check above keeps the sum within NET_MAXMESSAGE, which receive_buffer is large
            // enough to hold.
            std::memcpy(s->receive_buffer + s->receive_length, body, static_cast<size_t>(payload));
            s->receive_length += payload;
            continue;
        }
    }

    // The next fragment goes out in the same call that saw the acknowledgement, so a long message
    // advances without waiting for a can-send query.
    if (s->send_next) SendMessageNext(s);
    return result;
}

// ============================================================================
// Start-up, listening, shutdown, close
// ============================================================================

int Datagram_Init() {
    // Clears the counters, the waiting request and both diagnostics, so nothing carries over from
    // an earlier start.
    dg = {};
// The command list is expanded twice with different meanings. This first pass registers only the
// DGRAM_STATS entries, before the -nolan test, so they exist even without a LAN. The second pass,
// after the drivers have started, registers only the DGRAM entries.
#define NET_COMMAND(group, name, handler, meaning) NET_COMMAND_##group(name, handler)
#define NET_COMMAND_NET(name, handler)
#define NET_COMMAND_DGRAM_STATS(name, handler) Cmd_AddCommand(name, handler);
#define NET_COMMAND_DGRAM(name, handler)
#include "net/net_commands.def"
#undef NET_COMMAND_DGRAM_STATS
#undef NET_COMMAND_DGRAM
#define NET_COMMAND_DGRAM_STATS(name, handler)
#define NET_COMMAND_DGRAM(name, handler) Cmd_AddCommand(name, handler);

    if (COM_FindParam("-nolan")) return -1;
    for (LanDriver& lan : lan_drivers) {
        // A driver whose init fails stays uninitialized, and the loops over lan_drivers elsewhere
        // pass over it.
        lan.initialized = false;
        int control = lan.init();
        if (control == -1) continue;
        lan.initialized = true;
        lan.control_sock = control;
    }

#include "net/net_commands.def"
#undef NET_COMMAND
#undef NET_COMMAND_NET
#undef NET_COMMAND_DGRAM_STATS
#undef NET_COMMAND_DGRAM
    // Reached even when no LAN driver started; only -nolan makes the start-up report failure.
    return 0;
}

void Datagram_Listen(bool on) {
    dg.waiting.active = false;  // its accept socket closes or changes
    for (LanDriver& lan : lan_drivers) {
        if (lan.initialized) lan.listen(on);
    }
}

void Datagram_Shutdown() {
    for (LanDriver& lan : lan_drivers) {
        if (!lan.initialized) continue;
        lan.shutdown();
        lan.initialized = false;
    }
    dg.test_in_progress = dg.test2_in_progress = false;
    dg.waiting.active = false;
}

// Closes only the LAN driver's socket; the connection record is not freed here.
void Datagram_Close(vsocket* s) { lan_drivers[s->lan_driver].close_socket(s->socket); }

// The text stays in dg until the next failed connect replaces it.
const char* Datagram_ConnectFailReason() { return dg.fail_reason; }

void NET_DatagramCounters(uint32_t* dropped, uint32_t* duplicated) {
    *dropped = dg.dropped_datagrams;
    *duplicated = dg.received_duplicates;
}

// ============================================================================
// Search
// ============================================================================

namespace {

// Makes the name of host_cache[index] differ from every other entry's.
void ResolveNameClash(int index) {
    HostCacheEntry& e = host_cache[index];
    for (int i = 0; i < host_cache_count; ++i) {
        if (i == index || Str_CompareNoCase(e.name, host_cache[i].name) != 0) continue;
        int n = Str_Length(e.name);
        // An empty name becomes 0, a name ending above the digit 8 gets a 0 appended, and
        // otherwise the last character is raised by one. Repeated clashes on alpha thus give
        // alpha0, alpha1 and so on to alpha9, then alpha90. At 15 characters there is no room to
        // append, so the last character is raised instead.
        if (n == 0) {
            e.name[0] = '0';
            e.name[1] = 0;
        } else if (n < 15 && e.name[n - 1] > '8') {
            e.name[n] = '0';
            e.name[n + 1] = 0;
        } else {
            ++e.name[n - 1];
        }
        // The changed name may now equal one already passed, so the scan starts over; the loop's
        // increment brings i back to 0.
        i = -1;
    }
}

// Runs once with send set to ask, and can run again without it to collect answers that came later.
// Both use the control socket.
void SearchOn(int lan_index, bool send) {
    const LanDriver& lan = lan_drivers[lan_index];
    NetAddress myaddr;
    lan.get_socket_addr(lan.control_sock, &myaddr);
    if (send) {
        BeginControl(CCREQ_SERVER_INFO);
        MSG_PutString(&net_received, NET_GAME_NAME);
        MSG_PutByte(&net_received, NET_PROTOCOL_VERSION);
        FinishControl();
        lan.broadcast(lan.control_sock, net_received.data, net_received.length);
        SZ_Reset(&net_received);
    }

    NetAddress from;
    int length;
    // Replies are still read when the list is full, so the control socket is emptied and not left
    // with old answers.
    while ((length = ReadIntoReceived(lan, lan.control_sock, &from)) > 0) {
        if (length < 4) continue;
        // Here only a negative result counts as another machine, while zero, an exact match, is
        // the test used for peers elsewhere.
        if (lan.addr_compare(&from, &myaddr) >= 0) continue;  // this machine
        if (host_cache_count >= HOSTCACHESIZE) continue;
        if (!IsControlPacket(net_received.data, length)) continue;
        StartReadingAfterHeader();
        if (MSG_GetByte() != CCREP_SERVER_INFO) continue;

        // The address text names the server's accept socket. Names are never
        // looked up here (a reply could stall the search); a text that is not
        // numeric leaves the packet's own source address.
        const char* address = MSG_GetString();
        if (read_failed) continue;
        NetAddress server = from;
        if (lan_index != LAN_DRIVER_UDP || (address[0] >= '0' && address[0] <= '9')) {
            NetAddress parsed;
            if (lan.get_addr_from_name(address, &parsed) == 0) server = parsed;
        }
        // Entries are matched by address, not name, so a server that answers twice is listed once
        // while two servers of the same name both appear.
        bool known = false;
        for (int i = 0; i < host_cache_count; ++i) {
            if (lan.addr_compare(&server, &host_cache[i].addr) == 0) known = true;
        }
        if (known) continue;

        char name[16];
        char map[16];
        Str_CopyBounded(name, MSG_GetString(), sizeof name);
        Str_CopyBounded(map, MSG_GetString(), sizeof map);
        int users = MSG_GetByte();
        int maxusers = MSG_GetByte();
        int version = MSG_GetByte();
        if (read_failed) continue;

        HostCacheEntry& e = host_cache[host_cache_count];
        e = {};
        if (version != NET_PROTOCOL_VERSION) {
            // The star marks a server of another protocol version. It takes one of the 16 bytes,
            // leaving 14 characters of the name and the terminator.
            e.name[0] = '*';
            Str_CopyBounded(e.name + 1, name, 15);
        } else {
            Str_CopyBounded(e.name, name, sizeof e.name);
        }
        Str_CopyBounded(e.map, map, sizeof e.map);
        e.users = users;
        e.maxusers = maxusers;
        e.addr = server;
        e.driver = net_driver_level;
        e.lan_driver = lan_index;
        Str_CopyBounded(e.cname, lan.addr_to_string(&server), sizeof e.cname);
        // The entry is counted first because ResolveNameClash is given its index within the
        // counted range.
        ++host_cache_count;
        ResolveNameClash(host_cache_count - 1);
    }
    SZ_Reset(&net_received);
}

}  // namespace

void Datagram_SearchForHosts(bool send) {
    for (int i = 0; i < LAN_DRIVER_COUNT; ++i) {
        // Checked before each driver, so one that fills the list spares the next a broadcast.
        if (host_cache_count >= HOSTCACHESIZE) break;
        if (lan_drivers[i].initialized) SearchOn(i, send);
    }
}

// ============================================================================
// Connecting
// ============================================================================

namespace {

void SetFailReason(const char* reason) {
    Str_CopyBounded(dg.fail_reason, reason, sizeof dg.fail_reason);
}

void UpdateScreen() {
    net_hooks.update_screen();
}

vsocket* ConnectOn(int lan_index, const char* host) {
    const LanDriver& lan = lan_drivers[lan_index];
    NetAddress sendaddr;
    if (lan.get_addr_from_name(host, &sendaddr) == -1) return nullptr;

    int newsock = lan.open_socket(0);
    if (newsock == -1) return nullptr;
    vsocket* s = NET_AllocVSocket();
    if (!s) {
        lan.close_socket(newsock);
        return nullptr;
    }
    s->socket = newsock;
    s->lan_driver = lan_index;
    if (lan.connect(newsock, &sendaddr) == -1) {
        NET_FreeVSocket(s);
        lan.close_socket(newsock);
        return nullptr;
    }

    Con_Print("trying...\n");
    UpdateScreen();

    const char* reason = nullptr;
    int length = 0;
    NetAddress readaddr;
    for (int attempt = 0; attempt < CONNECT_TRIES && length == 0; ++attempt) {
        BeginControl(CCREQ_CONNECT);
        MSG_PutString(&net_received, NET_GAME_NAME);
        MSG_PutByte(&net_received, NET_PROTOCOL_VERSION);
        // The game protocol wanted, after the request's end as a server that
        // knows only protocol 15 reads it: such a server ignores the byte.
        if (net_connect_protocol != PROTOCOL_VERSION) MSG_PutByte(&net_received, net_connect_protocol);
        SendControl(lan, newsock, &sendaddr);

        double start = NET_Clock();
        do {
            length = ReadIntoReceived(lan, newsock, &readaddr);
            if (length > 0) {
                if (lan.addr_compare(&readaddr, &sendaddr) != 0 || !IsControlPacket(net_received.data, length)) {
                    length = 0;
                    continue;
                }
                break;
            }
            if (length < 0) break;
            timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
        } while (NET_Clock() - start < CONNECT_WAIT_SECONDS);
        if (length == 0 && attempt + 1 < CONNECT_TRIES) {
            Con_Print("still trying...\n");
            UpdateScreen();
        }
    }

    if (length == 0) {
        reason = "No Response";
        Con_Print("%s\n", reason);
    } else if (length < 0) {
        reason = "Network Error";
        Con_Print("%s\n", reason);
    } else {
        StartReadingAfterHeader();
        int command = MSG_GetByte();
        if (command == CCREP_REJECT) {
            const char* text = MSG_GetString();
            PrintPeerText(text);
            SetFailReason(text);
            reason = dg.fail_reason;
        } else if (command == CCREP_ACCEPT) {
            int port = MSG_GetLong();
            if (read_failed || port <= 0 || port > 65535) {
                reason = "Bad Response";
                Con_Print("%s\n", reason);
            } else {
                s->addr = sendaddr;
                lan.set_socket_port(&s->addr, port);
                lan.get_name_from_addr(&sendaddr, s->address);
                Con_Print("Connection accepted\n");
                s->last_message_time = NET_Clock();
                if (lan.connect(newsock, &s->addr) == -1) {
                    reason = "Connect to Game failed";
                    Con_Print("%s\n", reason);
                } else {
                    SZ_Reset(&net_received);
                    return s;
                }
            }
        } else {
            reason = "Bad Response";
            Con_Print("%s\n", reason);
        }
    }
    SZ_Reset(&net_received);

    if (reason != dg.fail_reason) SetFailReason(reason);
    net_hooks.connect_failed(dg.fail_reason);
    NET_FreeVSocket(s);
    lan.close_socket(newsock);
    return nullptr;
}

}  // namespace

vsocket* Datagram_Connect(const char* host) {
    // Tries the drivers in table order and stops at the first connection.
    for (int i = 0; i < LAN_DRIVER_COUNT; ++i) {
        if (!lan_drivers[i].initialized) continue;
        if (vsocket* s = ConnectOn(i, host)) return s;
    }
    return nullptr;
}

// ============================================================================
// Accepting and answering control requests
// ============================================================================

namespace {

// Takes `s` for a client at `clientaddr`: a socket of its own, connected to the
// client, whose port the accept reply names.
vsocket* OpenConnection(vsocket* s, int lan_index, int acceptsock, const NetAddress& clientaddr) {
    const LanDriver& lan = lan_drivers[lan_index];
    // From here on the record belongs to this function: each failure frees it, so the caller must
    // not use it after a null return.
    int newsock = lan.open_socket(0);
    if (newsock == -1) {
        NET_FreeVSocket(s);
        SZ_Reset(&net_received);
        return nullptr;
    }
    NetAddress peer = clientaddr;
    if (lan.connect(newsock, &peer) == -1) {
        lan.close_socket(newsock);
        NET_FreeVSocket(s);
        SZ_Reset(&net_received);
        return nullptr;
    }
    s->socket = newsock;
    s->lan_driver = lan_index;
    s->addr = clientaddr;
    // Stays set until Datagram_GetMessage reads a valid packet from this client.
    s->half_open = true;
    Str_CopyBounded(s->address, lan.addr_to_string(&clientaddr), NET_NAMELEN);

    NetAddress newaddr;
    lan.get_socket_addr(newsock, &newaddr);
    BeginControl(CCREP_ACCEPT);
    MSG_PutLong(&net_received, lan.get_socket_port(&newaddr));
    // Sent from the accept socket, not the new one, because the client takes only a reply that
    // comes from the address it wrote to.
    SendControl(lan, acceptsock, &clientaddr);
    return s;
}

// Reads and answers one control packet; `*read` tells whether there was one.
vsocket* AcceptOn(int lan_index, bool* read) {
    const LanDriver& lan = lan_drivers[lan_index];
    *read = false;
    int acceptsock = lan.check_new_connections();
    if (acceptsock == -1) return nullptr;

    NetAddress clientaddr;
    int length = ReadIntoReceived(lan, acceptsock, &clientaddr);
    if (length <= 0) {
        SZ_Reset(&net_received);
        return nullptr;
    }
    *read = true;
    if (length < 4) {
        SZ_Reset(&net_received);
        return nullptr;
    }
    if (!IsControlPacket(net_received.data, length)) {
        NET_OutOfBand(lan_index, acceptsock, clientaddr, net_received.data, length);
        SZ_Reset(&net_received);
        return nullptr;
    }
    StartReadingAfterHeader();
    int command = MSG_GetByte();

    if (command == CCREQ_SERVER_INFO) {
        if (Str_Compare(MSG_GetString(), NET_GAME_NAME) != 0 || read_failed) {
            SZ_Reset(&net_received);
            return nullptr;
        }
        NetAddress myaddr;
        lan.get_socket_addr(acceptsock, &myaddr);
        char address[NET_NAMELEN];
        Str_CopyBounded(address, lan.addr_to_string(&myaddr), sizeof address);
        const char* map = net_hooks.map_name();
        BeginControl(CCREP_SERVER_INFO);
        MSG_PutString(&net_received, address);
        MSG_PutString(&net_received, hostname.string);
        MSG_PutString(&net_received, map ? map : "");
        MSG_PutByte(&net_received, net_open_connections);
        MSG_PutByte(&net_received, maxclients);
        MSG_PutByte(&net_received, NET_PROTOCOL_VERSION);
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }

    if (command == CCREQ_PLAYER_INFO) {
        int number = MSG_GetByte();
        NetPlayerInfo info = {};
        if (read_failed || !net_hooks.player_info(number, &info)) {
            SZ_Reset(&net_received);
            return nullptr;
        }
        char name[32];
        char address[NET_NAMELEN];
        Str_CopyBounded(name, info.name ? info.name : "", sizeof name);
        // A player's address is theirs: an unauthenticated request gets the
        // field empty (so browsers keep parsing) unless the server shares it.
        const char* shown = info.connection && net_showaddresses.value != 0 ? info.connection->address : "";
        Str_CopyBounded(address, shown, sizeof address);
        double connected = info.connection ? net_now - info.connection->connect_time : 0;
        BeginControl(CCREP_PLAYER_INFO);
        MSG_PutByte(&net_received, number);
        MSG_PutString(&net_received, name);
        MSG_PutLong(&net_received, info.colors);
        MSG_PutLong(&net_received, info.frags);
        MSG_PutLong(&net_received, static_cast<int>(connected));
        MSG_PutString(&net_received, address);
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }

    if (command == CCREQ_RULE_INFO) {
        const char* previous = MSG_GetString();
        if (read_failed) {
            SZ_Reset(&net_received);
            return nullptr;
        }
        Cvar* var;
        if (*previous) {
            var = Cvar_Lookup(previous);
            if (!var) {
                SZ_Reset(&net_received);
                return nullptr;
            }
            var = var->next;
        } else {
            var = Cvar_First();
        }
        while (var && !var->server) var = var->next;
        // The texts are copied before the reply overwrites the request.
        BeginControl(CCREP_RULE_INFO);
        if (var) {
            MSG_PutString(&net_received, var->name);
            MSG_PutString(&net_received, var->string);
        }
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }

    if (command != CCREQ_CONNECT) {
        SZ_Reset(&net_received);
        return nullptr;
    }
    if (Str_Compare(MSG_GetString(), NET_GAME_NAME) != 0 || read_failed) {
        SZ_Reset(&net_received);
        return nullptr;
    }
    int version = MSG_GetByte();
    if (read_failed || version != NET_PROTOCOL_VERSION) {
        BeginControl(CCREP_REJECT);
        MSG_PutString(&net_received, "Incompatible version.\n");
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }
    // A byte after the version asks for a game protocol; only 16 is taken.
    int wanted = MSG_GetByte();
    if (read_failed || wanted != PROTOCOL_EXTENDED) wanted = PROTOCOL_VERSION;
    read_failed = 0;

    // A repeated request (the accept reply was lost) gets the same port again.
    for (vsocket* s = NET_ActiveSockets(); s; s = s->next) {
        if (s->driver != net_driver_level || s->lan_driver != lan_index) continue;
        if (lan.addr_compare(&clientaddr, &s->addr) != 0) continue;
        if (net_now - s->connect_time >= REPEATED_CONNECT_SECONDS) continue;
        NetAddress sockaddr;
        lan.get_socket_addr(s->socket, &sockaddr);
        BeginControl(CCREP_ACCEPT);
        MSG_PutLong(&net_received, lan.get_socket_port(&sockaddr));
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }

    vsocket* s = NET_AllocVSocket();
    if (!s) {
        // Full, but a slot is held by a connection that never answered: the
        // oldest such one past its grace is let go, and this request waits (a
        // client waits seconds for its answer) to be accepted once a slot is free.
        vsocket* oldest = nullptr;
        for (vsocket* a = NET_ActiveSockets(); a; a = a->next) {
            if (a->half_open && (!oldest || a->connect_time < oldest->connect_time)) oldest = a;
        }
        if (oldest) {
            // Expired now, it is closed when its owner next reads it.
            if (net_now - oldest->connect_time > HALF_OPEN_GRACE_SECONDS) {
                oldest->connect_time = net_now - NET_HALF_OPEN_TIMEOUT - 1;
            }
            dg.waiting = {.active = true, .full = false, .lan_index = lan_index, .accept_socket = acceptsock,
                          .address = clientaddr, .time = net_now, .game_protocol = wanted};
            SZ_Reset(&net_received);
            return nullptr;
        }
        // Every slot is a live player's: one of them may be leaving in this
        // frame. The request waits (its own repeats wait with it), one at a time.
        bool same = dg.waiting.active && dg.waiting.lan_index == lan_index &&
                    lan.addr_compare(&clientaddr, &dg.waiting.address) == 0;
        if (same) {
            dg.waiting.full = true;
            SZ_Reset(&net_received);
            return nullptr;
        }
        if (!dg.waiting.active) {
            dg.waiting = {.active = true, .full = true, .lan_index = lan_index, .accept_socket = acceptsock,
                          .address = clientaddr, .time = net_now, .game_protocol = wanted};
            SZ_Reset(&net_received);
            return nullptr;
        }
        BeginControl(CCREP_REJECT);
        MSG_PutString(&net_received, "Server is full.\n");
        SendControl(lan, acceptsock, &clientaddr);
        return nullptr;
    }
    vsocket* opened = OpenConnection(s, lan_index, acceptsock, clientaddr);
    if (opened) opened->game_protocol = wanted;
    return opened;
}

// Accepts the request that waited for a slot, once one is free.
vsocket* AcceptWaiting() {
    if (!dg.waiting.active) return nullptr;
    const LanDriver& lan = lan_drivers[dg.waiting.lan_index];
    if (!lan.initialized) {
        dg.waiting.active = false;
        return nullptr;
    }
    const double waited = net_now - dg.waiting.time;
    const bool expired = waited > (dg.waiting.full ? FULL_HOLD_SECONDS : CONNECT_WAIT_SECONDS);
    if (!expired || dg.waiting.full) {
        if (vsocket* s = NET_AllocVSocket()) {
            dg.waiting.active = false;
            vsocket* opened = OpenConnection(s, dg.waiting.lan_index, dg.waiting.accept_socket, dg.waiting.address);
            if (opened) opened->game_protocol = dg.waiting.game_protocol;
            return opened;
        }
    }
    if (!expired) return nullptr;
    dg.waiting.active = false;
    if (dg.waiting.full) {
        BeginControl(CCREP_REJECT);
        MSG_PutString(&net_received, "Server is full.\n");
        SendControl(lan, dg.waiting.accept_socket, &dg.waiting.address);
    }
    return nullptr;
}

}  // namespace

vsocket* Datagram_CheckNewConnections() {
    // The waiting request comes first, otherwise a newer one could take the slot that was freed
    // for it.
    if (vsocket* s = AcceptWaiting()) return s;
    for (int i = 0; i < LAN_DRIVER_COUNT; ++i) {
        if (!lan_drivers[i].initialized) continue;
        // Returns at the first new connection, leaving later packets for the next call. Requests
        // answered without a connection let the loop continue up to the limit.
        for (int n = 0; n < CONTROL_PACKETS_PER_FRAME; ++n) {
            bool read = false;
            if (vsocket* s = AcceptOn(i, &read)) return s;
            if (!read) break;
        }
    }
    return nullptr;
}

// ============================================================================
// Statistics
// ============================================================================

namespace {

// Takes free records as well, so the values may be those of a connection that has ended.
void PrintSocketStats(const vsocket* s) {
    Con_Print("canSend = %4u   \n", static_cast<unsigned>(s->can_send));
    Con_Print("sendSeq = %4u   ", s->send_sequence);
    Con_Print("recvSeq = %4u   \n", s->receive_sequence);
    Con_Print("\n");
}

}  // namespace

void NET_Stats_f() {
    // Without an argument it prints the totals, with a star every record, and otherwise the first
    // record with that address text, active ones before free ones.
    if (Cmd_ArgCount() == 1) {
        Con_Print("unreliable messages sent   = %u\n", net_unreliable_messages_sent);
        Con_Print("unreliable messages recv   = %u\n", net_unreliable_messages_received);
        Con_Print("reliable messages sent     = %u\n", net_messages_sent);
        Con_Print("reliable messages received = %u\n", net_messages_received);
        Con_Print("packetsSent                = %u\n", dg.packets_sent);
        Con_Print("packetsReSent              = %u\n", dg.packets_resent);
        Con_Print("packetsReceived            = %u\n", dg.packets_received);
        Con_Print("receivedDuplicateCount     = %u\n", dg.received_duplicates);
        Con_Print("shortPacketCount           = %u\n", dg.short_packets);
        Con_Print("droppedDatagrams           = %u\n", dg.dropped_datagrams);
        return;
    }
    if (Str_Compare(Cmd_Arg(1), "*") == 0) {
        for (const vsocket* s = NET_ActiveSockets(); s; s = s->next) PrintSocketStats(s);
        for (const vsocket* s = NET_FreeSockets(); s; s = s->next) PrintSocketStats(s);
        return;
    }
    for (const vsocket* s = NET_ActiveSockets(); s; s = s->next) {
        if (Str_CompareNoCase(Cmd_Arg(1), s->address) == 0) {
            PrintSocketStats(s);
            return;
        }
    }
    for (const vsocket* s = NET_FreeSockets(); s; s = s->next) {
        if (Str_CompareNoCase(Cmd_Arg(1), s->address) == 0) {
            PrintSocketStats(s);
            return;
        }
    }
}

// ============================================================================
// test and test2: player and rule lists of a remote server
// ============================================================================

namespace {

// Finds the address of `host` for test and test2: a host list entry of this
// driver by name, else the first LAN driver that can convert the text.
// Returns the LAN driver index or -1; `players` gets the entry's maximum.
int FindTestHost(const char* host, NetAddress* addr, int* players) {
    *players = 16;
    for (int i = 0; i < host_cache_count; ++i) {
        const HostCacheEntry& e = host_cache[i];
        if (Str_CompareNoCase(host, e.name) != 0) continue;
        // An entry found by another driver has no LAN address to send to, so its name match does
        // not count.
        if (e.driver != NET_DRIVER_DATAGRAM) continue;
        *players = e.maxusers;
        *addr = e.addr;
        return e.lan_driver;
    }
    for (int i = 0; i < LAN_DRIVER_COUNT; ++i) {
        if (!lan_drivers[i].initialized) continue;
        // Here the text is converted to an address without knowing whether a server is there; the
        // player count then stays at the default of 16.
        if (lan_drivers[i].get_addr_from_name(host, addr) != -1) return i;
    }
    return -1;
}

// Must be followed by no further scheduling of test_poll, since the socket it reads is closed
// here. Test_Poll returns right after calling it.
void EndTest() {
    lan_drivers[dg.test_driver].close_socket(dg.test_socket);
    dg.test_in_progress = false;
}

void Test_Poll(void*) {
    const LanDriver& lan = lan_drivers[dg.test_driver];
    NetAddress from;
    int length;
    // Reads everything that has arrived, since one poll may find answers for several players.
    while ((length = ReadIntoReceived(lan, dg.test_socket, &from)) > 0) {
        // Packets that are not control packets are skipped, but a control packet of another kind
        // ends the test.
        if (!IsControlPacket(net_received.data, length)) continue;
        StartReadingAfterHeader();
        if (MSG_GetByte() != CCREP_PLAYER_INFO) {
            Con_Print("Unexpected repsonse to Player Info request\n");
            SZ_Reset(&net_received);
            EndTest();
            return;
        }
        MSG_GetByte();  // player number
        char name[32];
        char address[NET_NAMELEN];
        Str_CopyBounded(name, MSG_GetString(), sizeof name);
        int colors = MSG_GetLong();
        int frags = MSG_GetLong();
        int connect_time = MSG_GetLong();
        Str_CopyBounded(address, MSG_GetString(), sizeof address);
        // A reply cut short is dropped whole and not printed with partial values.
        if (read_failed) continue;
        // One number holds both colours: 77 is 4 * 16 + 13 and prints as 4 and 13. The time is
        // printed in whole minutes, so 125 seconds shows as 2.
        Con_Print("%s\n  frags:%3i  colors:%u %u  time:%u\n  %s\n", name, frags,
                  static_cast<unsigned>(colors) >> 4, static_cast<unsigned>(colors) & 0x0f,
                  static_cast<unsigned>(connect_time) / 60, address);
    }
    SZ_Reset(&net_received);
    if (--dg.test_polls_left > 0) {
        NET_SchedulePoll(&dg.test_poll, 0.1);
    } else {
        EndTest();
    }
}

void EndTest2() {
    lan_drivers[dg.test2_driver].close_socket(dg.test2_socket);
    dg.test2_in_progress = false;
}

// Needs test2_driver, test2_socket and the poll's argument set, so Test2_f fills those in before
// its first call.
void SendRuleRequest(const char* previous) {
    BeginControl(CCREQ_RULE_INFO);
    MSG_PutString(&net_received, previous);
    FinishControl();
    // The request goes to the address kept in the test2 poll's argument.
    const auto* to = static_cast<const NetAddress*>(dg.test2_poll.argument);
    lan_drivers[dg.test2_driver].write(dg.test2_socket, net_received.data, net_received.length, to);
    SZ_Reset(&net_received);
}

// Kept outside Test2_f because each later poll sends its next request there after that function
// has returned.
NetAddress test2_address;

void Test2_Poll(void*) {
    const LanDriver& lan = lan_drivers[dg.test2_driver];
    NetAddress from;
    // Reads one packet per poll, as only one request is outstanding at a time. A lost request or
    // answer is not repeated; the idle count then ends the test.
    int length = ReadIntoReceived(lan, dg.test2_socket, &from);
    if (length <= 0) {
        SZ_Reset(&net_received);
        if (++dg.test2_idle_polls >= TEST2_IDLE_POLLS) {
            EndTest2();
            return;
        }
        NET_SchedulePoll(&dg.test2_poll, 0.05);
        return;
    }
    // The limit applies to silence in a row, so a long list may take longer than 2 seconds in all.
    dg.test2_idle_polls = 0;
    bool valid = IsControlPacket(net_received.data, length);
    if (valid) {
        StartReadingAfterHeader();
        valid = MSG_GetByte() == CCREP_RULE_INFO;
    }
    if (!valid) {
        Con_Print("Unexpected repsonse to Rule Info request\n");
        SZ_Reset(&net_received);
        EndTest2();
        return;
    }
    char name[256];
    char value[256];
    Str_CopyBounded(name, MSG_GetString(), sizeof name);
    Str_CopyBounded(value, MSG_GetString(), sizeof value);
    // An incomplete reply is treated as the end of the list.
    if (read_failed) name[0] = 0;
    SZ_Reset(&net_received);
    if (!name[0]) {
        EndTest2();
        return;
    }
    Con_Print("%-16.16s  %-16.16s\n", name, value);
    // The name just received becomes the starting point of the next request, so it is passed on in
    // full although only 16 characters of it are printed.
    SendRuleRequest(name);
    NET_SchedulePoll(&dg.test2_poll, 0.05);
}

}  // namespace

void Test_f() {
    // There is one socket and one poll record for the test, so a second run is ignored until the
    // first has ended.
    if (dg.test_in_progress || Cmd_ArgCount() < 2) return;
    NetAddress addr;
    int players;
    int lan_index = FindTestHost(Cmd_Arg(1), &addr, &players);
    if (lan_index == -1) return;
    const LanDriver& lan = lan_drivers[lan_index];
    int sock = lan.open_socket(0);
    if (sock == -1) return;
    dg.test_in_progress = true;
    dg.test_socket = sock;
    dg.test_driver = lan_index;
    dg.test_polls_left = TEST_POLLS;
    // Asks for every slot at once and does not wait between requests; empty slots stay unanswered,
    // and the polls collect what comes back.
    for (int n = 0; n < players; ++n) {
        BeginControl(CCREQ_PLAYER_INFO);
        MSG_PutByte(&net_received, n);
        SendControl(lan, sock, &addr);
    }
    dg.test_poll = {};
    dg.test_poll.procedure = Test_Poll;
    NET_SchedulePoll(&dg.test_poll, 0.1);
}

void Test2_f() {
    if (dg.test2_in_progress || Cmd_ArgCount() < 2) return;
    int players;
    int lan_index = FindTestHost(Cmd_Arg(1), &test2_address, &players);
    if (lan_index == -1) return;
    int sock = lan_drivers[lan_index].open_socket(0);
    if (sock == -1) return;
    dg.test2_in_progress = true;
    dg.test2_socket = sock;
    dg.test2_driver = lan_index;
    dg.test2_idle_polls = 0;
    dg.test2_poll = {};
    dg.test2_poll.procedure = Test2_Poll;
    // Set before SendRuleRequest, which takes the destination from this field.
    dg.test2_poll.argument = &test2_address;
    SendRuleRequest("");
    NET_SchedulePoll(&dg.test2_poll, 0.05);
}
