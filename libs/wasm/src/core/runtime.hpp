#pragma once
// The objects of a store and the interpreter's thread state.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/module.hpp"

namespace wasm {

inline constexpr const char* kTrapUnreachable = "unreachable";
inline constexpr const char* kTrapDivZero = "integer divide by zero";
inline constexpr const char* kTrapOverflow = "integer overflow";
inline constexpr const char* kTrapInvalidConversion = "invalid conversion to integer";
inline constexpr const char* kTrapMemory = "out of bounds memory access";
inline constexpr const char* kTrapTable = "out of bounds table access";
inline constexpr const char* kTrapUndefinedElement = "undefined element";
inline constexpr const char* kTrapUninitializedElement = "uninitialized element";
inline constexpr const char* kTrapIndirectType = "indirect call type mismatch";
inline constexpr const char* kTrapStack = "call stack exhausted";
inline constexpr const char* kTrapInterrupted = "interrupted";
inline constexpr const char* kTrapFuel = "all fuel consumed";

constexpr uint64_t kPageSize = 65536;

struct FuncInst {
    FuncType type;
    uint32_t type_id = 0;          // the store's canonical number of `type`
    Instance* instance = nullptr;  // null for host functions
    const CompiledFunction* code = nullptr;
    HostFunc host;
};

struct MemInst {
    std::vector<uint8_t> bytes;
    uint64_t max_pages = 0;  // the declared maximum, capped by the store's limit
    uint64_t pages() const { return bytes.size() / kPageSize; }
};

struct TableInst {
    ValType type = ValType::FuncRef;
    std::vector<uint64_t> elems;
    uint64_t max = 0;
};

struct GlobalInst {
    ValType type = ValType::I32;
    bool mutable_ = false;
    uint64_t bits = 0;
};

struct Instance {
    std::shared_ptr<const Module> owned;
    const Module* module = nullptr;
    std::vector<FuncInst*> funcs;
    std::vector<uint32_t> func_addrs;
    std::vector<TableInst*> tables;
    std::vector<uint32_t> table_addrs;
    std::vector<MemInst*> memories;
    std::vector<uint32_t> memory_addrs;
    std::vector<GlobalInst*> globals;
    std::vector<uint32_t> global_addrs;
    std::vector<uint32_t> type_ids;
    MemInst* memory0 = nullptr;
    std::vector<std::vector<uint64_t>> elements;  // evaluated segments; emptied when dropped
    std::vector<bool> data_dropped;
    std::map<std::string, Extern, std::less<>> exports;
};

struct Frame {
    const CompiledFunction* fn;
    Instance* instance;
    const Instr* return_ip;  // where the caller continues
    uint64_t base;           // index of the frame's first slot in the thread's stack
};

// A guest thread: its slots and frames live on the heap, so a call can stop at any
// instruction and continue later without a native stack of its own.
struct Thread {
    std::vector<uint64_t> stack;
    std::vector<Frame> frames;
    bool is_task = false;  // host functions may suspend it
    // Set while suspended: where the guest continues and where the host results go.
    bool suspended = false;
    const Instr* resume_ip = nullptr;
    uint64_t resume_at = 0;
    size_t resume_count = 0;
    uint64_t top() const {
        return frames.empty() ? 0 : frames.back().base + frames.back().fn->frame_size;
    }
};

struct Store::Impl {
    Store& store;
    std::deque<FuncInst> funcs;
    std::deque<MemInst> memories;
    std::deque<TableInst> tables;
    std::deque<GlobalInst> globals;
    std::deque<Instance> instances;
    std::map<std::string, uint32_t> type_ids;
    Thread thread;
    std::vector<std::shared_ptr<void>> attachments;  // component instances living in the store
    int64_t budget = 0;  // loop iterations and calls before the next look at fuel and interrupt

    explicit Impl(Store& s) : store(s) {}
    uint32_t type_id(const FuncType& type);
    // Runs a function to its end; results replace the arguments in `values`.
    std::optional<std::string> invoke(FuncInst& func, std::vector<uint64_t>& values);
    // A fresh budget; a trap text when fuel is spent or an interrupt is pending.
    std::optional<std::string> refill_budget();
};

struct Task {
    Thread thread;
    FuncInst* func = nullptr;
    bool finished = false;
    std::vector<Value> results;
};

// The interpreter: runs the thread's top frame until the frame at `entry_depth` returns, or
// until a host function suspends a task's thread (then `thread.suspended` is set).
std::optional<std::string> execute(Store::Impl& store, Thread& thread, size_t entry_depth);

}  // namespace wasm
