// The virtual file system: the search path of game directories and pack files,
// name checking, look-ups, whole-file loads into the memory regions, confined
// writes into the current game directory, and the common start-up.
// Owns the search path, the pack indexes and the fs_* globals.
#include "common/common.h"
#include "sys/sys.h"
#include "platform/platform.h"

#include <climits>
#include <cstdarg>
#include <cstring>

// ============================================================================
// [SECTION] State
// ============================================================================

char fs_basedir[MAX_OSPATH];
char fs_gamedir[MAX_OSPATH];
char fs_cachedir[MAX_OSPATH];
char fs_gamename[MAX_OSPATH];
char fs_configdir[MAX_OSPATH];
int fs_filesize = -1;
bool fs_proghack;

namespace {

constexpr int PACK_HEADER_SIZE = 12;
constexpr int PACK_ENTRY_SIZE = 64;
constexpr int PACK_NAME_SIZE = 56;  // on disk; the name ends within it
constexpr int COPY_CHUNK = 4096;

static_assert(MAX_FILES_IN_PACK <= INT16_MAX, "pack hash slots hold 16-bit indexes");

// FNV-1a over the exact name: packs match names case-sensitively.
uint32_t FS_HashName(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

}  // namespace

// One file of a pack, as indexed in memory.
struct PackFile {
    char name[MAX_OSPATH];  // exact name, at most 55 characters
    int32_t filepos;        // bytes from the start of the pack
    int32_t filelen;        // bytes
};

// An indexed pack. The engine's file handle is taken the first time a handle
// look-up hits the pack and is then kept for the run; streams are opened anew.
struct Pack {
    char filename[MAX_OSPATH];  // path the pack was opened with
    int handle;                 // file table handle, or -1 until first needed
    int numfiles;               // entries kept in `files`
    PackFile* files;            // hunk block "packfile"
    long filesize;              // bytes of the pack when it was indexed
    int16_t* hash;              // hunk block "packhash": open-addressed index into `files`, -1 empty
    int hashmask;               // slots - 1; slots are a power of two, at least twice numfiles
};

// One entry of the search path: a plain directory or a pack.
struct SearchPath {
    char filename[MAX_OSPATH];  // directory name (plain directories only)
    Pack* pack;                 // null for a plain directory
    SearchPath* next;
};

namespace {
void NoIcon() {}
}  // namespace

FsHooks fs_hooks = {.reading = NoIcon};

static struct {
    // ---- search path ----
    SearchPath* searchpaths;  // head: searched first
    // ---- pack handles ----
    int open_handles[MAX_HANDLES];  // file-table handles held by packs
    int open_handle_count;
    // ---- start-up ----
    char startdir[MAX_OSPATH];  // base directory handed to COM_Startup
    bool installed;             // the base directory is an install's data folder (share/vrenk)
    // ---- settings ----
    char settings_name[MAX_OSPATH] = "config.cfg";  // what "config.cfg" stands for (FS_SetSettingsName)
} fs;


// ============================================================================
// [SECTION] Name checking
// ============================================================================

// The reason a relative name may not reach the file system, or null when it may.
static const char* FS_NameProblem(const char* name) {
    if (!name || !name[0]) return "empty name";
    if (name[0] == '/' || name[0] == '\\') return "absolute path";
    int length = 0;
    for (const char* p = name; *p; ++p, ++length) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127) return "control character";
        if (c == ':') return "drive or device name";
    }
    if (length >= MAX_OSPATH) return "name too long";
    // ".." as a whole segment, with either separator.
    const char* segment = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') return "parent directory";
            if (*p == 0) break;
            segment = p + 1;
        }
    }
    return nullptr;
}

// A copy of `name` fit for printing: control characters become '?'.
static const char* FS_PrintableName(const char* name) {
    static char out[MAX_OSPATH];
    int i = 0;
    for (; name && name[i] && i < MAX_OSPATH - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        out[i] = (c < 32 || c == 127) ? '?' : name[i];
    }
    out[i] = 0;
    return out;
}

bool FS_CheckName(const char* name, bool complain) {
    const char* problem = FS_NameProblem(name);
    if (!problem) return true;
    if (complain) Con_Print("Refused file name \"%s\": %s\n", FS_PrintableName(name), problem);
    return false;
}

// A read of a refused name is a miss; developers see why.
static bool FS_CheckReadName(const char* name) {
    const char* problem = FS_NameProblem(name);
    if (!problem) return true;
    Con_DevPrint("Refused file name \"%s\": %s\n", FS_PrintableName(name), problem);
    return false;
}

