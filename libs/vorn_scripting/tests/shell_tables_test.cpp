#include "registered_vm_fixture.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/shell_tables.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_pty/pty_session.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::scripting {
namespace {

// The shell, terminal and MCP log tables in a world VM or the trusted VM, over a recording
// shell and real pseudo-terminals.
class ShellTables : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        clear_shell_service();
        clear_tool_calls();
        (void)take_shell_async_requests();
    }
    void TearDown() override {
        clear_shell_service();
        clear_tool_calls();
        engine::set_engine_setting("profile", "editor");
        RegisteredVmTest::TearDown();
    }
};

TEST_F(ShellTables, ShellAnswersWithoutAServiceAndKeepsItsState) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(shell == nil and mcpLog == nil and __terminal == nil)
        local r = __shell.run("ls")
        assert(r.exitCode == -1 and r.ok == false and r.stderr == "shell not initialized", r.stderr)
        assert(not pcall(__shell.run), "the argument check refuses a missing command")
    )lua"),
              std::nullopt);
    std::map<std::string, std::string> variables;
    install_shell_service([&](const std::string& command) {
        if (auto eq = command.find('='); eq != std::string::npos) {
            variables[command.substr(0, eq)] = command.substr(eq + 1);
            return ShellResult{"", "", 0, {0}};
        }
        return ShellResult{variables.count(command) ? variables[command] : "", "", 3, {0, 3}};
    });
    EXPECT_EQ(run(R"lua(
        assert(__shell.run("X=1").ok == true)
        local r = __shell.run("X")
        assert(r.stdout == "1" and r.exitCode == 3 and r.ok == false)
        pending = __shell.runAsync("X")
        assert(string.sub(pending, 1, 6) == "shell_", pending)
    )lua"),
              std::nullopt);
    settle_shell_async_requests();
    EXPECT_EQ(run(R"lua(
        local ok, json = __promiseTryTake(pending)
        assert(ok, "the request was settled")
        assert(string.find(json, '"exitCodes":[0,3]', 1, true) and string.find(json, '"stdout":"1"', 1, true), json)
    )lua"),
              std::nullopt);
}

// A child ends on its own schedule; the bound only keeps a broken one from hanging the test.
bool terminal_settles(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string first_row(std::uint64_t id) {
    auto session = pty::pty_get_session(*pty::terminal_registry(), id);
    if (!session) return "";
    std::lock_guard lock(session->screen_mutex);
    return session->screen.row_text(0);
}

TEST_F(ShellTables, TerminalsLiveInTheRegistryAndOnlyTheTrustedVmStartsProcesses) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(terminal.create("before") == 0, "no registry yet")
        assert(terminal.spawn == nil and terminal.write == nil, "a world VM never starts or types into host processes")
        assert(terminal.kill == nil and terminal.destroy == nil, "nor ends them")
        assert(#terminal.list() == 0 and #terminal.poll() == 0)
    )lua"),
              std::nullopt);
    install_terminal_registry();
    set_terminal_launch_environment([] {
        return std::vector<std::pair<std::string, std::string>>{{"VORN_MCP_TOKEN", "t"},
                                                                {"VORN_MCP_URL", "u"}};
    });
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(terminal.spawn, 1, { cmd = "sh" })
        assert(not ok and string.find(message, "terminal.spawn: terminal 1 does not exist", 1, true), message)
        first = terminal.create("shell")
        second = terminal.create("")
        assert(second == first + 1)
        local list = terminal.list()
        assert(#list == 2 and list[1].title == "shell" and list[1].running == false)
        assert(list[2].title == "Terminal")
        ok, message = pcall(terminal.spawn, first, { cmd = "" })
        assert(not ok and string.find(message, "terminal.spawn: opts.cmd is required", 1, true), message)
        ok, message = pcall(terminal.spawn, first, { cmd = "/bin/sh", args = { "a\0b" } })
        assert(not ok and string.find(message, "opts.args holds a NUL byte", 1, true), message)
        ok, message = pcall(terminal.spawn, first, { cmd = "no-such-program-here" })
        assert(not ok and message == "terminal.spawn: spawn no-such-program-here: No such file or directory", message)
        -- Typed before the process starts: the spawn discards it.
        terminal.write(first, "exit 9\n")
        assert(terminal.spawn(first, {
            cmd = "/bin/sh",
            args = { "-c", 'printf "%s|%s|%s|%s" "$A" "${B-none}" "$VORN_MCP_TOKEN" "$VORN_MCP_URL"; read x; exit $x', 5 },
            env = { A = "1", VORN_MCP_TOKEN = "mine", [2] = "no" },
            envRemove = { "B" },
        }))
        assert(terminal.list()[1].running == true)
        terminal.resize(first, 0, 5000)
        ok, message = pcall(terminal.kill, 99)
        assert(not ok and string.find(message, "terminal.kill: terminal 99 does not exist", 1, true), message)
        terminal.destroy(99)
        terminal.write(99, "nobody")
    )lua"),
              std::nullopt);
    std::uint64_t id = 0;
    {
        auto listed = pty::pty_list(*pty::terminal_registry());
        ASSERT_EQ(listed.size(), 2u);
        id = listed[0].id;
    }
    EXPECT_TRUE(terminal_settles([&] { return first_row(id) == "1|none|mine|u"; }))
        << first_row(id);
    EXPECT_EQ(run(R"lua(
        terminal.write(first, "3\r")
    )lua"),
              std::nullopt);
    EXPECT_TRUE(
        terminal_settles([&] { return !pty::pty_list(*pty::terminal_registry())[0].running; }));
    EXPECT_EQ(run(R"lua(
        local events = terminal.poll()
        assert(#events == 1 and events[1].id == first and events[1].event == "exited", #events)
        assert(events[1].note == "Exited (code 3)", events[1].note)
        assert(#terminal.poll() == 0 and terminal.list()[1].running == false)
        assert(terminal.spawn(first, { cmd = "/bin/sh", args = { "-c", "sleep 30" } }))
        terminal.kill(first)
        terminal.destroy(second)
        assert(#terminal.list() == 1)
    )lua"),
              std::nullopt);
    EXPECT_TRUE(
        terminal_settles([&] { return !pty::pty_list(*pty::terminal_registry())[0].running; }));
    set_terminal_launch_environment({});

    engine::set_engine_setting("profile", "runtime");
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(terminal.spawn, first, { cmd = "/bin/sh" })
        assert(not ok and string.find(message, "host processes can only be launched in the editor profile", 1, true), message)
    )lua"),
              std::nullopt);
}

TEST_F(ShellTables, McpLogReturnsTheNewestCallsOldestFirst) {
    register_vm(false);
    for (std::uint64_t id = 1; id <= kMcpLogCapacity + 5; ++id)
        record_tool_call(ToolCallEntry{id, 1000 + id, "execute", std::nullopt, std::nullopt, "{}"});
    finish_tool_call(kMcpLogCapacity + 4, true, 12, "done");
    EXPECT_EQ(run(R"lua(
        local all = __mcpLog.query()
        assert(#all == 500 and all[1].call_id == 6, tostring(all[1].call_id))
        local two = __mcpLog.query(2)
        assert(#two == 2 and two[1].call_id == 504 and two[2].call_id == 505)
        assert(two[1].status == "ok" and two[1].is_ok and two[1].duration_ms == 12 and two[1].result_summary == "done")
        assert(two[2].status == "pending" and two[2].duration_ms == nil)
        assert(__mcpLog.clear() == true and #__mcpLog.query() == 0)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
