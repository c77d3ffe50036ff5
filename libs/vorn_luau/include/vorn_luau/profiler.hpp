#pragma once
// The sampling profiler record every LuauVm carries. A sampler thread (started through
// `LuauProfiler::start`, not yet built) asks for samples; the next Luau interrupt on the main
// thread walks the stack and charges the elapsed time to it in collapsed-stack form.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::luau {

struct ProfileRegionStats {
    std::uint64_t count = 0;
    std::uint64_t total_us = 0;
    std::uint64_t min_us = 0;
    std::uint64_t max_us = 0;
};

struct ProfileAggregate {
    std::map<std::string, std::uint64_t> stacks;  // collapsed stack -> microseconds
    std::map<std::string, ProfileRegionStats> regions;
    std::uint64_t gc_us = 0;
    std::uint64_t samples = 0;
    std::uint64_t total_us = 0;
};

struct ProfileSnapshot {
    std::vector<std::pair<std::string, std::uint64_t>> stacks;        // largest first
    std::vector<std::pair<std::string, ProfileRegionStats>> regions;  // largest total first
    std::uint64_t samples = 0;
    std::uint64_t total_us = 0;
    std::uint64_t gc_us = 0;
    std::uint32_t rate = 0;
    bool running = false;
};

class LuauProfiler : public std::enable_shared_from_this<LuauProfiler> {
  public:
    static constexpr std::uint64_t kDefaultRate = 1000;
    static constexpr std::uint64_t kMaxRate = 100'000;

    ~LuauProfiler();
    // Samples `rate` times a second (clamped to 1..100000) on a "luau-profile-sampler" thread;
    // while running only the rate changes.
    void start(std::uint32_t rate);
    void stop();
    void reset();  // drops the data; keeps running and rate
    ProfileSnapshot snapshot();
    std::string dump_collapsed();  // "<us> <stack>\n" per stack, largest first
    void record_region(const std::string& name, std::uint64_t us);

    std::mutex aggregate_lock;
    ProfileAggregate aggregate;
    std::atomic<std::uint64_t> rate{kDefaultRate};
    std::atomic<std::uint64_t> pending_ticks_us{0};
    std::atomic<lua_State*> state{nullptr};
    std::atomic<bool> running{false};
    std::atomic<bool> sample_requested{false};

  private:
    std::mutex sampler_lock_;
    std::thread sampler_;
};

// The profiler that receives Luau samples: the one of the most recently created VM.
void set_active_profiler(std::shared_ptr<LuauProfiler> profiler);
std::shared_ptr<LuauProfiler> active_profiler();

// Adds `ticks_us` to the stack's total (saturating), one sample, and to the GC time when `gc`.
void profiler_record_sample(LuauProfiler& profiler, const std::string& stack,
                            std::uint64_t ticks_us, bool gc);
// Interrupt slot 1: returns at once while no profiler is sampling.
void profiler_sample_trigger(lua_State* state, int gc);

}  // namespace vorn::luau
