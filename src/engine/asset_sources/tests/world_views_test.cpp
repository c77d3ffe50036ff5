// The live world as the scene VFS shows it: the entity projection, the task, profiler and
// script-log providers, and the file-system interface on a runtime.

#include "vorn_engine/world_views.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include <ecs/transform.hpp>
#include <vorn_reflect/component_registry.hpp>

#include "vorn_components/hierarchy.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/registration.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/sync.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

namespace vorn::engine {
namespace {

namespace c = components;
using nlohmann::json;

class WorldViews : public ::testing::Test {
  protected:
    void SetUp() override { c::register_engine_components(world, registry); }
    ecs::Entity spawn(const std::string& id, const std::string& name) {
        ecs::Entity e = world.spawn();
        EXPECT_TRUE(world.insert(e, c::identity::EntityId{id}));
        EXPECT_TRUE(world.insert(e, c::identity::Name{name}));
        EXPECT_TRUE(world.insert(e, c::identity::SceneOwner{"main"}));
        return e;
    }
    // An entity at (1, 2, 3) with a script instance "sc_1" of Health {hp = 5}.
    ecs::Entity spawn_scripted(const std::string& id, const std::string& name) {
        ecs::Entity e = spawn(id, name);
        ecs::Transform t;
        t.translation = {1, 2, 3};
        EXPECT_TRUE(world.insert(e, t));
        c::scripting::ScriptComponents scripts;
        scripts.add_with_instance_id("Health", std::nullopt, "sc_1",
                                     vorn::reflect::JsonValue(json{{"hp", 5}}));
        EXPECT_TRUE(world.insert(e, std::move(scripts)));
        return e;
    }
    std::string read(const std::string& path) {
        auto bytes = vfs->read(path);
        return bytes ? fs::to_string(*bytes) : "<" + bytes.error().message + ">";
    }

