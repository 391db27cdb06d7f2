// The engine's extensions for game programs, builtins 99 to 116: the query of
// the extension list, lines of sight, angle wrapping, radius damage through a
// program function, screen-picture overlays for everybody or one player, the
// section reader of word files, static effects, the text file buffer and its
// search, and temporary entities; and the model substitution of the model
// builtins. Every message is built whole before it is appended, so a full
// datagram drops it instead of overflowing.
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

namespace {

// The names a game program may ask for, each followed by a space; the
// features are always on.
constexpr const char* EXTENSION_LIST =
#define PR_EXTENSION(name, meaning) #name " "
#include "vm/extensions.def"
#undef PR_EXTENSION
    ;

constexpr int TEXT_FILE_SIZE = 0x81300;  // bytes of the text file buffer (529,152)
constexpr int SEARCH_RESULTS = 8;        // search results a program may hold at once
constexpr int MESSAGE_SIZE = 1024;       // bytes of one message built here

struct ExtensionState {
    // The text file buffer outlives levels; its last byte stays zero, so a full
    // load is still a terminated text.
    char text_file[TEXT_FILE_SIZE];
    int text_file_length;                          // bytes of the last load
    const char* search_results[SEARCH_RESULTS];    // handed out as engine strings, oldest reused
    int next_search_result;
    Cvar* particle_fire;                           // gl_particle_fire, when registered
};

ExtensionState ext;

const float zero_vec[3] = {0, 0, 0};

Edict* Self() { return PR_EntityFromRef(pr_global_struct->self); }
int EntityNumber(const Edict* e) { return static_cast<int>(e - pr_edicts); }

// A message built on the stack in both protocols (`buffer` and its mirror),
// appended only whole and only where it fits: each form of the destination (a
// shared buffer and its protocol-16 mirror, or one client's buffer) takes the
// form of its own protocol.
struct Message {
    SizeBuffer buffer, buffer16;
    uint8_t bytes[MESSAGE_SIZE];
    uint8_t bytes16[2 * MESSAGE_SIZE];
    Message()
        : buffer{.allowoverflow = 1, .overflowed = 0, .data = bytes, .capacity = MESSAGE_SIZE, .length = 0},
          buffer16{.allowoverflow = 1, .overflowed = 0, .data = bytes16, .capacity = 2 * MESSAGE_SIZE, .length = 0,
                   .extended = true} {
        buffer.mirror = &buffer16;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    void AppendTo(SizeBuffer* dest) {
        SZ_EachForm(dest, [this](SizeBuffer* d) {
            const SizeBuffer& src = d->extended ? buffer16 : buffer;
            if (src.overflowed || d->length + src.length > d->capacity) return;
            SZ_Append(d, src.data, src.length);
        });
    }
};

// The server's datagram is nearly full: overlays, effects and temporary entities wait.
bool DatagramFull() { return sv.datagram.length > DATAGRAM_SPARE; }

// The reliable buffer of the player entity `e`; a program error for any other entity.
SizeBuffer* ClientBuffer(Edict* e) {
    int n = EntityNumber(e);
    if (n < 1 || n > maxclients || !svs_clients || !svs_clients[n - 1].message.data)
        PR_ProgramError("WriteDest: not a client");
    return &svs_clients[n - 1].message;
}

int Int(float f) { return PR_FloatToInt(f); }

// ---- line of sight ----

float Visible(Edict* target, Edict* viewer) {
    Trace t = SV_Trace(viewer->v->origin, zero_vec, zero_vec, target->v->origin, MOVE_NOMONSTERS,
                       target);
    if (t.in_open && t.in_water) return 0;
    return t.entity == target || t.fraction > 0.99999f ? 1 : 0;
}

}  // namespace

void PF_HasExtension() {
    const char* name = PR_ParmString(0);
    int length = Str_Length(name);
    const char* p = EXTENSION_LIST;
    for (;;) {
        while (*p == ' ') ++p;
        if (!*p) {
            PR_ReturnFloat(0);
            return;
        }
        if (!Str_CompareNoCaseN(p, name, length)) {
            PR_ReturnFloat(1);
            return;
        }
        p = std::strchr(p, ' ');
        if (!p) {
            PR_ReturnFloat(0);
            return;
        }
    }
}

void PF_VisibleFrom() { PR_ReturnFloat(Visible(PR_ParmEntity(0), PR_ParmEntity(1))); }
void PF_VisibleToSelf() { PR_ReturnFloat(Visible(PR_ParmEntity(0), Self())); }
void PF_AngleMod() { PR_ReturnFloat(angle_wrap(PR_ParmFloat(0))); }

namespace {

// ---- radius damage ----

bool CanDamage(Edict* target, Edict* inflictor) {
    Edict* self = Self();
    if (PR_FloatToInt(target->v->movetype) == MOVETYPE_PUSH) {
        Trace t = SV_Trace(target->v->origin, zero_vec, zero_vec, inflictor->v->origin,
                           MOVE_NOMONSTERS, self);
        if (t.fraction == 1 || t.entity == target) return true;
    }
    Trace t = SV_Trace(target->v->origin, target->v->mins, target->v->maxs, inflictor->v->origin, MOVE_NOMONSTERS,
                       self);
    return t.fraction == 1;
}

}  // namespace

void PF_RadiusDamage() {
    // Everything the loop needs lives here: the called function may spawn or
    // remove entities and overwrites the argument words.
    Edict* inflictor = PR_ParmEntity(0);
    Edict* attacker = PR_ParmEntity(1);
    const int damage = Int(PR_ParmFloat(2));
    const float function = PR_ParmFloat(4);
    const int radius = damage + 40;
    FunctionRecord* caller = PR_CurrentFunction();
    Edict* head = pr_edicts;
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free || e->v->solid == 0) continue;
        vec3_t centre, delta;
        for (int k = 0; k < 3; ++k) centre[k] = e->v->origin[k] + (e->v->mins[k] + e->v->maxs[k]) * 0.5f;
        Vec_Sub(inflictor->v->origin, centre, delta);
        int d = Int(Vec_Length(delta));
        if (d > radius) continue;
        int points = Int(static_cast<float>(damage) - static_cast<float>(d) * 0.5f);
        if (e == attacker) points = Int(static_cast<float>(points) * 0.5f);
        if (points > 0 && CanDamage(e, inflictor)) {
            const char* cls = PR_StringOrNull(e->v->classname);
            if (cls && !Str_Compare(cls, "monster_shambler")) points = Int(static_cast<float>(points) * 0.5f);
            Con_DevPrint("T_Damage %f\n", static_cast<double>(function));
            PR_SetGlobalInt(OFS_PARM0, EDICT_TO_PROG(e));
            PR_SetGlobalInt(OFS_PARM1, EDICT_TO_PROG(inflictor));
            PR_SetGlobalInt(OFS_PARM2, EDICT_TO_PROG(attacker));
            pr_globals[OFS_PARM3] = static_cast<float>(points);
            PR_ExecuteProgram(Int(function));
            PR_SetCurrentFunction(caller);
        }
        e->v->chain = EDICT_TO_PROG(head);
        head = e;
    }
}

