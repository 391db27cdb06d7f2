// The game-program VM: the program image and its checked loader, the entity
// store (allocation, map entity text, value texts, saved-game writers), the
// interpreter and the numbered builtin table that the server fills.
#pragma once

#include "common/common.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ============================================================================
// Program image records (host order once loaded)
// ============================================================================

enum EvalType : uint16_t {
    ev_void = 0,
    ev_string = 1,
    ev_float = 2,
    ev_vector = 3,
    ev_entity = 4,
    ev_field = 5,
    ev_function = 6,
    ev_pointer = 7,
};
constexpr uint16_t DEF_SAVEGLOBAL = 0x8000;

struct ProgramHeader {
    int32_t version;         // stored, never checked
    int32_t crc;             // layout identifier: PROG_CRC_STANDARD or PROG_CRC_ENHANCED
    int32_t ofs_statements;  // byte offsets and counts of the tables
    int32_t num_statements;
    int32_t ofs_globaldefs;
    int32_t num_globaldefs;
    int32_t ofs_fielddefs;
    int32_t num_fielddefs;
    int32_t ofs_functions;
    int32_t num_functions;
    int32_t ofs_strings;
    int32_t num_strings;     // bytes of the string block
    int32_t ofs_globals;
    int32_t num_globals;     // 32-bit words
    int32_t entity_fields;   // field words per entity
};
static_assert(sizeof(ProgramHeader) == 60);

constexpr int PROG_CRC_STANDARD = 5927;
constexpr int PROG_CRC_ENHANCED = 65093;

struct Definition {
    uint16_t type;  // EvalType, bit 15 DEF_SAVEGLOBAL
    uint16_t ofs;   // global word or field word
    int32_t name;   // string offset
};

struct FunctionRecord {
    int32_t first_statement;  // statement index; -n is builtin n
    int32_t parm_start;       // first global word of the local area
    int32_t locals;           // local words, parameters included
    int32_t profile;          // statements executed here (for the `profile` command)
    int32_t name;             // string offsets
    int32_t file;
    int32_t num_parms;
    uint8_t parm_size[8];     // words of each parameter (1 or 3)
};
static_assert(sizeof(FunctionRecord) == 36);

// ============================================================================
// Limits and calling convention
// ============================================================================

// The entity store holds pr_max_edicts records: DEFAULT_EDICTS unless "-edicts N"
// asks for another size, MIN_EDICTS to MAX_EDICTS. Tables indexed by entity
// number are sized MAX_EDICTS; an entity number always fits 16 bits.
constexpr int MAX_EDICTS = 32768;
constexpr int MIN_EDICTS = 512;
constexpr int DEFAULT_EDICTS = 4096;
constexpr int MAX_ENT_LEAFS = 64;
constexpr int PR_MAX_PARMS = 8;
constexpr int PR_MAX_STACK_DEPTH = 32;     // frames; at most 31 program functions active
constexpr int PR_LOCALS_STACK_SIZE = 2048; // words of saved caller locals
constexpr int PR_RUNAWAY_LIMIT = 100000;   // statements per PR_ExecuteProgram
constexpr int PR_TOTAL_LIMIT = 40 * PR_RUNAWAY_LIMIT;  // per engine entry, runs nested through builtins included
constexpr int PR_NUM_BUILTINS = 120;
constexpr int PR_MIN_FIELD_WORDS = 112;    // every record has room for the enhanced slots
constexpr int PR_LEVEL_STRING_SPACE = 256 * 1024;  // bytes for strings copied from entity text
constexpr int PR_MAX_ENGINE_STRINGS = 1024;        // engine texts handed to the program

constexpr int OFS_NULL = 0;
constexpr int OFS_RETURN = 1;
constexpr int OFS_PARM0 = 4;
constexpr int OFS_PARM1 = 7;
constexpr int OFS_PARM2 = 10;
constexpr int OFS_PARM3 = 13;
constexpr int OFS_PARM4 = 16;
constexpr int OFS_PARM5 = 19;
constexpr int OFS_PARM6 = 22;
constexpr int OFS_PARM7 = 25;

// ============================================================================
// System layout: globals and fields at fixed slots (from system_slots.def)
// ============================================================================

#define PR_CTYPE_FLOAT float
#define PR_CTYPE_VECTOR vec3_t
#define PR_CTYPE_STRING int32_t
#define PR_CTYPE_ENTITY int32_t
#define PR_CTYPE_FUNC int32_t

