// Registering script component instances and running their lifecycle and per-frame hooks.

#include "vorn_scripting/component_instances.hpp"

#include "component_environment.hpp"

#include <siphash/siphash.hpp>
#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/vm_context.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace vorn::scripting {

namespace {

using Clock = std::chrono::steady_clock;

// Per-hook timing reads the processor's cycle counter, several times cheaper than the monotonic
// clock at ten thousand hooks a frame. The length of a cycle is measured against that clock once
// per thread and measured again by every pass long enough to give it precisely, so a change of
// the counter's rate between runs carries over within a frame.
class CycleClock {
  public:
    static std::uint64_t now() {
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_ia32_rdtsc();
#else
        return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
#endif
    }
    static CycleClock& thread() {
        thread_local CycleClock clock;
        return clock;
    }
    double ns(std::uint64_t cycles) const {
        return static_cast<double>(cycles) * ns_per_cycle_;
    }
    std::uint64_t whole_us(std::uint64_t cycles) const {
        return static_cast<std::uint64_t>(ns(cycles) / 1000.0);
    }
    // A pass took `elapsed` by the clock and `cycles` by the counter.
    void recalibrate(Clock::duration elapsed, std::uint64_t cycles) {
        if (elapsed < std::chrono::milliseconds(1) || cycles == 0) return;
        ns_per_cycle_ = static_cast<double>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                        static_cast<double>(cycles);
    }

  private:
    CycleClock() {
        const auto start = Clock::now();
        const std::uint64_t first = now();
        auto end = start;
        while (end - start < std::chrono::microseconds(200))
            end = Clock::now();
        const std::uint64_t cycles = now() - first;
        ns_per_cycle_ =
            cycles == 0
                ? 1.0
                : static_cast<double>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
                      static_cast<double>(cycles);
    }
    double ns_per_cycle_ = 1.0;
};

// Every entity's own active mark. An id without a mark is active, so only the inactive ones
// are kept: the answers are the same, spawning an active entity stores nothing, and the table
// stays as large as the number of inactive entities instead of every id a session ever spawned.
// The update pass asks each frame whether any entity is inactive.
struct EntityActiveFlags {
    // Read on every spawn and hook call by id views: found without building a key.
    std::unordered_set<std::string, EntityIdHash, std::equal_to<>> inactive;

    // True when the flag changed.
    bool set(std::string_view entity_id, bool active) {
        // Most entities are spawned active while none is inactive: no id to hash.
        if (active && inactive.empty()) return false;
        auto it = inactive.find(entity_id);
        if (active) {
            if (it == inactive.end()) return false;
            inactive.erase(it);
            return true;
        }
        if (it != inactive.end()) return false;
        inactive.emplace(entity_id);
        return true;
    }
    void erase(std::string_view entity_id) {
        if (auto it = inactive.find(entity_id); it != inactive.end()) inactive.erase(it);
    }
};

EntityActiveFlags& entity_active_flags() {
    thread_local EntityActiveFlags flags;
    return flags;
}

bool no_entity_marked_inactive() {
    return entity_active_flags().inactive.empty();
}

std::atomic<bool> g_scene_materialized{true};
std::atomic<std::uint64_t> g_materialization_deadline_ms{0};

std::uint64_t engine_ms() {
    return static_cast<std::uint64_t>(luau::engine_clock_ms());
}

std::uint64_t whole_us(Clock::duration d) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}
double as_ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

ComponentInstanceRecord* record_of(WorldScriptingContext& context, std::int32_t env_ref) {
    auto it = context.instance_index.find(env_ref);
    if (it == context.instance_index.end() || it->second >= context.instances.records.size())
        return nullptr;
    auto& record = context.instances.records[it->second];
    return record.env_ref == env_ref ? &record : nullptr;
}

// The record of `env_ref`, tried first at the position it had when a pass was built: hooks may
// add or remove instances, which moves records, but most passes see none of that and skip the
// index lookup.
ComponentInstanceRecord* record_at(WorldScriptingContext& context, std::int32_t env_ref,
                                   std::size_t position) {
    auto& records = context.instances.records;
    if (position < records.size() && records[position].env_ref == env_ref)
        return &records[position];
    return record_of(context, env_ref);
}

// The record of a component instance of this context, through the instance index rather than a
// walk over every record (registering many instances would otherwise be quadratic).
ComponentInstanceRecord* record_of_instance(WorldScriptingContext& context,
                                            const std::string& instance_id) {
    const auto found = context.instance_refs.find(instance_id);
    if (found == context.instance_refs.end()) return nullptr;
    auto* record = record_of(context, found->second);
    return record && record->instance_id == instance_id ? record : nullptr;
}

std::size_t position_of(const WorldScriptingContext& context,
                        const ComponentInstanceRecord* record) {
    return record ? static_cast<std::size_t>(record - context.instances.records.data()) : SIZE_MAX;
}

void call_on_error(WorldScriptingContext& context, std::int32_t env_ref,
                   const ComponentInstanceRecord* record, const std::string& message) {
    std::optional<InstanceContext> instance;
    if (record && record->instance_id && record->entity_id)
        instance = InstanceContext{*record->instance_id, *record->entity_id};
    // Its own failure is already logged and handed to task.onError by the call.
    (void)call_instance_hook(context, env_ref, "onError", {ScriptValue(message)}, instance);
}

std::uint8_t stopped_hook_bit(std::string_view hook) {
    if (hook == "update") return ComponentInstanceRecord::kStoppedUpdate;
    if (hook == "fixedUpdate") return ComponentInstanceRecord::kStoppedFixedUpdate;
    if (hook == "editorUpdate") return ComponentInstanceRecord::kStoppedEditorUpdate;
    return 0;
}

bool is_watchdog_stop(std::string_view error) {
    return luau::is_execute_stop_text(error);
}

std::uint64_t hook_error_key(std::string_view hook, std::string_view error) {
    std::string keyed;
    keyed.reserve(hook.size() + 1 + error.size());
    keyed.append(hook).push_back('\0');
    keyed.append(error);
    return std::hash<std::string>{}(keyed) | 1;  // never 0, the key of no error
}

bool is_repeated_hook_error(const ComponentInstanceRecord* record, std::string_view hook,
                            std::string_view error) {
    return record && record->last_error_key == hook_error_key(hook, error);
}

// A hook that fails the same way every frame would fill the log with one report a frame: the
// first is logged in full, the repeats are counted and the count logged at 10, 100, 1000, ...
// and when a different error ends the run. True when this report is to be logged.
bool note_hook_error(ComponentInstanceRecord* record, std::string_view hook,
                     std::string_view error) {
    if (!record) return true;
    const std::string entity = record->entity_id ? *record->entity_id : std::string();
    if (is_repeated_hook_error(record, hook, error)) {
        const std::uint32_t repeats = ++record->error_repeats;
        std::uint32_t power = 10;
        while (power < repeats && power <= UINT32_MAX / 10)
            power *= 10;
        if (repeats == power)
            VORN_WARN(
                "[Component] {}() error in '{}' (entity '{}') repeated {} times since it was "
                "logged",
                hook, record->name, entity, repeats);
        return false;
    }
    if (record->error_repeats > 0)
        VORN_WARN("[Component] the previous error in '{}' (entity '{}') repeated {} times in all",
                  record->name, entity, record->error_repeats);
    record->last_error_key = hook_error_key(hook, error);
    record->error_repeats = 0;
    return true;
}

// The shared report of a failed update, fixedUpdate or start-phase hook. A per-frame hook that
// the watchdog stopped is not called again by this record.
void report_hook_error(WorldScriptingContext& context, std::int32_t env_ref, std::string_view hook,
                       const std::string& error) {
    auto* record = record_of(context, env_ref);
    const std::string name = record ? record->name : std::string();
    const std::string entity = record && record->entity_id ? *record->entity_id : std::string();
    const std::string instance =
        record && record->instance_id ? *record->instance_id : std::string();
    std::string message =
        fmt::format("{}() error in '{}' (entity '{}'): {}", hook, name, entity, error);
    if (const std::uint8_t bit = stopped_hook_bit(hook); record && bit && is_watchdog_stop(error)) {
        record->stopped_hooks |= bit;
        message += fmt::format("; {}() is disabled until the script is reloaded", hook);
    }
    if (note_hook_error(record, hook, error)) {
        VORN_ERROR("[Component] {}", message);
        emit_script_log(&context.host, "error", message, name, entity);
    }
    if (!entity.empty() && !instance.empty())
        queue_component_error(context.host, entity, instance, message);
    call_on_error(context, env_ref, record, message);
}

