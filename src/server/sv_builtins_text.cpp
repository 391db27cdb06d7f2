// Builtins of mathematics, number texts, strings and files, and the shared
// text buffers. Every text result stays inside its fixed buffer (longer results
// are truncated); file names stay inside the game directory and programs get
// their own table of file handles.
#include "sv_local.h"

#include "console/console.h"
#include "sys/sys.h"
#include "platform/platform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Reads each builtin's arguments from the program's parameters, computes, and hands back a float,
// a vector or a string reference through the PR_Return calls. Text results are built in the fixed
// buffers of `pf` and registered by PF_ReturnText, so a later builtin that uses the same buffer
// overwrites an earlier result. Stored strings and open files sit in slot tables of the same
// state, where a null entry marks a free slot. A file handle is simply its slot number, checked by
// FileOfHandle at each use.
constexpr int PF_MAX_FILES = 29;        // files a program may hold open at once
constexpr int PF_MAX_STORED = 1024;     // zone strings from the store builtin alive at once
constexpr double RAD_TO_DEG = 57.29577951308232;

// The joined arguments, the temporary text and the concatenation have separate buffers because
// PF_StringConcat reads the first while it writes the last.
struct TextState {
    char argtext[PF_ARGTEXT_SIZE];
    char temp[PF_TEMP_SIZE];
    char concat[PF_TEMP_SIZE];
    FILE* files[PF_MAX_FILES + 1];       // slot 0 unused; outlive levels
    char* stored[PF_MAX_STORED];         // zone copies handed to the program
};

TextState pf;

// The mask keeps 15 bits, 0 to 32767, and dividing by 32767 rather than 32768 makes both ends
// reachable: 0 gives 0.0 and 0x7FFF gives exactly 1.0.
float RandomFraction() { return static_cast<float>(COM_Random() & 0x7FFF) / 32767.0f; }

// Appends `src` to `dest` (of `size` bytes) as far as it fits; returns the new length.
int AppendBounded(char* dest, int length, int size, const char* src) {
    while (*src && length < size - 1) dest[length++] = *src++;
    // The loop stops at size - 1, so the terminator has room: a 128-byte buffer takes at most 127
    // characters. The caller must pass a length below size.
    dest[length] = 0;
    return length;
}

// ---- mathematics ----

}  // namespace

void PF_RandomFraction() { PR_ReturnFloat(RandomFraction()); }

void PF_UnitVector() {
    const float* v = PR_ParmVector(0);
    double len = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                           static_cast<double>(v[2]) * v[2]);
    vec3_t out = {0, 0, 0};
    // The zero vector has no direction and comes back unchanged instead of dividing by zero.
    // Otherwise (3, 4, 0) has length 5 and is scaled to about (0.6, 0.8, 0).
    if (len != 0) {
        float inv = static_cast<float>(1 / len);
        Vec_Scale(v, inv, out);
    }
    PR_ReturnVector(out);
}

void PF_VectorLength() {
    const float* v = PR_ParmVector(0);
    double len = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                           static_cast<double>(v[2]) * v[2]);
    PR_ReturnFloat(static_cast<float>(len));
}

namespace {

float Yaw(const float* v) {
    if (v[0] == 0 && v[1] == 0) return 0;
    // The angle is cut to whole degrees before it is moved into 0 to 359, so the cut goes towards
    // zero on the signed angle. For (2, -1) it is -26.57, then -26, then 334; cutting after the
    // addition would give 333.
    float yaw = static_cast<float>(std::trunc(std::atan2(static_cast<double>(v[1]), v[0]) * RAD_TO_DEG));
    if (yaw < 0) yaw += 360;
    return yaw;
}

}  // namespace

void PF_VectorYaw() { PR_ReturnFloat(Yaw(PR_ParmVector(0))); }

