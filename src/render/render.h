// The renderer: textures and image files, world surfaces and lightmaps, the
// scene, alias models and sprites, sky, water and fog, particles and 2D drawing.
// The model records it draws are the model subsystem's (model/model.h).
#pragma once

#include "common/common.h"
#include "model/model.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <cstdint>

struct Cvar;

// ---- what the renderer keeps in each client entity ----

struct RenderEntity;

// One link of an entity into one world leaf; the leaf and the entity each chain
// their own links.
struct EntityFragment {
    Leaf* leaf;
    EntityFragment* leafnext;
    RenderEntity* entity;
    EntityFragment* entnext;
};

// The renderer's own per-entity state: where the entity is, for the draw order,
// and its smoothed origin and angles between two network updates.
struct EntityRenderState {
    int leaf_contents;        // contents of the leaf at the origin, each frame
    int visframe;             // frame the entity was last listed in
    bool drawn;               // drawn already in this frame's sorted pass
    NodeBase* topnode;        // first node whose plane splits the entity's box
    float frame_start_time;
    float translate_start_time;
    float rotate_start_time;
    vec3_t origin1, origin2;  // interpolation points of the origin
    vec3_t angles1, angles2;
    // Alias drawing: the MDL pose blend (real time), the MD2 frame blend (client
    // time) and the model light colour smoothed over two frames.
    float pose_start_time;
    int pose1, pose2;         // previous and current pose
    float frame_interval;     // seconds of the current pose
    const Model* md2_model;   // the model the MD2 frame state belongs to
    int md2_frame1, md2_frame2;
    float md2_start_time;
    float light_color[3];
};

// ---- what the renderer draws: the client's entities, lights and styles ----

constexpr int R_MAX_VISEDICTS = 256;  // entities of one frame's visible list
constexpr int R_MAX_MODELS = 256;     // model precache slots, 0 unused
constexpr int R_MAX_OVERLAYS = 256;   // screen-picture overlays of the game program

// One entity as the client keeps it and the renderer draws it.
struct RenderEntity {
    bool forcelink;                   // appeared afresh or jumped: snap, do not interpolate
    EntityBaseline baseline;
    double msgtime;                   // server time of the last block that carried it
    vec3_t msg_origins[2];            // latest, previous
    vec3_t origin;                    // drawn this frame
    vec3_t msg_angles[2];
    vec3_t angles;
    Model* model;                     // null: not drawn
    EntityFragment* efrag;            // the renderer's fragment chain
    int frame;
    float syncbase;
    const uint8_t* colormap;          // 64 x 256 translation table
    int effects;
    int skin;
    float alpha;                      // 1 opaque
    float scale;                      // 1 natural size
    float glow_size, glow_red, glow_green, glow_blue;
    EntityRenderState render;         // owned by the renderer
    float trail_time, trail_strength;
    float light_offset[3];
    int trail_flags;
    int effect_style;
    vec3_t old_origin;                // before this frame's relink, start of trails
};

struct DynamicLight {
    int reserved;
    vec3_t origin;
    float radius;
    float die;                        // client time
    float decay;                      // radius lost per second
    float minlight;
    int key;                          // owning entity, 0 none
    float color[3];
};

struct LightStyle {
    int length;
    char map[64];
};

// A screen-picture overlay sent by the game program.
struct LmpOverlay {
    int active;
    int x, y;
    char name[32];
    char picture[128];
    int layout;                       // 0 picture, 1 repeated, 2 text, 3 translucent
    int param1, param2, param3;
};

struct Sfx;  // a sound effect of the sound system

