// Server state: the player slot array, the level state with its precache
// tables and message buffers, the server's variables, dropping a slot, the
// print and stuff messages to clients, and sounds and particles for the datagram.
#include "server/server.h"
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "net/net.h"
#include "model/model.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cstdarg>
#include <cstring>

// Keeps the server's lasting state and moves messages from the game into the buffers that are
// later sent to clients. SV_Start registers the variables, SV_AllocateSlots creates the player
// slots, and SV_BeginLevel wipes and refills the level state for each map. Text for one player
// goes into that slot's reliable buffer, while sounds, particles and static entities go into the
// level's shared buffers, which have protocol-16 mirrors. Slots and level state contain the memory
// their buffers point at, so each wipe must be followed by attaching the buffers again.
ClientSlot* svs_clients;
ClientSlot* host_client;
ServerLevel sv;
Edict* sv_player;
int svs_serverflags;

// Turns each row of the variable list into a Cvar definition. SV_Start includes the same list to
// register them, so a new row is both defined and registered.
#define SERVER_VARIABLE(name, text, server, meaning) Cvar name = {#name, text, 0, server};
#include "server/sv_vars.def"
#undef SERVER_VARIABLE

namespace {

constexpr int SVC_PRINT = 8;
constexpr int SVC_STUFFTEXT = 9;
constexpr int SVC_UPDATENAME = 13;
constexpr int SVC_UPDATEFRAGS = 14;
constexpr int SVC_UPDATECOLORS = 17;
constexpr int SVC_REXEC = 39;
constexpr int MESSAGE_TEXT = 1024;

// Names of the submodels ("*1", "*2", ...) that the model precache points at.
char submodel_names[MAX_MODELS][8];

// The game program writes into these buffers at will: a full one is emptied and
// marked overflowed (the level's sender checks the mark) rather than ending the program.
void AttachLevelBuffers() {
    // The data pointers lead into `sv` itself, so this must run again after each `sv = {}`;
    // otherwise the buffers would have no memory and no capacity.
    sv.datagram = {1, 0, sv.datagram_buf, MAX_DATAGRAM, 0};
    sv.reliable_datagram = {1, 0, sv.reliable_datagram_buf, MAX_DATAGRAM, 0};
    sv.signon = {1, 0, sv.signon_buf, MAX_SIGNON, 0};
    sv.datagram16 = {1, 0, sv.datagram16_buf, 2 * MAX_DATAGRAM, 0, true};
    sv.reliable_datagram16 = {1, 0, sv.reliable_datagram16_buf, 2 * MAX_DATAGRAM, 0, true};
    // The signon block is sent whole in a client's reliable buffer, beside its level info.
    sv.signon16 = {1, 0, sv.signon16_buf, MAX_CLIENT_RELIABLE - 8192, 0, true};
    // The mirrors are linked last because assigning a whole buffer above also resets its mirror
    // pointer.
    sv.datagram.mirror = &sv.datagram16;
    sv.reliable_datagram.mirror = &sv.reliable_datagram16;
    sv.signon.mirror = &sv.signon16;
}

void HookUnlink(Edict* e) { SV_Unlink(e); }
double HookTime() { return sv.time; }
int HookSkill() { return PR_FloatToInt(Cvar_GetNumber("skill") + 0.5f); }

// Gives the program interpreter its way back into the server without naming server functions
// there; SV_BeginLevel installs the table at each level start.
const PR_ServerHooks server_hooks = {HookUnlink, SV_WriteStaticEntity, HookTime, HookSkill};

}  // namespace

// What the network's control replies and the local search say about the game.
const char* SV_NetMapName() { return sv.active ? sv.name : nullptr; }
bool SV_NetPlayerInfo(int index, NetPlayerInfo* info) {
    for (int i = 0, n = 0; svs_clients && i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        // `index` counts active slots only: with slots 0 and 2 in use, index 1 finds slot 2.
        if (n++ != index) continue;
        // Without a running level there is no entity to read, so the frags are reported as 0 while
        // name and colours still come from the slot.
        Edict* e = sv.active ? SV_ClientEdict(c) : nullptr;
        info->name = c->name;
        info->colors = c->colors;
        info->frags = e ? PR_FloatToInt(e->v->frags) : 0;
        info->connection = c->netconnection;
        return true;
    }
    return false;
}

