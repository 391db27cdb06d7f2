// Builtins that reach the server: entities, models and movement, traces and
// searches, precaching, sounds, printing and commands, light styles and the raw
// message writers, and the table that installs every builtin routine. Entity,
// string and client arguments are checked; bad ones are program errors.
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "model/model.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

namespace {

// The zero box: passed as mins and maxs it makes a trace follow a single point.
const float zero_vec[3] = {0, 0, 0};

Edict* Self() { return PR_EntityFromRef(pr_global_struct->self); }
int EntityNumber(const Edict* e) { return static_cast<int>(e - pr_edicts); }
// The program keeps the flag bits in a float field, so they are converted to an integer before any
// bit test.
inline int Flags(Edict* e) { return PR_FloatToInt(e->v->flags); }

// Client number of an entity argument, or 0 when it is not a player slot.
int ClientNumber(Edict* e) {
    // Entity 0 is the world and the players follow it, so entity 1 belongs to slot 0. Callers
    // therefore index svs_clients with the result minus 1, after ruling out 0.
    int n = EntityNumber(e);
    return n >= 1 && n <= maxclients && svs_clients ? n : 0;
}

void SetSize(Edict* e, const float* mins, const float* maxs) {
    // All three axes are checked before anything is written, so a refused box leaves the entity as
    // it was.
    for (int i = 0; i < 3; ++i)
        if (mins[i] > maxs[i]) PR_ProgramError("backwards mins/maxs");
    Vec_Copy(mins, e->v->mins);
    Vec_Copy(maxs, e->v->maxs);
    // The size field is derived and has to follow mins and maxs: -16 and 16 on an axis give 32.
    Vec_Sub(maxs, mins, e->v->size);
    // The link depends on the box, so a new size needs a new link. Triggers are not touched by it.
    SV_Link(e, false);
}

// ---- entities, models and movement ----

}  // namespace

// Leaves its three results in program globals instead of returning them. PF_AutoAim later reads
// forward_vector from there, so it aims along whatever this call or the program stored last.
void PF_AngleVectors() {
    Angles_ToVectors(PR_ParmVector(0), pr_global_struct->forward_vector, pr_global_struct->right_vector,
                     pr_global_struct->up_vector);
}

void PF_PlaceEntity() {
    Edict* e = PR_ParmEntity(0);
    Vec_Copy(PR_ParmVector(1), e->v->origin);
    // Relinks at the new origin, otherwise collision would still look for the entity at its old
    // place.
    SV_Link(e, false);
}

void PF_AssignModel() {
    Edict* e = PR_ParmEntity(0);
    int name_ref = PR_ParmInt(1);
    const char* given = PR_GetString(name_ref);
    const char* name = SV_SubstituteModel(given);
    // The pointers differ only when another model was substituted. The entity then gets a
    // reference to that name, so its model field agrees with the precache slot found below.
    if (name != given) name_ref = PR_SetEngineString(name);
    int i = 0;
    // The table fills from the front without gaps, so the first null slot ends the search. The
    // slot number found becomes model_index.
    for (; i < MAX_MODELS && sv.model_precache[i]; ++i)
        if (!Str_Compare(sv.model_precache[i], name)) break;
    if (i == MAX_MODELS || !sv.model_precache[i]) PR_ProgramError("no precache: %s\n", name);
    e->v->model = name_ref;
    e->v->model_index = static_cast<float>(i);
    // The entity takes over the box of its model. A slot with no loaded model gives a box of zero
    // size.
    if (Model* m = sv.models[i])
        SetSize(e, m->mins, m->maxs);
    else
        SetSize(e, zero_vec, zero_vec);
}

void PF_AssignBox() {
    Edict* e = PR_ParmEntity(0);
    vec3_t mins, maxs;
    Vec_Copy(PR_ParmVector(1), mins);
    Vec_Copy(PR_ParmVector(2), maxs);
    SetSize(e, mins, maxs);
}

void PF_NewEntity() { PR_ReturnEntity(ED_Alloc()); }
void PF_FreeEntity() { ED_Release(PR_ParmEntity(0)); }

