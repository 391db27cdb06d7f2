// Fuzz target for the client's server-message handling: the input is one message
// block (after two bytes that choose the scoreboard size, the signon stage and
// the protocol: 16 when the second byte's bit 7 is set)
// that goes through CL_ParseServerMessage as a demo being played would deliver it.
// A malformed block may end in a host error, never in a fatal error or a bad access.
#include "client/client.h"
#include "console/console.h"
#include "host/host.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <cstring>
#include <vector>

namespace {

uint8_t colormap[64 * 256];
int level_mark;

bool StartOnce() {
    TestEngineOptions options;
    options.memory_size = 32 << 20;
    TestEngine_Start(options);
    Sys_ClockStart(nullptr, 0);
    COM_Startup(TestEngine_TempDir().c_str());  // an empty game directory: no model is found
    Mod_Startup();
    R_StartParticles();  // temporary entities and particle bursts spawn real particles
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunkmark = level_mark = Hunk_GetLowMark();
    for (int i = 0; i < 64 * 256; ++i) colormap[i] = static_cast<uint8_t>(i);
    cl_global_colormap = colormap;
    return true;
}

// Clears what the last input may have touched.
void ResetClient(int maxclients, int signon, bool extended) {
    Hunk_FreeToLowMark(level_mark);
    std::memset(cl_entities, 0, sizeof(RenderEntity) * static_cast<size_t>(cl.num_entities));
    std::memset(cl_static_entities, 0, sizeof(RenderEntity) * static_cast<size_t>(cl.num_statics));
    std::memset(cl_lightstyle, 0, sizeof cl_lightstyle);
    std::memset(cl_overlays, 0, sizeof cl_overlays);
    R_ResetParticles();
    CL_ClearTempEntities();
    cl = {};
    cls = {};
    cls.state = ca_connected;
    cls.demoplayback = true;
    cls.forcetrack = -1;
    cls.signon = signon;
    cl.extended = extended;
    cls.message = {0, 0, cls.message_data, CL_MESSAGE_SIZE, 0};
    if (maxclients) {
        cl.maxclients = maxclients;
        cl.scores = static_cast<ScoreboardEntry*>(
            Hunk_AllocName(maxclients * static_cast<int>(sizeof(ScoreboardEntry)), "scores"));
    }
    if (Mod_NumKnown() > 400) Mod_Startup();  // names pile up across inputs, not within one level
    TestEngine_ClearOutput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = StartOnce();
    (void)started;
    if (size < 2 || size > MAX_MSGLEN + 2) return 0;
    ResetClient(data[0] % 17, (data[1] & 0x7F) % 5, (data[1] & 0x80) != 0);

    std::vector<uint8_t> block(data + 2, data + size);
    net_received = {0, 0, block.data(), static_cast<int>(block.size()), static_cast<int>(block.size())};
    try {
        CL_ParseServerMessage();
    } catch (const HostAbort&) {
        // Refused: the client disconnected, the program goes on.
    } catch (const FatalError&) {
        __builtin_trap();  // server input must never end the program
    }
    if (read_pos > net_received.length) __builtin_trap();
    if (cl.num_entities > CL_MAX_EDICTS || cl.num_statics > CL_MAX_STATIC_ENTITIES) __builtin_trap();
    net_received = SizeBuffer{};
    return 0;
}
