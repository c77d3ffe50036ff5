// The entity projection, task and job views of /vorn/runtime, read and listed.

#include <gtest/gtest.h>

#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::vfs {
namespace {

std::string view_text(const VfsResult<Bytes>& r) {
    if (r) return fs::to_string(*r);
    return std::string(r.error().kind == fs::FsErrorKind::NotFound ? "NotFound: " : "Other: ") +
           r.error().message;
}

std::string view_text(const VfsResult<std::vector<std::string>>& r) {
    if (!r)
        return std::string(r.error().kind == fs::FsErrorKind::NotFound ? "NotFound: " : "Other: ") +
               r.error().message;
    std::string out;
    for (const auto& n : *r)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

class EntityViews : public ::testing::Test {
  protected:
    void SetUp() override {
        ProjectedEntity root{"r1",
                             "Root",
                             {"Light", "ns/Health", "ns/Mana"},
                             std::nullopt,
                             {},
                             std::nullopt,
                             std::array<float, 4>{0, 0, 0, 1},
                             std::nullopt,
                             255,
                             3,
                             "main",
                             "",
                             false};
        root.component_records.push_back(
            {"i1", "Light", std::string("sun"), true, R"({"b":1,"a":2})", std::nullopt});
        ProjectedEntity arm{"a1",
                            "Arm",
                            {},
                            std::string("r1"),
                            {},
                            std::array<float, 3>{1, 0.5f, -2},
                            std::nullopt,
                            std::nullopt,
                            0,
                            0,
                            "main",
                            "",
                            false};
        ProjectedEntity lamp1{"l1", "Lamp", {}, std::nullopt, {}, {},   {},
                              {},   0,      0,  "main",       "", false};
        ProjectedEntity lamp2{"l2", "Lamp", {}, std::nullopt, {}, {},   {},
                              {},   0,      0,  "main",       "", false};
        ProjectedEntity hidden{"h1", "Hidden", {}, std::nullopt, {}, {},  {},
                               {},   0,        0,  "main",       "", true};
        ProjectedEntity ui{"u1", "Hud", {}, std::nullopt, {},        {},   {},
                           {},   0,     0,  "main",       "overlay", false};
        std::unique_lock guard(resolver.projection()->lock);
        resolver.projection()->projection.set_entities({root, arm, lamp1, lamp2, hidden, ui});
    }
    std::string read(const std::string& rest) { return view_text(resolver.read_entity_path(rest)); }
    std::string list(const std::string& rest) {
        return view_text(resolver.list_dir("/vorn/runtime/layers" + rest));
    }
    VirtualResolver resolver;
};

TEST_F(EntityViews, Reads) {
    const std::pair<const char*, std::string> cases[] = {
        {"Root/id", "r1"},
        {"Root/children/Arm/position", "{\n  \"x\": 1,\n  \"y\": 0.5,\n  \"z\": -2\n}"},
        {"Root/rotation", "{\n  \"w\": 1,\n  \"x\": 0,\n  \"y\": 0,\n  \"z\": 0\n}"},
        {"Root/children/Arm/rotation", "NotFound: no transform"},
        {"Ghost/id", "NotFound: entity not found"},
        {"Root/components", "Other: cannot read directory (components)"},
        {"Root/components/ns",
         "Other: cannot read directory (component namespace): Root/components/ns"},
        {"Root/components/ns/Health", "NotFound: component 'ns/Health' not found"},
        {"Root/components/Nope", "NotFound: component path not found: Root/components/Nope"},
        {"Root/components/Light",
         "{\n  \"enabled\": true,\n  \"instance_id\": \"i1\",\n  \"name\": \"sun\",\n  \"public\": "
         "{\n    \"a\": 2,\n"
         "    \"b\": 1\n  },\n  \"type\": \"Light\"\n}"},
        {"Root/foo/Bar", "NotFound: entity not found: Root/foo/Bar"},
        {"Root/errors", "(none)"},
        {"Root/animation_state", "{\"error\": \"no AnimGraph on this entity\"}"},
        {"", "Other: cannot read directory"},
        {"Root",
         "name: Root\nid: r1\nrotation: [0, 0, 0, 1]\nchildren:\n  - Arm (a1)\nsynced: "
         "true\nsync_id: 0xff\n"
         "owner: peer_3\ncomponents: [Light, ns/Health, ns/Mana]\n"},
        {"Root/children/Arm", "name: Arm\nid: a1\nposition: [1, 0.5, -2]\nparent: Root (r1)\n"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(read(path), expected) << path;
    const std::string help = read("Ghost/animation_command");
    EXPECT_EQ(help.size(), 293u);
    EXPECT_EQ(help.rfind("Write JSON commands to this path to control the AnimGraph.\n", 0), 0u);
    EXPECT_EQ(view_text(resolver.read("/vorn/runtime/layers/main/entities/Root/id")), "r1");
}

// The cameras view: every projected entity with a Camera, keyed by id, with its camera
// documents; one camera by id; a file however many cameras there are.
TEST(CameraView, ShowsTheProjectedCameras) {
    VirtualResolver resolver;
    EXPECT_EQ(view_text(resolver.read("/vorn/runtime/cameras")), "{}");
    ProjectedEntity main;
    main.id = "c1";
    main.name = "Main";
    main.components = {"Camera", "CameraData"};
    main.component_records.push_back(
        {"i1", "Camera", std::nullopt, true, R"({"priority":2,"active":true})", std::nullopt});
    main.component_records.push_back(
        {"i2", "CameraData", std::nullopt, true, R"({"fov":60})", std::nullopt});
    ProjectedEntity lamp;
    lamp.id = "l1";
    lamp.name = "Lamp";
    lamp.components = {"Light"};
    lamp.order = 1;
    {
        std::unique_lock guard(resolver.projection()->lock);
        resolver.projection()->projection.set_entities({main, lamp});
    }
    const std::string one =
        "{\n  \"Camera\": {\n    \"active\": true,\n    \"priority\": 2\n  },\n  "
        "\"CameraData\": {\n    \"fov\": 60\n  },\n  \"name\": \"Main\"\n}";
    const std::pair<const char*, std::string> cases[] = {
        {"/vorn/runtime/cameras/c1", one},
        {"/vorn/runtime/cameras/l1", "NotFound: camera 'l1' not found"},
        {"/vorn/runtime/cameras/nobody", "NotFound: camera 'nobody' not found"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(view_text(resolver.read(path)), expected) << path;
    const std::string all = view_text(resolver.read("/vorn/runtime/cameras"));
    EXPECT_EQ(all.rfind("{\n  \"c1\": {", 0), 0u) << all;
    EXPECT_EQ(all.find("l1"), std::string::npos) << all;
    auto stat = resolver.stat_entry("/vorn/runtime/cameras");
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->is_file);
}

TEST_F(EntityViews, Listings) {
    const std::pair<const char*, std::string> cases[] = {
        {"", "main,overlay"},
        {"/ghost", "NotFound: scene layer 'ghost' not found"},
        {"/main", "entities"},
        {"/main/props", "NotFound: unknown path under layer: props"},
        {"/main/entities", "Hud,Lamp,Root"},
        {"/overlay/entities", "Hud"},
        {"/main/entities/Root", "id,children,components,animation_state,animation_command"},
        {"/main/entities/Root/children/Arm",
         "id,position,rotation,scale,animation_state,animation_command"},
        {"/main/entities/Lamp", "id,animation_state,animation_command"},
        {"/main/entities/Root/children", "Arm"},
        {"/main/entities/Root/components", "Light,ns/Health,ns/Mana"},
        {"/main/entities/Root/components/ns", "Health,Mana"},
        {"/main/entities/Root/components/ns/Health",
         "Other: not a directory (component leaf): Root/components/ns/Health"},
        {"/main/entities/Ghost", "NotFound: entity path not found: Ghost"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(list(path), expected) << path;
}

class TaskViews : public ::testing::Test {
  protected:
    void SetUp() override {
        ResolverProviders p;
        p.live_task = [this](std::int32_t id) -> std::optional<std::string> {
            if (id == 100005) return live_status;
            return std::nullopt;
        };
        p.finished_task = [](std::int32_t id) -> std::optional<std::string> {
            if (id == 100005)
                return R"({"status": "finished", "result_full": "42", "started_at": 1.5})";
            if (id == 7)
                return R"({"status": "failed", "error": "boom", "output": ["a", 1, "b"], "label": "job"})";
            return std::nullopt;
        };
        p.live_task_list = [] { return std::vector<std::string>{"100005"}; };
        p.finished_task_list = [] { return std::vector<std::string>{"100005", "7", "x", "9"}; };
        p.jobs_snapshot = []() -> std::optional<std::string> {
            return R"({"phases": {"simulate": [{"id": 7, "name": "step", "status": "ok"}, {"id": 8}, {"id": -1}], "draw": []}})";
        };
        p.job_destroy = [](std::string_view phase, std::string_view job) {
            return phase == "simulate" && job == "7";
        };
        resolver.set_providers(p);
    }
    std::string read(const std::string& path) { return view_text(resolver.read(path)); }
    std::string list(const std::string& path) { return view_text(resolver.list_dir(path)); }
    std::string live_status = R"({"status": "running"})";
    VirtualResolver resolver;
};

TEST_F(TaskViews, TaskFilesByBucket) {
    EXPECT_EQ(read("/vorn/runtime/tasks/100005/status.txt"), "running");
    live_status = R"({"status": "finished"})";
    EXPECT_EQ(read("/vorn/runtime/tasks/100005/status.txt"),
              "NotFound: task handle 100005 is not in /runtime/tasks/active");
    EXPECT_EQ(read("/vorn/runtime/tasks/completed/100005/status.txt"), "finished");
    EXPECT_EQ(read("/vorn/runtime/tasks/completed/100005/output.txt"),
              "task 100005 (completed)\nstatus: finished\nstarted_at: 1.500\n\nresult:\n42\n");
    EXPECT_EQ(read("/vorn/runtime/tasks/failed/7/output.txt"),
              "task 7 (failed)\nlabel: job\nstatus: failed\n\noutput:\na\nb\n\nerror:\nboom\n");
    EXPECT_EQ(read("/vorn/runtime/tasks/completed/7/error.txt"),
              "NotFound: task handle 7 is not in /runtime/tasks/completed");
    EXPECT_EQ(read("/vorn/runtime/tasks/completed/8/status.txt"),
              "NotFound: unknown completed task handle: 8");
    EXPECT_EQ(read("/vorn/runtime/tasks/abc"), "NotFound: unknown task path: abc");
    EXPECT_EQ(read("/vorn/runtime/tasks/completed"), "Other: cannot read directory");
    live_status = R"({"status": "running"})";
    EXPECT_EQ(read("/vorn/runtime/tasks/any/100005/output.txt"),
              "task 100005 (running)\nstatus: running\n\n(no terminal output)\n");
}

TEST_F(TaskViews, TaskListings) {
    EXPECT_EQ(list("/vorn/runtime/tasks"), "100005,completed,failed,cancelled,any");
    EXPECT_EQ(list("/vorn/runtime/tasks/completed"), "100005");
    EXPECT_EQ(list("/vorn/runtime/tasks/failed"), "7");
    EXPECT_EQ(list("/vorn/runtime/tasks/any"), "100005,7");
    EXPECT_EQ(list("/vorn/runtime/tasks/123"),
              "summary.json,output.txt,result.txt,error.txt,status.txt");
    EXPECT_EQ(list("/vorn/runtime/tasks/123/status.txt"), "NotFound: not a directory");
}

TEST_F(TaskViews, Jobs) {
    EXPECT_EQ(read("/vorn/runtime/jobs/simulate/7/origin.txt"), "(unknown)");
    EXPECT_EQ(read("/vorn/runtime/jobs/simulate/step/status.txt"), "ok");
    EXPECT_EQ(read("/vorn/runtime/jobs/simulate/9/status.txt"),
              "NotFound: no job '9' in phase 'simulate'");
    EXPECT_EQ(read("/vorn/runtime/jobs/simulate/7/summary.json"),
              "{\n  \"id\": 7,\n  \"name\": \"step\",\n  \"status\": \"ok\"\n}");
    EXPECT_EQ(read("/vorn/runtime/jobs/simulate/7/other.txt"),
              "NotFound: unknown job path: simulate/7/other.txt");
    EXPECT_EQ(list("/vorn/runtime/jobs"), "draw,simulate");
    EXPECT_EQ(list("/vorn/runtime/jobs/simulate"), "step,8,?");
    EXPECT_EQ(list("/vorn/runtime/jobs/nothing"), "NotFound: no phase 'nothing' in substrate");
    EXPECT_EQ(list("/vorn/runtime/jobs/simulate/8"),
              "summary.json,status.txt,last_error.txt,origin.txt");
    EXPECT_EQ(list("/vorn/runtime/jobs/simulate/8/status.txt"), "Other: not a directory");
    EXPECT_FALSE(resolver.remove_job("simulate"));
    EXPECT_EQ(resolver.remove_job("simulate").error().message,
              "refusing to bulk-delete jobs — pick a specific job path");
    EXPECT_TRUE(resolver.remove_job("simulate/7"));
    EXPECT_EQ(resolver.remove_job("simulate/8").error().message, "no job '8' in phase 'simulate'");
    VirtualResolver bare;
    EXPECT_EQ(view_text(bare.list_dir("/vorn/runtime/jobs")),
              "NotFound: substrate not initialised");
    EXPECT_EQ(bare.remove_job("a/b").error().message,
              "substrate-jobs destroy callback not installed");
}

TEST(VirtualListings, FixedSnapshotAndDocumentViews) {
    VirtualResolver resolver;
    RuntimeViewSnapshot snapshot;
    snapshot.runtime_assets =
        std::vector<RuntimeAssetRecord>{{"mesh", "hero", {{"data.bin", ""}}}, {"mesh", "hero", {}}};
    resolver.set_snapshot(snapshot);
    ResolverProviders p;
    p.profiler_list = [] { return std::vector<std::string>{"frame"}; };
    p.fx_list = [] { return std::vector<std::string>{"glow"}; };
    resolver.set_providers(p);
    resolver.set_api_doc("physics/raycast", fs::to_bytes("x"));
    resolver.set_tool_doc("a", fs::to_bytes("x"));
    const std::pair<const char*, std::string> cases[] = {
        {"/vorn/runtime/lighting", "directional,ambient,point_lights"},
        {"/vorn/runtime/lighting/ambient", "NotFound: not a directory"},
        {"/vorn/runtime/profiler", "frame.json"},
        {"/vorn/runtime/assets", "hero.mesh"},
        {"/vorn/runtime/assets/foo/bar", "hero.mesh"},
        {"/vorn/runtime/assets/hero.mesh", "data.bin"},
        {"/vorn/runtime/assets/hero.mesh/data.bin", "NotFound: not a directory"},
        {"/vorn/runtime/assets/x.mesh", "NotFound: runtime asset 'x.mesh' not in use"},
        {"/vorn/runtime/fx", "glow"},
        {"/vorn/runtime/fx/glow", "meta.json,shader.wgsl"},
        {"/vorn/runtime/fx/glow/meta.json", "Other: not a directory"},
        {"/vorn/runtime/fx/meta.json", "NotFound: /runtime/fx/meta.json not found"},
        {"/vorn/runtime/sync/entities", "NotFound: not connected — no sync data"},
        {"/vorn/runtime/STATE", "NotFound: not a directory"},
        {"/vorn/docs/api", "physics"},
        {"/vorn/docs/api/physics", "raycast"},
        {"/vorn/docs/api/nothing", "NotFound: no entries under 'nothing'"},
        {"/vorn/docs/tools/", "a"},
        {"/vorn/docs/tools", "a"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(view_text(resolver.list_dir(path)), expected) << path;
}

}  // namespace
}  // namespace vorn::vfs

#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {
namespace {

TEST(RuntimeViewWrites, RemovalsReachTheProjectionAndTheJobs) {
    SceneVfs vfs;
    {
        ProjectedEntity door{"d1", "Door", {"Light"}, std::nullopt, {}, {},   {},
                             {},   0,      0,         "main",       "", false};
        std::unique_lock guard(vfs.resolver().projection()->lock);
        vfs.resolver().projection()->projection.set_entities({door});
    }
    bool destroyed = false;
    ResolverProviders p;
    p.job_destroy = [&](std::string_view, std::string_view) { return destroyed = true; };
    vfs.resolver().set_providers(p);
    ASSERT_TRUE(vfs.remove("/vorn/runtime/layers/main/entities/Door/components/Light"));
    ASSERT_TRUE(vfs.remove("/vorn/runtime/layers/main/entities/Door"));
    const auto mutations = vfs.drain_entity_mutations();
    ASSERT_EQ(mutations.size(), 2u);
    EXPECT_EQ(mutations[0].display(), "RemoveComponent(d1, Light)");
    EXPECT_EQ(mutations[1].display(), "Despawn(d1)");
    ASSERT_TRUE(vfs.write("/vorn/runtime/layers/main/entities/Door/name", fs::to_bytes("Gate")));
    EXPECT_EQ(vfs.drain_entity_mutations().at(0).display(), "Rename(d1, Gate)");
    EXPECT_EQ(vfs.remove("/vorn/runtime/jobs/sim").error().message,
              "refusing to bulk-delete jobs — pick a specific job path");
    EXPECT_TRUE(vfs.remove("/vorn/runtime/jobs/sim/3"));
    EXPECT_TRUE(destroyed);
}

// The projection locator finds roots only in their own layer folder; writes through another
// layer's path change nothing.
TEST(RuntimeViewWrites, ProjectionLocatorHonoursTheLayer) {
    SceneVfs vfs;
    vfs.resolver().set_entities({
        {"d1", "Door", {}, std::nullopt, {}, {}, {}, {}, 0, 0, "main", "", false},
        {"d2", "Door", {}, std::nullopt, {}, {}, {}, {}, 0, 0, "main", "overlay", false},
        {"k1", "Knob", {}, std::string("d2"), {}, {}, {}, {}, 0, 0, "main", "overlay", false},
    });
    vfs.set_entity_locator(projection_entity_locator(vfs.resolver().projection()));
    ASSERT_TRUE(vfs.remove("/vorn/runtime/layers/overlay/entities/Door/children/Knob"));
    ASSERT_TRUE(vfs.remove("/vorn/runtime/layers/main/entities/Door"));
    const auto mutations = vfs.drain_entity_mutations();
    ASSERT_EQ(mutations.size(), 2u);
    EXPECT_EQ(mutations[0].display(), "Despawn(k1)");
    EXPECT_EQ(mutations[1].display(), "Despawn(d1)");
    (void)vfs.remove("/vorn/runtime/layers/elsewhere/entities/Door");
    EXPECT_TRUE(vfs.drain_entity_mutations().empty()) << "no root of that name in that layer";
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

// The engine replaces, inserts and removes single entities by their place in the world's
// order; the result must read as a projection set whole would.
TEST(WorldProjectionUpdates, ChangesByOrderReadAsAWholeProjection) {
    const auto entity = [](std::string id, std::string name, std::uint64_t order) {
        ProjectedEntity e;
        e.id = std::move(id);
        e.name = std::move(name);
        e.scene = "main";
        e.order = order;
        return e;
    };
    const auto shown = [](const WorldProjection& p) {
        std::string out;
        for (const auto& e : p.entities())
            out += (out.empty() ? "" : ",") + std::to_string(e.order) + ":" + e.id + "=" + e.name;
        return out;
    };
    const auto found = [](const WorldProjection& p, std::string_view id) {
        const ProjectedEntity* e = p.by_id(id);
        return e ? std::to_string(e->order) + ":" + e->name : std::string("none");
    };
    WorldProjection p;
    p.set_entities({entity("c", "C", 5), entity("a", "A", 1), entity("b", "B", 3)});
    ASSERT_EQ(shown(p), "1:a=A,3:b=B,5:c=C") << "set whole, the world's order holds";

    struct Step {
        const char* what;
        std::vector<ProjectedEntity> changed;
        std::vector<std::uint64_t> removed;
        const char* entities;
        std::vector<std::pair<const char*, const char*>> lookups;  // id -> order:name or none
    };
    const Step steps[] = {
        {"replaced in place", {entity("b", "B2", 3)}, {}, "1:a=A,3:b=B2,5:c=C", {{"b", "3:B2"}}},
        {"inserted in the middle while another leaves",
         {entity("d", "D", 2)},
         {5},
         "1:a=A,2:d=D,3:b=B2",
         {{"c", "none"}, {"d", "2:D"}, {"b", "3:B2"}}},
        {"a slot left and taken again at once",
         {entity("e", "E", 3)},
         {3},
         "1:a=A,2:d=D,3:e=E",
         {{"b", "none"}, {"e", "3:E"}}},
        {"an id held twice answers by the first in order",
         {entity("a", "A9", 9)},
         {},
         "1:a=A,2:d=D,3:e=E,9:a=A9",
         {{"a", "1:A"}}},
        {"the first holder leaves", {}, {1}, "2:d=D,3:e=E,9:a=A9", {{"a", "9:A9"}}},
        {"an id changed in place",
         {entity("z", "D", 2)},
         {},
         "2:z=D,3:e=E,9:a=A9",
         {{"d", "none"}, {"z", "2:D"}}},
        {"removing what is not there changes nothing",
         {},
         {4},
         "2:z=D,3:e=E,9:a=A9",
         {{"e", "3:E"}}},
    };
    for (const auto& step : steps) {
        p.update_entities(step.changed, step.removed);
        EXPECT_EQ(shown(p), step.entities) << step.what;
        for (const auto& [id, expected] : step.lookups)
            EXPECT_EQ(found(p, id), expected) << step.what << ": " << id;
    }

    // Arrivals at the end, one at a time and then more than the index has room for: every id
    // still answers, and an id held earlier keeps its first holder.
    std::vector<ProjectedEntity> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(entity("m" + std::to_string(i), "M" + std::to_string(i), 100 + i));
    p.update_entities({many.front()}, {});
    p.update_entities({many.begin() + 1, many.end()}, {});
    p.update_entities({entity("m7", "again", 200)}, {});
    for (const auto& [id, expected] : std::vector<std::pair<const char*, const char*>>{
             {"m0", "100:M0"}, {"m7", "107:M7"}, {"m39", "139:M39"}, {"a", "9:A9"},
             {"m40", "none"}, {"", "none"}})
        EXPECT_EQ(found(p, id), expected) << "after many arrivals: " << id;
}

}  // namespace
}  // namespace vorn::vfs
