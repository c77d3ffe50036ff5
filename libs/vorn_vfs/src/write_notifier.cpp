/*
 * Lets threads sleep until a write is reported: notify() raises a flag under the mutex, and
 * wait_for() consumes it.
 */
#include "vorn_vfs/write_notifier.hpp"

namespace vorn::vfs {

void WriteNotifier::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    signalled_.notify_all();
}

bool WriteNotifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool signalled = signalled_.wait_for(lock, timeout, [this] { return pending_; });
    // Several notify() calls before this point merge into one wake-up, since only a flag is kept.
    pending_ = false;
    return signalled;
}

WriteNotifier& vfs_write_notifier() {
    static WriteNotifier* notifier = new WriteNotifier();  // used by threads that outlive main
    return *notifier;
}

}  // namespace vorn::vfs
