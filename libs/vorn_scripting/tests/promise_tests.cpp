/*
 * Checks how a task that yields '__await' with a key receives the result settled for that key. A
 * typical test parks a task with await, settles the key from C++, steps the scheduler with frame
 * and reads the globals that the task wrote. Settling only makes the waiter ready; the scheduler
 * step resumes it. A result that finds no waiter is kept for a later await or a take call, and a
 * posted result needs one step more because it is drained first. A parameterized test covers the
 * text that script values are turned into.
 */
#include "scheduler_vm.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::scripting {
namespace {

class Promises : public testing::SchedulerVm {
  protected:
    // Spawns a task that waits on the key and, once resumed, stores the value in the global named
    // by target and its type in target_type. The key is passed through a global, so it needs no
    // quoting inside the source. The task runs up to its yield during spawn_task, so the waiter is
    // in place on return and the next call may overwrite that global. Returns 0 if spawning
    // failed, after recording the failure.
    TaskId await(const std::string& key, const std::string& target = "got") {
        lua_pushlstring(L, key.data(), key.size());
        lua_setglobal(L, "key");
        load(target + " = coroutine.yield('__await', key); " + target + "_type = type(" + target +
             ")");
        auto task = spawn_task(L, "task.spawn", std::nullopt, false);
        lua_pop(L, 1);
        EXPECT_TRUE(task.ok());
        return task.ok() ? *task : 0;
    }
    // Tests count in these steps: a promise settled directly reaches its waiter in one, a posted
    // result in two.
    void frame() { tick_task_scheduler(L, 1.0 / 60, false, false); }
};

struct ValueTextCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    ScriptValue value;
    // Empty when the value has no text: null itself, or a container that cannot be written as
    // JSON.
    std::optional<std::string> text;
};
// googletest finds this function by argument type and prints the case's name in reports; without
// it the struct would be shown as raw bytes.
void PrintTo(const ValueTextCase& c, std::ostream* out) {
    *out << c.name;
}

class ValueTexts : public ::testing::TestWithParam<ValueTextCase> {};

TEST_P(ValueTexts, AreWhatAnAwaitingTaskReceives) {
    EXPECT_EQ(script_value_text(GetParam().value), GetParam().text);
}

