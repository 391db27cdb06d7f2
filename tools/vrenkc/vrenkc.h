// The game-language compiler's interface: compile a list of sources into a
// program image, read a project file. Used by the vrenkc executable and by the
// compiler tests in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrenkc {

enum class Layout { Standard, Enhanced };

constexpr int kLayoutIdStandard = 5927;   // header `crc` of the standard layout
constexpr int kLayoutIdEnhanced = 65093;  // header `crc` of the enhanced layout
constexpr int kImageVersion = 7;          // header `version`; the engine does not read it
constexpr int kLineTableVersion = 1;      // the version word of a line table (game.lno)

struct SourceFile {
    std::string name;  // as shown in diagnostics and stored in function records
    std::string text;
};

struct Diagnostic {
    std::string file;
    int line = 0;
    int col = 0;
    std::string message;
    bool warning = false;
    std::string flag;            // a warning's switch name
    // "file:line:col: error: message", or "...: warning: message [-Wflag]"
    std::string Format() const;
};

// The warnings, each with its switch: -W<name> turns it on, -Wno-<name> off.
enum Warning { kWarnUnusedLocal, kWarnMissingReturn, kWarnShadow, kWarnBuiltinArgs, kNumWarnings };
struct WarningInfo {
    const char* name;
    const char* what;
};
extern const WarningInfo kWarnings[kNumWarnings];

struct Options {
    Layout layout = Layout::Standard;
    bool warn[kNumWarnings] = {true, true, true, true};
    bool index = false;  // fill Result::symbols and Result::references
};

// A declaration the compiler saw (for editors: definition, hover, completion).
struct SymbolInfo {
    enum Kind { Function, Builtin, Global, Constant, Field, Local, Parameter };
    Kind kind = Global;
    std::string name;
    std::string detail;    // the declaration: "float add(float a, float b)", "field float health"
    std::string file;      // as given to Compile (the system definitions have their own name)
    int line = 0, col = 0;
    int builtin = -1;      // builtins: the number
    bool system = false;   // declared by the system definitions
    std::string function;  // locals and parameters: the function they belong to
    int body_line = 0;     // functions with a body: the lines of its braces (0: not reached)
    int end_line = 0;
};
// A use of a name: the token's place and the symbol it resolved to.
struct Reference {
    std::string file;
    int line = 0, col = 0, length = 0;
    int symbol = -1;  // index into Result::symbols
};

// The engine's builtins as its table describes them.
struct BuiltinRow {
    int number;
    const char* name;       // the engine's routine
    const char* signature;  // in the game language, e.g. "float(vector v)"
    const char* meaning;
};
const BuiltinRow* KnownBuiltin(int number);  // null when the engine has no such builtin
const BuiltinRow* BuiltinRows(int* count);

struct Result {
    bool ok = false;
    std::vector<uint8_t> image;  // the program image when ok
    std::vector<uint8_t> lines;  // its line table (written beside it as .lno) when ok
    Diagnostic error;            // the first error otherwise
    std::vector<std::string> warnings;  // e.g. engine entry points the program leaves undefined
    std::vector<Diagnostic> diagnostics;  // the switchable warnings, with their place (also on failure)
    std::vector<SymbolInfo> symbols;      // with Options::index, as far as the compile got
    std::vector<Reference> references;
};

// Compiles the sources in order, after the system definitions of the layout.
Result Compile(const std::vector<SourceFile>& files, const Options& options);

// The generated system-definition text of a layout.
const char* SystemDefinitions(Layout layout);

// A project file: one source path per line, relative to the project file's
// directory; '#' starts a comment; "layout standard|enhanced" and
// "output <path>" are directives. Returns false with `error` filled.
struct Project {
    std::vector<std::string> sources;  // paths as resolved against the project directory
    std::string output;                // empty when the project names none
    bool has_layout = false;
    Layout layout = Layout::Standard;
};
bool ReadProject(const std::string& path, Project* project, Diagnostic* error);

}  // namespace vrenkc
