#pragma once
// Scripts waiting for the outgoing content sync (`awaitOutgoingSync`): the binding registers a
// waiter for the world VFS, and the frame system that forwards that VFS's changes takes the
// waiters and answers each promise once the sync has drained, failed or stalled.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorn::vfs {

class SceneVfs;

struct OutgoingWaiter {
    std::string promise;
    std::chrono::steady_clock::time_point registered;
};

void add_outgoing_waiter(const std::shared_ptr<SceneVfs>& vfs, std::string promise);
// The waiters registered for this VFS since the last call, oldest first. Waiters of a VFS that
// no longer exists are dropped.
std::vector<OutgoingWaiter> take_outgoing_waiters(const std::shared_ptr<SceneVfs>& vfs);

}  // namespace vorn::vfs