// Scalars are written bare and containers as JSON, so the same kind of value can differ by place:
// 3.0 alone gives 3, but 2.0 inside an object gives 2.0, and NaN alone gives NaN but null inside
// an array, since JSON has no NaN. Object keys come out sorted, a before b. An asset reference
// leaves out whichever of type and name it lacks.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueTexts,
    ::testing::Values(
        ValueTextCase{"null", ScriptValue(), std::nullopt},
        ValueTextCase{"true", ScriptValue(true), "true"},
        ValueTextCase{"whole", ScriptValue(double(3.0)), "3"},
        ValueTextCase{"half", ScriptValue(double(0.5)), "0.5"},
        ValueTextCase{"negative_zero", ScriptValue(double(-0.0)), "-0"},
        ValueTextCase{"large", ScriptValue(double(1e21)), "1000000000000000000000"},
        ValueTextCase{"nan", ScriptValue(double(std::nan(""))), "NaN"},
        ValueTextCase{"minus_infinity",
                      ScriptValue(double(-std::numeric_limits<double>::infinity())), "-inf"},
        ValueTextCase{"string", ScriptValue("plain"), "plain"},
        ValueTextCase{"object_sorted",
                      ScriptValue(ScriptObject{{"b", ScriptValue(1.0)}, {"a", ScriptValue(2.0)}}),
                      "{\"a\":2.0,\"b\":1.0}"},
        ValueTextCase{"array_with_nan",
                      ScriptValue(ScriptArray{ScriptValue(std::nan("")), ScriptValue()}),
                      "[null,null]"},
        ValueTextCase{"asset_ref", ScriptValue(AssetRefValue{"g-1", "mesh", std::nullopt}),
                      "{\"__ref\":\"g-1\",\"type\":\"mesh\"}"},
        ValueTextCase{
            "nested_asset_ref",
            ScriptValue(ScriptObject{{"m", ScriptValue(AssetRefValue{"g-2", std::nullopt, "n"})}}),
            "{\"m\":{\"__ref\":\"g-2\",\"name\":\"n\"}}"},
        ValueTextCase{"invalid_utf8_in_array", ScriptValue(ScriptArray{ScriptValue("\xff")}),
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// resolve_promise does not run the task itself, so the global is still nil until the frame.
// Resuming the waiter also uses up the settled value.
TEST_F(Promises, AResolvedValueWakesTheWaiterOnTheNextFrame) {
    const std::string key = create_promise();
    await(key);
    resolve_promise(key, ScriptValue(double(3)));
    EXPECT_TRUE(global_is_nil("got")) << "resumed only by the frame service";
    frame();
    EXPECT_EQ(global_string("got"), "3");
    EXPECT_FALSE(take_settled_promise(key)) << "the consumed value left the promise table";
}

// Checks the type global because got would be nil both for a task resumed with nil and for one
// that never ran; got_type holds the string "nil" only in the first case.
TEST_F(Promises, ResolvingWithNullResumesWithNil) {
    const std::string key = create_promise();
    await(key);
    resolve_promise(key, ScriptValue());
    frame();
    EXPECT_EQ(global_string("got_type"), "nil");
}

// The key never went through create_promise and has no waiter when it is resolved. The result is
// held, and the await that comes later takes it away.
TEST_F(Promises, AnEarlyResultIsHandedToTheLaterAwait) {
    resolve_promise("early", ScriptValue("first"));
    await("early");
    frame();
    EXPECT_EQ(global_string("got"), "first");
    EXPECT_FALSE(take_early_result("early"));
}

// A completion is used up by one waiter, the one that began waiting first. The other stays in the
// awaiting list, hence the size of 1.
TEST_F(Promises, OneCompletionWakesOnlyTheFirstWaiter) {
    await("shared", "a");
    await("shared", "b");
    EXPECT_TRUE(complete_awaited_promise("shared", std::string("v")));
    frame();
    EXPECT_EQ(global_string("a"), "v");
    EXPECT_TRUE(global_is_nil("b"));
    EXPECT_EQ(scheduler().awaiting.size(), 1u);
}

// A rejection does not raise inside the waiting task. It resumes normally with a table whose
// marker key holds the reason, so the script has to look for that key.
TEST_F(Promises, ARejectionArrivesAsATableWithTheMarker) {
    const std::string key = create_promise();
    await(key);
    reject_promise(key, "went wrong");
    frame();
    ASSERT_EQ(global_string("got_type"), "table");
    run("marker = got['@@promise_rejected@@']");
    EXPECT_EQ(global_string("marker"), "went wrong");
}

TEST_F(Promises, ARejectionNobodyAwaitsIsLoggedOnce) {
    // The log ring is shared, so it is emptied first and the count covers this rejection alone.
    log::log_ring_clear();
    reject_promise("lonely", "no one listens");
    std::size_t records = 0;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message == "[async] no one listens") ++records;
    EXPECT_EQ(records, 1u);
    EXPECT_TRUE(take_settled_promise("lonely")) << "the rejection stays settled";
}

// With its only waiter cancelled, the completion wakes nobody and returns false; the value is then
// held as an early result instead of being lost.
TEST_F(Promises, ACancelledWaiterIsNotWokenAndTheValueWaits) {
    const TaskId task = await("k");
    cancel_task(scheduler(), task);
    EXPECT_FALSE(complete_awaited_promise("k", std::string("v")));
    EXPECT_EQ(take_early_result("k"), std::optional<std::string>("v"));
}

// Here the cancel comes after settling, when the task has already been handed its value. The
// second frame rules out a resume that is merely late.
TEST_F(Promises, ATaskCancelledAfterItsPromiseSettledNeverResumes) {
    const std::string key = create_promise();
    const TaskId task = await(key);
    resolve_promise(key, ScriptValue("v"));  // the waiter is ready for the next frame
    cancel_task(scheduler(), task);
    frame();
    frame();
    EXPECT_TRUE(global_is_nil("got"));
    EXPECT_FALSE(take_settled_promise(key)) << "the value left with the cancelled task";
}

TEST_F(Promises, APromiseKeepsItsFirstResult) {
    // Settled twice before anyone awaits it, and again after its waiter has the value.
    const std::string early = create_promise();
    resolve_promise(early, ScriptValue("first"));
    resolve_promise(early, ScriptValue("second"));
    reject_promise(early, "third");
    await(early);
    frame();
    EXPECT_EQ(global_string("got"), "first");

    const std::string awaited = create_promise();
    await(awaited, "later");
    resolve_promise(awaited, ScriptValue("one"));
    // Takes the posted route while the promise is already settled with "one". The frames below
    // give it time to be drained, and it must neither replace the first value nor stay behind.
    post_async_success(awaited, std::string("two"));
    frame();
    frame();
    EXPECT_EQ(global_string("later"), "one");
    EXPECT_FALSE(take_early_result(awaited)) << "the second result is not kept for a later await";

    // Results that arrive before an await, on a key with no promise entry, keep the first too.
    EXPECT_FALSE(complete_awaited_promise("bare", std::string("a")));
    // Both calls answer false because nobody is waiting, so the return value does not tell which
    // value was kept; the take below does.
    EXPECT_FALSE(complete_awaited_promise("bare", std::string("b")));
    EXPECT_EQ(take_early_result("bare"), std::optional<std::string>("a"));
}

// The waiter is found by key alone, whichever VM it lives in, but it is resumed by ticking its own
// VM, so the tick below is given O rather than the fixture's state.
TEST_F(Promises, AWaiterInAnotherVmIsWokenByThisThread) {
    auto other = luau::LuauVm::create();
    ASSERT_TRUE(other.ok());
    lua_State* O = other->main_state();
    load("other_got = coroutine.yield('__await', 'cross')", O);
    ASSERT_TRUE(spawn_task(O, "task.spawn", std::nullopt, false).ok());
    lua_pop(O, 1);
    EXPECT_TRUE(complete_awaited_promise("cross", std::string("hello")));
    tick_task_scheduler(O, 0.1, false, false);
    lua_getglobal(O, "other_got");
    EXPECT_STREQ(lua_tostring(O, -1), "hello");
    lua_pop(O, 1);
    // Drops the scheduler's state for this VM while the VM still exists; it is closed when the
    // test returns.
    forget_task_scheduler(O);
}

// Looks in both places where a result can be held, the early results and the promise table, since
// a copy left in either could be delivered a second time.
TEST_F(Promises, APostedSuccessCompletesItsWaiterExactlyOnce) {
    const std::string key = create_promise();
    await(key);
    post_async_success(key, std::string("42"));
    frame();  // drains: the waiter becomes ready
    frame();  // resumes it
    EXPECT_EQ(global_string("got"), "42");
    EXPECT_FALSE(take_early_result(key)) << "no second completion left behind";
    EXPECT_FALSE(take_settled_promise(key)) << "the consumed value left the promise table";

    // A later await of the same key must wait for a new result, not replay the old one.
    await(key, "again");
    frame();
    frame();
    EXPECT_TRUE(global_is_nil("again"));
}

// A posted failure takes the same two frames as a posted success and ends in the same marker table
// as reject_promise.
TEST_F(Promises, APostedFailureRejects) {
    const std::string key = create_promise();
    await(key);
    post_async_failure(key, "disk full");
    frame();
    frame();
    run("marker = got['@@promise_rejected@@']");
    EXPECT_EQ(global_string("marker"), "disk full");
}

// No frame runs here: the result is recorded when the promise completes, not when the task
// resumes. The summary keeps the text as it is, while the JSON form adds outer quotes and escapes
// the inner ones.
TEST_F(Promises, APromiseResultIsRecordedOnTheTask) {
    const TaskId task = await("rec");
    complete_awaited_promise("rec", std::string("text \"quoted\""));
    const auto& info = scheduler().infos.at(task);
    EXPECT_EQ(info.result_summary, "text \"quoted\"");
    EXPECT_EQ(info.result_json, "\"text \\\"quoted\\\"\"");
}

}  // namespace
}  // namespace vorn::scripting
