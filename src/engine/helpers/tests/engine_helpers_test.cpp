/*
 * Checks the engine helpers together with changed_component_ids and resolve_named_textures. Most
 * tests feed a small literal table and compare the complete result, so both the rows left out and
 * the order of the rest are pinned. The world matrix and changed component tests are sequences
 * instead: each call relies on what the one before it left behind, in the remembered map or in the
 * schedule, so their steps cannot be reordered. Rejected inputs sit beside accepted ones, mostly
 * differing in a single detail.
 */
#include "vorn_engine/engine_helpers.hpp"
#include "vorn_engine/changed_components.hpp"
#include "vorn_engine/named_textures.hpp"

#include <ecs/schedule.hpp>
#include <vorn_components/scripting.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::engine {
namespace {

TEST(Matrices, LookAtAndPerspective) {
    // Here f is (0, 0, -1), s is (1, 0, 0) and u is (0, 1, 0), so the rotation part is the
    // identity and only the z translation at index 14 differs from it.
    Mat4 view = look_at_matrix({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    const Mat4 expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(view[i], expected[i], 1e-6) << i;

    // Half of the 90 degree angle is 45 degrees, where cosine and sine are equal, so both axis
    // scales come out as 1.
    Mat4 projection = square_perspective_matrix(static_cast<float>(M_PI) / 2, 100);
    EXPECT_NEAR(projection[0], 1, 1e-6);
    EXPECT_NEAR(projection[5], 1, 1e-6);
    EXPECT_FLOAT_EQ(projection[10], 100 / (0.1f - 100));
    // Index 11 is row 3 of column 2; the -1 there copies -z into w for the perspective divide.
    EXPECT_EQ(projection[11], -1);
    EXPECT_FLOAT_EQ(projection[14], 0.1f * projection[10]);
}

TEST(Matrices, FloatListsAllOrNothing) {
    std::vector<float> sixteen(16, 1.0f), fifteen(15, 1.0f);
    EXPECT_EQ(matrices_from_float_lists({sixteen, sixteen})->size(), 2u);
    EXPECT_FALSE(matrices_from_float_lists({sixteen, sixteen, fifteen}).has_value());
    // No lists at all is a success with an empty vector, not the missing value that a bad list
    // gives.
    EXPECT_TRUE(matrices_from_float_lists({})->empty());
}

TEST(ScaleGuard, NoExtentBecomesZeroOrNegative) {
    // Covers the three cases at once: a zero is raised to the floor, a positive product passes
    // through and a negative one loses its sign.
    EXPECT_EQ(floored_scale_product({0, 2, -3}, {1, 1, 1}), (Vec3{0.001f, 2, 3}));
}

TEST(JsonArrays, BoolsAndStrings) {
    EXPECT_EQ(bools_to_json_array(true, false, true), "[true,false,true]");
    // The quote inside the second string must come out escaped, or the text would not be valid
    // JSON.
    EXPECT_EQ(strings_to_json_array({"a", "b\"c"}), R"(["a","b\"c"])");
    EXPECT_EQ(strings_to_json_array({}), "[]");
}

TEST(LibraryLoader, ComponentDefinitionsByFolderName) {
    const std::vector<LibraryTextEntry> entries = {
        {"k1", "component", "components/Health.component/init.luau", "src1"},
        {"k2", "component:ui", "widgets/Button.component/init.lua", "src2"},
        {"k3", "module", "components/Other.component/init.luau", "x"},      // wrong kind
        {"k4", "component", "components/.component/init.luau", "x"},        // empty name
        {"k5", "component", "components/Plain/init.luau", "x"},             // no ".component"
        {"k6", "component", "components/Health.component/util.luau", "x"},  // not an init file
        {"k7", "components", "Top.component/init.luau", "src7"},  // kind must match exactly
        {"k8", "component", "Top.component/init.luau", "src8"},   // no folder before it
    };
    auto found = library_component_definitions(entries);
    // The matches are k1, k2 and k8, in input order. k7 has the same file as k8, so accepting its
    // kind would make the count four.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "Health");
    EXPECT_TRUE(found[0].in_components_folder);
    EXPECT_EQ(found[1].name, "Button");
    EXPECT_EQ(found[1].source, "src2");
    // The flag depends on the path starting with "components/", not on the kind, so a component
    // under widgets/ is found but not flagged.
    EXPECT_FALSE(found[1].in_components_folder);
    EXPECT_EQ(found[2].name, "Top");
}

TEST(LibraryLoader, AliasesAndChosenEntries) {
    const std::vector<LibraryTextEntry> entries = {{"a", "module", "a.luau", "A"},
                                                   {"b", "module", "b.luau", "B"},
                                                   {"a", "module", "a2.luau", "A2"}};
    // Key "a" occurs twice and the first text, "A", must win over "A2". The alias "y" has no
    // target and disappears without leaving a placeholder.
    auto resolved = resolve_library_aliases({{"x", "a"}, {"y", "missing"}, {"z", "b"}}, entries);
    EXPECT_EQ(resolved, (std::vector<std::pair<std::string, std::string>>{{"x", "A"}, {"z", "B"}}));

    // The map sorts "j" before "k", so index 0 comes out first although it is written second, and
    // the names are taken from the key table rather than from "j" and "k".
    auto chosen = chosen_library_entries({{"k", 1}, {"j", 0}}, {"key0", "key1"}, {"t0", "t1"});
    EXPECT_EQ(chosen,
              (std::vector<std::pair<std::string, std::string>>{{"key0", "t0"}, {"key1", "t1"}}));
}

TEST(Text, SplitTrimmedNonEmpty) {
    // The pieces are " a ", " ", "b", a "c" wrapped in a tab, spaces and a newline, and an empty
    // one after the final comma. Trimming empties the second, and it is dropped along with the
    // last.
    EXPECT_EQ(split_trimmed_nonempty(" a , ,b,\t c \n,", ','),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_trimmed_nonempty("", ',').empty());
}

TEST(Text, GroundColourFromTheQuery) {
    struct Case {
        const char* path;
        std::optional<Rgba8> colour;
    };
    // Bad alpha values fall back to 255, while a bad or missing red, green or blue voids the whole
    // colour. The rows also pin that keys are case-sensitive, that spaces are not trimmed, and
    // that "-0" fails on its sign even though its value would be in range.
    const Case cases[] = {
        {"proc://ground_quad?r=10&g=20&b=30", Rgba8{10, 20, 30, 255}},
        {"proc://ground_quad?r=10&g=20&b=30&a=256", Rgba8{10, 20, 30, 255}},
        {"proc://ground_quad?r=10&g=20&b=30&a=", Rgba8{10, 20, 30, 255}},
        {"proc://ground_quad?r=10&g=20&b=30&a=4", Rgba8{10, 20, 30, 4}},
        {"x?r=10&g=20&b=30&r=", std::nullopt},  // the last occurrence decides
        {"x?r=+7&g=007&b=0", Rgba8{7, 7, 0, 255}},
        {"x?r=-0&g=1&b=1", std::nullopt},
        {"x?r=1&g=1&b= 1", std::nullopt},
        {"x?r=+&g=1&b=1", std::nullopt},
        {"x?R=1&g=1&b=1", std::nullopt},
        {"x?r=1&g=1", std::nullopt},
        {"ground_hex", std::nullopt},
        {"x?&&r=1&junk&g=2=3&b=3&c=9", std::nullopt},  // "2=3" is malformed
        {"x?&&r=1&junk&g=2&b=3&c=9", Rgba8{1, 2, 3, 255}},
        {"x?r=000000255&g=0&b=0", Rgba8{255, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgba_from_query(c.path), c.colour) << c.path;
}

TEST(DevLibrary, EntryPairsAndComponents) {
    const std::vector<DevLibraryEntry> entries = {
        {"@builtin::a", "luau", "", "a.luau", "return 1", true},
        {"@builtin::b", "luau", "bee", "b.luau", std::nullopt, true},  // flagged without source
        {"@builtin::c", "md", "", "c.md", "# c", false},
        {"@builtin::hp", "component", "", "components/hp.component/init.luau", "return 'hp'", true},
        {"@builtin::mp", "component:x", "", "mp.component/init.luau", "return 'mp'",
         true},  // kind not exact
        {"@builtin::np", "component", "", "np.component/init.luau", std::nullopt,
         true},  // no source
    };
    // The pairs ignore the kind, so mp appears in the source lists here although it is refused as
    // a component further down.
    DevLibraryPairs pairs = dev_library_entry_pairs(entries);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(pairs.file_sources, (Pairs{{"a.luau", "return 1"},
                                         {"components/hp.component/init.luau", "return 'hp'"},
                                         {"mp.component/init.luau", "return 'mp'"}}));
    EXPECT_EQ(pairs.key_sources, (Pairs{{"@builtin::a", "return 1"},
                                        {"@builtin::hp", "return 'hp'"},
                                        {"@builtin::mp", "return 'mp'"}}));
    ASSERT_EQ(pairs.key_source_views.size(), 3u);
    // Index 1 is hp, not b, because b has no source and takes no slot.
    EXPECT_EQ(pairs.key_source_views[1].second, "return 'hp'");
    // b keeps its second name even without a source, as that list does not depend on the flag or
    // the source.
    EXPECT_EQ(pairs.second_names, (Pairs{{"@builtin::b", "bee"}}));
    // c does have a source, but it is not flagged, so it is listed by file and stays out of the
    // source lists.
    EXPECT_EQ(pairs.key_files, (Pairs{{"@builtin::c", "c.md"}}));

    auto components = dev_library_component_definitions(entries);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "hp");
    EXPECT_TRUE(components[0].in_components_folder);
}

TEST(WorldMatrices, YieldedOnceUntilMatrixLinkOrAttachmentChanges) {
    const Mat4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat4 moved = identity;
    moved[12] = 2.0f;  // translation x
    Mat4 scaled = identity;
    scaled[0] = 3.0f;
    std::optional<Mat4> attached;
    // Captures attached by reference, so assigning it later changes what entity 1 gets without
    // building a new callback.
    auto attachment = [&](std::uint64_t entity) { return entity == 1 ? attached : std::nullopt; };
    std::map<std::uint64_t, std::uint64_t> remembered;

    // Entities 2 and 3 carry the same matrix as entity 1 and differ in being excluded or having
    // link 0, so nothing else can explain their absence.
    std::vector<WorldMatrixItem> items = {
        {1, false, 10, moved}, {2, true, 10, moved}, {3, false, 0, moved}};
    auto changed = changed_world_matrices(items, attachment, remembered);
    ASSERT_EQ(changed.size(), 1u);  // excluded and unlinked items are passed over
    EXPECT_EQ(changed[0].first, 1u);
    EXPECT_EQ(changed[0].second, moved);
    // Nothing changed since the previous call, so the digest stored for entity 1 matches and it is
    // held back.
    EXPECT_TRUE(changed_world_matrices(items, attachment, remembered).empty());

    // Changes the link alone; the matrix is the same as before, so this report can come only from
    // the link's share of the digest.
    items[0].link = 11;
    EXPECT_EQ(changed_world_matrices(items, attachment, remembered).size(), 1u);
    attached = scaled;  // entity matrix x attachment: the scale applies before the move
    changed = changed_world_matrices(items, attachment, remembered);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].second, multiply(moved, scaled));
    EXPECT_EQ(changed[0].second[0], 3.0f);
    // Tells the order of multiplication: moved times scaled keeps the translation at 2, while
    // scaled times moved would give 3 * 2 = 6.
    EXPECT_EQ(changed[0].second[12], 2.0f);
    EXPECT_TRUE(changed_world_matrices(items, attachment, remembered).empty());
}

TEST(ChangedComponents, OnlyEntitiesChangedSinceTheSystemLastRan) {
    using components::identity::EntityId;
    using components::scripting::ScriptBehavior;
    ecs::World world;
    ScriptBehavior off;
    off.enabled = false;
    ecs::Entity a = world.spawn(EntityId{"ent_a"}, ScriptBehavior{});
    world.spawn(EntityId{"ent_b"}, off);
    world.spawn(ScriptBehavior{});  // no id: never reported

    // One element per run of the system, so a run that reports nothing still leaves an empty list
    // behind.
    std::vector<std::vector<std::pair<std::string, bool>>> runs;
    ecs::Schedule schedule("post_logic");
    schedule.add(ecs::system(
        "sync",
        [&](ecs::Query<ecs::Read<EntityId>, ecs::Read<ScriptBehavior>, ecs::Changed<ScriptBehavior>>
                query) {
            // The member pointer selects which bool is reported next to each id.
            runs.push_back(changed_component_ids(query, &ScriptBehavior::enabled));
        }));
    ASSERT_TRUE(schedule.run(world).ok());
    // No component is written between the first two runs, so the second must find nothing.
    ASSERT_TRUE(schedule.run(world).ok());
    // Only ent_a is written here, so the third run must leave out ent_b, whose enabled is false as
    // well.
    world.get_mut<ScriptBehavior>(a)->enabled = false;
    ASSERT_TRUE(schedule.run(world).ok());

    using Pairs = std::vector<std::pair<std::string, bool>>;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (Pairs{{"ent_a", true}, {"ent_b", false}}));  // added counts as changed
    EXPECT_TRUE(runs[1].empty());
    EXPECT_EQ(runs[2], (Pairs{{"ent_a", false}}));
}

