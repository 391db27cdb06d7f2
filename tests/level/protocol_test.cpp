// The game message protocol: golden bytes of every server and client message
// written from the table, read back with the same table, and the readers'
// behaviour on blocks that end early or carry illegible numbers.
#include "common/common.h"
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Output side of a case. `b` keeps a pointer to this object's own `storage`, so an Out must stay
// where it was built: the buffer in a copy would still write into the source. Only the first
// `b.length` bytes are meaningful, and bytes() returns just those.
struct Out {
    uint8_t storage[MAX_MSGLEN];
    SizeBuffer b{0, 0, storage, MAX_MSGLEN, 0};
    Bytes bytes() const { return Bytes(storage, storage + b.length); }
};

// Backing store for the block being read. `net_received` holds only a pointer, and callers often
// pass temporaries to Receive, so the bytes must outlive the call. The next Receive replaces them.
Bytes received_copy;
// Makes `bytes` the incoming block for the readers, which take their input from the global
// `net_received` rather than from an argument. MSG_StartReading comes last, once data and length
// describe the new block.
void Receive(const Bytes& bytes) {
    received_copy = bytes;
    net_received.data = received_copy.data();
    net_received.capacity = net_received.length = static_cast<int>(received_copy.size());
    MSG_StartReading();
}

std::string Hex(const Bytes& b) {
    std::string s;
    // Two hex digits, a space and the terminating zero fill the four characters exactly.
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x ", c);
        s += t;
    }
    return s;
}

// A table-described message: its code, numbers and texts, and its exact bytes.
struct SimpleCase {
    // The number byte that opens the message. It is also the first byte of `golden`, but not part
    // of `numbers`.
    int code;
    // Numbers and texts are each in wire order among themselves; how the two interleave is left to
    // the message's layout. svc_showlmp lists {10, 20} and {"o", "p"}, yet both texts travel
    // before the first number.
    std::vector<float> numbers;
    std::vector<std::string> texts;
    Bytes golden;
};

// Turns a case into the writer's argument. Zero initialisation leaves unused slots at 0, and the
// two counts are set separately because the layout draws numbers and texts from separate arrays.
ProtoFields Fields(const SimpleCase& c) {
    ProtoFields f = {};
    f.count = static_cast<int>(c.numbers.size());
    for (size_t i = 0; i < c.numbers.size(); ++i) f.number[i] = c.numbers[i];
    f.texts = static_cast<int>(c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) strcpy(f.text[i], c.texts[i].c_str());
    return f;
}

// Coordinates 1, -2, 3.5 as eighths: 8, -16, 28.
#define VEC 0x08, 0x00, 0xf0, 0xff, 0x1c, 0x00

