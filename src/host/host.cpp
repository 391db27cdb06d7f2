// The host: start-up in its fixed order, the frame, the two ways of abandoning
// a frame (Host_Error, Host_EndGame), the server stop, the shutdown sequence
// that writes config.cfg, and the `quit` command.
#include "host/host.h"

#include "host_local.h"

#include "client/client.h"
#include "console/console.h"
#include "net/net.h"
#include "platform/platform.h"
#include "render/render.h"
#include "sound/sound.h"
#include "server/server.h"
#include "ui/ui.h"
#include "vm/vm.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// ============================================================================
// State
// ============================================================================

HostStartup host_startup;
double host_prevrealtime;
int host_hunkmark;

#define HOST_VARIABLE(name, text, archive, server, meaning) Cvar name = {#name, text, archive, server};
#include "host/host_vars.def"
#undef HOST_VARIABLE

namespace {

constexpr int MINIMUM_MEMORY = 5570560;          // standard game
constexpr int MINIMUM_MEMORY_LEVELPAK = 6619136; // a mission pack directory is selected

struct HostState {
    bool shutdown_in_progress;  // guards the shutdown sequence against re-entry
    bool config_kept_aside;     // a config.cfg that failed to load was renamed once
    Cvar* slowmo;               // the renderer's time scale, when it is registered
    // serverprofile
    double profile_total;       // seconds of inner frames summed
    int profile_count;          // inner frames summed
    // host_speeds
    double speeds_last;         // clock at the end of the previous report
    int speeds_frame;           // host_frames at that report
    bool speeds_reported;       // a report was printed
};

HostState host;

void AbandonFrame(const char* message);
void AbandonLevel(const char* message);
void EndGame(const char* message);

Cvar* const host_variable_table[] = {
#define HOST_VARIABLE(name, text, archive, server, meaning) &name,
#define HOST_SHARED_VARIABLE(name) &name,
#include "host/host_vars.def"
#undef HOST_SHARED_VARIABLE
#undef HOST_VARIABLE
};

void NoScreenAction() {}
bool QuitWithoutAsking() { return true; }
constexpr HostScreenHooks default_screen_hooks = {
    .begin_loading_plaque = NoScreenAction,
    .end_loading_plaque = NoScreenAction,
    .confirm_quit = QuitWithoutAsking,
};
HostScreenHooks screen_hooks = default_screen_hooks;

}  // namespace

void Host_SetScreenHooks(const HostScreenHooks* hooks) { screen_hooks = hooks ? *hooks : default_screen_hooks; }
void Host_BeginLoadingPlaque() { screen_hooks.begin_loading_plaque(); }
void Host_EndLoadingPlaque() { screen_hooks.end_loading_plaque(); }

// ============================================================================
// Start-up
// ============================================================================

namespace {

// Reads the number after a parameter, or `fallback` when it is the last one.
int ParamNumber(int index, int fallback) {
    if (index + 1 >= param_count) return fallback;
    return Str_ToInt(param_values[index + 1]);
}

// Chooses the number of player slots from -dedicated and -listen.
void SizeServer() {
    maxclients = 1;
    if (int i = COM_FindParam("-dedicated")) {
        cls.state = ca_dedicated;
        maxclients = ParamNumber(i, 8);
    } else {
        cls.state = ca_disconnected;
    }
    if (int i = COM_FindParam("-listen")) {
        if (cls.state == ca_dedicated) Sys_FatalError("Only one of -dedicated or -listen can be specified");
        maxclients = ParamNumber(i, 8);
    }
    if (maxclients < 1) maxclients = 8;
    if (maxclients > MAX_SCOREBOARD) {
        Con_Print("%i players asked for: a server holds at most %i; it has %i player slots\n", maxclients,
                  MAX_SCOREBOARD, MAX_SCOREBOARD);
        maxclients = MAX_SCOREBOARD;
    }
    if (maxclients > PROTOCOL_PLAYERS)
        Con_Print("Player slots past %i are for protocol-16 clients: they are used while no protocol-15 client "
                  "plays\n",
                  PROTOCOL_PLAYERS);
    maxclients_allocated = maxclients < 8 ? 8 : maxclients;
    SV_AllocateSlots();
    Cvar_Set("deathmatch", maxclients > 1 ? "1" : "0");
}

}  // namespace

