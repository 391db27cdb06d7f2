// 2D drawing: the character sets with the colour markup, pictures from the graphics
// WAD and from picture files (the cached-picture table), translucent and
// colour-translated pictures, fills, the tiled and darkened backgrounds, the console
// background, the disk icon and the scripted crosshair. Quads are queued in one
// vertex array and sent a batch per texture run.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

namespace {

// Each quad takes four vertices, so the queue array holds 32,768 of them. Quad sends the batch by
// itself when the next quad would not fit.
constexpr int DRAW_MAX_QUADS = 8192;           // quads queued before a batch is sent
constexpr int MAX_WAD_PICTURES = 256;         // distinct WAD lumps drawn as pictures
// The size counts the terminating zero, so the longest name Draw_CachePic accepts has 255
// characters.
constexpr int CACHE_NAME = 256;                // bytes of a cached picture's name
constexpr int FAILED_NAMES = 32;               // recent picture names that could not load
constexpr int CHARSET_SIDE = 128;              // the font texture: 16 x 16 cells of 8 x 8
constexpr int CHARSET_BYTES = CHARSET_SIDE * CHARSET_SIDE;
constexpr int CROSSHAIR_SIDE = 32;             // the built-in crosshair
constexpr int TRANSLATED_SIDE = 64;            // the player-setup picture's upload
constexpr int TILE_SIDE = 64;                  // the tiled background's repeat
constexpr int PICTURE_MAX_SIDE = IMAGE_MAX_SIDE;
// The compiler fills this in when it compiles this source file, so the stamp moves only when this
// file is rebuilt. Draw_ConsoleBack shows it.
constexpr const char* BUILD_STAMP = __TIME__ " " __DATE__;

using ClientStateFn = void (*)(unsigned array);
using PointerFn = void (*)(int size, unsigned type, int stride, const void* pointer);
using DrawArraysFn = void (*)(unsigned mode, int first, int count);

// One entry of the path-keyed table. Draw_CachePic hands out pointers to the picture inside it, so
// entries must not move or be reused while the renderer runs.
struct CachedPicture {
    char name[CACHE_NAME];
    Picture picture;
};

// The name fills its array to the last byte when the lump name has full length and then has no
// terminator. Compare it with memcmp over WAD_NAME bytes, not as a string.
struct WadPicture {
    char name[WAD_NAME];  // cleaned lump name
    Picture picture;
};

// Everything this module remembers between calls. Draw_Start clears it as a whole and carries over
// only the hook, so a new field starts from zero unless Draw_Start sets it afterwards.
struct DrawState {
    // ---- the queue ----
    DrawVertex vertices[DRAW_MAX_QUADS * 4];
    // Counts vertices, not quads. It grows in steps of four and goes back to 0 in SendBatch.
    int count;                 // vertices queued
    // Has a meaning only while count is above 0, because Quad overwrites it with each quad it
    // queues.
    int texture;               // GL name of the queued quads; 0 untextured
    uint8_t colour[4];         // colour of the next quads
    // SendBatch calls it with each batch before any GL call, so it sees batches even when there is
    // no context.
    DrawBatchHook hook;        // test seam, or null

    // ---- GL ----
    bool started;              // Draw_Start ran
    // The gate for the drawing calls, tested through Active. It can be true while context is
    // false, when a hook is set, so a GL call needs the context test as well.
    bool graphics;             // the pictures and fonts are loaded (a context, or the test seam)
    bool context;              // a GL context with the renderer's entry points
    bool arrays;               // the vertex-array entry points were found
    // A copy of the GL state that lets SetTexturing skip calls that change nothing. It must match
    // the driver, which is why GL_Setup2D and Draw_RestoreContext set it directly.
    bool texturing;            // GL_TEXTURE_2D is on for the queued batch kind
    ClientStateFn EnableClientState, DisableClientState;
    PointerFn VertexPointer, TexCoordPointer, ColorPointer;
    DrawArraysFn DrawArrays;

    // ---- character sets and shared pictures ----
    int charset;               // the normal set's texture
    // LoadCharsets makes it equal to charset when the alternative file is missing, so
    // CurrentCharset needs no test of its own.
    int charset_alt;           // the alternative set (the normal one when absent)
    Picture conback;
    Picture disc;
    Picture backtile;
    Picture mapshot;           // the loading screen's pictures
    Picture mapname;
    // A texture name taken once from next_texture_number. Draw_TranslatedPicture uploads new
    // pixels under it on every translated draw.
    int translate_texture;     // reserved for the translated player-setup picture

    // ---- WAD pictures (for the run) and the picture cache ----
    WadPicture wad[MAX_WAD_PICTURES];
    int numwad;
    CachedPicture cache[MAX_CACHED_PICS];
    int numcache;
    char failed[FAILED_NAMES][CACHE_NAME];  // ring of names that failed, so each complains once
    int next_failed;
    bool said_full;            // the full table was reported
    // Draw_CachePic fills it when gfx/menuplyr.lmp is loaded, and this module owns the block. The
    // copy is needed because the file's own bytes leave the hunk at the end of that load.
    uint8_t* menuplyr;         // the player-setup picture's pixels (malloc'd), or null
    int menuplyr_width, menuplyr_height;

