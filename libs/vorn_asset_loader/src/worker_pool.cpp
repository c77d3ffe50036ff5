#include "vorn_asset_loader/worker_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vorn::asset_loader {

WorkerPool::WorkerPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {
    // Starting a worker must not move the others (nor fail for want of memory halfway).
    workers_.reserve(max_threads_);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || workers_.size() >= max_threads_) {
        work_.notify_one();
        return;
    }
    try {
        workers_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // With a worker left the job waits for it; with none it would wait for ever.
        if (!workers_.empty()) {
            work_.notify_one();
            return;
        }
        jobs_.pop_back();
        throw;
    }
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing is left to do
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that throws past that must not take the
            // worker, and the jobs queued behind it, with it.
        }
        job = nullptr;  // what the job holds goes before the next one starts
        lock.lock();
    }
}

WorkerPool& load_workers() {
    static auto* pool = new WorkerPool(32);
    return *pool;
}

WorkerPool& decode_workers() {
    static auto* pool =
        new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
    return *pool;
}

}  // namespace vorn::asset_loader
