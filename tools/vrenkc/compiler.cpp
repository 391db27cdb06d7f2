// The game-language compiler: parses the sources after the system
// definitions, checks types, generates statements for the interpreter's
// opcodes and writes the program image. Expressions become a small tree that is
// checked while it is built and turned into code once the statement is read;
// statements are emitted as they are parsed.
#include "lexer.h"
#include "vrenkc.h"

#include "vm/opcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

namespace vrenkc {

extern const char* const kSystemDefsStandard;
extern const char* const kSystemDefsEnhanced;

const char* SystemDefinitions(Layout layout) {
    return layout == Layout::Enhanced ? kSystemDefsEnhanced : kSystemDefsStandard;
}

std::string Diagnostic::Format() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(col) + ": error: " + message;
}

namespace {

// ---------------------------------------------------------------------------
// Opcodes and image constants
// ---------------------------------------------------------------------------

using Op = VmOpcode;
using OperandKind = VmOperand;
constexpr OperandKind G1 = VmOperand::G1, G3 = VmOperand::G3;

constexpr int kFirstUserGlobal = 28;  // 0 null, 1-3 return, 4-27 parameters
constexpr int kOfsReturn = 1;
constexpr int kOfsParm0 = 4;
constexpr int kMaxParms = 8;
constexpr int kMaxGlobals = 32768;   // operands are signed 16-bit
constexpr int kMaxLocals = 2048;     // the interpreter's locals stack
constexpr uint16_t kDefSaveGlobal = 0x8000;

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

enum TypeKind { T_VOID = 0, T_STRING = 1, T_FLOAT = 2, T_VECTOR = 3, T_ENTITY = 4, T_FIELD = 5, T_FUNCTION = 6, T_POINTER = 7 };

struct Type {
    TypeKind kind;
    const Type* aux = nullptr;  // field: element type; function: return type
    std::vector<const Type*> params;
    bool variadic = false;
};
using TypeRef = const Type*;

int Words(TypeRef t) { return t->kind == T_VECTOR ? 3 : 1; }

std::string TypeName(TypeRef t) {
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
    TypeRef Intern(const Type& t) {
        std::string key = Key(t);
        auto it = by_key_.find(key);
        if (it != by_key_.end()) return it->second;
        store_.push_back(std::make_unique<Type>(t));
        by_key_[key] = store_.back().get();
        return store_.back().get();
    }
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
inline bool IsLocal(Addr a) { return a < 0; }
inline Addr LocalAddr(int k) { return -1 - k; }
inline Addr Offset(Addr a, int k) { return IsLocal(a) ? a - k : a + k; }

enum SymKind { S_VAR, S_CONST, S_FUNCTION };

struct Function;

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

struct Def {
    uint16_t type;
    uint16_t ofs;
    std::string name;
};

struct Stmt {
    uint16_t op;
    int32_t a, b, c;
};

// ---------------------------------------------------------------------------
// Expression tree
// ---------------------------------------------------------------------------

enum NodeKind { N_CONST, N_NAME, N_MEMBER, N_COMP, N_CALL, N_UNARY, N_BINARY, N_ASSIGN, N_INCDEC, N_VECBUILD };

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

struct CompileFailure {
    Diagnostic d;
};

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float BitsFloat(uint32_t u) {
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
        strings_.push_back('\0');
        globals_.assign(kFirstUserGlobal, 0);
        gdefs_.push_back({0, 0, ""});
        fdefs_.push_back({0, 0, ""});
        code_.push_back({OP_DONE, 0, 0, 0});  // statement 0: never a function's first
    }

    void CompileFile(const SourceFile& file, bool system) {
        file_ = file.name;
        system_ = system;
        frames_.clear();
        next_frame_ = 0;
        try {
            toks_ = Tokenize(file.text);
        } catch (const LexError& e) {
            throw CompileFailure{{file_, e.line, e.col, e.message}};
        }
        pos_ = 0;
        while (Peek().kind != Tok::End) TopLevel();
    }

    void CheckSystemSlots();
    std::vector<uint8_t> Finish();

private:
    // ----- tokens
    const Token& Peek(int k = 0) const {
        size_t i = std::min(pos_ + k, toks_.size() - 1);
        return toks_[i];
    }
    const Token& Next() {
        const Token& t = toks_[pos_];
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
    void Expect(const char* p) {
        if (!Accept(p)) Fail(Peek(), std::string("expected '") + p + "' before " + Describe(Peek()));
    }
    std::string ExpectIdent(const char* what) {
        if (Peek().kind != Tok::Ident) Fail(Peek(), std::string("expected ") + what + ", found " + Describe(Peek()));
        return Next().text;
    }

    // ----- types
    bool AtType() const {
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
    std::vector<TypeRef> ParseParams(std::vector<std::string>* names, std::vector<const Token*>* where, bool* variadic,
                                     bool need_names) {
        const Token& open = Peek();
        Expect("(");
        std::vector<TypeRef> params;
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
            if (Peek().kind == Tok::Ident) name = Next().text;
            else if (need_names) Fail(Peek(), "expected a parameter name, found " + Describe(Peek()));
            params.push_back(t);
            names->push_back(name);
            where->push_back(&at);
            if (!Accept(",")) break;
        }
        Expect(")");
        if (params.size() > kMaxParms)
            Fail(open, "too many parameters: " + std::to_string(params.size()) + " (at most 8)");
        return params;
    }

    // ----- symbols
    Symbol* Lookup(const std::string& name) {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(name);
            if (f != it->end()) return f->second;
        }
        auto g = globals_by_name_.find(name);
        return g == globals_by_name_.end() ? nullptr : g->second;
    }
    Symbol* NewSymbol(const Token& at, const std::string& name, SymKind kind, TypeRef type) {
        auto& table = scopes_.empty() ? globals_by_name_ : scopes_.back();
        auto it = table.find(name);
        if (it != table.end()) {
            Symbol* old = it->second;
            Fail(at, "duplicate definition of '" + name + "' (first defined at " + old->file + ":" +
                         std::to_string(old->line) + ":" + std::to_string(old->col) + ")");
        }
        symbols_.push_back(std::make_unique<Symbol>());
        Symbol* s = symbols_.back().get();
        s->name = name;
        s->kind = kind;
        s->type = type;
        s->file = file_;
        s->line = at.line;
        s->col = at.col;
        table[name] = s;
        return s;
    }

    // ----- globals and constants
    int AllocGlobal(int words) {
        int a = static_cast<int>(globals_.size());
        globals_.resize(globals_.size() + words, 0);
        return a;
    }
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
        std::string key(reinterpret_cast<const char*>(w), 4 * Words(t));
        key += static_cast<char>(Words(t));
        auto it = pool_.find(key);
        if (it != pool_.end()) return it->second;
        int a = AllocGlobal(Words(t));
        for (int i = 0; i < Words(t); ++i) globals_[a + i] = w[i];
        pool_[key] = a;
        return a;
    }
    Addr PoolFloat(float f) {
        uint32_t w[3] = {FloatBits(f), 0, 0};
        return Pool(types_.Basic(T_FLOAT), w);
    }
    Addr PoolWord(uint32_t v) {
        uint32_t w[3] = {v, 0, 0};
        return Pool(types_.Basic(T_FLOAT), w);
    }
    void AddGlobalDef(TypeRef t, int ofs, const std::string& name, bool save) {
        uint16_t type = static_cast<uint16_t>(t->kind);
        if (save && (t->kind == T_FLOAT || t->kind == T_STRING || t->kind == T_ENTITY)) type |= kDefSaveGlobal;
        gdefs_.push_back({type, static_cast<uint16_t>(ofs), name});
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
            Stmt& prev = fcode_.back();
            OperandKind want = op == OP_STORE_V ? G3 : G1;
            if (vm_opcodes[prev.op].c == want && prev.c == a) {
                prev.c = b;
                return static_cast<int>(fcode_.size()) - 1;
            }
            if (prev.op >= OP_STORE_F && prev.op <= OP_STORE_FNC && prev.b == a && (prev.op == OP_STORE_V) == (op == OP_STORE_V)) {
                prev.b = b;
                return static_cast<int>(fcode_.size()) - 1;
            }
        }
        fcode_.push_back({op, a, b, c});
        return static_cast<int>(fcode_.size()) - 1;
    }
    int Here() const { return static_cast<int>(fcode_.size()); }
    void PatchJump(int at, int target) {
        Stmt& s = fcode_[at];
        int rel = target - at;
        if (s.op == OP_GOTO) s.a = rel;
        else s.b = rel;
    }
    bool IsNamedSlot(int k) const { return k < static_cast<int>(named_slots_.size()) && named_slots_[k]; }
    void MarkNamed(Addr a, TypeRef t) {
        int k = -1 - a;
        if (static_cast<int>(named_slots_.size()) < k + Words(t)) named_slots_.resize(k + Words(t), false);
        for (int i = 0; i < Words(t); ++i) named_slots_[k + i] = true;
    }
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
        Stmt& prev = fcode_.back();
        const VmOpcodeInfo& info = vm_opcodes[prev.op];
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
    void EndStatementTemps(int mark) { cur_words_ = mark; }

    Options options_;
    TypeTable types_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    std::string file_;
    bool system_ = false;

    std::vector<std::unique_ptr<Symbol>> symbols_;
    std::unordered_map<std::string, Symbol*> globals_by_name_;
    std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
    std::vector<std::unique_ptr<Function>> functions_;
    std::map<std::string, int> frames_;
    int next_frame_ = 0;

    std::vector<uint32_t> globals_;
    std::vector<Def> gdefs_, fdefs_;
    std::vector<Stmt> code_;
    std::vector<char> strings_;
    std::unordered_map<std::string, int> string_ofs_;
    std::unordered_map<std::string, Addr> pool_;
    int field_words_ = 0;

    // current function
    Function* func_ = nullptr;
    std::vector<Stmt> fcode_;
    int cur_words_ = 0;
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
};