void PF_VectorAngles() {
    const float* v = PR_ParmVector(0);
    vec3_t out = {0, 0, 0};
    if (v[0] == 0 && v[1] == 0) {
        // A vertical vector has no yaw. Only a positive z counts as up, so the zero vector also
        // takes pitch 270.
        out[0] = v[2] > 0 ? 90 : 270;
    } else {
        out[1] = Yaw(v);
        // Pitch is measured against the horizontal length. For (3, 4, -2) that length is 5, the
        // angle -21.8 is cut to -21 and becomes 339, and with yaw 53 the result is (339, 53, 0).
        double forward = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]);
        float pitch = static_cast<float>(std::trunc(std::atan2(static_cast<double>(v[2]), forward) * RAD_TO_DEG));
        if (pitch < 0) pitch += 360;
        out[0] = pitch;
    }
    PR_ReturnVector(out);
}

void PF_Round() {
    float x = PR_ParmFloat(0);
    // Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    PR_ReturnFloat(x > 0 ? std::trunc(x + 0.5f) : std::trunc(x - 0.5f));
}
void PF_RoundDown() { PR_ReturnFloat(std::floor(PR_ParmFloat(0))); }
void PF_RoundUp() { PR_ReturnFloat(std::ceil(PR_ParmFloat(0))); }
void PF_Absolute() { PR_ReturnFloat(std::fabs(PR_ParmFloat(0))); }

void PF_RandomVector() {
    vec3_t v;
    // Stretches the fraction from 0..1 to -1..1, both ends included, separately for each
    // component; the vector is not of unit length.
    for (float& c : v) c = 2 * RandomFraction() - 1;
    PR_ReturnVector(v);
}

// ---- number texts ----

void PF_FloatToString() {
    float v = PR_ParmFloat(0);
    char* out = PF_TempBuffer();
    // Integral values print as integers while they fit one; the rest as decimals.
    if (v == std::trunc(v) && std::fabs(v) < 2147483648.0f) {
        // The range test above keeps this cast defined, since converting a float outside the int
        // range is undefined behaviour. A NaN fails the equality test and takes the other branch.
        snprintf(out, PF_TEMP_SIZE, "%d", static_cast<int>(v));
    } else {
        snprintf(out, PF_TEMP_SIZE, "%1f", static_cast<double>(v));
        int len = Str_Length(out);
        // Six decimals are printed and then trimmed, leaving one digit after the point: 0.5 goes
        // from "0.500000" to "0.5", and 3000000000 ends as "3000000000.0". A text without a point,
        // such as infinity, is left alone.
        if (std::strchr(out, '.'))
            while (len > 1 && out[len - 1] == '0' && out[len - 2] != '.') out[--len] = 0;
    }
    PF_ReturnText(out);
}

void PF_VectorToString() {
    const float* v = PR_ParmVector(0);
    char* out = PF_TempBuffer();
    // Each number is padded to five characters with one decimal, so 1 prints as "  1.0".
    // PF_StringToVector skips the quotes and the padding, so it can read this form back, at one
    // decimal of precision.
    snprintf(out, PF_TEMP_SIZE, "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]), static_cast<double>(v[1]),
             static_cast<double>(v[2]));
    PF_ReturnText(out);
}

void PF_StringToFloat() { PR_ReturnFloat(static_cast<float>(std::strtod(PR_ParmString(0), nullptr))); }

void PF_StringToVector() {
    const char* s = PR_ParmString(0);
    vec3_t v = {0, 0, 0};
    for (float& c : v) {
        while (*s == ' ' || *s == '\'') ++s;
        // Components missing from the text stay zero: "5 6" gives (5, 6, 0).
        if (!*s) break;
        c = static_cast<float>(std::strtod(s, nullptr));
        while (*s && *s != ' ') ++s;
    }
    PR_ReturnVector(v);
}

// ---- strings ----

void PF_StoreString() {
    const char* s = PR_ParmString(0);
    int slot = 0;
    while (slot < PF_MAX_STORED && pf.stored[slot]) ++slot;
    // The limit is checked before the allocation, so a full table takes nothing from the zone.
    if (slot == PF_MAX_STORED) PR_ProgramError("PF_StoreString: too many stored strings");
    char* copy = static_cast<char*>(Z_Malloc(Str_Length(s) + 1));
    Str_Copy(copy, s);
    // The pointer is recorded because PF_FreeString accepts only addresses found in this table.
    pf.stored[slot] = copy;
    PR_ReturnInt(PR_SetEngineString(copy, true));
}

