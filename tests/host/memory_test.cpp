// Tests of the memory manager: hunk block sizes, marks and the temporary block;
// zone block sizes, splitting, merging and misuse; -zone; cache placement,
// eviction and moves when the hunk grows over cached data.
#include "host/host.h"
#include "console/console.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { Start({"-zone", "64"}); }
    void TearDown() override { TestEngine_Stop(); }

    static void Start(std::vector<std::string> args, int memory_size = 4 << 20) {
        TestEngine_Stop();
        TestEngineOptions options;
        options.args = std::move(args);
        options.memory_size = memory_size;
        options.script_commands = false;
        TestEngine_Start(options);
    }

    // Calls `body` and returns the fatal message it raised, or "" when none.
    template <typename Body>
    static std::string FatalOf(Body body) {
        try {
            body();
        } catch (const FatalError& e) {
            return e.message;
        }
        return "";
    }

    static uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

    // Fills the zone with blocks for `request` bytes, then with the smallest
    // blocks, so that nothing is free; returns the blocks in allocation order.
    // The first ones come one after the other from the zone's big free block.
    static std::vector<uint8_t*> FillZone(int request) {
        std::vector<uint8_t*> blocks;
        while (void* p = Z_TagMalloc(request, 1)) blocks.push_back(Bytes(p));
        std::vector<uint8_t*> small;
        while (void* p = Z_TagMalloc(1, 1)) small.push_back(Bytes(p));
        EXPECT_GT(blocks.size(), 8u);
        return blocks;
    }
};

// ============================================================================
// Hunk
// ============================================================================

TEST_F(MemoryTest, HunkBlocksAreRoundedAndCarryAHeader) {
    struct Case {
        int size;
        int taken;
    };
    const Case cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {1000, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int before = Hunk_LowUsed();
        uint8_t* p = Bytes(Hunk_AllocName(c.size, "-HOST_HUNKLEVEL-"));
        EXPECT_EQ(Hunk_LowUsed() - before, c.taken);
        EXPECT_EQ(std::memcmp(p - 8, "-HOST_HU", 8), 0);  // the name is cut to 8 bytes
        before = Hunk_HighUsed();
        ASSERT_NE(Hunk_HighAllocName(c.size, "high"), nullptr);
        EXPECT_EQ(Hunk_HighUsed() - before, c.taken);
    }
    Hunk_Check();
}

TEST_F(MemoryTest, HunkFreesToMarksAndZeroFills) {
    int mark = Hunk_GetLowMark();
    auto* p = Bytes(Hunk_AllocName(64, "data"));
    std::memset(p, 0xEE, 64);
    Hunk_FreeToLowMark(mark);
    EXPECT_EQ(Hunk_LowUsed(), mark);
    auto* again = Bytes(Hunk_AllocName(64, "data"));
    EXPECT_EQ(again, p);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(again[i], 0);

    int high_mark = Hunk_GetHighMark();
    auto* h = Bytes(Hunk_HighAllocName(100, "high"));
    std::memset(h, 0xEE, 100);
    Hunk_FreeToHighMark(high_mark);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(h[i], 0);
}

TEST_F(MemoryTest, HunkMisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"negative low size", [] { Hunk_AllocName(-1, "x"); }, "Hunk_AllocName: bad size: -1"},
        {"negative high size", [] { Hunk_HighAllocName(-1, "x"); }, "Hunk_HighAllocName: bad size: -1"},
        {"low mark past the end", [] { Hunk_FreeToLowMark(Hunk_LowUsed() + 16); }, nullptr},
        {"negative low mark", [] { Hunk_FreeToLowMark(-1); }, "Hunk_FreeToLowMark: bad mark -1"},
        {"high mark past the end", [] { Hunk_FreeToHighMark(Hunk_HighUsed() + 16); }, nullptr},
            {"no room for a huge request", [] { Hunk_AllocName(0x7FFFFFFF, "big"); }, "Hunk_AllocName: failed on 2147483647 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = FatalOf(c.body);
        EXPECT_FALSE(message.empty());
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
    }
    int free_space = Hunk_FreeSpace();
    EXPECT_EQ(FatalOf([&] { Hunk_AllocName(free_space, "big"); }),
              "Hunk_AllocName: failed on " + std::to_string(free_space + 16) + " bytes");
}

