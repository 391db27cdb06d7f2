// Texture scripts: "scripts/textures.txt" gives named textures a replacement image,
// scrolling, waving coordinates or vertices, an animated image sequence, an
// environment-map pass, alpha for 2D pictures and further stages drawn on top. Owns
// the script table, the lookup the level start and 2D pictures use, the scripted
// world surface and the 2D coordinates; and the images the surface passes draw with
// (caustics, detail, the environment map).
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int SCRIPT_NAME = 56;       // bytes of a script, image or stage name
constexpr int MAX_ANIM_FRAMES = 20;   // frame names kept of an "anim" line
constexpr int MAX_STAGE_DEPTH = 8;    // stages followed from one script
constexpr int CAUSTIC_FRAMES = 32;

struct TextureScript {
    char name[SCRIPT_NAME];     // texture the script applies to (any case)
    char mapname[SCRIPT_NAME];  // replacement image; "" = the script's name
    int texture;                // texture number of the map image
    float texscale;             // 2D coordinate scale
    bool hasmap, turb, scroll, turbvert, anim;
    float turbvalue[2];         // frequency factor and divisor of the coordinate wave
    float turbvert_amount;      // amplitude of the vertex wave, units
    float scrollvalue[2];       // s and t per second of real time
    float alpha;
    int blendfunc;              // non-zero: 2D drawing uses the alpha
    int envmap;                 // non-zero: the environment pass follows
    float animtime;             // seconds of host time per frame
    int animcount;              // frames kept (at most MAX_ANIM_FRAMES)
    char animnames[MAX_ANIM_FRAMES][SCRIPT_NAME];
    int animtextures[MAX_ANIM_FRAMES];
    int current_frame;
    double last_frame_time;     // host time of the last frame step
    int nextstage;              // script number, 0 = none
    char stagename[SCRIPT_NAME];
};

struct ScriptState {
    TextureScript scripts[MAX_TEXTURE_SCRIPTS];  // record 0 stays empty: script 0 is none
    int count;                                    // records read, record 0 included
    int shiny_texture;                            // "textures/shiny", 0 = not loaded
    bool in_chain[MAX_TEXTURE_SCRIPTS];           // scripts of the stage chain being looked up
};
ScriptState rscript;

bool IsWord(const char* a, const char* b) { return !Str_CompareNoCase(a, b); }

// The next word of the file, or null at its end.
const char* NextWord(const char** text) {
    if (!*text) return nullptr;
    *text = COM_ParseToken(*text);
    return *text ? parse_token : nullptr;
}

float NextNumber(const char** text) {
    const char* w = NextWord(text);
    return w ? static_cast<float>(Str_ToNumber(w)) : 0;
}

void CopyName(char* out, const char* in) { Str_CopyBounded(out, in, SCRIPT_NAME); }

// The images of a script found by a lookup, and its stages (`depth` of them above).
// A stage leading back into the chain being looked up, or past MAX_STAGE_DEPTH, ends
// the chain there, so every chain ends.
int FindScript(const char* name, int depth) {
    if (!name || !name[0]) return 0;
    for (int i = 1; i < MAX_TEXTURE_SCRIPTS; i++) {
        TextureScript& r = rscript.scripts[i];
        if (!r.name[0] || Str_CompareNoCase(r.name, name)) continue;
        if (rscript.in_chain[i]) return 0;
        rscript.in_chain[i] = true;
        r.nextstage = depth < MAX_STAGE_DEPTH && r.stagename[0] ? FindScript(r.stagename, depth + 1) : 0;
        rscript.in_chain[i] = false;
        if (!r.mapname[0]) CopyName(r.mapname, r.name);
        for (int k = 0; k < r.animcount; k++) r.animtextures[k] = GL_LoadImageTexture(r.animnames[k], false, true);
        r.texture = GL_LoadImageTexture(r.mapname, false, false);
        return i;
    }
    return 0;
}

inline bool HasLightmap(const Surface* s) {
    return s->lightmaptexturenum >= 0 && s->lightmaptexturenum < MAX_LIGHTMAP_BLOCKS;
}

