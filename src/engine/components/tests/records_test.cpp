// Every component record: its reflected shape, its default read out as JSON, whether it
// can be created by name, and what stops a reflective clone.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/dynamic.hpp>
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

namespace {

// One row of the tables below: a component that can be looked up by name, with what its default
// value has to look like. Both EnteredRecords tests read the same row, so a changed default, an
// added field or a new clone rule is updated in one place.
struct EnteredRecord {
    const char* name;
    // Number of reflected fields, which need not match the keys in default_json. PreviousTransform
    // has 1 field but reads out as the three keys of the value it wraps, and Tags has 0 because
    // its content is kept out of reflection.
    size_t fields;
    // False means the name must be missing from both inserters and queued_inserters; removal by
    // name is expected either way.
    bool insertable;
    // Otherwise the name of the field that the clone error has to report. In these tables it is a
    // field that neither shows up in default_json nor counts in fields, such as the handle of
    // Physics.
    const char* clone_blocker;  // "" when the record clones
    // Parsed before comparing, so key order and spacing here do not matter, but the numbers do. A
    // float is widened to double on read-out: 0.05f becomes 0.05000000074505806, and writing 0.05
    // here would not compare equal.
    const char* default_json;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter by
// name in its output instead of dumping the struct's bytes.
void PrintTo(const EnteredRecord& r, std::ostream* os) {
    *os << r.name;
}

// The world and registry can be shared between tests: one test looks things up, and the one that
// changes the world spawns an entity of its own.
class EnteredRecords : public ::testing::TestWithParam<EnteredRecord> {
  protected:
    // Runs once per instantiated suite, not per test. Each INSTANTIATE_TEST_SUITE_P below makes a
    // suite of its own, so Physics and Rendering, for example, get separate worlds.
    static void SetUpTestSuite() {
        world = new ecs::World();
        registry = new ReflectRegistry();
        vorn::engine::components::register_engine_components(*world, *registry);
    }
    static void TearDownTestSuite() {
        delete registry;
        delete world;
    }
    static ecs::World* world;
    static ReflectRegistry* registry;
};
ecs::World* EnteredRecords::world = nullptr;
ReflectRegistry* EnteredRecords::registry = nullptr;

// Takes a record from its name to a default value and then to a clone. ASSERT guards the steps
// whose result is used later; the rest are EXPECT, so one run can report several mismatches.
TEST_P(EnteredRecords, ShapeDefaultsAndCapabilities) {
    const EnteredRecord& r = GetParam();
    const TypeInfo* type = registry->type_registry_id_by_name(r.name);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(registry->component_id_by_name(r.name));
    EXPECT_TRUE(is_native_component_name(r.name));
    EXPECT_EQ(type->short_type_path, r.name);
    EXPECT_EQ(type->root_name(), "vorn");
    // For a map key count() is 0 or 1, so this compares presence with the flag in both directions:
    // a missing inserter and an unexpected one both fail.
    EXPECT_EQ(registry->inserters.count(r.name) == 1, r.insertable);
    EXPECT_EQ(registry->queued_inserters.count(r.name) == 1, r.insertable);
    // No flag here: even a record that cannot be inserted by name, such as EntityId, must be
    // removable by name, directly and through the queue.
    EXPECT_EQ(registry->removers.count(r.name), 1u);
    EXPECT_EQ(registry->queued_removers.count(r.name), 1u);

    Value value = Value::make_default(*type);
    ASSERT_TRUE(value);
    EXPECT_EQ(field_count(value.ref()), r.fields);
    EXPECT_EQ(reflect_to_json(value.ref()), json::parse(r.default_json));

    auto cloned = clone_reflected(value.ref());
    if (std::string(r.clone_blocker).empty()) {
        ASSERT_TRUE(cloned) << cloned.error().message();
        EXPECT_EQ(reflected_equals(cloned->ref(), value.ref()), Equality::Equal);
    } else {
        ASSERT_FALSE(cloned);
        EXPECT_EQ(cloned.error().name(), "FieldNotCloneable");
        // The error has to point at the exact field and at the type that contains it: cloning
        // Physics reports handle together with the full type path of Physics.
        EXPECT_EQ(cloned.error().field, r.clone_blocker);
        EXPECT_EQ(cloned.error().container_type_path, type->type_path);
    }
}

// Feeds a record its own default read-out and expects the same JSON back from the stored
// component. Since the read-out omits kept-out fields, this also shows that insertion works
// without them: Physics is inserted although its JSON has no handle.
TEST_P(EnteredRecords, InsertedByNameFromTheirOwnReadOut) {
    const EnteredRecord& r = GetParam();
    if (!r.insertable) GTEST_SKIP() << "not insertable by name";
    ecs::Entity entity = world->spawn();
    json read_out = json::parse(r.default_json);
    ASSERT_TRUE(registry->component_registry_apply_by_name(r.name, *world, entity, read_out));
    // An empty Ref means that the entity lacks the component; the last check relies on this after
    // the removal.
    Ref stored = registry->component_on(*world, entity, r.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(reflect_to_json(stored), read_out);
    registry->removers.at(r.name)(*world, entity);
    EXPECT_FALSE(registry->component_on(*world, entity, r.name));
}

// The first argument becomes the prefix of the suite name and the position of a row its index, so
// inserting a row shifts the numbers of those after it: Grounded is
// Physics/EnteredRecords.ShapeDefaultsAndCapabilities/1. Physics, PhysicsJoint and Collider do not
// clone because of handle, WheelCollider because of prev_steer_angle; none of these fields is in
// the JSON. CollisionGroups starts with both masks at 4294967295, which is 2^32 - 1, so all 32
// bits are set.
INSTANTIATE_TEST_SUITE_P(
    Physics, EnteredRecords,
    ::testing::Values(
        EnteredRecord{
            "Physics", 13, true, "handle",
            R"({"angular_damping":0.05000000074505806,"body_type":"Static","ccd":false,"gravity_scale":1.0,"interpolation":true,"linear_damping":0.0,"lock_rotation_x":false,"lock_rotation_y":false,"lock_rotation_z":false,"lock_translation_x":false,"lock_translation_y":false,"lock_translation_z":false,"mass":0.0})"},
        EnteredRecord{"Grounded", 2, true, "", R"({"ground_normal":null,"is_grounded":false})"},
        EnteredRecord{
            "PhysicsJoint", 10, true, "handle",
            R"({"anchor_other":{"x":0.0,"y":0.0,"z":0.0},"anchor_self":{"x":0.0,"y":0.0,"z":0.0},"axis":{"x":0.0,"y":1.0,"z":0.0},"break_force":0.0,"connected_entity_id":"","damping":0.0,"joint_type":"Fixed","max_distance":-1.0,"rest_length":-1.0,"stiffness":0.0})"},
        EnteredRecord{"CollisionGroups", 2, true, "",
                      R"({"filter":4294967295,"membership":4294967295})"},
        EnteredRecord{"TransformConstraints", 1, true, "", R"({"constraints":[]})"},
        EnteredRecord{
            "WheelCollider", 18, true, "prev_steer_angle",
            R"({"angular_velocity":0.0,"brake_torque":0.0,"compression":0.0,"damper_rate":300.0,"forward_friction":1.0,"hit_normal":{"x":0.0,"y":1.0,"z":0.0},"hit_point":{"x":0.0,"y":0.0,"z":0.0},"is_2d":false,"is_grounded":false,"motor_torque":0.0,"radius":null,"rolling_resistance":0.019999999552965164,"sideways_friction":1.0,"spring_rate":2000.0,"steer_angle":0.0,"suspension_distance":0.30000001192092896,"target_position":0.5,"width":0.20000000298023224})"},
        EnteredRecord{
            "Collider", 11, true, "handle",
            R"({"children":[],"explicit_size":false,"friction":0.699999988079071,"heightfield_extent":{"x":0.0,"y":0.0,"z":0.0},"heights":[],"is_trigger":false,"mesh_guid":null,"name":null,"restitution":0.0,"shape":"Box","size":{"x":0.5,"y":0.5,"z":0.5}})"}));

// SyncExclude and AnimGraphComponent both have 0 fields and read out as {}, yet they differ: the
// first clones, the second keeps graph out of reflection and is blocked by it. The default
// rotation also appears in two spellings, w, x, y, z in CameraData and r, g, b, a in SyncEntity,
// where a is the 1.0. The near value of 0.10000000149011612 is 0.1f widened to double.
INSTANTIATE_TEST_SUITE_P(
    CameraSyncAnimGraph, EnteredRecords,
    ::testing::Values(
        EnteredRecord{
            "Camera", 10, true, "",
            R"({"debug_channel":0,"enabled":true,"far":1000.0,"fov":60.0,"layer_include_mask":4294967295,"near":0.10000000149011612,"ortho_height":0.0,"priority":0,"projection":"perspective","texture_handle":""})"},
        EnteredRecord{
            "CameraData", 9, true, "",
            R"({"distance":5.0,"far":1000.0,"fov":60.0,"height":2.0,"mode":"third_person","near":0.10000000149011612,"position":{"x":0.0,"y":0.0,"z":0.0},"rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"target":null})"},
        EnteredRecord{
            "SyncEntity", 6, true, "",
            R"({"owner":0,"prev_position":{"x":0.0,"y":0.0,"z":0.0},"prev_rotation":{"a":1.0,"b":0.0,"g":0.0,"r":0.0},"prev_scale":{"x":1.0,"y":1.0,"z":1.0},"session_scoped":false,"sync_id":0})"},
        EnteredRecord{"SyncExclude", 0, true, "", "{}"},
        EnteredRecord{"AnimGraphComponent", 0, true, "graph", "{}"}));

// Records that wrap one unnamed value read out as that value: EntityId and Name give a bare
// string, while PlayerOwned has a named field and gives an object. Tags wraps a value that is kept
// out, so it reads out as an empty list, counts 0 fields and is blocked by "0", the position of
// that unnamed field. PreviousTransform and VizTransform share the same default JSON but differ in
// the flag: the second can be inserted by name, the first cannot.
INSTANTIATE_TEST_SUITE_P(
    IdentityAndTransform, EnteredRecords,
    ::testing::Values(
        EnteredRecord{"EntityId", 1, false, "", R"("")"},
        EnteredRecord{"Name", 1, true, "", R"("")"}, EnteredRecord{"Tags", 0, false, "0", "[]"},
        EnteredRecord{"MarkedForDeletion", 0, true, "", "{}"},
        EnteredRecord{"PlayerOwned", 1, true, "", R"({"owner_identity":""})"},
        EnteredRecord{"Hidden", 0, true, "", "{}"},
        EnteredRecord{"Active", 1, true, "", R"({"enabled":true})"},
        EnteredRecord{"Temporary", 0, true, "", "{}"},
        EnteredRecord{
            "PreviousTransform", 1, false, "",
            R"({"rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"scale":{"x":1.0,"y":1.0,"z":1.0},"translation":{"x":0.0,"y":0.0,"z":0.0}})"},
        EnteredRecord{
            "VizTransform", 1, true, "",
            R"({"rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"scale":{"x":1.0,"y":1.0,"z":1.0},"translation":{"x":0.0,"y":0.0,"z":0.0}})"},
        EnteredRecord{
            "ObjectTransform", 1, false, "",
            R"({"matrix":[[1.0,0.0,0.0,0.0],[0.0,1.0,0.0,0.0],[0.0,0.0,1.0,0.0],[0.0,0.0,0.0,1.0]]})"},
        EnteredRecord{"LocalBounds", 2, false, "",
                      R"({"max":{"x":0.0,"y":0.0,"z":0.0},"min":{"x":0.0,"y":0.0,"z":0.0}})"},
        EnteredRecord{
            "Velocity", 2, false, "",
            R"({"angular":{"x":0.0,"y":0.0,"z":0.0},"linear":{"x":0.0,"y":0.0,"z":0.0}})"}));

