// The texture manager: the one table of texture records and its cache check, the
// 8-bit and RGBA uploads (power-of-two resampling, mipmaps, filter modes), and the
// image readers (TGA, PCX of our own; PNG through libpng, JPEG through libjpeg) with
// the replacement-image search for named textures.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>
#if VRENK_HAVE_IMAGE_LIBS
#include <jpeglib.h>
#include <png.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns image data into numbered GL textures and keeps a record of each, so that a repeated
// request gets its old number back and a new GL context can be filled again from kept pixels. A
// named request runs through the file search and a decoder, whose size comes back in two globals,
// then through the cache check to a record and an upload. Eight-bit data is first turned into
// RGBA, so both pixel formats share the same resampling and mipmap steps. Records and numbers are
// made even without a GL context; just the upload is skipped. The upload and image size state is
// global, so calls must not overlap.
int next_texture_number = 1;
// Written by ReadImage when a decode succeeds and left alone when it fails. The next image
// overwrites both sides, so callers copy them right after a load.
int loaded_image_width;
int loaded_image_height;
int texture_filter_min = GL_LINEAR_MIPMAP_LINEAR;
int texture_filter_mag = GL_LINEAR;

namespace {

using TexImage2DFn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
using TexParameterfFn = void (*)(GLenum, GLenum, GLfloat);

// Ties a console name to the GL pair it selects. TextureMode_f uses the table both ways: name to
// filters when setting, minimize filter to name when printing.
struct FilterMode {
    const char* name;
    int minimize, maximize;
};

// GL has no mipmapped magnify filters, so each mipmap mode is paired with its plain form:
// GL_LINEAR_MIPMAP_NEAREST magnifies with GL_LINEAR.
const FilterMode filter_modes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Scratch buffers sized for the largest case, so an upload allocates nothing but the
// resampler's two row buffers (and an 8-bit image above 512 x 512 its own conversion).
uint32_t trans_buffer[TEX_MAX_INDEXED];
// UploadRGBA builds its mip chain here in place. The size holds because ScaledSide caps both sides
// at TEX_MAX_SCALED; raising that cap without these arrays would overrun them.
uint32_t scaled_mip[TEX_MAX_SCALED * TEX_MAX_SCALED];
uint32_t scaled_nomip[TEX_MAX_SCALED * TEX_MAX_SCALED];

// Entries 0 to numtextures - 1 are valid. Records are added at the end and not removed, so a
// pointer or index to one stays good.
struct TexmanState {
    GLTexture textures[MAX_GLTEXTURES];
    int numtextures;
    int noname_count;    // "argh_%i"
    int mismatch_count;  // "%s_%i" after a cache mismatch
    // GL entry points, fetched again whenever the platform's context changes.
    GLBindTextureFn loaded_for;
    TexImage2DFn TexImage2D;
    TexParameterfFn TexParameterf;
};
TexmanState texman;

Cvar gl_themefolder_var = {"gl_themefolder", "textures"};
Cvar gl_max_size_var = {"gl_max_size", "0"};

// True when there is a GL context to upload into. A dedicated server, and a process
// whose video never started, keep records only.
bool CanUpload() {
    // Both tests come before the backend is asked for anything, so a process without video never
    // looks up GL functions.
    if (host_dedicated || !gl_bind_texture) return false;
    // The bind pointer doubles as the mark of the context that the other two pointers were fetched
    // for. When it differs, both are fetched again before any upload uses them.
    if (texman.loaded_for != gl_bind_texture) {
        const PlatformBackend* b = Plat_Backend();
        texman.TexImage2D = b ? reinterpret_cast<TexImage2DFn>(b->gl_proc("glTexImage2D")) : nullptr;
        texman.TexParameterf = b ? reinterpret_cast<TexParameterfFn>(b->gl_proc("glTexParameterf")) : nullptr;
        if (!texman.TexImage2D || !texman.TexParameterf) Sys_FatalError("GL_LoadTexture: glTexImage2D not available\n");
        // Set last, so the mark is stored once both pointers are known to be non-null.
        texman.loaded_for = gl_bind_texture;
    }
    return true;
}

// Gives the fallback both for an unregistered variable and for one without a string. The text
// belongs to the variable, so the caller must not free it.
const char* CvarText(const char* name, const char* fallback) {
    Cvar* v = Cvar_Lookup(name);
    return v && v->string ? v->string : fallback;
}

// An unregistered variable reads as 0, which ScaledSide takes as no limit from the driver.
float MaxSize() {
    Cvar* v = Cvar_Lookup("gl_max_size");
    return v ? v->value : 0.0f;
}

// Picks the smallest power of two that is not below the side, starting at 2, then applies the
// limits. A side of 1 gives 2, 256 stays 256, and 100 gives 128, or 64 when gl_max_size is 64. The
// bound on the loop keeps the shift from overflowing.
int ScaledSide(int side, float max_size) {
    int scaled = 2;
    while (scaled < side && scaled < (1 << 30)) scaled <<= 1;
    // Below 1 the variable has not been set from the driver yet (or was set to
    // nonsense): only the table's own cap applies, never a side of 0.
    if (max_size >= 1.0f && static_cast<float>(scaled) > max_size) scaled = static_cast<int>(max_size);
    // Applied last and whatever the variable says, because the scratch buffers are sized by this
    // cap.
    if (scaled > TEX_MAX_SCALED) scaled = TEX_MAX_SCALED;
    return scaled;
}

// Stretches or shrinks one RGBA row in 16.16 fixed point: the high bits of the position pick the
// left source pixel, the low 16 bits are the weight of its right neighbour. Channel values 0 and
// 200 widened to four pixels give a step of 32768 and the results 0, 100, 200, 200.
void ResampleRow(const uint8_t* in, int in_width, uint8_t* out, int out_width) {
    // Rounded down, so the position stays below in_width * 65536 and the pixel index never passes
    // the last source pixel. Sides below 32768 keep the position within an int.
    const int step = static_cast<int>(static_cast<double>(in_width) * 65536.0 / out_width);
    int position = 0;
    for (int x = 0; x < out_width; ++x, position += step) {
        const int i = position >> 16;
        const int f = position & 0xFFFF;
        const uint8_t* a = in + i * 4;
        uint8_t* o = out + x * 4;
        // The last source pixel has no right neighbour. It is copied as it is, since blending
        // would read past the row.
        if (i < in_width - 1) {
            const uint8_t* b = a + 4;
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(a[c] + (((b[c] - a[c]) * f) >> 16));
        } else {
            std::memcpy(o, a, 4);
        }
    }
}

// Acts on the texture bound at the moment, so each caller binds first.
void SetFilters(int minimize, int maximize) {
    texman.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(minimize));
    texman.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(maximize));
}