// Integers travel low byte first: 70000 is 0x00011170, hence 70 11 01 00, and the short -3 is fd
// ff. Angles take one byte of 256 steps per turn: 90 becomes 64, -90 becomes 192, 180 becomes 128.
// In the static and baseline messages coordinates and angles alternate axis by axis, so 1, 90, -2,
// 180, 3.5, 45 is x, pitch, y, yaw, z, roll.
const std::vector<SimpleCase> kServerCases = {
    {svc_nop, {}, {}, {1}},
    {svc_disconnect, {}, {}, {2}},
    {svc_updatestat, {12, 70000}, {}, {3, 12, 0x70, 0x11, 0x01, 0x00}},
    {svc_version, {15}, {}, {4, 15, 0, 0, 0}},
    {svc_setview, {300}, {}, {5, 0x2c, 0x01}},
    {svc_time, {1.5f}, {}, {7, 0x00, 0x00, 0xc0, 0x3f}},
    {svc_print, {}, {"hi%s"}, {8, 'h', 'i', '%', 's', 0}},
    {svc_stufftext, {}, {"s_restart\n"}, {9, 's', '_', 'r', 'e', 's', 't', 'a', 'r', 't', '\n', 0}},
    {svc_setangle, {90, -90, 0}, {}, {10, 64, 192, 0}},
    {svc_lightstyle, {63, }, {"az"}, {12, 63, 'a', 'z', 0}},
    {svc_updatename, {2}, {"bob"}, {13, 2, 'b', 'o', 'b', 0}},
    {svc_updatefrags, {1, -3}, {}, {14, 1, 0xfd, 0xff}},
    {svc_stopsound, {35}, {}, {16, 35, 0}},
    {svc_updatecolors, {3, 0x4d}, {}, {17, 3, 0x4d}},
    {svc_particle, {1, -2, 3.5f, 16, -16, 127, 20, 73}, {}, {18, VEC, 16, 0xf0, 127, 20, 73}},
    {svc_damage, {5, 10, 1, -2, 3.5f}, {}, {19, 5, 10, VEC}},
    {svc_spawnstatic, {7, 2, 0, 1, 1, 90, -2, 180, 3.5f, 45}, {},
     {20, 7, 2, 0, 1, 0x08, 0x00, 64, 0xf0, 0xff, 128, 0x1c, 0x00, 32}},
    {svc_spawnbaseline, {258, 7, 2, 1, 1, 1, 90, -2, 180, 3.5f, 45}, {},
     {22, 0x02, 0x01, 7, 2, 1, 1, 0x08, 0x00, 64, 0xf0, 0xff, 128, 0x1c, 0x00, 32}},
    {svc_setpause, {1}, {}, {24, 1}},
    {svc_signonnum, {2}, {}, {25, 2}},
    {svc_centerprint, {}, {"go"}, {26, 'g', 'o', 0}},
    {svc_killedmonster, {}, {}, {27}},
    {svc_foundsecret, {}, {}, {28}},
    {svc_spawnstaticsound, {1, -2, 3.5f, 4, 255, 64}, {}, {29, VEC, 4, 255, 64}},
    {svc_intermission, {}, {}, {30}},
    {svc_finale, {}, {"end"}, {31, 'e', 'n', 'd', 0}},
    {svc_cdtrack, {3, 3}, {}, {32, 3, 3}},
    {svc_sellscreen, {}, {}, {33}},
    {svc_cutscene, {}, {"c"}, {34, 'c', 0}},
    {svc_showlmp, {10, 20}, {"o", "p"}, {35, 'o', 0, 'p', 0, 10, 0, 20, 0}},
    {svc_hidelmp, {}, {"o"}, {36, 'o', 0}},
    {svc_skybox, {}, {"sky"}, {37, 's', 'k', 'y', 0}},
    {svc_changefov, {90}, {}, {38, 90}},
    {svc_rexec, {}, {"echo"}, {39, 'e', 'c', 'h', 'o', 0}},
    // A centred overlay offset of -20 travels as 7980 (the writer's 8000 bias).
    {svc_showlmpanchored, {4, 7980, 5}, {"o", "p"}, {41, 4, 'o', 0, 'p', 0, 0x2c, 0x1f, 5, 0}},
    {svc_showlmplayout, {1, 2, 3, 4, 5, 6, 7}, {"o", "p"}, {42, 1, 'o', 0, 'p', 0, 2, 0, 3, 0, 4, 5, 0, 6, 0, 7, 0}},
    {svc_movelmp, {8, 1, 2}, {"o"}, {43, 'o', 0, 8, 1, 0, 2, 0}},
    {svc_updatelmp, {}, {"o", "q"}, {44, 'o', 0, 'q', 0}},
    {svc_spawnstaticalpha, {7, 2, 0, 1, 1, 90, -2, 180, 3.5f, 45, 128}, {},
     {45, 7, 2, 0, 1, 0x08, 0x00, 64, 0xf0, 0xff, 128, 0x1c, 0x00, 32, 128}},
};

// The writer is checked against the golden bytes, and the reader is then fed those golden bytes
// rather than the writer's output. A mistake shared by both directions therefore can't cancel
// itself out.
TEST(Protocol, TableMessagesHaveExactBytesBothWays) {
    for (const SimpleCase& c : kServerCases) {
        SCOPED_TRACE(PROTO_SvcName(c.code));
        Out out;
        ProtoFields f = Fields(c);
        // The layout describes the payload only, so the message number is put in front by hand.
        MSG_PutByte(&out.b, c.code);
        ASSERT_TRUE(PROTO_WriteFields(&out.b, PROTO_SvcLayout(c.code), &f));
        EXPECT_EQ(Hex(out.bytes()), Hex(c.golden));

        Receive(c.golden);
        ServerMessage m;
        // The result is 1 for a message read, 0 at the end of the block and -1 for a bad read.
        // None of these cases is a server info message, so no ServerInfo is passed.
        ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
        EXPECT_EQ(m.code, c.code);
        ASSERT_EQ(m.fields.count, static_cast<int>(c.numbers.size()));
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            // Angles come back as signed bytes: 180 reads as -180.
            float want = c.numbers[i];
            float got = m.fields.number[i];
            // Byte 128 read as signed is -128, and -128 × 360 / 256 = -180, which is 180 - 360.
            // Angles below a half turn, such as 90 or -90, come back unchanged.
            EXPECT_TRUE(got == want || got == want - 360 || (want == 7980 && got == 7980)) << i << ": " << got;
        }
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(m.fields.text[i], c.texts[i]);
        EXPECT_EQ(PROTO_ReadServerMessage(&m, nullptr), 0) << "the block ends after the message";
    }
}

