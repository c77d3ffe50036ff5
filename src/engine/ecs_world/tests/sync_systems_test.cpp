// The multiplayer systems over a plain world and a connected in-memory transport: what peers'
// messages turn into (queued mutations, direct writes, waiting work) and what this engine
// announces for its synced entities.

#include "vorn_engine/sync_systems.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/multiplayer_session.hpp"
#include "vorn_engine/sync_inbox.hpp"

#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <luau/api.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>
#include <vorn_multiplayer/sync_id.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_multiplayer/undo.hpp>
#include <vorn_multiplayer/wire.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/context_queries.hpp>
#include <vorn_scripting/ffi_callbacks/component_proxy.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/undo_operations.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <webtransport/client.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace vorn::engine {
namespace {

namespace mp = vorn::multiplayer;
namespace sc = vorn::scripting;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::PlayerOwned;
using components::identity::SceneOwner;
using components::rendering::RenderLayer;
using components::sync::SyncEntity;
using components::sync::SyncExclude;

// Connected at once; what is sent is kept, what a test feeds is received.
class PipeTransport final : public mp::SyncTransport {
  public:
    // Each element is the payload of one send call, so counting elements counts messages. The
    // bytes are copied because a span only borrows the sender's buffer, which may be gone by the
    // time a test decodes them.
    std::vector<std::vector<std::uint8_t>> reliable, unreliable;
    std::deque<mp::InboundPayload> inbound;
    void send_unreliable(std::span<const std::uint8_t> b) override {
        unreliable.emplace_back(b.begin(), b.end());
    }
    void send_reliable(std::span<const std::uint8_t> b) override {
        reliable.emplace_back(b.begin(), b.end());
    }
    // Hands payloads out oldest first, one per call. The empty optional tells the reader that
    // nothing is left for now, and it says nothing about the state of the link.
    std::optional<mp::InboundPayload> try_recv() override {
        if (inbound.empty()) return std::nullopt;
        auto out = std::move(inbound.front());
        inbound.pop_front();
        return out;
    }
    // Tests assign this directly to play a link that is still connecting or has dropped. The
    // systems see it through state(), so a change takes effect at their next look.
    mp::TransportState link = mp::TransportState::Connected;
    mp::TransportState state() const override { return link; }
    float rtt_ms() const override { return 0; }
    float packet_loss() const override { return 0; }
    std::optional<std::string> error;
    // Reading the error also clears it, so one fault is reported once. The exchange leaves an
    // empty optional behind for the next caller.
    std::optional<std::string> take_last_error() override { return std::exchange(error, {}); }
    void disconnect() override {}
};

// Holds a bare ECS world with the two resources the systems read, a SyncInbox and the SceneLayers.
// No router runs here, so queued mutations stay in the inbox for a test to inspect, and a test
// that needs the entity behind a spawn message creates it itself.
class SyncSystems : public ::testing::Test {
  protected:
    // Play mode is the default for these tests. A test about edit mode calls start(false) in its
    // body, which builds the whole world again.
    void SetUp() override { start(true); }

    // Assigning world_ destroys the former world together with its session and transport, so
    // references taken from sync() or pipe_ before a second call no longer hold. The raw pipe
    // pointer has to be read before the transport is moved into the session, because the local
    // unique_ptr is null afterwards.
    void start(bool play) {
        world_ = std::make_unique<ecs::World>();
        auto transport = std::make_unique<PipeTransport>();
        pipe_ = transport.get();
        SyncInbox inbox;
        inbox.session = mp::session_new(std::move(transport), play);
        // This engine is peer 7 throughout the fixture. Expected owners, senders and undo entries
        // with a 7 in them mean the local peer, while spawn_of gives its entities to peer 3.
        inbox.session.local_peer_id = 7;
        inbox.world_guid = "w";
        world_->insert_resource(std::move(inbox));
        // Only "s1" is a loaded layer. An entity whose SceneOwner names "s2" therefore belongs to
        // an unloaded layer until a test adds that key.
        world_->insert_resource(SceneLayers{std::string("s1"), {{"s1", {}}}, {}});
    }

    // Looks the resource up at each call and dereferences it unchecked, so the world must hold a
    // SyncInbox. The fixture's start() puts it there.
    SyncInbox& sync() { return *world_->resource_mut<SyncInbox>(); }
    // Plays one frame of the receiving side. The messages go through the real encoder, so the
    // tests cover decoding too, and they arrive in the order given. An empty list still runs the
    // frame, which is how the tests trigger the retry of waiting work.
    void receive(std::vector<mp::WireMessage> messages) {
        for (auto& m : messages)
            pipe_->inbound.push_back({mp::ChannelKind::Reliable, mp::wire_encode(m)});
        receive_sync_messages(*world_);
    }
    // Empties the queue while returning it, so each check sees just the commands queued since the
    // last one. Commands a test does not care about must be taken before the step it wants to
    // measure.
    std::vector<sc::ScriptMutationCommand> take_commands() {
        return std::exchange(sync().inbound_commands, {});
    }
    // Consumes the queue like take_commands. Calling both for the same frame leaves the second one
    // with nothing.
    std::vector<std::string> command_names() {
        std::vector<std::string> names;
        for (auto& c : take_commands())
            names.push_back(std::string(c.kind_name()));
        return names;
    }
    // Spawns an entity of this engine that asks to be synced, with a default SyncEntity whose sync
    // id is still 0. An empty scene leaves out the SceneOwner, which keeps the entity from getting
    // an id or being announced.
    ecs::Entity local(const std::string& id, const std::string& scene = "s1") {
        auto e = world_->spawn(EntityId{id}, Name{id + "-name"}, ecs::Transform{}, SyncEntity{});
        if (!scene.empty()) (void)world_->insert(e, SceneOwner{scene});
        return e;
    }

    std::unique_ptr<ecs::World> world_;
    // Borrowed from the session, which owns the transport. It dangles as soon as the session or
    // its transport is replaced, so a test that causes that must stop using it.
    PipeTransport* pipe_ = nullptr;
};

// Builds a spawn as peer 3 would announce it, with the name equal to the entity id. The remaining
// members keep their defaults, and such a spawn turns into a single EntitySpawn command.
mp::EntitySpawn spawn_of(std::uint64_t sync_id, const std::string& id) {
    mp::EntitySpawn spawn;
    spawn.sync_id = sync_id;
    spawn.entity_id = id;
    spawn.name = id;
    spawn.owner = 3;
    return spawn;
}

// The three messages arrive in the reverse of the order they need: values, then component, then
// spawn. Applied as they came, neither the component nor the values would find sync id 10 mapped.
// The receive step puts spawns first and property batches last, so one frame settles them all.
TEST_F(SyncSystems, SpawnsComeFirstAndPropertyBatchesLast) {
    // The entity exists before its spawn message because nothing here carries out the queued
    // EntitySpawn. That lets the position be written straight into the Transform during the same
    // frame.
    auto e = world_->spawn(EntityId{"e1"}, ecs::Transform{}, SyncEntity{});
    mp::PropertyBatch batch;
    batch.entries.push_back({10, mp::kPositionProperty, mp::WireVec3{1, 2, 3}});
    receive({batch, mp::ComponentAdd{10, "Door", {}}, spawn_of(10, "e1")});
    EXPECT_EQ(world_->get<ecs::Transform>(e)->translation, glm::vec3(1, 2, 3));
    ASSERT_EQ(sync().pending_component_registers.size(), 1u) << "not deferred: spawn went first";
    EXPECT_TRUE(sync().pending_component_registers[0].data.is_null()) << "no props, no table";
    EXPECT_TRUE(sync().session.deferred.empty());
    EXPECT_EQ(command_names(), (std::vector<std::string>{"EntitySpawn"}));
    // A peer's spawn fills both tables: entity_sync_ids holds the ids of local and remote entities
    // alike, while remote_entities marks those a peer spawned. The announcing systems leave the
    // latter alone.
    EXPECT_EQ(sync().entity_sync_ids.at("e1"), 10u);
    EXPECT_EQ(sync().remote_entities.at("e1"), 10u);
}

TEST_F(SyncSystems, WaitingWorkIsRetriedOnLaterFrames) {
    // Sync id 99 is mapped to nothing, so the component has no entity to go to and the message is
    // kept in session.deferred.
    receive({mp::ComponentAdd{99, "Door", {}}});
    EXPECT_EQ(sync().session.deferred.size(), 1u);
    // The empty frame takes the deferred message out, tries it and puts it back. The count staying
    // at 1 shows that a retry does not duplicate it.
    receive({});
    EXPECT_EQ(sync().session.deferred.size(), 1u) << "still no spawn: deferred again";

    // A transform for a peer's entity that the router has not spawned yet waits for it.
    mp::PropertyBatch batch;
    // The spawn in the same frame maps sync id 20 to "e2", but the world has no such entity yet.
    // The value is then held in pending_transforms, which is a different wait from the deferred
    // messages, where the sync id itself is unknown.
    batch.entries.push_back({20, mp::kScaleProperty, mp::WireVec3{2, 2, 2}});
    receive({spawn_of(20, "e2"), batch});
    EXPECT_EQ(sync().pending_transforms.size(), 1u);
    // Creating the entity by hand does what the router would do with the queued EntitySpawn. The
    // next empty frame finds it and writes the scale of 2 that was held back.
    auto e = world_->spawn(EntityId{"e2"}, ecs::Transform{});
    receive({});
    EXPECT_TRUE(sync().pending_transforms.empty());
    EXPECT_EQ(world_->get<ecs::Transform>(e)->scale, glm::vec3(2, 2, 2));

    // A child whose parent is not mapped spawns alone; the parent's arrival links them.
    take_commands();
    // The child has sync id 31 and names parent 30, which no message has introduced. Its spawn
    // goes ahead without the parent, and the pair is remembered in pending_parents.
    auto child = spawn_of(31, "child");
    child.parent = 30;
    receive({child});
    EXPECT_EQ(command_names(), (std::vector<std::string>{"EntitySpawn"}));
    ASSERT_EQ(sync().pending_parents.size(), 1u);
    // The parent's spawn maps id 30, and the empty frame after it leaves room for the retry. The
    // parent's EntitySpawn has to precede the link in the queue, hence the link is looked for at
    // index 1.
    receive({spawn_of(30, "parent")});
    receive({});
    auto commands = take_commands();
    ASSERT_EQ(commands.size(), 2u);
    const auto* link = commands[1].as<sc::EntitySetParent>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->entity, "child");
    EXPECT_EQ(link->parent, "parent");
    // With the flag false the child's transform is taken as relative to its parent, as opposed to
    // being recomputed so that the child stays where it was in the world.
    EXPECT_FALSE(link->keep_world_transform);
}

TEST_F(SyncSystems, HandlersTurnMessagesIntoMutations) {
    // The owner is recorded as peer 5 before the spawn arrives, while spawn_of claims peer 3. A
    // spawn may create an owner record but must not overwrite one, since ownership can have moved
    // after the entity was made.
    sync().session.owners[40] = mp::OwnershipRecord{5};
    auto spawn = spawn_of(40, "e4");
    // The layer and the temporary flag are each carried by a component, so each adds a
    // NativeInsert behind the EntitySpawn. A spawn with neither set produces the EntitySpawn
    // alone.
    spawn.render_layer = 4;
    spawn.flags = mp::kSpawnTemporary;
    receive({spawn});
    EXPECT_EQ(sync().session.owners.at(40).owner, 5u) << "an existing owner record stays";
    EXPECT_EQ(command_names(),
              (std::vector<std::string>{"EntitySpawn", "NativeInsert", "NativeInsert"}));

    // Layer 1 is the default and is stored as the absence of a RenderLayer, so setting it removes
    // the component, while layer 2 inserts one. Id 41 has no entity and yields no command.
    receive({mp::SetRenderLayer{40, 1}, mp::SetRenderLayer{40, 2}, mp::SetRenderLayer{41, 2}});
    EXPECT_EQ(command_names(), (std::vector<std::string>{"NativeRemove", "NativeInsert"}))
        << "an unmapped sync id changes nothing";

    // An update replaces the entity's locks as a whole, so it begins by clearing the old ones. The
    // first update ends there. The second adds the destroy lock and the lock on "Door", while
    // "Lamp", with both flags false, adds nothing. Without the leading clear, a lock missing from
    // the newer list would linger.
    receive({mp::EntityLocksUpdate{40, false, {}},
             mp::EntityLocksUpdate{40, true, {{"Door", true, false}, {"Lamp", false, false}}}});
    EXPECT_EQ(command_names(),
              (std::vector<std::string>{"EntityClearLocks", "EntityClearLocks",
                                        "EntitySetDestroyLock", "EntitySetComponentLock"}));

    // A parent id of 0 means no parent, so the change becomes an unparent. The removal for the
    // unmapped id 77 is still queued, addressed to a name made from the id in hexadecimal: 77 is 4
    // * 16 + 13, giving "sync_0x4d".
    receive({mp::ParentChange{40, 0}, mp::ComponentRemove{77, "Door"}});
    auto commands = take_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].as<sc::EntityUnparent>(), nullptr);
    ASSERT_NE(commands[1].as<sc::ScriptComponentRemove>(), nullptr);
    EXPECT_EQ(commands[1].as<sc::ScriptComponentRemove>()->entity, "sync_0x4d");

    // Id 255 is unmapped and falls back to the hexadecimal name "sync_0xff", while id 40 resolves
    // to "e4". A despawn also removes the remote mark and the owner record, so a later message for
    // id 40 finds the entity gone.
    receive({mp::EntityDespawn{255}, mp::EntityDespawn{40}});
    commands = take_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].as<sc::EntityDespawn>()->id, "sync_0xff");
    EXPECT_EQ(commands[1].as<sc::EntityDespawn>()->id, "e4");
    EXPECT_EQ(sync().remote_entities.count("e4"), 0u);
    EXPECT_EQ(sync().session.owners.count(40), 0u);
}