void Cache_AddCommands() { Cmd_AddCommand("flush", Cache_DropAll); }

void Host_WireNetHooks() {
    NET_SetMetricsWriter(Host_WriteMetrics);
    static_assert(MAX_SCOREBOARD <= NET_MAX_PLAYERS, "NET_SendToAll reaches every player slot");
    net_hooks.map_name = SV_NetMapName;
    net_hooks.player_info = SV_NetPlayerInfo;
    net_hooks.server_active = SV_IsActive;
    net_hooks.player_connection = [](int slot, bool* active) -> vsocket* {
        if (!svs_clients) {
            *active = false;
            return nullptr;
        }
        *active = svs_clients[slot].active;
        return svs_clients[slot].netconnection;
    };
}

void Host_WireHooks() {
    Sys_SetHooks({.error = AbandonFrame, .end_game = EndGame, .stop_all = Host_StopAll, .level_error = AbandonLevel});
    fs_hooks = {.reading = Draw_DiskIcon};
    con_hooks = {
        .forward = CL_ForwardCommand,
        .server_variable_changed = SV_AnnounceVariable,
        .demo_playing = CL_DemoPlaying,
        .disconnected = CL_Disconnected,
    };
    SV_SetEffectHooks({.mist = CL_ImpactMist, .ricochet = CL_ImpactRicochet, .extra_fx = CL_ExtraEffects});
    plat_events = {
        .key = VID_KeyEvent,
        .untranslated_key = VID_UntranslatedKey,
        .activate = VID_Activate,
        .focus_lost = VID_FocusLost,
        .close_request = VID_CloseRequest,
        .mouse_buttons = IN_MouseButtons,
        .mouse_wheel = IN_MouseWheel,
        .release_mouse = IN_ReleaseMouse,
        .update_capture = IN_UpdateCapture,
        .gather_mouse = IN_GatherMouse,
    };
    r_sky_hooks = {.lightning_bolt = CL_SkyLightningBolt};
    sv_hooks = {
        .free_level_memory = Host_FreeLevelMemory,
        .local_client = [] { return cls.state != ca_dedicated; },
    };
    Cvar_SetTriggerWalk(SV_TriggerWalk);
    Host_WireNetHooks();
    net_hooks.update_screen = SCR_Refresh;  // "trying..." shows while a connect waits
    CL_LinkRenderer();
    cl_hooks = {
        .local_server_active = SV_IsActive,
        .stop_local_server = [] { Host_ShutdownServer(false); },
        .free_level_memory = Host_FreeLevelMemory,
    };
}

void Host_InitLocal() {
    host = {};
    Host_WireHooks();
    Host_AddCommands();  // every host command in its fixed order, then telecheat_*
    for (Cvar* v : host_variable_table) Cvar_RegisterVariable(v);
    SizeServer();
    host_clock = 1.0;
    host.slowmo = Cvar_Lookup("slowmo");
}

void Host_Init(const HostStartup* parms) {
    HostStartup startup = *parms;
    host_dedicated = COM_FindParam("-dedicated") != 0;

    // The memory size check; the parameter table was built by the system layer
    // from the same vector.
    int minimum = standard_game ? MINIMUM_MEMORY : MINIMUM_MEMORY_LEVELPAK;
    if (COM_FindParam("-minmemory")) startup.memsize = minimum;
    if (startup.memsize < minimum) {
        Sys_FatalError("Only %4.1f megs of memory available, can't execute game", startup.memsize / 1048576.0);
    }

    HostSide side = host_dedicated ? HostSide::dedicated
                    : COM_FindParam("-headless") ? HostSide::headless
                                                 : HostSide::window;
    Host_Start(&startup, side);

    // The start-up script runs in the first frame, before anything queued later.
    Cbuf_PrependText("exec vrenk.rc\n");
    host_initialized = true;
    Sys_ConsoleWrite("========Vrenk Initialized=========\n");
    // The event log named on the command line is open from the start line on.
    for (int i = 1; i + 1 < param_count; ++i) {
        if (!Str_Compare(param_values[i], "+sv_logfile")) Cvar_Set("sv_logfile", param_values[i + 1]);
    }
    Log_Event("start %s pid %d", host_dedicated ? "dedicated server" : "client", static_cast<int>(getpid()));
    if (int i = COM_FindParam("-control")) {
        if (i + 1 >= param_count || !NET_ControlOpen(param_values[i + 1])) {
            Sys_FatalError("-control needs the path of a socket it can create");
        }
    }
}

