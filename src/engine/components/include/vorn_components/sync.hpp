#pragma once
// Whether and how an entity takes part in multiplayer synchronisation.

#include <array>

#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::sync {

struct SyncEntity {
    vorn::reflect::u64 sync_id = 0;
    vorn::reflect::u64 owner = 0;
    std::array<float, 3> prev_position{0, 0, 0};
    std::array<float, 4> prev_rotation{0, 0, 0, 1};
    std::array<float, 3> prev_scale{1, 1, 1};
    bool session_scoped = false;
};

struct SyncExclude {};

}  // namespace vorn::engine::components::sync

VORN_REFLECT_DECLARE(vorn::engine::components::sync::SyncEntity);
VORN_REFLECT_DECLARE(vorn::engine::components::sync::SyncExclude);
