// The client's connection and level state: start-up (variables and commands),
// connecting, the signon replies, keepalives while loading, leaving a server,
// the frame's reads and writes, and the relink that turns the last two server
// snapshots into what is drawn (positions, dynamic lights, glows, the visible list).
#include "client/client.h"

#include "console/console.h"
#include "model/model.h"
#include "net/net.h"
#include "sys/sys.h"
#include "sound/sound.h"
#include "common/protocol.h"

#include <cmath>
#include <cstring>

// Outlives a level: CL_ResetLevelState empties its message buffer but leaves the connection,
// signon stage and demo flags alone. The level's own state sits in cl, which is wiped as a whole.
ClientConnection cls = {};
ClientLevelState cl = {};

RenderEntity cl_entities[CL_MAX_EDICTS];
RenderEntity cl_static_entities[CL_MAX_STATIC_ENTITIES];
DynamicLight cl_dlights[CL_MAX_DLIGHTS];
LightStyle cl_lightstyle[CL_MAX_LIGHTSTYLES];
LmpOverlay cl_overlays[CL_MAX_OVERLAYS];
EntityFragment cl_efrags[CL_MAX_EFRAGS];
// Pointers into the entity arrays, not copies. CL_LinkEntities restarts the list on each pass, so
// an entry holds for one frame.
RenderEntity* cl_visedicts[CL_MAX_VISEDICTS];
int cl_numvisedicts;
const uint8_t* cl_global_colormap;

#define CL_VARIABLE(var, name, text, archive) Cvar var = {name, text, archive, 0};
#include "client/cl_vars.def"
#undef CL_VARIABLE

namespace {

// The same .def file is expanded a second time, here into addresses, so a variable added there is
// both defined and registered without touching this table.
Cvar* const cl_variable_table[] = {
#define CL_VARIABLE(var, name, text, archive) &var,
#include "client/cl_vars.def"
#undef CL_VARIABLE
};

constexpr double KEEPALIVE_INTERVAL = 5.0;  // seconds of real time between keepalives while loading
constexpr float LERP_WINDOW = 0.1f;         // the longest gap between two updates that is interpolated
constexpr float JUMP_DISTANCE = 100;        // a move longer than this on an axis snaps
constexpr float EXTRAPOLATE_TIME = 0.05f;   // seconds a late update's motion is carried on (smoothing)

struct ClientMain {
    double last_keepalive;                 // Sys_Seconds of the last keepalive sent
    // There is one such buffer, so a keepalive must not start inside another one.
    uint8_t saved_message[NET_MAXMESSAGE]; // the block being parsed while a keepalive reads on
};

ClientMain clm;

// Sends a message of one byte, reliably or not. The result of the send.
int SendLoneByte(int code, bool reliable) {
    uint8_t byte = static_cast<uint8_t>(code);
    // Capacity and length are both 1: the buffer starts out full, and the byte goes out without
    // any write call.
    SizeBuffer b = {0, 0, &byte, 1, 1};
    return reliable ? NET_SendMessage(cls.netcon, &b) : NET_SendUnreliable(cls.netcon, &b);
}

void PutStringCommand(const char* text) {
    MSG_PutByte(&cls.message, clc_stringcmd);
    MSG_PutString(&cls.message, text);
}

// The difference b - a of two angles, wrapped into (-180, 180].
float AngleDelta(float a, float b) {
    float d = b - a;
    // One correction is enough for angles less than 540 apart. From 170 to -170 the raw difference
    // is -340, which becomes 20, the short way round; exactly -180 becomes 180.
    if (d > 180) d -= 360;
    else if (d <= -180) d += 360;
    return d;
}

// ============================================================================
// Commands
// ============================================================================

void CL_Entities_f() {
    for (int i = 0; i < cl.num_entities; ++i) {
        const RenderEntity* e = &cl_entities[i];
        Con_Print("%3i:", i);
        if (!e->model) {
            Con_Print("EMPTY\n");
            continue;
        }
        Con_Print("%s:%2i  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]\n", e->model->name, e->frame, e->origin[0],
                  e->origin[1], e->origin[2], e->angles[0], e->angles[1], e->angles[2]);
    }
}

void CL_Disconnect_f() {
    CL_LeaveServer();
    Cbuf_ClearServerText();  // what the server left queued (a wait loop) goes with it
    // CL_LeaveServer stops the local server only when the client was connected to it. This covers
    // a server still running while the client is disconnected or was playing a demo.
    if (cl_hooks.local_server_active()) cl_hooks.stop_local_server();
}

void CL_Fog_f() {
    Cvar* rgb[3] = {Cvar_Lookup("gl_fogred"), Cvar_Lookup("gl_foggreen"), Cvar_Lookup("gl_fogblue")};
    if (Cmd_ArgCount() == 1) {
        Con_Print("\"fog\" is \"%f %f %f\"\n", rgb[0] ? rgb[0]->value : 0.0, rgb[1] ? rgb[1]->value : 0.0,
                  rgb[2] ? rgb[2]->value : 0.0);
        return;
    }
    // Four counts the command name and three colours. Any other number of arguments is ignored
    // without a message.
    if (Cmd_ArgCount() != 4) return;
    // The values are set directly: the variables' texts (and config.cfg) keep theirs.
    for (int i = 0; i < 3; ++i) {
        if (rgb[i]) rgb[i]->value = static_cast<float>(Str_ToNumber(Cmd_Arg(i + 1)));
    }
    if (Cvar* enable = Cvar_Lookup("gl_fogenable")) enable->value = 1;
}

// The eye: the view entity's origin raised by the eye height.
void ViewOrigin(vec3_t out) {
    int n = cl.viewentity;
    if (n < 0 || n >= CL_MAX_EDICTS) n = 0;
    Vec_Copy(cl_entities[n].origin, out);
    out[2] += cl.viewheight;
}

void CL_Tracepos_f() {
    vec3_t start, forward, end;
    ViewOrigin(start);
    Angles_ToVectors(cl.viewangles, forward, nullptr, nullptr);
    Vec_MA(start, 8192, forward, end);
    // Stays zero when there is no world or the trace runs its full length; the test below takes
    // the zero vector to mean no hit.
    vec3_t impact = {0, 0, 0};
    if (cl.worldmodel && cl.worldmodel->hulls[0].clipnodes) {
        Trace trace = {};
        // The result is preset to a clear path ending at the far point, 8192 units ahead, so a hit
        // shows as a fraction below 1.
        trace.all_solid = true;
        trace.fraction = 1;
        Vec_Copy(end, trace.end_pos);
        const Hull* hull = &cl.worldmodel->hulls[0];
        SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, start, end, &trace);
        if (trace.fraction < 1) Vec_Copy(trace.end_pos, impact);
    }
    if (impact[0] == 0 && impact[1] == 0 && impact[2] == 0) {
        Con_Print("Tracepos: trace didn't hit anything\n");
        return;
    }
    Con_Print("Tracepos: (%i %i %i)\n", static_cast<int>(impact[0]), static_cast<int>(impact[1]),
              static_cast<int>(impact[2]));
}