// Traces a point from start to end, passing over the entity given as the fourth argument, and
// spreads the result over the trace globals. The next trace by the program overwrites them.
void PF_TracePoint() {
    vec3_t start, end;
    Vec_Copy(PR_ParmVector(0), start);
    Vec_Copy(PR_ParmVector(1), end);
    int type = PR_FloatToInt(PR_ParmFloat(2));
    Edict* pass = PR_ParmEntity(3);
    Trace t = SV_Trace(start, zero_vec, zero_vec, end, type, pass);
    SystemGlobals* g = pr_global_struct;
    g->trace_all_solid = t.all_solid;
    g->trace_start_solid = t.start_solid;
    g->trace_in_open = t.in_open;
    g->trace_in_water = t.in_water;
    g->trace_fraction = t.fraction;
    Vec_Copy(t.end_pos, g->trace_end_pos);
    Vec_Copy(t.plane_normal, g->trace_plane_normal);
    g->trace_plane_dist = t.plane_dist;
    // A trace that hit no entity reports the world, entity 0, so the program always gets a valid
    // reference.
    g->trace_entity = EDICT_TO_PROG(t.entity ? t.entity : pr_edicts);
}

namespace {

// Used for the looking entity as well as for the chosen client, so visibility is judged from eye
// to eye.
Leaf* WorldLeafAtEye(Edict* e) {
    vec3_t eye;
    Vec_Add(e->v->origin, e->v->view_offset, eye);
    return Mod_PointInLeaf(eye, sv.worldmodel);
}

// Picks the next living, targetable client after `check` in round-robin order and stores what its
// eye leaf can see in sv.checkpvs. With 4 slots and check 3 it tries 4, 1 and 2, then settles on
// 3.
int NewCheckClient(int check) {
    if (check < 1) check = 1;
    if (check > maxclients) check = maxclients;
    int i = check == maxclients ? 1 : check + 1;
    Edict* e;
    for (;; ++i) {
        if (i == maxclients + 1) i = 1;
        e = &pr_edicts[i];
        // Back at the starting client the search ends without testing it, so the result can be a
        // free or dead slot. PF_PickVisibleClient tests for that itself.
        if (i == check) break;
        if (e->free || e->v->health <= 0 || (Flags(e) & FL_NOTARGET)) continue;
        break;
    }
    // One bit per leaf, rounded up to whole bytes: 100 leaves take 13. The next line limits the
    // copy to the size of sv.checkpvs.
    int row = (sv.worldmodel->numleafs + 7) >> 3;
    if (row > static_cast<int>(sizeof sv.checkpvs)) row = static_cast<int>(sizeof sv.checkpvs);
    std::memcpy(sv.checkpvs, Mod_LeafVisibility(WorldLeafAtEye(e), sv.worldmodel), static_cast<size_t>(row));
    return i;
}

}  // namespace

// Returns the client currently being checked if self might see it, else the world. All callers
// share one choice, so over time each living client gets its turn without every monster testing
// every player.
void PF_PickVisibleClient() {
    if (!sv.worldmodel || maxclients < 1) {
        PR_ReturnEntity(pr_edicts);
        return;
    }
    // The choice and its visibility row stand for a tenth of a second. The level clock starts at
    // 1.0, so with a zeroed lastchecktime the first call of a level makes a choice.
    if (sv.time - sv.lastchecktime >= 0.1) {
        sv.lastcheck = NewCheckClient(sv.lastcheck);
        sv.lastchecktime = sv.time;
    }
    Edict* e = &pr_edicts[sv.lastcheck];
    // Tested on every call, because the client may have died or left since it was chosen.
    if (e->free || e->v->health <= 0) {
        PR_ReturnEntity(pr_edicts);
        return;
    }
    Leaf* leaf = WorldLeafAtEye(Self());
    // The row has no bit for leaf 0, so bit numbers are one below leaf numbers. Leaf 10 gives l =
    // 9, which is bit 1 of byte 1; leaf 0 gives -1 and sees nobody.
    int l = static_cast<int>(leaf - sv.worldmodel->leafs) - 1;
    if (l < 0 || !(sv.checkpvs[l >> 3] & (1 << (l & 7)))) {
        PR_ReturnEntity(pr_edicts);
        return;
    }
    PR_ReturnEntity(e);
}

