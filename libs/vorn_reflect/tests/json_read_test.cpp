/*
 * Checks the JSON that reflected values read out as: a record with fields of many kinds, floats
 * JSON cannot express, and one sample of each remaining shape. Comparisons through json ignore key
 * order, while those on dump() pin the exact text, in which nlohmann's default object type sorts
 * the keys.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sample_records.hpp"
#include "vorn_reflect/dynamic.hpp"
#include "vorn_reflect/json.hpp"

using namespace vorn::reflect;
using nlohmann::json;

TEST(ReadOut, EveryFieldOfARecordInKeyOrder) {
    sample::Numbers n;
    n.f32 = 0.1f;
    n.i32 = -3;
    n.i64 = -5;
    n.u64 = std::numeric_limits<u64>::max();
    n.text = "hi";
    n.v3 = {1, 2, 3};
    n.rotation = glm::quat(1, 0, 0, 0);  // w first in GLM's constructor
    n.color = {1, 0.5f, 0.25f, 1};
    n.rgb = {4, 5, 6};
    n.bytes = {1, 2, 3, 255};
    n.raw = JsonValue(json{{"k", 1}});
    n.maybe_text = std::nullopt;
    n.maybe_u32 = 7;
    n.body = types::PhysicsBodyType::Kinematic;
    n.children = {{glm::vec3(1, 2, 3), glm::vec3(0.5f)}};
    json out = reflect_to_json(reflect(n));

    // 0.1f is not exactly 0.1. Widened to double it becomes 0.10000000149011612, which shows that
    // the float is passed on without rounding to a shorter decimal.
    EXPECT_EQ(out["f32"].get<double>(), 0.10000000149011612);
    EXPECT_EQ(out["i32"], -3);
    EXPECT_EQ(out["i64"], -5);
    // The largest 64-bit value would lose digits if it went through a double, so it must be stored
    // as an unsigned integer.
    EXPECT_EQ(out["u64"].get<uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(out["text"], "hi");
    EXPECT_EQ(out["v3"], (json{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}));
    EXPECT_EQ(out["rotation"].dump(), R"({"w":1.0,"x":0.0,"y":0.0,"z":0.0})");
    EXPECT_EQ(out["color"], (json{{"r", 1.0}, {"g", 0.5}, {"b", 0.25}, {"a", 1.0}}));
    // Reads out under x, y and z, although a write to this field also accepts r, g and b.
    EXPECT_EQ(out["rgb"], (json{{"x", 4.0}, {"y", 5.0}, {"z", 6.0}}));
    EXPECT_EQ(out["bytes"], (json{1, 2, 3, 255}));
    // The matrix was never assigned, so this is the last row of the default identity.
    EXPECT_EQ(out["matrix"][3], (json{0.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(out["raw"], (json{{"k", 1}}));
    EXPECT_TRUE(out["maybe_text"].is_null());
    EXPECT_EQ(out["maybe_u32"], 7);
    EXPECT_EQ(out["maybe_bool"], "None");  // not one of the optional types with a form
    EXPECT_EQ(out["body"], "Kinematic");
    EXPECT_EQ(out["children"][0].dump(),
              R"({"half_extents":{"x":0.5,"y":0.5,"z":0.5},"offset":{"x":1.0,"y":2.0,"z":3.0}})");
}

TEST(ReadOut, NonFiniteFloatsBecomeNull) {
    sample::Numbers n;
    n.f32 = std::nanf("");
    n.v3 = {1, std::numeric_limits<float>::infinity(), 3};
    n.maybe_f32 = -std::numeric_limits<float>::infinity();
    json out = reflect_to_json(reflect(n));
    EXPECT_TRUE(out["f32"].is_null());
    // Only the infinite component turns into null; its neighbours keep their numbers.
    EXPECT_TRUE(out["v3"]["y"].is_null());
    EXPECT_EQ(out["v3"]["x"], 1.0);
    // An optional holding an infinity reads out just like an empty one.
    EXPECT_TRUE(out["maybe_f32"].is_null());
}

TEST(ReadOut, ShapesByKind) {
    EXPECT_EQ(reflect_to_json(reflect(sample::Ordered{})).dump(), R"({"alpha":2.0,"zeta":1.0})");
    EXPECT_EQ(reflect_to_json(reflect(sample::Label{"name"})), "name");
    EXPECT_EQ(reflect_to_json(reflect(sample::Pair{1, 2})), (json{1.0, 2.0}));
    EXPECT_EQ(reflect_to_json(reflect(types::ColliderShape::Box)), "Box");
    EXPECT_EQ(reflect_to_json(reflect(sample::Marker{})), json::object());

    struct Handle {
        int id = 0;
    };
    TypeInfo handle_type = make_opaque<Handle>("ecs::entity::Entity");
    Handle h;
    // An opaque type has no fields to show, so its type path in angle brackets stands in for the
    // value.
    EXPECT_EQ(reflect_to_json(ConstRef(&h, &handle_type)), "<ecs::entity::Entity>");

    DynamicStruct dynamic;
    dynamic.insert("b", 1.0f);
    dynamic.insert("a", std::string("x"));
    // "b" was inserted first, but the dump lists "a" first because the JSON object sorts its keys.
    EXPECT_EQ(reflect_to_json(reflect(dynamic)).dump(), R"({"a":"x","b":1.0})");
}
