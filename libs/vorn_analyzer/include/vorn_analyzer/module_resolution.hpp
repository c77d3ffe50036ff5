#pragma once
// How a `require` text written in a file at a VFS path becomes the module file it names: the
// host's own resolution first, then the path rules (relative paths, dotted names, the world's
// source root, `@name` library mounts, `.package` folders), the candidate files of a path, and
// a directory walk as the last resort.

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_analyzer/types.hpp"

namespace vorn::analyzer {

inline constexpr std::string_view kSourceRoot = "/vorn/source";
inline constexpr std::string_view kBuiltinRoot = "/vorn/source/libs/@builtin";

// The analyzer's access to files, given to each analysis run. Paths are absolute VFS paths.
class ModuleHost {
  public:
    virtual ~ModuleHost() = default;
    virtual bool is_file(const std::string& path) const = 0;
    virtual bool module_exists(const std::string& require_text) const = 0;
    virtual bool require_resolves(const std::string& require_text,
                                  const std::string& from_path) const = 0;
    virtual std::optional<std::string> read_source(const std::string& path) const = 0;
    // The host's own resolution, tried before the path rules; none when it has none.
    virtual std::optional<std::string> resolve_require(const std::string& require_text,
                                                       const std::string& from_path) const = 0;
    virtual std::vector<std::optional<std::string>> list_dir(const std::string& dir) const = 0;
    // Suffixes a directory entry may carry beyond the segment that names it.
    virtual std::vector<std::string> module_suffixes() const = 0;
    virtual bool module_is_dynamic(const std::string& require_text,
                                   const std::string& from_path) const = 0;
};

// ---- Path operations -------------------------------------------------------------------------

// The text before the last "/"; "/" when that is the first character; "" without a "/".
std::string parent_dir(std::string_view path);
// The last segment is "init.luau" or "init.lua".
bool is_init_file(std::string_view path);
// Unchanged when the text holds a "/", otherwise every "." made "/".
std::string dots_to_slashes(std::string_view text);
// Empty segments and "." dropped, ".." removing the segment before it (nothing above the top).
std::string normalize_module_path(std::string_view path);
std::string join_module_path(std::string_view base, std::string_view rel);
// "/vorn/source/libs/@name" when the file lies inside that library mount.
std::optional<std::string> current_library_root(std::string_view file);
// The mount of library `name` as seen from the file: the copy the file lies in, if any.
std::string library_root(std::string_view file, std::string_view name);
// The directory relative requires start from: the file's own, or for the init file of a folder
// whose name holds a "." (a package), that folder's parent.
std::string relative_base_dir(std::string_view file);

// ---- Resolution ------------------------------------------------------------------------------

// The absolute module path a require text names by the path rules, or none.
std::optional<std::string> resolve_require_path(std::string_view from_file,
                                                std::string_view require_text);
// The path itself, then with ".luau", ".lua", "/init.luau", "/init.lua".
std::array<std::string, 5> module_path_candidates(std::string_view path);
// The walk of the last resort from the source root, segment by segment, matching directory
// entries with the host's suffixes stripped.
std::optional<std::string> find_module_by_segments(const ModuleHost& host, std::string_view path);
// One require in full: the host, the path rules, the candidates, the walk.
std::optional<std::string> resolve_require_module(const ModuleHost& host,
                                                  const std::string& from_file,
                                                  const std::string& require_text);

// ---- The cross-file context of one analysis run ----------------------------------------------

struct CrossFileContext {
    std::string current_path;
    const ModuleHost* host = nullptr;
    // Module path to the module's exported type, in the run's arena.
    std::unordered_map<std::string, TypeId> module_types;
    // Modules being checked, for cycle detection.
    std::set<std::string> in_progress;
};

// Installs a context on the calling thread for the scope's life and puts the previous content
// back when the scope ends, however it ends.
class CrossFileScope {
  public:
    explicit CrossFileScope(CrossFileContext context);
    ~CrossFileScope();
    CrossFileScope(const CrossFileScope&) = delete;
    CrossFileScope& operator=(const CrossFileScope&) = delete;

  private:
    std::optional<CrossFileContext> previous_;
};

// The calling thread's context for one lookup; `get()` is null outside an analysis run.
// Borrowing it while it is already borrowed is a programming error (std::logic_error).
class CrossFileBorrow {
  public:
    CrossFileBorrow();
    ~CrossFileBorrow();
    CrossFileBorrow(const CrossFileBorrow&) = delete;
    CrossFileBorrow& operator=(const CrossFileBorrow&) = delete;
    CrossFileContext* get() const { return context_; }

  private:
    CrossFileContext* context_;
};

inline CrossFileBorrow borrow_cross_file_context() {
    return {};
}
// Removes a module from the in-progress set when its checking ends, whatever the outcome.
void finish_module_check(const std::string& module_path);

}  // namespace vorn::analyzer
