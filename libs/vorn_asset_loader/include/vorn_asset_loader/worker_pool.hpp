#pragma once
// Worker threads that outlive the job they were started for: loads and model decodes go to them
// instead of to a thread of their own, so a request neither pays for a thread's start nor meets
// a thread's cold heap. The number of threads is bounded; jobs beyond it wait in arrival order
// for the first worker to come free.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::asset_loader {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t max_threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for every queued and running job, then lets the workers go.
    ~WorkerPool();

    // Hands the job to an idle worker, to a new one while fewer than the bound run, else to the
    // first that comes free. Throws std::system_error when the pool has no worker at all and the
    // platform refuses to start one: nothing would ever run the job.
    void post(std::function<void()> job);

    std::size_t max_threads() const { return max_threads_; }
    std::size_t threads() const;

  private:
    void run();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process's pools, started on first use and never torn down (a load may still be blocked on
// the network when the process ends): byte loads, bounded like the loads one scheduler keeps in
// flight, and model decodes, bounded by the machine's cores.
WorkerPool& load_workers();
WorkerPool& decode_workers();

}  // namespace vorn::asset_loader