TEST(Protocol, EveryTableMessageIsCoveredAndNamed) {
    // Every message of the table with a payload of field letters has its case
    // above; numbers past the table have neither name nor layout.
    int covered = 0, payloads = 0;
    // A message number is one byte, so the loop tries all 256 values, including those beyond the
    // table.
    for (int code = 0; code < 256; ++code) {
        const char* layout = PROTO_SvcLayout(code);
        if (code >= PROTO_SVC_COUNT) {
            EXPECT_EQ(layout, nullptr) << code;
            EXPECT_EQ(PROTO_SvcName(code), nullptr) << code;
            continue;
        }
        // A number without a layout inside the table is a gap, and it must have no name either.
        if (!layout) {
            EXPECT_EQ(PROTO_SvcName(code), nullptr) << code;
            continue;
        }
        ASSERT_NE(PROTO_SvcName(code), nullptr) << code;
        // A layout starting with '*' or '!' is a marker rather than a list of field letters, so no
        // SimpleCase is asked for; '!' is the one svc_bad carries.
        if (layout[0] == '*' || layout[0] == '!') continue;
        ++payloads;
        bool found = false;
        for (const SimpleCase& c : kServerCases) found = found || c.code == code;
        EXPECT_TRUE(found) << PROTO_SvcName(code);
        // Adds at most 1 per number, however many cases share it, so `covered` can equal
        // `payloads` only when no message was missed.
        covered += found;
    }
    EXPECT_EQ(covered, payloads);
    // Without this floor, a table that returned no layouts would pass the comparison above as 0 ==
    // 0.
    EXPECT_GT(payloads, 30);
    EXPECT_STREQ(PROTO_SvcLayout(svc_bad), "!");
    EXPECT_STREQ(PROTO_SvcName(svc_spawnbinary), "OBSOLETE svc_spawnbinary");
    EXPECT_STREQ(PROTO_SvcName(svc_spawnstaticalpha), "svc_spawnstaticalpha");
    EXPECT_EQ(PROTO_SvcName(svc_rexec + 1), nullptr);  // a gap in the numbers
    EXPECT_STREQ(PROTO_ClcName(clc_stringcmd), "clc_stringcmd");
    EXPECT_EQ(PROTO_ClcName(PROTO_CLC_COUNT), nullptr);
    EXPECT_STREQ(PROTO_TempEntityName(TENT_PARTICLESPRAY), "TENT_PARTICLESPRAY");
    EXPECT_EQ(PROTO_TempEntityName(PROTO_TE_COUNT), nullptr);
    EXPECT_EQ(PROTO_TempEntityName(TENT_DEBRISEXPLOSION2 + 1), nullptr);  // a gap
}

TEST(Protocol, IllegibleNumbersAndShortBlocksAreBadReads) {
    // 127 is the highest number with the top bit clear; bytes from 128 up start an entity update
    // instead. The int{} conversions give the braced list a single element type.
    for (int code : {int{svc_bad}, int{svc_spawnbinary}, svc_rexec + 1, PROTO_SVC_COUNT, 127}) {
        Receive({static_cast<uint8_t>(code)});
        ServerMessage m;
        EXPECT_EQ(PROTO_ReadServerMessage(&m, nullptr), -1) << code;
    }
    // Every table message cut one byte short sets the bad-read flag.
    for (const SimpleCase& c : kServerCases) {
        // Cutting a message that is only its number would leave an empty block, which reads as a
        // normal end (0) and not as an error.
        if (c.golden.size() < 2) continue;
        Receive(Bytes(c.golden.begin(), c.golden.end() - 1));
        ServerMessage m;
        bool strings_only = c.numbers.empty();
        int r = PROTO_ReadServerMessage(&m, nullptr);
        // A cut string terminator still reads as a whole (shorter) string.
        if (!strings_only) {
            EXPECT_EQ(r, -1) << PROTO_SvcName(c.code);
        }
        if (r == -1) {
            // Here a -1 comes from running out of bytes, so the global flag must agree with the
            // return value.
            EXPECT_TRUE(read_failed);
        }
    }
    // Temporary entity of an unknown type, and a static effect of version 2.
    Receive({23, 30});
    ServerMessage m;
    EXPECT_EQ(PROTO_ReadServerMessage(&m, nullptr), -1);
    // Message number, effect type, version, two positions of six bytes each, then five single
    // bytes. VEC expands to six initialisers.
    Bytes fx = {23, 49, 2, VEC, VEC, 1, 2, 3, 4, 5};
    Receive(fx);
    EXPECT_EQ(PROTO_ReadServerMessage(&m, nullptr), -1);
    // Only the version byte changes, so the refusal above is due to the version and not to the
    // length or the other fields.
    fx[2] = 1;
    Receive(fx);
    EXPECT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
    EXPECT_EQ(m.te_type, TENT_STATICFX);
}

