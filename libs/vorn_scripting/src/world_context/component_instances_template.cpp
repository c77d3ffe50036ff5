// Per-context templates of component types: what one parse of a simple type learned, reused by
// its later instances.

#include "vorn_scripting/component_instances_setup.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace vorn::scripting {

namespace {

// Copies the table at idx, nested tables included, and leaves the copy on top. `seen` (a table
// at seen_idx) maps originals to copies, so shared and cyclic parts stay shared within the copy.
void push_table_copy(lua_State* L, int idx, int seen_idx) {
    // The recursive call passes -1, and the pushes below would shift what a relative index points
    // at, so it is made absolute first.
    idx = lua_absindex(L, idx);
    lua_pushvalue(L, idx);
    lua_rawget(L, seen_idx);
    // On a hit the copy made earlier is already on top, which is the result this function
    // promises.
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 4);
    const int copy = lua_gettop(L);
    lua_pushvalue(L, idx);
    lua_pushvalue(L, copy);
    // The copy is recorded before its fields are walked, so a table that contains itself finds
    // this entry. Recorded afterwards, a cycle would recurse without end.
    lua_rawset(L, seen_idx);
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // If the stack cannot grow, the nested table is stored as it is and stays shared with the
        // original.
        if (lua_istable(L, -1) && lua_checkstack(L, 8)) {
            push_table_copy(L, -1, seen_idx);
            lua_replace(L, -2);
        }
        // The stack goes from key, value to key, key, value. The raw set consumes the upper pair,
        // and the key left behind is what lua_next needs to continue.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, copy);
    }
    // The metatable is attached by reference, so original and copy share one.
    if (lua_getmetatable(L, idx)) lua_setmetatable(L, copy);
}

// Maps a component type to its aliases and each alias to its targets. The table is thread-local,
// so aliases noted on one thread are not visible from another.
std::unordered_map<std::string, std::map<std::string, std::vector<std::string>>>& alias_targets() {
    thread_local std::unordered_map<std::string, std::map<std::string, std::vector<std::string>>>
        table;
    return table;
}

}  // namespace

// Covers both identity and source, so a change to either makes validate_type_template treat the
// cached template as stale.
std::uint64_t component_source_fingerprint(std::string_view identity, std::string_view source) {
    // Same construction as the bytecode cache key: name, 0xFF, source, 0xFF, keys 0.
    return chunk_content_hash(identity, source);
}

// Moves the template out before erasing its entry. The caller then owns the Luau refs inside it
// and has to release them, because destroying the template does not unref anything.
std::optional<ComponentTypeTemplate> type_template_remove(
    std::map<std::string, ComponentTypeTemplate>& cache, const std::string& module_path) {
    auto it = cache.find(module_path);
    if (it == cache.end()) return std::nullopt;
    auto removed = std::move(it->second);
    cache.erase(it);
    return removed;
}

// An entry holding an int is a Luau ref to a table; an entry holding a ScriptValue needs no
// release here.
void release_field_value_refs(lua_State* L, const std::vector<TemplateFieldValue>& values) {
    for (const auto& entry : values)
        if (const int* ref = std::get_if<int>(&entry.value)) lua_unref(L, *ref);
}

void release_schema_refs(lua_State* L, const std::optional<PublicProxyInstall>& refs) {
    if (!refs) return;
    lua_unref(L, refs->schema_ref);
    lua_unref(L, refs->asset_fields_ref);
    lua_unref(L, refs->field_kinds_ref);
}

// The entry leaves the cache before its refs are released, so the cache does not hold a template
// with dead refs. An unknown path does nothing.
void drop_type_template(WorldScriptingContext& context, const std::string& module_path) {
    auto removed = type_template_remove(context.type_templates, module_path);
    if (!removed) return;
    release_field_value_refs(context.main_state(), removed->field_values);
    release_schema_refs(context.main_state(), removed->schema_refs);
}

// Drops the cached template when it can no longer be relied on: its events or its public schema
// are no longer registered for the module, or the fingerprint differs. Without a cached entry
// there is nothing to do.
void validate_type_template(WorldScriptingContext& context, const std::string& module_path,
                            std::string_view identity, std::string_view source) {
    const auto fingerprint = component_source_fingerprint(identity, source);
    auto it = context.type_templates.find(module_path);
    if (it == context.type_templates.end()) return;
    const auto& cached = it->second;
    const bool stale = (cached.has_events && !component_events_for(module_path)) ||
                       (!cached.public_schema.empty() &&
                        !component_schema_for(context.main_state(), module_path)) ||
                       cached.source_fingerprint != fingerprint;
    if (stale) drop_type_template(context, module_path);
}