// Runs with the instance named as the current one and its memory category selected.
class InstanceHookScope {
  public:
    InstanceHookScope(WorldScriptingContext& context, const ComponentInstanceRecord& record)
        : L_(context.main_state()) {
        if (record.instance_id && record.entity_id)
            assign_current_instance(*record.instance_id, *record.entity_id, L_);
        if (record.memory_category != 0) lua_setmemcat(L_, record.memory_category);
    }
    ~InstanceHookScope() {
        host::clear_current_instance(L_);
        lua_setmemcat(L_, 0);
    }
    InstanceHookScope(const InstanceHookScope&) = delete;
    InstanceHookScope& operator=(const InstanceHookScope&) = delete;

  private:
    lua_State* L_;
};

// A record spans several cache lines; these are the ones an update pass reads.
void prefetch_pass_fields(const ComponentInstanceRecord& record) {
    __builtin_prefetch(&record.instance_id);
    __builtin_prefetch(&record.entity_id);
    __builtin_prefetch(&record.env_ref);
    __builtin_prefetch(&record.update_fn);
    __builtin_prefetch(&record.error_count);
    __builtin_prefetch(&record.update_calls);
}

struct TimingSample {
    std::int32_t env_ref;
    std::uint64_t us;
    std::size_t position = SIZE_MAX;  // of the record when the pass was built
};

void note_hook_time(ComponentInstanceRecord& record, std::uint64_t us, bool fixed) {
    auto& last = fixed ? record.last_fixed_us : record.last_update_us;
    auto& avg = fixed ? record.avg_fixed_us : record.avg_update_us;
    auto& max = fixed ? record.max_fixed_us : record.max_update_us;
    auto& calls = fixed ? record.fixed_update_calls : record.update_calls;
    last = us;
    avg = calls == 0 ? static_cast<double>(us) : static_cast<double>(us) * 0.05 + avg * 0.95;
    if (us > max) max = us;
    ++calls;
}

void apply_samples(WorldScriptingContext& context, const std::vector<std::int32_t>& failed,
                   const std::vector<TimingSample>& samples, bool fixed) {
    for (auto env_ref : failed)
        if (auto* record = record_of(context, env_ref)) ++record->error_count;
    for (const auto& sample : samples)
        if (auto* record = record_at(context, sample.env_ref, sample.position))
            note_hook_time(*record, sample.us, fixed);
}

// ---- Kept hook functions ----------------------------------------------------------------------
// A frame's passes call tens of thousands of hooks; looking each up in its environment costs a
// hash lookup in a table that is nowhere near the processor's caches. So each record keeps its
// hook functions, and its environment is watched: a write that names a hook (a script that
// assigns a new `update`, or sets it to nil) leaves the table in the VM's list, and the passes
// read that environment's hooks again before they call the next one. Hot reload registers a new
// environment (and record); removal releases the functions with the record.

using Record = ComponentInstanceRecord;

void note_hook_env_write(lua_State* L, const void* table, const char* key) {
    if (key && std::strcmp(key, "update") != 0 && std::strcmp(key, "fixedUpdate") != 0 &&
        std::strcmp(key, "editorUpdate") != 0)
        return;
    if (auto* vm = find_vm_context(lua_mainthread(L))) vm->hook_env_writes.push_back(table);
}

// The hook `name` of the environment on top of the stack. A hook found only through the
// globals (no function in the environment itself) is not kept: the globals are not watched.
std::int32_t keep_hook(lua_State* L, const char* name, const void** closure) {
    if (lua_rawgetfield(L, -1, name) == LUA_TFUNCTION) {
        if (closure) *closure = lua_topointer(L, -1);
        const std::int32_t ref = lua_ref(L, -1);
        lua_pop(L, 1);
        return ref;
    }
    lua_pop(L, 1);
    const bool through_globals = lua_getfield(L, -1, name) == LUA_TFUNCTION;
    lua_pop(L, 1);
    return through_globals ? Record::kHookUnknown : Record::kHookAbsent;
}

void release_kept_hooks(lua_State* L, Record& record) {
    for (auto* ref : {&record.update_fn, &record.fixed_update_fn, &record.editor_update_fn}) {
        if (*ref > 0) lua_unref(L, *ref);
        *ref = Record::kHookUnknown;
    }
    record.update_closure = nullptr;
}

void keep_hooks(lua_State* L, Record& record) {
    release_kept_hooks(L, record);
    if (!lua_checkstack(L, 3)) return;
    lua_getref(L, record.env_ref);
    if (lua_istable(L, -1)) {
        record.update_fn = keep_hook(L, "update", &record.update_closure);
        record.fixed_update_fn = keep_hook(L, "fixedUpdate", nullptr);
        record.editor_update_fn = keep_hook(L, "editorUpdate", nullptr);
    }
    lua_pop(L, 1);
}

void watch_hook_env(WorldScriptingContext& context, Record& record) {
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 2)) return;
    lua_getref(L, record.env_ref);
    if (lua_istable(L, -1)) {
        lua_callbacks(L)->watchedwrite = note_hook_env_write;
        lua_setwatched(L, -1, 1);
        context.hook_envs[lua_topointer(L, -1)] = record.env_ref;
        keep_hooks(L, record);
    }
    lua_pop(L, 1);
}

void unwatch_hook_env(WorldScriptingContext& context, Record& record) {
    lua_State* L = context.main_state();
    release_kept_hooks(L, record);
    if (!lua_checkstack(L, 2)) return;
    lua_getref(L, record.env_ref);
    if (lua_istable(L, -1)) {
        lua_setwatched(L, -1, 0);
        context.hook_envs.erase(lua_topointer(L, -1));
    }
    lua_pop(L, 1);
}

// Called before each hook of a pass while the VM's list is not empty.
void refresh_written_hooks(WorldScriptingContext& context, VmContext& vm) {
    auto written = std::move(vm.hook_env_writes);
    vm.hook_env_writes.clear();
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    for (const void* table : written) {
        const auto found = context.hook_envs.find(table);
        if (found == context.hook_envs.end()) continue;
        if (auto* record = record_of(context, found->second))
            keep_hooks(context.main_state(), *record);
    }
}

}  // namespace

void note_lifecycle_hooks(lua_State* L, int env_ref, ComponentInstanceRecord& record) {
    record.has_awake = instance_has_function(L, env_ref, "awake");
    record.has_start = instance_has_function(L, env_ref, "start");
    record.has_init = instance_has_function(L, env_ref, "init");
    record.has_update = instance_has_function(L, env_ref, "update");
    record.has_fixed_update = instance_has_function(L, env_ref, "fixedUpdate");
    record.has_editor_update = instance_has_function(L, env_ref, "editorUpdate");
    record.has_on_destroy = instance_has_function(L, env_ref, "onDestroy");
}

namespace {

int clone_loaded_chunk(lua_State* L) {
    lua_clonefunction(L, 1);
    return 1;
}

// Pushes a new closure of the chunk's loaded main function. Every instance of one source runs
// closures of the same prototypes: ten thousand instances keep one copy of the code, not ten
// thousand, so a frame's hooks stay in the processor's caches.
Result<void> push_component_chunk(WorldScriptingContext& context, const std::string& chunk_name,
                                  const std::string& identity, std::string_view source) {
    lua_State* L = context.main_state();
    const std::uint64_t hash = chunk_content_hash(chunk_name, source);
    auto shared = context.loaded_chunks.find(chunk_name);
    if (shared == context.loaded_chunks.end() || shared->second.first != hash) {
        auto bytecode = compile_chunk_cached(context, chunk_name, source);
        if (!bytecode.ok()) return make_error(bytecode.error());
        auto loaded = luau::load_bytecode(context.vm.state, chunk_name, *bytecode);
        if (!loaded.ok())
            return make_error(
                fmt::format("Load error in '{}': {}", identity, loaded.error().display()));
        // The old version's reference goes first, so that the new one takes its slot: hook
        // lists order instances of equal execution order by their environment's reference,
        // which must keep following the order of registration.
        if (shared != context.loaded_chunks.end()) lua_unref(L, shared->second.second);
        const std::int32_t ref = lua_ref(L, -1);
        lua_pop(L, 1);
        if (shared != context.loaded_chunks.end())
            shared->second = {hash, ref};
        else
            shared = context.loaded_chunks.emplace(chunk_name, std::pair{hash, ref}).first;
    }
    lua_pushcfunction(L, clone_loaded_chunk, "clone_loaded_chunk");
    lua_getref(L, shared->second.second);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        const char* why = lua_tostring(L, -1);
        std::string message = fmt::format("Load error in '{}': {}", identity, why ? why : "");
        lua_pop(L, 1);
        return make_error(std::move(message));
    }
    return {};
}

}  // namespace