void Host_Start(const HostStartup* parms, HostSide side) {
    host_startup = *parms;
    // Memory, the command buffer and the commands.
    Memory_Init(host_startup.membase, host_startup.memsize, COM_ZoneRequest());
    Cbuf_Create();
    Cmd_Startup();
    Cache_AddCommands();
    // View effects; parameters and the file system; the host's commands,
    // variables and server sizing; the 2D picture archive.
    V_Start();
    // The dedicated server's settings file is its own (a client's config.cfg
    // holds bindings and video settings a server does not know).
    FS_SetSettingsName(side == HostSide::dedicated ? "dedicated.cfg" : "config.cfg");
    COM_Startup(host_startup.basedir);
    Host_InitLocal();
    W_LoadWadFile("gfx.wad");
    // Keys, then the console text, then the menus.
    Key_Start();
    Con_Start();
    Host_StartUiServices();
    Menu_Init();
    // The game program VM, model registry, network and server; the list of
    // extra maps (`maps`, the menus); the build stamp.
    PR_Init();
    Mod_Startup();
    NET_Init();
    SV_Start();
    Host_ScanExtraMaps();
    Con_Print("Exe: 17:59:29 Jun 17 2002\n");
    Con_Print("Vrenk %s\n", Host_VersionText());
    // The client side: palette, colour map, video; 2D drawing, screen, renderer,
    // sound, CD audio, client and input.
    if (side != HostSide::dedicated) {
        host_palette = FS_LoadToHunk("gfx/palette.lmp");
        if (!host_palette || fs_filesize < 768) Sys_FatalError("Couldn't load gfx/palette.lmp");
        host_shade_map = FS_LoadToHunk("gfx/colormap.lmp");
        // Player colours copy all 64 rows of 256 shades.
        if (!host_shade_map || fs_filesize < 64 * 256) Sys_FatalError("Couldn't load gfx/colormap.lmp");
        // A headless client (-headless: tests, benchmarks, bots) has no window, GL or
        // sound; it keeps the video variables so scripts behave as on a windowed one.
        if (side == HostSide::headless) VID_RegisterCommands();
        else VID_Start(host_palette);
        // The texture manager, 2D drawing, the screen and the renderer; without a GL
        // context they only register their variables.
        GL_TextureStartup();
        Draw_Start();
        SCR_Start();
        scr_hooks.local_server = SV_IsActive;
        Ui_WireScreen();
        screen_hooks.begin_loading_plaque = SCR_ShowLoadingPlaque;
        screen_hooks.end_loading_plaque = SCR_HideLoadingPlaque;
        screen_hooks.confirm_quit = Menu_ConfirmQuit;
        R_Start();
        S_InitSystem(host_startup.memsize);
        CDAudio_Init();
        StatusBar_Init();
        CL_Start();
        IN_Start();
    }
    host.slowmo = Cvar_Lookup("slowmo");
    // Everything below this mark lives for the whole run; levels go above it.
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunkmark = Hunk_GetLowMark();
}

// ============================================================================
// Errors and the end of a game
// ============================================================================

