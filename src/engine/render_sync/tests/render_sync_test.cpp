// Mesh instances through the sync, slot and per-object systems over a small world: slots are
// stable and reused, a moved entity rewrites only its own slot, mesh users are counted and
// the last one frees the decoded model and the GPU mesh with its slab ranges.

#include "vorn_engine/render_sync.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/morph_deltas.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <ecs/system.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::EntityVisuals;
using components::rendering::MeshInstance;
using components::rendering::MeshTransformSlot;
using components::rendering::Visible;
using components::transform::ObjectTransform;

// ---- The slot table ----

TEST(RenderSlotTable, SmallestFreeSlotFirstAndCapacityDoubles) {
    // A fresh table owns no storage, and its first acquire is what allocates. With no released
    // slots to reuse, acquire hands out the next unused number, so ten calls give 0 to 9.
    RenderSlotTable table;
    EXPECT_EQ(table.capacity(), 0u);
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(table.acquire(), i);
    // Ten slots already bring the full first block of 1024. Growth goes by blocks and not by the
    // number of slots in use, so capacity says nothing about how many are taken.
    EXPECT_EQ(table.capacity(), 1024u);
    // The order 7, 2, 9 is deliberately unsorted. A table that reused the last or the first
    // released slot would answer 9 or 7 below, and 2 comes out first only when the smallest is
    // picked.
    for (std::uint32_t slot : {7u, 2u, 9u})
        EXPECT_TRUE(table.release(slot));
    EXPECT_FALSE(table.release(2));   // already free
    EXPECT_FALSE(table.release(50));  // never handed out
    // The smallest free number wins over the fresh number 10, which keeps the used range dense.
    EXPECT_EQ(table.acquire(), 2u);
    // Both refused releases left no trace: 50 is not in the set, and 2 left it with the acquire
    // above.
    EXPECT_EQ(table.free_slots(), (std::set<std::uint32_t>{7, 9}));
    EXPECT_EQ(table.acquire(), 7u);
    EXPECT_EQ(table.acquire(), 9u);
    // Slots 7 and 9 are taken again by now, so each acquire here raises the high water by one,
    // from 10 to 1024. That fills the first block to its last slot without causing growth.
    while (table.high_water() < 1024)
        table.acquire();
    // Slot 1000 lies near the end of the first block, so a growth that dropped or shifted the old
    // contents would show in it. The 2 in element 0 is the marker read back at the end.
    table.set_local(1000, SlotMatrix{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // This is the 1025th slot. It does not fit into 1024, so the table doubles to 2048, and the
    // per-slot arrays must grow together with the capacity.
    EXPECT_EQ(table.acquire(), 1024u);
    EXPECT_EQ(table.capacity(), 2048u);
    EXPECT_EQ(table.local.size(), 2048u);
    EXPECT_EQ(table.local[1000][0], 2.0f);  // kept across growth
}

// Compose multiplies a slot's parent world matrix by its local one and derives the matrix for
// normals from the result. The three slots cover an ordinary transform, a flat one and one too
// small to invert usefully.
TEST(RenderSlotTable, ComposeGivesTransformsAndNormalMatrices) {
    // Both sides store 16 floats column by column, so a plain copy of 64 bytes converts one into
    // the other. Indices 12 to 14 of a slot matrix are therefore its translation.
    auto matrix = [](const glm::mat4& m) {
        SlotMatrix out;
        std::memcpy(out.data(), glm::value_ptr(m), 64);
        return out;
    };
    RenderSlotTable table;
    const std::uint32_t a = table.acquire(), b = table.acquire(), c = table.acquire();
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
    // The parent carries the translation and rotation, the local matrix the scale. Only parent
    // times local gives the values expected below; the other order would double the translation to
    // 2, 4, 6.
    table.set_parent_world(a, matrix(glm::translate(glm::mat4(1.0f), {1, 2, 3}) * rotation));
    table.set_local(a, matrix(glm::scale(glm::mat4(1.0f), {2, 2, 2})));
    table.set_local(b, matrix(glm::scale(glm::mat4(1.0f), {0, 1, 1})));
    // The determinant is the product of the three scales, 1e-3 cubed or 1e-9. It is not zero, yet
    // it is treated like the flat scale of the slot before.
    table.set_local(c, matrix(glm::scale(glm::mat4(1.0f), {1e-3f, 1e-3f, 1e-3f})));
    // The result counts the slots composed and not the writes: the first slot was written twice,
    // through its parent and its local matrix, and still counts once, so four writes give 3.
    EXPECT_EQ(table.compose(), 3u);
    EXPECT_EQ(table.compose(), 0u);  // nothing written since
    const glm::mat4 world = glm::make_mat4(table.object_transforms[a].data());
    // The local matrix has no translation, so the parent's x of 1 must arrive unscaled.
    EXPECT_NEAR(world[3][0], 1.0f, 1e-6f);
    EXPECT_NEAR(world[0][0], 2.0f * std::cos(0.7f), 1e-5f);
    // Scale 2: the normal matrix is the rotation halved.
    const glm::mat4 normal = glm::make_mat4(table.normal_matrices[a].data());
    // The normal matrix is the inverse transpose. A rotation is its own inverse transpose and a
    // scale of 2 turns into one half, hence the division. Only the upper 3 by 3 part matters for
    // directions.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(normal[col][row], rotation[col][row] / 2.0f, 1e-5f);
    // A flat scale and a determinant of 1e-9 give the identity.
    EXPECT_EQ(table.normal_matrices[b], kIdentityMatrix);
    EXPECT_EQ(table.normal_matrices[c], kIdentityMatrix);
    // Composing does not touch the previous transforms; they follow through this separate copy.
    // The caller decides when a frame ends, which is why the render schedule has a step of its own
    // for it.
    table.copy_transforms_to_previous();
    EXPECT_EQ(table.previous_transforms[a], table.object_transforms[a]);
}

// ---- The systems over a world ----

constexpr const char* kCrateGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The upper-case digits matter: a key of either case has to count as an asset GUID, or the users
// of this mesh would not be counted.
constexpr const char* kBarrelGuid = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// Finds a message by any part of its text. The fixture clears the shared log ring before each
// test, so a hit comes from the running test and not from an earlier one.
bool sync_logged(std::string_view text) {
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

// A world with the two schedules of a frame, run by hand. Post-logic turns component changes into
// renderables and slots; render uploads models and composes the slot matrices. Tests that install
// no renderer look at the CPU side of the slot table, and those that need the GPU call
// use_renderer first.
class RenderSyncWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        world.insert_resource(ComponentRenderables{});
        // The store has to be in the world before the built-in primitives are registered, because
        // the registration below dereferences the resource without a check.
        world.insert_resource(ModelStore{});
        insert_render_sync_resources(world);
        register_builtin_primitives(*world.resource<ModelStore>()->lock());
        // The chain fixes the order: additions, changes and removals are recorded first, the
        // queued commands are applied next, and the pending slots are settled last. A slot freed
        // by a despawn is thus back in the table at the end of the same run.
        post_logic.add(ecs::chain(sync_mesh_instance_added_entry(),
                                  sync_mesh_instance_changed_entry(),
                                  sync_mesh_instance_removed_entry(), ecs::apply_commands_point(),
                                  apply_pending_renderable_slots_entry()));
        // The copy to the previous transforms must stand before the compose. After it, the
        // previous matrix of a moved object would already be the new one, and the difference
        // between two frames would be lost.
        render.add(ecs::chain(upload_models_to_gpu_entry(), update_gpu_entity_visuals_entry(),
                              update_gpu_object_data_entry(), refresh_parent_world_matrices_entry(),
                              copy_transforms_to_previous_entry(),
                              dispatch_mesh_transform_compose_entry()));
    }
    // Runs for tests without a renderer as well; the resource is then absent and there is nothing
    // to release.
    void TearDown() override {
        // The renderer outlives this world: it must not keep drawing from its table.
        if (const auto* held = world.resource<RendererResource>(); held && held->renderer) {
            EXPECT_TRUE(release_slot_arrays(*held->renderer->state));
        }
    }
    // One whole frame. Post-logic goes first, since the render systems read the slots it assigns.
    // A failed assertion leaves only this helper, and the calling test goes on.
    void frame() {
        ASSERT_TRUE(post_logic.run(world));
        ASSERT_TRUE(render.run(world));
    }
    // The skip returns from this helper and not from the test, so each caller has to ask
    // IsSkipped() itself and return. The renderer is shared between tests: whatever a test uploads
    // or sets on it stays until it is removed again.
    void use_renderer() {
        auto renderer = testing::shared_renderer();
        if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
        world.insert_resource(RendererResource{renderer});
    }
    // The default position is the origin, which gives an identity matrix. No slot exists yet after
    // this call; the entity gets one in the next post-logic run.
    ecs::Entity spawn(const std::string& id, const std::string& mesh, glm::vec3 at = {}) {
        return world.spawn(EntityId{id}, MeshInstance{.mesh = mesh},
                           ObjectTransform{glm::translate(glm::mat4(1.0f), at)});
    }
    const RenderSlotTable& slots() { return *world.resource<RenderSlotTable>(); }
    const ComponentRenderables& renderables() { return *world.resource<ComponentRenderables>(); }
    // An entity without a slot component reads as kNoRenderSlot, so tests can tell "none" from
    // slot 0, which is a valid slot.
    std::uint32_t slot_of(ecs::Entity entity) {
        const auto* slot = world.get<MeshTransformSlot>(entity);
        return slot == nullptr ? kNoRenderSlot : slot->slot;
    }
    // A mesh without an entry reads as 0 users. A mesh that was never counted and one whose last
    // user has gone therefore look alike here.
    std::uint64_t users(const std::string& mesh) {
        const auto& counts = world.resource<MeshRefCounts>()->counts;
        auto found = counts.find(mesh);
        return found == counts.end() ? 0 : found->second;
    }
    // Files the first built-in primitive under a chosen key. Tests get a loaded model behind an
    // asset GUID this way, with no asset to read from disk.
    void put_model(const std::string& key) {
        Model model = loaded_model_from_mesh_model(builtin_primitives()[0].generate());
        (*world.resource<ModelStore>()->lock())[key] = std::move(model);
    }

    ecs::World world;
    ecs::Schedule post_logic{"post_logic"};
    ecs::Schedule render{"render"};
};

TEST_F(RenderSyncWorld, ThousandEntitiesGetStableSlotsAndAMoveTouchesOnlyItsOwn) {
    const std::string cube = builtin_primitive_key("cube"),
                      sphere = builtin_primitive_key("sphere");
    std::vector<ecs::Entity> entities;
    // Even numbers take the cube and odd ones the sphere, which makes 500 users of each. The x
    // position equals the number, so each slot's matrix tells which entity it belongs to.
    for (int i = 0; i < 1000; ++i)
        entities.push_back(
            spawn("e" + std::to_string(i), i % 2 ? sphere : cube, {static_cast<float>(i), 0, 0}));
    frame();
    EXPECT_EQ(slots().in_use(), 1000u);
    EXPECT_EQ(users(cube), 500u);
    EXPECT_EQ(users(sphere), 500u);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const std::uint32_t slot = slot_of(entities[i]);
        ASSERT_NE(slot, kNoRenderSlot);
        seen.insert(slot);
        // Renderables are filed under the entity's id followed by "::Model". The record and the
        // component on the entity must name the same slot.
        EXPECT_EQ(renderables().slot_records.at("e" + std::to_string(i) + "::Model"), slot);
        // Element 12 is the x translation in column order, so entity 250 must show 250 in its
        // slot.
        EXPECT_FLOAT_EQ(slots().object_transforms[slot][12], static_cast<float>(i));
    }
    // A set drops duplicates. A size of 1000 means that no two entities share a slot.
    EXPECT_EQ(seen.size(), 1000u);
    // The sync adds these two components itself, since the spawn did not. An untouched instance
    // starts visible, with a white tint whose blend factor, the fourth number, is 0.
    EXPECT_TRUE(world.get<Visible>(entities[3])->visible);
    EXPECT_EQ(world.get<EntityVisuals>(entities[3])->tint, (std::array<float, 4>{1, 1, 1, 0}));

    // Moving one rewrites its slot's transforms and nothing else.
    const auto before = slots().object_transforms;
    const auto previous_before = slots().previous_transforms;
    // Writing through get_mut is what marks the transform as changed. Entity 42 goes from x 42 to
    // x 0 and y 5.
    world.get_mut<ObjectTransform>(entities[42])->matrix =
        glm::translate(glm::mat4(1.0f), {0, 5, 0});
    frame();
    const std::uint32_t moved = slot_of(entities[42]);
    // Walks the slots handed out so far, 0 to 999 here, and compares them exactly. Even a rewrite
    // that only altered rounding would be caught.
    for (std::uint32_t slot = 0; slot < slots().high_water(); ++slot) {
        if (slot == moved) continue;
        ASSERT_EQ(slots().object_transforms[slot], before[slot]) << slot;
    }
    EXPECT_FLOAT_EQ(slots().object_transforms[moved][13], 5.0f);
    // The previous matrix is the whole old one, still with x 42, because the copy ran before this
    // frame's compose.
    EXPECT_EQ(slots().previous_transforms[moved], before[moved]);  // last frame's
    EXPECT_EQ(slot_of(entities[42]), moved);
    (void)previous_before;

    // Despawning frees the slot; the next spawn takes it.
    const std::uint32_t freed = slot_of(entities[7]);
    // Number 7 is odd and so a sphere, which is why the sphere count drops to 499 below while the
    // cubes are untouched.
    ASSERT_TRUE(world.despawn(entities[7]));
    frame();
    EXPECT_TRUE(slots().is_free(freed));
    // The renderable goes together with its slot. A record left behind would keep pointing at a
    // slot that the next spawn takes over.
    EXPECT_EQ(renderables().instance_state("e7::Model"), nullptr);
    EXPECT_EQ(users(sphere), 499u);
    // The newcomer draws a different mesh from the one that left, so the slot is reused across
    // meshes. It is the only free one, and the total is back at 1000.
    ecs::Entity next = spawn("fresh", cube);
    frame();
    EXPECT_EQ(slot_of(next), freed);
    EXPECT_EQ(slots().in_use(), 1000u);
}

