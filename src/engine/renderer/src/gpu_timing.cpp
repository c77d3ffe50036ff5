#include "vorn_engine/gpu_timing.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vorn::engine {

float median_f32(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    std::stable_sort(values.begin(), values.end(),
                     [](float a, float b) { return std::isless(a, b); });
    return values[values.size() / 2];
}

GpuFrameSample build_gpu_frame_sample(const std::vector<std::string>& labels,
                                      const std::vector<std::uint64_t>& timestamps, float period_ns,
                                      std::uint64_t frame, std::uint32_t dropped) {
    GpuFrameSample sample;
    sample.frame = frame;
    sample.dropped_pairs = dropped;
    double total_ns = 0;
    std::optional<std::uint64_t> earliest, latest;
    std::vector<double> label_ns;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (2 * i + 1 >= timestamps.size()) {
            sample.untimed_pairs += static_cast<std::uint32_t>(labels.size() - i);
            break;
        }
        const std::uint64_t begin = timestamps[2 * i], end = timestamps[2 * i + 1];
        if (begin >= end) {
            ++sample.untimed_pairs;
            continue;
        }
        const double duration = static_cast<double>(end - begin) * period_ns;
        total_ns += duration;
        earliest = earliest ? std::min(*earliest, begin) : begin;
        latest = latest ? std::max(*latest, end) : end;
        const bool floor = end - begin < 9;
        auto found = std::find_if(sample.labels.begin(), sample.labels.end(),
                                  [&](const GpuLabelTime& t) { return t.label == labels[i]; });
        if (found != sample.labels.end()) {
            label_ns[found - sample.labels.begin()] += duration;
            ++found->passes;
            found->at_floor = found->at_floor && floor;
        } else {
            sample.labels.push_back({labels[i], 0, 1, floor});
            label_ns.push_back(duration);
        }
    }
    for (std::size_t i = 0; i < sample.labels.size(); ++i)
        sample.labels[i].total_ms = static_cast<float>(label_ns[i] / 1e6);
    sample.total_ms = static_cast<float>(total_ns / 1e6);
    if (earliest && latest)
        sample.frame_span_ms =
            static_cast<float>(static_cast<double>(*latest - *earliest) * period_ns / 1e6);
    return sample;
}

GpuFrameReport compute_gpu_frame_report(const std::deque<GpuFrameSample>& history, float period_ns,
                                        std::uint32_t skipped) {
    GpuFrameReport report;
    report.supported = true;
    report.window_frames = static_cast<std::uint32_t>(history.size());
    report.tick_ms = period_ns / 1e6f;
    report.skipped_windows = skipped;
    std::vector<float> spans_ms, totals_ms;
    struct Series {
        std::string label;
        std::vector<float> totals;
        std::uint32_t count = 0;
        bool at_floor = true;
    };
    std::vector<Series> series;
    for (const GpuFrameSample& sample : history) {
        spans_ms.push_back(sample.frame_span_ms);
        totals_ms.push_back(sample.total_ms);
        report.dropped_pairs = std::max(report.dropped_pairs, sample.dropped_pairs);
        report.untimed_pairs = std::max(report.untimed_pairs, sample.untimed_pairs);
        report.frame = std::max(report.frame, sample.frame);
        for (const GpuLabelTime& time : sample.labels) {
            auto found = std::find_if(series.begin(), series.end(),
                                      [&](const Series& s) { return s.label == time.label; });
            if (found == series.end()) {
                series.push_back({time.label});
                found = series.end() - 1;
            }
            found->totals.push_back(time.total_ms);
            found->count = time.passes;
            found->at_floor = found->at_floor && time.at_floor;
        }
    }
    report.frame_span_ms = median_f32(spans_ms);
    report.total_ms = median_f32(totals_ms);
    for (const Series& s : series) {
        GpuSpan span{s.label,
                     median_f32(s.totals),
                     std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(),
                     s.count,
                     static_cast<std::uint32_t>(s.totals.size()),
                     s.at_floor};
        for (float total : s.totals) {
            if (std::isnan(total)) continue;
            span.min_ms = std::min(span.min_ms, total);
            span.max_ms = std::max(span.max_ms, total);
        }
        if (std::isinf(span.min_ms)) span.min_ms = span.max_ms = std::nanf("");
        report.spans.push_back(std::move(span));
    }
    std::stable_sort(report.spans.begin(), report.spans.end(),
                     [](const GpuSpan& a, const GpuSpan& b) { return std::isgreater(a.ms, b.ms); });
    return report;
}

std::shared_ptr<GpuTiming> GpuTiming::create(const gpu::Device& device, const gpu::Queue& queue) {
    auto timing = std::make_shared<GpuTiming>();
    if (!gpu::has(gpu::device_features(device), gpu::Feature::TimestampQuery)) return timing;
    auto queries = gpu::create_query_set(
        device, {"gpu_timing.queries", gpu::QueryType::Timestamp, 2 * kMaxSpans});
    auto resolve =
        gpu::create_buffer(device, {"gpu_timing.resolve", 2 * kMaxSpans * 8,
                                    gpu::BufferUsage::QueryResolve | gpu::BufferUsage::CopySrc});
    if (!queries || !resolve) return timing;
    for (std::size_t i = 0; i < kSlots; ++i) {
        auto pool = ReadbackPool::create(device, "gpu_timing.readback." + std::to_string(i),
                                         2 * kMaxSpans * 8);
        if (!pool) return timing;
        timing->slots_[i].pool = *pool;
    }
    timing->query_set_ = *queries;
    timing->resolve_buffer_ = *resolve;
    timing->period_ns_ = gpu::queue_timestamp_period(queue);
    timing->report_.supported = true;
    timing->report_.tick_ms = timing->period_ns_ / 1e6f;
    return timing;
}

