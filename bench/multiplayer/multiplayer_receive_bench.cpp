// One frame of peers' updates for 1,000 entities (a position each, as the relay delivers
// them in one property batch): decoded and applied to the world's transforms. The frame
// budget for this is under 1 ms.

#include <benchmark/benchmark.h>

#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_engine/sync_systems.hpp>
#include <vorn_multiplayer/wire.hpp>

#include <string>
#include <vector>

namespace {

using namespace vorn;
namespace mp = vorn::multiplayer;

// Times the receiving side of entity sync on one prebuilt frame of bytes. PeerWorld holds the
// entities and the two resources that tie them to sync ids, and frame_bytes encodes a position for
// each of those ids. One benchmark decodes and applies the frame, the other only decodes it, so
// their difference is roughly the cost of applying.
constexpr int kEntities = 1000;

struct PeerWorld {
    ecs::World world;
    PeerWorld() {
        engine::EntityIdIndex index;
        engine::SyncInbox sync;
        for (int i = 0; i < kEntities; ++i) {
            std::string id = "ent_" + std::to_string(i);
            auto e = world.spawn(engine::components::identity::EntityId{id}, ecs::Transform{});
            index.insert(id, e);
            // Must match the ids written by frame_bytes: entity 7 is "ent_7" here and 1007 on the
            // wire. If the two drift apart, the updates no longer name the entities of this world.
            const std::uint64_t sync_id = 1000 + static_cast<std::uint64_t>(i);
            // The two maps mirror each other, from sync id to entity id and back, so an entry
            // added to one needs its partner in the other.
            sync.remote_by_sync_id[sync_id] = id;
            sync.remote_entities[id] = sync_id;
        }
        world.insert_resource(std::move(index));
        world.insert_resource(std::move(sync));
    }
};

std::vector<std::uint8_t> frame_bytes(float step) {
    mp::PropertyBatch batch;
    for (int i = 0; i < kEntities; ++i)
        batch.entries.push_back({1000 + static_cast<std::uint64_t>(i), mp::kPositionProperty,
                                 mp::WireVec3{step, static_cast<float>(i), 0}});
    return mp::wire_encode(batch);
}

void BM_ReceiveAndApply1000EntityUpdates(benchmark::State& state) {
    PeerWorld peer;
    // Taken once and used in every iteration, so the inbox resource must stay in place while the
    // loop runs.
    auto* sync = peer.world.resource_mut<engine::SyncInbox>();
    const auto bytes = frame_bytes(1.0f);
    for (auto _ : state) {
        auto decoded = mp::wire_decode(bytes);
        // Built anew each time because apply_sync_messages is handed the batch by move; this small
        // allocation is part of the measured time.
        std::vector<mp::WireMessage> batch;
        batch.push_back(std::move(*decoded));
        engine::apply_sync_messages(peer.world, *sync, std::move(batch));
    }
    // Looks at what is left after the last iteration: a transform still pending means the loop did
    // not measure complete updates, so the run is reported as an error.
    if (!sync->pending_transforms.empty()) state.SkipWithError("updates did not apply");
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ReceiveAndApply1000EntityUpdates)->Unit(benchmark::kMicrosecond);

// The decoding share of the above, for telling the two costs apart.
void BM_Decode1000EntityUpdates(benchmark::State& state) {
    // Encoded once outside the loop, so only decoding is timed.
    const auto bytes = frame_bytes(1.0f);
    for (auto _ : state) {
        auto decoded = mp::wire_decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_Decode1000EntityUpdates)->Unit(benchmark::kMicrosecond);

}  // namespace
