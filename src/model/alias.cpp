// Alias model loaders: MDL (skins with flood fill, groups and fullbright masks, frames and
// groups, strips and fans built from the triangles, name-based properties) and MD2 (the
// file's own sections kept as they are), both into one cache block. Also the built-in
// placeholder model image for effect names. Every count and offset is checked against
// the file before it is used.
#include "model/model.h"

#include "console/console.h"

#include <cstring>
#include <vector>

namespace {

// Both header sizes are counts of four-byte values: 21 of them make 84 bytes here, and 17 make 68
// bytes for MD2. Each loader compares the file size with its constant before reading any field.
constexpr int MDL_HEADER = 84;
constexpr int MD2_HEADER = 68;
// Limits one frame group as well as the running total of poses over the whole model.
constexpr int MAX_POSES = 8192;

// ---- the placeholder ----

struct Placeholder {
    uint8_t bytes[512];
    int size;
};

// Both writers advance the caller's offset by four and do no bounds check, so what they build must
// fit the fixed byte array.
void PutLong(uint8_t* p, int& at, int32_t v) { std::memcpy(p + at, &v, 4); at += 4; }
void PutFloat(uint8_t* p, int& at, float v) { std::memcpy(p + at, &v, 4); at += 4; }

// Writes a complete one-triangle model in the layout Mod_LoadMdlModel reads: an 84-byte header,
// one skin, three texture vertices, one triangle and one simple frame. The total comes to 244 of
// the 512 bytes. A change to the order or size of a field here must match the reads in that
// loader.
Placeholder BuildPlaceholder() {
    Placeholder ph{};
    uint8_t* p = ph.bytes;
    int at = 0;
    std::memcpy(p, "ZKPO", 4);
    at = 4;
    PutLong(p, at, 6);
    PutFloat(p, at, 0.0023529413f);
    PutFloat(p, at, 0.0015686275f);
    PutFloat(p, at, 0.00040138394f);
    PutFloat(p, at, -0.5f);
    PutFloat(p, at, -0.2f);
    PutFloat(p, at, 0.19764711f);
    PutFloat(p, at, 0.61644143f);
    for (int k = 0; k < 3; k++) PutFloat(p, at, 0);
    PutLong(p, at, 1);  // skins
    PutLong(p, at, 8);
    PutLong(p, at, 8);
    PutLong(p, at, 3);  // vertices
    PutLong(p, at, 1);  // triangles
    PutLong(p, at, 1);  // frames
    PutLong(p, at, 1);  // sync type
    PutLong(p, at, 0);  // flags
    PutFloat(p, at, 0.04563f);
    PutLong(p, at, 0);  // a single skin of 8 x 8, all index 0
    // Skips over the 64 skin bytes without writing them; they are index 0 because the struct was
    // value-initialised.
    at += 64;
    const int st[3][3] = {{0, 5, 4}, {0, 5, 1}, {0, 5, 2}};
    for (const auto& v : st)
        for (int x : v) PutLong(p, at, x);
    PutLong(p, at, 0);  // faces back
    PutLong(p, at, 2);
    PutLong(p, at, 1);
    PutLong(p, at, 0);
    PutLong(p, at, 0);  // a simple frame
    const uint8_t box[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::memcpy(p + at, box, 8);
    at += 8;
    std::memcpy(p + at, "skin", 4);
    at += 16;
    const uint8_t verts[12] = {0, 0, 255, 24, 255, 191, 255, 24, 255, 255, 0, 24};
    std::memcpy(p + at, verts, 12);
    at += 12;
    ph.size = at;
    return ph;
}

// The image is built on the first call and then lives until the program ends, so pointers into it
// stay valid.
const Placeholder& ThePlaceholder() {
    static const Placeholder ph = BuildPlaceholder();
    return ph;
}

// ---- reading ----

struct Reader {
    const Model* mod;
    const uint8_t* data;
    int size;
    int pos;

    // Bytes at the current position; refuses reads past the end of the file.
    const uint8_t* Take(int64_t count) {
        // The count is 64-bit so that a product of file values can be passed in without wrapping
        // first. Comparing with the bytes left, instead of adding to pos, keeps the test itself
        // from overflowing. The lines after it rely on Host_Error not returning.
        if (count < 0 || count > size - pos) Host_Error("%s is shorter than its contents say", mod->name);
        const uint8_t* p = data + pos;
        pos += static_cast<int>(count);
        return p;
    }
    int Long() { return LE_ReadLong(Take(4)); }
    float Float() { return LE_ReadFloat(Take(4)); }
};

// ---- skins ----

int FillColor() {
    // The first palette entry whose packed value is 255 (index 255 packs with alpha 0).
    if (!host_palette) return 0;
    for (int i = 0; i < 256; i++) {
        // Entries 0 to 254 carry 0xff000000 and can never equal 255. A match therefore needs entry
        // 255 to hold the bytes 255, 0, 0; with any other palette the result is 0.
        uint32_t packed = host_palette[i * 3] | (host_palette[i * 3 + 1] << 8) | (host_palette[i * 3 + 2] << 16) |
                          (i == 255 ? 0u : 0xff000000u);
        if (packed == 255) return i;
    }
    return 0;
}

// Replaces the region connected to the top left pixel, so that the unused background of a skin
// takes on nearby colours and does not bleed in at the edges. It works breadth first from a ring
// of pending points and changes the image in place. The skin must have at least one pixel.
void FloodFillSkin(uint8_t* skin, int w, int h) {
    // Must stay a power of two, because the ring positions wrap by masking with kRing - 1.
    constexpr int kRing = 4096;
    struct Point {
        int16_t x, y;
    };
    static Point fifo[kRing];
    int background = skin[0];
    int fill = FillColor();
    // 255 marks pixels already queued, so a background of 255 could not be told apart from visited
    // ones. When the fill equals the background there is nothing to change.
    if (fill == background || background == 255) return;
    int in = 0, out = 0;
    fifo[in++] = {0, 0};
    skin[0] = 255;
    while (out != in) {
        int x = fifo[out].x, y = fifo[out].y;
        out = (out + 1) & (kRing - 1);
        uint8_t* pos = skin + x + w * y;
        int fdc = fill;
        // A background neighbour is marked before it is queued, so it enters the ring once. A
        // neighbour with any other colour except 255 becomes the colour of the current pixel; the
        // last one found wins, in the order left, right, up, down.
        auto step = [&](int off, int dx, int dy) {
            if (pos[off] == background) {
                pos[off] = 255;
                fifo[in] = {static_cast<int16_t>(x + dx), static_cast<int16_t>(y + dy)};
                in = (in + 1) & (kRing - 1);
            } else if (pos[off] != 255) {
                fdc = pos[off];
            }
        };
        if (x > 0) step(-1, -1, 0);
        if (x < w - 1) step(1, 1, 0);
        if (y > 0) step(-w, 0, -1);
        if (y < h - 1) step(w, 0, 1);
        // The stored colour is never the background: it is either the fill, which was checked
        // above, or a neighbour that failed the background test. A finished pixel is therefore not
        // queued again.
        skin[x + w * y] = static_cast<uint8_t>(fdc);
    }
}

// Palette indices 224 to 255 count as fullbright. The loader calls this after the flood fill, so
// colours spread by the fill are included.
bool HasFullbright(const uint8_t* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] >= 224) return true;
    return false;
}

