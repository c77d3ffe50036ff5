#pragma once
// Declared component fields, engine side: FieldSpec trees (nested struct and list
// descriptors), the per-type ComponentSchema tables filled at registration, and the constraint
// hook that accepts or rejects values of constrained fields.

#include "result/result.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct FieldSpec {
    std::string kind;
    std::optional<std::string> category;
    std::optional<std::string> component_type;
    std::optional<int> constraint;  // Luau registry reference; top-level fields only
    std::optional<std::map<std::string, FieldSpec>> fields;  // struct members
    std::shared_ptr<FieldSpec> element;                      // list element
    bool constrained = false;
    bool serialized = false;
    bool sync = false;
};

using ComponentSchema = std::map<std::string, FieldSpec>;

// Reads a nested descriptor (struct, list or leaf) at idx and pushes its default value.
// path names it in messages ("public.stats", "events.hit.by", then ".member" and "[]").
Result<FieldSpec> parse_nested_field_descriptor(lua_State* L, int idx, const std::string& path,
                                                bool serialized);
// Resolves asset references inside a struct or list value in place; unresolvable ones are
// logged and left as written.
void resolve_nested_asset_refs(lua_State* L, int idx, const FieldSpec& spec,
                               const std::string& path);
// Deep copy; the copy carries the same constraint reference number (the schema table owns it).
FieldSpec clone_field_spec(const FieldSpec& spec);
void collect_constraint_refs(const FieldSpec& spec, std::vector<int>& refs);
// Queues the schema's constraint references (of L's VM) for release.
void release_schema_constraint_refs(lua_State* L, const ComponentSchema& schema);
// Takes the references of L's VM awaiting release; the registration path releases each.
std::vector<int> take_registry_refs_to_release(lua_State* L);
// Releases every queued reference in L's registry.
void drain_registry_release_list(lua_State* L);

// ---- Per-type schema tables of one VM ----
// Each VM keeps its own (in its record, vm_context.hpp): the constraint references are
// references into that VM, and a type's declaration in one world says nothing of another's.
// Stores a non-empty schema under the type, releasing the constraint references of the one it
// replaces.
void store_public_schema(lua_State* L, const std::string& type, ComponentSchema schema);
void store_private_schema(lua_State* L, const std::string& type, ComponentSchema schema);
std::optional<ComponentSchema> component_schema_for(lua_State* L, std::string_view type);
std::optional<ComponentSchema> private_fields_of(lua_State* L, std::string_view type);
bool is_private_field(lua_State* L, std::string_view type, std::string_view field);
const FieldSpec* private_field_get(const ComponentSchema& fields, std::string_view field);
// Forgets both schemas of a type (after its source changed), releasing their references.
void forget_component_schemas(lua_State* L, std::string_view type);

// ---- Constraints ----
// The constraint of `name` in the `__field_kinds` of the backing table (upvalue 1), run
// against the value at stack index 3.
std::optional<std::string> check_declared_field_constraint(lua_State* L, std::string_view name);
// Calls the global `__vorn_check_field_constraint(value, constraint)`; none means accepted.
std::optional<std::string> run_field_constraint_hook(lua_State* L, int value_idx,
                                                     int constraint_idx);

}  // namespace vorn::scripting
