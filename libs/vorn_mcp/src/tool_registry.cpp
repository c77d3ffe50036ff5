#include "vorn_mcp/tool_registry.hpp"

#include "vorn_mcp/skill_roster.hpp"

#include <result/json_string.hpp>

#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

#include <exception>
#include <mutex>

namespace vorn::mcp {

void ToolRegistry::register_tool(ToolInfo info, ToolHandler handler) {
    std::unique_lock lock(mutex_);
    std::string name = info.name;
    tools_[std::move(name)] =
        Entry{std::move(info), std::make_shared<const ToolHandler>(std::move(handler))};
}

std::size_t ToolRegistry::count() const {
    std::shared_lock lock(mutex_);
    return tools_.size();
}

std::vector<ToolInfo> ToolRegistry::list() const {
    std::shared_lock lock(mutex_);
    std::vector<ToolInfo> out;
    out.reserve(tools_.size());
    for (const auto& [name, entry] : tools_)
        out.push_back(entry.info);
    return out;
}

std::vector<std::string> ToolRegistry::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    out.reserve(tools_.size());
    for (const auto& [name, entry] : tools_)
        out.push_back(name);
    return out;
}

bool ToolRegistry::contains(std::string_view name) const {
    std::shared_lock lock(mutex_);
    return tools_.find(name) != tools_.end();
}

ToolResult ToolRegistry::call(std::string_view name, const nlohmann::json& arguments) const {
    std::shared_ptr<const ToolHandler> handler;
    {
        std::shared_lock lock(mutex_);
        auto found = tools_.find(name);
        if (found == tools_.end()) {
            VORN_WARN("MCP tool not found: '{}'", name);
            return tool_result_error(std::string("Unknown tool: ") + std::string(name));
        }
        handler = found->second.handler;
    }
    // The lock is never held across the handler: tools run for frames.
    if (!*handler) return tool_result_error("Tool has no handler");
    // A tool's failure is its result; nothing a tool throws may reach the server's threads.
    ToolResult result;
    try {
        result = (*handler)(arguments);
    } catch (const std::exception& error) {
        result = tool_result_error(std::string("Tool '") + std::string(name) +
                                   "' failed: " + error.what());
    } catch (...) {
        result = tool_result_error(std::string("Tool '") + std::string(name) + "' failed");
    }
    return attach_skill_roster(name, std::move(result));
}

ToolResult ToolRegistry::call_text(std::string_view name, std::string_view arguments_json) const {
    nlohmann::json arguments = nlohmann::json::parse(arguments_json, nullptr, false);
    if (arguments.is_discarded()) arguments = nullptr;
    return call(name, arguments);
}

std::string json_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

ToolResult tool_result_error(std::string_view message) {
    return ToolResult{json_string_literal(message), true};
}

ToolResult tool_result_text(std::string_view text) {
    return ToolResult{json_string_literal(text), false};
}

}  // namespace vorn::mcp
