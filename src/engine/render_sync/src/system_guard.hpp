#pragma once
// The epilogue every labelled system of this library shares: its run time to the slow-system
// warning, when the world has a profiler.

#include <ecs/system.hpp>
#include <vorn_profiling/profiling.hpp>

#include <string>
#include <utility>

namespace vorn::engine::detail {

class SlowSystemGuard {
  public:
    SlowSystemGuard(std::string label, const ecs::OptionalRes<SystemProfiler>& profiler)
        : label_(std::move(label)),
          profiler_(profiler ? &profiler->get() : nullptr),
          start_(engine_clock_ms()) {}
    ~SlowSystemGuard() {
        if (profiler_ != nullptr) warn_slow_system(*profiler_, label_, start_);
    }
    SlowSystemGuard(const SlowSystemGuard&) = delete;
    SlowSystemGuard& operator=(const SlowSystemGuard&) = delete;

  private:
    std::string label_;
    const SystemProfiler* profiler_;
    double start_;
};

}  // namespace vorn::engine::detail
