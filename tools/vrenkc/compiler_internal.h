// The compiler's internal header, shared by its stages: the image constants, the
// type table, symbols, functions, the expression tree and the Compiler class
// with the small helpers every stage uses. parse.cpp reads declarations,
// statements and expressions; codegen.cpp turns expression trees into
// statements; image.cpp checks the system slots and writes the program image;
// compiler.cpp holds the entry points.
#pragma once

#include "lexer.h"
#include "vrenkc.h"

#include "vm/opcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vrenkc::internal {

// ---------------------------------------------------------------------------
// Opcodes and image constants
// ---------------------------------------------------------------------------

using Op = VmOpcode;
using OperandKind = VmOperand;
constexpr OperandKind G1 = VmOperand::G1, G3 = VmOperand::G3;

// The parameter area is kMaxParms slots of three words each, from kOfsParm0: 4 + 8 * 3 = 28.
// Changing any of these constants means changing the others too.
constexpr int kFirstUserGlobal = 28;  // 0 null, 1-3 return, 4-27 parameters
// Three words are kept for the result so that a vector fits, in words 1 to 3.
constexpr int kOfsReturn = 1;
constexpr int kOfsParm0 = 4;
constexpr int kMaxParms = 8;
constexpr int kMaxGlobals = 32768;   // operands are signed 16-bit
constexpr int kMaxLocals = 2048;     // the interpreter's locals stack
// A flag bit or'ed onto the type number in a Def. Type numbers run from 0 to 7, so the two never
// collide.
constexpr uint16_t kDefSaveGlobal = 0x8000;

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

enum TypeKind { T_VOID = 0, T_STRING = 1, T_FLOAT = 2, T_VECTOR = 3, T_ENTITY = 4, T_FIELD = 5, T_FUNCTION = 6, T_POINTER = 7 };

// Types are made through TypeTable, which keeps one object for each distinct type. Code may
// therefore compare TypeRef pointers instead of contents, and a Type built by hand would break
// that.
struct Type {
    TypeKind kind;
    const Type* aux = nullptr;  // field: element type; function: return type
    std::vector<const Type*> params;
    bool variadic = false;
};
using TypeRef = const Type*;

// The size of a value in global or local words: 3 for a vector, 1 for everything else, including
// void.
inline int Words(TypeRef t) { return t->kind == T_VECTOR ? 3 : 1; }

// Spells a type for messages, recursing through element, return and parameter types. A function
// returning void that takes an entity and is variadic becomes "void(entity, ...)", and with no
// fixed parameters it becomes "void(...)".
inline std::string TypeName(TypeRef t) {
    switch (t->kind) {
        case T_VOID: return "void";
        case T_STRING: return "string";
        case T_FLOAT: return "float";
        case T_VECTOR: return "vector";
        case T_ENTITY: return "entity";
        case T_POINTER: return "pointer";
        case T_FIELD: return "field " + TypeName(t->aux);
        case T_FUNCTION: {
            std::string s = TypeName(t->aux) + "(";
            for (size_t i = 0; i < t->params.size(); ++i) s += (i ? ", " : "") + TypeName(t->params[i]);
            if (t->variadic) s += t->params.empty() ? "..." : ", ...";
            return s + ")";
        }
    }
    return "?";
}

class TypeTable {
public:
    // Field and function types need an element or return type, so they have no basic entry, and
    // Basic() returns null for those two kinds.
    TypeTable() {
        for (int k = 0; k <= T_POINTER; ++k)
            if (k != T_FIELD && k != T_FUNCTION) basic_[k] = Intern(Type{static_cast<TypeKind>(k)});
    }
    TypeRef Basic(TypeKind k) const { return basic_[k]; }
    TypeRef Field(TypeRef elem) { return Intern(Type{T_FIELD, elem}); }
    TypeRef Function(TypeRef ret, std::vector<TypeRef> params, bool variadic) {
        Type t{T_FUNCTION, ret};
        t.params = std::move(params);
        t.variadic = variadic;
        return Intern(t);
    }

private:
    // Returns the existing object for an equal type or stores a new one. Each Type has its own
    // heap allocation, so the pointers handed out stay valid while store_ grows.
    TypeRef Intern(const Type& t) {
        std::string key = Key(t);
        auto it = by_key_.find(key);
        if (it != by_key_.end()) return it->second;
        store_.push_back(std::make_unique<Type>(t));
        by_key_[key] = store_.back().get();
        return store_.back().get();
    }
    // Inner types are keyed by address. That is enough for a deep comparison because they were
    // interned first, so equal inner types already share one address. Variadic is part of the key,
    // so f(float) and f(float, ...) differ.
    static std::string Key(const Type& t) {
        std::ostringstream os;
        os << t.kind << ':' << static_cast<const void*>(t.aux) << ':' << t.variadic;
        for (TypeRef p : t.params) os << ',' << static_cast<const void*>(p);
        return os.str();
    }
    std::vector<std::unique_ptr<Type>> store_;
    std::unordered_map<std::string, TypeRef> by_key_;
    TypeRef basic_[8] = {};
};

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

