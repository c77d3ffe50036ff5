// The reads of a world's version state: answered from the rows the client cache holds for the
// subscribed world and from the client's manifest indexes, at once and without asking the
// service, so they are exactly as fresh as the cache.

#include <vorn_live_session/cache_queries.hpp>
#include <vorn_live_session/spacetime_client.hpp>
#include <vorn_world_module/fields.hpp>
#include <vorn_world_module/manifest_index.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine {

namespace {

namespace vcs = scripting::vcs;
using live_session::CommitFileEntry;
using live_session::CommitInfo;
using live_session::SpacetimeClient;
using Json = nlohmann::json;

// An empty optional becomes an explicit null, so an object keeps the same keys whatever its row
// lacks.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string text_of(const Json& value) {
    return live_session::json_to_compact_text(value);
}

// Keys in byte order (the default object keeps them sorted).
Json commit_object(const CommitInfo& c) {
    return Json{{"branch", c.branch},
                {"commit_id", c.commit_id},
                {"created_at_micros", c.created_at_micros},
                {"message", c.message},
                {"parent_commit_id", or_null(c.parent_commit_id)},
                {"tag", or_null(c.tag)},
                {"tessaloy_commit_id", or_null(c.tessaloy_commit_id)},
                {"tessaloy_pushed", c.tessaloy_pushed}};
}

// Shared by the show and tree replies, which gives an entry the same shape in both.
Json entry_object(const CommitFileEntry& e) {
    return Json{{"asset_guid", e.asset_guid},
                {"blob_sha256", or_null(e.blob_sha256)},
                {"checksum_sha256", e.checksum_sha256},
                {"is_text", e.is_text},
                {"kind", e.kind},
                {"path", e.path},
                {"size_bytes", or_null(e.size_bytes)}};
}

// Values are matched by position, so this order must follow that of CommitFileEntry; two fields of
// one type swapped by mistake would still compile.
CommitFileEntry entry_of(const world_module::CommitManifestEntry& row) {
    return {row.path, row.asset_guid, row.checksum_sha_256, row.blob_sha_256,
            row.kind, row.size_bytes, row.is_text};
}

