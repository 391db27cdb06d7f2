// Texture manager tests without GL: the TGA and PCX readers (our own writer and, when
// installed, ImageMagick's files; damaged files refused cleanly), the replacement
// image search order, the scaled sizes, resampler and mip reduction, the record
// cache (records only, as on a dedicated server) and the filter-mode command.
#include "render/render.h"

#include "console/console.h"
#include "render/model_files.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An image as the decoders return it: four bytes per pixel, rows without padding.
struct Rgba {
    int w, h;
    Bytes px;  // top row first
    // No bounds check. In an image 5 wide, the pixel at x = 2, y = 1 starts at byte (5 + 2) x 4 =
    // 28.
    uint8_t* at(int x, int y) { return &px[static_cast<size_t>((y * w + x) * 4)]; }
};

// A small image whose every pixel differs, with alpha varying.
Rgba Pattern(int w, int h) {
    // For the 5 x 3 image used here no channel wraps: red reaches 165, green 127 and blue 102,
    // while alpha falls from 255 to 213. A swapped channel or a flipped row therefore shows up at
    // once.
    Rgba im{w, h, Bytes(static_cast<size_t>(w * h * 4))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = im.at(x, y);
            p[0] = static_cast<uint8_t>(x * 40 + 5);
            p[1] = static_cast<uint8_t>(y * 60 + 7);
            p[2] = static_cast<uint8_t>((x + y) * 17);
            p[3] = static_cast<uint8_t>(255 - x * 10 - y);
        }
    return im;
}

// Low byte first, as TGA stores its numbers: 300 becomes 0x2C, 0x01. The value must lie between 0
// and 65535.
void Put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Builds the 18-byte TGA header followed by the id field. Callers pass odd types, depths and sizes
// to make files that must be refused, so nothing is checked here.
Bytes TgaHeader(int type, int w, int h, int bits, int attributes = 0, int id_length = 0, int colormap = 0) {
    Bytes b = {static_cast<uint8_t>(id_length), static_cast<uint8_t>(colormap), static_cast<uint8_t>(type)};
    // Five bytes describe the colour map and stay zero, even when the colour map flag is set.
    for (int i = 0; i < 5; ++i) b.push_back(0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(static_cast<uint8_t>(bits));
    b.push_back(static_cast<uint8_t>(attributes));
    // The reader has to skip these bytes. Read as pixels, they would shift the whole image.
    for (int i = 0; i < id_length; ++i) b.push_back(0xEE);
    return b;
}

// Takes a pixel in RGBA order and writes it as TGA stores it: blue, green, red, then alpha at 32
// bits only.
void PutPixel(Bytes& b, const uint8_t* p, int bits) {
    b.push_back(p[2]);
    b.push_back(p[1]);
    b.push_back(p[0]);
    if (bits == 32) b.push_back(p[3]);
}

// Type 2, bottom row first unless `top_first`.
Bytes Tga2(Rgba im, int bits, bool top_first) {
    // Attribute bit 0x20 marks the top row as first. The id field of 3 bytes makes each such file
    // test the skipping as well.
    Bytes b = TgaHeader(2, im.w, im.h, bits, top_first ? 0x20 : 0, 3);
    for (int r = 0; r < im.h; ++r) {
        // With three rows stored bottom first, r = 0 writes row 2 and r = 2 writes row 0.
        const int y = top_first ? r : im.h - 1 - r;
        for (int x = 0; x < im.w; ++x) PutPixel(b, im.at(x, y), bits);
    }
    return b;
}

using Decoder = uint8_t* (*)(const uint8_t*, int, const char*, int*, int*);

// Copies the decoder's malloc'd buffer into a vector and frees it, so no test has to. An empty
// result means that the file was refused; w and h are then not read.
std::vector<uint8_t> Decode(const Bytes& file, Decoder decode, int* w, int* h) {
    // The name given here is why the expected messages contain "test".
    uint8_t* px = decode(file.data(), static_cast<int>(file.size()), "test", w, h);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + static_cast<size_t>(*w) * *h * 4);
    std::free(px);
    return out;
}

// Same contract, with a flag for the two older formats. A function pointer would convert to bool
// too, but a decoder argument matches the other overload exactly and picks that one.
std::vector<uint8_t> Decode(const Bytes& file, bool tga, int* w, int* h) {
    uint8_t* px = tga ? TGA_Decode(file.data(), static_cast<int>(file.size()), "test", w, h)
                      : PCX_Decode(file.data(), static_cast<int>(file.size()), "test", w, h);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + static_cast<size_t>(*w) * *h * 4);
    std::free(px);
    return out;
}

// Compares sizes first, so the pixel loop cannot index past either image. With opaque set, alpha
// must be 255 whatever the pattern holds, as for 24-bit TGA and PCX. A failed ASSERT leaves this
// helper only, not the calling test.
void ExpectImage(const std::vector<uint8_t>& got, int w, int h, Rgba want, bool opaque) {
    ASSERT_EQ(w, want.w);
    ASSERT_EQ(h, want.h);
    ASSERT_EQ(got.size(), want.px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const int expected = c == 3 && opaque ? 255 : want.at(x, y)[c];
                ASSERT_EQ(got[static_cast<size_t>((y * w + x) * 4 + c)], expected) << x << "," << y << " ch " << c;
            }
}

