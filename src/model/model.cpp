// The model registry (one table of every model name, loaded on demand and dispatched by
// the file's identifier, with the built-in placeholder for effect names) and the brush
// model loader for map versions 29 and 30 and the large format (docs/mapformat.md). Every count, offset and index read from a map
// is checked before use; a malformed map is refused with a host error.
#include "model/model.h"

#include "console/console.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns a model name into a loaded record and answers point and visibility queries on maps. A name
// passes through Mod_FindKnown, which finds or adds its record in the shared table, and then
// Mod_NumForName, which reads the file and picks a loader by its first four bytes. The brush
// loader runs its stages in a fixed order, since each one checks its indices against counts that
// earlier stages stored in the model. It ends by giving each further submodel of the map a record
// of its own, named "*1", "*2" and so on. The flag below describes the brush model loaded last.
bool map_is_v30;

// The result lives in one static buffer, so the next call overwrites it. Use or copy it before
// asking for another name.
const char* Mod_AllocationName(const Model* model) {
    static char name[32];
    Path_BaseName(model->name, name, sizeof name);
    return name;
}

namespace {

// ---- registry state ----

struct ModState {
    // Since callers keep these pointers, clearing the table in Mod_Stop blanks the records they
    // point at instead of freeing them.
    Model known[MAX_MOD_KNOWN];   // records never move: a pointer is a stable identity
    int numknown;                  // records in use
    uint8_t novis[MAX_MAP_LEAFS / 8];        // every leaf visible
    // One shared buffer: a row must be used or copied before visibility is asked for another leaf.
    uint8_t decompressed[MAX_MAP_LEAFS / 8]; // the row of the last Mod_LeafVisibility
};
ModState mod;

Cvar gl_subdivide_size = {"gl_subdivide_size", "128", 1};
Cvar gl_decalfolder = {"gl_decalfolder", "mapmodel"};

// The placeholder for textures a map does not hold (the renderer draws a checker).
Texture mod_notexture = {"notexture", 16, 16};

// A variable that is missing, has no text or is set to empty text gives the fallback, so a folder
// name built from it is not blank unless the fallback is.
const char* CvarTextOr(const char* name, const char* fallback) {
    Cvar* v = Cvar_Lookup(name);
    return v && v->string && v->string[0] ? v->string : fallback;
}

void Mod_PrintCache_f() { Mod_PrintCache(); }

}  // namespace

// ============================================================================
// Registry
// ============================================================================

void Mod_Startup() {
    Cvar_RegisterVariable(&gl_subdivide_size);
    // Another module may have registered this name first. In that case its variable stays, and
    // CvarTextOr finds it by name either way.
    if (!Cvar_Lookup("gl_decalfolder")) Cvar_RegisterVariable(&gl_decalfolder);
    // Filled once here. Mod_Stop leaves this row alone, so it stays valid when the registry is
    // emptied.
    Mem_Fill(mod.novis, 0xff, sizeof mod.novis);
    Mod_Stop();
    Cmd_AddCommand("mcache", Mod_PrintCache_f);
}

// Forgets the names along with the data. Model pointers taken earlier now point at zeroed records,
// which later names will take over in order.
void Mod_Stop() {
    mod.numknown = 0;
    Mem_Fill(mod.known, 0, sizeof mod.known);
}

int Mod_NumKnown() { return mod.numknown; }
Model* Mod_KnownAt(int index) { return index >= 0 && index < mod.numknown ? &mod.known[index] : nullptr; }

// Gives the record for a name, adding an unloaded one when the name is new. Nothing is read from
// disk here. The search is linear and case-sensitive, so "Progs/a" and "progs/a" would take two
// records.
Model* Mod_FindKnown(const char* name) {
    if (!name[0]) {
        // Never registered: loading it fails like a missing file.
        static Model unnamed;
        // This one record serves each empty name and is wiped on each call, so nothing written to
        // it lasts until the next.
        Mem_Fill(&unnamed, 0, sizeof unnamed);
        unnamed.needs_load = true;
        return &unnamed;
    }
    // The stored copy is cut to MOD_NAME including its terminator. An overlong name would never
    // match its own shortened copy and would take a new record at each request, so it is refused
    // first.
    if (Str_Length(name) >= MOD_NAME) Host_Error("Mod_FindKnown: model name too long: %.64s...", name);
    for (int i = 0; i < mod.numknown; i++)
        if (!Str_Compare(mod.known[i].name, name)) return &mod.known[i];
    // The server decides the names, so a full table abandons the level rather than the program.
    if (mod.numknown == MAX_MOD_KNOWN) Host_Error("mod_numknown == MAX_MOD_KNOWN");
    Model* m = &mod.known[mod.numknown++];
    Mem_Fill(m, 0, sizeof *m);
    Str_CopyBounded(m->name, name, MOD_NAME);
    m->needs_load = true;
    return m;
}

// Makes sure a record's data is in memory and returns the record. With crash set, a missing file
// ends the program, otherwise the result is null. The flag covers missing files only: a malformed
// map still raises a host error from its loader.
Model* Mod_NumForName(Model* model, bool crash) {
    model->is_fx_placeholder = false;
    if (!model->needs_load) {
        // Alias models keep their data in the cache, which can drop it, so a loaded record alone
        // is not enough. When Cache_Get finds nothing, control falls through and the file is read
        // again.
        if (model->type != MOD_ALIAS || Cache_Get(&model->cache)) return model;
    }
    char path[MAX_OSPATH];
    // A starred name that is not loaded yet is looked for as a file in the decal folder: "*crate"
    // becomes "mapmodel/crate" by default. Inline map models such as "*1" normally don't get here,
    // because the brush loader marks them loaded.
    if (model->name[0] == '*')
        Str_CopyBounded(path, Str_Format("%s/%s", CvarTextOr("gl_decalfolder", "mapmodel"), model->name + 1),
                        sizeof path);
    else
        Str_CopyBounded(path, model->name, sizeof path);

    const uint8_t* data = nullptr;
    int size = 0;
    // Names with this nine-character prefix get the built-in image without a look at the disk, so
    // a file of that name is not used.
    if (!Str_CompareN(model->name, "progs/fx_", 9)) {
        data = Mod_PlaceholderImage(&size);
        model->is_fx_placeholder = true;
    } else if (model->name[0]) {
        data = FS_LoadToTemp(path);
        size = fs_filesize;
    }
    if (!data) {
        if (crash) Sys_FatalError("Mod_NumForName: %s not found", model->name);
        return nullptr;
    }
    // The record stays unloaded until its loader has finished: a file refused halfway
    // must not leave a half-filled record that the next request would take as valid.
    model->needs_load = true;
    // A file under four bytes gets identifier 0 and so goes to the brush loader, which reports a
    // wrong version. Reading the text identifiers below through the same function keeps the
    // comparison independent of the machine's byte order.
    int ident = size >= 4 ? LE_ReadLong(data) : 0;
    if (ident == LE_ReadLong("ZKP2"))
        Mod_LoadMd2Model(model, data, size);
    else if (ident == LE_ReadLong("ZKPO"))
        Mod_LoadMdlModel(model, data, size);
    else if (ident == LE_ReadLong("ZKSP"))
        Mod_LoadSpriteModel(model, data, size);
    else
        Mod_LoadBrushModel(model, data, size);
    model->needs_load = false;
    return model;
}

Model* Mod_GetModel(const char* name, bool crash) { return Mod_NumForName(Mod_FindKnown(name), crash); }

// Returns alias data, loading it again if the cache has dropped it. The pointer should be asked
// for afresh at each use rather than kept, since later cache activity may evict the data.
void* Mod_Extradata(Model* model) {
    if (void* data = Cache_Get(&model->cache)) return data;
    Mod_NumForName(model, true);
    if (!model->cache.data) Sys_FatalError("Mod_Extradata: caching failed");
    return model->cache.data;
}

