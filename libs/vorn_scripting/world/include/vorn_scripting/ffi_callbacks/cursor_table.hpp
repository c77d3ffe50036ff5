#pragma once
// The table `cursor.set` takes, read into the cursor record the engine applies. Records read
// by field name or, from a table with keys 1..n, by position; unknown names are ignored.

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/commands/ui.hpp"
#include "vorn_scripting/script_value.hpp"

#include <optional>
#include <string>

namespace vorn::scripting {

// The checked cursor, or none with the first failure in `error`.
std::optional<ScriptCursorSpec> decode_cursor_table(const ScriptValue& wanted, std::string& error);

}  // namespace vorn::scripting
