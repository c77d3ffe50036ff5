#include "vorn_engine/readback_pool.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::engine {

Result<std::shared_ptr<ReadbackPool>> ReadbackPool::create(const gpu::Device& device,
                                                           std::string label,
                                                           std::uint64_t buffer_size) {
    auto pool = std::make_shared<ReadbackPool>();
    pool->device_ = device;
    pool->label_ = std::move(label);
    pool->buffer_size_ = buffer_size;
    pool->current_ = pool->make_buffer();
    if (!pool->current_)
        return make_error("Failed to create readback buffer '" + pool->label_ + "'");
    return pool;
}

gpu::Buffer ReadbackPool::make_buffer() const {
    auto made = gpu::create_buffer(
        device_, {label_, buffer_size_, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    return made ? *made : nullptr;
}

gpu::Buffer ReadbackPool::current() {
    std::lock_guard lock(mutex_);
    return current_;
}

gpu::Buffer ReadbackPool::rotate() {
    std::lock_guard lock(mutex_);
    gpu::Buffer next;
    if (!free_.empty()) {
        next = std::move(free_.back());
        free_.pop_back();
    } else {
        next = make_buffer();
    }
    gpu::Buffer previous = std::move(current_);
    current_ = std::move(next);
    return previous;
}

void ReadbackPool::recycle(gpu::Buffer buffer) {
    if (!buffer) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
}

bool ReadbackPool::warn_map_failed_once() {
    if (warned_.exchange(true)) return false;
    VORN_WARN(
        "[renderer] readback `{}` failed to map; retired the buffer and carried on. What it feeds "
        "holds its last values until a map completes.",
        label_);
    return true;
}

std::size_t ReadbackPool::free_count() const {
    std::lock_guard lock(mutex_);
    return free_.size();
}

Result<std::shared_ptr<CounterReadback>> CounterReadback::create(const gpu::Device& device,
                                                                 std::string label,
                                                                 std::uint32_t count) {
    auto pool = ReadbackPool::create(device, std::move(label), std::uint64_t{count} * 4);
    if (!pool) return make_error(pool.error());
    auto readback = std::make_shared<CounterReadback>();
    readback->pool_ = std::move(*pool);
    readback->shared_ = std::make_shared<Shared>();
    readback->shared_->values.assign(count, 0);
    readback->count_ = count;
    return readback;
}

void CounterReadback::start() {
    if (shared_->in_flight.exchange(true)) return;
    if (!shared_->pending.exchange(false)) {
        shared_->in_flight.store(false);
        return;
    }
    gpu::Buffer buffer = pool_->rotate();
    if (!buffer) {
        shared_->in_flight.store(false);
        return;
    }
    const std::uint64_t size = std::uint64_t{count_} * 4;
    gpu::map_async(buffer, gpu::MapMode::Read, 0, size,
                   [shared = shared_, pool = pool_, buffer, size](gpu::MapStatus status) {
                       if (status != gpu::MapStatus::Success) {
                           // The buffer leaves the pool; what the counters feed keeps its
                           // last values.
                           pool->warn_map_failed_once();
                           shared->in_flight.store(false);
                           return;
                       }
                       auto bytes = gpu::mapped_range(buffer, 0, size);
                       {
                           std::lock_guard lock(shared->mutex);
                           const std::size_t n = std::min(shared->values.size(), bytes.size() / 4);
                           std::memcpy(shared->values.data(), bytes.data(), n * 4);
                       }
                       gpu::unmap(buffer);
                       pool->recycle(buffer);
                       shared->in_flight.store(false);
                   });
}

void CounterReadback::record_copy(const gpu::CommandEncoder& encoder, const gpu::Buffer& source,
                                  std::uint64_t offset) {
    gpu::Buffer target = pool_->current();
    if (!target) return;
    gpu::copy_buffer_to_buffer(encoder, source, offset, target, 0, std::uint64_t{count_} * 4);
    shared_->pending.store(true);
}

std::vector<std::uint32_t> CounterReadback::values() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->values;
}

}  // namespace vorn::engine
