// WAD archives: the graphics WAD2 loaded whole onto the hunk with its lumps
// found by cleaned name, and WAD3 texture archives whose directories are merged
// into one texture directory and whose textures are read on demand as RGBA.
// Owns the loaded WAD2, the texture directory and the open WAD3 streams.
#include "common/common.h"
#include "sys/sys.h"

#include <cstdlib>
#include <cstring>

// W_GetTexture zeroes both sizes on entry and sets them just before it succeeds, so a null result
// leaves 0 x 0 here. Copy them before the next call.
int image_width;
int image_height;

namespace {

constexpr int WAD_HEADER_SIZE = 12;
constexpr int WAD_ENTRY_SIZE = 32;
constexpr int MAX_WAD_TEXTURES = 16384;   // entries of the texture directory
constexpr int MAX_TEXTURE_WADS = 64;      // WAD3 files open at once
constexpr int WAD3_TEXTURE_HEADER = 40;   // name, width, height, four mip offsets
constexpr int WAD3_PALETTE_BYTES = 768;

// One texture of the texture directory.
struct WadTexture {
    char name[WAD_NAME];  // cleaned; empty marks the end of the directory
    // Shared by the entries of one archive and owned by its slot in wad.wads; closing it while an
    // entry still points here would break W_GetTexture.
    FILE* file;           // the archive's stream
    long position;        // bytes from the start of the stream
    int size;             // bytes on disk
};

// An open WAD3 archive.
struct TextureWad {
    FILE* file;  // null when the slot is free
};

}  // namespace

// Static storage starts zeroed, so before any load numlumps is 0, the first texture name is empty
// and the archive slots are free.
static struct {
    // ---- graphics WAD2 ----
    uint8_t* base;         // whole file on the hunk
    int filesize;          // bytes of the file
    int numlumps;
    WadLumpInfo* lumps;    // aligned copy of the directory, converted and cleaned
    // ---- WAD3 textures ----
    WadTexture textures[MAX_WAD_TEXTURES];
    TextureWad wads[MAX_TEXTURE_WADS];
} wad;

// The result fills all WAD_NAME bytes: "CONCHARS" becomes "conchars" followed by zeros, whatever
// stood after the terminator. Names can therefore be compared with memcmp, but a name of full
// length has no terminator, hence the %.16s in the messages.
void W_CleanupName(const char* in, char out[WAD_NAME]) {
    int i = 0;
    for (; i < WAD_NAME && in[i]; ++i) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (; i < WAD_NAME; ++i) out[i] = 0;
}

// ============================================================================
// [SECTION] Graphics WAD2
// ============================================================================