// Follows the count of one asset mesh from two users to none, then that of a second mesh, and
// compares the free space of the shared vertex slab before and after each release.
TEST_F(RenderSyncWorld, MeshUsersAreCountedAndTheLastFreesModelAndGpuMesh) {
    use_renderer();
    if (IsSkipped()) return;
    put_model(kCrateGuid);
    put_model(kBarrelGuid);
    RendererState& state = *world.resource<RendererResource>()->renderer->state;
    // Adds up the free vertex ranges. The sum does not depend on whether neighbouring free ranges
    // are merged, so it can be compared across releases.
    auto free_bytes = [&] {
        std::uint64_t total = 0;
        for (const SlabRange& range : state.mesh_slabs.vertex_free)
            total += range.size;
        return total;
    };
    // Two entities share the crate, and the third names a mesh that has no model in the store. The
    // barrel is loaded but has no user yet.
    ecs::Entity a = spawn("a", kCrateGuid), b = spawn("b", kCrateGuid), c = spawn("c", "plain");
    frame();
    // Whatever the first frame's budget left is uploaded now, so the slab holds still.
    upload_models(*world.resource<RendererResource>()->renderer, *world.resource<ModelStore>(),
                  1e9);
    EXPECT_EQ(users(kCrateGuid), 2u);
    EXPECT_EQ(users("plain"), 0u);  // not a GUID: drawn, never counted
    ASSERT_TRUE(state.gpu_meshes.contains(kCrateGuid));
    ASSERT_TRUE(state.mesh_slabs.allocations.contains(kCrateGuid));
    // The sizes are read now because the allocations are gone from the map once the meshes are
    // freed, and the sums below still need them.
    const std::uint64_t crate_bytes = state.mesh_slabs.allocations.at(kCrateGuid)->vertex_size;
    const std::uint64_t barrel_bytes = state.mesh_slabs.allocations.at(kBarrelGuid)->vertex_size;
    // The baseline is taken with both meshes in the slab. Each later release must raise it by
    // exactly the size of the freed mesh.
    const std::uint64_t free_with_both = free_bytes();
    // The slot arrays went up into buffers of the slot capacity.
    EXPECT_EQ(slots().gpu.capacity, slots().capacity());
    // A matrix is 16 floats or 64 bytes. The visuals are a tint and an outline of four floats
    // each, 32 bytes. The buffers cover the capacity and not just the three slots in use.
    EXPECT_EQ(gpu::buffer_size(slots().gpu.object_transforms), slots().capacity() * 64u);
    EXPECT_EQ(gpu::buffer_size(slots().gpu.object_visuals), slots().capacity() * 32u);

    // One of two users goes: the count falls from 2 to 1, and the model and the GPU mesh must stay
    // for the other. The entity itself lives on without a slot.
    world.remove<MeshInstance>(a);
    frame();
    EXPECT_EQ(users(kCrateGuid), 1u);
    EXPECT_TRUE(state.gpu_meshes.contains(kCrateGuid));
    EXPECT_EQ(world.get<MeshTransformSlot>(a), nullptr);

    // The last user changes to another mesh: the old one goes in that frame.
    world.get_mut<MeshInstance>(b)->mesh = kBarrelGuid;
    frame();
    // The change moves one user from the crate to the barrel within a single frame, so the crate
    // reaches 0 and is freed at once.
    EXPECT_EQ(users(kCrateGuid), 0u);
    EXPECT_EQ(users(kBarrelGuid), 1u);
    EXPECT_FALSE(state.gpu_meshes.contains(kCrateGuid));
    EXPECT_FALSE(state.mesh_slabs.allocations.contains(kCrateGuid));
    // The decoded model leaves the store as well. If only the GPU mesh were freed, the next upload
    // pass would find the model and upload it again.
    EXPECT_FALSE(world.resource<ModelStore>()->lock()->contains(kCrateGuid));
    EXPECT_EQ(free_bytes(), free_with_both + crate_bytes);
    // The two flags in the message tell that both the decoded model and the GPU mesh were there to
    // free.
    EXPECT_TRUE(sync_logged(std::string("[component_sync] freed mesh '") + kCrateGuid +
                            "' (cpu=true, gpu=true)"));
    // The second despawn takes the uncounted "plain" instance too. It frees no mesh, but its slot
    // must come back for the in-use count to reach 0.
    ASSERT_TRUE(world.despawn(b));
    ASSERT_TRUE(world.despawn(c));
    frame();
    EXPECT_FALSE(state.gpu_meshes.contains(kBarrelGuid));
    EXPECT_EQ(free_bytes(), free_with_both + crate_bytes + barrel_bytes);
    EXPECT_EQ(slots().in_use(), 0u);
    gpu::poll(state.device, true);
}

// A GPU buffer's first `count` matrices, read back.
std::vector<SlotMatrix> read_matrices(const RendererState& state, const gpu::Buffer& buffer,
                                      std::size_t count) {
    const std::vector<std::byte> bytes = testing::read_buffer(state, buffer, count * 64);
    // A failed read comes back as no bytes and is passed on as an empty vector. Callers check the
    // size before they index, so a failure does not turn into matrices full of zeros.
    std::vector<SlotMatrix> out(bytes.empty() ? 0 : count);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The slot table keeps CPU copies of what the GPU composes. Both start from the same inputs, and
// this compares their results element by element.
TEST_F(RenderSyncWorld, TheGpuComposeMatchesTheMirror) {
    use_renderer();
    if (IsSkipped()) return;
    const RendererState& state = *world.resource<RendererResource>()->renderer->state;
    ecs::Entity a = spawn("a", "plain", {1, 2, 3});
    // The second entity is scaled by 2 and turned, so its normal matrix differs from its
    // transform: it is the rotation halved. A shader that skipped the inverse transpose would pass
    // with the first entity alone.
    ecs::Entity b = spawn("b", "plain");
    world.get_mut<ObjectTransform>(b)->matrix =
        glm::rotate(glm::scale(glm::mat4(1.0f), {2, 2, 2}), 0.5f, glm::vec3(0, 0, 1));
    frame();
    const auto slot_a = slot_of(a), slot_b = slot_of(b);
    // Reading two matrices is enough: a fresh table hands out slots 0 and 1 first.
    auto transforms = read_matrices(state, slots().gpu.object_transforms, 2);
    auto normals = read_matrices(state, slots().gpu.normal_matrices, 2);
    ASSERT_EQ(transforms.size(), 2u);
    // The tolerance allows for the different rounding of the two processors; their results need
    // not agree bit for bit.
    for (std::uint32_t slot : {slot_a, slot_b})
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(transforms[slot][i], slots().object_transforms[slot][i], 1e-5f);
            EXPECT_NEAR(normals[slot][i], slots().normal_matrices[slot][i], 1e-5f);
        }
    // The next frame's previous transforms are this frame's.
    world.get_mut<ObjectTransform>(a)->matrix = glm::mat4(1.0f);
    // The second frame first saves the matrices with x 1 and then composes the identity. The
    // previous buffer must read 1 and the current one 0, which fails if the two steps are swapped.
    frame();
    auto previous = read_matrices(state, slots().gpu.prev_object_transforms, 2);
    EXPECT_FLOAT_EQ(previous[slot_a][12], 1.0f);
    EXPECT_FLOAT_EQ(read_matrices(state, slots().gpu.object_transforms, 2)[slot_a][12], 0.0f);
}

// A key in the resident set is still counted, but reaching 0 users does not free its model. The
// next entity that names it finds the model already loaded.
TEST_F(RenderSyncWorld, ResidentModelsSurviveTheirLastUser) {
    const std::string cube = builtin_primitive_key("cube");
    world.resource_mut<MeshRefCounts>()->resident.insert(cube);
    ecs::Entity only = spawn("only", cube);
    frame();
    ASSERT_TRUE(world.despawn(only));
    frame();
    EXPECT_EQ(users(cube), 0u);
    EXPECT_TRUE(world.resource<ModelStore>()->lock()->contains(cube));
}

