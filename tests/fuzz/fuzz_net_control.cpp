// Fuzz target for the control-packet readers: every packet goes to the server's
// accept path (connect, server, player and rule info requests) and to the
// search's reply reader. No read may leave its packet; accepted connections
// are closed again so that every input starts with a free pool.
#include "net/fake_lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_lan::Start();
    for (const auto& packet : fake_lan::Packets(data, size)) {
        fake_lan::Queue().clear();
        fake_lan::Queue().push_back(packet);
        fake_lan::WaitingSocket() = fake_lan::kAcceptSocket;
        if (vsocket* s = NET_AcceptNew()) NET_CloseSocket(s);

        fake_lan::Queue().clear();
        fake_lan::Queue().push_back(packet);
        fake_lan::WaitingSocket() = fake_lan::kControlSocket;
        host_cache_count = 0;
        Datagram_SearchForHosts(false);
        for (int i = 0; i < host_cache_count; ++i) {
            if (!std::memchr(host_cache[i].name, 0, sizeof host_cache[i].name)) __builtin_trap();
            if (!std::memchr(host_cache[i].map, 0, sizeof host_cache[i].map)) __builtin_trap();
            if (!std::memchr(host_cache[i].cname, 0, sizeof host_cache[i].cname)) __builtin_trap();
        }
    }
    fake_lan::Queue().clear();
    host_cache_count = 0;
    return 0;
}
