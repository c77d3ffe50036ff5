#pragma once
// The main thread's copy of the world's launch arguments, which getWorldArg reads. The
// engine replaces it whole; scripts only read it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

const std::map<std::string, std::string>& world_args();
void set_world_args(std::map<std::string, std::string> args);
void clear_world_args();
std::optional<std::string> world_arg(std::string_view key);

}  // namespace vorn::scripting