void UploadRGBA(const uint8_t* data, int width, int height, bool alpha) {
    // GL accepts a plain component count as the internal format: 4 stores alpha, 3 drops it,
    // though the source pixels are RGBA in both cases.
    const int samples = alpha ? 4 : 3;
    int scaled_width, scaled_height;
    GL_ScaledSize(width, height, &scaled_width, &scaled_height);
    // Even an image that needs no scaling is copied here, because GL_HalveImage overwrites its
    // input and the source may be a record's kept pixels, needed again by GL_RestoreTextures.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(scaled_mip);
    if (scaled_width == width && scaled_height == height)
        std::memcpy(buffer, data, static_cast<size_t>(width) * height * 4);
    else
        GL_ResampleBilinear(data, width, height, buffer, scaled_width, scaled_height);
    texman.TexImage2D(GL_TEXTURE_2D, 0, samples, scaled_width, scaled_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    // Goes on until both sides are 1, since GL treats a texture with a mipmapped filter as
    // incomplete when levels are missing. An 8 x 4 base is followed by 4 x 2, 2 x 1 and 1 x 1 as
    // levels 1 to 3. A side that has reached 1 stays there.
    for (int level = 1; scaled_width > 1 || scaled_height > 1; ++level) {
        GL_HalveImage(buffer, scaled_width, scaled_height);
        scaled_width = scaled_width > 1 ? scaled_width >> 1 : 1;
        scaled_height = scaled_height > 1 ? scaled_height >> 1 : 1;
        texman.TexImage2D(GL_TEXTURE_2D, level, samples, scaled_width, scaled_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      buffer);
    }
    SetFilters(texture_filter_min, texture_filter_mag);
}

// Uploads level 0 alone, for images drawn without mipmaps.
void UploadRGBANoMip(const uint8_t* data, int width, int height, bool alpha) {
    const int samples = alpha ? 4 : 3;
    int scaled_width, scaled_height;
    GL_ScaledSize(width, height, &scaled_width, &scaled_height);
    // The source is only read here, so an image already at an allowed size goes to GL without a
    // copy.
    const uint8_t* source = data;
    if (scaled_width != width || scaled_height != height) {
        uint8_t* buffer = reinterpret_cast<uint8_t*>(scaled_nomip);
        GL_ResampleBilinear(data, width, height, buffer, scaled_width, scaled_height);
        source = buffer;
    }
    texman.TexImage2D(GL_TEXTURE_2D, 0, samples, scaled_width, scaled_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, source);
    // The magnify filter serves both directions. The usual minify filter may be a mipmapped one,
    // and this texture has no levels for it.
    SetFilters(texture_filter_mag, texture_filter_mag);
}

// Turns palette indices into 32-bit pixels and passes them to an RGBA upload. The table's entries
// go to GL as bytes, so they must lie in memory in the order red, green, blue, alpha.
void UploadIndexed(const uint8_t* data, int width, int height, bool mipmap, bool alpha) {
    const int count = width * height;
    // The table's buffer holds 512 x 512; a larger image gets its own for the upload
    // rather than being read past the buffer's end.
    uint32_t* trans = trans_buffer;
    if (count > TEX_MAX_INDEXED) {
        trans = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(count) * 4));
        if (!trans) Sys_FatalError("GL_LoadTexture: out of memory for a %ix%i image\n", width, height);
    }
    // Index 255 is transparent black whatever the video layer's table holds there.
    bool has255 = false;
    for (int i = 0; i < count; ++i) {
        if (data[i] == 255) {
            has255 = true;
            trans[i] = 0;
        } else {
            trans[i] = d_8to24table[data[i]];
        }
    }
    // Alpha is stored when the caller asked for it and some pixel is really transparent. An image
    // without index 255 goes up as three components.
    const bool use_alpha = alpha && has255;
    if (mipmap)
        UploadRGBA(reinterpret_cast<const uint8_t*>(trans), width, height, use_alpha);
    else
        UploadRGBANoMip(reinterpret_cast<const uint8_t*>(trans), width, height, use_alpha);
    // Freed right after the upload, as glTexImage2D has taken its copy of the pixels by the time
    // it returns. The static buffer must not reach free.
    if (trans != trans_buffer) std::free(trans);
}

