// The boot of a whole engine world across its first frames: the trusted entrypoint, the mode
// seed, the scripting start-up with the library's prelude and the synthetic mode change.

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>
#include <vorn_scripting/mode_watchers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vorn_components/identity.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <vorn_components/camera.hpp>
#include <vorn_components/rendering.hpp>

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/gameplay.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

// Boots whole engine worlds in-process and checks what they show from outside: log messages,
// resources, entities and values returned by scripts. A test creates a world from a manifest and
// the library's Luau texts, then steps it with update_frame, because boot is spread over frames
// and script requests are looked at after a further frame. The log ring, the engine mode and the
// pending CLI arguments are set through free functions rather than on a world, so they are reset
// before a world is created. Anything a world should find at boot is written into its VFS before
// the first frame.
std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    // A file that cannot be opened puts nothing into the stream, so the result is an empty string
    // and not an error. The first test checks the prelude's text for this before it boots.
    text << in.rdbuf();
    return text.str();
}

// Matches a substring of any message still in the ring, whichever world logged it. That is why the
// ring is cleared before a world is created.
bool logged(std::string_view needle) {
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.find(needle) != std::string::npos) return true;
    return false;
}

// Must stay in step with library_texts(): the entry with path ".modules.json" here is the text
// given there under "@builtin::modules.json". A module added to one needs its partner in the
// other.
constexpr std::string_view kManifest = R"({"name": "builtin", "files": [
  {"path": ".modules.prelude", "file": "modules/prelude.luau", "type": "luau"},
  {"path": ".modules.json", "file": "modules/json.luau", "type": "luau"},
  {"path": ".modules.scene_loader", "file": "modules/scene_loader.luau", "type": "luau"},
  {"path": ".modules.vfs", "file": "modules/vfs.luau", "type": "luau"},
  {"path": ".modules.world_vcs", "file": "modules/world_vcs.luau", "type": "luau"},
  {"path": ".modules.ecs", "file": "modules/ecs.luau", "type": "luau"},
  {"path": ".modules.field", "file": "modules/field.luau", "type": "luau"},
  {"path": ".modules.component_events", "file": "modules/component_events.luau", "type": "luau"}]})";

// The prelude and the library modules it requires, from the library folder.
const std::vector<LibraryRefText>& library_texts() {
    // Function-local statics are set up in order on the first call, so the strings are filled
    // before the list below is built from them. Each file is read once per process, and the texts
    // outlive the worlds created from them.
    static const std::string prelude = read_source("src/lua/lib/modules/prelude.luau");
    static const std::string json = read_source("src/lua/lib/modules/json.luau");
    static const std::string scene_loader = read_source("src/lua/lib/modules/scene_loader.luau");
    static const std::string vfs = read_source("src/lua/lib/modules/vfs.luau");
    static const std::string world_vcs = read_source("src/lua/lib/modules/world_vcs.luau");
    static const std::string ecs = read_source("src/lua/lib/modules/ecs.luau");
    static const std::string field = read_source("src/lua/lib/modules/field.luau");
    static const std::string events = read_source("src/lua/lib/modules/component_events.luau");
    // The prelude stays first, since the first test looks at element 0 to see that the sources
    // were found.
    static const std::vector<LibraryRefText> texts = {
        {"@builtin::modules.prelude", prelude},           {"@builtin::modules.json", json},
        {"@builtin::modules.scene_loader", scene_loader}, {"@builtin::modules.vfs", vfs},
        {"@builtin::modules.world_vcs", world_vcs},       {"@builtin::modules.ecs", ecs},
        {"@builtin::modules.field", field}, {"@builtin::modules.component_events", events}};
    return texts;
}

