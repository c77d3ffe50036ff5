#pragma once
// The outgoing content sync of one scene VFS: once a frame the VFS's local change events become
// operations in a batch that lives from frame to frame, and at most one slice of it is carried
// to the module by a worker thread (eight operations at a time, wave after wave). A transient
// failure (a lost reply, a busy storage, a dropped connection) puts the operation back at the
// front of the batch, to be sent again after a pause; a refusal of the module's own marks the
// pending write as a conflict. Scripts waiting for the outgoing sync get their answer here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorn_content_sync/module_calls.hpp"
#include "vorn_content_sync/outgoing_ops.hpp"
#include "vorn_content_sync/pending_writes.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::content_sync {

struct OutgoingCounters {
    std::atomic<std::uint64_t> enqueued{0};
    std::atomic<std::uint64_t> retired{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<std::uint64_t> failed{0};
};

struct OutgoingSession {
    std::shared_ptr<live_session::SpacetimeClient> client;
    std::string world_guid;
    std::string branch;
};

struct OutgoingOptions {
    CallLimits limits{};
    std::size_t slice_limit = 1024;
    std::size_t concurrency = 8;
    // The pause before a transiently failed operation is sent again; doubled after each
    // failing slice up to the maximum, back to the first after a slice without one.
    std::chrono::milliseconds retry_first{500};
    std::chrono::milliseconds retry_max{30'000};
    // An awaitOutgoingSync ticket without progress for this long is answered as stalled.
    std::chrono::milliseconds ticket_stall{20'000};
};

class OutgoingSync {
  public:
    explicit OutgoingSync(std::shared_ptr<vfs::SceneVfs> vfs, OutgoingOptions options = {});
    // Waits for the slice in flight.
    ~OutgoingSync();
    OutgoingSync(const OutgoingSync&) = delete;
    OutgoingSync& operator=(const OutgoingSync&) = delete;

    // Whether the module may hold a path already (so that a move of it must reach the module).
    void set_remote_lookup(std::function<bool(const std::string&)> lookup);
    void set_pending_store(std::shared_ptr<SharedPendingStore> store);
    // Detaches the store and hands it back (none when there was none).
    std::shared_ptr<SharedPendingStore> take_pending_store();

    // One frame: returns the awaitOutgoingSync tickets settled in it, (ticket id, answer).
    // Without a session the queued changes wait for one, unless `offline_boot` (they stay
    // local) or no world is bound at all (`world_bound` false: changes that belong to no world
    // are dropped as they come, so that the queue cannot grow for good).
    std::vector<std::pair<std::uint64_t, std::string>> frame(
        const std::optional<OutgoingSession>& session, bool offline_boot = false,
        bool world_bound = true);

    // A waiter for everything enqueued so far; answered by a later frame with "ok" or "ERR:...".
    std::uint64_t add_ticket();

    const OutgoingCounters& counters() const { return *counters_; }
    const std::shared_ptr<vfs::SceneVfs>& vfs() const { return vfs_; }
    // Nothing queued, in flight or waiting for a retry.
    bool idle() const;
    std::size_t batch_size() const { return batch_.size(); }
    bool in_flight() const { return in_flight_->load(); }
    // The unsynced-paths table: path -> (checksum, uploaded).
    std::map<std::string, std::pair<std::string, bool>> unsynced() const;

    struct Shared;

  private:
    void collect(const vfs::VfsChangeEvent& event, const OutgoingSession& session,
                 std::vector<std::pair<std::string, std::size_t>>& subtrees);
    void build_upsert(const std::string& path, const vfs::MetaSidecar& meta,
                      const OutgoingSession& session);
    void send(const OutgoingSession& session);
    // The removals and moves a loaded pending store kept from the last run go first.
    void restore_pending_ops(const OutgoingSession& session);
    // The removals and moves from batch position `from` on are kept in the pending store.
    void persist_new_ops(std::size_t from);
    bool may_exist_remotely(const std::string& path) const;
    std::vector<std::pair<std::uint64_t, std::string>> judge_tickets();
    std::vector<std::pair<std::uint64_t, std::string>> fail_tickets(const std::string& reason);

    std::shared_ptr<vfs::SceneVfs> vfs_;
    OutgoingOptions options_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<OutgoingCounters> counters_ = std::make_shared<OutgoingCounters>();
    std::shared_ptr<std::atomic<bool>> in_flight_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<OutgoingOp> batch_;
    std::function<bool(const std::string&)> remote_lookup_;
    std::map<std::string, bool> sent_paths_;  // paths this engine has sent to the module
    const SharedPendingStore* restored_from_ = nullptr;
    std::thread worker_;

    struct Ticket {
        std::uint64_t id = 0;
        bool seen = false;
        std::uint64_t enqueued = 0, failed = 0, finished = 0;
        std::chrono::steady_clock::time_point last_progress;
        std::vector<std::pair<std::string, std::string>> waiting;  // path, checksum
    };
    std::vector<Ticket> tickets_;
    std::uint64_t next_ticket_ = 1;
};

}  // namespace vorn::content_sync
