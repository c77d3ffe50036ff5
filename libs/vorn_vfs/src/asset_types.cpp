/*
 * Keeps the asset category table and the package records of an AssetIndex in step with the paths
 * and texts it is given. Seeing a path inside an .assetType folder registers a provisional
 * category and remembers the folder; when the definition's text is applied, a reader turns it into
 * a full category that is upserted under the same name. Package functions work on the index passed
 * in: update_package first removes what was registered for the path, then records the package and
 * registers keys for its members. The folder map and the reader are process-wide and each has its
 * own mutex, whereas the functions here take no lock for the index.
 */
#include "vorn_vfs/asset_types.hpp"

#include <cctype>
#include <mutex>

#include "text_util.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_classification.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

std::mutex g_folders_lock;
std::map<std::string, std::string> g_folders;
std::mutex g_reader_lock;
// Empty until set_type_definition_reader is called; while it is empty, apply_asset_type_definition
// uses parse_type_yaml.
TypeDefinitionReader g_reader;

// Accepts a leading letter followed by ASCII letters, digits or underscores. The cast to unsigned
// char matters because passing a negative char to isalpha or isalnum is undefined.
bool is_valid_type_name(std::string_view name) {
    if (name.empty() || std::isalpha(static_cast<unsigned char>(name.front())) == 0) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u < 0x80 && (std::isalnum(u) != 0 || c == '_'))) return false;
    }
    return true;
}

// Removes at most one double pair and then one single pair, so a single quote character on its own
// is left as it is.
std::string strip_quotes(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

}  // namespace

void maybe_register_asset_type_from_path(std::string_view path) {
    // Files under a type's template folder are sample content, so an .assetType name found in such
    // a path must not register anything.
    if (path.find(".assetType/template/") != std::string_view::npos) return;
    std::string folder = starts_with(path, "/") ? "/" : "";
    bool first = true;
    std::size_t start = 0;
    // Walks the segments and rebuilds the path up to the current one, dropping empty segments:
    // "/source//rock.assetType/type.yaml" reaches "/source/rock.assetType" when the type is found.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(start, slash - start);
        start = slash + 1;
        if (segment.empty()) continue;
        if (!first) folder.push_back('/');
        folder.append(segment);
        first = false;
        // 10 is the length of ".assetType"; a segment of just that length has no name in front of
        // it.
        if (!ends_with(segment, ".assetType") || segment.size() == 10) continue;
        const std::string name(segment.substr(0, segment.size() - 10));
        // A category that already exists is left alone, so seeing the path again cannot replace a
        // full definition with the provisional one.
        if (is_valid_type_name(name) && !asset_category_by_name(name)) {
            const auto table = asset_categories_snapshot();
            const std::string suffix = "." + name;
            // The suffix is checked apart from the name because a definition may set its own, so
            // ".rock" can belong to a category that is not called "rock".
            const bool suffix_taken =
                std::any_of(table.begin(), table.end(),
                            [&](const AssetCategory& c) { return c.suffix == suffix; });
            if (!suffix_taken) {
                AssetCategory provisional;
                provisional.name = name;
                provisional.suffix = suffix;
                provisional.primary_aliases = provisional.entry_files =
                    provisional.primary_files = {"init.luau", "init.lua"};
                upsert_asset_category(std::move(provisional));
            }
        }
        std::lock_guard guard(g_folders_lock);
        // Recorded even if no category was added, and the last folder seen for a name replaces the
        // earlier one.
        g_folders[name] = folder;
    }
}

void set_type_definition_reader(TypeDefinitionReader reader) {
    std::lock_guard guard(g_reader_lock);
    g_reader = std::move(reader);
}

void apply_asset_type_definition(std::string_view path, std::string_view text) {
    if (path.find(".assetType/template/") != std::string_view::npos) return;
    // The last match is used, so with nested type folders the innermost one names the type:
    // "/a/rock.assetType/type.yaml" gives "rock".
    const auto at = path.rfind(".assetType/");
    if (at == std::string_view::npos) return;
    const std::string_view before = path.substr(0, at);
    const std::string name(
        before.substr(before.rfind('/') == std::string_view::npos ? 0 : before.rfind('/') + 1));
    if (!is_valid_type_name(name)) return;
    TypeDefinitionReader reader;
    {
        // The reader is copied under the lock and called after it is released, so a slow reader,
        // or one that sets a new reader, does not block on this mutex.
        std::lock_guard guard(g_reader_lock);
        reader = g_reader;
    }
    if (!reader) reader = parse_type_yaml;
    // If the text cannot be read, the category table stays as it was, including any provisional
    // entry.
    if (auto category = reader(name, text)) upsert_asset_category(std::move(*category));
}