// Records keep their names and positions and are only flagged, so pointers to them stay good and
// the next request reads the file again. Alias models are left out: their data is governed by the
// cache. Inline "*n" records are flagged too, until a map load fills them again.
void Mod_MarkAllForReload() {
    for (int i = 0; i < mod.numknown; i++)
        if (mod.known[i].type != MOD_ALIAS) mod.known[i].needs_load = true;
}

void Mod_TouchCache(const char* name) {
    for (int i = 0; i < mod.numknown; i++) {
        Model* m = &mod.known[i];
        if (Str_Compare(m->name, name)) continue;
        // The lookup is made for its effect on the cache, where a hit counts as a recent use, and
        // the result is dropped. Nothing is loaded here: an unknown, unloaded or evicted model
        // stays as it is.
        if (!m->needs_load && m->type == MOD_ALIAS) Cache_Get(&m->cache);
        return;
    }
}

// Walks from the model's head node to the leaf that holds the point. Nodes have contents 0 and
// leaves a negative value, which is what ends the loop. It relies on CheckTrees having refused
// trees with loops.
Leaf* Mod_PointInLeaf(const float* p, Model* model) {
    if (!model || !model->nodes || model->numnodes <= 0) Sys_FatalError("Mod_PointInLeaf: bad model");
    // Inline models share the world's node array and differ in where they start, so the head is
    // taken from hull 0. A value outside the array falls back to node 0.
    int head = model->hulls[0].firstclipnode;
    if (head < 0 || head >= model->numnodes) head = 0;
    const NodeBase* n = &model->nodes[head];
    while (n->contents == 0) {
        const Node* node = static_cast<const Node*>(n);
        const Plane* plane = node->plane;
        // Plane types 0 to 2 lie along an axis, so one coordinate replaces the dot product. For
        // type 2 and distance 64, a point at height 70 gives 6 and takes child 0. A point exactly
        // on the plane gives 0 and also takes child 0.
        float d = plane->type < 3 ? p[plane->type] - plane->dist : Vec_Dot(p, plane->normal) - plane->dist;
        n = node->children[d >= 0 ? 0 : 1];
    }
    return const_cast<Leaf*>(static_cast<const Leaf*>(n));
}

// Unpacks the leaf's visibility row, one bit per leaf. Non-zero bytes stand for themselves, and a
// zero byte is followed by the number of zero bytes to write. With 33 leaves the row is (33 + 7)
// >> 3 = 5 bytes, and the input 5, 0, 3, 128 unpacks to 5, 0, 0, 0, 128.
const uint8_t* Mod_LeafVisibility(Leaf* leaf, Model* model) {
    // Leaf 0 is the shared solid leaf outside the playable space and has no row of its own, so it
    // gets the row that shows everything.
    if (leaf == model->leafs) return mod.novis;
    int row = (model->numleafs + 7) >> 3;
    if (row > (int)sizeof mod.decompressed) row = (int)sizeof mod.decompressed;
    uint8_t* out = mod.decompressed;
    const uint8_t* in = leaf->compressed_vis;
    // A leaf without visibility data sees everything, so a map built without it draws too much
    // rather than nothing.
    if (!in) {
        Mem_Fill(out, 0xff, row);
        return out;
    }
    const uint8_t* end = model->visdata + model->visdata_size;
    int o = 0;
    while (o < row) {
        if (in >= end) {
            // A row cut short by the end of the data: show what is missing.
            Mem_Fill(out + o, 0xff, row - o);
            break;
        }
        if (*in) {
            out[o++] = *in++;
            continue;
        }
        // A zero byte needs its count byte after it. When the data ends between the two, the rest
        // of the row is shown as visible.
        if (in + 1 >= end) {
            Mem_Fill(out + o, 0xff, row - o);
            break;
        }
        // The run is also stopped by the row's end, so a count larger than the space left can't
        // write past the buffer. A count of 0 writes nothing but still moves the input on by two
        // bytes, so the loop reaches an end.
        int c = in[1];
        in += 2;
        while (c-- > 0 && o < row) out[o++] = 0;
    }
    return out;
}

void Mod_PrintCache() {
    Con_Print("Cached models:\n");
    for (int i = 0; i < mod.numknown; i++) Con_Print("%8p : %s\n", mod.known[i].cache.data, mod.known[i].name);
}

// ============================================================================
// Brush models
// ============================================================================

namespace {

constexpr int HEADER_LUMPS = 15;
// The order is the order of the offset and length pairs in the file header, so these values index
// the file directly and must not be rearranged.
enum {
    LUMP_ENTITIES, LUMP_PLANES, LUMP_TEXTURES, LUMP_VERTEXES, LUMP_VISIBILITY, LUMP_NODES,
    LUMP_TEXINFO, LUMP_FACES, LUMP_LIGHTING, LUMP_CLIPNODES, LUMP_LEAFS, LUMP_MARKSURFACES,
    LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS
};

// Box sizes swept through hulls 1 to 3, per version.
constexpr float kHullBoxes29[3][2][3] = {
    {{-16, -16, -24}, {16, 16, 32}}, {{-32, -32, -24}, {32, 32, 64}}, {{-16, -16, -24}, {16, 16, 32}}};
// Each entry is a minimum corner and a maximum corner. Entry 0 belongs to hull 1, because hull 0
// is the point hull that MakeHull0 builds.
constexpr float kHullBoxes30[3][2][3] = {
    {{-16, -16, -36}, {16, 16, 36}}, {{-32, -32, -32}, {32, 32, 32}}, {{-16, -16, -18}, {16, 16, 18}}};

// The state handed from stage to stage during one load. The file image is borrowed and sits in
// temporary memory, so whatever the model keeps is copied out of it. Offsets and lengths are
// checked against the file size before the first stage runs.
struct BrushLoad {
    Model* mod;
    const uint8_t* base;  // the file image
    int size;
    int version;
    int ofs[HEADER_LUMPS], len[HEADER_LUMPS];

    // The large format: 32-bit counts and indices, float bounds (records below).
    bool Big() const { return version == BSP_VERSION_BIG; }
    const uint8_t* Lump(int l) const { return base + ofs[l]; }

    // Record count of a lump, refusing lengths that are not whole records.
    int Count(int l, int recsize) const {
        if (len[l] % recsize) Host_Error("MOD_LoadBmodel: funny lump size in %s", mod->name);
        return len[l] / recsize;
    }

