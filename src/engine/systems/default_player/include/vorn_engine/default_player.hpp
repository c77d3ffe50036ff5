#pragma once
// The local player's default entity: found when the world already has one, else spawned
// with its fixed pose and made known to the entity bridge and to getWorldArg.

#include <optional>
#include <string>

namespace ecs {
class World;
}

namespace vorn::engine {

// The rotation of the default player: 0.25 radians about X, as (x, y, z, w).
inline constexpr float kDefaultPlayerRotation[4] = {0.1246747f, 0.0f, 0.0f, 0.9921977f};

// Direct mode of the router only (a deferred run has no world to look into). `attribution`
// is the router run's attribution scene, used when no scene layer is active. A player entity
// counts as ours unless the multiplayer session (SyncInbox) lists it as a peer's or its
// SyncEntity names an owner other than the local peer.
std::optional<std::string> spawn_default_player(ecs::World& world,
                                                const std::optional<std::string>& attribution);

}  // namespace vorn::engine
