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
    std::string Format() const;  // "file:line:col: error: message"
};

struct Options {
    Layout layout = Layout::Standard;
};

struct Result {
    bool ok = false;
    std::vector<uint8_t> image;  // the program image when ok
    std::vector<uint8_t> lines;  // its line table (written beside it as .lno) when ok
    Diagnostic error;            // the first error otherwise
    std::vector<std::string> warnings;  // e.g. engine entry points the program leaves undefined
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
