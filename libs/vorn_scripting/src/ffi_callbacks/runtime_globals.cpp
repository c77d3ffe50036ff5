#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/engine_mirrors.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/loaded_animations.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_args.hpp"
#include "vorn_scripting/world_list_provider.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"

#include <luau/api.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorn::scripting {

namespace {

constexpr std::size_t kValueStringCap = 65536;
constexpr const char* kComputedRegistryKey = "vorn.computed_registry";
constexpr const char* kSharedTablesKey = "vorn.shared_tables";
constexpr const char* kTestCasesKey = "vorn.test_cases";

using tables::text_arg;

int push_value(lua_State* L, const ScriptValue& value) {
    if (auto pushed = push_script_value(L, value); !pushed) raise_lua_message(L, pushed.error());
    return 1;
}

int push_optional(lua_State* L, const std::optional<ScriptValue>& value) {
    if (!value) {
        lua_pushnil(L);
        return 1;
    }
    return push_value(L, *value);
}

template <class T>
T& thread_slot() {
    thread_local T value;
    return value;
}
RuntimeDataProviders& providers() { return thread_slot<RuntimeDataProviders>(); }
VmDataProvider& vm_data_provider_slot() { return thread_slot<VmDataProvider>(); }
ScriptViewState& view_state() { return thread_slot<ScriptViewState>(); }
BuiltinMaterializer& materializer() { return thread_slot<BuiltinMaterializer>(); }
SyncEventRelay& sync_relay() { return thread_slot<SyncEventRelay>(); }
std::unordered_map<lua_State*, LuauGcMode>& gc_modes() { return thread_slot<std::unordered_map<lua_State*, LuauGcMode>>(); }
// The id a script asked to have described, until the engine takes it, and the engine's last
// answer. Two distinct cell types: both are optional values of the thread.
struct EntityDetailsRequest {
    std::optional<std::string> id;
};
struct EntityDetailsCache {
    std::optional<ScriptValue> value;
};
EntityDetailsRequest& entity_details_request() { return thread_slot<EntityDetailsRequest>(); }
EntityDetailsCache& entity_details_cache() { return thread_slot<EntityDetailsCache>(); }

// The entity query result as last read and the revision it was read at. It is kept only
// when the engine tells revisions, so a reader never gets rows older than the snapshot.
struct EntityQueryCache {
    std::optional<ScriptValue> rows;
    std::uint64_t revision = 0;
};
EntityQueryCache& entity_query_cache() { return thread_slot<EntityQueryCache>(); }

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

namespace {

template <class Value>
Value answer_or(const std::function<Value()>& provider, Value fallback) {
    return provider ? provider() : std::move(fallback);
}

// The nearest Luau frame of the caller: "source:line", and whether it is builtin library code.
struct CallerFrame {
    std::string location;
    bool builtin = false;
};
std::optional<CallerFrame> nearest_script_frame(lua_State* L) {
    lua_Debug ar{};
    for (int level = 0; level < 10 && lua_getinfo(L, level, "sl", &ar); ++level) {
        if (ar.what && std::string_view(ar.what) == "C") continue;
        std::string_view source = ar.source ? ar.source : "";
        if (source == "=[C]") continue;
        std::string_view bare = source;
        if (!bare.empty() && (bare.front() == '@' || bare.front() == '=')) bare.remove_prefix(1);
        CallerFrame out;
        out.location = fmt::format("{}:{}", ar.short_src ? ar.short_src : "?", ar.currentline);
        out.builtin = bare.starts_with("builtin::") || bare.starts_with("/vorn/source/libs/@builtin/");
        return out;
    }
    return std::nullopt;
}

void set_field(lua_State* L, const char* key, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, key);
}
void set_field(lua_State* L, const char* key, double number) {
    lua_pushnumber(L, number);
    lua_setfield(L, -2, key);
}
void set_bool_field(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}
void set_optional_field(lua_State* L, const char* key, const std::optional<std::string>& text) {
    if (text) set_field(L, key, *text);
}

// A registry table of this VM under `key`, made on first use, pushed.
void push_registry_table(lua_State* L, const char* key) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// ---- Builtin library hooks ------------------------------------------------------------------

int g___bind_computed_registry(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kComputedRegistryKey);
    return 0;
}

int g___vfs_materialize_builtin(lua_State* L) {
    const auto& m = materializer();
    if (!m.write) raise_lua_message(L, "__vfs_materialize_builtin: no library store is attached");
    if (m.world_session_bound && m.world_session_bound())
        raise_lua_message(L, "__vfs_materialize_builtin: a world session is bound (offline only)");
    std::vector<BuiltinLibraryFile> files;
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        lua_getfield(L, -1, "path");
        std::string path = text_arg(L, -1);
        lua_getfield(L, -2, "content");
        size_t length = 0;
        const char* bytes = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
        std::string content = bytes ? std::string(bytes, length) : std::string();
        lua_pop(L, 3);
        auto checked = checked_builtin_path(path);
        if (!checked) raise_lua_message(L, fmt::format("__vfs_materialize_builtin: file #{}: {}", i, checked.error()));
        files.push_back(BuiltinLibraryFile{std::move(*checked), std::move(content)});
    }
    auto written = m.write(files);
    if (!written) raise_lua_message(L, "__vfs_materialize_builtin: " + written.error());
    lua_pushnumber(L, static_cast<double>(*written));
    return 1;
}

int g___sync_event_broadcast(lua_State* L) {
    const auto& relay = sync_relay();
    if (!relay) return 0;  // offline: the fire stays local
    ScriptValue payload = lua_istable(L, 4) ? pull_script_value_with_cap(L, 4, kValueStringCap) : ScriptValue(ScriptObject{});
    relay(text_arg(L, 1), text_arg(L, 2), text_arg(L, 3), payload);
    return 0;
}

// ---- Event inspection ------------------------------------------------------------------------