// ===========================================================================
// Top level
// ===========================================================================

void Compiler::TopLevel() {
    const Token& t = Peek();
    switch (t.kind) {
        case Tok::KwField: FieldDecl(); return;
        case Tok::KwConst: ConstDecl(); return;
        case Tok::KwBuiltin: BuiltinDecl(); return;
        case Tok::KwFrames: FramesDecl(); return;
        default: break;
    }
    if (AtType()) {
        GlobalOrFunction();
        return;
    }
    if (IsPunct(";")) {
        Next();
        return;
    }
    Fail(t, "expected a declaration, found " + Describe(t));
}

void Compiler::FieldDecl() {
    Next();
    const Token& tt = Peek();
    TypeRef elem = ParseType();
    if (elem->kind == T_VOID) Fail(tt, "a field cannot be void");
    TypeRef ft = types_.Field(elem);
    do {
        const Token& at = Peek();
        std::string name = ExpectIdent("a field name");
        Symbol* s = NewSymbol(at, name, S_CONST, ft);
        int ofs = field_words_;
        field_words_ += Words(elem);
        if (field_words_ > 65535) Fail(at, "too many field words");
        s->field_ofs = ofs;
        s->cwords[0] = static_cast<uint32_t>(ofs);
        s->addr = AllocGlobal(1);
        globals_[s->addr] = static_cast<uint32_t>(ofs);
        gdefs_.push_back({static_cast<uint16_t>(T_FIELD), static_cast<uint16_t>(s->addr), name});
        fdefs_.push_back({static_cast<uint16_t>(elem->kind), static_cast<uint16_t>(ofs), name});
        if (elem->kind == T_VECTOR) {
            static const char* const kAxis[3] = {"_x", "_y", "_z"};
            for (int i = 0; i < 3; ++i)
                fdefs_.push_back({static_cast<uint16_t>(T_FLOAT), static_cast<uint16_t>(ofs + i), name + kAxis[i]});
        }
    } while (Accept(","));
    Expect(";");
}

// Constant initialisers: numbers, strings, vectors, names of constants and of
// functions, with unary minus on numbers and vectors.
void Compiler::ConstInit(Symbol* s, const Token& at) {
    Node* n = Coerce(Expression(), s->type);
    if (n->kind == N_NAME && n->sym->kind == S_FUNCTION) {
        s->cwords[0] = 0;
        s->func = n->sym->func;
        // The function index is known only when the image is written; the
        // initial value of the word is filled in then.
        func_inits_.push_back({s, n->sym->func});
        return;
    }
    if (n->kind == N_NAME && n->sym->kind == S_CONST) {
        std::memcpy(s->cwords, n->sym->cwords, sizeof s->cwords);
        s->field_ofs = n->sym->field_ofs;
        if (n->sym->func) {
            s->func = n->sym->func;
            func_inits_.push_back({s, n->sym->func});
        }
        return;
    }
    if (n->kind != N_CONST) FailAt(at.line, at.col, "initialiser of '" + s->name + "' is not a constant");
    std::memcpy(s->cwords, n->words, sizeof s->cwords);
}

void Compiler::ConstDecl() {
    Next();
    const Token& tt = Peek();
    TypeRef t = ParseType();
    if (t->kind == T_VOID) Fail(tt, "a constant cannot be void");
    do {
        const Token& at = Peek();
        std::string name = ExpectIdent("a constant name");
        Symbol* s = NewSymbol(at, name, S_CONST, t);
        Expect("=");
        ConstInit(s, at);
        s->addr = AllocGlobal(Words(t));
        for (int i = 0; i < Words(t); ++i) globals_[s->addr + i] = s->cwords[i];
        AddGlobalDef(t, s->addr, name, false);
        if (!func_inits_.empty() && func_inits_.back().sym == s) func_inits_.back().addr = s->addr;
    } while (Accept(","));
    Expect(";");
}