// Skeleton and RetargetProfile are the two rows here that can be inserted by name; the others are
// expected to have removers alone. BoneAttachment has two unset values with different spellings:
// resolved_node_index reads out as null, resolved_skeleton_hash as the string "None". Both are
// compared exactly, so a change in how such a value is read out fails here.
INSTANTIATE_TEST_SUITE_P(
    Animation, EnteredRecords,
    ::testing::Values(
        EnteredRecord{
            "Skeleton", 5, true, "data",
            R"({"bones":[],"cached_transforms":{"transforms":[],"version":0},"root_bone_index":null,"root_bone_reference_y":null,"root_entity_id":""})"},
        EnteredRecord{"RetargetProfile", 2, true, "", R"({"base":"","roles":[]})"},
        EnteredRecord{"ActiveAnimation", 1, false, "", R"({"animation_id":""})"},
        EnteredRecord{
            "AnimationPlayerComponent", 7, false, "",
            R"({"animation_name":null,"current_animation":0,"looping":false,"previous_animation_name":null,"speed":1.0,"state":"Stopped","time":0.0})"},
        EnteredRecord{"AnimationBlend", 3, false, "",
                      R"({"blend_duration":0.0,"blend_factor":0.0,"prev_time":0.0})"},
        EnteredRecord{
            "BoneAttachment", 7, false, "",
            R"({"bone_name":"","local_offset":{"x":0.0,"y":0.0,"z":0.0},"local_rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"local_scale":{"x":1.0,"y":1.0,"z":1.0},"parent_id":"","resolved_node_index":null,"resolved_skeleton_hash":"None"})"}));

// Visible wraps a single bool and reads out as true, not as an object. Some defaults matter when
// building on them: TextInstance starts with scale and font_size at 0.0, while MeshInstance starts
// visible, with a white tint and a tint_blend of 0.0. The records blocked from cloning hold a
// field outside the read-out: instance_id in MeshInstance, source_mesh in Tessellation, handle in
// Light, Sky and TextInstance. EntityHooks has 9 handler names, null until set, and cannot be
// inserted by name.
INSTANTIATE_TEST_SUITE_P(Rendering, EnteredRecords,
                         ::
                             testing::Values(EnteredRecord{"MaterialRef", 1, true, "",
                                                           R"({"id":""})"},
                                             EnteredRecord{
                                                 "MaterialOverride", 4, true, "",
                                                 R"({"color":{"a":0.0,"b":1.0,"g":1.0,"r":1.0},"emissive":0.0,"metallic":0.0,"roughness":0.5})"},
                                             EnteredRecord{"TextureRef", 1, false, "",
                                                           R"({"url":""})"},
                                             EnteredRecord{"BaseColor", 4, false, "",
                                                           R"({"a":0,"b":0,"g":0,"r":0})"},
                                             EnteredRecord{"Visible", 1, true, "", "true"},
                                             EnteredRecord{"RenderLayer", 1, true, "",
                                                           R"({"mask":1})"},
                                             EnteredRecord{"VisibilityRange", 2, true, "",
                                                           R"({"end":null,"start":0.0})"},
                                             EnteredRecord{
                                                 "EntityVisuals", 2, true, "",
                                                 R"({"outline":{"a":0.0,"b":0.0,"g":0.0,"r":0.0},"tint":{"a":0.0,"b":1.0,"g":1.0,"r":1.0}})"},
                                             EnteredRecord{
                                                 "Highlight", 4, false, "",
                                                 R"({"b":0.0,"g":0.0,"intensity":0.0,"r":0.0})"},
                                             EnteredRecord{
                                                 "MeshInstance", 14, true, "instance_id",
                                                 R"({"casts_shadows":true,"mesh":"","outline_b":0.0,"outline_g":0.0,"outline_intensity":0.0,"outline_r":0.0,"receives_shadows":true,"tint_b":1.0,"tint_blend":0.0,"tint_g":1.0,"tint_r":1.0,"update_when_offscreen":false,"visible":true,"weight_influence":1.0})"},
                                             EnteredRecord{
                                                 "Light", 19, true, "handle",
                                                 R"({"area_height":2.0,"area_width":2.0,"casts_shadows":false,"color_b":1.0,"color_g":1.0,"color_r":1.0,"cone_inner_deg":20.0,"cone_outer_deg":30.0,"cookie_layer":-1,"direction_x":0.0,"direction_y":-1.0,"direction_z":0.0,"face_x":0.0,"face_y":0.0,"face_z":1.0,"intensity":1.0,"light_type":"Point","radius":10.0,"two_sided":false})"},
                                             EnteredRecord{
                                                 "Sky", 26, true, "handle",
                                                 R"({"auto_cycle":false,"cycle_speed":60.0,"exposure":1.0,"ground_b":0.20000000298023224,"ground_g":0.25,"ground_r":0.30000001192092896,"horizon_b":1.0,"horizon_g":0.699999988079071,"horizon_r":0.5,"material_name":"","moon_size":0.029999999329447746,"rotation":0.0,"sky_type":"procedural","solid_b":0.20000000298023224,"solid_g":0.20000000298023224,"solid_r":0.20000000298023224,"stars_intensity":1.0,"sun_intensity":20.0,"sun_size":0.019999999552965164,"sync_sun_to_light":true,"texture":"","time_of_day":14.0,"turbidity":4.0,"zenith_b":0.6000000238418579,"zenith_g":0.30000001192092896,"zenith_r":0.10000000149011612})"},
                                             EnteredRecord{"TextInstance", 20, true, "handle", R"({"alignment":"","background":"","color":"","content":"","font_family":"","font_size":0.0,"max_width":0.0,"offset_x":0.0,"offset_y":0.0,"offset_z":0.0,"outline":0.0,"outline_color":"","pivot_x":0.0,"pivot_y":0.0,"rich_text":false,"scale":0.0,"shadow_x":0.0,"shadow_y":0.0,"slant":"","weight":""})"},
                                             EnteredRecord{
                                                 "UiWidget", 13, true, "",
                                                 R"({"background":"","billboard_scale":0.0,"font_size":0.0,"layer":0,"max_distance":0.0,"mode":"","offset_x":0.0,"offset_y":0.0,"offset_z":0.0,"source":"","text_color":"","theme":"","visible":false})"},
                                             EnteredRecord{
                                                 "Tessellation", 4, true, "source_mesh",
                                                 R"({"displacement_scale":0.0,"level":2,"mode":"static","status":""})"},
                                             EnteredRecord{
                                                 "EntityHooks", 9, false, "",
                                                 R"({"on_action":null,"on_bind":null,"on_collision_end":null,"on_collision_start":null,"on_despawn":null,"on_hover":null,"on_select":null,"on_spawn":null,"on_target":null})"}));

// Records the world does not enter by name: reachable through the type registry only.
struct TypeOnlyRecord {
    // A function instead of a name, since these types cannot be found as native components; the
    // rows pass type_info_of for the type.
    const TypeInfo& (*type)();
    size_t fields;
    const char* clone_blocker;
    const char* default_json;
};

// Prints the short type path, because the row has no name of its own.
void PrintTo(const TypeOnlyRecord& r, std::ostream* os) {
    *os << r.type().short_type_path;
}

// No shared world or registry: type information is enough for these checks.
class TypeOnlyRecords : public ::testing::TestWithParam<TypeOnlyRecord> {};

TEST_P(TypeOnlyRecords, ShapeDefaultAndClone) {
    const TypeOnlyRecord& r = GetParam();
    const TypeInfo& type = r.type();
    // This is what separates the two tables: a type that becomes a native component name fails
    // here.
    EXPECT_FALSE(is_native_component_name(type.short_type_path));
    Value value = Value::make_default(type);
    ASSERT_TRUE(value);
    EXPECT_EQ(field_count(value.ref()), r.fields);
    EXPECT_EQ(reflect_to_json(value.ref()), json::parse(r.default_json));
    auto cloned = clone_reflected(value.ref());
    EXPECT_EQ(cloned.ok(), std::string(r.clone_blocker).empty());
    if (!cloned) {
        EXPECT_EQ(cloned.error().field, r.clone_blocker);
    }
}

namespace c = vorn::engine::components;

// DataRequest and ConfigRequest read out the same four fields, but DataRequest also holds
// model_result, which stops its clone. A row with 0 fields and {} can go either way:
// LocalPlayerIdentity clones, MeshPartColliders is blocked by handles. TransformConstraintEntry
// shows unset values in both spellings, null for target_position and "None" for target_rotation.
// MeshTransformSlot wraps one number and reads out as a bare 0.
INSTANTIATE_TEST_SUITE_P(
    All, TypeOnlyRecords,
    ::testing::Values(
        TypeOnlyRecord{
            &type_info_of<c::physics::PhysicsInterpolation>, 5, "",
            R"({"current_position":{"x":0.0,"y":0.0,"z":0.0},"current_rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"previous_position":{"x":0.0,"y":0.0,"z":0.0},"previous_rotation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"primed":false})"},
        TypeOnlyRecord{&type_info_of<c::physics::MeshPartColliders>, 0, "handles", "{}"},
        TypeOnlyRecord{&type_info_of<c::physics::AxisMask>, 3, "",
                       R"({"x":false,"y":false,"z":false})"},
        TypeOnlyRecord{
            &type_info_of<c::physics::TransformConstraintEntry>, 10, "target_entity",
            R"({"axes":{"x":false,"y":false,"z":false},"constraint_type":"Position","enabled":false,"offset":{"x":0.0,"y":0.0,"z":0.0},"tag":"","target_entity_id":"","target_position":null,"target_rotation":"None","target_scale":null,"weight":0.0})"},
        TypeOnlyRecord{&type_info_of<c::data_request::DataRequest>, 4, "model_result",
                       R"({"request_id":null,"request_type":"Bytes","state":"Pending","url":""})"},
        TypeOnlyRecord{&type_info_of<c::data_request::ConfigRequest>, 4, "",
                       R"({"request_id":null,"request_type":"Bytes","state":"Pending","url":""})"},
        TypeOnlyRecord{&type_info_of<c::tool::Tool>, 1, "", R"({"tools":[]})"},
        TypeOnlyRecord{&type_info_of<c::tool::ToolDefinition>, 3, "input_schema",
                       R"({"description":"","handler_kind":"Lua","name":""})"},
        TypeOnlyRecord{&type_info_of<c::identity::StreamedWorldObject>, 2, "",
                       R"({"object_id":"","world_id":""})"},
        TypeOnlyRecord{&type_info_of<c::identity::SceneOwner>, 1, "", R"({"scene":""})"},
        TypeOnlyRecord{&type_info_of<c::identity::LocalPlayerIdentity>, 0, "", "{}"},
        TypeOnlyRecord{&type_info_of<c::inventory::Inventory>, 0, "data", "{}"},
        TypeOnlyRecord{&type_info_of<c::ui_theme::ThemeRequest>, 1, "", R"({"url":""})"},
        TypeOnlyRecord{
            &type_info_of<c::animation::RigBone>, 7, "",
            R"({"inverse_bind":[],"name":"","node":0,"parent":0,"r":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"s":{"x":0.0,"y":0.0,"z":0.0},"t":{"x":0.0,"y":0.0,"z":0.0}})"},
        TypeOnlyRecord{&type_info_of<c::animation::RigRole>, 2, "", R"({"bone":"","role":""})"},
        TypeOnlyRecord{&type_info_of<c::animation::CachedBoneTransforms>, 2, "",
                       R"({"transforms":[],"version":0})"},
        TypeOnlyRecord{&type_info_of<c::animation::BoneColliders>, 0, "configs", "{}"},
        TypeOnlyRecord{&type_info_of<c::animation::AnimationRetarget>, 2, "mapping",
                       R"({"source_skeleton_hash":0,"target_skeleton_hash":0})"},
        TypeOnlyRecord{&type_info_of<c::animation::BoneClassification>, 0, "classifications", "{}"},
        TypeOnlyRecord{&type_info_of<c::rendering::MeshTransformSlot>, 1, "", "0"},
        TypeOnlyRecord{&type_info_of<c::scripting::LuaComponent>, 1, "data", R"({"type_name":""})"},
        TypeOnlyRecord{
            &type_info_of<c::scripting::ScriptComponentEntry>, 6, "init_data",
            R"({"dirty":false,"enabled":true,"execution_order":0,"instance_id":"","instance_name":null,"type_name":""})"},
        TypeOnlyRecord{&type_info_of<c::scripting::ScriptComponents>, 1, "", R"({"instances":[]})"},
        TypeOnlyRecord{&type_info_of<c::scripting::LuaComponents>, 0, "components", "{}"},
        TypeOnlyRecord{
            &type_info_of<c::scripting::ScriptBehavior>, 5, "state",
            R"({"enabled":true,"last_error":null,"script_id":"","script_path":null,"script_source":null})"},
        TypeOnlyRecord{&type_info_of<c::scripting::Attributes>, 0, "data", "{}"},
        TypeOnlyRecord{&type_info_of<c::scripting::HookEvent>, 2, "data",
                       R"({"entity_id":"","hook_type":"Select"})"}));

// Building from a reflected value takes every reflected field: dropping any one of them
// builds nothing, except for the records that start from a registered default.
TEST(BuildFromReflected, EveryFieldIsNeeded) {
    TypeRegistry registry;
    register_automatic(registry);
    // Compared with the short type path. RigBone and RigRole start from a registered default, so a
    // dropped field keeps its default value and the build succeeds.
    const std::vector<std::string> lenient = {"RigBone", "RigRole", "CompoundChild"};
    // Counts the dropped-field checks, so that the test cannot pass on empty field lists.
    size_t checked = 0;
    std::vector<const TypeInfo*> records = {&type_info_of<c::camera::Camera>(),
                                            &type_info_of<c::camera::CameraData>(),
                                            &type_info_of<c::physics::Physics>(),
                                            &type_info_of<c::physics::PhysicsJoint>(),
                                            &type_info_of<c::physics::Collider>(),
                                            &type_info_of<c::physics::WheelCollider>(),
                                            &type_info_of<c::physics::AxisMask>(),
                                            &type_info_of<c::physics::TransformConstraintEntry>(),
                                            &type_info_of<c::sync::SyncEntity>(),
                                            &type_info_of<c::data_request::DataRequest>(),
                                            &type_info_of<c::rendering::Sky>(),
                                            &type_info_of<c::rendering::MeshInstance>(),
                                            &type_info_of<c::rendering::Light>(),
                                            &type_info_of<c::rendering::TextInstance>(),
                                            &type_info_of<c::rendering::VisibilityRange>(),
                                            &type_info_of<c::rendering::BaseColor>(),
                                            &type_info_of<c::animation::AnimationPlayerComponent>(),
                                            &type_info_of<c::animation::BoneAttachment>(),
                                            &type_info_of<c::scripting::ScriptBehavior>(),
                                            &type_info_of<c::scripting::ScriptComponentEntry>(),
                                            &type_info_of<c::identity::StreamedWorldObject>(),
                                            &type_info_of<c::transform::LocalBounds>(),
                                            &type_info_of<c::animation::RigBone>(),
                                            &type_info_of<c::animation::RigRole>()};
    for (const TypeInfo* type : records) {
        Value value = Value::make_default(*type);
        Value dynamic = to_dynamic(value.ref());
        // The complete dynamic value has to build first; otherwise the failures below would prove
        // nothing about the dropped field.
        ASSERT_TRUE(from_reflected(*type, dynamic.ref())) << type->type_path;
        bool lenient_record =
            std::find(lenient.begin(), lenient.end(), type->short_type_path) != lenient.end();
        for (size_t drop = 0; drop < type->fields.size(); ++drop) {
            DynamicStruct partial = *dynamic.get<DynamicStruct>();
            // Erases by position from a fresh copy, so the field name in the failure message is
            // right as long as the dynamic value keeps the type's field order.
            partial.fields.erase(partial.fields.begin() + static_cast<long>(drop));
            // Keeps the number of fields the same: AxisMask has x, y and z; without x the value
            // holds y, z and extra_field, still 3. A refusal therefore comes from the missing
            // name, not from the count, and the lenient records show that an unknown name is
            // ignored.
            partial.insert("extra_field", 1.0f);
            EXPECT_EQ(static_cast<bool>(from_reflected(*type, reflect(partial))), lenient_record)
                << type->type_path << " without " << type->fields[drop].name;
            ++checked;
        }
    }
    // By the field counts in the tables above, the 24 records come to 217 checks, so 100 leaves
    // room for fields to be removed.
    EXPECT_GT(checked, 100u);
}

}  // namespace

