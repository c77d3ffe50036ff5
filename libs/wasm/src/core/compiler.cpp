// Validation of function bodies and their translation into the internal code, in one pass.
//
// The validator's operand stack decides every operand's slot: the value at depth i of the stack
// lives in slot num_locals + i. A `local.get` becomes a copy into its slot, but when an
// instruction consumes it and the local is unchanged since, the copy is dropped and the consumer
// reads the local directly (constants likewise become immediates); a `local.set` right after the
// instruction that produced the value retargets that instruction, and an i32.add that computed
// an address is fused into its load or store. None of this looks back past a branch target
// (`barrier_`), where other paths join, or past a branch, whose position is recorded.

#include <algorithm>
#include <set>

#include "core/module.hpp"
#include "core/reader.hpp"

namespace wasm {
namespace {

// Stands for a type not known yet: popping in code that cannot run yields it, and as an
// expectation it accepts any type. Since it is the zero value, table entries that no macro fills
// carry it too.
constexpr ValType kUnknown = static_cast<ValType>(0);

// What `numeric` needs to know about one opcode. Both operands of a binary instruction share the
// type `in`. The default arity of 0 makes `step` pass an opcode on to its own switch, so an entry
// no macro fills is never taken for a numeric instruction.
struct OpInfo {
    Op op = Op::Count;
    ValType in = kUnknown;
    ValType out = kUnknown;
    uint8_t arity = 0;  // 0: not a numeric instruction
};

// Lookup tables filled by including the same list of operations that builds the Op enumeration, so
// the two cannot drift apart. `plain` is indexed by the opcode byte, `prefixed` by the number that
// follows the 0xfc byte, for which `step` admits 0 to 7.
struct NumericTables {
    OpInfo plain[256];
    OpInfo prefixed[8];
    NumericTables() {
#define BIN(name, opcode, in, out, ...) plain[opcode] = {Op::name, ValType::in, ValType::out, 2};
#define UN(name, opcode, in, out, ...) plain[opcode] = {Op::name, ValType::in, ValType::out, 1};
#define FC_UN(name, sub, in, out, ...) prefixed[sub] = {Op::name, ValType::in, ValType::out, 1};
#include "core/numeric_ops.def"
    }
};
const NumericTables& numeric_tables() {
    // Built on the first call and shared by every compilation afterwards; C++ guarantees that the
    // initialisation of a local static runs once even when several threads arrive together.
    static const NumericTables tables;
    return tables;
}

struct MemOpInfo {
    Op op = Op::Count;
    ValType type = kUnknown;
    uint8_t align = 0;
    bool store = false;
};
// Indexed directly by opcode byte. `step` reads it only for 0x28 to 0x3e, which the 0x40 entries
// cover.
struct MemoryTables {
    MemOpInfo ops[0x40];
    MemoryTables() {
#define LOAD(name, opcode, type, mem, res, align) \
    ops[opcode] = {Op::name, ValType::type, align, false};
#define STORE(name, opcode, type, src, mem, align) \
    ops[opcode] = {Op::name, ValType::type, align, true};
#include "core/memory_ops.def"
    }
};
const MemoryTables& memory_tables() {
    static const MemoryTables tables;
    return tables;
}

// Instructions whose only effect is writing slot `a`: a following local.set may retarget them.
bool writes_only_a(Op op) {
    switch (op) {
        case Op::Copy:
        case Op::Const:
        case Op::Select:
        case Op::GlobalGet:
        case Op::RefIsNull:
        case Op::RefFunc:
        case Op::MemorySize:
        case Op::TableSize:
        case Op::I32DivUByConstant:
        case Op::I32RemUByConstant:
            return true;
        default:
            break;
    }
    // This range test depends on the order of declaration: the numeric instructions, the fused i32
    // pairs and the loads lie between DataDrop and I32Store. A load listed after I32Store would
    // lose retargeting, while an operation with another effect placed inside the range would be
    // moved or redirected wrongly.
    auto v = static_cast<uint32_t>(op);
    // numeric instructions and loads follow the control instructions in the enumeration
    return v >= static_cast<uint32_t>(Op::DataDrop) + 1 && v < static_cast<uint32_t>(Op::I32Store);
}

// Branches and calls: code is never moved across them.
bool is_control(Op op) {
    // Both comparisons rest on the enumeration's order: Unreachable to CallIndirect open it, and
    // from BrIfI32Eq to its end there are only branches. `producer` stops at these, since an
    // instruction taken from before a branch and placed after it would not run on the path that
    // jumps away.
    return op <= Op::CallIndirect || op >= Op::BrIfI32Eq;
}

// i32/i64 operations that give their first operand back when the constant is zero.
bool is_identity_with_zero(Op op) {
    // Multiplication and `and` are absent because zero gives zero there, not the operand.
    // Floating-point addition must stay out as well: -0.0 + 0.0 is +0.0, so a zero constant is not
    // neutral for it.
    switch (op) {
        case Op::I32AddImm:
        case Op::I32SubImm:
        case Op::I32OrImm:
        case Op::I32XorImm:
        case Op::I32ShlImm:
        case Op::I32ShrSImm:
        case Op::I32ShrUImm:
        case Op::I64AddImm:
        case Op::I64SubImm:
        case Op::I64OrImm:
        case Op::I64XorImm:
        case Op::I64ShlImm:
        case Op::I64ShrSImm:
        case Op::I64ShrUImm:
            return true;
        default:
            return false;
    }
}

// The fused form of an i32 operation with a constant (`first`) whose result feeds `second`,
// or Count. `temp_first`: the intermediate value is the second operation's first operand.
Op pair_op(Op second, Op first, bool temp_first) {
    struct Entry {
        Op second, first, fused;
        int order;  // 0: either operand (commutative), 1: first operand only, 2: second only
    };
    static const Entry entries[] = {
#define ORDER_Add 0
#define ORDER_Xor 0
#define ORDER_Or 0
#define ORDER_And 0
#define ORDER_Mul 0
#define ORDER_Sub 1
#define ORDER_SubFrom 2
#define BASE_Add I32Add
#define BASE_Xor I32Xor
#define BASE_Or I32Or
#define BASE_And I32And
#define BASE_Mul I32Mul
#define BASE_Sub I32Sub
#define BASE_SubFrom I32Sub
#define BASE(second) BASE_##second
#define ENTRY(base, second, first) {Op::base, Op::I32##first##Imm, Op::I32##second##Of##first##Imm, ORDER_##second},
#define X(second, first) ENTRY(BASE(second), second, first)
        WASM_PAIR_OPS(X)
#undef X
#undef ENTRY
#undef BASE
    };
    // An order of 1 needs the intermediate value first and 2 needs it second, which is what
    // separates the two subtractions: (x << 3) - y matches Sub, while y - (x << 3) matches
    // SubFrom. For the commutative operations the position does not matter, because the caller
    // passes the remaining operand in `c` either way.
    for (const Entry& e : entries)
        if (e.second == second && e.first == first &&
            (e.order == 0 || (e.order == 1) == temp_first))
            return e.fused;
    return Op::Count;
}

bool is_fusable_compare(Op op, Op& fused, bool& imm) {
    // `fused` and `imm` are written only when the result is true. `imm` tells the caller whether
    // the comparison's right side is in the instruction's `imm` or in its slot `c`; the fused
    // branch takes either one in `c`.
    switch (op) {
#define X(name)                      \
    case Op::name:                   \
        fused = Op::BrIf##name;      \
        imm = false;                 \
        return true;                 \
    case Op::name##Imm:              \
        fused = Op::BrIf##name##Imm; \
        imm = true;                  \
        return true;
        WASM_FUSED_BRANCH_OPS(X)
#undef X
        default:
            return false;
    }
}

// One open block. `step` pushes it at the block's start and pops it at its `end`; the function
// body itself is the outermost entry, with opcode 0. A branch to depth d means the entry d places
// below the innermost one.
struct Ctrl {
    uint8_t opcode = 0;  // 0x02 block, 0x03 loop, 0x04 if, 0x05 else, 0 function
    std::vector<ValType> params;
    std::vector<ValType> results;
    // Depth of the operand stack beneath the block's parameters. Values below it belong to outer
    // blocks and cannot be popped here, and the block's results end up from this depth upward.
    size_t height = 0;
    bool unreachable = false;  // the rest of the block cannot run: its stack is polymorphic
    bool dead = false;         // the whole block sits in code that cannot run: nothing is emitted
    // Set for loops alone, whose label is their start. Branches to other blocks go forward and
    // wait in `fixups`.
    uint32_t start_pc = 0;
    std::vector<uint32_t> fixups;  // forward branches to patch at the end
    // Stays -1 when the `if` was in code that cannot run, and returns to -1 once an `else` has
    // patched the branch, so `end` knows whether it still has to.
    int64_t else_fixup = -1;       // the conditional branch of an `if`
    // A branch to a loop starts it again and so carries its parameters; a branch to another block
    // leaves it and carries its results.
    const std::vector<ValType>& label_types() const { return opcode == 0x03 ? params : results; }
};

// Compiles a single function body and is used for one call of `run`. It keeps references to the
// module, the declared set and the output, which must outlive it. `step` handles one wasm
// instruction at a time: it checks types against `stack_`, then emits code for slots computed from
// the stack's depth.
class FunctionCompiler {
  public:
    // `func_index` counts imported functions first, so it must not be below `imported_funcs`: the
    // subtraction that finds the body would wrap.
    FunctionCompiler(const Module& m, std::span<const uint8_t> bytes, uint32_t func_index,
                     const std::set<uint32_t>& declared, CompiledFunction& out)
        : m_(m),
          r_(bytes, m.bodies[func_index - m.imported_funcs].begin,
             m.bodies[func_index - m.imported_funcs].end),
          declared_(declared),
          out_(out),
          type_(m.func_type(func_index)) {
        const auto& body = m.bodies[func_index - m.imported_funcs];
        // Parameters come before declared locals, as wasm numbers them, so that the index of a
        // local is also its frame slot.
        locals_ = type_.params;
        locals_.insert(locals_.end(), body.locals.begin(), body.locals.end());
        out_.type_index = m.functions[func_index];
        out_.num_params = static_cast<uint32_t>(type_.params.size());
        out_.num_results = static_cast<uint32_t>(type_.results.size());
        out_.num_locals = static_cast<uint32_t>(locals_.size());
        nlocals_ = out_.num_locals;
        written_.assign(nlocals_, false);
    }

