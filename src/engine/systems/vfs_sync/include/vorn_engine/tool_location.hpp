#pragma once
// Which toolbox and which tool a written tool file belongs to: from the folder convention
// <toolbox>.toolbox/<tool>.tool/{tool.yaml, init.luau, init.lua} when the path follows it,
// else from the tool definition's own name, source and category.

#include <vorn_code_mode/registry.hpp>

#include <string>
#include <string_view>

namespace vorn::engine {

struct ToolLocation {
    std::string tool;
    std::string toolbox;
    bool operator==(const ToolLocation&) const = default;
};

// Never fails; either name may be empty.
ToolLocation resolve_tool_location(const code_mode::ApiFunctionDef& definition,
                                   std::string_view path);

}  // namespace vorn::engine
