// Two engines meet through a relay that forwards between its clients: one side runs the
// outgoing sync systems over a plain world, the other is a whole engine world that dialled the
// relay through the connect command. What the first spawns, moves and despawns appears, moves
// and goes on the second; a malformed frame on the way is dropped and the session goes on.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/multiplayer_session.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/sync_systems.hpp"

#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_multiplayer/wire.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <webtransport/client.hpp>

#include "relay_stand_in.hpp"
#include "test_ca.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::SceneOwner;
using components::sync::SyncEntity;
namespace mp = vorn::multiplayer;

webtransport::testing::TestCa& test_ca() {
    static webtransport::testing::TestCa ca;
    return ca;
}

std::shared_ptr<webtransport::ClientOptions> trusting_options() {
    auto options = std::make_shared<webtransport::ClientOptions>();
    options->extra_ca_pem = test_ca().cert_pem();
    options->connect_timeout = 3000ms;
    return options;
}

class TwoEnginesThroughTheRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        auto cert = test_ca().issue({"localhost"}, {"127.0.0.1"});
        webtransport::testing::RelayFaults faults;
        faults.forward_to_peers = true;
        relay_ = std::make_unique<webtransport::testing::RelayStandIn>(cert.cert_pem, cert.key_pem,
                                                                       faults);

        // The receiving engine dials through the connect command, as a script would.
        receiver_ = EcsWorld::create();
        receiver_->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        receiver_->insert_resource(RelayRuntime{nullptr, trusting_options()});
        scripting::queue_multiplayer_session_request(
            scripting::MultiplayerConnect{relay_->url(), "world-1"});
        update_frame(*receiver_, 0.016f);
        ASSERT_NE(receiver_->resource<SyncInbox>(), nullptr);

        // The sending side: a plain world with a loaded layer and one synced entity.
        sender_.insert_resource(SceneLayers{std::string("scene-1"), {{"scene-1", {}}}, {}});
        mp::TransportOptions options;
        options.client = trusting_options();
        options.write_line = [](std::string_view) {};
        SyncInbox inbox;
        inbox.session = mp::session_new(mp::transport_new(relay_->url(), runtime_, options), true);
        inbox.world_guid = "world-1";
        sender_.insert_resource(std::move(inbox));
        crate_ = sender_.spawn(EntityId{"ent_crate"}, Name{"Crate"}, ecs::Transform{}, SyncEntity{},
                               SceneOwner{"scene-1"});

        ASSERT_TRUE(until([&] {
            return sender().session.transport->state() == mp::TransportState::Connected &&
                   receiver().session.transport->state() == mp::TransportState::Connected;
        }));
    }

    SyncInbox& sender() { return *sender_.resource_mut<SyncInbox>(); }
    SyncInbox& receiver() { return *receiver_->resource<SyncInbox>(); }

    void send_frame() {
        broadcast_entity_spawns(sender_);
        broadcast_entity_despawns(sender_);
        sync_transforms(sender_);
        flush_and_tick_diagnostics(sender_, 0.016);
    }

    // Runs receiver frames until `done` holds (at most about five seconds).
    bool until(const std::function<bool()>& done) {
        for (int frame = 0; frame < 2500; ++frame) {
            if (done()) return true;
            update_frame(*receiver_, 0.016f);
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }

    std::optional<ecs::Entity> received(const std::string& id) {
        std::optional<ecs::Entity> found;
        receiver_->ecs().query<ecs::Entity, ecs::Read<EntityId>>().each(
            [&](ecs::Entity e, const EntityId& held) {
                if (held.id == id) found = e;
            });
        return found;
    }

    std::optional<glm::vec3> received_position(const std::string& id) {
        auto entity = received(id);
        if (!entity) return std::nullopt;
        const auto* t = receiver_->ecs().get<ecs::Transform>(*entity);
        if (!t) return std::nullopt;
        return t->translation;
    }

    std::unique_ptr<webtransport::testing::RelayStandIn> relay_;
    mp::TransportRuntime runtime_;
    ecs::World sender_;
    ecs::Entity crate_;
    std::unique_ptr<EcsWorld> receiver_;
};

TEST_F(TwoEnginesThroughTheRelay, SpawnMoveAndDespawnReachThePeer) {
    sender_.get_mut<ecs::Transform>(crate_)->translation = {1, 2, 3};
    send_frame();
    const std::uint64_t sync_id = sender_.get<SyncEntity>(crate_)->sync_id;
    ASSERT_NE(sync_id, 0u);
    EXPECT_EQ(sender().joined_rooms.count("world-1/editor/play/scene-1"), 1u);

    ASSERT_TRUE(until([&] { return received_position("ent_crate") == glm::vec3(1, 2, 3); }))
        << "the spawn and its starting transform arrive";
    auto entity = *received("ent_crate");
    EXPECT_EQ(receiver_->ecs().get<Name>(entity)->name, "Crate");
    EXPECT_EQ(receiver().remote_by_sync_id.at(sync_id), "ent_crate");

    // Moves travel as datagrams; a lost one is followed by the next change.
    for (float x = 4; x <= 8; x += 1) {
        sender_.get_mut<ecs::Transform>(crate_)->translation = {x, 0, 0};
        send_frame();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(until([&] { return received_position("ent_crate") == glm::vec3(8, 0, 0); }));

    sender().outgoing_despawns.push_back("ent_crate");
    send_frame();
    ASSERT_TRUE(until([&] { return !received("ent_crate"); })) << "the despawn arrives";
    EXPECT_EQ(receiver().remote_by_sync_id.count(sync_id), 0u);
    EXPECT_EQ(sender().spawned_entities.count(sync_id), 0u);
}

TEST_F(TwoEnginesThroughTheRelay, AMalformedFrameIsDroppedAndTheSessionGoesOn) {
    testing::internal::CaptureStderr();
    const std::uint8_t garbage[] = {0xEE, 0x01, 0x02};
    sender().session.transport->send_reliable(garbage);
    send_frame();
    const bool arrived = until([&] { return received("ent_crate").has_value(); });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << "the spawn after the bad frame still applies";
    EXPECT_NE(errors.find("Failed to decode sync message (Reliable): "), std::string::npos)
        << errors;
    EXPECT_TRUE(receiver().session.connected());
}

}  // namespace
}  // namespace vorn::engine
