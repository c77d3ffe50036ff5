/*
 * Exercises the pass that turns engine state into the resolver's snapshot record, from which paths
 * under /vorn/runtime are read. Most tests change a source, run the pass, then look at the record,
 * the text served for a path and the number of ticks per view. The sync state lives as long as the
 * fixture and remembers what was published, so the order of runs inside a test matters. Several
 * tests wipe or overwrite a record field by hand and run again: a field left as it was shows that
 * nothing was republished. The plain TEST cases call the text and JSON encoders directly, without
 * a resolver.
 */
#include "vorn_engine/vfs_sync.hpp"

#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_components/component_errors.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/ring.hpp>

#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/ffi/asset_lookup.hpp>

#include <vorn_vfs/virtual_resolver.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

namespace vorn::engine {
namespace {

// The pass receives this label and records its own duration under it. Rebuilds of a view are
// counted under the label plus ".tick." and the view's name, which is the key that ticks() puts
// together.
const std::string kLabel = "system.schedule.post_logic.sync_vfs_snapshot";

// A failed read is folded into the returned text, so a comparison that fails prints the resolver's
// reason instead of dereferencing an empty result.
std::string read_text(const vfs::VirtualResolver& resolver, const std::string& path) {
    auto bytes = resolver.read(path);
    if (!bytes) return "error: " + bytes.error().message;
    return std::string(bytes->begin(), bytes->end());
}

// The counterpart for paths that should fail: a read that succeeds yields "(read)", which matches
// none of the expected messages.
std::string read_error(const vfs::VirtualResolver& resolver, const std::string& path) {
    auto bytes = resolver.read(path);
    return bytes ? std::string("(read)") : bytes.error().message;
}

// GoogleTest builds a new fixture for each test, so the resolver, sync state and counts start
// fresh. Within one test they carry over from run to run, and the checks for unchanged sources
// depend on that.
class SyncVfsSnapshotTest : public ::testing::Test {
  protected:
    // Count of samples per label.
    std::map<std::string, std::uint64_t> counts() const {
        std::map<std::string, std::uint64_t> out;
        for (const auto& [name, stat] : profiler.snapshot())
            out[name] = stat.count;
        return out;
    }
    // A view that was not rebuilt has no label in the profiler, so a missing entry counts as zero
    // rather than as an error.
    std::uint64_t ticks(const std::string& view) const {
        auto all = counts();
        auto it = all.find(kLabel + ".tick." + view);
        return it == all.end() ? 0 : it->second;
    }
    // The flags stand for "this resource was touched" and are passed separately from the values,
    // so a test can change a value without announcing it, or announce a change by itself.
    void run(bool lighting_changed, bool sky_changed, bool with_vfs = true) {
        SnapshotSources sources{&lighting, lighting_changed, &sky, sky_changed};
        sync_vfs_snapshot(with_vfs ? &resolver : nullptr, sources, state, &profiler, kLabel);
    }

    vfs::VirtualResolver resolver;
    SceneLighting lighting;
    SkySettings sky;
    SnapshotSyncState state;
    SystemProfiler profiler;
};

// Both sources are flagged as changed, so the missing ticks come from the null resolver alone. The
// run is still timed once.
TEST_F(SyncVfsSnapshotTest, WithoutVfsOnlyRecordsItsDuration) {
    run(true, true, /*with_vfs=*/false);
    EXPECT_EQ(counts()[kLabel], 1u);
    EXPECT_EQ(ticks("lighting"), 0u);
    EXPECT_EQ(ticks("sky"), 0u);
    EXPECT_FALSE(resolver.snapshot().lighting_json);
    EXPECT_FALSE(resolver.snapshot().sky_json);
}

TEST_F(SyncVfsSnapshotTest, FirstRunBuildsEveryViewOnceThenIdleRunsTouchNothing) {
    // Before the first run the record holds no text for either view, and a read reports that
    // instead of returning an empty file.
    EXPECT_NE(read_error(resolver, "/vorn/runtime/lighting").find("no lighting data"),
              std::string::npos);
    EXPECT_NE(read_error(resolver, "/vorn/runtime/sky").find("no sky data"), std::string::npos);

    run(true, true);
    EXPECT_TRUE(builtin_library_materialised()) << "a live world's content may be read now";
    EXPECT_EQ(ticks("lighting"), 1u);
    EXPECT_EQ(ticks("sky"), 1u);
    // This copy is the reference for the idle run below, which must leave the same lighting text
    // in place.
    auto first = resolver.snapshot();
    ASSERT_TRUE(first.lighting_json);
    ASSERT_TRUE(first.sky_json);
    EXPECT_NE(read_text(resolver, "/vorn/runtime/sky/sky_type").find("procedural"),
              std::string::npos);

    // The record keeps the old text while its source is unchanged, even if the value moved.
    lighting.ambient.intensity = 0.9f;
    // The pass goes by the flags, not by comparing values: the intensity is now 0.9, but both
    // views stay at one tick. The label's own count still rises to two, since an idle run is timed
    // as well.
    run(false, false);
    EXPECT_EQ(ticks("lighting"), 1u);
    EXPECT_EQ(ticks("sky"), 1u);
    EXPECT_EQ(resolver.snapshot().lighting_json, first.lighting_json);
    EXPECT_EQ(counts()[kLabel], 2u);
}

TEST_F(SyncVfsSnapshotTest, ChangedSourceReplacesOnlyItsOwnView) {
    run(true, true);
    auto before = resolver.snapshot();
    // Fields other producers own survive the merge.
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) { record.state_text = "state"; });

