#include "vorn_profiling/profiler_capture.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vorn::engine {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAgentSuffix = ".process_code_exec_requests";

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

Json to_json(const FrameSample& frame) {
    Json systems = Json::object();
    for (const auto& [label, ms] : frame.systems)
        systems[label] = ms;
    return Json{{"frame", frame.frame},
                {"total_ms", frame.total_ms},
                {"agent_ms", frame.agent_ms},
                {"t_ms", frame.t_ms},
                {"systems", std::move(systems)}};
}

Json to_json(const SystemSummary& s) {
    return Json{{"name", s.name},     {"avg_ms", s.avg_ms},     {"max_ms", s.max_ms},
                {"min_ms", s.min_ms}, {"total_ms", s.total_ms}, {"samples", s.samples}};
}

Json summary_json(const std::vector<SystemSummary>& summary) {
    Json array = Json::array();
    for (const SystemSummary& s : summary)
        array.push_back(to_json(s));
    return array;
}

Json to_json(const CaptureResult& result) {
    Json frames = Json::array();
    for (const FrameSample& frame : result.frames)
        frames.push_back(to_json(frame));
    return Json{{"label", result.label},           {"frame_count", result.frame_count},
                {"frames", std::move(frames)},     {"summary", summary_json(result.summary)},
                {"started_at", result.started_at}, {"ended_at", result.ended_at},
                {"source", result.source}};
}

// Non-finite numbers are written as null; a failure gives "{}".
std::string dump(const Json& json, int indent = -1) {
    try {
        return json.dump(indent);
    } catch (const std::exception&) {
        return "{}";
    }
}

CaptureResult renumbered_result(std::string label, std::vector<FrameSample> frames,
                                std::string source) {
    for (std::uint64_t i = 0; i < frames.size(); ++i)
        frames[i].frame = i;
    CaptureResult result;
    result.label = std::move(label);
    result.frame_count = frames.size();
    result.started_at = frames.front().t_ms;
    result.ended_at = frames.back().t_ms;
    result.summary = summarize_frames(frames);
    result.frames = std::move(frames);
    result.source = std::move(source);
    return result;
}

}  // namespace

std::vector<SystemSummary> summarize_frames(const std::vector<FrameSample>& frames) {
    constexpr double kHighest = std::numeric_limits<double>::max();
    struct Accumulator {
        double total = 0, max = -kHighest, min = kHighest;
        std::uint64_t count = 0;
    };
    std::vector<std::pair<std::string, Accumulator>> accumulators;
    std::map<std::string, std::size_t> position;
    for (const FrameSample& frame : frames)
        for (const auto& [label, ms] : frame.systems) {
            auto [it, inserted] = position.try_emplace(label, accumulators.size());
            if (inserted) accumulators.emplace_back(label, Accumulator{});
            Accumulator& a = accumulators[it->second].second;
            a.total += ms;
            a.max = std::max(a.max, ms);
            a.min = std::min(a.min, ms);
            ++a.count;
        }
    std::vector<SystemSummary> summary;
    for (auto& [label, a] : accumulators)
        summary.push_back({label, a.count ? a.total / static_cast<double>(a.count) : 0.0, a.max,
                           a.min == kHighest ? 0.0 : a.min, a.total, a.count});
    std::stable_sort(
        summary.begin(), summary.end(),
        [](const SystemSummary& x, const SystemSummary& y) { return x.max_ms > y.max_ms; });
    return summary;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto n = static_cast<double>(sorted.size());
    double rank = std::clamp(std::ceil(n * p / 100.0), 1.0, n);
    return sorted[static_cast<std::size_t>(rank) - 1];
}