// The client owns the entities, lights and level state the renderer draws. It
// hands them over once, by pointing these at its own records (CL_LinkRenderer,
// which the host's Host_WireHooks calls); until then they point at an empty scene
// of the renderer's own: no level, no entities, time 0, not connected, and the
// services do nothing. The renderer reads through them while it draws, while its
// effects run and when a level starts; the fragment pool and the visible list it
// also fills.
struct RenderClient {
    // The level.
    const double* time;                    // client time
    const bool* paused;
    Model* const* worldmodel;              // null while no level is loaded
    Model* const* model_precache;          // R_MAX_MODELS slots, slot 0 unused
    const int* maxclients;
    const int* viewentity;                 // the player's entity number, 0 none
    const int* intermission;               // 0 none, 1 intermission, 2 finale, 3 cut scene
    const int* items;                      // the player's item bits (IT_)
    const int* health;                     // the player's health statistic
    const double* last_received_message;   // real time of the last server block
    // The connection.
    bool (*connected)();                   // talking to a server
    bool (*signed_on)();                   // connected and every signon stage done
    bool (*demo_playing)();
    bool (*dedicated)();                   // a dedicated server: there is no client
    // Entities, lights and styles.
    RenderEntity* entities;                // the network entities, `num_entities` of them
    int num_entities;
    RenderEntity* viewent;                 // the weapon model in front of the eye
    DynamicLight* dlights;                 // MAX_RENDER_DLIGHTS
    const LightStyle* lightstyles;         // MAX_LIGHT_STYLES
    LmpOverlay* overlays;                  // R_MAX_OVERLAYS
    RenderEntity** visedicts;              // this frame's visible list, R_MAX_VISEDICTS
    int* numvisedicts;
    EntityFragment** free_efrags;          // unused fragment links, chained through entnext
    const uint8_t* const* global_colormap; // the shade map, 64 x 256
    const Cvar* chase_active;              // the chase camera's settings
    const Cvar* chase_trans;
    // The client's services.
    int (*player_colors)(int slot);        // shirt * 16 + trousers of a player slot; -1 no such slot
    DynamicLight* (*new_light)(int key);   // a light slot for an entity (0: any)
    const char* (*skybox_name)();          // the sky box the server named, "" none
    void (*draw_view)();                   // fills r_refdef from the view entity and renders it
    void (*update_blend)();                // once per screen update: the shifts fade, the blend follows
    void (*contents_blend)(int contents);  // the eye's leaf contents tint the blend
    Sfx* (*precache_sound)(const char* name);  // null when sound is off
    void (*start_sound)(int entity, int channel, Sfx* sfx, const float* origin, float volume, float attenuation);
};
extern RenderClient r_client;
// A setting another subsystem registers (the server's sky and surface effects, the
// video layer's sizes), found by name the first time it is read and held from then
// on; it reads 0 while nothing has registered it.
struct SharedSetting {
    const char* name;
    Cvar* held;
};
float R_Setting(SharedSetting* setting);
// The client's level as the renderer reads it.
inline Model* R_WorldModel() { return *r_client.worldmodel; }
inline double R_ClientTime() { return *r_client.time; }
// The player's own entity (the view entity), or null.
RenderEntity* R_PlayerEntity();
// The number of a network entity; 0 for any other entity (static, temporary, the weapon).
int R_EntityNumber(const RenderEntity* entity);

// ============================================================================
// Textures and image files
// ============================================================================

constexpr int MAX_GLTEXTURES = 2048;
constexpr int GLTEXTURE_NAME = 64;              // identifier bytes, terminator included
constexpr int TEX_MAX_SCALED = 1024;            // largest side of an uploaded texture
constexpr int TEX_MAX_INDEXED = 512 * 512;      // 8-bit pixels the static conversion buffer holds
constexpr int IMAGE_MAX_SIDE = 4096;            // larger images and textures are refused
constexpr int IMAGE_MAX_FILE = 128 * 1024 * 1024;  // bytes of an image file the readers take

// One record per distinct texture; records live for the whole run. Each keeps a
// copy of its source pixels, so that a new GL context gets every texture again
// under the same number (GL_RestoreTextures).
struct GLTexture {
    int width, height;  // of the source image, not the scaled upload
    int texnum;         // the GL texture name callers bind
    int bytesperpixel;  // 1 (palette indices) or 4 (RGBA)
    char identifier[GLTEXTURE_NAME];
    int mipmap;
    uint16_t crc;       // of the source pixel bytes
    bool alpha;         // uploaded with an alpha channel asked for
    int filter_min, filter_mag;  // filters set by GL_SetTextureFilter; 0 = the upload's own
    uint8_t* pixels;    // malloc'd copy of the source (width * height * bytesperpixel), or null
};

// The next free GL texture name. Parts that need names without records (lightmaps,
// player skins, skybox faces) take a block by reading it and adding their count.
extern int next_texture_number;
// Size of the image that LoadTGA or PCX_Read returned last.
extern int loaded_image_width, loaded_image_height;
extern int texture_filter_min, texture_filter_mag;

// Registers gl_texturemode and resetTextures, and gl_themefolder and gl_max_size
// when nothing registered them before. A gl_max_size below 1 (its default, until the
// 2D start-up sets it from the driver) limits nothing but the 1024 cap.
void GL_TextureStartup();

// Returns the texture number of the record with this identifier, size and pixel
// checksum, or creates a record and uploads (`data` holds width * height *
// bytesperpixel bytes). Without a GL context (dedicated server, video not started)
// only the record is made. A side outside 1..IMAGE_MAX_SIDE is a host error.
int GL_LoadTexture(const char* identifier, int width, int height, const uint8_t* data, bool mipmap, bool alpha,
                   int bytesperpixel);
// The replacement image for a texture name (theme folder first; TGA, PNG, JPEG, then
// PCX), as RGBA rows from the top (malloc'd; the caller frees it), or null. A file
// that cannot be read is skipped with one message naming it.
uint8_t* GL_LoadImage(const char* name, bool complain);
// GL_LoadImage uploaded under the name as given; 0 when there is no image or on a
// dedicated server.
int GL_LoadImageTexture(const char* name, bool complain, bool mipmap);
// Sets a texture's filters now and keeps them for a later restore.
void GL_SetTextureFilter(int texnum, int minimize, int maximize);
// Uploads every record again from its kept pixels, under its own number and with its
// filters: what a new GL context needs. Nothing without a context.
void GL_RestoreTextures();

