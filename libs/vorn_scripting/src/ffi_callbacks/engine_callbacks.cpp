#include "vorn_scripting/engine_callbacks/component_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/joint_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/physics_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"

#include "vorn_log/log.hpp"

#include <exception>

namespace vorn::scripting {

namespace {
thread_local std::optional<TransformCallbackTable> t_transform_callbacks;
thread_local std::optional<ComponentCallbackTable> t_component_callbacks;
thread_local std::optional<MeshCallbackTable> t_mesh_callbacks;
thread_local std::optional<ReflectCallbackTable> t_reflect_callbacks;
thread_local std::optional<SubstrateCallbackTable> t_substrate_callbacks;
thread_local std::optional<PhysicsCallbackTable> t_physics_callbacks;
thread_local std::optional<JointCallbackTable> t_joint_callbacks;
thread_local SpawnEntityNow t_spawn_now;
thread_local DespawnEntityNow t_despawn_now;
thread_local SpawnEntitiesNow t_spawn_batch_now;
}  // namespace

void install_substrate_callbacks(const SubstrateCallbackTable& table) {
    t_substrate_callbacks = table;
}
void clear_substrate_callbacks() {
    t_substrate_callbacks.reset();
}
const SubstrateCallbackTable* substrate_callbacks() {
    return t_substrate_callbacks ? &*t_substrate_callbacks : nullptr;
}

void install_transform_callbacks(const TransformCallbackTable& table) {
    t_transform_callbacks = table;
}
void clear_transform_callbacks() {
    t_transform_callbacks.reset();
}
const TransformCallbackTable* transform_callbacks() {
    return t_transform_callbacks ? &*t_transform_callbacks : nullptr;
}

void install_component_callbacks(const ComponentCallbackTable& table) {
    t_component_callbacks = table;
}
void clear_component_callbacks() {
    t_component_callbacks.reset();
}
const ComponentCallbackTable* component_callbacks() {
    return t_component_callbacks ? &*t_component_callbacks : nullptr;
}

void install_reflect_callbacks(const ReflectCallbackTable& table) {
    t_reflect_callbacks = table;
}
void clear_reflect_callbacks() {
    t_reflect_callbacks.reset();
}
const ReflectCallbackTable* reflect_callbacks() {
    return t_reflect_callbacks ? &*t_reflect_callbacks : nullptr;
}

Result<void> vtable_component_set_enabled(std::string_view entity_id,
                                          std::string_view component_type,
                                          std::optional<std::string_view> instance_name,
                                          bool enabled) {
    auto* table = component_callbacks();
    if (!table || !table->set_enabled) return make_error("component callback table not installed");
    if (!table->context) {
        VORN_ERROR("[VTABLE] component set_enabled called without a world context");
        return make_error("no world context");
    }
    try {
        return table->set_enabled(table->context, entity_id, component_type, instance_name,
                                  enabled);
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] component set_enabled failed: {}", failure.what());
        return make_error(failure.what());
    }
}

void install_mesh_callbacks(const MeshCallbackTable& table) {
    t_mesh_callbacks = table;
}
void clear_mesh_callbacks() {
    t_mesh_callbacks.reset();
}
const MeshCallbackTable* mesh_callbacks() {
    return t_mesh_callbacks ? &*t_mesh_callbacks : nullptr;
}

namespace {
// The slot bodies catch their own failures; this only keeps a slot installed by other code
// from unwinding into the VM.
template <class Result, class Slot>
Result call_mesh_slot(const char* name, Slot MeshCallbackTable::*slot, std::string_view text,
                      Result fallback) {
    auto* table = mesh_callbacks();
    if (!table || !(table->*slot)) return fallback;
    try {
        return (table->*slot)(table->context, text.data(), text.size());
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] {} failed: {}", name, failure.what());
        return fallback;
    }
}
}  // namespace

bool vtable_gpu_mesh_exists(std::string_view guid) {
    return call_mesh_slot("gpu_mesh_exists", &MeshCallbackTable::gpu_mesh_exists, guid, false);
}
bool vtable_mesh_bounds_from_gpu(std::string_view guid) {
    return call_mesh_slot("mesh_bounds_from_gpu", &MeshCallbackTable::mesh_bounds_from_gpu, guid,
                          false);
}
BoundsResult vtable_mesh_get_bounds(std::string_view entity_id) {
    return call_mesh_slot("mesh_get_bounds", &MeshCallbackTable::mesh_get_bounds, entity_id,
                          BoundsResult{});
}
BoundsResult vtable_get_bounds_recursive(std::string_view entity_id) {
    return call_mesh_slot("get_bounds_recursive", &MeshCallbackTable::get_bounds_recursive,
                          entity_id, BoundsResult{});
}

void install_joint_callbacks(const JointCallbackTable& table) {
    t_joint_callbacks = table;
}
void clear_joint_callbacks() {
    t_joint_callbacks.reset();
}
const JointCallbackTable* joint_callbacks() {
    return t_joint_callbacks ? &*t_joint_callbacks : nullptr;
}

std::vector<JointTransform> vtable_joint_transforms(std::string_view entity_id) {
    auto* table = joint_callbacks();
    if (!table || !table->joint_transforms) return {};
    try {
        return table->joint_transforms(table->context, entity_id.data(), entity_id.size());
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] joint_transforms failed: {}", failure.what());
        return {};
    }
}

void install_physics_callbacks(const PhysicsCallbackTable& table) {
    t_physics_callbacks = table;
}
void clear_physics_callbacks() {
    t_physics_callbacks.reset();
}
const PhysicsCallbackTable* physics_callbacks() {
    return t_physics_callbacks ? &*t_physics_callbacks : nullptr;
}

void install_spawn_callbacks(SpawnEntityNow spawn, DespawnEntityNow despawn) {
    // Dropped before the new ones arrive, so nothing the old pair captured outlives it.
    t_spawn_now = nullptr;
    t_despawn_now = nullptr;
    t_spawn_now = std::move(spawn);
    t_despawn_now = std::move(despawn);
}
void clear_spawn_callbacks() {
    install_spawn_callbacks(nullptr, nullptr);
}
bool spawn_callbacks_installed() {
    return t_spawn_now != nullptr;
}

bool spawn_entity_now(std::string_view name, std::string_view id, bool hidden, bool active,
                      std::optional<std::string_view> parent, std::string_view scene_owner) {
    // A copy: the spawn may run scripts that reinstall the callbacks.
    auto spawn = t_spawn_now;
    if (!spawn) return false;
    spawn(name, id, hidden, active, parent, scene_owner);
    return true;
}

bool despawn_entity_now(std::string_view id) {
    auto despawn = t_despawn_now;
    return despawn ? despawn(id) : false;
}

void install_batch_spawn_callback(SpawnEntitiesNow spawn) {
    t_spawn_batch_now = nullptr;
    t_spawn_batch_now = std::move(spawn);
}
void clear_batch_spawn_callback() {
    install_batch_spawn_callback(nullptr);
}

std::optional<std::vector<std::string>> spawn_entities_now(std::string_view prefix,
                                                           std::uint64_t count,
                                                           std::string_view scene_owner) {
    auto spawn = t_spawn_batch_now;
    if (!spawn) return std::nullopt;
    return spawn(prefix, count, scene_owner);
}

}  // namespace vorn::scripting
