// Small operations around the write side: reads that stay on this machine, the handles the live
// session lends, index shortcuts of the bindings, recorded references and the explanation of an
// ambiguous package-relative name.

#include <algorithm>
#include <cctype>

#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/outgoing_waiters.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

// The mutex is a function-local static, so all callers share one lock. The returned unique_lock
// carries ownership: the caller holds the lock until that object is destroyed. std::mutex is not
// recursive, so a thread that already holds it must not call this again.
std::unique_lock<std::mutex> vfs_mount_lock() {
    static std::mutex mount;
    return std::unique_lock(mount);
}

// Bytes found in memfs_ hide whatever the resolver has for the same path, because the resolver is
// asked only after a miss.
VfsResult<Bytes> SceneVfs::read_local(std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    if (auto bytes = memfs_.read(p)) return bytes;
    return resolver_->read(p);
}

void SceneVfs::attach_sync_handles(ManifestViewHandle view, std::shared_ptr<BlobStore> store) {
    set_manifest_view(std::move(view));
    set_blob_store(std::move(store));
}

void SceneVfs::clear_pending_write(const std::string& path) {
    std::lock_guard guard(local_writes_lock_);
    local_writes_.erase(normalize_vfs_path(path));
}

VfsStatus SceneVfs::move_with_origin(std::string_view from, std::string_view to,
                                     WriteOrigin origin) {
    return move_path(from, to, origin);
}

VfsStatus SceneVfs::move(std::string_view from, std::string_view to) {
    return move_with_origin(from, to, WriteOrigin::Local);
}

// Goes from path to guid to record and returns the path stored in the record, not the argument.
// The argument is looked up as given, without normalizing.
std::optional<std::string> SceneVfs::indexed_path(const std::string& path) const {
    return with_index([&](const AssetIndex& index) -> std::optional<std::string> {
        auto guid = index.guid_by_path.find(path);
        if (guid == index.guid_by_path.end()) return std::nullopt;
        auto record = index.by_guid.find(guid->second);
        if (record == index.by_guid.end()) return std::nullopt;
        return record->second.path;
    });
}

// The type is judged from the record's own path. An unknown path, a guid without a record and a
// type mismatch all give nullopt, so the caller cannot tell them apart.
std::optional<std::string> SceneVfs::guid_if_type(const std::string& path,
                                                  std::string_view type_name) const {
    return with_index([&](const AssetIndex& index) -> std::optional<std::string> {
        auto guid = index.guid_by_path.find(path);
        if (guid == index.guid_by_path.end()) return std::nullopt;
        auto record = index.by_guid.find(guid->second);
        if (record == index.by_guid.end()) return std::nullopt;
        if (asset_type_for_path(record->second.path) != type_name) return std::nullopt;
        return guid->second;
    });
}

std::optional<std::string> SceneVfs::package_key_for_path(const std::string& path) const {
    return with_index([&](const AssetIndex& index) { return index.package_require_key(path); });
}

// Takes the waiters and hands back pairs of promise and error text for the caller to deliver; with
// the reason "closed" the text is "ERR:closed". shared_from_this() requires that a shared_ptr
// already owns this object.
std::vector<std::pair<std::string, std::string>> SceneVfs::fail_outgoing_sync_waiters(
    const std::string& reason) {
    std::vector<std::pair<std::string, std::string>> out;
    for (OutgoingWaiter& waiter : take_outgoing_waiters(shared_from_this()))
        out.emplace_back(std::move(waiter.promise), "ERR:" + reason);
    return out;
}

// The first entry that matches both literal and via wins. A missing sidecar, invalid UTF-8 and
// unparsable JSON end in nullopt, just like a reference that was not recorded.
std::optional<std::string> SceneVfs::recorded_dependency_guid(const std::string& source_path,
                                                              std::string_view literal,
                                                              std::string_view via) {
    auto bytes = read_local(refs_sidecar_path(normalize_vfs_path(source_path)));
    if (!bytes) return std::nullopt;
    // This view borrows from bytes, which must stay alive until parsing is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!fs::is_valid_utf8(text)) return std::nullopt;
    auto refs = RefsFile::from_json(text);
    if (!refs) return std::nullopt;
    for (const Dep& dep : refs->deps)
        if (dep.literal == literal && dep.via == via) return dep.asset_guid;
    return std::nullopt;
}

