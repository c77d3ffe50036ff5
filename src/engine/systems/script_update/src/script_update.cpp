/*
 * Brings up a world's script context and drives it frame by frame. process_pending_scripting_init
 * takes a waiting request and passes it to integrate_world, which creates the context, runs the
 * prelude, binds the code-mode modules, calls the scripts' init and only then seals the globals.
 * From then on lua_update publishes fresh engine data, runs the script stages and ends with
 * clean-up. Source text is compiled and run through run_chunk, whether it comes from the prelude,
 * exec_sync_in_context or exec_captured. update_entity_id_maps_system separately keeps the id
 * index in step with the entities.
 */
#include "vorn_engine/script_update.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <ecs/query.hpp>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_animation/animation_resource.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/api_binding/typed_function.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/entity_marks.hpp>
#include <vorn_scripting/ffi_callbacks/component_source.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/lua_pull.hpp>
#include <vorn_scripting/lua_push.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/render_feature.hpp>
#include <vorn_scripting/scene_entrypoints.hpp>
#include <vorn_scripting/script_frame_state.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_args.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include "vorn_engine/animation_loads.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/data_tables.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/post_update.hpp"
#include "vorn_engine/script_modules.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/world_scope.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {

namespace {

using components::identity::EntityId;
using Clock = std::chrono::steady_clock;

constexpr const char* kPreludeModule = "@builtin::modules.prelude";

// Process-wide and never reset: once one prelude has succeeded it stays true, even if a later
// world's prelude fails.
std::atomic<bool> g_prelude_loaded{false};
// Numbers the chunks of exec_sync_in_context, giving names such as __exec_sync_1 and
// __exec_sync_2. It is atomic because the count is shared by all threads.
std::atomic<std::uint64_t> g_exec_sync_counter{0};

// Main state of the context last published on this thread. It does not own the state, so the
// runtime must clear it before that state goes away.
thread_local lua_State* t_world_state = nullptr;

// Gives null both for a missing runtime and for one of another type; integrate_world then installs
// its own.
WorldComponentRuntime* world_runtime_of(scripting::ScriptingResource& scripting) {
    return dynamic_cast<WorldComponentRuntime*>(scripting.runtime.get());
}

// Compiles and runs one chunk of the context to completion on a fresh thread; the first
// result stays on the returned thread's stack for the caller to read.
Result<lua_State*> run_chunk(scripting::WorldScriptingContext& context, std::string_view chunk_name,
                             std::string_view source,
                             const std::vector<vorn::reflect::JsonValue>& arguments = {}) {
    auto bytecode = scripting::compile_chunk_cached(context, chunk_name, source);
    if (!bytecode) return make_error(bytecode.error());
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 2)) return make_error("stack overflow");
    // Failures after the thread is created restore this height. On success the new thread is left
    // above it, so the caller must save its own height beforehand and restore it once it has read
    // the result.
    int top = lua_gettop(L);
    if (auto loaded = luau::load_bytecode(context.vm.state, chunk_name, *bytecode); !loaded)
        return make_error(loaded.error().display());
    lua_State* thread = lua_newthread(L);
    // The stack of L now holds the function and the thread. A copy of the function moves over to
    // the thread, and removing the original leaves just the thread on L.
    lua_pushvalue(L, -2);
    lua_xmove(L, thread, 1);
    // The thread stays referenced from the main stack while it runs.
    lua_remove(L, -2);
    // The chunk's varargs: values reach the code this way, never spliced into its text.
    if (!arguments.empty() && !lua_checkstack(thread, static_cast<int>(arguments.size()) + 1)) {
        lua_settop(L, top);
        return make_error("stack overflow");
    }
    for (const auto& argument : arguments) {
        // Arguments are pushed in order above the function. One that cannot be pushed abandons the
        // whole run before any of the chunk's code has executed.
        if (auto pushed =
                scripting::push_script_value(thread, scripting::script_value_from_json(argument));
            !pushed) {
            lua_settop(L, top);
            return make_error(pushed.error());
        }
    }
    auto finished = luau::resume_status(thread, L, static_cast<int>(arguments.size()));
    if (!finished) {
        lua_settop(L, top);
        return make_error(finished.error().display());
    }
    // A false status means that the chunk yielded. Nothing here would resume it later, so a yield
    // is reported as an error.
    if (!*finished) {
        lua_settop(L, top);
        return make_error(luau::LuauError::of(luau::LuauErrorKind::UnexpectedYield).display());
    }
    // The slot on the main stack keeps the thread from being collected, so results must be read
    // before the caller lowers that stack.
    return thread;
}

