// Program image loading: reads the game program, checks every offset, count
// and index in it before use, converts its tables into level memory and
// decodes the statements for the interpreter. Also owns the string values
// (string block, level strings, engine texts), the definition look-ups, the
// builtin table, the server hooks and the VM's commands and variables.
#include "vm/vm.h"

#include "vm/opcodes.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstring>

// ============================================================================
// State
// ============================================================================

ProgramHeader pr_header;
// These tables live in hunk memory allocated by PR_LoadProgsFromMemory. Each load assigns new
// ones, so a pointer into a table of the previous program must not be kept across a load.
FunctionRecord* pr_functions;
Definition* pr_globaldefs;
Definition* pr_fielddefs;
VmStatement* pr_statements;
// Names the same memory as pr_global_struct: one as numbered words, the other as named members. A
// write through either is seen by both.
float* pr_globals;
SystemGlobals* pr_global_struct;
bool program_is_standard;
// Checksum over the whole program image, used to match the line table to its build. It differs
// from pr_header.crc, a value stored in the header that selects the kind of program.
uint16_t pr_crc;
// Bytes of one entity's fields, kept at 4 * pr_field_words.
int pr_edict_size;
int pr_field_words;
// Word offsets of optional entity fields, -1 where the loaded program does not define the field.
// Test for -1 before using one as an index.
ExtraFields pr_extra;
// Entries start out null. PR_Init fills the gaps with PF_Unimplemented, so after it has run no
// entry is null.
BuiltinFn PR_BuiltinTable[PR_NUM_BUILTINS];

