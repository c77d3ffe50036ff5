// Native components reached by short name on a live world: insertion from JSON, reads and
// writes of fields, removal, and the refusals.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/operations.hpp>

#include "vorn_components/anim_graph.hpp"
#include "vorn_components/animation.hpp"
#include "vorn_components/camera.hpp"
#include "vorn_components/data_request.hpp"
#include "vorn_components/hierarchy.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/inventory.hpp"
#include "vorn_components/physics.hpp"
#include "vorn_components/registration.hpp"
#include "vorn_components/rendering.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/sync.hpp"
#include "vorn_components/tool.hpp"
#include "vorn_components/transform.hpp"
#include "vorn_components/ui_theme.hpp"

using namespace vorn::reflect;
using nlohmann::json;
namespace c = vorn::engine::components;

namespace {

// Fixture with a world, a registry filled with the engine components and one spawned entity.
// GoogleTest builds a new instance for each test, so nothing inserted or removed here reaches
// another test.
class ByName : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fills the name tables that the tests look up, so it has to run before the first by-name
        // call.
        c::register_engine_components(world, registry);
        entity = world.spawn();
    }
    // Converts the component stored on the fixture's entity to JSON, so a test checks what the
    // world holds and not what it passed in.
    json read(const char* name) {
        return reflect_to_json(registry.component_on(world, entity, name));
    }
    // Gives the JSON of a default-built value without touching the world. The lookup result is
    // dereferenced unchecked, so name must be a registered one.
    json default_of(const char* name) {
        Value value = Value::make_default(*registry.type_registry_id_by_name(name));
        return reflect_to_json(value.ref());
    }

    ecs::World world;
    ReflectRegistry registry;
    ecs::Entity entity;
};

TEST_F(ByName, ShortNamesAreExact) {
    ecs::CommandQueue queue;
    ecs::Commands commands(world, queue);
    EXPECT_TRUE(registry.component_registry_apply_by_name("Camera", world, entity, json::object()));
    // One spelling differs in the first letter's case, one is the full type path and one is all
    // capitals; by-name lookup accepts none of them.
    for (const char* wrong : {"camera", "vorn::engine::components::camera::Camera", "CAMERA"}) {
        auto refused =
            registry.component_registry_apply_by_name(wrong, world, entity, json::object());
        // An assertion that ends the test, because error() below may only be read from a refused
        // result.
        ASSERT_FALSE(refused) << wrong;
        EXPECT_EQ(refused.error(),
                  std::string("Component '") + wrong + "' is not registered as insertable");
        // The id lookup and the free function have to refuse the same spellings as the insertion.
        EXPECT_FALSE(registry.component_id_by_name(wrong));
        EXPECT_FALSE(is_native_component_name(wrong));
    }
    EXPECT_TRUE(registry.component_id_by_name("Collider"));
    EXPECT_FALSE(registry.component_id_by_name("collider"));
    // TransformConstraintEntry is the element type of the list inside TransformConstraints, not a
    // component that can be looked up by itself.
    EXPECT_FALSE(registry.component_id_by_name("TransformConstraintEntry"));
    EXPECT_FALSE(registry.component_id_by_name("ScriptComponents"));
}

// EntityId has a component id and can be removed by name, yet insertion by name is refused.
TEST_F(ByName, RemovableOnlyKindsRefuseInsertionButRemove) {
    ecs::CommandQueue queue;
    ecs::Commands commands(world, queue);
    auto refused = registry.component_registry_apply_by_name("EntityId", world, entity, "e-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Component 'EntityId' is not registered as insertable");
    EXPECT_TRUE(registry.component_id_by_name("EntityId"));
    // The typed insert is the way in here, since the by-name one has just refused this component.
    ASSERT_TRUE(world.insert(entity, c::identity::EntityId{"e-1"}));
    ASSERT_TRUE(registry.queue_remove_by_name("EntityId", commands, entity));
    // The removal only sits in the queue until this call carries it out.
    world.apply(queue);
    EXPECT_FALSE(world.has<c::identity::EntityId>(entity));
    // Inventory is not in the by-name tables at all, so the message ends at "is not registered",
    // without the "as insertable" that EntityId got.
    auto missing = registry.queue_remove_by_name("Inventory", commands, entity);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Component 'Inventory' is not registered");
}