// Formats into a path buffer; false when the result does not fit.
static bool FS_FormatPath(char* out, int size, const char* format, ...) VRENK_PRINTF(3, 4);
static bool FS_FormatPath(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, static_cast<size_t>(size), format, args);
    va_end(args);
    return n >= 0 && n < size;
}

// "<dir>/<name>" for a checked relative name; loose files accept both separators.
static bool FS_JoinLoose(char* out, int size, const char* dir, const char* name) {
    if (!FS_FormatPath(out, size, "%s/%s", dir, name)) return false;
    for (char* p = out + strlen(dir); *p; ++p)
        if (*p == '\\') *p = '/';
    return true;
}

// ============================================================================
// [SECTION] Settings files
// ============================================================================

// Files that hold the player's choices rather than the game's data. They are
// written to the settings folder (fs_configdir) and looked for there first.
static const char* const fs_settings_files[] = {"config.cfg", "config.cfg.old", "scripts/startup.txt"};
constexpr int FS_CONFIG_NAME_LENGTH = 10;  // "config.cfg", the part FS_SetSettingsName renames

// The name a settings file is kept under, written to `out`; null when `name` is
// no settings file.
static const char* FS_SettingsName(const char* name, char* out, int size) {
    for (const char* settings : fs_settings_files) {
        if (strcmp(name, settings) != 0) continue;
        if (strncmp(name, "config.cfg", FS_CONFIG_NAME_LENGTH) != 0) return settings;
        return FS_FormatPath(out, size, "%s%s", fs.settings_name, name + FS_CONFIG_NAME_LENGTH) ? out : nullptr;
    }
    return nullptr;
}

void FS_SetSettingsName(const char* name) {
    if (!name || !FS_CheckName(name, true) || strlen(name) + 5 >= sizeof fs.settings_name) name = "config.cfg";
    snprintf(fs.settings_name, sizeof fs.settings_name, "%s", name);
}

// The folder a written name goes to: the settings folder for a settings file,
// else the game directory; `name` becomes the name it is kept under.
static const char* FS_WriteFolder(const char** name, char* mapped, int size) {
    if (const char* settings = FS_SettingsName(*name, mapped, size)) {
        *name = settings;
        if (fs_configdir[0]) return fs_configdir;
    }
    return fs_gamedir;
}

// ============================================================================
// [SECTION] Directories and copies
// ============================================================================

void FS_MakePath(const char* path) {
    char partial[MAX_OSPATH * 2];
    int length = static_cast<int>(strlen(path));
    if (length >= static_cast<int>(sizeof partial)) return;
    memcpy(partial, path, static_cast<size_t>(length) + 1);
    for (int i = 1; i < length; ++i) {
        if (partial[i] != '/') continue;
        partial[i] = 0;
        Plat_MakeDirectory(partial);  // existing directories and other failures are ignored
        partial[i] = '/';
    }
}

// Copies `from` to `to` through "<to>.tmp", so a broken copy never takes the
// target's name. Both are full paths built by the file system.
void FS_CopyFile(const char* from, const char* to) {
    char temp[MAX_OSPATH * 2];
    if (!FS_FormatPath(temp, sizeof temp, "%s.tmp", to)) return;
    FILE* in = Plat_OpenRead(from);
    if (!in) {
        Con_Print("FS_CopyFile: couldn't open %s\n", from);
        return;
    }
    FS_MakePath(to);
    Plat_Remove(temp);
    FILE* out = Plat_CreateNew(temp);
    if (!out) {
        Con_Print("FS_CopyFile: couldn't create %s: %s\n", temp, Plat_ErrorText());
        fclose(in);
        return;
    }
    char chunk[COPY_CHUNK];
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof chunk, in);
        if (n > 0 && fwrite(chunk, 1, n, out) != n) ok = false;
        if (n < sizeof chunk) break;
    }
    if (ferror(in) || !Plat_SyncFile(out)) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    if (ok && Plat_Rename(temp, to)) return;
    Con_Print("FS_CopyFile: couldn't copy %s to %s\n", from, to);
    Plat_Remove(temp);
}

// ============================================================================
// [SECTION] Packs
// ============================================================================

// Reports a pack that cannot be used; packs are read at start-up, so this ends
// the program with a message naming the file and the problem.
[[noreturn]] static void FS_BadPack(FILE* file, const char* format, ...) VRENK_PRINTF(2, 3);
[[noreturn]] static void FS_BadPack(FILE* file, const char* format, ...) {
    char message[MAX_OSPATH * 2];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fclose(file);
    Sys_FatalError("%s", message);
}

