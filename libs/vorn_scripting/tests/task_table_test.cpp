/*
 * Exercises the Lua task library from scripts in a real Luau VM, with C++ serving frames in
 * between to move the scheduler on. A failed Lua assert comes back as text from run, so
 * std::nullopt means that all of a script's checks held. Each run is its own chunk, so whatever a
 * later run has to read is kept in Lua globals, while locals end with their script.
 */
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class TaskTable : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        // Schedulers are found by the VM's main state, so anything kept under the same key is
        // emptied before the globals are registered.
        reset_task_scheduler(vm->main_state());
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        // Cleared last, so log lines written during registration do not stay in the ring.
        log::log_ring_clear();
    }
    // The calls need the main state as their key, so they run here, while the vm member still
    // exists; it is destroyed with the fixture after this.
    void TearDown() override {
        reset_task_scheduler(vm->main_state());
        forget_task_scheduler(vm->main_state());
        forget_installed_binding_modules(vm->main_state());
    }
    // Returns nothing on success, or the error text of whichever stage failed: compiling, loading
    // or calling.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        // The leading '=' makes Luau use the chunk name as it stands. Error messages therefore
        // begin with "user:", while task.callerInfo returns the raw form "=user:11".
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        // Loading leaves the chunk's function on the stack, and this call runs it with no
        // arguments and no results.
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    // Advances the scheduler by a sixtieth of a second, so a few frames end a zero-length wait but
    // come nowhere near a wait of 100 seconds.
    void frame() { serve_frame(vm->main_state(), 1.0 / 60.0, false); }
    std::optional<luau::LuauVm> vm;
};

TEST_F(TaskTable, SpawnRunsTheFunctionWithItsArgumentsAndReturnsAHandle) {
    EXPECT_EQ(run(R"lua(
        assert(task.current() == nil and task.background() == false, "outside any task")
        local seen, inside
        local handle = task.spawn(function(a, b)
            seen = a + b
            inside = task.current()
        end, 2, 3)
        assert(seen == 5, "arguments did not reach the task")
        assert(type(handle) == "number" and handle >= 100000, tostring(handle))
        assert(inside == handle, "task.current inside the task")
        assert(task.callerInfo() == "=user:11", tostring(task.callerInfo()))
        assert(task.callerInfo(0) == nil and task.callerInfo(50) == nil)
        local ok, site = pcall(function() return task.callerInfo(2) end)
        assert(ok and site == "=[C]:0", "a C frame counts as a level: " .. tostring(site))
        for _, call in { function() task.spawn(5) end, function() task.spawnSystem("x") end,
            function() task.defer(true) end, function() task.onError(7) end } do
            local refused, message = pcall(call)
            assert(not refused and type(message) == "string", tostring(message))
        end
    )lua"),
              std::nullopt);
}

TEST_F(TaskTable, LibraryFunctionsYieldTheSchedulersTags) {
    // A bare coroutine stands in for the scheduler, so what the library yields arrives at the
    // test. select(2, ...) drops the success flag from resume and leaves the tag and its value.
    // Without arguments, wait yields 0 seconds and waitFrames yields 1 frame. The refused calls
    // run outside a task, which works because arguments are checked before anything is yielded.
    EXPECT_EQ(run(R"lua(
        local function first_yield(fn)
            local co = coroutine.create(fn)
            return select(2, coroutine.resume(co))
        end
        local tag, value = first_yield(function() return task.wait() end)
        assert(tag == "__wait" and value == 0)
        tag, value = first_yield(function() return task.waitFrames() end)
        assert(tag == "__waitFrames" and value == 1)
        tag, value = first_yield(function() return task.await("promise_7") end)
        assert(tag == "__await" and value == "promise_7")

        local ok, message = pcall(task.await, "")
        assert(not ok and string.find(message, "task.await: promise_id must be a non-empty string (got '')", 1, true), message)
        ok, message = pcall(task.await, nil)
        assert(not ok and string.find(message, "(got nil)", 1, true), message)
        ok, message = pcall(task.loop, 5)
        assert(not ok and string.find(message, "task.loop: fn must be a function, got number", 1, true), message)
    )lua"),
              std::nullopt);
    EXPECT_TRUE(api_doc_for("task/batched").has_value());
}

TEST_F(TaskTable, BatchedWorkSpreadsOverFramesAndCompletesOnce) {
    // With a count of 0 the work function is not called, but the completion function still runs at
    // once. With 250 items and no batch size, the first 100 are done inside the call itself and
    // the rest is left to later frames.
    EXPECT_EQ(run(R"lua(
        calls, done = 0, 0
        task.batched(0, function() calls += 1 end, 10, function() done += 1 end)
        assert(calls == 0 and done == 1)
        done = 0
        task.batched(250, function() calls += 1 end, nil, function() done += 1 end)
        assert(calls == 100, tostring(calls))
    )lua"),
              std::nullopt);
    // The 150 remaining items need two more batches, 100 and then 50. The third frame gives a
    // repeated completion call the chance to show up.
    frame();
    frame();
    frame();
    EXPECT_EQ(run("assert(calls == 250 and done == 1, calls .. ' ' .. done)"), std::nullopt);
}

