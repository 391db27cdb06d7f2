// The parsing stage: the top-level declarations, statements and expressions,
// each expression checked as its tree is built.
#include "compiler_internal.h"

namespace vrenkc::internal {

// ===========================================================================
// Top level
// ===========================================================================

void Compiler::TopLevel() {
    // Handles one top-level item for each call. A keyword picks its declaration; an item that
    // starts with a type is a variable, a prototype or a function with its body, which
    // GlobalOrFunction tells apart after the name. A lone ';' is swallowed, so the one in 'float
    // f() { ... };' does no harm.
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

// A field is entered as a constant whose value is a word offset, handed out in declaration order.
// With field_words_ at 0, a float, a vector and another float get the offsets 0, 1 and 4.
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
        // Offsets are stored in 16 bits in the definition tables below, so the running total is
        // tested once the new field is added: a vector starting at 65533 brings it to 65536 and is
        // refused.
        if (field_words_ > 65535) Fail(at, "too many field words");
        s->field_ofs = ofs;
        s->cwords[0] = static_cast<uint32_t>(ofs);
        s->addr = AllocGlobal(1);
        globals_[s->addr] = static_cast<uint32_t>(ofs);
        gdefs_.push_back({static_cast<uint16_t>(T_FIELD), static_cast<uint16_t>(s->addr), name});
        fdefs_.push_back({static_cast<uint16_t>(elem->kind), static_cast<uint16_t>(ofs), name});
        if (elem->kind == T_VECTOR) {
            static const char* const kAxis[3] = {"_x", "_y", "_z"};
            // The axis names go only into the field definitions. No symbol is made for them here;
            // source code reaches the parts through '.x', '.y' and '.z'.
            for (int i = 0; i < 3; ++i)
                fdefs_.push_back({static_cast<uint16_t>(T_FLOAT), static_cast<uint16_t>(ofs + i), name + kAxis[i]});
        }
    } while (Accept(","));
    Expect(";");
}

// Constant initialisers: numbers, strings, vectors, names of constants and of
// functions, with unary minus on numbers and vectors.
void Compiler::ConstInit(Symbol* s, const Token& at) {
    // Coerce settles the type first, so 0 can initialise a string or a function constant. Folded
    // arithmetic such as 2 * 3 arrives as N_CONST and is accepted, while A + 1 with a named
    // constant A stays an N_BINARY and is refused.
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
        // The copied word does not hold a function's index yet, so a constant defined from a
        // function constant needs a deferred entry of its own.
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
        // ConstInit ran before the address was allocated, so a deferred function entry gets its
        // address here. Comparing the symbol keeps an entry left by an earlier declaration from
        // being overwritten.
        if (!func_inits_.empty() && func_inits_.back().sym == s) func_inits_.back().addr = s->addr;
    } while (Accept(","));
    Expect(";");
}

void Compiler::BuiltinDecl() {
    const Token& kw = Next();
    const Token& num = Peek();
    if (num.kind != Tok::Number) Fail(num, "expected a builtin number after 'builtin'");
    Next();
    // The token holds a floating-point value, so the floor test is what refuses 2.5. After this
    // check the cast to int below loses nothing.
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
    // An earlier prototype of the same type may be completed here: DeclareFunction hands back its
    // Function, and setting builtin and defined finishes it without a body. Declaring the name
    // once more is then a duplicate.
    Function* f = DeclareFunction(at, name, types_.Function(ret, params, variadic));
    if (f->defined) Fail(at, "duplicate definition of '" + name + "'");
    f->builtin = static_cast<int>(num.number);
    f->defined = true;
    if (SymbolInfo* info = Info(f->sym)) {
        info->kind = SymbolInfo::Builtin;
        info->builtin = f->builtin;
        info->detail = "builtin " + std::to_string(f->builtin) + " " + FunctionDetail(f->type, name, names);
    }
    (void)kw;
}

