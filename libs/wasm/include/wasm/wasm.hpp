#pragma once
// Our WebAssembly runtime: core modules (decoder, validator, interpreter) and, built on them,
// components. The host sees modules, stores, instances and values; the internal code, the
// interpreter's frames and the store's objects stay in src/.
//
// Use:
//   auto module = wasm::compile(bytes);              // decode and validate, pre-decode bodies
//   wasm::Store store(limits);                        // owns every instance, memory and table
//   wasm::Imports imports;                            // module name, field name -> extern
//   auto instance = store.instantiate(*module, imports);
//   auto results = store.call(*instance, "fib", {wasm::Value::i32(30)});
//
// A trap ends the call with an error whose text is the trap's message ("integer divide by zero",
// "out of bounds memory access", "call stack exhausted", "interrupted", ...). The store stays
// usable.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace wasm {

using vorn::Result;

// ---- Values and types -------------------------------------------------------------------

enum class ValType : uint8_t {
    I32 = 0x7f,
    I64 = 0x7e,
    F32 = 0x7d,
    F64 = 0x7c,
    V128 = 0x7b,
    FuncRef = 0x70,
    ExternRef = 0x6f,
};
const char* val_type_name(ValType type);
inline bool is_ref(ValType type) {
    return type == ValType::FuncRef || type == ValType::ExternRef;
}

struct FuncType {
    std::vector<ValType> params;
    std::vector<ValType> results;
    bool operator==(const FuncType&) const = default;
};
std::string func_type_text(const FuncType& type);  // "(i32, i32) -> (i64)"

// A value as the host passes it: the type and the bits. References are 0 when null; a
// function reference is an opaque number of the store, an extern reference the host's own.
struct Value {
    ValType type = ValType::I32;
    uint64_t bits = 0;

    static Value i32(int32_t v) { return {ValType::I32, static_cast<uint32_t>(v)}; }
    static Value i64(int64_t v) { return {ValType::I64, static_cast<uint64_t>(v)}; }
    static Value f32(float v);
    static Value f64(double v);
    static Value externref(uint64_t v) { return {ValType::ExternRef, v}; }
    static Value null_of(ValType type) { return {type, 0}; }

    int32_t as_i32() const { return static_cast<int32_t>(bits); }
    uint32_t as_u32() const { return static_cast<uint32_t>(bits); }
    int64_t as_i64() const { return static_cast<int64_t>(bits); }
    float as_f32() const;
    double as_f64() const;
    bool operator==(const Value&) const = default;
};

// ---- Limits -------------------------------------------------------------------------------

// What one store may use. A memory or table never grows past its declared maximum nor past
// these caps; a module that asks for more at instantiation fails to instantiate, a grow beyond
// them returns -1 to the guest.
struct Limits {
    uint64_t max_memory_pages = 16384;  // 1 GiB of linear memory per memory
    uint64_t max_table_elements = 1u << 20;
    uint32_t max_call_depth = 20000;
    uint64_t max_stack_slots = 1u << 22;  // 32 MiB of interpreter value stack per thread
};

// ---- Modules ------------------------------------------------------------------------------

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };
const char* extern_kind_name(ExternKind kind);

struct Module;  // decoded, validated and pre-decoded; shared between instances

// Decodes and validates a binary module; the error names what is wrong and where.
Result<std::shared_ptr<const Module>> compile(std::span<const uint8_t> bytes);

struct ImportInfo {
    std::string module;
    std::string name;
    ExternKind kind;
    std::optional<FuncType> func;  // for functions
};
struct ExportInfo {
    std::string name;
    ExternKind kind;
    std::optional<FuncType> func;
};
std::vector<ImportInfo> module_imports(const Module& module);
std::vector<ExportInfo> module_exports(const Module& module);

// ---- Stores, instances and host functions --------------------------------------------------

class Store;
struct Instance;
struct Task;  // a guest call that can be suspended and resumed