struct TempCase {
    int type;
    std::vector<float> numbers;
    std::vector<std::string> texts;
    // Coordinates and shorts count two bytes, small numbers one, and a text its length plus the
    // final zero. The model beam has a short, six coordinates and a byte, 2 + 12 + 1 = 15, and
    // "progs/b.mdl" adds 11 + 1 = 12.
    int payload_bytes;  // after the type byte
};

// Unlike the table messages, these are read back from the writer's own output. The size check is
// what catches a field that both sides treat with the same wrong width. The values are whole
// numbers or multiples of an eighth, so coordinates survive exactly.
TEST(Protocol, TemporaryEntitiesRoundTripWithTheirSizes) {
    const std::vector<TempCase> cases = {
        {TENT_EXPLOSION, {1, -2, 3.5f}, {}, 6},
        {TENT_LIGHTNING1, {5, 1, 2, 3, 4, 5, 6}, {}, 14},
        {TENT_COLOREXPLOSION, {1, 2, 3, 10, 4}, {}, 8},
        {TENT_SNOW, {0, 0, 0, 8, 8, 8, 300}, {}, 14},
        {TENT_RAILTRAIL, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 18},
        {TENT_CUSTOMPARTICLES, {1, 2, 3, 255, 128, 0, 4, 5, 6, 10, 1, 0, 2, 3, 4}, {}, 24},
        {TENT_MODELBEAM, {2, 1, 2, 3, 4, 5, 6, 1}, {"progs/b.mdl"}, 15 + 12},
        {TENT_STATICFX, {1, 1, 2, 3, 4, 5, 6, 3, 2, 5, 50, 0}, {}, 18},
        {TENT_PARTICLESPRAY, {1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 5}, {}, 20},
    };
    for (const TempCase& c : cases) {
        SCOPED_TRACE(PROTO_TempEntityName(c.type));
        Out out;
        // Borrowed only to reuse Fields, which looks at the numbers and texts; the code 0 and the
        // empty golden bytes are never used.
        SimpleCase s{0, c.numbers, c.texts, {}};
        ProtoFields f = Fields(s);
        MSG_PutByte(&out.b, svc_temp_entity);
        MSG_PutByte(&out.b, c.type);
        ASSERT_TRUE(PROTO_WriteFields(&out.b, PROTO_TempEntityLayout(c.type), &f));
        // The 2 stands for the message number and the entity type written just above.
        EXPECT_EQ(out.b.length, 2 + c.payload_bytes);
        Receive(out.bytes());
        ServerMessage m;
        ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
        EXPECT_EQ(m.te_type, c.type);
        for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(m.fields.number[i], c.numbers[i]) << i;
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(m.fields.text[i], c.texts[i]);
    }
}

