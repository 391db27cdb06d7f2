// Fuzz target: any bytes as a PNG or a JPEG file (the first byte chooses), decoded
// from an exact-size copy so that a read past the end is caught.
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        TestEngine_Start();
        return true;
    }();
    (void)started;
    TestEngine_ClearOutput();  // the messages of refused files would pile up
    if (size < 1 || size > (1u << 22)) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    int width = 0, height = 0;
    uint8_t* pixels = (data[0] & 1) ? JPEG_Decode(file.data(), static_cast<int>(file.size()), "fuzz.jpg", &width, &height)
                                    : PNG_Decode(file.data(), static_cast<int>(file.size()), "fuzz.png", &width, &height);
    if (pixels && (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)) std::abort();
    std::free(pixels);
    return 0;
}
