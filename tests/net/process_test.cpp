// The network between two processes on loopback: a net_peer server and the
// test process as client. A lossy relay between them (loss, duplicates,
// reordering) must not break reliable or unreliable delivery; a hostile sender
// and a connect flood must not disturb the legitimate client; the search finds
// servers over UDP (client on its own loopback address) and over IPX.
#include "net/net_local.h"
#include "net/net_support.h"

#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

Bytes Bye() { return {'b', 'y', 'e'}; }

// Reliable echoes must be exactly what was sent, once each, in order;
// unreliable echoes must come in strictly increasing order.
void CheckEchoes(const EchoResult& r, const std::vector<Bytes>& reliable, size_t unreliable_sent) {
    EXPECT_FALSE(r.closed);
    ASSERT_EQ(r.reliable.size(), reliable.size());
    for (size_t i = 0; i < reliable.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.reliable[i], reliable[i]);
    }
    uint32_t last = 0;
    bool first = true;
    for (const Bytes& m : r.unreliable) {
        uint32_t n = MessageNumber(m);
        EXPECT_TRUE(first || n > last) << n << " after " << last;
        EXPECT_LT(n, unreliable_sent);
        last = n;
        first = false;
    }
}

std::vector<Bytes> Unreliable(int count, uint32_t base) {
    std::vector<Bytes> u;
    for (int i = 0; i < count; ++i) u.push_back(NumberedMessage(base + static_cast<uint32_t>(i), 64 + (i * 37) % 1400));
    return u;
}

// Asks the peer to end and keeps reading, so that its last echo is
// acknowledged even when the acknowledgement has to be sent again.
void SayBye(vsocket* s, PeerServer& peer) {
    EchoExchange(s, {Bye()}, {}, 30);
    for (int i = 0; i < 3000 && peer.alive(); ++i) {
        NET_GetMessage(s);
        usleep(5000);
    }
    EXPECT_EQ(peer.Wait(5), 0) << peer.output();
}

TEST(NetProcesses, LossyRelayKeepsReliableExactlyOnceAndUnreliableInOrder) {
    int port = FreeUdpPort();
    PeerServer peer(150, "peer", 300, {"-listen", "4", "-port", std::to_string(port), "-noipx", "-ip", "127.0.0.1"});
    ASSERT_TRUE(peer.ready()) << peer.output();
    LossyRelay relay(port, 0.30, 0.05, 0.10);
    NetEngine client({"-noipx", "-ip", "127.0.0.1", "-port", std::to_string(FreeUdpPort())});
    std::string host = "127.0.0.1:" + std::to_string(relay.port());
    vsocket* s = NET_ConnectTo(host.c_str());
    ASSERT_NE(s, nullptr);

    // Sizes across the fragment boundary and up to the largest message.
    std::vector<Bytes> reliable;
    const int sizes[] = {1, 1400, 20000, NET_MAXMESSAGE, 3, NET_MAXDATAGRAM + 1, 7};
    uint32_t n = 0;
    for (int size : sizes) reliable.push_back(NumberedMessage(n++, size < 4 ? 4 : size));
    std::vector<Bytes> unreliable = Unreliable(400, 0);
    EchoResult r = EchoExchange(s, reliable, unreliable, 120);
    CheckEchoes(r, reliable, unreliable.size());
    EXPECT_GT(r.unreliable.size(), 40u) << "some unreliable echoes get through";
    EXPECT_LT(r.unreliable.size(), unreliable.size()) << "and some are lost";
    EXPECT_GT(relay.dropped(), 0);
    EXPECT_GT(relay.duplicated(), 0);
    EXPECT_GT(relay.reordered(), 0);
    SayBye(s, peer);
}

