#include "vorn_scripting/ffi_callbacks/jobs_table.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/lua_push.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vorn::scripting {

using namespace tables;

namespace {

using Json = nlohmann::json;

constexpr int kMaxDescriptorDepth = 32;

const SubstrateCallbackTable* table(lua_State* L) {
    return substrate_callbacks(L);
}

Json to_json(lua_State* L, int idx, int depth) {
    switch (lua_type(L, idx)) {
        case LUA_TBOOLEAN:
            return Json(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER: {
            const double n = lua_tonumber(L, idx);
            return std::isfinite(n) ? Json(n) : Json(nullptr);
        }
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, idx, &length);
            return Json(utf8_lossy(std::string_view(text, length)));
        }
        case LUA_TTABLE:
            break;
        default:
            return Json(nullptr);
    }
    if (depth >= kMaxDescriptorDepth) return Json(nullptr);
    idx = lua_absindex(L, idx);
    lua_checkstack(L, 4);
    lua_rawgeti(L, idx, 1);
    const bool array = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (array) {
        Json out = Json::array();
        const int n = lua_objlen(L, idx);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            out.push_back(to_json(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return out;
    }
    Json out = Json::object();
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            out[utf8_lossy(std::string_view(key, length))] = to_json(L, -1, depth + 1);
        }
        lua_pop(L, 1);
    }
    return out;
}

// The source and line of the first Luau frame among the five above this call: native frames
// are passed over, so the answer does not depend on how many the binding dispatch stacks up.
std::optional<std::string> calling_frame_origin(lua_State* L) {
    lua_Debug ar{};
    for (int level = 1; level <= 6; ++level) {
        if (!lua_getinfo(L, level, "sl", &ar)) break;
        const std::string_view source = ar.source ? ar.source : "";
        if (source.empty() || source == "=[C]") continue;
        if (ar.currentline >= 1) return std::string(source) + ":" + std::to_string(ar.currentline);
        return std::string(source);
    }
    return std::nullopt;
}

// The descriptor at `idx` as JSON with its origin filled in when it has none.
Json descriptor_json(lua_State* L, int idx) {
    Json descriptor = to_json(L, idx, 0);
    if (descriptor.is_object()) {
        auto origin = descriptor.find("origin");
        if (origin == descriptor.end() || origin->is_null()) {
            if (auto caller = calling_frame_origin(L)) descriptor["origin"] = *caller;
        }
    }
    return descriptor;
}

std::uint64_t register_descriptor(lua_State* L, Json descriptor) {
    const auto* t = table(L);
    if (!t || !t->job_register) return 0;
    const vorn::reflect::JsonValue value(std::move(descriptor));
    return t->job_register(t->context, &value);
}

// Only positive numbers reach the registry; anything else is 0.
std::uint64_t job_id_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double n = lua_tonumber(L, idx);
    if (!(n > 0)) return 0;
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

int push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

void push_row(lua_State* L, const vorn::reflect::JsonValue& row) {
    if (!push_script_value(L, script_value_from_json(row))) lua_pushnil(L);
}

int jobs_register(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, static_cast<double>(register_descriptor(L, descriptor_json(L, 1))));
    return 1;
}

int jobs_register_luau(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TFUNCTION) {
        lua_pushnumber(L, 0);
        return 1;
    }
    Json descriptor = descriptor_json(L, 1);
    lua_pushvalue(L, 2);
    const int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    if (ref == 0) {
        lua_pushnumber(L, 0);
        return 1;
    }
    if (descriptor.is_object()) {
        Json& executor = descriptor["executor"];
        if (executor.is_null()) executor = Json::object();
        if (executor.is_object()) {
            executor["luau_fn_id"] = ref;
            if (!executor.contains("kind")) executor["kind"] = "luau";
        }
    }
    const std::uint64_t id = register_descriptor(L, std::move(descriptor));
    // A refused job never runs, so nothing else would release its function.
    if (id == 0) lua_unref(L, ref);
    lua_pushnumber(L, static_cast<double>(id));
    return 1;
}

template <bool (*SubstrateCallbackTable::*Slot)(void*, std::uint64_t)>
int id_call(lua_State* L) {
    const std::uint64_t id = job_id_arg(L, 1);
    const auto* t = table(L);
    if (id == 0 || !t || !(t->*Slot)) return push_bool(L, false);
    return push_bool(L, (t->*Slot)(t->context, id));
}

int jobs_status(lua_State* L) {
    const std::uint64_t id = job_id_arg(L, 1);
    const auto* t = table(L);
    if (id == 0 || !t || !t->job_status) {
        lua_pushnil(L);
        return 1;
    }
    auto status = t->job_status(t->context, id);
    if (!status) {
        lua_pushnil(L);
        return 1;
    }
    push_text(L, *status);
    return 1;
}