TEST_F(ByName, InsertReadWriteRemove) {
    ASSERT_TRUE(
        registry.component_registry_apply_by_name("Light", world, entity, json{{"intensity", 5}}));
    // The JSON integer 5 was converted to the float field.
    EXPECT_EQ(world.get<c::rendering::Light>(entity)->intensity, 5.0f);
    // The Ref looks into the stored component and is no copy: the writes through it below show up
    // when the component is read again.
    Ref light = registry.component_on(world, entity, "Light");
    // JSON enum words match without regard to case, so "AREA" is stored as the variant Area.
    ASSERT_TRUE(
        apply_json_to_reflect(field_by_name(light, "light_type"), "AREA", &registry.type_registry));
    EXPECT_EQ(read("Light")["light_type"], "Area");
    // 3000000000 is above 2147483647, the largest signed 32-bit integer. The write is refused, not
    // wrapped, and the field keeps its -1.
    EXPECT_FALSE(apply_json_to_reflect(field_by_name(light, "cookie_layer"), 3000000000LL));
    EXPECT_EQ(read("Light")["cookie_layer"], -1);
    // The handle is not offered by reflection, so looking it up gives an empty Ref.
    EXPECT_FALSE(field_by_name(light, "handle"));

    // The removers act on the world at once, with no queue between. The light Ref above must not
    // be used after this, as the component it looked into is gone.
    registry.removers.at("Light")(world, entity);
    EXPECT_FALSE(world.has<c::rendering::Light>(entity));
}