// ---- strips and fans ----

struct Tri {
    int facesfront;
    int v[3];
};

// Tries out runs of triangles for the loader, which keeps the longest. In used, 0 is free, 1 is
// claimed by an emitted run and 2 belongs to the run being tried. The triangle list is held by
// reference and must outlive the builder.
struct StripBuilder {
    const std::vector<Tri>& tris;
    std::vector<int> used;
    std::vector<int> verts, strip_tris;

    explicit StripBuilder(const std::vector<Tri>& t) : tris(t), used(t.size(), 0) {}

    // Grows one run from triangle start, beginning at corner startv, and returns its number of
    // triangles. The vertices and triangles are left in verts and strip_tris, which the next call
    // overwrites, so the caller must copy a result it wants to keep.
    int Length(int start, int startv, bool fan) {
        used[static_cast<size_t>(start)] = 2;
        const Tri* last = &tris[static_cast<size_t>(start)];
        verts.assign({last->v[startv % 3], last->v[(startv + 1) % 3], last->v[(startv + 2) % 3]});
        strip_tris.assign(1, start);
        // m1 and m2 are the directed edge the next triangle must contain. For corners a, b, c a
        // fan looks for a to c and keeps a as its hub, while a strip looks for c to b.
        int m1 = fan ? last->v[startv % 3] : last->v[(startv + 2) % 3];
        int m2 = fan ? last->v[(startv + 2) % 3] : last->v[(startv + 1) % 3];
        int count = 1;
        bool grown = true;
        while (grown) {
            grown = false;
            // Starting after start is enough, since the loader goes through triangles in order and
            // has claimed all earlier ones by then. The search begins again here after each
            // triangle added.
            for (size_t j = static_cast<size_t>(start) + 1; j < tris.size() && !grown; j++) {
                const Tri& c = tris[j];
                // A run must not mix facings, because the loader applies the facing of its first
                // triangle to the texture coordinates of the whole run.
                if (c.facesfront != last->facesfront) continue;
                for (int k = 0; k < 3; k++) {
                    if (c.v[k] != m1 || c.v[(k + 1) % 3] != m2) continue;
                    // The first triangle found on the edge decides: if it is already taken the run
                    // ends, and no other triangle sharing that edge is looked for.
                    if (used[j]) goto done;
                    // The third corner is the one new vertex. A fan replaces m2 each time. A strip
                    // alternates: from a, b, c with new vertex d the edge becomes c to d, and
                    // after the next vertex e it becomes e to d, which keeps the winding
                    // consistent.
                    int nv = c.v[(k + 2) % 3];
                    if (fan)
                        m2 = nv;
                    else if (count & 1)
                        m2 = nv;
                    else
                        m1 = nv;
                    verts.push_back(nv);
                    strip_tris.push_back(static_cast<int>(j));
                    count++;
                    used[j] = 2;
                    grown = true;
                    break;
                }
            }
        }
    done:
        // Frees the triangles of this trial but leaves those marked 1. The start triangle keeps
        // its 2 until the loader claims it with the winning run, which contains it in every case.
        for (size_t j = static_cast<size_t>(start) + 1; j < tris.size(); j++)
            if (used[j] == 2) used[j] = 0;
        return count;
    }
};