// Binds the record's number and uploads `data` (its source pixels) with the
// record's kind, then its own filters when something set them.
void UploadRecord(const GLTexture& t, const uint8_t* data) {
    // The upload functions act on the bound texture and do not bind by themselves, so this has to
    // come first.
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t.texnum));
    if (t.bytesperpixel == 1)
        UploadIndexed(data, t.width, t.height, t.mipmap != 0, t.alpha);
    else if (t.mipmap)
        UploadRGBA(data, t.width, t.height, t.alpha);
    else
        UploadRGBANoMip(data, t.width, t.height, t.alpha);
    // Must follow the upload, which ends by setting the global filters. Zero means that no filter
    // was chosen for this record; no GL filter constant used here is 0.
    if (t.filter_min) SetFilters(t.filter_min, t.filter_mag);
}

// With no argument it prints the name of the current mode, found by its minimize filter, which
// differs in every table row. With one it sets the mode, ignoring case.
void TextureMode_f() {
    if (Cmd_ArgCount() == 1) {
        for (const FilterMode& mode : filter_modes) {
            if (texture_filter_min == mode.minimize) {
                Con_Print("%s\n", mode.name);
                return;
            }
        }
        Con_Print("current filter is unknown???\n");
        return;
    }
    const FilterMode* found = nullptr;
    for (const FilterMode& mode : filter_modes)
        if (Str_CompareNoCase(mode.name, Cmd_Arg(1)) == 0) found = &mode;
    if (!found) {
        Con_Print("bad filter name\n");
        return;
    }
    // Stored before the context check, so a mode chosen without a GL context still applies to
    // later uploads.
    texture_filter_min = found->minimize;
    texture_filter_mag = found->maximize;
    if (!CanUpload()) return;
    for (int i = 0; i < texman.numtextures; ++i) {
        // Textures without mipmaps are passed over: a mipmapped minify filter would leave them
        // incomplete.
        if (!texman.textures[i].mipmap) continue;
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texman.textures[i].texnum));
        SetFilters(texture_filter_min, texture_filter_mag);
    }
}

// Gives the current global filters to the mipmapped textures again, without changing the mode or
// sending any pixels.
void ResetTextures_f() {
    if (!CanUpload()) return;
    for (int i = 0; i < texman.numtextures; ++i) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texman.textures[i].texnum));
        if (texman.textures[i].mipmap) SetFilters(texture_filter_min, texture_filter_mag);
    }
}

// Reads the rest of an opened image file (`length` bytes) and closes it.
uint8_t* ReadWhole(FILE* file, int length) {
    // The result is a malloc block that the caller frees. It is null for a length of zero or less,
    // one above IMAGE_MAX_FILE, failed memory or a short read. The file is closed in all these
    // cases, so callers must not close it again.
    uint8_t* data = nullptr;
    if (length > 0 && length <= IMAGE_MAX_FILE) {
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (data && std::fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
            std::free(data);
            data = nullptr;
        }
    }
    std::fclose(file);
    return data;
}

}  // namespace

// ---- pure parts ----

void GL_ScaledSize(int width, int height, int* scaled_width, int* scaled_height) {
    // Both sides are scaled separately against one reading of the limit, so the proportions may
    // change: 100 x 30 becomes 128 x 32.
    const float max_size = MaxSize();
    *scaled_width = ScaledSide(width, max_size);
    *scaled_height = ScaledSide(height, max_size);
}

// Resamples in two directions by keeping two source rows, already stretched to the output width,
// and blending them for each output row. The output must not overlap the input, which is still
// being read while rows are written.
void GL_ResampleBilinear(const uint8_t* in, int in_width, int in_height, uint8_t* out, int out_width,
                         int out_height) {
    const size_t row_bytes = static_cast<size_t>(out_width) * 4;
    const size_t in_row = static_cast<size_t>(in_width) * 4;
    uint8_t* row_a = static_cast<uint8_t*>(std::malloc(row_bytes));
    uint8_t* row_b = static_cast<uint8_t*>(std::malloc(row_bytes));
    if (!row_a || !row_b) Sys_FatalError("GL_ResampleBilinear: out of memory\n");
    ResampleRow(in, in_width, row_a, out_width);
    // Tells which source row row_a holds; row_b holds the one after it, when there is one. Row 0
    // is loaded before the loop, so this starts in step.
    int row_in_a = 0;
    // A source of one row has no second row to read. Then row_b stays unfilled, and the check
    // against the last row below keeps it from being used.
    if (in_height > 1) ResampleRow(in + in_row, in_width, row_b, out_width);
    const int step = static_cast<int>(static_cast<double>(in_height) * 65536.0 / out_height);
    int position = 0;
    for (int y = 0; y < out_height; ++y, position += step) {
        const int i = position >> 16;
        const int f = position & 0xFFFF;
        if (i != row_in_a) {
            // Moving down by one row reuses the work already in row_b. When shrinking, rows can be
            // skipped: 4 rows to 2 gives a step of two rows, so the second output row needs source
            // row 2 stretched afresh.
            if (i == row_in_a + 1)
                std::memcpy(row_a, row_b, row_bytes);
            else
                ResampleRow(in + static_cast<size_t>(i) * in_row, in_width, row_a, out_width);
            row_in_a = i;
            if (i < in_height - 1) ResampleRow(in + static_cast<size_t>(i + 1) * in_row, in_width, row_b, out_width);
        }
        uint8_t* o = out + static_cast<size_t>(y) * row_bytes;
        if (i < in_height - 1) {
            for (size_t c = 0; c < row_bytes; ++c)
                o[c] = static_cast<uint8_t>(row_a[c] + (((row_b[c] - row_a[c]) * f) >> 16));
        } else {
            std::memcpy(o, row_a, row_bytes);
        }
    }
    std::free(row_a);
    std::free(row_b);
}

