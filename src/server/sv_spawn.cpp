// Level spawning and client intake: SV_SpawnServer (map, program, precaches,
// the two settle frames, baselines), the level information every new client
// gets, taking new connections into free slots, the spawn parameters kept over
// a level change, and the server part of the host frame.
#include "server/server.h"

#include "console/console.h"
#include "model/model.h"
#include "net/net.h"
#include "sys/sys.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cstring>

namespace {

constexpr float SERVER_VERSION = 1.09f;
// The longest path is "maps/tfc/" (9) plus 48 plus ".bsp" (4), 61 characters, which leaves room
// for the terminator in 64 bytes.
constexpr int MAX_MAP_NAME = 48;  // longest map name: "maps/tfc/%s.bsp" must fit the 64-byte names

// Copies the 16 spawn parameter globals into a slot.
void TakeSpawnParms(ClientSlot* c) {
    // Reads the globals as an array starting at spawn_parm1, so the parameters must stay
    // consecutive floats in the globals struct.
    const float* parm = &pr_global_struct->spawn_parm1;
    for (int i = 0; i < NUM_SPAWN_PARMS; ++i) c->spawn_parms[i] = parm[i];
}

// The world model from "maps/<folder><map>.bsp".
bool TryWorldModel(const char* folder, const char* map) {
    char name[128];
    snprintf(name, sizeof name, "maps/%s%s.bsp", folder, map);
    // The scratch buffer is larger than sv.modelname, so an overlong path is refused here instead
    // of being cut short and naming another file. The server's fields change only once the model
    // is found.
    if (Str_Length(name) >= static_cast<int>(sizeof sv.modelname)) return false;
    Model* m = Mod_GetModel(name, false);
    if (!m) return false;
    Str_CopyBounded(sv.modelname, name, sizeof sv.modelname);
    sv.worldmodel = m;
    return true;
}

}  // namespace

bool SV_MapExists(const char* map) {
    if (!map || !map[0] || Str_Length(map) > MAX_MAP_NAME) return false;
    // The same folders in the same order as SV_SpawnServer tries them; a folder added to one must
    // be added to the other.
    static const char* const folders[] = {"", "cs/", "tfc/", "hl/"};
    for (const char* folder : folders) {
        char name[128];
        snprintf(name, sizeof name, "maps/%s%s.bsp", folder, map);
        int handle;
        if (FS_OpenHandle(name, &handle) < 0) continue;
        FS_CloseFile(handle);
        return true;
    }
    return false;
}

void SV_SpawnServer(const char* map) {
    if (!map || !map[0] || Str_Length(map) > MAX_MAP_NAME) {
        Con_Print("Couldn't spawn server %s.bsp\n", map ? map : "");
        return;
    }
    // The map name may be the level's own name field (changelevel from a program
    // or `restart`), which the level clear below wipes: keep a copy.
    char mapname[64];
    Str_CopyBounded(mapname, map, sizeof mapname);

    // Map pictures for the loading screen come with the screen.
    if (!Cvar_GetText("hostname")[0]) Cvar_Set("hostname", "UNNAMED");
    Con_DevPrint("SpawnServer: %s\n", mapname);
    bool was_active = sv.active;
    if (was_active) SV_BroadcastReconnect();

    if (Cvar_GetNumber("coop") != 0) Cvar_SetNumber("deathmatch", 0);
    int skill = PR_FloatToInt(Cvar_GetNumber("skill") + 0.5f);
    if (skill < 0) skill = 0;
    if (skill > 3) skill = 3;
    Cvar_SetNumber("skill", static_cast<float>(skill));

    // A new level is never a loaded game: `load` marks it after the spawn.
    sv_hooks.free_level_memory();
    SV_ClearLevel();
    Str_CopyBounded(sv.name, mapname, sizeof sv.name);

    PR_LoadProgs();
    ED_AllocEntityArray();
    pr_num_edicts = maxclients + 1;

    sv.state = SS_LOADING;
    sv.paused = false;
    sv.time = 1.0;

    if (!TryWorldModel("", mapname) && !TryWorldModel("cs/", mapname) && !TryWorldModel("tfc/", mapname) &&
        !TryWorldModel("hl/", mapname)) {
        Con_Print("Couldn't spawn server %s.bsp\n", mapname);
        SV_ClearLevel();
        return;
    }
    if (sv.worldmodel->numvertexes == -1) {
        Con_Print("Couldn't spawn server %s\n", sv.modelname);
        SV_ClearLevel();
        return;
    }

    // Precache slots 0 and 1, the submodels, the world reset and the store hooks.
    Model* world = sv.worldmodel;
    char modelname[64];
    Str_CopyBounded(modelname, sv.modelname, sizeof modelname);
    SV_BeginLevel(world, nullptr);
    Str_CopyBounded(sv.name, mapname, sizeof sv.name);
    Str_CopyBounded(sv.modelname, modelname, sizeof sv.modelname);
    sv.model_precache[1] = sv.modelname;

    Edict* w = pr_edicts;
    ED_ClearEdict(w);
    w->free = false;
    w->v->model = PR_SetEngineString(sv.modelname);
    w->v->model_index = 1;
    w->v->solid = SOLID_BSP;
    w->v->movetype = MOVETYPE_PUSH;

    if (Cvar_GetNumber("coop") != 0) pr_global_struct->coop = Cvar_GetNumber("coop");
    else pr_global_struct->deathmatch = Cvar_GetNumber("deathmatch");
    pr_global_struct->map_name = PR_SetEngineString(sv.name);
    pr_global_struct->server_flags = static_cast<float>(svs_serverflags);

    pr_level_loading = true;
    if (world->entities) ED_LoadFromFile(world->entities);
    pr_level_loading = false;
    Vec_Clear(w->v->angles);

    sv.active = true;
    sv.state = SS_ACTIVE;
    host_step = 0.1;
    SV_Physics();
    SV_Physics();

    SV_WriteBaselines();
    for (int i = 0; i < maxclients; ++i) {
        if (svs_clients[i].active) SV_SendLevelInfo(&svs_clients[i]);
    }
    Con_DevPrint("Server spawned.\n");
    Log_Event("map %s", sv.name);
}