// The readers take an opened file positioned at the image's start, with the image's
// length (which may lie inside a pack), and close it on every path. They return
// malloc'd RGBA rows from the top and set loaded_image_width/height. An image they do
// not take (a TGA of another type, with a colour map or other pixel sizes, a bad
// header, a truncated, empty or damaged file) prints why and gives null.
uint8_t* LoadTGA(FILE* file, int length, const char* name);
uint8_t* PCX_Read(FILE* file, int length, const char* name);
uint8_t* LoadPNG(FILE* file, int length, const char* name);
uint8_t* LoadJPEG(FILE* file, int length, const char* name);
// The same over a whole file image in memory; the size goes to the out parameters.
uint8_t* TGA_Decode(const uint8_t* data, int size, const char* name, int* width, int* height);
uint8_t* PCX_Decode(const uint8_t* data, int size, const char* name, int* width, int* height);
uint8_t* PNG_Decode(const uint8_t* data, int size, const char* name, int* width, int* height);
uint8_t* JPEG_Decode(const uint8_t* data, int size, const char* name, int* width, int* height);
// A frame's RGB rows, bottom row first (as GL reads them), as a PNG file image
// (malloc'd, its size in *size), or null.
uint8_t* PNG_Encode(const uint8_t* rgb_bottom_up, int width, int height, size_t* size);

// Upload arithmetic: the power-of-two size of a source image, the 16.16 fixed-point
// bilinear resampler and the in-place 2 x 2 mip reduction.
void GL_ScaledSize(int width, int height, int* scaled_width, int* scaled_height);
void GL_ResampleBilinear(const uint8_t* in, int in_width, int in_height, uint8_t* out, int out_width, int out_height);
void GL_HalveImage(uint8_t* data, int width, int height);

// Turns the pixels a brush loader kept into textures: a replacement image under the
// texture's name first, else the map's own pixels, with the fullbright mask as
// "fbrm_<name>". Skies are left to the sky code and the placeholder to the
// renderer; textures that already have a number are skipped.
void GL_UploadBrushTextures(Model* model);
// The same for a sprite's frames: a replacement image "<model without extension>_<n>"
// first, else the frame's pixels as "<model>_<n>" with alpha (n is the frame's index,
// or index * 100 + position inside a group).
void GL_UploadSpriteFrames(Model* model);
// Loads an MD2 model's named skin images (complaining, mipmapped), each falling back
// to "<model without extension>.pcx"; a skin with neither stays 0 (untextured).
void GL_LoadMd2Skins(Model* model);

int GL_TextureCount();
const GLTexture* GL_TextureAt(int index);  // null outside the table

// ============================================================================
// World surfaces and lightmaps
// ============================================================================

constexpr int MAX_LIGHTMAP_BLOCKS = 512;   // lightmap textures of BLOCK_SIZE x BLOCK_SIZE
constexpr int LIGHTMAP_BLOCK_SIZE = 128;   // texels a side of a lightmap block
constexpr int LIGHTMAP_BYTES = 4;          // red, green, blue, alpha 255
constexpr int MAX_LIGHT_STYLES = 64;       // animated styles the server names
constexpr int LIGHT_STYLE_VALUES = 256;    // values indexed by a surface's style byte
constexpr int LIGHT_STYLE_DEFAULT = 264;   // every value when a map starts
constexpr int MAX_RENDER_DLIGHTS = 256;    // the client's dynamic lights


// Frame state the scene fills and the world code reads (defined in gl_rsurf.cpp).
struct RenderFrame {
    int framecount;       // raised once per rendered view
    int visframecount;    // raised when the visible leaf set is rebuilt
    int dlightmarkcount;  // light-marking counter (reset at each level)
    vec3_t origin;        // view origin
    vec3_t vpn, vright, vup;  // forward, right and up of the view angles
    Plane frustum[4];     // type PLANE_ANY (3 or more), sign bits set
    Leaf* viewleaf;       // leaf of the view origin this frame
    Leaf* oldviewleaf;    // leaf the visible set was last built for
    float world_matrix[16];  // modelview saved after the view set-up
    bool mirror_seen;     // a mirror surface was met this frame
    bool mirror_view;     // drawing the view seen in a mirror
    Surface* mirror_chain;   // mirror surfaces met by the walk
    RenderEntity* currententity;  // the entity being drawn
    bool outlines_only;   // the wireframe pass: surfaces drawn as outlines only
    vec3_t lightspot;     // where R_SampleLightAt met the floor (shadows)
    Plane* lightplane;    // and that floor's plane
};
extern RenderFrame r_frame;
extern RenderEntity r_worldentity;  // the world as an entity: model = world, rest zero

// What the surface drawing asks of the sky, the texture scripts and the particle
// effects. Their owners fill the entries at start-up; an entry left null is
// skipped (its surfaces or effects are not drawn).
struct SurfaceHooks {
    void (*draw_skybox)();                      // the sky chain with a skybox loaded
    bool (*skybox_loaded)();
    void (*draw_sky_surfaces)(Surface* chain);  // the scrolling sky
    void (*draw_scripted_surface)(Surface* surface, Texture* texture);  // texture scripts
    // Particle effects of turbulent surfaces at a point.
    void (*water_fog)(const vec3_t point);
    void (*water_fog_tinted)(const vec3_t point, const int* color, int amount);
    void (*lava_smoke)(const vec3_t point);
    void (*lava_spark)(const vec3_t point, int count);
    void (*teleport_flare)(const vec3_t point);
    void (*teleport_focus)(const vec3_t point);
    void (*rain_drop)(const vec3_t point);
    void (*white_smoke)(const vec3_t point, int spread);
    void (*coloured_spray)(const vec3_t point, int count, const int* color, const vec3_t velocity, int spread,
                           float life);
    void (*snow_flake)(const vec3_t point);
};
extern SurfaceHooks r_surface_hooks;

