#pragma once
// Deadlines of calls into plugins: one thread for the process that sets a store's interrupt
// flag once its call has run too long. The call then traps with "interrupted".

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorn::plugin::detail {

// Armed for one call; disarming clears a flag the deadline may just have set, so that it
// never reaches the next call.
class DeadlineGuard {
  public:
    DeadlineGuard(std::atomic<bool>& flag, std::chrono::milliseconds deadline);
    ~DeadlineGuard();
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;
    // True once the deadline has passed during the call.
    bool expired() const;

  private:
    std::atomic<bool>& flag_;
    std::uint64_t id_;
};

}  // namespace vorn::plugin::detail
