// The client: the connection state that lives for the whole run, the level state
// wiped at every new level, the render entities, dynamic lights and light styles
// the renderer draws, and the entry points the host, the console and the renderer
// call. Connection and relinking (cl_main.cpp), server messages (cl_parse.cpp),
// input buttons and moves (cl_input.cpp), demos (cl_demo.cpp).
#pragma once

#include "common/common.h"
#include "console/console.h"
#include "render/render.h"
#include "vm/vm.h"

#include <cstdio>

struct vsocket;
struct Sfx;  // a sound effect of the sound system (sound/sound.h)

// ============================================================================
// Limits
// ============================================================================

constexpr int CL_MAX_PLAYERS = 64;  // player slots of a protocol-16 server (protocol 15: 16)
constexpr int CL_MAX_EDICTS = PROTOCOL_EXTENDED_ENTITIES;  // network entities (protocol 15 sends 4096 at most)
constexpr int CL_MAX_STATIC_ENTITIES = 8192;
constexpr int CL_MAX_DLIGHTS = 256;
constexpr int CL_MAX_LIGHTSTYLES = 64;
constexpr int CL_MAX_VISEDICTS = R_MAX_VISEDICTS;  // entities drawn from the visible list
constexpr int CL_MAX_EFRAGS = 640;            // entity fragment links for the renderer
constexpr int CL_MAX_MODELS = R_MAX_MODELS;   // model precache slots, 0 unused
constexpr int CL_MAX_SOUNDS = 256;            // sound precache slots, 0 unused
constexpr int CL_MAX_STATS = 32;
constexpr int CL_MAX_OVERLAYS = R_MAX_OVERLAYS;
constexpr int CL_MAX_DEMOS = 8;               // names of the demo loop
constexpr int CL_DEMO_NAME = 16;              // bytes of a demo loop name, terminator included
constexpr int CL_MESSAGE_SIZE = 1024;         // the reliable outgoing buffer
constexpr float CL_DEFAULT_VIEWHEIGHT = 22;
static_assert(CL_MAX_DLIGHTS == MAX_RENDER_DLIGHTS && CL_MAX_LIGHTSTYLES == MAX_LIGHT_STYLES,
              "the renderer reads the client's lights and styles by its own counts");

// Statistic slots the client and the status bar read.
enum ClientStat {
    STAT_HEALTH = 0,
    STAT_FRAGS = 1,
    STAT_WEAPON = 2,
    STAT_AMMO = 3,
    STAT_ARMOR = 4,
    STAT_WEAPONFRAME = 5,
    STAT_SHELLS = 6,
    STAT_NAILS = 7,
    STAT_ROCKETS = 8,
    STAT_CELLS = 9,
    STAT_ACTIVEWEAPON = 10,
    STAT_TOTALSECRETS = 11,
    STAT_TOTALMONSTERS = 12,
    STAT_SECRETS = 13,
    STAT_MONSTERS = 14,
};

enum ClientState {
    ca_dedicated,     // a dedicated server; there is no client
    ca_disconnected,  // no connection to a server
    ca_connected,     // talking to a server
};

// ============================================================================
// Connection state: one record for the whole run
// ============================================================================

struct ClientConnection {
    ClientState state;
    int signon;                   // signon stages completed, 0..4
    vsocket* netcon;              // the connection, null when none
    SizeBuffer message;           // reliable text and bytes queued for the server
    uint8_t message_data[CL_MESSAGE_SIZE];
    char spawnparms[MAX_TOKEN];   // sent with "spawn"

    // Demos.
    bool demorecording;
    bool demoplayback;
    bool timedemo;
    int forcetrack;               // CD track forced by the demo, -1 none
    FILE* demofile;               // the recording or the demo being played
    char demos[CL_MAX_DEMOS][CL_DEMO_NAME];  // the demo loop
    int demonum;                  // next demo of the loop, -1 when the loop is stopped
    int td_startframe;            // host frame count when the time demo began
    int td_lastframe;             // host frame of the last block read, -1 none
    double td_starttime;          // real time of the time demo's first paced frame
};