void W_LoadWadFile(const char* name) {
    wad.base = nullptr;
    wad.filesize = 0;
    wad.numlumps = 0;
    wad.lumps = nullptr;

    uint8_t* base = COM_LoadFile(name, LOAD_HUNK);
    if (!base) Sys_FatalError("W_LoadWadFile: couldn't load %s", name);
    int filesize = fs_filesize;
    if (filesize < 4 || memcmp(base, "WAD2", 4) != 0) Sys_FatalError("Wad file %s doesn't have WAD2 id\n", name);
    if (filesize < WAD_HEADER_SIZE) Sys_FatalError("W_LoadWadFile: %s is too short", name);

    int numlumps = LE_ReadLong(base + 4);
    int infotableofs = LE_ReadLong(base + 8);
    // The sum is done in 64 bits because a hostile count would wrap an int: 67108864 lumps of 32
    // bytes make 2147483648. With 2 lumps at offset 12 the directory ends at byte 76, which
    // filesize must reach.
    if (numlumps < 0 || infotableofs < 0 ||
        static_cast<int64_t>(infotableofs) + static_cast<int64_t>(numlumps) * WAD_ENTRY_SIZE > filesize)
        Sys_FatalError("W_LoadWadFile: %s has a bad lump directory (%i lumps at %i)", name, numlumps, infotableofs);

    // The directory may sit at any offset; an aligned copy keeps the records safe to use.
    WadLumpInfo* lumps =
        static_cast<WadLumpInfo*>(Hunk_AllocName(numlumps * static_cast<int>(sizeof(WadLumpInfo)), "wadinfo"));
    // The bounds check counted WAD_ENTRY_SIZE bytes per record while this copies
    // sizeof(WadLumpInfo), so the two must stay equal.
    memcpy(lumps, base + infotableofs, static_cast<size_t>(numlumps) * sizeof(WadLumpInfo));

    for (int i = 0; i < numlumps; ++i) {
        WadLumpInfo* lump = &lumps[i];
        lump->filepos = LE_Long(lump->filepos);
        lump->disksize = LE_Long(lump->disksize);
        lump->size = LE_Long(lump->size);
        char cleaned[WAD_NAME];
        W_CleanupName(lump->name, cleaned);
        memcpy(lump->name, cleaned, WAD_NAME);

        // Both sizes are measured against the bytes left after filepos. A lump of size 0 may start
        // exactly at the end of the file.
        int64_t available = static_cast<int64_t>(filesize) - lump->filepos;
        if (lump->filepos < 0 || lump->disksize < 0 || lump->size < 0 || lump->filepos > filesize ||
            lump->disksize > available || lump->size > available)
            Sys_FatalError("W_LoadWadFile: lump %.16s of %s lies outside the file", lump->name, name);

        if (lump->type == TYP_QPIC) {
            uint8_t* pic = base + lump->filepos;
            if (lump->disksize < 8) Sys_FatalError("W_LoadWadFile: picture %.16s of %s is too short", lump->name, name);
            int32_t width = LE_ReadLong(pic);
            int32_t height = LE_ReadLong(pic + 4);
            // A picture is two 4-byte sizes followed by one byte per pixel: 320 x 200 needs 64008
            // bytes on disk. A zero width or height passes.
            if (width < 0 || height < 0 ||
                static_cast<int64_t>(width) * height + 8 > lump->disksize)
                Sys_FatalError("W_LoadWadFile: picture %.16s of %s has a bad size (%i x %i)", lump->name, name,
                               width, height);
            // The sizes are written back in host byte order into the loaded file itself, so users
            // of W_LumpByName can read them directly.
            memcpy(pic, &width, 4);
            memcpy(pic + 4, &height, 4);
        }
    }

    // Published after the whole directory has passed its checks; until then lookups see the empty
    // state set at the top.
    wad.base = base;
    wad.filesize = filesize;
    wad.numlumps = numlumps;
    wad.lumps = lumps;
}

// Linear search in which the first of two equal names wins. A missing name is a fatal error, so
// callers get no null to test for.
WadLumpInfo* W_GetLumpinfo(const char* name) {
    char cleaned[WAD_NAME];
    W_CleanupName(name, cleaned);
    for (int i = 0; i < wad.numlumps; ++i)
        if (memcmp(wad.lumps[i].name, cleaned, WAD_NAME) == 0) return &wad.lumps[i];
    Sys_FatalError("W_GetLumpinfo: %s not found", name);
}

// Returns a pointer into the hunk copy of the file, not a new block: the caller must not free it,
// and writes through it change the loaded WAD.
void* W_LumpByName(const char* name) {
    WadLumpInfo* lump = W_GetLumpinfo(name);
    return wad.base + lump->filepos;
}

// ============================================================================
// [SECTION] WAD3 texture archives
// ============================================================================

// Closes every archive that no texture entry refers to any more.
static void W_CloseUnusedWads() {
    for (TextureWad& w : wad.wads) {
        if (!w.file) continue;
        bool used = false;
        for (const WadTexture& t : wad.textures) {
            // Entries are filled from the front without gaps, so the first empty name ends the
            // search.
            if (!t.name[0]) break;
            if (t.file == w.file) {
                used = true;
                break;
            }
        }
        if (!used) {
            fclose(w.file);
            w.file = nullptr;
        }
    }
}

// The entries are cleared along with the streams because each holds a stream pointer that would
// otherwise dangle.
void W_FreeTextureWads() {
    for (TextureWad& w : wad.wads) {
        if (w.file) fclose(w.file);
        w.file = nullptr;
    }
    memset(wad.textures, 0, sizeof wad.textures);
}