// Averages each 2 x 2 block into one pixel and writes the smaller image over the start of the same
// buffer. This works because the write position never gets ahead of the pixels still to be read.
// Values 10, 20, 30 and 40 give 100 >> 2 = 25; fractions are dropped.
void GL_HalveImage(uint8_t* data, int width, int height) {
    const int row = width * 4;
    uint8_t* out = data;
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* in = data + static_cast<size_t>(y) * 2 * row;
        for (int x = 0; x < width / 2; ++x, in += 8, out += 4)
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((in[c] + in[c + 4] + in[row + c] + in[row + c + 4]) >> 2);
    }
}

// Returns a malloc block of RGBA rows, top row first, that the caller frees, or null after
// printing the reason. The two sizes are written on success alone.
uint8_t* TGA_Decode(const uint8_t* data, int size, const char* name, int* width_out, int* height_out) {
    // The fixed header is 18 bytes; the reads below up to byte 17 depend on this check.
    if (size < 18) {
        Con_Print("LoadTGA: %s is truncated\n", name);
        return nullptr;
    }
    const int id_length = data[0];
    const int colormap_type = data[1];
    const int image_type = data[2];
    // The cast to unsigned keeps sides of 32768 and up from turning negative, so they reach the
    // size test as large numbers.
    const int width = static_cast<uint16_t>(LE_ReadShort(data + 12));
    const int height = static_cast<uint16_t>(LE_ReadShort(data + 14));
    const int pixel_size = data[16];
    const bool top_first = (data[17] & 0x20) != 0;  // origin at the top left
    // Other kinds are refused like any unreadable image: the caller draws its own.
    if (image_type != 2 && image_type != 10) {
        Con_Print("LoadTGA: %s Only type 2 and 10 targa RGB images supported\n", name);
        return nullptr;
    }
    if (colormap_type != 0 || (pixel_size != 32 && pixel_size != 24)) {
        Con_Print("LoadTGA: %s Only 32 or 24 bit images supported (no colormaps)\n", name);
        return nullptr;
    }
    if (width == 0 || height == 0) {
        Con_Print("LoadTGA: %s has no pixels (%ix%i)\n", name, width, height);
        return nullptr;
    }
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
        Con_Print("LoadTGA: %s is too large (%ix%i)\n", name, width, height);
        return nullptr;
    }
    const int bytes = pixel_size / 8;
    // The optional id text sits between header and pixels. Its length is one byte from the file,
    // so the start has to be checked against the end.
    const uint8_t* p = data + 18 + id_length;
    const uint8_t* end = data + size;
    if (p > end) {
        Con_Print("LoadTGA: %s is truncated\n", name);
        return nullptr;
    }
    // Uncompressed pixels have a known size, so one test here covers the whole copy loop. Packed
    // data has no such size and is checked packet by packet.
    if (image_type == 2 && (end - p) / bytes < static_cast<ptrdiff_t>(width) * height) {
        Con_Print("LoadTGA: %s is truncated\n", name);
        return nullptr;
    }
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (!pixels) Sys_FatalError("LoadTGA: out of memory for %s\n", name);

    // Output rows are filled from the file's first row on, upward unless the origin
    // is at the top.
    int row = 0, column = 0;
    // Writes one pixel and moves on, carrying over to the next row at the width, which lets a
    // packet run across a row's end. The file stores blue first, hence the swap; 24-bit pixels
    // become opaque. With the origin at the bottom and a height of 4, the first file row lands in
    // output row 3.
    auto put = [&](const uint8_t* source) {
        const int out_row = top_first ? row : height - 1 - row;
        uint8_t* o = pixels + (static_cast<size_t>(out_row) * width + column) * 4;
        o[0] = source[2];
        o[1] = source[1];
        o[2] = source[0];
        o[3] = bytes == 4 ? source[3] : 255;
        if (++column == width) {
            column = 0;
            ++row;
        }
    };
    if (image_type == 2) {
        for (int i = 0; i < width * height; ++i, p += bytes) put(p);
    } else {
        while (row < height) {
            if (p >= end) {
                Con_Print("LoadTGA: %s is truncated\n", name);
                std::free(pixels);
                return nullptr;
            }
            const int header = *p++;
            // The low seven bits hold the count less one. Header 0x83 repeats the next pixel 4
            // times; 0x02 is followed by 3 separate pixels.
            const int count = (header & 0x7F) + 1;
            if (header & 0x80) {
                if (end - p < bytes) {
                    p = end;  // reported as truncated on the next turn
                    continue;
                }
                const uint8_t* value = p;
                p += bytes;
                // The row test stops a packet that is longer than the space left, so put never
                // writes past the last row.
                for (int i = 0; i < count && row < height; ++i) put(value);
            } else {
                for (int i = 0; i < count && row < height; ++i) {
                    if (end - p < bytes) {
                        // Leaves just the inner loop. The image is not full yet, so the outer loop
                        // comes round, finds no data left and reports it.
                        p = end;
                        break;
                    }
                    put(p);
                    p += bytes;
                }
            }
        }
    }
    *width_out = width;
    *height_out = height;
    return pixels;
}