// Searches upward from the entity after the given one, so passing the last result back in
// continues the search. Returning the world means there are no more matches.
void PF_Find() {
    int start = EntityNumber(PR_ParmEntity(0));
    int field = PR_ParmInt(1);
    const char* match = PR_ParmString(2);
    // The field is a word offset into the entity's data, so it must lie within the field words
    // before it is used as an index.
    if (field < 0 || field >= pr_field_words) PR_ProgramError("PF_Find: bad field");
    for (int i = start + 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free) continue;
        int32_t ref = ED_FieldWords(e)[field];
        const char* s = ref ? PR_StringOrNull(ref) : "";
        // A reference that resolves to no string never matches. The comparison is by content, so
        // two different references to equal text do match.
        if (s && !Str_Compare(s, match)) {
            PR_ReturnEntity(e);
            return;
        }
    }
    PR_ReturnEntity(pr_edicts);
}

namespace {

void CheckPrecacheName(const char* name) {
    if (sv.state != SS_LOADING) PR_ProgramError("PF_Precache_*: Precache can only be done in spawn functions");
    // Refuses an empty name and one that starts with a space or control character. The unsigned
    // cast keeps bytes above 127 from turning negative and being refused too.
    if (static_cast<unsigned char>(name[0]) <= ' ') PR_ProgramError("Bad string");
}

}  // namespace

// Takes the first empty slot, or none when the name is already listed. The table keeps the pointer
// itself, not a copy of the text, and PF_StaticSound later sends the slot number to clients.
void PF_precache_sound() {
    const char* name = PR_ParmString(0);
    PR_ReturnInt(PR_ParmInt(0));
    CheckPrecacheName(name);
    for (int i = 0; i < MAX_SOUNDS; ++i) {
        if (!sv.sound_precache[i]) {
            sv.sound_precache[i] = name;
            return;
        }
        if (!Str_Compare(sv.sound_precache[i], name)) return;
    }
    PR_ProgramError("PF_precache_sound: overflow");
}

void PF_precache_model() {
    PR_ReturnInt(PR_ParmInt(0));  // the name as given, even when another is stored
    // The table holds the substituted name, so two given names with the same substitute share a
    // slot. PF_AssignModel substitutes in the same way before it searches.
    const char* name = SV_SubstituteModel(PR_ParmString(0));
    CheckPrecacheName(name);
    for (int i = 0; i < MAX_MODELS; ++i) {
        if (!sv.model_precache[i]) {
            // A game program names the models, so a missing one abandons the level.
            Model* m = Mod_GetModel(name, false);
            if (!m) PR_ProgramError("PF_precache_model: %s not found", name);
            // Name and model are stored only after loading succeeded, and at the same index,
            // because PF_AssignModel finds the name and then reads the model from that slot.
            sv.model_precache[i] = name;
            sv.models[i] = m;
            return;
        }
        if (!Str_Compare(sv.model_precache[i], name)) return;
    }
    PR_ProgramError("PF_precache_model: overflow");
}

// Links the solid entities within the radius through their chain fields. Each find is put in
// front, so the highest entity number heads the list and the world ends it. A second search
// rewrites the chain fields, so an earlier list must be walked first.
void PF_ChainInRadius() {
    vec3_t org;
    Vec_Copy(PR_ParmVector(0), org);
    float radius = PR_ParmFloat(1);
    Edict* chain = pr_edicts;
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free || e->v->solid == SOLID_NOT) continue;
        vec3_t d;
        // Measures to the middle of the box, not to the origin: with origin z 24, mins z -24 and
        // maxs z 32 the middle is at 28. An entity exactly at the radius is included.
        for (int k = 0; k < 3; ++k) d[k] = org[k] - (e->v->origin[k] + (e->v->mins[k] + e->v->maxs[k]) * 0.5f);
        if (Vec_Length(d) > radius) continue;
        e->v->chain = EDICT_TO_PROG(chain);
        chain = e;
    }
    PR_ReturnEntity(chain);
}

