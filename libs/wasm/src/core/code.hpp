#pragma once
// The interpreter's internal code. Every function is translated once, at compile time, from the
// wasm stack machine into instructions over the slots of a frame (locals first, then the operand
// stack, each slot 64 bits). Operand positions and branch targets are resolved then, so the
// interpreter never decodes wasm bytes and never keeps an operand stack pointer.
//
// Field conventions: `a` is the destination slot (or the branch offset, relative to the branch
// instruction itself, for branches), `b` and `c` are source slots, `imm` a constant, memory
// offset or index.
//
// Unsigned i32 division and remainder by a constant of 2 or more multiply by the divisor's
// 64-bit reciprocal in `imm` (exact for every 32-bit dividend); the remainder keeps the divisor
// in `c`.
//
// Loads and stores also come fused with the i32.add that computed their address (the sum is
// wrapped to 32 bits before the offset is added, as the two instructions would): a load's `c`
// is the second addend (a slot, or the constant for the Imm form); a store keeps its address
// in `b` and its value in `c`, and takes the second addend in `a`.

#include <cstdint>
#include <vector>

namespace wasm {

#define WASM_CONTROL_OPS(X) \
    X(Unreachable)          \
    X(Br)                   \
    X(BrIf)                 \
    X(BrUnless)             \
    X(BrTable)              \
    X(Return)               \
    X(Call)                 \
    X(CallImport)           \
    X(CallIndirect)         \
    X(Copy)                 \
    X(Const)                \
    X(Select)               \
    X(GlobalGet)            \
    X(GlobalSet)            \
    X(RefIsNull)            \
    X(RefFunc)              \
    X(TableGet)             \
    X(TableSet)             \
    X(TableSize)            \
    X(TableGrow)            \
    X(TableFill)            \
    X(TableCopy)            \
    X(TableInit)            \
    X(ElemDrop)             \
    X(MemorySize)           \
    X(MemoryGrow)           \
    X(MemoryFill)           \
    X(MemoryCopy)           \
    X(MemoryInit)           \
    X(DataDrop)             \
    X(I32DivUByConstant)    \
    X(I32RemUByConstant)

// Compare-and-branch pairs that loops end with, fused into one instruction.
#define WASM_FUSED_BRANCH_OPS(X) \
    X(I32Eq)                     \
    X(I32Ne) X(I32LtS) X(I32LtU) X(I32GtS) X(I32GtU) X(I32LeS) X(I32LeU) X(I32GeS) X(I32GeU)

// An i32 operation with a constant whose result goes straight into the next i32 operation, as
// in x ^ (x << 13): one instruction, the intermediate value never stored. `b` is the first
// operation's operand, `imm` its constant, `c` the second operation's other operand; SubFrom
// subtracts the intermediate value from `c`, Sub subtracts `c` from it.
#define WASM_PAIR_FIRST_OPS(X, second) \
    X(second, Shl) X(second, ShrU) X(second, ShrS) X(second, And) X(second, Or) X(second, Xor) \
        X(second, Add) X(second, Sub) X(second, Mul)
#define WASM_PAIR_OPS(X)                                                                      \
    WASM_PAIR_FIRST_OPS(X, Add) WASM_PAIR_FIRST_OPS(X, Sub) WASM_PAIR_FIRST_OPS(X, SubFrom)     \
        WASM_PAIR_FIRST_OPS(X, Xor) WASM_PAIR_FIRST_OPS(X, Or) WASM_PAIR_FIRST_OPS(X, And)      \
            WASM_PAIR_FIRST_OPS(X, Mul)

enum class Op : uint32_t {
#define X(name) name,
    WASM_CONTROL_OPS(X)
#undef X
#define BIN(name, ...) name, name##Imm,
#define UN(name, ...) name,
#define FC_UN(name, ...) name,
#include "core/numeric_ops.def"
#define X(second, first) I32##second##Of##first##Imm,
        WASM_PAIR_OPS(X)
#undef X
#define LOAD(name, ...) name, name##Add, name##AddImm,
#define STORE(name, ...) name, name##Add, name##AddImm,
#include "core/memory_ops.def"
#define X(name) BrIf##name, BrIf##name##Imm,
        WASM_FUSED_BRANCH_OPS(X)
#undef X
    // A copy and the br_if after it (a loop's last local.set, then its test): `imm` holds the
    // copy's destination and, in the high half, its source.
    CopyBrIf,
// A fused compare-and-branch that skips just a `return`: when the branch is not taken the return
// runs at once (its operands are those of the next instruction, which stays for other paths).
#define X(name) BrIf##name##OverReturn, BrIf##name##ImmOverReturn,
    WASM_FUSED_BRANCH_OPS(X)
#undef X
    Count
};

struct Instr {
    Op op;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint64_t imm = 0;
    // The interpreter's code for `op`, filled in when the function is complete, so that
    // dispatch is one indirect jump through the instruction itself.
    const void* handler = nullptr;
};

// The interpreter's code of every op, indexed by Op.
const void* const* interpreter_handlers();

struct CompiledFunction {
    std::vector<Instr> code;
    uint32_t type_index = 0;
    uint32_t num_params = 0;
    uint32_t num_results = 0;
    uint32_t num_locals = 0;  // parameters included
    uint32_t frame_size = 0;  // locals plus the deepest operand stack
    // Slots a call clears after the parameters: the declared locals rounded up to a multiple
    // of four (the frame has room for them), so that the call clears them four at a time.
    uint32_t clear_count = 0;
};

}  // namespace wasm
