#pragma once
// The world the engine follows: which world, which branch, and whether it is pinned to one
// commit. A world swap rewrites it; opening a world pack starts a new one.

#include <optional>
#include <string>

namespace vorn::engine {

struct WorldTarget {
    std::string world_guid;
    std::string branch = "main";
    std::optional<std::string> pinned_commit;  // none follows the branch head
};

// An empty branch text means "main". Nothing of the previous target survives.
void set_world_target(WorldTarget& target, std::string world_guid,
                      std::optional<std::string> pinned_commit, std::string branch);
WorldTarget new_world_target(std::string world_guid, std::optional<std::string> pinned_commit,
                             std::string branch);

}  // namespace vorn::engine
