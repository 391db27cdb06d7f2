// Connection layer and loopback driver: connect and accept, the queue format
// and its limits, closing, time-outs, the local search entry, the poll queue,
// sending to all, the pool and the commands listen, maxplayers and port.
#include "net/net_local.h"
#include "net/net_support.h"

#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Loopback cases run without the LAN drivers, so they open no socket.
const std::vector<std::string> kNoLan = {"-nolan"};

// The buffer points into b and copies nothing, so b must outlive it and must not be resized
// meanwhile. Capacity equals length: the view counts as full, ready to be sent but with no room to
// append.
SizeBuffer View(Bytes& b) {
    SizeBuffer s = {};
    s.data = b.data();
    s.capacity = s.length = static_cast<int>(b.size());
    return s;
}

// Takes the text by length, so zero bytes inside a message are kept. net_received is shared by all
// sockets and holds the message read last, so this must be called before the next NET_GetMessage.
std::string Received() { return std::string(reinterpret_cast<char*>(net_received.data), net_received.length); }

// Two ends of one local connection. Either pointer may be null, and the struct does not close
// them; NetEngine's destructor stops the network at the end of a test.
struct LocalPair {
    vsocket* client;
    vsocket* server;
};

// The connect has to come first, because it creates the pending connection that NET_AcceptNew
// hands out as the server end. A refused connect is not reported here, so tests check the pointers
// themselves.
LocalPair ConnectLocal() {
    LocalPair p{NET_ConnectTo("local"), nullptr};
    p.server = NET_AcceptNew();
    return p;
}

TEST(Loopback, ConnectAcceptAndExchangeBothWays) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    ASSERT_NE(p.client, nullptr);
    ASSERT_NE(p.server, nullptr);
    EXPECT_STREQ(p.client->address, "localhost");
    EXPECT_STREQ(p.server->address, "LOCAL");
    EXPECT_TRUE(NET_IsLoopback(p.client));
    EXPECT_EQ(NET_AcceptNew(), nullptr) << "one connect gives one accept";

    Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    SizeBuffer m = View(hello);
    EXPECT_TRUE(NET_CanSend(p.client));
    EXPECT_EQ(NET_SendMessage(p.client, &m), 1);
    EXPECT_FALSE(NET_CanSend(p.client)) << "one reliable message in flight";
    EXPECT_EQ(p.server->receive_length, 12) << "4 + 5 bytes raised to a multiple of 4";
    EXPECT_EQ(NET_GetMessage(p.server), 1);
    EXPECT_EQ(Received(), "hello");
    EXPECT_TRUE(NET_CanSend(p.client)) << "reading the message frees the sender";

    Bytes u = {'u', '1'};
    SizeBuffer um = View(u);
    EXPECT_EQ(NET_SendUnreliable(p.server, &um), 1);
    // m still views "hello", so the server now sends back the same bytes as a reliable message
    // behind the unreliable one.
    EXPECT_EQ(NET_SendMessage(p.server, &m), 1);
    // The return value tells the kind: 2 for an unreliable message, 1 for a reliable one, 0 for
    // nothing waiting. Both kinds share one queue and come out in the order they were sent.
    EXPECT_EQ(NET_GetMessage(p.client), 2);
    EXPECT_EQ(Received(), "u1");
    EXPECT_EQ(NET_GetMessage(p.client), 1);
    EXPECT_EQ(Received(), "hello");
    EXPECT_EQ(NET_GetMessage(p.client), 0);
    EXPECT_EQ(net_messages_sent, 0) << "loopback traffic is not counted";
}