// Names are numbered in the order written, and the count carries over from one 'frames'
// declaration to the next. With next_frame_ at 5, 'a, b c' gives a 5, b 6 and c 7; the comma is
// optional.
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

// Returns the one Function behind a name, made at its first declaration and handed back to a later
// one while it is undefined. Calls compiled after a prototype and the body that follows thus share
// one symbol and one global word.
Function* Compiler::DeclareFunction(const Token& at, const std::string& name, TypeRef type) {
    if (!scopes_.empty()) Fail(at, "functions cannot be declared inside a function");
    auto it = globals_by_name_.find(name);
    if (it != globals_by_name_.end()) {
        Symbol* old = it->second;
        if (old->kind == S_FUNCTION && !old->func->defined) {
            // Types are compared by reference, which relies on types_ handing out the same object
            // for equal signatures.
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
    // The function's word is reserved before a body is parsed, so calls can refer to it at once,
    // including calls from inside the function itself.
    s->addr = AllocGlobal(1);
    gdefs_.push_back({static_cast<uint16_t>(T_FUNCTION), static_cast<uint16_t>(s->addr), name});
    return f;
}

// The token after the first name decides: '(' begins a function, anything else a list of
// variables. Tokens are held by reference across later calls to Next, so the token storage must
// not move while parsing goes on.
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
        SymbolInfo* info = Info(f->sym);
        if (info && !f->defined) info->detail = FunctionDetail(f->type, name, names);
        if (Accept(";")) return;
        if (!IsPunct("{")) Fail(Peek(), "expected '{' or ';' after the parameter list, found " + Describe(Peek()));
        if (f->defined) Fail(at, "duplicate definition of '" + name + "'");
        // The Function may carry the position of an earlier prototype; messages from FunctionBody
        // use line and col and should point at the definition.
        f->file = file_;
        f->line = at.line;
        f->col = at.col;
        if (info) {  // the definition, where a prototype came first
            info->file = file_;
            info->line = at.line;
            info->col = at.col;
            info->body_line = Peek().line;
        }
        FunctionBody(f, names, where);
        // The body's Block has left the line of the closing '}' in close_line_.
        if ((info = Info(f->sym))) info->end_line = close_line_;
        return;
    }
    if (t->kind == T_VOID) Fail(tt, "a variable cannot be void");
    // A pointer, because the reference at cannot be turned to the next name's token in 'float a, b
    // = 2;'.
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

// Compiles a body into the separate buffer fcode_ and appends it to code_ at the end. Parameters
// take their local words before the body is parsed, in order. The names, their tokens and the
// type's parameters are matched by index, so the three lists must run in step.
void Compiler::FunctionBody(Function* f, const std::vector<std::string>& names, const std::vector<const Token*>& where) {
    func_ = f;
    fcode_.clear();
    fcode_lines_.clear();
    local_defs_.clear();
    named_slots_.clear();
    cur_words_ = max_words_ = 0;
    scopes_.emplace_back();
    for (size_t i = 0; i < names.size(); ++i) {
        TypeRef pt = f->type->params[i];
        Symbol* s = NewSymbol(*where[i], names[i], S_VAR, pt);
        s->param = true;
        if (SymbolInfo* info = Info(s)) info->kind = SymbolInfo::Parameter;
        s->addr = Temp(Words(pt));
        MarkNamed(s->addr, pt);
        // Turns the local operand into a slot number counted from 0: an operand of -1 gives slot 0
        // and -4 gives slot 3.
        local_defs_.push_back({-1 - s->addr, pt, names[i]});
    }
    cur_line_ = f->line;
    Block(false);  // the body's outermost names share the parameters' scope
    cur_line_ = close_line_;
    // This must come before the closing DONE is emitted, because EndReachable takes the index just
    // past the last statement as the function's end. The type's aux is the return type.
    if (f->type->aux->kind != T_VOID && EndReachable())
        Warn(kWarnMissingReturn, f->line, f->col,
             "'" + f->name + "' can reach its end without returning a " + TypeName(f->type->aux));
    // Emitted whether or not a path falls through to it, since a jump may aim just past the last
    // statement, such as the exit of a loop that ends the body. It then lands on this DONE.
    Emit(OP_DONE, 0, 0, 0);
    PopScope();
    if (max_words_ > kMaxLocals) FailAt(f->line, f->col, "function '" + f->name + "' needs more than 2048 local words");

    // Every function's local area starts at the same word: entering a
    // function saves the words it is about to use and leaving restores them,
    // so areas may overlap freely and the program needs only as many local
    // words as its largest function. Local operands stay encoded until the
    // image is written and the area's place is known.
    f->defined = true;
    f->locals = max_words_;
    // Read before the insertion, so it is the index of the function's first statement in the whole
    // program. The jumps survive the move because they hold distances and not indexes: a GOTO at i
    // goes to i + a.
    f->first_statement = static_cast<int>(code_.size());
    code_.insert(code_.end(), fcode_.begin(), fcode_.end());
    for (int line : fcode_lines_) code_lines_.push_back({line_file_, line});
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
    // Words taken by the block's locals are given back at its end, so sibling blocks reuse them.
    // With cur_words_ at 4, two blocks in a row can each place their locals from there on.
    int mark = cur_words_;
    while (!IsPunct("}")) {
        if (Peek().kind == Tok::End) Fail(Peek(), "expected '}' before end of file");
        Statement();
    }
    close_line_ = Peek().line;
    Next();
    cur_words_ = mark;
    if (new_scope) PopScope();
}

void Compiler::Statement() {
    // Drops the previous statement's expression trees, so a Node pointer must not be used after a
    // nested Statement call. That is why the 'if' and loop parsers turn a condition into code
    // before they go on to the body.
    nodes_.clear();
    const Token& t = Peek();
    int mark = cur_words_;
    // Statements a nested statement leaves to its parent (a loop's jump back,
    // the end of an 'if') belong to the parent's line.
    struct LineScope {
        int& line;
        int saved;
        ~LineScope() { line = saved; }
    } line_scope{cur_line_, cur_line_};
    cur_line_ = t.line;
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
            // The target is not known yet. The jump's index goes on the innermost loop's list, and
            // that loop patches it once its own end is known.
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

// Each name gets its symbol and words before its initialiser is parsed, so 'float a = 1, b = a;'
// can use a for b. The initialiser becomes ordinary code that runs whenever control passes the
// declaration; without one, no store is emitted.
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
        // Taken after the local has its words, so going back to this mark frees the initialiser's
        // intermediate values and keeps the local.
        int mark = cur_words_;
        if (Accept("=")) {
            nodes_.clear();
            Node* init = Coerce(Expression(), t);
            Addr v = Gen(init);
            // Gen returns the place where the value lies; when that is the local itself there is
            // nothing to copy.
            if (v != s->addr) Emit(StoreOp(t), v, s->addr, 0);
        }
        cur_words_ = mark;
    } while (Accept(","));
    Expect(";");
}