// Operand addresses during compilation: >= 0 an absolute global word,
// < 0 word k of the current function's local area, encoded as -1 - k.
using Addr = int32_t;
// Zero belongs to the globals, so the first local word has to be -1.
inline bool IsLocal(Addr a) { return a < 0; }
// Word 0 becomes -1 and word 2 becomes -3. The same formula, -1 - a, turns an address back into
// its word number.
inline Addr LocalAddr(int k) { return -1 - k; }
// Moves k words on within a value. Local addresses run downwards, so for the local at -3 (word 2),
// the next word is -4 (word 3), while global 40 moves to 41.
inline Addr Offset(Addr a, int k) { return IsLocal(a) ? a - k : a + k; }

enum SymKind { S_VAR, S_CONST, S_FUNCTION };

struct Function;

// Owned by Compiler::symbols_. The scope tables, nodes and functions hold plain pointers to it,
// and these stay valid after the scope that declared the name is gone.
struct Symbol {
    std::string name;
    SymKind kind;
    TypeRef type;
    Addr addr = 0;              // the word holding the value
    Function* func = nullptr;   // S_FUNCTION
    int field_ofs = -1;         // constants of field type: the field's word index
    uint32_t cwords[3] = {0, 0, 0};  // constants: the value
    std::string file;
    int line = 0, col = 0;
    int uses = 0;          // names that resolved to it
    int info = -1;         // index into the index's symbols, when indexing
    bool param = false;
};

struct Function {
    std::string name;
    std::string file;
    TypeRef type;
    Symbol* sym = nullptr;
    int builtin = -1;       // >= 0: builtin number
    bool defined = false;
    bool system = false;    // declared by the system definitions
    int first_statement = 0;
    int parm_start = 0;
    int locals = 0;
    int index = 0;          // function-table index, assigned when the image is written
    int line = 0, col = 0;
};

// One named entry in the image's global or field tables. The type word may carry kDefSaveGlobal on
// top of the TypeKind.
struct Def {
    uint16_t type;
    uint16_t ofs;
    std::string name;
};

// Operands are kept in 32 bits during compilation. They hold addresses in the Addr encoding, or
// for jumps a distance counted in statements from the jump itself.
struct Stmt {
    uint16_t op;
    int32_t a, b, c;
};

// ---------------------------------------------------------------------------
// Expression tree
// ---------------------------------------------------------------------------

enum NodeKind { N_CONST, N_NAME, N_MEMBER, N_COMP, N_CALL, N_UNARY, N_BINARY, N_ASSIGN, N_INCDEC, N_VECBUILD };

// Nodes are owned by Compiler::nodes_, so the child pointers here never need freeing.
struct Node {
    NodeKind kind;
    TypeRef type;
    int line, col;
    std::string op;
    Node* a = nullptr;
    Node* b = nullptr;
    std::vector<Node*> args;
    Symbol* sym = nullptr;
    uint32_t words[3] = {0, 0, 0};  // N_CONST value
    bool literal_zero = false;      // the number literal 0, usable as a null of any one-word type
    int comp = 0;                   // N_COMP index; N_INCDEC: 1 postfix
    int field_ofs = -1;             // N_CONST of field type: its word index
};

// Thrown by Fail(), FailAt() and CompileFile() and caught in Compile(). The first error therefore
// ends the whole compile, and there is no recovery to a later statement.
struct CompileFailure {
    Diagnostic d;
};

// Copies the bit pattern instead of converting the value, since global words are stored as raw
// 32-bit data. For example, 1.0 becomes 0x3F800000.
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// ---------------------------------------------------------------------------
// The compiler
// ---------------------------------------------------------------------------

class Compiler {
public:
    explicit Compiler(const Options& options) : options_(options) {
        // Offset 0 is the empty string, which StringOffset() relies on when it returns 0 without a
        // lookup.
        strings_.push_back('\0');
        // Reserves words 0 to 27, so the first AllocGlobal() returns 28 and no variable can land
        // on the null, return or parameter words.
        globals_.assign(kFirstUserGlobal, 0);
        gdefs_.push_back({0, 0, ""});
        fdefs_.push_back({0, 0, ""});
        code_.push_back({OP_DONE, 0, 0, 0});  // statement 0: never a function's first
        code_lines_.push_back({0, 0});
    }

