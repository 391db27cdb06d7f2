// Message buffers and the wire primitives written into them and read back from
// the received-message buffer. Owns the read cursor (read_pos, read_failed) and
// the received-message buffer record, whose storage the network layer supplies.
#include "common/common.h"

#include "sys/sys.h"

#include <climits>
#include <cstring>

SizeBuffer net_received;
int read_pos;
int read_failed;
bool msg_read_extended;

namespace {

constexpr int SZ_MIN_SIZE = 1024;      // smallest storage SZ_Create hands out
constexpr int MAX_READ_STRING = 2048;  // bytes of MSG_GetString's buffer, terminator included

// Scale factors of the angle byte, in single precision as on the wire.
constexpr float ANGLE_TO_BYTE = 256.0f / 360.0f;
constexpr float BYTE_TO_ANGLE = 360.0f / 256.0f;

// A float turned into an int without leaving the int range (NaN gives 0). Values
// that fit behave as the plain conversion.
int FloatToInt(float f) {
    if (!(f == f)) return 0;
    if (f >= 2147483648.0f) return INT_MAX;
    if (f <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(f);
}

}  // namespace

// ============================================================================
// Buffers
// ============================================================================

void SZ_Create(SizeBuffer* buf, int size) {
    if (size < SZ_MIN_SIZE) size = SZ_MIN_SIZE;
    buf->data = static_cast<uint8_t*>(Hunk_AllocName(size, "sizebuf"));
    buf->capacity = size;
    buf->length = 0;
}

void SZ_Reset(SizeBuffer* buf) {
    for (SizeBuffer* b = buf; b; b = b->mirror) {
        b->length = 0;
        if (b != buf) b->overflowed = 0;
    }
}

// Without overflow permission a write past the capacity ends the program. With
// it, the buffer is emptied and marked, and the write starts afresh at the
// front; a write larger than the whole buffer is refused (null) instead, so one
// oversized message costs the owner its buffer but not the program.
void* SZ_GetSpace(SizeBuffer* buf, int count) {
    if (count < 0) Sys_FatalError("SZ_GetSpace: negative count %i", count);
    if (static_cast<int64_t>(buf->length) + count > buf->capacity) {
        if (!buf->allowoverflow) Sys_FatalError("SZ_GetSpace: overflow without allowoverflow set");
        buf->overflowed = 1;
        Con_Print("SZ_GetSpace: overflow");
        buf->length = 0;
        if (count > buf->capacity) return nullptr;
    }
    void* space = buf->data + buf->length;
    buf->length += count;
    return space;
}

namespace {

void AppendOne(SizeBuffer* buf, const void* bytes, int count) {
    void* space = SZ_GetSpace(buf, count);
    if (space && count > 0) std::memcpy(space, bytes, static_cast<size_t>(count));
}

}  // namespace

void SZ_Append(SizeBuffer* buf, const void* bytes, int count) {
    for (SizeBuffer* b = buf; b; b = b->mirror) AppendOne(b, bytes, count);
}

void SZ_AppendEncoded(SizeBuffer* dest, const SizeBuffer* src) {
    for (; dest && src; dest = dest->mirror, src = src->mirror) AppendOne(dest, src->data, src->length);
}

// A text that follows an earlier one overwrites that one's terminator, so the
// buffer holds one string. When the joined text would not fit, the overflow
// rules apply to the text with its own terminator.
void SZ_AppendText(SizeBuffer* buf, const char* text) {
    int len = Str_Length(text);
    for (SizeBuffer* b = buf; b; b = b->mirror) {
        bool joins = b->length > 0 && b->data[b->length - 1] == 0;
        if (!joins || static_cast<int64_t>(b->length) + len > b->capacity) {
            AppendOne(b, text, len + 1);
            continue;
        }
        auto* space = static_cast<uint8_t*>(SZ_GetSpace(b, len));
        std::memcpy(space - 1, text, static_cast<size_t>(len) + 1);
    }
}

// ============================================================================
// Writers
// ============================================================================

namespace {

void RawByte(SizeBuffer* buf, int c) {
    auto* p = static_cast<uint8_t*>(SZ_GetSpace(buf, 1));
    if (p) p[0] = static_cast<uint8_t>(c);
}

void RawShort(SizeBuffer* buf, int c) {
    auto* p = static_cast<uint8_t*>(SZ_GetSpace(buf, 2));
    if (!p) return;
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
}

void RawLong(SizeBuffer* buf, int c) {
    auto* p = static_cast<uint8_t*>(SZ_GetSpace(buf, 4));
    if (!p) return;
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
    p[3] = static_cast<uint8_t>(c >> 24);
}

void RawFloat(SizeBuffer* buf, float f) {
    float v = LE_Float(f);
    AppendOne(buf, &v, 4);
}

}  // namespace

void MSG_PutChar(SizeBuffer* buf, int c) {
    for (SizeBuffer* b = buf; b; b = b->mirror) RawByte(b, c);
}

void MSG_PutByte(SizeBuffer* buf, int c) {
    for (SizeBuffer* b = buf; b; b = b->mirror) RawByte(b, c);
}

void MSG_PutShort(SizeBuffer* buf, int c) {
    for (SizeBuffer* b = buf; b; b = b->mirror) RawShort(b, c);
}

void MSG_PutLong(SizeBuffer* buf, int c) {
    for (SizeBuffer* b = buf; b; b = b->mirror) RawLong(b, c);
}

void MSG_PutFloat(SizeBuffer* buf, float f) {
    for (SizeBuffer* b = buf; b; b = b->mirror) RawFloat(b, f);
}

void MSG_PutString(SizeBuffer* buf, const char* s) {
    if (!s) {
        SZ_Append(buf, "", 1);
        return;
    }
    SZ_Append(buf, s, Str_Length(s) + 1);
}

// Protocol 15: eighths of a unit, truncated toward zero; a value past
// -4096..4095.875 is sent as the nearest end rather than wrapping round to the
// other side of the world. Protocol 16: the float itself.
void MSG_PutCoord(SizeBuffer* buf, float f) {
    for (SizeBuffer* b = buf; b; b = b->mirror) {
        if (b->extended) {
            RawFloat(b, f);
            continue;
        }
        int v = FloatToInt(f * 8);
        RawShort(b, v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

// Degrees to 1/256 of a turn (protocol 15) or 1/65536 (protocol 16), rounded
// half away from zero, modulo a turn.
void MSG_PutAngle(SizeBuffer* buf, float f) {
    for (SizeBuffer* b = buf; b; b = b->mirror) {
        float scaled = b->extended ? f * (65536.0f / 360.0f) : f * ANGLE_TO_BYTE;
        int v = FloatToInt(f >= 0 ? scaled + 0.5f : scaled - 0.5f);
        if (b->extended)
            RawShort(b, v & 65535);
        else
            RawByte(b, v & 255);
    }
}

// ============================================================================
// Readers
// ============================================================================

namespace {

// The next `size` bytes of the received message, or null (with read_failed set
// and the cursor left where it was) when the message has fewer.
const uint8_t* ReadBytes(int size) {
    if (read_pos < 0 || static_cast<int64_t>(read_pos) + size > net_received.length) {
        read_failed = 1;
        return nullptr;
    }
    const uint8_t* p = net_received.data + read_pos;
    read_pos += size;
    return p;
}

}  // namespace

void MSG_StartReading() {
    read_pos = 0;
    read_failed = 0;
    msg_read_extended = false;  // protocol 15 unless the reader says its peer speaks 16
}

int MSG_GetChar() {
    const uint8_t* p = ReadBytes(1);
    return p ? static_cast<signed char>(p[0]) : -1;
}

int MSG_GetByte() {
    const uint8_t* p = ReadBytes(1);
    return p ? p[0] : -1;
}

int MSG_GetShort() {
    const uint8_t* p = ReadBytes(2);
    return p ? LE_ReadShort(p) : -1;
}

int MSG_GetLong() {
    const uint8_t* p = ReadBytes(4);
    return p ? LE_ReadLong(p) : -1;
}

float MSG_GetFloat() {
    const uint8_t* p = ReadBytes(4);
    return p ? LE_ReadFloat(p) : -1.0f;
}

// Stops at a zero byte, the end of the message (read_failed) or
// MAX_READ_STRING - 1 characters; the rest of a longer string stays unread.
// Every other byte, 128 to 255 included, is a character of the string.
const char* MSG_GetString() {
    static char text[MAX_READ_STRING];
    int len = 0;
    do {
        const uint8_t* p = ReadBytes(1);
        if (!p || p[0] == 0) break;
        text[len++] = static_cast<char>(p[0]);
    } while (len < MAX_READ_STRING - 1);
    text[len] = 0;
    return text;
}

float MSG_GetCoord() { return msg_read_extended ? MSG_GetFloat() : MSG_GetShort() * 0.125f; }

float MSG_GetAngle() {
    return msg_read_extended ? MSG_GetShort() * (360.0f / 65536.0f) : MSG_GetChar() * BYTE_TO_ANGLE;
}