// An item of a store: a function, table, memory or global, by its address in the store.
struct Extern {
    ExternKind kind = ExternKind::Func;
    uint32_t address = 0;
};

// What a host function sees of its call. Results may share storage with the arguments:
// read every argument before writing a result.
struct HostCall {
    Store& store;
    Instance* caller;  // the instance whose code called, null when called from the host
    std::span<const uint64_t> args;
    std::span<uint64_t> results;
    // The caller's memory 0 (empty when it has none); valid until the guest runs again.
    std::span<uint8_t> memory() const;
    // Stops the calling guest here instead of returning to it (only inside a task, see
    // Store::start); the results are given to Store::resume later.
    void suspend() { suspend_requested = true; }
    bool suspend_requested = false;
};

// A host function answers with nothing (results written) or a trap message.
using HostFunc = std::function<std::optional<std::string>(HostCall&)>;

using Imports = std::map<std::pair<std::string, std::string>, Extern>;

class Store {
  public:
    explicit Store(Limits limits = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const Limits& limits() const { return limits_; }

    Extern add_host_func(FuncType type, HostFunc func);
    Extern add_global(ValType type, bool mutable_, Value value);
    Result<Extern> add_memory(uint64_t min_pages, std::optional<uint64_t> max_pages);
    Result<Extern> add_table(ValType type, uint64_t min, std::optional<uint64_t> max);

    // Instantiates the module: resolves imports by (module, name), checks their types,
    // initialises tables and memories and runs the start function.
    Result<Instance*> instantiate(const Module& module, const Imports& imports);
    // Same, keeping the module alive with the instance.
    Result<Instance*> instantiate(std::shared_ptr<const Module> module, const Imports& imports);

    std::optional<Extern> exported(const Instance& instance, const std::string& name) const;
    const FuncType& func_type(Extern func) const;

    Result<std::vector<Value>> call(Extern func, std::span<const Value> args);
    Result<std::vector<Value>> call(Instance& instance, const std::string& name,
                                    std::span<const Value> args);
    Result<std::vector<Value>> call(Instance& instance, const std::string& name,
                                    std::initializer_list<Value> args) {
        return call(instance, name, std::span<const Value>(args.begin(), args.size()));
    }

    // A call on a guest thread of its own, whose frames live on the heap: it runs until it
    // returns, traps, or a host function suspends it; `resume` continues a suspended task
    // with that host function's results. Several tasks may be suspended at once.
    Result<std::shared_ptr<Task>> start(Extern func, std::span<const Value> args);
    Result<void> resume(Task& task, std::span<const uint64_t> host_results);
    static bool finished(const Task& task);
    static const std::vector<Value>& results(const Task& task);

    // Memory access for the host; the span is valid until the guest runs again.
    std::span<uint8_t> memory_data(Extern memory);
    Value global_value(Extern global) const;
    Result<void> set_global(Extern global, Value value);

    // A never-ending call is stopped by setting this flag from any thread; the running call
    // traps with "interrupted" at its next loop iteration or call, and the flag is cleared.
    std::atomic<bool>& interrupt_flag() { return interrupt_; }
    // Optional budget of loop iterations and calls; when it is spent the call traps with
    // "all fuel consumed". Unset by default.
    void set_fuel(std::optional<uint64_t> fuel) { fuel_ = fuel; }
    std::optional<uint64_t> fuel() const { return fuel_; }

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    Limits limits_;
    std::atomic<bool> interrupt_{false};
    std::optional<uint64_t> fuel_;
    std::unique_ptr<Impl> impl_;
};

// ---- Components ---------------------------------------------------------------------------
//
//   auto component = wasm::compile_component(bytes);
//   wasm::Linker linker;                               // instance name -> host functions
//   linker.define_func("vorn:plugin/vorn-log@0.1.0", "log", type, host_fn);
//   auto instance = wasm::instantiate(store, linker, *component);
//   auto run = wasm::exported_func(*instance, "vorn:plugin/plugin@0.1.0", "call");
//   auto results = wasm::call(store, *run, {args...});

// A component-level type: a value type, a function type, an instance type or a resource.
struct CType;
using CTypeRef = std::shared_ptr<const CType>;

enum class CKind : uint8_t {
    Bool,
    S8,
    U8,
    S16,
    U16,
    S32,
    U32,
    S64,
    U64,
    F32,
    F64,
    Char,
    String,
    List,
    Record,
    Tuple,
    Variant,
    Enum,
    Option,
    Result,
    Flags,
    Own,
    Borrow,
    Func,
    Instance,
    Resource,
    Stream,  // `elem`: the element type, null for a stream without values
    Future,  // `elem`: the value's type, null for a future without value
};

struct CType {
    CKind kind = CKind::Bool;
    std::vector<std::string> names;  // record fields, variant cases, enum and flag labels,
                                     // function parameters, instance exports
    std::vector<CTypeRef> types;     // their types (null for a case without payload)
    CTypeRef elem;       // list, option, own/borrow resource, stream element; a function's result
    CTypeRef err;        // result's error type (`elem` is its ok type)
    bool async = false;  // functions
    uint32_t resource_id = 0;  // resources: identity within the store

