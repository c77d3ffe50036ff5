#pragma once
// Script compute commands on their way into the renderer: which buffers and textures each
// command touches, the hold-back that keeps a command behind pending dispatches binding the same
// buffers, and the batch that runs them against the renderer's compute buffers.

#include "vorn_engine/compute_command.hpp"
#include "vorn_engine/gpu_textures.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::engine {

struct ComputeCommandQueue;
struct Renderer;
struct TextureCacheResource;

// The buffer names, then the texture names, a command touches, in the command's own order; the
// feature texture array takes part under its fixed name. Registering or destroying a compute
// shader touches neither.
std::vector<std::string_view> compute_command_buffer_names(const compute::ComputeCommand& command);
std::vector<std::string_view> compute_command_texture_names(const compute::ComputeCommand& command);

// A script API compute call with the stamp that places it among the world queue's commands.
struct StampedComputeCommand {
    std::uint64_t order = 0;
    compute::ComputeCommand command;
};

// The world queue's ready commands and the script API's compute calls as one list in call
// order: a substrate read made after a script dispatch sees that dispatch, and the reverse. A
// command called after a held command that touches one of its names joins the held commands
// at its own place instead, as its names do the held-name set, so it cannot overtake them.
std::vector<compute::ComputeCommand> take_compute_calls_in_order(
    ComputeCommandQueue* queue, std::vector<StampedComputeCommand> script_calls);

// Takes the queue's ordered list and returns what may run now. A command touching a name that a
// pending texture dispatch binds as a buffer waits for a later frame, and every later command
// touching any name of a held one waits behind it, in order. The held commands become the
// ordered list again and their names the queue's held-name set.
std::vector<compute::ComputeCommand> hold_back_compute_commands(
    ComputeCommandQueue& queue, const std::vector<PendingGpuTextureCommand>& pending);

// Runs the commands the renderer put off, then `commands`, in order, against the renderer's
// compute buffers and shaders. A command whose buffers or textures an earlier command of the
// batch left waiting waits too, so work on one resource keeps its order; consecutive dispatches
// share one encoder, and any other command submits them first. Answers the names of the buffers
// created, in order. A renderer without a device runs nothing. Textures the commands make or
// release are the entries of `textures`; without it those commands are refused with a reason.
std::vector<std::string> run_script_compute_batch(Renderer& renderer,
                                                  std::vector<compute::ComputeCommand> commands,
                                                  TextureCacheResource* textures = nullptr);

// Hands the scripts every buffer read-back whose mapping finished, and the failure of every
// read that could not start or whose mapping failed, each under its key; the frame render
// does it once a frame before anything else.
void deliver_compute_readbacks(Renderer& renderer);

// Every finished read-back that holds bytes, in name order; the renderer keeps none of them.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> take_finished_readbacks(
    Renderer& renderer);

// The use registry of compute-written targets: a target is marked when compute work writes
// it (a time marked first stays), used recently while marked no more than 10,000 ms ago, and
// forgotten when it goes away.
void mark_target_use(Renderer& renderer, std::string_view name, double now_ms);
bool target_used_recently(Renderer& renderer, std::string_view name, double now_ms);
void forget_target_use(Renderer& renderer, std::string_view name);
// The names of every render target (the world's offscreen targets, when `textures` is
// given), then of every storage target that compute work made.
std::vector<std::string> list_target_names(const Renderer& renderer,
                                           const TextureCacheResource* textures);
// A dispatch asks for a shader that is not registered yet; its wait counts from the first ask.
void note_compute_compile_wanted(Renderer& renderer, std::string_view name, double now_ms);

}  // namespace vorn::engine
