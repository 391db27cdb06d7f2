// The game message protocol's writers and readers, driven by the table in
// protocol.def: name and layout look-ups, table-described payloads, and the
// messages with their own shapes (entity update, client data, sound, server
// info, move). Readers go through the MSG_Get primitives, so a block that ends
// early leaves read_failed set and every further value reads as -1.
#include "common/common.h"
#include "common/protocol.h"

#include <cstring>

namespace {

// One row of a message table. A null name marks a number that the table does not define, and
// Lookup relies on that.
struct CodeEntry {
    const char* name;
    // One letter per wire field, in wire order, as FieldSize, WriteNumber and ReadNumber spell
    // them, plus 'z' for a text. A '*' or '!' anywhere makes PROTO_WriteFields and
    // PROTO_ReadFields refuse the layout.
    const char* layout;
};

// Wraps the array in a struct because a function cannot return a bare array, and the Make
// functions below return whole tables by value.
template <int N>
struct CodeTable {
    CodeEntry entry[N];
};

// Starts from an all-null table, so gaps in the numbering stay recognisable. The row's number
// picks the slot, so the order of rows does not matter.
constexpr CodeTable<PROTO_SVC_COUNT> MakeSvcTable() {
    CodeTable<PROTO_SVC_COUNT> t{};
#define PR_SVC(number, name, payload) t.entry[number] = {#name, payload};
#include "common/protocol.def"
    // Has to follow the include, or the table's own row would overwrite it. Only the displayed
    // text changes; the enumerator and the layout stay as they are.
    t.entry[svc_spawnbinary].name = "OBSOLETE svc_spawnbinary";
    return t;
}
constexpr CodeTable<PROTO_CLC_COUNT> MakeClcTable() {
    CodeTable<PROTO_CLC_COUNT> t{};
#define PR_CLC(number, name, payload) t.entry[number] = {#name, payload};
#include "common/protocol.def"
    return t;
}
constexpr CodeTable<PROTO_TE_COUNT> MakeTeTable() {
    CodeTable<PROTO_TE_COUNT> t{};
#define PR_TE(number, name, payload) t.entry[number] = {#name, payload};
#include "common/protocol.def"
    return t;
}

// Built at compile time, so a row whose number falls outside its table stops the build.
constexpr CodeTable<PROTO_SVC_COUNT> svc_table = MakeSvcTable();
constexpr CodeTable<PROTO_CLC_COUNT> clc_table = MakeClcTable();
constexpr CodeTable<PROTO_TE_COUNT> te_table = MakeTeTable();

// Returns the row for a code, or null for a negative code, one past the table or a gap. Codes
// straight off the wire may be passed, including the -1 of a failed read.
template <int N>
const CodeEntry* Lookup(const CodeTable<N>& t, int code) {
    if (code < 0 || code >= N || !t.entry[code].name) return nullptr;
    return &t.entry[code];
}

// Wire field of the entity update, in wire order.
struct UpdateField {
    uint32_t bit;
    // A zero here means the bit has no value of its own on the wire, and PROTO_EntityUpdateSize
    // skips it.
    char type;
};
constexpr UpdateField update_fields[] = {
#define PR_UPD(bit, name, field) {bit, field},
#include "common/protocol.def"
};

// The bits that make the entity number long, and that extend the mask.
constexpr uint32_t UPD_MARKERS = UPD_MOREBITS | UPD_EXTEND1 | UPD_EXTEND2 | UPD_SIGNAL;

// Bytes of a field in protocol 15, or in protocol 16 with `extended`.
int FieldSize(char type, bool extended = false) {
    // These widths have to agree with what the MSG_Put primitives write for each letter. Only
    // angles, coordinates and vectors grow in the extended form; a 'v' is three coordinates, so it
    // goes from 3 * 2 to 3 * 4 bytes.
    switch (type) {
    case 'c': case 'b': return 1;
    case 'a': return extended ? 2 : 1;
    case 's': return 2;
    case 'o': return extended ? 4 : 2;
    case 'l': case 'f': return 4;
    case 'v': return extended ? 12 : 6;
    default: return 0;
    }
}

// Numbers of every type travel as float and are cut toward zero for the integer types, so 3.9 goes
// out as 3. An unknown letter writes nothing, and ReadNumber likewise consumes nothing for it,
// which keeps both sides in step.
void WriteNumber(SizeBuffer* b, char type, float v) {
    switch (type) {
    case 'c': MSG_PutChar(b, static_cast<int>(v)); break;
    case 'b': MSG_PutByte(b, static_cast<int>(v)); break;
    case 's': MSG_PutShort(b, static_cast<int>(v)); break;
    case 'l': MSG_PutLong(b, static_cast<int>(v)); break;
    case 'f': MSG_PutFloat(b, v); break;
    case 'o': MSG_PutCoord(b, v); break;
    case 'a': MSG_PutAngle(b, v); break;
    default: break;
    }
}

// The counterpart of WriteNumber. A float holds whole numbers exactly only up to 16777216, so a
// larger 'l' value may come back rounded.
float ReadNumber(char type) {
    switch (type) {
    case 'c': return static_cast<float>(MSG_GetChar());
    case 'b': return static_cast<float>(MSG_GetByte());
    case 's': return static_cast<float>(MSG_GetShort());
    case 'l': return static_cast<float>(MSG_GetLong());
    case 'f': return MSG_GetFloat();
    case 'o': return MSG_GetCoord();
    case 'a': return MSG_GetAngle();
    default: return 0;
    }
}

// Wire values of float fields written as whole numbers: the saturated integer
// part, so that a huge or non-number value cannot reach undefined conversion.
int Whole(float f) {
    // Only a NaN differs from itself.
    if (!(f == f)) return 0;
    // 2147483520 is the largest float below 2^31. The next one up is 2^31 itself, which no longer
    // fits an int.
    if (f >= 2147483520.0f) return 2147483647;
    // Written as a subtraction because the literal 2147483648 does not fit an int, even with a
    // minus sign in front.
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(f);
}

// Cuts the name to PROTO_NAME_SIZE - 1 characters and always terminates it; `out` must hold
// PROTO_NAME_SIZE bytes.
void CopyName(char* out, const char* in) {
    size_t n = strlen(in);
    if (n >= static_cast<size_t>(PROTO_NAME_SIZE)) n = PROTO_NAME_SIZE - 1;
    memcpy(out, in, n);
    out[n] = 0;
}

}  // namespace

