#include <nlohmann/json.hpp>

#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The row as its caller sees it; the JSON object keeps its keys in byte order.
nlohmann::json pulled_object(const world_module::ManifestEntryRow& row) {
    return nlohmann::json{
        {"path", row.path},
        {"checksum", row.checksum_sha_256},
        {"kind", row.kind},
        {"blob_sha256", or_null(row.blob_sha_256)},
        {"size_bytes", or_null(row.size_bytes)},
        {"is_override", row.is_override},
        {"dirty", row.dirty},
        {"conflicted", row.conflicted},
        {"conflict_base_checksum", or_null(row.conflict_base_checksum)},
        {"conflict_theirs_checksum", or_null(row.conflict_theirs_checksum)},
        {"conflict_theirs_blob_sha256", or_null(row.conflict_theirs_blob_sha_256)},
        {"conflict_theirs_commit_id", or_null(row.conflict_theirs_commit_id)},
        {"conflict_theirs_path", or_null(row.conflict_theirs_path)},
        {"origin_world_guid", or_null(row.origin_world_guid)},
        {"origin_commit_id", or_null(row.origin_commit_id)},
        {"origin_asset_guid", or_null(row.origin_asset_guid)},
        {"origin_path", or_null(row.origin_path)},
        {"origin_checksum", or_null(row.origin_checksum)}};
}

}  // namespace

PulledManifestEntries::PulledManifestEntries(std::vector<world_module::ManifestEntryRow> rows,
                                             std::string world, std::string branch)
    : rows_(std::move(rows)), world_(std::move(world)), branch_(std::move(branch)) {}

bool PulledManifestEntries::next(nlohmann::json& out) {
    while (at_ < rows_.size()) {
        world_module::ManifestEntryRow row = std::move(rows_[at_++]);
        // Byte for byte: an origin of "Pulled" is not a pulled entry.
        if (row.world_guid != world_ || row.branch != branch_ || row.origin_kind != "pulled")
            continue;
        out = pulled_object(row);
        return true;
    }
    return false;
}

PulledManifestEntries SpacetimeClient::pulled_manifest_entries(const std::string& world,
                                                               const std::string& branch) const {
    return PulledManifestEntries(all_manifest_entries(), world, branch);
}

}  // namespace vorn::live_session