    template <typename T>
    T* Alloc(int count) {
        // The memory comes from the hunk under the model's name and isn't freed piece by piece.
        // The stages rely on it being zeroed: missing textures are left unwritten and later tested
        // as null, and surface flags are built up with "or".
        return static_cast<T*>(Hunk_AllocName(count * (int)sizeof(T), Mod_AllocationName(mod)));
    }
};

// Declared not to return, so the checks that call it need no return path of their own. This holds
// only as long as Host_Error doesn't come back.
[[noreturn]] void Bad(const BrushLoad& b, const char* what, int index) {
    Host_Error("Mod_LoadBrushModel: %s %i of %s is out of range", what, index, b.mod->name);
}

// Keeps the entity text for the game and loads the texture archives it names. This has to come
// before LoadTextures, which looks in those archives for textures whose pixels the map leaves out.
void LoadEntities(BrushLoad& b) {
    Model* m = b.mod;
    if (!b.len[LUMP_ENTITIES]) {
        m->entities = nullptr;
        return;
    }
    // The extra byte holds a terminator, since the lump itself need not end in one and the parser
    // works on terminated text.
    m->entities = b.Alloc<char>(b.len[LUMP_ENTITIES] + 1);
    Mem_Copy(m->entities, b.Lump(LUMP_ENTITIES), b.len[LUMP_ENTITIES]);
    m->entities[b.len[LUMP_ENTITIES]] = 0;
    // The first block: "wad" lists the texture archives of version 30 maps.
    const char* text = COM_ParseToken(m->entities);
    if (!text || parse_token[0] != '{') return;
    for (;;) {
        text = COM_ParseToken(text);
        if (!text || parse_token[0] == '}') break;
        char key[64];
        // parse_token is overwritten by each parse, so the key is copied before its value is read.
        Str_CopyBounded(key, parse_token, sizeof key);
        // Spaces at the end of a key are dropped, so "wad " still matches "wad".
        for (int n = Str_Length(key); n > 0 && key[n - 1] == ' '; n--) key[n - 1] = 0;
        text = COM_ParseToken(text);
        if (!text) break;
        if (Str_Compare(key, "wad")) continue;
        // Entries may carry directories: only the file name is used, inside the theme folder.
        char list[MAX_TOKEN];
        // A copy is cut up in place here, which leaves the model's entity text whole. A value
        // "/a/base.wad;c:\b\more.wad" gives base.wad and more.wad, each looked for in the theme
        // folder.
        Str_CopyBounded(list, parse_token, sizeof list);
        for (char* item = list; *item;) {
            char* semi = item;
            while (*semi && *semi != ';') semi++;
            // Noted before the separator is overwritten with a terminator. Afterwards the end of
            // the list and the end of one entry would look the same.
            bool last = !*semi;
            *semi = 0;
            const char* file = item;
            for (const char* c = item; *c; c++)
                if (*c == '\\' || *c == '/' || *c == ':') file = c + 1;
            if (*file)
                W_LoadTextureWadFile(Str_Format("%s/%s", CvarTextOr("gl_themefolder", "textures"), file), true);
            if (last) break;
            item = semi + 1;
        }
    }
}

void LoadVertexes(BrushLoad& b) {
    int count = b.Count(LUMP_VERTEXES, 12);
    const uint8_t* in = b.Lump(LUMP_VERTEXES);
    vec3_t* out = b.Alloc<vec3_t>(count);
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++) out[i][k] = LE_ReadFloat(in + i * 12 + k * 4);
    b.mod->vertexes = out;
    b.mod->numvertexes = count;
}

void LoadEdges(BrushLoad& b) {
    int size = b.Big() ? 8 : 4;
    int count = b.Count(LUMP_EDGES, size);
    const uint8_t* in = b.Lump(LUMP_EDGES);
    Edge* out = b.Alloc<Edge>(count + 1);
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < 2; k++) {
            // Indices are read as unsigned: in the 16-bit format vertex 40000 is stored with the
            // top bit set and would otherwise turn negative.
            out[i].v[k] = b.Big() ? static_cast<uint32_t>(LE_ReadLong(in + i * 8 + k * 4))
                                  : static_cast<uint16_t>(LE_ReadShort(in + i * 4 + k * 2));
            // Checked against the vertex count stored by LoadVertexes, so that stage must have run
            // first. Later code follows these indices without testing them again.
            if (out[i].v[k] >= static_cast<uint32_t>(b.mod->numvertexes)) Bad(b, "edge", i);
        }
    }
    b.mod->edges = out;
    b.mod->numedges = count;
}

void LoadSurfedges(BrushLoad& b) {
    int count = b.Count(LUMP_SURFEDGES, 4);
    const uint8_t* in = b.Lump(LUMP_SURFEDGES);
    int* out = b.Alloc<int>(count);
    for (int i = 0; i < count; i++) {
        // The sign gives the direction in which a face walks the edge. A value of 5 starts at the
        // first vertex of edge 5, and -5 starts at its second.
        int e = LE_ReadLong(in + i * 4);
        // The smallest integer has no positive counterpart, so it is refused before the sign is
        // flipped. Flipping it would overflow.
        if (e == INT32_MIN || (e < 0 ? -e : e) >= b.mod->numedges) Bad(b, "surface edge", i);
        out[i] = e;
    }
    b.mod->surfedges = out;
    b.mod->numsurfedges = count;
}

bool NameIs(const char* name, const char* prefix) { return !Str_CompareN(name, prefix, Str_Length(prefix)); }

