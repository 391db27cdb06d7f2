// The interpreter: runs program functions statement by statement over the
// global words and the entity field words, with the call and locals stacks,
// the statement budget, the checked entity/field/pointer/string operands, the
// builtin calls, and the fault report (statement, call stack) that turns a
// program error into a host error.
#include "vm/vm_local.h"

#include "vm/opcodes.h"

#include "console/console.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstring>

// Optimised GCC/Clang builds dispatch through a label table; debug builds
// (where the sanitizers run the tests) use the switch, so that -Werror=switch
// checks that every opcode has a handler.
#if !defined(VRENK_VM_COMPUTED_GOTO)
#if defined(__GNUC__) && defined(NDEBUG)
#define VRENK_VM_COMPUTED_GOTO 1
#else
#define VRENK_VM_COMPUTED_GOTO 0
#endif
#endif

namespace {

using Op = VmOpcode;
static_assert(OP_BAD == VM_NUM_OPCODES, "the bad-opcode slot follows the table");

struct Frame {
    int statement;
    FunctionRecord* function;
};

// Interpreter state, one per process.
struct ExecState {
    Frame stack[PR_MAX_STACK_DEPTH + 1];  // return points; [depth] receives the current function in traces
    int depth;                            // frames in use
    int32_t locals[PR_LOCALS_STACK_SIZE]; // saved local areas of callers
    int locals_used;                      // words in use
    FunctionRecord* function;             // the function executing
    int statement;                        // index of the statement executing
    bool trace;                           // print each statement
    int argc;                             // arguments of the builtin being called
    int total_left;                       // statements left to this engine entry, nested runs included
};
ExecState ex;

union Word {
    float f;
    int32_t i;
};

// ----------------------------------------------------------------------------
// Trace text
// ----------------------------------------------------------------------------

const char* GlobalText(int ofs, bool with_value) {
    static char line[2][128];
    static int which;
    char* out = line[which ^= 1];
    Definition* d = (ofs >= 0 && ofs < pr_header.num_globals) ? ED_GlobalAtOffset(ofs) : nullptr;
    if (!d) {
        std::snprintf(out, 128, "%i(?]", ofs);
    } else {
        const char* name = PR_StringOrNull(d->name);
        if (with_value) {
            int words = (d->type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1;
            int32_t v[3] = {0, 0, 0};
            if (ofs + words <= pr_header.num_globals) std::memcpy(v, pr_globals + ofs, 4 * static_cast<size_t>(words));
            std::snprintf(out, 128, "%i(%s)%s", ofs, name ? name : "", PR_ValueText(d->type, v));
        } else {
            std::snprintf(out, 128, "%i(%s)", ofs, name ? name : "");
        }
    }
    // Padded to a column, with one space after; a full line keeps room for both.
    size_t n = std::strlen(out);
    if (n > 126) n = 126;
    while (n < 20) out[n++] = ' ';
    out[n++] = ' ';
    out[n] = 0;
    return out;
}

int StatementIndex(const VmStatement* s) { return static_cast<int>(s - pr_statements); }

// ----------------------------------------------------------------------------
// Calls
// ----------------------------------------------------------------------------

// Copies the `n` words of a local area (to and from never overlap). Areas
// are mostly a few words: two overlapping fixed-size moves cover every size up
// to eight without a loop or a library call.
inline void CopyLocals(int32_t* to, const int32_t* from, int n) {
    if (n <= 4) {
        if (n >= 2) {
            uint64_t head, tail;
            __builtin_memcpy(&head, from, 8);
            __builtin_memcpy(&tail, from + n - 2, 8);
            __builtin_memcpy(to, &head, 8);
            __builtin_memcpy(to + n - 2, &tail, 8);
        } else if (n == 1) {
            to[0] = from[0];
        }
    } else if (n <= 8) {
        int32_t head[4], tail[4];
        __builtin_memcpy(head, from, 16);
        __builtin_memcpy(tail, from + n - 4, 16);
        __builtin_memcpy(to, head, 16);
        __builtin_memcpy(to + n - 4, tail, 16);
    } else {
        std::memcpy(to, from, 4 * static_cast<size_t>(n));
    }
}

// Copies the arguments from the parameter words into the callee's first locals.
// The record is read before the first store (which might, for all the compiler
// knows, change it); the sizes go along in one word, a byte per parameter.
inline void CopyArguments(int32_t* g, const FunctionRecord* f) {
    int32_t* to = g + f->parm_start;
    const int32_t* src = g + OFS_PARM0;
    const int n = f->num_parms;
    uint64_t sizes;
    __builtin_memcpy(&sizes, f->parm_size, 8);
    for (int i = 0; i < n; ++i, src += 3, sizes >>= 8) {
        to[0] = src[0];
        if ((sizes & 0xff) == 1) {
            to += 1;
        } else {
            to[1] = src[1];
            to[2] = src[2];
            to += 3;
        }
    }
}

int StringCompare(int32_t a, int32_t b) {
    const char* sa = PR_StringOrNull(a);
    const char* sb = PR_StringOrNull(b);
    if (!sa) PR_ProgramError("bad string value %i", a);
    if (!sb) PR_ProgramError("bad string value %i", b);
    return std::strcmp(sa, sb);
}

}  // namespace

// ============================================================================
// Reports
// ============================================================================

void PR_PrintStatement(const VmStatement* s) {
    char line[512];
    line[0] = 0;  // an opcode outside the table with no operands adds nothing
    int n = 0;
    auto add = [&](const char* text) { n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s", text); };
    if (s->raw_op < VM_NUM_OPCODES) {
        add(vm_opcodes[s->raw_op].name);
        add(" ");
        for (size_t l = std::strlen(vm_opcodes[s->raw_op].name) + 1; l < 10; ++l) add(" ");
    }
    char num[32];
    int index = StatementIndex(s);
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        add(GlobalText(s->a, true));
        std::snprintf(num, sizeof num, "branch %i", s->b - index);
        add(num);
    } else if (s->op == OP_GOTO) {
        std::snprintf(num, sizeof num, "branch %i", s->a - index);
        add(num);
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        add(GlobalText(s->a, true));
        add(GlobalText(s->b, false));
    } else {
        if (s->a) add(GlobalText(s->a, true));
        if (s->b) add(GlobalText(s->b, true));
        if (s->c) add(GlobalText(s->c, false));
    }
    // Where the line table knows the statement's source line, the line ends with it.
    const char* place = PR_StatementPlace(index);
    if (place) add(" "), add(place);
    Con_Print("%s\n", line);
}

void PR_StackTrace() {
    if (ex.depth <= 0) {
        Con_Print("<NO STACK>\n");
        return;
    }
    ex.stack[ex.depth].function = ex.function;
    for (int i = ex.depth; i >= 0; --i) {
        FunctionRecord* f = ex.stack[i].function;
        // Each frame's statement lies in its function: the one executing at the
        // top, the call made from each caller below it.
        const char* place = PR_StatementPlace(i == ex.depth ? ex.statement : ex.stack[i].statement);
        if (!f) Con_Print("<NO FUNCTION>\n");
        else Con_Print("%12s : %s\n", place ? place : PR_StringOrNull(f->file), PR_StringOrNull(f->name));
    }
}

void PR_ProgramError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (pr_statements && ex.statement >= 0 && ex.statement <= pr_header.num_statements)
        PR_PrintStatement(&pr_statements[ex.statement]);
    PR_StackTrace();
    Con_Print("%s\n", message);
    ex.depth = 0;
    Host_Error("Program error");
}

