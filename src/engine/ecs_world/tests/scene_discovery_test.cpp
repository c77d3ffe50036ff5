// The scene toolbox's discovery tools in a live world: each case runs Luau through the execute
// tool, calls tools.scene.<tool> and reads what it answered about the entities the test made.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "world_test_support.hpp"

#include <vorn_log/record_hook.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// Calls a tool and returns its value, or raises its error text.
constexpr const char* kSceneDiscoveryUnwrap =
    "local function call(box, tool, ...) local answer = tools[box][tool](...) "
    "if answer.ok then return answer.value end error(answer.error, 0) end "
    "local function refusal(box, tool, ...) local answer = tools[box][tool](...) "
    "return answer.ok and 'no error' or answer.error end ";

// Gives each case a fresh world holding the same small hierarchy and two ways to question it.
// run() sends Luau through the execute tool while frames advance and returns the script's value as
// JSON; names() builds on it for find queries. Files written through the vfs outlive the world, so
// cases that would disturb others remove theirs.
class SceneDiscoveryInTheWorld : public ::testing::Test {
  protected:
    // After one frame the setup makes eight entities: wheel and door go under car, tool_1 under
    // shed, and the two walls and the muzzle light stay roots. The cases rely on this shape, for
    // instance on car having exactly two children.
    void SetUp() override {
        world_ = EcsWorld::create();
        update_frame(*world_, 0.016f);
        run("for _, name in ipairs({ 'muzzle_light_ent_620d', 'wall_a', 'wall_b', 'car', "
            "'wheel', 'door', 'shed', 'tool_1' }) do entity.spawn(name) end "
            "call('entityOps', 'modify', 'wheel', { parent = 'car' }) "
            "call('entityOps', 'modify', 'door', { parent = 'car' }) "
            "call('entityOps', 'modify', 'tool_1', { parent = 'shed' })");
    }