namespace {

// What Host_Error stops: the local server, a dedicated program, the client's
// connection and its demo loop.
void AbandonFrame(const char* message) {
    Log_Event("error %s", message);
    Host_EndLoadingPlaque();
    if (SV_IsActive()) Host_ShutdownServer(false);
    if (host_dedicated) Sys_FatalError("Host_Error: %s\n", message);
    CL_Disconnect();
    cls.demonum = -1;
}

// What Host_LevelError stops: the level, the client's connection and its demo
// loop. A dedicated program stays up and waits for the next `map`.
void AbandonLevel(const char*) {
    Host_EndLoadingPlaque();
    if (SV_IsActive()) Host_ShutdownServer(false);
    if (host_dedicated) return;
    CL_Disconnect();
    cls.demonum = -1;
}

// What Host_EndGame stops; the demo loop goes on with its next demo.
void EndGame(const char* message) {
    if (SV_IsActive()) Host_ShutdownServer(false);
    if (host_dedicated) Sys_FatalError("Host_EndGame: %s\n", message);
    // The game is over either way: leaving now (rather than when the next demo
    // starts) never leaves the client connected to a server that said goodbye.
    CL_Disconnect();
    if (cls.demonum != -1) CL_PlayNextDemo();
}

}  // namespace

// ============================================================================
// Server stop, level memory, shutdown, configuration
// ============================================================================

void Host_ShutdownServer(bool crash) {
    if (!SV_IsActive()) return;
    SV_SetActive(false);
    if (cls.state == ca_connected) CL_Disconnect();
    SV_FlushBeforeShutdown();  // pending reliable messages, then svc_disconnect to all
    for (int i = 0; i < maxclients; ++i) {
        host_client = &svs_clients[i];
        if (host_client->active) SV_DisconnectClient(crash);
    }
    SV_ClearState();
}

void Host_FreeLevelMemory() {
    Con_DevPrint("Clearing memory\n");
    Mod_MarkAllForReload();
    if (host_hunkmark) Hunk_FreeToLowMark(host_hunkmark);
    cls.signon = 0;
    SV_ClearLevel();  // the player slots and their spawn parameters survive a level change
}

void Host_WriteConfig() {
    if (!host_initialized || host_dedicated) return;
    // A config.cfg that did not load whole still holds the player's settings:
    // it is kept aside, once, rather than replaced by what this run knew.
    if (Cmd_ExecFailed("config.cfg") && !host.config_kept_aside) {
        host.config_kept_aside = true;
        if (FS_RenameFile("config.cfg", "config.cfg.old")) {
            Con_Print("config.cfg did not load whole; the old file is kept as config.cfg.old\n");
        }
    }
    FILE* f = FS_BeginWrite("config.cfg");
    if (!f) {
        Con_Print("Couldn't write config.cfg.\n");
        return;
    }
    Key_SaveBindings(f);
    Cvar_WriteAll(f);
    if (!FS_EndWrite(f, "config.cfg")) Con_Print("Couldn't write config.cfg.\n");
}

void Host_StopAll() {
    if (host.shutdown_in_progress) {
        printf("recursive shutdown\n");
        return;
    }
    host.shutdown_in_progress = true;
    Log_Event("stop");
    Host_WriteConfig();
    CDAudio_Shutdown();
    NET_StopAll();
    if (!host_dedicated) {
        S_CloseSystem();
        IN_Stop();
        VID_Stop();
    }
    Con_Shutdown();
    R_StopParticles();
    Mod_Stop();
    FS_Stop();
}

void Host_Quit_f() {
    // From the game or a menu the player confirms first; the console quits at once.
    if (key_dest != key_console && !host_dedicated && !screen_hooks.confirm_quit()) return;
    Host_StopAndExit();
}

void Host_StopAndExit() {
    if (host_dedicated) Plat_NotifyServiceManager("STOPPING=1\nSTATUS=stopping");
    // The players of a dedicated server are told why they lose it before the
    // goodbye that ends their connection.
    if (host_dedicated && SV_IsActive()) SV_PrintToAll("Server is shutting down.\n");
    CL_Disconnect();
    Host_ShutdownServer(false);
    Sys_Exit();
}

