// Datagram protocol over the UDP driver on loopback, in the test process: the
// control packets byte for byte in both directions (the engine as server
// answering raw requests, and as client talking to a raw fake server), the
// data packet formats, fragments, acknowledgements, re-sends, sequencing, the
// search with its name-clash rule and 8-entry list, and hostile packets.
#include "net/net_local.h"
#include "net/net_support.h"

#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The flags sit in the high half of the 32-bit header word and the packet length in the low half.
// An acknowledgement with no payload therefore starts 00 02 00 08: flag ACK, length 8, the bare
// header.
constexpr uint32_t DATA = 0x00010000, ACK = 0x00020000, EOM = 0x00080000, UNREL = 0x00100000;

// Takes ints so that byte values, characters and computed numbers mix in one brace list without
// narrowing errors. Each value is cut to its low eight bits.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// The characters alone, with no terminating zero, unlike `Str`, which adds one. That makes it fit
// for packet payloads and for the requests that must arrive unterminated.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A steady clock, so that a change of the system time cannot shorten or stretch the waiting loops
// below.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine as a server on a free port, bound to 127.0.0.1, four players.
struct ServerSide {
    // Must stay declared before `engine`: members are initialized in declaration order and the
    // engine's arguments read `port`.
    int port = FreeUdpPort();
    NetEngine engine{{"-listen", "4", "-port", std::to_string(port), "-ip", "127.0.0.1", "-noipx"}};
    ServerSide() {
        // This name and the map name from the hook below are fixed so that the server info reply
        // can be compared byte for byte.
        Cvar_Set("hostname", "testsrv");
        net_hooks.map_name = [] { return "e1m1"; };
    }
};

// Feeds the accept path until it returns a connection or `seconds` pass.
vsocket* Accept(double seconds = 0.5) {
    // The body runs before the clock is tested, so the accept path is tried at least once even
    // when `seconds` is 0.
    double end = Now() + seconds;
    do {
        if (vsocket* s = NET_AcceptNew()) return s;
        usleep(500);
    } while (Now() < end);
    return nullptr;
}

// Sends `request`, runs the accept path and returns the reply (empty if none).
Bytes Ask(const RawSocket& raw, int port, const Bytes& request, vsocket** accepted = nullptr) {
    // The engine runs on this same thread, so nothing is answered until `Accept` drives it. A
    // request that opens no connection, such as a search, makes `Accept` use up its 0.2 seconds;
    // the reply waits in the raw socket meanwhile.
    raw.SendTo(request, port);
    vsocket* s = Accept(0.2);
    // Written on failure too: the caller's pointer becomes null when no connection came of the
    // request, which the repeated connect and malformed packet tests rely on.
    if (accepted) *accepted = s;
    return raw.Receive(0.2);
}

// Built from pointer and length, so a zero byte in the message does not cut the text. Call it
// before the next read on a connection, which may replace the contents of `net_received`.
std::string Received() { return std::string(reinterpret_cast<char*>(net_received.data), net_received.length); }

// The buffer borrows the bytes, so `b` must outlive it and must not be resized while it is in use.
// The reference is not const, which keeps a temporary from being passed. Capacity equals length:
// there is no room to append.
SizeBuffer View(Bytes& b) {
    SizeBuffer s = {};
    s.data = b.data();
    s.capacity = s.length = static_cast<int>(b.size());
    return s;
}

// The local port the engine opened for this connection, asked from the driver. It is the number an
// accept reply carries, and not the peer's port, which is in `s->addr`.
int SocketPort(const vsocket* s) {
    NetAddress a;
    lan_drivers[s->lan_driver].get_socket_addr(s->socket, &a);
    return lan_drivers[s->lan_driver].get_socket_port(&a);
}

// Reads on `s` until a message arrives or `seconds` pass.
int GetWithin(vsocket* s, double seconds) {
    // Results as the tests below use them: 1 for a reliable message, 2 for an unreliable one, -1
    // when the connection is closed, 0 when nothing came in time. A close ends the wait at once,
    // since the loop goes on only for 0.
    double end = Now() + seconds;
    do {
        int r = NET_GetMessage(s);
        if (r != 0) return r;
        usleep(500);
    } while (Now() < end);
    return 0;
}

// ============================================================================
// The engine answering control requests
// ============================================================================

TEST(DatagramServer, ServerInfoRequestAndReplyBytes) {
    ServerSide server;
    RawSocket raw;
    // Header 0x8000000C, command 2, "VRENK", version 3.
    Bytes request = B({0x80, 0x00, 0x00, 0x0C, 0x02, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03});
    // Ties the `Control` helper to the hand-written bytes once, so that other tests can build
    // their packets with it. The length 0x0C covers the whole packet: 4 header bytes, 1 command, 6
    // for the name with its zero, 1 version.
    ASSERT_EQ(request, Control(0x02, Cat({Str("VRENK"), B({3})})));
    std::string address = "127.0.0.1:" + std::to_string(server.port);
    // The last three bytes are players now, player limit and protocol version: nobody has joined,
    // `-listen 4` gives the 4.
    Bytes expected = Control(0x83, Cat({Str(address), Str("testsrv"), Str("e1m1"), B({0, 4, 3})}));
    // The length field counts the header as well. Looking at its low byte is enough because this
    // reply is shorter than 256 bytes.
    EXPECT_EQ(expected[3], expected.size());
    EXPECT_EQ(Ask(raw, server.port, request), expected);

    // Another game's search gets no answer.
    EXPECT_TRUE(Ask(raw, server.port, Control(0x02, Cat({Str("OTHER"), B({3})}))).empty());
}

