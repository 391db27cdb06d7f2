// Texture uploads in a real GL context (Xvfb with Mesa): the pixels and sizes GL
// holds after GL_LoadTexture (power-of-two resampling, the mipmap chain, 8-bit
// conversion and its alpha rule), the cache, and the filter-mode commands.
#include "console/console.h"
#include "host/host.h"
#include "platform/platform.h"
#include "render/render.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <vector>

namespace {

using GetTexLevelParameterivFn = void (*)(GLenum, GLint, GLenum, GLint*);
using GetTexParameterivFn = void (*)(GLenum, GLenum, GLint*);
using GetTexImageFn = void (*)(GLenum, GLint, GLenum, GLenum, void*);
using PixelStoreiFn = void (*)(GLenum, GLint);

// Each test gets a fresh engine on an empty base directory, a real SDL window and the texture code
// started on top of it. The helpers then ask GL itself what it holds, through query functions that
// SetUp looks up from the platform backend, so a test compares the driver's state and not the
// engine's own records.
class TexmanWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp, so the test body does not run, but TearDown still does. That
        // is why TearDown looks at `opened_` first.
        if (!getenv("DISPLAY") || !getenv("DISPLAY")[0]) GTEST_SKIP() << "no display (run under xvfb-run)";
        base_ = TestEngine_TempDir();
        TestEngineOptions options;
        options.args = {"-basedir", base_, "-window", "-width", "640"};
        TestEngine_Start(options);
        developer.value = 0;
        COM_Startup(base_.c_str());
        // Neighbouring colours get distinct bytes: entry 1 takes bytes 3 to 5, which are 21, 28
        // and 35.
        for (int i = 0; i < 768; ++i) palette_[i] = static_cast<uint8_t>((i * 7) & 0xFF);
        Plat_SetBackend(&plat_sdl);
        VID_Start(palette_);
        GL_TextureStartup();
        // Set before the lookups below, so that a failed ASSERT there still has TearDown close the
        // window.
        opened_ = true;
        const PlatformBackend* b = Plat_Backend();
        level_param_ = reinterpret_cast<GetTexLevelParameterivFn>(b->gl_proc("glGetTexLevelParameteriv"));
        param_ = reinterpret_cast<GetTexParameterivFn>(b->gl_proc("glGetTexParameteriv"));
        get_image_ = reinterpret_cast<GetTexImageFn>(b->gl_proc("glGetTexImage"));
        auto pixel_store = reinterpret_cast<PixelStoreiFn>(b->gl_proc("glPixelStorei"));
        ASSERT_TRUE(level_param_ && param_ && get_image_ && pixel_store);
        pixel_store(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override {
        if (!opened_) return;
        // Undoes SetUp in reverse: the video stops while the SDL backend is still set, and the
        // engine goes last.
        VID_Stop();
        Plat_SetBackend(nullptr);
        plat_window = {true, false, false, false};
        TestEngine_Stop();
    }

    // Leaves `texnum` bound. GL does not write the result of a query it rejects, so -1 comes back
    // then and matches no expected size.
    int Level(int texnum, int level, GLenum what) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
        GLint v = -1;
        level_param_(GL_TEXTURE_2D, level, what, &v);
        return v;
    }
    int Param(int texnum, GLenum what) {
        gl_bind_texture(GL_TEXTURE_2D, static_cast<unsigned>(texnum));
        GLint v = -1;
        param_(GL_TEXTURE_2D, what, &v);
        return v;
    }
    // The Level calls that size the buffer also bind the texture that the image read then uses. A
    // texture stored without alpha reads back with alpha 255.
    std::vector<uint8_t> Pixels(int texnum, int level) {
        std::vector<uint8_t> out(static_cast<size_t>(Level(texnum, level, GL_TEXTURE_WIDTH)) *
                                 Level(texnum, level, GL_TEXTURE_HEIGHT) * 4);
        get_image_(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    std::string base_;
    uint8_t palette_[768];
    bool opened_ = false;
    GetTexLevelParameterivFn level_param_ = nullptr;
    GetTexParameterivFn param_ = nullptr;
    GetTexImageFn get_image_ = nullptr;
};

TEST_F(TexmanWindowTest, RgbaUploadsKeepPixelsAndScaleToPowersOfTwo) {
    // 64 x 64 goes up unchanged, pixel for pixel.
    std::vector<uint8_t> img(64 * 64 * 4);
    // A row is 64 * 4 = 256 bytes, and i * 31 alone would repeat on each row. Adding i / 256 makes
    // the 64 rows differ, so swapped or shifted rows fail the comparison.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 31 + i / 256);
    // Alpha is not stored for this upload and reads back as 255, so the source must hold 255 there
    // for the whole buffers to match.
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    const int tex = GL_LoadTexture("gui_exact", 64, 64, img.data(), true, false, 4);
    EXPECT_EQ(Level(tex, 0, GL_TEXTURE_WIDTH), 64);
    EXPECT_EQ(Pixels(tex, 0), img);
    EXPECT_EQ(Level(tex, 0, GL_TEXTURE_ALPHA_SIZE), 0);  // 3 components without alpha

    // Cached: the same pixels give the same number and nothing new.
    const int count = GL_TextureCount();
    EXPECT_EQ(GL_LoadTexture("gui_exact", 64, 64, img.data(), true, false, 4), tex);
    EXPECT_EQ(GL_TextureCount(), count);

    // Sizes round up to a power of two, 300 x 20 to 512 x 32, and even 1 x 1 becomes 2 x 2. A
    // limit of 0 does not cap them, while 256 brings 512 down to 256.
    struct Case {
        int w, h, sw, sh;
        float max_size;
    } cases[] = {{1, 1, 2, 2, 0}, {300, 20, 512, 32, 0}, {512, 512, 256, 256, 256}};
    int n = 0;
    for (const Case& c : cases) {
        Cvar_SetNumber("gl_max_size", c.max_size);
        std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h * 4, 200);
        for (bool mip : {false, true}) {
            // A new name per upload keeps the cache from answering the mipmapped case with the
            // plain one.
            const int t = GL_LoadTexture(Str_Format("gui_scaled_%i", n++), c.w, c.h, src.data(), mip, true, 4);
            EXPECT_EQ(Level(t, 0, GL_TEXTURE_WIDTH), c.sw) << c.w << "x" << c.h;
            EXPECT_EQ(Level(t, 0, GL_TEXTURE_HEIGHT), c.sh) << c.w << "x" << c.h;
            EXPECT_GT(Level(t, 0, GL_TEXTURE_ALPHA_SIZE), 0);
            // A flat colour stays flat through the resampler.
            for (uint8_t v : Pixels(t, 0)) ASSERT_EQ(v, 200);
        }
    }
    Cvar_SetNumber("gl_max_size", 0);

    // The mipmap chain of 256 x 64 ends at 1 x 1; each level is the 2 x 2 average.
    std::vector<uint8_t> stripes(256 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 4; ++c) stripes[static_cast<size_t>((y * 256 + x) * 4 + c)] = (x & 1) ? 100 : 51;
    const int mip = GL_LoadTexture("gui_mips", 256, 64, stripes.data(), true, true, 4);
    // Height reaches 1 at level 6 and stays there while width goes on halving, so 256 = 2^8 gives
    // nine levels.
    const int sizes[9][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (int level = 0; level < 9; ++level) {
        EXPECT_EQ(Level(mip, level, GL_TEXTURE_WIDTH), sizes[level][0]) << level;
        EXPECT_EQ(Level(mip, level, GL_TEXTURE_HEIGHT), sizes[level][1]) << level;
    }
    // Each 2 x 2 block holds two columns, one of 51 and one of 100: 302 >> 2 is 75, with the half
    // dropped.
    EXPECT_EQ(Pixels(mip, 1)[0], (51 + 100 + 51 + 100) >> 2);
    EXPECT_EQ(Level(mip, 9, GL_TEXTURE_WIDTH), 0);  // nothing past 1 x 1
}

TEST_F(TexmanWindowTest, IndexedUploadsUseThePaletteAndAlphaOnlyWithIndex255) {
    uint8_t idx[4 * 4];
    // The highest index is 15 * 13 = 195, so 255 cannot occur by accident.
    for (int i = 0; i < 16; ++i) idx[i] = static_cast<uint8_t>(i * 13);
    const int solid = GL_LoadTexture("gui_indexed", 4, 4, idx, false, true, 1);
    EXPECT_EQ(Level(solid, 0, GL_TEXTURE_ALPHA_SIZE), 0);  // alpha asked for, but no index 255
    std::vector<uint8_t> got = Pixels(solid, 0);
    for (int i = 0; i < 16; ++i) {
        // The table keeps red in the lowest byte, hence the shift by 8 * c. At 4 x 4 nothing is
        // resampled, so texel i still belongs to index i.
        const uint32_t rgba = d_8to24table[idx[i]];
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got[static_cast<size_t>(i * 4 + c)], (rgba >> (8 * c)) & 0xFF) << i;
    }
    idx[5] = 255;
    const int holed = GL_LoadTexture("gui_indexed_255", 4, 4, idx, false, true, 1);
    EXPECT_GT(Level(holed, 0, GL_TEXTURE_ALPHA_SIZE), 0);
    got = Pixels(holed, 0);
    // The texel with index 255 loses its colour as well as its alpha, while texel 0 below stays
    // opaque.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got[static_cast<size_t>(5 * 4 + c)], 0);
    EXPECT_EQ(got[3], 255);
}

TEST_F(TexmanWindowTest, FilterModesReachMipmappedTexturesOnly) {
    uint8_t px[4 * 4 * 4] = {};
    const int mipped = GL_LoadTexture("gui_filter_mip", 4, 4, px, true, false, 4);
    const int flat = GL_LoadTexture("gui_filter_flat", 4, 4, px, false, false, 4);
    EXPECT_EQ(Param(mipped, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(Param(flat, GL_TEXTURE_MIN_FILTER), GL_LINEAR);  // single level: the magnification filter twice
    // The command must reach textures that are already loaded. The lower-case name here and the
    // upper-case one at the end show that case does not matter.
    TestEngine_Run("gl_texturemode gl_nearest_mipmap_nearest\n");
    EXPECT_EQ(Param(mipped, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_NEAREST);
    EXPECT_EQ(Param(mipped, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(Param(flat, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // resetTextures applies the current filters again after something else changed them.
    texture_filter_min = GL_LINEAR_MIPMAP_NEAREST;
    // Writing the variable alone does not touch GL, and its value differs from the mode set above,
    // so the expectation holds only if the command sends it.
    TestEngine_Run("resetTextures\n");
    EXPECT_EQ(Param(mipped, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    // The filter is global state, so the mode that the first expectation relies on is put back.
    TestEngine_Run("gl_texturemode GL_LINEAR_MIPMAP_LINEAR\n");
}

}  // namespace
