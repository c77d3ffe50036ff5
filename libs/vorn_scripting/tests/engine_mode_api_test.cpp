/*
 * Runs scripts against the engine mode, pause and settings API and checks what they change: the
 * mode, the watchers, the queued mutations and the write lock of the world's VFS. Mode, pause and
 * settings are shared by all VMs, while watchers, tasks and queued mutations belong to one VM. The
 * later tests cover the gate that refuses play while user scripts have errors. It takes those
 * errors from an installed source or from the analyzer, and the settings of the VM's world decide
 * which of them block.
 */
#include "vorn_scripting/engine_mode_api.hpp"

#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mode_watchers.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/trusted_scope.hpp"
#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>
#include <vorn_fs/fs_error.hpp>
#include <vorn_lsp/driver.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

// A VM with the script API, trusted or not; run() gives the error text of a failing chunk.
struct ApiVm {
    luau::LuauVm vm;
    // `world` is the VFS of the world the VM's scripts run in, as its host carries it.
    explicit ApiVm(bool trusted, std::shared_ptr<vfs::SceneVfs> world = nullptr)
        : vm(std::move(luau::LuauVm::create().value())) {
        // The scope acts by being alive during registration, so it is created only for a trusted
        // VM and ends with this constructor.
        std::optional<TrustedRegistrationScope> scope;
        if (trusted) scope.emplace();
        EXPECT_TRUE(register_all_globals(vm));
        // The world is attached before any script runs. A null world is allowed and is what most
        // tests use.
        script_host(vm.main_state()).set_vfs(std::move(world));
    }
    std::optional<std::string> run(const std::string& code) {
        auto ran = luau::exec_string(vm, code);
        // nullopt means success, so ASSERT_FALSE(run(...)) in the tests reads as "the chunk did
        // not fail".
        if (ran) return std::nullopt;
        return ran.error().message;
    }
    std::vector<QueuedMutation> taken() {
        // Taking empties the queue, so a second call reports only what was queued since the first.
        return take_pending_mutations(script_host(vm.main_state()));
    }
    std::string text(const std::string& expression) {
        // tostring lets numbers, booleans and nil be compared as text. A failing expression gives
        // "<error>", which matches none of the expected values.
        auto ran = luau::exec_string(vm, "return tostring(" + expression + ")");
        return ran && *ran ? **ran : "<error>";
    }
};

class EngineModeApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mode and profile outlive a test's VMs, so each test starts again from edit mode in the
        // editor profile.
        set_current_engine_mode("edit");
        engine::set_engine_setting("profile", "editor");
    }
};

TEST_F(EngineModeApiTest, SwitchWritesModeAndPauseAndCallsOnlyTheOwnVmsWatchers) {
    ApiVm world(false), other(false);
    ASSERT_FALSE(
        world.run("seen = {}\n__mode.onChange(function(new, old) table.insert(seen, new .. '|' .. "
                  "old) end)"));
    // The second VM subscribes as well, and its counter must stay at 0: a switch calls the
    // watchers of the VM that asked for it, although the mode is common to both.
    ASSERT_FALSE(other.run("called = 0\n__mode.onChange(function() called = called + 1 end)"));

    ASSERT_FALSE(world.run("__mode.set('play')"));
    EXPECT_EQ(world.text("__mode.get()"), "play");
    EXPECT_FALSE(script_paused());
    EXPECT_EQ(world.text("table.concat(seen, ',')"), "play|edit");
    EXPECT_EQ(other.text("called"), "0");
    auto queued = world.taken();
    ASSERT_EQ(queued.size(), 1u);
    // as<>() gives null when the command is of another kind, so it is checked before the fields
    // are read.
    const auto* change = queued[0].command.as<EngineModeChange>();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->mode, "play");
    EXPECT_EQ(change->previous_mode, "edit");

    // The same mode again changes nothing at all.
    ASSERT_FALSE(world.run("__mode.set('play')"));
    EXPECT_EQ(world.text("#seen"), "1");
    EXPECT_TRUE(world.taken().empty());

    ASSERT_FALSE(world.run("__mode.set('edit')"));
    // Play cleared the pause, and going back to edit sets it again without a call to the pause
    // API.
    EXPECT_TRUE(script_paused());
    EXPECT_EQ(world.text("table.concat(seen, ',')"), "play|edit,edit|play");
}

// What a VM's scripts subscribed and scheduled lives in the VM's own context and goes with it:
// a VM made later (perhaps at the same address) starts with none of it.
TEST_F(EngineModeApiTest, AVmsWatchersAndTasksLeaveWithIt) {
    lua_State* main = nullptr;
    {
        ApiVm world(false);
        // The address is kept to look the context up once more after the VM is gone.
        main = world.vm.main_state();
        ASSERT_FALSE(
            world.run("__mode.onChange(function() end)\n"
                      "task.spawn(function() task.wait(10) end)"));
        VmContext* context = find_vm_context(main);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->watchers.mode_change.size(), 1u);
        ASSERT_NE(context->scheduler, nullptr);
        // No tick runs here, so the 10 second wait cannot end and the task is still active when
        // the VM is destroyed.
        EXPECT_EQ(active_count(*context->scheduler), 1u);
    }
    EXPECT_EQ(find_vm_context(main), nullptr);
}

