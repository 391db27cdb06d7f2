// Fuzz target: any bytes as a map file through the brush model loader (both versions:
// the first bytes pick the version when they are not already 29 or 30).
#include "fuzz_bsp_env.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) {
        int32_t v = LE_ReadLong(bytes.data());
        if (v != 29 && v != 30) {
            v = (v & 1) ? 30 : 29;
            std::memcpy(bytes.data(), &v, 4);
        }
    }
    fuzz_models::LoadOnce("maps/fuzz.bsp", bytes.data(), bytes.size(), Mod_LoadBrushModel);
    return 0;
}
