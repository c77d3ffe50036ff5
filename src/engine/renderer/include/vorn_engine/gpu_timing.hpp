#pragma once
// GPU timing: labelled passes timed with timestamp queries, resolved at the end of each frame
// into one of four readback slots, read back a few frames later, and published as a rolling
// report over the last 64 frames read back.

#include "vorn_engine/readback_pool.hpp"

#include <gpu/types.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

struct GpuLabelTime {
    std::string label;
    float total_ms = 0;
    std::uint32_t passes = 0;
    bool at_floor = true;  // every pass lasted fewer than 9 ticks
};

struct GpuFrameSample {
    std::vector<GpuLabelTime> labels;  // merged by label, in order of first appearance
    std::uint64_t frame = 0;
    float frame_span_ms = 0;
    float total_ms = 0;
    std::uint32_t dropped_pairs = 0;
    std::uint32_t untimed_pairs = 0;
};

struct GpuSpan {
    std::string label;
    float ms = 0, min_ms = 0, max_ms = 0;
    std::uint32_t count = 0;   // passes in the newest frame carrying the label
    std::uint32_t frames = 0;  // frames in the window carrying it
    bool at_floor = true;
};

struct GpuFrameReport {
    bool supported = false;
    std::uint64_t frame = 0;
    std::uint32_t window_frames = 0;
    float tick_ms = 0;
    float frame_span_ms = 0;
    float total_ms = 0;
    std::uint32_t dropped_pairs = 0;
    std::uint32_t untimed_pairs = 0;
    std::uint32_t skipped_windows = 0;
    std::vector<GpuSpan> spans;  // by ms, descending
};

// The element at n / 2 of the sorted values; 0 for none.
float median_f32(std::vector<float> values);
// One frame's spans (labels in span order) from its timestamps, two per span.
GpuFrameSample build_gpu_frame_sample(const std::vector<std::string>& labels,
                                      const std::vector<std::uint64_t>& timestamps, float period_ns,
                                      std::uint64_t frame, std::uint32_t dropped);
// The report over a window of samples, oldest first.
GpuFrameReport compute_gpu_frame_report(const std::deque<GpuFrameSample>& history, float period_ns,
                                        std::uint32_t skipped);

class GpuTiming {
  public:
    static constexpr std::uint32_t kMaxSpans = 256;
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kHistory = 64;

    // Without timestamp queries on the device, every operation does nothing.
    static std::shared_ptr<GpuTiming> create(const gpu::Device& device, const gpu::Queue& queue);

    bool supported() const { return query_set_ != nullptr; }
    // The timestamp writes of the next span under `label`, or none (no queries, or the
    // frame's 256 spans are used up).
    std::optional<gpu::PassTimestampWrites> span_timestamp_writes(const std::string& label);
    // End of frame: resolves the frame's spans into a free slot and requests its map.
    void resolve(const gpu::Device& device, const gpu::Queue& queue);
    // Start of frame: reads the slots whose maps completed into the report's window.
    void read_back();
    // The report over the window as it stands; worked out when read, not every frame.
    GpuFrameReport report() const;

  private:
    struct Slot {
        enum class State : std::uint8_t { Idle, Resolved, Mapping, Mapped };
        std::shared_ptr<std::atomic<State>> state =
            std::make_shared<std::atomic<State>>(State::Idle);
        std::shared_ptr<ReadbackPool> pool;
        gpu::Buffer buffer;  // the buffer being mapped or read, taken from the pool
        std::vector<std::string> labels;
        std::uint64_t frame = 0;
        std::uint32_t span_count = 0, dropped = 0, skipped = 0;
    };

    gpu::QuerySet query_set_;
    gpu::Buffer resolve_buffer_;
    float period_ns_ = 1.0f;

    std::mutex spans_mutex_;
    std::vector<std::string> labels_;
    std::uint32_t dropped_ = 0, skipped_ = 0;

    std::mutex slots_mutex_;
    std::array<Slot, kSlots> slots_;
    std::uint64_t frame_counter_ = 0;

    mutable std::mutex report_mutex_;  // the window and the report worked out of it
    std::deque<GpuFrameSample> history_;
    std::uint32_t history_skipped_ = 0;
    mutable GpuFrameReport report_;
    mutable bool report_stale_ = false;
};

// The process-wide instance that pass code reaches without a renderer.
void install_gpu_timing(std::shared_ptr<GpuTiming> timing);
std::optional<gpu::PassTimestampWrites> gpu_timing_timestamp_writes(const std::string& label);
std::optional<GpuFrameReport> gpu_frame_report();

}  // namespace vorn::engine
