// The script log sink and the per-task log lines.

#include "vorn_scripting/task_scheduler_log.hpp"

#include "vorn_log/log.hpp"
#include "vorn_mcp/notices.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/script_host.hpp"

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace vorn::scripting {

namespace {

std::deque<ScriptLogRecord>& thread_ring() {
    thread_local std::deque<ScriptLogRecord> ring;
    return ring;
}

struct ProcessRing {
    std::mutex lock;
    std::deque<ScriptLogRecord> records;
};
ProcessRing& process_ring() {
    static ProcessRing ring;
    return ring;
}

std::atomic<std::uint64_t> g_appended{0};
std::atomic<std::uint64_t> g_total_ns{0};
std::atomic<std::uint64_t> g_calls{0};

void push_bounded(std::deque<ScriptLogRecord>& ring, ScriptLogRecord record) {
    ring.push_back(std::move(record));
    while (ring.size() > kScriptLogRingCapacity)
        ring.pop_front();
}

log::RecordLevel level_of(std::string_view name) {
    if (name == "error") return log::RecordLevel::Error;
    if (name == "warn") return log::RecordLevel::Warn;
    if (name == "debug") return log::RecordLevel::Debug;
    return log::RecordLevel::Info;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void append_task_line(const CurrentTask& cell, TaskId task, std::string line);

}  // namespace

std::chrono::nanoseconds emit_script_log(std::string_view level, std::string_view message,
                                         const std::optional<std::string>& component,
                                         const std::optional<std::string>& entity) {
    return emit_script_log(nullptr, level, message, component, entity);
}

std::chrono::nanoseconds emit_script_log(ScriptHost* host, std::string_view level,
                                         std::string_view message,
                                         const std::optional<std::string>& component,
                                         const std::optional<std::string>& entity) {
    const auto engine_level = level_of(level);
    // A player build keeps the engine quiet, but what the world's own scripts print is the
    // world's output and stays; only their debug lines go with the engine's.
    if (engine_level == log::RecordLevel::Debug && log::runtime_profile()) return {};
    log::log_script_output(engine_level, message);

    const auto start = std::chrono::steady_clock::now();
    ScriptLogRecord record{std::string(level), std::string(message), component, entity,
                           script_clock()};
    push_bounded(thread_ring(), record);

    if (host && is_script_thread()) {
        if (const auto& cell = host->run().current_task) {
            std::string suffix;
            if (component && entity)
                suffix = fmt::format(" [{}@{}]", *component, *entity);
            else if (component)
                suffix = fmt::format(" [{}]", *component);
            else if (entity)
                suffix = fmt::format(" [@{}]", *entity);
            append_task_line(*cell, cell->task, fmt::format("[{}]{} {}", level, suffix, message));
        }
    }

    {
        auto& ring = process_ring();
        std::lock_guard guard(ring.lock);
        push_bounded(ring.records, std::move(record));
    }
    g_appended.fetch_add(1, std::memory_order_relaxed);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    g_total_ns.fetch_add(static_cast<std::uint64_t>(elapsed.count()), std::memory_order_relaxed);
    g_calls.fetch_add(1, std::memory_order_relaxed);
    return elapsed;
}

std::vector<ScriptLogRecord> thread_script_log() {
    return {thread_ring().begin(), thread_ring().end()};
}

std::vector<ScriptLogRecord> process_script_log() {
    auto& ring = process_ring();
    std::lock_guard guard(ring.lock);
    return {ring.records.begin(), ring.records.end()};
}

void clear_script_logs() {
    thread_ring().clear();
    auto& ring = process_ring();
    std::lock_guard guard(ring.lock);
    ring.records.clear();
}

ScriptLogCounters script_log_counters() {
    return {g_appended.load(), g_total_ns.load(), g_calls.load()};
}

void task_log_line(lua_State* L, TaskId task, std::string line) {
    if (const auto& cell = current_task_cell(L)) append_task_line(*cell, task, std::move(line));
}

namespace {

void append_task_line(const CurrentTask& cell, TaskId task, std::string line) {
    auto& info = ensure_task_info(TaskScheduler::get_or_create(cell.vm), task);
    if (line.size() > kTaskLogLineBytes) {
        line.resize(boundary_at_most(line, kTaskLogLineBytes));
        line += "...";
    }
    info.log_lines.push_back(std::move(line));
    if (info.log_lines.size() > kTaskLogLineLimit)
        info.log_lines.erase(
            info.log_lines.begin(),
            info.log_lines.begin() +
                static_cast<std::ptrdiff_t>(info.log_lines.size() - kTaskLogLineLimit));
    set_task_snapshots_dirty(true);
}

}  // namespace

void report_component_awake_failure(const std::string& component, const std::string& entity,
                                    const std::string& error) {
    // The error text is the world script's own: it reaches the agent as world content.
    mcp::emit_notice("component awake failed, component disabled",
                     {{"component", component}, {"entity", entity}, {"error", error}},
                     mcp::NoticeSeverity::Error, mcp::NoticeOrigin::User, "engine.components");
}

}  // namespace vorn::scripting