TEST_F(SyncSystems, ComponentPropertiesBecomeScriptValues) {
    // One property of each shape a script can receive. The reference to sync id 9 points at an
    // entity that no message has mapped, and it reaches the script data as null rather than as a
    // number.
    receive({spawn_of(50, "e5"), mp::ComponentAdd{50,
                                                  "Door",
                                                  {{"open", true},
                                                   {"speed", 2.5},
                                                   {"axis", mp::WireVec3{0, 1, 0}},
                                                   {"label", std::string("front")},
                                                   {"target", mp::WireEntityRef{9}}}}});
    ASSERT_EQ(sync().pending_component_registers.size(), 1u);
    // Refers into the inbox's vector, so no further frame may run while it is in use.
    const auto& record = sync().pending_component_registers[0];
    EXPECT_EQ(record.entity_id, "e5");
    EXPECT_EQ(record.component_type, "Door");
    // The comparison is by structure. The nlohmann default object keeps its keys sorted, so the
    // order of the properties on the wire does not matter. The vector becomes an object with x, y
    // and z.
    EXPECT_EQ(record.data.get(),
              nlohmann::json::parse(R"({"open": true, "speed": 2.5, "label": "front",
                  "axis": {"x": 0.0, "y": 1.0, "z": 0.0}, "target": null})"));
}

// The flag is written straight into the SyncEntity component instead of being queued as a command,
// so the entity has to exist beforehand. The spawn in the same frame supplies the mapping from id
// 60 to "e6".
TEST_F(SyncSystems, SessionFlagIsWrittenOnThePeersEntity) {
    auto e = world_->spawn(EntityId{"e6"}, SyncEntity{});
    receive({spawn_of(60, "e6"), mp::SetSessionScoped{60, true}});
    EXPECT_TRUE(world_->get<SyncEntity>(e)->session_scoped);
}

// A peer's file change has to pass two checks before it is queued: the session must be in edit
// mode, and the path must be acceptable. What fails either check is dropped at once and not kept
// for later.
TEST_F(SyncSystems, PeerFileChangesNeedEditModeAndAPathInsideTheWorld) {
    const std::string script = "/vorn/source/scripts/a.luau";
    receive({mp::VfsWrite{script, {1}}});
    EXPECT_TRUE(sync().pending_vfs_writes.empty()) << "play mode takes no peer file changes";

    // Builds a fresh world in edit mode, so the queues checked below start empty.
    start(false);
    // One write and one delete survive. The other write climbs out of the source folder with "..",
    // and the other delete names a path outside it altogether.
    receive({mp::VfsWrite{script, {1}}, mp::VfsWrite{"/vorn/source/../runtime/x", {2}},
             mp::VfsDelete{"/etc/passwd"}, mp::VfsDelete{"/vorn/source/old.scene"}});
    ASSERT_EQ(sync().pending_vfs_writes.size(), 1u);
    EXPECT_EQ(sync().pending_vfs_writes[0].path, script);
    EXPECT_EQ(sync().pending_vfs_deletes, (std::vector<std::string>{"/vorn/source/old.scene"}));

    // A path passes when it lies below the source folder, outside libs, is not a .meta file, and
    // has no empty, "." or ".." segment, trailing slash, backslash or NUL byte. The NUL case
    // passes its length of 16 explicitly, because the plain string constructor would stop at the
    // NUL and produce the acceptable "/vorn/source/a".
    const std::vector<std::pair<std::string, bool>> paths = {
        {"/vorn/source/a", true},
        {"/vorn/source/libs/x.luau", false},  // the libraries are not a peer's to change
        {"/vorn/source/a.luau.meta", false},
        {"/vorn/source", false},
        {"/vorn/runtime/STATE/x", false},
        {"vorn/source/a", false},
        {"/vorn/source//a", false},
        {"/vorn/source/./a", false},
        {"/vorn/source/a/..", false},
        {"/vorn/source/a/", false},
        {"/vorn/source/a\\b", false},
        {std::string("/vorn/source/a\0b", 16), false},
        {"", false},
    };
    for (const auto& [path, ok] : paths)
        EXPECT_EQ(peer_vfs_path_acceptable(path), ok) << path;
}

TEST_F(SyncSystems, PeerFileChangesLandAsRemoteChangesWritesFirst) {
    start(false);
    auto scene_vfs = std::make_shared<vfs::SceneVfs>();
    const std::string a = "/vorn/source/a.txt", b = "/vorn/source/b.txt";
    // File a is deleted before it is written, and b is written twice. The messages only fill two
    // queues, one for writes and one for deletes, so the order between a write and a delete is
    // lost at this point.
    receive(
        {mp::VfsDelete{a}, mp::VfsWrite{a, {'1'}}, mp::VfsWrite{b, {'1'}}, mp::VfsWrite{b, {'2'}}});
    (void)scene_vfs->drain_events();
    // Runs the queued writes as a = 1, b = 1, b = 2 and then the delete of a. In arrival order a
    // would have survived with its content. The event queue was drained just before, so the events
    // read below come from this call.
    apply_pending_vfs_changes(sync(), *scene_vfs);
    EXPECT_FALSE(scene_vfs->try_read(a)) << "writes run before deletes";
    auto read = scene_vfs->try_read(b);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (vfs::Bytes{'2'})) << "the later write wins";
    auto events = scene_vfs->drain_events();
    ASSERT_FALSE(events.empty());
    // The origin is what separates a peer's change from one made here. An event without the Remote
    // mark could be mistaken for a local edit and sent out again.
    for (const auto& event : events)
        EXPECT_EQ(event.origin, vfs::WriteOrigin::Remote) << "never taken for the user's own";
    EXPECT_TRUE(sync().pending_vfs_writes.empty());
    EXPECT_TRUE(sync().pending_vfs_deletes.empty());
}

TEST_F(SyncSystems, UndecodableFramesAreCountedAndDropped) {
    // A single byte that does not decode to a message. It is pushed onto the pipe by hand because
    // receive() encodes real messages and cannot produce such a frame.
    pipe_->inbound.push_back({mp::ChannelKind::Unreliable, {0xEE}});
    pipe_->inbound.push_back({mp::ChannelKind::Reliable, mp::wire_encode(spawn_of(70, "e7"))});
    testing::internal::CaptureStderr();
    // Called directly so that both frames fall into the same pass, which shows that a decoding
    // failure skips one frame and does not end the loop.
    receive_sync_messages(*world_);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to decode sync message (Unreliable): "), std::string::npos);
    // The counter goes up for each frame taken from the transport, before it is known whether the
    // frame decodes, so the bad one is included.
    EXPECT_EQ(sync().session.messages_received, 2u);
    EXPECT_EQ(sync().remote_entities.count("e7"), 1u) << "the frame after the bad one applies";
}

// Announcements, in outbox order.
std::vector<std::string> kinds(const std::vector<mp::WireMessage>& messages) {
    // Reads the list without consuming it, unlike command_names. Tests that compare a later step
    // have to clear the outbox themselves.
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(mp::wire_kind_name(m));
    return out;
}

// Five entities cover the cases: "a", "b" and "c" are announced, "d" has no scene and "e" belongs
// to a layer that is not loaded. A spawn is followed by a property batch only where the transform
// differs from the default, so "b" has none.
TEST_F(SyncSystems, EntitiesAreAnnouncedOnceWithTheirStartingTransform) {
    auto moved = local("a");
    world_->get_mut<ecs::Transform>(moved)->translation = {1, 0, 0};
    auto still = local("b");
    auto turned = local("c");
    // The glm constructor takes w first, so this is w = 0 and z = 1, a half turn about the z axis.
    // The identity rotation would be (1, 0, 0, 0) and would not be announced.
    world_->get_mut<ecs::Transform>(turned)->rotation = glm::quat(0, 0, 0, 1);
    auto homeless = local("d", "");
    auto unloaded = local("e", "s2");
    broadcast_entity_spawns(*world_);
    // The reference stays valid through the broadcasts because the session is not replaced, and it
    // is cleared below to separate one step from the next.
    auto& outbox = sync().session.outbox.messages;
    EXPECT_EQ(kinds(outbox),
              (std::vector<std::string>{"JoinRoom", "EntitySpawn", "PropertyBatch", "EntitySpawn",
                                        "EntitySpawn", "PropertyBatch"}));
    // The room name is built from the world guid, a fixed "editor" part, the mode and the scene.
    // The room is joined before the first spawn, so the spawns that follow have a room to go to.
    EXPECT_EQ(std::get<mp::JoinRoom>(outbox[0]).room, "w/editor/play/s1");
    const auto& spawn = std::get<mp::EntitySpawn>(outbox[1]);
    EXPECT_EQ(spawn.entity_id, "a");
    EXPECT_EQ(spawn.name, "a-name");
    EXPECT_EQ(spawn.owner, 7u);
    // The entity has no RenderLayer component, and that is announced as layer 1, matching how a
    // received layer 1 removes the component.
    EXPECT_EQ(spawn.render_layer, 1u);
    // Index 5 is the batch behind the spawn of "c". It holds one entry because position and scale
    // are still at their defaults and are left out.
    const auto& rotation = std::get<mp::PropertyBatch>(outbox[5]);
    ASSERT_EQ(rotation.entries.size(), 1u);
    EXPECT_EQ(rotation.entries[0].index, mp::kRotationProperty);
    EXPECT_EQ(world_->get<SyncEntity>(homeless)->sync_id, 0u) << "no scene owner, no sync id";
    // The entity of the unloaded layer already has its sync id although it was not announced. Its
    // id and its announcement are separate steps, so components can be registered against it in
    // the meantime.
    EXPECT_NE(world_->get<SyncEntity>(unloaded)->sync_id, 0u);
    EXPECT_EQ(sync().spawned_entities.size(), 3u) << "an unloaded layer's entity waits";
    (void)still;

    outbox.clear();
    broadcast_entity_spawns(*world_);
    EXPECT_TRUE(outbox.empty()) << "nothing new to say";
    (void)world_->insert(still, RenderLayer{4});
    // The two changes are made once but broadcast twice. One message for each proves that the last
    // announced value is remembered; a comparison against the defaults would repeat them on each
    // call.
    world_->get_mut<SyncEntity>(moved)->session_scoped = true;
    broadcast_entity_spawns(*world_);
    broadcast_entity_spawns(*world_);
    EXPECT_EQ(kinds(outbox), (std::vector<std::string>{"SetSessionScoped", "SetRenderLayer"}));
}

// Transform changes bypass the outbox and go straight to the unreliable channel, hence the checks
// on the pipe. The first sync after the announcement sends nothing, since the entity is still
// where it was announced.
TEST_F(SyncSystems, TransformsGoOutOnlyWhenTheyChange) {
    auto e = local("a");
    broadcast_entity_spawns(*world_);
    sync_transforms(*world_);
    EXPECT_TRUE(pipe_->unreliable.empty());
    // One move followed by two syncs yields one payload. The first sync records the position it
    // sent, and the second finds no difference from that record.
    world_->get_mut<ecs::Transform>(e)->translation = {0, 5, 0};
    sync_transforms(*world_);
    sync_transforms(*world_);
    ASSERT_EQ(pipe_->unreliable.size(), 1u);
    auto decoded = mp::wire_decode(pipe_->unreliable[0]);
    ASSERT_TRUE(decoded);
    const auto& batch = std::get<mp::PropertyBatch>(*decoded);
    ASSERT_EQ(batch.entries.size(), 1u);
    EXPECT_EQ(batch.entries[0].index, mp::kPositionProperty);
    EXPECT_EQ(std::get<mp::WireVec3>(batch.entries[0].value), (mp::WireVec3{0, 5, 0}));

    // At rest its record of what was sent stays unwritten, so nothing that follows changes
    // (the runtime views among them) sees the entity changed every frame.
    const auto synced = world_->component_id<SyncEntity>();
    ASSERT_TRUE(synced);
    // Moving the tick on before and after reading the stamp makes a write visible: if
    // sync_transforms touched the SyncEntity, its changed tick would be the newer one and no
    // longer equal to the value read here.
    world_->increment_change_tick();
    const auto resting = world_->component_ticks(e, *synced)->changed;
    world_->increment_change_tick();
    sync_transforms(*world_);
    EXPECT_EQ(world_->component_ticks(e, *synced)->changed, resting);
}