TEST(DatagramServer, ConnectAcceptRepeatRejectAndFull) {
    // The steps of this test build on one another: the connection `s` accepted first is still half
    // open when the server is made to look full further down.
    ServerSide server;
    RawSocket raw;
    Bytes request = B({0x80, 0x00, 0x00, 0x0C, 0x01, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03});
    vsocket* s = nullptr;
    Bytes reply = Ask(raw, server.port, request, &s);
    ASSERT_NE(s, nullptr);
    // The accept reply names the port of a new socket made for this client, not the port the
    // request went to.
    EXPECT_EQ(reply, Control(0x81, Long(SocketPort(s))));
    EXPECT_EQ(std::string(s->address), "127.0.0.1:" + std::to_string(raw.port()));

    // The accept reply was lost: the repeated request gets the same port and
    // no second record.
    vsocket* again = nullptr;
    EXPECT_EQ(Ask(raw, server.port, request, &again), reply);
    EXPECT_EQ(again, nullptr);

    RawSocket old_client;
    EXPECT_EQ(Ask(old_client, server.port, Control(0x01, Cat({Str("VRENK"), B({2})}))),
              Control(0x82, Str("Incompatible version.\n")));

    // Full, with a slot held by a connection that never answered: the request
    // goes unanswered (it is sent again, and the slot comes free before then).
    net_open_connections = maxclients;
    RawSocket late;
    EXPECT_TRUE(s->half_open);
    EXPECT_TRUE(Ask(late, server.port, request).empty());
    // Full with answering players only: the request is held for a second, in
    // case a player is leaving in this frame; no slot comes free, so the client
    // is told.
    s->half_open = false;
    EXPECT_TRUE(Ask(late, server.port, request).empty());
    // `Ask` has already spent about 0.4 seconds on the held request, so 1.3 more carry it past the
    // one-second hold. The refusal is sent from inside this accept loop.
    EXPECT_EQ(Accept(1.3), nullptr);
    EXPECT_EQ(late.Receive(0.2), Control(0x82, Str("Server is full.\n")));
    // Held while another waits: the second requester is told at once.
    RawSocket leaving, crowd;
    // The earlier held request has been refused by now, so the place for a waiting request is free
    // again and `leaving` takes it. `crowd` finds it taken.
    EXPECT_TRUE(Ask(leaving, server.port, request).empty());
    EXPECT_EQ(Ask(crowd, server.port, request), Control(0x82, Str("Server is full.\n")));
    // A player leaves: the held request is accepted.
    net_open_connections = maxclients - 1;
    vsocket* joined = Accept(0.5);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(leaving.Receive(0.2), Control(0x81, Long(SocketPort(joined))));
    // The count was forced above, so it is put back before the engine shuts down.
    net_open_connections = 0;
}

// A byte after the version asks for a game protocol: 16 is taken, anything else
// (or nothing, as a protocol-15 client sends) leaves the connection at 15.
TEST(DatagramServer, TheConnectRequestMayAskForProtocol16) {
    struct Case {
        Bytes extra;
        int protocol;
    };
    // The last row shows that the byte directly after the version decides and that further bytes
    // do not spoil the request. 17 shows that an unknown number falls back and is not refused.
    const Case cases[] = {{{}, PROTOCOL_VERSION}, {{16}, PROTOCOL_EXTENDED}, {{17}, PROTOCOL_VERSION},
                          {{16, 99}, PROTOCOL_EXTENDED}};
    ServerSide server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.size());
        RawSocket raw;
        vsocket* s = nullptr;
        Bytes reply = Ask(raw, server.port, Control(0x01, Cat({Str("VRENK"), B({3}), c.extra})), &s);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(reply, Control(0x81, Long(SocketPort(s))));
        EXPECT_EQ(s->game_protocol, c.protocol);
        // Closes the connection so that one case leaves nothing behind for the next.
        NET_CloseSocket(s);
    }
}

TEST(DatagramServer, PlayerInfoReplyBytes) {
    ServerSide server;
    RawSocket raw;
    vsocket* s = nullptr;
    Ask(raw, server.port, Control(0x01, Cat({Str("VRENK"), B({3})})), &s);
    ASSERT_NE(s, nullptr);
    // Static, so that the hook below can reach it without a capture.
    static vsocket* player;
    player = s;
    net_hooks.player_info = [](int index, NetPlayerInfo* info) {
        if (index != 0) return false;
        info->name = "Ranger";
        // Two colors packed into one number, four bits each: 4 * 16 + 13 = 77, the first Long in
        // the expected reply.
        info->colors = 4 * 16 + 13;
        info->frags = 12;
        info->connection = player;
        return true;
    };
    RawSocket asker;
    Bytes request = B({0x80, 0x00, 0x00, 0x06, 0x03, 0x00});
    // The address field stays, empty, unless the server shares addresses.
    EXPECT_EQ(Ask(asker, server.port, request),
              Control(0x84, Cat({B({0}), Str("Ranger"), Long(77), Long(12), Long(0), Str("")})));
    Cvar_Set("net_showaddresses", "1");
    // The address shown belongs to the player's socket `raw`, not to `asker`, which sends the
    // request.
    Bytes expected = Control(0x84, Cat({B({0}), Str("Ranger"), Long(77), Long(12), Long(0),
                                        Str("127.0.0.1:" + std::to_string(raw.port()))}));
    EXPECT_EQ(Ask(asker, server.port, request), expected);
    Cvar_Set("net_showaddresses", "0");
    EXPECT_TRUE(Ask(asker, server.port, Control(0x03, B({1}))).empty()) << "no second player";
    EXPECT_TRUE(Ask(asker, server.port, Control(0x03, {})).empty()) << "no player number";
}