std::optional<gpu::PassTimestampWrites> GpuTiming::span_timestamp_writes(const std::string& label) {
    if (!query_set_) return std::nullopt;
    std::lock_guard lock(spans_mutex_);
    if (labels_.size() >= kMaxSpans) {
        ++dropped_;
        return std::nullopt;
    }
    const auto index = static_cast<std::uint32_t>(labels_.size());
    labels_.push_back(label);
    return gpu::PassTimestampWrites{query_set_, 2 * index, 2 * index + 1};
}

void GpuTiming::resolve(const gpu::Device& device, const gpu::Queue& queue) {
    if (!query_set_) return;
    std::vector<std::string> labels;
    std::uint32_t dropped = 0, skipped = 0;
    {
        std::lock_guard lock(spans_mutex_);
        labels.swap(labels_);
        dropped = std::exchange(dropped_, 0);
        skipped = skipped_;
    }
    if (labels.empty()) return;
    std::lock_guard slots_lock(slots_mutex_);
    auto free = std::find_if(slots_.begin(), slots_.end(),
                             [](const Slot& s) { return s.state->load() == Slot::State::Idle; });
    if (free == slots_.end()) {
        std::lock_guard lock(spans_mutex_);
        if (skipped_ < std::numeric_limits<std::uint32_t>::max()) ++skipped_;
        return;
    }
    {
        std::lock_guard lock(spans_mutex_);
        skipped_ = 0;
    }
    ++frame_counter_;
    const auto count = static_cast<std::uint32_t>(labels.size());
    auto encoder = gpu::create_command_encoder(device, {"GpuTiming Resolve Encoder"});
    gpu::resolve_query_set(encoder, query_set_, 0, 2 * count, resolve_buffer_, 0);
    free->buffer = free->pool->rotate();
    if (!free->buffer) return;
    gpu::copy_buffer_to_buffer(encoder, resolve_buffer_, 0, free->buffer, 0, count * 16ull);
    free->labels = std::move(labels);
    free->span_count = count;
    free->dropped = dropped;
    free->skipped = skipped;
    free->frame = frame_counter_;
    free->state->store(Slot::State::Resolved);
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue, *commands)) {
        free->state->store(Slot::State::Idle);
        return;
    }
    for (Slot& slot : slots_) {
        if (slot.state->load() != Slot::State::Resolved) continue;
        slot.state->store(Slot::State::Mapping);
        auto state = slot.state;
        auto pool = slot.pool;
        gpu::map_async(slot.buffer, gpu::MapMode::Read, 0, slot.span_count * 16ull,
                       [state, pool](gpu::MapStatus status) {
                           if (status == gpu::MapStatus::Success) {
                               state->store(Slot::State::Mapped);
                           } else {
                               // The buffer stays in the slot until the slot is reused.
                               pool->warn_map_failed_once();
                               state->store(Slot::State::Idle);
                           }
                       });
    }
}

void GpuTiming::read_back() {
    if (!query_set_) return;
    std::vector<std::pair<std::uint64_t, std::size_t>> ready;
    std::vector<GpuFrameSample> samples;
    std::uint32_t skipped = 0;
    {
        std::lock_guard lock(slots_mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].state->load() == Slot::State::Mapped)
                ready.emplace_back(slots_[i].frame, i);
        }
        std::stable_sort(ready.begin(), ready.end());
        for (auto [frame, index] : ready) {
            Slot& slot = slots_[index];
            auto bytes = gpu::mapped_range(slot.buffer, 0, slot.span_count * 16ull);
            std::vector<std::uint64_t> timestamps(bytes.size() / 8);
            std::memcpy(timestamps.data(), bytes.data(), timestamps.size() * 8);
            gpu::unmap(slot.buffer);
            slot.pool->recycle(std::move(slot.buffer));
            slot.state->store(Slot::State::Idle);
            samples.push_back(
                build_gpu_frame_sample(slot.labels, timestamps, period_ns_, frame, slot.dropped));
            skipped = slot.skipped;
        }
    }
    if (samples.empty()) return;
    std::lock_guard lock(report_mutex_);
    for (GpuFrameSample& sample : samples) {
        history_.push_back(std::move(sample));
        while (history_.size() > kHistory)
            history_.pop_front();
    }
    history_skipped_ = skipped;
    report_stale_ = true;
}

GpuFrameReport GpuTiming::report() const {
    std::lock_guard lock(report_mutex_);
    if (report_stale_) {
        report_ = compute_gpu_frame_report(history_, period_ns_, history_skipped_);
        report_stale_ = false;
    }
    return report_;
}

namespace {
std::mutex installed_mutex;
std::shared_ptr<GpuTiming>& installed() {
    static std::shared_ptr<GpuTiming> timing;
    return timing;
}
}  // namespace

void install_gpu_timing(std::shared_ptr<GpuTiming> timing) {
    std::lock_guard lock(installed_mutex);
    installed() = std::move(timing);
}

std::optional<gpu::PassTimestampWrites> gpu_timing_timestamp_writes(const std::string& label) {
    std::shared_ptr<GpuTiming> timing;
    {
        std::lock_guard lock(installed_mutex);
        timing = installed();
    }
    return timing ? timing->span_timestamp_writes(label) : std::nullopt;
}

std::optional<GpuFrameReport> gpu_frame_report() {
    std::lock_guard lock(installed_mutex);
    return installed() ? std::optional(installed()->report()) : std::nullopt;
}

}  // namespace vorn::engine