namespace {

// Taking the array by reference keeps its size in the type, so sizeof gives 1024 and not the size
// of a pointer. Longer texts are cut to 1023 characters.
VRENK_PRINTF(2, 0) void Format(char (&text)[MESSAGE_TEXT], const char* format, va_list args) {
    vsnprintf(text, sizeof text, format, args);
}

void PutToClient(ClientSlot* client, int code, const char* text) {
    // Does nothing when no client is current, as after SV_AllocateSlots, or when the slot has no
    // buffer attached.
    if (!client || !client->message.data) return;
    MSG_PutByte(&client->message, code);
    MSG_PutString(&client->message, text);
}

}  // namespace

void SV_WriteStaticEntity(Edict* e, const char* model, int alpha) {
    SizeBuffer* b = &sv.signon;
    // A negative alpha means the entity has none. The message code chosen here and the extra byte
    // at the end depend on the same test and must stay in step, or the reader would lose its place
    // in the block.
    MSG_PutByte(b, alpha >= 0 ? svc_spawnstaticalpha : svc_spawnstatic);
    MSG_PutByte(b, SV_ModelIndex(model));
    MSG_PutByte(b, PR_FloatToInt(e->v->frame));
    MSG_PutByte(b, PR_FloatToInt(e->v->colormap));
    MSG_PutByte(b, PR_FloatToInt(e->v->skin));
    // Position and angle alternate axis by axis; they are not sent as two groups of three.
    for (int i = 0; i < 3; ++i) {
        MSG_PutCoord(b, e->v->origin[i]);
        MSG_PutAngle(b, e->v->angles[i]);
    }
    if (alpha >= 0) MSG_PutByte(b, alpha);
}

bool SV_IsActive() { return sv.active; }
void SV_SetActive(bool active) { sv.active = active; }

void SV_Start() {
#define SERVER_VARIABLE(name, text, server, meaning) Cvar_RegisterVariable(&name);
#include "server/sv_vars.def"
#undef SERVER_VARIABLE
    for (int i = 0; i < MAX_MODELS; ++i) snprintf(submodel_names[i], sizeof submodel_names[i], "*%i", i);
    // Gives the shared buffers their memory before the first level, so that a write before
    // SV_BeginLevel has somewhere to go.
    AttachLevelBuffers();
    SV_InstallBuiltins();
}

namespace {
// In these three records the text and the number state the same default and must be changed
// together.
const Cvar rollangle_default = {.name = "cl_rollangle", .string = "2.0", .value = 2.0f};
const Cvar rollspeed_default = {.name = "cl_rollspeed", .string = "200", .value = 200};
const Cvar impaim_default = {.name = "impaim", .string = "1", .value = 1};

const Cvar* Link(const Cvar* fallback) {
    const Cvar* found = Cvar_Lookup(fallback->name);
    // Falling back to the default record means the links are never null, and readers can follow
    // them without a test.
    return found ? found : fallback;
}
}  // namespace

// Starts on the defaults, so the variables can be read even before the first
// SV_LinkClientVariables.
ClientVariableLinks sv_client_variables = {&rollangle_default, &rollspeed_default, &impaim_default};

void SV_LinkClientVariables() {
    sv_client_variables = {
        .rollangle = Link(&rollangle_default),
        .rollspeed = Link(&rollspeed_default),
        .impaim = Link(&impaim_default),
    };
}

