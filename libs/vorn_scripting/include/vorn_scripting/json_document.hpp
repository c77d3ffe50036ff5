#pragma once

#include "vorn_scripting/script_value.hpp"

#include <nlohmann/json_fwd.hpp>

namespace vorn::scripting {

// script_value_from_json (vorn_scripting/script_value.hpp) of a parsed document.
ScriptValue script_value_from_json_document(const nlohmann::json& json);

}  // namespace vorn::scripting