// The look-ups from here on return null for an undefined code, so callers have to test the result
// before using it as text.
const char* PROTO_SvcName(int code) { const CodeEntry* e = Lookup(svc_table, code); return e ? e->name : nullptr; }
const char* PROTO_ClcName(int code) { const CodeEntry* e = Lookup(clc_table, code); return e ? e->name : nullptr; }
const char* PROTO_TempEntityName(int code) { const CodeEntry* e = Lookup(te_table, code); return e ? e->name : nullptr; }
const char* PROTO_SvcLayout(int code) { const CodeEntry* e = Lookup(svc_table, code); return e ? e->layout : nullptr; }
const char* PROTO_ClcLayout(int code) { const CodeEntry* e = Lookup(clc_table, code); return e ? e->layout : nullptr; }
const char* PROTO_TempEntityLayout(int code) { const CodeEntry* e = Lookup(te_table, code); return e ? e->layout : nullptr; }

// ============================================================================
// Table-described payloads
// ============================================================================

bool PROTO_WriteFields(SizeBuffer* b, const char* layout, const ProtoFields* f) {
    // Tested before the first write, so a false result means nothing was added to the buffer.
    if (!layout || strchr(layout, '*') || strchr(layout, '!')) return false;
    // Numbers and texts are counted apart: the layout "bzs" takes number[0], text[0], then
    // number[1]. The record's `count` is not consulted, so the caller must fill every number the
    // layout asks for.
    int n = 0, t = 0;
    for (const char* p = layout; *p; ++p) {
        if (*p == 'z') {
            // A missing text still goes out as an empty string, because the reader expects every
            // field of the layout.
            MSG_PutString(b, t < f->texts && t < PROTO_MAX_TEXTS ? f->text[t] : "");
            ++t;
        } else if (*p == 'v') {
            for (int i = 0; i < 3; ++i) MSG_PutCoord(b, n < PROTO_MAX_FIELDS ? f->number[n++] : 0);
        } else {
            WriteNumber(b, *p, n < PROTO_MAX_FIELDS ? f->number[n++] : 0);
        }
    }
    return true;
}

