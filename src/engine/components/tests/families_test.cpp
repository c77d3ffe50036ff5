// Reflection behaviour particular to component families: enumerations applied by exact
// name, records built with their kept-out fields empty, list semantics, equality.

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

// One row drives two separate writes, each starting from the type's default value: one by
// reflection, one from JSON.
struct EnumCase {
    // A function pointer, so a row names its type and the description is fetched when the loop
    // calls it.
    const TypeInfo& (*type)();
    const char* variant;    // applied as a dynamic enumeration
    const char* result;     // variant afterwards; the starting one when refused
    const char* json_text;  // the same word written from JSON
    const char* json_result;
};

// The same word can fare differently on the two routes. For PhysicsBodyType, "dynamic" is refused
// by reflection and leaves Static, while JSON turns it into Dynamic. "Finished" names no
// DataRequestState in any case, so both routes stay at Pending.
TEST(Enumerations, ReflectionMatchesExactlyJsonIgnoresCase) {
    const EnumCase cases[] = {
        {&type_info_of<c::data_request::DataRequestType>, "Json", "Json", "JSON", "Json"},
        {&type_info_of<c::data_request::DataRequestState>, "Loaded", "Loaded", "loaded", "Loaded"},
        {&type_info_of<c::data_request::DataRequestState>, "Finished", "Pending", "finished",
         "Pending"},
        {&type_info_of<c::tool::ToolHandlerKind>, "BackendMcp", "BackendMcp", "backendmcp",
         "BackendMcp"},
        {&type_info_of<c::tool::ToolHandlerKind>, "lua", "Lua", "LUA", "Lua"},
        {&type_info_of<types::PhysicsBodyType>, "dynamic", "Static", "dynamic", "Dynamic"},
        {&type_info_of<types::PhysicsJointType>, "rope", "Fixed", "rope", "Rope"},
        {&type_info_of<types::ConstraintType>, "lookat", "Position", "LOOKAT", "LookAt"},
        {&type_info_of<c::animation::AnimationState>, "playing", "Playing", "paused", "Paused"},
    };
    for (const EnumCase& c : cases) {
        const TypeInfo& type = c.type();
        Value value = Value::make_default(type);
        const std::string start(variant_name(value.ref()));
        auto applied = apply_from(value.ref(), reflect(DynamicEnum::unit(c.variant)));
        EXPECT_EQ(variant_name(value.ref()), c.result) << type.type_path << " " << c.variant;
        // Only refused rows have an error to read. Its text quotes the word as it was given and
        // the full type path.
        if (!applied) {
            EXPECT_EQ(applied.error().message(), std::string("variant with name `") + c.variant +
                                                     "` does not exist on enum `" + type.type_path +
                                                     "`");
        }
        // A second default value, so that the outcome of the reflection write above cannot pass
        // for the result of the JSON write.
        Value fresh = Value::make_default(type);
        (void)apply_json_to_reflect(fresh.ref(), c.json_text);
        EXPECT_EQ(variant_name(fresh.ref()), c.json_result) << type.type_path << " " << c.json_text;
    }
    // The path of a variant is the type path, "::" and the variant name.
    EXPECT_EQ(variant_path(reflect(types::PhysicsJointType::Prismatic)),
              "vorn_reflect::types::PhysicsJointType::Prismatic");
}

