// The run-state tools (play, edit, pause, wait, shutdown), the preview and guides tools, and
// the tools that reach the online library through the trusted service bridge.
#include "engine_code.hpp"

#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>
#include <vorn_mcp/engine_state.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vorn::engine {
namespace {

// Turns tool calls into Luau snippets run in the engine, or into lookups of task records, and
// answers with a JSON result or an error text. The mode, pause and preview tools parse the JSON
// text that their snippet returns. The tools for issues, engagement, world records and the library
// first check their arguments, then build a JSON payload for trusted_call, which invokes a named
// handler inside the engine. Optional strings are read so that a value of the wrong type counts as
// absent, and several tools then fall back on the world bound in the engine state.
std::optional<std::string> service_tools_string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Passes an engine error through as a tool error. Parsing runs with exceptions off, so text that
// is not valid JSON gives a discarded value, which is answered as null instead of throwing.
mcp::ToolResult snippet_result(const Result<std::string>& value) {
    if (!value) return mcp::tool_result_error(value.error());
    Json parsed = Json::parse(*value, nullptr, false);
    return json_result(parsed.is_discarded() ? Json() : parsed);
}

// The run state after the switch. The engine's `mode` and `paused` may be plain fields or,
// in this engine's prelude, accessor functions; both are read the same way.
const char* kRunState =
    "local _m = if type(engine.mode) == 'function' then engine.mode() else engine.mode\n";

// Switches through __mode.set when engine.mode is an accessor function, since assigning would
// replace the accessor, and by plain assignment otherwise. The state is read back after the
// switch, and `_p == true` turns a nil paused into false. The mode is pasted between quotes
// unescaped, so pass only plain literals such as "play".
std::string mode_snippet(const char* mode) {
    return std::string(
               "if type(engine.mode) == 'function' and type(__mode) == 'table' and "
               "__mode.set then __mode.set(\"") +
           mode + "\") else engine.mode = \"" + mode + "\" end\n" + kRunState +
           "local _p = if type(engine.paused) == 'function' then engine.paused() else "
           "engine.paused\nreturn { mode = _m, paused = _p == true }";
}

// An empty guid counts as no world, so callers need to test only for nullopt.
std::optional<std::string> bound_world_guid() {
    std::optional<mcp::EngineStateSnapshot> state = mcp::engine_state();
    if (!state || !state->world || state->world->guid.empty()) return std::nullopt;
    return state->world->guid;
}

// A world_guid given as a string wins even when it is empty; the bound world is used only when the
// argument is missing or not a string.
std::optional<std::string> world_or_bound(const Json& args) {
    if (auto given = service_tools_string_arg(args, "world_guid")) return given;
    return bound_world_guid();
}

// The online service is reached through trusted Luau handlers; an engine that was not
// bootstrapped with them answers no ticket.
mcp::ToolResult trusted_call(const ToolContext& context, std::string_view tool,
                             std::string_view handler, const Json& payload,
                             std::string_view no_ticket) {
    // The handler is looked up under its name plus ".start", so "pondrake.engage" becomes the key
    // "pondrake.engage.start". rawget avoids metamethods on _G, and a missing table or function
    // makes the snippet return nil rather than raise an error. The payload travels as JSON text in
    // a single string argument.
    const std::string snippet =
        "local _h = rawget(_G, '__trusted_handlers')\nlocal _f = if type(_h) == 'table' then _h[" +
        long_quoted(std::string(handler) + ".start") +
        "] else nil\nif type(_f) ~= 'function' "
        "then return nil end\nreturn _f(" +
        long_quoted(payload.dump()) + ")";
    auto ticket = run_engine_snippet(context, snippet, 5000);
    if (!ticket) return mcp::tool_result_error(std::string(tool) + ": " + ticket.error());
    // A nil from the snippet arrives here as "null" or as empty text; both mean that no handler
    // took the call, and get the caller's own message.
    if (*ticket == "null" || ticket->empty()) return mcp::tool_result_error(std::string(no_ticket));
    return mcp::tool_result_error(std::string(tool) + ": timed out waiting for Pondrake (30s)");
}

const char* kNoTicket = "trusted bridge returned no ticket (is the engine bootstrapped?)";

}  // namespace

mcp::ToolResult play_tool(const ToolContext& context) {
    return snippet_result(run_mode_snippet(context, mode_snippet("play"), "play"));
}

mcp::ToolResult edit_tool(const ToolContext& context) {
    return snippet_result(run_mode_snippet(context, mode_snippet("edit"), "edit"));
}