TEST_F(SyncSystems, PeersEntitiesAreNeitherAnnouncedNorDespawnedHere) {
    // The message arrives before the entity exists, so the spawn below meets an id that is already
    // marked as a peer's. That mark, and not the component's own content, decides that this engine
    // stays silent.
    receive({spawn_of(80, "theirs")});
    auto e = world_->spawn(EntityId{"theirs"}, Name{"t"}, ecs::Transform{}, SyncEntity{},
                           SceneOwner{"s1"});
    broadcast_entity_spawns(*world_);
    EXPECT_EQ(world_->get<SyncEntity>(e)->sync_id, 80u) << "its id is copied from the peer's";
    EXPECT_TRUE(sync().session.outbox.messages.empty());
    world_->get_mut<ecs::Transform>(e)->translation = {1, 1, 1};
    sync_transforms(*world_);
    EXPECT_TRUE(pipe_->unreliable.empty());
    // Neither request is sent: "theirs" belongs to a peer, and "unknown" has no sync id. The
    // mapping of "theirs" survives, since the local disappearance of a peer's entity does not end
    // it for the others.
    sync().outgoing_despawns = {"theirs", "unknown"};
    broadcast_entity_despawns(*world_);
    EXPECT_TRUE(sync().session.outbox.messages.empty());
    EXPECT_EQ(sync().entity_sync_ids.count("theirs"), 1u);

    // The same calls are repeated with an entity of this engine, to show that the silence above
    // comes from ownership and not from a system that sends nothing at all. Its announcement is
    // cleared so that the removals stand alone.
    local("mine");
    broadcast_entity_spawns(*world_);
    sync().session.outbox.messages.clear();
    sync().outgoing_component_removes = {{"theirs", "Door"}, {"mine", "Door"}, {"unknown", "X"}};
    broadcast_component_removes(*world_);
    ASSERT_EQ(sync().session.outbox.messages.size(), 1u) << "only our synced entity's removal";
    // Sync ids for local entities are generated, so the expected one is looked up rather than
    // written down.
    EXPECT_EQ(std::get<mp::ComponentRemove>(sync().session.outbox.messages[0]),
              (mp::ComponentRemove{sync().entity_sync_ids.at("mine"), "Door"}));
    sync().session.outbox.messages.clear();
    // For our own entity the despawn is sent and the mapping erased with it, so the id cannot be
    // used for later messages.
    sync().outgoing_despawns = {"mine"};
    broadcast_entity_despawns(*world_);
    EXPECT_EQ(kinds(sync().session.outbox.messages), (std::vector<std::string>{"EntityDespawn"}));
    EXPECT_EQ(sync().entity_sync_ids.count("mine"), 0u);
}

TEST_F(SyncSystems, SyncedCallsGoOutInOrderForInstancesWithASyncId) {
    scripting::set_instance_sync_id("sc_door", 500);
    // Four queued calls, one of them for an instance that has no sync id and so cannot be named on
    // the wire. It falls out without disturbing the order of the remaining three, which share one
    // instance and must arrive as open, close, lock.
    sync().outgoing_rpcs = {{"sc_door", "open", {1.0}},
                            {"sc_unsynced", "open", {}},
                            {"sc_door", "close", {}},
                            {"sc_door", "lock", {std::string("key"), true}}};
    broadcast_outgoing_rpcs(*world_);
    const auto& outbox = sync().session.outbox.messages;
    ASSERT_EQ(outbox.size(), 3u) << "an instance without a sync id is skipped";
    EXPECT_EQ(std::get<mp::Rpc>(outbox[0]), (mp::Rpc{500, "open", {1.0}}));
    EXPECT_EQ(std::get<mp::Rpc>(outbox[1]).method, "close");
    EXPECT_EQ(std::get<mp::Rpc>(outbox[2]).arguments.size(), 2u);
    // Counts messages put into the outbox, so the skipped call is not included. The queue is
    // emptied all the same, which means the skipped call is not tried again.
    EXPECT_EQ(sync().session.rpcs_sent, 3u);
    EXPECT_TRUE(sync().outgoing_rpcs.empty());
}

TEST_F(SyncSystems, ChannelMessagesAndEventsGoOutWhileConnectedAndAreDroppedOtherwise) {
    scripting::set_instance_sync_id("sc_bell", 600);
    // Assigns both queues as a whole, so the second round starts from the same content whatever
    // the first round left.
    auto queue_all = [&] {
        sync().outgoing_custom_rpcs = {{"chat", {std::string("hi"), 2.0}}, {"ping", {}}};
        sync().outgoing_events = {{"sc_bell", "rang", {{"times", 3.0}}},
                                  {"sc_unsynced", "rang", {}}};
    };
    // A link that is still connecting counts as down. The queued messages are discarded and not
    // held until the link is up, so calls made in that time are lost to the peers.
    pipe_->link = mp::TransportState::Connecting;
    queue_all();
    broadcast_outgoing_custom_rpcs(*world_);
    broadcast_outgoing_events(*world_);
    EXPECT_TRUE(sync().outgoing_custom_rpcs.empty() && sync().outgoing_events.empty())
        << "discarded while the link is not up";
    EXPECT_TRUE(sync().session.outbox.messages.empty());

    pipe_->link = mp::TransportState::Connected;
    queue_all();
    broadcast_outgoing_custom_rpcs(*world_);
    broadcast_outgoing_events(*world_);
    const auto& outbox = sync().session.outbox.messages;
    ASSERT_EQ(outbox.size(), 3u) << "the event of an instance without a sync id is not sent";
    // The arguments travel as their encodings one after another, without a count in front. The
    // receiver reads values until the payload ends, so an empty payload means no arguments. The 7
    // in the expected messages is the sending peer.
    std::vector<std::uint8_t> payload;
    mp::wire_value_encode(std::string("hi"), payload);
    mp::wire_value_encode(2.0, payload);
    EXPECT_EQ(std::get<mp::CustomRpc>(outbox[0]), (mp::CustomRpc{"chat", 7, payload}));
    EXPECT_EQ(std::get<mp::CustomRpc>(outbox[1]), (mp::CustomRpc{"ping", 7, {}}));
    EXPECT_EQ(std::get<mp::EventFire>(outbox[2]), (mp::EventFire{600, "rang", {{"times", 3.0}}}));
    // The counter covers both kinds: two channel messages and one event. What was discarded while
    // connecting did not raise it.
    EXPECT_EQ(sync().session.rpcs_sent, 3u);
}

TEST_F(SyncSystems, TheFlushPublishesTheLinkAndTheSyncedEntitiesEveryFrame) {
    // The entity table and the session view are reached through free functions and outlive the
    // world, so both are reset at the start and again at the end. Otherwise rows of one test would
    // show up in the next.
    mp::entity_sync_map().clear();
    sc::sync_session_tls() = sc::SyncSession{};
    auto mine = local("mine");
    // The component says owner 1, while the ownership record below says 9. The two differ on
    // purpose, to show which one is published.
    world_->get_mut<SyncEntity>(mine)->sync_id = 70;
    world_->get_mut<SyncEntity>(mine)->owner = 1;
    world_->get_mut<SyncEntity>(mine)->session_scoped = true;
    sync().session.owners[70] = mp::OwnershipRecord{9};
    // Only the mapping exists for this id, with no entity in the world. The flush still publishes
    // a row for it, with owner 0, so lookups by name work before the entity has been created.
    sync().remote_by_sync_id[71] = "gone_here";
    sync().session.peers[3] = mp::PeerRecord{"ann", 12};
    pipe_->link = mp::TransportState::Disconnected;
    pipe_->error = "https://relay.example: refused";
    // The flush publishes even while the link is down, which is how scripts learn of the lost link
    // and its error. The 0.5 is the time step in seconds.
    flush_and_tick_diagnostics(*world_, 0.5);
    // Refers to the published view itself, so the checks after later flushes see the new values
    // without fetching it again.
    auto& link = sc::sync_session_tls();
    EXPECT_FALSE(link.connected);
    EXPECT_EQ(link.local_peer_id, 7u);
    ASSERT_EQ(link.peers.size(), 1u);
    EXPECT_EQ(link.peers[0].name, "ann");
    EXPECT_EQ(link.peers[0].latency, 12.0f) << "the peer table's latency is published";
    EXPECT_EQ(link.last_error, "https://relay.example: refused");
    const auto& table = mp::entity_sync_map();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("mine").owner_peer_id, 9u) << "the ownership record wins";
    EXPECT_TRUE(table.at("mine").flags & mp::kEntitySyncSessionScoped);
    EXPECT_EQ(table.at("gone_here").owner_peer_id, 0u) << "a peer's entity not here yet";
    EXPECT_EQ(table.at("gone_here").sync_id, 71u);

    // Connected: the error clears, and a window of 1.5 s with 3000 bytes sent reports 2000/s.
    pipe_->link = mp::TransportState::Connected;
    // This frame adds 0.5 s to the measuring window without closing it, and it replaces the
    // published error with none now that the link is up.
    flush_and_tick_diagnostics(*world_, 0.5);
    EXPECT_FALSE(link.last_error.has_value());
    EXPECT_TRUE(link.connected);
    sync().session.bytes_sent += 3000;
    sync().session.rpcs_sent = 2;
    // The window closes at 0.5 + 1.0 = 1.5 s, and 3000 bytes over 1.5 s give 2000 per second. The
    // 0.5 s flushed while disconnected is not part of it; with that included the result would be
    // 1500.
    flush_and_tick_diagnostics(*world_, 1.0);
    EXPECT_DOUBLE_EQ(link.bytes_sent_per_sec, 2000.0);
    EXPECT_EQ(link.rpcs_sent, 2u);
    EXPECT_EQ(sync().session.bytes_sent, 0u) << "the counters restart with the window";
    mp::entity_sync_map().clear();
    sc::sync_session_tls() = sc::SyncSession{};
}

TEST_F(SyncSystems, PeersCallsEventsAndChannelMessagesAreQueuedForTheRouter) {
    // Component 500 is known here and declares one synced function. Incoming calls are matched
    // against this record, so a peer can reach "open" on it but no other function.
    SyncComponentRecord record;
    record.component = "Door";
    record.instance_id = "inst_door";
    record.functions = {"open"};
    sync().registry.records[500] = record;
    std::vector<std::uint8_t> payload;
    mp::wire_value_encode(1.0, payload);
    mp::wire_value_encode(std::string("two"), payload);
    payload.push_back(0x0c);  // an unknown kind tag where the third value starts
    // Of the three calls just the first is queued, since "close" is not declared and component 501
    // is unknown. The event for 501 is dropped for the same reason. Events need a known component
    // but no declaration, and channel messages need neither.
    receive({mp::Rpc{500, "open", {1.0}}, mp::Rpc{500, "close", {}}, mp::Rpc{501, "open", {}},
             mp::EventFire{500, "rang", {{"times", 2.0}}}, mp::EventFire{501, "rang", {}},
             mp::CustomRpc{"chat", 3, {}}, mp::CustomRpc{"chat", 4, payload}});
    ASSERT_EQ(sync().inbound_calls.size(), 1u) << "only declared synced functions of ours";
    EXPECT_EQ(sync().inbound_calls[0].instance_id, "inst_door");
    EXPECT_EQ(sync().inbound_calls[0].function, "open");
    ASSERT_EQ(sync().inbound_instance_events.size(), 1u);
    EXPECT_EQ(sync().inbound_instance_events[0].event, "rang");
    EXPECT_EQ(sync().inbound_instance_events[0].payload.get(), (nlohmann::json{{"times", 2.0}}));
    const auto& messages = sync().inbound_channel_messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].arguments.empty());
    EXPECT_EQ(messages[1].from_peer, 4u);
    EXPECT_EQ(messages[1].arguments, (std::vector<mp::WireValue>{1.0, std::string("two")}))
        << "the values before the fault are delivered";
    // One call, one event and two channel messages make 4. The channel message with the broken
    // third argument counts, because it is still delivered.
    EXPECT_EQ(sync().session.rpcs_received, 4u) << "dropped messages are not counted";
}

