// Tool lookup by exact name, with no lock held while a tool runs.

#include "vorn_mcp/tool_registry.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

namespace vorn::mcp {
namespace {

TEST(ToolRegistry, CallsByExactName) {
    ToolRegistry registry;
    registry.register_tool({"b", "", "{}"},
                           [](const nlohmann::json&) { return tool_result_text("B"); });
    registry.register_tool({"a", "", "{}"}, [](const nlohmann::json& args) {
        return ToolResult{args.dump(), false};
    });
    EXPECT_EQ(registry.count(), 2u);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.call("a", nlohmann::json::array({1})).content, "[1]");
    // Callers holding text: it is read once, and what is not JSON reaches the tool as null.
    EXPECT_EQ(registry.call_text("a", R"({"k":[2]})").content, R"({"k":[2]})");
    EXPECT_EQ(registry.call_text("a", "{broken").content, "null");
    ToolResult unknown = registry.call_text("A", "{}");
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.content, "\"Unknown tool: A\"");
    EXPECT_EQ(json_string_literal("a\"\\\n\x01"), "\"a\\\"\\\\\\n\\u0001\"");
    registry.register_tool({"throws", "", "{}"}, [](const nlohmann::json&) -> ToolResult {
        throw std::runtime_error("bad state");
    });
    ToolResult thrown = registry.call_text("throws", "{}");
    EXPECT_TRUE(thrown.is_error);
    EXPECT_EQ(thrown.content, "\"Tool 'throws' failed: bad state\"");
}

TEST(ToolRegistry, SlowToolsRunTogetherAndRegistrationDoesNotWait) {
    ToolRegistry registry;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    registry.register_tool({"slow", "", "{}"}, [&](const nlohmann::json&) {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        // Both calls must be inside the handler at once for either to return.
        changed.wait(lock, [&] { return running >= 2; });
        return tool_result_text("done");
    });
    auto first = std::async(std::launch::async, [&] { return registry.call_text("slow", "{}"); });
    auto second = std::async(std::launch::async, [&] { return registry.call_text("slow", "{}"); });
    registry.register_tool({"late", "", "{}"},
                           [](const nlohmann::json&) { return tool_result_text("x"); });
    EXPECT_FALSE(first.get().is_error);
    EXPECT_FALSE(second.get().is_error);
    EXPECT_TRUE(registry.contains("late"));
}

}  // namespace
}  // namespace vorn::mcp