// The type registry and the by-name tables name one type: a component found by short name
// there views the same stored value the JSON bridge reads.
TEST_F(ByName, TypeRegistryReachesTheSameComponents) {
    ASSERT_TRUE(registry.component_registry_apply_by_name("Camera", world, entity, json::object()));
    const vorn::reflect::Registration* camera = registry.type_registry.get_by_short_path("Camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->type->type_path, "vorn::engine::components::camera::Camera");
    // Compares addresses, not paths: both lookups have to end at one and the same description
    // object.
    EXPECT_EQ(camera->type, registry.type_registry_id_by_name("Camera"));
    // Wraps the pointer to the stored camera in a Ref without copying, which is why the write to
    // fov below is seen by read().
    vorn::reflect::Ref view = camera->view(world.get_mut<c::camera::Camera>(entity));
    float fov = 75.0f;
    ASSERT_TRUE(vorn::reflect::apply_from(field_by_name(view, "fov"), vorn::reflect::reflect(fov)));
    EXPECT_EQ(read("Camera")["fov"], 75.0);
    // Transform belongs to the ecs framework, so its path has a different root, but its short name
    // is found in the same way.
    EXPECT_EQ(registry.type_registry.get_by_short_path("Transform")->type->type_path,
              "ecs::transform::Transform");
}

// A queued insert changes nothing until the queue is applied, and an immediate insert on a
// despawned entity is refused.
TEST_F(ByName, QueuedInsertAndMissingEntity) {
    ecs::CommandQueue queue;
    ecs::Commands commands(world, queue);
    ASSERT_TRUE(registry.queue_insert_by_name("RenderLayer", commands, entity, json{{"mask", 6}}));
    // The JSON has been accepted by now, but the world stays unchanged until apply.
    EXPECT_FALSE(world.has<c::rendering::RenderLayer>(entity));
    world.apply(queue);
    EXPECT_EQ(world.get<c::rendering::RenderLayer>(entity)->mask, 6u);

    ASSERT_TRUE(world.despawn(entity));
    // Sky is an insertable name, so the refusal comes from the entity alone. The old handle can
    // still be printed for the message.
    auto refused = registry.component_registry_apply_by_name("Sky", world, entity, json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Entity " + ecs::to_string(entity) + " does not exist");
}

// One row of the insertion tables: a component's short name, the JSON text to insert and the
// difference expected from the default. Both texts are parsed inside the test.
struct InsertCase {
    const char* name;
    const char* input;
    const char* changes;  // merged over the kind's starting record
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InsertCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const InsertCase& c, std::ostream* os) {
    *os << c.name << " <- " << c.input;
}

// Uses WithParamInterface and not TestWithParam, because ByName already derives from
// ::testing::Test and a second copy of that base would clash.
class InsertFromJson : public ByName, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertFromJson, StartsFromTheDefaultAndTakesWhatConverts) {
    // This local c hides the namespace alias c for the rest of the body.
    const InsertCase& c = GetParam();
    // Insertion has to succeed for each row, also where parts of the input do not convert; what
    // became of those parts shows in the comparison below.
    ASSERT_TRUE(
        registry.component_registry_apply_by_name(c.name, world, entity, json::parse(c.input)));
    json expected = default_of(c.name);
    json changes = json::parse(c.changes);
    if (expected.is_object() && changes.is_object()) {
        // A merge patch goes into nested objects, so {"color": {"r": 0.5}} keeps the other default
        // channels. A null directly under a key would delete that key, while an array replaces the
        // old value whole. That is why the nulls inside the "constraints" array stay in the
        // expected JSON.
        expected.merge_patch(changes);
    } else if (!changes.is_null()) {
        // Reached when the component reads out as a bare value, such as the string "Hero" for
        // Name. A row whose changes are null skips this and expects the plain default, as Visible
        // does for "{}".
        expected = changes;
    }
    EXPECT_EQ(read(c.name), expected);
}

// The rows show what insertion tolerates. Unknown keys such as "nope" or "springRate" are passed
// over, and an enum word that matches no variant, such as "floating", leaves the default. A vector
// may come as an array and reads out as x, y and z, and a short array fills only the leading
// parts: color [0.5] sets r alone. Inputs that are no record at all, such as 7 or [1], still
// insert the default component.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InsertFromJson,
    ::testing::Values(
        InsertCase{"Camera", R"({"fov": 90, "nope": 1})", R"({"fov": 90.0})"},
        InsertCase{"Physics", R"({"body_type": "dynamic"})", R"({"body_type": "Dynamic"})"},
        InsertCase{"Physics", R"({"body_type": "floating"})", "{}"},
        InsertCase{"PhysicsJoint", R"({"joint_type": "rope", "max_distance": 2})",
                   R"({"joint_type": "Rope", "max_distance": 2.0})"},
        InsertCase{"CollisionGroups", R"({"membership": 1, "filter": 2})",
                   R"({"membership": 1, "filter": 2})"},
        InsertCase{"CollisionGroups", R"({"membership": -1})", "{}"},
        InsertCase{"Grounded", R"({"ground_normal": [0, 1, 0], "is_grounded": true})",
                   R"({"is_grounded": true, "ground_normal": {"x": 0.0, "y": 1.0, "z": 0.0}})"},
        InsertCase{"WheelCollider", R"({"radius": 0.5, "spring_rate": 35000, "springRate": 1})",
                   R"({"radius": 0.5, "spring_rate": 35000.0})"},
        InsertCase{"Collider", R"({"shape": "Sphere", "size": [2, 0, 0], "radius": 3})",
                   R"({"shape": "Sphere", "size": {"x": 2.0, "y": 0.0, "z": 0.0}})"},
        InsertCase{"Collider", R"({"children": [{"half_extents": [1, 1, 1]}]})",
                   R"({"children": [{"half_extents": {"x": 1.0, "y": 1.0, "z": 1.0},
                                     "offset": {"x": 0.0, "y": 0.0, "z": 0.0}}]})"},
        InsertCase{"TransformConstraints",
                   R"({"constraints": [{"constraint_type": "lookat", "target_entity_id": "e-2",
                       "axes": {"x": true, "y": false, "z": true}, "weight": 1, "enabled": true, "tag": "aim"}]})",
                   R"({"constraints": [{"constraint_type": "LookAt", "target_entity_id": "e-2",
                       "target_position": null, "target_rotation": "None", "target_scale": null,
                       "axes": {"x": true, "y": false, "z": true}, "offset": {"x": 0.0, "y": 0.0, "z": 0.0},
                       "weight": 1.0, "enabled": true, "tag": "aim"}]})"},
        InsertCase{"PlayerOwned", R"({"owner_identity": "p1", "x": 1})",
                   R"({"owner_identity": "p1"})"},
        InsertCase{"PlayerOwned", R"("p1")", "{}"}, InsertCase{"Active", R"({"enabled": 1})", "{}"},
        InsertCase{"Active", R"({"enabled": false})", R"({"enabled": false})"},
        InsertCase{"MarkedForDeletion", R"({"anything": 1})", "{}"},
        InsertCase{
            "Skeleton",
            R"({"root_entity_id": "root", "root_bone_index": 3, "root_bone_reference_y": 1.5, "data": 1})",
            R"({"root_entity_id": "root", "root_bone_reference_y": 1.5})"},
        InsertCase{"RetargetProfile", "[1, 2]", "{}"},
        InsertCase{"MaterialOverride", R"({"roughness": 0.75, "color": [0.5]})",
                   R"({"roughness": 0.75, "color": {"r": 0.5}})"},
        InsertCase{"VisibilityRange", R"({"start": 50, "end": 0})",
                   R"({"start": 50.0, "end": 0.0})"},
        InsertCase{"Sky", R"({"solid_color": [1, 1, 1], "solid_r": 1, "time_of_day": "12"})",
                   R"({"solid_r": 1.0})"},
        InsertCase{"TextInstance", R"({"content": "hi", "fontSize": 3})", R"({"content": "hi"})"},
        InsertCase{"UiWidget", R"({"layer": -3, "visible": true})",
                   R"({"layer": -3, "visible": true})"},
        InsertCase{"Tessellation",
                   R"({"level": "4", "source_mesh": "m", "displacement_scale": 0.5})",
                   R"({"displacement_scale": 0.5})"},
        InsertCase{"AudioSource", "{}", "{}"}, InsertCase{"AudioSource", "[1]", "{}"},
        InsertCase{"AudioSource", R"({"maxDistance": 10, "handle": 1})", "{}"},
        InsertCase{"AudioSource",
                   R"({"max_distance": 10, "source_type": "Music", "state": "paused"})",
                   R"({"max_distance": 10.0, "source_type": "Music", "state": "Paused"})"},
        InsertCase{"AudioListener", "null", "{}"}, InsertCase{"AudioListener", "7", "{}"},
        InsertCase{"AudioListener", R"({"active": false})", R"({"active": false})"}));

