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

// A few u32 counters a GPU pass leaves behind (the occlusion statistics), read back without
// stalling: the frame copies them into the pool's current buffer, and a later frame's start
// maps that copy. While one map is outstanding no other starts, so the current buffer keeps
// taking the newest copy; the values describe a frame one or more frames old.
class CounterReadback {
  public:
    static Result<std::shared_ptr<CounterReadback>> create(const gpu::Device& device,
                                                           std::string label, std::uint32_t count);

    // At the start of a frame: maps the copy recorded since the last start, unless a read is
    // still outstanding or nothing was copied.
    void start();
    // Records the copy of the counters at `offset` of `source` into the current buffer.
    void record_copy(const gpu::CommandEncoder& encoder, const gpu::Buffer& source,
                     std::uint64_t offset = 0);
    // The counters of the newest completed read, zero until one completes.
    std::vector<std::uint32_t> values() const;
    bool map_in_flight() const { return shared_->in_flight.load(); }
    bool copy_recorded() const { return shared_->pending.load(); }
    ReadbackPool& pool() { return *pool_; }

  private:
    // What the map callback touches: it may run from any poll, outside the frame.
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::uint32_t> values;
        std::atomic<bool> in_flight{false};
        std::atomic<bool> pending{false};
    };
    std::shared_ptr<ReadbackPool> pool_;
    std::shared_ptr<Shared> shared_;
    std::uint32_t count_ = 0;
};

}  // namespace vorn::engine
