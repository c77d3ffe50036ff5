#include <vorn_scripting/component_runtime.hpp>
#include "vorn_engine/pack_boot.hpp"

#include <nlohmann/json.hpp>

#include <ecs/world.hpp>

#include <algorithm>
#include <bit>
#include <thread>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_installer/data_root.hpp"
#include "vorn_pack/keys.hpp"
#include "vorn_pack/provider.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/manifest_view.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {

std::size_t pack_channel_capacity(std::size_t events) {
    return std::bit_ceil(std::max<std::size_t>(events, 1) + 16);
}

vorn::Result<PackBootInfo> boot_pack_pipeline(const pack::PackSource& source,
                                              const std::string& world_guid,
                                              std::vector<content_sync::ManifestDelta> events,
                                              std::uint64_t blob_count,
                                              const std::shared_ptr<vfs::SceneVfs>& vfs,
                                              const std::shared_ptr<AsyncRuntimeHandle>& runtime) {
    auto blobs = vfs::BlobStore::without_backend(std::make_shared<pack::PackBlobProvider>());
    auto view = std::make_shared<vfs::LockedManifestView>();
    PackBootInfo info{pack::pack_source_kind(source),
                      pack::pack_source_field(source),
                      world_guid,
                      std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<std::uint64_t>>(0),
                      events.size(),
                      blob_count};
    auto channel =
        std::make_shared<content_sync::DeltaChannel>(pack_channel_capacity(events.size()));
    // Nothing waits for the pump: it ends by itself once the closed channel is drained.
    content_sync::PumpArgs args{channel, view, vfs, blobs, info.content_synced, info.applied, {}};
    runtime->spawn([args = std::move(args)]() mutable { content_sync::run_manifest_pump(args); });
    vfs->set_manifest_view(view);
    vfs->set_blob_store(blobs);

    // The barrier goes first: the pump holds it back until the announced rows are applied, so
    // the flag rises only once the last replayed row is in the VFS.
    if (!channel->send(content_sync::ContentSynced{world_guid, events.size()}))
        return vorn::make_error("pack pump closed before the content barrier: channel closed");
    for (auto& event : events)
        if (!channel->send(std::move(event)))
            return vorn::make_error("pack pump closed while replaying the index: channel closed");
    channel->close();
    return info;
}

std::string pack_open_answer(PackOpenInput input,
                             const std::shared_ptr<AsyncRuntimeHandle>& runtime,
                             const PackWaitLimits& limits) {
    auto booted = boot_pack_pipeline(input.source, input.world_guid, std::move(input.events),
                                     input.blob_count, input.vfs, runtime);
    if (!booted) return "ERR:" + booted.error();
    const PackBootInfo& info = *booted;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last_progress = start;
    std::uint64_t seen = 0;
    for (;;) {
        // Only the pump's flag says the content is in: an applied count that reached the rows
        // may still be ahead of the last write.
        if (info.content_synced->load())
            return nlohmann::json{{"blobs", info.blobs},
                                  {"commit", info.commit},
                                  {"rows", info.rows},
                                  {"source", info.source},
                                  {"worldGuid", info.world_guid}}
                .dump();
        const auto now = Clock::now();
        if (const std::uint64_t applied = info.applied->load(); applied != seen) {
            seen = applied;
            last_progress = now;
        }
        if (now - last_progress > limits.stall || now - start > limits.total)
            return "ERR:pack content stalled at " + std::to_string(seen) + "/" +
                   std::to_string(info.rows) + " rows";
        std::this_thread::sleep_for(limits.step);
    }
}

void pack_open_task(PackOpenInput input, const std::shared_ptr<AsyncRuntimeHandle>& runtime) {
    runtime->spawn([input = std::move(input), runtime]() mutable {
        const std::string promise = input.promise_id;
        scripting::post_async_success(promise, pack_open_answer(std::move(input), runtime));
    });
}