void SV_WriteBaselines() {
    for (int i = 0; i < pr_num_edicts; ++i) {
        Edict* e = &pr_edicts[i];
        if (e->free) continue;
        if (i > maxclients && e->v->model_index == 0) continue;
        EntityBaseline* base = &e->baseline;
        Vec_Copy(e->v->origin, base->origin);
        Vec_Copy(e->v->angles, base->angles);
        base->frame = PR_FloatToInt(e->v->frame);
        base->skin = PR_FloatToInt(e->v->skin);
        if (i > 0 && i <= maxclients) {
            base->colormap = i;
            base->model_index = SV_ModelIndex("progs/player.mdl");
        } else {
            base->colormap = 0;
            const char* model = PR_StringOrNull(e->v->model);
            base->model_index = SV_ModelIndex(model);
        }
        // A number past protocol 15's goes only to the protocol-16 copy.
        SizeBuffer* b = i >= PROTOCOL_ENTITIES ? &sv.signon16 : &sv.signon;
        MSG_PutByte(b, svc_spawnbaseline);
        MSG_PutShort(b, i);
        MSG_PutByte(b, base->model_index);
        MSG_PutByte(b, base->frame);
        MSG_PutByte(b, base->colormap);
        MSG_PutByte(b, base->skin);
        for (int k = 0; k < 3; ++k) {
            MSG_PutCoord(b, base->origin[k]);
            MSG_PutAngle(b, base->angles[k]);
        }
    }
}

void SV_SendLevelInfo(ClientSlot* c) {
    SizeBuffer* b = &c->message;
    char text[64];
    snprintf(text, sizeof text, "%c\nVERSION %4.2f SERVER (%i CRC)\n", 2, SERVER_VERSION, static_cast<int>(pr_crc));
    MSG_PutByte(b, svc_print);
    MSG_PutString(b, text);

    int game_type = Cvar_GetNumber("coop") == 0 && Cvar_GetNumber("deathmatch") != 0 ? 1 : 0;
    const char* title = PR_StringOrNull(pr_edicts->v->message);
    // A protocol-15 client knows 16 slots at most; no slot past them is in use while it plays.
    int slots = !c->extended && maxclients > PROTOCOL_PLAYERS ? PROTOCOL_PLAYERS : maxclients;
    PROTO_WriteServerInfo(b, slots, game_type, title ? title : "", sv.model_precache, sv.sound_precache,
                          MAX_MODELS);
    MSG_PutByte(b, svc_cdtrack);
    int track = PR_FloatToInt(pr_edicts->v->sounds);
    MSG_PutByte(b, track);
    MSG_PutByte(b, track);
    MSG_PutByte(b, svc_setview);
    MSG_PutShort(b, static_cast<int>(c - svs_clients) + 1);
    MSG_PutByte(b, svc_signonnum);
    MSG_PutByte(b, 1);
    c->send_signon = true;
    c->spawned = false;
    c->signon_stage = 1;
}

