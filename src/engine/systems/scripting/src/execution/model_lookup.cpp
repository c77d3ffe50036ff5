/*
 * Answers which model an entity shows, and under which key and scale it is used. The name comes
 * from the render instances, the key and the matrix from the entity's script attributes; a missing
 * attribute, or one of an unexpected type, leads to a default rather than a failure. Nothing here
 * keeps state or takes the store's lock.
 */
#include "execution/model_lookup.hpp"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

namespace vorn::engine::detail {

namespace {

const nlohmann::json* attribute(const components::scripting::Attributes* attributes,
                                const char* key) {
    if (attributes == nullptr) return nullptr;
    auto found = attributes->data.find(key);
    return found == attributes->data.end() ? nullptr : &found->second.get();
}

// An empty model name counts as no instance, which sends resolve_entity_model_name on from
// "model:<id>" to the list.
std::optional<std::string> model_of(const ComponentRenderables& renderables,
                                    const std::string& instance) {
    auto found = renderables.instances.find(instance);
    if (found == renderables.instances.end() || found->second.model.empty()) return std::nullopt;
    return found->second.model;
}

}  // namespace

std::optional<std::string> resolve_entity_model_name(const ComponentRenderables& renderables,
                                                     std::string_view id) {
    if (auto own = model_of(renderables, "model:" + std::string(id))) return own;
    const auto* list = renderables.renderables_for_entity(id);
    if (list == nullptr || list->empty()) return std::nullopt;
    return model_of(renderables, list->front().instance_name);
}

std::string model_cache_key(std::string_view name,
                            const components::scripting::Attributes* attributes) {
    // A boolean mode settles the matter, while a string other than "center" or "true" defers to
    // model_center. So mode "none" with model_center true turns "car" into "centered::car", but
    // mode false gives "car" whatever model_center says. A number as mode means not centred.
    bool centred = false;
    const auto* mode = attribute(attributes, "model_center_mode");
    if (mode != nullptr && mode->is_boolean()) {
        centred = mode->get<bool>();
    } else if (mode != nullptr && mode->is_string() && (*mode == "center" || *mode == "true")) {
        centred = true;
    } else if (mode == nullptr || mode->is_string()) {
        const auto* flag = attribute(attributes, "model_center");
        centred = flag != nullptr && ((flag->is_boolean() && flag->get<bool>()) ||
                                      (flag->is_string() && *flag == "true"));
    }
    return centred ? "centered::" + std::string(name) : std::string(name);
}

glm::mat4 model_scale_mode_matrix(const Model& model,
                                  const components::scripting::Attributes* attributes) {
    const auto* mode = attribute(attributes, "model_scale_mode");
    if (mode == nullptr || !mode->is_string() || *mode != "original") return glm::mat4(1.0f);
    // The floor prevents a division by zero. With scale 0.5 and offset (0, 1, 0), the point (1, 0,
    // 0) becomes (2, 1, 0).
    const float scale = 1.0f / std::max(model.normalization_scale, 1e-7f);
    return glm::scale(glm::translate(glm::mat4(1.0f), model.normalization_offset),
                      glm::vec3(scale));
}

}  // namespace vorn::engine::detail
