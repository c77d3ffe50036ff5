#pragma once
// The reference table of one source: scanned by its kind (Luau, WGSL, JSON, YAML, the world
// settings file), then resolved against the asset index. Text it cannot parse shrinks the
// result; the scan never fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/luau_scan.hpp"
#include "vorn_vfs/refs.hpp"

namespace vorn::vfs {

enum class RefSourceKind { WorldSettings, Luau, Yaml, Json, Wgsl };
std::optional<RefSourceKind> ref_source_kind(std::string_view file_name, std::string_view text);

// The references of a data file named by keys declared for its asset type.
std::vector<std::pair<std::string, std::string>> declared_key_refs(std::string_view path,
                                                                   std::string_view text);

// The scanned references of a non-Luau source (Luau sources go through scan_luau_refs).
std::vector<ScannedRef> scan_data_refs(RefSourceKind kind, std::string_view path,
                                       std::string_view text);

// None for paths outside "/vorn/source/", side files, non-UTF-8 bytes and unscanned kinds.
// The caller holds the VFS state lock for reading.
std::optional<RefsFile> scan_source_refs(const AssetIndex& index, std::string_view path,
                                         std::string_view bytes,
                                         const std::optional<RefsFile>& previous);

}  // namespace vorn::vfs