// The environment map: the eye-space direction of each vertex picks the texel.
void EnvironmentPass(const Surface* s) {
    const float* m = r_frame.world_matrix;
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(rscript.shiny_texture));
    rgl.BlendFunc(GL_ZERO, GL_SRC_COLOR);
    for (const GlPoly* p = s->polys; p; p = p->next) {
        rgl.Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            const float* v = p->verts[i];
            vec3_t eye;
            for (int k = 0; k < 3; k++) eye[k] = m[k] * v[0] + m[4 + k] * v[1] + m[8 + k] * v[2] + m[12 + k];
            float length = std::sqrt(Vec_Dot(eye, eye));
            if (length > 0) Vec_Scale(eye, 1 / length, eye);
            rgl.TexCoord2f(eye[0], eye[1]);
            rgl.Vertex3fv(v);
        }
        rgl.End();
    }
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    rgl.Color4f(1, 1, 1, 1);
}

void DrawStage(const Surface* s, const Texture* base, TextureScript& r) {
    const int texnum = r.hasmap ? (r.anim ? R_ScriptAnimFrame(static_cast<int>(&r - rscript.scripts)) : r.texture)
                                : base->gl_texturenum;
    const bool envmap = gl_envmap.value != 0;
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
    if (envmap) rgl.DepthMask(GL_FALSE);
    const bool lightmap = HasLightmap(s);
    if (lightmap) {
        gl_select_texture(gl_texture1);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        rgl.Enable(GL_TEXTURE_2D);
        R_BindLightmap(s->lightmaptexturenum);
    }
    const float rt = static_cast<float>(host_realtime);
    const float scroll_s = r.scroll ? r.scrollvalue[0] * rt : 0;
    const float scroll_t = r.scroll ? r.scrollvalue[1] * rt : 0;
    // A divisor of 0 would throw the coordinates to infinity: such a wave is off.
    const bool turb = r.turb && r.turbvalue[1] != 0;
    const GlPoly* p = s->polys;
    rgl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        const float* v = p->verts[i];
        float st = v[3], tt = v[4];
        if (turb) {
            const float f = r.turbvalue[0] * 0.05f, d = r.turbvalue[1];
            st = v[3] + std::sin((v[3] * 0.1f + rt) * f) * std::sin(v[4] * 0.1f + rt) / d;
            tt = v[4] + std::sin((v[4] * 0.1f + rt) * f) * std::sin(v[3] * 0.1f + rt) / d;
        }
        float x = v[0], y = v[1];
        if (r.turbvert) {
            x = v[0] + std::sin(v[1] * 0.1f + rt) * std::sin(v[2] * 0.1f + rt) * r.turbvert_amount;
            y = v[1] + std::sin(v[0] * 0.1f + rt) * std::sin(v[2] * 0.1f + rt) * r.turbvert_amount;
        }
        if (lightmap) {
            gl_mtexcoord2f(gl_texture0, st + scroll_s, tt + scroll_t);
            gl_mtexcoord2f(gl_texture1, v[5], v[6]);
        } else {
            rgl.TexCoord2f(st + scroll_s, tt + scroll_t);
        }
        rgl.Vertex3f(x, y, v[2]);
    }
    rgl.End();
    if (lightmap) {
        rgl.Disable(GL_TEXTURE_2D);
        rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        gl_select_texture(gl_texture0);
    }
    if (envmap) {
        rgl.DepthMask(GL_TRUE);
        if (r.envmap) EnvironmentPass(s);
    }
}

void DrawScriptedSurface(Surface* s, Texture* base) {
    if (!s->polys) return;
    int sc = base->script;
    for (int depth = 0; sc > 0 && sc < MAX_TEXTURE_SCRIPTS && depth <= MAX_STAGE_DEPTH; depth++) {
        TextureScript& r = rscript.scripts[sc];
        DrawStage(s, base, r);
        sc = r.nextstage;
    }
}

}  // namespace

// ============================================================================
// Reading
// ============================================================================

