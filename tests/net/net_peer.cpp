// A peer server for the network tests, run as its own process: it starts the
// engine's network listening, accepts connections into player slots, answers
// control requests as a server running "e1m1", and echoes every message back
// (reliable as reliable, in order; unreliable at once). It prints "ready" once
// it listens and ends after the given seconds, or when a client sends "bye"
// and that echo has been acknowledged.
//   net_peer server <seconds> <hostname> <net_messagetimeout> [engine parameters...]
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "support/engine_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reliable messages waiting to be echoed, one queue per player slot. Serve adds at the back and
// sends from the front, which keeps their order; Drop empties the queue so that the next client in
// the slot does not get old echoes.
std::deque<Bytes> pending[MAX_SCOREBOARD];

const char* MapName() { return "e1m1"; }
bool ServerActive() { return true; }

// The index counts active players, not slots. With slots 0 and 2 active, index 1 finds slot 2 and
// reports 6 frags. Past the last player it returns false and leaves info untouched.
bool PlayerInfo(int index, NetPlayerInfo* info) {
    int seen = 0;
    for (int i = 0; i < maxclients; ++i) {
        if (!svs_clients[i].active) continue;
        if (seen++ != index) continue;
        info->name = svs_clients[i].name;
        // Two colours in one byte, the first in the high four bits: 4 * 16 + 13 = 77.
        info->colors = 4 * 16 + 13;
        info->frags = 3 * i;
        info->connection = svs_clients[i].netconnection;
        return true;
    }
    return false;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Closes the connection while the slot still points to it, then frees the slot. The count goes
// down here to match the increment made when the client was accepted.
void Drop(int i) {
    NET_CloseSocket(svs_clients[i].netconnection);
    svs_clients[i].netconnection = nullptr;
    svs_clients[i].active = false;
    pending[i].clear();
    --net_open_connections;
    printf("dropped %d\n", i);
    // Standard output is a pipe when a test starts this process, so without a flush the line would
    // sit in the buffer.
    fflush(stdout);
}

// Returns 0 once the "bye" echo is acknowledged or that client has gone, and 2 when the time runs
// out first.
int Serve(double seconds) {
    double end = Now() + seconds;
    bool bye = false;
    int bye_slot = -1;
    while (Now() < end) {
        NET_RunPolls();
        while (vsocket* s = NET_AcceptNew()) {
            int slot = -1;
            for (int i = 0; i < maxclients && slot < 0; ++i) {
                if (!svs_clients[i].active) slot = i;
            }
            if (slot < 0) {
                // No slot is free, so the connection is closed without ever being counted.
                NET_CloseSocket(s);
                continue;
            }
            svs_clients[slot].active = true;
            svs_clients[slot].netconnection = s;
            snprintf(svs_clients[slot].name, sizeof svs_clients[slot].name, "peer%d", slot);
            ++net_open_connections;
            printf("accepted %d %s\n", slot, s->address);
            fflush(stdout);
        }
        for (int i = 0; i < maxclients; ++i) {
            if (!svs_clients[i].active) continue;
            vsocket* s = svs_clients[i].netconnection;
            // At most 64 messages per pass, so one busy client cannot hold up the others.
            for (int k = 0; k < 64; ++k) {
                int got = NET_GetMessage(s);
                if (got == 0) break;
                if (got < 0) {
                    Drop(i);
                    break;
                }
                // Copies the message, because the next read reuses net_received and the echo may
                // have to wait.
                Bytes m(net_received.data, net_received.data + net_received.length);
                if (got == 1) {
                    if (m == Bytes{'b', 'y', 'e'}) {
                        bye = true;
                        bye_slot = i;
                    }
                    pending[i].push_back(std::move(m));
                } else {
                    SizeBuffer b = {};
                    b.data = m.data();
                    b.capacity = b.length = static_cast<int>(m.size());
                    NET_SendUnreliable(s, &b);
                }
            }
            // Drop may have run in the loop above, and then s is a closed connection.
            if (!svs_clients[i].active) continue;
            // One reliable echo per pass, and only after the previous one has been acknowledged.
            if (!pending[i].empty() && NET_CanSend(s)) {
                SizeBuffer b = {};
                b.data = pending[i].front().data();
                b.capacity = b.length = static_cast<int>(pending[i].front().size());
                if (NET_SendMessage(s, &b) == -1) {
                    Drop(i);
                    // Drop has emptied the queue, so the pop below must be skipped.
                    continue;
                }
                pending[i].pop_front();
            }
        }
        // An empty queue alone only means that the echo was sent; NET_CanSend turning true again
        // shows that it was acknowledged. bye_slot is -1 until "bye" arrives, so bye must be
        // tested first.
        if (bye && svs_clients[bye_slot].active && pending[bye_slot].empty() &&
            NET_CanSend(svs_clients[bye_slot].netconnection)) {
            return 0;
        }
        if (bye && !svs_clients[bye_slot].active) return 0;
        usleep(200);
    }
    return 2;
}

}  // namespace

// Exit codes: 64 for wrong usage, 3 for a fatal engine error, otherwise the result of Serve.
int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[1], "server") != 0) {
        fprintf(stderr, "usage: net_peer server <seconds> <hostname> <net_messagetimeout> [parameters...]\n");
        return 64;
    }
    double seconds = atof(argv[2]);
    TestEngineOptions options;
    // Everything after the four fixed arguments goes to the engine; with none left the range is
    // empty.
    options.args.assign(argv + 5, argv + argc);
    options.memory_size = 32 << 20;
    try {
        TestEngine_Start(options);
        Sys_ClockStart(nullptr, 0);
        Host_InitLocal();
        net_hooks.map_name = MapName;
        net_hooks.server_active = ServerActive;
        net_hooks.player_info = PlayerInfo;
        NET_Init();
        Cvar_Set("hostname", argv[3]);
        Cvar_Set("net_messagetimeout", argv[4]);
        // Printed only after the network and both variables are set, since the parent waits for
        // this line before it connects.
        printf("ready\n");
        fflush(stdout);
        int code = Serve(seconds);
        NET_StopAll();
        return code;
    } catch (const FatalError& e) {
        printf("fatal: %s\n", e.message.c_str());
        return 3;
    }
}
