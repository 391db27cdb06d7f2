// The entity store: the per-level entity array, allocation with reuse delays
// and release, values from and to text, map entity spawning with class-name
// rules and inhibition, the console listing, the saved-game writers and the
// per-frame entity upkeep.
#include "vm/vm_local.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstring>

// Records and their field words live in two blocks: record n's `v` points at word n *
// pr_field_words of pr_edict_words. A program refers to an entity by byte offset, n *
// pr_edict_size, so the number, the record and the reference can each be worked out from the
// others.
Edict* pr_edicts;
// Slots in use counted from 0, released ones included. ED_Alloc raises it and ED_Release leaves it
// alone, so a loop up to it must test `free` itself.
int pr_num_edicts;
int pr_max_edicts = DEFAULT_EDICTS;
bool pr_level_loading;
int32_t* pr_edict_words;
// The size of pr_max_edicts field blocks, used as the exclusive upper bound for entity references.
uint32_t pr_edict_bytes;

namespace {

float* FieldFloats(Edict* e) { return reinterpret_cast<float*>(e->v); }

// Set while a saved game's text is read: values that cannot be read are skipped.
bool parse_skip_bad;
// Puts back the earlier value rather than false, so a parse inside another parse leaves the outer
// one's setting intact.
struct SkipBadValuesScope {
    bool saved;
    explicit SkipBadValuesScope(bool skip) : saved(parse_skip_bad) { parse_skip_bad = skip; }
    ~SkipBadValuesScope() { parse_skip_bad = saved; }
};

// Restores the loading flag however the spawn ends.
struct LoadingScope {
    bool saved;
    LoadingScope() : saved(pr_level_loading) { pr_level_loading = true; }
    ~LoadingScope() { pr_level_loading = saved; }
};

// Turns a null string into "", so callers can compare or dereference the result without a test.
const char* StringText(int32_t ofs) {
    const char* s = PR_StringOrNull(ofs);
    return s ? s : "";
}

// A vector takes three words, everything else one. The save flag shares the type word and has to
// be masked off before the comparison.
int TypeWords(int type) { return (type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1; }

// Tells a vector's component from the vector by the underscore in the second-last place:
// "origin_x" has eight characters and name[6] is '_'. The components share the vector's words, so
// listing or saving them too would repeat its values.
bool ComponentName(const char* name) {
    size_t l = std::strlen(name);
    return l >= 2 && name[l - 2] == '_';
}

// Compares the raw words, not floats, so a float of -0.0 counts as set because its sign bit is on.
bool AllZero(const int32_t* v, int words) {
    for (int i = 0; i < words; ++i)
        if (v[i]) return false;
    return true;
}

// Null for an index outside the function table; each caller picks its own replacement text.
const char* FunctionName(int32_t index) {
    if (index < 0 || index >= pr_header.num_functions) return nullptr;
    return StringText(pr_functions[index].name);
}

const char* FieldName(int32_t ofs) {
    Definition* d = ED_FieldAtOffset(ofs);
    return d ? StringText(d->name) : nullptr;
}

// Undoes the byte-offset form: with blocks of 400 bytes, reference 1200 is entity 3. The zero test
// avoids a division by zero when no program has set the size.
int EntityNumber(int32_t ref) { return pr_edict_size ? ref / pr_edict_size : 0; }

// Precaches the model through the builtin table, then has the server write
// the static-entity message (45 with an alpha byte when `with_alpha`).
void SpawnStaticModel(Edict* e, int32_t model, bool with_alpha) {
    // The builtin reads its argument from the parameter global, as in a call from a program, so
    // the model must be stored there before the call.
    PR_SetGlobalInt(OFS_PARM0, model);
    BuiltinFn precache = PR_BuiltinTable[20] ? PR_BuiltinTable[20] : PF_Unimplemented;
    precache();
    // -1 means no alpha byte. With alpha asked for, the value is 255 unless the program defines an
    // alpha field, whose value is then scaled so that 1 becomes 255.
    int alpha = -1;
    if (with_alpha) {
        alpha = 255;
        if (pr_extra.alpha >= 0) alpha = PR_FloatToInt(FieldFloats(e)[pr_extra.alpha] * 255);
    }
    ED_HookStaticEntity(e, StringText(model), alpha);
}

void SpawnStaticModelNamed(Edict* e, const char* model) { SpawnStaticModel(e, PR_SetEngineString(model, true), false); }

}  // namespace

// ============================================================================
// Records
// ============================================================================

void ED_AllocEntityArray() {
    // The block size comes from the loaded program's field layout, so a program must be loaded
    // before the arrays can be sized.
    if (!pr_edict_size) Sys_FatalError("ED_AllocEntityArray: no program loaded");
    pr_edicts = static_cast<Edict*>(Hunk_AllocName(static_cast<int>(sizeof(Edict)) * pr_max_edicts, "edicts"));
    // One block more than there are records is allocated; pr_edict_bytes leaves it out, so
    // PR_EntityFromRef refuses a reference to it.
    pr_edict_words = static_cast<int32_t*>(Hunk_AllocName(pr_edict_size * (pr_max_edicts + 1), "edicts"));
    std::memset(pr_edicts, 0, sizeof(Edict) * pr_max_edicts);
    std::memset(pr_edict_words, 0, static_cast<size_t>(pr_edict_size) * (pr_max_edicts + 1));
    pr_edict_bytes = static_cast<uint32_t>(pr_edict_size) * pr_max_edicts;
    for (int i = 0; i < pr_max_edicts; ++i)
        pr_edicts[i].v = reinterpret_cast<EntityFields*>(pr_edict_words + static_cast<size_t>(i) * pr_field_words);
    // Slot 0 is the world and the next maxclients slots belong to the players, so they count as in
    // use from the start. With 16 clients the first slot ED_Alloc can give out is 17.
    pr_num_edicts = maxclients + 1;
}

// Wipes the field words and the free flag only; the record keeps its `v` pointer and its
// free_time.
void ED_ClearEdict(Edict* e) {
    std::memset(e->v, 0, static_cast<size_t>(pr_edict_size));
    e->free = false;
}

// Tries the cheapest choice first: a slot released long enough ago, then a new slot at the end,
// and only with the table full a shorter delay, then an entity that may be displaced. The slot
// comes back cleared and marked in use; when nothing is found the level is ended with an error.
Edict* ED_Alloc() {
    // The world and player slots are never handed out, even when they are marked free.
    int first = maxclients + 1;
    double now = ED_HookTime();
    // A free slot qualifies if it was released before level time `before` or more than `age`
    // seconds ago. With 2.0 and 0.5, a slot released at 10.0 is refused at 10.3 and taken at 10.6,
    // while one released at 1.5 is taken at once.
    auto scan = [&](float before, float age) -> Edict* {
        for (int i = first; i < pr_num_edicts; ++i) {
            Edict* e = &pr_edicts[i];
            if (e->free && (e->free_time < before || now - e->free_time > age)) {
                ED_ClearEdict(e);
                return e;
            }
        }
        return nullptr;
    };
    if (Edict* e = scan(2.0f, 0.5)) return e;
    if (pr_num_edicts >= pr_max_edicts) {
        // With the table full, the wait drops to 0.05 seconds, and slots released in the first 32
        // seconds of the level need none.
        if (Edict* e = scan(32.0f, 0.05)) return e;
        // Last resort: the first entity with bit 16 in its effects loses its slot, though it may
        // still be live.
        for (int i = first; i < pr_num_edicts; ++i) {
            Edict* e = &pr_edicts[i];
            if (PR_FloatToInt(e->v->effects) & 16) {
                ED_ClearEdict(e);
                return e;
            }
        }
        PR_LevelError("ED_Alloc: no free edicts");
    }
    Edict* e = &pr_edicts[pr_num_edicts++];
    ED_ClearEdict(e);
    return e;
}

// Clears only the fields listed here; others, such as classname, keep their old values until
// ED_ClearEdict runs when the slot is reused. The record stays in the array, so references to it
// still resolve.
void ED_Release(Edict* e) {
    ED_HookUnlink(e);
    e->free = true;
    EntityFields* v = e->v;
    v->model = 0;
    v->take_damage = 0;
    v->model_index = 0;
    v->colormap = 0;
    v->skin = 0;
    v->frame = 0;
    v->solid = 0;
    Vec_Clear(v->origin);
    Vec_Clear(v->angles);
    v->next_think = -1;
    // Starts the reuse delay that ED_Alloc checks.
    e->free_time = static_cast<float>(ED_HookTime());
}

// The bound is the table size, not the slots in use, so an entity value read from text may name a
// slot that has not been filled yet.
Edict* EDICT_NUM(int n) {
    if (n < 0 || n >= pr_max_edicts) Host_Error("EDICT_NUM: bad number %i", n);
    return &pr_edicts[n];
}

// Stricter than EDICT_NUM: the record must lie among the slots in use. A pointer outside them ends
// the program, not just the level.
int NUM_FOR_EDICT(const Edict* e) {
    ptrdiff_t b = e - pr_edicts;
    if (b < 0 || b >= pr_num_edicts) Sys_FatalError("NUM_FOR_EDICT: bad pointer");
    return static_cast<int>(b);
}

// Accepts only the exact start of a block inside the field words. With blocks of 400 bytes, 800
// gives record 2, while 802 or a negative value is a program error.
Edict* PR_EntityFromRef(int ref) {
    if (!pr_edicts || ref < 0 || static_cast<uint32_t>(ref) >= pr_edict_bytes || ref % pr_edict_size)
        PR_ProgramError("bad entity reference %i", ref);
    return &pr_edicts[ref / pr_edict_size];
}

// Selector 0 counts every slot, 1 the live entities, 2 those with a non-empty model name, 3 those
// with a non-zero solid, and any other value those with movetype 4.
int ED_CountEntities(int selector) {
    int n = 0;
    for (int i = 0; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        switch (selector) {
            case 0: ++n; break;
            case 1: n += !e->free; break;
            case 2: n += !e->free && *StringText(e->v->model); break;
            case 3: n += !e->free && e->v->solid != 0; break;
            default: n += !e->free && e->v->movetype == 4; break;
        }
    }
    return n;
}

// ============================================================================
// Values as text
// ============================================================================

const char* PR_ValueText(int type, const int32_t* value) {
    // The buffer is shared by all calls, so the text must be used before the next one.
    // PR_SaveValueText has its own buffer with the same rule.
    static char line[256];
    float f[3];
    // Copies three words only for a vector; for other types that would read past the value, and
    // past the whole block for a field at its end.
    std::memcpy(f, value, (type & ~DEF_SAVEGLOBAL) == ev_vector ? 12 : 4);
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
        case ev_void: Str_CopyBounded(line, "void", sizeof line); break;
        case ev_string: Str_CopyBounded(line, StringText(*value), sizeof line); break;
        case ev_float: std::snprintf(line, sizeof line, "%5.1f", f[0]); break;
        case ev_vector: std::snprintf(line, sizeof line, "'%5.1f %5.1f %5.1f'", f[0], f[1], f[2]); break;
        case ev_entity: std::snprintf(line, sizeof line, "entity %i", EntityNumber(*value)); break;
        case ev_field: {
            const char* n = FieldName(*value);
            std::snprintf(line, sizeof line, ".%s", n ? n : "???");
            break;
        }
        case ev_function: {
            const char* n = FunctionName(*value);
            if (n) std::snprintf(line, sizeof line, "%s()", n);
            else std::snprintf(line, sizeof line, "bad function %i", *value);
            break;
        }
        case ev_pointer: Str_CopyBounded(line, "pointer", sizeof line); break;
        default: std::snprintf(line, sizeof line, "bad type %i", type); break;
    }
    return line;
}

