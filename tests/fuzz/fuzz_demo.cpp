// Fuzz target for the demo reader: the input is a whole .dem file, played with
// `playdemo` from the game directory and read block by block through
// CL_GetMessage into CL_ParseServerMessage, as the client's frame reads it (the
// last byte chooses real-speed or time-demo pacing). A malformed file may end the
// playback (a host error or the end of the file), never the program, and no block
// handed on is longer than the message buffer.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

uint8_t colormap[64 * 256];
std::vector<uint8_t> received(NET_MAXMESSAGE);
std::string demo_path;
int level_mark;

bool StartOnce() {
    TestEngineOptions options;
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    std::string base = TestEngine_TempDir();
    COM_Startup(base.c_str());
    std::filesystem::create_directories(fs_gamedir);
    demo_path = std::string(fs_gamedir) + "/fuzz.dem";
    Mod_Startup();
    CL_AddDemoCommands();
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunkmark = level_mark = Hunk_GetLowMark();
    for (int i = 0; i < 64 * 256; ++i) colormap[i] = static_cast<uint8_t>(i);
    cl_global_colormap = colormap;
    return true;
}

void ResetClient() {
    Hunk_FreeToLowMark(level_mark);
    cl = {};
    cls = {};
    cls.state = ca_disconnected;
    cls.demonum = -1;
    cls.forcetrack = -1;
    cls.message = {1, 0, cls.message_data, CL_MESSAGE_SIZE, 0};
    net_received = {0, 0, received.data(), NET_MAXMESSAGE, 0};
    if (Mod_NumKnown() > 400) Mod_Startup();  // names pile up across inputs
    TestEngine_ClearOutput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartOnce();
    (void)started;
    if (size > 4 * NET_MAXMESSAGE) return 0;
    ResetClient();
    FILE* f = fopen(demo_path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    bool timed = size && (data[size - 1] & 1);
    try {
        Cmd_ExecuteLine(timed ? "timedemo fuzz" : "playdemo fuzz", CMD_ORIGIN_COMMAND);
        for (int frame = 0; frame < 2048 && cls.demoplayback; ++frame) {
            ++host_frames;
            host_realtime += 0.05;
            cl.time += 0.05;
            for (int reads = 0; reads < 64 && cls.demoplayback; ++reads) {
                int r = CL_GetMessage();
                if (r == 0) break;
                if (r != 1) __builtin_trap();  // a demo only ever gives whole blocks
                if (net_received.length < 0 || net_received.length > net_received.capacity) __builtin_trap();
                CL_ParseServerMessage();
            }
        }
    } catch (const HostAbort&) {
        // Refused: the host error disconnected the client and ended the playback.
    } catch (const FatalError&) {
        __builtin_trap();  // a demo file must never end the program
    }
    if (cls.demoplayback && cls.demofile == nullptr) __builtin_trap();
    CL_EndPlayback();
    if (cls.demofile) __builtin_trap();
    return 0;
}
