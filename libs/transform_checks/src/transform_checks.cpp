#include "transform_checks/transform_checks.hpp"

#include <cmath>

#include <glm/matrix.hpp>

namespace transform_checks {

namespace {
bool finite(float v) {
    return std::isfinite(v);
}
}  // namespace

bool is_valid_scale(const glm::vec3& scale) {
    for (int i = 0; i < 3; ++i) {
        if (!finite(scale[i]) || !(scale[i] > 0.0f && scale[i] < TRANSFORM_LIMIT)) return false;
    }
    return true;
}

glm::vec3 sanitize_scale(const glm::vec3& scale) {
    return is_valid_scale(scale) ? scale : glm::vec3(1.0f);
}

bool is_valid_rotation(const glm::quat& q) {
    if (!finite(q.x) || !finite(q.y) || !finite(q.z) || !finite(q.w)) return false;
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 0.0f;
}

// The length is taken in double: with components near the float limit the squared
// length overflows a float to infinity and the division would zero the quaternion.
glm::quat sanitize_rotation(const glm::quat& q) {
    if (!is_valid_rotation(q)) return glm::quat(1, 0, 0, 0);
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    return glm::quat(static_cast<float>(w / length), static_cast<float>(x / length),
                     static_cast<float>(y / length), static_cast<float>(z / length));
}

bool is_valid_position(const glm::vec3& position) {
    for (int i = 0; i < 3; ++i) {
        if (!finite(position[i]) || !(std::fabs(position[i]) < TRANSFORM_LIMIT)) return false;
    }
    return true;
}

glm::vec3 sanitize_position(const glm::vec3& position) {
    return is_valid_position(position) ? position : glm::vec3(0.0f);
}

DecomposedTransform decompose_transform_matrix(const glm::mat4& m) {
    const float det = glm::determinant(m);
    const float sign = std::isnan(det) ? det : (std::signbit(det) ? -1.0f : 1.0f);
    glm::vec3 scale(sign * glm::length(m[0]), glm::length(m[1]), glm::length(m[2]));
    const glm::vec3 x = glm::vec3(m[0]) / scale.x;
    const glm::vec3 y = glm::vec3(m[1]) / scale.y;
    const glm::vec3 z = glm::vec3(m[2]) / scale.z;
    const float m00 = x.x, m01 = x.y, m02 = x.z;
    const float m10 = y.x, m11 = y.y, m12 = y.z;
    const float m20 = z.x, m21 = z.y, m22 = z.z;
    float qx, qy, qz, qw;
    if (m22 <= 0.0f) {
        const float dif10 = m11 - m00;
        if (dif10 <= 0.0f) {
            const float t = 1.0f - m22 - dif10;
            const float k = 0.5f / std::sqrt(t);
            qx = t * k, qy = (m01 + m10) * k, qz = (m02 + m20) * k, qw = (m12 - m21) * k;
        } else {
            const float t = 1.0f - m22 + dif10;
            const float k = 0.5f / std::sqrt(t);
            qx = (m01 + m10) * k, qy = t * k, qz = (m12 + m21) * k, qw = (m20 - m02) * k;
        }
    } else {
        const float sum10 = m11 + m00;
        if (sum10 <= 0.0f) {
            const float t = 1.0f + m22 - sum10;
            const float k = 0.5f / std::sqrt(t);
            qx = (m02 + m20) * k, qy = (m12 + m21) * k, qz = t * k, qw = (m01 - m10) * k;
        } else {
            const float t = 1.0f + m22 + sum10;
            const float k = 0.5f / std::sqrt(t);
            qx = (m12 - m21) * k, qy = (m20 - m02) * k, qz = (m01 - m10) * k, qw = t * k;
        }
    }
    return DecomposedTransform{glm::quat(qw, qx, qy, qz), scale, glm::vec3(m[3])};
}

// The same answer as checking every part of decompose_transform_matrix, without taking the
// rotation apart: once the scales are finite and positive, the normalised axes are finite, and
// each branch of the quaternion extraction adds only non-negative terms to 1, so its root is
// at least 1 and the quaternion is finite with a component of at least 0.5. A positive scale
// needs a determinant that is a number without its sign bit (the sign goes onto the x scale).
bool is_valid_transform_matrix(const glm::mat4& matrix) {
    const float det = glm::determinant(matrix);
    if (std::isnan(det) || std::signbit(det)) return false;
    for (int c = 0; c < 3; ++c) {
        const float length = glm::length(matrix[c]);
        if (!(length > 0.0f && length < TRANSFORM_LIMIT)) return false;
    }
    return is_valid_position(glm::vec3(matrix[3]));
}

glm::mat4 sanitize_transform_matrix(const glm::mat4& matrix) {
    return is_valid_transform_matrix(matrix) ? matrix : glm::mat4(1.0f);
}

// A NaN or an infinity fails the comparison as well, so one pass without early exits decides
// (and vectorises; skinning asks it of every joint every frame).
bool is_valid_matrix_elements(const glm::mat4& matrix) {
    bool valid = true;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            valid &= std::fabs(matrix[c][r]) < TRANSFORM_LIMIT;
    return valid;
}

}  // namespace transform_checks
