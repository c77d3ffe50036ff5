#pragma once
// What every slot of the bridge shares: reaching the world through the context, the resource
// scope around SubstrateState, the buffer lookups of the kernels and the timing spans.

#include "vorn_engine/substrate/bridge.hpp"
#include "vorn_engine/substrate/cpu_buffers.hpp"
#include "vorn_engine/substrate/nx.hpp"
#include "vorn_profiling/profiling.hpp"

#include <ecs/world.hpp>

#include <string>
#include <utility>

namespace vorn::engine::bridge {

inline ecs::World& world_of(void* context) {
    return *static_cast<SubstrateContext*>(context)->world;
}

// f(World&, SubstrateState&) with the state out of the world; `fallback` when the world has
// none to give (the state missing, or already taken by an enclosing call).
template <class R, class F>
R with_state(void* context, R fallback, F&& f) {
    auto result = world_of(context).resource_scope<SubstrateState>(
        [&](ecs::World& world, SubstrateState& state) -> R { return f(world, state); });
    if (!result) return fallback;
    return std::move(*result);
}

inline void record_span(ecs::World& world, const std::string& label, double start_ms) {
    if (const auto* profiler = world.resource<SystemProfiler>())
        record_since(*profiler, label, start_ms);
}

// A kernel's view of a CPU buffer id; none for an unknown id (GPU ids and 0 included).
inline std::optional<nx::BufferView> view_of(SubstrateState& state, BufferId id) {
    auto* buffer = find_cpu_buffer(state, id);
    if (!buffer) return std::nullopt;
    return nx::BufferView{buffer->storage, buffer->words_per_element};
}

// Registration of each group of slots into the table.
void fill_buffer_slots(scripting::SubstrateCallbackTable& table);
void fill_gpu_buffer_slots(scripting::SubstrateCallbackTable& table);
void fill_kernel_slots(scripting::SubstrateCallbackTable& table);
void fill_spectrum_slots(scripting::SubstrateCallbackTable& table);
void fill_binding_slots(scripting::SubstrateCallbackTable& table);
void fill_batch_slots(scripting::SubstrateCallbackTable& table);
void fill_job_slots(scripting::SubstrateCallbackTable& table);

}  // namespace vorn::engine::bridge
