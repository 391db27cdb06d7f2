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

// An axis-aligned box brush in map text; faces by three points clockwise from outside.
inline std::string BoxBrush(int x0, int y0, int z0, int x1, int y1, int z1, const char* tex) {
    char b[1024];
    std::snprintf(b, sizeof b,
                  "{\n( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n}\n",
                  x0, y0, z1, x0, y1, z1, x1, y0, z1, tex, x0, y0, z0, x1, y0, z0, x0, y1, z0, tex, x0, y0, z0,
                  x0, y1, z0, x0, y0, z1, tex, x1, y0, z0, x1, y0, z1, x1, y1, z0, tex, x0, y0, z0, x0, y0, z1,
                  x1, y0, z0, tex, x0, y1, z0, x1, y1, z0, x0, y1, z1, tex);
    return b;
}

struct PillarGrid {
    int count;         // pillars along each side
    int spacing;       // units from one pillar's cell to the next
    int width;         // of a pillar
    int height;        // of the room; pillars stand 32 to 96 high, or reach the ceiling when `tall`
    bool detail;       // pillars in a func_detail rather than the world
    bool tall;
    unsigned seed;     // where each pillar stands in its cell
};

// One open room (six brushes) holding count * count pillars, a light in the middle and
// the player start in a corner.
inline std::string PillarGridMap(const PillarGrid& g, int* brushes = nullptr) {
    int size = g.count * g.spacing + 64, w = 16;
    std::string world = BoxBrush(-w, -w, -w, size + w, size + w, 0, "wall") +
                        BoxBrush(-w, -w, g.height, size + w, size + w, g.height + w, "wall") +
                        BoxBrush(-w, -w, 0, 0, size + w, g.height, "wall") +
                        BoxBrush(size, -w, 0, size + w, size + w, g.height, "wall") +
                        BoxBrush(0, -w, 0, size, 0, g.height, "wall") +
                        BoxBrush(0, size, 0, size, size + w, g.height, "wall");
    std::string pillars;
    unsigned seed = g.seed;
    auto rnd = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
    };
    int room = g.spacing - g.width - 8;
    for (int i = 0; i < g.count; i++)
        for (int j = 0; j < g.count; j++) {
            int x = 64 + i * g.spacing + (room > 4 ? rnd(room / 4) * 4 : 0);
            int y = 64 + j * g.spacing + (room > 4 ? rnd(room / 4) * 4 : 0);
            int top = g.tall ? g.height : 32 + 16 * rnd(5);
            pillars += BoxBrush(x, y, 0, x + g.width, y + g.width, top, "crate");
        }
    if (brushes) *brushes = 6 + g.count * g.count;
    char ents[256];
    std::snprintf(ents, sizeof ents,
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"32 32 24\"\n}\n"
                  "{\n\"classname\" \"light\"\n\"origin\" \"%d %d %d\"\n\"light\" \"300\"\n}\n",
                  size / 2, size / 2, g.height - 40);
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + world;
    if (g.detail)
        text += "}\n{\n\"classname\" \"func_detail\"\n" + pillars + "}\n";
    else
        text += pillars + "}\n";
    return text + ents;
}

// A maze of nx * ny rooms joined by doorways with a light in the middle of each: about 5
// brushes a room, or 20 with `props` (pillars, crates and steps as detail brushes).
inline std::string RoomMazeMap(int nx, int ny, bool props, int* brushes = nullptr) {
    const int s = 512, h = 192, wall = 16, w = wall / 2;
    std::string world, detail;
    int count = 0;
    auto box = [&](std::string& out, int x0, int y0, int z0, int x1, int y1, int z1, const char* tex) {
        out += BoxBrush(x0, y0, z0, x1, y1, z1, tex);
        count++;
    };
    box(world, -wall, -wall, -wall, nx * s + wall, ny * s + wall, 0, "wall");
    box(world, -wall, -wall, h, nx * s + wall, ny * s + wall, h + wall, "wall");
    unsigned seed = 12345;
    auto rnd = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
    };
    // Walls across x = i * s for each room row j, with a doorway inside the map.
    for (int i = 0; i <= nx; i++)
        for (int j = 0; j < ny; j++) {
            int x = i * s, y0 = j * s, y1 = (j + 1) * s, xa = i ? x - w : -wall, xb = i < nx ? x + w : x + wall;
            if (i > 0 && i < nx) {
                box(world, xa, y0, 0, xb, y0 + s / 2 - 64, h, "wall");
                box(world, xa, y0 + s / 2 + 64, 0, xb, y1, h, "wall");
                box(world, xa, y0 + s / 2 - 64, 128, xb, y0 + s / 2 + 64, h, "wall");
            } else {
                box(world, xa, y0, 0, xb, y1, h, "wall");
            }
        }
    // Walls across y = j * s for each room column i; every other one has a doorway.
    for (int j = 0; j <= ny; j++)
        for (int i = 0; i < nx; i++) {
            int y = j * s, x0 = i * s + w, x1 = (i + 1) * s - w, ya = j ? y - w : -wall, yb = j < ny ? y + w : y + wall;
            if (j > 0 && j < ny && (i + j) % 2 == 0) {
                box(world, x0, ya, 0, x0 + s / 2 - 72, yb, h, "wall");
                box(world, x0 + s / 2 + 56, ya, 0, x1, yb, h, "wall");
                box(world, x0 + s / 2 - 72, ya, 128, x0 + s / 2 + 56, yb, h, "wall");
            } else {
                box(world, x0, ya, 0, x1, yb, h, "wall");
            }
        }
    std::string lights;
    for (int i = 0; i < nx; i++)
        for (int j = 0; j < ny; j++) {
            int ox = i * s, oy = j * s;
            if (props) {
                for (int px : {96, s - 128})
                    for (int py : {96, s - 128})
                        box(detail, ox + px, oy + py, 0, ox + px + 32, oy + py + 32, h, "crate");
                for (int k = 0; k < 7; k++) {
                    int cx = ox + 160 + rnd(10) * 16, cy = oy + 160 + rnd(10) * 16;
                    box(detail, cx, cy, 0, cx + 32, cy + 32, 32 + 16 * rnd(3), "crate");
                }
                for (int k = 0; k < 4; k++)
                    box(detail, ox + 32, oy + 200 + k * 24, 0, ox + 96, oy + 224 + k * 24, 16 * (k + 1), "crate");
            }
            char l[128];
            std::snprintf(l, sizeof l, "{\n\"classname\" \"light\"\n\"origin\" \"%d %d 150\"\n\"light\" \"350\"\n}\n",
                          ox + s / 2, oy + s / 2);
            lights += l;
        }
    if (brushes) *brushes = count;
    if (!detail.empty()) detail = "{\n\"classname\" \"func_detail\"\n" + detail + "}\n";
    return "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + world + "}\n" + detail +
           "{\n\"classname\" \"info_player_start\"\n\"origin\" \"256 256 24\"\n}\n" + lights;
}

}  // namespace test_assets
