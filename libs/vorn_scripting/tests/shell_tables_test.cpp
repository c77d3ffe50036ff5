#include "registered_vm_fixture.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/shell_tables.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// The shell, terminal and MCP log tables in a world VM or the trusted VM, over a recording
// shell and pseudo-terminal back end.
class ShellTables : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        clear_shell_service();
        remove_terminal_registry();
        clear_tool_calls();
        (void)take_shell_async_requests();
    }
    void TearDown() override {
        clear_shell_service();
        remove_terminal_registry();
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

TEST_F(ShellTables, TerminalsLiveInTheRegistryAndOnlyTheTrustedVmStartsProcesses) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(terminal.create("before") == 0, "no registry yet")
        assert(terminal.spawn == nil and terminal.write == nil, "a world VM never starts or types into host processes")
        assert(terminal.kill == nil and terminal.destroy == nil, "nor ends them")
    )lua"),
              std::nullopt);
    install_terminal_registry();
    std::vector<std::string> spawned;
    std::vector<std::uint64_t> killed;
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(terminal.spawn, 1, { cmd = "sh" })
        assert(not ok and string.find(message, "terminal.spawn: terminal 1 does not exist", 1, true), message)
        first = terminal.create("shell")
        second = terminal.create("agent")
        assert(second == first + 1)
        local list = terminal.list()
        assert(#list == 2 and list[1].title == "shell" and list[1].running == false)
        ok, message = pcall(terminal.spawn, first, { cmd = "sh" })
        assert(not ok and string.find(message, "terminal.spawn: no pseudo-terminal back end", 1, true), message)
        ok, message = pcall(terminal.write, first, "ls\n")
        assert(not ok and string.find(message, "terminal.write: no pseudo-terminal back end", 1, true), message)
    )lua"),
              std::nullopt);
    install_pty_backend(PtyBackend{[&](std::uint64_t, const TerminalProcessSpec& spec,
                                       std::uint16_t rows, std::uint16_t cols) {
                                       std::string line = spec.cmd;
                                       for (const auto& a : spec.args)
                                           line += " " + a;
                                       for (const auto& [k, v] : spec.env)
                                           line += " " + k + "=" + v;
                                       for (const auto& r : spec.env_remove)
                                           line += " -" + r;
                                       spawned.push_back(line + " " + std::to_string(rows) + "x" +
                                                         std::to_string(cols));
                                       return std::optional<std::string>();
                                   },
                                   [&](std::uint64_t id) { killed.push_back(id); }});
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(terminal.spawn, first, { cmd = "" })
        assert(not ok and string.find(message, "terminal.spawn: opts.cmd is required", 1, true), message)
        assert(terminal.spawn(first, { cmd = "claude", args = { "--x", 5 }, env = { A = "1", [2] = "no" }, envRemove = { "B" } }))
        terminal.write(first, "ls\n")
        terminal.resize(first, 0, 5000)
        assert(terminal.list()[1].running == true)
        ok, message = pcall(terminal.kill, 99)
        assert(not ok and string.find(message, "terminal.kill: terminal 99 does not exist", 1, true), message)
        terminal.destroy(99)
        terminal.kill(first)
        terminal.destroy(second)
    )lua"),
              std::nullopt);
    EXPECT_EQ(spawned, (std::vector<std::string>{"claude --x A=1 -B 30x100"}));
    auto terminals = terminal_snapshots();
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(terminals[0].pending_input, "ls\n");
    EXPECT_EQ(terminals[0].pending_resize,
              std::make_optional(std::make_pair<std::uint16_t, std::uint16_t>(1, 1000)));
    note_terminal_exit(terminals[0].id, "Exited (code 3)");
    EXPECT_EQ(run(R"lua(
        local events = terminal.poll()
        assert(#events == 1 and events[1].event == "exited" and events[1].note == "Exited (code 3)")
        assert(#terminal.poll() == 0 and terminal.list()[1].running == false)
        terminal.write(first, "ls\n")
    )lua"),
              std::nullopt);
    EXPECT_EQ(terminal_snapshots()[0].pending_input, "ls\n")
        << "an exited terminal takes no more input";
    EXPECT_EQ(killed.size(), 2u);

    // An agent launched in a terminal reaches the engine's MCP server; its own settings follow.
    set_terminal_launch_environment([] {
        return std::vector<std::pair<std::string, std::string>>{{"VORN_MCP_TOKEN", "t"}};
    });
    EXPECT_EQ(run(R"lua(
        assert(terminal.spawn(first, { cmd = "agent", env = { VORN_MCP_TOKEN = "mine" } }))
    )lua"),
              std::nullopt);
    set_terminal_launch_environment({});
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_EQ(spawned[1].rfind("agent VORN_MCP_TOKEN=t VORN_MCP_TOKEN=mine ", 0), 0u) << spawned[1];

    engine::set_engine_setting("profile", "runtime");
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(terminal.spawn, first, { cmd = "" })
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