void PF_StepAlongYaw() {
    Edict* e = Self();
    float yaw = PR_ParmFloat(0);
    float dist = PR_ParmFloat(1);
    // Only an entity that stands on ground, flies or swims can step; one in free fall reports
    // failure.
    if (!(Flags(e) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        PR_ReturnFloat(0);
        return;
    }
    double a = yaw * 6.283186307179586 / 360;
    // The yaw is in degrees and the move is level: yaw 90 with distance 8 gives about (0, 8, 0).
    vec3_t move = {static_cast<float>(std::cos(a) * dist), static_cast<float>(std::sin(a) * dist), 0};
    // Saved around the step, so that program code run by it cannot leave the caller with another
    // current function or another self.
    FunctionRecord* old_function = PR_CurrentFunction();
    int old_self = pr_global_struct->self;
    bool moved = SV_MonsterStep(e, move, true);
    PR_SetCurrentFunction(old_function);
    pr_global_struct->self = old_self;
    PR_ReturnFloat(moved ? 1 : 0);
}

// Drops self by at most 256 units onto whatever lies below and marks it as standing there. It
// returns 1 on success.
void PF_SettleOnFloor() {
    Edict* e = Self();
    vec3_t end;
    Vec_Copy(e->v->origin, end);
    end[2] -= 256;
    Trace t = SV_Trace(e->v->origin, e->v->mins, e->v->maxs, end, MOVE_NORMAL, e);
    // A fraction of 1 means no floor within reach, and all_solid means the entity is stuck. Either
    // way it stays where it was, with its flags unchanged.
    if (t.fraction == 1 || t.all_solid) {
        PR_ReturnFloat(0);
        return;
    }
    Vec_Copy(t.end_pos, e->v->origin);
    SV_Link(e, false);
    e->v->flags = static_cast<float>(Flags(e) | FL_ONGROUND);
    e->v->ground_entity = EDICT_TO_PROG(t.entity ? t.entity : pr_edicts);
    PR_ReturnFloat(1);
}

void PF_HasFooting() { PR_ReturnFloat(SV_HasFooting(PR_ParmEntity(0)) ? 1 : 0); }

void PF_ContentsAt() { PR_ReturnFloat(static_cast<float>(SV_WorldContents(PR_ParmVector(0)))); }

// Returns the direction for a shot: straight ahead if that already hits a valid target, else
// tilted toward the visible target closest to the aim, else straight ahead again.
void PF_AutoAim() {
    Edict* shooter = PR_ParmEntity(0);
    const float* forward = pr_global_struct->forward_vector;
    vec3_t start, end;
    Vec_Copy(shooter->v->origin, start);
    start[2] += 20;
    Vec_MA(start, 2048, forward, end);
    Trace t = SV_Trace(start, zero_vec, zero_vec, end, MOVE_NORMAL, shooter);
    float teamplay = Cvar_GetNumber("teamplay");
    if (t.entity && t.entity->v->take_damage == 2 &&
        (teamplay == 0 || shooter->v->team <= 0 || shooter->v->team != t.entity->v->team)) {
        PR_ReturnVector(forward);
        return;
    }
    Edict* best = nullptr;
    // The limit is a cosine, so larger means nearer to the aim: 1 is dead ahead and 0 is square to
    // it. Each accepted target raises it, so later ones must be at least as close.
    float bestdist = sv_aim.value;
    for (int i = 1; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free || e->v->take_damage != 2 || e == shooter) continue;
        if (teamplay != 0 && shooter->v->team > 0 && shooter->v->team == e->v->team) continue;
        vec3_t centre, dir;
        for (int k = 0; k < 3; ++k) centre[k] = e->v->origin[k] + (e->v->mins[k] + e->v->maxs[k]) * 0.5f;
        Vec_Sub(centre, start, dir);
        Vector_Normalize(dir);
        float dist = Vec_Dot(dir, forward);
        // The angle test comes before the trace, which is the costly part and is spent only on
        // candidates that could win.
        if (dist < bestdist) continue;
        t = SV_Trace(start, zero_vec, zero_vec, centre, MOVE_NORMAL, shooter);
        // The target counts only if the trace reaches it first; anything else in the way rules it
        // out.
        if (t.entity == e) {
            bestdist = dist;
            best = e;
        }
    }
    if (!best) {
        PR_ReturnVector(forward);
        return;
    }
    vec3_t delta, out;
    Vec_Sub(best->v->origin, shooter->v->origin, delta);
    float s = Vec_Dot(delta, forward);
    // Keeps the horizontal heading of the aim and takes only the height from the target. With
    // forward (1, 0, 0) and a target offset of (100, 30, 40) this gives (100, 0, 40), about (0.93,
    // 0, 0.37) once normalized.
    Vec_Set(out, s * forward[0], s * forward[1], delta[2]);
    Vector_Normalize(out);
    PR_ReturnVector(out);
}

// Steps to the next entity in use, skipping free slots. Starting from the world visits them all,
// and getting the world back ends the walk.
void PF_NextEntity() {
    for (int i = EntityNumber(PR_ParmEntity(0)) + 1; i < pr_num_edicts; ++i) {
        if (!pr_edicts[i].free) {
            PR_ReturnEntity(&pr_edicts[i]);
            return;
        }
    }
    PR_ReturnEntity(pr_edicts);
}