    sky.sky_type = SkyType::Solid;
    lighting.ambient.intensity = 0.9f;  // changed value, but the resource was not touched
    run(false, true);
    auto after = resolver.snapshot();
    EXPECT_EQ(after.lighting_json, before.lighting_json);
    EXPECT_NE(after.sky_json, before.sky_json);
    EXPECT_NE(after.sky_json->find("\"sky_type\":\"solid\""), std::string::npos);
    EXPECT_EQ(after.state_text, "state");
    EXPECT_EQ(ticks("sky"), 2u);
    EXPECT_EQ(ticks("lighting"), 1u);

    // Only now is the lighting flagged, so the 0.9 set earlier reaches the record, while the sky
    // text from the run before stays.
    run(true, false);
    EXPECT_NE(resolver.snapshot().lighting_json, before.lighting_json);
    EXPECT_EQ(resolver.snapshot().sky_json, after.sky_json);
}

// Adds the registries, the session and the entity errors as sources. Lighting and sky are left out
// of these runs.
class RegistryViews : public SyncVfsSnapshotTest {
  protected:
    // One flag covers components, shaders, models and assets together. Materials, the session and
    // the errors are passed without a flag, so the pass has to notice their changes by itself.
    void run_registries(bool changed) {
        SnapshotSources sources;
        sources.components = &components;
        sources.components_changed = changed;
        sources.shaders = &shaders;
        sources.shaders_changed = changed;
        sources.materials = &materials;
        sources.models = &models;
        sources.models_changed = changed;
        sources.assets = &assets;
        sources.assets_changed = changed;
        // An empty optional becomes a null pointer, which is how the pass learns that there is no
        // session.
        sources.session = session ? &*session : nullptr;
        sources.component_errors = &errors;
        sync_vfs_snapshot(&resolver, sources, state, &profiler, kLabel);
    }

    scripting::ComponentRegistry components;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ModelStore models;
    AssetRegistry assets;
    std::optional<SnapshotSession> session;
    std::map<std::string, std::string> errors;
};

