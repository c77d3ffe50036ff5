#pragma once
// Component field kinds at write time: the value check against a field's declared kind with
// its user-facing message, the canonical rewrites of convenient forms (entity proxy -> id,
// colour name -> {r,g,b,a}, {1,2,3} -> {x=1,y=2,z=3}), read-only reasons and small lookups on
// a component's class (backing) table.

#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

// "nil", "boolean", "number", "string", "table", "function"; "value" for every other type.
std::string_view lua_type_display_name(int tag);

// `__label` (numbers converted to text), else "Component".
std::string component_label(lua_State* L, int class_idx);
std::optional<std::string> component_type_name(lua_State* L, int class_idx);

std::optional<std::string> check_field_value(lua_State* L, int class_idx, std::string_view field,
                                             int value_idx, std::string_view label);
std::optional<std::string> check_value_against_kind(
    lua_State* L, int value_idx, std::string_view kind, const std::optional<std::string>& category,
    const std::optional<std::string>& component_type, std::string_view field,
    std::string_view label);

inline constexpr std::string_view kComputedMarkerPrefix = "__vorn_computed__";
bool is_framework_field(std::string_view field);
// "read-only (framework field)" or "computed (read-only)".
std::optional<std::string_view> field_readonly_reason(lua_State* L, int backing_idx, int key_idx,
                                                      std::string_view field);

void normalize_entity_ref_value(lua_State* L, int class_idx, std::string_view field, int value_idx);
void normalize_color_string_value(lua_State* L, int class_idx, std::string_view field,
                                  int value_idx);
void normalize_vector_array_value(lua_State* L, int class_idx, std::string_view field,
                                  int value_idx);

// A new registry reference to the backing table of the proxy stored under name in the
// environment behind env_ref.
std::optional<int> find_proxy_backing_ref(lua_State* L, int env_ref, std::string_view name);

}  // namespace vorn::scripting
