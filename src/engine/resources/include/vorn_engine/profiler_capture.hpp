#pragma once
// The profiler capture: a process-wide store that the frame step hands every frame to. It
// keeps the frame's wall time (the engine clock between two frame ends); capture windows,
// the frame-time watch and the retro ring build on it.

#include <memory>
#include <mutex>
#include <optional>

namespace vorn::engine {

class ProfilerCaptureStore {
 public:
  // The time since the previous frame's end on the engine clock; 0 for the first frame.
  double note_frame_end(double now_ms);
  std::optional<double> last_wall_ms() const;

 private:
  mutable std::mutex mutex_;
  std::optional<double> previous_end_ms_;
  std::optional<double> last_wall_ms_;
};

// Created on first use; shared by every world of the process and outliving them.
std::shared_ptr<ProfilerCaptureStore> profiler_capture_store();

// The world resource: a handle on the process-wide store.
struct ProfilerCapture {
  std::shared_ptr<ProfilerCaptureStore> store = profiler_capture_store();
};

}  // namespace vorn::engine