int R_ParseTextureScripts(const char* text) {
    std::memset(rscript.scripts, 0, sizeof rscript.scripts);
    int current = 1;
    bool in_block = false;
    bool full = false;
    const char* pos = text;
    while (const char* w = NextWord(&pos)) {
        if (current >= MAX_TEXTURE_SCRIPTS) {
            full = true;
            break;
        }
        TextureScript& r = rscript.scripts[current];
        if (!in_block) {
            if (!Str_Compare(w, "{")) {
                in_block = true;
                r.alpha = r.texscale = r.animtime = 1;
            } else {
                CopyName(r.name, w);
            }
            continue;
        }
        if (!Str_Compare(w, "}")) {
            in_block = false;
            current++;
        } else if (IsWord(w, "turb")) {
            r.turbvalue[0] = NextNumber(&pos);
            r.turbvalue[1] = NextNumber(&pos);
            r.turb = true;
        } else if (IsWord(w, "turbvert")) {
            r.turbvert_amount = NextNumber(&pos);
            for (int k = 0; k < 3; k++) NextNumber(&pos);
            r.turbvert = true;
        } else if (IsWord(w, "scroll")) {
            r.scrollvalue[0] = NextNumber(&pos);
            r.scrollvalue[1] = NextNumber(&pos);
            r.scroll = true;
        } else if (IsWord(w, "stage")) {
            if (const char* n = NextWord(&pos)) CopyName(r.stagename, n);
        } else if (IsWord(w, "map")) {
            if (const char* n = NextWord(&pos)) CopyName(r.mapname, n);
            r.hasmap = true;
        } else if (IsWord(w, "anim")) {
            float given = NextNumber(&pos);
            // The names that follow are read (and past 20 dropped) until the file ends.
            int count = given > 0 ? (given < 2e9f ? static_cast<int>(given) : 2000000000) : 0;
            r.animcount = 0;
            for (int k = 0; k < count; k++) {
                const char* n = NextWord(&pos);
                if (!n) break;
                if (r.animcount < MAX_ANIM_FRAMES) CopyName(r.animnames[r.animcount++], n);
            }
            r.anim = true;
        } else if (IsWord(w, "set")) {
            char key[32];
            const char* k = NextWord(&pos);
            Str_CopyBounded(key, k ? k : "", sizeof key);
            float value = NextNumber(&pos);
            if (IsWord(key, "alpha"))
                r.alpha = value;
            else if (IsWord(key, "blendfunc"))
                r.blendfunc = static_cast<int>(value);
            else if (IsWord(key, "texscale"))
                r.texscale = value;
            else if (IsWord(key, "envmap"))
                r.envmap = static_cast<int>(value);
            else if (IsWord(key, "animtime"))
                r.animtime = value;
        }
        // Any other word inside a block is skipped.
    }
    if (full) Con_Print("R_LoadTextureScripts: more than %i scripts; the rest are ignored\n", MAX_TEXTURE_SCRIPTS - 1);
    if (in_block && current < MAX_TEXTURE_SCRIPTS)
        Con_Print("R_LoadTextureScripts: the block of %s is not closed\n", rscript.scripts[current].name);
    // An animation needs frames and a positive frame time (a zero one would never end).
    for (TextureScript& r : rscript.scripts) {
        if (r.anim && (r.animcount < 1 || !(r.animtime > 0))) r.anim = false;
    }
    rscript.count = current + (in_block ? 1 : 0);
    if (rscript.count > MAX_TEXTURE_SCRIPTS) rscript.count = MAX_TEXTURE_SCRIPTS;
    return rscript.count - 1;
}

void R_LoadTextureScripts() {
    int mark = Hunk_GetLowMark();
    uint8_t* data = FS_LoadToHunk("scripts/textures.txt");
    if (!data) {
        Con_Print(" &f9000 *Failed to load Rscript &r\n");
        std::memset(rscript.scripts, 0, sizeof rscript.scripts);
        rscript.count = 0;
        return;
    }
    Con_Print(" *Loaded Rscript\n");
    int length = fs_filesize;
    char* text = static_cast<char*>(Hunk_AllocName(length + 1, "rscript"));
    Mem_Copy(text, data, length);
    text[length] = 0;
    R_ParseTextureScripts(text);
    Hunk_FreeToLowMark(mark);
}

