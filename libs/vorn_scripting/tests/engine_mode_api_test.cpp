#include "vorn_scripting/engine_mode_api.hpp"

#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mode_watchers.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/trusted_scope.hpp"
#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_startup/world_init_config.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

// A VM with the script API, trusted or not; run() gives the error text of a failing chunk.
struct ApiVm {
    luau::LuauVm vm;
    explicit ApiVm(bool trusted) : vm(std::move(luau::LuauVm::create().value())) {
        std::optional<TrustedRegistrationScope> scope;
        if (trusted) scope.emplace();
        EXPECT_TRUE(register_all_globals(vm));
    }
    std::optional<std::string> run(const std::string& code) {
        auto ran = luau::exec_string(vm, code);
        if (ran) return std::nullopt;
        return ran.error().message;
    }
    std::string text(const std::string& expression) {
        auto ran = luau::exec_string(vm, "return tostring(" + expression + ")");
        return ran && *ran ? **ran : "<error>";
    }
};

class EngineModeApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_current_engine_mode("edit");
        engine::set_engine_setting("profile", "editor");
        (void)take_pending_mutations();
    }
    void TearDown() override { (void)take_pending_mutations(); }
};

TEST_F(EngineModeApiTest, SwitchWritesModeAndPauseAndCallsOnlyTheOwnVmsWatchers) {
    ApiVm world(false), other(false);
    ASSERT_FALSE(
        world.run("seen = {}\n__mode.onChange(function(new, old) table.insert(seen, new .. '|' .. "
                  "old) end)"));
    ASSERT_FALSE(other.run("called = 0\n__mode.onChange(function() called = called + 1 end)"));

    ASSERT_FALSE(world.run("__mode.set('play')"));
    EXPECT_EQ(world.text("__mode.get()"), "play");
    EXPECT_FALSE(script_paused());
    EXPECT_EQ(world.text("table.concat(seen, ',')"), "play|edit");
    EXPECT_EQ(other.text("called"), "0");
    auto queued = take_pending_mutations();
    ASSERT_EQ(queued.size(), 1u);
    const auto* change = queued[0].command.as<EngineModeChange>();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->mode, "play");
    EXPECT_EQ(change->previous_mode, "edit");

    // The same mode again changes nothing at all.
    ASSERT_FALSE(world.run("__mode.set('play')"));
    EXPECT_EQ(world.text("#seen"), "1");
    EXPECT_TRUE(take_pending_mutations().empty());

    ASSERT_FALSE(world.run("__mode.set('edit')"));
    EXPECT_TRUE(script_paused());
    EXPECT_EQ(world.text("table.concat(seen, ',')"), "play|edit,edit|play");
}

// What a VM's scripts subscribed and scheduled lives in the VM's own context and goes with it:
// a VM made later (perhaps at the same address) starts with none of it.
TEST_F(EngineModeApiTest, AVmsWatchersAndTasksLeaveWithIt) {
    lua_State* main = nullptr;
    {
        ApiVm world(false);
        main = world.vm.main_state();
        ASSERT_FALSE(
            world.run("__mode.onChange(function() end)\n"
                      "task.spawn(function() task.wait(10) end)"));
        VmContext* context = find_vm_context(main);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->watchers.mode_change.size(), 1u);
        ASSERT_NE(context->scheduler, nullptr);
        EXPECT_EQ(active_count(*context->scheduler), 1u);
    }
    EXPECT_EQ(find_vm_context(main), nullptr);
}

TEST_F(EngineModeApiTest, RefusalsRaiseTheirTexts) {
    ApiVm world(false);
    auto invalid = world.run("__mode.set('pause')");
    ASSERT_TRUE(invalid);
    EXPECT_NE(invalid->find("mode.set: invalid value 'pause'; must be 'edit' or 'play'"),
              std::string::npos)
        << *invalid;
    EXPECT_EQ(current_engine_mode(), "edit");

    engine::set_engine_setting("profile", "runtime");
    set_current_engine_mode("play");
    auto failed = world.run("__mode.set('edit')");
    engine::set_engine_setting("profile", "editor");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("cannot switch to 'edit' in the runtime profile"), std::string::npos)
        << *failed;
    EXPECT_EQ(current_engine_mode(), "play");
}

TEST_F(EngineModeApiTest, SettingsAreWrittenOnlyFromTheTrustedVm) {
    ApiVm trusted(true), world(false);
    ASSERT_FALSE(trusted.run("__engineSettings.set('profile', 'runtime')"));
    EXPECT_EQ(world.text("__engineSettings.get('profile')"), "runtime");
    EXPECT_EQ(world.text("__engineSettings.set"), "nil");
    EXPECT_EQ(world.text("__engineSettings.get('')"), "nil");
    auto failed = trusted.run("__engineSettings.set('', 'x')");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("key must be a non-empty string"), std::string::npos) << *failed;
    engine::set_engine_setting("profile", "editor");
}

}  // namespace
}  // namespace vorn::scripting
