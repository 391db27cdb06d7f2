// Fuzz target: any bytes as a map file through the brush model loader (versions 29 and
// 30 and the large format: the first bytes pick one when they name none of them).
#include "fuzz_bsp_env.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) {
        int32_t v = LE_ReadLong(bytes.data());
        if (v != 29 && v != 30 && v != BSP_VERSION_BIG) {
            static constexpr int32_t versions[3] = {29, 30, BSP_VERSION_BIG};
            v = versions[static_cast<uint32_t>(v) % 3];
            std::memcpy(bytes.data(), &v, 4);
        }
    }
    fuzz_models::LoadOnce("maps/fuzz.bsp", bytes.data(), bytes.size(), Mod_LoadBrushModel);
    return 0;
}