// Splits the name, then collects the distinct roots that claim its package. For
// "world::~ui.button" the scope is "world", the package "ui" and the tail "button"; without "::"
// the scope is "world" as well. A name without "~" or with an empty package gives nullopt.
std::optional<std::string> SceneVfs::ambiguity_message(std::string_view name) const {
    std::string scope = "world";
    std::string_view rest = name;
    if (const auto sep = name.find("::"); sep != std::string_view::npos) {
        scope = std::string(name.substr(0, sep));
        rest = name.substr(sep + 2);
    }
    if (!rest.starts_with("~")) return std::nullopt;
    rest.remove_prefix(1);
    const auto dot = rest.find('.');
    const std::string package(rest.substr(0, dot));
    const std::string tail(dot == std::string_view::npos ? "" : rest.substr(dot + 1));
    if (package.empty()) return std::nullopt;
    // The registered package of the name first, then every folder that contests it.
    std::vector<std::string> roots = with_index([&](const AssetIndex& index) {
        std::vector<std::string> out;
        auto add = [&](const std::string& root) {
            if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
        };
        for (const auto& [id, record] : index.packages)
            if (record.scope == scope && record.name == package) add(record.root);
        // A contested entry carries two lists of roots. The add helper drops repeats, so a
        // registered root that is also contested counts once.
        for (const ContestedPackage& contested : index.contested_packages) {
            if (contested.origin != scope || contested.name != package) continue;
            for (const auto* list : {&contested.first_paths, &contested.second_paths})
                for (const std::string& root : *list)
                    add(root);
        }
        return out;
    });
    // One root or none leaves nothing to choose between, so there is no message.
    if (roots.size() < 2) return std::nullopt;
    std::string text = "'" + std::string(name) + "' is ambiguous — " +
                       std::to_string(roots.size()) + " packages present the name '" + package +
                       "'";
    for (const std::string& root : roots) {
        text += "\n  " + root;
        const std::string identity = module_identity_for_path(root);
        if (!identity.empty())
            text += " — reach it as '" + (tail.empty() ? identity : identity + "." + tail) + "'";
    }
    text +=
        "\nName the one you mean. A reference already recorded against a package resolves by "
        "its guid and is unaffected.";
    return text;
}

}  // namespace vorn::vfs

namespace vorn::vfs {

namespace {

// Compares the text after the last dot, ignoring case, so "Main.LUAU" matches "luau". A name
// without a dot is compared whole. The casts matter because std::tolower is undefined for negative
// char values.
bool same_extension(std::string_view name, std::string_view ext) {
    const auto dot = name.rfind('.');
    const std::string_view tail = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return tail.size() == ext.size() &&
           std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

// The last path segment picks the category, whose primary files are tried in order until one is
// found. A path without a category returns at once, so the fallback to the path itself is reached
// only by categorized paths.
std::optional<std::string> SceneVfs::locate_module_source(std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    const auto slash = p.rfind('/');
    auto category = asset_category_for_path(
        std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1));
    if (!category) return std::nullopt;
    for (const std::string& entry : category->primary_files) {
        if (entry.starts_with("*.")) {
            const std::string_view ext = std::string_view(entry).substr(2);
            if (auto children = list_dir(p)) {
                for (const std::string& child : *children)
                    if (same_extension(child, ext)) return p + "/" + child;
            }
            // Reached when the listing gave no match. If try_read yields no guard, this entry is
            // skipped and the next one is tried.
            auto view = manifest_view_handle();
            if (!view) continue;
            auto guard = view->try_read();
            if (!guard) continue;
            const std::string prefix = p + "/";
            const auto& rows = view->view.by_path();
            // The rows are ordered by path, so those under the prefix are contiguous and the loop
            // can stop at the first one outside it. The trailing slash keeps "a/bc" out of a
            // search below "a/b".
            for (auto it = rows.lower_bound(prefix);
                 it != rows.end() && it->first.starts_with(prefix); ++it) {
                const std::string_view rest = std::string_view(it->first).substr(prefix.size());
                // Only direct children count: below "a/b/", the row "a/b/c/d" leaves "c/d", which
                // still holds a slash.
                if (is_managed_sidecar_path(it->first) || rest.find('/') != std::string_view::npos)
                    continue;
                if (same_extension(rest, ext)) return it->first;
            }
            continue;
        }
        const std::string candidate = p + "/" + entry;
        // For an exact name, one source that knows the candidate is enough, and a directory in
        // memfs_ counts too.
        if (memfs_.is_file(candidate) || memfs_.is_dir(candidate)) return candidate;
        if (try_read(candidate)) return candidate;
        if (cache_only_digest(candidate)) return candidate;
        if (auto view = manifest_view_handle())
            if (auto guard = view->try_read(); guard && view->view.find(candidate) != nullptr)
                return candidate;
    }
    if (!is_dir(p) && try_read(p)) return p;
    return std::nullopt;
}

}  // namespace vorn::vfs