    static CTypeRef prim(CKind kind);
    static CTypeRef list(CTypeRef elem);
    static CTypeRef option(CTypeRef elem);
    static CTypeRef result(CTypeRef ok, CTypeRef err);
    static CTypeRef record(std::vector<std::pair<std::string, CTypeRef>> fields);
    static CTypeRef tuple(std::vector<CTypeRef> types);
    static CTypeRef variant(std::vector<std::pair<std::string, CTypeRef>> cases);
    static CTypeRef enum_(std::vector<std::string> labels);
    static CTypeRef flags(std::vector<std::string> labels);
    static CTypeRef func(std::vector<std::pair<std::string, CTypeRef>> params, CTypeRef result,
                         bool async = false);
};
// Structural equality as the linker checks it: field and case names in order and their types;
// parameter names are not compared.
bool same_type(const CType& a, const CType& b);
std::string type_text(const CType& type);

// A component value. Numbers, bools, chars, enum and case indices, flag bits and handles sit
// in `num` (floats in `f`); strings in `str`; list elements, record fields, tuple items and
// a case's or option's or result's payload in `items`. Option: num 0 none, 1 some. Result:
// num 0 ok, 1 error. Flags: bit i for label i (at most 64 labels). Own and borrow: the host's
// number of a host resource; the guest's handle of a resource it defines. A borrow the host
// gives lasts for the call: the guest must drop it before it returns, and the host's own
// handle cannot be given away or dropped meanwhile.
struct Val {
    CKind kind = CKind::Bool;
    uint64_t num = 0;
    double f = 0;
    std::string str;
    std::vector<Val> items;