namespace {


struct BuiltinName {
    int number;
    const char* name;
};
const BuiltinName kBuiltinNames[] = {
#define PR_BUILTIN(num, name, signature, meaning) {num, #name},
#include "vm/builtins.def"
#undef PR_BUILTIN
};

// One slot of engine-owned text. Only the pointer is held, so the text must stay in place for as
// long as programs may use its value. A persistent slot survives a program load; the others are
// emptied by it.
struct EngineString {
    const char* text;
    bool persistent;
};

// A string value is an int. From 0 up to used it is a byte offset from base; a negative value k
// names slot -1 - k of engine, so -1 is slot 0 and -3 is slot 2. The buffer gets its full capacity
// at load and never moves, so offsets and pointers into it hold until the next load.
struct StringState {
    char* base;        // string block, then level strings
    int block_size;    // bytes of the program's string block
    int used;          // bytes in use (block and level strings)
    int capacity;      // bytes allocated
    EngineString engine[PR_MAX_ENGINE_STRINGS];
};
StringState strings;

// The line table of the loaded program (game.lno beside game.dat): runs of
// statements that share a source file and line, in statement order. Read
// only when a report is made.
struct LineRun {
    int32_t first_statement;
    int32_t file;
    int32_t line;
};
// Reset by each program load. PR_LoadLineTable fills it only once the entire table has passed its
// checks, so runs is either null or fully usable.
struct LineState {
    LineRun* runs;        // null: no table for this program
    int num_runs;
    const char** files;   // names, in level memory
    int num_files;
    int image_size;       // bytes of the loaded image, which the table must name
};
LineState lines;
constexpr int kLineTableVersion = 1;
constexpr int kLineHeaderBytes = 32;

// Without a server: no unlinking, no static-entity messages, server time 0, skill 0.
constexpr PR_ServerHooks no_server_hooks = {
    .unlink_edict = [](Edict*) {},
    .write_static_entity = [](Edict*, const char*, int) {},
    .server_time = [] { return 0.0; },
    .skill = [] { return 0; },
};
// No member is ever null: PR_SetServerHooks starts from the defaults and replaces only what it is
// given. That is why the ED_Hook functions call through without a test.
PR_ServerHooks hooks = no_server_hooks;

Cvar pr_cvars[] = {
    {"nomonsters", "0"}, {"gamecfg", "0"}, {"scratch1", "0"}, {"scratch2", "0"}, {"scratch3", "0"},
    {"scratch4", "0"}, {"savedgamecfg", "0", 1}, {"saved1", "0", 1}, {"saved2", "0", 1},
    {"saved3", "0", 1}, {"saved4", "0", 1},
    // Read by game programs (through the variable builtin) before they ask for extensions.
    {"pr_checkextension", "1"},
};

// A null name is accepted and only affects messages, which then say progs.dat.
const char* ProgName(const char* name) { return name ? name : "progs.dat"; }

// Words taken by a value of this type. The save flag shares the type number and has to be masked
// off first, or a saved vector would count as one word instead of three.
int TypeWords(int type) { return (type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1; }

// The console font's bar: left end, 25 middle pieces, right end.
void PrintBar() {
    char bar[28];
    bar[0] = 29;
    for (int i = 1; i <= 25; ++i) bar[i] = 30;
    bar[26] = 31;
    bar[27] = 0;
    Con_Print("%s", bar);
}

// Range check of a table against the file, in 64 bits so nothing wraps.
void CheckTable(const char* file, const char* what, int32_t ofs, int32_t count, int record, int size) {
    // The end may equal the file size: 10 records of 8 bytes at offset 100 fit a file of 180 bytes
    // but not one of 179. In 32 bits, 600000000 records of 8 bytes would wrap to about 505 million
    // and could pass in a large file.
    if (ofs < 0 || count < 0 || static_cast<int64_t>(ofs) + static_cast<int64_t>(count) * record > size)
        Sys_FatalError("PR_LoadProgs: %s: %s table (offset %i, %i entries) lies outside the file of %i bytes", file, what,
                       ofs, count, size);
}

// Covers the program's own block only, not level strings or engine texts, since names in the file
// can refer to nothing else.
bool StringOffsetOk(int32_t ofs) { return ofs >= 0 && ofs < strings.block_size; }

// Searches the field definitions by name, so it can run only after those and the string block are
// loaded. Doing it once per load spares later code a string search for each access.
void LookUpExtraFields() {
    auto find = [](const char* name) {
        Definition* d = ED_FieldByName(name);
        return d ? static_cast<int>(d->ofs) : -1;
    };
    pr_extra.alpha = find("alpha");
    pr_extra.renderamt = find("renderamt");
    pr_extra.scale = find("scale");
    pr_extra.glow_size = find("glow_size");
    pr_extra.glow_red = find("glow_red");
    pr_extra.glow_green = find("glow_green");
    pr_extra.glow_blue = find("glow_blue");
    pr_extra.items2 = find("items2");
    pr_extra.gravity = find("gravity");
    pr_extra.gravityorg = find("gravityorg");
    pr_extra.autoanimagic = find("autoanimagic");
    pr_extra.autoanimagic_lowframe = find("autoanimagic_lowframe");
    pr_extra.nodrawtoclient = find("nodrawtoclient");
    pr_extra.drawonlytoclient = find("drawonlytoclient");
    pr_extra.targetname = find("targetname");
    pr_extra.ammo_shells1 = find("ammo_shells1");
    pr_extra.ammo_nails1 = find("ammo_nails1");
    pr_extra.ammo_lava_nails = find("ammo_lava_nails");
    pr_extra.ammo_rockets1 = find("ammo_rockets1");
    pr_extra.ammo_multi_rockets = find("ammo_multi_rockets");
    pr_extra.ammo_cells1 = find("ammo_cells1");
    pr_extra.ammo_plasma = find("ammo_plasma");
}

}  // namespace

// ============================================================================
// Loading
// ============================================================================

void PR_LoadProgsFromMemory(const uint8_t* data, int size, const char* name) {
    // Order matters from here on: the header is read first, then every table's range is checked,
    // then strings and globals are set up, because the later checks of definitions, functions and
    // statements rely on them. Failures end in Sys_FatalError, as the state may already be half
    // replaced.
    const char* file = ProgName(name);
    if (!data || size < static_cast<int>(sizeof(ProgramHeader)))
        Sys_FatalError("PR_LoadProgs: %s is too small to hold a program header (%i bytes)", file, size);
    Con_DevPrint("Programs occupy %iK.\n", size / 1024);
    pr_crc = CRC16_Block(data, size);
    // Drops the previous program's line table, whose arrays were in level memory. The image size
    // is stored now because PR_LoadLineTable later compares it with the size named in the table.
    lines = {};
    lines.image_size = size;

    // The header is 15 little-endian 32-bit words. They are converted to native order before being
    // copied over the struct, so the struct's members must keep the file's order and size.
    int32_t h[15];
    for (int i = 0; i < 15; ++i) h[i] = LE_ReadLong(data + 4 * i);
    std::memcpy(&pr_header, h, sizeof h);

    Con_Print("\n\nprogs.dat ");
    PrintBar();
    Con_Print("\n\n");
    if (pr_header.crc == PROG_CRC_STANDARD) {
        program_is_standard = true;
        Con_Print("KavriVrenk or Standard Vrenk Compatible Mod. CRC is %i\n", pr_header.crc);
    } else if (pr_header.crc == PROG_CRC_ENHANCED) {
        program_is_standard = false;
        Con_Print("Enhanced Corvanta Mod found. CRC is %i.\n", pr_header.crc);
    } else {
        Sys_FatalError("progs.dat system vars not supported by engine.");
    }
    Con_Print("\n");
    PrintBar();
    Con_Print("\n\n");

    const ProgramHeader& H = pr_header;
    CheckTable(file, "statement", H.ofs_statements, H.num_statements, 8, size);
    CheckTable(file, "global definition", H.ofs_globaldefs, H.num_globaldefs, 8, size);
    CheckTable(file, "field definition", H.ofs_fielddefs, H.num_fielddefs, 8, size);
    CheckTable(file, "function", H.ofs_functions, H.num_functions, 36, size);
    CheckTable(file, "string", H.ofs_strings, H.num_strings, 1, size);
    CheckTable(file, "global", H.ofs_globals, H.num_globals, 4, size);
    // The lower bound matters because the start of the globals is viewed as SystemGlobals below.
    // The upper bound matches the 16-bit offsets in definitions, which can name words 0 to 65535.
    if (H.num_globals < 92 || H.num_globals > 65536)
        Sys_FatalError("PR_LoadProgs: %s has %i global words (needs 92 to 65536)", file, H.num_globals);
    if (H.entity_fields < 105 || H.entity_fields > 4096)
        Sys_FatalError("PR_LoadProgs: %s has %i entity field words (needs 105 to 4096)", file, H.entity_fields);
    if (H.num_functions < 1) Sys_FatalError("PR_LoadProgs: %s has no function table", file);
    if (H.num_statements < 1 || H.num_statements > (1 << 24))
        Sys_FatalError("PR_LoadProgs: %s has %i statements", file, H.num_statements);
    // With a zero as the last byte, a string starting anywhere in the block ends inside it, so
    // checking the start offset of a name is enough. With a zero as the first byte, string value 0
    // is the empty string, which PR_SetEngineString relies on for null.
    if (H.num_strings < 1 || data[H.ofs_strings] != 0 || data[H.ofs_strings + H.num_strings - 1] != 0)
        Sys_FatalError("PR_LoadProgs: %s: the string block must start with the empty string and end with a terminator",
                       file);

    // Strings: the block, then room for strings copied from entity text.
    strings.block_size = H.num_strings;
    strings.used = H.num_strings;
    // All the room ED_NewString will ever have is reserved here, since the buffer is not grown
    // later.
    strings.capacity = H.num_strings + PR_LEVEL_STRING_SPACE;
    strings.base = static_cast<char*>(Hunk_AllocName(strings.capacity, "progs"));
    std::memcpy(strings.base, data + H.ofs_strings, H.num_strings);
    // Texts registered for the previous level are forgotten and their slots become free.
    // Persistent ones keep their slot, and so their string value.
    for (EngineString& e : strings.engine)
        if (!e.persistent) e.text = nullptr;

    // Globals.
    pr_globals = static_cast<float*>(Hunk_AllocName(4 * H.num_globals, "progs"));
    std::memcpy(pr_globals, data + H.ofs_globals, 4 * static_cast<size_t>(H.num_globals));
    pr_global_struct = reinterpret_cast<SystemGlobals*>(pr_globals);

    // Definitions.
    auto load_defs = [&](int32_t ofs, int32_t count, const char* what, int limit) {
        // The extra record keeps the allocation from being empty when the program has no
        // definitions of this kind.
        Definition* defs = static_cast<Definition*>(Hunk_AllocName(static_cast<int>(sizeof(Definition)) * (count + 1), "progs"));
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = data + ofs + 8 * i;
            Definition& d = defs[i];
            d.type = static_cast<uint16_t>(LE_ReadShort(p));
            d.ofs = static_cast<uint16_t>(LE_ReadShort(p + 2));
            d.name = LE_ReadLong(p + 4);
            // Must come before the other checks, whose message prints the name, and before the
            // look-ups by name, which compare it without a test of their own.
            if (!StringOffsetOk(d.name))
                Sys_FatalError("PR_LoadProgs: %s: %s %i has a name outside the string block", file, what, i);
            if ((d.type & ~DEF_SAVEGLOBAL) > ev_pointer)
                Sys_FatalError("PR_LoadProgs: %s: %s %i has the unknown type %i", file, what, i, d.type & ~DEF_SAVEGLOBAL);
            // The whole value has to fit, not just its first word: with a limit of 105, a vector
            // at offset 102 passes and one at 103 is refused.
            if (d.ofs + TypeWords(d.type) > limit)
                Sys_FatalError("PR_LoadProgs: %s: %s %i (%s) lies outside its area", file, what, i, strings.base + d.name);
        }
        return defs;
    };
    pr_globaldefs = load_defs(H.ofs_globaldefs, H.num_globaldefs, "global definition", H.num_globals);
    pr_fielddefs = load_defs(H.ofs_fielddefs, H.num_fielddefs, "field definition", H.entity_fields);
    // The save flag is accepted on globals only. Refusing it here lets code compare a field's type
    // directly without masking.
    for (int i = 0; i < H.num_fielddefs; ++i)
        if (pr_fielddefs[i].type & DEF_SAVEGLOBAL) Sys_FatalError("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");