TEST(DatagramServer, RuleInfoWalksTheServerVariables) {
    ServerSide server;
    Cvar_Set("fraglimit", "25");
    std::vector<std::pair<std::string, std::string>> rules;
    // The expected answers are read from the engine's own variable chain, filtered by the `server`
    // flag, so the test needs no change when a variable is added. It also fixes the order of the
    // replies to the order of the chain.
    for (Cvar* v = Cvar_First(); v; v = v->next) {
        if (v->server) rules.emplace_back(v->name, v->string);
    }
    ASSERT_FALSE(rules.empty());
    RawSocket raw;
    EXPECT_EQ(Control(0x04, Str("")), B({0x80, 0x00, 0x00, 0x06, 0x04, 0x00}));
    std::string previous;
    // The walk keeps no state on the server: a request names the previous variable and the reply
    // gives the one after it. The empty name starts the walk.
    for (const auto& [name, value] : rules) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Ask(raw, server.port, Control(0x04, Str(previous))), Control(0x85, Cat({Str(name), Str(value)})));
        previous = name;
    }
    // Asking for what follows the last variable returns a bare 0x85 with no name, 5 bytes in all,
    // which tells the asker that the list has ended. An unknown name gets no reply at all, so the
    // two cases can be told apart.
    EXPECT_EQ(Ask(raw, server.port, Control(0x04, Str(previous))), B({0x80, 0x00, 0x00, 0x05, 0x85}));
    EXPECT_TRUE(Ask(raw, server.port, Control(0x04, Str("no_such_variable"))).empty());
    bool saw = false;
    // The loop above compares the replies with the engine's own values, so this check makes sure
    // that the value set at the start was among them.
    for (const auto& r : rules) saw |= r.first == "fraglimit" && r.second == "25";
    EXPECT_TRUE(saw);
}

// Junk control packets are drained in the same call that finds a real
// request behind them, so they cannot hold a connect back to a later frame.
TEST(DatagramServer, ARequestBehindJunkIsAnsweredInTheSameCall) {
    ServerSide server;
    RawSocket junk, raw;
    // The junk comes from a socket of its own, so that an answer to it would show up there and not
    // be mistaken for the reply to `raw`.
    for (int i = 0; i < 100; ++i) junk.SendTo(Control(0x02, Cat({Str("OTHERGAME"), B({3})})), server.port);
    raw.SendTo(Control(0x01, Cat({Str("VRENK"), B({3})})), server.port);
    // Lets the 101 datagrams arrive first. The next line then calls `NET_AcceptNew` directly,
    // because the loop in `Accept` would hide a server that needs several calls to get through the
    // junk.
    usleep(20000);
    vsocket* s = NET_AcceptNew();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(raw.Receive(0.2), Control(0x81, Long(SocketPort(s))));
    EXPECT_TRUE(junk.Receive(0.05).empty());
}

// An accepted connection whose peer never sends a packet gives its slot back
// after two seconds; one that answered keeps it.
TEST(DatagramServer, HalfOpenConnectionsGiveTheirSlotsBack) {
    ServerSide server;
    RawSocket silent, talker;
    vsocket* quiet = nullptr;
    vsocket* talking = nullptr;
    Ask(silent, server.port, Control(0x01, Cat({Str("VRENK"), B({3})})), &quiet);
    Ask(talker, server.port, Control(0x01, Cat({Str("VRENK"), B({3})})), &talking);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(talking, nullptr);
    // One unreliable packet is enough to count as an answer. It goes to the connection's own port,
    // not to the port that took the request.
    talker.SendTo(DataPacket(UNREL, 0, Text("hello")), SocketPort(talking));
    ASSERT_EQ(GetWithin(talking, 0.5), 2);
    EXPECT_FALSE(talking->half_open);
    // The silent connection is read once while still within its two seconds, to show that it is
    // not closed early.
    EXPECT_EQ(NET_GetMessage(quiet), 0);
    usleep(2100000);
    // The slot is given back during the owner's read: this call notices the expired time and
    // reports the close. That is why `quiet` is not closed again at the end.
    EXPECT_EQ(NET_GetMessage(quiet), -1) << "the silent one is closed";
    EXPECT_EQ(NET_GetMessage(talking), 0) << "the one that answered stays";
    NET_CloseSocket(talking);
}

// A request that finds every slot taken while one is held by a silent
// connection is not refused: the silent one (past its grace) is let go and the
// request accepted as soon as its slot is free, within the requester's wait.
TEST(DatagramServer, ARequestWaitsForTheSlotOfASilentConnection) {
    ServerSide server;
    RawSocket silent, late;
    vsocket* quiet = nullptr;
    Ask(silent, server.port, Control(0x01, Cat({Str("VRENK"), B({3})})), &quiet);
    ASSERT_NE(quiet, nullptr);
    net_open_connections = maxclients;
    usleep(300000);  // past the grace
    // The request is neither accepted nor refused here. It stays with the server and marks the
    // silent connection as one that has to make room.
    EXPECT_TRUE(Ask(late, server.port, Control(0x01, Cat({Str("VRENK"), B({3})}))).empty());
    // Only about half a second has passed since the accept, far less than the two seconds a
    // half-open connection gets when nobody is waiting.
    EXPECT_EQ(NET_GetMessage(quiet), -1) << "let go at its owner's next read";
    --net_open_connections;  // what the server does when it drops the player
    // A single call with no new packet sent: the connection comes from the request that was held.
    vsocket* accepted = NET_AcceptNew();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(late.Receive(0.2), Control(0x81, Long(SocketPort(accepted))));
    NET_CloseSocket(accepted);
    net_open_connections = 0;
}

