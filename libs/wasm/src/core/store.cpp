// Stores: creation of host items, instantiation (import matching, segments, start) and calls.

#include <bit>
#include <cstring>

#include "core/runtime.hpp"

namespace wasm {

// The return after the switch covers a value outside the enumerators, so callers building error
// texts always get a valid string.
const char* val_type_name(ValType type) {
    switch (type) {
        case ValType::I32:
            return "i32";
        case ValType::I64:
            return "i64";
        case ValType::F32:
            return "f32";
        case ValType::F64:
            return "f64";
        case ValType::V128:
            return "v128";
        case ValType::FuncRef:
            return "funcref";
        case ValType::ExternRef:
            return "externref";
    }
    return "any";
}

const char* extern_kind_name(ExternKind kind) {
    switch (kind) {
        case ExternKind::Func:
            return "function";
        case ExternKind::Table:
            return "table";
        case ExternKind::Memory:
            return "memory";
        case ExternKind::Global:
            return "global";
    }
    return "?";
}

// Two parameters and one result read as `(i32, i64) -> (f32)`; empty lists still print their
// parentheses, as in `() -> ()`.
std::string func_type_text(const FuncType& type) {
    auto list = [](const std::vector<ValType>& v) {
        std::string s = "(";
        for (size_t i = 0; i < v.size(); i++)
            s += (i ? ", " : "") + std::string(val_type_name(v[i]));
        return s + ")";
    };
    return list(type.params) + " -> " + list(type.results);
}

Value Value::f32(float v) {
    // Copies the bit pattern rather than converting the number, so NaN payloads and the sign of
    // zero are kept. The upper 32 bits of the slot become zero.
    return {ValType::F32, std::bit_cast<uint32_t>(v)};
}
Value Value::f64(double v) {
    return {ValType::F64, std::bit_cast<uint64_t>(v)};
}
float Value::as_f32() const {
    // Only the low half of the slot holds the float; the cast drops whatever is above it.
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}
double Value::as_f64() const {
    return std::bit_cast<double>(bits);
}

// Decoding comes first because validation works on the decoded module and fills its `code`.
// Validation needs the same `bytes` again, since function bodies are kept as byte ranges into the
// binary. The result is const, as instances keep pointers into it.
Result<std::shared_ptr<const Module>> compile(std::span<const uint8_t> bytes) {
    auto decoded = decode_module(bytes);
    if (!decoded) return vorn::make_error(decoded.error());
    auto module = std::make_shared<Module>(std::move(*decoded));
    auto valid = validate_and_compile(*module, bytes);
    if (!valid) return vorn::make_error(valid.error());
    return std::shared_ptr<const Module>(std::move(module));
}

std::vector<ImportInfo> module_imports(const Module& module) {
    std::vector<ImportInfo> out;
    for (const auto& im : module.imports) {
        ImportInfo info{im.module, im.name, im.kind, std::nullopt};
        // `type_index` has a meaning for function imports only; the other kinds leave `func`
        // empty.
        if (im.kind == ExternKind::Func) info.func = module.types[im.type_index];
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<ExportInfo> module_exports(const Module& module) {
    std::vector<ExportInfo> out;
    for (const auto& e : module.exports) {
        ExportInfo info{e.name, e.kind, std::nullopt};
        // The export index counts imported functions too, and `func_type` expects exactly that
        // numbering.
        if (e.kind == ExternKind::Func) info.func = module.func_type(e.index);
        out.push_back(std::move(info));
    }
    return out;
}

std::span<uint8_t> HostCall::memory() const {
    // A host function invoked directly from the host has no caller, and a guest instance may have
    // no memory; both give an empty span. Otherwise the span points into the memory's vector and
    // is invalid once that vector is reallocated.
    if (!caller || !caller->memory0) return {};
    return caller->memory0->bytes;
}

// Numbers function types by structure, so equal signatures from different modules in this store
// get the same id and can be compared as integers.
uint32_t Store::Impl::type_id(const FuncType& type) {
    std::string key;
    for (ValType v : type.params)
        key.push_back(static_cast<char>(v));
    // The separator keeps parameters and results apart: without it `(i32) -> ()` and `() -> (i32)`
    // would give the same key.
    key.push_back(0);
    for (ValType v : type.results)
        key.push_back(static_cast<char>(v));
    // For a known key `emplace` changes nothing and yields the existing entry. A new key gets the
    // map size before insertion, so ids run 0, 1, 2 and so on.
    auto [it, inserted] = type_ids.emplace(std::move(key), static_cast<uint32_t>(type_ids.size()));
    return it->second;
}

namespace {
constexpr int64_t kPollInterval = 1 << 16;
}

std::optional<std::string> Store::Impl::refill_budget() {
    // The exchange clears the flag as it reads it, so one request stops one run and does not trap
    // the next call as well.
    if (store.interrupt_.exchange(false)) {
        budget = 0;
        return std::string(kTrapInterrupted);
    }
    if (store.fuel_) {
        if (*store.fuel_ == 0) {
            budget = 0;
            return std::string(kTrapFuel);
        }
        // Fuel is taken from the store in advance, a chunk at a time. With 100000 units the first
        // chunk is 65536, leaving 34464 in the store.
        uint64_t chunk = std::min<uint64_t>(*store.fuel_, kPollInterval);
        *store.fuel_ -= chunk;
        // One unit of the chunk counts as spent by the refill itself, so a chunk of 65536 gives a
        // budget of 65535 and a last chunk of 1 gives 0.
        budget = static_cast<int64_t>(chunk) - 1;
        return std::nullopt;
    }
    // Without a fuel limit the budget is still finite, so that a long run comes back here to look
    // at the interrupt flag.
    budget = kPollInterval;
    return std::nullopt;
}

// Host functions are called directly; guest functions get a frame on the store's own thread and
// run in `execute`. On a trap or a host failure `values` is not replaced by results.
std::optional<std::string> Store::Impl::invoke(FuncInst& func, std::vector<uint64_t>& values) {
    size_t nr = func.type.results.size();
    if (values.size() != func.type.params.size()) return std::string("wrong number of arguments");
    if (func.host) {
        std::vector<uint64_t> results(nr);
        // The null caller marks a call made without a guest instance, so `HostCall::memory`
        // returns an empty span here.
        HostCall call{store, nullptr, values, results};
        if (auto failed = func.host(call)) return failed;
        values = std::move(results);
        return std::nullopt;
    }
    const Limits& limits = store.limits();
    Thread& t = thread;
    // Not always zero: a call made while frames are still on this thread is placed above them.
    // `execute` then stops when this frame returns and leaves the outer ones alone.
    size_t entry_depth = t.frames.size();
    if (entry_depth >= limits.max_call_depth) return std::string(kTrapStack);
    uint64_t base = t.top();
    const CompiledFunction* fn = func.code;
    uint64_t need = base + fn->frame_size;
    if (need > limits.max_stack_slots) return std::string(kTrapStack);
    // Growing may move the slots, so `fp` is taken only afterwards and frames store `base` as an
    // index. The test for an empty stack gives even a frame of size 0 real storage.
    if (need > t.stack.size() || t.stack.empty()) t.stack.resize(std::max<uint64_t>(need, 1024));
    uint64_t* fp = t.stack.data() + base;
    std::copy(values.begin(), values.end(), fp);
    // Declared locals must start at zero, and the slots may hold leftovers of earlier calls.
    // `num_locals` includes the parameters: with 2 parameters and 5 locals, slots 2 to 4 are
    // cleared.
    std::memset(fp + fn->num_params, 0, (fn->num_locals - fn->num_params) * sizeof(uint64_t));
    // The null return address fits a frame whose caller is the host: there is no guest instruction
    // to continue at.
    t.frames.push_back(Frame{fn, func.instance, nullptr, base});
    // Calls from the host start with a fresh look at fuel and the interrupt flag.
    if (entry_depth == 0) {
        budget = 0;
    }
    if (auto trap = execute(*this, t, entry_depth)) return trap;
    // Results are read from the frame's first slots. They are addressed through `base`, not `fp`,
    // because the stack may have been reallocated during the run.
    values.assign(t.stack.begin() + base, t.stack.begin() + base + nr);
    if (entry_depth == 0 && store.fuel_) {
        // give back what the last chunk left unused
        *store.fuel_ += static_cast<uint64_t>(std::max<int64_t>(budget, 0));
        // Cleared so that the same units cannot be returned twice.
        budget = 0;
    }
    return std::nullopt;
}

// `Impl` keeps a reference to this very object, so it depends on the store staying at its address.
Store::Store(Limits limits) : limits_(limits), impl_(std::make_unique<Impl>(*this)) {}
// Defined here because the unique pointer needs the complete `Impl` type to destroy it.
Store::~Store() = default;

Extern Store::add_host_func(FuncType type, HostFunc func) {
    FuncInst& f = impl_->funcs.emplace_back();
    // The id must be computed before the next line moves `type` away.
    f.type_id = impl_->type_id(type);
    f.type = std::move(type);
    f.host = std::move(func);
    // An address is the item's index in the deque for its kind. Items are only appended, so
    // addresses stay valid, and appending to a deque does not move the elements others point to.
    return {ExternKind::Func, static_cast<uint32_t>(impl_->funcs.size() - 1)};
}

Extern Store::add_global(ValType type, bool mutable_, Value value) {
    impl_->globals.push_back(GlobalInst{type, mutable_, value.bits});
    return {ExternKind::Global, static_cast<uint32_t>(impl_->globals.size() - 1)};
}

namespace {

Result<MemInst*> new_memory(Store::Impl& s, const Limits& limits, uint64_t min,
                            std::optional<uint64_t> max) {
    // Checked before anything is appended, so a refused memory adds no entry to the store.
    if (min > limits.max_memory_pages)
        return vorn::make_error("memory minimum of " + std::to_string(min) +
                                " pages exceeds the store's limit of " +
                                std::to_string(limits.max_memory_pages));
    MemInst& m = s.memories.emplace_back();
    // A memory without a declared maximum gets 65536 pages, the 4 GiB a 32-bit address can reach,
    // and then the store's cap. With a cap of 1000 pages the result is 1000.
    m.max_pages = std::min<uint64_t>(max.value_or(65536), limits.max_memory_pages);
    m.bytes.assign(min * kPageSize, 0);
    return &m;
}

Result<TableInst*> new_table(Store::Impl& s, const Limits& limits, ValType type, uint64_t min,
                             std::optional<uint64_t> max) {
    if (min > limits.max_table_elements)
        return vorn::make_error("table minimum of " + std::to_string(min) +
                                " elements exceeds the store's limit of " +
                                std::to_string(limits.max_table_elements));
    TableInst& t = s.tables.emplace_back();
    t.type = type;
    t.max = std::min<uint64_t>(max.value_or(0xffffffffull), limits.max_table_elements);
    // Zero is the null reference, so new elements start out as null.
    t.elems.assign(min, 0);
    return &t;
}

// `have_min` is the current size, so an item that has grown can satisfy a larger minimum. A wanted
// maximum also needs a maximum on the item that is no larger: an item with maximum 10 does not fit
// an import allowing 5.
bool limits_match(uint64_t have_min, std::optional<uint64_t> have_max, const TableLimits& want) {
    if (have_min < want.min) return false;
    if (want.max) {
        if (!have_max || *have_max > *want.max) return false;
    }
    return true;
}

}  // namespace

Result<Extern> Store::add_memory(uint64_t min_pages, std::optional<uint64_t> max_pages) {
    auto m = new_memory(*impl_, limits_, min_pages, max_pages);
    if (!m) return vorn::make_error(m.error());
    return Extern{ExternKind::Memory, static_cast<uint32_t>(impl_->memories.size() - 1)};
}

Result<Extern> Store::add_table(ValType type, uint64_t min, std::optional<uint64_t> max) {
    auto t = new_table(*impl_, limits_, type, min, max);
    if (!t) return vorn::make_error(t.error());
    return Extern{ExternKind::Table, static_cast<uint32_t>(impl_->tables.size() - 1)};
}

Result<Instance*> Store::instantiate(std::shared_ptr<const Module> module, const Imports& imports) {
    auto r = instantiate(*module, imports);
    // Functions and the instance itself point into the module, so the instance takes a share of
    // it. With the other overload the caller must keep the module alive for as long as the
    // instance can be used.
    if (r) (*r)->owned = std::move(module);
    return r;
}

// Builds the instance in dependency order: imports, functions, tables, memories, globals, exports,
// segments, start function. Imported items go first in each list, which makes list positions equal
// the module's own indices. An error returns at once, and items created or segments written before
// it stay in the store.
Result<Instance*> Store::instantiate(const Module& m, const Imports& imports) {
    Impl& s = *impl_;
    // The reference stays valid while the store gains more instances, because a deque does not
    // move its elements on append. Functions rely on this through their `instance` pointer.
    Instance& inst = s.instances.emplace_back();
    inst.module = &m;
    for (const auto& t : m.types)
        inst.type_ids.push_back(s.type_id(t));

    for (const auto& im : m.imports) {
        std::string what = "`" + im.module + "::" + im.name + "`";
        auto it = imports.find({im.module, im.name});
        if (it == imports.end())
            return vorn::make_error("unknown import: " + what + " has not been defined");
        Extern e = it->second;
        // The kind is compared before the address is used, since each kind has its own address
        // space and the same number can name a function or a table.
        if (e.kind != im.kind)
            return vorn::make_error("incompatible import type for " + what + ": expected " +
                                    extern_kind_name(im.kind) + ", found " +
                                    extern_kind_name(e.kind));
        switch (im.kind) {
            case ExternKind::Func: {
                FuncInst& f = s.funcs.at(e.address);
                if (f.type != m.types[im.type_index])
                    return vorn::make_error("incompatible import type for " + what + ": expected " +
                                            func_type_text(m.types[im.type_index]) + ", found " +
                                            func_type_text(f.type));
                inst.funcs.push_back(&f);
                inst.func_addrs.push_back(e.address);
                break;
            }
            case ExternKind::Table: {
                TableInst& t = s.tables.at(e.address);
                // The current element count, not the original minimum, is matched against the
                // import.
                if (t.type != im.table.elem ||
                    !limits_match(t.elems.size(), t.max, im.table.limits))
                    return vorn::make_error("incompatible import type for " + what);
                inst.tables.push_back(&t);
                inst.table_addrs.push_back(e.address);
                break;
            }
            case ExternKind::Memory: {
                MemInst& mem = s.memories.at(e.address);
                if (!limits_match(mem.pages(), mem.max_pages, im.memory))
                    return vorn::make_error("incompatible import type for " + what);
                inst.memories.push_back(&mem);
                inst.memory_addrs.push_back(e.address);
                break;
            }
            case ExternKind::Global: {
                GlobalInst& g = s.globals.at(e.address);
                // Both the value type and the mutability must be equal; a mutable global does not
                // satisfy an immutable import.
                if (g.type != im.global.type || g.mutable_ != im.global.mutable_)
                    return vorn::make_error("incompatible import type for " + what);
                // Stores a pointer to the shared item, not a copy, so writes to the global are
                // seen by every instance that imports it.
                inst.globals.push_back(&g);
                inst.global_addrs.push_back(e.address);
                break;
            }
        }
    }
    // Driven by the compiled code, so the module must have passed `validate_and_compile`; after
    // decoding alone this list has not been filled.
    for (size_t i = 0; i < m.code.size(); i++) {
        FuncInst& f = s.funcs.emplace_back();
        // `functions` lists imports first: with 2 imported functions, the first defined one has
        // its type index at position 2.
        uint32_t ti = m.functions[m.imported_funcs + i];
        f.type = m.types[ti];
        f.type_id = inst.type_ids[ti];
        f.instance = &inst;
        f.code = &m.code[i];
        inst.funcs.push_back(&f);
        inst.func_addrs.push_back(static_cast<uint32_t>(s.funcs.size() - 1));
    }
    for (size_t i = m.imported_tables; i < m.tables.size(); i++) {
        const auto& tt = m.tables[i];
        auto t = new_table(s, limits_, tt.elem, tt.limits.min, tt.limits.max);
        if (!t) return vorn::make_error(t.error());
        inst.tables.push_back(*t);
        inst.table_addrs.push_back(static_cast<uint32_t>(s.tables.size() - 1));
    }
    for (size_t i = m.imported_memories; i < m.memories.size(); i++) {
        auto mem = new_memory(s, limits_, m.memories[i].min, m.memories[i].max);
        if (!mem) return vorn::make_error(mem.error());
        inst.memories.push_back(*mem);
        inst.memory_addrs.push_back(static_cast<uint32_t>(s.memories.size() - 1));
    }
    // Set only after imported and defined memories are both in place, and before the start
    // function, which may call host code that asks for memory 0.
    inst.memory0 = inst.memories.empty() ? nullptr : inst.memories[0];

    // Evaluates a constant expression against the instance built so far. The functions and globals
    // it refers to must already be in the lists, which fixes the place of the steps below.
    auto eval = [&](const ConstExpr& e) -> uint64_t {
        switch (e.kind) {
            case ConstExpr::Kind::Value:
                return e.bits;
            case ConstExpr::Kind::GlobalGet:
                return inst.globals[e.index]->bits;
            case ConstExpr::Kind::RefFunc:
                // References are stored as address plus one because 0 means null: the function at
                // address 0 becomes 1.
                return uint64_t{inst.func_addrs[e.index]} + 1;
            case ConstExpr::Kind::RefNull:
                return 0;
        }
        return 0;
    };
    // Globals are added one by one, so an initializer can read the imported globals and those
    // defined before it.
    for (const auto& g : m.globals) {
        s.globals.push_back(GlobalInst{g.type.type, g.type.mutable_, eval(g.init)});
        inst.globals.push_back(&s.globals.back());
        inst.global_addrs.push_back(static_cast<uint32_t>(s.globals.size() - 1));
    }
    // Runs after all four address lists are complete, as an export may name any imported or
    // defined item.
    for (const auto& e : m.exports) {
        const std::vector<uint32_t>& addrs = e.kind == ExternKind::Func     ? inst.func_addrs
                                             : e.kind == ExternKind::Table  ? inst.table_addrs
                                             : e.kind == ExternKind::Memory ? inst.memory_addrs
                                                                            : inst.global_addrs;
        inst.exports[e.name] = Extern{e.kind, addrs[e.index]};
    }

    // Every segment is evaluated before any is copied, so `inst.elements` has the same indices as
    // the module's segments. Passive ones keep their values for later use.
    for (const auto& seg : m.elements) {
        std::vector<uint64_t> values;
        values.reserve(seg.items.size());
        for (const auto& item : seg.items)
            values.push_back(eval(item));
        inst.elements.push_back(std::move(values));
    }
    inst.data_dropped.assign(m.data.size(), false);

    for (size_t i = 0; i < m.elements.size(); i++) {
        const auto& seg = m.elements[i];
        if (seg.mode == ElementSegment::Mode::Passive) continue;
        if (seg.mode == ElementSegment::Mode::Active) {
            TableInst* t = inst.tables[seg.table];
            // The offset is an unsigned 32-bit number, so an i32 of -1 becomes 4294967295 rather
            // than a negative position.
            uint64_t offset = static_cast<uint32_t>(eval(seg.offset));
            const auto& values = inst.elements[i];
            // Testing the offset first keeps the subtraction from wrapping. With 10 elements and
            // offset 8, three values fail because only 2 places are left; offset 10 passes for an
            // empty segment.
            if (offset > t->elems.size() || values.size() > t->elems.size() - offset)
                return vorn::make_error(kTrapTable);
            std::copy(values.begin(), values.end(), t->elems.begin() + offset);
        }
        // Active segments are dropped once copied, and declarative ones without being copied; only
        // passive ones get past this with their values kept.
        inst.elements[i].clear();
    }
    for (size_t i = 0; i < m.data.size(); i++) {
        const auto& seg = m.data[i];
        if (!seg.active) continue;
        MemInst* mem = inst.memories[seg.memory];
        uint64_t offset = static_cast<uint32_t>(eval(seg.offset));
        if (offset > mem->bytes.size() || seg.bytes.size() > mem->bytes.size() - offset)
            return vorn::make_error(kTrapMemory);
        // Skips empty segments, whose data pointer may be null; `memcpy` does not allow null
        // pointers even for a size of zero.
        if (!seg.bytes.empty())
            std::memcpy(mem->bytes.data() + offset, seg.bytes.data(), seg.bytes.size());
        // A copied active segment counts as dropped; passive ones stay available to the instance.
        inst.data_dropped[i] = true;
    }
    if (m.start) {
        std::vector<uint64_t> none;
        // Runs last because the start function can use everything set up above. A trap in it fails
        // the instantiation, though its earlier effects on shared items remain.
        if (auto trap = s.invoke(*inst.funcs[*m.start], none)) return vorn::make_error(*trap);
    }
    return &inst;
}

std::optional<Extern> Store::exported(const Instance& instance, const std::string& name) const {
    auto it = instance.exports.find(name);
    if (it == instance.exports.end()) return std::nullopt;
    return it->second;
}

const FuncType& Store::func_type(Extern func) const {
    return impl_->funcs.at(func.address).type;
}

Result<std::vector<Value>> Store::call(Extern func, std::span<const Value> args) {
    if (func.kind != ExternKind::Func || func.address >= impl_->funcs.size())
        return vorn::make_error("not a function");
    // The reference is used again after the call to read the result types. It stays valid even if
    // functions are added meanwhile, since they live in a deque.
    FuncInst& f = impl_->funcs[func.address];
    if (args.size() != f.type.params.size())
        return vorn::make_error("expected " + std::to_string(f.type.params.size()) +
                                " arguments, got " + std::to_string(args.size()));
    std::vector<uint64_t> values;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i].type != f.type.params[i])
            return vorn::make_error("argument " + std::to_string(i) + ": expected " +
                                    val_type_name(f.type.params[i]) + ", got " +
                                    val_type_name(args[i].type));
        // Clears the upper half of an i32 slot, so a sign-extended -1 goes in as 0xffffffff rather
        // than with all 64 bits set.
        values.push_back(args[i].type == ValType::I32 ? static_cast<uint32_t>(args[i].bits)
                                                      : args[i].bits);
    }
    if (auto trap = impl_->invoke(f, values)) return vorn::make_error(*trap);
    std::vector<Value> out;
    // On success `invoke` has replaced the arguments in `values` with the results, in the order of
    // the function's result types.
    for (size_t i = 0; i < f.type.results.size(); i++)
        out.push_back(Value{f.type.results[i], values[i]});
    return out;
}

