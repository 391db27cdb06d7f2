// The server: player slots, the level state that physics and the builtins write
// into (precache tables, light styles, the datagram, reliable and signon buffers),
// world collision and linking, entity physics and monster steps.
#pragma once

#include "common/common.h"
#include "model/model.h"

#include <cstdint>

struct Edict;
struct Model;
struct Hull;
struct Cvar;

constexpr int MAX_SCOREBOARD = 64;  // most player slots in use at once
// Player slots a protocol-15 client knows: while one plays, no slot past them is
// used (a newcomer that would need one is turned away).
constexpr int PROTOCOL_PLAYERS = 16;
constexpr int MAX_CLIENT_RELIABLE = 64000;
constexpr int NUM_SPAWN_PARMS = 16;

struct vsocket;  // a connection of the network layer (net/net.h)
struct NetPlayerInfo;

// One player slot. Allocated once on the hunk ("clients"), never reallocated.
struct ClientSlot {
    bool active;         // a connection occupies the slot
    bool spawned;        // it has entered the level and receives updates
    char name[32];       // player name
    SizeBuffer message;  // reliable messages queued for the client (in its protocol)
    bool extended;       // the client speaks protocol 16: it asked for it when it connected
    float spawn_parms[NUM_SPAWN_PARMS];  // kept across level changes
    vsocket* netconnection;   // the slot's connection, or null
    bool drop_asap;           // drop at the next chance to send
    bool send_signon;         // the reliable buffer holds signon data to send before spawning
    int signon_stage;         // 1 level info sent, 2 signon block sent, 3 spawn state sent
    double last_message;      // real time of the last reliable send or keepalive
    int colors;               // top * 16 + bottom
    int old_frags;            // the frag count last announced to everybody
    MoveCommand cmd;          // the last movement command
    int held_buttons;         // button bits shown this frame though the last move let them go
    float ping_times[16];
    uint32_t num_pings;
    uint8_t message_buf[MAX_CLIENT_RELIABLE];  // storage of `message`
};

extern ClientSlot* svs_clients;      // maxclients_allocated records
extern ClientSlot* host_client;      // the slot the current command acts on

// Protocol numbers and layouts: common/protocol.def, declared in common.h.

// ============================================================================
// Level state
// ============================================================================

constexpr int MAX_MODELS = 256;       // model precache slots
constexpr int MAX_SOUNDS = 256;       // sound precache slots
constexpr int MAX_LIGHTSTYLES = 64;
constexpr int MAX_DATAGRAM = 16384;   // bytes of the datagram and the reliable datagram
constexpr int MAX_SIGNON = 32768;     // bytes of the signon buffer
constexpr int DATAGRAM_SPARE = 16368; // a datagram holding more takes no sound, particle or effect

enum ServerLoadState { SS_LOADING = 0, SS_ACTIVE = 1 };

// Solid and move type values of the entity fields.
constexpr int SOLID_NOT = 0, SOLID_TRIGGER = 1, SOLID_BBOX = 2, SOLID_SLIDEBOX = 3, SOLID_BSP = 4;
constexpr int MOVETYPE_NONE = 0, MOVETYPE_WALK = 3, MOVETYPE_STEP = 4, MOVETYPE_FLY = 5, MOVETYPE_TOSS = 6,
              MOVETYPE_PUSH = 7, MOVETYPE_NOCLIP = 8, MOVETYPE_FLYMISSILE = 9, MOVETYPE_BOUNCE = 10,
              MOVETYPE_FLOAT = 11, MOVETYPE_FOLLOW = 12, MOVETYPE_PULLPOINT = 13, MOVETYPE_PULLENTITY = 14,
              MOVETYPE_ATTACH = 15, MOVETYPE_GRAVITYWALK = 16;

struct ServerLevel {
    bool active;            // a level is running
    int state;              // ServerLoadState: precaching is allowed only while loading
    double time;            // the server clock, 1.0 at level spawn, seconds
    Model* worldmodel;      // the map; null before a level exists

    // Precache tables: slot 0 is the empty name; model slot 1 is the world.
    const char* model_precache[MAX_MODELS];
    Model* models[MAX_MODELS];
    const char* sound_precache[MAX_SOUNDS];
    const char* lightstyles[MAX_LIGHTSTYLES];  // patterns; null = none

    bool changelevel_issued;  // a level change has been queued this level
    bool paused;              // the `pause` command stopped physics
    bool loadgame;            // a saved game is being loaded: new clients keep their parameters
    char name[64];            // the level's map name
    char modelname[64];       // the file the world model came from
    uint8_t nan_reported[4096 / 8];  // one bit per entity: its bad numbers were reported this level

