// The engine's own memory, string and number routines, the rotating formatter
// and the file-name helpers. Comparisons answer 0 for equal and -1 otherwise;
// callers rely on that (and on the other quirks kept here).
#include "common/common.h"

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstring>

// ============================================================================
// Memory and strings
// ============================================================================

void Mem_Fill(void* dest, int byte, int count) {
    if (count > 0) std::memset(dest, byte, static_cast<size_t>(count));
}

void Mem_Copy(void* dest, const void* src, int count) {
    if (count > 0) std::memcpy(dest, src, static_cast<size_t>(count));
}

// Compares from the last byte backwards.
int Mem_Compare(const void* a, const void* b, int count) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    while (count-- > 0) {
        if (pa[count] != pb[count]) return -1;
    }
    return 0;
}

int Mem_FindByte(const void* data, int length, int byte) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i) {
        if (p[i] == static_cast<uint8_t>(byte)) return i;
    }
    return -1;
}

void Str_Copy(char* dest, const char* src) {
    while (*src) *dest++ = *src++;
    *dest = 0;
}

// Like the C library's strncpy without the padding: a source of `count` or more
// characters leaves `dest` unterminated. Use Str_CopyBounded for a safe copy.
void Str_CopyN(char* dest, const char* src, int count) {
    while (*src && count > 0) {
        *dest++ = *src++;
        --count;
    }
    if (count > 0) *dest = 0;
}

void Str_Append(char* dest, const char* src) { Str_Copy(dest + Str_Length(dest), src); }

int Str_Length(const char* text) {
    int len = 0;
    while (text[len]) ++len;
    return len;
}

char* Str_FindLast(const char* text, int ch) {
    const char* found = nullptr;
    for (; *text; ++text) {
        if (*text == static_cast<char>(ch)) found = text;
    }
    return const_cast<char*>(found);
}

int Str_Compare(const char* a, const char* b) {
    for (;;) {
        if (*a != *b) return -1;
        if (!*a) return 0;
        ++a;
        ++b;
    }
}

int Str_CompareN(const char* a, const char* b, int count) {
    for (; count > 0; --count) {
        if (*a != *b) return -1;
        if (!*a) return 0;
        ++a;
        ++b;
    }
    return 0;
}

namespace {

// Only the ASCII letters fold; every other byte compares as it is.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

int Str_CompareNoCaseN(const char* a, const char* b, int count) {
    for (; count > 0; --count) {
        char ca = FoldCase(*a++);
        char cb = FoldCase(*b++);
        if (ca != cb) return -1;
        if (!ca) return 0;
    }
    return 0;
}

int Str_CompareNoCase(const char* a, const char* b) { return Str_CompareNoCaseN(a, b, 99999); }

int Str_CopyBounded(char* dest, const char* src, int dest_size) {
    if (dest_size <= 0) return 0;
    int len = 0;
    if (src) {
        while (src[len] && len < dest_size - 1) {
            dest[len] = src[len];
            ++len;
        }
    }
    dest[len] = 0;
    return len;
}

// ============================================================================
// Number readers
// ============================================================================

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Saturation limit of the integer reader's magnitude: one more than INT_MAX, so
// that "-2147483648" still reads exactly.
constexpr int64_t kIntMagnitudeLimit = static_cast<int64_t>(INT_MAX) + 1;

// The number reader saturates at the largest single-precision value: every
// caller keeps the result in a float.
constexpr double kNumberLimit = FLT_MAX;

int SaturateInt(int sign, int64_t magnitude) {
    int64_t v = sign * magnitude;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double SaturateNumber(double v) {
    if (v > kNumberLimit) return kNumberLimit;
    if (v < -kNumberLimit) return -kNumberLimit;
    return v;
}

}  // namespace

// Accepts "-", then "0x" hexadecimal, a quoted character ('A) or decimal digits,
// reading until the first character that does not belong. No leading blanks.
// Values beyond the int range saturate.
int Str_ToInt(const char* text) {
    int sign = 1;
    if (*text == '-') {
        sign = -1;
        ++text;
    }
    int64_t value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        for (int d; (d = HexDigit(*text)) >= 0; ++text) {
            value = value * 16 + d;
            if (value > kIntMagnitudeLimit) value = kIntMagnitudeLimit;
        }
        return SaturateInt(sign, value);
    }
    if (text[0] == '\'') return sign * static_cast<signed char>(text[1]);
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > kIntMagnitudeLimit) value = kIntMagnitudeLimit;
    }
    return SaturateInt(sign, value);
}

