// Fuzz target for the point-file reader: any bytes as "maps/fuzz.pts" of the loaded
// map, read by the pointfile command. Every point it keeps is a finite number
// triple, and the first pool never holds more than its records.
#include "client/client.h"
#include "console/console.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string points_path;
Model fake_world;

bool StartOnce() {
    TestEngineOptions options;
    options.args = {"-particles", "512"};
    options.memory_size = 16 << 20;
    TestEngine_Start(options);
    std::string base = TestEngine_TempDir();
    std::string maps = base + "/zk1/maps";
    std::filesystem::create_directories(maps);
    points_path = maps + "/fuzz.pts";
    COM_Startup(base.c_str());
    R_StartParticles();
    // A world without nodes: only its name is read (points stand in open air).
    Str_Copy(fake_world.name, "maps/fuzz.bsp");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartOnce();
    (void)started;
    FILE* f = std::fopen(points_path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    cl = {};
    cl.time = 1;
    cl.worldmodel = &fake_world;
    R_ResetParticles();
    Cmd_ExecuteLine("pointfile", CMD_ORIGIN_COMMAND);
    ParticleCounts n = R_ParticleCounts();
    if (n.active_a < 0 || n.active_a > n.size_a) __builtin_trap();
    for (Particle* p = R_ActiveParticles(); p; p = p->next) {
        if (!std::isfinite(p->origin[0]) || !std::isfinite(p->origin[1]) || !std::isfinite(p->origin[2])) __builtin_trap();
    }
    TestEngine_ClearOutput();
    cl = {};
    return 0;
}
