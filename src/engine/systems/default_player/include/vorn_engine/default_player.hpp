#pragma once
// The local player's default entity: found when the world already has one, else spawned
// with its fixed pose and made known to the entity bridge and to getWorldArg.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ecs {
class World;
}

namespace vorn::engine {

// What the multiplayer session says about ownership; empty without a session.
struct PlayerPeers {
  std::set<std::string> remote_entity_ids;
  std::uint64_t local_peer = 0;
};

// The rotation of the default player: 0.25 radians about X, as (x, y, z, w).
inline constexpr float kDefaultPlayerRotation[4] = {0.1246747f, 0.0f, 0.0f, 0.9921977f};

// Direct mode of the router only (a deferred run has no world to look into). `attribution`
// is the router run's attribution scene, used when no scene layer is active.
std::optional<std::string> spawn_default_player(ecs::World& world, const std::optional<std::string>& attribution,
                                                const PlayerPeers& peers = {});

}  // namespace vorn::engine