    // The helper functions are put in front of the code in the same chunk, so scripts can use the
    // locals call and refusal. A script that raises gives an object with "execute_error", which
    // then shows up in the failing comparison; a script that returns nothing gives null.
    Json run(const std::string& code) {
        mcp::ToolResult result = call_tool_through_frames(
            *world_, "execute", Json{{"code", std::string(kSceneDiscoveryUnwrap) + code}}.dump());
        if (result.is_error) return Json{{"execute_error", Json::parse(result.content)}};
        return Json::parse(result.content)["result"];
    }
    // The names of a find's hits, in census order.
    Json names(const std::string& query) {
        // The query is pasted in as Luau source, so a plain name needs its own quotes, as in
        // "'wall'". The names are sorted in the script, so expected lists are written
        // alphabetically whatever order the hits came in.
        return run("local out = {} for _, hit in ipairs(call('scene', 'find', " + query +
                   ").matches) do table.insert(out, hit.name) end table.sort(out) return out");
    }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(SceneDiscoveryInTheWorld, FindMatchesNamesGlobsScopesAndLimits) {
    // Plain terms match anywhere and ignore case, so 'MUZZLE' finds the light. With substring off,
    // 'wall' matches nothing but globs still work. 'w*l*' also takes wheel, while 'w*_?' needs an
    // underscore and one more character and so drops it. With maxDepth = 0 only roots remain, so
    // wheel falls out beside car.
    struct Case {
        const char* query;
        Json names;
    } cases[] = {
        {"'MUZZLE'", {"muzzle_light_ent_620d"}},
        {"{ name = 'wall' }", {"wall_a", "wall_b"}},
        {"{ name = { 'wall_a' }, substring = false }", {"wall_a"}},
        {"{ name = 'wall', substring = false }", Json::array()},
        {"{ name = 'wall_?', substring = false }", {"wall_a", "wall_b"}},
        {"{ name = 'w*l*' }", {"wall_a", "wall_b", "wheel"}},
        {"{ name = 'w*_?' }", {"wall_a", "wall_b"}},
        {"{ under = 'car' }", {"door", "wheel"}},
        {"{ ancestorsOf = 'wheel' }", {"car"}},
        {"{ name = 'tool', under = { 'shed' } }", {"tool_1"}},
        {"{ name = 'tool', under = { 'car' } }", Json::array()},
        {"{ name = { 'car', 'wheel' }, roots = true }", {"car"}},
        {"{ name = { 'car', 'wheel' }, maxDepth = 0 }", {"car"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(c.query), c.names) << c.query;

    // A limit cuts the list of matches, not the count: one hit is returned, the total still says 2
    // and truncated tells the caller that more exist. The matched entry names the axis and the
    // term that hit.
    Json limited =
        run("local r = call('scene', 'find', { name = 'wall', limit = 1 }) "
            "return { n = #r.matches, total = r.total, truncated = r.truncated, "
            "matched = r.matches[1].matched, axes = r.searchedAxes }");
    // In this initializer a list of name and value pairs becomes a JSON object, while a lone
    // string in braces such as {"name"} becomes an array of one.
    EXPECT_EQ(limited, Json({{"n", 1},
                             {"total", 2},
                             {"truncated", true},
                             {"matched", {"name:wall"}},
                             {"axes", {"name"}}}));
    // Asks for the same entity twice: with the 'transform' projection position and scale are
    // present, with an empty include list the position is left out.
    Json projected =
        run("local r = call('scene', 'find', { name = 'car', substring = false, include = { "
            "'transform' } }) local e = call('scene', 'find', { name = 'car', include = {} }) "
            "return { pos = r.matches[1].position ~= nil, scale = r.matches[1].scale ~= nil, "
            "plain = e.matches[1].position == nil }");
    EXPECT_EQ(projected, Json({{"pos", true}, {"scale", true}, {"plain", true}}));
}

TEST_F(SceneDiscoveryInTheWorld, BadQueriesAreRefusedWithTheWayOut) {
    // Whole messages are compared, so a new query key or projection changes these texts too. In
    // the second row 'Names' gets a suggestion and 'zzz', which resembles no key, gets none.
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"'scene', 'find', { ids = { 'x' } }",
         "scene.find: unknown query key 'ids' \u2014 did you mean 'id'? scene.find searches by id, "
         "name, component, attribute and scopes with substring, includeHidden, roots, maxDepth, "
         "under, ancestorsOf, additive, limit, include."},
        {"'scene', 'find', { Names = 'a', zzz = 1 }",
         "scene.find: unknown query keys 'Names', 'zzz' \u2014 did you mean 'Names' -> 'name'? "
         "scene.find searches by id, name, component, attribute and scopes with substring, "
         "includeHidden, roots, maxDepth, under, ancestorsOf, additive, limit, include."},
        {"'scene', 'find', 42",
         "scene.find: query must be a table or a name string, got number. Search by id with { id "
         "= { \"ent_...\" } }, by name with { name = { \"<term>\" } }, by component with { "
         "component = { \"Light\" } }, or by attribute with { attribute = { name = \"team\" } }."},
        {"'scene', 'find', { include = { 'transfrom' } }",
         "scene.find: unknown projection 'transfrom' \u2014 accepted projections are transform, "
         "componentValues, attributes, scriptComponents"},
        {"'scene', 'find', { include = { transform = true } }",
         "scene.find: include must be an ARRAY of projection names \u2014 transform, "
         "componentValues, attributes, scriptComponents"},
        {"'scene', 'tree', nil, { depth = 0 }", "scene.tree: depth must be a number >= 1, got '0'"},
        {"'scene', 'list', 'mine'",
         "scene.list: scope must be \"world\", \"library\", or \"all\" (got 'mine')"},
    };
    // Each row holds the argument list alone; the refusal helper returns the error text, or 'no
    // error' if the call went through, which would fail the comparison with a readable value.
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal(") + c.call + ")"), c.message) << c.call;
}

TEST_F(SceneDiscoveryInTheWorld, TreeSummaryAndLayers) {
    Json tree = run("return call('scene', 'tree', 'car')");
    // The first line states the player setup, then comes the tree. Children are in name order,
    // door before wheel, although wheel was spawned first, and the last child gets the corner mark
    // instead of the tee.
    EXPECT_EQ(tree["text"],
              "player: spawns (0 prototypes) \u2014 scene.player(\"none\"/\"spawns\") to change\n"
              "car\n"
              "\u251c\u2500 door\n"
              "\u2514\u2500 wheel");
    // The root counts too: car, door and wheel make 3.
    EXPECT_EQ(tree["total"], 3);
    EXPECT_EQ(tree["shown"], 3);
    EXPECT_EQ(tree["truncated"], false);
    EXPECT_EQ(tree["roots"][0]["children"].size(), 2u);

    // Depth counts levels from the root itself, so 1 shows car alone and reports its two children
    // as omitted. The target is passed as a list here and as a bare name above.
    Json cut = run("return call('scene', 'tree', { 'car' }, { depth = 1 })");
    EXPECT_EQ(cut["text"],
              "player: spawns (0 prototypes) \u2014 scene.player(\"none\"/\"spawns\") to change\n"
              "car\n"
              "   \u2026 +2 below");
    EXPECT_EQ(cut["roots"][0]["omitted"], 2);
    EXPECT_EQ(cut["truncated"], true);

    Json summary = run("return call('scene', 'summary')");
    // A lower bound is enough, as the fixture alone spawns eight entities.
    EXPECT_GE(summary["entityCount"], 6);
    EXPECT_EQ(summary["player"]["intent"], "spawns");
    EXPECT_EQ(summary["player"]["prototypeCount"], 0);
    // Root names are gathered into an array so that both directions can be checked: car has no
    // parent and must be listed, wheel has one and must not.
    Json roots = Json::array();
    for (const Json& root : summary["roots"])
        roots.push_back(root["name"]);
    EXPECT_NE(std::find(roots.begin(), roots.end(), Json("car")), roots.end()) << summary.dump();
    EXPECT_EQ(std::find(roots.begin(), roots.end(), Json("wheel")), roots.end()) << summary.dump();

    // The fixture's entities were spawned straight into the world, so no scene layer counts as
    // loaded.
    EXPECT_EQ(run("return #call('scene', 'loadedLayers')"), 0);
    EXPECT_EQ(run("return call('scene', 'list', 'all').scope"), "all");
}

TEST_F(SceneDiscoveryInTheWorld, RemoveTakesSubtreesAndReportsALiveMutation) {
    // The second row mixes a name that exists with one that does not, to see whether targets are
    // resolved before anything is removed.
    struct Refusal {
        const char* call;
        const char* message;
    } refusals[] = {
        {"'scene', 'remove', 'nothing_here'",
         "scene.remove: no entity matches 'nothing_here' (name or id)"},
        {"'scene', 'remove', { 'wall_a', 'nothing_here' }",
         "scene.remove: no entity matches 'nothing_here' (name or id)"},
        {"'scene', 'remove', 42",
         "scene.remove: targets must be a name/id, an array, or a scene.find query"},
    };
    for (const Refusal& c : refusals)
        EXPECT_EQ(run(std::string("return refusal(") + c.call + ")"), c.message) << c.call;
    // Both walls are still here, wall_a included, so a list with one bad name is refused as a
    // whole and not carried out halfway.
    EXPECT_EQ(names("'wall'"), Json({"wall_a", "wall_b"})) << "a refused call removed something";

    // A name, a repeated id and a find record name the same entity once; its children go too.
    Json removed =
        run("local car = entity.find('car') car = type(car) == 'table' and car.id or car "
            "return call('scene', 'remove', { 'car', car, { id = car, name = 'car' } })");
    // Three mentions of the car give one entry. Its children are not reported on their own, though
    // the later search shows that wheel and door went with it.
    ASSERT_EQ(removed["removed"].size(), 1u) << removed.dump();
    EXPECT_EQ(removed["removed"][0]["name"], "car");
    // The removal changed the live world and has not been saved to a scene file.
    EXPECT_EQ(removed["committed"], false);
    EXPECT_FALSE(removed.contains("playerHint"));
    EXPECT_EQ(names("{ name = { 'car', 'wheel', 'door' } }"), Json::array());

    // A table with a name field is treated as a find query, so one target removes both walls.
    removed = run("return call('scene', 'remove', { name = 'wall' })");
    EXPECT_EQ(removed["removed"].size(), 2u) << removed.dump();
    EXPECT_EQ(names("'wall'"), Json::array());
    // The neighbour is untouched, so removal stays within the matched subtrees.
    EXPECT_EQ(names("'shed'"), Json({"shed"}));
}

TEST_F(SceneDiscoveryInTheWorld, JsonModuleDecodesAndWritesSortedPrettyText) {
    Json out =
        run("local Json = require('@builtin::modules.json') "
            "local body = "
            "Json.decode('{\"b\":[1,2.5,\"x\\\\n\\\\u00e9\"],\"a\":{},\"e\":[],\"t\":true}') "
            "local bad, why = Json.decode('{\"a\":') "
            "return { text = Json.encodePretty(body), bad = bad == nil, why = why, "
            "trailing = Json.decode('1 2') == nil, nested = Json.decode(string.rep('[', 300)) == "
            "nil }");
    // Keys come out sorted, the line break is escaped again and the accented letter is written as
    // itself. The empty object and the empty array keep their kinds, though both are empty tables
    // in Luau, so the decoder has to remember which was which.
    EXPECT_EQ(out["text"],
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.5,\n    \"x\\n\u00e9\"\n  ],\n"
              "  \"e\": [],\n  \"t\": true\n}");
    EXPECT_EQ(out["bad"], true);
    // The text {"a": has five characters and positions start at 1, so the missing value is
    // reported at 6, just past the end.
    EXPECT_EQ(out["why"], "unexpected end of text at position 6");
    // Text after a complete value makes the decode fail; the first value is not returned alone.
    EXPECT_EQ(out["trailing"], true);
    // Three hundred open brackets must yield nil. An error raised by deep nesting would end the
    // script and no table would come back.
    EXPECT_EQ(out["nested"], true);
}

TEST_F(SceneDiscoveryInTheWorld, MigratingAVersion6SceneInjectsThePlayerOnce) {
    // A plain write cannot create an asset folder, so these scenes sit in ordinary folders.
    const std::string folder = "/vorn/source/scenes/my-level";
    // The main scene has an entity without a synced field, one with it, and an old player block.
    // Each of the others is there for one branch: too old, broken JSON, a version given as a
    // string, and a scene with no player block. In the entry script the \n puts avatar_default on
    // the second line.
    run("vfs.write('" + folder +
        "/scene.json', '{\"format\":\"scene\",\"version\":6,\"camera\":{\"fov\":60},"
        "\"player\":{\"required_in_play\":true},\"entities\":[{\"id\":\"ground\",\"name\":"
        "\"Ground\"},{\"id\":\"rock\",\"synced\":true}]}') "
        "vfs.write('" +
        folder +
        "/entrypoint.luau', 'local a = 1\\n    avatar_default()\\n') "
        "vfs.write('/vorn/source/scenes/old/scene.json', '{\"version\":5}') "
        "vfs.write('/vorn/source/scenes/bad/scene.json', '{\"version\":') "
        "vfs.write('/vorn/source/scenes/nov/scene.json', '{\"version\":\"6\"}') "
        "vfs.write('/vorn/source/scenes/plain/scene.json', '{\"version\":6}') "
        "return true");

    // Wrong arguments raise an error and are read through refusal, unlike the unusable files
    // further down.
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"'scene', 'migrate_v6_to_v7', 'x'", "scene.migrate_v6_to_v7: requires an opts table"},
        {"'scene', 'migrate_v6_to_v7', {}",
         "scene.migrate_v6_to_v7: requires { path = <vfs path> } or { ref = <scene ref/identity> "
         "}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal(") + c.call + ")"), c.message) << c.call;
    // The rows also vary how a scene is named: a bare folder, a folder with a trailing slash and
    // the full path of scene.json. The messages all speak of the scene.json path, so the three
    // forms are reduced to one.
    struct Failed {
        const char* path;
        const char* error;
    } failures[] = {
        {"/vorn/source/scenes/none",
         "scene.migrate_v6_to_v7: /vorn/source/scenes/none/scene.json not found or empty"},
        {"/vorn/source/scenes/bad/",
         "scene.migrate_v6_to_v7: /vorn/source/scenes/bad/scene.json is not valid JSON"},
        {"/vorn/source/scenes/nov/scene.json",
         "scene.migrate_v6_to_v7: /vorn/source/scenes/nov/scene.json has no numeric "
         "`version`"},
        {"/vorn/source/scenes/old",
         "scene.migrate_v6_to_v7: /vorn/source/scenes/old/scene.json is version 5; only v6 "
         "migrates to v7"},
    };
    for (const Failed& f : failures) {
        // Here the tool call itself succeeds and the failure is in the returned status, so call is
        // used and not refusal.
        Json result = run(std::string("return call('scene', 'migrate_v6_to_v7', { path = '") +
                          f.path + "' })");
        EXPECT_EQ(result["status"], "error") << f.path;
        EXPECT_EQ(result["error"], f.error) << f.path;
    }

    Json migrated = run("return call('scene', 'migrate_v6_to_v7', { path = '" + folder + "' })");
    EXPECT_EQ(migrated["status"], "migrated") << migrated.dump();
    EXPECT_EQ(migrated["intent"], "spawns");
    // The id prefix comes from the folder name with the hyphen turned into an underscore, my-level
    // to my_level. Six new entities on top of the two in the file make the eight counted below.
    EXPECT_EQ(migrated["injected"],
              Json({{"playerSetupId", "my_level_default_social_player"}, {"entitiesAdded", 6}}));
    EXPECT_EQ(
        migrated["entrypointNotes"],
        Json::parse(R"j([{"line":2,"pattern":"avatar_default","text":"avatar_default()"}])j"));

    // Reads the file back from the vfs, so what is checked is the stored scene and not the tool's
    // report.
    Json body = run("return require('@builtin::modules.json').decode(vfs.read('" + folder +
                    "/scene.json'))");
    EXPECT_EQ(body["version"], 7);
    EXPECT_EQ(body["player"], "spawns");
    EXPECT_FALSE(body.contains("camera"));
    EXPECT_EQ(body["format"], "scene");
    ASSERT_EQ(body["entities"].size(), 8u);
    // The first record had no synced field and gets false, while the second keeps its true. The
    // original entities stay at the front, and the injected ones take positions 2 to 7.
    EXPECT_EQ(body["entities"][0]["synced"], false);
    EXPECT_EQ(body["entities"][1]["synced"], true);
    EXPECT_EQ(body["entities"][3]["id"], "my_level_default_social_player");
    // The prototype is placed under an injected group entity, not at the root.
    EXPECT_EQ(body["entities"][3]["parent"], "my_level_playersetups");
    EXPECT_EQ(body["entities"][7]["name"], "DefaultSpawn");
    EXPECT_FALSE(body["entities"][7].contains("id"));
    for (const Json& record : body["entities"])
        EXPECT_TRUE(record.contains("synced")) << record;

    // The file now says version 7, so a second run must skip it; otherwise the player setup would
    // be added twice.
    EXPECT_EQ(run("return call('scene', 'migrate_v6_to_v7', { path = '" + folder + "' })"),
              Json({{"status", "skipped"}, {"intent", "spawns"}}));
    // This scene has no player block, so it moves to intent "none" with nothing injected. It is
    // addressed by ref, the other accepted option.
    Json plain =
        run("return call('scene', 'migrate_v6_to_v7', { ref = '/vorn/source/scenes/plain' })");
    EXPECT_EQ(plain["intent"], "none");
    EXPECT_FALSE(plain.contains("injected"));
}