// Disconnected rows stay listed for a while so that inspection can show what went away.
constexpr std::size_t kRetainedDisconnected = 256;

struct EventInspection {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::map<std::string, EventSubscriptionRow> rows;
    std::deque<std::string> disconnected;  // oldest first
    std::map<std::pair<std::string, std::string>, std::uint64_t> fires;
};
EventInspection& inspection() {
    static EventInspection* state = new EventInspection();
    return *state;
}

void push_subscription_row(lua_State* L, const EventSubscriptionRow& row) {
    lua_createtable(L, 0, 11);
    set_field(L, "id", row.id);
    set_field(L, "publisherInstance", row.publisher_instance);
    set_field(L, "eventName", row.event_name);
    set_field(L, "kind", row.kind);
    set_field(L, "originKind", row.origin_kind);
    set_optional_field(L, "originEntity", row.origin_entity);
    set_optional_field(L, "originInstance", row.origin_instance);
    set_optional_field(L, "originSource", row.origin_source);
    set_field(L, "deliveries", static_cast<double>(row.deliveries));
    set_bool_field(L, "connected", row.connected);
    set_bool_field(L, "cancelled", row.cancelled);
}

std::optional<std::string> optional_text(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return std::nullopt;
    return luau_read_string(L, idx);
}

int g___event_track_subscribe(lua_State* L) {
    EventSubscriptionRow row;
    row.publisher_instance = text_arg(L, 1);
    row.event_name = text_arg(L, 2);
    row.kind = text_arg(L, 3);
    row.origin_kind = text_arg(L, 4);
    row.origin_entity = optional_text(L, 5);
    row.origin_instance = optional_text(L, 6);
    row.origin_source = optional_text(L, 7);
    auto& state = inspection();
    {
        std::lock_guard lock(state.mutex);
        row.id = fmt::format("sub_{}", state.next_id++);
        state.rows[row.id] = row;
    }
    lua_pushlstring(L, row.id.data(), row.id.size());
    return 1;
}

int g___event_track_disconnect(lua_State* L) {
    const std::string id = text_arg(L, 1);
    const bool cancelled = lua_toboolean(L, 2);
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    auto found = state.rows.find(id);
    if (found == state.rows.end() || !found->second.connected) return 0;
    found->second.connected = false;
    found->second.cancelled = cancelled;
    state.disconnected.push_back(id);
    while (state.disconnected.size() > kRetainedDisconnected) {
        state.rows.erase(state.disconnected.front());
        state.disconnected.pop_front();
    }
    return 0;
}

int g___event_track_fire(lua_State* L) {
    const std::string publisher = text_arg(L, 1);
    const std::string event = text_arg(L, 2);
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    ++state.fires[{publisher, event}];
    for (auto& [id, row] : state.rows) {
        if (row.connected && row.publisher_instance == publisher && row.event_name == event) ++row.deliveries;
    }
    return 0;
}