// Writes values in the form ED_ParseValue reads back: an entity as its bare number, fields and
// functions by name, a vector as three numbers without quotes. An index with no matching
// definition becomes an empty string.
const char* PR_SaveValueText(int type, const int32_t* value) {
    static char line[1024];
    float f[3];
    std::memcpy(f, value, (type & ~DEF_SAVEGLOBAL) == ev_vector ? 12 : 4);
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
        case ev_void: Str_CopyBounded(line, "void", sizeof line); break;
        case ev_string: Str_CopyBounded(line, StringText(*value), sizeof line); break;
        case ev_float: std::snprintf(line, sizeof line, "%f", f[0]); break;
        case ev_vector: std::snprintf(line, sizeof line, "%f %f %f", f[0], f[1], f[2]); break;
        case ev_entity: std::snprintf(line, sizeof line, "%i", EntityNumber(*value)); break;
        case ev_field: {
            const char* n = FieldName(*value);
            Str_CopyBounded(line, n ? n : "", sizeof line);
            break;
        }
        case ev_function: {
            const char* n = FunctionName(*value);
            Str_CopyBounded(line, n ? n : "", sizeof line);
            break;
        }
        default: std::snprintf(line, sizeof line, "bad type %i", type); break;
    }
    return line;
}

// `base` is either an entity's field words or the globals; the definition's offset counts words
// from it. False means a field or function name was not found, or an entity number was skipped,
// and the target word is then unchanged.
bool ED_ParseValue(int32_t* base, const Definition* def, const char* text) {
    int32_t* out = base + def->ofs;
    float* fout = reinterpret_cast<float*>(out);
    switch (def->type & ~DEF_SAVEGLOBAL) {
        case ev_string: *out = ED_NewString(text); return true;
        case ev_float: *fout = static_cast<float>(Str_ToNumber(text)); return true;
        case ev_vector: {
            char copy[128];
            // The text is cut at its spaces, so this works on a copy. Components that are missing
            // become 0: "1 2" gives 1 2 0.
            Str_CopyBounded(copy, text, sizeof copy);
            char* p = copy;
            for (int i = 0; i < 3; ++i) {
                if (!p) {
                    fout[i] = 0;
                    continue;
                }
                char* space = std::strchr(p, ' ');
                if (space) *space = 0;
                fout[i] = static_cast<float>(Str_ToNumber(p));
                p = space ? space + 1 : nullptr;
            }
            return true;
        }
        case ev_entity: {
            int n = Str_ToInt(text);
            // Only a tolerant parse reports a bad number and goes on; otherwise EDICT_NUM raises
            // the error.
            if (parse_skip_bad && (n < 0 || n >= pr_max_edicts)) {
                Con_Print("Bad entity number %s\n", text);
                return false;
            }
            *out = EDICT_TO_PROG(EDICT_NUM(n));
            return true;
        }
        case ev_field: {
            // A field value is stored as the field's word offset, not as its name or its
            // definition index.
            Definition* d = ED_FieldByName(text);
            if (!d) {
                Con_Print("Can't find field %s\n", text);
                return false;
            }
            *out = d->ofs;
            return true;
        }
        case ev_function: {
            FunctionRecord* f = ED_FunctionByName(text);
            if (!f) {
                Con_Print("Can't find function %s\n", text);
                return false;
            }
            *out = ED_FunctionIndex(f);
            return true;
        }
        // Types with no text form, such as void and pointer, leave the word untouched and still
        // count as read.
        default: return true;
    }
}