    ecs::World world;
    vorn::reflect::ReflectRegistry registry;
    std::shared_ptr<vfs::SceneVfs> vfs = std::make_shared<vfs::SceneVfs>();
};

TEST_F(WorldViews, EntityTreeReachesTheRuntimeViews) {
    ecs::Entity root = spawn("ent_root", "Root");
    ecs::Transform t;
    t.translation = {1, 2, 3};
    t.scale = {0.5f, 1, 1};
    ASSERT_TRUE(world.insert(root, t));
    ASSERT_TRUE(world.insert(root, c::sync::SyncEntity{.sync_id = 255, .owner = 3}));
    c::scripting::ScriptComponents scripts;
    scripts.add_with_instance_id("Health", std::nullopt, "sc_1",
                                 vorn::reflect::JsonValue(json{{"hp", 5}}));
    ASSERT_TRUE(world.insert(root, std::move(scripts)));
    ecs::Entity arm = spawn("ent_arm", "Arm");
    ASSERT_TRUE(world.set_parent(arm, root));
    ASSERT_TRUE(world.insert(arm, c::hierarchy::Hidden{}));
    world.spawn();  // an entity without an id stays out of the views

    WorldViewPublisher publisher(vfs);
    const auto projected = publisher.project(world, registry);
    ASSERT_EQ(projected.size(), 2u);
    const auto& r = projected[0].id == "ent_root" ? projected[0] : projected[1];
    const auto& a = projected[0].id == "ent_arm" ? projected[0] : projected[1];
    EXPECT_EQ(r.scene, "main");
    EXPECT_FALSE(r.parent);
    EXPECT_EQ(a.parent, "ent_root");
    EXPECT_TRUE(a.hidden);
    EXPECT_EQ(r.sync_id, 255u);
    EXPECT_TRUE(std::find(r.components.begin(), r.components.end(), "Transform") !=
                r.components.end());
    ASSERT_NE(r.find_component("Health"), nullptr);
    EXPECT_EQ(r.find_component("Health")->instance_id, "sc_1");

    publisher.publish(world, registry);
    const std::string base = "/vorn/runtime/layers/main/entities/";
    EXPECT_EQ(json::parse(read(base + "Root/position")), (json{{"x", 1}, {"y", 2}, {"z", 3}}));
    EXPECT_EQ(read(base + "Root/children/Arm/id"), "ent_arm");
    const std::string summary = read(base + "Root");
    EXPECT_NE(summary.find("sync_id: 0xff\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("  - Arm (ent_arm)\n"), std::string::npos) << summary;
    EXPECT_EQ(json::parse(read(base + "Root/components/Health"))["public"], (json{{"hp", 5}}));
    EXPECT_EQ(json::parse(read(base + "Root/components/Transform"))["public"]["scale"],
              (json{{"x", 0.5}, {"y", 1}, {"z", 1}}));

    // A changed component is documented anew; an unchanged one keeps its cached text.
    world.get_mut<ecs::Transform>(root)->scale = {2, 2, 2};
    publisher.publish(world, registry);
    EXPECT_EQ(json::parse(read(base + "Root/components/Transform"))["public"]["scale"],
              (json{{"x", 2}, {"y", 2}, {"z", 2}}));
    EXPECT_EQ(json::parse(read(base + "Root/scale")), (json{{"x", 2}, {"y", 2}, {"z", 2}}));

    ASSERT_TRUE(world.despawn(arm));
    publisher.publish(world, registry);
    EXPECT_EQ(read(base + "Root/children/Arm/id"), "<entity not found>");
}

// A component's document is made when first read, yet shows the component as it was when
// published: later writes, and the entity's despawn, reach the views only with the next
// publication.
TEST_F(WorldViews, DocumentsShowTheComponentsAsPublished) {
    ecs::Entity root = spawn("ent_root", "Root");
    ecs::Transform t;
    t.translation = {1, 2, 3};
    ASSERT_TRUE(world.insert(root, t));
    WorldViewPublisher publisher(vfs);
    publisher.publish(world, registry);
    const std::string path = "/vorn/runtime/layers/main/entities/Root/components/Transform";
    const json published = {{"x", 1}, {"y", 2}, {"z", 3}};

    world.get_mut<ecs::Transform>(root)->translation = {9, 9, 9};
    EXPECT_EQ(json::parse(read(path))["public"]["translation"], published);
    ASSERT_TRUE(world.despawn(root));
    EXPECT_EQ(json::parse(read(path))["public"]["translation"], published) << "read again";

    publisher.publish(world, registry);
    EXPECT_EQ(read(path).find("<"), 0u) << "gone with the next publication";
}

// The publisher finds each component's reflected type once; a registry that learns the type
// after a publication has it documented from the next change on.
TEST_F(WorldViews, ATypeRegisteredAfterAPublicationIsDocumented) {
    ecs::Entity root = spawn("ent_root", "Root");
    vorn::reflect::ReflectRegistry partial;
    partial.component_ids = registry.component_ids;  // the names, not yet their types
    WorldViewPublisher publisher(vfs);
    const auto name_document = [&](const vorn::reflect::ReflectRegistry& with) {
        const auto projected = publisher.project(world, with);
        const auto* record = projected.size() == 1 ? projected[0].find_component("Name") : nullptr;
        return record ? record->first_fields_json.text().value_or("") : std::string("<none>");
    };
    EXPECT_EQ(name_document(partial).find("Root"), std::string::npos);

    partial.type_registry = registry.type_registry;
    partial.type_ids = registry.type_ids;
    world.get_mut<c::identity::Name>(root)->name = "Renamed";
    EXPECT_NE(name_document(partial).find("Renamed"), std::string::npos);
}

// Everything a reader of the runtime views can see of one projected entity.
std::string shown(const vfs::ProjectedEntity& e) {
    const auto floats = [](const auto& v) {
        std::string out;
        if (v)
            for (float f : *v)
                out += std::to_string(f) + " ";
        return out;
    };
    std::string out = e.id + "|" + e.name + "|" + e.parent.value_or("-") + "|" + e.scene + "|" +
                      e.layer + "|" + floats(e.position) + floats(e.rotation) + floats(e.scale) +
                      "|" + std::to_string(e.sync_id) + "|" + std::to_string(e.owner) + "|" +
                      (e.hidden ? "hidden" : "shown") + "|";
    for (const auto& c : e.components)
        out += c + ",";
    for (const auto& record : e.component_records)
        out += record.type + "=" + record.instance_id + ":" + record.name.value_or("") + ":" +
               record.first_fields_json.text().value_or("") + ";";
    return out;
}

std::vector<std::string> projection_of(vfs::SceneVfs& vfs) {
    std::vector<std::string> out;
    auto projection = vfs.resolver().projection();
    std::shared_lock guard(projection->lock);
    for (const auto& e : projection->projection.entities())
        out.push_back(shown(e));
    return out;
}

// After the first publication only what changed is projected again, and what the views show
// is what a projection of the whole world would show.
TEST_F(WorldViews, PublicationsProjectOnlyWhatChanged) {
    ecs::Entity root = spawn("ent_root", "Root");
    ASSERT_TRUE(world.insert(root, ecs::Transform{}));
    ecs::Entity arm = spawn("ent_arm", "Arm");
    ASSERT_TRUE(world.set_parent(arm, root));
    ASSERT_TRUE(world.insert(arm, ecs::Transform{}));
    ecs::Entity lamp = spawn("ent_lamp", "Lamp");
    ASSERT_TRUE(world.insert(lamp, c::hierarchy::Hidden{}));
    WorldViewPublisher publisher(vfs);
    const auto transform = world.component_id<ecs::Transform>();
    ASSERT_TRUE(transform);
    const auto ticks = world.component_ticks(root, *transform);
    publisher.publish(world, registry);
    EXPECT_EQ(world.component_ticks(root, *transform)->changed, ticks->changed)
        << "documenting a component is no change of it";
    const std::string base = "/vorn/runtime/layers/main/entities/";
    ASSERT_EQ(read(base + "Lamp/id"), "ent_lamp");

    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint64_t entities, documents;  // projected and serialised (id and name are documented)
        std::pair<const char*, const char*> read;  // path below the layer's entities, text seen
    };
    ecs::Entity bolt, nut;
    const Step steps[] = {
        {"nothing changed", [] {}, 0, 0, {"Root/children/Arm/id", "ent_arm"}},
        {"a transform changed",
         [&] {
             world.get_mut<ecs::Transform>(arm)->translation = {4, 5, 6};
         },
         1,
         1,
         {"Root/children/Arm/position", R"({"x":4,"y":5,"z":6})"}},
        {"an entity spawned",
         [&] { bolt = spawn("ent_bolt", "Bolt"); },
         1,
         2,
         {"Bolt/id", "ent_bolt"}},
        {"a component removed",
         [&] { world.remove<c::hierarchy::Hidden>(lamp); },
         1,
         0,
         {"Lamp/id", "ent_lamp"}},
        {"equal plain values share a document text, a different one gets its own",
         [&] {
             ecs::Transform pinned;
             pinned.translation = {7, 7, 7};
             for (const char* name : {"Pin1", "Pin2"}) {
                 const ecs::Entity pin = spawn(std::string("ent_") + name, name);
                 ASSERT_TRUE(world.insert(pin, pinned));
             }
             world.get_mut<ecs::Transform>(root)->translation = {7, 7, 8};
         },
         3,
         7,
         {"Pin2/position", R"({"x":7,"y":7,"z":7})"}},
        {"a parent's id changed: its children name it anew",
         [&] { world.get_mut<c::identity::EntityId>(root)->id = "ent_trunk"; },
         2,
         1,
         {"Root/children/Arm/id", "ent_arm"}},
        {"an entity despawned",
         [&] { ASSERT_TRUE(world.despawn(lamp)); },
         0,
         0,
         {"Lamp/id", "<entity not found>"}},
        {"an entity spawned and despawned between publications projects nothing",
         [&] { ASSERT_TRUE(world.despawn(spawn("ent_flash", "Flash"))); },
         0,
         0,
         {"Flash/id", "<entity not found>"}},
        {"a slot left and was taken again",
         [&] {
             ASSERT_TRUE(world.despawn(bolt));
             nut = spawn("ent_nut", "Nut");
         },
         1,
         2,
         {"Bolt/id", "<entity not found>"}},
        {"a published slot left, taken and left again between publications",
         [&] {
             ASSERT_TRUE(world.despawn(nut));
             const ecs::Entity blip = spawn("ent_blip", "Blip");
             ASSERT_EQ(blip.index, nut.index);
             ASSERT_TRUE(world.despawn(blip));
         },
         0,
         0,
         {"Nut/id", "<entity not found>"}},
        {"an id removed takes the entity out of the views",
         [&] { world.remove<c::identity::EntityId>(root); },
         1,
         0,
         {"Root/id", "<entity not found>"}},
    };
    for (const auto& step : steps) {
        const auto before = publisher.counts();
        step.change();
        publisher.publish(world, registry);
        const auto after = publisher.counts();
        EXPECT_EQ(after.entities - before.entities, step.entities) << step.what;
        EXPECT_EQ(after.documents - before.documents, step.documents) << step.what;
        const std::string seen = read(base + step.read.first);
        if (step.read.second[0] == '{')
            EXPECT_EQ(json::parse(seen), json::parse(step.read.second)) << step.what;
        else
            EXPECT_EQ(seen, step.read.second) << step.what;

        auto whole = std::make_shared<vfs::SceneVfs>();
        WorldViewPublisher fresh(whole);
        fresh.publish(world, registry);
        EXPECT_EQ(projection_of(*vfs), projection_of(*whole)) << step.what;
    }
}

// What the views show only through another component or another entity, and an id that
// names a new entity in a slot the views already show: each must reach the views with the
// next publication, as a projection of the whole world would show it.
TEST_F(WorldViews, IndirectChangesAndReusedIdsReachTheNextPublication) {
    ecs::Entity root = spawn_scripted("ent_root", "Root");
    ecs::Entity arm = spawn("ent_arm", "Arm");
    ASSERT_TRUE(world.set_parent(arm, root));
    WorldViewPublisher publisher(vfs);
    publisher.publish(world, registry);
    const std::string base = "/vorn/runtime/layers/main/entities/";

    const auto scripts_of = [&](ecs::Entity e) -> c::scripting::ScriptComponents& {
        return *world.get_mut<c::scripting::ScriptComponents>(e);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string path;  // below the layer's entities
        std::string seen;  // JSON compared as JSON, else the text
    };
    const Step steps[] = {
        {"nothing changed: a script instance keeps its data", [] {}, "Root/components/Health",
         R"({"enabled":true,"instance_id":"sc_1","public":{"hp":5},"type":"Health"})"},
        {"a script instance's initial data changed",
         [&] {
             scripts_of(root).instances[0].init_data = vorn::reflect::JsonValue(json{{"hp", 9}});
         },
         "Root/components/Health",
         R"({"enabled":true,"instance_id":"sc_1","public":{"hp":9},"type":"Health"})"},
        {"a second instance joined the entity's scripts",
         [&] {
             scripts_of(root).add_with_instance_id("Mana", std::nullopt, "sc_2",
                                                   vorn::reflect::JsonValue(json{{"mp", 1}}));
         },
         "Root/components/Mana",
         R"({"enabled":true,"instance_id":"sc_2","public":{"mp":1},"type":"Mana"})"},
        {"an instance disabled", [&] { scripts_of(root).instances[0].enabled = false; },
         "Root/components/Health",
         R"({"enabled":false,"instance_id":"sc_1","public":{"hp":9},"type":"Health"})"},
        {"a parent renamed: its child's path follows",
         [&] { world.get_mut<c::identity::Name>(root)->name = "Trunk"; }, "Trunk/children/Arm/id",
         "ent_arm"},
        {"the id despawned and spawned again in the same slot, without the scripts",
         [&] {
             const ecs::Entity old = root;
             ASSERT_TRUE(world.despawn(arm));  // so that the root's slot is the next one taken
             ASSERT_TRUE(world.despawn(root));
             root = spawn("ent_root", "Root");
             ASSERT_EQ(root.index, old.index);
             ecs::Transform moved;
             moved.translation = {7, 8, 9};
             ASSERT_TRUE(world.insert(root, moved));
         },
         "Root/components/Health", "<component path not found: Root/components/Health>"},
        {"the respawned entity shows its own transform", [] {}, "Root/position",
         R"({"x":7,"y":8,"z":9})"},
        {"the id moved to an entity in another slot",
         [&] {
             ASSERT_TRUE(world.despawn(root));
             world.spawn();  // takes the freed slot
             root = spawn("ent_root", "Crown");
         },
         "Crown/id", "ent_root"},
    };
    for (const auto& step : steps) {
        step.change();
        publisher.publish(world, registry);
        const std::string seen = read(base + step.path);
        if (step.seen[0] == '{')
            EXPECT_EQ(json::parse(seen, nullptr, false), json::parse(step.seen)) << step.what;
        else
            EXPECT_EQ(seen, step.seen) << step.what;

        auto whole = std::make_shared<vfs::SceneVfs>();
        WorldViewPublisher fresh(whole);
        fresh.publish(world, registry);
        EXPECT_EQ(projection_of(*vfs), projection_of(*whole)) << step.what;
    }
}

TEST_F(WorldViews, TaskAndLogProviders) {
    scripting::clear_task_snapshot_stores();
    scripting::clear_script_logs();
    const auto providers = engine_resolver_providers();
    EXPECT_FALSE(providers.script_log());
    EXPECT_FALSE(providers.finished_task(-7));
    EXPECT_TRUE(providers.finished_task_list().empty());

    scripting::TaskSnapshot failed;
    failed.handle = -7;
    failed.status = "failed";
    failed.error = "boom";
    failed.finished = true;
    failed.duration_ms = std::numeric_limits<double>::infinity();
    failed.log_lines = {"a", "b"};
    failed.tool_results = {R"({"ok":true})"};
    scripting::push_recently_finished(failed);
    EXPECT_EQ(providers.finished_task_list(), (std::vector<std::string>{"-7"}));
    const auto text = providers.finished_task(-7);
    ASSERT_TRUE(text);
    const json object = json::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "cancelled", "currently_running", "deferred", "duration_ms", "error",
                        "finished", "finished_at", "handle", "label", "output", "result_full",
                        "result_preview", "source_name", "started_at", "status", "tool_results",
                        "waiting_on_promise", "waiting_on_time"}));
    EXPECT_TRUE(object["duration_ms"].is_null()) << "a non-finite number is written as null";
    EXPECT_EQ(object["handle"], -7);
    EXPECT_EQ(object["tool_results"], json::parse(R"([{"ok":true}])"));
    EXPECT_FALSE(providers.live_task(-7)) << "ended tasks are answered by the finished view only";

