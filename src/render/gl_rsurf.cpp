// The world's surfaces: marking the leaves seen from the view leaf, the front-to-back
// walk that gathers each visible lit surface by texture and lightmap block (drawn in
// vertex-array batches after the walk, multitexture or two passes) and collects the
// sky, water and mirror chains, brush entities, the water chain with
// its turbulent coordinates and effects, and the optional passes (fullbright masks,
// caustics, detail, outlines). Owns the shared frame state and the world entity.
#include "render/render.h"

#include "render/gl_batch.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

// Visibility rests on counter stamps rather than cleared flags: R_MarkVisibleLeaves stamps leaves
// and their ancestors with visframecount, WalkNode enters only nodes bearing that stamp, and the
// leaves it reaches stamp their surfaces with framecount, which each node's surface loop then
// tests. So R_MarkVisibleLeaves has to run before R_DrawWorldModel, and R_DrawLiquidSurfaces after
// it, because the walk builds the water chain that the latter consumes.
RenderFrame r_frame;
RenderEntity r_worldentity;
// Each hook is tested for null before it is called, so one left unset simply drops its effect.
SurfaceHooks r_surface_hooks;
int r_caustic_textures[32];
int r_detail_texture;

namespace {

constexpr int WORLD_BATCH_TEXTURES = 1024;  // textures gathered in one walk before a flush
constexpr int WORLD_BATCH_SURFACES = 65536;  // surfaces of one texture (a map holds at most 65,535)

// Scratch state shared by the walks and draws. modelorg must be set before a surface or node plane
// is tested, and the chains run through Surface::texturechain, so a surface can sit in only one of
// them at a time.
struct SurfState {
    vec3_t modelorg;        // the eye in the space of the model being drawn
    Surface* sky_chain;     // sky surfaces met by the walk, for the sky code
    Surface* water_chain;   // turbulent surfaces, for R_DrawLiquidSurfaces
    uint8_t novis[MAX_MAP_LEAFS / 8];  // every leaf visible (r_novis)
    bool novis_filled;

    // ---- the world's batches ----
    bool batching;                                // this walk leaves plain lit surfaces to the batches
    Texture* batch_textures[WORLD_BATCH_TEXTURES];  // textures with surfaces gathered, in first-seen order
    Surface* batch_chains[WORLD_BATCH_TEXTURES];    // their surfaces (linked by texturechain)
    int batch_texture_count;
    Surface* by_block[WORLD_BATCH_SURFACES];      // one texture's surfaces, sorted by lightmap block
    int block_count[MAX_LIGHTMAP_BLOCKS + 1];     // surfaces per block (+1: index 0 is no lightmap)
    // First slot of each block's run in by_block; it doubles as the write cursor while surfaces
    // are placed, so afterwards it holds the end of the run.
    int block_start[MAX_LIGHTMAP_BLOCKS + 1];
};
SurfState ss;

// Types 0 to 2 are planes square to an axis, where one coordinate replaces the dot product: type 2
// with dist 64 and a point at z 100 gives 36.
inline float PlaneDistance(const Plane* p, const vec3_t point) {
    return p->type < 3 ? point[p->type] - p->dist : Vec_Dot(point, p->normal) - p->dist;
}

// The draws and the batch sort both ask this test, so a surface with an out-of-range block is
// handled as unlit in both: texture only, sort key 0.
inline bool HasLightmap(const Surface* s) {
    return s->lightmaptexturenum >= 0 && s->lightmaptexturenum < MAX_LIGHTMAP_BLOCKS && R_HasContext();
}

// ---- polygons ----

void EmitTextured(const GlPoly* p, float scale) {
    rgl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        // Vertex layout shared by the emitters: 0 to 2 position, 3 and 4 texture coordinates, 5
        // and 6 lightmap coordinates.
        const float* v = p->verts[i];
        rgl.TexCoord2f(v[3] * scale, v[4] * scale);
        rgl.Vertex3fv(v);
    }
    rgl.End();
}

// Sends the same positions as EmitTextured, so the lightmap pass lands on the pixels the texture
// pass has filled.
void EmitLightmapped(const GlPoly* p) {
    rgl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        const float* v = p->verts[i];
        rgl.TexCoord2f(v[5], v[6]);
        rgl.Vertex3fv(v);
    }
    rgl.End();
}

// Both units' coordinates have to be set before Vertex3fv, which issues the vertex with whatever
// coordinates are current.
void EmitMultitextured(const GlPoly* p) {
    rgl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        const float* v = p->verts[i];
        gl_mtexcoord2f(gl_texture0, v[3], v[4]);
        gl_mtexcoord2f(gl_texture1, v[5], v[6]);
        rgl.Vertex3fv(v);
    }
    rgl.End();
}

