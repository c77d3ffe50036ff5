/*
 * Names Luau types, reads and writes the field-kind tables of schemas, shortens component
 * identities, and keeps the events each component declares. Declarations go in through
 * store_event_declarations and come back as a copy or, through push_event_schema, as a Luau table.
 * They are held per thread, so storing and looking up must happen on the same one. The schema
 * readers restore the stack height before they return, while the push function leaves exactly one
 * value.
 */
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>

#include <unordered_map>

namespace vorn::scripting {

std::string_view luau_type_name(int tag) {
    switch (tag) {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return "boolean";
        case LUA_TNUMBER:
            return "number";
        case LUA_TVECTOR:
            return "vector";
        case LUA_TSTRING:
            return "string";
        case LUA_TTABLE:
            return "table";
        case LUA_TFUNCTION:
            return "function";
        case LUA_TUSERDATA:
            return "userdata";
        case LUA_TTHREAD:
            return "thread";
        case LUA_TBUFFER:
            return "buffer";
        default:
            return "unknown";
    }
}

// An index past the top of the stack gives "unknown", not "nil", because its tag matches no case.
std::string_view luau_type_name_at(lua_State* L, int idx) {
    return luau_type_name(lua_type(L, idx));
}

// Reads __field_kinds[field].kind from the schema table. The first two steps are raw and skip
// metamethods; a missing step or one of the wrong type gives none.
std::optional<std::string> field_kind_from_schema(lua_State* L, int idx, std::string_view field) {
    // The pushes below would shift what a relative index means: with three values on the stack, -1
    // is fixed as 3.
    idx = lua_absindex(L, idx);
    int top = lua_gettop(L);
    std::optional<std::string> kind;
    if (lua_type(L, idx) == LUA_TTABLE && lua_rawgetfield(L, idx, "__field_kinds") == LUA_TTABLE) {
        lua_pushlstring(L, field.data(), field.size());
        if (lua_rawget(L, -2) == LUA_TTABLE && lua_getfield(L, -1, "kind") == LUA_TSTRING)
            kind = luau_read_string(L, -1);
    }
    // The chain of tests can stop at several depths, so the saved height clears whatever it
    // pushed.
    lua_settop(L, top);
    return kind;
}

// Gives a category only when the kind ends in "Handle": kind "MeshHandle" with category "mesh"
// gives "mesh", while kind "number" gives none even if a category is set.
std::optional<std::string> handle_field_category(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    int top = lua_gettop(L);
    std::optional<std::string> category;
    if (lua_type(L, idx) == LUA_TTABLE && lua_getfield(L, idx, "kind") == LUA_TSTRING) {
        auto kind = luau_read_string(L, -1);
        // The length test must come first, since size() - 6 would wrap around for a shorter kind
        // and compare would throw.
        if (kind && kind->size() >= 6 && kind->compare(kind->size() - 6, 6, "Handle") == 0 &&
            lua_getfield(L, idx, "category") == LUA_TSTRING)
            category = luau_read_string(L, -1);
    }
    lua_settop(L, top);
    return category;
}

void set_field_kind_entry(lua_State* L, int idx, std::string_view name,
                          const FieldKindRecord& record) {
    // Done before anything is pushed, so a name that cannot become a key leaves both the stack and
    // the table unchanged.
    auto key = cstring_new(std::string(name));
    if (!key) return;
    idx = lua_absindex(L, idx);
    lua_createtable(L, 0, 3);
    auto set_string = [&](const char* field, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, field);
    };
    set_string("kind", record.kind);
    if (record.category) set_string("category", *record.category);
    if (record.component_type) set_string("componentType", *record.component_type);
    // The constraint is held as a registry reference; lua_getref pushes the value behind it, and
    // the reference itself is not released here.
    if (record.constraint) {
        lua_getref(L, *record.constraint);
        lua_setfield(L, -2, "constraint");
    }
    lua_rawsetfield(L, idx, key->c_str());
}

