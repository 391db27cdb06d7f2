// vrenk-wad: builds a WAD2 archive ("WAD2", lump count, directory offset; the
// lumps; then 32-byte directory entries) from files named on the command line.
// Output is deterministic: lumps in the order given, padded to 4 bytes.
#include "tool_info.h"
#include "write_whole.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns each command-line argument into a lump in memory, then lays all of them out as one string
// and writes it in a single call at the end. ParseLump splits an argument, loads its file and
// checks it, so main's layout loop works only on accepted lumps. That loop grows the lump bytes
// and the directory side by side, and the header goes in front once both sizes are known. The
// first error prints a message and ends the run with exit code 1, before any output is written.
constexpr int kHeaderSize = 12;
constexpr int kNameSize = 16;
constexpr char kPicture = 'B';

const char* kUsage =
    "usage: vrenk-wad OUT.wad [name=file[:type] ...]\n"
    "Each lump is named `name` (at most 16 characters, stored in lower case) and\n"
    "holds the bytes of `file`. `type` is one character or a number 0-255; it is\n"
    "'B' when omitted. A 'B' lump is a picture: the file must be int32 width,\n"
    "int32 height (little-endian), then width x height palette indices.\n"
    "vrenk-wad --help | --version\n";

struct Lump {
    std::string name;  // cleaned: lower case
    char type;
    std::string data;
};

// Emits the low 32 bits, lowest byte first, whatever the host's byte order: 300 becomes 2c 01 00
// 00.
void PutLong(std::string& out, int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

// Does no bounds check, so the caller must ensure four bytes exist at `at`. The int32 cast keeps
// the sign: ff ff ff ff reads as -1, which ParseLump rejects as a dimension.
int64_t GetLong(const std::string& s, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + static_cast<size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(u);
}

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    *out = std::move(data);
    return true;
}

// Parses a type: one character, or a decimal number 0-255 of two or three digits.
bool ParseType(const std::string& text, char* type) {
    // A lone digit is taken as a character, so "5" gives the byte 53; the number 5 has to be
    // written "05".
    if (text.size() == 1) {
        *type = text[0];
        return true;
    }
    // With at most three digits let through, atoi below cannot overflow.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int value = atoi(text.c_str());
    if (value > 255) return false;
    *type = static_cast<char>(value);
    return true;
}

// "name=file[:type]" into a lump; false with a message when it cannot be used.
bool ParseLump(const std::string& arg, Lump* lump) {
    // Splitting at the first '=' lets the file path contain further ones.
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
        fprintf(stderr, "vrenk-wad: expected name=file[:type], got \"%s\"\n", arg.c_str());
        return false;
    }
    std::string name = arg.substr(0, eq);
    std::string file = arg.substr(eq + 1);
    lump->type = kPicture;
    size_t colon = file.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        char type;
        std::string suffix = file.substr(colon + 1);
        // A suffix that is no valid type stays part of the path. In "pic.lmp:68" the type is 68,
        // while "C:/pic.lmp" keeps its colon because of the slash.
        if (suffix.find('/') == std::string::npos && ParseType(suffix, &type)) {
            lump->type = type;
            file.erase(colon);
        }
    }
    if (name.size() > static_cast<size_t>(kNameSize)) {
        fprintf(stderr, "vrenk-wad: lump name \"%s\" is longer than %d characters\n", name.c_str(), kNameSize);
        return false;
    }
    for (char& c : name) {
        // The unsigned cast lets bytes from 128 up pass where char is signed.
        if (static_cast<unsigned char>(c) < 32 || c == 127) {
            fprintf(stderr, "vrenk-wad: lump name \"%s\" has a control character\n", arg.substr(0, eq).c_str());
            return false;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    lump->name = name;
    if (!ReadWhole(file, &lump->data)) {
        fprintf(stderr, "vrenk-wad: cannot read %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }
    if (lump->type == kPicture) {
        const std::string& d = lump->data;
        // Files under 8 bytes get -1 here and fail the next test without GetLong reading past the
        // end. The 64-bit product of two int32 values cannot overflow; a 4 x 2 picture needs
        // exactly 16 bytes.
        int64_t w = d.size() >= 8 ? GetLong(d, 0) : -1;
        int64_t h = d.size() >= 8 ? GetLong(d, 4) : -1;
        if (w < 0 || h < 0 || w * h + 8 != static_cast<int64_t>(d.size())) {
            fprintf(stderr,
                    "vrenk-wad: %s is not a picture (int32 width, int32 height, width x height bytes): "
                    "%zu bytes for %lld x %lld\n",
                    file.c_str(), d.size(), static_cast<long long>(w), static_cast<long long>(h));
            return false;
        }
    }
    if (lump->data.size() > static_cast<size_t>(INT32_MAX / 2)) {
        fprintf(stderr, "vrenk-wad: %s is too large\n", file.c_str());
        return false;
    }
    return true;
}

bool WriteWhole(const fs::path& path, const std::string& data) { return Tool_WriteWhole("vrenk-wad", path, data); }

}  // namespace

int main(int argc, char** argv) {
    if (Tool_AnswerInfo(argc, argv, "vrenk-wad", kUsage)) return 0;
    if (argc < 2 || argv[1][0] == '-') return Tool_UsageError(kUsage);
    std::vector<Lump> lumps;
    std::set<std::string> names;
    for (int i = 2; i < argc; ++i) {
        Lump lump;
        if (!ParseLump(argv[i], &lump)) return 1;
        // Names are already lower case here, so "Logo" and "logo" count as duplicates.
        if (!names.insert(lump.name).second) {
            fprintf(stderr, "vrenk-wad: lump \"%s\" given twice\n", lump.name.c_str());
            return 1;
        }
        lumps.push_back(std::move(lump));
    }

    std::string data, dir;
    for (const Lump& l : lumps) {
        // The header size is fixed, so positions are final at once: lumps of 5 and 4 bytes land at
        // 12 and 20, and the directory at 24.
        int64_t pos = kHeaderSize + static_cast<int64_t>(data.size());
        if (pos + static_cast<int64_t>(l.data.size()) > INT32_MAX) {
            fprintf(stderr, "vrenk-wad: the archive would exceed 2 GB at %s\n", l.name.c_str());
            return 1;
        }
        PutLong(dir, pos);
        PutLong(dir, static_cast<int64_t>(l.data.size()));  // size on disk
        PutLong(dir, static_cast<int64_t>(l.data.size()));  // size, uncompressed
        dir += l.type;
        dir += std::string(3, '\0');  // no compression, padding
        std::string name = l.name;
        // A 16-character name fills the field and has no terminating zero.
        name.resize(kNameSize, '\0');
        dir += name;
        data += l.data;
        // Padding comes after the sizes are recorded, so the directory holds the true length and
        // the next lump starts on a multiple of 4.
        data.resize((data.size() + 3) & ~static_cast<size_t>(3), '\0');
    }
    std::string image = "WAD2";
    PutLong(image, static_cast<int64_t>(lumps.size()));
    PutLong(image, kHeaderSize + static_cast<int64_t>(data.size()));
    image += data;
    image += dir;
    return WriteWhole(argv[1], image) ? 0 : 1;
}
