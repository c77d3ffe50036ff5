/*
 * Runs each loaded plugin on a thread of its own and routes calls to it by plugin name. A registry
 * under one mutex maps names to drivers and holds the poster, while each driver guards its queue
 * and flags with a second mutex. A call goes from plugin_dispatch_entry into the driver's queue,
 * through run and serve_call, and its JSON answer leaves through post. The registry lock is
 * released before a driver is stopped or queued to, because driver threads take that lock when
 * they post.
 */
#include "vorn_plugin/driver.hpp"

#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace vorn::plugin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::milliseconds(16);

struct QueuedCall {
    std::string ns, method, args, promise;
};

class Driver {
  public:
    explicit Driver(LoadedPlugin plugin) : plugin_(std::move(plugin)) {
        // Started in the body, when plugin_ and the other members are already built, since run
        // uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~Driver() { stop(); }

    bool queue(QueuedCall call) {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as the push, so an accepted call is either served or found
        // by the final sweep in run; no promise is left behind in the queue.
        if (stopping_) return false;
        calls_.push_back(std::move(call));
        wake_.notify_one();
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && !thread_.joinable()) return;
            stopping_ = true;
            // a call in progress ends as a trap; the driver then sees the stop
            if (running_) plugin_.plugin.store->interrupt_flag().store(true);
            wake_.notify_one();
        }
        // Joined without the lock, which the driver thread needs in order to finish its round.
        if (thread_.joinable()) thread_.join();
    }

    std::optional<std::string> disabled() const {
        std::lock_guard lock(mutex_);
        return disabled_;
    }

    const std::string& name() const { return plugin_.name; }

  private:
    void run();
    void serve_call(QueuedCall& call);
    void serve_tick(float dt);
    void disable(const std::string& error);

    LoadedPlugin plugin_;
    // Guards calls_, stopping_, running_ and disabled_. The calls into plugin_ are made by the
    // driver thread without it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedCall> calls_;
    bool stopping_ = false;
    bool running_ = false;
    std::optional<std::string> disabled_;
    std::thread thread_;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Driver>> drivers;
    ResultPoster poster;
};
Registry& registry() {
    // Never destroyed, so a driver thread still running at process exit can post without touching
    // a dead mutex.
    static auto* r = new Registry();
    return *r;
}

void post(const std::string& promise, std::string json) {
    ResultPoster poster;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Copied so that the poster runs outside the lock and may itself call back into functions
        // that take it. Without a poster the result is dropped.
        poster = r.poster;
    }
    if (poster) poster(promise, std::move(json));
}

void Driver::run() {
    auto last_tick = Clock::now();
    auto next_tick = last_tick + kTickPeriod;
    for (;;) {
        std::optional<QueuedCall> call;
        bool tick = false;
        {
            std::unique_lock lock(mutex_);
            // Wakes for a stop, a queued call or the next tick, whichever comes first; the
            // predicate filters out spurious wake-ups.
            wake_.wait_until(lock, next_tick, [&] {
                return stopping_ || !calls_.empty() || Clock::now() >= next_tick;
            });
            if (stopping_) break;
            // A due tick goes before queued calls, so a steady stream of calls cannot starve it.
            // The call stays in the queue for the next round.
            if (Clock::now() >= next_tick) {
                tick = !disabled_;
            } else if (!calls_.empty()) {
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            // Set under the lock that also covered the stopping_ check: stop either sees a running
            // call and interrupts it, or this loop sees the stop first.
            running_ = true;
        }
        if (tick) {
            auto now = Clock::now();
            // ticks missed while a call ran are merged into this one: dt covers them all
            float dt = std::chrono::duration<float>(now - last_tick).count();
            last_tick = now;
            serve_tick(dt);
        }
        if (call) serve_call(*call);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        auto now = Clock::now();
        // Skips the periods already past. If a call ran from 10 ms to 50 ms, next_tick moves from
        // 16 to 64, and that single tick gets a dt of about 0.064 s.
        while (next_tick <= now)
            next_tick += kTickPeriod;
    }
    std::deque<QueuedCall> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(calls_);
    }
    // Posted after the lock is released, because the poster is outside code.
    for (auto& c : left)
        post(c.promise, plugin_error_json("plugin driver dropped reply channel"));
    VORN_INFO("Plugin '{}' driver task exiting", plugin_.name);
}

void Driver::serve_call(QueuedCall& call) {
    auto r = call_plugin(plugin_.plugin, call.ns, call.method, call.args);
    // A failed result is a trap and disables the plugin. An error inside a good result is the
    // plugin's own answer and leaves it enabled.
    if (!r) {
        disable(r.error());
        post(call.promise, plugin_error_json("WASM trap: " + r.error()));
        return;
    }
    if (r->error) {
        post(call.promise, plugin_error_json(*r->error));
        return;
    }
    post(call.promise, normalized_value_json(r->value_json));
}

void Driver::serve_tick(float dt) {
    auto r = call_tick(plugin_.plugin, dt);
    if (r) return;
    VORN_WARN("Plugin '{}' tick WASM trap: {}", plugin_.name, r.error());
    disable(r.error());
}

void Driver::disable(const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        // The first reason is kept. During a stop nothing is recorded, since the trap may come
        // from the interrupt that stop raised.
        if (disabled_ || stopping_) return;
        disabled_ = error;
    }
    VORN_ERROR("Plugin '{}' disabled: {}", plugin_.name, error);
}

}  // namespace

void set_result_poster(ResultPoster poster) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.poster = std::move(poster);
}

std::string plugin_error_json(const std::string& text) {
    nlohmann::json error = {{"__plugin_error", text}};
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default one
    // would throw on the driver thread.
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string normalized_value_json(const std::string& value_json) {
    auto value = nlohmann::json::parse(value_json, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return "null";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void start_plugin_driver(LoadedPlugin plugin) {
    // Copied first, because the plugin is moved into the driver before the name is used as the
    // key.
    std::string name = plugin.name;
    auto driver = std::make_shared<Driver>(std::move(plugin));
    std::shared_ptr<Driver> replaced;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto& slot = r.drivers[name];
        replaced = std::move(slot);
        slot = std::move(driver);
    }
    // Stopping joins the old thread, which may be waiting for the registry lock to post, so doing
    // it under that lock would deadlock. The new driver is already reachable by now.
    if (replaced) replaced->stop();
}

void plugin_dispatch_entry(PluginCall call, std::string promise_id) {
    std::shared_ptr<Driver> driver;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto found = r.drivers.find(call.plugin); found != r.drivers.end())
            driver = found->second;
    }
    if (!driver) {
        post(promise_id, plugin_error_json("plugin '" + call.plugin + "' not found"));
        return;
    }
    // The promise id is copied and call.plugin is left unmoved, as both are needed if the queue
    // refuses the call.
    QueuedCall queued{std::move(call.ns), std::move(call.method), std::move(call.args), promise_id};
    if (!driver->queue(std::move(queued)))
        post(promise_id, plugin_error_json("plugin '" + call.plugin + "' driver channel closed"));
}

void stop_plugin_drivers() {
    std::vector<std::shared_ptr<Driver>> drivers;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& [name, driver] : r.drivers)
            drivers.push_back(driver);
    }
    // Stopped one after another from a copy of the list. The drivers stay registered, so later
    // calls are answered with "driver channel closed" and not with "not found".
    for (auto& d : drivers)
        d->stop();
}

std::optional<std::string> plugin_disabled_reason(const std::string& name) {
    std::shared_ptr<Driver> driver;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto found = r.drivers.find(name); found != r.drivers.end()) driver = found->second;
    }
    // An unknown name gives nullopt too, the same as a plugin that is still enabled.
    return driver ? driver->disabled() : std::nullopt;
}

}  // namespace vorn::plugin
