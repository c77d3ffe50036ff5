#include "vorn_scripting/ffi_callbacks/log_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"

#include "vorn_log/ring.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vorn::scripting {

namespace {

std::size_t limit_arg(lua_State* L, int idx, std::size_t fallback) {
    if (lua_type(L, idx) != LUA_TNUMBER) return fallback;
    const double value = lua_tonumber(L, idx);
    if (!(value >= 0)) return 0;
    if (value >= 1e9) return 1000000000;
    return static_cast<std::size_t>(value);
}

std::optional<std::string> string_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    auto text = lua_isnil(L, -1) ? std::nullopt : luau_read_string(L, -1);
    lua_pop(L, 1);
    return text;
}

bool bool_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    const bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The filter table of query and count; `name` prefixes the errors it raises.
log::LogQuery filter_arg(lua_State* L, int idx, const char* name,
                         std::optional<std::size_t> default_limit) {
    log::LogQuery query;
    query.limit = default_limit;
    if (!lua_istable(L, idx)) return query;
    if (auto level = string_field(L, idx, "level")) {
        const std::string level_name = upper(*level);
        if (level_name != "ERROR" && level_name != "WARN" && level_name != "INFO" &&
            level_name != "DEBUG" && level_name != "TRACE")
            raise_lua_message(
                L, fmt::format(
                       "{}: level must be 'error', 'warn', 'info', 'debug' or 'trace' (got '{}')",
                       name, *level));
        query.level = log::ring_level_index(level_name);
    }
    if (auto type = string_field(L, idx, "type")) query.type = upper(*type);
    query.contains = string_field(L, idx, "contains");
    query.pattern = string_field(L, idx, "pattern");
    if (auto since = tables::number_field(L, idx, "since");
        since && *since >= 0 && std::isfinite(*since))
        query.since = static_cast<std::uint64_t>(*since);
    if (auto limit = tables::number_field(L, idx, "limit")) {
        query.limit = *limit >= 0 && std::isfinite(*limit)
                          ? static_cast<std::size_t>(std::min(*limit, 1e9))
                          : 0;
    }
    query.newest_first = bool_field(L, idx, "newest_first");
    query.include_mcp = bool_field(L, idx, "include_mcp");
    return query;
}

void set_text(lua_State* L, const char* key, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, key);
}
void set_number(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

int push_entries(lua_State* L, const char* name, const log::LogQuery& query) {
    auto entries = log::log_ring_query(query);
    if (!entries) raise_lua_message(L, fmt::format("{}: {}", name, entries.error()));
    lua_createtable(L, static_cast<int>(entries->size()), 0);
    int index = 0;
    for (const auto& entry : *entries) {
        lua_createtable(L, 0, 5);
        set_number(L, "seq", static_cast<double>(entry.seq));
        set_text(L, "level", entry.level);
        set_text(L, "type", entry.type);
        set_text(L, "message", entry.message);
        set_number(L, "timestamp", entry.timestamp);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int logs_query(lua_State* L) {
    return push_entries(L, "logs.query", filter_arg(L, 1, "logs.query", 200));
}

int logs_errors(lua_State* L) {
    log::LogQuery query;
    query.level = log::ring_level_index("ERROR");
    query.limit = limit_arg(L, 1, 100);
    query.newest_first = true;
    return push_entries(L, "logs.errors", query);
}

int logs_warnings(lua_State* L) {
    log::LogQuery query;
    query.level = log::ring_level_index("WARN");
    query.limit = limit_arg(L, 1, 100);
    query.newest_first = true;
    return push_entries(L, "logs.warnings", query);
}

int logs_find(lua_State* L) {
    log::LogQuery query;
    query.contains = luau_read_string(L, 1).value_or("");
    query.limit = limit_arg(L, 2, 200);
    return push_entries(L, "logs.find", query);
}

int logs_tail(lua_State* L) {
    log::LogQuery query;
    query.limit = limit_arg(L, 1, 100);
    return push_entries(L, "logs.tail", query);
}

int logs_count(lua_State* L) {
    auto query = filter_arg(L, 1, "logs.count", std::nullopt);
    auto matched = log::log_ring_count(query);
    if (!matched) raise_lua_message(L, "logs.count: " + matched.error());
    log::LogQuery mcp_only;
    mcp_only.type = "MCP";
    const auto mcp = log::log_ring_count(mcp_only);
    const auto stats = log::log_ring_stats();
    lua_createtable(L, 0, 10);
    set_number(L, "matched", static_cast<double>(*matched));
    set_number(L, "mcp", static_cast<double>(mcp ? *mcp : 0));
    set_number(L, "errors", static_cast<double>(stats.errors));
    set_number(L, "warnings", static_cast<double>(stats.warnings));
    set_number(L, "buffered", static_cast<double>(stats.buffered));
    set_number(L, "dropped", static_cast<double>(stats.dropped));
    set_number(L, "last_seq", static_cast<double>(stats.last_seq));
    set_number(L, "last_engine_seq", static_cast<double>(stats.last_engine_seq));
    set_number(L, "capacity", static_cast<double>(stats.capacity));
    lua_createtable(L, 0, static_cast<int>(stats.by_level.size()));
    for (const auto& [level, count] : stats.by_level)
        set_number(L, level.c_str(), static_cast<double>(count));
    lua_setfield(L, -2, "by_level");
    return 1;
}

int logs_clear(lua_State*) {
    log::log_ring_clear();
    return 0;
}

}  // namespace

std::vector<ApiFunctionBuilder> logs_functions() {
    tables::BindingRows rows("logs");
    rows.fn("query", logs_query, "(opts?) -> table",
            "Queries the in-memory log ring with the optional filter table { level, type, "
            "contains, pattern, since, limit (200), newest_first, include_mcp }. Raises on an "
            "invalid regular expression.")
        .optional_param("opts", "table", "filter table")
        .returns("table", "entries { seq, level, type, message, timestamp }");
    rows.fn("errors", logs_errors, "(limit?) -> table",
            "The most recent ERROR entries, newest first; limit defaults to 100.")
        .optional_param("limit", "number", "at most this many")
        .returns("table", "entries");
    rows.fn("warnings", logs_warnings, "(limit?) -> table",
            "The most recent WARN and ERROR entries, newest first; limit defaults to 100.")
        .optional_param("limit", "number", "at most this many")
        .returns("table", "entries");
    rows.fn("find", logs_find, "(text, limit?) -> table",
            "Case-insensitive substring search over the messages, MCP entries left out; "
            "keeps the most recent matches (200 by default) in chronological order.")
        .param("text", "string", "text to find")
        .optional_param("limit", "number", "at most this many")
        .returns("table", "entries");
    rows.fn("tail", logs_tail, "(limit?) -> table",
            "The most recent entries of any level in chronological order; limit defaults to "
            "100.")
        .optional_param("limit", "number", "at most this many")
        .returns("table", "entries");
    rows.fn("count", logs_count, "(opts?) -> table",
            "Aggregate counters { matched, mcp, errors, warnings, buffered, dropped, last_seq, "
            "last_engine_seq, capacity, by_level }; opts is the filter table of logs.query. "
            "Raises on an invalid regular expression.")
        .optional_param("opts", "table", "filter table")
        .returns("table", "counters");
    rows.fn("clear", logs_clear, "()",
            "Drops every buffered entry; the lifetime per-level counts survive.");
    return rows.take();
}

}  // namespace vorn::scripting
