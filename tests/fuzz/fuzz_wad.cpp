// Fuzz target: the same bytes as a graphics WAD2 (W_LoadWadFile, W_GetLumpinfo,
// W_LumpByName) and as a WAD3 texture archive (W_LoadTextureWadFile, W_GetTexture).
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

std::string GameDir() {
    static std::string base;
    if (base.empty()) {
        char dir[] = "/tmp/vrenk-fuzz-wad-XXXXXX";
        if (!mkdtemp(dir)) abort();
        base = dir;
        if (mkdir((base + "/zk1").c_str(), 0777) != 0) abort();
    }
    return base;
}

// Up to eight lump names from the directory the header points at, as far as it lies in the data.
std::vector<std::string> LumpNames(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    if (size < 12) return names;
    int32_t count = LE_ReadLong(data + 4);
    int32_t ofs = LE_ReadLong(data + 8);
    for (int32_t i = 0; i < count && i < 8 && ofs >= 0; ++i) {
        size_t at = static_cast<size_t>(ofs) + static_cast<size_t>(i) * 32 + 16;
        if (at + 16 > size) break;
        names.emplace_back(reinterpret_cast<const char*>(data + at), strnlen(reinterpret_cast<const char*>(data + at), 16));
    }
    return names;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string base = GameDir();
    std::vector<uint8_t> wad2(data, data + size), wad3(data, data + size);
    if (size >= 4) {
        memcpy(wad2.data(), "WAD2", 4);
        memcpy(wad3.data(), "WAD3", 4);
    }
    Write(base + "/zk1/gfx.wad", wad2.data(), wad2.size());
    Write(base + "/zk1/t.wad", wad3.data(), wad3.size());
    const std::vector<std::string> names = LumpNames(data, size);

    TestEngineOptions options;
    options.memory_size = 4 << 20;
    TestEngine_Start(options);
    COM_Startup(base.c_str());
    try {
        W_LoadWadFile("gfx.wad");
        for (const std::string& name : names) {
            WadLumpInfo* info = W_GetLumpinfo(name.c_str());
            const uint8_t* lump = static_cast<const uint8_t*>(W_LumpByName(name.c_str()));
            unsigned sum = 0;
            for (int i = 0; i < info->size; ++i) sum += lump[i];
            if (info->type == TYP_QPIC && LE_ReadLong(lump) * static_cast<int64_t>(LE_ReadLong(lump + 4)) + 8 > info->disksize)
                abort();
            (void)sum;
        }
    } catch (const FatalError&) {
        // A malformed graphics WAD, or a name not in it, ends start-up with a message.
    }

    W_LoadTextureWadFile("t.wad", true);
    for (const std::string& name : names) {
        uint8_t* image = W_GetTexture(name.c_str());
        if (image) {
            volatile uint8_t last = image[static_cast<size_t>(image_width) * image_height * 4 - 1];
            (void)last;
            free(image);
        }
    }
    W_FreeTextureWads();
    TestEngine_Stop();
    return 0;
}
