// The interpreter over the internal code: direct threading (every instruction holds the address
// of its handler), frames on the thread's heap stack, the current frame's slots addressed through
// `fp`.
//
// Anything that may move the stack or the memory (a call, a host function, memory.grow) is
// followed by reloading `fp`, `mem` and `mem_size` from the thread and the instance; a call or a
// return that stays in the same instance keeps `mem` and `mem_size`, which only this loop's own
// memory.grow changes meanwhile.

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/runtime.hpp"

// The run loop's hottest values in callee-saved registers: in a function this large GCC would
// otherwise keep the slot pointer and the memory base on the stack and reload them in every
// handler (and the top frame in every call and return).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PINNED(type, name, reg) register type name __asm__(reg)
#else
// On other compilers the name is a plain local: pinning only affects speed, so code below must not
// rely on the register itself.
#define PINNED(type, name, reg) type name
#endif

namespace wasm {
namespace {

// Reads a slot as T from its low bits. A float sits in the low 32 bits and an integer narrower
// than 64 bits drops the upper ones, so 0x1_00000005 read as uint32_t gives 5.
template <class T>
inline T rd(uint64_t s) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(static_cast<uint32_t>(s));
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<double>(s);
    } else {
        return static_cast<T>(s);
    }
}

// The inverse of `rd`. The float and 4-byte cases go through uint32_t, so the upper half of the
// slot becomes zero: int32_t -1 is stored as 0x00000000ffffffff, not sign-extended.
template <class T>
inline uint64_t wr(T v) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<uint32_t>(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<uint64_t>(v);
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<uint32_t>(v);  // i32 slots are kept zero-extended
    } else {
        return static_cast<uint64_t>(v);
    }
}

// Differs from std::min in two cases: a NaN on either side must give NaN, and -0 counts as smaller
// than +0.
template <class F>
inline F wasm_min(F a, F b) {
    // Adding the operands yields a NaN whenever either is one; the comparisons below would be
    // false for NaN and could pick the other operand.
    if (std::isnan(a) || std::isnan(b)) return a + b;
    // Equal operands may still be zeros of opposite sign, so the sign bit decides: min(+0, -0)
    // gives -0.
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}
template <class F>
inline F wasm_max(F a, F b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;
    // Mirrors `wasm_min`: max(-0, +0) gives +0, as the operand without the sign bit wins.
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// Whether the truncation of `a` fits T (a is not NaN).
template <class T, class F>
inline bool trunc_fits(F a) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return a > static_cast<F>(-2147483649.0) && a < static_cast<F>(2147483648.0);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // Truncation is toward zero, so everything above -1 is accepted: -0.9 becomes 0, while
        // -1.0 does not fit. The upper bound 2^32 is exact in both float types.
        return a > static_cast<F>(-1.0) && a < static_cast<F>(4294967296.0);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        // The lower bound is inclusive here because -2^63 is itself exact in float and double,
        // whereas -2^63 - 1 is not and would round to the same value.
        return a >= static_cast<F>(-9223372036854775808.0) &&
               a < static_cast<F>(9223372036854775808.0);
    } else {
        return a > static_cast<F>(-1.0) && a < static_cast<F>(18446744073709551616.0);
    }
}

