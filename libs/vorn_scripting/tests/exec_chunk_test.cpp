/*
 * Runs Luau source in a world VM and checks the three ways a run can end: with a value, with an
 * error text, or pending. A pending outcome carries a handle that goes to step_exec_coroutine with
 * the same source, and each step gives a new outcome until the wait is over or the promise has
 * settled. A pending run that is no longer wanted goes to release_pending_exec instead. Several
 * tests also compare the Lua stack height and the count of live references, because a run that
 * left either behind would slowly fill a long-lived VM.
 */
#include <gtest/gtest.h>

#include "luau/api.hpp"
#include "vorn_scripting/exec_chunk.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/world_context.hpp"

#include <chrono>
#include <thread>

using namespace vorn::scripting;

namespace {

// Each call builds a new VM, so globals, the scratch table and the reference count start afresh.
// The exact counts checked below depend on that.
std::unique_ptr<WorldScriptingContext> make_exec_context() {
    return std::make_unique<WorldScriptingContext>("exec-world",
                                                   vorn::luau::LuauVm::create().value());
}

ScriptValue exec_value_of(WorldScriptingContext& context, const std::string& source) {
    // The check is an EXPECT because gtest's ASSERT macros can only be used in functions that
    // return void. After a failed run the helper still returns the outcome's value, so a caller
    // that dereferences it may meet an empty optional.
    ExecOutcome outcome = exec_chunk(context, source);
    EXPECT_TRUE(outcome.is_value()) << source << " -> " << outcome.error;
    return outcome.value;
}

// Steps a pending run the way the frames do until it is no longer pending.
ExecOutcome exec_step_until_done(WorldScriptingContext& context, ExecOutcome outcome,
                            const std::string& source, int max_steps = 200) {
    // With 5 ms of sleep a step, 200 steps give a run at least a second to finish. One that never
    // does comes back still pending, so the caller's check fails and the test does not hang.
    for (int i = 0; i < max_steps && outcome.is_pending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        outcome = step_exec_coroutine(context, outcome.pending, source);
    }
    return outcome;
}

}  // namespace

TEST(ExecChunk, EachChunkHasItsOwnGlobalsAndTheScratchTableIsShared) {
    auto context = make_exec_context();
    lua_State* L = context->main_state();
    const int top = lua_gettop(L);
    // This only asserts that a number came back, not which one. The two writes differ: the bare
    // name goes to the chunk's own globals and is gone in the next chunk, while the _SCRATCH field
    // survives and is raised from 41 to 42 two lines down.
    EXPECT_TRUE(exec_value_of(*context, "leaked = 41 _SCRATCH.kept = 41 return leaked").as_number());
    EXPECT_TRUE(exec_value_of(*context, "return leaked").is_null());
    EXPECT_EQ(*exec_value_of(*context, "_SCRATCH.kept += 1 return _SCRATCH.kept").as_number(), 42);
    // Reads fall through to the VM's globals; the globals are not written.
    EXPECT_EQ(*exec_value_of(*context, "return type(math.floor)").as_string(), "function");
    // Looks in the VM's real globals through the C API, since another chunk could only show that
    // its own environment lacks the name.
    lua_getglobal(L, "leaked");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, top);
    EXPECT_EQ(lua_gettop(L), top);

    auto sync = exec_chunk_sync(*context, "return _SCRATCH == nil, 2, 3");
    ASSERT_TRUE(sync.ok()) << sync.error();
    EXPECT_EQ(*sync->as_bool(), true);  // no scratch table, and the first value
    EXPECT_EQ(*exec_value_of(*context, "return 1, 2, 3").as_number(), 3);  // the last value
    // A chunk that returns nothing is a success with a null value, not a failure.
    EXPECT_TRUE(exec_value_of(*context, "local x = 1").is_null());
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(ExecChunk, GeneratedNamesCountUpAndAGivenNameIsUsedAsIs) {
    auto context = make_exec_context();
    ExecOutcome first = exec_chunk(*context, "error('a')");
    ExecOutcome second = exec_chunk(*context, "error('b')");
    ASSERT_TRUE(first.is_failed() && second.is_failed());
    // Positions are named as lines; the generated name is left in the stack trace only.
    EXPECT_EQ(first.error.rfind("line 1: a", 0), 0u) << first.error;
    EXPECT_NE(first.error.find("  | error('a')"), std::string::npos) << first.error;
    // The chunk knows itself by its bare name.
    const std::string source = "return debug.info(1, 's')";
    const std::string a = *exec_value_of(*context, source).as_string();
    const std::string b = *exec_value_of(*context, source).as_string();
    ASSERT_TRUE(a.starts_with("__exec_") && b.starts_with("__exec_")) << a << " " << b;
    // The prefix "__exec_" is 7 characters long, so substr(7) leaves the number: "__exec_3"
    // followed by "__exec_4" would give 3 and 4. Only the difference is compared, so the chunks
    // run earlier do not matter.
    EXPECT_EQ(std::stoull(b.substr(7)), std::stoull(a.substr(7)) + 1);
    ExecOutcome named = exec_chunk(*context, source, std::string("probe"));
    ASSERT_TRUE(named.is_value());
    EXPECT_EQ(*named.value.as_string(), "probe");
    // The source stops inside an expression, so it never starts running. The compile error still
    // arrives as a failed outcome of the same call, with its own prefix.
    auto compile = exec_chunk(*context, "return (");
    ASSERT_TRUE(compile.is_failed());
    EXPECT_EQ(compile.error.rfind("Compile error at line 1", 0), 0u) << compile.error;
}