Result<std::int32_t> load_component_environment(WorldScriptingContext& context,
                                                const std::string& identity,
                                                std::string_view source) {
    const std::string chunk_name = "=" + identity;
    auto& state = context.vm.state;
    lua_State* L = context.main_state();
    const int top = lua_gettop(L);
    if (auto pushed = push_component_chunk(context, chunk_name, identity, source); !pushed.ok())
        return make_error(pushed.error());
    auto env = luau::create_environment(context.vm);
    if (!env.ok()) {
        lua_settop(L, top);
        return make_error(fmt::format("Load error in '{}': {}", identity, env.error().display()));
    }
    lua_getref(L, *env);
    lua_setfenv(L, -2);
    auto called = state.pcall_with_traceback(0, 1);
    if (!called.ok()) {
        lua_settop(L, top);
        state.unref(*env);
        return make_error(
            fmt::format("Load error in '{}': {}", identity, called.error().display()));
    }
    if (lua_istable(L, -1) && lua_checkstack(L, 4)) {
        lua_getref(L, *env);
        lua_pushnil(L);
        while (lua_next(L, -3) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, -4);
            } else {
                lua_pop(L, 1);
            }
        }
    }
    lua_settop(L, top);
    return *env;
}

namespace {

Result<void> set_self_table(WorldScriptingContext& context, std::int32_t env_ref,
                            const std::string& entity_id, const std::string& instance_id,
                            const std::optional<ScriptValue>& initial_data) {
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 12)) return make_error("Failed to set self: Memory allocation error");
    const int top = lua_gettop(L);
    auto fail = [&](std::string message) -> Result<void> {
        lua_settop(L, top);
        return make_error(std::move(message));
    };
    lua_getref(L, env_ref);
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, entity_id.data(), entity_id.size());
    lua_setfield(L, -2, "entityId");
    lua_pushlstring(L, instance_id.data(), instance_id.size());
    lua_setfield(L, -2, "instanceId");
    if (initial_data) {
        if (auto pushed = push_script_value(L, *initial_data); !pushed.ok())
            return fail(fmt::format("Failed to push self.data: {}", pushed.error()));
        lua_setfield(L, -2, "data");
    }
    if (auto pushed = push_entity_proxy(L, entity_id); !pushed)
        return fail(fmt::format("Failed to push self.entity: {}", pushed.error()));
    lua_setfield(L, -2, "entity");
    push_self_error_functions(L, -1, entity_id, instance_id);
    lua_setfield(L, -2, "self");
    lua_settop(L, top);
    return {};
}

bool set_env_string(lua_State* L, std::int32_t env_ref, const char* key, const std::string& value) {
    if (!lua_checkstack(L, 2)) return false;
    lua_getref(L, env_ref);
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
    lua_pop(L, 1);
    return true;
}

void ensure_public_table(lua_State* L, std::int32_t env_ref) {
    if (!lua_checkstack(L, 3)) return;
    lua_getref(L, env_ref);
    lua_getfield(L, -1, "public");
    if (!lua_istable(L, -1)) {
        lua_newtable(L);
        lua_setfield(L, -3, "public");
    }
    lua_pop(L, 2);
}

void note_component_role(VmContext& vm, const std::string& module_path, const std::string& role) {
    if (role.empty())
        vm.component_roles.erase(module_path);
    else
        vm.component_roles[module_path] = role;
}

void note_component_init_keys(VmContext& vm, const std::string& module_path,
                              std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    vm.component_init_keys[module_path] = std::move(keys);
}

void note_instance_indices(VmContext& vm, const std::string& instance_id,
                           const std::string& entity_id, const std::string& module_path,
                           const std::optional<std::string>& instance_name, std::int32_t env_ref) {
    vm.instance_env_refs[instance_id] = env_ref;
    auto& entries = vm.entity_instances[entity_id];
    std::erase_if(entries, [&](const EntityInstanceEntry& entry) {
        return entry.instance_id == instance_id;
    });
    entries.push_back({instance_id, module_path, instance_name, env_ref});
}

// One walk of the entity index for any number of instances: a world torn down with many
// instances must not walk it once per instance.
void forget_instance_indices(lua_State* L, const std::unordered_set<std::string>& instance_ids) {
    auto* vm = find_vm_context(lua_mainthread(L));
    if (instance_ids.empty() || vm == nullptr) return;
    for (const auto& instance_id : instance_ids)
        vm->instance_env_refs.erase(instance_id);
    auto& index = vm->entity_instances;
    for (auto it = index.begin(); it != index.end();) {
        std::erase_if(it->second, [&](const EntityInstanceEntry& entry) {
            return instance_ids.contains(entry.instance_id);
        });
        it = it->second.empty() ? index.erase(it) : std::next(it);
    }
}

// Replaces each named public function by the wrapper that also calls it on the peers.
void wrap_synced_functions(lua_State* L, std::int32_t env_ref, const std::string& instance_id,
                           const std::vector<std::string>& names) {
    if (!lua_checkstack(L, 20)) return;
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    lua_getfield(L, -1, "public");
    if (!lua_istable(L, -1) || !lua_getmetatable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    lua_rawgetfield(L, -1, "__backing");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_rawgetfield(L, -1, "__index");
    }
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    const int backing = lua_gettop(L);
    const std::string instance = cstring_strip_nuls(instance_id);
    for (const auto& name : names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, backing);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            std::fprintf(stderr,
                         "[sync] WARN: synced function '%s' not found in public table of '%s'\n",
                         name.c_str(), instance_id.c_str());
            continue;
        }
        const std::string clean = cstring_strip_nuls(name);
        lua_pushlstring(L, instance.data(), instance.size());
        lua_pushlstring(L, clean.data(), clean.size());
        lua_pushcclosurek(L, synced_function_trampoline,
                          stable_debug_name(fmt::format("sync_rpc_{}", clean)), 3, nullptr);
        lua_pushlstring(L, name.data(), name.size());
        lua_insert(L, -2);
        lua_rawset(L, backing);
        std::fprintf(stderr, "[sync] Wrapped synced function '%s' on instance '%s'\n", name.c_str(),
                     instance_id.c_str());
    }
    lua_settop(L, top);
}

// The instance's private signal table goes back to the event module, which disconnects it.
void teardown_event_signals(lua_State* L, const std::string& instance_id) {
    const auto ref = take_component_event_signals(instance_id);
    if (!ref) return;
    if (lua_checkstack(L, 4)) {
        const int top = lua_gettop(L);
        lua_getglobal(L, "__component_events");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "teardown");
            if (lua_isfunction(L, -1)) {
                lua_getref(L, *ref);
                if (host::pcall_guarded(L, 1, 0, 0) != LUA_OK) {
                    std::size_t len = 0;
                    const char* message =
                        lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
                    VORN_ERROR("[Component] event-signals teardown failed for '{}': {}",
                               instance_id,
                               message ? std::string(message, len) : std::string("<no message>"));
                }
            }
        }
        lua_settop(L, top);
    }
    lua_unref(L, *ref);
}

}  // namespace

// ---- Declarations and ids -------------------------------------------------------------------

std::string generate_component_instance_id() {
    static const std::pair<std::uint64_t, std::uint64_t> keys = [] {
        std::random_device device;
        auto draw = [&] { return (std::uint64_t{device()} << 32) | device(); };
        return std::pair{draw(), draw()};
    }();
    static std::atomic<std::uint64_t> counter{1'000'000};
    const std::uint64_t value = counter.fetch_add(1);
    hash::SipHasher13 hasher(keys.first, keys.second);
    for (int shift = 0; shift < 64; shift += 8)
        hasher.write_byte(static_cast<unsigned char>(value >> shift));
    return fmt::format("sc_{:016x}", hasher.finish());
}

// ---- Registration ---------------------------------------------------------------------------

