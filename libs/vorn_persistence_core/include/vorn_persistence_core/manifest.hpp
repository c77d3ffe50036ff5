#pragma once
// The record of one asset as the synced manifest knows it, where it comes from, and
// their JSON forms (the same form world packs carry).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "result/result.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_persistence_core/json.hpp"

namespace vorn::persistence {

// --- AssetOrigin: authored here, or pulled from another world -----------------------

struct LocalOrigin {
    bool operator==(const LocalOrigin&) const = default;
};

struct PulledOrigin {
    Guid world_guid;          // the world it was pulled from
    Ulid commit_id;           // the upstream commit
    Guid source_asset_guid;   // the asset's identity upstream
    std::string source_path;  // its path upstream
    Sha256Hex source_checksum;

    bool operator==(const PulledOrigin&) const = default;
};

using AssetOrigin = std::variant<LocalOrigin, PulledOrigin>;

inline bool is_pulled(const AssetOrigin& origin) {
    return std::holds_alternative<PulledOrigin>(origin);
}

// --- ManifestEntry ------------------------------------------------------------------

// Which field combinations are acceptable is checked where a row enters the VFS; the
// record itself accepts any combination.
struct ManifestEntry {
    std::string path;  // absolute VFS path ("/vorn/source/...")
    Guid asset_guid;
    std::optional<Ulid> asset_version_id;
    Sha256Hex checksum;  // digest of the asset's content
    std::string kind;
    bool is_composite = false;                // a folder asset, no blob of its own
    std::optional<Sha256Hex> blob_sha256;     // absent for composite entries
    std::optional<std::uint64_t> size_bytes;  // absent for composite entries
    bool is_text = false;
    AssetOrigin origin = LocalOrigin{};
    bool is_override = false;              // local content of a pulled asset diverges
    std::optional<std::string> refs_json;  // the .refs content, carried opaque

    bool operator==(const ManifestEntry&) const = default;
};

// --- JSON forms ---------------------------------------------------------------------

JsonValue asset_origin_to_json(const AssetOrigin& origin);
Result<AssetOrigin> asset_origin_from_json(const JsonValue& value);

// Written as an object in field order, with the optional keys left out as the format
// requires. Read from that object form or from an array of the values in field order.
JsonValue manifest_entry_to_json(const ManifestEntry& entry);
Result<ManifestEntry> manifest_entry_from_json(const JsonValue& value);

// Text conveniences over the two above.
std::string manifest_entry_to_json_text(const ManifestEntry& entry);
Result<ManifestEntry> manifest_entry_from_json_text(std::string_view text);

}  // namespace vorn::persistence