    // ---- crosshair ----
    CrosshairSlot crosshairs[CROSSHAIR_SLOTS];
    bool crosshair_script;     // the script was read
};
DrawState draw;

Cvar scr_centertime = {"scr_centertime", "2"};
Cvar scr_printspeed = {"scr_printspeed", "8"};
Cvar pr_checkextension = {"pr_checkextension", "1"};
Cvar gl_particle_limiter = {"gl_particle_limiter", "5"};
// The variable's name is gl_max_size, unlike the identifier. Draw_Start overwrites the value with
// the driver's limit when there is a context.
Cvar gl_max_size_draw = {"gl_max_size", "0"};

// Registers a record unless another subsystem already has the name.
void RegisterOnce(Cvar* variable) {
    // When the name is taken, this module's record stays unregistered and does not follow the
    // console. Read such a setting by name, as Draw_Start does when it sets gl_max_size.
    if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
}

bool Active() { return draw.graphics; }
bool HasContext() { return draw.context; }

// ============================================================================
// The queue
// ============================================================================

void SetTexturing(bool on) {
    // Returns early when the state already matches, so a run of batches of the same kind costs no
    // Enable or Disable calls.
    if (!HasContext() || draw.texturing == on) return;
    if (on) rgl.Enable(GL_TEXTURE_2D);
    else rgl.Disable(GL_TEXTURE_2D);
    draw.texturing = on;
}

// Ends the current run: one texture, or none, for all the queued quads. The hook sees the batch
// first, then GL draws it through arrays or, without those entry points, vertex by vertex. The
// count drops to 0 either way, so a run without a context does not fill the queue.
void SendBatch() {
    if (draw.count == 0) return;
    if (draw.hook) draw.hook(draw.texture, draw.vertices, draw.count);
    if (HasContext()) {
        SetTexturing(draw.texture != 0);
        // Texture 0 means a plain fill. Texturing is then off, so whatever was bound before has no
        // effect and no bind is needed.
        if (draw.texture) gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(draw.texture));
        if (draw.arrays) {
            // The three pointers share one interleaved array and differ only in their byte offset.
            // They are set anew for each batch because other code may have pointed the arrays
            // elsewhere.
            const auto* base = reinterpret_cast<const uint8_t*>(draw.vertices);
            draw.VertexPointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, x));
            draw.TexCoordPointer(2, GL_FLOAT, sizeof(DrawVertex), base + offsetof(DrawVertex, s));
            draw.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(DrawVertex), base + offsetof(DrawVertex, rgba));
            draw.EnableClientState(GL_VERTEX_ARRAY);
            draw.EnableClientState(GL_TEXTURE_COORD_ARRAY);
            draw.EnableClientState(GL_COLOR_ARRAY);
            draw.DrawArrays(GL_QUADS, 0, draw.count);
            // The arrays are switched off again so that later array draws elsewhere do not read
            // colours or coordinates from this queue.
            draw.DisableClientState(GL_COLOR_ARRAY);
            draw.DisableClientState(GL_TEXTURE_COORD_ARRAY);
            draw.DisableClientState(GL_VERTEX_ARRAY);
            rgl.Color4f(1, 1, 1, 1);  // the colour array leaves the current colour undefined
        } else {
            rgl.Begin(GL_QUADS);
            for (int i = 0; i < draw.count; ++i) {
                const DrawVertex& v = draw.vertices[i];
                rgl.Color4ub(v.rgba[0], v.rgba[1], v.rgba[2], v.rgba[3]);
                rgl.TexCoord2f(v.s, v.t);
                rgl.Vertex2f(v.x, v.y);
            }
            rgl.End();
            rgl.Color4f(1, 1, 1, 1);
        }
    }
    // glDrawArrays has read the client memory by the time it returns, so the same vertices can be
    // overwritten at once.
    draw.count = 0;
}

// Queues one rectangle in the current colour. A change of texture or a full queue sends the
// earlier quads first, which keeps the drawing order the same as the call order. Blending depends
// on that order.
void Quad(int texture, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    // The test for a non-empty queue comes first, since the texture left over from a sent batch
    // says nothing about the next one.
    if (draw.count && (texture != draw.texture || draw.count + 4 > DRAW_MAX_QUADS * 4)) SendBatch();
    draw.texture = texture;
    DrawVertex* v = &draw.vertices[draw.count];
    // The corners run top left, top right, bottom right, bottom left. GL_QUADS needs them in order
    // around the edge, as a crossed order would fold the rectangle.
    const float corners[4][4] = {{x0, y0, s0, t0}, {x1, y0, s1, t0}, {x1, y1, s1, t1}, {x0, y1, s0, t1}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = corners[i][0];
        v[i].y = corners[i][1];
        v[i].s = corners[i][2];
        v[i].t = corners[i][3];
        // The colour is stored with each vertex, so text in many colours still goes out as one
        // batch.
        std::memcpy(v[i].rgba, draw.colour, 4);
    }
    draw.count += 4;
}

// Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 2.0 gives 255.
// Without the clamp a value above 1 would not fit the byte.
uint8_t ColourByte(float value) {
    if (value <= 0) return 0;
    if (value >= 1) return 255;
    return static_cast<uint8_t>(value * 255 + 0.5f);
}

// Affects quads queued from now on; those already in the queue keep the colour they were given.
void SetColour(float r, float g, float b, float a) {
    draw.colour[0] = ColourByte(r);
    draw.colour[1] = ColourByte(g);
    draw.colour[2] = ColourByte(b);
    draw.colour[3] = ColourByte(a);
}

void White() { SetColour(1, 1, 1, 1); }

