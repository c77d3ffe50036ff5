#include "vorn_luau/profiler.hpp"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "luau/api.hpp"

namespace vorn::luau {
namespace {

std::mutex g_active_lock;
std::shared_ptr<LuauProfiler> g_active;
// Set by a started sampler; while false the trigger costs one load per interrupt.
std::atomic<bool> g_sampling_enabled{false};
std::atomic<std::uint64_t> g_interrupt_counter{0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

void append_field(std::string& out, const char* text) {
    if (!text) return;
    for (const char* c = text; *c; ++c) {
        char ch = *c;
        if (ch == '\n' || ch == '\r')
            ch = ' ';
        else if (ch == ',' || ch == ';')
            ch = '_';
        out.push_back(ch);
    }
}

}  // namespace

void set_active_profiler(std::shared_ptr<LuauProfiler> profiler) {
    std::shared_ptr<LuauProfiler> previous;
    {
        std::lock_guard lock(g_active_lock);
        previous = std::exchange(g_active, std::move(profiler));
    }
    // the previous holder is released outside the lock
}

std::shared_ptr<LuauProfiler> active_profiler() {
    std::lock_guard lock(g_active_lock);
    return g_active;
}

void profiler_record_sample(LuauProfiler& profiler, const std::string& stack,
                            std::uint64_t ticks_us, bool gc) {
    std::lock_guard lock(profiler.aggregate_lock);
    auto& total = profiler.aggregate.stacks[stack];
    total = saturating_add(total, ticks_us);
    profiler.aggregate.samples = saturating_add(profiler.aggregate.samples, 1);
    profiler.aggregate.total_us = saturating_add(profiler.aggregate.total_us, ticks_us);
    if (gc) profiler.aggregate.gc_us = saturating_add(profiler.aggregate.gc_us, ticks_us);
}

namespace {

// Apart from the check in profiler_sample_trigger, so that an interrupt with sampling off saves
// and restores no registers.
[[gnu::noinline]] void profiler_take_sample(lua_State* state, int gc) {
    g_interrupt_counter.fetch_add(1, std::memory_order_relaxed);
    auto profiler = active_profiler();
    if (!profiler) return;
    if (!profiler->sample_requested.exchange(false)) return;
    const std::uint64_t ticks = profiler->pending_ticks_us.exchange(0);
    std::string stack;
    stack.reserve(256);
    if (gc > 0) stack = "GC,GC,,";
    lua_Debug ar;
    for (int level = 0; lua_getinfo(state, level, "snl", &ar); ++level) {
        if (!stack.empty()) stack.push_back(';');
        append_field(stack, ar.short_src);
        stack.push_back(',');
        append_field(stack, ar.name);
        stack.push_back(',');
        if (ar.linedefined > 0) stack += std::to_string(ar.linedefined);
        stack.push_back(',');
        if (ar.currentline > 0) stack += std::to_string(ar.currentline);
    }
    if (!stack.empty()) profiler_record_sample(*profiler, stack, ticks, gc > 0);
}

}  // namespace

void profiler_sample_trigger(lua_State* state, int gc) {
    if (g_sampling_enabled.load(std::memory_order_relaxed)) profiler_take_sample(state, gc);
}

}  // namespace vorn::luau

// ---- Sampler --------------------------------------------------------------------------------

namespace vorn::luau {
namespace {

std::uint64_t sampler_clock_us() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

void sampler_loop(std::weak_ptr<LuauProfiler> weak) {
    std::uint64_t last = sampler_clock_us();
    std::uint64_t seen = g_interrupt_counter.load();
    for (;;) {
        std::uint64_t period;
        {
            auto profiler = weak.lock();
            if (!profiler || !profiler->running.load()) return;
            period = 1'000'000 / std::max<std::uint64_t>(profiler->rate.load(), 1);
            const std::uint64_t now = sampler_clock_us();
            const std::uint64_t elapsed = now - last;
            if (elapsed >= period) {
                const std::uint64_t ticks = std::min(elapsed, period);
                const std::uint64_t counter = g_interrupt_counter.load();
                if (counter == seen) {
                    // no Luau code ran during the period: the time went to the engine's native code
                    profiler->sample_requested.store(false);
                    profiler_record_sample(*profiler, "[engine],native,,", ticks, false);
                } else {
                    profiler->pending_ticks_us.store(ticks);
                    profiler->sample_requested.store(true);
                    seen = counter;
                }
                last = now;
                continue;
            }
            period -= elapsed;
        }
        const std::uint64_t sleep_us = std::clamp<std::uint64_t>(period / 2, 50, 5000);
        std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    }
}

}  // namespace

LuauProfiler::~LuauProfiler() {
    running.store(false);
    std::lock_guard lock(sampler_lock_);
    // The sampler may hold the last strong reference for a moment; it never joins itself.
    if (sampler_.joinable()) {
        if (sampler_.get_id() == std::this_thread::get_id())
            sampler_.detach();
        else
            sampler_.join();
    }
}

void LuauProfiler::start(std::uint32_t requested_rate) {
    rate.store(std::clamp<std::uint64_t>(requested_rate, 1, kMaxRate));
    if (running.exchange(true)) return;
    g_interrupt_counter.store(0);
    g_sampling_enabled.store(true);
    std::thread thread([weak = weak_from_this()] {
        pthread_setname_np(pthread_self(), "luau-profile-sa");
        sampler_loop(weak);
    });
    std::lock_guard lock(sampler_lock_);
    if (sampler_.joinable()) sampler_.detach();
    sampler_ = std::move(thread);
}

void LuauProfiler::stop() {
    g_sampling_enabled.store(false);
    running.store(false);
    sample_requested.store(false);
    std::thread thread;
    {
        std::lock_guard lock(sampler_lock_);
        thread = std::move(sampler_);
    }
    if (thread.joinable()) thread.join();
}

void LuauProfiler::reset() {
    std::lock_guard lock(aggregate_lock);
    aggregate = ProfileAggregate{};
}

ProfileSnapshot LuauProfiler::snapshot() {
    ProfileSnapshot snapshot;
    {
        std::lock_guard lock(aggregate_lock);
        snapshot.stacks.assign(aggregate.stacks.begin(), aggregate.stacks.end());
        snapshot.regions.assign(aggregate.regions.begin(), aggregate.regions.end());
        snapshot.samples = aggregate.samples;
        snapshot.total_us = aggregate.total_us;
        snapshot.gc_us = aggregate.gc_us;
    }
    std::stable_sort(snapshot.stacks.begin(), snapshot.stacks.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::stable_sort(
        snapshot.regions.begin(), snapshot.regions.end(),
        [](const auto& a, const auto& b) { return a.second.total_us > b.second.total_us; });
    snapshot.rate = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate.load(), UINT32_MAX));
    snapshot.running = running.load();
    return snapshot;
}

std::string LuauProfiler::dump_collapsed() {
    std::string out;
    for (const auto& [stack, us] : snapshot().stacks) {
        out += std::to_string(us);
        out += ' ';
        out += stack;
        out += '\n';
    }
    return out;
}

void LuauProfiler::record_region(const std::string& name, std::uint64_t us) {
    std::lock_guard lock(aggregate_lock);
    auto [entry, fresh] = aggregate.regions.try_emplace(name);
    ProfileRegionStats& stats = entry->second;
    stats.count = saturating_add(stats.count, 1);
    stats.total_us = saturating_add(stats.total_us, us);
    if (fresh) {
        stats.min_us = stats.max_us = us;
    } else {
        stats.min_us = std::min(stats.min_us, us);
        stats.max_us = std::max(stats.max_us, us);
    }
}

}  // namespace vorn::luau
