#pragma once
// The ".meta" side file: a source file's identity (asset GUID) and the checksum of its bytes.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::vfs {

struct MetaSidecar {
    std::string guid;  // not checked here
    std::string
        checksum;  // SHA-256 hex of the bytes, or a folder checksum; never empty when written
    bool operator==(const MetaSidecar&) const = default;
};

inline std::string meta_sidecar_path(std::string_view path) {
    return std::string(path) + ".meta";
}
inline std::string refs_sidecar_path(std::string_view path) {
    return std::string(path) + ".refs";
}

// Exactly two lines: guid: "<g>" and checksum: "<c>", each ended by a line feed.
// An empty checksum is a caller's error: nothing is produced and *error explains it.
std::optional<std::string> serialize_meta(const MetaSidecar& meta, std::string* error = nullptr);

// Both keys required.
std::optional<MetaSidecar> parse_meta_sidecar(std::string_view text);
// "guid" required; a missing checksum reads as empty.
std::optional<MetaSidecar> parse_meta_sidecar_lenient(std::string_view text);

}  // namespace vorn::vfs
