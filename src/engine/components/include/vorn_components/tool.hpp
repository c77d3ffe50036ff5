#pragma once
// The agent tools an entity provides at run time.

#include <cstdint>
#include <string>
#include <vector>

#include <vorn_reflect/json_value.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::tool {

enum class ToolHandlerKind : uint8_t { Lua, BackendMcp, Native };

struct ToolDefinition {
    std::string name;
    std::string description;
    vorn::reflect::JsonValue input_schema;  // kept out of reflection
    vorn::reflect::JsonValue handler_data;  // kept out of reflection
    ToolHandlerKind handler_kind = ToolHandlerKind::Lua;
};

struct Tool {
    std::vector<ToolDefinition> tools;
};

}  // namespace vorn::engine::components::tool

VORN_REFLECT_DECLARE(vorn::engine::components::tool::ToolHandlerKind);
VORN_REFLECT_DECLARE(vorn::engine::components::tool::ToolDefinition);
VORN_REFLECT_DECLARE(vorn::engine::components::tool::Tool);
