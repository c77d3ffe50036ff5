/*
 * Makes stamps from one atomic counter; fetch_add returns the old value, so adding 1 starts them
 * at 1.
 */
#include "vorn_render_pass/compute_call_order.hpp"

#include <atomic>

namespace vorn::render_pass {

std::uint64_t next_compute_call_order() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace vorn::render_pass
