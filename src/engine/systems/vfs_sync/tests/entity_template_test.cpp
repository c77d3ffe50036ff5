// Entity template documents: lenient reading (defaults for what is missing or mistyped, only
// entries without their two names dropped) and the writer's round trip.

#include "vorn_engine/entity_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed read the
// caller gets an empty list, which its own size check then reports.
std::vector<EntityTemplateEntry> read(const std::string& text) {
    auto entries = read_entity_template_text(text);
    EXPECT_TRUE(entries) << text;
    return entries ? *entries : std::vector<EntityTemplateEntry>{};
}

// Both names must be present and be strings. "a" lacks its id, the entry named 5 has a name of the
// wrong type, "n2" has no name, and the last two are not objects, so only "b" and "c" remain.
TEST(EntityTemplate, EntriesWithoutTheirNamesAreSkippedAndTheRestRead) {
    const auto entries = read(R"([{"name":"a"},{"name":5,"original_id":"x"},
        {"name":"b","original_id":"n1","parent_id":"n0"},{"original_id":"n2"},
        {"name":"c","original_id":"n3","parent_id":7}, 3, "text"])");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "b");
    EXPECT_EQ(entries[0].parent_id, std::optional<std::string>("n0"));
    EXPECT_EQ(entries[1].name, "c");
    EXPECT_EQ(entries[1].parent_id, std::nullopt);  // not a string: a root
}

TEST(EntityTemplate, VectorsTakeEachNumberAndDefaultTheRest) {
    struct Case {
        const char* fields;
        std::array<float, 3> position;
        std::array<float, 4> rotation;
        std::array<float, 3> scale;
    };
    // The defaults are position 0, rotation (0, 0, 0, 1) and scale 1, and they apply per element.
    // In the scale [2,"x",3] only the middle value falls back, giving 2, 1, 3. A value that is no
    // array gives the full default, elements past the end are ignored, and numbers too large for a
    // float become infinity.
    const Case cases[] = {
        {R"("position":[1])", {1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {R"("rotation":[0,0,0.7071])", {0, 0, 0}, {0, 0, 0.7071f, 1}, {1, 1, 1}},
        {R"("scale":[2,"x",3])", {0, 0, 0}, {0, 0, 0, 1}, {2, 1, 3}},
        {R"("rotation":{"x":1})", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {R"("position":[1,2,3,4,5],"scale":null)", {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}},
        {R"("position":[1e300,-1e300,0])",
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0},
         {0, 0, 0, 1},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Each case supplies only the field under test, spliced into an entry that has both names,
        // so the entry is kept whatever the field holds.
        const auto entries =
            read(std::string(R"([{"name":"e","original_id":"n",)") + c.fields + "}]");
        ASSERT_EQ(entries.size(), 1u) << c.fields;
        EXPECT_EQ(entries[0].position, c.position) << c.fields;
        EXPECT_EQ(entries[0].rotation, c.rotation) << c.fields;
        EXPECT_EQ(entries[0].scale, c.scale) << c.fields;
    }
}

// The type wins over type_name where both are strings, and type_name alone is enough. The bare
// string in the list is skipped. hidden must be a real boolean, so the text "true" reads as false,
// and a component list that is an object reads as empty.
TEST(EntityTemplate, ComponentsAndHiddenFollowTheirTypeRules) {
    const auto entries = read(R"([{"name":"e","original_id":"n","hidden":"true","components":[
        {"type":"Light","type_name":"Mesh","instance_name":"key","data":{}},
        {"type":null,"type_name":"Mesh"},
        {"type_name":"Mesh","instance_name":3,"data":null},
        {"type":"Camera"},
        "Camera",
        {"type":"Tag","data":{"b":1,"a":[true,"x"]}}]},
        {"name":"f","original_id":"m","hidden":true,"components":{"type":"Light"}}])");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].hidden);
    // Data is kept as compact text with sorted keys, so "b" before "a" in the source comes out as
    // "a" before "b". An empty object stays "{}", while null counts as no data.
    const std::vector<TemplateComponent> expected = {
        {"Light", "key", "{}"},
        {"Mesh", std::nullopt, std::nullopt},
        {"Camera", std::nullopt, std::nullopt},
        {"Tag", std::nullopt, R"({"a":[true,"x"],"b":1})"},
    };
    EXPECT_EQ(entries[0].components, expected);
    EXPECT_TRUE(entries[1].hidden);
    EXPECT_TRUE(entries[1].components.empty());
}

