#include "watchdog.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::plugin::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t next_id = 1;
    // by deadline: (deadline, id) -> the flag to set
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::atomic<bool>*> armed;
    std::map<std::uint64_t, Clock::time_point> deadline_of;
    std::set<std::uint64_t> expired;

    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (armed.empty()) {
                wake.wait(lock);
                continue;
            }
            auto first = armed.begin();
            // a copy: the entry may be disarmed while this waits
            const Clock::time_point due = first->first.first;
            if (Clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            first->second->store(true);
            expired.insert(first->first.second);
            deadline_of.erase(first->first.second);
            armed.erase(first);
        }
    }
};

// Lives for the process: calls may still be disarming while static objects are destroyed.
Watchdog& watchdog() {
    static auto* dog = new Watchdog();
    return *dog;
}

}  // namespace

DeadlineGuard::DeadlineGuard(std::atomic<bool>& flag, std::chrono::milliseconds deadline)
    : flag_(flag) {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    id_ = dog.next_id++;
    auto at = Clock::now() + deadline;
    dog.armed.emplace(std::pair{at, id_}, &flag_);
    dog.deadline_of.emplace(id_, at);
    dog.wake.notify_one();
}

DeadlineGuard::~DeadlineGuard() {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (auto found = dog.deadline_of.find(id_); found != dog.deadline_of.end()) {
        dog.armed.erase(std::pair{found->second, id_});
        dog.deadline_of.erase(found);
    }
    dog.expired.erase(id_);
    flag_.store(false);
}

bool DeadlineGuard::expired() const {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    return dog.expired.count(id_) > 0;
}

}  // namespace vorn::plugin::detail
