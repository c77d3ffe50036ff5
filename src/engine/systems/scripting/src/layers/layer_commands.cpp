/*
 * Applies the layer commands that scripts have queued: creating, showing, hiding and unloading
 * scene layers, running their entrypoints, and publishing layer and saved-scene lists back to
 * scripts. apply_script_layer_commands takes the batch and handles it in order, so a later command
 * sees the effect of earlier ones on the SceneLayers resource. That resource holds the layer
 * records and the guid of the single root layer. Entity changes are less direct: visibility
 * markers go through world commands and despawns through the script mutation queue, so both land
 * after the layer record has changed. Refused or failed commands are logged and do not stop the
 * batch.
 */
#include "vorn_engine/layer_commands.hpp"

#include <ecs/commands.hpp>
#include <ecs/query.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>
#include <vorn_engine/world_scope.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/cstr.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/scene_entrypoints.hpp>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace identity = components::identity;

// False also when the world has no SceneLayers at all, which is why set_visibility may use the
// resource without a null check after it.
bool layer_loaded(const ecs::World& world, const std::string& guid) {
    const auto* layers = world.resource<SceneLayers>();
    return layers != nullptr && layers->find(guid) != nullptr;
}

// The same pair of markers a spawn with or without `hidden` gives, applied when the world
// flushes its commands; an entity gone by then is skipped by the command error handler.
void set_visibility(ecs::World& world, const std::string& guid, bool visible) {
    if (!layer_loaded(world, guid)) {
        VORN_WARN("[scene] layer guid '{}' not loaded", guid);
        return;
    }
    // The subscript cannot add a layer here, because the guid was just found.
    world.resource_mut<SceneLayers>()->layers[guid].visible = visible;
    // Members are gathered first and changed afterwards, so no markers are touched while the query
    // runs.
    std::vector<ecs::Entity> members;
    world.query<ecs::Entity, ecs::Read<identity::SceneOwner>>().each(
        [&](ecs::Entity entity, const identity::SceneOwner& owner) {
            if (owner.scene == guid) members.push_back(entity);
        });
    ecs::Commands commands = world.commands();
    for (ecs::Entity entity : members) {
        // Each branch takes one marker away and gives the other, so that a member does not end up
        // with both once the commands are flushed.
        if (visible) {
            commands.remove<components::hierarchy::Hidden>(entity);
            commands.insert(entity, components::scene::SceneObject{});
        } else {
            commands.insert(entity, components::hierarchy::Hidden{});
            commands.remove<components::scene::SceneObject>(entity);
        }
    }
    VORN_INFO("[scene] layer guid '{}' visibility = {}", guid, visible);
}

scripting::WorldScriptingContext* world_context(ecs::World& world) {
    const auto* scripting = world.resource<scripting::ScriptingResource>();
    return scripting ? scripting->context() : nullptr;
}

// An entrypoint's onUnload runs with the world open to it, as its other hooks do.
std::optional<std::string> unload_entrypoint(ecs::World& world, const std::string& guid) {
    auto* context = world_context(world);
    // The only error reported from here; callers log it and carry on, so a layer can be unloaded
    // without a scripting context.
    if (context == nullptr) return std::string("No active context");
    WorldScriptScope scope(&world, context);
    scripting::unload_scene_entrypoint(*context, guid);
    return std::nullopt;
}

// Only records or clears the path in the layer; no script is run. Loading uses the path carried by
// its own command and does not read this record.
void set_entrypoint(ecs::World& world, const std::string& guid, const std::string& path) {
    auto* layers = world.resource_mut<SceneLayers>();
    // Without the resource the iterator is a value-initialised placeholder. The test below checks
    // the pointer first, so the placeholder is never compared or dereferenced.
    auto it = layers ? layers->layers.find(guid) : decltype(layers->layers.end()){};
    if (!layers || it == layers->layers.end()) {
        VORN_WARN("[scene] cannot set entrypoint: layer guid '{}' not loaded", guid);
        return;
    }
    // An empty path means "no entrypoint" and is stored as an absent value, not as an empty text.
    if (path.empty()) {
        it->second.entrypoint.reset();
        VORN_INFO("[scene] cleared entrypoint for layer guid '{}'", guid);
    } else {
        it->second.entrypoint = path;
        VORN_INFO("[scene] set entrypoint for layer guid '{}': {}", guid, path);
    }
}

