// The render-object cache and its replay onto the renderer's instances: the log of swap
// removals, per-slot records and vertex-pull entries, slot and mesh retries, healing after the
// renderer lost its instances, material refresh and the reset of an empty world.

#include "vorn_engine/render_sync.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/joint_uploads.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::MaterialRef;

// Counts matching entries in the log ring, not matches: an entry that holds the text twice adds
// one. The counts mean something because SetUp clears the ring, so a test sees its own messages.
std::size_t times_logged(std::string_view text) {
    std::size_t count = 0;
    for (const auto& entry : log::log_ring_snapshot())
        count += entry.message.find(text) != std::string::npos;
    return count;
}

// A record with just an id. It has no mesh, so the setup step cannot make an instance of it, which
// one test below relies on.
RenderObjectRecord object(const std::string& id) {
    RenderObjectRecord info;
    info.entity_id = id;
    return info;
}

// Removal fills the gap with the last object. From a, b, c, d at 0 to 3, taking "d" just shortens
// the list, and taking "a" then moves "c" from 2 to 0, leaving c, b. The log has to carry enough
// to repeat this on another list.
TEST(RenderObjectCache, SwapRemovalLogsWhatMovedIntoThePosition) {
    RenderObjectCache cache;
    for (const char* id : {"a", "b", "c", "d"})
        ASSERT_TRUE(cache.add(object(id)));
    EXPECT_FALSE(cache.add(RenderObjectRecord{}));  // no id
    EXPECT_TRUE(cache.add(object("b")));            // held: replaced, not logged
    // Four additions are logged; the refused record and the replacement of "b" add nothing.
    EXPECT_EQ(cache.log().size(), 4u);
    cache.discard_log();

    EXPECT_TRUE(cache.remove("d"));  // the last: popped, nothing moves
    EXPECT_TRUE(cache.remove("a"));  // "c" moves into 0
    EXPECT_FALSE(cache.remove("a"));
    const auto log = cache.take_log();
    // Two entries for three calls: the second removal of "a" finds nothing, returns false and logs
    // nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].is_remove());
    EXPECT_EQ(log[0].position, 3u);
    // An empty id says that the removed object was the last one, so whoever replays the log has
    // nothing to move.
    EXPECT_FALSE(log[0].id.has_value());
    EXPECT_EQ(log[1].position, 0u);
    EXPECT_EQ(log[1].id, std::optional<std::string>("c"));
    EXPECT_EQ(cache.position_of("c"), std::optional<std::size_t>(0));
    EXPECT_EQ(cache.position_of("b"), std::optional<std::size_t>(1));
    EXPECT_FALSE(cache.position_of("d"));
    // Taking the log also empties it, so the same changes are not replayed twice.
    EXPECT_TRUE(cache.log().empty());
}

TEST(RenderObjectCache, BlendKindsMapToAlphaModes) {
    // The index is the blend kind. Kind 1 is masked, kinds 2, 3 and 5 blend, and the rest,
    // including 6 and 7, are opaque.
    const AlphaMode expected[] = {AlphaMode::Opaque, AlphaMode::Mask,   AlphaMode::Blend,
                                  AlphaMode::Blend,  AlphaMode::Opaque, AlphaMode::Blend,
                                  AlphaMode::Opaque, AlphaMode::Opaque};
    for (std::uint8_t blend = 0; blend < 8; ++blend)
        EXPECT_EQ(alpha_mode_of_blend(blend), expected[blend]) << int(blend);
}