extern int light_style_values[LIGHT_STYLE_VALUES];
extern float turb_sine_table[256];
extern int r_caustic_textures[32];  // "textures/caustics/caust%i", 0 = not loaded
extern int r_detail_texture;        // "textures/detail", 0 = not loaded

// Once per map, after its models are loaded (r_client.model_precache): every surface's
// lightmap and polygon, and the upload of the used blocks when there is a context.
void R_BuildAllLightmaps();
// Each frame: the 64 style values from the client's light styles at client time.
void R_AnimateLightStyles();
// Each frame after set-up: marks world surfaces touched by each live dynamic light.
void R_MarkDynamicLights();
// Each frame after the frustum is set: stamps the leaves seen from the view leaf.
void R_MarkVisibleLeaves();
// Marks a brush entity's submodel with every live dynamic light (its own tree).
void R_MarkSubmodelLights(Model* model);
// Walks and draws the world front to back, collecting sky, water and mirror chains;
// draws the sky chain at the end.
void R_DrawWorldModel();
// A brush entity's surfaces, for the scene's entity loop.
void R_DrawBrushEntity(RenderEntity* entity);
// The water chain the walk collected, in the saved world matrix.
void R_DrawLiquidSurfaces();
// The light on the floor below a point: red, green, blue (0..255 and above).
void R_SampleLightAt(const vec3_t point, int* color);
// The current frame of an animated texture for the current entity.
Texture* R_TextureAnimation(Texture* base);
bool R_BoxOutsideFrustum(const vec3_t mins, const vec3_t maxs);

// Lightmap internals, reachable for tests and the benchmark.
struct LightmapBlockState {
    const uint8_t* texels;        // BLOCK_SIZE * BLOCK_SIZE * 4 bytes
    const int* allocated;         // BLOCK_SIZE column heights
    bool modified;
    int dirty_left, dirty_top, dirty_width, dirty_height;
};
LightmapBlockState R_LightmapBlock(int block);
int R_LightmapTexture(int block);  // GL texture number, 0 before the first build
// Forgets the lightmaps of an earlier renderer start: the next build takes new numbers.
void R_LightmapStart();
// Takes a w x h rectangle from the first block with room; the block, or a host error.
int R_AllocLightmapBlock(int width, int height, int* x, int* y);
void R_ClearLightmapBlocks();
// Uploads the built blocks again (a new GL context).
void R_RestoreLightmaps();
// Rebuilds one surface's texels into its block (marking the block's dirty rows).
void R_RebuildSurfaceLightmap(Surface* surface);
// The lightmap update a drawn surface gets; true when its texels were rebuilt.
bool R_UpdateSurfaceLightmap(Surface* surface);
// Uploads a block's pending rows (when it is modified) and binds it.
void R_BindLightmap(int block);

// ============================================================================
// Sky, water and fog
// ============================================================================

// The sky's lightning bolts are beams, which the client (above the renderer) keeps:
// the host points this at them; by default no bolt is drawn. `bolt` is 0..2.
struct SkyHooks {
    void (*lightning_bolt)(int bolt, const float* start, const float* end);
};
extern SkyHooks r_sky_hooks;

// Start-up (from R_Start): the sky, fog-zone and texture-script commands, the surface
// hooks of the sky chain, and the images of the surface passes (caustics, detail,
// environment map).
void R_SkyStart();
void R_FogStart();
// Stores a skybox name ("" = the classic sky) and loads its six faces "gfx/env/<name>"
// + rt, bk, lf, ft, up, dn, each falling back to "gfx/env/kavrisky<suffix>". A name
// that would leave the game's folders is refused with a message.
void R_SetSkybox(const char* name);
const char* R_SkyboxName();
// The classic sky's two layers from a 256 x 128 image (1 byte: palette indices, 4: RGBA).
void R_BuildSkyTextures(const uint8_t* pixels, int bytesperpixel);
// The classic sky's layer textures (0 before the first sky was built), for benchmarks.
void R_SkyLayerTextures(int* solid, int* alpha);
// New map (after its textures are uploaded): the world's sky keys, the server's sky
// and the classic layers from the world's sky texture.
void R_SkyLevelStart();
// Uploads the classic sky's two layers again (a new GL context).
void R_RestoreSky();
// Each scene pass: follows the server's sky message.
void R_SkyFrame();
// Start of each scene pass: moves the fog towards the zone while zone_enable is set.
void R_FogZoneStep();
// New map, before its settings run: a zone left drifting from before stops.
void R_FogLevelStart();

