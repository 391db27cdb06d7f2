// Test-only writer of WAD2 archives from named lumps, for the tests that give the
// engine a gfx.wad of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct WadLump {
    std::string name;  // at most 15 characters are kept
    char type;         // 'B' picture, 'D' raw data, ...
    std::string data;
};

// The archive: header, the lumps one after another, then the directory.
inline std::string WadFile(const std::vector<WadLump>& lumps) {
    std::string body, directory;
    int32_t offset = 12;
    for (const WadLump& l : lumps) {
        char entry[32] = {};
        int32_t size = static_cast<int32_t>(l.data.size());
        std::memcpy(entry, &offset, 4);
        std::memcpy(entry + 4, &size, 4);
        std::memcpy(entry + 8, &size, 4);
        entry[12] = l.type;
        std::strncpy(entry + 16, l.name.c_str(), 15);
        directory.append(entry, 32);
        body += l.data;
        offset += size;
    }
    std::string wad = "WAD2";
    int32_t count = static_cast<int32_t>(lumps.size());
    wad.append(reinterpret_cast<const char*>(&count), 4);
    wad.append(reinterpret_cast<const char*>(&offset), 4);
    return wad + body + directory;
}