// The conversion that does not trap: NaN gives 0 and values outside the range clamp to the nearest
// limit. For an unsigned T, -5.0 gives 0, since min() is 0.
template <class T, class F>
inline T trunc_sat(F a) {
    if (std::isnan(a)) return 0;
    // The range test has to come first, as casting a float whose truncation does not fit T is
    // undefined behaviour in C++.
    if (trunc_fits<T>(a)) return static_cast<T>(a);
    return a < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// Holds the full product of two 64-bit values, of which the constant division and remainder
// handlers take the upper half.
__extension__ typedef unsigned __int128 U128;

// Tests offset + len > size without forming the sum, which could wrap. The first comparison guards
// the subtraction. With size 10, offset 10 and len 0 is in range; offset 11 is not, even with len
// 0.
inline bool out_of_range(uint64_t offset, uint64_t len, uint64_t size) {
    return offset > size || len > size - offset;
}

// Out of line: its vectors must be destroyed before the run loop jumps on, which a computed
// goto out of their scope would not do.
enum class HostOutcome { Returned, Trapped, Suspended };

// Runs a host function whose arguments begin at the absolute slot `base` and puts its results over
// them from the same slot. On Trapped, `trap` holds the message; on Suspended, no results have
// been written.
HostOutcome call_host(Store::Impl& store, Thread& thread, Instance* caller, FuncInst& f,
                      uint64_t base, bool may_suspend, std::string& trap) {
    size_t np = f.type.params.size(), nr = f.type.results.size();
    // Arguments and results share the slots from `base`, so the larger count decides the room: 1
    // parameter and 3 results need base + 3.
    uint64_t need = base + std::max(np, nr);
    if (need > thread.stack.size()) thread.stack.resize(need);
    // The arguments are copied out because the host function may run wasm on this thread and grow
    // the stack, which would move the slots under it.
    std::vector<uint64_t> args(thread.stack.begin() + base, thread.stack.begin() + base + np);
    std::vector<uint64_t> results(nr);
    HostCall call{store.store, caller, args, results};
    if (auto failed = f.host(call)) {
        trap = std::move(*failed);
        return HostOutcome::Trapped;
    }
    // A trap is looked at first, so a host function that both fails and asks to suspend is
    // reported as failed.
    if (call.suspend_requested) {
        if (!may_suspend) {
            trap = "a host function cannot suspend a call that is not a task";
            return HostOutcome::Trapped;
        }
        // Records where the results belong and how many there are, since the values in `results`
        // are not copied to the stack on this path.
        thread.resume_at = base;
        thread.resume_count = nr;
        return HostOutcome::Suspended;
    }
    // Takes begin() afresh, as the stack may have been reallocated during the host call.
    std::copy(results.begin(), results.end(), thread.stack.begin() + base);
    return HostOutcome::Returned;
}

// The run loop; called with `handlers_out` only to hand out its table of labels.
std::optional<std::string> run(Store::Impl* store_ptr, Thread* thread_ptr, size_t entry_depth,
                               const void* const** handlers_out) {
    // Label addresses exist only inside this function, which is why the table lives here. Its
    // order must follow the Op enumeration: BIN contributes two entries (slot and immediate
    // operand), LOAD and STORE three each.
    static const void* const labels[] = {
#define X(name) &&L_##name,
        WASM_CONTROL_OPS(X)
#undef X
#define BIN(name, ...) &&L_##name, &&L_##name##Imm,
#define UN(name, ...) &&L_##name,
#define FC_UN(name, ...) &&L_##name,
#include "core/numeric_ops.def"
#define X(second, first) &&L_I32##second##Of##first##Imm,
        WASM_PAIR_OPS(X)
#undef X
#define LOAD(name, ...) &&L_##name, &&L_##name##Add, &&L_##name##AddImm,
#define STORE(name, ...) &&L_##name, &&L_##name##Add, &&L_##name##AddImm,
#include "core/memory_ops.def"
#define X(name) &&L_BrIf##name, &&L_BrIf##name##Imm,
            WASM_FUSED_BRANCH_OPS(X)
#undef X
        &&L_CopyBrIf,
#define X(name) &&L_BrIf##name##OverReturn, &&L_BrIf##name##ImmOverReturn,
            WASM_FUSED_BRANCH_OPS(X)
#undef X
    };
    // Catches a missing or extra entry, but not two swapped ones: the count would still agree.
    static_assert(sizeof(labels) / sizeof(labels[0]) == static_cast<size_t>(Op::Count));
    // Must stay ahead of the first use of `store_ptr` and `thread_ptr`, which are null when only
    // the table is asked for.
    if (handlers_out) {
        *handlers_out = labels;
        return std::nullopt;
    }
    Store::Impl& store = *store_ptr;
    Thread& thread = *thread_ptr;

    const Limits& limits = store.store.limits();
    const size_t max_depth = limits.max_call_depth;
    // While the loop runs, the frame vector is spread to its room (at most the depth limit)
    // and `frame` marks the top; it is cut back to the live frames whenever anything else may
    // look at it (a host function, a trap, the return to the caller).
    PINNED(Frame*, frame, "rbx") = nullptr;
    // One past the last usable Frame, not past the last live one; reaching it on a call means the
    // vector has to grow.
    Frame* frames_end = nullptr;
    Frame* entry_frame = nullptr;  // the frame whose return ends this run
// Resizes only within the present capacity, so nothing is reallocated, and never below the present
// size. Afterwards size() no longer tells how many frames are live.
#define SPREAD_FRAMES()                                                                \
    thread.frames.resize(std::max(thread.frames.size(),                                \
                                  std::min<size_t>(thread.frames.capacity(), max_depth)))
// Takes an index because pointers do not survive a reallocation. Frames below `entry_depth` belong
// to whoever called this run and are not touched by it.
#define RELOAD_FRAMES(top_index)                                 \
    do {                                                         \
        frame = thread.frames.data() + (top_index);              \
        frames_end = thread.frames.data() + thread.frames.size(); \
        entry_frame = thread.frames.data() + entry_depth;        \
    } while (0)
    {
        // Read before spreading, while size() still counts just the live frames.
        size_t top_index = thread.frames.size() - 1;
        SPREAD_FRAMES();
        RELOAD_FRAMES(top_index);
    }
    Instance* inst = frame->instance;
    PINNED(const Instr*, ip, "r12") = frame->fn->code.data();
    if (thread.resume_ip) {  // a suspended task continues after its host call
        ip = thread.resume_ip;
        // Cleared at once, so that another run on this thread does not start at a stale position.
        thread.resume_ip = nullptr;
    }
    PINNED(uint64_t*, fp, "r13") = thread.stack.data() + frame->base;
    // `L_Call` indexes this array directly and so needs no FuncInst for calls inside the instance.
    const CompiledFunction* code_base = nullptr;  // the current instance's functions
    PINNED(uint8_t*, mem, "r14") = nullptr;
    PINNED(uint64_t, mem_size, "r15") = 0;
    // A local copy of the store's counter. It must be written back before other code may look at
    // it and read again afterwards, or spent steps would be lost or counted twice.
    int64_t budget = store.budget;
    // Points to fixed text for traps raised here; messages that come as a std::string travel in
    // `host_trap` and leave through `L_host_trap`.
    const char* trap = nullptr;
    std::string host_trap;
    // The next four carry a call across its labels. They are declared up here because a goto may
    // not jump forward over an initialised variable into its scope.
    FuncInst* target = nullptr;
    const CompiledFunction* callee = nullptr;
    uint32_t arg_base = 0;
    uint64_t call_base = 0;
    // the thread's slots, refreshed whenever they may have moved (a call that grows them, a
    // host function, which may call back into wasm)
    uint64_t* stack_data = thread.stack.data();
    // Compared against on every call, in place of asking the vector.
    uint64_t stack_slots = thread.stack.size();

// Without a memory the size is 0, so any access of at least one byte fails its bounds check before
// the null `mem` is used.
#define RELOAD_MEMORY()                          \
    do {                                         \
        MemInst* m0_ = inst->memory0;            \
        mem = m0_ ? m0_->bytes.data() : nullptr; \
        mem_size = m0_ ? m0_->bytes.size() : 0;  \
    } while (0)
// Expects `inst` to be set already; changing `inst` without this would leave calls and memory
// accesses working on the previous instance.
#define RELOAD_INSTANCE()                     \
    do {                                      \
        code_base = inst->module->code.data(); \
        RELOAD_MEMORY();                      \
    } while (0)
// Does not touch `fp`, which each user must derive again from `stack_data`.
#define RELOAD_STACK()                   \
    do {                                 \
        stack_data = thread.stack.data(); \
        stack_slots = thread.stack.size(); \
    } while (0)
#define DISPATCH() goto* ip->handler
#define NEXT()      \
    do {            \
        ++ip;       \
        DISPATCH(); \
    } while (0)
#define TRAP(text)     \
    do {               \
        trap = (text); \
        goto L_trap;   \
    } while (0)
// A spent budget: a new look at fuel and the interrupt (a trap when either says stop).
#define REFILL_BUDGET()                        \
    do {                                       \
        store.budget = budget;                 \
        if (auto t_ = store.refill_budget()) { \
            host_trap = std::move(*t_);        \
            goto L_host_trap;                  \
        }                                      \
        budget = store.budget;                 \
    } while (0)
// A backward branch spends budget; its new look at fuel and the interrupt is out of line.
#define BRANCH(delta)                                         \
    do {                                                      \
        int32_t d_ = static_cast<int32_t>(delta);             \
        ip += d_;                                             \
        if (d_ <= 0 && --budget < 0) goto L_branch_budget;    \
        DISPATCH();                                           \
    } while (0)

    RELOAD_INSTANCE();
    DISPATCH();

L_Unreachable:
    TRAP(kTrapUnreachable);
// The operand is a signed distance in instructions from this one. A distance of 0 or less costs
// one unit of budget, so a loop cannot run on without a look at the limits; forward branches are
// free.
L_Br:
    BRANCH(ip->a);
L_BrIf:
    if (static_cast<uint32_t>(fp[ip->b])) BRANCH(ip->a);
    NEXT();
// The copy is made whether or not the branch is taken, and before the condition is read. `imm`
// packs two slots, the source in the upper half: 0x0000000500000002 copies slot 5 to slot 2.
L_CopyBrIf:
    fp[static_cast<uint32_t>(ip->imm)] = fp[ip->imm >> 32];
    if (static_cast<uint32_t>(fp[ip->b])) BRANCH(ip->a);
    NEXT();
L_BrUnless:
    if (!static_cast<uint32_t>(fp[ip->b])) BRANCH(ip->a);
    NEXT();
// The targets are the instructions right after this one, c + 1 of them, the last being the
// default. With c = 3, index 1 lands on ip + 2, and index 7 is clamped to 3 and lands on ip + 4.
// The index is unsigned, so a negative i32 also takes the default.
L_BrTable : {
    uint32_t i = static_cast<uint32_t>(fp[ip->b]);
    if (i > ip->c) i = ip->c;
    ip += 1 + i;
    DISPATCH();
}
// Moves the results to the start of the frame. That is where the caller placed its arguments, so
// they appear in the caller's slots with no further copy.
L_Return : {
    uint32_t n = ip->a;
    uint32_t from = ip->b;
    if (n == 1) {
        fp[0] = fp[from];
    } else {
        // Going upwards is right for overlapping ranges, since the source is never below the
        // target: n = 2 and from = 1 copies slot 1 to 0, then 2 to 1.
        for (uint32_t i = 0; i < n; i++)
            fp[i] = fp[from + i];
    }
    // Fetched before `frame` steps down, because the address is kept in the callee's frame.
    const Instr* ret = frame->return_ip;
    // Removes the entry frame too, but leaves the results on the stack at its base for the caller
    // of this run.
    if (frame == entry_frame) {
        thread.frames.resize(entry_depth);
        store.budget = budget;
        return std::nullopt;
    }
    --frame;
    fp = stack_data + frame->base;
    ip = ret;
    // Only a return across instances pays for the reload; otherwise `mem` and `code_base` are
    // still right.
    if (frame->instance != inst) {
        inst = frame->instance;
        RELOAD_INSTANCE();
    }
    DISPATCH();
}
// The callee belongs to the same instance, so this enters past the instance switch and leaves
// `target` unused.
L_Call:
    arg_base = ip->a;
    callee = code_base + ip->b;
    goto L_enter_wasm_with_callee;
    {
    L_enter_wasm:
        callee = target->code;
        if (target->instance != inst) {
            // the caller's frame keeps its instance; a trap here leaves nothing to restore
            inst = target->instance;
            RELOAD_INSTANCE();
        }
    L_enter_wasm_with_callee:
        // Calls spend budget like backward branches, so recursion without any loop also reaches
        // the limit check. The rare paths are out of line and jump back to the matching `_done`
        // label.
        if (--budget < 0) goto L_call_budget;
    L_call_budget_done:
        if (frame + 1 == frames_end) goto L_call_grow_frames;
    L_call_frames_done:
        // An absolute slot index, which stays valid if the stack moves. The frames overlap: with
        // the caller at base 100 and arg_base 7, the callee starts at 107 and finds its arguments
        // in its slots 0 and up.
        call_base = frame->base + arg_base;
        if (call_base + callee->frame_size > stack_slots) goto L_call_grow_stack;
    L_call_stack_done:
        // The loop below steps by four and stops on equality, so `clear_count` has to be a
        // multiple of four. The check above covers `frame_size` slots, which therefore must
        // include the cleared ones.
        fp = stack_data + call_base;
        // most functions have a few locals: four at a time beats a call to memset (the slots
        // past the locals are operand slots, written before they are read)
        for (uint64_t *z = fp + callee->num_params, *end = z + callee->clear_count; z != end;
             z += 4)
            z[0] = z[1] = z[2] = z[3] = 0;
        ++frame;
        *frame = Frame{callee, inst, ip + 1, call_base};
        // Comes after the new frame is filled in, as its return address is taken from the old
        // `ip`.
        ip = callee->code.data();
        DISPATCH();
    }
// Reached when the top frame is the last element, hence depth - 1 as the top after growing.
L_call_grow_frames : {
    // the vector never holds more than the depth limit: a full one at the limit is exhausted
    size_t depth = thread.frames.size();
    if (depth >= max_depth) TRAP(kTrapStack);
    // Doubles with a floor of 64 and the depth limit as ceiling: with a limit of 1000, 10 frames
    // grow to 64, and 600 grow to 1000.
    thread.frames.resize(std::min<size_t>(std::max<size_t>(2 * depth, 64), max_depth));
    RELOAD_FRAMES(depth - 1);
    goto L_call_frames_done;
}
L_call_budget:
    REFILL_BUDGET();
    goto L_call_budget_done;
// Grows to at least `need`, and otherwise doubles, within the slot limit: 1000 slots and a need of
// 1010 give 2000. The old `fp` is stale afterwards, but the code returned to sets it anew.
L_call_grow_stack : {
    uint64_t need = call_base + callee->frame_size;
    if (need > limits.max_stack_slots) TRAP(kTrapStack);
    thread.stack.resize(std::min<uint64_t>(std::max<uint64_t>(need, thread.stack.size() * 2),
                                           limits.max_stack_slots));
    RELOAD_STACK();
    goto L_call_stack_done;
}
// An imported function may be a host function or wasm of another instance; `L_call_target` tells
// them apart.
L_CallImport:
    arg_base = ip->a;
    target = inst->funcs[ip->b];
    goto L_call_target;
L_CallIndirect : {
    arg_base = ip->a;
    TableInst* table = inst->tables[ip->imm];
    uint32_t i = static_cast<uint32_t>(fp[ip->c]);
    // The order of the three checks matters: the index must be valid before the element is read,
    // and the element non-null before it is used to find a function.
    if (i >= table->elems.size()) TRAP(kTrapUndefinedElement);
    uint64_t ref = table->elems[i];
    if (ref == 0) TRAP(kTrapUninitializedElement);
    // References are stored as function address + 1 so that 0 can mean null: a reference of 5 is
    // store.funcs[4].
    target = &store.funcs[ref - 1];
    // Signatures are compared through their ids, so the ids of all instances have to come from one
    // common numbering.
    if (target->type_id != inst->type_ids[ip->b]) TRAP(kTrapIndirectType);
    goto L_call_target;
}
L_call_target:
    if (!target->host) goto L_enter_wasm;
    {
        // Host functions may call back into wasm on this thread: everything the run loop
        // holds is given back first and reloaded after.
        store.budget = budget;
        // Kept as an index because a nested run may grow the frame vector and move it.
        size_t frame_index = static_cast<size_t>(frame - thread.frames.data());
        // Cuts off the spread part, so a nested run pushes its frames directly above the live
        // ones. Shrinking does not reallocate, so `frame` may still be read in the next statement.
        thread.frames.resize(frame_index + 1);
        // Suspending means returning from this function, which only works for the outermost run of
        // a task: in a nested one, the host function that started it would still be waiting on the
        // C++ stack.
        HostOutcome outcome = call_host(store, thread, inst, *target, frame->base + arg_base,
                                        thread.is_task && entry_depth == 0, host_trap);
        SPREAD_FRAMES();
        RELOAD_FRAMES(frame_index);
        // Done before the outcome is examined, because `L_host_trap` writes the local budget back
        // to the store.
        budget = store.budget;
        if (outcome == HostOutcome::Trapped) goto L_host_trap;
        if (outcome == HostOutcome::Suspended) {
            // The frames stay in place for the resumed run, but the spread part must go, as that
            // run finds its top frame from size().
            thread.frames.resize(frame_index + 1);
            thread.suspended = true;
            // Points past the call, so the host function is not called again on resuming.
            thread.resume_ip = ip + 1;
            return std::nullopt;
        }
        RELOAD_STACK();
        fp = stack_data + frame->base;
        // Done even though the instance is the same: the host function may have grown its memory
        // and moved the bytes.
        RELOAD_INSTANCE();
        NEXT();
    }
L_Copy:
    fp[ip->a] = fp[ip->b];
    NEXT();
L_Const:
    fp[ip->a] = ip->imm;
    NEXT();
// Four operands are needed, so the condition's slot number is held in `imm`.
L_Select:
    fp[ip->a] = static_cast<uint32_t>(fp[ip->imm]) ? fp[ip->b] : fp[ip->c];
    NEXT();
L_GlobalGet:
    fp[ip->a] = inst->globals[ip->b]->bits;
    NEXT();
L_GlobalSet:
    inst->globals[ip->b]->bits = fp[ip->c];
    NEXT();
L_RefIsNull:
    fp[ip->a] = fp[ip->b] == 0;
    NEXT();
// Adds 1 to the address, matching the subtraction in `L_CallIndirect`.
L_RefFunc:
    fp[ip->a] = uint64_t{inst->func_addrs[ip->b]} + 1;
    NEXT();
L_TableGet : {
    TableInst* t = inst->tables[ip->imm];
    uint32_t i = static_cast<uint32_t>(fp[ip->b]);
    if (i >= t->elems.size()) TRAP(kTrapTable);
    fp[ip->a] = t->elems[i];
    NEXT();
}
L_TableSet : {
    TableInst* t = inst->tables[ip->imm];
    uint32_t i = static_cast<uint32_t>(fp[ip->b]);
    if (i >= t->elems.size()) TRAP(kTrapTable);
    t->elems[i] = fp[ip->c];
    NEXT();
}
L_TableSize:
    fp[ip->a] = inst->tables[ip->imm]->elems.size();
    NEXT();
// Yields the old size, or 0xffffffff (-1 as an i32) when the maximum would be passed; failing is
// not a trap. Both counts are held in 64 bits, so the sum cannot wrap at 2^32.
L_TableGrow : {
    TableInst* t = inst->tables[ip->imm];
    uint64_t init = fp[ip->b];
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    uint64_t old = t->elems.size();
    if (old + n > t->max) {
        fp[ip->a] = 0xffffffffu;
    } else {
        t->elems.resize(old + n, init);
        fp[ip->a] = static_cast<uint32_t>(old);
    }
    NEXT();
}
L_TableFill : {
    TableInst* t = inst->tables[ip->imm];
    uint64_t i = static_cast<uint32_t>(fp[ip->a]);
    uint64_t v = fp[ip->b];
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    // Checked for the whole range up front, so a trap leaves the table unchanged.
    if (out_of_range(i, n, t->elems.size())) TRAP(kTrapTable);
    std::fill(t->elems.begin() + i, t->elems.begin() + i + n, v);
    NEXT();
}
L_TableCopy : {
    TableInst* dt = inst->tables[ip->imm >> 32];
    TableInst* st = inst->tables[ip->imm & 0xffffffffu];
    uint64_t d = static_cast<uint32_t>(fp[ip->a]);
    uint64_t s = static_cast<uint32_t>(fp[ip->b]);
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    if (out_of_range(s, n, st->elems.size()) || out_of_range(d, n, dt->elems.size()))
        TRAP(kTrapTable);
    // memmove, because both tables may be the same one with overlapping ranges. The test on `n`
    // keeps null pointers of empty vectors away from it.
    if (n) std::memmove(dt->elems.data() + d, st->elems.data() + s, n * sizeof(uint64_t));
    NEXT();
}
L_TableInit : {
    TableInst* t = inst->tables[ip->imm >> 32];
    const auto& seg = inst->elements[ip->imm & 0xffffffffu];
    uint64_t d = static_cast<uint32_t>(fp[ip->a]);
    uint64_t s = static_cast<uint32_t>(fp[ip->b]);
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    // A dropped segment is empty, so it passes only with s = 0 and n = 0.
    if (out_of_range(s, n, seg.size()) || out_of_range(d, n, t->elems.size())) TRAP(kTrapTable);
    std::copy(seg.begin() + s, seg.begin() + s + n, t->elems.begin() + d);
    NEXT();
}
L_ElemDrop:
    inst->elements[ip->imm].clear();
    // Asks the vector to release its storage as well, which clear() alone keeps.
    inst->elements[ip->imm].shrink_to_fit();
    NEXT();
L_MemorySize:
    fp[ip->a] = mem_size / kPageSize;
    NEXT();
// Works like `L_TableGrow`, but in pages: from 1 page, a delta of 2 within the maximum gives 3
// pages and the result 1. Added bytes are zero.
L_MemoryGrow : {
    MemInst* m = inst->memory0;
    uint64_t delta = static_cast<uint32_t>(fp[ip->b]);
    uint64_t old = m->pages();
    if (old + delta > m->max_pages) {
        fp[ip->a] = 0xffffffffu;
    } else {
        m->bytes.resize((old + delta) * kPageSize);
        fp[ip->a] = static_cast<uint32_t>(old);
    }
    // The resize may have moved the bytes, and `mem_size` is what every later bounds check uses.
    RELOAD_MEMORY();
    NEXT();
}
L_MemoryFill : {
    uint64_t d = static_cast<uint32_t>(fp[ip->a]);
    uint8_t v = static_cast<uint8_t>(fp[ip->b]);
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    if (out_of_range(d, n, mem_size)) TRAP(kTrapMemory);
    if (n) std::memset(mem + d, v, n);
    NEXT();
}
L_MemoryCopy : {
    uint64_t d = static_cast<uint32_t>(fp[ip->a]);
    uint64_t s = static_cast<uint32_t>(fp[ip->b]);
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    if (out_of_range(s, n, mem_size) || out_of_range(d, n, mem_size)) TRAP(kTrapMemory);
    // Source and target lie in the same memory and may overlap, which memcpy does not allow.
    if (n) std::memmove(mem + d, mem + s, n);
    NEXT();
}
L_MemoryInit : {
    uint32_t seg_index = static_cast<uint32_t>(ip->imm);
    const auto& seg = inst->module->data[seg_index].bytes;
    // The bytes belong to the module, which instances may share, so dropping only sets a flag in
    // the instance and the segment then counts as empty here.
    uint64_t seg_size = inst->data_dropped[seg_index] ? 0 : seg.size();
    uint64_t d = static_cast<uint32_t>(fp[ip->a]);
    uint64_t s = static_cast<uint32_t>(fp[ip->b]);
    uint64_t n = static_cast<uint32_t>(fp[ip->c]);
    if (out_of_range(s, n, seg_size) || out_of_range(d, n, mem_size)) TRAP(kTrapMemory);
    if (n) std::memcpy(mem + d, seg.data() + s, n);
    NEXT();
}
L_DataDrop:
    inst->data_dropped[ip->imm] = true;
    NEXT();
// Multiplies by a reciprocal and keeps the upper 64 bits. With `imm` as 2^64 / d rounded up, d =
// 10 and n = 37 give 3.7 in units of 2^64, hence 3. Rounding down would be wrong for exact
// multiples: n = 10 would give 0.
L_I32DivUByConstant : {
    uint64_t n = static_cast<uint32_t>(fp[ip->b]);
    fp[ip->a] = static_cast<uint32_t>((static_cast<U128>(ip->imm) * n) >> 64);
    NEXT();
}
// The low 64 bits of the same product are the fractional part of n / d; multiplying them by the
// divisor in `c` brings the remainder into the upper half. For 37 and 10, the fraction 0.7 times
// 10 gives 7.
L_I32RemUByConstant : {
    uint64_t n = static_cast<uint32_t>(fp[ip->b]);
    uint64_t fraction = ip->imm * n;
    fp[ip->a] = static_cast<uint32_t>((static_cast<U128>(fraction) * ip->c) >> 64);
    NEXT();
}

// For use inside an operator body, where it assigns `r`. NaN is tested first, since it has its own
// trap and `trunc_fits` does not accept it.
#define TRUNC(T, x)                                      \
    do {                                                 \
        if (std::isnan(x)) TRAP(kTrapInvalidConversion); \
        if (!trunc_fits<T>(x)) TRAP(kTrapOverflow);      \
        r = static_cast<T>(x);                           \
    } while (0)
// Makes the slot and the immediate form from one body. Both operands are read before the result is
// written, so the target slot may equal a source. A body that traps leaves the target slot as it
// was.
#define BIN(name, opcode, in, out, cin, cout, body) \
    L_##name : {                                    \
        cin a = rd<cin>(fp[ip->b]);                 \
        cin b = rd<cin>(fp[ip->c]);                 \
        cout r;                                     \
        body;                                       \
        fp[ip->a] = wr<cout>(r);                    \
        NEXT();                                     \
    }                                               \
    L_##name##Imm : {                               \
        cin a = rd<cin>(fp[ip->b]);                 \
        cin b = rd<cin>(ip->imm);                   \
        cout r;                                     \
        body;                                       \
        fp[ip->a] = wr<cout>(r);                    \
        NEXT();                                     \
    }
