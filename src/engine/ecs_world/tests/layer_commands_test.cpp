// The scripts' layer requests reach the world's loaded layers within the frame: hiding and
// showing move the layer's entities between the hidden and the scene markers, unloading
// despawns them, and a request for a layer the world has not loaded only warns.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"

#include <luau/api.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/save_marks.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace identity = components::identity;
using components::hierarchy::Hidden;
using components::scene::SceneObject;

// Runs the script bindings for layers against a real world: a test compiles a Luau chunk, calls it
// in a VM that holds the script globals, steps the world by one frame, then checks entities, the
// SceneLayers resource and the log. The calls in a chunk are requests; the frame after it carries
// them out, so results are looked at once frame() has returned. The queue of requests, the dirty
// marks and the engine mode live outside the world, which is why tests drain or set them by hand.
class LayerCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The listener captures this fixture, so TearDown has to remove it before the fixture is
        // gone.
        log::set_log_listener(
            [this](const log::LogEntry& entry) { logs.push_back(entry.message); });
        world = EcsWorld::create();
        // Written straight into the resource, with no create request. No root layer is set here;
        // the tests that need one name it themselves.
        auto& layers = *world->resource<SceneLayers>();
        layers.layers["forest"] = SceneLayerInfo{"Forest", true, std::nullopt};
        layers.layers["cave"] = SceneLayerInfo{"Cave", true, std::nullopt};
        tree = spawn("ent_tree", "forest");
        rock = spawn("ent_rock", "cave");
        // Creation can fail, so the VM is moved into the optional only after the check, and
        // TearDown can tell whether there is one.
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        ASSERT_TRUE(scripting::register_all_globals(*vm));
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        // Needs the live VM's main state, so it runs here, before the members are destroyed. A
        // SetUp that stopped early leaves the optional empty.
        if (vm) scripting::forget_installed_binding_modules(vm->main_state());
        // Drains the queue, which the world does not own, so a request left over cannot reach the
        // next test's world.
        scripting::take_layer_commands();
    }

    // A new entity starts as shown: it has SceneObject and no Hidden. The layer string becomes its
    // SceneOwner, and an empty one stands for no layer.
    ecs::Entity spawn(const std::string& id, const std::string& layer) {
        ecs::Entity entity = world->ecs().spawn(identity::EntityId{id}, identity::SceneOwner{layer},
                                                SceneObject{}, components::transform::Transform{});
        world->resource<EntityIdIndex>()->insert(id, entity);
        return entity;
    }
    // Runs the chunk, then one frame.
    void frame(const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        // An ASSERT in a helper returns from the helper alone: a chunk that fails to compile, load
        // or run skips the update below, while the test body goes on with the failure recorded.
        ASSERT_TRUE(bytecode);
        ASSERT_TRUE(luau::load_bytecode(vm->state, "=frame", *bytecode));
        // No arguments and no results. A Luau assert that fails inside the chunk comes back as an
        // error, so it fails the test with its own message.
        auto called = vm->state.pcall_with_traceback(0, 0);
        ASSERT_TRUE(called) << called.error().display();
        // The chunk has already run, so it saw the world as earlier frames left it, and what it
        // asked for is applied here.
        update_frame(*world, 0.016f);
    }
    // Checks both markers, as shown() does. An entity with both or with neither is neither hidden
    // nor shown, so a half-finished move fails either check.
    bool hidden(ecs::Entity entity) {
        return world->ecs().has<Hidden>(entity) && !world->ecs().has<SceneObject>(entity);
    }
    bool shown(ecs::Entity entity) {
        return !world->ecs().has<Hidden>(entity) && world->ecs().has<SceneObject>(entity);
    }
    // Compares whole lines, and the list is not cleared between frames, so a line logged at any
    // time since SetUp counts.
    bool logged(const std::string& text) const {
        for (const auto& line : logs)
            if (line == text) return true;
        return false;
    }

    std::unique_ptr<EcsWorld> world;
    std::optional<luau::LuauVm> vm;
    ecs::Entity tree, rock;
    std::vector<std::string> logs;
};