TEST_F(MemoryTest, HighAllocationWithoutRoomIsSoft) {
    int free_space = Hunk_FreeSpace();
    TestEngine_ClearOutput();
    EXPECT_EQ(Hunk_HighAllocName(free_space, "big"), nullptr);
    EXPECT_NE(TestEngine_Output().find("Hunk_HighAlloc: failed on " + std::to_string(free_space + 16) + " bytes\n"),
              std::string::npos);
    EXPECT_EQ(Hunk_AllocTemp(free_space), nullptr);
    EXPECT_NE(Hunk_HighAllocName(free_space - 16, "fits"), nullptr);
    EXPECT_EQ(Hunk_FreeSpace(), 0);
}

TEST_F(MemoryTest, TemporaryBlocksReuseTheSameSpace) {
    int high = Hunk_HighUsed();
    void* first = Hunk_AllocTemp(1000);
    EXPECT_EQ(Hunk_HighUsed(), high + 1024);
    void* second = Hunk_AllocTemp(1000);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Hunk_HighUsed(), high + 1024);
    // Asking for the mark ends the temporary block.
    EXPECT_EQ(Hunk_GetHighMark(), high);
    Hunk_AllocTemp(500);
    Hunk_HighAllocName(16, "named");  // also ends it
    EXPECT_EQ(Hunk_HighUsed(), high + 32);
}

TEST_F(MemoryTest, HunkCheckFindsTrashedHeaders) {
    auto* p = Bytes(Hunk_AllocName(32, "victim"));
    Hunk_Check();
    int32_t saved;
    std::memcpy(&saved, p - 16, 4);
    std::memset(p - 16, 0x55, 4);
    EXPECT_EQ(FatalOf([] { Hunk_Check(); }), "Hunk_Check: trahsed sentinal");
    std::memcpy(p - 16, &saved, 4);
    int32_t bad_size = 8;
    std::memcpy(p - 12, &bad_size, 4);
    EXPECT_EQ(FatalOf([] { Hunk_Check(); }), "Hunk_Check: bad size");
}

// ============================================================================
// Zone
// ============================================================================

