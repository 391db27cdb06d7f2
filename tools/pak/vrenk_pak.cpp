// vrenk-pak: creates, lists and extracts pack files ("PACK" header, file data,
// then a directory of 64-byte entries: 56-byte name, position, length).
// Output is deterministic: the same inputs give the same bytes.
#include "tool_info.h"
#include "write_whole.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Four bytes of magic, then the directory's position and its length in bytes, four bytes each.
// Create counts file positions from here, so the first file's data starts at byte 12.
constexpr int kHeaderSize = 12;
constexpr int kEntrySize = 64;
constexpr int kNameField = 56;  // names end within it: at most 55 characters
// Create refuses to go over this, while ReadPack only warns, so a larger pack can still be listed
// and extracted.
constexpr int kMaxFiles = 2048;

const char* kUsage =
    "usage: vrenk-pak create OUT.pak [-C dir] files...\n"
    "       vrenk-pak list PAK\n"
    "       vrenk-pak extract PAK [-C dir]\n"
    "Names in the pack are the file names as given, relative to -C (default: the\n"
    "current directory); a directory adds every regular file below it, in name order.\n"
    "vrenk-pak --help | --version\n";

// One directory entry as ReadPack decodes it. The file holds 32-bit numbers; keeping them in 64
// bits lets pos + len be compared with the file size without overflowing.
struct Entry {
    std::string name;
    int64_t pos = 0;
    int64_t len = 0;
};

// Why a name may not be stored in or extracted from a pack, or empty when it may.
std::string NameProblem(const std::string& name) {
    // Create asks this before storing and Extract before writing, so both hold to the same rules.
    // ReadPack does not ask, which lets List show names that Extract refuses.
    if (name.empty()) return "empty name";
    if (name.size() >= kNameField) return "longer than 55 characters";
    if (name[0] == '/') return "absolute path";
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and count as
    // control characters.
    for (unsigned char c : name) {
        if (c < 32 || c == 127) return "control character";
        if (c == '\\') return "backslash (use '/')";
        if (c == ':') return "':' in name";
    }
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        // Splits at each slash: "a/b" yields "a" and "b", while "a//b" and "a/" yield an empty
        // segment and are refused. Only a whole segment equal to ".." is refused, so "a..b"
        // passes.
        std::string segment = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..") return "'..' in name";
        if (segment.empty()) return "empty path segment";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Appends the low 32 bits, least significant byte first whatever the host's byte order: 300
// (0x12c) becomes 2c 01 00 00. Callers must pass values that fit in an int32_t; Create's size
// check sees to that for positions and lengths.
void PutLong(std::string& out, int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

// The inverse of PutLong. The bytes are joined as unsigned because shifting one of 0x80 or more
// into the sign bit of an int is not portable. Such a value comes out negative, so callers have to
// check the sign.
int32_t GetLong(const unsigned char* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(u);
}

bool ReadWhole(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 when the position can't be told; without this test the resize below would ask
    // for a huge string.
    if (size < 0) return false;
    in.seekg(0);
    out->resize(static_cast<size_t>(size));
    in.read(out->data(), size);
    // A short read sets the stream's fail state and gives false. An empty file is a success and
    // leaves out empty.
    return static_cast<bool>(in) || size == 0;
}

// Tool_WriteWhole prints its own message on failure, so callers only pass the failure on.
bool WriteWhole(const fs::path& path, const std::string& data) { return Tool_WriteWhole("vrenk-pak", path, data); }

// Adds `name` (a file or a directory below `root`) to `names`.
bool Collect(const fs::path& root, const std::string& name, std::vector<std::string>* names) {
    // Recurses through directories and appends names relative to root, with '/' between segments.
    // False means a message was already printed; names may then hold part of the result.
    fs::path path = root / name;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<std::string> children;
        for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) children.push_back(e.path().filename().string());
        if (ec) {
            fprintf(stderr, "vrenk-pak: cannot list %s: %s\n", path.string().c_str(), ec.message().c_str());
            return false;
        }
        // directory_iterator gives entries in no specified order; without the sort the same tree
        // could produce different packs.
        std::sort(children.begin(), children.end());
        // Trailing slashes go, so that "maps/" yields "maps/x" and not "maps//x", which
        // NameProblem would refuse. An empty name stands for root itself, and its children then
        // get no prefix.
        std::string prefix = name;
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        for (const std::string& child : children)
            if (!Collect(root, prefix.empty() ? child : prefix + "/" + child, names)) return false;
        return true;
    }
    // symlink_status does not follow the link, so a dangling link counts as existing and is
    // reported below as not a regular file.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        fprintf(stderr, "vrenk-pak: %s does not exist\n", path.string().c_str());
        return false;
    }
    if (!fs::is_regular_file(path, ec)) {
        fprintf(stderr, "vrenk-pak: %s is not a regular file\n", path.string().c_str());
        return false;
    }
    names->push_back(name);
    return true;
}

