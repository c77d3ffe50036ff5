#pragma once
// Tool bundles of a world: the function records a write to a `.tool` folder registers, built
// from its tool.yaml, a YAML init file or the annotations of its Luau source. Internal: the
// YAML and JSON libraries stay in tool_bundle.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs::detail {

// Whether the text reads as one YAML document whose top level is a mapping. A Luau source
// usually also reads as a YAML plain scalar, so only a mapping counts as a definition.
bool is_yaml_mapping(std::string_view text);
// The text of the top-level "code" entry of a YAML mapping.
std::optional<std::string> yaml_code_entry(std::string_view text);

// The compact JSON of every function a tool definition declares, completed with the bundle's
// category, namespace, component-safety, tier and implementation source. Empty when the
// definition is not YAML or declares no function, description or code.
std::vector<std::string> tool_function_registrations(std::string_view toolbox,
                                                     std::string_view tool,
                                                     std::string_view definition,
                                                     const std::optional<std::string>& source,
                                                     bool component_safe);

// The YAML-equivalent definition text of a tool whose init source carries only annotations.
std::string annotated_tool_definition(std::string_view toolbox, std::string_view tool,
                                      std::string_view source);

}  // namespace vorn::vfs::detail
