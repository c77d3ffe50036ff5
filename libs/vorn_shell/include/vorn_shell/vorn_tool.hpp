#pragma once
// vorn: the engine's agent tools from the shell. The command parses its words, builds one Luau
// snippet over the engine's `tools` API and runs it through the code runtime; names are spliced
// in as quoted literals and argument values as Luau expressions built from JSON.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_shell/session.hpp"

namespace vorn::shell {

struct ToolTarget {
    std::string toolbox;
    std::optional<std::string> tool;
    std::vector<std::string> rest;
};

// Either the target or the error text.
std::variant<ToolTarget, std::string> parse_tool_target(const std::vector<std::string>& words);

ShellResult vorn_command(const std::vector<std::string>& words, const CodeRuntime* runtime);

// The text as a Luau expression building the same value as the JSON text; nothing when the
// text is not JSON.
std::optional<std::string> json_text_to_luau(std::string_view json);

// The JSON text's value as jq prints it: a string unquoted when raw, else indented JSON; nothing
// when the text is not JSON.
std::optional<std::string> json_to_text(std::string_view json, bool raw);

}  // namespace vorn::shell
