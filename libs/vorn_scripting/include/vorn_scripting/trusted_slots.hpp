#pragma once
// What the trusted VM's start-up leaves on the main thread for the rest of the script API:
// the trusted VM's main state (the trusted-scope test compares against it), the provider of
// the /vorn/trusted/ sources that require and vfs.read ask, and the state that the trusted
// bridge runs exported handlers in.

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
void set_trusted_source_provider(TrustedSourceProvider provider);
// Asks the installed provider; none when no provider is installed.
std::optional<std::string> trusted_source(std::string_view path);

lua_State* trusted_bridge_target();
void set_trusted_bridge_target(lua_State* state);

}  // namespace vorn::scripting