TEST(NamedTextures, RenderTargetBeforeCacheAndUnknownNamesLeftOut) {
    // Targets answer 1 and the cache answers 2, so each resolved number shows which source was
    // used. "both" is known to the two of them and must come back as 1.
    std::function<std::optional<int>(const std::string&)> targets = [](const std::string& name) {
        return name == "scene" || name == "both" ? std::optional<int>(1) : std::nullopt;
    };
    std::function<std::optional<int>(const std::string&)> cache = [](const std::string& name) {
        return name == "logo" || name == "both" ? std::optional<int>(2) : std::nullopt;
    };
    std::vector<std::pair<std::string, float>> requests = {
        {"logo", 0}, {"missing", 0}, {"both", 0}, {"scene", 0}};
    // The result follows the order of the requests, and "missing" is dropped rather than given an
    // empty slot.
    auto resolved = resolve_named_textures(targets, cache, requests);
    EXPECT_EQ(resolved,
              (std::vector<std::pair<std::string, int>>{{"logo", 2}, {"both", 1}, {"scene", 1}}));
    // Empty functions are valid arguments and resolve nothing. The int is spelled out because
    // empty braces give the compiler nothing to deduce it from.
    EXPECT_TRUE(resolve_named_textures<int>({}, {}, requests).empty());
}

}  // namespace
}  // namespace vorn::engine
