/*
 * Exercises the operations that work on values through their descriptions: field access, apply,
 * building from a dynamic value, cloning, comparing, hashing, printing and list editing, together
 * with the type registry. Many tests pair a typed record with a DynamicStruct or DynamicEnum that
 * names its parts by text, and check how one is carried into the other. The operations differ in
 * strictness: apply passes over missing and unknown fields, building needs each field unless the
 * type has a default, and cloning refuses a record with a field it cannot copy.
 */
#include <gtest/gtest.h>

#include "sample_records.hpp"
#include "vorn_reflect/dynamic.hpp"
#include "vorn_reflect/operations.hpp"
#include "vorn_reflect/registry.hpp"

using namespace vorn::reflect;
using sample::Request;
using sample::State;
using sample::Synced;

namespace {

// Supplies all the fields that building a Synced needs. The values have the exact types of the
// members, because nothing is converted on the way. session_scoped is inserted last, and one test
// relies on that when it removes the last entry.
DynamicStruct synced_source() {
    DynamicStruct source;
    source.insert("sync_id", u64{7});
    source.insert("prev_position", std::array<float, 3>{1, 2, 3});
    source.insert("prev_rotation", std::array<float, 4>{0, 0, 0, 1});
    source.insert("session_scoped", true);
    return source;
}

}  // namespace

TEST(Names, DescribeTheRecord) {
    const TypeInfo& type = type_info_of<Request>();
    EXPECT_EQ(type.type_path, "sample::requests::Request");
    EXPECT_EQ(type.short_type_path, "Request");
    EXPECT_EQ(type.type_name(), "Request");
    EXPECT_EQ(type.module_path, "sample::requests");
    EXPECT_EQ(type.root_name(), "sample");
    EXPECT_EQ(kind_name(type.kind), "Struct");
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((type_info_of<std::array<float, 3>>().type_path), "[f32; 3]");
    // An optional is described as an enum with None at index 0 and Some at index 1.
    EXPECT_EQ(type_info_of<std::optional<std::string>>().variants[1].name, "Some");
}

TEST(FieldAccess, ByNameIndexAndOrder) {
    Request request{"http://x", State::Loaded, std::nullopt, 5};
    ConstRef value = reflect(request);
    EXPECT_EQ(field_count(value), 3u);  // the runtime field is not counted
    EXPECT_EQ(name_at(value, 0), "url");
    EXPECT_EQ(name_at(value, 2), "request_id");
    // Past the end, the name is empty and the field reference is null; neither call fails hard.
    // Index 3 would be the runtime field, which reflection does not list.
    EXPECT_EQ(name_at(value, 3), "");
    EXPECT_FALSE(field_at(value, 3));
    EXPECT_FALSE(field_by_name(value, "runtime_handle"));
    // Field names are matched with exact case.
    EXPECT_FALSE(field_by_name(value, "URL"));
    EXPECT_EQ(*field_by_name(value, "url").as<std::string>(), "http://x");
}

TEST(Apply, StructTakesNamedFieldsAndSkipsUnknown) {
    Synced target;
    DynamicStruct source;
    source.insert("sync_id", u64{9});
    source.insert("unknown", 1.0f);
    ASSERT_TRUE(apply_from(reflect(target), reflect(source)));
    EXPECT_EQ(target.sync_id, 9u);
    // A field that the source does not mention keeps its value in the target.
    EXPECT_FALSE(target.session_scoped);
}

