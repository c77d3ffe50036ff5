// libFuzzer entry point for the receive side: the input is a run of relay payloads, each a
// little-endian u16 length and that many bytes. What decodes is applied, over two frames, to a
// world holding a few entities that peers' messages may name; nothing a peer sends may crash
// it, and a file path it accepts must be canonical and inside the world's sources.
//
//   ./vorn_sync_receive_fuzz -max_len=4096 src/engine/multiplayer/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_multiplayer/wire.hpp>
#include <vorn_vfs/route.hpp>

#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/sync_systems.hpp"

using namespace vorn;
namespace mp = vorn::multiplayer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<mp::WireMessage> messages;
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        at += 2;
        if (length > size - at) length = size - at;
        if (auto message = mp::wire_decode(std::span<const std::uint8_t>(data + at, length))) {
            if (const auto* write = std::get_if<mp::VfsWrite>(&*message)) {
                if (engine::peer_vfs_path_acceptable(write->path) &&
                    (vfs::normalize_vfs_path(write->path) != write->path ||
                     write->path.rfind("/vorn/source/", 0) != 0))
                    std::abort();
            }
            messages.push_back(std::move(*message));
        }
        at += length;
    }

    ecs::World world;
    for (int i = 0; i < 3; ++i)
        world.spawn(engine::components::identity::EntityId{"sync_0x" + std::to_string(i + 1)},
                    ecs::Transform{}, engine::components::sync::SyncEntity{});
    engine::SyncInbox sync;
    sync.session.play_mode = size % 2 == 0;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        sync.remote_by_sync_id[id] = "sync_0x" + std::to_string(id);
        sync.remote_entities["sync_0x" + std::to_string(id)] = id;
    }
    engine::apply_sync_messages(world, sync, std::move(messages));
    engine::apply_sync_messages(world, sync, {});
    return 0;
}