// Converting a component to dynamic data and back drops the fields that reflection leaves out; the
// rebuilt object holds their empty values instead.
TEST(KeptOutFields, StartEmptyWhenBuiltFromReflection) {
    c::physics::Collider collider;
    // Both kept-out fields get values other than empty, so their loss in the rebuilt collider can
    // be seen.
    collider.handle = c::ColliderHandle{1, 2};
    collider.geometry_pending = true;
    // to_dynamic takes over the reflected fields only, and from_reflected builds a typed Collider
    // from those.
    Value built =
        from_reflected(type_info_of<c::physics::Collider>(), to_dynamic(reflect(collider)).ref());
    ASSERT_TRUE(built);
    auto* rebuilt = built.get<c::physics::Collider>();
    EXPECT_FALSE(rebuilt->handle.has_value());
    EXPECT_EQ(rebuilt->applied_scale, glm::vec3(0.0f));
    EXPECT_FALSE(rebuilt->geometry_pending);
    // Equality looks at the reflected fields only.
    EXPECT_EQ(reflected_equals(reflect(collider), built.ref()), Equality::Equal);

    // The schema and the handler data are the two runtime_only members of ToolDefinition; both are
    // filled here so that the rebuild has something to drop.
    c::tool::ToolDefinition tool{"t", "d", JsonValue(json{{"type", "object"}}), JsonValue(json(1)),
                                 c::tool::ToolHandlerKind::Native};
    Value tool_built =
        from_reflected(type_info_of<c::tool::ToolDefinition>(), to_dynamic(reflect(tool)).ref());
    ASSERT_TRUE(tool_built);
    EXPECT_TRUE(tool_built.get<c::tool::ToolDefinition>()->input_schema.is_null());
    c::tool::Tool holder{{tool}};
    // Whether a Tool can be cloned depends on its contents: with one definition in the list it
    // fails, with an empty list it works.
    EXPECT_FALSE(clone_reflected(reflect(holder)));
    EXPECT_TRUE(clone_reflected(reflect(c::tool::Tool{})));
}

