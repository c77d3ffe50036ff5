/*
 * Forwards local changes of a virtual file system to a remote and reports to ticket holders
 * whether their content arrived. frame() drives it: it drains change events into a batch, folds
 * and persists them, judges the tickets and then hands one slice to a worker thread. The worker
 * runs the slice wave by wave and leaves transient failures in the shared state, from where a
 * later send() puts them back in front of the batch. Batch, tickets and sent paths are used on the
 * calling side only, while the worker reaches its state through Shared and the atomic counters.
 * Only one slice is in flight at a time.
 */
#include "vorn_content_sync/outgoing_sync.hpp"

#include <nlohmann/json.hpp>

#include "vorn_fs/file_system.hpp"
#include "vorn_log/log.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::content_sync {

// State that the frame side and the worker both use. The three locks guard separate groups of
// fields, so a slow step under one does not hold up the others.
struct OutgoingSync::Shared {
    mutable std::mutex unsynced_lock;
    // Path to the checksum last queued and whether the upload of that checksum succeeded.
    std::map<std::string, std::pair<std::string, bool>> unsynced;
    std::mutex retry_lock;
    std::vector<OutgoingOp> retry;  // batch order, to go back in front of the batch
    // Before this time send() starts no new slice while retry holds operations.
    std::chrono::steady_clock::time_point retry_at{};
    // Zero means that the last slice left nothing to retry, so the next failure starts again at
    // retry_first.
    std::chrono::milliseconds backoff{0};
    std::mutex store_lock;
    std::shared_ptr<SharedPendingStore> store;
};

