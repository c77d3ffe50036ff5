#pragma once
// The engine-mode and engine-settings namespaces (`__mode`, `__engineSettings`): reading and
// switching the edit/play mode, subscribing to mode changes, and the process-level settings
// that the trusted entrypoint seeds. The public surface is the builtin `engine` module.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> mode_namespace_functions();
std::vector<ApiFunctionBuilder> engine_settings_namespace_functions();

// The one mode switch: a mode equal to the current one changes nothing; otherwise the mode
// and the paused flag are written, the mode watchers of L's VM are called, and the change is
// queued for the world.
void set_engine_mode(lua_State* L, const std::string& mode);

// One script error of user content, as the analyzer reports it.
struct UserScriptError {
    std::string path;
    int line = 0;
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> suggestion;
};
// The current errors of the world's user scripts as the analyzer finds them, in a stable order
// (the sweep that also gates a publish); empty when it finds none.
std::vector<UserScriptError> user_script_errors(lua_State* L);
// Replaces where `mode.set("play")` collects the errors that may refuse play; without one
// installed it asks the analyzer (`user_script_errors`).
void install_user_script_error_source(std::function<std::vector<UserScriptError>()> source);

// The header, at most the first 10 errors, a count of the rest and the footer.
std::string format_script_error_list(const std::string& header,
                                     const std::vector<UserScriptError>& errors,
                                     const std::string& footer);

}  // namespace vorn::scripting
