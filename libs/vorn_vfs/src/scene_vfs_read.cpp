// The read side of the scene VFS: layered reads, existence and directory tests, listings.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text_util.hpp"
#include "vorn_fs/host_path.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/builtin_leaf_source.hpp"
#include "vorn_vfs/category_summary.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

// Uses the same wording as an ordinary missing path, so a managed sidecar looks absent to the
// reader instead of forbidden.
VfsError side_file_not_found(const std::string& p) {
    return VfsError::not_found("path not found: " + p);
}

}  // namespace

// Only the last path segment counts, and its extension is matched without regard to ASCII case:
// `props/Car.GLB` gives `glb` and passes, while `car.glb/readme` has no dot in `readme` and fails.
bool is_model_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == "glb" || extension == "gltf" || extension == "fbx" || extension == "obj";
}

// True means the model's parts have been written to `memfs_`, by this call or an earlier one, so
// the caller can go straight back to `memfs_`. False means the path is outside the world's own
// source, has no model above it, or the model could not be decomposed.
bool SceneVfs::ensure_world_model_parts(const std::string& path) {
    if (!starts_with(path, kSourcePrefix) || starts_with(path, kLibsPrefix)) return false;
    // The model is the nearest enclosing file with a model extension (the path itself when a
    // listing names the model).
    std::optional<std::string> root;
    // Walks from the full path towards the root, one segment at a time. For `car.glb/mesh/0.bin`
    // below the source prefix the candidates are that path, then `car.glb/mesh`, then `car.glb`,
    // where the name test first succeeds.
    for (std::size_t end = path.size(); end > kSourcePrefix.size();
         end = path.rfind('/', end - 1)) {
        // `rfind` gives `npos` when no slash is left; `npos` is larger than the prefix size, so
        // the loop condition alone would not stop here.
        if (end == std::string::npos) break;
        const std::string candidate = path.substr(0, end);
        if (!is_model_file_name(candidate)) continue;
        {
            std::lock_guard guard(world_models_lock_);
            if (decomposed_world_models_.count(candidate) != 0) return true;
        }
        // Only paths below a model-named segment get here, so the copy is rare.
        if (memfs_.read(candidate)) {
            root = candidate;
            break;
        }
    }
    if (!root) return false;
    // No lock held: the decomposer reads the model through the VFS.
    auto entries = resolver_->decompose_model(*root);
    // A failed decomposition is not recorded, so the next access tries again.
    if (!entries) return false;
    std::lock_guard guard(world_models_lock_);
    // Two threads can decompose the same model at once because no lock was held; the one that
    // inserts second drops its result. The parts are written under the same lock, so a thread that
    // finds the model in the set also finds its parts complete.
    if (!decomposed_world_models_.insert(*root).second) return true;
    for (auto& [relative, bytes] : *entries)
        memfs_.write(*root + "/" + relative, std::move(bytes));
    return true;
}

