/*
 * Checks how text names become direct access to component data: entity ids turn into handles, and
 * a component and field name turn into a component id, a byte offset and a kind. Transform names
 * first pass through an alias step that also says whether the value is meant in world space.
 * Resolved descriptors are cached beyond a single call, so several tests depend on what was
 * resolved before, on the poison switch being reset, and on entries staying apart between worlds.
 * The last tests cover the JSON side, where a component is read as JSON and loose vector and
 * quaternion shapes are parsed.
 */
#include <nlohmann/json.hpp>
#include <vorn_engine/substrate/field_resolution.hpp>

#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {
namespace {

using nlohmann::json;
using substrate_probe::Mover;

// Adds nothing to SubstrateWorld except a suite name of its own for these tests.
class FieldResolution : public SubstrateWorld {};

TEST_F(FieldResolution, IdsResolveThroughTheIndexThenOneScan) {
    auto a = add("a");
    auto b = add("b");
    // Spawned after the index was last refreshed: only the scan finds it.
    auto late = world.spawn(components::identity::EntityId{"late"});

    EXPECT_TRUE(resolve_entity_ids(world, {}).empty());

    // The result runs parallel to the request: one handle per id in the same order, a repeated id
    // answered twice and an unknown one with a null handle, so callers can pair the two by index.
    std::vector<std::string_view> ids = {"a", "late", "nobody", "a", "b"};
    auto handles = resolve_entity_ids(world, ids);
    ASSERT_EQ(handles.size(), 5u);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], late);
    EXPECT_TRUE(handles[2].is_null());
    EXPECT_EQ(handles[3], a);
    EXPECT_EQ(handles[4], b);
}

// Several names share one stored field and differ only in the flag: rotation and localRotation
// both read the stored rotation, but only the first asks for world space. Matching is exact, so a
// lower case letter or a trailing space yields no alias.
TEST_F(FieldResolution, TransformAliasesApplyOnlyToTheExactComponentName) {
    struct Case {
        std::string_view component, field;
        std::optional<std::string_view> stored;
        bool world_space;
    };
    const Case cases[] = {
        {"Transform", "position", "translation", true},
        {"Transform", "worldPosition", "translation", true},
        {"Transform", "rotation", "rotation", true},
        {"Transform", "worldRotation", "rotation", true},
        {"Transform", "translation", "translation", false},
        {"Transform", "localPosition", "translation", false},
        {"Transform", "localRotation", "rotation", false},
        {"Transform", "scale", "scale", false},
        {"Transform", "localScale", "scale", false},
        {"transform", "position", std::nullopt, false},
        {"Transform ", "position", std::nullopt, false},
        {"Transform", "Position", std::nullopt, false},
        {"Mover", "position", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.component) + "." + std::string(c.field));
        auto alias = map_transform_field(c.component, c.field);
        ASSERT_EQ(alias.has_value(), c.stored.has_value());
        // The assertion above has already matched presence with the expectation, so an empty alias
        // here is a row that passed, and c.stored must not be dereferenced for it.
        if (!alias) continue;
        EXPECT_EQ(alias->stored, *c.stored);
        EXPECT_EQ(alias->world_space, c.world_space);
    }
}

TEST_F(FieldResolution, DescriptorsCarryTheFieldsOffsetAndKind) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    struct Case {
        std::string_view field;
        std::size_t offset;
        FieldKind kind;
    };
    const Case cases[] = {
        {"speed", offsetof(Mover, speed), FieldKind::F32},
        {"mass", offsetof(Mover, mass), FieldKind::F64},
        {"lane", offsetof(Mover, lane), FieldKind::I32},
        {"velocity", offsetof(Mover, velocity), FieldKind::Vec3},
        {"heading", offsetof(Mover, heading), FieldKind::Quat},
        {"awake", offsetof(Mover, awake), FieldKind::Bool},
        {"label", offsetof(Mover, label), FieldKind::Other},
    };
    // Ids are numbered per world, so the expected one is asked from this world and not written
    // down as a constant.
    const auto mover_id = *world.component_id<Mover>();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field));
        auto descriptor = resolve_field_descriptor(world, "Mover", c.field, e);
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(*descriptor, (FieldDescriptor{mover_id, c.offset, c.kind}));
    }
    EXPECT_FALSE(resolve_field_descriptor(world, "Mover", "nothing", e));
    EXPECT_FALSE(resolve_field_descriptor(world, "Nobody", "speed", e));
}

TEST_F(FieldResolution, ACachedDescriptorNeedsNoSample) {
    auto holder = add("holder");
    ASSERT_TRUE(world.insert(holder, Mover{}));
    auto bare = add("bare");
    // Without a cached entry a sample that lacks the component fails.
    EXPECT_FALSE(resolve_field_descriptor(world, "Tag", "never_resolved_before", bare));
    // The order matters: resolving through the entity that has a Mover fills the cache, and only
    // then can the same field be resolved with an entity that lacks one.
    ASSERT_TRUE(resolve_field_descriptor(world, "Mover", "velocity", holder));
    auto again = resolve_field_descriptor(world, "Mover", "velocity", bare);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, FieldKind::Vec3);
}

// For such a component the field name is not checked at all, unlike Mover, where an unknown field
// fails. The kind Other tells callers that the offset cannot be read as a number or vector.
TEST_F(FieldResolution, ANonRecordComponentResolvesEveryFieldToItsStart) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, substrate_probe::Tag{"x"}));
    for (std::string_view field : {"0", "text", "anything"}) {
        auto descriptor = resolve_field_descriptor(world, "Tag", field, e);
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->offset, 0u);
        EXPECT_EQ(descriptor->kind, FieldKind::Other);
    }
}