#define UN(name, opcode, in, out, cin, cout, body) \
    L_##name : {                                   \
        cin a = rd<cin>(fp[ip->b]);                \
        cout r;                                    \
        body;                                      \
        fp[ip->a] = wr<cout>(r);                   \
        NEXT();                                    \
    }
#define FC_UN UN
#include "core/numeric_ops.def"
#undef TRUNC

// Shift counts are taken modulo 32, as wasm demands; in C++ a shift by 32 or more would be
// undefined. A count of 33 shifts by 1.
#define PAIR_Shl(x, y) ((x) << ((y) & 31))
#define PAIR_ShrU(x, y) ((x) >> ((y) & 31))
// Goes through int32_t so that the sign bit is copied in from the left.
#define PAIR_ShrS(x, y) static_cast<uint32_t>(static_cast<int32_t>(x) >> ((y) & 31))
#define PAIR_And(x, y) ((x) & (y))
#define PAIR_Or(x, y) ((x) | (y))
#define PAIR_Xor(x, y) ((x) ^ (y))
#define PAIR_Add(x, y) ((x) + (y))
#define PAIR_Sub(x, y) ((x) - (y))
// The reversed subtraction, for when the first result is the right-hand operand.
#define PAIR_SubFrom(x, y) ((y) - (x))
#define PAIR_Mul(x, y) ((x) * (y))
// Two i32 operations in one step: `first` joins slot b with the immediate, `second` joins that
// result with slot c. For Add of Shl with 5 in slot b, an immediate of 2 and 100 in slot c, this
// gives 20 + 100 = 120.
#define X(second, first)                                                                \
    L_I32##second##Of##first##Imm : {                                                   \
        uint32_t t = PAIR_##first(static_cast<uint32_t>(fp[ip->b]),                     \
                                  static_cast<uint32_t>(ip->imm));                      \
        fp[ip->a] = static_cast<uint32_t>(PAIR_##second(t, static_cast<uint32_t>(fp[ip->c]))); \
        NEXT();                                                                         \
    }
    WASM_PAIR_OPS(X)