// A scene or a script names a built-in solid; what is drawn, counted and kept is the solid's
// model, and changing to another name of the same solid changes nothing that is drawn.
TEST_F(RenderSyncWorld, NamesOfTheBuiltInSolidsDrawTheirModels) {
    // The cube is made resident because the end of this test drops its last user and still expects
    // the model in the store.
    const std::string cube = builtin_primitive_key("cube");
    world.resource_mut<MeshRefCounts>()->resident.insert(cube);
    // Each row pairs the name an entity is given with the key its renderable must end up with. A
    // name that matches no built-in solid is passed through unchanged.
    struct Case {
        const char* id;
        const char* mesh;
        std::string drawn;
    } cases[] = {
        {"by_identity", "@builtin::meshes.cube", cube},
        {"by_name", "cube", cube},
        {"by_path", "@builtin/meshes/sphere.mesh", builtin_primitive_key("sphere")},
        {"by_key", cube.c_str(), cube},
        {"unknown", "@builtin::meshes.nothing", "@builtin::meshes.nothing"},
    };
    // The entities are kept in the order of the rows, so the first one is the cube named by its
    // identity. That one is renamed below.
    std::vector<ecs::Entity> entities;
    for (const Case& c : cases)
        entities.push_back(spawn(c.id, c.mesh));
    frame();
    for (const Case& c : cases) {
        const auto* drawn = renderables().instance_state(mesh_instance_renderable_name(c.id));
        ASSERT_NE(drawn, nullptr) << c.id;
        EXPECT_EQ(drawn->model, c.drawn) << c.mesh;
    }
    // Three of the five rows resolve to the cube: by identity, by name and by key. The users are
    // counted under the resolved key, so the name as written has none.
    EXPECT_EQ(users(cube), 3u);
    EXPECT_EQ(users("@builtin::meshes.cube"), 0u);

    // Without clearing the ring, messages from the first frame could still be found below and be
    // mistaken for a reaction to the rename.
    log::log_ring_clear();
    // The component's text changes, but both names resolve to the same cube. The count must stay
    // 3, and no mesh change may be reported.
    world.get_mut<MeshInstance>(entities[0])->mesh = "runtime::primitives.cube";
    frame();
    EXPECT_EQ(users(cube), 3u);
    for (const auto& entry : log::log_ring_snapshot())
        EXPECT_EQ(entry.message.find("MeshInstance mesh changed"), std::string::npos)
            << entry.message;

    for (ecs::Entity entity : entities)
        ASSERT_TRUE(world.despawn(entity));
    frame();
    EXPECT_EQ(users(cube), 0u);
    EXPECT_TRUE(world.resource<ModelStore>()->lock()->contains(cube));
}

// The flags of an instance feed two places. Visible and EntityVisuals follow each change, while
// the flags stored in the renderable are set when a mesh is assigned and are not refreshed here.
TEST_F(RenderSyncWorld, FlagChangesFollowIntoVisibleAndVisualsNotTheRenderable) {
    ecs::Entity e = spawn("barrel_a", "plain");
    frame();
    // The five writes go through one pointer and are finished before the next frame, so the sync
    // sees them as a single change.
    MeshInstance* instance = world.get_mut<MeshInstance>(e);
    instance->visible = false;
    instance->tint_r = 0.25f;
    instance->tint_blend = 1.0f;
    instance->outline_intensity = 2.0f;
    instance->casts_shadows = false;
    frame();
    EXPECT_FALSE(world.get<Visible>(e)->visible);
    // Only red and the blend factor were set. Green and blue keep their default of 1, and the
    // blend takes the fourth place.
    EXPECT_EQ(world.get<EntityVisuals>(e)->tint, (std::array<float, 4>{0.25f, 1, 1, 1}));
    const RenderInstanceState* state = renderables().instance_state("barrel_a::Model");
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->flags.hidden);  // kept from the last mesh assignment
    EXPECT_TRUE(state->flags.casts_shadows);
    // The visuals reach the slot through the owner key before "::".
    frame();
    const ObjectVisuals& visuals = slots().visuals[slot_of(e)];
    EXPECT_EQ(visuals.tint, (std::array<float, 4>{0.25f, 1, 1, 1}));
    // The intensity sits in the fourth number, behind an outline colour that was left at 0.
    EXPECT_EQ(visuals.outline, (std::array<float, 4>{0, 0, 0, 2}));
    // A slot without visuals keeps the default.
    ecs::Entity plain = world.spawn(EntityId{"other"}, MeshInstance{.mesh = "plain"});
    // The two schedules run apart here. Post-logic gives the new entity its slot and its visuals,
    // and the visuals are taken away again before render can copy them into the slot.
    ASSERT_TRUE(post_logic.run(world));
    world.remove<EntityVisuals>(plain);
    ASSERT_TRUE(render.run(world));
    EXPECT_EQ(slots().visuals[slot_of(plain)], ObjectVisuals{});
}

TEST_F(RenderSyncWorld, InstanceDataReachesTheSlotOnceItHasOne) {
    // The block is filed under an entity id that does not exist yet. The data must wait for its
    // entity and not be dropped when nothing matches.
    auto& data = *world.resource_mut<InstanceShaderData>();
    data.blocks["late"][0] = 3.0f;
    data.dirty = true;
    frame();  // no slot yet: nothing to write
    ecs::Entity e = spawn("late", "plain");
    frame();
    // The entity came a frame later than its data. Its slot must still receive the block, whose
    // first number is 3.
    EXPECT_EQ(slots().object_data[slot_of(e)][0], 3.0f);
    // Once the data has reached a slot the flag is cleared, so later frames have no reason to
    // write the same blocks again.
    EXPECT_FALSE(world.resource<InstanceShaderData>()->dirty);
}

TEST_F(RenderSyncWorld, ReleasedTwiceWarnsOnceAndAddedThenRemovedLogsOnly) {
    auto& records = *world.resource_mut<ComponentRenderables>();
    // The list of slots waiting to be freed is filled by hand, with the same number twice. In this
    // fresh table slot 5 was never handed out, and the table refuses to release such a slot.
    records.freed_slots = {5, 5};
    frame();
    EXPECT_TRUE(sync_logged("[slots] slot 5 freed while already free"));
    ecs::Entity e = spawn("brief", kCrateGuid);
    // The instance comes and goes before any frame has run, so the sync meets the addition and the
    // removal together. It must log the removal, but count no user and leave no record.
    world.remove<MeshInstance>(e);
    frame();
    EXPECT_TRUE(sync_logged("[component_sync] MeshInstance removed: entity='brief'"));
    EXPECT_EQ(users(kCrateGuid), 0u);
    EXPECT_EQ(renderables().instance_state("brief::Model"), nullptr);
}

TEST_F(RenderSyncWorld, AnInstanceRemovedAndAddedAgainKeepsOneUserAndItsSlot) {
    ecs::Entity e = spawn("again", kCrateGuid);
    frame();
    const std::uint32_t slot = slot_of(e);
    // The removal and the new insert fall between two frames, so the sync sees both for the same
    // entity. The old mesh has to lose its user and the new one gain it, without the late removal
    // tearing down the new instance.
    ASSERT_TRUE(world.remove<MeshInstance>(e));
    ASSERT_TRUE(world.insert(e, MeshInstance{.mesh = kBarrelGuid}));
    frame();
    EXPECT_EQ(users(kCrateGuid), 0u);
    EXPECT_EQ(users(kBarrelGuid), 1u);
    ASSERT_NE(renderables().instance_state("again::Model"), nullptr);
    EXPECT_EQ(renderables().instance_state("again::Model")->model, kBarrelGuid);
    // The entity is the same one, so its slot stays. Its previous transform therefore still
    // belongs to it after the exchange.
    EXPECT_EQ(slot_of(e), slot);
    ASSERT_TRUE(world.despawn(e));
    frame();
    EXPECT_EQ(users(kBarrelGuid), 0u);
    EXPECT_TRUE(slots().is_free(slot));
}