// Converts recursively, and the kinds JSON lacks are mapped: an asset reference becomes an object
// with its guid under __ref, plus type and name when they are set.
nlohmann::json script_value_to_json(const scripting::ScriptValue& value) {
    using K = scripting::ScriptValueKind;
    switch (value.kind()) {
        case K::Null:
            return nullptr;
        case K::Bool:
            return *value.as_bool();
        case K::Number: {
            double number = *value.as_number();
            // JSON has no form for NaN or infinity, so both turn into null.
            if (!std::isfinite(number)) return nullptr;
            // Numbers stay floating-point, so a script's 3 is written out as 3.0.
            return number;
        }
        case K::String:
            return *value.as_string();
        case K::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& item : *value.as_array())
                out.push_back(script_value_to_json(item));
            return out;
        }
        case K::Object: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [key, item] : *value.as_object())
                out[key] = script_value_to_json(item);
            return out;
        }
        case K::AssetRef: {
            const auto& ref = *value.as_asset_ref();
            nlohmann::json out = {{"__ref", ref.guid}};
            if (ref.type) out["type"] = *ref.type;
            if (ref.name) out["name"] = *ref.name;
            return out;
        }
    }
    return nullptr;
}

// The library's assets by type, in list order, with a count per type.
scripting::ScriptValue assets_table(const std::vector<LibraryIndexEntry>& entries) {
    scripting::ScriptObject by_type, counts;
    for (const LibraryIndexEntry& entry : entries) {
        // Indexing creates an entry for a type seen for the first time; as that is not yet an
        // array, it is replaced by an empty one before the asset is added.
        auto& listed = by_type[entry.kind];
        if (!listed.as_array()) listed = scripting::ScriptValue(scripting::ScriptArray{});
        std::get<scripting::ScriptArray>(listed.data)
            .push_back(scripting::ScriptValue(
                scripting::ScriptObject{{"path", scripting::ScriptValue(entry.key)},
                                        {"format", scripting::ScriptValue(entry.ext)}}));
        auto& count = counts[entry.kind];
        // A missing count reads as 0. Two entries of kind "a" and one of kind "b" give counts of 2
        // and 1 and a total of 3.
        count = scripting::ScriptValue((count.as_number() ? *count.as_number() : 0.0) + 1.0);
    }
    return scripting::ScriptValue(scripting::ScriptObject{
        {"library", scripting::ScriptValue(scripting::ScriptObject{
                        {"total", scripting::ScriptValue(static_cast<double>(entries.size()))},
                        {"by_type", scripting::ScriptValue(std::move(by_type))},
                        {"counts", scripting::ScriptValue(std::move(counts))}})}});
}

// Failures are logged, not returned, so integrate_world carries on with a context whose prelude
// did not run.
void run_prelude(scripting::WorldScriptingContext* context) {
    if (context == nullptr) {
        VORN_ERROR("[Scripting] run_prelude called but no active context");
        return;
    }
    // The binding namespaces go in before the prelude's code runs; if they cannot be installed,
    // the prelude is not attempted.
    if (auto installed = scripting::install_binding_namespaces(context->main_state()); !installed) {
        VORN_ERROR("[Scripting] Pre-prelude binding registration failed: {}", installed.error());
        return;
    }
    const std::string* source = module_source(kPreludeModule);
    // A library without a prelude module is accepted silently, and the loaded flag stays
    // unchanged.
    if (source == nullptr) return;
    lua_State* L = context->main_state();
    int top = lua_gettop(L);
    auto ran = run_chunk(*context, kPreludeModule, *source);
    // The prelude's result is not used, so its thread is dropped whether the run succeeded or
    // failed.
    lua_settop(L, top);
    if (!ran) {
        VORN_ERROR("[Scripting] Prelude failed: {}", ran.error());
        return;
    }
    g_prelude_loaded.store(true);
    VORN_INFO("[Scripting] Prelude loaded \u2014 auto-injected globals available");
}

// Turns any text into a single-quoted Luau literal: it's becomes 'it\'s'. Control bytes are
// written with exactly three digits so that a digit after them is not taken into the escape: a
// line feed followed by 1 becomes \0101, read back as \010 and then 1. Bytes from 0x80 up pass
// through unchanged, which keeps UTF-8 text whole.
std::string quoted_luau(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') out.push_back('\\');
        if (byte < 0x20 || byte == 0x7f) {
            // A raw line break or NUL would end or corrupt the literal; a decimal escape
            // keeps every byte of the text.
            out += fmt::format("\\{:03d}", byte);
            continue;
        }
        out.push_back(c);
    }
    return out + "'";
}

