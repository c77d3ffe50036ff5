#include "vorn_scripting/lua_push.hpp"

#include <cmath>

#include "luau/api.hpp"
#include "vorn_log/log.hpp"

namespace vorn::scripting {
namespace {

constexpr const char* kStackOverflow = "lua stack overflow while pushing ScriptValue";
// Each level of nesting is one native frame here; the Luau stack would allow far deeper trees
// than the thread's native stack does, so depth is bounded before either runs out.
constexpr int kMaxPushDepth = 512;

// Pushes a string after the stack check; the only failure is a stack that cannot grow.
bool push_text(lua_State* state, std::string_view text) {
    if (!lua_checkstack(state, 1)) return false;
    lua_pushlstring(state, text.data(), text.size());
    return true;
}

constexpr const char* kNoStack = "Memory allocation error";

Result<void> push_value(lua_State* state, const ScriptValue& value, std::size_t cap, int depth) {
    if (depth > kMaxPushDepth || !lua_checkstack(state, PUSH_STACK_RESERVE))
        return make_error(kStackOverflow);
    switch (value.kind()) {
        case ScriptValueKind::Null:
            lua_pushnil(state);
            return {};
        case ScriptValueKind::Bool:
            lua_pushboolean(state, *value.as_bool() ? 1 : 0);
            return {};
        case ScriptValueKind::Number: {
            const double number = *value.as_number();
            if (!std::isfinite(number)) return make_error("Invalid number");
            lua_pushnumber(state, number);
            return {};
        }
        case ScriptValueKind::String: {
            const std::string& text = *value.as_string();
            std::string_view cut = truncate_at_char_boundary(text, cap);
            if (cut.size() != text.size())
                VORN_WARN("[Scripting] Truncating JSON string for Lua push ({} -> {} bytes)",
                          text.size(), cut.size());
            if (!push_text(state, cut))
                return make_error(fmt::format("Failed to push string: {}", kNoStack));
            return {};
        }
        case ScriptValueKind::Array: {
            const ScriptArray& items = *value.as_array();
            if (items.size() > PUSH_ARRAY_CAP)
                VORN_WARN("[Scripting] Truncating JSON array for Lua push ({} -> {} items)",
                          items.size(), PUSH_ARRAY_CAP);
            const std::size_t count = std::min(items.size(), PUSH_ARRAY_CAP);
            lua_createtable(state, static_cast<int>(count), 0);
            for (std::size_t i = 0; i < count; ++i) {
                if (auto pushed = push_value(state, items[i], cap, depth + 1); !pushed)
                    return pushed;
                lua_rawseti(state, -2, static_cast<int>(i + 1));
            }
            return {};
        }
        case ScriptValueKind::Object: {
            const ScriptObject& entries = *value.as_object();
            if (entries.size() > PUSH_OBJECT_CAP)
                VORN_WARN("[Scripting] Truncating JSON object for Lua push ({} -> {} keys)",
                          entries.size(), PUSH_OBJECT_CAP);
            const std::size_t count = std::min(entries.size(), PUSH_OBJECT_CAP);
            lua_createtable(state, 0, static_cast<int>(count));
            std::size_t done = 0;
            for (auto entry = entries.begin(); done < count; ++entry, ++done) {
                std::string_view key = truncate_at_char_boundary(entry->first, PUSH_KEY_CAP);
                if (!push_text(state, key))
                    return make_error(fmt::format("Failed to push key '{}': {}", key, kNoStack));
                if (auto pushed = push_value(state, entry->second, cap, depth + 1); !pushed)
                    return pushed;
                lua_rawset(state, -3);
            }
            return {};
        }
        case ScriptValueKind::AssetRef: {
            const AssetRefValue& ref = *value.as_asset_ref();
            lua_createtable(state, 0, 1 + (ref.type ? 1 : 0) + (ref.name ? 1 : 0));
            struct Field {
                const char* key;
                const std::optional<std::string>* text;
                const char* key_error;
                const char* value_error;
            };
            const std::optional<std::string> guid = ref.guid;
            const Field fields[] = {
                {"__ref", &guid, "Failed to push __ref key: {}", "Failed to push ref guid: {}"},
                {"type", &ref.type, "Failed to push type key: {}", "Failed to push ref type: {}"},
                {"name", &ref.name, "Failed to push name key: {}", "Failed to push ref name: {}"},
            };
            for (const Field& field : fields) {
                if (!*field.text) continue;
                if (!push_text(state, field.key))
                    return make_error(fmt::format(fmt::runtime(field.key_error), kNoStack));
                if (!push_text(state, truncate_at_char_boundary(**field.text, cap)))
                    return make_error(fmt::format(fmt::runtime(field.value_error), kNoStack));
                lua_rawset(state, -3);
            }
            return {};
        }
    }
    return make_error("Invalid value");
}

}  // namespace

Result<void> push_script_value(lua_State* state, const ScriptValue& value) {
    return push_value(state, value, DEFAULT_STRING_CAP, 0);
}

Result<void> push_script_value_with_cap(lua_State* state, const ScriptValue& value,
                                        std::size_t string_cap) {
    return push_value(state, value, string_cap, 0);
}

}  // namespace vorn::scripting
