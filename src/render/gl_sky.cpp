// The sky: skyboxes (six images around the eye, named by `loadsky`, the world's "sky"
// or "skyname" key, or the server), and the classic two-layer scrolling sky built from
// the map's 256 x 128 sky texture, with the weather (rain, snow, clouds, lightning)
// its name or the auto settings call for. Owns the skybox name and faces and the two classic layer textures.
#include "render/render.h"

#include "console/console.h"
#include "platform/platform.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SKYBOX_NAME = 256;       // bytes of a skybox name, terminator included
constexpr int SKY_WIDTH = 256;         // the sky texture: alpha layer left, solid layer right
constexpr int SKY_HEIGHT = 128;
constexpr int SKY_LAYER = 128;         // texels a side of each layer
constexpr float SKYBOX_DISTANCE = 3072;
constexpr float SKY_DOME = 378;        // reach of a direction on the layers, texels
constexpr const char* kSkyboxSuffix[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

struct SkyState {
    // ---- the skybox ----
    char name[SKYBOX_NAME];         // "" = the classic sky
    int faces[6];                   // texture numbers in kSkyboxSuffix order, 0 untextured
    char server_name[SKYBOX_NAME];  // the server's sky message applied last
    // ---- the classic sky ----
    int solid_texture;              // GL names taken once from next_texture_number
    int alpha_texture;
    bool layers_built;              // the current map's sky texture became the layers
    int plain_texture;              // a sky texture of another size, drawn as it is
    Sfx* thunder[3];                // the thunder of lightning; null when not loaded
    uint8_t solid[SKY_LAYER * SKY_LAYER * 4];
    uint8_t alpha[SKY_LAYER * SKY_LAYER * 4];
};
SkyState sky;

void UploadLayer(int texnum, const uint8_t* rgba, int components) {
    gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
    rgl.TexImage2D(GL_TEXTURE_2D, 0, components, SKY_LAYER, SKY_LAYER, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(texture_filter_mag));
    rgl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(texture_filter_mag));
}

// ---- skybox ----

void LoadFaces() {
    for (int i = 0; i < 6; i++) {
        char path[MAX_OSPATH];
        Str_CopyBounded(path, Str_Format("gfx/env/%s%s", sky.name, kSkyboxSuffix[i]), sizeof path);
        int texnum = GL_LoadImageTexture(path, false, true);
        if (texnum && loaded_image_width != loaded_image_height)
            Con_Print("R_SetSkybox: %s is %i x %i; sky box faces are square and are drawn stretched\n", path,
                      loaded_image_width, loaded_image_height);
        if (!texnum) {
            Con_Print("R_SetSkybox: %s is missing; the default face is used\n", path);
            texnum = GL_LoadImageTexture(Str_Format("gfx/env/kavrisky%s", kSkyboxSuffix[i]), true, true);
        }
        sky.faces[i] = texnum;
    }
}

void DrawSkyBox() {
    const float d = SKYBOX_DISTANCE, a = 511.0f / 512, b = 1.0f / 512;
    // Corners in (a, b), (a, a), (b, a), (b, b) order, each face in kSkyboxSuffix order.
    static const float corners[6][4][3] = {
        {{+1, +1, +1}, {+1, +1, -1}, {-1, +1, -1}, {-1, +1, +1}},  // rt: y = +d
        {{-1, +1, +1}, {-1, +1, -1}, {-1, -1, -1}, {-1, -1, +1}},  // bk: x = -d
        {{-1, -1, +1}, {-1, -1, -1}, {+1, -1, -1}, {+1, -1, +1}},  // lf: y = -d
        {{+1, -1, +1}, {+1, -1, -1}, {+1, +1, -1}, {+1, +1, +1}},  // ft: x = +d
        {{+1, -1, +1}, {+1, +1, +1}, {-1, +1, +1}, {-1, -1, +1}},  // up: z = +d
        {{+1, +1, -1}, {+1, -1, -1}, {-1, -1, -1}, {-1, +1, -1}},  // dn: z = -d
    };
    static const float st[4][2] = {{a, b}, {a, a}, {b, a}, {b, b}};
    const bool culling = gl_cull.value != 0;
    if (culling) rgl.Disable(GL_CULL_FACE);
    rgl.Color4f(1, 1, 1, 1);
    for (int f = 0; f < 6; f++) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(sky.faces[f]));
        rgl.Begin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            rgl.TexCoord2f(st[k][0], st[k][1]);
            rgl.Vertex3f(r_frame.origin[0] + corners[f][k][0] * d, r_frame.origin[1] + corners[f][k][1] * d,
                         r_frame.origin[2] + corners[f][k][2] * d);
        }
        rgl.End();
    }
    if (culling) rgl.Enable(GL_CULL_FACE);
}