    // Functions.
    pr_functions = static_cast<FunctionRecord*>(Hunk_AllocName(static_cast<int>(sizeof(FunctionRecord)) * H.num_functions, "progs"));
    for (int i = 0; i < H.num_functions; ++i) {
        const uint8_t* p = data + H.ofs_functions + 36 * i;
        FunctionRecord& f = pr_functions[i];
        f.first_statement = LE_ReadLong(p);
        f.parm_start = LE_ReadLong(p + 4);
        f.locals = LE_ReadLong(p + 8);
        std::memcpy(&f.profile, p + 12, 4);
        f.name = LE_ReadLong(p + 16);
        f.file = LE_ReadLong(p + 20);
        f.num_parms = LE_ReadLong(p + 24);
        std::memcpy(f.parm_size, p + 28, 8);
        if (!StringOffsetOk(f.name) || !StringOffsetOk(f.file))
            Sys_FatalError("PR_LoadProgs: %s: function %i has a name outside the string block", file, i);
        const char* fname = strings.base + f.name;
        if (f.num_parms < 0 || f.num_parms > PR_MAX_PARMS)
            Sys_FatalError("PR_LoadProgs: %s: function %i (%s) has %i parameters", file, i, fname, f.num_parms);
        // A negative first statement marks a builtin: -7 stands for builtin 7. It has no
        // statements or locals in the program, so the checks below do not apply to it.
        if (f.first_statement < 0) {
            if (f.first_statement < -1000000)
                Sys_FatalError("PR_LoadProgs: %s: function %i (%s) names builtin %lld", file, i, fname,
                               -static_cast<long long>(f.first_statement));
            continue;
        }
        if (i == 0) continue;  // record 0 is never entered
        if (f.first_statement >= H.num_statements)
            Sys_FatalError("PR_LoadProgs: %s: function %i (%s) starts outside the statements", file, i, fname);
        // The function's locals are a range of the globals themselves, from parm_start on, so the
        // range has to end within them. The sum is made in 64 bits because both numbers come from
        // the file.
        if (f.parm_start < 0 || f.locals < 0 || static_cast<int64_t>(f.parm_start) + f.locals > H.num_globals)
            Sys_FatalError("PR_LoadProgs: %s: function %i (%s) has its locals outside the globals", file, i, fname);
        // Parameters occupy the first words of the locals, one word each or three for a vector.
        // Two scalars and a vector need 5 words, so a function with 4 words of locals is refused.
        int words = 0;
        for (int k = 0; k < f.num_parms; ++k) {
            if (f.parm_size[k] != 1 && f.parm_size[k] != 3)
                Sys_FatalError("PR_LoadProgs: %s: function %i (%s) parameter %i has size %i", file, i, fname, k, f.parm_size[k]);
            words += f.parm_size[k];
        }
        if (words > f.locals)
            Sys_FatalError("PR_LoadProgs: %s: function %i (%s) has parameters larger than its locals", file, i, fname);
    }