// Fills the `public` table of a fresh environment from the template instead of parsing again. The
// stack is restored on each exit, but fields written before a failure stay written.
Result<void> apply_type_template(lua_State* L, int env_ref,
                                 const ComponentTypeTemplate& type_template) {
    if (!lua_checkstack(L, 12)) return make_error("component template apply: Luau stack exhausted");
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    lua_getfield(L, -1, "public");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return make_error("component template apply: `public` is not a table");
    }
    const int public_idx = lua_gettop(L);
    lua_newtable(L);
    // One table of copies serves the whole loop, so two fields that refer to the same table still
    // share one table in the new instance.
    const int seen = lua_gettop(L);
    for (const auto& entry : type_template.field_values) {
        // lua_setfield takes a C string, so a name with a NUL inside would be cut short and
        // written under a different key.
        if (bytes_contain_nul(entry.name)) {
            lua_settop(L, top);
            return make_error(fmt::format("component template apply: bad field name '{}': {}",
                                          cstring_strip_nuls(entry.name), "interior NUL byte"));
        }
        if (const int* ref = std::get_if<int>(&entry.value)) {
            lua_getref(L, *ref);
            if (lua_istable(L, -1)) {
                push_table_copy(L, -1, seen);
                // Drops the template's own table from under the copy, leaving one value for
                // lua_setfield. The copy keeps instances from changing each other's defaults
                // through the template.
                lua_remove(L, -2);
            }
        } else if (auto pushed = push_script_value(L, std::get<ScriptValue>(entry.value));
                   !pushed.ok()) {
            lua_settop(L, top);
            return make_error(pushed.error());
        }
        lua_setfield(L, public_idx, entry.name.c_str());
    }
    // Aliases are cleared after the fields are written, so a name found in both lists ends up nil.
    for (const auto& alias : type_template.alias_names) {
        if (bytes_contain_nul(alias)) {
            lua_settop(L, top);
            return make_error(fmt::format("component template apply: bad alias name '{}': {}",
                                          cstring_strip_nuls(alias), "interior NUL byte"));
        }
        lua_pushnil(L);
        lua_setfield(L, public_idx, alias.c_str());
    }
    lua_settop(L, top);
    return {};
}

// Captures the values now in `public` as defaults for later instances, so it has to run before an
// instance changes them. Types with nested fields, elements or kinds outside the list get no
// template. Events, fingerprint and schema refs are not filled in here.
std::optional<ComponentTypeTemplate> build_type_template(
    lua_State* L, int env_ref, const ComponentFieldDeclarations& public_fields) {
    static constexpr std::string_view kTemplateKinds[] = {
        "number", "string", "bool", "entityRef", "componentRef", "assetRef", "resource"};
    for (const auto& [name, spec] : public_fields.field_specs) {
        if (spec.fields || spec.element) return std::nullopt;
        if (std::find(std::begin(kTemplateKinds), std::end(kTemplateKinds), spec.kind) ==
            std::end(kTemplateKinds))
            return std::nullopt;
    }
    if (!lua_checkstack(L, 8)) return std::nullopt;
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    lua_getfield(L, -1, "public");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    const int public_idx = lua_gettop(L);
    ComponentTypeTemplate out;
    // Until the template is returned nobody else owns the refs collected so far, so giving up must
    // release them.
    auto give_up = [&] {
        lua_settop(L, top);
        release_field_value_refs(L, out.field_values);
        return std::nullopt;
    };
    for (const auto& [name, spec] : public_fields.field_specs) {
        if (bytes_contain_nul(name)) return give_up();
        lua_getfield(L, public_idx, name.c_str());
        const bool asset_kind = spec.kind == "assetRef" || spec.kind == "resource";
        // An asset table is kept by ref and copied again for each instance. lua_ref leaves the
        // value on the stack, hence the pop.
        if (asset_kind && lua_istable(L, -1)) {
            out.field_values.push_back({name, lua_ref(L, -1)});
            lua_pop(L, 1);
            continue;
        }
        // Any other table or function rules out a template, for example a "number" field that
        // currently holds a table.
        if (lua_isfunction(L, -1) || lua_istable(L, -1)) return give_up();
        out.field_values.push_back({name, pull_script_value_with_cap(L, -1, 65536)});
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    out.public_schema.clear();
    for (const auto& [name, spec] : public_fields.field_specs)
        out.public_schema.emplace(name, clone_field_spec(spec));
    for (const auto& [name, targets] : public_fields.aliases)
        out.alias_names.push_back(name);
    return out;
}

std::optional<std::map<std::string, std::vector<std::string>>> component_alias_targets(
    std::string_view type) {
    auto it = alias_targets().find(std::string(type));
    if (it == alias_targets().end()) return std::nullopt;
    return it->second;
}

// An empty alias map adds no entry, so a type that never had aliases reads back as nullopt.
void note_component_alias_targets(const std::string& type,
                                  const std::map<std::string, std::vector<std::string>>& aliases) {
    if (!aliases.empty()) alias_targets().emplace(type, aliases);
}

}  // namespace vorn::scripting
