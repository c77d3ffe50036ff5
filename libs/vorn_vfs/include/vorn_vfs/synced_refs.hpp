#pragma once
// The reference table that arrives with content from the service (a synced manifest row, a
// fetched built-in blob, vfs.applyAsset), read leniently and kept as the asset's .refs side
// file in the canonical layout.

#include <optional>
#include <string>
#include <string_view>

#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

class SceneVfs;

// Entries that do not fit are skipped; none (with the parser's reason) only for text that is
// not JSON.
std::optional<RefsFile> refs_from_synced_table(std::string_view text, std::string* error = nullptr);

// Writes the table as the asset's .refs (Remote origin), or removes a stored side file when the
// table is missing or empty.
VfsStatus compute_refs_for_write(SceneVfs& vfs, const std::string& path,
                                 const std::optional<std::string>& table);

}  // namespace vorn::vfs
