#include "vorn_vfs/synced_refs.hpp"

#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

VfsStatus compute_refs_for_write(SceneVfs& vfs, const std::string& path,
                                 const std::optional<std::string>& table) {
    std::optional<RefsFile> refs;
    if (table) {
        std::string error;
        refs = refs_from_synced_table(*table, &error);
        if (!refs) return VfsError::other("malformed refs table for " + path + ": " + error);
    }
    const std::string refs_path = refs_sidecar_path(path);
    if (refs && (!refs->deps.empty() || !refs->unresolved_deps.empty() || !refs->problems.empty() ||
                 refs->dynamic)) {
        const std::string text = refs->to_json();
        // The same table gives the same bytes: an unchanged side file is left alone.
        if (auto stored = vfs.memfs().read(refs_path); stored && fs::to_string(*stored) == text)
            return {};
        return vfs.write_with_origin(refs_path, fs::to_bytes(text), WriteOrigin::Remote);
    }
    // Side files are invisible to exists(): the stored layers are asked directly.
    if (vfs.memfs().is_file(refs_path) || vfs.cache_only_digest(refs_path))
        return vfs.remove(refs_path, WriteOrigin::Remote);
    return {};
}

}  // namespace vorn::vfs
