#pragma once
// pd: world version control from the shell. Each subcommand checks its arguments and hands a
// short Luau program over the world API to the code runtime; every value spliced into that
// program is a quoted Luau literal, so no argument can change the code that runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_shell/session.hpp"

namespace vorn::shell {

// One Luau string literal denoting exactly the bytes of the text.
std::string luau_quote(std::string_view text);
// Literals of the words, joined by ", ".
std::string luau_string_list(const std::vector<std::string>& words);

ShellResult pd_command(const std::vector<std::string>& args, const std::string& cwd,
                       const CodeRuntime* runtime);

// The per-subcommand help, or nothing for a name that is not a subcommand.
std::optional<std::string> pd_subcommand_help(std::string_view name);
std::string_view pd_usage();
std::string pd_status_snippet();

}  // namespace vorn::shell