bool SkyboxLoaded() { return sky.name[0] != 0; }

// ---- the classic sky ----

// ---- weather ----

inline int Rand() { return COM_Random() & 32767; }
inline float Percent() { return static_cast<float>(Rand()) * 100 / 32767; }

// Lightning at a sky vertex: a white flash below it, three bolts down to points about
// 1000 units lower (each shifted up to 100 units aside) and thunder (the first two
// sounds each half the time, the third always).
void Lightning(const float* v) {
    vec3_t flash = {v[0], v[1], v[2] - 5};
    R_AddGlow(flash, 600, 0, 90);
    for (int bolt = 0; bolt < 3; bolt++) {
        vec3_t end = {v[0] + static_cast<float>(Rand() % 201 - 100), v[1] + static_cast<float>(Rand() % 201 - 100),
                      v[2] - 1000};
        r_sky_hooks.lightning_bolt(bolt, v, end);
    }
    vec3_t thunder = {v[0], v[1], v[2] - 128};
    if (sky.thunder[0] && (Rand() & 1)) r_client.start_sound(0, 0, sky.thunder[0], thunder, 1, 1);
    if (sky.thunder[1] && (Rand() & 1)) r_client.start_sound(0, 0, sky.thunder[1], thunder, 1, 1);
    if (sky.thunder[2]) r_client.start_sound(0, 0, sky.thunder[2], thunder, 1, 1);
}

// The server's sky settings (they travel to players as server settings), read
// once per sky pass.
SharedSetting sky_value_setting = {"sv_skyvalue", nullptr};
SharedSetting sky_dim_setting = {"sv_skydim", nullptr};
SharedSetting sky_speed_setting = {"sv_skyspeedscale", nullptr};
SharedSetting sky_flatten_setting = {"sv_skyflattern", nullptr};
SharedSetting auto_rain_setting = {"r_autorain", nullptr};
SharedSetting auto_zing_setting = {"r_autozing", nullptr};
SharedSetting auto_snow_setting = {"r_autosnow", nullptr};
SharedSetting auto_lightday_setting = {"r_autolightday", nullptr};

struct SkySettings {
    float value, dim, speedscale, flatten;
    float rain, zing, snow, lightday;
};

SkySettings CurrentSkySettings() {
    return {
        .value = R_Setting(&sky_value_setting),
        .dim = R_Setting(&sky_dim_setting),
        .speedscale = R_Setting(&sky_speed_setting),
        .flatten = R_Setting(&sky_flatten_setting),
        .rain = R_Setting(&auto_rain_setting),
        .zing = R_Setting(&auto_zing_setting),
        .snow = R_Setting(&auto_snow_setting),
        .lightday = R_Setting(&auto_lightday_setting),
    };
}

// The weather the sky's name or the auto settings call for, at one vertex.
void Weather(const SkySettings& k, const Texture* t, const float* v) {
    if ((k.rain != 0 || t->skyrain) && Percent() < k.rain + 9) R_RainDrop(v);
    if (k.zing != 0 && Rand() * 0.06714072f < k.zing && Rand() * 6.714072f < k.zing) Lightning(v);
    if ((k.snow != 0 || t->skysnow) && Percent() < k.snow + 1) R_SnowFlake(v);
    if ((k.lightday != 0 || t->skylight) && Percent() < k.lightday + 2) R_CloudPuff(v);
}

bool WantsWeather(const SkySettings& k, const Texture* t) {
    return k.rain != 0 || t->skyrain || k.zing != 0 || k.snow != 0 || t->skysnow || k.lightday != 0 || t->skylight;
}

// One layer over every polygon of the surface: each vertex's direction from the eye,
// flattened vertically by `flatten`, reaches the layer at SKY_DOME texels.
void DrawLayer(const SkySettings& settings, const Surface* s, float speed, float flatten, bool weather) {
    const Texture* t = s->texinfo->texture;
    for (const GlPoly* p = s->polys; p; p = p->next) {
        rgl.Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            const float* v = p->verts[i];
            vec3_t dir;
            Vec_Sub(v, r_frame.origin, dir);
            dir[2] *= flatten;
            float length = std::sqrt(Vec_Dot(dir, dir));
            float k = length > 0 ? SKY_DOME / length : 0;
            rgl.TexCoord2f((speed + dir[0] * k) / SKY_LAYER, (speed + dir[1] * k) / SKY_LAYER);
            rgl.Vertex3fv(v);
            if (weather) Weather(settings, t, v);
        }
        rgl.End();
    }
}

