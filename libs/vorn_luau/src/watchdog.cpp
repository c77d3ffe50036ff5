// The execute watchdog: one process-wide deadline shared by every VM (all run on the main
// thread), checked at every Luau interrupt.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"

namespace vorn::luau {
namespace {

constexpr std::uint64_t kDefaultBudgetMs = 60'000;
constexpr std::uint64_t kLargestDeadline =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::atomic<std::uint64_t> g_deadline{0};
std::atomic<bool> g_tripped{false};
// Set with the trip when a break request, not the budget, ended the run.
std::atomic<bool> g_tripped_by_break{false};
// Set from a signal handler, so it must stay a lock-free flag.
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The clock costs more than all else an interrupt does, and interrupts come at every loop
// back-edge and call: an armed run reads it at its first interrupt and then at every
// kInterruptsPerClockRead-th, a few microseconds of a tight loop apart, far below any budget.
// Once stopping or tripped, every interrupt reads it.
constexpr std::uint32_t kInterruptsPerClockRead = 32;
// Interrupts left before the next clock read; only the main thread runs scripts, so plain
// relaxed loads and stores do.
std::atomic<std::uint32_t> g_interrupts_until_clock{0};

// Runs asked to stop by their tag. The interrupt reads the flag alone until a request is made.
std::mutex g_break_lock;
std::set<std::uint64_t>& break_tags() {
    static std::set<std::uint64_t> tags;
    return tags;
}
std::atomic<bool> g_break_pending{false};
std::atomic<std::uint64_t> g_running_tag{0};

bool running_run_break_requested() {
    if (!g_break_pending.load(std::memory_order_acquire)) return false;
    const std::uint64_t tag = g_running_tag.load(std::memory_order_relaxed);
    return tag != 0 && run_break_requested(tag);
}

std::uint64_t clamp_add(std::uint64_t now, std::uint64_t budget) {
    budget = budget > kLargestDeadline ? kLargestDeadline : budget;
    return budget > kLargestDeadline - now ? kLargestDeadline : now + budget;
}

}  // namespace

std::uint64_t parse_execute_deadline_budget(const char* text) {
    if (!text || !*text) return kDefaultBudgetMs;
    const char* digits = text[0] == '+' ? text + 1 : text;
    if (!*digits) return kDefaultBudgetMs;
    std::uint64_t value = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return kDefaultBudgetMs;
        const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return kDefaultBudgetMs;
        value = value * 10 + digit;
    }
    // the variable can shorten or lengthen the budget but never switch the watchdog off
    return value == 0 ? kDefaultBudgetMs : value;
}

std::uint64_t execute_deadline_budget_ms() {
    static const std::uint64_t budget =
        parse_execute_deadline_budget(std::getenv("VORN_EXECUTE_DEADLINE_BUDGET_MS"));
    return budget;
}