TEST(DatagramServer, MalformedControlPacketsGetNoAnswer) {
    ServerSide server;
    struct Case {
        const char* name;
        Bytes packet;
    };
    // A valid 12-byte search request. The variants below change one thing each, so a rejection can
    // be put down to that change.
    Bytes good = Control(0x02, Cat({Str("VRENK"), B({3})}));
    Bytes long_field = good;
    // Claims 13 bytes while 12 are sent.
    long_field[3] = static_cast<uint8_t>(good.size() + 1);
    Bytes flagged = good;
    flagged[1] = 0x01;  // control and data
    // The length field must match the received size exactly, in both directions: one row claims a
    // byte too many, another sends a byte too many. The rows built with `Text` lack the
    // terminating zero, so a server that read on to find it would leave the packet.
    const Case cases[] = {
        {"three bytes", B({0x80, 0x00, 0x00})},
        {"header only", B({0x80, 0x00, 0x00, 0x04})},
        {"length field too long", long_field},
        {"length field too short", Cat({good, B({0})})},
        {"all ones", B({0xFF, 0xFF, 0xFF, 0xFF, 0x02})},
        {"extra flag", flagged},
        {"not control", DataPacket(DATA | EOM, 0, Text("VRENK"))},
        {"unknown command", Control(0x07, Str("VRENK"))},
        {"reply code", Control(0x83, Str("x"))},
        {"unterminated game name", Control(0x02, Text("VRENK"))},
        {"unterminated connect", Control(0x01, Text("VREN"))},
        {"empty player info", Control(0x03, {})},
        {"unterminated rule name", Control(0x04, Text("fraglimit"))},
        {"huge", Cat({B({0x80, 0x00, 0xFF, 0xFF}), Bytes(65531, 0x41)})},
    };
    RawSocket raw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vsocket* s = nullptr;
        EXPECT_TRUE(Ask(raw, server.port, c.packet, &s).empty());
        // A null connection shows that the packet took no player slot either, which a missing
        // reply alone would not.
        EXPECT_EQ(s, nullptr);
    }
    // The server still answers properly afterwards.
    EXPECT_FALSE(Ask(raw, server.port, good).empty());
}

// ============================================================================
// Data packets, with the engine's end accepted from a raw client
// ============================================================================

struct Connected {
    ServerSide server;
    RawSocket raw;
    vsocket* s = nullptr;
    int game_port = 0;
    Connected() {
        // If the connect fails, `s` stays null and `game_port` 0, so a test must assert on `s`
        // before it uses either.
        Ask(raw, server.port, Control(0x01, Cat({Str("VRENK"), B({3})})), &s);
        if (s) game_port = SocketPort(s);
    }
};

TEST(DatagramData, ReliableMessageAckAndDuplicate) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    // DATA together with EOM is a message that fits in one packet. Reliable sequence numbers start
    // at 0 on a new connection.
    c.raw.SendTo(DataPacket(DATA | EOM, 0, Text("hi")), c.game_port);
    ASSERT_EQ(GetWithin(c.s, 0.5), 1);
    EXPECT_EQ(Received(), "hi");
    EXPECT_EQ(c.raw.Receive(0.5), B({0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}));

    // The acknowledgement was lost: the duplicate is acknowledged again and
    // not delivered twice.
    c.raw.SendTo(DataPacket(DATA | EOM, 0, Text("hi")), c.game_port);
    EXPECT_EQ(GetWithin(c.s, 0.2), 0);
    EXPECT_EQ(c.raw.Receive(0.5), DataPacket(ACK, 0, {}));
    // Sequence 1 is accepted next, which shows that the duplicate did not move the expected number
    // on.
    c.raw.SendTo(DataPacket(DATA | EOM, 1, Text("next")), c.game_port);
    ASSERT_EQ(GetWithin(c.s, 0.5), 1);
    EXPECT_EQ(Received(), "next");
}

TEST(DatagramData, SendsFragmentsAndWaitsForEachAcknowledgement) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    Bytes big = NumberedMessage(5, 40000);
    SizeBuffer m = View(big);
    ASSERT_EQ(NET_SendMessage(c.s, &m), 1);
    // One reliable message may be outstanding at a time. The connection stays blocked until the
    // last fragment is acknowledged, not just the first.
    EXPECT_FALSE(NET_CanSend(c.s));
    // 40,000 bytes are cut into 16,384, 16,384 and the remaining 7,232. Each packet is 8 bytes
    // longer for its header.
    const int sizes[] = {16384, 16384, 40000 - 2 * 16384};
    Bytes joined;
    for (uint32_t seq = 0; seq < 3; ++seq) {
        SCOPED_TRACE(seq);
        Bytes p = c.raw.Receive(1.0);
        ASSERT_EQ(p.size(), static_cast<size_t>(8 + sizes[seq]));
        Bytes payload(p.begin() + 8, p.end());
        // EOM is set on the last fragment only; it is how the receiver knows that the message is
        // complete.
        Bytes expected = DataPacket(DATA | (seq == 2 ? EOM : 0), seq, payload);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), Bytes(expected.begin(), expected.begin() + 8));
        joined.insert(joined.end(), payload.begin(), payload.end());
        c.raw.SendTo(DataPacket(ACK, seq, {}), c.game_port);
        usleep(2000);
        // Between them these two calls take in the acknowledgement and send the next fragment.
        // Without them the next `Receive` would find nothing, since nothing else runs the engine.
        NET_GetMessage(c.s);
        NET_CanSend(c.s);
    }
    EXPECT_EQ(joined, big);
    EXPECT_TRUE(NET_CanSend(c.s));
    // Counts messages, not fragments: three packets went out for this one.
    EXPECT_EQ(net_messages_sent, 1);
}

TEST(DatagramData, ResendsAfterASecondWithTheSameSequence) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    Bytes text = Text("again");
    SizeBuffer m = View(text);
    ASSERT_EQ(NET_SendMessage(c.s, &m), 1);
    Bytes first = c.raw.Receive(0.5);
    EXPECT_EQ(first, DataPacket(DATA | EOM, 0, text));
    NET_GetMessage(c.s);
    EXPECT_TRUE(c.raw.Receive(0.3).empty()) << "no re-send within the second";
    // With the 0.3 seconds spent above, about 1.1 have passed since the send, just over the limit.
    // The re-send happens inside the read that follows, not on a timer.
    usleep(800000);
    NET_GetMessage(c.s);
    EXPECT_EQ(c.raw.Receive(0.5), first);
    // An acknowledgement of another sequence changes nothing; the right one frees.
    c.raw.SendTo(DataPacket(ACK, 7, {}), c.game_port);
    usleep(2000);
    NET_GetMessage(c.s);
    EXPECT_FALSE(NET_CanSend(c.s));
    c.raw.SendTo(DataPacket(ACK, 0, {}), c.game_port);
    usleep(2000);
    NET_GetMessage(c.s);
    EXPECT_TRUE(NET_CanSend(c.s));

    Bytes u = Text("u");
    SizeBuffer um = View(u);
    EXPECT_EQ(NET_SendUnreliable(c.s, &um), 1);
    // Unreliable packets have their own sequence, which starts at 0 although the reliable message
    // above has used 0 as well.
    EXPECT_EQ(c.raw.Receive(0.5), B({0x00, 0x10, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 'u'}));
}