// Joins the stage's entries to their manifest paths, then drops from the dirty list what the stage
// already holds at the same checksum. A stage that does not exist is no failure: the staged list
// is empty and the dirty list is complete.
VcsReadReply status_reply(const vcs::Status& s, const SpacetimeClient& client) {
    Json staged = Json::array();
    std::unordered_map<std::string, std::string> staged_checksums;
    if (auto stage = client.find_own_stage(s.world, s.branch, s.stage_name)) {
        // Stage entries name their manifest row by id alone, so the paths are indexed by row id
        // first; the join is then one pass over each table instead of a scan per entry.
        std::unordered_map<std::uint64_t, std::string> paths;
        for (const auto& row : client.all_manifest_entries())
            paths.emplace(row.row_id, row.path);
        for (const auto& entry : client.all_stage_entries()) {
            if (entry.stage_row_id != *stage) continue;
            const auto path = paths.find(entry.manifest_row_id);
            if (path == paths.end()) continue;  // its manifest row has not reached the cache
            staged.push_back({{"path", path->second},
                              {"staged_action", entry.staged_action},
                              {"staged_checksum", entry.staged_checksum}});
            // Kept by path because the dirty entries below are matched by path, not by row id.
            staged_checksums[path->second] = entry.staged_checksum;
        }
    }
    // A path staged as it now is shows only as staged; edited again after staging, as both.
    auto dirty_entries = client.manifest_indexes()
                             .dirty->entries(s.world, s.branch)
                             .value_or(std::vector<world_module::DirtyEntry>{});
    // Dirty entries are put in path order; the staged ones above keep the order in which the cache
    // gave them.
    std::sort(dirty_entries.begin(), dirty_entries.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    Json dirty = Json::array();
    for (const auto& d : dirty_entries) {
        const auto staged_at = staged_checksums.find(d.path);
        // Staged at checksum `a1` and still at `a1`, the path is skipped. Edited since to `a2`, it
        // is listed here with `a2` while its staged entry keeps `a1`.
        if (staged_at != staged_checksums.end() && staged_at->second == d.checksum_sha_256)
            continue;
        dirty.push_back(
            {{"checksum_sha256", d.checksum_sha_256},
             {"dirtied_by", or_null(d.dirty_by)},
             {"dirty_since_micros", d.dirty_since ? Json(d.dirty_since->micros) : Json(nullptr)},
             {"path", d.path}});
    }
    // An index with nothing to give for this branch reads as an empty list, as for the dirty
    // entries above.
    auto ignore_paths = client.manifest_indexes()
                            .ignore_files->paths(s.world, s.branch)
                            .value_or(std::vector<std::string>{});
    std::sort(ignore_paths.begin(), ignore_paths.end());
    const auto identity = client.identity();
    const Json reply{
        {"dirty", std::move(dirty)},
        {"ignore_files", ignore_paths},
        {"local_identity", identity ? Json(world_module::identity_hex(*identity)) : Json(nullptr)},
        {"staged", std::move(staged)}};
    return {true, text_of(reply)};
}

VcsReadReply log_reply(const vcs::Log& l, const SpacetimeClient& client) {
    // The one reply whose objects keep the record's field order.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CommitInfo& c : client.list_commits(l.world, l.branch, l.limit)) {
        nlohmann::ordered_json item;
        item["commit_id"] = c.commit_id;
        item["parent_commit_id"] = or_null(c.parent_commit_id);
        item["branch"] = c.branch;
        item["tag"] = or_null(c.tag);
        item["message"] = c.message;
        item["created_at_micros"] = c.created_at_micros;
        item["tessaloy_pushed"] = c.tessaloy_pushed;
        item["tessaloy_commit_id"] = or_null(c.tessaloy_commit_id);
        list.push_back(std::move(item));
    }
    // Printed directly because text_of takes the sorted kind of object, and converting to it would
    // lose the field order. Invalid UTF-8 is replaced instead of throwing.
    return {true, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// Serves both `show`, which lists the entries the commit itself records, and `tree`, which lists
// what is present at that commit after its ancestors are counted in. An unknown commit is the one
// failure, and its text starts with the caller's label.
VcsReadReply commit_reply(std::string_view label, const std::string& commit_id,
                          const SpacetimeClient& client, bool whole_tree) {
    const auto commit = client.find_commit(commit_id);
    if (!commit) return {false, std::string(label) + ": commit " + commit_id + " not found"};
    Json entries = Json::array();
    if (!whole_tree) {
        for (const auto& e : client.commit_files(commit_id))
            entries.push_back(entry_object(e));
    } else {
        // The nearest commit of the first-parent chain that records a path decides it; a
        // deletion there keeps the path out.
        const auto chain = client.commit_ancestry(commit_id);
        // Position in the chain, where the smaller number wins below; emplace keeps the first
        // position should an id recur.
        std::unordered_map<std::string, std::size_t> distance;
        for (std::size_t i = 0; i < chain.size(); ++i)
            distance.emplace(chain[i], i);
        std::map<std::string, std::pair<std::size_t, world_module::CommitManifestEntry>> winners;
        for (auto& row : client.all_commit_manifest_entries()) {
            const auto at = distance.find(row.commit_id);
            // Rows of commits outside this chain have no say in the tree.
            if (at == distance.end()) continue;
            // Rows need not come in chain order, so a nearer one has to replace a farther one.
            // Take the chain c3, c2, c1 and a path recorded at c1 and c3: if c1 (distance 2) comes
            // first, 0 < 2 swaps in c3's row; if c3 comes first, 2 < 0 fails and it stays.
            auto [it, fresh] = winners.try_emplace(row.path, at->second, row);
            if (!fresh && at->second < it->second.first) it->second = {at->second, row};
        }
        // Tombstones are dropped only after the nearest row is chosen. Dropped earlier, they would
        // let an older row of the same path win and the deleted file would show again. The ordered
        // map yields the entries by path.
        for (const auto& [path, winner] : winners)
            if (winner.second.kind != "tombstone")
                entries.push_back(entry_object(entry_of(winner.second)));
    }
    const Json reply{{"commit", commit_object(*commit)}, {"entries", std::move(entries)}};
    return {true, text_of(reply)};
}

// Replies with the bare commit id, not with JSON text as most of the reads do. The first row that
// matches both world and branch answers.
VcsReadReply head_reply(const vcs::Head& h, const SpacetimeClient& client) {
    for (const auto& row : client.all_branch_heads())
        if (row.world_guid == h.world && row.branch == h.branch) return {true, row.commit_id};
    return {true, ""};  // a branch without commits has no head, and that is no failure
}

// Matches on the target branch alone, so conflicts from several source branches can stand in one
// list, and each record names its own source. With no conflicts the reply is `[]`.
VcsReadReply merge_conflicts_reply(const vcs::MergeConflicts& m, const SpacetimeClient& client) {
    Json list = Json::array();
    for (const auto& row : client.all_merge_conflicts())
        if (row.world_guid == m.world && row.target_branch == m.target)
            list.push_back(Json{{"base_sha", or_null(row.base_sha)},
                                {"kind", row.kind},
                                {"path", row.path},
                                {"source_branch", row.source_branch},
                                {"source_commit_id", row.source_commit_id},
                                {"source_sha", or_null(row.source_sha)},
                                {"target_commit_id", row.target_commit_id},
                                {"target_sha", or_null(row.target_sha)}});
    return {true, text_of(list)};
}

// Looks only at the remote named `origin`. Without such a row the reply still succeeds, with the
// JSON text `null`, so a reader has to tell that apart from an object.
VcsReadReply remote_ref_reply(const vcs::RemoteRef& r, const SpacetimeClient& client) {
    for (const auto& row : client.all_remote_refs())
        if (row.world_guid == r.world && row.remote == "origin" && row.branch == r.branch)
            return {true, text_of(Json{{"behind_count", row.behind_count},
                                       {"branch", row.branch},
                                       {"fetched_at_micros", row.fetched_at.micros},
                                       {"local_commit_id", row.local_commit_id},
                                       {"pondrake_commit_id", row.pondrake_commit_id},
                                       {"remote", row.remote}})};
    return {true, "null"};
}

// The pulled rows of the branch, each with its origin pins.
VcsReadReply pulled_manifest_reply(const vcs::PulledManifest& p, const SpacetimeClient& client) {
    Json list = Json::array();
    auto entries = client.pulled_manifest_entries(p.world, p.branch);
    // The list takes each entry by move, which leaves `entry` null for `next` to fill again; a
    // false return ends the loop.
    for (Json entry; entries.next(entry);)
        list.push_back(std::move(entry));
    return {true, text_of(list)};
}

}  // namespace

// An empty optional means that the command is not one of these reads, and the caller goes on to
// its next handler. A read that fails, such as one of an unknown commit, still returns a reply
// with its flag false, so it is not tried elsewhere.
std::optional<VcsReadReply> read_version_state(const scripting::VcsCommand& command,
                                               const SpacetimeClient& client) {
    // The return type is spelled out because visit needs the same one for every alternative;
    // deduced, it would be VcsReadReply for some kinds and nullopt_t for others.
    return std::visit(
        [&](const auto& kind) -> std::optional<VcsReadReply> {
            using K = std::decay_t<decltype(kind)>;
            // A kind without a branch here still compiles and falls to the final nullopt, so a new
            // read has to be added to this chain to be answered from the cache.
            if constexpr (std::is_same_v<K, vcs::Status>)
                return status_reply(kind, client);
            else if constexpr (std::is_same_v<K, vcs::Log>)
                return log_reply(kind, client);
            else if constexpr (std::is_same_v<K, vcs::Show>)
                return commit_reply("show", kind.commit_id, client, false);
            else if constexpr (std::is_same_v<K, vcs::Tree>)
                return commit_reply("tree", kind.commit_id, client, true);
            else if constexpr (std::is_same_v<K, vcs::Head>)
                return head_reply(kind, client);
            else if constexpr (std::is_same_v<K, vcs::MergeConflicts>)
                return merge_conflicts_reply(kind, client);
            else if constexpr (std::is_same_v<K, vcs::RemoteRef>)
                return remote_ref_reply(kind, client);
            else if constexpr (std::is_same_v<K, vcs::PulledManifest>)
                return pulled_manifest_reply(kind, client);
            else
                return std::nullopt;
        },
        command.payload);
}

}  // namespace vorn::engine
