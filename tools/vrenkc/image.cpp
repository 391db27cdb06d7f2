// Writing the image: the system slots checked against the definitions, then
// the functions, statements, definitions, strings and globals of the program
// image with its header.
#include "compiler_internal.h"

namespace vrenkc::internal {

// ===========================================================================
// Checks and image
// ===========================================================================

void Compiler::CheckSystemSlots() {
    // The slot table is compiled in again here and compared with the words the compiler gave each
    // system name. The two flags tell a field, checked by its offset, from a global, checked by
    // its address, and mark the rows that only the enhanced layout has.
    struct Slot {
        const char* name;
        int slot;
        bool field;
        bool enhanced;
    };
    static const Slot kSlots[] = {
#define PR_SYS_GLOBAL(slot, type, name) {#name, slot, false, false},
#define PR_SYS_FIELD(slot, type, name) {#name, slot, true, false},
#define PR_SYS_FIELD_ENH(slot, type, name) {#name, slot, true, true},
#include "vm/system_slots.def"
    };
    for (const Slot& s : kSlots) {
        if (s.enhanced && options_.layout != Layout::Enhanced) continue;
        Symbol* sym = globals_by_name_[s.name];
        // A name the definitions did not declare counts as slot -1, which matches no row, so a
        // missing name fails the same test as a misplaced one. The first system global, for
        // instance, has to sit at 28, after the reserved words 0-27.
        int got = !sym ? -1 : s.field ? sym->field_ofs : sym->addr;
        if (got != s.slot)
            throw CompileFailure{{"<system>", 0, 0,
                                  std::string("internal error: system name '") + s.name + "' at slot " +
                                      std::to_string(got) + ", expected " + std::to_string(s.slot)}};
    }
}

// Low byte first on every host: 0x1234 is appended as 34 12.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutI32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// Overwrites four bytes that must already be in the buffer.
void SetI32(std::vector<uint8_t>& out, size_t at, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Works on the compiler's own tables: global words and statement operands are rewritten in place.
// A second call would allocate another local area and append the slack again, so it belongs after
// the last declaration is compiled.
std::vector<uint8_t> Compiler::Finish() {
    // Every user prototype needs a body. A system function the program does
    // not define stays 0 ("no function"); the engine reports it when it calls it.
    std::vector<Function*> emitted;
    for (auto& f : functions_) {
        if (!f->defined) {
            if (!f->system)
                throw CompileFailure{{f->file, f->line, f->col, "function '" + f->name + "' is declared but never defined"}};
            if (f->name != "main_function")
                warnings_.push_back("the engine calls '" + f->name + "', which the program does not define");
            continue;
        }
        emitted.push_back(f.get());
    }
    // Indexes count from 1 because record 0 means no function. The function's own global word
    // receives the index.
    for (size_t i = 0; i < emitted.size(); ++i) {
        emitted[i]->index = static_cast<int>(i) + 1;
        globals_[emitted[i]->sym->addr] = static_cast<uint32_t>(emitted[i]->index);
    }
    // Initializers that name a function have to wait until the loop above has handed out the
    // indexes.
    for (const FuncInit& fi : func_inits_) globals_[fi.addr] = static_cast<uint32_t>(fi.func->index);

    // The shared local area, then slack so that RETURN of the last word
    // still reads three words.
    int local_base = AllocGlobal(max_local_area_);
    // Until here a local operand is negative: -1 for slot 0, -2 for slot 1. With local_base at
    // 500, -3 becomes 500 + (-1 + 3) = 502. Operands of kinds other than G1 and G3 are left as
    // they are, since a negative value there does not mean a local.
    for (Stmt& st : code_) {
        const VmOpcodeInfo& info = vm_opcodes[st.op];
        auto fix = [&](int32_t& v, OperandKind k) {
            if ((k == G1 || k == G3) && IsLocal(v)) v = local_base + (-1 - v);
        };
        fix(st.a, info.a);
        fix(st.b, info.b);
        fix(st.c, info.c);
    }
    for (auto& f : functions_)
        if (f->builtin < 0) f->parm_start = local_base;
    // These names need local_base for their address, and must be in before the definition names
    // are collected below.
    for (const LocalDefName& d : pending_local_defs_) AddGlobalDef(d.type, local_base + d.slot, d.name, false);
    globals_.resize(globals_.size() + 2, 0);
    // Tested after the slack is added, so those two words count as well. With 32768 words the
    // highest address is 32767, the largest value the 16-bit signed operands can hold.
    if (globals_.size() > static_cast<size_t>(kMaxGlobals))
        throw CompileFailure{{file_, 0, 0, "program too large: " + std::to_string(globals_.size()) +
                                               " global words (at most 32768)"}};
    int min_fields = options_.layout == Layout::Enhanced ? 112 : 105;
    int entity_fields = std::max(field_words_, min_fields);

    // Room for the 15 header words, which are filled in last because they hold offsets found on
    // the way.
    std::vector<uint8_t> out(60, 0);
    auto align4 = [&]() {
        while (out.size() % 4) out.push_back(0);
    };
    // A statement takes 8 bytes, so 100 of them end at 60 + 800 = 860. Definitions take 8 bytes
    // and function records 36, which keeps each block up to the strings on a multiple of 4 without
    // padding.
    int ofs_statements = static_cast<int>(out.size());
    for (const Stmt& s : code_) {
        PutU16(out, s.op);
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.a)));
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.b)));
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.c)));
    }
    // Names first, so the string block is complete before it is written.
    std::vector<int> gnames, fnames;
    for (const Def& d : gdefs_) gnames.push_back(StringOffset(d.name));
    for (const Def& d : fdefs_) fnames.push_back(StringOffset(d.name));
    std::vector<std::pair<int, int>> func_names;
    for (Function* f : emitted) func_names.push_back({StringOffset(f->name), StringOffset(f->file)});

    int ofs_globaldefs = static_cast<int>(out.size());
    for (size_t i = 0; i < gdefs_.size(); ++i) {
        PutU16(out, gdefs_[i].type);
        PutU16(out, gdefs_[i].ofs);
        PutI32(out, gnames[i]);
    }
    int ofs_fielddefs = static_cast<int>(out.size());
    for (size_t i = 0; i < fdefs_.size(); ++i) {
        PutU16(out, fdefs_[i].type);
        PutU16(out, fdefs_[i].ofs);
        PutI32(out, fnames[i]);
    }
    int ofs_functions = static_cast<int>(out.size());
    for (int i = 0; i < 9; ++i) PutI32(out, 0);  // record 0: no function
    for (size_t i = 0; i < emitted.size(); ++i) {
        Function* f = emitted[i];
        const std::vector<TypeRef>& params = f->type->params;
        // The sign tells the kinds apart: builtin 12 is stored as -12, a compiled function as its
        // first statement. A builtin has no part in the local area, so its start and size are 0.
        PutI32(out, f->builtin >= 0 ? -f->builtin : f->first_statement);
        PutI32(out, f->builtin >= 0 ? 0 : f->parm_start);
        PutI32(out, f->builtin >= 0 ? 0 : f->locals);
        PutI32(out, 0);
        PutI32(out, func_names[i].first);
        PutI32(out, func_names[i].second);
        PutI32(out, static_cast<int32_t>(params.size()));
        for (int p = 0; p < 8; ++p) out.push_back(p < static_cast<int>(params.size()) ? static_cast<uint8_t>(Words(params[p])) : 0);
    }
    int ofs_strings = static_cast<int>(out.size());
    out.insert(out.end(), strings_.begin(), strings_.end());
    // Taken before the padding: 10 bytes of strings are followed by 2 zero bytes, yet the header
    // says 10.
    int num_strings = static_cast<int>(strings_.size());
    align4();
    int ofs_globals = static_cast<int>(out.size());
    for (uint32_t g : globals_) PutI32(out, static_cast<int32_t>(g));

    const int32_t header[15] = {
        kImageVersion,
        options_.layout == Layout::Enhanced ? kLayoutIdEnhanced : kLayoutIdStandard,
        ofs_statements, static_cast<int32_t>(code_.size()),
        ofs_globaldefs, static_cast<int32_t>(gdefs_.size()),
        ofs_fielddefs, static_cast<int32_t>(fdefs_.size()),
        ofs_functions, static_cast<int32_t>(emitted.size() + 1),
        ofs_strings, num_strings,
        ofs_globals, static_cast<int32_t>(globals_.size()),
        entity_fields,
    };
    for (int i = 0; i < 15; ++i) SetI32(out, 4 * i, header[i]);
    return out;
}

}  // namespace vrenkc::internal