// By-name insertion takes the value given also for the tuple records: they read out as
// their one field, and are written from the same shape.
INSTANTIATE_TEST_SUITE_P(
    TupleRecordsUseTheGivenValue, InsertFromJson,
    ::testing::Values(InsertCase{"Name", R"("Hero")", R"("Hero")"},
                      InsertCase{"Visible", "false", "false"},
                      InsertCase{"Visible", "true", "true"}, InsertCase{"Visible", "{}", "null"},
                      InsertCase{"VizTransform", R"({"scale": [2, 2, 2]})",
                                 R"({"scale": {"x": 2.0, "y": 2.0, "z": 2.0}})"}));

// The free functions and the registry answer the same questions from two sides, and this test
// holds them together.
TEST_F(ByName, NativeNamesAreShared) {
    struct Case {
        const char* name;
        // native means the name is known at all, insertable that it may also be inserted by name;
        // EntityId is the first without the second.
        bool native, insertable;
    };
    const Case cases[] = {
        {"Camera", true, true},
        {"Collider", true, true},
        {"SyncExclude", true, true},
        {"Sky", true, true},
        {"AnimGraphComponent", true, true},
        {"AudioSource", true, true},
        {"AudioListener", true, true},
        {"AudioSettings", false, false},
        {"EntityId", true, false},
        {"EntityHooks", true, false},
        {"Transform", true, false},
        {"ChildOf", true, false},
        {"Children", true, false},
        {"LuaComponent", false, false},
        {"camera", false, false},
        {"Inventory", false, false},
    };
    // The loop variable hides the namespace alias c in the body.
    for (const Case& c : cases) {
        EXPECT_EQ(is_native_component_name(c.name), c.native) << c.name;
        EXPECT_EQ(is_native_insertable(c.name), c.insertable) << c.name;
        // count() is 0 or 1 here, so the registry's inserter table must hold exactly the names
        // that the free function calls insertable.
        EXPECT_EQ(registry.inserters.count(c.name) == 1, c.insertable) << c.name;
    }
    // The rows above are only samples; this covers every insertable name the registry reports.
    for (const std::string& name : registry.collect_insertable_names())
        EXPECT_TRUE(is_native_insertable(name)) << name;
    // Exact totals, so registering or dropping a component means updating these numbers too.
    EXPECT_EQ(registry.collect_registered_names().size(), 52u);
    EXPECT_EQ(registry.collect_insertable_names().size(), 35u);
    EXPECT_EQ(registry.type_registry_id_by_name("AudioSource")->type_path,
              "vorn_audio::components::AudioSource");
}