bool ProfilerCaptureStore::record_frame(const SystemProfiler* profiler, double now_ms) {
    double wall = 0;
    {
        std::lock_guard lock(mutex_);
        if (previous_sample_ms_) wall = now_ms - *previous_sample_ms_;
        previous_sample_ms_ = now_ms;
        if (!any_consumer()) return false;
    }
    if (profiler == nullptr) return false;
    // The profiler is read without the store's lock held.
    std::vector<std::pair<std::string, double>> figures;
    double agent = 0, schedules = 0;
    for (const auto& [label, stat] : profiler->snapshot()) {
        double ms = stat.frame_ms;
        if (ends_with(label, kAgentSuffix)) agent += ms;
        if (label.rfind("schedule.", 0) == 0) schedules += ms;
        figures.emplace_back(label, ms);
    }
    figures.emplace_back("frame.wall_clock_ms", wall);
    figures.emplace_back("frame.ecs_schedules_ms", schedules);
    figures.emplace_back("frame.overhead_ms", std::max(wall - schedules, 0.0));

    std::lock_guard lock(mutex_);
    if (!any_consumer()) return std::exchange(pause_requested_, false);
    FrameSample sample{0, wall, agent, now_ms, {}};
    for (auto& [label, ms] : figures)
        sample.systems[std::move(label)] = ms;
    if (active_) {
        FrameSample copy = sample;
        copy.frame = active_->next_frame++;
        active_->frames.push_back(std::move(copy));
    }
    if (watch_armed_) {
        double effective = *watch_armed_ ? std::max(wall - agent, 0.0) : wall;
        if (effective >= watch_ceiling_ms_) {
            watch_tripped_ = true;
            FrameSample hit = sample;
            hit.frame = 0;
            if (watch_pause_) {
                watch_hits_.push_back(std::move(hit));
                pause_requested_ = true;
                watch_armed_.reset();
            } else {
                if (watch_hits_.size() >= std::max<std::uint32_t>(watch_max_hits_, 1)) {
                    watch_hits_.erase(watch_hits_.begin());
                    ++watch_dropped_;
                }
                watch_hits_.push_back(std::move(hit));
            }
        }
    }
    if (ring_enabled_) {
        sample.frame = ring_pushed_++;
        ring_.push_back(std::move(sample));
        while (ring_.size() > std::max<std::uint32_t>(ring_capacity_, 1))
            ring_.pop_front();
    }
    return std::exchange(pause_requested_, false);
}

bool ProfilerCaptureStore::start(const std::string& label, double now_ms) {
    std::lock_guard lock(mutex_);
    if (active_) return false;
    active_ = ActiveCapture{label, {}, 0, now_ms};
    active_->frames.reserve(600);
    return true;
}

bool ProfilerCaptureStore::is_capturing() const {
    std::lock_guard lock(mutex_);
    return active_.has_value();
}

void ProfilerCaptureStore::store_result(const CaptureResult& result) {
    results_[result.label] = result;
    last_result_ = result;
}

std::optional<std::string> ProfilerCaptureStore::stop(double now_ms) {
    CaptureResult result;
    {
        std::lock_guard lock(mutex_);
        if (!active_) return std::nullopt;
        ActiveCapture active = std::move(*active_);
        active_.reset();
        result.label = std::move(active.label);
        result.frame_count = active.next_frame;
        result.summary = summarize_frames(active.frames);
        result.frames = std::move(active.frames);
        result.started_at = active.started_at;
        result.ended_at = now_ms;
        result.source = "window";
        store_result(result);
    }
    return dump(to_json(result));
}

std::optional<std::string> ProfilerCaptureStore::last_result_json() const {
    std::optional<CaptureResult> copy;
    {
        std::lock_guard lock(mutex_);
        copy = last_result_;
    }
    if (!copy) return std::nullopt;
    return dump(to_json(*copy));
}

void ProfilerCaptureStore::set_ring(bool enabled, std::uint32_t capacity) {
    std::lock_guard lock(mutex_);
    ring_enabled_ = enabled;
    ring_capacity_ = capacity == 0 ? kDefaultRingCapacity : capacity;
    if (!enabled) ring_.clear();
    while (ring_.size() > ring_capacity_)
        ring_.pop_front();
}

std::string ProfilerCaptureStore::ring_status() const {
    std::lock_guard lock(mutex_);
    double span =
        ring_.empty() ? 0.0 : std::max((ring_.back().t_ms - ring_.front().t_ms) / 1000.0, 0.0);
    return dump(Json{{"enabled", ring_enabled_},
                     {"frames", ring_.size()},
                     {"capacity", ring_capacity_},
                     {"span_seconds", span}});
}