// Apply stops at the first error and does not roll back. In both cases sync_id is applied before
// the bad field is reached, so it stays at 3 after the failure. Leaf types must match exactly, so
// a float is not turned into a bool, and arrays must have the same length. The messages name the
// source first and the target second.
TEST(Apply, FailureKeepsEarlierFieldsAndNamesTheError) {
    struct Case {
        const char* what;
        DynamicStruct source;
        std::string error;
        std::string message;
    };
    std::vector<Case> cases;
    {
        DynamicStruct s;
        s.insert("sync_id", u64{3});
        s.insert("session_scoped", 1.0f);
        cases.push_back(
            {"wrong leaf type", std::move(s), "MismatchedTypes", "`f32` is not `bool`"});
    }
    {
        DynamicStruct s;
        s.insert("sync_id", u64{3});
        s.insert("prev_position", std::array<float, 4>{1, 2, 3, 4});
        cases.push_back({"array size", std::move(s), "DifferentSize",
                         "attempted to apply type with 4 size to a type with 3 size"});
    }
    for (auto& c : cases) {
        Synced target;
        auto applied = apply_from(reflect(target), reflect(c.source));
        ASSERT_FALSE(applied) << c.what;
        EXPECT_EQ(applied.error().name(), c.error) << c.what;
        EXPECT_EQ(applied.error().message(), c.message) << c.what;
        EXPECT_EQ(target.sync_id, 3u) << c.what;
    }
}

TEST(Apply, WrongKindIsRefused) {
    Synced target;
    DynamicEnum source = DynamicEnum::unit("Loaded");
    auto applied = apply_from(reflect(target), reflect(source));
    ASSERT_FALSE(applied);
    // Kinds are compared before any content, and the message gives the source kind first.
    EXPECT_EQ(applied.error().message(), "attempted to apply `Enum` to `Struct`");
}

TEST(Apply, EnumSwitchesVariantOrRefusesUnknownName) {
    State state = State::Pending;
    DynamicEnum loaded = DynamicEnum::unit("Loaded");
    ASSERT_TRUE(apply_from(reflect(state), reflect(loaded)));
    EXPECT_EQ(state, State::Loaded);

    DynamicEnum unknown = DynamicEnum::unit("Finished");
    auto applied = apply_from(reflect(state), reflect(unknown));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().name(), "UnknownVariant");
    EXPECT_EQ(applied.error().message(),
              "variant with name `Finished` does not exist on enum `sample::requests::State`");
    // The failed apply leaves the variant chosen by the earlier one.
    EXPECT_EQ(state, State::Loaded);
}

TEST(Apply, OptionalTakesSomeAndNone) {
    std::optional<std::string> slot;
    DynamicEnum some = DynamicEnum::unit("Some", 1);
    // DynamicEnum::unit builds a variant without payload, so the kind is changed by hand and the
    // payload is added as one unnamed field.
    some.variant_kind = VariantKind::Tuple;
    some.fields.emplace_back("", Value::of(std::string("id-1")));
    ASSERT_TRUE(apply_from(reflect(slot), reflect(some)));
    EXPECT_EQ(slot, "id-1");

    DynamicEnum empty_some = DynamicEnum::unit("Some", 1);
    empty_some.variant_kind = VariantKind::Tuple;
    // Emptied first, so the apply has to create the string and cannot fall back on one already
    // there.
    slot.reset();
    auto missing = apply_from(reflect(slot), reflect(empty_some));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().name(), "MissingEnumField");

    slot = "x";
    DynamicEnum none = DynamicEnum::unit("None");
    ASSERT_TRUE(apply_from(reflect(slot), reflect(none)));
    EXPECT_FALSE(slot.has_value());
}

// Extra fields in the source are ignored, but a missing one makes the result empty unless the type
// was described with a default.
TEST(FromReflected, NeedsEveryFieldUnlessTheRecordHasADefault) {
    DynamicStruct full = synced_source();
    full.insert("extra", 1.0f);
    Value built = from_reflected(type_info_of<Synced>(), reflect(full));
    ASSERT_TRUE(built);
    EXPECT_EQ(built.get<Synced>()->sync_id, 7u);
    EXPECT_TRUE(built.get<Synced>()->session_scoped);

    DynamicStruct partial = synced_source();
    // Drops session_scoped, the last field inserted. Synced has no default to fill the gap, so
    // nothing is built.
    partial.fields.pop_back();
    EXPECT_FALSE(from_reflected(type_info_of<Synced>(), reflect(partial)));

    DynamicStruct half;
    half.insert("half_extents", glm::vec3(1, 2, 3));
    Value child = from_reflected(type_info_of<types::CompoundChild>(), reflect(half));
    ASSERT_TRUE(child);
    // The source did not name offset, so this zero comes from CompoundChild's default.
    EXPECT_EQ(child.get<types::CompoundChild>()->offset, glm::vec3(0));
    EXPECT_EQ(child.get<types::CompoundChild>()->half_extents, glm::vec3(1, 2, 3));

    EXPECT_FALSE(from_reflected(type_info_of<Synced>(), reflect(std::string("x"))));
    // Marker has no fields, so there is nothing a struct source could fail to supply.
    EXPECT_TRUE(from_reflected(type_info_of<sample::Marker>(), reflect(full)));
}

