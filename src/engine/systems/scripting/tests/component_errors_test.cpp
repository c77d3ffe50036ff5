/*
 * Checks how reported script errors are stored per instance id in ComponentErrors, beside records
 * that did not come from a script. Each test runs twice, once with the immediate applier and once
 * through the router, and must end in the same state. A report replaces the instance's earlier
 * one, a clear removes it, and a component left with no records disappears.
 */
#include "mutation_fixture.hpp"

#include <vorn_components/component_errors.hpp>
#include <vorn_scripting/commands/components.hpp>

namespace vorn::engine::testing {
namespace {

using components::scripting::ComponentErrorRecord;
using components::scripting::ComponentErrors;

// Both appliers keep the same record rules; the router's write lands at the end of its run.
class ComponentErrorsTest : public MutationTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The router branch runs a whole frame, so in both modes the caller can read the result as
    // soon as this returns.
    void apply(sc::ScriptMutationCommand command) {
        if (GetParam()) {
            queue(std::move(command));
            frame();
        } else {
            ASSERT_TRUE(apply_script_mutation(world, std::move(command)));
        }
    }
    // Null means that the entity has no ComponentErrors; the entity itself must exist.
    const ComponentErrors* errors_of(const std::string& id) {
        return world.get<ComponentErrors>(*entity(id));
    }
};

TEST_P(ComponentErrorsTest, SecondReportReplacesTheFirstAndEngineRecordsStay) {
    apply_script_mutation(world, spawn("gun"));
    ComponentErrors engine_errors;
    engine_errors.by_component["sc_1"].push_back(
        ComponentErrorRecord{"sc_1", "missing mesh", "", 0});
    (void)world.insert(*entity("gun"), std::move(engine_errors));

    apply(sc::ComponentErrorReport{"gun", "sc_1", "a", {"line 4"}});
    apply(sc::ComponentErrorReport{"gun", "sc_1", "b", {}});
    apply(sc::ComponentErrorReport{"gun", "sc_2", "", {}});
    const auto* errors = errors_of("gun");
    ASSERT_TRUE(errors);
    const auto& own = errors->by_component.at("sc_1");
    // Two records, not three: the inserted one stays first, and report b has taken the place of a.
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].message, "missing mesh");
    EXPECT_EQ(own[1].message, "b");
    EXPECT_EQ(own[1].origin, 1);
    // An empty message is stored as "unknown error".
    EXPECT_EQ(errors->by_component.at("sc_2")[0].message, "unknown error");

    // Clear takes only what the instance reported; the engine's record keeps the key.
    apply(sc::ComponentErrorClear{"gun", "sc_1"});
    // Fetched again, since the pointer from before the clear need not hold after a write.
    errors = errors_of("gun");
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->by_component.at("sc_1").size(), 1u);
    EXPECT_EQ(errors->by_component.at("sc_1")[0].message, "missing mesh");

    apply(sc::ComponentErrorClear{"gun", "sc_2"});
    // The key goes with its only record, while the component stays because sc_1 still has one.
    EXPECT_EQ(errors_of("gun")->by_component.count("sc_2"), 0u);
}

TEST_P(ComponentErrorsTest, ClearingTheOnlyReportRemovesTheComponentAndClearingNothingAddsNothing) {
    apply_script_mutation(world, spawn("door"));
    // Clearing on an entity without errors must not create an empty component.
    apply(sc::ComponentErrorClear{"door", "sc_1"});
    EXPECT_FALSE(errors_of("door"));
    apply(sc::ComponentErrorReport{"door", "sc_1", "stuck", {}});
    ASSERT_TRUE(errors_of("door"));
    apply(sc::ComponentErrorClear{"door", "sc_1"});
    EXPECT_FALSE(errors_of("door"));
}

INSTANTIATE_TEST_SUITE_P(Appliers, ComponentErrorsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Router" : "Immediate"; });

}  // namespace
}  // namespace vorn::engine::testing