namespace {

// The start-up hooks put every record into the automatic registrations, so a registry
// built from them knows the records the world never enters by name.
TEST(AutomaticRegistration, KnowsEveryRecordOnce) {
    TypeRegistry registry;
    register_automatic(registry);
    size_t first = registry.size();
    // The second call must add nothing: types that are already present are not entered twice.
    register_automatic(registry);
    EXPECT_EQ(registry.size(), first);
    for (const char* path : {"vorn::engine::components::physics::PhysicsInterpolation",
                             "vorn::engine::components::physics::TransformConstraintEntry",
                             "vorn::engine::components::data_request::DataRequestState",
                             "vorn::engine::components::scripting::HookEvent",
                             "vorn::engine::components::animation::BoneClassification",
                             "vorn::engine::components::rendering::MeshTransformSlot"}) {
        EXPECT_TRUE(registry.get_by_path(path)) << path;
    }
    EXPECT_TRUE(registry.get_by_short_path("Collider"));
    // The two lookups do not stand in for each other: a short name is not accepted as a full path.
    EXPECT_FALSE(registry.get_by_path("Collider"));
    const Registration* graph = registry.get_by_short_path("AnimGraphComponent");
    ASSERT_TRUE(graph);
    // Registered, but without a way to build it from a reflected value, although the table above
    // expects it to be insertable by name.
    EXPECT_FALSE(graph->from_reflect);
}

}  // namespace