Result<void> register_component_instance(
    WorldScriptingContext& context, const std::string& instance_id, const std::string& entity_id,
    const std::string& module_path, const std::optional<std::string>& instance_name,
    std::string_view source, const std::optional<ScriptValue>& initial_data,
    const std::string& scene_owner, const std::optional<std::string>& source_file) {
    lua_State* L = context.main_state();
    if (record_of_instance(context, instance_id))
        if (auto retired = unregister_component_instance(context, instance_id); !retired.ok())
            VORN_WARN(
                "[Component] '{}' on '{}': retiring the previous environment for instance '{}' "
                "failed: {}",
                module_path, entity_id, instance_id, retired.error());
    (void)take_pending_declaration();

    std::uint8_t category =
        context.memory_category_counter == 0 ? 1 : context.memory_category_counter;
    context.memory_category_counter = category == 255 ? 1 : static_cast<std::uint8_t>(category + 1);
    lua_setmemcat(L, category);

    const std::string identity = component_module_identity(module_path, source_file);
    auto env = load_component_environment(context, identity, source);
    lua_setmemcat(L, 0);
    if (!env.ok())
        return make_error(fmt::format("Component error in '{}' (entity '{}'): {}", module_path,
                                      entity_id, env.error()));
    const std::int32_t env_ref = *env;
    const auto declaration = take_pending_declaration();
    auto component_error = [&](const std::string& message) {
        return fmt::format("Component error in '{}' (entity '{}'): {}", module_path, entity_id,
                           message);
    };
    // Until the record exists, the environment is ours to release on every failure.
    auto fail = [&](std::string message) -> Result<void> {
        context.vm.state.unref(env_ref);
        return make_error(std::move(message));
    };

    note_component_role(vm_context(lua_mainthread(L)), module_path,
                        declaration ? declaration->role : std::string());

    if (!declaration || declaration->bindings.empty()) {
        if (auto installed = install_binding_namespaces(L); !installed.ok())
            return fail(installed.error());
    } else {
        for (const auto& name : declaration->bindings)
            if (auto installed = ensure_binding_module(L, name); !installed.ok())
                return fail(installed.error());
    }

    ComponentInstanceRecord record;
    ComponentSchema public_schema;
    ComponentFieldDeclarations public_fields;
    ComponentFieldDeclarations private_fields;
    validate_type_template(context, module_path, identity, source);
    if (auto cached = context.type_templates.find(module_path);
        cached != context.type_templates.end()) {
        const auto& type_template = cached->second;
        if (auto applied = apply_type_template(L, env_ref, type_template); !applied.ok())
            return fail(component_error(applied.error()));
        for (const auto& [name, spec] : type_template.public_schema)
            public_schema.emplace(name, clone_field_spec(spec));
        record.has_awake = type_template.has_awake;
        record.has_start = type_template.has_start;
        record.has_init = type_template.has_init;
        record.has_update = type_template.has_update;
        record.has_fixed_update = type_template.has_fixed_update;
        record.has_editor_update = type_template.has_editor_update;
        record.has_on_destroy = type_template.has_on_destroy;
        record.has_on_enable = type_template.has_on_enable;
        record.has_on_disable = type_template.has_on_disable;
        record.has_on_before_save = type_template.has_on_before_save;
        record.has_on_error = type_template.has_on_error;
        record.has_on_asset_reload = type_template.has_on_asset_reload;
        record.execution_order = type_template.execution_order;
        // The template's own synced fields are those of its public declarations.
        for (const auto& [name, spec] : type_template.public_schema)
            if (spec.sync) public_fields.synced_fields.push_back({name, spec.kind, false});
    } else {
        drain_registry_release_list(L);
        auto parsed_public = parse_public_declarations(L, env_ref, module_path);
        if (!parsed_public.ok()) return fail(component_error(parsed_public.error()));
        public_fields = std::move(*parsed_public);
        auto parsed_private = parse_field_declarations(L, env_ref, module_path, "private", true);
        if (!parsed_private.ok()) return fail(component_error(parsed_private.error()));
        private_fields = std::move(*parsed_private);
        for (const auto& [name, spec] : private_fields.field_specs)
            if (public_fields.field_specs.count(name))
                return fail(
                    fmt::format("Component error in '{}': field '{}' is declared in both `public` "
                                "and `private`",
                                module_path, name));
        note_lifecycle_hooks(L, env_ref, record);
        record.has_on_enable = instance_has_function(L, env_ref, "onEnable");
        record.has_on_disable = instance_has_function(L, env_ref, "onDisable");
        record.has_on_before_save = instance_has_function(L, env_ref, "onBeforeSave");
        record.has_on_error = instance_has_function(L, env_ref, "onError");
        record.has_on_asset_reload = instance_has_function(L, env_ref, "onAssetReload");
        record.execution_order = declaration ? declaration->execution_order : 0;

        if (!public_fields.asset_fields.empty())
            store_asset_fields(module_path, public_fields.asset_fields);
        for (const auto& [name, spec] : public_fields.field_specs)
            public_schema.emplace(name, clone_field_spec(spec));
        {
            ComponentSchema stored_public;
            for (const auto& [name, spec] : public_fields.field_specs)
                stored_public.emplace(name, clone_field_spec(spec));
            ComponentSchema stored_private;
            for (const auto& [name, spec] : private_fields.field_specs)
                stored_private.emplace(name, clone_field_spec(spec));
            if (!stored_public.empty())
                store_public_schema(L, module_path, std::move(stored_public));
            if (!stored_private.empty())
                store_private_schema(L, module_path, std::move(stored_private));
        }
        auto events = parse_event_declarations(L, env_ref, module_path);
        if (!events.ok()) return fail(component_error(events.error()));
        store_event_schema(module_path, *events);
        note_component_alias_targets(module_path, public_fields.aliases);

        if (private_fields.field_specs.empty()) {
            if (auto built = build_type_template(L, env_ref, public_fields)) {
                built->source_fingerprint = component_source_fingerprint(identity, source);
                built->has_awake = record.has_awake;
                built->has_start = record.has_start;
                built->has_init = record.has_init;
                built->has_update = record.has_update;
                built->has_fixed_update = record.has_fixed_update;
                built->has_editor_update = record.has_editor_update;
                built->has_on_destroy = record.has_on_destroy;
                built->has_on_enable = record.has_on_enable;
                built->has_on_disable = record.has_on_disable;
                built->has_on_before_save = record.has_on_before_save;
                built->has_on_error = record.has_on_error;
                built->has_on_asset_reload = record.has_on_asset_reload;
                built->execution_order = record.execution_order;
                built->has_events = !events->empty();
                context.type_templates[module_path] = std::move(*built);
            }
        }
    }

    note_component_init_keys(vm_context(lua_mainthread(L)), module_path,
                             declaration ? declaration->init_keys : std::vector<std::string>{});

    std::vector<SyncedField> synced_fields = private_fields.synced_fields;
    synced_fields.insert(synced_fields.end(), public_fields.synced_fields.begin(),
                         public_fields.synced_fields.end());
    const std::vector<std::string> synced_functions =
        declaration ? declaration->synced_functions : std::vector<std::string>{};

    if (auto self = set_self_table(context, env_ref, entity_id, instance_id, initial_data);
        !self.ok())
        return fail(self.error());
    if (!set_env_string(L, env_ref, "__scene_owner", scene_owner))
        return fail("Failed to set __scene_owner: Memory allocation error");
    if (!public_schema.empty()) ensure_public_table(L, env_ref);

    auto proxy = setup_public_dirty_tracking(L, env_ref, instance_id, module_path, context);
    if (!proxy.ok()) return fail(proxy.error());
    if (proxy->built) {
        auto cached = context.type_templates.find(module_path);
        if (cached != context.type_templates.end() && !cached->second.schema_refs)
            cached->second.schema_refs = *proxy;
        else
            release_schema_refs(L, *proxy);
    }
    if (auto bound = bind_component_events(L, env_ref, instance_id, module_path); !bound.ok())
        return fail(component_error(bound.error()));
    setup_private_proxy(L, env_ref, instance_id, module_path);
    if (initial_data) {
        if (auto applied = apply_data_to_public(L, env_ref); !applied.ok())
            return fail(component_error(applied.error()));
        if (auto applied = apply_data_to_private(context, env_ref, module_path); !applied.ok())
            return fail(component_error(applied.error()));
    }

    record.name = module_path;
    set_instance_id(record, instance_id);
    record.entity_id = entity_id;
    record.instance_name = instance_name;
    record.source_file = source_file;
    record.scene_owner = scene_owner;
    record.env_ref = env_ref;
    record.memory_category = category;
    record.enabled = true;
    if (!synced_fields.empty() || !synced_functions.empty()) {
        for (const auto& field : synced_fields) {
            record.synced_fields.push_back(field.name);
            record.synced_field_kinds.push_back(field.kind);
        }
        record.synced_functions = synced_functions;
    }
    queue_sync_registration(instance_id, entity_id, module_path, synced_fields, synced_functions,
                            initial_data);
    note_instance_indices(vm_context(lua_mainthread(L)), instance_id, entity_id, module_path,
                          instance_name, env_ref);
    if (!synced_functions.empty()) wrap_synced_functions(L, env_ref, instance_id, synced_functions);

    const PendingInstanceLifecycle pending{module_path,     entity_id,           instance_id,
                                           env_ref,         record.has_awake,    record.has_start,
                                           record.has_init, record.has_on_enable};
    const auto order = record.execution_order;
    watch_hook_env(context, record);
    context.instance_index[env_ref] = context.instances.records.size();
    context.instance_refs[instance_id] = env_ref;
    context.instances.records.push_back(std::move(record));
    context.instances.add_to_hook_lists(env_ref);

    if (context.initialized) {
        if (has_pending_asset_refs(instance_id)) {
            std::string fields;
            for (const auto& [id, entries] : snapshot_pending_asset_refs())
                if (id == instance_id)
                    for (const auto& entry : entries)
                        fields += (fields.empty() ? "" : ", ") + entry.field;
            VORN_WARN(
                "[Component] '{}' on '{}' awake() DEFERRED — waiting for asset field(s) [{}] to "
                "register",
                module_path, entity_id, fields);
            context.instances.remove_from_hook_lists(env_ref);
            VORN_DEBUG(
                "[Component] Registered instance '{}' (type={}, entity={}, order={}) — lifecycle "
                "deferred",
                instance_id, module_path, entity_id, order);
            return {};
        }
        // A component added from these hooks registers at once, through this context.
        ComponentRegistrationScope registration(context);
        run_new_instance_lifecycle(pending, context);
    }
    VORN_DEBUG("[Component] Registered instance '{}' (type={}, entity={}, order={})", instance_id,
               module_path, entity_id, order);
    return {};
}