void PF_FreeString() {
    const char* s = PR_ParmString(0);
    for (char*& stored : pf.stored) {
        // Compares addresses, not characters: an equal text held elsewhere does not match.
        if (stored != s) continue;
        // The engine string is given up before its memory is freed, so the string table does not
        // keep an address the zone may hand out again.
        PR_ForgetEngineString(stored);
        Z_Free(stored);
        stored = nullptr;
        return;
    }
    // Freeing a text twice, or one the store builtin never made, would corrupt the zone.
    PR_ProgramError("PF_FreeString: not a stored string");
}

void PF_StringLength() { PR_ReturnFloat(static_cast<float>(Str_Length(PR_ParmString(0)))); }

void PF_StringConcat() {
    const char* first = PR_ParmString(0);
    // The later arguments are joined in their own buffer before concat is written, since one of
    // them may be an earlier result that still lives in concat. If the first argument is that
    // result, it is copied onto itself unchanged.
    const char* rest = PF_ArgumentText(1);
    int len = AppendBounded(pf.concat, 0, PF_TEMP_SIZE, first);
    AppendBounded(pf.concat, len, PF_TEMP_SIZE, rest);
    PF_ReturnText(pf.concat);
}

void PF_TextSlice() {
    const char* s = PR_ParmString(0);
    int start = PR_FloatToInt(PR_ParmFloat(1));
    int n = PR_FloatToInt(PR_ParmFloat(2));
    int len = Str_Length(s);
    // Seen as unsigned, a negative start is huge, so one test catches both ends and moves the
    // start to the last character: "abc" with start 5 or -1 begins at "c". A start equal to the
    // length passes and gives an empty text. For an empty text len - 1 is -1, which the next line
    // raises to 0.
    if (static_cast<unsigned>(start) > static_cast<unsigned>(len)) start = len - 1;
    if (start < 0) start = 0;
    if (n < 0) n = 0;
    char* out = PF_TempBuffer();
    int i = 0;
    while (i < n && i < PF_TEMP_SIZE - 1 && s[start + i]) {
        out[i] = s[start + i];
        ++i;
    }
    out[i] = 0;
    PF_ReturnText(out);
}

void PF_HasPrefix() {
    const char* s = PR_ParmString(0);
    const char* prefix = PR_ParmString(1);
    while (*s == ' ' || *s == '\t') ++s;
    // Only the tested text has its leading blanks skipped, not the prefix. An empty prefix matches
    // everything.
    PR_ReturnFloat(std::strncmp(s, prefix, std::strlen(prefix)) == 0 ? 1 : 0);
}

// The format comes from the program; reading numbers through it would let a
// program write through conversions it chooses, so the result is the zero vector.
void PF_ScanText() {
    PR_ParmString(0);
    PR_ParmString(1);
    vec3_t zero = {0, 0, 0};
    PR_ReturnVector(zero);
}

void PF_VerticalText() {
    const char* s = PR_ParmString(0);
    char* out = PF_TempBuffer();
    int len = 0;
    // Each character takes two bytes and the terminator one, so at most 63 characters fit the
    // 128-byte buffer.
    for (; *s && len + 2 < PF_TEMP_SIZE; ++s) {
        out[len++] = *s;
        out[len++] = '\n';
    }
    out[len] = 0;
    PF_ReturnText(out);
}

void PF_SetIndexedGlobal() {
    const char* base = PR_ParmString(0);
    double n = PR_ParmFloat(1);
    const char* value = PR_ParmString(2);
    int k = PR_FloatToInt(static_cast<float>(std::floor(n)));
    char* name = PF_TempBuffer();
    // The smaller bound keeps room for two digits and the terminator: the base ends by index 125,
    // the digits take up to 125 and 126, and the zero 127.
    int len = AppendBounded(name, 0, PF_TEMP_SIZE - 2, base);
    // The number always fills two digits, so 7 gives "07", and hundreds are dropped, so 123 gives
    // "23".
    name[len++] = static_cast<char>('0' + (k / 10) % 10);
    name[len++] = static_cast<char>('0' + k % 10);
    name[len] = 0;
    Definition* def = ED_GlobalByName(name);
    if (!def) {
        PR_ReturnFloat(0);
        return;
    }
    ED_ParseValue(reinterpret_cast<int32_t*>(pr_globals), def, value);
    PR_ReturnFloat(1);
}

