#include "vorn_luau/profiler.hpp"

#include <limits>
#include <utility>

#include "luau/api.h"

namespace vorn::luau {
namespace {

std::mutex g_active_lock;
std::shared_ptr<LuauProfiler> g_active;
// Set by a started sampler; while false the trigger costs one load per interrupt.
std::atomic<bool> g_sampling_enabled{false};
std::atomic<std::uint64_t> g_interrupt_counter{0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void append_field(std::string& out, const char* text) {
  if (!text) return;
  for (const char* c = text; *c; ++c) {
    char ch = *c;
    if (ch == '\n' || ch == '\r') ch = ' ';
    else if (ch == ',' || ch == ';') ch = '_';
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

void profiler_record_sample(LuauProfiler& profiler, const std::string& stack, std::uint64_t ticks_us,
                            bool gc) {
  std::lock_guard lock(profiler.aggregate_lock);
  auto& total = profiler.aggregate.stacks[stack];
  total = saturating_add(total, ticks_us);
  profiler.aggregate.samples = saturating_add(profiler.aggregate.samples, 1);
  profiler.aggregate.total_us = saturating_add(profiler.aggregate.total_us, ticks_us);
  if (gc) profiler.aggregate.gc_us = saturating_add(profiler.aggregate.gc_us, ticks_us);
}

void profiler_sample_trigger(lua_State* state, int gc) {
  if (!g_sampling_enabled.load(std::memory_order_relaxed)) return;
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

}  // namespace vorn::luau