void SV_BeginLevel(Model* worldmodel, const char* worldname) {
    // The active flag is carried across the wipe; everything else in the level state starts from
    // zero.
    bool active = sv.active;
    sv = {};
    sv.active = active;
    AttachLevelBuffers();
    sv.state = SS_LOADING;
    sv.time = 1.0;
    sv.worldmodel = worldmodel;
    // An empty text and not null: SV_ModelIndex stops at the first null entry, so a null here
    // would end each search before it began. Index 0 thereby stands for "no model".
    sv.model_precache[0] = "";
    sv.sound_precache[0] = "";
    sv.model_precache[1] = worldname;
    sv.models[1] = worldmodel;
    // Fills the names only if SV_Start has not done so; the precache table points at them, so they
    // must exist before the loop below.
    if (submodel_names[1][0] == 0)
        for (int i = 0; i < MAX_MODELS; ++i) snprintf(submodel_names[i], sizeof submodel_names[i], "*%i", i);
    // Submodel 0 is the world itself, already at index 1, so "*1" lands at index 2. With three
    // submodels the loop fills indices 2 and 3, and the bound on i + 1 keeps it inside the table.
    for (int i = 1; worldmodel && i < worldmodel->numsubmodels && i + 1 < MAX_MODELS; ++i) {
        sv.model_precache[i + 1] = submodel_names[i];
        sv.models[i + 1] = Mod_GetModel(submodel_names[i], false);
    }
    // The old pointer named an entity of the previous level.
    sv_player = nullptr;
    PR_SetServerHooks(&server_hooks);
    SV_ResetWorld();
    SV_LinkClientVariables();
}

int SV_ModelIndex(const char* name) {
    if (!name || !name[0]) return 0;
    // The first null entry ends the search, so the table must be filled without gaps.
    for (int i = 0; i < MAX_MODELS && sv.model_precache[i]; ++i)
        if (!Str_Compare(sv.model_precache[i], name)) return i;
    PR_ProgramError("SV_ModelIndex: model %s not precached", name);
}

void SV_StartSound(Edict* entity, int channel, const char* sample, int volume, float attenuation) {
    if (volume < 0 || volume > 255) Sys_FatalError("SV_StartSound: volume = %i", volume);
    // Written as a negated comparison so that a NaN is rejected too; `attenuation < 0` would be
    // false for it.
    if (!(attenuation >= 0) || attenuation > 4) Sys_FatalError("SV_StartSound: attenuation = %f", attenuation);
    if (channel < 0 || channel > 7) Sys_FatalError("SV_StartSound: channel = %i", channel);
    // Past this mark the sound is dropped without a message, leaving the rest of the datagram for
    // other data.
    if (sv.datagram.length > DATAGRAM_SPARE) return;
    // Index 0 holds the empty entry, so the search starts at 1.
    int index = 1;
    while (index < MAX_SOUNDS && sv.sound_precache[index] && Str_Compare(sample, sv.sound_precache[index])) ++index;
    // The bound is tested first, so the table is not read past its end when all entries were
    // compared.
    if (index == MAX_SOUNDS || !sv.sound_precache[index]) {
        Con_Print("SV_StartSound: %s not precacheed\n", sample);
        return;
    }
    SoundMessage m = {};
    m.volume = volume;
    m.attenuation = attenuation;
    m.entity = static_cast<int>(entity - pr_edicts);
    m.channel = channel;
    m.sound = index;
    // The sound comes from the middle of the entity's box, not its origin: at height 100 with mins
    // -24 and maxs 32 it is placed at 104.
    for (int i = 0; i < 3; ++i) m.origin[i] = entity->v->origin[i] + 0.5f * (entity->v->mins[i] + entity->v->maxs[i]);
    // Protocol 16 carries every entity; protocol 15 hears the sound of an entity
    // past its numbers as the world's, at the same place.
    SZ_EachForm(&sv.datagram, [&m](SizeBuffer* b) {
        // Works on a copy for each form, so replacing the entity number for protocol 15 does not
        // change what protocol 16 gets.
        SoundMessage form = m;
        if (!b->extended && form.entity >= PROTOCOL_ENTITIES) form.entity = 0;
        PROTO_WriteSound(b, &form);
    });
}

