#pragma once
// The in-memory log ring: the recent records that agents, tools and scripts query while the
// engine runs, with lifetime counts per level and, for warnings and errors, the newest entry
// of each message shape so that an error stays findable after it has scrolled out.

#include "result/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::log {

struct LogEntry {
    std::uint64_t seq = 0;
    double timestamp = 0.0;
    std::string level;
    std::string type;
    std::string message;
};

struct LogQuery {
    std::optional<std::uint64_t> since;
    std::optional<std::size_t> limit;
    std::optional<int> level;  // minimum level index 0..4
    std::optional<std::string> type;
    std::optional<std::string> contains;
    std::optional<std::string> pattern;  // searched anywhere in the message
    bool newest_first = false;
    bool include_mcp = false;
};

struct LogStats {
    std::uint64_t buffered = 0;
    std::uint64_t capacity = 0;
    std::uint64_t dropped = 0;
    std::uint64_t last_seq = 0;
    std::uint64_t last_engine_seq = 0;
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    std::map<std::string, std::uint64_t> by_level;
};

inline constexpr std::size_t kLogRingCapacity = 5000;
inline constexpr std::size_t kLogRetainedCapacity = 1024;
// Agent-supplied patterns must not be able to make the engine build huge automata.
inline constexpr std::int64_t kLogPatternMaxMemory = 1 << 20;

void log_push_ring(std::string_view level, std::string_view type, std::string message);
// The panic path's push: never waits for the ring lock, never calls the listener.
void log_push_ring_main(std::string_view level, std::string message);

Result<std::vector<LogEntry>> log_ring_query(const LogQuery& query);
Result<std::uint64_t> log_ring_count(const LogQuery& query);
LogStats log_ring_stats();
void log_ring_clear();
std::vector<LogEntry> log_ring_snapshot();

using LogListener = std::function<void(const LogEntry&)>;
void set_log_listener(LogListener listener);

// Digit tokens become U+0001, long tokens with at least two digits U+0002.
std::string log_fingerprint(std::string_view message);
// Level index as the ring's queries see it: unknown names count as INFO.
int ring_level_index(std::string_view level);

// "<seq:6> [<ts.3>] [<level>] [<type>] <message>\n" per entry.
std::string format_log_entries(const std::vector<LogEntry>& entries);
// "✓ tool" or "✗ tool — detail".
std::string format_tool_call_summary(bool failed, std::string_view tool,
                                     const std::optional<std::string>& detail);

}  // namespace vorn::log