TEST(EntityTemplate, WritingThenReadingGivesTheEntriesBack) {
    EntityTemplateEntry root{"Root",
                             "n0",
                             std::nullopt,
                             {0.1f, 2, -3},
                             {0, 0.7071f, 0, 0.7071f},
                             {1, 1, 1},
                             false,
                             {{"Mesh", std::nullopt, R"({"mesh":"m"})"}}};
    // The empty braces give zeros, so this rotation is (0, 0, 0, 0) and not the reader's default.
    // It comes back unchanged only if the writer really writes it.
    EntityTemplateEntry child{"Child", "n1",      "n0", {},
                              {},      {2, 2, 2}, true, {{"Light", "sun", std::nullopt}}};
    const std::vector<EntityTemplateEntry> entries = {child, root};  // children may come first
    const std::string text = entity_template_text(entries);
    EXPECT_EQ(read(text), entries);
    // Keys in byte order, no whitespace, floats widened.
    const Json document = Json::parse(text);
    // rfind with position 0 matches only at the start, which makes this a prefix check. Component
    // data appears as a nested object, not as quoted text, and a missing instance name as null.
    EXPECT_EQ(
        document[1].dump().rfind(R"({"components":[{"data":{"mesh":"m"},"instance_name":null,)"
                                 R"("type":"Mesh"}],"hidden":false,"name":"Root",)",
                                 0),
        0u)
        << text;
    // 0.1f is not exactly 0.1. Widened to double it prints with these digits, and narrowing them
    // again gives the same float.
    EXPECT_NE(text.find("0.10000000149011612"), std::string::npos) << text;
}

// JSON has no infinity or NaN, so such an element becomes null and reads back as the default for
// its place: 0 in a position, 1 in a scale. Its neighbours keep their values.
TEST(EntityTemplate, NonFiniteFloatsAreWrittenAsNullAndReadAsDefaults) {
    EntityTemplateEntry entry{"e", "n"};
    entry.position = {std::numeric_limits<float>::infinity(), 1, 2};
    entry.scale = {std::numeric_limits<float>::quiet_NaN(), 3, 4};
    const std::string text = entity_template_text({entry});
    EXPECT_NE(text.find(R"("position":[null,1.0,2.0])"), std::string::npos) << text;
    const auto back = read(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].position, (std::array<float, 3>{0, 1, 2}));
    EXPECT_EQ(back[0].scale, (std::array<float, 3>{1, 3, 4}));
}

TEST(EntityTemplate, TextThatIsNoTemplateIsAClearError) {
    struct Case {
        std::string text;
        const char* error;
    };
    // The brackets of the last case balance, so it is the depth that is refused and not the
    // syntax.
    const Case cases[] = {
        {"[{", "entity template is not valid JSON"},
        {R"({"name":"e"})", "entity template is not a JSON array"},
        {std::string(100000, '[') + std::string(100000, ']'),
         "entity template is nested too deeply"},
    };
    for (const Case& c : cases) {
        auto entries = read_entity_template_text(c.text);
        ASSERT_FALSE(entries) << c.error;
        EXPECT_EQ(entries.error(), c.error);
    }
    // An empty array is a valid template with no entries, unlike the errors above.
    EXPECT_TRUE(read("[]").empty());
}

}  // namespace
}  // namespace vorn::engine