// The cache fed by the component renderables and replayed by the setup, over the shared
// renderer. Meshes are filed on the renderer by hand under keys of this test only.
class RenderInstances : public ::testing::Test {
  protected:
    // A skip here leaves out the test body, but GoogleTest still calls TearDown, which is why that
    // checks for a null renderer.
    void SetUp() override {
        renderer = testing::shared_renderer();
        if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
        // The ring is shared by the process, and leftovers from an earlier test would spoil the
        // exact message counts.
        log::log_ring_clear();
        world.insert_resource(ComponentRenderables{});
        world.insert_resource(ModelStore{});
        insert_render_sync_resources(world);
        // Puts models in the store, because the setup step holds its log back as long as there are
        // none at all.
        register_builtin_primitives(*world.resource<ModelStore>()->lock());
        world.insert_resource(RendererResource{renderer});
        // The chain fixes the order: the sync first brings the renderables into the cache, then
        // the setup replays the cache's log. One frame is therefore enough for a change to reach
        // the renderer.
        render.add(ecs::chain(sync_component_renderables_entry(), setup_render_instances_entry()));
        // Whatever earlier tests left: this world starts from the renderer as it is now.
        world.resource_mut<RenderObjectCache>()->last_instance_generation =
            state().instance_generation;
    }
    // The renderer outlives the world of each test, so what a test filed on it must go again, or
    // the next test would find meshes and slot arrays it did not make.
    void TearDown() override {
        if (!renderer) return;
        for (const std::string& mesh : meshes)
            state().gpu_meshes.erase(mesh);
        EXPECT_TRUE(release_slot_arrays(state()));
    }
    RendererState& state() { return *renderer->state; }
    // Files only the record that the setup step reads, with its pool and byte offset; no vertices
    // are uploaded. The name is remembered so that TearDown can erase it.
    void file_mesh(const std::string& mesh, std::uint64_t offset,
                   VertexPool pool = VertexPool::Standard) {
        meshes.push_back(mesh);
        state().gpu_meshes[mesh] = GpuMesh{.pool = pool, .vertex_offset = offset};
    }
    // A renderable of an owner entity; `slotted` gives it a slot of the table at once.
    std::uint32_t add(const std::string& name, const std::string& mesh, bool receives = true,
                      bool slotted = true) {
        // Writes the component renderables directly, in place of the system that would normally
        // fill them. Using a name again replaces its instance but leaves its slot record, so a
        // test can change a flag and keep the slot.
        ComponentRenderables& held = *world.resource_mut<ComponentRenderables>();
        RenderInstanceState instance;
        instance.instance_name = name;
        instance.owner = "owner-" + name;
        instance.model = mesh;
        instance.flags.receives_shadows = receives;
        held.instances[name] = instance;
        // Raised on each change to the instances so that the sync can tell the set has changed.
        ++held.generation;
        if (!slotted) return kNoRenderSlot;
        return give_slot(name);
    }
    // Does not raise the generation, so a slot handed out later has to be noticed by the setup's
    // own retries.
    std::uint32_t give_slot(const std::string& name) {
        const std::uint32_t slot = world.resource_mut<RenderSlotTable>()->acquire();
        world.resource_mut<ComponentRenderables>()->slot_records[name] = slot;
        return slot;
    }
    // Removes the instance and its slot record together but does not hand the slot back to the
    // table, so a later add in the same test gets another slot.
    void drop(const std::string& name) {
        ComponentRenderables& held = *world.resource_mut<ComponentRenderables>();
        held.instances.erase(name);
        held.slot_records.erase(name);
        ++held.generation;
    }
    // The assertion sits in a helper, so a failed run ends this call and marks the test, while the
    // test body goes on.
    void frame() { ASSERT_TRUE(render.run(world)); }
    const RenderObjectCache& cache() { return *world.resource<RenderObjectCache>(); }
    const RenderSlotTable& slots() { return *world.resource<RenderSlotTable>(); }
    const LayoutMutations& changes() { return *world.resource<LayoutMutations>(); }
    std::vector<std::string> ids() { return world.resource<SceneInstanceIds>()->ids; }
    // Needs both a handle and a live record behind it, because a handle can outlast its instance
    // when the renderer drops them.
    bool has_instance(const std::string& id) {
        const auto& handles = world.resource<EntityToInstance>()->handles;
        auto found = handles.find(id);
        return found != handles.end() && instance_record(state(), found->second) != nullptr;
    }
    // The instanced list mirrors the cache and the scene's ids mirror the instanced list.
    void expect_mirrored() {
        // The sizes are asserted first, so the loop below stays within all three lists. An object
        // without an id stands as an empty string among the scene's ids, which keeps the positions
        // aligned.
        const auto& objects = cache().render_objects();
        ASSERT_EQ(cache().instanced.size(), objects.size());
        ASSERT_EQ(ids().size(), objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(cache().instanced[i].entity_id, objects[i].entity_id) << i;
            EXPECT_EQ(ids()[i], objects[i].entity_id.value_or("")) << i;
        }
    }