    // Statements, decoded: operands checked against the globals, branches
    // turned into absolute targets. A final DONE ends a run off the end.
    pr_statements = static_cast<VmStatement*>(Hunk_AllocName(static_cast<int>(sizeof(VmStatement)) * (H.num_statements + 1), "progs"));
    for (int i = 0; i < H.num_statements; ++i) {
        const uint8_t* p = data + H.ofs_statements + 8 * i;
        VmStatement& s = pr_statements[i];
        s.op = static_cast<uint16_t>(LE_ReadShort(p));
        // Keeps the number found in the file, since op is overwritten below when it lies outside
        // the table.
        s.raw_op = s.op;
        int16_t ops[3] = {LE_ReadShort(p + 2), LE_ReadShort(p + 4), LE_ReadShort(p + 6)};
        s.a = ops[0];
        s.b = ops[1];
        s.c = ops[2];
        if (s.op >= VM_NUM_OPCODES) {
            // A bad opcode does not stop the load, because the statement may never be reached. Its
            // operands stay unchecked, as there is no row to say what they mean.
            s.op = VM_NUM_OPCODES;  // reported if it is ever executed ("Bad opcode")
            continue;
        }
        const VmOperand kinds[3] = {vm_opcodes[s.op].a, vm_opcodes[s.op].b, vm_opcodes[s.op].c};
        int32_t* fields[3] = {&s.a, &s.b, &s.c};
        // The opcode's row decides how each operand is checked, so the interpreter can rely on
        // ranges settled here. A wrong operand kind in vm/opcodes.def would therefore let a bad
        // index through or refuse a good program.
        for (int k = 0; k < 3; ++k) {
            int32_t v = *fields[k];
            bool ok = true;
            // Unused operands are cleared, so whatever the file held there never reaches the
            // interpreter.
            if (kinds[k] == VmOperand::NONE) *fields[k] = 0;
            else if (kinds[k] == VmOperand::G1) ok = v >= 0 && v < H.num_globals;
            else if (kinds[k] == VmOperand::G3) ok = v >= 0 && v + 3 <= H.num_globals;
            else if (kinds[k] == VmOperand::JUMP) {
                *fields[k] = i + v;
                ok = i + v >= 0 && i + v < H.num_statements;
            }
            if (!ok)
                Sys_FatalError("PR_LoadProgs: %s: statement %i (%s) operand %c = %i is out of range", file, i,
                               vm_opcodes[s.op].name, "abc"[k], v);
        }
    }
    pr_statements[H.num_statements] = {0, 0, 0, 0, 0};