// Decodes an 8-bit run-length coded image through the palette at its end into opaque RGBA. The
// caller frees the result; null means that the reason was printed.
uint8_t* PCX_Decode(const uint8_t* data, int size, const char* name, int* width_out, int* height_out) {
    if (size < 128 || data[0] != 0x0A || data[1] != 5 || data[2] != 1 || data[3] != 8 ||
        static_cast<uint16_t>(LE_ReadShort(data + 8)) > 1024 || static_cast<uint16_t>(LE_ReadShort(data + 10)) > 1024) {
        Con_Print("%s Bad pcx file\n", name);
        return nullptr;
    }
    // The header stores the last column and row, not the size: with a left edge of 0, a stored 319
    // means a width of 320.
    const int width = static_cast<uint16_t>(LE_ReadShort(data + 8)) + 1;
    const int height = static_cast<uint16_t>(LE_ReadShort(data + 10)) + 1;
    // The palette takes the last 768 bytes; the pixel data lies between header and palette.
    if (size < 128 + 768) {
        Con_Print("%s Bad pcx file\n", name);
        return nullptr;
    }
    const uint8_t* palette = data + size - 768;
    const uint8_t* p = data + 128;
    // Pixel data has to stop where the palette starts, or palette bytes would be read as runs.
    const uint8_t* end = palette;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (!pixels) Sys_FatalError("PCX_Read: out of memory for %s\n", name);
    for (int y = 0; y < height; ++y) {
        uint8_t* o = pixels + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width;) {
            if (p >= end) {
                Con_Print("PCX_Read: %s is truncated\n", name);
                std::free(pixels);
                return nullptr;
            }
            int run = 1;
            int value = *p++;
            // Both top bits set mark a run, with the length in the low six: 0xC5 then 0x20 gives
            // five pixels of index 32. Any other byte is one pixel, so index 0xC0 or above needs a
            // run of one. A run of zero uses two bytes and draws nothing.
            if ((value & 0xC0) == 0xC0) {
                run = value & 0x3F;
                if (p >= end) {
                    Con_Print("PCX_Read: %s is truncated\n", name);
                    std::free(pixels);
                    return nullptr;
                }
                value = *p++;
            }
            for (; run > 0; --run) {
                if (x < width) {
                    o[x * 4 + 0] = palette[value * 3 + 0];
                    o[x * 4 + 1] = palette[value * 3 + 1];
                    o[x * 4 + 2] = palette[value * 3 + 2];
                    o[x * 4 + 3] = 255;
                }
                ++x;  // a run past the row's end loses its surplus
            }
        }
    }
    *width_out = width;
    *height_out = height;
    return pixels;
}

#if VRENK_HAVE_IMAGE_LIBS
// Uses libpng's simplified interface, which converts any PNG kind to the format asked for. Each
// early return frees the image's internal state; a finished read has released it by itself.
uint8_t* PNG_Decode(const uint8_t* data, int size, const char* name, int* width_out, int* height_out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (size <= 0 || !png_image_begin_read_from_memory(&image, data, static_cast<size_t>(size))) {
        Con_Print("LoadPNG: %s cannot be read (%s)\n", name, size <= 0 ? "empty" : image.message);
        png_image_free(&image);
        return nullptr;
    }
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    if (image.width == 0 || image.height == 0 || image.width > IMAGE_MAX_SIDE || image.height > IMAGE_MAX_SIDE) {
        Con_Print("LoadPNG: %s has a bad size (%ux%u)\n", name, image.width, image.height);
        png_image_free(&image);
        return nullptr;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format and the
    // sides.
    image.format = PNG_FORMAT_RGBA;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (!pixels) Sys_FatalError("LoadPNG: out of memory for %s\n", name);
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        Con_Print("LoadPNG: %s cannot be read (%s)\n", name, image.message);
        std::free(pixels);
        png_image_free(&image);
        return nullptr;
    }
    *width_out = width;
    *height_out = height;
    return pixels;
}

namespace {

// libjpeg reports a fault through error_exit, which must not return: it jumps back
// to the decoder with the text.
struct JpegError {
    // Has to stay the first member: libjpeg hands back a pointer to the manager, and JpegFail
    // casts it to the whole structure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void JpegFail(j_common_ptr info) {
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->text);
    // The text is formatted before the jump, into the structure that lives in JPEG_Decode's frame,
    // so it can still be printed there.
    std::longjmp(error->jump, 1);
}

// Takes the place of libjpeg's own handler, which would write warnings and trace messages to
// stderr. Warnings do not stop the decode.
void JpegQuiet(j_common_ptr, int) {}

}  // namespace

uint8_t* JPEG_Decode(const uint8_t* data, int size, const char* name, int* width_out, int* height_out) {
    if (size <= 0) {
        Con_Print("LoadJPEG: %s cannot be read (empty)\n", name);
        return nullptr;
    }
    jpeg_decompress_struct info;
    JpegError error;
    // Changed between setjmp and longjmp. Without volatile its value after the jump would be
    // indeterminate, and the error path frees it.
    uint8_t* volatile pixels = nullptr;
    // Fills in all the default handlers, so the two replacements have to come after it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFail;
    error.manager.emit_message = JpegQuiet;
    error.text[0] = 0;
    // Zero on the first pass; a libjpeg error returns here a second time with 1. It is set before
    // the decompressor is created because that call can already fail. Free accepts the null that
    // pixels holds until the buffer exists.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        Con_Print("LoadJPEG: %s cannot be read (%s)\n", name, error.text);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > IMAGE_MAX_SIDE ||
        info.image_height > IMAGE_MAX_SIDE) {
        Con_Print("LoadJPEG: %s has a bad size (%ux%u)\n", name, info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // Goes between reading the header, which sets a default output colour space, and starting the
    // decompression, which fixes it. This format is an extension of libjpeg-turbo that fills the
    // fourth byte with 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    if (info.output_components != 4 || width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
        Con_Print("LoadJPEG: %s has an unexpected output (%ix%i, %i components)\n", name, width, height,
                  info.output_components);
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        Sys_FatalError("LoadJPEG: out of memory for %s\n", name);
    }
    while (info.output_scanline < info.output_height) {
        // The row address follows libjpeg's own line counter, which each successful read moves on
        // by one.
        JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * width * 4;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *width_out = width;
    *height_out = height;
    return pixels;
}

// Returns a malloc block for the caller to free, with its length in size_out, or null on failure.
// The rows must be packed at width * 3 bytes, without padding.
uint8_t* PNG_Encode(const uint8_t* rgb_bottom_up, int width, int height, size_t* size_out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A negative stride: the rows are read from the last in memory, the top of the frame.
    const png_int_32 stride = -static_cast<png_int_32>(width * 3);
    png_alloc_size_t size = 0;
    // Encoding happens twice: the first pass just measures the output, the second writes it into a
    // block of that size.
    if (!png_image_write_get_memory_size(image, size, 0, rgb_bottom_up, stride, nullptr)) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size));
    if (!out) return nullptr;
    if (!png_image_write_to_memory(&image, out, &size, 0, rgb_bottom_up, stride, nullptr)) {
        std::free(out);
        return nullptr;
    }
    *size_out = size;
    return out;
}
#else
// A build without libpng and libjpeg (the Windows one) reads TGA and PCX only.
uint8_t* PNG_Decode(const uint8_t*, int, const char* name, int*, int*) {
    Con_Print("LoadPNG: %s: this build reads TGA and PCX images only\n", name);
    return nullptr;
}

