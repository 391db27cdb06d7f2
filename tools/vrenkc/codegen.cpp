// Code generation: expression trees into statements, with the temporaries,
// jumps and stores they need.
#include "compiler_internal.h"

namespace vrenkc::internal {

// ===========================================================================
// Code generation
// ===========================================================================

Addr Compiler::Gen(Node* n, bool discard, bool direct) {
    // Each case emits the statements for its node and returns the address where the value can be
    // read. discard says that nobody reads the result; direct says that the caller uses it at
    // once, before another call could overwrite the shared return slot.
    switch (n->kind) {
        case N_CONST:
            // A constant of function type is emitted as a zero word; its stored words are not
            // used.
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
            // With a constant field, the component can be folded into the field offset, so one
            // float is loaded instead of the whole vector. Offset 40 and component 2 load field
            // 42.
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
                // Each component's temporaries can be released once its value is stored, so the
                // three evaluations reuse the same words. The result was allocated before the mark
                // and survives the reset.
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
            // Element i tells whether argument i or a later one contains a call; the extra last
            // element stays false. For f(a, g(), b) it reads true, true, false, false.
            std::vector<bool> call_after(n_args + 1, false);
            for (size_t i = n_args; i-- > 0;) call_after[i] = call_after[i + 1] || HasCall(n->args[i]);
            std::vector<Addr> pending;  // values of arguments 0 .. pending.size() - 1
            auto store = [&](size_t i, Addr v) {
                Emit(StoreOp(n->args[i]->type), v, kOfsParm0 + 3 * static_cast<int>(i), 0);
            };
            for (size_t i = 0; i < n_args; ++i) {
                // In f(a, g(), b), a waits in pending because g() is still to come. After g() has
                // been evaluated, a is stored, then g's result, and b goes straight to its place.
                // Call results are copied to temporaries here, since direct is not set.
                Addr v = Gen(n->args[i]);
                if (call_after[i + 1]) {
                    pending.push_back(v);
                    continue;
                }
                for (size_t k = 0; k < pending.size(); ++k) store(k, pending[k]);
                pending.clear();
                store(i, v);
            }
            // The argument count is added to the opcode, so the call opcodes must be consecutive.
            Emit(static_cast<uint16_t>(OP_CALL0 + n_args), fn, 0, 0);
            // The return slot is overwritten by the next call, so its address is handed out only
            // when the value is unused or read immediately; otherwise it is copied below.
            if (discard || direct || n->type->kind == T_VOID) return kOfsReturn;
            Addr t = Temp(Words(n->type));
            Emit(StoreOp(n->type), kOfsReturn, t, 0);
            return t;
        }
        case N_UNARY: {
            Addr x = Gen(n->a, false, true);
            Addr t = Temp(Words(n->type));
            // Negation is emitted as zero minus the operand, for vectors and floats alike.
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
            // The operand's type selects the test, not the result's; types without a case use the
            // float form.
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
            // The place is worked out before the right side, so its entity expression is evaluated
            // first.
            LVal lv = GenL(n->a);
            Addr v;
            if (n->op == "=") {
                // A value in the return slot may stay there only if the assignment is a statement
                // by itself. Otherwise the assignment's result could be lost to a later call.
                v = Gen(n->b, false, discard);
                // A statement-level assignment of a value just computed into a
                // temporary: have its statement write the variable instead.
                if (discard && !lv.ptr && IsLocal(v) && !IsNamedSlot(-1 - v) && !fcode_.empty() && RetargetLast(v, lv.addr, lv.type))
                    return lv.addr;
            } else {
                // n->b is the combined "l op r" tree; evaluate it against the
                // already computed place so the entity is not evaluated twice.
                Node* comb = n->b;
                // For e.count += f(), e is evaluated once, the old value is loaded, f() is run and
                // its result copied, and GenBinary then combines the two.
                Addr cur = LoadL(lv);
                Addr r = Gen(comb->b);
                // Shallow copies replace both operands with names bound to the computed addresses,
                // so GenBinary picks the opcode from the types without emitting the operands
                // again. The copies live on the stack and must not outlast this block.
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
            // comp is 1 for the postfix form. The old value is kept only if someone reads it, so a
            // bare i++ costs a single add.
            bool post = n->comp == 1 && !discard;
            if (post) {
                old = Temp(1);
                // For a variable, cur is the variable's own address and is about to be
                // overwritten, so the old value needs a copy.
                Emit(OP_STORE_F, cur, old, 0);
            }
            // A variable is updated in place by the add itself; an entity field needs a temporary
            // and a separate store.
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
    // Both operands are emitted before the operator, for && and || as well, so the right side runs
    // even if the left one decides the result. Only the right one may stay in the return slot, as
    // the left must survive its evaluation.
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
        // Vector division is done as multiplication by the reciprocal: dividing by 4 emits 1 / 4
        // and then scales the vector by 0.25.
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

// Describes a place to store to without reading it. Variables get an address; entity fields get an
// entity and a field word, with ptr set.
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
        // The field must be a plain name with a known offset, because the component is added at
        // compile time.
        lv.fld = PoolWord(static_cast<uint32_t>(n->a->b->sym->field_ofs + n->comp));
    } else {  // N_COMP of a variable
        // Recursion finds the vector's base address; the type stays that of the single component,
        // so later stores move one word.
        lv.addr = Offset(GenL(n->a).addr, n->comp);
    }
    return lv;
}

// A variable costs no statement and yields its own address, so the result is not a snapshot: a
// later store to the variable shows through it.
Addr Compiler::LoadL(const LVal& lv) {
    if (!lv.ptr) return lv.addr;
    Addr t = Temp(Words(lv.type));
    Emit(LoadOp(lv.type), lv.ent, lv.fld, t);
    return t;
}

void Compiler::StoreL(const LVal& lv, Addr value) {
    if (!lv.ptr) {
        // Nothing is emitted when the value already sits in the variable.
        if (value != lv.addr) Emit(StoreOp(lv.type), value, lv.addr, 0);
        return;
    }
    Addr p = Temp(1);
    Emit(OP_ADDRESS, lv.ent, lv.fld, p);
    // Turns a store opcode into its through-pointer counterpart by distance, so both opcode groups
    // must list the types in the same order.
    Emit(static_cast<uint16_t>(StoreOp(lv.type) - OP_STORE_F + OP_STOREP_F), value, p, 0);
}

// Returns the index of a jump whose target is still 0; the caller has to patch it.
int Compiler::JumpIfFalse(Node* cond) {
    if (cond->type->kind == T_VOID) FailAt(cond->line, cond->col, "a void value cannot be a condition");
    Addr v = Gen(cond, false, true);
    // A vector such as 0 5 0 is true although its first word is zero, so vectors and strings go
    // through their own NOT first. That inverts the value, hence IF in place of IFNOT.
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
    // The target is already known here, so the jump is completed at once and nothing is returned.
    PatchJump(j, target);
}

}  // namespace vrenkc::internal
