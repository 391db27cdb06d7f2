// Fuzz target: random statement streams run through the interpreter. The
// input becomes a well-formed image (operands in range, so the loader accepts
// it) with random opcodes, globals, entity references and pointers; every run
// must end in a program error or a normal return.
#include "host/host.h"
#include "support/engine_fixture.h"
#include "vm/opcodes.h"
#include "vm/vm.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kNumOps = VM_NUM_OPCODES;
constexpr int kGlobals = 160;
constexpr int kFunctions = 6;

struct Reader {
    const uint8_t* p;
    size_t n;
    uint32_t Next() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | (n ? *p : 0);
            if (n) ++p, --n;
        }
        return v;
    }
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Re-enters the program: the function whose index is in argument 0.
void CallBack() {
    int f = PR_ParmInt(0);
    if (f > 0 && f < pr_header.num_functions) PR_ExecuteProgram(f);
}
// A new entity while there is room (running out is a fatal error by design).
void Spawn() { PR_ReturnEntity(pr_num_edicts < pr_max_edicts - 1 ? ED_Alloc() : &pr_edicts[0]); }

std::vector<uint8_t> BuildImage(Reader& in) {
    int num_statements = 1 + static_cast<int>(in.Next() % 120);
    std::vector<uint8_t> out(60, 0);
    int32_t h[15] = {};
    h[1] = (in.Next() & 1) ? PROG_CRC_STANDARD : PROG_CRC_ENHANCED;
    h[2] = 60;
    h[3] = num_statements;
    for (int i = 0; i < num_statements; ++i) {
        uint32_t w = in.Next();
        int op = static_cast<int>(w % (kNumOps + 2));  // a few past the table
        uint32_t ops[3] = {in.Next(), in.Next(), in.Next()};
        Put16(out, static_cast<uint32_t>(op));
        for (int k = 0; k < 3; ++k) {
            VmOperand kind = VmOperand::G1;
            if (op < kNumOps) kind = k == 0 ? vm_opcodes[op].a : k == 1 ? vm_opcodes[op].b : vm_opcodes[op].c;
            int32_t v;
            if (kind == VmOperand::JUMP) v = static_cast<int32_t>(ops[k] % static_cast<uint32_t>(num_statements)) - i;
            else if (kind == VmOperand::G3) v = static_cast<int32_t>(ops[k] % (kGlobals - 2));
            else v = static_cast<int32_t>(ops[k] % kGlobals);
            Put16(out, static_cast<uint32_t>(v));
        }
    }
    h[4] = h[6] = static_cast<int32_t>(out.size());  // no definitions
    h[8] = static_cast<int32_t>(out.size());
    h[9] = kFunctions;
    for (int f = 0; f < kFunctions; ++f) {
        bool builtin = f >= 4;
        int32_t first = builtin ? -static_cast<int32_t>(in.Next() % 4) : static_cast<int32_t>(in.Next() % static_cast<uint32_t>(num_statements));
        int32_t parms = static_cast<int32_t>(in.Next() % 3);
        Put32(out, f == 0 ? 0 : static_cast<uint32_t>(first));
        Put32(out, static_cast<uint32_t>(100 + 10 * f));  // parm_start
        Put32(out, 8);                                    // locals
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(parms));
        for (int k = 0; k < 8; ++k) out.push_back(k == 0 ? 3 : 1);
    }
    h[10] = static_cast<int32_t>(out.size());
    h[11] = 4;
    out.insert(out.end(), {0, 'a', 0, 0});
    h[12] = static_cast<int32_t>(out.size());
    h[13] = kGlobals;
    for (int g = 0; g < kGlobals; ++g) {
        uint32_t v = in.Next();
        switch (v >> 29) {
            case 0: v = 0; break;
            case 1: v %= kFunctions + 2; break;                       // function numbers
            case 2: v = (v % 8) * 4 * 112; break;                     // entity references
            case 3: v = (v % 8) * 4 * 112 + 4 * (v % 120); break;    // pointers, some past a record
            case 4: v = static_cast<uint32_t>(static_cast<int32_t>(v % 7) - 3); break;  // string values
            default: break;                                           // anything
        }
        Put32(out, v);
    }
    h[14] = 105 + static_cast<int32_t>(in.Next() % 10);
    std::memcpy(out.data(), h, sizeof h);
    return out;
}

int StartOnce() {
    TestEngineOptions options;
    options.memory_size = 24 << 20;
    options.script_commands = false;
    TestEngine_Start(options);
    maxclients = 1;
    PR_SetBuiltin(1, CallBack);
    PR_SetBuiltin(2, Spawn);
    return Hunk_GetLowMark();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int mark = StartOnce();
    Hunk_FreeToLowMark(mark);
    TestEngine_ClearOutput();
    Reader in{data, size};
    std::vector<uint8_t> image = BuildImage(in);
    bool loading = in.Next() & 1;
    try {
        PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "fuzz.dat");
        ED_AllocEntityArray();
    } catch (const FatalError&) {
        abort();  // the image is well-formed by construction
    }
    for (int f = 1; f < kFunctions; ++f) {
        pr_level_loading = loading;
        try {
            PR_ExecuteProgram(f);
        } catch (const HostAbort&) {
        }
        if (PR_Depth() != 0) abort();
    }
    return 0;
}
