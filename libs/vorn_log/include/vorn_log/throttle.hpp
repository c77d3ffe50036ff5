#pragma once
// Rate limiter for log lines that could repeat every frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vorn::log {

struct ThrottleDecision {
    bool emit = false;
    std::uint64_t count = 0;
};

class LogThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

    // emit true with the number of calls since the last emitted one (1 when none suppressed).
    ThrottleDecision check(Clock::time_point now = Clock::now());
    // As check, but a key different from the stored one emits at once.
    ThrottleDecision check_keyed(std::uint64_t key, Clock::time_point now = Clock::now());
    // had true with the suppressed count when used since the last flush; forgets time and key.
    ThrottleDecision flush();

  private:
    ThrottleDecision decide(std::optional<std::uint64_t> key, Clock::time_point now);
    Clock::duration interval_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    std::optional<std::uint64_t> key_;
    std::uint64_t count_ = 0;
    std::atomic<bool> used_{false};
};

}  // namespace vorn::log
