#include "vorn_engine/world_target.hpp"

#include <utility>

namespace vorn::engine {

void set_world_target(WorldTarget& target, std::string world_guid,
                      std::optional<std::string> pinned_commit, std::string branch) {
    target = new_world_target(std::move(world_guid), std::move(pinned_commit), std::move(branch));
}

WorldTarget new_world_target(std::string world_guid, std::optional<std::string> pinned_commit,
                             std::string branch) {
    if (branch.empty()) branch = "main";
    return WorldTarget{std::move(world_guid), std::move(branch), std::move(pinned_commit)};
}

}  // namespace vorn::engine
