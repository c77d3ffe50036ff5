#pragma once
// Booting a world from a sealed pack: the live boot without a network. The pack's index
// stands in for the service's manifest and its blobs for every byte otherwise fetched. The
// set-up wires a manifest view, a blob store over the mounted pack and a manifest pump, points
// the scene VFS's reads at them and replays the index; the task then waits for the pump to
// report the content written and settles the script's promise with a short report.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_content_sync/manifest_pump.hpp"
#include "vorn_engine/client_cache_systems.hpp"
#include "vorn_pack/pack.hpp"

namespace vorn::vfs {
class SceneVfs;
}
namespace ecs {
class World;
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

// ---- Opening a pack from a script ----------------------------------------------------------

// The pack's index as the pump's events: one insert per manifest row, row ids from 1.
std::vector<content_sync::ManifestDelta> pack_index_events(
    const std::string& world_guid, const std::vector<persistence::ManifestEntry>& entries);

struct PackOpenRequest {
    std::string promise_id;
    std::string path;
    std::shared_ptr<vfs::SceneVfs> vfs;
    std::shared_ptr<AsyncRuntimeHandle> runtime;
    // Where the packed world's runtime data is kept; nothing when no per-user folder exists.
    std::optional<std::filesystem::path> data_root;
};

// Opens and mounts the pack, opens its runtime data, records its world as the bound world
// and starts its boot. Every refusal settles the promise with "ERR:" and the reason.
void request_pack_open(ecs::World& world, PackOpenRequest request);
// The same with the process's scene VFS, the engine's shared runtime and the user's data root.
void request_pack_open(ecs::World& world, const std::string& promise_id, const std::string& path);

// ---- The packed world's runtime data on disk -----------------------------------------------

// The operating system's per-user data root, or nothing when none can be determined.
std::optional<std::filesystem::path> packed_runtime_data_root();
// <data root>/packs/<world>/runtime_data.json
std::filesystem::path packed_runtime_data_path(const std::filesystem::path& data_root,
                                               const std::string& world_guid);
// The file's text as the store, or why it is not one.
vorn::Result<PackedRuntimeData> parse_packed_runtime_data(std::string_view text);
// {"shared": world data, "user": user data}, every value_json kept as a string.
std::string packed_runtime_data_text(const PackedRuntimeData& data);
// A missing file is an empty store; a file that does not read back is never overwritten.
vorn::Result<PackedRuntimeData> load_packed_runtime_data(const std::filesystem::path& file);
// Written beside the file, flushed to disk and renamed over it: a crash leaves the old file
// or the new one, never a mix.
vorn::Result<void> save_packed_runtime_data(const std::filesystem::path& file,
                                            const PackedRuntimeData& data);

}  // namespace vorn::engine