    Result<void> run() {
        Ctrl fn;
        fn.opcode = 0;
        fn.results = type_.results;
        ctrls_.push_back(fn);
        // `step` returns false for an error and also for the function's final `end`. The checks
        // after the loop tell these apart: a validation error first, then a failed read, then
        // bytes left over after a complete function.
        while (!ctrls_.empty()) {
            if (r_.at_end()) return fail("unexpected end of section or function");
            if (!step()) break;
        }
        if (!error_.empty()) return vorn::make_error(error_);
        if (r_.failed()) return vorn::make_error(r_.error());
        if (!r_.at_end())
            return vorn::make_error("section size mismatch: operators after the function's end");
        out_.frame_size = nlocals_ + max_height_;
        out_.clear_count = (out_.num_locals - out_.num_params + 3) & ~3u;
        // The rounding can reach past the locals, so the frame must be large enough for it. With 2
        // parameters, 3 declared locals and no operands, the frame would need 5 slots, but
        // clear_count is (3 + 3) & ~3 = 4 and slots 2 to 5 are cleared: the frame becomes 6.
        out_.frame_size = std::max(out_.frame_size, out_.num_params + out_.clear_count);
        // a compare-and-branch over a lone return (`if (n < 2) return n;`) returns itself
        const uint32_t fused_first = static_cast<uint32_t>(Op::BrIfI32Eq);
        // The OverReturn forms are declared in the same order as the plain fused branches, so
        // equal distances from the two first members name the same comparison. BrIfI32LtUImm is 7
        // places after BrIfI32Eq, and its counterpart is 7 places after BrIfI32EqOverReturn.
        const uint32_t over_first = static_cast<uint32_t>(Op::BrIfI32EqOverReturn);
        for (size_t i = 0; i + 1 < out_.code.size(); i++) {
            Instr& x = out_.code[i];
            uint32_t op = static_cast<uint32_t>(x.op);
            // An offset of 2 skips exactly one instruction. This can be tested only now, when
            // forward branches have their final offsets. The return is left in place, so no
            // instruction moves and every offset remains right.
            if (op >= fused_first && op < static_cast<uint32_t>(Op::CopyBrIf) &&
                static_cast<int32_t>(x.a) == 2 && out_.code[i + 1].op == Op::Return)
                x.op = static_cast<Op>(over_first + (op - fused_first));
        }
        // Handlers are looked up after the last change to any `op`; taken earlier, they would
        // still run the form that was replaced.
        const void* const* handlers = interpreter_handlers();
        for (Instr& i : out_.code)
            i.handler = handlers[static_cast<uint32_t>(i.op)];
        return {};
    }

  private:
    Result<void> fail(const std::string& what) {
        // Only the first error is kept, with the reader's position at that moment. Callers may
        // report again while unwinding without hiding the original cause.
        if (error_.empty()) error_ = what + " at offset " + std::to_string(r_.pos());
        return vorn::make_error(error_);
    }
    // Lets the bool methods write `return error(...)`: the message is stored for `run`, and false
    // makes each caller stop in turn.
    bool error(const std::string& what) {
        (void)fail(what);
        return false;
    }

    // ---- operand stack ----
    uint32_t slot(size_t depth) const { return nlocals_ + static_cast<uint32_t>(depth); }
    // Needs a value on the stack, so callers push the result's type before asking for its slot.
    uint32_t top_slot() const { return slot(stack_.size() - 1); }
    // When false, `emit` adds nothing, but types are still checked, because wasm requires code
    // that cannot run to be valid too.
    bool live() const { return !ctrls_.back().unreachable && !ctrls_.back().dead; }

