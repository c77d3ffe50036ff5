#include "vorn_scripting/trusted_slots.hpp"

#include <luau/api.hpp>

#include <utility>

namespace vorn::scripting {
namespace {

thread_local lua_State* t_trusted_state = nullptr;
thread_local lua_State* t_bridge_target = nullptr;
thread_local TrustedSourceProvider t_provider;

}  // namespace

lua_State* trusted_state() {
    return t_trusted_state;
}
void set_trusted_state(lua_State* state) {
    t_trusted_state = state;
}

bool is_trusted_state(lua_State* state) {
    // The cell holds the trusted VM's main state; only `state` is looked into.
    if (state == nullptr || t_trusted_state == nullptr) return false;
    return lua_mainthread(state) == t_trusted_state;
}

void set_trusted_source_provider(TrustedSourceProvider provider) {
    t_provider = std::move(provider);
}

std::optional<std::string> trusted_source(std::string_view path) {
    if (!t_provider) return std::nullopt;
    return t_provider(path);
}

lua_State* trusted_bridge_target() {
    return t_bridge_target;
}
void set_trusted_bridge_target(lua_State* state) {
    t_bridge_target = state;
}

}  // namespace vorn::scripting