void unload_layer_entrypoint(ecs::World& world, const std::string& guid) {
    if (auto error = unload_entrypoint(world, guid))
        VORN_ERROR("[scene] entrypoint unload error for layer guid '{}': {}", guid, *error);
}

// Reads and converts the source before asking for a context. A missing VFS, an unreadable file and
// a missing context each end the load with a log line, and the layer itself stays as it was.
void load_entrypoint(ecs::World& world, const std::string& guid, const std::string& path) {
    auto vfs = scripting::world_scene_vfs(world);
    if (!vfs) {
        VORN_ERROR("[scene] failed to read entrypoint '{}': VFS not available", path);
        return;
    }
    auto bytes = vfs->read(path);
    if (!bytes) {
        VORN_ERROR("[scene] failed to read entrypoint '{}': {}", path, bytes.error().message);
        return;
    }
    // The file is raw bytes; the lossy conversion hands the loader valid UTF-8 even if some of
    // them are not.
    std::string source = scripting::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    auto* context = world_context(world);
    if (context == nullptr) {
        VORN_ERROR("[scene] entrypoint load error: No active context");
        return;
    }
    // Opened before the load so that code run by the entrypoint can reach the world.
    WorldScriptScope scope(&world, context);
    if (auto loaded = scripting::load_scene_entrypoint(*context, guid, path, source); !loaded)
        VORN_ERROR("[scene] entrypoint load error: {}", loaded.error());
}

// The layer's entities leave through the ordinary despawn command, which the mutation router
// applies with its despawn callbacks; an additive layer takes only its own entities, the root
// layer also those that belong to no layer.
void unload(ecs::World& world, const std::string& guid) {
    if (!layer_loaded(world, guid)) {
        VORN_WARN("[scene] layer guid '{}' not loaded — nothing to unload", guid);
        return;
    }
    // Runs while the layer and its entities are still there, so onUnload can work with them.
    unload_layer_entrypoint(world, guid);
    // Fetched only now, because the script that just ran had the world open and could have changed
    // its resources.
    auto* layers = world.resource_mut<SceneLayers>();
    // An unset root guid compares unequal to any text. The answer is kept in a local because the
    // entity selection and the reset below both need it.
    const bool is_root = layers->root_layer_guid == guid;
    std::vector<std::string> ids;
    world.query<ecs::Read<identity::EntityId>, ecs::Read<identity::SceneOwner>>().each(
        [&](const identity::EntityId& id, const identity::SceneOwner& owner) {
            // With root "A" and additive layer "B", unloading "B" picks owners equal to "B", while
            // unloading "A" picks "A" and the empty owner. The query asks for both components, so
            // an entity lacking EntityId or SceneOwner is not picked.
            if (owner.scene == guid || (is_root && owner.scene.empty())) ids.push_back(id.id);
        });
    if (scripting::ScriptHost* host = scripting::world_script_host(world))
        for (auto& id : ids)
            scripting::queue_script_mutation(*host, scripting::EntityDespawn{std::move(id)});
    // The record goes at once while the despawns are still queued, so until those are applied some
    // entities name a layer that is no longer listed.
    layers->layers.erase(guid);
    // Frees the root place, so that a later create may bring in a non-additive layer with another
    // guid.
    if (is_root) layers->root_layer_guid.reset();
    // Makes cached query results from before the unload unusable, so scripts do not go on reading
    // them.
    scripting::invalidate_entity_query_cache();
    VORN_INFO("[scene] unloaded layer guid '{}'", guid);
}

