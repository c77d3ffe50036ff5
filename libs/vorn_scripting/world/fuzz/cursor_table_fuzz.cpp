// libFuzzer target for the cursor table reader: the input is a JSON text standing for the table
// a script hands to cursor.set. Every input must give a cursor or a message, never a crash.

#include "vorn_scripting/ffi_callbacks/cursor_table.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using vorn::scripting::ScriptArray;
using vorn::scripting::ScriptObject;
using vorn::scripting::ScriptValue;

ScriptValue value_of(const nlohmann::json& json, int depth) {
    if (depth > 16) return ScriptValue();
    if (json.is_boolean()) return ScriptValue(json.get<bool>());
    if (json.is_number()) return ScriptValue(json.get<double>());
    if (json.is_string()) return ScriptValue(json.get<std::string>());
    if (json.is_array()) {
        ScriptArray items;
        for (const auto& item : json)
            items.push_back(value_of(item, depth + 1));
        return ScriptValue(std::move(items));
    }
    if (json.is_object()) {
        ScriptObject fields;
        for (auto it = json.begin(); it != json.end(); ++it)
            fields[it.key()] = value_of(it.value(), depth + 1);
        return ScriptValue(std::move(fields));
    }
    return ScriptValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    std::string error;
    auto wanted = vorn::scripting::decode_cursor_table(value_of(json, 0), error);
    if (!wanted && error.empty()) __builtin_trap();
    return 0;
}