std::map<std::string, std::string> asset_type_folder_paths() {
    std::lock_guard guard(g_folders_lock);
    return g_folders;
}

bool is_package_yaml_path(std::string_view path) {
    return ends_with(path, "/package.yaml") && starts_with(path, kSourcePrefix);
}

// Packages of the world itself get a short key, "~ui"; others carry their origin, as in
// "@team::~ui".
std::string package_key_text(std::string_view origin, std::string_view name) {
    if (origin == "world") return "~" + std::string(name);
    return std::string(origin) + "::~" + std::string(name);
}

std::string package_origin_for_root(std::string_view root) {
    std::string_view rest;
    if (starts_with(root, kLibsPrefix)) {
        rest = root.substr(kLibsPrefix.size());
    } else if (starts_with(root, "/source/libs/")) {
        // 13 is the length of "/source/libs/". The first segment after it is the origin only if it
        // starts with '@': "/source/libs/@team/ui.package" gives "@team".
        rest = root.substr(13);
    } else {
        return "world";
    }
    const std::string_view first = rest.substr(0, rest.find('/'));
    return starts_with(first, "@") ? std::string(first) : "world";
}

void unregister_package_at(AssetIndex& index, std::string_view path) {
    std::string_view root = path;
    while (ends_with(root, "/"))
        root.remove_suffix(1);
    // Accepts either the package folder or a file directly in it:
    // "/source/ui.package/package.yaml" is cut back to "/source/ui.package".
    if (!ends_with(root.substr(root.rfind('/') + 1), ".package"))
        root = root.substr(0, root.rfind('/'));
    auto it = index.package_roots.find(std::string(root));
    if (it == index.package_roots.end()) return;
    // The key is copied because erasing the entry on the next line would leave a reference to it
    // dangling.
    const std::string key = it->second;
    index.package_roots.erase(it);
    if (auto record = index.packages.find(key); record != index.packages.end()) {
        auto& named = index.packages_by_name[record->second.name];
        if (auto guid = index.module_by_path_get(record->second.root)) std::erase(named, *guid);
        // The name list goes before the package record, since the name is read from that record.
        if (named.empty()) index.packages_by_name.erase(record->second.name);
        index.packages.erase(record);
    }
    index.forget_package_identities(key);
}

void update_package(AssetIndex& index, std::string_view path, std::string_view text) {
    // Removing the old registration first means a changed name leaves no stale key behind, and an
    // empty text serves as a plain removal.
    unregister_package_at(index, path);
    if (text.empty()) return;
    std::string name_value, version, description;
    for (std::string_view line : split_lines(text)) {
        if (starts_with(line, "#")) continue;
        // Splits at the first colon only, so a value may contain more of them. An empty value is
        // skipped and a repeated key takes its last value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key(trim(line.substr(0, colon)));
        const std::string value = strip_quotes(trim(line.substr(colon + 1)));
        if (value.empty()) continue;
        if (key == "name") name_value = value;
        if (key == "version") version = value;
        if (key == "description") description = value;
    }
    std::string_view root = path;
    while (ends_with(root, "/"))
        root.remove_suffix(1);
    if (!ends_with(root.substr(root.rfind('/') + 1), ".package")) {
        root = root.substr(0, root.rfind('/'));
        if (!ends_with(root.substr(root.rfind('/') + 1), ".package")) return;
    }
    const std::string origin = package_origin_for_root(root);
    std::string folder(root.substr(root.rfind('/') + 1));
    // Drops the 8 characters of ".package", so "ui.package" offers "ui" as the name when the text
    // gives none.
    folder.resize(folder.size() - 8);
    const std::string name = name_value.empty() ? folder : name_value;
    const std::string key = package_key_text(origin, name);
    if (auto existing = index.packages.find(key);
        existing != index.packages.end() && existing->second.root != root) {
        detail::vfs_log(detail::LogLevel::Error,
                        "[VFS] package collision: '" + key + "' already registered at " +
                            existing->second.root + " (duplicate at " + std::string(root) + ")");
        return;
    }
    index.packages[key] = PackageRecord{key, name, origin, std::string(root)};
    index.package_roots[std::string(root)] = key;
    if (auto guid = index.module_by_path_get(std::string(root)))
        index.packages_by_name[name].push_back(*guid);
    ++index.index_generation;
    // Members are copied out before any key is registered, so by_guid is not being iterated while
    // register_package_keys works on the index.
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [guid, record] : index.by_guid) {
        if (path_in_asset_folder(record.path)) members.emplace_back(record.path, guid);
    }
    for (const auto& [member_path, guid] : members)
        index.register_package_keys(member_path, guid);
    detail::vfs_log(detail::LogLevel::Info,
                    "[VFS] package registered: " + key + " at " + std::string(root));
}

}  // namespace vorn::vfs