namespace {

// Read twice for every script call (arming the deadline and the interrupt at its start): the
// coarse clock costs a fraction of the precise one, and its few milliseconds of resolution are
// far below any budget.
std::int64_t coarse_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::uint64_t watchdog_clock_ms() {
    static const std::int64_t start = coarse_now_ms();
    const std::int64_t ms = coarse_now_ms() - start;
    if (ms < 0) return 0;
    return static_cast<std::uint64_t>(ms) > kLargestDeadline ? kLargestDeadline
                                                             : static_cast<std::uint64_t>(ms);
}

void set_execute_deadline(std::uint64_t budget_ms) {
    if (budget_ms == 0) {
        g_deadline.store(0, std::memory_order_relaxed);
        return;
    }
    // Once the process is stopping, no run may hold the engine up for long.
    if (g_stop_requested.load(std::memory_order_relaxed) && budget_ms > kStopGraceMs)
        budget_ms = kStopGraceMs;
    g_tripped.store(false, std::memory_order_relaxed);
    g_tripped_by_break.store(false, std::memory_order_relaxed);
    g_interrupts_until_clock.store(0, std::memory_order_relaxed);
    g_deadline.store(clamp_add(watchdog_clock_ms(), budget_ms), std::memory_order_relaxed);
}

std::string_view execute_stop_text() {
    return g_tripped_by_break.load(std::memory_order_relaxed) ? kRunBreakText
                                                              : kExecuteWatchdogText;
}

bool is_execute_stop_text(std::string_view error) {
    return error.starts_with(kExecuteWatchdogText) || error.starts_with(kRunBreakText);
}

void request_run_break(std::uint64_t tag) {
    if (tag == 0) return;
    std::lock_guard lock(g_break_lock);
    break_tags().insert(tag);
    g_break_pending.store(true, std::memory_order_release);
}

bool run_break_requested(std::uint64_t tag) {
    std::lock_guard lock(g_break_lock);
    return break_tags().count(tag) > 0;
}

void forget_run_break(std::uint64_t tag) {
    std::lock_guard lock(g_break_lock);
    break_tags().erase(tag);
    g_break_pending.store(!break_tags().empty(), std::memory_order_release);
}

RunTagScope::RunTagScope(std::uint64_t tag)
    : outer_(g_running_tag.exchange(tag, std::memory_order_relaxed)) {
    // A run asked to stop before it started reads the clock at its first interrupt.
    if (tag != 0 && g_break_pending.load(std::memory_order_acquire))
        g_interrupts_until_clock.store(0, std::memory_order_relaxed);
}

RunTagScope::~RunTagScope() {
    g_running_tag.store(outer_, std::memory_order_relaxed);
}

void request_script_stop() noexcept {
    g_stop_requested.store(true, std::memory_order_relaxed);
}

bool script_stop_requested() {
    return g_stop_requested.load(std::memory_order_relaxed);
}

void clear_script_stop_request() {
    g_stop_requested.store(false, std::memory_order_relaxed);
}

std::uint64_t execute_deadline() {
    return g_deadline.load(std::memory_order_relaxed);
}

bool execute_watchdog_tripped() {
    return g_tripped.load(std::memory_order_relaxed);
}

namespace {

// The interrupt's clock read and what follows it, apart from the counted path so that the
// counted path saves and restores no registers.
[[gnu::noinline]] void watchdog_check_clock(lua_State* state, int gc, std::uint64_t deadline,
                                            bool stopping) {
    const std::uint64_t now = watchdog_clock_ms();
    if (deadline > now && running_run_break_requested()) {
        deadline = now;
        g_deadline.store(deadline, std::memory_order_relaxed);
        g_tripped_by_break.store(true, std::memory_order_relaxed);
    }
    if (stopping) {
        // A stop signal shortens the run in progress, armed or not, to the stop grace.
        const std::uint64_t cap = clamp_add(now, kStopGraceMs);
        if (deadline == 0 || deadline > cap) {
            deadline = cap;
            g_deadline.store(deadline, std::memory_order_relaxed);
        }
    }
    if (static_cast<std::int64_t>(now) < static_cast<std::int64_t>(deadline)) return;
    g_tripped.store(true, std::memory_order_relaxed);
    // Collector steps run inside allocations; stop at the next call or loop back-edge instead.
    if (gc >= 0) return;
    // The deadline stays set, and while it is, no script pcall, xpcall or coroutine.resume
    // catches an error (execute_stop_uncatchable): the stop unwinds to the host's own protected
    // call, and a script never runs a line past it. A break would be refused below a script's
    // pcall with a text of its own, so the stop is always raised as an error; the host reads the
    // tripped flag to tell it from a script error.
    const std::string_view text = execute_stop_text();
    lua_pushlstring(state, text.data(), text.size());
    lua_error(state);
}

}  // namespace

void execute_watchdog_interrupt(lua_State* state, int gc) {
    const std::uint64_t deadline = g_deadline.load(std::memory_order_relaxed);
    const bool stopping = g_stop_requested.load(std::memory_order_relaxed);
    if (deadline == 0 && !stopping) return;
    if (!stopping && !g_tripped.load(std::memory_order_relaxed)) {
        const std::uint32_t left = g_interrupts_until_clock.load(std::memory_order_relaxed);
        if (left != 0) {
            g_interrupts_until_clock.store(left - 1, std::memory_order_relaxed);
            return;
        }
        g_interrupts_until_clock.store(kInterruptsPerClockRead - 1, std::memory_order_relaxed);
    }
    watchdog_check_clock(state, gc, deadline, stopping);
}

int execute_stop_uncatchable(lua_State*) {
    return g_tripped.load(std::memory_order_relaxed) &&
           g_deadline.load(std::memory_order_relaxed) != 0;
}

ExecuteWatchdogScope::ExecuteWatchdogScope() {
    if (execute_deadline() == 0) {
        set_execute_deadline(execute_deadline_budget_ms());
        armed_here_ = true;
    }
}

ExecuteWatchdogScope::~ExecuteWatchdogScope() {
    if (armed_here_) set_execute_deadline(0);
}

int guarded_pcall(lua_State* state, int argument_count, int result_count, int handler_index) {
    ExecuteWatchdogScope watchdog;
    return lua_pcall(state, argument_count, result_count, handler_index);
}

}  // namespace vorn::luau
