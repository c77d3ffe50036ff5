#pragma once
// Names a source path answers to outside the VFS: the dotted module name, the names of its
// component, the namespace label of a tool found there, where an asset folder keeps its
// ".metadata". Pure functions over path texts and the asset-category table.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {

// The outermost typed-asset folder on the path (possibly the path itself) with the category
// suffix that matched.
struct TypedFolder {
    std::string folder;
    std::string suffix;
};
std::optional<TypedFolder> outermost_typed_folder(std::string_view path);

std::string strip_script_extension(std::string_view path);
// The folder suffixes of the non-container categories, in table order.
std::vector<std::string> category_folder_suffixes();
// "ui/widgets.module/init.luau" -> "ui.widgets"; "ui/util.luau" -> "ui.util".
std::string dotted_module_name(std::string_view path);
// [identity, component name], or [component name] when they agree; empty for no component.
std::vector<std::string> component_names_for_path(std::string_view path);
// "engine/<name>", "libraries/<library>/<name>" or "world/<name>".
std::string tool_owner_label(std::string_view path, std::string_view name);
// "<folder>/.metadata" for an outermost asset folder; none for a nested one.
std::optional<std::string> asset_folder_metadata_path(std::string_view path);

enum class JsonKind { String, Number, Bool, Array, Object, Null };
std::string_view json_kind_name(JsonKind kind);

}  // namespace vorn::vfs
