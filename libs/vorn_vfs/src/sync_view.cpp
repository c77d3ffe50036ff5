// The sync view below /vorn/runtime/sync: the status document and the conflicted paths.

#include "json_reader.hpp"
#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

// The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler would
// throw in dump() and lose the whole document.
std::string pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Turns the flat name of a conflict entry back into a path: "a::b.luau" becomes "a/b.luau".
std::string decode_conflict_name(std::string_view name) {
    return replace_all(name, "::", "/");
}

}  // namespace

void SceneVfs::set_sync_subscription(std::shared_ptr<std::atomic<bool>> content_synced) {
    std::lock_guard guard(subscription_lock_);
    subscription_ = std::move(content_synced);
}

void SceneVfs::set_sync_progress(std::shared_ptr<std::atomic<std::uint64_t>> applied) {
    std::lock_guard guard(progress_lock_);
    progress_ = std::move(applied);
}

// Builds the status from separate snapshots, with each lock held just for its own part, so the
// numbers need not all belong to one instant. The subscription pointer is copied under its lock;
// the copy keeps the flag alive for the load that follows.
std::string SceneVfs::sync_status_json() {
    nlohmann::json status = nlohmann::json::object();
    std::shared_ptr<std::atomic<bool>> subscription;
    {
        std::lock_guard guard(subscription_lock_);
        subscription = subscription_;
    }
    status["subscribed"] = subscription != nullptr;
    status["content_synced"] = subscription ? subscription->load() : false;
    std::uint64_t applied = 0;
    {
        std::lock_guard guard(progress_lock_);
        if (progress_) applied = progress_->load();
    }
    status["progress"] = {{"applied", applied}, {"expected", nullptr}};
    std::size_t pending = 0, conflicts = 0;
    if (auto view = manifest_view_handle()) {
        // Without a manifest view or a read guard both counts stay 0, so 0 does not prove that
        // nothing is pending.
        if (auto guard = view->try_read_pending(3)) {
            pending = view->pending.size();
            for (const auto& [path, record] : view->pending)
                conflicts += record.conflicted ? 1 : 0;
        }
    }
    status["pending_writes"] = pending;
    status["conflicts"] = conflicts;
    return pretty(status);
}

// Returns a copy, so the caller can use the record after the read guard is gone. An empty result
// covers three cases: no view, no guard, and no entry for the path.
std::optional<PendingRecord> SceneVfs::pending_record_for_path(const std::string& path) const {
    auto view = manifest_view_handle();
    if (!view) return std::nullopt;
    auto guard = view->try_read_pending(3);
    if (!guard) return std::nullopt;
    auto it = view->pending.find(path);
    if (it == view->pending.end()) return std::nullopt;
    return it->second;
}

VfsResult<Bytes> SceneVfs::conflict_local_bytes(const PendingRecord& record) {
    // The parsed digest is used just as a check; the read below takes the original hex text.
    auto digest = persistence::parse_sha256_hex(record.local_sha);
    if (!digest) return VfsError::other("unparseable local_sha: " + digest.error().message());
    auto store = blob_store();
    if (!store) return VfsError::not_found("blob store not wired");
    // There are two layers to test: a failed read is an error, while a successful read with an
    // empty optional means the bytes are not held locally.
    auto bytes = store->read_cached(record.local_sha);
    if (!bytes) return VfsError::other("blob read failed: " + bytes.error().text());
    if (!bytes->has_value())
        return VfsError::not_found("conflict bytes for " + record.path + " not resident locally");
    return std::move(**bytes);
}

VfsResult<Bytes> SceneVfs::conflict_record_json(std::string_view name) {
    const std::string path = decode_conflict_name(name);
    auto record = pending_record_for_path(path);
    if (!record || !record->conflicted) return VfsError::not_found("no conflict for " + path);
    nlohmann::json conflict = nlohmann::json::object();
    conflict["base_sha"] =
        record->base_sha ? nlohmann::json(*record->base_sha) : nlohmann::json(nullptr);
    conflict["local_sha"] = record->local_sha;
    auto backend = manifest_checksum_for_path(path);
    conflict["backend_sha"] = backend ? nlohmann::json(*backend) : nlohmann::json(nullptr);
    auto local = conflict_local_bytes(*record);
    // Unreadable local bytes also give false, so the record is still served when the blob is
    // absent.
    conflict["isBinary"] = local ? !fs::is_valid_utf8(*local) : false;
    return fs::to_bytes(pretty(conflict));
}

// An empty optional means the name does not belong to this view, whereas an error inside the
// optional is a final answer. The suffix test must come before the plain lookup:
// "conflicts/a::b.luau.meta.json" loses its 10-character prefix and 10-character suffix and yields
// the record of "a/b.luau", while "conflicts/a::b.luau" yields the local bytes.
std::optional<VfsResult<Bytes>> SceneVfs::read_sync_view(std::string_view remainder) {
    if (remainder == "status") return VfsResult<Bytes>(fs::to_bytes(sync_status_json()));
    // Canonical paths never end in "/", so the folder itself arrives as "conflicts".
    if (remainder == "conflicts")
        return VfsResult<Bytes>(VfsError::other("cannot read directory — use ls"));
    if (!starts_with(remainder, "conflicts/")) return std::nullopt;
    const std::string_view rest = remainder.substr(10);
    if (rest.empty()) return VfsResult<Bytes>(VfsError::other("cannot read directory — use ls"));
    if (ends_with(rest, ".meta.json"))
        return conflict_record_json(rest.substr(0, rest.size() - 10));
    const std::string path = decode_conflict_name(rest);
    auto record = pending_record_for_path(path);
    if (!record || !record->conflicted)
        return VfsResult<Bytes>(VfsError::not_found("no conflict for " + path));
    return conflict_local_bytes(*record);
}

}  // namespace vorn::vfs
