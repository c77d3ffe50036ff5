/*
 * Checks how binding modules are looked up by name and installed into a Lua VM: once per VM and
 * name, again after a failure, and from the runtime map only when the registry lacks the name.
 * Installers note their runs in one shared log, which the fixture empties before each test. One
 * installer sits in the registry under two names, so the log shows which name caused a run.
 */
#include "vorn_scripting/binding_modules.hpp"
#include "luau_fixture.hpp"
#include "vorn_scripting/api_binding/api_function.hpp"

#include "vorn_luau/luau_vm.hpp"

namespace vorn::scripting {
namespace {

int answer(lua_State* L) {
    lua_pushinteger(L, 42);
    return 1;
}

// Counts runs per module name and publishes `__modtest` with a field telling which run made it.
std::vector<std::string>& install_log() {
    // Installers carry no state of their own, so they and the tests meet in this one static
    // vector.
    static std::vector<std::string> log;
    return log;
}

// The name hint tells this shared installer under which name it was requested; it is read while
// the install is running.
Result<void> install_modtest(lua_State* L) {
    install_log().push_back(binding_name_hint().value_or("<no hint>"));
    lua_newtable(L);
    auto done = ApiFunctionBuilder("modtest", "answer")
                    .callback(answer)
                    .signature("modtest.answer()")
                    .description("The answer.")
                    .register_in(L);
    if (!done) return done;
    // The log already holds this run, so its size is the run's number: 1 for the first run after a
    // clear. The number is on top of the stack, which puts the table at -2.
    lua_pushinteger(L, static_cast<int>(install_log().size()));
    lua_setfield(L, -2, "run");
    return publish_namespace(L, "modtest", true);
}

// Counts the failures still to come: with 1 the first install fails and the second succeeds. The
// value outlives a test, so tests that install `flaky` set it first.
int g_failures_left = 0;
Result<void> install_flaky(lua_State* L) {
    if (g_failures_left > 0) {
        --g_failures_left;
        return make_error("flaky: not ready");
    }
    lua_newtable(L);
    return publish_namespace(L, "flaky", true);
}

// Publishes nothing; its only trace is the log entry.
Result<void> install_shadow(lua_State*) {
    install_log().push_back("shadow");
    return {};
}

class BindingModules : public testing::LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        install_log().clear();
    }
    const BindingRegistry registry{
        {{"svgtest", install_modtest}, {"__svgtest", install_modtest}, {"flaky", install_flaky}}};
};

TEST_F(BindingModules, FoundByNameAndInstalledOncePerVm) {
    ASSERT_TRUE(ensure_binding_module(L, "svgtest", registry));
    ASSERT_TRUE(ensure_binding_module(L, "svgtest", registry));
    EXPECT_EQ(install_log(), (std::vector<std::string>{"svgtest"}));
    EXPECT_TRUE(binding_module_installed(L, "svgtest"));
    // `run` gives an error text or nothing, so a false result means the script's assert held.
    EXPECT_FALSE(run("assert(__modtest.answer() == 42)"));
    EXPECT_FALSE(binding_name_hint());

    // A second VM installs for itself.
    lua_State* other = luaL_newstate();
    ASSERT_TRUE(ensure_binding_module(other, "svgtest", registry));
    EXPECT_EQ(install_log().size(), 2u);
    // Done while `other` is still open, as the pointer is no longer valid after lua_close.
    forget_installed_binding_modules(other);
    lua_close(other);
}

TEST_F(BindingModules, AVmMadeAfterAnotherClosedInstallsAfresh) {
    {
        auto vm = luau::LuauState::create();
        ASSERT_TRUE(vm);
        ASSERT_TRUE(ensure_binding_module(vm->raw(), "svgtest", registry));
    }
    // The allocator usually hands the closed VM's address to the next one.
    auto next = luau::LuauState::create();
    ASSERT_TRUE(next);
    // A leftover entry for a reused address would answer true here, and the new VM would never get
    // its module.
    EXPECT_FALSE(binding_module_installed(next->raw(), "svgtest"));
    ASSERT_TRUE(ensure_binding_module(next->raw(), "svgtest", registry));
    EXPECT_EQ(install_log().size(), 2u);
}

// An unknown name is not an error, but it is not recorded as installed either.
TEST_F(BindingModules, UnknownNameInstallsNothingAndSucceeds) {
    EXPECT_TRUE(ensure_binding_module(L, "no-such-module", registry));
    EXPECT_FALSE(binding_module_installed(L, "no-such-module"));
}

TEST_F(BindingModules, InstallingEveryModuleRunsSharedInstallersOncePerName) {
    g_failures_left = 0;
    ASSERT_TRUE(install_binding_namespaces(L, registry));
    std::vector<std::string> runs = install_log();
    // Sorted because the order in which modules are installed is not what is tested.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<std::string>{"__svgtest", "svgtest"}));
    // One global remains: the table of the second run.
    EXPECT_FALSE(run("assert(__modtest.run == 2) assert(__flaky ~= nil)"));
}

TEST_F(BindingModules, AFailedInstallIsRetriedByALaterRequest) {
    g_failures_left = 1;
    auto first = ensure_binding_module(L, "flaky", registry);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "flaky: not ready");
    // A failed attempt must not count as installed, or the second request would skip the
    // installer.
    EXPECT_FALSE(binding_module_installed(L, "flaky"));
    EXPECT_TRUE(ensure_binding_module(L, "flaky", registry));
    EXPECT_TRUE(binding_module_installed(L, "flaky"));
}

TEST_F(BindingModules, RuntimeModulesInstallButNeverShadowTheRegistry) {
    register_runtime_binding_module("svgtest", install_shadow);
    register_runtime_binding_module("plugin_only", install_shadow);
    ASSERT_TRUE(ensure_binding_module(L, "svgtest", registry));
    ASSERT_TRUE(ensure_binding_module(L, "plugin_only", registry));
    // "svgtest" exists in both places and ran the registry's installer, which logs its name;
    // "plugin_only" exists only at runtime and logged "shadow".
    EXPECT_EQ(install_log(), (std::vector<std::string>{"svgtest", "shadow"}));
    auto locked = lock_runtime_module_map();
    // Runtime modules are registered without naming a VM, so they would stay for later tests
    // unless taken out here.
    locked.map.erase("svgtest");
    locked.map.erase("plugin_only");
}

}  // namespace
}  // namespace vorn::scripting