// Steps one world frame by frame and checks the boot stage after each of the first three, 1, 2 and
// 3, so a step that moves to another frame shows up here.
TEST(WorldBoot, FirstFramesRunTrustedEntrypointSeedStartUpAndOneSyntheticModeChange) {
    // Without this, a message left by an earlier test in the same process could satisfy logged().
    log::log_ring_clear();
    scripting::set_current_engine_mode("");
    set_pending_cli_args(R"({"profile":null,"offline":false})");
    // Stops here when the library sources were not found, instead of failing later in script
    // checks that would hide the cause.
    ASSERT_FALSE(library_texts()[0].text.empty());
    auto world = EcsWorld::create(CompiledLibrary{kManifest, library_texts(), {}});

    // This single frame has to carry the trusted entrypoint, the mode seed and the prelude's load;
    // the expectations down to the profile check all look at its result.
    update_frame(*world, 0.016f);
    EXPECT_TRUE(logged("trusted_vm: entrypoint complete (source: embedded)"));
    EXPECT_TRUE(
        logged("[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Edit "
               "(source_mode=Latest, paused=true)"));
    EXPECT_TRUE(logged("[Scripting] Prelude loaded"));
    EXPECT_TRUE(world->ecs().contains_resource<GameplayPaused>());
    EXPECT_EQ(world->resource<WorldBootStage>()->value, 1);
    EXPECT_EQ(engine_setting("profile"), "editor");

    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    // Runs a chunk in the world's script context and returns its value as JSON text. Strings
    // therefore come back with their quotes and the length 0 as "0.0". A failed chunk gives
    // "error: " and its message, which then appears in the failed comparison.
    auto eval = [&](const std::string& source) {
        auto result = exec_sync_in_context(context, source, &world->ecs());
        return result ? result->get().dump() : "error: " + result.error();
    };
    EXPECT_EQ(eval("return __mode.get()"), "\"edit\"");
    EXPECT_EQ(eval("return engine.mode()"), "\"edit\"");
    EXPECT_EQ(eval("return lsp.typeOf('1 + 2').display"), "\"number\"");
    // Documented namespaces type their members.
    EXPECT_EQ(eval("return lsp.typeOf('entity.exists(\"a\")').display"), "\"boolean\"");
    // Both spellings must give the same value, and the table must be frozen, so that scripts
    // cannot replace its members.
    EXPECT_EQ(eval("return debugger.continue_ == debugger['continue'] and "
                   "table.isfrozen(debugger)"),
              "true");
    // boot_seen is a global so that later chunks can read it. The watcher stores new and old
    // joined by a bar, and the zero length shows that registering does not itself call the
    // watcher.
    EXPECT_EQ(eval("boot_seen = {}\n"
                   "engine.onModeChange(function(new, old) table.insert(boot_seen, new .. '|' .. "
                   "old) end)\n"
                   "return #boot_seen"),
              "0.0");

    // The second frame moves the stage on but must not tell the watcher anything yet.
    update_frame(*world, 0.016f);
    EXPECT_EQ(world->resource<WorldBootStage>()->value, 2);
    EXPECT_EQ(eval("return #boot_seen"), "0.0");

    update_frame(*world, 0.016f);
    EXPECT_EQ(world->resource<WorldBootStage>()->value, 3);
    // The extra frames leave time for a second notification to turn up if there were one. The list
    // must still hold a single entry, "edit|", where the part after the bar is the old mode.
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(eval("return boot_seen"), R"(["edit|"])");
}

