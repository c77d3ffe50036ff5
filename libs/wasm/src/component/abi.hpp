#pragma once
// The canonical ABI: how component values sit in core values (flattening) and in linear memory
// (sizes, alignments, loads and stores), for one side of a call with its options.

#include <vector>

#include "component/component.hpp"
#include "core/runtime.hpp"

namespace wasm {

constexpr size_t kMaxFlatParams = 16;
constexpr size_t kMaxFlatResults = 1;

// The memory, allocator and string encoding of one side of a call, and the instance whose
// handle table own and borrow values of host resources go through.
struct AbiContext {
    Store::Impl* store = nullptr;
    MemInst* memory = nullptr;
    FuncInst* realloc = nullptr;
    CanonOptions::Encoding encoding = CanonOptions::Encoding::Utf8;
    ComponentInstance* inst = nullptr;
    // A call the guest makes: its own handles it lends as borrows, to give back when the call
    // ends (none: nothing to lend, as for a result).
    std::vector<uint32_t>* lends = nullptr;
};

// A guest's handle of a host resource becomes the host's number on the way out (an owned
// handle leaves the guest's table) and a host's number a fresh guest handle on the way in (a
// borrow one scoped to the call being entered). The host names a resource the guest defines
// by the guest's handle: an own one given out is the host's until it comes back, and a borrow
// of it reaches the guest as its representation, lent for the call.
Result<uint64_t> lift_handle(AbiContext& cx, const CType& t, uint64_t handle);
Result<uint64_t> lower_handle(AbiContext& cx, const CType& t, uint64_t rep);

uint32_t abi_alignment(const CType& t);
uint32_t abi_size(const CType& t);
void flatten(const CType& t, std::vector<ValType>& out);
std::vector<ValType> flatten_all(const std::vector<CTypeRef>& types);

// Results hold the trap text on failure.
Result<Val> load_value(AbiContext& cx, uint64_t ptr, const CType& t);
Result<void> store_value(AbiContext& cx, const Val& v, const CType& t, uint64_t ptr);

struct FlatReader {
    const std::vector<uint64_t>& values;
    size_t next = 0;
    uint64_t take() { return next < values.size() ? values[next++] : 0; }
};
Result<Val> lift_flat(AbiContext& cx, FlatReader& in, const CType& t);
Result<void> lower_flat(AbiContext& cx, const Val& v, const CType& t, std::vector<uint64_t>& out);

// Calls the context's realloc for a fresh block; its result checked for alignment and bounds.
// A realloc that traps or answers out of bounds leaves the instance trapped.
Result<uint64_t> abi_allocate(AbiContext& cx, uint64_t size, uint32_t align);
// The instance takes no further call: the guest's state may be half changed.
void mark_trapped(ComponentInstance& inst, const std::string& text);

}  // namespace wasm
