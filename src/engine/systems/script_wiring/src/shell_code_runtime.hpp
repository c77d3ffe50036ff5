#pragma once
// The code runtime the engine's shell session runs `pd` and `vorn` snippets through: Luau in
// the world's scripting context, with the output form the shell's builtins read back.

#include <vorn_shell/session.hpp>

#include <string>
#include <vector>

namespace ecs {
class World;
}

namespace vorn::engine {

// Printed lines, then the returned value as indented JSON, on success; the error and the
// printed lines on stderr otherwise.
shell::ShellResult code_outcome_result(bool ok, const std::string& error,
                                       const std::vector<std::string>& logs,
                                       const std::string& value_json);

// Code asked for on the frame's thread runs at once in the world's context; from any other
// thread it goes through the frame's code-execution queue.
shell::CodeRuntime world_code_runtime(ecs::World& world);

}  // namespace vorn::engine