// Texturing is turned off so the lines take the plain current colour, and turned on again because
// the surface draws expect it enabled.
void DrawOutline(const Surface* s) {
    if (!s->polys) return;
    const GlPoly* p = s->polys;
    rgl.Disable(GL_TEXTURE_2D);
    rgl.Begin(GL_LINE_LOOP);
    for (int i = 0; i < p->numverts; i++) rgl.Vertex3fv(p->verts[i]);
    rgl.End();
    rgl.Enable(GL_TEXTURE_2D);
}

// Puts back the resting state that the other draws count on without setting it themselves: alpha
// blending function, REPLACE environment, opaque white.
void RestoreBlend() {
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    rgl.Color4f(1, 1, 1, 1);
}

// ---- extra passes ----

void CausticsPass(const Surface* s) {
    // Twenty frames a second over a cycle of 31: a host_clock of 2.0 gives 40 % 31, frame 9. A
    // negative clock leaves a negative remainder, which the next line shifts back into the array's
    // range.
    int frame = static_cast<int>(host_clock * 20) % 31;
    if (frame < 0) frame += 31;
    const int texnum = r_caustic_textures[frame];
    if (!texnum) return;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    rgl.Color4f(1, 1, 1, 0.3f);
    // Multiplies the frame buffer by the caustic texel, so white leaves a pixel alone and darker
    // texels dim it.
    rgl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
    for (const GlPoly* p = s->polys; p; p = p->next) EmitTextured(p, 1);
    RestoreBlend();
}

void DetailPass(const Surface* s) {
    if (!r_detail_texture) return;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(r_detail_texture));
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    rgl.Color4f(0, 0, 1, 0.1f);
    // Source times destination is added twice, giving 2 * src * dst: a mid-grey texel of 0.5
    // changes nothing, brighter ones lighten and darker ones dim.
    rgl.BlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    // Only the whole part counts: 2.7 tiles twice as densely, while anything between 0 and 1
    // becomes 0 and collapses the surface onto a single texture coordinate.
    const float scale = std::trunc(gl_detailscale.value);
    for (const GlPoly* p = s->polys; p; p = p->next) EmitTextured(p, scale);
    RestoreBlend();
}

// ---- lit surfaces ----

// One pass with the texture on unit 0 and the lightmap on unit 1; `extras` adds the
// caustics, detail and fullbright passes.
void DrawMultitextured(const Surface* s, const Texture* t, bool extras) {
    const GlPoly* p = s->polys;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->gl_texturenum));
    if (HasLightmap(s)) {
        gl_select_texture(gl_texture1);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        rgl.Enable(GL_TEXTURE_2D);
        R_BindLightmap(s->lightmaptexturenum);
        EmitMultitextured(p);
        // Enable and TexEnvf act on the selected unit, so unit 1 is switched off and reset before
        // unit 0 is selected again; otherwise later single-texture draws would still be modulated
        // by this lightmap.
        rgl.Disable(GL_TEXTURE_2D);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        gl_select_texture(gl_texture0);
    } else {
        EmitTextured(p, 1);
    }
    if (!extras) return;
    if (gl_caustics.value != 0 && (s->flags & SURF_UNDERWATER)) CausticsPass(s);
    if (gl_detail.value != 0) DetailPass(s);
    // No blend function is set here: the mask relies on the resting alpha blend, which
    // RestoreBlend has reinstated if a caustics or detail pass ran just before.
    if (t->fullbright > 0 && gl_fbr.value != 0) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->fullbright));
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        EmitTextured(p, 1);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
}