// ---- texture scripts (scripts/textures.txt) ----

constexpr int MAX_TEXTURE_SCRIPTS = 512;  // records; record 0 is never filled (script 0 = none)

// Start-up: the scripted-surface hook and the images of the surface passes
// ("textures/shiny", "textures/caustics/caust0..31", "textures/detail").
void R_ScriptStart();
// Reads "scripts/textures.txt" (the 2D start-up calls it, before any picture is made;
// a missing file prints the failure line and leaves no scripts). The parser alone
// returns the number of scripts read (at most 511).
void R_LoadTextureScripts();
int R_ParseTextureScripts(const char* text);
// The script of a texture name (any case) with its images and stages loaded; 0 = none.
int R_FindTextureScript(const char* name);
// New map: every loaded brush model's textures get their script numbers.
void R_ScriptLevelStart();
// The texture number of a script's current animation frame (by host time).
int R_ScriptAnimFrame(int script);
// 2D pictures through a script: coordinates through its scroll, wave and scale; the
// texture of a stage (its animation frame or map image, else the picture's own);
// the alpha it asks for (with blendfunc set, else 1); the next stage (0 = none).
float R_ScriptCoordS(float s, int script);
float R_ScriptCoordT(float t, int script);
int R_ScriptStageTexture(int script, int own_texnum);
float R_ScriptPictureAlpha(int script);
int R_ScriptNextStage(int script);

// What a script holds, for tests and diagnostics.
struct TextureScriptInfo {
    const char* name;
    const char* mapname;
    int texture;
    bool hasmap, turb, scroll, turbvert, anim;
    int animcount;
    float alpha, texscale, animtime;
    int blendfunc, envmap;
    int nextstage;
    int current_frame;
};
TextureScriptInfo R_TextureScriptInfo(int script);

// ============================================================================
// Scene
// ============================================================================

// The GL entry points every renderer file draws with (gl_calls.def), fetched by
// R_LoadGL. Without a GL context (dedicated server, `-headless`) they stay null and
// R_HasContext is false: the scene and screen entry points then do nothing.
struct RenderGL {
#define GL_CALL(ret, name, params) ret(*name) params;
#include "render/gl_calls.def"
#undef GL_CALL
};
extern RenderGL rgl;
bool R_LoadGL();       // true when every entry point was found in the current context
bool R_HasContext();   // the renderer started over a live GL context

// What the view code fills before each R_RenderView: where the eye is and what it
// sees. The rectangle is in virtual-screen pixels (vid.width x vid.height).
struct RefreshDef {
    int x, y, width, height;  // view rectangle
    vec3_t vieworg;
    vec3_t viewangles;        // pitch, yaw, roll in degrees
    float fov_x, fov_y;       // degrees
};
extern RefreshDef r_refdef;

// The renderer's start-up (variables, commands, texture numbers) at video start,
// and its new-map step once the client has the map's models (the world and the
// precached models of r_client). Both do nothing without a GL context.
void R_Start();
void R_LevelStart();
// A new GL context replaced the old one (a window made again, a second start in one
// process): the entry points are fetched again and every texture, lightmap, sky
// layer and player skin is uploaded again under its own number.
void R_RestoreContext();
// Renders one view of r_refdef: world, entities, water, glows, tints.
void R_RenderView();
// The four side planes of the view pyramid (facing inwards) for an eye and its
// view vectors and fields of view in degrees.
void R_SetFrustum(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up, float fov_x,
                  float fov_y, Plane out[4]);

// Entity fragments: which world leaves an entity's box touches, so the world walk
// can list entities that sit in visible leaves (static entities are linked once).
void R_LinkFragments(RenderEntity* entity);
void R_UnlinkFragments(RenderEntity* entity);
// Adds the entities of a leaf's fragment chain to this frame's visible list
// (r_client.visedicts), each once per frame number.
void R_StoreEfrags(EntityFragment** chain, int framecount);

// Glows: camera-facing additive quads. kind 1 stays until removed, kind 2 lasts one
// frame and is never hidden by walls, anything else lasts one frame and is drawn
// only when nothing stands between it and the eye. The short form is white.
constexpr int MAX_GLOWS = 255;  // slots 1..254 are used
void R_AddGlow(const vec3_t position, int size, int kind, int alpha, int red, int green, int blue);
void R_AddGlow(const vec3_t position, int size, int kind, int alpha);

// ---- alias models and sprites on screen (gl_alias.cpp, gl_sprite.cpp) ----

constexpr int SHADE_YAW_ROWS = 16;     // shading table rows: yaw in steps of 22.5 degrees
constexpr int SHADE_NORMALS = 256;     // columns: a vertex's light normal byte
constexpr int MAX_PLAYER_SKINS = 16;   // translated player skins, one per player slot