    std::shared_ptr<Renderer> renderer;
    // Names that this test filed on the shared renderer, kept for TearDown.
    std::vector<std::string> meshes;
    ecs::World world;
    ecs::Schedule render{"render"};
};

TEST_F(RenderInstances, RecordsAndVertexPullEntriesAreWrittenAtEachSlot) {
    // 920 bytes into the standard pool: the eleventh 92-byte vertex, 23 words each.
    file_mesh("ri-slab", 920);
    file_mesh("ri-near", 92);
    file_mesh("ri-packed", 64, VertexPool::PackedStatic);
    // The mesh of "waiting" is not filed yet, so that object starts with an instance but without a
    // vertex offset.
    const std::uint32_t lit = add("lit", "ri-slab"), unlit = add("unlit", "ri-near", false),
                        packed = add("packed", "ri-packed"), waiting = add("waiting", "ri-later");
    // Set before the first frame to show that the setup changes the shadow bit alone and keeps
    // flags written by others.
    world.resource_mut<RenderSlotTable>()->instance_data[lit].flags = kInstanceMirrored;
    frame();
    expect_mirrored();
    EXPECT_EQ(changes().written.size(), 4u);
    for (const char* id : {"lit", "unlit", "packed", "waiting"}) {
        EXPECT_TRUE(has_instance(id)) << id;
        EXPECT_TRUE(has_instance(std::string("owner-") + id)) << id;
    }
    EXPECT_EQ(slots().instance_data[lit].flags, kInstanceReceivesShadows | kInstanceMirrored);
    EXPECT_EQ(slots().instance_data[unlit].flags, 0u);
    // Entries count 4-byte words, not bytes: 920 / 4 = 230 here and 92 / 4 = 23 for the next one.
    EXPECT_EQ(slots().vertex_pull[lit], (VertexPullEntry{230, 0}));
    EXPECT_EQ(slots().vertex_pull[unlit], (VertexPullEntry{23, 0}));
    // Only skinned slots read the post-skinned buffer: a packed mesh is a slab mesh too.
    EXPECT_EQ(slots().vertex_pull[packed], (VertexPullEntry{0, kVertexPullSlab}));
    // Without a mesh the entry is zeroed, not left at whatever the slot held before.
    EXPECT_EQ(slots().vertex_pull[waiting], (VertexPullEntry{0, 0}));

    // A frame without changes does nothing but clear this frame's record.
    frame();
    EXPECT_TRUE(changes().empty());
    // The missing mesh arrives: its entry follows. A shadow flag changes: its record follows.
    file_mesh("ri-later", 184);
    frame();
    // The entry is filled in without a change to the object itself: 184 / 4 = 46.
    EXPECT_EQ(slots().vertex_pull[waiting], (VertexPullEntry{46, 0}));
    // Same name with the shadow flag now on. No new slot is asked for, because the first one is
    // still on record.
    add("unlit", "ri-near", true, false);
    frame();
    EXPECT_EQ(slots().instance_data[unlit].flags, kInstanceReceivesShadows);
    // Of the four objects only the changed one is written again.
    EXPECT_EQ(changes().written.size(), 1u);
}

