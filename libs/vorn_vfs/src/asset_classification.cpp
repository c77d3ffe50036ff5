#include "vorn_vfs/asset_classification.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "asset_type_documents.hpp"
#include "vorn_fs/path.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

ClassifyConfig load_classify_config() {
    for (const auto& doc : embedded_asset_type_documents()) {
        if (doc.path != "assetTypes/classify.yaml") continue;
        if (auto config = parse_classify_yaml(doc.text)) return std::move(*config);
        break;
    }
    std::fprintf(stderr, "assetTypes/classify.yaml failed to parse\n");
    std::abort();
}

const std::unordered_set<std::string_view>& text_extension_set() {
    static const std::unordered_set<std::string_view> set(classify_config().text_extensions.begin(),
                                                          classify_config().text_extensions.end());
    return set;
}

// The segment without the suffix of the first folder-asset category that ends it; opaque
// assets keep their suffix.
std::string_view strip_category_suffix(std::string_view segment,
                                       const std::vector<AssetCategory>& table) {
    for (const auto& row : table) {
        if (!row.is_opaque_walker && ends_with(segment, row.suffix))
            return segment.substr(0, segment.size() - row.suffix.size());
    }
    return segment;
}

bool path_has_dir_segment(std::string_view path, std::string_view name) {
    if (name.empty()) return false;
    if (path == name) return true;
    const std::string inner = "/" + std::string(name);
    return (starts_with(path, name) && path.size() > name.size() && path[name.size()] == '/') ||
           path.find(inner + "/") != std::string_view::npos || ends_with(path, inner);
}

bool asset_classification_contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string join(const std::vector<std::string_view>& parts, char separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out.push_back(separator);
        out.append(parts[i]);
    }
    return out;
}

bool iequals_luau(std::string_view text) {
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != "luau"[i]) return false;
    }
    return true;
}

std::optional<ClassifiedAsset> classify_in_container(
    std::string_view path, const std::vector<std::string_view>& folders, std::size_t at,
    const AssetCategory& container, std::string_view file,
    const std::unordered_set<std::string_view>& given, const std::vector<AssetCategory>& table) {
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < at; ++i)
        parts.push_back(strip_category_suffix(folders[i], table));
    parts.push_back(folders[at].substr(0, folders[at].size() - container.suffix.size()));
    std::string identity = join(parts, '.');
    if (at + 1 != folders.size()) return std::nullopt;
    if (file == "entrypoint.luau")
        return ClassifiedAsset{identity + ".entrypoint", "script", "luau", std::string(path), true};
    const std::string_view dir = path.substr(0, path.size() - file.size());
    for (const auto& primary : container.primary_files) {
        if (!given.contains(std::string(dir) + primary)) continue;
        if (primary != file) return std::nullopt;
        const auto dot = file.rfind('.');
        std::string extension =
            dot == std::string_view::npos ? "json" : std::string(file.substr(dot + 1));
        const bool text = is_text_extension(extension) || container.is_text_default;
        return ClassifiedAsset{std::move(identity), container.name, std::move(extension),
                               std::string(path), text};
    }
    return std::nullopt;
}

std::optional<ClassifiedAsset> classify_one(std::string_view path,
                                            const std::unordered_set<std::string_view>& given,
                                            const std::vector<AssetCategory>& table) {
    std::vector<std::string_view> folders;
    std::size_t start = 0;
    for (auto slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', start)) {
        folders.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    const std::string_view file = path.substr(start);
    if (file.empty() || starts_with(file, ".") || ends_with(file, ".meta")) return std::nullopt;

    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (const auto& row : table) {
            if (row.is_opaque_walker && ends_with(folders[i], row.suffix))
                return classify_in_container(path, folders, i, row, file, given, table);
        }
    }

    const auto dot = file.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
    const std::string extension(dot == std::string_view::npos ? "" : file.substr(dot + 1));
    bool in_folder_asset = false;
    bool in_component = false;
    std::vector<std::string_view> mapped;
    for (const auto folder : folders) {
        for (const auto& row : table) {
            if (!row.is_opaque_walker && ends_with(folder, row.suffix)) in_folder_asset = true;
        }
        if (ends_with(folder, ".component")) in_component = true;
        mapped.push_back(strip_category_suffix(folder, table));
    }
    const std::string folder_path = join(mapped, '/');
    const std::string prefix = join(mapped, '.');

    std::string category;
    bool text = false;
    if (extension.empty()) {
        category = "data";
        text = true;
        stem = file;
    } else if (in_folder_asset) {
        category = extension;
        text = is_text_extension(extension);
    } else {
        // A fresh snapshot: a type registered since the batch began may claim the folder.
        for (const auto& row : asset_categories_snapshot()) {
            if (!row.plural.empty() && path_has_dir_segment(folder_path, row.plural) &&
                asset_classification_contains(row.classify_exts, extension)) {
                category = row.name;
                text = is_text_extension(extension) || row.is_text_default;
                break;
            }
        }
        if (category.empty()) {
            for (const auto& plural : plural_category_table()) {
                const bool folder_matches = std::any_of(
                    plural.dirs.begin(), plural.dirs.end(),
                    [&](const auto& dir) { return path_has_dir_segment(folder_path, dir); });
                if (folder_matches && asset_classification_contains(plural.extensions, extension)) {
                    category = plural.name;
                    text = is_text_extension(extension) || plural.is_text;
                    break;
                }
            }
        }
        if (category.empty()) {
            category = extension;
            text = is_text_extension(extension);
        }
    }
    if (stem.empty() || starts_with(stem, ".")) return std::nullopt;
    std::string identity;
    if (stem == "init") {
        identity = prefix.empty() ? "init" : prefix;
    } else {
        identity = prefix.empty() ? std::string(stem) : prefix + "." + std::string(stem);
    }
    if (in_component && stem == "init" && iequals_luau(extension)) category = "component";
    return ClassifiedAsset{std::move(identity), std::move(category), extension, std::string(path),
                           text};
}

bool names_folder(std::string_view text, std::string_view folder) {
    return text == folder ||
           (starts_with(text, folder) && text.size() > folder.size() && text[folder.size()] == '.');
}

}  // namespace

const ClassifyConfig& classify_config() {
    static const ClassifyConfig config = load_classify_config();
    return config;
}

bool is_text_extension(std::string_view extension) {
    return text_extension_set().contains(extension);
}

const std::vector<PluralCategoryCfg>& plural_category_table() {
    return classify_config().plural_categories;
}

std::vector<ClassifiedAsset> classify_asset_paths(const std::vector<std::string>& paths) {
    const auto table = asset_categories_snapshot();
    const std::unordered_set<std::string_view> given(paths.begin(), paths.end());
    std::vector<ClassifiedAsset> out;
    for (const auto& path : paths) {
        if (auto asset = classify_one(path, given, table)) out.push_back(std::move(*asset));
    }
    return out;
}

std::string default_extension_for_identity(std::string_view identity) {
    if (starts_with(identity, "@")) identity.remove_prefix(1);
    if (const auto at = identity.find("::"); at != std::string_view::npos)
        identity = identity.substr(at + 2);
    for (const auto& row : asset_categories_snapshot()) {
        if (!row.plural.empty() && names_folder(identity, row.plural))
            return row.classify_exts.empty() ? "luau" : row.classify_exts.front();
    }
    for (const auto& plural : plural_category_table()) {
        for (const auto& dir : plural.dirs) {
            if (names_folder(identity, dir))
                return plural.extensions.empty() ? "luau" : plural.extensions.front();
        }
    }
    return "luau";
}

}  // namespace vorn::vfs