int Create(const std::string& out_path, const fs::path& root, const std::vector<std::string>& args) {
    // Gathers and checks all names first, then builds the whole pack in memory and writes it last,
    // so a failure before that leaves an existing OUT.pak untouched. Returns the exit status.
    std::vector<std::string> names;
    for (std::string arg : args) {
        while (arg.rfind("./", 0) == 0) arg.erase(0, 2);
        if (!Collect(root, arg, &names)) return 1;
    }
    // Overlapping arguments, such as a directory and a file inside it, produce the same name twice
    // and end here.
    std::set<std::string> seen;
    for (const std::string& name : names) {
        std::string problem = NameProblem(name);
        if (!problem.empty()) {
            fprintf(stderr, "vrenk-pak: cannot store \"%s\": %s\n", name.c_str(), problem.c_str());
            return 1;
        }
        if (!seen.insert(name).second) {
            fprintf(stderr, "vrenk-pak: \"%s\" given twice\n", name.c_str());
            return 1;
        }
    }
    if (names.size() > static_cast<size_t>(kMaxFiles)) {
        fprintf(stderr, "vrenk-pak: %zu files; a pack holds at most %d\n", names.size(), kMaxFiles);
        return 1;
    }

    std::string data, dir;
    for (const std::string& name : names) {
        std::string body;
        if (!ReadWhole(root / name, &body)) {
            fprintf(stderr, "vrenk-pak: cannot read %s\n", (root / name).string().c_str());
            return 1;
        }
        // Where this body will land: the header plus all data before it. With files of 5 and 7
        // bytes the positions are 12 and 17, and the directory starts at 24.
        int64_t pos = kHeaderSize + static_cast<int64_t>(data.size());
        // The end of this body is also where the directory would start, so the check keeps both
        // the positions and the header's directory offset within a signed 32-bit number.
        if (pos + static_cast<int64_t>(body.size()) > INT32_MAX) {
            fprintf(stderr, "vrenk-pak: the pack would exceed 2 GB at %s\n", name.c_str());
            return 1;
        }
        std::string field = name;
        // Pads with zeros. NameProblem has limited the name to 55 bytes, so nothing is cut and at
        // least one zero ends it.
        field.resize(kNameField, '\0');
        dir += field;
        PutLong(dir, pos);
        PutLong(dir, static_cast<int64_t>(body.size()));
        data += body;
    }
    std::string image = "PACK";
    PutLong(image, kHeaderSize + static_cast<int64_t>(data.size()));
    PutLong(image, static_cast<int64_t>(dir.size()));
    // Data must follow the header directly, with the directory after it, because the positions
    // above were computed for that order.
    image += data;
    image += dir;
    return WriteWhole(out_path, image) ? 0 : 1;
}

// Reads and checks a pack's directory; false (with a message) when it is malformed.
bool ReadPack(const std::string& path, std::string* image, std::vector<Entry>* entries) {
    if (!ReadWhole(path, image)) {
        fprintf(stderr, "vrenk-pak: cannot read %s\n", path.c_str());
        return false;
    }
    const int64_t size = static_cast<int64_t>(image->size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image->data());
    if (size < kHeaderSize || memcmp(bytes, "PACK", 4) != 0) {
        fprintf(stderr, "vrenk-pak: %s is not a packfile\n", path.c_str());
        return false;
    }
    int64_t dirofs = GetLong(bytes + 4);
    // Read as unsigned, a length with its top bit set becomes a large count that fails the next
    // check instead of a negative one that would pass it. Bytes left over after the last full
    // entry are ignored: a length of 130 gives 2 entries.
    int64_t count = static_cast<uint32_t>(GetLong(bytes + 8)) / kEntrySize;
    if (dirofs < 0 || dirofs + count * kEntrySize > size) {
        fprintf(stderr, "vrenk-pak: %s: the directory lies outside the file\n", path.c_str());
        return false;
    }
    if (count > kMaxFiles) fprintf(stderr, "vrenk-pak: warning: %s has %lld files; the engine refuses more than %d\n",
                                   path.c_str(), static_cast<long long>(count), kMaxFiles);
    bool ok = true;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char* e = bytes + dirofs + i * kEntrySize;
        Entry entry;
        // Stops at the first zero byte or after 55 bytes, so a field without a terminator cannot
        // run into the position that follows it.
        entry.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), kNameField - 1));
        entry.pos = GetLong(e + 56);
        entry.len = GetLong(e + 60);
        // An empty file placed exactly at the end of the pack passes.
        if (entry.pos < 0 || entry.len < 0 || entry.pos + entry.len > size) {
            fprintf(stderr, "vrenk-pak: %s: \"%s\" lies outside the file\n", path.c_str(), entry.name.c_str());
            ok = false;
        }
        // A bad entry is kept too and the loop goes on, so each one gets its message and List can
        // still show it.
        entries->push_back(entry);
    }
    return ok;
}

