/*
 * Checks what JSON each kind of field accepts and what is left behind after a refusal. Most cases
 * are rows of a table run by one parameterised test, which writes a single field of a fresh record
 * and reads it back. Separate tests cover whole records, lists of records, conversion to dynamic
 * values, and a round trip through the read-out form. The central rule is that a refused write
 * leaves the target as it was, though what counts as a refusal differs by kind.
 */
#include <gtest/gtest.h>

#include "sample_records.hpp"
#include "vorn_reflect/dynamic.hpp"
#include "vorn_reflect/json.hpp"

using namespace vorn::reflect;
using nlohmann::json;

namespace {

struct WriteCase {
    const char* field;
    json input;
    bool written;
    json expected;  // the field read back; for a refusal, its value before the write
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// WriteCase. It makes a failing row print as, for example, `u8 <- 300`.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.field << " <- " << c.input.dump();
}

class FieldWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FieldWrite, WritesOrRefusesLeavingTheFieldUnchanged) {
    const WriteCase& c = GetParam();
    sample::Numbers n;
    // All four channels start at 1, so the colour rows can tell a channel that was left alone from
    // one that was reset to 0.
    n.color = {1, 1, 1, 1};
    ASSERT_TRUE(apply_json_to_reflect(field_by_name(reflect(n), "maybe_text"), "before"));
    Ref field = field_by_name(reflect(n), c.field);
    // Stops the row early when its field name does not exist in the record.
    ASSERT_TRUE(field) << c.field;
    json before = reflect_to_json(field);
    auto result = apply_json_to_reflect(field, c.input);
    EXPECT_EQ(result.ok(), c.written) << (result.ok() ? "" : result.error());
    if (!c.written) {
        EXPECT_FALSE(result.error().empty());
        // A refused row is compared twice: with the value captured just before the write, and
        // below with the literal in the table. The literal therefore also pins the starting value.
        EXPECT_EQ(reflect_to_json(field), before);
    }
    EXPECT_EQ(reflect_to_json(field), c.expected);
}

const json kVec0 = {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}};

// Fractions written to 32-bit integers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2,
// while u8 refuses 2.5 outright. The range rows sit at the edges: 4294967295 is the largest u32
// and one more is refused, and 4294967297 would wrap to 1 in 32 bits. Nothing is converted between
// kinds: "5" is not a number, 1 is not a bool, and 1 is not text.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FieldWrite,
    ::testing::Values(WriteCase{"f32", 3, true, 3.0}, WriteCase{"f32", "5", false, 0.0},
                      WriteCase{"f32", 0.5, true, 0.5},
                      WriteCase{"f32", 1e300, true,
                                nullptr},  // rounds to infinity, which reads out as null
                      WriteCase{"f64", -2.25, true, -2.25}, WriteCase{"i32", -1, true, -1},
                      WriteCase{"i32", 2.9, true, 2}, WriteCase{"i32", -2.9, true, -2},
                      // Out of range is refused rather than wrapped or clamped.
                      WriteCase{"i32", 4294967297LL, false, 0}, WriteCase{"i32", 1e12, false, 0},
                      WriteCase{"i32", -2147483648LL, true, -2147483648LL},
                      WriteCase{"u32", 5.5, true, 5}, WriteCase{"u32", -1, false, 0},
                      WriteCase{"u32", 4294967296LL, false, 0},
                      WriteCase{"u32", 4294967295LL, true, 4294967295LL},
                      WriteCase{"u8", 255, true, 255}, WriteCase{"u8", 300, false, 0},
                      WriteCase{"u8", 2.5, false, 0}, WriteCase{"u8", -1, false, 0},
                      // Wide integers have no lenient write.
                      WriteCase{"i64", 5, false, 0}, WriteCase{"u64", 5, false, 0},
                      WriteCase{"usize", 5, false, 0}, WriteCase{"flag", true, true, true},
                      WriteCase{"flag", 1, false, false}, WriteCase{"text", "a", true, "a"},
                      WriteCase{"text", 1, false, ""}));

