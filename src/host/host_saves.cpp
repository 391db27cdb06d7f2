// Saved games: `save` writes the single-player game as text (a header, the
// program's saved globals and every entity) into the game directory through an
// atomic replacement, so a crash never leaves half a save in place of the old
// one; `load` reads a whole file, checks every part of it before it touches the
// running game, then spawns the map and puts the saved state over it. The
// menus read the slots' comments through Host_SaveSlotDescription.
#include "host/host.h"

#include "host_local.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"
#include "server/server.h"
#include "vm/vm.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int MAX_SAVE_FILE = 64 << 20;  // bytes; far above 4096 entities of real games
constexpr int STYLE_SIZE = 64;           // bytes of a light style, terminator included

// Saves and loads are the player's own: typed, bound or scripted, or sent by
// this program's own server. A remote server or a demo cannot touch them.
bool OriginAllowed() { return cmd_origin == CMD_ORIGIN_COMMAND || (cmd_origin == CMD_ORIGIN_SERVER && sv.active); }

// "<name>" with ".sav" when it has no extension; false (with the message) for a
// name that could leave the game directory.
bool SaveName(const char* arg, char* out, int out_size) {
    if (std::strstr(arg, "..")) {
        Con_Print("Relative pathnames are not allowed.\n");
        return false;
    }
    Str_CopyBounded(out, arg, out_size);
    Path_DefaultExtension(out, out_size, ".sav");
    return FS_CheckName(out, true);
}

// ---- bounded words ----

struct WordReader {
    const char* p;
    const char* end;
};

enum WordResult { WORD_OK, WORD_NONE, WORD_TOO_LONG };

// The next word separated by white space (bytes up to the space), at most
// out_size - 1 characters.
WordResult ReadWord(WordReader* r, char* out, int out_size) {
    while (r->p < r->end && static_cast<unsigned char>(*r->p) <= ' ') ++r->p;
    if (r->p >= r->end) return WORD_NONE;
    int n = 0;
    while (r->p < r->end && static_cast<unsigned char>(*r->p) > ' ') {
        if (n >= out_size - 1) return WORD_TOO_LONG;
        out[n++] = *r->p++;
    }
    out[n] = 0;
    return WORD_OK;
}

VRENK_PRINTF(3, 4) bool Fail(char* error, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, static_cast<size_t>(size), format, args);
    va_end(args);
    return false;
}

bool ReadNumber(WordReader* r, float* out) {
    char word[64];
    if (ReadWord(r, word, sizeof word) != WORD_OK) return false;
    char* stop = nullptr;
    double v = std::strtod(word, &stop);
    if (stop == word || !std::isfinite(v) || std::fabs(v) > 3.0e38) return false;
    *out = static_cast<float>(v);
    return true;
}

// The comment as a description: at most 39 characters, '_' shown as a space.
void Describe(const char* comment, char* out, int out_size) {
    int n = 0;
    for (; comment[n] && n < HOST_SAVE_COMMENT && n < out_size - 1; ++n) out[n] = comment[n] == '_' ? ' ' : comment[n];
    out[n] = 0;
}

// The 39-character comment: the level's title, the kill count at 22, spaces as '_'.
void MakeComment(char* out) {
    std::memset(out, ' ', HOST_SAVE_COMMENT);
    out[HOST_SAVE_COMMENT] = 0;
    int title = Str_Length(cl.levelname);
    if (title > HOST_SAVE_COMMENT) title = HOST_SAVE_COMMENT;
    std::memcpy(out, cl.levelname, static_cast<size_t>(title));
    char kills[32];
    int n = std::snprintf(kills, sizeof kills, "kills:%3i/%3i", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTALMONSTERS]);
    if (n > HOST_SAVE_COMMENT - 22) n = HOST_SAVE_COMMENT - 22;
    if (n > 0) std::memcpy(out + 22, kills, static_cast<size_t>(n));
    // Any white space (a title may hold a line break) would split the word.
    for (int i = 0; i < HOST_SAVE_COMMENT; ++i)
        if (static_cast<unsigned char>(out[i]) <= ' ') out[i] = '_';
}

// The whole file into memory with a terminating zero; null when it cannot be read.
std::unique_ptr<char[]> ReadWholeFile(const char* path, int* length) {
    FILE* f = Plat_OpenRead(path);
    if (!f) return nullptr;
    long size = Plat_FileLength(f);
    if (size < 0 || size > MAX_SAVE_FILE) {
        fclose(f);
        return nullptr;
    }
    std::unique_ptr<char[]> data(new char[static_cast<size_t>(size) + 1]);
    size_t got = fread(data.get(), 1, static_cast<size_t>(size), f);
    fclose(f);
    if (got != static_cast<size_t>(size)) return nullptr;
    data[static_cast<size_t>(size)] = 0;
    *length = static_cast<int>(size);
    return data;
}