TEST(FromReflected, RuntimeFieldStartsEmpty) {
    Request original{"u", State::Loading, std::string("r"), 42};
    // The dynamic copy carries only the reflected fields, so the handle value 42 is lost at this
    // step and the rebuilt request starts with 0.
    Value copy = to_dynamic(reflect(original));
    Value built = from_reflected(type_info_of<Request>(), copy.ref());
    ASSERT_TRUE(built);
    EXPECT_EQ(built.get<Request>()->runtime_handle, 0);
    EXPECT_EQ(built.get<Request>()->request_id, "r");
    EXPECT_EQ(built.get<Request>()->state, State::Loading);
}

TEST(FromReflected, EnumMatchesVariantNamesExactly) {
    DynamicEnum kinematic = DynamicEnum::unit("Kinematic");
    Value built = from_reflected(type_info_of<types::PhysicsBodyType>(), reflect(kinematic));
    ASSERT_TRUE(built);
    EXPECT_EQ(variant_index(built.ref()), 2u);
    // JSON writes lower-case enum names, but building from a dynamic enum does not, so "kinematic"
    // finds no variant here.
    DynamicEnum lower = DynamicEnum::unit("kinematic");
    EXPECT_FALSE(from_reflected(type_info_of<types::PhysicsBodyType>(), reflect(lower)));
}

// Cloning reports a field it cannot copy and does not drop it silently, unlike the route through
// to_dynamic. The error names both the field and the record that contains it.
TEST(Clone, RuntimeFieldBlocksTheClone) {
    Request request;
    auto refused = clone_reflected(reflect(request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name(), "FieldNotCloneable");
    EXPECT_EQ(refused.error().field, "runtime_handle");
    EXPECT_EQ(refused.error().container_type_path, "sample::requests::Request");
    // A variant is given only when the field sits inside an enum; Request is a struct.
    EXPECT_FALSE(refused.error().variant.has_value());

    Synced synced{5, {1, 2, 3}, {0, 0, 0, 1}, true};
    auto cloned = clone_reflected(reflect(synced));
    ASSERT_TRUE(cloned);
    EXPECT_EQ(cloned->get<Synced>()->sync_id, 5u);
}

TEST(Equality, ThreeOutcomes) {
    Synced a{1, {1, 2, 3}, {0, 0, 0, 1}, false};
    Synced b = a;
    EXPECT_EQ(reflected_equals(reflect(a), reflect(b)), Equality::Equal);
    b.prev_position[1] = 9;
    EXPECT_EQ(reflected_equals(reflect(a), reflect(b)), Equality::NotEqual);
    Value dynamic = to_dynamic(reflect(a));
    // A typed record and its dynamic copy compare equal, because they are compared field by field
    // and not by C++ type.
    EXPECT_EQ(reflected_equals(reflect(a), dynamic.ref()), Equality::Equal);
    EXPECT_EQ(reflected_equals(reflect(a), reflect(std::string("x"))), Equality::NotEqual);

    struct Handle {};
    // An opaque type without equality leaves the answer open.
    TypeInfo handle_type = make_opaque<Handle>("sample::Handle");
    Handle h1, h2;
    // Undecided is kept apart from NotEqual, so a caller can tell "these differ" from "this type
    // cannot answer".
    EXPECT_EQ(reflected_equals(ConstRef(&h1, &handle_type), ConstRef(&h2, &handle_type)),
              Equality::Undecided);
}

TEST(Hash, EnumsHashStructsDoNot) {
    State x = State::Loaded, y = State::Loaded, z = State::Error;
    ASSERT_TRUE(reflected_hash(reflect(x)));
    EXPECT_EQ(reflected_hash(reflect(x)), reflected_hash(reflect(y)));
    EXPECT_NE(reflected_hash(reflect(x)), reflected_hash(reflect(z)));
    Synced s;
    // A struct yields no hash at all, so callers must check the result before using it.
    EXPECT_FALSE(reflected_hash(reflect(s)));
}

// Records print their full type path followed by their fields, a unit variant prints just its
// name, and a record without fields prints no braces. A dynamic struct that is not tied to a type
// prints "_" where the path would stand.
TEST(DebugText, Forms) {
    Synced s{1, {1, 2, 3}, {0, 0, 0, 1}, true};
    EXPECT_EQ(
        debug_text(reflect(s)),
        "sample::sync::Synced { sync_id: 1, prev_position: [1, 2, 3], prev_rotation: [0, 0, 0, 1], "
        "session_scoped: true }");
    EXPECT_EQ(debug_text(reflect(State::Loaded)), "Loaded");
    EXPECT_EQ(debug_text(reflect(sample::Marker{})), "sample::sync::Marker");
    DynamicStruct unlinked;
    unlinked.insert("a", 1.0f);
    EXPECT_EQ(debug_text(reflect(unlinked)), "_ { a: 1 }");
    EXPECT_EQ(variant_path(reflect(types::ColliderShape::Heightfield)),
              "vorn_reflect::types::ColliderShape::Heightfield");
}

// On a type mismatch the target is left alone and the offered value is returned, so the caller
// does not lose it. On a match the target is overwritten and nothing comes back.
TEST(ReplaceWith, HandsBackAValueOfAnotherType) {
    Synced s;
    auto back = replace_with(reflect(s), Value::of(std::string("x")));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back->get<std::string>(), "x");
    EXPECT_FALSE(replace_with(reflect(s), Value::of(Synced{4, {}, {}, true})).has_value());
    EXPECT_EQ(s.sync_id, 4u);
}