namespace {

using vfs::VfsChangeEvent;
using vfs::WriteOrigin;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMeta = ".meta";

// The path must end in kMeta; collect checks this before it calls.
std::string strip_meta(const std::string& path) {
    return path.substr(0, path.size() - kMeta.size());
}

bool skipped_path(const std::string& path) {
    return vfs::is_tmp_path(path) || vfs::is_managed_sidecar_path(path);
}

std::string outgoing_sync_text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Brings the refs text to one form before upload. Missing or non-UTF-8 input gives no refs at all,
// while text that is not JSON is passed on as it stands.
std::optional<std::string> normalized_refs(const std::optional<Bytes>& raw) {
    if (!raw) return std::nullopt;
    if (!fs::is_valid_utf8(*raw)) return std::nullopt;
    const std::string text = outgoing_sync_text_of(*raw);
    // With exceptions turned off, a parse error comes back as a discarded value, tested on the
    // next line.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return text;
    if (auto deps = doc.find("deps"); deps != doc.end() && deps->is_array()) {
        for (auto& dep : *deps) {
            if (!dep.is_object()) continue;
            if (auto origin = dep.find("origin"); origin != dep.end() && !origin->is_string()) {
                // An origin that is not a string is flattened to one: {"kind": "engine"} becomes
                // "engine", and other shapes take the fallback name.
                const bool engine = origin->is_object() && origin->contains("kind") &&
                                    (*origin)["kind"] == "engine";
                *origin = engine ? "engine" : "pondrake";
            }
            if (!dep.contains("checksum")) dep["checksum"] = "";
            if (auto v = dep.find("asset_version_id"); v != dep.end() && *v == "") dep.erase(v);
        }
    }
    // dump() can throw, and then the text is sent as it was read.
    try {
        return doc.dump();
    } catch (const nlohmann::json::exception&) {
        return text;
    }
}

// Removals and moves leave no content to send again, so they are kept as operations.
std::optional<PendingOp> pending_op_of(const OutgoingOp& op) {
    using Kind = PendingOp::Kind;
    if (const auto* d = std::get_if<DeleteOp>(&op))
        return PendingOp{Kind::Delete, d->branch, d->path};
    if (const auto* t = std::get_if<DeleteSubtreeOp>(&op))
        return PendingOp{Kind::DeleteSubtree, t->branch, t->prefix, {}, t->paths};
    if (const auto* m = std::get_if<MoveOp>(&op))
        return PendingOp{Kind::Move, m->branch, m->from, m->to};
    return std::nullopt;
}

// Reverse of pending_op_of. That function does not store the world, so it has to come from the
// current session.
OutgoingOp outgoing_op_of(const PendingOp& op, const std::string& world) {
    switch (op.kind) {
        case PendingOp::Kind::DeleteSubtree:
            return DeleteSubtreeOp{world, op.branch, op.path, op.paths};
        case PendingOp::Kind::Move:
            return MoveOp{world, op.branch, op.path, op.to};
        case PendingOp::Kind::Delete:
            break;
    }
    return DeleteOp{world, op.branch, op.path};
}

// Declared ahead because finish_op needs it before its definition.
std::shared_ptr<SharedPendingStore> store_of(OutgoingSync::Shared& shared);

// Books the result of one operation. Several runner threads call it at once, so the shared table,
// the retry list and the store are each changed under their own lock.
void finish_op(const OutgoingOp& op, const vorn::Result<void>& outcome,
               OutgoingSync::Shared& shared, OutgoingCounters& counters,
               std::vector<OutgoingOp>& retry, std::mutex& retry_lock) {
    const auto* up = std::get_if<UpsertOp>(&op);
    // True for an upsert that carries bytes, the kind for which build_upsert makes an entry in the
    // unsynced table. It says nothing about the outcome.
    const bool acked = up && up->bytes;
    if (outcome) {
        if (acked) {
            std::lock_guard guard(shared.unsynced_lock);
            auto it = shared.unsynced.find(up->path);
            // The file may have been written again during the upload. If checksum A finishes after
            // B was queued, the entry holds B and must stay unconfirmed.
            if (it != shared.unsynced.end() && it->second.first == up->checksum)
                it->second.second = true;
        }
    } else if (is_transient_error(outcome.error())) {
        if (acked)
            VORN_WARN("[sync-vfs] upload of {} failed transiently ({}); retained for retry",
                      up->path, outcome.error());
        std::lock_guard guard(retry_lock);
        retry.push_back(op);
    } else if (acked) {
        {
            std::lock_guard guard(shared.unsynced_lock);
            auto it = shared.unsynced.find(up->path);
            // After a final failure the entry goes, so no ticket waits for it any longer, but
            // again only if no newer write has replaced it.
            if (it != shared.unsynced.end() && it->second.first == up->checksum)
                shared.unsynced.erase(it);
        }
        if (auto store = store_of(shared)) {
            if (store->wait_recorded) store->wait_recorded();
            std::lock_guard guard(store->lock);
            if (auto persisted = store->store.set_conflict(up->path, true); !persisted)
                VORN_WARN("[sync] pending-write store of {} not saved: {}", up->path,
                          persisted.error());
        }
    }
    // A removal or move leaves the store once it succeeded or failed for good. After a transient
    // failure it stays there, so that the next run can send it if this one ends first.
    if (auto pending = pending_op_of(op);
        pending && (outcome || !is_transient_error(outcome.error())))
        if (auto store = store_of(shared)) {
            std::lock_guard guard(store->lock);
            if (auto persisted = store->store.remove_op(*pending); !persisted)
                VORN_WARN("[sync] pending-write store not saved after {}: {}", describe(op),
                          persisted.error());
        }
    // This counts attempts, not successes: a transient failure raises both counters, and its retry
    // is counted anew.
    counters.finished.fetch_add(1);
    if (!outcome) counters.failed.fetch_add(1);
}

// Copies the pointer under the lock, so the store stays alive for the caller even if
// take_pending_store detaches it meanwhile.
std::shared_ptr<SharedPendingStore> store_of(OutgoingSync::Shared& shared) {
    std::lock_guard guard(shared.store_lock);
    return shared.store;
}

}  // namespace

OutgoingSync::OutgoingSync(std::shared_ptr<vfs::SceneVfs> vfs, OutgoingOptions options)
    : vfs_(std::move(vfs)), options_(options), shared_(std::make_shared<Shared>()) {}

// Blocks until the slice in flight is done; destroying a joinable std::thread would terminate the
// program.
OutgoingSync::~OutgoingSync() {
    if (worker_.joinable()) worker_.join();
}

void OutgoingSync::set_remote_lookup(std::function<bool(const std::string&)> lookup) {
    remote_lookup_ = std::move(lookup);
}