Pack* FS_OpenPack(const char* path) {
    FILE* file = Plat_OpenRead(path);
    if (!file) return nullptr;
    long filesize = Plat_FileLength(file);

    uint8_t header[PACK_HEADER_SIZE];
    if (fread(header, 1, sizeof header, file) != sizeof header || memcmp(header, "PACK", 4) != 0)
        FS_BadPack(file, "%s is not a packfile", path);
    int32_t dirofs = LE_ReadLong(header + 4);
    uint32_t dirlen = static_cast<uint32_t>(LE_ReadLong(header + 8));
    int numfiles = static_cast<int>(dirlen / PACK_ENTRY_SIZE);
    if (numfiles > MAX_FILES_IN_PACK) FS_BadPack(file, "%s has %i files", path, numfiles);
    if (dirofs < 0 ||
        static_cast<int64_t>(dirofs) + static_cast<int64_t>(numfiles) * PACK_ENTRY_SIZE > filesize)
        FS_BadPack(file, "%s has its directory outside the file (offset %i)", path, dirofs);
    if (fseek(file, dirofs, SEEK_SET) != 0) FS_BadPack(file, "%s: couldn't seek to the directory", path);

    PackFile* files = static_cast<PackFile*>(Hunk_AllocName(numfiles * static_cast<int>(sizeof(PackFile)), "packfile"));
    int kept = 0;
    for (int i = 0; i < numfiles; ++i) {
        uint8_t entry[PACK_ENTRY_SIZE];
        if (fread(entry, 1, sizeof entry, file) != sizeof entry)
            FS_BadPack(file, "%s: couldn't read the directory", path);
        PackFile* f = &files[kept];
        memcpy(f->name, entry, PACK_NAME_SIZE - 1);
        f->name[PACK_NAME_SIZE - 1] = 0;  // a full field is cut to 55 characters
        f->filepos = LE_ReadLong(entry + 56);
        f->filelen = LE_ReadLong(entry + 60);
        // Entries whose data is not inside the pack are dropped; the rest stay usable.
        if (f->filepos < 0 || f->filelen < 0 ||
            static_cast<int64_t>(f->filepos) + f->filelen > filesize) {
            Con_Print("%s: \"%s\" lies outside the pack, skipped\n", path, FS_PrintableName(f->name));
            memset(f, 0, sizeof *f);
            continue;
        }
        ++kept;
    }
    fclose(file);

    // The name index keeps only the first of equal names, so a look-up finds
    // what a scan in directory order would.
    int slots = 1;
    while (slots < kept * 2) slots <<= 1;
    int16_t* hash = static_cast<int16_t*>(Hunk_AllocName(slots * static_cast<int>(sizeof(int16_t)), "packhash"));
    for (int i = 0; i < slots; ++i) hash[i] = -1;
    for (int i = 0; i < kept; ++i) {
        uint32_t slot = FS_HashName(files[i].name) & static_cast<uint32_t>(slots - 1);
        while (hash[slot] >= 0 && strcmp(files[hash[slot]].name, files[i].name) != 0)
            slot = (slot + 1) & static_cast<uint32_t>(slots - 1);
        if (hash[slot] < 0) hash[slot] = static_cast<int16_t>(i);
    }

    Pack* pack = static_cast<Pack*>(Hunk_AllocName(sizeof(Pack), "pack"));
    snprintf(pack->filename, sizeof pack->filename, "%s", path);
    pack->handle = -1;
    pack->numfiles = kept;
    pack->files = files;
    pack->filesize = filesize;
    pack->hash = hash;
    pack->hashmask = slots - 1;
    Con_Print("Added packfile %s (%i files)\n", path, kept);
    return pack;
}

// The pack's file-table handle, opened on first use.
static int FS_PackHandle(Pack* pack) {
    if (pack->handle >= 0) return pack->handle;
    int handle;
    int length = Sys_OpenRead(pack->filename, &handle);
    if (length < 0) {
        Con_Print("Couldn't reopen packfile %s\n", pack->filename);
        return -1;
    }
    if (length != pack->filesize) {
        // Replaced since it was indexed: its directory no longer describes it.
        Sys_CloseHandle(handle);
        Con_Print("Packfile %s changed since it was added\n", pack->filename);
        return -1;
    }
    pack->handle = handle;
    if (fs.open_handle_count < MAX_HANDLES) fs.open_handles[fs.open_handle_count++] = handle;
    return handle;
}

static bool FS_IsPackHandle(int handle) {
    for (int i = 0; i < fs.open_handle_count; ++i)
        if (fs.open_handles[i] == handle) return true;
    return false;
}

// ============================================================================
// [SECTION] Search path
// ============================================================================

