#include "vorn_engine/pack_boot.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <thread>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_pack/provider.hpp"
#include "vorn_scripting/task_runner.hpp"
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

}  // namespace vorn::engine