// The header of a 'for' passes false, because its parts end at a ';' or ')' that ForStatement
// checks itself.
void Compiler::ExpressionStatement(bool need_semicolon) {
    Node* n = Expression();
    Gen(n, true);
    if (need_semicolon) Expect(";");
}

// The jump taken on a false condition is emitted with its target open. With an 'else' it is aimed
// just past jend, at the start of the else part, and jend skips that part after the true branch.
// An 'else' belongs to the nearest 'if', because the nested Statement call consumes it before the
// outer one looks.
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
    // Marked before the condition is generated, so that it is worked out afresh on every round. If
    // the condition is statement 10, its exit jump 11 and the body 12 and 13, the GOTO at 14
    // returns to 10. A false condition and 'break' go to 15, 'continue' to 10.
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
    // This is where 'continue' lands; a jump to top would repeat the body without testing the
    // condition.
    int cont = Here();
    nodes_.clear();
    Node* cond = Expression();
    Expect(")");
    Expect(";");
    // The conditional jump closes the loop by itself: true goes back to top, false runs on to the
    // statement after it, where 'break' also lands.
    JumpIfTrue(cond, top);
    for (int j : loops_.back().breaks) PatchJump(j, Here());
    for (int j : loops_.back().continues) PatchJump(j, cont);
    loops_.pop_back();
}