// ============================================================================
// Entity text
// ============================================================================

// Malformed entity text comes from a map or a saved game: it abandons the
// level with the message rather than ending the program.
const char* ED_ParseEdict(const char* text, Edict* e, bool skip_bad_values) {
    SkipBadValuesScope skip(skip_bad_values);
    // The world's record is not wiped, so values placed in it before the parse survive unless the
    // text names them.
    if (e != pr_edicts) std::memset(e->v, 0, static_cast<size_t>(pr_edict_size));
    bool any = false, classname_seen = false;
    for (;;) {
        text = COM_ParseToken(text);
        if (!text) Host_Error("ED_ParseEntity: EOF without closing brace");
        if (!std::strcmp(parse_token, "}")) break;
        char key[256];
        // The key needs its own copy, because reading the value overwrites parse_token.
        Str_CopyBounded(key, parse_token, sizeof key);
        bool angle = false;
        if (!std::strcmp(key, "angle")) {
            Str_CopyBounded(key, "angles", sizeof key);
            // Remembered so that the single number can be widened to a vector below: "angle" "90"
            // is stored as angles "0 90 0", a turn about the vertical axis.
            angle = true;
        } else if (!std::strcmp(key, "light")) {
            Str_CopyBounded(key, "light_lev", sizeof key);
        }
        // Strips trailing spaces from the key, which would otherwise make the field lookup fail.
        for (int n = Str_Length(key); n > 0 && key[n - 1] == ' '; --n) key[n - 1] = 0;

        text = COM_ParseToken(text);
        if (!text) Host_Error("ED_ParseEntity: EOF without closing brace");
        if (parse_token[0] == '}') Host_Error("ED_ParseEntity: closing brace without data");
        // Set before any key is skipped, so a block holding only ignored keys still yields an
        // entity in use.
        any = true;
        // Keys with a leading underscore are dropped silently. Their value has already been read,
        // so the next token is again a key.
        if (key[0] == '_') continue;
        if (!std::strcmp(key, "classname")) {
            // The first classname wins; a later one is reported and ignored.
            if (classname_seen) {
                Con_Print("Double classname!\n");
                continue;
            }
            classname_seen = true;
        }
        Definition* d = ED_FieldByName(key);
        if (!d) {
            Con_DevPrint("'%s' is not a field\n", key);
            continue;
        }
        // The extra bytes leave room for the "0 " and " 0" put around an angle.
        char value[MAX_TOKEN + 8];
        if (angle) std::snprintf(value, sizeof value, "0 %s 0", parse_token);
        else Str_CopyBounded(value, parse_token, sizeof value);
        if (!ED_ParseValue(ED_FieldWords(e), d, value) && !skip_bad_values) Host_Error("ED_ParseEdict: parse error");
    }
    // An empty pair of braces means a free slot, which is how ED_WriteEntity saves one.
    if (!any) e->free = true;
    return text;
}