    // Runs one file through the lexer and the top-level parser. Symbols, globals, strings and code
    // carry over from file to file, so a later file sees the names declared by earlier ones. The
    // token list and frame names are replaced.
    void CompileFile(const SourceFile& file, bool system) {
        file_ = file.name;
        system_ = system;
        size_t slash = file.name.find_last_of('/');
        // The line table names files without their directory: "src/ai/dog.vr" is stored as
        // "dog.vr". Diagnostics keep the full name in file_.
        line_files_.push_back(slash == std::string::npos ? file.name : file.name.substr(slash + 1));
        line_file_ = static_cast<int>(line_files_.size()) - 1;
        // Frame names and their numbering restart with each file, so two files can use the same
        // frame name for different numbers.
        frames_.clear();
        next_frame_ = 0;
        try {
            toks_ = Tokenize(file.text);
        } catch (const LexError& e) {
            // A LexError carries only a position and a message, so the file name is added here and
            // the caller has a single exception type to handle.
            throw CompileFailure{{file_, e.line, e.col, e.message}};
        }
        pos_ = 0;
        while (Peek().kind != Tok::End) TopLevel();
    }

    void CheckSystemSlots();
    std::vector<uint8_t> Finish();
    // The line table of the image Finish() returned.
    std::vector<uint8_t> LineTable(const std::vector<uint8_t>& image) const;

private:
    // ----- tokens
    const Token& Peek(int k = 0) const {
        // Looking past the end gives the last token again. Parsing loops can thus peek ahead
        // freely, but toks_ must not be empty.
        size_t i = std::min(pos_ + k, toks_.size() - 1);
        return toks_[i];
    }
    const Token& Next() {
        const Token& t = toks_[pos_];
        // The last token is never consumed, so repeated calls at the end keep returning it. The
        // reference returned points into toks_ and lasts until the next file is tokenized.
        if (pos_ + 1 < toks_.size()) ++pos_;
        return t;
    }
    bool IsPunct(const char* p, int k = 0) const { return Peek(k).kind == Tok::Punct && Peek(k).text == p; }
    bool Accept(const char* p) {
        if (!IsPunct(p)) return false;
        Next();
        return true;
    }
    [[noreturn]] void Fail(const Token& t, const std::string& msg) const { throw CompileFailure{{file_, t.line, t.col, msg}}; }
    [[noreturn]] void FailAt(int line, int col, const std::string& msg) const { throw CompileFailure{{file_, line, col, msg}}; }
    static std::string Describe(const Token& t) {
        switch (t.kind) {
            case Tok::End: return "end of file";
            case Tok::Number: return "a number";
            case Tok::String: return "a string";
            case Tok::Vector: return "a vector literal";
            case Tok::FrameRef: return "'$" + t.text + "'";
            default: return "'" + t.text + "'";
        }
    }
    // The error is placed at the token found instead, and that token is not consumed.
    void Expect(const char* p) {
        if (!Accept(p)) Fail(Peek(), std::string("expected '") + p + "' before " + Describe(Peek()));
    }
    std::string ExpectIdent(const char* what) {
        if (Peek().kind != Tok::Ident) Fail(Peek(), std::string("expected ") + what + ", found " + Describe(Peek()));
        return Next().text;
    }