TEST(DatagramData, UnreliableMessagesNeverGoBackwards) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    // The first packet need not be number 0. Starting at 5 skips 0 to 4, and these five are the
    // whole count that `net_stats` prints at the end.
    c.raw.SendTo(DataPacket(UNREL, 5, Text("five")), c.game_port);
    ASSERT_EQ(GetWithin(c.s, 0.5), 2);
    EXPECT_EQ(Received(), "five");
    // 6 is expected, so this is a jump of 65,536. The next test shows jumps of 65,535 and 65,534
    // being taken, so the window ends between the two. Accepting it would make the genuine packet
    // 6 look stale.
    c.raw.SendTo(DataPacket(UNREL, 6 + 0x10000, Text("far")), c.game_port);
    EXPECT_EQ(GetWithin(c.s, 0.05), 0) << "a jump beyond the window is dropped";
    c.raw.SendTo(DataPacket(UNREL, 3, Text("three")), c.game_port);
    c.raw.SendTo(DataPacket(UNREL, 6, Text("six")), c.game_port);
    usleep(2000);
    EXPECT_EQ(NET_GetMessage(c.s), 0) << "the stale one ends this read";
    ASSERT_EQ(GetWithin(c.s, 0.5), 2);
    EXPECT_EQ(Received(), "six");
    TestEngine_ClearOutput();
    TestEngine_Run("net_stats\n");
    // Still 5: neither the far packet nor the stale one was added to the count.
    EXPECT_NE(TestEngine_Output().find("droppedDatagrams           = 5\n"), std::string::npos);
}

// The dropped-datagram count a peer drives wraps as an unsigned count: 33,000
// datagrams that each skip 65,534 sequence numbers pass 2^31 without an
// overflow (the sanitizer build stops on a signed one) and print what they add up to.
TEST(DatagramData, PeerDrivenCountersWrapWithoutOverflow) {
    // Reads the counter through the console, as its printed form is what must be right. The label
    // is 29 characters long, so the digits start there. A missing line gives the largest 64-bit
    // value, which no 32-bit count can equal.
    auto dropped = [] {
        TestEngine_ClearOutput();
        TestEngine_Run("net_stats\n");
        std::string out = TestEngine_Output();
        size_t at = out.find("droppedDatagrams           = ");
        return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + 29));
    };
    Connected c;
    ASSERT_NE(c.s, nullptr);
    unsigned long long before = dropped();
    constexpr int packets = 33000;
    // Sent in small groups, each read before the next goes out, so that the socket's receive
    // buffer does not overflow and lose packets.
    constexpr int batch = 50;
    uint32_t sequence = 0;
    int delivered = 0;
    for (int sent = 0; sent < packets;) {
        for (int k = 0; k < batch && sent < packets; ++k, ++sent) {
            // After a packet numbered n the engine expects n + 1, so a step of 65,535 skips 65,534
            // numbers. On the first packet 0 is expected and 65,535 are skipped.
            sequence += 65535;
            c.raw.SendTo(DataPacket(UNREL, sequence, Text("x")), c.game_port);
        }
        while (delivered < sent && GetWithin(c.s, 0.5) == 2) ++delivered;
    }
    // The sum below holds only if no datagram was lost on the way.
    ASSERT_EQ(delivered, packets);
    // The first skips 65,535 numbers from the start, each later one 65,534.
    uint32_t expected = static_cast<uint32_t>(before + 65535u + static_cast<unsigned long long>(packets - 1) * 65534u);
    EXPECT_EQ(dropped(), expected);
}

TEST(DatagramData, HostilePacketsLeaveTheConnectionAlone) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    Bytes wrong_length = DataPacket(DATA | EOM, 0, Text("abc"));
    // The packet is 11 bytes long, 8 of header and 3 of text, but claims 20.
    wrong_length[3] = 20;
    struct Case {
        const char* name;
        Bytes packet;
    };
    // The seven-byte row has a length field that agrees with its size and valid flags, so it fails
    // only for being shorter than the 8-byte header. The future row is well formed, but sequence 0
    // is expected, not 40.
    const Case cases[] = {
        {"short", B({0x00, 0x01})},
        {"seven bytes", B({0x00, 0x09, 0x00, 0x07, 0, 0, 0})},
        {"length mismatch", wrong_length},
        {"control on the game port", Control(0x01, Cat({Str("VRENK"), B({3})}))},
        {"stale ack", DataPacket(ACK, 9, {})},
        {"no flags", Cat({B({0x00, 0x00, 0x00, 0x09, 0, 0, 0, 0, 'x'})})},
        {"future reliable", DataPacket(DATA | EOM, 40, Text("early"))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.raw.SendTo(k.packet, c.game_port);
        EXPECT_EQ(GetWithin(c.s, 0.05), 0);
    }
    // The same data from another port of this host belongs to nobody.
    RawSocket stranger;
    // Correct in everything but its source port. A connection takes packets from its peer's full
    // address, host and port, so sharing the host is not enough.
    stranger.SendTo(DataPacket(DATA | EOM, 0, Text("evil")), c.game_port);
    EXPECT_EQ(GetWithin(c.s, 0.05), 0);
    EXPECT_TRUE(stranger.Receive(0.1).empty()) << "no acknowledgement to a stranger";

    while (!c.raw.Receive(0.05).empty()) {
    }
    // Sequence 0 is still the one expected, which shows that the packets above moved nothing on.
    c.raw.SendTo(DataPacket(DATA | EOM, 0, Text("real")), c.game_port);
    ASSERT_EQ(GetWithin(c.s, 0.5), 1);
    EXPECT_EQ(Received(), "real");
}

