#include "vorn_log/clock.hpp"

#include <chrono>

namespace vorn::log {

double engine_clock_ms() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin)
        .count();
}

}  // namespace vorn::log
