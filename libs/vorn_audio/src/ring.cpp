#include "vorn_audio/ring.hpp"

#include <algorithm>

namespace vorn::audio {

// Left unfilled: a sample is only read after it was pushed, and the mixer's tap ring is
// several megabytes that each engine would otherwise touch page by page at start.
SampleRing::SampleRing(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<float[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t SampleRing::push(std::span<const float> samples) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::size_t room = capacity_ - static_cast<std::size_t>(tail - head);
    const std::size_t n = std::min(room, samples.size());
    for (std::size_t i = 0; i < n; ++i)
        data_[(tail + i) % capacity_] = samples[i];
    tail_.store(tail + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::pop(std::span<float> out) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(static_cast<std::size_t>(tail - head), out.size());
    for (std::size_t i = 0; i < n; ++i)
        out[i] = data_[(head + i) % capacity_];
    head_.store(head + n, std::memory_order_release);
    return n;
}

void SampleRing::clear() {
    head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
}

std::size_t SampleRing::occupied() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                    head_.load(std::memory_order_acquire));
}

}  // namespace vorn::audio