void Compiler::BuiltinDecl() {
    const Token& kw = Next();
    const Token& num = Peek();
    if (num.kind != Tok::Number) Fail(num, "expected a builtin number after 'builtin'");
    Next();
    if (num.number < 1 || num.number > 32767 || num.number != std::floor(num.number))
        Fail(num, "builtin number must be a whole number from 1 to 32767");
    TypeRef ret = BaseType();
    if (IsPunct("(")) Fail(Peek(), "a builtin cannot return a function");
    const Token& at = Peek();
    std::string name = ExpectIdent("a builtin name");
    std::vector<std::string> names;
    std::vector<const Token*> where;
    bool variadic = false;
    std::vector<TypeRef> params = ParseParams(&names, &where, &variadic, false);
    Expect(";");
    Function* f = DeclareFunction(at, name, types_.Function(ret, params, variadic));
    if (f->defined) Fail(at, "duplicate definition of '" + name + "'");
    f->builtin = static_cast<int>(num.number);
    f->defined = true;
    (void)kw;
}

void Compiler::FramesDecl() {
    Next();
    while (!IsPunct(";")) {
        const Token& at = Peek();
        std::string name = ExpectIdent("a frame name");
        if (frames_.count(name)) Fail(at, "duplicate frame name '" + name + "'");
        frames_[name] = next_frame_++;
        Accept(",");
    }
    Expect(";");
}

Function* Compiler::DeclareFunction(const Token& at, const std::string& name, TypeRef type) {
    if (!scopes_.empty()) Fail(at, "functions cannot be declared inside a function");
    auto it = globals_by_name_.find(name);
    if (it != globals_by_name_.end()) {
        Symbol* old = it->second;
        if (old->kind == S_FUNCTION && !old->func->defined) {
            if (old->type != type)
                Fail(at, "conflicting declaration of '" + name + "': " + TypeName(type) + " here, " +
                             TypeName(old->type) + " at " + old->file + ":" + std::to_string(old->line) + ":" +
                             std::to_string(old->col));
            return old->func;
        }
        Fail(at, "duplicate definition of '" + name + "' (first defined at " + old->file + ":" + std::to_string(old->line) +
                     ":" + std::to_string(old->col) + ")");
    }
    Symbol* s = NewSymbol(at, name, S_FUNCTION, type);
    functions_.push_back(std::make_unique<Function>());
    Function* f = functions_.back().get();
    f->name = name;
    f->file = file_;
    f->type = type;
    f->sym = s;
    f->system = system_;
    f->line = at.line;
    f->col = at.col;
    s->func = f;
    s->addr = AllocGlobal(1);
    gdefs_.push_back({static_cast<uint16_t>(T_FUNCTION), static_cast<uint16_t>(s->addr), name});
    return f;
}

void Compiler::GlobalOrFunction() {
    const Token& tt = Peek();
    TypeRef t = ParseType();
    const Token& at = Peek();
    std::string name = ExpectIdent("a name");
    if (IsPunct("(")) {
        if (t->kind == T_FUNCTION) Fail(at, "a function cannot return a function");
        std::vector<std::string> names;
        std::vector<const Token*> where;
        bool variadic = false;
        std::vector<TypeRef> params = ParseParams(&names, &where, &variadic, true);
        if (variadic) Fail(at, "only builtins take '...'");
        Function* f = DeclareFunction(at, name, types_.Function(t, params, false));
        if (Accept(";")) return;
        if (!IsPunct("{")) Fail(Peek(), "expected '{' or ';' after the parameter list, found " + Describe(Peek()));
        if (f->defined) Fail(at, "duplicate definition of '" + name + "'");
        f->file = file_;
        f->line = at.line;
        f->col = at.col;
        FunctionBody(f, names, where);
        return;
    }
    if (t->kind == T_VOID) Fail(tt, "a variable cannot be void");
    const Token* atp = &at;
    for (;;) {
        Symbol* s = NewSymbol(*atp, name, S_VAR, t);
        if (Accept("=")) ConstInit(s, *atp);
        s->addr = AllocGlobal(Words(t));
        for (int i = 0; i < Words(t); ++i) globals_[s->addr + i] = s->cwords[i];
        if (!func_inits_.empty() && func_inits_.back().sym == s) func_inits_.back().addr = s->addr;
        AddGlobalDef(t, s->addr, name, true);
        if (!Accept(",")) break;
        atp = &Peek();
        name = ExpectIdent("a name");
    }
    Expect(";");
}

void Compiler::FunctionBody(Function* f, const std::vector<std::string>& names, const std::vector<const Token*>& where) {
    func_ = f;
    fcode_.clear();
    local_defs_.clear();
    named_slots_.clear();
    cur_words_ = max_words_ = 0;
    scopes_.emplace_back();
    for (size_t i = 0; i < names.size(); ++i) {
        TypeRef pt = f->type->params[i];
        Symbol* s = NewSymbol(*where[i], names[i], S_VAR, pt);
        s->addr = Temp(Words(pt));
        MarkNamed(s->addr, pt);
        local_defs_.push_back({-1 - s->addr, pt, names[i]});
    }
    Block(false);  // the body's outermost names share the parameters' scope
    Emit(OP_DONE, 0, 0, 0);
    scopes_.pop_back();
    if (max_words_ > kMaxLocals) FailAt(f->line, f->col, "function '" + f->name + "' needs more than 2048 local words");

    // Every function's local area starts at the same word: entering a
    // function saves the words it is about to use and leaving restores them,
    // so areas may overlap freely and the program needs only as many local
    // words as its largest function. Local operands stay encoded until the
    // image is written and the area's place is known.
    f->defined = true;
    f->locals = max_words_;
    f->first_statement = static_cast<int>(code_.size());
    code_.insert(code_.end(), fcode_.begin(), fcode_.end());
    max_local_area_ = std::max(max_local_area_, max_words_);
    for (const LocalDefName& d : local_defs_) pending_local_defs_.push_back(d);
    func_ = nullptr;
}

// ===========================================================================
// Statements
// ===========================================================================

void Compiler::Block(bool new_scope) {
    Expect("{");
    if (new_scope) scopes_.emplace_back();
    int mark = cur_words_;
    while (!IsPunct("}")) {
        if (Peek().kind == Tok::End) Fail(Peek(), "expected '}' before end of file");
        Statement();
    }
    Next();
    cur_words_ = mark;
    if (new_scope) scopes_.pop_back();
}

void Compiler::Statement() {
    nodes_.clear();
    const Token& t = Peek();
    int mark = cur_words_;
    switch (t.kind) {
        case Tok::KwIf: IfStatement(); break;
        case Tok::KwWhile: WhileStatement(); break;
        case Tok::KwDo: DoStatement(); break;
        case Tok::KwFor: ForStatement(); break;
        case Tok::KwReturn: ReturnStatement(); break;
        case Tok::KwState: StateStatement(); break;
        case Tok::KwBreak:
        case Tok::KwContinue: {
            Next();
            if (loops_.empty()) Fail(t, std::string("'") + t.text + "' outside a loop");
            int j = Emit(OP_GOTO, 0, 0, 0);
            (t.kind == Tok::KwBreak ? loops_.back().breaks : loops_.back().continues).push_back(j);
            Expect(";");
            break;
        }
        case Tok::KwConst: Fail(t, "constants are declared outside functions");
        case Tok::KwField: Fail(t, "fields are declared outside functions");
        default:
            if (AtType()) {
                LocalDecl();
                return;  // keeps the new locals
            }
            if (IsPunct("{")) {
                Block();
                break;
            }
            if (Accept(";")) break;
            ExpressionStatement(true);
            break;
    }
    EndStatementTemps(mark);
}