void PF_TurnToIdeal() { SV_TurnToIdeal(Self()); }

void PF_ChaseGoal() {
    Edict* e = Self();
    float dist = PR_ParmFloat(0);
    if (!(Flags(e) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        PR_ReturnFloat(0);
        return;
    }
    Edict* goal = PR_EntityFromRef(e->v->goal_entity);
    // With an enemy set and the goal already within reach no step is taken. The world as enemy
    // means there is none.
    if (PR_EntityFromRef(e->v->enemy) != pr_edicts && SV_WithinReach(e, goal, dist)) return;
    FunctionRecord* old_function = PR_CurrentFunction();
    int old_self = pr_global_struct->self;
    // One time in four on average a new direction is picked without trying the present one.
    // Otherwise that happens only when the step along target_yaw fails.
    if ((COM_Random() & 3) == 1 || !SV_StepInDirection(e, e->v->target_yaw, dist)) SV_PickChaseDirection(e, goal, dist);
    PR_SetCurrentFunction(old_function);
    pr_global_struct->self = old_self;
}

void PF_MakeStaticModel() {
    Edict* e = PR_ParmEntity(0);
    // Written before the release below, since the message is built from the entity's fields. From
    // then on the model exists only in the signon data.
    SV_WriteStaticEntity(e, PR_GetString(e->v->model), -1);
    ED_Release(e);
}

void PF_StaticSound() {
    vec3_t pos;
    Vec_Copy(PR_ParmVector(0), pos);
    const char* sample = PR_ParmString(1);
    float volume = PR_ParmFloat(2);
    float attenuation = PR_ParmFloat(3);
    int i = 0;
    while (i < MAX_SOUNDS && sv.sound_precache[i] && Str_Compare(sv.sound_precache[i], sample)) ++i;
    // An unlisted sample only prints a notice and the level goes on, unlike a missing model in
    // PF_AssignModel.
    if (i == MAX_SOUNDS || !sv.sound_precache[i]) {
        Con_Print("no precache: %s\n", sample);
        return;
    }
    SizeBuffer* b = &sv.signon;
    MSG_PutByte(b, svc_spawnstaticsound);
    for (float c : pos) MSG_PutCoord(b, c);
    MSG_PutByte(b, i);
    // Volume and attenuation travel as scaled bytes: volume 1.0 is sent as 255 and attenuation 1.0
    // as 64.
    MSG_PutByte(b, PR_FloatToInt(volume * 255));
    MSG_PutByte(b, PR_FloatToInt(attenuation * 64));
}

void PF_LoadSpawnParms() {
    int n = ClientNumber(PR_ParmEntity(0));
    if (!n) PR_ProgramError("Entity is not a client");
    const float* parms = svs_clients[n - 1].spawn_parms;
    // The parameter globals lie one after another from spawn_parm1, so they are filled as an array
    // of NUM_SPAWN_PARMS floats.
    float* globals = &pr_global_struct->spawn_parm1;
    for (int i = 0; i < NUM_SPAWN_PARMS; ++i) globals[i] = parms[i];
}

// ---- sounds and particles ----

void PF_PlaySound() {
    Edict* e = PR_ParmEntity(0);
    int channel = PR_FloatToInt(PR_ParmFloat(1));
    const char* sample = PR_ParmString(2);
    // The program gives volume as 0 to 1; it is scaled here to 0 to 255, and the check below
    // applies to the scaled number.
    int volume = PR_FloatToInt(PR_ParmFloat(3) * 255);
    float attenuation = PR_ParmFloat(4);
    // The program chooses these values: out of range they abandon the level.
    if (volume < 0 || volume > 255) PR_ProgramError("SV_StartSound: volume = %i", volume);
    // Written as a negated comparison so that a NaN, which fails every comparison, is refused too.
    if (!(attenuation >= 0) || attenuation > 4) PR_ProgramError("SV_StartSound: attenuation = %f", attenuation);
    if (channel < 0 || channel > 7) PR_ProgramError("SV_StartSound: channel = %i", channel);
    SV_StartSound(e, channel, sample, volume, attenuation);
}

void PF_ParticleBurst() {
    vec3_t org, dir;
    Vec_Copy(PR_ParmVector(0), org);
    Vec_Copy(PR_ParmVector(1), dir);
    SV_EmitParticle(org, dir, PR_FloatToInt(PR_ParmFloat(2)), PR_FloatToInt(PR_ParmFloat(3)));
}

namespace {

// ---- printing and commands ----

const char* CallerName() {
    FunctionRecord* f = PR_CurrentFunction();
    const char* name = f ? PR_StringOrNull(f->name) : nullptr;
    return name ? name : "";
}

}  // namespace

void PF_ServerError() {
    Con_Print("======SERVER ERROR in %s:\n%s\n", CallerName(), PF_ArgumentText(0));
    // Self is printed before Host_Error gives up the running program, so its fields are on the
    // console along with the message.
    ED_PrintEntity(Self());
    Host_Error("Program error");
}

void PF_ObjectError() {
    Con_Print("======OBJECT ERROR in %s:\n%s\n", CallerName(), PF_ArgumentText(0));
    Edict* e = Self();
    // Must come before the release, while the entity still holds the state that explains the
    // error.
    ED_PrintEntity(e);
    ED_Release(e);
    Host_Error("Program error");
}

void PF_DebugBreak() { Con_Print("break statement\n"); }

void PF_StuffText() {
    int n = ClientNumber(PR_ParmEntity(0));
    if (!n) PR_ProgramError("Parm 0 not a client");
    const char* text = PR_ParmString(1);
    // SV_StuffToClient acts on host_client, so the target slot is put there for the call and the
    // previous one restored afterwards. Code that is handling another client's command would
    // otherwise go on with the wrong slot.
    ClientSlot* old = host_client;
    host_client = &svs_clients[n - 1];
    // The text goes through "%s" so that percent signs in it are not taken for format codes.
    SV_StuffToClient("%s", text);
    host_client = old;
}

void PF_ClientExecute() {
    int n = ClientNumber(PR_ParmEntity(0));
    if (!n) PR_ProgramError("Parm 0 not a client");
    const char* text = PR_ParmString(1);
    ClientSlot* old = host_client;
    host_client = &svs_clients[n - 1];
    SV_ExecuteOnClient("%s", text);
    host_client = old;
}

void PF_BroadcastPrint() { SV_PrintToAll("%s", PF_ArgumentText(0)); }

namespace {

// Queues a reliable text message under the given message code, shared by the plain and centred
// prints. A non-client target costs only a console notice, not the level.
void PrintToClient(int code) {
    int n = ClientNumber(PR_ParmEntity(0));
    const char* text = PF_ArgumentText(1);
    if (!n) {
        Con_Print("tried to sprint to a non-client\n");
        return;
    }
    SizeBuffer* b = &svs_clients[n - 1].message;
    // A slot whose message buffer has no storage is skipped silently.
    if (!b->data) return;
    MSG_PutChar(b, code);
    MSG_PutString(b, text);
}

}  // namespace

void PF_ClientPrint() { PrintToClient(svc_print); }
void PF_ClientCenterText() { PrintToClient(svc_centerprint); }
void PF_DeveloperPrint() { Con_DevPrint("%s", PF_ArgumentText(0)); }

void PF_ListEntities() {
    Con_Print("%i entities\n", pr_num_edicts);
    for (int i = 0; i < pr_num_edicts; ++i) ED_PrintEntity(&pr_edicts[i]);
}

void PF_StatementTraceOn() { PR_SetTrace(true); }
void PF_StatementTraceOff() { PR_SetTrace(false); }
void PF_EntityPrint() { ED_PrintEntity(PR_ParmEntity(0)); }

void PF_SetLightStyle() {
    int style = PR_FloatToInt(PR_ParmFloat(0));
    const char* pattern = PR_ParmString(1);
    // Clients index a 64-entry table with the number: refuse anything else here.
    if (style < 0 || style >= MAX_LIGHTSTYLES) PR_ProgramError("PF_SetLightStyle: bad style %i", style);
    // The table keeps the program's pointer, not a copy of the pattern.
    sv.lightstyles[style] = pattern;
    // While the level is loading the change is only recorded in the table. Once it is active,
    // connected players are told as well, through their reliable buffers.
    if (sv.state != SS_ACTIVE || !svs_clients) return;
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!(c->active || c->spawned) || !c->message.data) continue;
        MSG_PutChar(&c->message, svc_lightstyle);
        MSG_PutChar(&c->message, style);
        MSG_PutString(&c->message, pattern);
    }
}

