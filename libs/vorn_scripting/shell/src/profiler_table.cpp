#include "vorn_scripting/ffi_callbacks/profiler_table.hpp"
#include "vorn_luau/luau_vm.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/name_filter.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/json_document.hpp"
#include "vorn_scripting/lua_push.hpp"

#include "vorn_log/log.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <mutex>

namespace vorn::scripting {

using namespace tables;

namespace {

std::mutex g_gpu_mutex;
std::function<GpuFrameReport()> g_gpu_provider;

engine::ProfilerCaptureStore& store() {
    return *engine::profiler_capture_store();
}

void push_optional_text(lua_State* L, const std::optional<std::string>& text) {
    if (text)
        push_text(L, *text);
    else
        lua_pushnil(L);
}

int start_capture(lua_State* L) {
    lua_pushboolean(L, store().start(optional_text_arg(L, 1).value_or("capture")) ? 1 : 0);
    return 1;
}
int stop_capture(lua_State* L) {
    push_optional_text(L, store().stop());
    return 1;
}
int is_capturing(lua_State* L) {
    lua_pushboolean(L, store().is_capturing() ? 1 : 0);
    return 1;
}
int last_capture(lua_State* L) {
    push_optional_text(L, store().last_result_json());
    return 1;
}

int stats(lua_State* L) {
    auto pattern = optional_text_arg(L, 1);
    lua_newtable(L);
    auto profiler = engine::profiler_in_slot();
    if (!profiler) return 1;
    int i = 0;
    for (const auto& row : engine::profiler_stats(*profiler)) {
        if (pattern && !glob_matches(*pattern, row.name)) continue;
        lua_createtable(L, 0, 5);
        set_text(L, "name", row.name);
        set_number(L, "last_ms", row.last_ms);
        set_number(L, "avg_ms", row.avg_ms);
        set_number(L, "max_ms", row.max_ms);
        set_number(L, "count", static_cast<double>(row.count));
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int gpu_frame(lua_State* L) {
    GpuFrameReport report;
    {
        std::lock_guard lock(g_gpu_mutex);
        if (g_gpu_provider) report = g_gpu_provider();
    }
    lua_createtable(L, 0, 11);
    set_bool(L, "supported", report.supported);
    set_number(L, "frame", report.frame);
    set_number(L, "window_frames", report.window_frames);
    set_number(L, "tick_ms", report.tick_ms);
    set_number(L, "frame_span_ms", report.frame_span_ms);
    set_number(L, "total_ms", report.total_ms);
    set_number(L, "dropped_pairs", report.dropped_pairs);
    set_number(L, "untimed_pairs", report.untimed_pairs);
    set_number(L, "skipped_windows", report.skipped_windows);
    lua_createtable(L, static_cast<int>(report.spans.size()), 0);
    int i = 0;
    for (const auto& span : report.spans) {
        lua_createtable(L, 0, 7);
        set_text(L, "label", span.label);
        set_number(L, "ms", span.ms);
        set_number(L, "min_ms", span.min_ms);
        set_number(L, "max_ms", span.max_ms);
        set_number(L, "count", span.count);
        set_number(L, "frames", span.frames);
        set_bool(L, "at_floor", span.at_floor);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "spans");
    return 1;
}

// Open script blocks of this thread, innermost last.
struct OpenBlock {
    std::string name;
    double start_ms = 0;
};
std::vector<OpenBlock>& open_blocks() {
    thread_local std::vector<OpenBlock> blocks;
    return blocks;
}

void record_block(const std::string& name, double ms) {
    if (auto profiler = engine::profiler_in_slot())
        engine::profiler_record_ms(*profiler, "script." + name, ms);
}

int block_begin(lua_State* L) {
    open_blocks().push_back({text_arg(L, 1), engine::engine_clock_ms()});
    return 0;
}

// Closes the innermost block (of that name when given); none when nothing matches.
std::optional<double> close_block(const std::optional<std::string>& name) {
    auto& blocks = open_blocks();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (name && it->name != *name) continue;
        const double ms = std::max(0.0, engine::engine_clock_ms() - it->start_ms);
        record_block(it->name, ms);
        blocks.erase(std::next(it).base());
        return ms;
    }
    return std::nullopt;
}

int block_finish(lua_State* L) {
    if (auto ms = close_block(optional_text_arg(L, 1)))
        lua_pushnumber(L, *ms);
    else
        lua_pushnil(L);
    return 1;
}

int measure(lua_State* L) {
    const std::string name = text_arg(L, 1);
    open_blocks().push_back({name, engine::engine_clock_ms()});
    const int base = lua_gettop(L);
    lua_pushvalue(L, 2);
    const int status = vorn::luau::guarded_pcall(L, 0, LUA_MULTRET, 0);
    close_block(name);
    if (status != LUA_OK) raise_lua_error(L);
    return lua_gettop(L) - base;
}

int enable_ring(lua_State* L) {
    if (log::runtime_profile()) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const double seconds = std::max(1.0, lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 20.0);
    // The ring keeps frames; sixty per second is the frame budget it is sized for.
    store().set_ring(true, static_cast<std::uint32_t>(std::min(seconds, 3600.0) * 60.0));
    lua_pushboolean(L, 1);
    return 1;
}

int disable_ring(lua_State*) {
    store().set_ring(false, 0);
    return 0;
}

int ring_status(lua_State* L) {
    push_text(L, store().ring_status());
    return 1;
}

int retro(lua_State* L) {
    const double seconds = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0.0;
    auto json = store().retro(seconds, optional_text_arg(L, 2).value_or("retro"));
    if (!json) {
        lua_pushnil(L);
        return 1;
    }
    // The aggregate arrives as JSON; the script gets it as a table.
    auto document = nlohmann::json::parse(*json, nullptr, false);
    if (document.is_discarded()) {
        lua_pushnil(L);
        return 1;
    }
    if (!push_script_value(L, script_value_from_json_document(document))) lua_pushnil(L);
    return 1;
}

int watch(lua_State* L) {
    if (log::runtime_profile()) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const double ceiling = lua_tonumber(L, 1);
    const std::string mode = optional_text_arg(L, 2).value_or("record");
    if (mode != "record" && mode != "pause") {
        push_text(L, "profiler.watch: mode must be 'record' or 'pause'");
        raise_lua_error(L);
    }
    const bool exclude_agent = lua_type(L, 3) == LUA_TBOOLEAN ? lua_toboolean(L, 3) != 0 : true;
    const double max_hits = lua_type(L, 4) == LUA_TNUMBER ? lua_tonumber(L, 4) : 240.0;
    store().arm_watch(ceiling, mode, exclude_agent,
                      static_cast<std::uint32_t>(std::clamp(max_hits, 1.0, 100000.0)));
    lua_pushboolean(L, 1);
    return 1;
}

int unwatch(lua_State*) {
    store().disarm_watch();
    return 0;
}

int watch_status(lua_State* L) {
    push_text(L, store().watch_status());
    return 1;
}

int hits(lua_State* L) {
    push_optional_text(L, store().take_watch_hits(optional_text_arg(L, 1).value_or("watch_hits")));
    return 1;
}

}  // namespace

void set_gpu_frame_provider(std::function<GpuFrameReport()> provider) {
    std::lock_guard lock(g_gpu_mutex);
    g_gpu_provider = std::move(provider);
}

std::vector<ApiFunctionBuilder> profiler_functions() {
    tables::BindingRows rows("profiler");
    const char* capture_shape = "the capture JSON, or nil";
    rows.fn("startCapture", start_capture, "(label?)",
            "Starts recording each frame's system timings until stopCapture; the label "
            "defaults to \"capture\". False when a capture is already running.")
        .optional_param("label", "string", "capture label")
        .returns("boolean", "true when started");
    rows.fn("stopCapture", stop_capture, "()",
            "Stops the capture and returns it as JSON with label, frame_count, started_at, "
            "ended_at, frames and summary; nil when no capture was running.")
        .returns("string | nil", capture_shape);
    rows.fn("isCapturing", is_capturing, "()", "Whether a capture is running.")
        .returns("boolean", "whether capturing");
    rows.fn("lastCapture", last_capture, "()",
            "The JSON of the most recent completed capture; nil before the first.")
        .returns("string | nil", capture_shape);
    rows.fn("stats", stats, "(pattern?)",
            "The current moving-average statistics, optionally filtered by a glob with * and ? "
            "on the metric name.")
        .optional_param("pattern", "string", "glob on the metric name")
        .returns(
            "{{name: string, last_ms: number, avg_ms: number, max_ms: number, count: "
            "number}}",
            "statistics rows");
    rows.fn("gpuFrame", gpu_frame, "()",
            "GPU pass timings from timestamp queries, aggregated by pass label over the last "
            "window_frames resolved frames; supported is false on a device without timestamp "
            "queries.")
        .returns(
            "{supported: boolean, frame: number, window_frames: number, tick_ms: number, "
            "frame_span_ms: number, total_ms: number, dropped_pairs: number, "
            "untimed_pairs: number, skipped_windows: number, spans: {{label: string, ms: "
            "number, min_ms: number, max_ms: number, count: number, frames: number, "
            "at_floor: boolean}}}",
            "the GPU frame report");
    rows.fn("begin", block_begin, "(name)",
            "Opens a named profiling block, recorded as \"script.<name>\".")
        .param("name", "string", "block name");
    rows.fn("finish", block_finish, "(name?)",
            "Closes the most recently opened block, or the most recent one with the given name; "
            "returns the elapsed milliseconds, or nil when no matching block is open.")
        .optional_param("name", "string", "block name")
        .returns("number | nil", "elapsed milliseconds");
    rows.fn("measure", measure, "(name, fn)",
            "Runs fn inside a profiling block that is closed also when fn raises; returns the "
            "results of fn.")
        .param("name", "string", "block name")
        .param("fn", "function", "the work")
        .returns("...", "the results of fn");
    rows.fn("enableRing", enable_ring, "(seconds?)",
            "Turns on the retroactive ring of per-frame data keeping the last seconds (default "
            "20). Editor profile only: in the runtime profile it returns false.")
        .optional_param("seconds", "number", "seconds kept")
        .returns("boolean", "true when enabled");
    rows.fn("disableRing", disable_ring, "()", "Turns the ring off and clears its history.");
    rows.fn("ringStatus", ring_status, "()",
            "The ring status as JSON: { enabled, frames, capacity, span_seconds }.")
        .returns("string", "status JSON");
    rows.fn("retro", retro, "(seconds?, label?)",
            "Aggregates the last seconds of the ring (default all of it), stores the full "
            "capture under the label (default \"retro\") and returns a bounded aggregate; nil "
            "when the ring holds nothing.")
        .optional_param("seconds", "number", "window in seconds")
        .optional_param("label", "string", "capture label")
        .returns("table | nil", "the aggregate");
    rows.fn("watch", watch, "(ceilingMs, mode?, excludeAgent?, maxHits?)",
            "Arms the frame-time watchdog: mode \"record\" (default) keeps frames over the "
            "ceiling up to maxHits (default 240), \"pause\" pauses gameplay once and disarms. "
            "Editor profile only.")
        .param("ceilingMs", "number", "frame-time ceiling")
        .optional_param("mode", "string", "\"record\" or \"pause\"")
        .optional_param("excludeAgent", "boolean", "discount agent work (default true)")
        .optional_param("maxHits", "number", "frames kept (default 240)")
        .returns("boolean", "true when armed");
    rows.fn("unwatch", unwatch, "()",
            "Disarms the watchdog; recorded hits stay for a final hits().");
    rows.fn("watchStatus", watch_status, "()", "The watchdog status as JSON.")
        .returns("string", "status JSON");
    rows.fn("hits", hits, "(label?)",
            "Moves the recorded hit frames into a capture stored under the label (default "
            "\"watch_hits\") and returns its JSON, or nil when there were none.")
        .optional_param("label", "string", "capture label")
        .returns("string | nil", capture_shape);
    return rows.take();
}

}  // namespace vorn::scripting
