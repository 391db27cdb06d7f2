// Common services shared by every subsystem: message buffers and wire primitives,
// the tokenizer and command-line parameters, string, number and path helpers,
// byte order and CRC-16, the virtual file system with packs, WAD archives and
// vector math.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sys/sys.h"

// ============================================================================
// Message buffers and wire primitives
// ============================================================================

// A fixed-capacity byte buffer. The storage is separate from the record.
struct SizeBuffer {
    int allowoverflow;  // an overflow empties and marks the buffer instead of ending the program
    int overflowed;     // set when an overflow emptied the buffer; the owner tests and clears it
    uint8_t* data;      // storage
    int capacity;       // bytes of storage
    int length;         // bytes in use
    // The wire form of the game messages written here: protocol 15, or with
    // `extended` protocol 16 (coordinates as floats, angles in 16 bits).
    bool extended = false;
    // Every MSG_Put, SZ_Append and SZ_Reset on this buffer is made on the mirror
    // too, in the mirror's own form: the server's shared buffers keep their
    // protocol-16 copy so.
    SizeBuffer* mirror = nullptr;
};

void SZ_Create(SizeBuffer* buf, int size);  // storage on the hunk, at least 1024 bytes
void SZ_Reset(SizeBuffer* buf);
// Reserves `count` bytes at the end. Null when an overflow-allowed buffer is asked
// for more than its whole capacity: the write is refused and the buffer emptied
// and marked overflowed.
void* SZ_GetSpace(SizeBuffer* buf, int count);
void SZ_Append(SizeBuffer* buf, const void* bytes, int count);
// Appends `src` to `dest`, and each mirror of `src` to the matching mirror of
// `dest`: a message encoded once per protocol reaches each copy in its form.
void SZ_AppendEncoded(SizeBuffer* dest, const SizeBuffer* src);
// Runs `write(b)` for the buffer and then each mirror, each on its own (writes
// inside reach no mirror): for a message whose layout differs by protocol.
template <typename F>
void SZ_EachForm(SizeBuffer* buf, F write) {
    while (buf) {
        SizeBuffer* next = buf->mirror;
        buf->mirror = nullptr;
        write(buf);
        buf->mirror = next;
        buf = next;
    }
}
void SZ_AppendText(SizeBuffer* buf, const char* text);  // consecutive texts join into one string

void MSG_PutChar(SizeBuffer* buf, int c);
void MSG_PutByte(SizeBuffer* buf, int c);
void MSG_PutShort(SizeBuffer* buf, int c);
void MSG_PutLong(SizeBuffer* buf, int c);
void MSG_PutFloat(SizeBuffer* buf, float f);
void MSG_PutString(SizeBuffer* buf, const char* s);  // null writes a single zero byte
void MSG_PutCoord(SizeBuffer* buf, float f);
void MSG_PutAngle(SizeBuffer* buf, float f);

// The one buffer messages are read from (owned by the network layer) and its read state.
extern SizeBuffer net_received;
extern int read_pos;     // offset of the next byte in net_received
extern int read_failed;  // set when a read ran past the end
// The wire form MSG_GetCoord and MSG_GetAngle read: protocol 16 when set.
// MSG_StartReading clears it; the reader of a message then sets it to the
// protocol of the peer the message came from.
extern bool msg_read_extended;

void MSG_StartReading();
int MSG_GetChar();
int MSG_GetByte();
int MSG_GetShort();
int MSG_GetLong();
float MSG_GetFloat();
const char* MSG_GetString();  // valid until the next MSG_GetString
float MSG_GetCoord();
float MSG_GetAngle();

// ============================================================================
// Tokenizer, parameters, string and number helpers
// ============================================================================

constexpr int MAX_PARAMS = 50;   // entries of the command line, program slot included
constexpr int MAX_TOKEN = 1024;  // bytes of parse_token, terminator included

extern char parse_token[MAX_TOKEN];
extern int param_count;
extern const char* param_values[MAX_PARAMS + 7 + 1];
extern char param_line[256];
extern bool standard_game;  // false once a mission pack directory is selected
extern bool rogue;          // mission pack one ("-rogue")
extern bool hipnotic;       // mission pack two ("-hipnotic")

