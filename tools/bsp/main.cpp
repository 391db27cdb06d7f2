// vrenk-bsp: compiles a level editor's text map into a map file. Runs the phases in order
// (parse, trees and portals per model and hull, outside fill, faces, output records,
// visibility, light, write) and prints each with its time.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bsp.h"
#include "tool_info.h"

using namespace bsp;

namespace {

using Clock = std::chrono::steady_clock;

// Times the scope it lives in: the clock starts at construction and the destructor prints the
// seconds. Each phase in main therefore sits in its own braces, and moving a statement across a
// brace moves its cost to another line. An early return from the block, as on a parse error, still
// prints the line.
struct Phase {
    const char *name;
    Clock::time_point start = Clock::now();
    explicit Phase(const char *n) : name(n) {}
    ~Phase() {
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-10s %8.3f s\n", name, s);
        // Flushed at once so that a finished phase shows immediately even when standard output is
        // a pipe or a file, where it would otherwise sit in the buffer.
        std::fflush(stdout);
    }
};

// Where the default game's texture archive lives: beside the compiler in a
// build tree (content/), where an install puts it, and the installed place.
std::vector<std::string> DefaultTextureDirs() {
    // With the program at /usr/bin/vrenk-bsp this gives /usr/bin/content and
    // /usr/bin/../share/vrenk/wad. If the link can't be read, both are left out and only the
    // compiled-in directory, when there is one, remains. Nothing here checks that the directories
    // exist.
    std::vector<std::string> dirs;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        dirs.push_back((exe.parent_path() / "content").string());
        dirs.push_back((exe.parent_path() / ".." / "share" / "vrenk" / "wad").string());
    }
#ifdef VRENK_INSTALL_WAD_DIR
    dirs.push_back(VRENK_INSTALL_WAD_DIR);
#endif
    return dirs;
}

const char* kUsage =
    "usage: vrenk-bsp [options] NAME.map\n"
    "       vrenk-bsp --help | --version\n"
    "  -o PATH        write the map file to PATH (default NAME.bsp beside the source)\n"
    "  -wadpath DIR   look for texture archives in DIR (repeatable)\n"
    "  -v30           write version 30 (WAD3 textures, RGB light, its hull sizes)\n"
    "  -bigmap        write the large format (32-bit counts) even when version 29 holds the map\n"
    "  -fast          quick light (one sample) and visibility (first flood only)\n"
    "  -extra         16 light samples a texel: soft, smooth shadow edges (-extra4: 64)\n"
    "  -bounce N      N bounces of diffuse light off the lit surfaces\n"
    "  -novis         no visibility (every leaf sees every leaf)\n"
    "  -leaktest      a map that leaks is not written (only its point file)\n"
    "  -nolight       no light (faces render black)\n"
    "  -noembed       do not embed texture pixels\n"
    "  -allowmissing  a texture found in no archive is a warning (blank texture), not an error\n"
    "  -threads N     worker threads for light and visibility (default 4)\n"
    "  -textures [WAD ...]  list the textures of the archives (default the game's vrenk.wad) and stop\n"
    "  -verbose       more output\n";

// A wrong command line: the usage on standard error, status 2.
[[noreturn]] void Usage() { std::exit(Tool_UsageError(kUsage)); }

// Cuts at the last dot only when it belongs to the file name. In "maps.d/start" the dot (4) comes
// before the slash (6), so the path is returned whole; "maps/start.map" becomes "maps/start".
std::string StripExtension(const std::string &p) {
    size_t dot = p.find_last_of('.');
    size_t slash = p.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return p;
    return p.substr(0, dot);
}

std::string DirName(const std::string &p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// One point a line, in the order given. An existing file of that name is overwritten.
void WritePointFile(const std::string &path, const std::vector<Vec3> &pts) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) Fatal("couldn't write %s", path.c_str());
    for (const Vec3 &p : pts) std::fprintf(f, "%f %f %f\n", p.x, p.y, p.z);
    std::fclose(f);
}

// The entity text as the engine reads it. A version-29 map carries its textures
// itself, and the engine opens the worldspawn's "wad" list only as WAD3
// archives, so there the key served the compiler alone and is left out.
std::string EntityText(const MapData &map, int version) {
    std::string out;
    // True for the first entity only, which is the worldspawn; a "wad" key on any later entity is
    // written like other keys.
    bool world = true;
    for (const Entity &e : map.entities) {
        out += "{\n";
        for (const auto &kv : e.keys) {
            if (world && version == bspfile::kVersion29 && kv.first == "wad") continue;
            out += "\"" + kv.first + "\" \"" + kv.second + "\"\n";
        }
        out += "}\n";
        world = false;
    }
    return out;
}