// The texture, then the lightmap multiplied into the frame buffer, then (`extras`)
// the fullbright mask laid over.
void DrawTwoPass(const Surface* s, const Texture* t, bool extras) {
    const GlPoly* p = s->polys;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->gl_texturenum));
    EmitTextured(p, 1);
    if (HasLightmap(s)) {
        R_BindLightmap(s->lightmaptexturenum);
        // The result is the frame buffer colour times the lightmap: a texel drawn at 0.8 under a
        // light of 0.5 ends at 0.4. The texture pass must therefore come first.
        rgl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
        EmitLightmapped(p);
    }
    if (extras && t->fullbright > 0 && gl_fbr.value != 0) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->fullbright));
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // Each mask colour weighs itself against what is already there: black texels keep the lit
        // surface, white ones replace it.
        rgl.BlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
        EmitTextured(p, 1);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Resolves the animation frame, then takes one of three paths: the scripted hook (only with
// multitexture), one multitexture pass, or two passes. Callers may pass surfaces without polygons;
// they are skipped here, because the pass functions read the first polygon unchecked.
void DrawLitSurface(Surface* s) {
    if (!s->polys) return;
    Texture* t = R_TextureAnimation(s->texinfo->texture);
    if (!t) return;
    if (t->script && gl_mtexable && r_surface_hooks.draw_scripted_surface) {
        r_surface_hooks.draw_scripted_surface(s, t);
        return;
    }
    if (gl_dither.value != 0) rgl.Enable(GL_DITHER);
    if (gl_mtexable)
        DrawMultitextured(s, t, true);
    else
        DrawTwoPass(s, t, true);
}

// A brush entity seen through: colour alpha modulates the texture; no extra passes.
void DrawTranslucentSurface(Surface* s, float alpha) {
    if (!s->polys) return;
    Texture* t = R_TextureAnimation(s->texinfo->texture);
    if (!t) return;
    rgl.Color4f(1, 1, 1, alpha);
    // This sets unit 0, and the lightmap setup in DrawMultitextured changes only unit 1's
    // environment, so the entity's alpha survives. The fullbright pass would reset unit 0 to
    // REPLACE, one reason extras are off here.
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (gl_mtexable) {
        // On these maps, texels that fail the alpha test are discarded, which cuts holes in the
        // surface instead of blending it.
        if (map_is_v30) rgl.Enable(GL_ALPHA_TEST);
        DrawMultitextured(s, t, false);
        if (map_is_v30) rgl.Disable(GL_ALPHA_TEST);
    } else {
        DrawTwoPass(s, t, false);
    }
    rgl.Color4f(1, 1, 1, 1);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// ---- the world's batches ----

// A lit surface the batches can take: the scripted surfaces and the per-surface
// caustics and detail passes keep their own drawing.
bool Batchable(const Surface* s, const Texture* t) {
    // Must stay the same condition as in DrawLitSurface, or a scripted surface would be batched
    // and drawn as a plain one.
    if (t->script && gl_mtexable && r_surface_hooks.draw_scripted_surface) return false;
    if (gl_caustics.value != 0 && (s->flags & SURF_UNDERWATER)) return false;
    // Detail applies to every lit surface, so turning it on sends all of them down the
    // one-at-a-time path.
    return gl_detail.value == 0;
}

// Draws what is queued with `t` and lightmap `block` (or none), as DrawMultitextured or
// DrawTwoPass would draw each surface, fullbright mask included.
void DrawQueued(const Texture* t, int block) {
    // FlushWorldBatches passes its sort key minus one, so -1 stands for surfaces without a
    // lightmap.
    const bool lightmap = block >= 0 && block < MAX_LIGHTMAP_BLOCKS;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->gl_texturenum));
    const bool fullbright = t->fullbright > 0 && gl_fbr.value != 0;
    if (gl_mtexable) {
        if (lightmap) {
            gl_select_texture(gl_texture1);
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            rgl.Enable(GL_TEXTURE_2D);
            R_BindLightmap(block);
            R_BatchDraw(BATCH_ST_LM);
            rgl.Disable(GL_TEXTURE_2D);
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            gl_select_texture(gl_texture0);
        } else {
            R_BatchDraw(BATCH_ST);
        }
        if (fullbright) {
            gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->fullbright));
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            R_BatchDraw(BATCH_ST);
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        }
    } else {
        R_BatchDraw(BATCH_ST);
        if (lightmap) {
            R_BindLightmap(block);
            rgl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
            R_BatchDraw(BATCH_LM);
        }
        if (fullbright) {
            gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(t->fullbright));
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            rgl.BlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
            R_BatchDraw(BATCH_ST);
            rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        }
        // Needed whichever passes ran, since the lightmap and the fullbright pass each leave a
        // blend function of their own.
        rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The passes above replay the same queued vertices with different coordinates, so the queue
    // may be emptied only after the last of them. The caller counts on finding it empty for the
    // next block.
    R_BatchClear();
}

