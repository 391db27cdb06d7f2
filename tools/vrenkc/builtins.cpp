// The engine's builtin table as the compiler reads it: number, routine,
// signature and meaning of each builtin (src/vm/builtins.def).
#include "vrenkc.h"

namespace vrenkc {
namespace {

const BuiltinRow kRows[] = {
#define PR_BUILTIN(num, name, signature, meaning) {num, #name, signature, meaning},
#include "vm/builtins.def"
#undef PR_BUILTIN
};

}  // namespace

const BuiltinRow* KnownBuiltin(int number) {
    for (const BuiltinRow& r : kRows)
        if (r.number == number) return &r;
    return nullptr;
}

const BuiltinRow* BuiltinRows(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

}  // namespace vrenkc
