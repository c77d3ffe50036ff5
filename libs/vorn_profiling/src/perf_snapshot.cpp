#include "vorn_profiling/profiling.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::engine {
namespace {

// A value that is not finite becomes null.
nlohmann::json number(float value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json full_stat(const ProfileStat& s) {
    return {{"last_ms", number(s.last_ms)},
            {"frame_ms", number(s.frame_ms)},
            {"avg_ms", number(s.avg_ms)},
            {"max_ms", number(s.max_ms)},
            {"count", s.count}};
}

}  // namespace

std::string build_perf_snapshot(const SystemProfiler& profiler, float dt_seconds) {
    auto stats = profiler.snapshot();
    std::sort(stats.begin(), stats.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    float dt = std::max(dt_seconds, 0.0f);
    nlohmann::json snapshot = {
        {"frame", {{"dt_ms", number(1000.0f * dt)}, {"fps", number(dt > 0 ? 1.0f / dt : 0.0f)}}},
        {"schedules", nlohmann::json::object()},
        {"systems", nlohmann::json::object()},
        {"logging", nlohmann::json::object()},
    };
    static constexpr std::string_view stages[] = {"schedule.pre_update.", "schedule.logic.",
                                                  "schedule.post_logic.", "schedule.render.",
                                                  "schedule.post_render."};
    for (const auto& [label, stat] : stats) {
        std::string_view name = label;
        if (name.rfind("schedule.", 0) == 0) {
            snapshot["schedules"][label] = full_stat(stat);
        } else if (name.rfind("log.", 0) == 0) {
            snapshot["logging"][std::string(name.substr(4))] = {{"last_ms", number(stat.last_ms)},
                                                                {"avg_ms", number(stat.avg_ms)},
                                                                {"max_ms", number(stat.max_ms)}};
        } else if (name.rfind("system.", 0) == 0) {
            std::string_view rest = name.substr(7);
            std::string stage = "schedule.unknown";
            std::string_view system = rest;
            for (std::string_view prefix : stages) {
                if (rest.rfind(prefix, 0) == 0) {
                    stage = std::string(prefix.substr(0, prefix.size() - 1));
                    system = rest.substr(prefix.size());
                    break;
                }
            }
            snapshot["systems"][stage][std::string(system)] = full_stat(stat);
        }
    }
    LogFrameCosts costs = last_frame_log_costs();
    const std::pair<const char*, std::uint64_t> counts[] = {{"file", costs.file_writes},
                                                            {"console", costs.console_writes},
                                                            {"ring", costs.ring_writes},
                                                            {"script", costs.script_calls}};
    for (const auto& [sink, count] : counts) {
        nlohmann::json& entry = snapshot["logging"][sink];
        if (entry.is_null()) entry = {{"last_ms", 0}, {"avg_ms", 0}, {"max_ms", 0}};
        entry["count"] = count;
    }
    snapshot["logging"]["file"]["bytes"] = costs.file_bytes;
    return snapshot.dump();
}

}  // namespace vorn::engine