// Draws the gathered surfaces: per texture, its surfaces sorted by lightmap block,
// one batch per block (split when a batch is full).
void FlushWorldBatches() {
    if (ss.batch_texture_count && gl_dither.value != 0) rgl.Enable(GL_DITHER);
    for (int ti = 0; ti < ss.batch_texture_count; ++ti) {
        const Texture* t = ss.batch_textures[ti];
        // A counting sort by lightmap block. Surfaces with no block, 2, 0 and 2 give counts of 1
        // at key 0, 1 at key 1 and 2 at key 3; the starts become 0, 1, 2 and 2, so each key owns a
        // contiguous run of by_block.
        std::memset(ss.block_count, 0, sizeof ss.block_count);
        int total = 0;
        // Stopping at WORLD_BATCH_SURFACES keeps the placing loop inside by_block.
        for (Surface* s = ss.batch_chains[ti]; s && total < WORLD_BATCH_SURFACES; s = s->texturechain, ++total)
            ++ss.block_count[HasLightmap(s) ? s->lightmaptexturenum + 1 : 0];
        int start = 0;
        for (int b = 0; b <= MAX_LIGHTMAP_BLOCKS; ++b) {
            ss.block_start[b] = start;
            start += ss.block_count[b];
        }
        int placed = 0;
        // Bounded by the number counted, so this pass sees the same surfaces as the first and no
        // run spills into the next.
        for (Surface* s = ss.batch_chains[ti]; s && placed < total; s = s->texturechain, ++placed)
            ss.by_block[ss.block_start[HasLightmap(s) ? s->lightmaptexturenum + 1 : 0]++] = s;
        int i = 0;
        while (i < total) {
            // The surface at i always matches its own key, so the inner loop consumes at least one
            // surface and the outer loop ends.
            const int key = HasLightmap(ss.by_block[i]) ? ss.by_block[i]->lightmaptexturenum + 1 : 0;
            for (; i < total; ++i) {
                const Surface* s = ss.by_block[i];
                if ((HasLightmap(s) ? s->lightmaptexturenum + 1 : 0) != key) break;
                // A refusal means the batch is full. Drawing the queue also clears it, and the
                // refused polygon is then queued again so that it is not lost.
                if (!R_BatchPolygon(s->polys->verts, s->polys->numverts, 1)) {
                    DrawQueued(t, key - 1);
                    R_BatchPolygon(s->polys->verts, s->polys->numverts, 1);
                }
            }
            // Draws what remains of the run before the key changes, because one batch can have
            // only one lightmap bound.
            DrawQueued(t, key - 1);
        }
        ss.batch_chains[ti] = nullptr;
    }
    // An empty table lets GatherLitSurface start again at slot 0 after a flush in the middle of
    // the walk.
    ss.batch_texture_count = 0;
}

// Gathers a lit surface for the batches, or draws it at once when it must be.
void GatherLitSurface(Surface* s) {
    if (!s->polys) return;
    Texture* t = R_TextureAnimation(s->texinfo->texture);
    if (!t) return;
    if (!ss.batching || !Batchable(s, t)) {
        DrawLitSurface(s);
        return;
    }
    // The search compares the animated frame, not the base texture, so surfaces currently showing
    // the same frame share one entry.
    int ti = 0;
    while (ti < ss.batch_texture_count && ss.batch_textures[ti] != t) ++ti;
    if (ti == ss.batch_texture_count) {
        // The 1,025th distinct texture draws everything gathered so far and then takes slot 0.
        if (ti == WORLD_BATCH_TEXTURES) {
            FlushWorldBatches();
            ti = 0;
        }
        ss.batch_textures[ti] = t;
        ss.batch_chains[ti] = nullptr;
        ss.batch_texture_count = ti + 1;
    }
    s->texturechain = ss.batch_chains[ti];
    ss.batch_chains[ti] = s;
}

// ---- the world walk ----