// Reads key and value pairs up to the closing brace into the globals. Nothing is cleared first, so
// a global the text does not name keeps its value, and an unknown name is reported with its value
// skipped.
const char* ED_ParseGlobals(const char* text, bool skip_bad_values) {
    SkipBadValuesScope skip(skip_bad_values);
    for (;;) {
        text = COM_ParseToken(text);
        if (!text) Host_Error("ED_ParseEntity: EOF without closing brace");
        if (!std::strcmp(parse_token, "}")) break;
        char key[256];
        Str_CopyBounded(key, parse_token, sizeof key);
        text = COM_ParseToken(text);
        if (!text) Host_Error("ED_ParseEntity: EOF without closing brace");
        if (parse_token[0] == '}') Host_Error("ED_ParseEntity: closing brace without data");
        Definition* d = ED_GlobalByName(key);
        if (!d) {
            Con_Print("'%s' is not a global\n", key);
            continue;
        }
        if (!ED_ParseValue(reinterpret_cast<int32_t*>(pr_globals), d, parse_token) && !skip_bad_values)
            Host_Error("ED_ParseGlobals: parse error");
    }
    return text;
}

void ED_LoadFromFile(const char* text) {
    LoadingScope loading;
    // Spawn functions may read the time global, so it must be set before the first of them runs.
    pr_global_struct->time = static_cast<float>(ED_HookTime());
    Edict* ent = nullptr;
    int inhibited = 0;
    // Class names already warned about in this spawn (the texts live in level memory
    // until the next level); past the table's end every further one is still named.
    constexpr int kWarnedMax = 64;
    const char* warned[kWarnedMax];
    int numwarned = 0;
    for (;;) {
        text = COM_ParseToken(text);
        if (!text) break;
        if (std::strcmp(parse_token, "{")) Host_Error("ED_LoadFromFile: found %s when expecting {", parse_token);
        // The first block is the world and goes into record 0; each later one takes a slot from
        // ED_Alloc. While level time is below 2, a slot released in this loop can be used again by
        // the next block.
        ent = ent ? ED_Alloc() : EDICT_NUM(0);
        text = ED_ParseEdict(text, ent);

        int flags = PR_FloatToInt(ent->v->spawn_flags);
        bool inhibit;
        if (Cvar_GetNumber("deathmatch") != 0) {
            // In deathmatch only bit 2048 leaves an entity out, and the skill bits are not looked
            // at.
            inhibit = flags & 2048;
        } else {
            int skill = ED_HookSkill();
            // Bit 256 leaves the entity out at skill 0, 512 at skill 1 and 1024 at skill 2 and
            // above. Flags of 768 (256 + 512) therefore keep it out at skills 0 and 1 and let it
            // spawn from 2 up.
            inhibit = (skill == 0 && (flags & 256)) || (skill == 1 && (flags & 512)) || (skill >= 2 && (flags & 1024));
        }
        if (inhibit) {
            ED_Release(ent);
            ++inhibited;
            continue;
        }
        // The words were zeroed before parsing, so 0 means the text gave no classname.
        if (!ent->v->classname) {
            Con_DevPrint("No classname for:\n");
            // Must come before the release, after which the listing would only say FREE.
            ED_PrintEntity(ent);
            ED_Release(ent);
            continue;
        }
        const char* cls = StringText(ent->v->classname);
        FunctionRecord* func = ED_FunctionByName(cls);
        bool light = !std::strcmp(cls, "light");
        if (light && Cvar_GetNumber("mod_showlight") != 0) SpawnStaticModelNamed(ent, "progs/fx_lux.mdl");
        if (light && Cvar_GetNumber("mod_cityofangels") != 0) {
            int n = PR_FloatToInt(Cvar_GetNumber("mod_cityofangels"));
            // 666 draws afresh for each light. A random value of 16000 gives 16000 * 7 / 32767 =
            // 3, so n becomes 4, monster_hell_knight.
            if (n == 666) n = 1 + COM_Random() * 7 / 32767;
            static const char* const kMonsters[] = {"monster_wizard", "monster_demon1", "monster_army",
                                                    "monster_hell_knight", "monster_enforcer", "monster_shambler",
                                                    "monster_dog"};
            // 1 to 7 choose from the table, 8 takes the class name from `temp1`, and any other
            // number falls back to monster_wizard. Only the spawn function is swapped; the entity
            // still holds the fields parsed for the light.
            const char* name = (n >= 1 && n <= 7) ? kMonsters[n - 1] : n == 8 ? Cvar_GetText("temp1") : "monster_wizard";
            func = ED_FunctionByName(name ? name : "");
        }
        if (!std::strcmp(cls, "light_fluoro")) SpawnStaticModelNamed(ent, "progs/fx_lux.mdl");

        if (func) {
            // The spawn function finds its entity through `self`, which must be set just before
            // each run. From here on the program decides what becomes of the entity.
            pr_global_struct->self = EDICT_TO_PROG(ent);
            PR_ExecuteProgram(ED_FunctionIndex(func));
            continue;
        }
        // Classes the program has no function for, but which the engine can stand in for. Most
        // become a static model, written from the entity's own fields, so the release has to
        // follow the write.
        if (!std::strcmp(cls, "misc_model")) {
            SpawnStaticModel(ent, ent->v->model, false);
            ED_Release(ent);
        } else if (!std::strcmp(cls, "item_mdl")) {
            // This class carries its model name in `message`, not in `model`.
            SpawnStaticModel(ent, ent->v->message, false);
            ED_Release(ent);
        } else if (!std::strcmp(cls, "light_environment")) {
            SpawnStaticModelNamed(ent, "progs/fx_lux.mdl");
            ED_Release(ent);
        } else if (!std::strcmp(cls, "env_glow")) {
            SpawnStaticModelNamed(ent, "progs/fx_glow.mdl");
            ED_Release(ent);
        } else if (!std::strcmp(cls, "func_illusionary") || !std::strcmp(cls, "func_wall")) {
            SpawnStaticModel(ent, ent->v->model, true);
            ED_Release(ent);
        } else if (!std::strcmp(cls, "hostage_entity")) {
            // The low bit of a random number picks one of the two monsters, whose spawn function
            // then runs on this entity.
            FunctionRecord* f = ED_FunctionByName((COM_Random() & 1) ? "monster_army" : "monster_enforcer");
            if (f) {
                ent->v->skin = 0;
                pr_global_struct->self = EDICT_TO_PROG(ent);
                PR_ExecuteProgram(ED_FunctionIndex(f));
            }
        } else if (!std::strcmp(cls, "func_water")) {
            SpawnStaticModel(ent, ent->v->model, false);
            ED_Release(ent);
        } else if (!std::strcmp(cls, "env_sound")) {
            // kept as parsed
        } else {
            // A misspelt or unknown class is named once per spawn, with where it stands.
            bool seen = false;
            // Stops at the first match; entries hold the name pointer, so a class is compared by
            // text and not by address.
            for (int i = 0; i < numwarned && !seen; ++i) seen = !std::strcmp(warned[i], cls);
            if (!seen) {
                Con_Print("Warning: unknown classname \"%s\" at (%.0f %.0f %.0f), entity removed\n", cls,
                          ent->v->origin[0], ent->v->origin[1], ent->v->origin[2]);
                if (numwarned < kWarnedMax) warned[numwarned++] = cls;
            }
            if (developer.value != 0) {
                Con_Print("No spawn function for:\n");
                ED_PrintEntity(ent);
            }
            ED_Release(ent);
        }
    }
    Con_DevPrint("%i entities inhibited\n", inhibited);
}

