// Fuzz target: any bytes as a PCX file, decoded from an exact-size copy (so a read
// past the end, into or before the palette, is caught).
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
    if (size > (1u << 22)) return 0;
    std::vector<uint8_t> file(data, data + size);
    int width = 0, height = 0;
    uint8_t* pixels = PCX_Decode(file.data(), static_cast<int>(file.size()), "fuzz.pcx", &width, &height);
    if (pixels && (width < 1 || height < 1 || width > 1025 || height > 1025)) abort();
    std::free(pixels);
    return 0;
}
