#pragma once
// Deadlines of calls into plugins: one thread for the process that sets a store's interrupt
// flag once its call has run too long. The call then traps with "interrupted".
//
// A deadline bounds the plugin's own running. While it waits for a slow host service (a tool,
// a completion) the clock stands still, but the whole call, waits included, still ends at a
// hard cap.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vorn::plugin::detail {

using Clock = std::chrono::steady_clock;

// The deadline of one call, shared with the host waits started during it. Pausing after the
// call has ended does nothing.
class Deadline {
  public:
    // Counts from now; several waits may overlap.
    void pause();
    void resume();
    // Whether the deadline (or the cap) passed during the call.
    bool expired() const;
    // Whether it was the cap, while the call waited for the host.
    bool capped() const;

  private:
    friend class DeadlineGuard;
    friend struct Watchdog;
    std::atomic<bool>* flag = nullptr;
    std::uint64_t id = 0;
    Clock::time_point due, cap;
    Clock::duration remaining{};  // while paused
    int pauses = 0;
    bool armed = false, fired = false, fired_at_cap = false;
};

// Armed for one call; disarming clears a flag the deadline may just have set, so that it
// never reaches the next call.
class DeadlineGuard {
  public:
    DeadlineGuard(std::atomic<bool>& flag, std::chrono::milliseconds deadline,
                  std::chrono::milliseconds cap);
    ~DeadlineGuard();
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;
    bool expired() const { return deadline_->expired(); }
    bool capped() const { return deadline_->capped(); }
    // The deadline of the call running on this thread, if any.
    static std::shared_ptr<Deadline> current();

  private:
    std::shared_ptr<Deadline> deadline_;
    std::shared_ptr<Deadline> outer_;
};

}  // namespace vorn::plugin::detail
