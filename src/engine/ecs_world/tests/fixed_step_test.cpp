// The fixed step of the logic pass: its arithmetic, the settings that drive it and the
// frame step around it.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::engine {
namespace {

TEST(FixedStep, PlanRunsTheStepsThatFitTheBudget) {
    struct Case {
        float rate;
        std::uint32_t substeps;
        float scale, dt, carry;
        std::uint32_t steps;
        float remainder;  // approximate
    };
    const Case cases[] = {
        // Rounding leaves just under one step in the carry: 2 steps, not 3.
        {30, 8, 1, 0.1f, 0, 2, 1.0f / 30},
        // The budget cap drops what does not fit.
        {30, 8, 1, 1.0f, 0, 8, 0},
        {20, 8, 1, 1.0f, 0, 7, 0.05f},
        {30, 8, 1, 1.0f / 60, 0, 0, 1.0f / 60},
        {30, 8, 1, 1.0f / 60, 1.0f / 60, 1, 0},
        {30, 8, 0, 0.1f, 0, 0, 0},  // a time scale of 0 stops logic
        {30, 1, 1, 0.1f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        FixedStepPlan plan = plan_fixed_step(c.rate, c.substeps, c.scale, c.dt, c.carry);
        EXPECT_EQ(plan.steps, c.steps) << c.rate << " " << c.dt;
        EXPECT_NEAR(plan.remainder, c.remainder, 1e-4) << c.rate << " " << c.dt;
        EXPECT_FLOAT_EQ(plan.interpolation, plan.remainder / plan.step);
    }
    EXPECT_LT(plan_fixed_step(30, 8, 1, 0.1f, 0).interpolation, 1.0f);
}

TEST(FixedStep, SettingsParseAsTheLogicPassReadsThem) {
    struct Case {
        const char* text;
        std::uint32_t substeps;
    };
    const Case substep_cases[] = {
        {"0", 1}, {"1", 1},  {"-3", 1},   {"2.9", 2}, {"abc", 8},
        {"", 8},  {" 4", 8}, {"0x10", 8}, {"nan", 1}, {"1e12", 4294967295u}};
    for (const Case& c : substep_cases)
        EXPECT_EQ(max_substeps_setting(parse_setting_number(c.text)), c.substeps) << c.text;
    EXPECT_EQ(max_substeps_setting(std::nullopt), 8u);

    EXPECT_EQ(solver_iterations_setting(2.7), 2u);
    EXPECT_EQ(solver_iterations_setting(0), 1u);
    EXPECT_EQ(solver_iterations_setting(-5), 1u);
    EXPECT_EQ(solver_iterations_setting(std::nan("")), 1u);
    EXPECT_EQ(solver_iterations_setting(1e30), std::numeric_limits<std::uint64_t>::max());

    // Rates that would make the carry grow without bound or turn negative count as unset.
    for (const char* text : {"0", "-30", "nan", "inf", "-inf", "abc"})
        EXPECT_FALSE(tick_rate_setting(parse_setting_number(text)).has_value()) << text;
    EXPECT_EQ(tick_rate_setting(parse_setting_number("60")), 60.0f);
}

class FrameStep : public ::testing::Test {
  protected:
    void SetUp() override { world_ = EcsWorld::create(); }

    std::uint64_t logic_runs() {
        for (const auto& [label, stat] : world_->resource<SystemProfiler>()->snapshot())
            if (label == "schedule.logic") return stat.count;
        return 0;
    }
    FrameTime& time() { return *world_->resource<FrameTime>(); }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(FrameStep, FreshWorldStartsWithTheInitialTime) {
    const FrameTime& t = time();
    EXPECT_EQ(t.frame_count, 0u);
    EXPECT_FLOAT_EQ(t.delta, 1.0f / 30);
    EXPECT_FLOAT_EQ(t.frame_delta, 1.0f / 60);
    EXPECT_EQ(t.elapsed, 0);
    EXPECT_EQ(t.tick_rate, 30);
    EXPECT_EQ(t.interpolation, 1.0f);
    EXPECT_EQ(t.remainder, 0);
    EXPECT_EQ(t.time_scale, 1.0f);
}

TEST_F(FrameStep, LogicStepsFollowTheSettings) {
    struct Case {
        const char* key;
        const char* value;
        float dt;
        std::uint64_t steps;
    };
    const Case cases[] = {
        {"physics.max_substeps", "8", 0.1f, 2},  {"physics.max_substeps", "8", 1.0f, 8},
        {"physics.max_substeps", "0", 1.0f, 1},  {"physics.max_substeps", "1", 1.0f, 1},
        {"physics.max_substeps", "-3", 1.0f, 1}, {"physics.max_substeps", "abc", 1.0f, 8},
        {"physics.tick_rate", "0", 1.0f, 8},     {"physics.tick_rate", "nan", 1.0f, 8},
        {"physics.tick_rate", "-30", 1.0f, 8},   {"physics.tick_rate", "10", 0.25f, 2},
    };
    for (const Case& c : cases) {
        world_ = EcsWorld::create();
        set_world_setting(*world_, c.key, c.value);
        update_frame(*world_, c.dt);
        EXPECT_EQ(logic_runs(), c.steps) << c.key << "=" << c.value << " dt " << c.dt;
        EXPECT_GE(time().remainder, 0) << c.key << "=" << c.value;
        EXPECT_LT(time().remainder, 1.0f / time().tick_rate) << c.key << "=" << c.value;
    }
}

TEST_F(FrameStep, AnUnusableRateKeepsTheLastGoodOneAndTheCarryBounded) {
    set_world_setting(*world_, "physics.tick_rate", "60");
    update_frame(*world_, 0.05f);
    EXPECT_EQ(time().tick_rate, 60);
    set_world_setting(*world_, "physics.tick_rate", "0");
    for (int i = 0; i < 100; ++i)
        update_frame(*world_, 0.1f);
    EXPECT_EQ(time().tick_rate, 60);
    EXPECT_GE(time().remainder, 0);
    EXPECT_LT(time().remainder, 1.0f / 60);
}

TEST_F(FrameStep, SolverIterationsReachThePhysicsWorld) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"2.7", 2}, {"0", 1}, {"-1", 1}, {"12", 12}};
    for (const auto& [text, expected] : cases) {
        set_world_setting(*world_, "physics.solver_iterations", text);
        update_frame(*world_, 0.0f);
        EXPECT_EQ(world_->resource<PhysicsWorld>()->solver_iterations, expected) << text;
    }
    set_world_setting(*world_, "physics.solver_iterations", "x");
    update_frame(*world_, 0.0f);
    EXPECT_EQ(world_->resource<PhysicsWorld>()->solver_iterations, 12u);
}

