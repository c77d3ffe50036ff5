// Component instantiation: the index spaces built definition by definition, imports checked
// against the linker, canon lift and lower as trampolines between component values and core
// calls, and the lookup of exports.

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "component/abi.hpp"
#include "component/component.hpp"

namespace wasm {

struct ComponentFunc {
    CTypeRef type;
    ComponentInstance* owner = nullptr;  // the instance whose export it is
    std::function<Result<std::vector<Val>>(std::vector<Val>&)> impl;
    HostAsyncFunc start;  // concurrent host functions: may finish later
    // A function the component lifted async with a callback, called by a guest that lowered
    // it async: it runs until it has its result or waits, and is then driven by the poll.
    // `cancel` asks the callee to stop; it answers with its result, or none once it cancelled.
    struct GuestStarted {
        std::optional<std::vector<Val>> results;
        HostPoll poll;
        std::function<Result<std::optional<std::vector<Val>>>()> cancel;
    };
    std::function<Result<GuestStarted>(std::vector<Val>&)> guest_start;
};

// A call of a concurrent host function that a guest lowered async and that had not finished
// when it started; its results go to `retptr` in the caller's memory once `poll` has them.
struct Subtask {
    HostPoll poll;
    CTypeRef result;
    uint64_t retptr = 0;
    AbiContext cx;
    std::function<void()> cancel;
    // a call of the component's own async function: cancelling it runs the callee on
    std::function<Result<std::optional<std::vector<Val>>>()> guest_cancel;
    std::vector<uint32_t> lends;  // the caller's handles lent to the call until it returns
    uint32_t set = 0;             // the waitable set it joined, 0 for none
    bool returned = false;
    bool delivered = false;  // its RETURNED event was given to the guest
};

// A stream between this instance's guest (the writer) and the host or the guest itself (the
// reader). A write waits in the guest's memory until a reader takes from it; its event goes to
// the writer once something was taken.
struct Stream {
    CTypeRef elem;
    AbiContext cx;  // of the pending write
    bool writing = false;
    uint32_t write_ptr = 0, write_len = 0, written = 0;
    bool write_event = false;  // a finished write whose event the writer has not had
    bool writer_dropped = false, reader_dropped = false;
    bool host_reads = false;  // the readable end went to the host
    bool future = false;      // a future: one value, written once
    bool wrote = false;       // a future's value was taken
    uint32_t set = 0;         // the waitable set the writable end joined
    // written by the host into the guest: what it wrote and the guest has not read, and a
    // guest read waiting for more
    bool host_writes = false;
    std::deque<Val> buffer;
    bool host_closed = false;
    bool reading = false;
    AbiContext read_cx;
    uint32_t read_ptr = 0, read_len = 0, read_count = 0, read_state = 0;
    bool read_event = false;  // a finished read whose event the reader has not had
    uint32_t read_set = 0;    // the waitable set the readable end joined
};
// Stream ends are numbered apart from subtasks: readable 2i+1, writable 2i+2 above this base.
constexpr uint32_t kStreamHandleBase = 1u << 30;

struct CompInstance;
struct InstanceItem {
    ComponentFunc* func = nullptr;
    CompInstance* instance = nullptr;
    CTypeRef type;
};
struct CompInstance {
    std::map<std::string, InstanceItem> exports;
};

struct ComponentInstance {
    Store* store = nullptr;
    std::deque<ComponentFunc> funcs;
    std::deque<CompInstance> instances;
    std::map<std::string, InstanceItem> exports;
    // The calls into this instance in progress, innermost last.
    struct Task {
        bool async = false;
        // what task.return gave (outer optional: called yet; inner: the value, none for a
        // function without result)
        std::optional<std::optional<Val>> returned;
        std::array<uint32_t, 2> context{};  // context.get/set, zero at the task's start
        uint64_t id = 0;                    // unique within the instance
        bool cancel_requested = false;      // its caller cancelled it (a guest caller)
        bool cancelled = false;             // it answered with task.cancel
        uint32_t borrows = 0;               // borrow handles lent to the task and not yet dropped
        std::vector<uint32_t> lent;         // own handles of the caller lent to it as borrows
    };
    std::vector<Task> tasks;
    uint64_t last_task_id = 0;
    std::vector<Stream> streams;
    std::vector<std::optional<std::string>> error_contexts;  // handle - 1 -> debug message
    // An async task that returned its result and then waits for the host to read its streams;
    // a host read runs its callback again.
    struct Parked {
        FuncInst* callback = nullptr;
        Store::Impl* store = nullptr;
        uint32_t set = 0;
        Task task;
    };
    std::vector<Parked> parked;  // in the order they were parked
    // backpressure.inc less backpressure.dec: while above zero, the instance takes no new call
    uint32_t backpressure = 0;
    std::vector<std::optional<Subtask>> subtasks;  // handle - 1 -> subtask
    std::vector<bool> waitable_sets;               // set - 1 -> alive
    // resource handles: index - 1 -> the handle
    struct Handle {
        uint32_t resource = 0;  // the component's resource id
        uint32_t rep = 0;
        bool own = true;
        // an own handle of a resource the guest defines, given to the host: the host names
        // it by this index, the guest can no longer use it
        bool host_held = false;
        uint32_t lends = 0;  // borrows of it lent to calls in progress
        uint64_t scope = 0;  // a borrow handle: the id of the task it was lent to
    };
    std::vector<std::optional<Handle>> handles;
    // the guest's own resources' destructors: resource id -> core function
    std::map<uint32_t, FuncInst*> destructors;
    // the resources the component imports from the host: its resource id -> the host's
    struct HostResource {
        uint32_t host_id = 0;
        HostResourceDrop drop;
    };
    std::vector<uint32_t> free_handles;  // dropped handle indices, given out again
    std::map<uint32_t, HostResource> host_resources;
    std::vector<HostTask> host_tasks;
    bool in_host_tasks = false;  // a host task's read ran guest code that waits again
    // A trap leaves the guest's state half changed (an allocator, a lock held), so the instance
    // takes no further call: the first trap's text.
    std::optional<std::string> trapped;
    vorn::Error trap(std::string text) {
        if (!trapped) trapped = text;
        return vorn::Error{std::move(text)};
    }
};

// ---- types ----

namespace {

// A wait for the host (a service's answer, a host task's progress): yields at first, then
// sleeps a little per round, so that a guest waiting on a slow service does not hold a core.
class IdleWait {
  public:
    void operator()() {
        if (++rounds_ < 64) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

  private:
    int rounds_ = 0;
};

CTypeRef make(CType t) {
    return std::make_shared<const CType>(std::move(t));
}

uint32_t next_resource_id() {
    static std::atomic<uint32_t> next{1};
    return next++;
}

}  // namespace

CTypeRef CType::prim(CKind kind) {
    static const auto table = [] {
        std::vector<CTypeRef> t;
        for (int k = 0; k <= static_cast<int>(CKind::String); k++)
            t.push_back(make(CType{static_cast<CKind>(k)}));
        return t;
    }();
    return table.at(static_cast<size_t>(kind));
}
CTypeRef CType::list(CTypeRef elem) {
    CType t{CKind::List};
    t.elem = std::move(elem);
    return make(std::move(t));
}
CTypeRef CType::option(CTypeRef elem) {
    CType t{CKind::Option};
    t.elem = std::move(elem);
    return make(std::move(t));
}
CTypeRef CType::result(CTypeRef ok, CTypeRef err) {
    CType t{CKind::Result};
    t.elem = std::move(ok);
    t.err = std::move(err);
    return make(std::move(t));
}
CTypeRef CType::record(std::vector<std::pair<std::string, CTypeRef>> fields) {
    CType t{CKind::Record};
    for (auto& [n, ty] : fields)
        t.names.push_back(n), t.types.push_back(ty);
    return make(std::move(t));
}
CTypeRef CType::tuple(std::vector<CTypeRef> types) {
    CType t{CKind::Tuple};
    t.types = std::move(types);
    return make(std::move(t));
}
CTypeRef CType::variant(std::vector<std::pair<std::string, CTypeRef>> cases) {
    CType t{CKind::Variant};
    for (auto& [n, ty] : cases)
        t.names.push_back(n), t.types.push_back(ty);
    return make(std::move(t));
}
CTypeRef CType::enum_(std::vector<std::string> labels) {
    CType t{CKind::Enum};
    t.names = std::move(labels);
    return make(std::move(t));
}
CTypeRef CType::flags(std::vector<std::string> labels) {
    CType t{CKind::Flags};
    t.names = std::move(labels);
    return make(std::move(t));
}
CTypeRef CType::func(std::vector<std::pair<std::string, CTypeRef>> params, CTypeRef result,
                     bool async) {
    CType t{CKind::Func};
    for (auto& [n, ty] : params)
        t.names.push_back(n), t.types.push_back(ty);
    t.elem = std::move(result);
    t.async = async;
    return make(std::move(t));
}

Val Val::ok(std::optional<Val> v) {
    Val r{CKind::Result, 0};
    if (v) r.items.push_back(std::move(*v));
    return r;
}
Val Val::error(std::optional<Val> v) {
    Val r{CKind::Result, 1};
    if (v) r.items.push_back(std::move(*v));
    return r;
}

namespace {
// Resources a component imports are its own types bound to the host's: (component id, host id).
using BoundResources = std::map<uint32_t, ComponentInstance::HostResource>;

bool same_type_in(const CType& a, const CType& b, const BoundResources* bound);
bool same_ref(const CTypeRef& a, const CTypeRef& b, const BoundResources* bound = nullptr) {
    if (!a || !b) return !a && !b;
    return same_type_in(*a, *b, bound);
}
bool same_list(const std::vector<CTypeRef>& a, const std::vector<CTypeRef>& b,
               const BoundResources* bound = nullptr) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same_ref(a[i], b[i], bound)) return false;
    return true;
}

bool same_type_in(const CType& a, const CType& b, const BoundResources* bound) {
    if (&a == &b) return true;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case CKind::Record:
        case CKind::Variant:
            return a.names == b.names && same_list(a.types, b.types, bound);
        case CKind::Enum:
        case CKind::Flags:
            return a.names == b.names;
        case CKind::Tuple:
            return same_list(a.types, b.types, bound);
        case CKind::List:
        case CKind::Option:
        case CKind::Own:
        case CKind::Borrow:
        case CKind::Stream:
        case CKind::Future:
            return same_ref(a.elem, b.elem, bound);
        case CKind::Result:
            return same_ref(a.elem, b.elem, bound) && same_ref(a.err, b.err, bound);
        case CKind::Func:
            return a.async == b.async && same_list(a.types, b.types, bound) &&
                   same_ref(a.elem, b.elem, bound);
        case CKind::Resource: {
            if (a.resource_id == b.resource_id) return true;
            if (!bound) return false;
            auto it = bound->find(a.resource_id);
            return it != bound->end() && it->second.host_id == b.resource_id;
        }
        case CKind::Instance:
            return a.names == b.names && same_list(a.types, b.types, bound);
        default:
            return true;
    }
}
}  // namespace

bool same_type(const CType& a, const CType& b) {
    return same_type_in(a, b, nullptr);
}

std::string type_text(const CType& t) {
    static const char* prims[] = {"bool", "s8",  "u8",  "s16", "u16",  "s32",   "u32",
                                  "s64",  "u64", "f32", "f64", "char", "string"};
    auto list = [](const std::vector<CTypeRef>& types) {
        std::string s;
        for (size_t i = 0; i < types.size(); i++)
            s += (i ? ", " : "") + (types[i] ? type_text(*types[i]) : "_");
        return s;
    };
    switch (t.kind) {
        case CKind::List:
            return "list<" + type_text(*t.elem) + ">";
        case CKind::Option:
            return "option<" + type_text(*t.elem) + ">";
        case CKind::Result:
            return "result<" + (t.elem ? type_text(*t.elem) : "_") + ", " +
                   (t.err ? type_text(*t.err) : "_") + ">";
        case CKind::Record:
            return "record{" + list(t.types) + "}";
        case CKind::Tuple:
            return "tuple<" + list(t.types) + ">";
        case CKind::Variant:
            return "variant{" + list(t.types) + "}";
        case CKind::Enum:
            return "enum";
        case CKind::Flags:
            return "flags";
        case CKind::Own:
            return "own";
        case CKind::Borrow:
            return "borrow";
        case CKind::Stream:
            return "stream<" + (t.elem ? type_text(*t.elem) : "_") + ">";
        case CKind::Future:
            return "future<" + (t.elem ? type_text(*t.elem) : "_") + ">";
        case CKind::Func:
            return std::string(t.async ? "async " : "") + "func(" + list(t.types) + ")" +
                   (t.elem ? " -> " + type_text(*t.elem) : "");
        case CKind::Instance:
            return "instance";
        case CKind::Resource:
            return "resource";
        default:
            return prims[static_cast<int>(t.kind)];
    }
}

// ---- the linker ----

