// The program entry and the frame loop with its waiting policy: the command
// line into the parameter table, the memory block, the window backend, the host's
// start-up, then frames forever.
#include "host/host.h"

#include "client/client.h"
#include "console/console.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char sys_cmdline_storage[4096];
const char* sys_argv[MAX_PARAMS];

}  // namespace

namespace {

// One program per game folder and mode: a second client started in the same
// folder would write the first one's files; dedicated servers on other ports
// are separate programs.
bool ClaimInstance() {
    char key[1024];
    char cwd[900] = "";
    Plat_CurrentDirectory(cwd, sizeof cwd);
    const char* port = "";
    if (int i = COM_FindParam("-port"); i && i + 1 < param_count) port = param_values[i + 1];
    else if (int j = COM_FindParam("-udpport"); j && j + 1 < param_count) port = param_values[j + 1];
    snprintf(key, sizeof key, "%s|%s%s", cwd, COM_FindParam("-dedicated") ? "dedicated:" : "client", port);
    return Plat_ClaimInstance(key);
}

}  // namespace

void Sys_Main(int argc, char** argv) {
    if (Host_AnswerInfoWords(argc, argv, stdout)) std::exit(0);
    // Linux hands over words, each kept whole (`+hostname "Eco Test Server"` is
    // two words); stuffcmds quotes the ones that hold spaces.
    int count = Sys_CopyArguments(argc, argv, sys_cmdline_storage, sizeof sys_cmdline_storage, sys_argv, MAX_PARAMS);
    COM_InitParams(count, sys_argv);
    if (!ClaimInstance()) {
        const char* text = "Vrenk is already running in this folder\n";
        Plat_ConsoleWrite(text, strlen(text));
        exit(0);
    }

    uint64_t available = 0, total = 0;
    Plat_MemoryStatus(&available, &total);

    sys_dedicated = COM_FindParam("-dedicated") != 0;
    if (!sys_dedicated && !COM_FindParam("-headless")) Plat_SplashShow();

    int heapsize_kb = 0;
    if (int i = COM_FindParam("-heapsize"); i && i + 1 < param_count) heapsize_kb = Str_ToInt(param_values[i + 1]);
    int memsize = Sys_ChooseMemorySize(available, total, heapsize_kb);
    sys_memory_block = Plat_AllocateBlock(static_cast<size_t>(memsize));
    if (!sys_memory_block) Sys_FatalError("Not enough memory free; check disk space\n");

    bool host_link = false;
    const char* host_link_failure = nullptr;
    if (sys_dedicated) {
        Plat_ConsoleStart();
        Plat_CatchSignals();
        // The host link: the three handle numbers, each non-zero, else no link.
        const char* handles[3] = {"", "", ""};
        const char* names[3] = {"-HFILE", "-HPARENT", "-HCHILD"};
        host_link = true;
        for (int h = 0; h < 3; ++h) {
            if (int i = COM_FindParam(names[h]); i && i + 1 < param_count) handles[h] = param_values[i + 1];
            if (Str_ToInt(handles[h]) == 0) host_link = false;
        }
        if (host_link && Plat_HostLinkStart(handles[0], handles[1], handles[2], &host_link_failure)) host_link_failure = nullptr;
    } else if (!COM_FindParam("-headless")) {
        // The window backend; its video starts with the rest of the client side.
        // A dedicated server and a headless client keep the headless one and never
        // touch a display.
        Plat_SetBackend(Plat_WindowBackend());
    }

    double start_time = 0;
    if (int i = COM_FindParam("-starttime"); i && i + 1 < param_count) start_time = Str_ToNumber(param_values[i + 1]);
    Sys_ClockStart(nullptr, start_time);
    if (const char* refused = nullptr; !Plat_CheckSystem(&refused)) Sys_FatalError("%s", refused);

    Sys_ConsoleWrite("Host_Init\n");
    HostStartup parms{};
    // No base directory given: the file system starts from the current
    // directory and, when it holds no game, looks beside the program and where
    // an install puts the game.
    parms.basedir = nullptr;
    parms.cachedir = "";
    parms.argc = param_count;
    parms.argv = param_values;
    parms.membase = sys_memory_block;
    parms.memsize = memsize;
    Host_Init(&parms);
    Plat_SplashHide();
    if (host_link && host_link_failure) {
        if (PLAT_WINDOWS) Con_Print("%s", host_link_failure);
        else Con_DevPrint("%s", host_link_failure);
    }

    bool headless = !sys_dedicated && COM_FindParam("-headless");
    double oldtime = Sys_Seconds();
    for (;;) {
        double newtime;
        if (sys_dedicated) {
            Host_TakeSignals();
            newtime = Sys_Seconds();
            while (newtime - oldtime < sys_ticrate.value) {
                Plat_SleepMs(1);
                newtime = Sys_Seconds();
            }
        } else if (headless) {
            // No window to wait on: a short sleep keeps a waiting frame from spinning,
            // except in a time demo, which runs frames as fast as it can.
            if (!cls.timedemo) Plat_SleepMs(1);
            newtime = Sys_Seconds();
        } else {
            // The window state is kept by the backend's event pump (plat_window).
            if ((plat_window.paused && !plat_window.active) || plat_window.minimized) {
                Plat_Backend()->wait_events(50);
                plat_window.skip_update = true;
            } else if (!plat_window.active) {
                Plat_Backend()->wait_events(20);
            }
            newtime = Sys_Seconds();
        }
        Host_RunFrame(static_cast<float>(newtime - oldtime));
        oldtime = newtime;
    }
}