// Decides which mesh names are counted. The shape is 36 characters: hexadecimal digits of either
// case in groups of 8, 4, 4, 4 and 12 with hyphens between them.
TEST_F(RenderSyncWorld, AssetGuidShape) {
    EXPECT_TRUE(is_asset_guid(kCrateGuid));
    EXPECT_TRUE(is_asset_guid(kBarrelGuid));
    EXPECT_FALSE(is_asset_guid(""));
    // The last digit is missing, which leaves 35 characters. The next two keep the length but
    // break the first hyphen and the last digit, since g is not hexadecimal.
    EXPECT_FALSE(is_asset_guid("0f8fad5b-d9cb-469f-a165-70867728950"));
    EXPECT_FALSE(is_asset_guid("0f8fad5bxd9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(is_asset_guid("0f8fad5b-d9cb-469f-a165-70867728950g"));
}

TEST_F(RenderSyncWorld, ModelUploadsStopAtTheBudgetAfterTheFirst) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    // A store of its own, apart from the one in the world, so the number of uploads depends on
    // these models alone.
    ModelStore store;
    for (int i = 0; i < 4; ++i)
        (*store.lock())["budget-" + std::to_string(i)] =
            loaded_model_from_mesh_model(builtin_primitives()[1].generate());
    (*store.lock())["empty"] = Model{};
    // A budget of 0 is used up at once, yet one model still goes. That guarantees progress in each
    // call, even when a single upload costs more than the budget.
    EXPECT_EQ(upload_models(renderer, store, 0.0), 1u);  // the first always goes
    // Three of the four are left. The empty model has nothing to upload and does not count.
    EXPECT_EQ(upload_models(renderer, store, 1e9), 3u);
    EXPECT_EQ(upload_models(renderer, store), 0u);
    EXPECT_FALSE(renderer.state->gpu_meshes.contains("empty"));
    // The renderer is shared, and these models were not uploaded for a user in the world. No count
    // would ever free them, so the test does it by hand.
    for (int i = 0; i < 4; ++i)
        remove_mesh(renderer, "budget-" + std::to_string(i));
}

// A model's primitives are merged in order: each one's indices move by the vertices before
// it, and each gets its range in the model and its draw from the slabs.
TEST_F(RenderSyncWorld, AModelsPrimitivesMergeIntoRangesAndSlabDraws) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    RendererState& state = *renderer.state;
    ModelStore store;
    Model model;
    // The quad has four vertices and six indices, so the primitive after it must start at vertex 4
    // and index 6. Its lightmap UVs are all 0.5, which its ordinary UVs are not, so the source of
    // a value can be recognised.
    ModelMesh quad;
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.lightmap_uvs = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    ModelMesh triangle;  // no second UV set: lit through its own UVs
    triangle.positions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    triangle.uvs = {{0.25f, 0.75f}, {0.5f, 0.5f}, {0.75f, 0.25f}};
    triangle.indices = {0, 1, 2};
    model.meshes = {quad, triangle};
    (*store.lock())["merged"] = model;
    state.geometry_usage_extra = gpu::BufferUsage::CopySrc;  // to read the index buffer back
    ASSERT_EQ(upload_models(renderer, store), 1u);
    // The extra usage is reset at once, because the state is shared and later uploads would get it
    // too.
    state.geometry_usage_extra = gpu::BufferUsage::None;

    const GpuMesh& mesh = state.gpu_meshes.at("merged");
    // The triangle's 0, 1, 2 became 4, 5, 6, moved by the quad's four vertices.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    // In the second range the indices start at 6 and there are 3 of them; the vertices start at 4
    // and there are 3 of them.
    EXPECT_EQ(mesh.primitives,
              (std::vector<MeshPrimitiveRange>{{0, 0, 6, 0, 4}, {0, 6, 3, 4, 3}}));
    ASSERT_TRUE(mesh.slab_draws.has_value());
    // The offsets into the slab are in bytes, while a draw counts in indices and vertices. An
    // index takes 4 bytes there, and the size of a vertex depends on the mesh's pool.
    const auto first = static_cast<std::uint32_t>(mesh.index_offset / 4);
    const std::uint32_t stride = vertex_pool_stride(mesh.pool);
    const auto base = static_cast<std::uint32_t>(mesh.vertex_offset / stride);
    // Both draws share one base vertex. The merged indices already contain the shift by 4, and a
    // second base of base + 4 would apply it twice.
    EXPECT_EQ(*mesh.slab_draws,
              (std::vector<SlabDrawRange>{{first, 6, base}, {first + 6, 3, base}}));
    EXPECT_EQ(state.mesh_slabs.allocations.at("merged")->submesh_count, 2u);
    ASSERT_EQ(mesh.lightmap_uvs.size(), 7u);
    EXPECT_EQ(mesh.lightmap_uvs[3], (std::array<float, 2>{0.5f, 0.5f}));
    // Vertex 4 is the first corner of the triangle. Without a second UV set it takes over its
    // ordinary UV.
    EXPECT_EQ(mesh.lightmap_uvs[4], (std::array<float, 2>{0.25f, 0.75f}));
    EXPECT_EQ(state.model_table.at("merged").primitive_count, 2u);
    EXPECT_EQ(state.model_table.at("merged").reserved, 0u);

    // The model's own buffers: its vertices, its indices narrowed to 16 bits, its lightmap UVs.
    EXPECT_EQ(mesh.index_format_32, 0u);
    // The buffer may be larger than its contents, so only the lower bound is fixed: seven vertices
    // of the pool's size.
    EXPECT_GE(gpu::buffer_size(mesh.vertex_buffer), 7u * stride);
    // Nine indices of 2 bytes make 18, and the next multiple of 4 is 20. The last two bytes are
    // padding and are left out of the comparison below.
    const auto narrow = testing::read_buffer(state, mesh.index_buffer, 20);  // padded to 4
    ASSERT_EQ(narrow.size(), 20u);
    std::array<std::uint16_t, 9> read{};
    std::memcpy(read.data(), narrow.data(), 18);
    EXPECT_EQ(read, (std::array<std::uint16_t, 9>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    const auto lightmap = testing::read_buffer(state, mesh.lightmap_uv_buffer, 7 * 8);
    ASSERT_EQ(lightmap.size(), 56u);
    std::array<float, 2> fifth{};
    // A lightmap UV is two floats or 8 bytes, so vertex 4 starts at byte 32.
    std::memcpy(fifth.data(), lightmap.data() + 4 * 8, 8);
    EXPECT_EQ(fifth, (std::array<float, 2>{0.25f, 0.75f}));
    remove_mesh(renderer, "merged");
    EXPECT_FALSE(state.model_table.contains("merged"));
}

// The model's own index buffer is 16-bit while its largest index fits; a mesh without indices
// is a list of its vertices.
TEST_F(RenderSyncWorld, TheOwnIndexBufferIsNarrowWhileTheLargestIndexFits) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    RendererState& state = *renderer.state;
    // The rows stand on both sides of the limit: 65535 is the largest value 16 bits can hold, and
    // 65536 needs the wide format. The first row has no indices and expects them to be counted up
    // from its three vertices.
    struct Case {
        std::size_t vertices;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> merged;
        std::uint32_t format_32;
    };
    const Case cases[] = {
        {3, {}, {0, 1, 2}, 0},
        {65536, {0, 1, 65535}, {0, 1, 65535}, 0},
        {65537, {0, 1, 65536}, {0, 1, 65536}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertices);
        // Each round uses a new store under the same key. The mesh is removed at the end of the
        // round, otherwise the next model of that name would meet an upload that is already there.
        ModelStore store;
        Model model;
        ModelMesh mesh;
        mesh.positions.resize(c.vertices);
        for (std::size_t i = 0; i < c.vertices; ++i)
            mesh.positions[i] = {float(i % 7), float(i % 5), 0};
        mesh.indices = c.indices;
        model.meshes = {mesh};
        (*store.lock())["narrow"] = model;
        state.geometry_usage_extra = gpu::BufferUsage::CopySrc;
        ASSERT_EQ(upload_models(renderer, store), 1u);
        state.geometry_usage_extra = gpu::BufferUsage::None;
        const GpuMesh& gpu_mesh = state.gpu_meshes.at("narrow");
        EXPECT_EQ(gpu_mesh.indices, c.merged);
        EXPECT_EQ(gpu_mesh.index_format_32, c.format_32);
        // Three indices take 6 or 12 bytes depending on the width. Rounding up to a multiple of 4
        // gives (6 + 3) / 4 * 4 = 8 and (12 + 3) / 4 * 4 = 12.
        const std::uint64_t width = c.format_32 != 0 ? 4 : 2;
        const auto bytes = testing::read_buffer(state, gpu_mesh.index_buffer, (3 * width + 3) / 4 * 4);
        ASSERT_EQ(bytes.size(), (3 * width + 3) / 4 * 4);
        // Starting from 0 matters for the narrow case: only two bytes are copied, and the upper
        // half has to stay 0 for the value to compare equal on a little-endian machine.
        std::uint32_t last = 0;
        std::memcpy(&last, bytes.data() + 2 * width, width);
        EXPECT_EQ(last, c.merged[2]);
        remove_mesh(renderer, "narrow");
    }
}

// While the renderer keeps CPU triangles an upload leaves three corners per triangle; a
// mesh whose index points past its vertices is uploaded without them.
TEST_F(RenderSyncWorld, KeptTrianglesAreTheCornersInIndexOrder) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    RendererState& state = *renderer.state;
    // This mesh goes to upload_mesh directly, without a model or a store. Vertex i lies at (i, 2i,
    // 0), so each corner can be recognised by its position.
    StandardMeshData mesh;
    mesh.vertices.resize(4);
    for (std::size_t i = 0; i < 4; ++i)
        mesh.vertices[i].position = {float(i), float(i * 2), 0};
    mesh.indices = {0, 1, 2, 2, 3, 0};

    state.keep_cpu_triangles = false;
    ASSERT_TRUE(upload_mesh(renderer, "kept", mesh));
    EXPECT_FALSE(state.cpu_triangles.contains("kept")) << "kept only while asked for";
    // The same key is uploaded again with the switch on and must replace the earlier mesh. The
    // extra usage is there to show that it reaches both the vertex and the index buffer.
    state.keep_cpu_triangles = true;
    state.geometry_usage_extra = gpu::BufferUsage::Indirect;
    ASSERT_TRUE(upload_mesh(renderer, "kept", mesh));
    using P = std::array<float, 3>;
    // Indices are resolved into positions, so vertices 0 and 2, which both triangles use, appear
    // twice.
    EXPECT_EQ(state.cpu_triangles.at("kept"),
              (std::vector<P>{{0, 0, 0}, {1, 2, 0}, {2, 4, 0}, {2, 4, 0}, {3, 6, 0}, {0, 0, 0}}));
    const GpuMesh& uploaded = state.gpu_meshes.at("kept");
    EXPECT_TRUE((gpu::buffer_usage(uploaded.vertex_buffer) & gpu::BufferUsage::Indirect) ==
                gpu::BufferUsage::Indirect);
    EXPECT_TRUE((gpu::buffer_usage(uploaded.index_buffer) & gpu::BufferUsage::Indirect) ==
                gpu::BufferUsage::Indirect);

    // Index 9 points past the four vertices. The upload goes through, but the corners cannot be
    // looked up, and the triangles kept from the upload before must not remain under this key.
    mesh.indices = {0, 1, 9};
    ASSERT_TRUE(upload_mesh(renderer, "kept", mesh));
    EXPECT_FALSE(state.cpu_triangles.contains("kept"));
    EXPECT_EQ(state.gpu_meshes.at("kept").primitives,
              (std::vector<MeshPrimitiveRange>{{0, 0, 3, 0, 4}}));
    // Both settings live in the shared state and would change how later tests upload.
    state.keep_cpu_triangles = false;
    state.geometry_usage_extra = gpu::BufferUsage::None;
    remove_mesh(renderer, "kept");
}

// The packed records hold what the shaders' unpack functions undo, field by field.
TEST(PackedStaticVertices, FieldsAreEncodedWhereTheLayoutRecordReadsThem) {
    // A single vertex whose values hit the ends of the ranges, a rounding case and one value out
    // of range. Each packed word is then compared as a whole.
    StandardMeshData mesh;
    StandardMeshData::Vertex v;
    v.position = {1.5f, -2.0f, 3.25f};
    v.normal = {1.0f, -1.0f, 0.5f};
    v.tangent = {0.0f, 2.0f, 1.0f, -1.0f};  // out of range: clamped
    v.uv = {0.5f, 1.0f};
    v.color = {1.0f, 0.5f, 0.0f, 1.0f};
    v.node_index = 7;
    mesh.vertices = {v};
    const std::vector<std::byte> bytes = packed_static_vertex_bytes(mesh);
    // The position keeps its 12 bytes of floats, and five words of 4 bytes follow: normal,
    // tangent, UV, colour and node index.
    ASSERT_EQ(bytes.size(), 32u);
    std::array<float, 3> position{};
    std::memcpy(position.data(), bytes.data(), 12);
    EXPECT_EQ(position, v.position);
    std::array<std::uint32_t, 5> words{};
    std::memcpy(words.data(), bytes.data() + 12, 20);
    // Fields fill a word from its lowest byte upwards. The directions are scaled by 127, so -1
    // becomes -127 or 0x81, and 0.5 becomes 63.5, which rounds to 64 or 0x40.
    EXPECT_EQ(words[0], 0x0040817Fu);  // 127, -127, 64 (63.5 away from 0), 0
    // The tangent's y of 2 was clamped to 1 and so packs to 127. Its fourth number, -1, must
    // survive as the sign in the top byte.
    EXPECT_EQ(words[1], 0x817F7F00u);  // 0, 127, 127, -127
    EXPECT_EQ(words[2], 0xFFFF8000u);  // u 32768 (32767.5 rounded) low, v 65535 high
    // Colours are scaled by 255: 0.5 gives 127.5 and rounds up to 128, which is 0x80.
    EXPECT_EQ(words[3], 0xFF0080FFu);  // r 255, g 128, b 0, a 255
    EXPECT_EQ(words[4], 7u);
    EXPECT_EQ(vertex_layout_words(VertexPool::PackedStatic),
              (std::array<std::uint32_t, 8>{8, 1, 0, 3, 5, 7, 4, 6}));
}