// ---- Adding components while script code runs ------------------------------------------------

namespace {
std::optional<ComponentCreator>& registration_slot() {
    thread_local std::optional<ComponentCreator> slot;
    return slot;
}
}  // namespace

Result<std::string> add_component_now(WorldScriptingContext& context,
                                      const ComponentAddRequest& request) {
    const auto resolved = resolve_component_module_cached(request.type);
    if (!resolved.ok()) return make_error(resolved.error);
    const std::string& module_path = *resolved.module_path;
    const auto source = lookup_registered_component_source(module_path);
    if (!source) {
        // The router registers it once the type's source arrives.
        ScriptComponentAdd add;
        add.entity = request.entity_id;
        add.type = module_path;
        add.instance_name = request.instance_name;
        if (request.data) add.data = script_value_to_json_value(*request.data);
        queue_script_mutation(context.host, std::move(add));
        return std::string(kDeferredComponentAdd);
    }
    auto instance_id = generate_component_instance_id();
    auto registered = register_component_instance(
        context, instance_id, request.entity_id, module_path, request.instance_name, *source,
        request.data, request.scene_owner, lookup_component_source_file(module_path));
    if (!registered.ok()) return make_error(registered.error());
    return instance_id;
}

bool component_registration_installed() {
    return registration_slot().has_value();
}

Result<std::string> add_component_through_registration(const ComponentAddRequest& request) {
    if (!registration_slot()) return make_error(std::string(kNoRegistrationContext));
    // A copy: the call runs script code that may leave and re-enter scopes.
    const ComponentCreator creator = *registration_slot();
    return creator(request);
}

ComponentRegistrationScope::ComponentRegistrationScope(WorldScriptingContext& context)
    : ComponentRegistrationScope(&context, [&context](const ComponentAddRequest& request) {
          return add_component_now(context, request);
      }) {}

ComponentRegistrationScope::ComponentRegistrationScope(WorldScriptingContext* context,
                                                       ComponentCreator creator) {
    if (registration_slot()) return;
    installed_ = true;
    active_.emplace(context);
    registration_slot() = std::move(creator);
}

ComponentRegistrationScope::~ComponentRegistrationScope() {
    if (!installed_) return;
    registration_slot().reset();
    active_.reset();
}

// ---- Teardown ---------------------------------------------------------------------------------

Result<void> call_instance_function_protected(WorldScriptingContext& context, std::int32_t env_ref,
                                              const std::string& name) {
    InstanceCallScope depth;
    lua_State* L = context.main_state();
    std::optional<InstanceContext> instance;
    if (const auto* record = record_of(context, env_ref);
        record && record->instance_id && record->entity_id) {
        instance = InstanceContext{*record->instance_id, *record->entity_id};
        host::set_current_instance(instance->instance_id, instance->entity_id, L);
    }
    struct ClearInstance {
        lua_State* L;
        ~ClearInstance() { host::clear_current_instance(L); }
    } clear_instance{L};
    if (name.find('\0') != std::string::npos)
        return make_error(
            fmt::format("Failed to get function '{}': {}", name, "String conversion error"));
    if (!lua_checkstack(L, 8))
        return make_error(
            fmt::format("Failed to get function '{}': {}", name, "Memory allocation error"));
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return {};
    }
    // The environment is a plain table whose misses fall through to the globals.
    lua_pushlstring(L, name.data(), name.size());
    lua_gettable(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return {};
    }
    lua_remove(L, -2);
    auto called = context.vm.state.pcall_with_traceback(0, 0);
    lua_settop(L, top);
    if (called.ok()) return {};
    auto text = fmt::format("Error calling '{}': {}", name, called.error().display());
    host::clear_current_instance(L);
    if (instance)
        queue_component_error(context.host, instance->entity_id, instance->instance_id, text);
    return make_error(std::move(text));
}

std::size_t cancel_instance_tasks(const std::string& instance_id) {
    std::size_t cancelled = 0;
    for (auto [vm, scheduler] : all_task_schedulers()) {
        std::vector<TaskId> tasks;
        for (const auto& [task, owner] : scheduler->instance_contexts)
            if (owner.instance_id == instance_id && scheduler->game_clock_tasks.count(task))
                tasks.push_back(task);
        std::sort(tasks.begin(), tasks.end());
        for (TaskId task : tasks) {
            if (is_cancelled(*scheduler, task) || is_finished(*scheduler, task)) continue;
            cancel_task(*scheduler, task);
            ++cancelled;
        }
    }
    if (cancelled > 0)
        VORN_INFO("[task] cancel_instance({}) cancelled {} tasks", instance_id, cancelled);
    return cancelled;
}

void forget_instance_asset_state(const std::string& instance_id) {
    clear_pending_asset_refs(instance_id);
}

void purge_entity_script_state(std::string_view id) {
    const std::string key(id);
    entity_active_flags().erase(key);
    forget_reported_instance_errors(key);
    forget_tracked_asset_refs(key);
    forget_instance_written_fields(key);
    forget_pending_sync_registrations(key);
}

void set_scene_load_origin(lua_State* L, const std::string& entity_id, const std::string& type,
                           std::string label) {
    vm_context(lua_mainthread(L)).scene_load_origins[{entity_id, type}] = std::move(label);
}

std::optional<std::string> scene_load_origin(lua_State* L, const std::string& entity_id,
                                             const std::string& type) {
    const auto* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return std::nullopt;
    auto it = vm->scene_load_origins.find({entity_id, type});
    if (it == vm->scene_load_origins.end()) return std::nullopt;
    return it->second;
}

void remove_scene_load_origin(lua_State* L, const std::string& entity_id, const std::string& type) {
    if (auto* vm = find_vm_context(lua_mainthread(L)))
        vm->scene_load_origins.erase({entity_id, type});
}

namespace {

// keep_event_wiring: the instance comes back under the same id (a hot reload), and its events
// keep their signals, subscribers and counts for the binding that follows.
Result<void> remove_component_instance(WorldScriptingContext& context,
                                       const std::string& instance_id, bool keep_event_wiring) {
    const auto* record = find_instance_record(context.instances.records, instance_id);
    if (!record) return make_error(fmt::format("Component instance '{}' not found", instance_id));
    lua_State* L = context.main_state();
    const std::int32_t env_ref = record->env_ref;
    const bool run_on_disable = record->has_on_disable && record->enabled;
    const bool run_on_destroy = record->has_on_destroy;
    if (record->entity_id && !record->entity_id->empty() && !record->name.empty()) {
        const auto resolved = resolve_component_module_cached(record->name);
        remove_scene_load_origin(L, *record->entity_id,
                                 resolved.ok() ? *resolved.module_path : record->name);
    }
    std::erase_if(context.instances.update_list,
                  [&](const HookEntry& e) { return e.first == env_ref; });
    std::erase_if(context.instances.fixed_update_list,
                  [&](const HookEntry& e) { return e.first == env_ref; });
    record = nullptr;  // the hooks below may register or remove other instances

    // Their failures are reported by the call; teardown goes on.
    if (run_on_disable) (void)call_instance_function_protected(context, env_ref, "onDisable");
    if (run_on_destroy) (void)call_instance_function_protected(context, env_ref, "onDestroy");

    if (const auto* substrate = substrate_callbacks(L); substrate && substrate->jobs_release_owner)
        for (int ref : substrate->jobs_release_owner(substrate->context, instance_id))
            if (ref != 0) lua_unref(L, ref);
    cancel_instance_tasks(instance_id);
    if (!keep_event_wiring) {
        teardown_event_signals(L, instance_id);
        forget_instance_events(instance_id);
    }
    forget_instance_asset_state(instance_id);
    purge_entity_script_state(instance_id);
    forget_instance_indices(L, {instance_id});

    auto& records = context.instances.records;
    const auto position = std::find_if(
        records.begin(), records.end(),
        [&](const ComponentInstanceRecord& r) { return r.instance_id == instance_id; });
    if (position != records.end()) {
        const auto index = static_cast<std::size_t>(position - records.begin());
        const std::int32_t removed_ref = position->env_ref;
        unwatch_hook_env(context, *position);
        if (auto known = context.instance_refs.find(instance_id);
            known != context.instance_refs.end() && known->second == removed_ref)
            context.instance_refs.erase(known);
        records.erase(position);
        context.instance_index.erase(removed_ref);
        for (auto& [ref, stored] : context.instance_index)
            if (stored > index) --stored;
        context.instances.remove_from_hook_lists(removed_ref);
        context.vm.state.unref(removed_ref);
    }
    VORN_DEBUG("[Component] Removed instance '{}'", instance_id);
    return {};
}

}  // namespace

