// The memory manager over the one block the system layer hands over: the hunk
// (a stack growing from both ends), the purgeable cache in the space between the
// ends, and the zone (a small first-fit allocator carved from the hunk).
//
// Header sizes are part of what callers observe (hunk usage, the zone's block
// sizes), so links inside the block are 32-bit offsets rather than pointers and
// every header keeps its fixed byte count on 64-bit hosts.
#include "sys/sys.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

// ============================================================================
// State
// ============================================================================

namespace {

// Zone records. Links are byte offsets from the start of the zone.
struct ZoneBlock {
    int32_t size;   // bytes, header and trailer included; 0 for the list head
    int32_t tag;    // 0 free, otherwise in use
    int32_t id;     // ZONE_ID in every real block
    int32_t next;   // next block in address order (the list head after the last)
    int32_t prev;   // previous block in address order
    int32_t spare;  // keeps the header a multiple of 8
};
static_assert(sizeof(ZoneBlock) == 24);

struct ZoneHeader {
    int32_t size;    // bytes of the whole zone, this header included
    ZoneBlock head;  // never free: size 0, tag 1, id 0
    int32_t rover;   // block where the next search starts
};
static_assert(sizeof(ZoneHeader) == 32);

constexpr int ZONE_TRAILER = 4;      // the zone id again, after the user's bytes
constexpr int ZONE_MIN_SPLIT = 64;   // a remainder this small stays with the block
constexpr int ZONE_HEAD = static_cast<int>(offsetof(ZoneHeader, head));
constexpr int ZONE_FIRST_BLOCK = static_cast<int>(sizeof(ZoneHeader));
constexpr int ZONE_MIN_KB = 64;      // smallest -zone accepted

struct HunkHeader {
    int32_t sentinel;  // HUNK_SENTINEL
    int32_t size;      // bytes, header included
    char name[8];      // cut to 8, zero-filled; not terminated when 8 long
};
static_assert(sizeof(HunkHeader) == 16);

// Cache records. Links are byte offsets from the memory block plus one, so a
// zeroed header holds null links; CACHE_HEAD_LINK names the static head.
struct CacheBlock {
    int32_t size;      // bytes, header included, multiple of 16
    int32_t prev;      // address ring
    int32_t next;
    int32_t lru_prev;  // least-recently-used ring; the head's lru_next end is newest
    int32_t lru_next;
    char name[12];     // for debugging only; cut to 11 characters, terminated
    CacheUser* user;   // owner whose pointer the cache clears when it drops the data
};
static_assert(sizeof(CacheBlock) == 40);

constexpr int32_t CACHE_NULL_LINK = 0;
constexpr int32_t CACHE_HEAD_LINK = -1;

struct MemoryState {
    // The block
    uint8_t* base;    // first byte
    int size;         // bytes
    // Hunk
    int low;          // bytes used from the bottom
    int high;         // bytes used from the top
    bool temp_active; // a temporary high block exists
    int temp_mark;    // high mark to return to when it ends
    // Zone
    uint8_t* zone;    // the zone's header, inside the first hunk block
    // Cache
    CacheBlock head;  // ring head of both cache rings
};

MemoryState mem;

// ============================================================================
// Zone helpers
// ============================================================================

ZoneHeader* Zone() { return reinterpret_cast<ZoneHeader*>(mem.zone); }
ZoneBlock* ZoneAt(int32_t offset) { return reinterpret_cast<ZoneBlock*>(mem.zone + offset); }
int32_t ZoneOffset(const ZoneBlock* block) {
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(block) - mem.zone);
}

// Raises a size to the next multiple of `unit` (a power of two), in 64 bits so
// that no request can wrap.
int64_t RoundUp(int64_t size, int64_t unit) { return (size + unit - 1) & ~(unit - 1); }

// ============================================================================
// Cache helpers
// ============================================================================

CacheBlock* CacheAt(int32_t link) {
    if (link == CACHE_HEAD_LINK) return &mem.head;
    if (link == CACHE_NULL_LINK) return nullptr;
    return reinterpret_cast<CacheBlock*>(mem.base + (link - 1));
}

int32_t CacheLink(const CacheBlock* block) {
    if (block == &mem.head) return CACHE_HEAD_LINK;
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(block) - mem.base) + 1;
}

uint8_t* BlockBytes(CacheBlock* block) { return reinterpret_cast<uint8_t*>(block); }
CacheBlock* BlockOf(void* data) { return reinterpret_cast<CacheBlock*>(static_cast<uint8_t*>(data)) - 1; }

