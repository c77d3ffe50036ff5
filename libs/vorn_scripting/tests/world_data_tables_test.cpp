/*
 * These tests drive the `__world_data` script table in a fresh VM per test. Rows handed to
 * `apply_world_data_rows` form the mirror that reads answer from, while writes leave the mirror
 * alone and become queued commands tied to a promise id. Watchers hear the differences between one
 * mirror update and the next, but only once `dispatch_world_data_changes` runs. Scripts check
 * themselves with `assert`, and the C++ side inspects what they left in the queue, the log or
 * their globals.
 */
#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/task_runner.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

class WorldDataTables : public ::testing::Test {
  protected:
    // The world data state lives outside the VM, so it is reset before the globals are registered.
    // The log ring is cleared last, which keeps entries logged during registration out of a test's
    // counts.
    void SetUp() override {
        reset_world_data_state();
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        log::log_ring_clear();
    }
    // Runs while `vm` is still engaged, because `forget_installed_binding_modules` needs its main
    // state.
    void TearDown() override {
        reset_world_data_state();
        forget_installed_binding_modules(vm->main_state());
    }
    // Returns nothing on success, otherwise the message of the first stage that failed: compile,
    // load or call. A failed Luau `assert` surfaces as a call error, so one comparison with
    // `std::nullopt` covers the whole script. Globals a script sets remain for later calls in the
    // same test.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::optional<luau::LuauVm> vm;
};

TEST_F(WorldDataTables, ReadsAnswerFromTheMirror) {
    // Shared rows are namespace, key, value; user rows put the owner first. "top" appears twice,
    // so 12 replaces 10 and the namespace ends up with two keys, not three.
    apply_world_data_rows(
        {{"scores", "top", "10"}, {"scores", "low", "1"}, {"scores", "top", "12"}},
        {{"u1", "inv", "sword", "true"}, {"u2", "inv", "shield", "{}"}});
    EXPECT_EQ(run(R"lua(
        local d = __world_data
        assert(d.get("scores", "top") == "12", "a later row replaces an earlier one")
        assert(d.get("scores", "none") == nil and d.get("nope", "top") == nil)
        assert(d.has("scores", "low") and not d.has("scores", "none"))
        local list = d.list("scores")
        assert(list.top == "12" and list.low == "1")
        assert(#d.keys("scores") == 2 and #d.keys("unknown") == 0 and next(d.list("unknown")) == nil)
        assert(d.userGet("u1", "inv", "sword") == "true" and d.userGet("u3", "inv", "sword") == nil)
        assert(d.userHas("u2", "inv", "shield") and not d.userHas("u2", "inv", "sword"))
        assert(d.userList("u2", "inv").shield == "{}" and d.userKeys("u1", "inv")[1] == "sword")
        local players = d.userPlayers()
        assert(#players == 2 and players[1] == "u1" and players[2] == "u2")
    )lua"),
              std::nullopt);
}

TEST_F(WorldDataTables, WritesQueueTheirCommandOrRejectTheirPromise) {
    // Refused writes return a promise id just as accepted ones do. The ids are globals so that the
    // second script can poll them.
    EXPECT_EQ(run(R"lua(
        ok_set = __world_data.set("scores", "top", "")
        ok_user = __world_data.userDelete("inv", "sword")
        bad_namespace = __world_data.set("", "top", "1")
        bad_key = __world_data.userSet("inv", "", "1")
        for _, id in ipairs({ ok_set, ok_user, bad_namespace, bad_key }) do
            assert(string.sub(id, 1, 8) == "promise_", id)
        end
    )lua"),
              std::nullopt);
    // Four calls leave two commands, in call order: an empty namespace or key never reaches the
    // queue, whereas an empty value is accepted.
    auto queued = take_pending_mutations(script_host(vm->main_state()));
    ASSERT_EQ(queued.size(), 2u);
    const auto* set = queued[0].command.as<WorldDataWrite>();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->op, WorldDataOp::SharedSet);
    EXPECT_EQ(set->value_json, "");
    const auto* removal = queued[1].command.as<WorldDataWrite>();
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->op, WorldDataOp::UserDelete);
    EXPECT_EQ(removal->key, "sword");
    // Completions are drained before the rejections are taken. `ok_set` must still be unsettled
    // afterwards, although its command has already left the queue.
    drain_async_completions();
    EXPECT_EQ(run(R"lua(
        local ok, rejected = __promiseTryTake(bad_namespace)
        assert(ok and rejected["@@promise_rejected@@"] == "namespace must be a non-empty string", tostring(rejected))
        ok, rejected = __promiseTryTake(bad_key)
        assert(ok and rejected["@@promise_rejected@@"] == "key must be a non-empty string")
        assert(__promiseTryTake(ok_set) == false, "a queued write waits for the router")
    )lua"),
              std::nullopt);
}

TEST_F(WorldDataTables, WatchersHearTheDifferencesOfEachMirrorUpdate) {
    // Applied before anyone watches, so the setting of "before" is never reported.
    apply_world_data_rows({{"s", "before", "1"}}, {});
    EXPECT_EQ(run(R"lua(
        heard = {}
        first = __world_data.watch(function(scope, owner, ns, key, kind)
            table.insert(heard, table.concat({ scope, owner, ns, key, kind }, "|"))
        end)
        second = __world_data.watch(function() error("watcher broke") end)
        assert(first == 1 and second == 2)
        assert(not pcall(__world_data.watch, 5))
    )lua"),
              std::nullopt);
    // Each call replaces the whole mirror. Here "before" is unchanged and silent, while "k" and
    // "a" are new: two events. The next update changes "k" and omits "before" and "a", giving one
    // set and two deletes, five events in total.
    apply_world_data_rows({{"s", "before", "1"}, {"s", "k", "1"}}, {{"u1", "inv", "a", "x"}});
    dispatch_world_data_changes();
    apply_world_data_rows({{"s", "k", "2"}}, {});
    dispatch_world_data_changes();
    // Only the numeric id counts: the string "1" removes nothing, even though `first` is 1.
    EXPECT_EQ(run(R"lua(
        local expected = { "shared||s|k|set", "user|u1|inv|a|set", "shared||s|k|set", "shared||s|before|delete",
                           "user|u1|inv|a|delete" }
        assert(#heard == #expected, table.concat(heard, ", "))
        for i, line in ipairs(expected) do assert(heard[i] == line, heard[i]) end
        assert(__world_data.unwatch(second) == true and __world_data.unwatch(second) == false)
        assert(__world_data.unwatch("1") == false)
    )lua"),
              std::nullopt);
    // The throwing watcher logs one error for each of the five events and does not stop the first
    // watcher from hearing them.
    std::size_t errors = 0;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.level == "ERROR" &&
            entry.message.rfind("[runtime_data.onChange] callback error (", 0) == 0)
            ++errors;
    EXPECT_EQ(errors, 5u);
}

TEST_F(WorldDataTables, FunctionsAreDocumentedAtTheInternalLevel) {
    for (const char* name : {"get", "userPlayers", "watch", "unwatch"}) {
        auto doc = api_doc_for(std::string("world_data/") + name);
        ASSERT_TRUE(doc) << name;
        EXPECT_TRUE(doc->internal) << name;
    }
}

}  // namespace
}  // namespace vorn::scripting
