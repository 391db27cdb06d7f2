// Private to the host: the command handlers of the three command files, which
// Host_AddCommands (host_cmds.cpp) registers in one fixed order, and the
// helpers they share.
#pragma once

#include "host/host.h"

struct ClientSlot;

// host.cpp
void Host_Quit_f();
void Host_BeginLoadingPlaque();  // through the screen hooks
void Host_EndLoadingPlaque();

// host_ui.cpp: what the menus ask of the host (server, saves, maps, network, video).
void Host_StartUiServices();

// host_cmds.cpp: every host command registered in its fixed order.
void Host_AddCommands();
// host_cmds.cpp: levels, connections, signon, names, colours, kick, demo loop.
bool Host_FromConsole();  // origin "command" or text from the server (not a remote player)
void Host_Reply(const char* format, ...) VRENK_PRINTF(1, 2);  // console, or the asking player
ClientSlot* Host_LocalSlot();  // the slot of this program's own client, or null
void Host_Status_f();
void Host_Map_f();
void Host_Restart_f();
void Host_Changelevel_f();
void Host_Connect_f();
void Host_Reconnect_f();
void Host_Name_f();
void Host_Color_f();
void Host_Spawn_f();
void Host_Begin_f();
void Host_Prespawn_f();
void Host_Kick_f();
void Host_Startdemos_f();
void Host_Demos_f();
void Host_Stopdemo_f();

// host_player_cmds.cpp: chat, cheats, pause, ping, the model viewer, listings,
// the map settings file.
void Host_God_f();
void Host_Notarget_f();
void Host_Fly_f();
void Host_Maps_f();
void Host_Noclip_f();
// The client of this program flies without the pitch drift, and the mouse's strafe
// moves up and down, while the local server moves its player (over loopback) with
// noclip: turned on by `noclip`, ended by `noclip` again or by the game (a respawn).
void Host_UpdateLocalNoclip();
void Host_Version_f();
void Host_Say_f();
void Host_SayTeam_f();
void Host_Tell_f();
void Host_Kill_f();
void Host_Pause_f();
void Host_Ping_f();
void Host_Give_f();
void Host_Viewmodel_f();
void Host_Viewframe_f();
void Host_Viewnext_f();
void Host_Viewprev_f();
void Host_Vcexec_f();
void Host_Savemapcfg_f();
void Host_Maplist_f();
void Host_Modlist_f();
void Host_Cfglist_f();
void Host_Demlist_f();
void Host_Rule_f();
void Host_Cheatme_f();
void Host_CheatJump_f();
void Host_Telecheat_f();
void Host_Teleclear_f();
void Host_RegisterCommandVariables();  // telecheat_x, telecheat_y, telecheat_z

// host_metrics.cpp: the frame times and the metrics page.
void Host_NoteFrameTime(double seconds);
int Host_WriteMetrics(char* out, int size);

// host_saves.cpp
void Host_Savegame_f();
void Host_Loadgame_f();
