// Texture manager benchmark: the CPU side of an upload (bilinear resampling to powers
// of two, the mipmap reductions), the TGA and PCX decoders, and a cache hit with a
// full table (one CRC over the pixels plus the scan of identifiers). No GL here.
#include "render/render.h"
#include "support/engine_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The initializer of the local static runs on the first call and never again, so the benchmarks,
// whose functions the library may call several times, share one running engine and texture
// manager.
void Start() {
    static bool started = [] {
        TestEngine_Start();
        GL_TextureStartup();
        return true;
    }();
    (void)started;
}

// Pseudo-random bytes from a linear congruential generator with a fixed seed, so equal sizes give
// equal bytes in every call and run. Bits 16 to 23 are taken because the lowest bits of such a
// generator repeat after short periods.
std::vector<uint8_t> Noise(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

void BM_Resample(benchmark::State& state) {
    Start();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int sw, sh;
    GL_ScaledSize(w, h, &sw, &sh);
    std::vector<uint8_t> in = Noise(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> out(static_cast<size_t>(sw) * sh * 4);
    for (auto _ : state) {
        GL_ResampleBilinear(in.data(), w, h, out.data(), sw, sh);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts the bytes written at the scaled size, not the bytes of the source image.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sw * sh * 4);
    state.SetLabel(std::to_string(sw) + "x" + std::to_string(sh));
}
BENCHMARK(BM_Resample)->Args({300, 20})->Args({200, 200})->Args({640, 480})->Args({1000, 1000});

void BM_MipChain(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> base = Noise(static_cast<size_t>(side) * side * 4);
    std::vector<uint8_t> work(base.size());
    for (auto _ : state) {
        // The reductions overwrite the buffer, so each iteration starts from a fresh copy, whose
        // cost is part of the measured time.
        std::memcpy(work.data(), base.data(), base.size());
        // Halves down to 1 x 1: a side of 256 takes 8 reductions, 1024 takes 10.
        for (int s = side; s > 1; s >>= 1) GL_HalveImage(work.data(), s, s);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(base.size()));
}
BENCHMARK(BM_MipChain)->Arg(256)->Arg(1024);

std::vector<uint8_t> Tga(int side, bool rle) {
    std::vector<uint8_t> b(18, 0);
    b[2] = rle ? 10 : 2;
    // Width and height are little-endian 16-bit values: 512 is stored as 0, 2.
    b[12] = static_cast<uint8_t>(side & 0xFF);
    b[13] = static_cast<uint8_t>(side >> 8);
    b[14] = b[12];
    b[15] = b[13];
    b[16] = 32;
    std::vector<uint8_t> px = Noise(static_cast<size_t>(side) * side * 4);
    if (!rle) {
        b.insert(b.end(), px.begin(), px.end());
        return b;
    }
    // Alternating runs of 8 and raw packets of 8, as a painted image might compress.
    for (size_t i = 0; i < px.size(); i += 64) {
        b.push_back(0x87);
        b.insert(b.end(), px.begin() + static_cast<long>(i), px.begin() + static_cast<long>(i) + 4);
        b.push_back(0x07);
        b.insert(b.end(), px.begin() + static_cast<long>(i), px.begin() + static_cast<long>(i) + 32);
    }
    return b;
}

void BM_TgaDecode(benchmark::State& state) {
    Start();
    std::vector<uint8_t> file = Tga(512, state.range(0) != 0);
    for (auto _ : state) {
        int w, h;
        uint8_t* px = TGA_Decode(file.data(), static_cast<int>(file.size()), "bench.tga", &w, &h);
        benchmark::DoNotOptimize(px);
        // The caller owns the decoded pixels; freeing them here is timed too.
        std::free(px);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
    state.SetLabel(state.range(0) ? "512x512 run-length" : "512x512 uncompressed");
}
BENCHMARK(BM_TgaDecode)->Arg(0)->Arg(1);

void BM_PcxDecode(benchmark::State& state) {
    Start();
    std::vector<uint8_t> file(128, 0);
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    // The header holds the last column and row, not the size: 0x01FF is 511, hence 512.
    file[8] = file[10] = 0xFF;
    file[9] = file[11] = 0x01;  // 512 x 512
    std::vector<uint8_t> px = Noise(512 * 512);
    for (uint8_t v : px) {
        // A byte with both top bits set is read as a run count, so such a pixel needs a run of one
        // before it: 0xC5 is stored as 0xC1 0xC5, while 0x3F stands alone.
        if ((v & 0xC0) == 0xC0) file.push_back(0xC1);
        file.push_back(v);
    }
    std::vector<uint8_t> palette = Noise(769);
    file.insert(file.end(), palette.begin(), palette.end());
    for (auto _ : state) {
        int w, h;
        uint8_t* out = PCX_Decode(file.data(), static_cast<int>(file.size()), "bench.pcx", &w, &h);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_PcxDecode);

// A hit on the last record of a full table: one CRC over a 64 x 64 RGBA image and a
// scan past every identifier before it.
void BM_CacheHit(benchmark::State& state) {
    Start();
    // The fixed seed makes these pixels the same on each call, so they still match the record
    // stored by an earlier one.
    std::vector<uint8_t> px = Noise(64 * 64 * 4);
    // Kept between calls so that no fill name is used twice; a later call finds the table full and
    // goes straight to the timing.
    static int filled = 0;
    for (; GL_TextureCount() < MAX_GLTEXTURES - 1; ++filled)
        GL_LoadTexture(Str_Format("bench_fill_%i", filled), 1, 1, px.data(), false, false, 4);
    if (GL_TextureCount() < MAX_GLTEXTURES) GL_LoadTexture("bench_last", 64, 64, px.data(), true, false, 4);
    for (auto _ : state) benchmark::DoNotOptimize(GL_LoadTexture("bench_last", 64, 64, px.data(), true, false, 4));
    state.SetLabel(std::to_string(GL_TextureCount()) + " records");
}
BENCHMARK(BM_CacheHit);

}  // namespace

BENCHMARK_MAIN();
