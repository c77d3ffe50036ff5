// The one conversion of JSON into script values.

#include <nlohmann/json.hpp>
#include <vorn_reflect/json_value.hpp>

#include "vorn_scripting/script_value.hpp"

namespace vorn::scripting {

// Declared for the bindings in ffi_callbacks/json_document.hpp.
ScriptValue script_value_from_json_document(const nlohmann::json& json);

ScriptValue script_value_from_json_document(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::boolean:
            return ScriptValue(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return ScriptValue(json.get<double>());
        case nlohmann::json::value_t::string:
            return ScriptValue(json.get<std::string>());
        case nlohmann::json::value_t::array: {
            ScriptArray items;
            items.reserve(json.size());
            for (const auto& item : json)
                items.push_back(script_value_from_json_document(item));
            return ScriptValue(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            ScriptObject object;
            for (const auto& [key, item] : json.items())
                object.emplace(key, script_value_from_json_document(item));
            // The same rule a pulled Luau table goes through, so a reference reads alike
            // whichever side it came from; keys beside the envelope's are dropped.
            if (auto asset = asset_ref_from_map(object)) return ScriptValue(std::move(*asset));
            return ScriptValue(std::move(object));
        }
        default:
            return ScriptValue();
    }
}

ScriptValue script_value_from_json(const vorn::reflect::JsonValue& value) {
    return script_value_from_json_document(value.get());
}

}  // namespace vorn::scripting
