// The skill roster on tool answers: its text, when it is due, and how it joins each shape of
// answer.

#include "vorn_mcp/skill_roster.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vorn::mcp {
namespace {

const std::string kHeld =
    "--- skills you have OPEN \u2014 work them to the end, then agent_skill { release } ---\n";
const std::string kBuiltin = "--- agent skills \u2014 open one with: agent_skill { name } ---\n";
const std::string kWorld = "--- skills from world content ---\n";

// The text as it stands inside a JSON string.
std::string in_json(std::string text) {
    // Each newline becomes two characters, so the search resumes after both. Only newlines are
    // escaped, which is enough as long as the texts passed in hold no quotes or backslashes.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
    return text;
}

SkillRosterSnapshot scenes_roster() {
    SkillRosterSnapshot snapshot;
    snapshot.generation = 1;
    // `scenes/player` is both a child of `scenes` and held itself, so it must show as opened
    // inside its parent. `scenes/lights` is only a child and shows as not opened.
    snapshot.held = {
        {"scenes", "Scene work", {{"scenes/player", "Player setup"}, {"scenes/lights", {}}}},
        {"scenes/player", "Players", {{"scenes/player/camera", {}}}},
        {"audio", {}, {}},
    };
    // Deliberately unsorted, with two held skills among the entries: the catalogue has to sort by
    // name and leave out `scenes` and `audio`.
    snapshot.roster = {
        {"scenes", "Scene work", SkillKind::Builtin},
        {"zeta", "Last one", SkillKind::Builtin},
        {"kit", {}, SkillKind::Library},
        {"alpha", "From a world", SkillKind::World},
        {"audio", {}, SkillKind::Builtin},
    };
    return snapshot;
}

TEST(SkillRoster, LinesAreClippedByCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string clipped;
    };
    // Tabs and control characters become one space each, the two-byte U+0085 included, while line
    // breaks turn into visible escapes. The limit counts characters, not bytes: the six-character
    // text takes nine bytes and still fits in 6. One more character brings the ellipsis, which is
    // not counted, so a limit of 0 still yields it unless the text is empty.
    const std::vector<Case> cases = {
        {"a\tb\nc\rd", 80, "a b\\nc\\rd"},
        {"bell\x07 del\x7F next\xC2\x85", 80, "bell  del  next "},
        {"caf\xC3\xA9 \xE5\x9C\xB0", 6, "caf\xC3\xA9 \xE5\x9C\xB0"},
        {"caf\xC3\xA9 \xE5\x9C\xB0!", 6, "caf\xC3\xA9 \xE5\x9C\xB0\u2026"},
        {"abc", 0, "\u2026"},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clip_line(c.text, c.limit), c.clipped) << c.text;
}

TEST(SkillRoster, HeldSkillsNestUnderTheirParentsAndTheCatalogueListsTheRest) {
    // The nested line takes its description from the parent's list, "Player setup", not "Players"
    // from the skill's own entry. Held skills keep their given order, and a library skill is
    // listed under the world header.
    EXPECT_EQ(skill_roster_text(scenes_roster()),
              kHeld + "scenes \u2014 Scene work\n" +
                  "  [opened] agent_skill { name = \"scenes/player\" } \u2014 Player setup\n" +
                  "    [not opened] agent_skill { name = \"scenes/player/camera\" }\n" +
                  "  [not opened] agent_skill { name = \"scenes/lights\" }\n" + "audio\n" +
                  kBuiltin + "zeta - Last one\n" + kWorld + "alpha - From a world\n" + "kit\n");

    // Skills that hold each other are each expanded once: the cycle ends, and the skill
    // already shown inside the first is not repeated.
    SkillRosterSnapshot cycle;
    cycle.held = {{"a", {}, {{"b", {}}}}, {"b", {}, {{"a", {}}}}};
    EXPECT_EQ(skill_roster_text(cycle), kHeld + "a\n" +
                                            "  [opened] agent_skill { name = \"b\" }\n" +
                                            "    [opened] agent_skill { name = \"a\" }\n");
    // With nothing to list, even the headers are left out.
    EXPECT_EQ(skill_roster_text(SkillRosterSnapshot{}), "");
}

TEST(SkillRoster, EachSectionKeepsToItsBudgetAndCountsWhatItLeftOut) {
    SkillRosterSnapshot many;
    for (int i = 0; i < 40; ++i) {
        // Numbering from 100 keeps every name equally long, so all lines have the same size and
        // sorting by name follows the numbers.
        const std::string name = "skill" + std::to_string(100 + i);
        // One block is 7 bytes of name, 5 for the dash and its spaces (the dash alone takes 3), 60
        // of description and a newline: 73. The names differ from the roster's, so no entry drops
        // out of the catalogue as held.
        many.held.push_back({"held" + std::to_string(100 + i), std::string(60, 'h'), {}});
        many.roster.push_back({name, std::string(60, 'd'), SkillKind::World});
    }
    const std::string text = skill_roster_text(many);
    // Every roster entry is a world skill, so this header marks where the held section ends.
    const std::size_t catalogue = text.find(kWorld);
    ASSERT_NE(catalogue, std::string::npos);
    const std::string held = text.substr(0, catalogue);
    // 84 + 18 blocks of 73 bytes fit in 1400; the 22 others are counted.
    EXPECT_TRUE(held.ends_with("held117 \u2014 " + std::string(60, 'h') + "\n" +
                               "[skills] 22 more held \u2014 `agent_skill {}` lists them\n"))
        << held;
    // The closing count comes on top of the budget: 27 lines already reach 1978 bytes, and a 28th
    // would make 2050.
    const std::string listed = text.substr(catalogue);
    // 34 + 27 lines of 72 bytes stay below 2000.
    EXPECT_TRUE(listed.ends_with("skill126 - " + std::string(60, 'd') + "\n" +
                                 "[skills] 13 more \u2014 `agent_skill {}` for the full roster\n"))
        << listed;
}

