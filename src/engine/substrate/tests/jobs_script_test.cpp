// `__jobs` and the builtin `jobs` module in a Luau state against the real bridge, and Luau
// jobs run by the runner in that state.

#include "substrate_fixture.hpp"

#include "vorn_engine/substrate/jobs.hpp"

#include <vorn_scripting/ffi_callbacks/jobs_table.hpp>

#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vorn::engine {
namespace {

class JobsScript : public testing::SubstrateWorld {
  protected:
    void SetUp() override {
        SubstrateWorld::SetUp();
        take_pending_job_releases();
        L = luaL_newstate();
        scripting::install_substrate_callbacks(scripting::script_host(L), table);
        luaL_openlibs(L);
        lua_newtable(L);
        for (auto& function : scripting::jobs_functions())
            ASSERT_TRUE(function.register_in(L).ok());
        ASSERT_TRUE(scripting::publish_namespace(L, "jobs", true).ok());
    }
    void TearDown() override {
        scripting::clear_substrate_callbacks(scripting::script_host(L));
        lua_close(L);
    }

    std::optional<std::string> run(const std::string& code, const char* chunk = "=test") {
        return testing::run_luau(L, code, chunk);
    }

    void load_jobs_module() {
        std::ifstream in(std::string(VORN_SOURCE_DIR) + "/src/lua/lib/modules/jobs.luau");
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty());
        ASSERT_EQ(run("jobs = (function() " + text.str() + " end)()"), std::nullopt);
    }

    nlohmann::json row(JobId id) {
        auto r = table.job_inspect(table.context, id);
        return r ? r->get() : nlohmann::json();
    }

    lua_State* L = nullptr;
};

TEST_F(JobsScript, RegisterFillsTheOriginFromTheCallingFrame) {
    EXPECT_EQ(run(R"lua(
    local function register(d) return __jobs.register(d) end
    local id = register({ phase = "main", executor = { kind = "stub" }, metadata = { f = print } })
    assert(id == 1, id)
    assert(__jobs.register({ phase = "main", executor = { kind = "stub" }, origin = "mine" }) == 2)
    assert(__jobs.register({ phase = "main", executor = { kind = "nope" } }) == 0)
  )lua",
                  "@world/spawner.luau"),
              std::nullopt);
    EXPECT_EQ(row(1)["origin"], "@world/spawner.luau:2");             // the nearest Luau frame
    EXPECT_EQ(row(1)["metadata"], (nlohmann::json{{"f", nullptr}}));  // functions become null
    EXPECT_EQ(row(2)["origin"], "mine");
}