namespace {

// "ns:pkg/iface@1.2.3" -> ("ns:pkg/iface", [1, 2, 3]); no version: empty list.
std::pair<std::string, std::vector<uint64_t>> split_version(const std::string& name) {
    auto at = name.rfind('@');
    if (at == std::string::npos) return {name, {}};
    std::vector<uint64_t> parts;
    std::string v = name.substr(at + 1);
    auto dash = v.find_first_of("-+");
    if (dash != std::string::npos) v = v.substr(0, dash);
    size_t pos = 0;
    while (pos <= v.size()) {
        size_t dot = v.find('.', pos);
        std::string part = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return {name, {}};
        parts.push_back(std::stoull(part));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return {name.substr(0, at), parts};
}

// Semver compatibility as the component model uses it: the same major version, or for 0.x
// the same minor version.
bool compatible(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    if (a.size() != 3 || b.size() != 3) return false;
    if (a[0] != b[0]) return false;
    return a[0] != 0 || a[1] == b[1];
}

}  // namespace

Result<void> Linker::define_instance(const std::string& instance) {
    instances_[instance];
    return {};
}

Result<CTypeRef> Linker::define_resource(const std::string& instance, const std::string& name,
                                         HostResourceDrop drop) {
    CType t{CKind::Resource};
    t.resource_id = next_resource_id();
    CTypeRef type = make(std::move(t));
    if (auto r = define_type(instance, name, type); !r) return vorn::make_error(r.error());
    drops_[type->resource_id] = std::move(drop);
    return type;
}

Result<void> Linker::define_type(const std::string& instance, const std::string& name,
                                 CTypeRef type) {
    auto& inst = instances_[instance];
    if (inst.types.count(name))
        return vorn::make_error("type `" + name + "` in instance `" + instance +
                                "` is defined twice");
    inst.types[name] = std::move(type);
    return {};
}

const HostResourceDrop* Linker::resource_drop(uint32_t resource_id) const {
    auto it = drops_.find(resource_id);
    return it == drops_.end() ? nullptr : &it->second;
}

Result<void> Linker::define_func(const std::string& instance, const std::string& name,
                                 CTypeRef type, HostComponentFunc func) {
    auto& inst = instances_[instance];
    if (inst.funcs.count(name))
        return vorn::make_error("import of `" + name + "` in instance `" + instance +
                                "` is defined twice");
    inst.funcs[name] = HostFuncDef{std::move(type), std::move(func)};
    return {};
}

Result<void> Linker::define_async_func(const std::string& instance, const std::string& name,
                                       CTypeRef type, HostAsyncFunc func) {
    if (!type->async)
        return vorn::make_error("a concurrent host function needs an async func type");
    auto& inst = instances_[instance];
    if (inst.funcs.count(name))
        return vorn::make_error("import of `" + name + "` in instance `" + instance +
                                "` is defined twice");
    inst.funcs[name] = HostFuncDef{std::move(type), {}, std::move(func)};
    return {};
}

namespace {
// The entry of `map` by that name, or by the newest semver-compatible version of it.
template <typename T>
const T* find_versioned(const std::map<std::string, T>& map, const std::string& name) {
    auto it = map.find(name);
    if (it != map.end()) return &it->second;
    auto [base, version] = split_version(name);
    if (version.empty()) return nullptr;
    const T* best = nullptr;
    std::vector<uint64_t> best_version;
    for (const auto& [candidate, entry] : map) {
        auto [cbase, cversion] = split_version(candidate);
        if (cbase != base || !compatible(version, cversion)) continue;
        if (!best || cversion > best_version) best = &entry, best_version = cversion;
    }
    return best;
}
}  // namespace

const Linker::HostInstance* Linker::find_instance(const std::string& name) const {
    return find_versioned(instances_, name);
}

Result<void> Linker::define_component(const std::string& name,
                                      std::shared_ptr<const Component> component) {
    if (!component) return vorn::make_error("no component given for `" + name + "`");
    if (!components_.emplace(name, std::move(component)).second)
        return vorn::make_error("component `" + name + "` is defined twice");
    return {};
}

std::shared_ptr<const Component> Linker::find_component(const std::string& name) const {
    auto c = find_versioned(components_, name);
    return c ? *c : nullptr;
}

void mark_trapped(ComponentInstance& inst, const std::string& text) {
    inst.trap(text);
}

// ---- resource handles ----

namespace {

using Handle = ComponentInstance::Handle;

uint32_t new_handle(ComponentInstance& inst, Handle h) {
    if (!inst.free_handles.empty()) {
        uint32_t i = inst.free_handles.back();
        inst.free_handles.pop_back();
        inst.handles[i - 1].emplace(h);
        return i;
    }
    inst.handles.emplace_back(h);
    return static_cast<uint32_t>(inst.handles.size());
}

// Removes a live handle; its representation.
uint32_t free_handle(ComponentInstance& inst, uint32_t h) {
    uint32_t rep = inst.handles[h - 1]->rep;
    inst.handles[h - 1].reset();
    inst.free_handles.push_back(h);
    return rep;
}

std::string unknown_handle(uint64_t h) {
    return "unknown handle index " + std::to_string(h);
}

// A live handle of the resource, or the trap text. Handles the host holds are not the guest's.
Result<Handle*> guest_handle(ComponentInstance& inst, uint32_t id, uint64_t h) {
    if (h == 0 || h > inst.handles.size() || !inst.handles[h - 1] ||
        inst.handles[h - 1]->resource != id || inst.handles[h - 1]->host_held)
        return vorn::make_error(unknown_handle(h));
    return &*inst.handles[h - 1];
}

// An own handle may leave its holder only while nothing borrows it.
Result<void> check_not_lent(const Handle& handle, uint64_t h) {
    if (handle.lends > 0)
        return vorn::make_error(
            "resource handle " + std::to_string(h) + " is still borrowed by a call in progress (" +
            std::to_string(handle.lends) + " borrow" + (handle.lends == 1 ? "" : "s") + ")");
    return {};
}

// The caller's handles lent to a call are its own to give away again once the call ended.
void give_back(ComponentInstance& inst, std::vector<uint32_t>& lent) {
    for (uint32_t h : lent)
        if (h <= inst.handles.size() && inst.handles[h - 1] && inst.handles[h - 1]->lends)
            inst.handles[h - 1]->lends--;
    lent.clear();
}

// The component's resource id behind an own or borrow type, when the host defines it.
const ComponentInstance::HostResource* host_resource(const AbiContext& cx, const CType& t) {
    if (!cx.inst || !t.elem || t.elem->kind != CKind::Resource) return nullptr;
    auto it = cx.inst->host_resources.find(t.elem->resource_id);
    return it == cx.inst->host_resources.end() ? nullptr : &it->second;
}

}  // namespace

Result<uint64_t> lift_handle(AbiContext& cx, const CType& t, uint64_t handle) {
    if (!cx.inst || !t.elem || t.elem->kind != CKind::Resource) return handle;
    ComponentInstance& inst = *cx.inst;
    auto h = guest_handle(inst, t.elem->resource_id, handle);
    if (!h) return vorn::make_error(h.error());
    Handle& entry = **h;
    bool host_defined = host_resource(cx, t) != nullptr;
    if (t.kind == CKind::Borrow) {
        // the guest may not give its own handle away or drop it while the callee borrows it
        if (entry.own && cx.lends) {
            entry.lends++;
            cx.lends->push_back(static_cast<uint32_t>(handle));
        }
        return host_defined ? entry.rep : handle;
    }
    // an own value: only an own handle that nothing borrows can be given away
    if (!entry.own) return vorn::make_error(unknown_handle(handle) + " is a borrow, not owned");
    if (auto r = check_not_lent(entry, handle); !r) return vorn::make_error(r.error());
    if (host_defined) return free_handle(inst, static_cast<uint32_t>(handle));
    entry.host_held = true;
    return handle;
}

Result<uint64_t> lower_handle(AbiContext& cx, const CType& t, uint64_t value) {
    if (!cx.inst || !t.elem || t.elem->kind != CKind::Resource) return value;
    ComponentInstance& inst = *cx.inst;
    uint32_t id = t.elem->resource_id;
    if (host_resource(cx, t)) {
        Handle h{id, static_cast<uint32_t>(value)};
        if (t.kind == CKind::Borrow) {
            // lent to the call being entered, which must drop it before it returns
            h.own = false;
            if (!inst.tasks.empty()) {
                h.scope = inst.tasks.back().id;
                inst.tasks.back().borrows++;
            }
        }
        return new_handle(inst, h);
    }
    // a resource the guest defines: the host names it by the guest's handle
    if (value == 0 || value > inst.handles.size() || !inst.handles[value - 1] ||
        inst.handles[value - 1]->resource != id)
        return vorn::make_error(unknown_handle(value));
    Handle& entry = *inst.handles[value - 1];
    if (t.kind == CKind::Own) {
        if (!entry.host_held || !entry.own)
            return vorn::make_error(unknown_handle(value) + " is not owned by the host");
        entry.host_held = false;
        return value;
    }
    // the defining guest sees its own representation; the handle stays lent for the call
    entry.lends++;
    if (!inst.tasks.empty()) inst.tasks.back().lent.push_back(static_cast<uint32_t>(value));
    return entry.rep;
}

// ---- host tasks ----

void spawn_host_task(ComponentInstance& instance, HostTask step) {
    instance.host_tasks.push_back(std::move(step));
}

Result<size_t> run_host_tasks(ComponentInstance& inst) {
    // a task's step may run guest code that waits and so comes here again: the outer run
    // goes on with the tasks, the inner one leaves them
    if (inst.in_host_tasks) return inst.host_tasks.size();
    inst.in_host_tasks = true;
    struct Reset {
        ComponentInstance* i;
        ~Reset() { i->in_host_tasks = false; }
    } reset{&inst};
    std::vector<HostTask> tasks = std::move(inst.host_tasks);
    inst.host_tasks.clear();
    std::vector<HostTask> running;
    std::optional<std::string> failed;
    for (auto& task : tasks) {
        if (failed) {
            running.push_back(std::move(task));
            continue;
        }
        auto done = task();
        if (!done)
            failed = done.error();
        else if (!*done)
            running.push_back(std::move(task));
    }
    // tasks spawned meanwhile come after the older ones
    for (auto& t : inst.host_tasks)
        running.push_back(std::move(t));
    inst.host_tasks = std::move(running);
    if (failed) return vorn::make_error(*failed);
    return inst.host_tasks.size();
}

// ---- waiting ----

namespace {

constexpr uint32_t kEventNone = 0;
constexpr uint32_t kEventSubtask = 1;
constexpr uint32_t kSubtaskStarted = 1;
constexpr uint32_t kSubtaskReturned = 2;
constexpr uint32_t kSubtaskReturnCancelled = 4;
constexpr uint32_t kEventStreamRead = 2;
constexpr uint32_t kEventStreamWrite = 3;
constexpr uint32_t kEventFutureRead = 4;
constexpr uint32_t kEventFutureWrite = 5;
constexpr uint32_t kCopyCompleted = 0;
constexpr uint32_t kCopyDropped = 1;
constexpr uint32_t kCopyCancelled = 2;
constexpr uint32_t kCopyBlocked = 0xffffffff;

// What a copy answers: for a stream the count above the state, for a future the state alone.
uint32_t copy_code(const Stream& s, uint32_t count, uint32_t state) {
    return s.future ? state : (count << 4) | state;
}

// Whether a set holds a subtask still running: only then can a blocking wait end by itself.
bool waits_for_host_call(const ComponentInstance& inst, uint32_t set) {
    if (!inst.host_tasks.empty()) return true;
    for (const auto& st : inst.subtasks)
        if (st && st->set == set && !st->returned) return true;
    return false;
}

// The next event of a waitable set: (event, handle, state). Polls the host calls of the set;
// with `block`, until one has finished.
Result<std::array<uint32_t, 3>> next_event(ComponentInstance& inst, uint32_t set, bool block) {
    if (set == 0 || set > inst.waitable_sets.size() || !inst.waitable_sets[set - 1])
        return vorn::make_error("unknown waitable set " + std::to_string(set));
    IdleWait idle;
    for (bool settled = false;;) {
        bool pending = false;
        for (size_t i = 0; i < inst.subtasks.size(); i++) {
            auto& st = inst.subtasks[i];
            if (!st || st->set != set || st->delivered) continue;
            if (!st->returned) {
                pending = true;
                auto done = st->poll();
                if (!done) continue;
                if (!*done) return vorn::make_error(done->error());
                if (st->result) {
                    if ((*done)->size() != 1)
                        return vorn::make_error("host function returned no result");
                    if (auto r = store_value(st->cx, (**done)[0], *st->result, st->retptr); !r)
                        return vorn::make_error(r.error());
                }
                st->returned = true;
                give_back(inst, st->lends);
            }
            st->delivered = true;
            return std::array<uint32_t, 3>{kEventSubtask, static_cast<uint32_t>(i + 1),
                                           kSubtaskReturned};
        }
        for (size_t i = 0; i < inst.streams.size(); i++) {
            auto& s = inst.streams[i];
            if (s.read_set != set || !s.read_event) continue;
            s.read_event = false;
            return std::array<uint32_t, 3>{s.future ? kEventFutureRead : kEventStreamRead,
                                           kStreamHandleBase + static_cast<uint32_t>(2 * i + 1),
                                           copy_code(s, s.read_count, s.read_state)};
        }
        for (size_t i = 0; i < inst.streams.size(); i++) {
            auto& s = inst.streams[i];
            if (s.set != set || !s.write_event) continue;
            s.write_event = false;
            uint32_t state = s.reader_dropped ? kCopyDropped : kCopyCompleted;
            return std::array<uint32_t, 3>{s.future ? kEventFutureWrite : kEventStreamWrite,
                                           kStreamHandleBase + static_cast<uint32_t>(2 * i + 2),
                                           copy_code(s, s.written, state)};
        }
        if (!block) return std::array<uint32_t, 3>{kEventNone, 0, 0};
        auto hosts = run_host_tasks(inst);
        if (!hosts) return vorn::make_error(hosts.error());
        // with no host call and no host task running, nothing could ever end the wait (once
        // what the last host tasks did has been looked at)
        if (!pending && *hosts == 0) {
            if (settled) return vorn::make_error("the task waits on a set with nothing pending");
            settled = true;
            continue;
        }
        settled = false;
        // the interrupt flag stops a wait for a host call that never finishes, too
        if (inst.store->interrupt_flag().exchange(false)) return vorn::make_error(kTrapInterrupted);
        idle();
    }
}

}  // namespace

// Gives a guest read waiting on a host-written stream what the host has written, or the end
// once the host closed it with nothing left.
Result<void> fill_read(Stream& st) {
    if (!st.reading) return {};
    if (st.buffer.empty() && !st.host_closed) return {};
    uint32_t n = 0;
    while (n < st.read_len && !st.buffer.empty()) {
        if (st.elem) {
            uint64_t at = st.read_ptr + uint64_t{n} * abi_size(*st.elem);
            if (auto r = store_value(st.read_cx, st.buffer.front(), *st.elem, at); !r)
                return vorn::make_error(r.error());
        }
        st.buffer.pop_front();
        n++;
    }
    st.reading = false;
    st.read_count = n;
    st.read_state = n == 0 ? kCopyDropped : kCopyCompleted;
    st.read_event = true;
    if (st.future && n) st.wrote = true;
    return {};
}

// ---- instantiation ----

namespace {

// Runs an async task's callback until it exits, or, having given its result, waits for what
// only the host can bring about (a stream read): then it is parked, and a host read goes on.
Result<void> run_callback(ComponentInstance& inst, FuncInst* callback, Store::Impl* store,
                          uint32_t code) {
    for (;;) {
        uint32_t kind = code & 0xf;
        if (kind == 0) return {};                 // exit
        std::vector<uint64_t> event = {0, 0, 0};  // yield: resumed with no event
        if (kind == 2) {
            uint32_t set = code >> 4;
            auto e = next_event(inst, set, false);
            if (!e) return vorn::make_error(e.error());
            if ((*e)[0] == kEventNone) {
                if (inst.tasks.back().returned && !waits_for_host_call(inst, set)) {
                    inst.parked.push_back(
                        ComponentInstance::Parked{callback, store, set, inst.tasks.back()});
                    return {};
                }
                e = next_event(inst, set, true);
                if (!e) return vorn::make_error(e.error());
            }
            event = {(*e)[0], (*e)[1], (*e)[2]};
        } else if (kind != 1) {
            return vorn::make_error("invalid callback code " + std::to_string(code));
        }
        if (auto trap = store->invoke(*callback, event)) return vorn::make_error(*trap);
        code = static_cast<uint32_t>(event.at(0));
    }
}

// Gives the parked tasks the events that are ready for them, oldest first; a task that waits
// again is parked again behind the others.
Result<void> resume_parked(ComponentInstance& inst) {
    for (size_t i = 0; i < inst.parked.size();) {
        auto e = next_event(inst, inst.parked[i].set, false);
        if (!e) return vorn::make_error(e.error());
        if ((*e)[0] == kEventNone) {
            i++;
            continue;
        }
        auto parked = std::move(inst.parked[i]);
        inst.parked.erase(inst.parked.begin() + static_cast<ptrdiff_t>(i));
        inst.tasks.push_back(parked.task);
        struct Pop {
            ComponentInstance* i;
            ~Pop() { i->tasks.pop_back(); }
        } pop{&inst};
        std::vector<uint64_t> event = {(*e)[0], (*e)[1], (*e)[2]};
        if (auto trap = parked.store->invoke(*parked.callback, event)) return inst.trap(*trap);
        auto r =
            run_callback(inst, parked.callback, parked.store, static_cast<uint32_t>(event.at(0)));
        if (!r) return inst.trap(r.error());
    }
    return {};
}

// A stream of the instance from an end's handle: (stream index, writable end).
std::optional<std::pair<size_t, bool>> stream_end(const ComponentInstance& inst, uint64_t h) {
    if (h <= kStreamHandleBase) return std::nullopt;
    uint64_t i = h - kStreamHandleBase - 1;
    if (i / 2 >= inst.streams.size()) return std::nullopt;
    return std::pair<size_t, bool>{i / 2, i % 2 == 1};
}

// A stream or future copy without the async option: what would wait blocks the caller until
// the other side has taken part of it (the host tasks run meanwhile), and answers as the
// event would have.
HostFunc blocking_copy(ComponentInstance* inst, bool write, HostFunc copy) {
    return [inst, write, copy = std::move(copy)](HostCall& call) -> std::optional<std::string> {
        uint64_t handle = static_cast<uint32_t>(call.args[0]);  // results may overwrite it
        if (auto trap = copy(call)) return trap;
        if (static_cast<uint32_t>(call.results[0]) != kCopyBlocked) return std::nullopt;
        size_t i = stream_end(*inst, handle)->first;
        IdleWait idle;
        for (bool settled = false;;) {
            Stream& st = inst->streams[i];  // looked up again: the host may add streams
            bool& event = write ? st.write_event : st.read_event;
            if (event) {
                event = false;
                call.results[0] = write
                                      ? copy_code(st, st.written,
                                                  st.reader_dropped ? kCopyDropped : kCopyCompleted)
                                      : copy_code(st, st.read_count, st.read_state);
                return std::nullopt;
            }
            auto hosts = run_host_tasks(*inst);
            if (!hosts) return hosts.error();
            if (*hosts == 0) {
                if (settled) return std::string("a blocking stream copy that nothing can finish");
                settled = true;
                continue;
            }
            settled = false;
            if (inst->store->interrupt_flag().exchange(false)) return std::string(kTrapInterrupted);
            idle();
        }
    };
}

void release_lends(ComponentInstance& inst, ComponentInstance::Task& task) {
    give_back(inst, task.lent);
}

// A call into the instance for its duration, refused while the instance applies backpressure:
// nothing else could lift it while the host waits, so waiting would never end.
struct TaskScope {
    ComponentInstance* inst = nullptr;
    TaskScope(ComponentInstance* i) : inst(i) {}
    TaskScope(TaskScope&& o) noexcept : inst(std::exchange(o.inst, nullptr)) {}
    TaskScope(const TaskScope&) = delete;
    ~TaskScope() {
        if (!inst) return;
        release_lends(*inst, inst->tasks.back());
        inst->tasks.pop_back();
    }
};

// A call must drop every borrow handle lent to it before it gives its result.
std::optional<std::string> borrows_remaining(const ComponentInstance& inst) {
    if (inst.tasks.empty() || inst.tasks.back().borrows == 0) return std::nullopt;
    return "borrow handles still remain at the end of the call (" +
           std::to_string(inst.tasks.back().borrows) + ")";
}

// A callback-lifted task that a guest of the same instance called async: its state between
// the turns the caller's event loop gives it.
struct GuestCall {
    ComponentInstance::Task task;
    uint32_t code = 0;     // what the callback answered last
    bool running = false;  // a turn is in progress (a wait inside it polls the caller's sets)
};

// Gives a guest-called task its turn: with `block` until it exits or gives its result (its
// waits block), otherwise one answer of its callback if one is due. `first` is the event to
// start with (a cancellation). Whether the task exited.
Result<bool> drive(ComponentInstance& inst, GuestCall& call, FuncInst* callback, Store::Impl* store,
                   bool block, std::optional<std::vector<uint64_t>> first = std::nullopt) {
    if (call.running) return false;
    call.running = true;
    inst.tasks.push_back(std::move(call.task));
    struct Save {
        ComponentInstance& inst;
        GuestCall& call;
        ~Save() {
            call.task = std::move(inst.tasks.back());
            inst.tasks.pop_back();
            call.running = false;
        }
    } save{inst, call};
    for (bool answered = false;;) {
        uint32_t kind = call.code & 0xf;
        if (kind == 0) return true;
        if (answered && (!block || call.task.returned)) return false;
        std::vector<uint64_t> event = {0, 0, 0};
        if (first) {
            event = std::move(*first);
            first.reset();
        } else if (kind == 2) {
            auto e = next_event(inst, call.code >> 4, block);
            if (!e) return vorn::make_error(e.error());
            if ((*e)[0] == kEventNone) return false;
            event = {(*e)[0], (*e)[1], (*e)[2]};
        } else if (kind != 1) {
            return vorn::make_error("invalid callback code " + std::to_string(call.code));
        }
        if (auto trap = store->invoke(*callback, event)) return vorn::make_error(*trap);
        call.code = static_cast<uint32_t>(event.at(0));
        answered = true;
    }
}

// Whether a guest-called task has resolved after its turn: it exited, or gave its result and
// goes on (waiting for the reader of its stream, say), parked as a task the host called would
// be; its yields after the result run at once.
Result<bool> settle(ComponentInstance& inst, GuestCall& call, FuncInst* callback,
                    Store::Impl* store) {
    while ((call.code & 0xf) == 1 && call.task.returned)
        if (auto r = drive(inst, call, callback, store, false); !r) return r;
    if ((call.code & 0xf) != 0 && !call.task.returned) return false;
    if ((call.code & 0xf) == 2)
        inst.parked.push_back(
            ComponentInstance::Parked{callback, store, call.code >> 4, call.task});
    return true;
}

// What a guest-called task that resolved gave: its result, or none when it cancelled.
Result<std::optional<std::vector<Val>>> guest_call_results(ComponentInstance& inst,
                                                           GuestCall& call) {
    release_lends(inst, call.task);
    if (!call.task.returned) return inst.trap("the task ended without calling task.return");
    std::optional<std::vector<Val>> out;
    if (call.task.cancelled) return out;
    out.emplace();
    if (*call.task.returned) out->push_back(std::move(**call.task.returned));
    return out;
}
Result<TaskScope> enter_task(ComponentInstance& inst, bool async) {
    if (inst.trapped)
        return vorn::make_error("cannot enter the component instance: it trapped earlier (" +
                                *inst.trapped + ")");
    if (inst.backpressure > 0)
        return vorn::make_error("the component instance applies backpressure and takes no call");
    inst.tasks.push_back({async, {}, {}});
    inst.tasks.back().id = ++inst.last_task_id;
    return TaskScope{&inst};
}

// A lowered function's arguments from what its core caller passed: flat values, or a pointer
// to a tuple in memory.
Result<std::vector<Val>> lift_arguments(AbiContext& cx, const CType& ft,
                                        const std::vector<uint64_t>& raw, bool in_memory) {
    if (in_memory) {
        auto all = load_value(cx, static_cast<uint32_t>(raw.at(0)), *CType::tuple(ft.types));
        if (!all) return vorn::make_error(all.error());
        return std::move(all->items);
    }
    std::vector<Val> args;
    FlatReader in{raw};
    for (const auto& p : ft.types) {
        auto v = lift_flat(cx, in, *p);
        if (!v) return vorn::make_error(v.error());
        args.push_back(std::move(*v));
    }
    return args;
}

// A lifted function's arguments as its core function takes them: flat, or spilled to a
// tuple in memory when they flatten to more than the limit.
Result<std::vector<uint64_t>> lower_arguments(AbiContext& cx, const CType& ft,
                                              const std::vector<Val>& args) {
    if (args.size() != ft.types.size())
        return vorn::make_error("expected " + std::to_string(ft.types.size()) + " arguments, got " +
                                std::to_string(args.size()));
    std::vector<uint64_t> flat;
    if (flatten_all(ft.types).size() > kMaxFlatParams) {
        auto tuple = CType::tuple(ft.types);
        auto ptr = abi_allocate(cx, abi_size(*tuple), abi_alignment(*tuple));
        if (!ptr) return vorn::make_error(ptr.error());
        Val all{CKind::Tuple};
        all.items = args;
        if (auto r = store_value(cx, all, *tuple, *ptr); !r) return vorn::make_error(r.error());
        flat.push_back(*ptr);
        return flat;
    }
    for (size_t i = 0; i < args.size(); i++)
        if (auto r = lower_flat(cx, args[i], *ft.types[i], flat); !r)
            return vorn::make_error(r.error());
    return flat;
}

struct Scope {
    std::vector<uint32_t> core_funcs, core_tables, core_memories, core_globals;  // store addresses
    std::vector<std::shared_ptr<const Module>> core_modules;
    std::vector<std::map<std::string, Extern, std::less<>>> core_instances;
    std::vector<CTypeRef> types;
    std::vector<ComponentFunc*> funcs;
    std::vector<CompInstance*> instances;
    std::vector<std::shared_ptr<const Component>> components;
    // components imported from the linker: index -> (import name, the imported type)
    std::map<size_t, std::pair<std::string, CTypeRef>> imported_components;
};

LinkError link_error(std::string message, std::string cause = {}) {
    return LinkError{std::move(message), std::move(cause)};
}

class Instantiator {
  public:
    Instantiator(Store& store, const Linker& linker, ComponentInstance& out,
                 const Instantiator* parent = nullptr,
                 const std::map<std::string, InstanceItem>* args = nullptr)
        : store_(store),
          impl_(store.impl()),
          linker_(linker),
          out_(out),
          parent_(parent),
          args_(args) {}

