/*
 * Works out which scene and which entity ids one script command marks as edited. The command's
 * kind picks one of three paths: a spawn is attributed from the command's own fields, a despawn
 * marks its whole subtree, and a listed single-entity kind marks the entity it names. Commands of
 * other kinds leave no mark. Scene lookup and subtree walk come in as callables, so the logic here
 * needs no world of its own.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace vorn::engine::detail {

// Kinds asked about by their index: a visit here would generate a function for each of the
// payload's ~100 kinds in every file that tracks edits, for the two dozen that matter.
template <class... P>
struct CommandKinds {
    // The fold stops at the first kind that matches; with an empty list of kinds it yields false.
    static bool holds(const scripting::ScriptMutationCommand& command) {
        return (command.is<P>() || ...);
    }
};

// The kinds whose edit lands on the scene of the entity named by the command's first field.
using EditsOneEntity =
    CommandKinds<scripting::EntityRename, scripting::EntitySetParent, scripting::EntityUnparent,
                 scripting::EntitySetDestroyLock, scripting::EntitySetComponentLock,
                 scripting::EntityClearLocks, scripting::EntityComponentAdd,
                 scripting::NativeInsert, scripting::NativeRemove, scripting::EntityAttributeSet,
                 scripting::EntityAttributeRemove, scripting::TransformSetPosition,
                 scripting::TransformAddPosition, scripting::TransformSetRotation,
                 scripting::TransformRotateAxisAngle, scripting::TransformSetScale,
                 scripting::ScriptComponentAdd, scripting::ScriptComponentAddSynced,
                 scripting::ScriptComponentAddEcsOnly, scripting::ScriptComponentCreate,
                 scripting::ScriptComponentRemove, scripting::ScriptComponentSetEnabled,
                 scripting::EntityMaterialSet, scripting::MaterialApply>;

template <class SceneOf, class SubtreeOf>
void track_command_edits(const scripting::ScriptMutationCommand& command,
                         const std::optional<std::string>& active_layer, SceneOf&& scene_of_id,
                         SubtreeOf&& subtree_of_id) {
    // An id for which the lookup finds no scene is passed over, since a mark needs both scene and
    // id.
    auto track_entity = [&](std::string_view id) {
        if (auto scene = scene_of_id(id)) scripting::track_edit_mode_write(*scene, id);
    };
    // A spawn's scene comes from the command, as the lookup goes by entities that already exist. A
    // non-empty scene_owner wins, then a non-empty active layer; without either, or without an id,
    // nothing is marked.
    if (const auto* spawn = command.as<scripting::EntitySpawn>()) {
        if (!spawn->id) return;
        if (spawn->scene_owner && !spawn->scene_owner->empty()) {
            scripting::track_edit_mode_write(*spawn->scene_owner, *spawn->id);
        } else if (active_layer && !active_layer->empty()) {
            scripting::track_edit_mode_write(*active_layer, *spawn->id);
        }
    } else if (const auto* despawn = command.as<scripting::EntityDespawn>()) {
        // The scene is asked for each id separately, so a descendant owned by another scene than
        // the root is marked in its own.
        for (const auto& id : subtree_of_id(despawn->id))
            track_entity(id);
    } else if (EditsOneEntity::holds(command)) {
        if (auto id = command_entity_id(command)) track_entity(*id);
    }
}

}  // namespace vorn::engine::detail