// True means only that the layout was accepted. Whether the block held all the data shows in
// read_failed, which the caller checks.
bool PROTO_ReadFields(const char* layout, ProtoFields* f) {
    f->count = 0;
    f->texts = 0;
    if (!layout || strchr(layout, '*') || strchr(layout, '!')) return false;
    for (const char* p = layout; *p; ++p) {
        if (*p == 'z') {
            const char* s = MSG_GetString();
            // A text beyond the last slot has already been consumed by then and is simply not
            // kept, so the fields after it are still read from the right place. Surplus numbers
            // are treated the same way.
            if (f->texts < PROTO_MAX_TEXTS) {
                size_t len = strlen(s);
                if (len >= static_cast<size_t>(PROTO_TEXT_SIZE)) len = PROTO_TEXT_SIZE - 1;
                memcpy(f->text[f->texts], s, len);
                f->text[f->texts][len] = 0;
                ++f->texts;
            }
        } else if (*p == 'v') {
            for (int i = 0; i < 3; ++i) {
                float v = MSG_GetCoord();
                if (f->count < PROTO_MAX_FIELDS) f->number[f->count++] = v;
            }
        } else {
            float v = ReadNumber(*p);
            if (f->count < PROTO_MAX_FIELDS) f->number[f->count++] = v;
        }
    }
    return true;
}

// ============================================================================
// Entity update
// ============================================================================

namespace {

// Derives the marker bits from the field bits, so callers set only the fields they want to send.
// Each test also covers the higher bytes: a field bit in 0x01000000 sets all three extension
// markers, and all four mask bytes are sent.
uint32_t CompleteBits(uint32_t bits, int entity) {
    bits &= ~UPD_MARKERS;
    // Set before the mask's width is worked out, so this bit counts towards it. A number of 256 or
    // more does not fit the single byte used otherwise.
    if (entity >= 256) bits |= UPD_LONGENTITY;
    if (bits & 0xFFFFFF00u) bits |= UPD_MOREBITS;
    if (bits & 0xFFFF0000u) bits |= UPD_EXTEND1;
    if (bits & 0xFF000000u) bits |= UPD_EXTEND2;
    return bits | UPD_SIGNAL;
}

}  // namespace

// Counts the bytes of an update from a finished mask. It does not add markers itself, so pass the
// bits as PROTO_WriteEntityUpdate leaves them. With no markers, a short entity number and one 'o'
// field, the size is 1 + 1 + 2 = 4 bytes, or 6 when extended.
int PROTO_EntityUpdateSize(uint32_t bits, bool extended) {
    int size = 1;
    if (bits & UPD_MOREBITS) ++size;
    if (bits & UPD_EXTEND1) ++size;
    if (bits & UPD_EXTEND2) ++size;
    size += (bits & UPD_LONGENTITY) ? 2 : 1;
    for (const UpdateField& f : update_fields)
        if (f.type && (bits & f.bit)) size += FieldSize(f.type, extended);
    return size;
}

