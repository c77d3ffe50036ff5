// Following a task that an agent's code became: its stored record, the log lines and tool
// calls of its answer, the watchdog's recent kills, and the answers execute and wait share once
// the task has ended.

#include "engine_code.hpp"

#include "vorn_engine/code_exec_channel.hpp"

#include <vorn_log/condense.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/ffi_callbacks/execute_hints.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/task_scheduler_snapshots.hpp>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

constexpr double kWatchdogWindowMs = 120'000.0;
constexpr std::size_t kUnreadReleases = 256;

TaskRecord record_of(const scripting::TaskSnapshot& snapshot) {
    TaskRecord record;
    record.status = snapshot.status;
    record.logs = snapshot.log_lines;
    for (const std::string& text : snapshot.tool_results) {
        Json value = Json::parse(text, nullptr, false);
        record.tool_results.push_back(value.is_discarded() ? Json(text) : std::move(value));
    }
    record.result = snapshot.result_json;
    record.error = snapshot.error;
    record.background = snapshot.background;
    return record;
}

double unix_ms_now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The logs of an ended task: its own lines at the level asked for, then the engine's errors
// logged since the call began that the task's lines do not already show.
std::vector<std::string> task_log_lines(const TaskRecord& record, int level,
                                        std::uint64_t log_cursor) {
    std::vector<std::string> lines = filter_script_logs(record.logs, level);
    for (std::string& line : engine_log_lines(log_cursor, record.logs, record.error))
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::optional<TaskRecord> lookup_task_result(std::uint32_t handle) {
    const auto key = static_cast<scripting::TaskHandle>(handle);
    // The registry holds what the scheduler's last refresh of this task saw; asking for the
    // next one keeps a followed task's record no more than a frame old.
    scripting::request_task_record_refresh(key);
    scripting::request_snapshot_pass();
    const auto registry = scripting::task_registry();
    std::optional<TaskRecord> found;
    if (auto live = registry.find(key); live != registry.end()) found = record_of(live->second);
    // An ended task reaches the history as it ends, before the registry's next refresh, so
    // the history's word on an ended task is the newer one.
    for (const scripting::TaskSnapshot& ended : scripting::recently_finished_tasks())
        if (ended.handle == key) found = record_of(ended);
    return found;
}

std::optional<std::uint64_t> task_handle_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    if (std::isnan(number)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    if (number >= kMax) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (number <= kMin) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
}

std::string task_spawn_wrapper(std::string_view code) {
    return "return task.spawn(function() " + std::string(code) + "\nend)";
}

int log_line_level(std::string_view name) {
    if (name == "debug") return 0;
    if (name == "info") return 1;
    if (name == "warn") return 2;
    return 3;
}

int logs_level_arg(const Json& args) {
    if (!args.is_object()) return 3;
    auto logs = args.find("logs");
    if (logs == args.end() || !logs->is_string()) return 3;
    return log_line_level(logs->get_ref<const std::string&>());
}

std::vector<std::string> filter_script_logs(const std::vector<std::string>& lines, int minimum) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name = std::string_view(line).substr(
                1, close == std::string::npos ? std::string::npos : close - 1);
            if (log_line_level(trim_ascii(name)) < minimum) continue;
        }
        kept.push_back(line);
    }
    return log::log_condense_line(kept);
}

std::vector<std::string> engine_log_lines(std::uint64_t since,
                                          const std::vector<std::string>& script_lines,
                                          const std::optional<std::string>& task_error) {
    log::LogQuery query;
    query.since = since;
    query.level = log::ring_level_index("ERROR");
    query.limit = 50;
    auto records = log::log_ring_query(query);
    if (!records) return {};
    std::set<std::string> shown;
    for (const std::string& line : script_lines) {
        const std::size_t gap = line.find("] ");
        if (!line.empty() && line.front() == '[' && gap != std::string::npos)
            shown.insert(line.substr(gap + 2));
        else
            shown.insert(line);
    }
    std::vector<std::string> lines;
    for (const log::LogEntry& entry : *records) {
        std::string_view message = entry.message;
        if (message.rfind("[Lua] ", 0) == 0) message.remove_prefix(6);
        if (shown.count(std::string(message)) > 0) continue;
        // The scheduler's own record of the task's failure says what the answer already says.
        if (task_error && !task_error->empty() && message.size() >= task_error->size() &&
            message.substr(message.size() - task_error->size()) == *task_error)
            continue;
        lines.push_back("[engine] [" + entry.level + "] " + entry.message);
    }
    return log::log_condense_line(lines);
}

