// Components and toolbox tools registered from written sources, the side-effect gate of the
// initial content sync, and the completion of typed-asset folders as their files land.

#include <algorithm>

#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

using detail::LogLevel;
using detail::vfs_log;
using fs::ends_with;
using fs::starts_with;

namespace {

// How long an asset must stay untouched before one change notice reports a burst of writes.
constexpr auto kTouchSettle = std::chrono::milliseconds(200);

// "/source/a/b.component" gives "b.component"; a path without a slash is returned whole.
std::string registrations_last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Queues the type registration and then updates the list of components, which holds one entry per
// name. Registering a known name replaces its source, path and readme in place.
void SceneVfs::register_component(const std::string& name, const std::string& source,
                                  const std::string& path) {
    queue_mutation(
        {VfsMutation::Kind::RegisterComponentType, false, name, path, fs::to_bytes(source)});
    std::optional<std::string> readme;
    std::string_view folder;
    if (ends_with(path, "/init.luau")) {
        // 10 is the length of "/init.luau", and 9 below that of "/init.lua". Any other file name
        // leaves folder empty, so no readme is looked for.
        folder = std::string_view(path).substr(0, path.size() - 10);
    } else if (ends_with(path, "/init.lua")) {
        folder = std::string_view(path).substr(0, path.size() - 9);
    }
    if (!folder.empty() && ends_with(folder, ".component")) {
        // Read before the registry lock is taken, which keeps file access out of the locked
        // section. A missing README or one that is not valid UTF-8 leaves readme empty, and that
        // also clears the readme of an earlier registration.
        if (auto bytes = memfs_.read(std::string(folder) + "/README.md");
            bytes && fs::is_valid_utf8(*bytes)) {
            readme = fs::to_string(*bytes);
        }
    }
    std::lock_guard guard(registry_lock_);
    for (auto& c : components_) {
        if (c.name == name) {
            c.source = source;
            c.path = path;
            c.readme = std::move(readme);
            return;
        }
    }
    components_.push_back({name, source, path, std::move(readme)});
}

std::vector<ComponentRegistration> SceneVfs::registered_components() const {
    // The caller gets a copy, so it can go through the list after the lock is released.
    std::lock_guard guard(registry_lock_);
    return components_;
}

void SceneVfs::upsert_toolbox_tool(ToolboxToolEntry entry) {
    std::unique_lock guard(tools_lock_);
    // The id is copied first because entry is moved from in the next statement, which also needs
    // the key.
    const std::string id = entry.id;
    toolbox_tools_.insert_or_assign(id, std::move(entry));
}

std::optional<ToolboxToolEntry> SceneVfs::toolbox_tool(const std::string& id) const {
    // Lookups share the lock with each other and wait only for upsert_toolbox_tool. The entry is
    // returned as a copy.
    std::shared_lock guard(tools_lock_);
    auto it = toolbox_tools_.find(id);
    if (it == toolbox_tools_.end()) return std::nullopt;
    return it->second;
}

// The in-memory file system takes precedence over the resolver. Content that is not valid UTF-8
// counts as not found, so such bytes in memory still let the resolver's version through.
std::optional<std::string> SceneVfs::read_local_text(const std::string& path) {
    if (auto bytes = memfs_.read(path); bytes && fs::is_valid_utf8(*bytes))
        return fs::to_string(*bytes);
    if (auto bytes = resolver_->read(path); bytes && fs::is_valid_utf8(*bytes))
        return fs::to_string(*bytes);
    return std::nullopt;
}

// ---- Side-effect gate and typed-asset seeding ----

void SceneVfs::raise_side_effect_gate() {
    side_effect_gate_raised = true;
    vfs_log(LogLevel::Info,
            "[VFS] side-effect gate RAISED — write side-effects held until initial content sync "
            "completes");
}

void SceneVfs::release_side_effect_gate() {
    side_effect_gate_raised = false;
    vfs_log(LogLevel::Info,
            "[VFS] side-effect gate RELEASED — held write side-effects drain next frame");
}

// Called as a single part lands. The folder is complete once every path listed below it in entries
// has landed: with parts a and b, landing a does nothing and landing b completes the folder with a
// count of 2.
void SceneVfs::note_part_seeded(const std::string& path,
                                const std::map<std::string, ViewEntry>& entries) {
    if (path.find("/source/") == std::string::npos) return;
    const auto folder = composite_root_for_path(path);
    if (!folder) return;
    const std::string prefix = *folder + "/";
    std::vector<std::string> parts;
    // The map is sorted, so all paths with this prefix lie together from lower_bound on. The slash
    // in the prefix keeps out "x.component2" when the folder is "x.component".
    for (auto it = entries.lower_bound(prefix);
         it != entries.end() && starts_with(it->first, prefix); ++it) {
        parts.push_back(it->first);
    }
    if (parts.empty()) return;
    bool complete = false;
    {
        std::lock_guard guard(seeded_parts_lock_);
        auto& landed = seeded_parts_[*folder];
        landed.insert(path);
        // Compares against the current listing, not a stored number, so parts added to entries
        // later must land as well.
        complete = std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& p) { return landed.count(p) != 0; });
    }
    // Runs after seeded_parts_lock_ is released, as completion takes another lock and queues
    // mutations. The landed set is kept, so a part landing again gets here again; the count check
    // in complete_typed_asset_folder stops the repeat.
    if (complete) complete_typed_asset_folder(*folder, parts.size());
}