// Subscribes the opening of the command line's scene to the world becoming ready. The
// prelude's subscription runs the world's entry script first; a scene it opened is the root
// layer that this load replaces.
void subscribe_startup_scene(scripting::WorldScriptingContext& context, std::string_view scene,
                             ecs::World* world) {
    // The scene name enters the chunk once, as a quoted literal in a local that the other lines
    // refer to. The pcall turns a failed load into a log line, so the error does not escape into
    // the code that runs the callback.
    const std::string source = "local scene = " + quoted_luau(scene) +
                               "\n"
                               "__mode.onWorldReady(function()\n"
                               "\tlocal ok, layer = pcall(layers.load, scene)\n"
                               "\tif ok then\n"
                               "\t\tlog.info(\"[world] opened the start-up scene '\" .. scene .. "
                               "\"' as layer '\" .. tostring(layer.name) .. \"'\")\n"
                               "\telse\n"
                               "\t\tlog.error(\"[world] the start-up scene '\" .. scene .. "
                               "\"' did not load: \" .. tostring(layer))\n"
                               "\tend\n"
                               "end)\n";
    WorldScriptScope scope(world, &context);
    lua_State* L = context.main_state();
    const int top = lua_gettop(L);
    // Running the chunk only registers the callback; the scene is opened when the callback fires.
    // The leading = follows Lua's convention for a chunk name shown as written in messages.
    auto ran = run_chunk(context, "=startup_scene", source);
    lua_settop(L, top);
    if (!ran)
        VORN_ERROR("[Scripting] the start-up scene '{}' cannot be opened: {}", scene, ran.error());
}

// The toolbox's scoped table resolves its module on first use and wraps its functions.
std::string toolbox_snippet(const std::string& module, const std::string& toolbox) {
    // Both names end up inside generated code, so they are quoted first.
    std::string m = quoted_luau(module), t = quoted_luau(toolbox);
    // The bound table starts out empty. The first access to a name calls __index, which requires
    // the module, wraps a function under a label such as toolbox.method and stores the result with
    // rawset, so later reads skip __index. A missing name is not stored and raises the error on
    // each access; level 2 points it at the calling script. The snippet expects the global tools
    // table to exist already.
    return "local __tools = rawget(_G, 'tools')\n"
           "local __scoped = rawget(__tools, '__scoped')\n"
           "if type(__scoped) ~= 'table' then __scoped = {}; rawset(__tools, '__scoped', __scoped) "
           "end\n"
           "local function _resolve(k)\n"
           "local _real = require(" +
           m +
           ")\n"
           "return _real[k]\n"
           "end\n"
           "rawset(__scoped, " +
           t +
           ", setmetatable({}, {\n"
           "__index = function(t, k)\n"
           "local _v = _resolve(k)\n"
           "if _v == nil then\n"
           "error(\"'tools.\" .. " +
           t +
           " .. \"' has no method or property '\" .. tostring(k) .. \"'.\", 2)\n"
           "end\n"
           "if type(_v) == 'function' then\n"
           "local _w = require('@builtin::assetTypes.tool.behavior').wrap(_v, " +
           t +
           " .. '.' .. tostring(k))\n"
           "rawset(t, k, _w)\n"
           "return _w\n"
           "end\n"
           "rawset(t, k, _v)\n"
           "return _v\n"
           "end,\n"
           "}))\n"
           "return true";
}

// Each step logs its own failure and the next one still runs, so one broken module does not stop
// the others from being bound.
void install_code_mode(scripting::WorldScriptingContext* context, const CodeModeData& code_mode,
                       ecs::World* world) {
    VORN_INFO("[integration] Registering {} code-mode modules as globals",
              code_mode.modules.size());
    if (!code_mode.api_spec.empty()) {
        // The spec's text is the body of a function whose return value becomes the global. The
        // line breaks around it matter: without the last one, a trailing line comment in the spec
        // would swallow the closing end.
        auto set = exec_sync_in_context(
            context, "rawset(_G, 'api_spec', (function()\n" + code_mode.api_spec + "\nend)())",
            world);
        if (!set) VORN_WARN("[code-mode] Failed to set api_spec global: {}", set.error());
    }
    // Sources are registered before the toolboxes are bound, because a toolbox finds its module
    // through require when it is first used.
    if (context != nullptr) {
        std::vector<std::pair<std::string, std::string>> sources;
        for (const CodeModeModule& module : code_mode.modules)
            sources.emplace_back(module.name, module.source);
        register_module_sources(sources);
    }
    // An existing tools table is kept with its contents. It has to be there before the snippets
    // below run, since they store their entries in it.
    if (auto ensured = exec_sync_in_context(
            context, "if not rawget(_G, 'tools') then rawset(_G, 'tools', {}) end", world);
        !ensured)
        VORN_ERROR("[tools] failed to ensure tools table: {}", ensured.error());
    // `tools.<toolbox>`, `tools.use` and `tools.get` over the toolboxes bound below.
    if (auto installed = exec_sync_in_context(
            context,
            "local ok, m = pcall(require, '@builtin::modules.tools')\n"
            "if ok and type(m) == 'table' then m.install(rawget(_G, 'tools')) end",
            world);
        !installed)
        VORN_ERROR("[tools] failed to install the tools namespace: {}", installed.error());
    std::size_t bound = 0;
    for (const CodeModeModule& module : code_mode.modules) {
        // A module without a toolbox name gets no entry under tools, though its source has been
        // registered above.
        if (!module.toolbox) continue;
        auto done =
            exec_sync_in_context(context, toolbox_snippet(module.name, *module.toolbox), world);
        if (!done) {
            VORN_ERROR("[tools] failed to bind toolbox '{}' from module '{}': {}", *module.toolbox,
                       module.name, done.error());
            continue;
        }
        ++bound;
    }
    if (bound > 0) VORN_DEBUG("[tools] bound {} toolboxes", bound);
}

}  // namespace