TEST(DatagramData, AReliableMessageBeyondTheLimitClosesTheConnection) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    Bytes chunk(NET_MAXDATAGRAM, 0x55);
    // No packet carries EOM, so the receiver goes on joining. Four chunks of 16,384 bytes make
    // 65,536.
    for (uint32_t seq = 0; seq < 4; ++seq) c.raw.SendTo(DataPacket(DATA, seq, chunk), c.game_port);
    EXPECT_EQ(GetWithin(c.s, 1.0), -1) << "65,536 bytes joined: more than a reliable message may hold";
}

TEST(DatagramData, SilentConnectionsTimeOut) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    Cvar_Set("net_messagetimeout", "0.2");
    // Longer than the 0.2 seconds allowed, yet far below the two seconds after which a half-open
    // connection is dropped, so it is the message timeout that closes this one.
    usleep(300000);
    EXPECT_EQ(NET_GetMessage(c.s), -1);
    EXPECT_TRUE(c.s->disconnected) << "the record is closed and back in the pool";
}

TEST(DatagramData, SendToAllWaitsForTheAcknowledgements) {
    Connected c;
    ASSERT_NE(c.s, nullptr);
    // `NET_SendToAll` goes through the server's client slots, not through the open sockets, so the
    // accepted connection is put into slot 0 by hand.
    svs_clients[0].active = true;
    svs_clients[0].netconnection = c.s;
    Bytes text = Text("bye all");
    SizeBuffer m = View(text);
    Bytes seen;
    // The call below blocks until the acknowledgement arrives, so the peer has to answer from
    // another thread. `seen` is read after the join, when that thread can no longer write it.
    std::thread client([&] {
        seen = c.raw.Receive(2.0);
        c.raw.SendTo(DataPacket(ACK, 0, {}), c.game_port);
    });
    EXPECT_EQ(NET_SendToAll(&m, 3.0), 0);
    client.join();
    EXPECT_EQ(seen, DataPacket(DATA | EOM, 0, text));

    // Nobody acknowledges the next one: it is still outstanding when time is up.
    EXPECT_EQ(NET_SendToAll(&m, 0.3), 1);
    // The slots are global and outlive this test, while the connection belongs to the engine that
    // ends with `c`. A slot left filled would point at a stale record.
    svs_clients[0] = {};
}

// ============================================================================
// The engine as a client of a raw fake server
// ============================================================================

// The engine as a client on loopback with its own address and port.
struct ClientSide {
    // Declared before `engine` because the constructor's argument list reads it.
    int port = FreeUdpPort();
    NetEngine engine;
    explicit ClientSide(const char* ip = "127.0.0.1")
        : engine({"-noipx", "-ip", ip, "-port", std::to_string(port)}) {}
};

TEST(DatagramClient, ConnectRequestAcceptAndFirstPackets) {
    ClientSide client;
    RawSocket fake;       // the server's accept socket
    RawSocket game;       // the socket the accept reply names
    Bytes seen_request;
    // `NET_ConnectTo` does not return before it has a reply or gives up, so the fake server runs
    // on its own thread. With nothing received there is no address to answer to, and it sends
    // nothing.
    std::thread server([&] {
        int from = 0;
        seen_request = fake.Receive(10, &from);
        if (!seen_request.empty()) fake.SendTo(Control(0x81, Long(game.port())), from);
    });
    std::string host = "127.0.0.1:" + std::to_string(fake.port());
    TestEngine_ClearOutput();
    vsocket* s = NET_ConnectTo(host.c_str());
    server.join();
    EXPECT_EQ(seen_request, B({0x80, 0x00, 0x00, 0x0C, 0x01, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03}));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(TestEngine_Output().find("trying...\nConnection accepted\n"), std::string::npos);
    // The connection now talks to the port from the accept reply and no longer to the one it was
    // asked to connect to.
    EXPECT_EQ(UDP_GetSocketPort(&s->addr), game.port());

    // Asking for protocol 16 adds its number after the version.
    {
        RawSocket fake16;
        std::thread server16([&] {
            int from = 0;
            seen_request = fake16.Receive(10, &from);
            if (!seen_request.empty()) fake16.SendTo(Control(0x81, Long(game.port())), from);
        });
        // A global setting read while connecting. It is put back straight after the call, so that
        // the rest of the test runs with the normal protocol.
        net_connect_protocol = PROTOCOL_EXTENDED;
        vsocket* s16 = NET_ConnectTo(("127.0.0.1:" + std::to_string(fake16.port())).c_str());
        net_connect_protocol = PROTOCOL_VERSION;
        server16.join();
        EXPECT_EQ(seen_request, B({0x80, 0x00, 0x00, 0x0D, 0x01, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03, 0x10}));
        ASSERT_NE(s16, nullptr);
        NET_CloseSocket(s16);
    }

    Bytes text = Text("prespawn");
    SizeBuffer m = View(text);
    ASSERT_EQ(NET_SendMessage(s, &m), 1);
    int from = 0;
    // `from` is filled with the client's port, which the fake server needs for its two packets
    // below.
    EXPECT_EQ(game.Receive(1.0, &from), DataPacket(DATA | EOM, 0, text));
    game.SendTo(DataPacket(ACK, 0, {}), from);
    game.SendTo(DataPacket(DATA | EOM, 0, Text("serverinfo")), from);
    // The read takes in the acknowledgement on its way to the message, which is why `NET_CanSend`
    // is true afterwards. Both sides use sequence 0 here, as each direction counts for itself.
    ASSERT_EQ(GetWithin(s, 1.0), 1);
    EXPECT_EQ(Received(), "serverinfo");
    EXPECT_TRUE(NET_CanSend(s));
    EXPECT_EQ(game.Receive(1.0), DataPacket(ACK, 0, {}));
}