extern ClientConnection cls;

// ============================================================================
// Level state: cleared whole at every new level
// ============================================================================

// The movement command the client builds each frame and sends as clc_move.
struct ClientMoveCommand {
    float viewangles[3];
    float forwardmove, sidemove, upmove;
};

struct ColorShift {
    int destcolor[3];
    float percent;  // strength out of 255; flashes fade it by the client's time
};
enum ColorShiftKind { CSHIFT_CONTENTS, CSHIFT_DAMAGE, CSHIFT_BONUS, CSHIFT_POWERUP, NUM_CSHIFTS };

struct ScoreboardEntry {
    char name[32];
    int frags;
    int colors;                       // shirt * 16 + trousers
    uint8_t translations[64 * 256];   // the global colormap with this player's colours
};

struct ClientLevelState {
    int movemessages;                 // moves built since the level began
    ClientMoveCommand cmd;            // the last move sent
    int stats[CL_MAX_STATS];
    int items;
    float item_gettime[32];           // client time each item bit was last gained
    ColorShift cshifts[NUM_CSHIFTS];
    ColorShift prev_cshifts[NUM_CSHIFTS];
    vec3_t mvelocity[2];              // velocity from the client data: latest, previous
    vec3_t velocity;                  // interpolated
    vec3_t viewangles;
    vec3_t mviewangles[2];            // demo view angles: latest, previous
    vec3_t punchangle;
    float idealpitch;
    float viewheight;
    bool onground;
    bool inwater;
    bool noclip;                      // the local server moves this player with noclip (the host sets it)
    bool paused;
    int intermission;                 // 0 none, 1 intermission, 2 finale, 3 cut scene
    double faceanimtime;              // client time the status bar's pain face is held to
    int completed_time;               // whole seconds of client time when it began
    double mtime[2];                  // server time of the latest and previous blocks
    double time;                      // client time
    double oldtime;                   // previous client time
    double last_received_message;     // real time
    Model* model_precache[CL_MAX_MODELS];
    Sfx* sound_precache[CL_MAX_SOUNDS];  // the server's sounds; null when not loaded
    char levelname[40];
    int viewentity;
    int maxclients;
    int gametype;
    bool extended;                    // the server speaks protocol 16 (its server info said so)
    Model* worldmodel;
    int num_entities;                 // network entities in use
    int num_statics;
    int cdtrack, looptrack;
    ScoreboardEntry* scores;          // maxclients records on the level hunk
    EntityFragment* free_efrags;      // unused links of cl_efrags, chained through entnext
};

extern ClientLevelState cl;


// ============================================================================
// Render entities, lights, styles (their records are the renderer's)
// ============================================================================

extern RenderEntity cl_entities[CL_MAX_EDICTS];
// Entity numbers the server's protocol carries: 4096 in protocol 15, CL_MAX_EDICTS in 16.
inline int CL_EntityLimit() { return cl.extended ? CL_MAX_EDICTS : PROTOCOL_ENTITIES; }
extern RenderEntity cl_static_entities[CL_MAX_STATIC_ENTITIES];
extern DynamicLight cl_dlights[CL_MAX_DLIGHTS];
extern LightStyle cl_lightstyle[CL_MAX_LIGHTSTYLES];
extern LmpOverlay cl_overlays[CL_MAX_OVERLAYS];
extern EntityFragment cl_efrags[CL_MAX_EFRAGS];
extern RenderEntity* cl_visedicts[CL_MAX_VISEDICTS];
extern int cl_numvisedicts;
extern const uint8_t* cl_global_colormap;  // the shade map, 64 x 256

// ============================================================================
// Mouse and joystick (in.cpp): the devices' state from the platform turned
// into moves, view turns and key events
// ============================================================================

// The movement the devices add to this frame's command.
struct InMove {
    float forward;
    float side;
    float up;
};

// The client's view and buttons as the devices see them.
struct InView {
    float angles[3];     // pitch, yaw, roll in degrees
    bool strafe;         // +strafe held
    bool speed;          // +speed held
    bool mlook;          // +mlook held (mouse look)
    bool noclip;         // the player flies through walls
    double frametime;    // seconds of this frame
    bool stop_pitch_drift;  // set when the devices stop the pitch drift
};


