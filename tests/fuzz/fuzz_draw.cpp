// Fuzz target: any bytes as the crosshair script, as an 8-bit picture file through
// the picture cache, and as text with the colour markup (a string, a console row and
// a centre print). Nothing may crash, hang or read out of bounds; a bad picture
// draws nothing.
#include "common/common.h"
#include "console/console.h"
#include "platform/platform.h"
#include "render/render.h"
#include "fuzz/fuzz_engine.h"
#include "support/engine_fixture.h"
#include "support/wad_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string PictureFile(int width, int height) {
    std::string b(8, '\0');
    std::memcpy(&b[0], &width, 4);
    std::memcpy(&b[4], &height, 4);
    return b + std::string(static_cast<size_t>(width * height), '\x07');
}

// The pictures the layer starts with: the font and the screen's small pictures.
std::string Wad() {
    const std::vector<WadLump> lumps = {{"conchars", 'D', std::string(128 * 128, '\x0f')},
                                         {"disc", 'B', PictureFile(8, 8)},
                                         {"backtile", 'B', PictureFile(8, 8)},
                                         {"ram", 'B', PictureFile(8, 8)},
                                         {"net", 'B', PictureFile(8, 8)},
                                         {"turtle", 'B', PictureFile(8, 8)}};
    return WadFile(lumps);
}

const std::string& GameBase() {
    static std::string base;
    if (base.empty()) {
        base = Fuzz_MakeBase("draw");
        std::filesystem::create_directories(base + "/zk1/gfx");
        std::filesystem::create_directories(base + "/zk1/scripts");
        std::ofstream(base + "/zk1/gfx.wad", std::ios::binary) << Wad();
        std::ofstream(base + "/zk1/gfx/conback.lmp", std::ios::binary) << PictureFile(8, 8);
    }
    return base;
}

void Count(int, const DrawVertex*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& base = GameBase();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(base + "/zk1/scripts/crosshair.txt", std::ios::binary) << bytes;
    std::ofstream(base + "/zk1/gfx/fuzz.lmp", std::ios::binary) << bytes;
    Fuzz_StartCore(base, 8 << 20, true);
    try {
        W_LoadWadFile("gfx.wad");
        vid.width = 320;
        vid.height = 200;
        Draw_SetBatchHook(Count);
        GL_TextureStartup();
        Draw_Start();
        SCR_Start();
        Con_FitWidth(vid.width);
        const Picture* p = Draw_CachePic("gfx/fuzz.lmp");
        if (p->texnum && (p->width < 1 || p->height < 1 ||
                          static_cast<int64_t>(p->width) * p->height + 8 > static_cast<int64_t>(size)))
            abort();  // a picture the data cannot hold was taken
        Draw_Picture(0, 0, p);
        for (int slot = -1; slot <= CROSSHAIR_SLOTS; ++slot) Draw_CrosshairMark(slot);
        Draw_Text(0, 0, bytes.c_str(), static_cast<int>(size & 63));
        Draw_Text(0, 8, bytes.c_str());
        Draw_ConsoleText(0, 16, bytes.c_str(), static_cast<int>(bytes.size() < 78 ? bytes.size() : 78));
        Con_Print("%s\n", bytes.c_str());
        Con_DrawPanel(vid.height, true);
        SCR_SetCenterText(bytes.c_str());
        SCR_DrawCenterPrint();
        Draw_Flush();
    } catch (const FatalError&) {
        abort();  // bad pictures and scripts are not fatal
    }
    Draw_SetBatchHook(nullptr);
    TestEngine_Stop();
    return 0;
}