// ---- The runtime --------------------------------------------------------------------------------

WorldComponentRuntime::WorldComponentRuntime(scripting::ScriptingEngineServices services)
    : engine_(std::move(services)) {}

// The engine's context accessor is not const; the cast is needed only to compare the returned
// pointer with null.
bool WorldComponentRuntime::has_context() const {
    return const_cast<scripting::ScriptingEngine&>(engine_).context() != nullptr;
}

scripting::WorldScriptingContext* WorldComponentRuntime::world_context() {
    return engine_.context();
}

// The published pointer is cleared only if it belongs to this runtime, so a state published for
// another world on the thread stays in place.
WorldComponentRuntime::~WorldComponentRuntime() {
    if (engine_.context() && t_world_state == engine_.context()->main_state())
        t_world_state = nullptr;
}

// Runs a chunk and hands back the mutations it queued instead of leaving them pending. The queue
// is emptied first and its earlier entries are put back at the end in their old order, so captured
// holds just what this chunk added. If the chunk fails, the error is set and the mutations queued
// before the failure are still returned.
scripting::CapturedExec WorldComponentRuntime::exec_captured(
    std::string_view source, const std::vector<vorn::reflect::JsonValue>& arguments) {
    scripting::CapturedExec outcome;
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) {
        outcome.error = std::string(scripting::kNoScriptingContext);
        return outcome;
    }
    scripting::ScriptHost& host = context->host;
    std::vector<scripting::QueuedMutation> earlier = scripting::take_pending_mutations(host);
    {
        // The inner block ends both scopes before the queue is collected below.
        scripting::HeldMutationSink held(host);
        scripting::ActiveContextScope active(context);
        lua_State* L = context->main_state();
        const int top = lua_gettop(L);
        if (auto ran = run_chunk(*context, "=exec_captured", source, arguments); !ran)
            outcome.error = ran.error();
        // The stack is restored after success and failure alike; values that the chunk returns are
        // discarded.
        lua_settop(L, top);
    }
    // Only the command of each queued entry is handed over; the rest of the entry is dropped.
    for (auto& made : scripting::take_pending_mutations(host))
        outcome.captured.push_back(std::move(made.command));
    for (auto& entry : earlier) scripting::push_pending_mutation(host, std::move(entry));
    return outcome;
}

// A spawned entity is live again for scripts, with the active flag it was spawned with.
void WorldComponentRuntime::entity_spawned(std::string_view entity_id, bool active) {
    scripting::set_entity_active(entity_id, active);
    scripting::tls_entity_set_remove(entity_id);
}

Result<void> WorldComponentRuntime::create_context(std::string_view name) {
    // The old context goes first; nothing may reach its state afterwards.
    if (engine_.context() && t_world_state == engine_.context()->main_state())
        t_world_state = nullptr;
    // A new context starts with writable globals, so the flag must fall back for integrate_world
    // to seal them again.
    sealed_ = false;
    auto created = engine_.create_context(name);
    // The new context's host carries the world's VFS.
    script_host();
    return created;
}

// The lambdas hold no state; they only adapt the engine's hooks to functions that take the VM or
// its main state.
scripting::ScriptingEngineServices world_context_services() {
    scripting::ScriptingEngineServices services;
    services.register_all_globals = [](scripting::WorldScriptingContext& context) {
        return scripting::register_all_globals(context.vm);
    };
    services.install_diagnostics_provider = install_script_diagnostics;
    // The screens' table references belong to the VM being replaced; releasing them from the
    // new one would drop references that are not its own.
    services.clear_ui_callback_registries = [] { scripting::ui::forget_screen_tree_refs(); };
    services.install_typed_function_globals = [](luau::LuauVm& vm) {
        return scripting::install_typed_function_globals(vm.main_state());
    };
    return services;
}

// ---- Start-up
// -------------------------------------------------------------------------------------

bool prelude_loaded() {
    return g_prelude_loaded.load();
}