TEST(ExecChunk, WaitsAndAwaitsArePendingUntilTheirTimeOrTheirPromise) {
    auto context = make_exec_context();
    const int top = lua_gettop(context->main_state());

    // A chunk waits by yielding the marker '__wait' and a number of seconds. The resumed yield
    // returns the time that really passed, which may exceed the request but not fall short of it.
    const std::string wait = "local elapsed = coroutine.yield('__wait', 0.05) return elapsed";
    ExecOutcome waiting = exec_chunk(*context, wait);
    ASSERT_TRUE(waiting.is_pending()) << waiting.error;
    // This step comes well before the 50 ms are over, so it must leave the coroutine suspended.
    // The outcome it returns is the one to carry on with.
    ExecOutcome again = step_exec_coroutine(*context, waiting.pending, wait);
    EXPECT_TRUE(again.is_pending());
    ExecOutcome waited = exec_step_until_done(*context, again, wait);
    ASSERT_TRUE(waited.is_value()) << waited.error;
    EXPECT_GE(*waited.value.as_number(), 0.05);

    // A zero or negative wait, no yielded value and a number resume at the next step.
    for (const char* source : {"return coroutine.yield('__wait', -1)", "coroutine.yield() return 'n'",
                               "coroutine.yield(5) return 'n'"}) {
        // Even a wait of -1 suspends the chunk once: the first outcome is pending, and a single
        // step with no sleep before it finishes the run.
        ExecOutcome pending = exec_chunk(*context, source);
        ASSERT_TRUE(pending.is_pending()) << source;
        ExecOutcome done = step_exec_coroutine(*context, pending.pending, source);
        ASSERT_TRUE(done.is_value()) << source << " -> " << done.error;
    }

    const std::string key = create_promise();
    const std::string await = "local v = coroutine.yield('__await', '" + key + "') return v";
    ExecOutcome awaiting = exec_chunk(*context, await);
    ASSERT_TRUE(awaiting.is_pending());
    // The promise is not settled yet, so this step must not resume the chunk. Once resolve_promise
    // has run, the next step does, and the settled value becomes the result of the yield.
    awaiting = step_exec_coroutine(*context, awaiting.pending, await);
    ASSERT_TRUE(awaiting.is_pending());
    resolve_promise(key, ScriptValue(std::string("settled")));
    ExecOutcome awaited = step_exec_coroutine(*context, awaiting.pending, await);
    ASSERT_TRUE(awaited.is_value()) << awaited.error;
    EXPECT_EQ(*awaited.value.as_string(), "settled");

    // A table returned after the steps comes back as an object.
    ExecOutcome table = exec_chunk(*context, "coroutine.yield() return { a = 1 }");
    table = step_exec_coroutine(*context, table.pending, "");
    ASSERT_TRUE(table.is_value());
    ASSERT_TRUE(table.value.as_object());
    // After finished waits, awaits and plain yields the stack is back at its starting height. A
    // coroutine that was still referenced after finishing would raise the count checked next.
    EXPECT_EQ(lua_gettop(context->main_state()), top);
    EXPECT_EQ(context->vm.state.live_ref_count(), 1u);  // the scratch table alone
}

