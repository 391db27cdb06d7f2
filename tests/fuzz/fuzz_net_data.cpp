// Fuzz target for the data path: a connection is accepted, then every packet
// of the input arrives on it (fragments, acknowledgements, unreliable messages,
// anything), with reliable and unreliable sends in between. Messages handed
// out must fit the received-message buffer; the connection is closed at the end.
#include "net/fake_lan.h"

namespace {

std::vector<uint8_t> ConnectRequest() {
    std::vector<uint8_t> p = {0x80, 0x00, 0x00, 0x0C, 0x01, 'V', 'R', 'E', 'N', 'K', 0x00, 0x03};
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_lan::Start();
    fake_lan::Queue().clear();
    fake_lan::Queue().push_back(ConnectRequest());
    fake_lan::WaitingSocket() = fake_lan::kAcceptSocket;
    vsocket* s = NET_AcceptNew();
    if (!s) __builtin_trap();
    fake_lan::WaitingSocket() = s->socket;

    static uint8_t outgoing[NET_MAXMESSAGE];
    int step = 0;
    for (auto& packet : fake_lan::Packets(data, size)) {
        // The first byte of some packets asks for a send first.
        if (!packet.empty() && (packet[0] & 0xC0) == 0xC0 && packet.size() > 1) {
            SizeBuffer m = {};
            m.data = outgoing;
            m.capacity = NET_MAXMESSAGE;
            m.length = (packet[1] * 331) % NET_MAXMESSAGE;
            if (packet[0] & 1) {
                if (NET_CanSend(s)) NET_SendMessage(s, &m);
            } else {
                m.length %= NET_MAXDATAGRAM + 1;
                NET_SendUnreliable(s, &m);
            }
        }
        fake_lan::Queue().push_back(std::move(packet));
        for (int k = 0; k < 4 && !fake_lan::Queue().empty(); ++k) {
            int r = NET_GetMessage(s);
            if (r > 0 && (net_received.length < 0 || net_received.length > net_received.capacity)) __builtin_trap();
            if (r < 0) break;
        }
        if (s->disconnected) break;
        ++step;
    }
    (void)step;
    fake_lan::Queue().clear();
    NET_CloseSocket(s);
    return 0;
}
