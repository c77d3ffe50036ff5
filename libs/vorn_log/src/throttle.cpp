#include "vorn_log/throttle.hpp"

namespace vorn::log {

ThrottleDecision LogThrottle::decide(std::optional<std::uint64_t> key, Clock::time_point now) {
    used_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += 1;
    bool same_key = !key || key == key_;
    if (same_key && last_ && now - *last_ < interval_) return {false, count_};
    std::uint64_t count = count_;
    count_ = 0;
    last_ = now;
    if (key) key_ = key;
    return {true, count};
}

ThrottleDecision LogThrottle::check(Clock::time_point now) {
    return decide(std::nullopt, now);
}

ThrottleDecision LogThrottle::check_keyed(std::uint64_t key, Clock::time_point now) {
    return decide(key, now);
}

ThrottleDecision LogThrottle::flush() {
    if (!used_.exchange(false, std::memory_order_relaxed)) return {false, 0};
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t count = count_;
    count_ = 0;
    last_.reset();
    key_.reset();
    return {true, count};
}

}  // namespace vorn::log