// Draws a picture in the current colour, either as one quad or as one per script stage laid over
// each other in stage order. The caller has already checked that drawing is active.
void PictureQuad(float x, float y, float width, float height, const Picture* p) {
    if (!p->script) {
        Quad(p->texnum, x, y, x + width, y + height, p->sl, p->tl, p->sh, p->th);
        return;
    }
    // A scripted picture: one quad per stage, its coordinates through the script.
    const uint8_t alpha = draw.colour[3];
    // The depth limit ends the loop even if the stages were linked in a circle.
    int sc = p->script;
    for (int depth = 0; sc && depth < MAX_TEXTURE_SCRIPTS; ++depth, sc = R_ScriptNextStage(sc)) {
        // Each stage starts from the caller's alpha, not from the previous stage's result. With a
        // caller alpha of 128 and a stage alpha of 0.5, the stage is drawn at 64.
        draw.colour[3] = ColourByte(alpha / 255.0f * R_ScriptPictureAlpha(sc));
        Quad(R_ScriptStageTexture(sc, p->texnum), x, y, x + width, y + height, R_ScriptCoordS(p->sl, sc),
             R_ScriptCoordT(p->tl, sc), R_ScriptCoordS(p->sh, sc), R_ScriptCoordT(p->th, sc));
    }
    // Puts the caller's alpha back, since the stages changed the shared colour and the next
    // picture would inherit it.
    draw.colour[3] = alpha;
}

// ============================================================================
// Characters and text
// ============================================================================

void CharQuad(int texture, int x, int y, int code) {
    // The mask also brings a negative char into range: -115 becomes 141.
    code &= 255;
    // A space would cost a quad that shows nothing. At y = -8 the cell lies wholly above the
    // screen, while at -7 its last pixel row still shows.
    if (code == ' ' || y <= -8) return;
    // The low four bits choose the column and the high four the row, each cell being 1/16 of the
    // texture. Code 65 is column 1, row 4, so s = 0.0625 and t = 0.25.
    float s = static_cast<float>(code & 15) * 0.0625f;
    float t = static_cast<float>(code >> 4) * 0.0625f;
    Quad(texture, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 8),
         static_cast<float>(y + 8), s, t, s + 0.0625f, t + 0.0625f);
}

int CurrentCharset() { return gl_fontalt.value != 0 ? draw.charset_alt : draw.charset; }

// Characters outside '0' to '9' are clamped to the nearer end instead of being refused, so 'x'
// counts as 9 and a space as 0.
int Digit(char c) {
    int d = c - '0';
    return d < 0 ? 0 : d > 9 ? 9 : d;
}

// The markup reader the text forms share; `alt_row` moves every code to the
// alternative-colour half of the set; `reset_length` is what "&r" takes (2 in
// strings, 3 in console rows).
void MarkupText(int x, int y, const char* text, int length, bool alt_row, int reset_length = 2) {
    // Leaves before any markup is read, so text above the screen does not change the current
    // colour.
    if (!Active() || y <= -8 || !text) return;
    // A length of 0 or less means the whole string. A positive length is an upper limit, as the
    // loop also stops at a zero byte.
    int end = length > 0 ? length : Str_Length(text);
    int texture = CurrentCharset();
    for (int i = 0; i < end && text[i]; ++i) {
        char c = text[i];
        if (c == '&') {
            if (i + 1 >= end || !text[i + 1]) break;  // a cut-off code ends the text
            char kind = text[i + 1];
            // "&f" needs five more characters, of which the first three are the red, green and
            // blue digits. "&f900" followed by two more characters gives red 255 and green and
            // blue 0; a digit 4 gives 113.
            if (kind == 'f') {
                int left = 0;
                while (left < 5 && i + 2 + left < end && text[i + 2 + left]) ++left;
                // A colour code cut off by the end of the text stops the drawing, so that its
                // remains do not show as letters.
                if (left < 5) break;
                draw.colour[0] = ColourByte(static_cast<float>(Digit(text[i + 2])) / 9);
                draw.colour[1] = ColourByte(static_cast<float>(Digit(text[i + 3])) / 9);
                draw.colour[2] = ColourByte(static_cast<float>(Digit(text[i + 4])) / 9);
                // Six here and one from the loop step skip all seven characters of the code. x
                // does not move, so markup takes no room on the line.
                i += 6;
                continue;
            }
            if (kind == 'r') {
                draw.colour[0] = draw.colour[1] = draw.colour[2] = 255;
                // The loop step adds the last one. With a length of 3 the character after "&r" is
                // swallowed too.
                i += reset_length - 1;
                continue;
            }
        }
        // An '&' before some other letter is not markup and is drawn like the rest.
        int code = static_cast<unsigned char>(c);
        // Setting the top bit selects the lower half of the set: 65 becomes 193, and 193 stays
        // 193.
        if (alt_row) code = ((code & 127) | 128);
        CharQuad(texture, x, y, code);
        x += 8;
    }
    // Colour changes end with the text, but the alpha is left alone, so an alpha set through
    // Draw_Colour still holds for the next call.
    draw.colour[0] = draw.colour[1] = draw.colour[2] = 255;
}

// ============================================================================
// Pictures
// ============================================================================

Picture MakePicture(int width, int height, int texnum) {
    // The coordinates 0 to 1 cover the whole texture, whatever size the replacement image has.
    // Width and height give the size on screen.
    return Picture{.width = width, .height = height, .texnum = texnum, .sl = 0, .tl = 0, .sh = 1, .th = 1, .script = 0};
}