TEST_F(RegistryViews, RegistriesAndLoadedModelsReachTheRecordAndTheirViews) {
    components.types["Spin"] = {"return {}", false, std::string("/vorn/source/spin.luau")};
    ShaderRecord glow;
    glow.name = "glow";
    glow.source = "fn fs_main() {}";
    shaders.shaders["glow"] = glow;
    MaterialDefinition plain;
    plain.name = "plain";
    plain.shader = "glow";
    ASSERT_TRUE(materials.register_material(plain));
    {
        // The inner block releases the store's lock before the sync runs, so the pass does not
        // meet a lock still held by the test.
        auto store = models.lock();
        Model ship;
        // Two meshes with 3 and 4 positions, of which only the first has indices. The view sums
        // over the meshes, which gives the 2 primitives, 7 vertices and 3 indices expected below.
        ship.meshes.resize(2);
        ship.meshes[0].positions.resize(3);
        ship.meshes[0].indices = {0, 1, 2};
        ship.meshes[1].positions.resize(4);
        (*store)["ship"] = ship;
        (*store)["box"] = Model{};
    }
    run_registries(true);

    auto record = resolver.snapshot();
    ASSERT_TRUE(record.component_registry);
    EXPECT_EQ(
        *record.component_registry,
        (std::vector<vfs::RuntimeComponentType>{
            {"Spin", "return {}", std::string("/vorn/source/spin.luau"), std::nullopt, false}}));
    ASSERT_TRUE(record.shader_registry);
    // Compared with the registry's own size, and "glow" is searched for rather than expected at a
    // fixed place, so the test does not depend on what else the registry holds.
    ASSERT_EQ(record.shader_registry->size(), shaders.shaders.size());
    EXPECT_NE(std::find(record.shader_registry->begin(), record.shader_registry->end(),
                        std::pair<std::string, std::string>{"glow", "fn fs_main() {}"}),
              record.shader_registry->end());
    ASSERT_TRUE(record.material_registry);
    EXPECT_NE(std::find(record.material_registry->begin(), record.material_registry->end(),
                        std::pair<std::string, std::string>{
                            "plain", "name: \"plain\"\nshader: \"glow\"\nproperties: []\n"}),
              record.material_registry->end());
    ASSERT_TRUE(record.generated_meshes);
    EXPECT_EQ(record.generated_meshes->front().first, "box") << "listed by id";
    // The file is rendered from the counts in the record. The path ends in the model's id, which
    // is also its key in the store.
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/generated_meshes/ship"),
              "mesh_id: ship\nprimitives: 2\nvertices: 7\nindices: 3\n");
    for (const char* view :
         {"component_registry", "shader_registry", "material_registry", "loaded_models"})
        EXPECT_EQ(ticks(view), 1u) << view;

    // Unchanged sources and an unchanged material generation rebuild nothing.
    run_registries(false);
    for (const char* view :
         {"component_registry", "shader_registry", "material_registry", "loaded_models"})
        EXPECT_EQ(ticks(view), 1u) << view;
    // Registering a second material moves the registry's generation. That alone triggers the
    // rebuild, although the next run passes false for every flag.
    MaterialDefinition second = plain;
    second.name = "second";
    ASSERT_TRUE(materials.register_material(second));
    run_registries(false);
    EXPECT_EQ(ticks("material_registry"), 2u);
    EXPECT_EQ(resolver.snapshot().material_registry->size(), 2u);

    // An empty store keeps the meshes listed before.
    models.lock()->clear();
    // The models are flagged as changed here, so the pass does look at the store. Finding it
    // empty, it leaves the earlier list alone, and "ship" stays readable although its model is
    // gone.
    run_registries(true);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/generated_meshes/ship").substr(0, 13),
              "mesh_id: ship");
}

TEST_F(RegistryViews, TheSyncViewFollowsTheSessionAndEmptiesOnceWhenItEnds) {
    run_registries(false);
    EXPECT_EQ(read_error(resolver, "/vorn/runtime/sync/peers"), "not connected — no sync data");

    // Local peer 7 is also in the peer list, and the matching id earns it the "(local)" mark.
    // Numbers are printed without needless decimals: 20.0 becomes 20 and 12.0 becomes 12, while
    // 12.5 is kept.
    session = SnapshotSession{true, 7, 20.0, {{3, "ada", 12.5f}, {7, "me", 12.0f}}};
    run_registries(false);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/session"),
              "connected: true\npeer_id: 7\ntick_rate: 20\n");
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/peers"),
              "peer_3: ada (latency: 12.5ms)\npeer_7: me (local) (latency: 12ms)\n");

    // The same files are not published again; a change is.
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) { record.sync_entries.reset(); });
    // The session is the same as before, so the files come out equal to those remembered in the
    // sync state, and the field just wiped stays unset.
    run_registries(false);
    EXPECT_FALSE(resolver.snapshot().sync_entries) << "unchanged files are not republished";
    // Both changes keep the session connected. An empty peer list gets a line of its own, and a
    // missing local id is written as "?" instead of dropping the line.
    session->peers.clear();
    session->local_peer_id.reset();
    run_registries(false);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/peers"), "no peers connected\n");
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/session"),
              "connected: true\npeer_id: ?\ntick_rate: 20\n");

    // Ending the session publishes an empty list, which differs from an unset field: the first
    // replaces the old files, the second means nothing was written. The second run without a
    // session shows that this happens once.
    session.reset();
    run_registries(false);
    ASSERT_TRUE(resolver.snapshot().sync_entries);
    EXPECT_TRUE(resolver.snapshot().sync_entries->empty());
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) { record.sync_entries.reset(); });
    run_registries(false);
    EXPECT_FALSE(resolver.snapshot().sync_entries) << "the empty list is published once";
}