// Word slots by name: PR_GLOBAL_self == 28, PR_FIELD_origin == 10, ...
enum PrGlobalSlot {
#define PR_SYS_GLOBAL(slot, type, name) PR_GLOBAL_##name = slot,
#include "vm/system_slots.def"
};
enum PrFieldSlot {
#define PR_SYS_FIELD(slot, type, name) PR_FIELD_##name = slot,
#define PR_SYS_FIELD_ENH(slot, type, name) PR_FIELD_##name = slot,
#include "vm/system_slots.def"
};

// The system globals as laid out in the global words.
struct SystemGlobals {
    int32_t reserved[28];  // null word, return value, parameters
#define PR_SYS_GLOBAL(slot, type, name) PR_CTYPE_##type name;
#include "vm/system_slots.def"
};

// The system fields at the start of every entity's field words. The enhanced
// slots exist in every record (records have at least PR_MIN_FIELD_WORDS words);
// for a standard-layout program they are whatever the program put there.
struct EntityFields {
#define PR_SYS_FIELD(slot, type, name) PR_CTYPE_##type name;
#define PR_SYS_FIELD_ENH(slot, type, name) PR_CTYPE_##type name;
#include "vm/system_slots.def"
};
static_assert(sizeof(EntityFields) == 4 * PR_MIN_FIELD_WORDS);

// Every name sits at its slot (the table lists the slots in order, no gaps).
#define PR_SYS_GLOBAL(slot, type, name) static_assert(offsetof(SystemGlobals, name) == 4 * (slot), #name);
#include "vm/system_slots.def"
#define PR_SYS_FIELD(slot, type, name) static_assert(offsetof(EntityFields, name) == 4 * (slot), #name);
#define PR_SYS_FIELD_ENH(slot, type, name) static_assert(offsetof(EntityFields, name) == 4 * (slot), #name);
#include "vm/system_slots.def"

// ============================================================================
// Entities
// ============================================================================

struct EdictLink {
    EdictLink* prev;
    EdictLink* next;
};

// Engine header of one entity. The program's field words live in a separate
// array, `v` points at this entity's words; entity references are
// number * pr_edict_size and pointers are byte offsets into that array, so a
// pointer the program stores through can only ever reach field words.
struct Edict {
    bool free;                        // not in use
    EdictLink area;                   // membership in one list of the world's area tree
    int num_leafs;                    // entries in leafnums
    int16_t leafnums[MAX_ENT_LEAFS];  // world leaves touched, each as leaf index - 1
    EntityBaseline baseline;          // state last sent to clients as the baseline
    float free_time;                  // server time when freed
    EntityFields* v;                  // the program's field words
};

// Flag bits of `flags` that the engine tests or sets.
enum EntityFlags {
    FL_FLY = 1,
    FL_SWIM = 2,
    FL_CLIENT = 8,
    FL_INWATER = 16,
    FL_MONSTER = 32,
    FL_GODMODE = 64,
    FL_NOTARGET = 128,
    FL_ITEM = 256,
    FL_ONGROUND = 512,
    FL_PARTIALGROUND = 1024,
    FL_WATERJUMP = 2048,
};

// ============================================================================
// Loaded program state
// ============================================================================

// One statement as the interpreter runs it: operands are global word indexes,
// except that branch operands hold the absolute target statement.
struct VmStatement {
    uint16_t op;      // as run: an opcode outside the table becomes one that reports it
    uint16_t raw_op;  // as stored in the file
    int32_t a, b, c;
};

extern ProgramHeader pr_header;         // the loaded header (host order)
extern FunctionRecord* pr_functions;    // pr_header.num_functions records
extern Definition* pr_globaldefs;
extern Definition* pr_fielddefs;
extern VmStatement* pr_statements;      // num_statements + 1: a final DONE stops a run-off
extern float* pr_globals;               // num_globals words (also read as int32_t)
extern SystemGlobals* pr_global_struct; // the same words by name
extern bool program_is_standard;        // header crc was 5927
extern uint16_t pr_crc;                 // CRC-16 of the whole file
extern int pr_edict_size;               // bytes of field words per entity (the reference stride)
extern int pr_field_words;              // words of each record's field area (>= entity_fields)

extern int pr_max_edicts;               // records of the entity store (-edicts N)
extern Edict* pr_edicts;                // pr_max_edicts records, allocated per level
extern int pr_num_edicts;               // records in use (world and player slots included)