// Arrays fill components by position and objects by key, and an unusable element is skipped
// without failing the write: [1, "a", 3] leaves y at 0. For colours the two forms differ. [0.5]
// keeps the other channels at 1, while {"r": 0.5} sets g and b to 0 and a to 1. Quaternion arrays
// run x, y, z, w, and an empty one gives the identity. `rgb` takes either set of letters, even
// mixed. Matrices and byte arrays are refused, even at the right length.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FieldWrite,
    ::testing::Values(
        WriteCase{"v3", json{1, 2}, true, json{{"x", 1.0}, {"y", 2.0}, {"z", 0.0}}},
        WriteCase{"v3", json{{"x", 1}}, true, json{{"x", 1.0}, {"y", 0.0}, {"z", 0.0}}},
        WriteCase{"v3", json{1, "a", 3}, true, json{{"x", 1.0}, {"y", 0.0}, {"z", 3.0}}},
        WriteCase{"v3", 7, false, kVec0},
        WriteCase{"v2", json{{"y", 2}}, true, json{{"x", 0.0}, {"y", 2.0}}},
        WriteCase{"rotation", json::array(), true,
                  json{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}},
        WriteCase{"rotation", json{0, 0, 0, 2}, true,
                  json{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 2.0}}},
        WriteCase{"color", json{0.5}, true, json{{"r", 0.5}, {"g", 1.0}, {"b", 1.0}, {"a", 1.0}}},
        WriteCase{"color", json{{"r", 0.5}}, true,
                  json{{"r", 0.5}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}}},
        WriteCase{"rgb", json{{"r", 1}, {"g", 2}, {"b", 3}}, true,
                  json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}},
        WriteCase{"rgb", json{{"x", 1}, {"g", 2}}, true, json{{"x", 1.0}, {"y", 2.0}, {"z", 0.0}}},
        WriteCase{"matrix", json::array(), false,
                  json{{1.0, 0.0, 0.0, 0.0},
                       {0.0, 1.0, 0.0, 0.0},
                       {0.0, 0.0, 1.0, 0.0},
                       {0.0, 0.0, 0.0, 1.0}}},
        WriteCase{"bytes", json{1, 2, 3, 4}, false, json{0, 0, 0, 0}}));

// For optional text each string is a value, so "none" is stored as text and null is what clears
// it. For an optional float, "NONE" clears the field. The optional bool accepts "None", the same
// text it reads out as, and maybe_u32 refuses 3 even though such a field reads out as a number.
// `raw` stores the JSON it is given, null included.
INSTANTIATE_TEST_SUITE_P(OptionalsAndRaw, FieldWrite,
                         ::testing::Values(WriteCase{"maybe_text", "none", true, "none"},
                                           WriteCase{"maybe_text", nullptr, true, nullptr},
                                           WriteCase{"maybe_f32", 1.5, true, 1.5},
                                           WriteCase{"maybe_f32", "NONE", true, nullptr},
                                           WriteCase{"maybe_v3", json{1, 2, 3}, true,
                                                     json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}},
                                           WriteCase{"maybe_bool", "None", true, "None"},
                                           WriteCase{"maybe_bool", "some", false, "None"},
                                           WriteCase{"maybe_u32", 3, false, nullptr},
                                           WriteCase{"raw", json{{"any", json::array()}}, true,
                                                     json{{"any", json::array()}}},
                                           WriteCase{"raw", nullptr, true, nullptr}));