// Replaces u->bits with the completed mask, so the caller sees afterwards what was sent. The order
// of the fields must match PROTO_ReadEntityUpdate line for line, since nothing on the wire
// separates them.
void PROTO_WriteEntityUpdate(SizeBuffer* b, EntityUpdate* u) {
    u->bits = CompleteBits(u->bits, u->entity);
    uint32_t bits = u->bits;
    // Lowest byte first: the reader needs the markers in the bytes it already has to know whether
    // another one follows.
    MSG_PutByte(b, static_cast<int>(bits & 0xFF));
    if (bits & UPD_MOREBITS) MSG_PutByte(b, static_cast<int>((bits >> 8) & 0xFF));
    if (bits & UPD_EXTEND1) MSG_PutByte(b, static_cast<int>((bits >> 16) & 0xFF));
    if (bits & UPD_EXTEND2) MSG_PutByte(b, static_cast<int>((bits >> 24) & 0xFF));
    if (bits & UPD_LONGENTITY) MSG_PutShort(b, u->entity);
    else MSG_PutByte(b, u->entity);
    if (bits & UPD_MODEL) MSG_PutByte(b, u->model_index);
    // Only the low byte goes here; the high byte follows at the very end under UPD_FRAME_HIGH,
    // which the caller has to set. Frame 300 is sent as 44 here and 1 there.
    if (bits & UPD_FRAME) MSG_PutByte(b, u->frame & 0xFF);
    if (bits & UPD_COLORMAP) MSG_PutByte(b, u->colormap);
    if (bits & UPD_SKIN) MSG_PutByte(b, u->skin);
    if (bits & UPD_EFFECTS) MSG_PutByte(b, u->effects);
    // Origin and angles alternate on the wire: x, pitch, y, yaw, z, roll.
    for (int i = 0; i < 3; ++i) {
        if (bits & (i == 0 ? UPD_ORIGIN_X : i == 1 ? UPD_ORIGIN_Y : UPD_ORIGIN_Z)) MSG_PutCoord(b, u->origin[i]);
        if (bits & (i == 0 ? UPD_ANGLE_PITCH : i == 1 ? UPD_ANGLE_YAW : UPD_ANGLE_ROLL)) MSG_PutAngle(b, u->angles[i]);
    }
    if (bits & UPD_ALPHA) MSG_PutFloat(b, u->alpha);
    if (bits & UPD_SCALE) MSG_PutFloat(b, u->scale);
    if (bits & UPD_GLOW_SIZE) MSG_PutFloat(b, u->glow_size);
    if (bits & UPD_GLOW_RED) MSG_PutFloat(b, u->glow_red);
    if (bits & UPD_GLOW_GREEN) MSG_PutFloat(b, u->glow_green);
    if (bits & UPD_GLOW_BLUE) MSG_PutFloat(b, u->glow_blue);
    if (bits & UPD_TRAIL) MSG_PutByte(b, u->trail);
    if (bits & UPD_EFFECT_STYLE) MSG_PutByte(b, u->effect_style);
    if (bits & UPD_FRAME_HIGH) MSG_PutByte(b, (u->frame >> 8) & 0xFF);
}

// `first` is the byte the caller has already read to recognise the message. Fields that were not
// sent keep their defaults, so u->bits is what tells a sent zero from an absent value.
void PROTO_ReadEntityUpdate(int first, EntityUpdate* u) {
    *u = {};
    // Alpha and scale default to 1 where the other fields default to 0.
    u->alpha = 1;
    u->scale = 1;
    uint32_t bits = static_cast<uint32_t>(first) & 0xFF;
    // The mask keeps a failed read's -1 to eight bits; without it the sign bits would turn on
    // every higher flag.
    if (bits & UPD_MOREBITS) bits |= static_cast<uint32_t>(MSG_GetByte() & 0xFF) << 8;
    if (bits & UPD_EXTEND1) bits |= static_cast<uint32_t>(MSG_GetByte() & 0xFF) << 16;
    if (bits & UPD_EXTEND2) bits |= static_cast<uint32_t>(MSG_GetByte() & 0xFF) << 24;
    u->bits = bits;
    u->entity = (bits & UPD_LONGENTITY) ? MSG_GetShort() : MSG_GetByte();
    if (bits & UPD_MODEL) u->model_index = MSG_GetByte();
    if (bits & UPD_FRAME) u->frame = MSG_GetByte();
    if (bits & UPD_COLORMAP) u->colormap = MSG_GetByte();
    if (bits & UPD_SKIN) u->skin = MSG_GetByte();
    if (bits & UPD_EFFECTS) u->effects = MSG_GetByte();
    for (int i = 0; i < 3; ++i) {
        if (bits & (i == 0 ? UPD_ORIGIN_X : i == 1 ? UPD_ORIGIN_Y : UPD_ORIGIN_Z)) u->origin[i] = MSG_GetCoord();
        if (bits & (i == 0 ? UPD_ANGLE_PITCH : i == 1 ? UPD_ANGLE_YAW : UPD_ANGLE_ROLL)) u->angles[i] = MSG_GetAngle();
    }
    if (bits & UPD_ALPHA) u->alpha = MSG_GetFloat();
    if (bits & UPD_SCALE) u->scale = MSG_GetFloat();
    if (bits & UPD_GLOW_SIZE) u->glow_size = MSG_GetFloat();
    if (bits & UPD_GLOW_RED) u->glow_red = MSG_GetFloat();
    if (bits & UPD_GLOW_GREEN) u->glow_green = MSG_GetFloat();
    if (bits & UPD_GLOW_BLUE) u->glow_blue = MSG_GetFloat();
    if (bits & UPD_TRAIL) u->trail = MSG_GetByte();
    if (bits & UPD_EFFECT_STYLE) u->effect_style = MSG_GetByte();
    // Kept apart from `frame`, which holds only the low byte: frame 300 arrives as frame 44 and
    // frame_high 1.
    if (bits & UPD_FRAME_HIGH) u->frame_high = MSG_GetByte();
}