// Each call replaces the context but keeps a runtime of the right type. An error comes back when
// the context cannot be created or init fails, and the globals are then left unsealed; prelude and
// code-mode failures are only logged.
Result<void> integrate_world(scripting::ScriptingResource& scripting,
                             const ScriptingInitRequest& request, const WorldArgs* args,
                             const CodeModeData* code_mode, ecs::World* world) {
    if (!world_runtime_of(scripting))
        scripting.runtime = std::make_shared<WorldComponentRuntime>(world_context_services());
    WorldComponentRuntime& runtime = *world_runtime_of(scripting);
    // The VFS must be set before the context is created, because create_context attaches it to the
    // new host.
    if (scripting.vfs) runtime.set_world_vfs(scripting.vfs);
    if (auto created = runtime.create_context(request.context_name); !created)
        return make_error("failed to create world context: " + created.error());

    // Without arguments the stored ones are cleared, so values from an earlier call do not show up
    // in this world.
    if (args)
        scripting::set_world_args(args->values);
    else
        scripting::clear_world_args();

    // The library's module sources were registered when the world loaded its library (or by
    // the development loader); the index is what library.list, library.has and require consult.
    // The module count is the compiled-in table's, which a development run carries as well.
    const auto& index = library_index();
    VORN_INFO(
        "[integration] Registered {} built-in library modules (persistent), {} manifest entries",
        compiled_builtin_library().ref_texts.size(), index.size());

    // The prelude comes ahead of the code-mode modules and init, so its globals are there when
    // their code runs.
    run_prelude(scripting.context());

    VORN_INFO("[integration] code_mode_data is {}", code_mode ? "Some" : "None");
    if (code_mode) install_code_mode(scripting.context(), *code_mode, world);

    scripting::WorldScriptingContext* context = scripting.context();
    if (context == nullptr) return make_error("failed to call init(): No scripting context");
    {
        // The scope ties the world to the context just while init runs; it ends before the globals
        // are sealed.
        WorldScriptScope scope(world, context);
        if (auto initialised = scripting::call_init(*context); !initialised)
            return make_error("failed to call init(): " + initialised.error());
    }

    // Sealing has to come last, since the steps above write to _G and a read-only table rejects
    // even rawset. luaL_sandbox makes the globals and libraries read-only; luaL_sandboxthread then
    // gives the main thread a writable table of its own that falls back to the sealed one for
    // reads. The flag limits this to once per context.
    if (!runtime.sealed()) {
        luaL_sandbox(context->main_state());
        luaL_sandboxthread(context->main_state());
        runtime.mark_sealed();
        VORN_INFO("[Scripting] _G sealed read-only for: {}", context->name);
    }
    return {};
}

