#pragma once
// Dotted identities of modules and assets derived from VFS paths, and the path functions built
// on the same asset-category facts. Purely textual: the VFS and its index are not consulted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

// "@builtin::materials.gold", "scripts.player", "init"; empty when the path has none.
std::string module_identity_for_path(std::string_view path);
// The identity of the first path whose identity is not empty.
std::optional<std::string> first_path_identity(const std::vector<std::string>& paths);
// The innermost enclosing folder whose name ends with a category suffix (never the path itself).
std::optional<std::string> composite_root_for_path(std::string_view path);

}  // namespace vorn::vfs
