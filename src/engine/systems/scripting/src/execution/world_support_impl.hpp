#pragma once

#include <type_traits>
#include <variant>

#include <vorn_scripting/edit_tracking.hpp>

namespace vorn::engine::detail {

template <class T, class... U>
inline constexpr bool is_any_of_v = (std::is_same_v<T, U> || ...);

// The kinds whose edit lands on the scene of the entity named by the command's first field.
template <class P>
inline constexpr bool kEditsOneEntity =
    is_any_of_v<P, scripting::EntityRename, scripting::EntitySetParent, scripting::EntityUnparent,
                scripting::EntitySetDestroyLock, scripting::EntitySetComponentLock,
                scripting::EntityClearLocks, scripting::EntityComponentAdd, scripting::NativeInsert,
                scripting::NativeRemove, scripting::EntityAttributeSet,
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
    auto track_entity = [&](std::string_view id) {
        if (auto scene = scene_of_id(id)) scripting::track_edit_mode_write(*scene, id);
    };
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, scripting::EntitySpawn>) {
                if (!p.id) return;
                if (p.scene_owner && !p.scene_owner->empty()) {
                    scripting::track_edit_mode_write(*p.scene_owner, *p.id);
                } else if (active_layer && !active_layer->empty()) {
                    scripting::track_edit_mode_write(*active_layer, *p.id);
                }
            } else if constexpr (std::is_same_v<P, scripting::EntityDespawn>) {
                for (const auto& id : subtree_of_id(p.id))
                    track_entity(id);
            } else if constexpr (kEditsOneEntity<P>) {
                if (auto id = command_entity_id(command)) track_entity(*id);
            }
        },
        command.payload);
}

}  // namespace vorn::engine::detail
