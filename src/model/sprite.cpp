// The sprite loader: frames and frame groups with their intervals, kept in level
// memory with each frame's 8-bit pixels for the texture manager; every size and
// count is checked against the file.
#include "model/model.h"

#include "console/console.h"

#include <cmath>
#include <cstring>

namespace {

// Walks the sprite file once, front to back, through a single SpriteReader whose position all the
// load functions share, so fields must be read in file order, even those whose value is dropped.
// Mod_LoadSpriteModel reads the header, then hands each entry to LoadSpriteFrame or to
// LoadSpriteGroup, which calls LoadSpriteFrame for its members. The Model itself is filled in only
// after the last frame has loaded. The checks rely on Host_Error not returning.
constexpr int SPRITE_HEADER = 36;
constexpr int MAX_SPRITE_FRAMES = 4096;
constexpr int MAX_SPRITE_SIDE = 4096;

// Keeps pos between 0 and size, so size - pos in Take cannot go negative and a huge count cannot
// overflow the comparison.
struct SpriteReader {
    const Model* mod;
    const uint8_t* data;
    int size;
    int pos;
    const uint8_t* Take(int64_t count) {
        if (count < 0 || count > size - pos) Host_Error("Mod_LoadSpriteModel: %s is shorter than its frames say", mod->name);
        const uint8_t* p = data + pos;
        pos += static_cast<int>(count);
        return p;
    }
    int Long() { return LE_ReadLong(Take(4)); }
    float Float() { return LE_ReadFloat(Take(4)); }
};

SpriteFrame* LoadSpriteFrame(SpriteReader& r, int framenum) {
    (void)framenum;  // the texture manager names the upload from the frame's index itself
    int ox = r.Long(), oy = r.Long(), w = r.Long(), h = r.Long();
    if (w < 1 || h < 1 || w > MAX_SPRITE_SIDE || h > MAX_SPRITE_SIDE)
        Host_Error("Mod_LoadSpriteModel: %s has a frame of %d x %d", r.mod->name, w, h);
    const uint8_t* pixels = r.Take(int64_t(w) * h);
    // One block holds the record and its pixels, which start right after it at f + 1. With both
    // sides at most 4096, w * h is at most 16777216 and fits an int.
    auto* f = static_cast<SpriteFrame*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteFrame)) + w * h, Mod_AllocationName(r.mod)));
    uint8_t* copy = reinterpret_cast<uint8_t*>(f + 1);
    std::memcpy(copy, pixels, static_cast<size_t>(w) * static_cast<size_t>(h));
    f->width = w;
    f->height = h;
    f->up = static_cast<float>(oy);
    // The edges are offsets from the sprite's origin: oy = 16 with h = 32 gives up 16 and down
    // -16. The 64-bit step keeps an extreme origin in the file from overflowing.
    f->down = static_cast<float>(int64_t(oy) - h);
    f->left = static_cast<float>(ox);
    f->right = static_cast<float>(int64_t(ox) + w);
    f->gl_texturenum = 0;
    f->image = {copy, w, h, 1, true, true};
    return f;
}

SpriteGroup* LoadSpriteGroup(SpriteReader& r, int framenum) {
    // A group is stored as its count, then all the intervals, then all the frames, hence the two
    // separate loops below.
    int count = r.Long();
    if (count < 1 || count > MAX_SPRITE_FRAMES)
        Host_Error("Mod_LoadSpriteGroup: %s has a group of %d frames", r.mod->name, count);
    auto* g = static_cast<SpriteGroup*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteGroup)), Mod_AllocationName(r.mod)));
    g->numframes = count;
    g->intervals = static_cast<float*>(Hunk_AllocName(count * 4, Mod_AllocationName(r.mod)));
    g->frames = static_cast<SpriteFrame**>(Hunk_AllocName(count * static_cast<int>(sizeof(SpriteFrame*)), Mod_AllocationName(r.mod)));
    for (int i = 0; i < count; i++) {
        float v = r.Float();
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(v > 0)) Host_Error("Mod_LoadSpriteGroup: interval<=0");
        g->intervals[i] = v;
    }
    for (int i = 0; i < count; i++) g->frames[i] = LoadSpriteFrame(r, framenum * 100 + i);
    return g;
}

}  // namespace

void Mod_LoadSpriteModel(Model* m, const uint8_t* data, int size) {
    if (size < SPRITE_HEADER) Host_Error("Mod_LoadSpriteModel: %s is too short for a sprite header", m->name);
    // Reading starts at byte 4, behind the file's first word. The eight 4-byte fields that follow
    // end at byte 36, which is SPRITE_HEADER.
    SpriteReader r{m, data, size, 4};
    int version = r.Long();
    // A foreign sprite only abandons the level: mods ship them.
    if (version != 1) Host_Error("%s has wrong version number (%i should be %i)", m->name, version, 1);
    int type = r.Long();
    r.Float();  // bounding radius
    int maxwidth = r.Long(), maxheight = r.Long();
    int numframes = r.Long();
    float beamlength = r.Float();
    int synctype = r.Long();
    if (numframes < 1) Host_Error("Mod_LoadSpriteModel: Invalid # of frames: %d\n", numframes);
    if (numframes > MAX_SPRITE_FRAMES) Host_Error("Mod_LoadSpriteModel: %s has %d frames", m->name, numframes);
    if (maxwidth < 0 || maxheight < 0 || maxwidth > MAX_SPRITE_SIDE * 2 || maxheight > MAX_SPRITE_SIDE * 2)
        Host_Error("Mod_LoadSpriteModel: %s has a bad size", m->name);
    auto* sp = static_cast<SpriteModel*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteModel)), Mod_AllocationName(m)));
    sp->type = type;
    sp->maxwidth = maxwidth;
    sp->maxheight = maxheight;
    sp->numframes = numframes;
    sp->beamlength = beamlength;
    sp->frames = static_cast<SpriteFrameDesc*>(
        Hunk_AllocName(numframes * static_cast<int>(sizeof(SpriteFrameDesc)), Mod_AllocationName(m)));
    for (int i = 0; i < numframes; i++) {
        int ftype = r.Long();
        SpriteFrameDesc& d = sp->frames[i];
        // Exactly one of frame and group ends up set, and is_group tells which.
        d.is_group = ftype != 0;
        d.frame = nullptr;
        d.group = nullptr;
        if (ftype == 0)
            d.frame = LoadSpriteFrame(r, i);
        else
            d.group = LoadSpriteGroup(r, i);
    }
    m->type = MOD_SPRITE;
    m->sprite = sp;
    m->numframes = numframes;
    m->synctype = synctype;
    m->flags = 0;
    // Integer division rounds toward zero on both sides, so the box stays symmetric: a maxwidth of
    // 33 gives -16 and 16.
    m->mins[0] = m->mins[1] = static_cast<float>(-maxwidth / 2);
    m->maxs[0] = m->maxs[1] = static_cast<float>(maxwidth / 2);
    m->mins[2] = static_cast<float>(-maxheight / 2);
    m->maxs[2] = static_cast<float>(maxheight / 2);
}