const char* COM_ParseToken(const char* text);  // position after the token, or null at the end
void COM_InitParams(int count, const char** vector);
int COM_FindParam(const char* name);  // index of the parameter, or 0
// The zone size -zone asks for, in kilobytes, for Memory_Init (MEMORY_DEFAULT_ZONE
// without it); a -zone with nothing after it is fatal.
int COM_ZoneRequest();

void Mem_Fill(void* dest, int byte, int count);
void Mem_Copy(void* dest, const void* src, int count);
int Mem_Compare(const void* a, const void* b, int count);  // 0 equal, -1 otherwise
int Mem_FindByte(const void* data, int length, int byte);
void Str_Copy(char* dest, const char* src);
void Str_CopyN(char* dest, const char* src, int count);
void Str_Append(char* dest, const char* src);
int Str_Length(const char* text);
char* Str_FindLast(const char* text, int ch);
int Str_Compare(const char* a, const char* b);
int Str_CompareN(const char* a, const char* b, int count);
int Str_CompareNoCase(const char* a, const char* b);
int Str_CompareNoCaseN(const char* a, const char* b, int count);
int Str_ToInt(const char* text);
double Str_ToNumber(const char* text);
char* Str_Format(const char* format, ...) VRENK_PRINTF(1, 2);  // 8 rotating 1024-byte buffers

// Bounded copy that always terminates (dest_size > 0); returns the length copied.
int Str_CopyBounded(char* dest, const char* src, int dest_size);

// File-name helpers. Outputs are at least `out_size` bytes and always terminated.
const char* Path_SkipDirs(const char* path);
void Path_StripExtension(const char* in, char* out, int out_size);
const char* Path_Extension(const char* name);  // static buffer
void Path_BaseName(const char* in, char* out, int out_size);
void Path_DefaultExtension(char* path, int path_size, const char* extension);

// Byte order. The platform is little-endian; the Big forms swap.
static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
inline int16_t LE_Short(int16_t v) { return v; }
inline int32_t LE_Long(int32_t v) { return v; }
inline float LE_Float(float v) { return v; }
inline int16_t BE_Short(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
inline int32_t BE_Long(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
inline float BE_Float(float v) { return std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(v))); }

// Unaligned little-endian reads for file and packet parsers.
inline int32_t LE_ReadLong(const void* p) { int32_t v; __builtin_memcpy(&v, p, 4); return v; }
inline int16_t LE_ReadShort(const void* p) { int16_t v; __builtin_memcpy(&v, p, 2); return v; }
inline float LE_ReadFloat(const void* p) { float v; __builtin_memcpy(&v, p, 4); return v; }

// CRC-16, CCITT polynomial 0x1021, start 0xFFFF, no final xor.
void CRC16_Start(uint16_t* value);
void CRC16_Byte(uint16_t* value, uint8_t byte);
uint16_t CRC16_Final(uint16_t value);
uint16_t CRC16_Block(const void* data, int length);

// The engine's pseudo-random generator: 0..32767, the same sequence on every run.
constexpr int COM_RAND_MAX = 0x7FFF;
int COM_Random();
void COM_SeedRandom(uint32_t seed);

// ============================================================================
// Virtual file system and pack files
// ============================================================================

constexpr int MAX_OSPATH = 256;       // bytes of a path, terminator included
constexpr int MAX_FILES_IN_PACK = 2048;

extern char fs_basedir[MAX_OSPATH];
extern char fs_gamedir[MAX_OSPATH];   // the current game directory: everything the program writes
extern char fs_cachedir[MAX_OSPATH];
extern char fs_gamename[MAX_OSPATH];  // argument of -game, or empty
extern char fs_configdir[MAX_OSPATH]; // where the settings files go: the game directory, or the user's settings folder
extern int fs_filesize;               // length of the last file found, or -1
extern bool fs_proghack;

struct Pack;