// True while a level loads (spawn functions run): the program may then take
// the address of the world's fields. ED_LoadFromFile sets it for its duration;
// the server sets it around the rest of level loading.
extern bool pr_level_loading;

// Extra fields looked up by name after loading: word index, or -1 when absent.
struct ExtraFields {
    int alpha, renderamt, scale, glow_size, glow_red, glow_green, glow_blue, items2, gravity, gravityorg;
    int autoanimagic, autoanimagic_lowframe, nodrawtoclient, drawonlytoclient, targetname;
    int ammo_shells1, ammo_nails1, ammo_lava_nails, ammo_rockets1, ammo_multi_rockets, ammo_cells1, ammo_plasma;
};
extern ExtraFields pr_extra;

// ============================================================================
// Hooks into the server
// ============================================================================

// What the entity store needs from the running server. The server installs
// them with PR_SetServerHooks; an entry it leaves null (and every entry before
// it installs them, or after PR_SetServerHooks(nullptr)) answers as if there were
// no server: no unlinking, no static-entity messages, server time 0, skill 0.
struct PR_ServerHooks {
    void (*unlink_edict)(Edict* e);  // ED_Release: take the entity out of the world's area tree
    // Appends a static-entity message for `e` drawn with `model` to the signon
    // buffer: message 20, or 45 with the alpha byte when alpha >= 0.
    void (*write_static_entity)(Edict* e, const char* model, int alpha);
    double (*server_time)();         // the server clock (starts at 1.0 at level spawn)
    int (*skill)();                  // the level's skill, for spawn-flag inhibition
};
void PR_SetServerHooks(const PR_ServerHooks* hooks);

// ============================================================================
// Loading and the entity store
// ============================================================================

void PR_Init();         // commands and variables; once at start-up
void PR_LoadProgs();    // loads `mod_progs` (or progs.dat) into level memory; fatal on a bad image
// Loads an image already in memory (copied into level memory). `name` is used
// in messages. Every offset, count and index is checked; a bad image is fatal.
void PR_LoadProgsFromMemory(const uint8_t* data, int size, const char* name);
// Takes the line table of the program just loaded (PR_LoadProgs reads the
// `.lno` file beside the image): statement runs with their source file and
// line. A table made for another image (its checksum, size or statement count
// differ) or a malformed one is refused with a message and the reports name no
// lines; every count, offset and index is checked before use.
bool PR_LoadLineTable(const uint8_t* data, int size, const char* name);
// The source file and line of statement `index`, when the line table has them.
bool PR_StatementLine(int index, const char** file, int* line);
// The same as "file.vr:LINE" (one of two rotating buffers), or null.
const char* PR_StatementPlace(int index);

// Allocates the entity array on the hunk ("edicts") for a new level: every
// record cleared, the world and the player slots in use.
void ED_AllocEntityArray();

// A free record, else a new one; with every record in use, the level ends
// ("ED_Alloc: no free edicts", Host_LevelError) and the program goes on.
Edict* ED_Alloc();
void ED_Release(Edict* e);
void ED_ClearEdict(Edict* e);
Edict* EDICT_NUM(int n);        // Host_Error("EDICT_NUM: bad number %i") outside 0..pr_max_edicts-1
int NUM_FOR_EDICT(const Edict* e);  // fatal "NUM_FOR_EDICT: bad pointer" outside the records in use
inline int EDICT_TO_PROG(const Edict* e) { return static_cast<int>(e - pr_edicts) * pr_edict_size; }
inline Edict* PROG_TO_EDICT(int ref) { return pr_edicts + ref / pr_edict_size; }  // unchecked
Edict* PR_EntityFromRef(int ref);   // checked: a program error for a reference outside the array
inline int32_t* ED_FieldWords(Edict* e) { return reinterpret_cast<int32_t*>(e->v); }

Definition* ED_FieldByName(const char* name);
Definition* ED_GlobalByName(const char* name);
FunctionRecord* ED_FunctionByName(const char* name);
int ED_FunctionIndex(const FunctionRecord* f);
Definition* ED_FieldAtOffset(int ofs);
Definition* ED_GlobalAtOffset(int ofs);