void DrawSkySurfaces(Surface* chain) {
    const float rt = static_cast<float>(host_realtime);
    const SkySettings k = CurrentSkySettings();
    const float solid_speed = std::fmod(k.value * rt * 0.1f, static_cast<float>(SKY_LAYER));
    const float alpha_speed = std::fmod(k.speedscale * rt * 0.1f, static_cast<float>(SKY_LAYER));
    rgl.Color4f(1, 1, 1, 1);
    for (Surface* s = chain; s; s = s->texturechain) {
        const bool weather = WantsWeather(k, s->texinfo->texture);
        if (!sky.layers_built) {
            // A sky texture that could not become the layers is drawn as it is.
            gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(sky.plain_texture));
            DrawLayer(k, s, solid_speed, k.dim, weather);
            continue;
        }
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(sky.solid_texture));
        DrawLayer(k, s, solid_speed, k.dim, weather);
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(sky.alpha_texture));
        DrawLayer(k, s, alpha_speed, k.flatten, false);
    }
}

// ---- the map's sky texture ----

// The first texture of the world whose name begins "sky"; its image from a
// replacement file (256 x 128) or the map's own pixels becomes the two layers.
void BuildFromWorld(Model* world) {
    sky.layers_built = false;
    sky.plain_texture = 0;
    if (!world || !world->textures) return;
    for (int i = 0; i < world->numtextures; i++) {
        Texture* t = world->textures[i];
        if (!t || Str_CompareN(t->name, "sky", 3)) continue;
        t->skyrain = !Str_CompareN(t->name, "skyrain", 7);
        t->skylight = !Str_CompareN(t->name, "skylight", 8);
        t->skysnow = !Str_CompareN(t->name, "skysnow", 7);
        if (uint8_t* rgba = GL_LoadImage(t->name, false)) {
            const int w = loaded_image_width, h = loaded_image_height;
            if (w == SKY_WIDTH && h == SKY_HEIGHT) {
                R_BuildSkyTextures(rgba, 4);
                t->map_pixels = 1;
            } else {
                Con_Print("R_BuildSkyTextures: %s is %i x %i, not %i x %i; the sky is drawn unlayered\n", t->name, w,
                          h, SKY_WIDTH, SKY_HEIGHT);
                sky.plain_texture = GL_LoadTexture(t->name, w, h, rgba, true, false, 4);
            }
            std::free(rgba);
            return;
        }
        const ModelImage& im = t->image;
        if (im.pixels && im.bytes == 1 && im.width == SKY_WIDTH && im.height == SKY_HEIGHT) {
            R_BuildSkyTextures(im.pixels, 1);
            return;
        }
        Con_Print("R_BuildSkyTextures: %s is %i x %i, not %i x %i; the sky is drawn unlayered\n", t->name, t->width,
                  t->height, SKY_WIDTH, SKY_HEIGHT);
        sky.plain_texture = t->gl_texturenum;
        return;
    }
}

// The world's first block: "sky" or "skyname" names its skybox.
void ScanWorldspawn(const Model* world) {
    const char* text = world && world->entities ? COM_ParseToken(world->entities) : nullptr;
    if (!text || parse_token[0] != '{') return;
    for (;;) {
        text = COM_ParseToken(text);
        if (!text || parse_token[0] == '}') return;
        char key[64];
        Str_CopyBounded(key, parse_token, sizeof key);
        for (int n = Str_Length(key); n > 0 && key[n - 1] == ' '; n--) key[n - 1] = 0;
        text = COM_ParseToken(text);
        if (!text) return;
        if (!Str_Compare(key, "sky") || !Str_Compare(key, "skyname")) R_SetSkybox(parse_token);
    }
}

void LoadSky_f() {
    if (Cmd_ArgCount() == 1) {
        if (sky.name[0])
            Con_Print("Current sky: %s\n", sky.name);
        else
            Con_Print("Error: No skybox has been set\n");
    } else if (Cmd_ArgCount() == 2) {
        R_SetSkybox(Cmd_Arg(1));
    } else {
        Con_Print("Usage: loadsky skyname\n");
    }
}

void NoBolt(int, const float*, const float*) {}

}  // namespace

SkyHooks r_sky_hooks = {.lightning_bolt = NoBolt};

void R_SkyStart() {
    Cmd_AddCommand("loadsky", LoadSky_f);
    std::memset(sky.faces, 0, sizeof sky.faces);
    sky.server_name[0] = 0;
    r_surface_hooks.draw_skybox = DrawSkyBox;
    r_surface_hooks.skybox_loaded = SkyboxLoaded;
    r_surface_hooks.draw_sky_surfaces = DrawSkySurfaces;
}

