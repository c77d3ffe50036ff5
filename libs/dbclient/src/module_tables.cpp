#include "dbclient/module_tables.hpp"

#include <string>

namespace dbclient {

const std::vector<ModuleTable>& module_tables() {
    static const std::vector<ModuleTable> tables = [] {
        const ModuleKey row_id{"row_id", KeyType::U64};
        auto by_row_id = [&](std::string_view name, std::string_view type) {
            return ModuleTable{name, type, {row_id}};
        };
        return std::vector<ModuleTable>{
            {"blob_records", "BlobRecord", {{"sha_256", KeyType::String}}},
            by_row_id("branch_heads", "BranchHead"),
            {"checkout_state", "CheckoutState", {{"world_guid", KeyType::String}}},
            by_row_id("client_tasks", "ClientTask"),
            by_row_id("commit_manifest_entries", "CommitManifestEntry"),
            {"commits", "CommitRow", {{"commit_id", KeyType::String}}},
            by_row_id("manifest_entries", "ManifestEntryRow"),
            by_row_id("merge_conflicts", "MergeConflictRow"),
            {"module_config", "ModuleConfig", {{"id", KeyType::U64}}},
            {"pending_destructive_ops",
             "PendingDestructiveOp",
             {row_id, {"token", KeyType::String, 1}}},
            by_row_id("pending_publishes", "PendingPublish"),
            by_row_id("play_mode_sessions", "PlayModeSession"),
            by_row_id("remote_refs", "RemoteRefRow"),
            by_row_id("stage_entries", "StageEntry"),
            by_row_id("stages", "Stage"),
            by_row_id("stashes", "StashEntry"),
            {"text_blobs", "TextBlob", {{"sha_256", KeyType::String}}},
            by_row_id("trash_entries", "TrashEntry"),
            by_row_id("world_acl_mirror", "WorldAclMirror"),
            by_row_id("world_data", "WorldData"),
            {"world_meta_mirror", "WorldMetaMirror", {{"world_guid", KeyType::String}}},
            by_row_id("world_user_data", "WorldUserData"),
        };
    }();
    return tables;
}

std::vector<TableSpec> module_table_specs() {
    std::vector<TableSpec> specs;
    for (const ModuleTable& table : module_tables()) {
        TableSpec spec{std::string(table.name), {}};
        for (const ModuleKey& key : table.unique_columns) {
            ColumnReader read = [key](ByteView row) -> std::optional<Bytes> {
                Reader r(row);
                for (std::uint8_t i = 0; i < key.after_u64_fields; ++i)
                    read_u64(r);
                Bytes value =
                    key.type == KeyType::U64 ? u64_key(read_u64(r)) : string_key(read_string(r));
                if (!r.ok()) return std::nullopt;
                return value;
            };
            spec.unique_columns.emplace_back(std::string(key.column), std::move(read));
        }
        specs.push_back(std::move(spec));
    }
    return specs;
}

Bytes string_key(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

Bytes u64_key(std::uint64_t value) {
    Bytes out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

}  // namespace dbclient