// An 8-bit picture in memory (long width, long height, pixels) checked against its
// size; false with the reason in `why` when the numbers do not fit the data.
bool ReadPictureHeader(const uint8_t* data, int size, int* width, int* height, const char** why) {
    if (!data || size < 8) {
        *why = "too short";
        return false;
    }
    *width = LE_ReadLong(data);
    *height = LE_ReadLong(data + 4);
    // Both sides are limited before they are multiplied.
    if (*width < 0 || *height < 0 || *width > PICTURE_MAX_SIDE || *height > PICTURE_MAX_SIDE) {
        *why = "a bad size";
        return false;
    }
    // The product is taken in 64 bits and the 8 header bytes are added: 320 x 200 needs 64,008
    // bytes. Extra bytes at the end are allowed.
    if (static_cast<int64_t>(*width) * *height + 8 > size) {
        *why = "less data than its size";
        return false;
    }
    // A width or height of 0 passes, so callers that need pixels must test for it themselves.
    return true;
}

// The texture of an 8-bit picture, or of the picture file that replaces it.
int PictureTexture(const char* identifier, const char* replacement, int width, int height, const uint8_t* pixels) {
    if (replacement) {
        // The size on screen still comes from the 8-bit picture, so a sharper replacement does not
        // change the layout.
        if (int texnum = GL_LoadImageTexture(replacement, false, false)) return texnum;
    }
    // Texture 0 marks a picture with nothing to show, and Draw_Picture and its relatives skip it.
    if (width < 1 || height < 1) return 0;
    return GL_LoadTexture(identifier, width, height, pixels, false, true, 1);
}

// Lets Draw_CachePic answer a repeated request for a bad name without touching the disk or
// printing again. Empty ring slots are passed over.
bool RecentlyFailed(const char* name) {
    for (const char* failed : draw.failed) {
        if (failed[0] && std::strcmp(failed, name) == 0) return true;
    }
    return false;
}

// The 33rd failure overwrites the oldest one; that name is then tried, and reported, once more if
// it is asked for again.
void RememberFailure(const char* name) {
    Str_CopyBounded(draw.failed[draw.next_failed], name, CACHE_NAME);
    draw.next_failed = (draw.next_failed + 1) % FAILED_NAMES;
}

// Stands in for a picture that could not be had, so the lookup functions return no null. Its
// texture is 0, which makes the drawing calls skip it.
const Picture* Placeholder() {
    static const Picture none = MakePicture(0, 0, 0);
    return &none;
}

// ============================================================================
// Crosshair
// ============================================================================