// Merges one archive into the directory. Failures before the merge loop close the stream and leave
// the directory as it was; complain silences just the message for a file that isn't found.
void W_LoadTextureWadFile(const char* name, bool complain) {
    FILE* file;
    int wadsize = FS_OpenStream(name, &file);
    if (wadsize < 0) {
        if (complain) Con_Print("W_LoadTextureWadFile: couldn't find %s\n", name);
        return;
    }
    // Must be taken before the first read moves the stream; the archive's own offsets are relative
    // to this point.
    long start = ftell(file);  // the archive may lie inside a pack

    TextureWad* slot = nullptr;
    for (TextureWad& w : wad.wads)
        if (!w.file) {
            slot = &w;
            break;
        }
    if (!slot) {
        Con_Print("W_LoadTextureWadFile: too many texture wads open, %s skipped\n", name);
        fclose(file);
        return;
    }

    uint8_t header[WAD_HEADER_SIZE];
    if (wadsize < WAD_HEADER_SIZE || fread(header, 1, sizeof header, file) != sizeof header) {
        Con_Print("W_LoadTextureWadFile: unable to read wad header");
        fclose(file);
        return;
    }
    if (memcmp(header, "WAD3", 4) != 0) {
        Con_Print("W_LoadTextureWadFile: Wad file %s doesn't have WAD3 id\n", name);
        fclose(file);
        return;
    }
    int numlumps = LE_ReadLong(header + 4);
    int infotableofs = LE_ReadLong(header + 8);
    // The upper limit also bounds the temporary table, to 16384 * 32 = 524288 bytes.
    if (numlumps < 1 || numlumps > MAX_WAD_TEXTURES) {
        Con_Print("W_LoadTextureWadFile: invalid number of lumps (%i)\n", numlumps);
        fclose(file);
        return;
    }
    if (infotableofs < 0 || infotableofs > wadsize || fseek(file, start + infotableofs, SEEK_SET) != 0) {
        Con_Print("W_LoadTextureWadFile: unable to seek to lump table");
        fclose(file);
        return;
    }
    size_t tablesize = static_cast<size_t>(numlumps) * WAD_ENTRY_SIZE;
    uint8_t* table = static_cast<uint8_t*>(malloc(tablesize));
    if (!table) {
        Con_Print("W_LoadTextureWadFile: unable to allocate temporary memory for lump table");
        fclose(file);
        return;
    }
    // The size is compared with wadsize as well as read, because inside a pack the stream
    // continues past the archive and a read beyond its end could still succeed.
    if (static_cast<int64_t>(infotableofs) + static_cast<int64_t>(tablesize) > wadsize ||
        fread(table, 1, tablesize, file) != tablesize) {
        Con_Print("W_LoadTextureWadFile: unable to read lump table");
        free(table);
        fclose(file);
        return;
    }

    for (int i = 0; i < numlumps; ++i) {
        // Fields are read bytewise from the raw record: position at 0, size on disk at 4, name at
        // 16.
        const uint8_t* entry = table + i * WAD_ENTRY_SIZE;
        int32_t filepos = LE_ReadLong(entry);
        int32_t disksize = LE_ReadLong(entry + 4);
        char cleaned[WAD_NAME];
        W_CleanupName(reinterpret_cast<const char*>(entry + 16), cleaned);
        if (!cleaned[0]) continue;  // an empty name would end the directory
        if (filepos < 0 || disksize < 0 || static_cast<int64_t>(filepos) + disksize > wadsize) {
            Con_DevPrint("W_LoadTextureWadFile: texture %.16s of %s lies outside the file\n", cleaned, name);
            continue;
        }
        int t = 0;
        // Stops at an entry of the same name or at the first free one. A later texture thus takes
        // over the entry of an earlier one, even from another archive, and new names are appended.
        while (t < MAX_WAD_TEXTURES && wad.textures[t].name[0] &&
               memcmp(wad.textures[t].name, cleaned, WAD_NAME) != 0)
            ++t;
        if (t == MAX_WAD_TEXTURES) break;
        WadTexture* tex = &wad.textures[t];
        memcpy(tex->name, cleaned, WAD_NAME);
        tex->file = file;
        tex->position = start + filepos;
        tex->size = disksize;
    }
    free(table);

    // The slot is filled before the sweep so that an archive that contributed no entry is closed
    // too.
    slot->file = file;
    W_CloseUnusedWads();  // archives whose textures were all replaced
}