// Light factor of a vertex by quantized yaw row and light normal (0.7 .. 1.99).
float R_ShadeFactor(int row, int normal);
// Draws one alias-model entity (MDL or MD2) with its effect, light, smoothing, skin,
// fullbright mask, glow and shadow; `cull` skips it when its box is outside the
// frustum (world entities); the view model passes false and is placed directly.
void R_DrawAliasEntity(RenderEntity* entity, bool cull);
// The textures of a model's skins (MDL: replacement images, the 8-bit skins with
// their fullbright masks, group frames; MD2: the named images). Safe to call again.
void GL_UploadAliasSkins(Model* model);
// Rebuilds player `slot`'s coloured skin texture from its entity's MDL skin and the
// slot's colours; nothing for other models or without a GL context.
void R_TranslateSkin(int slot);
// Forgets the translated skins, so each is built again when next drawn (a new GL context).
void R_ForgetPlayerSkins();
// The texture number of player `slot`'s translated skin (taken at R_Start).
int R_PlayerSkinTexture(int slot);
// The frame of a sprite entity to draw now (bad frame numbers give frame 0).
SpriteFrame* R_DrawSprite(RenderEntity* entity);
void R_DrawSpriteEntity(RenderEntity* entity);

// What `r_speeds` counts in one scene pass.
struct RenderSpeeds {
    int world_polys;
    int entity_polys;
};
extern RenderSpeeds r_speeds_counts;
// The last scene pass's figures, kept for tests and `r_speeds`.
extern RenderSpeeds r_speeds_last;

// ---- 2D drawing (gl_draw.cpp) ----

// Every 2D coordinate is in virtual-screen pixels (vid.width x vid.height), origin
// top left, y down. Calls queue textured quads that are drawn in batches (one draw
// per run of quads with the same texture); Draw_Flush sends what is queued, and the
// screen calls it before anything draws with GL directly and at the end of a frame.
struct Picture {
    int width, height;  // virtual pixels
    int texnum;         // 0: nothing to draw (a missing or refused picture)
    float sl, tl, sh, th;
    int script;         // texture script of the picture's name, 0 = none
};

constexpr int MAX_CACHED_PICS = 128;
constexpr int CROSSHAIR_SLOTS = 10;

// One queued vertex: position, texture coordinates, colour.
struct DrawVertex {
    float x, y, s, t;
    uint8_t rgba[4];
};
// Test seam: when set, every batch Draw_Flush sends is also handed here (texture 0
// for untextured fills), and drawing works without a GL context.
using DrawBatchHook = void (*)(int texture, const DrawVertex* vertices, int count);
void Draw_SetBatchHook(DrawBatchHook hook);

void Draw_Start();
// Takes the entry points of a new GL context (its textures come back with R_RestoreContext).
void Draw_RestoreContext();
// The colour of the quads that follow (text, pictures), until Draw_Colour(1, 1, 1, 1).
void Draw_Colour(float r, float g, float b, float a);
void GL_Setup2D();
void Draw_Flush();
void Draw_Char(int x, int y, int character);
void Draw_PlainChar(int x, int y, int character);
// Text with the colour markup ("&f" + red, green, blue in ninths + two more
// characters; "&r" resets); `length` 0 is the whole text.
void Draw_Text(int x, int y, const char* text, int length = 0);
void Draw_AltText(int x, int y, const char* text, int length = 0);
void Draw_Picture(int x, int y, const Picture* picture);
void Draw_PictureAlpha(int x, int y, const Picture* picture, float alpha);
void Draw_TranslatedPicture(int x, int y, const Picture* picture, const uint8_t* translation);
// A picture stretched over a rectangle.
void Draw_PictureRect(int x, int y, int width, int height, const Picture* picture);
void Draw_ConsoleBack(int lines);
void Draw_TileRect(int x, int y, int width, int height);
void Draw_FillRect(int x, int y, int width, int height, int palette_colour);
void Draw_DimScreen();
// The disk icon "disc" in the top right corner, drawn into the front buffer so
// that it shows at once (the file system's hook while a file loads).
void Draw_DiskIcon();
// The picture of a WAD lump; a missing lump or one that is not a picture is fatal.
const Picture* Draw_WadPicture(const char* name);
// A picture file through the 128-entry cache. A name the file system refuses, a
// missing or malformed file and a full table print why (once) and give a picture
// with texnum 0, which draws nothing.
const Picture* Draw_CachePic(const char* path);
void Draw_CrosshairMark(int slot);
// The loading screen's map shot and map-name pictures (the blank ones by default).
const Picture* Draw_MapShot();
const Picture* Draw_MapName();
void Crosshair_LoadScript();
// What the crosshair script gave a slot, for tests and the menu.
struct CrosshairSlot {
    int texnum;
    float xsize, ysize, alpha, red, green, blue;
};
bool Draw_CrosshairScripted();
const CrosshairSlot* Draw_Crosshair(int slot);
// The font's texture and the cell of a character, for tests and benchmarks.
int Draw_CharsetTexture();

// The console's markup form for stored rows: "&f" codes take 7 characters, "&r"
// takes 3, none of them drawn; a code cut off by the row's end ends the row.
void Draw_ConsoleText(int x, int y, const char* text, int length);

// ---- the console on screen (gl_console.cpp) ----