// ============================================================================
// Client data, sound, server info, move
// ============================================================================

void PROTO_WriteClientData(SizeBuffer* b, const ClientDataBlock* c) {
    // The items are written below without a test, so their bit is always set, whatever the caller
    // passed.
    int bits = c->bits | CD_ITEMS;
    MSG_PutByte(b, svc_clientdata);
    MSG_PutShort(b, bits);
    if (bits & CD_VIEWHEIGHT) MSG_PutChar(b, c->view_height);
    if (bits & CD_IDEALPITCH) MSG_PutChar(b, c->ideal_pitch);
    for (int i = 0; i < 3; ++i) {
        // The shift steps from x to y to z, which needs the three punch bits to be adjacent and in
        // that order. The same holds for the velocity bits.
        if (bits & (CD_PUNCH_X << i)) MSG_PutChar(b, c->punch[i]);
        if (bits & (CD_VELOCITY_X << i)) MSG_PutChar(b, c->velocity[i]);
    }
    MSG_PutLong(b, c->items);
    if (bits & CD_WEAPONFRAME) MSG_PutByte(b, c->weapon_frame);
    if (bits & CD_ARMOR) MSG_PutByte(b, c->armor);
    if (bits & CD_WEAPON) MSG_PutByte(b, c->weapon);
    // Everything from here on is sent unconditionally, so the reader takes it without looking at
    // the bits.
    MSG_PutShort(b, c->health);
    MSG_PutByte(b, c->current_ammo);
    for (int i = 0; i < 4; ++i) MSG_PutByte(b, c->ammo[i]);
    MSG_PutByte(b, c->active_weapon);
}

void PROTO_ReadClientData(ClientDataBlock* c) {
    *c = {};
    // The svc_clientdata byte has been consumed by the caller. If the block has ended, this is -1
    // and every flag looks set; the values that follow are then -1 too, and read_failed is the
    // sign to discard them.
    int bits = MSG_GetShort();
    c->bits = bits;
    // An absent view height means 22, not 0, so a sender has to set CD_VIEWHEIGHT for any other
    // height.
    c->view_height = (bits & CD_VIEWHEIGHT) ? MSG_GetChar() : 22;
    if (bits & CD_IDEALPITCH) c->ideal_pitch = MSG_GetChar();
    for (int i = 0; i < 3; ++i) {
        if (bits & (CD_PUNCH_X << i)) c->punch[i] = MSG_GetChar();
        if (bits & (CD_VELOCITY_X << i)) c->velocity[i] = MSG_GetChar();
    }
    c->items = MSG_GetLong();
    if (bits & CD_WEAPONFRAME) c->weapon_frame = MSG_GetByte();
    if (bits & CD_ARMOR) c->armor = MSG_GetByte();
    if (bits & CD_WEAPON) c->weapon = MSG_GetByte();
    c->health = MSG_GetShort();
    c->current_ammo = MSG_GetByte();
    for (int i = 0; i < 4; ++i) c->ammo[i] = MSG_GetByte();
    c->active_weapon = MSG_GetByte();
}