// After boot, a world script's mode watchers see edit -> play -> (pause) -> edit in order, and
// the world's gameplay pause follows: running in play, held while paused and in edit.
TEST(WorldBoot, EditPlayPauseEditReachesTheWorldsModeWatchersInOrder) {
    log::log_ring_clear();
    scripting::set_current_engine_mode("");
    set_pending_cli_args(R"({"profile":null,"offline":false})");
    auto world = EcsWorld::create(CompiledLibrary{kManifest, library_texts(), {}});
    // The watchers below must be registered after the boot's own mode change has gone out.
    // Otherwise they would record it too and the exact list at the end would not match.
    for (int frame = 0; frame < 5; ++frame)
        update_frame(*world, 0.016f);
    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto eval = [&](const std::string& source) {
        auto result = exec_sync_in_context(context, source, &world->ecs());
        return result ? result->get().dump() : "error: " + result.error();
    };
    ASSERT_EQ(eval("return engine.mode()"), "\"edit\"");
    // The new mode reads back as play within the same chunk that sets it, while the effect on
    // gameplay is checked only after the next frame. Two watchers are registered so that their
    // order can be checked as well.
    EXPECT_EQ(eval("seen = {}\n"
                   "engine.onModeChange(function(new, old) table.insert(seen, 'a:' .. new .. '<' "
                   ".. old) end)\n"
                   "engine.onModeChange(function(new, old) table.insert(seen, 'b:' .. new .. '<' "
                   ".. old) end)\n"
                   "__mode.set('play')\n"
                   "return engine.mode()"),
              "\"play\"");
    update_frame(*world, 0.016f);
    EXPECT_FALSE(world->ecs().contains_resource<GameplayPaused>()) << "play runs gameplay";

    // The length 2 is one play entry from each watcher, read before the pause has been through a
    // frame.
    EXPECT_EQ(eval("__pause.set(true) return #seen"), "2.0");
    update_frame(*world, 0.016f);
    EXPECT_EQ(eval("return __pause.get()"), "true");
    EXPECT_TRUE(world->ecs().contains_resource<GameplayPaused>());

    eval("__mode.set('edit')");
    update_frame(*world, 0.016f);
    // Pausing adds no entry, so there are four: a and b for edit to play, then a and b for play to
    // edit. Within each change the watchers run in the order they registered, and the old mode
    // after the pause is still play.
    EXPECT_EQ(eval("return seen"), R"(["a:play<edit","b:play<edit","a:edit<play","b:edit<play"])");
    EXPECT_EQ(eval("return engine.mode()"), "\"edit\"");
    EXPECT_TRUE(world->ecs().contains_resource<GameplayPaused>()) << "edit holds gameplay";
}

// Counts messages, not occurrences: a message that holds the needle twice adds one. Tests use it
// where a thing must happen exactly once, which logged() cannot tell.
std::size_t logged_count(std::string_view needle) {
    std::size_t count = 0;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.find(needle) != std::string::npos) ++count;
    return count;
}

// Keeps duplicates and the query's own order, so callers can count how many entities hold an id
// and can compare two frames' lists directly.
std::vector<std::string> entity_ids(EcsWorld& world) {
    std::vector<std::string> ids;
    world.ecs().query<ecs::Read<components::identity::EntityId>>().each(
        [&](const components::identity::EntityId& id) { ids.push_back(id.id); });
    return ids;
}

// Returns a world that has not run a frame yet, so the caller can still write files for the boot
// to find. Clearing the ring here makes later message counts start from this world.
std::unique_ptr<EcsWorld> offline_world() {
    log::log_ring_clear();
    scripting::set_current_engine_mode("");
    set_pending_cli_args(R"({"offline":true})");
    return EcsWorld::create(CompiledLibrary{kManifest, library_texts(), {}});
}

// The ASSERT leaves only this helper when a write fails. The test is marked as failed but carries
// on from the call.
void write_source(EcsWorld& world, const std::string& path, std::string_view text) {
    auto* vfs = world.resource<VfsResource>()->vfs.get();
    auto written = vfs->write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(written) << path << ": " << written.error().message;
}

