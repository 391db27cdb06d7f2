// Test helpers for the VM; see vm_fixture.h.
#include "vm_fixture.h"

#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

// Prepares an engine and VM for each test, turns source text or hand-described tables into a
// program image, loads it and runs its functions. SetUp starts the engine, marks the hunk and
// fills the builtin table; Load rewinds to that mark before every image, so one test can load
// several in turn. The Run helpers look a function up by name and read its result from the return
// global or the console. The time and the recorded values are static because the hook and the
// builtins are plain functions with no test object to reach.
double VmTest::server_time = 1.0;
std::vector<float> VmTest::recorded;

// A compile error is reported as a nonfatal failure with the compiler's message, and the image is
// returned regardless, so callers must be ready for an empty one.
std::vector<uint8_t> CompileSource(const std::string& source, vrenkc::Layout layout) {
    vrenkc::Options options;
    options.layout = layout;
    vrenkc::Result r = vrenkc::Compile({{"test.vr", source}}, options);
    EXPECT_TRUE(r.ok) << r.error.Format();
    return r.image;
}

// Read in binary so line endings reach the compiler unchanged. A missing file fails the test but
// still returns, with an empty string.
std::string ReadProgramFile(const std::string& name) {
    std::ifstream in(std::string(VM_TEST_PROGRAMS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

// The offset is in bytes, and four bytes must exist there. Copying avoids an unaligned read, since
// the string block can leave later tables off a 4-byte boundary.
int32_t ImageWord(const std::vector<uint8_t>& image, size_t at) {
    int32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}
void SetImageWord(std::vector<uint8_t>& image, size_t at, int32_t v) { std::memcpy(image.data() + at, &v, 4); }

std::vector<uint8_t> ImageBuilder::Build() const {
    // Reserves the 15 header words. They are filled in last, so until then out.size() is the file
    // offset of whatever is appended next.
    std::vector<uint8_t> out(60, 0);
    // The leading zero byte makes offset 0 the empty name.
    std::string strings(1, '\0');
    std::vector<int32_t> names;
    // Appends the name with its terminator and returns where it starts: after the empty name,
    // "main" gets offset 1 and the next name 6. Equal names are stored twice.
    auto name_of = [&](const std::string& n) {
        if (n.empty()) return 0;
        int32_t at = static_cast<int32_t>(strings.size());
        strings += n + '\0';
        return at;
    };
    // Names are gathered before any table is written because the records hold their offsets, while
    // the string block itself comes after the tables.
    for (const Func& f : functions) names.push_back(name_of(f.name));
    std::vector<int32_t> gnames, fnames;
    for (const Def& d : globaldefs) gnames.push_back(name_of(d.name));
    for (const Def& d : fielddefs) fnames.push_back(name_of(d.name));
    int32_t h[15] = {};
    h[HW_VERSION] = 7;
    h[HW_CRC] = crc;
    // With one function and one statement added to the defaults, the tables start at 60
    // (statements), 76 (global definitions), 84 (field definitions), 92 (functions), 164 (strings)
    // and 170 (globals).
    h[HW_OFS_STATEMENTS] = static_cast<int32_t>(out.size());
    h[HW_NUM_STATEMENTS] = static_cast<int32_t>(statements.size());
    for (const Stmt& s : statements) {
        Put16(out, s.op);
        // The cast keeps the bit pattern of a negative operand: -3 is written as 0xFFFD.
        Put16(out, static_cast<uint16_t>(s.a));
        Put16(out, static_cast<uint16_t>(s.b));
        Put16(out, static_cast<uint16_t>(s.c));
    }
    h[HW_OFS_GLOBALDEFS] = static_cast<int32_t>(out.size());
    h[HW_NUM_GLOBALDEFS] = static_cast<int32_t>(globaldefs.size());
    for (size_t i = 0; i < globaldefs.size(); ++i) {
        Put16(out, globaldefs[i].type);
        Put16(out, globaldefs[i].ofs);
        Put32(out, static_cast<uint32_t>(gnames[i]));
    }
    h[HW_OFS_FIELDDEFS] = static_cast<int32_t>(out.size());
    h[HW_NUM_FIELDDEFS] = static_cast<int32_t>(fielddefs.size());
    for (size_t i = 0; i < fielddefs.size(); ++i) {
        Put16(out, fielddefs[i].type);
        Put16(out, fielddefs[i].ofs);
        Put32(out, static_cast<uint32_t>(fnames[i]));
    }
    h[HW_OFS_FUNCTIONS] = static_cast<int32_t>(out.size());
    h[HW_NUM_FUNCTIONS] = static_cast<int32_t>(functions.size());
    for (size_t i = 0; i < functions.size(); ++i) {
        const Func& f = functions[i];
        Put32(out, static_cast<uint32_t>(f.first_statement));
        Put32(out, static_cast<uint32_t>(f.parm_start));
        Put32(out, static_cast<uint32_t>(f.locals));
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(names[i]));
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(f.num_parms));
        // All eight sizes are written whatever num_parms says, which keeps every record at 36
        // bytes.
        out.insert(out.end(), f.parm_size, f.parm_size + 8);
    }
    h[HW_OFS_STRINGS] = static_cast<int32_t>(out.size());
    h[HW_NUM_STRINGS] = static_cast<int32_t>(strings.size());
    out.insert(out.end(), strings.begin(), strings.end());
    h[HW_OFS_GLOBALS] = static_cast<int32_t>(out.size());
    h[HW_NUM_GLOBALS] = num_globals;
    std::vector<uint32_t> g(static_cast<size_t>(num_globals), 0);
    // Words must lie below num_globals, as the index isn't checked. When a word is listed twice,
    // the later value wins.
    for (auto [word, value] : global_values) g[static_cast<size_t>(word)] = value;
    for (uint32_t w : g) Put32(out, w);
    h[HW_ENTITY_FIELDS] = entity_fields;
    std::memcpy(out.data(), h, sizeof h);
    return out;
}

namespace {

void RecordBuiltin() { VmTest::recorded.push_back(PR_ParmFloat(0)); }
void NewEntityBuiltin() { PR_ReturnEntity(ED_Alloc()); }
void CountArgsBuiltin() { PR_ReturnFloat(static_cast<float>(PR_ArgCount())); }
void CallBackBuiltin() { PR_ExecuteProgram(PR_ParmInt(0)); }
double HookTime() { return VmTest::server_time; }

}  // namespace

void VmTest::SetUp() {
    TestEngine_Start();
    PR_Init();
    // Taken after the engine and VM have started, so rewinding to it in Load keeps what they
    // allocated.
    hunk_mark_ = Hunk_GetLowMark();
    server_time = 1.0;
    recorded.clear();
    maxclients = 1;
    pr_level_loading = false;
    // Static, so the pointer handed to the VM stays valid after SetUp returns. Only the time hook
    // is provided.
    static const PR_ServerHooks hooks = {nullptr, nullptr, HookTime, nullptr};
    PR_SetServerHooks(&hooks);
    // Every slot gets the stub first, so calling a builtin that a test didn't provide becomes a
    // program error. The four test builtins must be set after this loop or it would overwrite
    // them.
    for (BuiltinFn& b : PR_BuiltinTable) b = PF_Unimplemented;
    PR_SetBuiltin(60, RecordBuiltin);
    PR_SetBuiltin(61, NewEntityBuiltin);
    PR_SetBuiltin(62, CountArgsBuiltin);
    PR_SetBuiltin(63, CallBackBuiltin);
}

void VmTest::TearDown() {
    for (BuiltinFn& b : PR_BuiltinTable) b = nullptr;
    PR_SetServerHooks(nullptr);
    TestEngine_Stop();
}

void VmTest::Load(const std::vector<uint8_t>& image) {
    // Each load is a new level: level memory starts over.
    Hunk_FreeToLowMark(hunk_mark_);
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "test.dat");
    // Has to follow the load, because the program's header says how many field words an entity
    // holds.
    ED_AllocEntityArray();
}

void VmTest::LoadSource(const std::string& source, vrenkc::Layout layout) {
    std::vector<uint8_t> image = CompileSource(source, layout);
    // On failure this leaves only LoadSource; the calling test goes on without a newly loaded
    // program.
    ASSERT_FALSE(image.empty());
    Load(image);
}

int VmTest::FunctionIndex(const char* name) {
    FunctionRecord* f = ED_FunctionByName(name);
    EXPECT_NE(f, nullptr) << name;
    return ED_FunctionIndex(f);
}

void VmTest::Run(const char* name) { PR_ExecuteProgram(FunctionIndex(name)); }

float VmTest::RunFloat(const char* name) {
    Run(name);
    // Meaningful only for functions that return a float, since the word is read as one whatever
    // was stored.
    return pr_globals[OFS_RETURN];
}

std::string VmTest::RunExpectingProgramError(const char* name) {
    // Clearing first means the returned text belongs to this run alone.
    ClearOutput();
    EXPECT_THROW(Run(name), HostAbort) << name;
    return Output();
}

std::string VmTest::Output() { return TestEngine_Output(); }
void VmTest::ClearOutput() { TestEngine_ClearOutput(); }
