#include "vorn_vfs/flush_request.hpp"

#include "vorn_fs/path.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

bool FlushRequest::poll(SceneVfs& vfs, const SyncCounters& counters,
                        std::chrono::steady_clock::duration stall_limit, std::string* answer,
                        std::chrono::steady_clock::time_point now) {
    if (!started) {
        enqueued_at_start = counters.enqueued.load();
        failed_at_start = counters.failed.load();
        progress_seen = counters.progress.load();
        last_progress_at = now;
        snapshot.emplace();
        for (const auto& [path, record] : vfs.local_writes_snapshot()) {
            if (!record.acked && !fs::starts_with(path, kBuiltinPrefix))
                snapshot->emplace_back(path, record.checksum);
        }
        started = true;
    }
    if (const auto progress = counters.progress.load(); progress > progress_seen) {
        progress_seen = progress;
        last_progress_at = now;
    }
    bool still_pending = false;
    if (snapshot && !snapshot->empty()) {
        for (const auto& [path, checksum] : *snapshot) {
            auto record = vfs.local_write(path);
            if (record && record->checksum == checksum && !record->acked) {
                still_pending = true;
                break;
            }
        }
    }
    if (counters.completed.load() >= enqueued_at_start) {
        const std::uint64_t failed = counters.failed.load();
        if (failed > failed_at_start) {
            *answer = "ERR:outgoing sync: " + std::to_string(failed - failed_at_start) +
                      " upload(s) failed — content may not be saved, retry";
            return false;
        }
        if (!still_pending) {
            *answer = "ok";
            return false;
        }
    }
    if (now - last_progress_at < stall_limit) return true;
    *answer = "ERR:outgoing sync stalled — content may not be saved, retry";
    return false;
}

}  // namespace vorn::vfs
