#include "args.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorn::native {
namespace {

ParseOutcome parse(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "vorn-native");
    return parse_args(rest);
}

TEST(ArgsParse, DefaultsWithNoArguments) {
    auto outcome = parse({});
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Parsed);
    const Args& a = outcome.args;
    EXPECT_FALSE(a.offline || a.headless || a.dev || a.claude);
    EXPECT_EQ(a.mcp_port, 7600);
    EXPECT_EQ(a.headless_width, 1920u);
    EXPECT_EQ(a.headless_height, 1080u);
    EXPECT_EQ(a.window_width, 2560u);
    EXPECT_EQ(a.window_height, 1440u);
    EXPECT_EQ(a.profile, "editor");
    EXPECT_EQ(a.agent, "claude");
    EXPECT_EQ(a.agent_effort, "medium");
    EXPECT_EQ(a.agent_model, "opus");
    EXPECT_EQ(a.plugin_dir, "data/plugins");
    EXPECT_EQ(a.pack_source, "pondrake");
    EXPECT_FALSE(a.branch.has_value());
    EXPECT_FALSE(a.max_ticks.has_value());
}

TEST(ArgsParse, AcceptedForms) {
    auto a = parse({"--bridge-uri", "ws://h:1", "--profile=runtime", "--mcp-port", "0",
                    "--max-ticks", "0", "--camera", "0,5,10,-20,0,15"});
    ASSERT_EQ(a.kind, ParseOutcome::Kind::Parsed) << a.text;
    EXPECT_EQ(a.args.spacetime_uri, "ws://h:1");
    EXPECT_EQ(a.args.profile, "runtime");
    EXPECT_EQ(a.args.mcp_port, 0);
    EXPECT_EQ(a.args.max_ticks, 0u);
    EXPECT_EQ(a.args.camera, "0,5,10,-20,0,15");
    EXPECT_EQ(parse({"--spacetime-uri", "ws://h:1"}).args.spacetime_uri, "ws://h:1");
}

TEST(ArgsParse, UsageErrors) {
    std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"positional"},
        {"--profile", "Runtime"},
        {"--mcp-port", "65536"},
        {"--mcp-port", "-1"},
        {"--mcp-port", "7x"},
        {"--offline=true"},
        {"--pack-out"},
        {"--max-ticks", "4294967296"},
        {"--offline", "--offline"},
        {"-x"},
    };
    for (const auto& c : cases) {
        auto outcome = parse(c);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::UsageError) << c.front();
        EXPECT_EQ(outcome.text.rfind("error: ", 0), 0u) << outcome.text;
        EXPECT_NE(outcome.text.find("Usage: vorn-native [OPTIONS]"), std::string::npos);
    }
}

TEST(ArgsParse, UsageErrorsSayWhatIsWrongWithTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        // A negative number is a value of the wrong kind, not a missing one.
        {{"--max-ticks", "-1"}, "invalid value '-1' for '--max-ticks <MAX_TICKS>'"},
        {{"--mcp-port", "-1"}, "invalid value '-1' for '--mcp-port <MCP_PORT>'"},
        {{"--log-level", "bogus"}, "unknown log level 'bogus'"},
        {{"--log-level", "debug"}, "unknown log level 'debug'"},
        {{"--log-level", "+INFO,-verbose"}, "unknown log level 'verbose'"},
        {{"--max-ticks", "--offline"}, "a value is required for '--max-ticks <MAX_TICKS>'"},
    };
    for (const Case& c : cases) {
        auto outcome = parse(c.args);
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::UsageError) << c.args.back();
        EXPECT_NE(outcome.text.find(c.says), std::string::npos) << outcome.text;
    }
    for (const char* level : {"INFO", "+DEBUG", "-TRACE", " WARN , -DEBUG ", ""}) {
        auto outcome = parse({"--log-level", level});
        EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Parsed) << level << ": " << outcome.text;
    }
}

TEST(ArgsParse, HelpAndVersion) {
    auto version = parse({"--version"});
    EXPECT_EQ(version.kind, ParseOutcome::Kind::Version);
    EXPECT_EQ(version.text, "vorn-native 0.1.0 (dev unknown)\n");
    EXPECT_EQ(parse({"-V"}).text, version.text);

    auto short_help = parse({"-h"});
    EXPECT_EQ(short_help.kind, ParseOutcome::Kind::Help);
    EXPECT_EQ(short_help.text.rfind("vorn Game Engine - Native Build\n", 0), 0u);
    EXPECT_EQ(short_help.text.find("      --bridge-uri"), std::string::npos);
    EXPECT_EQ(short_help.text.find("References are derived"), std::string::npos);

    auto long_help = parse({"--help"}).text;
    EXPECT_EQ(long_help.rfind("Command line arguments for the native game engine\n", 0), 0u);
    EXPECT_NE(long_help.find("References are derived when a file is written"), std::string::npos);
    EXPECT_NE(long_help.find("--profile <PROFILE>"), std::string::npos);
    EXPECT_NE(long_help.find("--presence-identity <SUB[:NAME]>"), std::string::npos);
    EXPECT_NE(
        long_help.find("Camera override: x,y,z,pitch,yaw,distance (e.g., \"0,5,10,-20,0,15\")"),
        std::string::npos);
}

TEST(CliArgs, SerialisedFormHasEveryFieldInOrder) {
    auto outcome = parse({"--offline", "--user-token", "secret-token"});
    auto json = nlohmann::ordered_json::parse(cli_args_json(outcome.args));
    auto it = json.begin();
    EXPECT_EQ(it.key(), "offline");
    EXPECT_EQ(json.size(), 51u);
    EXPECT_TRUE(json["offline"].get<bool>());
    EXPECT_TRUE(json["scene"].is_null());
    EXPECT_EQ(json["headless_width"], 1920);
    EXPECT_EQ(json["mcp_port"], 7600);
    EXPECT_TRUE(json["max_ticks"].is_null());
    EXPECT_EQ(json["user_token"], "secret-token");
    EXPECT_EQ(json["engine_version"]["display"], "0.1.0 (dev unknown)");
    EXPECT_EQ(json["engine_version"]["commit"], "dev");
    EXPECT_EQ(std::prev(json.end()).key(), "engine_version");
}

TEST(AgentLaunch, BlankPromptDoesNotCount) {
    EXPECT_FALSE(agent_launch_requested(parse({"--agent-prompt", "   "}).args));
    EXPECT_TRUE(agent_launch_requested(parse({"--agent-prompt", " go "}).args));
    EXPECT_EQ(trimmed_agent_prompt(parse({"--agent-prompt", " go "}).args), "go");
    EXPECT_TRUE(agent_launch_requested(parse({"--claude"}).args));
}

}  // namespace
}  // namespace vorn::native
