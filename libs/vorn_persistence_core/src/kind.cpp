/*
 * Takes an asset's kind from the last segment of its path and compares kinds with the tombstone
 * constant.
 */
#include "vorn_persistence_core/kind.hpp"

namespace vorn::persistence {

std::string kind_from_path(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    auto dot = path.rfind('.');
    // No dot, only a leading dot, or a trailing dot gives "other"; "/a/Rock.Mat.YAML/" gives
    // "yaml".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == path.size()) return "other";
    std::string kind(path.substr(dot + 1));
    for (char& c : kind) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return kind;
}

bool is_tombstone_kind(std::string_view kind) {
    return kind == kTombstoneKind;
}

}  // namespace vorn::persistence