// The code is laid out as first part, condition, body, step and a GOTO back to the condition. The
// source has the step before the body, so its tokens are skipped at first and parsed later by
// moving pos_ back.
void Compiler::ForStatement() {
    Next();
    Expect("(");
    // Holds a variable declared in the first part, which the condition, step and body can see and
    // which ends with the loop.
    scopes_.emplace_back();
    int outer = cur_words_;
    if (AtType()) {
        LocalDecl();
    } else {
        if (!IsPunct(";")) ExpressionStatement(false);
        Expect(";");
    }
    // Includes a variable declared in the first part, which must last through all rounds. Going
    // back to keep frees only what the condition or step used; outer, restored at the end, frees
    // the variable too.
    int keep = cur_words_;
    int top = Here();
    // Stays -1 when the condition is left out, as in 'for (;;)', so that no exit jump is patched.
    int jfalse = -1;
    nodes_.clear();
    if (!IsPunct(";")) jfalse = JumpIfFalse(Expression());
    Expect(";");
    cur_words_ = keep;
    // The step is parsed now but emitted after the body.
    size_t step_begin = pos_;
    int depth = 0;
    // Looks for the ')' that closes the header by counting pairs. In 'i = f(g(1)))' the depth goes
    // up to 2 and back to 0, and the third ')' ends the scan.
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
    // 'continue' comes here and not to top, so the step still runs before the next test. When the
    // step is empty, this is the closing GOTO.
    int cont = Here();
    if (step_end > step_begin) {
        size_t resume = pos_;
        // Parsing goes back to the step, and cur_line_ with it, so its statements count for the
        // line where it is written.
        pos_ = step_begin;
        cur_line_ = Peek().line;
        nodes_.clear();
        ExpressionStatement(false);
        // The step has to use up exactly the tokens the scan passed over: for 'i = 1 j = 2' the
        // expression ends before j, which is reported.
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
    PopScope();
    cur_words_ = outer;
}

// The function type's aux says what must be returned. Coerce lets 'return 0;' stand for the null
// value in a function that returns a string or an entity, but not in one that returns a vector.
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
    // Coerce is not used here, so a literal 0, being a float, is refused as the function. Only the
    // kind of type is tested, not the parameters or the return type.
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
        // A component can be assigned when its vector can. For a vector field of an entity, the
        // field must also be a declared one: a component reached through a variable that holds a
        // field is refused, though the whole vector may still be assigned.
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
    // Primary sets literal_zero on a number token of value 0, and parentheses keep it because they
    // return the inner node. Vectors are left out, so 0 is not accepted where a vector is
    // expected.
    if (n->literal_zero && want->kind != T_VECTOR && want->kind != T_VOID) {
        Node* z = NewNode(N_CONST, want, Token{});
        z->line = n->line;
        z->col = n->col;
        return z;
    }
    FailAt(n->line, n->col, "type mismatch: expected " + TypeName(want) + ", found " + TypeName(n->type));
}

// The right side is read by a recursive call, so 'a = b = c' groups as a = (b = c). The left side
// is parsed as an ordinary expression, and CheckAssignable rejects what cannot be stored to.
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
                // 'a += b' is built as a = a + b, with the node l used both as target and as left
                // operand, so a walk over the tree meets it twice. For a vector v, 'v *= 2'
                // passes, while 'v *= v' fails in the Coerce below because the product of two
                // vectors is a float.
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

