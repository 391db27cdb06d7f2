// Fuzz target: arbitrary script text through the command buffer and the line
// executor (aliases, doif blocks, variables, wait, exec, console text), the
// same text as a remote client's line, and a console reflow to a width taken
// from the input. Nothing may crash or read out of bounds.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "fuzz/fuzz_engine.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = Fuzz_MakeBase("script");
    Fuzz_StartCore(base, 4 << 20, false);
    Con_Start();

    std::string text(reinterpret_cast<const char*>(data), size);
    int width = size >= 2 ? (data[0] | data[1] << 8) : 0;

    try {
        Cbuf_AddText(text.c_str());
        Cbuf_Run();
        Con_FitWidth(width);
        Cbuf_Run();
        // The same text as one line from a remote client and from svc_rexec.
        Cmd_ExecuteLine(text.c_str(), CMD_ORIGIN_CLIENT);
        Cmd_ExecuteLine(text.c_str(), CMD_ORIGIN_COMMAND);
        Cbuf_Run();
    } catch (const FatalError&) {
        // A fatal error is a finding only when the script could reach it.
        abort();
    }
    TestEngine_Stop();
    return 0;
}