TEST_F(FieldResolution, APoisonedCacheFailsEveryResolution) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    // The switch takes no world, so it would stay on for later tests. The checks before the reset
    // are EXPECT and not ASSERT, because a fatal one would return early and leave the cache
    // poisoned.
    poison_field_descriptor_cache_for_tests(true);
    EXPECT_FALSE(resolve_field_descriptor(world, "Mover", "speed", e));
    EXPECT_EQ(classify_batch_field(world, "Mover", "speed"), kUnclassifiedField);
    poison_field_descriptor_cache_for_tests(false);
    EXPECT_TRUE(resolve_field_descriptor(world, "Mover", "speed", e));
}

// Component ids are numbered per world; a cached descriptor must not leak into a world that
// gave the same id to another type.
TEST_F(FieldResolution, WorldsNumberingComponentsDifferentlyGetTheirOwnOffsets) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    // Puts the Mover entry for velocity in the cache, which is the entry the second world must not
    // be served.
    ASSERT_TRUE(resolve_field_descriptor(world, "Mover", "velocity", e));

    ecs::World other;
    other.insert_resource(EntityIdIndex{});
    vorn::reflect::ReflectRegistry registry;
    // The registration order is chosen so that Transform gets the id here that Mover has in the
    // first world. The assertion on the two ids below guards this setup, since without the clash
    // the test would prove nothing.
    registry.register_native_component<substrate_probe::Tag>(other, true);
    registry.register_native_component<Transform>(other, true);
    registry.register_native_component<Mover>(other, true);
    other.insert_resource(std::move(registry));
    auto t = other.spawn(Transform{});
    ASSERT_EQ(other.component_id<Transform>()->value, world.component_id<Mover>()->value);
    // Transform has no velocity field, so the right answer is empty. A cache keyed by component id
    // and field name alone would find the Mover entry and return its offset.
    auto descriptor = resolve_field_descriptor(other, "Transform", "velocity", t);
    EXPECT_FALSE(descriptor) << "a Mover offset served for a Transform";
}

// A code stands for the kind of the stored field after aliasing: position leads to translation, a
// Vec3, and so gets 13 just like velocity. Fields of kind Other, missing fields and unknown
// components all share 255.
TEST_F(FieldResolution, ClassificationCodesFollowTheAliasesAndTheKinds) {
    auto e = add("a");
    ASSERT_TRUE(world.insert(e, Mover{}));
    struct Case {
        std::string_view component, field;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"Transform", "position", 13},
        {"Transform", "localRotation", 15},
        {"Transform", "localScale", 13},
        {"Mover", "speed", 1},
        {"Mover", "mass", 2},
        {"Mover", "velocity", 13},
        {"Mover", "heading", 15},
        {"Mover", "label", 255},
        {"Mover", "missing", 255},
        {"Nobody", "speed", 255},
        {"Tag", "text", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.component) + "." + std::string(c.field));
        EXPECT_EQ(classify_batch_field(world, c.component, c.field), c.code);
    }
}

TEST_F(FieldResolution, ComponentJsonIsAbsentForWhatTheEntityLacks) {
    auto e = add("a", Transform{glm::vec3(1, 2, 3)});
    auto json_value = read_component_json(world, e, "Transform");
    ASSERT_TRUE(json_value);
    EXPECT_EQ((*json_value)["translation"], (json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}));
    // A registered component the entity lacks, an unregistered name and a null entity give the
    // same empty answer, so a caller cannot tell them apart.
    EXPECT_FALSE(read_component_json(world, e, "Mover"));
    EXPECT_FALSE(read_component_json(world, e, "Nobody"));
    EXPECT_FALSE(read_component_json(world, ecs::Entity::null(), "Transform"));
}

TEST(JsonShapes, VectorsAndQuaternionsAcceptArraysAndObjects) {
    struct Vec3Case {
        json value;
        std::optional<glm::vec3> expected;
    };
    // The first component decides: x must be present and a number, or the whole value is rejected.
    // Later components that are missing or not numbers become 0, so [1, "y", 3] reads as (1, 0, 3)
    // while an object with only y fails.
    const Vec3Case vectors[] = {
        {json::array({1}), glm::vec3(1, 0, 0)},
        {json::array({1, 2, 3}), glm::vec3(1, 2, 3)},
        {json::array({1, "y", 3}), glm::vec3(1, 0, 3)},
        {json{{"x", 1}, {"z", 4}}, glm::vec3(1, 0, 4)},
        {json{{"y", 2}}, std::nullopt},
        {json::array(), std::nullopt},
        {json::array({"1"}), std::nullopt},
        {json("abc"), std::nullopt},
        {json(3), std::nullopt},
    };
    for (const auto& c : vectors) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(parse_vec3_value(c.value), c.expected);
    }
    struct QuatCase {
        json value;
        std::optional<glm::quat> expected;  // glm: w first
    };
    // Quaternions are more lenient: no component is required, and what is missing or not a number
    // falls back to the identity, 0 for x, y and z and 1 for w. An empty array is therefore the
    // identity, and only values that are neither array nor object are rejected.
    const QuatCase quats[] = {
        {json::array(), glm::quat(1, 0, 0, 0)},
        {json::array({0.5, 0.5, 0.5, 0.5}), glm::quat(0.5f, 0.5f, 0.5f, 0.5f)},
        {json{{"w", 0.5}}, glm::quat(0.5f, 0, 0, 0)},
        {json{{"x", "a"}, {"y", 1}}, glm::quat(1, 0, 1, 0)},
        {json(nullptr), std::nullopt},
        {json("q"), std::nullopt},
    };
    for (const auto& c : quats) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(parse_quat_value(c.value), c.expected);
    }
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
