// The entity toolbox in a live world: each case runs Luau through the execute tool, calls
// E.<tool> (directly, or under pcall to read a refusal's text) and checks what
// the world holds afterwards.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

constexpr const char* kUnwrap =
    "local E = setmetatable({}, { __index = function(_, tool) return function(...) "
    "local answer = tools.entityOps[tool](...) if answer.ok then return answer.value end "
    "error(answer.error, 0) end end }) ";

class EntityOpsInTheWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "4000", 1);
        world_ = EcsWorld::create();
        world_->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        update_frame(*world_, 0.016f);
    }

    // Runs Luau through the execute tool and returns its result value (or the error text).
    Json run(const std::string& code) {
        mcp::ToolResult result = call_tool_through_frames(
            *world_, "execute", Json{{"code", std::string(kUnwrap) + code}}.dump());
        if (result.is_error) return Json{{"execute_error", result.content}};
        Json parsed = Json::parse(result.content);
        return parsed.contains("result") ? parsed["result"] : parsed;
    }

    // The refusal text of a Luau call expression, or "no error".
    std::string refusal(const std::string& call) {
        Json got = run("local ok, err = pcall(function() return " + call +
                       " end) return ok and 'no error' or tostring(err)");
        return got.is_string() ? got.get<std::string>() : got.dump();
    }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(EntityOpsInTheWorld, RefusalsComeBeforeAnyChange) {
    run("entity.spawn('keep_a') entity.spawn('twin') entity.spawn('twin')");
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"E.modify('keep_a', { reparent = 1 })",
         "entityOps.modify: unknown key 'reparent' in ops — accepted keys are delete, enabled, "
         "hidden, temporary, parent, unparent, keepWorldTransform, rename, components"},
        {"E.modify('keep_a', { zz = 1, aa = 2 })",
         "entityOps.modify: unknown keys 'aa', 'zz' in ops — accepted keys are"},
        {"E.modify('keep_a', 5)",
         "entityOps.modify: ops table required — e.g. { hidden = true } or { delete = true }"},
        {"E.modify({ 'keep_a', 'keep_a' }, { rename = 'x' })",
         "entityOps.modify: rename applies to a single target — got 2"},
        {"E.modify('keep_a', { parent = 'keep_a', unparent = true })",
         "entityOps.modify: pass either parent or unparent, not both"},
        {"E.modify('keep_a', { parent = 'keep_a' })",
         "entityOps.modify: 'keep_a' cannot be its own parent"},
        {"E.modify('keep_a', { components = 3 })",
         "entityOps.modify: components must be a table of { ComponentName = { field = value } }"},
        {"E.modify('nobody_here', { hidden = true })",
         "entityOps.modify: no entity matches 'nobody_here' (name or id) — scene.find lists what "
         "exists"},
        {"E.modify({ { id = 5 } }, { hidden = true })",
         "entityOps.modify: target table has no .id — pass an entity name, id, proxy, or a find "
         "record"},
        {"E.modify({ 42 }, { hidden = true })",
         "entityOps.modify: target must be an entity name or id (got number)"},
        {"E.modify('twin', { hidden = true })", "entityOps.modify: 'twin' names 2 entities (ent_"},
        // A plain-string name is no query: it is an empty target list.
        {"E.modify({ name = 'keep_a' }, { hidden = true })",
         "entityOps.modify: no targets given — pass an entity name/id or an array of them"},
        {"E.modify({ name = { 'nobody_here' }, roots = true }, { hidden = true })",
         "entityOps.modify: no entity matches { name=nobody_here roots=true } — scene.find with "
         "the same query enumerates what exists"},
        {"E.roots({})",
         "entityOps.roots: no targets given — pass an entity name/id or an array of them"},
        {"E.removeComponents('keep_a', {})",
         "entityOps.removeComponents: no components given — pass a component name or an array "
         "of names"},
        {"E.removeComponents('keep_a', { 4 })",
         "entityOps.removeComponents: array entries must be component names (got number)"},
        {"E.addComponents('keep_a', {})",
         "entityOps.addComponents: no components given — pass a name, an array of names, or { "
         "Name = dataTable }"},
        {"E.addComponents('keep_a', { 7 })",
         "entityOps.addComponents: array entries must be component names or { name, data } "
         "records"},
        {"E.addComponents('keep_a', { 'x', 4 })",
         "entityOps.addComponents: array entries must be component names or { name, data } "
         "records"},
        {"E.duplicate('keep_a', { count = 0 })",
         "entityOps.duplicate: count must be a whole number of at least 1, got 0"},
        {"E.duplicate('keep_a', { count = 1.5 })",
         "entityOps.duplicate: count must be a whole number of at least 1, got 1.5"},
        {"E.duplicate('keep_a', { name = '' })",
         "entityOps.duplicate: name must be a non-empty string, got "},
        {"E.duplicate('keep_a', { cuont = 2 })",
         "entityOps.duplicate: unknown key 'cuont' in opts"},
        {"E.transform('keep_a', { position = { 1, 2, 3 }, offset = { 1, 0, 0 } })",
         "entityOps.transform: pass either 'position' or 'offset', not both — absolute and "
         "relative forms of the same channel are exclusive"},
        {"E.transform('keep_a', { space = 'screen' })",
         "entityOps.transform: space must be \"world\" or \"local\", got 'screen'"},
        {"E.transform({ { target = 'keep_a' }, { position = { 0, 0, 0 } } })",
         "entityOps.transform: entry 2 of a per-target list needs a 'target' field — e.g. { "
         "target = \"wall_n\", position = { 0, 1, 0 } }"},
        {"E.swap('keep_a', 'keep_a')",
         "entityOps.swap: target and replacement resolve to the same entity 'ent_"},
        {"E.spawn({ items = {} }, {})",
         "entityOps.spawn: the list form takes ONE argument — put each entity's own values in "
         "its items entry"},
        {"E.spawn({ items = {} })",
         "entityOps.spawn: items is empty — pass one entry per entity to spawn"},
        {"E.spawn({ defaults = 3, items = { {} } })",
         "entityOps.spawn: defaults must be a table of values every item inherits (got number)"},
        {"E.spawn({ items = { {}, 'x' } })",
         "entityOps.spawn: item 2 must be a table — e.g. { name = \"wall_n\", position = { 0, 1, "
         "0 } }"},
        {"E.spawn({ items = { {}, { components = { 1 } } } })",
         "entityOps.spawn: item 2.components must be a { [ComponentName] = { field = value } } "
         "map"},
        {"E.spawn({ Thing = 3 })",
         "entityOps.spawn: components gives component 'Thing' a number — each component maps to "
         "a { field = value } table"},
        {"E.spawn('lamp')",
         "entityOps.spawn: components must be a { [ComponentName] = { field = value } } map"},
        {"E.spawn({}, 'lamp')",
         "entityOps.spawn: opts must be a table — e.g. { name = \"lamp\", position = { 0, 3, 0 } "
         "}"},
        {"E.component('')",
         "entityOps.component: componentType must be a component name / identity / path"},
        {"E.fromAsset(3)",
         "entityOps.fromAsset: source must be an asset name / path / identity string (got "
         "number)"},
        {"E.fromAsset('no_such_asset_anywhere', { type = 'mesh' })",
         "entityOps.fromAsset: no asset matches 'no_such_asset_anywhere' as type 'mesh' — check "
         "the identity/path (asset.list(<type>) enumerates a category)"},
        {"E.fromAsset('x', { rotation = { 1, 2 } })",
         "entityOps.fromAsset: rotation takes {x, y, z, w} (quaternion) or {pitch, yaw, roll} "
         "(euler degrees)"},
    };
    for (const Case& c : cases) {
        const std::string text = refusal(c.call);
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.call << "\n  -> " << text;
    }
    // Nothing above changed the world: one keep_a, no copies, no spawned list entities.
    Json census = run(
        "local n = 0 for _, e in ipairs(entity.findAll()) do if string.find(e.name, 'keep_a', 1, "
        "true) or e.name == 'x' or e.name == 'entity' then n += 1 end end return n");
    EXPECT_EQ(census, 1) << census.dump();
}