TEST_F(EngineModeApiTest, RefusalsRaiseTheirTexts) {
    ApiVm world(false);
    auto invalid = world.run("__mode.set('pause')");
    ASSERT_TRUE(invalid);
    // The text is searched for and not compared whole, which leaves room for a position put in
    // front by Lua.
    EXPECT_NE(invalid->find("mode.set: invalid value 'pause'; must be 'edit' or 'play'"),
              std::string::npos)
        << *invalid;
    EXPECT_EQ(current_engine_mode(), "edit");

    // The runtime profile allows play only. The mode is set from C++ so that the script's request
    // is a real switch, from play to edit.
    engine::set_engine_setting("profile", "runtime");
    set_current_engine_mode("play");
    auto failed = world.run("__mode.set('edit')");
    // Put back before the ASSERT, which would leave the function on failure.
    engine::set_engine_setting("profile", "editor");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("cannot switch to 'edit' in the runtime profile"), std::string::npos)
        << *failed;
    EXPECT_EQ(current_engine_mode(), "play");
}

TEST_F(EngineModeApiTest, SettingsAreWrittenOnlyFromTheTrustedVm) {
    ApiVm trusted(true), world(false);
    ASSERT_FALSE(trusted.run("__engineSettings.set('profile', 'runtime')"));
    // A setting written by one VM is visible in the other. The untrusted VM can read but has no
    // set function at all, so its field is nil.
    EXPECT_EQ(world.text("__engineSettings.get('profile')"), "runtime");
    EXPECT_EQ(world.text("__engineSettings.set"), "nil");
    EXPECT_EQ(world.text("__engineSettings.get('')"), "nil");
    auto failed = trusted.run("__engineSettings.set('', 'x')");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("key must be a non-empty string"), std::string::npos) << *failed;
    engine::set_engine_setting("profile", "editor");
}

TEST_F(EngineModeApiTest, EditPlayPauseEditReachesTheModeWatchersInOrder) {
    ApiVm world(false);
    // Watchers run in the order they subscribed, a before b, on both switches. __pause.set(true)
    // tells the pause watchers at once, yet __pause.get() stays false because the change is only
    // requested. Neither mode switch calls a pause watcher, so the paused list ends with a single
    // "true".
    ASSERT_FALSE(world.run(R"lua(
        seen = {}
        __mode.onChange(function(new, old) table.insert(seen, "a:" .. new .. "<" .. old) end)
        __mode.onChange(function(new, old) table.insert(seen, "b:" .. new .. "<" .. old) end)
        paused = {}
        __pause.onChange(function(new, old) table.insert(paused, tostring(new)) end)
        __mode.set("play")
        __pause.set(true)
        assert(__pause.get() == false, "the router applies the pause")
        __mode.set("edit")
    )lua"));
    EXPECT_EQ(world.text("table.concat(seen, ',')"),
              "a:play<edit,b:play<edit,a:edit<play,b:edit<play");
    EXPECT_EQ(world.text("table.concat(paused, ',')"), "true");
    EXPECT_TRUE(script_paused()) << "edit implies paused";
}

// The errors the analyzer would report, and the world settings that decide which block play.
class PlayGateTest : public EngineModeApiTest {
  protected:
    void SetUp() override {
        EngineModeApiTest::SetUp();
        scene.reset();
    }
    void TearDown() override {
        // Without an installed source the gate goes back to asking the analyzer, so no list leaks
        // into the next test.
        install_user_script_error_source(nullptr);
        scene.reset();
        EngineModeApiTest::TearDown();
    }
    static void errors(std::vector<UserScriptError> list) {
        // The list is captured by value because the source is called later, after this function
        // has returned.
        install_user_script_error_source([list] { return list; });
    }
    // Builds a fresh world with these settings. Call it before creating an ApiVm, which takes the
    // world in its constructor and does not follow a later change of `scene`.
    void settings(std::vector<std::pair<std::string, std::string>> values) {
        auto world = std::make_shared<vfs::SceneVfs>();
        vfs::WorldSettings ws;
        for (auto& [key, value] : values)
            ws.set(key, value);
        world->replace_settings(std::move(ws));
        scene = world;
    }
    // The world the VMs below run in; none when the test has given no settings.
    std::shared_ptr<vfs::SceneVfs> scene;
};

TEST_F(PlayGateTest, BlockingErrorsRefusePlayWithTheListAndNothingChanges) {
    std::vector<UserScriptError> twelve;
    // Twelve errors are two more than the message lists. Only the first carries a hint, so both
    // line forms appear: "bad (add end)" for s1 and plain "bad" for s10.
    for (int i = 1; i <= 12; ++i)
        twelve.push_back({"/vorn/source/s" + std::to_string(i) + ".luau", i, "bad", "syntax",
                          i == 1 ? std::optional<std::string>("add end") : std::nullopt});
    errors(twelve);
    ApiVm world(false, scene);
    auto refused = world.run("__mode.set('play')");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("engine.mode: refusing to enter play \u2014 12 script error(s) in user "
                            "content:\n  /vorn/source/s1.luau:1 \u2014 bad (add end)\n"),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find("/vorn/source/s10.luau:10 \u2014 bad\n\n  \u2026and 2 more\nFix the "
                            "errors, or set lsp.strict=false in WORLD_SETTINGS to override."),
              std::string::npos)
        << *refused;
    // The list ends at the tenth error, and the eleventh is only part of "and 2 more".
    EXPECT_EQ(refused->find("s11.luau"), std::string::npos);
    EXPECT_EQ(current_engine_mode(), "edit");
    EXPECT_TRUE(world.taken().empty());
}