// The world's own code starts only when the trusted VM declares the world ready, and it
// starts from the entry file in the VFS, which the offline binding never replaces.
TEST(WorldBoot, OfflineBootRunsTheWorldsEntryScriptOnceTheTrustedVmMarksItReady) {
    auto world = offline_world();
    // The script's last spawn reuses ent_alpha under another name, and its printed "true" is the
    // comparison of that result with the first entity.
    write_source(*world, "/source/.world_entrypoint.luau", R"(
    local World = {}
    function World.onWorldLoad()
      local a = entity.spawn("Alpha", { id = "ent_alpha" })
      local b = entity.spawn({ name = "Beta", id = "ent_beta", parent = a })
      print("[test-world] loaded " .. a.id .. " " .. b.id .. " " .. tostring(a == entity.spawn("Gamma", { id = "ent_alpha" })))
    end
    return World
  )");

    // Three frames are too few for the world to be marked ready; the five after them bring the
    // total to eight, by which time the script must have run once.
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_FALSE(logged("[test-world]")) << "the world's code waits for the trusted VM";

    for (int frame = 0; frame < 5; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(logged_count("[engine.onWorldReady] firing 1 subscriber(s)"), 1u);
    // A spawn of an id that exists is ignored: the proxy compares equal, and one entity holds it.
    EXPECT_EQ(logged_count("[test-world] loaded ent_alpha ent_beta true"), 1u);
    auto ids = entity_ids(*world);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ent_alpha"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ent_beta"), 1);
    EXPECT_FALSE(logged("[trusted] boot: could not seed"));

    // The ids stay as they are frame after frame, and nothing runs the entry script again.
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, 0.016f);
    // Compares whole lists, so an entity added, lost or moved in the query's order would fail it.
    EXPECT_EQ(entity_ids(*world), ids);
    EXPECT_EQ(logged_count("[test-world] loaded"), 1u);

    // A script despawn takes the entity and its subtree; the other id keeps its entity.
    auto* index = world->resource<EntityIdIndex>();
    // Taken before the despawn to compare afterwards. ent_beta is the child of ent_alpha, so
    // removing it must leave the parent on the same entity.
    auto alpha = index->lookup("ent_alpha");
    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_TRUE(exec_sync_in_context(context, "entity.despawn('ent_beta')", &world->ecs()));
    update_frame(*world, 0.016f);
    ids = entity_ids(*world);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "ent_beta"), 0);
    EXPECT_EQ(world->resource<EntityIdIndex>()->lookup("ent_alpha"), alpha);
}