    // Client check of the visible-client builtin.
    int lastcheck;                        // client number chosen last
    double lastchecktime;                 // server time of that choice
    uint8_t checkpvs[(32760 + 7) / 8];    // its visibility row, one bit per world leaf

    SizeBuffer datagram;           // unreliable, to every client
    SizeBuffer reliable_datagram;  // reliable, to every client
    SizeBuffer signon;             // sent to every client that connects during the level
    uint8_t datagram_buf[MAX_DATAGRAM];
    uint8_t reliable_datagram_buf[MAX_DATAGRAM];
    uint8_t signon_buf[MAX_SIGNON];
    // The same three in protocol 16, each the mirror of its protocol-15 buffer
    // (every write to that one lands here too, in protocol 16's form). Twice
    // the room: a coordinate or angle takes twice the bytes.
    SizeBuffer datagram16, reliable_datagram16, signon16;
    uint8_t datagram16_buf[2 * MAX_DATAGRAM];
    uint8_t reliable_datagram16_buf[2 * MAX_DATAGRAM];
    uint8_t signon16_buf[2 * MAX_SIGNON];
};

extern ServerLevel sv;
extern int svs_serverflags;  // carried from level to level (the program's server_flags)
extern Edict* sv_player;  // the player whose input is being processed, or null

#define SERVER_VARIABLE(name, text, server, meaning) extern Cvar name;
#include "server/sv_vars.def"
#undef SERVER_VARIABLE

bool SV_IsActive();              // a level is running
void SV_SetActive(bool active);
// For the network's control replies and the local search (net_hooks): the
// running level's map name (null without one), and the player at position
// `index` among the active slots (false when there is none).
const char* SV_NetMapName();
bool SV_NetPlayerInfo(int index, NetPlayerInfo* info);
void SV_Start();                 // the server's start-up step: variables
void SV_AllocateSlots();         // the slot array ("clients" on the hunk), sized by the host
void SV_ClearState();            // zeroes the level state and every slot
// Drops host_client. Without `crash` the player is told (svc_disconnect, unless
// `send_goodbye` is false), the game program's client-disconnect function runs and
// the console says so; with it the slot is only closed and freed.
void SV_DisconnectClient(bool crash, bool send_goodbye = true);
// Starts a level's state around an already loaded world model: clears the
// tables and buffers, fills precache slots 0 and 1 and the submodels, resets the
// world and installs the entity-store hooks. The clock starts at 1.0.
void SV_BeginLevel(Model* worldmodel, const char* worldname);

// Messages to clients: each formats into a 1024-byte text.
void SV_PrintToClient(const char* format, ...) VRENK_PRINTF(1, 2);
void SV_PrintToAll(const char* format, ...) VRENK_PRINTF(1, 2);
// The console's hook for a changed server variable (con_hooks, wired by the
// host): while a level runs every player is told its new value.
struct Cvar;
void SV_AnnounceVariable(const Cvar* v);
// The entity walk of `trigger` and `triggerlist` (Cvar_SetTriggerWalk, wired by
// the host): `name` to touch, or null to list.
void SV_TriggerWalk(const char* name);

// What the server asks of the host above it when a level starts. The host sets
// them at start-up (Host_WireHooks); the defaults answer as a dedicated server
// that frees nothing beyond the server's own level state.
struct ServerHooks {
    void (*free_level_memory)();  // Host_FreeLevelMemory: models, hunk and slots of the old level
    bool (*local_client)();       // a client runs in this process (it reconnects to the new level)
};
extern ServerHooks sv_hooks;
void SV_StuffToClient(const char* format, ...) VRENK_PRINTF(1, 2);
void SV_ExecuteOnClient(const char* format, ...) VRENK_PRINTF(1, 2);

// Sounds and particles into the datagram (volume 0..255; fatal errors outside the ranges).
void SV_StartSound(Edict* entity, int channel, const char* sample, int volume, float attenuation);
void SV_EmitParticle(const float* origin, const float* direction, int colour, int count);
int SV_ModelIndex(const char* name);  // precache slot; a program error when not precached
// A static entity into the signon message: with `alpha` 0..255 as
// svc_spawnstaticalpha, with -1 as svc_spawnstatic.
void SV_WriteStaticEntity(Edict* e, const char* model, int alpha);

// ============================================================================
// World collision and linking
// ============================================================================


enum TraceType { MOVE_NORMAL = 0, MOVE_NOMONSTERS = 1, MOVE_MISSILE = 2 };