// A mesh is packed only when nothing but precision is lost.
TEST(PackedStaticVertices, OnlyUnskinnedMeshesWithUnitUvsAndColoursArePacked) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row makes one change to an otherwise default vertex and names the pool the mesh must
    // then get. Any row but the first steps just outside what the packed layout can hold.
    struct Case {
        const char* what;
        void (*change)(StandardMeshData::Vertex&);
        VertexPool pool;
    };
    const Case cases[] = {
        {"plain", [](StandardMeshData::Vertex&) {}, VertexPool::PackedStatic},
        {"uv past 1", [](StandardMeshData::Vertex& v) { v.uv = {1.0001f, 0.5f}; },
         VertexPool::Standard},
        {"negative uv", [](StandardMeshData::Vertex& v) { v.uv = {0.5f, -0.01f}; },
         VertexPool::Standard},
        {"bright colour", [](StandardMeshData::Vertex& v) { v.color[1] = 1.5f; },
         VertexPool::Standard},
        {"a weight", [](StandardMeshData::Vertex& v) { v.weights[3] = 0.25f; },
         VertexPool::Standard},
        {"a joint", [](StandardMeshData::Vertex& v) { v.joints[2] = 1; }, VertexPool::Standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandardMeshData mesh;
        mesh.vertices.resize(3);
        // The change goes into the middle one of three vertices, so looking at the first or the
        // last alone is not enough to choose the pool.
        c.change(mesh.vertices[1]);
        EXPECT_EQ(choose_vertex_pool(mesh), c.pool);
    }
    // NaN gets cases of its own because each ordered comparison with it is false. A check for a
    // weight above 0 would miss it, while a check for not being equal to 0 does not.
    StandardMeshData weighted;
    weighted.vertices.resize(2);
    weighted.vertices[0].weights[0] = nan;  // not exactly 0
    EXPECT_EQ(choose_vertex_pool(weighted), VertexPool::Standard);
    weighted.vertices[0].weights[0] = 0.0f;
    // The weight is reset first, so only the UV can cause the result. NaN is neither below 0 nor
    // above 1, and the mesh must still be kept out of the packed pool.
    weighted.vertices[0].uv[0] = nan;
    EXPECT_EQ(choose_vertex_pool(weighted), VertexPool::Standard);
}

// A model the packed pool can hold is uploaded in it: 32 bytes a vertex in its own buffer and
// in the slab, drawn from a vertex index counted in 32-byte steps; one just outside it is not.
TEST_F(RenderSyncWorld, ModelUploadsChooseThePackedLayoutWhenNothingIsLost) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    RendererState& state = *renderer.state;
    ModelStore store;
    Model plain = loaded_model_from_mesh_model(builtin_primitives()[0].generate());
    // The second model is a copy of the first that differs in a single UV, so the choice of the
    // pool can depend on nothing else. The resize makes sure that there is a UV to change.
    Model outside = plain;
    outside.meshes[0].uvs.resize(outside.meshes[0].positions.size());
    outside.meshes[0].uvs[0] = {1.0001f, 0.5f};
    (*store.lock())["packed"] = plain;
    (*store.lock())["outside"] = outside;
    // A budget no load runs out of: both go now.
    ASSERT_EQ(upload_models(renderer, store, 1e9), 2u);

    const GpuMesh& packed = state.gpu_meshes.at("packed");
    EXPECT_EQ(packed.pool, VertexPool::PackedStatic);
    ASSERT_TRUE(packed.slab_draws.has_value());
    // A draw can only start at a whole vertex. An offset that is a multiple of 32 divides evenly
    // into a base vertex; byte 64, for instance, is vertex 2.
    EXPECT_EQ(packed.vertex_offset % 32, 0u);
    EXPECT_EQ(packed.slab_draws->at(0).base_vertex, packed.vertex_offset / 32);
    // The expected bytes come from the same packing function the field test covers. What is
    // compared here is that these bytes reach the buffer unchanged and that the slab range is
    // exactly as long.
    const StandardMeshData standard = standard_mesh_from_model(plain);
    const std::vector<std::byte> expected = packed_static_vertex_bytes(standard);
    EXPECT_EQ(testing::read_buffer(state, packed.vertex_buffer, expected.size()), expected);
    EXPECT_EQ(state.mesh_slabs.allocations.at("packed")->vertex_size, expected.size());
    EXPECT_EQ(state.gpu_meshes.at("outside").pool, VertexPool::Standard);
    EXPECT_TRUE(sync_logged("'packed': " + std::to_string(standard.vertices.size()) +
                            " verts"));
    EXPECT_TRUE(sync_logged("packed_static layout (32 B/vert)"));
    EXPECT_TRUE(sync_logged("standard layout (92 B/vert)"));
    remove_mesh(renderer, "packed");
    remove_mesh(renderer, "outside");
}

// The delta words of a model's blend shapes: a header of target and vertex count, then per
// target and vertex a position and a normal delta of four words each; short lists leave the
// rest 0, and the deltas of an unskinned mesh turn with the node the upload bakes in.
TEST(MorphDeltaWords, TheFirstMorphedMeshIsLaidOutTargetByTargetAndPlacedLikeItsVertices) {
    // The buffer is an array of 32-bit words in which the header holds integers and the deltas
    // hold floats, so floats are compared and written by their bit pattern.
    const auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    Model model;
    // A quarter turn about z, used by none of the meshes at first. The first comparison therefore
    // sees the deltas as they are stored.
    model.nodes.push_back(
        ModelNode{"turned", glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)),
                  std::nullopt});
    ModelMesh plain;  // before the morphed one: not in the buffer
    plain.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ModelMesh morphed;
    morphed.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The first target lists one normal delta for three vertices, and the second lists one
    // position delta and no normals. The missing entries must come out as 0 and not shift the ones
    // behind them.
    morphed.morph_targets = {
        MorphTarget{{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {{0, 0, 1}}},  // one normal delta
        MorphTarget{{{0.5f, 0, 0}}, {}},                              // one position delta
    };
    model.meshes = {plain, morphed};

    // Four words of header, then 2 targets times 3 vertices times 8 words, 52 in all. Starting
    // from zeros means that only the listed deltas have to be filled in.
    std::vector<std::uint32_t> want(4 + 2 * 3 * 8, 0);
    want[0] = 2;
    want[1] = 3;
    // The position of a delta follows from its target, its vertex and its kind. Target 1, vertex 0
    // starts at 4 + (1 * 3 + 0) * 8 = 28, and its normal four words later. The fourth word of a
    // delta stays 0.
    const auto put = [&](std::size_t target, std::size_t vertex, bool normal, glm::vec3 d) {
        const std::size_t at = 4 + (target * 3 + vertex) * 8 + (normal ? 4 : 0);
        want[at] = f(d.x), want[at + 1] = f(d.y), want[at + 2] = f(d.z);
    };
    put(0, 0, false, {1, 0, 0});
    put(0, 1, false, {0, 2, 0});
    put(0, 2, false, {0, 0, 3});
    put(0, 0, true, {0, 0, 1});
    put(1, 0, false, {0.5f, 0, 0});
    EXPECT_EQ(morph_delta_words(model), want);

    // On the rotated node the same deltas turn a quarter about z: x goes to y, y to -x.
    model.meshes[1].node = 0;
    const std::vector<std::uint32_t> turned = morph_delta_words(model);
    ASSERT_EQ(turned.size(), want.size());
    const auto at = [&](std::size_t word) { return std::bit_cast<float>(turned[word]); };
    // Word 4 is the first after the header, the x of vertex 0. The next vertex starts eight words
    // later at 12, and the z of vertex 2 is at 4 + 2 * 8 + 2 = 22.
    EXPECT_NEAR(at(4), 0.0f, 1e-6f);  // target 0, vertex 0: (1, 0, 0) -> (0, 1, 0)
    EXPECT_NEAR(at(5), 1.0f, 1e-6f);
    EXPECT_NEAR(at(12), -2.0f, 1e-6f);  // vertex 1: (0, 2, 0) -> (-2, 0, 0)
    EXPECT_NEAR(at(13), 0.0f, 1e-6f);
    EXPECT_NEAR(at(22), 3.0f, 1e-6f);  // vertex 2: z stays
    // Word 10 is the z of vertex 0's normal delta, 4 + 4 + 2. It lies along the axis of the turn.
    EXPECT_NEAR(at(10), 1.0f, 1e-6f);  // the normal delta along z stays
    // A skinned mesh is placed by its joints: its deltas stay as stored.
    model.meshes[1].joints.assign(3, {0, 0, 0, 0});
    model.meshes[1].weights.assign(3, glm::vec4(1, 0, 0, 0));
    // The mesh still hangs on the turned node. Joints and weights alone decide that the turn is
    // left out, since baking it in would apply it in addition to the skinning.
    EXPECT_EQ(morph_delta_words(model), want);

    // Nothing to upload: no mesh with targets, or the first one has no vertices.
    model.meshes[1].morph_targets.clear();
    EXPECT_TRUE(morph_delta_words(model).empty());
    // The first mesh now has a target and so is the one chosen, but it has lost its vertices. The
    // result is empty and not a header that announces a target with zero vertices.
    model.meshes[0].morph_targets = {MorphTarget{{{1, 0, 0}}, {}}};
    model.meshes[0].positions.clear();
    EXPECT_TRUE(morph_delta_words(model).empty());
}