// Leans towards true: send() records a path when it is dispatched, whatever the outcome. Without a
// lookup only those recorded paths count.
bool OutgoingSync::may_exist_remotely(const std::string& path) const {
    return sent_paths_.count(path) != 0 || (remote_lookup_ && remote_lookup_(path));
}

void OutgoingSync::set_pending_store(std::shared_ptr<SharedPendingStore> store) {
    std::lock_guard guard(shared_->store_lock);
    shared_->store = std::move(store);
}

// Later operations find no store and are not persisted, while a finish_op that already holds a
// copy can still write to it.
std::shared_ptr<SharedPendingStore> OutgoingSync::take_pending_store() {
    std::lock_guard guard(shared_->store_lock);
    return std::exchange(shared_->store, nullptr);
}

// The flag is read before the retry list because the worker fills the list before it clears the
// flag. In the other order, a failure landing between the two reads would be missed.
bool OutgoingSync::idle() const {
    if (!batch_.empty() || in_flight_->load()) return false;
    std::lock_guard guard(shared_->retry_lock);
    return shared_->retry.empty();
}

// Returns a copy, so judge_tickets can search it without holding the lock.
std::map<std::string, std::pair<std::string, bool>> OutgoingSync::unsynced() const {
    std::lock_guard guard(shared_->unsynced_lock);
    return shared_->unsynced;
}

// Only an id is given out here. The baseline is taken when judge_tickets first sees the ticket,
// after that frame has queued its drained changes.
std::uint64_t OutgoingSync::add_ticket() {
    Ticket t;
    t.id = next_ticket_++;
    tickets_.push_back(std::move(t));
    return tickets_.back().id;
}

// Queues the upload of one asset, with guid and checksum taken from its .meta. It may queue
// nothing, when the content is absent or empty.
void OutgoingSync::build_upsert(const std::string& x, const vfs::MetaSidecar& meta,
                                const OutgoingSession& session) {
    std::optional<Bytes> bytes;
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole string is the name.
    const std::string name = x.substr(x.rfind('/') + 1);
    // A path with an asset category is sent without bytes and gets no unsynced entry; other files
    // must have their content at hand.
    if (!vfs::asset_category_for_path(name)) {
        auto read = vfs_->try_read(x);
        if (!read) {
            // Without its bytes the row would claim a composite asset; a move or removal that
            // followed the write in this frame sends what the path became instead.
            VORN_DEBUG("[sync-vfs] '{}' has no resident bytes; nothing to upload", x);
            return;
        }
        bytes = std::move(*read);
        if (bytes && bytes->empty()) {
            VORN_INFO(
                "[sync-vfs] '{}' is empty — it needs its content written before it can "
                "sync/publish (pd status lists it; the publish gate names what it needs). "
                "Other files continue syncing.",
                x);
            // An older entry for the path would keep tickets waiting for an upload that is not
            // going to be queued.
            std::lock_guard guard(shared_->unsynced_lock);
            shared_->unsynced.erase(x);
            return;
        }
    }
    std::optional<Bytes> refs_raw;
    if (auto r = vfs_->memfs().read(vfs::refs_sidecar_path(x))) refs_raw = std::move(*r);
    std::optional<std::string> refs = normalized_refs(refs_raw);
    VORN_DEBUG("[sync-vfs] upsert: '{}' ({} bytes, guid={}, refs={})", x, bytes ? bytes->size() : 0,
               meta.guid, refs ? "yes" : "no");
    if (bytes) {
        std::lock_guard guard(shared_->unsynced_lock);
        // Replaces an entry from an earlier write and sets it back to unconfirmed, even if the
        // checksum is the same.
        shared_->unsynced[x] = {meta.checksum, false};
    }
    batch_.push_back(UpsertOp{session.world_guid, session.branch, x, meta.guid, meta.checksum,
                              std::move(bytes), std::move(refs)});
}