    void push(ValType t) {
        stack_.push_back(t);
        // The deepest stack seen becomes the operand part of the frame. Pushes in code that cannot
        // run count as well, which can only make the frame larger.
        max_height_ = std::max<uint32_t>(max_height_, static_cast<uint32_t>(stack_.size()));
    }
    bool pop(ValType expect, ValType* got = nullptr) {
        ValType t = kUnknown;
        Ctrl& c = ctrls_.back();
        // At the block's own height no operand is left for it. That is an error in ordinary code,
        // but after an unconditional branch the missing value is taken as kUnknown and fits
        // whatever was expected.
        if (stack_.size() == c.height) {
            if (!c.unreachable)
                return error("type mismatch: operand stack is empty, expected " +
                             std::string(val_type_name(expect)));
        } else {
            t = stack_.back();
            stack_.pop_back();
        }
        if (t != kUnknown && expect != kUnknown && t != expect)
            return error(std::string("type mismatch: expected ") + val_type_name(expect) +
                         ", found " + val_type_name(t));
        // An unknown value takes on the expected type, so the caller learns the best type there
        // is. It is still kUnknown when nothing in particular was expected.
        if (got) *got = t == kUnknown ? expect : t;
        return true;
    }
    bool pop_values(const std::vector<ValType>& types) {
        // The last type in the list is on top of the stack, so the list is walked backwards.
        for (size_t i = types.size(); i-- > 0;)
            if (!pop(types[i])) return false;
        return true;
    }
    // Checks the top of the stack against `types` without popping (br_if, br_table).
    bool check_top(const std::vector<ValType>& types) {
        const Ctrl& c = ctrls_.back();
        for (size_t i = 0; i < types.size(); i++) {
            // Types are listed from the bottom up: for two types, i = 0 looks at the second value
            // from the top and i = 1 at the top itself. Where the block is unreachable, operands
            // missing below its height are passed over.
            size_t from_top = types.size() - i;
            if (stack_.size() < c.height + from_top) {
                if (!c.unreachable) return error("type mismatch: too few operands for the branch");
                continue;
            }
            ValType t = stack_[stack_.size() - from_top];
            if (t != kUnknown && t != types[i]) return error("type mismatch in branch operands");
        }
        return true;
    }
    void set_unreachable() {
        // Drops what the block had pushed, so that later pops in it meet an empty stack and yield
        // kUnknown. The state lasts until the block's `else` or `end`; what follows the `end` is
        // judged by the enclosing block.
        Ctrl& c = ctrls_.back();
        stack_.resize(c.height);
        c.unreachable = true;
    }

    // ---- emission ----
    uint32_t pc() const { return static_cast<uint32_t>(out_.code.size()); }
    void emit(Op op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint64_t imm = 0) {
        if (!live()) return;
        out_.code.push_back(Instr{op, a, b, c, imm});
        // The three operations added here write `a` but do more than that, so they may not be
        // retargeted, yet their write still counts. `written_` concerns locals alone, hence the
        // comparison with nlocals_.
        bool writes_a = writes_only_a(op) || op == Op::TableGet || op == Op::TableGrow ||
                        op == Op::MemoryGrow;
        if (writes_a && a < nlocals_) written_[a] = true;
    }
    // Nothing before this point may be moved, removed or retargeted any more, since another path
    // may arrive here without having run it. It also keeps the positions recorded for this label
    // right, because instructions are erased only after the barrier.
    void bind_label() { barrier_ = pc(); }
    // Null directly after a label. The pointer goes into `out_.code` and must not be used after
    // the next emit, pop_back or erase, so callers copy the fields they need first.
    Instr* last() { return pc() > barrier_ ? &out_.code.back() : nullptr; }

    // The instruction that wrote stack slot `s` for the consumer being emitted, when it can be
    // moved to the consumer: after the last label, with no branch after it. A stack slot is
    // read once, by the instruction that pops it, so nothing in between reads it.
    static constexpr uint32_t kLookBack = 16;
    int64_t producer(uint32_t s) const {
        // Walks back over at most 16 instructions to the nearest one whose `a` is `s`. Some
        // operations, such as stores, keep something other than a destination in `a`; a chance
        // match with one of them gives -1, which costs a fusion but does not change the result.
        for (uint32_t i = pc(); i > barrier_ && pc() - i < kLookBack;) {
            const Instr& x = out_.code[--i];
            if (is_control(x.op)) return -1;
            if (x.a == s) return writes_only_a(x.op) ? static_cast<int64_t>(i) : -1;
        }
        return -1;
    }
    // Whether no instruction after `at` writes slot `s` (every write goes to an `a`).
    bool unchanged_since(int64_t at, uint32_t s) const {
        for (size_t j = static_cast<size_t>(at) + 1; j < out_.code.size(); j++)
            if (out_.code[j].a == s) return false;
        return true;
    }
    // Later instructions move down by one, so a position found before this call is stale after it.
    // Recorded branches do not shift: `producer` never returns an instruction that has a branch
    // after it.
    void erase(int64_t at) { out_.code.erase(out_.code.begin() + at); }

    // The operand in `slot`, reading through a copy that was emitted just for it.
    uint32_t take_operand(uint32_t s) {
        // With one local, `local.get 0` emits a copy from slot 0 to slot 1. If `i32.const 5;
        // local.set 0` follows, the constant is written to slot 0 after the copy, so the copy
        // stays and the consumer reads slot 1, which holds the old value. Without such a write the
        // copy is erased and slot 0 is returned.
        int64_t at = producer(s);
        if (at >= 0 && out_.code[at].op == Op::Copy && unchanged_since(at, out_.code[at].b)) {
            uint32_t src = out_.code[at].b;
            erase(at);
            return src;
        }
        return s;
    }
    bool take_constant(uint32_t s, uint64_t& value) {
        // Removes the constant from the code on success, so the caller must put `value` into its
        // own instruction. On failure `value` is left as it was.
        int64_t at = producer(s);
        if (at >= 0 && out_.code[at].op == Op::Const) {
            value = out_.code[at].imm;
            erase(at);
            return true;
        }
        return false;
    }
    // The i32.add that computed the address in `s`, taken out of the code to be fused into the
    // memory access; its sources must still hold what it read.
    bool take_address_add(uint32_t s, Instr& add) {
        int64_t at = producer(s);
        if (at < 0) return false;
        const Instr& x = out_.code[at];
        if (x.op != Op::I32Add && x.op != Op::I32AddImm) return false;
        // The sum is now computed where the memory access stands, not where the add stood. A
        // source overwritten in between would give another address, so the add then stays
        // separate.
        if (!unchanged_since(at, x.b) || (x.op == Op::I32Add && !unchanged_since(at, x.c)))
            return false;
        add = x;
        erase(at);
        return true;
    }

    void patch_to_here(uint32_t at) {
        // The distance is counted from the branch itself: one at 10 patched when the next
        // instruction will be 14 gets 4. `at` must be the position of a branch that was really
        // emitted.
        out_.code[at].a = static_cast<uint32_t>(static_cast<int32_t>(pc() - at));
    }