void WalkNode(NodeBase* node) {
    // A stale stamp means no visible leaf lies below this node, so the whole subtree is dropped at
    // once.
    if (node->contents == CONTENTS_SOLID || node->visframe != r_frame.visframecount) return;
    if (R_BoxOutsideFrustum(node->mins, node->maxs)) return;
    // Negative contents mark a leaf; only after this test are the casts to Leaf, and further down
    // to Node, valid. Leaves draw nothing: they stamp surfaces, which are drawn by the nodes that
    // own them.
    if (node->contents < 0) {
        Leaf* leaf = static_cast<Leaf*>(node);
        for (int i = 0; i < leaf->nummarksurfaces; i++) leaf->firstmarksurface[i]->visframe = r_frame.framecount;
        if (leaf->efrags) {
            // R_StoreEfrags gets the address of a local copy, so moving the pointer along the list
            // cannot change the leaf's own head.
            EntityFragment* chain = static_cast<EntityFragment*>(leaf->efrags);
            R_StoreEfrags(&chain, r_frame.framecount);
        }
        return;
    }
    Node* n = static_cast<Node*>(node);
    const float dot = PlaneDistance(n->plane, ss.modelorg);
    const int side = dot >= 0 ? 0 : 1;
    // The near side goes first, both for front-to-back order and because its leaves stamp the
    // surfaces that the loop below tests against framecount.
    WalkNode(n->children[side]);

    const bool outlines = r_frame.outlines_only || gl_wireonly.value != 0;
    const bool mirrors = r_mirroralpha.value < 1 && !r_frame.mirror_view;
    const bool showpolys = gl_showpolys.value != 0;
    Surface* surf = R_WorldModel()->surfaces + n->firstsurface;
    for (int i = 0; i < n->numsurfaces; i++, surf++) {
        if (surf->visframe != r_frame.framecount) continue;
        const bool back = (surf->flags & SURF_PLANEBACK) != 0;
        // Skips surfaces facing away: with dot 5, one flagged SURF_PLANEBACK has back true against
        // false and is dropped. Underwater surfaces are exempt and are drawn from both sides.
        if (back != (dot < 0) && !(surf->flags & SURF_UNDERWATER)) continue;
        if (outlines) {
            DrawOutline(surf);
            continue;
        }
        if (surf->flags & SURF_DRAWSKY) {
            surf->texturechain = ss.sky_chain;
            ss.sky_chain = surf;
        } else if (surf->flags & SURF_DRAWTURB) {
            surf->texturechain = ss.water_chain;
            ss.water_chain = surf;
        } else if ((surf->flags & SURF_MIRROR) && mirrors) {
            // Mirror surfaces wait in their own chain and skip the outline and lightmap update.
            // While a mirror view is drawn, or with r_mirroralpha at 1 or more, they go through
            // the lit path instead.
            r_frame.mirror_seen = true;
            surf->texturechain = r_frame.mirror_chain;
            r_frame.mirror_chain = surf;
            continue;
        } else {
            GatherLitSurface(surf);
        }
        if (showpolys) DrawOutline(surf);
        // Gathered surfaces are drawn later, so their lightmaps are updated before the batch uses
        // them. A flush forced by a full texture table keeps this order, as it happens before the
        // current surface is linked.
        R_UpdateSurfaceLightmap(surf);
    }

    // The far child comes last, after the near side and this node's own surfaces.
    NodeBase* other = n->children[!side];
    if (dot > 0.01f)
        other = n->children[1];
    else if (dot < -0.01f)
        other = n->children[0];
    WalkNode(other);
}

// A loaded skybox takes precedence and ignores r_dosky, which governs only the fallback of drawing
// the sky surfaces themselves. The chain is dropped even if nothing was drawn.
void DrawSkyChain() {
    if (!ss.sky_chain) return;
    if (r_surface_hooks.skybox_loaded && r_surface_hooks.skybox_loaded()) {
        if (r_surface_hooks.draw_skybox) r_surface_hooks.draw_skybox();
    } else if (r_dosky.value != 0 && r_surface_hooks.draw_sky_surfaces) {
        r_surface_hooks.draw_sky_surfaces(ss.sky_chain);
    }
    ss.sky_chain = nullptr;
}

// ---- turbulent surfaces ----

constexpr float TURB_SCALE = 40.74365894697049f;  // 256 / (2 pi)

// Yields 0 to 32767, so the thresholds below read as fractions of 32768: under 4096 is one chance
// in eight, under 128 one in 256.
int Rand() { return COM_Random() & 32767; }

// Shifts each axis by a whole number from -range to range - 1: a range of 16 gives -16 to 15. The
// range must be above zero, as it feeds the modulus.
void Jitter(vec3_t point, int range) {
    for (int i = 0; i < 3; i++) point[i] += static_cast<float>(Rand() % (2 * range) - range);
}

void TextureEmitterEffect(char letter, const vec3_t at) {
    const SurfaceHooks& h = r_surface_hooks;
    vec3_t point;
    Vec_Copy(at, point);
    if (letter == 'd') {
        // Lets roughly one call in 260 through, which then acts as 'r': a much sparser version of
        // the same effect.
        if (Rand() % 32000 >= 63) return;
        letter = 'r';
    }
    switch (letter) {
    case 'r':
        Jitter(point, 16);
        if (h.rain_drop) h.rain_drop(point);
        break;
    case 'l':
        if (h.white_smoke) h.white_smoke(point, 0);
        break;
    case 'p': {
        Jitter(point, 32);
        static const int color[3] = {55, 55, 255};
        vec3_t velocity = {static_cast<float>(Rand() % 16 - 8), static_cast<float>(Rand() % 16 - 8),
                           static_cast<float>(Rand() % 16 - 8)};
        if (h.coloured_spray) h.coloured_spray(point, 1, color, velocity, 16, static_cast<float>(Rand() % 8));
        break;
    }
    case 's':
        Jitter(point, 16);
        if (h.snow_flake) h.snow_flake(point);
        break;
    default:
        break;
    }
}