// An 8-bit PCX: palette index = value, palette entry i = (i, 255 - i, i / 2).
Bytes Pcx(int w, int h, const Bytes& rle, int version = 5) {
    // Lays the file out as header of 128 bytes, run-length data, a marker byte and 768 bytes of
    // palette. Green is 255 minus red, so the tests can tell the palette's channels apart.
    Bytes b(128, 0);
    b[0] = 0x0A;
    b[1] = static_cast<uint8_t>(version);
    b[2] = 1;
    b[3] = 8;
    // PCX stores the last column and row, not the size. A width of 1025 is written as 1024, which
    // is the bytes 0 and 4.
    b[8] = static_cast<uint8_t>((w - 1) & 0xFF);
    b[9] = static_cast<uint8_t>((w - 1) >> 8);
    b[10] = static_cast<uint8_t>((h - 1) & 0xFF);
    b[11] = static_cast<uint8_t>((h - 1) >> 8);
    b.insert(b.end(), rle.begin(), rle.end());
    // The palette is found from the end of the file, with this marker just before it.
    b.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(255 - i));
        b.push_back(static_cast<uint8_t>(i / 2));
    }
    return b;
}

// Texture records are made without any GL upload, so tests can count and read them through
// GL_TextureCount and GL_TextureAt.
class TexmanTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEngine_Start();  // no video: the table keeps records only
        GL_TextureStartup();
    }
    void TearDown() override {
        // The search order test sets this global; left on, it would stop image loading in later
        // tests.
        host_dedicated = false;
        TestEngine_Stop();
    }
};

TEST_F(TexmanTest, TgaUncompressedBothRowOrdersAndDepths) {
    const Rgba im = Pattern(5, 3);
    for (int bits : {24, 32})
        for (bool top : {false, true}) {
            int w = 0, h = 0;
            // The same picture stored in either row order must decode to the same top-first image.
            auto got = Decode(Tga2(im, bits, top), true, &w, &h);
            ExpectImage(got, w, h, im, bits == 24);
        }
}

TEST_F(TexmanTest, TgaRunLengthPacketsCrossRowsAndStopAtTheTop) {
    // 3 x 2, 32-bit, bottom row first: a run of 4 (crosses into the top row), then a
    // raw packet of 1, then a run of 5 of which only 1 pixel is still needed.
    const uint8_t red[4] = {200, 10, 20, 255}, blue[4] = {1, 2, 250, 128}, green[4] = {5, 240, 6, 7};
    Bytes b = TgaHeader(10, 3, 2, 32);
    // The high bit marks a run and the low seven bits hold the count less one: 0x83 is a run of 4,
    // 0x84 one of 5, and 0x00 a raw packet of one pixel.
    b.push_back(0x83);
    PutPixel(b, red, 32);
    b.push_back(0x00);
    PutPixel(b, blue, 32);
    b.push_back(0x84);
    PutPixel(b, green, 32);
    int w = 0, h = 0;
    auto got = Decode(b, true, &w, &h);
    // 3 x 2 pixels of 4 bytes. The checks below index this vector, so a wrong size must stop the
    // test.
    ASSERT_EQ(got.size(), 24u);
    // In file order the bottom row is red, red, red and the top row red, blue, green. The four
    // pixels left in the green run are dropped instead of being written past the image.
    const uint8_t* expect[6] = {red, blue, green, red, red, red};  // top row first in the output
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got[static_cast<size_t>(i * 4 + c)], expect[i][c]) << i;
}