// Each level reads its operands from the next higher one, and the last level hands over to Unary.
// The loop groups equal levels from the left, so 10 - 4 - 3 is (10 - 4) - 3 = 3. As '==' stands
// above '&', 'a & b == c' means a & (b == c).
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

// Finds the result type from the operand types and fails if the operator has no such combination.
// Ordinary operators and compound assignments both pass through here, so they follow the same type
// rules and folding.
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
        // Gives a literal 0 the other side's type, so an entity or string can be compared with 0.
        // A comparison of a vector with 0 fails inside Coerce.
        if (l->literal_zero && r->type != F) l = Coerce(l, r->type);
        if (r->literal_zero && l->type != F) r = Coerce(r, l->type);
        if (l->type == r->type && l->type->kind != T_VOID) result = F;
    } else if (op == "&&" || op == "||") {
        // The two sides need not have the same type: a string and an entity may be joined, but a
        // vector or a void value may not.
        if (l->type->kind != T_VECTOR && l->type->kind != T_VOID && r->type->kind != T_VECTOR && r->type->kind != T_VOID)
            result = F;
    }
    if (!result) mismatch();

    // Fold arithmetic on two float constants.
    if (l->kind == N_CONST && r->kind == N_CONST && l->type == F && r->type == F) {
        // Works on N_CONST nodes only; a named constant is an N_NAME and is not folded. The result
        // is an N_CONST again, so folding continues upwards: 2 * 3 + 4 becomes 6 + 4 and then 10.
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

// Prefix operators nest through the recursive call and take in a whole postfix chain, so '-e.f'
// negates the field's value. They bind tighter than the binary operators: '!a == b' means (!a) ==
// b.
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
            // Negating a constant at once keeps it an N_CONST, which is what lets -1 or a negated
            // vector literal serve as an initialiser. A vector has its three words negated one by
            // one.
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

// Calls, '.' and the postfix '++' and '--' each wrap the tree built so far, so a chain such as
// f(a).b.x is read from left to right.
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
                // Arguments beyond the declared parameters have no type to match, so only void is
                // refused. They are collected even for a function that is not variadic, so that
                // the message below can give the full count.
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
            // Only a direct call by the builtin's own name can be checked; a call through a
            // variable does not show here which function it reaches.
            if (n->kind == N_NAME && n->sym->kind == S_FUNCTION && n->sym->func->builtin >= 0)
                CheckBuiltinCall(at, n->sym, got);
            n = call;
        } else if (IsPunct(".")) {
            const Token& at = Next();
            const Token& nt = Peek();
            std::string name = ExpectIdent("a field name after '.'");
            // On a vector, x, y and z are always the components, even where a field has one of
            // these names.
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
            // Lookup may find a local that is not a field; the global of that name is then tried.
            // If that is no field either, s keeps the local and the message says that the name is
            // not a field.
            if (!s || s->type->kind != T_FIELD) {
                auto g = globals_by_name_.find(name);
                if (g != globals_by_name_.end() && g->second->type->kind == T_FIELD) s = g->second;
            }
            if (!s) Fail(nt, "undefined field '" + name + "'");
            if (s->type->kind != T_FIELD) Fail(nt, "'" + name + "' is not a field");
            Use(nt, s);
            Node* fld = NewNode(N_NAME, s->type, nt);
            fld->sym = s;
            // The member takes the type the field holds, the field type's aux, so '.x' may follow
            // a vector field and another '.' an entity field.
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
            // Marks the postfix form; the prefix form in Unary leaves comp as NewNode set it.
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
            // Neighbouring string literals are joined before the text is stored: "ab" "cd" becomes
            // the single string "abcd" with one offset.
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
            // Frame names are resolved while parsing, so the 'frames' declaration has to come
            // before the use. The result is an ordinary float constant that can be folded.
            auto it = frames_.find(t.text);
            if (it == frames_.end()) Fail(t, "undefined frame '$" + t.text + "'");
            return ConstFloat(static_cast<float>(it->second), t);
        }
        case Tok::Ident: {
            Next();
            Symbol* s = Lookup(t.text);
            if (!s) Fail(t, "undefined name '" + t.text + "'");
            Use(t, s);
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
                // If all three parts are constants after folding, the node is replaced by one
                // vector constant: [1, 2 * 3, -4] becomes the words for 1, 6 and -4 and can be an
                // initialiser. One named constant among the parts is enough to keep it a run-time
                // build.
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
// Checks behind the warnings
// ===========================================================================

// Whether the statements of the function being compiled can run past their
// end (where the closing DONE goes). Branches on a pooled constant go one way.
bool Compiler::EndReachable() const {
    const int n = static_cast<int>(fcode_.size());
    // Has one place more than there are statements: index n stands for the end of the body, where
    // DONE will go.
    std::vector<bool> seen(static_cast<size_t>(n) + 1, false);
    std::vector<int> work{0};
    // Reports whether operand a is a pooled constant, and in *value whether it counts as true.
    // Negative operands are locals, whose values are not known here.
    auto constant = [&](int32_t a, bool* value) {
        auto it = pooled_.find(a);
        if (a < 0 || it == pooled_.end()) return false;
        *value = it->second;
        return true;
    };
    while (!work.empty()) {
        int i = work.back();
        work.pop_back();
        // Marking visited statements is what ends the search in a loop: a GOTO back to a statement
        // already seen adds nothing new.
        if (i < 0 || i > n || seen[static_cast<size_t>(i)]) continue;
        seen[static_cast<size_t>(i)] = true;
        if (i == n) return true;
        const Stmt& s = fcode_[static_cast<size_t>(i)];
        bool v = false;
        switch (s.op) {
            case OP_RETURN:
            case OP_DONE: break;
            case OP_GOTO: work.push_back(i + s.a); break;
            case OP_IF:
            case OP_IFNOT:
                if (constant(s.a, &v)) {
                    // IF jumps when the value is true and IFNOT when it is false, so one
                    // comparison covers both. An IFNOT on a true constant goes on to i + 1 only,
                    // and its target then counts as reachable only if another path leads there.
                    work.push_back(v == (s.op == OP_IF) ? i + s.b : i + 1);
                } else {
                    work.push_back(i + s.b);
                    work.push_back(i + 1);
                }
                break;
            default: work.push_back(i + 1); break;
        }
    }
    return false;
}

// A call to a builtin whose engine signature is known, with a number of
// arguments that signature does not take (the declaration may differ).
void Compiler::CheckBuiltinCall(const Token& at, const Symbol* s, size_t got) {
    const BuiltinRow* row = KnownBuiltin(s->func->builtin);
    if (!row) return;
    std::string sig = row->signature;
    size_t open = sig.find('('), close = sig.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return;
    std::string params = sig.substr(open + 1, close - open - 1);
    // Counts the parameters between the parentheses, with '...' setting variadic instead of adding
    // one. Parameters of 'string, ...' give fixed 1 and variadic true, so one or more arguments
    // pass and none draws the warning. An empty list leaves fixed at 0.
    size_t fixed = 0;
    bool variadic = false;
    if (!params.empty()) {
        size_t from = 0;
        for (;;) {
            size_t comma = params.find(',', from);
            std::string p = params.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (p.find("...") != std::string::npos) variadic = true;
            else ++fixed;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    if (got == fixed || (variadic && got > fixed)) return;
    Warn(kWarnBuiltinArgs, at.line, at.col,
         "builtin " + std::to_string(s->func->builtin) + " ('" + s->name + "') takes " + std::to_string(fixed) +
             (variadic ? " or more" : "") + (fixed == 1 && !variadic ? " argument" : " arguments") + ", " +
             std::to_string(got) + " given (the engine's signature: " + row->signature + ")");
}

}  // namespace vrenkc::internal