// Each case spawns what it works on in the same run and reads the outcome back there, as a
// script running after the tool would see it.
TEST_F(EntityOpsInTheWorld, ModifyAppliesItsOpsInOrder) {
    Json both =
        run("entity.spawn('box_a') entity.spawn('box_b') entity.spawn('holder') "
            "local r = E.modify({ 'box_a', 'box_b' }, { hidden = true, temporary = true, parent = "
            "'holder' }) local a = entity.find('box_a') return { r = r, parent = "
            "entity.getParent(a.id) == entity.find('holder').id, temporary = "
            "__native_entity.temporary(a.id) }");
    ASSERT_TRUE(both["r"].is_array()) << both.dump();
    ASSERT_EQ(both["r"].size(), 2u);
    EXPECT_EQ(both["r"][0]["name"], "box_a");
    EXPECT_EQ(both["r"][0]["applied"]["hidden"], true);
    EXPECT_EQ(both["r"][0]["applied"]["temporary"], true);
    EXPECT_TRUE(both["r"][1]["applied"]["parent"].is_string());
    EXPECT_EQ(both["parent"], true) << both.dump();
    EXPECT_EQ(both["temporary"], true) << both.dump();

    // Delete excludes every other op and takes the subtree; unparent and rename apply.
    Json deleted =
        run("local holder = entity.spawn('crate_holder') local a = entity.spawn('crate_a') "
            "local b = entity.spawn('crate_b') a:setParent(holder.id) b:setParent(holder.id) "
            "local u = E.modify('crate_a', { unparent = true, temporary = 'toggle' }) "
            "local d = E.modify('crate_holder', { delete = true, hidden = true }) "
            "local n = E.modify('crate_a', { rename = 'crate_main' }) "
            "return { u = u[1].applied, d = d[1].applied, n = n[1].applied, holder = "
            "entity.find('crate_holder') == nil, b = entity.find('crate_b') == nil, a = "
            "entity.find('crate_main') ~= nil, root = entity.getParent(a.id) == nil }");
    EXPECT_EQ(deleted["u"], Json({{"temporary", true}, {"unparented", true}})) << deleted.dump();
    EXPECT_EQ(deleted["d"], Json({{"deleted", 2}})) << deleted.dump();
    EXPECT_EQ(deleted["n"], Json({{"renamed", "crate_main"}})) << deleted.dump();
    for (const char* key : {"holder", "b", "a", "root"})
        EXPECT_EQ(deleted[key], true) << key << " " << deleted.dump();
}

