/*
 * Tests the commands that start, extend and clear tool visualizations, and the dispatch of
 * component errors. A fake runtime stands in for script execution: a test puts the commands a
 * setup source should queue into next, and the router runs them and records the spawned ids as
 * owned by the visualization. Those ids decide what a later clear despawns. Since the setup runs
 * inside frame(), next has to be filled before that call.
 */
#include "mutation_fixture.hpp"

#include <fmt/format.h>
#include <vorn_engine/engine_services.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/visualization.hpp>

namespace vorn::engine::testing {
namespace {

// exec_captured answers with the commands a setup source "queued", or an error.
class SetupRuntime : public FakeComponentRuntime {
  public:
    // Keeps the source text so a test can count the executions, and returns next unchanged each
    // time. The arguments are ignored.
    sc::CapturedExec exec_captured(std::string_view source,
                                   const std::vector<vorn::reflect::JsonValue>&) override {
        sources.emplace_back(source);
        return next;
    }
    sc::CapturedExec next;
    std::vector<std::string> sources;
};

class VisualizationTest : public MutationTest {
  protected:
    void SetUp() override {
        // The base setup runs first, and the runtime and the registry are then put into the world
        // it provides.
        MutationTest::SetUp();
        setup = std::make_shared<SetupRuntime>();
        world.insert_resource(sc::ScriptingResource{setup});
        world.insert_resource(VisualizationRegistry{});
    }
    const VisualizationRegistry& registry() { return *world.resource<VisualizationRegistry>(); }
    // The id the registry gave the visualization of this tool (the first one, in map order).
    std::string id_of(const std::string& tool) {
        for (const auto& [id, record] : registry().entries)
            if (record.tool_name == tool) return id;
        // A tool without a record gives an empty id, which fails the "viz_" prefix check in the
        // trigger test.
        return {};
    }
    std::shared_ptr<SetupRuntime> setup;
};

TEST_F(VisualizationTest, TriggerRegistersAndForwardsWhatItsSetupQueued) {
    struct Case {
        const char* tool;
        std::string source;
        std::optional<float> duration;
        std::vector<sc::ScriptMutationCommand> queued;
        std::optional<std::string> error;
        std::vector<std::string> owned;
        std::string duration_text;
    };
    // A spawn without an id still creates an entity, but the visualization does not list it as
    // owned. That is why "marks" queues three spawns and owns two.
    sc::EntitySpawn anonymous;
    anonymous.name = "no id";
    const std::vector<Case> cases = {
        {"marks",
         "spawn three",
         5.0f,
         {spawn("m1"), spawn("m2"), anonymous},
         std::nullopt,
         {"m1", "m2"},
         "Some(5.0)"},
        {"empty", "", std::nullopt, {}, std::nullopt, {}, "None"},
        // A failing setup keeps its visualization and what it queued before failing.
        {"broken", "error()", 2.5f, {spawn("b1")}, std::string("boom"), {"b1"}, "Some(2.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // The recorded sources and the logs are cleared for each case, so the counts below apply
        // to one trigger only.
        setup->sources.clear();
        setup->next = sc::CapturedExec{c.error, c.queued};
        logs.clear();
        sc::TriggerVisualization trigger{c.tool, c.source, c.duration, std::string("update()")};
        // The direct applier returns false and must not run the setup. The source count of at most
        // 1 below would show it if both paths did.
        EXPECT_FALSE(apply_script_mutation(world, trigger));  // the router's alone
        queue(trigger);
        frame();
        const std::string id = id_of(c.tool);
        ASSERT_EQ(id.rfind("viz_", 0), 0u);
        const auto& record = registry().entries.at(id);
        EXPECT_EQ(record.entity_ids, c.owned);
        EXPECT_EQ(record.update_source, "update()");
        EXPECT_EQ(record.duration, c.duration);
        // The current marker must not outlast the pass, or later spawns could be credited to this
        // visualization.
        EXPECT_FALSE(registry().current);
        // An empty source is never handed to the runtime, yet the visualization is still
        // registered.
        EXPECT_EQ(setup->sources.size(), c.source.empty() ? 0u : 1u);
        EXPECT_EQ(
            count_logs(fmt::format("[viz] starting visualization '{}' for tool '{}' (duration: {})",
                                   id, c.tool, c.duration_text)),
            1u);
        EXPECT_EQ(count_logs(fmt::format("[viz] start source error for '{}': boom", id)),
                  c.error ? 1u : 0u);
        for (const auto& owned : c.owned)
            EXPECT_TRUE(entity(owned)) << owned;
    }
    EXPECT_EQ(world.resource<EntityIdIndex>()->id_to_entity.size(),
              4u);  // m1, m2, the anonymous one, b1
}

TEST_F(VisualizationTest, TrackAttachesToTheFirstVisualizationOfTheTool) {
    queue(sc::TriggerVisualization{"ruler", "", std::nullopt, std::nullopt});
    queue(sc::TriggerVisualization{"ruler", "", std::nullopt, std::nullopt});
    frame();
    ASSERT_EQ(registry().entries.size(), 2u);
    // Two triggers for the same tool make two records with different ids, so the second does not
    // replace the first.
    EXPECT_NE(registry().entries.begin()->first, std::next(registry().entries.begin())->first);
    queue(sc::VisualizationTrack{"ruler", "tracked"});
    // No record matches this tool, so "lost" must not turn up in either list.
    queue(sc::VisualizationTrack{"nobody", "lost"});
    frame();
    EXPECT_EQ(registry().entries.begin()->second.entity_ids, std::vector<std::string>{"tracked"});
    EXPECT_TRUE(std::next(registry().entries.begin())->second.entity_ids.empty());
}

TEST_F(VisualizationTest, ClearingDespawnsTheOwnedEntities) {
    setup->next = sc::CapturedExec{std::nullopt, {spawn("a1"), spawn("a2")}};
    queue(sc::TriggerVisualization{"a", "spawn", std::nullopt, std::nullopt});
    frame();
    // Replaces the earlier answer before the second trigger runs; otherwise "b" would be given the
    // spawns of "a".
    setup->next = sc::CapturedExec{std::nullopt, {spawn("b1")}};
    queue(sc::TriggerVisualization{"b", "spawn", std::nullopt, std::nullopt});
    frame();
    // The id is looked up now because the search by tool name needs the record, which the second
    // step removes.
    const std::string a = id_of("a");
    ASSERT_TRUE(entity("a1") && entity("b1"));

    struct Step {
        sc::ScriptMutationCommand command;
        std::string line;
        std::vector<std::string> gone;
    };
    // The steps share one registry, so their order matters. An unknown id despawns 0, clearing "a"
    // despawns its 2, the first clear-all finds only b1, and the second finds nothing left.
    const std::vector<Step> steps = {
        {sc::VisualizationClear{"viz_unknown"},
         "[viz] clearing visualization 'viz_unknown', despawning 0 entities",
         {}},
        {sc::VisualizationClear{a},
         fmt::format("[viz] clearing visualization '{}', despawning 2 entities", a),
         {"a1", "a2"}},
        {sc::VisualizationClearAll{},
         "[viz] clearing all visualizations, despawning 1 entities",
         {"b1"}},
        {sc::VisualizationClearAll{},
         "[viz] clearing all visualizations, despawning 0 entities",
         {}},
    };
    for (const auto& step : steps) {
        logs.clear();
        queue(step.command);
        frame();
        EXPECT_EQ(count_logs(step.line), 1u) << step.line;
        // An entity counts as gone if its id no longer resolves, or if it resolves to an entity
        // the world does not contain.
        for (const auto& id : step.gone)
            EXPECT_FALSE(entity(id) && world.contains(*entity(id))) << id;
    }
    EXPECT_TRUE(registry().entries.empty());
}

// ---- Error dispatch
// ------------------------------------------------------------------------------

TEST_F(MutationTest, ErrorDispatchReachesTheHandlersOnceThroughEitherApplier) {
    const sc::ComponentErrorDispatch dispatch{"e1", "asset missing", "models/tree.glb", "engine"};
    // In contrast to a visualization trigger, the direct applier handles this command itself and
    // returns true.
    EXPECT_TRUE(apply_script_mutation(world, dispatch));
    EXPECT_EQ(runtime->on_errors,
              std::vector<std::string>{"e1|asset missing|models/tree.glb|engine"});
    // Emptied so that the comparison below shows exactly one delivery through the router.
    runtime->on_errors.clear();
    queue(dispatch);
    frame();
    EXPECT_EQ(runtime->on_errors,
              std::vector<std::string>{"e1|asset missing|models/tree.glb|engine"});
}

}  // namespace
}  // namespace vorn::engine::testing
