#pragma once
// The incoming half of content sync: manifest rows of the module's client cache become deltas
// on a bounded channel, and one pump thread per world applies them in order to the manifest
// view and lands them in the scene VFS, counting them until the world's initial content is in
// (content-synced). A pump that falls behind the channel recovers from the client cache's
// snapshot, removing what the snapshot no longer holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "result/result.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/manifest_view.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_world_module/rows.hpp"

namespace vorn::content_sync {

struct ManifestDelta {
    std::string world_guid;
    std::uint64_t row_id = 0;
    vfs::DeltaEvent::Op op = vfs::DeltaEvent::Op::Insert;
    std::optional<vfs::ViewEntry> row;  // absent for a delete and a counted tombstone
};
struct ContentSynced {
    std::string world_guid;
    std::uint64_t expected_rows = 0;
};
using PumpMessage = std::variant<ManifestDelta, ContentSynced>;

// A bounded channel that never makes a sender wait: when full, the oldest message is dropped
// and the receiver is told how many it lost before it gets the next one.
class DeltaChannel {
  public:
    explicit DeltaChannel(std::size_t capacity = 16'384) : capacity_(capacity) {}
    // False once closed.
    bool send(PumpMessage message);
    void close();
    struct Lagged {
        std::uint64_t missed = 0;
    };
    struct Closed {};
    std::variant<PumpMessage, Lagged, Closed> receive();

  private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<PumpMessage> queue_;
    std::size_t capacity_;
    std::uint64_t missed_ = 0;
    bool closed_ = false;
};

// A row as a delta of the world, or why it cannot be one ("[manifest-translate]" WARN for an
// unreadable provenance, which degrades to a local row).
vorn::Result<ManifestDelta> translate_manifest_row(const world_module::ManifestEntryRow& row,
                                                   vfs::DeltaEvent::Op op);
// Absolute under "/vorn/source/".
std::string normalize_manifest_path(const std::string& path);

// How long landing a small text waits for its bytes before it lands the identity alone.
inline constexpr std::chrono::milliseconds kEagerFetchLimit{5'000};

// What one view change did to the VFS; failures are texts ("vfs write <p>: ...").
vorn::Result<void> apply_manifest_change(const vfs::ViewChange& change,
                                         const vfs::ManifestViewHandle& view, vfs::SceneVfs& vfs,
                                         const std::shared_ptr<vfs::BlobStore>& blobs,
                                         vfs::RemoteApplySource source,
                                         std::chrono::milliseconds eager_limit = kEagerFetchLimit);

struct PumpArgs {
    std::shared_ptr<DeltaChannel> events;
    vfs::ManifestViewHandle view;
    std::shared_ptr<vfs::SceneVfs> vfs;
    std::shared_ptr<vfs::BlobStore> blobs;
    std::shared_ptr<std::atomic<bool>> content_synced;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;
    // The authoritative current rows (all Insert), for a pump that lost deltas.
    std::function<std::vector<ManifestDelta>()> resync;
    std::chrono::milliseconds eager_fetch_limit = kEagerFetchLimit;
};

// Runs until the channel closes. Blocking; the pipeline runs it on a thread of its own.
void run_manifest_pump(PumpArgs args);

}  // namespace vorn::content_sync
