// The VFS changes that concern the world's scripts: component types and module sources, asset
// notifications delivered to the globals the scripts install at boot, and the lazily
// requested shader and compute compilations handed to them.

#include <vorn_scripting/api_binding/module_docs.hpp>
#include <vorn_scripting/ffi_callbacks/require_keys.hpp>
#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/shader_registry.hpp"

#include "vorn_engine/renderer.hpp"
#include "vorn_engine/world_resources.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <vorn_log/log.hpp>
#include <vorn_lsp/driver.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_instances_setup.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/cstr.hpp>
#include <vorn_scripting/ffi/asset_lookup.hpp>
#include <vorn_scripting/ffi_callbacks/component_source.hpp>
#include <vorn_scripting/ffi_callbacks/module_loader.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/module_identity.hpp>
#include <vorn_vfs/require_literal.hpp>

#include <string_view>

namespace vorn::engine {
namespace {

using vfs::VfsMutation;

lua_State* script_state(ecs::World& world) {
    const auto* resource = world.resource<scripting::ScriptingResource>();
    scripting::WorldScriptingContext* context = resource ? resource->context() : nullptr;
    return context != nullptr ? context->main_state() : nullptr;
}

struct GlobalCall {
    const char* global;
    const std::vector<std::string>* args;
    bool found = false;
};

int global_call_body(lua_State* L) {
    auto* call = static_cast<GlobalCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_checkstack(L, static_cast<int>(call->args->size()) + 2, "notification arguments");
    lua_getglobal(L, call->global);
    if (lua_type(L, -1) != LUA_TFUNCTION) return 0;
    call->found = true;
    for (const std::string& text : *call->args)
        lua_pushlstring(L, text.data(), text.size());
    lua_call(L, static_cast<int>(call->args->size()), 0);
    return 0;
}

// Calls the global function with string arguments, no results. False when the global is not a
// function (the scripts have not installed it yet); a call that raised an error counts as made,
// its error reported by `report`. The lookup runs protected too: the scripts may hold the VM at
// its memory cap or give the globals a metatable, and neither may take the engine down.
template <class Report>
bool call_global(lua_State* L, const char* global, std::initializer_list<std::string_view> args,
                 Report report) {
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (std::string_view arg : args)
        texts.push_back(scripting::cstring_or_empty_logged(arg));
    GlobalCall call{global, &texts};
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 2)) {
        report("stack overflow");
        return true;
    }
    int status;
    {
        luau::ExecuteWatchdogScope watchdog;
        status = lua_cpcall(L, global_call_body, &call);
    }
    if (status != 0) {
        report(luau::error_value_text(L, -1));
        call.found = true;
    }
    lua_settop(L, top);
    return call.found;
}

// A notification the scripts cannot take yet goes back to the end of the queue.
void deliver_or_requeue(ecs::World& world, vfs::SceneVfs* vfs, VfsMutation mutation,
                        const char* global, std::initializer_list<std::string_view> args,
                        const char* error_format) {
    lua_State* L = script_state(world);
    const std::string path = mutation.first;
    const bool delivered = L != nullptr && call_global(L, global, args, [&](const std::string& e) {
                               VORN_ERROR("{}", fmt::format(fmt::runtime(error_format), path, e));
                           });
    if (!delivered && vfs != nullptr) vfs->queue_mutation(std::move(mutation));
}

