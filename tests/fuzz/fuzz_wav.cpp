// Fuzz target: any bytes as a WAV sound, read from an exact-size copy. What the
// reader accepts must describe samples (and a loop start) inside the file, since
// the resampler and the mixer read exactly that much.
#include "sound/sound.h"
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
    WaveInfo info = WAV_ReadInfo("fuzz.wav", file.data(), static_cast<int>(file.size()));
    if (info.channels <= 0) return 0;
    if (info.width != 1 && info.width != 2) abort();
    if (info.rate <= 0 || info.samples < 0 || info.dataofs < 0) abort();
    int64_t end = static_cast<int64_t>(info.dataofs) + static_cast<int64_t>(info.samples) * info.width * info.channels;
    if (end > static_cast<int64_t>(size)) abort();
    if (info.loopstart >= 0 && info.loopstart >= info.samples) abort();
    // Touch every byte the resampler would read.
    unsigned sum = 0;
    for (int64_t i = info.dataofs; i < end; ++i) sum += file[static_cast<size_t>(i)];
    if (sum == 0xFFFFFFFFu) abort();
    return 0;
}