void IN_Start();
void IN_RegisterVariables();          // the device variables, at their defaults (IN_Start does it)
void IN_ClampPitch(float* angles);    // pitch within cl_viewangles_down and cl_viewangles_up
void IN_Stop();
void IN_CaptureMouse();
void IN_ReleaseMouse();
void IN_HideCursor();
void IN_ShowCursor();
void IN_MouseButtons(int bits);       // bit 1 left, 2 right, 4 middle
void IN_MouseWheel(int delta);        // one press and release of MWHEELUP or MWHEELDOWN
void IN_GatherMouse();
void IN_ApplyDevices(InMove* move, InView* view);
void IN_ApplyMouse(InMove* move, InView* view);
void IN_ApplyJoystick(InMove* move, InView* view);
void IN_PollJoystickButtons();
void IN_ResetState();
void IN_UpdateCapture(bool windowed, bool game_has_keys);
void IN_JoyAdvancedUpdate();
bool IN_MouseCaptured();

// ============================================================================
// Entry points
// ============================================================================

// cl_main.cpp: connection, the frame's network traffic, relinking.
void CL_Start();
void CL_RegisterVariables();  // the client's variables, at their defaults (CL_Start does it)
void CL_ResetLevelState();
void CL_EstablishConnection(const char* host);
void CL_SignonReply();
void CL_LeaveServer();
void CL_Disconnect();             // the host's name for leaving: CL_LeaveServer
void CL_KeepaliveMessage();
RenderEntity* CL_EntityNum(int n);
DynamicLight* CL_NewLight(int key);
void CL_FadeLights();
// Once per frame: the listener (the view once signed on), the view entity and
// the leaf's ambient levels go to the sound system, which then mixes.
void CL_UpdateSound();

// The sound system as the subsystems beside it reach it (the renderer's sky
// thunder may not call it): every entry is the sound system's own function.
// The client itself calls the sound system directly.
struct ClientSoundHooks {
    Sfx* (*precache_sound)(const char* name);  // loads a sound; null when sound is off
    // Starts a sound on an entity's channel slot (0: never replaced, -1: any of
    // the entity's); it follows the entity while the entity is in view.
    void (*start_sound)(int entity, int channel, Sfx* sfx, const float* origin, float volume, float attenuation);
    void (*stop_sound)(int entity, int channel);
    void (*static_sound)(Sfx* sfx, const float* origin, int volume, int attenuation);  // bytes as sent
    void (*local_sound)(const char* name);     // on the view entity at full volume (menus, chat)
    void (*stop_all)(bool clear);              // every channel; clear: the output falls silent too
    void (*touch_sound)(const char* name);     // keeps a sound's samples in the cache
    void (*precache_start)();
    void (*precache_end)();
    void (*cd_play)(int track, bool looping);  // music track of the virtual CD
    void (*cd_stop)();
};
extern const ClientSoundHooks cl_sound;
float CL_LerpFraction();
void CL_LinkEntities();
void CL_ReadFromServer();
void CL_WriteToServer();
void CL_NewTranslation(int slot);
bool CL_ServerLineAllowed(const char* word, CmdTextSource source);  // the console's filter for server text
// What the client asks of the host above it about the local server. The host
// sets them at start-up (Host_WireHooks); the defaults answer as a client with
// no local server: none runs, and stopping it does nothing.
struct ClientHooks {
    bool (*local_server_active)();  // a level runs in this process (SV_IsActive)
    void (*stop_local_server)();    // Host_ShutdownServer(false): the local level ends
    void (*free_level_memory)();    // Host_FreeLevelMemory: models, hunk and slots of the level
};
extern ClientHooks cl_hooks;

// The console's hooks into the client (con_hooks, wired by the host): the
// current command line sent to the server as clc_stringcmd, whether a demo
// plays back, whether the client is disconnected.
void CL_ForwardCommand();
bool CL_DemoPlaying();
bool CL_Disconnected();