    // What the component exported, for a parent that instantiated it.
    std::map<std::string, InstanceItem> exports;

    Result<void, LinkError> run(const Component& c);

  private:
    template <class T>
    bool in_range(const std::vector<T>& v, uint32_t i) const {
        return i < v.size();
    }

    Result<CTypeRef, LinkError> val_type(const ValTypeRef& r, const std::vector<CTypeRef>& space) {
        if (r.primitive) return CType::prim(r.prim);
        if (r.index >= space.size()) return link_error("unknown type " + std::to_string(r.index));
        return space[r.index];
    }
    Result<CTypeRef, LinkError> opt_val_type(const std::optional<ValTypeRef>& r,
                                             const std::vector<CTypeRef>& space) {
        if (!r) return CTypeRef{};
        return val_type(*r, space);
    }

    Result<CTypeRef, LinkError> resolve(const TypeDef& d, const std::vector<CTypeRef>& space) {
        CType t{d.kind};
        t.names = d.names;
        t.async = d.async;
        switch (d.kind) {
            case CKind::Instance: {
                // a component type is checked by its exports; what it imports is given when
                // it is instantiated
                std::vector<CTypeRef> local;
                for (const Decl& decl : d.decls) {
                    switch (decl.kind) {
                        case Decl::Kind::CoreType:
                        case Decl::Kind::Import:
                            break;
                        case Decl::Kind::Type: {
                            auto r = resolve(*decl.type, local);
                            if (!r) return r;
                            local.push_back(*r);
                            break;
                        }
                        case Decl::Kind::Alias:
                            if (decl.alias_sort != Sort::Type || decl.outer_count != 1 ||
                                decl.outer_index >= space.size())
                                return link_error("unsupported alias in an instance type");
                            local.push_back(space[decl.outer_index]);
                            break;
                        case Decl::Kind::Export: {
                            CTypeRef item;
                            if (decl.desc.kind == ExternDesc::Kind::Type &&
                                decl.desc.sub_resource) {
                                CType res{CKind::Resource};
                                res.resource_id = next_resource_id();
                                item = make(std::move(res));
                                local.push_back(item);
                            } else {
                                if (decl.desc.index >= local.size())
                                    return link_error("unknown type in an instance type");
                                item = local[decl.desc.index];
                                if (decl.desc.kind == ExternDesc::Kind::Type) local.push_back(item);
                            }
                            t.names.push_back(decl.name);
                            t.types.push_back(item);
                            break;
                        }
                    }
                }
                return make(std::move(t));
            }
            case CKind::Resource:
                t.resource_id = next_resource_id();
                if (d.destructor) {
                    if (!in_range(scope_.core_funcs, *d.destructor))
                        return link_error("unknown core function (resource destructor)");
                    FuncInst* dtor = &impl_.funcs.at(scope_.core_funcs[*d.destructor]);
                    const FuncType want{{ValType::I32}, {}};
                    if (dtor->type != want)
                        return link_error("a resource destructor must have type " +
                                          func_type_text(want) + ", not " +
                                          func_type_text(dtor->type));
                    out_.destructors[t.resource_id] = dtor;
                }
                return make(std::move(t));
            case CKind::Own:
            case CKind::Borrow: {
                auto r = val_type(*d.elem, space);
                if (!r) return r;
                t.elem = *r;
                return make(std::move(t));
            }
            default:
                break;
        }
        // a value keeps flags in 64 bits
        if (d.kind == CKind::Flags && d.names.size() > 64)
            return link_error("flags with more than 64 labels are not supported");
        for (const auto& ty : d.types) {
            auto r = opt_val_type(ty, space);
            if (!r) return r;
            t.types.push_back(*r);
        }
        auto e = opt_val_type(d.elem, space);
        if (!e) return e;
        t.elem = *e;
        auto er = opt_val_type(d.err, space);
        if (!er) return er;
        t.err = *er;
        return make(std::move(t));
    }