TEST_F(RegistryViews, SyncedEntitiesHaveAFileEachWhileTheTableHoldsThem) {
    session = SnapshotSession{true, 7, 20.0, {}};
    // Each entry holds the entity id, the owner's peer id, the sync id and the synced flag. The
    // sync id is printed in lower-case hex, so 255 becomes 0xff. The owner is local when it equals
    // the session's local id: 7 is, 3 is not.
    session->synced_entities = {{"e_mine", 7, 255, true}, {"e_theirs", 3, 0x1a2b, false}};
    run_registries(false);
    auto names = resolver.list_dir("/vorn/runtime/sync/entities");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"e_mine", "e_theirs"}));
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/entities/e_mine"),
              "entity: e_mine\nsync_id: 0xff\nowner: peer_7 (local)\nsynced: true\n");
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/entities/e_theirs"),
              "entity: e_theirs\nsync_id: 0x1a2b\nowner: peer_3 (remote)\nsynced: false\n");

    // The table outlives the connection; without a local id an unowned entity counts as ours.
    session = SnapshotSession{};
    // A default session is not connected and has no local id, yet its table is still published.
    // Owner 0 then counts as local, and the session file shrinks to its "connected" line.
    session->synced_entities = {{"e_left", 0, 9, true}};
    run_registries(false);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/session"), "connected: false\n");
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/sync/entities/e_left"),
              "entity: e_left\nsync_id: 0x9\nowner: peer_0 (local)\nsynced: true\n");
    // The new list replaces the old one as a whole, so files of entities that left the table
    // disappear.
    EXPECT_EQ(read_error(resolver, "/vorn/runtime/sync/entities/e_mine"),
              "sync entry 'entities/e_mine' not found");

    // The session object still exists here, but it is neither connected nor holding entities, so
    // it ends the view just as a null session does.
    session->synced_entities.clear();
    run_registries(false);
    ASSERT_TRUE(resolver.snapshot().sync_entries);
    EXPECT_TRUE(resolver.snapshot().sync_entries->empty()) << "an empty table ends the view";
}

TEST_F(RegistryViews, TheAssetRegistryIsFlattenedToPathsAndTexts) {
    // The changed flag makes the pass walk the tree and count a tick even though nothing gets
    // published.
    run_registries(true);
    EXPECT_FALSE(resolver.snapshot().asset_registry) << "an empty tree lists nothing";
    EXPECT_EQ(ticks("asset_registry"), 1u);

    // Leaves sit at different depths, and "ship/empty" is a directory without leaves. Only leaves
    // become entries, so that directory has no path in the list below.
    insert_asset_path(assets, "top", AssetNode::text_leaf("leaf"));
    insert_asset_path(assets, "ship/material/hull/doc", AssetNode::text_leaf("{\"a\":1}"));
    insert_asset_path(assets, "ship/mesh/body", AssetNode::text_leaf("ship.glb#mesh0"));
    insert_asset_path(assets, "ship/empty", AssetNode::directory());
    // The root keeps its default transform and the child sets only a position, so the expected
    // JSON covers both given and default values.
    EntityTemplateEntry root;
    root.name = "Ship";
    root.original_id = "n0";
    root.components.push_back({"Spin", std::nullopt, std::string("{\"speed\":2}")});
    EntityTemplateEntry child;
    child.name = "Mast";
    child.original_id = "n1";
    child.parent_id = "n0";
    child.hidden = true;
    child.position = {0.5f, 2.0f, 0.0f};
    child.components.push_back({"Light", std::string("lamp"), std::nullopt});
    register_sub_asset(assets, "ship", "entity_template", AssetNode::template_leaf({root, child}));
    // The tree is full by now, but the flag is false, so the field stays unset and the tick count
    // does not move.
    run_registries(false);
    EXPECT_FALSE(resolver.snapshot().asset_registry) << "an unchanged registry is not read";
    run_registries(true);
    ASSERT_TRUE(resolver.snapshot().asset_registry);
    const auto listed = *resolver.snapshot().asset_registry;
    std::vector<std::string> paths;
    for (const auto& [path, text] : listed)
        paths.push_back(path);
    // Paths come out in byte order, not in the order of insertion: "ship/entity_template" precedes
    // "ship/material/hull/doc", and "top", inserted first, is last. The indices used below rest on
    // this order.
    EXPECT_EQ(paths, (std::vector<std::string>{"ship/entity_template", "ship/material/hull/doc",
                                               "ship/mesh/body", "top"}));
    EXPECT_EQ(listed[3].second, "leaf");
    EXPECT_EQ(listed[2].second, "ship.glb#mesh0");
    // A template is written as a compact JSON array with the keys of each object sorted. Component
    // data is stored as a string but embedded as parsed JSON, so speed appears as a number. Unset
    // optionals are written as null instead of being left out.
    EXPECT_EQ(listed[0].second,
              "[{\"components\":[{\"data\":{\"speed\":2},\"instance_name\":null,\"type\":"
              "\"Spin\"}],\"hidden\":false,\"name\":\"Ship\",\"original_id\":\"n0\","
              "\"parent_id\":null,\"position\":[0.0,0.0,0.0],\"rotation\":[0.0,0.0,0.0,1.0],"
              "\"scale\":[1.0,1.0,1.0]},{\"components\":[{\"data\":null,\"instance_name\":"
              "\"lamp\",\"type\":\"Light\"}],\"hidden\":true,\"name\":\"Mast\","
              "\"original_id\":\"n1\",\"parent_id\":\"n0\",\"position\":[0.5,2.0,0.0],"
              "\"rotation\":[0.0,0.0,0.0,1.0],\"scale\":[1.0,1.0,1.0]}]");
    EXPECT_EQ(ticks("asset_registry"), 2u);

    // A tree whose leaves are gone keeps the list published before.
    assets.root = AssetNode::directory();
    insert_asset_path(assets, "ship", AssetNode::directory());
    // The rebuild does run, as the third tick shows, but an empty result does not overwrite the
    // list already published.
    run_registries(true);
    EXPECT_EQ(resolver.snapshot().asset_registry, listed);
    EXPECT_EQ(ticks("asset_registry"), 3u);
}

// Instances are listed in key order, so a_inst comes first although it was added last, while the
// records of one instance keep their own order. A last field of 1 is printed as "lua" and 0 as
// "engine". Lines are joined by a newline, with none after the last.
TEST(ComponentErrorsText, OneLinePerRecordNamingItsOrigin) {
    components::scripting::ComponentErrors errors;
    errors.by_component["b_inst"] = {{"b_inst", "nil index", "update", 1},
                                     {"b_inst", "asset missing", "awake", 0}};
    errors.by_component["a_inst"] = {{"a_inst", "bad field", "init", 0}};
    EXPECT_EQ(component_errors_text(errors),
              "[a_inst][engine] init: bad field\n[b_inst][lua] update: nil index\n"
              "[b_inst][engine] awake: asset missing");
}

TEST_F(RegistryViews, EntityErrorsArePublishedOnChangeAndEmptyOnceWhenCleared) {
    run_registries(false);
    EXPECT_TRUE(resolver.snapshot().entity_errors.empty());
    errors["door"] = "[Door][lua] update: boom";
    run_registries(false);
    EXPECT_EQ(resolver.snapshot().entity_errors, errors);
    // Wiping the field by hand makes a second publication visible: had the pass written the same
    // errors again, the map would not be empty.
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) { record.entity_errors = {}; });
    run_registries(false);
    EXPECT_TRUE(resolver.snapshot().entity_errors.empty())
        << "unchanged errors are not republished";
    errors.clear();
    // A planted entry stands in the record when the errors go away. If the pass merely skipped an
    // empty map, "stale" would survive, so this shows that it writes the empty one.
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) {
        record.entity_errors = {{"stale", "x"}};
    });
    run_registries(false);
    EXPECT_TRUE(resolver.snapshot().entity_errors.empty()) << "the last error going empties it";
}

// The sources of these runs carry no script log, so the view is filled from the log ring.
TEST_F(RegistryViews, TheScriptLogFallsBackToTheLogStoresRecords) {
    VORN_INFO("[test] a line for the log view");
    run_registries(false);
    const std::string text = read_text(resolver, "/vorn/runtime/logs/script");
    EXPECT_NE(text.find("[test] a line for the log view\n"), std::string::npos) << text;
    // The ring is read again here, so the texts match only if nothing is logged between the sync
    // and this comparison.
    EXPECT_EQ(text, log::format_log_entries(log::log_ring_snapshot()));
    resolver.update_snapshot(
        [](vfs::RuntimeViewSnapshot& record) { record.script_log_text.reset(); });
    run_registries(false);
    EXPECT_FALSE(resolver.snapshot().script_log_text) << "an unchanged store is not rendered";
}

TEST_F(RegistryViews, AssetsInUseAreListedWithWhatTheEngineKnowsOfThem) {
    MaterialDefinition glass;
    glass.name = "glass";
    glass.shader = "clear";
    ASSERT_TRUE(materials.register_material(glass));
    {
        Model crate;
        crate.meshes.resize(1);
        crate.meshes[0].positions.resize(8);
        crate.meshes[0].indices.resize(36);
        (*models.lock())["crate"] = crate;
    }
    // Tracking goes through a free function and not through a fixture member, so the entries are
    // not tied to this fixture. The clear_asset_tracking() call further down removes them again.
    scripting::track_asset_dependencies(nullptr, "door", "mesh", "crate", "G-crate");
    scripting::track_asset_dependencies(nullptr, "door", "mesh", "ghost", "G-ghost");
    scripting::track_asset_dependencies(nullptr, "door", "material", "glass", "G-glass");
    scripting::track_asset_dependencies(nullptr, "door", "texture", "wood", "G-wood");
    run_registries(false);
    EXPECT_EQ(ticks("runtime_assets"), 1u);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/assets/glass.material/mat.yaml"),
              "name: \"glass\"\nshader: \"clear\"\nproperties: []\n");
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/assets/crate.mesh/info"),
              "mesh: crate\nprimitives: 1\nvertices: 8\nindices: 36\n");
    // "ghost" is tracked but has no model in the store, so its file holds the name and no counts,
    // unlike "crate" above.
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/assets/ghost.mesh/info"), "mesh: ghost\n");
    auto listed = resolver.snapshot().runtime_assets;
    ASSERT_TRUE(listed);
    std::vector<std::string> order;
    for (const auto& record : *listed)
        order.push_back(record.kind + "/" + record.name);
    // Sorted by kind, then by name: the glass material leads although both meshes were tracked
    // before it.
    EXPECT_EQ(order, (std::vector<std::string>{"material/glass", "mesh/crate", "mesh/ghost",
                                               "texture/wood"}));
    EXPECT_TRUE(listed->back().files.empty()) << "other kinds carry no file";

    run_registries(false);
    EXPECT_EQ(ticks("runtime_assets"), 1u) << "nothing changed";

    scripting::clear_asset_tracking();
    // Clearing the tracking publishes an empty list over the old one. The same run repeated below,
    // with the flags still true, must not publish it again, so the wiped field stays unset.
    run_registries(true);
    ASSERT_TRUE(resolver.snapshot().runtime_assets);
    EXPECT_TRUE(resolver.snapshot().runtime_assets->empty()) << "the view empties once";
    resolver.update_snapshot(
        [](vfs::RuntimeViewSnapshot& record) { record.runtime_assets.reset(); });
    run_registries(true);
    EXPECT_FALSE(resolver.snapshot().runtime_assets);
}