// Does its work only when a request is waiting, so it can be called repeatedly. Each way out goes
// through report, which checks the elapsed time when the world has a profiler.
void process_pending_scripting_init(ecs::World& world, vfs::SceneVfs* vfs,
                                    std::string_view startup_scene) {
    double start = engine_clock_ms();
    auto report = [&] {
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, "system.schedule.post_logic.process_pending_scripting_init",
                             start);
    };
    auto* pending = world.resource<PendingScriptingInit>();
    if (pending == nullptr || !pending->request) return report();
    // The request is copied and cleared before any work is done, so a failed bring-up is not
    // repeated on the next call; another attempt takes a new request.
    ScriptingInitRequest request = *world.resource_mut<PendingScriptingInit>()->request;
    world.resource_mut<PendingScriptingInit>()->request.reset();
    VORN_INFO("Initializing scripting engine (deferred from pre-update)");

    // Component sources are registered before integration, so they are in place when the start-up
    // scripts run.
    if (const auto* types = world.resource<scripting::ComponentRegistry>())
        for (const auto& [name, entry] : types->types)
            scripting::register_component_source(name, entry.source);

    if (vfs != nullptr) {
        // A missing or empty file leaves the settings as they are.
        auto bytes = vfs->read("/source/.world_settings");
        // The settings are replaced before the context is created, ahead of any start-up script.
        if (bytes && !bytes->empty())
            vfs->replace_settings(vfs::WorldSettings::parse(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }

    auto* scripting = world.resource_mut<scripting::ScriptingResource>();
    if (scripting == nullptr) return report();
    auto done = integrate_world(*scripting, request, world.resource<WorldArgs>(),
                                world.resource<CodeModeData>(), &world);
    auto* init = world.resource_mut<WorldInitConfigResource>();
    if (done) {
        // A headless bring-up has made the phase Ready already; a second move would log
        // "Ready -> Ready", a change that did not happen.
        if (init && init->config.bootstrap_phase != BootstrapPhase::Ready)
            mark_bootstrap_ready(init->config);
        VORN_INFO("Scripting engine initialized successfully");
        // The subscription needs the __mode global and a live context, so it waits for a
        // successful integration. It is made before the boot stage is set to 1, so the callback is
        // already registered at that point.
        if (!startup_scene.empty() && scripting->context() != nullptr)
            subscribe_startup_scene(*scripting->context(), startup_scene, &world);
        if (auto* stage = world.resource_mut<WorldBootStage>()) stage->value = 1;
    } else {
        // A failed bring-up leaves the start-up scene unsubscribed and the boot stage unchanged.
        if (init) {
            VORN_INFO("[boot] bootstrap phase {} -> Failed",
                      bootstrap_phase_name(init->config.bootstrap_phase));
            init->config.bootstrap_phase = BootstrapPhase::Failed;
        }
        VORN_ERROR("Scripting engine bootstrap failed: {}", done.error());
    }
    report();
}

// ---- Synchronous execution
// --------------------------------------------------------------------------

Result<vorn::reflect::JsonValue> exec_sync_in_context(scripting::WorldScriptingContext* context,
                                                      std::string_view source, ecs::World* world) {
    if (context == nullptr) return make_error("No active context");
    // The scope keeps world and context tied together until the function returns, so the chunk and
    // the reading of its result both happen inside it.
    WorldScriptScope scope(world, context);
    lua_State* L = context->main_state();
    int top = lua_gettop(L);
    std::string name = "__exec_sync_" + std::to_string(++g_exec_sync_counter);
    auto ran = run_chunk(*context, name, source);
    if (!ran) return make_error(ran.error());
    lua_State* thread = *ran;
    scripting::ScriptValue value;
    // Index 1 is the chunk's first result and any further ones are ignored; a chunk that returns
    // nothing leaves value at its default. The value is pulled before the stack is lowered, while
    // the thread is still referenced.
    if (lua_gettop(thread) >= 1)
        value = scripting::pull_script_value_with_cap(thread, 1, scripting::LARGE_STRING_CAP);
    lua_settop(L, top);
    return vorn::reflect::JsonValue(script_value_to_json(value));
}

// ---- Per frame
// --------------------------------------------------------------------------------------

lua_State* current_world_state() {
    return t_world_state;
}

// The pointer is thread-local, so this must be called on the thread that later asks
// current_world_state. Without a context the earlier pointer is left alone.
void publish_lua_state(const scripting::ScriptingResource& scripting) {
    scripting::WorldScriptingContext* context = scripting.context();
    if (context == nullptr) return;
    t_world_state = context->main_state();
}

void run_fixed_update_scripts(const scripting::ScriptingResource& scripting, double dt,
                              ecs::World* world) {
    scripting::WorldScriptingContext* context = scripting.context();
    if (context == nullptr) return;
    WorldScriptScope scope(world, context);
    scripting::call_fixed_update(*context, dt);
}

// The viewport holds minimum x and y, then maximum x and y, with the edges counted as inside. With
// a viewport of 0, 0, 800, 600, a cursor at 800, 300 is inside and one at 801, 300 is outside.
// Outside, buttons, movement and scroll are shown as zero, while the held keys are still reported.
// With no viewport the cursor counts as inside.
std::string input_state_line(const InputSample& input) {
    bool outside = false;
    if (input.viewport) {
        const auto& v = *input.viewport;
        const bool inside = v[0] <= input.cursor[0] && input.cursor[0] <= v[2] &&
                            v[1] <= input.cursor[1] && input.cursor[1] <= v[3];
        outside = !inside;
    }
    // The empty braces value-initialise the array, giving three false entries.
    const std::array<bool, 3> buttons = outside ? std::array<bool, 3>{} : input.buttons;
    const std::array<float, 2> delta = outside ? std::array<float, 2>{0, 0} : input.delta;
    const float scroll = outside ? 0.0f : input.scroll;
    return fmt::format(
        "[scripting] Input state: keys_held={}, mouse_buttons=[{},{},{}], "
        "mouse_delta=[{:.2f},{:.2f}], "
        "scroll_delta={:.2f}",
        input.keys_held, buttons[0], buttons[1], buttons[2], delta[0], delta[1], scroll);
}

// Engine data is published first so that the frame's scripts see it, followed by UI callbacks, the
// main update, scene entry points and clean-up. The context is fetched again before each script
// stage, because a script may have torn the world down in the one before. Script errors in the
// callbacks and the main update are logged and do not end the frame.
void lua_update(ecs::World& world, double dt, const InputSample* input) {
    auto* scripting = world.resource_mut<scripting::ScriptingResource>();
    if (scripting == nullptr || scripting->context() == nullptr) return;
    const auto* profiler = world.resource<SystemProfiler>();
    // Adds the common prefix to the step name; without a profiler it does nothing.
    auto record = [&](const char* step, Clock::time_point since) {
        if (profiler)
            profiler->record_duration(
                std::string("system.schedule.post_logic.lua_update.") + step,
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since));
    };

    // No context is switched here, as the script stages enter their own WorldScriptScope. The
    // sample keeps the step in the profile with a time near zero.
    record("set_active_context", Clock::now());

    auto registry_start = Clock::now();
    if (const auto* types = world.resource<scripting::ComponentRegistry>()) {
        // The map is built anew on each call and handed over whole, so components added, changed
        // or removed since the last frame are reflected.
        std::unordered_map<std::string, std::string> sources;
        sources.reserve(types->types.size());
        for (const auto& [name, entry] : types->types)
            sources.emplace(name, entry.source);
        scripting::publish_component_registry_sources(std::move(sources));
    }
    record("script_registry_publish", registry_start);

    auto camera_start = Clock::now();
    // This comes before the frame's scripts, so a camera change they make reaches CameraTarget on
    // the next call.
    camera_target_sync(world, scripting::active_camera_id(scripting->context()->main_state()));
    record("camera_target_sync", camera_start);

    auto profiling_start = Clock::now();
    if (profiler) refresh_profiling_provider(*profiler, static_cast<float>(dt));
    record("profiling_cache", profiling_start);

    auto memory_start = Clock::now();
    {
        // Left empty when the world has no animation resource, and the memory table then has no
        // asset_cache entry.
        std::optional<AssetCacheFigures> asset_cache;
        if (const auto* animations = world.resource<vorn::animation::AnimationResource>()) {
            const auto stats = animations->cache_stats();
            asset_cache = AssetCacheFigures{stats.size_bytes, stats.count, stats.max_bytes};
        }
        refresh_memory_table(world, asset_cache);
    }
    record("memory_cache", memory_start);

    auto physics_start = Clock::now();
    refresh_physics_table(world);
    record("physics_cache", physics_start);

    // Built once per world: later changes of the library list do not reach it.
    auto assets_start = Clock::now();
    // The flag is stored in the index resource, so a world without one publishes no assets table
    // and tries again on the next frame.
    if (const auto* index = world.resource<EntityIdIndex>(); index && !index->assets_built) {
        world.resource_mut<EntityIdIndex>()->assets_built = true;
        publish_assets_table(assets_table(library_index()));
    }
    record("assets_cache", assets_start);

    // The view state carries the renderer's figures too; only the camera list is ours.
    auto cameras_start = Clock::now();
    {
        scripting::ScriptViewState view = scripting::script_view_state();
        view.cameras = cameras_table(world);
        scripting::set_script_view_state(std::move(view));
    }
    record("cameras_publish", cameras_start);

    auto animations_start = Clock::now();
    run_animation_loads(world);
    record("animation_loads", animations_start);

    // Only the trace line reads this snapshot; scripts have their own input tables.
    auto input_start = Clock::now();
    // Without a sample nothing is logged, yet the step's time is still taken for the profile.
    if (input != nullptr) VORN_TRACE("{}", input_state_line(*input));
    auto input_time = Clock::now() - input_start;

    // Requests are taken whole even when the context goes away during the frame: what is not
    // delivered now belongs to a world that no longer exists.
    auto ui_start = Clock::now();
    if (auto* requests = world.resource_mut<ScriptFrameRequests>()) {
        // The list is swapped for an empty one before any callback runs. A request added during
        // dispatch therefore lands in the new list and waits for the next frame, leaving the
        // loop's own vector untouched.
        std::vector<scripting::PendingUiCallback> callbacks =
            std::exchange(requests->ui_callbacks, {});
        for (const auto& callback : callbacks) {
            auto* context = scripting->context();
            if (context == nullptr) break;
            WorldScriptScope scope(&world, context);
            if (auto dispatched = scripting::dispatch_ui_callback(callback, *context); !dispatched)
                VORN_ERROR("[scripting] Error calling onCallback: {}", dispatched.error());
        }
    }
    auto ui_time = Clock::now() - ui_start;

    // Scripts read the clock through getTime; every script of the frame sees the same value.
    scripting::set_script_clock(luau::engine_clock_ms() / 1000.0);
    // An update error does not hold back the scene entry points and the clean-up below.
    if (auto* context = scripting->context()) {
        WorldScriptScope scope(&world, context);
        if (auto updated = scripting::call_update(*context, dt); !updated)
            VORN_ERROR("[ScriptingEngine] Update error: {}", updated.error());
    }

    auto scenes_start = Clock::now();
    if (auto* context = scripting->context()) {
        // The entries are copied out of the context, so scripts that change its entry points while
        // running do not disturb the loops over them.
        std::vector<scripting::SceneEntrypoint> loading, updating;
        for (auto& [name, entry] : context->scene_entrypoints) {
            if (!entry.awaiting_onload) continue;
            // Cleared before the onLoad is called, so an entry point whose onLoad fails is not
            // loaded again on the next frame.
            entry.awaiting_onload = false;
            loading.push_back(entry);
        }
        if (!loading.empty()) {
            WorldScriptScope scope(&world, context);
            scripting::run_scene_entrypoint_onload(loading, *context);
        }
        // An onLoad may have torn the world down.
        if ((context = scripting->context()) != nullptr) {
            // Collected after the onLoad calls, so an entry point loaded just now gets its first
            // update in the same frame, as does one that an onLoad has added.
            for (const auto& [name, entry] : context->scene_entrypoints)
                if (entry.has_update) updating.push_back(entry);
            if (!updating.empty()) {
                WorldScriptScope scope(&world, context);
                scripting::run_scene_entrypoint_updates(updating, *context, dt);
            }
        }
    }
    auto scenes_time = Clock::now() - scenes_start;

    auto post_start = Clock::now();
    if (auto* context = scripting->context()) {
        lua_State* L = context->main_state();
        // The heap size in kilobytes, taken before the render features, debris and collector run;
        // it is compared with a second reading further down.
        int before_kb = lua_gc(L, LUA_GCCOUNT, 0);
        {
            auto tick_start = Clock::now();
            double feature_ms = 0;
            {
                WorldScriptScope scope(&world, context);
                feature_ms =
                    scripting::run_render_feature_tick(dt, scripting::script_paused(), *context);
            }
            // The tick's own time goes to render features and the remainder to the task scheduler:
            // 5.0 ms in total with 3.5 ms for features leaves 1.5 ms. The two are measured
            // separately, so a negative remainder is recorded as 0.
            const double total_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - tick_start).count();
            scripting::record_profile_sample(
                "system.schedule.post_logic.lua_update.post_update.render_feature_tick",
                feature_ms);
            scripting::record_profile_sample(
                "system.schedule.post_logic.lua_update.post_update.task_scheduler",
                feature_ms > total_ms ? 0.0 : total_ms - feature_ms);
        }
        // The returned ids are not needed here, as the despawns are already queued.
        count_down_debris(L, dt);
        // The sample is recorded in Deferred mode only; in other modes no explicit step is taken
        // here.
        if (scripting::script_gc_mode(L) == scripting::ScriptGcMode::Deferred)
            scripting::record_profile_sample("system.schedule.post_logic.lua_update.gc",
                                             step_deferred_gc(L));
        int after_kb = lua_gc(L, LUA_GCCOUNT, 0);
        // An event is recorded only when the heap shrank on balance: 5000 KB before and 4200 KB
        // after gives 800 freed. What the render-feature tick allocates in between counts against
        // that figure.
        if (before_kb - after_kb > 0) {
            scripting::GcEvent event;
            event.timestamp = luau::engine_clock_ms() / 1000.0;
            event.before_kb = before_kb;
            event.after_kb = after_kb;
            event.freed_kb = before_kb - after_kb;
            context->record_gc_event(event);
        }
        // Counts the frames that reach this point with a live context; one that loses its context
        // on the way is left out.
        ++context->frame_count;
    }
    auto post_time = Clock::now() - post_start;

    if (profiler) {
        // Clock differences come in the steady clock's own unit, while the profiler is given
        // nanoseconds.
        auto as_ns = [](auto d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d); };
        profiler->record_duration("system.schedule.post_logic.lua_update.input_state_build",
                                  as_ns(input_time));
        profiler->record_duration("system.schedule.post_logic.lua_update.ui_callbacks",
                                  as_ns(ui_time));
        profiler->record_duration("system.schedule.post_logic.lua_update.scene_entrypoint_updates",
                                  as_ns(scenes_time));
        profiler->record_duration("system.schedule.post_logic.lua_update.post_update",
                                  as_ns(post_time));
    }
}

