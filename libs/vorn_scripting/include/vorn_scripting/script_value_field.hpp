#pragma once
// Reading one member of a script value decoded from a table, for code that reads options and
// commands; kept apart from script_value.hpp so that its many includers do not rebuild for it.

#include "vorn_scripting/script_value.hpp"

namespace vorn::scripting {

// The member `key` of an object value; null when it has none or the value is no object.
const ScriptValue* object_field(const ScriptValue& value, const char* key);

}  // namespace vorn::scripting