TEST_F(SceneDiscoveryInTheWorld, CleanKeepsACategoryWithItsSubtreeAndAncestors) {
    // Each keep value is wrong in its own way, and the message has to say which kind it was. Only
    // the phrase in the middle changes, so the rows hold that phrase and the rest is built once.
    struct Case {
        const char* keep;
        const char* what;
    } cases[] = {
        {"'Sun'", "a name"},
        {"5", "a number"},
        {"{ 'car' }", "a name list"},
        {"{ name = 'car' }", "a name selector"},
        {"{ size = 3 }", "an empty/unknown selector"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal('scene', 'clean', { keep = ") + c.keep + " })"),
                  std::string("scene.clean: `keep` selects a CATEGORY to protect, not ") + c.what +
                      ". Use { component = { \"Light\" } }, { tag = { \"landmark\" } }, { "
                      "attribute = { ... } }, or { under = \"rig\" }. To protect one specific "
                      "entity, keep its category or its subtree with `under`.")
            << c.keep;

    // Kept: what lies under the car and, so that it stays attached, the car itself. Removed:
    // only the topmost of the rest; the shed's tool goes with the shed.
    const std::string names_of =
        "local function names(list) local out = {} for _, r in ipairs(list) do "
        "table.insert(out, r.name) end table.sort(out) return out end ";
    // The keep rule names what lies under car, yet car itself is in the kept list, since its
    // children would lose their parent without it.
    Json preview = run(names_of +
                       "local r = call('scene', 'clean', { keep = { under = 'car' }, dryRun = true "
                       "}) return { kept = names(r.kept), removed = names(r.removed), dry = "
                       "r.dryRun, committed = r.committed }");
    EXPECT_EQ(preview["kept"], Json({"car", "door", "wheel"})) << preview.dump();
    for (const char* name : {"wall_a", "wall_b", "shed", "muzzle_light_ent_620d"})
        EXPECT_NE(std::find(preview["removed"].begin(), preview["removed"].end(), Json(name)),
                  preview["removed"].end())
            << name << " in " << preview.dump();
    // tool_1 will be removed with its parent, so it must not be listed separately.
    EXPECT_EQ(std::find(preview["removed"].begin(), preview["removed"].end(), Json("tool_1")),
              preview["removed"].end());
    EXPECT_EQ(preview["dry"], true);
    // A dry run reports no committed field at all, which reads as null here; the real run answers
    // false.
    EXPECT_TRUE(preview["committed"].is_null());
    EXPECT_EQ(names("'wall'"), Json({"wall_a", "wall_b"})) << "a dry run removed something";

    // The same rule without dryRun now acts on the world. It answers false for committed, as the
    // change is live but unsaved, and names the tools that undo or keep it.
    Json cleaned = run("return call('scene', 'clean', { keep = { under = 'car' } })");
    EXPECT_EQ(cleaned["committed"], false);
    EXPECT_EQ(cleaned["undo"], "scene.revert discards this clear; scene.save commits it");
    // The kept car subtree has no light in it, so the answer warns about it. Only that phrase is
    // checked, which leaves the rest of the warning free to change.
    EXPECT_NE(cleaned["warning"].get<std::string>().find("the cleaned scene has no lights"),
              std::string::npos);
    EXPECT_EQ(cleaned["playerHint"],
              "player kept \u2014 change the scene's player type with scene.player(\"none\" / "
              "\"spawns\")");
    // Asking for 'tool' as well shows that the shed's child really left with it.
    EXPECT_EQ(names("{ name = { 'wall', 'shed', 'tool' } }"), Json::array());
    EXPECT_EQ(names("{ name = { 'car', 'wheel', 'door' } }"), Json({"car", "door", "wheel"}));
}

TEST_F(SceneDiscoveryInTheWorld, PlayerSetupIsAuthoredAndRemovedWhole) {
    // The second row is a contradiction: a body role asks for a player while the intent says there
    // is none. The tool has to refuse instead of choosing one of them.
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"'scene', 'player', 'solo'",
         "scene.player: intent must be \"spawns\" or \"none\" (got 'solo')"},
        {"'scene', 'player', 'none', { body = 'x' }",
         "scene.player: roles imply \"spawns\" \u2014 pass intent \"spawns\" or omit it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal(") + c.call + ")"), c.message) << c.call;
    // Called without an intent the tool reads and changes nothing, so it serves as the probe
    // before and after.
    EXPECT_EQ(run("return #call('scene', 'player').prototypes"), 0);

    // The default setup: a prototype with its body and camera rig, and one spawn that uses it.
    Json authored = run("return call('scene', 'player', 'spawns')");
    EXPECT_EQ(authored["intent"], "spawns") << authored.dump();
    Json setup = run("return call('scene', 'player')");
    ASSERT_EQ(setup["prototypes"].size(), 1u) << setup.dump();
    EXPECT_EQ(setup["prototypes"][0]["name"], "DefaultSocialPlayer");
    // The prototype refers to its parts by entity id, so the ids are compared with those of the
    // entities found by name.
    EXPECT_EQ(setup["prototypes"][0]["body"], run("return entity.find('body').id"));
    EXPECT_EQ(setup["prototypes"][0]["camera"], run("return entity.find('CameraRig').id"));
    EXPECT_EQ(setup["spawns"].size(), 1u);
    // Repeating the call on a finished setup authors nothing, and the missing "authored" field
    // says so. A second prototype would break the count of one.
    EXPECT_FALSE(run("return call('scene', 'player', 'spawns')").contains("authored"));
    // The table has none of the known roles, so it is refused and not taken for a plain repeat.
    EXPECT_EQ(run("return refusal('scene', 'player', 'spawns', { size = 1 })"),
              "scene.player: roles table needs body, camera, and/or behavior \u2014 e.g. { "
              "behavior = \"@builtin::controller.first_person\" }");

    // Going back to "none" must take the setup as a whole. The lists are empty, and the search by
    // name shows that no body, rig or spawn was left behind as a loose entity.
    Json removed = run("return call('scene', 'player', 'none')");
    EXPECT_EQ(removed["intent"], "none") << removed.dump();
    EXPECT_EQ(removed["prototypes"], Json::array());
    EXPECT_EQ(removed["spawns"], Json::array());
    EXPECT_EQ(names("{ name = { 'DefaultSocialPlayer', 'body', 'CameraRig', 'DefaultSpawn' } }"),
              Json::array());
}