TEST(DatagramClient, RejectAndBadResponseAreReported) {
    struct Case {
        const char* name;
        Bytes reply;
        const char* reason;
    };
    // A refusal passes the server's own text on to the player. An unknown code and an accept with
    // 2 bytes where the 4-byte port belongs share one fixed reason.
    const Case cases[] = {
        {"full", Control(0x82, Str("Server is full.\n")), "Server is full.\n"},
        {"bad", Control(0x99, {}), "Bad Response"},
        {"truncated accept", Control(0x81, B({1, 2})), "Bad Response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSide client;
        RawSocket fake;
        std::thread server([&] {
            int from = 0;
            if (!fake.Receive(10, &from).empty()) fake.SendTo(c.reply, from);
        });
        std::string host = "127.0.0.1:" + std::to_string(fake.port());
        TestEngine_ClearOutput();
        EXPECT_EQ(NET_ConnectTo(host.c_str()), nullptr);
        server.join();
        EXPECT_STREQ(NET_ConnectFailReason(), c.reason);
        EXPECT_NE(TestEngine_Output().find(c.reason), std::string::npos);
    }
}

TEST(DatagramClient, SearchRequestRepliesNameClashesAndTheListLimit) {
    ClientSide client("127.0.0.5");
    RawSocket fake("0.0.0.0", client.port);  // receives the loopback broadcast
    struct Reply {
        const char* name;
        int version;
    };
    // A repeated name ending in a digit has the digit raised, srv1 to srv2; one without a digit
    // gets a 0, arena to arena0. Version 2 puts a star before the name. The first eight fill the
    // list with g as the last, so h and i are left out.
    const Reply replies[] = {{"srv1", 3}, {"srv1", 3}, {"arena", 3}, {"arena", 3}, {"old", 2},
                             {"e", 3},    {"f", 3},    {"g", 3},     {"h", 3},     {"i", 3}};
    Bytes request;
    int answered = 0;
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    client.engine.FinishSearch(5, [&] {
        int from = 0;
        // Does not wait, because this callback runs between the engine's own search steps and
        // would hold them up.
        Bytes r = fake.Receive(0, &from);
        if (r.empty()) return;
        request = r;
        // The search may send its request more than once. Answering a single time keeps the order
        // and number of replies fixed.
        if (answered) return;
        answered = 1;
        int n = 0;
        for (const Reply& rep : replies) {
            // A different port for each reply makes these different servers, so equal names are a
            // clash and not the same server heard again.
            std::string address = "127.0.0.1:" + std::to_string(40000 + n++);
            fake.SendTo(Control(0x83, Cat({Str(address), Str(rep.name), Str("dm3"), B({2, 8, rep.version})})), from,
                        "127.0.0.5");
        }
        // The same server answering twice is listed once.
        fake.SendTo(Control(0x83, Cat({Str("127.0.0.1:40000"), Str("srv1"), Str("dm3"), B({2, 8, 3})})), from,
                    "127.0.0.5");
    });
    EXPECT_EQ(request, Control(0x02, Cat({Str("VRENK"), B({3})})));
    ASSERT_EQ(host_cache_count, 8);
    const char* names[] = {"srv1", "srv2", "arena", "arena0", "*old", "e", "f", "g"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(host_cache[i].name, names[i]);
        EXPECT_STREQ(host_cache[i].map, "dm3");
        EXPECT_EQ(host_cache[i].users, 2);
        EXPECT_EQ(host_cache[i].maxusers, 8);
        // Entry i has port 40000 + i, so the list keeps the order in which the replies came in.
        EXPECT_EQ(std::string(host_cache[i].cname), "127.0.0.1:" + std::to_string(40000 + i));
    }
    EXPECT_NE(TestEngine_Output().find("srv2            dm3              2/ 8\n"), std::string::npos);
    EXPECT_NE(TestEngine_Output().find("== end list ==\n\n"), std::string::npos);
}

// The console splits words at a colon, so these name the server without a
// port: the client's own port applies.
TEST(DatagramClient, TestAndTest2AskForPlayersAndRules) {
    ClientSide client;
    RawSocket fake("127.0.0.1", client.port);
    std::string host = "127.0.0.1";
    TestEngine_ClearOutput();
    TestEngine_Run("test " + host + "\n");
    std::vector<Bytes> requests;
    double end = Now() + 5;
    while (Now() < end) {
        int from = 0;
        // The fake server and the engine share this thread, so the wait is kept short and
        // `NET_RunPolls` gets its turn in each round.
        Bytes r = fake.Receive(0.01, &from);
        if (!r.empty()) {
            requests.push_back(r);
            // A player request is 6 bytes: 4 of header, the command and the player number in
            // `r[5]`. Only 0 and 1 are answered, so the other fourteen stand for empty slots.
            if (r.size() == 6 && r[5] < 2) {
                fake.SendTo(Control(0x84, Cat({B({r[5]}), Str(r[5] ? "Bob" : "Ann"), Long(4 * 16 + 13), Long(7 + r[5]),
                                                Long(150), Str("127.0.0.1:9")})),
                            from);
            }
        }
        NET_RunPolls();
        if (TestEngine_Output().find("Bob") != std::string::npos && requests.size() >= 16) break;
    }
    ASSERT_EQ(requests.size(), 16u) << "one request per player number up to 16";
    for (int n = 0; n < 16; ++n) EXPECT_EQ(requests[static_cast<size_t>(n)], Control(0x03, B({n})));
    // The time is sent in seconds and printed in whole minutes: 150 becomes 2. The color number 77
    // is split back into 4 and 13.
    EXPECT_NE(TestEngine_Output().find("Ann\n  frags:  7  colors:4 13  time:2\n  127.0.0.1:9\n"), std::string::npos);
    EXPECT_NE(TestEngine_Output().find("Bob\n  frags:  8  colors:4 13  time:2\n"), std::string::npos);

    TestEngine_ClearOutput();
    TestEngine_Run("test2 " + host + "\n");
    std::vector<Bytes> rule_requests;
    end = Now() + 5;
    while (Now() < end && rule_requests.size() < 2) {
        int from = 0;
        Bytes r = fake.Receive(0.01, &from);
        if (!r.empty()) {
            rule_requests.push_back(r);
            // The first reply carries a rule, so the client asks again with its name. The second
            // is empty, which ends the walk.
            fake.SendTo(rule_requests.size() == 1 ? Control(0x85, Cat({Str("fraglimit"), Str("10")})) : Control(0x85, {}),
                        from);
        }
        NET_RunPolls();
    }
    // The loop above can stop right after the second request is answered. These rounds give the
    // engine time to read that last reply and to print anything it should not.
    for (int i = 0; i < 20; ++i) {
        NET_RunPolls();
        usleep(5000);
    }
    ASSERT_EQ(rule_requests.size(), 2u);
    EXPECT_EQ(rule_requests[0], B({0x80, 0x00, 0x00, 0x06, 0x04, 0x00}));
    EXPECT_EQ(rule_requests[1], Control(0x04, Str("fraglimit")));
    // Compares the whole output, so the empty reply must print nothing. Name and value are each
    // padded to 16 columns, with a space between them.
    EXPECT_EQ(TestEngine_Output(), "fraglimit         10              \n");
}

TEST(DatagramClient, AnUnexpectedTestReplyEndsTheRunWithoutEndingTheProgram) {
    ClientSide client;
    RawSocket fake("127.0.0.1", client.port);
    std::string host = "127.0.0.1";
    TestEngine_ClearOutput();
    TestEngine_Run("test " + host + "\n");
    int from = 0;
    ASSERT_FALSE(fake.Receive(1.0, &from).empty());
    // A server info reply, where the client is waiting for player info.
    fake.SendTo(Control(0x83, Str("x")), from);
    double end = Now() + 1;
    while (Now() < end) {
        NET_RunPolls();
        usleep(5000);
    }
    EXPECT_NE(TestEngine_Output().find("Unexpected repsonse to Player Info request\n"), std::string::npos);
}

TEST(UdpAddresses, PartialAddressesNamesAndText) {
    struct Case {
        const char* text;
        int result;
        const char* address;  // addr_to_string of the result
    };
    const Case cases[] = {
        {"5", 0, "192.168.1.5:26000"},
        {"1.5", 0, "192.168.1.5:26000"},
        {"10.0.0.7:27000", 0, "10.0.0.7:27000"},
        {".7", 0, "192.168.1.7:26000"},
        {"1234", -1, nullptr},
        {"256", -1, nullptr},
        {"1.2x", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a;
        EXPECT_EQ(UDP_PartialAddr(c.text, 0xC0A80114u, 26000, &a), c.result);  // 192.168.1.20
        if (c.address) {
            EXPECT_STREQ(UDP_AddrToString(&a), c.address);
        }
    }
    char out[16];
    EXPECT_TRUE(UDP_NameFromMachine("gamebox.example.net", out, sizeof out));
    EXPECT_STREQ(out, "gamebox");
    // The buffer holds 16 bytes, so 15 characters and the terminating zero fit and the rest of the
    // name is cut off.
    EXPECT_TRUE(UDP_NameFromMachine("abcdefghijklmnopqrst", out, sizeof out));
    EXPECT_STREQ(out, "abcdefghijklmno");
    // A numeric address has no machine name to take, so the part before its first dot must not be
    // returned as one.
    EXPECT_FALSE(UDP_NameFromMachine("10.1.2.3", out, sizeof out));

    NetAddress x, y;
    UDP_StringToAddr("10.0.0.7:26000", &x);
    UDP_StringToAddr("10.0.0.7:26001", &y);
    // Three results: 0 for the same host and port, 1 for the same host with another port, -1 for
    // another host.
    EXPECT_EQ(UDP_AddrCompare(&x, &x), 0);
    EXPECT_EQ(UDP_AddrCompare(&x, &y), 1);
    UDP_StringToAddr("10.0.0.8:26000", &y);
    EXPECT_EQ(UDP_AddrCompare(&x, &y), -1);
}

TEST(UdpStartup, IpParameterMustBeAnAddress) {
    RequireLoopbackBroadcast();
    try {
        NetEngine engine({"-noipx", "-ip", "localhost"});
        // Reached only if the constructor returns normally. The expected path leaves through the
        // exception.
        ADD_FAILURE() << "a host name after -ip must be fatal";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "localhost is not a valid IP address");
    }
    try {
        // The parameter is the last one, so there is no value after it to read.
        NetEngine engine({"-noipx", "-ip"});
        ADD_FAILURE();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "NET_Init: you must specify an IP address after -ip");
    }
}

}  // namespace