// Input is lower-cased and then matched against aliases and variant names, so "soundEffect"
// becomes "soundeffect" and finds its alias, and "area" matches through the variant name. Numbers
// are refused, even when they would be a valid index. The full-width S in the last row lower-cases
// to a full-width s, which is not the ASCII letter, so nothing matches.
INSTANTIATE_TEST_SUITE_P(
    EnumerationNames, FieldWrite,
    ::testing::Values(WriteCase{"body", "KINEMATIC", true, "Kinematic"},
                      WriteCase{"body", "dynamic", true, "Dynamic"},
                      WriteCase{"body", "kinematic_position", false, "Static"},
                      WriteCase{"body", 1, false, "Static"},
                      WriteCase{"light", "Area", true, "Area"},
                      WriteCase{"light", "area", true, "Area"},
                      WriteCase{"audio", "sound_effect", true, "SoundEffect"},
                      WriteCase{"audio", "SOUND_EFFECT", true, "SoundEffect"},
                      WriteCase{"audio", "soundEffect", true, "SoundEffect"},
                      // Lower-casing is Unicode's: the Kelvin sign lower-cases to "k".
                      WriteCase{"body", "\u212Ainematic", true, "Kinematic"},
                      WriteCase{"body", "\uFF33tatic", false, "Static"}));

// A list is replaced as a whole and never merged, and an object is not accepted in place of an
// array.
INSTANTIATE_TEST_SUITE_P(
    Lists, FieldWrite,
    ::testing::Values(WriteCase{"counts", json{1, 2, 3}, true, json{1, 2, 3}},
                      WriteCase{"counts", json::array(), true, json::array()},
                      WriteCase{"names", json{"a", "b"}, true, json{"a", "b"}},
                      // One bad element refuses the whole list; nothing is half rebuilt.
                      WriteCase{"counts", json{1, -2, 3}, false, json::array()},
                      WriteCase{"names", json{"a", 1}, false, json::array()},
                      WriteCase{"counts", json{{"a", 1}}, false, json::array()}));

}  // namespace

// A write to a record with named members succeeds if at least one member was written. Unknown keys
// and unusable values are passed over, so {"alpha": "bad", "zeta": 7} succeeds with alpha still at
// 2, while {"alpha": "bad"} alone fails. Key case matters, and an array is refused because the
// members have names.
TEST(RecordWrite, MembersByExactNameAndAtLeastOneMustLand) {
    struct Case {
        json input;
        bool written;
        json expected;
    };
    const std::vector<Case> cases = {
        {json::object(), false, json{{"alpha", 2.0}, {"zeta", 1.0}}},
        {json{{"Alpha", 5}}, false, json{{"alpha", 2.0}, {"zeta", 1.0}}},
        {json{{"alpha", 5}, {"nope", 1}}, true, json{{"alpha", 5.0}, {"zeta", 1.0}}},
        {json{{"alpha", "bad"}, {"zeta", 7}}, true, json{{"alpha", 2.0}, {"zeta", 7.0}}},
        {json{{"alpha", "bad"}}, false, json{{"alpha", 2.0}, {"zeta", 1.0}}},
        {json{1, 2}, false, json{{"alpha", 2.0}, {"zeta", 1.0}}},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so the expected values always start from alpha 2 and zeta
        // 1.
        sample::Ordered record;
        auto result = apply_json_to_reflect(reflect(record), c.input);
        EXPECT_EQ(result.ok(), c.written) << c.input.dump();
        EXPECT_EQ(reflect_to_json(reflect(record)), c.expected) << c.input.dump();
    }
}

TEST(RecordWrite, TupleRecordsTakeTheShapeTheyReadOutAs) {
    sample::Label label;
    ASSERT_TRUE(apply_json_to_reflect(reflect(label), "hero"));
    EXPECT_EQ(label.text, "hero");
    EXPECT_FALSE(apply_json_to_reflect(reflect(label), 3));
    EXPECT_EQ(label.text, "hero");

    sample::Pair pair;
    ASSERT_TRUE(apply_json_to_reflect(reflect(pair), json{1, 2}));
    EXPECT_EQ(pair.second, 2.0f);
    // The 3 alone would be usable, but the bad second element refuses the whole array and `first`
    // stays 1. Vector fields behave differently: they skip the bad element and keep the rest.
    EXPECT_FALSE(apply_json_to_reflect(reflect(pair), json{3, "x"}));
    EXPECT_EQ(pair.first, 1.0f);
}