namespace {

char host_remote_output[16384];  // what a remote line printed

// Runs one remote line as the server's own console would, each of its
// commands (split at ';' and line ends outside quotes) in turn, and returns
// what they printed.
int RunCaptured(const char* line) {
    Con_BeginCapture(host_remote_output, sizeof host_remote_output);
    char command[NET_REMOTE_LINE];
    const char* p = line;
    try {
        while (*p) {
            int n = 0;
            bool quoted = false;
            for (; *p && (quoted || (*p != ';' && *p != '\n')); ++p) {
                if (*p == '"') quoted = !quoted;
                if (n < NET_REMOTE_LINE - 1) command[n++] = *p;
            }
            command[n] = 0;
            if (*p) ++p;
            if (n > 0) Cmd_ExecuteLine(command, CMD_ORIGIN_COMMAND);
        }
    } catch (const HostAbort&) {
        Con_EndCapture();
        throw;
    }
    return Con_EndCapture();
}

}  // namespace

void Host_RunRemoteCommands() {
    NET_AdminFrame();
    NetRemoteCommand command;
    for (int n = 0; n < 8 && NET_TakeRemoteCommand(&command); ++n) {
        int length = 0;
        try {
            length = RunCaptured(command.line);
        } catch (const HostAbort&) {
            // The line's error abandons this frame; its sender still hears what it printed.
            NET_AnswerRemoteCommand(command, host_remote_output, Str_Length(host_remote_output));
            throw;
        }
        NET_AnswerRemoteCommand(command, host_remote_output, length);
    }
}

void Host_TellServiceManager(bool level_started) {
    static bool ready;
    static int told_players = -1;
    static char told_map[64];
    if (!host_dedicated) return;
    if (!ready && !level_started) return;
    const char* map = SV_IsActive() ? sv.name : "";
    if (ready && !level_started && net_open_connections == told_players && !std::strcmp(told_map, map)) return;
    told_players = net_open_connections;
    Str_CopyBounded(told_map, map, sizeof told_map);
    char state[160];
    snprintf(state, sizeof state, "%sSTATUS=%s: %d of %d players", ready ? "" : "READY=1\n", map[0] ? map : "no level",
             net_open_connections, maxclients);
    ready = true;
    Plat_NotifyServiceManager(state);
}

void Host_TakeSignals() {
    Host_TellServiceManager(false);
    switch (Plat_TakeSignal()) {
        case PLAT_SIGNAL_STOP:
            Con_Print("Stopping on a signal.\n");
            Host_StopAndExit();
        case PLAT_SIGNAL_RELOAD: {
            // The scripts the command line ran with +exec are the server's own
            // start-up settings: they are read again.
            int found = 0;
            for (int i = 1; i + 1 < param_count; ++i) {
                if (Str_Compare(param_values[i], "+exec") != 0) continue;
                Con_Print("SIGHUP: reading %s again\n", param_values[i + 1]);
                Cbuf_AddText("exec \"");
                Cbuf_AddText(param_values[i + 1]);
                Cbuf_AddText("\"\n");
                ++found;
            }
            if (!found) Con_Print("SIGHUP: the command line names no +exec script to read again\n");
            break;
        }
        case PLAT_SIGNAL_NONE: break;
    }
}

// ============================================================================
// The frame
// ============================================================================