// Sets up a texture from a miptex at `mt` (inside the lump, `avail` bytes from there).
Texture* LoadOneTexture(BrushLoad& b, const uint8_t* mt, int avail) {
    // The name field is 16 bytes and may fill them without a terminator. The 17th byte supplies
    // one for the messages below.
    char rawname[17] = {};
    Mem_Copy(rawname, mt, 16);
    uint32_t w = static_cast<uint32_t>(LE_ReadLong(mt + 16)), h = static_cast<uint32_t>(LE_ReadLong(mt + 20));
    uint32_t offsets[4];
    for (int k = 0; k < 4; k++) offsets[k] = static_cast<uint32_t>(LE_ReadLong(mt + 24 + k * 4));
    // The upper limit also keeps the later sums within an int: 4096 x 4096 x 4 bytes is 67108864.
    if (w == 0 || h == 0 || w > 4096 || h > 4096) Host_Error("Texture %s has a bad size", rawname);
    if ((w & 15) || (h & 15)) Host_Error("Texture %s is not 16 aligned", rawname);
    int pixels = static_cast<int>(w * h);
    bool has_pixels = offsets[0] != 0;
    if (has_pixels) {
        // The four sizes are each a quarter of the one before. A 64 x 64 texture takes 4096, 1024,
        // 256 and 64 bytes, and with sides in multiples of 16 the divisions leave no remainder.
        const uint32_t sizes[4] = {static_cast<uint32_t>(pixels), static_cast<uint32_t>(pixels / 4),
                                   static_cast<uint32_t>(pixels / 16), static_cast<uint32_t>(pixels / 64)};
        for (int k = 0; k < 4; k++)
            if (offsets[k] > static_cast<uint32_t>(avail) || sizes[k] > static_cast<uint32_t>(avail) - offsets[k])
                Host_Error("Texture %s has pixels outside the map", rawname);
        // The palette follows the smallest image: two bytes, then 256 colours of three bytes. The
        // loop above has already bounded the offset and size, so this unsigned sum can't wrap.
        if (b.version == 30 && (offsets[3] + sizes[3] + 2 + 768 > static_cast<uint32_t>(avail)))
            Host_Error("Texture %s has no palette", rawname);
    }
    Texture* t = b.Alloc<Texture>(1);
    // Names are lower-cased because later comparisons on the texture name are mostly
    // case-sensitive. At most 15 characters are taken, which leaves room for the terminator.
    for (int k = 0; k < 15 && rawname[k]; k++) {
        char c = rawname[k];
        t->name[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    t->width = static_cast<int>(w);
    t->height = static_cast<int>(h);
    t->fullbright = -1;
    if (Cvar_GetNumber("debug_textures") != 0.0f)
        Con_Print(b.version == 30 ? "%s/%s\n" : "Loading %s/%s for V1\n", CvarTextOr("gl_themefolder", "textures"),
                  t->name);
    // Gives the texture the placeholder's size and no pixels. The name is kept, so LoadFaces can
    // still tell sky and water surfaces by it.
    auto placeholder = [&]() {
        t->width = mod_notexture.width;
        t->height = mod_notexture.height;
        t->image = {nullptr, t->width, t->height, 1, true, false};
    };
    if (b.version == 30) {
        if (t->name[0] == '{') t->has_alpha = 1;
        if (has_pixels) {
            // Converted with the texture's own palette; 255 is clear in "{" textures.
            const uint8_t* src = mt + offsets[0];
            const uint8_t* pal = mt + offsets[3] + pixels / 64 + 2;
            uint8_t* rgba = b.Alloc<uint8_t>(pixels * 4);
            for (int i = 0; i < pixels; i++) {
                int c = src[i];
                if (t->has_alpha && c == 255) {
                    // The colour is cleared as well as the alpha, so filtering at the edge of a
                    // hole blends towards black and not towards the palette's key colour.
                    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = rgba[i * 4 + 3] = 0;
                    continue;
                }
                rgba[i * 4 + 0] = pal[c * 3 + 0];
                rgba[i * 4 + 1] = pal[c * 3 + 1];
                rgba[i * 4 + 2] = pal[c * 3 + 2];
                rgba[i * 4 + 3] = 255;
            }
            t->map_pixels = 1;
            t->image = {rgba, t->width, t->height, 4, true, t->has_alpha != 0};
        } else if (uint8_t* wad = W_GetTexture(t->name)) {
            // The archive lookup reports its size through globals, so they are read at once. The
            // archive's size then replaces the one in the map, as the two may differ.
            int iw = image_width, ih = image_height;
            uint8_t* rgba = b.Alloc<uint8_t>(iw * ih * 4);
            Mem_Copy(rgba, wad, iw * ih * 4);
            // The lookup hands over a heap block that this code must free once the pixels have
            // been copied to the hunk.
            free(wad);
            t->width = iw;
            t->height = ih;
            t->image = {rgba, iw, ih, 4, true, t->has_alpha != 0};
        } else {
            placeholder();
        }
        return t;
    }
    // Version 29: sky, special names, fullbright masks.
    const uint8_t* src = has_pixels ? mt + offsets[0] : nullptr;
    // Only a sky of exactly 256 x 128 takes this path. One of another size goes on as an ordinary
    // texture, though LoadFaces still treats its surfaces as sky by name.
    if (NameIs(t->name, "sky") && w == 256 && h == 128 && src) {
        uint8_t* copy = b.Alloc<uint8_t>(pixels);
        Mem_Copy(copy, src, pixels);
        t->image = {copy, t->width, t->height, 1, false, false};
        t->map_pixels = 1;
        t->skyrain = NameIs(t->name, "skyrain");
        t->skylight = NameIs(t->name, "skylight");
        t->skysnow = NameIs(t->name, "skysnow");
        return t;
    }
    if (!src) {
        placeholder();
        return t;
    }
    t->map_pixels = 1;
    t->lava_fx = !Str_CompareN(t->name, "*lava_fx", 8);
    t->tele_fx = !Str_CompareN(t->name, "*tele_fx", 8);
    t->waterfx = !Str_CompareN(t->name, "*waterfx", 8);
    t->no_draw = !Str_CompareN(t->name, "*no_draw", 8);
    uint8_t* copy = b.Alloc<uint8_t>(pixels);
    Mem_Copy(copy, src, pixels);
    // Applies to one known image, recognised by name, size and checksum together. Row 31, which
    // starts at byte 992, is copied over row 0, and an altered texture of the same name is left
    // alone.
    if (!Str_Compare(t->name, "shot1sid") && w == 32 && h == 32 && CRC16_Block(copy, 1024) == 65393)
        Mem_Copy(copy, copy + 31 * 32, 32);
    bool fullbright = false;
    if (!NameIs(t->name, "nofb"))
        for (int i = 0; i < pixels && !fullbright; i++) fullbright = copy[i] >= 224;
    t->image = {copy, t->width, t->height, 1, true, false};
    if (fullbright && !NameIs(t->name, "snow")) {
        uint8_t* mask = b.Alloc<uint8_t>(pixels);
        // The mask keeps the glowing pixels and turns the rest into index 255, the clear one. For
        // example 100 becomes 255 and 230 stays 230, so the mask can be drawn over the lit
        // texture.
        for (int i = 0; i < pixels; i++) mask[i] = copy[i] < 224 ? 255 : copy[i];
        t->fullbright_mask = {mask, t->width, t->height, 1, true, true};
    }
    if (t->lava_fx || t->tele_fx || t->waterfx || t->no_draw) {
        const char* n = t->name;
        // Three characters after the eight-character prefix give a colour, each digit times 25.
        // "*waterfx510" gives 125, 25, 0, and a 9 gives 225, the most a digit can reach.
        if (n[8] >= '0' && n[8] <= '9' && n[9] && n[10]) {
            for (int k = 0; k < 3; k++) t->color[k] = (n[8 + k] - '0') * 25;
            if (Cvar_GetNumber("debug_textures") != 0.0f)
                Con_Print("debug: wfx Color: %d , %d, %d\n", t->color[0], t->color[1], t->color[2]);
        } else if (Cvar_GetNumber("debug_textures") != 0.0f) {
            Con_Print("debug: wfx mp color found without colorized\n");
        }
    }
    return t;
}

// The second character of a "+" name gives the frame: digits belong to the main sequence, and
// letters a to j to the alternate one. "+3slip" is main frame 3 and "+bslip" is alternate frame 1.
// The result lies between 0 and 9, which is what the ten-entry arrays of LinkAnimations rely on.
int AnimFrame(const Texture* t, bool* alternate) {
    int c = t->name[1];
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c >= '0' && c <= '9') {
        *alternate = false;
        return c - '0';
    }
    if (c >= 'A' && c <= 'J') {
        *alternate = true;
        return c - 'A';
    }
    Host_Error("Bad animating texture %s", t->name);
}

void LinkAnimations(BrushLoad& b) {
    Model* m = b.mod;
    for (int i = 0; i < m->numtextures; i++) {
        Texture* tx = m->textures[i];
        // A texture that already has a next frame was linked when an earlier member of its
        // sequence was met, so each sequence is handled once. This is also why the inner search
        // can start at i + 1.
        if (!tx || tx->name[0] != '+' || tx->anim_next) continue;
        Texture* anims[10] = {};
        Texture* altanims[10] = {};
        int max = 0, altmax = 0;
        bool alt;
        int f = AnimFrame(tx, &alt);
        (alt ? altanims : anims)[f] = tx;
        (alt ? altmax : max) = f + 1;
        for (int j = i + 1; j < m->numtextures; j++) {
            Texture* t2 = m->textures[j];
            // Members of one sequence share the name after the frame character, so the comparison
            // skips two characters.
            if (!t2 || t2->name[0] != '+' || Str_Compare(t2->name + 2, tx->name + 2)) continue;
            int g = AnimFrame(t2, &alt);
            if (alt) {
                altanims[g] = t2;
                if (g + 1 > altmax) altmax = g + 1;
            } else {
                anims[g] = t2;
                if (g + 1 > max) max = g + 1;
            }
        }
        for (int j = 0; j < max; j++) {
            Texture* t2 = anims[j];
            // Frames must run from 0 without gaps. The links below would otherwise lead to a null
            // texture.
            if (!t2) Host_Error("Missing frame %i of %s", j, tx->name);
            // Each frame lasts two units of animation time. In a sequence of three the total is 6,
            // and frame 1 covers the units from 2 up to 4.
            t2->anim_total = max * 2;
            t2->anim_min = j * 2;
            t2->anim_max = (j + 1) * 2;
            // The remainder closes the ring: the last frame points back to frame 0, and a single
            // frame points to itself.
            t2->anim_next = anims[(j + 1) % max];
            // Both sequences point at each other's frame 0, so either can be switched to from any
            // frame of the other.
            if (altmax) t2->alternate_anims = altanims[0];
        }
        for (int j = 0; j < altmax; j++) {
            Texture* t2 = altanims[j];
            if (!t2) Host_Error("Missing frame %i of %s", j, tx->name);
            t2->anim_total = altmax * 2;
            t2->anim_min = j * 2;
            t2->anim_max = (j + 1) * 2;
            t2->anim_next = altanims[(j + 1) % altmax];
            if (max) t2->alternate_anims = anims[0];
        }
    }
}

void LoadTextures(BrushLoad& b) {
    Model* m = b.mod;
    int len = b.len[LUMP_TEXTURES];
    if (!len) {
        m->textures = nullptr;
        m->numtextures = 0;
        return;
    }
    const uint8_t* lump = b.Lump(LUMP_TEXTURES);
    if (len < 4) Host_Error("Mod_LoadBrushModel: texture lump of %s is too short", m->name);
    int count = LE_ReadLong(lump);
    // The count is held to the number of offsets that fit after the first four bytes, so the loop
    // below can't read beyond the lump.
    if (count < 0 || count > (len - 4) / 4) Host_Error("Mod_LoadBrushModel: bad texture count in %s", m->name);
    m->numtextures = count;
    m->textures = b.Alloc<Texture*>(count > 0 ? count : 1);
    for (int i = 0; i < count; i++) {
        int ofs = LE_ReadLong(lump + 4 + i * 4);
        // Offset -1 marks a texture the map lacks. Its entry stays null, and LoadTexinfo puts the
        // built-in placeholder in its place.
        if (ofs == -1) continue;
        // A texture header is 40 bytes: a name of 16, two sizes and four offsets. In a lump
        // shorter than that the right side is negative and the offset is refused.
        if (ofs < 0 || ofs > len - 40) Host_Error("Mod_LoadBrushModel: texture %i of %s lies outside its lump", i, m->name);
        m->textures[i] = LoadOneTexture(b, lump + ofs, len - ofs);
    }
    LinkAnimations(b);
}

// Leaves the model with three light bytes per sample in each version. Version 30 stores them that
// way. For the others a matching .lit file beside the map supplies the colours, or the grey
// samples of the lump are tripled.
void LoadLighting(BrushLoad& b) {
    Model* m = b.mod;
    int len = b.len[LUMP_LIGHTING];
    m->lightdata = nullptr;
    m->lightdata_size = 0;
    if (b.version == 30) {
        if (!len) return;
        m->lightdata = b.Alloc<uint8_t>(len);
        Mem_Copy(m->lightdata, b.Lump(LUMP_LIGHTING), len);
        m->lightdata_size = len;
        return;
    }
    char litname[MAX_OSPATH];
    Path_StripExtension(m->name, litname, sizeof litname);
    Str_Append(litname, ".lit");
    // The mark lets a rejected .lit file be released again, so only an accepted one keeps its hunk
    // space.
    int mark = Hunk_GetLowMark();
    uint8_t* lit = FS_LoadToHunk(litname);
    int litsize = lit ? fs_filesize : 0;
    if (lit) {
        if (litsize >= 8 && !Mem_Compare(lit, "VLIT", 4)) {
            int version = LE_ReadLong(lit + 4);
            if (version == 1) {
                // After its eight-byte header the file must hold exactly three bytes for each grey
                // sample. A map with 1000 samples needs a .lit file of 3008 bytes. Another size
                // suggests a different build of the map, whose light offsets would not fit.
                if (litsize - 8 == len * 3) {
                    Con_DevPrint("%s loaded", litname);
                    m->lightdata = lit + 8;
                    m->lightdata_size = len * 3;
                    return;
                }
                Con_Print("%s has %i bytes of light where the map needs %i, ignoring\n", litname, litsize - 8, len * 3);
            } else {
                Con_Print("Unknown .lit file version (%d)\n", version);
            }
        } else {
            Con_Print("Corrupt .lit file (old version?), ignoring\n");
        }
        Hunk_FreeToLowMark(mark);
    }
    if (!len) return;
    m->lightdata = b.Alloc<uint8_t>(len * 3);
    const uint8_t* in = b.Lump(LUMP_LIGHTING);
    for (int i = 0; i < len; i++) m->lightdata[i * 3] = m->lightdata[i * 3 + 1] = m->lightdata[i * 3 + 2] = in[i];
    m->lightdata_size = len * 3;
}

void LoadPlanes(BrushLoad& b) {
    int count = b.Count(LUMP_PLANES, 20);
    const uint8_t* in = b.Lump(LUMP_PLANES);
    Plane* out = b.Alloc<Plane>(count * 2 > 0 ? count * 2 : 1);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * 20;
        int bits = 0;
        for (int k = 0; k < 3; k++) {
            out[i].normal[k] = LE_ReadFloat(r + k * 4);
            // One bit for each negative axis, so box tests can pick the right corner without
            // looking at the normal. A normal of (-0.6, 0, -0.8) gives 1 + 4 = 5.
            if (out[i].normal[k] < 0) bits |= 1 << k;
        }
        out[i].dist = LE_ReadFloat(r + 12);
        int type = LE_ReadLong(r + 16);
        if (type < 0 || type > 5) Bad(b, "plane type of plane", i);
        out[i].type = static_cast<uint8_t>(type);
        out[i].signbits = static_cast<uint8_t>(bits);
    }
    b.mod->planes = out;
    b.mod->numplanes = count;
}