TEST(Protocol, SoundCarriesOptionalFieldsOnlyWhenNotDefault) {
    Out out;
    SoundMessage s = {0, 255, 1.0f, 300, 3, 9, {1, -2, 3.5f}};
    PROTO_WriteSound(&out.b, &s);
    // 300 × 8 + 3 = 2403 = 0x0963, sent low byte first. Volume 255 and attenuation 1 are the
    // defaults and are left out.
    EXPECT_EQ(Hex(out.bytes()), Hex({6, 0, 0x63, 0x09, 9, VEC})) << "mask 0, entity*8+channel = 2403";
    Out out2;
    s.volume = 100;
    s.attenuation = 0.5f;
    PROTO_WriteSound(&out2.b, &s);
    // The first member of `s` is still 0, so the writer works out the mask 3 from the values
    // themselves. Attenuation travels in 64ths: 0.5 × 64 = 32, which reads back as exactly 0.5.
    EXPECT_EQ(Hex(out2.bytes()), Hex({6, 3, 100, 32, 0x63, 0x09, 9, VEC}));
    Receive(out2.bytes());
    ServerMessage m;
    ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
    EXPECT_EQ(m.sound.volume, 100);
    EXPECT_EQ(m.sound.attenuation, 0.5f);
    EXPECT_EQ(m.sound.entity, 300);
    EXPECT_EQ(m.sound.channel, 3);
    EXPECT_EQ(m.sound.origin[2], 3.5f);
}

TEST(Protocol, EntityUpdateMarkerBitsAndFieldOrder) {
    // Only glow fields on a long entity: the glow bits lie in the third mask
    // byte, so three mask bytes, a short number and 16 bytes of floats.
    Out out;
    EntityUpdate u = {};
    // The caller names just the fields it wants sent. The writer adds the bits for the extra mask
    // bytes and for the two-byte entity number.
    u.bits = UPD_GLOW_SIZE | UPD_GLOW_RED | UPD_GLOW_GREEN | UPD_GLOW_BLUE;
    u.entity = 300;
    u.glow_size = 100;
    u.glow_red = 1;
    PROTO_WriteEntityUpdate(&out.b, &u);
    EXPECT_EQ(out.b.length, 3 + 2 + 16);
    EXPECT_EQ(out.b.length, PROTO_EntityUpdateSize(u.bits));
    Bytes b = out.bytes();
    EXPECT_EQ(b[0], 0x81) << "signal and more bits";
    EXPECT_EQ(b[1], 0xc0) << "extend1 and long entity";
    EXPECT_EQ(b[2], 0x3c) << "four glow bits";
    EXPECT_EQ(b[3], 300 & 0xff);
    EXPECT_EQ(b[4], 300 >> 8);

    // Every field at once: the largest update.
    Out big;
    EntityUpdate all = {};
    all.bits = 0xFFFFFFFFu;
    all.entity = 4095;
    all.model_index = 5;
    all.frame = 0x1234;
    all.colormap = 2;
    all.skin = 3;
    all.effects = 4;
    all.origin[0] = 1;
    all.origin[1] = -2;
    all.origin[2] = 3.5f;
    all.angles[1] = 90;
    all.alpha = 0.5f;
    all.scale = 2;
    all.trail = 6;
    all.effect_style = 31;
    PROTO_WriteEntityUpdate(&big.b, &all);
    // Four mask bytes and a two-byte entity number make 6; model, frame, colormap, skin and
    // effects add 5; three pairs of coordinate and angle add 9, reaching 20. Six floats (alpha,
    // scale and the four glow values) take 24, and trail, effect style and the high frame byte the
    // last 3.
    EXPECT_EQ(big.b.length, 47);
    EXPECT_EQ(PROTO_EntityUpdateSize(all.bits), 47);
    // Protocol 16: coordinates take 4 bytes and angles 2.
    SizeBuffer wide_buffer = {0, 0, nullptr, 0, 0};
    uint8_t wide_bytes[128];
    // The trailing `true` selects the wide encoding for this buffer, so the writer needs no
    // separate argument.
    wide_buffer = {0, 0, wide_bytes, sizeof wide_bytes, 0, true};
    PROTO_WriteEntityUpdate(&wide_buffer, &all);
    // Each of three coordinates grows by 2 bytes and each of three angles by 1: 47 + 6 + 3 = 56.
    EXPECT_EQ(wide_buffer.length, 56);
    EXPECT_EQ(PROTO_EntityUpdateSize(all.bits, true), 56);
    Bytes g = big.bytes();
    // model, frame low, colormap, skin, effects, then x, pitch, y, yaw, z, roll.
    Bytes head(g.begin() + 6, g.begin() + 20);
    EXPECT_EQ(Hex(head), Hex({5, 0x34, 2, 3, 4, 0x08, 0x00, 0, 0xf0, 0xff, 64, 0x1c, 0x00, 0}));
    EXPECT_EQ(g[44], 6);
    EXPECT_EQ(g[45], 31);
    EXPECT_EQ(g[46], 0x12) << "frame high byte last";

    Receive(g);
    ServerMessage m;
    ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
    EXPECT_EQ(m.update.entity, 4095);
    // The reader leaves the two halves of the frame apart, since they arrive far from each other
    // and either may be absent; whoever uses them joins them.
    EXPECT_EQ(m.update.frame | (m.update.frame_high << 8), 0x1234);
    EXPECT_EQ(m.update.alpha, 0.5f);
    EXPECT_EQ(m.update.scale, 2.0f);
    EXPECT_EQ(m.update.effect_style, 31);
    EXPECT_EQ(m.update.origin[1], -2.0f);

    // A short entity with one origin axis: two bytes of mask-free header.
    Out small;
    EntityUpdate one = {};
    one.bits = UPD_ORIGIN_X;
    one.entity = 7;
    one.origin[0] = -1;
    PROTO_WriteEntityUpdate(&small.b, &one);
    // 0x82 is the signal bit 0x80 plus the origin x bit 0x02. Entity 7 fits one byte, and -1 in
    // eighths is -8, or 0xfff8, sent low byte first.
    EXPECT_EQ(Hex(small.bytes()), Hex({0x82, 7, 0xf8, 0xff}));
}

