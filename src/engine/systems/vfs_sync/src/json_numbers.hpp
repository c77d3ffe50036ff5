#pragma once
// JSON numbers as the engine's 32-bit floats. A double beyond the float range becomes the
// infinity of its sign: the plain conversion of such a value is undefined behaviour.

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vorn::engine {

inline float json_f32(const nlohmann::json& number) {
    const double value = number.get<double>();
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value < 0 ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// A float as a JSON value: widened to 64 bits; a non-finite one is null.
inline nlohmann::json json_number(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

}  // namespace vorn::engine
