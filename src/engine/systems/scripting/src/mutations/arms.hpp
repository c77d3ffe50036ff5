#pragma once
// Helpers of the appliers that other parts of the scripting systems reach.

#include <ecs/world.hpp>
#include <glm/mat4x4.hpp>

#include <optional>
#include <string>

namespace vorn::engine::detail {

// The entity's local matrix composed with those of its ancestors, nearest first, over at
// most 64 levels; an entity without a transform contributes the identity.
inline constexpr int kHierarchyMatrixLevels = 64;
glm::mat4 hierarchy_world_matrix(const ecs::World& world, ecs::Entity entity);

// Boot states 0 and 3 let gameplay run; so does a world without the init configuration.
bool world_boot_allows_logic(const ecs::World& world);

// Why a command for the database cannot be carried now (no client resource, a client that is
// disabled or failed, no async runtime); none when it can.
std::optional<std::string> live_client_refusal(const ecs::World& world);

// Mirrors the database session's state into the flag live.isConnected() reads; once a frame,
// before the frame's script writes are applied.
void refresh_live_connection_flag(const ecs::World& world);

}  // namespace vorn::engine::detail