// ---- name-based properties ----

bool Is(const char* a, const char* b) { return !Str_Compare(a, b); }
bool Begins(const char* a, const char* b) { return !Str_CompareN(a, b, Str_Length(b)); }

// Derives glow, effect, shadow and brightness settings purely from the model's path. A name that
// matches nothing ends with no glow, effect 0, a drawn mesh and a shadow.
void SetNameProperties(Model* m) {
    const char* n = m->name;
    m->glow_radius = 0;
    Vec_Clear(m->glow_color);
    if (Is(n, "progs/missile.mdl") || Is(n, "progs/multimisil.mdl") || Is(n, "progs/plasma.mdl"))
        m->glow_radius = 6;
    else if (Begins(n, "progs/glow_") || Begins(n, "progs/bolt") || Is(n, "progs/laser.mdl"))
        m->glow_radius = 24;
    else if (Is(n, "progs/floater.mdl"))
        m->glow_radius = 94;
    else if (Is(n, "progs/fx_enginefire.mdl") || Is(n, "progs/fx_ffire.mdl"))
        m->glow_radius = 30;
    else if (Is(n, "progs/star2.mdl"))
        m->glow_radius = 10;

    if (Is(n, "progs/missile.mdl"))
        Vec_Set(m->glow_color, 0.7f, 0.49f, 0.28f);
    else if (Is(n, "progs/plasma.mdl"))
        Vec_Set(m->glow_color, 0, 0.7f, 0);
    else if (Is(n, "progs/bolt.mdl") || Is(n, "progs/fx_enginefire.mdl") || Is(n, "progs/fx_ffire.mdl") ||
             Is(n, "progs/laser.mdl"))
        Vec_Set(m->glow_color, 0.2f, 0.06f, 0.06f);
    else if (Is(n, "progs/bolt2.mdl") || Is(n, "progs/floater.mdl") || Is(n, "progs/star2.mdl") ||
             Is(n, "progs/bolt3.mdl"))
        Vec_Set(m->glow_color, 0.06f, 0.06f, 0.2f);
    else if (Is(n, "progs/gexp.mdl")) {
        Vec_Set(m->glow_color, 0.7f, 0.49f, 0.28f);
        // The radius is set here because the first chain has no entry for this name.
        m->glow_radius = 20;
    }

    int code = 0, glow = 0;
    // The first match wins, so the longer prefixes fire2 and flame2 have to be tested before fire
    // and flame; otherwise they would get code 2 and no glow size.
    if (Is(n, "progs/missile.mdl")) code = 1;
    else if (Begins(n, "progs/fire2") || Begins(n, "progs/flame2")) { code = 4; glow = 90; }
    else if (Begins(n, "progs/fire") || Begins(n, "progs/flame")) code = 2;  // 90 set and cleared for code 2
    else if (Is(n, "progs/quaddama.mdl")) glow = 90;
    else if (Is(n, "progs/lavaball.mdl")) { code = 9; glow = 220; }
    else if (Is(n, "progs/bolt.mdl")) { code = 3; glow = 10; }
    else if (Is(n, "progs/k_spike.mdl")) { code = 3; glow = 40; }
    else if (Is(n, "progs/floater.mdl") || Is(n, "progs/star2.mdl")) code = 6;
    else if (Is(n, "progs/bolt2.mdl")) code = 17;
    else if (Is(n, "progs/s_spike.mdl") || Is(n, "progs/spike.mdl")) code = 20;
    else if (Is(n, "progs/laser.mdl")) code = 19;
    else if (Begins(n, "progs/glow_")) code = 15;
    if (Is(n, "progs/multimisil.mdl")) code = 7;
    struct FxRow {
        const char* a;
        const char* b;
        int code;
    };
    static const FxRow fx[] = {
        {"progs/fx_enginefire.mdl", "progs/fx_ffire.mdl", 8},  {"progs/fx_enginefire2.mdl", "progs/fx_fflux.mdl", 9},
        {"progs/fx_bigfire.mdl", "progs/fx_bfire.mdl", 10},    {"progs/fx_fireblue.mdl", "progs/fx_fblue.mdl", 6},
        {"progs/fx_fogmaker.mdl", "progs/fx_fm.mdl", 11},      {"progs/fx_fogmakerlite.mdl", "progs/fx_fmlit.mdl", 12},
        {"progs/fx_waterfall.mdl", "progs/fx_wfall.mdl", 13},  {"progs/fx_sparkshower.mdl", "progs/fx_sprks.mdl", 14},
        {"progs/fx_alien.mdl", nullptr, 16},                   {"progs/fx_sun.mdl", nullptr, 18},
        {"progs/fx_lux.mdl", nullptr, 21},                     {"progs/fx_glow.mdl", nullptr, 22},
    };
    // Exact names, with an optional second spelling that may be null. A match replaces the code
    // but leaves the glow size alone.
    for (const FxRow& r : fx)
        if (Is(n, r.a) || (r.b && Is(n, r.b))) {
            code = r.code;
            break;
        }
    m->effect_kind = code;
    m->effect_glow_size = glow;
    // Names under progs/fx_ stand for effects, so their mesh is not drawn whether or not the table
    // has a row for them.
    m->mesh_drawn = !Begins(n, "progs/fx_");

    m->fullbright = Is(n, "progs/laser.mdl") || Is(n, "progs/lavaball.mdl") || Is(n, "progs/gexp.mdl") ||
                    Begins(n, "progs/bolt") || Begins(n, "progs/flame");
    static const char* const kNoShadow[] = {"progs/lavaball.mdl", "progs/laser.mdl",   "progs/boss.mdl",
                                            "progs/oldone.mdl",   "progs/missile.mdl", "progs/grenade.mdl",
                                            "progs/spike.mdl",    "progs/s_spike.mdl", "progs/zom_gib.mdl",
                                            "progs/star2.mdl"};
    static const char* const kNoShadowPrefix[] = {"progs/v_",  "progs/bolt", "progs/gib",
                                                  "progs/h_",  "progs/fx_",  "progs/flame"};
    // A glow size or a fullbright model already rules out a shadow; the two lists add further
    // names. This has to come after both values are final.
    bool ns = glow != 0 || m->fullbright;
    for (const char* s : kNoShadow) ns = ns || Is(n, s);
    for (const char* s : kNoShadowPrefix) ns = ns || Begins(n, s);
    m->no_shadow = ns;
}

