// Fuzz target: a saved game's text through the reader `load` runs before it
// touches the running game (bounded header words, finite numbers, a plain map
// name, brace blocks within their limit). Whatever it accepts must keep those
// promises.
#include "common/common.h"
#include "host/host.h"
#include "support/engine_fixture.h"
#include "vm/vm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        TestEngine_Start();
        started = true;
    }
    if (size > (1 << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);  // a zero byte after the text
    static HostSaveHeader save;
    char error[128];
    for (int players : {1, 4}) {
        if (!Host_ParseSave(text.c_str(), static_cast<int>(size), players, &save, error, sizeof error)) continue;
        if (save.version != HOST_SAVE_VERSION) abort();
        if (save.blocks < 2 + players || save.blocks > 1 + pr_max_edicts) abort();
        if (save.blocks_offset < 0 || static_cast<size_t>(save.blocks_offset) > size) abort();
        if (strnlen(save.map, sizeof save.map) > 50 || !save.map[0]) abort();
        if (!std::isfinite(save.time) || !std::isfinite(save.skill)) abort();
        for (const char* style : save.lightstyles)
            if (strnlen(style, 64) == 64) abort();
        if (strnlen(save.comment, sizeof save.comment) == sizeof save.comment) abort();
    }
    return 0;
}