void LoadTexinfo(BrushLoad& b) {
    Model* m = b.mod;
    int count = b.Count(LUMP_TEXINFO, 40);
    const uint8_t* in = b.Lump(LUMP_TEXINFO);
    TexInfo* out = b.Alloc<TexInfo>(count);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * 40;
        for (int a = 0; a < 2; a++)
            for (int k = 0; k < 4; k++) out[i].vecs[a][k] = LE_ReadFloat(r + (a * 4 + k) * 4);
        float len1 = std::sqrt(Vec_Dot(out[i].vecs[0], out[i].vecs[0]));
        float len2 = std::sqrt(Vec_Dot(out[i].vecs[1], out[i].vecs[1]));
        float len = (len1 + len2) / 2;
        // Uses the mean length of the two texture axes. A texture stretched to double size has
        // axes of length 0.5 and gets 2, while unscaled axes of length 1 get 1.
        out[i].mipadjust = len < 0.32f ? 4 : len < 0.49f ? 3 : len < 0.99f ? 2 : 1;
        int miptex = LE_ReadLong(r + 32);
        out[i].flags = LE_ReadLong(r + 36);
        if (!m->textures) {
            // Both a map without textures and a missing entry end here, so the texture pointer is
            // never null after this stage and LoadFaces can read its name untested. Clearing the
            // flags makes the surface count as an ordinary lit one.
            out[i].texture = &mod_notexture;
            out[i].flags = 0;
            continue;
        }
        if (miptex < 0 || miptex >= m->numtextures) Host_Error("miptex >= loadmodel->numtextures");
        out[i].texture = m->textures[miptex];
        if (!out[i].texture) {
            out[i].texture = &mod_notexture;
            out[i].flags = 0;
        }
    }
    m->texinfo = out;
    m->numtexinfo = count;
}

// Projects the face's corners onto its two texture axes and widens the range to whole steps of 16.
// Values from 5 to 70 give a start of 0 and an extent of 80, which means 80 / 16 + 1 = 6 light
// samples along that axis.
void CalcSurfaceExtents(BrushLoad& b, Surface* s) {
    float mins[2] = {999999, 999999}, maxs[2] = {-99999, -99999};
    const TexInfo* tex = s->texinfo;
    for (int i = 0; i < s->numedges; i++) {
        int e = b.mod->surfedges[s->firstedge + i];
        // A negative entry walks its edge backwards, so the corner is the edge's second vertex.
        const float* v = e >= 0 ? b.mod->vertexes[b.mod->edges[e].v[0]] : b.mod->vertexes[b.mod->edges[-e].v[1]];
        for (int j = 0; j < 2; j++) {
            float val = v[0] * tex->vecs[j][0] + v[1] * tex->vecs[j][1] + v[2] * tex->vecs[j][2] + tex->vecs[j][3];
            if (val < mins[j]) mins[j] = val;
            if (val > maxs[j]) maxs[j] = val;
        }
    }
    for (int i = 0; i < 2; i++) {
        float bmin = std::floor(mins[i] / 16), bmax = std::ceil(maxs[i] / 16);
        float extent = (bmax - bmin) * 16;
        // A lit surface's lightmap is built in an 18 x 18 sample buffer, so its extent may
        // not pass 17 * 16 texels (maps are cut to 16 at most); special surfaces have none.
        if (!(tex->flags & TEX_SPECIAL) && (!(extent <= MAX_SURFACE_EXTENT) || bmin * 16 < -32768 || bmin * 16 > 32767))
            Host_Error("Bad surface extents");
        // Ordinary surfaces have already passed the range test, so the clamping matters for
        // special ones. It keeps the conversion to 16 bits defined for huge coordinates.
        s->texturemins[i] = static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, bmin * 16)));
        s->extents[i] = static_cast<int16_t>(std::fmax(0.0f, std::fmin(32767.0f, extent)));
    }
}

