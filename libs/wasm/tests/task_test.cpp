// Guest calls as tasks: a host function suspends the guest, its frames stay on the heap, and
// the host resumes it later with the results, several tasks interleaved.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// Suspends guest calls inside a host function and resumes them from the test with results of its
// choosing. The fixture's wait import records its argument, then either suspends the calling task
// or answers 1 at once, as the suspend switch says. A task begun with start runs until its first
// suspension or its end; each resume delivers the results for the pending wait and runs on to the
// next. Tasks share one store and instance but keep separate frames, which is what the
// interleaving checks.
struct Tasks {
    Store store;
    Instance* instance = nullptr;
    std::vector<int32_t> asked;  // what `wait` was called with, in order
    bool suspend = true;

    Tasks() {
        Imports imports;
        imports[{"env", "wait"}] =
            store.add_host_func(FuncType{{ValType::I32}, {ValType::I32}},
                                [this](HostCall& call) -> std::optional<std::string> {
                                    asked.push_back(static_cast<int32_t>(call.args[0]));
                                    if (suspend)
                                        call.suspend();
                                    else
                                        call.results[0] = 1;
                                    return std::nullopt;
                                });
        auto module = compile(fixture("host/tasks.wasm"));
        EXPECT_TRUE(module.ok()) << module.error();
        auto inst = store.instantiate(*module, imports);
        EXPECT_TRUE(inst.ok()) << inst.error();
        instance = *inst;
    }
    std::shared_ptr<Task> start(const char* name, int32_t arg) {
        Value v = Value::i32(arg);
        // The argument is passed as a span over a local variable, which lives until start returns.
        auto t = store.start(*store.exported(*instance, name), {&v, 1});
        EXPECT_TRUE(t.ok()) << t.error();
        // A null pointer reports the failure to the test, because ASSERT cannot be used in a
        // function that returns a value.
        return t.ok() ? *t : nullptr;
    }
};

TEST(Tasks, InterleavedTasksSuspendAndResumeWithTheHostsResults) {
    Tasks t;
    auto a = t.start("sum_waits", 3);
    auto b = t.start("sum_waits", 2);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(Store::finished(*a));
    EXPECT_FALSE(Store::finished(*b));
    // Both tasks have run up to their first wait, in the order they were started.
    EXPECT_EQ(t.asked, (std::vector<int32_t>{3, 2}));
    // a gets 10, 20, 30; b gets 100, 200, resumed in turns
    const uint64_t for_a[] = {10, 20, 30}, for_b[] = {100, 200};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(t.store.resume(*a, {&for_a[i], 1}).ok());
        // The second task waits twice and the first three times, so the last round resumes only
        // the first.
        if (i < 2) {
            ASSERT_TRUE(t.store.resume(*b, {&for_b[i], 1}).ok());
        }
    }
    ASSERT_TRUE(Store::finished(*a));
    ASSERT_TRUE(Store::finished(*b));
    EXPECT_EQ(Store::results(*a)[0].as_i32(), 60);
    EXPECT_EQ(Store::results(*b)[0].as_i32(), 300);
    // After the opening 3 and 2, the first task asks 2, the second 1, then the first 1. Frames
    // mixed up between tasks would change this order or the sums.
    EXPECT_EQ(t.asked, (std::vector<int32_t>{3, 2, 2, 1, 1}));
    // A finished task has no pending wait, so a further resume is an error and does not run it
    // again.
    auto again = t.store.resume(*a, {&for_a[0], 1});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "the task is not suspended");
}

TEST(Tasks, FramesOfADeepRecursionSurviveTheSuspension) {
    Tasks t;
    auto task = t.start("deep", 500);
    ASSERT_TRUE(task);
    ASSERT_FALSE(Store::finished(*task));
    // a plain call meanwhile runs on the store's own thread and does not disturb the task
    t.suspend = false;
    auto plain = t.store.call(*t.instance, "sum_waits", {Value::i32(4)});
    ASSERT_TRUE(plain.ok()) << plain.error();
    // With suspension off each wait answers 1, so four waits add up to 4.
    EXPECT_EQ((*plain)[0].as_i32(), 4);
    const uint64_t result = 7;
    ASSERT_TRUE(t.store.resume(*task, {&result, 1}).ok());
    ASSERT_TRUE(Store::finished(*task));
    // The recursion adds 500 + 499 + ... + 1 = 125250 on the way back, plus the 7 delivered by
    // resume. A frame lost while suspended would change the sum.
    EXPECT_EQ(Store::results(*task)[0].as_i32(), 500 * 501 / 2 + 7);
}

TEST(Tasks, OnlyATaskCanBeSuspended) {
    Tasks t;
    // The suspend switch is still on, so the host function tries to suspend a plain call, which
    // has no task to keep its frames.
    auto plain = t.store.call(*t.instance, "sum_waits", {Value::i32(1)});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "a host function cannot suspend a call that is not a task");
    auto task = t.start("sum_waits", 1);
    ASSERT_TRUE(task);
    const uint64_t two[] = {1, 2};
    // The wait import returns one i32, so the number of results handed to resume must be one.
    auto wrong = t.store.resume(*task, two);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "expected 1 results, got 2");
}

}  // namespace
}  // namespace wasm::test