int g___event_inspect_list(lua_State* L) {
    auto rows = event_subscription_rows();
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        push_subscription_row(L, rows[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int g___event_inspect_get(lua_State* L) {
    const std::string id = text_arg(L, 1);
    std::optional<EventSubscriptionRow> row;
    {
        auto& state = inspection();
        std::lock_guard lock(state.mutex);
        if (auto found = state.rows.find(id); found != state.rows.end()) row = found->second;
    }
    if (!row) {
        lua_pushnil(L);
        return 1;
    }
    push_subscription_row(L, *row);
    return 1;
}

int g___event_inspect_publishers(lua_State* L) {
    std::vector<EventPublisherRecord> publishers;
    {
        auto locked = lock_event_publishers();
        for (const auto& [id, record] : locked.value) publishers.push_back(record);
    }
    const auto rows = event_subscription_rows();
    lua_createtable(L, static_cast<int>(publishers.size()), 0);
    int index = 0;
    for (const auto& publisher : publishers) {
        lua_createtable(L, 0, 2);
        set_field(L, "instanceId", publisher.instance_id);
        lua_createtable(L, 0, static_cast<int>(publisher.event_names.size()));
        for (const auto& event : publisher.event_names) {
            lua_createtable(L, 0, 2);
            set_field(L, "fires", static_cast<double>(event_fire_count(publisher.instance_id, event)));
            lua_newtable(L);
            int n = 0;
            for (const auto& row : rows) {
                if (!row.connected || row.publisher_instance != publisher.instance_id || row.event_name != event) continue;
                lua_pushlstring(L, row.id.data(), row.id.size());
                lua_rawseti(L, -2, ++n);
            }
            lua_setfield(L, -2, "subscribers");
            lua_setfield(L, -2, event.c_str());
        }
        lua_setfield(L, -2, "events");
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// ---- Agent notices ---------------------------------------------------------------------------

struct NoticeStore {
    std::mutex mutex;
    std::vector<NoticeRow> pending;
    std::vector<std::pair<std::string, std::uint64_t>> suppressed;  // in suppression order
};
NoticeStore& notices() {
    static NoticeStore* store = new NoticeStore();
    return *store;
}

// Only the operating agent's own code (an execute or tool run) may silence notices.
void require_operating_agent(lua_State* L, const char* name) {
    if (execute_depth() == 0) raise_lua_message(L, fmt::format("{}: only the operating agent may change notice suppression", name));
}

// The params table at `idx` as text: every value coerced to its string form.
std::map<std::string, std::string> notice_params(lua_State* L, int idx) {
    std::map<std::string, std::string> params;
    if (!lua_istable(L, idx)) return params;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        lua_pushvalue(L, -2);
        auto key = luau_read_string(L, -1);
        lua_pop(L, 1);
        size_t length = 0;
        const char* text = luaL_tolstring(L, -1, &length);  // any value coerces to text
        if (key) params[*key] = engine_string_from_luau_bytes(std::string_view(text, length));
        lua_pop(L, 2);
    }
    return params;
}

int g___notices_post(lua_State* L) {
    std::string severity = "info";
    bool include_location = false;
    if (lua_istable(L, 3)) {
        if (lua_getfield(L, 3, "severity") != LUA_TNIL) severity = text_arg(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 3, "includeLocation");
        include_location = lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    auto frame = nearest_script_frame(L);
    auto row = build_notice(text_arg(L, 1), notice_params(L, 2), severity, frame && frame->builtin ? "builtin" : "user",
                            include_location && frame ? std::optional(frame->location) : std::nullopt);
    if (!row) raise_lua_message(L, "__notices_post: " + row.error());
    post_notice(std::move(*row));
    return 0;
}

int g___notices_suppress(lua_State* L) {
    require_operating_agent(L, "__notices_suppress");
    const std::string key = text_arg(L, 1);
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    std::erase_if(store.pending, [&](const NoticeRow& row) { return row.key == key; });
    if (std::none_of(store.suppressed.begin(), store.suppressed.end(), [&](const auto& e) { return e.first == key; }))
        store.suppressed.emplace_back(key, 0);
    return 0;
}

int g___notices_unsuppress(lua_State* L) {
    require_operating_agent(L, "__notices_unsuppress");
    const std::string key = text_arg(L, 1);
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    std::erase_if(store.suppressed, [&](const auto& e) { return e.first == key; });
    return 0;
}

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

// ---- Shared tables and tool results ---------------------------------------------------------

int g___shared_table(lua_State* L) {
    const std::string key = text_arg(L, 1);
    push_registry_table(L, kSharedTablesKey);
    if (lua_getfield(L, -1, key.c_str()) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, key.c_str());
    }
    return 1;
}

int g___record_tool_result(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    auto& s = TaskScheduler::get_or_create(vm);
    auto running = running_task_of(s, vm);
    if (!running) return 0;
    auto json = script_value_json_text(pull_script_value_with_cap(L, 1, kValueStringCap));
    if (json) ensure_task_info(s, *running).tool_results.push_back(std::move(*json));
    return 0;
}

// ---- Test hooks ------------------------------------------------------------------------------

struct TestResults {
    std::mutex mutex;
    std::vector<ScriptTestResult> results;
};
TestResults& test_results() {
    static TestResults* results = new TestResults();
    return *results;
}

int g__testRegister(lua_State* L) {
    push_registry_table(L, kTestCasesKey);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "name");
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, "fn");
    lua_rawseti(L, -2, lua_objlen(L, -2) + 1);
    return 0;
}

int g__testAssert(lua_State* L) {
    if (lua_toboolean(L, 1)) return 0;
    auto message = optional_text(L, 2);
    raise_lua_message(L, message ? *message : std::string("assertion failed"));
}

int g__testResult(lua_State* L) {
    ScriptTestResult result{text_arg(L, 1), text_arg(L, 2), static_cast<bool>(lua_toboolean(L, 3)), optional_text(L, 4)};
    if (!result.passed && !result.error) raise_lua_message(L, "_testResult: errorMsg is required when passed is false");
    if (result.passed) {
        VORN_INFO("[test] PASS {}/{}", result.suite, result.test);
    } else {
        VORN_ERROR("[test] FAIL {}/{}: {}", result.suite, result.test, *result.error);
    }
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    store.results.push_back(std::move(result));
    return 0;
}

// ---- Engine data tables ----------------------------------------------------------------------

int g_getWorldsTable(lua_State* L) { return push_value(L, list_saved_worlds().value_or(ScriptValue(ScriptArray{}))); }
int g_getLoadedAnimationIds(lua_State* L) {
    if (providers().animation_ids) return push_value(L, providers().animation_ids());
    // The set is ordered byte-wise, which is the order the ids are listed in.
    ScriptArray ids;
    for (const std::string& name : loaded_animations()) ids.emplace_back(name);
    return push_value(L, ScriptValue(std::move(ids)));
}
int g_getConfigTable(lua_State* L) { return push_value(L, answer_or(providers().config, ScriptValue(ScriptObject{}))); }

int g_getWorldArg(lua_State* L) {
    auto value = world_arg(text_arg(L, 1));
    if (!value) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, value->data(), value->size());
    }
    return 1;
}

int g_getProfilingDataTable(lua_State* L) {
    return push_value(L, answer_or(providers().profiling, ScriptValue(ScriptObject{})));
}
int g_getLuauVmDataTable(lua_State* L) {
    const auto& provider = vm_data_provider_slot();
    return push_optional(L, provider ? std::optional<ScriptValue>(provider()) : std::nullopt);
}
int g_getMemoryDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().memory, std::optional<ScriptValue>()));
}
int g_getPhysicsDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().physics, std::optional<ScriptValue>()));
}
int g_getAssetsDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().assets, std::optional<ScriptValue>()));
}

// ---- Collector controls ----------------------------------------------------------------------

int g_luauGcCollect(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

int g_luauGcToggle(lua_State* L) {
    const bool running = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    lua_gc(L, running ? LUA_GCSTOP : LUA_GCRESTART, 0);
    lua_pushboolean(L, !running);
    return 1;
}

int g_luauGcSetTuning(lua_State* L) {
    constexpr int options[] = {LUA_GCSETGOAL, LUA_GCSETSTEPMUL, LUA_GCSETSTEPSIZE};
    double values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        values[i] = lua_isnoneornil(L, i + 1) ? 0.0 : lua_tonumber(L, i + 1);
        if (!std::isfinite(values[i]) || values[i] < 0 || values[i] > 1e9)
            raise_lua_message(L, "luauGcSetTuning: goal, stepMul and stepSize must be numbers from 0 to 1e9");
    }
    for (int i = 0; i < 3; ++i) {
        if (values[i] != 0) lua_gc(L, options[i], static_cast<int>(values[i]));
    }
    return 0;
}

