#include "vorn_engine/library_loader.hpp"

#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/library_classification.hpp"
#include "vorn_engine/script_modules.hpp"

#include <siphash/text_cache.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_vfs/asset_classification.hpp>
#include <vorn_vfs/asset_types.hpp>
#include <vorn_vfs/module_docs.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace vorn::engine {
namespace {

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string_view after_last_dot(std::string_view text) {
    auto dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

bool is_script_path(std::string_view file) {
    return ends_with(file, ".luau") || ends_with(file, ".lua");
}

// A script whose folder (the text before its last "/") ends with `folder_suffix`.
bool in_folder(std::string_view file, std::string_view folder_suffix) {
    if (!is_script_path(file)) return false;
    auto slash = file.rfind('/');
    return slash != std::string_view::npos && ends_with(file.substr(0, slash), folder_suffix);
}

// Rows by name, the first row of a name winning as a front-to-back scan would: a manifest
// names every file once, so looking each up by a scan made the read quadratic in its size.
template <class Row>
std::unordered_map<std::string_view, std::string_view> library_loader_rows_by_name(
    std::span<const Row> rows, std::string_view Row::*value) {
    std::unordered_map<std::string_view, std::string_view> by_name;
    by_name.reserve(rows.size());
    for (const auto& row : rows)
        by_name.try_emplace(row.name, row.*value);
    return by_name;
}

std::optional<std::string> find_text(
    const std::unordered_map<std::string_view, std::string_view>& texts, std::string_view name) {
    auto found = texts.find(name);
    if (found == texts.end()) return std::nullopt;
    return std::string(found->second);
}

std::string string_member(const nlohmann::json& element, const char* key) {
    if (!element.is_object()) return {};
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string library_reference_name(std::string_view path) {
    if (path.substr(0, 5) == "/vorn") path.remove_prefix(5);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.front() == '.')
        path.remove_prefix(1);
    std::string name = "@builtin::" + std::string(path);
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
}

std::string strip_known_extension(std::string_view name) {
    for (std::string_view ext : library_text_extensions()) {
        if (name.size() > ext.size() && ends_with(name, ext) &&
            name[name.size() - ext.size() - 1] == '.')
            return std::string(name.substr(0, name.size() - ext.size() - 1));
    }
    return std::string(name);
}

namespace {

// Libraries named files after their paths ("components.health.component") before they named
// them by asset identity ("components.health"); stored worlds and scripts may still use the
// old names, so each answers for its file wherever no other entry holds it.
void add_path_keys(LoadedLibrary& loaded) {
    std::set<std::string> taken;
    for (const auto& entry : loaded.texts)
        taken.insert(entry.key);
    for (const auto& entry : loaded.binaries)
        taken.insert(entry.key);
    for (const auto& alias : loaded.aliases)
        taken.insert(alias.alias);
    auto add = [&](const std::string& file, const std::string& key) {
        std::string name = "@builtin::" + path_library_stem(file);
        if (name != key && taken.insert(name).second)
            loaded.path_keys.push_back({std::move(name), key});
    };
    for (const auto& entry : loaded.texts)
        add(entry.file, entry.key);
    for (const auto& entry : loaded.binaries)
        add(entry.file, entry.key);
}

}  // namespace

namespace {

struct LibraryLoaderManifestFile {
    std::string path;
    std::string file;
    std::string kind;
};
// What the manifest's JSON says, before the library's tables are consulted.
struct LibraryLoaderManifest {
    std::optional<std::string> error;
    std::optional<std::string> name;
    std::vector<LibraryLoaderManifestFile> files;
};

LibraryLoaderManifest library_loader_parse_manifest(std::string_view bytes) {
    LibraryLoaderManifest parsed;
    nlohmann::json manifest = nlohmann::json::parse(bytes, nullptr, false);
    if (manifest.is_discarded()) {
        parsed.error = "library world.json parse error: not valid JSON";
        return parsed;
    }
    if (manifest.is_object() && manifest.contains("name") && manifest["name"].is_string())
        parsed.name = manifest["name"].get<std::string>();
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) {
        parsed.error = "library world.json has no files array";
        return parsed;
    }
    for (const auto& element : manifest["files"])
        parsed.files.push_back({string_member(element, "path"), string_member(element, "file"),
                                string_member(element, "type")});
    return parsed;
}

// Every world reads the same compiled-in manifest, and parsing its JSON was most of the read:
// the parse is kept per manifest text (the whole text is the key, so any change parses anew).
std::shared_ptr<const LibraryLoaderManifest> library_loader_cached_manifest(
    std::string_view bytes) {
    struct Cache {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<const LibraryLoaderManifest>, std::less<>> parsed;
    };
    static auto* cache = new Cache();
    {
        std::lock_guard lock(cache->mutex);
        if (auto found = cache->parsed.find(bytes); found != cache->parsed.end())
            return found->second;
    }
    auto parsed = std::make_shared<const LibraryLoaderManifest>(library_loader_parse_manifest(bytes));
    std::lock_guard lock(cache->mutex);
    // A handful of manifests are read in one process; one that edits its manifest over and
    // over must not grow the cache without bound.
    if (cache->parsed.size() >= 8) cache->parsed.clear();
    cache->parsed.insert_or_assign(std::string(bytes), parsed);
    return parsed;
}

}  // namespace

std::variant<LoadedLibrary, std::string> read_library_manifest(const CompiledLibrary& library) {
    const std::shared_ptr<const LibraryLoaderManifest> manifest =
        library_loader_cached_manifest(library.manifest);
    if (manifest->error) return *manifest->error;
    LoadedLibrary loaded;
    if (manifest->name) loaded.name = *manifest->name;
    const auto texts = library_loader_rows_by_name(library.ref_texts, &LibraryRefText::text);
    const auto leaves = library_loader_rows_by_name(library.binary_leaves, &LibraryBinaryLeaf::path);

    for (const auto& element : manifest->files) {
        const std::string& path = element.path;
        const std::string& file = element.file;
        const std::string& kind = element.kind;
        if (path.empty() || file.empty()) continue;
        std::string name = library_reference_name(path);
        std::string_view ext = after_last_dot(file);
        if (!is_library_text_extension(ext)) {
            auto found_leaf = leaves.find(name);
            std::string leaf = found_leaf == leaves.end() ? file : std::string(found_leaf->second);
            loaded.binaries.push_back({name, std::move(leaf), kind, file});
            continue;
        }
        bool folder_entry = ends_with(file, "/init.luau") || ends_with(file, "/init.lua");
        std::optional<std::string> text = find_text(texts, name);
        if (!text && !folder_entry) {
            std::string shortened = strip_known_extension(name);
            if (shortened != name) text = find_text(texts, shortened);
        }
        if (!text) continue;
        std::string key = folder_entry ? name : strip_known_extension(name);
        if (kind.rfind("module:", 0) == 0) {
            std::string second = kind.substr(7);
            if (!second.empty() && second != key) loaded.aliases.push_back({second, key});
        }
        if (key != name) loaded.aliases.push_back({name, key});
        loaded.texts.push_back({key, kind, file, std::move(*text)});
    }
    add_path_keys(loaded);
    return loaded;
}

namespace {

// The name `require` reads a library file's module source under: the key its path gives
// ("@builtin::components.health.component"), which the world's own module keys share, so an
// edit of the file in the world replaces the source; an identity stays out of the module
// sources and `require` of it reads the world's current file.
std::map<std::string, std::string> require_names(const LoadedLibrary& loaded) {
    std::map<std::string, std::string> names;
    for (const auto& path_key : loaded.path_keys)
        names.try_emplace(path_key.target, path_key.alias);
    return names;
}

void publish_module_sources(const LoadedLibrary& loaded) {
    std::set<std::string> script_keys;
    for (const auto& entry : loaded.texts)
        if (is_script_path(entry.file)) script_keys.insert(entry.key);
    std::map<std::string, std::size_t> chosen;
    for (std::size_t i = 0; i < loaded.texts.size(); ++i) {
        const auto& entry = loaded.texts[i];
        bool script = is_script_path(entry.file);
        if (!script && script_keys.count(entry.key)) continue;
        auto [it, fresh] = chosen.try_emplace(entry.key, i);
        if (fresh || !script) continue;
        const auto& held = loaded.texts[it->second];
        bool held_script = is_script_path(held.file);
        if (!held_script || (in_folder(entry.file, ".module") && !in_folder(held.file, ".module")))
            it->second = i;
    }
    std::vector<std::string> keys, texts;
    for (const auto& entry : loaded.texts) {
        keys.push_back(entry.key);
        texts.push_back(entry.text);
    }
    auto pairs = chosen_library_entries(chosen, keys, texts);  // in key order already
    const std::map<std::string, std::string> names = require_names(loaded);
    for (auto& [key, text] : pairs)
        if (auto name = names.find(key); name != names.end()) key = name->second;
    register_module_sources(pairs);
}

// "@builtin::core.math" -> "@builtin"; keys without a library have no label.
std::optional<std::string> library_label_of(std::string_view key) {
    if (key.empty() || key.front() != '@') return std::nullopt;
    return std::string(key.substr(0, key.find("::")));
}

scripting::ParamSpec param_spec(const vfs::ParamDoc& param) {
    return {param.name, param.type, param.description, param.optional};
}

// A module's documentation as its comments give it. Every world publishes the same library, and
// reading the comments of every text was the largest part of that; a process reads each text
// once.
std::shared_ptr<const std::optional<vfs::ModuleDoc>> library_loader_module_doc(
    const std::string& text) {
    // The built-in library is a few thousand texts.
    static auto* cache = new hash::TextCache<std::optional<vfs::ModuleDoc>>(16384);
    return cache->get({text}, [&] { return vfs::parse_module_doc_comments(text); });
}

void register_module_docs(const LoadedLibrary& loaded, std::size_t& modules, std::size_t& methods) {
    for (const auto& entry : loaded.texts) {
        const std::shared_ptr<const std::optional<vfs::ModuleDoc>> doc =
            library_loader_module_doc(entry.text);
        if (!*doc) continue;
        std::optional<std::string> label = library_label_of(entry.key);
        std::vector<vfs::ModuleDocEntry> records = vfs::module_doc_entries(**doc, label);
        ++modules;
        methods += records.empty() ? 0 : records.size() - 1;
        for (vfs::ModuleDocEntry& record : records) {
            scripting::ApiDocRecord api;
            api.key = std::move(record.path);
            api.signature = std::move(record.signature);
            api.description = std::move(record.description);
            for (const vfs::ParamDoc& arg : record.args)
                api.params.push_back(param_spec(arg));
            api.examples = std::move(record.examples);
            if (record.returns)
                api.returns =
                    std::pair(record.returns->type.value_or(""), record.returns->description);
            scripting::register_api_doc(scripting::api_doc_kind::Library{label.value_or("")},
                                        std::move(api));
        }
    }
}

}  // namespace

std::vector<LibraryComponentDefinition> load_builtin_library(const CompiledLibrary& library) {
    return load_builtin_library(read_library_manifest(library));
}

std::vector<LibraryComponentDefinition> load_builtin_library(
    const std::variant<LoadedLibrary, std::string>& read) {
    if (const auto* error = std::get_if<std::string>(&read)) {
        // Reported as the world construction's failure, which carries on without the library.
        VORN_LOG_TYPED(log::RecordLevel::Error, log::log_category_for_path("src/engine/ecs_world"),
                       "[library] Failed to load builtin library: {}", *error);
        return {};
    }
    const LoadedLibrary& loaded = std::get<LoadedLibrary>(read);
    LibraryPublication publication = publish_loaded_library(loaded);
    if (!loaded.aliases.empty())
        VORN_INFO("[library] Registered {} module require aliases for {}", publication.aliases,
                  loaded.label);
    if (publication.doc_modules > 0)
        VORN_INFO("[library] Registered docs for {} modules ({} methods) from {}",
                  publication.doc_modules, publication.doc_methods, loaded.label);
    VORN_INFO("[library] Loaded '{}' ({}): {} text, {} binary assets", loaded.name, loaded.label,
              loaded.texts.size(), loaded.binaries.size());
    return std::move(publication.components);
}

LibraryPublication publish_loaded_library(const LoadedLibrary& loaded) {
    LibraryPublication publication;

    std::vector<NamedText> sources;
    for (const auto& entry : loaded.texts)
        sources.emplace_back(entry.key, entry.text);
    for (const auto& [name, text] : resolve_library_aliases(loaded.path_keys, loaded.texts))
        sources.emplace_back(name, text);
    set_builtin_library_sources(sources);

    publish_module_sources(loaded);

    // Asked by the name a module is required under as well as by its identity.
    const std::map<std::string, std::string> names = require_names(loaded);
    for (const auto& entry : loaded.texts)
        if (in_folder(entry.file, ".tool")) {
            tool_module_keys().insert(entry.key);
            if (auto name = names.find(entry.key); name != names.end())
                tool_module_keys().insert(name->second);
        }
    // The asset types a library declares exist before any world folder of that type is
    // written; a scene folder is refused until its type is known.
    for (const auto& entry : loaded.texts)
        if (entry.file.find(".assetType/") != std::string::npos)
            vfs::maybe_register_asset_type_from_path("/vorn/source/libs/" + loaded.label + "/" +
                                                     entry.file);

    std::vector<NamedText> leaves;
    std::unordered_map<std::string, std::string> leaf_paths;
    for (const auto& entry : loaded.binaries) {
        leaves.emplace_back(entry.key, entry.path);
        leaf_paths.try_emplace(entry.key, entry.path);
    }
    for (const auto& path_key : loaded.path_keys)
        if (auto path = leaf_paths.find(path_key.target); path != leaf_paths.end())
            leaves.emplace_back(path_key.alias, path->second);
    set_builtin_binary_leaves(leaves);

    std::vector<LibraryIndexEntry> index;
    for (const auto& entry : loaded.texts)
        index.push_back({entry.kind.substr(0, entry.kind.find(':')), entry.key,
                         std::string(after_last_dot(entry.file))});
    for (const auto& entry : loaded.binaries)
        index.push_back({entry.kind, entry.key, std::string(after_last_dot(entry.path))});
    set_library_index(std::move(index));

    if (!loaded.aliases.empty()) {
        auto resolved = resolve_library_aliases(loaded.aliases, loaded.texts);
        if (!resolved.empty()) {
            add_builtin_library_sources(resolved);
            register_module_sources(resolved);
        }
        publication.aliases = resolved.size();
    }

    register_module_docs(loaded, publication.doc_modules, publication.doc_methods);
    publication.components = library_component_definitions(loaded.texts);
    return publication;
}

}  // namespace vorn::engine
