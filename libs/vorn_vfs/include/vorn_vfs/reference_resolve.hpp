#pragma once
// Resolution of one scanned reference against the asset index, by the form that produced it.
// Reads the index only; the caller holds the VFS state lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/refs.hpp"

namespace vorn::vfs {

struct RefContext {
    std::string literal;
    std::optional<std::uint32_t> line;
    std::string via;
};

// A dependency on the GUID: engine origin for the built-in library (no checksum), local otherwise.
Dep build_dependency(const std::string& guid, const AssetRecord& record, const RefContext& context);

// `from` is the parent module identity of the scanned file; `type_filter` applies to "asset_ref".
std::optional<Dep> resolve_reference(const AssetIndex& index, std::string_view from,
                                     std::string_view source_path, const RefContext& context,
                                     std::optional<std::string_view> type_filter = std::nullopt);
// The exact path first, then the module identity of the path.
std::optional<Dep> resolve_path_reference(const AssetIndex& index, std::string_view path,
                                          const RefContext& context);
std::optional<Dep> resolve_exact_path_reference(const AssetIndex& index, std::string_view path,
                                                const RefContext& context);

// The sentence that explains an unresolved reference of that form.
std::string unresolved_reason(std::string_view via);

}  // namespace vorn::vfs