// The built-in slot 1: a white cross with an open centre and soft ends.
void MakeBuiltinCrosshair() {
    uint8_t pixels[CROSSHAIR_SIDE * CROSSHAIR_SIDE * 4];
    for (int y = 0; y < CROSSHAIR_SIDE; ++y) {
        for (int x = 0; x < CROSSHAIR_SIDE; ++x) {
            int dx = x - CROSSHAIR_SIDE / 2, dy = y - CROSSHAIR_SIDE / 2;
            // The centre lies between pixels 15 and 16, so dx = -1 and dx = 0 both count as
            // distance 0. That keeps the two halves of the cross mirror images.
            int adx = dx < 0 ? -dx - 1 : dx, ady = dy < 0 ? -dy - 1 : dy;  // distance from the centre line
            uint8_t alpha = 0;
            // Each arm is two pixels wide and covers distances 3 to 9. The lower arm takes rows 19
            // to 25 and the upper one rows 6 to 12; the last two pixels of each get alpha 160.
            bool vertical = (dx == 0 || dx == -1) && ady >= 3 && ady < 10;
            bool horizontal = (dy == 0 || dy == -1) && adx >= 3 && adx < 10;
            if (vertical || horizontal) alpha = (ady >= 8 || adx >= 8) ? 160 : 255;
            uint8_t* p = &pixels[(y * CROSSHAIR_SIDE + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = alpha;
        }
    }
    CrosshairSlot& slot = draw.crosshairs[1];
    slot.texnum = GL_LoadTexture("crosshair1", CROSSHAIR_SIDE, CROSSHAIR_SIDE, pixels, false, true, 4);
}

// Maps a script key to the field it sets, ignoring case. An unknown key gives null, and the loader
// then drops the value.
float* CrosshairField(CrosshairSlot& slot, const char* key) {
    struct Field {
        const char* name;
        float CrosshairSlot::*member;
    };
    static constexpr Field fields[] = {
        {"alpha", &CrosshairSlot::alpha}, {"xsize", &CrosshairSlot::xsize}, {"ysize", &CrosshairSlot::ysize},
        {"red", &CrosshairSlot::red},     {"green", &CrosshairSlot::green}, {"blue", &CrosshairSlot::blue},
    };
    for (const Field& f : fields) {
        if (Str_CompareNoCase(key, f.name) == 0) return &(slot.*f.member);
    }
    return nullptr;
}

// ============================================================================
// Start-up pieces
// ============================================================================

void FindArrayEntryPoints() {
    // Cleared first, so an early return leaves SendBatch on the vertex-by-vertex path instead of
    // on pointers from an earlier context.
    draw.arrays = false;
    const PlatformBackend* b = Plat_Backend();
    if (!HasContext() || !b) return;
    draw.EnableClientState = reinterpret_cast<ClientStateFn>(b->gl_proc("glEnableClientState"));
    draw.DisableClientState = reinterpret_cast<ClientStateFn>(b->gl_proc("glDisableClientState"));
    draw.VertexPointer = reinterpret_cast<PointerFn>(b->gl_proc("glVertexPointer"));
    draw.TexCoordPointer = reinterpret_cast<PointerFn>(b->gl_proc("glTexCoordPointer"));
    draw.ColorPointer = reinterpret_cast<PointerFn>(b->gl_proc("glColorPointer"));
    draw.DrawArrays = reinterpret_cast<DrawArraysFn>(b->gl_proc("glDrawArrays"));
    // All six are needed together. If one is missing the arrays are not used at all.
    draw.arrays = draw.EnableClientState && draw.DisableClientState && draw.VertexPointer && draw.TexCoordPointer &&
                  draw.ColorPointer && draw.DrawArrays;
}

void NearestFilter(int texnum) {
    if (!HasContext() || !texnum) return;
    GL_SetTextureFilter(texnum, GL_NEAREST, GL_NEAREST);
}

// Looks for a picture file first and falls back to the WAD lump for the normal set. Both sets are
// filtered to the nearest texel, so the 8 x 8 glyphs stay sharp and do not bleed into their
// neighbours.
void LoadCharsets() {
    draw.charset = GL_LoadImageTexture("gfx/wad/conchars", false, false);
    if (!draw.charset) {
        WadLumpInfo* lump = W_GetLumpinfo("conchars");
        if (lump->disksize < CHARSET_BYTES) {
            Sys_FatalError("Draw_Start: conchars holds %i bytes, not %i", lump->disksize, CHARSET_BYTES);
        }
        const auto* source = static_cast<const uint8_t*>(W_LumpByName("conchars"));
        static uint8_t pixels[CHARSET_BYTES];
        // Index 0 is the background in the lump, while 255 is the index treated as clear in
        // pictures. The change is made in a copy, so the WAD's own data stays as it was.
        for (int i = 0; i < CHARSET_BYTES; ++i) pixels[i] = source[i] == 0 ? 255 : source[i];
        draw.charset = GL_LoadTexture("charset", CHARSET_SIDE, CHARSET_SIDE, pixels, false, true, 1);
    }
    NearestFilter(draw.charset);
    draw.charset_alt = GL_LoadImageTexture("gfx/wad/concharsalt", false, false);
    if (draw.charset_alt) NearestFilter(draw.charset_alt);
    else draw.charset_alt = draw.charset;
}

void LoadConsoleBack() {
    int mark = Hunk_GetLowMark();
    // The 8-bit file must exist and be valid even when gfx/conback supplies the texture, since the
    // check comes before the replacement is looked up.
    uint8_t* data = COM_LoadFile("gfx/conback.lmp", LOAD_HUNK);
    if (!data) Sys_FatalError("Couldn't load gfx/conback.lmp");
    int width = 0, height = 0;
    const char* why = nullptr;
    if (!ReadPictureHeader(data, fs_filesize, &width, &height, &why) || width < 1 || height < 1) {
        // The reason is still null when the header itself was fine but one side is 0.
        Sys_FatalError("gfx/conback.lmp has %s", why ? why : "no pixels");
    }
    int texnum = GL_LoadImageTexture("gfx/conback", false, false);
    if (!texnum) {
        texnum = GL_LoadTexture("conback", width, height, data + 8, false, false, 1);
        if (HasContext()) GL_SetTextureFilter(texnum, GL_LINEAR, GL_LINEAR);
    }
    // Sized to the whole screen, not to the file, so the background is stretched to fit.
    draw.conback = MakePicture(vid.width, vid.height, texnum);
    Hunk_FreeToLowMark(mark);
}

}  // namespace

// ============================================================================
// Entry points
// ============================================================================

void Draw_SetBatchHook(DrawBatchHook hook) { draw.hook = hook; }

int Draw_CharsetTexture() { return draw.charset; }

void Draw_Start() {
    // The hook is set before start-up and must outlive the clearing below, and the malloc'd pixels
    // must be freed before their pointer is lost.
    DrawBatchHook hook = draw.hook;
    std::free(draw.menuplyr);
    draw = {};
    draw.hook = hook;
    White();

    // Must come before the Cvar_SetNumber below, which finds the variable by name.
    RegisterOnce(&gl_max_size_draw);
    RegisterOnce(&pr_checkextension);
    RegisterOnce(&gl_particle_limiter);
    draw.context = !host_dedicated && gl_bind_texture && (R_HasContext() || R_LoadGL());
    if (HasContext()) {
        int max_size = 0;
        rgl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        if (max_size > 0) Cvar_SetNumber("gl_max_size", static_cast<float>(max_size));
    }
    Con_Print("Loading Scripts\n");
    // Scripts are read before the pictures, because each picture looks up its script once, when it
    // is first loaded.
    R_LoadTextureScripts();
    draw.started = true;
    // Without a context (a headless client) there is nothing to draw into; the test
    // seam draws without one.
    draw.graphics = !host_dedicated && (HasContext() || draw.hook);
    RegisterOnce(&scr_centertime);
    RegisterOnce(&scr_printspeed);
    if (!draw.graphics) return;
    FindArrayEntryPoints();

    LoadCharsets();
    // The built-in texture goes in first, so a script that names a file for slot 1 replaces it.
    MakeBuiltinCrosshair();
    Crosshair_LoadScript();
    LoadConsoleBack();
    draw.translate_texture = next_texture_number++;
    // Copied by value. This works only now that draw.graphics is set, since before that
    // Draw_WadPicture returns the placeholder.
    draw.disc = *Draw_WadPicture("disc");
    draw.backtile = *Draw_WadPicture("backtile");
    draw.mapshot = MakePicture(vid.width, vid.height, GL_LoadImageTexture("gfx/mapshots/blankpic", false, false));
    draw.mapname = MakePicture(256, 128, GL_LoadImageTexture("gfx/mapshots/blankname", false, false));
}

// For a new GL context after Draw_Start has run. The entry points are looked up again, while the
// pictures and tables keep their contents.
void Draw_RestoreContext() {
    if (!draw.started || host_dedicated) return;
    draw.context = gl_bind_texture && R_HasContext();
    // GL_TEXTURE_2D is off in a fresh context, so the remembered state has to say so too.
    draw.texturing = false;
    FindArrayEntryPoints();
}

const Picture* Draw_MapShot() { return &draw.mapshot; }
const Picture* Draw_MapName() { return &draw.mapname; }

// Sets up the state the queue relies on, and has to run before 2D drawing whenever 3D passes have
// changed it. It also resets the current colour to white.
void GL_Setup2D() {
    if (!HasContext()) return;
    rgl.Viewport(scr_window.x, scr_window.y, scr_window.width, scr_window.height);
    rgl.MatrixMode(GL_PROJECTION);
    rgl.LoadIdentity();
    // The bottom is vid.height and the top is 0, so y grows downwards. Coordinates are in vid
    // units even when the window has another size.
    rgl.Ortho(0, vid.width, vid.height, 0, -99999, 99999);
    rgl.MatrixMode(GL_MODELVIEW);
    rgl.LoadIdentity();
    rgl.Disable(GL_DEPTH_TEST);
    rgl.Disable(GL_CULL_FACE);
    rgl.Disable(GL_FOG);
    rgl.Disable(GL_ALPHA_TEST);
    rgl.Enable(GL_BLEND);
    rgl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Modulate multiplies the texture by the vertex colour, which is how tints and alpha reach
    // pictures and text.
    rgl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    rgl.Enable(GL_TEXTURE_2D);
    draw.texturing = true;
    rgl.Color4f(1, 1, 1, 1);
    White();
}

// Needed before GL state or a texture's contents change, as queued quads are drawn with whatever
// holds when they are sent.
void Draw_Flush() { SendBatch(); }

void Draw_Colour(float r, float g, float b, float a) { SetColour(r, g, b, a); }

// Draws in the current colour and leaves it as it is, unlike Draw_Text, which ends by setting it
// to white.
void Draw_Char(int x, int y, int character) {
    if (!Active()) return;
    CharQuad(CurrentCharset(), x, y, character);
}

// Keeps to the normal set even when gl_fontalt selects the other one.
void Draw_PlainChar(int x, int y, int character) {
    if (!Active()) return;
    CharQuad(draw.charset, x, y, character);
}

void Draw_Text(int x, int y, const char* text, int length) { MarkupText(x, y, text, length, false); }

void Draw_AltText(int x, int y, const char* text, int length) { MarkupText(x, y, text, length, true); }

void Draw_ConsoleText(int x, int y, const char* text, int length) { MarkupText(x, y, text, length, false, 3); }

void Draw_Picture(int x, int y, const Picture* picture) {
    if (!Active() || !picture || !picture->texnum) return;
    PictureQuad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(picture->width),
                static_cast<float>(picture->height), picture);
}