// Translates one event into at most one batch entry. Uploads, removals and moves are triggered by
// the .meta file, not by the content file beside it. subtrees pairs a prefix with an index into
// batch_, which stays valid because the batch only grows while one frame's events are collected.
void OutgoingSync::collect(const VfsChangeEvent& e, const OutgoingSession& session,
                           std::vector<std::pair<std::string, std::size_t>>& subtrees) {
    using Kind = VfsChangeEvent::Kind;
    switch (e.kind) {
        case Kind::Written: {
            // Writes that came from the remote are not sent back to it.
            if (e.origin == WriteOrigin::Remote || !e.path.ends_with(kMeta)) return;
            const std::string x = strip_meta(e.path);
            if (vfs::is_tmp_path(x)) return;
            if (vfs::is_managed_sidecar_path(x)) {
                VORN_WARN("[sync-vfs] skipping managed sidecar manifest upload for {}", x);
                return;
            }
            const std::string text =
                fs::is_valid_utf8(e.content) ? outgoing_sync_text_of(e.content) : "";
            auto meta = vfs::parse_meta_sidecar(text);
            if (!meta) {
                VORN_WARN("[sync-vfs] skipping unparseable .meta for {}: {}", x,
                          "expected a guid and a checksum");
                return;
            }
            build_upsert(x, *meta, session);
            return;
        }
        case Kind::RefsChanged: {
            const std::string& x = e.path;
            if (skipped_path(x)) return;
            // This event names the asset itself, so guid and checksum have to be read from its
            // .meta.
            auto raw = vfs_->memfs().read(vfs::meta_sidecar_path(x));
            if (!raw || !fs::is_valid_utf8(*raw)) return;
            auto meta = vfs::parse_meta_sidecar(outgoing_sync_text_of(*raw));
            if (!meta) return;
            build_upsert(x, *meta, session);
            return;
        }
        case Kind::Removed: {
            if (e.origin == WriteOrigin::Remote || !e.path.ends_with(kMeta)) return;
            const std::string x = strip_meta(e.path);
            if (skipped_path(x)) return;
            // A file under a directory already removed in this frame needs no delete of its own:
            // with prefix "/vorn/source/a/", the file "/vorn/source/a/b" is added to the paths of
            // that subtree delete. The newest matching prefix gets it.
            for (auto it = subtrees.rbegin(); it != subtrees.rend(); ++it) {
                if (!x.starts_with(it->first)) continue;
                if (it->second < batch_.size())
                    if (auto* sub = std::get_if<DeleteSubtreeOp>(&batch_[it->second]))
                        sub->paths.push_back(x);
                return;
            }
            // This only warns; the delete is queued either way.
            if (vfs_->exists(x))
                VORN_WARN(
                    "[sync-vfs] delete emitted for '{}' which is STILL PRESENT in the live "
                    "VFS — a stale delete would tombstone a file that still exists "
                    "(origin=Local)",
                    x);
            VORN_INFO("[sync-vfs] delete: '{}'", x);
            batch_.push_back(DeleteOp{session.world_guid, session.branch, x});
            return;
        }
        case Kind::DirectoryRemoved: {
            if (e.origin == WriteOrigin::Remote || vfs::is_tmp_path(e.path) ||
                !e.path.starts_with("/vorn/source/"))
                return;
            std::string prefix = e.path;
            // Leaves exactly one slash at the end, so "/vorn/source/a//" becomes
            // "/vorn/source/a/". Without it the prefix would also match "/vorn/source/ab".
            while (prefix.ends_with('/'))
                prefix.pop_back();
            prefix += '/';
            VORN_INFO("[sync-vfs] delete subtree: '{}'", prefix);
            subtrees.emplace_back(prefix, batch_.size());
            batch_.push_back(DeleteSubtreeOp{session.world_guid, session.branch, prefix, {}});
            return;
        }
        case Kind::Moved: {
            if (!e.meta_sidecar || e.origin != WriteOrigin::Local) return;
            if (!e.path.ends_with(kMeta) || !e.to.ends_with(kMeta)) return;
            const std::string f = strip_meta(e.path), t = strip_meta(e.to);
            if (skipped_path(f) || skipped_path(t)) return;
            VORN_INFO("[sync-vfs] move: '{}' -> '{}'", f, t);
            // An operation still in the batch may create the source remotely before the move runs,
            // so the move has to be kept. fold_moves may join the two later.
            const bool pending_source = std::any_of(
                batch_.begin(), batch_.end(), [&](const auto& op) { return affects_path(op, f); });
            if (!pending_source && !may_exist_remotely(f)) {
                // The module never had the source: the move creates the destination there.
                if (auto raw = vfs_->memfs().read(vfs::meta_sidecar_path(t));
                    raw && fs::is_valid_utf8(*raw))
                    if (auto meta = vfs::parse_meta_sidecar(outgoing_sync_text_of(*raw)))
                        build_upsert(t, *meta, session);
                return;
            }
            batch_.push_back(MoveOp{session.world_guid, session.branch, f, t});
            return;
        }
    }
}

