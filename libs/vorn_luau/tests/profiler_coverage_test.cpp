#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "luau/api.hpp"
#include "vorn_luau/coverage.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_luau/profiler.hpp"

using namespace vorn::luau;

TEST(LuauProfiler, RegionsResetAndDump) {
    auto profiler = std::make_shared<LuauProfiler>();
    EXPECT_EQ(profiler->dump_collapsed(), "");
    profiler->record_region("load", 5);
    profiler->record_region("load", 3);
    profiler_record_sample(*profiler, "a,f,1,2", 10, false);
    profiler_record_sample(*profiler, "b,g,1,2", 30, true);
    auto snapshot = profiler->snapshot();
    ASSERT_EQ(snapshot.regions.size(), 1u);
    const ProfileRegionStats& load = snapshot.regions[0].second;
    EXPECT_EQ(load.count, 2u);
    EXPECT_EQ(load.total_us, 8u);
    EXPECT_EQ(load.min_us, 3u);
    EXPECT_EQ(load.max_us, 5u);
    EXPECT_EQ(snapshot.samples, 2u);
    EXPECT_EQ(snapshot.gc_us, 30u);
    EXPECT_EQ(profiler->dump_collapsed(), "30 b,g,1,2\n10 a,f,1,2\n");
    profiler->reset();
    snapshot = profiler->snapshot();
    EXPECT_TRUE(snapshot.stacks.empty() && snapshot.regions.empty());
    EXPECT_EQ(snapshot.total_us, 0u);
}

TEST(LuauProfiler, RateIsClampedAndRestartOnlyChangesIt) {
    auto profiler = std::make_shared<LuauProfiler>();
    profiler->start(0);
    EXPECT_EQ(profiler->snapshot().rate, 1u);
    profiler->start(250000);
    EXPECT_EQ(profiler->snapshot().rate, 100000u);
    EXPECT_TRUE(profiler->snapshot().running);
    profiler->stop();
    EXPECT_FALSE(profiler->snapshot().running);
}

TEST(LuauProfiler, NativeTimeIsChargedToTheEnginePseudoStack) {
    auto vm = LuauVm::create(0).value();
    vm.profiler->start(1000);
    // The sampler thread may start late on a loaded machine: wait for its first sample rather
    // than for a fixed time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (vm.profiler->snapshot().stacks.empty() && std::chrono::steady_clock::now() < deadline);
    vm.profiler->stop();
    auto snapshot = vm.profiler->snapshot();
    ASSERT_FALSE(snapshot.stacks.empty());
    EXPECT_EQ(snapshot.stacks[0].first, "[engine],native,,");
}

TEST(LuauProfiler, BusyLuauCodeIsSampledWithItsStack) {
    auto vm = LuauVm::create(0).value();
    vm.profiler->start(2000);
    auto ran = exec_string(
        vm,
        "local function spin() local t = os.clock() while os.clock() - t < 0.1 do end end "
        "spin()");
    vm.profiler->stop();
    ASSERT_TRUE(ran.ok());
    bool saw_spin = false;
    for (const auto& [stack, us] : vm.profiler->snapshot().stacks)
        if (stack.find(",spin,") != std::string::npos) saw_spin = true;
    EXPECT_TRUE(saw_spin);
}

TEST(Coverage, RegistriesFillOnlyWhileOn) {
    auto off = LuauVm::create(0).value();
    auto on = LuauVm::create(1).value();
    for (LuauVm* vm : {&off, &on}) {
        register_coverage_source(*vm->coverage_sources, vm->coverage_level > 0, "=c", "return 1");
        auto bytecode = compile_source_default("return 1");
        ASSERT_TRUE(load_bytecode(vm->state, "=c", *bytecode).ok());
        register_coverage_function(*vm, "=c");
        EXPECT_TRUE(lua_isfunction(vm->main_state(), -1));
        lua_settop(vm->main_state(), 0);
    }
    EXPECT_TRUE(off.coverage_functions->functions.empty());
    EXPECT_TRUE(off.coverage_sources->sources.empty());
    ASSERT_EQ(on.coverage_functions->functions.size(), 1u);
    EXPECT_EQ(on.coverage_sources->sources.at("=c"), "return 1");
}

TEST(Coverage, FunctionLabels) {
    struct Case {
        CoverageFunctionRecord record;
        const char* label;
    } cases[] = {
        {{"c", "s", {}, std::nullopt, 1, 0}, "<main>"},
        {{"c", "s", {}, std::nullopt, 7, 1}, "<anonymous>:7"},
        {{"c", "s", {}, "update", 12, 1}, "update:12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coverage_function_label(c.record), c.label);
}