// Kinds the reader does not take are refused with a message, as damaged files are:
// the caller draws its own picture and the game goes on.
TEST_F(TexmanTest, TgaRefusedTypesAndDamageAreRefusedWithAMessage) {
    const uint8_t px[4] = {1, 2, 3, 4};
    // One file for each refused kind: type 1 with a colour map, type 2 with the colour map flag
    // set, and 16 bits per pixel.
    Bytes cmapped = TgaHeader(1, 1, 1, 8, 0, 0, 1);
    Bytes colormap_true = TgaHeader(2, 1, 1, 24, 0, 0, 1);
    Bytes bits16 = TgaHeader(2, 1, 1, 16);
    // Left unset because Decode reads them only after a decoder has succeeded, and each file here
    // is refused.
    int w, h;
    TestEngine_ClearOutput();
    EXPECT_TRUE(Decode(cmapped, true, &w, &h).empty());
    EXPECT_NE(TestEngine_Output().find("LoadTGA: test Only type 2 and 10 targa RGB images supported"), std::string::npos)
        << TestEngine_Output();
    for (const Bytes* refused : {&colormap_true, &bits16}) {
        TestEngine_ClearOutput();
        EXPECT_TRUE(Decode(*refused, true, &w, &h).empty());
        EXPECT_NE(TestEngine_Output().find("Only 32 or 24 bit images supported (no colormaps)"), std::string::npos);
    }

    Bytes empty = TgaHeader(2, 0, 0, 32);
    Bytes short2 = TgaHeader(2, 2, 2, 32);
    // Three pixels where 2 x 2 needs four.
    for (int i = 0; i < 3; ++i) PutPixel(short2, px, 32);  // one pixel missing
    Bytes short10 = TgaHeader(10, 4, 4, 24);
    // 0x85 is a run of 6 pixels.
    short10.push_back(0x85);
    PutPixel(short10, px, 24);  // 6 of 16 pixels, then the file ends
    Bytes cut_packet = TgaHeader(10, 2, 1, 32);
    // 0x01 announces two raw pixels, but only one more byte follows.
    cut_packet.push_back(0x01);
    cut_packet.push_back(9);  // raw packet of 2 with half a pixel
    // The header alone asks for about 17 billion bytes of pixels, more than 32 bits can count, so
    // the size must be refused before anything is allocated or read.
    Bytes huge = TgaHeader(2, 65535, 65535, 32);
    Bytes id_past_end = TgaHeader(2, 1, 1, 32);
    // Claims an id of 200 bytes in a file of 18, so the pixel data would start beyond the end.
    id_past_end[0] = 200;
    // The message is checked as well as the refusal, so a file turned down for another reason does
    // not pass.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"0x0", empty, "has no pixels"},   {"short type 2", short2, "truncated"},
        {"short type 10", short10, "truncated"}, {"cut packet", cut_packet, "truncated"},
        {"65535^2", huge, "too large"},    {"id past end", id_past_end, "truncated"},
        {"header only", Bytes(10, 0), "truncated"},
    };
    for (const Case& c : cases) {
        TestEngine_ClearOutput();
        EXPECT_TRUE(Decode(c.file, true, &w, &h).empty()) << c.what;
        EXPECT_NE(TestEngine_Output().find(c.message), std::string::npos) << c.what << ": " << TestEngine_Output();
    }
}

TEST_F(TexmanTest, PcxRunsAndRowEnds) {
    // 3 x 2: row 0 is a run of 5 of index 7 (two surplus pixels lost), row 1 is a
    // literal 0xC1-run of one 200 then the literal bytes 3 and 9.
    Bytes rle = {0xC5, 7, 0xC1, 200, 3, 9};
    int w = 0, h = 0;
    auto got = Decode(Pcx(3, 2, rle), false, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    // Row 1 starts with 200, which shows that the two surplus pixels of the first run did not
    // spill over into it.
    const int idx[6] = {7, 7, 7, 200, 3, 9};
    for (int i = 0; i < 6; ++i) {
        // Follows the palette that Pcx writes: index 200 must come out as 200, 55, 100 with alpha
        // 255.
        EXPECT_EQ(got[static_cast<size_t>(i * 4 + 0)], idx[i]);
        EXPECT_EQ(got[static_cast<size_t>(i * 4 + 1)], 255 - idx[i]);
        EXPECT_EQ(got[static_cast<size_t>(i * 4 + 2)], idx[i] / 2);
        EXPECT_EQ(got[static_cast<size_t>(i * 4 + 3)], 255);
    }
}

TEST_F(TexmanTest, PcxHeaderLimitsAndDamage) {
    int w, h;
    // 1025 pixels wide (xmax 1024) is accepted; one more is a bad file.
    Bytes wide_rle;
    for (int i = 0; i < 17; ++i) wide_rle.insert(wide_rle.end(), {0xFF, 1});  // 17 * 63 = 1071 >= 1025
    // One row of 1025 pixels; the 46 surplus ones are cut as at any row end.
    EXPECT_FALSE(Decode(Pcx(1025, 1, wide_rle), false, &w, &h).empty());
    EXPECT_EQ(w, 1025);

    Bytes bad_version = Pcx(1, 1, {1}, 3);
    Bytes too_wide = Pcx(1026, 1, wide_rle);
    // The missing value byte would otherwise be taken from whatever follows the data.
    Bytes truncated_run = Pcx(4, 4, {0xC3, 1, 0xC2});  // a run byte whose value is the palette marker's place
    // 131 bytes remain: the header and three bytes of data, too few to hold a palette.
    truncated_run.resize(128 + 3);  // ...and the file cut so there is not even a palette
    // The palette follows directly after the second row. Its bytes must not be taken for rows
    // three and four.
    Bytes cut_rows = Pcx(4, 4, {0xC4, 1, 0xC4, 2});  // two rows of four, then the palette
    // A run needs a value byte, and the next one here is already the palette marker, so the pixel
    // data has to end before it.
    Bytes into_palette = Pcx(3, 1, {0xC2});  // a run whose value is the palette marker, then the palette
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"version 3", bad_version, "test Bad pcx file"},   {"1026 wide", too_wide, "test Bad pcx file"},
        {"under a palette", truncated_run, "test Bad pcx file"}, {"rows missing", cut_rows, "truncated"},
        {"into the palette", into_palette, "truncated"},      {"tiny", Bytes(20, 0x0A), "test Bad pcx file"},
    };
    for (const Case& c : cases) {
        TestEngine_ClearOutput();
        EXPECT_TRUE(Decode(c.file, false, &w, &h).empty()) << c.what;
        EXPECT_NE(TestEngine_Output().find(c.message), std::string::npos) << c.what << ": " << TestEngine_Output();
    }
}