    // A branch to `depth` with its values already at the label's slots.
    void emit_jump(size_t depth, Op op = Op::Br, uint32_t b = 0, uint32_t c = 0,
                   uint64_t imm = 0) {
        if (!live()) return;  // a fixup must always have its instruction
        Ctrl& target = ctrls_[ctrls_.size() - 1 - depth];
        if (target.opcode == 0x03) {
            // A loop's start is already known, so the offset is final at once and never positive.
            // From 12 back to 5 it is -7, kept in the unsigned field as its two's complement.
            int32_t delta = static_cast<int32_t>(target.start_pc) - static_cast<int32_t>(pc());
            emit(op, static_cast<uint32_t>(delta), b, c, imm);
        } else {
            // The position is recorded before emitting, while pc() is still the index the branch
            // is about to get.
            target.fixups.push_back(pc());
            emit(op, 0, b, c, imm);
        }
    }
    // Copies the label's values from the top of the stack into place; false when none move.
    bool needs_copies(size_t depth) const {
        const Ctrl& target = ctrls_[ctrls_.size() - 1 - depth];
        if (depth == ctrls_.size() - 1) return true;  // the function's label is a return
        size_t n = target.label_types().size();
        // Values are in place when they begin exactly at the label's height. With 5 values on the
        // stack and one to carry, it is at depth 4; a label of height 3 needs it at depth 3, so it
        // has to move.
        return stack_.size() - n != target.height;
    }
    // A single result is read from wherever its copy came from.
    void emit_return(size_t n, uint32_t from) {
        // Several results must lie in consecutive slots, so their copies stay. After a conditional
        // branch to the function's label, the BrUnless just emitted stops the search, and the
        // value remains in its stack slot for the path that goes on.
        if (live() && n == 1) from = take_operand(from);
        emit(Op::Return, static_cast<uint32_t>(n), from);
    }
    void emit_branch_with_values(size_t depth) {
        Ctrl& target = ctrls_[ctrls_.size() - 1 - depth];
        size_t n = target.label_types().size();
        uint32_t from = slot(stack_.size() - n);
        if (depth == ctrls_.size() - 1) {
            emit_return(n, from);
            return;
        }
        uint32_t to = slot(target.height);
        // The values only ever move down, so copying from the lowest upward never overwrites one
        // still to be read. Moving depths 3 and 4 to height 2 copies 3 to 2, then 4 to 3.
        if (from != to)
            for (size_t i = 0; i < n; i++)
                emit(Op::Copy, to + i, from + i);
        emit_jump(depth);
    }

    bool read_block_type(std::vector<ValType>& params, std::vector<ValType>& results) {
        // One signed number covers the three forms of a block type: -64 is the byte 0x40 for no
        // types, other negative numbers are a single result type (-1 gives 0x7f, i32), and the
        // rest index the module's types, which can have parameters as well.
        int64_t bt = r_.s33();
        if (r_.failed()) return false;
        if (bt == -64) return true;
        if (bt < 0) {
            uint8_t code = static_cast<uint8_t>(bt & 0x7f);
            if (!is_value_type_code(code)) return error("malformed block type");
            results.push_back(static_cast<ValType>(code));
            return true;
        }
        if (static_cast<uint64_t>(bt) >= m_.types.size())
            return error("unknown type " + std::to_string(bt));
        params = m_.types[bt].params;
        results = m_.types[bt].results;
        return true;
    }

    bool need_memory() {
        if (m_.memories.empty()) return error("unknown memory 0");
        return true;
    }
    bool need_table(uint32_t t) {
        if (t >= m_.tables.size()) return error("unknown table " + std::to_string(t));
        return true;
    }
    bool zero_byte() {
        if (r_.u8() != 0) return error("zero byte expected");
        return true;
    }

    bool numeric(const OpInfo& info) {
        if (info.arity == 2) {
            if (!pop(info.in) || !pop(info.in)) return false;
            if (live()) {
                // After both pops the stack's size is the depth of the first operand, and the
                // second is one above. The result goes to `s1`, the slot that the push at the end
                // assigns to it.
                uint32_t s1 = slot(stack_.size()), s2 = s1 + 1;
                uint64_t k = 0;
                if (take_constant(s2, k)) {
                    uint32_t src1 = take_operand(s1);
                    // The enumeration declares each binary operation directly before its Imm form,
                    // so adding 1 reaches it. Only the second operand can be the constant.
                    Op with_imm = static_cast<Op>(static_cast<uint32_t>(info.op) + 1);
                    uint32_t d = static_cast<uint32_t>(k);
                    bool by_divisor = with_imm == Op::I32DivUImm || with_imm == Op::I32RemUImm;
                    // Nothing needs computing: either the value is already in the result slot, or
                    // a copy brings it there, which the next consumer may drop again like that of
                    // a local.get.
                    if (k == 0 && is_identity_with_zero(with_imm)) {
                        if (src1 != s1) emit(Op::Copy, s1, src1);
                    } else if (by_divisor && d >= 2) {
                        // This is 2^64 / d rounded up. For d = 3 it is 6148914691236517206;
                        // multiplied by 10, the upper 64 bits of the product are 3, which is 10 /
                        // 3. A divisor of 1 would wrap to 0 here, so 0 and 1 keep the ordinary Imm
                        // form.
                        uint64_t reciprocal = UINT64_MAX / d + 1;
                        emit(with_imm == Op::I32DivUImm ? Op::I32DivUByConstant
                                                        : Op::I32RemUByConstant,
                             s1, src1, d, reciprocal);
                    } else
                        emit(with_imm, s1, src1, 0, k);
                } else {
                    uint32_t src2 = take_operand(s2);
                    uint32_t src1 = take_operand(s1);
                    if (!emit_pair(info.op, s1, src1, s2, src2)) emit(info.op, s1, src1, src2);
                }
            }
        } else {
            if (!pop(info.in)) return false;
            if (live()) {
                uint32_t s = slot(stack_.size());
                emit(info.op, s, take_operand(s));
            }
        }
        push(info.out);
        return true;
    }

    // `second` over (s1, s2) read from (src1, src2), where an operand still in its stack slot
    // may come from an i32 operation with a constant that is fused in.
    bool emit_pair(Op second, uint32_t s1, uint32_t src1, uint32_t s2, uint32_t src2) {
        // Take x ^ (x << 13) with x in local 0 and one local. The shift is I32ShlImm writing slot
        // 2, and the other operand has been resolved to slot 0. The first pass finds the shift
        // behind slot 2, erases it and emits I32XorOfShlImm with a = 1, b = 0, c = 0 and imm = 13.
        for (bool temp_first : {false, true}) {
            uint32_t temp = temp_first ? s1 : s2;
            // An operand read from elsewhere came through a dropped copy, so no intermediate value
            // is waiting in its stack slot.
            if ((temp_first ? src1 : src2) != temp) continue;
            int64_t at = producer(temp);
            if (at < 0) continue;
            // Copied by value, because the instruction is erased before its fields are used.
            const Instr x = out_.code[at];
            Op fused = pair_op(second, x.op, temp_first);
            uint32_t other = temp_first ? src2 : src1;
            // the first operation's operand must still hold what it read, and the other
            // operand must not be the intermediate value's own slot
            if (fused == Op::Count || !unchanged_since(at, x.b) || other == temp) continue;
            erase(at);
            emit(fused, s1, x.b, other, x.imm);
            return true;
        }
        return false;
    }

    bool local_index(uint32_t& x) {
        x = r_.u32();
        if (x >= locals_.size()) return error("unknown local " + std::to_string(x));
        return true;
    }

    bool in_loop() const {
        // Any enclosing loop counts, not just the innermost: on a second turn, a local.set further
        // down in the text may already have run, and `written_` cannot know of it yet.
        for (const Ctrl& c : ctrls_)
            if (c.opcode == 0x03) return true;
        return false;
    }
    void emit_local_set(uint32_t x) {
        if (!live()) return;
        uint32_t top = slot(stack_.size());  // the popped value's slot
        Instr* l = last();
        if (l && l->a == top && l->op == Op::Const && l->imm == 0 && x >= out_.num_params &&
            !written_[x] && !in_loop()) {
            // Every path here runs only code emitted before it, none of which wrote the
            // local: it still holds the zero it started with.
            out_.code.pop_back();
        } else if (l && l->a == top && writes_only_a(l->op)) {
            // Only the very last instruction is redirected. One further back would write the local
            // too early for instructions in between that may still read its old value. The popped
            // stack slot loses its write, which is fine because nothing else reads it.
            l->a = x;
            written_[x] = true;
        } else {
            emit(Op::Copy, x, top);
        }
    }

