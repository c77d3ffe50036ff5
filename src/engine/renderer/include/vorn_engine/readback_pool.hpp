#pragma once
// Reusable buffers for results the CPU reads back from the GPU: the frame copies into the
// current buffer, rotates it out to be mapped, and recycles it once read. A failed map never
// stops rendering: the buffer is retired and one warning is logged per pool.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::engine {

class ReadbackPool {
  public:
    // Buffers of `buffer_size` bytes, map-read + copy-dst, each labelled `label`.
    static Result<std::shared_ptr<ReadbackPool>> create(const gpu::Device& device,
                                                        std::string label,
                                                        std::uint64_t buffer_size);

    const std::string& label() const { return label_; }
    gpu::Buffer current();
    // Installs a free (or new) buffer as current and returns the previous one, to be mapped.
    gpu::Buffer rotate();
    // A buffer read and unmapped, ready for reuse.
    void recycle(gpu::Buffer buffer);
    // The first call logs the pool's warning; true when this call logged it.
    bool warn_map_failed_once();
    std::size_t free_count() const;

  private:
    gpu::Buffer make_buffer() const;

    gpu::Device device_;
    std::string label_;
    std::uint64_t buffer_size_ = 0;
    mutable std::mutex mutex_;
    gpu::Buffer current_;
    std::vector<gpu::Buffer> free_;
    std::atomic<bool> warned_{false};
};

}  // namespace vorn::engine