// Reads a world without spawns, then tries three bad calls: options without an action, an unknown
// action, and a removal with nothing to remove. The last one is answered with the call that would
// place a spawn.
TEST_F(SceneDiscoveryInTheWorld, SpawnsAreReadAndActionsChecked) {
    EXPECT_EQ(run("return #call('scene', 'spawns').spawns"), 0);
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"'scene', 'spawns', nil, { spawn = 'a' }",
         "scene.spawns: opts need an action \u2014 pass \"add\", \"set\" or \"remove\" as the "
         "first argument"},
        {"'scene', 'spawns', 'move'",
         "scene.spawns: action must be \"add\", \"set\" or \"remove\" (got 'move')"},
        {"'scene', 'spawns', 'remove'",
         "scene.spawns: the scene has no PlayerSpawn \u2014 run scene.spawns(\"add\") to place "
         "one"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal(") + c.call + ")"), c.message) << c.call;
}

// With the player component types in the world, spawns are placed and changed field by field
// and a role moves an entity into the prototype in place of the old one.
TEST_F(SceneDiscoveryInTheWorld, SpawnsAndRolesChangeTheAuthoredSetup) {
    // The default setup comes first, since adding a spawn is refused while the scene has no
    // prototype.
    run("call('scene', 'player', 'spawns')");
    // No prototype is named here, so the tool has to fill in the one that exists,
    // DefaultSocialPlayer.
    Json added =
        run("return call('scene', 'spawns', 'add', { spawn = 'East', position = { 12, 0, -4 }, "
            "team = 'red', maxPlayers = 4 }).added");
    EXPECT_EQ(added["team"], "red") << added.dump();
    EXPECT_EQ(added["prototypeName"], "DefaultSocialPlayer");
    EXPECT_EQ(added["position"], Json({12, 0, -4}));
    // Passes maxPlayers alone, so the team given at creation has to survive the change.
    Json changed =
        run("return call('scene', 'spawns', 'set', { spawn = 'East', maxPlayers = 8 }).changed");
    EXPECT_EQ(changed["maxPlayers"], 8) << changed.dump();
    // Reads the stored component through the shared module and not through the tool's answer,
    // which could look right while the data was wrong.
    const std::string fields =
        "local data = require('@builtin::tools.scene.shared').componentData("
        "entity.find('East').id, 'PlayerSpawn') return { data.team, data.maxPlayers }";
    EXPECT_EQ(run(fields), Json({"red", 8})) << "set changes only the fields it is given";
    // The default spawn and East make two; set must not have made another.
    EXPECT_EQ(run("return #call('scene', 'spawns').spawns"), 2);

    // A script error would come back as an "execute_error" object, so its absence is checked
    // before the setup is read.
    Json roles = run("return call('scene', 'player', 'spawns', { body = 'car' })");
    EXPECT_FALSE(roles.contains("execute_error")) << roles.dump();
    Json setup = run("return call('scene', 'player').prototypes[1]");
    EXPECT_EQ(setup["body"], run("return entity.find('car').id")) << setup.dump();
    // Checks three links together: the old body is gone, car now hangs under the prototype, and
    // wheel is still under car. Moving the car alone, without its subtree, would fail the last
    // one.
    EXPECT_EQ(run("return { entity.find('body') == nil, entity.find('car').parent.name, "
                  "entity.find('wheel').parent.name }"),
              Json({true, "DefaultSocialPlayer", "car"}))
        << "the old body goes, the new one keeps its own children";
}

