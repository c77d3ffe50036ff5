// Content that enters the VFS without the write pipeline: library files given identities at
// world start, files seeded directly, and the folder tests and name lists built on the asset
// index that the write side and the bindings share.

#include <filesystem>
#include <fstream>

#include "text_util.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/host_path.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/source_naming.hpp"

namespace vorn::vfs {

using detail::LogLevel;
using detail::vfs_log;
using fs::ends_with;
using fs::starts_with;

namespace {

constexpr std::string_view kLibraryRoot = "/vorn/source/libs/";
constexpr std::string_view kBuiltinLibraryRoot = "/vorn/source/libs/@builtin/";

std::optional<MetaSidecar> meta_of_text(const std::optional<std::string>& text) {
    if (!text || !fs::is_valid_utf8(*text)) return std::nullopt;
    return parse_meta_sidecar(*text);
}

std::optional<std::string> text_of_read(const VfsResult<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return fs::to_string(*bytes);
}

}  // namespace

bool path_has_category_suffix(const std::vector<AssetCategory>& categories, std::string_view path) {
    return std::any_of(categories.begin(), categories.end(), [&](const AssetCategory& category) {
        return !category.suffix.empty() && ends_with(path, category.suffix);
    });
}

bool is_uncategorised_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return !asset_category_for_path(slash == std::string_view::npos ? path
                                                                    : path.substr(slash + 1));
}

std::optional<std::string> read_library_host_file(const std::string& root, std::string_view rest,
                                                  std::uintmax_t limit) {
    if (!is_safe_library_relative(rest)) return std::nullopt;
    if (!fs::host_path_stays_inside(root, std::string(rest))) return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(root) / std::string(rest);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
    return text;
}