void PROTO_WriteSound(SizeBuffer* buf, const SoundMessage* s) {
    // The form is decided inside the lambda, from the buffer handed to it. Using `buf` there
    // instead would tie the layout to the outer buffer's protocol.
    SZ_EachForm(buf, [s](SizeBuffer* b) {
        int mask = 0;
        // Volume 255 and attenuation 1 are left out; PROTO_ReadSound fills in the same two values,
        // so they must be changed together.
        if (s->volume != 255) mask |= 1;
        if (s->attenuation != 1.0f) mask |= 2;
        // Protocol 16 sends an entity past 4095 as a whole short, the channel apart.
        bool wide = b->extended && s->entity >= PROTOCOL_ENTITIES;
        if (wide) mask |= SND_LONGENTITY;
        int entity = s->entity;
        MSG_PutByte(b, svc_sound);
        MSG_PutByte(b, mask);
        if (mask & 1) MSG_PutByte(b, s->volume);
        // Attenuation travels in steps of 1/64: 0.5 is sent as 32, and the reader divides it back.
        if (mask & 2) MSG_PutByte(b, Whole(s->attenuation * 64));
        if (wide) {
            MSG_PutShort(b, entity);
            MSG_PutByte(b, s->channel);
        } else {
            // The channel takes the low three bits, so it must be 0 to 7. Entity 100 on channel 3
            // gives 803, from which the reader recovers 803 >> 3 = 100 and 803 & 7 = 3.
            MSG_PutShort(b, entity * 8 + s->channel);
        }
        MSG_PutByte(b, s->sound);
        for (int i = 0; i < 3; ++i) MSG_PutCoord(b, s->origin[i]);
    });
}

void PROTO_ReadSound(SoundMessage* s) {
    *s = {};
    s->mask = MSG_GetByte();
    s->volume = (s->mask & 1) ? MSG_GetByte() : 255;
    s->attenuation = (s->mask & 2) ? MSG_GetByte() / 64.0f : 1.0f;
    // The flag counts only in an extended stream; in the other protocol the bit is ignored and the
    // packed short is read.
    if (msg_read_extended && (s->mask & SND_LONGENTITY)) {
        s->entity = MSG_GetShort() & 0x7FFF;
        s->channel = MSG_GetByte() & 7;
    } else {
        int channel = MSG_GetShort();
        // The mask removes the copies of the sign bit when the short comes back negative. Entity
        // 5000 on channel 2 packs to 40002 and reads as -25534; shifted that is -3192, and masked
        // it is 5000 again.
        s->entity = (channel >> 3) & 0x1FFF;
        s->channel = channel & 7;
    }
    s->sound = MSG_GetByte();
    for (int i = 0; i < 3; ++i) s->origin[i] = MSG_GetCoord();
}

void PROTO_WriteServerInfo(SizeBuffer* b, int maxclients, int game_type, const char* title,
                           const char* const* models, const char* const* sounds, int max_names) {
    MSG_PutByte(b, svc_serverinfo);
    // Tells the reader which form the rest of the stream takes; PROTO_ReadServerMessage switches
    // on it.
    MSG_PutLong(b, b->extended ? PROTOCOL_EXTENDED : PROTOCOL_VERSION);
    MSG_PutByte(b, maxclients);
    MSG_PutByte(b, game_type);
    MSG_PutString(b, title);
    // Slot 0 is never sent. The list ends at max_names, a null pointer or an empty name, whichever
    // comes first.
    for (int i = 1; i < max_names && models[i] && models[i][0]; ++i) MSG_PutString(b, models[i]);
    // A lone zero byte reads as an empty string, which is how the reader finds the end of the
    // list.
    MSG_PutByte(b, 0);
    for (int i = 1; i < max_names && sounds[i] && sounds[i][0]; ++i) MSG_PutString(b, sounds[i]);
    MSG_PutByte(b, 0);
}

// Fills the record as it reads, so after a false result it may be partly filled.
bool PROTO_ReadServerInfo(ServerInfo* s) {
    s->protocol = MSG_GetLong();
    s->maxclients = MSG_GetByte();
    s->game_type = MSG_GetByte();
    const char* title = MSG_GetString();
    size_t len = strlen(title);
    memcpy(s->title, title, len + 1);
    bool ok = true;
    // Lets one loop read both lists. Each count is the highest slot filled, not the array length:
    // three models occupy slots 1 to 3 and leave num_models at 3.
    int* counts[2] = {&s->num_models, &s->num_sounds};
    char(*lists[2])[PROTO_NAME_SIZE] = {s->models, s->sounds};
    for (int l = 0; l < 2; ++l) {
        *counts[l] = 0;
        lists[l][0][0] = 0;
        for (int i = 1;; ++i) {
            const char* name = MSG_GetString();
            // The read_failed test drops a name cut short by the end of the block and guarantees
            // that the loop ends.
            if (!name[0] || read_failed) break;
            // Reading on to the terminator keeps the sound list aligned when there are too many
            // models.
            if (i >= PROTO_MAX_PRECACHE) {
                ok = false;  // more names than slots: consumed, not kept
                continue;
            }
            CopyName(lists[l][i], name);
            *counts[l] = i;
        }
    }
    return ok && !read_failed;
}