// A second root (non-additive) layer is refused: one scene is the world's base, the others
// add to it.
void create(ecs::World& world, const scripting::LayerCommand& command) {
    auto* layers = world.resource_mut<SceneLayers>();
    if (!layers) return;
    const std::string& guid = command.guid;
    // An existing layer is never overwritten: its entities would stay behind under a record that
    // no longer describes them.
    if (layers->find(guid)) {
        VORN_ERROR("[scene] layer guid '{}' already loaded — unload first", guid);
        return;
    }
    // Passes when there is no root yet or when the root guid is already this one. With root "A", a
    // non-additive "B" is refused and an additive "B" is accepted.
    if (!command.additive && layers->root_layer_guid && *layers->root_layer_guid != guid) {
        VORN_ERROR("[scene] LayerCreate refused: guid '{}' duplicate or second non-additive root",
                   guid);
        return;
    }
    SceneLayerInfo info;
    info.name = command.name;
    info.scene = command.source;
    info.additive = command.additive;
    info.persistent = command.persistent;
    // Without an origin in the command, the record keeps the default of SceneLayerInfo.
    if (command.origin) info.origin = *command.origin;
    // Stored as a copy, since the log line below still reads from info.
    layers->layers[guid] = info;
    if (!command.additive) layers->root_layer_guid = guid;
    scripting::invalidate_entity_query_cache();
    // The log says "none" when no origin was given, which tells that case apart from an origin
    // that happens to equal the default.
    const std::string origin =
        command.origin ? fmt::format("({}, {}, {})", info.origin[0], info.origin[1], info.origin[2])
                       : std::string("none");
    VORN_INFO(
        "[scene] created layer guid='{}' name='{}' (additive={}, persistent={}, origin={}, "
        "source={})",
        guid, info.name, info.additive, info.persistent, origin, command.source.value_or("none"));
}

// Without SceneLayers an empty list is published, replacing whatever scripts saw before.
void publish_snapshot(const ecs::World& world) {
    std::vector<scripting::ScriptLayer> rows;
    if (const auto* layers = world.resource<SceneLayers>()) {
        for (const auto& [guid, info] : layers->layers)
            rows.push_back(
                {guid, info.name, info.additive, info.persistent, info.visible, info.origin});
    }
    scripting::publish_layer_snapshot(std::move(rows));
}

// A missing VFS or a failed listing also publishes an empty list, without a log line.
void publish_saved_scenes(const ecs::World& world) {
    std::vector<std::string> names;
    if (auto vfs = scripting::world_scene_vfs(world)) {
        if (auto entries = vfs->list("/vorn/source/scenes/")) {
            constexpr std::string_view kSuffix = ".scene";
            for (const auto& entry : *entries)
                if (entry.name.size() > kSuffix.size() && entry.name.ends_with(kSuffix))
                    names.push_back(entry.name.substr(0, entry.name.size() - kSuffix.size()));
        }
    }
    scripting::publish_saved_scene_list(std::move(names));
}

}  // namespace

// Returns how many commands were taken, including those that were refused or failed.
std::size_t apply_script_layer_commands(ecs::World& world) {
    // The loop works on this local batch, held apart from the world, which the entrypoint hooks
    // may change as it runs.
    const auto commands = scripting::take_layer_commands();
    for (const auto& command : commands) {
        switch (command.kind) {
            case scripting::LayerCommand::Kind::Create:
                create(world, command);
                break;
            case scripting::LayerCommand::Kind::SnapshotRefresh:
                // Shows the layers as they stand at this point of the batch: a create queued
                // before the refresh is in the snapshot, one queued after it is not.
                publish_snapshot(world);
                break;
            case scripting::LayerCommand::Kind::SavedSceneListRefresh:
                publish_saved_scenes(world);
                break;
            case scripting::LayerCommand::Kind::Unload:
                unload(world, command.guid);
                break;
            case scripting::LayerCommand::Kind::SetVisibility:
                set_visibility(world, command.guid, command.visible);
                break;
            case scripting::LayerCommand::Kind::SetEntrypoint:
                set_entrypoint(world, command.guid, command.path);
                break;
            case scripting::LayerCommand::Kind::EntrypointLoad:
                load_entrypoint(world, command.guid, command.path);
                break;
            case scripting::LayerCommand::Kind::EntrypointUnload:
                unload_layer_entrypoint(world, command.guid);
                break;
        }
    }
    return commands.size();
}

}  // namespace vorn::engine
