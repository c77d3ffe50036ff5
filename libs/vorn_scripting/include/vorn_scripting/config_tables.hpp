#pragma once
// Configuration documents delivered to scripts, by config key: one store per thread, so the
// script thread's store is the one its scripts read.

#include "vorn_scripting/script_value.hpp"

#include <optional>
#include <string>

namespace vorn::scripting {

// Replaces an earlier value of the key.
void config_table_store_insert(const std::string& key, ScriptValue value);
std::optional<ScriptValue> config_table_store_get(const std::string& key);
void config_table_store_clear();

}  // namespace vorn::scripting