// The server's automatic surface effects (they travel to players as server settings).
SharedSetting auto_lava_setting = {"r_autolava", nullptr};
SharedSetting auto_tele_setting = {"r_autotele", nullptr};
SharedSetting auto_fog_setting = {"r_autofogwater", nullptr};

// Draws the warped polygons and rolls for effects in the same vertex loop, so effect rates grow
// with vertex count and frame rate. The name's first three characters choose the kind of surface,
// the fourth the emitter effect; surfaces that are not drawn still run the loop for their effects.
void DrawTurbulentSurface(const Surface* s) {
    const Texture* t = s->texinfo->texture;
    const SurfaceHooks& h = r_surface_hooks;
    const char* name = t->name;
    const bool teleporter = !Str_CompareN(name, "*te", 3);
    const bool lava = !Str_CompareN(name, "*la", 3);
    const bool emitter = !Str_CompareN(name, "*lu", 3);
    const char letter = name[3];
    const bool waterfx = t->waterfx || t->no_draw;
    const bool drawn = !emitter && !t->no_draw;
    const bool tinted =
        (t->waterfx || t->lava_fx || t->tele_fx || t->no_draw) && name[8] >= '0' && name[8] <= '9';
    const float rt = static_cast<float>(host_realtime);
    const float autolava = R_Setting(&auto_lava_setting), autotele = R_Setting(&auto_tele_setting),
                autofog = R_Setting(&auto_fog_setting);
    const float wave = r_wave.value, zwater = mod_zwater.value;

    for (const GlPoly* p = s->polys; p; p = p->next) {
        if (drawn) rgl.Begin(GL_POLYGON);
        vec3_t point = {0, 0, 0};
        for (int i = 0; i < p->numverts; i++) {
            const float* v = p->verts[i];
            const float os = v[3], ot = v[4];
            // Each coordinate is shifted by a sine of the other one and the time. TURB_SCALE maps
            // 2 pi to 256 table entries and the mask wraps the index, negative values included, so
            // the pattern repeats about every 6.28 seconds.
            float st = os + turb_sine_table[static_cast<int>((ot * 0.125f + rt) * TURB_SCALE) & 255];
            float tt = ot + turb_sine_table[static_cast<int>((os * 0.125f + rt) * TURB_SCALE) & 255];
            st *= 0.015f;
            tt *= 0.015f;
            // Picks a cheap random spot for effects: it starts on a vertex, then each axis has an
            // even chance of moving halfway to the next one, so it stays within the bounds of the
            // vertices visited.
            if (i < 2) {
                Vec_Copy(v, point);
            } else {
                for (int k = 0; k < 3; k++)
                    if (Rand() & 1) point[k] = (point[k] + v[k]) * 0.5f;
            }
            if (emitter && Rand() < 66) TextureEmitterEffect(letter, point);
            if (lava) {
                if ((autolava != 0 || t->lava_fx) && Rand() < 4096) {
                    if (autolava == 2 && Rand() < 1024) {
                        if (tinted && h.water_fog_tinted)
                            h.water_fog_tinted(point, t->color, static_cast<int>(autolava));
                        else if (!tinted && h.lava_smoke)
                            h.lava_smoke(point);
                    }
                    // Limits the random value given to the hook: 0 to 7 for a texture with
                    // lava_fx, 0 or 1 when r_autolava is 1, 0 or 2 when it is 2.
                    const int mask = t->lava_fx ? 7 : static_cast<int>(autolava);
                    if (h.lava_spark) h.lava_spark(point, (Rand() + 1) & mask);
                }
            } else if (teleporter) {
                if ((autotele != 0 || t->tele_fx) && Rand() < 512) {
                    if (autotele == 1) {
                        if (h.teleport_flare) h.teleport_flare(point);
                    } else if (h.teleport_focus) {
                        h.teleport_focus(point);
                    }
                }
            } else if ((autofog != 0 || waterfx) && Rand() < 128) {
                if (tinted) {
                    if (h.water_fog_tinted) h.water_fog_tinted(point, t->color, static_cast<int>(autofog));
                } else if (h.water_fog) {
                    h.water_fog(point);
                }
            }
            // Placed after the effects, so hidden and emitter surfaces still spawn them but send
            // no vertices outside Begin and End.
            if (!drawn) continue;
            float z = v[2];
            if (wave != 0)
                z += wave * std::sin(v[0] * 0.02f + rt) * std::sin(v[1] * 0.02f + rt) * std::sin(v[2] * 0.02f + rt);
            if (zwater != 0) z += zwater;
            rgl.TexCoord2f(st, tt);
            rgl.Vertex3f(v[0], v[1], z);
        }
        if (drawn) rgl.End();
    }
}

}  // namespace

