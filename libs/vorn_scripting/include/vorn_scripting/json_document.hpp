#pragma once

#include "vorn_scripting/script_value.hpp"

#include <nlohmann/json_fwd.hpp>

namespace vorn::scripting {

// A parsed JSON document as a script value: numbers become doubles, null becomes nil.
ScriptValue script_value_from_json_document(const nlohmann::json& json);

}  // namespace vorn::scripting
