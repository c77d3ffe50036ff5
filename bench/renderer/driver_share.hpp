#pragma once
// Splits the CPU time one thread spends in marked stretches between the Vulkan driver and
// everything else, by sampling. A timer on the thread's own CPU clock interrupts it every
// period; a sample taken while counting is on is the driver's when its call stack passes
// through the Vulkan loader, the driver, its layers or the code generator it compiles with, or
// sits in code no loaded library holds (the driver's compiled shaders), and ours otherwise.
// So a malloc or a page fault is charged to whoever's call led there. The driver's own
// threads (the software GPU) are never sampled: they are not this thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn::engine::bench {

class DriverShare {
  public:
    // Starts sampling the calling thread. Call after the driver is loaded: libraries loaded
    // later count as ours.
    bool start(std::chrono::microseconds period, std::string* error);
    void stop();
    ~DriverShare() { stop(); }

    // Between `begin` and `end` the thread's CPU time is measured and its samples count.
    void begin();
    void end();

    void reset();
    double cpu_seconds() const { return cpu_seconds_; }
    std::uint64_t samples() const;
    std::uint64_t driver_samples() const;
    // The measured CPU time split by the samples' shares (0 without samples).
    double driver_seconds() const;
    double ours_seconds() const { return cpu_seconds_ - driver_seconds(); }

  private:
    bool running_ = false;
    void* timer_ = nullptr;
    double cpu_seconds_ = 0.0;
    std::int64_t begun_ns_ = 0;
};

}  // namespace vorn::engine::bench