bool CacheEmpty() { return mem.head.next == CACHE_HEAD_LINK; }

uint8_t* FreeBottom() { return mem.base + mem.low; }
uint8_t* FreeTop() { return mem.base + mem.size - mem.high; }

void Cache_UnlinkLRU(CacheBlock* block) {
    if (block->lru_next == CACHE_NULL_LINK || block->lru_prev == CACHE_NULL_LINK) {
        Sys_FatalError("Cache_UnlinkLRU: NULL link");
    }
    CacheAt(block->lru_next)->lru_prev = block->lru_prev;
    CacheAt(block->lru_prev)->lru_next = block->lru_next;
    block->lru_prev = block->lru_next = CACHE_NULL_LINK;
}

void Cache_MakeLRU(CacheBlock* block) {
    if (block->lru_next != CACHE_NULL_LINK || block->lru_prev != CACHE_NULL_LINK) {
        Sys_FatalError("Cache_MakeLRU: active link");
    }
    CacheAt(mem.head.lru_next)->lru_prev = CacheLink(block);
    block->lru_next = mem.head.lru_next;
    block->lru_prev = CACHE_HEAD_LINK;
    mem.head.lru_next = CacheLink(block);
}

// Places a new block of `size` bytes at `where`, in front of `before` in the
// address ring, and makes it the most recently used.
CacheBlock* Cache_Place(uint8_t* where, int size, CacheBlock* before) {
    auto* block = reinterpret_cast<CacheBlock*>(where);
    std::memset(block, 0, sizeof(CacheBlock));
    block->size = size;
    block->next = CacheLink(before);
    block->prev = before->prev;
    CacheAt(before->prev)->next = CacheLink(block);
    before->prev = CacheLink(block);
    Cache_MakeLRU(block);
    return block;
}

// Finds room for a block of `size` bytes in the free space between the hunk's
// ends: the first gap in address order, else after the last block. With
// `skip_first`, the gap in front of the lowest block is not used (that block is
// the one being moved away from there). Candidates never start below the low
// end nor end above the high end, so every block stays in the free space.
CacheBlock* Cache_TryAlloc(int size, bool skip_first) {
    if (CacheEmpty()) {
        if (FreeTop() - FreeBottom() < size) {
            if (skip_first) return nullptr;
            Sys_FatalError("Cache_TryAlloc: %i is greater then free hunk", size);
        }
        return Cache_Place(FreeBottom(), size, &mem.head);
    }

    uint8_t* candidate = FreeBottom();
    CacheBlock* first = CacheAt(mem.head.next);
    for (CacheBlock* block = first; block != &mem.head; block = CacheAt(block->next)) {
        uint8_t* gap_end = BlockBytes(block) < FreeTop() ? BlockBytes(block) : FreeTop();
        if ((!skip_first || block != first) && gap_end - candidate >= size) {
            return Cache_Place(candidate, size, block);
        }
        uint8_t* after = BlockBytes(block) + block->size;
        if (after > candidate) candidate = after;
    }
    if (FreeTop() - candidate >= size) return Cache_Place(candidate, size, &mem.head);
    return nullptr;
}

void Cache_FreeBlock(CacheBlock* block) { Cache_Free(block->user); }

// Moves a block to another place in the free space, or drops it when there is no
// room (its owner reloads the data on next use).
void Cache_Relocate(CacheBlock* block) {
    CacheBlock* moved = Cache_TryAlloc(block->size, true);
    if (!moved) {
        Cache_FreeBlock(block);
        return;
    }
    std::memcpy(moved + 1, block + 1, static_cast<size_t>(block->size) - sizeof(CacheBlock));
    std::memcpy(moved->name, block->name, sizeof(moved->name));
    CacheUser* user = block->user;
    Cache_Free(user);
    moved->user = user;
    user->data = moved + 1;
}

// Clears the cache out of the bottom of the free space, up to `new_low` bytes.
void Cache_EvictBelow(int new_low) {
    while (!CacheEmpty()) {
        CacheBlock* lowest = CacheAt(mem.head.next);
        if (BlockBytes(lowest) >= mem.base + new_low) return;
        Cache_Relocate(lowest);
    }
}

// Clears the cache out of the top of the free space, down to `new_high` bytes
// from the end. A block that comes back to the top after a move is dropped.
void Cache_EvictAbove(int new_high) {
    CacheBlock* last_moved = nullptr;
    while (!CacheEmpty()) {
        CacheBlock* highest = CacheAt(mem.head.prev);
        if (BlockBytes(highest) + highest->size <= mem.base + mem.size - new_high) return;
        if (highest == last_moved) {
            Cache_FreeBlock(highest);
        } else {
            Cache_Relocate(highest);
            last_moved = highest;
        }
    }
}

