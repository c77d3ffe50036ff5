// An agent's code in the real engine over MCP: each chunk runs in an environment of its own
// with `_SCRATCH` shared between them, a run that waits is carried across frames, and a library
// component edited on disk in development mode reloads its live instances.

#include "agent_world.hpp"

#include <nlohmann/json.hpp>
#include <vorn_assimp/gltf.hpp>
#include <vorn_texture/image.hpp>

#include <array>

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
// The default world's sky drawn in the colours its Sky component gives: an agent switches it to
// a solid colour and then to a gradient, and a capture of each shows them above the horizon.
TEST(AgentCodeProcess, TheSkyIsDrawnInTheColoursItsComponentGives) {
    using Rgb = std::array<int, 3>;
    std::vector<Rgb> tops, horizons;
    std::vector<std::string> answers;
    run_with_agent(
        "sky_colours", {},
        [&](int port, const std::string& token, const std::function<std::string()>&) {
            int id = 1;
            const auto set_sky = [&](const std::string& fields) {
                answers.push_back(post_mcp(port, token,
                                           execute_call(++id, "local e = entity.find('Sky') "
                                                              "for k, v in pairs(" +
                                                                  fields +
                                                                  ") do __reflect.set(e.id, "
                                                                  "'Sky', k, v) end return 1"),
                                           std::chrono::seconds(60))
                                      .body);
            };
            const auto capture = [&] {
                const HttpAnswer answer = post_mcp(
                    port, token,
                    R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                        R"(,"method":"tools/call","params":{"name":"capture","arguments":{}}})",
                    std::chrono::seconds(60));
                const auto doc = nlohmann::json::parse(answer.body, nullptr, false);
                if (doc.is_discarded() || !doc.contains("result")) return;
                for (const auto& part : doc["result"]["content"]) {
                    if (part.value("type", "") != "image") continue;
                    auto bytes = vorn::assimp::decode_base64(part.value("data", ""));
                    if (!bytes) return;
                    auto image = vorn::texture::decode_image_rgba8(*bytes);
                    if (!image) return;
                    const auto at = [&](std::uint32_t y) {
                        const std::size_t i = (std::size_t(y) * image->width + image->width / 2) * 4;
                        return Rgb{image->data[i], image->data[i + 1], image->data[i + 2]};
                    };
                    tops.push_back(at(image->height / 50));
                    horizons.push_back(at(image->height / 5));
                }
            };
            set_sky("{ sky_type = 'solid', solid_r = 1, solid_g = 0, solid_b = 0 }");
            capture();
            set_sky("{ sky_type = 'gradient', zenith_r = 0, zenith_g = 1, zenith_b = 0, "
                    "horizon_r = 1, horizon_g = 1, horizon_b = 0 }");
            capture();
        },
        /*plain=*/true);
    ASSERT_EQ(tops.size(), 2u) << ::testing::PrintToString(answers);
    const auto near = [](const Rgb& got, const Rgb& want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 40) return false;
        return true;
    };
    EXPECT_TRUE(near(tops[0], {255, 0, 0})) << ::testing::PrintToString(tops[0]);
    EXPECT_TRUE(near(horizons[0], {255, 0, 0})) << ::testing::PrintToString(horizons[0]);
    // Green overhead, turning yellow towards the horizon: red rises, green stays.
    EXPECT_GT(tops[1][1], 200) << ::testing::PrintToString(tops[1]);
    EXPECT_LT(tops[1][2], 80) << ::testing::PrintToString(tops[1]);
    EXPECT_GT(horizons[1][0], tops[1][0] + 30)
        << ::testing::PrintToString(tops[1]) << " " << ::testing::PrintToString(horizons[1]);
}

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