namespace {

constexpr double MIN_FRAME_STEP = 0.001;  // seconds: the shortest frame the simulation takes

// Decides whether a frame runs and sets host_step. False: not yet.
bool FilterTime(float elapsed) {
    host_realtime += elapsed;
    // 0 is no cap; anything else below 1 is taken back to the default.
    if (max_fps.value != 0 && !(max_fps.value >= 1)) Cvar_Set("max_fps", "80");
    // Without a cap frames still lie a millisecond apart, the shortest step the
    // simulation takes, so that game time never runs ahead of the clock.
    const double period = max_fps.value > 0 ? 1.0 / max_fps.value : MIN_FRAME_STEP;
    // A time demo runs as fast as it can.
    if (!cls.timedemo && host_realtime - host_prevrealtime < period) return false;
    double scale = host.slowmo ? host.slowmo->value : 1.0;
    host_step = (host_realtime - host_prevrealtime) * scale;
    host_prevrealtime = host_realtime;
    if (host_framerate.value > 0) {
        host_step = host_framerate.value;
    } else {
        if (host_step > 0.1) host_step = 0.1;
        if (host_step < MIN_FRAME_STEP) host_step = MIN_FRAME_STEP;
    }
    return true;
}

void InnerFrame(float elapsed) {
    try {
        (void)COM_Random();  // keeps the generator moving between frames
        if (!FilterTime(elapsed)) return;
        const bool speeds_at_start = host_speeds.value != 0;
        const double frame_start = speeds_at_start ? Sys_Seconds() : 0;

        // 4-5. Window and key events, then joystick buttons and hat as key events.
        Sys_PumpEvents();
        if (!host_dedicated) IN_PollJoystickButtons();
        Cbuf_Run();
        Host_RunRemoteCommands();
        NET_RunPolls();
        // With the server in this process, the client's move reaches it before it reads its clients.
        if (SV_IsActive()) CL_WriteToServer();

        // Lines typed into the dedicated console run at the next frame's buffer step.
        // Each enters with a line end, so two lines read in one frame stay two commands.
        if (host_dedicated) {
            while (const char* line = Sys_ReadConsoleLine()) {
                Cbuf_AddText(line);
                Cbuf_AddText("\n");
            }
        }

        // The server frame runs here while a level is active.
        SV_RunFrame();
        Host_UpdateLocalNoclip();
        if (!SV_IsActive()) CL_WriteToServer();
        host_clock += host_step;
        if (cls.state == ca_connected) CL_ReadFromServer();

        double time_a = host_speeds.value != 0 ? Sys_Seconds() : 0;
        // The screen: the level from the player's eyes, or a cleared frame.
        if (!host_dedicated) SCR_Refresh();
        double time_b = host_speeds.value != 0 ? Sys_Seconds() : 0;
        // Sound hears the view once signed on, else the origin; then the music.
        if (!host_dedicated) {
            CL_UpdateSound();
            CDAudio_Frame();
        }
        if (cls.signon == 4) CL_FadeLights();
        if (host_speeds.value != 0) {
            // The server part runs from the end of the previous frame's report; with no
            // report in the previous frame (the first one, or host_speeds turned on
            // again) from this frame's start, so a line never holds the time before.
            // (Turned on during this frame, the frame's start is unknown: the server part is 0.)
            const bool continuing = host.speeds_reported && host.speeds_frame + 1 == host_frames;
            const double since = continuing ? host.speeds_last : speeds_at_start ? frame_start : time_a;
            int server = static_cast<int>((time_a - since) * 1000);
            int gfx = static_cast<int>((time_b - time_a) * 1000);
            host.speeds_last = Sys_Seconds();
            int snd = static_cast<int>((host.speeds_last - time_b) * 1000);
            host.speeds_frame = host_frames;
            host.speeds_reported = true;
            Con_Print("%3i tot %3i server %3i gfx %3i snd\n", server + gfx + snd, server, gfx, snd);
        }
        ++host_frames;
    } catch (const HostAbort&) {
        // The frame is abandoned; the next one runs normally.
    }
}

}  // namespace

void Host_RunFrame(float elapsed) {
    if (serverprofile.value == 0) {
        // A dedicated server keeps its frame times for the metrics page.
        if (!host_dedicated) {
            InnerFrame(elapsed);
            return;
        }
        int ran = host_frames;
        uint64_t start = Plat_CounterNow();
        InnerFrame(elapsed);
        if (host_frames != ran) {
            Host_NoteFrameTime(static_cast<double>(Plat_CounterNow() - start) / static_cast<double>(Plat_CounterFrequency()));
        }
        return;
    }
    double start = Sys_Seconds();
    InnerFrame(elapsed);
    host.profile_total += Sys_Seconds() - start;
    if (++host.profile_count < 1000) return;
    int active = 0;
    for (int i = 0; i < maxclients; ++i) {
        if (svs_clients[i].active) ++active;
    }
    Con_Print("serverprofile: %2i clients %2i msec\n", active,
              static_cast<int>(host.profile_total * 1000 / host.profile_count));
    host.profile_total = 0;
    host.profile_count = 0;
}
