#pragma once
// Asset types, their template folders and packages, kept in step with the files written.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_index.hpp"

namespace vorn::vfs {

// A write through a "<Name>.assetType" folder makes the type known at once as a provisional
// category and remembers the folder.
void maybe_register_asset_type_from_path(std::string_view path);
// A written ".assetType/type.yaml" replaces the category with the full definition.
void apply_asset_type_definition(std::string_view path, std::string_view text);
// The classification's reader of type definitions (type name, type.yaml text).
using TypeDefinitionReader =
    std::function<std::optional<AssetCategory>(std::string_view, std::string_view)>;
void set_type_definition_reader(TypeDefinitionReader reader);
std::map<std::string, std::string> asset_type_folder_paths();

bool is_package_yaml_path(std::string_view path);
std::string package_key_text(std::string_view origin, std::string_view name);
std::string package_origin_for_root(std::string_view root);
// Unregisters the package at the path, then registers it again from its package.yaml text.
void update_package(AssetIndex& index, std::string_view path, std::string_view text);
void unregister_package_at(AssetIndex& index, std::string_view path);

}  // namespace vorn::vfs