TEST_F(JobsScript, IdsOtherThanPositiveNumbersNeverReachTheRegistry) {
    EXPECT_EQ(run(R"lua(
    local id = __jobs.register({ name = "n", phase = "main", executor = { kind = "stub" } })
    for _, bad in ipairs({ 0, -5 }) do
      assert(__jobs.pause(bad) == false and __jobs.resume(bad) == false and __jobs.destroy(bad) == false)
      assert(__jobs.status(bad) == nil and __jobs.inspect(bad) == nil)
    end
    assert(__jobs.id_by_name("n") == id and __jobs.id_by_name("other") == 0)
    assert(__jobs.pause(id) and __jobs.status(id) == "pending" and __jobs.inspect(id).paused == true)
    assert(__jobs.resume(id) and __jobs.inspect(id).paused == false)
    assert(#__jobs.list() == 1 and #__jobs.list("") == 1 and #__jobs.list("main") == 1 and #__jobs.list("x") == 0)
    assert(__jobs.list()[1].name == "n")
    assert(__jobs.destroy(id) and not __jobs.destroy(id) and __jobs.status(id) == nil)
  )lua"),
              std::nullopt);
}

TEST_F(JobsScript, BeforePublicationEveryCallAnswersItsDefault) {
    scripting::clear_substrate_callbacks(scripting::script_host(L));
    EXPECT_EQ(run(R"lua(
    assert(__jobs.register({ phase = "main", executor = { kind = "stub" } }) == 0)
    assert(__jobs.register_luau({ phase = "main" }, function() end) == 0)
    assert(__jobs.pause(1) == false and __jobs.status(1) == nil and __jobs.id_by_name("x") == 0)
    local rows = __jobs.list()
    assert(type(rows) == "table" and #rows == 0)
  )lua"),
              std::nullopt);
}

TEST_F(JobsScript, LuauJobsRunEveryFrameUntilTheyFail) {
    EXPECT_EQ(run(R"lua(
    ticks = 0
    order = {}
    good = __jobs.register_luau({ name = "good", phase = "main" }, function()
      ticks += 1
      table.insert(order, "good")
    end)
    first = __jobs.register_luau({ phase = "main", executor = { kind = "luau" },
                                   ordering = { before = { "good" } } }, function()
      table.insert(order, "first")
    end)
    bad = __jobs.register_luau({ phase = "main" }, function() error("boom", 0) end)
    assert(good > 0 and first > 0 and bad > 0)
    assert(__jobs.inspect(good).executor == "luau")
    -- A kind given by the descriptor is kept; the function id is injected regardless.
    assert(__jobs.register_luau({ phase = "main", executor = { kind = "stub" } }, function() end) > 0)
  )lua"),
              std::nullopt);
    run_substrate_jobs(world, L);
    run_substrate_jobs(world, L);
    EXPECT_EQ(run(R"lua(
    assert(ticks == 2, ticks)
    assert(order[1] == "first" and order[2] == "good", order[1])
    assert(__jobs.status(bad) == "errored")
    assert(__jobs.inspect(bad).last_error == "boom")
    assert(__jobs.status(good) == "pending")
  )lua"),
              std::nullopt);
    EXPECT_EQ(row(4)["executor"], "stub");
    EXPECT_TRUE(row(4)["executor_detail"].empty());
}

TEST_F(JobsScript, ARunawayOrFailingJobIsStoppedAndLoggedOnce) {
    luau::set_interrupt_slot(0, luau::execute_watchdog_interrupt);
    lua_callbacks(L)->interrupt = luau::interrupt_dispatcher;
    log::log_ring_clear();
    EXPECT_EQ(run(R"lua(
    spin = __jobs.register_luau({ name = "spin", phase = "main" }, function()
      while true do pcall(function() while true do end end) end
    end)
    coded = __jobs.register_luau({ name = "coded", phase = "main" }, function() error({ code = 42 }) end)
  )lua"),
              std::nullopt);
    // A pending stop cuts every run to the stop grace, so the runaway ends quickly while each job
    // still gets a budget of its own.
    luau::request_script_stop();
    for (int frame = 0; frame < 3; ++frame)
        run_substrate_jobs(world, L);
    luau::clear_script_stop_request();
    EXPECT_EQ(luau::execute_deadline(), 0u);
    EXPECT_EQ(
        run(std::string(R"lua(
    assert(__jobs.status(spin) == "errored")
    assert(__jobs.inspect(spin).last_error == ")lua") +
            std::string(luau::kExecuteWatchdogText) + R"lua(", __jobs.inspect(spin).last_error)
    assert(__jobs.status(coded) == "errored")
    assert(__jobs.inspect(coded).last_error == "{code = 42}", __jobs.inspect(coded).last_error)
  )lua"),
        std::nullopt);
    std::map<std::string, int> logged;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.rfind("[substrate] job '", 0) == 0) ++logged[entry.message];
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged["[substrate] job 'coded' (main) errored: {code = 42}"], 1);
    EXPECT_EQ(logged[std::string("[substrate] job 'spin' (main) errored: ") +
                     std::string(luau::kExecuteWatchdogText)],
              1);
}