// The connection decides first: without one the mode is "play", even when "edit" is passed in.
// With one, the given mode is used, and an empty mode becomes "edit".
TEST(StateView, ModeEntitiesAndSync) {
    struct Case {
        const char* mode;
        std::size_t entities;
        bool connected;
        const char* text;
    };
    const Case cases[] = {
        {"edit", 3, true, "mode: edit\nentities: 3\nsync: connected\n"},
        {"", 0, true, "mode: edit\nentities: 0\nsync: connected\n"},
        {"play", 1, true, "mode: play\nentities: 1\nsync: connected\n"},
        {"edit", 2, false, "mode: play\nentities: 2\nsync: disconnected\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state_view_text(c.mode, c.entities, c.connected), c.text) << c.mode;
}

TEST_F(RegistryViews, TheStateViewIsPublishedOnlyWhenItsTextChanges) {
    run_registries(false);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/STATE"),
              "mode: play\nentities: 0\nsync: disconnected\n");
    resolver.update_snapshot([](vfs::RuntimeViewSnapshot& record) { record.state_text.reset(); });
    run_registries(false);
    EXPECT_FALSE(resolver.snapshot().state_text) << "an equal text is not republished";
    // The runs set no mode, so connecting is enough to turn "play" into "edit". Both the mode line
    // and the sync line change, and the new text is published.
    session = SnapshotSession{true, 1, 20.0, {}};
    run_registries(false);
    EXPECT_EQ(read_text(resolver, "/vorn/runtime/STATE"),
              "mode: edit\nentities: 0\nsync: connected\n");
}

TEST(LightingViewJson, EncodesLightsInKeyOrderWithWidenedFloats) {
    SceneLighting lighting;
    lighting.directional = {
        {0.0f, -1.0f, 0.0f}, {1.0f, 0.5f, 0.25f}, std::numeric_limits<float>::quiet_NaN()};
    lighting.ambient = {{0.1f, 0.2f, 0.3f}, 0.8f};
    EXPECT_EQ(
        lighting_view_json(lighting),
        R"({"ambient":{"color":[0.10000000149011612,0.20000000298023224,0.30000001192092896],)"
        R"("intensity":0.800000011920929},)"
        R"("directional":{"color":[1.0,0.5,0.25],"direction":[0.0,-1.0,0.0],"intensity":null},)"
        R"("point_lights":[]})");

    ScenePointLight first;
    first.position = {1.0f, 2.0f, 3.0f};
    first.entity_id = "lamp";
    first.radius = std::numeric_limits<float>::infinity();
    ScenePointLight second;  // no entity behind it
    lighting.point_lights = {first, second};
    // Parsed back so that each light can be checked alone. The one without an entity still gets an
    // "id" key, with an empty string.
    auto doc = nlohmann::json::parse(lighting_view_json(lighting));
    ASSERT_EQ(doc["point_lights"].size(), 2u);
    EXPECT_EQ(
        doc["point_lights"][0].dump(),
        R"({"color":[1.0,1.0,1.0],"id":"lamp","intensity":1.0,"position":[1.0,2.0,3.0],"radius":null})");
    EXPECT_EQ(doc["point_lights"][1]["id"], "");
}

TEST(SkyViewJson, WritesEighteenKeysInByteOrder) {
    SkySettings sky;
    sky.sun_intensity = 0.8f;
    sky.material_name = "Sunset";
    auto text = sky_view_json(sky);
    // rfind with position 0 matches only at the start of the text. Together with the closing brace
    // in the next check it pins the first and the last key.
    EXPECT_EQ(text.rfind(R"({"auto_cycle":false,)", 0), 0u) << text;
    EXPECT_NE(
        text.find(
            R"("zenith_color":[0.10000000149011612,0.30000001192092896,0.6000000238418579]})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("sun_intensity":0.800000011920929)"), std::string::npos);
    EXPECT_NE(text.find(R"("material_name":"Sunset")"), std::string::npos);
    // Holds for the whole text because the material name set above contains no space either;
    // compact output adds none of its own.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text).size(), 18u);
}

TEST(SkyViewJson, NamesEveryType) {
    const std::pair<SkyType, const char*> cases[] = {
        {SkyType::Procedural, "procedural"}, {SkyType::Cubemap, "cubemap"},
        {SkyType::Equirect, "equirect"},     {SkyType::Solid, "solid"},
        {SkyType::Material, "material"},     {SkyType::None, "none"},
    };
    // A fresh SkySettings for each type keeps the cases independent, and parsing the text checks
    // the value itself rather than its place in the string.
    for (const auto& [type, name] : cases) {
        SkySettings sky;
        sky.sky_type = type;
        EXPECT_EQ(nlohmann::json::parse(sky_view_json(sky))["sky_type"], name);
    }
}

TEST(LightingViewJson, InvalidUtf8InAnIdDoesNotThrow) {
    SceneLighting lighting;
    ScenePointLight light;
    // The byte 0xff cannot occur in valid UTF-8. By default nlohmann::json throws when it dumps
    // such a string, so the encoder has to handle bad bytes differently, and the result must still
    // parse as JSON.
    light.entity_id = std::string("bad\xff", 4);
    lighting.point_lights = {light};
    std::string text;
    EXPECT_NO_THROW(text = lighting_view_json(lighting));
    EXPECT_TRUE(nlohmann::json::accept(text));
}

}  // namespace
}  // namespace vorn::engine
