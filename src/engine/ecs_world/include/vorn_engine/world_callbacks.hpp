#pragma once
// Small functions the engine world hands to other subsystems while it is built.

#include <string>
#include <vector>

namespace vorn::engine {

// The saved worlds of a folder, sorted byte-wise: each folder holding a "world.json" by its
// own name, each "<name>.json" file by <name>. An unreadable folder has none.
std::vector<std::string> saved_world_names(const std::string& folder);

// Installs the script runtime's world-list provider, bound to `folder`: an array of
// {"name": ...} objects, one per saved world.
void install_saved_world_lister(const std::string& folder);

}  // namespace vorn::engine