TEST_F(MemoryTest, ZoneBlockSizes) {
    struct Case {
        int request;
        int block;
    };
    // Header 24 + trailer 4, raised to a multiple of 8.
    const Case cases[] = {{0, 32}, {1, 32}, {4, 32}, {5, 40}, {100, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        uint8_t* a = Bytes(Z_Malloc(c.request));
        uint8_t* b = Bytes(Z_Malloc(1));
        EXPECT_EQ(b - a, c.block);
        Z_Free(b);
        Z_Free(a);
    }
}

TEST_F(MemoryTest, ZoneHandsOutSmallRemaindersWhole) {
    // A single 200-byte hole in a full zone, asked for by requests that leave 64
    // and then 72 bytes over.
    std::vector<uint8_t*> blocks = FillZone(200 - 28);
    uint8_t* hole = blocks[4];
    ASSERT_EQ(blocks[5] - hole, 200);
    Z_Free(hole);
    EXPECT_EQ(Z_TagMalloc(200 - 28 - 64, 1), hole);
    EXPECT_EQ(Z_TagMalloc(1, 1), nullptr);  // the 64 spare bytes went with the block
    Z_Free(hole);
    EXPECT_EQ(Z_TagMalloc(200 - 28 - 72, 1), hole);
    EXPECT_EQ(Z_TagMalloc(1, 1), hole + 128);  // the 72 bytes became a free block
    Z_CheckHeap();
}

TEST_F(MemoryTest, FreeingBetweenTwoFreeBlocksMerges) {
    std::vector<uint8_t*> blocks = FillZone(100);
    uint8_t* a = blocks[2];
    ASSERT_EQ(blocks[3] - a, 128);
    ASSERT_EQ(blocks[4] - a, 256);
    Z_Free(blocks[2]);
    Z_Free(blocks[4]);
    Z_Free(blocks[3]);
    Z_CheckHeap();
    // The three blocks of 128 bytes are one block again.
    EXPECT_EQ(Z_TagMalloc(3 * 128 - 28, 1), a);
    EXPECT_EQ(Z_TagMalloc(1, 1), nullptr);
    Z_CheckHeap();
}

TEST_F(MemoryTest, ZoneFindsTheFreeBlockJustBehindTheRover) {
    std::vector<uint8_t*> blocks = FillZone(1000);
    uint8_t* hole = blocks[1];
    ASSERT_EQ(blocks[2] - hole, 1032);
    Z_Free(hole);
    ASSERT_EQ(Z_TagMalloc(1000, 1), hole);  // the search starts after it next time
    Z_Free(hole);
    // The only block that fits lies directly behind the rover.
    EXPECT_EQ(Z_TagMalloc(1000, 1), hole);
    Z_CheckHeap();
}

TEST_F(MemoryTest, ZoneMisuse) {
    EXPECT_EQ(FatalOf([] { Z_Free(nullptr); }), "Z_Free: NULL pointer");
    EXPECT_EQ(FatalOf([] { Z_TagMalloc(10, 0); }), "Z_TagMalloc: tried to use a 0 tag");
    void* p = Z_Malloc(10);
    Z_Free(p);
    EXPECT_EQ(FatalOf([&] { Z_Free(p); }), "Z_Free: freed a freed pointer");
    EXPECT_EQ(FatalOf([] { Z_Malloc(64 * 1024); }), "Z_Malloc: failed on allocation of 65536 bytes");
    EXPECT_EQ(Z_TagMalloc(-1, 1), nullptr);
    EXPECT_EQ(Z_TagMalloc(0x7FFFFFF0, 1), nullptr);

    // Pointers from elsewhere are ignored, inside or outside the memory block.
    int local = 0;
    Z_Free(&local);
    void* hunk = Hunk_AllocName(64, "notzone");
    Z_Free(hunk);
    void* q = Z_Malloc(10);
    Z_Free(static_cast<char*>(q) + 8);  // not a block start: no zone id in front
    Z_Free(static_cast<char*>(q) + 3);  // not even aligned like one
    Z_CheckHeap();
    Z_Free(q);
}

TEST_F(MemoryTest, ZoneCheckFindsDamage) {
    uint8_t* a = Bytes(Z_Malloc(40));
    uint8_t* b = Bytes(Z_Malloc(40));
    Z_Malloc(40);
    int32_t saved;
    std::memcpy(&saved, a - 24, 4);
    int32_t wrong = saved + 8;
    std::memcpy(a - 24, &wrong, 4);
    EXPECT_EQ(FatalOf([] { Z_CheckHeap(); }), "Z_CheckHeap: block size does not touch the next block\n");
    std::memcpy(a - 24, &saved, 4);
    std::memcpy(&saved, b - 24 + 16, 4);  // b's back link
    wrong = saved + 8;
    std::memcpy(b - 24 + 16, &wrong, 4);
    EXPECT_EQ(FatalOf([] { Z_CheckHeap(); }), "Z_CheckHeap: next block doesn't have proper back link\n");
    std::memcpy(b - 24 + 16, &saved, 4);
    Z_CheckHeap();
}

TEST_F(MemoryTest, ZoneCopiesStrings) {
    char* copy = Z_CopyString("hello");
    EXPECT_STREQ(copy, "hello");
    Z_Free(copy);
}

TEST_F(MemoryTest, ZoneSizeFromCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int zone_bytes;
    };
    const int block = 16 << 20;
    const Case cases[] = {
        {{"-zone", "2048"}, 2048 * 1024},
        {{"-zone", "1"}, 64 * 1024},       // below the floor
        {{"-zone", "-5"}, 64 * 1024},
        {{"-zone", "junk"}, 64 * 1024},
        {{"-zone", "999999"}, block / 4},  // above a quarter of the block
    };
    // Everything but the zone takes the same hunk space in every start.
    Start({}, block);
    const int others = Hunk_LowUsed() - DEFAULT_ZONE_SIZE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Start(c.args, block);
        EXPECT_EQ(Hunk_LowUsed() - others, c.zone_bytes);
    }
    Start({"-zone", "1"}, block);
    EXPECT_NE(TestEngine_Output().find("Memory_Init: -zone 1 KB is out of range, using 64 KB\n"), std::string::npos);
    EXPECT_EQ(FatalOf([] { Start({"-zone"}); }), "Memory_Init: you must specify a size in KB after -zone");
}

// ============================================================================
// Cache
// ============================================================================

class CacheTest : public MemoryTest {
protected:
    // Leaves `bytes` of free space between the hunk's ends.
    static void LeaveFree(int bytes) {
        ASSERT_NE(Hunk_HighAllocName(Hunk_FreeSpace() - bytes - 16, "filler"), nullptr);
        ASSERT_EQ(Hunk_FreeSpace(), bytes);
    }
};

TEST_F(CacheTest, AllocatesInTheFreeSpaceAndEvictsLeastRecentlyUsed) {
    LeaveFree(3 * 1024 + 512);
    CacheUser a{}, b{}, c{}, d{};
    uint8_t* pa = Bytes(Cache_Alloc(&a, 1000, "a"));
    uint8_t* pb = Bytes(Cache_Alloc(&b, 1000, "b"));
    uint8_t* pc = Bytes(Cache_Alloc(&c, 1000, "c"));
    EXPECT_EQ(pb - pa, 1040);  // 1000 + 40-byte header, raised to 16
    EXPECT_EQ(pc - pb, 1040);
    EXPECT_EQ(Cache_Get(&a), pa);  // a is now the most recently used
    uint8_t* pd = Bytes(Cache_Alloc(&d, 1000, "d"));
    EXPECT_EQ(b.data, nullptr);  // b was the least recently used
    EXPECT_EQ(pd, pb);
    EXPECT_EQ(a.data, pa);
    EXPECT_EQ(c.data, pc);
    EXPECT_EQ(Cache_Get(&b), nullptr);
    Cache_DropAll();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(d.data, nullptr);
}

