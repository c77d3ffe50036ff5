/*
 * Checks the JSON answer to an entity details request. A test spawns entities into its own world
 * and adds components, then requests an id, runs the processing function over the world and parses
 * the stored answer back. Request and answer are reached through free functions and not through
 * the world, so a fresh world does not reset them. The last test reads the answer from Luau code
 * instead.
 */
#include "vorn_engine/entity_details.hpp"

#include "vorn_components/animation.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/physics.hpp"
#include "vorn_components/rendering.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/transform.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_profiling/profiling.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include <gtest/gtest.h>
#include <ecs/world.hpp>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

namespace vorn::engine {
namespace {

using nlohmann::json;
namespace comp = vorn::engine::components;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class EntityDetails : public ::testing::Test {
  protected:
    // Without this, a request or answer left by one test could reach the next, which may begin by
    // expecting nothing stored.
    void TearDown() override { scripting::clear_runtime_data_providers(); }

    // Uses EXPECT because a googletest ASSERT cannot stand in a function that returns a value.
    ecs::Entity spawn(const std::string& id) {
        ecs::Entity e = world.spawn();
        EXPECT_TRUE(world.insert(e, comp::identity::EntityId{id}));
        return e;
    }
    json describe(const std::string& id) {
        scripting::request_entity_details(id);
        process_entity_details_requests(world);
        return stored();
    }
    // Gives a null json both when nothing is stored and when the answer has no JSON text. Indexing
    // that null by key yields null again, so a missing answer fails the comparison instead of
    // throwing.
    static json stored() {
        const auto& details = scripting::entity_details();
        if (!details) return json();
        auto text = scripting::script_value_json_text(*details);
        return text ? json::parse(*text) : json();
    }