void R_SetSkybox(const char* name) {
    // Names reach here from maps and servers: they stay inside the game's folders.
    if (name[0] && (Str_Length(name) >= SKYBOX_NAME - 8 || !FS_CheckName(name, true))) {
        Con_Print("R_SetSkybox: %.64s is not a usable sky name\n", name);
        return;
    }
    Str_CopyBounded(sky.name, name, sizeof sky.name);
    std::memset(sky.faces, 0, sizeof sky.faces);
    if (sky.name[0] && R_HasContext()) LoadFaces();
}

const char* R_SkyboxName() { return sky.name; }

void R_SkyLayerTextures(int* solid, int* alpha) {
    *solid = sky.layers_built ? sky.solid_texture : 0;
    *alpha = sky.layers_built ? sky.alpha_texture : 0;
}

void R_BuildSkyTextures(const uint8_t* pixels, int bytesperpixel) {
    if (!R_HasContext()) return;
    int sum[3] = {0, 0, 0};
    // The solid layer: the right half.
    for (int y = 0; y < SKY_LAYER; y++) {
        for (int x = 0; x < SKY_LAYER; x++) {
            uint8_t* out = sky.solid + (y * SKY_LAYER + x) * 4;
            const int at = y * SKY_WIDTH + x + SKY_LAYER;
            if (bytesperpixel == 4) {
                std::memcpy(out, pixels + at * 4, 4);
            } else {
                const uint32_t c = d_8to24table[pixels[at]];
                out[0] = static_cast<uint8_t>(c);
                out[1] = static_cast<uint8_t>(c >> 8);
                out[2] = static_cast<uint8_t>(c >> 16);
                out[3] = 255;
                for (int k = 0; k < 3; k++) sum[k] += out[k];
            }
        }
    }
    const int texels = SKY_LAYER * SKY_LAYER;
    const uint8_t average[3] = {static_cast<uint8_t>(sum[0] / texels), static_cast<uint8_t>(sum[1] / texels),
                                static_cast<uint8_t>(sum[2] / texels)};
    // The alpha layer: the left half; in 8-bit images index 0 is clear, in the
    // solid layer's average colour.
    for (int y = 0; y < SKY_LAYER; y++) {
        for (int x = 0; x < SKY_LAYER; x++) {
            uint8_t* out = sky.alpha + (y * SKY_LAYER + x) * 4;
            const int at = y * SKY_WIDTH + x;
            if (bytesperpixel == 4) {
                std::memcpy(out, pixels + at * 4, 4);
            } else if (pixels[at] == 0) {
                std::memcpy(out, average, 3);
                out[3] = 0;
            } else {
                const uint32_t c = d_8to24table[pixels[at]];
                out[0] = static_cast<uint8_t>(c);
                out[1] = static_cast<uint8_t>(c >> 8);
                out[2] = static_cast<uint8_t>(c >> 16);
                out[3] = 255;
            }
        }
    }
    if (!sky.solid_texture) {
        sky.solid_texture = next_texture_number++;
        sky.alpha_texture = next_texture_number++;
    }
    UploadLayer(sky.solid_texture, sky.solid, 3);
    UploadLayer(sky.alpha_texture, sky.alpha, 4);
    sky.layers_built = true;
}

void R_RestoreSky() {
    if (!R_HasContext() || !sky.layers_built || !sky.solid_texture) return;
    UploadLayer(sky.solid_texture, sky.solid, 3);
    UploadLayer(sky.alpha_texture, sky.alpha, 4);
}

void R_SkyLevelStart() {
    // A new map clears the skybox; its own key may name one, the server's message later.
    R_SetSkybox("");
    ScanWorldspawn(R_WorldModel());
    Str_CopyBounded(sky.server_name, r_client.skybox_name(), sizeof sky.server_name);
    if (sky.server_name[0]) R_SetSkybox(sky.server_name);
    if (R_HasContext()) BuildFromWorld(R_WorldModel());
    for (int i = 0; i < 3; i++) sky.thunder[i] = r_client.precache_sound(Str_Format("ambience/thunder%i.wav", i + 1));
}

void R_SkyFrame() {
    // The server's sky message may arrive after the level started.
    const char* named = r_client.skybox_name();
    if (Str_Compare(named, sky.server_name)) {
        Str_CopyBounded(sky.server_name, named, sizeof sky.server_name);
        R_SetSkybox(named);
    }
}