    // The canonical options resolved against the core index spaces.
    Result<AbiContext, LinkError> context(const CanonOptions& o) {
        AbiContext cx;
        cx.store = &impl_;
        cx.encoding = o.encoding;
        cx.inst = &out_;
        if (o.memory) {
            if (!in_range(scope_.core_memories, *o.memory))
                return link_error("unknown core memory");
            cx.memory = &impl_.memories.at(scope_.core_memories[*o.memory]);
        }
        if (o.realloc) {
            if (!in_range(scope_.core_funcs, *o.realloc))
                return link_error("unknown core function (realloc)");
            cx.realloc = &impl_.funcs.at(scope_.core_funcs[*o.realloc]);
            const FuncType want{{ValType::I32, ValType::I32, ValType::I32, ValType::I32},
                                {ValType::I32}};
            if (cx.realloc->type != want)
                return link_error("canonical option realloc must have type " +
                                  func_type_text(want) + ", not " +
                                  func_type_text(cx.realloc->type));
        }
        return cx;
    }

    Result<void, LinkError> import_instance(const ImportDef& im);
    Result<ComponentFunc*, LinkError> bind_host_func(const std::string& message,
                                                     const CTypeRef& want,
                                                     const Linker::HostInstance* host,
                                                     const std::string& name);
    Result<void, LinkError> lift(const CanonDef& c);
    Result<void, LinkError> lower(const CanonDef& c);
    Result<void, LinkError> task_return(const CanonDef& c);
    Result<void, LinkError> stream_builtin(const CanonDef& c);
    Result<void, LinkError> lower_async(ComponentFunc* target, const AbiContext& cx);
    Result<void, LinkError> builtin(const CanonDef& c);
    Result<void, LinkError> lift_async(const CanonDef& c, FuncInst* core, const AbiContext& cx,
                                       CTypeRef type);
    std::function<Result<ComponentFunc::GuestStarted>(std::vector<Val>&)> guest_start(
        FuncInst* core, FuncInst* callback, CTypeRef type, const AbiContext& base);

    Store& store_;
    Store::Impl& impl_;
    const Linker& linker_;
    ComponentInstance& out_;
    const Instantiator* parent_;
    const std::map<std::string, InstanceItem>* args_;
    Scope scope_;

