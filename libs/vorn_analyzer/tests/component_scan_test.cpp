/*
 * Checks a scanner that reads component scripts as plain text, without parsing them, to find
 * declared fields, their aliases and events. Comments are cut first, then each call of interest is
 * tied to the name assigned just before it. Field kinds and events are returned and also
 * remembered under the component's full and short names, so later lookups depend on a scan having
 * run. Aliases are just returned. Because that memory is shared between tests, the names here
 * carry a scan_test:: prefix.
 */
#include "vorn_analyzer/component_scan.hpp"

#include <gtest/gtest.h>

namespace vorn::analyzer {
namespace {

using Kinds = std::vector<ComponentFieldKind>;
using Names = std::vector<std::string>;

TEST(ComponentScan, ShortNameDropsNamespaceThenModulePath) {
    EXPECT_EQ(component_short_name("game::ui.Health"), "Health");
    EXPECT_EQ(component_short_name("a.b::Mover"), "Mover");
    EXPECT_EQ(component_short_name("Plain"), "Plain");
}

// The cut runs from -- to the end of the line without looking at quotes, so the second string
// loses its closing quote. The carriage return goes with the comment, but the line feed stays and
// keeps lines apart.
TEST(ComponentScan, CommentsAreCutEvenInsideStrings) {
    EXPECT_EQ(strip_component_comments("a = 1 -- note\r\nb = \"x -- y\"\nc"),
              "a = 1 \nb = \"x \nc");
}

// The search runs backwards from the offset of "Field.", over whitespace and line breaks, to a
// single = and an identifier. An = that belongs to ==, ~=, <= or >= is not an assignment, and a
// name may not start with a digit.
TEST(ComponentScan, AssignmentTarget) {
    struct Case {
        std::string_view text;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"speed = Field.number(", "speed"},   {"speed=\n\tField.number(", "speed"},
        {"x == Field.number(", std::nullopt}, {"x ~= Field.number(", std::nullopt},
        {"x <= Field.number(", std::nullopt}, {"x >= Field.number(", std::nullopt},
        {"9x = Field.number(", std::nullopt}, {" = Field.number(", std::nullopt},
        {"Field.number(", std::nullopt},      {"f(Field.number(", std::nullopt},
    };
    for (const auto& c : cases) {
        auto at = c.text.find("Field.");
        EXPECT_EQ(find_assignment_target(c.text, at), c.target) << c.text;
    }
}

TEST(ComponentScan, FieldKindsFirstAssignmentWinsAndCommentsAndComparisonsAreIgnored) {
    // Only speed and name survive. The second speed is a duplicate, ghost disappears with the text
    // after the -- inside the label string, Field.() names no kind, and bare has no opening
    // parenthesis.
    const char* source = R"(
local C = {}
C.speed = Field.number({ default = 1 })
C.speed = Field.string()
name = Field.string ()
if x == Field.number() then end
-- hidden = Field.number()
label = "a -- b" ; ghost = Field.number()
broken = Field.()
bare = Field.number
)";
    Kinds expected{{"speed", "number"}, {"name", "string"}};
    EXPECT_EQ(scan_field_kinds("scan_test::game.Mover", source), expected);
    EXPECT_EQ(component_field_kinds("scan_test::game.Mover"), expected);
    EXPECT_EQ(component_field_kinds("Mover"), expected);
    // A later registration replaces the list under both names.
    scan_field_kinds("scan_test::game.Mover", "x = Field.bool()");
    EXPECT_EQ(component_field_kinds("Mover"), (Kinds{{"x", "bool"}}));
    // A component that was never scanned gives nullopt, which differs from a scanned one with an
    // empty list.
    EXPECT_FALSE(component_field_kinds("scan_test::never_scanned").has_value());
}

