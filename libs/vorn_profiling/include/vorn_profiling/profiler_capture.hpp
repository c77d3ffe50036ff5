#pragma once
// The profiler capture: a process-wide store that turns the system profiler's per-frame sums
// into history. Once per frame the frame step hands it the frame; up to three consumers take
// it: a capture window (start/stop), the retro ring (the most recent frames, reported after
// the fact) and the frame-time watch (frames over a ceiling, or a pause on the first one).
// Finished captures are kept by label. Every time is a reading of engine_clock_ms.

#include "vorn_profiling/profiling.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

struct FrameSample {
    std::uint64_t frame = 0;
    double total_ms = 0;  // wall clock since the previous frame's sample point
    double agent_ms = 0;  // running code sent by coding agents
    double t_ms = 0;
    std::map<std::string, double> systems;  // every label's frame_ms, plus the frame.* figures
};

struct SystemSummary {
    std::string name;
    double avg_ms = 0, max_ms = 0, min_ms = 0, total_ms = 0;
    std::uint64_t samples = 0;
};

struct CaptureResult {
    std::string label;
    std::uint64_t frame_count = 0;
    std::vector<FrameSample> frames;
    std::vector<SystemSummary> summary;
    double started_at = 0, ended_at = 0;
    std::string source;  // "window", "ring" or "watch"
};

// Per label over the frames, heaviest max_ms first (stable for equal values).
std::vector<SystemSummary> summarize_frames(const std::vector<FrameSample>& frames);
// The value at rank ceil(n x p / 100) (1..n) of sorted values; 0 for none.
double percentile(const std::vector<double>& sorted, double p);

inline constexpr std::uint32_t kDefaultRingCapacity = 1800;

class ProfilerCaptureStore {
  public:
    // The frame step's hand-over, after the five schedules. True when a pause-mode watch
    // tripped this frame: the caller then queues the gameplay pause.
    bool record_frame(const SystemProfiler* profiler, double now_ms = engine_clock_ms());

    bool start(const std::string& label, double now_ms = engine_clock_ms());
    bool is_capturing() const;
    std::optional<std::string> stop(double now_ms = engine_clock_ms());
    std::optional<std::string> last_result_json() const;
    // Capacity 0 means the default of 1800 frames; disabling empties the ring.
    void set_ring(bool enabled, std::uint32_t capacity);
    std::string ring_status() const;
    // The ring's frames of the last `seconds` (all of it for 0) as an aggregate; the full
    // capture is stored under the label. Nothing for an empty ring or window.
    std::optional<std::string> retro(double seconds, const std::string& label,
                                     double now_ms = engine_clock_ms());
    void arm_watch(double ceiling_ms, const std::string& mode, bool exclude_agent,
                   std::uint32_t max_hits);
    void disarm_watch();
    std::string watch_status() const;
    std::optional<std::string> take_watch_hits(const std::string& label);
    std::vector<std::string> list_labels() const;
    std::optional<std::string> capture_json(const std::string& label) const;  // pretty JSON

  private:
    struct ActiveCapture {
        std::string label;
        std::vector<FrameSample> frames;
        std::uint64_t next_frame = 0;
        double started_at = 0;
    };
    bool any_consumer() const { return active_ || ring_enabled_ || watch_armed_; }
    void store_result(const CaptureResult& result);

    mutable std::mutex mutex_;
    std::optional<double> previous_sample_ms_;
    std::deque<FrameSample> ring_;
    std::vector<FrameSample> watch_hits_;
    std::optional<ActiveCapture> active_;
    std::optional<CaptureResult> last_result_;
    double watch_ceiling_ms_ = 0;
    std::uint32_t watch_max_hits_ = 1;
    bool watch_pause_ = false;
    std::optional<bool> watch_armed_;  // the armed exclude_agent
    std::map<std::string, CaptureResult> results_;
    std::uint32_t ring_capacity_ = 0;
    std::uint64_t ring_pushed_ = 0;
    std::uint64_t watch_dropped_ = 0;
    bool ring_enabled_ = false;
    bool watch_tripped_ = false;
    bool pause_requested_ = false;
};

// Created on first use; shared by every world of the process and outliving them.
std::shared_ptr<ProfilerCaptureStore> profiler_capture_store();

// The world resource: a handle on the process-wide store.
struct ProfilerCapture {
    std::shared_ptr<ProfilerCaptureStore> store = profiler_capture_store();
};

}  // namespace vorn::engine