    bool step();

    const Module& m_;
    Reader r_;
    const std::set<uint32_t>& declared_;
    CompiledFunction& out_;
    const FuncType& type_;
    std::vector<ValType> locals_;
    uint32_t nlocals_ = 0;
    std::vector<bool> written_;  // locals some emitted instruction may have written
    std::vector<ValType> stack_;
    // Outermost block first. `live`, `pop` and `set_unreachable` look at the last entry only.
    std::vector<Ctrl> ctrls_;
    uint32_t max_height_ = 0;
    // Index of the first instruction that later code may still remove or retarget.
    uint32_t barrier_ = 0;
    // Empty as long as validation has found nothing wrong.
    std::string error_;
};

bool FunctionCompiler::step() {
    uint8_t op = r_.u8();
    if (r_.failed()) return false;
    const OpInfo& num = numeric_tables().plain[op];
    // Numeric instructions are recognised by the table and never reach the switch below.
    if (num.arity) return numeric(num);
    if (op >= 0x28 && op <= 0x3e) {
        const MemOpInfo& info = memory_tables().ops[op];
        uint32_t align = r_.u32();
        uint32_t offset = r_.u32();
        if (r_.failed()) return false;
        if (!need_memory()) return false;
        // Both numbers are exponents of two, as wasm encodes alignment: for a 4-byte access the
        // natural value is 2.
        if (align > info.align) return error("alignment must not be larger than natural");
        // the fused forms follow each access in the enumeration: with a slot, with a constant
        Op with_slot = static_cast<Op>(static_cast<uint32_t>(info.op) + 1);
        Op with_imm = static_cast<Op>(static_cast<uint32_t>(info.op) + 2);
        Instr add;
        if (info.store) {
            if (!pop(info.type) || !pop(ValType::I32)) return false;
            if (live()) {
                uint32_t a = slot(stack_.size()), v = a + 1;
                // The value is taken before the address. Were its copy still in slot a + 1, it
                // would look like a write to the second source of an add that had read that slot,
                // and the add could not be fused.
                uint32_t vs = take_operand(v);
                if (!take_address_add(a, add))
                    emit(info.op, 0, take_operand(a), vs, offset);
                else if (add.op == Op::I32Add)
                    emit(with_slot, add.c, add.b, vs, offset);
                else
                    emit(with_imm, static_cast<uint32_t>(add.imm), add.b, vs, offset);
            }
        } else {
            if (!pop(ValType::I32)) return false;
            if (live()) {
                uint32_t a = slot(stack_.size());
                if (!take_address_add(a, add))
                    emit(info.op, a, take_operand(a), 0, offset);
                else if (add.op == Op::I32Add)
                    emit(with_slot, a, add.b, add.c, offset);
                else
                    emit(with_imm, a, add.b, static_cast<uint32_t>(add.imm), offset);
            }
            push(info.type);
        }
        return true;
    }
    switch (op) {
        case 0x00:  // unreachable
            emit(Op::Unreachable);
            set_unreachable();
            return true;
        case 0x01:
            return true;
        case 0x02:
        case 0x03:
        case 0x04: {
            Ctrl c;
            c.opcode = op;
            if (!read_block_type(c.params, c.results)) return false;
            uint32_t cond = 0;
            if (op == 0x04) {
                if (!pop(ValType::I32)) return false;
                // The condition lies above the block's parameters, so its slot is noted before
                // they are popped.
                cond = slot(stack_.size());
            }
            if (!pop_values(c.params)) return false;
            c.height = stack_.size();
            c.unreachable = false;
            // Must be asked before the new block is pushed, because `live` looks at the innermost
            // one. The answer becomes the block's `dead` flag, which an `else` does not reset.
            bool was_live = live();
            if (op == 0x04 && was_live) {
                Instr* l = last();
                // The branch goes to the else arm when the condition is false. For a condition of
                // the form x == 0 that is when x is not zero, so the test is dropped and BrIf
                // reads x itself.
                if (l && l->op == Op::I32Eqz && l->a == cond) {
                    uint32_t src = l->b;
                    out_.code.pop_back();
                    c.else_fixup = pc();
                    emit(Op::BrIf, 0, src);
                } else {
                    // Resolving the operand can erase a copy and move the end of the code, so the
                    // branch's position is read only afterwards.
                    uint32_t src = take_operand(cond);
                    c.else_fixup = pc();
                    emit(Op::BrUnless, 0, src);
                }
            }
            // A loop's start is reached again by branches from inside it, so code before it must
            // not be merged into its body. The start of a block or an if is entered only from
            // above and needs no label.
            if (op == 0x03) {
                bind_label();
                c.start_pc = pc();
            }
            c.dead = !was_live;
            ctrls_.push_back(std::move(c));
            // `c` has been moved from by now, so the parameters are read from the pushed entry.
            // They keep the slots they had.
            for (ValType t : ctrls_.back().params)
                push(t);
            return true;
        }
        case 0x05: {  // else
            Ctrl& c = ctrls_.back();
            if (c.opcode != 0x04) return error("else without matching if");
            if (!pop_values(c.results)) return false;
            if (stack_.size() != c.height)
                return error("type mismatch: values remain at the end of the block");
            // The end of the first arm jumps over the else arm. It has to be emitted before the
            // condition's branch is patched, so that a false condition lands after this jump, on
            // the else arm's first instruction.
            emit_jump(0);
            if (c.else_fixup >= 0) {
                patch_to_here(static_cast<uint32_t>(c.else_fixup));
                c.else_fixup = -1;
            }
            bind_label();
            c.opcode = 0x05;
            c.unreachable = false;  // the else arm runs whenever the `if` itself could
            for (ValType t : c.params)
                push(t);
            return true;
        }
        case 0x0b: {  // end
            Ctrl& c = ctrls_.back();
            if (!pop_values(c.results)) return false;
            if (stack_.size() != c.height)
                return error("type mismatch: values remain at the end of the block");
            // When the condition is false nothing runs, and the parameters stay where the results
            // are expected. That is valid only if both lists are the same.
            if (c.opcode == 0x04 && c.params != c.results)
                return error("type mismatch: if without else must leave its parameters unchanged");
            if (c.opcode == 0) {
                // The results were popped for checking, but their values are still in their slots.
                // Branches to the function's own label are emitted as returns, so there are no
                // fixups to patch here.
                emit_return(c.results.size(), slot(c.height));
                ctrls_.pop_back();
                return false;  // the function is complete
            }
            // Moved out before the pop, which would leave `c` dangling.
            Ctrl done = std::move(c);
            ctrls_.pop_back();
            for (uint32_t at : done.fixups)
                patch_to_here(at);
            // Without an else arm the false condition still waits for its target, which is the
            // code after the block.
            if (done.else_fixup >= 0) patch_to_here(static_cast<uint32_t>(done.else_fixup));
            bind_label();
            for (ValType t : done.results)
                push(t);
            return true;
        }
        case 0x0c: {  // br
            uint32_t depth = r_.u32();
            if (depth >= ctrls_.size()) return error("unknown label");
            const auto& types = ctrls_[ctrls_.size() - 1 - depth].label_types();
            // Checked without popping, since the values have to be on the stack when the branch is
            // emitted; `set_unreachable` drops them afterwards.
            if (!check_top(types)) return false;
            if (live()) emit_branch_with_values(depth);
            set_unreachable();
            return true;
        }
        case 0x0d: {  // br_if
            uint32_t depth = r_.u32();
            if (depth >= ctrls_.size()) return error("unknown label");
            if (!pop(ValType::I32)) return false;
            const auto types = ctrls_[ctrls_.size() - 1 - depth].label_types();
            if (!check_top(types)) return false;
            if (!live()) {
                // keep the stack typed as the label says (unknown operands become known)
                if (!pop_values(types)) return false;
                for (ValType t : types)
                    push(t);
                return true;
            }
            uint32_t cond = slot(stack_.size());
            // With the values already in place a single conditional branch is enough, and the
            // comparison before it can be folded in. Otherwise the copies must run only when the
            // branch is taken.
            if (!needs_copies(depth)) {
                Instr* l = last();
                Op fused;
                bool imm = false;
                if (l && l->a == cond && is_fusable_compare(l->op, fused, imm)) {
                    Instr cmp = *l;
                    out_.code.pop_back();
                    emit_jump(depth, fused, cmp.b, imm ? static_cast<uint32_t>(cmp.imm) : cmp.c);
                } else if (l && l->a == cond && l->op == Op::I32Eqz) {
                    // Branching when x == 0 is branching unless x, so the zero test disappears.
                    uint32_t src = l->b;
                    out_.code.pop_back();
                    emit_jump(depth, Op::BrUnless, src);
                } else {
                    uint32_t src = take_operand(cond);
                    Instr* l2 = last();
                    if (l2 && l2->op == Op::Copy) {
                        // the copy still runs first, then the test
                        uint64_t move = l2->a | (uint64_t{l2->b} << 32);
                        out_.code.pop_back();
                        emit_jump(depth, Op::CopyBrIf, src, 0, move);
                    } else {
                        emit_jump(depth, Op::BrIf, src);
                    }
                }
            } else {
                uint32_t skip = pc();
                emit(Op::BrUnless, 0, take_operand(cond));
                emit_branch_with_values(depth);
                patch_to_here(skip);
                bind_label();
            }
            if (!pop_values(types)) return false;
            for (ValType t : types)
                push(t);
            return true;
        }
        case 0x0e: {  // br_table
            uint32_t n = r_.u32();
            if (r_.failed()) return false;
            // Each target takes at least one byte, so a count larger than what is left is rejected
            // before memory is set aside for it.
            if (n > r_.end() - r_.pos()) return error("unexpected end");
            std::vector<uint32_t> depths(n + 1);
            for (uint32_t i = 0; i <= n; i++) {
                depths[i] = r_.u32();
                if (r_.failed()) return false;
                if (depths[i] >= ctrls_.size()) return error("unknown label");
            }
            if (!pop(ValType::I32)) return false;
            // The last target is the default, and its number of values is the one that all others
            // must match.
            size_t arity = ctrls_[ctrls_.size() - 1 - depths[n]].label_types().size();
            for (uint32_t d : depths) {
                const auto& types = ctrls_[ctrls_.size() - 1 - d].label_types();
                if (types.size() != arity)
                    return error("type mismatch: br_table targets differ in arity");
                if (!check_top(types)) return false;
            }
            if (live()) {
                uint32_t index = take_operand(slot(stack_.size()));
                emit(Op::BrTable, 0, index, n);
                // The table is the n + 1 instructions after BrTable, one jump per target with the
                // default last. Each entry must be exactly one instruction, or the index would
                // select the wrong one.
                uint32_t table = pc();
                std::vector<uint32_t> stubs;
                for (uint32_t d : depths) {
                    if (needs_copies(d)) {
                        stubs.push_back(pc());
                        emit(Op::Br);
                    } else {
                        emit_jump(d);
                    }
                }
                // entries that move values first jump to a stub of their own after the table
                size_t k = 0;
                for (uint32_t i = 0; i <= n; i++) {
                    if (k < stubs.size() && stubs[k] == table + i) {
                        // If the table begins at 21 with three entries and only the second moves
                        // values, its stub begins at 24 and the entry at 22 gets offset 2. `stubs`
                        // is in ascending order, so one pass over the entries finds them all.
                        patch_to_here(table + i);
                        emit_branch_with_values(depths[i]);
                        k++;
                    }
                }
            }
            set_unreachable();
            return true;
        }
        case 0x0f:  // return
            if (!check_top(type_.results)) return false;
            if (live()) {
                size_t n = type_.results.size();
                emit_return(n, slot(stack_.size() - n));
            }
            set_unreachable();
            return true;
        case 0x10: {  // call
            uint32_t f = r_.u32();
            if (f >= m_.functions.size()) return error("unknown function " + std::to_string(f));
            const FuncType& t = m_.func_type(f);
            if (!pop_values(t.params)) return false;
            // The arguments lie in consecutive slots from here, and the pushes below give the
            // results the same slots. The copies that brought the arguments here are therefore not
            // dropped.
            uint32_t base = slot(stack_.size());
            if (f < m_.imported_funcs)
                emit(Op::CallImport, base, f);
            else
                emit(Op::Call, base, f - m_.imported_funcs);
            bind_label();
            for (ValType v : t.results)
                push(v);
            return true;
        }
        case 0x11: {  // call_indirect
            uint32_t ti = r_.u32();
            uint32_t table = r_.u32();
            if (r_.failed()) return false;
            if (ti >= m_.types.size()) return error("unknown type " + std::to_string(ti));
            if (!need_table(table)) return false;
            if (m_.tables[table].elem != ValType::FuncRef)
                return error("type mismatch: call_indirect on a table of externref");
            if (!pop(ValType::I32)) return false;
            uint32_t index = slot(stack_.size());
            const FuncType& t = m_.types[ti];
            if (!pop_values(t.params)) return false;
            uint32_t base = slot(stack_.size());
            // the index is above the arguments, outside the callee's frame
            emit(Op::CallIndirect, base, ti, index, table);
            bind_label();
            for (ValType v : t.results)
                push(v);
            return true;
        }
        case 0x1a:  // drop
            // Emits nothing. The instruction that made the value stays, since it may trap.
            return pop(kUnknown);
        case 0x1b:
        case 0x1c: {  // select
            ValType want = kUnknown;
            if (op == 0x1c) {
                uint32_t n = r_.u32();
                if (n != 1) return error("invalid result arity");
                uint8_t b = r_.u8();
                want = static_cast<ValType>(b);
                if (!is_value_type_code(b)) return error("malformed value type");
            }
            if (!pop(ValType::I32)) return false;
            ValType t2 = kUnknown, t1 = kUnknown;
            if (!pop(want, &t2)) return false;
            // Without a stated type the second value's type is demanded of the first. If one of
            // them is unknown, the other decides the result.
            if (!pop(want == kUnknown ? t2 : want, &t1)) return false;
            ValType t = t1 != kUnknown ? t1 : t2;
            if (op == 0x1b && t != kUnknown && is_ref(t))
                return error("type mismatch: select without a type on references");
            if (live()) {
                uint32_t s = slot(stack_.size());
                // Only the condition is read through its copy; both values are left in s and s +
                // 1.
                uint32_t cond = take_operand(s + 2);
                emit(Op::Select, s, s, s + 1, cond);
            }
            push(op == 0x1c ? want : t);
            return true;
        }
        case 0x20: {  // local.get
            uint32_t x;
            if (!local_index(x)) return false;
            push(locals_[x]);
            emit(Op::Copy, top_slot(), x);
            return true;
        }
        case 0x21: {  // local.set
            uint32_t x;
            if (!local_index(x) || !pop(locals_[x])) return false;
            emit_local_set(x);
            return true;
        }
        case 0x22: {  // local.tee
            uint32_t x;
            if (!local_index(x) || !pop(locals_[x])) return false;
            emit_local_set(x);
            push(locals_[x]);
            // The value is read back from the local, so the producer can write the local directly
            // and a consumer that follows can drop this copy as after a local.get.
            emit(Op::Copy, top_slot(), x);
            return true;
        }
        case 0x23: {  // global.get
            uint32_t g = r_.u32();
            if (g >= m_.global_types.size()) return error("unknown global " + std::to_string(g));
            push(m_.global_types[g].type);
            emit(Op::GlobalGet, top_slot(), g);
            return true;
        }
        case 0x24: {  // global.set
            uint32_t g = r_.u32();
            if (g >= m_.global_types.size()) return error("unknown global " + std::to_string(g));
            if (!m_.global_types[g].mutable_) return error("global is immutable");
            if (!pop(m_.global_types[g].type)) return false;
            if (live()) emit(Op::GlobalSet, 0, g, take_operand(slot(stack_.size())));
            return true;
        }
        case 0x25: {  // table.get
            uint32_t t = r_.u32();
            if (!need_table(t) || !pop(ValType::I32)) return false;
            uint32_t s = slot(stack_.size());
            if (live()) emit(Op::TableGet, s, take_operand(s), 0, t);
            push(m_.tables[t].elem);
            return true;
        }
        case 0x26: {  // table.set
            uint32_t t = r_.u32();
            if (!need_table(t) || !pop(m_.tables[t].elem) || !pop(ValType::I32)) return false;
            uint32_t s = slot(stack_.size());
            emit(Op::TableSet, 0, s, s + 1, t);
            return true;
        }
        case 0x3f:  // memory.size
            if (!zero_byte() || !need_memory()) return false;
            push(ValType::I32);
            emit(Op::MemorySize, top_slot());
            return true;
        case 0x40:  // memory.grow
            if (!zero_byte() || !need_memory() || !pop(ValType::I32)) return false;
            emit(Op::MemoryGrow, slot(stack_.size()), slot(stack_.size()));
            bind_label();
            push(ValType::I32);
            return true;
        case 0x41:
            push(ValType::I32);
            // The cast clears the upper half of the slot: -1 is stored as 0x00000000ffffffff. The
            // conversion from i32 to unsigned i64 below emits no code and relies on this.
            emit(Op::Const, top_slot(), 0, 0, static_cast<uint32_t>(r_.s32()));
            return !r_.failed();
        case 0x42:
            push(ValType::I64);
            emit(Op::Const, top_slot(), 0, 0, static_cast<uint64_t>(r_.s64()));
            return !r_.failed();
        case 0x43:
            push(ValType::F32);
            // Floats are kept as their raw bits, which is why reinterpreting them needs no
            // instruction.
            emit(Op::Const, top_slot(), 0, 0, r_.fixed32());
            return !r_.failed();
        case 0x44:
            push(ValType::F64);
            emit(Op::Const, top_slot(), 0, 0, r_.fixed64());
            return !r_.failed();
        case 0xad:  // i64.extend_i32_u: slots of i32 are zero-extended already
            if (!pop(ValType::I32)) return false;
            push(ValType::I64);
            return true;
        case 0xbc:
        case 0xbd:
        case 0xbe:
        case 0xbf: {  // reinterpretations
            static const ValType from[] = {ValType::F32, ValType::F64, ValType::I32, ValType::I64};
            static const ValType to[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64};
            // Both tables are indexed by the distance from 0xbc. Only the type on the validator's
            // stack changes; the slot keeps its bits.
            if (!pop(from[op - 0xbc])) return false;
            push(to[op - 0xbc]);
            return true;
        }
        case 0xd0: {  // ref.null
            uint8_t b = r_.u8();
            if (b != 0x70 && b != 0x6f) return error("malformed reference type");
            push(static_cast<ValType>(b));
            // A null reference is a slot of zero, the same as a cleared local.
            emit(Op::Const, top_slot(), 0, 0, 0);
            return true;
        }
        case 0xd1: {  // ref.is_null
            ValType t;
            if (!pop(kUnknown, &t)) return false;
            if (t != kUnknown && !is_ref(t)) return error("type mismatch: ref.is_null on a number");
            uint32_t s = slot(stack_.size());
            if (live()) emit(Op::RefIsNull, s, take_operand(s));
            push(ValType::I32);
            return true;
        }
        case 0xd2: {  // ref.func
            uint32_t f = r_.u32();
            if (f >= m_.functions.size()) return error("unknown function " + std::to_string(f));
            // Wasm allows a body to name only functions that also appear outside the bodies, a set
            // gathered once by `validate_and_compile`.
            if (!declared_.count(f)) return error("undeclared function reference");
            push(ValType::FuncRef);
            emit(Op::RefFunc, top_slot(), f);
            return true;
        }
        case 0xfc: {
            uint32_t sub = r_.u32();
            if (r_.failed()) return false;
            if (sub < 8) return numeric(numeric_tables().prefixed[sub]);
            switch (sub) {
                case 8: {  // memory.init
                    uint32_t d = r_.u32();
                    if (!zero_byte() || !need_memory()) return false;
                    if (!m_.data_count) return error("data count section required");
                    // The index is checked against the announced count, not the segments, because
                    // in wasm the data section comes after the code.
                    if (d >= *m_.data_count)
                        return error("unknown data segment " + std::to_string(d));
                    if (!pop(ValType::I32) || !pop(ValType::I32) || !pop(ValType::I32))
                        return false;
                    // From the lowest slot upward the operands are destination, source and length;
                    // memory.copy uses the same layout.
                    uint32_t s = slot(stack_.size());
                    emit(Op::MemoryInit, s, s + 1, s + 2, d);
                    return true;
                }
                case 9: {  // data.drop
                    uint32_t d = r_.u32();
                    if (!m_.data_count) return error("data count section required");
                    if (d >= *m_.data_count)
                        return error("unknown data segment " + std::to_string(d));
                    emit(Op::DataDrop, 0, 0, 0, d);
                    return true;
                }
                case 10:  // memory.copy
                    if (!zero_byte() || !zero_byte() || !need_memory()) return false;
                    [[fallthrough]];
                case 11: {  // memory.fill
                    // memory.copy arrives here with its own checks done, having read one byte for
                    // each of its two memories, so this test is for memory.fill, which has a
                    // single one.
                    if (sub == 11 && (!zero_byte() || !need_memory())) return false;
                    if (!pop(ValType::I32) || !pop(ValType::I32) || !pop(ValType::I32))
                        return false;
                    uint32_t s = slot(stack_.size());
                    emit(sub == 10 ? Op::MemoryCopy : Op::MemoryFill, s, s + 1, s + 2);
                    return true;
                }
                case 12: {  // table.init
                    uint32_t e = r_.u32();
                    uint32_t t = r_.u32();
                    if (!need_table(t)) return false;
                    if (e >= m_.elements.size())
                        return error("unknown elem segment " + std::to_string(e));
                    if (m_.elements[e].type != m_.tables[t].elem)
                        return error("type mismatch: table.init element type");
                    if (!pop(ValType::I32) || !pop(ValType::I32) || !pop(ValType::I32))
                        return false;
                    uint32_t s = slot(stack_.size());
                    // Two indices share `imm`: table 1 and segment 3 give 0x0000000100000003. In
                    // the code they come in the other order, segment first.
                    emit(Op::TableInit, s, s + 1, s + 2, (uint64_t{t} << 32) | e);
                    return true;
                }
                case 13: {  // elem.drop
                    uint32_t e = r_.u32();
                    if (e >= m_.elements.size())
                        return error("unknown elem segment " + std::to_string(e));
                    emit(Op::ElemDrop, 0, 0, 0, e);
                    return true;
                }
                case 14: {  // table.copy
                    uint32_t dst = r_.u32();
                    uint32_t src = r_.u32();
                    if (!need_table(dst) || !need_table(src)) return false;
                    if (m_.tables[dst].elem != m_.tables[src].elem)
                        return error("type mismatch: table.copy element types");
                    if (!pop(ValType::I32) || !pop(ValType::I32) || !pop(ValType::I32))
                        return false;
                    uint32_t s = slot(stack_.size());
                    emit(Op::TableCopy, s, s + 1, s + 2, (uint64_t{dst} << 32) | src);
                    return true;
                }
                case 15: {  // table.grow
                    uint32_t t = r_.u32();
                    if (!need_table(t) || !pop(ValType::I32) || !pop(m_.tables[t].elem))
                        return false;
                    // The initial value is in s and the number of entries in s + 1. The result
                    // replaces the value in s.
                    uint32_t s = slot(stack_.size());
                    emit(Op::TableGrow, s, s, s + 1, t);
                    push(ValType::I32);
                    return true;
                }
                case 16: {  // table.size
                    uint32_t t = r_.u32();
                    if (!need_table(t)) return false;
                    push(ValType::I32);
                    emit(Op::TableSize, top_slot(), 0, 0, t);
                    return true;
                }
                case 17: {  // table.fill
                    uint32_t t = r_.u32();
                    if (!need_table(t) || !pop(ValType::I32) || !pop(m_.tables[t].elem) ||
                        !pop(ValType::I32))
                        return false;
                    // From s upward: the first index, the value and the count.
                    uint32_t s = slot(stack_.size());
                    emit(Op::TableFill, s, s + 1, s + 2, t);
                    return true;
                }
                default:
                    return error("illegal opcode 0xfc " + std::to_string(sub));
            }
        }
        default: {
            char buf[32];
            snprintf(buf, sizeof buf, "illegal opcode %02x", op);
            return error(buf);
        }
    }
}

bool check_const(const Module& m, const ConstExpr& e, ValType expect, uint32_t globals_visible,
                 std::string& err) {
    // The expression carries its own type except for global.get, where the type is that of the
    // global it names. The index is checked before it is used to look that up.
    ValType t = e.type;
    if (e.kind == ConstExpr::Kind::GlobalGet) {
        if (e.index >= globals_visible) {
            err = "unknown global " + std::to_string(e.index);
            return false;
        }
        if (m.global_types[e.index].mutable_) {
            err = "constant expression required";
            return false;
        }
        t = m.global_types[e.index].type;
    } else if (e.kind == ConstExpr::Kind::RefFunc && e.index >= m.functions.size()) {
        err = "unknown function " + std::to_string(e.index);
        return false;
    }
    if (t != expect) {
        err = "type mismatch in constant expression";
        return false;
    }
    return true;
}

}  // namespace

Result<void> validate_and_compile(Module& m, std::span<const uint8_t> bytes) {
    std::string err;
    if (m.memories.size() > 1) return vorn::make_error("multiple memories");
    // Functions that ref.func may name: those referenced outside function bodies.
    std::set<uint32_t> declared;
    for (const auto& g : m.globals)
        if (g.init.kind == ConstExpr::Kind::RefFunc) declared.insert(g.init.index);
    for (const auto& e : m.exports)
        if (e.kind == ExternKind::Func) declared.insert(e.index);
    for (const auto& seg : m.elements)
        for (const auto& item : seg.items)
            if (item.kind == ConstExpr::Kind::RefFunc) declared.insert(item.index);

    for (size_t i = 0; i < m.globals.size(); i++) {
        // a global's initialiser may read imported globals and the globals defined before it
        uint32_t visible = m.imported_globals + static_cast<uint32_t>(i);
        // With 2 imported globals, the initialiser of the second defined one (i = 1) sees 3
        // globals, indices 0 to 2; its own index is 3 and is refused.
        if (!check_const(m, m.globals[i].init, m.globals[i].type.type, visible, err))
            return vorn::make_error("global " + std::to_string(i) + ": " + err);
    }
    uint32_t all_globals = static_cast<uint32_t>(m.global_types.size());
    for (const auto& seg : m.elements) {
        // Only active segments name a table and an offset. The items of the others are still
        // checked, since table.init can copy them later.
        if (seg.mode == ElementSegment::Mode::Active) {
            if (seg.table >= m.tables.size())
                return vorn::make_error("unknown table " + std::to_string(seg.table));
            if (m.tables[seg.table].elem != seg.type)
                return vorn::make_error("type mismatch: element segment and table types differ");
            if (!check_const(m, seg.offset, ValType::I32, all_globals, err))
                return vorn::make_error(err);
        }
        for (const auto& item : seg.items)
            if (!check_const(m, item, seg.type, all_globals, err)) return vorn::make_error(err);
    }
    for (const auto& seg : m.data) {
        if (!seg.active) continue;
        if (seg.memory >= m.memories.size())
            return vorn::make_error("unknown memory " + std::to_string(seg.memory));
        if (!check_const(m, seg.offset, ValType::I32, all_globals, err))
            return vorn::make_error(err);
    }
    std::set<std::string> names;
    for (const auto& e : m.exports) {
        // All kinds of export share one set of names, so a function and a memory cannot have the
        // same one.
        if (!names.insert(e.name).second)
            return vorn::make_error("duplicate export name " + e.name);
        size_t count = e.kind == ExternKind::Func     ? m.functions.size()
                       : e.kind == ExternKind::Table  ? m.tables.size()
                       : e.kind == ExternKind::Memory ? m.memories.size()
                                                      : m.global_types.size();
        if (e.index >= count)
            return vorn::make_error(std::string("unknown ") + extern_kind_name(e.kind) + " " +
                                    std::to_string(e.index) + " in export " + e.name);
    }
    if (m.start) {
        if (*m.start >= m.functions.size())
            return vorn::make_error("unknown function " + std::to_string(*m.start) + " (start)");
        const FuncType& t = m.func_type(*m.start);
        if (!t.params.empty() || !t.results.empty())
            return vorn::make_error("start function must take and return nothing");
    }

    // Sized once before the loop, because each compiler holds a reference to its element. Body i
    // belongs to function imported_funcs + i. The first function that fails ends the work, leaving
    // `m.code` only partly filled.
    m.code.resize(m.bodies.size());
    for (uint32_t i = 0; i < m.bodies.size(); i++) {
        uint32_t index = m.imported_funcs + i;
        FunctionCompiler fc(m, bytes, index, declared, m.code[i]);
        auto r = fc.run();
        if (!r) return vorn::make_error("function " + std::to_string(index) + ": " + r.error());
    }
    return {};
}

}  // namespace wasm