extern int con_shown_lines;   // height in pixels of the console as last drawn
extern int con_notifylines;   // lowest y the notify lines reached
// The console panel at `lines` pixels high (background, rows, scroll-back marks and,
// with `draw_input`, the input line).
void Con_DrawPanel(int lines, bool draw_input);
// The last four rows while they are new, at the top of the screen, and the chat line.
void Con_DrawNotifyLines();
void Con_DrawEditLine();

// ---- the screen (gl_screen.cpp) ----

// The view rectangle in virtual-screen pixels and its fields of view.
struct ViewRect {
    int x, y, width, height;
    float fov_x, fov_y;
};
extern ViewRect scr_vrect;
// The window's drawing area of the frame being composed (from GL_FrameBegin).
struct ScreenWindow {
    int x, y, width, height;
};
extern ScreenWindow scr_window;
// The parts of the screen other subsystems draw, called in their place in the
// frame; each starts as a no-op and its owner sets it at start-up.
struct ScreenHooks {
    void (*draw_status_bar)();    // the status bar (SCR_StatusBarLines tall) and score tables
    void (*draw_intermission)();  // the intermission overlay while the game has the keys
    void (*draw_finale)();        // the finale overlay (the centre print follows it)
    void (*draw_menu)();          // the menus, over everything but the frame counter
    void (*open_main_menu)();     // `toggleconsole` at the console while disconnected
    bool (*local_server)();       // a server runs in this process (the loading screen)
    void (*stop_sounds)();        // the loading plaque silences the sound
};
extern ScreenHooks scr_hooks;

constexpr int SCR_CENTER_SIZE = 1024;  // bytes of the centre print, terminator included

void SCR_Start();
// The screen's `brightness` (1 until the screen starts) and `dbrightness`, which
// the view's tints read each frame.
float SCR_Brightness();
float SCR_ExtraBrightness();
// Composes one frame in the window: the 3D view while a level is up, then the 2D
// layer (tiles, crosshair, icons, centre print, status bar, overlays, console,
// menus, frame counter). Called once per host frame.
void SCR_Refresh();
// The centre print: up to 1023 characters shown for scr_centertime seconds; a text
// starting with "/" and a letter is laid out by that letter.
void SCR_SetCenterText(const char* text);
const char* SCR_CenterText();           // the stored text
void SCR_DrawCenterPrint();             // draws it as it stands (the frame does this while it shows)
float SCR_CenterTimeLeft();             // seconds it still shows (0 hidden)
// The loading plaque: shown while connected and in a level, then screen updates
// stop until it is hidden (or 60 seconds pass).
void SCR_ShowLoadingPlaque();
void SCR_HideLoadingPlaque();
bool SCR_LoadingPlaqueUp();
// The modal yes/no box; true without a window.
bool SCR_AskYesNo(const char* text);
int SCR_StatusBarLines();               // 0, 24 or 48
float SCR_ConsoleHeight();              // the console's current height in pixels
// Recomputes scr_vrect from `fov` and `viewsize` (clamping both).
void SCR_ComputeViewRect();
// The fields of view of a view `width` x `height` (window pixels) for `fov`, the
// horizontal angle of a 4:3 view: wider views keep its vertical angle.
void SCR_FieldOfView(float fov, double width, double height, float* fov_x, float* fov_y);
// Gives the refresh definition the view rectangle and fields of view of scr_vrect.
void SCR_SetRefdefRect();

// The full-screen colour blend of the contents, damage, bonus and powerup shifts
// (r, g, b, a in 0..1): the client's view code sets it, the scene draws it.
extern float v_blend[4];

// The renderer's console variables (scene_vars.def), readable by every renderer file.
#define SCENE_VARIABLE(name, text, archive, meaning) extern Cvar name;
#include "render/scene_vars.def"
#undef SCENE_VARIABLE

// ============================================================================
// Particles (gl_particles.cpp: the pools, their update and drawing, pointfile;
// particle_effects.cpp: the effects)
// ============================================================================

// The particle effects, one entry per effect of render/effects.def, as the client
// and the surface code reach them. The particle start-up fills it; until then (and
// on a dedicated server) every entry does nothing.
struct ParticleEffects {
#define PARTICLE_EFFECT(name, parameters) void(*name) parameters;
#include "render/effects.def"
};
extern ParticleEffects r_fx;

constexpr int PARTICLES_DEFAULT = 4096;   // records of each pool without -particles
constexpr int PARTICLES_MAX = 65536;      // the most -particles gives either pool
constexpr int PARTICLES_POOLB_MIN = 512;  // the fewest records of the second pool
constexpr int POOLB_KINDS = 5;            // lists of the second pool

// The physics classes of the first pool: a bit mask, CLASS_B(n) = 2 to the power n.
constexpr int CLASS_B(int n) { return 1 << n; }
constexpr int PCLASS_BUBBLE = 2;
constexpr int PCLASS_SPARK = 4;
constexpr int PCLASS_BLOOD = 16;
constexpr int PCLASS_SNOW = 0x20;
constexpr int PCLASS_RAIN = 0x40;
constexpr int PCLASS_PUFF = 128;
constexpr int PCLASS_TELEPORT = 256;
constexpr int PCLASS_HEAVY = 512;
constexpr int PCLASS_SMOKE = CLASS_B(17);
constexpr int PCLASS_DYING = CLASS_B(21);
constexpr int PCLASS_CONVERGE = CLASS_B(24);