static void FS_AddPackEntry(Pack* pack) {
    SearchPath* entry = static_cast<SearchPath*>(Hunk_AllocName(sizeof(SearchPath), "searchpath"));
    entry->pack = pack;
    entry->next = fs.searchpaths;
    fs.searchpaths = entry;
}

static void FS_AddDirectoryEntry(const char* dir) {
    SearchPath* entry = static_cast<SearchPath*>(Hunk_AllocName(sizeof(SearchPath), "searchpath"));
    snprintf(entry->filename, sizeof entry->filename, "%s", dir);
    entry->next = fs.searchpaths;
    fs.searchpaths = entry;
}

static bool FS_AddListedPack(const char* name, void* context) {
    if (name[0] == '.') return true;
    const char* dir = static_cast<const char*>(context);
    char path[MAX_OSPATH];
    if (!FS_FormatPath(path, sizeof path, "%s/%s", dir, name)) {
        Con_Print("Packfile name too long: %s/%s\n", dir, name);
        return true;
    }
    Pack* pack = FS_OpenPack(path);
    if (!pack) return false;  // a pack that cannot be opened ends the listing
    FS_AddPackEntry(pack);
    return true;
}

void FS_AddGameDirectory(const char* dir) {
    snprintf(fs_gamedir, sizeof fs_gamedir, "%s", dir);
    FS_AddDirectoryEntry(fs_gamedir);
    Plat_ListDirectory(fs_gamedir, "*.pak", FS_AddListedPack, fs_gamedir);
    Plat_ListDirectory(fs_gamedir, "*.tpak", FS_AddListedPack, fs_gamedir);
}

// The argument after parameter `name`, or null when it is absent or last.
static const char* FS_ParamArgument(const char* name) {
    int i = COM_FindParam(name);
    if (i == 0 || i >= param_count - 1) return nullptr;
    return param_values[i + 1];
}

// True when the last component of `arg` ends in ".pak".
static bool FS_IsPackArgument(const char* arg) {
    const char* base = Path_SkipDirs(arg);
    size_t length = strlen(base);
    return length > 4 && strcmp(base + length - 4, ".pak") == 0;
}