// The run-function reference a job row carries, 0 for other executors.
int run_function_ref(const SubstrateCallbackTable& t, std::uint64_t id) {
    if (!t.job_inspect) return 0;
    auto row = t.job_inspect(t.context, id);
    if (!row || !row->get().is_object()) return 0;
    const Json& detail = row->get().value("executor_detail", Json::object());
    auto fn = detail.is_object() ? detail.find("luau_fn_id") : detail.end();
    if (!detail.is_object() || fn == detail.end() || !fn->is_number()) return 0;
    const double n = fn->get<double>();
    if (n >= 2147483647.0) return std::numeric_limits<int>::max();
    if (n <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

int jobs_destroy(lua_State* L) {
    const std::uint64_t id = job_id_arg(L, 1);
    const auto* t = table(L);
    if (id == 0 || !t || !t->job_destroy) return push_bool(L, false);
    const int ref = run_function_ref(*t, id);
    const bool known = t->job_destroy(t->context, id);
    // Released only with the job's last reference: a job still registered keeps running and
    // needs its function.
    if (known && ref != 0 && !(t->job_inspect && t->job_inspect(t->context, id))) lua_unref(L, ref);
    return push_bool(L, known);
}

int jobs_id_by_name(lua_State* L) {
    const auto* t = table(L);
    if (lua_type(L, 1) != LUA_TSTRING || !t || !t->job_id_by_name) {
        lua_pushnumber(L, 0);
        return 1;
    }
    std::size_t length = 0;
    const char* name = lua_tolstring(L, 1, &length);
    lua_pushnumber(
        L, static_cast<double>(t->job_id_by_name(t->context, std::string_view(name, length))));
    return 1;
}

int jobs_inspect(lua_State* L) {
    const std::uint64_t id = job_id_arg(L, 1);
    const auto* t = table(L);
    if (id == 0 || !t || !t->job_inspect) {
        lua_pushnil(L);
        return 1;
    }
    auto row = t->job_inspect(t->context, id);
    if (!row) {
        lua_pushnil(L);
        return 1;
    }
    push_row(L, *row);
    return 1;
}

int jobs_list(lua_State* L) {
    const auto* t = table(L);
    std::string phase;
    if (lua_type(L, 1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        phase.assign(text, length);
    }
    std::vector<vorn::reflect::JsonValue> rows;
    if (t && t->jobs_list) rows = t->jobs_list(t->context, phase);
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    int i = 0;
    for (const auto& row : rows) {
        push_row(L, row);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

}  // namespace

vorn::reflect::JsonValue luau_table_to_json(lua_State* L, int idx) {
    return vorn::reflect::JsonValue(to_json(L, idx, 0));
}

std::vector<ApiFunctionBuilder> jobs_functions() {
    tables::BindingRows rows("jobs", {.internal_signatures = true});
    rows.fn("register", jobs_register, "(descriptor) -> number",
            "Internal: register a substrate job. Auto-fills descriptor.origin with the VFS "
            "chunkname of the calling "
            "Luau frame so callers don't pay a separate FFI crossing for stack inspection. Returns "
            "the new job id, "
            "or 0 on validation failure.")
        .param("descriptor", "table",
               "{ name?, phase, reads?, writes?, executor, ordering?, pure?, origin?, metadata? }")
        .returns("number", "Job id (0 on failure)");
    rows.fn("register_luau", jobs_register_luau, "(descriptor, run_fn) -> number",
            "Internal: register a `kind = \"luau\"` substrate job. Same as "
            "`__jobs.register` but takes the run "
            "function as a separate arg (JSON can't carry function values). The function "
            "is lua_ref'd into the "
            "registry; the substrate dispatcher invokes it via `lua_getref + lua_pcall` "
            "once per frame. The Luau "
            "wrapper at `@builtin::modules.jobs` detects `executor.kind == \"luau\"` and "
            "routes here. Returns the new "
            "job id, or 0 on validation failure (descriptor not a table, run_fn not a "
            "function, or substrate "
            "validator rejected the descriptor).")
        .param("descriptor", "table",
               "Same shape as `__jobs.register`'s descriptor — origin auto-filled, "
               "executor.kind defaults to "
               "\"luau\", executor.luau_fn_id is injected after the Luau ref.")
        .param("run_fn", "function",
               "Per-frame callback. Captures any binding/buffer handles via closure "
               "— no args are passed in.")
        .returns("number", "Job id (0 on failure)");
    rows.fn("pause", id_call<&SubstrateCallbackTable::job_pause>, "(id) -> boolean",
            "Internal: pause job by id.")
        .param("id", "number", "Job id")
        .returns("boolean", "True if the id was known");
    rows.fn("resume", id_call<&SubstrateCallbackTable::job_resume>, "(id) -> boolean",
            "Internal: resume job by id (clears Errored).")
        .param("id", "number", "Job id")
        .returns("boolean", "True if the id was known");
    rows.fn("status", jobs_status, "(id) -> string?", "Internal: read job status by id.")
        .param("id", "number", "Job id")
        .returns("string?", "pending / running / errored or nil if the id is unknown");
    rows.fn("destroy", jobs_destroy, "(id) -> boolean",
            "Internal: drop one refcount on the job by id.")
        .param("id", "number", "Job id")
        .returns("boolean", "True if the id was known");
    rows.fn("id_by_name", jobs_id_by_name, "(name) -> number",
            "Internal: resolve job name → id (0 if unknown). Targeted lookup for "
            "`jobs.find` so the FFI payload is "
            "a single number rather than the full registry snapshot.")
        .param("name", "string", "Job name supplied to `jobs.register`")
        .returns("number", "Job id (0 if unknown)");
    rows.fn("inspect", jobs_inspect, "(id) -> table?",
            "Internal: build a single job's row JSON (id, name, phase, status, "
            "executor_detail, origin, metadata, "
            "reads, writes…). Used by `jobs.inspect` and `JobHandle:info()` so "
            "the FFI payload is one row instead of "
            "the whole registry.")
        .param("id", "number", "Job id")
        .returns("table?", "One job row, or nil if the id is unknown");
    rows.fn("list", jobs_list, "(phase?) -> table",
            "Internal: array of rows for `phase` (or every phase when omitted / empty). "
            "Used by `jobs.list(phase?)` "
            "so the FFI payload only carries the rows the caller asked for.")
        .optional_param("phase", "string", "Phase name. Empty string / nil returns every phase.")
        .returns("table", "Array of job rows");
    return rows.take();
}

}  // namespace vorn::scripting
