// Fuzz target for the connectionless text packets (four 0xFF bytes first): the
// server's remote console (challenges and answers, with a password set) and
// its info answer, and the internet search's readers of master lists and
// server infos. Lines the remote console accepts are drained so that every
// input starts with an empty queue.
#include "net/fake_lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_lan::Start();
    static bool configured = false;
    if (!configured) {
        configured = true;
        Cvar_Set("rcon_password", "fuzz");
        Cvar_Set("sv_master1", "10.1.2.3:27001");  // the fake peer is the master
    }
    NetAddress peer;
    fake_lan::PeerAddress(&peer);
    for (const auto& packet : fake_lan::Packets(data, size)) {
        std::vector<uint8_t> oob = {0xFF, 0xFF, 0xFF, 0xFF};
        oob.insert(oob.end(), packet.begin(), packet.end());
        NET_OutOfBand(LAN_DRIVER_UDP, fake_lan::kAcceptSocket, peer, oob.data(), static_cast<int>(oob.size()));
        NET_SearchPacket(peer, packet.data(), static_cast<int>(packet.size()));
        NetRemoteCommand command;
        while (NET_TakeRemoteCommand(&command)) {
            if (!std::memchr(command.line, 0, sizeof command.line)) __builtin_trap();
        }
    }
    return 0;
}