TEST_F(SyncSystems, OwnershipMessagesAndALeavingPeerMoveOwnersAndDropSessionEntities) {
    mp::entity_sync_map().clear();
    auto& owners = sync().session.owners;
    // Kind 2 sets an owner, even for an entity without a record, and kind 4 releases one, leaving
    // owner 0 and the released mark. Kinds 1 and 3 are received without effect, so the change
    // counter ends at 2.
    receive({mp::Ownership{2, 300, 5}, mp::Ownership{4, 301, 6}, mp::Ownership{1, 302, 6},
             mp::Ownership{3, 303, 6}});
    EXPECT_EQ(owners.at(300).owner, 5u) << "set inserts a record";
    EXPECT_EQ(owners.at(301).owner, 0u);
    EXPECT_EQ(owners.at(301).released, mp::kOwnershipReleased);
    EXPECT_EQ(owners.count(302) + owners.count(303), 0u) << "other kinds change nothing";
    EXPECT_EQ(sync().session.ownership_changes, 2u);

    // Peer 3 leaves with two entities: the session-scoped one goes, the other passes to the
    // smallest peer id left.
    receive({spawn_of(80, "kept"), spawn_of(81, "scoped")});
    (void)take_commands();
    // The departure handling reads this flag from the published table, which the flush normally
    // fills. No flush runs in this test, so the row is made by hand.
    mp::entity_sync_map()["scoped"].flags |= mp::kEntitySyncSessionScoped;
    // Peer 3 is about to leave, with 4 and 9 remaining. The smaller id inherits, a rule each
    // engine can apply to its own peer table and reach the same heir without exchanging messages.
    sync().session.peers[9].name = "b";
    sync().session.peers[4].name = "a";
    sync().session.peers[3].name = "leaver";
    mp::PeerEvent left;
    left.joined = false;
    left.peer_id = 3;
    receive({left});
    EXPECT_EQ(owners.at(80).owner, 4u);
    // The session-scoped entity loses its owner record and both mappings and is queued for
    // despawn. The inherited one keeps its mappings and only changes its owner.
    EXPECT_EQ(owners.count(81), 0u);
    EXPECT_EQ(sync().entity_sync_ids.count("scoped"), 0u);
    EXPECT_EQ(sync().remote_entities.count("scoped"), 0u);
    EXPECT_EQ(command_names(), (std::vector<std::string>{"EntityDespawn"}));
    EXPECT_EQ(sync().session.peers.count(3), 0u);

    // With nobody left the heir is 0.
    sync().session.peers.clear();
    // Peer 4 is now the only one in the table, so nobody is left to inherit once it goes. The
    // local peer, 7, was not added to the table and is therefore not considered.
    sync().session.peers[4].name = "a";
    owners[80].owner = 4;
    left.peer_id = 4;
    receive({left});
    EXPECT_EQ(owners.at(80).owner, 0u);
    mp::entity_sync_map().clear();
}

TEST_F(SyncSystems, RoomNoticesSetTheRoleTheGateAndTheSourceFlag) {
    sc::clear_room_roles();
    mp::Snapshot snapshot;
    snapshot.room = "w/editor/play/s1";
    // Both pairs are in the same snapshot, but only 401 has an ownership record beforehand. A
    // snapshot updates owners that are known and ignores the others.
    snapshot.owners = {{400, 5}};
    sync().session.owners[401] = mp::OwnershipRecord{1};
    snapshot.owners.push_back({401, 6});
    // The two roles name the same room, so the later one, false for a joiner, stands. It also
    // closes the materialization gate, and the snapshot itself does not open it again. The mode
    // notice says "edit" while the session stays in play mode.
    receive({mp::RoomRole{"w/editor/play/s1", true}, mp::RoomRole{"w/editor/play/s1", false},
             std::move(snapshot), mp::SourceInvalidated{"s1"}, mp::ModeSwitch{"edit"},
             mp::Hello{"w", "latest", std::nullopt}});
    EXPECT_EQ(sc::room_creator("w/editor/play/s1"), false) << "the later role replaces the first";
    EXPECT_FALSE(sc::materialization_gate_open()) << "a joiner waits for the snapshot";
    EXPECT_EQ(sync().session.owners.count(400), 0u) << "a snapshot pair creates no record";
    EXPECT_EQ(sync().session.owners.at(401).owner, 6u);
    EXPECT_TRUE(sync().source_invalidated);
    EXPECT_TRUE(sync().session.play_mode) << "a mode notice changes nothing";
    // This message, and not the arrival of the snapshot, opens the gate. A joiner must not
    // materialize entities of its own before it knows the whole state of the room.
    receive({mp::SnapshotComplete{"w/editor/play/s1"}});
    EXPECT_TRUE(sc::materialization_gate_open());
    // Roles live outside the world, so they are cleared here as at the start.
    sc::clear_room_roles();
}

TEST_F(SyncSystems, ALostLinkIsRedialledOnTheBackoffWithAFreshSession) {
    // Gives the session something that came from a peer, so that the clean-up during the reconnect
    // can be seen.
    receive({spawn_of(80, "theirs")});
    (void)take_commands();
    sync().relay_url = "https://127.0.0.1:9/relay";
    // The joined rooms belong to the inbox and not to the session. They survive the lost session
    // and tell the new one what to join again.
    sync().joined_rooms = {"w/editor/play/s1"};
    pipe_->link = mp::TransportState::Disconnected;

    // Without the connection threads the attempt still counts and arms the wait.
    receive_sync_messages(*world_);
    // The first attempt sets a wait of 500 ms. It counts although no connection could be started,
    // which keeps an engine without connection threads from trying again on each frame.
    EXPECT_EQ(sync().reconnect_backoff.attempt, 1u);
    EXPECT_EQ(sync().reconnect_delay_ms, 500u);
    EXPECT_EQ(sync().session.transport.get(), pipe_) << "no session replaced";
    receive_sync_messages(*world_);
    EXPECT_EQ(sync().reconnect_backoff.attempt, 1u) << "the wait has not passed";

    // A short connect timeout, so that the attempt at an address where nothing is expected to
    // answer does not hold up the end of the test.
    auto options = std::make_shared<webtransport::ClientOptions>();
    options->connect_timeout = std::chrono::milliseconds(200);
    world_->insert_resource(
        RelayRuntime{std::make_shared<mp::TransportRuntime>(), std::move(options)});
    // Sets the last attempt one second back instead of sleeping. That is past the wait of 500 ms,
    // so the next frame dials again and doubles the wait to 1000 ms.
    sync().last_reconnect_attempt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    receive_sync_messages(*world_);
    EXPECT_EQ(sync().reconnect_delay_ms, 1000u);
    EXPECT_NE(sync().session.transport.get(), pipe_);
    // The old transport was destroyed with the session it belonged to, so the pointer dangles.
    // With it null, an accidental later use fails at once.
    pipe_ = nullptr;
    // A new session starts by introducing itself: the world and the mode first, then the rooms
    // from joined_rooms. The messages wait in the outbox until the link is up.
    EXPECT_EQ(kinds(sync().session.outbox.messages),
              (std::vector<std::string>{"Hello", "ModeSwitch", "JoinRoom"}));
    EXPECT_EQ(std::get<mp::Hello>(sync().session.outbox.messages[0]).world_guid, "w");
    EXPECT_EQ(std::get<mp::ModeSwitch>(sync().session.outbox.messages[1]).mode, "play");
    EXPECT_EQ(command_names(), (std::vector<std::string>{"EntityDespawn"}))
        << "what peers spawned here goes";
    EXPECT_TRUE(sync().remote_entities.empty());
    EXPECT_EQ(sync().entity_sync_ids.count("theirs"), 0u);
    // Peers on the new session have not heard of our entities. The flag asks for their spawns to
    // be sent again, although they were announced once before.
    EXPECT_TRUE(sync().resend_spawns);
    // The session's transport goes before the threads that serve it.
    sync().session = mp::session_new(nullptr, true);
    world_.reset();
}

TEST_F(SyncSystems, LoopbackFeedsOurOwnTrafficBackThroughTheReceiveSide) {
    (void)sc::take_loopback_commands();
    sc::loopback_stats() = {};
    // Queues all the given commands and then runs the request step once, so the commands of one
    // call are handled in a single frame and in their order.
    auto run = [&](std::vector<sc::LoopbackCommand> commands) {
        for (auto command : commands)
            sc::queue_loopback_command(command);
        process_multiplayer_requests(*world_);
    };
    run({sc::LoopbackCommand::Enable});
    EXPECT_TRUE(sync().session.loopback);
    mp::sync_outbox_push(sync().session.outbox, spawn_of(90, "echo"));
    // With loopback on, the outbox is encoded into the session's own buffers and the transport
    // stays silent. The 3 s step is long so that a heartbeat due by time would show up as well.
    flush_and_tick_diagnostics(*world_, 3.0);
    EXPECT_TRUE(pipe_->reliable.empty() && pipe_->unreliable.empty())
        << "no transport traffic, not even a heartbeat";
    ASSERT_EQ(sync().session.loopback_reliable.size(), 1u);
    sync().session.loopback_unreliable.push_back({0xEE});  // not a message
    // The size of the encoded spawn plus the one byte of the broken frame. The statistics count
    // both frames and all their bytes, including the frame that fails to decode.
    const std::uint64_t bytes = sync().session.loopback_reliable[0].size() + 1;

    testing::internal::CaptureStderr();
    run({sc::LoopbackCommand::Flush, sc::LoopbackCommand::Receive});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[loopback] Failed to decode unreliable: "), std::string::npos) << errors;
    EXPECT_EQ(sc::loopback_stats().total_bytes, bytes);
    EXPECT_EQ(sc::loopback_stats().dirty_count, 2u);
    // The looped message goes through the same handling as a peer's. Our own spawn comes back as
    // an entity of a remote peer, with the mapping and the command that go with it.
    receive_sync_messages(*world_);
    EXPECT_EQ(command_names(), (std::vector<std::string>{"EntitySpawn"}));
    EXPECT_EQ(sync().remote_entities.count("echo"), 1u);

    run({sc::LoopbackCommand::Disable});
    EXPECT_FALSE(sync().session.loopback);
    sc::loopback_stats() = {};
}

TEST_F(SyncSystems, OwnershipRequestsGoOutWhileConnectedAndTimedClaimsExpire) {
    (void)sc::take_ownership_requests();
    // Requests name entities by their id, while the messages need the sync id. This entry supplies
    // it for "mine", and "unsynced" is left without one.
    sync().entity_sync_ids["mine"] = 60;
    auto request = [](sc::OwnershipRequest::Kind kind, const char* entity) {
        sc::queue_ownership_request({kind, entity});
    };
    pipe_->link = mp::TransportState::Connecting;
    request(sc::OwnershipRequest::Kind::Claim, "mine");
    process_multiplayer_requests(*world_);
    pipe_->link = mp::TransportState::Connected;
    // The claim was taken from its queue during the frame in which the link was still connecting.
    // Running again on a live link sends nothing, so the script has to ask again.
    process_multiplayer_requests(*world_);
    EXPECT_TRUE(sync().session.outbox.messages.empty()) << "dropped while down, not retried";

    // The claim began at tick 100 and lasts 40 ticks. At tick 140 the elapsed time is exactly 40,
    // which already counts as expired, so the limit itself is not included in the claim.
    mp::OwnershipRecord timed{7};
    timed.time_limited = true;
    timed.limit_ticks = 40;
    timed.start_tick = 100;
    sync().session.owners[61] = timed;
    // Started at tick 500 while the session is at 140. The elapsed time is taken as 0, since an
    // unsigned 140 - 500 would wrap to a huge number and expire the claim at once.
    mp::OwnershipRecord future = timed;
    future.start_tick = 500;  // later than now: elapsed 0
    sync().session.owners[62] = future;
    sync().session.tick = 140;
    request(sc::OwnershipRequest::Kind::Claim, "mine");
    request(sc::OwnershipRequest::Kind::Release, "mine");
    request(sc::OwnershipRequest::Kind::Claim, "unsynced");
    process_multiplayer_requests(*world_);
    const auto& outbox = sync().session.outbox.messages;
    ASSERT_EQ(outbox.size(), 3u);
    // The expiry is sent first, as a release of kind 4 for entity 61. The requests follow in the
    // order they were made, kind 0 for the claim and kind 1 for the release, both on entity 60.
    // The request for the entity without a sync id is skipped.
    EXPECT_EQ(std::get<mp::Ownership>(outbox[0]), (mp::Ownership{4, 61, 7}));
    EXPECT_EQ(std::get<mp::Ownership>(outbox[1]), (mp::Ownership{0, 60, 7}));
    EXPECT_EQ(std::get<mp::Ownership>(outbox[2]), (mp::Ownership{1, 60, 7}));
    EXPECT_EQ(sync().session.owners.at(61).owner, 0u);
    EXPECT_EQ(sync().session.owners.at(62).owner, 7u);
    // Only the expiry changed a local record. A request on its own does not change ownership here,
    // so it is not counted.
    EXPECT_EQ(sync().session.ownership_changes, 1u);
}