// The fields of one saved entity that the engine itself acts on.
struct SavedFields {
    float colormap, movetype, solid, model_index;
    char model[MAX_OSPATH];
};

void NoteField(SavedFields* f, const char* key, const char* value) {
    if (!std::strcmp(key, "colormap")) f->colormap = static_cast<float>(Str_ToNumber(value));
    else if (!std::strcmp(key, "movetype")) f->movetype = static_cast<float>(Str_ToNumber(value));
    else if (!std::strcmp(key, "solid")) f->solid = static_cast<float>(Str_ToNumber(value));
    else if (!std::strcmp(key, "model_index")) f->model_index = static_cast<float>(Str_ToNumber(value));
    else if (!std::strcmp(key, "model")) Str_CopyBounded(f->model, value, sizeof f->model);
}

// The move types the physics runs: players (entities 1 to `players`) and the
// rest have their own sets.
bool KnownMoveType(int movetype, bool player) {
    switch (movetype) {
    case MOVETYPE_NONE: case MOVETYPE_WALK: case MOVETYPE_FLY: case MOVETYPE_TOSS: case MOVETYPE_BOUNCE:
    case MOVETYPE_NOCLIP:
        return true;
    case MOVETYPE_GRAVITYWALK:
        return player;
    case MOVETYPE_STEP: case MOVETYPE_FLYMISSILE: case MOVETYPE_FLOAT: case MOVETYPE_PUSH: case MOVETYPE_FOLLOW:
    case MOVETYPE_PULLPOINT: case MOVETYPE_PULLENTITY: case MOVETYPE_ATTACH:
        return !player;
    default:
        return false;
    }
}

// Whether the engine can run entity `n` with these fields: a colour map of a
// player slot or none, a move type and a solid type it knows, a brush-solid
// entity that moves as a pusher with a brush model, a model slot that exists.
// A value it could not run would end the level after the load replaced the
// running game.
bool CheckEntity(int n, int players, const SavedFields& f, char* error, int error_size) {
    const int colormap = PR_FloatToInt(f.colormap), movetype = PR_FloatToInt(f.movetype);
    const int solid = PR_FloatToInt(f.solid), model_index = PR_FloatToInt(f.model_index);
    if (colormap < 0 || colormap > players)
        return Fail(error, error_size, "Savegame entity %i has colormap %i, past the %i player slots", n, colormap,
                    players);
    if (!KnownMoveType(movetype, n >= 1 && n <= players))
        return Fail(error, error_size, "Savegame entity %i has an unknown movetype %i", n, movetype);
    if (solid < SOLID_NOT || solid > SOLID_BSP)
        return Fail(error, error_size, "Savegame entity %i has an unknown solid type %i", n, solid);
    if (model_index < 0 || model_index >= MAX_MODELS)
        return Fail(error, error_size, "Savegame entity %i has model index %i, not 0 to %i", n, model_index,
                    MAX_MODELS - 1);
    if (solid == SOLID_BSP) {
        int length = Str_Length(f.model);
        bool brush = f.model[0] == '*' || (length > 4 && !Str_CompareNoCase(f.model + length - 4, ".bsp"));
        if (movetype != MOVETYPE_PUSH || !brush || model_index == 0)
            return Fail(error, error_size, "Savegame entity %i is brush-solid without a pusher's brush model", n);
    }
    return true;
}

}  // namespace

// ============================================================================
// Reading a saved game
// ============================================================================

