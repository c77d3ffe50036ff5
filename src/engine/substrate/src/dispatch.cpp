// The compute executor: the job only queues the dispatch; the renderer's script compute batch
// records it later in the frame and reports its own failures (unknown shader or buffer names).

#include <exception>

#include <ecs/world.hpp>
#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/mutation_helpers.hpp>

#include "vorn_engine/substrate/kernels.hpp"

namespace vorn::engine::substrate {

std::optional<std::string> dispatch_compute_job(ecs::World& world, const std::string& shader,
                                                const std::vector<std::string>& buffers,
                                                const std::array<std::uint32_t, 3>& workgroups) {
    try {
        auto* queue = world.resource_mut<ComputeCommandQueue>();
        if (!queue) return std::string("ComputeCommandQueue resource missing");
        queue_compute_command(*queue, compute::Dispatch{shader, buffers, workgroups[0],
                                                        workgroups[1], workgroups[2]});
    } catch (...) {
        return std::string("compute dispatch panicked");
    }
    return std::nullopt;
}

}  // namespace vorn::engine::substrate