void PF_CvarValue() { PR_ReturnFloat(Cvar_GetNumber(PR_ParmString(0))); }
// The text is only queued; it runs when the command buffer is next executed, not during this call.
void PF_LocalCommand() { Cbuf_AddText(PR_ParmString(0)); }
void PF_CvarSet() { Cvar_Set(PR_ParmString(0), PR_ParmString(1)); }
// Hands its argument back and does nothing else: no table is filled and no file is looked up.
void PF_PrecacheFile() { PR_ReturnInt(PR_ParmInt(0)); }

namespace {

// A map name is letters, digits and _ - / only, so the queued command line
// cannot carry a second command or leave the maps folder.
bool ValidMapName(const char* name) {
    // At most 63 characters, so the name and its terminator fit the 64 bytes of sv.name.
    if (!name[0] || Str_Length(name) >= 64 || std::strstr(name, "//")) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '/';
        if (!ok) return false;
    }
    return name[0] != '/';
}

}  // namespace

void PF_QueueLevelChange() {
    const char* map = PR_ParmString(0);
    // Only the first accepted request of a level counts, so several triggers firing together queue
    // one change. A refused name does not set the flag, and a later valid one still works.
    if (sv.changelevel_issued) return;
    if (!ValidMapName(map)) {
        Con_Print("changelevel refused: bad map name \"%.64s\"\n", map);
        return;
    }
    sv.changelevel_issued = true;
    // The longest line is 12 characters of command and space, 63 of name, a newline and the
    // terminator: 77 bytes, so it is never cut short.
    char line[96];
    snprintf(line, sizeof line, "changelevel %s\n", map);
    Cbuf_AddText(line);
}

