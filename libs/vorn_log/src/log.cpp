#include "vorn_log/log.hpp"

#include "vorn_log/filter.hpp"
#include "vorn_log/ring.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorn::log {
namespace {

std::atomic<bool> g_runtime_profile{false};

struct Metrics {
    std::atomic<std::uint64_t> file_ns{0}, file_lines{0}, file_bytes{0};
    std::atomic<std::uint64_t> console_ns{0}, console_lines{0};
    std::atomic<std::uint64_t> ring_ns{0}, ring_entries{0};
    std::atomic<std::uint64_t> script_ns{0}, script_records{0};
};
Metrics g_metrics;

// The file sink. The buffer is small and flushed after every line so that the last lines
// before a crash are on disk; the crash path then writes to the descriptor directly.
struct LogFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
    char buffer[256];
    std::atomic<int> fd{-1};
};
LogFile& log_file() {
    static LogFile* instance = new LogFile();  // outlives every static destructor
    return *instance;
}

std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

}  // namespace

std::string_view level_name(RecordLevel level) {
    switch (level) {
        case RecordLevel::Trace:
            return "TRACE";
        case RecordLevel::Debug:
            return "DEBUG";
        case RecordLevel::Info:
            return "INFO";
        case RecordLevel::Warn:
            return "WARN";
        case RecordLevel::Error:
            return "ERROR";
        case RecordLevel::Temp:
            return "TEMP";
    }
    return "INFO";
}

bool runtime_profile() {
    return g_runtime_profile.load(std::memory_order_relaxed);
}
void set_runtime_profile(bool on) {
    g_runtime_profile.store(on, std::memory_order_relaxed);
}

double unix_seconds_now() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    // A 100-nanosecond clock, as the file prefix promises three decimals at most anyway.
    auto ticks = duration_cast<nanoseconds>(since_epoch).count() / 100;
    if (ticks < 0) return 0.0;
    return static_cast<double>(ticks) / 1e7;
}

bool record_passes(RecordLevel level, std::string_view type) {
    switch (level) {
        case RecordLevel::Warn:
        case RecordLevel::Error:
        case RecordLevel::Temp:
            return true;
        case RecordLevel::Info:
            return !runtime_profile();
        case RecordLevel::Debug:
        case RecordLevel::Trace:
            return !runtime_profile() &&
                   log_filter_allows(level_name(level), kEngineLanguage, type);
    }
    return false;
}

std::string format_record_line(RecordLevel level, std::string_view type, std::string_view message) {
    return fmt::format("[{}] [{}] [{}] {}", level_name(level), kEngineLanguage, type, message);
}

void write_record(RecordLevel level, std::string_view type, std::string_view message) {
    std::string line = format_record_line(level, type, message);
    if (level_index(level) >= level_index(RecordLevel::Info)) log_write_file_line(line);
    log_push_ring(level_name(level), type, std::string(message));
    if (log_filter_allows(level_name(level), kEngineLanguage, type))
        log_write_console(level_index(level), line);
}

void log_at(RecordLevel level, std::string_view type, std::string_view message) {
    if (record_passes(level, type)) write_record(level, type, message);
}

void log_script_output(RecordLevel level, std::string_view message) {
    constexpr std::string_view kType = "SCRIPT";
    // The runtime profile quiets the engine's own information, not what a world prints.
    const bool passes = level == RecordLevel::Info || record_passes(level, kType);
    if (passes) write_record(level, kType, fmt::format("[Lua] {}", message));
}

void log_write_file_line(std::string_view line) {
    LogFile& state = log_file();
    if (state.fd.load(std::memory_order_acquire) < 0) return;
    auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.file != nullptr) {
            std::fprintf(state.file, "[%.3f] ", unix_seconds_now());
            std::fwrite(line.data(), 1, line.size(), state.file);
            std::fputc('\n', state.file);
            std::fflush(state.file);
        }
    }
    add_file_metrics(elapsed_ns(start), line.size());
}

void log_write_file_at_level(int index, std::string_view line) {
    if (index > 1) log_write_file_line(line);
}

void log_write_console(int index, std::string_view line) {
    auto start = std::chrono::steady_clock::now();
    std::FILE* stream = (index == 3 || index == 4) ? stderr : stdout;
    // One write per line so that lines from different threads never interleave.
    std::string whole(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
    add_console_metrics(elapsed_ns(start));
}

bool install_log_file(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    LogFile& state = log_file();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.file != nullptr) {
        // The first file stays for the whole process; a later one is closed again.
        std::fclose(file);
        return true;
    }
    std::setvbuf(file, state.buffer, _IOFBF, sizeof(state.buffer));
    state.file = file;
    state.fd.store(fileno(file), std::memory_order_release);
    return true;
}

int log_file_descriptor() {
    return log_file().fd.load(std::memory_order_acquire);
}

LogMetricsSnapshot take_log_metrics() {
    LogMetricsSnapshot s;
    s.file_ns = g_metrics.file_ns.exchange(0);
    s.file_lines = g_metrics.file_lines.exchange(0);
    s.file_bytes = g_metrics.file_bytes.exchange(0);
    s.console_ns = g_metrics.console_ns.exchange(0);
    s.console_lines = g_metrics.console_lines.exchange(0);
    s.ring_ns = g_metrics.ring_ns.exchange(0);
    s.ring_entries = g_metrics.ring_entries.exchange(0);
    s.script_ns = g_metrics.script_ns.exchange(0);
    s.script_records = g_metrics.script_records.exchange(0);
    return s;
}

void add_file_metrics(std::uint64_t ns, std::uint64_t bytes) {
    g_metrics.file_ns += ns;
    g_metrics.file_lines += 1;
    g_metrics.file_bytes += bytes;
}
void add_console_metrics(std::uint64_t ns) {
    g_metrics.console_ns += ns;
    g_metrics.console_lines += 1;
}
void add_ring_metrics(std::uint64_t ns) {
    g_metrics.ring_ns += ns;
    g_metrics.ring_entries += 1;
}
void add_script_metrics(std::uint64_t ns) {
    g_metrics.script_ns += ns;
    g_metrics.script_records += 1;
}

}  // namespace vorn::log
