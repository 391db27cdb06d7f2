// Test-only makers of the files the map compiler and the model loaders read: texture
// archives (WAD2 with 8-bit textures, WAD3 with a palette per texture), and helpers to
// run the compiler and read its output. Shared by the compiler and the renderer tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace test_assets {

// Byte writers that append one byte at a time (GCC 12 at -O3 misreads bulk inserts).
inline void PutBytes(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out.push_back(b);
}
inline void Put32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
inline void PutF(std::vector<uint8_t>& out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(out, static_cast<int32_t>(u));
}
inline void Put16(std::vector<uint8_t>& out, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
}
inline void PutName(std::vector<uint8_t>& out, const std::string& name, size_t width) {
    for (size_t i = 0; i < width; i++) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}
inline void PutFill(std::vector<uint8_t>& out, size_t count, uint8_t value) {
    for (size_t i = 0; i < count; i++) out.push_back(value);
}

struct TestTexture {
    std::string name;
    int width, height;
    uint8_t index;  // every pixel's palette index
};

// A texture archive: "WAD2" (8-bit miptex lumps) or "WAD3" (with 256 colours, where
// colour i is (i, 255 - i, 128)).
inline std::vector<uint8_t> MakeWad(const std::vector<TestTexture>& textures, bool wad3) {
    std::vector<uint8_t> out;
    PutBytes(out, {'W', 'A', 'D', static_cast<uint8_t>(wad3 ? '3' : '2')});
    Put32(out, static_cast<int32_t>(textures.size()));
    Put32(out, 0);  // directory offset, patched below
    struct Entry {
        int32_t pos, size;
    };
    std::vector<Entry> entries;
    for (const TestTexture& t : textures) {
        Entry e{static_cast<int32_t>(out.size()), 0};
        PutName(out, t.name, 16);
        Put32(out, t.width);
        Put32(out, t.height);
        int pixels = t.width * t.height;
        int at = 40;
        for (int m = 0; m < 4; m++) {
            Put32(out, at);
            at += pixels >> (2 * m);
        }
        for (int m = 0; m < 4; m++) PutFill(out, static_cast<size_t>(pixels >> (2 * m)), t.index);
        if (wad3) {
            Put16(out, 256);
            for (int i = 0; i < 256; i++) PutBytes(out, {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 128});
            PutBytes(out, {0, 0});
        }
        e.size = static_cast<int32_t>(out.size()) - e.pos;
        entries.push_back(e);
    }
    int32_t dir = static_cast<int32_t>(out.size());
    std::memcpy(out.data() + 8, &dir, 4);
    for (size_t i = 0; i < textures.size(); i++) {
        Put32(out, entries[i].pos);
        Put32(out, entries[i].size);
        Put32(out, entries[i].size);
        out.push_back(wad3 ? 0x43 : 0x44);
        PutBytes(out, {0, 0, 0});
        PutName(out, textures[i].name, 16);
    }
    return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The textures the fixture maps name ("test.wad"), each filled with its own index.
inline std::vector<TestTexture> FixtureTextures() {
    return {{"wall", 64, 64, 17}, {"door", 64, 64, 18}, {"*water", 64, 64, 19},
            {"sky1", 256, 128, 20}, {"ramp", 32, 32, 21}, {"crate", 32, 32, 22}, {"*waterfx925", 64, 64, 23}};
}

struct RunResult {
    int status;
    std::string output;  // stdout and stderr together
};

// Runs a command line and collects what it prints.
inline RunResult Run(const std::string& command) {
    RunResult r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Copies a fixture map into `dir`, writes the texture archives beside it and compiles it.
inline RunResult CompileFixture(const std::string& compiler, const std::string& maps_dir, const std::string& name,
                                const std::string& dir, const std::string& options = "", bool wad3 = false) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(maps_dir + "/" + name + ".map", dir + "/" + name + ".map",
                               std::filesystem::copy_options::overwrite_existing);
    WriteBytes(dir + "/test.wad", MakeWad(FixtureTextures(), wad3));
    return Run(compiler + " " + options + " " + dir + "/" + name + ".map");
}

}  // namespace test_assets