TEST_F(RenderInstances, SkinnedSlotsReadTheirSliceAndReturnToTheirMeshAfterwards) {
    file_mesh("ri-skinned", 920);
    const std::uint32_t slot = add("hero", "ri-skinned");
    const std::uint32_t other = add("crowd", "ri-skinned");
    frame();
    ASSERT_EQ(slots().vertex_pull[slot], (VertexPullEntry{230, kVertexPullSlab}));
    // The skinning pass belongs to the shared renderer, so the old one is held here and put back
    // at the end.
    auto kept = state().skinning;
    auto pass = std::make_shared<SkinningPrePass>();
    // Slices are filed under the owner's id, not the object's. The first number is a byte offset,
    // which becomes word 184 / 4 = 46 in the entry.
    pass->drawn["owner-hero"] = SkinSlice{184, 10};
    state().skinning = pass;
    RenderSlotTable& table = *world.resource_mut<RenderSlotTable>();
    // Carries state from one call to the next: the slots that were pointed at a slice, so that the
    // next call knows which ones to return.
    std::vector<SkinnedSlot> before;
    // A slot whose job got no slice this frame keeps its mesh's entry.
    point_skinned_vertex_pulls(
        state(), table, {{slot, "owner-hero", "ri-skinned"}, {other, "no-job", "ri-skinned"}},
        before);
    EXPECT_EQ(table.vertex_pull[slot], (VertexPullEntry{46, kVertexPullPostSkinned}));
    EXPECT_EQ(table.vertex_pull[other], (VertexPullEntry{230, kVertexPullSlab}));
    // Only "hero" is remembered. The slot without a job was not redirected, so there is nothing to
    // undo for it.
    EXPECT_EQ(before.size(), 1u);

    // The job ends: the slot reads its mesh again.
    point_skinned_vertex_pulls(state(), table, {}, before);
    EXPECT_EQ(table.vertex_pull[slot], (VertexPullEntry{230, kVertexPullSlab}));
    EXPECT_TRUE(before.empty());

    // A slot rewritten by someone else since (freed and reused) is left as it is.
    point_skinned_vertex_pulls(state(), table, {{slot, "owner-hero", "ri-skinned"}}, before);
    // Differs from the 46 that the last call wrote, and that difference is how the next call can
    // tell the slot has a new user.
    table.vertex_pull[slot] = VertexPullEntry{7, kVertexPullSlab};
    point_skinned_vertex_pulls(state(), table, {}, before);
    EXPECT_EQ(table.vertex_pull[slot], (VertexPullEntry{7, kVertexPullSlab}));
    state().skinning = kept;
}

