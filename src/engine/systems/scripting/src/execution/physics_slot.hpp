#pragma once
// The frame the physics table's slots share: the context's resources, but only while the
// world still holds exactly these (a table published before PhysicsWorld or the index was
// removed answers defaults), and the guard that turns a failure into the slot's default.

#include <exception>
#include <optional>
#include <string_view>

#include <ecs/world.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>

#include "execution/callback_guard.hpp"

namespace vorn::engine::detail {

struct LiveContext {
    ecs::World& world;
    PhysicsWorld& physics;
    EntityIdIndex& index;
};

inline std::optional<LiveContext> live(void* context) {
    auto* record = static_cast<PhysicsCallbackContext*>(context);
    if (!record || !record->world || !record->physics || !record->index) return std::nullopt;
    ecs::World& world = *record->world;
    if (world.resource<PhysicsWorld>() != record->physics ||
        world.resource<EntityIdIndex>() != record->index)
        return std::nullopt;
    return LiveContext{world, *record->physics, *record->index};
}

template <class Result, class Work>
Result physics_slot(std::string_view slot, void* context, Result fallback, Work&& work) {
    auto resources = live(context);
    if (!resources) {
        report_null_context(slot);
        return fallback;
    }
    try {
        return work(*resources);
    } catch (const std::exception& failure) {
        report_caught_failure(slot, failure.what());
    } catch (...) {
        report_caught_failure(slot, "unknown panic payload");
    }
    return fallback;
}

// The entity's body, built first when the entity has a Physics component and a transform but
// no body yet (the body commands applied at once start here). None when the id is unknown, or
// nothing can be built yet (a model loading).
std::optional<RigidBodyHandle> physics_vtable_dispatch(LiveContext& context, std::string_view id);

// Slots 28 to 30: collider shapes, the manifest and the collider geometry.
void add_collider_slots(scripting::PhysicsCallbackTable& table);

}  // namespace vorn::engine::detail