void Cache_Start() {
    std::memset(&mem.head, 0, sizeof(mem.head));
    mem.head.prev = mem.head.next = CACHE_HEAD_LINK;
    mem.head.lru_prev = mem.head.lru_next = CACHE_HEAD_LINK;
}

void Zone_Clear(uint8_t* zone, int size) {
    mem.zone = zone;
    ZoneHeader* header = Zone();
    header->size = size;
    ZoneBlock* block = ZoneAt(ZONE_FIRST_BLOCK);
    header->head.size = 0;
    header->head.tag = 1;
    header->head.id = 0;
    header->head.next = header->head.prev = ZONE_FIRST_BLOCK;
    header->head.spare = 0;
    header->rover = ZONE_FIRST_BLOCK;
    block->size = size - ZONE_FIRST_BLOCK;
    block->tag = 0;
    block->id = ZONE_ID;
    block->next = block->prev = ZONE_HEAD;
    block->spare = 0;
}

// The zone's size from the -zone request in kilobytes, kept between ZONE_MIN_KB
// and a quarter of the memory block so that a typing slip cannot starve the hunk.
int ZoneSize(int block_size, int zone_kb) {
    if (zone_kb == MEMORY_DEFAULT_ZONE) return DEFAULT_ZONE_SIZE;
    int64_t requested = static_cast<int64_t>(zone_kb) * 1024;
    int64_t lowest = ZONE_MIN_KB * 1024;
    int64_t highest = (block_size / 4) & ~15;
    int64_t size = requested;
    if (size < lowest) size = lowest;
    if (size > highest) size = highest;
    if (size != requested) {
        Con_Print("Memory_Init: -zone %lld KB is out of range, using %lld KB\n",
                  static_cast<long long>(requested / 1024), static_cast<long long>(size / 1024));
    }
    return static_cast<int>(size);
}

}  // namespace

// ============================================================================
// Start-up
// ============================================================================

void Memory_Init(void* base, int size, int zone_kb) {
    mem = MemoryState{};
    mem.base = static_cast<uint8_t*>(base);
    mem.size = size;
    Cache_Start();
    int zone_size = ZoneSize(size, zone_kb);
    Zone_Clear(static_cast<uint8_t*>(Hunk_AllocName(zone_size, "zone")), zone_size);
}

// ============================================================================
// Zone
// ============================================================================

void* Z_TagMalloc(int size, int tag) {
    if (tag == 0) Sys_FatalError("Z_TagMalloc: tried to use a 0 tag");
    if (size < 0) return nullptr;
    int64_t needed64 = RoundUp(static_cast<int64_t>(size) + sizeof(ZoneBlock) + ZONE_TRAILER, 8);
    if (needed64 > Zone()->size) return nullptr;
    int needed = static_cast<int>(needed64);

    // First fit from the rover, one lap at most; the block just behind the rover
    // is the last one examined. Free blocks are never adjacent, so `base` is
    // always a single block.
    ZoneBlock* base = ZoneAt(Zone()->rover);
    ZoneBlock* rover = base;
    ZoneBlock* stop = ZoneAt(base->prev);
    do {
        if (rover == stop) return nullptr;
        if (rover->tag) {
            base = rover = ZoneAt(rover->next);
        } else {
            rover = ZoneAt(rover->next);
        }
    } while (base->tag || base->size < needed);

    int extra = base->size - needed;
    if (extra > ZONE_MIN_SPLIT) {
        auto* split = reinterpret_cast<ZoneBlock*>(reinterpret_cast<uint8_t*>(base) + needed);
        split->size = extra;
        split->tag = 0;
        split->id = ZONE_ID;
        split->spare = 0;
        split->prev = ZoneOffset(base);
        split->next = base->next;
        ZoneAt(split->next)->prev = ZoneOffset(split);
        base->next = ZoneOffset(split);
        base->size = needed;
    }
    base->tag = tag;
    Zone()->rover = base->next;
    base->id = ZONE_ID;
    int32_t trailer = ZONE_ID;
    std::memcpy(reinterpret_cast<uint8_t*>(base) + base->size - ZONE_TRAILER, &trailer, ZONE_TRAILER);
    return base + 1;
}

