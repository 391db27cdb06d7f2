// Fuzz target: any bytes as a TGA file, decoded from an exact-size copy (so a read
// past the end is caught), then resampled to its upload size.
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        TestEngine_Start();
        return true;
    }();
    (void)started;
    TestEngine_ClearOutput();  // the messages of refused files would pile up
    if (size > (1u << 22)) return 0;
    std::vector<uint8_t> file(data, data + size);
    int width = 0, height = 0;
    uint8_t* pixels = nullptr;
    try {
        pixels = TGA_Decode(file.data(), static_cast<int>(file.size()), "fuzz.tga", &width, &height);
    } catch (const HostAbort&) {
        return 0;
    }
    if (pixels && width <= 256 && height <= 256) {
        int scaled_width, scaled_height;
        GL_ScaledSize(width, height, &scaled_width, &scaled_height);
        std::vector<uint8_t> out(static_cast<size_t>(scaled_width) * scaled_height * 4);
        GL_ResampleBilinear(pixels, width, height, out.data(), scaled_width, scaled_height);
        GL_HalveImage(out.data(), scaled_width, scaled_height);
    }
    std::free(pixels);
    return 0;
}
