// Agent notices: posting, suppressing and listing the notices an agent drains.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

// The one mutex guards both lists. Two rules hold between calls: a suppressed key has no pending
// row, and no two pending rows share both key and origin. The number beside a suppressed key
// counts the posts swallowed since it was suppressed.
struct NoticeStore {
    std::mutex mutex;
    std::vector<NoticeRow> pending;
    std::vector<std::pair<std::string, std::uint64_t>> suppressed;  // in suppression order
};
// The store is allocated once and never deleted, so it stays valid for code that still runs during
// static destruction.
NoticeStore& notices() {
    static NoticeStore* store = new NoticeStore();
    return *store;
}

// Only the operating agent's own code (an execute or tool run) may silence notices.
void require_operating_agent(lua_State* L, const char* name) {
    // Callers run this check before they lock the store, so the raised error never unwinds through
    // a held mutex.
    if (execute_depth(L) == 0)
        raise_lua_message(
            L, fmt::format("{}: only the operating agent may change notice suppression", name));
}

// The params table at `idx` as text: every value coerced to its string form.
std::map<std::string, std::string> notice_params(lua_State* L, int idx) {
    // `idx` must be an absolute index, because the pushes below would shift what a negative one
    // refers to. Anything but a table yields an empty map, which makes the argument optional.
    std::map<std::string, std::string> params;
    if (!lua_istable(L, idx)) return params;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // The key is read from a copy, since converting the original in place would break the next
        // lua_next call.
        lua_pushvalue(L, -2);
        auto key = luau_read_string(L, -1);
        lua_pop(L, 1);
        size_t length = 0;
        const char* text = luaL_tolstring(L, -1, &length);  // any value coerces to text
        if (key) params[*key] = engine_string_from_luau_bytes(std::string_view(text, length));
        // Drops the string luaL_tolstring pushed and the value, leaving the key on top for
        // lua_next.
        lua_pop(L, 2);
    }
    return params;
}

int g___notices_post(lua_State* L) {
    std::string severity = "info";
    bool include_location = false;
    if (lua_istable(L, 3)) {
        // lua_getfield pushes a value even when the field is nil, so the pop below is
        // unconditional. A missing severity keeps "info".
        if (lua_getfield(L, 3, "severity") != LUA_TNIL) severity = text_arg(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 3, "includeLocation");
        include_location = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    auto frame = nearest_script_frame(L);
    // With no script frame on the stack the origin falls back to "user" and the location stays
    // empty, even if one was asked for.
    auto row = build_notice(
        text_arg(L, 1), notice_params(L, 2), severity, frame && frame->builtin ? "builtin" : "user",
        include_location && frame ? std::optional(frame->location) : std::nullopt);
    // An unknown severity becomes a Lua error before anything is stored. The raise does not
    // return, so `row` holds a value below.
    if (!row) raise_lua_message(L, "__notices_post: " + row.error());
    post_notice(std::move(*row));
    return 0;
}

int g___notices_suppress(lua_State* L) {
    require_operating_agent(L, "__notices_suppress");
    const std::string key = text_arg(L, 1);
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    // Removes the rows of this key from both origins.
    std::erase_if(store.pending, [&](const NoticeRow& row) { return row.key == key; });
    // Suppressing a key twice keeps its existing entry, so the count is not reset to 0.
    if (std::none_of(store.suppressed.begin(), store.suppressed.end(),
                     [&](const auto& e) { return e.first == key; }))
        store.suppressed.emplace_back(key, 0);
    return 0;
}

int g___notices_unsuppress(lua_State* L) {
    require_operating_agent(L, "__notices_unsuppress");
    const std::string key = text_arg(L, 1);
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    // The count goes with the entry. Posts swallowed in the meantime are not brought back; only
    // later ones queue again.
    std::erase_if(store.suppressed, [&](const auto& e) { return e.first == key; });
    return 0;
}

// Leaves one new array table on top of the stack, empty when there are no rows.
void push_notice_rows(lua_State* L, const std::vector<NoticeRow>& rows) {
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        lua_createtable(L, 0, 5);
        set_field(L, "key", row.key);
        set_field(L, "message", row.message);
        set_field(L, "severity", row.severity);
        set_field(L, "origin", row.origin);
        set_optional_field(L, "location", row.location);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

int g___notices_list(lua_State* L) {
    std::vector<NoticeRow> pending;
    std::vector<std::pair<std::string, std::uint64_t>> suppressed;
    {
        // Both lists are copied under a single lock, so they describe the same moment. The tables
        // are built afterwards, because Lua allocation can raise an error and should not do so
        // while the mutex is held.
        auto& store = notices();
        std::lock_guard lock(store.mutex);
        pending = store.pending;
        suppressed = store.suppressed;
    }
    lua_createtable(L, 0, 2);
    push_notice_rows(L, pending);
    lua_setfield(L, -2, "pending");
    lua_createtable(L, static_cast<int>(suppressed.size()), 0);
    for (std::size_t i = 0; i < suppressed.size(); ++i) {
        lua_createtable(L, 0, 2);
        set_field(L, "key", suppressed[i].first);
        // Lua numbers are doubles, so counts are exact up to 2^53.
        set_field(L, "count", static_cast<double>(suppressed[i].second));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "suppressed");
    return 1;
}

int g___notices_pending(lua_State* L) {
    push_notice_rows(L, pending_notices());
    return 1;
}

}  // namespace

// Works on its arguments alone and does not touch the store; the result has to go through
// post_notice to become pending.
Result<NoticeRow> build_notice(std::string key, const std::map<std::string, std::string>& params,
                               std::string severity, std::string origin,
                               std::optional<std::string> location) {
    if (severity != "info" && severity != "warn" && severity != "error")
        return make_error(
            fmt::format("severity must be 'info', 'warn' or 'error' (got '{}')", severity));
    NoticeRow row;
    // Only the message is filled in, while the key remains the raw template. With "Low {what}" and
    // what = "fuel", the message is "Low fuel" and the key is still "Low {what}", so one
    // suppression covers every set of parameters.
    row.message = key;
    // Parameters fill "{name}" placeholders of the template.
    for (const auto& [name, value] : params) {
        const std::string placeholder = "{" + name + "}";
        // The search resumes after the inserted text, so a value containing its own placeholder
        // cannot loop forever. For "x{a}" with a = "{a}", the match at 1 is replaced and the next
        // search starts at 4, the end of the string.
        for (auto at = row.message.find(placeholder); at != std::string::npos;
             at = row.message.find(placeholder, at + value.size()))
            row.message.replace(at, placeholder.size(), value);
    }
    row.key = std::move(key);
    row.severity = std::move(severity);
    row.origin = std::move(origin);
    row.location = std::move(location);
    return row;
}

void post_notice(NoticeRow row) {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    // Suppression is checked before duplicates, so each post of a silenced key is counted and none
    // is queued.
    auto silenced = std::find_if(store.suppressed.begin(), store.suppressed.end(),
                                 [&](const auto& entry) { return entry.first == row.key; });
    if (silenced != store.suppressed.end()) {
        ++silenced->second;
        return;
    }
    // Identical notices wait as one row: only an agent's tool call drains the store, and a
    // script may post the same notice every frame while none comes.
    auto same =
        std::find_if(store.pending.begin(), store.pending.end(), [&](const NoticeRow& pending) {
            // Message, severity and location are not compared. A repeat with other parameters is
            // dropped and the first row stays as it was.
            return pending.key == row.key && pending.origin == row.origin;
        });
    if (same != store.pending.end()) return;
    store.pending.push_back(std::move(row));
}

std::optional<std::string> caller_location(lua_State* L) {
    auto frame = nearest_script_frame(L);
    return frame ? std::optional(frame->location) : std::nullopt;
}

// Returns a copy and leaves the queue as it is, unlike drain_notices.
std::vector<NoticeRow> pending_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    return store.pending;
}

