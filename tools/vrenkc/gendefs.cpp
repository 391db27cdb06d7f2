// Build-time generator of the compiler's system definitions: reads the slot
// table (system_slots.def) and writes a C++ source holding the definition text of
// both layouts, plus the two texts as plain files for mod makers to read.
// It refuses a table whose slots do not follow one another without a hole.
// It also writes the game-program reference (docs/reference.md) from the slot
// table, the builtin table (builtins.def) and the extension list (extensions.def).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum Kind { FLOAT, VECTOR, STRING, ENTITY, FUNC };

struct Row {
    int slot;
    Kind kind;
    const char* name;
    int space;  // 0 global, 1 field, 2 enhanced-only field
};

const Row kRows[] = {
#define PR_SYS_GLOBAL(slot, type, name) {slot, type, #name, 0},
#define PR_SYS_FIELD(slot, type, name) {slot, type, #name, 1},
#define PR_SYS_FIELD_ENH(slot, type, name) {slot, type, #name, 2},
#include "vm/system_slots.def"
};

struct Builtin {
    int number;
    const char* routine;
    const char* signature;
    const char* meaning;
};
const Builtin kBuiltins[] = {
#define PR_BUILTIN(num, name, signature, meaning) {num, #name, signature, meaning},
#include "vm/builtins.def"
#undef PR_BUILTIN
};

struct Extension {
    const char* name;
    const char* meaning;
};
const Extension kExtensions[] = {
#define PR_EXTENSION(name, meaning) {#name, meaning},
#include "vm/extensions.def"
#undef PR_EXTENSION
};

int Words(Kind k) { return k == VECTOR ? 3 : 1; }

const char* TypeText(Kind k) {
    switch (k) {
        case FLOAT: return "float";
        case VECTOR: return "vector";
        case STRING: return "string";
        case ENTITY: return "entity";
        case FUNC: return "void()";
    }
    return "?";
}

std::string Generate(bool enhanced) {
    std::string out;
    out += enhanced ? "// System definitions, enhanced layout (header identifier 65093).\n"
                    : "// System definitions, standard layout (header identifier 5927).\n";
    out += "// Generated from system_slots.def: each declaration lands in its fixed slot.\n";
    out += "// Globals 0-27 are the null word, the return value and the parameters.\n\n";
    int next_global = 28, next_field = 0;
    for (const Row& r : kRows) {
        if (r.space == 2 && !enhanced) continue;
        int& next = r.space == 0 ? next_global : next_field;
        if (r.slot != next) {
            std::fprintf(stderr, "system_slots.def: %s is at slot %d, expected %d\n", r.name, r.slot, next);
            std::exit(1);
        }
        next += Words(r.kind);
        char line[160];
        if (r.space == 0 && r.kind == FUNC)
            std::snprintf(line, sizeof line, "void %s();\n", r.name);
        else if (r.space == 0)
            std::snprintf(line, sizeof line, "%s %s;\n", TypeText(r.kind), r.name);
        else
            std::snprintf(line, sizeof line, "field %s %s;\n", TypeText(r.kind), r.name);
        out += line;
    }
    if (next_global != 92 || next_field != (enhanced ? 112 : 105)) {
        std::fprintf(stderr, "system_slots.def: table ends at global %d, field %d\n", next_global, next_field);
        std::exit(1);
    }
    return out;
}

std::string Reference() {
    std::string out =
        "# Game-program reference\n\n"
        "Generated at build time by `vrenkc_gendefs` from the engine's tables (`src/vm/builtins.def`,\n"
        "`src/vm/system_slots.def`, `src/vm/extensions.def`); do not edit it by hand. The language itself\n"
        "is described in `language.md` (`tools/vrenkc/LANGUAGE.md` in the source tree), making a mod in\n"
        "`modding.md`.\n\n"
        "## Builtins\n\n"
        "A program declares the builtins it calls under names of its own, with the number and the\n"
        "signature below, e.g. `builtin 12 float vlen(vector v);`. `...` takes further arguments, up to 8\n"
        "in all. The compiler warns about a call that does not fit the signature (`-Wbuiltin-args`).\n\n"
        "| # | signature | engine routine | meaning |\n|---|---|---|---|\n";
    char line[512];
    for (const Builtin& b : kBuiltins) {
        std::snprintf(line, sizeof line, "| %d | `%s` | `%s` | %s |\n", b.number, b.signature, b.routine, b.meaning);
        out += line;
    }
    auto slots = [&](int space, const char* title, const char* text) {
        out += std::string("\n## ") + title + "\n\n" + text + "\n\n| slot | type | name |\n|---|---|---|\n";
        for (const Row& r : kRows) {
            if (r.space != space) continue;
            std::snprintf(line, sizeof line, "| %d | `%s` | `%s` |\n", r.slot, TypeText(r.kind), r.name);
            out += line;
        }
    };
    slots(0, "System globals",
          "Globals the engine reads or writes at fixed word slots, declared by the system definitions\n"
          "(`vrenkc --print-defs standard`). The `void()` ones are the functions the engine calls.");
    slots(1, "System fields",
          "Entity fields at fixed words of every entity, in both layouts.");
    slots(2, "Fields of the enhanced layout",
          "Fields the enhanced layout (`layout enhanced`) adds after the standard ones.");
    out += "\n## Extensions\n\n"
           "Names builtin 99 answers 1 for; the features are always on.\n\n"
           "| name | what a program gets |\n|---|---|\n";
    for (const Extension& e : kExtensions) {
        std::snprintf(line, sizeof line, "| `%s` | %s |\n", e.name, e.meaning);
        out += line;
    }
    return out;
}

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vrenkc_gendefs out.cpp standard.vr enhanced.vr reference.md\n");
        return 2;
    }
    std::string standard = Generate(false), enhanced = Generate(true);
    std::string cpp = "// Generated by vrenkc_gendefs from src/vm/system_slots.def. Do not edit.\n"
                      "namespace vrenkc {\n"
                      "extern const char* const kSystemDefsStandard;\n"
                      "extern const char* const kSystemDefsEnhanced;\n"
                      "const char* const kSystemDefsStandard = R\"VRENKDEFS(" + standard + ")VRENKDEFS\";\n"
                      "const char* const kSystemDefsEnhanced = R\"VRENKDEFS(" + enhanced + ")VRENKDEFS\";\n"
                      "}  // namespace vrenkc\n";
    if (!WriteFile(argv[1], cpp) || !WriteFile(argv[2], standard) || !WriteFile(argv[3], enhanced) ||
        !WriteFile(argv[4], Reference())) {
        std::fprintf(stderr, "vrenkc_gendefs: cannot write output\n");
        return 1;
    }
    return 0;
}