Result<void> unregister_component_instance(WorldScriptingContext& context,
                                           const std::string& instance_id) {
    return remove_component_instance(context, instance_id, false);
}

void forget_context_instances(WorldScriptingContext& context) {
    for (auto& record : context.instances.records)
        release_kept_hooks(context.main_state(), record);
    context.hook_envs.clear();
    context.instance_refs.clear();
    std::unordered_set<std::string> instance_ids;
    for (const auto& record : context.instances.records)
        if (record.instance_id) instance_ids.insert(*record.instance_id);
    forget_instance_indices(context.main_state(), instance_ids);
    for (const auto& record : context.instances.records) {
        if (!record.instance_id) continue;
        forget_component_event_signals(context.main_state(), *record.instance_id);
        forget_reported_instance_errors(*record.instance_id);
        clear_pending_asset_refs(*record.instance_id);
    }
}

// ---- Per-type and per-entity tables -----------------------------------------------------------

namespace {

// The entry under `key` in one of the VM's tables, if the VM has a record and the entry exists.
template <class Table>
const typename Table::mapped_type* vm_entry(lua_State* L, Table VmContext::*table,
                                            std::string_view key) {
    const auto* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return nullptr;
    const auto it = (vm->*table).find(std::string(key));
    return it == (vm->*table).end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> component_role(lua_State* L, std::string_view module_path) {
    const auto* role = vm_entry(L, &VmContext::component_roles, module_path);
    return role ? std::optional<std::string>(*role) : std::nullopt;
}

std::optional<std::vector<std::string>> component_init_keys(lua_State* L,
                                                            std::string_view module_path) {
    const auto* keys = vm_entry(L, &VmContext::component_init_keys, module_path);
    return keys ? std::optional<std::vector<std::string>>(*keys) : std::nullopt;
}

std::vector<EntityInstanceEntry> entity_instances(lua_State* L, std::string_view entity_id) {
    const auto* entries = vm_entry(L, &VmContext::entity_instances, entity_id);
    return entries ? *entries : std::vector<EntityInstanceEntry>{};
}

std::optional<std::int32_t> instance_environment_ref(lua_State* L, std::string_view instance_id) {
    const auto* ref = vm_entry(L, &VmContext::instance_env_refs, instance_id);
    return ref ? std::optional<std::int32_t>(*ref) : std::nullopt;
}

// ---- Lifecycle ------------------------------------------------------------------------------

Result<void> call_init(WorldScriptingContext& context) {
    // The slots call_instance_hook reserves on the main state for one call.
    constexpr int kHookCallSlots = 8;
    if (!lua_checkstack(context.main_state(), kHookCallSlots))
        return make_error(std::string(kInitStackExhausted));
    auto& table = context.instances;
    std::vector<std::int32_t> awake_ids;
    for (const auto& record : table.records)
        if (record.has_awake && !record.awake_done) awake_ids.push_back(record.env_ref);
    if (!awake_ids.empty())
        VORN_DEBUG("[WorldScriptingContext::call_init] Calling awake() on {} environments",
                   awake_ids.size());

    std::vector<std::int32_t> deferred;
    for (auto env_ref : awake_ids) {
        const auto* record = record_of(context, env_ref);
        if (record && record->instance_id && has_pending_asset_refs(*record->instance_id)) {
            table.remove_from_hook_lists(env_ref);
            deferred.push_back(env_ref);
            continue;
        }
        std::optional<InstanceContext> instance;
        if (record && record->instance_id && record->entity_id)
            instance = InstanceContext{*record->instance_id, *record->entity_id};
        auto called = call_instance_hook(context, env_ref, "awake", {}, instance);
        if (called.ok()) continue;
        record = record_of(context, env_ref);
        const std::string message = fmt::format(
            "awake() error in '{}' (entity '{}'): {}", record ? record->name : std::string(),
            record && record->entity_id ? *record->entity_id : std::string(), called.error());
        VORN_ERROR("[Component] {}", message);
        emit_script_log(&context.host, "error", message, record ? record->name : std::string(),
                        record && record->entity_id ? *record->entity_id : std::string());
        if (record && record->entity_id && record->instance_id)
            queue_component_error(context.host, *record->entity_id, *record->instance_id, message);
        call_on_error(context, env_ref, record, message);
        std::erase_if(table.update_list, [&](const HookEntry& e) { return e.first == env_ref; });
        std::erase_if(table.fixed_update_list,
                      [&](const HookEntry& e) { return e.first == env_ref; });
    }
    auto mark = [&](bool ComponentInstanceRecord::*flag) {
        for (auto& record : table.records)
            record.*flag = true;
        for (auto env_ref : deferred)
            if (auto* record = table.find_by_env_ref(env_ref)) record->*flag = false;
    };
    mark(&ComponentInstanceRecord::awake_done);

    std::vector<std::int32_t> start_ids;
    for (const auto& record : table.records)
        if ((record.has_start || record.has_init) && !record.start_done)
            start_ids.push_back(record.env_ref);
    if (!start_ids.empty())
        VORN_DEBUG("[WorldScriptingContext::call_init] Calling start()/init() on {} environments",
                   start_ids.size());
    for (auto env_ref : start_ids) {
        if (std::find(deferred.begin(), deferred.end(), env_ref) != deferred.end()) continue;
        const auto* record = record_of(context, env_ref);
        const std::string hook = record && record->has_start ? "start" : "init";
        std::optional<InstanceContext> instance;
        if (record && record->instance_id && record->entity_id)
            instance = InstanceContext{*record->instance_id, *record->entity_id};
        auto called = call_instance_hook(context, env_ref, hook, {}, instance);
        if (!called.ok()) report_hook_error(context, env_ref, hook, called.error());
    }
    mark(&ComponentInstanceRecord::start_done);
    context.initialized = true;
    return {};
}

void run_new_instance_lifecycle(PendingInstanceLifecycle pending, WorldScriptingContext& context) {
    const InstanceContext instance{pending.instance_id, pending.entity_id};
    if (pending.has_awake) {
        auto called = call_instance_hook(context, pending.env_ref, "awake", {}, instance);
        if (!called.ok()) {
            const auto message =
                fmt::format("awake() error in component '{}' (entity '{}'): {}",
                            pending.component_name, pending.entity_id, called.error());
            VORN_ERROR("[Component] {}", message);
            emit_script_log(&context.host, "error", message, pending.component_name, pending.entity_id);
        }
        if (auto* record = record_of_instance(context, pending.instance_id)) {
            record->awake_done = true;
            if (!called.ok()) {
                record->enabled = false;
                context.instances.remove_from_hook_lists(record->env_ref);
                VORN_ERROR("[Component] '{}' on '{}' DISABLED due to awake() error",
                           pending.component_name, pending.entity_id);
                report_component_awake_failure(pending.component_name, pending.entity_id,
                                               called.error());
            }
        }
    }
    if (pending.has_start || pending.has_init) {
        const std::string hook = pending.has_start ? "start" : "init";
        auto called = call_instance_hook(context, pending.env_ref, hook, {}, instance);
        if (called.ok()) {
            if (auto* record = record_of_instance(context, pending.instance_id))
                record->start_done = true;
        } else {
            const auto message =
                fmt::format("{}() error in component '{}' (entity '{}'): {}", hook,
                            pending.component_name, pending.entity_id, called.error());
            VORN_ERROR("[Component] {}", message);
            emit_script_log(&context.host, "error", message, pending.component_name, pending.entity_id);
        }
    }
    const auto* record = record_of_instance(context, pending.instance_id);
    if (record && record->enabled && pending.has_on_enable) {
        auto called = call_instance_hook(context, pending.env_ref, "onEnable", {}, instance);
        if (!called.ok()) {
            const auto message =
                fmt::format("onEnable() error in component '{}' (entity '{}'): {}",
                            pending.component_name, pending.entity_id, called.error());
            VORN_WARN("[Component] {}", message);
            emit_script_log(&context.host, "error", message, pending.component_name, pending.entity_id);
        }
    }
}

Result<std::size_t> hot_reload_component_type(WorldScriptingContext& context,
                                              const std::string& type, std::string_view source,
                                              const std::optional<std::string>& source_path) {
    struct Live {
        std::string instance_id, entity_id, scene_owner;
        std::optional<std::string> instance_name, source_file;
        std::optional<ScriptValue> data;
    };
    std::vector<Live> live;
    for (const ComponentInstanceRecord& record : context.instances.records)
        if (record.name == type && record.instance_id && record.entity_id)
            live.push_back({*record.instance_id, *record.entity_id, record.scene_owner,
                            record.instance_name, record.source_file, std::nullopt});
    // Every value is read before any instance goes, so instances that read each other during
    // teardown still see the old state.
    for (Live& instance : live)
        if (const ComponentInstanceRecord* record =
                record_of_instance(context, instance.instance_id))
            instance.data = public_field_values(context.main_state(), record->env_ref);
    drop_type_template(context, type);
    std::string failures;
    std::size_t reloaded = 0;
    ComponentRegistrationScope registration(context);
    for (Live& instance : live) {
        if (auto removed = remove_component_instance(context, instance.instance_id, true);
            !removed) {
            failures += (failures.empty() ? "" : "; ") + removed.error();
            continue;
        }
        auto registered = register_component_instance(
            context, instance.instance_id, instance.entity_id, type, instance.instance_name, source,
            instance.data, instance.scene_owner, source_path ? source_path : instance.source_file);
        if (!registered) {
            // The instance is gone after all: so are the events it kept for its return.
            teardown_event_signals(context.main_state(), instance.instance_id);
            forget_instance_events(instance.instance_id);
            failures +=
                (failures.empty() ? "" : "; ") + instance.instance_id + ": " + registered.error();
            continue;
        }
        ++reloaded;
    }
    if (!failures.empty()) return make_error(std::move(failures));
    return reloaded;
}

std::size_t resume_instances_waiting_for_assets(WorldScriptingContext& context) {
    // Before the first init pass nothing was held back: that pass runs every lifecycle.
    if (!context.initialized) return 0;
    const auto waiting = snapshot_pending_asset_refs();
    if (waiting.empty()) return 0;
    std::vector<std::string> ready;
    for (const auto& [instance_id, refs] : waiting) {
        const ComponentInstanceRecord* record = record_of_instance(context, instance_id);
        if (record == nullptr) {
            clear_pending_asset_refs(instance_id);
            continue;
        }
        auto still =
            retry_pending_asset_fields(context.main_state(), record->env_ref, instance_id, refs);
        if (still.size() == refs.size()) continue;
        clear_pending_asset_refs(instance_id);
        for (PendingAssetRef& ref : still)
            note_pending_asset_ref(instance_id, ref.field, std::move(ref.raw_reference));
        if (still.empty()) ready.push_back(instance_id);
    }
    std::size_t ran = 0;
    for (const std::string& instance_id : ready) {
        const ComponentInstanceRecord* record = record_of_instance(context, instance_id);
        // Only an instance whose first lifecycle was held back runs it now, once.
        if (record == nullptr || !record->entity_id || record->awake_done || record->start_done)
            continue;
        VORN_INFO("[Component] '{}' on '{}' running DEFERRED lifecycle (asset fields resolved)",
                  record->name, *record->entity_id);
        const PendingInstanceLifecycle pending{
            record->name,      *record->entity_id, instance_id,      record->env_ref,
            record->has_awake, record->has_start,  record->has_init, record->has_on_enable};
        context.instances.add_to_hook_lists(record->env_ref);
        ComponentRegistrationScope registration(context);
        run_new_instance_lifecycle(pending, context);
        ++ran;
    }
    return ran;
}

bool set_entity_self_active(std::string_view entity_id, bool active) {
    return entity_active_flags().set(entity_id, active);
}

bool entity_self_active(std::string_view entity_id) {
    const auto& inactive = entity_active_flags().inactive;
    return inactive.empty() || inactive.find(entity_id) == inactive.end();
}

std::optional<std::string> entity_parent_id(std::string_view entity_id) {
    return entity_cache_parent_of(entity_id);
}

bool is_entity_active_in_hierarchy(std::string_view entity_id) {
    if (!entity_self_active(entity_id)) return false;
    sync_entity_cache();
    // A chain longer than this, or one that loops, counts as active.
    int budget = 64;
    for (auto parent = entity_parent_id(entity_id); parent; parent = entity_parent_id(*parent)) {
        if (!entity_self_active(*parent)) return false;
        if (budget == 0) return true;
        --budget;
    }
    return true;
}

bool instance_entity_allows_hooks(const std::optional<std::string>& entity_id) {
    return !entity_id || is_entity_active_in_hierarchy(*entity_id);
}

void set_materialized(bool materialized) {
    g_scene_materialized = materialized;
    if (materialized) {
        g_materialization_deadline_ms = 0;
    } else {
        const auto now = engine_ms();
        constexpr std::uint64_t kGrace = 12'000;
        g_materialization_deadline_ms = now > std::numeric_limits<std::uint64_t>::max() - kGrace
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : now + kGrace;
    }
}

bool materialization_gate_open() {
    if (g_scene_materialized) return true;
    const auto deadline = g_materialization_deadline_ms.load();
    return deadline != 0 && engine_ms() >= deadline;
}

// ---- Per-frame and fixed-step passes --------------------------------------------------------

void queue_component_error(ScriptHost& host, const std::string& entity_id,
                           const std::string& instance_id, const std::string& message) {
    queue_script_mutation(host, ComponentErrorReport{entity_id, instance_id, message, {}});
}

bool is_hook_suspended(const WorldScriptingContext& context, std::int32_t env_ref,
                       const std::string& hook) {
    return context.suspended_hooks.find({env_ref, hook}) != context.suspended_hooks.end();
}

void purge_finished_suspended_hooks(WorldScriptingContext& context) {
    lua_State* L = context.main_state();
    if (context.suspended_hooks.empty() || !lua_checkstack(L, 1)) return;
    std::erase_if(context.suspended_hooks, [&](const auto& entry) {
        lua_getref(L, entry.second.thread_ref);
        const bool live = lua_isthread(L, -1) && lua_tothread(L, -1) == entry.second.thread &&
                          lua_status(entry.second.thread) == LUA_YIELD;
        lua_pop(L, 1);
        return !live;
    });
}

Result<void> call_hook_coroutine(WorldScriptingContext& context, std::int32_t env_ref,
                                 const std::string& hook, double dt, std::int32_t function_ref) {
    if (function_ref == ComponentInstanceRecord::kHookAbsent) return {};
    InstanceCallScope depth;
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 8))
        return make_error(
            fmt::format("Failed to get function '{}': {}", hook, "Memory allocation error"));
    if (!context.hook_thread) {
        lua_State* thread = lua_newthread(L);
        const std::int32_t ref = lua_ref(L, -1);
        lua_pop(L, 1);
        context.hook_thread = std::pair{thread, ref};
    }
    const int top = lua_gettop(L);
    if (function_ref > 0) {
        lua_getref(L, function_ref);
    } else {
        lua_getref(L, env_ref);
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            return {};
        }
        // The environment is a plain table whose misses fall through to the globals.
        lua_pushlstring(L, hook.data(), hook.size());
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return {};
    }
    auto [co, co_ref] = *context.hook_thread;
    if (!lua_isthreadreset(co)) lua_resetthread(co);
    lua_xmove(L, co, 1);
    lua_pushnumber(co, dt);
    const auto resumed = host::resume_guarded(co, L, 1);
    switch (resumed.state) {
        case host::ResumeState::Finished:
            return {};
        case host::ResumeState::Yielded: {
            auto& scheduler = TaskScheduler::get_or_create(L);
            adopt_dispatched_task(scheduler, co_ref, hook, std::nullopt, L);
            if (!handle_task_yield(co, co_ref))
                finish_task(TaskScheduler::get_or_create(L), co_ref);
            context.suspended_hooks[{env_ref, hook}] = SuspendedHook{co_ref, co};
            context.hook_thread.reset();
            return {};
        }
        case host::ResumeState::Failed:
            break;
    }
    // The component's report names the stop and says what it disables; a repeat of the error
    // last reported is counted there.
    if (!is_watchdog_stop(resumed.coroutine_text) &&
        !is_repeated_hook_error(record_of(context, env_ref), hook, resumed.coroutine_text))
        VORN_ERROR("[dispatch] Coroutine error in {}: {}", hook, resumed.coroutine_text);
    invoke_task_error_handler(L, resumed.coroutine_text, std::nullopt, co_ref);
    return make_error(resumed.coroutine_text);
}

