#pragma once
// The world's asset path index: asset path text -> asset id text, filled as assets are
// imported and read by lookups that wait for an asset to appear.

#include <map>
#include <optional>
#include <string>

namespace vorn::engine {

struct AssetPathIndex {
    std::map<std::string, std::string> ids_by_path;

    std::optional<std::string> find(const std::string& path) const {
        auto it = ids_by_path.find(path);
        return it == ids_by_path.end() ? std::nullopt : std::optional(it->second);
    }
};

}  // namespace vorn::engine