void SV_EmitParticle(const float* origin, const float* direction, int colour, int count) {
    if (sv.datagram.length > DATAGRAM_SPARE) return;
    SizeBuffer* b = &sv.datagram;
    MSG_PutByte(b, svc_particle);
    for (int i = 0; i < 3; ++i) MSG_PutCoord(b, origin[i]);
    for (int i = 0; i < 3; ++i) {
        // Each direction component travels as a signed byte in sixteenths: 2.5 becomes 40, while
        // 10 would be 160 and is held at 127. Without the limits it would wrap to the opposite
        // direction.
        int v = PR_FloatToInt(direction[i] * 16);
        if (v > 127) v = 127;
        if (v < -128) v = -128;
        MSG_PutChar(b, v);
    }
    // The count goes out before the colour, the reverse of the parameter order.
    MSG_PutByte(b, count);
    MSG_PutByte(b, colour);
}

namespace {

// A slot's reliable buffer lives in the slot itself, overflow allowed: an
// overflowed one drops that client when its messages are sent.
void AttachSlotBuffer(ClientSlot* c) {
    // The buffer points into its own slot, so clearing a slot or copying one over it requires
    // attaching again.
    c->message = {1, 0, c->message_buf, MAX_CLIENT_RELIABLE, 0};
}

}  // namespace

void SV_AllocateSlots() {
    svs_clients = static_cast<ClientSlot*>(
        Hunk_AllocName(maxclients_allocated * static_cast<int>(sizeof(ClientSlot)), "clients"));
    // Covers every allocated slot, not just the `maxclients` in use, so that raising the player
    // limit within the allocation finds the buffers ready.
    for (int i = 0; i < maxclients_allocated; ++i) AttachSlotBuffer(&svs_clients[i]);
    // A pointer into an earlier slot array would be stale now.
    host_client = nullptr;
}

void SV_ClearLevel() {
    // Unlike SV_BeginLevel, this does not carry the active flag over.
    sv = {};
    AttachLevelBuffers();
}

void SV_ClearState() {
    SV_ClearLevel();
    for (int i = 0; svs_clients && i < maxclients_allocated; ++i) {
        ClientSlot* c = &svs_clients[i];
        // memset rather than assignment: the slot holds its own 64000-byte buffer.
        memset(static_cast<void*>(c), 0, sizeof *c);
        AttachSlotBuffer(c);
    }
}

Edict* SV_ClientEdict(const ClientSlot* slot) {
    if (!pr_edicts || !svs_clients) return nullptr;
    // Entity 0 is the world, so slot 0 owns entity 1 and slot n entity n + 1.
    return &pr_edicts[slot - svs_clients + 1];
}

// Works on `host_client`, which the caller sets first. The order matters: the goodbye needs the
// open connection, the program's disconnect function and the log still need the name and address,
// and only then are the socket closed and the slot cleared. With `crash` set, both the goodbye and
// the program call are skipped.
void SV_DisconnectClient(bool crash, bool send_goodbye) {
    if (!host_client) return;
    if (!crash) {
        if (send_goodbye && host_client->netconnection && NET_CanSend(host_client->netconnection)) {
            // An overflowed buffer is emptied so that the disconnect message starts in a clean one
            // and can be sent.
            if (host_client->message.overflowed) SZ_Reset(&host_client->message);
            host_client->message.overflowed = 0;
            MSG_PutByte(&host_client->message, svc_disconnect);
            NET_SendMessage(host_client->netconnection, &host_client->message);
            SZ_Reset(&host_client->message);
        }
        Edict* e = SV_ClientEdict(host_client);
        // The program hears only of players who had spawned.
        if (sv.active && e && host_client->spawned && pr_global_struct && pr_global_struct->client_disconnect_fn) {
            // A client may be dropped while program code is running, so `self` is put back for
            // whoever was using it.
            int32_t saved = pr_global_struct->self;
            pr_global_struct->self = EDICT_TO_PROG(e);
            PR_ExecuteProgram(pr_global_struct->client_disconnect_fn);
            pr_global_struct->self = saved;
        }
        Sys_ConsoleWrite("Client %s removed\n", host_client->name);
    }
    if (host_client->active) {
        Log_Event("leave \"%s\" %s%s", host_client->name,
                  host_client->netconnection ? host_client->netconnection->address : "", crash ? " (lost)" : "");
    }
    if (host_client->netconnection) {
        NET_CloseSocket(host_client->netconnection);
        // Cleared together with the closing, so a second call for this slot neither closes the
        // socket again nor lowers the connection count twice.
        host_client->netconnection = nullptr;
        if (net_open_connections > 0) --net_open_connections;
    }
    host_client->active = false;
    host_client->spawned = false;
    host_client->signon_stage = 0;
    host_client->name[0] = 0;
    host_client->old_frags = -999999;
    int index = static_cast<int>(host_client - svs_clients);
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* other = &svs_clients[i];
        // The dropped slot was marked inactive above, so it receives none of these updates itself.
        if (!other->active || !other->message.data) continue;
        if (!other->extended && index >= PROTOCOL_PLAYERS) continue;  // a slot it does not know
        MSG_PutByte(&other->message, SVC_UPDATENAME);
        MSG_PutByte(&other->message, index);
        // An empty name, zero frags and zero colours together blank the player's row on the other
        // clients.
        MSG_PutString(&other->message, "");
        MSG_PutByte(&other->message, SVC_UPDATEFRAGS);
        MSG_PutByte(&other->message, index);
        MSG_PutShort(&other->message, 0);
        MSG_PutByte(&other->message, SVC_UPDATECOLORS);
        MSG_PutByte(&other->message, index);
        MSG_PutByte(&other->message, 0);
    }
}