TEST(SkillRoster, AnUnchangedRosterRestsForSixAnswersAndAFailureAlwaysCarriesIt) {
    SkillRosterSnapshot snapshot;
    snapshot.generation = 1;
    snapshot.roster = {{"scenes", {}, SkillKind::Builtin}};
    // Captures by reference, so later edits to the snapshot are seen by the next answer.
    SkillRosterSource source = [&] { return snapshot; };
    // The answer does not end in a newline, so one is put between it and the roster.
    const std::string carried = "\"done\\n" + in_json(kBuiltin) + "scenes\\n\"";
    SkillRosterCadence cadence;
    auto answer = [&](std::string_view tool, bool error = false) {
        return cadence.attach(tool, ToolResult{"\"done\"", error}, source).content;
    };
    EXPECT_EQ(answer("execute"), carried);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(answer("execute"), "\"done\"") << i;
    EXPECT_EQ(answer("execute"), carried);
    // A failure carries it however recently it was sent, and the tools that never carry it
    // still count as answers.
    EXPECT_EQ(answer("read_file", true), carried);
    for (const char* quiet : {"edit_file", "wait", "shutdown", "agent_skill"})
        EXPECT_EQ(answer(quiet), "\"done\"") << quiet;
    // For these tools not even a failure brings the roster.
    EXPECT_EQ(answer("edit_file", true), "\"done\"");
    // Counted from the last regular sending, not from the failure: `read_file`, the four quiet
    // tools and the failed `edit_file` make six answers, so this seventh one is due. A roster sent
    // with a failure therefore does not restart the count.
    EXPECT_EQ(answer("bash"), carried);
    // A changed roster goes out at once.
    snapshot.roster.push_back({"audio", {}, SkillKind::Builtin});
    // The roster went out with the previous answer and the generation is still 1, so the change
    // must be noticed from the entries themselves.
    EXPECT_EQ(answer("bash"), "\"done\\n" + in_json(kBuiltin) + "audio\\nscenes\\n\"");
    // Before the first skill was registered nothing is attached.
    SkillRosterCadence fresh;
    snapshot.generation = 0;
    // A failure would normally carry the roster, so generation 0 has to outweigh that rule.
    EXPECT_EQ(fresh.attach("execute", ToolResult{"1", true}, source).content, "1");
}

TEST(SkillRoster, TheRosterJoinsEachShapeOfAnswer) {
    SkillRosterSnapshot snapshot;
    snapshot.generation = 3;
    snapshot.roster = {{"scenes", {}, SkillKind::Builtin}};
    const std::string roster = in_json(kBuiltin) + "scenes\\n";
    struct Case {
        std::string content;
        std::string joined;
    };
    // A string is extended in place, with no extra newline if it is empty or already ends in one.
    // An object gets a `skills` key, replacing one already there, and other JSON values are
    // wrapped under `result`. Image objects and text that is not JSON must pass through unchanged.
    const std::vector<Case> cases = {
        {"\"text\\n\"", "\"text\\n" + roster + "\""},
        {"\"\"", "\"" + roster + "\""},
        {R"({"a":1,"skills":"old"})", R"({"a":1,"skills":")" + roster + "\"}"},
        {"[1,2]", R"({"result":[1,2],"skills":")" + roster + "\"}"},
        {"null", R"({"result":null,"skills":")" + roster + "\"}"},
        {R"({"data":"AAAA","type":"image"})", R"({"data":"AAAA","type":"image"})"},
        {"not json", "not json"},
    };
    for (const Case& c : cases) {
        // A failure is always due, so each case gets the roster whatever came before.
        SkillRosterCadence cadence;
        ToolResult joined =
            cadence.attach("execute", ToolResult{c.content, true}, [&] { return snapshot; });
        EXPECT_EQ(joined.content, c.joined) << c.content;
        // Joining rewrites the content only; the error flag has to survive it.
        EXPECT_TRUE(joined.is_error);
    }
}

TEST(SkillRoster, EveryRegistryCallPassesThroughTheInstalledRoster) {
    ToolRegistry registry;
    // The tool fails on purpose: a failure is due whatever was sent before, so the result does not
    // depend on earlier calls.
    registry.register_tool({"echo", "", "{}"},
                           [](const nlohmann::json&) { return tool_result_error("no"); });
    set_skill_roster_source([] {
        SkillRosterSnapshot snapshot;
        snapshot.generation = 1;
        snapshot.roster = {{"scenes", {}, SkillKind::World}};
        return snapshot;
    });
    EXPECT_EQ(registry.call_text("echo", "{}").content,
              "\"no\\n" + in_json(kWorld) + "scenes\\n\"");
    // An unknown tool's answer is the registry's own and carries nothing.
    EXPECT_EQ(registry.call_text("nothing", "{}").content, "\"Unknown tool: nothing\"");
    // The source is installed for the whole process, so it is removed before the test ends. The
    // failing call after it shows that without a source nothing is attached.
    set_skill_roster_source({});
    EXPECT_EQ(registry.call_text("echo", "{}").content, "\"no\"");
}

}  // namespace
}  // namespace vorn::mcp