// The framework's own components are read and removed by name like the engine's, and
// never inserted by name: the hierarchy keeps its two sides in step itself.
TEST_F(ByName, FrameworkComponentsReadAndRemoveByName) {
    ecs::Transform placed;
    // Only the translation is set, so the JSON below also pins the defaults: a rotation with w 1
    // and a scale of 1 on each axis.
    placed.translation = {1, 2, 3};
    ASSERT_TRUE(world.insert(entity, placed));
    EXPECT_EQ(read("Transform"), json::parse(R"({"rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},
      "scale":{"x":1.0,"y":1.0,"z":1.0},"translation":{"x":1.0,"y":2.0,"z":3.0}})"));
    Ref transform = registry.component_on(world, entity, "Transform");
    // Written through reflection from an array, then checked through the typed getter, so both
    // have to reach the same stored Transform.
    ASSERT_TRUE(apply_json_to_reflect(field_by_name(transform, "scale"), json::array({2, 2, 2})));
    EXPECT_EQ(world.get<ecs::Transform>(entity)->scale, glm::vec3(2.0f));
    EXPECT_EQ(registry.type_registry_id_by_name("Transform")->type_path,
              "ecs::transform::Transform");

    // All three names are known to the registry, so the refusal speaks of "insertable" and not of
    // a missing name.
    for (const char* name : {"Transform", "ChildOf", "Children"}) {
        auto refused =
            registry.component_registry_apply_by_name(name, world, entity, json::object());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(),
                  std::string("Component '") + name + "' is not registered as insertable");
    }

    ecs::Entity child = world.spawn();
    // One call writes both sides of the link: ChildOf on the child and Children on the parent.
    ASSERT_TRUE(world.set_parent(child, entity));
    // An entity handle reads out as its type path in angle brackets. This proves that there is one
    // child, but not which one.
    EXPECT_EQ(read("Children"), json::array({"<ecs::Entity>"}));
    EXPECT_EQ(reflect_to_json(registry.component_on(world, child, "ChildOf")), "<ecs::Entity>");
    // Taking ChildOf off the child also updates the parent. It was the only child, so the parent
    // loses its Children component altogether.
    registry.removers.at("ChildOf")(world, child);
    EXPECT_FALSE(world.has<ecs::ChildOf>(child));
    EXPECT_FALSE(world.has<ecs::Children>(entity));
    registry.removers.at("Transform")(world, entity);
    EXPECT_FALSE(world.has<ecs::Transform>(entity));
}

}  // namespace
