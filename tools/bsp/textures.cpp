// The compiler's own reader of texture archives (WAD2 with 8-bit textures, WAD3 with a
// palette per texture) and the builder of the map's texture lump, which embeds every
// texture the map names that an archive holds.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "bsp.h"

namespace bsp {

namespace {

std::string Lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative values other than EOF, and a
    // plain char may be negative. Archive names are stored and looked up through this function, so
    // letter case does not count.
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    // False means only that the file could not be opened. An empty file gives true and an empty
    // buffer.
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Checks a miptex image inside `data` and returns its total size in bytes, or 0.
size_t MiptexSize(const uint8_t *data, size_t len, bool wad3) {
    if (len < sizeof(bspfile::DMiptexHeader)) return 0;
    bspfile::DMiptexHeader h;
    std::memcpy(&h, data, sizeof(h));
    // The upper limits also keep the sums below small: at most 4096 * 4096 = 16777216 pixels in
    // the largest level.
    if (h.width == 0 || h.height == 0 || h.width > 4096 || h.height > 4096) return 0;
    // Sides that are multiples of 16 can be halved three times without a remainder, so the
    // divisions below are exact.
    if ((h.width & 15) || (h.height & 15)) return 0;
    size_t pixels = (size_t)h.width * h.height;
    // The header and four mip levels, each a quarter of the one before. A 64 by 64 texture needs
    // 4096 + 1024 + 256 + 64 = 5440 bytes after the header.
    size_t need = sizeof(h) + pixels + pixels / 4 + pixels / 16 + pixels / 64;
    size_t mipsize[4] = {pixels, pixels / 4, pixels / 16, pixels / 64};
    // The offset is compared with len first, so the subtraction cannot wrap round. An offset of 0
    // means the level has no pixels, and the image is refused.
    for (int m = 0; m < 4; m++)
        if (h.offsets[m] == 0 || h.offsets[m] > len || mipsize[m] > len - h.offsets[m]) return 0;
    // A colour count of two bytes and 256 colours of three bytes each.
    if (wad3) need += 2 + 768;
    return need <= len ? need : 0;
}

// Returns false only when the file cannot be opened, which tells LoadWads to try the next path. A
// damaged or foreign file gives a warning and true, so the search for that name ends there.
bool LoadWad(const std::string &path, WadSet &set) {
    std::vector<uint8_t> file;
    if (!ReadFile(path, file)) return false;
    if (file.size() < sizeof(bspfile::WadHeader)) {
        Warning("%s: too short for a texture archive", path.c_str());
        return true;
    }
    bspfile::WadHeader h;
    std::memcpy(&h, file.data(), sizeof(h));
    bool wad3;
    if (std::memcmp(h.ident, "WAD2", 4) == 0)
        wad3 = false;
    else if (std::memcmp(h.ident, "WAD3", 4) == 0)
        wad3 = true;
    else {
        Warning("%s: not a WAD2 or WAD3 archive", path.c_str());
        return true;
    }
    // Negative values are ruled out before the casts to size_t, and the table offset is checked
    // before it is subtracted from the file size; in another order the unsigned arithmetic could
    // wrap.
    if (h.numlumps < 0 || h.numlumps > 65536 || h.infotableofs < 0 ||
        (size_t)h.infotableofs > file.size() ||
        (size_t)h.numlumps * sizeof(bspfile::WadLumpInfo) > file.size() - (size_t)h.infotableofs) {
        Warning("%s: bad lump directory", path.c_str());
        return true;
    }
    for (int i = 0; i < h.numlumps; i++) {
        bspfile::WadLumpInfo info;
        // Copied out rather than read through a pointer, because the directory may start at an
        // offset that is not aligned for the struct.
        std::memcpy(&info, file.data() + h.infotableofs + (size_t)i * sizeof(info), sizeof(info));
        // One byte more than the 16 of the field, so a name that fills it still ends in a zero.
        char name[17] = {};
        std::memcpy(name, info.name, 16);
        if (info.filepos < 0 || info.disksize < 0 || (size_t)info.filepos > file.size() ||
            (size_t)info.disksize > file.size() - (size_t)info.filepos) {
            Warning("%s: lump %s lies outside the file", path.c_str(), name);
            continue;
        }
        if (info.compression != 0) continue;
        const uint8_t *data = file.data() + info.filepos;
        size_t size = MiptexSize(data, (size_t)info.disksize, wad3);
        if (!size) continue;  // not a texture (pictures and palettes share archives)
        WadTexture t;
        t.wad3 = wad3;
        // The copy starts at the texture's own header, so the mip offsets in that header count
        // from the start of t.data.
        t.data.assign(data, data + size);
        set.textures[Lower(name)] = std::move(t);  // later archives win
    }
    return true;
}

// Cuts after the last slash, backslash or colon, so that a full path written on another machine
// can be looked for in the search folders. A name with none of these comes back whole.
std::string BaseName(const std::string &p) {
    size_t cut = p.find_last_of("/\\:");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace

// For each name the search folders are tried in order with the bare file name, then the path as it
// was given. The first that opens is added to loaded. A name that is not found only causes a
// warning, and the returned set is never null.
std::unique_ptr<WadSet> LoadWads(const std::vector<std::string> &names,
                                 const std::vector<std::string> &search,
                                 std::vector<std::string> &loaded) {
    auto set = std::make_unique<WadSet>();
    for (const std::string &raw : names) {
        if (raw.empty()) continue;
        std::string base = BaseName(raw);
        bool found = false;
        std::vector<std::string> tries;
        for (const std::string &dir : search) tries.push_back(dir + "/" + base);
        tries.push_back(raw);
        for (const std::string &t : tries) {
            if (LoadWad(t, *set)) {
                loaded.push_back(t);
                found = true;
                break;
            }
        }
        if (!found) Warning("texture archive %s not found", raw.c_str());
    }
    return set;
}

namespace {

// The line of the first brush side that uses `name`, 0 when none does.
int FirstUse(const MapData &map, const std::string &name) {
    for (const Entity &e : map.entities) {
        for (const MapBrush &b : e.brushes) {
            for (const MapSide &s : b.sides) {
                if (s.texture == name) return s.line;
            }
        }
    }
    return 0;
}

}  // namespace

// The lump is a count, a table of offsets, then one entry per texture. Missing textures get an
// entry too, so an index into map.textures also fits the lump and sizes. Returns how many were
// missing without leave.
int BuildTextureLump(const MapData &map, WadSet *wads, int version, bool embed,
                     std::vector<uint8_t> &lump, std::vector<std::pair<int, int>> &sizes,
                     const std::string &map_file, bool allow_missing) {
    size_t count = map.textures.size();
    lump.clear();
    sizes.assign(count, {64, 64});
    int missing = 0;
    // A map with no textures gets a lump of no bytes, without even a count.
    if (count == 0) return 0;
    std::vector<int32_t> offsets(count, -1);
    std::vector<uint8_t> body;
    // Three textures give a header of 4 + 12 = 16 bytes, so the first entry has offset 16.
    size_t header = 4 + 4 * count;
    for (size_t i = 0; i < count; i++) {
        std::string name = map.textures[i];
        const WadTexture *t = nullptr;
        if (wads) {
            auto it = wads->textures.find(Lower(name));
            if (it != wads->textures.end()) t = &it->second;
        }
        while (body.size() % 4) body.push_back(0);
        // Offsets count from the start of the lump. The header is a multiple of 4 long, so padding
        // the body alone aligns the entries in the lump.
        offsets[i] = (int32_t)(header + body.size());
        bspfile::DMiptexHeader mh{};
        // Longer names are cut to 15 characters; the struct was zeroed, so the name stays
        // terminated.
        std::strncpy(mh.name, name.c_str(), 15);
        if (!t) {
            if (allow_missing) {
                Warning("texture %s not found in any archive", name.c_str());
            } else {
                std::fprintf(stderr, "%s:%d: texture %s not found in any texture archive\n", map_file.c_str(),
                             FirstUse(map, name), name.c_str());
                ++missing;
            }
            // The mip offsets stay 0, which marks an entry without pixels. The size agrees with
            // the default in sizes.
            mh.width = 64;
            mh.height = 64;
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&mh);
            body.insert(body.end(), p, p + sizeof(mh));
            continue;
        }
        bspfile::DMiptexHeader src;
        std::memcpy(&src, t->data.data(), sizeof(src));
        mh.width = src.width;
        mh.height = src.height;
        sizes[i] = {(int)src.width, (int)src.height};
        bool with_pixels = embed;
        if (version == bspfile::kVersion29 && t->wad3)
            Warning("texture %s comes from a WAD3 archive; its palette is dropped", name.c_str());
        if (version == bspfile::kVersion30 && !t->wad3) {
            Warning("texture %s comes from a WAD2 archive and has no palette; not embedded",
                    name.c_str());
            // The entry still carries name and size, with its mip offsets at 0.
            with_pixels = false;
        }
        if (!with_pixels) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&mh);
            body.insert(body.end(), p, p + sizeof(mh));
            continue;
        }
        size_t pixels = (size_t)src.width * src.height;
        size_t mip[4] = {pixels, pixels / 4, pixels / 16, pixels / 64};
        // The levels are packed straight after the header, wherever the archive had them. For 64
        // by 64 they start 0, 4096, 5120 and 5376 bytes past it. The copy below therefore reads at
        // src.offsets and not at mh.offsets.
        uint32_t at = sizeof(mh);
        for (int m = 0; m < 4; m++) {
            mh.offsets[m] = at;
            at += (uint32_t)mip[m];
        }
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&mh);
        body.insert(body.end(), p, p + sizeof(mh));
        for (int m = 0; m < 4; m++) {
            const uint8_t *s = t->data.data() + src.offsets[m];
            body.insert(body.end(), s, s + mip[m]);
        }
        if (version == bspfile::kVersion30) {
            // Colour count and palette follow the last mip level.
            const uint8_t *s = t->data.data() + src.offsets[3] + mip[3];
            size_t avail = t->data.size() - (size_t)(s - t->data.data());
            // Low byte first: 0 + 1 * 256. The count is written afresh, which is why the palette
            // is copied from s + 2.
            uint8_t count_bytes[2] = {0, 1};  // 256 colours
            body.insert(body.end(), count_bytes, count_bytes + 2);
            // If the archive data ends too soon, 768 zero bytes stand in, so the entry keeps its
            // full length.
            if (avail >= 2 + 768)
                body.insert(body.end(), s + 2, s + 2 + 768);
            else
                body.insert(body.end(), 768, 0);
        }
    }
    lump.resize(header);
    int32_t n = (int32_t)count;
    std::memcpy(lump.data(), &n, 4);
    std::memcpy(lump.data() + 4, offsets.data(), 4 * count);
    lump.insert(lump.end(), body.begin(), body.end());
    return missing;
}

}  // namespace bsp
