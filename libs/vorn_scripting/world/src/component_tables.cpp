#include "vorn_scripting/ffi_callbacks/component_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

namespace vorn::scripting {

namespace {

ComponentRegistrationHooks& hooks() {
    thread_local ComponentRegistrationHooks h;
    return h;
}

LibraryCatalog& catalog() {
    thread_local LibraryCatalog c;
    return c;
}

void push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

using tables::capped_text_arg;

void push_strings(lua_State* L, const std::vector<std::string>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        push_text(L, items[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// ---- __components ----

int components_register(lua_State* L) {
    const std::string name = capped_text_arg(L, 1, LARGE_STRING_CAP);
    std::string source = capped_text_arg(L, 2, LARGE_STRING_CAP);
    const std::string path = capped_text_arg(L, 3, LARGE_STRING_CAP);
    if (name.empty())
        raise_lua_message(L, "components.register: name must be the component folder's stem");
    register_component_source(name, source);
    register_component_type_source(name, source,
                                   path.empty() ? std::nullopt : std::optional<std::string>(path));
    if (auto fields = asset_fields_from_source(name); fields && !fields->empty())
        store_asset_fields(name, *fields);
    else
        forget_asset_fields(name);
    queue_script_mutation(L, ScriptMutationCommand(ComponentTypeRegister{name, std::move(source)}));
    if (const auto& registered = hooks().registered) registered(L, name, path);
    lua_pushboolean(L, 1);
    return 1;
}

int components_unregister(lua_State* L) {
    const std::string name = capped_text_arg(L, 1, LARGE_STRING_CAP);
    if (name.empty())
        raise_lua_message(L, "components.unregister: name must be a component type name");
    remove_component_type_source(name);
    remove_component_source(name);
    forget_asset_fields(name);
    queue_script_mutation(L, ScriptMutationCommand(ComponentTypeUnregister{name}));
    if (const auto& unregistered = hooks().unregistered) unregistered(name);
    lua_pushboolean(L, 1);
    return 1;
}

int components_find_all(lua_State* L) {
    const std::string type = capped_text_arg(L, 1, LARGE_STRING_CAP);
    std::vector<std::string> ids;
    for (const auto& id : live_entity_ids())
        if (entity_has_component(id, type)) ids.push_back(id);
    push_strings(L, ids);
    return 1;
}

int components_get_info(lua_State* L) {
    const std::string name = capped_text_arg(L, 1, LARGE_STRING_CAP);
    auto source = lookup_registered_component_source(name);
    std::optional<std::pair<int, std::vector<std::string>>> known;
    if (const auto& info = hooks().info) known = info(name);
    if (!source && !known) {
        lua_pushnil(L);
        return 1;
    }
    const auto file = lookup_component_source_file(name);
    const bool builtin =
        name.rfind("@builtin", 0) == 0 || (file && file->find("@builtin") != std::string::npos);
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, builtin);
    lua_setfield(L, -2, "builtin");
    lua_pushnumber(L, known ? known->first : 0);
    lua_setfield(L, -2, "executionOrder");
    push_strings(L, known ? known->second : std::vector<std::string>{});
    lua_setfield(L, -2, "hooks");
    return 1;
}

int components_get_source(lua_State* L) {
    if (auto source = lookup_registered_component_source(capped_text_arg(L, 1, LARGE_STRING_CAP)))
        push_text(L, *source);
    else
        lua_pushnil(L);
    return 1;
}

int components_get_asset_fields(lua_State* L) {
    auto fields = asset_fields_from_source(capped_text_arg(L, 1, LARGE_STRING_CAP));
    if (!fields || fields->empty()) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, static_cast<int>(fields->size()));
    for (const auto& [field, category] : *fields) {
        push_text(L, category);
        lua_setfield(L, -2, field.c_str());
    }
    return 1;
}

int components_get_event_schema(lua_State* L) {
    push_event_schema(L, capped_text_arg(L, 1, LARGE_STRING_CAP));
    return 1;
}

// ---- __library ----

int library_list(lua_State* L) {
    const auto type = pull_string_with_cap(L, 1, DEFAULT_STRING_CAP);
    std::vector<LibraryAsset> assets;
    if (const auto& list = catalog().list) assets = list();
    lua_createtable(L, 0, 0);
    int n = 0;
    for (const auto& asset : assets) {
        if (type && !type->empty() && asset.type != *type) continue;
        lua_createtable(L, 0, 3);
        push_text(L, asset.path);
        lua_setfield(L, -2, "path");
        push_text(L, asset.type);
        lua_setfield(L, -2, "type");
        push_text(L, asset.format);
        lua_setfield(L, -2, "format");
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int library_has(lua_State* L) {
    const std::string path = capped_text_arg(L, 1, LARGE_STRING_CAP);
    bool found = false;
    if (const auto& list = catalog().list)
        for (const auto& asset : list())
            found = found || asset.path == path;
    lua_pushboolean(L, found);
    return 1;
}

}  // namespace

std::string module_identity_of_file(std::string_view path) {
    if (auto at = path.find(".module/"); at != std::string_view::npos)
        return std::string(path.substr(0, at));
    for (std::string_view ext : {".luau", ".lua"}) {
        if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext)
            return std::string(path.substr(0, path.size() - ext.size()));
    }
    if (path.size() > 7 && path.substr(path.size() - 7) == ".module")
        return std::string(path.substr(0, path.size() - 7));
    return std::string(path);
}

std::vector<ApiFunctionBuilder> components_functions() {
    tables::BindingRows rows("components");
    rows.fn("register", components_register, "(name, source, path) -> boolean",
            "Internal. Registers (again) a component type from the source of its init.luau and "
            "hot-reloads its "
            "running instances; refreshes the /registered/components/ projection. Idempotent; true "
            "when queued.")
        .param("name", "string", "stem of the .component folder")
        .param("source", "string", "entry file source")
        .param("path", "string", "VFS path of the written entry file")
        .returns("boolean", "true when queued");
    rows.fn("unregister", components_unregister, "(name) -> boolean",
            "Internal. Removes a component type from the registry, its mirrors and the projection; "
            "instances already "
            "on entities stay. True when queued.")
        .param("name", "string", "component type")
        .returns("boolean", "true when queued");
    rows.fn("findAll", components_find_all, "(typeName) -> { string }",
            "Internal. Ids of the entities that carry a component of the type.")
        .param("typeName", "string", "component type")
        .returns("{ string }", "entity ids");
    rows.fn("getInfo", components_get_info, "(name) -> table | nil",
            "Internal. Metadata of a component type (builtin, executionOrder, hooks), or nil.")
        .param("name", "string", "component type")
        .returns("table | nil", "metadata");
    rows.fn("getSource", components_get_source, "(name) -> string | nil",
            "Internal. The registered source text of a component type, or nil.")
        .param("name", "string", "component type")
        .returns("string | nil", "source");
    rows.fn("getAssetFields", components_get_asset_fields, "(typeName) -> table?",
            "Internal. Asset-field declarations of a type (field name to asset category), or nil "
            "when it has none.")
        .param("typeName", "string", "component type")
        .returns("table?", "field to category");
    rows.fn("getEventSchema", components_get_event_schema, "(typeName) -> table?",
            "Internal. The declared event schema { [eventName] = { sync, payload = { [member] = { "
            "kind, category?, "
            "componentType? } } } }, or nil when the type declares no events.")
        .param("typeName", "string", "component type")
        .returns("table?", "event schema");
    return rows.take();
}

std::vector<ApiFunctionBuilder> library_functions() {
    tables::BindingRows rows("library");
    rows.fn("list", library_list, "(assetType?)",
            "Lists the library's assets, optionally of one asset type: entries { path "
            "(@builtin:: identity), type, format (source file extension) }.")
        .optional_param("assetType", "string", "asset type")
        .returns("{{path: string, type: string, format: string}}", "assets");
    rows.fn("has", library_has, "(path)", "Whether a library asset exists at the path.")
        .param("path", "string", "@builtin:: identity")
        .returns("boolean", "exists");
    return rows.take();
}

void install_component_registration_hooks(ComponentRegistrationHooks h) {
    hooks() = std::move(h);
}
void install_library_catalog(LibraryCatalog c) {
    catalog() = std::move(c);
}

}  // namespace vorn::scripting