void PR_LevelError(const char* message) {
    if (pr_statements && ex.statement >= 0 && ex.statement <= pr_header.num_statements)
        PR_PrintStatement(&pr_statements[ex.statement]);
    PR_StackTrace();
    ex.depth = 0;
    Host_LevelError("%s", message);
}

void PR_SetTrace(bool on) { ex.trace = on; }
int PR_ArgCount() { return ex.argc; }
FunctionRecord* PR_CurrentFunction() { return ex.function; }
void PR_SetCurrentFunction(FunctionRecord* f) { ex.function = f; }
int PR_Depth() { return ex.depth; }

// ============================================================================
// The loop
// ============================================================================

void PR_ExecuteProgram(int function_index) {
    if (function_index <= 0 || function_index >= pr_header.num_functions) {
        int self = pr_global_struct ? pr_global_struct->self : 0;
        if (self && pr_edicts && self > 0 && static_cast<uint32_t>(self) < pr_edict_bytes && self % pr_edict_size == 0)
            ED_PrintEntity(PROG_TO_EDICT(self));
        Host_Error("PR_ExecuteProgram: NULL function");
    }
    FunctionRecord* f = &pr_functions[function_index];
    ex.trace = false;
    const int exit_depth = ex.depth;
    const bool outermost = exit_depth == 0;
    try {
        if (f->first_statement < 0) {
            // A builtin named by the engine (a callback number the program
            // handed over): it takes a frame, so that builtins re-entering
            // each other meet the depth limit instead of recursing for ever.
            int n = -f->first_statement;
            if (n >= PR_NUM_BUILTINS) Host_Error("PR_ExecuteProgram: bad builtin call number %i", n);
            ex.stack[ex.depth].statement = ex.statement;
            ex.stack[ex.depth].function = ex.function;
            if (++ex.depth >= PR_MAX_STACK_DEPTH) PR_ProgramError("stack overflow");
            ex.function = f;
            (PR_BuiltinTable[n] ? PR_BuiltinTable[n] : PF_Unimplemented)();
            --ex.depth;
            ex.function = ex.stack[ex.depth].function;
            ex.statement = ex.stack[ex.depth].statement;
            return;
        }

        Word* const g = reinterpret_cast<Word*>(pr_globals);
        int32_t* const words = pr_edict_words;
        const uint32_t ent_limit = pr_edict_bytes;
        const uint32_t field_limit = static_cast<uint32_t>(pr_field_words);
        const uint32_t ptr_limit = pr_edict_bytes + static_cast<uint32_t>(pr_edict_size);
        const int num_functions = pr_header.num_functions;
        FunctionRecord* const functions = pr_functions;
        const VmStatement* const code = pr_statements;  // a local, so stores through the words do not reload it
        // Each run has its own budget; runs nested through builtins also draw
        // on one total per engine entry, so that callbacks inside loops
        // cannot multiply the work without bound.
        if (outermost) ex.total_left = PR_TOTAL_LIMIT;
        int budget = ex.total_left < PR_RUNAWAY_LIMIT ? (ex.total_left > 1 ? ex.total_left : 1) : PR_RUNAWAY_LIMIT;
        bool trace = false;  // ex.trace, which only builtins change
        int profile_mark = budget;
        int total_mark = budget;
        auto account = [&]() {
            ex.total_left -= total_mark - budget;
            total_mark = budget;
        };

        // The call state lives in locals while the loop runs: the statement
        // executing, the function executing, the frames and the saved-locals
        // words in use. It is published to `ex` (for reports, the call stack
        // and builtins) only where something can fail or call out. Failures
        // leave through the labels after the loop rather than through helper
        // functions, so that no state variable has its address taken (which
        // would keep it in memory, the budget among them).
        const VmStatement* st = nullptr;
        FunctionRecord* fn = ex.function;
        Frame* top = &ex.stack[ex.depth];  // the next frame to push
        int used = ex.locals_used;
        int32_t* const saved = ex.locals;
        Frame* const frames = ex.stack;
        Frame* const exit_top = &ex.stack[exit_depth];
        int32_t bad = 0;  // the operand a failure names
#define SYNC_CALLS() (ex.function = fn, ex.depth = static_cast<int>(top - frames), ex.locals_used = used)
#define SYNC() (ex.statement = static_cast<int>(st - code), SYNC_CALLS())
        auto flush_profile = [&]() {
            fn->profile += profile_mark - budget;
            profile_mark = budget;
        };

        // Entity and field operands of loads and ADDRESS: the reference must
        // lie in the entity array on a word boundary and the field inside a
        // record; pointers must designate words inside the field array.
#define CHECK_ENT_FIELD(ent, fld, width)                                           \
    do {                                                                           \
        if (static_cast<uint32_t>(ent) >= ent_limit || ((ent) & 3) || !words) {    \
            bad = (ent);                                                           \
            goto bad_entity;                                                       \
        }                                                                          \
        if (static_cast<uint32_t>(fld) > field_limit - (width)) {                  \
            bad = (fld);                                                           \
            goto bad_field;                                                        \
        }                                                                          \
    } while (0)
#define CHECK_PTR(ptr, width)                                                                  \
    do {                                                                                       \
        if (static_cast<uint32_t>(ptr) > ptr_limit - 4 * (width) || ((ptr) & 3) || !words) { \
            bad = (ptr);                                                                       \
            goto bad_pointer;                                                                  \
        }                                                                                      \
    } while (0)

        // Enters `callee` from statement `from` of fn: pushes the return
        // point, saves the callee's local area, copies the arguments in.
#define ENTER(callee, from)                                             \
    do {                                                                \
        int c = (callee)->locals;                                       \
        int32_t* area = reinterpret_cast<int32_t*>(g) + (callee)->parm_start; \
        const VmStatement* first = code + (callee)->first_statement;   \
        top->statement = (from);                                        \
        top->function = fn;                                             \
        if (++top >= frames + PR_MAX_STACK_DEPTH) goto stack_overflow;  \
        if (c > PR_LOCALS_STACK_SIZE - used) goto locals_overflow;      \
        CopyLocals(saved + used, area, c);                              \
        used += c;                                                      \
        CopyArguments(reinterpret_cast<int32_t*>(g), callee);           \
        fn = (callee);                                                  \
        st = first;                                                     \
    } while (0)

        // Dispatch: a computed-goto table in optimised builds (each handler
        // ends in its own indirect jump, which predicts far better), the
        // plain switch otherwise; the handlers are the same text.
#if VRENK_VM_COMPUTED_GOTO
        static const void* const kLabels[] = {
#define VM_OP(num, name, text, ka, kb, kc) &&L_##name,
#include "vm/opcodes.def"
#undef VM_OP
            &&L_BAD,
        };
        // While tracing, every opcode goes through the printer first; the plain
        // table spares each statement the test.
        static const void* const kTraceLabels[] = {
#define VM_OP(num, name, text, ka, kb, kc) &&L_TRACE,
#include "vm/opcodes.def"
#undef VM_OP
            &&L_TRACE,
        };
        static_assert(sizeof kTraceLabels == sizeof kLabels);
        const void* const* labels = trace ? kTraceLabels : kLabels;
#define VM_CASE(name) L_##name:
#define VM_DISPATCH()                                         \
    do {                                                      \
        if (__builtin_expect(--budget == 0, 0)) goto runaway; \
        goto* labels[st->op];                                 \
    } while (0)
#define VM_NEXT()      \
    do {               \
        ++st;          \
        VM_DISPATCH(); \
    } while (0)
#define VM_JUMP() VM_DISPATCH()
#else
#define VM_CASE(name) case OP_##name:
#define VM_NEXT() break
#define VM_JUMP() continue
#endif
// Operand words, formed only where an opcode uses them. A handler that
// stores more than one word names them first: the words may be any memory to
// the compiler, which would otherwise read the operands again after each store.
#define OPA (&g[st->a])
#define OPB (&g[st->b])
#define OPC (&g[st->c])
#define OPERANDS() Word *const a = OPA, *const b = OPB, *const c = OPC
        ENTER(f, ex.statement);
#if VRENK_VM_COMPUTED_GOTO
        VM_DISPATCH();
        {
            L_TRACE:
                PR_PrintStatement(st);
                goto* kLabels[st->op];
#else
        for (;;) {
            if (__builtin_expect(--budget == 0, 0)) goto runaway;
            if (trace) PR_PrintStatement(st);
            switch (static_cast<Op>(st->op)) {
#endif
                VM_CASE(DONE)
                VM_CASE(RETURN) {
                    const Word* value = OPA;
                    g[OFS_RETURN] = value[0];
                    g[OFS_RETURN + 1] = value[1];
                    g[OFS_RETURN + 2] = value[2];
                    flush_profile();
                    // Restores the caller's locals and continues after its call.
                    if (top <= frames) Sys_FatalError("prog stack underflow");
                    int c = fn->locals;
                    used -= c;
                    if (used < 0) SYNC(), PR_ProgramError("PR_ExecuteProgram: locals stack underflow\n");
                    CopyLocals(reinterpret_cast<int32_t*>(g) + fn->parm_start, saved + used, c);
                    --top;
                    fn = top->function;
                    int from = top->statement;
                    if (top == exit_top) {
                        ex.statement = from;
                        SYNC_CALLS();
                        account();
                        return;
                    }
                    st = code + from;
                    VM_NEXT();
                }
                VM_CASE(MUL_F) OPC->f = OPA->f * OPB->f; VM_NEXT();
                VM_CASE(MUL_V) OPC->f = OPA[0].f * OPB[0].f + OPA[1].f * OPB[1].f + OPA[2].f * OPB[2].f; VM_NEXT();
                VM_CASE(MUL_FV) {
                    OPERANDS();
                    float k = a->f;
                    c[0].f = k * b[0].f;
                    c[1].f = k * b[1].f;
                    c[2].f = k * b[2].f;
                    VM_NEXT();
                }
                VM_CASE(MUL_VF) {
                    OPERANDS();
                    float k = b->f;
                    c[0].f = k * a[0].f;
                    c[1].f = k * a[1].f;
                    c[2].f = k * a[2].f;
                    VM_NEXT();
                }
                VM_CASE(DIV_F) OPC->f = OPA->f / OPB->f; VM_NEXT();
                VM_CASE(ADD_F) OPC->f = OPA->f + OPB->f; VM_NEXT();
                VM_CASE(ADD_V) {
                    OPERANDS();
                    c[0].f = a[0].f + b[0].f;
                    c[1].f = a[1].f + b[1].f;
                    c[2].f = a[2].f + b[2].f;
                    VM_NEXT();
                }
                VM_CASE(SUB_F) OPC->f = OPA->f - OPB->f; VM_NEXT();
                VM_CASE(SUB_V) {
                    OPERANDS();
                    c[0].f = a[0].f - b[0].f;
                    c[1].f = a[1].f - b[1].f;
                    c[2].f = a[2].f - b[2].f;
                    VM_NEXT();
                }
                VM_CASE(EQ_F) OPC->f = OPA->f == OPB->f; VM_NEXT();
                VM_CASE(EQ_V) OPC->f = OPA[0].f == OPB[0].f && OPA[1].f == OPB[1].f && OPA[2].f == OPB[2].f; VM_NEXT();
                VM_CASE(EQ_S)
                    SYNC();
                    OPC->f = OPA->i == OPB->i || StringCompare(OPA->i, OPB->i) == 0;
                    VM_NEXT();
                VM_CASE(EQ_E)
                VM_CASE(EQ_FNC) OPC->f = OPA->i == OPB->i; VM_NEXT();
                VM_CASE(NE_F) OPC->f = OPA->f != OPB->f; VM_NEXT();
                VM_CASE(NE_V) OPC->f = OPA[0].f != OPB[0].f || OPA[1].f != OPB[1].f || OPA[2].f != OPB[2].f; VM_NEXT();
                VM_CASE(NE_S) {
                    SYNC();
                    int r = OPA->i == OPB->i ? 0 : StringCompare(OPA->i, OPB->i);
                    OPC->f = r < 0 ? -1.0f : r > 0 ? 1.0f : 0.0f;
                    VM_NEXT();
                }
                VM_CASE(NE_E)
                VM_CASE(NE_FNC) OPC->f = OPA->i != OPB->i; VM_NEXT();
                VM_CASE(LE) OPC->f = OPA->f <= OPB->f; VM_NEXT();
                VM_CASE(GE) OPC->f = OPA->f >= OPB->f; VM_NEXT();
                VM_CASE(LT) OPC->f = OPA->f < OPB->f; VM_NEXT();
                VM_CASE(GT) OPC->f = OPA->f > OPB->f; VM_NEXT();
                VM_CASE(LOAD_F)
                VM_CASE(LOAD_S)
                VM_CASE(LOAD_ENT)
                VM_CASE(LOAD_FLD)
                VM_CASE(LOAD_FNC) {
                    CHECK_ENT_FIELD(OPA->i, OPB->i, 1);
                    OPC->i = words[(OPA->i >> 2) + OPB->i];
                    VM_NEXT();
                }
                VM_CASE(LOAD_V) {
                    CHECK_ENT_FIELD(OPA->i, OPB->i, 3);
                    const int32_t* w = &words[(OPA->i >> 2) + OPB->i];
                    Word* c = OPC;
                    c[0].i = w[0];
                    c[1].i = w[1];
                    c[2].i = w[2];
                    VM_NEXT();
                }
                VM_CASE(ADDRESS) {
                    CHECK_ENT_FIELD(OPA->i, OPB->i, 1);
                    if (OPA->i == 0 && !pr_level_loading) SYNC(), PR_ProgramError("assignment to world entity");
                    OPC->i = OPA->i + 4 * OPB->i;
                    VM_NEXT();
                }
                VM_CASE(STORE_F)
                VM_CASE(STORE_S)
                VM_CASE(STORE_ENT)
                VM_CASE(STORE_FLD)
                VM_CASE(STORE_FNC) OPB->i = OPA->i; VM_NEXT();
                VM_CASE(STORE_V) {
                    const Word* a = OPA;
                    Word* b = OPB;
                    b[0] = a[0];
                    b[1] = a[1];
                    b[2] = a[2];
                    VM_NEXT();
                }
                VM_CASE(STOREP_F)
                VM_CASE(STOREP_S)
                VM_CASE(STOREP_ENT)
                VM_CASE(STOREP_FLD)
                VM_CASE(STOREP_FNC) {
                    CHECK_PTR(OPB->i, 1);
                    words[OPB->i >> 2] = OPA->i;
                    VM_NEXT();
                }
                VM_CASE(STOREP_V) {
                    CHECK_PTR(OPB->i, 3);
                    int32_t* w = &words[OPB->i >> 2];
                    const Word* a = OPA;
                    w[0] = a[0].i;
                    w[1] = a[1].i;
                    w[2] = a[2].i;
                    VM_NEXT();
                }
                VM_CASE(NOT_F) OPC->f = OPA->f == 0.0f; VM_NEXT();
                VM_CASE(NOT_V) OPC->f = OPA[0].f == 0.0f && OPA[1].f == 0.0f && OPA[2].f == 0.0f; VM_NEXT();
                VM_CASE(NOT_S) {
                    if (OPA->i == 0) {
                        OPC->f = 1;
                        VM_NEXT();
                    }
                    const char* text = PR_StringOrNull(OPA->i);
                    if (!text) SYNC(), PR_ProgramError("bad string value %i", OPA->i);
                    OPC->f = text[0] == 0;
                    VM_NEXT();
                }
                VM_CASE(NOT_ENT)
                VM_CASE(NOT_FNC) OPC->f = OPA->i == 0; VM_NEXT();
                VM_CASE(IF)
                    if (OPA->i) {
                        st = code + st->b;
                        VM_JUMP();
                    }
                    VM_NEXT();
                VM_CASE(IFNOT)
                    if (!OPA->i) {
                        st = code + st->b;
                        VM_JUMP();
                    }
                    VM_NEXT();
                VM_CASE(CALL0)
                VM_CASE(CALL1)
                VM_CASE(CALL2)
                VM_CASE(CALL3)
                VM_CASE(CALL4)
                VM_CASE(CALL5)
                VM_CASE(CALL6)
                VM_CASE(CALL7)
                VM_CASE(CALL8) {
                    int32_t number = OPA->i;
                    ex.argc = st->op - OP_CALL0;
                    if (static_cast<uint32_t>(number) - 1 >= static_cast<uint32_t>(num_functions) - 1) {
                        SYNC();
                        if (number == 0) PR_ProgramError("NULL function");
                        PR_ProgramError("bad function number %i", number);
                    }
                    FunctionRecord* callee = &functions[number];
                    if (callee->first_statement < 0) {
                        SYNC();
                        int n = -callee->first_statement;
                        if (n >= PR_NUM_BUILTINS) PR_ProgramError("Bad builtin call number");
                        flush_profile();
                        account();
                        (PR_BuiltinTable[n] ? PR_BuiltinTable[n] : PF_Unimplemented)();
                        // A builtin may run the program again and may set the
                        // current function; the frames and locals are as they were.
                        fn = ex.function;
                        top = &ex.stack[ex.depth];
                        used = ex.locals_used;
                        trace = ex.trace;
#if VRENK_VM_COMPUTED_GOTO
                        labels = trace ? kTraceLabels : kLabels;
#endif
                        if (ex.total_left < budget) budget = total_mark = profile_mark = ex.total_left > 1 ? ex.total_left : 1;
                        VM_NEXT();
                    }
                    flush_profile();
                    ENTER(callee, static_cast<int>(st - code));
                    VM_JUMP();
                }
                VM_CASE(STATE) {
                    SYNC();
                    Edict* self = PR_EntityFromRef(pr_global_struct->self);
                    self->v->next_think = pr_global_struct->time + 0.1f;
                    if (OPA->f != self->v->frame) self->v->frame = OPA->f;
                    self->v->think = OPB->i;
                    VM_NEXT();
                }
                VM_CASE(GOTO) st = code + st->a; VM_JUMP();
                VM_CASE(AND) OPC->f = OPA->f != 0.0f && OPB->f != 0.0f; VM_NEXT();
                VM_CASE(OR) OPC->f = OPA->f != 0.0f || OPB->f != 0.0f; VM_NEXT();
                VM_CASE(BITAND) OPC->f = static_cast<float>(PR_FloatToInt(OPA->f) & PR_FloatToInt(OPB->f)); VM_NEXT();
                VM_CASE(BITOR) OPC->f = static_cast<float>(PR_FloatToInt(OPA->f) | PR_FloatToInt(OPB->f)); VM_NEXT();
                VM_CASE(BAD) SYNC(), PR_ProgramError("Bad opcode %i", st->raw_op);
#if !VRENK_VM_COMPUTED_GOTO
            }
            ++st;
#endif
        }

        // Failures of the checks above, reported from the statement that failed.
    runaway:
        SYNC();
        flush_profile();
        PR_ProgramError("runaway loop error");
    bad_entity:
        SYNC();
        PR_ProgramError("bad entity reference %i", bad);
    bad_field:
        SYNC();
        PR_ProgramError("bad field offset %i", bad);
    bad_pointer:
        SYNC();
        PR_ProgramError("bad pointer %i", bad);
        // A failed call is reported from the statement it was made from.
    stack_overflow:
        ex.statement = top[-1].statement;
        SYNC_CALLS();
        PR_ProgramError("stack overflow");
    locals_overflow:
        ex.statement = top[-1].statement;
        SYNC_CALLS();
        PR_ProgramError("PR_ExecuteProgram: locals stack overflow\n");
#undef OPA
#undef OPB
#undef OPC
#undef OPERANDS
#undef SYNC
#undef SYNC_CALLS
#undef CHECK_ENT_FIELD
#undef CHECK_PTR
#undef ENTER
#undef VM_CASE
#undef VM_NEXT
#undef VM_JUMP
#undef VM_DISPATCH
    } catch (const HostAbort&) {
        // A host error inside the program (or a builtin) abandons every active
        // program function: the next entry starts with empty stacks and no
        // current function, so that its call stack does not name the function
        // that failed here.
        if (outermost) {
            ex.depth = 0;
            ex.locals_used = 0;
            ex.function = nullptr;
            ex.statement = 0;
        }
        throw;
    }
}
