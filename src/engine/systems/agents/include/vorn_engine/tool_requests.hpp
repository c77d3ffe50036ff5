#pragma once
// Calls of the tools that worlds define as data (ToolDefinition): queued in the ToolBridge by
// whoever takes the call, served once a frame by process_tool_requests by the definition's
// handler kind, and collected from the results by call id. A Luau tool runs at once in the
// world's scripting context through its global `tools.call`; a backend tool's JSON-RPC call
// runs on the shared async runtime and stores its result when the exchange ends.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vorn_components/tool.hpp>
#include <vorn_reflect/json_value.hpp>

namespace ecs {
class World;
}

namespace vorn::engine {

struct ToolRequest {
    std::string call_id;
    components::tool::ToolDefinition tool;  // copied when the call was queued
    std::optional<std::string> note;
    vorn::reflect::JsonValue arguments;
};

struct ToolCallResult {
    std::string call_id;
    std::optional<std::string> error;  // present exactly when the call failed
    vorn::reflect::JsonValue result;   // null on failure
    bool ok = false;
};

template <class T>
struct Locked {
    std::mutex mutex;
    T value;
};

// World resource; every handle is shared with whoever queues calls and collects results.
struct ToolBridge {
    std::shared_ptr<Locked<std::map<std::string, components::tool::ToolDefinition>>> tools =
        std::make_shared<Locked<std::map<std::string, components::tool::ToolDefinition>>>();
    std::shared_ptr<Locked<std::deque<ToolRequest>>> requests =
        std::make_shared<Locked<std::deque<ToolRequest>>>();
    std::shared_ptr<Locked<std::map<std::string, ToolCallResult>>> results =
        std::make_shared<Locked<std::map<std::string, ToolCallResult>>>();
    std::shared_ptr<std::atomic<std::uint64_t>> sequence =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Stores the result under its call id, replacing an older one.
void insert_tool_result(Locked<std::map<std::string, ToolCallResult>>& results,
                        ToolCallResult result);

// Serves every queued call, oldest first; each gets exactly one result (a backend call's when
// its exchange ends).
void process_tool_requests(ecs::World& world);

}  // namespace vorn::engine