// What one call changed is what the next call finds: the world keeps no stale rows between them.
TEST_F(EntityOpsInTheWorld, TheNextCallSeesRenamesDeletionsAndParents) {
    run("entity.spawn('p1') entity.spawn('p2') entity.spawn('p3') entity.spawn('pp')");
    Json changed =
        run("E.modify('p1', { rename = 'p1x' }) E.modify('p2', { delete = true }) "
            "E.modify('p3', { parent = 'pp' }) return true");
    ASSERT_EQ(changed, true) << changed.dump();
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world_, 0.016f);
    Json seen =
        run("local p3 = entity.find('p3') return { renamed = entity.find('p1x') ~= nil, "
            "old_name = entity.find('p1') == nil, deleted = entity.find('p2') == nil, "
            "parent = p3 ~= nil and entity.getParent(p3.id) == entity.find('pp').id }");
    for (const char* key : {"renamed", "old_name", "deleted", "parent"})
        EXPECT_EQ(seen[key], true) << key << " " << seen.dump();
}

TEST_F(EntityOpsInTheWorld, HierarchyToolsWalkAndSwapSlots) {
    const std::string build =
        "local root = entity.spawn('car') local wheel = entity.spawn('wheel') "
        "wheel:setParent(root.id) local nut = entity.spawn('nut') nut:setParent(wheel.id) "
        "local spare = entity.spawn('new_wheel') ";
    Json roots = run(build + "return E.roots({ 'nut', 'car' })");
    ASSERT_EQ(roots.size(), 2u) << roots.dump();
    EXPECT_EQ(roots[0]["rootName"], "car");
    EXPECT_EQ(roots[0]["depth"], 2);
    EXPECT_EQ(roots[1]["depth"], 0);
    EXPECT_EQ(roots[1]["root"], roots[1]["target"]);

    Json plans = run(
        "local refused = select(2, pcall(E.swap, 'wheel', 'nut')) "
        "local dry = E.swap('wheel', 'new_wheel', { dryRun = true }) "
        "local kept = entity.find('nut') ~= nil and entity.find('new_wheel') ~= nil "
        "entity.find('wheel').localPosition = { x = 1, y = 2, z = 3 } "
        "local spare = entity.find('new_wheel').id "
        "local done = E.swap('wheel', 'new_wheel') local w = entity.find('wheel') "
        "return { refused = refused, dry = dry, kept = kept, done = done, moved = w.id == spare, "
        "parent = entity.getParent(w.id) == entity.find('car').id, x = w.localPosition.x, nut = "
        "entity.find('nut') == nil }");
    EXPECT_EQ(plans["refused"],
              "entityOps.swap: replacement 'nut' is inside the target's subtree — move it out "
              "first");
    EXPECT_EQ(plans["dry"]["dryRun"], true) << plans.dump();
    EXPECT_EQ(plans["dry"]["target"]["removesSubtreeOf"], 2);
    EXPECT_EQ(plans["dry"]["replacement"]["takesName"], "wheel");
    EXPECT_EQ(plans["kept"], true);
    EXPECT_FALSE(plans["done"].contains("dryRun")) << plans.dump();
    for (const char* key : {"moved", "parent", "nut"})
        EXPECT_EQ(plans[key], true) << key << " " << plans.dump();
    EXPECT_EQ(plans["x"], 1) << plans.dump();
}

