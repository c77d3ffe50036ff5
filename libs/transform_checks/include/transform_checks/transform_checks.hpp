#pragma once
// The one shared set of checks deciding whether a scale, rotation, position or whole
// transform is usable, with sanitisers that replace an unusable value by a neutral one.
// Pure, allocation-free, never failing.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace transform_checks {

// Exclusive bound of scale components and of position and matrix-element magnitudes.
inline constexpr float TRANSFORM_LIMIT = 100000.0f;

struct DecomposedTransform {
    glm::quat rotation;
    glm::vec3 scale;
    glm::vec3 translation;
};

bool is_valid_scale(const glm::vec3& scale);
glm::vec3 sanitize_scale(const glm::vec3& scale);
bool is_valid_rotation(const glm::quat& rotation);
glm::quat sanitize_rotation(const glm::quat& rotation);  // unit length, or the identity
bool is_valid_position(const glm::vec3& position);
glm::vec3 sanitize_position(const glm::vec3& position);
DecomposedTransform decompose_transform_matrix(const glm::mat4& matrix);
bool is_valid_transform_matrix(const glm::mat4& matrix);
glm::mat4 sanitize_transform_matrix(const glm::mat4& matrix);
bool is_valid_matrix_elements(const glm::mat4& matrix);

}  // namespace transform_checks