int g_luauGcSetMode(lua_State* L) {
    const double mode = lua_tonumber(L, 1);
    if (mode != 0 && mode != 1 && mode != 2) raise_lua_message(L, "luauGcSetMode: mode must be 0, 1 or 2");
    lua_State* vm = lua_mainthread(L);
    const auto chosen = static_cast<LuauGcMode>(static_cast<int>(mode));
    gc_modes()[vm] = chosen;
    lua_gc(L, chosen == LuauGcMode::Incremental ? LUA_GCRESTART : LUA_GCSTOP, 0);
    return 0;
}

// ---- Entity, log and registry queries --------------------------------------------------------

int g_queryEntitiesTable(lua_State* L) {
    ScriptValue rows = entity_query_rows();
    // Rows of entities on their way out are left out until the snapshot drops them.
    if (const ScriptArray* all = rows.as_array()) {
        ScriptArray kept;
        kept.reserve(all->size());
        for (const ScriptValue& row : *all) {
            const ScriptObject* fields = row.as_object();
            auto id = fields ? fields->find("id") : ScriptObject::const_iterator{};
            if (fields && id != fields->end() && id->second.as_string() && entity_removed(*id->second.as_string()))
                continue;
            kept.push_back(row);
        }
        rows = ScriptValue(std::move(kept));
    }
    return push_value(L, rows);
}
int g_getEntitiesRevision(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(answer_or(providers().entities_revision, std::uint64_t{0})));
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
    for (int i = 1; i <= lua_gettop(L); ++i) filters.push_back(pull_script_value_with_cap(L, i, kValueStringCap));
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

// ---- Viewport --------------------------------------------------------------------------------

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            out[column * 4 + row] = sum;
        }
    return out;
}

Vec4 transform(const Mat4& m, const Vec4& v) {
    Vec4 out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return out;
}

// Gauss-Jordan with partial pivoting; none for a singular matrix.
std::optional<Mat4> inverse(const Mat4& m) {
    double a[4][8];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            a[row][column] = m[column * 4 + row];
            a[row][column + 4] = row == column ? 1.0 : 0.0;
        }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row)
            if (std::abs(a[row][column]) > std::abs(a[pivot][column])) pivot = row;
        if (std::abs(a[pivot][column]) < 1e-12) return std::nullopt;
        std::swap(a[pivot], a[column]);
        const double scale = a[column][column];
        for (double& value : a[column]) value /= scale;
        for (int row = 0; row < 4; ++row) {
            if (row == column) continue;
            const double factor = a[row][column];
            for (int k = 0; k < 8; ++k) a[row][k] -= factor * a[column][k];
        }
    }
    Mat4 out{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) out[column * 4 + row] = a[row][column + 4];
    return out;
}

struct Ray {
    Vec3 origin{};
    Vec3 direction{};
};

// The main camera as the screen functions use it: the renderer's own view and projection when
// it stored them, else the view-projection, position and projection the engine published.
struct ScreenCamera {
    Mat4 view_projection{};
    std::optional<Vec3> eye;
    bool perspective = true;
};

std::optional<ScreenCamera> screen_camera() {
    const auto& view = view_state();
    if (view.view && view.projection) {
        auto camera = inverse(*view.view);
        if (!camera) return std::nullopt;
        return ScreenCamera{multiply(*view.projection, *view.view), Vec3{(*camera)[12], (*camera)[13], (*camera)[14]},
                            (*view.projection)[15] == 0.0};
    }
    auto published = view_projection();
    if (!published) return std::nullopt;
    ScreenCamera out;
    for (std::size_t i = 0; i < 16; ++i) out.view_projection[i] = (*published)[i];
    if (auto position = camera_position()) out.eye = Vec3{(*position)[0], (*position)[1], (*position)[2]};
    out.perspective = camera_projection().tag != 1;
    return out;
}

// The pointer ray through screen pixel (sx, sy) of the main viewport; none before a main
// camera rendered or with a degenerate camera.
std::optional<Ray> screen_ray(double sx, double sy) {
    const auto& view = view_state();
    if (view.viewport_width <= 0 || view.viewport_height <= 0) return std::nullopt;
    auto camera = screen_camera();
    if (!camera) return std::nullopt;
    auto unproject = inverse(camera->view_projection);
    if (!unproject) return std::nullopt;
    const double nx = 2.0 * sx / view.viewport_width - 1.0;
    const double ny = 1.0 - 2.0 * sy / view.viewport_height;
    // Two depths inside the clip range, so that reversed and infinite-far projections stay finite.
    auto point_at = [&](double depth) -> std::optional<Vec3> {
        Vec4 p = transform(*unproject, {nx, ny, depth, 1.0});
        if (std::abs(p[3]) < 1e-12) return std::nullopt;
        return Vec3{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    };
    auto a = point_at(0.25);
    auto b = point_at(0.75);
    if (!a || !b) return std::nullopt;
    // Without a known eye the first depth stands in for it: the near side is then the one the
    // projection puts first, which holds for every projection but a reversed one.
    const Vec3 eye = camera->eye.value_or(*a);
    Ray ray;
    // Both points lie on the ray; the one nearer the eye marks the near side.
    auto distance2 = [&](const Vec3& p) {
        return (p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) + (p[2] - eye[2]) * (p[2] - eye[2]);
    };
    const Vec3& near_point = distance2(*a) <= distance2(*b) ? *a : *b;
    const Vec3& far_point = &near_point == &*a ? *b : *a;
    Vec3 d{far_point[0] - near_point[0], far_point[1] - near_point[1], far_point[2] - near_point[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 1e-12) || !std::isfinite(length)) return std::nullopt;
    ray.direction = {d[0] / length, d[1] / length, d[2] / length};
    if (camera->perspective && camera->eye) {
        ray.origin = eye;
    } else {
        // Orthographic rays all run along the view direction: the ray starts where the camera
        // plane meets it.
        const double back = (near_point[0] - eye[0]) * ray.direction[0] + (near_point[1] - eye[1]) * ray.direction[1] +
                            (near_point[2] - eye[2]) * ray.direction[2];
        ray.origin = {near_point[0] - ray.direction[0] * back, near_point[1] - ray.direction[1] * back,
                      near_point[2] - ray.direction[2] * back};
    }
    return ray;
}

void push_vec3(lua_State* L, const Vec3& v) {
    lua_createtable(L, 0, 3);
    set_field(L, "x", v[0]);
    set_field(L, "y", v[1]);
    set_field(L, "z", v[2]);
}

int push_hit(lua_State* L, const std::optional<ScriptRayHit>& hit) {
    if (!hit) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 4);
    set_field(L, "entityId", hit->entity_id);
    push_vec3(L, hit->point);
    lua_setfield(L, -2, "point");
    push_vec3(L, hit->normal);
    lua_setfield(L, -2, "normal");
    set_field(L, "distance", hit->distance);
    return 1;
}