    // Raised to the minimum for programs that declare fewer words. Definitions were still checked
    // against the program's own count, so no field of the program lies in the added words.
    pr_field_words = H.entity_fields > PR_MIN_FIELD_WORDS ? H.entity_fields : PR_MIN_FIELD_WORDS;
    pr_edict_size = 4 * pr_field_words;
    // The entity store was laid out for the previous program's field count. Clearing the pointer
    // and count leaves no entities until a new store is set up, which the edicts and edictcount
    // commands test for.
    pr_edicts = nullptr;
    pr_num_edicts = 0;
    // Last, because it needs the definitions and strings just loaded.
    LookUpExtraFields();
}

// Picks the program file, mod_progs first, then game.dat if that is empty, then progs.dat if the
// choice cannot be loaded. It then loads the program and offers it a line table of the same base
// name. Only a missing program is fatal; a missing or refused line table just leaves reports
// without lines.
void PR_LoadProgs() {
    const char* name = Cvar_GetText("mod_progs");
    if (!name || !*name) name = "game.dat";
    uint8_t* data = FS_LoadToTemp(name);
    if (!data) {
        Con_Print("%s not found, searching progs.dat\n", name);
        name = "progs.dat";
        data = FS_LoadToTemp(name);
        if (!data) Sys_FatalError("PR_LoadProgs: couldn't load progs.dat");
    }
    // Everything needed from the temporary buffer is copied by this call, so loading the line
    // table into temporary memory afterwards does no harm. fs_filesize has to be read before that
    // second load.
    PR_LoadProgsFromMemory(data, fs_filesize, name);

    // The line table beside it, when there is one: game.dat gives game.lno.
    char lno[256];
    // Four bytes are held back for the ".lno" appended below.
    Str_CopyBounded(lno, name, static_cast<int>(sizeof lno) - 4);
    char* dot = std::strrchr(lno, '.');
    // A dot counts as an extension only if no slash follows it: in "mod.v2/game" the dot belongs
    // to the directory and the name becomes "mod.v2/game.lno".
    if (dot && !std::strchr(dot, '/')) *dot = 0;
    std::strcat(lno, ".lno");
    uint8_t* table = FS_LoadToTemp(lno);
    if (table) PR_LoadLineTable(table, fs_filesize, lno);
}