Result<std::vector<Value>> Store::call(Instance& instance, const std::string& name,
                                       std::span<const Value> args) {
    auto e = exported(instance, name);
    // A missing name and an export of another kind give the same error.
    if (!e || e->kind != ExternKind::Func)
        return vorn::make_error("no exported function `" + name + "`");
    return call(*e, args);
}

namespace {

// After a task's thread stopped: either it finished (results taken) or it is suspended.
void settle(Task& task) {
    if (task.thread.suspended) return;
    task.finished = true;
    const auto& results = task.func->type.results;
    // A task's first frame has base 0, so its results are in the first slots of the task's own
    // stack.
    for (size_t i = 0; i < results.size(); i++)
        task.results.push_back(Value{results[i], task.thread.stack[i]});
}

}  // namespace

// Runs guest code on a thread owned by the task instead of the store's thread, so it can stay
// suspended while other calls run. The returned task is either finished or waiting for `resume`; a
// trap before that point returns an error and no task.
Result<std::shared_ptr<Task>> Store::start(Extern func, std::span<const Value> args) {
    if (func.kind != ExternKind::Func || func.address >= impl_->funcs.size())
        return vorn::make_error("not a function");
    FuncInst& f = impl_->funcs[func.address];
    // A host function has no compiled code, so no frame could be built for it below.
    if (f.host) return vorn::make_error("a task runs guest code: this is a host function");
    if (args.size() != f.type.params.size())
        return vorn::make_error("expected " + std::to_string(f.type.params.size()) +
                                " arguments, got " + std::to_string(args.size()));
    auto task = std::make_shared<Task>();
    task->func = &f;
    Thread& t = task->thread;
    t.is_task = true;
    const CompiledFunction* fn = f.code;
    // New slots are zero, which also initialises the declared locals; `invoke` has to clear them
    // because it reuses a stack.
    t.stack.resize(std::max<uint64_t>(fn->frame_size, 256));
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i].type != f.type.params[i])
            return vorn::make_error("argument " + std::to_string(i) + ": expected " +
                                    val_type_name(f.type.params[i]) + ", got " +
                                    val_type_name(args[i].type));
        t.stack[i] =
            args[i].type == ValType::I32 ? static_cast<uint32_t>(args[i].bits) : args[i].bits;
    }
    t.frames.push_back(Frame{fn, f.instance, nullptr, 0});
    // The budget belongs to the store and may be left over from another run; zero makes this run
    // start with its own look at fuel and interrupt.
    impl_->budget = 0;
    if (auto trap = execute(*impl_, t, 0)) return vorn::make_error(*trap);
    settle(*task);
    return task;
}