TEST_F(TaskTable, ACancelledTaskIsNeverResumedAndErrorsReachTheHandler) {
    // The task is cancelled while parked in its wait, so resumed must stay false. Errors in
    // spawned tasks go to the handler and are not raised in the caller. After onError(nil) the old
    // handler is no longer called, and the script still runs to its end although the last task
    // fails.
    EXPECT_EQ(run(R"lua(
        resumed = false
        local handle = task.spawn(function()
            task.wait()
            resumed = true
        end)
        task.cancel(handle)

        caught = nil
        task.onError(function(message) caught = message end)
        task.spawn(function() error("spawned failure") end)
        assert(caught and string.find(caught, "spawned failure", 1, true), tostring(caught))
        caught = nil
        task.onError(nil)
        task.spawn(function() error("unheard") end)
        assert(caught == nil)
    )lua"),
              std::nullopt);
    // An uncancelled task.wait() would have resumed within these frames, so the flag is read only
    // after them.
    frame();
    frame();
    EXPECT_EQ(run("assert(resumed == false)"), std::nullopt);
}

TEST_F(TaskTable, WaitLengthsAreCheckedAndNaNIsSaidOncePerSite) {
    // The script puts its own log table in place of the global one to collect warnings. NaN is
    // accepted and replaced, by 0 seconds or 1 frame, while a wrong type raises an error. The
    // three waits in the for loop share one call site and give one warning; waitFrames stands on
    // another line and gives the second, and delay adds the third. Both the errors and the
    // warnings name the script's line.
    EXPECT_EQ(run(R"lua(
        warnings = {}
        log = { warn = function(message) table.insert(warnings, message) end }
        local function refused(fn, ...)
            local args = table.pack(...)
            local ok, message = pcall(function() return fn(table.unpack(args, 1, args.n)) end)
            assert(not ok, "accepted")
            return message
        end
        local cases = {
            { task.wait, { "x" }, "task.wait: seconds must be a number, got string" },
            { task.wait, { {} }, "task.wait: seconds must be a number, got table" },
            { task.waitFrames, { true }, "task.waitFrames: frames must be a number, got boolean" },
            { task.delay, { "x", print }, "task.delay: seconds must be a number, got string" },
            { task.delay, { 1, nil }, "task.delay: fn must be a function, got nil" },
        }
        for _, case in cases do
            local message = refused(case[1], table.unpack(case[2]))
            assert(string.find(message, case[3], 1, true), message)
            -- the error names the caller's line, not the library's
            assert(string.find(message, "user:", 1, true), message)
        end

        local function first_yield(fn)
            local co = coroutine.create(fn)
            return select(2, coroutine.resume(co))
        end
        for i = 1, 3 do
            local tag, value = first_yield(function() return task.wait(0 / 0) end)
            assert(tag == "__wait" and value == 0, tostring(value))
        end
        local tag, value = first_yield(function() return task.waitFrames(0 / 0) end)
        assert(tag == "__waitFrames" and value == 1)
        assert(#warnings == 2, table.concat(warnings, " | "))
        assert(string.find(warnings[1], "[task.wait@=user:", 1, true) and string.find(warnings[1], "] seconds is NaN; waiting one frame", 1, true), warnings[1])
        delayed = false
        task.delay(0 / 0, function() delayed = true end)
        assert(#warnings == 3 and string.find(warnings[3], "[task.delay@=user:", 1, true), warnings[3])
    )lua"),
              std::nullopt);
    // A NaN delay still fires: it is treated as a wait of one frame, so two frames are enough to
    // see it.
    frame();
    frame();
    EXPECT_EQ(run("assert(delayed == true)"), std::nullopt);
}

TEST_F(TaskTable, ALoopThatKeepsFailingIsLoggedWithACountNotEveryFrame) {
    // The first iteration runs inside task.loop, before any frame is served. An error ends that
    // iteration only, and the loop tries again on the next frame.
    EXPECT_EQ(run(R"lua(
        warnings = {}
        log = { warn = function(message) table.insert(warnings, message) end }
        failing = true
        iterations = 0
        task.loop(function()
            iterations += 1
            if failing then error("boom", 0) end
        end)
    )lua"),
              std::nullopt);
    // One iteration during the call plus 119 frames makes 120 in a row that failed.
    for (int i = 0; i < 119; ++i)
        frame();
    // Warnings come at failures 1, 10 and 100, so 120 failures leave three lines. The flag is
    // cleared here, which lets the next iteration succeed.
    EXPECT_EQ(run(R"lua(
        assert(iterations == 120, tostring(iterations))
        assert(#warnings == 3, table.concat(warnings, " | "))
        assert(string.find(warnings[1], "] iteration errored: boom", 1, true), warnings[1])
        assert(string.find(warnings[2], "] iteration errored 10 times in a row: boom", 1, true), warnings[2])
        assert(string.find(warnings[3], "] iteration errored 100 times in a row: boom", 1, true), warnings[3])
        failing = false
    )lua"),
              std::nullopt);
    // The first success ends the streak and logs its full length, 120. The second frame shows that
    // a loop that keeps working adds no further line.
    frame();
    frame();
    EXPECT_EQ(run(R"lua(
        assert(#warnings == 4, table.concat(warnings, " | "))
        assert(string.find(warnings[4], "] iteration errored 120 times in a row: boom", 1, true), warnings[4])
    )lua"),
              std::nullopt);
}

TEST_F(TaskTable, DeferredTasksStartAtTheFramesEndWithTheirArguments) {
    // The handle is valid as soon as defer returns: status already answers "deferred" and the task
    // counts as active, though its function has not started. A value that is not a function is
    // refused at the call, not at the frame's end.
    EXPECT_EQ(run(R"lua(
        got = nil
        deferred = task.defer(function(a, b) got = a .. b end, "x", "y")
        assert(got == nil, "ran before the frame's end")
        assert(task.status(deferred) == "deferred", task.status(deferred))
        assert(task.active() >= 1)
        local ok, message = pcall(task.defer, 5)
        assert(not ok and string.find(message, "expected function", 1, true), message)
    )lua"),
              std::nullopt);
    // The stored arguments reach the function when the frame is served, so "x" and "y" arrive as
    // "xy".
    frame();
    EXPECT_EQ(
        run(R"lua(assert(got == "xy", tostring(got)) assert(task.status(deferred) == "finished"))lua"),
        std::nullopt);
}

TEST_F(TaskTable, StatusAndResultFollowATaskThroughItsStates) {
    // status answers "dead" for unknown handles, even for NaN, whereas result raises an error
    // whose wording depends on the state. No frame is served, so the 100 second wait stays pending
    // until it is cancelled. A finished task that returned nothing gives nil without an error, a
    // single value comes back as it is, and several values come back as one table. The messages
    // are compared whole, so a change to the library's wording has to be repeated here.
    EXPECT_EQ(run(R"lua(
        assert(task.status(123456) == "dead")
        assert(task.status(0/0) == "dead")
        local ok, message = pcall(task.result, 123456)
        assert(not ok and string.find(message, "dead", 1, true), message)
        ok, message = pcall(task.result, 0)
        assert(message == "task.result(0): task is not a live or recently-finished task (status: dead) \u{2014} the handle is unknown, or it finished long enough ago to have aged out of the terminal-history cache.", message)

        waiting = task.spawn(function() task.wait(100) end)
        assert(task.status(waiting) == "waiting")
        ok, message = pcall(task.result, waiting)
        assert(message == `task.result({waiting}): task is still waiting \u{2014} it has not produced a result yet. Poll \`task.status({waiting})\` until it reports 'finished', then read the result.`, message)

        local returned_nil = task.spawn(function() end)
        assert(task.status(returned_nil) == "finished")
        ok, message = pcall(task.result, returned_nil)
        assert(ok and message == nil)

        local shaped = task.spawn(function() return { n = 3, list = { "a", true } } end)
        local value = task.result(shaped)
        assert(value.n == 3 and value.list[1] == "a" and value.list[2] == true)
        local several = task.result(task.spawn(function() return 1, "two" end))
        assert(several[1] == 1 and several[2] == "two")

        task.cancel(waiting)
        assert(task.status(waiting) == "cancelled")
        ok, message = pcall(task.result, waiting)
        assert(message == `task.result({waiting}): task was cancelled, so it has no result.`, message)

        local failing = task.spawn(function() error("boom") end)
        assert(task.status(failing) == "failed")
        ok, message = pcall(task.result, failing)
        assert(message == `task.result({failing}): task failed, so it has no result. Read its error from \`/runtime/tasks/{failing}\` or the engine log.`, message)
    )lua"),
              std::nullopt);
}

TEST_F(TaskTable, CollectFreesFinishedHandlesAndKeepsTheirTerminalStatus) {
    // Given a handle, collect answers true only when it frees a finished task, so a waiting task
    // and a second attempt both give false. Without a handle it takes whatever has finished, here
    // just two, and then reports false once nothing is left. Status and result remain readable
    // after collection because they are answered from the terminal history.
    EXPECT_EQ(run(R"lua(
        local pending = task.spawn(function() task.wait(100) end)
        local one = task.spawn(function() return 1 end)
        local two = task.spawn(function() return 2 end)
        assert(task.collect(pending) == false, "a waiting task is not collected")
        assert(task.collect(one) == true)
        assert(task.collect(one) == false, "collected twice")
        assert(task.status(one) == "finished", "terminal history answers after collection")
        assert(task.result(one) == 1)
        assert(task.collect() == true)
        assert(task.collect() == false)
        assert(task.status(two) == "finished")
        assert(task.status(pending) == "waiting")
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