// Lights that can be switched (they have a targetname) get their own style from 32 on;
// the game program reads the style key from the entity text.
void AssignLightStyles(MapData &map) {
    // Maps a targetname to its style, so lights sharing a name share a style and switch together.
    // Lights named "a", "b", "a" get 32, 33, 32.
    std::map<std::string, int> styles;
    for (Entity &e : map.entities) {
        // Compares only the first five characters, so every class whose name begins with "light"
        // takes part.
        if (std::strncmp(e.Value("classname"), "light", 5) != 0) continue;
        const char *name = e.Value("targetname");
        // A light without a name can't be switched, and a style the mapper set by hand is kept.
        if (!*name || *e.Value("style")) continue;
        auto it = styles.find(name);
        int style;
        if (it != styles.end()) {
            style = it->second;
        } else {
            // The size is taken before the new name is inserted, so the first name gets 32 and the
            // 32nd gets 63. The next would be 64 and is refused without being stored; names
            // already in the table still find their style after that.
            style = 32 + (int)styles.size();
            if (style > 63) {
                Warning("more than 32 switchable light names; \"%s\" is not switchable", name);
                continue;
            }
            styles.emplace(name, style);
        }
        e.Set("style", std::to_string(style));
    }
}

// "-textures": the textures of the archives as a table in Markdown, by name, with
// their sizes and the brush contents their names give.
int ListTextures(const Options &opt, std::vector<std::string> names) {
    // The names are a copy, so the default can be added here. Directories from -wadpath come
    // before the default ones in the search list.
    if (names.empty()) names.push_back("vrenk.wad");
    std::vector<std::string> search = opt.wad_paths;
    for (const std::string &dir : DefaultTextureDirs()) search.push_back(dir);
    std::vector<std::string> loaded;
    auto wads = LoadWads(names, search, loaded);
    // The result is main's exit status: 1 when no archive could be loaded.
    if (loaded.empty()) return 1;
    std::printf("| texture | size | brush contents |\n|---|---|---|\n");
    for (const auto &[key, tex] : wads->textures) {
        bspfile::DMiptexHeader mt{};
        // Entries shorter than a header are skipped, since the copy below would read past their
        // end.
        if (tex.data.size() < sizeof mt) continue;
        std::memcpy(&mt, tex.data.data(), sizeof mt);
        // The header's name field may fill all 16 bytes with no terminator; the zeroed 17th byte
        // ends the string.
        char name[17] = {};
        std::memcpy(name, mt.name, 16);
        // Stays "solid" for whatever contents the switch has no case for.
        const char *kind = "solid";
        switch (ContentsForTexture(name)) {
        case kContentsClip: kind = "clip (invisible, blocks movement)"; break;
        case bspfile::CONTENTS_SKY: kind = "sky"; break;
        case bspfile::CONTENTS_LAVA: kind = "lava"; break;
        case bspfile::CONTENTS_SLIME: kind = "slime"; break;
        case bspfile::CONTENTS_WATER: kind = "water"; break;
        default: break;
        }
        std::printf("| `%s` | %u x %u | %s |\n", name, mt.width, mt.height, kind);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Comes before option parsing, so a request for help or version is answered without a map
    // being named.
    if (Tool_AnswerInfo(argc, argv, "vrenk-bsp", kUsage)) return 0;
    Options opt;
    bool list_textures = false;
    std::vector<std::string> archives;  // with -textures
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the value that follows an option. It captures i by reference and advances it, so
        // the loop doesn't meet the value again as an argument; an option at the end of the line
        // with no value is a usage error.
        auto need = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        // Exact option names are tried first, then anything else starting with a dash is refused,
        // and what remains is a plain name. Such a name counts as an archive only after -textures
        // has been seen; otherwise the first is the map and a second is an error. Numbers go
        // through atoi, so a word that isn't a number reads as 0, giving no bounces or one thread;
        // -bounce 12 is cut to 8.
        if (a == "-o")
            opt.out_path = need();
        else if (a == "-wadpath")
            opt.wad_paths.push_back(need());
        else if (a == "-v30")
            opt.version = bspfile::kVersion30;
        else if (a == "-bigmap")
            opt.bigmap = true;
        else if (a == "-fast")
            opt.fast = true;
        else if (a == "-extra")
            opt.extra = 1;
        else if (a == "-extra4")
            opt.extra = 2;
        else if (a == "-bounce")
            opt.bounce = std::clamp(std::atoi(need().c_str()), 0, 8);
        else if (a == "-novis")
            opt.novis = true;
        else if (a == "-leaktest")
            opt.leaktest = true;
        else if (a == "-nolight")
            opt.nolight = true;
        else if (a == "-noembed")
            opt.noembed = true;
        else if (a == "-allowmissing")
            opt.allow_missing = true;
        else if (a == "-threads")
            opt.threads = std::max(1, std::atoi(need().c_str()));
        else if (a == "-verbose")
            opt.verbose = g_verbose = true;
        else if (a == "-textures")
            list_textures = true;
        else if (!a.empty() && a[0] == '-')
            Usage();
        else if (list_textures)
            archives.push_back(a);
        else if (opt.map_path.empty())
            opt.map_path = a;
        else
            Usage();
    }
    // Must come before the check for a map path, as listing needs no map.
    if (list_textures) return ListTextures(opt, archives);
    // -bigmap with -v30 is refused here because version 30 has no large form.
    if (opt.map_path.empty() || (opt.bigmap && opt.version == bspfile::kVersion30)) Usage();
    std::string stem = StripExtension(opt.map_path);
    if (opt.out_path.empty()) opt.out_path = stem + ".bsp";
    // The side files take their name from the output, not the source: with -o out/b.bsp they are
    // out/b.pts and out/b.lit.
    std::string out_stem = StripExtension(opt.out_path);
    auto total_start = Clock::now();

    MapData map;
    {
        Phase ph("parse");
        std::ifstream in(opt.map_path, std::ios::binary);
        if (!in) Fatal("couldn't open %s", opt.map_path.c_str());
        std::stringstream ss;
        ss << in.rdbuf();
        try {
            // A parse error ends the run with status 1 before any file has been written.
            ParseMap(opt.map_path, ss.str(), map);
        } catch (const ParseError &e) {
            std::fprintf(stderr, "%s\n", e.message.c_str());
            return 1;
        }
        size_t brushes = 0;
        for (const Entity &e : map.entities) brushes += e.brushes.size();
        std::printf("  %zu entities, %zu brushes, %zu textures\n", map.entities.size(), brushes,
                    map.textures.size());
    }
    if (map.entities[0].brushes.empty()) Fatal("the world has no brushes");
    // Has to run before the entity text is made, since the style keys are written out with it.
    AssignLightStyles(map);
    // Brush entities get their submodel numbers as their models are written.
    for (size_t i = 1; i < map.entities.size(); i++)
        if (!map.entities[i].brushes.empty()) map.entities[i].model = 1;
    // The field is a mark at this point: 0 for the world, 1 for any other entity with brushes, and
    // a negative value means no model. The loop below tests only the sign and the zero; the real
    // submodel number is model_index.
    map.entities[0].model = 0;

    const bspfile::HullBox *boxes = opt.version == bspfile::kVersion30 ? bspfile::kHulls30 : bspfile::kHulls29;
    BspData bsp;
    bsp.version = opt.version;
    Emitter em{bsp, {}, {}, {}, {}};
    // Keeps every model's tree and faces alive for the visibility and light phases. Element 0 is
    // the world, because it is the first entity and the run stops if it has no usable brushes.
    std::vector<std::unique_ptr<CompiledModel>> compiled;
    bool leaked = false;
    {
        Phase ph("bsp");
        // Progress by trees built, each weighed by its entity's brushes.
        int trees = 1;
        // Hull 0 always has a tree, and so does hull 1, even with an equal box. Hulls 2 and 3
        // count only if their box differs from the previous one. If just hull 3 repeats hull 2,
        // trees is 3, and an entity with 100 brushes weighs 300. The test must stay the same as
        // the one in the clip hull loop, or the progress won't match the work.
        for (int h = 1; h < 4; h++)
            if (!(std::memcmp(&boxes[h], &boxes[h - 1], sizeof(boxes[h])) == 0 && h > 1)) trees++;
        size_t work = 0;
        for (const Entity &e : map.entities)
            if (e.model >= 0) work += e.brushes.size() * (size_t)trees;
        Progress progress("brushes", work, "brushes x hulls");
        for (const Entity &e : map.entities) {
            if (e.model < 0) continue;
            bool world = e.model == 0;
            auto cm = std::make_unique<CompiledModel>();
            cm->tree0.brushes = MakeHullBrushes(e, 0, boxes[0]);
            if (cm->tree0.brushes.empty()) {
                if (world) Fatal("the world has no brushes that enclose volume");
                Warning("entity at line %d has no usable brushes; left without a model", e.line);
                continue;
            }
            // Numbers are taken from the models written so far, so an entity dropped for having no
            // usable brushes leaves no gap.
            int model_index = (int)bsp.models.size();
            // The entity text carries this key, "*1" for the first submodel, to tie the entity to
            // its model. The cast is well defined because map itself isn't const.
            if (!world) const_cast<Entity &>(e).Set("model", "*" + std::to_string(model_index));
            BuildTree(cm->tree0, 0, &progress, e.brushes.size());
            // The flood below travels from leaf to leaf through these portals, so they must exist
            // first.
            MakeTreePortals(cm->tree0);
            if (world) {
                std::vector<Vec3> path;
                // Gives the index of the entity the outside reached, or a negative number when the
                // world is sealed; path receives the trail for the point file.
                int leak = FloodOutside(cm->tree0, map, true, &path);
                if (leak >= 0) {
                    const Entity &le = map.entities[(size_t)leak];
                    std::string pts = out_stem + ".pts";  // beside the map file it stands for
                    WritePointFile(pts, path);
                    // The point file is already on disk by now, so -leaktest still leaves the
                    // trail to follow.
                    if (opt.leaktest)
                        Fatal("the map leaks: entity %s at (%.0f %.0f %.0f), line %d, reaches the void; "
                              "point file %s",
                              le.Value("classname"), le.origin.x, le.origin.y, le.origin.z, le.line,
                              pts.c_str());
                    // The map is still written, the outside kept, so that it can be loaded
                    // to follow the point file's trail to the hole.
                    Warning("the map leaks: entity %s at (%.0f %.0f %.0f), line %d, reaches the void; "
                            "point file %s; the map is written with its outside (load it and type "
                            "pointfile to see the way out)",
                            le.Value("classname"), le.origin.x, le.origin.y, le.origin.z, le.line, pts.c_str());
                    leaked = true;
                } else {
                    // Done only for a sealed world; after a leak the outside and the inside are
                    // one connected space.
                    FillOutside(cm->tree0);
                }
            }
            FaceSet fs;
            // Follows the outside fill, so faces are made from the tree as the fill left it.
            // Pruning comes after the faces are done.
            MakeFaces(cm->tree0, map, fs, opt);
            cm->faces = std::move(fs.faces);
            FixTJunctions(cm->faces, map);
            PruneTree(cm->tree0, true);
            // Clip hulls; a hull with the same box as the one before shares its tree.
            std::unique_ptr<Tree> clip[4];
            // Plain pointers to the trees owned by clip. Entry 0 stays null because hull 0 is
            // passed in cm, and a null among 1 to 3 tells EmitModel that the hull has no tree of
            // its own.
            Tree *clipp[4] = {nullptr, nullptr, nullptr, nullptr};
            for (int h = 1; h < 4; h++) {
                if (std::memcmp(&boxes[h], &boxes[h - 1], sizeof(boxes[h])) == 0 && h > 1) continue;
                clip[h] = std::make_unique<Tree>();
                clip[h]->brushes = MakeHullBrushes(e, h, boxes[h]);
                BuildTree(*clip[h], h, &progress, e.brushes.size());
                if (world && !leaked) {
                    MakeTreePortals(*clip[h]);
                    // The result is ignored and no path is asked for: whether the map leaks was
                    // settled with hull 0. This flood only prepares the fill.
                    FloodOutside(*clip[h], map, false, nullptr);
                    FillOutside(*clip[h]);
                }
                PruneTree(*clip[h], false);
                clipp[h] = clip[h].get();
            }
            EmitModel(em, *cm, clipp, model_index, e);
            // The clip trees are no longer needed once written.
            compiled.push_back(std::move(cm));
        }
        progress.Done();
        std::printf("  %zu models, %zu faces, %zu nodes, %zu leaves, %zu clip nodes\n", bsp.models.size(),
                    bsp.faces.size(), bsp.nodes.size(), bsp.leaves.size(), bsp.clipnodes.size());
    }
    if (!opt.novis) {
        Phase ph("vis");
        ComputeVis(*compiled[0], bsp, opt);
    }
    if (!opt.nolight) {
        Phase ph("light");
        // Borrowed pointers; compiled keeps ownership.
        std::vector<CompiledModel *> ms;
        for (auto &c : compiled) ms.push_back(c.get());
        ComputeLight(ms, map, bsp, opt);
    }
    {
        Phase ph("write");
        // Copied before the overflow check below, so that bsp already holds them when it is
        // examined.
        for (const TexInfo &ti : map.texinfos) {
            bspfile::DTexinfo d;
            std::memcpy(d.vecs, ti.vecs, sizeof(d.vecs));
            d.miptex = ti.miptex;
            d.flags = ti.flags;
            bsp.texinfos.push_back(d);
        }
        // A map version 29 cannot hold is written in the large format, saying why;
        // version 30 has no large form.
        std::vector<std::string> overflows = Version29Overflows(bsp);
        if (!overflows.empty() && opt.version == bspfile::kVersion30) {
            for (const std::string &o : overflows) std::fprintf(stderr, "vrenk-bsp: %s\n", o.c_str());
            Fatal("the map does not fit version 30; without -v30 it is written in the large format");
        }
        for (const std::string &o : overflows) std::printf("  %s: writing the large format\n", o.c_str());
        // The large format is used on request or when at least one limit is exceeded.
        bsp.big = opt.bigmap || !overflows.empty();
        std::vector<std::string> wadnames;
        std::string wadkey = map.entities[0].Value("wad");
        size_t start = 0;
        // Splits the list at semicolons and trims spaces. For "a.wad; b.wad" (12 characters) the
        // first item ends at 5 and start becomes 6; the second runs to 12 and start becomes 13,
        // ending the loop. An empty value passes once, yields an empty item and adds nothing.
        while (start <= wadkey.size()) {
            size_t semi = wadkey.find(';', start);
            if (semi == std::string::npos) semi = wadkey.size();
            std::string item = wadkey.substr(start, semi - start);
            while (!item.empty() && item.front() == ' ') item.erase(item.begin());
            while (!item.empty() && item.back() == ' ') item.pop_back();
            if (!item.empty()) wadnames.push_back(item);
            start = semi + 1;
        }
        // A map that names no archive takes the default game's.
        if (wadnames.empty()) wadnames.push_back("vrenk.wad");
        // The search list holds the -wadpath directories first, then the map's own directory, then
        // the defaults.
        std::vector<std::string> search = opt.wad_paths;
        search.push_back(DirName(opt.map_path));
        for (const std::string &dir : DefaultTextureDirs()) search.push_back(dir);
        std::vector<std::string> loaded;
        auto wads = LoadWads(wadnames, search, loaded);
        if (opt.verbose) {
            for (const std::string &w : loaded) std::printf("textures from %s\n", w.c_str());
        }
        std::vector<std::pair<int, int>> sizes;
        int missing = BuildTextureLump(map, wads.get(), opt.version, !opt.noembed, bsp.textures, sizes,
                                       opt.map_path, opt.allow_missing);
        // Checked before WriteBsp, so a map with missing textures ends the run without its map
        // file being written.
        if (missing > 0) {
            Fatal("%d texture(s) not found in the archives the map names (worldspawn \"wad\"); -wadpath DIR adds a "
                  "place to look, -allowmissing accepts them blank",
                  missing);
        }
        // Made this late because the entities have gained their "style" and "model" keys along the
        // way.
        bsp.entities = EntityText(map, opt.version);
        WriteBsp(opt.out_path, bsp);
        // Version 30 holds RGB light in the map itself, so only version 29 gets this side file,
        // and only if light was computed.
        if (opt.version == bspfile::kVersion29 && !opt.nolight) WriteLit(out_stem + ".lit", bsp);
    }
    double total = std::chrono::duration<double>(Clock::now() - total_start).count();
    std::printf("%-10s %8.3f s  -> %s\n", "total", total, opt.out_path.c_str());
    // A leaked map gives status 1 even though the file was written, so a build script sees the
    // failure.
    if (leaked) {
        std::fprintf(stderr, "the map leaks: it is written with its outside, for the point file only\n");
        return 1;
    }
    return 0;
}