mcp::ToolResult pause_tool(const nlohmann::json& arguments, const ToolContext& context) {
    const Json& args = object_arguments(arguments);
    auto it = args.find("paused");
    // Only an explicit boolean false resumes. A missing argument or a value of another type, such
    // as the string "false", pauses.
    const bool paused = it == args.end() || !it->is_boolean() || it->get<bool>();
    const std::string b = paused ? "true" : "false";
    // Same choice between accessor and plain field as in mode_snippet, but the answer reports the
    // requested paused value instead of reading it back; only the mode is read from the engine.
    const std::string snippet =
        "if type(engine.paused) == 'function' and type(__mode) == 'table' "
        "and __mode.setPaused then __mode.setPaused(" +
        b + ") else engine.paused = " + b + " end\n" + kRunState +
        "return { mode = _m, paused = " + b + " }";
    return snippet_result(run_mode_snippet(context, snippet, "pause"));
}

// About six frames at 60 per second.
constexpr int kRefreshTries = 7;

mcp::ToolResult wait_tool(const nlohmann::json& arguments, const ToolContext& context) {
    const Json& args = object_arguments(arguments);
    auto it = args.find("taskId");
    if (it == args.end() || !it->is_number())
        return mcp::tool_result_error(
            "missing or invalid 'taskId' \u2014 pass the integer task handle from a promoted "
            "execute()/bash response");
    // A number that task_handle_of cannot turn into a handle becomes 0 and goes through the same
    // lookup as the others.
    const std::uint64_t task_id = task_handle_of(*it).value_or(0);
    // JSON numbers not stored as unsigned are printed through a signed type, so a handle with its
    // top bit set shows as a negative number in the messages.
    const std::string id_text = it->is_number_unsigned()
                                    ? std::to_string(task_id)
                                    : std::to_string(static_cast<std::int64_t>(task_id));
    // The wait is capped at 20 seconds, which is also the default: 2.5 gives 2500 ms and 60 gives
    // 20000 ms. NaN, zero and negatives give 0, which still allows one check of the record. NaN
    // has to be caught before the cast, where converting it to an integer would be undefined.
    std::uint64_t remaining_ms = 20'000;
    if (auto timeout = args.find("timeout_secs"); timeout != args.end() && timeout->is_number()) {
        const double seconds = timeout->get<double>();
        remaining_ms = std::isnan(seconds) || seconds <= 0
                           ? 0
                           : static_cast<std::uint64_t>(std::min(seconds * 1000.0, 20'000.0));
    }
    const int level = logs_level_arg(args);
    // Taken before any waiting, so that the finished and failed answers get the log position from
    // the start of this call.
    const std::uint64_t log_cursor = log_cursor_now();
    const auto handle = static_cast<std::uint32_t>(task_id);
    // A task nobody followed yet has no record until the frame's next refresh of it.
    std::optional<TaskRecord> known = lookup_task_result(handle);
    // Up to 7 sleeps of 15 ms, about 105 ms in all. This comes before the deadline is set, so it
    // adds to the caller's timeout.
    for (int frame = 0; !known && frame < kRefreshTries; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        known = lookup_task_result(handle);
    }
    if (!known)
        return mcp::tool_result_error(with_engine_state_text(
            "no task " + id_text +
            " \u2014 it may have already finished and been collected (its result was already "
            "returned to the originating call), or the id is wrong"));

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(remaining_ms);
    std::optional<TaskRecord> record;
    // The record is checked before the clock, so a task that has already ended is answered even
    // with a timeout of 0. Any other status, or a record that is absent, counts as still running
    // until the deadline.
    while (true) {
        record = lookup_task_result(handle);
        if (record && (record->status == "finished" || record->status == "failed" ||
                       record->status == "cancelled"))
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // Running out of time is not an error: the caller gets a running answer carrying the
            // task id, and the task is not released, so it can be waited on again.
            Json running = running_task_object(task_id);
            insert_engine_state_json(running);
            return json_result(running);
        }
        // The last sleep is cut to the time left, so the loop does not overshoot the deadline by a
        // whole 15 ms step.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(15), deadline - now));
    }
    if (record->status == "cancelled")
        return mcp::tool_result_error(
            with_engine_state_text("Execution cancelled (task " + id_text + ")"));
    // Reached only for finished and failed tasks, since running and cancelled ones have returned
    // above. The answers below are built from the local record, not from a new lookup.
    release_task(context, task_id);
    if (record->status == "failed")
        return mcp::tool_result_error(
            with_engine_state_text(failed_task_text(*record, level, log_cursor)));
    Json answer = finished_task_object(*record, level, log_cursor);
    insert_engine_state_json(answer);
    return json_result(answer);
}

mcp::ToolResult shutdown_tool() {
    log::record_shutdown_reason("MCP shutdown tool invoked");
    VORN_INFO("[MCP] shutdown: exiting in 200 ms");
    // The exit runs on a detached thread so that this call can return its answer first; the 200 ms
    // is the time left for the reply to go out. _exit skips atexit handlers, static destructors
    // and stdio flushing, hence the explicit fflush of all open output streams.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fflush(nullptr);
        _exit(0);
    }).detach();
    return json_result(Json{{"status", "shutting_down"}});
}

