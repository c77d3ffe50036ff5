#pragma once
// What start-up needs of packs: the pack a launch without a world binds, and the facts
// that --pack-info prints.

#include <optional>
#include <span>
#include <string>

namespace vorn::pack {

// The first file in `folder` whose extension is "vpack" (any case), in path order,
// whose header names one of `key_ids`. Files that fail to open or parse, or are sealed
// to another key, are passed over; a missing folder has none.
std::optional<std::string> find_pack_for_keys(const std::string& folder,
                                              std::span<const std::string> key_ids);

// {"formatVersions":[1],"keyIds":[...],"engineVersion":...,"canExport":true}, with the
// ids of the key in force.
std::string pack_info_json(const std::string& engine_version);

}  // namespace vorn::pack