std::string dotted(std::string_view relative) {
    for (std::string_view tail : {"/init.luau", "/init.lua"})
        if (relative.ends_with(tail)) {
            relative.remove_suffix(tail.size());
            break;
        }
    std::string out;
    std::size_t start = 0;
    while (start <= relative.size()) {
        auto slash = relative.find('/', start);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view segment = relative.substr(start, slash - start);
        if (!segment.empty()) out += (out.empty() ? "" : ".") + std::string(segment);
        start = slash + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> require_keys_of_path(const std::string& path) {
    std::vector<std::string> keys{path};
    std::string stem = path;
    for (std::string_view extension : {".luau", ".lua"})
        if (stem.ends_with(extension)) {
            stem.resize(stem.size() - extension.size());
            break;
        }
    if (stem != path) keys.push_back(stem);
    constexpr std::string_view kLibs = "/vorn/source/libs/";
    constexpr std::string_view kVorn = "/vorn/";
    if (stem.starts_with(kLibs)) {
        const std::string rest = stem.substr(kLibs.size());
        keys.push_back(rest);
        keys.push_back(dotted(rest));
    }
    if (stem.starts_with(kVorn)) {
        const std::string rest = stem.substr(kVorn.size());
        keys.push_back("@local/" + rest);
        keys.push_back("@local." + dotted(rest));
    }
    const std::string type = vfs::asset_type_for_path(stem);
    if (type.empty() || type == "module") {
        const std::string identity = vfs::module_identity_for_path(stem);
        if (!identity.empty() && identity.find('/') == std::string::npos) {
            keys.push_back(identity);
            keys.push_back("@local." + identity);
        }
    }
    // The key `require` itself gives the file, when no name above is already that key.
    if (auto canonical = scripting::module_key_for_path(path);
        canonical && std::find(keys.begin(), keys.end(), *canonical) == keys.end())
        keys.push_back(*canonical);
    return keys;
}

void apply_register_component_type(ecs::World& world, VfsMutation mutation) {
    // The payload: the type name, the source path (empty: none), the source as the content.
    const std::string& name = mutation.first;
    const std::optional<std::string> path =
        mutation.second.empty() ? std::nullopt : std::optional(mutation.second);
    const std::string source(mutation.content.begin(), mutation.content.end());
    std::string key = name;
    if (path)
        if (std::string identity = vfs::module_identity_for_path(*path); !identity.empty())
            key = identity;
    auto* registry = world.resource_mut<scripting::ComponentRegistry>();
    if (registry == nullptr) {
        VORN_ERROR("[VFS] Failed to register component type '{}' as '{}': {}", name, key,
                   "the world has no component registry");
        return;
    }
    const bool known = registry->contains(key);
    // A write that changes nothing (a sync echo, a save of the same text) restarts no instance.
    const bool unchanged = known && registry->types.find(key)->second.source == source;
    if (path)
        registry->register_type_with_path(key, source, false, *path);
    else
        registry->register_type(key, source);
    registry->dirty = true;
    // Scripts that look the type's source up this frame find the new one before the registry
    // is published again.
    scripting::register_component_source(key, source);
    if (!known) {
        VORN_INFO("[VFS] Registered new component type '{}'", key);
        return;
    }
    const auto* scripting = world.resource<scripting::ScriptingResource>();
    scripting::WorldScriptingContext* context = scripting ? scripting->context() : nullptr;
    if (context == nullptr || unchanged) return;
    std::optional<scripting::WorldAccessScope> access;
    if (!scripting::world_access_installed()) access.emplace(&world);
    if (auto reloaded = scripting::hot_reload_component_type(*context, key, source, path))
        VORN_INFO("[VFS] Hot-reloaded '{}' ({} instances)", key, *reloaded);
    else
        VORN_ERROR("[VFS] Hot-reload failed for '{}': {}", key, reloaded.error());
}

void apply_unregister_component_type(ecs::World& world, VfsMutation mutation) {
    auto* registry = world.resource_mut<scripting::ComponentRegistry>();
    if (registry == nullptr) return;
    registry->dirty = true;
    if (auto removed = registry->unregister_type(mutation.first); !removed)
        VORN_WARN("[VFS] Unregister component type '{}' skipped: {}", mutation.first,
                  removed.error());
    else {
        scripting::remove_component_source(mutation.first);
        VORN_INFO("[VFS] Unregistered component type '{}'", mutation.first);
    }
}

namespace {

// A world module's record as the module index keeps it: "shared/math.module" below
// /vorn/source/ is "world/shared/math.module", short name "math", dotted name "shared.math".
std::optional<vfs::ModuleRecord> world_module_record(const std::string& path,
                                                     const std::string& source) {
    constexpr std::string_view kSource = "/vorn/source/";
    constexpr std::string_view kExtension = ".module";
    if (!path.starts_with(kSource) || path.starts_with("/vorn/source/libs/") ||
        !path.ends_with(kExtension) || path.size() <= kSource.size() + kExtension.size())
        return std::nullopt;
    const std::string relative = path.substr(kSource.size());
    std::string dotted = relative.substr(0, relative.size() - kExtension.size());
    const std::string short_name = dotted.substr(dotted.rfind('/') + 1);
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    return vfs::ModuleRecord{"world/" + relative, short_name, dotted, path, source, "world"};
}

}  // namespace

void apply_update_module_source(ecs::World& world, vfs::SceneVfs& vfs, VfsMutation mutation) {
    if (auto record = world_module_record(
            mutation.first, std::string(mutation.content.begin(), mutation.content.end())))
        vfs.insert_module_record(std::move(*record));
    // The analyzer's cached findings for the file are stale; lsp.checkDirty checks it again.
    if (mutation.first.ends_with(".luau") || mutation.first.ends_with(".lua"))
        lsp::invalidate_file(mutation.first);
    const std::vector<std::string> keys = require_keys_of_path(mutation.first);
    const std::string source(mutation.content.begin(), mutation.content.end());
    for (const std::string& key : keys)
        scripting::register_module_docs(key, source);
    if (lua_State* L = script_state(world)) {
        for (const std::string& key : keys)
            scripting::invalidate_require_cache(L, key);
        // Watchers run after every name was rebuilt, so a callback that requires the module
        // again under any of its names gets the new value. Whatever file a name resolves to has
        // its analysis redone first, so a watcher that checks it sees the new source.
        for (const std::string& key : keys) {
            if (auto guid = vfs::resolve_require(vfs, key))
                if (auto module = vfs::lookup_module(vfs, *guid))
                    lsp::invalidate_file(module->path);
            if (const std::size_t fired = scripting::fire_module_watchers(L, key); fired > 0)
                VORN_INFO("[modules.watch] Fired {} watchers for '{}'", fired, key);
        }
    }
    VORN_DEBUG("[VFS] Updated module source for '{}' ({} require keys invalidated)", mutation.first,
               keys.size());
}

void apply_asset_notification(ecs::World& world, vfs::SceneVfs* vfs, VfsMutation mutation) {
    const std::string path = mutation.first;
    switch (mutation.kind) {
        case VfsMutation::Kind::AssetSourceWritten: {
            const char* origin = mutation.remote ? "remote" : "local";
            deliver_or_requeue(world, vfs, std::move(mutation), "__vorn_dispatch_asset_change",
                               {path, "edited", origin},
                               "[asset.onChange] dispatcher error for '{}': {}");
            return;
        }
        case VfsMutation::Kind::AssetSeedCompleted:
            deliver_or_requeue(world, vfs, std::move(mutation), "__vorn_fire_asset_on_register",
                               {path}, "[asset.onRegister] dispatch error for '{}': {}");
            return;
        case VfsMutation::Kind::AssetSourceDeleted: {
            // A deleted module is neither known nor served from the VM's cache under any of its
            // names.
            lua_State* L = script_state(world);
            if (const std::string identity = vfs::module_identity_for_path(path); !identity.empty())
                scripting::remove_component_source(identity);
            for (const std::string& file : {path, path + "/init.luau"})
                for (const std::string& key : require_keys_of_path(file)) {
                    scripting::forget_module_source(key);
                    if (L != nullptr) scripting::forget_loaded_module(L, key);
                }
            deliver_or_requeue(world, vfs, std::move(mutation), "__vorn_dispatch_asset_delete",
                               {path}, "[asset.onDelete] dispatcher error for '{}': {}");
            return;
        }
        case VfsMutation::Kind::AssetContentChanged: {
            // The instances whose asset fields refer to the asset hear that it reloaded.
            const auto* resource = world.resource<scripting::ScriptingResource>();
            scripting::WorldScriptingContext* context = resource ? resource->context() : nullptr;
            if (context == nullptr) return;
            std::size_t invoked = 0;
            if (!path.empty()) {
                const auto holders = scripting::asset_ref_holders(path);
                if (!holders.empty()) {
                    std::optional<scripting::WorldAccessScope> access;
                    if (!scripting::world_access_installed()) access.emplace(&world);
                    invoked = scripting::dispatch_asset_reload(*context, holders);
                }
            }
            VORN_DEBUG("[VFS] AssetContentChanged guid='{}' onAssetReload subscribers invoked={}",
                       path, invoked);
            return;
        }
        default:
            return;
    }
}

std::size_t resume_late_asset_instances(ecs::World& world) {
    const auto* resource = world.resource<scripting::ScriptingResource>();
    scripting::WorldScriptingContext* context = resource ? resource->context() : nullptr;
    if (context == nullptr) return 0;
    std::optional<scripting::WorldAccessScope> access;
    if (!scripting::world_access_installed()) access.emplace(&world);
    const std::size_t ran = scripting::resume_instances_waiting_for_assets(*context);
    if (ran > 0)
        VORN_INFO(
            "[VFS] {} deferred component lifecycle(s) completed after late asset registration",
            ran);
    return ran;
}

LazyHandOff hand_over_lazy_compiles(ecs::World& world) {
    LazyHandOff handed;
    lua_State* L = script_state(world);
    if (auto* registry = world.resource_mut<ShaderRegistry>()) {
        for (const std::string& name : registry->take_requested_names()) {
            const bool made =
                L != nullptr &&
                call_global(L, "__vorn_request_shader_compile", {name}, [&](const std::string& e) {
                    VORN_ERROR("[shader.lazy] compile request for '{}' failed: {}", name, e);
                });
            if (made)
                ++handed.shaders;
            else
                mark_shader_dirty(*registry, name);
        }
    }
    const auto* resource = world.resource<RendererResource>();
    if (resource != nullptr && resource->renderer && resource->renderer->lazy_compute_requests) {
        LazyCompileRequests& requests = *resource->renderer->lazy_compute_requests;
        for (const std::string& name : requests.take(true)) {
            const bool made =
                L != nullptr &&
                call_global(L, "__vorn_request_compute_compile", {name}, [&](const std::string& e) {
                    VORN_ERROR(
                        "[compute.lazy] compile request for '{}' "
                        "failed: {}",
                        name, e);
                });
            if (made)
                ++handed.computes;
            else
                requests.requeue(name);
        }
    }
    return handed;
}

}  // namespace vorn::engine
