#include "vorn_engine/library_metadata.hpp"

#include <vorn_engine/builtin_library.hpp>
#include <vorn_engine/dev_library.hpp>
#include <vorn_engine/library_loader.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_fs/host_path.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>
#include <vorn_vfs/asset_categories.hpp>
#include <vorn_vfs/asset_classification.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/asset_types.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/sidecar.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <variant>

namespace vorn::engine {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> utf8_name(const stdfs::path& path) {
    std::string name = path.filename().string();
    if (!fs::is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::optional<std::string> relative_to(const stdfs::path& root, const stdfs::path& path) {
    std::error_code error;
    const stdfs::path relative = stdfs::relative(path, root, error);
    if (error || relative.empty()) return std::nullopt;
    std::string text = relative.generic_string();
    if (text == ".." || text.starts_with("../")) return std::nullopt;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string package_vfs_path(const std::string& relative) {
    return "/vorn/source/libs/@builtin/" + relative;
}

// The library folder may be a world's: a link there is not followed to the host disk.
std::optional<std::string> readable_text(const stdfs::path& path) {
    std::error_code error;
    if (!stdfs::is_regular_file(stdfs::symlink_status(path, error))) return std::nullopt;
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The entries of a folder in the order the file system gives them; none when unreadable.
std::optional<std::vector<stdfs::directory_entry>> entries_of(const stdfs::path& dir) {
    std::error_code error;
    stdfs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::vector<stdfs::directory_entry> entries;
    for (; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(*it);
    }
    return entries;
}

}  // namespace

std::vector<BuiltinCatalogueEntry> asset_catalogue(const std::vector<std::string>& paths) {
    std::vector<BuiltinCatalogueEntry> entries;
    for (vfs::ClassifiedAsset& asset : vfs::classify_asset_paths(paths))
        entries.push_back({"@builtin::" + asset.identity, std::move(asset.category),
                           std::move(asset.extension), asset.is_text});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    return entries;
}

const std::vector<BuiltinCatalogueEntry>& builtin_asset_catalogue() {
    static const std::vector<BuiltinCatalogueEntry> catalogue = [] {
        std::vector<std::string> paths;
        auto loaded = read_library_manifest(compiled_builtin_library());
        if (auto* library = std::get_if<LoadedLibrary>(&loaded)) {
            for (const auto& entry : library->texts)
                paths.push_back(entry.file);
            for (const auto& entry : library->binaries)
                paths.push_back(entry.path);
        }
        return asset_catalogue(paths);
    }();
    return catalogue;
}

Result<std::string> read_text_file(std::filesystem::path path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return make_error("cannot read " + path.string());
    return text.str();
}

void collect_dev_packages(const std::filesystem::path& root, const std::filesystem::path& dir,
                          std::vector<PackageEntry>& out) {
    auto entries = entries_of(dir);
    if (!entries) return;
    std::vector<stdfs::path> descend;
    for (const stdfs::directory_entry& entry : *entries) {
        std::error_code error;
        const auto name = utf8_name(entry.path());
        if (entry.is_symlink(error)) continue;
        if (entry.is_directory(error)) {
            if (!name) continue;
            if (name->ends_with(".package")) {
                auto relative = relative_to(root, entry.path());
                if (!relative) continue;
                out.push_back(
                    {package_vfs_path(*relative), readable_text(entry.path() / "package.yaml")});
            }
            descend.push_back(entry.path());
        } else if (name == "package.yaml") {
            const auto parent = utf8_name(dir);
            if (parent && parent->ends_with(".package")) continue;
            auto relative = relative_to(root, entry.path());
            auto text = readable_text(entry.path());
            if (relative && text) out.push_back({package_vfs_path(*relative), std::move(text)});
        }
    }
    for (const stdfs::path& folder : descend)
        collect_dev_packages(root, folder, out);
}

void collect_dev_metadata(const std::filesystem::path& dir, const std::string& rel,
                          std::vector<MetadataEntry>& out) {
    if (auto text = readable_text(dir / ".metadata"))
        out.push_back(
            {rel.empty() ? "@builtin/.metadata" : "@builtin/" + rel + "/.metadata", *text});
    auto entries = entries_of(dir);
    if (!entries) return;
    std::vector<std::string> suffixes;
    for (const vfs::AssetCategory& category : vfs::asset_categories_snapshot())
        if (!category.suffix.empty()) suffixes.push_back(category.suffix);
    for (const stdfs::directory_entry& entry : *entries) {
        std::error_code error;
        if (entry.is_symlink(error) || !entry.is_directory(error)) continue;
        const auto name = utf8_name(entry.path());
        if (!name) continue;
        std::string stem = *name;
        for (const std::string& suffix : suffixes)
            if (stem.ends_with(suffix)) {
                stem.resize(stem.size() - suffix.size());
                break;
            }
        collect_dev_metadata(entry.path(), rel.empty() ? stem : rel + "/" + stem, out);
    }
}

std::size_t register_dev_library_metadata(vfs::VirtualResolver& resolver,
                                          const std::filesystem::path& root) {
    std::vector<MetadataEntry> found;
    collect_dev_metadata(root, "", found);
    for (MetadataEntry& entry : found)
        resolver.set_library_entry(entry.key, fs::to_bytes(entry.content));
    return found.size();
}

std::size_t register_dev_library_packages(vfs::SceneVfs& vfs, const std::filesystem::path& root) {
    std::vector<PackageEntry> found;
    collect_dev_packages(root, root, found);
    vfs.with_index_mut([&found](vfs::AssetIndex& index) {
        for (const PackageEntry& package : found)
            if (package.package_yaml)
                vfs::update_package(index, package.vfs_path, *package.package_yaml);
        return 0;
    });
    return found.size();
}

void install_dev_library_reader(vfs::VirtualResolver& resolver) {
    resolver.set_library_front_provider([](std::string_view rest) -> std::optional<vfs::Bytes> {
        // Only the built-in library lives in the folder; installed libraries keep their own.
        if (!rest.starts_with("@builtin/")) return std::nullopt;
        auto text = read_dev_library_text(rest);
        if (!text) return std::nullopt;
        return fs::to_bytes(*text);
    });
    VORN_INFO("[VFS] Dev mode: library reads and listings go through disk (live hot-reload)");
}

std::size_t materialize_builtin_files(vfs::SceneVfs& vfs, const std::vector<BuiltinTextFile>& files,
                                      const BuiltinSidecarReader& sidecar) {
    for (const BuiltinTextFile& file : files) {
        const std::string path = package_vfs_path(file.path);
        std::optional<vfs::MetaSidecar> meta;
        if (sidecar)
            if (auto text = sidecar(file.path + ".meta")) meta = vfs::parse_meta_sidecar(*text);
        vfs::Bytes bytes = fs::to_bytes(file.text);
        vfs::MetaIdentity identity{meta ? meta->guid : vfs::asset_guid_text_from_path(path),
                                   persistence::sha256_hex(bytes).str()};
        vfs.materialize_builtin_file(path, std::move(bytes), identity);
    }
    return files.size();
}

std::size_t materialize_builtin_leaves(vfs::SceneVfs& vfs,
                                       const std::vector<BuiltinLeafBytes>& leaves) {
    for (const BuiltinLeafBytes& leaf : leaves)
        vfs.materialize_builtin_file(package_vfs_path(std::string(leaf.path)),
                                     vfs::Bytes(leaf.bytes.begin(), leaf.bytes.end()),
                                     std::nullopt);
    return leaves.size();
}

std::vector<BuiltinTextFile> compiled_builtin_text_files() {
    std::vector<BuiltinTextFile> files;
    auto loaded = read_library_manifest(compiled_builtin_library());
    auto* library = std::get_if<LoadedLibrary>(&loaded);
    if (library == nullptr) return files;
    std::set<std::string> seen;
    for (const LibraryTextEntry& entry : library->texts)
        if (!entry.file.empty() && seen.insert(entry.file).second)
            files.push_back({entry.file, entry.text});
    return files;
}

void materialize_builtin_library(vfs::SceneVfs& vfs) {
    const bool dev = dev_library_mode();
    std::vector<BuiltinTextFile> files;
    BuiltinSidecarReader sidecar;
    if (dev) {
        for (DevLibraryFile& file : dev_library_files())
            if (file.text) files.push_back({file.entry.file, std::move(*file.text)});
        // An empty listing means the folder gave nothing: the library stays as the reads find it.
        if (files.empty()) return;
        // The sidecar keys come from the loader's own listing of the folder.
        if (auto root = dev_library_root())
            sidecar = [root = *root](const std::string& key) -> std::optional<std::string> {
                if (!fs::host_path_stays_inside(root, key)) return std::nullopt;
                auto text = read_text_file(root / key);
                if (!text) return std::nullopt;
                return std::move(*text);
            };
    } else {
        files = compiled_builtin_text_files();
    }
    const std::size_t written = materialize_builtin_files(vfs, files, sidecar);
    // The folder serves its binaries from disk; the compiled-in tables carry a few leaves'
    // bytes, the rest are fetched by digest when read.
    std::vector<BuiltinLeafBytes> leaves;
    if (!dev)
        for (const LibraryCoreBinary& leaf : compiled_builtin_library().core_binaries)
            leaves.push_back({leaf.path, leaf.bytes});
    const std::size_t embedded = materialize_builtin_leaves(vfs, leaves);
    // The embedded leaves carry no identity of their own: each gets its .meta here.
    std::vector<std::string> leaf_paths;
    for (const BuiltinLeafBytes& leaf : leaves)
        leaf_paths.push_back(package_vfs_path(std::string(leaf.path)));
    vfs.generate_library_sidecars(leaf_paths);
    VORN_INFO(
        "[VFS] Materialized {} builtin text files + {} extra-text leaves + {} embedded-binary "
        "leaves into the VFS (dev={})",
        written, 0, embedded, dev ? "true" : "false");
}

std::optional<std::pair<std::string, std::string>> split_library_key(std::string_view key) {
    const std::size_t at = key.find("::");
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(key.substr(0, at)), std::string(key.substr(at + 2))};
}

std::string library_key_from_path(std::string_view path) {
    auto dotted = [](std::string_view text) {
        std::string out(text);
        std::replace(out.begin(), out.end(), '/', '.');
        return out;
    };
    const std::size_t slash = path.find('/');
    if (slash != std::string_view::npos &&
        path.substr(0, slash).find('@') != std::string_view::npos)
        return std::string(path.substr(0, slash)) + "::" + dotted(path.substr(slash + 1));
    return dotted(path);
}

}  // namespace vorn::engine