TEST_F(LayerCommandsTest, HidingAndShowingMoveOnlyTheLayersEntitiesAndNothingPilesUp) {
    for (int i = 0; i < 50; ++i) {
        frame("__layers.hide('forest')");
        // The take returns what is still queued. Empty after the frame means the world has
        // consumed the request, and hiding an already hidden layer leaves nothing behind either.
        ASSERT_TRUE(scripting::take_layer_commands().empty()) << "frame " << i;
    }
    EXPECT_TRUE(hidden(tree));
    EXPECT_TRUE(shown(rock));
    // A hidden layer stays loaded; find() still returns it, with its visible flag off.
    EXPECT_FALSE(world->resource<SceneLayers>()->find("forest")->visible);
    EXPECT_TRUE(logged("[scene] layer guid 'forest' visibility = false"));

    frame("__layers.show('forest')");
    EXPECT_TRUE(shown(tree));
    EXPECT_TRUE(world->resource<SceneLayers>()->find("forest")->visible);
}

TEST_F(LayerCommandsTest, UnloadingDespawnsTheLayersEntitiesAndForgetsTheLayer) {
    // The assert covers the request alone: unload answers true before the frame has despawned
    // anything.
    frame("assert(__layers.unload('forest'))");
    EXPECT_FALSE(world->ecs().contains(tree));
    EXPECT_TRUE(world->ecs().contains(rock));
    EXPECT_EQ(world->resource<SceneLayers>()->find("forest"), nullptr);
    EXPECT_TRUE(logged("[scene] unloaded layer guid 'forest'"));
}

TEST_F(LayerCommandsTest, UnloadingTheRootLayerAlsoTakesTheEntitiesOfNoLayer) {
    ecs::Entity loose = spawn("ent_loose", "");
    // Makes "cave" the root, so the first unload below is of a layer that is not the root and the
    // second is of the root itself.
    world->resource<SceneLayers>()->root_layer_guid = "cave";
    frame("assert(__layers.unload('forest'))");
    EXPECT_TRUE(world->ecs().contains(loose)) << "an additive layer takes only its own entities";

    frame("assert(__layers.unload('cave'))");
    EXPECT_FALSE(world->ecs().contains(rock));
    EXPECT_FALSE(world->ecs().contains(loose));
    // The optional is empty again once the root is gone, so a later root would not be refused on
    // its account.
    EXPECT_FALSE(world->resource<SceneLayers>()->root_layer_guid);
}

TEST_F(LayerCommandsTest, RequestsForALayerNotLoadedOnlyWarn) {
    // Even for an unknown guid unload answers true, because the layer is looked up when the frame
    // applies the request. Both requests then end in a warning of their own.
    frame("__layers.hide('desert') assert(__layers.unload('desert'))");
    EXPECT_TRUE(logged("[scene] layer guid 'desert' not loaded"));
    EXPECT_TRUE(logged("[scene] layer guid 'desert' not loaded — nothing to unload"));
    EXPECT_TRUE(shown(tree));
    EXPECT_TRUE(shown(rock));
    EXPECT_EQ(world->resource<SceneLayers>()->layers.size(), 2u);
}