// Answers the open tickets with the same error and forgets them, so no ticket is answered twice.
std::vector<std::pair<std::uint64_t, std::string>> OutgoingSync::fail_tickets(
    const std::string& reason) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const Ticket& t : tickets_)
        out.emplace_back(t.id, "ERR:" + reason);
    tickets_.clear();
    return out;
}

// Answers the tickets that can be decided now and keeps the rest for a later frame.
std::vector<std::pair<std::uint64_t, std::string>> OutgoingSync::judge_tickets() {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    // The order of the reads matters: the worker raises failed before retired, so reading retired
    // first ensures that the failures of a retired slice are seen here.
    const std::uint64_t enqueued = counters_->enqueued.load(), retired = counters_->retired.load(),
                        finished = counters_->finished.load(), failed = counters_->failed.load();
    const auto now = Clock::now();
    const auto table = unsynced();
    std::erase_if(tickets_, [&](Ticket& t) {
        // On first sight the ticket stores the counters and the path and checksum pairs in the
        // table, so later verdicts compare against this moment.
        if (!t.seen) {
            t.seen = true;
            t.enqueued = enqueued;
            t.failed = failed;
            t.finished = finished;
            t.last_progress = now;
            for (const auto& [path, entry] : table)
                t.waiting.emplace_back(path, entry.first);
        }
        if (finished > t.finished) {
            t.finished = finished;
            t.last_progress = now;
        }
        // Nothing is decided until as many operations have retired as were queued at the baseline:
        // with 7 queued and 5 retired, the ticket waits.
        if (retired >= t.enqueued) {
            if (failed > t.failed) {
                out.emplace_back(t.id, "ERR:outgoing sync: " + std::to_string(failed - t.failed) +
                                           " upload(s) failed — content may not be saved, retry");
                return true;
            }
            // A path holds the ticket back only while the same checksum is still unconfirmed. A
            // newer write or a dropped entry releases it.
            const bool still = std::any_of(t.waiting.begin(), t.waiting.end(), [&](const auto& w) {
                auto it = table.find(w.first);
                return it != table.end() && !it->second.second && it->second.first == w.second;
            });
            if (!still) {
                out.emplace_back(t.id, "ok");
                return true;
            }
        }
        // The time runs from the last rise of finished, not from the ticket's start, so a long
        // queue that keeps moving does not stall it.
        if (now - t.last_progress > options_.ticket_stall) {
            out.emplace_back(t.id, "ERR:outgoing sync stalled — content may not be saved, retry");
            return true;
        }
        return false;
    });
    return out;
}