namespace {

// ---- screen-picture overlays ----

void Anchored(float anchor, float* x, float* y) {
    int a = Int(anchor);
    if (a == 4 || a == 5 || a == 6) *x += 8000;
    if (a == 4 || a == 7 || a == 8) *y += 8000;
}

void ShowPicture(SizeBuffer* dest, float x, float y, float anchor) {
    Anchored(anchor, &x, &y);
    Message m;
    MSG_PutByte(&m.buffer, svc_showlmpanchored);
    MSG_PutByte(&m.buffer, Int(anchor));
    MSG_PutString(&m.buffer, PR_ParmString(0));
    MSG_PutString(&m.buffer, PR_ParmString(1));
    MSG_PutShort(&m.buffer, Int(x));
    MSG_PutShort(&m.buffer, Int(y));
    m.AppendTo(dest);
}

void HidePicture(SizeBuffer* dest) {
    Message m;
    MSG_PutByte(&m.buffer, svc_hidelmp);
    MSG_PutString(&m.buffer, PR_ParmString(0));
    m.AppendTo(dest);
}

void MovePicture(SizeBuffer* dest, float x, float y, float anchor) {
    Anchored(anchor, &x, &y);
    Message m;
    MSG_PutByte(&m.buffer, svc_movelmp);
    MSG_PutString(&m.buffer, PR_ParmString(0));
    MSG_PutByte(&m.buffer, Int(anchor));
    MSG_PutShort(&m.buffer, Int(x));
    MSG_PutShort(&m.buffer, Int(y));
    m.AppendTo(dest);
}

void ChangePicture(SizeBuffer* dest) {
    Message m;
    MSG_PutByte(&m.buffer, svc_updatelmp);
    MSG_PutString(&m.buffer, PR_ParmString(0));
    MSG_PutString(&m.buffer, PR_ParmString(1));
    m.AppendTo(dest);
}

}  // namespace

