/*
 * Defines one enum and a set of plain aggregates that between them cover named fields, no fields,
 * unnamed elements, optionals, vectors and nested engine types. The declarations at the end sit
 * outside the namespace and use fully qualified names. A new record needs its line there as well
 * as an info() definition.
 */
#pragma once
// Small records shaped like the engine's components, for exercising reflection without
// the engine.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vorn_reflect/json_value.hpp"
#include "vorn_reflect/record.hpp"
#include "vorn_reflect/types.hpp"

namespace sample {

enum class State : uint8_t { Pending, Loading, Loaded, Error };

struct Request {
    std::string url;
    State state = State::Pending;
    // An empty optional means no id at all, which is distinct from an id that is an empty string.
    std::optional<std::string> request_id;
    int runtime_handle = 0;  // kept out of reflection
};

struct Synced {
    vorn::reflect::u64 sync_id = 0;
    std::array<float, 3> prev_position{0, 0, 0};
    // The 1 comes last, which is the identity rotation when w is stored after x, y and z.
    std::array<float, 4> prev_rotation{0, 0, 0, 1};
    bool session_scoped = false;
};

struct Marker {};

struct Label {
    std::string text;
};

struct Pair {
    float first = 0;
    float second = 0;
};

// The initialisers are non-zero and differ, so a default-built record can be told from a zeroed
// one and a swap of the two shows.
struct Ordered {
    float zeta = 1;
    float alpha = 2;
};

struct Numbers {
    float f32 = 0;
    double f64 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    int64_t i64 = 0;
    vorn::reflect::u64 u64 = 0;
    vorn::reflect::usize usize = 0;
    bool flag = false;
    std::string text;
    glm::vec2 v2{0};
    glm::vec3 v3{0};
    // By default glm's four-value constructor takes w first, so this is the identity too, despite
    // the 1 leading.
    glm::quat rotation{1, 0, 0, 0};
    // A single scalar fills the diagonal only, giving the identity matrix and not sixteen ones.
    glm::mat4 matrix{1.0f};
    std::array<float, 4> color{1, 1, 1, 1};
    std::array<float, 3> rgb{0, 0, 0};
    std::array<uint8_t, 4> bytes{0, 0, 0, 0};
    vorn::reflect::JsonValue raw;
    std::optional<std::string> maybe_text;
    std::optional<float> maybe_f32;
    std::optional<glm::vec3> maybe_v3;
    std::optional<uint32_t> maybe_u32;
    std::optional<vorn::reflect::usize> maybe_usize;
    std::optional<bool> maybe_bool;
    vorn::reflect::types::PhysicsBodyType body = vorn::reflect::types::PhysicsBodyType::Static;
    vorn::reflect::types::LightType light = vorn::reflect::types::LightType::Point;
    vorn::reflect::types::AudioSourceType audio = vorn::reflect::types::AudioSourceType::Music;
    std::vector<vorn::reflect::types::CompoundChild> children;
    std::vector<uint32_t> counts;
    std::vector<std::string> names;
};

}  // namespace sample

VORN_REFLECT_DECLARE(sample::State);
VORN_REFLECT_DECLARE(sample::Request);
VORN_REFLECT_DECLARE(sample::Synced);
VORN_REFLECT_DECLARE(sample::Marker);
VORN_REFLECT_DECLARE(sample::Label);
VORN_REFLECT_DECLARE(sample::Pair);
VORN_REFLECT_DECLARE(sample::Ordered);
VORN_REFLECT_DECLARE(sample::Numbers);
