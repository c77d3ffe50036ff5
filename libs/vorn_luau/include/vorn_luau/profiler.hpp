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

class LuauProfiler {
public:
  static constexpr std::uint64_t kDefaultRate = 1000;

  std::mutex aggregate_lock;
  ProfileAggregate aggregate;
  std::atomic<std::uint64_t> rate{kDefaultRate};
  std::atomic<std::uint64_t> pending_ticks_us{0};
  std::atomic<lua_State*> state{nullptr};
  std::atomic<bool> running{false};
  std::atomic<bool> sample_requested{false};
};

// The profiler that receives Luau samples: the one of the most recently created VM.
void set_active_profiler(std::shared_ptr<LuauProfiler> profiler);
std::shared_ptr<LuauProfiler> active_profiler();

// Adds `ticks_us` to the stack's total (saturating), one sample, and to the GC time when `gc`.
void profiler_record_sample(LuauProfiler& profiler, const std::string& stack, std::uint64_t ticks_us,
                            bool gc);
// Interrupt slot 1: returns at once while no profiler is sampling.
void profiler_sample_trigger(lua_State* state, int gc);

}  // namespace vorn::luau
