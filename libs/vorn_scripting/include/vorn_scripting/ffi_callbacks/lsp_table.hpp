#pragma once
// The analyzer's script table `__lsp`: checks of one file, of inline source and of the files
// changed since the last look, the cached summary, the directive block of a source and the
// documentation generation. Results are plain tables: the diagnostics array with its counts.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::lsp {
struct ApiDoc;
}

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> lsp_functions();

// Each question below is about the world whose VFS is given (the calling script's); without one
// the answer is a world without settings or files.

// The analyzer runs unless the world setting `lsp.enabled` reads as false.
bool lsp_enabled(vfs::SceneVfs* world);

// The pre-execute gate's mode, "off", "soft" or "strict", from the world settings.
std::string read_strict_mode(vfs::SceneVfs* world);
// Sets the mode in the running world and saves the settings file; false when nothing was saved
// (no world, or the play-mode write lock), the running world keeping the new mode.
bool persist_strict_mode(vfs::SceneVfs* world, const std::string& mode);

// The sweep's time budget: VORN_EXECUTE_INLINE_BUDGET_MS, 20000 when unset, unparsable or < 1.
std::uint64_t check_all_budget_ms(const char* text);

// The documentation registry as the analyzer reads it (parameters widened to what each
// signature allows), converted again only when the documentation generation or the world
// (whose asset types give asset.create its overloads) changed.
std::vector<lsp::ApiDoc> api_doc_snapshot(const std::shared_ptr<vfs::SceneVfs>& world);

// What asset.createSchema answers for an asset type: kind "none", "error", "legacy" or
// "schema", read from the onCreate of the type's behaviour module.
ScriptObject asset_create_schema(vfs::SceneVfs* world, const std::string& type_name);

// The script file a path names: itself when it is a Luau file, else the module source behind
// it (a folder's init file, the path plus ".luau").
std::optional<std::string> resolve_checked_path(vfs::SceneVfs* world, std::string_view path);

}  // namespace vorn::scripting