TEST(Protocol, ClientDataInterleavesPunchAndVelocity) {
    Out out;
    ClientDataBlock c = {};
    c.bits = CD_VIEWHEIGHT | CD_PUNCH_X | CD_VELOCITY_X | CD_VELOCITY_Z | CD_ONGROUND | CD_WEAPON;
    c.view_height = 30;
    c.punch[0] = -2;
    c.velocity[0] = 10;
    c.velocity[2] = -5;
    c.items = 0x10000001;
    c.weapon = 9;
    c.health = 100;
    c.current_ammo = 25;
    c.ammo[0] = 25;
    c.ammo[3] = 100;
    c.active_weapon = 1;
    PROTO_WriteClientData(&out.b, &c);
    // The test never asks for the items bit, but the writer is expected to set it, as the items
    // are sent regardless.
    int bits = c.bits | CD_ITEMS;
    // After the two mask bytes come view height 30, then punch x (-2, 0xfe) ahead of velocity x
    // (10), then velocity z (-5, 0xfb). Axes without a bit take no space. Items use four bytes and
    // health two; the current ammo, the four ammo counts and the active weapon follow as single
    // bytes.
    Bytes want = {15, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), 30, 0xfe, 10, 0xfb,
                  0x01, 0x00, 0x00, 0x10, 9, 100, 0, 25, 25, 0, 0, 100, 1};
    EXPECT_EQ(Hex(out.bytes()), Hex(want));
    Receive(want);
    ServerMessage m;
    ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
    EXPECT_EQ(m.client_data.view_height, 30);
    EXPECT_EQ(m.client_data.velocity[2], -5);
    EXPECT_EQ(m.client_data.items, 0x10000001);
    EXPECT_EQ(m.client_data.health, 100);
    EXPECT_EQ(m.client_data.ammo[3], 100);

    // With only mask 0x0200 set, the payload is items 1, health 50, current ammo 1, ammo 2 to 5
    // and active weapon 6. `m` still holds the view height 30 from the previous read, so the
    // reader has to store the default itself.
    Receive({15, 0x00, 0x02, 1, 0, 0, 0, 50, 0, 1, 2, 3, 4, 5, 6});
    ASSERT_EQ(PROTO_ReadServerMessage(&m, nullptr), 1);
    EXPECT_EQ(m.client_data.view_height, 22) << "default eye height";
}

