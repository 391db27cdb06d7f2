// What the fuzz targets that start the engine core for each input share: a game
// directory of the process's own, and the core started over it.
#pragma once

#include "common/common.h"
#include "console/console.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <string>

// A fresh directory under /tmp named after the target, made once per process.
inline std::string Fuzz_MakeBase(const char* target) {
    std::string pattern = std::string("/tmp/vrenk-fuzz-") + target + "-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
}

// The engine core for one input over `base`: parameters, memory, commands and
// variables; the captured print text is switched off (over a run it would only grow).
inline void Fuzz_StartCore(const std::string& base, int memory_size, bool console) {
    TestEngineOptions options;
    options.memory_size = memory_size;
    options.console = console;
    TestEngine_Start(options);
    Con_SetPrintHook(nullptr);
    COM_Startup(base.c_str());
}