TEST(ComponentScan, FieldAliasesCollectEveryLiteralInTheCall) {
    // Literals are collected at any nesting up to the parenthesis that closes the call, so "after"
    // is left out and the bracket inside a string does not end the call. A call without literals
    // adds no entry. For tags2 the later assignment wins, the opposite of the field kinds.
    const char* source = R"(
tags = Field.alias('t', "tg")
nested = Field.alias({ "a", ["b"] = 'c' }, f("d")) + "after"
noLiteral = Field.alias(other)
odd = Field.alias("has ) bracket")
tags2 = Field.alias("x")
tags2 = Field.alias("y")
-- ignored = Field.alias("z")
)";
    auto aliases = scan_field_aliases(source);
    std::map<std::string, std::vector<std::string>> expected{
        {"tags", {"t", "tg"}},
        {"nested", {"a", "b", "c", "d"}},
        {"odd", {"has ) bracket"}},
        {"tags2", {"y"}},
    };
    EXPECT_EQ(aliases, expected);
    // A literal that never closes runs to the end of the text.
    EXPECT_EQ(scan_field_aliases("open = Field.alias('abc"),
              (std::map<std::string, std::vector<std::string>>{{"open", {"abc"}}}));
}

// Each of the 60000 calls stays open to the end of a text of about 960000 bytes. Rescanning the
// rest for each call would take some 29 billion steps, so the result must come from work shared
// between calls.
TEST(ComponentScan, LargeHostileSourcesScanInLinearTime) {
    std::string unclosed;
    std::string nested;
    for (int i = 0; i < 60000; ++i) {
        unclosed += "a = Field.alias(";
        nested += "a = Field.alias({ ";
    }
    nested += "'x'" + std::string(60000, '}');
    EXPECT_EQ(scan_field_aliases(unclosed).size(), 0u);
    EXPECT_EQ(scan_field_aliases(nested),
              (std::map<std::string, std::vector<std::string>>{{"a", {"x"}}}));
    // The 60000 assignments to a collapse into one entry because the first wins, and alias counts
    // as a kind like the others.
    EXPECT_EQ(scan_field_kinds("scan_test::Hostile", unclosed), (Kinds{{"a", "alias"}}));
    // Every round opens another table inside the previous one, so just the first e sits directly
    // in the outer table.
    std::string events = "events = {";
    for (int i = 0; i < 60000; ++i)
        events += " e = Event( events = { ";
    EXPECT_EQ(scan_component_events("scan_test::Hostile", events), (Names{"e"}));
}

TEST(ComponentScan, EventsOfTheFirstEventsTableAtDepthOne) {
    struct Case {
        std::string_view source;
        Names events;
    };
    // Names must match as whole words, which rules out myevents and EventLike. Calls inside an
    // inner table are skipped, a repeated name is listed once, and an unclosed Event( still
    // counts. The scan stops at the brace that closes the table, so after is not an event.
    const Case cases[] = {
        {"C.events = { onHit = Event(), count = 3, onDie = Event({ damage = 'number' }) }",
         {"onHit", "onDie"}},
        {"myevents = { onHit = Event() }", {}},
        {"events = { inner = { onNested = Event() }, top = Event() }", {"top"}},
        {"events = { a = Event(), a = Event(), b = EventLike(), c == Event() }", {"a"}},
        // Occurrences without a table are skipped; only the first table counts.
        {"print(events)\nevents = 5\nevents = { first = Event() }\nevents = { second = Event() }",
         {"first"}},
        {"events = {\n  -- gone = Event(),\n  kept = Event ( )\n}", {"kept"}},
        {"events = { unclosed = Event(", {"unclosed"}},
        {"events = { x = Event() } after = Event()", {"x"}},
    };
    // The cases reuse one component name, so each scan replaces the stored list. The check
    // therefore uses the returned value.
    for (const auto& c : cases)
        EXPECT_EQ(scan_component_events("scan_test::Events", c.source), c.events) << c.source;
    scan_component_events("scan_test::ui.Door", "events = { opened = Event() }");
    EXPECT_EQ(component_events("Door"), (Names{"opened"}));
    EXPECT_EQ(component_events("scan_test::ui.Door"), (Names{"opened"}));
}

}  // namespace
}  // namespace vorn::analyzer
