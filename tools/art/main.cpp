// vrenk-art: builds the default game's art from the sources in content/art
// (font text-art, sound recipes, music scores, model descriptions) and packs it,
// with every other generated file, into one pack file. The same sources always
// give the same bytes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "art.h"
#include "tool_info.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: vrenk-art CONTENT_DIR OUT.pak [--wad2 FILE] [--loose DIR]\n"
    "Builds the palette, colour map, console font, gfx.wad, pictures, map textures,\n"
    "models, sprites, sounds and music from CONTENT_DIR/art and writes them into\n"
    "the pack OUT.pak. --wad2 also writes the map compiler's texture archive to\n"
    "FILE; --loose also writes every file under DIR.\n"
    "vrenk-art --help | --version\n";

// Binary mode hands the bytes over without newline translation. `out` is replaced on success and
// left alone when the file cannot be opened.
bool ReadText(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// Writes a sibling ".tmp" file and renames it over the target, so a failed open or write leaves an
// existing file at `path` as it was.
bool WriteBytes(const fs::path& path, const std::string& data) {
    std::error_code ec;
    // The result in `ec` is not tested here: if the directory could not be made, opening the
    // temporary file fails below.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".tmp";
    {
        // The inner block closes the stream, flushing its buffer, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    fs::rename(tmp, path, ec);
    return !ec;
}

// Pack: "PACK", directory offset, directory length; the files; 64-byte entries
// (56-byte name, position, length). Files go in name order.
std::string Pack(const art::Files& files) {
    // Two files of 5 and 3 bytes get positions 12 and 17; the directory then starts at 20 and is 2
    // * 64 = 128 bytes long.
    std::string body, dir;
    for (const auto& [name, data] : files) {
        art::PutName(dir, name, 56);
        // Taken before `data` is appended, so the body size so far, plus the 12 header bytes, is
        // where this file starts.
        art::PutLong(dir, static_cast<int32_t>(12 + body.size()));
        art::PutLong(dir, static_cast<int32_t>(data.size()));
        body += data;
    }
    std::string out = "PACK";
    art::PutLong(out, static_cast<int32_t>(12 + body.size()));
    art::PutLong(out, static_cast<int32_t>(dir.size()));
    return out + body + dir;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the argument count check, so that --help works without the two paths.
    if (Tool_AnswerInfo(argc, argv, "vrenk-art", kUsage)) return 0;
    if (argc < 3 || argv[1][0] == '-' || argv[2][0] == '-') return Tool_UsageError(kUsage);
    fs::path content = argv[1], pak = argv[2], wad2_path, loose;
    for (int i = 3; i < argc; ++i) {
        // An option given last, without its value, falls through to the usage error. When an
        // option is repeated, the last value wins.
        if (!strcmp(argv[i], "--wad2") && i + 1 < argc) wad2_path = argv[++i];
        else if (!strcmp(argv[i], "--loose") && i + 1 < argc) loose = argv[++i];
        else return Tool_UsageError(kUsage);
    }
    fs::path src = content / "art";
    std::string error;
    // Fills the shared glyph tables that Conchars reads, so it has to run before the generators.
    if (!art::LoadFont((src / "font.txt").string(), &error)) {
        fprintf(stderr, "vrenk-art: %s\n", error.c_str());
        return 1;
    }
    art::Files files;
    art::BuildGfx(files);
    art::BuildSprites(files);
    art::BuildImages(files);
    // Kept apart from `files`: these lumps are written only to the --wad2 archive.
    std::vector<art::WadLump> map_textures;
    art::BuildTextures(files, &map_textures);
    std::string text;
    for (const char* source : {"sounds.txt", "music.txt", "models.txt"}) {
        if (!ReadText(src / source, &text)) {
            fprintf(stderr, "vrenk-art: cannot read %s\n", (src / source).string().c_str());
            return 1;
        }
        bool ok = !strcmp(source, "sounds.txt")  ? art::BuildSounds(text, files, &error)
                  : !strcmp(source, "music.txt") ? art::BuildMusic(text, files, &error)
                                                 : art::BuildModels(text, files, &error);
        if (!ok) {
            fprintf(stderr, "vrenk-art: %s\n", error.c_str());
            return 1;
        }
    }

    // A name of 55 characters leaves one spare byte in the 56-byte field. This and the count check
    // precede all writing, so a failure here leaves earlier output untouched.
    for (const auto& [name, data] : files)
        if (name.size() > 55) {
            fprintf(stderr, "vrenk-art: name too long for a pack: %s\n", name.c_str());
            return 1;
        }
    if (files.size() > 2048) {
        fprintf(stderr, "vrenk-art: %zu files, a pack holds at most 2048\n", files.size());
        return 1;
    }
    if (!wad2_path.empty() && !WriteBytes(wad2_path, art::Wad("WAD2", map_textures))) {
        fprintf(stderr, "vrenk-art: cannot write %s\n", wad2_path.string().c_str());
        return 1;
    }
    if (!WriteBytes(pak, Pack(files))) {
        fprintf(stderr, "vrenk-art: cannot write %s\n", pak.string().c_str());
        return 1;
    }
    // Names contain slashes, so WriteBytes creates the subdirectories under DIR. The pack is
    // already in place if one of these writes fails.
    if (!loose.empty())
        for (const auto& [name, data] : files)
            if (!WriteBytes(loose / name, data)) {
                fprintf(stderr, "vrenk-art: cannot write %s\n", (loose / name).string().c_str());
                return 1;
            }
    return 0;
}