void SV_ResetWorld();
// Test seam: with it on, traces and touches walk the area tree's lists instead of
// asking the cell grid (both give the same results in the same order).
void SV_SetReferenceCulling(bool on);
void SV_Link(Edict* e, bool touch_triggers);
void SV_Unlink(Edict* e);
int SV_WorldContents(const float* p);
const Hull* SV_EntityHull(Edict* e, const float* mins, const float* maxs, float* offset);
Trace SV_TraceAgainstEntity(Edict* e, const float* start, const float* mins, const float* maxs, const float* end);
Trace SV_Trace(const float* start, const float* mins, const float* maxs, const float* end, int type, Edict* pass);
Edict* SV_EntityStuck(Edict* e);

// ============================================================================
// Physics
// ============================================================================

void SV_Physics();
void SV_Physics_client(Edict* e, int n);
int SV_FlyMove(Edict* e, float time, Trace* step_trace);
bool SV_ThinkIfDue(Edict* e);
Trace SV_ShoveEntity(Edict* e, const float* push);
void SV_ImpactCallbacks(Edict* a, Edict* b);

// The impact and landing effects (mist sprays, ricochet sounds) belong to the
// client of the same process; the host sets these to the client's (Host_WireHooks).
// Until then they do nothing and `extra_fx` reads 0.
struct ServerEffectHooks {
    void (*mist)(const float* origin);      // a spray of mist particles
    void (*ricochet)(const float* origin);  // one of the ricochet sounds
    float (*extra_fx)();                    // the extra-effects level
};
void SV_SetEffectHooks(const ServerEffectHooks& hooks);
void SV_ApplyGravity(Edict* e);
void SV_ClampVelocity(Edict* e);
bool SV_UpdateWaterLevel(Edict* e);
int SV_ClipToPlane(const float* in, const float* normal, float* out, float overbounce);

// Monster steps, for the builtins.
bool SV_MonsterStep(Edict* e, const float* move, bool relink);
bool SV_StepInDirection(Edict* e, float yaw, float dist);
void SV_PickChaseDirection(Edict* e, Edict* goal, float dist);
bool SV_WithinReach(Edict* e, Edict* goal, float dist);
bool SV_HasFooting(Edict* e);
// The yaw turn of the turning builtin, on `e` (also used by stepping).
void SV_TurnToIdeal(Edict* e);

// Registers the builtin routines of the server into the program's table.
void SV_InstallBuiltins();

// ============================================================================
// Level spawning, client intake and per-frame updates
// ============================================================================

void SV_ClearLevel();                 // zeroes the level state only; slots keep their clients
Edict* SV_ClientEdict(const ClientSlot* slot);  // entity slot number + 1 of the current level
void SV_SpawnServer(const char* map);  // starts a level; sv.active tells whether it worked
bool SV_MapExists(const char* map);    // a file the spawn would find for the map name
void SV_WriteBaselines();
void SV_SendLevelInfo(ClientSlot* slot);
void Host_CheckForNewClients();
// The slot a newcomer takes (protocol 16 when `extended`), or -1 when none is
// free for it: past slot 16 only while every player speaks protocol 16.
int SV_ChooseSlot(bool extended);
void SV_AcceptClient(int slot_index, vsocket* connection);
void SV_KeepSpawnParms();
void SV_BroadcastReconnect();
void SV_ResetDatagram();
void SV_SendAllClients();
// The server stop's last messages: pending reliable buffers (at most 3 s), then
// svc_disconnect to every connection (at most 5 s).
void SV_FlushBeforeShutdown();
void SV_WritePlayerState(Edict* e, SizeBuffer* b);
void SV_AutoPitch(Edict* player);  // the ideal pitch from the floor ahead, for players on ground
// Appends the updates of the entities from number `first` on that the client
// sees. A full message ends the list; in protocol 16 (`b->extended`) the
// number to go on from is returned instead while `pieces` (messages of this
// frame so far, this one included) is below the frame's most; else 0.
int SV_WriteVisibleEntities(Edict* client, SizeBuffer* b, int first = 1, int pieces = 1);
// The visibility row (one bit per world leaf) of every leaf within 8 units of
// `point`; `row_bytes` gets its length. Valid until the next call.
const uint8_t* SV_BuildFatVisibility(const float* point, int* row_bytes);
void SV_ProcessClients();
bool SV_ReadClientMessage();
// Player movement (sv_move_player.cpp). The think of sv_player from host_client's stored movement command: view
// angles, then friction and acceleration on ground, air control, swimming or
// the water-jump push. Runs before physics, once per frame and client.
void SV_PlayerThink();
// The mean of the slot's 16 latest ping times, seconds (the status and ping lists).
float SV_AveragePing(const ClientSlot* slot);
// Whether a client may run this command line on the server (exact first word).
bool SV_ClientCommandAllowed(const char* line);
// The server part of the host frame: clients in, messages, physics, updates out.
void SV_RunFrame();