TEST_F(JobsScript, ALuauJobMayUseTheJobApiWhileItRuns) {
    EXPECT_EQ(run(R"lua(
    spawned = 0
    __jobs.register_luau({ name = "spawner", phase = "main" }, function()
      spawned = __jobs.register({ phase = "late", executor = { kind = "stub" } })
      __jobs.pause(__jobs.id_by_name("spawner"))
    end)
  )lua"),
              std::nullopt);
    run_substrate_jobs(world, L);
    EXPECT_EQ(run("assert(spawned > 0 and __jobs.inspect(spawned).phase == 'late')"), std::nullopt);
    EXPECT_EQ(state().phases, (std::vector<std::string>{"main", "late"}));
}

TEST_F(JobsScript, ChangesMadeByAJobReachLaterPhasesOfTheSameFrameOnly) {
    EXPECT_EQ(run(R"lua(
    ran = {}
    __jobs.register_luau({ name = "pauser", phase = "main" }, function()
      __jobs.pause(__jobs.id_by_name("same"))
      __jobs.pause(__jobs.id_by_name("later"))
    end)
    __jobs.register_luau({ name = "same", phase = "main", ordering = { after = { "pauser" } } }, function()
      table.insert(ran, "same")
    end)
    __jobs.register_luau({ name = "later", phase = "late" }, function() table.insert(ran, "later") end)
  )lua"),
              std::nullopt);
    run_substrate_jobs(world, L);
    // The phase was copied before its first job paused "same"; "late" was copied afterwards.
    EXPECT_EQ(run("assert(#ran == 1 and ran[1] == 'same', #ran)"), std::nullopt);
    run_substrate_jobs(world, L);
    EXPECT_EQ(run("assert(#ran == 1, #ran)"), std::nullopt);
}

TEST_F(JobsScript, DestroyReleasesTheRunFunctionWithTheLastReference) {
    EXPECT_EQ(run(R"lua(
    id = __jobs.register_luau({ phase = "main" }, function() end)
  )lua"),
              std::nullopt);
    const JobId id = 1;
    const int ref = row(id)["executor_detail"]["luau_fn_id"];
    state().jobs->registry.jobs.at(id).refcount = 2;
    EXPECT_EQ(run("assert(__jobs.destroy(id))"), std::nullopt);
    // Still registered: the function must stay reachable for the runner.
    lua_getref(L, ref);
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    run_substrate_jobs(world, L);
    EXPECT_EQ(row(id)["status"], "pending");
    EXPECT_EQ(run("assert(__jobs.destroy(id))"), std::nullopt);
    lua_getref(L, ref);
    EXPECT_FALSE(lua_isfunction(L, -1));
    lua_pop(L, 1);
}

TEST_F(JobsScript, ALuauJobWhoseFunctionWasReleasedFailsWithItsReference) {
    const JobId id = register_job(
        state(), vorn::reflect::JsonValue(nlohmann::json{
                     {"phase", "main"}, {"executor", {{"kind", "luau"}, {"luau_fn_id", 4096}}}}));
    run_substrate_jobs(world, L);
    EXPECT_EQ(row(id)["last_error"],
              "[substrate] luau job ref 4096 is not a function — was it unref'd before the "
              "dispatch fired?");
}

TEST_F(JobsScript, JobsModuleWrapsTheNamespaceInHandles) {
    load_jobs_module();
    EXPECT_EQ(run(R"lua(
    local runs = 0
    local h = jobs.register({ name = "wave", phase = "main", executor = { kind = "luau" } }, function() runs += 1 end)
    assert(h and h.id > 0 and h:status() == "pending")
    assert(h:info().name == "wave" and h:info().executor == "luau")
    assert(jobs.find("wave").id == h.id and jobs.find("none") == nil)
    assert(jobs.inspect(h).id == h.id and jobs.inspect(h.id).id == h.id)
    local stub = jobs.register({ phase = "main", executor = { kind = "stub" } })
    assert(stub and #jobs.list("main") == 2 and #jobs.list() == 2)
    assert(jobs.register({ phase = "main", executor = { kind = "luau" } }) == nil, "luau without a function")
    assert(jobs.register({ executor = { kind = "stub" } }) == nil)
    assert(h:pause() and h:info().paused and h:resume())
    assert(h:destroy() and h.id == 0 and not h:destroy() and not h:alive())
    assert(stub:alive())
  )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine
