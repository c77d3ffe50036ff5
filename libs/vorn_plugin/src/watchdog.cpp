#include "watchdog.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vorn::plugin::detail {

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t next_id = 1;
    // by when it fires: (time, id) -> the deadline
    std::map<std::pair<Clock::time_point, std::uint64_t>, Deadline*> armed;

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
            const Clock::time_point at = first->first.first;
            if (Clock::now() < at) {
                wake.wait_until(lock, at);
                continue;
            }
            Deadline* d = first->second;
            armed.erase(first);
            d->armed = false;
            d->fired = true;
            d->fired_at_cap = d->pauses > 0;
            d->flag->store(true);
        }
    }

    // Files the deadline to fire at `at` (replacing its earlier time); under the lock.
    void schedule(Deadline& d, Clock::time_point at) {
        if (d.armed) armed.erase({d.due, d.id});
        d.due = at;
        d.armed = true;
        armed.emplace(std::pair{at, d.id}, &d);
        wake.notify_one();
    }
    void cancel(Deadline& d) {
        if (d.armed) armed.erase({d.due, d.id});
        d.armed = false;
    }
};

namespace {

// Lives for the process: calls may still be disarming while static objects are destroyed.
Watchdog& watchdog() {
    static auto* dog = new Watchdog();
    return *dog;
}

// Per thread: the deadline of the plugin call running on this thread.
thread_local std::shared_ptr<Deadline> t_current;

}  // namespace

void Deadline::pause() {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (!armed || pauses++ > 0) return;
    remaining = due - Clock::now();
    dog.schedule(*this, cap);
}

void Deadline::resume() {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (pauses == 0 || --pauses > 0 || !armed) return;
    dog.schedule(*this, std::min(cap, Clock::now() + remaining));
}

bool Deadline::expired() const {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    return fired;
}

bool Deadline::capped() const {
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    return fired_at_cap;
}

DeadlineGuard::DeadlineGuard(std::atomic<bool>& flag, std::chrono::milliseconds deadline,
                             std::chrono::milliseconds cap)
    : deadline_(std::make_shared<Deadline>()), outer_(t_current) {
    auto& dog = watchdog();
    {
        std::lock_guard lock(dog.mutex);
        deadline_->flag = &flag;
        deadline_->id = dog.next_id++;
        auto now = Clock::now();
        deadline_->cap = now + std::max(cap, deadline);
        dog.schedule(*deadline_, now + deadline);
    }
    t_current = deadline_;
}

DeadlineGuard::~DeadlineGuard() {
    t_current = outer_;
    auto& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.cancel(*deadline_);
    deadline_->pauses = 0;
    deadline_->flag->store(false);
}

std::shared_ptr<Deadline> DeadlineGuard::current() {
    return t_current;
}

}  // namespace vorn::plugin::detail
