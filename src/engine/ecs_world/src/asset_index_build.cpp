// The asset index of a world's files at start: identities from the .meta side files already
// there, a new .meta for each file without one, and a .refs for each source that references
// anything. Files written later get their side files from the write itself.

#include "services_wiring.hpp"

#include <vorn_fs/file_system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/sidecar.hpp>
#include <vorn_vfs/source_refs.hpp>

#include <chrono>
#include <set>

namespace vorn::engine {
namespace {

constexpr std::string_view kSourceRoot = "/vorn/source/";
constexpr std::string_view kBuiltinRoot = "/vorn/source/libs/@builtin/";
constexpr std::string_view kLibsRoot = "/vorn/source/libs/";

std::optional<vfs::MetaSidecar> meta_of(const vfs::Bytes& bytes) {
    if (!fs::is_valid_utf8(bytes)) return std::nullopt;
    return vfs::parse_meta_sidecar(fs::to_string(bytes));
}

// A side file below the built-in library is also written back to the folder being edited.
void write_back(vfs::SceneVfs& files, const std::string& path, const std::string& text) {
    if (!path.starts_with(kBuiltinRoot)) return;
    files.queue_mutation({vfs::VfsMutation::Kind::DevWriteBack, false,
                          path.substr(kLibsRoot.size()), {}, fs::to_bytes(text)});
}

void index(vfs::SceneVfs& files, const std::string& source, const vfs::MetaSidecar& meta) {
    files.with_index_mut([&](vfs::AssetIndex& assets) {
        assets.index_module(source, {meta.guid, meta.checksum});
        return 0;
    });
}

}  // namespace

AssetIndexCounts build_asset_index(vfs::SceneVfs& files) {
    const auto start = std::chrono::steady_clock::now();
    AssetIndexCounts counts;
    fs::MemFs& memfs = files.memfs();

    // Identities the world's .meta files already hold; a .meta of a side file is a stray.
    for (const std::string& path : memfs.list_prefix(kSourceRoot)) {
        if (!path.ends_with(".meta")) continue;
        const std::string source = path.substr(0, path.size() - 5);
        if (vfs::is_managed_sidecar_path(source)) {
            (void)memfs.remove(path);
            continue;
        }
        auto bytes = memfs.read(path);
        auto meta = bytes ? meta_of(*bytes) : std::nullopt;
        if (!meta) continue;
        index(files, source, *meta);
        ++counts.indexed;
    }

    std::vector<std::string> sources;
    for (const std::string& path : memfs.list_prefix(kSourceRoot))
        if (!vfs::is_managed_sidecar_path(path)) sources.push_back(path);
    std::set<std::string> known = files.with_index([&](const vfs::AssetIndex& assets) {
        std::set<std::string> out;
        for (const std::string& source : sources)
            if (assets.module_by_path_get(source)) out.insert(source);
        return out;
    });

    // An identity for every file without one: from a .meta another layer holds, else new.
    for (const std::string& source : sources) {
        if (known.contains(source)) continue;
        const std::string meta_path = vfs::meta_sidecar_path(source);
        if (auto other = files.resolver().read(meta_path)) {
            if (auto meta = meta_of(*other)) {
                index(files, source, *meta);
                ++counts.indexed;
                continue;
            }
        }
        auto bytes = memfs.read(source);
        if (!bytes) continue;
        vfs::MetaSidecar meta{vfs::new_guid(), persistence::sha256_hex(*bytes).str()};
        auto text = vfs::serialize_meta(meta);
        if (!text) continue;
        memfs.write(meta_path, fs::to_bytes(*text));
        write_back(files, meta_path, *text);
        index(files, source, meta);
        ++counts.generated;
    }

    // A reference table beside every source that references anything; one already there stays.
    for (const std::string& source : sources) {
        const std::string refs_path = vfs::refs_sidecar_path(source);
        if (memfs.read(refs_path)) continue;
        auto bytes = memfs.read(source);
        if (!bytes) continue;
        const std::string text = fs::to_string(*bytes);
        auto table = files.with_index([&](const vfs::AssetIndex& assets) {
            return vfs::scan_source_refs(assets, source, text, std::nullopt);
        });
        if (!table || (table->deps.empty() && table->unresolved_deps.empty() &&
                       table->problems.empty() && !table->dynamic))
            continue;
        const std::string refs = table->to_json();
        memfs.write(refs_path, fs::to_bytes(refs));
        write_back(files, refs_path, refs);
        ++counts.refs;
    }

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    VORN_INFO("[VFS] asset index built: {} indexed, {} generated, {} refs, {} type-refs ({:.1f}ms)",
              counts.indexed, counts.generated, counts.refs, counts.type_refs, ms);
    return counts;
}

}  // namespace vorn::engine