void Draw_PictureRect(int x, int y, int width, int height, const Picture* picture) {
    if (!Active() || !picture || !picture->texnum) return;
    PictureQuad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height),
                picture);
}

// Leaves the colour at opaque white, not at what the caller had set before.
void Draw_PictureAlpha(int x, int y, const Picture* picture, float alpha) {
    if (!Active() || !picture || !picture->texnum) return;
    SetColour(1, 1, 1, alpha);
    Draw_Picture(x, y, picture);
    White();
}

void Draw_TranslatedPicture(int x, int y, const Picture* picture, const uint8_t* translation) {
    if (!Active() || !picture || !translation) return;
    if (draw.menuplyr && draw.menuplyr_width > 0 && draw.menuplyr_height > 0 && HasContext()) {
        static uint32_t image[TRANSLATED_SIDE * TRANSLATED_SIDE];
        for (int row = 0; row < TRANSLATED_SIDE; ++row) {
            // Picks the nearest source row for each of the 64 target rows. With a height of 56,
            // target row 63 reads 63 * 56 / 64 = 55, the last one.
            const uint8_t* source = draw.menuplyr + (row * draw.menuplyr_height / TRANSLATED_SIDE) * draw.menuplyr_width;
            for (int column = 0; column < TRANSLATED_SIDE; ++column) {
                uint8_t index = source[column * draw.menuplyr_width / TRANSLATED_SIDE];
                // Index 255 stays clear and is tested before translation, so the table cannot turn
                // it into a visible colour.
                image[row * TRANSLATED_SIDE + column] = index == 255 ? 0 : d_8to24table[translation[index]];
            }
        }
        // Quads already queued may use the same texture name with the previous colours. They must
        // be drawn before the upload replaces its pixels.
        Draw_Flush();
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(draw.translate_texture));
        rgl.TexImage2D(GL_TEXTURE_2D, 0, 4, TRANSLATED_SIDE, TRANSLATED_SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
        rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // The change of texture is made in a copy, because the caller's picture is the shared table
    // entry.
    Picture translated = *picture;
    translated.texnum = draw.translate_texture;
    PictureQuad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(picture->width),
                static_cast<float>(picture->height), &translated);
}

void Draw_ConsoleBack(int lines) {
    if (!Active() || lines <= 0) return;
    int height = vid.height;
    // Over a level the console lets the view show through by con_alpha; covering
    // the whole screen it is opaque.
    float alpha = con_forcedup || lines >= height ? 1.0f : con_alpha.value;
    SetColour(1, 1, 1, alpha);
    // The picture keeps its full height and slides down. With 240 lines on a 480-high screen its
    // top is at -240, so the lower half shows.
    PictureQuad(0, static_cast<float>(lines - height), static_cast<float>(vid.width), static_cast<float>(height),
                &draw.conback);
    // Restores full alpha, so the version text stays opaque over a translucent background.
    White();
    const char* version = Str_Format("OruV %s", BUILD_STAMP);
    // Ends 8 pixels from the right edge, on the row where the input line is drawn.
    Draw_Text(vid.width - 8 * Str_Length(version) - 8, lines - 16, version);
}