void* Z_Malloc(int size) {
    Z_CheckHeap();
    void* data = Z_TagMalloc(size, 1);
    if (!data) Sys_FatalError("Z_Malloc: failed on allocation of %i bytes", size);
    std::memset(data, 0, static_cast<size_t>(size));
    return data;
}

void Z_Free(void* ptr) {
    if (!ptr) Sys_FatalError("Z_Free: NULL pointer");
    // A pointer from elsewhere, or not where a block's bytes could start, is
    // refused without reading in front of it.
    auto address = reinterpret_cast<uintptr_t>(ptr);
    auto zone = reinterpret_cast<uintptr_t>(mem.zone);
    if (!mem.zone || address < zone + ZONE_FIRST_BLOCK + sizeof(ZoneBlock) ||
        address >= zone + static_cast<uintptr_t>(Zone()->size) || ((address - zone) & 7) != 0) {
        Con_DevPrint("Z_Free: freed a pointer without ZONEID\n");
        return;
    }
    ZoneBlock* block = static_cast<ZoneBlock*>(ptr) - 1;
    if (block->id != ZONE_ID) {
        Con_DevPrint("Z_Free: freed a pointer without ZONEID\n");
        return;
    }
    if (block->tag == 0) Sys_FatalError("Z_Free: freed a freed pointer");

    block->tag = 0;
    ZoneBlock* other = ZoneAt(block->prev);
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        ZoneAt(other->next)->prev = ZoneOffset(other);
        if (Zone()->rover == ZoneOffset(block)) Zone()->rover = ZoneOffset(other);
        block = other;
    }
    other = ZoneAt(block->next);
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        ZoneAt(block->next)->prev = ZoneOffset(block);
        if (Zone()->rover == ZoneOffset(other)) Zone()->rover = ZoneOffset(block);
    }
}

void Z_CheckHeap() {
    for (ZoneBlock* block = ZoneAt(Zone()->head.next); block->next != ZONE_HEAD; block = ZoneAt(block->next)) {
        if (ZoneOffset(block) + block->size != block->next) {
            Sys_FatalError("Z_CheckHeap: block size does not touch the next block\n");
        }
        if (ZoneAt(block->next)->prev != ZoneOffset(block)) {
            Sys_FatalError("Z_CheckHeap: next block doesn't have proper back link\n");
        }
        if (!block->tag && !ZoneAt(block->next)->tag) Sys_FatalError("Z_CheckHeap: two consecutive free blocks\n");
    }
}

char* Z_CopyString(const char* text) {
    int length = static_cast<int>(std::strlen(text)) + 1;
    char* copy = static_cast<char*>(Z_Malloc(length));
    std::memcpy(copy, text, static_cast<size_t>(length));
    return copy;
}

// ============================================================================
// Hunk
// ============================================================================