void PF_ShowPicture() {
    if (!DatagramFull()) ShowPicture(&sv.datagram, PR_ParmFloat(2), PR_ParmFloat(3), PR_ParmFloat(4));
}
void PF_HidePicture() {
    if (!DatagramFull()) HidePicture(&sv.datagram);
}
void PF_MovePicture() {
    if (!DatagramFull()) MovePicture(&sv.datagram, PR_ParmFloat(1), PR_ParmFloat(2), PR_ParmFloat(3));
}
void PF_ChangePicture() {
    if (!DatagramFull()) ChangePicture(&sv.datagram);
}
void PF_ShowPictureTo() {
    if (DatagramFull()) return;
    ShowPicture(ClientBuffer(PR_ParmEntity(5)), PR_ParmFloat(2), PR_ParmFloat(3), PR_ParmFloat(4));
}
void PF_HidePictureTo() {
    if (DatagramFull()) return;
    HidePicture(ClientBuffer(PR_ParmEntity(1)));
}
void PF_MovePictureTo() {
    if (DatagramFull()) return;
    MovePicture(ClientBuffer(PR_ParmEntity(4)), PR_ParmFloat(1), PR_ParmFloat(2), PR_ParmFloat(3));
}
void PF_ChangePictureTo() {
    if (DatagramFull()) return;
    ChangePicture(ClientBuffer(PR_ParmEntity(2)));
}

namespace {

// ---- word files ----

// A stream of `left` bytes (a loose file or one inside a pack).
struct BoundedStream {
    FILE* file;
    int left;
    int Next() {
        if (left <= 0) return EOF;
        int c = fgetc(file);
        if (c == EOF) left = 0;
        else --left;
        return c;
    }
};

// The next word separated by white space into `out` (at most out_size - 1
// characters; the rest of a longer word is passed over). False when only white
// space was left. `at_end` tells whether the file ended right after the word.
bool NextWord(BoundedStream* s, char* out, int out_size, bool* at_end) {
    int c;
    do {
        c = s->Next();
    } while (c != EOF && c <= ' ');
    if (c == EOF) {
        *at_end = true;
        return false;
    }
    int n = 0;
    while (c != EOF && c > ' ') {
        if (n < out_size - 1) out[n++] = static_cast<char>(c);
        c = s->Next();
    }
    out[n] = 0;
    *at_end = c == EOF;
    return true;
}

}  // namespace

void PF_ReadSectionValue() {
    const char* file = PR_ParmString(0);
    const char* section = PR_ParmString(1);
    const char* key = PR_ParmString(2);
    char* word = PF_TempBuffer();
    word[0] = 0;
    FILE* f = nullptr;
    int length = FS_OpenStream(file, &f);
    if (length < 0 || !f) {
        PF_ReturnText("error");
        return;
    }
    BoundedStream s = {f, length};
    bool inside = false, at_end = false;
    while (!at_end) {
        if (!NextWord(&s, word, PF_TEMP_SIZE, &at_end)) break;
        if (!Str_CompareNoCase(word, section) && !at_end) {
            inside = true;
        } else if (!Str_CompareNoCase(word, key) && !at_end && inside) {
            NextWord(&s, word, PF_TEMP_SIZE, &at_end);
            break;
        } else if (!Str_CompareNoCase(word, "[EndSection]") && inside) {
            fclose(f);
            PF_ReturnText("error");
            return;
        }
    }
    fclose(f);
    PF_ReturnText(word);
}

// ---- effects ----

void PF_StaticEffect() {
    if (DatagramFull()) return;
    Message m;
    MSG_PutByte(&m.buffer, svc_temp_entity);
    MSG_PutByte(&m.buffer, TENT_STATICFX);
    MSG_PutByte(&m.buffer, 1);  // the effect's protocol version
    const float* origin = PR_ParmVector(0);
    const float* second = PR_ParmVector(1);
    for (int k = 0; k < 3; ++k) MSG_PutCoord(&m.buffer, origin[k]);
    for (int k = 0; k < 3; ++k) MSG_PutCoord(&m.buffer, second[k]);
    for (int k = 3; k <= 7; ++k) MSG_PutByte(&m.buffer, Int(PR_ParmFloat(k)));
    m.AppendTo(&sv.datagram);
}

namespace {

void PutVector(SizeBuffer* b, const float* v) {
    for (int k = 0; k < 3; ++k) MSG_PutCoord(b, v[k]);
}

}  // namespace