void Compiler::LocalDecl() {
    const Token& tt = Peek();
    TypeRef t = ParseType();
    if (t->kind == T_VOID) Fail(tt, "a variable cannot be void");
    do {
        const Token& at = Peek();
        std::string name = ExpectIdent("a variable name");
        if (IsPunct("(")) Fail(Peek(), "functions cannot be declared inside a function");
        Symbol* s = NewSymbol(at, name, S_VAR, t);
        s->addr = Temp(Words(t));
        MarkNamed(s->addr, t);
        local_defs_.push_back({-1 - s->addr, t, name});
        int mark = cur_words_;
        if (Accept("=")) {
            nodes_.clear();
            Node* init = Coerce(Expression(), t);
            Addr v = Gen(init);
            if (v != s->addr) Emit(StoreOp(t), v, s->addr, 0);
        }
        cur_words_ = mark;
    } while (Accept(","));
    Expect(";");
}

void Compiler::ExpressionStatement(bool need_semicolon) {
    Node* n = Expression();
    Gen(n, true);
    if (need_semicolon) Expect(";");
}

void Compiler::IfStatement() {
    Next();
    Expect("(");
    Node* cond = Expression();
    Expect(")");
    int jfalse = JumpIfFalse(cond);
    EndStatementTemps(cur_words_);
    Statement();
    if (Peek().kind == Tok::KwElse) {
        Next();
        int jend = Emit(OP_GOTO, 0, 0, 0);
        PatchJump(jfalse, Here());
        Statement();
        PatchJump(jend, Here());
    } else {
        PatchJump(jfalse, Here());
    }
}

void Compiler::WhileStatement() {
    Next();
    Expect("(");
    int top = Here();
    Node* cond = Expression();
    Expect(")");
    int jfalse = JumpIfFalse(cond);
    loops_.emplace_back();
    Statement();
    int back = Emit(OP_GOTO, 0, 0, 0);
    PatchJump(back, top);
    PatchJump(jfalse, Here());
    for (int j : loops_.back().breaks) PatchJump(j, Here());
    for (int j : loops_.back().continues) PatchJump(j, top);
    loops_.pop_back();
}

void Compiler::DoStatement() {
    Next();
    int top = Here();
    loops_.emplace_back();
    Statement();
    if (Peek().kind != Tok::KwWhile) Fail(Peek(), "expected 'while' after the body of 'do', found " + Describe(Peek()));
    Next();
    Expect("(");
    int cont = Here();
    nodes_.clear();
    Node* cond = Expression();
    Expect(")");
    Expect(";");
    JumpIfTrue(cond, top);
    for (int j : loops_.back().breaks) PatchJump(j, Here());
    for (int j : loops_.back().continues) PatchJump(j, cont);
    loops_.pop_back();
}

void Compiler::ForStatement() {
    Next();
    Expect("(");
    scopes_.emplace_back();
    int outer = cur_words_;
    if (AtType()) {
        LocalDecl();
    } else {
        if (!IsPunct(";")) ExpressionStatement(false);
        Expect(";");
    }
    int keep = cur_words_;
    int top = Here();
    int jfalse = -1;
    nodes_.clear();
    if (!IsPunct(";")) jfalse = JumpIfFalse(Expression());
    Expect(";");
    cur_words_ = keep;
    // The step is parsed now but emitted after the body.
    size_t step_begin = pos_;
    int depth = 0;
    while (!(depth == 0 && IsPunct(")"))) {
        if (Peek().kind == Tok::End) Fail(Peek(), "expected ')' before end of file");
        if (IsPunct("(")) ++depth;
        if (IsPunct(")")) --depth;
        Next();
    }
    size_t step_end = pos_;
    Expect(")");
    loops_.emplace_back();
    Statement();
    int cont = Here();
    if (step_end > step_begin) {
        size_t resume = pos_;
        pos_ = step_begin;
        nodes_.clear();
        ExpressionStatement(false);
        if (pos_ != step_end) Fail(Peek(), "expected ')' before " + Describe(Peek()));
        pos_ = resume;
        cur_words_ = keep;
    }
    int back = Emit(OP_GOTO, 0, 0, 0);
    PatchJump(back, top);
    if (jfalse >= 0) PatchJump(jfalse, Here());
    for (int j : loops_.back().breaks) PatchJump(j, Here());
    for (int j : loops_.back().continues) PatchJump(j, cont);
    loops_.pop_back();
    scopes_.pop_back();
    cur_words_ = outer;
}

void Compiler::ReturnStatement() {
    const Token& at = Next();
    TypeRef ret = func_->type->aux;
    if (Accept(";")) {
        if (ret->kind != T_VOID) Fail(at, "'" + func_->name + "' must return a " + TypeName(ret));
        Emit(OP_RETURN, 0, 0, 0);
        return;
    }
    if (ret->kind == T_VOID) Fail(at, "'" + func_->name + "' returns void; 'return' takes no value here");
    Node* n = Expression();
    n = Coerce(n, ret);
    Addr v = Gen(n, false, true);
    Emit(OP_RETURN, v, 0, 0);
    Expect(";");
}

void Compiler::StateStatement() {
    const Token& at = Next();
    Expect("(");
    Node* frame = Coerce(Expression(), types_.Basic(T_FLOAT));
    Expect(",");
    const Token& ft = Peek();
    Node* fn = Expression();
    if (fn->type->kind != T_FUNCTION) Fail(ft, "the second argument of 'state' must be a function, not " + TypeName(fn->type));
    Expect(")");
    Expect(";");
    Addr fa = Gen(frame);
    Addr fb = Gen(fn);
    Emit(OP_STATE, fa, fb, 0);
    (void)at;
}

// ===========================================================================
// Expressions: parsing and checking
// ===========================================================================

Node* Compiler::Expression() { return Assignment(); }

bool Compiler::IsAssignable(Node* n) const {
    switch (n->kind) {
        case N_NAME: return n->sym->kind == S_VAR;
        case N_MEMBER: return true;
        case N_COMP: return IsAssignable(n->a) && (n->a->kind != N_MEMBER || n->a->b->sym->kind == S_CONST);
        default: return false;
    }
}

void Compiler::CheckAssignable(Node* n, const Token& at) {
    if (IsAssignable(n)) return;
    if (n->kind == N_NAME && n->sym->kind == S_CONST) Fail(at, "cannot assign to constant '" + n->sym->name + "'");
    if (n->kind == N_NAME && n->sym->kind == S_FUNCTION) Fail(at, "cannot assign to function '" + n->sym->name + "'");
    Fail(at, "the left side of '" + at.text + "' cannot be assigned to");
}

// Checks that `n` has type `want`; the literal 0 becomes the null value of any
// one-word type.
Node* Compiler::Coerce(Node* n, TypeRef want) {
    if (n->type == want) return n;
    if (n->literal_zero && want->kind != T_VECTOR && want->kind != T_VOID) {
        Node* z = NewNode(N_CONST, want, Token{});
        z->line = n->line;
        z->col = n->col;
        return z;
    }
    FailAt(n->line, n->col, "type mismatch: expected " + TypeName(want) + ", found " + TypeName(n->type));
}

