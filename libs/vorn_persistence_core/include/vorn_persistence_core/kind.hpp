#pragma once
// The kind of an asset as derived from its path, and the tombstone kind of a manifest
// row that records a deletion.

#include <string>
#include <string_view>

namespace vorn::persistence {

inline constexpr std::string_view kTombstoneKind = "tombstone";

// The lower-cased extension of the last path segment ("png", "material"), or "other"
// when the segment has no usable extension (none, a leading dot only, a trailing dot).
std::string kind_from_path(std::string_view path);

// Exact, case-sensitive match of "tombstone".
bool is_tombstone_kind(std::string_view kind);

}  // namespace vorn::persistence