TEST(Loopback, CarriesTheLargestMessagesAndRefusesLarger) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    ASSERT_NE(p.server, nullptr);

    // Unreliable messages up to the datagram limit; they never take the room
    // a reliable message of the largest size needs.
    Bytes big_u = NumberedMessage(1, NET_MAXDATAGRAM);
    SizeBuffer bu = View(big_u);
    // Counts how many datagrams the queue took before it refused one. The number depends on the
    // queue's size, so it is measured here and used again for the reads below.
    int queued = 0;
    while (NET_SendUnreliable(p.client, &bu) == 1) ++queued;
    EXPECT_GE(queued, 2);
    Bytes too_big_u = NumberedMessage(2, NET_MAXDATAGRAM + 1);
    SizeBuffer tbu = View(too_big_u);
    EXPECT_EQ(NET_SendUnreliable(p.client, &tbu), 0) << "dropped";

    Bytes big = NumberedMessage(7, NET_MAXMESSAGE);
    SizeBuffer b = View(big);
    EXPECT_EQ(NET_SendMessage(p.client, &b), 1) << "a full queue of datagrams leaves room for it";
    // The reliable message was queued last, so exactly this many datagrams must be read before it
    // appears.
    for (int i = 0; i < queued; ++i) {
        ASSERT_EQ(NET_GetMessage(p.server), 2);
        EXPECT_EQ(net_received.length, NET_MAXDATAGRAM);
    }
    ASSERT_EQ(NET_GetMessage(p.server), 1);
    // Compares every byte, not just the length. NumberedMessage fills the body with a pattern that
    // depends on the number, so mixed-up or shifted contents would show.
    EXPECT_EQ(Bytes(net_received.data, net_received.data + net_received.length), big);

    Bytes too_big = NumberedMessage(8, NET_MAXMESSAGE + 1);
    SizeBuffer tb = View(too_big);
    // The reads above emptied the queue, so the message's size is the only reason left for a
    // refusal. That case throws, while a message that merely finds no room returns 0.
    try {
        NET_SendMessage(p.client, &tb);
        ADD_FAILURE() << "an oversized reliable message must be fatal";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Loop_SendMessage: overflow\n");
    }
}

TEST(Loopback, ASecondReliableMessageBeforeTheFirstIsReadWaits) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    Bytes big = NumberedMessage(1, NET_MAXMESSAGE);
    SizeBuffer b = View(big);
    EXPECT_EQ(NET_SendMessage(p.client, &b), 1);
    EXPECT_EQ(NET_SendMessage(p.client, &b), 0) << "no room now: refused, not fatal";
    EXPECT_EQ(NET_GetMessage(p.server), 1);
    EXPECT_EQ(NET_SendMessage(p.client, &b), 1);
}

TEST(Loopback, ClosingOneSideCutsThePeerOff) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    // The test goes on reading p.server after this call, so closing must leave the record in place
    // and only mark it disconnected.
    NET_CloseSocket(p.server);
    EXPECT_TRUE(p.server->disconnected);
    Bytes x = {'x'};
    SizeBuffer m = View(x);
    // The result -1 means the connection is gone for good. It differs from 0, which means that a
    // later try may succeed.
    EXPECT_EQ(NET_SendMessage(p.client, &m), -1);
    EXPECT_EQ(NET_SendUnreliable(p.client, &m), -1);
    EXPECT_FALSE(NET_CanSend(p.client));

    // Clears earlier text so that the comparison below sees just the two lines printed for the
    // closed server end.
    TestEngine_ClearOutput();
    EXPECT_EQ(NET_GetMessage(p.server), -1);
    EXPECT_EQ(NET_SendMessage(p.server, &m), -1);
    EXPECT_EQ(TestEngine_Output(), "NET_GetMessage: disconnected socket\nNET_SendMessage: disconnected socket\n");
    EXPECT_EQ(NET_GetMessage(nullptr), -1);
    NET_CloseSocket(p.server);  // already closed: nothing happens

    // A later connect reuses the client record and takes a new server record.
    NET_CloseSocket(p.client);
    LocalPair again = ConnectLocal();
    EXPECT_NE(again.client, nullptr);
    EXPECT_NE(again.server, nullptr);
}

TEST(Loopback, NeverTimesOut) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    // With a limit of -1 second, any idle time at all is too long, and the short sleep makes sure
    // the clock has moved. A result of 0 instead of -1 shows that the limit is not applied to a
    // loopback socket.
    Cvar_Set("net_messagetimeout", "-1");
    usleep(2000);
    EXPECT_EQ(NET_GetMessage(p.server), 0);
    EXPECT_FALSE(p.server->disconnected);
}

TEST(Loopback, ADedicatedServerHasNoLocalConnection) {
    // The second argument sets host_dedicated before NET_Init runs, which is why listening is
    // already on when the constructor returns.
    NetEngine engine({"-nolan", "-dedicated"}, true);
    EXPECT_EQ(NET_ConnectTo("local"), nullptr);
    EXPECT_TRUE(listening) << "a dedicated server listens from the start";
}

