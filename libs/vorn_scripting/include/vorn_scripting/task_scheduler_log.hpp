#pragma once
// The script log sink: every line script code logs (log.*, print, warn, hook errors, unhandled
// rejections) goes to the engine log, to two bounded rings of recent script records (this
// thread's and the process's) and, inside a task, to that task's own lines.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_scripting/task_scheduler.hpp"

namespace vorn::scripting {

class ScriptHost;

struct ScriptLogRecord {
    std::string level;  // as the caller named it ("error", "warn", "info", "debug" or any text)
    std::string message;
    std::optional<std::string> component;
    std::optional<std::string> entity;
    double time = 0.0;  // script time (getTime) when logged
    bool operator==(const ScriptLogRecord&) const = default;
};

inline constexpr std::size_t kScriptLogRingCapacity = 500;
inline constexpr std::size_t kTaskLogLineLimit = 200;
inline constexpr std::size_t kTaskLogLineBytes = 600;

// A line that `host`'s world wrote: inside one of its tasks (on the script thread) the task's
// own lines get it too. Without a host the line belongs to no task.
std::chrono::nanoseconds emit_script_log(ScriptHost* host, std::string_view level,
                                         std::string_view message,
                                         const std::optional<std::string>& component = std::nullopt,
                                         const std::optional<std::string>& entity = std::nullopt);
std::chrono::nanoseconds emit_script_log(std::string_view level, std::string_view message,
                                         const std::optional<std::string>& component = std::nullopt,
                                         const std::optional<std::string>& entity = std::nullopt);

// Oldest first.
std::vector<ScriptLogRecord> thread_script_log();
std::vector<ScriptLogRecord> process_script_log();
void clear_script_logs();  // this thread's ring and the process ring

struct ScriptLogCounters {
    std::uint64_t appended = 0;
    std::uint64_t total_ns = 0;
    std::uint64_t calls = 0;
};
ScriptLogCounters script_log_counters();

// Appends the line to the task's lines in the scheduler of the VM whose task runs in the world
// of L (nothing outside a task); long lines are cut on a character boundary and end in "...".
void task_log_line(lua_State* L, TaskId task, std::string line);

// Tells the coding agent that a component was disabled because its awake() failed (notice
// source "engine.components").
void report_component_awake_failure(const std::string& component, const std::string& entity,
                                    const std::string& error);

}  // namespace vorn::scripting
