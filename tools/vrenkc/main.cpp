// vrenkc command line: compiles game-language sources or a project file into a
// program image. Diagnostics go to standard error as "file:line:col: error:".
#include "lsp.h"
#include "tool_info.h"
#include "vrenkc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Turns the command line into a compile, a printout of a layout's system definitions or a language
// server session. For a compile, main gathers options and inputs first, expands project files into
// a flat list of source paths, reads those sources into memory and hands them to Compile with the
// options. The image and its line table go through WriteFile, and only after a successful result.
// All arguments are parsed before a project file is read, which lets -o and --layout win over the
// project's settings wherever they stand.
const char* kUsage =
    "usage: vrenkc [-q] [-W[no-]NAME]... [-o output] [--layout standard|enhanced] source.vr... | project.vrp\n"
    "       vrenkc --print-defs standard|enhanced\n"
    "       vrenkc --lsp\n"
    "       vrenkc --help | --version\n"
    "Sources compile in the order given, after the system definitions of the layout.\n"
    "A project file (.vrp) lists sources, one per line; it may set 'layout' and 'output'.\n"
    "The default output is game.dat with its line table game.lno; the default layout standard.\n"
    "-q leaves out every warning. Each warning has its switch, on by default (-Wno-NAME turns it off):\n"
    "  -Wunused-local    a local variable that is never used\n"
    "  -Wmissing-return  a function that can reach its end without returning the value it promises\n"
    "  -Wshadow          a local or parameter named like a global, constant, function or outer local\n"
    "                    of another type\n"
    "  -Wbuiltin-args    a call to a builtin with a number of arguments its engine signature does not take\n"
    "--lsp serves the Language Server Protocol on standard input and output.\n";

// -Wname or -Wno-name: sets the warning's switch; false for another word.
bool ParseWarning(const std::string& a, vrenkc::Options* options) {
    if (a.compare(0, 2, "-W") != 0) return false;
    std::string name = a.substr(2);
    bool on = true;
    // For "-Wno-shadow" the name here is "no-shadow"; cutting the prefix leaves "shadow" with the
    // switch off.
    if (name.compare(0, 3, "no-") == 0) {
        name = name.substr(3);
        on = false;
    }
    for (int i = 0; i < vrenkc::kNumWarnings; ++i)
        if (name == vrenkc::kWarnings[i].name) {
            // The flag is stored under the warning's position in kWarnings, so warn must keep the
            // same order as that table. If a warning is named twice, the later switch wins.
            options->warn[i] = on;
            return true;
        }
    return false;
}

// Writes through a temporary file beside the target, renamed over it.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The close can fail when buffered bytes do not reach the disk, so its result counts too. ok
    // stands last so that a short write cannot skip the fclose.
    ok = out && std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "vrenkc: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test comes first because s.size() - n would wrap around for a string shorter than
    // the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Leaves *out untouched when the word is neither layout name.
bool ParseLayout(const std::string& v, vrenkc::Layout* out) {
    if (v == "standard") *out = vrenkc::Layout::Standard;
    else if (v == "enhanced") *out = vrenkc::Layout::Enhanced;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (Tool_AnswerInfo(argc, argv, "vrenkc", kUsage)) return 0;
    std::string output;
    bool layout_given = false;
    bool quiet = false;
    vrenkc::Options options;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Checked once for the three options that take a value, so their branches can step to
        // argv[++i] without a bounds test.
        if ((a == "-o" || a == "--layout" || a == "--print-defs") && i + 1 >= argc) {
            std::fprintf(stderr, "vrenkc: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "-o") {
            output = argv[++i];
        } else if (a == "--layout") {
            if (!ParseLayout(argv[++i], &options.layout)) {
                std::fprintf(stderr, "vrenkc: unknown layout '%s'\n", argv[i]);
                return 2;
            }
            layout_given = true;
        } else if (a == "--print-defs") {
            vrenkc::Layout l;
            if (!ParseLayout(argv[++i], &l)) {
                std::fprintf(stderr, "vrenkc: unknown layout '%s'\n", argv[i]);
                return 2;
            }
            std::fputs(vrenkc::SystemDefinitions(l), stdout);
            return 0;
        } else if (a == "-q") {
            quiet = true;
        } else if (a == "--lsp") {
#if defined(VRENKC_LSP)
#ifdef _WIN32
            // Text mode on Windows would translate line ends, and the protocol counts its messages
            // in bytes.
            _setmode(_fileno(stdin), _O_BINARY);
            _setmode(_fileno(stdout), _O_BINARY);
#endif
            // The server starts as soon as --lsp is reached; options and inputs read so far are
            // not passed on.
            return vrenkc::RunLanguageServer(stdin, stdout);
#else
            std::fprintf(stderr, "vrenkc: this build has no language server (it was built without nlohmann-json)\n");
            return 2;
#endif
        } else if (ParseWarning(a, &options)) {
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "vrenkc: unknown option '%s'\n", a.c_str());
            return Tool_UsageError(kUsage);
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return Tool_UsageError(kUsage);

    std::vector<std::string> paths;
    for (const std::string& in : inputs) {
        if (!EndsWith(in, ".vrp")) {
            // Sources compile in order, so a plain source keeps its place among the sources that
            // projects bring in.
            paths.push_back(in);
            continue;
        }
        vrenkc::Project project;
        vrenkc::Diagnostic error;
        if (!vrenkc::ReadProject(in, &project, &error)) {
            std::fprintf(stderr, "%s\n", error.Format().c_str());
            return 1;
        }
        paths.insert(paths.end(), project.sources.begin(), project.sources.end());
        // The first project that names an output decides it, and -o beats them all; for the layout
        // below, the last project that sets one wins.
        if (output.empty()) output = project.output;
        if (project.has_layout && !layout_given) options.layout = project.layout;
    }
    if (output.empty()) output = "game.dat";

    std::vector<vrenkc::SourceFile> files;
    for (const std::string& p : paths) {
        std::ifstream f(p, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "%s:0:0: error: cannot open source file\n", p.c_str());
            return 1;
        }
        std::ostringstream ss;
        ss << f.rdbuf();
        files.push_back({p, ss.str()});
    }

    vrenkc::Result r = vrenkc::Compile(files, options);
    if (!quiet)
        for (const vrenkc::Diagnostic& d : r.diagnostics) std::fprintf(stderr, "%s\n", d.Format().c_str());
    if (r.ok && !quiet)
        for (const std::string& w : r.warnings) std::fprintf(stderr, "vrenkc: warning: %s\n", w.c_str());
    if (!r.ok) {
        // Printed under -q as well, since -q silences only the diagnostics and warnings above.
        std::fprintf(stderr, "%s\n", r.error.Format().c_str());
        return 1;
    }
    // The line table goes beside the image: game.dat gives game.lno.
    std::string lines = output;
    size_t dot = lines.find_last_of('.');
    // A dot counts as an extension only after the last '/': out/game.dat gives out/game.lno, while
    // build.v2/game has no extension to cut and gives build.v2/game.lno.
    if (dot != std::string::npos && (lines.find_last_of('/') == std::string::npos || dot > lines.find_last_of('/')))
        lines.erase(dot);
    lines += ".lno";
    // The image goes first; if it cannot be written, the line table is not attempted.
    if (!WriteFile(output, r.image) || !WriteFile(lines, r.lines)) return 1;
    return 0;
}
