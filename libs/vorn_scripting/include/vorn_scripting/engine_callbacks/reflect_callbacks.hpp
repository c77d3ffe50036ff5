#pragma once
// The reflect table: native components by their type name.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "vorn_reflect/json_value.hpp"
#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// Native components by their type name. Absent results (std::nullopt) differ from JSON null.
struct ReflectCallbackTable {
    std::optional<vorn::reflect::JsonValue> (*get_field)(void* context, std::string_view id,
                                                         std::string_view component,
                                                         std::string_view field) = nullptr;
    bool (*set_field)(void* context, std::string_view id, std::string_view component,
                      std::string_view field, const vorn::reflect::JsonValue* value) = nullptr;
    std::optional<std::vector<ReflectSchemaEntry>> (*schema)(void* context,
                                                             std::string_view type) = nullptr;
    std::optional<std::vector<std::string>> (*entity_components)(void* context,
                                                                 std::string_view id) = nullptr;
    bool (*entity_exists)(void* context, std::string_view id) = nullptr;
    std::vector<std::string> (*registered_types)(void* context) = nullptr;
    std::optional<vorn::reflect::JsonValue> (*snapshot)(void* context,
                                                        std::string_view id) = nullptr;
    bool (*native_insert)(void* context, std::string_view id, std::string_view component,
                          const vorn::reflect::JsonValue* value) = nullptr;
    std::vector<std::string> (*entities_with)(void* context, const std::string_view* names,
                                              std::size_t count) = nullptr;
    std::uint32_t (*native_insert_many)(void* context, const std::string_view* ids,
                                        std::size_t count, std::string_view component,
                                        const vorn::reflect::JsonValue* value) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_reflect_callbacks(ScriptHost& host, const ReflectCallbackTable& table);
void clear_reflect_callbacks(ScriptHost& host);
const ReflectCallbackTable* reflect_callbacks(ScriptHost& host);
const ReflectCallbackTable* reflect_callbacks(lua_State* L);  // the table of the world L writes to

}  // namespace vorn::scripting
