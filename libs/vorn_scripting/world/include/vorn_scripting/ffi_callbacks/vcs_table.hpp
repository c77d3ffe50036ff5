#pragma once
// `__spacetime_vcs`: world version control from Luau, registered in every VM. Each function
// checks its arguments on the main thread and answers with a promise id at once: a bad
// argument settles it with "ERR:" and the check's message (nothing is queued); otherwise one
// VcsRequest goes to the mutation router, whose command task settles the promise with the
// outcome text. No function raises for bad arguments, and no promise is settled during the call
// that made it.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> spacetime_vcs_functions();

// A working-tree path under the world's root: "/vorn/..." stays as it is; otherwise one
// leading "/" is dropped and "/vorn/" put in front.
std::string normalize_vcs_path(std::string_view path);
// A decimal unsigned integer of at most `max`: an optional "+", then digits only.
std::optional<std::uint64_t> parse_vcs_unsigned(std::string_view text, std::uint64_t max);

// Re-derives the recorded dependency tables of the given sources that enumerate assets, so
// that a commit publishes current tables. `enumerating`: every such source, in the given
// order (paths normalised); `changed`: those whose table moved and was written again. Library
// and pulled-dependency sources, unreadable sources and tables that cannot be derived are
// left out. Nothing without a scene VFS.
struct StagedRefs {
    std::vector<std::string> enumerating;
    std::vector<std::string> changed;
};
StagedRefs refresh_staged_refs(vfs::SceneVfs* scene, const std::vector<std::string>& paths);

}  // namespace vorn::scripting