// ============================================================================
// Visibility and the frustum
// ============================================================================

void R_MarkVisibleLeaves() {
    Model* world = R_WorldModel();
    if (!world || !world->leafs) return;
    const bool novis = r_novis.value != 0;
    // The stamps stay valid while the view leaf is unchanged. Once a mirror has been seen they are
    // also kept, whatever leaf the view is in.
    if ((r_frame.oldviewleaf == r_frame.viewleaf && !novis) || r_frame.mirror_seen) return;
    if (!r_frame.viewleaf) return;
    // Advancing the counter outdates every earlier stamp, so nothing has to be cleared.
    r_frame.visframecount++;
    r_frame.oldviewleaf = r_frame.viewleaf;
    const uint8_t* vis;
    if (novis) {
        if (!ss.novis_filled) {
            std::memset(ss.novis, 0xff, sizeof ss.novis);
            ss.novis_filled = true;
        }
        vis = ss.novis;
    } else {
        vis = Mod_LeafVisibility(r_frame.viewleaf, world);
    }
    for (int i = 0; i < world->numleafs; i++) {
        // Bit i describes leaf i + 1, since leaf 0 has no bit: i = 10 reads bit 2 of byte 1 and
        // stands for leafs[11].
        if (!(vis[i >> 3] & (1 << (i & 7)))) continue;
        NodeBase* node = &world->leafs[i + 1];
        do {
            // An ancestor already stamped in this pass has all its own ancestors stamped too, so
            // the climb can stop.
            if (node->visframe == r_frame.visframecount) break;
            node->visframe = r_frame.visframecount;
            node = node->parent;
        } while (node);
    }
}

// True only if the box lies wholly behind one single plane. A box outside near a corner of the
// frustum may still pass, which costs some drawing but never hides anything visible.
bool R_BoxOutsideFrustum(const vec3_t mins, const vec3_t maxs) {
    for (const Plane& p : r_frame.frustum)
        if (BoxOnPlaneSide(mins, maxs, &p) == 2) return true;
    return false;
}

// ============================================================================
// Texture animation
// ============================================================================

Texture* R_TextureAnimation(Texture* base) {
    const RenderEntity* e = r_frame.currententity;
    if (e && e->frame && base->alternate_anims) base = base->alternate_anims;
    if (!base->anim_total) return base;
    // Ten ticks a second, wrapped to the cycle: at 1.5 seconds with anim_total 4, 15 % 4 gives 3,
    // and the loop finds the frame whose range from anim_min up to, but not including, anim_max
    // holds 3.
    long long r = static_cast<long long>(R_ClientTime() * 10) % base->anim_total;
    if (r < 0) r += base->anim_total;
    Texture* t = base;
    int count = 0;
    // The loader links whole cycles; a broken one draws the first frame rather than
    // ending the program.
    while (t->anim_min > r || t->anim_max <= r) {
        t = t->anim_next;
        if (!t || ++count > 100) return base;
    }
    return t;
}

// ============================================================================
// The world
// ============================================================================

void R_DrawWorldModel() {
    Model* world = R_WorldModel();
    if (!world || !world->nodes || !R_HasContext()) return;
    std::memset(&r_worldentity, 0, sizeof r_worldentity);
    r_worldentity.model = world;
    r_worldentity.alpha = 1;
    r_worldentity.scale = 1;
    r_frame.currententity = &r_worldentity;
    Vec_Copy(r_frame.origin, ss.modelorg);
    ss.sky_chain = nullptr;
    ss.water_chain = nullptr;
    // A mirror view is drawn with its own walk, which must not discard the mirror surfaces already
    // collected.
    if (!r_frame.mirror_view) r_frame.mirror_chain = nullptr;
    int head = world->hulls[0].firstclipnode;
    if (head < 0 || head >= world->numnodes) head = 0;
    rgl.Color4f(1, 1, 1, 1);
    // Outlines over the surfaces need them drawn first: with gl_showpolys the walk
    // draws each at once, as it does without vertex arrays.
    ss.batching = (gl_mtexable ? R_BatchMultitexture() : R_BatchAvailable()) && gl_showpolys.value == 0;
    for (int ti = 0; ti < ss.batch_texture_count; ++ti) ss.batch_chains[ti] = nullptr;  // left by an abandoned frame
    ss.batch_texture_count = 0;
    R_BatchClear();
    WalkNode(&world->nodes[head]);
    // Has to come before the outline walk and the sky, so that the gathered surfaces are already
    // in the frame buffer.
    FlushWorldBatches();
    ss.batching = false;
    if (gl_wireframe.value != 0) {
        // Without the depth test the outlines show through nearer walls.
        rgl.Disable(GL_DEPTH_TEST);
        // The flag also protects the chains: a second walk through the normal branches would link
        // surfaces already chained and turn the sky or water list into a loop.
        r_frame.outlines_only = true;
        WalkNode(&world->nodes[head]);
        r_frame.outlines_only = false;
        rgl.Enable(GL_DEPTH_TEST);
    }
    DrawSkyChain();
}

