// The script debugger driven from Luau in a registered world VM: breakpoints in a loaded module,
// pauses of spawned tasks, the captured stack and locals, evaluation, stepping, hit counts,
// conditions, log points, watches and handlers.

#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include "registered_vm.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vorn::scripting {
namespace {

// Line numbers below are those of this text.
constexpr const char* kModule = R"lua(function work(n)
    local x = n * 2

    local y = x + 1
    result = y
end
function count(i)
    counted = (counted or 0) + i
end
function nested(n)
    local v = n + 1
    work(v)
    after_nested = true
end
)lua";
constexpr const char* kPath = "dbg/mod.luau";

class Debugger : public testing::WorldVm {
  protected:
    void SetUp() override {
        testing::WorldVm::SetUp();
        reset_task_scheduler(L());
    }
    void TearDown() override {
        // Breakpoints and watches are process-wide: leave none for the next test.
        EXPECT_EQ(run(R"lua(
            while __debugger.continue() do end
            for _, bp in __debugger.listBreakpoints() do __debugger.removeBreakpoint(bp.id) end
            for _, w in __debugger.getWatches() do __debugger.removeWatch(w.id) end
        )lua"),
                  std::nullopt);
        reset_task_scheduler(L());
        forget_task_scheduler(L());
        testing::WorldVm::TearDown();
    }
    // Loads the module the way the module loader does and runs its body.
    void load_module() {
        auto bytecode = luau::compile_source(kModule, engine_compile_options());
        ASSERT_TRUE(bytecode);
        ASSERT_TRUE(luau::load_bytecode(vm->state, std::string("=") + kPath, *bytecode));
        debugger_register_chunk(L(), kPath);
        ASSERT_EQ(lua_pcall(L(), 0, 0, 0), 0);
    }
    void frame() { serve_frame(L(), 1.0 / 60.0, false); }
    // Runs Luau that must not fail; `assert` messages come back as the failure.
    void expect_ok(const std::string& code) { EXPECT_EQ(run(code), std::nullopt) << code; }
};

