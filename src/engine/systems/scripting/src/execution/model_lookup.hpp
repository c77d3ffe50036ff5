#pragma once
// From an entity to the loaded model it shows: the mesh name its render instance names, the
// store key its import options choose, and the display transform of its model.

#include <optional>
#include <string>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>

namespace vorn::engine::detail {

// The model of the instance "model:<id>", else of the first instance on the id's list; none
// when neither is registered or names a model.
std::optional<std::string> resolve_entity_model_name(const ComponentRenderables& renderables,
                                                     std::string_view id);

// "centered::" + name for a model imported centred on its origin, else the name.
std::string model_cache_key(std::string_view name,
                            const components::scripting::Attributes* attributes);

// The identity, or for "model_scale_mode" = "original" the transform that undoes the import
// normalisation (a scale by 1 / scale, then a move by the offset).
glm::mat4 model_scale_mode_matrix(const Model& model,
                                  const components::scripting::Attributes* attributes);

}  // namespace vorn::engine::detail
