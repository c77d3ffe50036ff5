#pragma once
// The development library folder as the VFS publishes it: its packages and its folders'
// .metadata files, and the conversions between library paths and library keys
// ("@builtin/ui/button/init" and "@builtin::ui.button.init"), and the catalogue of the
// compiled-in library's assets.

#include <result/result.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
class VirtualResolver;
}  // namespace vorn::vfs

namespace vorn::engine {

// One asset of the compiled-in library as the runtime view lists it.
struct BuiltinCatalogueEntry {
    std::string key;  // "@builtin::" + the asset's identity
    std::string category;
    std::string extension;
    bool flag = false;  // the classifier's text flag
    bool operator==(const BuiltinCatalogueEntry&) const = default;
};

// The assets among library-relative file paths, sorted by key in byte order (stable).
std::vector<BuiltinCatalogueEntry> asset_catalogue(const std::vector<std::string>& paths);
// The compiled-in library's catalogue (its text files, then its binary files), built on first
// use and kept for the process: a development library folder does not change it.
const std::vector<BuiltinCatalogueEntry>& builtin_asset_catalogue();

struct PackageEntry {
    std::string vfs_path;  // "/vorn/source/libs/@builtin/<relative path>"
    std::optional<std::string> package_yaml;
    bool operator==(const PackageEntry&) const = default;
};

struct MetadataEntry {
    std::string key;  // "@builtin/<rel>/.metadata", or "@builtin/.metadata" at the top
    std::string content;
    bool operator==(const MetadataEntry&) const = default;
};

// Appends the ".package" folders and standalone package.yaml files below `dir` (start with
// `dir` = `root`), descending into every folder, packages included. Unreadable folders end their
// branch; a package folder without a readable package.yaml still counts, without text.
void collect_dev_packages(const std::filesystem::path& root, const std::filesystem::path& dir,
                          std::vector<PackageEntry>& out);
// Appends the .metadata files of `dir` and the folders below it; each folder's key part is its
// name without the first asset-category suffix it ends with (start with `rel` empty).
void collect_dev_metadata(const std::filesystem::path& dir, const std::string& rel,
                          std::vector<MetadataEntry>& out);

// Development mode: every .metadata file of the library folder becomes a library document the
// resolver serves under "/vorn/source/libs/" + its key. Returns how many were entered.
std::size_t register_dev_library_metadata(vfs::VirtualResolver& resolver,
                                          const std::filesystem::path& root);

// Development mode: every package found in the library folder is registered with the scene
// VFS from its package.yaml (a package without readable text registers nothing). Returns how
// many packages were found.
std::size_t register_dev_library_packages(vfs::SceneVfs& vfs, const std::filesystem::path& root);
// Development mode: library reads that reach the resolver take the folder's file first, so an
// edit on disk is what the next read sees.
void install_dev_library_reader(vfs::VirtualResolver& resolver);

// A text file of the built-in library: its library-relative path and its text.
struct BuiltinTextFile {
    std::string path;
    std::string text;
};
// The library-relative path of a sidecar ("<path>.meta") -> its text, when there is one.
using BuiltinSidecarReader = std::function<std::optional<std::string>(const std::string& key)>;

// Writes each file at "/vorn/source/libs/@builtin/<path>" as the library's own, with the guid
// of its sidecar when the sidecar's guid line parses, else the name-based guid of its VFS path
// (the same on every start), and the SHA-256 of its text. Returns how many were written.
std::size_t materialize_builtin_files(vfs::SceneVfs& vfs, const std::vector<BuiltinTextFile>& files,
                                      const BuiltinSidecarReader& sidecar);
// A binary leaf whose bytes the executable carries.
struct BuiltinLeafBytes {
    std::string_view path;  // library-relative
    std::string_view bytes;
};
// Writes each leaf at "/vorn/source/libs/@builtin/" and its path as the library's own, with no
// identity (they are templates, not assets of their own). Returns how many were written.
std::size_t materialize_builtin_leaves(vfs::SceneVfs& vfs,
                                       const std::vector<BuiltinLeafBytes>& leaves);
// The compiled-in library's text files, once each, in manifest order.
std::vector<BuiltinTextFile> compiled_builtin_text_files();
// Once per process, on the first frame with a VFS: the library's text files become files of
// the world's VFS (the development folder's with --dev, else the compiled-in ones).
void materialize_builtin_library(vfs::SceneVfs& vfs);

// The parts before and after the first "::", or none.
std::optional<std::pair<std::string, std::string>> split_library_key(std::string_view key);
// "@lib/a/b" -> "@lib::a.b"; a path whose first segment names no library -> dots for slashes.
std::string library_key_from_path(std::string_view path);

// The file's text or why it could not be read.
Result<std::string> read_text_file(std::filesystem::path path);

}  // namespace vorn::engine