// Covers a path that is a model itself or a folder with models below it. The set is ordered, so
// the names starting with `path` sit together from `lower_bound` on.
void SceneVfs::forget_world_model_parts(const std::string& path) {
    std::vector<std::string> models;
    {
        std::lock_guard guard(world_models_lock_);
        for (auto it = decomposed_world_models_.lower_bound(path);
             it != decomposed_world_models_.end() && starts_with(*it, path);) {
            // A shared prefix is not enough, the match must end at a segment boundary: for
            // `/vorn/source/car`, `/vorn/source/car/body.glb` is dropped but
            // `/vorn/source/car2.glb` stays.
            if (it->size() == path.size() || (*it)[path.size()] == '/') {
                models.push_back(*it);
                it = decomposed_world_models_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The parts described the old bytes: they go, and the next access decomposes the new ones.
    for (const std::string& model : models)
        for (const std::string& part : memfs_.list_prefix(model + "/"))
            (void)memfs_.remove(part);
}

// The three public reads differ only in two flags. This one may wait for a render surface and
// answers asset folders with their summary; `try_read` does not use the blocking surface read, and
// `try_read_layers` also leaves out the summary.
VfsResult<Bytes> SceneVfs::read(std::string_view path) {
    return read_layers(normalize_vfs_path(path), true, true);
}

VfsResult<Bytes> SceneVfs::try_read(std::string_view path) {
    return read_layers(normalize_vfs_path(path), false, true);
}

VfsResult<Bytes> SceneVfs::try_read_layers(std::string_view path) {
    return read_layers(normalize_vfs_path(path), false, false);
}

// The first layer that answers wins, so the order of the checks is the precedence between layers.
// `p` must already be normalized, since the prefix and sidecar tests compare it literally.
VfsResult<Bytes> SceneVfs::read_layers(const std::string& p, bool blocking, bool with_summary) {
    if (is_managed_sidecar_path(p)) return side_file_not_found(p);
    const VfsRoute route = VfsRoute::parse(p);
    if (route.kind == VfsRouteKind::RuntimeSync) {
        // A sync path without a view of its own falls through to the ordinary layers.
        if (auto answer = read_sync_view(route.remainder)) return std::move(*answer);
    }
    if (route.kind == VfsRouteKind::RuntimeRenderSurfaces && !route.remainder.empty()) {
        return blocking ? render_surfaces_->read(route.remainder)
                        : render_surfaces_->try_read(route.remainder);
    }
    // An asset folder reads as its summary, so a folder path never ends in "cannot read directory"
    // when the asset can be described.
    if (with_summary) {
        if (auto summary = asset_folder_summary(*this, p)) return std::move(*summary);
    }
    // Must come before the plain `memfs_` read: a held copy that still matches its registered
    // checksum gives way to the library, and an edited one makes this return nothing, so the next
    // step serves it.
    if (auto library = read_library_file(p)) {
        if (!*library) return std::move(*library);
        return project_source_read(p, std::move(**library));
    }
    if (auto bytes = memfs_.read(p)) return project_source_read(p, std::move(*bytes));
    // A part of one of the world's own model files, decomposed on first access.
    if (ensure_world_model_parts(p)) {
        // Parts are returned as they are, without reference projection. Once the model is
        // decomposed, a name missing among its parts is final and the later layers are not asked.
        if (auto bytes = memfs_.read(p)) return std::move(*bytes);
        return VfsError::not_found("path not found: " + p);
    }
    // Binary library files the mount's blob store already holds.
    if (auto leaf = read_builtin_leaf_source(p)) return std::move(*leaf);
    if (auto cached = read_cached_blob(p)) return project_source_read(p, std::move(*cached));
    auto generated = resolver_->read(p);
    // The resolver is the last layer, so its error is the one the caller sees.
    if (!generated) return generated;
    return project_source_read(p, std::move(*generated));
}

// Rewrites text through the references listed in its `.refs` side file. Each step that cannot
// apply returns the input bytes unchanged, so a missing or malformed side file never makes a read
// fail.
Bytes SceneVfs::project_source_read(const std::string& path, Bytes bytes) {
    // Side files are left out so that they read back exactly as stored; binary content has no text
    // to project.
    if (ends_with(path, ".refs") || ends_with(path, ".meta") || !fs::is_valid_utf8(bytes))
        return bytes;
    const std::string refs_path = refs_sidecar_path(path);
    auto refs_bytes = memfs_.read(refs_path);
    if (!refs_bytes) refs_bytes = resolver_->read(refs_path);
    if (!refs_bytes || !fs::is_valid_utf8(*refs_bytes)) return bytes;
    auto refs = RefsFile::from_json(fs::to_string(*refs_bytes));
    if (!refs || refs->deps.empty()) return bytes;
    const std::string text = fs::to_string(bytes);
    bool had_pairs = false;
    std::optional<std::string> projected;
    {
        // The index must not change while the text is projected. `projected_lock_` is taken inside
        // `state_lock_`, so code needing both must keep that order to avoid a deadlock.
        std::shared_lock guard(state_lock_);
        projected = project_source_text(index_, path, text, *refs, &had_pairs);
        // The path is recorded whenever pairs were found, even if the projection then yields no
        // new text.
        if (had_pairs) {
            std::lock_guard projected_guard(projected_lock_);
            projected_paths_.insert(path);
        }
    }
    if (!projected) return bytes;
    return fs::to_bytes(*projected);
}

std::set<std::string> SceneVfs::projected_paths() const {
    std::lock_guard guard(projected_lock_);
    return projected_paths_;
}

// An empty result means "not answered here" and sends `read_layers` on to the next layer; this
// covers paths outside the libraries, locally edited copies and resolver failures.
std::optional<VfsResult<Bytes>> SceneVfs::read_library_file(const std::string& p) {
    if (!resolver_->library_source() || !starts_with(p, kLibsPrefix)) return std::nullopt;
    if (auto held = memfs_.read(p)) {
        // An empty string stands for a file that is not in the index or has no checksum; with
        // nothing to compare against, the held copy is kept.
        const std::string registered = with_index([&](const AssetIndex& index) {
            auto id = index.module_by_path_get(p);
            if (!id) return std::string();
            auto record = index.by_guid.find(*id);
            return record == index.by_guid.end() ? std::string() : record->second.checksum;
        });
        // A locally edited copy wins over the library's own.
        if (registered.empty() || persistence::sha256_hex(*held).str() != registered)
            return std::nullopt;
    }
    auto answer = resolver_->read(p);
    if (!answer) return std::nullopt;
    return answer;
}

// Serves only blobs the store already has cached. Digests come from the cache-only paths first,
// then from the manifest view; a blob missing for the first does not stop the second.
std::optional<Bytes> SceneVfs::read_cached_blob(const std::string& path) {
    auto store = blob_store();
    if (!store) return std::nullopt;
    {
        std::lock_guard guard(cache_only_lock_);
        if (auto it = cache_only_paths_.find(path); it != cache_only_paths_.end()) {
            auto bytes = store->read_cached(it->second);
            // Two levels are checked: the store call may fail, or succeed without holding the
            // blob.
            if (bytes && bytes->has_value()) return std::move(**bytes);
        }
    }
    if (matches_prefix_set(path)) return std::nullopt;
    auto view = manifest_view_handle();
    if (!view) return std::nullopt;
    std::string digest;
    {
        auto guard = view->try_read(1);
        // If the view cannot be locked in time, this counts as a miss and the read moves on to the
        // resolver.
        if (!guard) return std::nullopt;
        const ViewEntry* entry = view->view.find(path);
        if (entry == nullptr || !entry->blob_sha256) return std::nullopt;
        // The digest is copied out so that the view's guard is released before the blob is read.
        digest = *entry->blob_sha256;
    }
    auto bytes = store->read_cached(digest);
    if (!bytes || !bytes->has_value()) return std::nullopt;
    return std::move(**bytes);
}

std::optional<std::vector<std::string>> SceneVfs::library_dir_listing(std::string_view rest) {
    LibraryDirLister lister;
    {
        std::lock_guard guard(lister_lock_);
        // The callback is copied under the lock and called after its release, so a slow lister
        // does not hold up others and may itself use this object.
        lister = library_dir_lister_;
    }
    if (!lister) return std::nullopt;
    return lister(rest);
}

bool SceneVfs::library_dir_has(std::string_view rest) {
    while (ends_with(rest, "/"))
        rest.remove_suffix(1);
    if (rest.empty()) return false;
    // A listing that is present but empty still proves the folder exists. Otherwise the name is
    // looked up in its parent: `a/b` searches for `b` in the listing of `a`, and a bare `b` in the
    // listing of the library root.
    if (library_dir_listing(rest)) return true;
    const auto slash = rest.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    const std::string_view name = rest.substr(slash == std::string_view::npos ? 0 : slash + 1);
    auto listing = library_dir_listing(folder);
    return listing && std::find(listing->begin(), listing->end(), name) != listing->end();
}

bool SceneVfs::exists(std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    if (is_managed_sidecar_path(p)) return false;
    if (memfs_.exists(p)) return true;
    if (resolver_->stat_entry(p)) return true;
    // A path whose only trace is its meta sidecar counts as existing, although the sidecar itself
    // is hidden by the check above.
    if (memfs_.exists(meta_sidecar_path(p))) return true;
    if (!matches_prefix_set(p)) {
        if (cache_only_digest(p)) return true;
        if (auto view = manifest_view_handle()) {
            if (auto guard = view->try_read(1); guard && view->view.find(p) != nullptr) return true;
        }
    }
    if (starts_with(p, kLibsPrefix) &&
        library_dir_has(std::string_view(p).substr(kLibsPrefix.size())))
        return true;
    return false;
}

bool SceneVfs::is_dir(std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    if (is_reserved_source_dir(p)) return true;
    if (memfs_.is_dir(p)) return true;
    // An empty resolver listing is not taken as proof of a directory, so the later tests still
    // run.
    if (auto listing = resolver_->list_dir(p); listing && !listing->empty()) return true;
    if (auto meta = resolver_->stat_entry(p); meta && meta->is_dir) return true;
    if (starts_with(p, kLibsPrefix)) {
        std::string_view rest = std::string_view(p).substr(kLibsPrefix.size());
        while (ends_with(rest, "/"))
            rest.remove_suffix(1);
        if (!rest.empty() && library_dir_listing(rest)) return true;
    }
    return false;
}

VfsResult<std::vector<std::string>> SceneVfs::list_dir(std::string_view path) {
    const VfsRoute route = VfsRoute::parse(path);
    if (route.kind == VfsRouteKind::RuntimeSync && route.remainder.empty()) {
        std::vector<std::string> names;
        if (auto listing = resolver_->list_dir(path)) names = std::move(*listing);
        // These two names are added to whatever the resolver lists; the sort and `unique` below
        // remove the duplicates if it already named them.
        names.push_back("status");
        names.push_back("conflicts");
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }
    if (route.kind == VfsRouteKind::RuntimeSync &&
        (route.remainder == "conflicts" || route.remainder == "conflicts/")) {
        std::vector<std::string> conflicts;
        if (auto view = manifest_view_handle()) {
            // If the pending records cannot be locked in time, the listing comes back empty
            // instead of failing.
            if (auto guard = view->try_read_pending(3)) {
                for (const auto& [pending_path, record] : view->pending) {
                    if (!record.conflicted) continue;
                    const std::string name = path_to_module_key(record.path);
                    conflicts.push_back(name + ".meta.json");
                    conflicts.push_back(name);
                }
            }
        }
        std::sort(conflicts.begin(), conflicts.end());
        return conflicts;
    }
    std::vector<std::string> names;
    // Tells an existing but empty directory, which returns an empty list, from one that no layer
    // knows, which is an error.
    bool answered = false;
    if (auto listing = resolver_->list_dir(path)) {
        names = std::move(*listing);
        answered = true;
    }
    auto append = [&](const std::vector<std::string>& more) {
        for (const auto& name : more) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    };
    (void)ensure_world_model_parts(normalize_vfs_path(path));
    if (auto children = memfs_.list_children(path)) {
        append(*children);
        answered = true;
    }
    if (starts_with(path, kLibsPrefix)) {
        if (auto listing = library_dir_listing(path.substr(kLibsPrefix.size()))) {
            append(*listing);
            answered = true;
        }
    }
    if (!answered && names.empty())
        return VfsError::not_found("directory not found: " + std::string(path));
    // Stems must be taken before the sidecars are erased below, or entries known only through
    // their sidecar would vanish from the listing.
    append(meta_sidecar_stems(names));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase_if(names, [](const std::string& name) { return is_managed_sidecar_path(name); });
    return names;
}

VfsResult<std::vector<VfsEntry>> SceneVfs::list(std::string_view path) {
    auto names = list_dir(path);
    if (!names) return names.error();
    const std::string base = ends_with(path, "/") ? std::string(path) : std::string(path) + "/";
    std::vector<VfsEntry> entries;
    for (const auto& name : *names) {
        const std::string full = base + name;
        bool directory = false;
        if (auto meta = resolver_->stat_entry(full); meta && meta->is_dir) {
            directory = true;
        } else if (memfs_.is_dir(full) || is_reserved_source_dir(full)) {
            directory = true;
        } else if (starts_with(full, kLibsPrefix)) {
            std::string_view rest = std::string_view(full).substr(kLibsPrefix.size());
            while (ends_with(rest, "/"))
                rest.remove_suffix(1);
            // A library entry is a directory if it can be listed at all, even with no children.
            directory = !rest.empty() && library_dir_listing(rest).has_value();
        }
        entries.push_back({name, directory});
    }
    return entries;
}

void SceneVfs::set_dev_library_dir(std::string dir) {
    std::lock_guard guard(dev_library_lock_);
    dev_library_dir_ = std::move(dir);
}

// Returns text only for paths under the built-in library, read from the configured folder. The
// folder name is copied under its lock so the disk access runs without it.
std::optional<std::string> SceneVfs::read_dev_library_meta(const std::string& meta_path) {
    constexpr std::string_view kBuiltin = "/vorn/source/libs/@builtin/";
    // Side files are a few lines; anything larger is not one and is not read whole.
    constexpr std::uintmax_t kMetaSizeLimit = 64 * 1024;
    if (!starts_with(meta_path, kBuiltin)) return std::nullopt;
    const std::string_view rest = std::string_view(meta_path).substr(kBuiltin.size());
    std::string dir;
    {
        std::lock_guard guard(dev_library_lock_);
        dir = dev_library_dir_;
    }
    // The folder may be a world's: a link in it is not followed out to the host disk.
    return read_library_host_file(dir, rest, kMetaSizeLimit);
}

// The first layer holding the file decides. If its text is not valid UTF-8 or does not parse as a
// sidecar, the result is empty and lower layers are not tried.
std::optional<std::string> SceneVfs::read_meta_any_layer(const std::string& meta_path) {
    std::optional<std::string> text;
    if (auto bytes = memfs_.read(meta_path)) {
        text = fs::to_string(*bytes);
    } else if (auto generated = resolver_->read(meta_path)) {
        text = fs::to_string(*generated);
    } else if (auto on_disk = read_dev_library_meta(meta_path)) {
        text = std::move(on_disk);
    } else {
        text = resolver_->builtin_meta_text(meta_path);
    }
    if (!text || !fs::is_valid_utf8(*text) || !parse_meta_sidecar(*text)) return std::nullopt;
    return text;
}

// Refuses a path if one of its dotted folders has neither a known asset category nor an existing
// entry in `memfs_`. Library paths and type templates are exempt.
VfsStatus SceneVfs::check_asset_folder(const std::string& path, bool is_directory) {
    if (!starts_with(path, kSourcePrefix) || starts_with(path, kLibsPrefix) ||
        path.find(".assetType/template/") != std::string::npos) {
        return {};
    }
    std::vector<std::string> segments;
    std::string_view rest = std::string_view(path).substr(kSourcePrefix.size());
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        // Skips the empty segments left by doubled or trailing slashes.
        if (slash > start) segments.emplace_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    // The last segment of a file path is the file's own name, whose dot marks an extension and not
    // an asset type: for `a/b.widget/x.txt` only `a` and `b.widget` are checked.
    if (!is_directory && !segments.empty()) segments.pop_back();
    std::string folder = "/vorn/source";
    for (const auto& segment : segments) {
        folder += "/" + segment;
        if (segment.find('.') == std::string::npos) continue;
        if (asset_category_for_path(segment)) continue;
        if (memfs_.exists(folder)) continue;
        // The type is what follows the last dot, so `big.red.widget` is reported as type `widget`.
        const std::string type = segment.substr(segment.rfind('.') + 1);
        return VfsError::other(
            "cannot create asset folder `" + segment + "`: no assetType registered for type `" +
            type +
            "`. Every dotted-notation asset folder must resolve to a `<type>.assetType` "
            "definition before it can exist as an asset. Author the type first — create `" +
            type +
            ".assetType/` (see the assetType system under /vorn/source/libs/@builtin/assetTypes/) "
            "— "
            "then create `" +
            segment + "`.");
    }
    return {};
}

}  // namespace vorn::vfs