TEST(Loopback, SearchListsTheLocalServer) {
    NetEngine engine(kNoLan);
    // The hooks must be set after the engine is built, because NetEngine's constructor resets and
    // rewires them.
    net_hooks.server_active = [] { return true; };
    net_hooks.map_name = [] { return "e1m1"; };
    TestEngine_ClearOutput();
    // The command is given twice but the heading is expected once: a search already in progress is
    // not started again.
    TestEngine_Run("slist\nslist\n");
    engine.FinishSearch(5);
    EXPECT_EQ(TestEngine_Output(),
              "Looking for Vrenk servers...\n"
              "Server          Map             Users\n"
              "--------------- --------------- -----\n"
              "local           e1m1             0/ 1\n"
              "== end list ==\n\n");
    ASSERT_EQ(host_cache_count, 1);
    EXPECT_STREQ(host_cache[0].cname, "local");

    // With a name set, that name is announced; without a level nothing is.
    Cvar_Set("hostname", "Den");
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    engine.FinishSearch(5);
    EXPECT_NE(TestEngine_Output().find("Den             e1m1"), std::string::npos);
    // From here the server entry must vanish, although map_name still returns a level.
    net_hooks.server_active = [] { return false; };
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    engine.FinishSearch(5);
    EXPECT_NE(TestEngine_Output().find("No Vrenk servers found.\n\n"), std::string::npos);
    // Hooks left at their defaults answer as no server at all.
    net_hooks = {};
    TestEngine_ClearOutput();
    NET_Slist(false, true);
    engine.FinishSearch(5);
    EXPECT_NE(TestEngine_Output().find("No Vrenk servers found.\n\n"), std::string::npos);
    TestEngine_Run("maxplayers 4\n");
    EXPECT_EQ(maxclients, 4) << "no server runs, so the slots may change";
}

// Shared log of the procedures below. Each appends one letter, so the string shows both the order
// of the calls and their number.
std::string order;
void PollA(void*) { order += 'a'; }
void PollB(void*) { order += 'b'; }
// Takes its letter from the argument, which proves that the queue passes the procedure's own
// pointer along.
void PollC(void* arg) { order += *static_cast<const char*>(arg); }

TEST(PollQueue, RunsProceduresInDueOrderOnce) {
    NetEngine engine(kNoLan);
    order.clear();
    static const char c = 'c';
    PollProcedure a = {nullptr, 0, PollA, nullptr};
    PollProcedure b = {nullptr, 0, PollB, nullptr};
    PollProcedure cp = {nullptr, 0, PollC, const_cast<char*>(&c)};
    // Scheduled as a, b, c with delays of 60, 0 and 30 ms. The due order is therefore b, c, a,
    // which differs from the order of the calls.
    NET_SchedulePoll(&a, 0.06);
    NET_SchedulePoll(&b, 0.0);
    NET_SchedulePoll(&cp, 0.03);
    NET_SchedulePoll(&cp, 0.03);  // scheduled again: still once
    NET_RunPolls();
    EXPECT_EQ(order, "b");
    // 100 ms is longer than both remaining delays, so a single run has to execute c and then a.
    usleep(100000);
    NET_RunPolls();
    EXPECT_EQ(order, "bca");
    NET_RunPolls();
    EXPECT_EQ(order, "bca");
}

TEST(Pool, StopsAtThePlayerCountAndFreesOnlyActiveRecords) {
    NetEngine engine(kNoLan);
    EXPECT_EQ(maxclients, 1);
    vsocket* s = NET_AllocVSocket();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->address, "UNSET ADDRESS");
    // The counter is set by hand to stand for an open connection: 1 open against maxclients 1
    // leaves no slot. It goes back to 0 before the record is freed.
    net_open_connections = 1;
    EXPECT_EQ(NET_AllocVSocket(), nullptr) << "every player slot is taken";
    net_open_connections = 0;
    NET_FreeVSocket(s);
    EXPECT_TRUE(s->disconnected);
    EXPECT_THROW(NET_FreeVSocket(s), FatalError);
}

TEST(SendToAll, ReachesEveryConnectedSlot) {
    NetEngine engine(kNoLan);
    LocalPair p = ConnectLocal();
    // Fills the player slot by hand, since no game server runs here to do it. The message goes out
    // through the server end and is read at the client end.
    svs_clients[0].active = true;
    svs_clients[0].netconnection = p.server;
    Bytes text = {'a', 'l', 'l'};
    SizeBuffer m = View(text);
    EXPECT_EQ(NET_SendToAll(&m, 1.0), 0);
    EXPECT_EQ(NET_GetMessage(p.client), 1);
    EXPECT_EQ(Received(), "all");
    // svs_clients outlives this test, so the slot is cleared to leave no pointer to this engine's
    // socket behind.
    svs_clients[0] = {};
}