void CL_Viewpos_f() {
    int n = cl.viewentity;
    if (n < 0 || n >= CL_MAX_EDICTS) n = 0;
    const float* o = cl_entities[n].origin;
    Con_Print("Viewpos: (%i %i %i) %i %i %i\n", static_cast<int>(o[0]), static_cast<int>(o[1]),
              static_cast<int>(o[2]), static_cast<int>(cl.viewangles[0]), static_cast<int>(cl.viewangles[1]),
              static_cast<int>(cl.viewangles[2]));
}

void CL_Mapname_f() {
    char name[MOD_NAME] = "";
    // A world named maps/start.bsp prints as start; without a world the name stays empty.
    if (cl.worldmodel) Path_StripExtension(Path_SkipDirs(cl.worldmodel->name), name, sizeof name);
    Con_Print("\"mapname\" is \"%s\"\n", name);
}

}  // namespace

// ============================================================================
// Start-up and level state
// ============================================================================

// A demo replays the text its server sent, and a demo someone sends you is outside
// input: while one plays, only the commands a recorded game needs run (view
// flashes and tints, music and sounds, fog, the level change).
namespace {

bool NoLocalServer() { return false; }
void Nothing() {}

}  // namespace

// The defaults do nothing and report no local server, so the client can call the hooks without
// null checks even when nobody has filled them in.
ClientHooks cl_hooks = {
    .local_server_active = NoLocalServer,
    .stop_local_server = Nothing,
    .free_level_memory = Nothing,
};