// Builds the surfaces and ties them to planes, texture info and light. Indices are checked before
// CalcSurfaceExtents runs, since it follows edges and texture info without checks of its own.
void LoadFaces(BrushLoad& b) {
    Model* m = b.mod;
    int size = b.Big() ? 28 : 20;
    int count = b.Count(LUMP_FACES, size);
    const uint8_t* in = b.Lump(LUMP_FACES);
    Surface* out = b.Alloc<Surface>(count);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * size;
        Surface* s = &out[i];
        int planenum, side, texinfo;
        if (b.Big()) {
            planenum = LE_ReadLong(r);
            side = LE_ReadLong(r + 4);
            s->firstedge = LE_ReadLong(r + 8);
            s->numedges = LE_ReadLong(r + 12);
            texinfo = LE_ReadLong(r + 16);
            r += 8;  // styles and light offset as in version 29, 8 bytes further on
        } else {
            planenum = static_cast<uint16_t>(LE_ReadShort(r));
            side = static_cast<uint16_t>(LE_ReadShort(r + 2));
            s->firstedge = LE_ReadLong(r + 4);
            // Read as signed, unlike the plane number above, so a count beyond 32767 turns
            // negative and is refused by the check for fewer than three edges.
            s->numedges = LE_ReadShort(r + 8);
            texinfo = LE_ReadShort(r + 10);
        }
        if (planenum < 0 || planenum >= m->numplanes) Bad(b, "plane of face", i);
        // The subtraction stands on the right so that a huge first edge can't overflow a sum. The
        // count is known to be within range by then.
        if (s->numedges < 3 || s->numedges > m->numsurfedges || s->firstedge < 0 ||
            s->firstedge > m->numsurfedges - s->numedges)
            Bad(b, "edges of face", i);
        if (texinfo < 0 || texinfo >= m->numtexinfo) Bad(b, "texture info of face", i);
        s->plane = m->planes + planenum;
        if (side) s->flags |= SURF_PLANEBACK;
        s->texinfo = m->texinfo + texinfo;
        CalcSurfaceExtents(b, s);
        for (int k = 0; k < MAX_LIGHTMAPS; k++) s->styles[k] = r[12 + k];
        int lightofs = LE_ReadLong(r + 16);
        s->samples = nullptr;
        if (lightofs != -1 && m->lightdata) {
            // Version 30 offsets already count bytes. In the other versions they count grey
            // samples, and LoadLighting has tripled those, so offset 100 starts at byte 300.
            int64_t start = b.version == 30 ? lightofs : int64_t(lightofs) * 3;
            int styles = 0;
            while (styles < MAX_LIGHTMAPS && s->styles[styles] != 255) styles++;
            // Space for one block of samples per style in use, where 255 ends the list. Extents of
            // 80 by 32 with one style need 6 x 3 x 1 x 3 = 54 bytes.
            int64_t need = int64_t((s->extents[0] >> 4) + 1) * ((s->extents[1] >> 4) + 1) * styles * 3;
            // A face whose light runs past the data stays in the map without samples, and only a
            // developer message is printed.
            if (lightofs >= 0 && start + need <= m->lightdata_size)
                s->samples = m->lightdata + start;
            else
                Con_DevPrint("face %i of %s has light outside the light data\n", i, m->name);
        }
        const char* name = s->texinfo->texture->name;
        if (!Str_CompareNoCaseN(name, "sky", 3)) {
            s->flags |= SURF_DRAWSKY | SURF_DRAWTILED;
            // The cutting size is read while the map loads, so changing the variable affects only
            // maps loaded afterwards.
            R_SubdivideSurface(m, s, gl_subdivide_size.value);
        } else if (!Str_CompareN(name, "window02_1", 10)) {
            s->flags |= SURF_MIRROR;
        } else if (name[0] == '*' || name[0] == '!') {
            s->flags |= SURF_DRAWTURB | SURF_DRAWTILED;
            for (int k = 0; k < 2; k++) {
                // Liquid surfaces carry no lightmap, so their measured size is replaced by a wide
                // fixed range centred on 0, from -8192 to 8192. This comes after the light check,
                // which needs the measured extents.
                s->extents[k] = 16384;
                s->texturemins[k] = -8192;
            }
            R_SubdivideSurface(m, s, gl_subdivide_size.value);
        }
    }
    m->surfaces = out;
    m->numsurfaces = count;
}

void LoadMarksurfaces(BrushLoad& b) {
    Model* m = b.mod;
    int count = b.Count(LUMP_MARKSURFACES, b.Big() ? 4 : 2);
    const uint8_t* in = b.Lump(LUMP_MARKSURFACES);
    Surface** out = b.Alloc<Surface*>(count > 0 ? count : 1);
    for (int i = 0; i < count; i++) {
        // Widened to 64 bits so that an unsigned 32-bit index stays positive and one comparison
        // covers the whole range.
        int64_t j = b.Big() ? static_cast<uint32_t>(LE_ReadLong(in + i * 4)) : static_cast<uint16_t>(LE_ReadShort(in + i * 2));
        if (j >= m->numsurfaces) Host_Error("Mod_ParseMarksurfaces: bad surface number");
        out[i] = m->surfaces + j;
    }
    m->marksurfaces = out;
    m->nummarksurfaces = count;
}

void LoadVisibility(BrushLoad& b) {
    Model* m = b.mod;
    int len = b.len[LUMP_VISIBILITY];
    m->visdata = nullptr;
    m->visdata_size = len;
    if (!len) return;
    m->visdata = b.Alloc<uint8_t>(len);
    Mem_Copy(m->visdata, b.Lump(LUMP_VISIBILITY), len);
}

// Needs the mark-surfaces and the visibility data in place, as each leaf points into both. Leaves
// come before nodes because nodes link straight to leaf records.
void LoadLeafs(BrushLoad& b) {
    Model* m = b.mod;
    int size = b.Big() ? 44 : 28;
    int count = b.Count(LUMP_LEAFS, size);
    if (count < 1) Host_Error("Mod_LoadBrushModel: %s has no leaves", m->name);
    // One more than the limit is allowed, because leaf 0 takes no bit in the visibility rows and
    // the row buffers are sized for the rest.
    if (count > MAX_MAP_LEAFS + 1) Host_Error("Mod_LoadBrushModel: %s has too many leaves (%i)", m->name, count);
    const uint8_t* in = b.Lump(LUMP_LEAFS);
    Leaf* out = b.Alloc<Leaf>(count);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * size;
        Leaf* l = &out[i];
        l->contents = LE_ReadLong(r);
        // Contents must be negative. Zero is the mark of a node, and a leaf with 0 would be taken
        // for one by the tree walks.
        if (l->contents >= 0) Bad(b, "contents of leaf", i);
        int visofs = LE_ReadLong(r + 4);
        int64_t first, num;
        if (b.Big()) {
            for (int k = 0; k < 3; k++) {
                l->mins[k] = LE_ReadFloat(r + 8 + k * 4);
                l->maxs[k] = LE_ReadFloat(r + 20 + k * 4);
            }
            first = static_cast<uint32_t>(LE_ReadLong(r + 32));
            num = static_cast<uint32_t>(LE_ReadLong(r + 36));
            r += 16;  // the ambient levels, 16 bytes further on
        } else {
            for (int k = 0; k < 3; k++) {
                l->mins[k] = LE_ReadShort(r + 8 + k * 2);
                l->maxs[k] = LE_ReadShort(r + 14 + k * 2);
            }
            first = static_cast<uint16_t>(LE_ReadShort(r + 20));
            num = static_cast<uint16_t>(LE_ReadShort(r + 22));
        }
        if (first + num > m->nummarksurfaces) Bad(b, "mark-surfaces of leaf", i);
        l->firstmarksurface = m->marksurfaces + first;
        l->nummarksurfaces = num;
        if (visofs == -1)
            l->compressed_vis = nullptr;
        else if (visofs < 0 || visofs >= m->visdata_size)
            Bad(b, "visibility of leaf", i);
        else
            l->compressed_vis = m->visdata + visofs;
        l->efrags = nullptr;
        for (int k = 0; k < 4; k++) l->ambient_sound_level[k] = r[24 + k];
        // Surfaces touched by a leaf that isn't empty are flagged through the shared surface
        // records. A surface listed by both an empty and a liquid leaf therefore carries the flag
        // as well.
        if (l->contents != CONTENTS_EMPTY)
            for (int k = 0; k < num; k++) l->firstmarksurface[k]->flags |= SURF_UNDERWATER;
    }
    m->leafs = out;
    m->numleaf_records = count;
}