// cl_parse.cpp: one server message block at a time.
void CL_ParseServerMessage();

// cl_input.cpp: buttons and the move command.
void CL_StartInput();
void CL_TurnByKeys();
void CL_KeyMove(ClientMoveCommand* cmd);
void CL_SendMove(const ClientMoveCommand* cmd);
float CL_ButtonFraction(int button);

// cl_pred.cpp: prediction of the player's own movement on a remote server.
constexpr int PREDICTION_HISTORY = 64;
struct PredictionReport {
    int updates;                       // server positions compared with the prediction
    float error;                       // the last one's distance from the predicted place, units
    float errors[PREDICTION_HISTORY];  // the last ones, by update number modulo the size
    float delay;                       // seconds from a move to the position holding it
    int replayed;                      // moves run again at the last position
    double seconds;                    // real time spent predicting, summed (moves and replays)
};
// What the net graph shows: the round trip, the share of the server's updates
// lost over the last NET_LOSS_WINDOW, and the prediction's errors.
constexpr int NET_LOSS_WINDOW = 64;
struct NetGraphState {
    float round_trip;                  // seconds
    float loss;                        // 0..1
    const PredictionReport* prediction;
};
// Once per frame after the blocks were read: counts the updates that did not come.
void CL_NoteUpdates();
NetGraphState CL_NetGraph();
// Prediction runs on a remote server's level with cl_nopred 0, never for a demo.
bool CL_Predicting();
void CL_PredictionReset();    // a new level
void CL_PredictionSignon();   // each signon reply: their spacing is the first guess of the delay
// A move just sent, standing for `dt` seconds: kept and run at once.
void CL_PredictMove(const MoveCommand& sent, float dt);
// After the frame's blocks: a new server position replays the moves it cannot hold yet.
void CL_PredictUpdate();
// In the relink: the player's entity drawn at the predicted place.
void CL_PredictView(RenderEntity* player);
const PredictionReport& CL_PredictionStats();
// Other entities on a remote server (cl_nopred 0, no demo): a late update's
// motion is carried on briefly, and the step the next one would make is drawn
// away at no more than the entity's own speed allows.
bool CL_SmoothsEntities();
void CL_SmoothEntity(int number, RenderEntity* e);  // after the relink placed it
void CL_ForgetSmoothing(int number);                 // it snapped or left the view

// cl_demo.cpp: demo recording and playback.
int CL_GetMessage();
void CL_RecordDemoBlock();
void CL_EndPlayback();
void CL_PlayNextDemo();
void CL_StopRecording();
void CL_AddDemoCommands();

// ============================================================================
// Buttons (cl_input.cpp) and the sky box name (cl_parse.cpp)
// ============================================================================

// The logical buttons held by the "+name" / "-name" commands: enumerator, the
// command's name after the sign.
#define CL_BUTTON_LIST(X)                                                                         \
    X(BUTTON_UP, "moveup") X(BUTTON_DOWN, "movedown") X(BUTTON_LEFT, "left") X(BUTTON_RIGHT, "right") \
    X(BUTTON_FORWARD, "forward") X(BUTTON_BACK, "back") X(BUTTON_LOOKUP, "lookup")                 \
    X(BUTTON_LOOKDOWN, "lookdown") X(BUTTON_STRAFE, "strafe") X(BUTTON_MOVELEFT, "moveleft")       \
    X(BUTTON_MOVERIGHT, "moveright") X(BUTTON_SPEED, "speed") X(BUTTON_ATTACK, "attack")           \
    X(BUTTON_USE, "use") X(BUTTON_JUMP, "jump") X(BUTTON_KLOOK, "klook")
enum ClientButton {
#define CL_BUTTON_ENUM(name, command) name,
    CL_BUTTON_LIST(CL_BUTTON_ENUM)
#undef CL_BUTTON_ENUM
    NUM_BUTTONS
};

bool CL_ButtonDown(int button);  // held now: no impulse bit is read or cleared
// The mouse and joystick step, between CL_KeyMove and CL_SendMove: the devices
// turn cl.viewangles and add their movement to the command.
void CL_DeviceMove(ClientMoveCommand* cmd);

