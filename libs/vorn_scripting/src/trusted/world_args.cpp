/*
 * Holds the world's arguments as a string map, one per thread: what one thread sets, another does
 * not see.
 */
#include "vorn_scripting/world_args.hpp"

#include <utility>

namespace vorn::scripting {
namespace {

std::map<std::string, std::string>& args_cell() {
    thread_local std::map<std::string, std::string> args;
    return args;
}

}  // namespace

const std::map<std::string, std::string>& world_args() {
    return args_cell();
}
void set_world_args(std::map<std::string, std::string> args) {
    args_cell() = std::move(args);
}
void clear_world_args() {
    args_cell().clear();
}

std::optional<std::string> world_arg(std::string_view key) {
    const auto& args = args_cell();
    // The key is copied because this map's default comparator cannot look up a string_view
    // directly.
    auto it = args.find(std::string(key));
    if (it == args.end()) return std::nullopt;
    return it->second;
}

}  // namespace vorn::scripting