TEST(ExecChunk, AFailureAfterAStepNamesItsLineOrIsAResumeError) {
    auto context = make_exec_context();
    const std::string source = "coroutine.yield()\nlocal x = nil\nreturn x.field";
    ExecOutcome pending = exec_chunk(*context, source);
    ExecOutcome failed = step_exec_coroutine(*context, pending.pending, source);
    ASSERT_TRUE(failed.is_failed());
    EXPECT_EQ(failed.error.rfind("line 3:", 0), 0u) << failed.error;
    EXPECT_NE(failed.error.find("\n  | return x.field"), std::string::npos) << failed.error;

    ExecOutcome named = exec_chunk(*context, source, std::string("tool_chunk"));
    ExecOutcome resume = step_exec_coroutine(*context, named.pending, source);
    ASSERT_TRUE(resume.is_failed());
    EXPECT_EQ(resume.error.rfind("Resume error: tool_chunk:3:", 0), 0u) << resume.error;

    // The 10 second wait will not come due during the test. Releasing the run must give up what it
    // holds, leaving the scratch table's reference as the only one.
    ExecOutcome dropped = exec_chunk(*context, "coroutine.yield('__wait', 10)");
    ASSERT_TRUE(dropped.is_pending());
    release_pending_exec(*context, dropped.pending);
    EXPECT_EQ(context->vm.state.live_ref_count(), 1u);
}

TEST(ExecChunk, ScriptToolsAreCalledThroughTheToolsRegistry) {
    auto context = make_exec_context();
    auto missing = call_script_tool(*context, "echo", ScriptValue());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "tools global is not a table");

    lua_State* L = context->main_state();
    // An empty table passes the first check but has no call function, which leads to the second
    // message. The two cases are told apart so that a script author knows what is absent.
    lua_newtable(L);
    lua_setglobal(L, "tools");
    auto no_call = call_script_tool(*context, "echo", ScriptValue());
    ASSERT_FALSE(no_call.ok());
    EXPECT_EQ(no_call.error(), "tools.call is not a function");

    // The chunk adds the function to the existing tools table, which the host also reads.
    // Assigning a new tools global could stay within the chunk's own environment. Level 0 in
    // error() leaves out the position, so the text after the prefix starts with "refused".
    auto defined = exec_chunk_sync(*context,
                                   "rawget(_G, 'tools').call = function(name, args)\n"
                                   "  if name == 'bad' then error('refused', 0) end\n"
                                   "  return name .. ':' .. args.n end");
    ASSERT_TRUE(defined.ok()) << defined.error();
    ScriptObject args;
    args.emplace("n", ScriptValue(2.0));
    auto called = call_script_tool(*context, "echo", ScriptValue(args));
    ASSERT_TRUE(called.ok()) << called.error();
    // The host's 2.0 becomes a Luau number, which prints without a fraction when joined to a
    // string, hence "echo:2".
    EXPECT_EQ(*called->as_string(), "echo:2");
    auto refused = call_script_tool(*context, "bad", ScriptValue(args));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("tools.call error: refused", 0), 0u) << refused.error();
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(FormatExecError, NamesLinesQuotesTheFirstAndDropsWrapperFrames) {
    const std::string source = "local a = 1\n\n  error('x')\n";
    struct Case {
        std::string error;
        std::string expected;
    } cases[] = {
        {"__exec_4:3: x", "line 3: x\n  | error('x')"},
        // A blank line is not quoted; only the first positioned line is.
        {"__exec_4:2: y\n__exec_4:3 function f", "line 2: y\nline 3 function f"},
        {"__exec_4: no digits", "__exec_4: no digits"},
        {"top\n__exec_sync_1:1 function wrap\n  __exec_9:1 function __index\nend",
         "top\nend"},
        {"__exec_4:99: past the end\n", "line 99: past the end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_exec_error(c.error, source, "__exec_4"), c.expected) << c.error;
}