// Completes all typed-asset folders in one pass without waiting for single parts. Composite
// entries are not counted as parts themselves.
void SceneVfs::seed_complete_bulk_pass(const std::map<std::string, ViewEntry>& entries) {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& [path, entry] : entries) {
        if (entry.is_composite) continue;
        if (auto folder = composite_root_for_path(path)) ++counts[*folder];
    }
    std::uint64_t total = 0;
    for (const auto& [folder, count] : counts) {
        total += count;
        complete_typed_asset_folder(folder, count);
    }
    vfs_log(LogLevel::Info, "[VFS] seed-complete bulk pass: " + std::to_string(total) +
                                " part(s) across " + std::to_string(counts.size()) +
                                " typed-asset folder(s) registered at content-synced barrier");
}

void SceneVfs::complete_typed_asset_folder(const std::string& folder, std::uint64_t part_count) {
    {
        std::lock_guard guard(completed_folders_lock_);
        auto it = completed_folders_.find(folder);
        // Checked and stored under one lock, so of two callers with the same count only one goes
        // on. After a completion with 2 parts, another with 2 returns here, while one with 3 runs
        // again.
        if (it != completed_folders_.end() && it->second >= part_count) return;
        completed_folders_[folder] = part_count;
    }
    // The count is already stored at this point, so is_folder_seeded is also true for library
    // folders and others that stop here.
    if (!starts_with(folder, kSourcePrefix) || starts_with(folder, kLibsPrefix)) return;
    const std::string segment = registrations_last_segment(folder);
    if (!asset_category_for_path(segment)) return;
    queue_mutation({VfsMutation::Kind::AssetSeedCompleted, false, folder, {}, {}});
    if (!ends_with(segment, ".component")) return;
    // 10 is the length of ".component": "button.component" registers as "button".
    const std::string name = segment.substr(0, segment.size() - 10);
    // "init.luau" is preferred. The first entrypoint that exists ends the search even if it cannot
    // be read; "init.lua" is not tried after a failed read.
    for (const char* entry : {"init.luau", "init.lua"}) {
        const std::string candidate = folder + "/" + entry;
        if (!exists(candidate)) continue;
        auto bytes = try_read(candidate);
        if (bytes) {
            // Invalid UTF-8 in the source is converted lossily, so it does not block the
            // registration.
            register_component(name, fs::utf8_lossy(fs::to_string(*bytes)), candidate);
            vfs_log(LogLevel::Info, "[VFS] seeded component '" + name +
                                        "' queued for registration (" + candidate + ")");
        } else {
            vfs_log(LogLevel::Warn, "[VFS] seeded component '" + folder + "' entrypoint " +
                                        candidate +
                                        " unreadable at seed completion: " + bytes.error().message);
        }
        return;
    }
    // No entrypoint exists yet. Since the part count is stored, only a completion with a higher
    // count will look for it again.
    vfs_log(LogLevel::Debug,
            "[VFS] seeded component '" + folder +
                "' completed before its entrypoint — registration deferred to the next completion");
}

bool SceneVfs::is_folder_seeded(const std::string& folder) const {
    std::lock_guard guard(completed_folders_lock_);
    return completed_folders_.count(folder) != 0;
}

// Removes and returns the assets that have been quiet long enough and queues one change notice for
// each. An asset touched again later starts a new wait.
std::vector<std::string> SceneVfs::settled_touch_guids(std::chrono::steady_clock::time_point now) {
    std::vector<std::string> settled;
    {
        std::lock_guard guard(touch_lock_);
        for (auto it = asset_touch_times_.begin(); it != asset_touch_times_.end();) {
            // A touch stamped later than now counts as zero elapsed time, so it stays pending.
            // With a wait of 200 ms, a touch 150 ms old stays and one exactly 200 ms old is
            // reported.
            const auto elapsed =
                it->second > now ? std::chrono::steady_clock::duration::zero() : now - it->second;
            if (elapsed >= kTouchSettle) {
                settled.push_back(it->first);
                it = asset_touch_times_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Queued after touch_lock_ is released, so new touches are not held up by the queue.
    for (const auto& guid : settled)
        queue_mutation({VfsMutation::Kind::AssetContentChanged, false, guid, {}, {}});
    return settled;
}

}  // namespace vorn::vfs
