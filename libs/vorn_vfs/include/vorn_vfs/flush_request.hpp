#pragma once
// A script's wait for the outgoing sync: polled once per frame until the writes it saw at its
// start have been uploaded, an upload failed, or the sync made no progress for too long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::vfs {

class SceneVfs;

// Counters the outgoing sync raises; only ever increase.
struct SyncCounters {
    std::atomic<std::uint64_t> enqueued{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> progress{0};
};

struct FlushRequest {
    std::string reply;  // the promise id to settle
    bool started = false;
    std::uint64_t enqueued_at_start = 0;
    std::uint64_t failed_at_start = 0;
    std::uint64_t progress_seen = 0;
    std::chrono::steady_clock::time_point last_progress_at{};
    std::optional<std::vector<std::pair<std::string, std::string>>> snapshot;

    // True while the request keeps waiting; false when it finished, with the answer in *answer:
    // "ok", or an "ERR:outgoing sync..." text.
    bool poll(SceneVfs& vfs, const SyncCounters& counters,
              std::chrono::steady_clock::duration stall_limit, std::string* answer,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

}  // namespace vorn::vfs