TEST_F(EntityOpsInTheWorld, DuplicateAndTransformPlaceAndReadBack) {
    run("entity.spawn('barrel')");
    Json copies = run("return E.duplicate('barrel', { count = 3, offset = { 2, 0, 0 } })");
    ASSERT_EQ(copies.size(), 3u) << copies.dump();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copies[i]["name"], "barrel_copy_" + std::to_string(i + 1));
        EXPECT_EQ(copies[i]["position"][0], 2 * (i + 1)) << copies[i].dump();
    }
    Json one = run("return E.duplicate('barrel')");
    EXPECT_EQ(one[0]["name"], "barrel_copy");
    Json patterned = run("return E.duplicate('barrel', { count = 2, name = 'keg_%d' })");
    EXPECT_EQ(patterned[1]["name"], "keg_2");

    Json read = run("return E.transform('barrel')");
    EXPECT_EQ(read[0]["position"], Json({0, 0, 0})) << read.dump();
    Json moved = run("return E.transform('barrel', { offset = { 1.3, 0, 0 }, snap = 0.5 })");
    EXPECT_DOUBLE_EQ(moved[0]["position"][0].get<double>(), 1.5) << moved.dump();

    // Two 90-degree yaws turn the entity 180 degrees about world Y.
    Json turned =
        run("E.transform('barrel', { rotate = { 0, 90, 0 } }) "
            "return E.transform('barrel', { rotate = { 0, 90, 0 } })");
    const Json& q = turned[0]["rotation"];
    EXPECT_NEAR(std::abs(q[1].get<double>()), 1.0, 1e-4) << turned.dump();
    EXPECT_NEAR(q[3].get<double>(), 0.0, 1e-4) << turned.dump();

    Json listed =
        run("return E.transform({ { target = 'keg_1', position = { 0, 5, 0 } }, { "
            "target = 'keg_2', scale = 2 } })");
    EXPECT_EQ(listed[0]["position"], Json({0, 5, 0})) << listed.dump();
    EXPECT_EQ(listed[1]["scale"], Json({2, 2, 2})) << listed.dump();
}