// ============================================================================
// Listing and saved games
// ============================================================================

void ED_PrintEntity(Edict* e) {
    if (e->free) {
        Con_Print("FREE\n");
        return;
    }
    Con_Print("\nEDICT %i:\n", static_cast<int>(e - pr_edicts));
    // Starts at entry 1, as ED_WriteEntity does; the table of globals is walked from 0.
    for (int i = 1; i < pr_header.num_fielddefs; ++i) {
        const Definition& d = pr_fielddefs[i];
        const char* name = StringText(d.name);
        if (ComponentName(name)) continue;
        const int32_t* v = ED_FieldWords(e) + d.ofs;
        // Fields that are zero in every word are left out to keep the listing short.
        if (AllZero(v, TypeWords(d.type))) continue;
        char padded[64];
        std::snprintf(padded, sizeof padded, "%-15s", name);
        // Short names are padded to 15 columns so that the values line up. Longer ones are printed
        // from the original string, so the 64-byte buffer cannot cut them.
        Con_Print("%s%s\n", Str_Length(name) < 15 ? padded : name, PR_ValueText(d.type, v));
    }
}

void ED_PrintNum(int n) {
    // Checks against the slots in use and only prints a message, so a mistyped number at the
    // console never reaches the error in EDICT_NUM.
    if (!pr_edicts || n < 0 || n >= pr_num_edicts) {
        Con_Print("Bad edict number\n");
        return;
    }
    ED_PrintEntity(EDICT_NUM(n));
}