TEST_F(Debugger, BreakpointSetBeforeLoadResolvesPausesAndResumesOnTheNextFrame) {
    expect_ok(R"lua(
        local bp = __debugger.setBreakpoint("dbg/mod.luau", 3)
        assert(bp.id >= 1 and bp.requestedLine == 3 and bp.resolvedLine == nil, "unresolved")
        assert(bp.hits == 0 and bp.enabled == true)
        breaks, resumes = {}, 0
        __debugger.onBreak(function(info) table.insert(breaks, info) end)
        __debugger.onResume(function() resumes += 1 end)
    )lua");
    load_module();
    expect_ok(R"lua(
        local list = __debugger.listBreakpoints()
        assert(#list == 1 and list[1].resolvedLine == 4, "blank line resolves to the next code")
        task.spawn(work, 20)
        assert(result == nil, "the task paused before line 4 ran")
        assert(__debugger.isPaused())
        local info = __debugger.getPauseInfo()
        assert(info.path == "dbg/mod.luau" and info.line == 4 and info.reason == "breakpoint",
               info.path .. ":" .. info.line)
        assert(#breaks == 1 and breaks[1].line == 4 and breaks[1].reason == "breakpoint")
        local locals = __debugger.getLocals()
        assert(locals.n == "20" and locals.x == "40", tostring(locals.x))
        assert(__debugger.getLocals(0).x == "40")
        assert(next(__debugger.getLocals(99)) == nil)
        assert(next(__debugger.getUpvalues()) == nil)
        local stack = __debugger.getStack()
        assert(stack[1].script == "dbg/mod.luau" and stack[1].line == 4, stack[1].script)
        assert(stack[1].nlocals == 2 and stack[1].nupvals == 0, tostring(stack[1].nlocals))
        local v, e = __debugger.evaluate("x + 1")
        assert(v == "41" and e == nil, tostring(e))
        assert(__debugger.evaluate("x + 1", 3) == "41", "the frame argument has no effect")
        assert(__debugger.evaluate("arg1") == "20", "arguments are arg1, arg2, ...")
        local none, err = __debugger.evaluate("1 +")
        assert(none == nil and err == "compile error")
        none, err = __debugger.evaluate("nosuch.field")
        assert(none == nil and err:find("attempt to index nil") ~= nil, err)
        assert(__debugger.continue() == true)
        assert(resumes == 1 and not __debugger.isPaused() and __debugger.getPauseInfo() == nil)
        assert(#__debugger.getStack() == 0)
        assert(__debugger.continue() == false, "nothing paused")
    )lua");
    frame();
    expect_ok(R"lua(
        assert(result == 41, "resumed on the next frame: " .. tostring(result))
        assert(__debugger.listBreakpoints()[1].hits == 1)
    )lua");
}

TEST_F(Debugger, RequiredModulesTakeTheirBreakpointsWhenTheyLoad) {
    install_module_source_provider([](std::string_view path) -> std::optional<std::string> {
        if (path != "@libs/dbgmod") return std::nullopt;
        return std::string("local M = {}\nfunction M.go(v)\n    return v + 1\nend\nreturn M\n");
    });
    expect_ok(R"lua(
        local bp = __debugger.setBreakpoint("@libs/dbgmod", 3)
        assert(bp.resolvedLine == nil)
        local M = require("@libs/dbgmod")
        assert(__debugger.listBreakpoints()[1].resolvedLine == 3, "installed at load")
        task.spawn(function() went = M.go(1) end)
        local info = __debugger.getPauseInfo()
        assert(info and info.path == "@libs/dbgmod" and info.line == 3)
        assert(__debugger.evaluate("v * 10") == "10")
        __debugger.continue()
    )lua");
    frame();
    expect_ok("assert(went == 2)");
    clear_module_source_provider();
}

TEST_F(Debugger, BreakpointsSurviveAnInPlaceReloadOfTheirModule) {
    std::string source = "local M = {}\nfunction M.go(v)\n    return v + 1\nend\nreturn M\n";
    install_module_source_provider([&source](std::string_view path) -> std::optional<std::string> {
        if (path != "@libs/dbgreload") return std::nullopt;
        return source;
    });
    forget_module_load_records();
    expect_ok(R"lua(
        __debugger.setBreakpoint("@libs/dbgreload", 3)
        M = require("@libs/dbgreload")
        assert(__debugger.listBreakpoints()[1].resolvedLine == 3)
    )lua");
    source = "local M = {}\nfunction M.go(v)\n    return v + 100\nend\nreturn M\n";
    invalidate_require_cache(L(), "@libs/dbgreload");
    expect_ok(R"lua(
        task.spawn(function() went = M.go(1) end)
        local info = __debugger.getPauseInfo()
        assert(info and info.path == "@libs/dbgreload" and info.line == 3,
               "the reloaded function lost its breakpoint")
        __debugger.continue()
    )lua");
    frame();
    expect_ok("assert(went == 101, tostring(went))");
    clear_module_source_provider();
}

TEST_F(Debugger, HitCountsConditionsAndLogPointsDecideWhetherToPause) {
    load_module();
    expect_ok(R"lua(
        local bp = __debugger.setBreakpoint("dbg/mod.luau", 8, { hitCount = 3 })
        assert(bp.resolvedLine == 8 and bp.hitCount == 3)
        task.spawn(function() for i = 1, 5 do count(i) end end)
        assert(__debugger.isPaused() and __debugger.getLocals().i == "3", "third hit pauses")
        __debugger.continue()
    )lua");
    frame();
    expect_ok(R"lua(
        assert(not __debugger.isPaused() and counted == 15, tostring(counted))
        local bp = __debugger.listBreakpoints()[1]
        assert(bp.hits == 5, "hits keep counting: " .. bp.hits)
        __debugger.removeBreakpoint(bp.id)

        __debugger.setBreakpoint("dbg/mod.luau", 8, { condition = "i ==" })
        counted = 0
        task.spawn(function() for i = 1, 3 do count(i) end end)
        assert(not __debugger.isPaused() and counted == 6, "a faulty condition never pauses")

        __debugger.setBreakpoint("dbg/mod.luau", 8, { condition = "i == 2" })
        assert(#__debugger.listBreakpoints() == 1, "one breakpoint per path and line")
        counted = 0
        task.spawn(function() for i = 1, 3 do count(i) end end)
        assert(__debugger.getLocals().i == "2", "the condition holds at the second call")
        __debugger.continue()
    )lua");
    frame();
    expect_ok(R"lua(
        assert(counted == 6, tostring(counted))
        for _, bp in __debugger.listBreakpoints() do __debugger.removeBreakpoint(bp.id) end
        __debugger.setBreakpoint("dbg/mod.luau", 8, { logMessage = "i={i} {bad!} {nope} {" })
        task.spawn(function() count(7) end)
        assert(not __debugger.isPaused(), "a log point never pauses")
    )lua");
    EXPECT_TRUE(logged("INFO", "[debugger] i=7 {bad!} nil {"));
}

// Steps pause at the first instruction the depth rule admits, whatever its line.
TEST_F(Debugger, StepsPauseByCallDepth) {
    load_module();
    auto step = [&](const char* fn) {
        EXPECT_EQ(run(std::string("assert(__debugger.") + fn + "())"), std::nullopt) << fn;
        frame();
    };
    auto paused_at = [&] {
        EXPECT_EQ(run(R"lua(
            local info = __debugger.getPauseInfo()
            paused_line = info and info.line or -1
            paused_reason = info and info.reason or ""
            paused_depth = #__debugger.getStack()
        )lua"),
                  std::nullopt);
        lua_getglobal(L(), "paused_line");
        const int line = static_cast<int>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        return line;
    };
    auto global_number = [&](const char* name) {
        lua_getglobal(L(), name);
        const double value = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return value;
    };
    expect_ok(R"lua(
        __debugger.setBreakpoint("dbg/mod.luau", 11)
        task.spawn(nested, 1)
    )lua");
    ASSERT_EQ(paused_at(), 11);
    const double outer_depth = global_number("paused_depth");

    step("stepOver");
    EXPECT_EQ(paused_at(), 12) << "the next instruction is on the next line";
    expect_ok("assert(paused_reason == 'step')");

    // Into: every instruction is a stop, so a few steps reach the called function.
    int line = 12;
    for (int i = 0; i < 8 && line != 2; ++i) {
        step("stepInto");
        line = paused_at();
    }
    ASSERT_EQ(line, 2);
    EXPECT_EQ(global_number("paused_depth"), outer_depth + 1);

    step("stepOut");
    EXPECT_GE(paused_at(), 12) << "back in the caller";
    EXPECT_EQ(global_number("paused_depth"), outer_depth);
    expect_ok("assert(result == 5, tostring(result))");

    step("continue");
    expect_ok(R"lua(
        assert(after_nested == true and not __debugger.isPaused())
        assert(__debugger.stepOver() == false, "nothing paused")
    )lua");
}

TEST_F(Debugger, DisabledAndRemovedBreakpointsStopPausing) {
    load_module();
    expect_ok(R"lua(
        local bp = __debugger.setBreakpoint("dbg/mod.luau", 8, { enabled = false })
        task.spawn(count, 1)
        assert(not __debugger.isPaused() and __debugger.listBreakpoints()[1].hits == 0)
        __debugger.enableAll()
        assert(__debugger.listBreakpoints()[1].enabled)
        task.spawn(count, 1)
        assert(__debugger.isPaused())
        __debugger.continue()
    )lua");
    frame();
    expect_ok(R"lua(
        __debugger.disableAll()
        task.spawn(count, 1)
        assert(not __debugger.isPaused(), "disabled")
        local bp = __debugger.listBreakpoints()[1]
        assert(__debugger.removeBreakpoint(bp.id) == true)
        assert(__debugger.removeBreakpoint(bp.id) == false)
        __debugger.enableAll()
        task.spawn(count, 1)
        assert(not __debugger.isPaused(), "removed")
    )lua");
}

TEST_F(Debugger, PauseOnErrorObservesCaughtErrorsWithoutStoppingThem) {
    expect_ok(R"lua(
        seen = {}
        __debugger.onBreak(function(info) table.insert(seen, info.reason) end)
        local ok = pcall(error, "quiet")
        assert(not ok and #seen == 0 and not __debugger.isPaused(), "off by default")
        __debugger.setPauseOnError(true)
        local ok2, message = pcall(function() error("loud") end)
        assert(not ok2 and tostring(message):find("loud"), "the error still propagates")
        assert(#seen == 1 and seen[1] == "error" and __debugger.isPaused())
        assert(__debugger.getPauseInfo().reason == "error")
        assert(__debugger.continue() == true)
        assert(not __debugger.isPaused())
        __debugger.setPauseOnError(false)
    )lua");
    frame();
    expect_ok("assert(#seen == 1)");
}

TEST_F(Debugger, AForgottenVmLeavesOnlyTheSharedBreakpoints) {
    load_module();
    expect_ok(R"lua(
        handle = __debugger.onBreak(function() end)
        __debugger.setPauseOnError(true)
        __debugger.setBreakpoint("dbg/mod.luau", 8)
        task.spawn(count, 1)
        assert(__debugger.isPaused())
    )lua");
    forget_debugger_vm(L());
    expect_ok(R"lua(
        assert(not __debugger.isPaused() and not __debugger.isPauseOnError())
        assert(__debugger.disconnect(handle) == false, "the handler went with the VM")
        assert(#__debugger.listBreakpoints() == 1, "breakpoints are shared")
    )lua");
}

// Code the host runs directly (not as a task) cannot be parked: it runs through the breakpoint
// and leaves no pause behind.
TEST_F(Debugger, ABreakpointOutsideAnyTaskDoesNotStopTheCaller) {
    load_module();
    expect_ok(R"lua(
        breaks = 0
        __debugger.onBreak(function() breaks += 1 end)
        __debugger.setBreakpoint("dbg/mod.luau", 8)
        counted = 0
        count(4)
        assert(counted == 4 and breaks == 1 and not __debugger.isPaused())
        assert(__debugger.listBreakpoints()[1].hits == 1)
    )lua");
}

TEST_F(Debugger, ArgumentsAreCheckedWithoutRaising) {
    expect_ok(R"lua(
        assert(__debugger.setBreakpoint("main", 0) == nil)
        assert(__debugger.setBreakpoint("", 3) == nil)
        assert(__debugger.setBreakpoint(5, 3) == nil)
        assert(#__debugger.listBreakpoints() == 0)
        local added = __debugger.toggleBreakpoint("x.luau", 4)
        assert(added and added.path == "x.luau" and added.requestedLine == 4)
        assert(__debugger.toggleBreakpoint("x.luau", 4) == nil)
        assert(#__debugger.listBreakpoints() == 0)
        assert(__debugger.removeBreakpoint("nope") == false)

        assert(__debugger.addWatch("") == nil and __debugger.addWatch(3) == nil)
        local a, b = __debugger.addWatch("a"), __debugger.addWatch("b")
        assert(b == a + 1)
        local watches = __debugger.getWatches()
        assert(#watches == 2 and watches[1].id == a and watches[2].expr == "b")
        assert(watches[1].lastValue == nil and watches[1].lastError == nil)
        local v, e = __debugger.getWatchValue(12345)
        assert(v == nil and e == "unknown watch id")
        __missingGlobal = 9
        assert(__debugger.getWatchValue(__debugger.addWatch("__missingGlobal + 1")) == "10")
        assert(__debugger.removeWatch(a) == true and __debugger.removeWatch(a) == false)

        assert(__debugger.onBreak(5) == nil)
        local h = __debugger.onResume(function() end)
        assert(__debugger.disconnect(h) == true and __debugger.disconnect(h) == false)

        assert(__debugger.isPauseOnError() == false)
        __debugger.setPauseOnError(true)
        assert(__debugger.isPauseOnError() == true)
        __debugger.setPauseOnError("yes")
        assert(__debugger.isPauseOnError() == false)

        local d = __debugger.__diagnostics()
        assert(d.installs >= 1 and d.debugbreakHits >= 0)
    )lua");
}

TEST_F(Debugger, ValuesAreShownAsTexts) {
    load_module();
    expect_ok(R"lua(
        __debugger.setBreakpoint("dbg/mod.luau", 8)
        task.spawn(function()
            local half, big, tiny, s, t, f = 0.5, 1e21, 1e-7, "a\"b", {}, print
            local nan, b = 0 / 0, false
            count(1)
        end)
        local caller = __debugger.getLocals(2)
        assert(caller.half == "0.5" and caller.big == "1000000000000000000000", caller.big)
        assert(caller.tiny == "0.0000001", caller.tiny)
        assert(caller.s == "\"a\"b\"" and caller.t == "{...}" and caller.f == "<function>")
        assert(caller.nan == "NaN" and caller.b == "false", caller.nan)
        assert(__debugger.getLocals().i == "1")
        __debugger.continue()
    )lua");
}

}  // namespace
}  // namespace vorn::scripting