// Checks a WAD3 texture lump and reads its size; false when any part of level 0,
// the mip levels or the palette lies outside the lump.
static bool W_CheckTexture(const uint8_t* lump, int size, int* width_out, int* height_out, int* offset_out) {
    // The reads below reach byte 24 + 4 * 4 = 40, so the header must be present first.
    if (size < WAD3_TEXTURE_HEADER) return false;
    int32_t width = LE_ReadLong(lump + 16);
    int32_t height = LE_ReadLong(lump + 20);
    if (width <= 0 || height <= 0) return false;
    int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > size) return false;
    for (int level = 0; level < 4; ++level) {
        int32_t offset = LE_ReadLong(lump + 24 + 4 * level);
        // Each level halves both sides, rounding down: 64 x 64 gives 4096, 1024, 256 and 64
        // pixels.
        int64_t levelpixels = static_cast<int64_t>(width >> level) * (height >> level);
        if (offset < WAD3_TEXTURE_HEADER || offset + levelpixels > size) return false;
    }
    int32_t offset = LE_ReadLong(lump + 24);
    // Four levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the level 0 pixels. For 64 x 64 at offset
    // 40 that is 5440 bytes, so with the 2 bytes skipped the palette starts at 5482 and the lump
    // needs 6250 bytes.
    int64_t palette = offset + pixels * 85 / 64 + 2;
    if (palette + WAD3_PALETTE_BYTES > size) return false;
    *width_out = width;
    *height_out = height;
    *offset_out = offset;
    return true;
}

// Returns a malloc'd image of 4 bytes per pixel that the caller must free, or null. The lump is
// read from disk again on each call, since nothing is cached.
uint8_t* W_GetTexture(const char* name) {
    image_width = image_height = 0;
    char cleaned[WAD_NAME];
    W_CleanupName(name, cleaned);
    const WadTexture* tex = nullptr;
    for (const WadTexture& t : wad.textures) {
        if (!t.name[0]) break;
        if (memcmp(t.name, cleaned, WAD_NAME) == 0) {
            tex = &t;
            break;
        }
    }
    // An unknown name returns null without a message, unlike a damaged lump.
    if (!tex) return nullptr;

    if (tex->size <= 0 || fseek(tex->file, tex->position, SEEK_SET) != 0) {
        Con_Print("W_GetTexture: corrupt WAD3 file");
        return nullptr;
    }
    uint8_t* lump = static_cast<uint8_t*>(malloc(static_cast<size_t>(tex->size)));
    if (!lump) return nullptr;
    if (fread(lump, 1, static_cast<size_t>(tex->size), tex->file) != static_cast<size_t>(tex->size)) {
        Con_Print("W_GetTexture: corrupt WAD3 file");
        free(lump);
        return nullptr;
    }
    int width, height, offset;
    if (!W_CheckTexture(lump, tex->size, &width, &height, &offset)) {
        Con_Print("W_GetTexture: corrupt WAD3 file");
        free(lump);
        return nullptr;
    }

    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* image = static_cast<uint8_t*>(malloc(pixels * 4));
    if (!image) {
        free(lump);
        return nullptr;
    }
    const uint8_t* indices = lump + offset;
    // Must match the palette position W_CheckTexture verified; the highest index then reads byte
    // 255 * 3 + 2 = 767, the last of the palette.
    const uint8_t* palette = indices + pixels * 85 / 64 + 2;
    // Names starting with '{' use index 255 as a hole; in other textures it is an ordinary opaque
    // colour.
    const bool masked = cleaned[0] == '{';
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t index = indices[i];
        uint8_t* out = image + i * 4;
        if (masked && index == 255) {
            // The colour is cleared along with alpha, so the palette's colour for holes does not
            // reach the image.
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        out[0] = palette[index * 3 + 0];
        out[1] = palette[index * 3 + 1];
        out[2] = palette[index * 3 + 2];
        out[3] = 255;
    }
    free(lump);
    image_width = width;
    image_height = height;
    return image;
}