mcp::ToolResult preview_tool(const nlohmann::json& arguments, const ToolContext& context) {
    const Json& args = object_arguments(arguments);
    std::optional<std::string> asset = service_tools_string_arg(args, "asset");
    if (!asset) return mcp::tool_result_error("preview: 'asset' argument is required");
    // Each side is settled on its own: missing, non-numeric or non-finite values become 768, and
    // the rest are clamped to 16..4096 and truncated. So 5000 gives 4096, 300.7 gives 300, and
    // infinity gives 768 rather than 4096. The finite test also keeps NaN away from the integer
    // cast.
    auto size = [&](const char* key) {
        auto it = args.find(key);
        double v = it != args.end() && it->is_number() ? it->get<double>() : 768;
        return static_cast<int>(std::clamp(std::isfinite(v) ? v : 768.0, 16.0, 4096.0));
    };
    const std::string snippet = "return asset.preview(" + long_quoted(*asset) + ", { size = { " +
                                std::to_string(size("width")) + ", " +
                                std::to_string(size("height")) + " } })";
    auto value = run_engine_snippet(context, snippet, 20'000);
    if (!value) {
        // Matched on the exact error text, so this branch depends on the wording used by
        // run_engine_snippet.
        if (value.error() == "engine snippet timed out")
            return mcp::tool_result_error("preview timed out (20s)");
        return mcp::tool_result_error("preview failed: " + value.error());
    }
    Json result = Json::parse(*value, nullptr, false);
    // Covers invalid JSON as well, because a discarded parse result is not an object either.
    if (!result.is_object())
        return mcp::tool_result_error("preview returned non-table result: " + *value);
    // A missing `available` counts as true. An unavailable preview is a normal answer with its
    // reason, not a tool error.
    if (result.value("available", true) == false)
        return json_result({{"available", false}, {"reason", result.value("reason", "")}});
    auto image = result.find("imageBase64");
    if (image == result.end() || !image->is_string())
        return mcp::tool_result_error("preview: available=true but result is missing imageBase64");
    return json_result({{"type", "image"}, {"mime_type", "image/png"}, {"data", *image}});
}

mcp::ToolResult report_issue_tool(const nlohmann::json& arguments, const ToolContext& context) {
    const Json& args = object_arguments(arguments);
    std::optional<std::string> body = service_tools_string_arg(args, "body");
    if (!body || body->empty())
        return mcp::tool_result_error(
            "report_issue: `body` is required \u2014 what happened / what you expected / repro "
            "steps");
    Json payload{{"body", *body},
                 {"title", service_tools_string_arg(args, "title").value_or("")},
                 {"kind", service_tools_string_arg(args, "kind").value_or("feedback")},
                 {"plugin_version", "0.1.0"}};
    // With neither a given nor a bound world the report goes ahead without a world_guid field.
    if (auto world = world_or_bound(args)) payload["world_guid"] = *world;
    return trusted_call(context, "report_issue", "pondrake.issue.report", payload,
                        "report_issue: trusted reporter returned no ticket (is the engine "
                        "bootstrapped?)");
}

mcp::ToolResult engage_tool(const nlohmann::json& arguments, const ToolContext& context) {
    const Json& args = object_arguments(arguments);
    static const std::pair<const char*, const char*> kActions[] = {
        {"vote", "vote"},
        {"comment", "comment"},
        {"list_comments", "listComments"},
        {"delete_comment", "deleteComment"},
        {"rate", "rate"},
        {"review", "review"},
        {"bookmark", "bookmark"},
        {"follow", "follow"},
        {"report", "report"}};
    std::optional<std::string> action = service_tools_string_arg(args, "action");
    // Stays null when the action is missing, not a string or not in the table, so one test below
    // covers all three. The error then shows the raw JSON of a non-string action, for example 5,
    // or null when it is absent.
    const char* op = nullptr;
    for (auto [name, mapped] : kActions)
        if (action && *action == name) op = mapped;
    if (op == nullptr)
        return mcp::tool_result_error("engage: unknown action '" +
                                      (action ? *action : args.value("action", Json()).dump()) +
                                      "'");
    Json payload{{"op", op}};
    for (const char* key :
         {"target", "guid", "id", "value", "body", "parent", "bucket", "on", "reason", "note",
          "compat_tier", "usability", "code_quality", "performance", "verdict", "shim_asset_guid"})
        if (args.contains(key)) payload[key] = args[key];
    auto non_empty = [&](const char* key) {
        return args.contains(key) && args[key].is_string() && !args[key].get<std::string>().empty();
    };
    // The bound world stands in only for the target "world" when neither guid nor id holds a
    // non-empty string. It overwrites an empty guid copied by the loop above. With no bound world
    // the payload goes on without one.
    if (!non_empty("guid") && !non_empty("id") && args.value("target", Json()) == "world")
        if (auto world = bound_world_guid()) payload["guid"] = *world;
    return trusted_call(context, "engage", "pondrake.engage", payload, kNoTicket);
}

mcp::ToolResult world_record_tool(const nlohmann::json& arguments, const ToolContext& context,
                                  bool cover) {
    const Json& args = object_arguments(arguments);
    const char* tool = cover ? "set_world_cover" : "edit_world_metadata";
    std::optional<std::string> world = world_or_bound(args);
    if (!world)
        return mcp::tool_result_error(
            cover ? "set_world_cover: no world bound \u2014 pass world_guid"
                  : "edit_world_metadata: no world bound \u2014 pass world_guid (the engine is "
                    "not connected to a world)");
    Json payload{{"op", cover ? "setCover" : "updateMetadata"}, {"guid", *world}};
    if (cover) {
        // The default "viewport" serves only the checks below; the payload carries a source only
        // if the caller gave one.
        const std::string source = service_tools_string_arg(args, "source").value_or("viewport");
        if (source == "vfs_path" && !service_tools_string_arg(args, "vfs_path"))
            return mcp::tool_result_error("set_world_cover: source=vfs_path needs a vfs_path");
        if (source == "blob_sha256" && !service_tools_string_arg(args, "blob_sha256"))
            return mcp::tool_result_error(
                "set_world_cover: source=blob_sha256 needs a blob_sha256");
        for (const char* key : {"source", "vfs_path", "blob_sha256", "content_type"})
            if (args.contains(key)) payload[key] = args[key];
    } else {
        for (const char* key :
             {"title", "description", "body", "tags", "topics", "visibility", "category"})
            if (args.contains(key)) payload[key] = args[key];
    }
    return trusted_call(context, tool, "pondrake.world", payload, kNoTicket);
}

mcp::ToolResult library_tool(const nlohmann::json& arguments, const ToolContext& context,
                             std::string_view tool) {
    const Json& args = object_arguments(arguments);
    const std::string name(tool);
    Json payload;
    if (tool == "pondrake_search") {
        std::optional<std::string> q = service_tools_string_arg(args, "q");
        if (!q || q->empty())
            return mcp::tool_result_error("pondrake_search: q (a search query) is required");
        // The limit defaults to 25 and is otherwise forwarded as given, without a range check
        // here.
        payload = {{"op", "search"}, {"q", *q}, {"limit", args.value("limit", Json(25))}};
        if (args.contains("kind")) payload["kind"] = args["kind"];
    } else {
        std::optional<std::string> guid = service_tools_string_arg(args, "guid");
        if (!guid || guid->empty()) return mcp::tool_result_error(name + ": guid is required");
        // "pondrake_" is 9 characters long, so "pondrake_install" gives the op "install". The tool
        // name must have at least 9 characters, or substr throws.
        payload = {{"op", tool == "pondrake_inspect" ? "inspect" : tool.substr(9)},
                   {"guid", *guid}};
        for (const char* key : {"target", "include", "at", "ref"})
            if (args.contains(key)) payload[key] = args[key];
        // These two tools need a bound world, but its guid is only tested for here and is not
        // added to the payload.
        if ((tool == "pondrake_preview" || tool == "pondrake_install") && !bound_world_guid())
            return mcp::tool_result_error(name +
                                          ": the engine is not connected to a world (no bound "
                                          "world to install into)");
    }
    return trusted_call(context, tool, "pondrake.library", payload, name + ": " + kNoTicket);
}

}  // namespace vorn::engine
