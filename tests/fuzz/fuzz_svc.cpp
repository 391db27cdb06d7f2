// Fuzz target for the server-to-client message readers: a block of arbitrary
// bytes is read message by message until it ends or reads badly. Every read
// stays inside the block, and an entity update read back is re-written to the
// size its mask announces.
#include "common/common.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(data, data + size);
    net_received = SizeBuffer{};
    net_received.data = block.data();
    net_received.capacity = net_received.length = static_cast<int>(block.size());
    MSG_StartReading();
    static ServerInfo info;
    static ServerMessage m;
    static uint8_t storage[MAX_FRAME_DATAGRAM];
    for (;;) {
        int r = PROTO_ReadServerMessage(&m, &info);
        if (read_pos > net_received.length) __builtin_trap();
        if (r <= 0) break;
        if (m.code & 128) {
            SizeBuffer out = {0, 0, storage, MAX_FRAME_DATAGRAM, 0};
            EntityUpdate u = m.update;
            PROTO_WriteEntityUpdate(&out, &u);
            if (out.length != PROTO_EntityUpdateSize(u.bits)) __builtin_trap();
        }
        if (m.fields.count > PROTO_MAX_FIELDS || m.fields.texts > PROTO_MAX_TEXTS) __builtin_trap();
    }
    net_received = SizeBuffer{};
    return 0;
}
