// vrenkc: diagnostics with file, line and column; the system definitions land
// in the fixed slots (checked against a table written here, by name); the
// image's records; byte-for-byte determinism; project files; the executable.
#include "vrenkc.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>

namespace {

using vrenkc::Layout;

// Compiles one source under the name src.vr, which the expected diagnostics below contain. Warning
// switches keep their defaults.
vrenkc::Result CompileText(const std::string& text, Layout layout = Layout::Standard) {
    vrenkc::Options o;
    o.layout = layout;
    return vrenkc::Compile({{"src.vr", text}}, o);
}

// A read-only view of an image's tables.
struct Image {
    // A reference, so the view owns nothing: the Result it was made from has to outlive it, and
    // assigning a new image to that Result changes what the view reads.
    const std::vector<uint8_t>& bytes;
    // Copies the bytes, since a position need not be aligned for a direct read. The position is
    // not checked against the size, so at + 4 must lie within the image.
    int32_t Word(size_t at) const {
        int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint16_t Half(size_t at) const {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    }
    // The image starts with 4-byte words; word i is at byte 4 * i. The other accessors find their
    // tables through these words, for example the strings through word 10.
    int32_t Header(int i) const { return Word(4 * static_cast<size_t>(i)); }
    // An offset counts from the start of the string table and the text runs to its zero byte, so
    // names and string globals are both read this way.
    std::string String(int32_t ofs) const { return reinterpret_cast<const char*>(bytes.data() + Header(10) + ofs); }
    struct Def {
        uint16_t type, ofs;
        std::string name;
    };
    // The argument is the index of the header word with the table's position; the word after it
    // holds the number of entries. For globals these are words 4 and 5, for fields 6 and 7.
    std::vector<Def> Defs(int table) const {  // 4 globals, 6 fields
        std::vector<Def> out;
        for (int i = 0; i < Header(table + 1); ++i) {
            size_t at = static_cast<size_t>(Header(table)) + 8 * static_cast<size_t>(i);
            // An entry is 8 bytes: two for the type, two for the offset and four for the name's
            // place in the string table.
            out.push_back({Half(at), Half(at + 2), String(Word(at + 4))});
        }
        return out;
    }
    std::map<std::string, Def> DefsByName(int table) const {
        std::map<std::string, Def> m;
        // emplace keeps the first definition if a name occurs twice.
        for (const Def& d : Defs(table)) m.emplace(d.name, d);
        return m;
    }
    // Gives the byte position of record i, not its contents. Records are 36 bytes, so record 2
    // starts 72 bytes into the table.
    size_t Function(int i) const { return static_cast<size_t>(Header(8)) + 36 * static_cast<size_t>(i); }
    // Searches the records in order by the name word at byte 16. The result is an index as stored
    // in function globals, or -1 if no name matches.
    int FunctionByName(const std::string& name) const {
        for (int i = 0; i < Header(9); ++i)
            if (String(Word(Function(i) + 16)) == name) return i;
        return -1;
    }
    // Reads slot i as a raw 4-byte word. What it means depends on the type: the tests read
    // function indices and string offsets from it.
    int32_t Global(int i) const { return Word(static_cast<size_t>(Header(12)) + 4 * static_cast<size_t>(i)); }
};

TEST(VrenkcTest, DiagnosticsNameFileLineAndColumn) {
    struct Case {
        const char* source;
        int line, col;
        const char* message;
    };
    // Lines and columns count from one, and the column is that of the token at fault: a missing
    // semicolon is reported at the brace found in its place, column 24, and an unterminated string
    // at its opening quote. A repeated definition points at the second name, and a wrong argument
    // count at the opening parenthesis of the call.
    const Case cases[] = {
        {"float x = y;", 1, 11, "undefined name 'y'"},
        {"void f() {\n  float a;\n  a = \"s\";\n}", 3, 7, "type mismatch: expected float, found string"},
        {"void f() { vector v; float x = v; }", 1, 32, "type mismatch: expected float, found vector"},
        {"void f() { entity e; e = e + e; }", 1, 28, "'+' cannot combine entity and entity"},
        {"void f(float a, float b, float c, float d, float e, float f2, float g, float h, float i) {}", 1, 7,
         "too many parameters: 9 (at most 8)"},
        {"float x;\nfloat x;", 2, 7, "duplicate definition of 'x' (first defined at src.vr:1:7)"},
        {"void f() {}\nvoid f() {}", 2, 6, "duplicate definition of 'f'"},
        {"void f(float a) { float a; }", 1, 25, "duplicate definition of 'a'"},
        {"string s = \"abc;\n", 1, 12, "unterminated string"},
        {"string s = \"a\\qb\";", 1, 14, "unknown escape sequence '\\q'"},
        {"float f(float a) { return a; }\nvoid g() { f(1, 2); }", 2, 13,
         "wrong number of arguments to 'f': 2 given, 1 expected"},
        {"const float K = 1;\nvoid g() { K = 2; }", 2, 14, "cannot assign to constant 'K'"},
        {"void g() { break; }", 1, 12, "'break' outside a loop"},
        {"void g() { return 1; }", 1, 12, "'g' returns void"},
        {"float g() { return; }", 1, 13, "'g' must return a float"},
        {"void g();\n", 1, 6, "function 'g' is declared but never defined"},
        {"void g() { self.nosuch = 1; }", 1, 17, "undefined field 'nosuch'"},
        {"void g() { float x; x.y = 1; }", 1, 22, "'.' needs an entity"},
        {"void g() { float x = 1 }", 1, 24, "expected ';' before '}'"},
        {"void g() { float x = $nope; }", 1, 22, "undefined frame '$nope'"},
        {"void g(...) {}", 1, 6, "only builtins take '...'"},
        {"void g() { 3(); }", 1, 13, "called object is a float"},
        {"void g() { /* open", 1, 12, "unterminated comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        vrenkc::Result r = CompileText(c.source);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.file, "src.vr");
        EXPECT_EQ(r.error.line, c.line);
        EXPECT_EQ(r.error.col, c.col);
        // Compares a part of the message, so wording around it may change; the full format is
        // checked once after the loop.
        EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.Format();
    }
    vrenkc::Result r = CompileText("float x = y;");
    EXPECT_EQ(r.error.Format(), "src.vr:1:11: error: undefined name 'y'");
}

TEST(VrenkcTest, ErrorsNameTheirOwnFile) {
    vrenkc::Result r = vrenkc::Compile({{"a.vr", "float f(float x) { return x; }\n"}, {"b.vr", "\n\nfloat y = f;\n"}}, {});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.Format(), "b.vr:3:11: error: type mismatch: expected float, found float(float)");
    // A prototype in one file, its body in the next.
    EXPECT_TRUE(vrenkc::Compile({{"a.vr", "float f(float x);\nfloat g() { return f(2); }\n"},
                                 {"b.vr", "float f(float x) { return x * 2; }\n"}},
                                {})
                    .ok);
}

// The fixed slots, by name, as the engine reads them.
struct Slot {
    // A slot counts 4-byte words and not bytes: slot 28 lies 112 bytes into its block.
    const char* name;
    int slot;
};
// A vector takes three slots, which is why forward_vector, up_vector and right_vector stand at 59,
// 62 and 65. Of the sixteen spawn parameters three are listed; 43 + 15 = 58 fixes the range
// between them.
const Slot kGlobalSlots[] = {
    {"self", 28}, {"other", 29}, {"world", 30}, {"time", 31}, {"frame_time", 32}, {"retouch_count", 33},
    {"map_name", 34}, {"deathmatch", 35}, {"coop", 36}, {"teamplay", 37}, {"server_flags", 38},
    {"secret_total", 39}, {"monster_total", 40}, {"secrets_found", 41}, {"monsters_killed", 42},
    {"spawn_parm1", 43}, {"spawn_parm8", 50}, {"spawn_parm16", 58}, {"forward_vector", 59}, {"up_vector", 62},
    {"right_vector", 65}, {"trace_all_solid", 68}, {"trace_start_solid", 69}, {"trace_fraction", 70},
    {"trace_end_pos", 71}, {"trace_plane_normal", 74}, {"trace_plane_dist", 77}, {"trace_entity", 78},
    {"trace_in_open", 79}, {"trace_in_water", 80}, {"message_entity", 81}, {"main_function", 82},
    {"start_frame_fn", 83}, {"player_pre_think_fn", 84}, {"player_post_think_fn", 85}, {"client_kill_fn", 86},
    {"client_connect_fn", 87}, {"put_client_in_server_fn", 88}, {"client_disconnect_fn", 89},
    {"set_new_parms_fn", 90}, {"set_change_parms_fn", 91},
};
// Offsets within an entity's fields, counted apart from the globals: slot 28 is classname here and
// self above. The table has gaps, for example 43 between touch and think.
const Slot kFieldSlots[] = {
    {"model_index", 0}, {"abs_min", 1}, {"abs_max", 4}, {"local_time", 7}, {"movetype", 8}, {"solid", 9},
    {"origin", 10}, {"old_origin", 13}, {"velocity", 16}, {"angles", 19}, {"angular_velocity", 22},
    {"punch_angle", 25}, {"classname", 28}, {"model", 29}, {"frame", 30}, {"skin", 31}, {"effects", 32},
    {"mins", 33}, {"maxs", 36}, {"size", 39}, {"touch", 42}, {"think", 44}, {"blocked", 45}, {"next_think", 46},
    {"ground_entity", 47}, {"health", 48}, {"frags", 49}, {"weapon", 50}, {"weapon_model", 51},
    {"weapon_frame", 52}, {"current_ammo", 53}, {"ammo_shells", 54}, {"ammo_nails", 55}, {"ammo_rockets", 56},
    {"ammo_cells", 57}, {"items", 58}, {"take_damage", 59}, {"chain", 60}, {"view_offset", 62},
    {"button0", 65}, {"button2", 67}, {"impulse", 68}, {"fix_angle", 69}, {"view_angles", 70},
    {"ideal_pitch", 73}, {"net_name", 74}, {"enemy", 75}, {"flags", 76}, {"colormap", 77}, {"team", 78},
    {"teleport_until", 80}, {"armor_value", 82}, {"water_level", 83}, {"water_type", 84}, {"target_yaw", 85},
    {"turn_speed", 86}, {"aim_entity", 87}, {"goal_entity", 88}, {"spawn_flags", 89}, {"damage_take", 92},
    {"damage_save", 93}, {"damage_inflictor", 94}, {"owner", 95}, {"move_dir", 96}, {"message", 99},
    {"sounds", 100},
};
// These start at 105, the slot where the first user field lies in the standard layout, so a
// program compiled for one layout does not fit the other.
const Slot kEnhancedFieldSlots[] = {
    {"move_forward", 105}, {"move_side", 106}, {"move_up", 107},
    {"trail_flags", 109}, {"effect_style", 110}, {"pull_strength", 111},
};

TEST(VrenkcTest, SystemDefinitionsLandInTheirSlots) {
    for (Layout layout : {Layout::Standard, Layout::Enhanced}) {
        SCOPED_TRACE(layout == Layout::Standard ? "standard" : "enhanced");
        vrenkc::Result r = CompileText("field float my_field; float my_global;", layout);
        ASSERT_TRUE(r.ok) << r.error.Format();
        Image img{r.image};
        // The word at index 1 differs between the layouts, so an image shows which of them it was
        // built for.
        EXPECT_EQ(img.Header(1), layout == Layout::Standard ? 5927 : 65093);
        auto globals = img.DefsByName(4);
        auto fields = img.DefsByName(6);
        for (const Slot& s : kGlobalSlots) {
            SCOPED_TRACE(s.name);
            // Looked up before operator[] is used, because that would insert a missing name with
            // offset 0 and hide that it was absent.
            ASSERT_TRUE(globals.count(s.name));
            EXPECT_EQ(globals[s.name].ofs, s.slot);
        }
        for (const Slot& s : kFieldSlots) {
            SCOPED_TRACE(s.name);
            // Matters most for model_index: its slot is 0, the very value operator[] would make up
            // for a missing field.
            ASSERT_TRUE(fields.count(s.name));
            EXPECT_EQ(fields[s.name].ofs, s.slot);
        }
        for (const Slot& s : kEnhancedFieldSlots) {
            SCOPED_TRACE(s.name);
            // In the standard layout these names must be absent, not merely placed elsewhere.
            EXPECT_EQ(fields.count(s.name), layout == Layout::Enhanced ? 1u : 0u);
            if (layout == Layout::Enhanced) {
                EXPECT_EQ(fields[s.name].ofs, s.slot);
            }
        }
        // User definitions follow the system block; every gap word is taken.
        EXPECT_EQ(fields["my_field"].ofs, layout == Layout::Standard ? 105 : 112);
        // The system globals listed end at slot 91. Just a lower bound is checked, so the compiler
        // is free to place other words ahead of the user's globals.
        EXPECT_GE(globals["my_global"].ofs, 92);
        // The number of field words: my_field takes one word at 105, which makes 106, or 113 when
        // it lies at 112.
        EXPECT_EQ(img.Header(14), layout == Layout::Standard ? 106 : 113);
        EXPECT_EQ(fields["origin"].type, 3);
        // A vector's components have names of their own. The second one is a word past the start:
        // 10 + 1 = 11.
        EXPECT_EQ(fields["origin_y"].ofs, 11);
        EXPECT_EQ(fields["think"].type, 6);
    }
}

TEST(VrenkcTest, ImageRecords) {
    vrenkc::Result r = CompileText(
        "builtin 43 float fabs(float x);\n"
        "float mix(vector v, float k, entity e) { float t = k; return v.x + t; }\n"
        "void start_frame_fn() {}\n"
        "void() hook = mix2;\n"
        "void mix2() {}\n" + std::string("string s = \"hi\";\n"));
    ASSERT_FALSE(r.ok);  // mix2 is used before it is declared
    EXPECT_NE(r.error.message.find("undefined name 'mix2'"), std::string::npos);

    // Differs from the source above in the prototype that now precedes the use in hook. The body
    // still follows later, so hook has to end up with the record that the body fills in.
    r = CompileText(
        "builtin 43 float fabs(float x);\n"
        "float mix(vector v, float k, entity e) { float t = k; return v.x + t; }\n"
        "void start_frame_fn() {}\n"
        "void later();\n"
        "void() hook = later;\n"
        "void later() {}\n"
        "string s = \"hi\";\n");
    ASSERT_TRUE(r.ok) << r.error.Format();
    // Made after the second compilation, so the view reads the successful image.
    Image img{r.image};
    // String offset 0 is the empty string, so a zero name word reads as no name.
    EXPECT_EQ(img.String(0), "");
    EXPECT_EQ(img.Word(img.Function(0)), 0);  // record 0: no function
    int fabs = img.FunctionByName("fabs");
    // Being greater than 0 rules out both -1, not found, and the empty record 0.
    ASSERT_GT(fabs, 0);
    // A builtin stores its number negated where a compiled function has its first statement.
    EXPECT_EQ(img.Word(img.Function(fabs)), -43);
    int mix = img.FunctionByName("mix");
    ASSERT_GT(mix, 0);
    size_t f = img.Function(mix);
    EXPECT_EQ(img.Word(f + 24), 3);  // num_parms
    // One byte per parameter with its size in words: 3 for the vector, 1 each for the float and
    // the entity.
    EXPECT_EQ(img.bytes[f + 28], 3);
    EXPECT_EQ(img.bytes[f + 29], 1);
    EXPECT_EQ(img.bytes[f + 30], 1);
    // 3 + 1 + 1 words of parameters and one for t make 6. More is allowed, so additional words the
    // compiler reserves do not fail the test.
    EXPECT_GE(img.Word(f + 8), 6);  // locals: 5 parameter words and t
    EXPECT_EQ(img.String(img.Word(f + 20)), "src.vr");
    // The system function global points at the program's function; an
    // undefined one stays 0.
    EXPECT_EQ(img.Global(83), img.FunctionByName("start_frame_fn"));
    EXPECT_EQ(img.Global(84), 0);
    // Slots 82 to 91 hold ten entry points. start_frame_fn is defined and main_function is not
    // warned about, which leaves 8.
    EXPECT_EQ(r.warnings.size(), 8u);  // the engine entry points left undefined (not main_function)
    EXPECT_EQ(r.warnings[0], "the engine calls 'player_pre_think_fn', which the program does not define");
    auto globals = img.DefsByName(4);
    EXPECT_EQ(img.Global(globals["hook"].ofs), img.FunctionByName("later"));
    // Two steps: the definition gives the slot, and the slot holds an offset into the string
    // table.
    EXPECT_EQ(img.String(img.Global(globals["s"].ofs)), "hi");
    // The top bit of the type is a flag beside the type number, so code comparing types must mask
    // it out.
    EXPECT_TRUE(globals["s"].type & 0x8000);          // saved
    EXPECT_FALSE(globals["fabs"].type & 0x8000);      // functions are not
    auto fields = img.DefsByName(6);
    // Fields never carry the flag, neither system fields nor others.
    for (const auto& [name, d] : fields) EXPECT_FALSE(d.type & 0x8000) << name;
}

// Each warning: where it fires (the formatted diagnostic), where it must not,
// and that its switch turns it off. The image is the same either way.
TEST(VrenkcTest, WarningsEachWithItsSwitch) {
    const std::string decls = "string speed;\nbuiltin 12 float vlen(vector v, float extra);\n"
                              "builtin 23 void bprint(string s, ...);\n";
    // The quiet cases mark each warning's limits. A parameter is not an unused local. An endless
    // loop needs no return after it unless a break leads out. A name reused with the same type
    // does not count as shadowing, and neither does a local named like a field. A builtin with
    // '...' accepts further arguments.
    struct Case {
        vrenkc::Warning warning;
        const char* source;    // after the three lines of decls
        const char* expected;  // the one diagnostic, or "" for none
    } cases[] = {
        {vrenkc::kWarnUnusedLocal, "void f() { float used = 1, unused; used = used + 1; }",
         "src.vr:4:28: warning: local 'unused' is never used [-Wunused-local]"},
        {vrenkc::kWarnUnusedLocal, "void f(float unused_parameter) { for (float i = 0; i < 2; i++) { } }", ""},
        {vrenkc::kWarnMissingReturn, "float g(float x) {\n    if (x) return 1;\n}",
         "src.vr:4:7: warning: 'g' can reach its end without returning a float [-Wmissing-return]"},
        {vrenkc::kWarnMissingReturn, "float q(float x) { for (;;) { if (x) break; } }",
         "src.vr:4:7: warning: 'q' can reach its end without returning a float [-Wmissing-return]"},
        {vrenkc::kWarnMissingReturn, "float h(float x) { if (x) return 1; else return 2; }", ""},
        {vrenkc::kWarnMissingReturn, "float k(float x) { while (1) { if (x) return 1; } }", ""},
        {vrenkc::kWarnMissingReturn, "float m(float x) { do { x = x - 1; } while (1); }", ""},
        {vrenkc::kWarnShadow, "void n() { float speed = 2; speed = speed + 1; }",
         "src.vr:4:18: warning: 'speed' is declared here as float and at src.vr:1:8 as a global of type string "
         "[-Wshadow]"},
        {vrenkc::kWarnShadow, "void n(float x) { if (x) { string x = \"a\"; bprint(x); } }",
         "src.vr:4:35: warning: 'x' is declared here as string and at src.vr:4:14 as a local of type float [-Wshadow]"},
        {vrenkc::kWarnShadow, "void n() { string speed = \"same type\"; bprint(speed); }", ""},
        {vrenkc::kWarnShadow, "void n() { entity origin = self; origin.origin = '0 0 0'; }", ""},  // a field
        {vrenkc::kWarnBuiltinArgs, "void p() { vlen('1 2 3', 4); }",
         "src.vr:4:16: warning: builtin 12 ('vlen') takes 1 argument, 2 given (the engine's signature: "
         "float(vector v)) [-Wbuiltin-args]"},
        {vrenkc::kWarnBuiltinArgs, "void p() { bprint(\"a\", \"b\", \"c\"); }", ""},
    };
    for (const Case& c : cases) {
        std::string src = decls + c.source + "\n";
        vrenkc::Result on = CompileText(src);
        ASSERT_TRUE(on.ok) << c.source << ": " << on.error.Format();
        std::string got;
        // Joins the diagnostics with line breaks, so a second, unexpected one makes the text
        // differ from the expected line.
        for (const vrenkc::Diagnostic& d : on.diagnostics) got += (got.empty() ? "" : "\n") + d.Format();
        EXPECT_EQ(got, c.expected) << c.source;
        vrenkc::Options off;
        // Turns off the one warning under test and leaves the rest on. An empty result therefore
        // also shows that the source sets off no other warning.
        off.warn[c.warning] = false;
        vrenkc::Result quiet = vrenkc::Compile({{"src.vr", src}}, off);
        EXPECT_TRUE(quiet.diagnostics.empty()) << c.source;
        EXPECT_EQ(quiet.image, on.image) << c.source;
    }
}

TEST(VrenkcTest, OutputIsDeterministic) {
    std::string src = "field vector v; float g; string s = \"x\";\n"
                      "float f(float a) { float b = a * 2; if (b > 3) return b; return f(b + 1); }\n";
    // Two separate compilations in one process, so state carried over from the first would show up
    // as a difference.
    vrenkc::Result a = CompileText(src), b = CompileText(src);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.image, b.image);
    // Keeps the comparison above meaningful: images do differ when the source does.
    EXPECT_NE(a.image, CompileText(src + "float h;").image);
}

// Runs the real executable and returns its exit code, or -1 if it did not exit normally. The
// arguments reach the shell as written, so one string can hold several. The error text is read
// before the function returns, because its temporary directory is removed then.
int RunCompiler(const std::string& args, std::string* stderr_text) {
    TempDir tmp;
    std::string err_path = tmp.path + "/stderr.txt";
    int status = std::system((std::string(VRENKC_EXE) + " " + args + " 2>" + err_path).c_str());
    std::ifstream in(err_path);
    std::stringstream ss;
    ss << in.rdbuf();
    *stderr_text = ss.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VrenkcTest, ProjectFileAndCommandLine) {
    TempDir tmp;
    std::string dir = tmp.path;
    WriteFile(dir, "one.vr", "float f(float x);\n");
    WriteFile(dir, "two.vr", "float f(float x) { return x; }\n");
    // Covers the parts of a project file: a comment, both settings, and source names, one of them
    // with blanks around it that must not become part of the name.
    std::string proj = WriteFile(dir, "game.vrp", "# the test game\nlayout enhanced\noutput out/game.dat\none.vr\n  two.vr  \n");
    vrenkc::Project p;
    vrenkc::Diagnostic d;
    ASSERT_TRUE(vrenkc::ReadProject(proj, &p, &d)) << d.Format();
    // Names are resolved against the project file's directory and not the current one, which the
    // test leaves alone.
    EXPECT_EQ(p.sources, (std::vector<std::string>{dir + "/one.vr", dir + "/two.vr"}));
    EXPECT_EQ(p.output, dir + "/out/game.dat");
    // Tells a layout stated in the file from one that is merely the default.
    EXPECT_TRUE(p.has_layout);
    EXPECT_EQ(p.layout, Layout::Enhanced);

    std::string err;
    std::string out = dir + "/game.dat";
    // The -o option takes precedence over the project's own output line: the image is read from
    // game.dat next to the project, not from out/.
    EXPECT_EQ(RunCompiler(proj + " -o " + out, &err), 0) << err;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vrenkc::Options o;
    o.layout = Layout::Enhanced;
    // The same paths as the tool derives from the project, and the same layout. Function records
    // store the source's name, so other names here would give other bytes.
    vrenkc::Result r = vrenkc::Compile({{dir + "/one.vr", "float f(float x);\n"}, {dir + "/two.vr", "float f(float x) { return x; }\n"}}, o);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(bytes, r.image);
    // The line table beside it: game.dat gives game.lno.
    std::ifstream lno(dir + "/game.lno", std::ios::binary);
    std::vector<uint8_t> lines((std::istreambuf_iterator<char>(lno)), std::istreambuf_iterator<char>());
    // Both sides could be empty if the file were missing and the compiler made no table; this
    // check rules that out before they are compared.
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines, r.lines);

    std::string bad = WriteFile(dir, "bad.vr", "void g() {\n  h();\n}\n");
    EXPECT_EQ(RunCompiler(bad + " -o " + dir + "/bad.dat", &err), 1);
    // Compares the whole error output, so nothing may be printed beside the one diagnostic.
    EXPECT_EQ(err, bad + ":2:3: error: undefined name 'h'\n");
    EXPECT_EQ(RunCompiler(dir + "/missing.vr", &err), 1);
    // A file that cannot be opened has no position to report and gets line and column 0.
    EXPECT_NE(err.find("missing.vr:0:0: error: cannot open source file"), std::string::npos) << err;
    WriteFile(dir, "bad.vrp", "layout sideways\n");
    EXPECT_EQ(RunCompiler(dir + "/bad.vrp", &err), 1);
    // Errors in a project file have the same form as those in sources, with the project file's own
    // name and line.
    EXPECT_NE(err.find("bad.vrp:1:1: error: layout must be 'standard' or 'enhanced'"), std::string::npos) << err;
}

}  // namespace