void Draw_TileRect(int x, int y, int width, int height) {
    if (!Active() || width <= 0 || height <= 0 || !draw.backtile.texnum) return;
    float side = TILE_SIDE;
    // The coordinates come from the screen position, so neighbouring rectangles join without a
    // seam. One from x = 32 to 160 runs from s = 0.5 to 2.5, which relies on the texture
    // repeating.
    Quad(draw.backtile.texnum, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
         static_cast<float>(y + height), static_cast<float>(x) / side, static_cast<float>(y) / side,
         static_cast<float>(x + width) / side, static_cast<float>(y + height) / side);
}

void Draw_FillRect(int x, int y, int width, int height, int palette_colour) {
    if (!Active() || width <= 0 || height <= 0) return;
    uint32_t rgba = d_8to24table[palette_colour & 255];
    // The palette entry holds red in its lowest byte, then green and blue. Its alpha is ignored,
    // so a fill is opaque.
    draw.colour[0] = static_cast<uint8_t>(rgba & 255);
    draw.colour[1] = static_cast<uint8_t>((rgba >> 8) & 255);
    draw.colour[2] = static_cast<uint8_t>((rgba >> 16) & 255);
    draw.colour[3] = 255;
    Quad(0, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width), static_cast<float>(y + height),
         0, 0, 1, 1);
    White();
}

void Draw_DimScreen() {
    if (!Active()) return;
    // Black at alpha 0.75 leaves about a quarter of the picture's brightness.
    SetColour(0, 0, 0, 0.75f);
    Quad(0, 0, 0, static_cast<float>(vid.width), static_cast<float>(vid.height), 0, 0, 1, 1);
    White();
}

void Draw_DiskIcon() {
    if (!Active() || !HasContext() || !draw.disc.texnum) return;
    // Whatever is queued belongs to the back buffer, so it is sent before the target changes. The
    // icon is then flushed while the front buffer is still selected.
    Draw_Flush();
    rgl.DrawBuffer(GL_FRONT);
    Draw_Picture(vid.width - 24, 0, &draw.disc);
    Draw_Flush();
    rgl.DrawBuffer(GL_BACK);
    // No buffer swap follows here, so the commands are pushed out for the icon to appear during
    // the wait.
    rgl.Flush();
}

// Loads a lump on first use and returns the same entry afterwards. A full table or a bad lump ends
// the program, unlike in Draw_CachePic. The pointer holds until Draw_Start clears the table.
const Picture* Draw_WadPicture(const char* name) {
    if (!Active() || !name) return Placeholder();
    char cleaned[WAD_NAME];
    W_CleanupName(name, cleaned);
    for (int i = 0; i < draw.numwad; ++i) {
        if (std::memcmp(draw.wad[i].name, cleaned, WAD_NAME) == 0) return &draw.wad[i].picture;
    }
    if (draw.numwad == MAX_WAD_PICTURES) Sys_FatalError("Draw_WadPicture: more than %i pictures", MAX_WAD_PICTURES);
    WadLumpInfo* lump = W_GetLumpinfo(name);
    const auto* data = static_cast<const uint8_t*>(W_LumpByName(name));
    int width = 0, height = 0;
    const char* why = nullptr;
    if (!ReadPictureHeader(data, lump->disksize, &width, &height, &why)) {
        Sys_FatalError("Draw_WadPicture: %s has %s", name, why);
    }
    WadPicture& entry = draw.wad[draw.numwad++];
    std::memcpy(entry.name, cleaned, WAD_NAME);
    char replacement[64];
    // The precision stops the read at 16 characters, which matters for a name that has no
    // terminator.
    snprintf(replacement, sizeof replacement, "gfx/wad/%.16s", cleaned);
    entry.picture = MakePicture(width, height, PictureTexture(cleaned, replacement, width, height, data + 8));
    char script_name[WAD_NAME + 1] = {};  // a 16-character lump name has no terminator
    std::memcpy(script_name, cleaned, WAD_NAME);
    entry.picture.script = R_FindTextureScript(script_name);
    return &entry.picture;
}