// Must follow the load of the program it describes. The table is checked completely before
// anything is allocated, and a refusal returns false with the table left empty, after one line on
// the console. The caller's buffer is not needed afterwards.
bool PR_LoadLineTable(const uint8_t* data, int size, const char* name) {
    lines.runs = nullptr;
    lines.num_runs = lines.num_files = 0;
    auto refuse = [&](const char* why) {
        Con_Print("%s: %s; reports name no lines\n", name, why);
        return false;
    };
    if (!pr_statements) return refuse("no program is loaded");
    if (!data || size < kLineHeaderBytes || std::memcmp(data, "VLNO", 4) != 0) return refuse("not a line table");
    int32_t h[7];
    for (int i = 0; i < 7; ++i) h[i] = LE_ReadLong(data + 4 + 4 * i);
    const int32_t version = h[0], crc = h[1], image_size = h[2], num_statements = h[3], num_files = h[4],
                  num_runs = h[5], names_size = h[6];
    if (version != kLineTableVersion) return refuse("a line table of another version");
    // All three must match, since a table from another build would give believable but wrong line
    // numbers.
    if (crc != pr_crc || image_size != lines.image_size || num_statements != pr_header.num_statements)
        return refuse("the line table is of another build of the program");
    // The size must come out exactly: 2 files, 3 runs and 20 bytes of names make 32 + 8 + 36 + 20
    // = 96 bytes. The sum is made in 64 bits, and the limits on the counts keep the 32-bit pointer
    // arithmetic below from overflowing.
    if (num_files < 0 || num_runs < 0 || names_size < 1 || num_files > 65536 || num_runs > num_statements ||
        kLineHeaderBytes + 4 * static_cast<int64_t>(num_files) + 12 * static_cast<int64_t>(num_runs) + names_size != size)
        return refuse("the line table's counts do not match its size");
    const uint8_t* file_ofs = data + kLineHeaderBytes;
    const uint8_t* run_data = file_ofs + 4 * num_files;
    const char* names = reinterpret_cast<const char*>(run_data + 12 * num_runs);
    // Together with the check of each name's offset, this makes every file name end inside the
    // block.
    if (names[names_size - 1] != 0) return refuse("the line table's names are not terminated");
    for (int i = 0; i < num_files; ++i) {
        int32_t ofs = LE_ReadLong(file_ofs + 4 * i);
        if (ofs < 0 || ofs >= names_size) return refuse("a file name lies outside the line table");
    }
    int32_t last = 0;
    for (int i = 0; i < num_runs; ++i) {
        const uint8_t* r = run_data + 12 * i;
        int32_t first = LE_ReadLong(r), file = LE_ReadLong(r + 4), line = LE_ReadLong(r + 8);
        // Starts must strictly increase, as PR_StatementLine finds runs by binary search. Two runs
        // with the same start are refused too; the first run has nothing to be compared with.
        if (first <= last && i > 0) return refuse("the line table's statements are out of order");
        if (first < 0 || first >= num_statements || file < 0 || file >= num_files || line < 0)
            return refuse("a run of the line table lies outside the program");
        last = first;
    }

    // Valid: copied into level memory beside the program.
    char* name_block = static_cast<char*>(Hunk_AllocName(names_size, "progs"));
    std::memcpy(name_block, names, static_cast<size_t>(names_size));
    lines.files = static_cast<const char**>(Hunk_AllocName(static_cast<int>(sizeof(char*)) * (num_files + 1), "progs"));
    // Offsets in the file become pointers into the copied names, not into the caller's buffer.
    for (int i = 0; i < num_files; ++i) lines.files[i] = name_block + LE_ReadLong(file_ofs + 4 * i);
    lines.runs = static_cast<LineRun*>(Hunk_AllocName(static_cast<int>(sizeof(LineRun)) * (num_runs + 1), "progs"));
    for (int i = 0; i < num_runs; ++i) {
        const uint8_t* r = run_data + 12 * i;
        lines.runs[i] = {LE_ReadLong(r), LE_ReadLong(r + 4), LE_ReadLong(r + 8)};
    }
    lines.num_runs = num_runs;
    lines.num_files = num_files;
    Con_DevPrint("%s: %i line runs over %i files\n", name, num_runs, num_files);
    return true;
}

bool PR_StatementLine(int index, const char** file, int* line) {
    if (!lines.runs || lines.num_runs == 0 || index < lines.runs[0].first_statement) return false;
    // The last run starting at or before the statement.
    int lo = 0, hi = lines.num_runs - 1;
    while (lo < hi) {
        // Rounding up is what makes the loop end: with lo 0 and hi 1, mid is 1, so either branch
        // shrinks the range. For runs starting at 0, 10 and 25, statement 12 tries run 1 (lo
        // becomes 1), then run 2 (hi becomes 1), and settles on run 1.
        int mid = (lo + hi + 1) / 2;
        if (lines.runs[mid].first_statement <= index) lo = mid;
        else hi = mid - 1;
    }
    const LineRun& r = lines.runs[lo];
    if (r.line <= 0 || index >= pr_header.num_statements) return false;
    *file = lines.files[r.file];
    *line = r.line;
    return true;
}

const char* PR_StatementPlace(int index) {
    // Two buffers used in turn, so a caller can hold two results at once, for example in a single
    // message. A third call overwrites the first result.
    static char text[2][288];
    static int which;
    const char* file;
    int line;
    if (!PR_StatementLine(index, &file, &line)) return nullptr;
    char* out = text[which ^= 1];
    std::snprintf(out, sizeof text[0], "%s:%i", file, line);
    return out;
}

// ============================================================================
// Strings
// ============================================================================

