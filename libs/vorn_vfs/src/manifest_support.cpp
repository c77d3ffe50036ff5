/*
 * Small helpers for applying a manifest: choosing the blob cache folder, testing paths against a
 * set, and wording errors.
 */
#include "vorn_vfs/manifest_support.hpp"

#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

std::filesystem::path blob_cache_dir(const std::optional<std::filesystem::path>& user_data_dir) {
    if (user_data_dir && !user_data_dir->empty()) return *user_data_dir / "blob_cache";
    return std::filesystem::path("data") / "blob_cache";
}

// Cuts the path at its last slash until a match is found or no slash is left. `/a/b/c` tries
// itself, `/a/b`, `/a` and the empty string; whole segments are compared, so `/a/b` in the set
// does not cover `/a/bc`.
bool path_or_ancestor_in(std::string_view path, const std::set<std::string>& set) {
    if (set.empty()) return false;
    for (;;) {
        if (set.contains(std::string(path))) return true;
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return false;
        path = path.substr(0, slash);
    }
}

bool is_managed_sidecar_name(std::string_view path) {
    return is_managed_sidecar_path(path);
}

std::string ManifestApplyError::display() const {
    switch (kind) {
        case Kind::NotInManifestView:
            return "path " + subject + " not in manifest view";
        case Kind::VfsWrite:
            return "vfs write " + subject + ": " + error;
        case Kind::BlobEvict:
            return "blob evict " + subject + ": " + error;
        case Kind::InvalidSha256:
            break;
    }
    return "invalid sha256 " + subject;
}

}  // namespace vorn::vfs