// The sky box the server named for this level ("" none), kept for the sky code.
const char* CL_SkyboxName();

// ============================================================================
// View effects and the chase camera (view.cpp, chase.cpp)
// ============================================================================

// The weapon model in front of the eye: model, frame and placement set each frame
// by the view code, drawn by the renderer after the scene.
extern RenderEntity cl_viewent;
// Chase camera settings (registered by Chase_Start, read by the renderer too).
extern Cvar chase_back, chase_up, chase_right, chase_active, chase_trans;

// The client's variables (cl_vars.def), read through their records.
#define CL_VARIABLE(var, name, text, archive) extern Cvar var;
#include "client/cl_vars.def"
#undef CL_VARIABLE
extern uint8_t v_gammatable[256];  // the gamma curve of v_gamma

void V_Start();
// Fills r_refdef from the client's view entity and renders it.
void V_DrawView();
// Once per screen update: the powerup shift from the items, the damage and bonus
// flashes fading with client time, and the blend recomputed when a shift changed.
void V_UpdateBlend();
// The blend of the shifts as they stand (the scene pass calls it after setting the
// contents shift of the eye's leaf).
void V_CalcBlend();
// Sets the contents shift for the eye's leaf contents.
void V_ContentsTint(int contents);

// Hands the renderer the client's entities, lights, level state and services
// (r_client); the host calls it when it wires the subsystems together.
void CL_LinkRenderer();

// svc_damage: armour and health taken and where the blow came from.
void V_ReadDamage(int armor, int blood, const vec3_t from);
void V_BeginPitchDrift();  // also the `centerview` command
// The strafe roll of the view for a body with these angles moving at this velocity.
float V_RollAngle(const vec3_t angles, const vec3_t velocity);
void V_EndPitchDrift();
void Chase_Start();
// Moves the eye (r_refdef) behind the player, pulled in by the world.
void Chase_Place();

// ============================================================================
// Temporary entities, beams and static effects (cl_tent.cpp)
// ============================================================================

constexpr int CL_MAX_BEAMS = 240;
constexpr int CL_MAX_STATIC_EFFECTS = 340;   // the projectile list
constexpr int CL_MAX_BEAM_SEGMENTS = 1024;   // segment entities laid per frame

// A long-lived emitter the server placed (TENT_STATICFX) or an impact left.
struct StaticEffect {
    int kind;          // 1..11: what it emits each frame
    int mode;          // lifetime mode: 2 until die, 3 and 4 fading, 5 one frame, other never ends
    float intensity;
    float die;         // client time
    vec3_t origin;
    vec3_t second;     // direction or target, by kind
    int active;
    int extra;
};

// Sounds and beam models, at client start ("progs/bolt*.mdl" must exist).
void CL_StartTempEntities();
// Beams and static effects forgotten (a new level).
void CL_ClearTempEntities();
// Applies one temporary entity whose payload was read by its layout.
void CL_ApplyTempEntity(int type, const ProtoFields& fields);
// Once per frame after the relink: beams laid as segment entities into the visible
// list, static effects emitted and aged.
void CL_DrawBeams();
// Adds an entry to the projectile list; a full list prints "OVERFLOW: PRJ flood".
void CL_AddStaticEffect(const float* origin, const float* second, int kind, int mode, float lifetime,
                        float intensity, int extra);
// The server's impact and landing effects, shown by the client of the same process
// (the host sets the server's effect hooks to these): a spray of mist, a ricochet
// sound, and the extra-effects level.
void CL_ImpactMist(const float* origin);
// A lightning bolt of the sky's weather (the renderer's r_sky_hooks), bolt 0..2.
void CL_SkyLightningBolt(int bolt, const float* start, const float* end);
void CL_ImpactRicochet(const float* origin);
float CL_ExtraEffects();
// For tests: live beams, the projectile list, segments laid this frame.
int CL_CountBeams();
const StaticEffect* CL_StaticEffects();
int CL_BeamSegments();
