#pragma once
// The always-on timing table: per label a handful of running numbers and no history.
// Systems report through the epilogue warn_slow_system, the frame step through
// record_duration; the profiler capture copies frame_ms once per frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::engine {

struct ProfileStat {
    std::uint64_t count = 0;
    float last_ms = 0;
    float frame_ms = 0;  // summed since the frame began
    float avg_ms = 0;    // moving average: 0.9 old, 0.1 new
    float max_ms = 0;
};

// Milliseconds since the first call in the process, monotonic. Every start time handed to
// the profiler is a reading of this clock.
double engine_clock_ms();

// A shared handle: copies (the world's resource, the script runtime's hooks) share one table.
class SystemProfiler {
  public:
    SystemProfiler() : table_(std::make_shared<Table>()) {}

    void record_duration(const std::string& label, std::chrono::nanoseconds duration) const;
    void record_ms(const std::string& label, float ms) const;
    void reset_frame() const;
    std::vector<std::pair<std::string, ProfileStat>> snapshot() const;
    // Whether the two are handles of one table.
    bool same_table(const SystemProfiler& other) const { return table_ == other.table_; }

  private:
    struct Table {
        std::mutex mutex;
        std::unordered_map<std::string, ProfileStat> stats;
    };
    std::shared_ptr<Table> table_;
};

inline constexpr double kSlowSystemBudgetMs = 100.0;
inline constexpr double kSlowSystemWarningSpacingMs = 3000.0;

// The epilogue of every system: records the run since `start_ms` under `label` and warns
// when it took over the budget, at most once per spacing per label (process-wide).
void warn_slow_system(const SystemProfiler& profiler, const std::string& label, double start_ms);
// The same with the clock reading given; true when it warned.
bool warn_slow_system_at(const SystemProfiler& profiler, const std::string& label, double start_ms,
                         double now_ms);

// Records max(now - start_ms, 0) under the label, without the slow warning.
void record_since(const SystemProfiler& profiler, const std::string& label, double start_ms);

// What the script API's profiler.stats reads: per label its name and running numbers.
struct ProfilerStatRow {
    std::string name;
    float last_ms = 0, avg_ms = 0, max_ms = 0;
    std::uint64_t count = 0;
};
std::vector<ProfilerStatRow> profiler_stats(const SystemProfiler& profiler);
// A block measured by a script, in milliseconds.
void profiler_record_ms(const SystemProfiler& profiler, const std::string& label, double ms);

// The process-wide fallback handle for threads without a profiler of their own; the
// scripting systems fill it, replacing any earlier one.
void set_profiler_slot(SystemProfiler profiler);
std::optional<SystemProfiler> profiler_in_slot();

// The previous frame's logging cost, stored by the frame step and read by the snapshot.
struct LogFrameCosts {
    std::uint64_t file_ns = 0, file_writes = 0, file_bytes = 0;
    std::uint64_t console_ns = 0, console_writes = 0;
    std::uint64_t ring_ns = 0, ring_writes = 0;
    std::uint64_t script_ns = 0, script_calls = 0;
};
void store_log_frame_costs(const LogFrameCosts& costs);
LogFrameCosts last_frame_log_costs();

// The scripts' performance snapshot as compact JSON: {"frame", "schedules", "systems",
// "logging"}, labels sorted, with the last frame's logging counts.
std::string build_perf_snapshot(const SystemProfiler& profiler, float dt_seconds);

// Records the time from its construction to its destruction.
class ProfileScope {
  public:
    ProfileScope(const SystemProfiler* profiler, std::string label)
        : profiler_(profiler), label_(std::move(label)), start_ms_(engine_clock_ms()) {}
    ~ProfileScope() {
        if (profiler_ != nullptr) record_since(*profiler_, label_, start_ms_);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

  private:
    const SystemProfiler* profiler_;
    std::string label_;
    double start_ms_;
};

}  // namespace vorn::engine
