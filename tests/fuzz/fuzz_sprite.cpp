// Fuzz target: any bytes (with the identifier put in front) as a sprite.
#include "fuzz_bsp_env.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) std::memcpy(bytes.data(), "ZKSP", 4);
    fuzz_models::LoadOnce("progs/fuzz.mdl", bytes.data(), bytes.size(), Mod_LoadSpriteModel);
    return 0;
}
