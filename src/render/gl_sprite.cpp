// Sprite drawing: the frame of the moment, one quad facing the view or turned
// with the entity. The loader is the model subsystem's (model/sprite.cpp).
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"
#include "model/model.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

// ============================================================================
// Drawing
// ============================================================================

namespace {

// Picks the frame a sprite entity shows now and draws it as one translucent quad.
// R_DrawSpriteEntity gets the frame from R_DrawSprite, uploads the model's images on first use,
// picks the quad's axes and decides whether walls may hide it. It changes the depth, colour and
// texture environment state and sets fixed values again at the end.
constexpr int SPR_ORIENTED = 3;  // turned by the entity's angles; other types face the view

// Whether nothing of the world stands between two points.
bool InClearSight(const vec3_t from, const vec3_t to) {
    // Without a world there is nothing to trace against, so the sight counts as blocked.
    if (!R_WorldModel()) return false;
    const Hull* hull = &R_WorldModel()->hulls[0];
    Trace t = {};
    t.all_solid = true;
    // The trace starts out as a full, unobstructed run; the hull check lowers the fraction where
    // it meets something solid.
    t.fraction = 1;
    Vec_Copy(to, t.end_pos);
    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, from, to, &t);
    return t.fraction > 0.9999f;
}

}  // namespace

SpriteFrame* R_DrawSprite(RenderEntity* e) {
    const SpriteModel* sprite = e->model->sprite;
    int frame = e->frame;
    // A bad frame number falls back to frame 0, so the index below stays in range.
    if (frame < 0 || frame >= sprite->numframes) {
        Con_DevPrint("R_DrawSprite: no such frame %d\n", frame);
        frame = 0;
    }
    const SpriteFrameDesc& d = sprite->frames[frame];
    if (!d.is_group) return d.frame;
    const SpriteGroup* g = d.group;
    // The intervals are the members' end times within one cycle of the last one.
    const float full = g->intervals[g->numframes - 1];
    // A cycle length of zero or less would break the division below, so the first member stands
    // in.
    if (!(full > 0)) return g->frames[0];
    double t = R_ClientTime() + e->syncbase;
    t -= full * std::trunc(t / full);
    // The first member whose end time lies after t is shown: with ends 0.1, 0.2, 0.3 and time
    // 0.75, t becomes 0.15 and the second member is chosen.
    for (int i = 0; i < g->numframes - 1; ++i) {
        if (g->intervals[i] > t) return g->frames[i];
    }
    return g->frames[g->numframes - 1];
}

void R_DrawSpriteEntity(RenderEntity* e) {
    if (!e->model || e->model->type != MOD_SPRITE || !e->model->sprite) return;
    SpriteFrame* frame = R_DrawSprite(e);
    if (!frame) return;
    // Number 0 means not uploaded yet; this call handles the model's other frames too.
    if (frame->gl_texturenum == 0 && R_HasContext()) GL_UploadSpriteFrames(e->model);
    r_speeds_counts.entity_polys += 1;

    vec3_t forward, right, up;
    if (e->model->sprite->type == SPR_ORIENTED) {
        Angles_ToVectors(e->angles, forward, right, up);
    } else {
        Vec_Copy(r_frame.vright, right);
        Vec_Copy(r_frame.vup, up);
    }
    // Style 32 ignores depth outright; style 52 does so only while the entity's origin is visible
    // from the eye, so nearby walls don't cut into the quad.
    const bool through_walls =
        e->effect_style == 32 || (e->effect_style == 52 && InClearSight(e->origin, r_frame.origin));

    // Depth is not written, so the quad's transparent parts cannot hide what is drawn later.
    rgl.DepthMask(GL_FALSE);
    if (through_walls) rgl.Disable(GL_DEPTH_TEST);
    rgl.Color4f(1, 1, 1, e->alpha);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(frame->gl_texturenum));
    const float s = e->scale;
    // Each pair is the distance along up, then along right, in the same corner order as st.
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