int g_getPointerHitTable(lua_State* L) { return push_hit(L, view_state().pointer_hit); }
int g_getLookHitTable(lua_State* L) { return push_hit(L, view_state().look_hit); }

int g_getViewportSize(lua_State* L) {
    lua_createtable(L, 0, 2);
    set_field(L, "width", view_state().viewport_width);
    set_field(L, "height", view_state().viewport_height);
    return 1;
}

int g_worldToScreen(lua_State* L) {
    const auto& view = view_state();
    double x = 0, y = 0;
    bool visible = false;
    if (auto camera = screen_camera()) {
        Vec4 clip = transform(camera->view_projection, {lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3), 1.0});
        if (clip[3] > 1e-9 && std::isfinite(clip[3])) {
            visible = true;
            x = (clip[0] / clip[3] * 0.5 + 0.5) * view.viewport_width;
            y = (1.0 - (clip[1] / clip[3] * 0.5 + 0.5)) * view.viewport_height;
        }
    }
    lua_createtable(L, 0, 3);
    set_field(L, "x", x);
    set_field(L, "y", y);
    set_bool_field(L, "visible", visible);
    return 1;
}

int g_screenToRay(lua_State* L) {
    auto ray = screen_ray(lua_tonumber(L, 1), lua_tonumber(L, 2));
    if (!ray) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 2);
    push_vec3(L, ray->origin);
    lua_setfield(L, -2, "origin");
    push_vec3(L, ray->direction);
    lua_setfield(L, -2, "direction");
    return 1;
}

int g_screenToPlanePoint(lua_State* L) {
    const double plane_y = lua_tonumber(L, 3);
    auto ray = screen_ray(lua_tonumber(L, 1), lua_tonumber(L, 2));
    if (!ray || std::abs(ray->direction[1]) < 1e-9 || !std::isfinite(plane_y)) return 0;
    const double t = (plane_y - ray->origin[1]) / ray->direction[1];
    if (t < 0) return 0;
    lua_pushnumber(L, ray->origin[0] + ray->direction[0] * t);
    lua_pushnumber(L, plane_y);
    lua_pushnumber(L, ray->origin[2] + ray->direction[2] * t);
    return 3;
}

int g_getCamerasTable(lua_State* L) { return push_value(L, view_state().cameras); }

// ---- The catalogue ---------------------------------------------------------------------------

struct GlobalRow {
    const char* name;
    const char* signature;
    bool internal;
    std::vector<ParamSpec> params;
    const char* returns;
    const char* description;
    ApiCallback callback;
};