void PF_TempEntity() {
    if (DatagramFull()) return;
    const int type = Int(PR_ParmFloat(0));
    Message m;
    SizeBuffer* b = &m.buffer;
    MSG_PutByte(b, svc_temp_entity);
    MSG_PutByte(b, type);
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 10: case 11: case 16:
    case 19: case 20: case 21: case 22: case 50: case 51:
        PutVector(b, PR_ParmVector(1));
        break;
    // Beams and the model beam: the client reads the owner entity before the
    // start; the owner is the entity calling (`self`).
    case 5: case 6: case 9: case 13: case 47:
        MSG_PutShort(b, EntityNumber(Self()));
        PutVector(b, PR_ParmVector(1));
        PutVector(b, PR_ParmVector(2));
        break;
    case 48:
        MSG_PutShort(b, EntityNumber(Self()));
        PutVector(b, PR_ParmVector(1));
        PutVector(b, PR_ParmVector(2));
        MSG_PutByte(b, Int(PR_ParmFloat(3)));
        MSG_PutString(b, PR_ParmString(4));
        break;
    case 12:
        PutVector(b, PR_ParmVector(1));
        MSG_PutByte(b, Int(PR_ParmFloat(2)));
        MSG_PutByte(b, Int(PR_ParmFloat(3)));
        break;
    case 14: case 15:
        PutVector(b, PR_ParmVector(1));
        PutVector(b, PR_ParmVector(2));
        MSG_PutShort(b, Int(PR_ParmFloat(3)));
        break;
    case 17: case 46:
        PutVector(b, PR_ParmVector(1));
        PutVector(b, PR_ParmVector(2));
        PutVector(b, PR_ParmVector(3));
        break;
    case 52:
        PutVector(b, PR_ParmVector(1));
        PutVector(b, PR_ParmVector(2));
        PutVector(b, PR_ParmVector(3));
        MSG_PutByte(b, Int(PR_ParmFloat(4)));
        MSG_PutByte(b, Int(PR_ParmFloat(5)));
        break;
    default:
        // A type the client cannot read is never sent: it would end its game.
        Con_Print("Unimplemented Builtin handling\n");
        return;
    }
    m.AppendTo(&sv.datagram);
}

// ---- the text file buffer ----

void PF_LoadTextFile() {
    FILE* f = nullptr;
    int length = FS_OpenStream(PR_ParmString(0), &f);
    if (length < 0 || !f) {
        PR_ReturnFloat(0);
        return;
    }
    // One byte stays for the terminator.
    int want = length < TEXT_FILE_SIZE - 1 ? length : TEXT_FILE_SIZE - 1;
    size_t got = fread(ext.text_file, 1, static_cast<size_t>(want), f);
    fclose(f);
    ext.text_file_length = static_cast<int>(got);
    ext.text_file[got] = 0;
    Con_Print("%d : %s\n", ext.text_file_length, ext.text_file);
    PR_ReturnFloat(1);
}

void PF_SearchTextFile() {
    const char* pattern = PR_ParmString(0);
    const int length = Str_Length(pattern);
    Con_Print("%s, %d \n", pattern, length);
    PR_ReturnInt(0);
    for (int i = 0; i + length <= TEXT_FILE_SIZE; ++i) {
        if (Str_CompareN(pattern, ext.text_file + i, length)) continue;
        // Results are engine strings; the oldest of a few is given up for the new one.
        const char* found = ext.text_file + i;
        const char*& slot = ext.search_results[ext.next_search_result];
        if (slot && slot != found) PR_ForgetEngineString(slot);
        slot = found;
        ext.next_search_result = (ext.next_search_result + 1) % SEARCH_RESULTS;
        int ref = PR_SetEngineString(found);
        Con_Print("Lo he encontrado?.. %d - %d\n", i, ref);
        PR_ReturnInt(ref);
        return;
    }
}

// ============================================================================
// Model substitution and installation
// ============================================================================

const char* SV_SubstituteModel(const char* name) {
    if (!ext.particle_fire) ext.particle_fire = Cvar_Lookup("gl_particle_fire");
    // A server without the renderer's variable keeps its default, on.
    if (ext.particle_fire && ext.particle_fire->value == 0) return name;
    const char* wanted = nullptr;
    if (!Str_Compare(name, "progs/flame.mdl")) wanted = "progs/fire.mdl";
    else if (!Str_Compare(name, "progs/flame2.mdl") || !Str_Compare(name, "progs/flame3.mdl")) wanted = "progs/fire2.mdl";
    if (!wanted) return name;
    for (int i = 0; i < MAX_MODELS && sv.model_precache[i]; ++i)
        if (!Str_Compare(sv.model_precache[i], wanted)) return sv.model_precache[i];
    return name;
}

void SV_ResetModelSubstitution() { ext.particle_fire = nullptr; }
