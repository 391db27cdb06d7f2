// Fuzz target: any text as "scripts/textures.txt" through the texture-script reader,
// then a lookup of every script read (its stage chain and image names), each
// script's animation frame and 2D coordinates. Nothing may crash, hang or read out of
// bounds.
#include "common/common.h"
#include "console/console.h"
#include "render/render.h"
#include "fuzz/fuzz_engine.h"
#include "support/engine_fixture.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = Fuzz_MakeBase("rscript");
    Fuzz_StartCore(base, 4 << 20, false);
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        int count = R_ParseTextureScripts(text.c_str());
        if (count < 0 || count >= MAX_TEXTURE_SCRIPTS) abort();
        for (int i = 1; i <= count; i++) {
            TextureScriptInfo info = R_TextureScriptInfo(i);
            int found = R_FindTextureScript(info.name);
            if (info.name[0] && found == 0) abort();
            // Every stage chain ends.
            int depth = 0;
            for (int s = found; s; s = R_TextureScriptInfo(s).nextstage)
                if (++depth > MAX_TEXTURE_SCRIPTS) abort();
            host_clock = 1 + i * 0.37;
            R_ScriptAnimFrame(i);
            (void)R_ScriptCoordS(0.5f, i);
            (void)R_ScriptCoordT(0.5f, i);
        }
    } catch (const FatalError&) {
        abort();  // the reader has no fatal errors
    }
    TestEngine_Stop();
    return 0;
}