const std::vector<GlobalRow>& catalogue() {
    static const std::vector<GlobalRow> rows = {
    {"__bind_computed_registry", "__bind_computed_registry(tbl)", true, {{"tbl", "table", "", false}}, nullptr, "Hands the computed-field registry (sentinel to getter) to the engine once at boot; the engine keeps it in the Luau registry, off `_G`, so that the `_G` seal cannot freeze it and user content cannot reach it. Called by `modules.component_proxy.installGlobal`.", g___bind_computed_registry},
    {"__vfs_materialize_builtin", "__vfs_materialize_builtin(files) -> number", true, {{"files", "{ { path: string, content: string } }", "", false}}, "number", "Registers library files fetched over HTTP into the reserved `@builtin` namespace the way the boot does (engine-mode materialize, then module-source registration and the asset-index sweep); `path` is relative to `/vorn/source/libs/@builtin/`. Returns the count written; raises when a world session is bound (offline only).", g___vfs_materialize_builtin},
    {"__sync_event_broadcast", "__sync_event_broadcast(instanceId, entityId, eventName, payload?)", true, {{"instanceId", "string", "", false}, {"entityId", "string", "", false}, {"eventName", "string", "", false}, {"payload", "table", "", true}}, nullptr, "Owner-side replication of a `Sync` component event after its local fire: no-op when offline or not the publisher entity's owner (a non-owner fire stays local and warns); on the owner serialises the payload members and queues a relay broadcast that fires the event on every peer.", g___sync_event_broadcast},
    {"__event_track_subscribe", "__event_track_subscribe(publisherInstance, eventName, kind, originKind, originEntity?, originInstance?, originSource?) -> string", true, {{"publisherInstance", "string", "", false}, {"eventName", "string", "", false}, {"kind", "string", "", false}, {"originKind", "string", "", false}, {"originEntity", "string", "", true}, {"originInstance", "string", "", true}, {"originSource", "string", "", true}}, "string", "Registers a component-event subscription in the runtime inspection registry (`/vorn/runtime/events/`); `kind` is connect, once or wait, `originKind` component or execute, `originSource` \"chunk:line\" of the call site. Returns the new subscription id.", g___event_track_subscribe},
    {"__event_track_disconnect", "__event_track_disconnect(subId, cancelled?)", true, {{"subId", "string", "", false}, {"cancelled", "boolean", "", true}}, nullptr, "Marks a tracked subscription disconnected (explicit disconnect, `:once` auto-disconnect, teardown); `cancelled` when disconnected through `subscriptions.cancel`.", g___event_track_disconnect},
    {"__event_track_fire", "__event_track_fire(publisherInstance, eventName, remote?)", true, {{"publisherInstance", "string", "", false}, {"eventName", "string", "", false}, {"remote", "boolean", "", true}}, nullptr, "Records a fire of a declared event before dispatch: bumps the publisher's per-event fire count and every connected subscription's delivery count; `remote` for a replicated fire.", g___event_track_fire},
    {"__event_inspect_list", "__event_inspect_list() -> {table}", true, {}, "{table}", "Every tracked subscription row, live and retained-disconnected; backs the public `subscriptions` namespace.", g___event_inspect_list},
    {"__event_inspect_get", "__event_inspect_get(subId) -> table?", true, {{"subId", "string", "", false}}, "table?", "One subscription row by id, or nil.", g___event_inspect_get},
    {"__event_inspect_publishers", "__event_inspect_publishers() -> {table}", true, {}, "{table}", "Every live publisher row: entity, component type, per-event fire statistics and subscriber ids.", g___event_inspect_publishers},
    {"__notices_post", "__notices_post(template, params?, opts?)", true, {{"template", "string", "", false}, {"params", "table", "", true}, {"opts", "table", "", true}}, nullptr, "Posts a notice into the per-instance `vorn_notices` store, drained onto the operating agent's next MCP tool call; `params` values are coerced to strings; `opts.severity` 'info' (default), 'warn' or 'error'; `opts.includeLocation` (default false) attaches the caller's chunk and line; the origin (builtin or user) comes from the calling chunk's provenance.", g___notices_post},
    {"__notices_suppress", "__notices_suppress(key)", true, {{"key", "string", "", false}}, nullptr, "Suppresses a notice key: removes it from the pending queue and counts further emissions silently; only for the operating agent (execute or toolbox context).", g___notices_suppress},
    {"__notices_unsuppress", "__notices_unsuppress(key)", true, {{"key", "string", "", false}}, nullptr, "Reverses a suppression; same gate as `__notices_suppress`.", g___notices_unsuppress},
    {"__notices_list", "__notices_list() -> table", true, {}, "table", "The whole notice state `{ pending: {row}, suppressed: {{key, count}} }`, without draining.", g___notices_list},
    {"__notices_pending", "__notices_pending() -> {table}", true, {}, "{table}", "A non-draining snapshot of the pending notice queue.", g___notices_pending},
    {"__shared_table", "__shared_table(key) -> table", true, {{"key", "string", "", false}}, "table", "Fetches or creates the VM-wide table stored in the Luau registry under the key; every caller in the VM gets the same table whatever its environment.", g___shared_table},
    {"__record_tool_result", "__record_tool_result(envelope)", true, {{"envelope", "table", "", false}}, nullptr, "Appends a code-mode tool call's `PdToolResult` envelope (fields ok, value or error, durationMs, tool) to the running task's tool-result buffer, which `execute()` returns as `toolResults`; dropped when no task is running.", g___record_tool_result},
    {"_testRegister", "_testRegister(name, fn)", true, {{"name", "string", "", false}, {"fn", "function", "", false}}, nullptr, "Registers a test case function.", g__testRegister},
    {"_testAssert", "_testAssert(cond, msg?)", true, {{"cond", "any", "", false}, {"msg", "string", "", true}}, nullptr, "Fails the running test when `cond` is falsy.", g__testAssert},
    {"_testResult", "_testResult(suite, test, passed, errorMsg?)", true, {{"suite", "string", "", false}, {"test", "string", "", false}, {"passed", "boolean", "", false}, {"errorMsg", "string", "", true}}, nullptr, "Records a test result with the engine's test runner: logs pass or fail and accumulates into `TEST_RESULTS` for the markdown summary; `errorMsg` is required when `passed` is false.", g__testResult},
    {"getWorldsTable", "getWorldsTable() -> table", true, {}, "table", "The available worlds as an array of world descriptors.", g_getWorldsTable},
    {"getLoadedAnimationIds", "getLoadedAnimationIds() -> table", true, {}, "table", "The ids of all loaded animation clips.", g_getLoadedAnimationIds},
    {"getConfigTable", "getConfigTable() -> table", true, {}, "table", "The engine configuration as key-value pairs.", g_getConfigTable},
    {"getWorldArg", "getWorldArg(key) -> string | nil", true, {{"key", "string", "", false}}, "string | nil", "The world launch argument of that key (e.g. 'player_entity_id'), or nil.", g_getWorldArg},
    {"getProfilingDataTable", "getProfilingDataTable() -> table", true, {}, "table", "Engine profiling data: frame times and system durations.", g_getProfilingDataTable},
    {"getLuauVmDataTable", "getLuauVmDataTable() -> table | nil", true, {}, "table | nil", "Luau VM introspection (memory, GC state, script health, per-script timing), built by the VM-data provider that `ScriptingEngine` installs after registering a world VM; nil when not yet populated.", g_getLuauVmDataTable},
    {"getMemoryDataTable", "getMemoryDataTable() -> table | nil", true, {}, "table | nil", "Engine memory use (caches, GPU buffers, ECS statistics), or nil when not yet populated.", g_getMemoryDataTable},
    {"getPhysicsDataTable", "getPhysicsDataTable() -> table | nil", true, {}, "table | nil", "Physics world data (body and collider counts, gravity, contacts), or nil when not yet populated.", g_getPhysicsDataTable},
    {"getAssetsDataTable", "getAssetsDataTable() -> table | nil", true, {}, "table | nil", "The asset library manifest by type, or nil when not yet populated.", g_getAssetsDataTable},
    {"luauGcCollect", "luauGcCollect() -> nil", true, {}, nullptr, "Runs a full Luau garbage-collection cycle.", g_luauGcCollect},
    {"luauGcToggle", "luauGcToggle() -> boolean", true, {}, "boolean", "Stops the collector when it runs, restarts it when stopped; returns true when it now runs.", g_luauGcToggle},
    {"luauGcSetTuning", "luauGcSetTuning(goal: number, stepMul: number, stepSize: number) -> nil", true, {{"goal", "number", "", true}, {"stepMul", "number", "", true}, {"stepSize", "number", "", true}}, nullptr, "Sets the collector's goal, step multiplier and step size; 0 leaves a value unchanged.", g_luauGcSetTuning},
    {"luauGcSetMode", "luauGcSetMode(mode: number) -> nil", true, {{"mode", "number", "", false}}, nullptr, "Collector scheduling mode: 0 incremental (default), 1 deferred (collect at the end of the frame), 2 manual.", g_luauGcSetMode},
    {"queryEntitiesTable", "queryEntitiesTable() -> table", true, {}, "table", "The raw entity snapshot: an array of entity tables with id, name and components.", g_queryEntitiesTable},
    {"getEntitiesRevision", "getEntitiesRevision() -> number", true, {}, "number", "A counter that grows on every change of the entity snapshot, so that callers can skip `queryEntitiesTable()` when nothing changed.", g_getEntitiesRevision},
    {"queryLogsTable", "queryLogsTable() -> table", true, {}, "table", "The entries of the engine log buffer.", g_queryLogsTable},
    {"clearLogsBuffer", "clearLogsBuffer()", true, {}, nullptr, "Clears the engine log buffer.", g_clearLogsBuffer},
    {"queryEntitiesFlex", "queryEntitiesFlex(...) -> table", true, {{"...", "...", "", false}}, "table", "An entity query with filter arguments; returns the filtered entity array.", g_queryEntitiesFlex},
    {"requestEntityDetails", "requestEntityDetails(entityId)", true, {{"entityId", "any", "The entity's id; a number is taken as its text, anything else or an empty id asks for nothing.", true}}, nullptr, "Asks for a detailed snapshot of one entity, answered after this frame's scripts; read it from the next frame on with `getEntityDetailsTable()`. Only the last request of a frame is answered.", g_requestEntityDetails},
    {"getEntityDetailsTable", "getEntityDetailsTable(entityId?) -> table | nil", true, {{"entityId", "string", "", true}}, "table | nil", "With an id, looks the entity up in the live snapshot at once; without, returns the details cached by the last `requestEntityDetails()`; nil when not found or nothing cached.", g_getEntityDetailsTable},
    {"getScriptRegistryTable", "getScriptRegistryTable() -> table", true, {}, "table", "The script component type registry: component type name to metadata.", g_getScriptRegistryTable},
    {"getPointerHitTable", "getPointerHitTable() -> table | nil", false, {}, "table | nil", "The physics raycast hit under the mouse pointer `{entityId, point, normal, distance}`, or nil.", g_getPointerHitTable},
    {"getLookHitTable", "getLookHitTable() -> table | nil", false, {}, "table | nil", "The physics raycast hit at the screen centre (crosshair), same shape, or nil.", g_getLookHitTable},
    {"getViewportSize", "getViewportSize() -> { width: number, height: number }", false, {}, "table", "The viewport size in pixels as one table `{ width, height }`, not two numbers.", g_getViewportSize},
    {"worldToScreen", "worldToScreen(x, y, z) -> { x, y, visible }", false, {{"x", "number", "", false}, {"y", "number", "", false}, {"z", "number", "", false}}, "table", "Projects a world point to screen pixels, one table `{ x, y, visible }`; `visible` says whether the point is in front of the camera, so a point in front but outside the viewport is still visible and callers test x and y against `getViewportSize()`.", g_worldToScreen},
    {"screenToRay", "screenToRay(sx, sy) -> { origin: vec3, direction: vec3 } | nil", false, {{"sx", "number", "", false}, {"sy", "number", "", false}}, "table | nil", "Unprojects screen pixels to a world ray `{ origin = {x,y,z}, direction = {x,y,z} }` with a unit direction, computed against the main viewport (offscreen capture, shadow and post-process passes do not disturb it); nil before a main camera has rendered.", g_screenToRay},
    {"screenToPlanePoint", "screenToPlanePoint(sx, sy, plane_y) -> x, y, z", false, {{"sx", "number", "", false}, {"sy", "number", "", false}, {"plane_y", "number", "", false}}, "number, number, number", "The intersection of the pointer ray with the horizontal plane y = `plane_y`: three numbers (x, plane_y, z); no values at all when the ray is parallel to the plane, the plane is behind the camera or no main camera has rendered yet.", g_screenToPlanePoint},
    {"getCamerasTable", "getCamerasTable() -> table", true, {}, "table", "The active camera descriptors.", g_getCamerasTable},
    };
    return rows;
}

}  // namespace