const char* PR_StringOrNull(int ofs) {
    // The limit is used, not capacity, so the reserved but unwritten part of the buffer cannot be
    // named.
    if (ofs >= 0) return ofs < strings.used ? strings.base + ofs : nullptr;
    int k = -1 - ofs;
    if (k >= PR_MAX_ENGINE_STRINGS) return nullptr;
    // Null for a slot that was never filled or has been emptied, so a stale value for a forgotten
    // text also yields null here and an error in PR_GetString.
    return strings.engine[k].text;
}

const char* PR_GetString(int ofs) {
    const char* s = PR_StringOrNull(ofs);
    if (!s) PR_ProgramError("bad string value %i", ofs);
    return s;
}

// Turns an engine pointer into a string value. Slots are matched by address, not by content: the
// same buffer gets the same value each time and its current text is what programs read, while
// equal texts at two addresses take two slots.
int PR_SetEngineString(const char* text, bool persistent) {
    if (!text) return 0;
    // Text already in the string buffer gets its plain offset and uses no slot.
    if (strings.base && text >= strings.base && text < strings.base + strings.used)
        return static_cast<int>(text - strings.base);
    int empty = -1;
    for (int i = 0; i < PR_MAX_ENGINE_STRINGS; ++i) {
        if (strings.engine[i].text == text) return -1 - i;
        // The search goes on after the first free slot, since the same pointer may be registered
        // further along and must not get a second value.
        if (!strings.engine[i].text && empty < 0) empty = i;
    }
    if (empty < 0) Host_Error("PR_SetEngineString: more than %i engine texts", PR_MAX_ENGINE_STRINGS);
    strings.engine[empty] = {text, persistent};
    return -1 - empty;
}

// For use before the text's memory goes away. Persistent slots are emptied as well, and the freed
// slot may be given to another text later.
void PR_ForgetEngineString(const char* text) {
    for (EngineString& e : strings.engine)
        if (e.text == text) e = {nullptr, false};
}

// Copies text into the level string space and returns its offset. Nothing is freed singly; the
// space starts afresh with the next program load.
int ED_NewString(const char* text) {
    int len = Str_Length(text) + 1;
    if (strings.used + len > strings.capacity)
        Host_Error("ED_NewString: level string space (%i bytes) is full", PR_LEVEL_STRING_SPACE);
    int ofs = strings.used;
    char* out = strings.base + ofs;
    for (const char* p = text; *p; ++p) {
        // A backslash and the character after it become one character: a newline for n, a
        // backslash for anything else. A lone backslash at the very end is copied as it is, so the
        // terminator is not skipped.
        if (*p == '\\' && p[1]) {
            ++p;
            *out++ = *p == 'n' ? '\n' : '\\';
        } else {
            *out++ = *p;
        }
    }
    *out++ = 0;
    strings.used += static_cast<int>(out - (strings.base + ofs));
    return ofs;
}

// ============================================================================
// Definition look-ups
// ============================================================================

namespace {
const char* DefName(const Definition& d) { return strings.base + d.name; }
}  // namespace

// A linear search with string compares; the first match wins if a name occurs twice. Code that
// needs a field often should keep the offset, as pr_extra does.
Definition* ED_FieldByName(const char* name) {
    for (int i = 0; i < pr_header.num_fielddefs; ++i)
        if (!std::strcmp(DefName(pr_fielddefs[i]), name)) return &pr_fielddefs[i];
    return nullptr;
}

Definition* ED_GlobalByName(const char* name) {
    for (int i = 0; i < pr_header.num_globaldefs; ++i)
        if (!std::strcmp(DefName(pr_globaldefs[i]), name)) return &pr_globaldefs[i];
    return nullptr;
}

FunctionRecord* ED_FunctionByName(const char* name) {
    for (int i = 0; i < pr_header.num_functions; ++i)
        if (!std::strcmp(strings.base + pr_functions[i].name, name)) return &pr_functions[i];
    return nullptr;
}

// The inverse of indexing pr_functions. Null gives 0, the record that is never entered.
int ED_FunctionIndex(const FunctionRecord* f) { return f ? static_cast<int>(f - pr_functions) : 0; }

// Finds only a definition that starts at this word: the second or third word of a vector matches
// only if it has a definition of its own. Where several share an offset, the first in the file is
// returned.
Definition* ED_FieldAtOffset(int ofs) {
    for (int i = 0; i < pr_header.num_fielddefs; ++i)
        if (pr_fielddefs[i].ofs == ofs) return &pr_fielddefs[i];
    return nullptr;
}

Definition* ED_GlobalAtOffset(int ofs) {
    for (int i = 0; i < pr_header.num_globaldefs; ++i)
        if (pr_globaldefs[i].ofs == ofs) return &pr_globaldefs[i];
    return nullptr;
}

// ============================================================================
// Builtin table, hooks, commands
// ============================================================================