    static Val u32(uint32_t v) { return {CKind::U32, v}; }
    static Val s32(int32_t v) {
        return {CKind::S32, static_cast<uint64_t>(static_cast<int64_t>(v))};
    }
    static Val u64(uint64_t v) { return {CKind::U64, v}; }
    static Val boolean(bool v) { return {CKind::Bool, v}; }
    static Val string(std::string s) { return {CKind::String, 0, 0, std::move(s)}; }
    static Val f32(float v) { return {CKind::F32, 0, v}; }
    static Val f64(double v) { return {CKind::F64, 0, v}; }
    static Val record(std::vector<Val> fields) {
        return {CKind::Record, 0, 0, {}, std::move(fields)};
    }
    static Val list(std::vector<Val> elems) { return {CKind::List, 0, 0, {}, std::move(elems)}; }
    static Val enum_(uint32_t index) { return {CKind::Enum, index}; }
    static Val none() { return {CKind::Option, 0}; }
    static Val some(Val v) { return {CKind::Option, 1, 0, {}, {std::move(v)}}; }
    static Val ok(std::optional<Val> v = {});
    static Val error(std::optional<Val> v = {});
    bool operator==(const Val&) const = default;
};

// A linking or lookup failure: the message, and the detail that caused it (may be empty).
struct LinkError {
    std::string message;
    std::string cause;
    std::string text() const { return cause.empty() ? message : message + ": " + cause; }
};

struct Component;  // parsed, with its core modules compiled
struct ComponentInstance;
struct ComponentFunc;

Result<std::shared_ptr<const Component>> compile_component(std::span<const uint8_t> bytes);

// A host function: arguments in, results out, or an error text that traps the guest.
using HostComponentFunc = std::function<Result<std::vector<Val>>(std::vector<Val>& args)>;
// A concurrent host function finishes at once (results) or later: then it gives a poll
// function that the store's event loop calls, while the guest waits, until it has the results.
using HostPoll = std::function<std::optional<Result<std::vector<Val>>>()>;
struct HostStarted {
    std::optional<std::vector<Val>> results;  // finished at once
    HostPoll poll;                            // otherwise
    // called when the guest cancels the call before it finished (optional); the poll is
    // dropped after it
    std::function<void()> cancel;
};
using HostAsyncFunc = std::function<Result<HostStarted>(std::vector<Val>& args)>;

// Called when a guest drops its last owned handle of a host resource, with the host's number.
using HostResourceDrop = std::function<void(uint32_t rep)>;

class Linker {
  public:
    // An instance that may be empty (a types-only interface).
    Result<void> define_instance(const std::string& instance);
    // A resource type the host defines. A guest's handle of it stands for a number the host
    // chose (its representation): host functions see and give that number as an own or
    // borrow value, and the guest's `resource.drop` of an owned handle calls `drop` with it.
    Result<CTypeRef> define_resource(const std::string& instance, const std::string& name,
                                     HostResourceDrop drop = {});
    // A type of one instance exported by another too (a resource that several interfaces use).
    Result<void> define_type(const std::string& instance, const std::string& name, CTypeRef type);
    // Defining a name twice is an error. An empty instance name defines a top-level function.
    Result<void> define_func(const std::string& instance, const std::string& name, CTypeRef type,
                             HostComponentFunc func);
    // A concurrent host function; its type must be an async func.
    Result<void> define_async_func(const std::string& instance, const std::string& name,
                                   CTypeRef type, HostAsyncFunc func);
    // Looks an instance up by its name, or a semver-compatible one ("wasi:io/streams@0.2.12"
    // finds "wasi:io/streams@0.2.6").
    struct HostFuncDef {
        CTypeRef type;
        HostComponentFunc func;
        HostAsyncFunc async_func;  // set for concurrent host functions
    };
    struct HostInstance {
        std::map<std::string, HostFuncDef> funcs;
        std::map<std::string, CTypeRef> types;
    };
    const HostInstance* find_instance(const std::string& name) const;
    // A compiled component for a component's import of a component by that name (found by
    // semver-compatible version too); the importer instantiates it, and its exports must match
    // the imported type's.
    Result<void> define_component(const std::string& name,
                                  std::shared_ptr<const Component> component);
    std::shared_ptr<const Component> find_component(const std::string& name) const;
    const HostResourceDrop* resource_drop(uint32_t resource_id) const;