TEST(NetProcesses, HostileSenderAndConnectFloodLeaveTheClientPlaying) {
    int port = FreeUdpPort();
    // Four players; a connection that never delivers a message goes after 3 s.
    PeerServer peer(120, "peer", 3, {"-listen", "4", "-port", std::to_string(port), "-noipx", "-ip", "127.0.0.1"});
    ASSERT_TRUE(peer.ready()) << peer.output();
    NetEngine client({"-noipx", "-ip", "127.0.0.1", "-port", std::to_string(FreeUdpPort())});
    std::string host = "127.0.0.1:" + std::to_string(port);
    vsocket* s = NET_ConnectTo(host.c_str());
    ASSERT_NE(s, nullptr);
    int game_port = UDP_GetSocketPort(&s->addr);
    std::vector<Bytes> reliable = {NumberedMessage(1, 10)};
    CheckEchoes(EchoExchange(s, reliable, {}, 10), reliable, 0);

    // Malformed control packets get no answer; the well-formed one does.
    RawSocket attacker;
    const Bytes junk[] = {
        B({0x80}), B({0x80, 0x00, 0x00, 0x09, 0x02, 'V', 'R'}), B({0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
        Control(0x01, {}), Control(0x02, {'V', 'R', 'E', 'N', 'K'}), Control(0x03, {}), Control(0x42, {1, 2, 3}),
        Control(0x81, Long(1)), DataPacket(0x00010000 | 0x00080000, 0, {'x'}), Bytes(3000, 0xAA),
    };
    for (const Bytes& j : junk) attacker.SendTo(j, port);
    // Data for a connection that does not exist, and forged data on the
    // client's game port from another address.
    attacker.SendTo(DataPacket(0x00010000 | 0x00080000, 0, {'e', 'v', 'i', 'l'}), game_port);
    attacker.SendTo(DataPacket(0x00100000, 1000000, {'e', 'v', 'i', 'l'}), game_port);
    attacker.SendTo(Control(0x02, Cat({Str("VRENK"), B({3})})), port);
    Bytes answer = attacker.Receive(2.0);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[4], 0x83) << "only the server info request is answered";
    EXPECT_TRUE(attacker.Receive(0.3).empty());

    // A flood of connect requests from ten addresses: three slots are free; the
    // rest get no answer while silent connections hold the slots.
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 10; ++i) {
        flood.push_back(std::make_unique<RawSocket>());
        flood.back()->SendTo(Control(0x01, Cat({Str("VRENK"), B({3})})), port);
    }
    // The client keeps playing meanwhile.
    EchoExchange(s, {}, Unreliable(5, 0), 0.3);
    int accepted = 0, unanswered = 0;
    for (auto& f : flood) {
        Bytes reply = f->Receive(0.2);
        if (reply.empty()) ++unanswered;
        else if (reply.size() >= 5 && reply[4] == 0x81) ++accepted;
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(unanswered, 7);

    // The silent flooders lose their slots after the half-open time-out
    // while the client, which talks, keeps its own.
    std::vector<Bytes> later;
    for (uint32_t i = 0; i < 6; ++i) later.push_back(NumberedMessage(100 + i, 200));
    EchoResult r = EchoExchange(s, later, Unreliable(1500, 0), 12);
    CheckEchoes(r, later, 1500);
    RawSocket newcomer;
    newcomer.SendTo(Control(0x01, Cat({Str("VRENK"), B({3})})), port);
    Bytes reply = newcomer.Receive(2.0);
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(reply[4], 0x81) << "a slot is free again";
    EXPECT_TRUE(peer.alive());
    SayBye(s, peer);
}

TEST(NetProcesses, UdpSearchFindsAServerOnThisMachineAndConnects) {
    int port = FreeUdpPort();
    // The server listens on every address; the client has its own loopback
    // address, so the server's reply does not look like its own.
    PeerServer peer(60, "udpsrv", 300, {"-listen", "4", "-port", std::to_string(port), "-noipx"});
    ASSERT_TRUE(peer.ready()) << peer.output();
    NetEngine client({"-noipx", "-ip", "127.0.0.5", "-port", std::to_string(port)});
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    client.FinishSearch(5);
    EXPECT_NE(TestEngine_Output().find("udpsrv          e1m1             0/ 4\n"), std::string::npos)
        << TestEngine_Output();
    ASSERT_EQ(host_cache_count, 1);
    vsocket* s = NET_ConnectTo("udpsrv");
    ASSERT_NE(s, nullptr);
    std::vector<Bytes> reliable = {NumberedMessage(1, 300), NumberedMessage(2, 30000)};
    CheckEchoes(EchoExchange(s, reliable, Unreliable(20, 0), 20), reliable, 20);

    // The player list of the server over `test`.
    TestEngine_ClearOutput();
    TestEngine_Run("test udpsrv\n");
    for (int i = 0; i < 300 && TestEngine_Output().find("peer0") == std::string::npos; ++i) {
        NET_RunPolls();
        NET_GetMessage(s);
        usleep(10000);
    }
    EXPECT_NE(TestEngine_Output().find("peer0\n  frags:  0  colors:4 13  time:0\n"), std::string::npos)
        << TestEngine_Output();
    SayBye(s, peer);
}

TEST(NetProcesses, IpxSearchFindsTheServerAndCarriesTheGame) {
    int udp = FreeUdpPort();
    int ipx_port = udp - 0x1000;  // the socket number that travels on that UDP port
    ASSERT_GT(ipx_port, 0);
    PeerServer peer(60, "ipxsrv", 300, {"-listen", "4", "-noudp", "-ipxport", std::to_string(ipx_port)});
    ASSERT_TRUE(peer.ready()) << peer.output();
    NetEngine client({"-noudp", "-ipxport", std::to_string(ipx_port)});
    EXPECT_TRUE(ipx_available);
    EXPECT_FALSE(tcpip_available);
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    client.FinishSearch(5);
    EXPECT_NE(TestEngine_Output().find("ipxsrv          e1m1             0/ 4\n"), std::string::npos)
        << TestEngine_Output();
    ASSERT_EQ(host_cache_count, 1);
    EXPECT_EQ(host_cache[0].lan_driver, LAN_DRIVER_IPX);
    EXPECT_EQ(std::string(host_cache[0].cname).size(), 22 + std::to_string(ipx_port).size());
    vsocket* s = NET_ConnectTo("ipxsrv");
    ASSERT_NE(s, nullptr);
    std::vector<Bytes> reliable = {NumberedMessage(1, 300), NumberedMessage(2, 40000), NumberedMessage(3, 5)};
    CheckEchoes(EchoExchange(s, reliable, Unreliable(50, 0), 20), reliable, 50);
    SayBye(s, peer);
}

}  // namespace