uint8_t* JPEG_Decode(const uint8_t*, int, const char* name, int*, int*) {
    Con_Print("LoadJPEG: %s: this build reads TGA and PCX images only\n", name);
    return nullptr;
}

// Null is also what the libpng version returns on failure, so a caller needs one check for both
// builds. The size is not written.
uint8_t* PNG_Encode(const uint8_t*, int, int, size_t*) { return nullptr; }
#endif

// ---- file readers ----

namespace {

using ImageDecoder = uint8_t* (*)(const uint8_t*, int, const char*, int*, int*);

// `reader` names the reader in the message of a file that cannot be read; null
// gives the PCX reader's own text.
uint8_t* ReadImage(FILE* file, int length, const char* name, ImageDecoder decode, const char* reader) {
    // Shared by the four readers. It closes the file in every case, frees the raw bytes after
    // decoding and passes the decoder's block to the caller, who frees it.
    uint8_t* data = ReadWhole(file, length);
    if (!data) {
        if (reader) Con_Print("%s: couldn't read %s\n", reader, name);
        else Con_Print("%s Bad pcx file\n", name);
        return nullptr;
    }
    int width = 0, height = 0;
    uint8_t* pixels = decode(data, length, name, &width, &height);
    std::free(data);
    if (pixels) {
        loaded_image_width = width;
        loaded_image_height = height;
    }
    return pixels;
}

}  // namespace

uint8_t* LoadTGA(FILE* file, int length, const char* name) {
    return ReadImage(file, length, name, TGA_Decode, "LoadTGA");
}

uint8_t* PCX_Read(FILE* file, int length, const char* name) {
    return ReadImage(file, length, name, PCX_Decode, nullptr);
}

uint8_t* LoadPNG(FILE* file, int length, const char* name) {
    return ReadImage(file, length, name, PNG_Decode, "LoadPNG");
}

uint8_t* LoadJPEG(FILE* file, int length, const char* name) {
    return ReadImage(file, length, name, JPEG_Decode, "LoadJPEG");
}

// ---- the table ----

void GL_TextureStartup() {
    // A variable of the same name that exists already is kept. The readers look variables up by
    // name, so they see whichever one is registered.
    if (!Cvar_Lookup(gl_themefolder_var.name)) Cvar_RegisterVariable(&gl_themefolder_var);
    if (!Cvar_Lookup(gl_max_size_var.name)) Cvar_RegisterVariable(&gl_max_size_var);
    Cmd_AddCommand("gl_texturemode", TextureMode_f);
    Cmd_AddCommand("resetTextures", ResetTextures_f);
}

// Gives the number of an existing record when name, CRC and size all match; otherwise adds a
// record and uploads it if there is a context. The data is copied or merely read, so the caller
// keeps ownership and may free it on return.
int GL_LoadTexture(const char* identifier, int width, int height, const uint8_t* data, bool mipmap, bool alpha,
                   int bytesperpixel) {
    char name[GLTEXTURE_NAME];
    if (!identifier || !identifier[0]) {
        Con_Print("GL_LoadTexture: no identifier\n");
        // Each unnamed image gets its own name, argh_0, argh_1 and so on, so that two of them do
        // not meet in the cache check by name.
        std::snprintf(name, sizeof name, "%s_%i", "argh", texman.noname_count++);
    } else {
        Str_CopyBounded(name, identifier, sizeof name);
    }
    if (bytesperpixel != 1 && bytesperpixel != 4) Sys_FatalError("GL_LoadTexture: unknown bytesperpixel\n");
    // Checked before the CRC, the copy and the upload, which all multiply these sides into sizes.
    if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        Host_Error("GL_LoadTexture: %s has a bad size (%ix%i)\n", name, width, height);
    const uint16_t crc = CRC16_Block(data, width * height * bytesperpixel);

    for (int i = 0; i < texman.numtextures; ++i) {
        GLTexture& t = texman.textures[i];
        if (std::strcmp(t.identifier, name) != 0) continue;
        if (t.crc == crc && t.width == width && t.height == height) return t.texnum;
        // The same name with other contents is a different image. Its record becomes, say, wall_0,
        // while the old wall and its number stay in use by whoever holds them.
        Con_DevPrint("GL_LoadTexture: cache mismatch\n");
        char renamed[GLTEXTURE_NAME + 16];
        std::snprintf(renamed, sizeof renamed, "%s_%i", name, texman.mismatch_count++);
        Str_CopyBounded(name, renamed, sizeof name);
        break;
    }

    // Must come before the count goes up, or the new record would lie past the end of the table.
    if (texman.numtextures == MAX_GLTEXTURES) Host_Error("GL_LoadTexture: more than %i textures\n", MAX_GLTEXTURES);
    GLTexture& t = texman.textures[texman.numtextures++];
    std::memcpy(t.identifier, name, sizeof t.identifier);
    t.crc = crc;
    t.width = width;
    t.height = height;
    t.mipmap = mipmap ? 1 : 0;
    t.bytesperpixel = bytesperpixel;
    // Numbers start at 1, because 0 means no texture to the code that stores them.
    t.texnum = next_texture_number++;
    t.alpha = alpha;
    t.filter_min = t.filter_mag = 0;
    // GL_RestoreTextures skips records whose pixels are null, as they are on a dedicated server.
    t.pixels = nullptr;
    // A dedicated server never draws, so it keeps no pixels.
    if (!host_dedicated) {
        // The kept copy lets GL_RestoreTextures upload the image again without going back to its
        // file or its caller.
        const size_t bytes = static_cast<size_t>(width) * height * bytesperpixel;
        t.pixels = static_cast<uint8_t*>(std::malloc(bytes));
        if (!t.pixels) Sys_FatalError("GL_LoadTexture: out of memory for %s\n", name);
        std::memcpy(t.pixels, data, bytes);
    }

    // The number is valid even so. With the pixels kept, GL_RestoreTextures can upload this record
    // once a context exists.
    if (!CanUpload()) return t.texnum;
    UploadRecord(t, data);
    return t.texnum;
}