TEST(Protocol, ServerInfoListsEndWithEmptyNames) {
    Out out;
    // Slot 0 is an empty placeholder that is not sent, and nullptr ends the list. On the wire an
    // empty name is the terminator, so sending slot 0 would end the list at once.
    const char* models[] = {"", "maps/a.bsp", "*1", "progs/p.mdl", nullptr};
    const char* sounds[] = {"", "s.wav", nullptr};
    PROTO_WriteServerInfo(&out.b, 4, 1, "100% fun", models, sounds, 5);
    // The explicit length 7 is needed because the header contains zero bytes, at which a plain C
    // string would stop. It covers the message number, the four-byte protocol 15, the client limit
    // 4 and the game type 1.
    std::string want = std::string("\x0b\x0f\0\0\0\x04\x01", 7) + "100% fun" + '\0' + "maps/a.bsp" + '\0' + "*1" +
                       '\0' + "progs/p.mdl" + '\0' + '\0' + "s.wav" + '\0' + '\0';
    EXPECT_EQ(Hex(out.bytes()), Hex(Bytes(want.begin(), want.end())));
    Receive(out.bytes());
    static ServerInfo info;
    ServerMessage m;
    ASSERT_EQ(PROTO_ReadServerMessage(&m, &info), 1);
    EXPECT_EQ(info.protocol, 15);
    EXPECT_EQ(info.maxclients, 4);
    EXPECT_EQ(info.game_type, 1);
    EXPECT_STREQ(info.title, "100% fun");
    // The count leaves out the unused slot 0, so the last of three models sits at index 3.
    EXPECT_EQ(info.num_models, 3);
    EXPECT_STREQ(info.models[3], "progs/p.mdl");
    EXPECT_EQ(info.num_sounds, 1);

    // 256 model names are one too many.
    Out many;
    MSG_PutByte(&many.b, svc_serverinfo);
    MSG_PutLong(&many.b, 15);
    MSG_PutByte(&many.b, 1);
    MSG_PutByte(&many.b, 0);
    MSG_PutString(&many.b, "");
    // Names are stored from index 1, so the last of these would need index 256. The two zero bytes
    // that follow close the model list and an empty sound list, leaving the message complete apart
    // from its count.
    for (int i = 0; i < 256; ++i) MSG_PutString(&many.b, "m");
    MSG_PutByte(&many.b, 0);
    MSG_PutByte(&many.b, 0);
    Receive(many.bytes());
    EXPECT_EQ(PROTO_ReadServerMessage(&m, &info), -1);
}

TEST(Protocol, ClientMessagesBothAngleForms) {
    MoveCommand mv = {2.5f, {10, 90, 0}, 400, -200, 0, 3, 7};
    Out floats, bytes;
    PROTO_WriteMove(&floats.b, &mv, true);
    PROTO_WriteMove(&bytes.b, &mv, false);
    // Message number 1, time 4, three float angles 12, three moves of 2 bytes, buttons and impulse
    // 2: 25. Byte angles take 3 instead of 12, giving 16.
    EXPECT_EQ(floats.b.length, 25);
    EXPECT_EQ(bytes.b.length, 16);
    // 2.5 is the float 0x40200000. Pitch 10 × 256 / 360 = 7.1 is cut to 7, which is why the exact
    // comparison below uses the float form. 400 is 0x0190 and -200 is 0xff38.
    EXPECT_EQ(Hex(bytes.bytes()), Hex({3, 0x00, 0x00, 0x20, 0x40, 7, 64, 0, 0x90, 0x01, 0x38, 0xff, 0, 0, 3, 7}));
    Receive(floats.bytes());
    // PROTO_ReadMove starts after the message number, so it has to be consumed first.
    EXPECT_EQ(MSG_GetByte(), clc_move);
    MoveCommand back = {};
    // Nothing in the block tells which angle form it uses; the flag must match the one given to
    // the writer.
    PROTO_ReadMove(&back, true);
    EXPECT_FALSE(read_failed);
    EXPECT_EQ(back.angles[0], 10.0f);
    EXPECT_EQ(back.forward, 400);
    EXPECT_EQ(back.side, -200);
    EXPECT_EQ(back.impulse, 7);

    // The string command and the payload-free messages come from the table.
    Out s;
    ProtoFields f = {};
    f.texts = 1;
    strcpy(f.text[0], "prespawn");
    MSG_PutByte(&s.b, clc_stringcmd);
    ASSERT_TRUE(PROTO_WriteFields(&s.b, PROTO_ClcLayout(clc_stringcmd), &f));
    EXPECT_EQ(Hex(s.bytes()), Hex({4, 'p', 'r', 'e', 's', 'p', 'a', 'w', 'n', 0}));
    // An empty layout means a known message without a payload, while nullptr means an unknown
    // number. Callers must keep the two apart.
    EXPECT_STREQ(PROTO_ClcLayout(clc_nop), "");
    EXPECT_STREQ(PROTO_ClcLayout(clc_disconnect), "");
    EXPECT_EQ(PROTO_ClcLayout(0), nullptr);
    EXPECT_EQ(PROTO_ClcLayout(5), nullptr);
}

}  // namespace
