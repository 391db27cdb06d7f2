// The registration of every host command in its fixed order; the commands that
// start, change and run a level (`map`, `changelevel`, `restart`, `status`,
// `kick`), the signon commands a client sends while it joins (`prespawn`,
// `spawn`, `begin`, `name`, `color`), and the client's `connect`, `reconnect`
// and demo-loop commands (`startdemos`, `demos`, `stopdemo`).
// Commands that act for a player read cmd_origin: "client" lines run with
// host_client set to the sender.
#include "host/host.h"

#include "host_local.h"

#include "client/client.h"
#include "console/console.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/vm.h"
#include "common/protocol.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr float HOST_VERSION = 1.09f;
bool host_level_ran;  // a level has run in this program (a dedicated server's start map loaded)

bool FromConsole() { return Host_FromConsole(); }

}  // namespace

// Lines the server sent the local client count as the console here: they ran
// these commands before server text had an origin of its own.
bool Host_FromConsole() { return cmd_origin != CMD_ORIGIN_CLIENT; }

void Host_Reply(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and stays terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in a player's name is not read as a
    // conversion a second time.
    if (Host_FromConsole()) Con_Print("%s", text);
    else SV_PrintToClient("%s", text);
}

ClientSlot* Host_LocalSlot() {
    // The host's own client talks to the server through the loopback driver; the
    // server's end of that pair is the slot's connection.
    if (!sv.active || cls.state != ca_connected || !cls.netcon || cls.netcon->driver != 0) return nullptr;
    // The server's end keeps a pointer to the client's end in driver_data, so that comparison
    // picks the host's own slot. Null means that no slot matched, and Host_Kick_f then has nobody
    // to protect.
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (c->active && c->netconnection && c->netconnection->driver == 0 &&
            c->netconnection->driver_data == cls.netcon)
            return c;
    }
    return nullptr;
}

void Host_Status_f() {
    // Without a local server the question goes to the server this client is connected to; with
    // one, Host_Reply answers whoever asked.
    if (FromConsole() && !sv.active) {
        Cmd_Forward();
        return;
    }
    Host_Reply("host:    %s\n", Cvar_GetText("hostname"));
    Host_Reply("version: %4.2f\n", HOST_VERSION);
    if (tcpip_available) Host_Reply("tcp/ip:  %s\n", my_tcpip_address);
    if (ipx_available) Host_Reply("ipx:     %s\n", my_ipx_address);
    Host_Reply("map:     %s\n", sv.name);
    Host_Reply("players: %i active (%i max)\n\n", net_open_connections, maxclients);
    for (int i = 0; i < maxclients; ++i) {
        ClientSlot* c = &svs_clients[i];
        if (!c->active) continue;
        // A slot without a network connection shows zero time. For 3725 seconds the minutes come
        // to 62 and the hours to 1, printed as 1:02:05.
        int seconds = c->netconnection ? static_cast<int>(net_now - c->netconnection->connect_time) : 0;
        int minutes = seconds / 60;
        int hours = minutes / 60;
        Edict* e = SV_ClientEdict(c);
        int frags = e ? PR_FloatToInt(e->v->frags) : 0;
        // Slots are numbered from 1 here, the same numbers `kick #` takes.
        Host_Reply("#%-2u %-16.16s  %3i  %2i:%02i:%02i\n", static_cast<unsigned>(i + 1), c->name, frags, hours,
              minutes % 60, seconds % 60);
        // Players asking see no addresses of other players.
        if (FromConsole()) Host_Reply("   %s\n", c->netconnection ? c->netconnection->address : "");
    }
}