void R_ScriptStart() {
    r_surface_hooks.draw_scripted_surface = DrawScriptedSurface;
    rscript.shiny_texture = GL_LoadImageTexture("textures/shiny", false, true);
    for (int i = 0; i < CAUSTIC_FRAMES; i++)
        r_caustic_textures[i] = GL_LoadImageTexture(Str_Format("textures/caustics/caust%i", i), false, true);
    r_detail_texture = GL_LoadImageTexture("textures/detail", false, true);
}

// ============================================================================
// Lookups and state
// ============================================================================

int R_FindTextureScript(const char* name) { return FindScript(name, 0); }

void R_ScriptLevelStart() {
    for (int i = 0; i < MAX_MOD_KNOWN; i++) {
        Model* m = Mod_KnownAt(i);
        if (!m) break;
        if (m->needs_load || m->type != MOD_BRUSH || m->name[0] == '*' || !m->textures) continue;
        for (int k = 0; k < m->numtextures; k++) {
            if (Texture* t = m->textures[k]) t->script = R_FindTextureScript(t->name);
        }
    }
}

int R_ScriptAnimFrame(int script) {
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return 0;
    TextureScript& r = rscript.scripts[script];
    if (!r.anim || r.animcount < 1) return r.texture;
    if (host_clock < r.last_frame_time) r.last_frame_time = 0;
    const double d = host_clock - r.last_frame_time;
    if (d >= r.animtime) {
        const double steps = std::floor(d / r.animtime);
        r.current_frame = static_cast<int>(std::fmod(r.current_frame + steps, static_cast<double>(r.animcount)));
        // The clock moves on by the whole steps taken, so a long pause does not
        // leave frames to catch up one by one.
        r.last_frame_time += steps * r.animtime;
    }
    if (r.current_frame < 0 || r.current_frame >= r.animcount) r.current_frame = 0;
    return r.animtextures[r.current_frame];
}

TextureScriptInfo R_TextureScriptInfo(int script) {
    TextureScriptInfo info = {};
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return info;
    const TextureScript& r = rscript.scripts[script];
    info.name = r.name;
    info.mapname = r.mapname;
    info.texture = r.texture;
    info.hasmap = r.hasmap;
    info.turb = r.turb;
    info.scroll = r.scroll;
    info.turbvert = r.turbvert;
    info.anim = r.anim;
    info.animcount = r.animcount;
    info.alpha = r.alpha;
    info.texscale = r.texscale;
    info.animtime = r.animtime;
    info.blendfunc = r.blendfunc;
    info.envmap = r.envmap;
    info.nextstage = r.nextstage;
    info.current_frame = r.current_frame;
    return info;
}

// ============================================================================
// 2D pictures
// ============================================================================

namespace {

float ScriptCoord(float c, int script, int axis) {
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return c;
    const TextureScript& r = rscript.scripts[script];
    const float rt = static_cast<float>(host_realtime);
    const float offset = r.scroll ? r.scrollvalue[axis] * rt : 0;
    if (r.turb && r.turbvalue[1] != 0) {
        const float k = c * 0.1f;
        c += std::sin(k + rt) * std::sin((rt + k) * r.turbvalue[0] * 0.05f) / r.turbvalue[1];
    }
    return (c + offset) * r.texscale;
}

}  // namespace

float R_ScriptCoordS(float s, int script) { return ScriptCoord(s, script, 0); }
float R_ScriptCoordT(float t, int script) { return ScriptCoord(t, script, 1); }

int R_ScriptStageTexture(int script, int own_texnum) {
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return own_texnum;
    const TextureScript& r = rscript.scripts[script];
    if (!r.hasmap) return own_texnum;
    return r.anim ? R_ScriptAnimFrame(script) : r.texture;
}

float R_ScriptPictureAlpha(int script) {
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return 1;
    const TextureScript& r = rscript.scripts[script];
    return r.blendfunc ? r.alpha : 1;
}

int R_ScriptNextStage(int script) {
    if (script <= 0 || script >= MAX_TEXTURE_SCRIPTS) return 0;
    return rscript.scripts[script].nextstage;
}