// A free entity is written as empty braces, which keeps later entities at their numbers and is
// read back as free. Zero fields can be left out because ED_ParseEdict wipes every record but the
// world's before filling it.
void ED_WriteEntity(FILE* f, Edict* e) {
    std::fprintf(f, "{\n");
    if (!e->free) {
        for (int i = 1; i < pr_header.num_fielddefs; ++i) {
            const Definition& d = pr_fielddefs[i];
            const char* name = StringText(d.name);
            if (ComponentName(name)) continue;
            const int32_t* v = ED_FieldWords(e) + d.ofs;
            if (AllZero(v, TypeWords(d.type))) continue;
            std::fprintf(f, "\"%s\" ", name);
            std::fprintf(f, "\"%s\"\n", PR_SaveValueText(d.type, v));
        }
    }
    std::fprintf(f, "}\n");
}

void ED_WriteGlobalState(FILE* f) {
    std::fprintf(f, "{\n");
    for (int i = 0; i < pr_header.num_globaldefs; ++i) {
        const Definition& d = pr_globaldefs[i];
        // Only globals the program marked for saving are written, and of those only strings,
        // floats and entities. Zero values are written too, since ED_ParseGlobals clears nothing
        // beforehand.
        if (!(d.type & DEF_SAVEGLOBAL)) continue;
        int type = d.type & ~DEF_SAVEGLOBAL;
        if (type != ev_string && type != ev_float && type != ev_entity) continue;
        std::fprintf(f, "\"%s\" ", StringText(d.name));
        std::fprintf(f, "\"%s\"\n", PR_SaveValueText(type, reinterpret_cast<int32_t*>(pr_globals) + d.ofs));
    }
    std::fprintf(f, "}\n");
}

