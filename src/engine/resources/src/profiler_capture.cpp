/*
 * Measures the wall time from one frame end to the next and keeps the latest value for readers, in
 * one mutex-guarded store shared by the process.
 */
#include "vorn_engine/profiler_capture.hpp"

namespace vorn::engine {

double ProfilerCaptureStore::note_frame_end(double now_ms) {
  std::lock_guard lock(mutex_);
  // The first frame has no earlier end to measure from, so it gives 0.
  double wall = previous_end_ms_ ? now_ms - *previous_end_ms_ : 0.0;
  previous_end_ms_ = now_ms;
  last_wall_ms_ = wall;
  return wall;
}

std::optional<double> ProfilerCaptureStore::last_wall_ms() const {
  std::lock_guard lock(mutex_);
  return last_wall_ms_;
}

std::shared_ptr<ProfilerCaptureStore> profiler_capture_store() {
  static const std::shared_ptr<ProfilerCaptureStore> store = std::make_shared<ProfilerCaptureStore>();
  return store;
}

}  // namespace vorn::engine