// True when a path has a ".." component.
static bool FS_HasParentStep(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// With no base directory named, the one that holds the base game: the current
// directory, else beside the program (a build tree keeps its game in "game"),
// else where an install puts it. Fatal, naming the places, when none does.
static void FS_FindBaseDirectory() {
    char dir[MAX_OSPATH];
    if (FS_FormatPath(dir, sizeof dir, "%s/zk1", fs_basedir) && Plat_IsDirectory(dir)) return;
    char tried[3 * MAX_OSPATH + 16];
    snprintf(tried, sizeof tried, "%s", fs_basedir);
    char exe[MAX_OSPATH];
    char candidates[3][MAX_OSPATH] = {};
    bool install[3] = {};  // an install's data folder, not a build tree's
    int count = 0;
    if (Plat_ExecutableDirectory(exe, sizeof exe)) {
        if (FS_FormatPath(candidates[count], MAX_OSPATH, "%s/game", exe)) ++count;
        if (FS_FormatPath(candidates[count], MAX_OSPATH, "%s/../share/vrenk", exe)) install[count++] = true;
    }
#ifdef VRENK_INSTALL_DATADIR
    if (FS_FormatPath(candidates[count], MAX_OSPATH, "%s", VRENK_INSTALL_DATADIR)) install[count++] = true;
#endif
    for (int i = 0; i < count; ++i) {
        if (FS_FormatPath(dir, sizeof dir, "%s/zk1", candidates[i]) && Plat_IsDirectory(dir)) {
            snprintf(fs_basedir, sizeof fs_basedir, "%s", candidates[i]);
            fs.installed = install[i];
            Con_Print("Game data found in %s\n", fs_basedir);
            return;
        }
        size_t used = strlen(tried);
        snprintf(tried + used, sizeof tried - used, ", %s", candidates[i]);
    }
    Sys_FatalError("No game data: no \"zk1\" directory in %s. Run vrenk from the directory that holds zk1, "
                   "or name it with -basedir DIR.",
                   tried);
}

// "<user folder>/vrenk/<game>" in `dir` (without a last slash), made where it is
// missing; `user_folder` gives the user's folder. False: there is no such folder,
// or the name does not fit.
static bool FS_MakeUserGameFolder(bool (*user_folder)(char*, size_t), const char* game, char (&dir)[MAX_OSPATH]) {
    char user[MAX_OSPATH];
    if (!user_folder(user, sizeof user) || !FS_FormatPath(dir, sizeof dir, "%s/vrenk/%s/", user, game)) return false;
    FS_MakePath(dir);
    dir[strlen(dir) - 1] = 0;
    return true;
}

// The settings of a game that writes to the user's folders:
// "<settings folder>/vrenk/<game>". Left at the user's data folder (the game
// directory) when there is no settings folder or it cannot be made.
static void FS_UseUserSettingsFolder(const char* game) {
    char dir[MAX_OSPATH];
    if (!FS_MakeUserGameFolder(Plat_UserConfigDirectory, game, dir)) return;
    if (!Plat_IsWritableDirectory(dir)) {
        Con_Print("%s cannot be written: settings are kept in %s\n", dir, fs_gamedir);
        return;
    }
    snprintf(fs_configdir, sizeof fs_configdir, "%s", dir);
    Con_Print("Settings in %s\n", fs_configdir);
}

// For an installed game (the data folder beside the program's, share/vrenk),
// and wherever the game directory cannot be written, everything the engine
// writes goes to the user's data folder instead, which is also searched before
// the game's own data; settings go to the user's settings folder. A source tree
// or an unpacked folder that can be written keeps its files in place.
static void FS_UseUserDirectoryWhenReadOnly() {
    // A game directory that does not exist yet is made in a base directory that can be written.
    if (!fs.installed) {
        if (Plat_IsWritableDirectory(fs_gamedir)) return;
        if (!Plat_IsDirectory(fs_gamedir) && Plat_IsWritableDirectory(fs_basedir)) return;
    }
    char dir[MAX_OSPATH];
    const char* game = fs_gamename[0] ? fs_gamename : "zk1";
    if (!FS_MakeUserGameFolder(Plat_UserDataDirectory, game, dir)) {
        if (Plat_IsWritableDirectory(fs_gamedir))
            Con_Print("There is no user data folder: writing to %s\n", fs_gamedir);
        else
            Con_Print("%s cannot be written and there is no user data folder: nothing will be saved\n", fs_gamedir);
        return;
    }
    if (!Plat_IsWritableDirectory(dir)) {
        Con_Print("%s cannot be written, nor %s: nothing will be saved\n", fs_gamedir, dir);
        return;
    }
    FS_AddGameDirectory(dir);
    Con_Print("Writing to %s\n", fs_gamedir);
    FS_UseUserSettingsFolder(game);
}

void FS_Stop() {
    for (int i = 0; i < fs.open_handle_count; ++i) Sys_CloseHandle(fs.open_handles[i]);
    fs.open_handle_count = 0;
    fs.searchpaths = nullptr;
    fs_gamedir[0] = fs_cachedir[0] = fs_gamename[0] = fs_configdir[0] = 0;
    fs.installed = false;
    fs_filesize = -1;
    fs_proghack = false;
}

void FS_Start() {
    FS_Stop();

    if (const char* arg = FS_ParamArgument("-basedir")) {
        if (FS_HasParentStep(arg)) Sys_FatalError("-basedir %s: a base directory may not contain \"..\"", arg);
        snprintf(fs_basedir, sizeof fs_basedir, "%s", arg);
    } else if (fs.startdir[0]) {
        snprintf(fs_basedir, sizeof fs_basedir, "%s", fs.startdir);
    } else if (!Plat_CurrentDirectory(fs_basedir, sizeof fs_basedir)) {
        Sys_FatalError("Couldn't determine current directory");
    } else {
        FS_FindBaseDirectory();
    }
    size_t length = strlen(fs_basedir);
    if (length > 0 && (fs_basedir[length - 1] == '/' || fs_basedir[length - 1] == '\\')) fs_basedir[length - 1] = 0;

    if (const char* arg = FS_ParamArgument("-cachedir")) {
        if (arg[0] != '-') snprintf(fs_cachedir, sizeof fs_cachedir, "%s", arg);
    }

    char dir[MAX_OSPATH];
    if (!FS_FormatPath(dir, sizeof dir, "%s/zk1", fs_basedir)) Sys_FatalError("Base directory too long: %s", fs_basedir);
    FS_AddGameDirectory(dir);
    if (COM_FindParam("-rogue") && FS_FormatPath(dir, sizeof dir, "%s/rogue", fs_basedir)) FS_AddGameDirectory(dir);
    if (COM_FindParam("-hipnotic") && FS_FormatPath(dir, sizeof dir, "%s/hipnotic", fs_basedir))
        FS_AddGameDirectory(dir);
    if (const char* arg = FS_ParamArgument("-game")) {
        // Everything the engine writes goes into the game directory: it must
        // lie inside the base directory.
        if (!FS_CheckName(arg, false) || FS_HasParentStep(arg)) {
            Sys_FatalError("-game %s: a game directory is a name inside the base directory (not absolute, no \"..\")",
                           arg);
        }
        if (!FS_FormatPath(dir, sizeof dir, "%s/%s", fs_basedir, arg)) Sys_FatalError("Game directory too long: %s", arg);
        FS_AddGameDirectory(dir);
        snprintf(fs_gamename, sizeof fs_gamename, "%s", arg);
    }

    if (int i = COM_FindParam("-path")) {
        // An explicit search path replaces everything above; fs_gamedir stays.
        fs.searchpaths = nullptr;
        for (++i; i < param_count; ++i) {
            const char* arg = param_values[i];
            if (!arg) continue;
            if (arg[0] == '+' || arg[0] == '-') break;
            if (FS_IsPackArgument(arg)) {
                Pack* pack = FS_OpenPack(arg);
                if (!pack) Sys_FatalError("Couldn't load packfile: %s", arg);
                FS_AddPackEntry(pack);
            } else {
                FS_AddDirectoryEntry(arg);
            }
        }
    }

    if (COM_FindParam("-proghack")) fs_proghack = true;
    FS_UseUserDirectoryWhenReadOnly();
    if (!fs_configdir[0]) snprintf(fs_configdir, sizeof fs_configdir, "%s", fs_gamedir);
}

// Command "path": the search path from the head.
void FS_Path_f() {
    Con_Print("Current search path:\n");
    for (SearchPath* s = fs.searchpaths; s; s = s->next) {
        if (s->pack)
            Con_Print("%s (%i files)\n", s->pack->filename, s->pack->numfiles);
        else
            Con_Print("%s\n", s->filename);
    }
}

// ============================================================================
// [SECTION] Look-ups
// ============================================================================

// Opens a loose file found at `path` as a handle or a stream; its length, or -1.
static int FS_OpenLoose(const char* path, int* handle, FILE** stream) {
    if (handle) {
        int length = Sys_OpenRead(path, handle);
        if (length < 0) return -1;
        fs_filesize = length;
        return length;
    }
    FILE* file = Plat_OpenRead(path);
    if (!file) return -1;
    long length = Plat_FileLength(file);
    if (length < 0 || length > INT_MAX) {
        fclose(file);
        return -1;
    }
    *stream = file;
    fs_filesize = static_cast<int>(length);
    return fs_filesize;
}

int COM_FindFile(const char* name, int* handle, FILE** stream) {
    if (handle && stream) Sys_FatalError("COM_FindFile: both handle and file set");
    if (!handle && !stream) Sys_FatalError("COM_FindFile: neither handle or file set");
    if (handle) *handle = -1;
    if (stream) *stream = nullptr;
    fs_filesize = -1;
    if (!FS_CheckReadName(name)) return -1;

    // A settings file is read under its kept name, from the settings folder
    // first when that lies outside the search path.
    char mapped[MAX_OSPATH];
    if (const char* settings = FS_SettingsName(name, mapped, sizeof mapped)) {
        name = settings;
        char path[MAX_OSPATH];
        if (fs_configdir[0] && strcmp(fs_configdir, fs_gamedir) != 0 &&
            FS_JoinLoose(path, sizeof path, fs_configdir, name) && Sys_FileStamp(path) != -1) {
            Sys_ConsoleWrite("FindFile: %s\n", path);
            int length = FS_OpenLoose(path, handle, stream);
            if (length >= 0) return length;
        }
    }

    const uint32_t hash = FS_HashName(name);
    SearchPath* s = fs.searchpaths;
    if (fs_proghack && s && strcmp(name, "progs.dat") == 0) s = s->next;

    for (; s; s = s->next) {
        if (Pack* pack = s->pack) {
            for (uint32_t slot = hash & static_cast<uint32_t>(pack->hashmask); pack->hash[slot] >= 0;
                 slot = (slot + 1) & static_cast<uint32_t>(pack->hashmask)) {
                const PackFile* f = &pack->files[pack->hash[slot]];
                if (strcmp(f->name, name) != 0) continue;
                Sys_ConsoleWrite("PackFile: %s : %s\n", pack->filename, name);
                if (handle) {
                    int h = FS_PackHandle(pack);
                    if (h < 0) return -1;
                    Sys_SeekTo(h, f->filepos);
                    *handle = h;
                } else {
                    FILE* file = Plat_OpenRead(pack->filename);
                    if (!file) {
                        Con_Print("Couldn't reopen packfile %s\n", pack->filename);
                        return -1;
                    }
                    if (Plat_FileLength(file) != pack->filesize || fseek(file, f->filepos, SEEK_SET) != 0) {
                        Con_Print("Packfile %s changed since it was added\n", pack->filename);
                        fclose(file);
                        return -1;
                    }
                    *stream = file;
                }
                fs_filesize = f->filelen;
                return f->filelen;
            }
            continue;
        }

        char path[MAX_OSPATH];
        if (!FS_JoinLoose(path, sizeof path, s->filename, name)) continue;
        if (Sys_FileStamp(path) == -1) continue;

        const char* used = path;
        char cachepath[MAX_OSPATH];
        if (fs_cachedir[0]) {
            const char* rest = path[0] && path[1] == ':' ? path + 2 : path;
            if (FS_FormatPath(cachepath, sizeof cachepath, "%s%s", fs_cachedir, rest)) {
                if (Sys_FileStamp(cachepath) == -1) FS_CopyFile(path, cachepath);
                if (Sys_FileStamp(cachepath) != -1) used = cachepath;
            }
        }
        Sys_ConsoleWrite("FindFile: %s\n", used);
        int length = FS_OpenLoose(used, handle, stream);
        if (length >= 0) return length;
    }
    return -1;
}

int FS_OpenHandle(const char* name, int* handle) { return COM_FindFile(name, handle, nullptr); }

int FS_OpenStream(const char* name, FILE** stream) { return COM_FindFile(name, nullptr, stream); }

void FS_CloseFile(int handle) {
    if (handle <= 0 || FS_IsPackHandle(handle)) return;
    Sys_CloseHandle(handle);
}

// ============================================================================
// [SECTION] Whole-file loads
// ============================================================================

uint8_t* COM_LoadFile(const char* name, int mode) {
    int handle;
    int length = FS_OpenHandle(name, &handle);
    if (length < 0) return nullptr;
    if (length == INT_MAX) {
        FS_CloseFile(handle);
        Sys_FatalError("COM_LoadFile: not enough space for %s", name);
    }

    int mark = Hunk_GetLowMark();
    uint8_t* data = nullptr;
    switch (mode) {
        case LOAD_HUNK: {
            char base[MAX_OSPATH];
            Path_BaseName(name, base, sizeof base);
            data = static_cast<uint8_t*>(Hunk_AllocName(length + 1, base));
            break;
        }
        case LOAD_TEMP:
        case LOAD_BUFFER:  // no caller's buffer here: a temporary block
            data = static_cast<uint8_t*>(Hunk_AllocTemp(length + 1));
            break;
        default:
            FS_CloseFile(handle);
            Sys_FatalError("COM_LoadFile: bad usehunk");
    }
    if (!data) {
        FS_CloseFile(handle);
        Sys_FatalError("COM_LoadFile: not enough space for %s", name);
    }
    data[length] = 0;

    fs_hooks.reading();
    int got = Sys_ReadBytes(handle, data, length);
    FS_CloseFile(handle);
    if (got != length) {
        Con_Print("COM_LoadFile: couldn't read %s\n", name);
        if (mode == LOAD_HUNK) Hunk_FreeToLowMark(mark);
        fs_filesize = -1;
        return nullptr;
    }
    return data;
}

uint8_t* FS_LoadToHunk(const char* name) { return COM_LoadFile(name, LOAD_HUNK); }

uint8_t* FS_LoadToTemp(const char* name) { return COM_LoadFile(name, LOAD_TEMP); }

uint8_t* FS_LoadToBuffer(const char* name, uint8_t* buffer, int size) {
    int handle;
    int length = FS_OpenHandle(name, &handle);
    if (length < 0) return nullptr;
    if (!buffer || length >= size) {
        FS_CloseFile(handle);
        return COM_LoadFile(name, LOAD_TEMP);
    }
    buffer[length] = 0;
    fs_hooks.reading();
    int got = Sys_ReadBytes(handle, buffer, length);
    FS_CloseFile(handle);
    if (got != length) {
        Con_Print("COM_LoadFile: couldn't read %s\n", name);
        fs_filesize = -1;
        return nullptr;
    }
    return buffer;
}

// ============================================================================
// [SECTION] Writes into the game directory
// ============================================================================

// "<gamedir>/<name>" and "<gamedir>/<name>.tmp" for a name that may be written
// (the settings folder and the kept name for a settings file).
static bool FS_WritePaths(const char* name, char* path, char* temp) {
    if (!FS_CheckName(name, true)) return false;
    if (!fs_gamedir[0]) {
        Con_Print("Can't write %s: no game directory yet\n", name);
        return false;
    }
    char mapped[MAX_OSPATH];
    const char* dir = FS_WriteFolder(&name, mapped, sizeof mapped);
    if (!FS_JoinLoose(path, MAX_OSPATH, dir, name) || !FS_FormatPath(temp, MAX_OSPATH, "%s.tmp", path)) {
        Con_Print("Refused file name \"%s\": path too long\n", name);
        return false;
    }
    return true;
}

FILE* FS_BeginWrite(const char* name) {
    char path[MAX_OSPATH], temp[MAX_OSPATH];
    if (!FS_WritePaths(name, path, temp)) return nullptr;
    FS_MakePath(temp);
    // A temporary file left by a crash goes first (removing a link removes only
    // the link); the new one is created afresh, never through a link.
    Plat_Remove(temp);
    FILE* file = Plat_CreateNew(temp);
    if (!file) Con_Print("Error opening %s: %s\n", temp, Plat_ErrorText());
    return file;
}

bool FS_EndWrite(FILE* file, const char* name) {
    if (!file) return false;
    char path[MAX_OSPATH], temp[MAX_OSPATH];
    bool named = FS_WritePaths(name, path, temp);
    // On the disk before the rename, so a crash leaves the old file or the new one.
    bool ok = !ferror(file) && Plat_SyncFile(file);
    if (fclose(file) != 0) ok = false;
    if (!named) return false;
    if (ok && Plat_Rename(temp, path)) {
        Plat_SyncDirectoryOf(path);
        return true;
    }
    Con_Print("Error writing %s: %s\n", path, Plat_ErrorText());
    Plat_Remove(temp);
    return false;
}

namespace {
COM_WriteHook com_write_hook;  // test seam, see COM_SetWriteHook
}

void COM_SetWriteHook(COM_WriteHook hook) { com_write_hook = hook; }

bool COM_WriteFileAtomic(const char* name, const void* data, int length, bool* opened) {
    if (opened) *opened = false;
    if (length < 0 || (length > 0 && !data)) return false;
    FILE* file = FS_BeginWrite(name);
    if (!file) return false;
    if (opened) *opened = true;
    // A short write sets the stream's error flag; FS_EndWrite then keeps the old file.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t half = static_cast<size_t>(length) / 2;
    if (half > 0) (void)fwrite(bytes, 1, half, file);
    if (com_write_hook) {
        char path[MAX_OSPATH], temp[MAX_OSPATH];
        fflush(file);
        if (FS_WritePaths(name, path, temp)) com_write_hook(temp);
    }
    if (static_cast<size_t>(length) > half) (void)fwrite(bytes + half, 1, static_cast<size_t>(length) - half, file);
    return FS_EndWrite(file, name);
}

bool COM_WriteFile(const char* name, const void* data, int length) {
    if (length < 0) return false;
    char path[MAX_OSPATH];
    if (fs_gamedir[0] && FS_JoinLoose(path, sizeof path, fs_gamedir, name)) Sys_ConsoleWrite("COM_WriteFile: %s\n", path);
    return COM_WriteFileAtomic(name, data, length);
}

bool FS_RenameFile(const char* from, const char* to) {
    char from_path[MAX_OSPATH], to_path[MAX_OSPATH];
    if (!FS_CheckName(from, true) || !FS_CheckName(to, true) || !fs_gamedir[0]) return false;
    char from_mapped[MAX_OSPATH], to_mapped[MAX_OSPATH];
    const char* from_dir = FS_WriteFolder(&from, from_mapped, sizeof from_mapped);
    const char* to_dir = FS_WriteFolder(&to, to_mapped, sizeof to_mapped);
    if (!FS_JoinLoose(from_path, sizeof from_path, from_dir, from) ||
        !FS_JoinLoose(to_path, sizeof to_path, to_dir, to)) {
        return false;
    }
    return Plat_Rename(from_path, to_path);
}

FILE* FS_OpenAppend(const char* name) {
    char path[MAX_OSPATH];
    if (!FS_CheckName(name, true)) return nullptr;
    if (!fs_gamedir[0] || !FS_JoinLoose(path, sizeof path, fs_gamedir, name)) return nullptr;
    FS_MakePath(path);
    // A log that cannot be opened is skipped silently: the console prints through here.
    return Plat_OpenWrite(path, "a");
}

// ============================================================================
// [SECTION] Common start-up
// ============================================================================

void FS_SetStartDir(const char* basedir) {
    // Byte order is fixed at compile time (little-endian hosts only).
    snprintf(fs.startdir, sizeof fs.startdir, "%s", basedir ? basedir : "");
}
