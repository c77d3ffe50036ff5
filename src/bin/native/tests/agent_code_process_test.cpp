// An agent's code in the real engine over MCP: each chunk runs in an environment of its own
// with `_SCRATCH` shared between them, a run that waits is carried across frames, and a library
// component edited on disk in development mode reloads its live instances.

#include "agent_world.hpp"

namespace vorn::native::testing {
namespace {

// The text of a tools/call answer's first content item, or the whole body when it has none.
std::string answer_text(const HttpAnswer& answer) {
    const std::string key = "\"text\":\"";
    const auto at = answer.body.find(key);
    if (at == std::string::npos) return answer.body;
    std::string out;
    for (std::size_t i = at + key.size(); i < answer.body.size() && answer.body[i] != '"'; ++i) {
        if (answer.body[i] == '\\' && i + 1 < answer.body.size()) {
            ++i;
            out += answer.body[i] == 'n' ? '\n' : answer.body[i];
            continue;
        }
        out += answer.body[i];
    }
    return out;
}

std::string bash_call(int id, const std::string& command) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"bash","arguments":{"command":)" +
           json_text(command) + "}}}";
}

// Agent code reaches the frame two ways: `execute` (which runs it as a task) and the shell's
// `luau` command (whose chunk the frame steps itself while it waits).
TEST(AgentCodeProcess, AgentChunksHaveTheirOwnGlobalsShareScratchAndWaitAcrossFrames) {
    std::vector<std::string> answers;
    const std::string log = run_with_agent(
        "agent_exec_envs", RunOptions{},
        [&](int port, const std::string& token, const std::function<std::string()>&) {
            const auto post = [&](const std::string& message) {
                answers.push_back(
                    answer_text(post_mcp(port, token, message, std::chrono::seconds(60))));
            };
            post(execute_call(1, "leaked = 'LEAK' _SCRATCH.count = 1 return leaked"));
            post(execute_call(2, "_SCRATCH.count += 1 return tostring(leaked) .. '/' .. "
                                 "_SCRATCH.count"));
            post(bash_call(3, "luau --lang luau 'shell_leak = 1 return tostring(leaked) .. "
                              "\"/\" .. _SCRATCH.count'"));
            post(bash_call(4, "luau --lang luau 'local before = os.clock() "
                              "local waited = task.wait(0.3) "
                              "return tostring(shell_leak) .. \" \" .. tostring(waited >= 0.29 "
                              "and os.clock() - before >= 0.29)'"));
            post(bash_call(5, "luau --lang luau 'local a = 1\nreturn nil + a'"));
        });
    ASSERT_EQ(answers.size(), 5u) << log;
    EXPECT_NE(answers[0].find(R"("result":"LEAK")"), std::string::npos) << answers[0];
    EXPECT_NE(answers[1].find(R"("result":"nil/2")"), std::string::npos) << answers[1];
    EXPECT_EQ(answers[2], "\"nil/2\"\n") << answers[2];
    EXPECT_EQ(answers[3], "\"nil true\"\n") << answers[3] << log;
    // A failure names the line of the chunk and quotes it.
    EXPECT_NE(answers[4].find("line 2: attempt to perform arithmetic"), std::string::npos)
        << answers[4];
    EXPECT_NE(answers[4].find("  | return nil + a"), std::string::npos) << answers[4];
}

// Asks until the answer's result is `wanted` or 30 seconds have passed; the last answer.
std::string ask_until(int port, const std::string& token, int& id, const std::string& code,
                      const std::string& wanted) {
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        answer = answer_text(post_mcp(port, token, execute_call(id++, code), std::chrono::seconds(60)));
        if (answer.find(R"("result":")" + wanted + "\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return answer;
}

constexpr const char* kProbeV1 =
    "public = { hp = { __vorn_field = true, kind = 'number', default = 100 } }\n"
    "function awake() public.hp = 5 end\n"
    "function update() local s = __shared_table('probe') s.version = 1 s.hp = public.hp end\n";
constexpr const char* kProbeV2 =
    "public = { hp = { __vorn_field = true, kind = 'number', default = 100 } }\n"
    "function update() local s = __shared_table('probe') s.version = 2 s.hp = public.hp end\n";

// With --dev the library folder is the library: a component's init.luau saved there while the
// engine runs reaches its live instance, which keeps the value its script wrote.
TEST(AgentCodeProcess, AComponentEditedInTheLibraryFolderReloadsItsLiveInstances) {
    const fs::path file = fs::path(VORN_BINARY_DIR) / "native-scratch" / "hostile_agent_hot_reload" /
                          "lib" / "components" / "Probe.component" / "init.luau";
    std::string first, reloaded;
    const std::string log = run_with_agent(
        "agent_hot_reload", RunOptions{},
        [&](int port, const std::string& token, const std::function<std::string()>&) {
            int id = 1;
            post_mcp(port, token,
                     execute_call(id++, "__pause.set(false) entity.spawn({ name = 'Holder' })"
                                        ".component.add('@builtin::components.Probe', {})"),
                     std::chrono::seconds(60));
            const std::string read =
                "local s = __shared_table('probe') return tostring(s.version) .. '/' .. "
                "tostring(s.hp)";
            first = ask_until(port, token, id, read, "1/5");
            std::ofstream(file, std::ios::trunc) << "--!nocheck\n" << kProbeV2 << "return {}\n";
            reloaded = ask_until(port, token, id, read, "2/5");
        },
        false, {{"Probe", kProbeV1}});
    EXPECT_NE(first.find(R"("result":"1/5")"), std::string::npos) << first << log;
    EXPECT_NE(reloaded.find(R"("result":"2/5")"), std::string::npos) << reloaded << log;
    EXPECT_NE(log.find("[DEV] picked up @builtin/components/Probe.component/init.luau"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace vorn::native::testing
