// The game-language compiler's entry points: the sources compiled after the
// system definitions, and the project file. The stages are parse.cpp (the
// sources, type-checked as they are read; statements are emitted as they are
// parsed), codegen.cpp (expression trees into statements) and image.cpp (the
// program image), behind compiler_internal.h.
#include "compiler_internal.h"

#include <fstream>
#include <sstream>

namespace vrenkc {

extern const char* const kSystemDefsStandard;
extern const char* const kSystemDefsEnhanced;

// Any layout other than Enhanced gets the standard text.
const char* SystemDefinitions(Layout layout) {
    return layout == Layout::Enhanced ? kSystemDefsEnhanced : kSystemDefsStandard;
}

// Warn() indexes this table with the Warning value itself, so the rows must stay in the order of
// that enum. The name doubles as the text after "-W" in a formatted warning.
const WarningInfo kWarnings[kNumWarnings] = {
    {"unused-local", "a local variable that is never used"},
    {"missing-return", "a function that can reach its end without returning the value it promises"},
    {"shadow", "a local or parameter named like a global, constant, function or outer local of another type"},
    {"builtin-args", "a call to a builtin with a number of arguments its engine signature does not take"},
};

std::string Diagnostic::Format() const {
    std::string out = file + ":" + std::to_string(line) + ":" + std::to_string(col) + (warning ? ": warning: " : ": error: ") + message;
    if (!flag.empty()) out += " [-W" + flag + "]";
    return out;
}

using internal::Compiler;
using internal::CompileFailure;

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

Result Compile(const std::vector<SourceFile>& files, const Options& options) {
    Result r;
    Compiler c(options);
    try {
        SourceFile sys{options.layout == Layout::Enhanced ? "sysdefs_enhanced.vr" : "sysdefs_standard.vr",
                       SystemDefinitions(options.layout)};
        // The system definitions go first so that their names are already in the global table when
        // the user's files look them up. Passing true also silences warnings for them.
        c.CompileFile(sys, true);
        c.CheckSystemSlots();
        for (const SourceFile& f : files) c.CompileFile(f, false);
        r.image = c.Finish();
        // The line table is built from the finished image, so Finish() has to run before it.
        r.lines = c.LineTable(r.image);
        r.warnings = c.warnings_;
        r.ok = true;
    } catch (const CompileFailure& f) {
        r.error = f.d;
    }
    // These moves sit outside the try block, so a failed compile still hands back the warnings,
    // symbols and references gathered before the first error ended it.
    r.diagnostics = std::move(c.diagnostics_);
    r.symbols = std::move(c.infos_);
    r.references = std::move(c.references_);
    return r;
}

// On failure this returns false with *error filled in, and *project may already hold settings from
// earlier lines. Line and column 0 mark an error about the file as a whole.
bool ReadProject(const std::string& path, Project* project, Diagnostic* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = {path, 0, 0, "cannot open project file"};
        return false;
    }
    std::string dir;
    size_t slash = path.find_last_of('/');
    // The slash is kept, so "game/src/a.proj" gives "game/src/" and entries can simply be
    // appended. A path without a slash leaves dir empty.
    if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        // A '#' starts a comment wherever it stands, so a listed path cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        // The file is opened in binary mode, so '\r' is trimmed here to accept lines that end in
        // CR LF.
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        size_t e = line.find_last_not_of(" \t\r");
        std::string item = line.substr(b, e - b + 1);
        int col = static_cast<int>(b) + 1;
        // The keyword must be the whole item or be followed by a blank, which keeps "layouts.vr" a
        // source file. A bare "layout" leaves v empty and ends in the error below.
        if (item.rfind("layout", 0) == 0 && (item.size() == 6 || item[6] == ' ' || item[6] == '\t')) {
            std::string v = item.substr(6);
            v.erase(0, v.find_first_not_of(" \t"));
            if (v == "standard") project->layout = Layout::Standard;
            else if (v == "enhanced") project->layout = Layout::Enhanced;
            else {
                *error = {path, lineno, col, "layout must be 'standard' or 'enhanced'"};
                return false;
            }
            project->has_layout = true;
            continue;
        }
        if (item.rfind("output", 0) == 0 && item.size() > 6 && (item[6] == ' ' || item[6] == '\t')) {
            std::string v = item.substr(7);
            v.erase(0, v.find_first_not_of(" \t"));
            // Relative paths are taken from the project file's directory, not from the working
            // directory. Sources below follow the same rule.
            project->output = (!v.empty() && v[0] == '/') ? v : dir + v;
            continue;
        }
        project->sources.push_back(item[0] == '/' ? item : dir + item);
    }
    if (project->sources.empty()) {
        *error = {path, 0, 0, "project lists no source files"};
        return false;
    }
    return true;
}

}  // namespace vrenkc