// Keeps the index between ids and entities in step with the EntityId components, handling
// additions first and removals second. It needs both the index and a live script context, and
// otherwise returns before touching either.
ecs::Entry update_entity_id_maps_system(std::string name) {
    using Added = ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Added<EntityId>>;
    using All = ecs::Query<ecs::Entity, ecs::Read<EntityId>>;
    return ecs::system(std::move(name), [](ecs::OptionalResMut<EntityIdIndex> index_res,
                                           ecs::OptionalRes<scripting::ScriptingResource> scripting,
                                           ecs::OptionalRes<SystemProfiler> profiler, Added added,
                                           All all, ecs::RemovedComponents<EntityId> removed) {
        EntityIdIndex* index = index_res.get();
        if (index == nullptr || !scripting || scripting->get().context() == nullptr) return;
        ProfileScope timing(profiler.get(), "system.schedule.post_logic.lua_update.entity_id_maps");
        // An empty index is filled from all entities with an id, not just newly added ones, so
        // entities that were there earlier are found too. Having covered the added ones as well,
        // it then returns; if there were none at all, removals are still handled below.
        if (index->id_to_entity.empty()) {
            bool any = false;
            all.each([&](ecs::Entity entity, const EntityId& id) {
                index->insert(id.id, entity);
                any = true;
            });
            if (any) return;
        }
        bool touched = false;
        added.each([&](ecs::Entity entity, const EntityId& id) {
            index->insert(id.id, entity);
            // Marks the cached row for this id as out of date, so data kept under the same id from
            // before is not taken as current.
            scripting::entity_cache_mark_dirty(id.id);
            touched = true;
        });
        // An entity the despawn pipeline took down has left the index already; with none left
        // in it (a script despawned all it spawned) the removed entities need no lookup each.
        if (index->entity_to_id.empty()) {
            if (!removed.empty()) touched = true;
        } else {
            for (ecs::Entity entity : removed) {
                // A cache row is dropped only when the lookup gives back an id. The removal counts
                // as a change either way.
                if (auto id = index->forget_dead_entity(entity))
                    scripting::entity_cache_remove_row(*id);
                touched = true;
            }
        }
        // The query cache is invalidated at most once per run, however many entities came or went,
        // and not at all on a run without changes.
        if (touched) {
            index->dirty = true;
            scripting::invalidate_entity_query_cache();
        }
    });
}

}  // namespace vorn::engine
