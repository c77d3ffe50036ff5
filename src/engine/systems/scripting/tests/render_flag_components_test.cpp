/*
 * Checks what becomes of a component add whose type names a render flag, is unknown, or is
 * registered. One test calls the flag applier directly on a fresh run; the others spawn a live
 * entity and send adds through the command queue and a frame, or through the immediate applier.
 * The outcome is read from the runtime's list of created instances, the engine log and the script
 * log.
 */
#include "mutation_fixture.hpp"

#include <vorn_scripting/task_scheduler_log.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "mutations/router_context.hpp"

namespace vorn::engine::testing {
namespace {

using vorn::reflect::JsonValue;

TEST(RenderFlagComponents, EachNameSetsItsOwnFlagFromTheEnabledValue) {
    struct Case {
        const char* type;
        std::optional<nlohmann::json> data;
        std::size_t flag;
        bool expected;
    };
    // An absent payload, an empty object and a non-boolean such as "no" all read as true. A bare
    // boolean is taken as the value itself, and `enabled` beats `value` when both are given. The
    // third column is the flag's index in render_flags.
    const Case cases[] = {
        {"ShadowsEnabled", nlohmann::json{{"enabled", false}}, 1, false},
        {"ShadowsEnabled", nlohmann::json{{"value", false}}, 1, false},
        {"ShadowsEnabled", std::nullopt, 1, true},
        {"ShadowsEnabled", nlohmann::json::object(), 1, true},
        {"ShadowsEnabled", nlohmann::json{{"enabled", true}, {"value", false}}, 1, true},
        {"MeshRenderingEnabled", nlohmann::json(false), 0, false},
        {"TexturesEnabled", nlohmann::json{{"enabled", false}}, 2, false},
        {"TexturesEnabled", nlohmann::json{{"enabled", "no"}}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.data ? c.data->dump() : "<none>"));
        ecs::World world;
        router::RouterRun run(world);
        router::PassState pass;
        // Start every flag opposite to the outcome, so both a change and a stray write show.
        run.render_flags = {!c.expected, !c.expected, !c.expected};
        std::optional<JsonValue> data;
        if (c.data) data = JsonValue(*c.data);

        router::apply_render_flag_component(run, pass, "anyone", c.type, data);

        // With flag 1 and expected false, the run starts as {true, true, true} and must end as
        // {true, false, true}.
        for (std::size_t flag = 0; flag < run.render_flags.size(); ++flag)
            EXPECT_EQ(run.render_flags[flag], flag == c.flag ? c.expected : !c.expected)
                << "flag " << flag;
    }
}

class RenderFlagCommandTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        // The script log is read without a world, so records could carry over between tests; it is
        // emptied on both sides. The crate is spawned through the immediate applier and exists
        // before the first frame.
        sc::clear_script_logs();
        apply_script_mutation(world, spawn("crate"));
    }
    void TearDown() override {
        sc::clear_script_logs();
        MutationTest::TearDown();
    }
    void add(std::string entity_id, std::string type,
             std::optional<JsonValue> data = std::nullopt) {
        queue(sc::EntityComponentAdd{std::move(entity_id), std::move(type), std::move(data)});
        frame();
    }
};

// The flag names are not component types: they create no instance and report nothing.
TEST_F(RenderFlagCommandTest, FlagNamesPassThroughTheRouterSilently) {
    logs.clear();
    add("crate", "ShadowsEnabled", JsonValue(nlohmann::json{{"enabled", false}}));
    // No such entity exists, yet nothing is logged: the flag name is recognised before the entity
    // is looked up.
    add("ghost", "TexturesEnabled");
    EXPECT_TRUE(runtime->created.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(sc::process_script_log().empty());
}

TEST_F(RenderFlagCommandTest, AnUnknownTypeOnALiveEntityIsReportedToTheEngineAndTheScriptLog) {
    logs.clear();
    add("crate", "Spinnr");
    EXPECT_EQ(count_logs("[component_add] ERROR: 'Spinnr' is not a registered component type. List "
                         "available components "
                         "with asset.list(\"component\"). Entity: 'crate'"),
              1u);
    const auto records = sc::process_script_log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "error");
    EXPECT_EQ(records[0].message,
              "component.add('Spinnr') failed: 'Spinnr' is not a registered component type");
    EXPECT_EQ(records[0].entity, "crate");
    EXPECT_TRUE(runtime->created.empty());
}

// The entity is checked before the type, so one bad command gives one warning, and the script log
// stays empty.
TEST_F(RenderFlagCommandTest, AnUnknownTypeOnAMissingEntityOnlyWarnsOfTheEntity) {
    logs.clear();
    add("ghost", "Spinnr");
    EXPECT_EQ(
        count_logs(
            "[process_script_mutations_router] entity.component.add: entity not found: ghost"),
        1u);
    EXPECT_EQ(count_logs("is not a registered component type"), 0u);
    EXPECT_TRUE(sc::process_script_log().empty());
}

TEST_F(RenderFlagCommandTest, TheImmediateApplierLeavesUnregisteredTypesToTheRouter) {
    for (const char* type : {"ShadowsEnabled", "Spinnr"}) {
        SCOPED_TRACE(type);
        logs.clear();
        // False means the type was not handled here. The applier adds no log line of its own, so
        // an unknown type is not reported twice.
        EXPECT_FALSE(
            apply_script_mutation(world, sc::EntityComponentAdd{"crate", type, std::nullopt}));
        EXPECT_TRUE(logs.empty());
    }
    register_type("Spinner");
    EXPECT_TRUE(
        apply_script_mutation(world, sc::EntityComponentAdd{"crate", "Spinner", std::nullopt}));
    EXPECT_EQ(runtime->created, (std::vector<std::string>{"crate:Spinner"}));
}

// A registered type still reaches the component runtime.
TEST_F(RenderFlagCommandTest, ARegisteredTypeIsStillCreated) {
    register_type("Spinner");
    add("crate", "Spinner");
    EXPECT_EQ(runtime->created, (std::vector<std::string>{"crate:Spinner"}));
}

}  // namespace
}  // namespace vorn::engine::testing