// Remembers the filters in the record, so that a later restore applies them again, and sets them
// on the live texture at once. A number without a record still gets the live change.
void GL_SetTextureFilter(int texnum, int minimize, int maximize) {
    for (int i = 0; i < texman.numtextures; ++i) {
        GLTexture& t = texman.textures[i];
        if (t.texnum != texnum) continue;
        t.filter_min = minimize;
        t.filter_mag = maximize;
    }
    if (!texnum || !CanUpload()) return;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
    SetFilters(minimize, maximize);
}

// Fills a new context from the kept pixels under the old numbers, so texture numbers stored in
// models stay valid. Palette images are converted again with the table as it stands now.
void GL_RestoreTextures() {
    if (!CanUpload()) return;
    for (int i = 0; i < texman.numtextures; ++i) {
        const GLTexture& t = texman.textures[i];
        if (t.pixels) UploadRecord(t, t.pixels);
    }
}

// Returns the first replacement that can be read, as RGBA for the caller to free, with its size in
// the loaded_image globals. Null means that none was found.
uint8_t* GL_LoadImage(const char* name, bool complain) {
    char base[128];
    int n = 0;
    // Stops at the first dot, so any extension is dropped, and turns * into #, because * is not
    // allowed in Windows file names. For *lava the first try is textures/#lava.tga with the
    // default theme.
    for (; name[n] && name[n] != '.' && n < static_cast<int>(sizeof base) - 1; ++n)
        base[n] = name[n] == '*' ? '#' : name[n];
    base[n] = 0;
    const char* theme = CvarText("gl_themefolder", "textures");
    struct Format {
        const char* extension;
        uint8_t* (*read)(FILE*, int, const char*);
    };
    static constexpr Format formats[] = {{"tga", LoadTGA}, {"png", LoadPNG}, {"jpg", LoadJPEG}, {"pcx", PCX_Read}};
    // Theme folder first; TGA, PNG, JPEG, then PCX at each place. A file that cannot
    // be read has said why; the search goes on, and at its end the caller's own
    // picture stands in.
    for (int place = 0; place < 2; ++place) {
        for (const Format& format : formats) {
            char path[MAX_OSPATH];
            const int written = place == 0 ? std::snprintf(path, sizeof path, "%s/%s.%s", theme, base, format.extension)
                                           : std::snprintf(path, sizeof path, "%s.%s", base, format.extension);
            // A path that does not fit is passed over; cut short, it could name a different file.
            if (written < 0 || written >= static_cast<int>(sizeof path)) continue;
            FILE* file = nullptr;
            const int length = FS_OpenStream(path, &file);
            if (!file) continue;
            uint8_t* pixels = format.read(file, length, path);
            if (pixels) return pixels;
        }
    }
    if (complain || Cvar_GetNumber("debug_textures") != 0.0f) Con_Print("Couldn't load %s.tga or .pcx\n", name);
    return nullptr;
}

// Returns 0 when there is no image, which callers use to fall back on their own picture. A
// dedicated server gets 0 without touching any file.
int GL_LoadImageTexture(const char* name, bool complain, bool mipmap) {
    if (host_dedicated) return 0;
    uint8_t* pixels = GL_LoadImage(name, complain);
    if (!pixels) return 0;
    const int width = loaded_image_width;
    const int height = loaded_image_height;
    bool alpha = false;
    // One pixel that is not fully opaque is enough, and the scan stops there.
    for (int i = 0; i < width * height && !alpha; ++i) alpha = pixels[i * 4 + 3] != 255;
    int texnum;
    // GL_LoadTexture can be left by an exception, for example through Host_Error. The pixels are
    // freed first and the exception goes on to the caller.
    try {
        texnum = GL_LoadTexture(name, width, height, pixels, mipmap, alpha, 4);
    } catch (...) {
        std::free(pixels);
        throw;
    }
    std::free(pixels);
    return texnum;
}

int GL_TextureCount() { return texman.numtextures; }
// An index outside the table gives null, so a caller can walk from 0 until it gets null.
const GLTexture* GL_TextureAt(int index) {
    return index >= 0 && index < texman.numtextures ? &texman.textures[index] : nullptr;
}

// ---- the loaders' kept pixels ----

