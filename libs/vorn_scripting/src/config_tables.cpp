#include "vorn_scripting/config_tables.hpp"

#include <map>

namespace vorn::scripting {
namespace {

std::map<std::string, ScriptValue>& store() {
    thread_local std::map<std::string, ScriptValue> values;
    return values;
}

}  // namespace

void config_table_store_insert(const std::string& key, ScriptValue value) {
    store().insert_or_assign(key, std::move(value));
}

std::optional<ScriptValue> config_table_store_get(const std::string& key) {
    auto it = store().find(key);
    if (it == store().end()) return std::nullopt;
    return it->second;
}

void config_table_store_clear() {
    store().clear();
}

}  // namespace vorn::scripting