TEST(NetCommands, ListenMaxplayersAndPort) {
    struct Case {
        const char* name;
        const char* before;   // run first, output ignored
        const char* command;
        const char* output;
        const char* deathmatch;  // expected afterwards, or null
    };
    // The "before" commands create the state a row needs. For "maxplayers one", four players are
    // set first so that going back to one is a real change; "port sets" stores the value there and
    // reads it back with the tested command.
    const Case cases[] = {
        {"listen shows", "", "listen\n", "\"listen\" is \"0\"\n", nullptr},
        {"maxplayers shows", "", "maxplayers\n", "\"maxplayers\" is \"1\"\n", nullptr},
        {"maxplayers clamps", "", "maxplayers 20\n", "\"maxplayers\" set to \"8\"\n", "1"},
        {"maxplayers coop", "coop 1\n", "maxplayers 4\n", "", "0"},
        {"maxplayers one", "maxplayers 4\n", "maxplayers 1\n", "", "0"},
        {"port shows", "", "port\n", "\"port\" is \"26000\"\n", nullptr},
        {"port zero", "", "port 0\n", "Bad value, must be between 1 and 65534\n", nullptr},
        {"port top", "", "port 65535\n", "Bad value, must be between 1 and 65534\n", nullptr},
        {"port sets", "port 27500\n", "port\n", "\"port\" is \"27500\"\n", nullptr},
    };
    // Each row gets a fresh engine, destroyed at the end of its round, so a port or player count
    // set by one row cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetEngine engine(kNoLan);
        TestEngine_Run(c.before, 4);
        TestEngine_ClearOutput();
        TestEngine_Run(c.command, 4);
        EXPECT_EQ(TestEngine_Output(), c.output);
        if (c.deathmatch) {
            EXPECT_STREQ(Cvar_GetText("deathmatch"), c.deathmatch);
        }
    }

    // Here one engine is kept across several commands, so that the changes from one player to four
    // and back can be followed.
    NetEngine engine(kNoLan);
    TestEngine_Run("maxplayers 4\n", 4);
    EXPECT_EQ(maxclients, 4);
    EXPECT_TRUE(listening) << "more than one player queues listen 1";
    TestEngine_Run("maxplayers 1\n", 4);
    EXPECT_FALSE(listening) << "one player queues listen 0";
    EXPECT_STREQ(Cvar_GetText("coop"), "0");
    // Pretends that a server runs. The refused command must leave maxclients at the 1 set above,
    // and the flag is switched off again before the test ends.
    SV_SetActive(true);
    TestEngine_ClearOutput();
    TestEngine_Run("maxplayers 3\n", 4);
    EXPECT_EQ(TestEngine_Output(), "maxplayers can not be changed while a server is running.\n");
    EXPECT_EQ(maxclients, 1);
    SV_SetActive(false);
}

TEST(NetStartup, PortParameters) {
    {
        // The inner block destroys this engine before the next one starts. Of the two port numbers
        // given, net_port takes the UDP one.
        NetEngine engine({"-nolan", "-udpport", "27010", "-ipxport", "27020"});
        EXPECT_EQ(net_port, 27010);
        EXPECT_EQ(default_net_port, 27010);
    }
    try {
        // The option is the last argument, so no number follows it. NetEngine's constructor throws
        // and its destructor never runs; the constructor does its own cleanup.
        NetEngine engine({"-nolan", "-port"});
        ADD_FAILURE() << "a missing port number must be fatal";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "NET_Init: you must specify a number after -port");
    }
}

TEST(NetStartup, StatsListTheCounters) {
    NetEngine engine(kNoLan);
    TestEngine_ClearOutput();
    TestEngine_Run("net_stats\n");
    EXPECT_EQ(TestEngine_Output(),
              "unreliable messages sent   = 0\n"
              "unreliable messages recv   = 0\n"
              "reliable messages sent     = 0\n"
              "reliable messages received = 0\n"
              "packetsSent                = 0\n"
              "packetsReSent              = 0\n"
              "packetsReceived            = 0\n"
              "receivedDuplicateCount     = 0\n"
              "shortPacketCount           = 0\n"
              "droppedDatagrams           = 0\n");
    LocalPair p = ConnectLocal();
    ASSERT_NE(p.server, nullptr);
    TestEngine_ClearOutput();
    // Selects the socket by its address. The accepted end is named "LOCAL", so one record is
    // printed, still with both sequence numbers at 0.
    TestEngine_Run("net_stats LOCAL\n");
    EXPECT_EQ(TestEngine_Output(), "canSend =    1   \nsendSeq =    0   recvSeq =    0   \n\n");
    EXPECT_EQ(Cmd_IsDefined("test"), false) << "test and test2 need the LAN";
}

}  // namespace
