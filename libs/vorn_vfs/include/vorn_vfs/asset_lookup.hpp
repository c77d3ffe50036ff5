#pragma once
// The asset questions the script runtime asks of a world's VFS (the one its caller names):
// GUID and require-key lookups in its index, the type of an asset path and the
// source file behind a module path. Each lookup takes the VFS state lock for one step.

#include <optional>
#include <string>
#include <string_view>

#include "vorn_vfs/asset_index.hpp"

namespace vorn::vfs {

class SceneVfs;

struct IndexedModule {
    std::string path;
    std::string identity;  // empty when the path has none
};

// The indexed entry of an asset-index key (a module GUID).
std::optional<IndexedModule> lookup_module(const SceneVfs& vfs, std::string_view key);
// The index key a require identity names.
std::optional<std::string> resolve_require(const SceneVfs& vfs, std::string_view identity);
// A name as a require key, a folder with an init file or an asset name, restricted to the type.
ModuleLookup resolve_require_from(const SceneVfs& vfs, std::string_view name,
                                  std::optional<std::string_view> type);
// The index key the name designates when its path's asset type is exactly `type`.
std::optional<std::string> find_indexed_asset_of_type(const SceneVfs& vfs, std::string_view name,
                                                      std::string_view type);
// The GUID the index records for a path.
std::optional<std::string> recorded_guid_for_path(const SceneVfs& vfs, std::string_view path);
// The source file behind a module path: the path itself, the path plus ".luau", or an init
// file inside the folder.
std::optional<std::string> locate_module_source(SceneVfs& vfs, std::string_view path);
// A side file's text from the writable layer or the generated views (never the remote store).
std::optional<std::string> read_local_side_file(SceneVfs& vfs, std::string_view path);

// Equal, or the required type is a family whose members include the type.
bool asset_type_matches(std::string_view type, std::string_view required);
// The path reported as an asset's source.
std::string asset_source_path_for(std::string_view path);
// The name-based asset GUID text of a name.
std::string asset_guid_text_from_path(std::string_view name);
// Extensions the asset classification treats as text ("luau", "json", ...).
bool is_text_extension(std::string_view extension);

}  // namespace vorn::vfs
