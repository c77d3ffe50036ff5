// Before a commit stages them, sources that enumerate assets get their recorded dependency
// tables re-derived: an asset joining a category changes no source text, so nothing else would
// bring the published table up to date.

#include "vorn_scripting/ffi_callbacks/vcs_table.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/source_refs.hpp"

namespace vorn::scripting {

namespace {

std::optional<vfs::RefsFile> recorded_refs(vfs::SceneVfs& scene, const std::string& path) {
    auto bytes = scene.memfs().read(vfs::refs_sidecar_path(path));
    if (!bytes || !fs::is_valid_utf8(*bytes)) return std::nullopt;
    return vfs::RefsFile::from_json(fs::to_string(*bytes));
}

// A source whose table can go stale without its text changing: it lists assets, it still has
// references that did not resolve, or an asset it pinned has moved on in the index.
bool enumerates_assets(vfs::SceneVfs& scene, const std::string& path, const std::string& text) {
    if (text.find("asset.list(") != std::string::npos) return true;
    auto table = recorded_refs(scene, path);
    if (!table) return false;
    if (!table->unresolved_deps.empty()) return true;
    return scene.with_index([&](const vfs::AssetIndex& index) {
        for (const auto& dep : table->deps) {
            if (!dep.checksum) continue;
            auto found = index.by_guid.find(dep.asset_guid);
            if (found != index.by_guid.end() && found->second.checksum != *dep.checksum)
                return true;
        }
        return false;
    });
}

}  // namespace

StagedRefs refresh_staged_refs(vfs::SceneVfs* scene, const std::vector<std::string>& paths) {
    StagedRefs out;
    if (!scene) return out;
    for (const std::string& given : paths) {
        const std::string path = vfs::normalize_vfs_path(given);
        if (path.starts_with("/vorn/source/libs/") || path.starts_with("/vorn/source/deps/"))
            continue;
        auto source = scene->memfs().read(path);
        if (!source) continue;
        const std::string text = fs::to_string(*source);
        if (!enumerates_assets(*scene, path, text)) continue;
        const auto previous = recorded_refs(*scene, path);
        const bool derivable = scene->with_index([&](const vfs::AssetIndex& index) {
            return vfs::scan_source_refs(index, path, text, previous).has_value();
        });
        if (!derivable) continue;
        const std::string refs_path = vfs::refs_sidecar_path(path);
        auto bytes_of = [&]() -> std::optional<fs::Bytes> {
            auto read = scene->memfs().read(refs_path);
            if (!read) return std::nullopt;
            return std::move(*read);
        };
        const auto before = bytes_of();
        // The rebuild writes the side file and asks the content sync to publish the source's
        // row again only when the table moved.
        scene->rebuild_refs(path, *source, vfs::WriteOrigin::Local);
        const bool moved = bytes_of() != before;
        out.enumerating.push_back(path);
        if (moved) out.changed.push_back(path);
    }
    return out;
}

}  // namespace vorn::scripting
