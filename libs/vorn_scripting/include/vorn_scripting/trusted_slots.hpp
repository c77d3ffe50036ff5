#pragma once
// What the trusted VM's start-up marks for the rest of the script API: which VM is the trusted
// one (the trusted-scope test compares against it), the provider of the /vorn/trusted/
// sources that require and vfs.read ask, and the VM that the trusted bridge runs exported
// handlers in. The marks live in the VM's own record (vm_context.hpp) and end with it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

lua_State* trusted_state();
void set_trusted_state(lua_State* state);
// True for any thread of the trusted VM; only addresses are compared.
bool is_trusted_state(lua_State* state);

// Path relative to /vorn/trusted/ -> the file's text, or none.
using TrustedSourceProvider = std::function<std::optional<std::string>(std::string_view path)>;
void set_trusted_source_provider(lua_State* trusted, TrustedSourceProvider provider);
// Asks the provider of the VM of `state`; none unless it is the trusted VM and has one.
std::optional<std::string> trusted_source(lua_State* state, std::string_view path);

lua_State* trusted_bridge_target();
void set_trusted_bridge_target(lua_State* state);

}  // namespace vorn::scripting