void Host_Map_f() {
    if (!FromConsole()) return;
    if (Cmd_ArgCount() < 2) {
        Con_Print("map <levelname> : start a new server on a level\n");
        return;
    }
    cls.demonum = -1;
    CL_Disconnect();
    Host_ShutdownServer(false);
    key_dest = key_game;
    Host_BeginLoadingPlaque();
    svs_serverflags = 0;
    char name[64];
    Str_CopyBounded(name, Cmd_Arg(1), sizeof name);
    // The arguments after the map name are the client's spawn text, each followed
    // by a space; they are read before the spawn runs other commands.
    char parms[sizeof cls.spawnparms] = "";
    int used = 0;
    for (int i = 2; i < Cmd_ArgCount(); ++i) {
        int n = Str_CopyBounded(parms + used, Cmd_Arg(i), static_cast<int>(sizeof parms) - used - 1);
        used += n;
        parms[used++] = ' ';
        parms[used] = 0;
        if (used >= static_cast<int>(sizeof parms) - 1) break;
    }
    SV_SpawnServer(name);
    if (!sv.active) {
        // A dedicated server that never ran a level has nothing to serve: under a
        // service manager (no terminal to type another map at) it fails, so that
        // the manager sees it.
        if (cls.state == ca_dedicated && !host_level_ran && !Plat_ConsoleIsTerminal()) {
            Log_Event("error the start map %s could not be loaded", name);
            Sys_FatalError("The start map %s could not be loaded", name);
        }
        return;
    }
    host_level_ran = true;
    if (cls.state == ca_dedicated) {
        Host_TellServiceManager(true);
        return;
    }
    Str_CopyBounded(cls.spawnparms, parms, sizeof cls.spawnparms);
    Cmd_ExecuteLine("connect local", CMD_ORIGIN_COMMAND);
}

void Host_Changelevel_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Print("changelevel <levelname> : continue game on a new level\n");
        return;
    }
    if (!sv.active || cls.demoplayback) {
        Con_Print("Only the server may changelevel\n");
        return;
    }
    char name[64];
    Str_CopyBounded(name, Cmd_Arg(1), sizeof name);
    // Must come before the spawn: it saves what the players carry over while the old level still
    // exists. Host_Spawn_f later copies each slot's spawn_parms into the program's globals.
    // `restart` leaves this call out, so players begin again with the values they entered the
    // level with.
    SV_KeepSpawnParms();
    SV_SpawnServer(name);
}

void Host_Restart_f() {
    if (!FromConsole() || !sv.active || cls.demoplayback) return;
    char name[64];
    // The spawn gets a copy because sv.name belongs to the very level it is about to replace.
    Str_CopyBounded(name, sv.name, sizeof name);
    SV_SpawnServer(name);
}

// ---- The client's connection and demo-loop commands ----

void Host_Reconnect_f() {
    // The connection itself is not touched here. Host_Connect_f ends with this call too, so a
    // fresh connection and a repeated sign-on start from the same client state.
    Host_BeginLoadingPlaque();
    S_MuteAmbient();  // the old level's loops stay off until the new one is in
    cls.signon = 0;  // the client signs on again
}

void Host_Connect_f() {
    cls.demonum = -1;
    if (cls.demoplayback) {
        CL_EndPlayback();
        CL_Disconnect();
    }
    // The whole rest of the line is the host: the tokenizer splits "host:port" at ':'.
    char host[MAX_OSPATH] = "";
    if (Cmd_ArgCount() > 1) {
        const char* rest = Cmd_ArgsRest();
        while (*rest == ' ' || *rest == '\t' || *rest == '"') ++rest;
        // Spaces, quotes and line ends are trimmed from both ends: `connect "host:port" ` leaves
        // host:port. Without an argument the name stays empty and is passed on like that.
        int n = Str_CopyBounded(host, rest, sizeof host);
        while (n > 0 && (host[n - 1] == ' ' || host[n - 1] == '\t' || host[n - 1] == '\n' || host[n - 1] == '\r' ||
                         host[n - 1] == '"'))
            host[--n] = 0;
    }
    CL_EstablishConnection(host);
    Host_Reconnect_f();
}

void Host_Startdemos_f() {
    if (cls.state == ca_dedicated) {
        // A dedicated server plays no demos, so the same script line starts a level there instead,
        // unless one is already running.
        if (!sv.active) Cbuf_AddText("map start\n");
        return;
    }
    int count = Cmd_ArgCount() - 1;
    if (count > CL_MAX_DEMOS) {
        Con_Print("Max %i demos in demoloop\n", CL_MAX_DEMOS);
        count = CL_MAX_DEMOS;
    }
    Con_Print("\n%i demo(s) in loop\n", count);
    // Entries past the new count are emptied, so names from an earlier, longer list cannot stay in
    // the loop.
    for (int i = 0; i < CL_MAX_DEMOS; ++i) {
        if (i < count) Str_CopyBounded(cls.demos[i], Cmd_Arg(i + 1), CL_DEMO_NAME);
        else cls.demos[i][0] = 0;
    }
    // Playing starts only when nothing else has claimed the client: no local server, no demo
    // running, and the loop not switched off by `map` or `connect`. Otherwise the names are kept
    // for `demos`.
    if (!sv.active && cls.demonum != -1 && !cls.demoplayback) {
        cls.demonum = 0;
        CL_PlayNextDemo();
    } else {
        cls.demonum = -1;
    }
}