namespace {

// Fills a fresh hunk block's header and returns the user's bytes.
void* Hunk_MakeBlock(uint8_t* where, int size, const char* name) {
    std::memset(where, 0, static_cast<size_t>(size));
    auto* header = reinterpret_cast<HunkHeader*>(where);
    header->size = size;
    header->sentinel = HUNK_SENTINEL;
    // Up to 8 characters; the field is already zero-filled, and a name of 8 or
    // more characters is left unterminated inside it.
    for (size_t i = 0; i < sizeof(header->name) && name[i]; ++i) header->name[i] = name[i];
    return header + 1;
}

// Block size for a request: the size raised to a multiple of 16, plus the header.
int64_t Hunk_BlockSize(int size) { return RoundUp(size, 16) + static_cast<int64_t>(sizeof(HunkHeader)); }

int ClampForMessage(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

void Hunk_EndTemp() {
    if (!mem.temp_active) return;
    mem.temp_active = false;
    Hunk_FreeToHighMark(mem.temp_mark);
}

}  // namespace

void* Hunk_AllocName(int size, const char* name) {
    if (size < 0) Sys_FatalError("Hunk_AllocName: bad size: %i", size);
    int64_t block_size = Hunk_BlockSize(size);
    if (mem.size - mem.low - mem.high < block_size) {
        Sys_FatalError("Hunk_AllocName: failed on %i bytes", ClampForMessage(block_size));
    }
    uint8_t* where = mem.base + mem.low;
    mem.low += static_cast<int>(block_size);
    Cache_EvictBelow(mem.low);
    return Hunk_MakeBlock(where, static_cast<int>(block_size), name);
}

void* Hunk_AllocUnnamed(int size) { return Hunk_AllocName(size, "unknown"); }

int Hunk_GetLowMark() { return mem.low; }

void Hunk_FreeToLowMark(int mark) {
    if (mark < 0 || mark > mem.low) Sys_FatalError("Hunk_FreeToLowMark: bad mark %i", mark);
    std::memset(mem.base + mark, 0, static_cast<size_t>(mem.low - mark));
    mem.low = mark;
}

int Hunk_GetHighMark() {
    Hunk_EndTemp();
    return mem.high;
}

void Hunk_FreeToHighMark(int mark) {
    Hunk_EndTemp();
    if (mark < 0 || mark > mem.high) Sys_FatalError("Hunk_FreeToHighMark: bad mark %i", mark);
    std::memset(mem.base + mem.size - mem.high, 0, static_cast<size_t>(mem.high - mark));
    mem.high = mark;
}

void* Hunk_HighAllocName(int size, const char* name) {
    if (size < 0) Sys_FatalError("Hunk_HighAllocName: bad size: %i", size);
    Hunk_EndTemp();
    int64_t block_size = Hunk_BlockSize(size);
    if (mem.size - mem.low - mem.high < block_size) {
        Con_Print("Hunk_HighAlloc: failed on %i bytes\n", ClampForMessage(block_size));
        return nullptr;
    }
    mem.high += static_cast<int>(block_size);
    Cache_EvictAbove(mem.high);
    return Hunk_MakeBlock(mem.base + mem.size - mem.high, static_cast<int>(block_size), name);
}

void* Hunk_AllocTemp(int size) {
    Hunk_EndTemp();
    if (size < 0) Sys_FatalError("Hunk_HighAllocName: bad size: %i", size);
    int rounded = ClampForMessage(RoundUp(size, 16));
    mem.temp_mark = Hunk_GetHighMark();
    void* data = Hunk_HighAllocName(rounded, "temp");
    mem.temp_active = true;
    return data;
}

void Hunk_Check() {
    for (uint8_t* p = mem.base; p < mem.base + mem.low;) {
        auto* header = reinterpret_cast<HunkHeader*>(p);
        if (header->sentinel != HUNK_SENTINEL) Sys_FatalError("Hunk_Check: trahsed sentinal");
        if (header->size < 16 || header->size > mem.base + mem.size - p) Sys_FatalError("Hunk_Check: bad size");
        p += header->size;
    }
}

int Hunk_LowUsed() { return mem.low; }
int Hunk_HighUsed() { return mem.high; }
int Hunk_FreeSpace() { return mem.size - mem.low - mem.high; }

// ============================================================================
// Cache
// ============================================================================

void* Cache_Alloc(CacheUser* user, int size, const char* name) {
    if (user->data) Sys_FatalError("Cache_Alloc: allready allocated");
    if (size <= 0) Sys_FatalError("Cache_Alloc: size %i", size);
    int64_t block_size64 = RoundUp(static_cast<int64_t>(size) + sizeof(CacheBlock), 16);
    if (block_size64 > INT_MAX) Sys_FatalError("Cache_Alloc: out of memory");
    int block_size = static_cast<int>(block_size64);
    for (;;) {
        CacheBlock* block = Cache_TryAlloc(block_size, false);
        if (block) {
            {
                size_t used = 0;
                for (; name && name[used] && used < sizeof(block->name) - 1; ++used) block->name[used] = name[used];
                block->name[used] = 0;
            }
            block->user = user;
            user->data = block + 1;
            break;
        }
        if (mem.head.lru_prev == CACHE_HEAD_LINK) Sys_FatalError("Cache_Alloc: out of memory");
        Cache_FreeBlock(CacheAt(mem.head.lru_prev));
    }
    return Cache_Get(user);
}

void* Cache_Get(CacheUser* user) {
    if (!user->data) return nullptr;
    CacheBlock* block = BlockOf(user->data);
    Cache_UnlinkLRU(block);
    Cache_MakeLRU(block);
    return user->data;
}

void Cache_Free(CacheUser* user) {
    if (!user->data) Sys_FatalError("Cache_Free: not allocated");
    CacheBlock* block = BlockOf(user->data);
    CacheAt(block->prev)->next = block->next;
    CacheAt(block->next)->prev = block->prev;
    block->prev = block->next = CACHE_NULL_LINK;
    user->data = nullptr;
    Cache_UnlinkLRU(block);
}

void Cache_DropAll() {
    while (!CacheEmpty()) Cache_FreeBlock(CacheAt(mem.head.next));
}

void Cache_ReportFree() {
    Con_DevPrint("%4.1f megabyte data cache\n", (mem.size - mem.high - mem.low) / 1048576.0);
}
