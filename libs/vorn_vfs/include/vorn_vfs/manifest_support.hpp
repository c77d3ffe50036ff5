#pragma once
// Small pieces the content sync takes from the VFS: where the blob cache lives by default, the
// ancestor test of path sets, the side-file name test and the manifest pump's error texts.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorn::vfs {

// "<user data folder>/blob_cache", or "data/blob_cache" (relative to the working folder) when
// the platform gives no per-user data folder.
std::filesystem::path blob_cache_dir(const std::optional<std::filesystem::path>& user_data_dir);

// True when the path, or an ancestor got by cutting at its last "/" again and again, is in the
// set.
bool path_or_ancestor_in(std::string_view path, const std::set<std::string>& set);

// ".meta"/".refs" names and anything below such a name.
bool is_managed_sidecar_name(std::string_view path);

// The error of applying or fetching one manifest row.
struct ManifestApplyError {
    enum class Kind { NotInManifestView, VfsWrite, BlobEvict, InvalidSha256 };
    Kind kind = Kind::NotInManifestView;
    std::string subject;  // the path, or the digest text for InvalidSha256
    std::string error;    // VfsWrite, BlobEvict: the inner error's text

    std::string display() const;
};

}  // namespace vorn::vfs