void PF_Unimplemented() { PR_ProgramError("unimplemented builtin"); }

// Passing null takes a builtin out again by putting the error stub back, so the entry is still
// callable.
void PR_SetBuiltin(int number, BuiltinFn fn) {
    if (number < 0 || number >= PR_NUM_BUILTINS) Sys_FatalError("PR_SetBuiltin: bad builtin number %i", number);
    PR_BuiltinTable[number] = fn ? fn : PF_Unimplemented;
}

const char* PR_BuiltinName(int number) {
    for (const BuiltinName& b : kBuiltinNames)
        if (b.number == number) return b.name;
    return "unimplemented";
}

void PR_SetServerHooks(const PR_ServerHooks* h) {
    // Starting from the defaults means hooks from an earlier call do not linger: what the new set
    // leaves null goes back to doing nothing, and passing null removes them all.
    hooks = no_server_hooks;
    if (!h) return;
    if (h->unlink_edict) hooks.unlink_edict = h->unlink_edict;
    if (h->write_static_entity) hooks.write_static_entity = h->write_static_entity;
    if (h->server_time) hooks.server_time = h->server_time;
    if (h->skill) hooks.skill = h->skill;
}

// Used by the entity store.
void ED_HookUnlink(Edict* e) { hooks.unlink_edict(e); }
void ED_HookStaticEntity(Edict* e, const char* model, int alpha) { hooks.write_static_entity(e, model, alpha); }
double ED_HookTime() { return hooks.server_time(); }
int ED_HookSkill() { return hooks.skill(); }

namespace {

void Cmd_Edict() { ED_PrintNum(Str_ToInt(Cmd_Arg(1))); }

void Cmd_Edicts() {
    if (!pr_edicts) return;
    Con_Print("%i entities\n", pr_num_edicts);
    for (int i = 0; i < pr_num_edicts; ++i) ED_PrintEntity(&pr_edicts[i]);
}

void Cmd_EdictCount() {
    if (!pr_edicts) return;
    Con_Print("num_edicts:%3i\n", ED_CountEntities(0));
    Con_Print("active    :%3i\n", ED_CountEntities(1));
    Con_Print("view      :%3i\n", ED_CountEntities(2));
    Con_Print("touch     :%3i\n", ED_CountEntities(3));
    Con_Print("step      :%3i\n", ED_CountEntities(4));
}

// Lists functions by falling count, with the place of their first statement when the line table
// knows it. Each pass finds the largest remaining count, so equal counts come out in table order.
void Cmd_Profile() {
    if (!pr_functions) return;
    int printed = 0;
    for (;;) {
        FunctionRecord* best = nullptr;
        for (int i = 0; i < pr_header.num_functions; ++i)
            if (pr_functions[i].profile > 0 && (!best || pr_functions[i].profile > best->profile)) best = &pr_functions[i];
        if (!best) return;
        if (printed < pr_header.num_functions - 1) {
            // Builtins have a negative first statement and so no source place.
            const char* place = best->first_statement > 0 ? PR_StatementPlace(best->first_statement) : nullptr;
            if (place) Con_Print("%7i %s  %s\n", best->profile, strings.base + best->name, place);
            else Con_Print("%7i %s\n", best->profile, strings.base + best->name);
            ++printed;
        }
        // Clearing the count takes the function out of the next pass and ends the loop once all
        // are zero. It also means the command resets the profile, so the next use shows only what
        // ran since.
        best->profile = 0;
    }
}

}  // namespace

void PR_Init() {
    // Only empty entries are filled, so builtins registered before this call are kept.
    for (BuiltinFn& b : PR_BuiltinTable)
        if (!b) b = PF_Unimplemented;
    Cmd_AddCommand("edict", Cmd_Edict);
    Cmd_AddCommand("edicts", Cmd_Edicts);
    Cmd_AddCommand("edictcount", Cmd_EdictCount);
    Cmd_AddCommand("profile", Cmd_Profile);
    for (Cvar& v : pr_cvars) Cvar_RegisterVariable(&v);
    pr_max_edicts = DEFAULT_EDICTS;
    // The option counts only when another argument follows it, since the next one is read as the
    // number. Values outside the limits are clamped with a message rather than refused.
    if (int i = COM_FindParam("-edicts"); i && i + 1 < param_count) {
        int n = Str_ToInt(param_values[i + 1]);
        int clamped = n < MIN_EDICTS ? MIN_EDICTS : n > MAX_EDICTS ? MAX_EDICTS : n;
        if (clamped != n) Con_Print("-edicts %i is outside %i..%i: the entity store holds %i\n", n, MIN_EDICTS, MAX_EDICTS, clamped);
        pr_max_edicts = clamped;
    }
}
