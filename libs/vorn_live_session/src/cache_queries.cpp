#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_world_module/tables.hpp"

namespace vorn::live_session {

using namespace world_module;

namespace {

CommitInfo commit_info(const CommitRow& row) {
    return {row.commit_id, row.parent_commit_id,  row.branch,          row.tag,
            row.message,   row.created_at.micros, row.tessaloy_pushed, row.tessaloy_commit_id};
}

template <class Row, class Keep>
std::uint64_t count_if(const std::vector<Row>& rows, Keep keep) {
    return static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), keep));
}

}  // namespace

std::string escape_sql_quotes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string json_to_compact_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

#define VORN_SNAPSHOT(function, Record)                     \
    std::vector<Record> SpacetimeClient::function() const { \
        return TableHandle<Record>(connection_).rows();     \
    }
VORN_SNAPSHOT(all_stages, Stage)
VORN_SNAPSHOT(all_commits, CommitRow)
VORN_SNAPSHOT(all_branch_heads, BranchHead)
VORN_SNAPSHOT(all_stage_entries, StageEntry)
VORN_SNAPSHOT(all_module_config, ModuleConfig)
VORN_SNAPSHOT(all_world_meta, WorldMetaMirror)
VORN_SNAPSHOT(all_world_data, WorldData)
VORN_SNAPSHOT(all_world_user_data, WorldUserData)
VORN_SNAPSHOT(all_manifest_entries, ManifestEntryRow)
VORN_SNAPSHOT(all_commit_manifest_entries, CommitManifestEntry)
VORN_SNAPSHOT(all_merge_conflicts, MergeConflictRow)
VORN_SNAPSHOT(all_remote_refs, RemoteRefRow)
VORN_SNAPSHOT(all_client_tasks, ClientTask)
#undef VORN_SNAPSHOT

std::optional<WorldMetaMirror> SpacetimeClient::find_world_meta(const std::string& world) const {
    return TableHandle<WorldMetaMirror>(connection_).find("world_guid", std::string_view(world));
}

std::uint64_t SpacetimeClient::count_manifest_entries(const std::string& world,
                                                      const std::string& branch) const {
    return count_if(all_manifest_entries(), [&](const ManifestEntryRow& r) {
        return r.world_guid == world && r.branch == branch;
    });
}

std::string SpacetimeClient::cache_diagnostics(const std::string& world,
                                               const std::string& branch) const {
    const auto in_world = [&](const auto& r) { return r.world_guid == world; };
    const std::uint64_t manifest = count_manifest_entries(world, branch);
    const std::uint64_t acl = count_if(TableHandle<WorldAclMirror>(connection_).rows(), in_world);
    const auto meta = all_world_meta();
    const std::uint64_t meta_world = count_if(meta, in_world);
    const std::uint64_t config = all_module_config().size();
    const std::uint64_t heads = count_if(all_branch_heads(), in_world);
    const std::uint64_t stages = count_if(all_stages(), in_world);
    return "manifest=" + std::to_string(manifest) + " acl=" + std::to_string(acl) +
           " meta_total=" + std::to_string(meta.size()) +
           " meta_world=" + std::to_string(meta_world) +
           " module_config=" + std::to_string(config) + " branch_heads=" + std::to_string(heads) +
           " stages=" + std::to_string(stages);
}

std::optional<std::uint64_t> SpacetimeClient::find_own_stage(const std::string& world,
                                                             const std::string& branch,
                                                             const std::string& name) const {
    const auto own = identity();
    if (!own) return std::nullopt;
    for (const Stage& s : all_stages())
        if (s.world_guid == world && s.branch == branch && s.owner_identity == *own &&
            s.name == name)
            return s.row_id;
    return std::nullopt;
}

std::vector<CommitInfo> SpacetimeClient::list_commits(const std::string& world,
                                                      const std::string& branch,
                                                      std::size_t limit) const {
    std::vector<CommitInfo> out;
    for (const CommitRow& row : all_commits())
        if (row.world_guid == world && row.branch == branch) out.push_back(commit_info(row));
    std::stable_sort(out.begin(), out.end(), [](const CommitInfo& a, const CommitInfo& b) {
        return a.created_at_micros > b.created_at_micros;
    });
    if (limit != 0 && out.size() > limit) out.resize(limit);
    return out;
}

std::optional<CommitInfo> SpacetimeClient::find_commit(const std::string& commit_id) const {
    for (const CommitRow& row : all_commits())
        if (row.commit_id == commit_id) return commit_info(row);
    return std::nullopt;
}

std::vector<std::string> SpacetimeClient::commit_ancestry(const std::string& commit_id) const {
    std::unordered_map<std::string, std::optional<std::string>> parents;
    for (const CommitRow& row : all_commits())
        parents[row.commit_id] = row.parent_commit_id;
    std::vector<std::string> chain;
    std::unordered_set<std::string> seen;
    std::string current = commit_id;
    while (!current.empty() && chain.size() < kMaxAncestry && seen.insert(current).second) {
        chain.push_back(current);
        auto it = parents.find(current);
        current = it != parents.end() && it->second ? *it->second : std::string();
    }
    return chain;
}

std::vector<CommitFileEntry> SpacetimeClient::commit_files(const std::string& commit_id) const {
    std::vector<CommitFileEntry> out;
    for (const CommitManifestEntry& row : all_commit_manifest_entries())
        if (row.commit_id == commit_id)
            out.push_back({row.path, row.asset_guid, row.checksum_sha_256, row.blob_sha_256,
                           row.kind, row.size_bytes, row.is_text});
    return out;
}

std::optional<std::string> SpacetimeClient::text_checksum_at(const std::string& commit_id,
                                                             const std::string& path) const {
    const auto chain = commit_ancestry(commit_id);
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < chain.size(); ++i)
        position.emplace(chain[i], i);
    std::optional<std::size_t> best;
    const CommitManifestEntry* nearest = nullptr;
    const auto rows = all_commit_manifest_entries();
    for (const CommitManifestEntry& row : rows) {
        if (row.path != path) continue;
        auto at = position.find(row.commit_id);
        if (at == position.end() || (best && *best <= at->second)) continue;
        best = at->second;
        nearest = &row;
    }
    if (!nearest || nearest->kind == "tombstone" || !nearest->is_text) return std::nullopt;
    return nearest->checksum_sha_256;
}

std::optional<bool> SpacetimeClient::blob_is_text(const std::string& sha_256) const {
    for (const ManifestEntryRow& row : all_manifest_entries())
        if (row.blob_sha_256 && *row.blob_sha_256 == sha_256) return row.is_text;
    return std::nullopt;
}

}  // namespace vorn::live_session
