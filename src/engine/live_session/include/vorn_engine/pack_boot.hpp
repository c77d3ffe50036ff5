#pragma once
// Booting a world from a sealed pack: the live boot without a network. The pack's index
// stands in for the service's manifest and its blobs for every byte otherwise fetched. The
// set-up wires a manifest view, a blob store over the mounted pack and a manifest pump, points
// the scene VFS's reads at them and replays the index; the task then waits for the pump to
// report the content written and settles the script's promise with a short report.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "result/result.hpp"
#include "vorn_content_sync/manifest_pump.hpp"
#include "vorn_pack/pack.hpp"

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

class AsyncRuntimeHandle;

struct PackBootInfo {
    std::string source;  // "pondrake" or "spacetime"
    std::string commit;  // the string the pack's source carries
    std::string world_guid;
    std::shared_ptr<std::atomic<bool>> content_synced;
    std::shared_ptr<std::atomic<std::uint64_t>> applied;
    std::uint64_t rows = 0;
    std::uint64_t blobs = 0;
};

// Never waits: the pump runs on `runtime`, the events are queued for it, and the channel is
// closed behind them.
vorn::Result<PackBootInfo> boot_pack_pipeline(const pack::PackSource& source,
                                              const std::string& world_guid,
                                              std::vector<content_sync::ManifestDelta> events,
                                              std::uint64_t blob_count,
                                              const std::shared_ptr<vfs::SceneVfs>& vfs,
                                              const std::shared_ptr<AsyncRuntimeHandle>& runtime);

// The channel holds the whole replay and a little more, so that no event is ever dropped.
std::size_t pack_channel_capacity(std::size_t events);

struct PackOpenInput {
    pack::PackSource source;
    std::string world_guid;
    std::vector<content_sync::ManifestDelta> events;
    std::uint64_t blob_count = 0;
    std::string promise_id;
    std::shared_ptr<vfs::SceneVfs> vfs;
};
struct PackWaitLimits {
    std::chrono::milliseconds stall{30'000};   // without a change of the applied count
    std::chrono::milliseconds total{120'000};  // of waiting in all
    std::chrono::milliseconds step{25};
};

// Blocking: the boot report {"blobs","commit","rows","source","worldGuid"} as compact JSON,
// or "ERR:" and the reason.
std::string pack_open_answer(PackOpenInput input,
                             const std::shared_ptr<AsyncRuntimeHandle>& runtime,
                             const PackWaitLimits& limits = {});
// Runs the answer on `runtime` and settles the input's promise with it.
void pack_open_task(PackOpenInput input, const std::shared_ptr<AsyncRuntimeHandle>& runtime);

}  // namespace vorn::engine