#undef X

#define LOAD_AT(address, memtype, cout)                                   \
    {                                                                     \
        uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(address)) + ip->imm; \
        if (ea + sizeof(memtype) > mem_size) TRAP(kTrapMemory);           \
        memtype v;                                                        \
        std::memcpy(&v, mem + ea, sizeof(memtype));                       \
        fp[ip->a] = static_cast<cout>(v);                                 \
        NEXT();                                                           \
    }
#define STORE_AT(address, memtype)                                        \
    {                                                                     \
        uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(address)) + ip->imm; \
        if (ea + sizeof(memtype) > mem_size) TRAP(kTrapMemory);           \
        memtype v = static_cast<memtype>(fp[ip->c]);                      \
        std::memcpy(mem + ea, &v, sizeof(memtype));                       \
        NEXT();                                                           \
    }
#define LOAD(name, opcode, type, memtype, cout, align)                       \
    L_##name : LOAD_AT(fp[ip->b], memtype, cout)                             \
    L_##name##Add : LOAD_AT(fp[ip->b] + fp[ip->c], memtype, cout)            \
    L_##name##AddImm : LOAD_AT(fp[ip->b] + ip->c, memtype, cout)
#define STORE(name, opcode, type, cin, memtype, align)                       \
    L_##name : STORE_AT(fp[ip->b], memtype)                                  \
    L_##name##Add : STORE_AT(fp[ip->b] + fp[ip->a], memtype)                 \
    L_##name##AddImm : STORE_AT(fp[ip->b] + ip->a, memtype)