Node* Compiler::Assignment() {
    Node* l = Binary(0);
    if (Peek().kind == Tok::Punct) {
        const std::string& p = Peek().text;
        if (p == "=" || p == "+=" || p == "-=" || p == "*=" || p == "/=" || p == "&=" || p == "|=") {
            const Token& at = Next();
            CheckAssignable(l, at);
            Node* r = Assignment();
            Node* n = NewNode(N_ASSIGN, l->type, at);
            n->op = at.text;
            n->a = l;
            if (at.text == "=") {
                n->b = Coerce(r, l->type);
            } else {
                Node* v = MakeBinary(at, at.text.substr(0, 1), l, r);
                n->b = Coerce(v, l->type);
            }
            return n;
        }
    }
    return l;
}

// Binary operators by precedence level, lowest first (C's order).
namespace prec {
const std::vector<std::vector<std::string>> kLevels = {
    {"||"}, {"&&"}, {"|"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="}, {"+", "-"}, {"*", "/"},
};
}

Node* Compiler::Binary(int level) {
    if (level == static_cast<int>(prec::kLevels.size())) return Unary();
    Node* l = Binary(level + 1);
    for (;;) {
        if (Peek().kind != Tok::Punct) return l;
        const auto& ops = prec::kLevels[level];
        if (std::find(ops.begin(), ops.end(), Peek().text) == ops.end()) return l;
        const Token& at = Next();
        Node* r = Binary(level + 1);
        l = MakeBinary(at, at.text, l, r);
    }
}

Node* Compiler::MakeBinary(const Token& at, const std::string& op, Node* l, Node* r) {
    TypeRef F = types_.Basic(T_FLOAT), V = types_.Basic(T_VECTOR);
    auto mismatch = [&]() -> Node* {
        Fail(at, "type mismatch: '" + op + "' cannot combine " + TypeName(l->type) + " and " + TypeName(r->type));
    };
    TypeRef result = nullptr;
    if (op == "+" || op == "-") {
        if (l->type == F && r->type == F) result = F;
        else if (l->type == V && r->type == V) result = V;
    } else if (op == "*") {
        if (l->type == F && r->type == F) result = F;
        else if (l->type == V && r->type == V) result = F;
        else if ((l->type == F && r->type == V) || (l->type == V && r->type == F)) result = V;
    } else if (op == "/") {
        if (r->type == F && (l->type == F || l->type == V)) result = l->type;
    } else if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "&" || op == "|") {
        if (l->type == F && r->type == F) result = F;
    } else if (op == "==" || op == "!=") {
        if (l->literal_zero && r->type != F) l = Coerce(l, r->type);
        if (r->literal_zero && l->type != F) r = Coerce(r, l->type);
        if (l->type == r->type && l->type->kind != T_VOID) result = F;
    } else if (op == "&&" || op == "||") {
        if (l->type->kind != T_VECTOR && l->type->kind != T_VOID && r->type->kind != T_VECTOR && r->type->kind != T_VOID)
            result = F;
    }
    if (!result) mismatch();

    // Fold arithmetic on two float constants.
    if (l->kind == N_CONST && r->kind == N_CONST && l->type == F && r->type == F) {
        float x = BitsFloat(l->words[0]), y = BitsFloat(r->words[0]);
        bool folded = true;
        float v = 0;
        if (op == "+") v = x + y;
        else if (op == "-") v = x - y;
        else if (op == "*") v = x * y;
        else if (op == "/" && y != 0) v = x / y;
        else if (op == "|") v = static_cast<float>(static_cast<int>(x) | static_cast<int>(y));
        else if (op == "&") v = static_cast<float>(static_cast<int>(x) & static_cast<int>(y));
        else folded = false;
        if (folded) return ConstFloat(v, at);
    }
    Node* n = NewNode(N_BINARY, result, at);
    n->op = op;
    n->a = l;
    n->b = r;
    return n;
}

Node* Compiler::Unary() {
    if (IsPunct("-") || IsPunct("!") || IsPunct("+")) {
        const Token& at = Next();
        Node* x = Unary();
        if (at.text == "+") {
            if (x->type->kind != T_FLOAT && x->type->kind != T_VECTOR) Fail(at, "type mismatch: '+' needs a float or vector");
            return x;
        }
        if (at.text == "-") {
            if (x->type->kind != T_FLOAT && x->type->kind != T_VECTOR)
                Fail(at, "type mismatch: '-' needs a float or vector, not " + TypeName(x->type));
            if (x->kind == N_CONST) {
                Node* c = NewNode(N_CONST, x->type, at);
                for (int i = 0; i < Words(x->type); ++i) c->words[i] = FloatBits(-BitsFloat(x->words[i]));
                return c;
            }
        } else if (x->type->kind == T_VOID) {
            Fail(at, "type mismatch: '!' cannot take void");
        }
        Node* n = NewNode(N_UNARY, at.text == "!" ? types_.Basic(T_FLOAT) : x->type, at);
        n->op = at.text;
        n->a = x;
        return n;
    }
    if (IsPunct("++") || IsPunct("--")) {
        const Token& at = Next();
        Node* x = Unary();
        CheckAssignable(x, at);
        if (x->type->kind != T_FLOAT) Fail(at, "type mismatch: '" + at.text + "' needs a float, not " + TypeName(x->type));
        Node* n = NewNode(N_INCDEC, x->type, at);
        n->op = at.text;
        n->a = x;
        return n;
    }
    return Postfix();
}

Node* Compiler::Postfix() {
    Node* n = Primary();
    for (;;) {
        if (IsPunct("(")) {
            const Token& at = Next();
            if (n->type->kind != T_FUNCTION) Fail(at, "called object is a " + TypeName(n->type) + ", not a function");
            TypeRef ft = n->type;
            Node* call = NewNode(N_CALL, ft->aux, at);
            call->a = n;
            while (!IsPunct(")")) {
                Node* arg = Expression();
                size_t i = call->args.size();
                if (i < ft->params.size()) arg = Coerce(arg, ft->params[i]);
                else if (arg->type->kind == T_VOID) FailAt(arg->line, arg->col, "a void value cannot be an argument");
                call->args.push_back(arg);
                if (!Accept(",")) break;
            }
            Expect(")");
            size_t got = call->args.size(), want = ft->params.size();
            std::string fname = n->kind == N_NAME ? "'" + n->sym->name + "'" : "the function";
            if (got < want || (got > want && !ft->variadic))
                Fail(at, "wrong number of arguments to " + fname + ": " + std::to_string(got) + " given, " +
                             std::to_string(want) + (ft->variadic ? " or more" : "") + " expected");
            if (got > kMaxParms) Fail(at, "too many arguments: " + std::to_string(got) + " (at most 8)");
            n = call;
        } else if (IsPunct(".")) {
            const Token& at = Next();
            const Token& nt = Peek();
            std::string name = ExpectIdent("a field name after '.'");
            if (n->type->kind == T_VECTOR && (name == "x" || name == "y" || name == "z")) {
                Node* c = NewNode(N_COMP, types_.Basic(T_FLOAT), nt);
                c->a = n;
                c->comp = name == "x" ? 0 : name == "y" ? 1 : 2;
                n = c;
                continue;
            }
            if (n->type->kind != T_ENTITY)
                Fail(at, "'.' needs an entity (or x, y, z of a vector), not " + TypeName(n->type));
            // A local of another type does not hide a field of the same name.
            Symbol* s = Lookup(name);
            if (!s || s->type->kind != T_FIELD) {
                auto g = globals_by_name_.find(name);
                if (g != globals_by_name_.end() && g->second->type->kind == T_FIELD) s = g->second;
            }
            if (!s) Fail(nt, "undefined field '" + name + "'");
            if (s->type->kind != T_FIELD) Fail(nt, "'" + name + "' is not a field");
            Node* fld = NewNode(N_NAME, s->type, nt);
            fld->sym = s;
            Node* m = NewNode(N_MEMBER, s->type->aux, at);
            m->a = n;
            m->b = fld;
            n = m;
        } else if (IsPunct("++") || IsPunct("--")) {
            const Token& at = Next();
            CheckAssignable(n, at);
            if (n->type->kind != T_FLOAT) Fail(at, "type mismatch: '" + at.text + "' needs a float, not " + TypeName(n->type));
            Node* m = NewNode(N_INCDEC, n->type, at);
            m->op = at.text;
            m->a = n;
            m->comp = 1;
            n = m;
        } else {
            return n;
        }
    }
}