TEST_F(CacheTest, LowAllocationMovesCachedDataUpOrDropsIt) {
    LeaveFree(8192);
    CacheUser a{}, b{};
    auto* pa = Bytes(Cache_Alloc(&a, 1000, "a"));
    std::memset(pa, 0xA5, 1000);
    Cache_Alloc(&b, 1000, "b");
    Cache_Free(&b);  // leaves room above a
    uint8_t* grown = Bytes(Hunk_AllocName(500, "grow"));
    EXPECT_EQ(grown - 16, pa - 40);  // the hunk block took a's place
    ASSERT_NE(a.data, nullptr);
    auto* moved = Bytes(a.data);
    EXPECT_GE(moved - 40, grown + 512);  // above the new low end
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(moved[i], 0xA5);

    // With no room left to move into, the data is dropped.
    Hunk_AllocName(Hunk_FreeSpace() - 16 - 500, "grow more");
    EXPECT_EQ(a.data, nullptr);
}

TEST_F(CacheTest, HighAllocationMovesCachedDataDownOrDropsIt) {
    LeaveFree(8192);
    CacheUser a{}, b{}, c{};
    auto* pa = Bytes(Cache_Alloc(&a, 1000, "a"));  // blocks of 1040 bytes at 0, 1040, 2080
    auto* pb = Bytes(Cache_Alloc(&b, 1000, "b"));
    auto* pc = Bytes(Cache_Alloc(&c, 1000, "c"));
    std::memset(pc, 0x5A, 1000);
    Cache_Free(&b);  // a gap between a and c
    // The top comes down to 3008 bytes above the bottom: c moves into the gap.
    Hunk_HighAllocName(8192 - 3008 - 16, "top");
    ASSERT_NE(c.data, nullptr);
    EXPECT_EQ(c.data, pb);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(Bytes(c.data)[i], 0x5A);
    // Down to 2000: no room left for c, which is dropped; a stays.
    Hunk_HighAllocName(1008 - 16, "more");
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(a.data, pa);
}

TEST_F(CacheTest, Misuse) {
    LeaveFree(4096);
    CacheUser a{};
    EXPECT_EQ(FatalOf([&] { Cache_Alloc(&a, 0, "zero"); }), "Cache_Alloc: size 0");
    EXPECT_EQ(FatalOf([&] { Cache_Free(&a); }), "Cache_Free: not allocated");
    Cache_Alloc(&a, 100, "a");
    EXPECT_EQ(FatalOf([&] { Cache_Alloc(&a, 100, "a"); }), "Cache_Alloc: allready allocated");
    Cache_Free(&a);
    EXPECT_EQ(FatalOf([&] { Cache_Alloc(&a, 5000, "big"); }), "Cache_TryAlloc: 5040 is greater then free hunk");
    // A request that only fits once the cache is empty drops everything first.
    CacheUser b{};
    Cache_Alloc(&b, 1000, "b");
    EXPECT_NE(Cache_Alloc(&a, 4000, "big"), nullptr);
    EXPECT_EQ(b.data, nullptr);
    Cache_Free(&a);
    Cache_Alloc(&b, 1000, "b");
    EXPECT_EQ(FatalOf([&] { Cache_Alloc(&a, 4090, "big"); }), "Cache_TryAlloc: 4144 is greater then free hunk");
    EXPECT_EQ(b.data, nullptr);
}

TEST_F(CacheTest, FlushCommandAndFreeReport) {
    Cache_AddCommands();
    CacheUser a{};
    Cache_Alloc(&a, 100, "a");
    TestEngine_Run("flush\n");
    EXPECT_EQ(a.data, nullptr);
    TestEngine_ClearOutput();
    Cache_ReportFree();
    EXPECT_EQ(TestEngine_Output(), "");  // a developer-only print
    developer.value = 1;
    Cache_ReportFree();
    developer.value = 0;
    char expected[64];
    snprintf(expected, sizeof(expected), "%4.1f megabyte data cache\n", Hunk_FreeSpace() / 1048576.0);
    EXPECT_NE(TestEngine_Output().find(expected), std::string::npos);
}

}  // namespace