int List(const std::string& path) {
    std::string image;
    std::vector<Entry> entries;
    // Entries are printed even when the check failed; the exit status then tells of the damage.
    bool ok = ReadPack(path, &image, &entries);
    for (const Entry& e : entries) printf("%10lld  %s\n", static_cast<long long>(e.len), e.name.c_str());
    return ok ? 0 : 1;
}

// True when some existing directory on the way from `root` to `root/name` is a
// symbolic link, which could lead the write outside the target directory.
bool PassesThroughLink(const fs::path& root, const std::string& name) {
    fs::path path = root;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        path /= name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::error_code ec;
        // Looks at the link itself, not its target. Parts that do not exist yet are no links and
        // pass. For "a/b" both root/a and root/a/b are tested, so an existing link at the final
        // name is refused as well; root itself is not tested.
        if (fs::is_symlink(fs::symlink_status(path, ec))) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

int Extract(const std::string& path, const fs::path& root) {
    std::string image;
    std::vector<Entry> entries;
    // Going on only after success is what keeps the substr below within the image.
    if (!ReadPack(path, &image, &entries)) return 1;
    // Every name is checked before anything is written.
    for (const Entry& e : entries) {
        std::string problem = NameProblem(e.name);
        if (!problem.empty()) {
            fprintf(stderr, "vrenk-pak: refusing to extract \"%s\": %s\n", e.name.c_str(), problem.c_str());
            return 1;
        }
        if (PassesThroughLink(root, e.name)) {
            fprintf(stderr, "vrenk-pak: refusing to extract \"%s\": it would pass through a symbolic link\n",
                    e.name.c_str());
            return 1;
        }
    }
    std::set<std::string> done;
    for (const Entry& e : entries) {
        if (!done.insert(e.name).second) {
            // The engine serves the first of two equal names; keep that one.
            fprintf(stderr, "vrenk-pak: warning: \"%s\" appears again; the first one is kept\n", e.name.c_str());
            continue;
        }
        fs::path out = root / e.name;
        std::error_code ec;
        // Directories that already exist are no error. For a name without a slash the parent is
        // root, so a missing -C directory is created too.
        fs::create_directories(out.parent_path(), ec);
        if (ec) {
            fprintf(stderr, "vrenk-pak: cannot create %s: %s\n", out.parent_path().string().c_str(), ec.message().c_str());
            return 1;
        }
        // A failure here stops the run, and files extracted before it stay in place.
        if (!WriteWhole(out, image.substr(static_cast<size_t>(e.pos), static_cast<size_t>(e.len)))) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (Tool_AnswerInfo(argc, argv, "vrenk-pak", kUsage)) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return Tool_UsageError(kUsage);
    const std::string command = args[0];
    const std::string pack = args[1];
    fs::path root = ".";
    size_t rest = 2;
    // -C is recognised only directly after the pack's name; further on it is caught below as an
    // option among the names.
    if (args.size() >= 4 && args[2] == "-C") {
        root = args[3];
        rest = 4;
    } else if (args.size() == 3 && args[2] == "-C") {
        return Tool_UsageError(kUsage);
    }
    std::vector<std::string> files(args.begin() + static_cast<std::ptrdiff_t>(rest), args.end());
    // An option where a name belongs is a mistake, not a file called "-x".
    if (pack[0] == '-') return Tool_UsageError(kUsage);
    for (const std::string& f : files)
        if (!f.empty() && f[0] == '-') return Tool_UsageError(kUsage);

    // Anything that matches no command exactly falls through to the usage and status 2: create
    // without files, extract with names, or list with -C, where rest is 4. Failures of the work
    // itself return 1.
    if (command == "create" && !files.empty()) return Create(pack, root, files);
    if (command == "list" && rest == 2 && files.empty()) return List(pack);
    if (command == "extract" && files.empty()) return Extract(pack, root);
    return Tool_UsageError(kUsage);
}