// The rig's camera is an engine component, which neither the census nor the entity's component
// list holds: the camera role still finds it a frame after it was added.
TEST_F(SceneDiscoveryInTheWorld, TheCameraRoleSeesTheEnginesCamera) {
    // The lens gets its Camera in this run and is used in a later one, so frames have passed
    // before the role looks for the component.
    run("call('scene', 'player', 'spawns') entity.spawn('lens').component.add('Camera', {})");
    const std::string rig = run("return entity.find('CameraRig').id");
    // Assigning the camera the prototype already has must be recognised as no change. Treating it
    // as a replacement would remove the very rig being assigned.
    EXPECT_EQ(run("return call('scene', 'player', 'spawns', { camera = 'CameraRig' }).camera"),
              Json({{"prototype", run("return entity.find('DefaultSocialPlayer').id")},
                    {"assigned", rig},
                    {"unchanged", true}}));

    Json moved = run("return call('scene', 'player', 'spawns', { camera = 'lens' }).camera");
    EXPECT_EQ(moved["assigned"], run("return entity.find('lens').id")) << moved.dump();
    // The answer keeps the id and name of the displaced rig, which is the last trace of it, as the
    // next check finds the entity gone.
    EXPECT_EQ(moved["replaced"], Json({{"id", rig}, {"name", "CameraRig"}}));
    EXPECT_EQ(run("return { entity.find('CameraRig') == nil, entity.find('lens').parent.name }"),
              Json({true, "DefaultSocialPlayer"}));
    // The prototype's own field must point to the lens too; moving it in the hierarchy is not
    // enough.
    EXPECT_EQ(run("return call('scene', 'player').prototypes[1].camera"),
              run("return entity.find('lens').id"));

    // The car exists but has no Camera, so the refusal is about the missing component and not
    // about an unknown name.
    EXPECT_EQ(run("return refusal('scene', 'player', 'spawns', { camera = 'car' })"),
              "scene.player(camera): 'car' carries no Camera component \u2014 add one first, or "
              "pick the entity that has it");
}

TEST_F(SceneDiscoveryInTheWorld, CreateListsTheTemplatesAndMintsWithoutIdentityFiles) {
    // With a name but no template the tool answers with its catalogue.
    Json catalogue = run("return call('scene', 'create', 'sandbox')");
    ASSERT_EQ(catalogue["templates"].size(), 4u) << catalogue.dump();
    EXPECT_EQ(catalogue["templates"]["flat"]["contains"],
              "ground + lighting (sun/ambient/sky), no player");
    EXPECT_EQ(catalogue["templates"]["empty"]["contains"],
              "nothing \u2014 a blank canvas (no ground, no lighting, no player)");
    // An unknown template is answered with the valid choices. An empty name and a nil name give
    // the same message, and both rows use a valid template so that the name is what fails.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"'x', 'city'",
         "scene.create: unknown template 'city' \u2014 choose empty / flat / player / menu (call "
         "with no template for the catalog)"},
        {"'', 'flat'", "scene.create: name must be a non-empty string"},
        {"nil, 'menu'", "scene.create: name must be a non-empty string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal('scene', 'create', ") + c.args + ")"), c.message)
            << c.args;

    // The copy takes every content file of the template and none that carries its identity.
    Json minted = run(R"lua(
        local src = "/vorn/source/scenes/starter_src.scene"
        for path, text in { ["scene.json"] = '{"format":"scene","version":7,"entities":[]}',
                            ["props/crate.txt"] = "crate" } do
            local written, why = vfs.write(src .. "/" .. path, text)
            assert(written, path .. ": " .. tostring(why))
        end
        task.wait()
        local shared = require("@builtin::tools.scene.shared")
        local ok, err = pcall(shared.mintSceneFrom, src, "/vorn/source/scenes/level_1.scene")
        local dest = "/vorn/source/scenes/level_1.scene/"
        return { err = if ok then "loaded" else err, files = shared.contentFiles(dest),
                 identity = { shared.isIdentityFile(".scene_id"), shared.isIdentityFile("scene.meta"),
                              shared.isIdentityFile("scene.json"), shared.isIdentityFile("a.metal") },
                 missing = refusal('scene', 'create', 'level_2', 'flat') }
    )lua");
    // The nested props file arrives along with scene.json, so the copy follows subfolders and
    // keeps relative paths.
    EXPECT_EQ(minted["files"], Json({"props/crate.txt", "scene.json"})) << minted.dump();
    // The answers are in the order asked: .scene_id and scene.meta carry identity, scene.json and
    // a.metal do not. The last name contains ".meta" without ending in it, so a loose text search
    // would wrongly leave that file out.
    EXPECT_EQ(minted["identity"], Json({true, true, false, false}));
    // The script returns "loaded" when the mint raised nothing and the error text otherwise, so a
    // failure prints its cause.
    EXPECT_EQ(minted["err"], "loaded") << minted.dump();
    // Minting also loads the copy: a layer with the new scene's name exists and points at its
    // folder.
    EXPECT_EQ(run("return layers.find('level_1').path"), "/vorn/source/scenes/level_1.scene");
    // The test library ships no starter scenes.
    EXPECT_EQ(minted["missing"],
              "scene.create: template source not found: @builtin::scenes.starter_flat");
}

// A scene the world holds is listed once its file is written, and once it is loaded the list
// says so, though the layer knows it by its folder rather than by its asset identity.
TEST_F(SceneDiscoveryInTheWorld, ListFindsTheWorldsScenesAndWhichOneIsLoaded) {
    // Both files are written in one run and asked about in later ones. The assert inside the
    // script makes a refused write visible at once.
    run(R"lua(
        for _, name in { "hall", "yard" } do
            local written = vfs.write("/vorn/source/scenes/" .. name .. ".scene/scene.json",
                '{"format":"scene","version":7,"entities":[]}')
            assert(written, name)
        end
    )lua");
    auto listed = [&] {
        // Keeps the two scenes written here and ignores others the list may hold. Each row is
        // name, path, scope, loaded, active.
        return run(R"lua(
            local out = {}
            for _, s in ipairs(call('scene', 'list').scenes) do
                if s.name == "hall" or s.name == "yard" then
                    table.insert(out, { s.name, s.path, s.scope, s.loaded, s.active })
                end
            end
            return out
        )lua");
    };
    EXPECT_EQ(listed(), Json({{"hall", "/vorn/source/scenes/hall.scene", "world", false, false},
                              {"yard", "/vorn/source/scenes/yard.scene", "world", false, false}}));
    // Loading one scene must set both flags on its own row alone. Hall is compared again to show
    // that the match is made per scene.
    run("layers.load('yard')");
    EXPECT_EQ(listed(), Json({{"hall", "/vorn/source/scenes/hall.scene", "world", false, false},
                              {"yard", "/vorn/source/scenes/yard.scene", "world", true, true}}));
    // The library scope must leave out scenes that belong to the world, even a loaded one.
    EXPECT_EQ(run("for _, s in ipairs(call('scene', 'list', 'library').scenes) do "
                  "if s.name == 'yard' then return 'listed' end end return 'not listed'"),
              "not listed");
}