    for (int i = 0; i < 201; ++i) {
        scripting::emit_script_log("info", "line " + std::to_string(i),
                                   i == 200 ? std::optional<std::string>("Door") : std::nullopt,
                                   i == 200 ? std::optional<std::string>("ent_1") : std::nullopt);
    }
    const auto log = providers.script_log();
    ASSERT_TRUE(log);
    const std::string log_text = fs::to_string(*log);
    EXPECT_EQ(std::count(log_text.begin(), log_text.end(), '\n'), 200)
        << "the view holds the newest 200 entries";
    EXPECT_EQ(log_text.find("line 0\n"), std::string::npos);
    EXPECT_NE(log_text.find("[info] [Door@ent_1] line 200\n"), std::string::npos) << log_text;
    scripting::clear_script_logs();
    scripting::clear_task_snapshot_stores();
}

// A runtime that runs each task at once on the caller's thread, counting them.
class InlineRuntime final : public AsyncRuntimeHandle {
  public:
    void spawn(std::function<void()> task) override {
        ++spawned;
        task();
    }
    int spawned = 0;
};

TEST_F(WorldViews, FileSystemRunsOnTheRuntime) {
    auto runtime = std::make_shared<InlineRuntime>();
    auto files = make_world_file_system(vfs, runtime);
    ASSERT_TRUE(files->write_str("/vorn/source/a.txt", "hello").get());
    const auto text = files->read_to_string("source/a.txt").get();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello");
    EXPECT_EQ(runtime->spawned, 2);

    auto threaded = make_world_file_system(vfs, nullptr);
    EXPECT_TRUE(threaded->exists("/vorn/source/a.txt").get());
}

}  // namespace
}  // namespace vorn::engine
