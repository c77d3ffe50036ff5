#pragma once
// How an entity takes part in the scene: hidden, active, temporary.

#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::hierarchy {

struct Hidden {};

struct Active {
    bool enabled = true;
};

struct Temporary {};

}  // namespace vorn::engine::components::hierarchy

VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Hidden);
VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Active);
VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Temporary);