TEST(Registry, RegistersOnceWithDependenciesAndAmbiguousShortNames) {
    TypeRegistry registry;
    registry.register_type<Request>();
    size_t after_first = registry.size();
    registry.register_type<Request>();
    // Registering a type again adds nothing, neither for the type nor for the field types it
    // brought in.
    EXPECT_EQ(registry.size(), after_first);
    EXPECT_TRUE(registry.get(type_info_of<State>()));
    EXPECT_TRUE(registry.get(type_info_of<std::optional<std::string>>()));
    EXPECT_TRUE(registry.get_by_short_path("Request"));
    EXPECT_TRUE(registry.get_by_path("sample::requests::Request"));

    struct Other {};
    // A registration points at the description it was given, so this one is static to outlive the
    // registry.
    static const TypeInfo other = make_opaque<Other>("elsewhere::Request");
    registry.register_type(other);
    // Two paths now end in "Request", so the short name resolves to neither, and only the full
    // paths still work.
    EXPECT_FALSE(registry.get_by_short_path("Request"));
    EXPECT_TRUE(registry.get_by_path("elsewhere::Request"));
}

TEST(Registry, TypeDataFollowsTheDescription) {
    TypeRegistry registry;
    registry.register_type<types::CompoundChild>();
    registry.register_type<types::ColliderShape>();
    const Registration* child = registry.get(type_info_of<types::CompoundChild>());
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->default_construct);
    EXPECT_TRUE(child->from_reflect);
    // The enum descriptions are built without a default, so their registration offers no default
    // constructor.
    EXPECT_FALSE(registry.get(type_info_of<types::ColliderShape>())->default_construct);
}