TEST_F(SyncSystems, RegisteredComponentsAreAnnouncedAfterTheirEntity) {
    (void)sc::take_pending_sync_registrations();
    local("a", "s2");  // its layer is not loaded yet
    // The order matters. The spawn broadcast hands out the entity's sync id, the registration
    // needs that id, and the component goes out last because peers cannot place it before its
    // entity's spawn.
    auto frame = [&] {
        broadcast_entity_spawns(*world_);
        process_sync_registrations(*world_);
        broadcast_component_adds(*world_);
    };
    // The entry names the entity, the component type, the script instance and the starting
    // properties.
    sc::queue_pending_sync_entry({"a", "Door", "inst_1", {{"open", true}}});
    frame();
    ASSERT_EQ(sync().outgoing_component_adds.size(), 1u) << "waits for its entity's spawn";
    // Component ids are generated, so the test reads the value and checks the tables against it.
    // The instance and the registry must agree on this id, since outgoing calls start from the
    // instance and incoming ones from the id.
    const std::uint64_t component = sync().outgoing_component_adds[0];
    EXPECT_EQ(sc::instance_sync_id("inst_1"), component);
    const std::uint64_t entity = sync().registry.component_entities.at(component);
    EXPECT_EQ(sync().entity_sync_ids.at("a"), entity);
    EXPECT_TRUE(sync().session.outbox.messages.empty());

    // Loading the layer releases the spawn, and the waiting component follows in the same frame.
    // No new registration is needed for that.
    world_->resource_mut<SceneLayers>()->layers["s2"] = {};
    frame();
    const auto& outbox = sync().session.outbox.messages;
    ASSERT_EQ(kinds(outbox), (std::vector<std::string>{"JoinRoom", "EntitySpawn", "ComponentAdd"}));
    EXPECT_EQ(std::get<mp::ComponentAdd>(outbox[2]),
              (mp::ComponentAdd{entity, "Door", {{"open", true}}}));

    // The same type on the same entity under a new instance takes over the id.
    sc::queue_pending_sync_entry({"a", "Door", "inst_2", {}});
    process_sync_registrations(*world_);
    // Entity and type identify the component. The second instance therefore takes over the record
    // and its id, the key of "inst_1" disappears, and the entity still lists one component. A
    // fresh id here would leave peers holding a component that nobody updates.
    EXPECT_EQ(sync().registry.records.size(), 1u);
    EXPECT_EQ(sync().registry.records.at(component).instance_id, "inst_2");
    EXPECT_EQ(sync().registry.instance_index.count(mp::instance_key("inst_1")), 0u);
    EXPECT_EQ(sync().registry.entity_components.at(entity),
              (std::vector<std::uint64_t>{component}));
    broadcast_component_adds(*world_);
    EXPECT_EQ(outbox.size(), 3u) << "already announced";
}

TEST_F(SyncSystems, ComponentsOfEntitiesOwnedElsewhereAreNotAnnounced) {
    (void)sc::take_pending_sync_registrations();
    // The mapping marks "theirs" as a peer's. The registration below still gets a record, so
    // incoming values and calls can reach the instance, but its announcement is the owner's
    // business.
    receive({spawn_of(90, "theirs")});
    sc::queue_pending_sync_entry({"theirs", "Door", "inst_9", {}});
    process_sync_registrations(*world_);
    broadcast_component_adds(*world_);
    EXPECT_TRUE(sync().session.outbox.messages.empty());
    EXPECT_TRUE(sync().outgoing_component_adds.empty()) << "settled, not retried";
    EXPECT_EQ(sync().announced_components.size(), 1u);
}

TEST_F(SyncSystems, EditModeRegistrationsWaitFourFramesForTheirEntity) {
    start(false);
    (void)sc::take_pending_sync_registrations();
    sc::queue_pending_sync_entry({"never", "Door", "inst_n", {}});
    // Three tries find no sync id for "never", and the entry is put back each time. It gets its id
    // just before the fourth try, the last one allowed, and is accepted.
    for (int frame = 0; frame < 3; ++frame)
        process_sync_registrations(*world_);
    sync().entity_sync_ids["never"] = 1234;  // given its id on the fourth frame
    process_sync_registrations(*world_);
    ASSERT_EQ(sync().outgoing_component_adds.size(), 1u);

    // This entity never gets an id. Four tries use up the allowance, and the fifth frame shows
    // that nothing came back into the queue.
    sc::queue_pending_sync_entry({"gone", "Door", "inst_g", {}});
    for (int frame = 0; frame < 5; ++frame)
        process_sync_registrations(*world_);
    EXPECT_EQ(sync().outgoing_component_adds.size(), 1u);
    EXPECT_TRUE(sc::take_pending_sync_registrations().empty()) << "dropped after four tries";
}

TEST(SyncFieldKinds, DeclaredKindTextsMapExactlyAndCaseSensitively) {
    // Several spellings share one kind, and an unknown or empty text falls back to Value instead
    // of being refused. The match is exact, so "vector3" is known while "Vector3" and "Number" are
    // not.
    const std::vector<std::pair<std::string, SyncFieldKind>> cases = {
        {"", SyncFieldKind::Value},
        {"number", SyncFieldKind::Number},
        {"float", SyncFieldKind::Number},
        {"f64", SyncFieldKind::Number},
        {"integer", SyncFieldKind::Integer},
        {"int", SyncFieldKind::Integer},
        {"i32", SyncFieldKind::Integer},
        {"bool", SyncFieldKind::Boolean},
        {"boolean", SyncFieldKind::Boolean},
        {"string", SyncFieldKind::String},
        {"vec3", SyncFieldKind::Vector3},
        {"vector3", SyncFieldKind::Vector3},
        {"Vector3", SyncFieldKind::Value},
        {"entity", SyncFieldKind::EntityRef},
        {"entityref", SyncFieldKind::EntityRef},
        {"table", SyncFieldKind::Table},
        {"struct", SyncFieldKind::Table},
        {"list", SyncFieldKind::Table},
        {"resource", SyncFieldKind::Resource},
        {"Number", SyncFieldKind::Value},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(sync_field_kind(text), kind) << "'" << text << "'";
}

TEST_F(SyncSystems, RegistrationsKeepTheirFieldsAndFunctions) {
    (void)sc::take_pending_sync_registrations();
    // Giving the id by hand replaces the spawn broadcast, so the registration goes through on its
    // first try.
    sync().entity_sync_ids["a"] = 1234;
    sc::PendingSyncRegistration entry{"a", "Door", "inst_f", {}};
    // The flag marks a field that lives in the instance's private table, and the text is the
    // declared kind. The order of the list must be kept, because on the wire a field is identified
    // by its position in it.
    entry.fields = {{"open", "bool", false}, {"code", "", true}, {"at", "vec3", false}};
    entry.synced_functions = {"toggle"};
    sc::queue_pending_sync_entry(entry);
    process_sync_registrations(*world_);
    ASSERT_EQ(sync().registry.records.size(), 1u);
    const std::uint64_t component = sync().registry.records.begin()->first;
    const auto expected = std::vector<SyncField>{{"open", false, SyncFieldKind::Boolean},
                                                 {"code", true, SyncFieldKind::Value},
                                                 {"at", false, SyncFieldKind::Vector3}};
    EXPECT_EQ(sync().registry.records.at(component).fields, expected);
    EXPECT_EQ(sync().registry.records.at(component).functions,
              (std::vector<std::string>{"toggle"}));

    // The same instance again without declarations keeps the earlier ones.
    sc::queue_pending_sync_entry({"a", "Door", "inst_f", {}});
    process_sync_registrations(*world_);
    EXPECT_EQ(sync().registry.records.size(), 1u);
    EXPECT_EQ(sync().registry.records.at(component).fields, expected);
    EXPECT_EQ(sync().registry.records.at(component).functions,
              (std::vector<std::string>{"toggle"}));
}

// A whole engine world after its first frame, in the given launch mode (its default without).
std::unique_ptr<EcsWorld> started_world(std::optional<LaunchMode> mode) {
    auto world = EcsWorld::create();
    // The mode goes into the configuration between creating the world and its first frame, so that
    // this frame already starts up in the requested mode.
    if (mode) world->resource<WorldInitConfigResource>()->config.mode = *mode;
    update_frame(*world, 0.0f);
    return world;
}

// A component on an entity another peer owns hears of it through onSyncReceived(self); on our
// own entity, or without a function under that name, nothing is called, and a failing hook is
// reported without stopping the registrations that follow.
TEST(SyncRegistrationHook, OnlyComponentsOfOthersEntitiesHearOnSyncReceived) {
    (void)sc::take_pending_sync_registrations();
    auto world = started_world(LaunchMode::Play);
    auto* context = world->resource<sc::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto made = luau::exec_string(context->vm, R"(
        heard = {}
        theirs = {self = "theirs-self", onSyncReceived = function(s) table.insert(heard, s) end}
        mine = {self = "mine-self", onSyncReceived = function(s) table.insert(heard, s) end}
        failing = {self = "x", onSyncReceived = function() error("boom") end}
        plain = {self = "plain-self", onSyncReceived = 5}
    )");
    ASSERT_TRUE(made.ok()) << made.error().display();
    lua_State* L = context->vm.main_state();
    // Makes each Lua table known to the context as a script instance. In Luau, lua_ref takes the
    // reference without popping the value, so the explicit pop is what keeps the stack level.
    for (const char* name : {"theirs", "mine", "failing", "plain"}) {
        lua_getglobal(L, name);
        context->instance_refs[std::string("inst_") + name] = lua_ref(L, -1);
        lua_pop(L, 1);
    }
    SyncInbox inbox;
    // No transport is needed, since the hook depends on who owns the entity and not on the link.
    inbox.session = mp::session_new(nullptr, true);
    inbox.session.local_peer_id = 7;
    world->ecs().insert_resource(std::move(inbox));
    world->ecs().insert_resource(SceneLayers{std::string("s1"), {{"s1", {}}}, {}});
    // Each row gives the owner, the sync id and the flags. Owner 3 is another peer and owner 7 is
    // this engine, and that comparison decides whether the hook is called.
    mp::entity_sync_map()["e_theirs"] = {3, 90, mp::kEntitySyncOwned};
    mp::entity_sync_map()["e_mine"] = {7, 91, mp::kEntitySyncOwned};
    // The failing instance is queued first on purpose: if its error ended the loop, the hook of
    // "theirs" would not run and the list would stay empty.
    sc::queue_pending_sync_entry({"e_theirs", "Gate", "inst_failing", {}});
    sc::queue_pending_sync_entry({"e_theirs", "Door", "inst_theirs", {}});
    sc::queue_pending_sync_entry({"e_mine", "Door", "inst_mine", {}});
    sc::queue_pending_sync_entry({"e_theirs", "Lamp", "inst_plain", {}});
    testing::internal::CaptureStderr();
    process_sync_registrations(world->ecs());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[sync] Error in onSyncReceived: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("boom"), std::string::npos) << errors;
    auto heard = luau::exec_string(context->vm, "return table.concat(heard, ',')");
    ASSERT_TRUE(heard.ok() && *heard);
    EXPECT_EQ(**heard, "theirs-self");
    // All four components are registered, including the one whose hook failed and the one whose
    // hook is a number. The hook is a notice and does not decide about the registration.
    EXPECT_EQ(world->ecs().resource<SyncInbox>()->registry.records.size(), 4u);
    mp::entity_sync_map().clear();
}

