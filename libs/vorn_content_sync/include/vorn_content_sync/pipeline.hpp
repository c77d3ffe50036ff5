#pragma once
// The content sync of one live world: the blob store over the cache folder with the module as
// its source, the manifest view the VFS reads through, the pump fed by the manifest rows of
// the client cache, the pending-write store with the recorder that keeps it, the reconcile run
// once the first full content sync is in, and the world's subscriptions. Everything it starts
// stops when it is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "result/result.hpp"
#include "vorn_content_sync/manifest_pump.hpp"
#include "vorn_content_sync/module_calls.hpp"
#include "vorn_content_sync/pending_writes.hpp"
#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_persistence_core/blob_provider.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::content_sync {

struct PipelineOptions {
    std::string world_guid;
    std::string branch;  // "main" when empty
    std::filesystem::path cache_root;
    // pending.json lies beside this folder (see pending_file_for), whatever the cache root is.
    std::filesystem::path blob_cache_dir;
    CallLimits limits{};
    // Asked for a blob the module does not have (the public content service's shared
    // library); none: the module alone.
    persistence::SharedBlobProvider fallback_blobs;
    std::size_t channel_capacity = 16'384;
    std::chrono::milliseconds barrier_limit{600'000};
    std::chrono::milliseconds barrier_poll{100};
};

// Blobs of one world through its module: text blobs by procedure, others through the blob's
// storage address.
class ModuleBlobProvider final : public persistence::BlobProvider {
  public:
    ModuleBlobProvider(std::string world_guid,
                       std::shared_ptr<live_session::SpacetimeClient> client, CallLimits limits)
        : world_guid_(std::move(world_guid)), client_(std::move(client)), limits_(limits) {}
    std::future<persistence::BlobAnswer> fetch(std::string sha) const override;

  private:
    std::string world_guid_;
    std::shared_ptr<live_session::SpacetimeClient> client_;
    CallLimits limits_;
};

// The 14 queries of the world's content subscription and the 2 of its version-control one.
std::vector<std::string> world_content_queries(const std::string& world_guid,
                                               const std::string& branch);
std::vector<std::string> world_vcs_queries(const std::string& world_guid);

class ContentSyncPipeline {
  public:
    // Fails when the blob store cannot be opened (nothing is started then). A pending store
    // that cannot be loaded is logged and the world runs without one.
    static vorn::Result<std::shared_ptr<ContentSyncPipeline>> start(
        PipelineOptions options, std::shared_ptr<live_session::SpacetimeClient> client,
        std::shared_ptr<vfs::SceneVfs> vfs);
    ~ContentSyncPipeline();
    ContentSyncPipeline(const ContentSyncPipeline&) = delete;
    ContentSyncPipeline& operator=(const ContentSyncPipeline&) = delete;

    const std::string& world_guid() const { return options_.world_guid; }
    const std::string& branch() const { return options_.branch; }
    bool content_synced() const { return content_synced_->load(); }
    std::uint64_t progress() const { return progress_->load(); }
    // Waits until content-synced or the limit; true when it is.
    bool wait_content_synced(std::chrono::milliseconds limit) const;
    // True once the barrier reconcile of the pending writes has run.
    bool wait_reconciled(std::chrono::milliseconds limit) const;
    std::shared_ptr<SharedPendingStore> pending_store() const { return pending_; }
    const vfs::ManifestViewHandle& view() const { return view_; }
    const std::shared_ptr<vfs::BlobStore>& blobs() const { return blobs_; }
    // Whether the view holds the path (the module knows it).
    bool known_remotely(const std::string& path) const;

  private:
    ContentSyncPipeline() = default;
    void run_recorder();
    void run_barrier();
    void forget(const std::string& path);
    void forget_under(std::string dir);

    PipelineOptions options_;
    std::shared_ptr<live_session::SpacetimeClient> client_;
    std::shared_ptr<vfs::SceneVfs> vfs_;
    std::shared_ptr<vfs::BlobStore> blobs_;
    vfs::ManifestViewHandle view_;
    std::shared_ptr<DeltaChannel> channel_;
    std::shared_ptr<std::atomic<bool>> content_synced_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> progress_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<SharedPendingStore> pending_;
    std::vector<PendingRecord> survivors_;  // the records the store loaded with
    std::vector<dbclient::RowCallbacks::CallbackId> callbacks_;

    // What the VFS's outbox and the outgoing sync's wait reach: they hold this rather than the
    // pipeline, so that no thread but the owner's ever holds the pipeline (its destructor joins
    // the pump, recorder and barrier threads, and the outbox runs on the pump and the barrier).
    struct Recorder {
        std::mutex lock;
        std::condition_variable changed;
        bool stopping = false;
        bool reconciled = false;
        bool recording = false;  // the recorder is applying a command
        std::deque<vfs::OutgoingSyncMessage> queue;
    };
    std::shared_ptr<Recorder> state_ = std::make_shared<Recorder>();
    std::thread pump_, recorder_, barrier_;
};

}  // namespace vorn::content_sync