std::vector<ApiFunctionBuilder> runtime_global_functions() {
    std::vector<ApiFunctionBuilder> out;
    for (const auto& row : catalogue()) {
        ApiFunctionBuilder builder("globals", row.name);
        builder.callback(row.callback).signature(row.signature).description(row.description).internal(row.internal);
        for (const auto& param : row.params) {
            if (param.optional) {
                builder.optional_param(param.name, param.type, param.description);
            } else {
                builder.param(param.name, param.type, param.description);
            }
        }
        if (row.returns) builder.returns(row.returns, "");
        out.push_back(std::move(builder));
    }
    return out;
}

void install_runtime_data_providers(RuntimeDataProviders value) {
    // Revisions of another world's snapshot say nothing about this one.
    invalidate_entity_query_cache();
    providers() = std::move(value);
}
void clear_runtime_data_providers() {
    invalidate_entity_query_cache();
    providers() = RuntimeDataProviders{};
    entity_details_request().id.reset();
    entity_details_cache().value.reset();
}

void request_entity_details(std::string id) {
    if (!id.empty()) entity_details_request().id = std::move(id);
}
std::optional<std::string> take_entity_details_request() { return std::exchange(entity_details_request().id, std::nullopt); }
void set_entity_details(ScriptValue details) { entity_details_cache().value = std::move(details); }
const std::optional<ScriptValue>& entity_details() { return entity_details_cache().value; }

