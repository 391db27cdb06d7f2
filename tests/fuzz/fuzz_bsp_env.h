// Shared set-up of the model-loader fuzz targets: the engine core over a temporary
// game directory, the model registry, and one load of the input with host errors and
// fatal errors caught and every allocation released afterwards.
#pragma once

#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace fuzz_models {

inline const std::string& GameDir() {
    static std::string base;
    if (base.empty()) {
        char dir[] = "/tmp/vrenk-fuzz-models-XXXXXX";
        if (!mkdtemp(dir)) abort();
        base = dir;
        if (mkdir((base + "/zk1").c_str(), 0777) != 0 || mkdir((base + "/zk1/maps").c_str(), 0777) != 0) abort();
        TestEngineOptions options;
        options.memory_size = 64 << 20;
        TestEngine_Start(options);
        COM_Startup(base.c_str());
        Mod_Startup();
    }
    return base;
}

// Runs one loader on the bytes; whatever it keeps is freed before the next input.
template <typename Loader>
void LoadOnce(const char* name, const uint8_t* data, size_t size, Loader load) {
    GameDir();
    if (size > (64u << 20)) return;
    static Model model;
    std::memset(&model, 0, sizeof model);
    std::strcpy(model.name, name);
    int mark = Hunk_GetLowMark();
    try {
        load(&model, data, static_cast<int>(size));
    } catch (const HostAbort&) {
    } catch (const FatalError&) {
    }
    if (model.cache.data) Cache_Free(&model.cache);
    Hunk_FreeToLowMark(mark);
    TestEngine_ClearOutput();
}

}  // namespace fuzz_models