namespace {

TEST(UdpStartup, DriversFollowTheParametersAndNameTheServerAfterTheMachine) {
    RequireLoopbackBroadcast();
    char machine[256] = {};
    // The array is zeroed and one byte is held back, so the name is terminated even when it has to
    // be cut.
    gethostname(machine, sizeof machine - 1);
    char expected[16];
    // The machine's name differs from one computer to the next, so the expected value is worked
    // out here. If no name can be taken from it, the engine must show "UNNAMED".
    bool named = UDP_NameFromMachine(machine, expected, sizeof expected);
    {
        // The block ends this engine before the next one starts with other parameters.
        NetEngine engine({"-noipx", "-port", std::to_string(FreeUdpPort())});
        EXPECT_TRUE(tcpip_available);
        EXPECT_FALSE(ipx_available);
        EXPECT_STREQ(Cvar_GetText("hostname"), named ? expected : "UNNAMED");
        EXPECT_STREQ(NET_BroadcastText(), getenv("VRENK_BROADCAST"));
        EXPECT_TRUE(Cmd_IsDefined("test"));
    }
    {
        NetEngine engine({"-noipx", "-noudp"});
        EXPECT_FALSE(tcpip_available);
        EXPECT_FALSE(ipx_available);
        // The driver is switched off, so connecting must fail even for a valid address.
        EXPECT_EQ(NET_ConnectTo("127.0.0.1"), nullptr) << "no LAN driver to carry it";
    }
}

}  // namespace
