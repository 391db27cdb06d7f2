// Sprite models: loading (frames and frame groups with their intervals, kept in level
// memory with each frame's 8-bit pixels for the texture manager; every size and count
// is checked against the file) and drawing (the frame of the moment, one quad facing
// the view or turned with the entity).
#include "render/render.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "server/server.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int SPRITE_HEADER = 36;
constexpr int MAX_SPRITE_FRAMES = 4096;
constexpr int MAX_SPRITE_SIDE = 4096;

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
    auto* f = static_cast<SpriteFrame*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteFrame)) + w * h, mod_loadname));
    uint8_t* copy = reinterpret_cast<uint8_t*>(f + 1);
    std::memcpy(copy, pixels, static_cast<size_t>(w) * static_cast<size_t>(h));
    f->width = w;
    f->height = h;
    f->up = static_cast<float>(oy);
    f->down = static_cast<float>(int64_t(oy) - h);
    f->left = static_cast<float>(ox);
    f->right = static_cast<float>(int64_t(ox) + w);
    f->gl_texturenum = 0;
    f->image = {copy, w, h, 1, true, true};
    return f;
}

SpriteGroup* LoadSpriteGroup(SpriteReader& r, int framenum) {
    int count = r.Long();
    if (count < 1 || count > MAX_SPRITE_FRAMES)
        Host_Error("Mod_LoadSpriteGroup: %s has a group of %d frames", r.mod->name, count);
    auto* g = static_cast<SpriteGroup*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteGroup)), mod_loadname));
    g->numframes = count;
    g->intervals = static_cast<float*>(Hunk_AllocName(count * 4, mod_loadname));
    g->frames = static_cast<SpriteFrame**>(Hunk_AllocName(count * static_cast<int>(sizeof(SpriteFrame*)), mod_loadname));
    for (int i = 0; i < count; i++) {
        float v = r.Float();
        if (!(v > 0)) Host_Error("Mod_LoadSpriteGroup: interval<=0");
        g->intervals[i] = v;
    }
    for (int i = 0; i < count; i++) g->frames[i] = LoadSpriteFrame(r, framenum * 100 + i);
    return g;
}

}  // namespace

void Mod_LoadSpriteModel(Model* m, const uint8_t* data, int size) {
    if (size < SPRITE_HEADER) Host_Error("Mod_LoadSpriteModel: %s is too short for a sprite header", m->name);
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
    auto* sp = static_cast<SpriteModel*>(Hunk_AllocName(static_cast<int>(sizeof(SpriteModel)), mod_loadname));
    sp->type = type;
    sp->maxwidth = maxwidth;
    sp->maxheight = maxheight;
    sp->numframes = numframes;
    sp->beamlength = beamlength;
    sp->frames = static_cast<SpriteFrameDesc*>(
        Hunk_AllocName(numframes * static_cast<int>(sizeof(SpriteFrameDesc)), mod_loadname));
    for (int i = 0; i < numframes; i++) {
        int ftype = r.Long();
        SpriteFrameDesc& d = sp->frames[i];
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
    m->mins[0] = m->mins[1] = static_cast<float>(-maxwidth / 2);
    m->maxs[0] = m->maxs[1] = static_cast<float>(maxwidth / 2);
    m->mins[2] = static_cast<float>(-maxheight / 2);
    m->maxs[2] = static_cast<float>(maxheight / 2);
}

// ============================================================================
// Drawing
// ============================================================================

namespace {

constexpr int SPR_ORIENTED = 3;  // turned by the entity's angles; other types face the view

// Whether nothing of the world stands between two points.
bool InClearSight(const vec3_t from, const vec3_t to) {
    if (!cl.worldmodel) return false;
    const Hull* hull = &cl.worldmodel->hulls[0];
    Trace t = {};
    t.all_solid = true;
    t.fraction = 1;
    Vec_Copy(to, t.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, from, to, &t);
    return t.fraction > 0.9999f;
}

}  // namespace

SpriteFrame* R_DrawSprite(RenderEntity* e) {
    const SpriteModel* sprite = e->model->sprite;
    int frame = e->frame;
    if (frame < 0 || frame >= sprite->numframes) {
        Con_DevPrint("R_DrawSprite: no such frame %d\n", frame);
        frame = 0;
    }
    const SpriteFrameDesc& d = sprite->frames[frame];
    if (!d.is_group) return d.frame;
    const SpriteGroup* g = d.group;
    // The intervals are the members' end times within one cycle of the last one.
    const float full = g->intervals[g->numframes - 1];
    if (!(full > 0)) return g->frames[0];
    double t = cl.time + e->syncbase;
    t -= full * std::trunc(t / full);
    for (int i = 0; i < g->numframes - 1; ++i) {
        if (g->intervals[i] > t) return g->frames[i];
    }
    return g->frames[g->numframes - 1];
}

void R_DrawSpriteEntity(RenderEntity* e) {
    if (!e->model || e->model->type != MOD_SPRITE || !e->model->sprite) return;
    SpriteFrame* frame = R_DrawSprite(e);
    if (!frame) return;
    if (frame->gl_texturenum == 0 && R_HasContext()) GL_UploadSpriteFrames(e->model);
    r_speeds_counts.entity_polys += 1;

    vec3_t forward, right, up;
    if (e->model->sprite->type == SPR_ORIENTED) {
        Angles_ToVectors(e->angles, forward, right, up);
    } else {
        Vec_Copy(r_frame.vright, right);
        Vec_Copy(r_frame.vup, up);
    }
    const bool through_walls =
        e->effect_style == 32 || (e->effect_style == 52 && InClearSight(e->origin, r_frame.origin));

    rgl.DepthMask(GL_FALSE);
    if (through_walls) rgl.Disable(GL_DEPTH_TEST);
    rgl.Color4f(1, 1, 1, e->alpha);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(frame->gl_texturenum));
    const float s = e->scale;
    const float corners[4][2] = {{frame->down, frame->left}, {frame->up, frame->left}, {frame->up, frame->right},
                                 {frame->down, frame->right}};
    const float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    rgl.Begin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
        vec3_t p;
        for (int a = 0; a < 3; ++a) p[a] = e->origin[a] + s * (up[a] * corners[k][0] + right[a] * corners[k][1]);
        rgl.TexCoord2f(st[k][0], st[k][1]);
        rgl.Vertex3fv(p);
    }
    rgl.End();
    if (through_walls) rgl.Enable(GL_DEPTH_TEST);
    rgl.DepthMask(GL_TRUE);
    rgl.Color4f(1, 1, 1, 1);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}
