#include "vorn_profiling/profiling.hpp"

#include <vorn_log/clock.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::engine {
namespace {
std::mutex log_costs_mutex;
LogFrameCosts log_costs;
}  // namespace

void store_log_frame_costs(const LogFrameCosts& costs) {
    std::lock_guard lock(log_costs_mutex);
    log_costs = costs;
}

LogFrameCosts last_frame_log_costs() {
    std::lock_guard lock(log_costs_mutex);
    return log_costs;
}

double engine_clock_ms() {
    return log::engine_clock_ms();
}

void SystemProfiler::record_duration(const std::string& label,
                                     std::chrono::nanoseconds duration) const {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanos = duration - seconds;
    // Single precision throughout, seconds converted first, as every reader of the table expects.
    float ms =
        (static_cast<float>(nanos.count()) / 1e9f + static_cast<float>(seconds.count())) * 1000.0f;
    record_ms(label, ms);
}

void SystemProfiler::record_ms(const std::string& label, float ms) const {
    std::lock_guard lock(table_->mutex);
    ProfileStat& stat = table_->stats[label];
    stat.last_ms = ms;
    stat.frame_ms += ms;
    if (ms > stat.max_ms) stat.max_ms = ms;  // NaN never replaces the maximum
    stat.avg_ms = stat.count == 0 ? ms : std::fma(stat.avg_ms, 0.9f, ms * 0.1f);
    stat.count += 1;
}

void SystemProfiler::reset_frame() const {
    std::lock_guard lock(table_->mutex);
    for (auto& [label, stat] : table_->stats)
        stat.frame_ms = 0;
}

std::vector<std::pair<std::string, ProfileStat>> SystemProfiler::snapshot() const {
    std::lock_guard lock(table_->mutex);
    return {table_->stats.begin(), table_->stats.end()};
}

namespace {

std::mutex slow_warning_mutex;
std::unordered_map<std::string, double>& slow_warning_times() {
    static auto* times = new std::unordered_map<std::string, double>();
    return *times;
}

void record_elapsed(const SystemProfiler& profiler, const std::string& label, double elapsed_ms) {
    profiler.record_duration(label,
                             std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed_ms * 1e6)));
}

}  // namespace

bool warn_slow_system_at(const SystemProfiler& profiler, const std::string& label, double start_ms,
                         double now_ms) {
    double elapsed = std::max(now_ms - start_ms, 0.0);
    bool warned = false;
    if (elapsed > kSlowSystemBudgetMs) {
        {
            std::lock_guard lock(slow_warning_mutex);
            auto [it, fresh] =
                slow_warning_times().try_emplace(label, -std::numeric_limits<double>::infinity());
            if (now_ms - it->second >= kSlowSystemWarningSpacingMs) {
                it->second = now_ms;
                warned = true;
            }
        }
        // The record type is the one of the systems' own module, whatever file wraps them.
        if (warned)
            VORN_LOG_TYPED(::vorn::log::RecordLevel::Warn, "UNKNOWN",
                           "[perf] system '{}' took {:.1f}ms this frame (>{:.0f}ms budget) \u2014 "
                           "likely per-frame work that should "
                           "be cached, batched, or made event-driven. Attribute it with "
                           "`tools.use(\"profiler\", \"ring\", \"on\")`, "
                           "reproduce, then `tools.use(\"profiler\", \"retro\")`: the ring records "
                           "every frame with no call needed, "
                           "so a drain after the fact reports the frame that actually blew the "
                           "budget. `\"hotspots\"` and `\"frame\"` "
                           "describe whichever frame they are called on, which at this cost is "
                           "whichever one happened to be cheap "
                           "enough to answer them. Every drain still needs a scheduler slot, so "
                           "drain once the spike has passed "
                           "rather than during it.",
                           label, elapsed, kSlowSystemBudgetMs);
    }
    record_elapsed(profiler, label, elapsed);
    return warned;
}

void warn_slow_system(const SystemProfiler& profiler, const std::string& label, double start_ms) {
    warn_slow_system_at(profiler, label, start_ms, engine_clock_ms());
}

std::vector<ProfilerStatRow> profiler_stats(const SystemProfiler& profiler) {
    std::vector<ProfilerStatRow> rows;
    for (auto& [label, stat] : profiler.snapshot())
        rows.push_back({label, stat.last_ms, stat.avg_ms, stat.max_ms, stat.count});
    return rows;
}

void profiler_record_ms(const SystemProfiler& profiler, const std::string& label, double ms) {
    profiler.record_duration(label, std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)));
}

namespace {
std::mutex profiler_slot_mutex;
std::optional<SystemProfiler>& profiler_slot() {
    static auto* slot = new std::optional<SystemProfiler>();
    return *slot;
}
}  // namespace

void set_profiler_slot(SystemProfiler profiler) {
    std::lock_guard lock(profiler_slot_mutex);
    profiler_slot() = std::move(profiler);
}

std::optional<SystemProfiler> profiler_in_slot() {
    std::lock_guard lock(profiler_slot_mutex);
    return profiler_slot();
}

void record_since(const SystemProfiler& profiler, const std::string& label, double start_ms) {
    record_elapsed(profiler, label, std::max(engine_clock_ms() - start_ms, 0.0));
}

}  // namespace vorn::engine