TEST_F(FrameStep, ClosedBootstrapGateFreezesTheCarryButTimeAdvances) {
    update_frame(*world_, 0.05f);  // one step, 1/60 carried
    float carry = time().remainder;
    for (BootstrapPhase phase :
         {BootstrapPhase::WaitingForWorldData, BootstrapPhase::WorldIntegratedPendingScripts,
          BootstrapPhase::Failed}) {
        world_->resource<WorldInitConfigResource>()->config.bootstrap_phase = phase;
        std::uint64_t before = logic_runs();
        update_frame(*world_, 0.1f);
        EXPECT_EQ(logic_runs(), before);
        EXPECT_EQ(time().remainder, carry);
    }
    EXPECT_EQ(time().frame_count, 4u);
    EXPECT_NEAR(time().elapsed, 0.35f, 1e-6);
    EXPECT_EQ(time().delta, 0.1f);
}

TEST_F(FrameStep, TimeScaleScalesOnlyTheLogicPass) {
    set_main_thread_time_scale(0.5);
    for (int i = 0; i < 8; ++i)
        update_frame(*world_, 1.0f / 60);
    set_main_thread_time_scale(1.0);
    EXPECT_EQ(logic_runs(), 2u);  // every fourth frame
    EXPECT_NEAR(time().elapsed, 8.0f / 60, 1e-6);
    EXPECT_EQ(time().time_scale, 0.5f);
}

TEST_F(FrameStep, ScheduleAndLoggingLabelsAreRecorded) {
    update_frame(*world_, 0.1f);
    std::map<std::string, ProfileStat> stats;
    for (auto& [label, stat] : world_->resource<SystemProfiler>()->snapshot())
        stats[label] = stat;
    for (const char* label :
         {"schedule.pre_update", "schedule.post_logic", "schedule.render", "schedule.post_render",
          "system.schedule.render.flush_commands", "log.file", "log.total"})
        EXPECT_EQ(stats[label].count, 1u) << label;
    EXPECT_EQ(stats["schedule.logic"].count, 2u);
}

}  // namespace
}  // namespace vorn::engine
