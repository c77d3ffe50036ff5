#include "vorn_engine/script_wiring.hpp"

#include "module_layout.hpp"
#include "shell_code_runtime.hpp"

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/script_modules.hpp>
#include <vorn_engine/trusted_vm.hpp>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/closing_globals.hpp>
#include <vorn_scripting/ffi_callbacks/component_source.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/cursor_table.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/module_loader.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/ui.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/task_scheduler_log.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_shell/shell.hpp>
#include <vorn_vfs/scene_file_system.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <algorithm>
#include <utility>

namespace vorn::engine {

namespace {

using scripting::ScriptArray;
using scripting::ScriptObject;
using scripting::ScriptValue;

// The world whose providers are installed on this thread, if any.
thread_local ecs::World* t_wired_world = nullptr;
thread_local std::optional<ScriptValue> t_assets_table;
thread_local std::optional<ScriptValue> t_memory_table;
thread_local std::optional<ScriptValue> t_physics_table;

constexpr std::string_view kLocalDotted = "@local.source.";
constexpr std::string_view kLocalSlash = "@local/";
constexpr std::string_view kSourceRoot = "/source/";
constexpr std::string_view kLongSourceRoot = "/vorn/source/";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A relative path below the source root, or none when a segment is empty, "." or "..".
std::optional<std::string> clean_relative(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos)
            return std::nullopt;
        if (!out.empty()) out += '/';
        out += segment;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
        if (path.empty()) return std::nullopt;  // a trailing slash names no file
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> read_text(vfs::SceneVfs& files, const std::string& path) {
    auto bytes = files.read(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// ---- Diagnostics -------------------------------------------------------------------------------

std::string gc_mode_name(scripting::LuauGcMode mode) {
    switch (mode) {
        case scripting::LuauGcMode::Deferred:
            return "deferred";
        case scripting::LuauGcMode::Manual:
            return "manual";
        default:
            return "incremental";
    }
}

// The latest five "error" records of the script log naming the component, oldest first.
ScriptArray recent_errors(const std::vector<scripting::ScriptLogRecord>& log,
                          const std::string& component) {
    std::vector<const scripting::ScriptLogRecord*> kept;
    for (auto it = log.rbegin(); it != log.rend() && kept.size() < 5; ++it)
        if (it->level == "error" && it->component == component) kept.push_back(&*it);
    ScriptArray out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        out.push_back(ScriptObject{{"message", (*it)->message}, {"timestamp", (*it)->time}});
    return out;
}

double ms(double microseconds) {
    return microseconds / 1000.0;
}

}  // namespace

void settle_script_promises(ecs::World& world) {
    if (scripting::ScriptHost* host = scripting::world_script_host(world)) {
        scripting::settle_due_delays(*host, scripting::script_clock());
        scripting::settle_drained_queue_promises(*host);
    }
    scripting::settle_shell_async_requests();
}

void collect_deferred_script_vms(ecs::World& world) {
    if (const auto* resource = world.resource<scripting::ScriptingResource>())
        if (const auto* context = resource->context())
            scripting::collect_deferred_vm(context->main_state());
    if (const auto* trusted = world.resource<TrustedVm>(); trusted && trusted->vm)
        scripting::collect_deferred_vm(trusted->vm->main_state());
}

std::vector<std::string> world_module_candidates(std::string_view path) {
    std::optional<std::string> relative;
    if (starts_with(path, kLocalDotted)) {
        std::string dotted(path.substr(kLocalDotted.size()));
        if (dotted.find('/') != std::string::npos) return {};
        std::replace(dotted.begin(), dotted.end(), '.', '/');
        relative = clean_relative(dotted);
    } else if (starts_with(path, kLocalSlash)) {
        relative = clean_relative(path.substr(kLocalSlash.size()));
    } else if (starts_with(path, kLongSourceRoot)) {
        relative = clean_relative(path.substr(kLongSourceRoot.size()));
    } else if (starts_with(path, kSourceRoot)) {
        relative = clean_relative(path.substr(kSourceRoot.size()));
    } else if (!path.empty() && path.front() != '/' && path.front() != '@') {
        // A bare name is a world source; library and trusted names are never read from here.
        relative = clean_relative(path);
    }
    if (!relative) return {};
    std::string base = std::string(kSourceRoot) + *relative;
    if (ends_with(base, ".luau") || ends_with(base, ".lua")) return {base};
    return {base + ".luau", base + "/init.luau"};
}

ScriptValue script_diagnostics(const scripting::WorldScriptingContext& context) {
    lua_State* L = context.main_state();
    const auto log = scripting::thread_script_log();
    double enabled = 0, with_errors = 0, total_errors = 0;
    ScriptArray details;
    for (const auto& record : context.instances.records) {
        if (record.enabled) enabled += 1;
        if (record.error_count > 0) with_errors += 1;
        total_errors += record.error_count;
        ScriptObject item{
            {"name", record.name},
            {"instance_id", record.instance_id.value_or("")},
            {"entity_id", record.entity_id.value_or("")},
            {"component_type", record.name},
            {"source_path", record.source_file.value_or("")},
            {"enabled", record.enabled},
            {"error_count", static_cast<double>(record.error_count)},
            {"last_update_ms", ms(static_cast<double>(record.last_update_us))},
            {"avg_update_ms", ms(record.avg_update_us)},
            {"max_update_ms", ms(static_cast<double>(record.max_update_us))},
            {"last_fixed_ms", ms(static_cast<double>(record.last_fixed_us))},
            {"avg_fixed_ms", ms(record.avg_fixed_us)},
            {"max_fixed_ms", ms(static_cast<double>(record.max_fixed_us))},
            {"update_calls", static_cast<double>(record.update_calls)},
            {"memory_bytes", record.memory_category == 0 || L == nullptr
                                 ? 0.0
                                 : static_cast<double>(lua_totalbytes(L, record.memory_category))},
        };
        if (record.error_count > 0) item.emplace("recent_errors", recent_errors(log, record.name));
        details.push_back(std::move(item));
    }

    ScriptArray tasks;
    if (L != nullptr) {
        for (const auto& timing : scripting::published_task_timings(L)) {
            std::string name =
                timing.instance_id.empty() ? "(no component context)" : timing.instance_id;
            std::string source;
            for (const auto& record : context.instances.records) {
                if (record.instance_id != timing.instance_id) continue;
                name = record.name;
                source = record.source_file.value_or("");
                break;
            }
            tasks.push_back(ScriptObject{{"name", name},
                                         {"instance_id", timing.instance_id},
                                         {"entity_id", timing.entity_id},
                                         {"source_path", source},
                                         {"resume_ms", timing.total_ms},
                                         {"count", static_cast<double>(timing.run_count)}});
        }
    }

    ScriptArray gc_events;
    for (const auto& event : context.gc_events)
        gc_events.push_back(ScriptObject{{"timestamp", event.timestamp},
                                         {"memory_before_kb", event.before_kb},
                                         {"memory_after_kb", event.after_kb},
                                         {"freed_kb", event.freed_kb}});

    const double memory_kb = L ? static_cast<double>(lua_gc(L, LUA_GCCOUNT, 0)) : 0.0;
    const bool running = L && lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    return ScriptObject{
        {"memory_kb", memory_kb},
        {"gc_running", running},
        {"gc_mode",
         gc_mode_name(L ? scripting::luau_gc_mode(L) : scripting::LuauGcMode::Incremental)},
        {"scripts", ScriptObject{{"total", static_cast<double>(context.instances.records.size())},
                                 {"enabled", enabled},
                                 {"with_errors", with_errors},
                                 {"total_errors", total_errors}}},
        {"script_details", std::move(details)},
        {"task_details", std::move(tasks)},
        {"gc_events", std::move(gc_events)},
    };
}

void install_script_diagnostics(scripting::WorldScriptingContext* context) {
    if (context == nullptr) {
        scripting::clear_vm_data_provider();
        return;
    }
    // The engine empties the slot before it drops the context, so the pointer stays valid.
    scripting::set_vm_data_provider([context] { return script_diagnostics(*context); });
}

// ---- The world's slots
// ---------------------------------------------------------------------------

ScriptRuntimeWiring::ScriptRuntimeWiring(ScriptRuntimeWiring&& other) noexcept
    : world(std::exchange(other.world, nullptr)) {}

ScriptRuntimeWiring& ScriptRuntimeWiring::operator=(ScriptRuntimeWiring&& other) noexcept {
    if (this != &other) {
        release();
        world = std::exchange(other.world, nullptr);
    }
    return *this;
}

ScriptRuntimeWiring::~ScriptRuntimeWiring() {
    release();
}

// The engine's one shell session over the world's files: every call runs on a fork of it and
// saves the fork's variables, functions and options back, so `cd` and `X=1` carry over to the
// next call. pd and vorn run their snippets through the world's code runtime.
scripting::ShellService engine_shell(ecs::World& world, std::shared_ptr<vfs::SceneVfs> files) {
    auto session = std::make_shared<shell::ShellSession>();
    session->code_runtime = std::make_shared<shell::CodeRuntime>(world_code_runtime(world));
    // the shell's file operations run on the calling script thread, like the scripts' own
    session->fs = std::make_shared<vfs::SceneFileSystem>(
        std::move(files), [](std::function<void()> task) { task(); });
    session->env->store.set("PWD", "/vorn");
    session->env->store.set("HOME", "/home/kelpin");
    return [session](const std::string& command) {
        shell::ShellSession call = session->fork();
        std::vector<int> exit_codes;
        shell::ShellResult result = call.run_items(command, call.env->cwd(), exit_codes);
        shell::ShellEnv::save_into(*session->env, *call.env);
        return scripting::ShellResult{result.out, result.err, result.exit_code,
                                      std::move(exit_codes)};
    };
}

void ScriptRuntimeWiring::release() {
    if (world != nullptr && t_wired_world == world) {
        scripting::clear_shell_service();
        scripting::clear_module_source_provider();
        scripting::install_module_layout({});
        scripting::install_module_identity_resolver({});
        scripting::clear_runtime_data_providers();
        scripting::set_frame_profiler_sink(nullptr);
        t_assets_table.reset();
        t_memory_table.reset();
        t_physics_table.reset();
        t_wired_world = nullptr;
    }
    world = nullptr;
}

void publish_assets_table(ScriptValue table) {
    t_assets_table = std::move(table);
}
void publish_memory_table(ScriptValue table) {
    t_memory_table = std::move(table);
}
void publish_physics_table(ScriptValue table) {
    t_physics_table = std::move(table);
}

namespace {

// A checked cursor table becomes a deferred write, shown from the next frame on; a bad one
// leaves the cursor in force as it was.
void install_script_cursor() {
    scripting::install_cursor_service(
        {[](lua_State* L, const scripting::ScriptObject& table) {
             std::string error;
             auto wanted = scripting::decode_cursor_table(scripting::ScriptValue(table), error);
             if (!wanted) {
                 VORN_WARN("[cursor.set] invalid cursor spec: {}", error);
                 return false;
             }
             // The router asks for the model before the cursor shows it.
             wanted->load_model = wanted->kind == scripting::ScriptCursorKind::Model;
             scripting::queue_script_mutation(
                 L, scripting::ScriptMutationCommand(scripting::CursorSet{std::move(*wanted)}));
             return true;
         },
         [](lua_State* L) {
             scripting::queue_script_mutation(
                 L, scripting::ScriptMutationCommand(scripting::CursorClear{}));
         }});
}

}  // namespace

void wire_script_runtime(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs) {
    // A resource from an earlier wiring goes first, emptying what it filled.
    ScriptRuntimeWiring wiring;
    wiring.world = &world;
    world.insert_resource(std::move(wiring));

    // A weak handle: `require` after the world's files are gone finds nothing instead of
    // reading freed memory.
    t_assets_table.reset();
    t_memory_table.reset();
    t_physics_table.reset();
    if (vfs)
        scripting::install_shell_service(engine_shell(world, vfs));
    else
        scripting::clear_shell_service();
    install_script_cursor();
    std::weak_ptr<vfs::SceneVfs> files = vfs;
    scripting::install_module_source_provider(
        [files](std::string_view path) -> std::optional<std::string> {
            // The library's and code mode's registered modules answer first.
            if (const std::string* registered = module_source(std::string(path)))
                return *registered;
            auto held = files.lock();
            if (!held) return std::nullopt;
            for (const auto& candidate : world_module_candidates(path))
                if (auto text = read_text(*held, candidate)) return text;
            // Package and folder modules, whose folders have dots in their names. Paths were
            // answered above: only the world's sources are read for them.
            if (path.starts_with("/")) return std::nullopt;
            if (auto file = indexed_module_file(*held, path)) return read_text(*held, *file);
            return std::nullopt;
        });
    scripting::install_module_layout(world_module_layout(files));
    scripting::install_module_identity_resolver(world_module_identities(files));

    ecs::World* self = &world;
    scripting::RuntimeDataProviders providers;
    // The scripts' entity snapshot, brought up to date first; the revision moves with every
    // change of it, so panels that poll it read the rows only when they changed.
    providers.entities = [] {
        scripting::sync_entity_cache();
        const ScriptArray* rows = scripting::entity_cache_rows();
        return rows ? ScriptValue(*rows) : ScriptValue(ScriptArray{});
    };
    providers.entities_revision = [] {
        scripting::sync_entity_cache();
        return scripting::entity_cache_generation();
    };
    providers.entity_details = [self](const std::string& id) -> std::optional<ScriptValue> {
        auto row = entity_cache_row(*self, id);
        if (!row) return std::nullopt;
        return scripting::script_value_from_json(*row);
    };
    providers.script_registry = [] {
        scripting::ScriptObject table;
        for (const auto& name : scripting::component_source_names())
            if (auto source = scripting::lookup_component_source(name))
                table.emplace(name, ScriptValue(std::move(*source)));
        return ScriptValue(std::move(table));
    };
    providers.assets = [] { return t_assets_table; };
    providers.memory = [] { return t_memory_table; };
    providers.physics = [] { return t_physics_table; };
    scripting::install_runtime_data_providers(std::move(providers));

    // The script runtime's own timings (scheduler steps, the render-feature tick, the deferred
    // collector) join the world's profiler; the copy shares the profiler's table, so the sink
    // never reaches into the world itself.
    if (const auto* profiler = world.resource<SystemProfiler>()) {
        SystemProfiler shared = *profiler;
        scripting::set_frame_profiler_sink([shared](std::string_view label, double ms) {
            shared.record_ms(std::string(label), static_cast<float>(ms));
        });
    } else {
        scripting::set_frame_profiler_sink(nullptr);
    }

    t_wired_world = &world;
}

}  // namespace vorn::engine
