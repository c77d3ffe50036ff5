#pragma once
// Small reflected components for the reflect table's tests: a record, a tuple record, an
// enumeration and a marker. Their descriptions are defined in reflect_callbacks_test.cpp.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>
#include <vorn_reflect/record.hpp>

namespace reflect_probe {
struct Gauge {
    float level = 1.0f;
    std::int32_t notches = 3;
    glm::vec3 offset{0.0f};
};
struct Badge {
    std::string text;
};
enum class Mood : std::uint8_t { Calm, Angry };
struct Active {};
}  // namespace reflect_probe

VORN_REFLECT_DECLARE(reflect_probe::Gauge);
VORN_REFLECT_DECLARE(reflect_probe::Badge);
VORN_REFLECT_DECLARE(reflect_probe::Mood);
VORN_REFLECT_DECLARE(reflect_probe::Active);