// ---- block assembly ----

struct Block {
    std::vector<uint8_t> bytes;
    // Returns the offset where the data begins, then pads to a multiple of four so that the next
    // section is aligned: 5 bytes take up 8. The source must not lie inside this block, since
    // growing would invalidate it.
    int Add(const void* p, int64_t n) {
        int at = static_cast<int>(bytes.size());
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    int Reserve(int64_t n) {
        int at = static_cast<int>(bytes.size());
        bytes.resize(bytes.size() + static_cast<size_t>(n), 0);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
};

// The header goes in last because its offsets are known once the sections have been added. The
// caller must have reserved sizeof(AliasModel) as the very first piece, or this copy would
// overwrite section data.
void MoveToCache(Model* m, Block& block, const AliasModel& header) {
    std::memcpy(block.bytes.data(), &header, sizeof header);
    void* data = Cache_Alloc(&m->cache, static_cast<int>(block.bytes.size()), Mod_AllocationName(m));
    if (!data) Host_Error("Mod_LoadAliasModel: no room in the cache for %s", m->name);
    std::memcpy(data, block.bytes.data(), block.bytes.size());
}

}  // namespace

const uint8_t* Mod_PlaceholderImage(int* size) {
    *size = ThePlaceholder().size;
    return ThePlaceholder().bytes;
}

// ============================================================================
// MDL
// ============================================================================

void Mod_LoadMdlModel(Model* m, const uint8_t* data, int size) {
    Reader r{m, data, size, 0};
    if (size < MDL_HEADER) Host_Error("%s is too short for a model header", m->name);
    // Steps over the four-byte identifier, which is not checked here.
    r.pos = 4;
    int version = r.Long();
    if (version != 6) Host_Error("%s has wrong version number (%i should be %i)", m->name, version, 6);
    AliasModel h{};
    h.kind = ALIAS_MDL;
    for (float& v : h.scale) v = r.Float();
    for (float& v : h.scale_origin) v = r.Float();
    h.boundingradius = r.Float();
    for (float& v : h.eyeposition) v = r.Float();
    h.numskins = r.Long();
    h.skinwidth = r.Long();
    h.skinheight = r.Long();
    h.numverts = r.Long();
    h.numtris = r.Long();
    h.numframes = r.Long();
    h.synctype = r.Long();
    h.flags = r.Long();
    h.size = r.Float() / 11.0f;
    struct Range {
        const char* what;
        int value, lo, hi;
    };
    // The upper limit is exclusive, so at most 8191 triangles pass. A skin height of 0 passes this
    // table and is refused by the check below.
    const Range ranges[] = {{"skinheight", h.skinheight, 0, 1024},
                            {"numverts", h.numverts, 0, 4096},
                            {"numtris", h.numtris, 0, 8192},
                            {"numframes", h.numframes, 1, 2048}};
    for (const Range& rg : ranges)
        if (rg.value < rg.lo || rg.value >= rg.hi)
            Host_Error("model %s has an invalid %s (%d exceeds %d - %d)\n", m->name, rg.what, rg.value, rg.lo, rg.hi);
    if (h.skinwidth <= 0 || h.skinwidth > 4096 || h.skinheight <= 0)
        Host_Error("model %s has an invalid skin size (%d x %d)", m->name, h.skinwidth, h.skinheight);
    if (h.numskins < 1 || h.numskins > 1024) Sys_FatalError("Mod_LoadAliasModel: Invalid # of skins: %d\n", h.numskins);

    // With the limits above the product is at most 4096 * 1023, which fits an int.
    const int texels = h.skinwidth * h.skinheight;
    Block block;
    block.Reserve(sizeof(AliasModel));
    h.ofs_skins = block.Reserve(static_cast<int64_t>(sizeof(AliasSkin)) * h.numskins);
    // Skins: flood-filled copies of every frame image and their fullbright masks.
    for (int i = 0; i < h.numskins; i++) {
        AliasSkin skin{};
        int type = r.Long();
        int count = 1;
        if (type != 0) {
            count = r.Long();
            if (count < 1 || count > 256) Host_Error("model %s has a skin group of %d images", m->name, count);
            r.Take(int64_t(count) * 4);  // intervals
            skin.group_count = count;
        }
        for (int j = 0; j < count; j++) {
            const uint8_t* src = r.Take(texels);
            std::vector<uint8_t> img(src, src + texels);
            FloodFillSkin(img.data(), h.skinwidth, h.skinheight);
            // A skin has four image slots, and a later image replaces an earlier one in the same
            // slot. With six images, slots 0 and 1 end up with images 4 and 5, and slots 2 and 3
            // with images 2 and 3.
            int slot = j & 3;
            skin.ofs_pixels[slot] = block.Add(img.data(), texels);
            // 0 means no mask; it cannot be a real offset because the header sits there.
            skin.ofs_mask[slot] = 0;
            if (HasFullbright(img.data(), texels)) {
                // The image was already copied into the block, so the local copy can be turned
                // into the mask: everything below 224 becomes 255.
                for (uint8_t& p : img)
                    if (p < 224) p = 255;
                skin.ofs_mask[slot] = block.Add(img.data(), texels);
            }
        }
        // Short groups repeat to fill the four slots: one image goes into all of them, two give 0,
        // 1, 0, 1. Going upwards matters, since a slot may copy one filled just before.
        for (int j = count; j < 4; j++) {
            skin.ofs_pixels[j] = skin.ofs_pixels[j - count];
            skin.ofs_mask[j] = skin.ofs_mask[j - count];
        }
        // Addressed through the offset each time, because adding the images may have moved the
        // buffer since the array was reserved.
        std::memcpy(block.bytes.data() + h.ofs_skins + i * static_cast<int>(sizeof(AliasSkin)), &skin, sizeof skin);
    }
    // Texture vertices and triangles.
    struct StVert {
        int onseam, s, t;
    };
    std::vector<StVert> st(static_cast<size_t>(h.numverts));
    for (StVert& v : st) {
        v.onseam = r.Long();
        v.s = r.Long();
        v.t = r.Long();
    }
    std::vector<Tri> tris(static_cast<size_t>(h.numtris));
    for (int i = 0; i < h.numtris; i++) {
        tris[static_cast<size_t>(i)].facesfront = r.Long();
        for (int k = 0; k < 3; k++) {
            int v = r.Long();
            // Later steps use these indices on the texture vertices and the pose data without
            // checking again.
            if (v < 0 || v >= h.numverts) Host_Error("model %s has a triangle with a bad vertex (%d)", m->name, v);
            tris[static_cast<size_t>(i)].v[k] = v;
        }
    }
    // Frames: poses in file order; the bounds from simple frames and group boxes.
    std::vector<AliasFrameDesc> frames(static_cast<size_t>(h.numframes));
    // These point into the file's bytes, which must stay in place until the poses are copied at
    // the end.
    std::vector<const uint8_t*> poses;
    // The starting values lie at or beyond the byte range, so the first box replaces them; at
    // least one frame is guaranteed by the range check.
    int bmin[3] = {255, 255, 255}, bmax[3] = {-255, -255, -255};
    auto grow = [&](const uint8_t* mn, const uint8_t* mx) {
        for (int k = 0; k < 3; k++) {
            if (mn[k] < bmin[k]) bmin[k] = mn[k];
            if (mx[k] > bmax[k]) bmax[k] = mx[k];
        }
    };
    const int64_t vertbytes = int64_t(h.numverts) * 4;
    for (int i = 0; i < h.numframes; i++) {
        AliasFrameDesc& f = frames[static_cast<size_t>(i)];
        int type = r.Long();
        f.firstpose = static_cast<int>(poses.size());
        if (type == 0) {
            const uint8_t* p = r.Take(24);
            std::memcpy(f.bboxmin, p, 4);
            std::memcpy(f.bboxmax, p + 4, 4);
            std::memcpy(f.name, p + 8, 16);
            f.name[15] = 0;
            f.numposes = 1;
            f.interval = 0.1f;
            grow(f.bboxmin, f.bboxmax);
            poses.push_back(r.Take(vertbytes));
        } else {
            int count = r.Long();
            if (count < 1 || count > MAX_POSES) Host_Error("model %s has a frame group of %d poses", m->name, count);
            // A group has its own box and a list of intervals. The first interval serves the whole
            // group and the others are skipped; the name comes from the first pose, and the boxes
            // of single poses do not affect the bounds.
            const uint8_t* p = r.Take(8);
            std::memcpy(f.bboxmin, p, 4);
            std::memcpy(f.bboxmax, p + 4, 4);
            grow(f.bboxmin, f.bboxmax);
            f.interval = r.Float();
            r.Take(int64_t(count - 1) * 4);
            f.numposes = count;
            for (int j = 0; j < count; j++) {
                const uint8_t* q = r.Take(24);
                if (j == 0) {
                    std::memcpy(f.name, q + 8, 16);
                    f.name[15] = 0;
                }
                poses.push_back(r.Take(vertbytes));
            }
        }
        if (static_cast<int>(poses.size()) > MAX_POSES) Host_Error("model %s has too many poses", m->name);
    }
    h.numposes = static_cast<int>(poses.size());
    for (int k = 0; k < 3; k++) {
        // Byte coordinates become model units. For the placeholder, x runs from 0 * 0.00235 - 0.5
        // = -0.5 to 255 * 0.00235 - 0.5 = about 0.1.
        m->mins[k] = bmin[k] * h.scale[k] + h.scale_origin[k];
        m->maxs[k] = bmax[k] * h.scale[k] + h.scale_origin[k];
    }

    // Strips and fans covering every triangle once; fans win ties.
    StripBuilder sb(tris);
    std::vector<int32_t> commands;
    std::vector<int> order;
    // Greedy cover: each triangle not yet claimed starts three fans and three strips, and the
    // longest of the six is emitted. Fans come first and a later run must be strictly longer,
    // which is how ties go to fans.
    for (int i = 0; i < h.numtris; i++) {
        if (sb.used[static_cast<size_t>(i)]) continue;
        int bestlen = 0;
        bool bestfan = true;
        std::vector<int> bestverts, besttris;
        for (int type = 0; type < 2; type++)
            for (int startv = 0; startv < 3; startv++) {
                int len = sb.Length(i, startv, type == 0);
                if (len > bestlen) {
                    bestlen = len;
                    bestfan = type == 0;
                    bestverts = sb.verts;
                    besttris = sb.strip_tris;
                }
            }
        for (int t : besttris) sb.used[static_cast<size_t>(t)] = 1;
        // A run of n triangles has n + 2 vertices, and the sign tells the kind: a single triangle
        // is written as -3, a strip of four as 6.
        commands.push_back(bestfan ? -(bestlen + 2) : bestlen + 2);
        int facesfront = tris[static_cast<size_t>(besttris[0])].facesfront;
        for (int v : bestverts) {
            order.push_back(v);
            float s = static_cast<float>(st[static_cast<size_t>(v)].s);
            float t = static_cast<float>(st[static_cast<size_t>(v)].t);
            // Back-facing triangles use the other half of the skin for vertices on the seam. With
            // a width of 8, s = 0 moves to 4 and becomes 4.5 / 8 = 0.5625; the added half aims at
            // the middle of a texel.
            if (!facesfront && st[static_cast<size_t>(v)].onseam) s += h.skinwidth / 2;
            s = (s + 0.5f) / h.skinwidth;
            t = (t + 0.5f) / h.skinheight;
            // The coordinates are stored as raw float bits among the integer counts, so whoever
            // reads the list must copy them back the same way and not convert them.
            int32_t si, ti;
            std::memcpy(&si, &s, 4);
            std::memcpy(&ti, &t, 4);
            commands.push_back(si);
            commands.push_back(ti);
        }
    }
    // The zero count ends the list, and it is the whole list for a model without triangles.
    commands.push_back(0);
    Con_DevPrint("%3i tri %3i vert %3i cmd\n", h.numtris, static_cast<int>(order.size()),
                 static_cast<int>(commands.size()));
    h.numcommands = static_cast<int>(commands.size());
    h.poseverts = static_cast<int>(order.size());
    h.ofs_frames = block.Add(frames.data(), int64_t(frames.size()) * static_cast<int64_t>(sizeof(AliasFrameDesc)));
    h.ofs_commands = block.Add(commands.data(), int64_t(commands.size()) * 4);
    h.ofs_vertindex = block.Add(order.data(), int64_t(order.size()) * 4);
    h.ofs_posedata = block.Reserve(int64_t(h.numposes) * h.poseverts * 4);
    // Rewrites each pose in drawing order, so entry k belongs to the k-th vertex of the command
    // list and shared vertices are repeated. For the placeholder the order is 2, 1, 0. The target
    // pointer is taken after the reserve above, which may have moved the buffer.
    for (int p = 0; p < h.numposes; p++)
        for (int k = 0; k < h.poseverts; k++)
            std::memcpy(block.bytes.data() + h.ofs_posedata + (int64_t(p) * h.poseverts + k) * 4,
                        poses[static_cast<size_t>(p)] + order[static_cast<size_t>(k)] * 4, 4);

    m->type = MOD_ALIAS;
    m->alias_kind = ALIAS_MDL;
    m->numframes = h.numframes;
    m->synctype = h.synctype;
    m->flags = h.flags;
    SetNameProperties(m);
    MoveToCache(m, block, h);
}

// ============================================================================
// MD2
// ============================================================================

void Mod_LoadMd2Model(Model* m, const uint8_t* data, int size) {
    if (size < MD2_HEADER) Host_Error("%s is too short for a model header", m->name);
    int f[17];
    for (int i = 0; i < 17; i++) f[i] = LE_ReadLong(data + i * 4);
    enum { IDENT, VERSION, SKINW, SKINH, FRAMESIZE, NUMSKINS, NUMVERTS, NUMST, NUMTRIS, NUMCMDS, NUMFRAMES,
           OFS_SKINS, OFS_ST, OFS_TRIS, OFS_FRAMES, OFS_CMDS, OFS_END };
    if (f[VERSION] != 8) Sys_FatalError("%s has wrong version number (%i should be %i)", m->name, f[VERSION], 8);
    // Held in 64 bits so that the additions and subtractions below cannot overflow. A negative end
    // can pass the next test, but then no section offset can satisfy the one after it.
    int64_t end = f[OFS_END];
    if (end + 4164 < 1 || end + 4164 > 4300799) Sys_FatalError("%s is not a valid model", m->name);
    for (int s = OFS_SKINS; s <= OFS_CMDS; s++)
        if (f[s] < 1 || f[s] > end - 1) Sys_FatalError("%s is not a valid model", m->name);
    if (f[NUMTRIS] < 1 || f[NUMTRIS] > 4096) Sys_FatalError("%s has invalid number of triangles: %i", m->name, f[NUMTRIS]);
    if (f[NUMVERTS] < 1 || f[NUMVERTS] > 2048) Sys_FatalError("%s has invalid number of vertices: %i", m->name, f[NUMVERTS]);
    if (f[NUMFRAMES] < 1 || f[NUMFRAMES] > 1024) Sys_FatalError("%s has invalid number of frames: %i", m->name, f[NUMFRAMES]);
    if (f[NUMSKINS] < 0 || f[NUMSKINS] > 32) Sys_FatalError("%s has invalid number of skins: %i", m->name, f[NUMSKINS]);
    // Every section must lie inside the bytes actually read.
    if (end > size) Host_Error("%s is shorter than its header says", m->name);
    // In a frame, scale and translate take 12 bytes each and the vertices start at byte 40 with
    // four bytes apiece, so 100 vertices need at least 440 bytes.
    if (f[NUMST] < 0 || f[NUMCMDS] < 0 || f[FRAMESIZE] < 40 + f[NUMVERTS] * 4)
        Host_Error("%s has bad section sizes", m->name);
    struct Section {
        int ofs;
        int64_t bytes;
    };
    // The order matters: the copies into the block further down take their byte counts from
    // entries 1 to 4.
    const Section sections[] = {{f[OFS_SKINS], int64_t(f[NUMSKINS]) * 64},
                                {f[OFS_ST], int64_t(f[NUMST]) * 4},
                                {f[OFS_TRIS], int64_t(f[NUMTRIS]) * 12},
                                {f[OFS_FRAMES], int64_t(f[NUMFRAMES]) * f[FRAMESIZE]},
                                {f[OFS_CMDS], int64_t(f[NUMCMDS]) * 4}};
    for (const Section& s : sections)
        if (s.bytes > end - s.ofs) Host_Error("%s has a section past its end", m->name);
    for (int i = 0; i < f[NUMTRIS]; i++) {
        const uint8_t* t = data + f[OFS_TRIS] + i * 12;
        for (int k = 0; k < 3; k++) {
            // Read as unsigned, since a value such as 65535 would otherwise become -1 and slip
            // under the upper limit. Three vertex indices come first, then three texture indices.
            int v = static_cast<uint16_t>(LE_ReadShort(t + k * 2));
            int s = static_cast<uint16_t>(LE_ReadShort(t + 6 + k * 2));
            if (v >= f[NUMVERTS] || s >= f[NUMST]) Sys_FatalError("%s has invalid vertex indices", m->name);
        }
    }
    // The command list: counts with |count| vertices of s, t and a vertex index, ending at 0.
    const uint8_t* cmds = data + f[OFS_CMDS];
    // Counted in four-byte values, not bytes.
    int at = 0;
    for (;;) {
        if (at >= f[NUMCMDS]) Host_Error("%s has an unterminated command list", m->name);
        int count = LE_ReadLong(cmds + at * 4);
        at++;
        if (count == 0) break;
        // This value has no positive counterpart in an int, so it has to be refused before the
        // negation below.
        if (count == INT32_MIN) Host_Error("%s has a command list past its end", m->name);
        int n = count < 0 ? -count : count;
        // Dividing the space left avoids overflow in n * 3. With 11 values in the list and at = 1,
        // 10 / 3 lets three vertices through, which leaves one value for the ending zero.
        if (n > (f[NUMCMDS] - at) / 3) Host_Error("%s has a command list past its end", m->name);
        for (int k = 0; k < n; k++) {
            int v = LE_ReadLong(cmds + (at + k * 3 + 2) * 4);
            if (v < 0 || v >= f[NUMVERTS]) Host_Error("%s has a command with a bad vertex", m->name);
        }
        at += n * 3;
    }
    AliasModel h{};
    h.kind = ALIAS_MD2;
    h.numskins = f[NUMSKINS];
    h.numverts = f[NUMVERTS];
    h.numtris = f[NUMTRIS];
    h.numframes = f[NUMFRAMES];
    h.synctype = 1;
    h.md2_skinwidth = f[SKINW];
    h.md2_skinheight = f[SKINH];
    h.md2_framesize = f[FRAMESIZE];
    h.md2_numst = f[NUMST];
    h.md2_numglcmds = f[NUMCMDS];
    Block block;
    block.Reserve(sizeof(AliasModel));
    // Skin names are kept terminated for the texture manager, which loads the images.
    std::vector<char> names(static_cast<size_t>(h.numskins) * 64);
    for (int i = 0; i < h.numskins; i++) {
        std::memcpy(&names[static_cast<size_t>(i) * 64], data + f[OFS_SKINS] + i * 64, 64);
        names[static_cast<size_t>(i) * 64 + 63] = 0;
    }
    h.md2_ofs_skins = block.Add(names.data(), int64_t(names.size()));
    h.md2_ofs_st = block.Add(data + f[OFS_ST], sections[1].bytes);
    h.md2_ofs_tris = block.Add(data + f[OFS_TRIS], sections[2].bytes);
    h.md2_ofs_frames = block.Add(data + f[OFS_FRAMES], sections[3].bytes);
    h.md2_ofs_glcmds = block.Add(data + f[OFS_CMDS], sections[4].bytes);
    // Bounds over every frame and vertex, truncated to whole units.
    float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
    // Each frame has its own scale and translate, so the byte coordinates of different frames can
    // be compared only after conversion. The fourth byte of a vertex is not part of its position.
    for (int i = 0; i < h.numframes; i++) {
        const uint8_t* fr = data + f[OFS_FRAMES] + int64_t(i) * f[FRAMESIZE];
        float scale[3], translate[3];
        for (int k = 0; k < 3; k++) {
            scale[k] = LE_ReadFloat(fr + k * 4);
            translate[k] = LE_ReadFloat(fr + 12 + k * 4);
        }
        for (int v = 0; v < h.numverts; v++)
            for (int k = 0; k < 3; k++) {
                float c = fr[40 + v * 4 + k] * scale[k] + translate[k];
                if (c < mins[k]) mins[k] = c;
                if (c > maxs[k]) maxs[k] = c;
            }
    }
    for (int k = 0; k < 3; k++) {
        // Values that are not a number fail both comparisons, and so do the 1e30 starting values
        // if nothing replaced them. The limit also keeps the casts to int below in range.
        auto sane = [](float v) { return v > -1e9f && v < 1e9f; };
        if (!sane(mins[k]) || !sane(maxs[k])) Host_Error("%s has frames outside any sensible size", m->name);
        // The cast drops the fraction towards zero: -16.8 becomes -16 and 16.8 becomes 16, so the
        // box can be slightly smaller than the vertices.
        m->mins[k] = static_cast<float>(static_cast<int>(mins[k]));
        m->maxs[k] = static_cast<float>(static_cast<int>(maxs[k]));
    }
    m->type = MOD_ALIAS;
    m->alias_kind = ALIAS_MD2;
    m->numframes = h.numframes;
    m->synctype = 1;
    m->flags = 0;
    // Names have no influence on this format; the fields SetNameProperties would fill get their
    // neutral values here instead.
    m->glow_radius = 0;
    Vec_Clear(m->glow_color);
    m->effect_kind = 0;
    m->effect_glow_size = 0;
    m->no_shadow = false;
    m->fullbright = false;
    m->mesh_drawn = true;
    MoveToCache(m, block, h);
}