void Host_Demos_f() {
    if (cls.state == ca_dedicated) return;
    // A loop that was switched off resumes at index 1, the second stored name; a running loop
    // keeps its position.
    if (cls.demonum == -1) cls.demonum = 1;
    CL_Disconnect();
    CL_PlayNextDemo();
}

void Host_Stopdemo_f() {
    if (cls.state == ca_dedicated || !cls.demoplayback) return;
    CL_EndPlayback();
    CL_Disconnect();
}

void Host_Prespawn_f() {
    if (FromConsole()) {
        Con_Print("prespawn is not valid from the console\n");
        return;
    }
    if (host_client->spawned) {
        Con_Print("prespawn not valid -- allready spawned\n");
        return;
    }
    // Each stage once and in order: a repeated prespawn would queue the whole
    // signon block again.
    if (host_client->signon_stage != 1) return;
    const SizeBuffer& signon = host_client->extended ? sv.signon16 : sv.signon;
    SZ_Append(&host_client->message, signon.data, signon.length);
    MSG_PutByte(&host_client->message, svc_signonnum);
    MSG_PutByte(&host_client->message, 2);
    host_client->send_signon = true;
    host_client->signon_stage = 2;
}

void Host_Spawn_f() {
    if (FromConsole()) {
        Con_Print("spawn is not valid from the console\n");
        return;
    }
    if (host_client->spawned) {
        Con_Print("Spawn not valid -- allready spawned\n");
        return;
    }
    if (host_client->signon_stage != 2) return;
    ClientSlot* c = host_client;
    SZ_Reset(&c->message);
    Edict* e = SV_ClientEdict(c);
    if (sv.loadgame) {
        sv.paused = false;
    } else {
        ED_ClearEdict(e);
        e->free = false;
        e->v->colormap = static_cast<float>(e - pr_edicts);
        e->v->team = static_cast<float>((c->colors & 15) + 1);
        e->v->net_name = PR_SetEngineString(c->name);
        float* parm = &pr_global_struct->spawn_parm1;
        for (int i = 0; i < NUM_SPAWN_PARMS; ++i) parm[i] = c->spawn_parms[i];
        pr_global_struct->time = static_cast<float>(sv.time);
        pr_global_struct->self = EDICT_TO_PROG(e);
        if (pr_global_struct->client_connect_fn) PR_ExecuteProgram(pr_global_struct->client_connect_fn);
        if (c->netconnection && net_now - c->netconnection->connect_time <= sv.time) {
            Sys_ConsoleWrite("%s entered the game\n", c->name);
            Log_Event("join \"%s\" %s", c->name, c->netconnection->address);
        }
        if (pr_global_struct->put_client_in_server_fn) PR_ExecuteProgram(pr_global_struct->put_client_in_server_fn);
    }
    SizeBuffer* b = &c->message;
    MSG_PutByte(b, svc_time);
    MSG_PutFloat(b, static_cast<float>(sv.time));
    // A protocol-15 client knows the first 16 slots (its server info said so).
    int slots = c->extended || maxclients <= PROTOCOL_PLAYERS ? maxclients : PROTOCOL_PLAYERS;
    for (int i = 0; i < slots; ++i) {
        ClientSlot* other = &svs_clients[i];
        Edict* oe = SV_ClientEdict(other);
        MSG_PutByte(b, svc_updatename);
        MSG_PutByte(b, i);
        MSG_PutString(b, other->name);
        MSG_PutByte(b, svc_updatefrags);
        MSG_PutByte(b, i);
        MSG_PutShort(b, PR_FloatToInt(oe->v->frags));
        MSG_PutByte(b, svc_updatecolors);
        MSG_PutByte(b, i);
        MSG_PutByte(b, other->colors);
    }
    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
        MSG_PutByte(b, svc_lightstyle);
        MSG_PutByte(b, i);
        MSG_PutString(b, sv.lightstyles[i]);
    }
    const float totals[4] = {pr_global_struct->secret_total, pr_global_struct->monster_total,
                             pr_global_struct->secrets_found, pr_global_struct->monsters_killed};
    for (int i = 0; i < 4; ++i) {
        MSG_PutByte(b, svc_updatestat);
        MSG_PutByte(b, 11 + i);
        MSG_PutLong(b, PR_FloatToInt(totals[i]));
    }
    MSG_PutByte(b, svc_setangle);
    MSG_PutAngle(b, e->v->angles[0]);
    MSG_PutAngle(b, e->v->angles[1]);
    MSG_PutAngle(b, 0);
    SV_WritePlayerState(e, b);
    MSG_PutByte(b, svc_signonnum);
    MSG_PutByte(b, 3);
    c->send_signon = true;
    c->signon_stage = 3;
    MSG_PutByte(b, svc_stufftext);
    MSG_PutString(b, "s_restart\n");
}

