/*
 * Reads script values: looks up an object's field, shortens text without splitting a UTF-8
 * character, and recognises a map that stands for an asset reference.
 */
#include "vorn_scripting/script_value.hpp"
#include "vorn_scripting/script_value_field.hpp"

namespace vorn::scripting {

const ScriptValue* object_field(const ScriptValue& value, const char* key) {
    const ScriptObject* object = value.as_object();
    if (object == nullptr) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // Bytes of the form 10xxxxxx continue a character, so the cut backs up to the byte that starts
    // it. For "aé", three bytes long, and a limit of 2, the cut moves from 2 to 1 and leaves "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::optional<AssetRefValue> asset_ref_from_map(const ScriptObject& map) {
    const auto string_at = [&](const char* key) -> const std::string* {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second.as_string();
    };
    const std::string* guid = string_at("__ref");
    if (!guid) guid = string_at("__asset_ref");
    if (!guid) {
        // Last accepted form: the key holds true instead of a string, and the id sits under guid.
        auto flag = map.find("__asset_ref");
        const bool* is_ref = flag == map.end() ? nullptr : flag->second.as_bool();
        if (is_ref && *is_ref) guid = string_at("guid");
    }
    if (!guid) return std::nullopt;
    AssetRefValue ref{*guid, std::nullopt, std::nullopt};
    if (const std::string* type = string_at("type")) ref.type = *type;
    if (const std::string* name = string_at("name")) ref.name = *name;
    return ref;
}

}  // namespace vorn::scripting
