// Fuzz target: arbitrary bytes as a program image. The loader must refuse a
// malformed image with a fatal message; an image it accepts is run (every
// function, each call ending in a program error or a normal return) and
// listed, without any out-of-bounds access.
#include "host/host.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <cstdint>

namespace {

int StartOnce() {
    TestEngineOptions options;
    options.memory_size = 24 << 20;
    options.script_commands = false;
    TestEngine_Start(options);
    maxclients = 1;
    return Hunk_GetLowMark();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int mark = StartOnce();
    Hunk_FreeToLowMark(mark);
    TestEngine_ClearOutput();
    try {
        PR_LoadProgsFromMemory(data, static_cast<int>(size), "fuzz.dat");
    } catch (const FatalError&) {
        return 0;  // refused with a message
    }
    try {
        ED_AllocEntityArray();
    } catch (const FatalError&) {
        return 0;  // a record size the memory cannot hold
    }
    for (int i = 1; i < pr_header.num_functions && i < 8; ++i) {
        pr_level_loading = (i & 1) != 0;
        try {
            PR_ExecuteProgram(i);
        } catch (const HostAbort&) {
        }
    }
    ED_PrintEntity(&pr_edicts[0]);
    ED_PrintEntity(&pr_edicts[1]);
    for (int i = 0; i < pr_header.num_globaldefs && i < 64; ++i) {
        const Definition& d = pr_globaldefs[i];
        PR_ValueText(d.type, reinterpret_cast<int32_t*>(pr_globals) + d.ofs);
        PR_SaveValueText(d.type, reinterpret_cast<int32_t*>(pr_globals) + d.ofs);
    }
    return 0;
}