// The first `count` floats of a GPU buffer.
std::vector<float> read_floats(const RendererState& state, const gpu::Buffer& buffer,
                               std::size_t count) {
    // A failed read-back comes as no bytes and leaves as an empty vector, so callers check the
    // size before they index.
    const std::vector<std::byte> bytes = testing::read_buffer(state, buffer, count * sizeof(float));
    std::vector<float> out(bytes.empty() ? 0 : count);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST_F(RenderInstances, TheBoundsBufferGrowsToEmptyBoxesAndVertexPullEntriesLandAtTheirSlot) {
    // A reference into the renderer's own state, so assigning to it swaps the buffer that the
    // engine uses; `kept` holds the real one until it is put back.
    auto& bounds = state().objects.object_bounds;
    const gpu::Buffer kept = bounds;
    using gpu::BufferUsage;
    // A box takes eight floats, or 32 bytes, so 64 bytes hold exactly two.
    auto small = gpu::create_buffer(
        state().device, {"Object Bounds Buffer", 64,
                         BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
    ASSERT_TRUE(small);
    bounds = *small;
    const std::uint64_t generation = state().object_bounds_generation;
    // One box needs 32 of the 64 bytes, so the buffer and its generation stay as they are.
    ASSERT_TRUE(ensure_object_bounds(state(), 1));
    EXPECT_EQ(gpu::buffer_size(bounds), 64u);
    EXPECT_EQ(state().object_bounds_generation, generation);
    // Three boxes need 3 * 32 = 96 bytes, so a new buffer is made. The generation moves with it,
    // which tells holders of the old buffer that it was replaced.
    ASSERT_TRUE(ensure_object_bounds(state(), 3));
    EXPECT_EQ(gpu::buffer_size(bounds), 96u);
    EXPECT_NE(state().object_bounds_generation, generation);
    const float largest = std::numeric_limits<float>::max();
    const std::vector<float> boxes = read_floats(state(), bounds, 24);
    ASSERT_EQ(boxes.size(), 24u);
    // The first four floats of each box are the largest value and the last four its negative, so
    // the minimum lies above the maximum. Such a box is empty, and growing it by a real box gives
    // exactly that box.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i], i % 8 < 4 ? largest : -largest) << i;
    bounds = kept;

    // An entry is two 32-bit words, so 32 bytes hold four, and slot 2 starts at byte 16, which is
    // word 4.
    auto pull = gpu::create_buffer(
        state().device, {"test vertex pull", 32,
                         BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
    ASSERT_TRUE(pull);
    ASSERT_TRUE(write_vertex_pull_entry(*pull, state().queue, 2, 46, kVertexPullPostSkinned));
    const std::vector<float> words = read_floats(state(), *pull, 8);
    ASSERT_EQ(words.size(), 8u);
    // The words were read as floats, so their bits are copied into integers; a conversion by value
    // would give other numbers.
    std::uint32_t entry[2];
    std::memcpy(entry, &words[4], sizeof(entry));
    EXPECT_EQ(entry[0], 46u);
    EXPECT_EQ(entry[1], kVertexPullPostSkinned);
}

TEST_F(RenderInstances, AnObjectWithoutASlotIsRetriedUntilItHasOne) {
    file_mesh("ri-slab", 920);
    add("early", "ri-slab");
    // Gets an instance without a slot, as can happen when the slot is handed out later than the
    // object.
    add("late", "ri-slab", true, false);
    frame();
    EXPECT_TRUE(has_instance("late"));
    EXPECT_EQ(cache().pending_slot_retries, std::vector<std::string>{"late"});
    frame();
    frame();
    // Failed retries keep the name in the list once, however many frames pass, and log nothing
    // until a write succeeds.
    EXPECT_EQ(cache().pending_slot_retries, std::vector<std::string>{"late"});
    EXPECT_EQ(times_logged("retried slot write"), 0u);
    const std::uint32_t slot = give_slot("late");
    frame();
    EXPECT_EQ(times_logged("[setup_render_instances] retried slot write for 'late' (slot " +
                           std::to_string(slot) + ")"),
              1u);
    EXPECT_TRUE(cache().pending_slot_retries.empty());
    EXPECT_EQ(slots().vertex_pull[slot], (VertexPullEntry{230, 0}));
    // The instanced list holds copies of the objects, so the slot found by the retry has to be
    // written there too.
    for (const RenderObjectRecord& copy : cache().instanced) {
        if (copy.entity_id == std::optional<std::string>("late")) {
            EXPECT_EQ(copy.slot, slot);
        }
    }
}

TEST_F(RenderInstances, RemovalsKeepTheMirrorAndFreeTheirInstances) {
    file_mesh("ri-slab", 920);
    for (const char* id : {"a", "b", "c", "d"})
        add(id, "ri-slab");
    frame();
    // Looked up by position, because the order in which the sync adds the objects is not something
    // this test should depend on.
    auto id_at = [&](std::size_t i) { return *cache().render_objects()[i].entity_id; };
    const std::string last = id_at(3), first = id_at(0), moving = id_at(2);
    // Taken before the removal, since the map forgets the handle, and used to check that the
    // renderer's record is gone as well.
    const std::uint64_t handle = world.resource<EntityToInstance>()->handles.at(last);
    drop(last);  // the last: nothing moves
    frame();
    expect_mirrored();
    EXPECT_TRUE(changes().moved.empty());
    // Positions run from 0 to 3, and the last was taken, so nothing is listed as moved.
    EXPECT_EQ(changes().removed_positions, std::vector<std::uint32_t>{3});
    EXPECT_FALSE(has_instance(last));
    EXPECT_EQ(instance_record(state(), handle), nullptr);
    drop(first);  // the last moves into its place
    frame();
    expect_mirrored();
    ASSERT_EQ(changes().moved.size(), 1u);
    // Three objects are left at this point, so the last one, at 2, fills the gap at 0. Both the
    // new position and the object's id are reported.
    EXPECT_EQ(changes().moved[0], (std::pair<std::string, std::uint32_t>{moving, 0}));
    EXPECT_EQ(changes().removed_positions, std::vector<std::uint32_t>{0});

    // Added and taken out again before a replay: the positions still line up.
    file_mesh("ri-gone", 0);
    add("x", "ri-slab");
    add("y", "ri-slab");
    // Goes straight into the cache, past the component renderables. Its failure is logged once,
    // and the lists must still line up with it.
    world.resource_mut<RenderObjectCache>()->add(object("z"));  // no mesh: no instance
    drop("x");
    frame();
    expect_mirrored();
    EXPECT_TRUE(has_instance("y"));
    EXPECT_FALSE(has_instance("x"));
    EXPECT_EQ(times_logged("[setup_render_instances] ❌ Failed to add instance for z: render "
                           "object 'z' has no mesh"),
              1u);
}

TEST_F(RenderInstances, ALostRendererIsHealedOnceAndNothingWaitsWithoutModels) {
    file_mesh("ri-slab", 920);
    add("a", "ri-slab");
    add("b", "ri-slab");
    frame();
    const auto before = world.resource<EntityToInstance>()->handles;
    // The renderer's instances are dropped (another world emptied, say).
    state().instances.clear();
    state().free_instances.clear();
    // The cache remembers the last generation it saw, and this mismatch is what makes the setup
    // replay its objects.
    ++state().instance_generation;
    frame();
    EXPECT_EQ(times_logged("[setup_render_instances] instance reset detected — replaying 2 "
                           "surviving render objects"),
              1u);
    EXPECT_TRUE(has_instance("a"));
    EXPECT_TRUE(has_instance("b"));
    // Both surviving objects have their records written again, although neither has changed.
    EXPECT_EQ(changes().written.size(), 2u);
    // The new generation has been taken over by now, so further frames must not heal a second
    // time.
    frame();
    frame();
    EXPECT_EQ(times_logged("instance reset detected"), 1u);
    EXPECT_TRUE(changes().empty());

    // Without any model the log waits, and is replayed once one is there.
    world.resource<ModelStore>()->lock()->clear();
    // The filed GPU meshes count as models as well: emptying the store alone would not make the
    // setup wait, and putting these meshes back is enough to end the wait.
    const auto held_meshes = state().gpu_meshes;
    state().gpu_meshes.clear();
    add("c", "ri-slab");
    frame();
    // The addition stays in the cache's log instead of being dropped, so it can still be replayed.
    EXPECT_EQ(cache().log().size(), 1u);
    EXPECT_FALSE(has_instance("c"));
    state().gpu_meshes = held_meshes;
    frame();
    EXPECT_TRUE(cache().log().empty());
    EXPECT_TRUE(has_instance("c"));
    (void)before;
}

// The material reference sits on the owner entity, not on the renderable. The two meet through the
// id: "owner-pane" is both the EntityId below and the owner that add() gives to "pane".
TEST_F(RenderInstances, AMaterialChangeOnAnOwnerRefreshesItsObjects) {
    file_mesh("ri-slab", 920);
    MaterialRegistry materials;
    MaterialDefinition glass;
    glass.name = "glass";
    glass.shader = "standard";
    // Transparency 2 is what a file's `type: alpha` gives, and it should arrive on the object as
    // blending.
    glass.transparency = 2;
    ASSERT_TRUE(materials.register_material(glass));
    world.insert_resource(std::move(materials));
    add("pane", "ri-slab");
    add("plain", "ri-slab");
    ecs::Entity pane = world.spawn(EntityId{"owner-pane"}, MaterialRef{"glass"});
    world.spawn(EntityId{"owner-plain"}, MaterialRef{"unknown"});
    frame();
    // Returns a copy of the record as it is now, so it is called again after each frame. The id
    // has to be in the list, as the result is not checked.
    auto find = [&](const char* id) {
        return *std::find_if(cache().instanced.begin(), cache().instanced.end(),
                             [&](const RenderObjectRecord& o) { return o.entity_id == id; });
    };
    EXPECT_EQ(find("pane").material, std::optional<std::string>("glass"));
    EXPECT_EQ(find("pane").shader, std::optional<std::string>("standard"));
    EXPECT_EQ(find("pane").alpha_mode, AlphaMode::Blend);
    // A name nothing resolves stands as written, with no shader and opaque.
    EXPECT_EQ(find("plain").material, std::optional<std::string>("unknown"));
    EXPECT_FALSE(find("plain").shader);
    EXPECT_EQ(find("plain").alpha_mode, AlphaMode::Opaque);
    // Only the component changes and the renderables' generation stays the same, so the refresh
    // has to notice the material by itself.
    world.get_mut<MaterialRef>(pane)->id = "unknown";
    frame();
    EXPECT_EQ(find("pane").material, std::optional<std::string>("unknown"));
    // The alpha mode follows the material back to opaque; nothing of "glass" may stay on the
    // object.
    EXPECT_EQ(find("pane").alpha_mode, AlphaMode::Opaque);
}

// When the last object goes, the setup resets the renderer as a whole and raises the instance
// generation by one. That has to happen once, not on each empty frame.
TEST_F(RenderInstances, AnEmptyWorldClearsTheRendererOnce) {
    file_mesh("ri-slab", 920);
    add("a", "ri-slab");
    add("b", "ri-slab");
    frame();
    // A model instance's node slot grew the node buffer; it has been freed since.
    const std::uint64_t node_slot = allocate_node_slot(state(), nullptr);
    free_node_slot(state(), node_slot);
    // Read before the reset, because the reset message names the old size.
    const std::uint64_t grown = gpu::buffer_size(state().objects.node_transforms);
    const std::uint64_t generation = state().instance_generation;
    drop("a");
    drop("b");
    frame();
    EXPECT_TRUE(cache().instanced.empty());
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(world.resource<EntityToInstance>()->handles.empty());
    EXPECT_TRUE(state().instances.empty());
    EXPECT_EQ(state().instance_generation, generation + 1);
    EXPECT_EQ(gpu::buffer_size(state().objects.node_transforms), 64u);
    // The message is expected only if the buffer had really outgrown its 64 bytes.
    if (grown > 64) {
        EXPECT_EQ(times_logged("🔄 Resetting Node Transforms Buffer from " + std::to_string(grown) +
                               " to 64 bytes"),
                  1u);
    }
    EXPECT_EQ(times_logged("🔄 Resetting Joint Matrices Buffer"), 0u);  // never grown
    // Later empty frames clear nothing again.
    world.resource_mut<ComponentRenderables>()->generation++;
    // The raised generation makes the sync run again on an empty set, and the frame after that has
    // no change at all; neither may reset the renderer.
    frame();
    frame();
    EXPECT_EQ(state().instance_generation, generation + 1);
    // Objects that come back get instances and their slots' records.
    const std::uint32_t slot = add("c", "ri-slab");
    // Shows that the reset leaves the world usable: the new object gets its instance and its
    // slot's entry, again 920 / 4 = 230, in a single frame.
    frame();
    EXPECT_TRUE(has_instance("c"));
    EXPECT_EQ(slots().vertex_pull[slot], (VertexPullEntry{230, 0}));
}

}  // namespace
}  // namespace vorn::engine