// Finds or loads a picture by path. The table is searched before the other tests, so a loaded
// picture is returned even when drawing is off. Failures give the placeholder, and a new entry
// counts only once its load has finished.
const Picture* Draw_CachePic(const char* path) {
    if (!path || !path[0]) return Placeholder();
    for (int i = 0; i < draw.numcache; ++i) {
        if (std::strcmp(draw.cache[i].name, path) == 0) return &draw.cache[i].picture;
    }
    if (!Active() || RecentlyFailed(path)) return Placeholder();
    // The game program and the server name pictures too: a bad name, a missing
    // file or a full table costs that picture only, never the program.
    if (Str_Length(path) >= CACHE_NAME || !FS_CheckName(path, false)) {
        Con_Print("Draw_CachePic: refused the name %.64s\n", path);
        RememberFailure(path);
        return Placeholder();
    }
    if (draw.numcache == MAX_CACHED_PICS) {
        // A full table is not recorded as a failed name; the flag alone keeps the message from
        // repeating.
        if (!draw.said_full) Con_Print("Draw_CachePic: the picture table is full (%i); %s not loaded\n", MAX_CACHED_PICS, path);
        draw.said_full = true;
        return Placeholder();
    }
    int mark = Hunk_GetLowMark();
    uint8_t* data = COM_LoadFile(path, LOAD_HUNK);
    // Read straight after the load, because fs_filesize is shared and the next file load would
    // change it.
    int size = fs_filesize;
    int width = 0, height = 0;
    const char* why = nullptr;
    if (!data) {
        Con_Print("Draw_CachePic: failed to load %s\n", path);
        RememberFailure(path);
        Hunk_FreeToLowMark(mark);
        return Placeholder();
    }
    if (!ReadPictureHeader(data, size, &width, &height, &why)) {
        Con_Print("Draw_CachePic: %s has %s\n", path, why);
        RememberFailure(path);
        Hunk_FreeToLowMark(mark);
        return Placeholder();
    }
    if (std::strcmp(path, "gfx/menuplyr.lmp") == 0 && width > 0 && height > 0) {
        std::free(draw.menuplyr);
        draw.menuplyr = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height));
        if (draw.menuplyr) {
            std::memcpy(draw.menuplyr, data + 8, static_cast<size_t>(width) * height);
            draw.menuplyr_width = width;
            draw.menuplyr_height = height;
        }
    }
    // The slot is filled while numcache still excludes it. If the texture load throws, the
    // half-filled entry is never found and the next picture reuses it.
    CachedPicture& entry = draw.cache[draw.numcache];
    Str_CopyBounded(entry.name, path, CACHE_NAME);
    int texnum;
    try {
        texnum = PictureTexture(path, path, width, height, data + 8);
    } catch (...) {
        // An exception would otherwise skip the release below and leave the file's bytes on the
        // hunk.
        Hunk_FreeToLowMark(mark);
        throw;
    }
    Hunk_FreeToLowMark(mark);
    entry.picture = MakePicture(width, height, texnum);
    entry.picture.script = R_FindTextureScript(path);
    ++draw.numcache;
    return &entry.picture;
}

// Reads blocks such as 1 { file name set red 0.5 }, where the word before the brace picks the
// slot. Unknown words inside a block are skipped one at a time, and a file that ends in
// mid-command keeps what was set so far.
void Crosshair_LoadScript() {
    // Cleared first, so that after a failed load Draw_CrosshairMark falls back to the built-in
    // cross.
    draw.crosshair_script = false;
    int mark = Hunk_GetLowMark();
    uint8_t* data = COM_LoadFile("scripts/crosshair.txt", LOAD_HUNK);
    int size = fs_filesize;
    if (!data || size <= 0) {
        Con_Print(" &f9000 *Failed to load crosshair script &r\n");
        Hunk_FreeToLowMark(mark);
        return;
    }
    // The loader ends the file with a zero byte after its length; the text is the
    // file's bytes up to the first zero.
    Con_Print(" *Loaded crosshair script\n");
    draw.crosshair_script = true;
    char* text = static_cast<char*>(Hunk_AllocName(size + 1, "crosshair"));
    std::memcpy(text, data, static_cast<size_t>(size));
    text[size] = 0;
    int slot = -1;      // selected slot, -1 none
    bool in_block = false;
    const char* p = text;
    while ((p = COM_ParseToken(p)) != nullptr) {
        const char* word = parse_token;
        if (!in_block) {
            if (std::strcmp(word, "{") == 0) in_block = true;
            else slot = word[0] >= '0' && word[0] <= '9' ? word[0] - '0' : -1;
            continue;
        }
        if (std::strcmp(word, "}") == 0) {
            in_block = false;
            continue;
        }
        if (Str_CompareNoCase(word, "file") == 0) {
            if (!(p = COM_ParseToken(p))) break;
            if (slot >= 0) draw.crosshairs[slot].texnum = GL_LoadImageTexture(parse_token, true, false);
            continue;
        }
        if (Str_CompareNoCase(word, "set") == 0) {
            if (!(p = COM_ParseToken(p))) break;
            char key[16];
            // The key is copied because parsing the value overwrites parse_token. A key too long
            // for the buffer is cut and matches no field.
            Str_CopyBounded(key, parse_token, sizeof key);
            if (!(p = COM_ParseToken(p))) break;
            // Tested after the value has been read, so a block without a slot stays in step with
            // its words.
            if (slot < 0) continue;
            if (float* field = CrosshairField(draw.crosshairs[slot], key)) *field = static_cast<float>(Str_ToNumber(parse_token));
        }
    }
    Hunk_FreeToLowMark(mark);
}

bool Draw_CrosshairScripted() { return draw.crosshair_script; }

const CrosshairSlot* Draw_Crosshair(int slot) {
    return slot >= 0 && slot < CROSSHAIR_SLOTS ? &draw.crosshairs[slot] : nullptr;
}

void Draw_CrosshairMark(int slot) {
    if (!Active()) return;
    // Without a script the slot argument is ignored, and the built-in texture is drawn white at 32
    // x 32.
    CrosshairSlot mark = draw.crosshairs[1];
    mark.xsize = mark.ysize = CROSSHAIR_SIDE;
    mark.alpha = mark.red = mark.green = mark.blue = 1;
    if (draw.crosshair_script) {
        if (slot < 0 || slot >= CROSSHAIR_SLOTS) return;
        // With a script the slot supplies texture, size and colour together, so none of the
        // defaults above remain.
        mark = draw.crosshairs[slot];
    }
    if (!mark.texnum || mark.xsize <= 0 || mark.ysize <= 0) return;
    float x = static_cast<float>(vid.width / 2 - 16), y = static_cast<float>(vid.height / 2 - 8);
    SetColour(mark.red, mark.green, mark.blue, mark.alpha);
    Quad(mark.texnum, x, y, x + mark.xsize, y + mark.ysize, 0, 0, 1, 1);
    White();
}