std::vector<content_sync::ManifestDelta> pack_index_events(
    const std::string& world_guid, const std::vector<persistence::ManifestEntry>& entries) {
    std::vector<content_sync::ManifestDelta> out;
    out.reserve(entries.size());
    std::uint64_t row_id = 0;
    for (const auto& entry : entries) {
        vfs::ViewEntry row;
        row.size_bytes = entry.size_bytes;
        row.path = entry.path;
        row.asset_guid = entry.asset_guid.str();
        row.checksum = entry.checksum.str();
        row.kind = entry.kind;
        if (entry.asset_version_id) row.asset_version_id = entry.asset_version_id->str();
        if (entry.blob_sha256) row.blob_sha256 = entry.blob_sha256->str();
        if (const auto* pulled = std::get_if<persistence::PulledOrigin>(&entry.origin))
            row.origin = vfs::ViewOrigin{pulled->world_guid.str(), pulled->commit_id.str(),
                                         pulled->source_asset_guid.str(), pulled->source_path,
                                         pulled->source_checksum.str()};
        row.refs_json = entry.refs_json;
        row.is_composite = entry.is_composite;
        row.is_text = entry.is_text;
        row.is_override = entry.is_override;
        out.push_back({world_guid, ++row_id, vfs::DeltaEvent::Op::Insert, std::move(row)});
    }
    return out;
}

namespace {

void settle_error(const std::string& promise, const std::string& reason) {
    scripting::post_async_success(promise, "ERR:" + reason);
}

void record_launch(ecs::World& world, const std::optional<std::string>& guid,
                   const pack::PackSource& source) {
    auto* init = world.resource_mut<WorldInitConfigResource>();
    if (!init) return;
    if (guid) init->config.world_guid = *guid;
    // A pack of a branch's live copy records no source mode.
    if (const auto* published = std::get_if<pack::PondrakeSource>(&source))
        init->config.source_mode = SourceMode::passthrough(published->commit);
    init->config.mode = LaunchMode::Play;
}

void bind_pack_world(ecs::World& world, const std::string& guid, const pack::PackSource& source) {
    std::optional<std::string> pinned;
    if (const auto* published = std::get_if<pack::PondrakeSource>(&source))
        pinned = published->commit;
    if (auto* binding = world.resource_mut<WorldBinding>()) {
        binding->world_guid = guid;
        binding->branch = "main";
        binding->pinned_commit = std::move(pinned);
    } else {
        world.insert_resource(WorldBinding{guid, "main", std::move(pinned)});
    }
}

}  // namespace

void request_pack_open(ecs::World& world, PackOpenRequest request) {
    const std::string& promise = request.promise_id;
    const std::string& path = request.path;
    if (!request.vfs)
        return settle_error(promise,
                            "SceneVfs is unavailable; a pack has nowhere to materialize into");
    if (!request.runtime)
        return settle_error(
            promise, "engine async runtime is unavailable; cannot drive the pack's manifest pump");
    auto file = pack::PackFile::open(path);
    if (!file)
        return settle_error(promise, "cannot open pack " + path + ": " + file.error().message());
    auto opened = pack::open_pack(std::move(*file), pack::dev_secret_key());
    if (!opened)
        return settle_error(promise, "cannot read pack " + path + ": " + opened.error().message());
    const pack::PackHeader& header = opened->pack->header();
    const pack::PackSource source = header.source;
    const std::string raw_guid = header.world_guid;
    const std::uint64_t blob_count = opened->pack->blobs().size();
    pack::mount_pack(opened->pack);

    // The GUID names a folder under the data root: only its canonical form may, so that a
    // pack cannot point its runtime data at another place on the disk.
    const auto guid = parse_uuid(raw_guid);
    if (!request.data_root)
        return settle_error(promise, "cannot resolve the OS data root for runtime data");
    if (!guid) return settle_error(promise, "pack carries an unparseable world guid " + raw_guid);
    const auto data_file = packed_runtime_data_path(*request.data_root, *guid);
    auto data = load_packed_runtime_data(data_file);
    if (!data) return settle_error(promise, data.error());

    record_launch(world, guid, source);
    bind_pack_world(world, *guid, source);
    open_packed_runtime_data(std::move(*data), data_file);
    pack_open_task(PackOpenInput{source, *guid, pack_index_events(*guid, opened->entries),
                                 blob_count, promise, std::move(request.vfs)},
                   request.runtime);
}

void request_pack_open(ecs::World& world, const std::string& promise_id, const std::string& path) {
    request_pack_open(world, PackOpenRequest{promise_id, path, scripting::world_scene_vfs(world),
                                             native_runtime_handle(), packed_runtime_data_root()});
}

std::optional<std::filesystem::path> packed_runtime_data_root() {
    auto dirs = installer::resolve_data_dirs();
    if (!dirs) return std::nullopt;
    return dirs->data_root;
}

}  // namespace vorn::engine