void R_DrawBrushEntity(RenderEntity* e) {
    Model* m = e ? e->model : nullptr;
    if (!m || m->type != MOD_BRUSH || !m->surfaces || !R_HasContext()) return;
    const bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        // The model's own bounds hold only while it is unrotated; a turned one is tested with a
        // cube of its radius, which covers any orientation.
        mins[i] = rotated ? e->origin[i] - m->radius : e->origin[i] + m->mins[i];
        maxs[i] = rotated ? e->origin[i] + m->radius : e->origin[i] + m->maxs[i];
    }
    if (R_BoxOutsideFrustum(mins, maxs)) return;
    r_frame.currententity = e;
    Vec_Sub(r_frame.origin, e->origin, ss.modelorg);
    if (rotated) {
        vec3_t temp, forward, right, up;
        Vec_Copy(ss.modelorg, temp);
        Angles_ToVectors(e->angles, forward, right, up);
        // Turns the eye into the model's axes so its planes can be tested as stored. The second
        // component is negated because the model's y axis points left, against right. With a yaw
        // of 90 and the eye 100 units along world y, the result is 100 along the model's x.
        ss.modelorg[0] = Vec_Dot(temp, forward);
        ss.modelorg[1] = -Vec_Dot(temp, right);
        ss.modelorg[2] = Vec_Dot(temp, up);
    }
    if (m->firstmodelsurface != 0) R_MarkSubmodelLights(m);

    rgl.PushMatrix();
    rgl.Translatef(e->origin[0], e->origin[1], e->origin[2]);
    rgl.Rotatef(e->angles[1], 0, 0, 1);
    rgl.Rotatef(e->angles[0], 0, 1, 0);
    rgl.Rotatef(e->angles[2], 1, 0, 0);

    const bool outlines = r_frame.outlines_only || gl_wireonly.value != 0;
    const bool showpolys = gl_showpolys.value != 0;
    const int first = m->firstmodelsurface, count = m->nummodelsurfaces;
    // Written as a subtraction so that first + count cannot overflow. The early return has to pop
    // the matrix pushed above.
    if (first < 0 || count < 0 || first > m->numsurfaces - count) {
        rgl.PopMatrix();
        return;
    }
    Surface* surf = m->surfaces + first;
    for (int i = 0; i < count; i++, surf++) {
        const float dot = PlaneDistance(surf->plane, ss.modelorg);
        const bool back = (surf->flags & SURF_PLANEBACK) != 0;
        // Only surfaces facing the eye by more than 0.01 are drawn, so edge-on ones are skipped;
        // unlike the world walk, underwater surfaces get no exemption.
        if (!((back && dot < -0.01f) || (!back && dot > 0.01f))) continue;
        if (outlines) {
            DrawOutline(surf);
            continue;
        }
        // Comes before the draw because entity surfaces are drawn at once, not gathered.
        R_UpdateSurfaceLightmap(surf);
        const Texture* t = surf->texinfo->texture;
        // Textures with has_alpha take this path even on an opaque entity, with alpha 1, so that
        // the alpha test can apply to them.
        if (e->alpha < 1 || (t && t->has_alpha))
            DrawTranslucentSurface(surf, e->alpha < 1 ? e->alpha : 1);
        else
            DrawLitSurface(surf);
        if (showpolys) DrawOutline(surf);
    }
    rgl.PopMatrix();
}

void R_DrawLiquidSurfaces() {
    if (!R_HasContext()) {
        ss.water_chain = nullptr;
        return;
    }
    // Chained surfaces hold world coordinates, so the world matrix is loaded afresh rather than
    // trusting what earlier drawing left.
    rgl.LoadMatrixf(r_frame.world_matrix);
    const float alpha = r_wateralpha.value;
    if (alpha < 1) {
        rgl.Color4f(1, 1, 1, alpha);
        // Under REPLACE the current colour would be ignored and r_wateralpha would have no effect.
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    for (Surface* s = ss.water_chain; s; s = s->texturechain) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(s->texinfo->texture->gl_texturenum));
        DrawTurbulentSurface(s);
    }
    ss.water_chain = nullptr;
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    rgl.Color4f(1, 1, 1, 1);
}