void PROTO_WriteMove(SizeBuffer* b, const MoveCommand* m, bool float_angles) {
    MSG_PutByte(b, clc_move);
    MSG_PutFloat(b, m->time);
    for (int i = 0; i < 3; ++i) {
        // Nothing in the message records which angle form was used, so the writer and the reader
        // have to be given the same float_angles.
        if (float_angles) MSG_PutFloat(b, m->angles[i]);
        else MSG_PutAngle(b, m->angles[i]);
    }
    MSG_PutShort(b, m->forward);
    MSG_PutShort(b, m->side);
    MSG_PutShort(b, m->up);
    MSG_PutByte(b, m->buttons);
    MSG_PutByte(b, m->impulse);
}

void PROTO_ReadMove(MoveCommand* m, bool float_angles) {
    // Starts at the time, because the clc_move byte has been consumed by the caller.
    m->time = MSG_GetFloat();
    for (int i = 0; i < 3; ++i) m->angles[i] = float_angles ? MSG_GetFloat() : MSG_GetAngle();
    m->forward = MSG_GetShort();
    m->side = MSG_GetShort();
    m->up = MSG_GetShort();
    m->buttons = MSG_GetByte();
    m->impulse = MSG_GetByte();
}

// ============================================================================
// One whole server message
// ============================================================================

int PROTO_ReadServerMessage(ServerMessage* m, ServerInfo* info) {
    // Returns 1 for a message read, 0 at the end of the block and -1 for a failure. Failure is
    // tested first, so an earlier error is never mistaken for a normal end.
    if (read_failed) return -1;
    if (read_pos >= net_received.length) return 0;
    int code = MSG_GetByte();
    m->code = code;
    // Stays -1 for everything except a temporary entity.
    m->te_type = -1;
    // The top bit marks an entity update. The whole byte is passed on, because its other bits
    // already belong to the update mask.
    if (code & 128) {
        m->code = code;
        PROTO_ReadEntityUpdate(code, &m->update);
        return read_failed ? -1 : 1;
    }
    const char* layout = PROTO_SvcLayout(code);
    // Messages carry no length, so one without a known layout cannot be skipped and reading has to
    // stop. A layout containing '*' needs its own case below, since PROTO_ReadFields consumes
    // nothing for it.
    if (!layout || layout[0] == '!') return -1;
    switch (code) {
    case svc_sound: PROTO_ReadSound(&m->sound); break;
    case svc_clientdata: PROTO_ReadClientData(&m->client_data); break;
    case svc_serverinfo: {
        // The message has to be consumed even when the caller wants no server info. The record is
        // static, so it is shared by all calls and holds nothing worth keeping.
        static ServerInfo scratch;
        ServerInfo* s = info ? info : &scratch;
        if (!PROTO_ReadServerInfo(s)) return -1;
        msg_read_extended = s->protocol == PROTOCOL_EXTENDED;  // the rest follows in its protocol
        break;
    }
    case svc_temp_entity: {
        m->te_type = MSG_GetByte();
        const char* te = PROTO_TempEntityLayout(m->te_type);
        if (!te) return -1;
        PROTO_ReadFields(te, &m->fields);
        // This type is accepted only when its first number is 1.
        if (m->te_type == TENT_STATICFX && m->fields.number[0] != 1) return -1;
        break;
    }
    default: PROTO_ReadFields(layout, &m->fields); break;
    }
    // The readers above do not report a short block themselves, so this one test covers them all.
    // After -1 the contents of `m` are not to be used.
    return read_failed ? -1 : 1;
}