// What the file system asks of the layers above: a whole-file load shows the
// screen's disk icon while it reads (the host sets it to the 2D layer's icon).
// The default does nothing.
struct FsHooks {
    void (*reading)();
};
extern FsHooks fs_hooks;

void FS_Start();
// Closes the packs and forgets the search path (its records lie in the memory
// block): until the next FS_Start no file is found.
void FS_Stop();
void FS_SetStartDir(const char* basedir);  // the base directory FS_Start searches from
// The program's own name for its settings file "config.cfg" (and "config.cfg.old"):
// reads, writes and renames of "config.cfg" use it. A dedicated server names its
// own, so that it never runs a client's bindings and video settings.
void FS_SetSettingsName(const char* name);
void FS_Path_f();                          // the `path` command: the search path, packs first
void FS_AddGameDirectory(const char* dir);
Pack* FS_OpenPack(const char* path);

// True when a relative name may be used: no "..", no leading '/' or '\\', no ':' or
// control characters, shorter than MAX_OSPATH. Prints why when it refuses and
// `complain` is set.
bool FS_CheckName(const char* name, bool complain);

int COM_FindFile(const char* name, int* handle, FILE** stream);
int FS_OpenHandle(const char* name, int* handle);
int FS_OpenStream(const char* name, FILE** stream);
void FS_CloseFile(int handle);

enum LoadMode { LOAD_HUNK = 1, LOAD_TEMP = 2, LOAD_BUFFER = 4 };
uint8_t* COM_LoadFile(const char* name, int mode);
uint8_t* FS_LoadToHunk(const char* name);
uint8_t* FS_LoadToTemp(const char* name);
uint8_t* FS_LoadToBuffer(const char* name, uint8_t* buffer, int size);

// Writes a whole file into the current game directory. Refused names and I/O
// failures print a message and return false.
bool COM_WriteFile(const char* name, const void* data, int length);

// Safe replacement of a file in the game directory: the text goes to a new
// temporary file beside it ("<name>.tmp", created without following links),
// which is synced to the disk and renamed over `name` only when it was written
// completely. A crash at any point leaves the old file whole.
FILE* FS_BeginWrite(const char* name);                // null (with a message) on refusal or failure
bool FS_EndWrite(FILE* file, const char* name);       // syncs and closes; renames on success
// A whole file written that way; false (with a message) on refusal or failure.
// `opened`, when given, tells whether the temporary file was created, so that a
// caller can tell a file it could not create from a write that failed.
bool COM_WriteFileAtomic(const char* name, const void* data, int length, bool* opened = nullptr);
// Test seam: COM_WriteFileAtomic calls it once the first half of the bytes are
// in the temporary file, with that file's path. A hook that ends the process
// leaves exactly what a crash in the middle of the write would.
using COM_WriteHook = void (*)(const char* temp_path);
void COM_SetWriteHook(COM_WriteHook hook);
FILE* FS_OpenAppend(const char* name);                // append mode, created if needed; null on failure
bool FS_RenameFile(const char* from, const char* to);  // both in the game directory

void FS_MakePath(const char* path);
void FS_CopyFile(const char* from, const char* to);

// ============================================================================
// WAD archives
// ============================================================================

constexpr int WAD_NAME = 16;
constexpr int TYP_QPIC = 'B';

struct WadLumpInfo {
    int32_t filepos;
    int32_t disksize;
    int32_t size;  // uncompressed
    char type;
    char compression;
    char pad1, pad2;
    char name[WAD_NAME];  // cleaned: lower case, zero-padded
};
static_assert(sizeof(WadLumpInfo) == 32);

void W_CleanupName(const char* in, char out[WAD_NAME]);
void W_LoadWadFile(const char* name);
WadLumpInfo* W_GetLumpinfo(const char* name);
void* W_LumpByName(const char* name);
void W_LoadTextureWadFile(const char* name, bool complain);
uint8_t* W_GetTexture(const char* name);  // RGBA from malloc; the caller frees it with free()
void W_FreeTextureWads();                 // closes every texture archive and empties the texture directory
extern int image_width;
extern int image_height;