TEST_F(EntityOpsInTheWorld, SpawnListFormSpawnsAllOrNothing) {
    EXPECT_EQ(refusal("E.spawn({ items = { { name = 'w1' }, { name = 'w2' }, { "
                      "naem = 'w3' } } })"),
              "entityOps.spawn: unknown key 'naem' in item 3 — accepted keys are components, "
              "name, position, rotation, scale, temporary, hidden, synced, attributes");
    EXPECT_EQ(run("return entity.find('w1') == nil"), true);
    Json made =
        run("return E.spawn({ defaults = { scale = 2 }, items = { { name = 'w1', "
            "position = { 1, 0, 0 } }, { name = 'w2', rotation = { 0, 180, 0 } } } })");
    ASSERT_EQ(made.size(), 2u) << made.dump();
    EXPECT_EQ(made[1]["name"], "w2");
    Json state = run("return E.transform({ 'w1', 'w2' })");
    EXPECT_EQ(state[0]["position"], Json({1, 0, 0})) << state.dump();
    EXPECT_EQ(state[1]["scale"], Json({2, 2, 2})) << state.dump();
    Json single = run("return E.spawn({}, { name = 'marker', position = { x = 4 } })");
    EXPECT_EQ(single["name"], "marker");
    EXPECT_EQ(run("return entity.find('marker').localPosition.x"), 4);
}

}  // namespace
}  // namespace vorn::engine
namespace vorn::engine {
namespace {
TEST_F(EntityOpsInTheWorld, ComponentsAttachChangeAndDetach) {
    Json got = run(
        "entity.spawn('lamp') entity.spawn('bulb') "
        "local added = E.addComponents({ 'lamp', 'bulb' }, { 'Camera', Light = { intensity = 2 } "
        "}) "
        "local made = E.addComponents('fresh_lamp', 'Light', { create = true }) "
        "local set = E.modify('lamp', { components = { Light = { intensity = 0, range = 4 } } }) "
        "local missing = select(2, pcall(E.modify, 'fresh_lamp', { components = { Camera = {} } "
        "})) "
        "local removed = E.removeComponents('lamp', { 'Light', 'Light', 'Camera' }) "
        "local again = E.removeComponents('lamp', 'Light') "
        "return { added = added, made = made, set = set[1].applied, missing = missing, removed = "
        "removed[1], again = again[1], has = entity.find('bulb').component.has('Light') }");
    EXPECT_EQ(got["added"][0]["added"], Json({"Camera", "Light"})) << got.dump();
    EXPECT_FALSE(got["added"][0].contains("created")) << got.dump();
    EXPECT_EQ(got["made"][0]["created"], true) << got.dump();
    EXPECT_EQ(got["made"][0]["name"], "fresh_lamp") << got.dump();
    EXPECT_EQ(got["set"], Json({{"components", {{"Light", {"intensity", "range"}}}}}))
        << got.dump();
    EXPECT_EQ(got["missing"],
              "entityOps.modify: 'fresh_lamp' carries no 'Camera' — entityOps.addComponents "
              "attaches one, and entityOps.component reports the fields a component type has");
    EXPECT_EQ(got["removed"]["removed"], Json({"Light", "Camera"})) << got.dump();
    EXPECT_EQ(got["removed"]["absent"], Json::array()) << got.dump();
    EXPECT_EQ(got["again"]["absent"], Json({"Light"})) << got.dump();
    EXPECT_EQ(got["has"], true) << got.dump();
}

TEST_F(EntityOpsInTheWorld, QueriesSelectAcrossTheWorld) {
    Json got = run(
        "local a = entity.spawn('q_lamp_1') local b = entity.spawn('q_lamp_2') "
        "entity.spawn('q_plain') local hall = entity.spawn('q_hall') a:setParent(hall.id) "
        "a.component.add('Light', {}) b.component.add('Light', {}) "
        "local lit = E.modify({ component = { 'light' } }, { components = { Light = { intensity = "
        "0 } } }) "
        "local under = E.roots({ under = { 'q_hall' } }) "
        "local none = select(2, pcall(E.roots, { attribute = { name = 'team', value = 'red' }, "
        "under = { 'q_hall' } })) "
        "return { lit = #lit, first = lit[1].name, under = under[1].targetName, none = none }");
    EXPECT_EQ(got["lit"], 2) << got.dump();
    EXPECT_EQ(got["under"], "q_lamp_1") << got.dump();
    EXPECT_EQ(got["none"],
              "entityOps.roots: no entity matches { attribute=team=red under=q_hall } — "
              "scene.find with the same query enumerates what exists");
}

}  // namespace
}  // namespace vorn::engine
