#pragma once
// Small routines shared by component registration, the field value checks and the event
// facades: Luau type names for messages, the Luau-side `__field_kinds` table of a component,
// component names derived from source identities, and the event schema of a component.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// The type name used in every message: "nil", "boolean", "number", "vector", "string",
// "table", "function", "userdata", "thread", "buffer"; "unknown" for light userdata, the
// integer type, an absent slot and anything else.
std::string_view luau_type_name(int tag);
// luau_type_name of the value at idx (an absent slot reads as "unknown").
std::string_view luau_type_name_at(lua_State* L, int idx);

// One declared field's kind, engine side. In Luau it is a table {kind, category?,
// componentType?, constraint?} stored under the field's name in `__field_kinds`.
struct FieldKindRecord {
    std::string kind;
    std::optional<std::string> category;
    std::optional<std::string> component_type;
    std::optional<int> constraint;  // Luau registry reference to the constraint value
};

// The "kind" string of a field in the `__field_kinds` table of the component table at idx.
std::optional<std::string> field_kind_from_schema(lua_State* L, int idx, std::string_view field);
// The category of a field kind table whose kind ends in "Handle".
std::optional<std::string> handle_field_category(lua_State* L, int idx);
// Stores the Luau form of record raw under name in the `__field_kinds` table at idx; a name
// with an interior NUL byte is skipped.
void set_field_kind_entry(lua_State* L, int idx, std::string_view name,
                          const FieldKindRecord& record);

// "@lib::components.door.component" -> "door"; texts not starting with "@" come back unchanged.
std::string_view component_name_from_identity(std::string_view identity);
std::string component_name_owned(std::string_view identity);

// Event declarations of a component (written by component registration).
struct EventDeclaration {
    std::string name;
    bool sync = false;
    std::vector<std::pair<std::string, FieldKindRecord>> payload;  // constraint unused
};
void store_event_declarations(const std::string& component, std::vector<EventDeclaration> events);
std::optional<std::vector<EventDeclaration>> lookup_event_declarations(std::string_view component);

// Pushes {event = {sync, payload = {field = {kind, category?, componentType?}}}} or nil when
// the component declares no events.
void push_event_schema(lua_State* L, std::string_view component);

// Next non-empty, trimmed piece of text split at sep; advances pos past it.
std::optional<std::string_view> next_trimmed_piece(std::string_view text, char sep,
                                                   std::size_t& pos);

}  // namespace vorn::scripting