// One step of the sync. The returned pairs are ticket ids with "ok" or a text starting with
// "ERR:".
std::vector<std::pair<std::uint64_t, std::string>> OutgoingSync::frame(
    const std::optional<OutgoingSession>& session, bool offline_boot, bool world_bound) {
    if (!session || !session->client) {
        if (offline_boot) {
            vfs_->drain_events();
            // The dropped operations count as retired because judge_tickets compares retired with
            // enqueued, and they will not reach a worker.
            counters_->retired.fetch_add(batch_.size());
            batch_.clear();
            std::lock_guard guard(shared_->unsynced_lock);
            shared_->unsynced.clear();
            return fail_tickets("offline boot — no live session; content stays local");
        }
        // With a world bound but no session, the events stay undrained, so that a later frame with
        // a session can collect them.
        if (!world_bound)
            if (auto dropped = vfs_->drain_events(); !dropped.empty())
                VORN_DEBUG("[sync-vfs] {} change(s) made with no world bound; not forwarded",
                           dropped.size());
        {
            std::lock_guard guard(shared_->unsynced_lock);
            // Confirmed entries go; unconfirmed ones stay until their upload is settled.
            std::erase_if(shared_->unsynced, [](const auto& e) { return e.second.second; });
        }
        return fail_tickets("no live session — content will sync on reconnect, retry");
    }
    // This must come before the batch size is taken: restored operations add themselves to
    // enqueued and are already in the store, so they must not count as new.
    restore_pending_ops(*session);
    const std::size_t before = batch_.size();
    std::vector<std::pair<std::string, std::size_t>> subtrees;
    for (const VfsChangeEvent& e : vfs_->drain_events())
        collect(e, *session, subtrees);
    fold_moves(batch_, [&](const std::string& path) { return may_exist_remotely(path); });
    persist_new_ops(before);
    // Counted after folding and before the tickets are judged, so a new ticket's baseline includes
    // what this frame queued.
    counters_->enqueued.fetch_add(batch_.size() > before ? batch_.size() - before : 0);
    auto settled =
        tickets_.empty() ? std::vector<std::pair<std::uint64_t, std::string>>{} : judge_tickets();
    send(*session);
    return settled;
}

void OutgoingSync::restore_pending_ops(const OutgoingSession& session) {
    auto store = store_of(*shared_);
    // Comparing with the last store restored from keeps one store from being replayed in each
    // frame.
    if (!store || store.get() == restored_from_) return;
    restored_from_ = store.get();
    std::vector<OutgoingOp> again;
    {
        std::lock_guard guard(store->lock);
        for (const PendingOp& op : store->store.ops())
            again.push_back(outgoing_op_of(op, session.world_guid));
    }
    if (again.empty()) return;
    VORN_INFO("[sync-vfs] sending {} removal(s) and move(s) left unconfirmed by the last run",
              again.size());
    counters_->enqueued.fetch_add(again.size());
    // They are older than what this frame will collect, so they go in front.
    batch_.insert(batch_.begin(), std::make_move_iterator(again.begin()),
                  std::make_move_iterator(again.end()));
}

void OutgoingSync::persist_new_ops(std::size_t from) {
    std::vector<PendingOp> fresh;
    for (std::size_t i = std::min(from, batch_.size()); i < batch_.size(); ++i)
        if (auto op = pending_op_of(batch_[i])) fresh.push_back(std::move(*op));
    // Uploads have no pending form, so when only those are found the store is neither locked nor
    // saved.
    if (fresh.empty()) return;
    auto store = store_of(*shared_);
    if (!store) return;
    std::lock_guard guard(store->lock);
    if (auto persisted = store->store.add_ops(fresh); !persisted)
        VORN_WARN("[sync] pending-write store not saved with {} removal(s) and move(s): {}",
                  fresh.size(), persisted.error());
}