bool Host_ParseSave(const char* text, int length, int players, HostSaveHeader* out, char* error, int error_size) {
    *out = {};
    // A zero byte ends the text, as it would end a reader of lines.
    const char* end = text + strnlen(text, static_cast<size_t>(length));
    WordReader r = {text, end};
    char word[128];
    if (ReadWord(&r, word, 16) != WORD_OK) return Fail(error, error_size, "Savegame has no version");
    out->version = Str_ToInt(word);
    if (out->version != HOST_SAVE_VERSION)
        return Fail(error, error_size, "Savegame is version %i, not %i", out->version, HOST_SAVE_VERSION);
    if (ReadWord(&r, out->comment, sizeof out->comment) != WORD_OK)
        return Fail(error, error_size, "Savegame comment is missing or too long");
    for (float& parm : out->spawn_parms)
        if (!ReadNumber(&r, &parm)) return Fail(error, error_size, "Savegame spawn parameters are damaged");
    if (!ReadNumber(&r, &out->skill)) return Fail(error, error_size, "Savegame skill is damaged");
    if (ReadWord(&r, out->map, sizeof out->map) != WORD_OK || Str_Length(out->map) > 50 ||
        !FS_CheckName(out->map, false) || std::strchr(out->map, '/') || std::strchr(out->map, '\\'))
        return Fail(error, error_size, "Savegame map name is missing, too long or not a plain name");
    if (!ReadNumber(&r, &out->time) || out->time < 0) return Fail(error, error_size, "Savegame time is damaged");
    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
        WordResult w = ReadWord(&r, out->lightstyles[i], STYLE_SIZE);
        if (w == WORD_TOO_LONG) return Fail(error, error_size, "Savegame light style %i is too long", i);
        if (w != WORD_OK) return Fail(error, error_size, "Savegame ends in its light styles");
    }

    // The blocks: the globals, then one per entity from the world up.
    out->blocks_offset = static_cast<int>(r.p - text);
    const char* p = r.p;
    for (;;) {
        const char* start = p;
        p = COM_ParseToken(p);
        if (!p || !parse_token[0]) break;
        if (std::strcmp(parse_token, "{")) return Fail(error, error_size, "First token isn't a brace");
        SavedFields fields = {};
        char key[MAX_TOKEN];
        for (;;) {
            p = COM_ParseToken(p);
            if (!p) return Fail(error, error_size, "Savegame block %i has no closing brace", out->blocks);
            if (!std::strcmp(parse_token, "}")) break;
            Str_CopyBounded(key, parse_token, sizeof key);
            p = COM_ParseToken(p);
            if (!p || !std::strcmp(parse_token, "}"))
                return Fail(error, error_size, "Savegame block %i has a key without a value", out->blocks);
            if (out->blocks > 0) NoteField(&fields, key, parse_token);
        }
        if (p - start > HOST_SAVE_BLOCK_LIMIT) return Fail(error, error_size, "Loadgame buffer overflow");
        if (out->blocks > 0 && !CheckEntity(out->blocks - 1, players, fields, error, error_size)) return false;
        if (++out->blocks > 1 + pr_max_edicts) return Fail(error, error_size, "Savegame has more than %i entities", pr_max_edicts);
    }
    if (out->blocks < 2 + players) return Fail(error, error_size, "Savegame lacks the world or a player");
    return true;
}

bool Host_ReadSaveComment(const char* name, char* out, int out_size) {
    if (out_size > 0) out[0] = 0;
    char file[MAX_OSPATH], path[MAX_OSPATH * 2];
    Str_CopyBounded(file, name, sizeof file);
    Path_DefaultExtension(file, sizeof file, ".sav");
    if (!FS_CheckName(file, false) || !fs_gamedir[0]) return false;
    std::snprintf(path, sizeof path, "%s/%s", fs_gamedir, file);
    FILE* f = Plat_OpenRead(path);
    if (!f) return false;
    char head[256];
    size_t got = fread(head, 1, sizeof head - 1, f);
    fclose(f);
    head[got] = 0;
    WordReader r = {head, head + got};
    char version[16], comment[80];
    if (ReadWord(&r, version, sizeof version) != WORD_OK || Str_ToInt(version) != HOST_SAVE_VERSION) return false;
    if (ReadWord(&r, comment, sizeof comment) != WORD_OK) return false;
    Describe(comment, out, out_size);
    return true;
}

bool Host_SaveSlotDescription(int slot, char* out, int out_size) {
    if (slot < 0 || slot >= HOST_SAVE_SLOTS) return false;
    char name[16];
    std::snprintf(name, sizeof name, "s%i.sav", slot);
    return Host_ReadSaveComment(name, out, out_size);
}

// ============================================================================
// The commands
// ============================================================================