void LoadNodes(BrushLoad& b) {
    Model* m = b.mod;
    int size = b.Big() ? 44 : 24;
    int count = b.Count(LUMP_NODES, size);
    if (count < 1) Host_Error("Mod_LoadBrushModel: %s has no nodes", m->name);
    const uint8_t* in = b.Lump(LUMP_NODES);
    Node* out = b.Alloc<Node>(count);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * size;
        Node* n = &out[i];
        int p = LE_ReadLong(r);
        if (p < 0 || p >= m->numplanes) Bad(b, "plane of node", i);
        n->plane = m->planes + p;
        for (int k = 0; k < 2; k++) {
            int64_t c = b.Big() ? LE_ReadLong(r + 4 + k * 4) : LE_ReadShort(r + 4 + k * 2);
            if (c >= 0) {
                if (c >= count) Bad(b, "child of node", i);
                // Points at a slot in the array being filled, so a child may come later in the
                // file than its parent.
                n->children[k] = out + c;
            } else {
                if (-1 - c >= m->numleaf_records) Bad(b, "child of node", i);
                // Negative children count leaves downwards from -1: -1 is leaf 0 and -4 is leaf 3.
                n->children[k] = m->leafs + (-1 - c);
            }
        }
        int64_t first, num;
        if (b.Big()) {
            for (int k = 0; k < 3; k++) {
                n->mins[k] = LE_ReadFloat(r + 12 + k * 4);
                n->maxs[k] = LE_ReadFloat(r + 24 + k * 4);
            }
            first = static_cast<uint32_t>(LE_ReadLong(r + 36));
            num = static_cast<uint32_t>(LE_ReadLong(r + 40));
        } else {
            for (int k = 0; k < 3; k++) {
                n->mins[k] = LE_ReadShort(r + 8 + k * 2);
                n->maxs[k] = LE_ReadShort(r + 14 + k * 2);
            }
            first = static_cast<uint16_t>(LE_ReadShort(r + 20));
            num = static_cast<uint16_t>(LE_ReadShort(r + 22));
        }
        if (first + num > m->numsurfaces) Bad(b, "faces of node", i);
        n->firstsurface = static_cast<int>(first);
        n->numsurfaces = static_cast<int>(num);
        // Marks the record as a node. Mod_PointInLeaf, MakeHull0 and CheckTrees tell nodes from
        // leaves by this value alone.
        n->contents = 0;
    }
    m->nodes = out;
    m->numnodes = count;
}

// Reads the collision trees for hulls 1 and up. These share one node array and differ in box size
// and in starting node, which Mod_LoadBrushModel sets later for each submodel.
void LoadClipnodes(BrushLoad& b) {
    Model* m = b.mod;
    int size = b.Big() ? 12 : 8;
    int count = b.Count(LUMP_CLIPNODES, size);
    const uint8_t* in = b.Lump(LUMP_CLIPNODES);
    ClipNode* out = b.Alloc<ClipNode>(count > 0 ? count : 1);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * size;
        out[i].planenum = LE_ReadLong(r);
        if (out[i].planenum < 0 || out[i].planenum >= m->numplanes) Bad(b, "plane of clip node", i);
        for (int k = 0; k < 2; k++) {
            out[i].children[k] = b.Big() ? LE_ReadLong(r + 4 + k * 4) : LE_ReadShort(r + 4 + k * 2);
            // Only the upper end is tested, because a negative child is not an index but the
            // contents of the space it stands for.
            if (out[i].children[k] >= count) Bad(b, "child of clip node", i);
        }
    }
    m->clipnodes = out;
    m->numclipnodes = count;
    const float(*boxes)[2][3] = b.version == 30 ? kHullBoxes30 : kHullBoxes29;  // the large format: 29's
    for (int h = 1; h < MAX_MAP_HULLS; h++) {
        Hull* hull = &m->hulls[h];
        hull->clipnodes = out;
        hull->firstclipnode = 0;
        hull->lastclipnode = count - 1;
        hull->planes = m->planes;
        for (int k = 0; k < 3; k++) {
            hull->clip_mins[k] = boxes[h - 1][0][k];
            hull->clip_maxs[k] = boxes[h - 1][1][k];
        }
    }
}

// Rewrites the drawing tree as clip nodes, so that traces of a point run through the same code as
// the larger hulls. Its box is empty. Leaves turn into their contents value, and node pointers
// into indices.
void MakeHull0(BrushLoad& b) {
    Model* m = b.mod;
    Hull* hull = &m->hulls[0];
    ClipNode* out = b.Alloc<ClipNode>(m->numnodes);
    for (int i = 0; i < m->numnodes; i++) {
        const Node* n = &m->nodes[i];
        out[i].planenum = static_cast<int>(n->plane - m->planes);
        for (int k = 0; k < 2; k++) {
            const NodeBase* c = n->children[k];
            out[i].children[k] = c->contents < 0 ? c->contents : static_cast<int32_t>(static_cast<const Node*>(c) - m->nodes);
        }
    }
    hull->clipnodes = out;
    hull->firstclipnode = 0;
    hull->lastclipnode = m->numnodes - 1;
    hull->planes = m->planes;
    Vec_Clear(hull->clip_mins);
    Vec_Clear(hull->clip_maxs);
}

void LoadSubmodels(BrushLoad& b) {
    Model* m = b.mod;
    int count = b.Count(LUMP_MODELS, 64);
    if (count < 1) Host_Error("Mod_LoadBrushModel: %s has no models", m->name);
    const uint8_t* in = b.Lump(LUMP_MODELS);
    Submodel* out = b.Alloc<Submodel>(count);
    for (int i = 0; i < count; i++) {
        const uint8_t* r = in + i * 64;
        Submodel* s = &out[i];
        for (int k = 0; k < 3; k++) {
            // The box is widened by one unit on each side, so -64 to 64 is kept as -65 to 65 and
            // contact at the very edge still counts.
            s->mins[k] = LE_ReadFloat(r + k * 4) - 1;
            s->maxs[k] = LE_ReadFloat(r + 12 + k * 4) + 1;
            s->origin[k] = LE_ReadFloat(r + 24 + k * 4);
        }
        for (int h = 0; h < MAX_MAP_HULLS; h++) s->headnode[h] = LE_ReadLong(r + 36 + h * 4);
        s->visleafs = LE_ReadLong(r + 52);
        s->firstface = LE_ReadLong(r + 56);
        s->numfaces = LE_ReadLong(r + 60);
        // Hull 0 must start at a real node, since CheckTrees and Mod_PointInLeaf use the value as
        // an index. The other hulls may hold a negative contents value instead, for a hull without
        // a tree.
        if (s->headnode[0] < 0 || s->headnode[0] >= m->numnodes) Bad(b, "head node of model", i);
        for (int h = 1; h < MAX_MAP_HULLS; h++)
            if (s->headnode[h] >= m->numclipnodes || s->headnode[h] < -16) Bad(b, "clip head node of model", i);
        // The count leaves out leaf 0, so it is at most one less than the number of leaf records.
        if (s->visleafs < 0 || s->visleafs > m->numleaf_records - 1) Bad(b, "leaf count of model", i);
        if (s->firstface < 0 || s->numfaces < 0 || s->firstface > m->numsurfaces - s->numfaces)
            Bad(b, "faces of model", i);
    }
    m->submodels = out;
    m->numsubmodels = count;
}