    // ----- types
    bool AtType() const {
        // Tells whether a base type starts here. KwField is not among them, so a caller that also
        // allows field types has to test for it separately.
        Tok k = Peek().kind;
        return k == Tok::KwVoid || k == Tok::KwFloat || k == Tok::KwVector || k == Tok::KwString || k == Tok::KwEntity;
    }
    TypeRef BaseType() {
        const Token& t = Next();
        switch (t.kind) {
            case Tok::KwVoid: return types_.Basic(T_VOID);
            case Tok::KwFloat: return types_.Basic(T_FLOAT);
            case Tok::KwVector: return types_.Basic(T_VECTOR);
            case Tok::KwString: return types_.Basic(T_STRING);
            case Tok::KwEntity: return types_.Basic(T_ENTITY);
            default: Fail(t, "expected a type, found " + Describe(t));
        }
    }
    // A type: a base type, optionally followed by a parameter list making it a
    // function type. Parameter names are optional here and ignored.
    TypeRef ParseType() {
        if (Peek().kind == Tok::KwField) {
            const Token& at = Next();
            // The element is read as a full type, so a field can hold a function. Void and a field
            // of a field are refused below.
            TypeRef elem = ParseType();
            if (elem->kind == T_VOID || elem->kind == T_FIELD) Fail(at, "a field cannot hold " + TypeName(elem));
            return types_.Field(elem);
        }
        TypeRef base = BaseType();
        if (!IsPunct("(")) return base;
        std::vector<std::string> names;
        std::vector<const Token*> where;
        bool variadic = false;
        std::vector<TypeRef> params = ParseParams(&names, &where, &variadic, false);
        return types_.Function(base, params, variadic);
    }
    // Reads "(...)" and fills three lists in step: the types returned, the names (empty where none
    // was given) and the tokens to report errors at. Those token pointers refer to toks_, so they
    // are good only while the current file is being compiled.
    std::vector<TypeRef> ParseParams(std::vector<std::string>* names, std::vector<const Token*>* where, bool* variadic,
                                     bool need_names) {
        const Token& open = Peek();
        Expect("(");
        std::vector<TypeRef> params;
        // "(void)" means no parameters. The closing parenthesis is checked as well, because void
        // can also begin a parameter of function type, as in "(void() f)".
        if (Peek().kind == Tok::KwVoid && IsPunct(")", 1)) Next();
        while (!IsPunct(")")) {
            if (Accept("...")) {
                *variadic = true;
                if (!IsPunct(")")) Fail(Peek(), "'...' must be the last parameter");
                break;
            }
            const Token& at = Peek();
            TypeRef t = ParseType();
            if (t->kind == T_VOID) Fail(at, "a parameter cannot be void");
            std::string name;
            const Token* place = &at;  // the name, where there is one
            if (Peek().kind == Tok::Ident) place = &Peek(), name = Next().text;
            else if (need_names) Fail(Peek(), "expected a parameter name, found " + Describe(Peek()));
            params.push_back(t);
            names->push_back(name);
            where->push_back(place);
            if (!Accept(",")) break;
        }
        Expect(")");
        // Checked after the list is read, so the message can give the real count. The limit
        // matches the parameter slots in the reserved globals.
        if (params.size() > kMaxParms)
            Fail(open, "too many parameters: " + std::to_string(params.size()) + " (at most 8)");
        return params;
    }

