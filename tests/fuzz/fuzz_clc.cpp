// Fuzz target for the server's reader of client messages: the input arrives as
// one message from a connected client over loopback and goes through
// SV_ReadClientMessage with the host's commands registered, as in a running
// server. Every read stays inside the message; a malformed one drops the
// client (never the program), and only player commands can run.
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <cstring>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The smallest program image the loader accepts: one statement, the null
// function, the system globals and the standard field count.
std::vector<uint8_t> MinimalProgram() {
    std::vector<uint8_t> out(60, 0);
    int32_t h[15] = {};
    h[1] = PROG_CRC_ENHANCED;
    h[2] = 60;
    h[3] = 1;
    for (int i = 0; i < 8; ++i) out.push_back(0);  // statement 0: DONE
    h[4] = h[6] = static_cast<int32_t>(out.size());
    h[8] = static_cast<int32_t>(out.size());
    h[9] = 1;
    for (int i = 0; i < 7; ++i) Put32(out, 0);
    for (int k = 0; k < 8; ++k) out.push_back(0);
    h[10] = static_cast<int32_t>(out.size());
    h[11] = 4;
    out.insert(out.end(), {0, 'a', 0, 0});
    h[12] = static_cast<int32_t>(out.size());
    h[13] = 100;
    for (int g = 0; g < 100; ++g) Put32(out, 0);
    h[14] = 112;
    std::memcpy(out.data(), h, sizeof h);
    return out;
}

vsocket* client_socket;

bool StartOnce() {
    TestEngineOptions options;
    options.args = {"-nolan"};
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    Host_InitLocal();
    PR_Init();
    NET_Init();
    SV_Start();
    std::vector<uint8_t> image = MinimalProgram();
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "fuzz.dat");
    ED_AllocEntityArray();
    return true;
}

// A fresh connection in slot 0 that has been sent the level information.
bool Connect() {
    client_socket = NET_ConnectTo("local");
    vsocket* server = NET_AcceptNew();
    if (!client_socket || !server) return false;
    SV_AcceptClient(0, server);
    ++net_open_connections;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartOnce();
    (void)started;
    if (size > 4096) return 0;
    if (!svs_clients[0].active && !Connect()) __builtin_trap();
    host_client = &svs_clients[0];

    // The first byte picks reliable or unreliable delivery.
    std::vector<uint8_t> message(data, data + size);
    bool reliable = size > 0 && (data[0] & 1);
    SizeBuffer b = {0, 0, message.data(), static_cast<int>(message.size()), static_cast<int>(message.size())};
    if (reliable) NET_SendMessage(client_socket, &b);
    else NET_SendUnreliable(client_socket, &b);

    try {
        if (!SV_ReadClientMessage()) {
            host_client = &svs_clients[0];
            SV_DisconnectClient(true);
        }
    } catch (const HostAbort&) {
        // A command's error abandons the frame; the next input starts afresh.
        host_client = &svs_clients[0];
        if (svs_clients[0].active) SV_DisconnectClient(true);
    }
    if (read_pos > net_received.length && net_received.length >= 0 && !read_failed) __builtin_trap();
    if (Cvar_GetNumber("skill") != 1 || Cvar_GetNumber("temp1") != 0) __builtin_trap();  // no variable writes
    // Drain what the server sent back, so the loopback queue never fills.
    while (client_socket && svs_clients[0].active && NET_GetMessage(client_socket) > 0) {
    }
    return 0;
}