// An upload files a morph record for a model with blend shapes, built from its first morphed
// mesh; a model without them gets none and its log line no suffix; releasing the mesh drops it.
TEST_F(RenderSyncWorld, AMorphedModelUploadsItsDeltaBufferAndMorphRecord) {
    use_renderer();
    if (IsSkipped()) return;
    Renderer& renderer = *world.resource<RendererResource>()->renderer;
    RendererState& state = *renderer.state;
    ModelStore store;
    Model plain = loaded_model_from_mesh_model(builtin_primitives()[0].generate());
    Model morphed = plain;
    // The face is added as a second mesh behind a plain one, so the record must be built from the
    // first mesh that has targets and not simply from the first mesh.
    ModelMesh face;
    face.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    face.indices = {0, 1, 2};
    face.morph_targets = {MorphTarget{{{0, 0, 0.25f}, {0, 0, 0.5f}, {0, 0, 1}}, {}}};
    morphed.meshes.push_back(face);
    (*store.lock())["plain"] = plain;
    (*store.lock())["morphed"] = morphed;
    state.geometry_usage_extra = gpu::BufferUsage::CopySrc;  // to read the deltas back
    ASSERT_EQ(upload_models(renderer, store, 1e9), 2u);  // a budget no load runs out of
    state.geometry_usage_extra = gpu::BufferUsage::None;

    EXPECT_FALSE(state.morph_records.contains("plain"));
    ASSERT_TRUE(state.morph_records.contains("morphed"));
    const MorphRecord& record = state.morph_records.at("morphed");
    EXPECT_EQ(record.target_count, 1u);
    EXPECT_EQ(record.vertex_count, 3u);
    EXPECT_TRUE((gpu::buffer_usage(record.buffer) & gpu::BufferUsage::Storage) ==
                gpu::BufferUsage::Storage);
    const std::vector<std::uint32_t> words = morph_delta_words(morphed);
    // One target with three vertices: 4 + 3 * 8 = 28 words.
    ASSERT_EQ(words.size(), 4u + 3 * 8);
    const auto bytes = testing::read_buffer(state, record.buffer, words.size() * 4);
    ASSERT_EQ(bytes.size(), words.size() * 4);
    std::vector<std::uint32_t> read(words.size());
    std::memcpy(read.data(), bytes.data(), bytes.size());
    EXPECT_EQ(read, words);
    EXPECT_EQ(std::bit_cast<float>(read[4 + 2 * 8 + 2]), 1.0f);  // vertex 2's z delta

    // The morphed model's geometry is the plain one's plus the face: the deltas change nothing
    // of its vertex upload.
    EXPECT_EQ(state.gpu_meshes.at("morphed").primitives.size(), 2u);
    EXPECT_TRUE(sync_logged(
        "'morphed': " + std::to_string(standard_mesh_from_model(morphed).vertices.size()) +
        " verts"));
    EXPECT_TRUE(sync_logged("B/vert) (with morph targets)"));
    // Looks for the plain model's own log line by its quoted name, because the ring also holds the
    // line of the morphed model, which does carry the suffix.
    bool plain_suffixed = false;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find("'plain':") != std::string::npos)
            plain_suffixed = entry.message.find("morph") != std::string::npos;
    EXPECT_FALSE(plain_suffixed);

    remove_mesh(renderer, "morphed");
    EXPECT_FALSE(state.morph_records.contains("morphed"));
    remove_mesh(renderer, "plain");
}