TEST_F(SceneDiscoveryInTheWorld, LifecycleToolsAnswerWithoutALoadedScene) {
    // Some tools put the failure in the returned value's error field and others raise it, so each
    // row holds a full script that reads it in the right way. With no scene loaded, save falls
    // back to the name 'main' in its message, while revert and setStartup speak of the active
    // scene.
    struct Case {
        const char* call;
        const char* answer;
    } cases[] = {
        {"return call('scene', 'load', '').error",
         "scene.load requires a scene name \u2014 scene.list enumerates the loadable scenes"},
        {"return call('scene', 'load', 'arena').error",
         "scene.load: could not load 'arena' \u2014 no scene at '/vorn/source/scenes/arena.scene' "
         "(its scene.json is missing) (scene.list enumerates the loadable scenes)"},
        {"return call('scene', 'reload').error", "scene.reload: no scene layer is loaded"},
        {"return call('scene', 'reload', 'arena').error",
         "scene.reload: 'arena' has no loaded layer"},
        {"return refusal('scene', 'save')",
         "scene.save: no loaded scene named 'main' to save. Load it first with scene.load, or "
         "pass the name of a currently-loaded scene."},
        {"return refusal('scene', 'revert')", "scene.revert: no active scene to revert"},
        {"return refusal('scene', 'revert', 'nowhere')",
         "scene.revert: no scene 'nowhere' to revert \u2014 pass a scene name/identity, or omit "
         "the name to revert the active scene."},
        {"return refusal('scene', 'setStartup')",
         "scene.setStartup: no active scene to pin as the world startup"},
        {"return refusal('scene', 'replace', 5)",
         "scene.replace: source must be a scene name / path / identity string"},
        {"return refusal('scene', 'replace', 'nowhere')",
         "scene.replace: no scene matches 'nowhere' \u2014 check the name/path (scene.list "
         "enumerates loadable scenes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.call), c.answer) << c.call;
    // A failed load leaves the last scene name as it was.
    EXPECT_EQ(run("return refusal('scene', 'save')").get<std::string>().find("'arena'"),
              std::string::npos);
}

// A scene file becomes a layer, its live edits go back into that file only, and revert and
// replace rebuild the layer from what is on disk.
TEST_F(SceneDiscoveryInTheWorld, ScenesLoadSaveRevertAndReplaceThroughTheirFiles) {
    // In arena the lamp stands before the floor it is parented to, so the loader cannot count on
    // parents coming first. The bystander scene is there to show later that saving arena writes to
    // no other file.
    run(R"lua(
        local function put(path, text)
            local written, why = vfs.write(path, text)
            assert(written, path .. ": " .. tostring(why))
        end
        put("/vorn/source/scenes/arena.scene/scene.json", [[{"format":"scene","version":7,
            "player":"none","lighting":{"sky":"dusk"},"entities":[
            {"id":"arena_lamp","name":"lamp","parentId":"arena_floor","position":[0,2,0]},
            {"id":"arena_floor","name":"floor","position":[1,0,0]}]}]])
        put("/vorn/source/scenes/other.scene/scene.json",
            [[{"format":"scene","version":7,"entities":[{"id":"other_pillar","name":"pillar"}]}]])
        put("/vorn/source/scenes/other.scene/notes/readme.txt", "pillars")
        put("/vorn/source/scenes/bystander.scene/scene.json", [[{"format":"scene","entities":[]}]])
        task.wait()
    )lua");
    // What a scene's layer holds: each entity with its layer and parent.
    const std::string layout =
        "local out = {} for _, row in ipairs(queryEntitiesTable()) do "
        "if row.sceneLayerName ~= '' then out[row.name] = row.sceneLayerName .. '<' .. "
        "tostring(row.parentId) end end return out";

    // Loads the same scene twice in one script: the first answer names what was loaded, the second
    // reports alreadyLoaded and must not build a second copy.
    Json loaded = run(R"lua(
        return { first = call('scene', 'load', 'arena'), again = call('scene', 'load', 'arena'),
                 found = layers.find('arena').name, active = layers.active.name,
                 missing = call('scene', 'load', 'nowhere').error }
    )lua");
    EXPECT_EQ(loaded["first"], Json({{"loaded", "arena"}})) << loaded.dump();
    EXPECT_EQ(loaded["again"]["alreadyLoaded"], true);
    EXPECT_EQ(loaded["found"], "arena");
    EXPECT_EQ(loaded["active"], "arena");
    EXPECT_EQ(loaded["missing"],
              "scene.load: could not load 'nowhere' \u2014 no scene at "
              "'/vorn/source/scenes/nowhere.scene' (its scene.json is missing) (scene.list "
              "enumerates the loadable scenes)");
    // Each value is the layer, a '<' and the parent id, so "arena<nil" is a root of arena. The
    // fixture's entities have no layer and are filtered out by the script.
    EXPECT_EQ(run(layout), Json({{"floor", "arena<nil"}, {"lamp", "arena<arena_floor"}}));
    // The lamp's y of 2 comes from the file, and its parent floor lies at y = 0, so the height is
    // unchanged.
    EXPECT_EQ(run("return entity.find('lamp').position.y"), 2.0);

    // Saving writes the live layer into arena's own file, keeping the blocks it does not own.
    Json saved = run(R"lua(
        entity.spawn("crate", { position = { 4, 0, 0 } })
        entity.find("floor").position = { x = 7, y = 0, z = 0 }
        task.wait()
        local answer = call('scene', 'save')
        local body = require("@builtin::modules.json").decode(
            vfs.read("/vorn/source/scenes/arena.scene/scene.json"))
        local names, floorX = {}, nil
        for _, e in ipairs(body.entities) do
            table.insert(names, e.name)
            if e.name == "floor" then floorX = e.position[1] end
        end
        table.sort(names)
        return { answer = answer, names = names, sky = body.lighting.sky, player = body.player,
                 floorX = floorX,
                 other = vfs.read("/vorn/source/scenes/bystander.scene/scene.json") }
    )lua");
    EXPECT_EQ(saved["answer"], Json({{"scene", "arena"}})) << saved.dump();
    // The crate was never in the file. It is saved with arena because a spawn goes to the active
    // layer, while the fixture's layerless entities stay out.
    EXPECT_EQ(saved["names"], Json({"crate", "floor", "lamp"}));
    // The file had the floor at x = 1.
    EXPECT_EQ(saved["floorX"], 7.0) << "a move made just before the save is saved";
    EXPECT_EQ(saved["sky"], "dusk");
    EXPECT_EQ(saved["player"], "none");
    // The text is compared character by character, so even a rewrite with the same meaning would
    // be caught.
    EXPECT_EQ(saved["other"], R"({"format":"scene","entities":[]})") << "saving one wrote another";

    // Revert drops what was done since the save: an unsaved spawn goes, a removed one returns.
    Json reverted = run(R"lua(
        entity.spawn("junk")
        entity.find("crate"):despawn()
        task.wait()
        local answer = call('scene', 'revert')
        task.wait()
        task.wait()
        return { answer = answer, junk = entity.find("junk") ~= nil,
                 crate = entity.find("crate") ~= nil, x = entity.find("crate").position.x }
    )lua");
    EXPECT_EQ(reverted["answer"], Json({{"scene", "arena"}, {"discarded", true}}))
        << reverted.dump();
    EXPECT_EQ(reverted["junk"], false);
    EXPECT_EQ(reverted["crate"], true);
    // The crate returns at x = 4, the place it was saved at, which shows that it was rebuilt from
    // the file.
    EXPECT_EQ(reverted["x"], 4.0);
    // Unsaved changes kept on disk come back with a reload, and revert drops them.
    run(R"lua(
        local dirty = "/vorn/source/scenes/arena.scene/scene_dirty/entities/"
        assert(vfs.write(dirty .. "arena_ghost.json", '{"id":"arena_ghost","name":"ghost"}'))
        local crate = entity.find("crate").id
        assert(vfs.write(dirty .. crate .. ".json", '{"id":"' .. crate .. '","tombstone":true}'))
    )lua");
    // The overlay is laid over scene.json on reload: the ghost's body file adds an entity and the
    // tombstone hides the crate, so three entities remain.
    EXPECT_EQ(run("return call('scene', 'reload')"), Json({{"reloaded", "arena"}}));
    EXPECT_EQ(
        run(layout),
        Json({{"floor", "arena<nil"}, {"lamp", "arena<arena_floor"}, {"ghost", "arena<nil"}}));
    // Revert empties the overlay folder as well. The ghost disappears, and the crate, hidden only
    // by its tombstone, comes back from scene.json.
    EXPECT_EQ(run("call('scene', 'revert') task.wait() task.wait() return "
                  "{ entity.find('ghost') == nil, entity.find('crate') ~= nil, "
                  "#vfs.list('/vorn/source/scenes/arena.scene/scene_dirty/entities') }"),
              Json({true, true, 0}));
    EXPECT_EQ(run("return refusal('scene', 'revert', 'other')"), "no error")
        << "an unloaded scene reverts through its asset";

    // Replace copies the other scene's files over arena's and loads the result in its place.
    Json plan = run("return call('scene', 'replace', 'other', { dryRun = true })");
    // The dry run lists the files to be written from the source, including the one in a subfolder.
    // Nothing is to be removed, because arena's one content file, scene.json, is overwritten.
    EXPECT_EQ(plan["writes"], Json({"notes/readme.txt", "scene.json"})) << plan.dump();
    EXPECT_EQ(plan["removes"], Json::array());
    EXPECT_EQ(plan["entities"], Json({"pillar"}));
    // No target was named, so the active scene is taken.
    EXPECT_EQ(plan["target"]["path"], "/vorn/source/scenes/arena.scene");
    // The two waits give the rebuilt layer time to appear before the layout is read.
    Json replaced = run(R"lua(
        local report = call('scene', 'replace', 'other')
        task.wait()
        task.wait()
        return { reloaded = report.reloaded,
                 readme = vfs.read("/vorn/source/scenes/arena.scene/notes/readme.txt") }
    )lua");
    EXPECT_EQ(replaced["reloaded"], true) << replaced.dump();
    EXPECT_EQ(replaced["readme"], "pillars");
    // The content is the other scene's and the layer is still arena: replacing changes the files,
    // not which scene they belong to.
    EXPECT_EQ(run(layout), Json({{"pillar", "arena<nil"}}));
    // With arena active it would be both source and target, which has to be refused before its
    // files are touched.
    EXPECT_EQ(run("return refusal('scene', 'replace', 'arena')"),
              "scene.replace: source and target are the same scene "
              "('/vorn/source/scenes/arena.scene')");
    // The world's files outlive this world; the next case must not find these scenes.
    EXPECT_EQ(run(R"lua(
        for _, scene in { "arena", "other", "bystander" } do
            local folder = "/vorn/source/scenes/" .. scene .. ".scene"
            for _, file in { "scene.json", "notes/readme.txt" } do pcall(vfs.remove, folder .. "/" .. file) end
            pcall(vfs.remove, folder .. "/notes")
            pcall(vfs.remove, folder)
        end
        return vfs.exists("/vorn/source/scenes/arena.scene/scene.json")
    )lua"),
              false);
}

// A scene file is outside input: parents that form a loop and placements of the wrong type are
// reported, and every entity still loads (a later save would otherwise drop what was skipped).
TEST_F(SceneDiscoveryInTheWorld, ABrokenSceneFileLoadsWholeAndSaysWhatItIgnored) {
    std::vector<std::string> warnings;
    // The hook writes into the local vector by reference, so it must be taken off before the
    // vector goes out of scope. The filter keeps warnings tagged [scene], which leaves out
    // unrelated log lines.
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.find("[scene]") != std::string::npos)
            warnings.push_back(e.message);
    });
    // The file mixes a loop of two, an entity that is its own parent, a child of the loop with a
    // text position, one with three malformed placements, and a sound one. The script writes
    // "missing" for an entity that did not load and "nil" for one without a parent, so the two
    // cases stay apart.
    Json loaded = run(R"lua(
        assert(vfs.write("/vorn/source/scenes/knot.scene/scene.json", [[{"format":"scene",
            "version":7,"entities":[
            {"id":"knot_a","name":"a","parentId":"knot_b"},
            {"id":"knot_b","name":"b","parentId":"knot_a"},
            {"id":"knot_self","name":"self","parentId":"knot_self"},
            {"id":"knot_child","name":"child","parentId":"knot_a","position":"up"},
            {"id":"knot_odd","name":"odd","position":[1,2],"rotation":{"x":0},"scale":[1,"x",1]},
            {"id":"knot_fine","name":"fine","position":{"x":1,"y":2,"z":3},"scale":2}]}]]))
        task.wait()
        local answer = call('scene', 'load', 'knot')
        task.wait()
        local out = { answer = answer }
        for _, name in ipairs({ "a", "b", "self", "child", "odd", "fine" }) do
            local e = entity.find(name)
            out[name] = if e then tostring(e.parent and e.parent.name) else "missing"
        end
        out.fine_y = entity.find("fine").position.y
        return out
    )lua");
    // An empty hook replaces the capturing one as soon as the load is over, and the collected
    // warnings stay for the checks.
    log::set_log_record_hook({});
    EXPECT_EQ(loaded["answer"], Json({{"loaded", "knot"}})) << loaded.dump();
    // Exactly one of the two in the loop lost its parent; the other and the child keep theirs.
    EXPECT_TRUE((loaded["a"] == "nil") != (loaded["b"] == "nil")) << loaded.dump();
    // Being one's own parent is the shortest loop; the link is dropped and the entity is kept.
    EXPECT_EQ(loaded["self"], "nil");
    // The unusable position costs the child neither its place in the world nor its parent.
    EXPECT_EQ(loaded["child"], "a");
    EXPECT_EQ(loaded["odd"], "nil");
    EXPECT_EQ(loaded["fine"], "nil");
    // A position may be an object with x, y and z as well as an array, and this entity must draw
    // no warning at all.
    EXPECT_EQ(loaded["fine_y"], 2.0);
    const auto said = [&](const std::string& part) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& w) { return w.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(said("'knot_self' is its own ancestor through parent 'knot_self'"));
    // Which link of the loop is cut is left open, so either parent may be named.
    EXPECT_TRUE(said("own ancestor through parent 'knot_a'") ||
                said("own ancestor through parent 'knot_b'"));
    EXPECT_TRUE(said("entity 'knot_child' has an unusable position (string)"));
    // The three faults differ in kind: two numbers where three are needed, an object with x alone,
    // and a text among numbers. Each placement gets its own warning.
    EXPECT_TRUE(said("entity 'knot_odd' has an unusable position"));
    EXPECT_TRUE(said("entity 'knot_odd' has an unusable rotation"));
    EXPECT_TRUE(said("entity 'knot_odd' has an unusable scale"));
    EXPECT_FALSE(said("'knot_fine'"));
    for (const auto& w : warnings) EXPECT_EQ(w.find("not spawned"), std::string::npos) << w;
}

