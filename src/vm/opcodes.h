// The interpreter's instruction set, declared once from vm/opcodes.def: the
// opcode numbers, their trace names, operand kinds and count. The interpreter,
// the loader's operand checks, the trace printer and the compiler all use it.
#pragma once

#include <cstdint>

// What an operand of a statement names.
enum class VmOperand : uint8_t {
    NONE,  // unused
    G1,    // one global word
    G3,    // three global words (a vector)
    JUMP,  // a signed statement offset relative to the statement itself
};

enum VmOpcode : uint16_t {
#define VM_OP(num, name, text, a, b, c) OP_##name = num,
#include "vm/opcodes.def"
#undef VM_OP
    OP_BAD,  // one past the table: the loader's stand-in for an opcode outside it
};

struct VmOpcodeInfo {
    const char* name;  // as the trace prints it
    VmOperand a, b, c;
};

inline constexpr VmOpcodeInfo vm_opcodes[] = {
#define VM_OP(num, name, text, a, b, c) {text, VmOperand::a, VmOperand::b, VmOperand::c},
#include "vm/opcodes.def"
#undef VM_OP
};

// Opcodes in the table; the loader turns any other into VM_NUM_OPCODES, which
// the interpreter reports as a bad opcode when it runs.
inline constexpr int VM_NUM_OPCODES = sizeof(vm_opcodes) / sizeof(vm_opcodes[0]);

// The rows are in opcode order, so an opcode indexes vm_opcodes.
inline constexpr bool VM_OpcodesInOrder() {
    const int numbers[] = {
#define VM_OP(num, name, text, a, b, c) num,
#include "vm/opcodes.def"
#undef VM_OP
    };
    for (int i = 0; i < VM_NUM_OPCODES; ++i) {
        if (numbers[i] != i) return false;
    }
    return true;
}
static_assert(VM_OpcodesInOrder(), "vm/opcodes.def must list the opcodes in order from 0");