// A world with nothing of its own gets the default world's files and opens into its scene,
// which shows something: a camera to look through, a light, a sky and meshes that draw.
TEST(WorldBoot, OfflineBootWithoutAWorldOpensTheDefaultWorldsScene) {
    auto world = offline_world();
    for (int frame = 0; frame < 10; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(logged_count("[world] default world loaded in edit mode: opened scene 'main'"), 1u);
    EXPECT_FALSE(logged("[trusted] boot: could not seed"));
    // The colon and space after the name keep this needle from matching the success message, which
    // has "scene 'main'" without them.
    EXPECT_FALSE(logged("scene 'main': ")) << "every entity and component of the scene came in";

    auto* vfs = world->resource<VfsResource>()->vfs.get();
    for (const char* file : {".world_entrypoint.luau", ".world_settings",
                             "scenes/main.scene/.metadata", "scenes/main.scene/README.md",
                             "scenes/main.scene/entrypoint.luau", "scenes/main.scene/scene.json"})
        EXPECT_TRUE(vfs->exists(std::string("/source/") + file)) << file;
    // The settings file is the world's settings from then on.
    EXPECT_EQ(vfs->settings().get("world.startup_scene"), "main");

    const auto* layers = world->resource<SceneLayers>();
    ASSERT_NE(layers, nullptr);
    ASSERT_TRUE(layers->root_layer_guid.has_value());
    // The root layer is identified by its scene's full path, and entities carry the same string in
    // SceneOwner. That makes it the filter for the count below.
    const std::string scene = *layers->root_layer_guid;
    EXPECT_EQ(scene, "/vorn/source/scenes/main.scene");

    using components::identity::EntityId;
    using components::identity::SceneOwner;
    namespace rendering = components::rendering;
    std::size_t cameras = 0, lights = 0, skies = 0, meshes = 0;
    const auto* renderables = world->resource<ComponentRenderables>();
    const auto* models = world->resource<ModelStore>();
    ASSERT_NE(renderables, nullptr);
    ASSERT_NE(models, nullptr);
    // The id and owner are required, while a Maybe component arrives as a null pointer when the
    // entity lacks it. One pass can therefore count cameras, lights, skies and meshes, and an
    // entity may add to more than one.
    world->ecs()
        .query<ecs::Read<EntityId>, ecs::Read<SceneOwner>, ecs::Maybe<components::camera::Camera>,
               ecs::Maybe<rendering::Light>, ecs::Maybe<rendering::Sky>,
               ecs::Maybe<rendering::MeshInstance>>()
        .each([&](const EntityId& id, const SceneOwner& owner,
                  const components::camera::Camera* camera, const rendering::Light* light,
                  const rendering::Sky* sky, const rendering::MeshInstance* mesh) {
            if (owner.scene != scene) return;
            if (camera != nullptr && camera->enabled) ++cameras;
            // A light of another type, or a directional one with zero intensity, does not count.
            if (light != nullptr && light->light_type == rendering::LightType::Directional &&
                light->intensity > 0.0f)
                ++lights;
            if (sky != nullptr) ++skies;
            if (mesh == nullptr) return;
            // The scene names its meshes; what is drawn is a model the store holds.
            const auto* drawn = renderables->instance_state(mesh_instance_renderable_name(id.id));
            // Inside the lambda this ASSERT ends the visit of one entity, not the test. That
            // entity is left out of the mesh count and the query goes on.
            ASSERT_NE(drawn, nullptr) << id.id;
            EXPECT_TRUE(models->lock()->contains(drawn->model)) << mesh->mesh;
            ++meshes;
        });
    EXPECT_EQ(cameras, 1u);
    EXPECT_EQ(lights, 1u);
    EXPECT_EQ(skies, 1u);
    EXPECT_GE(meshes, 1u);
    EXPECT_EQ(world->resource<SkySettings>()->material_name, "sky_procedural");
}

// A world that already has settings of its own keeps them when the rest of the default world
// is seeded, and the seeded entry script opens whatever start-up scene those settings name.
TEST(WorldBoot, TheDefaultEntryScriptOpensTheStartUpSceneTheWorldsOwnSettingsName) {
    // Pairs the settings text written before boot with the message that must be logged exactly
    // once. The second case has the key in the wrong section, so no start-up scene is found. The
    // third shows that a comment, indentation, missing spaces round the equals sign and trailing
    // spaces are accepted, giving 'nowhere'. The last reads main without quotes.
    struct Case {
        const char* settings;
        const char* logged;
    } cases[] = {
        {"[world]\nstartup_scene = \"\"\n",
         "[world] default world loaded in edit mode without a start-up scene"},
        {"[other]\nstartup_scene = \"main\"\n",
         "[world] default world loaded in edit mode without a start-up scene"},
        {"# comment\n[world]\n  startup_scene=\"nowhere\"  \n",
         "[world] the start-up scene 'nowhere' did not load: no scene at "
         "'/vorn/source/scenes/nowhere.scene'"},
        {"[world]\nstartup_scene = main\n",
         "[world] default world loaded in edit mode: opened scene 'main'"},
    };
    // Each case boots its own world, and offline_world() clears the ring, so a message from one
    // case cannot count for the next.
    for (const Case& c : cases) {
        auto world = offline_world();
        write_source(*world, "/source/.world_settings", c.settings);
        for (int frame = 0; frame < 10; ++frame)
            update_frame(*world, 0.016f);
        EXPECT_EQ(logged_count(c.logged), 1u) << c.settings;
        auto* vfs = world->resource<VfsResource>()->vfs.get();
        auto kept = vfs->read("/source/.world_settings");
        ASSERT_TRUE(kept) << c.settings;
        // The text must match byte for byte, comment and trailing spaces included, so reading the
        // settings must not rewrite them in a tidier form.
        EXPECT_EQ(std::string(kept->begin(), kept->end()), c.settings);
        EXPECT_TRUE(vfs->exists("/source/scenes/main.scene/scene.json")) << c.settings;
    }
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// A scene layer's entrypoint, loaded by the scene loader's requests: its update runs every
// frame with the layer named in its environment, its onLoad once, its onUnload when the layer
// goes; a file that cannot serve as one is refused with a message naming it.
TEST(WorldBoot, ALayersEntrypointRunsEveryFrameUntilItsLayerIsUnloaded) {
    auto world = offline_world();
    const std::string path = "/vorn/source/forest_entrypoint.luau";
    // frames is a local shared by update and onUnload, so it keeps its value between calls. onLoad
    // prints the layer's name from both self.scene and __scene_owner, and both must be forest.
    write_source(*world, path, R"(
    local frames = 0
    function onLoad() print("[forest] loaded as " .. self.scene .. " owner " .. __scene_owner) end
    function update(dt) frames += 1; print("[forest] frame " .. frames) end
    function onUnload() print("[forest] unloaded after " .. frames) end
  )");
    // Readable and valid Luau, but it defines none of the three functions, so it exercises a
    // different refusal from the path that does not exist.
    write_source(*world, "/vorn/source/cave_entrypoint.luau", "local x = 1");
    for (int frame = 0; frame < 8; ++frame)
        update_frame(*world, 0.016f);
    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    // The assert inside the chunk turns a false or nil result from create into a script error,
    // which makes the exec fail and stops the test.
    ASSERT_TRUE(exec_sync_in_context(
        context, "assert(__layers.create('forest', { name = 'Forest', additive = true }))",
        &world->ecs()));
    update_frame(*world, 0.016f);
    // Recording the entrypoint on the layer and loading it are separate requests. The first is
    // checked through the layer's entrypoint field, the second through the log message.
    scripting::queue_layer_set_entrypoint("forest", path);
    scripting::queue_layer_entrypoint_load("forest", path);
    scripting::queue_layer_entrypoint_load("cave", "/vorn/source/scenes/none/entrypoint.luau");
    scripting::queue_layer_entrypoint_load("cave", "/vorn/source/cave_entrypoint.luau");
    update_frame(*world, 0.016f);
    EXPECT_TRUE(
        logged("[scene] failed to read entrypoint '/vorn/source/scenes/none/entrypoint.luau'"));
    EXPECT_TRUE(
        logged("Scene entrypoint '/vorn/source/cave_entrypoint.luau' defines "
               "none of onLoad, onUnload, or update"));
    // Neither refused load may leave an entry behind for the layer.
    EXPECT_EQ(context->scene_entrypoints.count("cave"), 0u);
    EXPECT_EQ(world->resource<SceneLayers>()->find("forest")->entrypoint, path);
    EXPECT_TRUE(
        logged("[SceneEntrypoint] Loaded '" + path +
               "' for layer 'forest' (onLoad=true [deferred], onUnload=true, update=true)"));

    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(logged_count("[forest] loaded as forest owner forest"), 1u);
    // Asks only that the third update was reached, so the test does not depend on whether the
    // frame that loaded the entrypoint also ran an update.
    EXPECT_TRUE(logged("[forest] frame 3"));

    ASSERT_TRUE(exec_sync_in_context(context, "assert(__layers.unload('forest'))", &world->ecs()));
    update_frame(*world, 0.016f);
    EXPECT_EQ(logged_count("[forest] unloaded after"), 1u);
    EXPECT_TRUE(context->scene_entrypoints.empty());
    // The needle matches the update messages but not the loaded or unloaded ones. If the count is
    // unchanged after two more frames, update has stopped with the layer.
    const auto frames_seen = logged_count("[forest] frame");
    for (int frame = 0; frame < 2; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(logged_count("[forest] frame"), frames_seen);
}

}  // namespace
}  // namespace vorn::engine
