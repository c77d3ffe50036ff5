// Entity, log and registry queries: the entity snapshot, entity details, the log ring and the
// script registry.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

int g_queryEntitiesTable(lua_State* L) {
    ScriptValue rows = entity_query_rows();
    // Rows of entities on their way out are left out until the snapshot drops them.
    if (const ScriptArray* all = rows.as_array()) {
        ScriptArray kept;
        kept.reserve(all->size());
        for (const ScriptValue& row : *all) {
            const ScriptObject* fields = row.as_object();
            auto id = fields ? fields->find("id") : ScriptObject::const_iterator{};
            if (fields && id != fields->end() && id->second.as_string() &&
                entity_removed(*id->second.as_string()))
                continue;
            kept.push_back(row);
        }
        rows = ScriptValue(std::move(kept));
    }
    return push_value(L, rows);
}
int g_getEntitiesRevision(lua_State* L) {
    lua_pushnumber(L,
                   static_cast<double>(answer_or(providers().entities_revision, std::uint64_t{0})));
    return 1;
}

int g_queryLogsTable(lua_State* L) {
    const auto entries = log::log_ring_snapshot();
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        lua_createtable(L, 0, 5);
        set_field(L, "seq", static_cast<double>(entry.seq));
        set_field(L, "timestamp", entry.timestamp);
        set_field(L, "level", entry.level);
        set_field(L, "type", entry.type);
        set_field(L, "message", entry.message);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int g_clearLogsBuffer(lua_State*) {
    log::log_ring_clear();
    return 0;
}

int g_queryEntitiesFlex(lua_State* L) {
    const auto& filtered = providers().entities_filtered;
    // Without a filtering engine the filters are ignored: the answer is the plain query's.
    if (!filtered) {
        lua_settop(L, 0);
        return g_queryEntitiesTable(L);
    }
    std::vector<ScriptValue> filters;
    for (int i = 1; i <= lua_gettop(L); ++i)
        filters.push_back(pull_script_value_with_cap(L, i, kValueStringCap));
    return push_value(L, filtered(filters));
}

std::optional<ScriptValue> entity_details(const std::string& id) {
    const auto& provider = providers().entity_details;
    return provider ? provider(id) : std::nullopt;
}

int g_requestEntityDetails(lua_State* L) {
    // lua_tolstring would turn a number argument into a string in place; the copy is ours.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return 0;
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    if (text) request_entity_details(std::string(text, length));
    return 0;
}

int g_getEntityDetailsTable(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return push_optional(L, entity_details_cache().value);
    return push_optional(L, entity_details(text_arg(L, 1)));
}

int g_getScriptRegistryTable(lua_State* L) {
    return push_value(L, answer_or(providers().script_registry, ScriptValue(ScriptObject{})));
}

}  // namespace

ScriptValue entity_query_rows() {
    const auto& p = providers();
    if (!p.entities) return ScriptValue(ScriptArray{});
    if (!p.entities_revision) return p.entities();
    auto& cache = entity_query_cache();
    const std::uint64_t revision = p.entities_revision();
    if (!cache.rows || cache.revision != revision) {
        ScriptValue rows = p.entities();
        // Building the rows may itself refresh the snapshot; the revision after it is the one
        // these rows belong to.
        cache.revision = p.entities_revision();
        cache.rows = std::move(rows);
    }
    return *cache.rows;
}

void request_entity_details(std::string id) {
    if (!id.empty()) entity_details_request().id = std::move(id);
}

std::optional<std::string> take_entity_details_request() {
    return std::exchange(entity_details_request().id, std::nullopt);
}

void set_entity_details(ScriptValue details) {
    entity_details_cache().value = std::move(details);
}

const std::optional<ScriptValue>& entity_details() {
    return entity_details_cache().value;
}

void invalidate_entity_query_cache() {
    entity_query_cache().rows.reset();
}

std::vector<GlobalRow> runtime_globals_support::entity_queries_rows() {
    return {
        {"queryEntitiesTable",
         "queryEntitiesTable() -> table",
         true,
         {},
         "table",
         "The raw entity snapshot: an array of entity tables with id, name and components.",
         g_queryEntitiesTable},
        {"getEntitiesRevision",
         "getEntitiesRevision() -> number",
         true,
         {},
         "number",
         "A counter that grows on every change of the entity snapshot, so that callers can skip "
         "`queryEntitiesTable()` when nothing changed.",
         g_getEntitiesRevision},
        {"queryLogsTable",
         "queryLogsTable() -> table",
         true,
         {},
         "table",
         "The entries of the engine log buffer.",
         g_queryLogsTable},
        {"clearLogsBuffer",
         "clearLogsBuffer()",
         true,
         {},
         nullptr,
         "Clears the engine log buffer.",
         g_clearLogsBuffer},
        {"queryEntitiesFlex",
         "queryEntitiesFlex(...) -> table",
         true,
         {{"...", "...", "", false}},
         "table",
         "An entity query with filter arguments; returns the filtered entity array.",
         g_queryEntitiesFlex},
        {"requestEntityDetails",
         "requestEntityDetails(entityId)",
         true,
         {{"entityId", "any",
           "The entity's id; a number is taken as its text, anything else or an empty id asks for "
           "nothing.",
           true}},
         nullptr,
         "Asks for a detailed snapshot of one entity, answered after this frame's scripts; read it "
         "from the next frame on with `getEntityDetailsTable()`. Only the last request of a frame "
         "is answered.",
         g_requestEntityDetails},
        {"getEntityDetailsTable",
         "getEntityDetailsTable(entityId?) -> table | nil",
         true,
         {{"entityId", "string", "", true}},
         "table | nil",
         "With an id, looks the entity up in the live snapshot at once; without, returns the "
         "details cached by the last `requestEntityDetails()`; nil when not found or nothing "
         "cached.",
         g_getEntityDetailsTable},
        {"getScriptRegistryTable",
         "getScriptRegistryTable() -> table",
         true,
         {},
         "table",
         "The script component type registry: component type name to metadata.",
         g_getScriptRegistryTable},
    };
}

}  // namespace vorn::scripting