void CL_ForwardCommand() {
    if (cls.state != ca_connected) {
        Con_Print("Can't \"%s\", not connected\n", Cmd_Arg(0));
        return;
    }
    if (cls.demoplayback) return;

    // A leading "cmd" is dropped and any other command name is kept: both "cmd say hi" and "say
    // hi" send the text "say hi".
    bool named = Str_CompareNoCase(Cmd_Arg(0), "cmd") != 0;
    const char* rest = Cmd_ArgCount() > 1 ? Cmd_ArgsRest() : "\n";
    // The message is one byte and one terminated text; one that cannot fit the
    // reliable buffer at all is refused here rather than ending the program.
    int size = 1 + (named ? Str_Length(Cmd_Arg(0)) + 1 : 0) + Str_Length(rest) + 1;
    // For "say hi" the size is 1 + 4 + 2 + 1 = 8: the code byte, the name with its space, the rest
    // and the terminator. The test is against the whole capacity, not the room left; a message
    // that overflows by adding up is dropped later in CL_WriteToServer.
    if (size > cls.message.capacity) {
        Con_Print("Cmd_Forward: \"%s\" is too long to send\n", Cmd_Arg(0));
        return;
    }
    MSG_PutByte(&cls.message, clc_stringcmd);
    if (named) {
        SZ_AppendText(&cls.message, Cmd_Arg(0));
        SZ_AppendText(&cls.message, " ");
    }
    SZ_AppendText(&cls.message, rest);
}

bool CL_DemoPlaying() { return cls.demoplayback; }
bool CL_Disconnected() { return cls.state == ca_disconnected; }

void CL_LinkRenderer() {
    // The renderer mostly gets addresses and small functions, so it sees later changes without
    // being linked again. That works because cl is reset by assignment and never moves. The sound
    // functions are the exception: they are copied here, so cl_sound must be filled in before this
    // runs.
    r_client = {
        .time = &cl.time,
        .paused = &cl.paused,
        .worldmodel = &cl.worldmodel,
        .model_precache = cl.model_precache,
        .maxclients = &cl.maxclients,
        .viewentity = &cl.viewentity,
        .intermission = &cl.intermission,
        .items = &cl.items,
        .health = &cl.stats[STAT_HEALTH],
        .last_received_message = &cl.last_received_message,
        .connected = [] { return cls.state == ca_connected; },
        .signed_on = [] { return cls.signon == 4; },
        .demo_playing = [] { return cls.demoplayback; },
        .dedicated = [] { return cls.state == ca_dedicated; },
        .entities = cl_entities,
        .num_entities = CL_MAX_EDICTS,
        .viewent = &cl_viewent,
        .dlights = cl_dlights,
        .lightstyles = cl_lightstyle,
        .overlays = cl_overlays,
        .visedicts = cl_visedicts,
        .numvisedicts = &cl_numvisedicts,
        .free_efrags = &cl.free_efrags,
        .global_colormap = &cl_global_colormap,
        .chase_active = &chase_active,
        .chase_trans = &chase_trans,
        .player_colors =
            [](int slot) { return slot >= 0 && slot < cl.maxclients && cl.scores ? cl.scores[slot].colors : -1; },
        .new_light = CL_NewLight,
        .skybox_name = CL_SkyboxName,
        .draw_view = V_DrawView,
        .update_blend = V_UpdateBlend,
        .contents_blend =
            [](int contents) {
                V_ContentsTint(contents);
                V_CalcBlend();
            },
        .precache_sound = cl_sound.precache_sound,
        .start_sound = cl_sound.start_sound,
    };
}

// A live server's text may do anything but end the program or write the player's
// files (what it changes of the settings lasts for the connection); a demo's text
// only what replaying the recorded game needs. The source was fixed when the text
// was queued, so it holds after the playback ended.
bool CL_ServerLineAllowed(const char* word, CmdTextSource source) {
    if (source == CMD_SOURCE_SERVER) {
        static const char* const refused[] = {"condump",  "quit",       "record",     "save",
                                              "savemapcfg", "savezone", "screenshot", "vid_savecurrentmode",
                                              "writeconfig"};
        for (const char* name : refused) {
            if (!Str_CompareNoCase(word, name)) {
                Con_Print("The server's \"%s\" is refused\n", name);
                return false;
            }
        }
        return true;
    }
    static const char* const allowed[] = {"bf", "cd", "fog", "play", "playvol", "reconnect", "s_restart", "v_cshift"};
    for (const char* name : allowed) {
        if (!Str_CompareNoCase(word, name)) return true;
    }
    return false;
}

void CL_RegisterVariables() {
    for (Cvar* v : cl_variable_table) Cvar_RegisterVariable(v);
}

