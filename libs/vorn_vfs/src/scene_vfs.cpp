/*
 * Keeps the state that surrounds the virtual file system's bytes: world settings, removed
 * prefixes, play shadows, the local-write ledger, prefetch marks and the queues of events and
 * mutations. The pieces of state sit behind separate mutexes, held while a value is copied,
 * swapped or changed, so getters hand out copies or shared handles. Producers append to a queue,
 * and a consumer takes what is waiting with one of the drain calls. Remote changes and write
 * wake-ups live in process-wide globals instead, so they are shared by all instances. The settings
 * parser and the path predicates are plain functions over their arguments and take no lock.
 */
#include "vorn_vfs/scene_vfs.hpp"

#include <sys/random.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "text_util.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/write_notifier.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

// ---- World settings ----

WorldSettings WorldSettings::parse(std::string_view text) {
    // The result is a flat map with dotted keys. The line [vfs] followed by allow_recursive_remove
    // = "false" is stored as vfs.allow_recursive_remove with the value false, which is the form
    // remove_tree asks for. When a key occurs twice, the later line wins.
    WorldSettings settings;
    settings.source_text = std::string(text);
    std::string section;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        // A # starts a comment only at the front of a line. In x = 1 # note the stored value is 1
        // # note.
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The split is at the first equals sign, so a value may hold more of them: a=b=c gives key
        // a and value b=c. A line without one is skipped and raises no error.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // The two loops strip every leading and trailing quote, not one matched pair, so an
        // unbalanced quote at either end disappears too.
        while (!value.empty() && value.front() == '"')
            value.remove_prefix(1);
        while (!value.empty() && value.back() == '"')
            value.remove_suffix(1);
        settings.values[section.empty() ? std::string(key) : section + "." + std::string(key)] =
            std::string(value);
    }
    return settings;
}

void WorldSettings::set(std::string key, std::string value) {
    values[std::move(key)] = std::move(value);
    // The kept source text no longer matches the values once one has changed, so it is dropped
    // rather than left stale.
    source_text.reset();
}

