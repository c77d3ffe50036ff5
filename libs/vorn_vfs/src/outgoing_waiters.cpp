#include "vorn_vfs/outgoing_waiters.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vorn::vfs {

namespace {

struct Entry {
    std::weak_ptr<SceneVfs> vfs;
    OutgoingWaiter waiter;
};

std::mutex outgoing_waiters_lock;
std::vector<Entry> g_waiters;
// Raised while any waiter is registered, so that frames with none skip the lock.
std::atomic<bool> g_present{false};

}  // namespace

void add_outgoing_waiter(const std::shared_ptr<SceneVfs>& vfs, std::string promise) {
    std::lock_guard guard(outgoing_waiters_lock);
    g_waiters.push_back({vfs, {std::move(promise), std::chrono::steady_clock::now()}});
    g_present = true;
}

std::vector<OutgoingWaiter> take_outgoing_waiters(const std::shared_ptr<SceneVfs>& vfs) {
    std::vector<OutgoingWaiter> out;
    if (!g_present.load()) return out;
    std::lock_guard guard(outgoing_waiters_lock);
    std::erase_if(g_waiters, [&](Entry& e) {
        auto owner = e.vfs.lock();
        if (owner && owner != vfs) return false;
        if (owner) out.push_back(std::move(e.waiter));
        return true;
    });
    g_present = !g_waiters.empty();
    return out;
}

}  // namespace vorn::vfs