// Starts a worker on the next slice, or returns at once if one is running, the retry delay has not
// passed or nothing is queued.
void OutgoingSync::send(const OutgoingSession& session) {
    if (in_flight_->load()) return;
    // The last worker has cleared the flag but its thread is still joinable, and assigning a new
    // thread over it would terminate the program.
    if (worker_.joinable()) worker_.join();
    {
        // Operations that failed transiently go back in front of everything queued since.
        std::lock_guard guard(shared_->retry_lock);
        if (!shared_->retry.empty()) {
            // New operations wait as well, since sending them now could put them ahead of older
            // ones on the same path.
            if (Clock::now() < shared_->retry_at) return;
            batch_.insert(batch_.begin(), std::make_move_iterator(shared_->retry.begin()),
                          std::make_move_iterator(shared_->retry.end()));
            // The worker already counted these as retired, so they must be counted as queued again
            // to keep the two totals in step.
            counters_->enqueued.fetch_add(shared_->retry.size());
            shared_->retry.clear();
        }
    }
    if (batch_.empty()) return;
    Slice slice = take_slice(batch_, options_.slice_limit);
    for (const auto& wave : slice.waves)
        for (const auto& op : wave)
            for (const std::string& p : touched_paths(op))
                sent_paths_[p] = true;
    // Set before the thread starts, so the next call cannot take the worker for finished before it
    // has begun.
    in_flight_->store(true);
    // The thread captures no this and works on its own slice and on the state handed to it.
    worker_ = std::thread([slice = std::move(slice), client = session.client, shared = shared_,
                           counters = counters_, in_flight = in_flight_, options = options_]() {
        // Starts with the uploads merged away by take_slice: 5 taken and 3 left gives 2.
        std::uint64_t settled = slice.taken - slice.total;
        std::vector<OutgoingOp> retry;
        std::mutex retry_lock;
        for (const auto& all : slice.waves) {
            // An op after a transient failure on its path waits with it, so that the retry
            // cannot land an older operation over a newer one; after a failed subtree delete
            // everything waits.
            std::vector<OutgoingOp> wave;
            {
                std::lock_guard guard(retry_lock);
                const bool barrier_failed = std::any_of(
                    retry.begin(), retry.end(),
                    [](const auto& op) { return std::holds_alternative<DeleteSubtreeOp>(op); });
                for (const OutgoingOp& op : all) {
                    bool blocked = barrier_failed;
                    // Held-back operations are in this list too, so waiting is passed on: if move
                    // a->b fails, a later upsert of b waits, and so does whatever follows on b.
                    for (const OutgoingOp& failed : retry) {
                        if (blocked) break;
                        for (const std::string& p : touched_paths(op))
                            blocked = blocked || affects_path(failed, p);
                        // A subtree delete has no paths of its own, so the test is turned round:
                        // it waits if a failed operation touched something under its prefix.
                        if (const auto* sub = std::get_if<DeleteSubtreeOp>(&op))
                            for (const std::string& p : touched_paths(failed))
                                blocked = blocked || p.starts_with(sub->prefix);
                    }
                    if (blocked) {
                        retry.push_back(op);
                        ++settled;
                    } else {
                        wave.push_back(op);
                    }
                }
            }
            std::atomic<std::size_t> next{0};
            std::atomic<std::uint64_t> done{0};
            auto run = [&] {
                // Each fetch_add hands out an index once, so no two runners take the same
                // operation.
                for (std::size_t i = next.fetch_add(1); i < wave.size(); i = next.fetch_add(1)) {
                    auto outcome = sync_outgoing_op(wave[i], *client, options.limits);
                    finish_op(wave[i], outcome, *shared, *counters, retry, retry_lock);
                    done.fetch_add(1);
                }
            };
            std::vector<std::thread> runners;
            // This thread is a runner too: a concurrency of 4 and a wave of 10 start 3 more
            // threads. An empty wave starts none.
            const std::size_t n = std::min(options.concurrency, wave.size());
            for (std::size_t k = 1; k < n; ++k)
                runners.emplace_back(run);
            run();
            // Joining here keeps the waves in order, as the next one may depend on paths changed
            // in this one.
            for (auto& r : runners)
                r.join();
            settled += done.load();
        }
        {
            std::lock_guard guard(shared->retry_lock);
            if (retry.empty()) {
                shared->backoff = std::chrono::milliseconds{0};
            } else {
                // The delay doubles up to the limit: with a first delay of 1 s and a limit of 5 s
                // it goes 1, 2, 4, 5.
                shared->backoff = shared->backoff.count() == 0
                                      ? options.retry_first
                                      : std::min(shared->backoff * 2, options.retry_max);
                shared->retry_at = Clock::now() + shared->backoff;
                // Keep the batch order of what failed: the wave order is the batch's.
                shared->retry.insert(shared->retry.begin(), retry.begin(), retry.end());
            }
        }
        // Merged, held-back and run operations should add up to taken. A shortfall would be booked
        // as failed, so a ticket gets an error and not an "ok".
        if (slice.taken > settled) {
            counters->finished.fetch_add(slice.taken - settled);
            counters->failed.fetch_add(slice.taken - settled);
        }
        // These two steps come last, in this order: judge_tickets relies on the failures being
        // counted before retired rises, and idle() and send() on the retry list being filled
        // before the flag clears.
        counters->retired.fetch_add(slice.taken);
        in_flight->store(false);
    });
}

}  // namespace vorn::content_sync