// Peers' arrivals and departures reach the world's world.on handlers in registration order;
// the relay naming this engine is not an arrival, and a failing handler does not stop the rest.
TEST(WorldEvents, PeersJoiningAndLeavingRunTheWorldOnHandlers) {
    auto world = started_world(LaunchMode::Play);
    auto* context = world->resource<sc::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto made = luau::exec_string(context->vm, R"(
        heard = {}
        __world.on("player_join", function(e) table.insert(heard, "join " .. e.peer_id .. " " .. e.name) end)
        __world.on("player_join", function() error("boom") end)
        __world.on("player_join", function(e) table.insert(heard, "again " .. e.peer_id) end)
        __world.on("player_leave", function() error({}) end)
        __world.on("player_leave", function(e) table.insert(heard, "leave " .. e.peer_id .. " " .. e.reason) end)
    )");
    ASSERT_TRUE(made.ok()) << made.error().display();
    SyncInbox inbox;
    // The new session has no peer id yet. The first arrival the relay names is taken as this
    // engine, which is why peer 5 below becomes the local id and triggers no handler.
    inbox.session = mp::session_new(nullptr, true);
    world->ecs().insert_resource(std::move(inbox));
    auto& sync = *world->ecs().resource_mut<SyncInbox>();
    std::vector<mp::WireMessage> batch = {
        mp::PeerEvent{true, 5, "me"}, mp::PeerEvent{true, 6, "bo"}, mp::PeerEvent{false, 6, ""}};
    testing::internal::CaptureStderr();
    // Hands the messages over directly, because a session without a transport has nothing to
    // receive them from.
    apply_sync_messages(world->ecs(), sync, std::move(batch));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sync.session.local_peer_id, 5u);
    auto heard = luau::exec_string(context->vm, "return table.concat(heard, ',')");
    ASSERT_TRUE(heard.ok() && *heard);
    // Peer 6 joins: the first handler writes "join 6 bo", the second fails and the third still
    // writes "again 6". On leaving, the first handler fails and the second writes its line with
    // the reason "disconnect", although the event carried no text.
    EXPECT_EQ(**heard, "join 6 bo,again 6,leave 6 disconnect");
    EXPECT_NE(errors.find("[world.on(player_join)] callback errored: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("boom"), std::string::npos) << errors;
    // An error value that is not a string has no message to print, so the report names its Lua
    // type instead. Here it is the table passed to error.
    EXPECT_NE(errors.find("[world.on(player_leave)] callback errored, raising a non-string value "
                          "(Lua type table)"),
              std::string::npos)
        << errors;
    // This engine stays in the peer table under its own id, while the one that left is removed.
    EXPECT_TRUE(sync.session.peers.count(5));
    EXPECT_FALSE(sync.session.peers.count(6));
}

// Field deltas over a whole engine world whose script context holds instances by hand: a
// public table behind a proxy's backing, as component set-up leaves it.
class FieldDeltas : public ::testing::Test {
  protected:
    // Two instances are set up: "door" on an entity this engine owns and "theirs" on one owned by
    // peer 3. In "theirs" the private table is a plain one without a metatable, so that both forms
    // of storage are covered.
    void SetUp() override {
        (void)sc::take_synced_field_writes();
        world_ = started_world(LaunchMode::Play);
        context_ = world_->resource<sc::ScriptingResource>()->context();
        ASSERT_NE(context_, nullptr);
        auto made = luau::exec_string(context_->vm, R"(
            door = {public = setmetatable({}, {__backing = {hp = 5, label = "a"}}),
                    private = setmetatable({}, {__backing = {code = 1}})}
            changes = {}
            theirs = {public = setmetatable({}, {__backing = {hp = 1}}), private = {secret = 0},
                      onPropertyChanged = function(k, v, old)
                          table.insert(changes, k .. "=" .. tostring(v) .. "<" .. tostring(old))
                      end}
        )");
        ASSERT_TRUE(made.ok()) << made.error().display();
        lua_State* L = context_->vm.main_state();
        for (const char* name : {"door", "theirs"}) {
            lua_getglobal(L, name);
            context_->instance_refs[std::string("inst_") + name] = lua_ref(L, -1);
            lua_pop(L, 1);
        }
        auto transport = std::make_unique<PipeTransport>();
        pipe_ = transport.get();
        SyncInbox inbox;
        inbox.session = mp::session_new(std::move(transport), true);
        inbox.session.local_peer_id = 7;
        // Ownership is recorded per entity: 100 is ours and 200 belongs to peer 3. The components
        // on them are 1000 and 2000, so the owner of a field is found by way of the component's
        // entity.
        inbox.session.owners[100] = mp::OwnershipRecord{7};
        inbox.session.owners[200] = mp::OwnershipRecord{3};
        // The position in this list is the field's index on the wire: hp is 0, code is 1 and label
        // is 2. The flag makes code a private field.
        const std::vector<SyncField> fields = {{"hp", false, SyncFieldKind::Number},
                                               {"code", true, SyncFieldKind::Integer},
                                               {"label", false, SyncFieldKind::String}};
        add(inbox, 1000, 100, "inst_door", fields);
        add(inbox, 2000, 200, "inst_theirs",
            {{"hp", false, SyncFieldKind::Number}, {"secret", true, SyncFieldKind::Number}});
        world_->ecs().insert_resource(std::move(inbox));
    }
    // Fills the three registry tables a field value needs: from the instance to its component,
    // from the component to its record, and from there to the entity. With one missing, a written
    // field could not be traced to its owner or its index.
    static void add(SyncInbox& inbox, std::uint64_t component, std::uint64_t entity,
                    const std::string& instance, std::vector<SyncField> fields) {
        SyncComponentRecord record;
        record.component = "Door";
        record.instance_id = instance;
        record.fields = std::move(fields);
        inbox.registry.records[component] = record;
        inbox.registry.instance_index[mp::instance_key(instance)] = component;
        inbox.registry.component_entities[component] = entity;
    }
    SyncInbox& sync() { return *world_->ecs().resource_mut<SyncInbox>(); }
    // Runs Lua that changes the backing table directly. That goes past whatever reports writes, so
    // a test has to call record_synced_field_write itself for the change to be considered.
    void set(const char* assignment) {
        auto done = luau::exec_string(context_->vm, assignment);
        ASSERT_TRUE(done.ok()) << done.error().display();
    }
    // Runs one frame of the delta step; the batches it queued.
    std::vector<mp::PropertyBatch> frame(double dt) {
        // The outbox is emptied after the step, so messages other than property batches are thrown
        // away and the next frame starts clean.
        gather_and_send_deltas(world_->ecs(), dt);
        std::vector<mp::PropertyBatch> batches;
        for (auto& m : std::exchange(sync().session.outbox.messages, {}))
            if (auto* batch = std::get_if<mp::PropertyBatch>(&m)) batches.push_back(*batch);
        return batches;
    }

    std::unique_ptr<EcsWorld> world_;
    sc::WorldScriptingContext* context_ = nullptr;
    PipeTransport* pipe_ = nullptr;
};

TEST_F(FieldDeltas, ChangedFieldsGoOutAtTheTickRateOncePerValue) {
    // 64 frames per second against 16 ticks (periods exact in binary): a batch every fourth
    // frame for a field that keeps changing.
    sync().session.tick_rate = 16.0;
    // A frame of 1/64 s is a quarter of the tick period of 1/16 s. The field changes on each of
    // the 64 frames, but only every fourth one reaches a tick, so 64 / 4 = 16 batches go out.
    // Powers of two keep the sums exact, so no tick slips by rounding.
    int batches = 0;
    for (int i = 0; i < 64; ++i) {
        sc::record_synced_field_write("inst_door", "hp");
        set(("getmetatable(door.public).__backing.hp = " + std::to_string(i)).c_str());
        batches += static_cast<int>(frame(1.0 / 64.0).size());
    }
    EXPECT_EQ(batches, 16);
    EXPECT_EQ(sync().session.tick, 16u);

    // 8 frames per second: one batch per frame, never two, the backlog carried.
    for (int i = 0; i < 3; ++i) {
        // A frame of 1/8 s spans two tick periods, yet it sends one batch and advances the tick by
        // one. Three such frames take the tick from 16 to 19.
        sc::record_synced_field_write("inst_door", "hp");
        set(("getmetatable(door.public).__backing.hp = " + std::to_string(200 + i)).c_str());
        EXPECT_EQ(frame(1.0 / 8.0).size(), 1u);
    }
    EXPECT_EQ(sync().session.tick, 19u);
    sc::record_synced_field_write("inst_door", "hp");
    set("getmetatable(door.public).__backing.hp = 100");
    auto sent = frame(1.0 / 8.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tick, sync().session.tick);
    ASSERT_EQ(sent[0].entries.size(), 1u);
    // The entry reads as component 1000, field index 0 for hp, and the value found at the time of
    // the tick.
    EXPECT_EQ(sent[0].entries[0], (mp::PropertyEntry{1000, 0, 100.0}));

    // Written to 5 and back to the last sent value before the tick: nothing; the same value
    // written again: nothing.
    sc::record_synced_field_write("inst_door", "hp");
    set("getmetatable(door.public).__backing.hp = 5");
    set("getmetatable(door.public).__backing.hp = 100");
    // The value is read when the tick comes, not when it is written. The 5 is therefore never
    // seen, and the 100 equals the last value sent, so no batch is made. A reported write alone is
    // no reason to send.
    EXPECT_TRUE(frame(0.1).empty());
    sc::record_synced_field_write("inst_door", "hp");
    EXPECT_TRUE(frame(0.1).empty());
}

TEST_F(FieldDeltas, PrivateFieldsTextsOwnershipAndTheLinkDecideWhatIsSent) {
    // Five reported writes, of which two can be sent. The undeclared field has no index, "theirs"
    // belongs to peer 3, and "inst_unknown" is in no registry table.
    sc::record_synced_field_write("inst_door", "code");
    sc::record_synced_field_write("inst_door", "label");
    sc::record_synced_field_write("inst_door", "undeclared");
    sc::record_synced_field_write("inst_theirs", "hp");
    sc::record_synced_field_write("inst_unknown", "hp");
    auto sent = frame(0.05);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].entries,
              (std::vector<mp::PropertyEntry>{{1000, 1, 1.0}, {1000, 2, std::string("a")}}))
        << "the private field is read from the private table; another peer's component sends "
           "nothing";
    EXPECT_EQ(sync().outgoing_component_adds, (std::vector<std::uint64_t>{1000}))
        << "a changed text announces the whole component again";

    pipe_->link = mp::TransportState::Connecting;
    sc::record_synced_field_write("inst_door", "hp");
    // The reported write is used up during this frame although nothing can be sent. When the link
    // comes up, the field stays silent until it is written again.
    EXPECT_TRUE(frame(0.05).empty());
    pipe_->link = mp::TransportState::Connected;
    EXPECT_TRUE(frame(0.05).empty()) << "a write while connecting is never sent";
}

TEST_F(FieldDeltas, PeersValuesLandInTheInstancesTablesAndTheLastFiveAreKept) {
    auto receive = [&](std::uint64_t stamp, std::vector<mp::PropertyEntry> entries) {
        std::vector<mp::WireMessage> batch;
        batch.push_back(mp::PropertyBatch{stamp, std::move(entries)});
        apply_sync_messages(world_->ecs(), sync(), std::move(batch));
    };
    // Index 0 and 1 are hp and secret of component 2000. Index 7 lies beyond its two fields and
    // 9999 is no known component; these are skipped while the valid entries of the same batch
    // still apply.
    receive(1, {{2000, 0, 42.0}, {2000, 1, 9.0}, {2000, 7, 1.0}, {9999, 0, 1.0}});
    // Turns a failing script or a missing result into a visible text, so the comparison fails with
    // a readable message.
    auto read = [&](const char* expression) {
        auto value = luau::exec_string(context_->vm, std::string("return ") + expression);
        return value.ok() && *value ? **value : std::string("<error>");
    };
    // The value is placed in the backing table and not on the proxy in front of it.
    EXPECT_EQ(read("tostring(getmetatable(theirs.public).__backing.hp)"), "42");
    EXPECT_EQ(read("tostring(theirs.private.secret)"), "9") << "a plain table is written itself";
    // The hook gets the key, the new value and the old one, hence 42 with the former 1. The
    // private secret changed in the same batch without a notice.
    EXPECT_EQ(read("table.concat(changes, ',')"), "hp=42<1")
        << "only the public field notifies; unknown targets and indices are skipped";

    // Stamps 2 to 6 follow the value with stamp 1, which makes six for the same field. The history
    // holds five, so the oldest is dropped and stamps 2 to 6 remain. The skipped index 7 has no
    // history at all.
    for (std::uint64_t stamp = 2; stamp <= 6; ++stamp)
        receive(stamp, {{2000, 0, static_cast<double>(stamp)}});
    const auto& kept = sync().session.received_history.at({2000, 0});
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.front().tick, 2u) << "the sixth value evicts the first";
    EXPECT_EQ(kept.back().value, mp::WireValue(6.0));
    EXPECT_EQ(sync().session.received_history.count({2000, 7}), 0u);
}

// An edit operation's script fields: the end value is read from the instance when no write
// reported one, and an undo writes the start value back through the instance's public table.
TEST_F(FieldDeltas, EditOperationsReadAndWriteScriptFieldsOfTheEntitysInstance) {
    (void)sc::take_undo_operation_commands();
    (void)sc::take_operation_records();
    (void)sc::take_value_snapshots();
    // The record links the entity to its instance. An operation names its property "Door.hp", so
    // the component is matched by the file name "Door" within the script path, and hp is then read
    // from that instance.
    sc::ComponentInstanceRecord record;
    record.name = "components/Door.luau";
    record.instance_id = "inst_door";
    record.entity_id = "e_door";
    context_->instances.records.push_back(record);
    sc::push_undo_operation_command({sc::UndoOperationKind::Begin, "paint"});
    // Only the starting values are recorded, and no snapshot gives an end. The commit must
    // therefore look at the instance, where hp has become 8 by then. For "Lamp.on" the entity has
    // no component to ask.
    sc::push_operation_record({"e_door", "Door.hp", 5.0});
    sc::push_operation_record({"e_door", "Lamp.on", true});
    set("getmetatable(door.public).__backing.hp = 8");
    sc::push_undo_operation_command({sc::UndoOperationKind::Commit, {}});
    apply_edit_operations(world_->ecs(), sync());
    const auto& undo = sync().session.history.undo_stack;
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0].ops,
              (std::vector<mp::UndoOp>{mp::UndoSetProperty{"e_door", "Door.hp", 5.0, 8.0}}))
        << "a component the entity lacks has no end value and is left out";
    sc::push_undo_operation_command({sc::UndoOperationKind::Undo, {}});
    apply_edit_operations(world_->ecs(), sync());
    // The public table in this set-up has no __index, so this read sees only what was assigned on
    // the proxy itself. The 5 shows that the undo writes through the proxy, like a script would,
    // and not into the backing table.
    auto hp = luau::exec_string(context_->vm, "return tostring(door.public.hp)");
    ASSERT_TRUE(hp.ok() && *hp);
    EXPECT_EQ(**hp, "5");
    context_->instances.records.clear();
}

