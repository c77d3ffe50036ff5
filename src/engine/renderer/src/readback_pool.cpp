#include "vorn_engine/readback_pool.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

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

}  // namespace vorn::engine