// These components cannot be built from reflected data, although data can still be applied to one
// that already exists.
TEST(KeptOutFields, NoConstructionWhereTheyHaveNoEmptyValue) {
    DynamicStruct any;
    any.insert("graph", 1.0f);
    EXPECT_FALSE(from_reflected(type_info_of<c::anim_graph::AnimGraphComponent>(), reflect(any)));
    c::anim_graph::AnimGraphComponent graph;
    // The same source that could not build a component is accepted when applied to a finished one.
    EXPECT_TRUE(apply_from(reflect(graph), reflect(any)));
    // An enumeration applied to a record fails on the kind of value, before any field matters, and
    // the message names both kinds.
    auto wrong = apply_from(reflect(graph), reflect(DynamicEnum::unit("X")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "attempted to apply `Enum` to `Struct`");

    c::animation::Skeleton skeleton;
    // Even the complete reflected fields of a default Skeleton are not enough to build another
    // one.
    EXPECT_FALSE(from_reflected(type_info_of<c::animation::Skeleton>(),
                                to_dynamic(reflect(skeleton)).ref()));
    TypeRegistry registry;
    registry.register_type<c::animation::Skeleton>();
    // The registration tells of this in advance: the from_reflect entry is empty for such a type,
    // so callers can test it before trying.
    EXPECT_FALSE(registry.get(type_info_of<c::animation::Skeleton>())->from_reflect);
    // RigBone is found here although only Skeleton was registered by hand, and it does offer
    // default construction.
    EXPECT_TRUE(registry.get(type_info_of<c::animation::RigBone>())->default_construct);
}

// The matrix count is the larger of the number of bone names and the highest node index plus one.
// With 3 names and nodes 0, 4 and 2 that gives max(3, 5) = 5; with 6 names it gives 6. Sizing by
// names alone would leave node 4 without a slot.
TEST(Skeleton, CachedTransformsCoverEveryNode) {
    struct Case {
        size_t names;
        std::vector<u64> nodes;
        size_t matrices;
    };
    for (const Case& c :
         {Case{3, {0, 4, 2}, 5}, Case{6, {0, 4, 2}, 6}, Case{4, {}, 4}, Case{0, {}, 0}}) {
        c::animation::SkeletonData data;
        // Only the number of names matters here, so they may all be the same.
        data.bone_names.assign(c.names, "bone");
        data.node_indices = c.nodes;
        auto skeleton = c::animation::Skeleton::from_skeleton_data(std::move(data));
        EXPECT_EQ(skeleton.cached_transforms.transforms.size(), c.matrices);
        EXPECT_EQ(skeleton.cached_transforms.version, 0u);
    }
}

// The generated bone colliders ride along with the skeleton but never cross to JSON, and a
// JSON write of the reflected fields leaves them in place.
TEST(Skeleton, BoneCollidersStayOutOfReflection) {
    c::animation::BoneColliderConfig capsule;
    capsule.bone_name = "UpperArm";
    capsule.size_x = 0.05f;
    capsule.center_past_end = true;
    c::animation::Skeleton skeleton;
    skeleton.bone_colliders = std::vector{capsule};
    const json before = reflect_to_json(reflect(skeleton));
    EXPECT_FALSE(before.contains("bone_colliders"));
    // The JSON names bone_colliders and sets it to null. The write as a whole still succeeds and
    // the null does not reach the vector.
    ASSERT_TRUE(apply_json_to_reflect(
        reflect(skeleton), json{{"root_entity_id", "e-1"}, {"bone_colliders", nullptr}}));
    // Must hold before the vector is read through the optional on the next line.
    ASSERT_TRUE(skeleton.bone_colliders.has_value());
    EXPECT_EQ(skeleton.bone_colliders->at(0).bone_name, "UpperArm");

    using Shape = vorn::animation::BoneColliderShape;
    // The shape is stored as a raw number. 0, 1 and 2 map to the three shapes, and 3, which has
    // none, falls back to Capsule.
    const std::pair<uint32_t, Shape> shapes[] = {
        {0, Shape::Capsule}, {1, Shape::Cuboid}, {2, Shape::Ball}, {3, Shape::Capsule}};
    for (auto [raw, kind] : shapes) {
        c::animation::BoneColliderConfig config;
        config.shape = raw;
        EXPECT_EQ(config.shape_kind(), kind) << raw;
    }
}

// A RigBone can be built from partial data, with its default standing in for what is missing or
// does not convert.
TEST(RigRecords, BuildFromTheDefaultAndWhateverConverts) {
    DynamicStruct only_name;
    only_name.insert("name", std::string("Hips"));
    only_name.insert("parent", int64_t{-1});  // another integer type: not converted
    only_name.insert("Parent", int32_t{-1});  // names match exactly
    Value bone = from_reflected(type_info_of<c::animation::RigBone>(), reflect(only_name));
    ASSERT_TRUE(bone);
    // Comparing the dumped text is stable because nlohmann::json sorts object keys. The parent
    // stays 0, as neither -1 above was taken. The default rotation has w 1, but the default scale
    // is 0 on each axis.
    EXPECT_EQ(
        reflect_to_json(bone.ref()).dump(),
        R"({"inverse_bind":[],"name":"Hips","node":0,"parent":0,"r":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
        R"("s":{"x":0.0,"y":0.0,"z":0.0},"t":{"x":0.0,"y":0.0,"z":0.0}})");

    // Leniency ends at list elements: a string cannot become a role record, and the failure
    // carries up to the whole profile although its base is fine.
    DynamicList roles;
    roles.items.push_back(Value::of(DynamicStruct{}));
    roles.items.push_back(Value::of(std::string("not a record")));
    DynamicStruct profile;
    profile.insert("base", std::string("humanoid"));
    profile.insert("roles", std::move(roles));
    EXPECT_FALSE(from_reflected(type_info_of<c::animation::RetargetProfile>(), reflect(profile)));
}

// Applying one list to another works by index: existing elements are changed in place, and surplus
// source elements are appended.
TEST(TransformConstraints, ListsApplyInPlaceAndAppend) {
    c::physics::TransformConstraintEntry entry;
    entry.tag = "a";
    c::physics::TransformConstraints three{{entry, entry, entry}};
    c::physics::TransformConstraints one{{entry}};
    one.constraints[0].tag = "changed";
    // The source has one element and the target three, so only index 0 changes and the list is not
    // cut down to one.
    ASSERT_TRUE(apply_from(reflect(three), to_dynamic(reflect(one)).ref()));
    ASSERT_EQ(three.constraints.size(), 3u);
    EXPECT_EQ(three.constraints[0].tag, "changed");
    EXPECT_EQ(three.constraints[2].tag, "a");

    // A longer list whose new element does not build appends nothing.
    DynamicStruct broken = *to_dynamic(reflect(entry)).get<DynamicStruct>();
    // Removes the last reflected field, so this relies on tag staying last in the description of
    // TransformConstraintEntry.
    broken.fields.pop_back();  // no `tag`
    DynamicList longer;
    for (int i = 0; i < 3; ++i)
        longer.items.push_back(to_dynamic(reflect(entry)));
    // The broken entry sits at index 3, just past the three existing ones, so it would have to be
    // built new and not merely applied.
    longer.items.push_back(Value::of(broken));
    DynamicStruct source;
    source.insert("constraints", std::move(longer));
    EXPECT_FALSE(apply_from(reflect(three), reflect(source)));
    EXPECT_EQ(three.constraints.size(), 3u);

    // Both lists hold the same two entries in opposite order. Elements are compared position by
    // position, so the order counts.
    c::physics::TransformConstraints reordered{{three.constraints[2], three.constraints[0]}};
    c::physics::TransformConstraints ordered{{three.constraints[0], three.constraints[2]}};
    EXPECT_EQ(reflected_equals(reflect(reordered), reflect(ordered)), Equality::NotEqual);
}

TEST(Rendering, EqualityAndPartialApplies) {
    c::rendering::Visible visible{true};
    // Equality goes by shape and values, not by the C++ type: a dynamic tuple holding true equals
    // Visible{true}, while an empty named record does not.
    DynamicTupleStruct same;
    same.fields.push_back(Value::of(true));
    EXPECT_EQ(reflected_equals(reflect(visible), reflect(same)), Equality::Equal);
    EXPECT_EQ(reflected_equals(reflect(visible), reflect(DynamicStruct{})), Equality::NotEqual);

    // The two colours differ only in their fourth value, so equality has to look at alpha as well.
    c::rendering::BaseColor a{1, 2, 3, 4}, b{1, 2, 3, 5};
    EXPECT_EQ(reflected_equals(reflect(a), reflect(b)), Equality::NotEqual);
    // Without its last field the colour cannot be built. Unlike RigBone, BaseColor does not fill a
    // gap from a default.
    DynamicStruct no_alpha = *to_dynamic(reflect(a)).get<DynamicStruct>();
    no_alpha.fields.pop_back();
    EXPECT_FALSE(from_reflected(type_info_of<c::rendering::BaseColor>(), reflect(no_alpha)));

    c::rendering::MaterialRef material{"m"};
    DynamicStruct path_only;
    path_only.insert("path", std::string("x"));
    // A source without id is no error when applied; the id simply keeps its value.
    EXPECT_TRUE(apply_from(reflect(material), reflect(path_only)));
    EXPECT_EQ(material.id, "m");

    c::rendering::MeshInstance mesh;
    DynamicStruct tint;
    tint.insert("tint_blend", 0.5f);
    // A name that the record does not have is passed over, and tint_blend is still written.
    tint.insert("nothing", 1.0f);
    ASSERT_TRUE(apply_from(reflect(mesh), reflect(tint)));
    EXPECT_EQ(mesh.tint_blend, 0.5f);

    c::transform::ObjectTransform object;
    // An empty array is refused as a matrix.
    EXPECT_FALSE(apply_json_to_reflect(field_by_name(reflect(object), "matrix"), json::array()));
}

TEST(Identity, TagsAndTupleRecords) {
    c::identity::Tags tags{{"a", "b"}};
    // The record holds two tags but reads out as an empty array, because reflection does not show
    // the tag list.
    EXPECT_EQ(reflect_to_json(reflect(tags)), json::array());
    DynamicTupleStruct any;
    any.fields.push_back(Value::of(std::string("x")));
    // The apply reports success although the string has nowhere to go; the two tags remain.
    EXPECT_TRUE(apply_from(reflect(tags), reflect(any)));
    EXPECT_EQ(tags.tags.size(), 2u);

    c::identity::EntityId id{"old"};
    // The tuple now has two elements for a record with one field. The first is applied and the
    // extra one is ignored.
    any.fields.push_back(Value::of(std::string("ignored")));
    ASSERT_TRUE(apply_from(reflect(id), reflect(any)));
    EXPECT_EQ(id.id, "x");

    c::identity::SceneOwner owner{"s1"};
    DynamicStruct numeric;
    // The name matches but a float does not convert to a string. This is an error, unlike an
    // unknown name, and the old owner stays.
    numeric.insert("scene", 3.0f);
    auto refused = apply_from(reflect(owner), reflect(numeric));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name(), "MismatchedTypes");
    EXPECT_EQ(owner.scene, "s1");
}

}  // namespace
