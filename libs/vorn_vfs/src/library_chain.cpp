// Library content below /vorn/source/libs/ when no stored layer holds it: installed providers,
// the resolver's own documents, and models decomposed into documents on demand. Scripts name
// one library asset in many forms (with or without its category suffix, extension or init
// entry file); every form maps onto the one stored document.

#include <algorithm>
#include <set>

#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

constexpr std::string_view kLibsRoot = "/vorn/source/libs/";

constexpr const char* kModelPartFolders[] = {
    "animation",
    "animation_properties",
    "entity_template",
    "light",
    "material",
    "material_properties",
    "mesh",
    "metadata",
    "nodes",
    "skin",
    "texture",
};

std::string strip_known_extension(std::string_view path) {
    for (std::string_view ext : {".luau", ".lua", ".yaml", ".yml", ".wgsl", ".wesl", ".json", ".md",
                                 ".material", ".toml", ".txt", ".meta"}) {
        if (ends_with(path, ext)) return std::string(path.substr(0, path.size() - ext.size()));
    }
    return std::string(path);
}

// Every segment less the folder suffix of its asset category.
std::string canonical_key(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (auto category = asset_category_for_path(segment);
            category && !category->suffix.empty()) {
            segment.remove_suffix(category->suffix.size());
        }
        out.append(segment);
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::optional<std::string> init_key(std::string_view key) {
    const std::string stripped = strip_known_extension(key);
    if (ends_with(stripped, "/init")) return stripped.substr(0, stripped.size() - 5);
    if (ends_with(key, "/init.luau")) return std::string(key.substr(0, key.size() - 10));
    if (ends_with(key, "/init")) return std::string(key.substr(0, key.size() - 5));
    return std::nullopt;
}

bool root_contains(std::string_view root, std::string_view path) {
    return path == root ||
           (starts_with(path, root) && path.size() > root.size() && path[root.size()] == '/');
}

}  // namespace

void VirtualResolver::set_library_entry(const std::string& path, Bytes bytes) {
    std::string key = starts_with(path, kLibsRoot) ? path.substr(kLibsRoot.size()) : path;
    std::lock_guard guard(library_lock_);
    library_entries_[std::move(key)] = std::move(bytes);
}

void VirtualResolver::set_library_overlay_entry(const std::string& path, Bytes bytes) {
    std::lock_guard guard(overlay_lock_);
    library_overlay_[path] = std::move(bytes);
}

void VirtualResolver::set_library_front_provider(LibraryDocumentProvider provider) {
    std::lock_guard guard(library_providers_lock_);
    front_provider_ = std::move(provider);
}

void VirtualResolver::set_builtin_text_provider(LibraryDocumentProvider provider) {
    std::lock_guard guard(library_providers_lock_);
    builtin_text_provider_ = std::move(provider);
}

void VirtualResolver::set_builtin_file_provider(LibraryDocumentProvider provider) {
    std::lock_guard guard(library_providers_lock_);
    builtin_file_provider_ = std::move(provider);
}

void VirtualResolver::add_model_root(const std::string& path) {
    std::lock_guard guard(models_lock_);
    model_roots_.try_emplace(path);
}

void VirtualResolver::set_model_decomposer(ModelDecomposer decomposer) {
    std::lock_guard guard(decomposer_lock_);
    model_decomposer_ = std::move(decomposer);
}

VfsResult<std::vector<std::pair<std::string, Bytes>>> VirtualResolver::decompose_model(
    std::string_view path) const {
    ModelDecomposer decomposer;
    {
        std::lock_guard guard(decomposer_lock_);
        decomposer = model_decomposer_;
    }
    if (!decomposer) return VfsError::other("no model decomposer is installed");
    return decomposer(path);
}

void VirtualResolver::set_module_extension(const std::string& path, const std::string& extension) {
    if (extension.empty()) return;
    std::lock_guard guard(module_extensions_lock_);
    module_extensions_[path] = extension;
}

void VirtualResolver::set_display_extension(const std::string& path, const std::string& extension) {
    std::lock_guard guard(display_extensions_lock_);
    display_extensions_[path] = extension;
}

std::optional<Bytes> VirtualResolver::library_entry(const std::string& key) const {
    if (key.empty()) return std::nullopt;
    std::lock_guard guard(library_lock_);
    auto it = library_entries_.find(key);
    if (it == library_entries_.end()) return std::nullopt;
    return it->second;
}

bool VirtualResolver::ensure_model_decomposed(const std::string& root) const {
    {
        std::lock_guard guard(models_lock_);
        auto it = model_roots_.find(root);
        if (it == model_roots_.end()) return false;
        if (it->second) return true;
    }
    ModelDecomposer decomposer;
    {
        std::lock_guard guard(decomposer_lock_);
        decomposer = model_decomposer_;
    }
    if (!decomposer) return false;
    // Called with no resolver lock held: a decomposer may read the library itself.
    auto documents = decomposer(root);
    if (!documents) return false;
    {
        std::lock_guard guard(library_lock_);
        for (const auto& [relative, bytes] : *documents)
            library_entries_[root + "/" + relative] = bytes;
    }
    std::lock_guard guard(models_lock_);
    model_roots_[root] = std::move(*documents);
    return true;
}