// ============================================================================
// Vector math
// ============================================================================

using vec3_t = float[3];

constexpr float DEG_TO_RAD = 0.017453292f;

// A plane of a brush model or of a hull. The type and sign bits speed up box tests.
struct Plane {
    vec3_t normal;
    float dist;
    uint8_t type;      // 0-2 axial (x, y, z), 3-5 non-axial, snapped to the nearest axis
    uint8_t signbits;  // bit k set when normal[k] is negative
    uint8_t pad[2];
};

inline float Vec_Dot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec_Copy(const vec3_t a, vec3_t out) { out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; }
inline void Vec_Clear(vec3_t a) { a[0] = a[1] = a[2] = 0; }
inline void Vec_Set(vec3_t a, float x, float y, float z) { a[0] = x; a[1] = y; a[2] = z; }
inline void Vec_Add(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void Vec_Sub(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void Vec_Scale(const vec3_t a, float s, vec3_t out) { out[0] = a[0] * s; out[1] = a[1] * s; out[2] = a[2] * s; }
// out = a + s * b
inline void Vec_MA(const vec3_t a, float s, const vec3_t b, vec3_t out) { out[0] = a[0] + s * b[0]; out[1] = a[1] + s * b[1]; out[2] = a[2] + s * b[2]; }
inline bool Vec_Equal(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
inline void Vec_Cross(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
float Vec_Length(const vec3_t a);

void Angles_ToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);  // right, up optional
float Vector_Normalize(vec3_t v);
float angle_wrap(float a);
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane* plane);
void Vector_ProjectOntoPlane(vec3_t dst, const vec3_t p, const vec3_t normal);
void Vector_AnyPerpendicular(vec3_t dst, const vec3_t src);
void Vector_Perpendiculars(const vec3_t forward, vec3_t right, vec3_t up);
void Vector_RotateAroundAxis(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);

// ============================================================================
// The game message protocol (protocol.cpp)
// ============================================================================

constexpr int PROTOCOL_VERSION = 15;
// Our extended protocol: coordinates as floats, angles in 16 bits, entity
// numbers up to 32,767 (docs/protocol.md). A client asks for it in its connect
// request; the server speaks it only with a client that asked.
constexpr int PROTOCOL_EXTENDED = 16;
constexpr int PROTOCOL_EXTENDED_ENTITIES = 32768;  // entity numbers a protocol-16 client takes
constexpr int PROTOCOL_ENTITIES = 4096;   // entity numbers a protocol-15 client takes (0..4095)
constexpr int MAX_MSGLEN = 64000;         // a reliable message block
constexpr int MAX_FRAME_DATAGRAM = 16384; // the server's per-frame unreliable message

// The message numbers and bits (SvcCode, ClcCode, TempEntityCode, UpdateBits,
// ClientDataBits) and the tables' counts are in common/protocol.h.

// Names as the network trace prints them; null for a number with no message.
const char* PROTO_SvcName(int code);
const char* PROTO_ClcName(int code);
const char* PROTO_TempEntityName(int code);
// Field letters of a message's payload (see protocol.def); null when unknown.
const char* PROTO_SvcLayout(int code);
const char* PROTO_ClcLayout(int code);
const char* PROTO_TempEntityLayout(int code);

// One field of a table-described payload: numbers for every letter but z.
constexpr int PROTO_MAX_FIELDS = 40;
constexpr int PROTO_MAX_TEXTS = 2;
constexpr int PROTO_TEXT_SIZE = 2048;
struct ProtoFields {
    int count;                            // numbers read or to write (a vector counts three)
    float number[PROTO_MAX_FIELDS];
    int texts;
    char text[PROTO_MAX_TEXTS][PROTO_TEXT_SIZE];
};
// Writes / reads a payload of field letters. The writer takes the numbers and
// texts in order; the reader fills them and leaves read_failed set when the
// block ended early. Both return false for a layout with "*" or "!".
bool PROTO_WriteFields(SizeBuffer* b, const char* layout, const ProtoFields* f);
bool PROTO_ReadFields(const char* layout, ProtoFields* f);

// An entity's baseline: the state the server last sent with svc_spawnbaseline,
// which entity updates are deltas against. The server keeps one per entity and
// the client one per network entity.
struct EntityBaseline {
    vec3_t origin;
    vec3_t angles;
    int model_index, frame, colormap, skin, effects, trail_flags, effect_style;
};

// The entity update: a mask and the fields it flags (float fields as sent).
struct EntityUpdate {
    uint32_t bits;   // UPD_ bits, the marker bits included once written or read
    int entity;
    int model_index, frame, colormap, skin, effects, trail, effect_style, frame_high;
    float origin[3], angles[3];
    float alpha, scale, glow_size, glow_red, glow_green, glow_blue;
};
// Completes the marker bits (more bits, extends, long entity, signal) and writes.
void PROTO_WriteEntityUpdate(SizeBuffer* b, EntityUpdate* u);
// Reads an update whose first byte (top bit set) was already read as `first`.
void PROTO_ReadEntityUpdate(int first, EntityUpdate* u);
int PROTO_EntityUpdateSize(uint32_t bits, bool extended = false);  // bytes of an update with these bits (marker bits completed)

struct ClientDataBlock {
    int bits;          // CD_ bits as written or read
    int view_height, ideal_pitch;
    int punch[3], velocity[3];   // wire values (velocity already / 16)
    int items, weapon_frame, armor, weapon, health, current_ammo;
    int ammo[4];
    int active_weapon;
};
void PROTO_WriteClientData(SizeBuffer* b, const ClientDataBlock* c);  // svc_clientdata and the block
void PROTO_ReadClientData(ClientDataBlock* c);                         // after the code byte

struct SoundMessage {
    int mask;          // 1 volume present, 2 attenuation present
    int volume;        // 0..255 (255 when absent)
    float attenuation; // (1 when absent)
    int entity, channel, sound;
    float origin[3];
};
constexpr int SND_LONGENTITY = 8;  // protocol 16: the entity as a short, then the channel byte
void PROTO_WriteSound(SizeBuffer* b, const SoundMessage* s);  // mask decided from volume and attenuation
void PROTO_ReadSound(SoundMessage* s);

constexpr int PROTO_MAX_PRECACHE = 256;
constexpr int PROTO_NAME_SIZE = 64;
struct ServerInfo {
    int protocol, maxclients, game_type;
    char title[PROTO_TEXT_SIZE];
    int num_models, num_sounds;  // names read, index 1 up (an empty name ends each list)
    char models[PROTO_MAX_PRECACHE][PROTO_NAME_SIZE];
    char sounds[PROTO_MAX_PRECACHE][PROTO_NAME_SIZE];
};
// The writer takes the lists from index 1 up to the first null or empty name.
void PROTO_WriteServerInfo(SizeBuffer* b, int maxclients, int game_type, const char* title,
                           const char* const* models, const char* const* sounds, int max_names);
// False for a list longer than 255 names (the rest is consumed) or a bad read.
bool PROTO_ReadServerInfo(ServerInfo* s);

struct MoveCommand {
    float time;                 // server time of the last block the client had
    float angles[3];
    int forward, side, up;      // shorts on the wire
    int buttons, impulse;
};
// Angles travel as three floats when `float_angles`, else as three angle bytes.
void PROTO_WriteMove(SizeBuffer* b, const MoveCommand* m, bool float_angles);
void PROTO_ReadMove(MoveCommand* m, bool float_angles);  // after the code byte

// One server message read from net_received, for readers that want all of it.
struct ServerMessage {
    int code;            // svc number, or 128 | first byte for an entity update
    int te_type;         // svc_temp_entity: the type
    ProtoFields fields;  // table-described payloads (and temporary entities)
    EntityUpdate update;
    ClientDataBlock client_data;
    SoundMessage sound;
};
// 1: one message read; 0: the block ended cleanly; -1: a bad read or an
// illegible number. `info` receives svc_serverinfo (may be null: then skipped).
int PROTO_ReadServerMessage(ServerMessage* m, ServerInfo* info);