  private:
    std::map<std::string, HostInstance> instances_;
    std::map<uint32_t, HostResourceDrop> drops_;
    std::map<std::string, std::shared_ptr<const Component>> components_;
};

// The host's end of a stream an export gave it (the handle is the stream value's `num`). A read
// takes what the guest has written so far, at most `max` values, and lets the guest go on
// writing; it may take none while the guest waits for something else. `closed` once the
// guest dropped its end and every value was read.
struct StreamRead {
    std::vector<Val> values;
    bool closed = false;
};
Result<StreamRead> stream_read(ComponentInstance& instance, uint32_t handle, size_t max);
Result<void> stream_drop_readable(ComponentInstance& instance, uint32_t handle);
// The same for a future: its value once the guest wrote it (none before: pending), `closed`
// once it was read or the guest dropped its end without writing. Dropped with
// stream_drop_readable.
struct FutureRead {
    std::optional<Val> value;
    bool closed = false;
};
Result<FutureRead> future_read(ComponentInstance& instance, uint32_t handle);

// A task of the host in an instance's event loop (a pump reading a stream the guest gave it,
// say): `step` runs whenever a guest task of the instance waits, and after each call into the
// instance, until it answers true (finished); an error ends the waiting guest call with it.
using HostTask = std::function<Result<bool>()>;
void spawn_host_task(ComponentInstance& instance, HostTask step);
// Runs the host tasks once; the number still running.
Result<size_t> run_host_tasks(ComponentInstance& instance);

// A stream (or future) the host writes and a guest reads: the readable end's handle, to give
// the guest as an argument or a result. Writes queue values (a future takes one) and fill a
// guest read that waits for them; false once the guest dropped its end. After the close the
// guest reads what is queued, then the end.
Result<uint32_t> host_stream_new(ComponentInstance& instance, CTypeRef elem, bool future = false);
Result<bool> host_stream_write(ComponentInstance& instance, uint32_t handle,
                               std::vector<Val> values);
Result<void> host_stream_close(ComponentInstance& instance, uint32_t handle);

// Instantiates the component, checking every import against the linker first.
Result<ComponentInstance*, LinkError> instantiate(Store& store, const Linker& linker,
                                                  const Component& component);
// An exported function: of an exported instance (`instance` non-empty) or at the top level.
// With `expected`, its type must match: "failed to convert function to given type".
Result<ComponentFunc*, LinkError> exported_func(ComponentInstance& instance,
                                                const std::string& instance_name,
                                                const std::string& func,
                                                const CType* expected = nullptr);
const CType& func_type(const ComponentFunc& func);
Result<std::vector<Val>> call(ComponentFunc& func, std::vector<Val> args);
// Drops an own handle of a resource the guest defines, which the host was given (by a
// constructor, say): the guest's destructor runs. Refused while a call borrows it.
Result<void> resource_drop(ComponentInstance& instance, const Val& own);

// ---- WASI 0.2.6 ------------------------------------------------------------------------
//
//   auto wasi = wasm::add_wasi(linker, wasm::WasiConfig::inherit_stdio());
//
// Defines the WASI interfaces (cli, clocks, filesystem, io, random, sockets; no HTTP) at
// version 0.2.6 over one resource table. A component gets nothing the embedder does not grant:
// standard output and error go only where the config sends them, standard input gives what it
// holds and then ends, and it sees only the arguments, environment and directories listed.
// Sockets are present, but creating one or resolving a name answers `access-denied`. `exit`
// ends the guest's call with the error "exit with status 0" (or 1).
struct WasiConfig {
    std::function<void(std::string_view)> stdout_write, stderr_write;  // unset: discarded
    std::string stdin_data;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // (host directory, the name the guest sees); paths never leave the directory
    std::vector<std::pair<std::string, std::string>> preopens;
    // stops a guest that waits in `poll` for a clock (the store's interrupt flag)
    std::atomic<bool>* interrupt = nullptr;

    // standard output and error to the process's own, nothing else
    static WasiConfig inherit_stdio();
};

struct WasiContext;  // the resource table and what the config granted
// The version the interfaces are defined at ("0.2.6"); adapters built for a later 0.2.x find
// them by semver.
Result<std::shared_ptr<WasiContext>> add_wasi(Linker& linker, WasiConfig config,
                                              const std::string& version = "0.2.6");
// How many WASI resources the guest holds (streams, pollables, descriptors, ...).
size_t wasi_resource_count(const WasiContext& wasi);

}  // namespace wasm
