// The game message protocol's numbers, from its table (common/protocol.def):
// server-to-client messages, client-to-server messages, temporary-entity
// types, the bits of the entity update and of the client data block, and each
// table's count. Only what reads or writes messages includes it; the wire
// records and their readers and writers are in common/common.h.
#pragma once

#include <cstdint>

enum SvcCode {
#define PR_SVC(number, name, payload) name = number,
#include "common/protocol.def"
};
enum ClcCode {
#define PR_CLC(number, name, payload) name = number,
#include "common/protocol.def"
};
enum TempEntityCode {
#define PR_TE(number, name, payload) name = number,
#include "common/protocol.def"
};
enum UpdateBits : uint32_t {
#define PR_UPD(bit, name, field) name = bit,
#include "common/protocol.def"
};
enum ClientDataBits {
#define PR_CD(bit, name, field) name = bit,
#include "common/protocol.def"
};

// One past the highest number of each table: the size of a table indexed by
// message number.
constexpr int PROTO_SVC_COUNT = [] {
    int n = 0;
#define PR_SVC(number, name, payload) n = number >= n ? number + 1 : n;
#include "common/protocol.def"
    return n;
}();
constexpr int PROTO_CLC_COUNT = [] {
    int n = 0;
#define PR_CLC(number, name, payload) n = number >= n ? number + 1 : n;
#include "common/protocol.def"
    return n;
}();
constexpr int PROTO_TE_COUNT = [] {
    int n = 0;
#define PR_TE(number, name, payload) n = number >= n ? number + 1 : n;
#include "common/protocol.def"
    return n;
}();
