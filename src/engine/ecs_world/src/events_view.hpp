#pragma once
// The generated /vorn/runtime/events view (see events_view.cpp); paths are below its root.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// A file (true), a folder (false), or nothing at the path.
std::optional<bool> classify_events_path(std::string_view path);
std::optional<std::vector<std::string>> list_events_path(std::string_view path);
std::optional<std::string> read_events_path(std::string_view path);

}  // namespace vorn::engine
