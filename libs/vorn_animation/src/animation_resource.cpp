/*
 * Loads models in the background and keeps the parsed results in a cache bounded by bytes. A
 * request puts its path in the queue and in the loading set; one worker thread pops it, reads and
 * parses it without holding the lock, then files the outcome under ready or errors. The query
 * methods look at the shared state under the same mutex, so callers request a path and then poll
 * for the result.
 */
#include "vorn_animation/animation_resource.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>

namespace vorn::animation {

namespace {
using Clock = std::chrono::steady_clock;

struct CachedModel {
    std::shared_ptr<const LoadedModel> model;
    // Size of the source bytes read, not of the parsed model in memory; the cache limit counts
    // this.
    std::uint64_t bytes = 0;
    Clock::time_point last_use;
};
}  // namespace

struct AnimationResource::State {
    ByteSource source;
    std::uint64_t max_bytes = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::set<std::string> loading;
    std::map<std::string, std::string> errors;
    std::map<std::string, CachedModel> ready;
    std::uint64_t size_bytes = 0;
    bool stopping = false;
    std::thread worker;

    // The flag is set under the mutex so the worker cannot miss it between its check and its
    // sleep. The join must finish before the members go, since the worker uses them; a load in
    // progress completes first, and paths still queued are dropped.
    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    void run() {
        for (;;) {
            std::string path;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                path = std::move(queue.front());
                queue.pop_front();
            }
            vorn::Result<LoadedModel> model = vorn::make_error("no byte source");
            std::uint64_t bytes = 0;
            if (source) {
                auto read = source(path);
                if (!read) {
                    model = vorn::make_error(read.error());
                } else {
                    bytes = read->size();
                    model = parse_glb(std::span<const std::uint8_t>(*read));
                }
            }
            // Leaving the loading set and filing the result share one lock, so no caller sees the
            // path between the two states.
            std::lock_guard lock(mutex);
            loading.erase(path);
            if (!model) {
                errors[path] = model.error();
                continue;
            }
            store(path, std::make_shared<const LoadedModel>(std::move(*model)), bytes);
        }
    }

    // Under the lock.
    void store(const std::string& path, std::shared_ptr<const LoadedModel> model,
               std::uint64_t bytes) {
        if (auto old = ready.find(path); old != ready.end()) {
            size_bytes -= old->second.bytes;
            ready.erase(old);
        }
        ready[path] = CachedModel{std::move(model), bytes, Clock::now()};
        size_bytes += bytes;
        // The newest model stays even when it alone is over the limit.
        while (size_bytes > max_bytes && ready.size() > 1) {
            // With a limit of 100 and sizes 40, 30 and a new 50, the total of 120 drops the least
            // recently used of the first two. The new path is skipped, and having at least two
            // entries ensures a victim exists.
            auto oldest = ready.end();
            for (auto it = ready.begin(); it != ready.end(); ++it)
                if (it->first != path &&
                    (oldest == ready.end() || it->second.last_use < oldest->second.last_use))
                    oldest = it;
            size_bytes -= oldest->second.bytes;
            ready.erase(oldest);
        }
    }
};

AnimationResource::AnimationResource(ByteSource source, std::uint64_t max_bytes)
    : state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    state_->max_bytes = max_bytes;
    // A raw pointer, because a shared one held by the thread would keep the state alive and its
    // destructor would never run.
    State* state = state_.get();
    state_->worker = std::thread([state] { state->run(); });
}

void AnimationResource::request_load(const std::string& path) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->loading.count(path) || state_->ready.count(path)) return;
        state_->errors.erase(path);
        state_->loading.insert(path);
        state_->queue.push_back(path);
    }
    state_->wake.notify_one();
}

std::optional<std::string> AnimationResource::load_error(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->errors.find(path);
    if (found == state_->errors.end()) return std::nullopt;
    return found->second;
}

// Null covers pending, failed, evicted and never requested alike. A hit renews the entry's age,
// and the returned pointer stays valid after eviction.
std::shared_ptr<const LoadedModel> AnimationResource::loaded_model(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    auto found = state_->ready.find(path);
    if (found == state_->ready.end()) return nullptr;
    found->second.last_use = Clock::now();
    return found->second.model;
}

bool AnimationResource::loading(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return state_->loading.count(path) != 0;
}

AssetCacheStats AnimationResource::cache_stats() const {
    std::lock_guard lock(state_->mutex);
    return AssetCacheStats{state_->size_bytes, state_->ready.size(), state_->max_bytes};
}

}  // namespace vorn::animation