// A registration found by path or short path views stored values in place, and the two
// 64-bit unsigned kinds keep their own paths although they are the same width.
TEST(Registry, RegistrationsViewStoredValuesInPlace) {
    using sample::Numbers;
    using sample::Ordered;
    TypeRegistry registry;
    registry.register_type<Request>();
    registry.register_type<Ordered>();
    registry.register_type<Numbers>();
    registry.register_type<Synced>();

    const Registration* request = registry.get_by_path("sample::requests::Request");
    ASSERT_NE(request, nullptr);
    std::vector<std::string> names;
    for (const FieldInfo& field : request->type->fields)
        names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"url", "state",
                                               "request_id"}));  // the kept-out field is not there
    // Field 1 is `state`. Its enum was never registered directly and is found because registering
    // Request brought it in.
    EXPECT_EQ(registry.get(request->type->fields[1].type())->type->variants.size(), 4u);

    Ordered ordered;
    // view() wraps the address without copying, so the apply below changes `ordered` itself.
    Ref view = registry.get_by_short_path("Ordered")->view(&ordered);
    float alpha = 7.0f;
    ASSERT_TRUE(apply_from(field_by_name(view, "alpha"), reflect(alpha)));
    EXPECT_EQ(ordered.alpha, 7.0f);
    EXPECT_EQ(ordered.zeta, 1.0f);

    Synced synced;
    synced.prev_position = {1, 2, 3};
    ConstRef position =
        field_by_name(registry.get(type_info_of<Synced>())->view(&synced), "prev_position");
    EXPECT_EQ(position.type->kind, Kind::Array);
    EXPECT_EQ(element_count(position), 3u);
    EXPECT_EQ(*element_at(position, 1).as<float>(), 2.0f);
    // Valid indexes are 0 to 2, and reading past them gives a null reference.
    EXPECT_FALSE(element_at(position, 3));

    const Registration* wide = registry.get_by_path("u64");
    const Registration* pointer_sized = registry.get_by_path("usize");
    ASSERT_TRUE(wide && pointer_sized);
    EXPECT_EQ(wide->type, &type_info_of<u64>());
    EXPECT_EQ(pointer_sized->type, &type_info_of<usize>());
    // Never registered by hand: std::string arrives as the type of a text field.
    EXPECT_EQ(registry.get_by_path("alloc::string::String")->type, &type_info_of<std::string>());
}

TEST(Lists, PushInsertRemovePopDrain) {
    std::vector<types::CompoundChild> children;
    Ref list = reflect(children);
    DynamicStruct dynamic_child;
    dynamic_child.insert("offset", glm::vec3(1, 2, 3));
    ASSERT_TRUE(list_push(list, reflect(dynamic_child)));  // built from a dynamic record
    // Inserting at 0 moves the child pushed earlier to index 1.
    ASSERT_TRUE(list_insert(list, 0, reflect(types::CompoundChild{glm::vec3(9), glm::vec3(9)})));
    EXPECT_EQ(children[0].offset, glm::vec3(9));
    EXPECT_EQ(children[1].offset, glm::vec3(1, 2, 3));

    struct Refusal {
        size_t index;
        ConstRef element;
    };
    std::string text = "not a child";
    // The list holds two children, so index 3 lies past its end. The second refusal has a valid
    // index but an element that is not a child.
    for (auto [index, element] :
         {Refusal{3, reflect(types::CompoundChild{})}, Refusal{0, reflect(text)}}) {
        auto refused = list_insert(list, index, element);
        EXPECT_FALSE(refused);
        // Reads error() only when there is one; an unexpected success counts as a failed check
        // instead.
        EXPECT_FALSE(refused.ok() ? true : refused.error().empty());
        EXPECT_EQ(children.size(), 2u);
    }

    // With two elements the last valid index is 1, so 2 is refused.
    EXPECT_FALSE(list_remove(list, 2));
    // Takes the last element out of the list and hands it over as a Value that owns it.
    Value popped = list_pop(list);
    ASSERT_TRUE(popped.get<types::CompoundChild>());
    EXPECT_EQ(popped.get<types::CompoundChild>()->offset, glm::vec3(1, 2, 3));
    // The pop left one child. Draining returns it and empties the vector, after which another pop
    // gives an empty Value.
    EXPECT_EQ(list_drain(list).size(), 1u);
    EXPECT_TRUE(children.empty());
    EXPECT_FALSE(list_pop(list));
}