std::vector<NoticeRow> drain_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    // Taking the rows and emptying the queue happen under one lock, so a concurrent post lands
    // either in this batch or in the next. Suppressions and their counts survive, and a drained
    // notice can be queued again.
    return std::exchange(store.pending, {});
}

// Also forgets the suppressions, so keys silenced earlier queue again from the next post.
void clear_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    store.pending.clear();
    store.suppressed.clear();
}

// These rows are the only route to the callbacks above, which are local to this source. A null
// return type means the function returns nothing, and runtime_global_functions then skips the
// returns entry. A parameter's last flag marks it optional.
std::vector<GlobalRow> runtime_globals_support::agent_notices_rows() {
    return {
        {"__notices_post",
         "__notices_post(template, params?, opts?)",
         true,
         {{"template", "string", "", false},
          {"params", "table", "", true},
          {"opts", "table", "", true}},
         nullptr,
         "Posts a notice into the per-instance `vorn_notices` store, drained onto the operating "
         "agent's next MCP tool call; `params` values are coerced to strings; `opts.severity` "
         "'info' (default), 'warn' or 'error'; `opts.includeLocation` (default false) attaches the "
         "caller's chunk and line; the origin (builtin or user) comes from the calling chunk's "
         "provenance.",
         g___notices_post},
        {"__notices_suppress",
         "__notices_suppress(key)",
         true,
         {{"key", "string", "", false}},
         nullptr,
         "Suppresses a notice key: removes it from the pending queue and counts further emissions "
         "silently; only for the operating agent (execute or toolbox context).",
         g___notices_suppress},
        {"__notices_unsuppress",
         "__notices_unsuppress(key)",
         true,
         {{"key", "string", "", false}},
         nullptr,
         "Reverses a suppression; same gate as `__notices_suppress`.",
         g___notices_unsuppress},
        {"__notices_list",
         "__notices_list() -> table",
         true,
         {},
         "table",
         "The whole notice state `{ pending: {row}, suppressed: {{key, count}} }`, without "
         "draining.",
         g___notices_list},
        {"__notices_pending",
         "__notices_pending() -> {table}",
         true,
         {},
         "{table}",
         "A non-draining snapshot of the pending notice queue.",
         g___notices_pending},
    };
}

}  // namespace vorn::scripting