namespace {

void NoLevelMemory() {}
bool NoLocalClient() { return false; }

}  // namespace

// The defaults do nothing, so the hooks can be called without a null check.
ServerHooks sv_hooks = {.free_level_memory = NoLevelMemory, .local_client = NoLocalClient};

int SV_ChooseSlot(bool extended) {
    // Slots past protocol 15's are used only while every player speaks 16.
    bool old_present = !extended, high_used = false;
    for (int k = 0; k < maxclients; ++k) {
        if (!svs_clients[k].active) continue;
        old_present |= !svs_clients[k].extended;
        high_used |= k >= PROTOCOL_PLAYERS;
    }
    if (!extended && high_used) return -1;  // a protocol-15 client cannot know those players
    int limit = old_present && maxclients > PROTOCOL_PLAYERS ? PROTOCOL_PLAYERS : maxclients;
    for (int i = 0; i < limit; ++i)
        if (!svs_clients[i].active) return i;
    return -1;
}

void Host_CheckForNewClients() {
    while (vsocket* s = NET_AcceptNew()) {
        int i = SV_ChooseSlot(s->game_protocol == PROTOCOL_EXTENDED);
        if (i < 0) {
            // No slot for it: every slot it may take is in use (the network
            // accepts while it counts a free one, which may be a slot only a
            // protocol-16 client may take).
            Con_Print("Host_CheckForNewClients: no free clients\n");
            NET_CloseSocket(s);
            continue;
        }
        SV_AcceptClient(i, s);
        ++net_open_connections;
    }
}

void SV_AcceptClient(int n, vsocket* connection) {
    ClientSlot* c = &svs_clients[n];
    Con_DevPrint("Client %s connected (protocol %i)\n", connection ? connection->address : "",
                 connection ? connection->game_protocol : PROTOCOL_VERSION);
    float kept[NUM_SPAWN_PARMS];
    memcpy(kept, c->spawn_parms, sizeof kept);
    memset(static_cast<void*>(c), 0, sizeof *c);
    c->netconnection = connection;
    Str_CopyBounded(c->name, "unconnected", sizeof c->name);
    c->active = true;
    c->spawned = false;
    c->old_frags = -999999;
    c->last_message = host_realtime;
    c->extended = connection && connection->game_protocol == PROTOCOL_EXTENDED;
    c->message = {1, 0, c->message_buf, MAX_CLIENT_RELIABLE, 0, c->extended};
    if (sv.loadgame) {
        memcpy(c->spawn_parms, kept, sizeof kept);
    } else {
        if (pr_global_struct->set_new_parms_fn) PR_ExecuteProgram(pr_global_struct->set_new_parms_fn);
        TakeSpawnParms(c);
    }
    SV_SendLevelInfo(c);
}

// Must run while the old level's program and edicts still exist, as it runs program code with each
// active client as self. SV_SpawnServer later hands the saved server flags to the new program.
void SV_KeepSpawnParms() {
    if (!pr_global_struct) return;
    svs_serverflags = PR_FloatToInt(pr_global_struct->server_flags);
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        pr_global_struct->self = EDICT_TO_PROG(SV_ClientEdict(c));
        if (pr_global_struct->set_change_parms_fn) PR_ExecuteProgram(pr_global_struct->set_change_parms_fn);
        TakeSpawnParms(c);
    }
}

void SV_BroadcastReconnect() {
    uint8_t data[128];
    SizeBuffer msg = {0, 0, data, sizeof data, 0};
    MSG_PutChar(&msg, svc_stufftext);
    MSG_PutString(&msg, "reconnect\n");
    NET_SendToAll(&msg, 5);
    if (sv_hooks.local_client()) Cmd_ExecuteLine("reconnect\n", CMD_ORIGIN_COMMAND);
}

void SV_ResetDatagram() {
    SZ_Reset(&sv.datagram);
    sv.datagram.overflowed = 0;
}

// Input is read before physics so that moves count in the same frame, and sending comes last so
// that clients get its results. The datagram is emptied first, or last frame's contents would go
// out again.
void SV_RunFrame() {
    if (!sv.active) return;
    pr_global_struct->frame_time = static_cast<float>(host_step);
    SV_ResetDatagram();
    Host_CheckForNewClients();
    SV_ProcessClients();
    // A single local player with the console or a menu up freezes the world.
    if (!sv.paused && (maxclients > 1 || key_dest == key_game)) SV_Physics();
    SV_SendAllClients();
}