std::optional<std::string> library_source_file(std::string_view path) {
    // Side files and sources are small; a larger file is not read whole.
    constexpr std::uintmax_t kSizeLimit = 4 * 1024 * 1024;
    if (!starts_with(path, kLibraryRoot)) return std::nullopt;
    const std::string_view rest = path.substr(kLibraryRoot.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return read_library_host_file("src/lua/lib", rest.substr(slash + 1), kSizeLimit);
}

void SceneVfs::register_meta_text(const std::string& meta_path, std::string text) {
    std::lock_guard guard(registered_meta_lock_);
    registered_meta_texts_[meta_path] = std::move(text);
}

std::optional<std::string> SceneVfs::registered_meta_text(const std::string& meta_path) const {
    {
        std::lock_guard guard(registered_meta_lock_);
        if (auto it = registered_meta_texts_.find(meta_path); it != registered_meta_texts_.end())
            return it->second;
    }
    // The compiled-in library registers the side files it carries with its source.
    return resolver_->builtin_meta_text(meta_path);
}

std::size_t SceneVfs::generate_library_sidecars(const std::vector<std::string>& paths) {
    std::size_t count = 0;
    const auto categories = asset_categories_snapshot();
    for (const std::string& p : paths) {
        if (is_managed_sidecar_path(p)) continue;
        const std::string m = meta_sidecar_path(p);
        std::optional<MetaSidecar> found = meta_of_text(text_of_read(memfs_.read(m)));
        const bool in_memory = found.has_value();
        if (!found) found = meta_of_text(text_of_read(resolver_->read(m)));
        const std::optional<std::string> source_text = library_source_file(m);
        const std::optional<std::string> registered = registered_meta_text(m);
        if (!found) found = meta_of_text(source_text);
        if (!found) found = meta_of_text(registered);
        const bool in_sources = source_text || registered;
        const bool builtin = starts_with(m, kBuiltinLibraryRoot);
        auto write_back = [&](const std::string& text) {
            queue_mutation({VfsMutation::Kind::DevWriteBack,
                            false,
                            m.substr(kLibraryRoot.size()),
                            {},
                            fs::to_bytes(text)});
        };
        if (found) {
            with_index_mut([&](AssetIndex& index) {
                index.index_module(p, {found->guid, found->checksum});
                return 0;
            });
            if (in_memory && !in_sources && builtin) {
                if (auto text = serialize_meta(*found)) write_back(*text);
                ++count;
            }
        } else {
            std::string checksum;
            const auto slash = p.rfind('/');
            if (path_has_category_suffix(categories,
                                         p.substr(slash == std::string::npos ? 0 : slash + 1))) {
                checksum = asset_folder_checksum(p);
            } else {
                auto bytes = resolver_->read(p);
                if (!bytes) bytes = memfs_.read(p);
                checksum = persistence::sha256_hex(bytes ? *bytes : Bytes{}).str();
            }
            const MetaSidecar minted{new_guid(), checksum};
            if (auto text = serialize_meta(minted)) {
                memfs_.write(m, fs::to_bytes(*text));
                if (builtin) write_back(*text);
            }
            with_index_mut([&](AssetIndex& index) {
                index.index_module(p, {minted.guid, minted.checksum});
                return 0;
            });
            ++count;
        }
        if (!library_events_suppressed && !starts_with(p, kLibraryRoot))
            queue_mutation({VfsMutation::Kind::AssetSourceWritten, false, p, {}, {}});
    }
    if (count != 0)
        vfs_log(LogLevel::Info, "[VFS] library sidecars: " + std::to_string(count) +
                                    " generated from " + std::to_string(paths.size()) + " paths");
    return count;
}

void SceneVfs::seed_file_direct(std::string_view path, Bytes bytes,
                                const std::optional<MetaIdentity>& identity) {
    const std::string p = normalize_vfs_path(path);
    if (identity) {
        with_index_mut([&](AssetIndex& index) {
            index.index_module(p, {identity->guid, identity->checksum});
            return 0;
        });
        if (auto text = serialize_meta({identity->guid, identity->checksum}))
            memfs_.write(meta_sidecar_path(p), fs::to_bytes(*text));
    }
    const bool type_definition = ends_with(p, ".assetType/type.yaml");
    std::string definition;
    if (type_definition)
        definition = fs::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    memfs_.write(p, std::move(bytes));
    if (p.find(".assetType/template/") == std::string::npos) maybe_register_asset_type_from_path(p);
    if (type_definition) apply_asset_type_definition(p, definition);
}

std::vector<std::string> SceneVfs::asset_type_names() {
    for (;;) {
        const auto counters = change_counters();
        {
            std::lock_guard guard(type_names_lock_);
            if (type_names_cache_ && type_names_cache_->first == counters)
                return type_names_cache_->second;
        }
        std::set<std::string> names;
        for (const AssetCategory& category : asset_categories_snapshot())
            names.insert(category.name);
        with_index([&](const AssetIndex& index) {
            for (const auto& [guid, record] : index.by_guid)
                names.insert(asset_type_for_path(record.path));
            return 0;
        });
        std::vector<std::string> list(names.begin(), names.end());
        if (change_counters() != counters) continue;
        std::lock_guard guard(type_names_lock_);
        type_names_cache_.emplace(counters, list);
        return list;
    }
}

bool SceneVfs::is_hollow_typed_folder(const std::string& folder) {
    const auto slash = folder.rfind('/');
    const std::string_view last =
        std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
    auto category = asset_category_for_path(last);
    if (!category || category->suffix.empty() || !ends_with(last, category->suffix) ||
        category->is_container)
        return false;
    if (auto outer = outermost_typed_folder(folder); outer && outer->folder != folder) return false;
    for (const std::string& entry : category->entry_files)
        if (exists(folder + "/" + entry)) return false;
    if (starts_with(folder, kLibraryRoot)) return false;
    for (const std::string& path : memfs_.list_prefix(folder + "/")) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (!is_managed_sidecar_path(path) && name != ".metadata") return false;
    }
    return true;
}

}  // namespace vorn::vfs
