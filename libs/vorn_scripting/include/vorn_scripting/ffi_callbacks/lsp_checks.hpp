#pragma once
// The engine side of a script check: the dotted module identity of a source file and the
// require texts tried relative to it, and the walk that lists the project's scripts for a sweep
// (capped in depth, file count and file size so that one sweep stays inside its time budget).

#include "vorn_scripting/api_binding/param_record.hpp"

#include "vorn_lsp/driver.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

inline constexpr std::size_t kProjectWalkMaxDepth = 16;
inline constexpr std::size_t kProjectWalkMaxFiles = 4096;
inline constexpr std::size_t kCheckSizeBudget = 262144;

// "systems.player" for "/vorn/source/systems/player.luau", "@ui::widgets.button" for
// "/vorn/source/libs/@ui/widgets/button/init.luau"; empty when the path has no segment.
std::string module_identity_of_source(std::string_view path);
// "@ui" for a file under "/vorn/source/libs/@ui/".
std::optional<std::string> library_of_source(std::string_view path);
// "@local::x.y" as the require text "@local.source.x.y".
std::optional<std::string> local_identity_require_form(std::string_view identity);
// The prefix a plain require text inside the module gets ("@ui::", "@local.source.").
std::string require_prefix_of_identity(std::string_view identity);
// The require text `text` means inside the module `identity` (leading dots climb folders).
std::string resolve_relative_require(std::string_view identity, std::string_view text);

// The parameters the analyzer sees for a documented function: the documented ones, widened
// to what the signature's parenthesised lists (one per "|" overload) allow. Documentation with
// fewer arguments than the widest list loses its types and gains optional "_alt<n>" entries;
// more required arguments than the narrowest list become optional from the end.
std::vector<ParamSpec> analyzer_params(std::vector<ParamSpec> documented,
                                       std::string_view signature);

// Errors for require texts "~<package>..." whose package more than one installed package
// provides, each naming the candidates (the first as the suggestion); nothing for a literal the
// file's side file already lists as unresolved.
std::vector<lsp::Diagnostic> contested_package_diagnostics(vfs::SceneVfs* world,
                                                           std::string_view path,
                                                           std::string_view source);

// True (and logged) when the text is too large to analyse.
bool exceeds_check_size_budget(std::string_view path, std::string_view text);

// The scripts of the world's VFS as (path, text), depth first from "/vorn/source", then the
// analyzer's cached paths not met on the walk; `user_scope` leaves the library mount out.
std::vector<std::pair<std::string, std::string>> enumerate_project_sources(vfs::SceneVfs* world,
                                                                           bool user_scope);

}  // namespace vorn::scripting
