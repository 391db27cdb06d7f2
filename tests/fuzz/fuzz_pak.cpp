// Fuzz target: a pack file given as the whole search path ("-path"), indexed by
// FS_OpenPack at start-up, then looked up, loaded and streamed by name.
#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string PackPath() {
    static std::string path;
    if (path.empty()) {
        char dir[] = "/tmp/vrenk-fuzz-pak-XXXXXX";
        if (!mkdtemp(dir)) abort();
        path = std::string(dir) + "/fuzz.pak";
    }
    return path;
}

// The first directory entry's name, when the header points at one inside the data.
std::string FirstName(const uint8_t* data, size_t size) {
    if (size < 12) return "a";
    int32_t dirofs = LE_ReadLong(data + 4);
    if (dirofs < 12 || static_cast<size_t>(dirofs) + 56 > size) return "a";
    return std::string(reinterpret_cast<const char*>(data + dirofs), strnlen(reinterpret_cast<const char*>(data + dirofs), 55));
}

void Lookup(const std::string& name) {
    uint8_t* loaded = COM_LoadFile(name.c_str(), LOAD_TEMP);
    if (loaded && loaded[fs_filesize] != 0) abort();  // every load ends with a zero byte
    FILE* stream;
    int length = FS_OpenStream(name.c_str(), &stream);
    if (length >= 0) {
        char buf[256];
        while (fread(buf, 1, sizeof buf, stream) == sizeof buf) {
        }
        fclose(stream);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = PackPath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);

    TestEngineOptions options;
    options.args = {"-path", path};
    options.memory_size = 4 << 20;
    try {
        TestEngine_Start(options);
        COM_Startup("/nonexistent");
        Lookup(FirstName(data, size));
        Lookup("maps/start.bsp");
    } catch (const FatalError&) {
        // Malformed packs are refused at start-up with a message.
    }
    TestEngine_Stop();
    return 0;
}
