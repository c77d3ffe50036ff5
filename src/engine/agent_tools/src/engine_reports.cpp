// What agent tools say about the engine rather than about the agent's code: how loaded the last
// frame was, and which shaders newly failed to compile.

#include "vorn_engine/agent_tools.hpp"

#include "engine_code.hpp"

#include <fmt/format.h>
#include <vorn_mcp/engine_state.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

// One frame at 60 per second (1000 / 60). It is only printed in the worst message, as 16.7; the
// severity limits don't derive from it.
constexpr double kTargetFrameMs = 16.67;

// Holds the CPU time from the last answer that carried a load line, which may be many frames old.
// It is empty until the first sample and shared by all callers.
std::mutex g_previous_cpu_lock;
std::optional<double> g_previous_cpu_ms;

// Guards the error texts found by the latest call of new_shader_problems.
std::mutex g_reported_lock;
std::set<std::string> g_reported_shader_problems;

// A positive number from the environment, else the fallback.
double positive_setting(const char* name, double fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    const std::string text = trim_ascii(raw);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text has to be a number, so "20ms" gives the fallback. Writing the test as !(value
    // > 0) also turns away NaN, which a plain value <= 0 would let through.
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0)) return fallback;
    return value;
}

std::size_t top_n_setting() {
    const char* raw = std::getenv("VORN_PERF_TOP_N");
    if (raw == nullptr) return 3;
    const std::string text = trim_ascii(raw);
    // Digits are checked first because strtoull accepts a minus sign and wraps the result. A huge
    // number is harmless, since frame_load_line caps it at the number of systems.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 3;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return value == 0 ? 3 : static_cast<std::size_t>(value);
}

std::string ms(double value) {
    return fmt::format("{:.1f}", value);
}

bool looks_like_guid(const std::string& name) {
    return name.size() == 36 && std::count(name.begin(), name.end(), '-') == 4;
}

}  // namespace

int frame_severity(const mcp::PerfSummary& sample) {
    // Limits are tested from the worst down and are exclusive: exactly 50 ms is not severe. The
    // environment setting moves only the lowest limit, so raising it above 50 leaves levels 2 and
    // 3 as they are.
    if (sample.frame_ms > 100) return 3;
    if (sample.frame_ms > 50) return 2;
    if (sample.frame_ms > positive_setting("VORN_PERF_SLOW_MS", 20.8)) return 1;
    return 0;
}

std::string frame_load_line(const mcp::PerfSummary& sample, int severity, bool has_previous,
                            double previous_cpu, bool cpu_jump, std::size_t top_n) {
    const std::string frame = ms(sample.frame_ms);
    if (severity == 0 && !cpu_jump) return frame + "ms frame";
    std::string line;
    switch (severity) {
        case 0:
            line = frame + "ms frame";
            break;
        case 1:
            line = "\u26a0 slow \u2014 " + frame + "ms frame";
            break;
        case 2:
            line = "\U0001f6d1 SEVERE \u2014 " + frame + "ms frame";
            break;
        default:
            line = "\U0001f6d1 CATASTROPHIC \u2014 frame is " + frame + "ms (target " +
                   ms(kTargetFrameMs) + "ms)";
            break;
    }
    // The worst level leaves out the CPU part. At level 1, a 24 ms frame whose CPU time rose from
    // 10 to 18 reads "24.0ms frame (cpu 18.0ms ▲ from 10.0ms)" after its slow mark.
    if (severity < 3) {
        line += " (cpu " + ms(sample.systems_ms) + "ms";
        if (has_previous && cpu_jump) line += " \u25b2 from " + ms(previous_cpu) + "ms";
        line += ")";
    }
    if (!sample.top_systems.empty()) {
        line += " \u2014 ";
        const std::size_t count = std::min(top_n, sample.top_systems.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) line += " \u00b7 ";
            line += sample.top_systems[i].first + " " + ms(sample.top_systems[i].second);
        }
    }
    return line;
}

void attach_engine_load(Json& answer) {
    const std::optional<mcp::PerfSummary> sample = mcp::perf_summary();
    if (!sample) return;
    std::optional<double> previous;
    {
        // Reading and replacing happen under one lock, so two simultaneous answers can't both
        // compare with the same earlier sample.
        std::lock_guard guard(g_previous_cpu_lock);
        previous = g_previous_cpu_ms;
        g_previous_cpu_ms = sample->systems_ms;
    }
    const int severity = frame_severity(*sample);
    const double delta_pct = positive_setting("VORN_PERF_DELTA_PCT", 0.5);
    const double delta_ms = positive_setting("VORN_PERF_DELTA_MS", 1.5);
    // Both limits must be met. With the defaults, 10 to 14 ms is no jump (4 is under half of 10),
    // nor is 2 to 3 ms (1 is under 1.5), but 10 to 15 ms is.
    const bool jump = previous && sample->systems_ms - *previous >= delta_ms &&
                      sample->systems_ms - *previous >= delta_pct * *previous;
    answer["perf"] = frame_load_line(*sample, severity, previous.has_value(), previous.value_or(0),
                                     jump, top_n_setting());
}

std::optional<std::string> last_frame_sentence(const mcp::PerfSummary& sample) {
    const int severity = frame_severity(sample);
    // There is no earlier sample to compare with here, so CPU time above 100 ms stands in for a
    // jump, and the shared previous value is left untouched.
    if (severity == 0 && !(sample.systems_ms > 100)) return std::nullopt;
    return "The last frame the engine published: " +
           frame_load_line(sample, severity, false, 0, sample.systems_ms > 100, top_n_setting()) +
           ".";
}

void new_shader_problems(Json& diagnostics) {
    // One shader name per error text; a library identity reads better than a path, and a path
    // better than a guid.
    std::map<std::string, std::string> by_error;
    for (const auto& [name, error] : mcp::shader_compile_failures()) {
        auto [held, fresh] = by_error.try_emplace(error, name);
        if (fresh) continue;
        const bool scoped = name.find("::") != std::string::npos;
        const bool held_scoped = held->second.find("::") != std::string::npos;
        // A name with "::" replaces one without, and a non-guid replaces a guid. Between equals
        // the first name stays.
        if ((scoped && !held_scoped) ||
            (!scoped && !held_scoped && !looks_like_guid(name) && looks_like_guid(held->second)))
            held->second = name;
    }
    std::set<std::string> before;
    {
        std::lock_guard guard(g_reported_lock);
        before = std::move(g_reported_shader_problems);
        // The set is replaced, not extended: an error that disappears for one call and then
        // returns is reported again. The clear gives the moved-from set a known state before it is
        // refilled.
        g_reported_shader_problems.clear();
        for (const auto& [error, name] : by_error)
            g_reported_shader_problems.insert(error);
    }
    if (!diagnostics.is_array()) diagnostics = Json::array();
    for (const auto& [error, name] : by_error) {
        if (before.contains(error)) continue;
        diagnostics.push_back({{"severity", "error"},
                               {"code", "shader-compile"},
                               {"shader", name},
                               {"message", "shader '" + name + "' failed to compile: " + error}});
    }
}

}  // namespace vorn::engine