// Files written by ImageMagick (a test-only dependency; the test skips without it).
TEST_F(TexmanTest, ImageMagickFilesLoad) {
    // Asks for ImageMagick's version text, since another program may also go by the name convert.
    if (std::system("convert -version 2>/dev/null | grep -q '^Version: ImageMagick'") != 0) GTEST_SKIP() << "no ImageMagick";
    std::string dir = TestEngine_TempDir();
    const Rgba im = Pattern(5, 3);
    {
        // The inner block closes the stream, so the picture is complete on disk before convert
        // reads it.
        std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
        ppm << "P6\n5 3\n255\n";
        // Writes three of the four bytes of a pixel. PPM has no alpha, which is why the converted
        // files are compared as opaque.
        for (int i = 0; i < 15; ++i) ppm.write(reinterpret_cast<const char*>(&im.px[static_cast<size_t>(i * 4)]), 3);
    }
    // Each row is one conversion and the decoder for its result. A tolerance of 0 demands exact
    // pixels.
    struct Case {
        const char* file;
        const char* options;
        Decoder decode;
        int tolerance;  // JPEG is lossy
    } cases[] = {
        // This ImageMagick writes its default TGA rows top first but leaves the origin
        // bit at bottom-left, so the files name their origin explicitly.
        {"plain.tga", "-compress None -orient TopLeft", TGA_Decode, 0},
        {"rle.tga", "-compress RLE -orient TopLeft", TGA_Decode, 0},
        {"alpha.tga", "-alpha on -orient TopLeft", TGA_Decode, 0},
        {"pal.pcx", "-type Palette", PCX_Decode, 0},
        {"rgb.png", "", PNG_Decode, 0},
        {"pal.png", "-type Palette", PNG_Decode, 0},
        {"alpha.png", "-alpha on", PNG_Decode, 0},
        {"best.jpg", "-quality 100 -sampling-factor 1x1", JPEG_Decode, 12},
    };
    std::map<std::string, Bytes> files;
    for (const Case& c : cases) {
        std::string cmd = "cd " + dir + " && convert in.ppm " + c.options + " " + c.file;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(dir + "/" + c.file, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Kept so that the damaged files below can be made from a good one.
        files[c.file] = b;
        int w = 0, h = 0;
        auto got = Decode(b, c.decode, &w, &h);
        SCOPED_TRACE(c.file);
        if (c.tolerance == 0) {
            ExpectImage(got, w, h, im, true);
            continue;
        }
        ASSERT_EQ(w, im.w);
        ASSERT_EQ(h, im.h);
        ASSERT_EQ(got.size(), im.px.size());
        // The condition picks out each fourth byte: alpha is expected to be 255, and the colours
        // keep the pattern's value.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], im.px[i] | (i % 4 == 3 ? 255 : 0), c.tolerance) << i;
    }

    // Damaged files are refused with a message naming them: cut short, a flipped byte
    // in the pixel data (its checksum fails), garbage behind a JPEG marker, nothing.
    Bytes cut = files["rgb.png"];
    // Half a file still starts with a valid header, so the failure has to be noticed while reading
    // the data.
    cut.resize(cut.size() / 2);
    Bytes flipped = files["rgb.png"];
    const std::string text(flipped.begin(), flipped.end());
    const size_t idat = text.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The four letters of the chunk type come first, so this is the third byte of the compressed
    // data. The chunk's checksum covers it and no longer matches.
    flipped[idat + 6] ^= 0x55;
    Bytes garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x13, 0x37, 0x00, 0x00};
    struct Damaged {
        const char* what;
        Bytes file;
        Decoder decode;
        const char* message;
    } damaged[] = {
        {"cut png", cut, PNG_Decode, "LoadPNG: test cannot be read"},
        {"flipped png", flipped, PNG_Decode, "LoadPNG: test cannot be read"},
        {"empty png", {}, PNG_Decode, "LoadPNG: test cannot be read (empty)"},
        {"garbage jpeg", garbage, JPEG_Decode, "LoadJPEG: test cannot be read"},
        {"empty jpeg", {}, JPEG_Decode, "LoadJPEG: test cannot be read (empty)"},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.what);
        TestEngine_ClearOutput();
        int w = 0, h = 0;
        EXPECT_TRUE(Decode(d.file, d.decode, &w, &h).empty());
        EXPECT_NE(TestEngine_Output().find(d.message), std::string::npos) << TestEngine_Output();
    }
}

