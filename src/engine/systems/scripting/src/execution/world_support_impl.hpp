#pragma once

#include <vorn_scripting/edit_tracking.hpp>

namespace vorn::engine::detail {

template <class SceneOf, class SubtreeOf>
void track_command_edits(const scripting::ScriptMutationCommand& command,
                         const std::optional<std::string>& active_layer, SceneOf&& scene_of_id,
                         SubtreeOf&& subtree_of_id) {
  using scripting::MutationKind;
  const auto index = command.kind_index();
  auto track_entity = [&](std::string_view id) {
    if (auto scene = scene_of_id(id)) scripting::track_edit_mode_write(*scene, id);
  };
  if (command.kind() == MutationKind::EntitySpawn) {
    const auto& spawn = *command.as<scripting::EntitySpawn>();
    if (!spawn.id) return;
    if (spawn.scene_owner && !spawn.scene_owner->empty()) {
      scripting::track_edit_mode_write(*spawn.scene_owner, *spawn.id);
    } else if (active_layer && !active_layer->empty()) {
      scripting::track_edit_mode_write(*active_layer, *spawn.id);
    }
    return;
  }
  if (command.kind() == MutationKind::EntityDespawn) {
    for (const auto& id : subtree_of_id(command.as<scripting::EntityDespawn>()->id)) track_entity(id);
    return;
  }
  const bool by_first_field = (index >= 3 && index <= 18) || (index >= 64 && index <= 66) ||
                              (index >= 68 && index <= 70) || (index >= 97 && index <= 101) || index == 160 ||
                              index == 161 || index == 105;
  if (by_first_field) {
    if (auto id = command_entity_id(command)) track_entity(*id);
    return;
  }
  const bool scene_wide = (index >= 83 && index <= 87) || index == 89 || (index >= 102 && index <= 104) || index == 115;
  if (scene_wide && active_layer) scripting::track_edit_mode_scene_write(*active_layer);
}

}  // namespace vorn::engine::detail
