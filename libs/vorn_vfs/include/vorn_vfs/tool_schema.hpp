#pragma once
// What a tool says about itself in text: the documented functions of a tool's Luau source (its
// "--!desc", "--!arg", "--!return" and "--!example" comments above typed function signatures),
// whether the source declares itself callable from component code, and the function list of a
// tool.yaml. Pure text scanning: never fails, an unrecognised input gives a smaller result.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {

struct ToolParamDoc {
    std::string name;         // without a trailing "?"
    std::string type;         // without a trailing "?"; empty when untyped
    std::string description;  // from the matching "--!arg" line
    bool required = true;
    bool operator==(const ToolParamDoc&) const = default;
};

struct ToolFunctionDoc {
    std::string name;  // "<toolbox>.<function>"
    std::string description;
    std::string signature;
    std::vector<ToolParamDoc> parameters;
    std::vector<std::string> examples;
    std::optional<std::string> returns;  // the "--!return" text, else the declared return type
};

struct SignatureParam {
    std::string name;
    std::string type;
    bool optional = false;
    bool operator==(const SignatureParam&) const = default;
};

struct LuauSignature {
    std::vector<SignatureParam> params;
    std::optional<std::string> return_type;
    bool variadic = false;
};

// The documented functions of a tool source, in source order. Unqualified functions survive only
// when named like the tool.
std::vector<ToolFunctionDoc> extract_tool_functions(std::string_view source,
                                                    std::string_view toolbox_name,
                                                    std::string_view tool_name);
// text begins (after blanks) with the "(" of a parameter list.
LuauSignature parse_luau_signature(std::string_view text);
// The text before the first "--".
std::string_view strip_line_comment(std::string_view text);
bool is_luau_identifier(std::string_view text);
// True when code outside comments sets componentSafe or allowInComponent to true.
bool source_declares_component_safe(std::string_view source);

// ---- tool.yaml function lists ----
struct ToolYamlParam {
    std::string name;
    std::string type;
    std::string description;
    bool required = false;
    bool operator==(const ToolYamlParam&) const = default;
};

struct ToolYamlFunction {
    std::string name;
    std::string signature;
    std::string description;
    std::string returns;
    std::vector<ToolYamlParam> parameters;
    std::vector<std::string> tags;
};

// The functions listed under the top-level "functions:" key, in file order.
std::vector<ToolYamlFunction> read_tool_definition_yaml(std::string_view text);

// (toolbox, tool) of ".../<toolbox>.toolbox/<tool>.tool/{tool.yaml,init.luau,init.lua}".
std::optional<std::pair<std::string, std::string>> parse_tool_bundle_path(std::string_view path);

}  // namespace vorn::vfs