TEST(InjectRelayUrl, TheModulesAddressFillsOnlyAnEmptySlot) {
    struct Case {
        std::optional<std::string> configured;
        std::string module;
        std::optional<std::string> expected;
        bool applied_after;
    };
    // The first case fills the empty slot and resets the flag. An empty module address leaves
    // everything as it was. An address given at launch outranks the module's, and its flag stays
    // set, so it is not dialled a second time.
    const std::vector<Case> cases = {
        {std::nullopt, "https://relay.example/r", "https://relay.example/r", false},
        {std::nullopt, "", std::nullopt, true},
        {"https://launch.example", "https://relay.example/r", "https://launch.example", true},
    };
    for (const auto& c : cases) {
        WorldInitConfig config;
        config.relay_url = c.configured;
        // Starts as if a dial had already been tried, so that a reset of the flag can be told from
        // one that was never set.
        config.relay_auto_connect_attempted = true;
        inject_relay_url(config, c.module);
        EXPECT_EQ(config.relay_url, c.expected) << c.module;
        EXPECT_EQ(config.relay_auto_connect_attempted, c.applied_after)
            << "a newly stored address is dialled again";
    }
}

TEST(AutoConnectRelay, DialsOncePerAddressWhenTheWorldIsReadyAndNoSessionExists) {
    (void)sc::take_multiplayer_session_requests();
    sc::sync_world_id().clear();
    ecs::World world;
    auto_connect_relay(world);  // no configuration: nothing to do
    WorldInitConfigResource init;
    init.config.bootstrap_phase = BootstrapPhase::WaitingForWorldData;
    world.insert_resource(std::move(init));
    auto& config = world.resource_mut<WorldInitConfigResource>()->config;
    auto_connect_relay(world);
    // The attempt is not used up while there is no address. Otherwise an address that arrives
    // later would not be dialled.
    EXPECT_FALSE(config.relay_auto_connect_attempted) << "no address: nothing consumed yet";

    config.relay_url = "https://relay.example/r?token=t";
    auto_connect_relay(world);
    EXPECT_TRUE(sc::take_multiplayer_session_requests().empty()) << "the world is still booting";

    config.bootstrap_phase = BootstrapPhase::Ready;
    auto_connect_relay(world);
    // The second call meets the flag set by the first and asks for nothing, although neither a
    // session nor a connection exists yet.
    auto_connect_relay(world);
    auto requests = sc::take_multiplayer_session_requests();
    ASSERT_EQ(requests.size(), 1u) << "one dial per address";
    const auto& connect = std::get<sc::MultiplayerConnect>(requests[0]);
    EXPECT_EQ(connect.relay_url, "https://relay.example/r?token=t");
    // With no world id set, the request uses "ephemeral" in its place.
    EXPECT_EQ(connect.world_id, "ephemeral");

    // A new address dials again, but never while a session exists.
    config.relay_url = "https://other.example/";
    config.relay_auto_connect_attempted = false;
    // The mere presence of a SyncInbox counts as a session. The call is held back without using up
    // the attempt, which is why the same address is dialled after the resource is removed.
    world.insert_resource(SyncInbox{});
    auto_connect_relay(world);
    EXPECT_TRUE(sc::take_multiplayer_session_requests().empty());
    (void)world.remove_resource<SyncInbox>();
    sc::sync_world_id() = "world-7";
    auto_connect_relay(world);
    requests = sc::take_multiplayer_session_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::get<sc::MultiplayerConnect>(requests[0]).world_id, "world-7");
    sc::sync_world_id().clear();
}

TEST_F(SyncSystems, TheRelaysPeerIdTakesOverWhatWeOwned) {
    // Starts as an engine that the relay has not named yet. What it announces in this state
    // carries the unassigned id as its owner.
    sync().session.local_peer_id = mp::kUnassignedPeerId;
    auto e = local("a");
    broadcast_entity_spawns(*world_);
    const std::uint64_t id = world_->get<SyncEntity>(e)->sync_id;
    EXPECT_EQ(world_->get<SyncEntity>(e)->owner, mp::kUnassignedPeerId);

    receive({mp::PeerEvent{true, 9, "me"}, mp::PeerEvent{true, 10, "other"}});
    EXPECT_EQ(sync().session.local_peer_id, 9u) << "the first peer named is this one";
    // The message moves the ownership records to the new id at once, but leaves the components
    // alone. The next spawn broadcast brings them in line and then clears previous_peer_id, so the
    // handover happens once.
    EXPECT_EQ(sync().session.owners.at(id).owner, 9u);
    broadcast_entity_spawns(*world_);
    EXPECT_EQ(world_->get<SyncEntity>(e)->owner, 9u) << "the spawn broadcast fixes the owner";
    EXPECT_FALSE(sync().previous_peer_id);
}

TEST_F(SyncSystems, EditModeAnnouncesOnlyPlayerOwnedHierarchies) {
    start(false);
    // The chain is root, mid, leaf, with the PlayerOwned mark on the root alone. The leaf, two
    // levels down, shows that the whole line of ancestors is searched and not just the direct
    // parent.
    auto root = local("root");
    (void)world_->insert(root, PlayerOwned{});
    auto mid = local("mid");
    (void)world_->set_parent(mid, root);
    auto leaf = local("leaf");
    (void)world_->set_parent(leaf, mid);
    auto stray = local("stray");
    broadcast_entity_spawns(*world_);
    const auto& outbox = sync().session.outbox.messages;
    std::vector<std::string> announced;
    for (const auto& m : outbox)
        if (const auto* s = std::get_if<mp::EntitySpawn>(&m)) announced.push_back(s->entity_id);
    // Sorted because this test is about which entities are announced and not about their order.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"leaf", "mid", "root"}));
    EXPECT_EQ(std::get<mp::JoinRoom>(outbox[0]).room, "w/editor/edit/s1");
    (void)stray;
}

TEST_F(SyncSystems, JoinedRoomsFollowTheLoadedLayersAndTheModeWhileConnected) {
    // Runs the room step once and empties the outbox, so each call reports just the joins and
    // leaves that step caused.
    auto rooms = [&] {
        sync_scene_rooms(*world_);
        std::vector<std::string> out;
        for (auto& m : std::exchange(sync().session.outbox.messages, {})) {
            if (auto* join = std::get_if<mp::JoinRoom>(&m)) out.push_back("join " + join->room);
            if (auto* leave = std::get_if<mp::LeaveRoom>(&m)) out.push_back("leave " + leave->room);
        }
        return out;
    };
    auto& layers = *world_->resource_mut<SceneLayers>();
    EXPECT_EQ(rooms(), (std::vector<std::string>{"join w/editor/play/s1"}));
    EXPECT_TRUE(rooms().empty());
    layers.layers["s2"] = {};
    EXPECT_EQ(rooms(), (std::vector<std::string>{"join w/editor/play/s2"}));
    sync().session.play_mode = false;
    // The mode is part of a room's name, so switching it replaces all rooms. The joins are queued
    // before the leaves, and each group comes in alphabetical order.
    EXPECT_EQ(rooms(),
              (std::vector<std::string>{"join w/editor/edit/s1", "join w/editor/edit/s2",
                                        "leave w/editor/play/s1", "leave w/editor/play/s2"}));
    layers.layers.erase("s2");
    EXPECT_EQ(rooms(), (std::vector<std::string>{"leave w/editor/edit/s2"}));

    // While the link is down nothing changes, so a reconnect still knows what to rejoin.
    pipe_->link = mp::TransportState::Connecting;
    layers.layers.clear();
    // A room with no loaded layer behind it. While the link is down it stays in the set next to
    // "s1", which makes the size 2. Once connected, both are left because no layer remains.
    sync().joined_rooms.insert("w/editor/edit/spawned-here");
    EXPECT_TRUE(rooms().empty());
    EXPECT_EQ(sync().joined_rooms.size(), 2u);
    pipe_->link = mp::TransportState::Connected;
    EXPECT_EQ(rooms(), (std::vector<std::string>{"leave w/editor/edit/s1",
                                                 "leave w/editor/edit/spawned-here"}));
    EXPECT_TRUE(sync().joined_rooms.empty());
}