Result<void> call_update(WorldScriptingContext& context, double dt) {
    ComponentRegistrationScope registration(context);
    if (!context.initialized)
        if (auto initialised = call_init(context); !initialised) return initialised;
    const bool paused = script_paused();
    const bool gate_open = materialization_gate_open();
    const auto filter_start = Clock::now();
    // The frame's pass: each id with where its record was last found and its place in the list.
    struct PassEntry {
        std::int32_t env_ref;
        std::size_t position;
        std::size_t at;
    };
    std::vector<PassEntry> ids;
    auto& positions = context.update_positions;
    if (!paused && gate_open) {
        const auto& list = context.instances.update_list;
        ids.reserve(list.size());
        positions.resize(list.size(), SIZE_MAX);
        // While no entity is marked inactive, every entity is active in its hierarchy: every
        // instance runs, so the records are not read here (the pass reads each once, and keeps
        // where it found it); the entity cache that the walk up the parents would bring up to
        // date is synced once.
        if (no_entity_marked_inactive()) {
            if (!list.empty()) sync_entity_cache();
            for (std::size_t at = 0; at < list.size(); ++at)
                ids.push_back({list[at].first, positions[at], at});
        } else {
            for (std::size_t at = 0; at < list.size(); ++at) {
                const std::int32_t env_ref = list[at].first;
                const auto* record = record_at(context, env_ref, positions[at]);
                positions[at] = position_of(context, record);
                if (!record || !record->entity_id ||
                    is_entity_active_in_hierarchy(*record->entity_id))
                    ids.push_back({env_ref, positions[at], at});
            }
        }
    }
    record_profile_sample("system.schedule.post_logic.lua_update.filter",
                          as_ms(Clock::now() - filter_start));
    record_profile_sample("system.schedule.post_logic.lua_update.iters_count",
                          static_cast<double>(ids.size()) / 1000.0);
    VORN_DEBUG(
        "[WorldScriptingContext::call_update] Calling update() on {} environments with dt={} "
        "(paused={})",
        ids.size(), dt, paused);

    std::uint64_t call_cycles = 0;
    purge_finished_suspended_hooks(context);
    auto& vm = vm_context(context.main_state());
    const std::string update = "update";
    // One counter reading per hook: each call's time runs from the end of the one before (the
    // lookup between them is a vector read).
    auto& cycles = CycleClock::thread();
    const auto pass_start = Clock::now();
    const std::uint64_t pass_start_cycles = CycleClock::now();
    std::uint64_t mark = pass_start_cycles;
    const auto& records = context.instances.records;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto [env_ref, hint, at] = ids[i];
        // Records, their id texts and their hook functions lie far apart in memory; ask for the
        // next instance's while this one's hook runs, so that calling it does not wait on memory.
        if (i + 1 < ids.size() && ids[i + 1].position < records.size()) {
            const auto& next = records[ids[i + 1].position];
            if (next.instance_id) __builtin_prefetch(next.instance_id->data());
            if (next.entity_id) __builtin_prefetch(next.entity_id->data());
            if (next.update_closure) __builtin_prefetch(next.update_closure);
            if (i + 2 < ids.size() && ids[i + 2].position < records.size())
                prefetch_pass_fields(records[ids[i + 2].position]);
        }
        if (!context.suspended_hooks.empty() && is_hook_suspended(context, env_ref, update))
            continue;
        if (!vm.hook_env_writes.empty()) refresh_written_hooks(context, vm);
        const auto* record = record_at(context, env_ref, hint);
        const std::size_t position = position_of(context, record);
        if (at < positions.size() && context.instances.update_list.size() == positions.size())
            positions[at] = position;
        if (!record || !record->instance_id || !record->entity_id) continue;
        if (record->stopped_hooks & ComponentInstanceRecord::kStoppedUpdate) continue;
        Result<void> called;
        std::uint64_t took_us = 0;
        {
            InstanceHookScope scope(context, *record);
            called = call_hook_coroutine(context, env_ref, update, dt, record->update_fn);
            const std::uint64_t now = CycleClock::now();
            const std::uint64_t took = now - mark;
            mark = now;
            call_cycles += took;
            took_us = cycles.whole_us(took);
        }
        if (!called.ok()) report_hook_error(context, env_ref, "update", called.error());
        // The hook may have added or removed instances, which moves records.
        if (auto* ran = record_at(context, env_ref, position)) {
            if (!called.ok()) ++ran->error_count;
            note_hook_time(*ran, took_us, false);
        }
        if (!called.ok()) mark = CycleClock::now();
    }
    const auto pass_time = Clock::now() - pass_start;
    cycles.recalibrate(pass_time, CycleClock::now() - pass_start_cycles);
    const double call_ms = cycles.ns(call_cycles) / 1e6;
    const double pass_ms = as_ms(pass_time);
    record_profile_sample("system.schedule.post_logic.lua_update.find_lookup",
                          pass_ms > call_ms ? pass_ms - call_ms : 0.0);
    record_profile_sample("system.schedule.post_logic.lua_update.vm_call", call_ms);

    if (current_engine_mode() != "edit" && !paused) return {};
    const std::string editor_update = "editorUpdate";
    const auto editor_ids = context.instances.editor_update_list;
    for (const auto& [env_ref, order] : editor_ids) {
        if (is_hook_suspended(context, env_ref, editor_update)) continue;
        if (!vm.hook_env_writes.empty()) refresh_written_hooks(context, vm);
        const auto* record = record_of(context, env_ref);
        if (!record || (record->entity_id && !is_entity_active_in_hierarchy(*record->entity_id)))
            continue;
        if (!record->instance_id || !record->entity_id) continue;
        if (record->stopped_hooks & ComponentInstanceRecord::kStoppedEditorUpdate) continue;
        Result<void> called;
        {
            InstanceHookScope scope(context, *record);
            called =
                call_hook_coroutine(context, env_ref, editor_update, dt, record->editor_update_fn);
        }
        if (called.ok()) continue;
        auto* failed = record_of(context, env_ref);
        std::string disabled;
        if (failed && is_watchdog_stop(called.error())) {
            failed->stopped_hooks |= ComponentInstanceRecord::kStoppedEditorUpdate;
            disabled = "; editorUpdate() is disabled until the script is reloaded";
        }
        if (!note_hook_error(failed, editor_update, called.error())) continue;
        VORN_ERROR("[Component] editorUpdate() error in '{}' (entity '{}'): {}{}",
                   failed ? failed->name : std::string(),
                   failed && failed->entity_id ? *failed->entity_id : std::string(), called.error(),
                   disabled);
    }
    return {};
}

