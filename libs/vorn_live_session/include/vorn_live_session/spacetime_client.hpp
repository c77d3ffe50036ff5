#pragma once
// The engine's client of one world's database module: the connection with typed access to the
// module's tables, what happened to it (connect error, disconnect, pump exit, identity), the
// per-world sync state the content sync fills, and the manifest indexes. It never reconnects:
// a client whose connection ended is replaced by a new one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dbclient/connection.hpp"
#include "result/result.hpp"
#include "vorn_live_session/cache_queries.hpp"
#include "vorn_live_session/client_error.hpp"
#include "vorn_world_module/fields.hpp"
#include "vorn_world_module/manifest_index.hpp"

namespace vorn::live_session {

struct ConnectConfig {
    std::string uri;  // ws://, wss://, http:// or https://
    std::string database;
    std::optional<std::string> token;
    // Read before connecting when no token is given, rewritten with the token the service
    // issues after each handshake.
    std::optional<std::filesystem::path> token_file;
    // Trusted authorities (PEM) for wss besides the system's.
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{30'000};
};

// An optional text behind its own lock, going only from empty to set or to a newer text.
class Record {
  public:
    std::optional<std::string> get() const;
    void set(std::string text);
    // Sets it only while empty; true when it did.
    bool set_if_empty(std::string text);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

class SpacetimeClient;

// The pulled manifest entries as JSON objects, built one at a time as the caller asks: the
// snapshot is copied once, an object only when its row comes up.
class PulledManifestEntries {
  public:
    PulledManifestEntries(std::vector<world_module::ManifestEntryRow> rows, std::string world,
                          std::string branch);
    // The next selected row's object into `out`; false after the last.
    bool next(nlohmann::json& out);

  private:
    std::vector<world_module::ManifestEntryRow> rows_;
    std::string world_;
    std::string branch_;
    std::size_t at_ = 0;
};

// The log records the engine attaches to its subscriptions of the module's tables; the
// subscribers add their own handling around them. The engine's own subscriptions (manifest
// entries, text blobs, blob records) log their application and their refusal:
dbclient::SubscriptionCallbacks engine_subscription_callbacks();
// The world's key-value subscription (world_data, world_user_data) logs only a refusal.
void log_world_kv_subscription_error(const std::string& error);

// A subscription still being put together: its callbacks, then its queries.
class SubscriptionBuilder {
  public:
    // Runs on the connection's thread once the initial rows of every query are in the cache.
    SubscriptionBuilder& on_applied(std::function<void()> callback);
    // Runs on the connection's thread when the service refuses the queries or the connection
    // ends before they are applied, with the error's text.
    SubscriptionBuilder& on_error(std::function<void(const std::string&)> callback);
    // Starts the subscription and returns its query set id at once; it stays in force for the
    // life of the connection.
    std::uint32_t subscribe(std::vector<std::string> queries);

  private:
    friend class SpacetimeClient;
    explicit SubscriptionBuilder(std::shared_ptr<dbclient::Connection> connection)
        : connection_(std::move(connection)) {}
    std::shared_ptr<dbclient::Connection> connection_;
    dbclient::SubscriptionCallbacks callbacks_;
};

class SpacetimeClient {
  public:
    // Blocking: opens the connection (waiting for the upgrade, not for the handshake) and
    // starts the pump watcher. Fails with the connection kind.
    static vorn::Result<std::shared_ptr<SpacetimeClient>, SpacetimeClientError> connect(
        ConnectConfig config);
    ~SpacetimeClient();
    SpacetimeClient(const SpacetimeClient&) = delete;
    SpacetimeClient& operator=(const SpacetimeClient&) = delete;

    dbclient::Connection& connection() const { return *connection_; }
    const std::shared_ptr<dbclient::Connection>& shared_connection() const { return connection_; }
    SubscriptionBuilder subscription_builder() const { return SubscriptionBuilder(connection_); }
    // As configured, for failure texts.
    const std::string& uri() const { return uri_; }
    const std::string& database() const { return database_; }
    // The trusted authorities it was given; the addresses the module hands out (blob storage)
    // are trusted on the same terms.
    const std::string& ca_file() const { return ca_file_; }

    std::optional<world_module::Identity> identity() const;
    std::optional<std::string> connect_error() const { return connect_error_->get(); }
    std::optional<std::string> disconnect_reason() const { return disconnect_reason_->get(); }
    std::optional<std::string> pump_exit() const { return pump_exit_->get(); }
    // True once the pump watcher has recorded the pump's end.
    bool wait_for_pump_exit(std::chrono::milliseconds limit) const;