// A PNG written by the screenshot's encoder (rows bottom first, as GL reads them)
// reads back top first with the same pixels.
TEST_F(TexmanTest, PngEncoderRoundTrips) {
    // Two rows of three pixels. The first row, 10 to 90, is the bottom one.
    const uint8_t rgb[2 * 3 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
    size_t size = 0;
    uint8_t* png = PNG_Encode(rgb, 3, 2, &size);
    ASSERT_NE(png, nullptr);
    Bytes file(png, png + size);
    // The encoder's buffer belongs to the caller, and its bytes have been copied into file.
    std::free(png);
    int w = 0, h = 0;
    auto got = Decode(file, PNG_Decode, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    // Row y of the decoded image is row 1 - y of the input, so the first red value read back is
    // rgb[9] = 100.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got[static_cast<size_t>((y * 3 + x) * 4 + c)], rgb[((1 - y) * 3 + x) * 3 + c]) << x << "," << y;
}

TEST_F(TexmanTest, ReplacementSearchOrder) {
    std::string base = TestEngine_TempDir();
    fs::create_directories(base + "/zk1/textures");
    // Writes a file into the game folder; the temporary stream is closed on return, so the next
    // lookup sees it whole.
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(base + "/zk1/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                      static_cast<std::streamsize>(b.size()));
    };
    COM_Startup(base.c_str());
    // Each candidate is a 1 x 1 image whose red channel says which file it was.
    auto tga = [](int red) {
        Bytes b = TgaHeader(2, 1, 1, 24);
        const uint8_t p[4] = {static_cast<uint8_t>(red), 0, 0, 255};
        PutPixel(b, p, 24);
        return b;
    };
    // Gives the red value of the image that was found, or -1 for none. Freeing a null pointer does
    // nothing, so both cases share one path.
    auto red_of = [](const char* name) {
        uint8_t* px = GL_LoadImage(name, false);
        int red = px ? px[0] : -1;
        std::free(px);
        return red;
    };
    // Files are added from the last choice to the first, and each new one must win over those
    // already there. The star of a texture name becomes # in the file name.
    write("#water1.pcx", Pcx(1, 1, {4}));
    EXPECT_EQ(red_of("*water1"), 4);
    write("#water1.tga", tga(3));
    EXPECT_EQ(red_of("*water1"), 3);
    write("textures/#water1.pcx", Pcx(1, 1, {2}));
    EXPECT_EQ(red_of("*water1"), 2);
    write("textures/#water1.tga", tga(1));
    EXPECT_EQ(red_of("*water1.bsp.whatever"), 1);  // the name is cut at its first dot
    // The loader returns only pixels and leaves the size in globals, which hold until the next
    // image is loaded.
    EXPECT_EQ(loaded_image_width, 1);

    // PNG and JPEG sit between TGA and PCX; a file that cannot be read is passed
    // over with one message naming it, and the search goes on.
    auto png = [](int red) {
        const uint8_t p[3] = {static_cast<uint8_t>(red), 0, 0};
        size_t size = 0;
        uint8_t* data = PNG_Encode(p, 1, 1, &size);
        Bytes b(data, data + size);
        std::free(data);
        return b;
    };
    write("textures/stone.pcx", Pcx(1, 1, {2}));
    // Beats the PCX beside it, while the TGA added next would win if it could be read.
    write("textures/stone.png", png(5));
    EXPECT_EQ(red_of("stone"), 5);
    write("textures/stone.tga", TgaHeader(3, 1, 1, 8));  // grey-scale: not taken
    TestEngine_ClearOutput();
    EXPECT_EQ(red_of("stone"), 5);
    const std::string said = TestEngine_Output();
    // The whole output is compared, so exactly one message is allowed and the PNG has to load
    // silently.
    EXPECT_EQ(said, "LoadTGA: textures/stone.tga Only type 2 and 10 targa RGB images supported\n");
    Bytes broken = png(5);
    // A PNG ends in a 12-byte IEND chunk, so taking off 16 bytes also damages the chunk before it.
    broken.resize(broken.size() - 16);
    write("textures/stone.png", broken);
    TestEngine_ClearOutput();
    // The TGA and the PNG are both passed over now, which leaves the PCX.
    EXPECT_EQ(red_of("stone"), 2);
    EXPECT_NE(TestEngine_Output().find("LoadPNG: textures/stone.png cannot be read"), std::string::npos)
        << TestEngine_Output();

    TestEngine_ClearOutput();
    // With the second argument false a missing image is no error and prints nothing; with true, as
    // below, it is reported.
    EXPECT_EQ(red_of("nothing"), -1);
    EXPECT_EQ(TestEngine_Output(), "");
    uint8_t* none = GL_LoadImage("nothing", true);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(TestEngine_Output().find("Couldn't load nothing.tga or .pcx\n"), std::string::npos);
    // A dedicated server never reads images.
    EXPECT_NE(GL_LoadImageTexture("*water1", true, true), 0);
    host_dedicated = true;
    EXPECT_EQ(GL_LoadImageTexture("*water1", true, true), 0);
}

TEST_F(TexmanTest, BrushTexturesWithMasksReplacementsAndSkies) {
    std::string base = TestEngine_TempDir();
    fs::create_directories(base + "/zk1/textures");
    COM_Startup(base.c_str());
    {
        Bytes b = TgaHeader(2, 2, 1, 32);
        // An alpha of 100 is what has to set has_alpha below, and the 2 x 1 size tells this image
        // from the map's 16 x 16 one.
        const uint8_t p[4] = {9, 9, 9, 100};
        PutPixel(b, p, 32);
        PutPixel(b, p, 32);
        std::ofstream(base + "/zk1/textures/#brushrepl.tga", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    uint8_t lit[16 * 16], mask[16 * 16], sky[256 * 128] = {};
    // The mask keeps the indices from 224 up and turns the rest into 255, so its checksum differs
    // from that of the full image.
    for (int i = 0; i < 256; ++i) {
        lit[i] = static_cast<uint8_t>(i);
        mask[i] = i < 224 ? 255 : static_cast<uint8_t>(i);
    }
    Texture plain{}, repl{}, skytex{}, none{};
    std::strcpy(plain.name, "brushlit");
    plain.image = {lit, 16, 16, 1, true, false};
    plain.fullbright_mask = {mask, 16, 16, 1, true, true};
    // -1 means that the texture has no fullbright number; a real one replaces it after the upload.
    plain.fullbright = -1;
    std::strcpy(repl.name, "*brushrepl");
    repl.image = {lit, 16, 16, 1, true, false};
    repl.fullbright = -1;
    std::strcpy(skytex.name, "skybrush");
    skytex.image = {sky, 256, 128, 1, false, false};
    std::strcpy(none.name, "brushnone");
    none.image = {nullptr, 16, 16, 1, true, false};
    // Covers the cases in one list: a texture with a mask, one with a replacement file, an empty
    // slot, a sky and one without pixels.
    Texture* list[5] = {&plain, &repl, nullptr, &skytex, &none};
    Model model{};
    model.numtextures = 5;
    model.textures = list;

    const int before = GL_TextureCount();
    GL_UploadBrushTextures(&model);
    // Three new records: the plain texture, its mask and the replacement. The empty slot, the sky
    // and the texture without pixels add none.
    ASSERT_EQ(GL_TextureCount(), before + 3);
    const GLTexture* t0 = GL_TextureAt(before);
    const GLTexture* t1 = GL_TextureAt(before + 1);
    const GLTexture* t2 = GL_TextureAt(before + 2);
    EXPECT_STREQ(t0->identifier, "brushlit");
    EXPECT_EQ(t0->bytesperpixel, 1);
    EXPECT_EQ(plain.gl_texturenum, t0->texnum);
    EXPECT_STREQ(t1->identifier, "fbrm_brushlit");
    // The checksum is taken over the mask's own 256 bytes, not over those of the full image.
    EXPECT_EQ(t1->crc, CRC16_Block(mask, 256));
    EXPECT_EQ(plain.fullbright, t1->texnum);
    // The replacement image wins over the map's pixels, at its own size, with alpha.
    EXPECT_STREQ(t2->identifier, "*brushrepl");
    EXPECT_EQ(t2->bytesperpixel, 4);
    EXPECT_EQ(t2->width, 2);
    EXPECT_EQ(repl.gl_texturenum, t2->texnum);
    EXPECT_EQ(repl.has_alpha, 1);
    EXPECT_EQ(repl.fullbright, -1);
    // A sky gets no number from this call although it has pixels.
    EXPECT_EQ(skytex.gl_texturenum, 0);
    EXPECT_EQ(none.gl_texturenum, 0);
    // Once numbered, a texture is not uploaded again.
    GL_UploadBrushTextures(&model);
    EXPECT_EQ(GL_TextureCount(), before + 3);
}

TEST_F(TexmanTest, SpriteFramesTakeReplacementsOrTheirOwnPixels) {
    std::string base = TestEngine_TempDir();
    fs::create_directories(base + "/zk1/progs");
    fs::create_directories(base + "/zk1/textures/progs");
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(base + "/zk1/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                      static_cast<std::streamsize>(b.size()));
    };
    write("progs/flare.spr", model_files::MakeSprite({}));  // frame 0 single, frame 1 a group of three
    Bytes tga = TgaHeader(2, 1, 1, 32);
    const uint8_t p[4] = {1, 2, 3, 4};
    PutPixel(tga, p, 32);
    // The number is 100 times the frame's index plus the place in its group, so 101 is the second
    // picture of frame 1.
    write("textures/progs/flare_101.tga", tga);
    COM_Startup(base.c_str());
    Mod_Startup();
    Model* m = Mod_GetModel("progs/flare.spr", true);
    ASSERT_NE(m, nullptr);
    const int before = GL_TextureCount();
    GL_UploadSpriteFrames(m);
    // One record for the single frame and three for the group.
    ASSERT_EQ(GL_TextureCount(), before + 4);
    // A frame with its own pixels is recorded under the sprite's full name; the replaced one goes
    // under the image's name, without ".spr".
    const char* want[4] = {"progs/flare.spr_0", "progs/flare.spr_100", "progs/flare_101", "progs/flare.spr_102"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(GL_TextureAt(before + i)->identifier, want[i]);
    EXPECT_EQ(GL_TextureAt(before + 2)->bytesperpixel, 4);
    // Each frame must hold the number of its own record, as drawing goes by that number.
    EXPECT_EQ(m->sprite->frames[0].frame->gl_texturenum, GL_TextureAt(before)->texnum);
    EXPECT_EQ(m->sprite->frames[1].group->frames[1]->gl_texturenum, GL_TextureAt(before + 2)->texnum);
}

TEST_F(TexmanTest, Md2SkinsLoadTheirNamedImagesOrTheModelsPcx) {
    std::string base = TestEngine_TempDir();
    fs::create_directories(base + "/zk1/models/test");
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(base + "/zk1/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                      static_cast<std::streamsize>(b.size()));
    };
    model_files::Md2 md2;
    md2.numskins = 2;  // both named models/test/skin.pcx
    write("models/test/named.md2", model_files::MakeMd2(md2));
    write("models/test/fallback.md2", model_files::MakeMd2(md2));
    write("models/test/bare.md2", model_files::MakeMd2(md2));
    // The skin's file is there for the first model only; it is removed before the second one
    // loads.
    write("models/test/skin.pcx", Pcx(2, 1, {5, 6}));
    COM_Startup(base.c_str());
    Mod_Startup();

    Model* named = Mod_GetModel("models/test/named.md2", true);
    GL_LoadMd2Skins(named);
    auto* a = static_cast<AliasModel*>(Mod_Extradata(named));
    EXPECT_NE(a->md2_skin_texnum[0], 0);
    // Both skins carry the same name, so the second finds the first one's record instead of making
    // another.
    EXPECT_EQ(a->md2_skin_texnum[1], a->md2_skin_texnum[0]);  // the same image, the same texture
    EXPECT_STREQ(GL_TextureAt(GL_TextureCount() - 1)->identifier, "models/test/skin.pcx");

    // With the named image gone, the loader turns to a PCX that has the model's own name.
    fs::remove(base + "/zk1/models/test/skin.pcx");
    write("models/test/fallback.pcx", Pcx(1, 1, {7}));
    TestEngine_ClearOutput();
    Model* fallback = Mod_GetModel("models/test/fallback.md2", true);
    GL_LoadMd2Skins(fallback);
    a = static_cast<AliasModel*>(Mod_Extradata(fallback));
    EXPECT_NE(a->md2_skin_texnum[0], 0);
    EXPECT_STREQ(GL_TextureAt(GL_TextureCount() - 1)->identifier, "models/test/fallback.pcx");
    // The skin's name already ends in .pcx and the message adds to it, hence the double ending.
    EXPECT_NE(TestEngine_Output().find("Couldn't load models/test/skin.pcx.tga or .pcx\n"), std::string::npos);

    Model* bare = Mod_GetModel("models/test/bare.md2", true);
    GL_LoadMd2Skins(bare);
    // Neither the skin nor a bare.pcx exists, so the number stays 0 and loading goes on without an
    // error.
    EXPECT_EQ(static_cast<AliasModel*>(Mod_Extradata(bare))->md2_skin_texnum[0], 0);
}

#ifdef VRENK_GAME_BASE
// The default art's own images: the particle TGAs (bottom row first, 32 bits) and the
// beacon model's PCX skin, found through the pack.
TEST_F(TexmanTest, DefaultArtImagesLoad) {
    COM_Startup(VRENK_GAME_BASE);
    Mod_Startup();
    uint8_t* dot = GL_LoadImage("particle/particle", true);
    ASSERT_NE(dot, nullptr) << TestEngine_Output();
    const int w = loaded_image_width, h = loaded_image_height;
    EXPECT_GT(w, 4);
    EXPECT_GT(h, 4);
    // Byte 3 is the alpha of the first pixel, which is the top left corner.
    EXPECT_LT(dot[3], 128);                                                  // a clear corner
    EXPECT_GT(dot[static_cast<size_t>(((h / 2) * w + w / 2) * 4 + 3)], 128);  // an opaque centre
    std::free(dot);
    Model* beacon = Mod_GetModel("progs/beacon.md2", true);
    GL_LoadMd2Skins(beacon);
    EXPECT_NE(static_cast<AliasModel*>(Mod_Extradata(beacon))->md2_skin_texnum[0], 0) << TestEngine_Output();
    EXPECT_STREQ(GL_TextureAt(GL_TextureCount() - 1)->identifier, "progs/beacon.pcx");
}
#endif

TEST_F(TexmanTest, ScaledSizes) {
    // Sizes go up to a power of two, at least 2, and are then cut to the limit: 300 x 20 becomes
    // 512 x 32. With gl_max_size 0 the limit is 1024, so 2000 x 4096 becomes 1024 x 1024. A limit
    // of 100 is used as it stands, although it is no power of two.
    struct Case {
        int w, h, max, sw, sh;
    } cases[] = {
        {1, 1, 0, 2, 2},       {64, 64, 0, 64, 64},     {300, 20, 0, 512, 32},     {512, 512, 256, 256, 256},
        {3, 5, 2048, 4, 8},    {2000, 4096, 0, 1024, 1024}, {100, 100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        Cvar_SetNumber("gl_max_size", static_cast<float>(c.max));
        int sw, sh;
        GL_ScaledSize(c.w, c.h, &sw, &sh);
        EXPECT_EQ(sw, c.sw) << c.w << "x" << c.h << " max " << c.max;
        EXPECT_EQ(sh, c.sh) << c.w << "x" << c.h << " max " << c.max;
    }
}

TEST_F(TexmanTest, ResampleAndHalve) {
    // 2 x 1 -> 4 x 2: horizontal steps of 0.5 blend, the last column copies, both rows equal.
    const uint8_t in[8] = {0, 100, 200, 255, 100, 0, 201, 1};
    uint8_t out[4 * 2 * 4];
    GL_ResampleBilinear(in, 2, 1, out, 4, 2);
    // The second pixel lies halfway: red (0 + 100) / 2 = 50, blue 200.5 cut to 200 and alpha (255
    // + 1) / 2 = 128. The third falls on the second source pixel, and the fourth has no neighbour
    // to its right, so it copies it.
    const int row0[16] = {0, 100, 200, 255, 50, 50, 200, 128, 100, 0, 201, 1, 100, 0, 201, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], row0[i]) << i;
        EXPECT_EQ(out[16 + i], row0[i]) << i;
    }
    // 1 x 3 -> 1 x 4: vertical step 0.75 (49152): rows at 0, .75, 1.5, 2.25 (last copies).
    const uint8_t col[12] = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200};
    uint8_t out2[16];
    GL_ResampleBilinear(col, 1, 3, out2, 1, 4);
    // Row 1 lies at 0.75 between 0 and 100, giving 75; row 2 at 1.5 gives 150; row 3 at 2.25 is
    // already in the last source row, giving 200.
    const int expect2[4] = {0, 75, 150, 200};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(out2[r * 4], expect2[r]) << r;
    // Halving truncates the 2 x 2 average.
    uint8_t block[16] = {1, 2, 3, 4, 2, 2, 3, 4, 2, 2, 3, 4, 2, 3, 3, 7};
    // Works in place: the smaller image overwrites the start of the buffer.
    GL_HalveImage(block, 2, 2);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(block[3], 4);
}

TEST_F(TexmanTest, CacheAndGeneratedNames) {
    Bytes px(16, 9);
    const int first = GL_LoadTexture("cachetest", 2, 2, px.data(), true, false, 4);
    const int count = GL_TextureCount();
    // Name, size and pixels agree, so the first number comes back and no record is added.
    EXPECT_EQ(GL_LoadTexture("cachetest", 2, 2, px.data(), false, true, 4), first);  // flags not compared
    EXPECT_EQ(GL_TextureCount(), count);
    // One changed byte is enough to alter the checksum, so the old record no longer fits the
    // pixels.
    px[5] = 1;
    developer.value = 1;
    TestEngine_ClearOutput();
    const int second = GL_LoadTexture("cachetest", 2, 2, px.data(), true, false, 4);
    EXPECT_NE(second, first);
    EXPECT_NE(TestEngine_Output().find("GL_LoadTexture: cache mismatch\n"), std::string::npos);
    const GLTexture* t = GL_TextureAt(GL_TextureCount() - 1);
    ASSERT_NE(t, nullptr);
    // Starts-with test: rfind from position 0 can only match at the start. The changed image gets
    // a generated name, and the first record keeps its own.
    EXPECT_EQ(std::string(t->identifier).rfind("cachetest_", 0), 0u) << t->identifier;
    EXPECT_EQ(t->texnum, second);
    EXPECT_EQ(t->width, 2);
    EXPECT_EQ(t->crc, CRC16_Block(px.data(), 16));
    // Numbers are handed out in sequence, and the global holds the next free one.
    EXPECT_EQ(next_texture_number, second + 1);

    TestEngine_ClearOutput();
    // An empty name could match other unnamed images, so a name is generated and a message
    // printed.
    GL_LoadTexture("", 2, 2, px.data(), true, false, 1);
    EXPECT_NE(TestEngine_Output().find("GL_LoadTexture: no identifier\n"), std::string::npos);
    EXPECT_EQ(std::string(GL_TextureAt(GL_TextureCount() - 1)->identifier).rfind("argh_", 0), 0u);
    EXPECT_THROW(GL_LoadTexture("zero", 0, 0, px.data(), true, false, 4), HostAbort);
}

TEST_F(TexmanTest, TextureModeCommand) {
    TestEngine_ClearOutput();
    TestEngine_Run("gl_texturemode gl_nearest_mipmap_linear\n");
    EXPECT_EQ(texture_filter_min, GL_NEAREST_MIPMAP_LINEAR);
    // One mode name sets both filters. The enlarging one has no mipmaps, so it takes the plain
    // nearest form.
    EXPECT_EQ(texture_filter_mag, GL_NEAREST);
    TestEngine_Run("gl_texturemode GL_BOGUS\ngl_texturemode\n");
    // Output has not been cleared since the start of the test, so this also shows that the first,
    // valid command printed nothing. A bad name leaves the filter as it was, and the command
    // without a name prints the current one.
    EXPECT_EQ(TestEngine_Output(), "bad filter name\nGL_NEAREST_MIPMAP_LINEAR\n");
    EXPECT_EQ(texture_filter_min, GL_NEAREST_MIPMAP_LINEAR);
    // A value that belongs to no mode in the table, to reach the answer for an unknown filter.
    texture_filter_min = 12345;
    TestEngine_ClearOutput();
    TestEngine_Run("gl_texturemode\n");
    EXPECT_EQ(TestEngine_Output(), "current filter is unknown???\n");
    TestEngine_Run("gl_texturemode GL_LINEAR_MIPMAP_LINEAR\n");
    EXPECT_EQ(texture_filter_min, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texture_filter_mag, GL_LINEAR);
}

}  // namespace
