// IPX driver: the text forms of addresses, the look-up by length, the
// comparison with network 0 as a wildcard, and the frames carried in UDP
// datagrams on loopback (a packet without its 4-byte prefix is no packet).
#include "net/net_local.h"
#include "net/net_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// The length of the text picks its form: 12 characters are a node alone, 21 a network and a node,
// and 23 to 27 add a port of up to five digits. "00000007:0011223344aa:270000" has 28 and is
// refused.
TEST(IpxAddresses, TextFormsAndLookUpByLength) {
    NetEngine engine({"-nolan"});  // the address helpers need no socket
    // The cases without a port expect this value in the printed address.
    net_port = 26000;
    struct Case {
        const char* text;
        int result;
        const char* address;
    };
    const Case cases[] = {
        {"0011223344aa", 0, "00000000:0011223344aa:26000"},
        {"00000007:0011223344AA", 0, "00000007:0011223344aa:26000"},
        {"00000007:0011223344aa:27", 0, "00000007:0011223344aa:27"},
        {"00000007:0011223344aa:27000", 0, "00000007:0011223344aa:27000"},
        {"0011223344a", -1, nullptr},
        {"0011223344zz", -1, nullptr},
        {"00000007-0011223344aa:27", -1, nullptr},
        {"00000007:0011223344aa:270000", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a = {};
        EXPECT_EQ(IPX_GetAddrFromName(c.text, &a), c.result);
        if (c.address) {
            EXPECT_STREQ(IPX_AddrToString(&a), c.address);
        }
    }
    // The address pointer is null, so the length must be checked before anything is written
    // through it.
    EXPECT_EQ(IPX_StringToAddr("0000", nullptr), -1) << "too short to read";
}

// The comparison gives 0 for a match, 1 when only the port differs and -1 for another host.
TEST(IpxAddresses, NetworkZeroMatchesAnyNetwork) {
    NetEngine engine({"-nolan"});
    NetAddress a, b;
    IPX_StringToAddr("00000000:0011223344aa:5", &a);
    IPX_StringToAddr("00000009:0011223344aa:5", &b);
    EXPECT_EQ(IPX_AddrCompare(&a, &b), 0);
    // Only a network whose first byte is set counts as known.
    IPX_StringToAddr("00000008:0011223344aa:5", &a);
    // 00000008 and 00000009 differ only in the last byte; their first byte is 0 in both, so each
    // still acts as a wildcard.
    EXPECT_EQ(IPX_AddrCompare(&a, &b), 0);
    IPX_StringToAddr("08000000:0011223344aa:5", &a);
    IPX_StringToAddr("09000000:0011223344aa:5", &b);
    EXPECT_EQ(IPX_AddrCompare(&a, &b), -1) << "two known networks that differ";
    IPX_StringToAddr("00000009:0011223344aa:6", &a);
    // Network 00000009 starts with a zero byte and so matches 09000000; the node is equal and port
    // 6 against 5 gives 1.
    EXPECT_EQ(IPX_AddrCompare(&a, &b), 1);
    IPX_StringToAddr("00000009:0011223344ab:5", &a);
    EXPECT_EQ(IPX_AddrCompare(&a, &b), -1);
}

TEST(IpxFrames, PrefixAndNodeFiltering) {
    int udp = FreeUdpPort();
    // The driver puts an IPX port on the UDP port 0x1000 higher, so UDP port 40000 needs -ipxport
    // 35904.
    int ipx_port = udp - 0x1000;
    NetEngine engine({"-noudp", "-ipxport", std::to_string(ipx_port)});
    ASSERT_TRUE(ipx_available);
    int slot = IPX_OpenSocket(0);
    ASSERT_GE(slot, 0);
    NetAddress own;
    IPX_GetSocketAddr(slot, &own);
    int slot_udp = (IPX_GetSocketPort(&own) + 0x1000) & 0xFFFF;
    uint8_t node[6];
    // The node is the six bytes at offset 6 of the address.
    std::memcpy(node, own.bytes + 6, 6);

    RawSocket raw;
    // Builds 16 bytes of addresses, the destination node, a zero source network and the source
    // node aabbccddeeff, and then the body, which starts with the 4-byte prefix.
    auto frame = [&](const uint8_t* dest, const Bytes& body) {
        Bytes f(dest, dest + 6);
        f.insert(f.end(), {0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    uint8_t buffer[64];
    NetAddress from;
    raw.SendTo(frame(node, {1, 2, 3}), slot_udp);
    // Gives the datagram time to arrive; a read made too early would also return 0 and prove
    // nothing.
    usleep(2000);
    EXPECT_EQ(IPX_Read(slot, buffer, sizeof buffer, &from), 0) << "3 bytes: no packet";
    const uint8_t other[6] = {9, 9, 9, 9, 9, 9};
    raw.SendTo(frame(other, {0, 0, 0, 0, 'x'}), slot_udp);
    raw.SendTo(frame(node, {7, 0, 0, 0, 'h', 'i'}), slot_udp);
    usleep(2000);
    ASSERT_EQ(IPX_Read(slot, buffer, sizeof buffer, &from), 2) << "the frame for another node is skipped";
    EXPECT_EQ(std::memcmp(buffer, "hi", 2), 0);
    EXPECT_EQ(std::string(IPX_AddrToString(&from)),
              "00000000:aabbccddeeff:" + std::to_string((raw.port() - 0x1000) & 0xFFFF));

    // A write carries the destination node, our network and node, and the
    // slot's sequence in front of the data.
    RawSocket peer;
    NetAddress to;
    std::string text = "00000000:0000000000aa:" + std::to_string((peer.port() - 0x1000) & 0xFFFF);
    ASSERT_EQ(IPX_StringToAddr(text.c_str(), &to), 0);
    const uint8_t data[] = {'o', 'k'};
    EXPECT_EQ(IPX_Write(slot, data, 2, &to), 2);
    EXPECT_EQ(IPX_Write(slot, data, 2, &to), 2);
    Bytes first = peer.Receive(1.0);
    Bytes second = peer.Receive(1.0);
    // Destination node, zero network and our node make 16 bytes; with the sequence and "ok" a
    // frame is 22 bytes long.
    Bytes head = {0, 0, 0, 0, 0, 0xaa, 0, 0, 0, 0};
    head.insert(head.end(), node, node + 6);
    EXPECT_EQ(first, Cat({head, Bytes{0, 0, 0, 0, 'o', 'k'}}));
    EXPECT_EQ(second, Cat({head, Bytes{1, 0, 0, 0, 'o', 'k'}}));
    IPX_CloseSocket(slot);
}

}  // namespace