    Result<InstanceItem, LinkError> item_of(const SortIndex& si) const {
        InstanceItem item;
        if (si.sort == Sort::Func && in_range(scope_.funcs, si.index))
            item.func = scope_.funcs[si.index];
        else if (si.sort == Sort::Instance && in_range(scope_.instances, si.index))
            item.instance = scope_.instances[si.index];
        else if (si.sort == Sort::Type && in_range(scope_.types, si.index))
            item.type = scope_.types[si.index];
        else
            return link_error("unsupported or unknown item of sort " +
                              std::to_string(static_cast<int>(si.sort)));
        return item;
    }
    Result<void, LinkError> import_from_args(const ImportDef& im);
    Result<void, LinkError> instantiate_nested(const InstanceDef& def);
};

Result<void, LinkError> Instantiator::import_from_args(const ImportDef& im) {
    auto it = args_->find(im.name);
    if (it == args_->end()) return link_error("missing instantiation argument `" + im.name + "`");
    const InstanceItem& item = it->second;
    switch (im.desc.kind) {
        case ExternDesc::Kind::Func:
            if (!item.func) return link_error("argument `" + im.name + "` is not a function");
            scope_.funcs.push_back(item.func);
            return {};
        case ExternDesc::Kind::Type:
            if (!item.type) return link_error("argument `" + im.name + "` is not a type");
            scope_.types.push_back(item.type);
            return {};
        case ExternDesc::Kind::Instance:
            if (!item.instance) return link_error("argument `" + im.name + "` is not an instance");
            scope_.instances.push_back(item.instance);
            return {};
        default:
            return link_error("unsupported import `" + im.name + "` of a nested component");
    }
}

Result<void, LinkError> Instantiator::instantiate_nested(const InstanceDef& def) {
    if (!in_range(scope_.components, def.component)) return link_error("unknown component");
    std::map<std::string, InstanceItem> args;
    for (const auto& [name, si] : def.args) {
        auto item = item_of(si);
        if (!item) return vorn::err(item.error());
        args[name] = *item;
    }
    Instantiator child(store_, linker_, out_, this, &args);
    if (auto r = child.run(*scope_.components[def.component]); !r) return r;
    auto imported = scope_.imported_components.find(def.component);
    if (imported != scope_.imported_components.end()) {
        const auto& [name, want] = imported->second;
        std::string message = "component imports component `" + name +
                              "`, but a matching implementation was not found in the linker";
        for (size_t i = 0; i < want->names.size(); i++) {
            const std::string& e = want->names[i];
            auto it = child.exports.find(e);
            if (it == child.exports.end())
                return link_error(message, "export `" + e + "` is missing");
            const CType& t = *want->types[i];
            bool fits = t.kind == CKind::Func
                            ? it->second.func && same_type(t, *it->second.func->type)
                        : t.kind == CKind::Instance ? it->second.instance != nullptr
                                                    : true;
            if (!fits) return link_error(message, "type mismatch with export `" + e + "`");
        }
    }
    CompInstance& inst = out_.instances.emplace_back();
    inst.exports = std::move(child.exports);
    scope_.instances.push_back(&inst);
    return {};
}

// The host function `name` of `host` as a component function of the imported type, checked
// against it; failures carry `message` with the cause.
Result<ComponentFunc*, LinkError> Instantiator::bind_host_func(const std::string& message,
                                                               const CTypeRef& want,
                                                               const Linker::HostInstance* host,
                                                               const std::string& name) {
    if (!host) return link_error(message, "function implementation is missing");
    auto f = host->funcs.find(name);
    if (f == host->funcs.end()) return link_error(message, "function implementation is missing");
    const CType& have = *f->second.type;
    const BoundResources* bound = &out_.host_resources;
    if (want->async != have.async) return link_error(message, "type mismatch with async");
    if (!same_list(want->types, have.types, bound))
        return link_error(message, "type mismatch with parameters");
    if (!same_ref(want->elem, have.elem, bound))
        return link_error(message, "type mismatch with results");
    ComponentFunc& cf = out_.funcs.emplace_back();
    cf.type = want;
    if (f->second.async_func) {
        HostAsyncFunc start = f->second.async_func;
        cf.start = start;
        Store* store = &store_;
        // called without the async ABI (lowered sync, or by the host): wait for it here
        cf.impl = [start, store](std::vector<Val>& args) -> Result<std::vector<Val>> {
            auto started = start(args);
            if (!started) return vorn::make_error(started.error());
            if (started->results) return std::move(*started->results);
            IdleWait idle;
            for (;;) {
                if (auto done = started->poll()) return std::move(*done);
                if (store->interrupt_flag().exchange(false))
                    return vorn::make_error(kTrapInterrupted);
                idle();
            }
        };
        return &cf;
    }
    HostComponentFunc fn = f->second.func;
    cf.impl = [fn](std::vector<Val>& args) { return fn(args); };
    return &cf;
}

Result<void, LinkError> Instantiator::import_instance(const ImportDef& im) {
    std::string message = "component imports instance `" + im.name +
                          "`, but a matching implementation was not found in the linker";
    if (im.desc.index >= scope_.types.size() ||
        scope_.types[im.desc.index]->kind != CKind::Instance)
        return link_error("unknown instance type for import `" + im.name + "`");
    const CType& type = *scope_.types[im.desc.index];
    const Linker::HostInstance* host = linker_.find_instance(im.name);
    if (!host) return link_error(message, "instance implementation is missing");
    CompInstance& inst = out_.instances.emplace_back();
    for (size_t i = 0; i < type.names.size(); i++) {
        const CTypeRef& item = type.types[i];
        if (item->kind == CKind::Resource && !out_.host_resources.count(item->resource_id)) {
            // a resource the instance declares: the host's type of that name stands for it
            auto t = host->types.find(type.names[i]);
            if (t == host->types.end() || t->second->kind != CKind::Resource)
                return link_error(message, "resource `" + type.names[i] + "` is missing");
            auto& bound = out_.host_resources[item->resource_id];
            bound.host_id = t->second->resource_id;
            if (auto drop = linker_.resource_drop(bound.host_id)) bound.drop = *drop;
        }
        if (item->kind != CKind::Func) {
            inst.exports[type.names[i]].type = item;
            continue;
        }
        auto cf = bind_host_func(message, item, host, type.names[i]);
        if (!cf) return vorn::err(cf.error());
        inst.exports[type.names[i]].func = *cf;
    }
    scope_.instances.push_back(&inst);
    return {};
}

Result<void, LinkError> Instantiator::lift(const CanonDef& c) {
    if (!in_range(scope_.core_funcs, c.func)) return link_error("unknown core function");
    if (!in_range(scope_.types, c.type) || scope_.types[c.type]->kind != CKind::Func)
        return link_error("canon lift: not a function type");
    auto cx = context(c.options);
    if (!cx) return vorn::err(cx.error());
    FuncInst* core = &impl_.funcs.at(scope_.core_funcs[c.func]);
    FuncInst* post_return = nullptr;
    if (c.options.post_return) {
        if (!in_range(scope_.core_funcs, *c.options.post_return))
            return link_error("unknown core function (post-return)");
        post_return = &impl_.funcs.at(scope_.core_funcs[*c.options.post_return]);
    }
    CTypeRef type = scope_.types[c.type];
    if (c.options.async) return lift_async(c, core, *cx, type);
    // The core function must take and give exactly what the lifted type flattens to, or the
    // trampoline would hand it the wrong number of values.
    FuncType want;
    std::vector<ValType> flat_params = flatten_all(type->types);
    want.params =
        flat_params.size() > kMaxFlatParams ? std::vector<ValType>{ValType::I32} : flat_params;
    if (type->elem) {
        flatten(*type->elem, want.results);
        if (want.results.size() > kMaxFlatResults) want.results = {ValType::I32};
    }
    if (core->type != want)
        return link_error("canon lift: the core function has type " + func_type_text(core->type) +
                          " where " + func_type_text(want) + " is expected");
    if (post_return &&
        (post_return->type.params != want.results || !post_return->type.results.empty()))
        return link_error("canon lift: the post-return function has type " +
                          func_type_text(post_return->type) + " where " +
                          func_type_text(FuncType{want.results, {}}) + " is expected");
    ComponentFunc& f = out_.funcs.emplace_back();
    f.owner = &out_;
    f.type = type;
    AbiContext base = *cx;
    ComponentInstance* owner = &out_;
    f.impl = [base, core, post_return, type,
              owner](std::vector<Val>& args) -> Result<std::vector<Val>> {
        AbiContext cx = base;
        const CType& ft = *type;
        auto task = enter_task(*owner, false);
        if (!task) return vorn::make_error(task.error());
        auto lowered = lower_arguments(cx, ft, args);
        if (!lowered) return vorn::make_error(lowered.error());
        std::vector<uint64_t> flat = std::move(*lowered);
        if (auto trap = cx.store->invoke(*core, flat)) return owner->trap(*trap);
        if (auto left = borrows_remaining(*owner)) return owner->trap(*left);
        std::vector<Val> results;
        if (ft.elem) {
            std::vector<ValType> flat_results;
            flatten(*ft.elem, flat_results);
            Result<Val> v = Val{};
            if (flat_results.size() > kMaxFlatResults) {
                v = load_value(cx, flat.empty() ? 0 : static_cast<uint32_t>(flat[0]), *ft.elem);
            } else {
                FlatReader in{flat};
                v = lift_flat(cx, in, *ft.elem);
            }
            if (!v) return owner->trap(v.error());
            results.push_back(std::move(*v));
        }
        if (post_return) {
            std::vector<uint64_t> core_results = flat;
            if (auto trap = cx.store->invoke(*post_return, core_results)) return owner->trap(*trap);
        }
        return results;
    };
    scope_.funcs.push_back(&f);
    return {};
}

// An export lifted async (also a sync-typed one: the lenient rule). The core function gets the
// arguments as a sync one would, gives its result through task.return, and with a callback
// answers with a code: exit, yield (the callback runs again) or wait. Nothing an async call
// could wait for exists yet, so a wait traps.
Result<void, LinkError> Instantiator::lift_async(const CanonDef& c, FuncInst* core,
                                                 const AbiContext& cx, CTypeRef type) {
    FuncInst* callback = nullptr;
    if (c.options.callback) {
        if (!in_range(scope_.core_funcs, *c.options.callback))
            return link_error("unknown core function (callback)");
        callback = &impl_.funcs.at(scope_.core_funcs[*c.options.callback]);
        const FuncType want{{ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}};
        if (callback->type != want)
            return link_error("canon lift: the callback has type " +
                              func_type_text(callback->type) + " where " + func_type_text(want) +
                              " is expected");
    }
    FuncType want;
    std::vector<ValType> flat_params = flatten_all(type->types);
    want.params =
        flat_params.size() > kMaxFlatParams ? std::vector<ValType>{ValType::I32} : flat_params;
    if (callback) want.results = {ValType::I32};
    if (core->type != want)
        return link_error("canon lift: the core function has type " + func_type_text(core->type) +
                          " where " + func_type_text(want) + " is expected");
    ComponentFunc& f = out_.funcs.emplace_back();
    f.type = type;
    f.owner = &out_;
    ComponentInstance* owner = &out_;
    AbiContext base = cx;
    f.impl = [base, core, callback, type,
              owner](std::vector<Val>& args) -> Result<std::vector<Val>> {
        AbiContext cx = base;
        const CType& ft = *type;
        auto task = enter_task(*owner, true);
        if (!task) return vorn::make_error(task.error());
        auto lowered = lower_arguments(cx, ft, args);
        if (!lowered) return vorn::make_error(lowered.error());
        std::vector<uint64_t> flat = std::move(*lowered);
        if (auto trap = cx.store->invoke(*core, flat)) return owner->trap(*trap);
        if (callback) {
            auto r = run_callback(*owner, callback, cx.store, static_cast<uint32_t>(flat.at(0)));
            if (!r) return owner->trap(r.error());
        }
        auto& returned = owner->tasks.back().returned;
        if (!returned) return owner->trap("the task ended without calling task.return");
        std::vector<Val> results;
        if (*returned) results.push_back(std::move(**returned));
        return results;
    };
    if (callback) f.guest_start = guest_start(core, callback, type, base);
    scope_.funcs.push_back(&f);
    return {};
}

// A guest of the instance calling one of its callback-lifted functions async: the callee runs
// until it exits or has to wait, and then goes on in turns the caller's event loop gives it,
// until it has given its result. Cancelling it gives the callee the cancellation event and
// runs it until it cancelled or gave its result.
std::function<Result<ComponentFunc::GuestStarted>(std::vector<Val>&)> Instantiator::guest_start(
    FuncInst* core, FuncInst* callback, CTypeRef type, const AbiContext& base) {
    constexpr uint64_t kEventTaskCancelled = 6;
    ComponentInstance* owner = &out_;
    return [base, core, callback, type,
            owner](std::vector<Val>& args) -> Result<ComponentFunc::GuestStarted> {
        AbiContext cx = base;
        auto call = std::make_shared<GuestCall>();
        {
            auto task = enter_task(*owner, true);
            if (!task) return vorn::make_error(task.error());
            auto lowered = lower_arguments(cx, *type, args);
            if (!lowered) return vorn::make_error(lowered.error());
            std::vector<uint64_t> flat = std::move(*lowered);
            if (auto trap = cx.store->invoke(*core, flat)) return owner->trap(*trap);
            call->code = static_cast<uint32_t>(flat.at(0));
            // the task lives on in the call, its lends too
            call->task = std::move(owner->tasks.back());
            owner->tasks.back().lent.clear();
        }
        ComponentFunc::GuestStarted started;
        Store::Impl* store = cx.store;
        auto resolved = settle(*owner, *call, callback, store);
        if (!resolved) return owner->trap(resolved.error());
        if (*resolved) {
            auto r = guest_call_results(*owner, *call);
            if (!r) return vorn::make_error(r.error());
            started.results = std::move(**r);
            return started;
        }
        started.poll = [call, owner, callback, store]() -> std::optional<Result<std::vector<Val>>> {
            auto turn = drive(*owner, *call, callback, store, false);
            if (turn) turn = settle(*owner, *call, callback, store);
            if (!turn) return Result<std::vector<Val>>(owner->trap(turn.error()));
            if (!*turn) return std::nullopt;
            auto r = guest_call_results(*owner, *call);
            if (!r) return Result<std::vector<Val>>(vorn::make_error(r.error()));
            return Result<std::vector<Val>>(std::move(**r));
        };
        started.cancel = [call, owner, callback,
                          store]() -> Result<std::optional<std::vector<Val>>> {
            call->task.cancel_requested = true;
            auto turn = drive(*owner, *call, callback, store, true,
                              std::vector<uint64_t>{kEventTaskCancelled, 0, 0});
            if (turn) turn = settle(*owner, *call, callback, store);
            if (!turn) return owner->trap(turn.error());
            return guest_call_results(*owner, *call);
        };
        return started;
    };
}

Result<void, LinkError> Instantiator::task_return(const CanonDef& c) {
    auto cx = context(c.options);
    if (!cx) return vorn::err(cx.error());
    CTypeRef result;
    if (c.result) {
        auto r = val_type(*c.result, scope_.types);
        if (!r) return vorn::err(r.error());
        result = *r;
    }
    FuncType core_type;
    if (result) {
        flatten(*result, core_type.params);
        if (core_type.params.size() > kMaxFlatParams) core_type.params = {ValType::I32};
    }
    bool in_memory = result && flatten_all({result}).size() > kMaxFlatParams;
    ComponentInstance* owner = &out_;
    AbiContext base = *cx;
    Extern e = store_.add_host_func(
        core_type, [base, result, in_memory, owner](HostCall& call) -> std::optional<std::string> {
            if (owner->tasks.empty() || !owner->tasks.back().async)
                return std::string("task.return called outside an async call");
            auto& slot = owner->tasks.back().returned;
            if (slot) return std::string("task.return called twice");
            if (auto left = borrows_remaining(*owner)) return left;
            if (!result) {
                slot.emplace();
                return std::nullopt;
            }
            AbiContext cx = base;
            std::vector<uint64_t> raw(call.args.begin(), call.args.end());
            Result<Val> v = Val{};
            if (in_memory) {
                v = load_value(cx, static_cast<uint32_t>(raw[0]), *result);
            } else {
                FlatReader in{raw};
                v = lift_flat(cx, in, *result);
            }
            if (!v) return v.error();
            slot.emplace(std::move(*v));
            return std::nullopt;
        });
    scope_.core_funcs.push_back(e.address);
    return {};
}

// An import lowered async: the core function gets at most 4 flat parameters (else a pointer),
// a pointer for the result, and answers with the subtask's state, and its handle above the
// low 4 bits when the host call goes on. A host function without the async ABI finishes at once.
Result<void, LinkError> Instantiator::lower_async(ComponentFunc* target, const AbiContext& cx) {
    constexpr size_t kMaxFlatAsyncParams = 4;
    CTypeRef type = target->type;
    FuncType core_type;
    std::vector<ValType> flat_params = flatten_all(type->types);
    bool params_in_memory = flat_params.size() > kMaxFlatAsyncParams;
    core_type.params = params_in_memory ? std::vector<ValType>{ValType::I32} : flat_params;
    if (type->elem) core_type.params.push_back(ValType::I32);
    core_type.results = {ValType::I32};
    ComponentInstance* owner = &out_;
    Extern e = store_.add_host_func(
        core_type,
        [cx, target, type, params_in_memory, owner](HostCall& call) -> std::optional<std::string> {
            AbiContext ctx = cx;
            const CType& ft = *type;
            std::vector<uint64_t> raw(call.args.begin(), call.args.end());
            std::vector<uint32_t> lends;
            ctx.lends = &lends;
            auto lifted = lift_arguments(ctx, ft, raw, params_in_memory);
            ctx.lends = nullptr;
            if (!lifted) {
                give_back(*owner, lends);
                return lifted.error();
            }
            std::vector<Val> args = std::move(*lifted);
            uint64_t retptr = ft.elem ? static_cast<uint32_t>(raw.back()) : 0;
            HostStarted started;
            std::function<Result<std::optional<std::vector<Val>>>()> guest_cancel;
            if (target->guest_start) {
                auto r = target->guest_start(args);
                if (!r) return r.error();
                started.results = std::move(r->results);
                started.poll = std::move(r->poll);
                guest_cancel = std::move(r->cancel);
            } else if (target->start) {
                auto r = target->start(args);
                if (!r) return r.error();
                started = std::move(*r);
            } else {
                auto r = target->impl(args);
                if (!r) return r.error();
                started.results = std::move(*r);
            }
            if (started.results) {
                if (ft.elem) {
                    if (started.results->size() != 1)
                        return std::string("host function returned no result");
                    if (auto r = store_value(ctx, (*started.results)[0], *ft.elem, retptr); !r)
                        return r.error();
                }
                give_back(*owner, lends);
                call.results[0] = kSubtaskReturned;
                return std::nullopt;
            }
            owner->subtasks.push_back(Subtask{std::move(started.poll), ft.elem, retptr, ctx,
                                              std::move(started.cancel), std::move(guest_cancel),
                                              std::move(lends)});
            call.results[0] = (uint64_t{owner->subtasks.size()} << 4) | kSubtaskStarted;
            return std::nullopt;
        });
    scope_.core_funcs.push_back(e.address);
    return {};
}

// The built-ins that are plain core functions: resource handles and waiting.
Result<void, LinkError> Instantiator::builtin(const CanonDef& c) {
    ComponentInstance* inst = &out_;
    FuncType t;
    HostFunc fn;
    uint32_t id = 0;  // the resource of resource.new, rep and drop
    if (c.kind == CanonDef::Kind::ResourceNew || c.kind == CanonDef::Kind::ResourceRep ||
        c.kind == CanonDef::Kind::ResourceDrop) {
        if (!in_range(scope_.types, c.type) || scope_.types[c.type]->kind != CKind::Resource)
            return link_error("canon resource: not a resource type");
        id = scope_.types[c.type]->resource_id;
    }
    switch (c.kind) {
        case CanonDef::Kind::WaitableSetNew:
            t = FuncType{{}, {ValType::I32}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                inst->waitable_sets.push_back(true);
                call.results[0] = inst->waitable_sets.size();
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::WaitableSetWait:
        case CanonDef::Kind::WaitableSetPoll: {
            if (!in_range(scope_.core_memories, *c.options.memory))
                return link_error("unknown core memory");
            MemInst* mem = &impl_.memories.at(scope_.core_memories[*c.options.memory]);
            bool block = c.kind == CanonDef::Kind::WaitableSetWait;
            t = FuncType{{ValType::I32, ValType::I32}, {ValType::I32}};
            fn = [inst, mem, block](HostCall& call) -> std::optional<std::string> {
                uint64_t ptr = static_cast<uint32_t>(call.args[1]);
                auto e = next_event(*inst, static_cast<uint32_t>(call.args[0]), block);
                if (!e) return e.error();
                if (ptr % 4 || ptr + 8 > mem->bytes.size()) return std::string(kTrapMemory);
                std::memcpy(mem->bytes.data() + ptr, &(*e)[1], 4);
                std::memcpy(mem->bytes.data() + ptr + 4, &(*e)[2], 4);
                call.results[0] = (*e)[0];
                return std::nullopt;
            };
            break;
        }
        case CanonDef::Kind::WaitableSetDrop:
            t = FuncType{{ValType::I32}, {}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                uint64_t set = static_cast<uint32_t>(call.args[0]);
                if (set == 0 || set > inst->waitable_sets.size() || !inst->waitable_sets[set - 1])
                    return "unknown waitable set " + std::to_string(set);
                bool used = false;
                for (const auto& st : inst->subtasks)
                    used |= st && st->set == set;
                for (const auto& st : inst->streams)
                    used |= st.set == set || st.read_set == set;
                if (used) return std::string("cannot drop a waitable set with waitables in it");
                inst->waitable_sets[set - 1] = false;
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::WaitableJoin:
            t = FuncType{{ValType::I32, ValType::I32}, {}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                uint64_t h = static_cast<uint32_t>(call.args[0]),
                         set = static_cast<uint32_t>(call.args[1]);
                auto stream = stream_end(*inst, h);
                // a writable end, or the readable end of what the host writes: a read of the
                // guest's own write never waits
                bool is_stream = false;
                if (stream) {
                    const Stream& st = inst->streams[stream->first];
                    is_stream = stream->second ? !st.writer_dropped && !st.host_writes
                                               : st.host_writes && !st.reader_dropped;
                }
                if (!is_stream && (h == 0 || h > inst->subtasks.size() || !inst->subtasks[h - 1]))
                    return "unknown waitable " + std::to_string(h);
                if (set != 0 && (set > inst->waitable_sets.size() || !inst->waitable_sets[set - 1]))
                    return "unknown waitable set " + std::to_string(set);
                if (is_stream && stream->second)
                    inst->streams[stream->first].set = static_cast<uint32_t>(set);
                else if (is_stream)
                    inst->streams[stream->first].read_set = static_cast<uint32_t>(set);
                else
                    inst->subtasks[h - 1]->set = static_cast<uint32_t>(set);
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::SubtaskDrop:
            t = FuncType{{ValType::I32}, {}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                uint64_t h = static_cast<uint32_t>(call.args[0]);
                if (h == 0 || h > inst->subtasks.size() || !inst->subtasks[h - 1])
                    return "unknown subtask " + std::to_string(h);
                if (!inst->subtasks[h - 1]->returned)
                    return std::string("cannot drop a subtask that has not returned");
                inst->subtasks[h - 1].reset();
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::SubtaskCancel:
            // A host call is cancelled at once: it ends without its result. One that has its
            // result already answers with it, and either way the guest gets no event after.
            t = FuncType{{ValType::I32}, {ValType::I32}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                uint64_t h = static_cast<uint32_t>(call.args[0]);
                if (h == 0 || h > inst->subtasks.size() || !inst->subtasks[h - 1])
                    return "unknown subtask " + std::to_string(h);
                Subtask& st = *inst->subtasks[h - 1];
                if (st.delivered) return std::string("the subtask has already resolved");
                st.delivered = true;
                if (st.returned) {
                    call.results[0] = kSubtaskReturned;
                    return std::nullopt;
                }
                if (st.guest_cancel) {
                    auto cancel = std::move(st.guest_cancel);
                    auto r = cancel();
                    if (!r) return r.error();
                    Subtask& done = *inst->subtasks[h - 1];  // the callee may add subtasks
                    done.poll = nullptr;
                    done.returned = true;
                    give_back(*inst, done.lends);
                    if (!*r) {
                        call.results[0] = kSubtaskReturnCancelled;
                        return std::nullopt;
                    }
                    // it returned before it saw the cancellation
                    if (done.result) {
                        if ((*r)->size() != 1) return std::string("no result from the subtask");
                        if (auto w = store_value(done.cx, (**r)[0], *done.result, done.retptr); !w)
                            return w.error();
                    }
                    call.results[0] = kSubtaskReturned;
                    return std::nullopt;
                }
                if (st.cancel) st.cancel();
                st.poll = nullptr;
                st.returned = true;
                give_back(*inst, st.lends);
                call.results[0] = kSubtaskReturnCancelled;
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::ResourceNew:
            t = FuncType{{ValType::I32}, {ValType::I32}};
            fn = [inst, id](HostCall& call) -> std::optional<std::string> {
                call.results[0] =
                    new_handle(*inst, Handle{id, static_cast<uint32_t>(call.args[0])});
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::ResourceRep:
            t = FuncType{{ValType::I32}, {ValType::I32}};
            fn = [inst, id](HostCall& call) -> std::optional<std::string> {
                auto h = guest_handle(*inst, id, static_cast<uint32_t>(call.args[0]));
                if (!h) return h.error();
                call.results[0] = (*h)->rep;
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::ResourceDrop: {
            t = FuncType{{ValType::I32}, {}};
            Store::Impl* store = &impl_;
            fn = [inst, id, store](HostCall& call) -> std::optional<std::string> {
                uint64_t h = static_cast<uint32_t>(call.args[0]);
                auto handle = guest_handle(*inst, id, h);
                if (!handle) return handle.error();
                if (!(*handle)->own) {
                    // a borrow ends: the resource stays its owner's
                    // its task runs (a guest-called one may run at another depth than where
                    // it began)
                    for (auto& task : inst->tasks)
                        if (task.id == (*handle)->scope && task.borrows) task.borrows--;
                    free_handle(*inst, static_cast<uint32_t>(h));
                    return std::nullopt;
                }
                if (auto r = check_not_lent(**handle, h); !r) return r.error();
                uint32_t rep = free_handle(*inst, static_cast<uint32_t>(h));
                auto host = inst->host_resources.find(id);
                if (host != inst->host_resources.end()) {
                    if (host->second.drop) host->second.drop(rep);
                    return std::nullopt;
                }
                auto dtor = inst->destructors.find(id);
                if (dtor == inst->destructors.end()) return std::nullopt;
                std::vector<uint64_t> args{rep};
                return store->invoke(*dtor->second, args);
            };
            break;
        }
        case CanonDef::Kind::StreamNew:
        case CanonDef::Kind::StreamRead:
        case CanonDef::Kind::StreamWrite:
        case CanonDef::Kind::StreamCancelRead:
        case CanonDef::Kind::StreamCancelWrite:
        case CanonDef::Kind::StreamDropReadable:
        case CanonDef::Kind::StreamDropWritable:
            return stream_builtin(c);
        case CanonDef::Kind::ErrorContextNew:
        case CanonDef::Kind::ErrorContextDebugMessage: {
            auto cx = context(c.options);
            if (!cx) return vorn::err(cx.error());
            if (!cx->memory) return link_error("canon error-context: memory is required");
            bool create = c.kind == CanonDef::Kind::ErrorContextNew;
            if (!create && !cx->realloc)
                return link_error("canon error-context.debug-message: realloc is required");
            t = FuncType{{ValType::I32, ValType::I32},
                         create ? std::vector{ValType::I32} : std::vector<ValType>{}};
            fn = [inst, base = *cx, create](HostCall& call) -> std::optional<std::string> {
                AbiContext cx = base;
                auto string = CType::prim(CKind::String);
                if (create) {
                    std::vector<uint64_t> raw(call.args.begin(), call.args.end());
                    FlatReader in{raw};
                    auto message = lift_flat(cx, in, *string);
                    if (!message) return message.error();
                    inst->error_contexts.push_back(std::move(message->str));
                    call.results[0] = inst->error_contexts.size();
                    return std::nullopt;
                }
                uint64_t h = static_cast<uint32_t>(call.args[0]);
                if (h == 0 || h > inst->error_contexts.size() || !inst->error_contexts[h - 1])
                    return "unknown error context " + std::to_string(h);
                auto r = store_value(cx, Val::string(*inst->error_contexts[h - 1]), *string,
                                     static_cast<uint32_t>(call.args[1]));
                if (!r) return r.error();
                return std::nullopt;
            };
            break;
        }
        case CanonDef::Kind::ErrorContextDrop:
            t = FuncType{{ValType::I32}, {}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                uint64_t h = static_cast<uint32_t>(call.args[0]);
                if (h == 0 || h > inst->error_contexts.size() || !inst->error_contexts[h - 1])
                    return "unknown error context " + std::to_string(h);
                inst->error_contexts[h - 1].reset();
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::ContextGet:
        case CanonDef::Kind::ContextSet: {
            uint32_t slot = c.type;
            if (slot >= std::tuple_size_v<decltype(ComponentInstance::Task::context)>)
                return link_error("context slot " + std::to_string(slot) + " out of range");
            bool get = c.kind == CanonDef::Kind::ContextGet;
            t = get ? FuncType{{}, {ValType::I32}} : FuncType{{ValType::I32}, {}};
            fn = [inst, slot, get](HostCall& call) -> std::optional<std::string> {
                if (inst->tasks.empty())
                    return std::string(get ? "context.get" : "context.set") +
                           " called outside a task";
                auto& value = inst->tasks.back().context[slot];
                if (get)
                    call.results[0] = value;
                else
                    value = static_cast<uint32_t>(call.args[0]);
                return std::nullopt;
            };
            break;
        }
        case CanonDef::Kind::ThreadYield:
            // Other tasks only run when this one returns or waits, so there is nothing to switch
            // to; the answer is whether the task's caller cancelled it.
            t = FuncType{{}, {ValType::I32}};
            fn = [inst](HostCall& call) -> std::optional<std::string> {
                call.results[0] = !inst->tasks.empty() && inst->tasks.back().cancel_requested;
                return std::nullopt;
            };
            break;
        case CanonDef::Kind::BackpressureInc:
        case CanonDef::Kind::BackpressureDec: {
            bool inc = c.kind == CanonDef::Kind::BackpressureInc;
            t = FuncType{{}, {}};
            fn = [inst, inc](HostCall&) -> std::optional<std::string> {
                if (inc && inst->backpressure == 0xffff)
                    return std::string("backpressure counter overflow");
                if (!inc && inst->backpressure == 0)
                    return std::string("backpressure counter underflow");
                if (inc)
                    inst->backpressure++;
                else
                    inst->backpressure--;
                return std::nullopt;
            };
            break;
        }
        case CanonDef::Kind::TaskCancel:
            // Only a guest caller cancels a task; the host never does.
            t = FuncType{{}, {}};
            fn = [inst](HostCall&) -> std::optional<std::string> {
                if (inst->tasks.empty() || !inst->tasks.back().cancel_requested)
                    return std::string("task.cancel called on a task that was not cancelled");
                auto& task = inst->tasks.back();
                if (task.returned) return std::string("task.cancel called after task.return");
                if (auto left = borrows_remaining(*inst)) return left;
                task.cancelled = true;
                task.returned.emplace();
                return std::nullopt;
            };
            break;
        default:
            return link_error("unsupported canonical built-in");
    }
    scope_.core_funcs.push_back(store_.add_host_func(t, std::move(fn)).address);
    return {};
}

// The stream built-ins. Ends are checked against their kind (readable or writable) and the
// stream's element type; a guest write waits in the guest's memory for its reader.
Result<void, LinkError> Instantiator::stream_builtin(const CanonDef& c) {
    using K = CanonDef::Kind;
    bool future = c.future;
    if (!in_range(scope_.types, c.type) ||
        scope_.types[c.type]->kind != (future ? CKind::Future : CKind::Stream))
        return link_error(future ? "canon future: not a future type"
                                 : "canon stream: not a stream type");
    CTypeRef elem = scope_.types[c.type]->elem;
    ComponentInstance* inst = &out_;
    AbiContext cx;
    if (c.kind == K::StreamRead || c.kind == K::StreamWrite) {
        auto r = context(c.options);
        if (!r) return vorn::err(r.error());
        cx = *r;
        if (elem && !cx.memory) return link_error("canon stream: memory is required");
    }
    // the stream of an end, or a trap text
    const char* what = future ? "future" : "stream";
    auto end = [inst, elem, future, what](uint64_t h, bool writable) -> Result<Stream*> {
        auto e = stream_end(*inst, h);
        if (!e || e->second != writable || inst->streams[e->first].future != future ||
            !same_ref(inst->streams[e->first].elem, elem))
            return vorn::make_error(std::string("unknown ") + what + " " +
                                    (writable ? "writable" : "readable") + " end " +
                                    std::to_string(h));
        Stream* s = &inst->streams[e->first];
        if (writable && s->host_writes)
            return vorn::make_error(std::string("the host writes ") + what + " " +
                                    std::to_string(h));
        if (writable ? s->writer_dropped : s->reader_dropped)
            return vorn::make_error(std::string(what) + " end " + std::to_string(h) +
                                    " was dropped");
        return s;
    };
    FuncType t;
    HostFunc fn;
    switch (c.kind) {
        case K::StreamNew:
            t = FuncType{{}, {ValType::I64}};
            fn = [inst, elem, future](HostCall& call) -> std::optional<std::string> {
                if (inst->streams.size() >= (kStreamHandleBase - 2) / 2)
                    return std::string("too many streams");
                inst->streams.push_back(Stream{elem});
                inst->streams.back().future = future;
                uint64_t readable = kStreamHandleBase + 2 * inst->streams.size() - 1;
                call.results[0] = readable | ((readable + 1) << 32);
                return std::nullopt;
            };
            break;
        case K::StreamWrite:
            t = future ? FuncType{{ValType::I32, ValType::I32}, {ValType::I32}}
                       : FuncType{{ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}};
            fn = [end, cx, elem, future, what](HostCall& call) -> std::optional<std::string> {
                auto s = end(static_cast<uint32_t>(call.args[0]), true);
                if (!s) return s.error();
                Stream& st = **s;
                if (st.writing || st.write_event)
                    return std::string("a ") + what + " write is pending";
                if (st.wrote) return std::string("the future was written already");
                auto ptr = static_cast<uint32_t>(call.args[1]);
                auto n = future ? 1u : static_cast<uint32_t>(call.args[2]);
                if (elem &&
                    (ptr % abi_alignment(*elem) ||
                     uint64_t{ptr} + uint64_t{n} * abi_size(*elem) > cx.memory->bytes.size()))
                    return std::string(kTrapMemory);
                if (st.reader_dropped) {
                    call.results[0] = kCopyDropped;
                    return std::nullopt;
                }
                st.cx = cx;
                st.writing = true;
                st.write_ptr = ptr;
                st.write_len = n;
                st.written = 0;
                call.results[0] = kCopyBlocked;
                return std::nullopt;
            };
            break;
        case K::StreamRead:
            t = future ? FuncType{{ValType::I32, ValType::I32}, {ValType::I32}}
                       : FuncType{{ValType::I32, ValType::I32, ValType::I32}, {ValType::I32}};
            fn = [end, cx, elem, future](HostCall& call) -> std::optional<std::string> {
                auto s = end(static_cast<uint32_t>(call.args[0]), false);
                if (!s) return s.error();
                Stream& st = **s;
                if (st.host_reads) return std::string("the host reads this end");
                if (st.host_writes) {
                    if (st.reading || st.read_event)
                        return std::string("a ") + (future ? "future" : "stream") +
                               " read is pending";
                    st.read_cx = cx;
                    st.read_ptr = static_cast<uint32_t>(call.args[1]);
                    st.read_len = future ? 1u : static_cast<uint32_t>(call.args[2]);
                    if (elem && (st.read_ptr % abi_alignment(*elem) ||
                                 uint64_t{st.read_ptr} + uint64_t{st.read_len} * abi_size(*elem) >
                                     cx.memory->bytes.size()))
                        return std::string(kTrapMemory);
                    st.reading = true;
                    if (auto r = fill_read(st); !r) return r.error();
                    if (st.reading) {
                        call.results[0] = kCopyBlocked;
                        return std::nullopt;
                    }
                    st.read_event = false;  // answered at once: no event follows
                    call.results[0] = copy_code(st, st.read_count, st.read_state);
                    return std::nullopt;
                }
                if (!st.writing) {
                    if (st.writer_dropped) {
                        call.results[0] = kCopyDropped;
                        return std::nullopt;
                    }
                    return std::string(
                        "a stream read that waits for a write of its own "
                        "instance is not supported");
                }
                auto ptr = static_cast<uint32_t>(call.args[1]);
                uint32_t n =
                    std::min(future ? 1u : static_cast<uint32_t>(call.args[2]), st.write_len);
                AbiContext to = cx;
                for (uint32_t i = 0; elem && i < n; i++) {
                    uint32_t size = abi_size(*elem);
                    auto v = load_value(st.cx, st.write_ptr + uint64_t{i} * size, *elem);
                    if (!v) return v.error();
                    if (auto r = store_value(to, *v, *elem, ptr + uint64_t{i} * size); !r)
                        return r.error();
                }
                st.writing = false;
                st.written = n;
                st.write_event = true;
                st.wrote = st.future;
                call.results[0] = copy_code(st, n, kCopyCompleted);
                return std::nullopt;
            };
            break;
        case K::StreamCancelWrite:
            t = FuncType{{ValType::I32}, {ValType::I32}};
            fn = [end, what](HostCall& call) -> std::optional<std::string> {
                auto s = end(static_cast<uint32_t>(call.args[0]), true);
                if (!s) return s.error();
                Stream& st = **s;
                if (st.write_event) {
                    st.write_event = false;
                    call.results[0] = copy_code(st, st.written, kCopyCompleted);
                } else if (st.writing) {
                    st.writing = false;
                    call.results[0] = kCopyCancelled;
                } else {
                    return std::string("no ") + what + " write to cancel";
                }
                return std::nullopt;
            };
            break;
        case K::StreamCancelRead:
            // a guest read never waits (see stream.read), so there is none to cancel
            t = FuncType{{ValType::I32}, {ValType::I32}};
            fn = [end, what](HostCall& call) -> std::optional<std::string> {
                auto s = end(static_cast<uint32_t>(call.args[0]), false);
                if (!s) return s.error();
                Stream& st = **s;
                if (st.read_event) {
                    st.read_event = false;
                    call.results[0] = copy_code(st, st.read_count, st.read_state);
                } else if (st.reading) {
                    st.reading = false;
                    call.results[0] = kCopyCancelled;
                } else {
                    return std::string("no ") + what + " read to cancel";
                }
                return std::nullopt;
            };
            break;
        case K::StreamDropReadable:
        case K::StreamDropWritable: {
            bool writable = c.kind == K::StreamDropWritable;
            t = FuncType{{ValType::I32}, {}};
            fn = [end, writable](HostCall& call) -> std::optional<std::string> {
                auto s = end(static_cast<uint32_t>(call.args[0]), writable);
                if (!s) return s.error();
                Stream& st = **s;
                if (writable) {
                    if (st.writing)
                        return std::string("cannot drop a stream end with a write in progress");
                    st.writer_dropped = true;
                    st.set = 0;
                } else {
                    if (st.reading)
                        return std::string("cannot drop a stream end with a read in progress");
                    st.reader_dropped = true;
                    st.read_set = 0;
                    st.buffer.clear();
                    if (st.writing) st.writing = false, st.written = 0, st.write_event = true;
                }
                return std::nullopt;
            };
            break;
        }
        default:
            return link_error("unsupported canonical built-in");
    }
    if (!c.options.async && (c.kind == K::StreamWrite || c.kind == K::StreamRead))
        fn = blocking_copy(inst, c.kind == K::StreamWrite, std::move(fn));
    scope_.core_funcs.push_back(store_.add_host_func(t, std::move(fn)).address);
    return {};
}

Result<void, LinkError> Instantiator::lower(const CanonDef& c) {
    if (!in_range(scope_.funcs, c.func)) return link_error("unknown function");
    auto cx = context(c.options);
    if (!cx) return vorn::err(cx.error());
    ComponentFunc* target = scope_.funcs[c.func];
    if (c.options.async) return lower_async(target, *cx);
    CTypeRef type = target->type;
    FuncType core_type;
    std::vector<ValType> flat_params = flatten_all(type->types);
    bool params_in_memory = flat_params.size() > kMaxFlatParams;
    core_type.params = params_in_memory ? std::vector<ValType>{ValType::I32} : flat_params;
    std::vector<ValType> flat_results;
    if (type->elem) flatten(*type->elem, flat_results);
    bool results_in_memory = flat_results.size() > kMaxFlatResults;
    if (results_in_memory)
        core_type.params.push_back(ValType::I32);
    else
        core_type.results = flat_results;
    AbiContext base = *cx;
    Extern e =
        store_.add_host_func(core_type,
                             [base, target, type, params_in_memory,
                              results_in_memory](HostCall& call) -> std::optional<std::string> {
                                 AbiContext cx = base;
                                 const CType& ft = *type;
                                 std::vector<uint64_t> raw(call.args.begin(), call.args.end());
                                 std::vector<uint32_t> lends;
                                 struct GiveBack {
                                     ComponentInstance* inst;
                                     std::vector<uint32_t>& lends;
                                     ~GiveBack() {
                                         if (inst) give_back(*inst, lends);
                                     }
                                 } give{cx.inst, lends};
                                 cx.lends = &lends;
                                 auto lifted = lift_arguments(cx, ft, raw, params_in_memory);
                                 cx.lends = nullptr;
                                 if (!lifted) return lifted.error();
                                 std::vector<Val> args = std::move(*lifted);
                                 auto results = target->impl(args);
                                 if (!results) return results.error();
                                 if (!ft.elem) return std::nullopt;
                                 if (results->size() != 1)
                                     return std::string("host function returned no result");
                                 if (results_in_memory) {
                                     if (auto r = store_value(cx, (*results)[0], *ft.elem,
                                                              static_cast<uint32_t>(raw.back()));
                                         !r)
                                         return r.error();
                                     return std::nullopt;
                                 }
                                 std::vector<uint64_t> flat;
                                 if (auto r = lower_flat(cx, (*results)[0], *ft.elem, flat); !r)
                                     return r.error();
                                 for (size_t i = 0; i < flat.size() && i < call.results.size(); i++)
                                     call.results[i] = flat[i];
                                 return std::nullopt;
                             });
    scope_.core_funcs.push_back(e.address);
    return {};
}

Result<void, LinkError> Instantiator::run(const Component& c) {
    for (const Definition& d : c.definitions) {
        switch (d.kind) {
            case Definition::Kind::CoreModule:
                scope_.core_modules.push_back(c.modules[d.index]);
                break;
            case Definition::Kind::Component:
                scope_.components.push_back(c.components[d.index]);
                break;
            case Definition::Kind::CoreType:
                break;
            case Definition::Kind::CoreInstance: {
                const auto& ci = d.core_instance;
                std::map<std::string, Extern, std::less<>> exports;
                if (ci.instantiate) {
                    if (!in_range(scope_.core_modules, ci.module))
                        return link_error("unknown core module");
                    Imports imports;
                    for (const auto& [name, index] : ci.args) {
                        if (!in_range(scope_.core_instances, index))
                            return link_error("unknown core instance");
                        for (const auto& [field, e] : scope_.core_instances[index])
                            imports[{name, field}] = e;
                    }
                    auto inst = store_.instantiate(scope_.core_modules[ci.module], imports);
                    if (!inst) return link_error(inst.error());
                    for (const auto& [name, e] : (*inst)->exports)
                        exports[name] = e;
                } else {
                    for (const auto& [name, si] : ci.exports) {
                        const std::vector<uint32_t>* space =
                            si.sort == Sort::CoreFunc     ? &scope_.core_funcs
                            : si.sort == Sort::CoreTable  ? &scope_.core_tables
                            : si.sort == Sort::CoreMemory ? &scope_.core_memories
                                                          : &scope_.core_globals;
                        if (!in_range(*space, si.index))
                            return link_error("unknown core item in an inline instance");
                        ExternKind kind = static_cast<ExternKind>(static_cast<int>(si.sort));
                        exports[name] = Extern{kind, (*space)[si.index]};
                    }
                }
                scope_.core_instances.push_back(std::move(exports));
                break;
            }
            case Definition::Kind::Instance: {
                if (d.instance.instantiate) {
                    if (auto r = instantiate_nested(d.instance); !r) return r;
                    break;
                }
                CompInstance& inst = out_.instances.emplace_back();
                for (const auto& [name, si] : d.instance.exports) {
                    auto item = item_of(si);
                    if (!item) return vorn::err(item.error());
                    inst.exports[name] = *item;
                }
                scope_.instances.push_back(&inst);
                break;
            }
            case Definition::Kind::Alias: {
                const auto& a = d.alias;
                if (a.target == AliasDef::Target::CoreExport) {
                    if (!in_range(scope_.core_instances, a.instance))
                        return link_error("unknown core instance");
                    auto& exports = scope_.core_instances[a.instance];
                    auto it = exports.find(a.name);
                    if (it == exports.end())
                        return link_error("core instance has no export `" + a.name + "`");
                    switch (a.sort) {
                        case Sort::CoreFunc:
                            scope_.core_funcs.push_back(it->second.address);
                            break;
                        case Sort::CoreTable:
                            scope_.core_tables.push_back(it->second.address);
                            break;
                        case Sort::CoreMemory:
                            scope_.core_memories.push_back(it->second.address);
                            break;
                        case Sort::CoreGlobal:
                            scope_.core_globals.push_back(it->second.address);
                            break;
                        default:
                            return link_error("unsupported core alias");
                    }
                } else if (a.target == AliasDef::Target::Export) {
                    if (!in_range(scope_.instances, a.instance))
                        return link_error("unknown instance");
                    auto& exports = scope_.instances[a.instance]->exports;
                    auto it = exports.find(a.name);
                    if (it == exports.end())
                        return link_error("instance has no export `" + a.name + "`");
                    if (a.sort == Sort::Func && it->second.func)
                        scope_.funcs.push_back(it->second.func);
                    else if (a.sort == Sort::Instance && it->second.instance)
                        scope_.instances.push_back(it->second.instance);
                    else if (a.sort == Sort::Type && it->second.type)
                        scope_.types.push_back(it->second.type);
                    else
                        return link_error("alias of `" + a.name + "` has the wrong sort");
                } else {
                    const Instantiator* owner = this;
                    for (uint32_t k = 0; k < a.instance && owner; k++)
                        owner = owner->parent_;
                    if (!owner) return link_error("outer alias beyond the outermost component");
                    if (a.sort == Sort::Type && in_range(owner->scope_.types, a.index))
                        scope_.types.push_back(owner->scope_.types[a.index]);
                    else if (a.sort == Sort::Component &&
                             in_range(owner->scope_.components, a.index))
                        scope_.components.push_back(owner->scope_.components[a.index]);
                    else if (a.sort == Sort::CoreModule &&
                             in_range(owner->scope_.core_modules, a.index))
                        scope_.core_modules.push_back(owner->scope_.core_modules[a.index]);
                    else
                        return link_error("unsupported outer alias");
                }
                break;
            }
            case Definition::Kind::Type: {
                auto t = resolve(*d.type, scope_.types);
                if (!t) return vorn::err(t.error());
                scope_.types.push_back(*t);
                break;
            }
            case Definition::Kind::Canon: {
                Result<void, LinkError> r;
                switch (d.canon.kind) {
                    case CanonDef::Kind::Lift:
                        r = lift(d.canon);
                        break;
                    case CanonDef::Kind::Lower:
                        r = lower(d.canon);
                        break;
                    case CanonDef::Kind::TaskReturn:
                        r = task_return(d.canon);
                        break;
                    default:
                        r = builtin(d.canon);
                        break;
                }
                if (!r) return r;
                break;
            }
            case Definition::Kind::Import: {
                const auto& im = d.import;
                if (args_) {
                    if (auto r = import_from_args(im); !r) return r;
                    break;
                }
                switch (im.desc.kind) {
                    case ExternDesc::Kind::Instance: {
                        auto r = import_instance(im);
                        if (!r) return r;
                        break;
                    }
                    case ExternDesc::Kind::Component: {
                        auto c = linker_.find_component(im.name);
                        if (!c)
                            return link_error(
                                "component imports component `" + im.name +
                                "`, but a matching implementation was not found in the linker");
                        if (!in_range(scope_.types, im.desc.index) ||
                            scope_.types[im.desc.index]->kind != CKind::Instance)
                            return link_error("unknown component type for import `" + im.name +
                                              "`");
                        scope_.imported_components[scope_.components.size()] = {
                            im.name, scope_.types[im.desc.index]};
                        scope_.components.push_back(std::move(c));
                        break;
                    }
                    case ExternDesc::Kind::Type:
                        if (im.desc.sub_resource || !in_range(scope_.types, im.desc.index))
                            return link_error(
                                "component imports type `" + im.name +
                                "`, but a matching implementation was not found in the linker");
                        scope_.types.push_back(scope_.types[im.desc.index]);
                        break;
                    case ExternDesc::Kind::Func: {
                        std::string message =
                            "component imports function `" + im.name +
                            "`, but a matching implementation was not found in the linker";
                        if (!in_range(scope_.types, im.desc.index) ||
                            scope_.types[im.desc.index]->kind != CKind::Func)
                            return link_error("unknown function type for import `" + im.name + "`");
                        // top-level functions are the linker's instance without a name
                        auto cf = bind_host_func(message, scope_.types[im.desc.index],
                                                 linker_.find_instance(""), im.name);
                        if (!cf) return vorn::err(cf.error());
                        scope_.funcs.push_back(*cf);
                        break;
                    }
                    default:
                        return link_error(
                            "component imports component `" + im.name +
                                "`, but a matching implementation was not found in the linker",
                            "component imports are not supported yet");
                }
                break;
            }
            case Definition::Kind::Export: {
                // an export is also a new index in its sort's space
                auto item = item_of(d.export_.item);
                if (!item) return vorn::err(item.error());
                if (item->func)
                    scope_.funcs.push_back(item->func);
                else if (item->instance)
                    scope_.instances.push_back(item->instance);
                else
                    scope_.types.push_back(item->type);
                exports[d.export_.name] = *item;
                break;
            }
            case Definition::Kind::Start:
                return link_error("component start functions are not supported");
        }
    }
    return {};
}

}  // namespace

Result<std::shared_ptr<const Component>> compile_component(std::span<const uint8_t> bytes) {
    auto c = parse_component(bytes);
    if (!c) return vorn::make_error(c.error());
    return std::shared_ptr<const Component>(*c);
}

Result<ComponentInstance*, LinkError> instantiate(Store& store, const Linker& linker,
                                                  const Component& component) {
    auto inst = std::make_shared<ComponentInstance>();
    inst->store = &store;
    Instantiator run(store, linker, *inst);
    if (auto r = run.run(component); !r) return r.error();
    inst->exports = std::move(run.exports);
    ComponentInstance* raw = inst.get();
    store.impl().attachments.push_back(std::move(inst));
    return raw;
}

Result<ComponentFunc*, LinkError> exported_func(ComponentInstance& instance,
                                                const std::string& instance_name,
                                                const std::string& func, const CType* expected) {
    const InstanceItem* item = nullptr;
    if (instance_name.empty()) {
        auto it = instance.exports.find(func);
        if (it == instance.exports.end())
            return link_error("failed to find function export `" + func + "`");
        item = &it->second;
    } else {
        auto it = instance.exports.find(instance_name);
        if (it == instance.exports.end() || !it->second.instance)
            return link_error("no exported instance named `" + instance_name + "`");
        auto& exports = it->second.instance->exports;
        auto f = exports.find(func);
        if (f == exports.end())
            return link_error("instance export `" + instance_name + "` does not have export `" +
                              func + "`");
        item = &f->second;
    }
    if (!item->func) return link_error("failed to find function export");
    if (expected) {
        const CType& have = *item->func->type;
        if (have.async != expected->async || !same_list(have.types, expected->types))
            return link_error("failed to convert function to given type",
                              "type mismatch with parameters");
        if (!same_ref(have.elem, expected->elem))
            return link_error("failed to convert function to given type",
                              "type mismatch with results");
    }
    return item->func;
}

const CType& func_type(const ComponentFunc& func) {
    return *func.type;
}

Result<std::vector<Val>> call(ComponentFunc& func, std::vector<Val> args) {
    auto results = func.impl(args);
    if (results && func.owner && !func.owner->host_tasks.empty())
        if (auto r = run_host_tasks(*func.owner); !r) return vorn::make_error(r.error());
    return results;
}

Result<void> resource_drop(ComponentInstance& inst, const Val& handle) {
    if (handle.kind != CKind::Own) return vorn::make_error("resource_drop takes an own value");
    uint64_t h = handle.num;
    if (h == 0 || h > inst.handles.size() || !inst.handles[h - 1] ||
        !inst.handles[h - 1]->host_held)
        return vorn::make_error(unknown_handle(h) + " is not owned by the host");
    if (auto r = check_not_lent(*inst.handles[h - 1], h); !r) return r;
    uint32_t id = inst.handles[h - 1]->resource;
    uint32_t rep = free_handle(inst, static_cast<uint32_t>(h));
    auto dtor = inst.destructors.find(id);
    if (dtor == inst.destructors.end()) return {};
    auto task = enter_task(inst, false);
    if (!task) return vorn::make_error(task.error());
    std::vector<uint64_t> args{rep};
    if (auto trap = inst.store->impl().invoke(*dtor->second, args)) return inst.trap(*trap);
    return {};
}

}  // namespace wasm

namespace wasm {

namespace {
Result<Stream*> host_stream(ComponentInstance& inst, uint32_t handle,
                            std::optional<bool> future = {}) {
    auto e = stream_end(inst, handle);
    const char* what = future && *future ? "future" : "stream";
    if (!e || e->second || (future && inst.streams[e->first].future != *future))
        return vorn::make_error(std::string("unknown ") + what + " " + std::to_string(handle));
    Stream* s = &inst.streams[e->first];
    if (s->reader_dropped)
        return vorn::make_error(std::string(what) + " " + std::to_string(handle) + " was dropped");
    return s;
}

Result<StreamRead> read_end(ComponentInstance& inst, uint32_t handle, size_t max, bool future);
}  // namespace

Result<StreamRead> stream_read(ComponentInstance& inst, uint32_t handle, size_t max) {
    return read_end(inst, handle, max, false);
}

Result<FutureRead> future_read(ComponentInstance& inst, uint32_t handle) {
    auto r = read_end(inst, handle, 1, true);
    if (!r) return vorn::make_error(r.error());
    FutureRead out;
    if (!r->values.empty()) out.value = std::move(r->values[0]);
    out.closed = r->closed;
    return out;
}

namespace {
Result<StreamRead> read_end(ComponentInstance& inst, uint32_t handle, size_t max, bool future) {
    StreamRead out;
    for (;;) {
        // the guest may add streams while it runs, so the stream is looked up each time
        auto s = host_stream(inst, handle, future);
        if (!s) return vorn::make_error(s.error());
        Stream& st = **s;
        st.host_reads = true;
        if (!st.writing) {
            out.closed = st.writer_dropped || st.wrote;
            return out;
        }
        // a future's value is taken once; its writer may drop its end after
        if (st.future && !out.values.empty()) return out;
        if (out.values.size() >= max) return out;
        // what the reader takes of a write finishes it; the writer writes the rest again
        auto n = static_cast<uint32_t>(std::min<size_t>(max - out.values.size(), st.write_len));
        for (uint32_t i = 0; i < n; i++) {
            if (!st.elem) {
                out.values.emplace_back();
                continue;
            }
            auto v = load_value(st.cx, st.write_ptr + uint64_t{i} * abi_size(*st.elem), *st.elem);
            if (!v) return vorn::make_error(v.error());
            out.values.push_back(std::move(*v));
        }
        st.writing = false;
        st.written = n;
        st.write_event = true;
        st.wrote = st.future;
        if (auto r = resume_parked(inst); !r) return vorn::make_error(r.error());
    }
}
}  // namespace

Result<uint32_t> host_stream_new(ComponentInstance& inst, CTypeRef elem, bool future) {
    if (inst.streams.size() >= (kStreamHandleBase - 2) / 2)
        return vorn::make_error("too many streams");
    Stream& st = inst.streams.emplace_back();
    st.elem = std::move(elem);
    st.future = future;
    st.host_writes = true;
    return kStreamHandleBase + static_cast<uint32_t>(2 * inst.streams.size() - 1);
}

namespace {
Result<Stream*> host_written(ComponentInstance& inst, uint32_t handle) {
    auto e = stream_end(inst, handle);
    if (!e || e->second || !inst.streams[e->first].host_writes)
        return vorn::make_error("unknown host stream " + std::to_string(handle));
    Stream* s = &inst.streams[e->first];
    if (s->host_closed)
        return vorn::make_error("host stream " + std::to_string(handle) + " was closed");
    return s;
}
}  // namespace

Result<bool> host_stream_write(ComponentInstance& inst, uint32_t handle, std::vector<Val> values) {
    auto s = host_written(inst, handle);
    if (!s) return vorn::make_error(s.error());
    Stream& st = **s;
    if (st.reader_dropped) return false;
    if (st.future && (st.wrote || st.buffer.size() + values.size() > 1))
        return vorn::make_error("a future takes one value");
    for (auto& v : values) {
        if (st.elem) {
            if (v.kind != st.elem->kind)
                return vorn::make_error("a value of the wrong kind for " + type_text(*st.elem));
        }
        st.buffer.push_back(std::move(v));
    }
    if (auto r = fill_read(st); !r) return vorn::make_error(r.error());
    if (auto r = resume_parked(inst); !r) return vorn::make_error(r.error());
    return true;
}

Result<void> host_stream_close(ComponentInstance& inst, uint32_t handle) {
    auto s = host_written(inst, handle);
    if (!s) return vorn::make_error(s.error());
    Stream& st = **s;
    st.host_closed = true;
    if (auto r = fill_read(st); !r) return vorn::make_error(r.error());
    return resume_parked(inst);
}

Result<void> stream_drop_readable(ComponentInstance& inst, uint32_t handle) {
    auto s = host_stream(inst, handle);
    if (!s) return vorn::make_error(s.error());
    Stream& st = **s;
    st.reader_dropped = true;
    if (st.writing) st.writing = false, st.written = 0, st.write_event = true;
    return resume_parked(inst);
}

}  // namespace wasm