void install_profiling_provider(std::function<ScriptValue()> provider) { providers().profiling = std::move(provider); }
bool profiling_provider_installed() { return static_cast<bool>(providers().profiling); }

void set_vm_data_provider(VmDataProvider provider) { vm_data_provider_slot() = std::move(provider); }
void clear_vm_data_provider() { vm_data_provider_slot() = nullptr; }
bool has_vm_data_provider() { return static_cast<bool>(vm_data_provider_slot()); }

void set_script_view_state(ScriptViewState state) { view_state() = std::move(state); }
const ScriptViewState& script_view_state() { return view_state(); }

LuauGcMode luau_gc_mode(lua_State* vm) {
    auto found = gc_modes().find(vm);
    return found == gc_modes().end() ? LuauGcMode::Incremental : found->second;
}
void collect_deferred_vm(lua_State* vm) {
    if (luau_gc_mode(vm) == LuauGcMode::Deferred) lua_gc(vm, LUA_GCCOLLECT, 0);
}
void forget_luau_gc_mode(lua_State* vm) { gc_modes().erase(vm); }

void push_computed_registry(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, kComputedRegistryKey); }

void install_builtin_materializer(BuiltinMaterializer value) { materializer() = std::move(value); }
void clear_builtin_materializer() { materializer() = BuiltinMaterializer{}; }

Result<std::string> checked_builtin_path(const std::string& path) {
    if (path.empty()) return make_error("empty path");
    if (bytes_contain_nul(path)) return make_error("path holds a NUL byte");
    if (path.front() == '/' || path.find('\\') != std::string::npos || path.find(':') != std::string::npos)
        return make_error(fmt::format("'{}' must be relative to the builtin library folder", path));
    std::string_view rest(path);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return make_error(fmt::format("'{}' leaves the builtin library folder or has an empty segment", path));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        if (rest.empty()) return make_error(fmt::format("'{}' ends with a slash", path));
    }
    return path;
}

void install_sync_event_relay(SyncEventRelay relay) { sync_relay() = std::move(relay); }

std::vector<EventSubscriptionRow> event_subscription_rows() {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    std::vector<EventSubscriptionRow> out;
    out.reserve(state.rows.size());
    for (const auto& [id, row] : state.rows) out.push_back(row);
    // Ids are "sub_<n>": creation order is numeric order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::strtoull(a.id.c_str() + 4, nullptr, 10) < std::strtoull(b.id.c_str() + 4, nullptr, 10);
    });
    return out;
}

std::uint64_t event_fire_count(const std::string& publisher_instance, const std::string& event_name) {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    auto found = state.fires.find({publisher_instance, event_name});
    return found == state.fires.end() ? 0 : found->second;
}

void clear_event_inspection() {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    state.rows.clear();
    state.disconnected.clear();
    state.fires.clear();
}

Result<NoticeRow> build_notice(std::string key, const std::map<std::string, std::string>& params, std::string severity,
                               std::string origin, std::optional<std::string> location) {
    if (severity != "info" && severity != "warn" && severity != "error")
        return make_error(fmt::format("severity must be 'info', 'warn' or 'error' (got '{}')", severity));
    NoticeRow row;
    row.message = key;
    // Parameters fill "{name}" placeholders of the template.
    for (const auto& [name, value] : params) {
        const std::string placeholder = "{" + name + "}";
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
    auto silenced = std::find_if(store.suppressed.begin(), store.suppressed.end(),
                                 [&](const auto& entry) { return entry.first == row.key; });
    if (silenced != store.suppressed.end()) {
        ++silenced->second;
        return;
    }
    // Identical notices wait as one row: only an agent's tool call drains the store, and a
    // script may post the same notice every frame while none comes.
    auto same = std::find_if(store.pending.begin(), store.pending.end(),
                             [&](const NoticeRow& pending) { return pending.key == row.key && pending.origin == row.origin; });
    if (same != store.pending.end()) return;
    store.pending.push_back(std::move(row));
}

std::optional<std::string> caller_location(lua_State* L) {
    auto frame = nearest_script_frame(L);
    return frame ? std::optional(frame->location) : std::nullopt;
}

std::vector<NoticeRow> pending_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    return store.pending;
}

std::vector<NoticeRow> drain_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    return std::exchange(store.pending, {});
}

void clear_notices() {
    auto& store = notices();
    std::lock_guard lock(store.mutex);
    store.pending.clear();
    store.suppressed.clear();
}

std::vector<ScriptTestResult> script_test_results() {
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    return store.results;
}

void clear_script_test_results() {
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    store.results.clear();
}

std::string script_test_summary_markdown() {
    const auto results = script_test_results();
    const auto passed = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.passed; });
    std::string out = fmt::format("**{} passed, {} failed**\n\n| Suite | Test | Result |\n|---|---|---|\n", passed,
                                  results.size() - static_cast<std::size_t>(passed));
    // Cell text keeps the table intact: bars are escaped and lines joined.
    auto cell = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '|') out += "\\|";
            else if (c == '\n' || c == '\r') out += ' ';
            else out += c;
        }
        return out;
    };
    for (const auto& r : results) {
        out += fmt::format("| {} | {} | {} |\n", cell(r.suite), cell(r.test),
                           r.passed ? std::string("pass") : "fail: " + cell(r.error.value_or("")));
    }
    return out;
}

}  // namespace vorn::scripting

namespace vorn::scripting {

void invalidate_entity_query_cache() { entity_query_cache().rows.reset(); }

}  // namespace vorn::scripting