std::optional<std::string> WorldSettings::get(std::string_view key) const {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// An unrecognised spelling gives the same empty answer as a missing key, so a caller's default
// covers both. The comparison is case-sensitive: True is not recognised.
std::optional<bool> WorldSettings::get_bool(std::string_view key) const {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    const std::string& v = it->second;
    if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
    if (v == "false" || v == "0" || v == "no" || v == "off") return false;
    return std::nullopt;
}

bool is_world_settings_path(std::string_view path) {
    return path == kWorldSettingsPath;
}

bool is_protected_path(std::string_view path) {
    // Trailing slashes go first, so /vorn/source/ is caught like /vorn/source, and / shrinks to
    // the empty path, which counts as protected.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    // These are exact matches. A path below one of these folders is not protected by this check.
    return path.empty() || path == "/vorn" || path == "/vorn/source" || path == "/vorn/runtime" ||
           path == "/vorn/docs" || path == "/vorn/source/libs";
}

bool is_reserved_source_dir(std::string_view path) {
    if (ends_with(path, "/")) path.remove_suffix(1);
    return path == "/vorn/source/libs" || path == "/vorn/source/tmp";
}

bool is_text_content(const Bytes& content) {
    // The size limit of 262144 bytes (256 KiB) is inclusive and is tested first, so larger content
    // skips the UTF-8 scan.
    return content.size() <= 262144 && fs::is_valid_utf8(content);
}

// ---- Mutation display ----

std::string VfsMutation::display() const {
    switch (kind) {
        case Kind::SetTransform:
            return "SetTransform(" + first + ")";
        case Kind::SetLighting:
            return "SetLighting(" + first + ")";
        case Kind::SetSky:
            return "SetSky(" + first + ")";
        case Kind::RegisterComponentType:
            return "RegisterComponentType(" + first + ", path=" + second + ")";
        case Kind::RegisterShader:
            return "RegisterShader(" + first + ", " + second + ")";
        case Kind::UpdateModuleSource:
            return "UpdateModuleSource(" + first + ")";
        case Kind::RestoreComposedAsset:
            return "RestoreComposedAsset(" + first + ")";
        case Kind::RegisterScene:
            return "RegisterScene(" + first + ")";
        case Kind::RegisterTool:
            return "RegisterTool(" + first + ")";
        case Kind::AssetContentChanged:
            return "AssetContentChanged(" + first + ")";
        case Kind::AssetSourceWritten:
            return "AssetSourceWritten(" + first + ", " + (remote ? "remote" : "local") + ")";
        case Kind::AssetSourceDeleted:
            return "AssetSourceDeleted(" + first + ")";
        case Kind::UnregisterComponentType:
            return "UnregisterComponentType(" + first + ")";
        case Kind::AssetSeedCompleted:
            return "AssetSeedCompleted(" + first + ")";
        case Kind::DevWriteBack:
            // Prints the size instead of the bytes, which keeps trace lines short whatever the
            // content is.
            return "DevWriteBack(" + first + ", " + std::to_string(content.size()) + " bytes)";
    }
    return {};
}

// ---- Record ----

SceneVfs::SceneVfs() : resolver_(std::make_shared<VirtualResolver>()) {
    resolver_->set_render_surfaces(render_surfaces_);
}

WorldSettings SceneVfs::settings() const {
    std::lock_guard guard(settings_lock_);
    // The caller gets a snapshot. Changing it has no effect here until it is handed back through
    // replace_settings.
    return settings_;
}

std::optional<std::string> SceneVfs::setting(std::string_view key) const {
    std::lock_guard guard(settings_lock_);
    return settings_.get(key);
}

void SceneVfs::replace_settings(WorldSettings settings) {
    std::lock_guard guard(settings_lock_);
    settings_ = std::move(settings);
}

void SceneVfs::set_manifest_view(ManifestViewHandle view) {
    std::lock_guard guard(manifest_slot_lock_);
    manifest_view_ = std::move(view);
}

ManifestViewHandle SceneVfs::manifest_view_handle() const {
    std::lock_guard guard(manifest_slot_lock_);
    return manifest_view_;
}

void SceneVfs::set_blob_store(std::shared_ptr<BlobStore> store) {
    std::lock_guard guard(blob_slot_lock_);
    blob_store_ = std::move(store);
}

std::shared_ptr<BlobStore> SceneVfs::blob_store() const {
    std::lock_guard guard(blob_slot_lock_);
    return blob_store_;
}

void SceneVfs::set_sync_outbox(std::function<bool(OutgoingSyncMessage)> sender) {
    std::lock_guard guard(outbox_lock_);
    sync_outbox_ = std::move(sender);
}

void SceneVfs::send_sync(OutgoingSyncMessage message) {
    // The lock stays held during the call, so sends from several threads reach the sender one at a
    // time and it can't be replaced halfway through one.
    std::lock_guard guard(outbox_lock_);
    // A closed channel drops the message silently.
    if (sync_outbox_) sync_outbox_(std::move(message));
}

void SceneVfs::set_library_dir_lister(LibraryDirLister lister) {
    std::lock_guard guard(lister_lock_);
    library_dir_lister_ = std::move(lister);
}

void SceneVfs::set_entity_locator(EntityLocator locator) {
    std::lock_guard guard(locator_lock_);
    entity_locator_ = std::move(locator);
}

void SceneVfs::set_write_observer(
    std::function<void(const std::string&, const std::string&)> observer) {
    std::lock_guard guard(observer_lock_);
    write_observer_ = std::move(observer);
}

std::optional<std::string> SceneVfs::cache_only_digest(const std::string& path) const {
    // The lookup normalizes its argument first; neighbours such as local_write and
    // is_play_shadowed compare the path exactly as given.
    const std::string p = normalize_vfs_path(path);
    std::lock_guard guard(cache_only_lock_);
    auto it = cache_only_paths_.find(p);
    if (it == cache_only_paths_.end()) return std::nullopt;
    return it->second;
}

bool SceneVfs::matches_prefix_set(std::string_view path) const {
    std::lock_guard guard(removed_lock_);
    for (const auto& entry : removed_prefixes_) {
        // An entry covers itself and what lies below it. The slash test stops /a/b from also
        // covering /a/bc.
        if (path == entry ||
            (starts_with(path, entry) && path.size() > entry.size() && path[entry.size()] == '/')) {
            return true;
        }
    }
    return false;
}

void SceneVfs::add_removed_prefix(const std::string& path) {
    std::lock_guard guard(removed_lock_);
    // Only an exact duplicate is skipped. Nested entries are kept side by side, whereas
    // record_local_deletion folds them together.
    if (std::find(removed_prefixes_.begin(), removed_prefixes_.end(), path) ==
        removed_prefixes_.end()) {
        removed_prefixes_.push_back(path);
    }
}

void SceneVfs::clear_removed_prefixes(const std::string& path) {
    std::lock_guard guard(removed_lock_);
    // Drops the entries that equal the path or lie above it, since any of those would still make
    // matches_prefix_set report the path as removed. Entries below the path stay.
    std::erase_if(removed_prefixes_, [&](const std::string& entry) {
        return path == entry || (starts_with(path, entry) && path.size() > entry.size() &&
                                 path[entry.size()] == '/');
    });
}

bool SceneVfs::is_play_shadowed(const std::string& path) const {
    std::lock_guard guard(shadow_paths_lock_);
    return play_shadow_paths_.count(path) != 0;
}

// The two optionals answer different questions. An empty outer one means no original was recorded;
// an empty inner one means the path was recorded as having no bytes before play, which remove
// reads as created during play.
std::optional<std::optional<Bytes>> SceneVfs::play_shadow_original(const std::string& path) const {
    std::lock_guard guard(shadow_originals_lock_);
    auto it = play_shadow_originals_.find(path);
    if (it == play_shadow_originals_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SceneVfs::play_shadow_paths() const {
    std::lock_guard guard(shadow_paths_lock_);
    return {play_shadow_paths_.begin(), play_shadow_paths_.end()};
}

bool SceneVfs::forget_play_shadow(const std::string& path) {
    bool known;
    {
        // The inner scope releases the path lock before the originals lock is taken, so the two
        // are not held together and no lock order between them arises.
        std::lock_guard guard(shadow_paths_lock_);
        known = play_shadow_paths_.erase(path) != 0;
    }
    std::lock_guard guard(shadow_originals_lock_);
    play_shadow_originals_.erase(path);
    return known;
}

void SceneVfs::clear_play_shadows() {
    {
        std::lock_guard guard(shadow_paths_lock_);
        play_shadow_paths_.clear();
    }
    std::lock_guard guard(shadow_originals_lock_);
    play_shadow_originals_.clear();
}

std::optional<std::string> SceneVfs::manifest_checksum_for_path(const std::string& path) const {
    auto view = manifest_view_handle();
    if (!view) return std::nullopt;
    // A view that can't be read now gives the same empty answer as a path without an entry, so an
    // empty result does not prove that the manifest lacks the path.
    auto guard = view->try_read(3);
    if (!guard) return std::nullopt;
    const ViewEntry* entry = view->view.find(path);
    if (entry == nullptr) return std::nullopt;
    return entry->checksum;
}

std::set<std::string> SceneVfs::unresolved_ref_paths() const {
    std::lock_guard guard(unresolved_lock_);
    return unresolved_ref_paths_;
}

std::vector<std::string> SceneVfs::dependents_of(const std::string& guid) const {
    std::lock_guard guard(dependents_lock_);
    std::vector<std::string> out;
    if (auto it = dependents_.find(guid); it != dependents_.end()) {
        // One path is added per record, so a source with several recorded references appears
        // several times.
        for (const auto& record : it->second)
            out.push_back(record.source_path);
    }
    return out;
}

// ---- Queues ----

namespace {
bool is_source_path(std::string_view path) {
    constexpr std::string_view kRoot = "/vorn/source";
    // Accepts the root itself or something below it; /vorn/sourcebook fails the slash test.
    return path.rfind(kRoot, 0) == 0 && (path.size() == kRoot.size() || path[kRoot.size()] == '/');
}
}  // namespace

void SceneVfs::emit_event(VfsChangeEvent event) {
    // The counter rises before the read-only filter, so it also counts events that are then
    // dropped.
    ++changes_;
    // A frozen world version queues only remote changes, so nothing local is ever synced.
    if (read_only_workspace &&
        (event.kind == VfsChangeEvent::Kind::RefsChanged || event.origin == WriteOrigin::Local)) {
        return;
    }
    // Both ends are tested because a move out of the source tree matters as much as one into it.
    // RefsChanged events do not wake the notifier.
    if (event.kind != VfsChangeEvent::Kind::RefsChanged &&
        (is_source_path(event.path) || is_source_path(event.to)))
        vfs_write_notifier().notify();
    std::lock_guard guard(events_lock_);
    events_.push_back(std::move(event));
    events_dirty_ = true;
}

std::vector<VfsChangeEvent> SceneVfs::drain_events() {
    std::lock_guard guard(events_lock_);
    std::vector<VfsChangeEvent> taken;
    taken.swap(events_);
    // The dirty flag is cleared under the lock that emit_event sets it under, so an event queued
    // after the swap raises it again.
    events_dirty_ = false;
    return taken;
}

void SceneVfs::queue_mutation(VfsMutation mutation) {
    // The message is built only when trace logging is admitted, which spares the formatting on
    // this frequent path.
    if (detail::vfs_log_admits(detail::LogLevel::Trace)) {
        char self[32];
        std::snprintf(self, sizeof self, "%p", static_cast<const void*>(this));
        detail::vfs_log(detail::LogLevel::Trace,
                        "[VFS] queue_mutation: " + mutation.display() + " (self=" + self + ")");
    }
    ++mutation_counter_;
    std::lock_guard guard(mutations_lock_);
    mutations_.push_back(std::move(mutation));
}

std::vector<VfsMutation> SceneVfs::drain_mutations() {
    std::lock_guard guard(mutations_lock_);
    std::vector<VfsMutation> taken;
    taken.swap(mutations_);
    return taken;
}

std::vector<VfsMutation> SceneVfs::drain_mutations(std::size_t limit) {
    std::lock_guard guard(mutations_lock_);
    std::vector<VfsMutation> taken;
    // With 10 queued and a limit of 4, the oldest 4 are returned and 6 stay in order. When the
    // limit covers the whole queue, a swap avoids moving elements one by one.
    if (mutations_.size() <= limit) {
        taken.swap(mutations_);
        return taken;
    }
    const auto end = mutations_.begin() + static_cast<std::ptrdiff_t>(limit);
    taken.assign(std::make_move_iterator(mutations_.begin()), std::make_move_iterator(end));
    mutations_.erase(mutations_.begin(), end);
    return taken;
}

std::size_t SceneVfs::queued_mutation_count() const {
    std::lock_guard guard(mutations_lock_);
    return mutations_.size();
}

std::string EntityMutation::display() const {
    switch (kind) {
        case Kind::Despawn:
            return "Despawn(" + entity_id + ")";
        case Kind::Rename:
            return "Rename(" + entity_id + ", " + value + ")";
        case Kind::SetParent:
            return "SetParent(" + entity_id + ", " + value + ")";
        case Kind::AddComponent:
            return "AddComponent(" + entity_id + ", " + value + ")";
        case Kind::RemoveComponent:
            return "RemoveComponent(" + entity_id + ", " + value + ")";
    }
    return {};
}

void SceneVfs::queue_entity_mutation(EntityMutation mutation) {
    // The message is built before the move into the queue, which would leave the strings in an
    // unspecified state.
    detail::vfs_log(detail::LogLevel::Info, "[VFS] queue_entity_mutation: " + mutation.display());
    std::lock_guard guard(entity_mutations_lock_);
    entity_mutations_.push_back(std::move(mutation));
}

std::vector<EntityMutation> SceneVfs::drain_entity_mutations() {
    std::lock_guard guard(entity_mutations_lock_);
    std::vector<EntityMutation> taken;
    taken.swap(entity_mutations_);
    return taken;
}

// ---- Prefetch ----

void SceneVfs::prefetch_path(const std::string& path) {
    {
        std::lock_guard guard(prefetching_lock_);
        // The insert doubles as a claim: a second caller for a path already in flight returns at
        // once and does not wait for the first.
        if (!prefetching_.insert(path).second) return;
    }
    auto view = manifest_view_handle();
    auto store = blob_store();
    if (view && store) prefetch_for_resolve(view, store, path);
    {
        // The mark means that an attempt has ended, not that bytes were found; it is set even
        // without a view or a store. It precedes the release of the claim and the notify, so a
        // woken waiter finds it.
        std::lock_guard guard(prefetched_lock_);
        prefetched_.insert(path);
    }
    {
        std::lock_guard guard(prefetching_lock_);
        prefetching_.erase(path);
    }
    prefetch_signal_.notify_all();
}

bool SceneVfs::is_prefetched(const std::string& path) const {
    std::lock_guard guard(prefetched_lock_);
    return prefetched_.count(path) != 0;
}

bool SceneVfs::wait_prefetched(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock guard(prefetched_lock_);
    // This only waits and does not start a prefetch. The predicate is checked before sleeping, so
    // a path that is already marked returns true at once; a timeout returns false.
    return prefetch_signal_.wait_for(guard, timeout, [&] { return prefetched_.count(path) != 0; });
}

// ---- Local-write ledger ----

std::optional<LocalWriteRecord> SceneVfs::local_write(const std::string& path) const {
    std::lock_guard guard(local_writes_lock_);
    auto it = local_writes_.find(path);
    if (it == local_writes_.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, LocalWriteRecord> SceneVfs::local_writes_snapshot() const {
    std::lock_guard guard(local_writes_lock_);
    return local_writes_;
}

void SceneVfs::acknowledge_local_write(const std::string& path, const std::string& checksum) {
    std::lock_guard guard(local_writes_lock_);
    auto it = local_writes_.find(path);
    // The checksum has to match the ledger. If the path was written again in the meantime, an
    // acknowledgement of the earlier bytes leaves the newer record unacknowledged, and
    // drop_acked_local_writes keeps it.
    if (it != local_writes_.end() && it->second.checksum == checksum) it->second.acked = true;
}

void SceneVfs::clear_local_writes() {
    std::lock_guard guard(local_writes_lock_);
    local_writes_.clear();
}

void SceneVfs::drop_acked_local_writes() {
    std::lock_guard guard(local_writes_lock_);
    std::erase_if(local_writes_, [](const auto& entry) { return entry.second.acked; });
}

// ---- Process-wide signals ----

namespace {

std::mutex g_remote_changes_lock;
std::vector<std::pair<std::string, std::string>> g_remote_changes;
std::mutex g_write_event_lock;
std::condition_variable g_write_event;
std::uint64_t g_write_generation = 0;

}  // namespace

void record_remote_change(const std::string& path, const std::string& kind) {
    std::lock_guard guard(g_remote_changes_lock);
    g_remote_changes.emplace_back(path, kind);
}

std::vector<std::pair<std::string, std::string>> take_remote_changes() {
    std::lock_guard guard(g_remote_changes_lock);
    std::vector<std::pair<std::string, std::string>> taken;
    taken.swap(g_remote_changes);
    return taken;
}

void notify_write_event() {
    {
        std::lock_guard guard(g_write_event_lock);
        // The counter changes under the lock the waiters use, so a change can't slip in between a
        // waiter's test and its sleep.
        ++g_write_generation;
    }
    g_write_event.notify_all();
}

bool wait_for_write_event(std::chrono::milliseconds timeout) {
    std::unique_lock guard(g_write_event_lock);
    // The generation is taken on entry, so only a write after that point ends the wait. The
    // counter also tells a real event from a spurious wake-up.
    const std::uint64_t seen = g_write_generation;
    return g_write_event.wait_for(guard, timeout, [&] { return g_write_generation != seen; });
}

std::string new_guid() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on from the filled offset until all 16 are there.
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without randomness no identity can be minted safely.
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
    // Sets the version 4 and variant bits of a random UUID and leaves the other bits random: 0xAB
    // in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return persistence::guid_from_bytes(bytes).str();
}

}  // namespace vorn::vfs