Result<void> Store::resume(Task& task, std::span<const uint64_t> host_results) {
    Thread& t = task.thread;
    if (!t.suspended) return vorn::make_error("the task is not suspended");
    // The count must match what the suspended call expects, as the copy below writes straight into
    // the guest's slots.
    if (host_results.size() != t.resume_count)
        return vorn::make_error("expected " + std::to_string(t.resume_count) + " results, got " +
                                std::to_string(host_results.size()));
    std::copy(host_results.begin(), host_results.end(), t.stack.begin() + t.resume_at);
    // Cleared before running, so that `settle` finds the flag set only if the guest suspends
    // again.
    t.suspended = false;
    impl_->budget = 0;
    if (auto trap = execute(*impl_, t, 0)) {
        // A trapped task counts as finished but has no results, and with `suspended` cleared it
        // cannot be resumed.
        task.finished = true;
        return vorn::make_error(*trap);
    }
    settle(task);
    return {};
}

bool Store::finished(const Task& task) {
    return task.finished;
}

const std::vector<Value>& Store::results(const Task& task) {
    return task.results;
}

std::span<uint8_t> Store::memory_data(Extern memory) {
    // The span covers the current size and must be fetched again after the memory's storage
    // changes.
    return impl_->memories.at(memory.address).bytes;
}

Value Store::global_value(Extern global) const {
    const GlobalInst& g = impl_->globals.at(global.address);
    return Value{g.type, g.bits};
}

Result<void> Store::set_global(Extern global, Value value) {
    GlobalInst& g = impl_->globals.at(global.address);
    if (!g.mutable_) return vorn::make_error("global is immutable");
    if (g.type != value.type) return vorn::make_error("type mismatch");
    // Instances hold pointers to this same object, so the new value is visible to guest code at
    // once.
    g.bits = value.bits;
    return {};
}

}  // namespace wasm