TEST_F(LayerCommandsTest, AScriptLoadsHidesAndUnloadsALayerWithTheSaveMarksOfEditMode) {
    // Marks are kept in edit mode, so it is set first, and the two takes drop whatever earlier
    // code in this process has marked.
    scripting::set_current_engine_mode("edit");
    (void)scripting::take_dirty_entities();
    (void)scripting::take_dirty_manifests();
    // The loader's pass: its writes are replays, not edits, and leave no marks.
    frame(R"lua(
        __scene_load.begin()
        assert(__layers.create("meadow", { name = "Meadow", additive = true, origin = { 1, 2, 3 },
                                           source = "scenes/meadow.scene" }))
        __save.markManifestDirty("meadow")
        __scene_load.finish()
        assert(not __layers.isLoaded("meadow"), "the create is applied by the frame")
    )lua");
    // The chunk gave no persistent flag, and the line reports it as false.
    EXPECT_TRUE(
        logged("[scene] created layer guid='meadow' name='Meadow' (additive=true, "
               "persistent=false, origin=(1, 2, 3), source=scenes/meadow.scene)"));
    const auto* meadow = world->resource<SceneLayers>()->find("meadow");
    ASSERT_NE(meadow, nullptr);
    EXPECT_EQ(meadow->origin, (std::array<float, 3>{1, 2, 3}));
    // This chunk runs after the frame that created the layer, so isLoaded and loaded() now include
    // it. The empty takes show that the mark made between begin and finish was not kept.
    frame(R"lua(
        assert(__layers.isLoaded("meadow"))
        local found = false
        for _, row in __layers.loaded() do found = found or (row.guid == "meadow" and row.additive) end
        assert(found)
        assert(#__save.takeDirtyManifests() == 0 and #__save.takeDirtyEntities() == 0)
    )lua");

    // An edit after the load marks the layer's manifest; hiding moves its entities.
    ecs::Entity flower = spawn("ent_flower", "meadow");
    // An empty chunk, used to run a frame with the new entity before a script marks it by its id.
    frame("");
    frame(R"lua(
        __save.markManifestDirty("meadow")
        __save.markEntityDirty("ent_flower")
        __layers.hide("meadow")
    )lua");
    EXPECT_TRUE(hidden(flower));
    frame(R"lua(
        local rows = __save.takeDirtyEntities()
        assert(#rows == 1 and rows[1].scene == "meadow" and rows[1].entities[1] == "ent_flower",
               "the entity's layer comes from its scene owner")
        local manifests = __save.takeDirtyManifests()
        assert(#manifests == 1 and manifests[1] == "meadow")
        assert(#__save.takeDirtyManifests() == 0, "a take drains")
        assert(__layers.unload("meadow"))
    )lua");
    // The entity was hidden at this point, so unloading goes by the layer that owns an entity and
    // not by its SceneObject marker.
    EXPECT_FALSE(world->ecs().contains(flower));
    EXPECT_EQ(world->resource<SceneLayers>()->find("meadow"), nullptr);
    // The snapshot the script reads is the one the previous frame published.
    frame("assert(__layers.isLoaded('meadow'), 'stale')");
    // One chunk after the unload still sees the layer, and this second one no longer does.
    frame("assert(not __layers.isLoaded('meadow'), 'refreshed')");

    // In play mode nothing is marked.
    scripting::set_current_engine_mode("play");
    // Mark and take sit in one chunk, so no frame lies between them that could have emptied the
    // list.
    frame("__save.markManifestDirty('forest') assert(#__save.takeDirtyManifests() == 0, 'play')");
    scripting::set_current_engine_mode("edit");
}

TEST_F(LayerCommandsTest, ACreateForALoadedGuidOrASecondRootIsRefused) {
    world->resource<SceneLayers>()->root_layer_guid = "cave";
    // None of the three is refused at the call. "plains" lacks additive and so asks to be a root
    // while "cave" is one; "hills" comes last to show that refusals do not stop the requests after
    // them.
    frame(R"lua(
        assert(__layers.create("forest", { additive = true }))
        assert(__layers.create("plains"))
        assert(__layers.create("hills", { additive = true }))
    )lua");
    EXPECT_TRUE(logged("[scene] layer guid 'forest' already loaded — unload first"));
    EXPECT_TRUE(
        logged("[scene] LayerCreate refused: guid 'plains' duplicate or second non-additive root"));
    EXPECT_EQ(world->resource<SceneLayers>()->find("plains"), nullptr);
    EXPECT_NE(world->resource<SceneLayers>()->find("hills"), nullptr);
}

}  // namespace
}  // namespace vorn::engine