std::optional<std::string> ProfilerCaptureStore::retro(double seconds, const std::string& label,
                                                       double now_ms) {
    CaptureResult result;
    {
        std::lock_guard lock(mutex_);
        if (ring_.empty()) return std::nullopt;
        double cutoff =
            seconds > 0 ? now_ms - 1000.0 * seconds : std::numeric_limits<double>::lowest();
        std::vector<FrameSample> frames;
        for (const FrameSample& frame : ring_)
            if (frame.t_ms >= cutoff) frames.push_back(frame);
        if (frames.empty()) return std::nullopt;
        result = renumbered_result(label, std::move(frames), "ring");
        store_result(result);
    }
    std::vector<double> dt;
    std::uint64_t agent_frames = 0;
    double sum = 0;
    for (const FrameSample& frame : result.frames) {
        dt.push_back(std::max(frame.total_ms - frame.agent_ms, 0.0));
        sum += dt.back();
        if (frame.total_ms > 0 && frame.agent_ms >= 0.5 * frame.total_ms) ++agent_frames;
    }
    double avg = dt.empty() ? 0.0 : sum / static_cast<double>(dt.size());
    std::sort(dt.begin(), dt.end());
    Json stats{{"avg", avg},
               {"p50", percentile(dt, 50)},
               {"p90", percentile(dt, 90)},
               {"p99", percentile(dt, 99)},
               {"max", percentile(dt, 100)},
               {"min", percentile(dt, 0.0001)}};
    return dump(Json{{"label", result.label},
                     {"source", result.source},
                     {"frames", result.frame_count},
                     {"seconds", std::max((result.ended_at - result.started_at) / 1000.0, 0.0)},
                     {"exclude_agent", true},
                     {"agent_frames", agent_frames},
                     {"dt", std::move(stats)},
                     {"summary", summary_json(result.summary)}});
}

void ProfilerCaptureStore::arm_watch(double ceiling_ms, const std::string& mode, bool exclude_agent,
                                     std::uint32_t max_hits) {
    std::lock_guard lock(mutex_);
    watch_ceiling_ms_ = ceiling_ms;
    watch_max_hits_ = std::max<std::uint32_t>(max_hits, 1);
    watch_pause_ = mode == "pause";
    watch_armed_ = exclude_agent;
    watch_hits_.clear();
    watch_dropped_ = 0;
    watch_tripped_ = false;
    pause_requested_ = false;
}

void ProfilerCaptureStore::disarm_watch() {
    std::lock_guard lock(mutex_);
    watch_armed_.reset();
}

std::string ProfilerCaptureStore::watch_status() const {
    std::lock_guard lock(mutex_);
    bool armed = watch_armed_.has_value();
    return dump(Json{{"armed", armed},
                     {"ceiling_ms", armed ? watch_ceiling_ms_ : 0.0},
                     {"mode", armed ? (watch_pause_ ? "pause" : "record") : "none"},
                     {"exclude_agent", armed ? *watch_armed_ : true},
                     {"hits", watch_hits_.size()},
                     {"dropped_hits", watch_dropped_},
                     {"tripped", watch_tripped_}});
}

std::optional<std::string> ProfilerCaptureStore::take_watch_hits(const std::string& label) {
    CaptureResult result;
    {
        std::lock_guard lock(mutex_);
        if (watch_hits_.empty()) return std::nullopt;
        result = renumbered_result(label, std::exchange(watch_hits_, {}), "watch");
        store_result(result);
    }
    return dump(to_json(result));
}

std::vector<std::string> ProfilerCaptureStore::list_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, result] : results_)
        labels.push_back(label);
    return labels;
}

std::optional<std::string> ProfilerCaptureStore::capture_json(const std::string& label) const {
    std::optional<CaptureResult> copy;
    {
        std::lock_guard lock(mutex_);
        if (auto it = results_.find(label); it != results_.end()) copy = it->second;
    }
    if (!copy) return std::nullopt;
    return dump(to_json(*copy), 2);
}

std::shared_ptr<ProfilerCaptureStore> profiler_capture_store() {
    static const std::shared_ptr<ProfilerCaptureStore> store =
        std::make_shared<ProfilerCaptureStore>();
    return store;
}

}  // namespace vorn::engine