// The particle images, in the order of their texture numbers (the numbers
// TENT_CUSTOMPARTICLES sends). PARTICLE_TEXTURE(enumerator, "name", built-in pattern)
#define PARTICLE_TEXTURE_LIST(X)                                                                        \
    X(PT_PARTICLE, "particle", 0) X(PT_BPARTICLE, "bparticle", 0) X(PT_FGLOW, "fglow", 4)               \
    X(PT_SMOKE1, "smoke1", 1) X(PT_SMOKE2, "smoke2", 1) X(PT_SMOKE3, "smoke3", 1) X(PT_SMOKE4, "smoke4", 1) \
    X(PT_BSMOKE1, "b_smoke1", 1) X(PT_BSMOKE2, "b_smoke2", 1) X(PT_BSMOKE3, "b_smoke3", 1)              \
    X(PT_BSMOKE4, "b_smoke4", 1) X(PT_BLOOD, "blood", 0) X(PT_BUBBLE, "bubble", 7) X(PT_SNOW, "snow", 6)  \
    X(PT_SNOW1, "snow1", 6) X(PT_SNOW2, "snow2", 6) X(PT_RAIN, "rain_tex", 5) X(PT_FIRE, "fire", 2)      \
    X(PT_FCYCLE0, "fcycle0", 2) X(PT_FCYCLE1, "fcycle1", 2) X(PT_FCYCLE2, "fcycle2", 2)                  \
    X(PT_FCYCLE3, "fcycle3", 2) X(PT_FCYCLE4, "fcycle4", 2) X(PT_FCYCLE5, "fcycle5", 2)                  \
    X(PT_FLARE, "flare", 4) X(PT_BOLT, "bolt", 5) X(PT_MONEY, "money", 0) X(PT_FLAMA, "flama", 2)         \
    X(PT_CIRCLE, "circle", 3) X(PT_FOCUS, "focus", 4) X(PT_ZING1, "zing1", 5) X(PT_ZING2, "zing2", 5)    \
    X(PT_ZING3, "zing3", 5) X(PT_ZING4, "zing4", 5)
enum ParticleTexture {
#define PARTICLE_TEXTURE_ENUM(id, name, pattern) id,
    PARTICLE_TEXTURE_LIST(PARTICLE_TEXTURE_ENUM)
#undef PARTICLE_TEXTURE_ENUM
    PT_COUNT
};

// One particle of the first pool. Colours and alpha are 0..255; times are client time.
struct Particle {
    int texture;          // ParticleTexture
    int contents;         // of the leaf at the origin, refreshed each update
    float die;            // when the dying phase starts
    float think;          // next direction change of the wandering classes
    float alpha;
    float size;           // quad half-size, units
    float size_scale[3];  // per-axis factors of the quad
    float bounce;         // 0 no collision, else the share of velocity reflected
    uint8_t color[3];
    uint8_t behaviour;    // extra per-update behaviour, 0 none, 1..17
    vec3_t origin;
    vec3_t velocity;      // units per second
    vec3_t point2;        // target or beam end
    vec3_t velocity2;
    int pclass;           // physics class bits
    int additive;         // 1 additive blending, 0 alpha blending
    int in_use;
    Particle* next;
    Particle* prev;
    int nearest;          // with gl_smallparticles: nearest-texel filtering
    int kind;             // 0 quad at the origin; 1..3 beam quad to point2 (2, 3 with glows)
    int glow_size;
};

// The counts of both pools, for tests, the benchmark and r_speeds.
struct ParticleCounts {
    int size_a, active_a;
    int size_b, active_b;
};

// Allocates both pools (PARTICLES_DEFAULT, or the -particles count), registers the
// variables and pointfile, fills the client's effect table; textures only over a GL
// context. Called by R_Start, before any effect.
void R_StartParticles();
// Every record back on the free lists (a new map).
void R_ResetParticles();
// Forgets the pools (they lie in the memory block) and every particle: until the
// next R_StartParticles nothing is drawn or spawned.
void R_StopParticles();
// The first pool's step (physics, ageing, removal), once per advance of client time.
void R_UpdateAndDrawParticles();
// The first pool's particles of one side: 0 those in open air, 1 the rest.
void R_DrawHazeParticles(int side);
// The quads of one side's particles put in the batched vertex array for the eye in
// r_frame (no GL needed): how many will be drawn after the limiter and the side test.
int R_BuildParticleBatches(int side);
// The second pool's step (when client time advanced) and its drawing.
void R_DrawPoolBParticles();
// The particle code's own random sequence (0..32767), so effects are repeatable in tests
// and never disturb the game's.
int R_ParticleRandom();
void R_SeedParticles(uint32_t seed);
ParticleCounts R_ParticleCounts();
Particle* R_ActiveParticles();  // head of the first pool's active list
// The second pool's update alone (tests and the benchmark, without a context).
void R_UpdatePoolB();

#define PARTICLE_EFFECT(name, parameters) void R_##name parameters;
#include "render/effects.def"
