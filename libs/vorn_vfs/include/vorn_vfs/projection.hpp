#pragma once
// Read-time projection of source files: reference literals that still name a module by an old
// path are rewritten, as the file is read, to the literal that names it now. Stored bytes are
// never changed by a read. Also the render-surface captures served below /vorn/runtime.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

struct LiteralPair {
    std::string old_literal;
    std::string new_literal;
    bool operator==(const LiteralPair&) const = default;
};

// Pairs for the dependencies whose literal no longer resolves to their module.
std::vector<LiteralPair> stale_literal_pairs(const AssetIndex& index,
                                             const std::string& source_path,
                                             const std::vector<Dep>& deps);
std::string require_key_for_dependency(std::string_view via, std::string_view source_path,
                                       std::string_view target_path, std::string_view identity,
                                       std::string_view last,
                                       const std::optional<std::string>& source_package,
                                       const std::optional<std::string>& target_package);
std::optional<std::string> module_namespace_for_path(std::string_view path);
std::string localize_identity(const std::optional<std::string>& own, std::string_view identity);
std::string replace_quoted_literal(std::string_view text, std::string_view old_literal,
                                   std::string_view new_literal);
std::string apply_literal_pairs(std::string_view text, const std::vector<LiteralPair>& pairs);
std::string replace_first_quoted_literal(std::string_view line, std::string_view old_literal,
                                         std::string_view new_literal);
bool is_relative_require(std::string_view literal);
// The folder asset an entry file stands for, or the path itself.
std::string asset_folder_for_path(std::string_view path);

// One rewrite of a reference literal to the name its target has now: on the given line only
// (first occurrence), or, without a line, every quoted occurrence in the text.
struct ReferenceEdit {
    std::optional<std::uint32_t> line;
    std::string old_literal;
    std::string new_literal;
    bool operator==(const ReferenceEdit&) const = default;
};

// The edits that make a source name every moved or renamed target by its current name (the
// caller holds the index for reading); empty when none applies.
std::vector<ReferenceEdit> moved_reference_edits(const AssetIndex& index, const std::string& path,
                                                 std::string_view text, const RefsFile& refs);
std::string apply_reference_edits(std::string_view text, const std::vector<ReferenceEdit>& edits);

// The projected text of a source (the caller holds the index for reading). None when nothing
// applies and the bytes are to be served unchanged.
std::optional<std::string> project_source_text(const AssetIndex& index, const std::string& path,
                                               std::string_view text, const RefsFile& refs,
                                               bool* had_pairs);

// Render surfaces captured on demand by the render stage.
class RenderSurfaceState {
  public:
    // Non-blocking: the capture, or "not ready" (a request is queued once), or not found.
    VfsResult<Bytes> try_read(std::string_view remainder);
    // Blocking: waits up to the limit for the capture system, polling every 16 ms.
    VfsResult<Bytes> read(std::string_view remainder,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::vector<std::string> file_names() const;
    // The resolver's answer: the capture, or that it exists but is not captured yet; never waits.
    VfsResult<Bytes> peek(std::string_view remainder) const;

    // The render stage's side.
    void set_known(std::set<std::string> names);
    std::vector<std::string> take_requests();
    void store_capture(const std::string& name, Bytes png);

  private:
    mutable std::mutex lock_;
    std::vector<std::string> requested_;
    std::map<std::string, Bytes> captured_;
    std::set<std::string> known_;
};

}  // namespace vorn::vfs