    // ----- symbols
    Symbol* Lookup(const std::string& name) {
        // Searches from the innermost scope outwards and then the globals, so the nearest
        // declaration wins. Returns null when the name is unknown, and the caller must handle
        // that. Looking a name up does not count as a use; Use() does that.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(name);
            if (f != it->end()) return f->second;
        }
        auto g = globals_by_name_.find(name);
        return g == globals_by_name_.end() ? nullptr : g->second;
    }
    Symbol* NewSymbol(const Token& at, const std::string& name, SymKind kind, TypeRef type) {
        // With no scope open, the name goes into the global table, otherwise into the innermost
        // scope. Only that one table is checked for duplicates, so an inner block may reuse an
        // outer name.
        auto& table = scopes_.empty() ? globals_by_name_ : scopes_.back();
        auto it = table.find(name);
        if (it != table.end()) {
            Symbol* old = it->second;
            Fail(at, "duplicate definition of '" + name + "' (first defined at " + old->file + ":" +
                         std::to_string(old->line) + ":" + std::to_string(old->col) + ")");
        }
        // Done before the name is entered and only for locals and parameters, since a global has
        // nothing outside it to hide.
        if (!scopes_.empty()) CheckShadow(at, name, type);
        symbols_.push_back(std::make_unique<Symbol>());
        Symbol* s = symbols_.back().get();
        s->name = name;
        s->kind = kind;
        s->type = type;
        s->file = file_;
        s->line = at.line;
        s->col = at.col;
        table[name] = s;
        // Index records are made only on request. Symbol::info keeps the position in infos_, so
        // entries must not be removed or reordered afterwards, and references_ stores the same
        // number.
        if (options_.index) {
            SymbolInfo info;
            info.name = name;
            info.file = file_;
            info.line = at.line;
            info.col = at.col;
            info.system = system_;
            if (!scopes_.empty()) {
                info.kind = SymbolInfo::Local;
                if (func_) info.function = func_->name;
            } else if (kind == S_FUNCTION) {
                info.kind = SymbolInfo::Function;
            } else if (type->kind == T_FIELD && kind == S_CONST) {
                info.kind = SymbolInfo::Field;
            } else {
                info.kind = kind == S_CONST ? SymbolInfo::Constant : SymbolInfo::Global;
            }
            info.detail = (kind == S_CONST && type->kind != T_FIELD ? "const " : "") + TypeName(type) + " " + name;
            s->info = static_cast<int>(infos_.size());
            infos_.push_back(std::move(info));
        }
        return s;
    }
    // Returns null when the symbol has no index record. The pointer goes into a vector, so it must
    // not be kept across a NewSymbol() call, which may move the records.
    SymbolInfo* Info(const Symbol* s) { return s->info >= 0 ? &infos_[static_cast<size_t>(s->info)] : nullptr; }
    // A name token that resolved to `s`.
    void Use(const Token& t, Symbol* s) {
        // Counted even when indexing is off, because PopScope() depends on it to find unused
        // locals.
        ++s->uses;
        if (options_.index && s->info >= 0)
            references_.push_back({file_, t.line, t.col, static_cast<int>(t.text.size()), s->info});
    }
    // The declaration text of a function: "float add(float a, float b)".
    static std::string FunctionDetail(TypeRef t, const std::string& name, const std::vector<std::string>& names) {
        std::string s = TypeName(t->aux) + " " + name + "(";
        for (size_t i = 0; i < t->params.size(); ++i) {
            s += (i ? ", " : "") + TypeName(t->params[i]);
            if (i < names.size() && !names[i].empty()) s += " " + names[i];
        }
        if (t->variadic) s += t->params.empty() ? "..." : ", ...";
        return s + ")";
    }

    // ----- warnings
    void Warn(Warning w, int line, int col, const std::string& message) {
        // The system definitions never produce warnings, and each kind can be switched off through
        // the options. Warnings do not stop the compile.
        if (system_ || !options_.warn[w]) return;
        Diagnostic d{file_, line, col, message};
        d.warning = true;
        d.flag = kWarnings[w].name;
        diagnostics_.push_back(std::move(d));
    }
    // Warns when a new local hides a name of a different type. Expects at least one open scope,
    // the one the name is about to enter.
    void CheckShadow(const Token& at, const std::string& name, TypeRef type) {
        const Symbol* hidden = nullptr;
        const char* what = "local";
        // The decrement in the test skips the innermost scope: with three scopes, i starts at 2
        // and the first one searched is 1. With one scope the body never runs and only the globals
        // are checked.
        for (size_t i = scopes_.size() - 1; i-- > 0 && !hidden;) {
            auto f = scopes_[i].find(name);
            if (f != scopes_[i].end()) hidden = f->second;
        }
        if (!hidden) {
            auto g = globals_by_name_.find(name);
            if (g == globals_by_name_.end()) return;
            hidden = g->second;
            // 'e.name' still reads a field a local hides; only globals, constants,
            // functions and outer locals change meaning.
            if (hidden->kind == S_CONST && hidden->type->kind == T_FIELD) return;
            what = hidden->kind == S_FUNCTION ? "function" : hidden->kind == S_CONST ? "constant" : "global";
        }
        // Hiding a name of the same type is accepted silently. Comparing pointers is enough
        // because types are interned.
        if (hidden->type == type) return;
        Warn(kWarnShadow, at.line, at.col,
             "'" + name + "' is declared here as " + TypeName(type) + " and at " + hidden->file + ":" +
                 std::to_string(hidden->line) + ":" + std::to_string(hidden->col) + " as a " + what + " of type " +
                 TypeName(hidden->type));
    }
    // Leaves a scope, naming the locals in it that nothing used.
    void PopScope() {
        std::vector<const Symbol*> unused;
        // Parameters are left out, so an unused parameter gives no warning.
        for (const auto& [name, s] : scopes_.back())
            if (s->kind == S_VAR && !s->param && s->uses == 0) unused.push_back(s);
        // The scope is an unordered map, so without sorting by position the warnings would come
        // out in an arbitrary order.
        std::sort(unused.begin(), unused.end(),
                  [](const Symbol* a, const Symbol* b) { return a->line != b->line ? a->line < b->line : a->col < b->col; });
        for (const Symbol* s : unused)
            Warn(kWarnUnusedLocal, s->line, s->col, "local '" + s->name + "' is never used");
        // Must come last, since the loops above still read the scope. The Symbol objects
        // themselves live on in symbols_.
        scopes_.pop_back();
    }
    bool EndReachable() const;
    void CheckBuiltinCall(const Token& at, const Symbol* s, size_t got);

    // ----- globals and constants
    std::unordered_map<int, bool> pooled_;  // pooled constant words: is the first word non-zero
    // Appends zeroed words and returns the index of the first. A vector allocated at 40 takes 40
    // to 42, and the next allocation gets 43.
    int AllocGlobal(int words) {
        int a = static_cast<int>(globals_.size());
        globals_.resize(globals_.size() + words, 0);
        return a;
    }
    // Returns where a string starts in the string table, storing each distinct text once with a
    // closing NUL. If "abc" is the first one added it gets offset 1, and the next new string gets
    // 5.
    int StringOffset(const std::string& s) {
        if (s.empty()) return 0;
        auto it = string_ofs_.find(s);
        if (it != string_ofs_.end()) return it->second;
        int ofs = static_cast<int>(strings_.size());
        strings_.insert(strings_.end(), s.begin(), s.end());
        strings_.push_back('\0');
        string_ofs_[s] = ofs;
        return ofs;
    }
    // A pooled, unnamed global holding a constant value.
    Addr Pool(TypeRef t, const uint32_t* w) {
        // The key is the raw bits and the width, not the type, so a float and a string offset with
        // equal bits share one word. 0.0 and -0.0 have different bits and stay apart. Since users
        // share it, a pooled word must not be written to.
        std::string key(reinterpret_cast<const char*>(w), 4 * Words(t));
        key += static_cast<char>(Words(t));
        auto it = pool_.find(key);
        if (it != pool_.end()) return it->second;
        int a = AllocGlobal(Words(t));
        for (int i = 0; i < Words(t); ++i) globals_[a + i] = w[i];
        pool_[key] = a;
        pooled_[a] = w[0] != 0;
        return a;
    }
    Addr PoolFloat(float f) {
        uint32_t w[3] = {FloatBits(f), 0, 0};
        return Pool(types_.Basic(T_FLOAT), w);
    }
    // For values that are not floats, such as string offsets. The float type only says that the
    // constant is one word wide; the bits are stored unchanged.
    Addr PoolWord(uint32_t v) {
        uint32_t w[3] = {v, 0, 0};
        return Pool(types_.Basic(T_FLOAT), w);
    }
    void AddGlobalDef(TypeRef t, int ofs, const std::string& name, bool save) {
        uint16_t type = static_cast<uint16_t>(t->kind);
        // Only float, string and entity entries take the save flag themselves. A vector's own
        // entry does not, but its three components below do.
        if (save && (t->kind == T_FLOAT || t->kind == T_STRING || t->kind == T_ENTITY)) type |= kDefSaveGlobal;
        gdefs_.push_back({type, static_cast<uint16_t>(ofs), name});
        // A saved vector "v" at 40 gets four entries: "v" at 40, then "v_x", "v_y" and "v_z" at
        // 40, 41 and 42, each with type word 0x8002.
        if (t->kind == T_VECTOR) {
            static const char* const kAxis[3] = {"_x", "_y", "_z"};
            for (int i = 0; i < 3; ++i)
                gdefs_.push_back({static_cast<uint16_t>(T_FLOAT | (save ? kDefSaveGlobal : 0)),
                                  static_cast<uint16_t>(ofs + i), name + kAxis[i]});
        }
    }

    // ----- top level
    void TopLevel();
    void FieldDecl();
    void ConstDecl();
    void BuiltinDecl();
    void FramesDecl();
    void GlobalOrFunction();
    Function* DeclareFunction(const Token& at, const std::string& name, TypeRef type);
    void FunctionBody(Function* f, const std::vector<std::string>& names, const std::vector<const Token*>& where);
    void ConstInit(Symbol* s, const Token& at);

    // ----- statements
    void Statement();
    void Block(bool new_scope = true);
    void LocalDecl();
    void IfStatement();
    void WhileStatement();
    void DoStatement();
    void ForStatement();
    void ReturnStatement();
    void StateStatement();
    void ExpressionStatement(bool need_semicolon);

    // ----- expressions
    Node* NewNode(NodeKind k, TypeRef t, const Token& at) {
        // Nodes stay in nodes_ and keep the position of the given token, so code generation can
        // still report errors at the right place.
        nodes_.push_back(std::make_unique<Node>());
        Node* n = nodes_.back().get();
        n->kind = k;
        n->type = t;
        n->line = at.line;
        n->col = at.col;
        return n;
    }
    Node* ConstFloat(float f, const Token& at) {
        Node* n = NewNode(N_CONST, types_.Basic(T_FLOAT), at);
        n->words[0] = FloatBits(f);
        return n;
    }
    Node* Expression();
    Node* Assignment();
    Node* Binary(int level);
    Node* Unary();
    Node* Postfix();
    Node* Primary();
    Node* MakeBinary(const Token& at, const std::string& op, Node* l, Node* r);
    Node* Coerce(Node* n, TypeRef want);
    bool IsAssignable(Node* n) const;
    void CheckAssignable(Node* n, const Token& at);

    // ----- code generation
    int Emit(uint16_t op, int32_t a, int32_t b, int32_t c) {
        // A temporary copied into a parameter word: let the statement that
        // computed it write the parameter word directly.
        if (op >= OP_STORE_F && op <= OP_STORE_FNC && b >= kOfsParm0 && b < kOfsParm0 + 3 * kMaxParms && IsLocal(a) &&
            !IsNamedSlot(-1 - a) && !fcode_.empty()) {
            // Only unnamed temporaries get here. A named variable must really be written, because
            // later statements may read it, whereas a temporary that is only being copied can be
            // skipped.
            Stmt& prev = fcode_.back();
            OperandKind want = op == OP_STORE_V ? G3 : G1;
            // If an add wrote the temporary -6 and the store copies -6 to 4, the add now writes 4
            // and no store is emitted. The operand width must match, so a vector store pairs only
            // with a three-word result.
            if (vm_opcodes[prev.op].c == want && prev.c == a) {
                prev.c = b;
                return static_cast<int>(fcode_.size()) - 1;
            }
            // The previous statement was itself a copy into the temporary, so it can copy straight
            // to the parameter. Both must be vector stores or neither, or the wrong number of
            // words would move.
            if (prev.op >= OP_STORE_F && prev.op <= OP_STORE_FNC && prev.b == a && (prev.op == OP_STORE_V) == (op == OP_STORE_V)) {
                prev.b = b;
                return static_cast<int>(fcode_.size()) - 1;
            }
        }
        // The two vectors grow together, one line for each statement. The shortcuts above add no
        // statement and so add no line; they return the index of the statement they changed.
        fcode_.push_back({op, a, b, c});
        fcode_lines_.push_back(cur_line_);
        return static_cast<int>(fcode_.size()) - 1;
    }
    int Here() const { return static_cast<int>(fcode_.size()); }
    // Fills in a jump once its target is known. Distances are relative to the jump itself: a jump
    // at 10 to 15 stores 5, and a backward jump stores a negative number. OP_GOTO keeps the
    // distance in a, the other jumps in b.
    void PatchJump(int at, int target) {
        Stmt& s = fcode_[at];
        int rel = target - at;
        if (s.op == OP_GOTO) s.a = rel;
        else s.b = rel;
    }
    bool IsNamedSlot(int k) const { return k < static_cast<int>(named_slots_.size()) && named_slots_[k]; }
    // Takes a local address only. All the words of a vector are marked, so that Emit() never
    // mistakes one of its components for a temporary.
    void MarkNamed(Addr a, TypeRef t) {
        int k = -1 - a;
        if (static_cast<int>(named_slots_.size()) < k + Words(t)) named_slots_.resize(k + Words(t), false);
        for (int i = 0; i < Words(t); ++i) named_slots_[k + i] = true;
    }
    // Takes the next free local words. They are released in bulk when EndStatementTemps() sets
    // cur_words_ back, while max_words_ keeps the highest point reached.
    Addr Temp(int words) {
        int k = cur_words_;
        cur_words_ += words;
        max_words_ = std::max(max_words_, cur_words_);
        return LocalAddr(k);
    }
    // `direct`: the caller consumes the value at once, before any other call,
    // so a call's result may stay in the return words.
    Addr Gen(Node* n, bool discard = false, bool direct = false);
    // Makes the last statement, which wrote the temporary `from`, write `to`.
    bool RetargetLast(Addr from, Addr to, TypeRef t) {
        // Needs at least one emitted statement. On false nothing has changed, and the caller still
        // has to copy the value itself.
        Stmt& prev = fcode_.back();
        const VmOpcodeInfo& info = vm_opcodes[prev.op];
        // A three-word result may only be redirected for a three-word type, otherwise the
        // statement would write past the new target or leave part of it unset.
        OperandKind want = Words(t) == 3 ? G3 : G1;
        if (info.c == want && prev.c == from) {
            prev.c = to;
            return true;
        }
        if (prev.op >= OP_STORE_F && prev.op <= OP_STORE_FNC && prev.b == from && (prev.op == OP_STORE_V) == (Words(t) == 3)) {
            prev.b = to;
            return true;
        }
        return false;
    }
    // Looks through both operands and all arguments, and accepts null children. It matters because
    // a nested call reuses the same parameter and return words, so values waiting there would be
    // lost.
    static bool HasCall(const Node* n) {
        if (!n) return false;
        if (n->kind == N_CALL) return true;
        if (HasCall(n->a) || HasCall(n->b)) return true;
        for (const Node* x : n->args)
            if (HasCall(x)) return true;
        return false;
    }
    struct LVal {
        bool ptr = false;
        Addr addr = 0;
        Addr ent = 0, fld = 0;
        TypeRef type = nullptr;
    };
    LVal GenL(Node* n);
    Addr LoadL(const LVal& lv);
    void StoreL(const LVal& lv, Addr value);
    // Picks the copy instruction for a type. Emit() and RetargetLast() test for OP_STORE_F to
    // OP_STORE_FNC as one range, so these opcodes have to stay together.
    static uint16_t StoreOp(TypeRef t) {
        switch (t->kind) {
            case T_VECTOR: return OP_STORE_V;
            case T_STRING: return OP_STORE_S;
            case T_ENTITY: return OP_STORE_ENT;
            case T_FIELD: return OP_STORE_FLD;
            case T_FUNCTION: return OP_STORE_FNC;
            default: return OP_STORE_F;
        }
    }
    static uint16_t LoadOp(TypeRef t) {
        switch (t->kind) {
            case T_VECTOR: return OP_LOAD_V;
            case T_STRING: return OP_LOAD_S;
            case T_ENTITY: return OP_LOAD_ENT;
            case T_FIELD: return OP_LOAD_FLD;
            case T_FUNCTION: return OP_LOAD_FNC;
            default: return OP_LOAD_F;
        }
    }
    Addr GenBinary(Node* n);
    int JumpIfFalse(Node* cond);
    void JumpIfTrue(Node* cond, int target);
    // The mark is a value of cur_words_ saved earlier. Words above it are reused by later
    // temporaries, so no address taken from them may be kept.
    void EndStatementTemps(int mark) { cur_words_ = mark; }

    Options options_;
    TypeTable types_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    std::string file_;
    bool system_ = false;

    // Held by pointer so that a Symbol keeps its address while the vector grows; the name tables
    // point straight at these objects.
    std::vector<std::unique_ptr<Symbol>> symbols_;
    std::unordered_map<std::string, Symbol*> globals_by_name_;
    std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
    std::vector<std::unique_ptr<Function>> functions_;
    std::map<std::string, int> frames_;
    int next_frame_ = 0;

    // The initial contents of every global word, indexed by address. Variables, pooled constants
    // and the reserved words share this one array.
    std::vector<uint32_t> globals_;
    std::vector<Def> gdefs_, fdefs_;
    std::vector<Stmt> code_;
    struct StmtLine {
        int file;  // index into line_files_
        int line;  // 0: none
    };
    std::vector<StmtLine> code_lines_;     // one per statement of code_
    std::vector<std::string> line_files_;  // the source files named by the line table
    int line_file_ = 0;                    // index of the file being compiled in line_files_
    std::vector<char> strings_;
    std::unordered_map<std::string, int> string_ofs_;
    std::unordered_map<std::string, Addr> pool_;
    int field_words_ = 0;

    // current function
    Function* func_ = nullptr;
    std::vector<Stmt> fcode_;
    std::vector<int> fcode_lines_;  // the source line of each statement of fcode_
    // Emit() copies this into fcode_lines_, so it has to be set before a statement's code is
    // generated.
    int cur_line_ = 0;              // the line of the statement being compiled
    int close_line_ = 0;            // the line of the '}' that ended the last block
    int cur_words_ = 0;
    // The high-water mark of local words. It is not lowered when temporaries are released.
    int max_words_ = 0;
    struct LocalDefName {
        int slot;
        TypeRef type;
        std::string name;
    };
    std::vector<LocalDefName> local_defs_;
    std::vector<LocalDefName> pending_local_defs_;
    std::vector<bool> named_slots_;  // local words that hold a named variable somewhere in the function  // of every function, named once the area is placed
    int max_local_area_ = 0;
    struct Loop {
        std::vector<int> breaks, continues;
    };
    std::vector<Loop> loops_;
    std::vector<std::unique_ptr<Node>> nodes_;
    struct FuncInit {
        Symbol* sym;
        Function* func;
        int addr = 0;
    };
    std::vector<FuncInit> func_inits_;

public:
    std::vector<std::string> warnings_;
    // Filled by Warn() in the order the warnings are found. Compile() moves it into the result
    // even after a failure.
    std::vector<Diagnostic> diagnostics_;
    std::vector<SymbolInfo> infos_;
    std::vector<Reference> references_;
};

}  // namespace vrenkc::internal