// Trees must be trees: a node reached twice from one head (a loop, or shared children)
// would send the point and trace walks round forever.
void CheckTrees(BrushLoad& b) {
    Model* m = b.mod;
    // Each walk writes its own number, so the array need not be cleared between heads. A node
    // shared by two heads is accepted, while one met twice in the same walk is refused. The size
    // covers the larger of the two node arrays.
    std::vector<int> stamp(static_cast<size_t>(m->numnodes > m->numclipnodes ? m->numnodes : m->numclipnodes) + 1, 0);
    // An explicit stack is used instead of recursion, so a very deep tree in a map can't exhaust
    // the program's stack.
    std::vector<int> stack;
    int walk = 0;
    for (int i = 0; i < m->numnodes; i++) m->nodes[i].parent = nullptr;
    for (int i = 0; i < m->numleaf_records; i++) m->leafs[i].parent = nullptr;
    for (int s = 0; s < m->numsubmodels; s++) {
        walk++;
        stack.assign(1, m->submodels[s].headnode[0]);
        m->nodes[m->submodels[s].headnode[0]].parent = nullptr;
        while (!stack.empty()) {
            int n = stack.back();
            stack.pop_back();
            if (stamp[static_cast<size_t>(n)] == walk)
                Host_Error("Mod_LoadBrushModel: node %i of %s is reached twice (the tree has a loop)", n, m->name);
            stamp[static_cast<size_t>(n)] = walk;
            Node* node = &m->nodes[n];
            for (NodeBase* c : node->children) {
                // Parents are set during the same walk. Leaves are not tested for a second visit:
                // many nodes share the solid leaf 0, and its parent is simply the one visited
                // last.
                c->parent = node;
                if (c->contents == 0) stack.push_back(static_cast<int>(static_cast<Node*>(c) - m->nodes));
            }
        }
    }
    // The array now counts clip nodes. The walk number keeps rising, so the zeros can't match a
    // later walk.
    std::fill(stamp.begin(), stamp.end(), 0);
    for (int s = 0; s < m->numsubmodels; s++)
        for (int h = 1; h < MAX_MAP_HULLS; h++) {
            int head = m->submodels[s].headnode[h];
            // A negative head is a contents value and has no tree to walk.
            if (head < 0) continue;
            walk++;
            stack.assign(1, head);
            while (!stack.empty()) {
                int n = stack.back();
                stack.pop_back();
                if (stamp[static_cast<size_t>(n)] == walk)
                    Host_Error("Mod_LoadBrushModel: clip node %i of %s is reached twice (the tree has a loop)", n,
                               m->name);
                stamp[static_cast<size_t>(n)] = walk;
                for (int c : m->clipnodes[n].children)
                    if (c >= 0) stack.push_back(c);
            }
        }
}

// Distance from the origin to the farthest possible corner, taking the larger magnitude on each
// axis. Bounds of (-16, -16, -24) and (16, 16, 32) give the corner (16, 16, 32) and a radius of
// about 39.2.
float RadiusFromBounds(const float* mins, const float* maxs) {
    float corner[3];
    for (int k = 0; k < 3; k++) corner[k] = std::fabs(mins[k]) > std::fabs(maxs[k]) ? std::fabs(mins[k]) : std::fabs(maxs[k]);
    return std::sqrt(Vec_Dot(corner, corner));
}

}  // namespace

Texture* Mod_PlaceholderTexture() { return &mod_notexture; }

void Mod_LoadBrushModel(Model* model, const uint8_t* data, int size) {
    model->type = MOD_BRUSH;
    int version = size >= 4 ? LE_ReadLong(data) : 0;
    if (version != 29 && version != 30 && version != BSP_VERSION_BIG) {
        Con_Print("Mod_LoadBrushModel: %s has wrong version number (%i should be %i (V1) or %i (HL))", model->name,
                  version, 29, 30);
        // A wrong version is reported without a host error, and a vertex count of -1 is left on
        // the record as the sign that no map was loaded.
        model->numvertexes = -1;
        return;
    }
    if (size < 4 + HEADER_LUMPS * 8) Host_Error("Mod_LoadBrushModel: %s is too short for its header", model->name);
    map_is_v30 = version == 30;
    BrushLoad b{model, data, size, version, {}, {}};
    for (int l = 0; l < HEADER_LUMPS; l++) {
        b.ofs[l] = LE_ReadLong(data + 4 + l * 8);
        b.len[l] = LE_ReadLong(data + 8 + l * 8);
        // The offset is checked first, so the subtraction can't go negative, and no sum is formed
        // that could overflow. In a file of 1000 bytes, offset 900 with length 200 fails because
        // only 100 bytes are left.
        if (b.ofs[l] < 0 || b.len[l] < 0 || b.ofs[l] > size || b.len[l] > size - b.ofs[l])
            Host_Error("Mod_LoadBrushModel: lump %i of %s lies outside the file", l, model->name);
    }
    // The order matters. Entities name the archives for textures, and faces need edges, planes,
    // texture info and light. Leaves need mark-surfaces and visibility, nodes need leaves, and
    // submodels need nodes, clip nodes and faces. CheckTrees comes last because it starts from the
    // submodels' heads.
    LoadEntities(b);
    LoadVertexes(b);
    LoadEdges(b);
    LoadSurfedges(b);
    LoadTextures(b);
    LoadLighting(b);
    LoadPlanes(b);
    LoadTexinfo(b);
    LoadFaces(b);
    LoadMarksurfaces(b);
    LoadVisibility(b);
    LoadLeafs(b);
    LoadNodes(b);
    LoadClipnodes(b);
    LoadSubmodels(b);
    MakeHull0(b);
    CheckTrees(b);
    model->numframes = 2;
    model->flags = 0;

    // The map's own record becomes submodel 0, and the rest become chained copies. With three
    // submodels, the map keeps the first and "*1" and "*2" take the others. The copies share the
    // same arrays and differ in heads, face range, bounds and leaf count.
    Model* current = model;
    for (int i = 0; i < model->numsubmodels; i++) {
        const Submodel* s = &model->submodels[i];
        current->hulls[0].firstclipnode = s->headnode[0];
        for (int h = 1; h < MAX_MAP_HULLS; h++) {
            current->hulls[h].firstclipnode = s->headnode[h];
            current->hulls[h].lastclipnode = model->numclipnodes - 1;
        }
        current->firstmodelsurface = s->firstface;
        current->nummodelsurfaces = s->numfaces;
        Vec_Copy(s->maxs, current->maxs);
        Vec_Copy(s->mins, current->mins);
        current->radius = RadiusFromBounds(current->mins, current->maxs);
        current->numleafs = s->visleafs;
        // Each pass prepares the record for the next submodel, so the last pass must not add one.
        if (i < model->numsubmodels - 1) {
            char name[16];
            Str_CopyBounded(name, Str_Format("*%i", i + 1), sizeof name);
            // The names are the same for each map, so records from an earlier map are found again
            // and overwritten.
            Model* next = Mod_FindKnown(name);
            *next = *current;
            // The copy also brought over the source's name, so the record's own must be put back.
            // Otherwise a later search would not find it.
            Str_CopyBounded(next->name, name, MOD_NAME);
            // The copied flag still says unloaded, because the map's own is cleared only after
            // this loader returns. Left set, a request for "*1" would look for a file in the decal
            // folder.
            next->needs_load = false;  // inline models are complete once the map is
            current = next;
        }
    }
}