    ecs::World world;
};

// Two requests before one pass leave a single answer, the one for ent_b. The pass also takes the
// request out, so a further pass has nothing to answer.
TEST_F(EntityDetails, RequestsAreAnsweredOnceAndOnlyTheLastOne) {
    spawn("ent_a");
    spawn("ent_b");
    process_entity_details_requests(world);
    EXPECT_FALSE(scripting::entity_details()) << "nothing asked, nothing stored";

    scripting::request_entity_details("ent_a");
    scripting::request_entity_details("ent_b");
    process_entity_details_requests(world);
    EXPECT_EQ(stored()["id"], "ent_b");
    EXPECT_FALSE(scripting::take_entity_details_request());

    // With no request pending the answer stays for every later reader.
    process_entity_details_requests(world);
    EXPECT_EQ(stored()["id"], "ent_b");

    // A miss replaces the earlier answer.
    EXPECT_EQ(
        describe("ent_zz"),
        (json{{"id", "ent_zz"}, {"components", json::object()}, {"error", "Entity not found"}}));
}

// A value at its default is left out: 0.5 roughness, 0 metallic, 0 emissive, and a blend weight of
// 0 in the fourth colour component. When nothing is left to list, the whole entry is missing.
TEST_F(EntityDetails, MaterialOverrideListsOnlyTheOverridesInForce) {
    struct Case {
        const char* name;
        comp::rendering::MaterialOverride value;
        json expected;  // null: no entry
    };
    // In the second case the weight 0.25 becomes colorBlend and the first three components become
    // color. NaN goes two ways: as a blend weight it drops the colour, as emissive it is listed as
    // null. The finite fractions are exact in binary, so they compare without a tolerance.
    const Case cases[] = {
        {"defaults", {}, json()},
        {"blend weight 0.25",
         {{0.5f, 0.25f, 1.0f, 0.25f}, 0.5f, 0.0f, 0.0f},
         json{{"color", {0.5, 0.25, 1.0}}, {"colorBlend", 0.25}}},
        {"NaN blend weight blends nothing", {{1, 1, 1, kNaN}, 0.5f, 0.0f, 0.0f}, json()},
        {"roughness and metallic",
         {{1, 1, 1, 0}, 0.75f, 1.0f, 0.0f},
         json{{"roughness", 0.75}, {"metallic", 1.0}}},
        {"NaN emissive differs and reads null",
         {{1, 1, 1, 0}, 0.5f, 0.0f, kNaN},
         json{{"emissive", nullptr}}},
    };
    for (const auto& c : cases) {
        const std::string id = std::string("ent_") + c.name;
        ecs::Entity e = spawn(id);
        ASSERT_TRUE(world.insert(e, c.value));
        json components = describe(id)["components"];
        // Asks contains first, because indexing a non-const json with a missing key would add that
        // key.
        if (c.expected.is_null()) {
            EXPECT_FALSE(components.contains("MaterialOverride")) << c.name;
        } else {
            EXPECT_EQ(components["MaterialOverride"], c.expected) << c.name;
        }
    }
}

// Two rules meet here: Transform turns a non-finite number into null, while ObjectTransform and
// Grounded put 0 in its place. Finite neighbours must come through unchanged.
TEST_F(EntityDetails, NumbersJsonCannotCarryFollowTheirEntrysRule) {
    ecs::Entity e = spawn("ent_n");
    comp::transform::Transform t;
    t.translation = {kNaN, 2.0f, kInf};
    ASSERT_TRUE(world.insert(e, t));
    comp::transform::ObjectTransform object;
    object.matrix[3][0] = kNaN;  // column 3, row 0: element 12 in column-major order
    object.matrix[3][1] = 7.0f;
    ASSERT_TRUE(world.insert(e, object));
    comp::physics::Grounded grounded;
    grounded.is_grounded = true;
    grounded.ground_normal = glm::vec3{0.0f, kInf, 0.0f};
    ASSERT_TRUE(world.insert(e, grounded));

    json c = describe("ent_n")["components"];
    EXPECT_EQ(c["Transform"]["position"], (json{{"x", nullptr}, {"y", 2.0}, {"z", nullptr}}));
    EXPECT_EQ(c["Transform"]["rotation"], (json{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}));
    ASSERT_EQ(c["ObjectTransform"]["matrix"].size(), 16u);
    // Column 3, row 1 is element 3 * 4 + 1 = 13. Element 15 is the last of the diagonal; its 1.0
    // is not set in this test and comes from the default matrix.
    EXPECT_EQ(c["ObjectTransform"]["matrix"][12], 0);
    EXPECT_EQ(c["ObjectTransform"]["matrix"][13], 7.0);
    EXPECT_EQ(c["ObjectTransform"]["matrix"][15], 1.0);
    EXPECT_EQ(c["Grounded"],
              (json{{"grounded", true}, {"ground_normal", {{"x", 0.0}, {"y", 0}, {"z", 0.0}}}}));
}

// A missing body reads as the text None, whereas the collider's missing name further down reads as
// null.
TEST_F(EntityDetails, PhysicsColliderTagsAndHooksEntries) {
    struct Case {
        const char* name;
        std::optional<comp::RigidBodyHandle> handle;
        comp::physics::PhysicsBodyType type;
        json expected;
    };
    const Case cases[] = {
        {"kinematic without a body", std::nullopt, comp::physics::PhysicsBodyType::Kinematic,
         json{{"handle", "None"}, {"body_type", "Kinematic"}, {"is_dynamic", false}}},
        {"dynamic body", comp::RigidBodyHandle{3, 1}, comp::physics::PhysicsBodyType::Dynamic,
         json{{"handle", "RigidBodyHandle(3, 1)"}, {"body_type", "Dynamic"}, {"is_dynamic", true}}},
    };
    for (const auto& c : cases) {
        const std::string id = std::string("ent_") + c.name;
        ecs::Entity e = spawn(id);
        comp::physics::Physics physics;
        physics.handle = c.handle;
        physics.body_type = c.type;
        ASSERT_TRUE(world.insert(e, physics));
        EXPECT_EQ(describe(id)["components"]["Physics"], c.expected) << c.name;
    }

    ecs::Entity e = spawn("ent_c");
    comp::physics::Collider collider;
    collider.shape = comp::physics::ColliderShape::Capsule;
    collider.size = {0.5f, 1.0f, 0.0f};
    ASSERT_TRUE(world.insert(e, collider));
    ASSERT_TRUE(world.insert(e, comp::identity::Tags{{"a", "b", "c"}}));
    comp::scripting::EntityHooks hooks;
    hooks.on_select = "pick";
    ASSERT_TRUE(world.insert(e, hooks));
    json c = describe("ent_c")["components"];
    EXPECT_EQ(
        c["Collider"],
        (json{{"shape_type", "Capsule"}, {"shape_params", {0.5, 1.0, 0.0}}, {"name", nullptr}}));
    ASSERT_EQ(c["Tags"]["value"].size(), 3u);
    EXPECT_EQ(c["EntityHooks"]["on_select"], "pick");
    EXPECT_EQ(c["EntityHooks"]["on_hover"], nullptr);
    // One hook is set but nine keys are expected, so unset hooks keep their place in the entry.
    EXPECT_EQ(c["EntityHooks"].size(), 9u);
}

// The test supplies the model through the ComponentRenderables resource and not as a component:
// the list under ent_r names the instance ent_r::Model, and that instance holds mesh-r.
TEST_F(EntityDetails, ModelSkeletonAndScriptEntries) {
    ecs::Entity e = spawn("ent_r");
    ComponentRenderables renderables;
    RenderInstanceState instance;
    instance.instance_name = "ent_r::Model";
    instance.model = "mesh-r";
    renderables.instances["ent_r::Model"] = instance;
    renderables.entity_lists["ent_r"].push_back(RenderInstanceRecord{0, {}, "ent_r::Model", 0});
    world.insert_resource(std::move(renderables));
    // Lives in the same world as the resource, so its missing ModelRef comes from having no list
    // there, not from a missing resource.
    spawn("ent_bare");

    comp::animation::Skeleton skeleton;
    skeleton.bones.resize(2);
    skeleton.bones[0].name = "hips";
    skeleton.bones[1].name = "spine";
    ASSERT_TRUE(world.insert(e, std::move(skeleton)));
    comp::scripting::Attributes attributes;
    attributes.data["hp"] = vorn::reflect::JsonValue(json(3));
    ASSERT_TRUE(world.insert(e, std::move(attributes)));
    comp::scripting::ScriptBehavior behavior;
    behavior.script_id = "mover";
    behavior.script_path = "/source/mover.luau";
    ASSERT_TRUE(world.insert(e, std::move(behavior)));

    json c = describe("ent_r")["components"];
    EXPECT_EQ(c["ModelRef"], (json{{"value", "mesh-r"}}));
    EXPECT_EQ(c["Skeleton"], (json{{"bone_count", 2}, {"bone_names", {"hips", "spine"}}}));
    // The double braces make data an object holding hp; with single braces json would build the
    // array of "hp" and 3.
    EXPECT_EQ(c["Attributes"], (json{{"data", {{"hp", 3}}}}));
    EXPECT_EQ(c["ScriptBehavior"], (json{{"script_id", "mover"},
                                         {"script_path", "/source/mover.luau"},
                                         {"script_source", nullptr},
                                         {"enabled", true},
                                         {"last_error", nullptr}}));
    EXPECT_FALSE(describe("ent_bare")["components"].contains("ModelRef")) << "no model, no entry";
}

struct Unlisted {
    int value = 0;
};

TEST_F(EntityDetails, OtherComponentsGetGenericEntries) {
    ecs::Entity e = spawn("ent_g");
    ASSERT_TRUE(world.insert(e, Unlisted{}));
    ASSERT_TRUE(world.insert(e, comp::identity::Name{"crate"}));
    json c = describe("ent_g")["components"];
    EXPECT_EQ(c["Name"], (json{{"value", "crate"}}));
    // Generic entries are keyed by the type name the world records, so the test asks the world for
    // it instead of spelling it out.
    const auto entity_id = world.component_info(*world.component_id<comp::identity::EntityId>());
    const auto unlisted = world.component_info(*world.component_id<Unlisted>());
    ASSERT_TRUE(c.contains(entity_id.name)) << c.dump();
    EXPECT_EQ(c[entity_id.name]["size"], sizeof(comp::identity::EntityId));
    EXPECT_EQ(c[unlisted.name]["size"], sizeof(Unlisted));
    EXPECT_FALSE(c[unlisted.name]["type_id"].get<std::string>().empty());
    // EntityId, Name and Unlisted make three; a second, generic entry for Name would make four.
    EXPECT_EQ(c.size(), 3u) << "Name is listed once, under its own key: " << c.dump();
}

TEST_F(EntityDetails, ExclusiveSystemRecordsItsDuration) {
    SystemProfiler profiler;
    // The resource is inserted as a copy while the local profiler is read below, so the test
    // relies on both sharing their records.
    world.insert_resource(profiler);
    const std::string label =
        "system.schedule.post_logic.process_entity_details_requests_exclusive";
    process_entity_details_requests_exclusive(world, label);
    bool recorded = false;
    for (const auto& [name, stat] : profiler.snapshot())
        recorded |= name == label;
    EXPECT_TRUE(recorded);
}

// What a script sees: the request waits for the system, and nulls read as nil.
TEST_F(EntityDetails, ScriptsReadTheAnswerAfterTheSystemRuns) {
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    luau::LuauVm vm = std::move(*created);
    ASSERT_TRUE(scripting::register_all_globals(vm));
    // Returns nothing on success, otherwise the text of the compile, load or run error. A failed
    // script assert thus shows its message in the comparison with nullopt.
    auto run = [&](const std::string& code) -> std::optional<std::string> {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm.state, "=test", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm.state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    };
    ecs::Entity e = spawn("ent_s");
    ASSERT_TRUE(world.insert(e, comp::physics::Collider{}));
    // The second request replaces the first before any pass runs. The table is still nil because
    // requesting alone produces no answer.
    EXPECT_EQ(run(R"lua(
    requestEntityDetails("ent_nope")
    requestEntityDetails("ent_s")
    assert(getEntityDetailsTable() == nil)
  )lua"),
              std::nullopt);
    process_entity_details_requests(world);
    EXPECT_EQ(run(R"lua(
    local details = getEntityDetailsTable()
    assert(details.id == "ent_s" and details.error == nil)
    assert(details.components.Collider.shape_type == "Box")
    assert(details.components.Collider.name == nil)
  )lua"),
              std::nullopt);
    // These calls need the VM's main state, so they come before vm goes out of scope.
    scripting::reset_task_scheduler(vm.main_state());
    scripting::forget_task_scheduler(vm.main_state());
    scripting::forget_installed_binding_modules(vm.main_state());
}

}  // namespace
}  // namespace vorn::engine