// Elements are built anew and not written over the old ones. Both old children hold 9 everywhere,
// so a half_extents of 0 can only come from the default, which is looked up in the registry passed
// to the write.
TEST(ListWrite, ElementsStartFromTheRegisteredDefault) {
    TypeRegistry registry;
    // Registering the outer record brings in the types of its fields, so CompoundChild needs no
    // call of its own.
    registry.register_type<sample::Numbers>();
    sample::Numbers n;
    n.children = {{glm::vec3(9), glm::vec3(9)}, {glm::vec3(9), glm::vec3(9)}};
    Ref children = field_by_name(reflect(n), "children");
    ASSERT_TRUE(apply_json_to_reflect(children, json{{{"offset", {1, 2, 3}}}}, &registry));
    ASSERT_EQ(n.children.size(), 1u);
    EXPECT_EQ(n.children[0].offset, glm::vec3(1, 2, 3));
    EXPECT_EQ(n.children[0].half_extents, glm::vec3(0));

    // The second element, 5, is not a record, so the whole list is refused and the single child
    // from the previous write survives.
    ASSERT_FALSE(apply_json_to_reflect(children, json{{{"offset", {1, 2, 3}}}, 5}, &registry));
    EXPECT_EQ(n.children.size(), 1u);
    ASSERT_TRUE(apply_json_to_reflect(children, json::array(), &registry));
    EXPECT_TRUE(n.children.empty());
}

TEST(JsonToDynamic, ShapesAndNulls) {
    EXPECT_FALSE(json_to_dynamic_value(nullptr));
    // Nulls are dropped and not kept as gaps, so three JSON elements become two items and "a"
    // moves from index 2 to index 1. Numbers become float, whole ones included.
    Value list = json_to_dynamic_value(json{1, nullptr, "a"});
    ASSERT_TRUE(list.get<DynamicList>());
    ASSERT_EQ(list.get<DynamicList>()->items.size(), 2u);
    EXPECT_EQ(*list.get<DynamicList>()->items[0].get<float>(), 1.0f);
    EXPECT_EQ(*list.get<DynamicList>()->items[1].get<std::string>(), "a");

    Value record = json_to_dynamic_value(json{{"b", true}, {"a", nullptr}, {"c", {{"x", 2}}}});
    auto* fields = record.get<DynamicStruct>();
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->fields.size(), 2u);
    // The JSON object hands over its keys sorted. With "a" dropped for being null, "b" comes first
    // and "c" second.
    EXPECT_EQ(fields->fields[0].first, "b");
    EXPECT_EQ(fields->fields[1].first, "c");
}

TEST(RoundTrip, WhatIsReadOutWritesBack) {
    sample::Numbers n;
    n.f32 = 2.5f;
    n.i32 = -7;
    n.u32 = 9;
    n.u8 = 200;
    n.v3 = {1, 2, 3};
    n.rotation = glm::quat(0.5f, 0.5f, 0.5f, 0.5f);
    n.color = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_TRUE(apply_json_to_reflect(field_by_name(reflect(n), "maybe_text"), "t"));
    n.light = types::LightType::Spot;
    n.children = {{glm::vec3(1), glm::vec3(2)}};
    n.counts = {4, 5};
    json out = reflect_to_json(reflect(n));
    sample::Numbers back;
    TypeRegistry registry;
    registry.register_type<sample::Numbers>();
    // Success here only means that at least one member was written. The comparison of the two
    // read-outs is what proves that the values came back.
    ASSERT_TRUE(apply_json_to_reflect(reflect(back), out, &registry));
    // Wide integers and matrices read out but have no lenient write; they stay default here.
    EXPECT_EQ(reflect_to_json(reflect(back)), out);
}