namespace vrenkc::internal {

// ===========================================================================
// The line table
// ===========================================================================

namespace {

// CRC-16 with the polynomial 0x1021, not reflected, starting at 0xFFFF: the
// checksum the engine takes of the whole program image.
uint16_t ImageCrc(const std::vector<uint8_t>& image) {
    // Each byte enters at the top of the register. If the first byte is zero, the first step
    // shifts 0xFFFF to 0x1FFFE, xors it with 0x1021 and cuts it to 0xEFDF. The casts do the
    // cutting, as the shift is made in int.
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : image) {
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace

// The statements as runs of one file and line: a run starts at each statement
// whose place differs from the one before. The layout is in LANGUAGE.md.
std::vector<uint8_t> Compiler::LineTable(const std::vector<uint8_t>& image) const {
    struct Run {
        int first, file, line;
    };
    std::vector<Run> runs;
    for (size_t i = 1; i < code_lines_.size(); ++i) {
        const StmtLine& l = code_lines_[i];
        if (!runs.empty() && runs.back().file == l.file && runs.back().line == l.line) continue;
        runs.push_back({static_cast<int>(i), l.file, l.line});
    }
    std::string names;
    std::vector<int> name_ofs;
    for (const std::string& f : line_files_) {
        name_ofs.push_back(static_cast<int>(names.size()));
        names += f;
        names += '\0';
    }
    std::vector<uint8_t> out;
    out.insert(out.end(), {'V', 'L', 'N', 'O'});
    PutI32(out, kLineTableVersion);
    // Checksum and size tie the table to exactly these bytes, so the image must be final when it
    // is passed in.
    PutI32(out, ImageCrc(image));
    PutI32(out, static_cast<int32_t>(image.size()));
    PutI32(out, static_cast<int32_t>(code_.size()));
    PutI32(out, static_cast<int32_t>(line_files_.size()));
    PutI32(out, static_cast<int32_t>(runs.size()));
    PutI32(out, static_cast<int32_t>(names.size()));
    for (int ofs : name_ofs) PutI32(out, ofs);
    for (const Run& r : runs) {
        PutI32(out, r.first);
        PutI32(out, r.file);
        PutI32(out, r.line);
    }
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

}  // namespace vrenkc::internal