#include "core/memory_ops.def"
#undef LOAD_AT
#undef STORE_AT

#define FUSED(name, cin, cmp)                                                     \
    L_BrIf##name : if (rd<cin>(fp[ip->b]) cmp rd<cin>(fp[ip->c])) BRANCH(ip->a);  \
    NEXT();                                                                       \
    L_BrIf##name##Imm : if (rd<cin>(fp[ip->b]) cmp rd<cin>(ip->c)) BRANCH(ip->a); \
    NEXT();                                                                       \
    L_BrIf##name##OverReturn : if (rd<cin>(fp[ip->b]) cmp rd<cin>(fp[ip->c])) {   \
        ip += 2;                                                                  \
        DISPATCH();                                                               \
    }                                                                             \
    ++ip;                                                                         \
    goto L_Return;                                                                \
    L_BrIf##name##ImmOverReturn : if (rd<cin>(fp[ip->b]) cmp rd<cin>(ip->c)) {    \
        ip += 2;                                                                  \
        DISPATCH();                                                               \
    }                                                                             \
    ++ip;                                                                         \
    goto L_Return;
    FUSED(I32Eq, uint32_t, ==)
    FUSED(I32Ne, uint32_t, !=)
    FUSED(I32LtS, int32_t, <)
    FUSED(I32LtU, uint32_t, <)
    FUSED(I32GtS, int32_t, >)
    FUSED(I32GtU, uint32_t, >)
    FUSED(I32LeS, int32_t, <=)
    FUSED(I32LeU, uint32_t, <=)
    FUSED(I32GeS, int32_t, >=)
    FUSED(I32GeU, uint32_t, >=)
#undef FUSED

L_branch_budget:
    // `ip` has already been moved to the branch target, so dispatching is all that remains after
    // the refill.
    REFILL_BUDGET();
    DISPATCH();
L_host_trap:
    // Drops every frame of this run, including its entry frame, and leaves those of outer runs
    // alone.
    thread.frames.resize(entry_depth);
    store.budget = budget;
    return host_trap;
L_trap:
    thread.frames.resize(entry_depth);
    store.budget = budget;
    return std::string(trap);
}

}  // namespace

// Expects the frame to run already pushed at index `entry_depth`. An empty result means that it
// returned or, for a task, that it was suspended, which `thread.suspended` tells; otherwise the
// result is the trap's message.
std::optional<std::string> execute(Store::Impl& store, Thread& thread, size_t entry_depth) {
    return run(&store, &thread, entry_depth, nullptr);
}

// Gives the code that builds instructions the handler addresses, indexed by Op. The table is
// fetched once, on first use, and stays valid for the life of the program because it is static in
// `run`.
const void* const* interpreter_handlers() {
    static const void* const* handlers = [] {
        const void* const* table = nullptr;
        (void)run(nullptr, nullptr, 0, &table);
        return table;
    }();
    return handlers;
}

}  // namespace wasm