// ============================================================================
// Per-frame upkeep
// ============================================================================

void SV_CleanupEntities() {
    // Starts past the world, which gets none of this upkeep.
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free) continue;
        float* w = FieldFloats(e);
        // Bit 2 of the effects lasts until the next call at most; a program must set it again to
        // keep it showing. The other bits are kept.
        e->v->effects = static_cast<float>(PR_FloatToInt(e->v->effects) & ~2);
        if (pr_extra.alpha >= 0 && e->v->effect_style == 23) {
            float& alpha = w[pr_extra.alpha];
            // An alpha of 0 is taken as not yet set, and the fade starts from 1. It then loses
            // 0.01 per call and the entity is released at about 0.02, after some 98 steps; it must
            // not reach 0, which would start the fade over.
            if (alpha == 0) {
                alpha = 1;
            } else if (alpha > 0.02f) {
                alpha -= 0.01f;
            } else {
                ED_Release(e);
                // The entity has just been released, so the frame code below must not touch it.
                continue;
            }
        }
        if (pr_extra.autoanimagic >= 0 && w[pr_extra.autoanimagic] != 0) {
            // Frames count down from the autoanimagic value to the low frame, then jump back up.
            // With 5 and a low frame of 2 the sequence is 5, 4, 3, 2, 5. Without a low-frame field
            // in the program the lowest frame is 0.
            int low = pr_extra.autoanimagic_lowframe >= 0 ? PR_FloatToInt(w[pr_extra.autoanimagic_lowframe]) : 0;
            if (low >= e->v->frame) e->v->frame = w[pr_extra.autoanimagic];
            else e->v->frame -= 1;
        }
    }
}
