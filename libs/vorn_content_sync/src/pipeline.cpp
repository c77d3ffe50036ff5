/*
 * Connects one world and branch of a remote database module to a local virtual file system, and
 * picks up local writes left over from the last run. Row callbacks turn manifest rows into deltas
 * and send them through a channel to a pump thread, which is handed the shared manifest view. In
 * the other direction, the file system queues messages that a recorder thread turns into pending
 * records and pinned blobs. A barrier thread waits for the first full sync and then compares the
 * leftover records with the view. Start puts the channel, callbacks and stores in place before it
 * subscribes; the destructor cuts off the sources before it joins the threads.
 */
#include "vorn_content_sync/pipeline.hpp"

#include <set>

#include "vorn_live_session/cache_queries.hpp"
#include "vorn_log/log.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_world_module/tables.hpp"

namespace vorn::content_sync {

namespace {

using world_module::ManifestEntryRow;

// An empty result means the limit ran out. On success the value is taken out of the future, so
// each future can be used once.
template <class T>
std::optional<T> wait_future(std::future<T>& f, std::chrono::milliseconds limit) {
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// Presents each cached row as an insert, whatever change brought it into the cache. Rows of other
// worlds or branches, and rows that do not translate, are left out.
std::vector<ManifestDelta> cache_snapshot(const live_session::SpacetimeClient& client,
                                          const std::string& world, const std::string& branch) {
    std::vector<ManifestDelta> out;
    for (const ManifestEntryRow& row : client.all_manifest_entries()) {
        if (row.world_guid != world || row.branch != branch) continue;
        if (auto d = translate_manifest_row(row, vfs::DeltaEvent::Op::Insert)) out.push_back(*d);
    }
    return out;
}

// Pins both sides of each record: the local bytes, which may have to be written again, and the
// base they were made from. The hashes are checked because the parser accepts any string for them.
// Callers hold the store's lock, except during start, when no other thread has the store yet.
void pin_all(vfs::BlobStore& blobs, const PendingWriteStore& store) {
    std::vector<std::string> digests;
    for (const PendingRecord& r : store.snapshot()) {
        if (persistence::is_sha256_hex(r.local_sha)) digests.push_back(r.local_sha);
        if (r.base_sha && persistence::is_sha256_hex(*r.base_sha)) digests.push_back(*r.base_sha);
    }
    blobs.pin(digests);
}

// A failed save is logged and not passed on, since the change is already in memory and the next
// successful save includes it.
void log_persist(const vorn::Result<void>& persisted, const std::string& path) {
    if (!persisted)
        VORN_WARN("[sync] pending-write store not saved after the change of {}: {}", path,
                  persisted.error());
}

}  // namespace

// Tries the text blob call first, then asks for a URL and downloads from it. Being deferred,
// nothing is sent until someone calls get() or wait(), and the work then runs on that thread. The
// lambda copies the members it needs instead of capturing this, so the future may outlive the
// provider.
std::future<persistence::BlobAnswer> ModuleBlobProvider::fetch(std::string sha) const {
    return std::async(
        std::launch::deferred,
        [world = world_guid_, client = client_, limits = limits_,
         sha]() -> persistence::BlobAnswer {
            using persistence::BlobProviderError;
            using TextOutcome = world_module::ProcedureOutcome<std::optional<std::string>>;
            // The promise is shared with the callback because a reply may come after the wait has
            // given up; the callback then still has a live promise to fill.
            auto text_done = std::make_shared<std::promise<TextOutcome>>();
            auto text_reply = text_done->get_future();
            world_module::get_text_blob(client->connection(), sha, [text_done](TextOutcome o) {
                text_done->set_value(std::move(o));
            });
            auto text = wait_future(text_reply, limits.blob_calls.limit);
            if (!text) return vorn::err(BlobProviderError::failed(sha, "get_text_blob: no reply"));
            // An error and an answer without text both fall through to the URL route. Text that is
            // present but empty is a valid answer and returns zero bytes.
            if (*text && **text) return persistence::Bytes((**text)->begin(), (**text)->end());

            using UrlOutcome = world_module::ProcedureOutcome<world_module::BlobUrlResult>;
            auto url_done = std::make_shared<std::promise<UrlOutcome>>();
            auto url_reply = url_done->get_future();
            world_module::get_blob_url(client->connection(), world, sha, [url_done](UrlOutcome o) {
                url_done->set_value(std::move(o));
            });
            auto url = wait_future(url_reply, limits.blob_calls.limit);
            if (!url) return vorn::err(BlobProviderError::failed(sha, "get_blob_url: no reply"));
            if (!*url) {
                // The module answering with a failure is reported as a missing blob, while other
                // failures keep their text, so the caller can tell "not there" from "could not
                // ask".
                if (url->error().kind == world_module::ProcedureFailure::Kind::Module)
                    return vorn::err(BlobProviderError::not_found(sha));
                return vorn::err(BlobProviderError::failed(sha, url->error().text));
            }
            // The download runs under put_timeout, not under the blob call limit used for the two
            // calls above.
            auto got = http_get((*url)->url, limits.put_timeout, client->ca_file());
            if (!got) return vorn::err(BlobProviderError::failed(sha, "GET: " + got.error()));
            if (got->status == 404) return vorn::err(BlobProviderError::not_found(sha));
            // 404 was handled above as a missing blob. Anything else outside 200 to 299 is a
            // failure, so a 302 that comes back from http_get ends here too.
            if (got->status < 200 || got->status >= 300)
                return vorn::err(BlobProviderError::failed(
                    sha, "GET returned " + std::to_string(got->status) + " " + got->reason));
            return persistence::Bytes(got->body.begin(), got->body.end());
        });
}

std::vector<std::string> world_content_queries(const std::string& world_guid,
                                               const std::string& branch) {
    // Both values end up inside quoted SQL literals, so they are escaped first. World w1 on branch
    // main gives WHERE world_guid = 'w1' AND branch = 'main'.
    const std::string w = "'" + live_session::escape_sql_quotes(world_guid) + "'";
    const std::string b = "'" + live_session::escape_sql_quotes(branch) + "'";
    const std::string wb = " WHERE world_guid = " + w + " AND branch = " + b;
    const std::string only_w = " WHERE world_guid = " + w;
    // Three scopes are mixed here: world and branch, world alone, and whole tables. stage_entries
    // and module_config carry no filter, so their rows are not limited to this world.
    return {"SELECT * FROM manifest_entries" + wb,
            "SELECT * FROM stages" + wb,
            "SELECT * FROM stage_entries",
            "SELECT * FROM branch_heads" + wb,
            "SELECT * FROM commits" + only_w,
            "SELECT * FROM commit_manifest_entries" + wb,
            "SELECT * FROM pending_publishes" + only_w,
            "SELECT * FROM client_tasks" + only_w,
            "SELECT * FROM world_acl_mirror" + only_w,
            "SELECT * FROM world_meta_mirror" + only_w,
            "SELECT * FROM play_mode_sessions" + only_w,
            "SELECT * FROM module_config",
            "SELECT * FROM world_data" + only_w,
            "SELECT * FROM world_user_data" + only_w};
}

// Kept apart from the content queries so that a module that refuses these tables does not take the
// content subscription down with it.
std::vector<std::string> world_vcs_queries(const std::string& world_guid) {
    const std::string w = "'" + live_session::escape_sql_quotes(world_guid) + "'";
    return {"SELECT * FROM merge_conflicts WHERE world_guid = " + w,
            "SELECT * FROM remote_refs WHERE world_guid = " + w};
}

// Fails just when the blob store cannot be opened. A pending store that cannot be loaded costs the
// recorder, the barrier and the outbox, but the pipeline still runs and serves remote content.
vorn::Result<std::shared_ptr<ContentSyncPipeline>> ContentSyncPipeline::start(
    PipelineOptions options, std::shared_ptr<live_session::SpacetimeClient> client,
    std::shared_ptr<vfs::SceneVfs> vfs) {
    if (options.branch.empty()) options.branch = "main";
    std::shared_ptr<ContentSyncPipeline> p(new ContentSyncPipeline());
    p->options_ = options;
    p->client_ = client;
    p->vfs_ = vfs;
    // These are references into the pipeline's own options. The lambdas below capture them by
    // value and so hold their own copies, which stay valid after the pipeline is gone.
    const std::string& world = p->options_.world_guid;
    const std::string& branch = p->options_.branch;

    persistence::SharedBlobProvider provider =
        std::make_shared<ModuleBlobProvider>(world, client, options.limits);
    // The module provider is wrapped rather than replaced, and the blob store sees a single
    // provider either way.
    if (options.fallback_blobs)
        provider = std::make_shared<persistence::FallbackBlobProvider>(std::move(provider),
                                                                       options.fallback_blobs);
    auto opened = vfs::BlobStore::open(options.cache_root, std::move(provider));
    if (!opened) {
        VORN_ERROR("[spacetime-vfs] BlobStore::open({}) failed: {}", options.cache_root.string(),
                   opened.error().text());
        return vorn::make_error("BlobStore::open(" + options.cache_root.string() +
                                ") failed: " + opened.error().text());
    }
    p->blobs_ = *opened;
    p->view_ = std::make_shared<vfs::LockedManifestView>();
    p->channel_ = std::make_shared<DeltaChannel>(options.channel_capacity);
    {
        // Publishes the pipeline's own flag and progress objects under the world's name, so code
        // that holds just the client can follow the sync. A second pipeline for the same world
        // replaces these entries.
        auto& sync = client->sync_state();
        std::unique_lock guard(sync.flags_mutex);
        sync.content_synced[world] = p->content_synced_;
        sync.applied_rows[world] = p->progress_;
    }
    PumpArgs args{p->channel_,
                  p->view_,
                  vfs,
                  p->blobs_,
                  p->content_synced_,
                  p->progress_,
                  [client, world, branch] { return cache_snapshot(*client, world, branch); }};
    // Started before the row callbacks are registered, so the channel has a reader when the first
    // row comes in. The arguments hold shared ownership of what the pump uses, so it needs no
    // pointer to the pipeline.
    p->pump_ =
        std::thread([args = std::move(args)]() mutable { run_manifest_pump(std::move(args)); });

    world_module::TableHandle<ManifestEntryRow> table(client->shared_connection());
    // Holds the channel weakly, so a callback that runs late finds it gone and drops the row
    // instead of keeping it alive.
    auto forward = [channel = std::weak_ptr<DeltaChannel>(p->channel_), world, branch](
                       const ManifestEntryRow& row, vfs::DeltaEvent::Op op) {
        // The client's table can hold rows of other worlds and branches, so each row is filtered
        // again here.
        if (row.world_guid != world || row.branch != branch) return;
        auto ch = channel.lock();
        auto delta = translate_manifest_row(row, op);
        if (delta) {
            if (ch) ch->send(std::move(*delta));
            return;
        }
        // A delete that does not translate is just logged. An insert or update must still be sent,
        // as the next step does.
        if (op == vfs::DeltaEvent::Op::Delete) {
            VORN_WARN("[spacetime-vfs] delete translation failed: {}", delta.error());
            return;
        }
        VORN_WARN(
            "[spacetime-vfs] {} translation failed for row_id={} path={}: {} — sending "
            "counted tombstone so the content-synced watermark still advances (#3920)",
            op == vfs::DeltaEvent::Op::Insert ? "insert" : "update", row.row_id, row.path,
            delta.error());
        // A delta without a value stands in for the row. The sync message sent later carries the
        // number of cached rows, so with 10 rows and one that does not translate, the pump would
        // otherwise see 9 and keep waiting for the tenth.
        if (ch) ch->send(ManifestDelta{row.world_guid, row.row_id, op, std::nullopt});
    };
    p->callbacks_.push_back(table.on_insert(
        [forward](const ManifestEntryRow& row) { forward(row, vfs::DeltaEvent::Op::Insert); }));
    // An update hands over the old row and the new one; just the new one is forwarded.
    p->callbacks_.push_back(
        table.on_update([forward](const ManifestEntryRow&, const ManifestEntryRow& row) {
            forward(row, vfs::DeltaEvent::Op::Update);
        }));
    p->callbacks_.push_back(table.on_delete(
        [forward](const ManifestEntryRow& row) { forward(row, vfs::DeltaEvent::Op::Delete); }));

    vfs->set_manifest_view(p->view_);
    vfs->set_blob_store(p->blobs_);

    auto file = pending_file_for(options.blob_cache_dir, world);
    // An unusable world GUID and a failed load are folded into one result, so both take the same
    // warning path below.
    vorn::Result<PendingWriteStore> loaded =
        file ? PendingWriteStore::load(*file)
             : vorn::Result<PendingWriteStore>(vorn::make_error(file.error()));
    if (!loaded) {
        VORN_WARN(
            "[sync] pending-write store unavailable for {}: {} — unsynced writes will not "
            "survive restart",
            world, loaded.error());
    } else {
        // Pinning and the copy into survivors_ come before the move, which empties the loaded
        // store. survivors_ stays as it was loaded, so the barrier can tell old records from those
        // made in this run.
        pin_all(*p->blobs_, *loaded);
        p->survivors_ = loaded->snapshot();
        p->pending_ = std::make_shared<SharedPendingStore>(std::move(*loaded));
        // Waits until recorded work has reached the store, for 5 seconds at most. An empty queue
        // is not enough, because the recorder takes a message off the queue before it handles it;
        // hence the recording flag. The lambda holds the shared state and not the pipeline.
        p->pending_->wait_recorded = [state = p->state_] {
            std::unique_lock guard(state->lock);
            state->changed.wait_for(guard, std::chrono::seconds(5), [&] {
                return state->stopping || (state->queue.empty() && !state->recording);
            });
        };
        // The stopping check and the push share one lock, so a message is either refused with
        // false or queued while the recorder is still bound to drain it.
        vfs->set_sync_outbox([state = p->state_](vfs::OutgoingSyncMessage m) {
            {
                std::lock_guard guard(state->lock);
                if (state->stopping) return false;
                state->queue.push_back(std::move(m));
            }
            state->changed.notify_all();
            return true;
        });
        vfs->set_sync_subscription(p->content_synced_);
        vfs->set_sync_progress(p->progress_);
        // Both threads get a raw pointer: shared ownership would keep the pipeline alive and its
        // destructor, which ends them, from running. They start after pending_ and survivors_ are
        // set, because they use both without checking.
        p->recorder_ = std::thread([raw = p.get()] { raw->run_recorder(); });
        p->barrier_ = std::thread([raw = p.get()] { raw->run_barrier(); });
    }

    auto& connection = client->connection();
    dbclient::SubscriptionCallbacks content;
    // The connection holds this until it ends and runs it on its own thread, and the client
    // owns the connection: a strong capture would keep the client alive for as long as the
    // connection, and the connection's end would then destroy the client on the very thread
    // the client's teardown waits for. The reference taken here goes on to the warm task and
    // is never the last one dropped on the connection's thread.
    content.on_applied = [weak_client = std::weak_ptr<live_session::SpacetimeClient>(client), world,
                          branch, channel = std::weak_ptr<DeltaChannel>(p->channel_),
                          blobs = std::weak_ptr<vfs::BlobStore>(p->blobs_),
                          limits = options.limits.blob_calls] {
        auto client = weak_client.lock();
        if (!client) return;
        {
            auto& sync = client->sync_state();
            std::lock_guard guard(sync.applied_mutex);
            sync.applied_worlds.insert(world);
        }
        VORN_DEBUG("SpacetimeDB subscribe_world initial snapshot applied for {}", world);
        // Carries the number of cached rows for this world and branch, which is the total that the
        // placeholder deltas above keep reachable.
        if (auto ch = channel.lock())
            ch->send(ContentSynced{world, client->count_manifest_entries(world, branch)});
        // The text blobs in one request, so that first reads need not fetch them one by one.
        // The task holds only the client and the store and ends by itself (a dead client
        // ends its wait), so nothing waits for it.
        std::thread([client = std::move(client), world, branch, blobs, limits] {
            if (auto store = blobs.lock())
                (void)warm_text_blobs(*client, world, branch, *store, limits);
        }).detach();
    };
    content.on_error = [](const std::string& error) {
        VORN_ERROR(
            "SpacetimeDB subscribe_world subscription REJECTED — the initial content sync "
            "will receive zero rows and the world load will stall until this is resolved: "
            "{}",
            error);
    };
    // Subscribing comes after the callbacks, the view and the stores are in place, so the first
    // rows do not arrive before there is something to take them.
    connection.subscribe(world_content_queries(world, branch), std::move(content));
    dbclient::SubscriptionCallbacks vcs;
    vcs.on_error = [](const std::string& error) {
        VORN_WARN(
            "SpacetimeDB vcs-tables subscription unavailable (module older than this "
            "engine?) — merge surfaces read empty until the module is updated: {}",
            error);
    };
    connection.subscribe(world_vcs_queries(world), std::move(vcs));
    VORN_INFO("[spacetime-vfs] pipeline live for world {} (cache_root={})", world,
              options.cache_root.string());
    return p;
}

// The row callbacks go first, so no new deltas come in while the rest shuts down. Recorder and
// barrier use members through a raw pointer, so both must be joined before any member is
// destroyed.
ContentSyncPipeline::~ContentSyncPipeline() {
    for (auto id : callbacks_)
        client_->connection().remove_callback(id);
    {
        std::lock_guard guard(state_->lock);
        // Set under the lock so that a thread which has just tested its condition and is about to
        // sleep cannot miss the notification.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // Closed before the join, because the pump reads from this channel. It is null when start gave
    // up before creating it.
    if (channel_) channel_->close();
    if (pump_.joinable()) pump_.join();
    // The recorder first works through what is still queued, so accepted messages reach the store
    // before the join returns.
    if (recorder_.joinable()) recorder_.join();
    if (barrier_.joinable()) barrier_.join();
}

bool ContentSyncPipeline::wait_content_synced(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The flag is tested before the deadline, so a limit of zero still returns true when the sync
    // is already done, and a flag set during the last sleep is still seen.
    while (!content_synced_->load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The flag is set at the end of run_barrier and not on its early returns, so false can mean that
// the work is still going on or that it was skipped.
bool ContentSyncPipeline::wait_reconciled(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, limit, [&] { return state_->reconciled; });
}

bool ContentSyncPipeline::known_remotely(const std::string& path) const {
    auto guard = view_->try_read(3);
    // A busy view answers "maybe", which only keeps a move from being folded away.
    if (!guard) return true;
    return view_->view.find(path) != nullptr;
}

// Takes the store's lock itself, so it must be called with that lock free, and it needs pending_
// to be set. A path without a record is left alone and causes no save.
void ContentSyncPipeline::forget(const std::string& path) {
    std::lock_guard guard(pending_->lock);
    // A copy of the record, so its hashes can still be read after the removal below.
    auto record = pending_->store.find(path);
    if (!record) return;
    log_persist(pending_->store.remove(path), path);
    std::vector<std::string> digests;
    if (persistence::is_sha256_hex(record->local_sha)) digests.push_back(record->local_sha);
    if (record->base_sha && persistence::is_sha256_hex(*record->base_sha))
        digests.push_back(*record->base_sha);
    blobs_->unpin(digests);
    // Another record may name the same blob: if a and b both hold digest X, forgetting a unpins X,
    // and pinning the remaining records again protects it for b.
    pin_all(*blobs_, pending_->store);
}

// Covers the path itself and what lies below it. With trailing slashes stripped, "a/b/" becomes
// "a/b", which matches "a/b" and "a/b/c" but not "a/bc".
void ContentSyncPipeline::forget_under(std::string dir) {
    while (dir.ends_with('/'))
        dir.pop_back();
    std::vector<std::string> paths;
    {
        // Paths are collected under the lock and forgotten after it is released, because forget
        // takes the same lock.
        std::lock_guard guard(pending_->lock);
        for (const PendingRecord& r : pending_->store.snapshot())
            if (r.path == dir || r.path.starts_with(dir + "/")) paths.push_back(r.path);
    }
    for (const std::string& p : paths)
        forget(p);
}

// Handles one message at a time in queue order, so a write followed by a delete of the same path
// ends without a record.
void ContentSyncPipeline::run_recorder() {
    for (;;) {
        vfs::OutgoingSyncMessage m;
        {
            std::unique_lock guard(state_->lock);
            state_->changed.wait(guard, [&] { return state_->stopping || !state_->queue.empty(); });
            // Waking with an empty queue means the pipeline is stopping. With messages left, the
            // loop goes on even when stopping is set.
            if (state_->queue.empty()) return;
            m = std::move(state_->queue.front());
            state_->queue.pop_front();
            // Set under the same lock as the pop, so a waiter cannot see an empty queue and an
            // idle recorder while this message is still unhandled.
            state_->recording = true;
        }
        if (auto* write = std::get_if<vfs::SyncWrite>(&m)) {
            // The bytes go into the blob store before the record that names them is saved, so the
            // record does not reach the disk ahead of its content.
            if (write->text) (void)blobs_->put(*write->text);
            std::lock_guard guard(pending_->lock);
            // Replaces an earlier record for the path, so its acked and conflict flags start again
            // as false.
            log_persist(
                pending_->store.insert({write->path, write->digest, write->base, false, false}),
                write->path);
            pin_all(*blobs_, pending_->store);
        } else if (auto* del = std::get_if<vfs::SyncDelete>(&m)) {
            forget_under(del->path);
        } else if (auto* settled = std::get_if<vfs::SyncSettled>(&m)) {
            // The module holds the local content now: nothing is left to send again.
            forget(settled->path);
        }
        {
            std::lock_guard guard(state_->lock);
            state_->recording = false;
        }
        state_->changed.notify_all();
    }
}

// Settles each leftover record by comparing three hashes: the local one, the base it was made
// from, and the one in the view now. Remote equal to local means done, remote equal to base means
// the local bytes can be written again, and anything else is a conflict.
void ContentSyncPipeline::run_barrier() {
    {
        // The pump sets the flag without telling anyone, so it is polled.
        std::unique_lock guard(state_->lock);
        std::chrono::milliseconds waited{0};
        bool fired = content_synced_->load();
        while (!fired && !state_->stopping && waited < options_.barrier_limit) {
            state_->changed.wait_for(guard, options_.barrier_poll);
            waited += options_.barrier_poll;
            // Read again after each wait, so a flag set during the last interval still counts as
            // fired.
            fired = content_synced_->load();
        }
        if (state_->stopping) return;
        if (!fired) {
            VORN_WARN(
                "[sync] content-sync barrier never fired within {}s; pending-write "
                "reconcile skipped",
                options_.barrier_limit.count() / 1000);
            return;
        }
    }
    const std::string empty_digest = sha256_hex({});
    // Only what survived the last run, as it was loaded: a write made since has a record of
    // its own that the outgoing sync carries, and putting older bytes back would undo it.
    std::vector<PendingRecord> records;
    {
        std::lock_guard guard(pending_->lock);
        // Compares whole records, so one that was replaced, removed or flagged since loading is
        // left out.
        for (const PendingRecord& r : survivors_)
            if (pending_->store.find(r.path) == r) records.push_back(r);
    }
    for (const PendingRecord& r : records) {
        if (r.local_sha == empty_digest) {
            VORN_INFO(
                "[sync] dropping pending record for {}: empty content never uploads, the "
                "record can never drain",
                r.path);
            forget(r.path);
            continue;
        }
        std::optional<std::string> backend;
        {
            // The view's lock is held just long enough to copy the checksum, not across the fetch
            // and write below.
            std::shared_lock guard(view_->lock);
            if (const vfs::ViewEntry* e = view_->view.find(r.path)) backend = e->checksum;
        }
        if (backend && *backend == r.local_sha) {
            forget(r.path);
            continue;
        }
        // Two empty optionals also compare equal, which covers a new local file that the remote
        // side does not have. With base B, a remote B allows the write, while a remote C, or no
        // remote entry at all, falls through to the conflict.
        if (backend == r.base_sha) {
            if (!persistence::is_sha256_hex(r.local_sha)) {
                VORN_WARN(
                    "[sync] pending record for {} has unparseable local_sha {}: {}; "
                    "skipping fast-forward",
                    r.path, r.local_sha, "expected 64 lower-case hex characters");
                // The record stays in the store, so the next start looks at it again. The same
                // holds for a failed fetch or write below.
                continue;
            }
            auto bytes = blobs_->fetch(r.local_sha);
            if (!bytes) {
                VORN_WARN("[sync] fast-forward of {} could not fetch local bytes {}: {}", r.path,
                          r.local_sha, bytes.error().text());
                continue;
            }
            // The record is not removed here, even on success. It goes when a settled message
            // arrives, or when a later start finds the remote hash equal to the local one.
            auto written = vfs_->write_with_origin(r.path, *bytes, vfs::WriteOrigin::Local);
            if (!written)
                VORN_WARN("[sync] fast-forward re-materialise of {} failed: {}", r.path,
                          written.error().message);
            continue;
        }
        std::lock_guard guard(pending_->lock);
        // Checked again under the lock, since the recorder may have put in a newer record
        // meanwhile and the flag belongs to the old one. Neither side's content is touched.
        if (pending_->store.find(r.path) == r)
            log_persist(pending_->store.set_conflict(r.path, true), r.path);
    }
    {
        std::lock_guard guard(state_->lock);
        // Means that each leftover record was looked at, not that each was resolved: skipped and
        // conflicting ones are still in the store.
        state_->reconciled = true;
    }
    state_->changed.notify_all();
}

}  // namespace vorn::content_sync