Node* Compiler::Primary() {
    const Token& t = Peek();
    switch (t.kind) {
        case Tok::Number: {
            Next();
            Node* n = ConstFloat(static_cast<float>(t.number), t);
            n->literal_zero = t.number == 0;
            return n;
        }
        case Tok::String: {
            Next();
            std::string s = t.text;
            while (Peek().kind == Tok::String) s += Next().text;
            Node* n = NewNode(N_CONST, types_.Basic(T_STRING), t);
            n->words[0] = static_cast<uint32_t>(StringOffset(s));
            return n;
        }
        case Tok::Vector: {
            Next();
            Node* n = NewNode(N_CONST, types_.Basic(T_VECTOR), t);
            for (int i = 0; i < 3; ++i) n->words[i] = FloatBits(t.vec[i]);
            return n;
        }
        case Tok::FrameRef: {
            Next();
            auto it = frames_.find(t.text);
            if (it == frames_.end()) Fail(t, "undefined frame '$" + t.text + "'");
            return ConstFloat(static_cast<float>(it->second), t);
        }
        case Tok::Ident: {
            Next();
            Symbol* s = Lookup(t.text);
            if (!s) Fail(t, "undefined name '" + t.text + "'");
            Node* n = NewNode(N_NAME, s->type, t);
            n->sym = s;
            return n;
        }
        case Tok::Punct:
            if (t.text == "(") {
                Next();
                Node* n = Expression();
                Expect(")");
                return n;
            }
            if (t.text == "[") {
                Next();
                Node* n = NewNode(N_VECBUILD, types_.Basic(T_VECTOR), t);
                bool all_const = true;
                for (int i = 0; i < 3; ++i) {
                    if (i) Expect(",");
                    Node* c = Coerce(Expression(), types_.Basic(T_FLOAT));
                    all_const = all_const && c->kind == N_CONST;
                    n->args.push_back(c);
                }
                Expect("]");
                if (all_const) {
                    Node* c = NewNode(N_CONST, n->type, t);
                    for (int i = 0; i < 3; ++i) c->words[i] = n->args[i]->words[0];
                    return c;
                }
                return n;
            }
            break;
        default: break;
    }
    Fail(t, "expected an expression, found " + Describe(t));
}

// ===========================================================================
// Code generation
// ===========================================================================

Addr Compiler::Gen(Node* n, bool discard, bool direct) {
    switch (n->kind) {
        case N_CONST:
            if (n->type->kind == T_FUNCTION) return PoolWord(0);
            return Pool(n->type, n->words);
        case N_NAME: return n->sym->addr;
        case N_MEMBER: {
            Addr e = Gen(n->a);
            Addr f = Gen(n->b);
            Addr t = Temp(Words(n->type));
            Emit(LoadOp(n->type), e, f, t);
            return t;
        }
        case N_COMP: {
            Node* v = n->a;
            if (v->kind == N_MEMBER && v->b->kind == N_NAME && v->b->sym->kind == S_CONST) {
                Addr e = Gen(v->a);
                Addr f = PoolWord(static_cast<uint32_t>(v->b->sym->field_ofs + n->comp));
                Addr t = Temp(1);
                Emit(OP_LOAD_F, e, f, t);
                return t;
            }
            return Offset(Gen(v), n->comp);
        }
        case N_VECBUILD: {
            Addr t = Temp(3);
            for (int i = 0; i < 3; ++i) {
                int mark = cur_words_;
                Addr c = Gen(n->args[i]);
                Emit(OP_STORE_F, c, Offset(t, i), 0);
                cur_words_ = mark;
            }
            return t;
        }
        case N_CALL: {
            Addr fn = Gen(n->a);
            // An argument goes to its parameter word as soon as it is computed,
            // unless a later argument makes a call (which reuses those words).
            size_t n_args = n->args.size();
            std::vector<bool> call_after(n_args + 1, false);
            for (size_t i = n_args; i-- > 0;) call_after[i] = call_after[i + 1] || HasCall(n->args[i]);
            std::vector<Addr> pending;  // values of arguments 0 .. pending.size() - 1
            auto store = [&](size_t i, Addr v) {
                Emit(StoreOp(n->args[i]->type), v, kOfsParm0 + 3 * static_cast<int>(i), 0);
            };
            for (size_t i = 0; i < n_args; ++i) {
                Addr v = Gen(n->args[i]);
                if (call_after[i + 1]) {
                    pending.push_back(v);
                    continue;
                }
                for (size_t k = 0; k < pending.size(); ++k) store(k, pending[k]);
                pending.clear();
                store(i, v);
            }
            Emit(static_cast<uint16_t>(OP_CALL0 + n_args), fn, 0, 0);
            if (discard || direct || n->type->kind == T_VOID) return kOfsReturn;
            Addr t = Temp(Words(n->type));
            Emit(StoreOp(n->type), kOfsReturn, t, 0);
            return t;
        }
        case N_UNARY: {
            Addr x = Gen(n->a, false, true);
            Addr t = Temp(Words(n->type));
            if (n->op == "-") {
                if (n->type->kind == T_VECTOR) {
                    uint32_t z[3] = {0, 0, 0};
                    Emit(OP_SUB_V, Pool(n->type, z), x, t);
                } else {
                    Emit(OP_SUB_F, PoolFloat(0), x, t);
                }
                return t;
            }
            uint16_t op = OP_NOT_F;
            switch (n->a->type->kind) {
                case T_VECTOR: op = OP_NOT_V; break;
                case T_STRING: op = OP_NOT_S; break;
                case T_ENTITY: op = OP_NOT_ENT; break;
                case T_FUNCTION:
                case T_FIELD: op = OP_NOT_FNC; break;
                default: break;
            }
            Emit(op, x, 0, t);
            return t;
        }
        case N_BINARY: return GenBinary(n);
        case N_ASSIGN: {
            LVal lv = GenL(n->a);
            Addr v;
            if (n->op == "=") {
                v = Gen(n->b, false, discard);
                // A statement-level assignment of a value just computed into a
                // temporary: have its statement write the variable instead.
                if (discard && !lv.ptr && IsLocal(v) && !IsNamedSlot(-1 - v) && !fcode_.empty() && RetargetLast(v, lv.addr, lv.type))
                    return lv.addr;
            } else {
                // n->b is the combined "l op r" tree; evaluate it against the
                // already computed place so the entity is not evaluated twice.
                Node* comb = n->b;
                Addr cur = LoadL(lv);
                Addr r = Gen(comb->b);
                Node tmp = *comb;
                Node left = *comb->a;
                left.kind = N_NAME;
                Symbol fake;
                fake.kind = S_VAR;
                fake.addr = cur;
                fake.type = comb->a->type;
                left.sym = &fake;
                Node right = *comb->b;
                right.kind = N_NAME;
                Symbol fake_r;
                fake_r.kind = S_VAR;
                fake_r.addr = r;
                fake_r.type = comb->b->type;
                right.sym = &fake_r;
                tmp.a = &left;
                tmp.b = &right;
                v = GenBinary(&tmp);
            }
            StoreL(lv, v);
            return v;
        }
        case N_INCDEC: {
            LVal lv = GenL(n->a);
            Addr cur = LoadL(lv);
            Addr old = cur;
            bool post = n->comp == 1 && !discard;
            if (post) {
                old = Temp(1);
                Emit(OP_STORE_F, cur, old, 0);
            }
            Addr t = lv.ptr ? cur : lv.addr;
            if (lv.ptr) t = Temp(1);
            Emit(n->op == "++" ? OP_ADD_F : OP_SUB_F, cur, PoolFloat(1), t);
            if (lv.ptr) StoreL(lv, t);
            return post ? old : t;
        }
    }
    return 0;
}