void GL_UploadBrushTextures(Model* model) {
    for (int i = 0; i < model->numtextures; ++i) {
        Texture* t = model->textures ? model->textures[i] : nullptr;
        // Map slots may be empty, and a texture that has its number is done. Calling this again
        // for the same model therefore loads just what is still missing.
        if (!t || t->gl_texturenum != 0) continue;
        // Skies (the map's 256 x 128 pixels kept unmipmapped) belong to the sky code.
        const bool sky_name = Str_CompareN(t->name, "sky", 3) == 0;
        if (sky_name && t->image.pixels && t->image.bytes == 1 && !t->image.mipmap) continue;
        // Replacement images matter for drawing alone. A server skips the search but still makes
        // records for the map's own pictures below.
        if (!host_dedicated) {
            uint8_t* pixels = GL_LoadImage(t->name, false);
            if (pixels) {
                const int width = loaded_image_width, height = loaded_image_height;
                // A replacement of the classic sky size is left to the sky code too, so no number
                // is stored. Sky images of another size are loaded like walls.
                if (sky_name && width == 256 && height == 128) {
                    std::free(pixels);
                    continue;
                }
                bool alpha = false;
                for (int k = 0; k < width * height && !alpha; ++k) alpha = pixels[k * 4 + 3] < 255;
                t->has_alpha = alpha ? 1 : 0;
                try {
                    t->gl_texturenum = GL_LoadTexture(t->name, width, height, pixels, true, alpha, 4);
                } catch (...) {
                    std::free(pixels);
                    throw;
                }
                std::free(pixels);
                // A replacement takes the place of the map's picture and gets no fullbright mask,
                // as the mask was made from that picture.
                continue;
            }
        }
        const ModelImage& im = t->image;
        if (!im.pixels) continue;  // the placeholder: drawn with the renderer's own
        t->gl_texturenum = GL_LoadTexture(t->name, im.width, im.height, im.pixels, im.mipmap, im.alpha, im.bytes);
        const ModelImage& mask = t->fullbright_mask;
        if (mask.pixels) {
            char name[GLTEXTURE_NAME];
            // The precision limits the read to the size of the name array, even if the name fills
            // it without a terminator. The prefix gives the mask a record of its own; under the
            // plain name it would count as a cache mismatch.
            std::snprintf(name, sizeof name, "fbrm_%.*s", static_cast<int>(sizeof t->name), t->name);
            t->fullbright = GL_LoadTexture(name, mask.width, mask.height, mask.pixels, mask.mipmap, mask.alpha, mask.bytes);
        }
    }
}

void GL_UploadSpriteFrames(Model* model) {
    SpriteModel* sprite = model->sprite;
    if (!sprite) return;
    char base[MOD_NAME];
    Path_StripExtension(model->name, base, sizeof base);
    // Tries a replacement image first, then the sprite's own pixels. Frames that are missing or
    // already numbered are skipped, so a second call does no harm.
    auto upload = [&](SpriteFrame* frame, int number) {
        if (!frame || frame->gl_texturenum != 0) return;
        char name[MOD_NAME + 16];
        std::snprintf(name, sizeof name, "%s_%i", base, number);
        frame->gl_texturenum = GL_LoadImageTexture(name, false, true);
        if (frame->gl_texturenum != 0 || !frame->image.pixels) return;
        // The full model name, extension included, keeps the sprite's own picture apart from a
        // replacement: for fire.spr, frame 3 searches for fire_3 but records its own pixels as
        // fire.spr_3.
        std::snprintf(name, sizeof name, "%s_%i", model->name, number);
        const ModelImage& im = frame->image;
        frame->gl_texturenum = GL_LoadTexture(name, im.width, im.height, im.pixels, true, true, im.bytes);
    };
    for (int i = 0; i < sprite->numframes; ++i) {
        const SpriteFrameDesc& d = sprite->frames[i];
        if (!d.is_group) {
            upload(d.frame, i);
        } else if (d.group) {
            // Frames in a group are numbered from a hundred times the group's index: frame 3 of
            // group 2 is looked up with the suffix _203.
            for (int j = 0; j < d.group->numframes; ++j) upload(d.group->frames[j], i * 100 + j);
        }
    }
}

void GL_LoadMd2Skins(Model* model) {
    if (model->type != MOD_ALIAS) return;
    auto* alias = static_cast<AliasModel*>(Mod_Extradata(model));
    // The skin fields below belong to the MD2 kind, so other alias models leave before they are
    // read.
    if (alias->kind != ALIAS_MD2) return;
    // The skin names lie inside the model's own block, at a byte offset from its header, as fixed
    // slots of 64 bytes each.
    const char* names = reinterpret_cast<const char*>(alias) + alias->md2_ofs_skins;
    const int count = alias->numskins < 32 ? alias->numskins : 32;
    char fallback[MOD_NAME + 8];
    // Bounded by MOD_NAME while the buffer has 8 bytes more, which leaves room for the extension
    // added next.
    Path_StripExtension(model->name, fallback, MOD_NAME);
    Str_Append(fallback, ".pcx");
    for (int i = 0; i < count; ++i) {
        if (alias->md2_skin_texnum[i] != 0) continue;
        char name[64];
        Str_CopyBounded(name, names + i * 64, sizeof name);  // kept terminated by the loader
        int texnum = name[0] ? GL_LoadImageTexture(name, true, true) : 0;
        // Covers both an empty skin name and one whose image cannot be loaded. GL_LoadImage drops
        // the .pcx, so a TGA, PNG or JPEG beside the model is found as well.
        if (!texnum) texnum = GL_LoadImageTexture(fallback, true, true);
        alias->md2_skin_texnum[i] = texnum;  // 0 leaves the skin untextured
    }
}
