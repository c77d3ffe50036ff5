#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/renderer_state.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/renderer.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>

namespace vorn::engine {
namespace {

template <class... T>
struct Visitor : T... {
    using T::operator()...;
};
template <class... T>
Visitor(T...) -> Visitor<T...>;

using Names = std::vector<std::string_view>;

bool touches_any(const Names& names, const std::set<std::string, std::less<>>& set) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return set.find(name) != set.end(); });
}

}  // namespace

Names compute_command_buffer_names(const compute::ComputeCommand& command) {
    using namespace compute;
    return std::visit(
        Visitor{
            [](const CreateBuffer& c) { return Names{c.name}; },
            [](const WriteBuffer& c) { return Names{c.name}; },
            [](const Dispatch& c) { return Names(c.buffers.begin(), c.buffers.end()); },
            [](const DispatchOnVertices& c) { return Names(c.buffers.begin(), c.buffers.end()); },
            [](const ReadBuffer& c) { return Names{c.name}; },
            [](const CopyBufferToTexture& c) { return Names{c.buffer}; },
            [](const DestroyBuffer& c) { return Names{c.name}; },
            [](const TessellationHeightCopy& c) {
                return Names{c.height_buffer, c.params_buffer};
            },
            [](const CreateMeshFromBuffers& c) {
                Names names{c.vertex_buffer, c.index_buffer};
                if (c.lightmap_uv_buffer) names.push_back(*c.lightmap_uv_buffer);
                return names;
            },
            [](const auto&) { return Names{}; },
        },
        command);
}

Names compute_command_texture_names(const compute::ComputeCommand& command) {
    using namespace compute;
    return std::visit(
        Visitor{
            [](const CopyBufferToTexture& c) { return Names{c.texture}; },
            [](const DestroyTexture& c) { return Names{c.texture}; },
            [](const TessellationHeightCopy& c) { return Names{c.texture}; },
            [](const ConfigureFeatureTextures&) { return Names{kFeatureTextureArrayName}; },
            [](const FillFeatureTextureLayer& c) {
                return Names{c.texture, kFeatureTextureArrayName};
            },
            [](const auto&) { return Names{}; },
        },
        command);
}

std::vector<compute::ComputeCommand> hold_back_compute_commands(
    ComputeCommandQueue& queue, const std::vector<PendingGpuTextureCommand>& pending) {
    // Buffer and texture names share one set: a texture named like a bound buffer waits too.
    std::set<std::string, std::less<>> held_names;
    for (const PendingGpuTextureCommand& entry : pending)
        if (const auto* dispatch = std::get_if<gpu_texture_command::Dispatch>(&entry.command))
            for (const auto& resource : dispatch->resources)
                if (resource.kind == "buffer") held_names.insert(resource.name);
    std::vector<compute::ComputeCommand> ordered = std::move(queue.held);
    queue.held.clear();
    std::vector<compute::ComputeCommand> run_now;
    for (compute::ComputeCommand& command : ordered) {
        Names names = compute_command_buffer_names(command);
        Names textures = compute_command_texture_names(command);
        names.insert(names.end(), textures.begin(), textures.end());
        if (!touches_any(names, held_names)) {
            run_now.push_back(std::move(command));
            continue;
        }
        for (std::string_view name : names)
            held_names.emplace(name);
        queue.held.push_back(std::move(command));
    }
    queue.held_names = std::set<std::string>(held_names.begin(), held_names.end());
    return run_now;
}

void run_compute_commands(std::vector<compute::ComputeCommand> commands, Renderer& renderer) {
    std::vector<compute::ComputeCommand> batch = std::move(renderer.pending_script_compute);
    renderer.pending_script_compute.clear();
    batch.insert(batch.end(), std::make_move_iterator(commands.begin()),
                 std::make_move_iterator(commands.end()));
    std::set<std::string, std::less<>> deferred_buffers, deferred_textures;
    std::size_t dropped = 0;
    ComputeBufferStore& buffers = renderer.compute_buffers;
    buffers.begin_batch_run();
    for (compute::ComputeCommand& command : batch) {
        const Names buffer_names = compute_command_buffer_names(command);
        const Names texture_names = compute_command_texture_names(command);
        if (touches_any(buffer_names, deferred_buffers) ||
            touches_any(texture_names, deferred_textures)) {
            deferred_buffers.insert(buffer_names.begin(), buffer_names.end());
            deferred_textures.insert(texture_names.begin(), texture_names.end());
            renderer.pending_script_compute.push_back(std::move(command));
            continue;
        }
        // The compute buffers live on the CPU until the compute stage has GPU pipelines: the
        // buffer commands run, the GPU work is counted and dropped.
        std::visit(Visitor{
                       [&](const compute::CreateBuffer& c) {
                           (void)buffers.create(c.name, c.size, c.vertex, c.index);
                       },
                       [&](const compute::WriteBuffer& c) {
                           if (auto error = buffers.write(c.name, c.offset, c.data))
                               VORN_ERROR("[compute] write '{}': {}", c.name, *error);
                       },
                       [&](const compute::ReadBuffer& c) {
                           (void)buffers.read(c.name, c.result_key, c.first_word, c.word_count);
                       },
                       [&](const compute::DestroyBuffer& c) { buffers.destroy(c.name); },
                       [&](const auto&) { ++dropped; },
                   },
                   command);
    }
    if (dropped > 0)
        VORN_DEBUG("[compute] dropped {} script compute command(s) the device cannot run yet",
                   dropped);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> take_finished_readbacks(
    Renderer& renderer) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> finished;
    for (auto& [name, bytes] : renderer.finished_readbacks)
        if (bytes) finished.emplace_back(name, std::move(*bytes));
    renderer.finished_readbacks.clear();
    return finished;
}

void mark_target_use(Renderer& renderer, std::string_view name, double now_ms) {
    if (renderer.state) renderer.state->compute_target_uses->mark(name, now_ms);
}

bool target_used_recently(Renderer& renderer, std::string_view name, double now_ms) {
    return renderer.state && renderer.state->compute_target_uses->recent(name, now_ms);
}

void forget_target_use(Renderer& renderer, std::string_view name) {
    if (renderer.state) renderer.state->compute_target_uses->forget(name);
}

void note_compute_compile_wanted(Renderer& renderer, std::string_view name, double now_ms) {
    if (renderer.state) renderer.state->compute_compile_requests->mark(name, now_ms);
}

}  // namespace vorn::engine