// Skips leading blanks, then reads like Str_ToInt, or digits with decimal points:
// the value is all digits read as one integer, divided by ten once for every digit
// after the last point ("1.2.3" is 12.3). No exponent form. Saturates at the
// single-precision range.
double Str_ToNumber(const char* text) {
    while (*text && static_cast<signed char>(*text) < 33) ++text;
    double sign = 1;
    if (*text == '-') {
        sign = -1;
        ++text;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        double value = 0;
        for (int d; (d = HexDigit(*text)) >= 0; ++text) {
            if (value < kNumberLimit) value = value * 16 + d;
        }
        return SaturateNumber(sign * value);
    }
    if (text[0] == '\'') return sign * static_cast<signed char>(text[1]);

    // Digits beyond the point where the total passes the limit no longer change
    // the leading figures; they are counted as powers of ten instead.
    double total = 0;
    int digits = 0;        // digits read
    int dropped = 0;       // digits not added to the total
    int point_mark = -1;   // digits read before the last point, or -1
    for (;; ++text) {
        char c = *text;
        if (c == '.') {
            point_mark = digits;
        } else if (c >= '0' && c <= '9') {
            if (total < 1e300) {
                total = total * 10 + (c - '0');
            } else {
                ++dropped;
            }
            ++digits;
        } else {
            break;
        }
    }
    int scale = (point_mark >= 0) ? digits - point_mark : 0;  // tens to divide by
    scale -= dropped;
    for (; scale > 0 && total != 0; --scale) total /= 10;
    for (; scale < 0 && total < kNumberLimit; ++scale) total *= 10;
    return SaturateNumber(sign * total);
}

// ============================================================================
// Rotating formatter
// ============================================================================

namespace {

constexpr int kFormatBuffers = 8;
constexpr int kFormatSize = 1024;

struct FormatState {
    char buffers[kFormatBuffers][kFormatSize];  // results, oldest overwritten first
    int next;                                   // index of the buffer used last
};

FormatState format_state;

}  // namespace

char* Str_Format(const char* format, ...) {
    format_state.next = (format_state.next + 1) & (kFormatBuffers - 1);
    char* out = format_state.buffers[format_state.next];
    va_list args;
    va_start(args, format);
    vsnprintf(out, kFormatSize, format, args);
    va_end(args);
    return out;
}

// ============================================================================
// File names
// ============================================================================

const char* Path_SkipDirs(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') last = p + 1;
    }
    return last;
}

// Stops at the first dot, not the last: "maps/dm1.old.bsp" gives "maps/dm1".
void Path_StripExtension(const char* in, char* out, int out_size) {
    if (out_size <= 0) return;
    int len = 0;
    while (in[len] && in[len] != '.' && len < out_size - 1) {
        out[len] = in[len];
        ++len;
    }
    out[len] = 0;
}

const char* Path_Extension(const char* name) {
    static char extension[8];
    int len = 0;
    const char* dot = std::strchr(name, '.');
    if (dot) {
        for (++dot; dot[len] && len < static_cast<int>(sizeof(extension)) - 1; ++len) extension[len] = dot[len];
    }
    extension[len] = 0;
    return extension;
}

// The name between the last '/' in front of the last '.' and that '.', or
// "?model?" when there is no dot or nothing between them.
void Path_BaseName(const char* in, char* out, int out_size) {
    if (out_size <= 0) return;
    const char* dot = Str_FindLast(in, '.');
    const char* start = in;
    if (dot) {
        for (const char* p = dot; p > in; --p) {
            if (p[-1] == '/') {
                start = p;
                break;
            }
        }
    }
    if (!dot || dot == start) {
        Str_CopyBounded(out, "?model?", out_size);
        return;
    }
    int len = static_cast<int>(dot - start);
    if (len > out_size - 1) len = out_size - 1;
    std::memcpy(out, start, static_cast<size_t>(len));
    out[len] = 0;
}

// Appends `extension` unless a dot follows the last '/'. The first character of
// the path is not examined, so ".cfg" alone still gets the extension. A path with
// no room for the whole extension is left as it is rather than given half of one.
void Path_DefaultExtension(char* path, int path_size, const char* extension) {
    int len = Str_Length(path);
    for (int i = len - 1; i > 0; --i) {
        if (path[i] == '/') break;
        if (path[i] == '.') return;
    }
    if (len + Str_Length(extension) < path_size) Str_Copy(path + len, extension);
}
