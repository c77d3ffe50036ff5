// The per-entity records the transform callback slots keep in step with spawns and despawns.

#include <mutex>
#include <string>
#include <string_view>

#include <vorn_engine/engine_callback_slots.hpp>

namespace vorn::engine {

// A world without the records answers their lookup with null, building no error text: one
// lookup per spawn and despawn.
void record_script_entity(ecs::World& world, const std::string& id, const std::string& parent_id) {
    const auto* records = world.resource<ScriptEntityRecords>();
    if (!records || !records->shared) return;
    std::unique_lock lock(records->shared->lock);
    ScriptEntityRecord record;
    record.parent_id = parent_id;
    records->shared->records[id] = std::move(record);
}

void forget_script_entity(ecs::World& world, std::string_view id) {
    const auto* records = world.resource<ScriptEntityRecords>();
    if (!records || !records->shared) return;
    std::unique_lock lock(records->shared->lock);
    records->shared->records.erase(std::string(id));
}

}  // namespace vorn::engine