// Returns a view into the identity, so that text must outlive the result.
// "@core::physics/door.component" loses its prefix, then its suffix, then its path, and gives
// "door". Text without a leading "@" comes back unchanged, even with slashes in it.
std::string_view component_name_from_identity(std::string_view identity) {
    if (identity.empty() || identity.front() != '@') return identity;
    std::string_view rest = identity.substr(1);
    if (auto at = rest.find("::"); at != std::string_view::npos)
        rest = rest.substr(at + 2);
    else if (auto slash = rest.find('/'); slash != std::string_view::npos)
        rest = rest.substr(slash + 1);
    else if (auto dot = rest.find('.'); dot != std::string_view::npos)
        rest = rest.substr(dot + 1);
    // The suffix has to go before the search for the last separator, which would otherwise stop at
    // its dot and return "component".
    constexpr std::string_view suffix = ".component";
    if (rest.size() >= suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix)
        rest.remove_suffix(suffix.size());
    auto last = rest.find_last_of("./");
    return last == std::string_view::npos ? rest : rest.substr(last + 1);
}

std::string component_name_owned(std::string_view identity) {
    return std::string(component_name_from_identity(identity));
}

namespace {
std::unordered_map<std::string, std::vector<EventDeclaration>>& event_declarations() {
    thread_local std::unordered_map<std::string, std::vector<EventDeclaration>> table;
    return table;
}
}  // namespace

// Replaces any earlier list for the component. An empty list is stored too, so "declares no
// events" stays distinct from "unknown".
void store_event_declarations(const std::string& component, std::vector<EventDeclaration> events) {
    event_declarations()[component] = std::move(events);
}

std::optional<std::vector<EventDeclaration>> lookup_event_declarations(std::string_view component) {
    auto& table = event_declarations();
    auto found = table.find(std::string(component));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Pushes nil for an unknown component and an empty table for one that declares no events.
void push_event_schema(lua_State* L, std::string_view component) {
    auto events = lookup_event_declarations(component);
    if (!events) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, static_cast<int>(events->size()));
    for (const auto& event : *events) {
        // The key is made before the event's table is pushed, so skipping an event leaves the
        // stack balanced; the payload fields below follow the same order.
        auto event_key = cstring_new(event.name);
        if (!event_key) continue;
        lua_createtable(L, 0, 2);
        lua_pushboolean(L, event.sync);
        lua_setfield(L, -2, "sync");
        lua_createtable(L, 0, static_cast<int>(event.payload.size()));
        for (const auto& [field, record] : event.payload) {
            auto field_key = cstring_new(field);
            if (!field_key) continue;
            lua_createtable(L, 0, 3);
            lua_pushlstring(L, record.kind.data(), record.kind.size());
            lua_setfield(L, -2, "kind");
            if (record.category) {
                lua_pushlstring(L, record.category->data(), record.category->size());
                lua_setfield(L, -2, "category");
            }
            if (record.component_type) {
                lua_pushlstring(L, record.component_type->data(), record.component_type->size());
                lua_setfield(L, -2, "componentType");
            }
            lua_setfield(L, -2, field_key->c_str());
        }
        lua_setfield(L, -2, "payload");
        lua_setfield(L, -2, event_key->c_str());
    }
}

// Start with pos at 0 and pass it back unchanged on each call. For "a, ,b" split at commas, the
// calls return "a", then "b" with the blank piece skipped, then none. The pieces are views into
// text.
std::optional<std::string_view> next_trimmed_piece(std::string_view text, char sep,
                                                   std::size_t& pos) {
    constexpr std::string_view space = " \t\r\n";
    // The last piece sets pos to one past the size, which ends the loop and keeps substr from
    // throwing on later calls.
    while (pos <= text.size()) {
        auto end = text.find(sep, pos);
        if (end == std::string_view::npos) end = text.size();
        auto piece = text.substr(pos, end - pos);
        pos = end + 1;
        auto first = piece.find_first_not_of(space);
        if (first == std::string_view::npos) continue;
        auto last = piece.find_last_not_of(space);
        return piece.substr(first, last - first + 1);
    }
    return std::nullopt;
}

}  // namespace vorn::scripting