TEST_F(PlayGateTest, StrictnessAndTheAnalyzerSwitchDecideWhatBlocks) {
    // This error has no kind, unlike the "syntax" one at the end of the test, so a soft gate lets
    // it pass.
    errors({{"/vorn/source/a.luau", 3, "unknown global", std::nullopt, std::nullopt}});
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        bool enters;
    };
    // With no settings the gate acts as in strict mode. Each of the first four cases changes one
    // setting, and that alone is enough to let play start.
    const Case cases[] = {
        {{{"lsp.strict_mode", "soft"}}, true},  // only structural errors block
        {{{"lsp.strict_mode", "off"}}, true},
        {{{"lsp.strict", "false"}}, true},
        {{{"lsp.enabled", "false"}}, true},
        {{{"lsp.strict_mode", "strict"}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // A case that entered play leaves that mode behind, and asking for the same mode again is
        // no switch, so the next case would not test the gate.
        set_current_engine_mode("edit");
        settings(c.settings);
        ApiVm world(false, scene);
        const bool entered = !world.run("__mode.set('play')");
        EXPECT_EQ(entered, c.enters) << (c.settings.empty() ? "defaults" : c.settings[0].first);
        scene.reset();
    }
    // A soft gate still refuses a structural error.
    set_current_engine_mode("edit");
    settings({{"lsp.strict_mode", "soft"}});
    errors({{"/vorn/source/a.luau", 1, "expected end", "syntax", std::nullopt}});
    ApiVm world(false, scene);
    // A returned text means that the switch was refused.
    EXPECT_TRUE(world.run("__mode.set('play')"));
}

// Without a source of its own the gate asks the analyzer about the world's user scripts.
TEST_F(PlayGateTest, TheAnalyzersFindingsInUserScriptsDecide) {
    // No setting is given, but the call is needed to have a world to write the script into.
    settings({});
    // The open parenthesis is never closed, which is a syntax error.
    ASSERT_TRUE(scene->write("/vorn/source/init.luau", fs::to_bytes("local a = 1\nreturn (\n")));
    {
        ApiVm world(false, scene);
        auto refused = world.run("__mode.set('play')");
        ASSERT_TRUE(refused);
        // The expected text stops after the path's colon, so the test does not depend on the line
        // the analyzer reports.
        EXPECT_NE(refused->find("engine.mode: refusing to enter play \u2014 1 script error(s) in "
                                "user content:\n  /vorn/source/init.luau:"),
                  std::string::npos)
            << *refused;
        EXPECT_EQ(current_engine_mode(), "edit");
    }
    ASSERT_TRUE(scene->write("/vorn/source/init.luau", fs::to_bytes("return 1\n")));
    // The analyzer is told after the write, so that the gate judges the corrected text and not its
    // earlier result for this path.
    lsp::invalidate_file("/vorn/source/init.luau");
    ApiVm world(false, scene);
    EXPECT_FALSE(world.run("__mode.set('play')"));
    EXPECT_EQ(current_engine_mode(), "play");
}

TEST_F(PlayGateTest, RunningPlayLocksVfsWritesUntilPausedOrEdited) {
    settings({});
    auto vfs = scene;
    ApiVm world(false, scene);
    ASSERT_FALSE(world.run("__mode.set('play')"));
    // Entering play locks the world's VFS against writes, and pausing releases it. The pause is
    // applied from C++ with the same VFS passed in, since a script can only request one.
    EXPECT_TRUE(vfs->play_write_lock.load());
    set_script_paused(true, vfs.get());  // as the router applies a pause
    EXPECT_FALSE(vfs->play_write_lock.load());
    // Play is resumed first, so the last check covers a switch to edit from running play and not
    // from a paused one.
    set_script_paused(false, vfs.get());
    ASSERT_FALSE(world.run("__mode.set('edit')"));
    EXPECT_FALSE(vfs->play_write_lock.load());
}

}  // namespace
}  // namespace vorn::scripting