TEST_F(SyncSystems, EditModeGivesPlayerHierarchiesADefaultSyncEntity) {
    auto plain = [&](const char* id) { return world_->spawn(EntityId{id}, ecs::Transform{}); };
    auto root = plain("root");
    (void)world_->insert(root, PlayerOwned{});
    // The tree: root holds a, b and excluded; below hangs under excluded, and owned-child under b
    // with a mark of its own. Stray stands outside, so it must stay without a SyncEntity.
    auto a = plain("a"), b = plain("b"), excluded = plain("excluded"), below = plain("below");
    auto owned_child = plain("owned-child");
    (void)world_->insert(excluded, SyncExclude{});
    (void)world_->insert(owned_child, PlayerOwned{});
    for (auto child : {a, b, excluded})
        (void)world_->set_parent(child, root);
    (void)world_->set_parent(below, excluded);
    (void)world_->set_parent(owned_child, b);
    auto stray = plain("stray");
    auto synced = [&] {
        std::vector<std::string> ids;
        world_->query<ecs::Read<EntityId>, ecs::Read<SyncEntity>>().each(
            [&](const EntityId& id, const SyncEntity&) { ids.push_back(id.id); });
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    edit_mode_auto_sync(*world_);
    // Applies the component inserts the system queued. A query before the flush could miss them.
    world_->flush();
    EXPECT_TRUE(synced().empty()) << "play mode syncs nothing by itself";

    sync().session.play_mode = false;
    edit_mode_auto_sync(*world_);
    world_->flush();
    // The entity owned-child is reached both as a descendant of root and as a marked root itself,
    // and it still appears once. The excluded one keeps itself out, but "below" under it is
    // included.
    EXPECT_EQ(synced(), (std::vector<std::string>{"a", "b", "below", "owned-child", "root"}))
        << "an excluded child keeps out but its children are walked";
    EXPECT_TRUE(world_->has<SyncExclude>(excluded));
    EXPECT_FALSE(world_->has<SyncEntity>(stray));
}

namespace edit_ops {

using Kind = sc::UndoOperationKind;
const mp::WireValue kAt0 = mp::WireVec3{0, 0, 0}, kAt1 = mp::WireVec3{1, 1, 1},
                    kAt2 = mp::WireVec3{2, 2, 2}, kAt3 = mp::WireVec3{3, 3, 3};

void command(Kind kind, std::string label = {}) {
    sc::push_undo_operation_command({kind, std::move(label)});
}
// One position write of a script while the operation is open, as the setter records it.
void move(const std::string& entity, const mp::WireValue& from, const mp::WireValue& to) {
    sc::push_operation_record({entity, "Transform.position", from});
    sc::push_value_snapshot({entity, "Transform.position", to});
}
std::vector<mp::UndoOp> moved(const std::string& entity, const mp::WireValue& from,
                              const mp::WireValue& to) {
    return {mp::UndoSetProperty{entity, "Transform.position", from, to}};
}
// Commands of other kinds are skipped, so a check on positions says nothing about what else was
// queued. The parameter is taken by value and uses up the caller's commands.
std::vector<sc::MutationVec3> positions_set(std::vector<sc::ScriptMutationCommand> commands) {
    std::vector<sc::MutationVec3> out;
    for (auto& c : commands)
        if (auto* set = c.as<sc::TransformSetPosition>())
            out.push_back(set->position);
    return out;
}

}  // namespace edit_ops

// Adds the undo history to the plain world. Operation commands, records and snapshots pass through
// queues outside the world, so a new world does not empty them and the fixture has to.
class EditOperations : public SyncSystems {
  protected:
    void SetUp() override {
        SyncSystems::SetUp();
        (void)sc::take_undo_operation_commands();
        (void)sc::take_operation_records();
        (void)sc::take_value_snapshots();
        sc::undo_availability() = {};
    }
    // The cancel closes an operation a test may have left open, so that later writes are not
    // recorded. Taking the commands right after removes the cancel itself from the queue, where
    // the next test would otherwise find it.
    void TearDown() override {
        // Leaves the thread's operation closed for the tests that follow.
        edit_ops::command(edit_ops::Kind::Cancel);
        (void)sc::take_undo_operation_commands();
    }
    void frame() { process_multiplayer_requests(*world_); }
    mp::UndoHistory& history() { return sync().session.history; }
};

TEST_F(EditOperations, ACommitKeepsOnlyWhatEndedElsewhereThanItStarted) {
    using namespace edit_ops;
    command(Kind::Begin, "move cube");
    // Two writes to one property, 0 to 1 and 1 to 2. They merge into a single change from 0 to 2,
    // so one undo goes back to the beginning.
    move("e1", kAt0, kAt1);
    move("e1", kAt1, kAt2);
    command(Kind::Commit);
    frame();
    ASSERT_EQ(history().undo_stack.size(), 1u);
    EXPECT_EQ(history().undo_stack[0], (mp::UndoEntry{"move cube", moved("e1", kAt0, kAt2), 7}))
        << "the start is the value before the first write, the end the last snapshot";
    EXPECT_TRUE(sc::undo_availability().can_undo);

    command(Kind::Begin, "nudge");
    // The property goes from 2 to 3 and back to 2. Start and end are equal, so the change is
    // dropped, and an operation with no changes makes no entry.
    move("e1", kAt2, kAt3);
    move("e1", kAt3, kAt2);
    command(Kind::Commit);
    frame();
    EXPECT_EQ(history().undo_stack.size(), 1u) << "back where it started: no entry";
    EXPECT_TRUE(sc::undo_availability().can_undo);

    // Without an open operation commit and cancel do nothing, and what was written is dropped.
    move("e1", kAt0, kAt1);
    // Places a snapshot in the inbox as if an earlier frame had left it. With no operation open it
    // has no owner, and the frame must clear it before it can end up in a later entry.
    sync().value_snapshots[{"e1", "Transform.position"}] = kAt3;
    command(Kind::Commit);
    command(Kind::Cancel);
    frame();
    EXPECT_EQ(history().undo_stack.size(), 1u);
    EXPECT_TRUE(sync().value_snapshots.empty());
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(EditOperations, BeginsAreHandledFirstAndCloseTheOpenOperation) {
    using namespace edit_ops;
    command(Kind::Begin, "first");
    move("e1", kAt0, kAt1);
    // The prefix marks a structural change, with the spawned kind behind the colon. It has no
    // value, because undoing a spawn only needs to know the entity.
    sc::push_operation_record({"e9", "__spawn:Crate", {}});
    frame();
    // A begin while "first" is still open closes that operation. Its move of e1 is lost because no
    // commit settled an end value, and the spawn of e9 is kept since it needs none.
    command(Kind::Begin, "second");
    frame();
    ASSERT_EQ(history().undo_stack.size(), 1u);
    EXPECT_EQ(history().undo_stack[0].label, "first");
    EXPECT_EQ(history().undo_stack[0].ops, (std::vector<mp::UndoOp>{mp::UndoSpawn{"e9", "Crate"}}))
        << "closed by the next begin: only its structural changes";

    // A commit queued before a begin in one frame closes the operation that begin opened.
    move("e1", kAt1, kAt2);
    command(Kind::Commit);
    command(Kind::Begin, "third");
    move("e1", kAt2, kAt3);
    frame();
    ASSERT_EQ(history().undo_stack.size(), 2u);
    // Begins run before commits, so "third" opens first and the commit then closes it. It takes
    // both moves of the frame, 1 to 2 and 2 to 3, as one change from 1 to 3. The empty "second"
    // leaves no entry behind.
    EXPECT_EQ(history().undo_stack[1], (mp::UndoEntry{"third", moved("e1", kAt1, kAt3), 7}))
        << "the frame's records all go to the operation its begin opened";
    EXPECT_FALSE(history().pending);
    // The script's begin came last, so its writes are still recorded; with no operation open
    // the frame drops them.
    move("e1", kAt3, kAt0);
    frame();
    EXPECT_EQ(history().undo_stack.size(), 2u);
    EXPECT_FALSE(history().pending);
}

TEST_F(EditOperations, CancelPutsPropertiesBackAndLeavesTheHistoryAlone) {
    using namespace edit_ops;
    // Puts an entry on the redo list to show that a cancel does not count as a new change. A
    // commit would have emptied this list.
    history().redo_stack.push_back({"undone", moved("e1", kAt0, kAt1), 7});
    command(Kind::Begin, "drag");
    move("e1", kAt1, kAt2);
    move("e1", kAt2, kAt3);
    sc::push_operation_record({"e9", "__despawn:Crate", {}});
    command(Kind::Cancel);
    frame();
    // The drag went from 1 to 3 by way of 2. The cancel goes to the recorded start in one step and
    // does not replay the writes backwards.
    EXPECT_EQ(edit_ops::positions_set(take_commands()), (std::vector<sc::MutationVec3>{{1, 1, 1}}))
        << "one set-position to the start; the despawn is not reverted";
    EXPECT_TRUE(history().undo_stack.empty());
    EXPECT_EQ(history().redo_stack.size(), 1u);
}

TEST_F(EditOperations, UndoAndRedoMoveTheLocalPeersEntriesBetweenTheLists) {
    using namespace edit_ops;
    // Each call runs a frame of its own, so each commit becomes a separate entry. Begins are
    // handled first within a frame, so two operations queued together would not stay apart.
    auto commit = [&](const char* label, const mp::WireValue& from, const mp::WireValue& to) {
        command(Kind::Begin, label);
        move("e1", from, to);
        command(Kind::Commit);
        frame();
    };
    commit("a", kAt0, kAt1);
    commit("b", kAt1, kAt2);
    command(Kind::Undo);
    command(Kind::Undo);
    command(Kind::Redo);
    frame();
    ASSERT_EQ(history().undo_stack.size(), 1u);
    EXPECT_EQ(history().undo_stack[0].label, "a") << "the entry undone last is back";
    ASSERT_EQ(history().redo_stack.size(), 1u);
    EXPECT_EQ(history().redo_stack[0].label, "b");
    // All three steps run in the one frame, in order: undoing b gives 1, undoing a gives 0, and
    // redoing a gives 1 again.
    EXPECT_EQ(positions_set(take_commands()),
              (std::vector<sc::MutationVec3>{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}));
    EXPECT_TRUE(sc::undo_availability().can_undo);
    EXPECT_TRUE(sc::undo_availability().can_redo);

    commit("c", kAt1, kAt3);
    EXPECT_TRUE(history().redo_stack.empty()) << "a new entry ends redo";
    EXPECT_FALSE(sc::undo_availability().can_redo);

    // One entry, two undos in a frame: the first reverts it, the second finds nothing.
    history().undo_stack = {{"only", moved("e1", kAt0, kAt1), 7}};
    command(Kind::Undo);
    command(Kind::Undo);
    frame();
    EXPECT_EQ(positions_set(take_commands()), (std::vector<sc::MutationVec3>{{0, 0, 0}}));
    EXPECT_FALSE(sc::undo_availability().can_undo);
}

TEST_F(EditOperations, AnUndoRevertsTheNewestChangeFirstAndNamesTheInverse) {
    using namespace edit_ops;
    command(Kind::Begin, "arrange");
    move("e1", kAt0, kAt1);
    // Two entities in one operation, e1 first. The undo runs backwards through the changes, so e2
    // returns to 2 before e1 returns to 0. Reverse order matters when a later change builds on an
    // earlier one.
    move("e2", kAt2, kAt3);
    command(Kind::Commit);
    frame();
    command(Kind::Undo);
    testing::internal::CaptureStdout();
    frame();
    const std::string out = testing::internal::GetCapturedStdout();
    // The inverse entry is named after the original with "undo: " in front, and the log prints
    // that name.
    EXPECT_NE(out.find("[undo] Undoing: undo: arrange"), std::string::npos) << out;
    auto commands = take_commands();
    ASSERT_EQ(commands.size(), 2u);
    // Checked before the commands are moved away in the next statement.
    EXPECT_EQ(commands[0].as<sc::TransformSetPosition>()->entity, "e2");
    EXPECT_EQ(positions_set(std::move(commands)),
              (std::vector<sc::MutationVec3>{{2, 2, 2}, {0, 0, 0}}));
}

TEST_F(EditOperations, EntriesMadeBeforeThePeerIdWasAssignedAreNoLongerOurs) {
    using namespace edit_ops;
    sync().session.local_peer_id = mp::kUnassignedPeerId;
    command(Kind::Begin, "early");
    move("e1", kAt0, kAt1);
    command(Kind::Commit);
    frame();
    EXPECT_TRUE(sc::undo_availability().can_undo);
    // An entry stores the peer that made it, here the unassigned id. After the change the entry no
    // longer matches, so the undo passes it over but leaves it on the list. Owner records behave
    // differently and are carried over when the relay assigns an id.
    sync().session.local_peer_id = 7;
    command(Kind::Undo);
    frame();
    EXPECT_FALSE(sc::undo_availability().can_undo);
    EXPECT_EQ(history().undo_stack.size(), 1u);
    EXPECT_TRUE(take_commands().empty());
}

// Through the bindings: the position setter records while an operation is open, the begin's
// name defaults, and undo answers what the previous frame allowed.
TEST(EditOperationBindings, ScriptedMovesBecomeOneUndoableEntry) {
    auto world = started_world(std::nullopt);
    auto* context = world->resource<sc::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto cube = world->ecs().spawn(EntityId{"cube"}, Name{"cube"}, ecs::Transform{});
    world->ecs().get_mut<ecs::Transform>(cube)->translation = glm::vec3(1, 2, 3);
    // Runs a frame so the script side knows the cube before the script moves it. The SyncInbox is
    // added afterwards, so the session does not take part in that frame.
    update_frame(*world, 0.0f);
    SyncInbox inbox;
    inbox.session = mp::session_new(nullptr, false);
    inbox.session.local_peer_id = 7;
    world->ecs().insert_resource(std::move(inbox));
    auto& sync = *world->ecs().resource_mut<SyncInbox>();
    (void)sc::take_undo_operation_commands();
    (void)sc::take_operation_records();
    (void)sc::take_value_snapshots();
    sc::undo_availability() = {};
    auto run = [&](const char* source) {
        auto done = luau::exec_string(context->vm, source);
        EXPECT_TRUE(done.ok()) << done.error().display();
        return done.ok() && *done ? **done : std::string();
    };
    // The position written before the begin is not recorded as a change, yet it is the start of
    // the first one: the setter takes the old value from what the script last wrote, here 9, 9, 9.
    // The number given as a name is not used, and the label becomes "unnamed".
    run(R"(
        __native_transform.position("cube", 9, 9, 9)
        __multiplayer.beginOperation(42)
        __native_transform.position("cube", 4, 5, 6)
        __native_transform.scale("cube", 2, 2, 2)
        __native_transform.position("cube", 7, 8, 9)
        __multiplayer.commitOperation()
        __native_transform.position("cube", 0, 0, 0)
    )");
    apply_edit_operations(world->ecs(), sync);
    ASSERT_EQ(sync.session.history.undo_stack.size(), 1u);
    const auto& entry = sync.session.history.undo_stack[0];
    EXPECT_EQ(entry.label, "unnamed");
    const std::vector<mp::UndoOp> expected = {
        mp::UndoSetProperty{"cube", "Transform.position", mp::WireVec3{9, 9, 9},
                            mp::WireVec3{7, 8, 9}},
        mp::UndoSetProperty{"cube", "Transform.scale", mp::WireVec3{1, 1, 1},
                            mp::WireVec3{2, 2, 2}}};
    EXPECT_EQ(entry.ops, expected) << "writes outside the operation are not recorded";
    // The undo call only queues the request and answers from the availability of the last frame.
    // That is why canRedo is still false in the same script run and becomes true after the next
    // pass.
    EXPECT_EQ(run("return tostring(__multiplayer.canUndo()) .. ' ' .. "
                  "tostring(__multiplayer.undo()) .. ' ' .. tostring(__multiplayer.canRedo())"),
              "true true false");
    apply_edit_operations(world->ecs(), sync);
    EXPECT_EQ(run("return tostring(__multiplayer.canUndo()) .. ' ' .. "
                  "tostring(__multiplayer.canRedo())"),
              "false true");
    // The undo also queues the scale, which this filter leaves out. The position returns to 9, 9,
    // 9, the value at the begin, and not to the 0, 0, 0 written after the commit or the 1, 2, 3
    // the cube was spawned with.
    EXPECT_EQ(edit_ops::positions_set(std::exchange(sync.inbound_commands, {})),
              (std::vector<sc::MutationVec3>{{9, 9, 9}}));
}

}  // namespace
}  // namespace vorn::engine
