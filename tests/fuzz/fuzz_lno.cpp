// Fuzz target: arbitrary bytes as the line table of a small program. The
// words that tie a table to its image (checksum, image size, statement count)
// are set to the loaded image's, so that the input reaches the checks behind
// them; a table the loader takes is then asked for every statement's line.
#include "host/host.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kStatements = 64;
constexpr int kGlobals = 92;

void Put32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// An image of kStatements DONE statements, no definitions, one empty function
// record, the empty string and the system globals.
std::vector<uint8_t> Image() {
    std::vector<uint8_t> out(60, 0);
    out.resize(60 + 8 * kStatements, 0);
    int32_t ofs_functions = static_cast<int32_t>(out.size());
    out.resize(out.size() + 36, 0);
    int32_t ofs_strings = static_cast<int32_t>(out.size());
    out.insert(out.end(), {0, 0, 0, 0});
    int32_t ofs_globals = static_cast<int32_t>(out.size());
    out.resize(out.size() + 4 * kGlobals, 0);
    std::vector<uint8_t> header;
    for (int32_t v : {7, PROG_CRC_STANDARD, 60, kStatements, 60, 0, 60, 0, ofs_functions, 1, ofs_strings, 1,
                      ofs_globals, kGlobals, 105})
        Put32(header, v);
    std::memcpy(out.data(), header.data(), header.size());
    return out;
}

int StartOnce(const std::vector<uint8_t>& image) {
    TestEngineOptions options;
    options.memory_size = 16 << 20;
    options.script_commands = false;
    TestEngine_Start(options);
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "fuzz.dat");
    return Hunk_GetLowMark();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> image = Image();
    static const int mark = StartOnce(image);
    Hunk_FreeToLowMark(mark);
    TestEngine_ClearOutput();
    std::vector<uint8_t> table(data, data + size);
    if (table.size() >= 20) {
        int32_t tie[3] = {pr_crc, static_cast<int32_t>(image.size()), kStatements};
        std::memcpy(table.data() + 8, tie, sizeof tie);
    }
    if (!PR_LoadLineTable(table.data(), static_cast<int>(table.size()), "fuzz.lno")) return 0;
    for (int i = -1; i <= kStatements + 1; ++i) {
        const char* file;
        int line;
        if (PR_StatementLine(i, &file, &line)) (void)std::strlen(file);
        PR_StatementPlace(i);
    }
    return 0;
}
