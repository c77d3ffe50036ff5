// Plugins at start-up: a test plugin directory with two C plugins built at test time. Both
// load, their namespaces become script globals, a world script's call is answered through a
// promise, the plugin logs through the host, and the plugin whose call traps is disabled with
// its error while the engine and the other plugin run on.

#include "process.hpp"
#include "standin/scripted_server.hpp"

#include <cstring>
#include <filesystem>
#include <vector>

namespace vorn::native::testing {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VORN_BINARY_DIR) / "plugin_fixtures";
#define REQUIRE_PLUGIN_FIXTURES()                       \
    if (!fs::exists(kFixtures / "greeter/plugin.wasm")) \
    GTEST_SKIP() << "component tools (test-tools/jco) not installed"

// A plugin directory in the scratch folder holding the named test plugins.
fs::path plugin_dir(const Scratch& scratch, std::initializer_list<const char*> names) {
    const fs::path plugins = scratch.dir() / "plugins";
    for (const char* name : names) {
        fs::create_directories(plugins / name);
        fs::copy_file(kFixtures / name / "plugin.wasm", plugins / name / "plugin.wasm");
    }
    return plugins;
}

// A world whose script prints "[world] <label> " and the answer of one awaited plugin call.
void write_world_printing(const fs::path& world, const std::string& label,
                          const std::string& call) {
    write_entry_world(world,
                      "--!nocheck\nlocal World = {}\nfunction World.onWorldLoad()\n"
                      "  task.spawn(function()\n    print(\"[world] " +
                          label + " \" .. tostring(task.await(" + call +
                          ")))\n  end)\nend\nreturn World\n");
}

// A headless offline run of the world for the given ticks with the plugin directory.
ProcessResult run_with_plugins(const Scratch& scratch, const fs::path& plugins,
                               const fs::path& world, const char* ticks, const RunOptions& options,
                               const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--offline",    "--headless",    "--max-ticks",
                                     ticks,          "--mcp-port",    "0",
                                     "--dev",        "--lib-path",    (world / "lib").string(),
                                     "--plugin-dir", plugins.string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_process(scratch, args, options);
}

TEST(PluginProcess, PluginsLoadAnswerScriptsAndATrapDisablesOnlyItsPlugin) {
    REQUIRE_PLUGIN_FIXTURES();
    Scratch scratch("plugins");
    const fs::path plugins = plugin_dir(scratch, {"greeter", "crashy"});
    const fs::path world = scratch.dir() / "world";
    write_entry_world(world, R"(--!nocheck
local World = {}
function World.onWorldLoad()
  task.spawn(function()
    print("[world] greeter answered " .. tostring(task.await(greeter.hello("world"))))
    print("[world] crashy answered " .. tostring(task.await(crashy.trap())))
    print("[world] crashy then answered " .. tostring(task.await(crashy.hello())))
    print("[world] greeter still answers " .. tostring(task.await(greeter.hello({ n = 2 }))))
  end)
end
return World
)");
    const RunOptions options = offline_world_options(scratch, "dummy");
    auto result = run_with_plugins(scratch, plugins, world, "120", options);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    for (const std::string line : {
             "Loaded plugin 'greeter' v1.2.0 (1 namespace(s))",
             "Registered plugin namespace 'greeter' (13 method(s)) for plugin 'greeter'",
             "Registered plugin namespace 'crashy' (13 method(s)) for plugin 'crashy'",
             "[INFO] [CPPL] [UNKNOWN] [plugin:greeter] hello called with [\"world\"]",
             "[world] greeter answered {\"a\":[1,2],\"echo\":[\"world\"],\"z\":1}",
             "[world] crashy answered {\"__plugin_error\":\"WASM trap: unreachable\"}",
             "Plugin 'crashy' disabled: unreachable",
             "[world] crashy then answered {\"__plugin_error\":\"WASM trap: cannot enter the "
             "component instance: it trapped earlier (unreachable)\"}",
             "[world] greeter still answers {\"a\":[1,2],\"echo\":[{\"n\":2.0}],\"z\":1}",
         })
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    EXPECT_TRUE(contains(log, "[plugins] Loaded 2 plugin(s): ")) << log;
}

// A plugin's audio stream in the engine: the world's audio engine is the plugin's, and SDL's
// disk driver records the plugin's samples in the order it wrote them.
TEST(PluginProcess, APluginsAudioStreamReachesTheDevice) {
    REQUIRE_PLUGIN_FIXTURES();
    Scratch scratch("plugin_audio");
    const fs::path plugins = plugin_dir(scratch, {"greeter"});
    const fs::path world = scratch.dir() / "world";
    write_world_printing(world, "audio answered", R"(greeter.audio("48000 -1 960 0 1 1"))");
    RunOptions options = offline_world_options(scratch, "disk");
    options.env["SDL_DISKAUDIOFILE"] = (scratch.dir() / "out.raw").string();
    auto result = run_with_plugins(scratch, plugins, world, "60", options);
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    EXPECT_TRUE(contains(log, "[world] audio answered {\"config\":{\"ok\":[48000,2]},\"handle\":"))
        << log;
    EXPECT_TRUE(contains(log, "\"opened\":1,\"written\":960}")) << log;

    const std::string raw = read_file(scratch.dir() / "out.raw");
    std::vector<float> samples(raw.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    std::vector<float> heard;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        if (samples[i] != 0.0f) heard.push_back(samples[i]);
    ASSERT_EQ(heard.size(), 960u) << log;
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_NEAR(heard[i], float(i + 1) * 0.001f, 1e-6) << i;
}

// The provider comes from the command line: a plugin's streamed completion reaches the world
// script event by event from the service the options name, and the key is never logged.
TEST(PluginProcess, APluginsCompletionStreamsFromTheConfiguredService) {
    REQUIRE_PLUGIN_FIXTURES();
    auto started = http::standin::ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    server.push({200,
                 "text/event-stream",
                 {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n",
                  "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"}});
    Scratch scratch("plugin_llm");
    const fs::path plugins = plugin_dir(scratch, {"greeter"});
    const fs::path world = scratch.dir() / "world";
    write_world_printing(world, "llm answered", R"(greeter.llm("stream 6"))");
    const RunOptions options = offline_world_options(scratch, "dummy");
    auto result = run_with_plugins(scratch, plugins, world, "120", options,
                                   {"--llm-model", "tiny", "--llm-base-url", server.url() + "/v1",
                                    "--llm-api-key", "sk-secret-1"});
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    EXPECT_TRUE(contains(log, "[plugins] LLM provider: OpenAI-compatible (model=tiny, base_url=" +
                                  server.url() + "/v1, api_key=cli)"))
        << log;
    EXPECT_FALSE(contains(log, "sk-secret-1")) << log;
    // the script's arguments arrive as a JSON array of one text, which the fixture reads past
    EXPECT_TRUE(contains(log,
                         "[world] llm answered [{\"ok\":1},"
                         "{\"ok\":\"{\\\"text\\\":\\\"Hi\\\",\\\"type\\\":"
                         "\\\"text-delta\\\"}\"},"))
        << log;
    EXPECT_TRUE(contains(log, "{\"ok\":null},{\"err\":\"No active stream with handle 1\"}]"))
        << log;
    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headers["authorization"], "Bearer sk-secret-1");
    EXPECT_TRUE(contains(got[0].body, "\"model\":\"tiny\"")) << got[0].body;
}

}  // namespace
}  // namespace vorn::native::testing