VfsResult<Bytes> VirtualResolver::read_library(std::string_view remainder) const {
    const std::string r(remainder);
    const std::string key = ends_with(r, ".meta") ? r : canonical_key(r);
    const bool changed = key != r;
    const std::string stripped = strip_known_extension(key);
    const auto init = init_key(key);

    LibraryDocumentProvider front, text, file;
    {
        std::lock_guard guard(library_providers_lock_);
        front = front_provider_;
        text = builtin_text_provider_;
        file = builtin_file_provider_;
    }
    if (front) {
        if (auto bytes = front(r)) return *bytes;
    }
    if (text) {
        if (changed) {
            if (auto bytes = text(r)) return *bytes;
        }
        if (auto bytes = text(key)) return *bytes;
        if (stripped != key) {
            if (auto bytes = text(stripped)) return *bytes;
        }
        if (init) {
            if (auto bytes = text(*init)) return *bytes;
        }
    }
    {
        std::lock_guard guard(overlay_lock_);
        if (auto it = library_overlay_.find(r); it != library_overlay_.end()) return it->second;
    }
    if (auto bytes = library_entry(key)) return *bytes;
    for (std::string_view suffix :
         {"/entity_template", "/scene.json", "/shader.wgsl", "/mat.yaml", "/preset.yaml"}) {
        if (!ends_with(key, suffix)) continue;
        if (auto bytes = library_entry(key.substr(0, key.size() - suffix.size()))) return *bytes;
    }
    if (stripped != key) {
        if (auto bytes = library_entry(stripped)) return *bytes;
    }
    if (init) {
        if (auto bytes = library_entry(*init)) return *bytes;
    }

    std::optional<std::string> root;
    std::string target = key;
    {
        std::lock_guard guard(models_lock_);
        auto containing = [&](const std::string& path) -> std::optional<std::string> {
            for (const auto& [model, state] : model_roots_) {
                if (root_contains(model, path)) return model;
            }
            return std::nullopt;
        };
        root = containing(key);
        if (!root) {
            target = stripped;
            root = containing(target);
        }
    }
    if (root) {
        if (!ensure_model_decomposed(*root)) {
            return VfsError::other("model '" + *root +
                                   "' not available for decomposition — binary bytes not cached");
        }
        if (auto bytes = library_entry(target)) return *bytes;
        return VfsError::not_found("library entry '" + target + "' not found");
    }

    if (file) {
        if (changed) {
            if (auto bytes = file(r)) return *bytes;
        }
        if (auto bytes = file(key)) return *bytes;
    }
    // An installed library source answers by full path.
    if (auto library = library_source(); library && library->read) {
        if (auto bytes = library->read(std::string(kLibsRoot) + r)) return *bytes;
    }
    return VfsError::not_found("library entry '" + r + "' not found");
}

VfsResult<std::vector<std::string>> VirtualResolver::list_library(
    std::string_view remainder) const {
    std::string t = canonical_key(remainder);
    while (ends_with(t, "/"))
        t.pop_back();

    std::optional<std::string> containing_root;
    {
        std::lock_guard guard(models_lock_);
        if (auto it = model_roots_.find(t); it != model_roots_.end()) {
            if (!it->second)
                return std::vector<std::string>(std::begin(kModelPartFolders),
                                                std::end(kModelPartFolders));
            std::set<std::string> names;
            for (const auto& [relative, bytes] : *it->second)
                names.insert(relative.substr(0, relative.find('/')));
            return std::vector<std::string>(names.begin(), names.end());
        }
        for (const auto& [model, state] : model_roots_) {
            if (root_contains(model, t)) {
                containing_root = model;
                break;
            }
        }
    }
    if (containing_root) (void)ensure_model_decomposed(*containing_root);

    const std::string prefix = t.empty() ? std::string() : t + "/";
    std::set<std::string> names;
    auto collect = [&](const std::string& key) {
        if (!starts_with(key, prefix)) return;
        const std::string rest = key.substr(prefix.size());
        const std::string name = rest.substr(0, rest.find('/'));
        if (!name.empty()) names.insert(name);
    };
    bool module_folder = false;
    {
        std::lock_guard guard(library_lock_);
        for (const auto& [key, bytes] : library_entries_)
            collect(key);
        const std::string last = t.substr(t.rfind('/') == std::string::npos ? 0 : t.rfind('/') + 1);
        module_folder = last.find('.') == std::string::npos && library_entries_.count(t) != 0;
    }
    {
        std::lock_guard guard(models_lock_);
        for (const auto& [key, state] : model_roots_)
            collect(key);
    }
    if (module_folder) {
        std::lock_guard guard(module_extensions_lock_);
        auto it = module_extensions_.find(t);
        names.insert(it == module_extensions_.end() ? "init" : "init." + it->second);
    }
    if (names.empty())
        return VfsError::not_found("no entries under '" + std::string(remainder) + "'");

    std::vector<std::string> presented;
    std::lock_guard entries_guard(library_lock_);
    std::lock_guard models_guard(models_lock_);
    std::lock_guard modules_guard(module_extensions_lock_);
    std::lock_guard display_guard(display_extensions_lock_);
    auto has_below = [&](const std::string& full) {
        const std::string below = full + "/";
        auto below_in = [&](const auto& map) {
            auto it = map.lower_bound(below);
            return it != map.end() && starts_with(it->first, below);
        };
        return below_in(library_entries_) || below_in(model_roots_);
    };
    for (const auto& name : names) {
        const std::string full = prefix + name;
        if (auto it = display_extensions_.find(full); it != display_extensions_.end()) {
            presented.push_back(name + "." + it->second);
        } else if (has_below(full)) {
            presented.push_back(name);
        } else if (auto m = module_extensions_.find(full); m != module_extensions_.end()) {
            presented.push_back(name + "." + m->second);
        } else {
            presented.push_back(name);
        }
    }
    std::sort(presented.begin(), presented.end());
    return presented;
}

}  // namespace vorn::vfs
