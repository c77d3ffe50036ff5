#pragma once
// The one provider through which the script runtime lists the saved worlds of a folder. The
// engine world installs it while it is built; a later installation replaces the earlier one.

#include "vorn_scripting/script_value.hpp"

#include <functional>
#include <optional>

namespace vorn::scripting {

using WorldListProvider = std::function<ScriptValue()>;

void install_world_list_provider(WorldListProvider provider);
// The provider's answer, or nothing while none is installed.
std::optional<ScriptValue> list_saved_worlds();

}  // namespace vorn::scripting
