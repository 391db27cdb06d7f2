// The text tokenizer, the command-line parameter table with its game flags,
// CRC-16 and the engine's pseudo-random generator. Owns parse_token, the
// parameter table, param_line and the generator's seed.
#include "common/common.h"

#include <array>
#include <cstring>

char parse_token[MAX_TOKEN];
int param_count;
const char* param_values[MAX_PARAMS + 7 + 1];
char param_line[256];
bool standard_game = true;
bool rogue;
bool hipnotic;

// ============================================================================
// Tokenizer
// ============================================================================

namespace {

// The characters that always form a token of their own.
bool IsSingleCharToken(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ':';
}

// Blanks are every byte whose signed value is 32 or less, which takes in the
// control characters and every byte from 128 up.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

}  // namespace

// A token longer than the buffer keeps its first MAX_TOKEN - 1 characters; the
// rest of it is consumed, so a long word never turns into a second token.
const char* COM_ParseToken(const char* text) {
    int len = 0;
    parse_token[0] = 0;
    if (!text) return nullptr;

    for (;;) {
        while (*text && IsBlank(*text)) ++text;
        if (!*text) return nullptr;
        if (text[0] == '/' && text[1] == '/') {
            while (*text && *text != '\n') ++text;
            continue;
        }
        break;
    }

    if (*text == '"') {
        ++text;
        while (*text && *text != '"') {
            if (len < MAX_TOKEN - 1) parse_token[len++] = *text;
            ++text;
        }
        parse_token[len] = 0;
        return *text ? text + 1 : text;
    }

    if (IsSingleCharToken(*text)) {
        parse_token[0] = *text;
        parse_token[1] = 0;
        return text + 1;
    }

    while (*text && !IsBlank(*text) && !IsSingleCharToken(*text)) {
        if (len < MAX_TOKEN - 1) parse_token[len++] = *text;
        ++text;
    }
    parse_token[len] = 0;
    return text;
}

// ============================================================================
// Command-line parameters
// ============================================================================

namespace {

// Parameters a "-safe" start adds, in this order.
constexpr std::array<const char*, 7> kSafeParams = {
    "-stdvid", "-nolan", "-nosound", "-nocdaudio", "-nojoy", "-nomouse", "-dibonly",
};

// The entry after the last parameter.
constexpr const char* kParamSentinel = " ";

constexpr int kParamLineChars = static_cast<int>(sizeof(param_line)) - 1;

}  // namespace

void COM_InitParams(int count, const char** vector) {
    std::memset(param_values, 0, sizeof(param_values));
    param_count = 0;
    standard_game = true;
    rogue = false;
    hipnotic = false;
    COM_SeedRandom(1);

    if (count < 0 || !vector) count = 0;
    if (count > MAX_PARAMS) count = MAX_PARAMS;

    // The joined line: each argument followed by one space, 255 characters at most.
    int used = 0;
    for (int i = 0; i < count && used < kParamLineChars; ++i) {
        const char* arg = vector[i];
        if (!arg) continue;
        for (; *arg && used < kParamLineChars; ++arg) param_line[used++] = *arg;
        if (used < kParamLineChars) param_line[used++] = ' ';
    }
    param_line[used] = 0;

    bool safe = false;
    for (int i = 0; i < count; ++i) {
        param_values[param_count++] = vector[i];
        if (vector[i] && std::strcmp(vector[i], "-safe") == 0) safe = true;
    }
    if (safe) {
        for (const char* p : kSafeParams) param_values[param_count++] = p;
    }
    param_values[param_count] = kParamSentinel;

    if (COM_FindParam("-rogue")) {
        rogue = true;
        standard_game = false;
    }
    if (COM_FindParam("-hipnotic")) {
        hipnotic = true;
        standard_game = false;
    }
}

int COM_FindParam(const char* name) {
    if (!name) return 0;
    for (int i = 1; i < param_count; ++i) {
        if (param_values[i] && std::strcmp(param_values[i], name) == 0) return i;
    }
    return 0;
}

// ============================================================================
// CRC-16 (CCITT polynomial 0x1021, non-reflected)
// ============================================================================

namespace {

constexpr uint16_t kCrcInit = 0xFFFF;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0);

}  // namespace

void CRC16_Start(uint16_t* value) { *value = kCrcInit; }

void CRC16_Byte(uint16_t* value, uint8_t byte) {
    *value = static_cast<uint16_t>((*value << 8) ^ kCrcTable[((*value >> 8) ^ byte) & 0xFF]);
}

uint16_t CRC16_Final(uint16_t value) { return value; }

uint16_t CRC16_Block(const void* data, int length) {
    uint16_t crc;
    CRC16_Start(&crc);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i) CRC16_Byte(&crc, bytes[i]);
    return CRC16_Final(crc);
}

// ============================================================================
// Pseudo-random generator
// ============================================================================

namespace {

// Linear congruential generator; the same sequence on every platform and run.
uint32_t random_seed = 1;

}  // namespace

int COM_Random() {
    random_seed = random_seed * 214013u + 2531011u;
    return static_cast<int>((random_seed >> 16) & COM_RAND_MAX);
}

void COM_SeedRandom(uint32_t seed) { random_seed = seed; }

int COM_ZoneRequest() {
    int index = COM_FindParam("-zone");
    if (!index) return MEMORY_DEFAULT_ZONE;
    if (index == param_count - 1) Sys_FatalError("Memory_Init: you must specify a size in KB after -zone");
    return Str_ToInt(param_values[index + 1]);
}