Addr Compiler::GenBinary(Node* n) {
    TypeRef lt = n->a->type, rt = n->b->type;
    const std::string& op = n->op;
    Addr a = Gen(n->a);
    Addr b = Gen(n->b, false, true);
    uint16_t code = OP_DONE;
    if (op == "+") code = lt->kind == T_VECTOR ? OP_ADD_V : OP_ADD_F;
    else if (op == "-") code = lt->kind == T_VECTOR ? OP_SUB_V : OP_SUB_F;
    else if (op == "*") {
        if (lt->kind == T_FLOAT && rt->kind == T_FLOAT) code = OP_MUL_F;
        else if (lt->kind == T_VECTOR && rt->kind == T_VECTOR) code = OP_MUL_V;
        else if (lt->kind == T_FLOAT) code = OP_MUL_FV;
        else code = OP_MUL_VF;
    } else if (op == "/") {
        if (lt->kind == T_VECTOR) {
            Addr inv = Temp(1);
            Emit(OP_DIV_F, PoolFloat(1), b, inv);
            Addr t = Temp(3);
            Emit(OP_MUL_VF, a, inv, t);
            return t;
        }
        code = OP_DIV_F;
    } else if (op == "<") code = OP_LT;
    else if (op == "<=") code = OP_LE;
    else if (op == ">") code = OP_GT;
    else if (op == ">=") code = OP_GE;
    else if (op == "&") code = OP_BITAND;
    else if (op == "|") code = OP_BITOR;
    else if (op == "&&") code = OP_AND;
    else if (op == "||") code = OP_OR;
    else if (op == "==" || op == "!=") {
        bool eq = op == "==";
        switch (lt->kind) {
            case T_VECTOR: code = eq ? OP_EQ_V : OP_NE_V; break;
            case T_STRING: code = eq ? OP_EQ_S : OP_NE_S; break;
            case T_ENTITY:
            case T_FIELD: code = eq ? OP_EQ_E : OP_NE_E; break;
            case T_FUNCTION: code = eq ? OP_EQ_FNC : OP_NE_FNC; break;
            default: code = eq ? OP_EQ_F : OP_NE_F; break;
        }
    }
    Addr t = Temp(Words(n->type));
    Emit(code, a, b, t);
    return t;
}

Compiler::LVal Compiler::GenL(Node* n) {
    LVal lv;
    lv.type = n->type;
    if (n->kind == N_NAME) {
        lv.addr = n->sym->addr;
    } else if (n->kind == N_MEMBER) {
        lv.ptr = true;
        lv.ent = Gen(n->a);
        lv.fld = Gen(n->b);
    } else if (n->kind == N_COMP && n->a->kind == N_MEMBER) {
        lv.ptr = true;
        lv.ent = Gen(n->a->a);
        lv.fld = PoolWord(static_cast<uint32_t>(n->a->b->sym->field_ofs + n->comp));
    } else {  // N_COMP of a variable
        lv.addr = Offset(GenL(n->a).addr, n->comp);
    }
    return lv;
}

Addr Compiler::LoadL(const LVal& lv) {
    if (!lv.ptr) return lv.addr;
    Addr t = Temp(Words(lv.type));
    Emit(LoadOp(lv.type), lv.ent, lv.fld, t);
    return t;
}

void Compiler::StoreL(const LVal& lv, Addr value) {
    if (!lv.ptr) {
        if (value != lv.addr) Emit(StoreOp(lv.type), value, lv.addr, 0);
        return;
    }
    Addr p = Temp(1);
    Emit(OP_ADDRESS, lv.ent, lv.fld, p);
    Emit(static_cast<uint16_t>(StoreOp(lv.type) - OP_STORE_F + OP_STOREP_F), value, p, 0);
}

int Compiler::JumpIfFalse(Node* cond) {
    if (cond->type->kind == T_VOID) FailAt(cond->line, cond->col, "a void value cannot be a condition");
    Addr v = Gen(cond, false, true);
    if (cond->type->kind == T_VECTOR || cond->type->kind == T_STRING) {
        Addr t = Temp(1);
        Emit(cond->type->kind == T_VECTOR ? OP_NOT_V : OP_NOT_S, v, 0, t);
        return Emit(OP_IF, t, 0, 0);
    }
    return Emit(OP_IFNOT, v, 0, 0);
}

void Compiler::JumpIfTrue(Node* cond, int target) {
    if (cond->type->kind == T_VOID) FailAt(cond->line, cond->col, "a void value cannot be a condition");
    Addr v = Gen(cond, false, true);
    int j;
    if (cond->type->kind == T_VECTOR || cond->type->kind == T_STRING) {
        Addr t = Temp(1);
        Emit(cond->type->kind == T_VECTOR ? OP_NOT_V : OP_NOT_S, v, 0, t);
        j = Emit(OP_IFNOT, t, 0, 0);
    } else {
        j = Emit(OP_IF, v, 0, 0);
    }
    PatchJump(j, target);
}

// ===========================================================================
// Checks and image
// ===========================================================================

