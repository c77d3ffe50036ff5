// The GPU substrate buffer commands, applied to the renderer's named compute buffers, and the
// hand-over of finished read-backs to the script thread's read-back registry.

#include <vorn_engine/renderer.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include "mutations/arms.hpp"

namespace vorn::engine {

namespace detail {

namespace {

ComputeBufferStore* compute_buffers_of(ecs::World& world) {
  const auto* resource = world.resource<RendererResource>();
  if (resource == nullptr || !resource->renderer) return nullptr;
  return &resource->renderer->compute_buffers;
}

}  // namespace

bool apply_gpu_buffer_command_now(ecs::World& world, const scripting::ScriptMutationCommand& command) {
  auto* store = compute_buffers_of(world);
  if (!store) return false;
  // The renderer logs what it refuses; a refused read is answered under its key.
  if (const auto* create = command.as<scripting::GpuBufferCreate>()) {
    (void)store->create(create->name, create->size_bytes, create->vertex, create->index);
  } else if (const auto* write = command.as<scripting::GpuBufferWrite>()) {
    (void)store->write(write->name, write->byte_offset, write->bytes);
  } else if (const auto* read = command.as<scripting::GpuBufferRead>()) {
    (void)store->read(read->name, read->result_key, read->word_offset, read->word_count);
  } else if (const auto* destroy = command.as<scripting::GpuBufferDestroy>()) {
    store->destroy(destroy->name);
  } else {
    return false;
  }
  return true;
}

void hand_over_compute_readbacks(ecs::World& world) {
  auto* store = compute_buffers_of(world);
  if (!store) return;
  store->deliver();
  for (auto& [key, bytes] : store->take_completed()) scripting::deliver_readback(key, std::move(bytes));
  for (auto& failure : store->take_failed()) scripting::fail_readback(failure.key, std::move(failure.reason));
}

}  // namespace detail

namespace router {

void gpu_buffer_command(RouterRun& run, const scripting::ScriptMutationCommand& command) {
  if (detail::apply_gpu_buffer_command_now(run.world, command)) return;
  // A script polling the key must learn that no renderer will ever answer it.
  if (const auto* read = command.as<scripting::GpuBufferRead>())
    scripting::fail_readback(read->result_key, "no renderer in this world");
}

}  // namespace router

}  // namespace vorn::engine
