#pragma once
// A wake-up for whoever follows the world's sources from another thread: every write or
// removal under /vorn/source signals it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::vfs {

class WriteNotifier {
  public:
    void notify();
    // True when signalled before the timeout. A signal given while nobody waited is kept (one
    // at most), so a burst of writes during the waiter's work ends its next wait at once.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool pending_ = false;
};

// The process's notifier.
WriteNotifier& vfs_write_notifier();

}  // namespace vorn::vfs