void Compiler::CheckSystemSlots() {
    struct Slot {
        const char* name;
        int slot;
        bool field;
        bool enhanced;
    };
    static const Slot kSlots[] = {
#define PR_SYS_GLOBAL(slot, type, name) {#name, slot, false, false},
#define PR_SYS_FIELD(slot, type, name) {#name, slot, true, false},
#define PR_SYS_FIELD_ENH(slot, type, name) {#name, slot, true, true},
#include "vm/system_slots.def"
    };
    for (const Slot& s : kSlots) {
        if (s.enhanced && options_.layout != Layout::Enhanced) continue;
        Symbol* sym = globals_by_name_[s.name];
        int got = !sym ? -1 : s.field ? sym->field_ofs : sym->addr;
        if (got != s.slot)
            throw CompileFailure{{"<system>", 0, 0,
                                  std::string("internal error: system name '") + s.name + "' at slot " +
                                      std::to_string(got) + ", expected " + std::to_string(s.slot)}};
    }
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutI32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
void SetI32(std::vector<uint8_t>& out, size_t at, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

std::vector<uint8_t> Compiler::Finish() {
    // Every user prototype needs a body. A system function the program does
    // not define stays 0 ("no function"); the engine reports it when it calls it.
    std::vector<Function*> emitted;
    for (auto& f : functions_) {
        if (!f->defined) {
            if (!f->system)
                throw CompileFailure{{f->file, f->line, f->col, "function '" + f->name + "' is declared but never defined"}};
            if (f->name != "main_function")
                warnings_.push_back("the engine calls '" + f->name + "', which the program does not define");
            continue;
        }
        emitted.push_back(f.get());
    }
    for (size_t i = 0; i < emitted.size(); ++i) {
        emitted[i]->index = static_cast<int>(i) + 1;
        globals_[emitted[i]->sym->addr] = static_cast<uint32_t>(emitted[i]->index);
    }
    for (const FuncInit& fi : func_inits_) globals_[fi.addr] = static_cast<uint32_t>(fi.func->index);

    // The shared local area, then slack so that RETURN of the last word
    // still reads three words.
    int local_base = AllocGlobal(max_local_area_);
    for (Stmt& st : code_) {
        const VmOpcodeInfo& info = vm_opcodes[st.op];
        auto fix = [&](int32_t& v, OperandKind k) {
            if ((k == G1 || k == G3) && IsLocal(v)) v = local_base + (-1 - v);
        };
        fix(st.a, info.a);
        fix(st.b, info.b);
        fix(st.c, info.c);
    }
    for (auto& f : functions_)
        if (f->builtin < 0) f->parm_start = local_base;
    for (const LocalDefName& d : pending_local_defs_) AddGlobalDef(d.type, local_base + d.slot, d.name, false);
    globals_.resize(globals_.size() + 2, 0);
    if (globals_.size() > static_cast<size_t>(kMaxGlobals))
        throw CompileFailure{{file_, 0, 0, "program too large: " + std::to_string(globals_.size()) +
                                               " global words (at most 32768)"}};
    int min_fields = options_.layout == Layout::Enhanced ? 112 : 105;
    int entity_fields = std::max(field_words_, min_fields);

    std::vector<uint8_t> out(60, 0);
    auto align4 = [&]() {
        while (out.size() % 4) out.push_back(0);
    };
    int ofs_statements = static_cast<int>(out.size());
    for (const Stmt& s : code_) {
        PutU16(out, s.op);
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.a)));
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.b)));
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s.c)));
    }
    // Names first, so the string block is complete before it is written.
    std::vector<int> gnames, fnames;
    for (const Def& d : gdefs_) gnames.push_back(StringOffset(d.name));
    for (const Def& d : fdefs_) fnames.push_back(StringOffset(d.name));
    std::vector<std::pair<int, int>> func_names;
    for (Function* f : emitted) func_names.push_back({StringOffset(f->name), StringOffset(f->file)});

    int ofs_globaldefs = static_cast<int>(out.size());
    for (size_t i = 0; i < gdefs_.size(); ++i) {
        PutU16(out, gdefs_[i].type);
        PutU16(out, gdefs_[i].ofs);
        PutI32(out, gnames[i]);
    }
    int ofs_fielddefs = static_cast<int>(out.size());
    for (size_t i = 0; i < fdefs_.size(); ++i) {
        PutU16(out, fdefs_[i].type);
        PutU16(out, fdefs_[i].ofs);
        PutI32(out, fnames[i]);
    }
    int ofs_functions = static_cast<int>(out.size());
    for (int i = 0; i < 9; ++i) PutI32(out, 0);  // record 0: no function
    for (size_t i = 0; i < emitted.size(); ++i) {
        Function* f = emitted[i];
        const std::vector<TypeRef>& params = f->type->params;
        PutI32(out, f->builtin >= 0 ? -f->builtin : f->first_statement);
        PutI32(out, f->builtin >= 0 ? 0 : f->parm_start);
        PutI32(out, f->builtin >= 0 ? 0 : f->locals);
        PutI32(out, 0);
        PutI32(out, func_names[i].first);
        PutI32(out, func_names[i].second);
        PutI32(out, static_cast<int32_t>(params.size()));
        for (int p = 0; p < 8; ++p) out.push_back(p < static_cast<int>(params.size()) ? static_cast<uint8_t>(Words(params[p])) : 0);
    }
    int ofs_strings = static_cast<int>(out.size());
    out.insert(out.end(), strings_.begin(), strings_.end());
    int num_strings = static_cast<int>(strings_.size());
    align4();
    int ofs_globals = static_cast<int>(out.size());
    for (uint32_t g : globals_) PutI32(out, static_cast<int32_t>(g));

    const int32_t header[15] = {
        kImageVersion,
        options_.layout == Layout::Enhanced ? kLayoutIdEnhanced : kLayoutIdStandard,
        ofs_statements, static_cast<int32_t>(code_.size()),
        ofs_globaldefs, static_cast<int32_t>(gdefs_.size()),
        ofs_fielddefs, static_cast<int32_t>(fdefs_.size()),
        ofs_functions, static_cast<int32_t>(emitted.size() + 1),
        ofs_strings, num_strings,
        ofs_globals, static_cast<int32_t>(globals_.size()),
        entity_fields,
    };
    for (int i = 0; i < 15; ++i) SetI32(out, 4 * i, header[i]);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

Result Compile(const std::vector<SourceFile>& files, const Options& options) {
    Result r;
    try {
        Compiler c(options);
        SourceFile sys{options.layout == Layout::Enhanced ? "sysdefs_enhanced.vr" : "sysdefs_standard.vr",
                       SystemDefinitions(options.layout)};
        c.CompileFile(sys, true);
        c.CheckSystemSlots();
        for (const SourceFile& f : files) c.CompileFile(f, false);
        r.image = c.Finish();
        r.warnings = c.warnings_;
        r.ok = true;
    } catch (const CompileFailure& f) {
        r.error = f.d;
    }
    return r;
}

bool ReadProject(const std::string& path, Project* project, Diagnostic* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = {path, 0, 0, "cannot open project file"};
        return false;
    }
    std::string dir;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        size_t e = line.find_last_not_of(" \t\r");
        std::string item = line.substr(b, e - b + 1);
        int col = static_cast<int>(b) + 1;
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
