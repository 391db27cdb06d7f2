// The window size of the benchmarks that draw: VRENK_BENCH_W x VRENK_BENCH_H
// from the environment, 640 x 480 without them (or with a value outside
// 320 to 7680 by 200 to 4320).
#pragma once

#include <cstdlib>

inline void Bench_Size(int* width, int* height) {
    auto read = [](const char* name, int fallback, int low, int high) {
        const char* text = getenv(name);
        if (!text || !text[0]) return fallback;
        char* end = nullptr;
        long v = strtol(text, &end, 10);
        return (*end || v < low || v > high) ? fallback : static_cast<int>(v);
    };
    *width = read("VRENK_BENCH_W", 640, 320, 7680);
    *height = read("VRENK_BENCH_H", 480, 200, 4320);
}
