#pragma once
// Where scene VFS reads of the library's binary files under "/vorn/source/libs/@builtin/" find
// their bytes: the blob store the library mount opened, and each leaf's digest by its
// library-relative path. One slot for the process, set by the mount.

#include "vorn_vfs/vfs_types.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::vfs {

class BlobStore;

// Replaces an earlier pair.
void set_builtin_leaf_source(std::shared_ptr<BlobStore> store,
                             std::map<std::string, std::string> digests);
void clear_builtin_leaf_source();
// The cached bytes of the leaf a VFS path names; nothing for other paths, unknown leaves and
// leaves not in the cache (the library's own reader fetches those).
std::optional<fs::Bytes> read_builtin_leaf_source(std::string_view vfs_path);

}  // namespace vorn::vfs