void CL_Start() {
    // Overflow is allowed: a reply too long for the buffer (a huge name or spawn
    // text) is dropped with a message instead of ending the program.
    cls.message = SizeBuffer{1, 0, cls.message_data, CL_MESSAGE_SIZE, 0};
    cls.forcetrack = -1;
    cls.netcon = nullptr;
    // CL_EntityNum hands this table to new entities and CL_NewTranslation builds player colours
    // from it, so host_shade_map has to be ready before the client starts.
    cl_global_colormap = host_shade_map;
    clm.last_keepalive = 0;
    CL_StartInput();
    CL_StartTempEntities();
    CL_RegisterVariables();
    Cmd_AddCommand("entities", CL_Entities_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    CL_AddDemoCommands();
    Cmd_AddCommand("fog", CL_Fog_f);
    Cmd_AddCommand("tracepos", CL_Tracepos_f);
    Cmd_AddCommand("viewpos", CL_Viewpos_f);
    Cmd_AddCommand("mapname", CL_Mapname_f);
    Cvar_RegisterScriptCommands();
    Cmd_SetServerFilter(CL_ServerLineAllowed);
}

void CL_ResetLevelState() {
    // The last level's sounds (its static ones included) end with it.
    S_StopAll(true);
    if (!cl_hooks.local_server_active()) cl_hooks.free_level_memory();
    cl = {};
    cl.viewheight = CL_DEFAULT_VIEWHEIGHT;
    CL_PredictionReset();
    SZ_Reset(&cls.message);
    memset(cl_entities, 0, sizeof cl_entities);
    memset(cl_static_entities, 0, sizeof cl_static_entities);
    memset(cl_dlights, 0, sizeof cl_dlights);
    memset(cl_lightstyle, 0, sizeof cl_lightstyle);
    memset(cl_efrags, 0, sizeof cl_efrags);
    cl_numvisedicts = 0;
    CL_ClearTempEntities();
    cl.free_efrags = cl_efrags;
    for (int i = 0; i < CL_MAX_EFRAGS - 1; ++i) cl_efrags[i].entnext = &cl_efrags[i + 1];
    cl_efrags[CL_MAX_EFRAGS - 1].entnext = nullptr;
}

// ============================================================================
// Connection life cycle
// ============================================================================

void CL_EstablishConnection(const char* host) {
    if (cls.state == ca_dedicated || cls.demoplayback) return;
    CL_LeaveServer();
    // Protocol 16 unless cl_protocol says 15; a server that knows only 15 speaks 15.
    net_connect_protocol = cl_protocol.value == PROTOCOL_VERSION ? PROTOCOL_VERSION : PROTOCOL_EXTENDED;
    cls.netcon = NET_ConnectTo(host);
    net_connect_protocol = PROTOCOL_VERSION;
    if (!cls.netcon) Host_Error("CL_Connect: connect failed\n");
    Con_DevPrint("CL_EstablishConnection: connected to %s\n", host);
    cls.demonum = -1;
    cls.state = ca_connected;
    cls.signon = 0;
}

void CL_SignonReply() {
    Con_DevPrint("CL_SignonReply: %i\n", cls.signon);
    CL_PredictionSignon();
    switch (cls.signon) {
    case 1:
        PutStringCommand("prespawn");
        break;
    case 2: {
        int color = static_cast<int>(cl_color.value);
        PutStringCommand(Str_Format("name \"%s\"\n", cl_name.string));
        PutStringCommand(Str_Format("color %i %i\n", (color >> 4) & 15, color & 15));
        PutStringCommand(Str_Format("spawn %s", cls.spawnparms));
        break;
    }
    case 3:
        PutStringCommand("begin");
        Con_DevPrint("%4.1f megabyte data cache\n", Hunk_FreeSpace() / (1024 * 1024.0));
        break;
    case 4:
        SCR_HideLoadingPlaque();
        S_UnmuteAmbient();
        break;
    default:
        break;
    }
}

void CL_LeaveServer() {
    S_StopAll(true);
    S_UnmuteAmbient();  // a level load that ends here leaves the loops switched on
    if (cls.demoplayback) {
        CL_EndPlayback();
    } else if (cls.state == ca_connected) {
        if (cls.demorecording) CL_StopRecording();
        Con_DevPrint("Sending clc_disconnect\n");
        SendLoneByte(clc_disconnect, false);
        NET_CloseSocket(cls.netcon);
        cls.netcon = nullptr;
        cls.state = ca_disconnected;
        if (cl_hooks.local_server_active()) cl_hooks.stop_local_server();
    }
    cls.demoplayback = false;
    cls.timedemo = false;
    cls.signon = 0;
    // The next connection or demo is read in protocol 15 until its server info says 16.
    cl.extended = false;
    // What the server changed of the player's settings and bindings ends with the connection.
    Con_RestorePlayerSettings();
}

void CL_Disconnect() { CL_LeaveServer(); }

void CL_KeepaliveMessage() {
    // Loading takes long: the output is kept fed between the files.
    S_MixNow();
    if (cl_hooks.local_server_active() || cls.demoplayback) return;

    // The block being parsed stays as it was: this reads further blocks into the same buffer.
    int saved_length = net_received.length;
    int saved_pos = read_pos;
    int saved_failed = read_failed;
    memcpy(clm.saved_message, net_received.data, static_cast<size_t>(saved_length));

    for (;;) {
        int ret = CL_GetMessage();
        if (ret == 0) break;
        if (ret == -1) Host_Error("CL_KeepaliveMessage: CL_GetMessage failed");
        if (ret == 1) Host_Error("CL_KeepaliveMessage: received a message");
        MSG_StartReading();
        if (net_received.length != 1 || MSG_GetByte() != svc_nop)
            Host_Error("CL_KeepaliveMessage: datagram wasn't a nop");
    }

    memcpy(net_received.data, clm.saved_message, static_cast<size_t>(saved_length));
    net_received.length = saved_length;
    read_pos = saved_pos;
    read_failed = saved_failed;
    msg_read_extended = cl.extended;

    double now = Sys_Seconds();
    if (now - clm.last_keepalive < KEEPALIVE_INTERVAL) return;
    // One reliable message is in flight at a time; a busy channel waits for the next call.
    if (!NET_CanSend(cls.netcon)) return;
    clm.last_keepalive = now;
    Con_Print("--> client to server keepalive\n");
    SendLoneByte(clc_nop, true);
}

RenderEntity* CL_EntityNum(int n) {
    // Entity numbers arrive as signed shorts: negative ones are as invalid as large ones.
    if (n < 0 || n >= CL_EntityLimit()) Host_Error("CL_EntityNum: %i is an invalid number", n);
    while (cl.num_entities <= n) {
        cl_entities[cl.num_entities].colormap = cl_global_colormap;
        ++cl.num_entities;
    }
    return &cl_entities[n];
}

void CL_NewTranslation(int slot) {
    // The slot comes from the server: out of range is its fault, not a reason to end the program.
    if (slot < 0 || slot >= cl.maxclients) Host_Error("CL_NewTranslation: slot > cl.maxclients");
    if (!cl.scores || !cl_global_colormap) return;
    ScoreboardEntry* s = &cl.scores[slot];
    // The high four bits pick the upper colour's row of 16 palette entries, the low four the lower
    // one's. Colours 0x4D give top 64 and bottom 208.
    int top = s->colors & 0xF0;
    int bottom = (s->colors & 15) << 4;
    memcpy(s->translations, cl_global_colormap, sizeof s->translations);
    // The table has 64 rows of 256 entries, and in each row two ranges are replaced: 16 to 31 with
    // the top colour and 96 to 111 with the bottom one.
    for (int row = 0; row < 64; ++row) {
        const uint8_t* src = cl_global_colormap + row * 256;
        uint8_t* dest = s->translations + row * 256;
        for (int j = 0; j < 16; ++j) {
            // Palette rows from 128 up are copied backwards, so that the replaced range keeps its
            // order of shades. For a bottom of 208, entry 96 takes 223 and entry 111 takes 208.
            dest[16 + j] = top < 128 ? src[top + j] : src[top + 15 - j];
            dest[96 + j] = bottom < 128 ? src[bottom + j] : src[bottom + 15 - j];
        }
    }
    R_TranslateSkin(slot);
}

// ============================================================================
// Dynamic lights
// ============================================================================

DynamicLight* CL_NewLight(int key) {
    DynamicLight* chosen = nullptr;
    // A keyed light takes over the slot its key already holds, so one owner does not fill the
    // table. Key 0 means no owner and skips this search.
    if (key) {
        for (DynamicLight& d : cl_dlights) {
            if (d.key == key) {
                chosen = &d;
                break;
            }
        }
    }
    if (!chosen) {
        for (DynamicLight& d : cl_dlights) {
            if (d.die < cl.time) {
                chosen = &d;
                break;
            }
        }
    }
    // With no expired slot left, the first light is sacrificed, so callers never get null.
    if (!chosen) chosen = &cl_dlights[0];
    *chosen = {};
    // The slot was just cleared, so radius and die are 0: the caller must set both, or the light
    // is dark and its slot soon counts as free.
    chosen->key = key;
    chosen->color[0] = 1;
    chosen->color[1] = 0.5f;
    chosen->color[2] = 0.25f;
    return chosen;
}

void CL_FadeLights() {
    // The time step is the level clock's, after CL_LerpFraction may have corrected it, not the raw
    // host step. A decay of 300 over 0.02 seconds takes 6 off the radius.
    float elapsed = static_cast<float>(cl.time - cl.oldtime);
    for (DynamicLight& d : cl_dlights) {
        if (d.die < cl.time || d.radius == 0) continue;
        d.radius -= elapsed * d.decay;
        if (d.radius < 0) d.radius = 0;
    }
}

namespace {

// A light keyed to an entity for a short time.
DynamicLight* EntityLight(int key, const vec3_t origin, float radius, float life) {
    // The key is the entity number, so an entity has one light from here: a later call in the same
    // pass clears and refills it, and the last one wins. Lives can be very short because the
    // relink sets the light up again each frame.
    DynamicLight* d = CL_NewLight(key);
    Vec_Copy(origin, d->origin);
    d->radius = radius;
    d->die = static_cast<float>(cl.time + life);
    return d;
}

void SetColor(DynamicLight* d, float r, float g, float b) {
    d->color[0] = r;
    d->color[1] = g;
    d->color[2] = b;
}

void ForgetInterpolation(RenderEntity* e) {
    // Used when an entity leaves view or jumps, so that old start times and light offsets do not
    // carry over to its next appearance.
    e->render.frame_start_time = 0;
    e->render.translate_start_time = 0;
    e->render.rotate_start_time = 0;
    e->light_offset[0] = e->light_offset[1] = e->light_offset[2] = 0;
}

float Bob(float rotation, float height) {
    // Swings between 0 and twice the height, with a full cycle every 180 degrees. For height 5,
    // rotation 0 gives 5, 45 gives 10 and 135 gives 0.
    return std::sin(rotation / 90 * static_cast<float>(M_PI)) * height + height;
}

}  // namespace

// ============================================================================
// Interpolation and relinking
// ============================================================================

float CL_LerpFraction() {
    double f = cl.mtime[0] - cl.mtime[1];
    if (f == 0 || cl_nolerp.value != 0 || cls.timedemo || cl_hooks.local_server_active()) {
        cl.time = cl.mtime[0];
        return 1;
    }
    if (f > LERP_WINDOW) {
        cl.mtime[1] = cl.mtime[0] - LERP_WINDOW;
        f = LERP_WINDOW;
    }
    double frac = (cl.time - cl.mtime[1]) / f;
    if (frac < 0) {
        if (frac < -0.01) cl.time = cl.mtime[1];
        return 0;
    }
    if (frac > 1) {
        // While the entities are smoothed, a late update's motion goes on a
        // little before it stops.
        double most = CL_SmoothsEntities() ? 1 + EXTRAPOLATE_TIME / f : 1;
        if (frac <= most) return static_cast<float>(frac);
        if (frac > most + 0.01) cl.time = cl.mtime[1] + most * f;
        return static_cast<float>(most);
    }
    return static_cast<float>(frac);
}

void CL_LinkEntities() {
    float frac = CL_LerpFraction();
    bool smooth = CL_SmoothsEntities();
    cl_numvisedicts = 0;

    for (int j = 0; j < 3; ++j) cl.velocity[j] = cl.mvelocity[1][j] + frac * (cl.mvelocity[0][j] - cl.mvelocity[1][j]);

    if (cls.demoplayback) {
        for (int j = 0; j < 3; ++j) {
            float d = AngleDelta(cl.mviewangles[1][j], cl.mviewangles[0][j]);
            cl.viewangles[j] = cl.mviewangles[1][j] + frac * d;
        }
    }

    float rotation = angle_wrap(static_cast<float>(100 * cl.time));
    bool chase = chase_active.value != 0;
    bool bobbing = r_bobbing.value != 0;
    bool predator = mod_predator.value != 0;

    for (int i = 1; i < cl.num_entities; ++i) {
        RenderEntity* e = &cl_entities[i];
        if (!e->model) {
            if (e->forcelink) R_UnlinkFragments(e);
            continue;
        }
        if (e->msgtime != cl.mtime[0]) {
            // Not in the last block: gone from view.
            e->model = nullptr;
            ForgetInterpolation(e);
            CL_ForgetSmoothing(i);
            continue;
        }
        // A model of special kind 19 sparks back along its last short move.
        if (e->model->effect_kind == 19) {
            float moved = std::fabs(e->origin[0] - e->old_origin[0]) + std::fabs(e->origin[1] - e->old_origin[1]) +
                          std::fabs(e->origin[2] - e->old_origin[2]);
            if (moved < JUMP_DISTANCE) r_fx.ElectricSpark(e->origin, e->old_origin);
        }
        Vec_Copy(e->origin, e->old_origin);

        if (e->forcelink) {
            Vec_Copy(e->msg_origins[0], e->origin);
            Vec_Copy(e->msg_angles[0], e->angles);
            CL_ForgetSmoothing(i);
        } else {
            float f = frac;
            vec3_t delta;
            Vec_Sub(e->msg_origins[0], e->msg_origins[1], delta);
            for (int j = 0; j < 3; ++j) {
                if (delta[j] > JUMP_DISTANCE || delta[j] < -JUMP_DISTANCE) {
                    f = 1;  // a teleport or a respawn: no sliding across the map
                    ForgetInterpolation(e);
                    CL_ForgetSmoothing(i);
                    break;
                }
            }
            for (int j = 0; j < 3; ++j) {
                e->origin[j] = e->msg_origins[1][j] + f * delta[j];
                float d = AngleDelta(e->msg_angles[1][j], e->msg_angles[0][j]);
                e->angles[j] = e->msg_angles[1][j] + f * d;
            }
        }
        if (i == cl.viewentity) CL_PredictView(e);
        else if (smooth) CL_SmoothEntity(i, e);

        // Effect bits.
        if (e->effects & 2) {  // muzzle flash
            vec3_t forward, at;
            Angles_ToVectors(e->angles, forward, nullptr, nullptr);
            Vec_Copy(e->origin, at);
            at[2] += 16;
            Vec_MA(at, 18, forward, at);
            DynamicLight* d = EntityLight(i, at, 130, 0.01f);
            d->minlight = 1;
            R_AddGlow(e->origin, 200, 0, 20);
        }
        if (e->effects & 4) {  // bright light
            vec3_t at;
            Vec_Copy(e->origin, at);
            at[2] += 16;
            SetColor(EntityLight(i, at, 300, 0.001f), 1, 1, 1);
            R_AddGlow(e->origin, 150, 0, 20);
        }
        if (e->effects & 8) {  // dim light
            SetColor(EntityLight(i, e->origin, static_cast<float>(230 + (COM_Random() & 31)), 0.001f), 1, 1, 1);
            R_AddGlow(e->origin, (COM_Random() - 2) & 31, 0, 20);
        }
        if (e->effects & 1) r_fx.EntityParticleField(e);
        if (e->effects & 0x20) r_fx.BlueSparkEmitter(e);
        if (e->effects & 0x40) r_fx.TorchFlame(e);
        if (e->effects & 0x80) r_fx.FireballEmitter(e);

        // Trail flags. Trails run along this frame's move, from the previous origin.
        int trail = e->trail_flags;
        if (trail & 1) r_fx.MagicTrail(e->old_origin, e->origin);
        if (trail & 2) r_fx.FireEmitterSmall(e);
        if (trail & 4) r_fx.FogBank(e);
        if (trail & 0x10) r_fx.SmokeColumn(e);
        if (trail & 0x20) {
            static const float upwards[3] = {0, 0, 10};
            r_fx.GunshotPuff(e->origin, upwards);
        }
        if (trail & 8) r_fx.SteamEmitter(e);
        if (trail & 0x40) r_fx.EntityBubbles(e);
        if (trail & 0x80) e->origin[2] += Bob(rotation, 3);

        switch (e->effect_style) {
        case 1: e->angles[1] = rotation; break;
        case 2: e->angles[2] = rotation; break;
        case 3: e->angles[0] = rotation; break;
        case 4: e->angles[0] = e->angles[1] = e->angles[2] = rotation; break;
        case 5: e->origin[2] += Bob(rotation, 5); break;
        case 12: e->origin[2] += 10 - Bob(rotation, 5); break;
        case 13: e->origin[2] += 5 - Bob(rotation, 5); break;
        case 27:
            if (COM_Random() & 1) {
                DynamicLight* d = EntityLight(i, e->origin, static_cast<float>(250 + (COM_Random() & 31)), 0);
                SetColor(d, 1, 1, 1);
            }
            break;
        case 29: e->light_offset[0] = e->light_offset[1] = e->light_offset[2] = 255; break;
        case 30: e->light_offset[0] = e->light_offset[1] = e->light_offset[2] = -255; break;
        case 6: r_fx.SnowFall(e->old_origin, e->origin, 1); break;
        case 7: r_fx.FireTrail(e->old_origin, e->origin, 1); break;
        case 8: r_fx.FlameTrail(e->old_origin, e->origin, 1); break;
        case 9: r_fx.SmokeTrail(e->old_origin, e->origin, 1); break;
        case 15: r_fx.DarkSmokeTrail(e->old_origin, e->origin, 1); break;
        case 10: r_fx.EntitySmokeField(e); break;
        case 11: r_fx.FireballEmitter(e); break;
        case 14: r_fx.EmberEmitter(e); break;
        case 18: r_fx.FireballEmitter2(e); break;
        case 21: r_fx.LavaEmitter(e); break;
        case 28: r_fx.SmokeEmitter1(e); break;
        case 33: r_fx.SmokeEmitter3(e); break;
        case 34: r_fx.SmokeEmitter2(e); break;
        case 37: r_fx.SparkEmitter(e); break;
        case 16: r_fx.SmokeTrailPair(e->old_origin, e->origin, 0); break;
        case 17: r_fx.SmokeTrailPair(e->old_origin, e->origin, 1); break;
        case 19: r_fx.RingTrail(e->old_origin, e->origin); break;
        case 53: r_fx.TracerTrail(e->old_origin, e->origin, 63); break;
        case 36: {
            r_fx.SmokeEmitter2(e);
            r_fx.FireEmitter(e);
            if (COM_Random() & 1) r_fx.FireEmitter(e);
            DynamicLight* d = EntityLight(i, e->origin, static_cast<float>(150 + (COM_Random() & 7)), 0);
            SetColor(d, 1, 1, 1);
            break;
        }
        case 49: R_AddGlow(e->origin, 200, 0, 20); break;
        case 50: R_AddGlow(e->origin, 2000, 0, 100); break;
        default: break;
        }

        if (predator) R_AddGlow(e->origin, 200, 0, 20);

        // Model flags.
        int flags = e->model->flags;
        if (flags & 8) {  // rotate
            e->angles[1] = rotation;
            if (bobbing) e->origin[2] += Bob(rotation, 5);
        }
        if (flags & 1) {  // rocket
            r_fx.RocketSmokeTrail(e->old_origin, e->origin);
            EntityLight(i, e->origin, 250, 0.01f);
        } else if (flags & 2) {
            r_fx.GrenadeTrail(e->old_origin, e->origin);
        } else if (flags & (4 | 0x20)) {
            r_fx.BloodTrail(e->old_origin, e->origin);
        } else if (flags & 0x10) {  // tracer
            r_fx.TracerTrail(e->old_origin, e->origin, 63);
            SetColor(EntityLight(i, e->origin, 250, 0.01f), 0.42f, 0.42f, 0.06f);
        } else if (flags & 0x40) {
            r_fx.ColourTrail(e->old_origin, e->origin, 236);
            SetColor(EntityLight(i, e->origin, 250, 0.01f), 0.88f, 0.58f, 0.31f);
        } else if (flags & 0x80) {
            r_fx.MagicTrail(e->old_origin, e->origin);
            SetColor(EntityLight(i, e->origin, 250, 0.01f), 0.73f, 0.45f, 0.62f);
        }

        if (e->glow_size != 0) {
            SetColor(EntityLight(i, e->origin, e->glow_size, 0.01f), e->glow_red, e->glow_green, e->glow_blue);
        }

        e->forcelink = false;

        if (i == cl.viewentity && !chase) continue;
        if (e->effect_style == 20) continue;
        if (cl_numvisedicts < CL_MAX_VISEDICTS) cl_visedicts[cl_numvisedicts++] = e;
    }
}

// ============================================================================
// The frame's traffic
// ============================================================================

void CL_ReadFromServer() {
    cl.oldtime = cl.time;
    cl.time += host_step;
    for (;;) {
        int ret = CL_GetMessage();
        if (ret == -1) Host_Error("CL_ReadFromServer: lost server connection");
        if (ret == 0) break;
        cl.last_received_message = host_realtime;
        CL_ParseServerMessage();
        if (cls.state != ca_connected) break;
    }
    if (cl_shownet.value != 0) Con_Print("\n");
    CL_NoteUpdates();
    CL_PredictUpdate();
    CL_LinkEntities();
    CL_DrawBeams();
}

void CL_WriteToServer() {
    if (cls.state != ca_connected) return;
    if (cls.signon == 4) {
        ClientMoveCommand cmd = {};
        // The order matters: CL_ButtonFraction clears a button's press and release bits as it
        // reads them, so the first reader gets the fraction. With the key look button held,
        // forward and back turn the view here, and CL_KeyMove leaves them alone.
        CL_TurnByKeys();
        CL_KeyMove(&cmd);
        CL_DeviceMove(&cmd);
        CL_SendMove(&cmd);
        if (cls.state != ca_connected) return;  // the move could not be sent
    }
    if (cls.demoplayback) {
        SZ_Reset(&cls.message);  // a demo has no server to hear it
        return;
    }
    if (cls.message.overflowed) {
        Con_Print("CL_WriteToServer: the message for the server overflowed and was dropped\n");
        cls.message.overflowed = 0;
        SZ_Reset(&cls.message);
    }
    if (cls.message.length == 0) return;
    // The message is kept, not dropped: new commands are added behind it and the whole is tried
    // again next frame.
    if (!NET_CanSend(cls.netcon)) {
        Con_DevPrint("CL_WriteToServer: can't send\n");
        return;
    }
    if (NET_SendMessage(cls.netcon, &cls.message) == -1) Host_Error("CL_WriteToServer: lost server connection");
    SZ_Reset(&cls.message);
}