    const world_module::ManifestIndexes& manifest_indexes() const { return indexes_; }

    // ---- Reads of the client cache (copies; the cache's order unless said otherwise) ----
    std::vector<world_module::Stage> all_stages() const;
    std::vector<world_module::CommitRow> all_commits() const;
    std::vector<world_module::BranchHead> all_branch_heads() const;
    std::vector<world_module::StageEntry> all_stage_entries() const;
    std::vector<world_module::ModuleConfig> all_module_config() const;
    std::vector<world_module::WorldMetaMirror> all_world_meta() const;
    std::vector<world_module::WorldData> all_world_data() const;
    std::vector<world_module::WorldUserData> all_world_user_data() const;
    // The world's registry row, found by its unique world_guid.
    std::optional<world_module::WorldMetaMirror> find_world_meta(const std::string& world) const;
    std::vector<world_module::ManifestEntryRow> all_manifest_entries() const;
    std::vector<world_module::CommitManifestEntry> all_commit_manifest_entries() const;
    std::vector<world_module::MergeConflictRow> all_merge_conflicts() const;
    std::vector<world_module::RemoteRefRow> all_remote_refs() const;
    std::vector<world_module::ClientTask> all_client_tasks() const;

    std::uint64_t count_manifest_entries(const std::string& world, const std::string& branch) const;
    // "manifest=<n> acl=<n> meta_total=<n> meta_world=<n> module_config=<n> branch_heads=<n>
    // stages=<n>", for the logs of the initial content wait.
    std::string cache_diagnostics(const std::string& world, const std::string& branch) const;
    // The row id of this client's own stage of that name; none before the handshake.
    std::optional<std::uint64_t> find_own_stage(const std::string& world, const std::string& branch,
                                                const std::string& name) const;
    // Newest first (equal times keep the cache's order); limit 0 keeps them all.
    std::vector<CommitInfo> list_commits(const std::string& world, const std::string& branch,
                                         std::size_t limit) const;
    std::optional<CommitInfo> find_commit(const std::string& commit_id) const;
    // The commit, its parent, and so on to the root (merge parents are not followed); a
    // cycle or kMaxAncestry ids end it.
    std::vector<std::string> commit_ancestry(const std::string& commit_id) const;
    std::vector<CommitFileEntry> commit_files(const std::string& commit_id) const;
    // The text checksum of the path as the commit sees it: the nearest ancestor recording the
    // path decides; a deletion or a binary file there answers none.
    std::optional<std::string> text_checksum_at(const std::string& commit_id,
                                                const std::string& path) const;
    std::optional<bool> blob_is_text(const std::string& sha_256) const;
    // The manifest rows of the world and branch pulled from another world, one object each,
    // over a snapshot taken now.
    PulledManifestEntries pulled_manifest_entries(const std::string& world,
                                                  const std::string& branch) const;

    // Per-world state of the content sync, read by the initial content wait.
    struct SyncState {
        mutable std::mutex applied_mutex;
        std::set<std::string> applied_worlds;
        mutable std::shared_mutex flags_mutex;
        std::map<std::string, std::shared_ptr<std::atomic<bool>>> content_synced;
        std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> applied_rows;
    };
    SyncState& sync_state() const { return *sync_; }

  private:
    SpacetimeClient() = default;
    std::shared_ptr<dbclient::Connection> connection_;
    std::string uri_;
    std::string database_;
    std::string ca_file_;
    std::shared_ptr<Record> connect_error_ = std::make_shared<Record>();
    std::shared_ptr<Record> disconnect_reason_ = std::make_shared<Record>();
    std::shared_ptr<Record> pump_exit_ = std::make_shared<Record>();
    std::unique_ptr<SyncState> sync_ = std::make_unique<SyncState>();
    world_module::ManifestIndexes indexes_;
    std::thread watcher_;
};

// The address the client library is given: blanks trimmed, "wss://" as "https://" and "ws://"
// as "http://"; anything else unchanged.
std::string http_address(std::string_view uri);

// Writes the token as the file's whole content, readable by the owner only: a temporary file
// beside it, flushed to disk, then renamed over the old one, so a crash leaves the old token
// or the new one, never neither. Creates missing folders.
vorn::Result<void> persist_token(const std::filesystem::path& file, const std::string& token);
// The trimmed token in the file, or none when it is missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_token_file(const std::filesystem::path& file);

}  // namespace vorn::live_session