void call_fixed_update(WorldScriptingContext& context, double fixed_dt) {
    ComponentRegistrationScope registration(context);
    std::vector<std::int32_t> ids;
    for (const auto& [env_ref, order] : context.instances.fixed_update_list) {
        const auto* record = record_of(context, env_ref);
        if (!record || instance_entity_allows_hooks(record->entity_id)) ids.push_back(env_ref);
    }
    if (ids.empty()) return;
    purge_finished_suspended_hooks(context);
    std::vector<TimingSample> samples;
    std::vector<std::int32_t> failed;
    const std::string fixed_update = "fixedUpdate";
    const ComponentInstanceRecord no_record;
    auto& vm = vm_context(context.main_state());
    for (auto env_ref : ids) {
        if (is_hook_suspended(context, env_ref, fixed_update)) continue;
        if (!vm.hook_env_writes.empty()) refresh_written_hooks(context, vm);
        const auto* record = record_of(context, env_ref);
        if (record && (record->stopped_hooks & ComponentInstanceRecord::kStoppedFixedUpdate))
            continue;
        Result<void> called;
        {
            InstanceHookScope scope(context, record ? *record : no_record);
            const auto call_start = Clock::now();
            called = call_hook_coroutine(context, env_ref, fixed_update, fixed_dt,
                                         record ? record->fixed_update_fn : 0);
            samples.push_back({env_ref, whole_us(Clock::now() - call_start)});
        }
        if (!called.ok()) {
            failed.push_back(env_ref);
            report_hook_error(context, env_ref, "fixedUpdate", called.error());
        }
    }
    apply_samples(context, failed, samples, true);
}

}  // namespace vorn::scripting
