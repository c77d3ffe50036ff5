#pragma once
// A fixed-capacity single-producer single-consumer ring of float samples. Neither end ever
// blocks or allocates, so the mixer's device thread can be one of them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn::audio {

class SampleRing {
  public:
    explicit SampleRing(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    // Producer: pushes as many samples as fit, in order; returns the count.
    std::size_t push(std::span<const float> samples);
    // Consumer: pops up to out.size() samples; returns the count.
    std::size_t pop(std::span<float> out);
    // Consumer: drops everything queued.
    void clear();
    std::size_t occupied() const;

  private:
    std::unique_ptr<float[]> data_;
    std::size_t capacity_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // next read, written by the consumer
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next write, written by the producer
};

}  // namespace vorn::audio