void Host_Begin_f() {
    if (FromConsole()) {
        Con_Print("begin is not valid from the console\n");
        return;
    }
    // Only after `spawn` has set the player's entity up.
    if (host_client->signon_stage != 3) return;
    // From here on chat reaches this player, and the earlier signon commands are refused.
    host_client->spawned = true;
}

void Host_Name_f() {
    if (Cmd_ArgCount() < 2) {
        if (FromConsole()) Con_Print("\"name\" is \"%s\"\n", Cvar_GetText("_cl_name"));
        return;
    }
    // Fifteen characters and the terminator. A single word is taken as a token, while several
    // words are taken together as the raw rest of the line.
    char name[16];
    Str_CopyBounded(name, Cmd_ArgCount() == 2 ? Cmd_Arg(1) : Cmd_ArgsRest(), sizeof name);
    if (FromConsole()) {
        if (Str_Compare(Cvar_GetText("_cl_name"), name) == 0) return;
        if (Cvar_Lookup("_cl_name")) Cvar_Set("_cl_name", name);
        // The server runs this handler again with client origin, and that pass continues below.
        if (cls.state == ca_connected) Cmd_Forward();
        return;
    }
    // Bytes below a space would reach every scoreboard and console.
    for (char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
    ClientSlot* c = host_client;
    // A slot that is still empty or called "unconnected" is being named for the first time, which
    // is not reported as a renaming.
    if (c->name[0] && Str_Compare(c->name, "unconnected") && Str_Compare(c->name, name))
        Con_Print("%s renamed to %s\n", c->name, name);
    Str_CopyBounded(c->name, name, sizeof c->name);
    if (Edict* e = SV_ClientEdict(c)) e->v->net_name = PR_SetEngineString(c->name);
    MSG_PutByte(&sv.reliable_datagram, svc_updatename);
    MSG_PutByte(&sv.reliable_datagram, static_cast<int>(c - svs_clients));
    MSG_PutString(&sv.reliable_datagram, c->name);
}

void Host_Color_f() {
    if (Cmd_ArgCount() < 2) {
        if (FromConsole()) {
            int v = PR_FloatToInt(Cvar_GetNumber("_cl_color"));
            Con_Print("\"color\" is \"%i %i\"\n", v >> 4, v & 15);
            Con_Print("color <0-13> [0-13]\n");
        }
        return;
    }
    int top = Str_ToInt(Cmd_Arg(1));
    int bottom = Cmd_ArgCount() == 2 ? top : Str_ToInt(Cmd_Arg(2));
    // Only the low four bits count, and 14 and 15 become 13: 20 gives 4, 15 gives 13. `color 4 13`
    // is then packed as 77, which the display above splits again with the shift and the mask.
    top = (top & 15) > 13 ? 13 : (top & 15);
    bottom = (bottom & 15) > 13 ? 13 : (bottom & 15);
    int value = top * 16 + bottom;
    if (FromConsole()) {
        if (Cvar_Lookup("_cl_color")) Cvar_SetNumber("_cl_color", static_cast<float>(value));
        if (cls.state == ca_connected) Cmd_Forward();
        return;
    }
    ClientSlot* c = host_client;
    c->colors = value;
    if (Edict* e = SV_ClientEdict(c)) e->v->team = static_cast<float>(bottom + 1);
    MSG_PutByte(&sv.reliable_datagram, svc_updatecolors);
    MSG_PutByte(&sv.reliable_datagram, static_cast<int>(c - svs_clients));
    MSG_PutByte(&sv.reliable_datagram, value);
}

void Host_Kick_f() {
    if (FromConsole() && !sv.active) {
        Cmd_Forward();
        return;
    }
    // Only the server's own console kicks: a player could otherwise remove anyone.
    if (!FromConsole()) return;
    if (Cmd_ArgCount() < 2) return;
    ClientSlot* saved = host_client;
    ClientSlot* target = nullptr;
    bool by_number = false;
    if (Cmd_ArgCount() > 2 && !Str_Compare(Cmd_Arg(1), "#")) {
        int n = Str_ToInt(Cmd_Arg(2)) - 1;
        if (n < 0 || n >= maxclients || !svs_clients[n].active) return;
        target = &svs_clients[n];
        by_number = true;
    } else {
        for (int i = 0; i < maxclients; ++i) {
            if (svs_clients[i].active && !Str_CompareNoCase(svs_clients[i].name, Cmd_Arg(1))) {
                target = &svs_clients[i];
                break;
            }
        }
    }
    // Nobody kicks themselves: on a listen server the console is the host's own player.
    if (!target || target == Host_LocalSlot()) return;
    const char* who = cls.state == ca_dedicated ? "Console" : Cvar_GetText("_cl_name");
    // The reason is what follows the name (or "# number"), leading spaces removed.
    const char* reason = nullptr;
    if (Cmd_ArgCount() > (by_number ? 3 : 2)) {
        const char* p = Cmd_ArgsRest();
        p = COM_ParseToken(p);
        if (by_number && p) p = COM_ParseToken(p);
        while (p && *p == ' ') ++p;
        if (p && *p) reason = p;
    }
    host_client = target;
    Log_Event("kick \"%s\" %s by %s%s%s", target->name, target->netconnection ? target->netconnection->address : "",
              who, reason ? ": " : "", reason ? reason : "");
    if (reason) SV_PrintToClient("Kicked by %s: %s\n", who, reason);
    else SV_PrintToClient("Kicked by %s\n", who);
    SV_DisconnectClient(false);
    host_client = saved;
}

void Host_AddCommands() {
    struct Row {
        const char* name;
        CmdHandler handler;
    };
    // The order is part of the interface: `cmdlist` and completion list them so.
    static constexpr Row rows[] = {
        {"status", Host_Status_f},       {"quit", Host_Quit_f},           {"god", Host_God_f},
        {"notarget", Host_Notarget_f},   {"fly", Host_Fly_f},             {"map", Host_Map_f},
        {"maps", Host_Maps_f},           {"restart", Host_Restart_f},     {"changelevel", Host_Changelevel_f},
        {"connect", Host_Connect_f},     {"reconnect", Host_Reconnect_f}, {"name", Host_Name_f},
        {"noclip", Host_Noclip_f},       {"version", Host_Version_f},     {"say", Host_Say_f},
        {"say_team", Host_SayTeam_f},    {"tell", Host_Tell_f},           {"color", Host_Color_f},
        {"kill", Host_Kill_f},           {"pause", Host_Pause_f},         {"spawn", Host_Spawn_f},
        {"begin", Host_Begin_f},         {"prespawn", Host_Prespawn_f},   {"kick", Host_Kick_f},
        {"ping", Host_Ping_f},           {"load", Host_Loadgame_f},       {"save", Host_Savegame_f},
        {"give", Host_Give_f},           {"startdemos", Host_Startdemos_f}, {"demos", Host_Demos_f},
        {"stopdemo", Host_Stopdemo_f},   {"viewmodel", Host_Viewmodel_f}, {"viewframe", Host_Viewframe_f},
        {"viewnext", Host_Viewnext_f},   {"viewprev", Host_Viewprev_f},   {"vcexec", Host_Vcexec_f},
        {"savemapcfg", Host_Savemapcfg_f}, {"maplist", Host_Maplist_f},   {"modlist", Host_Modlist_f},
        {"cfglist", Host_Cfglist_f},     {"demlist", Host_Demlist_f},     {"hr", Host_Rule_f},
        {"cheatme", Host_Cheatme_f},     {"cheat_jump", Host_CheatJump_f}, {"telecheat", Host_Telecheat_f},
        {"teleclear", Host_Teleclear_f},
    };
    for (const Row& r : rows) Cmd_AddCommand(r.name, r.handler);
    // Adds the teleport variables and marks the list of extra maps as unread.
    Host_RegisterCommandVariables();
}