void SV_PrintToClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    // The text goes to `host_client`, so callers must point it at the intended player first.
    PutToClient(host_client, SVC_PRINT, text);
}

void SV_PrintToAll(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    for (int i = 0; i < maxclients; ++i) {
        // Clients still connecting are passed over until they have spawned.
        if (svs_clients[i].active && svs_clients[i].spawned) PutToClient(&svs_clients[i], SVC_PRINT, text);
    }
}

void SV_StuffToClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    PutToClient(host_client, SVC_STUFFTEXT, text);
}

void SV_ExecuteOnClient(const char* format, ...) {
    char text[MESSAGE_TEXT];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    PutToClient(host_client, SVC_REXEC, text);
}

// The walk of `trigger` (a name) and `triggerlist` (null): the entities after
// the player slots whose "targetname" is set. `trigger` runs each matching
// entity's touch function with `self` set to the current player (the one whose
// input is processed, else the first slot's, the local player). Nothing while no
// level runs or the program has no "targetname" field.
void SV_TriggerWalk(const char* name) {
    if (!sv.active || !pr_edicts || !pr_global_struct || pr_extra.targetname < 0) return;
    Edict* player = sv_player ? sv_player : EDICT_NUM(1);
    // Slots own entities 1 to `maxclients`, so with 8 slots the walk starts at 9. The count is
    // read anew each round, so entities added at the end by a touch function are visited too.
    for (int n = maxclients + 1; n < pr_num_edicts; ++n) {
        Edict* e = EDICT_NUM(n);
        if (e->free) continue;
        // `pr_extra.targetname` is the position of the field among the entity's words; the word
        // there is a string reference, not a pointer.
        const char* target = PR_StringOrNull(ED_FieldWords(e)[pr_extra.targetname]);
        if (!target || !target[0]) continue;
        if (!name) {
            Con_Print("%d:%s\n", n, target);
            continue;
        }
        if (std::strcmp(target, name) != 0) continue;
        if (e->v->touch) {
            // The touch function sees the player as `self`; the previous value returns afterwards
            // because this walk may itself run inside other program code.
            int32_t saved = pr_global_struct->self;
            pr_global_struct->self = EDICT_TO_PROG(player);
            PR_ExecuteProgram(e->v->touch);
            pr_global_struct->self = saved;
            Con_Print("%d:%s Touch!\n", n, target);
        } else {
            Con_Print("%d:%s\n", n, target);
        }
    }
}

void SV_AnnounceVariable(const Cvar* v) {
    // A change made while no level is active goes unannounced.
    if (SV_IsActive()) SV_PrintToAll("\"%s\" changed to \"%s\"\n", v->name, v->string);
}