namespace {

// ---- message writing ----

SizeBuffer* WriteDest() {
    // The first argument of every message writer selects the buffer; the value to write is the
    // second. One message is usually built from several calls, which must all name the same
    // destination to stay together.
    switch (PR_FloatToInt(PR_ParmFloat(0))) {
    case 0: return &sv.datagram;
    case 1: {
        // The receiving client is not an argument: the program sets the message_entity global
        // before it writes. A non-client there is a program error.
        Edict* e = PR_EntityFromRef(pr_global_struct->message_entity);
        int n = ClientNumber(e);
        if (!n) PR_ProgramError("WriteDest: not a client");
        SizeBuffer* b = &svs_clients[n - 1].message;
        if (!b->data) PR_ProgramError("WriteDest: not a client");
        return b;
    }
    case 2: return &sv.reliable_datagram;
    case 3: return &sv.signon;
    default: PR_ProgramError("WriteDest: bad destination");
    }
}

}  // namespace

void PF_MsgByte() { MSG_PutByte(WriteDest(), PR_FloatToInt(PR_ParmFloat(1))); }
void PF_MsgChar() { MSG_PutChar(WriteDest(), PR_FloatToInt(PR_ParmFloat(1))); }
void PF_MsgShort() { MSG_PutShort(WriteDest(), PR_FloatToInt(PR_ParmFloat(1))); }
void PF_MsgLong() { MSG_PutLong(WriteDest(), PR_FloatToInt(PR_ParmFloat(1))); }
void PF_MsgCoord() { MSG_PutCoord(WriteDest(), PR_ParmFloat(1)); }
void PF_MsgAngle() { MSG_PutAngle(WriteDest(), PR_ParmFloat(1)); }
void PF_MsgString() {
    SizeBuffer* b = WriteDest();
    MSG_PutString(b, PR_ParmString(1));
}
void PF_MsgEntity() {
    SizeBuffer* b = WriteDest();
    // Entities are sent by number, as a short, since references are meaningful only inside the
    // program.
    MSG_PutShort(b, EntityNumber(PR_ParmEntity(1)));
}

void PF_CountEntities() { PR_ReturnFloat(static_cast<float>(ED_CountEntities(PR_FloatToInt(PR_ParmFloat(0))))); }

// Every number without a row stays unimplemented.
void SV_InstallBuiltins() {
    // Every number gets the fallback first and the table's rows then replace it. In the reverse
    // order the fallback would wipe out the real routines.
    for (int i = 0; i < PR_NUM_BUILTINS; ++i) PR_SetBuiltin(i, PF_Unimplemented);
#define PR_BUILTIN(number, routine, ...) PR_SetBuiltin(number, routine);
#include "vm/builtins.def"
#undef PR_BUILTIN
    SV_ResetModelSubstitution();
}