void Host_Savegame_f() {
    if (!OriginAllowed()) return;
    if (!sv.active) {
        Con_Print("Not playing a local game.\n");
        return;
    }
    if (cl.intermission) {
        Con_Print("Can't save in intermission.\n");
        return;
    }
    if (maxclients != 1) {
        Con_Print("Can't save multiplayer games.\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Con_Print("save <savename> : save a game\n");
        return;
    }
    char name[MAX_OSPATH];
    if (!SaveName(Cmd_Arg(1), name, sizeof name)) return;
    for (int i = 0; i < maxclients; ++i) {
        Edict* e = svs_clients[i].active ? SV_ClientEdict(&svs_clients[i]) : nullptr;
        if (e && e->v->health <= 0) {
            Con_Print("Can't savegame with a dead player\n");
            return;
        }
    }
    Con_Print("Saving game to %s/%s...\n", fs_gamedir, name);

    // The text is made whole in memory, then replaces the old file in one step.
    char* data = nullptr;
    size_t size = 0;
    FILE* f = Plat_MemoryStreamOpen();
    if (!f) {
        Con_Print("ERROR: couldn't open.\n");
        return;
    }
    char comment[HOST_SAVE_COMMENT + 1];
    MakeComment(comment);
    std::fprintf(f, "%i\n", HOST_SAVE_VERSION);
    std::fprintf(f, "%s\n", comment);
    for (float parm : svs_clients[0].spawn_parms) std::fprintf(f, "%f\n", static_cast<double>(parm));
    std::fprintf(f, "%d\n", PR_FloatToInt(Cvar_GetNumber("skill")));
    std::fprintf(f, "%s\n", sv.name);
    std::fprintf(f, "%f\n", sv.time);
    for (const char* style : sv.lightstyles) std::fprintf(f, "%s\n", style && style[0] ? style : "m");
    ED_WriteGlobalState(f);
    for (int i = 0; i < pr_num_edicts; ++i) ED_WriteEntity(f, EDICT_NUM(i));
    bool made = Plat_MemoryStreamClose(f, &data, &size);
    bool opened = false;
    bool ok = made && COM_WriteFileAtomic(name, data, static_cast<int>(size), &opened);
    free(data);
    // The file layer has said which file failed and why; this says what became
    // of the save (the replacement is atomic, so a save there before is whole).
    if (ok) Con_Print("done.\n");
    else if (!made) Con_Print("ERROR: couldn't make the save's text.\n");
    else if (!opened) Con_Print("ERROR: couldn't open.\n");
    else Con_Print("ERROR: couldn't write %s, the game is not saved.\n", name);
}

void Host_Loadgame_f() {
    if (!OriginAllowed()) return;
    if (Cmd_ArgCount() != 2) {
        Con_Print("load <savename> : load a game\n");
        return;
    }
    cls.demonum = -1;
    char name[MAX_OSPATH];
    if (!SaveName(Cmd_Arg(1), name, sizeof name)) return;
    char path[MAX_OSPATH * 2];
    std::snprintf(path, sizeof path, "%s/%s", fs_gamedir, name);
    Con_Print("Loading game from %s...\n", path);
    int length = 0;
    std::unique_ptr<char[]> text = ReadWholeFile(path, &length);
    if (!text) {
        Con_Print("ERROR: couldn't open.\n");
        return;
    }
    // Everything is checked before the running game is touched.
    static HostSaveHeader save;
    char error[128];
    if (!Host_ParseSave(text.get(), length, maxclients, &save, error, sizeof error)) {
        Con_Print("%s\n", error);
        return;
    }

    // A save of a map that is not here leaves the running game alone too.
    if (!SV_MapExists(save.map)) {
        Con_Print("Couldn't load map\n");
        return;
    }
    Cvar_SetNumber("skill", static_cast<float>(PR_FloatToInt(save.skill + 0.1f)));
    CL_Disconnect();
    Host_ShutdownServer(false);
    SV_SpawnServer(save.map);
    if (!sv.active) {
        Con_Print("Couldn't load map\n");
        return;
    }
    sv.paused = true;   // until the player is back in (`spawn`)
    sv.loadgame = true;

    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
        int n = Str_Length(save.lightstyles[i]) + 1;
        char* copy = static_cast<char*>(Hunk_AllocName(n, "lightstyles"));
        std::memcpy(copy, save.lightstyles[i], static_cast<size_t>(n));
        sv.lightstyles[i] = copy;
    }

    const int spawned = pr_num_edicts;
    const char* p = text.get() + save.blocks_offset;
    p = COM_ParseToken(p);  // the globals' brace
    p = ED_ParseGlobals(p, true);
    const int entities = save.blocks - 1;
    for (int n = 0; n < entities; ++n) {
        p = COM_ParseToken(p);  // the entity's brace
        Edict* e = EDICT_NUM(n);
        SV_Unlink(e);
        std::memset(e->v, 0, static_cast<size_t>(pr_edict_size));
        e->free = false;
        p = ED_ParseEdict(p, e, true);
        if (!e->free) SV_Link(e, false);
    }
    // Entities the map made that the save does not hold leave the world.
    for (int n = entities; n < spawned; ++n) ED_Release(EDICT_NUM(n));
    pr_num_edicts = entities;
    sv.time = save.time;
    std::memcpy(svs_clients[0].spawn_parms, save.spawn_parms, sizeof save.spawn_parms);

    if (cls.state != ca_dedicated) {
        CL_EstablishConnection("local");
        Host_Reconnect_f();
    }
}