TEST_F(SceneDiscoveryInTheWorld, MarkedEditsReachTheSceneOverlayAndLoadingMarksNothing) {
    // The mode and the dirty marks are reached through free functions and not through this world,
    // so an earlier case may have left something in them. The mode is set and the old marks are
    // taken and dropped.
    scripting::set_current_engine_mode("edit");
    (void)scripting::take_dirty_entities();
    run(R"lua(
        assert(vfs.write("/vorn/source/scenes/yard.scene/scene.json", [[{"format":"scene",
            "version":7,"entities":[{"id":"yard_tree","name":"tree","position":[3,0,0]},
            {"id":"yard_rock","name":"rock"}]}]]))
        task.wait()
        call('scene', 'load', 'yard')
        task.wait()
    )lua");
    // Maps each overlay record to its entity's name, or to 'tombstone' for a recorded removal, so
    // one comparison covers the whole folder.
    const std::string overlay =
        "local out = {} for _, row in ipairs(require('@builtin::modules.scene_loader')"
        ".readDirtyEntityOverlay('yard')) do out[row.id] = row.tombstoned and 'tombstone' or "
        "row.body.name end return out";
    EXPECT_EQ(run(overlay), Json::array()) << "a load writes no overlay";

    // A marked entity is written whole on the next frame; one gone since is a tombstone, and an
    // id that could leave the folder names no file.
    run("entity.find('tree').position = { x = 5, y = 0, z = 0 } task.wait()");
    // Marks are filed under the layer's guid, so it is read from the loaded layer first.
    const std::string guid = run("return layers.find('yard').guid").get<std::string>();
    // Three marks for three outcomes: the tree exists and is written with its body, yard_gone
    // matches no entity and becomes a tombstone, and the id with a path in it must leave no
    // record.
    scripting::mark_entity_dirty(guid, "yard_tree");
    scripting::mark_entity_dirty(guid, "yard_gone");
    scripting::mark_entity_dirty(guid, "../escape");
    // Waiting inside a script lets frames run, and the marks are written to files by those frames.
    run("task.wait() task.wait()");
    EXPECT_EQ(run(overlay), Json({{"yard_tree", "tree"}, {"yard_gone", "tombstone"}}));
    // The mark gave just an id, yet the file holds the moved position, so the body was taken from
    // the live entity: x is 5 where the scene file says 3.
    EXPECT_EQ(run("return require('@builtin::modules.json').decode(vfs.read("
                  "'/vorn/source/scenes/yard.scene/scene_dirty/entities/yard_tree.json'))"
                  ".position[1]"),
              5.0);
    EXPECT_EQ(run("return vfs.exists('/vorn/source/scenes/yard.scene/escape.json')"), false);

    // A discard takes marks not yet flushed with it.
    scripting::mark_entity_dirty(guid, "yard_rock");
    // Joins the refusal text and the number of overlay files, so "no error0" means that the revert
    // worked and the folder is empty.
    EXPECT_EQ(run("return refusal('scene', 'revert') .. #vfs.list("
                  "'/vorn/source/scenes/yard.scene/scene_dirty/entities')"),
              "no error0");
    // Waits again because a surviving mark for the rock would only turn into a file on a later
    // frame.
    run("task.wait() task.wait()");
    EXPECT_EQ(run(overlay), Json::array());
    // The files outlive the world, so the scene is unloaded and deleted for the sake of later
    // cases. pcall keeps a failed removal from ending the script.
    run(R"lua(
        layers.unload('yard')
        pcall(vfs.remove, "/vorn/source/scenes/yard.scene/scene.json")
        pcall(vfs.remove, "/vorn/source/scenes/yard.scene")
    )lua");
}