void PF_CvarString() {
    char* out = PF_TempBuffer();
    Str_CopyBounded(out, Cvar_GetText(PR_ParmString(0)), PF_TEMP_SIZE);
    PF_ReturnText(out);
}

namespace {

// ---- files ----

FILE* FileOfHandle(float h) {
    int n = PR_FloatToInt(h);
    // Rejects the -1 of a failed open and the unused slot 0. A closed handle gives null as well,
    // because PF_FileClose empties its slot.
    if (n < 1 || n > PF_MAX_FILES) return nullptr;
    return pf.files[n];
}

}  // namespace

void PF_FileOpen() {
    const char* name = PR_ParmString(0);
    int mode = PR_FloatToInt(PR_ParmFloat(1));
    int slot = 1;
    while (slot <= PF_MAX_FILES && pf.files[slot]) ++slot;
    if (slot > PF_MAX_FILES || !FS_CheckName(name, true)) {
        PR_ReturnFloat(-1);
        return;
    }
    char path[MAX_OSPATH];
    // A path that would be cut off is refused, since the shortened name could denote a different
    // file.
    if (snprintf(path, sizeof path, "%s/%s", fs_gamedir, name) >= static_cast<int>(sizeof path)) {
        PR_ReturnFloat(-1);
        return;
    }
    // Mode 0 reads, 1 appends, and any other value empties the file and writes from the start.
    FILE* f = mode == 0 ? Plat_OpenRead(path) : Plat_OpenWrite(path, mode == 1 ? "a" : "wb");
    if (!f) {
        if (mode != 0) Con_Print("Error opening %s: %s\n", path, Plat_ErrorText());
        PR_ReturnFloat(-1);
        return;
    }
    pf.files[slot] = f;
    PR_ReturnFloat(static_cast<float>(slot));
}

void PF_FileClose() {
    int n = PR_FloatToInt(PR_ParmFloat(0));
    if (FILE* f = FileOfHandle(PR_ParmFloat(0))) {
        fclose(f);
        // Emptying the slot frees the number for the next open and keeps a second close from
        // reaching the same FILE. `n` is in range here because FileOfHandle returned a file.
        pf.files[n] = nullptr;
    }
}

void PF_FileReadLine() {
    char* out = PF_TempBuffer();
    FILE* f = FileOfHandle(PR_ParmFloat(0));
    int len = 0;
    if (f) {
        int c;
        // The length is tested before a character is read, so an overlong line loses nothing: its
        // remainder comes back from the next call.
        while (len < PF_TEMP_SIZE - 1 && (c = fgetc(f)) != EOF) {
            if (c == '\r') continue;
            if (c == '\n') break;
            out[len++] = static_cast<char>(c);
        }
    }
    out[len] = 0;
    // A null string stands for the end of the file, an unusable handle and a blank line alike.
    if (!len)
        PR_ReturnInt(0);
    else
        PF_ReturnText(out);
}

void PF_FileWrite() {
    FILE* f = FileOfHandle(PR_ParmFloat(0));
    const char* text = PF_ArgumentText(1);
    int len = Str_Length(text);
    // No line end is added; the program supplies its own.
    if (f && len) fwrite(text, 1, static_cast<size_t>(len), f);
}

const char* PF_ArgumentText(int first) {
    int len = 0;
    pf.argtext[0] = 0;
    for (int i = first; i < PR_ArgCount(); ++i) len = AppendBounded(pf.argtext, len, PF_ARGTEXT_SIZE, PR_ParmString(i));
    return pf.argtext;
}

char* PF_TempBuffer() {
    pf.temp[0] = 0;
    return pf.temp;
}

void PF_ReturnText(const char* text) { PR_ReturnInt(PR_SetEngineString(text)); }