std::optional<Json> watchdog_kills_report() {
    const double cutoff = unix_ms_now() - kWatchdogWindowMs;
    Json tasks = Json::array();
    for (const scripting::WatchdogAbort& abort : scripting::watchdog_aborts())
        if (abort.unix_ms >= cutoff)
            tasks.push_back(Json{{"source", abort.origin ? Json(*abort.origin) : Json()}});
    if (tasks.empty()) return std::nullopt;
    return Json{
        {"count", tasks.size()},
        {"note",
         "One or more background tasks exceeded the runtime budget and were ABORTED by the "
         "watchdog to keep the engine responsive. If work you started isn't taking effect, this "
         "is why \u2014 the task was killed, not silently failing. Heavy work must yield "
         "(task.wait / the batch helpers / the async import queue), not run one long "
         "synchronous stretch. Clears ~120s after the last kill."},
        {"tasks", std::move(tasks)}};
}

std::string with_error_hints(std::string text) {
    return scripting::append_error_hints(text);
}

namespace {

// Queues engine code whose answer nobody reads.
void queue_unread_exec(const ToolContext& context, std::string code) {
    CodeExecRequest request;
    request.language = "luau";
    request.code = std::move(code);
    request.finalize_frames = 4;
    const std::uint64_t id = enqueue_code_exec(context, std::move(request));
    // Nobody reads a release's answer; the answers stored since the last release are taken
    // out here so that they do not pile up in the results.
    static std::mutex unread_mutex;
    static std::deque<std::pair<ToolContext, std::uint64_t>> unread;
    std::lock_guard lock(unread_mutex);
    std::erase_if(unread, [](const std::pair<ToolContext, std::uint64_t>& earlier) {
        return take_code_exec_result(earlier.first, earlier.second).has_value();
    });
    unread.emplace_back(context, id);
    // A world that went away never answers; its releases are forgotten after a while.
    if (unread.size() > kUnreadReleases) unread.pop_front();
}

}  // namespace

void release_task(const ToolContext& context, std::uint64_t task_id) {
    queue_unread_exec(context, "pcall(task.collect, " + std::to_string(task_id) + ")");
}

void cancel_task(const ToolContext& context, std::uint64_t task_id) {
    const std::string handle = std::to_string(task_id);
    queue_unread_exec(context,
                      "pcall(task.cancel, " + handle + ") pcall(task.collect, " + handle + ")");
}

Json finished_task_object(const TaskRecord& record, int log_level, std::uint64_t log_cursor) {
    Json answer = Json::object();
    Json value = record.result ? Json::parse(*record.result, nullptr, false) : Json();
    if (value.is_discarded()) value = nullptr;
    // Luau has one number type; whole numbers read back as the integers the code wrote.
    reflect::JsonValue numbers(std::move(value));
    integral_numbers(numbers);
    answer["result"] = std::move(numbers.get());
    std::vector<std::string> logs = task_log_lines(record, log_level, log_cursor);
    if (!logs.empty()) answer["logs"] = std::move(logs);
    if (!record.tool_results.empty())
        answer["toolResults"] = summarise_tool_results(record.tool_results);
    return answer;
}

std::string task_error_text(std::optional<std::string> error) {
    std::string message = error.value_or("");
    // A task resumed by the scheduler carries the interpreter's framing; the agent gets the
    // message as its code raised it, the same as a task that failed before its first wait.
    if (std::size_t trace = message.find("\nStack trace:"); trace != std::string::npos)
        message.resize(trace);
    if (message.rfind("Runtime error: ", 0) == 0) message.erase(0, 15);
    return message.empty() ? "execution failed" : message;
}

std::string failed_task_text(const TaskRecord& record, int log_level, std::uint64_t log_cursor) {
    std::string text = "Script error: " + task_error_text(record.error) + "\n";
    std::vector<std::string> logs = task_log_lines(record, std::min(log_level, 2), log_cursor);
    if (!logs.empty()) {
        text += "\nLogs:\n";
        for (const std::string& line : logs)
            text += line + "\n";
    }
    if (!record.tool_results.empty()) {
        text += "\nTool results (calls completed before the error):\n" +
                pretty_json_text(Json(summarise_tool_results(record.tool_results))) + "\n";
    }
    return text;
}

std::string task_location(std::uint64_t task_id) {
    return "/runtime/tasks/active/" + std::to_string(task_id);
}

Json running_task_object(std::uint64_t task_id) {
    const std::string location = task_location(task_id);
    return Json{{"status", "running"},
                {"taskId", task_id},
                {"location", location},
                {"hint", still_running_hint(
                             task_id, "task.result(" + std::to_string(task_id) + ") for the value",
                             location)}};
}

std::uint64_t log_cursor_now() {
    return log::log_ring_stats().last_seq;
}

}  // namespace vorn::engine