TEST_F(SceneDiscoveryInTheWorld, AuthoringIsRefusedInPlayModeAndReadsStillWork) {
    // The mode lies outside the world, so it has to be set back to "edit" before the case ends, or
    // later authoring cases would be refused.
    scripting::set_current_engine_mode("play");
    // Every row is an authoring call, and the refusal has to name its own tool. The arguments are
    // plausible, so the mode is what stops them.
    struct Case {
        const char* args;
        const char* label;
    } cases[] = {
        {"'create', 'level_1', 'flat'", "scene.create"},
        {"'revert'", "scene.revert"},
        {"'setStartup'", "scene.setStartup"},
        {"'clean'", "scene.clean"},
        {"'remove', 'wall_a'", "scene.remove"},
        {"'player', 'none'", "scene.player"},
        {"'spawns', 'add'", "scene.spawns"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("return refusal('scene', ") + c.args + ")"),
                  std::string(c.label) +
                      ": scene authoring is edit-mode only (the engine is in play mode)")
            << c.args;
    // Calls of the same tools that write nothing stay open: a dry run of clean and the template
    // catalogue. Loading is not refused for the mode either; here it gives its ordinary error
    // field for a scene that does not exist.
    EXPECT_EQ(run("return call('scene', 'clean', { dryRun = true }).dryRun"), true);
    EXPECT_EQ(run("return call('scene', 'create', 'sandbox').templates.menu ~= nil"), true);
    EXPECT_EQ(run("return call('scene', 'load', 'arena').error ~= nil"), true);
    scripting::set_current_engine_mode("edit");
    EXPECT_EQ(names("{ name = { 'wall_a' } }"), Json({"wall_a"})) << "a refused call removed it";
}

TEST_F(SceneDiscoveryInTheWorld, RolesAndSpawnPlacementNeedTheirEntities) {
    const std::string shared = "local shared = require('@builtin::tools.scene.shared') ";
    // Calls the shared functions directly, without the tool wrapper, so errors are caught with
    // pcall and returned as text.
    auto refused = [&](const std::string& call) {
        return run(shared + "local ok, err = pcall(function() return " + call +
                   " end) return if ok then 'no error' else err");
    };
    // Starts at the colon so that each caller's own label can go in front, such as
    // "scene.player(body)".
    const std::string no_prototype =
        ": the scene has no PlayerPrototype \u2014 run scene.player(\"spawns\") to author the "
        "default player setup first";
    // The rows also fix the order of the checks. For the camera role the entity and its Camera are
    // looked at before the prototype, so 'car' is told about the component although the scene has
    // no prototype either.
    struct Case {
        std::string call;
        std::string message;
    } cases[] = {
        {"shared.assignPrototypeRole('camera', 'nobody')",
         "scene.player(camera): no entity matches 'nobody' (name or id)"},
        {"shared.assignPrototypeRole('camera', 'car')",
         "scene.player(camera): 'car' carries no Camera component \u2014 add one first, or pick "
         "the entity that has it"},
        {"shared.assignPrototypeRole('body', 'car')", "scene.player(body)" + no_prototype},
        {"shared.assignBody('@builtin::avatars.minimal_player')",
         "scene.player(body)" + no_prototype},
        {"shared.assignCameraBehavior('@builtin::controller.first_person')",
         "scene.player(behavior)" + no_prototype},
        {"shared.resolvePrototype('Hero', 'scene.spawns')", "scene.spawns" + no_prototype},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused(c.call), c.message) << c.call;
    EXPECT_EQ(run("return refusal('scene', 'spawns', 'add', { position = { 12, 0, -4 } })"),
              "scene.spawns" + no_prototype);
    // set looks for an existing spawn first, so its answer differs from that of add, which needs a
    // prototype.
    EXPECT_EQ(
        run("return refusal('scene', 'spawns', 'set', { maxPlayers = 4 })"),
        "scene.spawns: the scene has no PlayerSpawn \u2014 run scene.spawns(\"add\") to place "
        "one");
    // The prototype is checked before anything is made, so a refused add leaves neither a spawn
    // nor a group for it.
    EXPECT_EQ(names("{ name = { 'Spawn', 'Spawns' } }"), Json::array()) << "a refused add left one";
    // The first argument is the root and the second the candidate: wheel is inside car's subtree,
    // car is not inside wheel's.
    EXPECT_EQ(
        run(shared + "return { shared.inSubtree(entity.find('car').id, entity.find('wheel').id), "
                     "shared.inSubtree(entity.find('wheel').id, entity.find('car').id) }"),
        Json({true, false}));
}

}  // namespace
}  // namespace vorn::engine