// The render schedule's preparation rebuilds the world's dirty materials with the textures the
// cache makes for them: a colour slot as its sRGB "color:" texture, a data slot linearly.
TEST_F(RenderSyncWorld, MaterialPreparationBindsTheCachesTexturesToTheWorldsMaterials) {
    use_renderer();
    if (IsSkipped()) return;
    RendererState& state = *world.resource<RendererResource>()->renderer->state;
    // Earlier tests may have left passes in the shared state. Without them the preparation has to
    // build its own, and the material store examined below belongs to this test.
    state.scene_passes.reset();
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    world.insert_resource(std::move(shaders));
    MaterialRegistry materials;
    MaterialDefinition tinted;
    tinted.name = "tinted";
    tinted.shader = "standard";
    // The colour is given without alpha. The cache files it under its full form with alpha 1,
    // which is why the lookup below asks for "color:0,1,0,1".
    tinted.textures["base_color_texture"] = parse_texture_source("color:0,1,0");
    tinted.textures["normal_texture"] = parse_texture_source("default:normal");
    ASSERT_TRUE(materials.register_material(tinted));
    world.insert_resource(std::move(materials));
    // A schedule with the preparation alone, so the mesh systems of the fixture take no part.
    ecs::Schedule prepare{"render"};
    prepare.add(prepare_materials_entry());
    ASSERT_TRUE(prepare.run(world));

    ASSERT_TRUE(state.scene_passes);
    const GpuMaterialStore& store = state.scene_passes->materials;
    ASSERT_TRUE(store.materials.contains("tinted"));
    EXPECT_EQ(
        store.materials.at("tinted").texture_flags,
        material_texture_flag("base_color_texture") | material_texture_flag("normal_texture"));
    // Clearing the flag is what ends the work: a material that stayed dirty would be rebuilt again
    // in the next run.
    EXPECT_FALSE(world.resource<MaterialRegistry>()->get("tinted")->structure_dirty);
    const TextureCache& cache = world.resource<TextureCacheResource>()->cache;
    ASSERT_TRUE(cache.get("color:0,1,0,1") && cache.get("default:normal"));
    // The slot decides the format. A base colour is decoded from sRGB when sampled, while a normal
    // map holds plain numbers and would be bent by that conversion.
    EXPECT_EQ(cache.get("color:0,1,0,1")->format, gpu::TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(cache.get("default:normal")->format, gpu::TextureFormat::RGBA8Unorm);
    // Drops the passes made here, so the next user of the shared renderer does not find this
    // test's material in them.
    state.scene_passes.reset();
    gpu::poll(state.device, true);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// The frame drawn from the slot table's arrays (stable slots, composed on the GPU) against
// the same scene drawn with slots the frame packs itself from the extracted matrices.
class SlotTableFrame : public RenderSyncWorld {
  protected:
    // Adds the systems that fill the per-instance data. Both are placed by name in front of steps
    // the base fixture has already chained, so the instances are set up before their matrices are
    // composed.
    void SetUp() override {
        RenderSyncWorld::SetUp();
        render.add(sync_component_renderables_entry().before("setup_render_instances"));
        render.add(setup_render_instances_entry().before("dispatch_mesh_transform_compose"));
    }
    // Both transform components receive the same matrix. The two ways of drawing thus start from
    // equal input, and a difference in the images comes from the drawing itself.
    ecs::Entity place(const std::string& id, const glm::mat4& matrix) {
        return world.spawn(EntityId{id}, MeshInstance{.mesh = builtin_primitive_key("cube")},
                           ObjectTransform{matrix}, GlobalTransform{matrix});
    }
    RendererState& state() { return *world.resource<RendererResource>()->renderer->state; }
    // The image from the table's arrays, then the one from the frame's own; both are checked
    // to draw `expected` instances.
    std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> both_images(
        std::uint32_t expected) {
        // The scene is extracted once and drawn twice. Extracting it again between the images
        // would let a change in the world slip into the comparison.
        extract_render_scene(world);
        const RenderScene& scene = *world.resource<RenderScene>();
        FrameRenderParams params;
        params.camera.position = {0.0f, 0.5f, 6.0f};
        params.clear_color = {0.1f, 0.2f, 0.3f, 1.0f};
        Renderer& renderer = *world.resource<RendererResource>()->renderer;
        std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> images;
        // The first round draws with the slot table's arrays in the renderer. Releasing them at
        // its end is what makes the second round fall back to slots packed by the frame.
        for (auto* image : {&images.first, &images.second}) {
            auto drawn = renderer_frame(renderer, scene, params, nullptr);
            EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
            if (drawn) {
                EXPECT_EQ(drawn->instances, expected);
            }
            auto pixels = read_output_pixels(renderer);
            EXPECT_TRUE(pixels);
            if (pixels) *image = std::move(*pixels);
            if (image == &images.first) {
                // Guards the comparison: if the renderer had not adopted the arrays, both images
                // would come from the same path and agree without proving anything.
                EXPECT_GT(state().adopted_slot_capacity, 0u);
                EXPECT_TRUE(release_slot_arrays(state()));
            }
        }
        // Gives the arrays back, so the caller can go on with frames and compare a second pair of
        // images in the same test.
        hand_slot_arrays_to_renderer(slots(), state());
        return images;
    }
};

TEST_F(SlotTableFrame, TheImageIsTheSameAndSlotsSurviveSpawnsAndDespawns) {
    use_renderer();
    if (IsSkipped()) return;
    std::vector<ecs::Entity> cubes;
    // The cubes stand one unit apart from x -2.5 to 2.5, at three heights, each turned further
    // than the last. A matrix that ends up with the wrong instance therefore changes the picture.
    for (int i = 0; i < 6; ++i) {
        glm::mat4 m = glm::translate(glm::mat4(1.0f), {-2.5f + 1.0f * i, 0.4f * (i % 3), 0});
        m = glm::rotate(m, 0.3f * i, glm::vec3(0, 1, 0));
        // A negative scale on one axis reverses the winding of the triangles. Such an instance
        // needs its own flag, or its faces would be culled the wrong way round.
        m = glm::scale(m, glm::vec3(i == 2 ? -0.7f : 0.7f, 0.7f, 0.7f));  // one mirrored
        cubes.push_back(place("c" + std::to_string(i), m));
    }
    frame();
    ASSERT_EQ(state().adopted_slot_capacity, slots().capacity());
    auto [table_image, own_image] = both_images(6);
    EXPECT_EQ(table_image, own_image);
    // Counts pixels of exactly 255, 0, 255 in four-byte steps. Two empty images would also be
    // equal, so the comparison above needs this second check.
    auto magenta = [](const std::vector<std::uint8_t>& image) {
        std::size_t count = 0;
        for (std::size_t i = 0; i + 3 < image.size(); i += 4)
            count += image[i] == 255 && image[i + 1] == 0 && image[i + 2] == 255;
        return count;
    };
    EXPECT_GT(magenta(table_image), 50u);  // the cubes, not just the clear colour
    const std::uint32_t mirrored = slot_of(cubes[2]);
    EXPECT_EQ(slots().instance_data[mirrored].flags, kInstanceReceivesShadows | kInstanceMirrored);
    EXPECT_EQ(slots().instance_data[slot_of(cubes[1])].flags, kInstanceReceivesShadows);

    // Remembers the slot of each entity by its handle, because the positions in the vector shift
    // when one is erased.
    std::map<ecs::Entity, std::uint32_t> before;
    for (ecs::Entity cube : cubes)
        before[cube] = slot_of(cube);
    const std::uint32_t freed = slot_of(cubes[3]);
    ASSERT_TRUE(world.despawn(cubes[3]));
    cubes.erase(cubes.begin() + 3);
    // This frame returns the slot to the table before the next entity is placed. Spawning without
    // it would leave the order of freeing and acquiring to a single run.
    frame();
    cubes.push_back(place("late", glm::translate(glm::mat4(1.0f), {0, -1.5f, 1})));
    frame();
    EXPECT_EQ(slot_of(cubes.back()), freed);
    // The newcomer is not in the map and is passed over. The five survivors must still have the
    // slots they started with, although one between them was freed and refilled.
    for (ecs::Entity cube : cubes) {
        if (before.contains(cube)) {
            EXPECT_EQ(slot_of(cube), before[cube]);
        }
    }
    auto [table_after, own_after] = both_images(6);
    EXPECT_EQ(table_after, own_after);
    // A cube has gone and another stands elsewhere, so the picture must differ. An output that was
    // never redrawn would pass the comparison before this one.
    EXPECT_NE(table_after, table_image);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

using components::rendering::Sky;

// A smaller world for the sky alone: its settings resource and the three chained sync systems,
// with neither meshes nor a renderer. Removals come last in the chain, after additions and changes
// have been applied.
class SkySyncWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        world.insert_resource(SkySettings{});
        post_logic.add(ecs::chain(sync_sky_added_entry(), sync_sky_changed_entry(),
                                  sync_sky_removed_entry()));
    }
    void frame() { ASSERT_TRUE(post_logic.run(world)); }
    const SkySettings& sky() { return *world.resource<SkySettings>(); }

    ecs::World world;
    ecs::Schedule post_logic{"post_logic"};
};

// Upper case, a trailing space and an empty name all miss the exact match and fall back to the
// procedural sky. Two spellings, short and long, lead to the equirectangular kind.
TEST(SkyTypeFromName, OnlyTheExactNamesOfTheOtherKindsAreNotProcedural) {
    const std::pair<const char*, SkyType> cases[] = {
        {"procedural", SkyType::Procedural}, {"cubemap", SkyType::Cubemap},
        {"equirect", SkyType::Equirect},     {"equirectangular", SkyType::Equirect},
        {"solid", SkyType::Solid},           {"material", SkyType::Material},
        {"none", SkyType::None},             {"Solid", SkyType::Procedural},
        {"", SkyType::Procedural},           {"none ", SkyType::Procedural},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(sky_type_from_name(name), type) << "'" << name << "'";
}

TEST_F(SkySyncWorld, TheLastSkyAppliedDefinesTheSkyUntilTheLastOneGoes) {
    // The first sky names its material and keeps the default type, which is procedural as the
    // first checks below show.
    Sky day;
    day.material_name = "sky_procedural";
    day.time_of_day = 9.5f;
    day.zenith_r = 0.25f;
    ecs::Entity first = world.spawn(EntityId{"day"}, day);
    frame();
    EXPECT_EQ(sky().sky_type, SkyType::Procedural);
    EXPECT_EQ(sky().material_name, "sky_procedural");
    EXPECT_EQ(sky().time_of_day, 9.5f);
    EXPECT_EQ(sky().zenith_color[0], 0.25f);
    EXPECT_TRUE(sky().dirty);
    // The sync writes a handle into the component it has applied, and the first one gets 1.
    EXPECT_EQ(world.get<Sky>(first)->handle, std::optional<vorn::reflect::u64>(1));

    // A second sky without a material of its own keeps the one drawn so far.
    Sky dusk;
    // The second sky leaves its material name empty. An empty name means "keep", so it changes the
    // type and the colours but not the material.
    dusk.sky_type = "solid";
    dusk.solid_g = 0.75f;
    ecs::Entity second = world.spawn(EntityId{"dusk"}, dusk);
    frame();
    EXPECT_EQ(sky().sky_type, SkyType::Solid);
    EXPECT_EQ(sky().material_name, "sky_procedural");
    EXPECT_EQ(sky().solid_color[1], 0.75f);

    // A change to any applied sky wins at once.
    world.get_mut<Sky>(first)->time_of_day = 18.0f;
    // The older sky takes over again only because it was written to last. The age of the entities
    // plays no part.
    frame();
    EXPECT_EQ(sky().sky_type, SkyType::Procedural);
    EXPECT_EQ(sky().time_of_day, 18.0f);

    // Removing one of two changes nothing; removing the last switches the sky off.
    ASSERT_TRUE(world.despawn(second));
    // The settings already come from the sky that remains, so the removal of the other has nothing
    // to undo.
    frame();
    EXPECT_EQ(sky().sky_type, SkyType::Procedural);
    EXPECT_EQ(sky().material_name, "sky_procedural");
    ASSERT_TRUE(world.despawn(first));
    frame();
    // With no sky left, the type and the material name are reset.
    EXPECT_EQ(sky().sky_type, SkyType::None);
    EXPECT_EQ(sky().material_name, "");
    EXPECT_EQ(sky().time_of_day, 18.0f) << "the other members keep their last values";
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

using components::rendering::Light;
using components::rendering::LightType;
using components::rendering::Sky;
using components::rendering::Tessellation;
using components::rendering::TextInstance;

// Compares within a tolerance, since sines and cosines of a quarter turn come out as tiny numbers
// and not as an exact 0.
bool near3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::abs(a[0] - b[0]) < 1e-5f && std::abs(a[1] - b[1]) < 1e-5f &&
           std::abs(a[2] - b[2]) < 1e-5f;
}

TEST(SkyUpdate, TheCycleAdvancesAndWrapsAndTheSunDrivesOnlyTheDefaultLight) {
    // The first three rows vary the clock, the last three the link between the sun and the light.
    // The expected time is stated for each row, so a row about the light also shows that the hour
    // stands still.
    struct Case {
        const char* what;
        SkyType type;
        bool cycle, sun, placed_light;
        float time, speed, dt, expected_time;
        bool sun_drives;
    };
    // The speed is in sky seconds per real second: at 3600 one second moves the sky by an hour, so
    // 10 becomes 11. From 23.5 it reaches 24.5, which wraps to 0.5.
    const Case cases[] = {
        {"cycle off keeps the hour", SkyType::Procedural, false, false, false, 14, 60, 1, 14, false},
        {"an hour at 3600x", SkyType::Procedural, true, false, false, 10, 3600, 1, 11, false},
        {"wraps past midnight", SkyType::Procedural, true, false, false, 23.5f, 3600, 1, 0.5f, false},
        {"the sun turns the light", SkyType::Procedural, false, true, false, 12, 60, 0, 12, true},
        {"a placed directional light wins", SkyType::Procedural, false, true, true, 12, 60, 0, 12,
         false},
        {"a solid sky has no sun", SkyType::Solid, false, true, false, 12, 60, 0, 12, false},
    };
    // Each row gets a new world, so neither a placed light nor a moved sun carries over into the
    // next.
    for (const Case& c : cases) {
        ecs::World world;
        SkySettings sky;
        sky.sky_type = c.type;
        sky.auto_cycle = c.cycle;
        sky.sync_sun_to_light = c.sun;
        sky.time_of_day = c.time;
        sky.cycle_speed = c.speed;
        world.insert_resource(std::move(sky));
        world.insert_resource(SceneLighting{});
        // A directional light in the scene takes the place of the default one. The sun must then
        // leave the default light's direction alone.
        if (c.placed_light) {
            Light light;
            light.light_type = LightType::Directional;
            world.spawn(light);
        }
        Light point;  // a light of another kind is no sun
        world.spawn(point);
        const auto before = world.resource<SceneLighting>()->directional.direction;
        // Called directly and not through a schedule, which lets each row pass its own time step.
        // The rows about the sun pass 0, so the clock cannot move the direction being compared.
        sky_update(world, c.dt);
        EXPECT_NEAR(world.resource<SkySettings>()->time_of_day, c.expected_time, 1e-4f) << c.what;
        const auto& lighting = *world.resource<SceneLighting>();
        if (c.sun_drives) {
            EXPECT_TRUE(near3(lighting.directional.direction, sun_light_direction(c.time)))
                << c.what;
            EXPECT_TRUE(lighting.dirty) << c.what;
        } else {
            // Where the sun does not drive the light, the direction must be exactly the old one,
            // without a tolerance.
            EXPECT_EQ(lighting.directional.direction, before) << c.what;
        }
    }
}

// The vector is the way the light travels and not the way to the sun. At noon it points straight
// down; at 6 it points to -x because the sun stands at +x, and at 18 it is reversed.
TEST(SkyUpdate, TheSunRisesInTheEastAndStandsOverheadAtNoon) {
    EXPECT_TRUE(near3(sun_light_direction(12.0f), {0.0f, -1.0f, 0.0f}));
    EXPECT_TRUE(near3(sun_light_direction(6.0f), {-1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(near3(sun_light_direction(18.0f), {1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(near3(sun_light_direction(0.0f), {0.0f, 1.0f, 0.0f})) << "midnight: from below";
}

bool ring_has(std::string_view text) {
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

// Additions and changes are logged at debug level, which the test build does not keep; the
// removal is logged at info level, and by name even after the entity is gone.
TEST(TextInstanceSync, ARemovalIsLoggedUnderTheEntitysIdAndTheComponentIsLeftAlone) {
    // No fixture clears the ring for this test, and the texts looked for at the end must come from
    // its own removals.
    log::log_ring_clear();
    ecs::World world;
    ecs::Schedule post_logic{"post_logic"};
    post_logic.add(ecs::chain(sync_text_instance_entry(), sync_text_instance_removed_entry()));
    TextInstance text;
    text.content = "hello";
    ecs::Entity label = world.spawn(EntityId{"label"}, text);
    ecs::Entity kept = world.spawn(EntityId{"kept"}, text);
    ASSERT_TRUE(post_logic.run(world));
    // Between two runs one text changes. The sync must take the change in without writing to the
    // component, where a written handle or altered content would show.
    world.get_mut<TextInstance>(kept)->content = "bye";
    ASSERT_TRUE(post_logic.run(world));
    EXPECT_EQ(world.get<TextInstance>(kept)->content, "bye");
    EXPECT_EQ(world.get<TextInstance>(kept)->handle, std::nullopt) << "the sync alters nothing";

    // The two ways to lose a text: the whole entity goes, or the component alone. For the first,
    // the id can no longer be read from the entity when the sync runs, yet the message must still
    // name it.
    ASSERT_TRUE(world.despawn(label));
    ASSERT_TRUE(world.remove<TextInstance>(kept));
    ASSERT_TRUE(post_logic.run(world));
    EXPECT_TRUE(ring_has("TextInstance removed: entity='label'")) << "named after despawn";
    EXPECT_TRUE(ring_has("TextInstance removed: entity='kept'"));
}

// One triangle filed under "tri", drawn by entities whose requests the tests vary.
class TessellationWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        world.insert_resource(ModelStore{});
        world.insert_resource(MeshRefCounts{});
    }
    // The corners lie in the xz plane, and the triangle has an area of 0.5. Its stored normals
    // point to +y.
    void file_triangle(const std::string& key) {
        Model model;
        ModelMesh mesh;
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        mesh.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
        mesh.uvs = {{0, 0}, {1, 0}, {0, 1}};
        mesh.indices = {0, 1, 2};
        model.meshes.push_back(std::move(mesh));
        (*world.resource<ModelStore>()->lock())[key] = std::move(model);
    }
    // Spawns an entity that draws the mesh and asks for it to be subdivided. The output replaces
    // the mesh name on this same MeshInstance.
    ecs::Entity request(const std::string& id, Tessellation tess, const char* mesh = "tri") {
        MeshInstance instance;
        instance.mesh = mesh;
        return world.spawn(EntityId{id}, instance, std::move(tess));
    }
    // A missing model counts as 0 triangles, which is how the tests see that an output was not
    // made or has been released.
    std::size_t triangles_of(const std::string& key) {
        auto models = world.resource<ModelStore>()->lock();
        const Model* model = model_map_get(*models, key);
        return model ? model->meshes.at(0).indices.size() / 3 : 0;
    }
    // The cap on the output size can be lowered by a test, so the refusal can be reached with a
    // small mesh.
    void run(std::uint64_t cap = kTessellationOutputCapBytes) {
        update_tessellation(world, buffers, cap);
    }

    ecs::World world;
    // Shared by the runs of one test. It remembers the outputs held for requests, which is what
    // lets a run release the output of an entity that no longer exists.
    TessellationBuffers buffers;
};

TEST_F(TessellationWorld, EachRequestEndsInTheStatusItsParametersCallFor) {
    file_triangle("tri");
    // Each level splits a triangle into four, so level n makes 4 to the power n: 4, 64 and 4096
    // for levels 1, 3 and 6. Level 9 is cut to 6, and level 0 still makes an output of one
    // triangle.
    struct Case {
        const char* id;
        std::uint32_t level;
        const char* mode;
        const char* status;
        std::size_t triangles;  // of the output; 0: the mesh is left as it was
    };
    const Case cases[] = {
        {"l0", 0, "static", "ok", 1},         {"l1", 1, "static", "ok", 4},
        {"l3", 3, "static", "ok", 64},        {"l6", 6, "static", "ok", 4096},
        {"l9", 9, "static", "clamped", 4096}, {"dyn", 2, "dynamic", "rejected_mode", 0},
        {"empty_mode", 2, "", "rejected_mode", 0},
    };
    for (const Case& c : cases) {
        Tessellation tess;
        tess.level = c.level;
        tess.mode = c.mode;
        request(c.id, tess);
    }
    run();
    world.query<ecs::Read<EntityId>, ecs::Read<Tessellation>, ecs::Read<MeshInstance>>().each(
        [&](const EntityId& id, const Tessellation& tess, const MeshInstance& instance) {
            const Case& c = *std::find_if(std::begin(cases), std::end(cases),
                                          [&](const Case& k) { return id.id == k.id; });
            EXPECT_EQ(tess.status, c.status) << c.id;
            // The hash is stored for refused requests as well. A later run compares it with the
            // current parameters to tell a settled request from a changed one.
            EXPECT_EQ(tess.params_hash, tessellation_params_hash(tess)) << c.id;
            // A refused mode leaves the entity as it was: it goes on drawing the source, and no
            // output is named.
            if (c.triangles == 0) {
                EXPECT_EQ(instance.mesh, "tri") << c.id;
                EXPECT_EQ(tess.tessellated_mesh, "") << c.id;
                return;
            }
            EXPECT_EQ(tess.source_mesh, "tri") << c.id;
            // The output key comes from the entity's id, so seven requests for the same source get
            // seven separate outputs.
            EXPECT_EQ(instance.mesh, tessellated_mesh_key(id.id)) << c.id;
            EXPECT_EQ(tess.tessellated_mesh, instance.mesh) << c.id;
            EXPECT_EQ(triangles_of(instance.mesh), c.triangles) << c.id;
        });
}

TEST_F(TessellationWorld, TheGridCoversTheSourceTriangleWithTheSourceNormals) {
    file_triangle("tri");
    Tessellation tess;
    tess.level = 2;
    request("grid", tess);
    run();
    auto models = world.resource<ModelStore>()->lock();
    const ModelMesh& mesh = model_map_get(*models, tessellated_mesh_key("grid"))->meshes.at(0);
    EXPECT_EQ(mesh.positions.size(), projected_tessellation_vertices(1, 2));
    // The pieces must add up to the source's area of 0.5. A gap would make the sum smaller and an
    // overlap larger.
    float area = 0.0f;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        const glm::vec3 a = mesh.positions[mesh.indices[t]], b = mesh.positions[mesh.indices[t + 1]],
                        c = mesh.positions[mesh.indices[t + 2]];
        const glm::vec3 face = glm::cross(b - a, c - a);
        area += 0.5f * glm::length(face);
        // The winding is compared with that of the source and not with the stored normals, because
        // here they differ: (1, 0, 0) cross (0, 0, 1) points to -y, while the normals point to +y.
        // The area alone would not reveal a flipped triangle.
        const glm::vec3 source_face = glm::cross(glm::vec3(1, 0, 0), glm::vec3(0, 0, 1));
        EXPECT_GT(glm::dot(face, source_face), 0.0f)
            << "triangle " << t / 3 << " keeps the source's winding";
    }
    EXPECT_NEAR(area, 0.5f, 1e-5f);
    for (const glm::vec3& n : mesh.normals) EXPECT_EQ(n, glm::vec3(0, 1, 0));
}

TEST_F(TessellationWorld, AMeshNotLoadedYetWaitsAndIsTessellatedOnceItArrives) {
    Tessellation tess;
    tess.level = 1;
    ecs::Entity e = request("late", tess, "later");
    // This request has no MeshInstance at all. It waits like the one whose mesh is missing and is
    // not reported as an error.
    ecs::Entity bare = world.spawn(EntityId{"bare"}, Tessellation{});
    run();
    EXPECT_EQ(world.get<Tessellation>(e)->status, "pending");
    EXPECT_EQ(world.get<Tessellation>(bare)->status, "pending") << "no MeshInstance to read";
    // While it waits, the entity keeps the name of its source. Pointing it at an output that does
    // not exist would lose what to subdivide.
    EXPECT_EQ(world.get<MeshInstance>(e)->mesh, "later");
    file_triangle("later");
    // The parameters have not changed since the last run, so "pending" must not count as settled,
    // or the request would never be looked at again.
    run();
    EXPECT_EQ(world.get<Tessellation>(e)->status, "ok");
    EXPECT_EQ(triangles_of(world.get<MeshInstance>(e)->mesh), 4u);
}

TEST_F(TessellationWorld, AnOutputAboveTheCapIsNotMadeAndTheMeshStays) {
    file_triangle("tri");
    Tessellation tess;
    tess.level = 6;
    ecs::Entity e = request("big", tess);
    // Level 6 gives 4096 triangles, far more than 1024 bytes can hold. The same level passes
    // elsewhere in these tests with the default cap.
    run(/*cap=*/1024);
    EXPECT_EQ(world.get<Tessellation>(e)->status, "too_large");
    EXPECT_EQ(world.get<MeshInstance>(e)->mesh, "tri");
    EXPECT_EQ(triangles_of(tessellated_mesh_key("big")), 0u);
}

TEST_F(TessellationWorld, SettledRequestsAreSkippedAndAChangeStartsFromTheSourceAgain) {
    file_triangle("tri");
    Tessellation tess;
    tess.level = 1;
    ecs::Entity e = request("again", tess);
    run();
    ASSERT_EQ(world.get<Tessellation>(e)->status, "ok");
    const std::string output = world.get<MeshInstance>(e)->mesh;

    // Unchanged parameters: the output is not made again.
    world.resource<ModelStore>()->lock()->erase(output);
    // The erased output serves as a marker: had the system done the work again, the model would be
    // back in the store.
    run();
    EXPECT_EQ(triangles_of(output), 0u);

    // A new level subdivides the source, not the last output.
    world.get_mut<Tessellation>(e)->level = 2;
    run();
    EXPECT_EQ(world.get<Tessellation>(e)->status, "ok");
    EXPECT_EQ(world.get<Tessellation>(e)->source_mesh, "tri");
    // Level 2 on the one source triangle gives 16. Starting from the last output of 4 triangles
    // would have given 64.
    EXPECT_EQ(triangles_of(output), 16u);

    // A cleared status asks for another run with the same parameters.
    world.resource<ModelStore>()->lock()->erase(output);
    // The level, and with it the hash, stays the same. The empty status alone makes the next run
    // build the output again.
    world.get_mut<Tessellation>(e)->status.clear();
    run();
    EXPECT_EQ(triangles_of(output), 16u);
}

TEST_F(TessellationWorld, ARequestThatGoesReleasesItsOutputAndShowsTheSourceAgain) {
    file_triangle("tri");
    Tessellation tess;
    tess.level = 1;
    ecs::Entity removed = request("removed", tess);
    ecs::Entity despawned = request("despawned", tess);
    // Both outputs must exist before the requests go, or the zeros at the end would prove nothing.
    run();
    ASSERT_EQ(triangles_of(tessellated_mesh_key("removed")), 4u);
    // One entity loses only its request and must draw the source again. The other vanishes whole,
    // so there is no component left to read its output's name from.
    ASSERT_TRUE(world.remove<Tessellation>(removed));
    ASSERT_TRUE(world.despawn(despawned));
    run();
    EXPECT_EQ(world.get<MeshInstance>(removed)->mesh, "tri");
    EXPECT_EQ(triangles_of(tessellated_mesh_key("removed")), 0u);
    EXPECT_EQ(triangles_of(tessellated_mesh_key("despawned")), 0u);
    // Releasing the outputs must not take the source with it, since other entities may still draw
    // it.
    EXPECT_EQ(triangles_of("tri"), 1u) << "the source stays";
    EXPECT_TRUE(buffers.held.empty());
}

using components::camera::Camera;
using components::camera::CameraData;

// A changed lens reaches the camera's resolved state; the follow distance and height of its
// mode, and an unchanged camera's data, are left alone.
TEST(CameraDataSync, AChangedCameraCopiesItsLensIntoItsCameraData) {
    ecs::World world;
    ecs::Schedule post_logic{"post_logic"};
    post_logic.add(sync_camera_to_camera_data_entry());
    // The distance and the height have no counterpart in the lens. They are set to unusual values
    // so that a sync that overwrote the whole component would show.
    CameraData follow;
    follow.distance = 9.0f;
    follow.height = 3.5f;
    const ecs::Entity camera = world.spawn(Camera{}, follow);
    ASSERT_TRUE(post_logic.run(world));
    // The second run has nothing new to handle. By now the spawn itself no longer counts as a
    // change, so the edit that follows is the only difference.
    ASSERT_TRUE(post_logic.run(world));

    // Between runs someone edits the data by hand; an unchanged camera does not overwrite it.
    world.get_mut<CameraData>(camera)->fov = 33.0f;
    ASSERT_TRUE(post_logic.run(world));
    EXPECT_EQ(world.get<CameraData>(camera)->fov, 33.0f);

    Camera* lens = world.get_mut<Camera>(camera);
    // All three lens values change between two runs and must arrive together. The field of view
    // set by hand before is overwritten now, because this time the camera itself was changed.
    lens->fov = 90.0f;
    lens->near = 0.5f;
    lens->far = 250.0f;
    ASSERT_TRUE(post_logic.run(world));
    const CameraData& data = *world.get<CameraData>(camera);
    EXPECT_EQ(data.fov, 90.0f);
    EXPECT_EQ(data.near, 0.5f);
    EXPECT_EQ(data.far, 250.0f);
    EXPECT_EQ(data.distance, 9.0f);
    EXPECT_EQ(data.height, 3.5f);

    // A camera without resolved state is left as it is.
    const ecs::Entity bare = world.spawn(Camera{});
    // The change has no CameraData to go to. The run must succeed and must not add the component
    // on its own.
    world.get_mut<Camera>(bare)->fov = 45.0f;
    ASSERT_TRUE(post_logic.run(world));
    EXPECT_FALSE(world.get<CameraData>(bare));
}

}  // namespace
}  // namespace vorn::engine