bool ED_ParseValue(int32_t* base, const Definition* def, const char* text);
// Both read the text after a block's "{" up to its "}" and return the position
// after it. With `skip_bad_values` (saved games) a value that cannot be read (an
// unknown function or field name, an entity number out of range) is skipped
// with its message; without it (maps) it abandons the level.
const char* ED_ParseEdict(const char* text, Edict* e, bool skip_bad_values = false);
const char* ED_ParseGlobals(const char* text, bool skip_bad_values = false);
void ED_LoadFromFile(const char* text);
void ED_PrintEntity(Edict* e);
void ED_PrintNum(int n);
void ED_WriteEntity(FILE* f, Edict* e);
void ED_WriteGlobalState(FILE* f);
const char* PR_ValueText(int type, const int32_t* value);
const char* PR_SaveValueText(int type, const int32_t* value);
void SV_CleanupEntities();
int ED_CountEntities(int selector);  // the counts of `edictcount`: 0 used, 1 active, 2 model, 3 solid, other step

// ============================================================================
// Strings
// ============================================================================

// The text of a string value: an offset into the string block (and the level
// strings after it), or an engine text handed over with PR_SetEngineString.
// Null for a value that is neither.
const char* PR_StringOrNull(int ofs);
// The same, as a program error for a bad value.
const char* PR_GetString(int ofs);
// A string value for engine-owned text. Texts inside the string area become
// their offset; others get an entry in a fixed table (reused when the same
// pointer comes again). `persistent` entries (zone texts) survive a program
// reload; the others are forgotten at the next load.
int PR_SetEngineString(const char* text, bool persistent = false);
void PR_ForgetEngineString(const char* text);
// Copies entity text into level string space, turning "\n" into a newline.
int ED_NewString(const char* text);

// ============================================================================
// Interpreter
// ============================================================================

void PR_ExecuteProgram(int function_index);
[[noreturn]] void PR_ProgramError(const char* format, ...) VRENK_PRINTF(1, 2);
// The statement and call stack, then `message` as a Host_LevelError: the
// level ends and the program (a dedicated server too) goes on.
[[noreturn]] void PR_LevelError(const char* message);
void PR_StackTrace();
void PR_PrintStatement(const VmStatement* s);
void PR_SetTrace(bool on);
int PR_ArgCount();                   // arguments of the builtin being called
FunctionRecord* PR_CurrentFunction();
void PR_SetCurrentFunction(FunctionRecord* f);  // builtins that re-enter the program restore it
int PR_Depth();

// Integer part of a float, saturated (NaN gives 0), for bit tests and counts.
inline int PR_FloatToInt(float f) {
    if (!(f == f)) return 0;
    if (f >= 2147483520.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(f);
}

// ============================================================================
// Builtins
// ============================================================================

using BuiltinFn = void (*)();
extern BuiltinFn PR_BuiltinTable[PR_NUM_BUILTINS];
void PF_Unimplemented();                        // program error "unimplemented builtin"
void PR_SetBuiltin(int number, BuiltinFn fn);   // fatal outside 0..PR_NUM_BUILTINS-1
const char* PR_BuiltinName(int number);         // the table's name, or "unimplemented"

// Argument and result words of a builtin.
// Words that hold integers are read and written bytewise, so that code built
// with strict aliasing may mix them with the float view.
inline int32_t PR_GlobalInt(int ofs) { int32_t v; __builtin_memcpy(&v, &pr_globals[ofs], 4); return v; }
inline void PR_SetGlobalInt(int ofs, int32_t v) { __builtin_memcpy(&pr_globals[ofs], &v, 4); }
inline float PR_ParmFloat(int k) { return pr_globals[OFS_PARM0 + 3 * k]; }
inline float* PR_ParmVector(int k) { return &pr_globals[OFS_PARM0 + 3 * k]; }
inline int32_t PR_ParmInt(int k) { return PR_GlobalInt(OFS_PARM0 + 3 * k); }
inline const char* PR_ParmString(int k) { return PR_GetString(PR_ParmInt(k)); }
inline Edict* PR_ParmEntity(int k) { return PR_EntityFromRef(PR_ParmInt(k)); }
inline void PR_ReturnFloat(float f) { pr_globals[OFS_RETURN] = f; }
inline void PR_ReturnVector(const float* v) { Vec_Copy(v, &pr_globals[OFS_RETURN]); }
inline void PR_ReturnInt(int32_t v) { PR_SetGlobalInt(OFS_RETURN, v); }
inline void PR_ReturnEntity(const Edict* e) { PR_ReturnInt(EDICT_TO_PROG(e)); }
