#pragma once
// The one multi-threaded async runtime of the process: one worker per processor, kept for
// the life of the process. Servers, blocking I/O and other background work run on it.

#include "result/result.hpp"

#include <functional>
#include <memory>

namespace vorn::engine {

class AsyncRuntimeHandle {
  public:
    virtual ~AsyncRuntimeHandle() = default;
    // Runs the task on a worker.
    virtual void spawn(std::function<void()> task) = 0;
};

class AsyncRuntime {
  public:
    static Result<std::unique_ptr<AsyncRuntime>> build();
    ~AsyncRuntime();  // stops the workers and joins them
    std::shared_ptr<AsyncRuntimeHandle> handle() const { return handle_; }
    unsigned worker_count() const { return workers_; }

  private:
    AsyncRuntime() = default;
    struct State;
    std::unique_ptr<State> state_;
    std::shared_ptr<AsyncRuntimeHandle> handle_;
    unsigned workers_ = 0;
};

// Published once by the start-up for code that must reach the runtime from outside it.
void publish_native_runtime_handle(std::shared_ptr<AsyncRuntimeHandle> handle);
std::shared_ptr<AsyncRuntimeHandle> native_runtime_handle();

}  // namespace vorn::engine
