// The frame's publication of the callback tables and the per-entity records their transform
// slots keep in step.

#include <mutex>

#include <vorn_engine/engine_callback_slots.hpp>

namespace vorn::engine {

void record_script_entity(ecs::World& world, const std::string& id, const std::string& parent_id) {
  auto* records = world.resource<ScriptEntityRecords>();
  if (!records || !records->shared) return;
  std::unique_lock lock(records->shared->lock);
  ScriptEntityRecord record;
  record.parent_id = parent_id;
  records->shared->records[id] = std::move(record);
}

void forget_script_entity(ecs::World& world, std::string_view id) {
  auto* records = world.resource<ScriptEntityRecords>();
  if (!records || !records->shared) return;
  std::unique_lock lock(records->shared->lock);
  records->shared->records.erase(std::string(id));
}

CallbackTablesResource& CallbackTablesResource::operator=(CallbackTablesResource&& other) noexcept {
  if (this != &other) {
    if (context) clear_engine_callback_tables();
    context = std::move(other.context);
  }
  return *this;
}

CallbackTablesResource::~CallbackTablesResource() {
  if (context) clear_engine_callback_tables();
}

void publish_engine_callback_tables(ecs::World& world) {
  auto* resource = world.resource_mut<CallbackTablesResource>();
  if (!resource) {
    world.insert_resource(CallbackTablesResource{});
    resource = world.resource_mut<CallbackTablesResource>();
    if (!resource) return;
  }
  // The new record is installed before the old one is freed, so no installed table ever
  // names freed memory.
  auto fresh = std::make_unique<CallbackContext>(CallbackContext{&world});
  scripting::install_transform_callbacks(transform_callback_table(fresh.get()));
  scripting::install_reflect_callbacks(reflect_callback_table(fresh.get()));
  resource->context = std::move(fresh);
}

void clear_engine_callback_tables() {
  scripting::clear_transform_callbacks();
  scripting::clear_reflect_callbacks();
}

}  // namespace vorn::engine
